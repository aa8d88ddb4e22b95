// The stored transcript view's rows over a stored transcript: the first input line is the find
// query, the second the session's `speaker_map` text, the rest its `transcript_segments` (any
// bytes). The rows make the same text as the copy, each row starts where its label does, every
// match lands in the rows it touches, and the roster lists each canonical speaker once.
#include "support/quiet_qt.h"

#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_find.h"
#include "features/transcripts/stored_transcript_view_model.h"

#include <QString>

#include <set>
#include <string_view>

namespace {

std::string_view takeLine(std::string_view &all) {
    const std::size_t newline = all.find('\n');
    if (newline == std::string_view::npos) {
        const std::string_view line = all;
        all = {};
        return line;
    }
    const std::string_view line = all.substr(0, newline);
    all.remove_prefix(newline + 1);
    return line;
}

QString text(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    std::string_view all(reinterpret_cast<const char *>(data), size);
    const QString query = text(takeLine(all));
    const QString mapText = text(takeLine(all));
    const auto turns = decodeStoredTranscriptSegments(text(all));
    if (!turns) return 0;
    const SessionSpeakerMap map =
        SessionSpeakerMap::tryDecode(nlohmann::ordered_json(mapText.toStdString())).value_or(SessionSpeakerMap());
    const TranscriptSpeakerLabels labels = map.toTranscriptLabels();
    const bool timestamps = !query.isEmpty() && query.front() == u'@';

    const StoredTranscriptLayout layout = layoutStoredTranscriptTurns(*turns, labels, timestamps);
    if (layout.text != buildResolvedTranscriptTurnText(*turns, labels, timestamps)) __builtin_trap();
    int last = -1;
    for (const StoredTranscriptRow &row : layout.rows) {
        if (row.start <= last || row.start > layout.text.size()) __builtin_trap();
        last = row.start;
        const QString head = row.hasSpeaker ? row.label + row.time + u'\n' : QString();
        if (layout.text.mid(row.start, head.size()) != head) __builtin_trap();
    }

    const QList<TextMatch> matches = findTextMatches(layout.text, query);
    StoredTranscriptTurnsModel model;
    model.reset(layout.rows, true);
    const int current = matches.isEmpty() ? 0 : int(size % std::size_t(matches.size()));
    model.setHighlights(matches, current);
    for (const TextMatch &m : matches) {
        const int row = model.rowAt(m.start);
        if (model.labelHtml(row).isEmpty() && model.textHtml(row).isEmpty()) __builtin_trap();
    }

    std::set<qint64> canonical;
    for (const TranscriptTurn &turn : distinctSpeakerTurns(*turns, map))
        if (!canonical.insert(map.canonicalLabelNumber(turn.speakerId + 1)).second) __builtin_trap();
    return 0;
}
