// The meeting AI's ports, answered by the registered services.
#include "features/meeting_ai/ports.h"

#include "features/meeting_ai/transcript_summary_service.h"
#include "runtime/service_registry.h"

namespace meeting_ai {

TranscriptContext liveTranscriptContext(const QString &transcript) {
    if (auto *summary = registry().find<TranscriptSummaryService>()) return summary->contextForCurrentSession(transcript);
    return TranscriptSummaryService::getContextForLLM(transcript, std::nullopt);
}

void maintainTranscriptSummary() {
    if (auto *summary = registry().find<TranscriptSummaryService>()) summary->maybeGenerateSummary();
}

}  // namespace meeting_ai
