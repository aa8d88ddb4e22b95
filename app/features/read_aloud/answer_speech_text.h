#pragma once

// What the voice reads: an answer, summary or notes text made plain prose, the open to-dos as one
// spoken line each, numbers spelled for French, Spanish and Hindi, and phoneme sequences cut into
// pieces that the on-device voice speaks in one pass.
#include <QString>
#include <QVariantList>

#include <stdexcept>
#include <vector>

// A phoneme sequence that cannot be cut within the chunk limit.
class AnswerSpeechFormatError : public std::runtime_error {
public:
    explicit AnswerSpeechFormatError(const char *message) : std::runtime_error(message) {}
};

namespace answer_speech {

// The most code points one chunk holds.
inline constexpr int kChunkLimit = 80;

// Markdown with citations as plain prose: footnotes, numeric citations, source marks, web
// addresses, list and quote markers and rule lines removed; at most one blank line in a row.
QString speakableText(const QString &text);

// One line per open to-do (maps with "text" and "completed"), white space collapsed, a full stop
// added unless the line ends in . ! ? … or :; empty when none is left.
QString speakableTodos(const QVariantList &todos);

// For "fr", "es" and "hi": Devanagari digits as ASCII, a leading minus spelled, digit grouping
// removed and a decimal separator spelled with its digits one by one. Other languages: unchanged.
QString normalizeOrvaneNumberSeparators(const QString &text, const QString &language);

// Cuts code points into sentence-bounded chunks of at most kChunkLimit, preferring a cut after a
// clause mark, then at a space. Throws AnswerSpeechFormatError("Word exceeds acoustic chunk limit")
// when a window holds neither.
std::vector<std::vector<char32_t>> answerSpeechChunks(const std::vector<char32_t> &codePoints);

}  // namespace answer_speech
