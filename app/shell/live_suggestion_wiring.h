#pragma once

// What the automatic live suggestions reach in the running App: the live session, its row and
// speech engine, the language-model gateway, the live chat, analytics, webhooks and alerts.
#include "features/chat/feedback_controller.h"
#include "features/chat/feedback_service.h"
#include "features/assistant/ai_processing_settings_model.h"

#include <memory>

namespace live_suggestion_wiring {

FeedbackService::Environment feedbackServiceEnvironment();
FeedbackController::Environment feedbackControllerEnvironment();
// One whole-answer request of a cycle through the gateway of the user's AI choice (scoped when the
// request carries a currency test or a withdrawal event).
QCoro::Task<QString> sendThroughGateway(FeedbackModelRequest request);
// The error toast's description for a failure kind of a cycle.
QString failureDescriptionForKind(const QString &kind);
// Each live session other than the one last seen starts with an empty live chat.
void startLiveChatPerSession();
// The chat page's suggestion list reads the registered chat history controller; follow-up chip taps
// are counted by product analytics.
void connectLiveChatViews();
// The suggestion menu of the alert, from the registered settings owner.
void connectSuggestionMenu();
// The automatic suggestions the local-AI hint of the AI processing settings turns off: the
// registered live-suggestion controller, looked up at each use (none registered: off).
std::shared_ptr<LiveSuggestionSwitch> liveSuggestionSwitch();

}  // namespace live_suggestion_wiring
