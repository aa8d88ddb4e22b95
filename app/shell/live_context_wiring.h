#pragma once

#include "features/attachments/reference_answer_service.h"
#include "features/meeting_ai/transcript_summary_service.h"

#include <QPointer>

#include <memory>

class AiProcessingController;
class DashboardController;
class LocalLlmController;
class SessionController;
class SessionHistoryController;
class UserRepository;

// The App's services the live session's context is read from; one absent (the local model's
// controller on a machine without it) or gone reads as no value.
struct LiveContextServices {
    QPointer<SessionController> session;
    QPointer<SessionHistoryController> history;
    QPointer<UserRepository> users;
    QPointer<DashboardController> dashboard;
    QPointer<AiProcessingController> aiProcessing;
    QPointer<LocalLlmController> localLlm;
};

// The live session as the rolling summary sees it.
std::shared_ptr<TranscriptSummaryService::LiveSession> transcriptSummaryLiveSession(LiveContextServices services);
// What a reference scope must still match in the App: the signed-in user, the live session's key,
// and the language model's cancellation for a stale one.
std::unique_ptr<ReferenceAnswerService::ScopeSource> referenceScopeSource(LiveContextServices services);
// The reference answers over the App's attachment run tokens and store, their scope over `services`.
std::unique_ptr<ReferenceAnswerService> makeReferenceAnswerService(AttachmentRunTokens &runTokens, AttachmentSourceChecks &sources,
                                                                   LiveContextServices services);
