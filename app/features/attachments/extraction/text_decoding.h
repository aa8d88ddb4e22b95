#pragma once

#include "extraction_types.h"
#include "scratch_store.h"

#include <QString>

#include <optional>

// Tolerant streaming UTF-8: every malformed sequence becomes U+FFFD, nothing fails, and a
// decoded piece never ends inside a character.
class Utf8StreamDecoder {
public:
    QString decode(const char *bytes, qsizetype length);
    // What is left at the end of the input: one U+FFFD for an incomplete sequence.
    QString finish();

private:
    unsigned char carry_[4] = {};
    int carried_ = 0;
};

// The text of an attached file as decoded pieces: UTF-16 after its byte order mark, otherwise
// UTF-8 with an optional byte order mark skipped.
class DecodedText {
public:
    static constexpr qint64 kChunkBytes = 64 * 1024;
    DecodedText(IoByteSource &source, CancelToken &token);
    std::optional<QString> next();
    // Whether the text is UTF-8; then nextBytes() may be read instead of next(): its bytes as they
    // are, a chunk at a time, past the byte order mark.
    bool isUtf8() const { return mode_ == Mode::Utf8; }
    std::optional<QByteArray> nextBytes();

private:
    enum class Mode { Utf8, Utf16Le, Utf16Be };
    IoByteSource &source_;
    CancelToken &token_;
    Mode mode_ = Mode::Utf8;
    qint64 at_ = 0;
    qint64 length_ = 0;
    bool done_ = false;
    Utf8StreamDecoder utf8_;
    int oddByte_ = -1;
    char16_t pendingHigh_ = 0;
};

// Windows of at most 20,000 code units, cut after the last line feed where there is one.
class TextWindows {
public:
    static constexpr qsizetype kWindow = 20000;
    TextWindows(IoByteSource &source, CancelToken &token);
    std::optional<QString> next();

private:
    DecodedText text_;
    CancelToken &token_;
    QString buffer_;
    QString piece_;
    qsizetype c_ = 0;
    bool ended_ = false;
};
