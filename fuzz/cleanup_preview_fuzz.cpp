// The clean-up preview decoder: a clean-up answer streaming in as text pieces of varying size,
// previewed after every piece as the clean-up screen does, then projected onto a batch. The text
// is the input read as UTF-8. However the stream is cut, the final preview is the same.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/transcript/transcript_cleanup_preview_decoder.h"

#include <QSet>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const qsizetype pieceSize = 16 + in.byte() % 32 * 8;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    TranscriptCleanupPreviewDecoder streamed;
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        streamed.addChunk(QStringView(text).mid(at, pieceSize));
        (void)streamed.turns();
    }
    TranscriptCleanupPreviewDecoder whole;
    whole.addChunk(text);
    const QList<TranscriptCleanupPreviewTurn> turns = whole.turns();
    if (streamed.turns() != turns) __builtin_trap();

    TranscriptTurnList allTurns;
    for (qint64 i = 0; i < 4; ++i)
        allTurns.append(TranscriptTurn{i % 2 == 0 ? i : -1, QStringLiteral("Speaker %1").arg(i), QStringLiteral("t"), 0.0, 0.0, false});
    QSet<qint64> batch;
    for (const auto &t : turns)
        if (t.id) batch.insert(*t.id);
    const TranscriptSpeakerLabels labels({{1, TranscriptSpeakerLabelEntry{QStringLiteral("Ana"), std::nullopt, false}},
                                          {3, TranscriptSpeakerLabelEntry{std::nullopt, 1, false}}});
    (void)whole.project(batch, allTurns, labels);

    // Each previewed text goes through the string decoder the preview uses.
    for (const auto &t : turns) (void)transcript_preview::decodeJsonStringBody(t.text);
    return 0;
}
