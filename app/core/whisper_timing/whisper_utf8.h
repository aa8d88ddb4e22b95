#pragma once

// UTF-8 rules of the Whisper read-back: strict decoding (a text split inside a character waits for
// the bytes that complete it) and the unfinished tail of the last segment.
#include <QByteArray>
#include <QString>

#include <optional>

namespace whisper_utf8 {

// The text when `bytes` are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF);
// none otherwise.
std::optional<QString> decodeStrict(const QByteArray &bytes);
// Every malformed sequence becomes U+FFFD.
QString decodeLenient(const QByteArray &bytes);
// Where an unfinished multi-byte sequence at the end of `bytes` starts; none when the bytes end
// on a complete (or malformed rather than unfinished) sequence.
std::optional<qsizetype> unfinishedTailStart(const QByteArray &bytes);

}  // namespace whisper_utf8
