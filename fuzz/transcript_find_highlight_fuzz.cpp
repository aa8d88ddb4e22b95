// Find over a stored transcript: the first input line is the query, the rest the stored segments
// (`transcript_segments`, any bytes). The turns' spans with the matches highlighted keep exactly
// the text of the spans, every match is marked, and the marked parts are the matched text.
#include "support/quiet_qt.h"

#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_find.h"
#include "core/transcript/transcript_find_highlight.h"

#include <QString>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = all.find('\n');
    const std::string_view queryBytes = newline == std::string_view::npos ? all.substr(0, 0) : all.substr(0, newline);
    const std::string_view segmentBytes = newline == std::string_view::npos ? all : all.substr(newline + 1);
    const QString query = QString::fromUtf8(queryBytes.data(), qsizetype(queryBytes.size()));
    const QString segments = QString::fromUtf8(segmentBytes.data(), qsizetype(segmentBytes.size()));

    const auto turns = decodeStoredTranscriptSegments(segments);
    if (!turns) return 0;
    TranscriptSpanStyle style;
    style.showTimestamps = !query.isEmpty() && query.front() == u'@';
    const TranscriptSpeakerLabels speakers({{1, TranscriptSpeakerLabelEntry{QStringLiteral("Ann"), std::nullopt, false}}});
    const QList<TranscriptTextSpan> spans = buildTranscriptTurnSpans(*turns, style, speakers);
    QString text;
    for (const auto &span : spans) text += span.text;
    const QList<TextMatch> matches = findTextMatches(text, query);
    qsizetype last = 0;
    for (const TextMatch &m : matches) {
        if (m.start < last || m.end <= m.start || m.end > text.size()) __builtin_trap();
        last = m.end;
    }
    const int current = matches.isEmpty() ? 0 : int(size % std::size_t(matches.size()));
    const QList<TranscriptTextSpan> marked = highlightMatches(spans, matches, current, 0xFF000001, 0xFF000002);
    QString markedText;
    QString markedParts;
    for (const auto &span : marked) {
        markedText += span.text;
        if (span.background == 0xFF000001u || span.background == 0xFF000002u) markedParts += span.text;
    }
    if (markedText != text) __builtin_trap();
    QString wanted;
    for (const TextMatch &m : matches) wanted += text.mid(m.start, m.end - m.start);
    if (markedParts != wanted) __builtin_trap();
    return 0;
}
