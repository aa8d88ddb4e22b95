#pragma once

#include <QString>

#include <optional>

// Filters around every model: reasoning blocks out of answers (whole or streamed), echoed prompt
// tags, LaTeX symbol macros, and user text made safe to place inside a prompt.

// The reasoning block skipped by a sanitizer: its start and end markers.
struct ReasoningBlockMarker {
    QString startMarker;
    QString endMarker;
};

// Removes reasoning blocks from an answer that arrives in chunks, never showing a marker or the
// inside of a block. One instance serves one answer.
class ReasoningStreamSanitizer {
public:
    // The visible text this chunk makes final (possibly empty).
    QString addChunk(const QString &chunk);
    // The rest of the visible text at the end of the answer.
    QString close();

private:
    QString drain(bool flush);
    QString visibleText(QString piece);

    QString pending_;
    std::optional<ReasoningBlockMarker> activeMarker_;
    bool hasVisibleText_ = false;
};

QString stripReasoningBlocks(const QString &text);
QString stripPromptTags(const QString &text);
QString normalizeLatexSymbols(const QString &text);

class PromptSanitizer {
public:
    // Trimmed, cut to `maxLength` UTF-16 units (never inside a surrogate pair), angle brackets
    // and code fences replaced by look-alikes.
    static QString sanitize(const QString &text, int maxLength);
};
