/*
 * Cuts styled spans at match borders and recolours the matched pieces. Spans and matches are
 * walked together in one forward pass: offset tracks the span's place in the joined text, and j
 * the first match that may still touch it. Matches must therefore be in ascending order and
 * measured on the same joined text.
 */
#include "core/transcript/transcript_find_highlight.h"

#include <algorithm>
#include <optional>

QList<TranscriptTextSpan> highlightMatches(const QList<TranscriptTextSpan> &spans, const QList<TextMatch> &matches,
                                           int currentIndex, QRgb currentColor, QRgb otherColor) {
    if (matches.isEmpty()) return spans;
    QList<TranscriptTextSpan> out;
    out.reserve(spans.size() + 2 * matches.size());
    qsizetype j = 0;
    qsizetype offset = 0;
    const auto emitPart = [&out](const TranscriptTextSpan &span, qsizetype from, qsizetype to,
                              std::optional<QRgb> background) {
        TranscriptTextSpan part = span;
        part.text = span.text.mid(from, to - from);
        if (background) part.background = background;
        out.append(std::move(part));
    };
    for (const TranscriptTextSpan &span : spans) {
        const qsizetype a = offset;
        const qsizetype c = offset + span.text.size();
        offset = c;
        // An empty span covers no range to cut, but it is kept with its style.
        if (span.text.isEmpty()) {
            out.append(span);
            continue;
        }
        while (j < matches.size() && matches[j].end <= a) ++j;
        qsizetype emitted = a;
        while (j < matches.size() && matches[j].start < c) {
            // Clamping limits the match to this span, and emitted keeps overlapping matches from
            // repeating text. For spans "abc" and "def" with match [2, 5), the first yields "ab"
            // and marked "c"; j stays put, and the second yields marked "de" and "f".
            const qsizetype start = std::max(std::clamp<qsizetype>(matches[j].start, a, c), emitted);
            const qsizetype end = std::clamp<qsizetype>(matches[j].end, a, c);
            if (start > emitted) emitPart(span, emitted - a, start - a, std::nullopt);
            if (end > start) emitPart(span, start - a, end - a, j == currentIndex ? currentColor : otherColor);
            emitted = std::max(emitted, end);
            // A match running past this span goes on in the next one.
            if (matches[j].end > c) break;
            ++j;
        }
        if (emitted < c) emitPart(span, emitted - a, c - a, std::nullopt);
    }
    return out;
}
