// The rolling summary's stored state (the column sessions.transcript_summary_state): the input is
// the stored text. Reading it gives none or a state that keeps its invariant; nothing may escape;
// a state read back from its own stored text keeps its summary and position; the effective
// transcript built from it stays within the transcript and the summary.
#include "support/quiet_qt.h"

#include "core/models/transcript_summary_state.h"
#include "features/meeting_ai/transcript_summary_service.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<TranscriptSummaryState> state = TranscriptSummaryState::fromDatabaseString(text);
    if (!state) return 0;
    if (state->hasSummary() != (state->summarizedUpToPosition >= 1)) std::abort();
    if (!state->hasSummary() && state->summarizedUpToPosition != 0) std::abort();

    const std::optional<TranscriptSummaryState> again = TranscriptSummaryState::fromDatabaseString(state->toDatabaseString());
    if (!again || again->accumulatedSummary != state->accumulatedSummary ||
        again->summarizedUpToPosition != state->summarizedUpToPosition)
        std::abort();

    // A transcript of the input's own length and one past the threshold.
    for (const qsizetype length : {text.size(), TranscriptSummaryService::kTriggerChars + 1 + text.size() % 64}) {
        const QString transcript(length, QLatin1Char('a'));
        const TranscriptContext context = TranscriptSummaryService::getContextForLLM(transcript, state);
        if (context.originalLength != length) std::abort();
        if (!context.isSummarized && context.text != transcript) std::abort();
        if (context.isSummarized && context.text.size() > 400 + state->accumulatedSummary.size() + length) std::abort();
    }
    return 0;
}
