// The meeting AI's ports, answered by the services start-up named.
#include "features/meeting_ai/ports.h"

#include "features/meeting_ai/transcript_summary_service.h"

#include <QPointer>

namespace meeting_ai {
namespace {

QPointer<TranscriptSummaryService> &namedSummary() {
    static QPointer<TranscriptSummaryService> summary;
    return summary;
}

}  // namespace

void nameAppTranscriptSummary(TranscriptSummaryService *summary) { namedSummary() = summary; }

TranscriptContext liveTranscriptContext(const QString &transcript) {
    if (auto *summary = namedSummary().data()) return summary->contextForCurrentSession(transcript);
    return TranscriptSummaryService::getContextForLLM(transcript, std::nullopt);
}

void maintainTranscriptSummary() {
    if (auto *summary = namedSummary().data()) summary->maybeGenerateSummary();
}

}  // namespace meeting_ai
