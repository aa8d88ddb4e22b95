#pragma once

// What the automatic live suggestions reach in the running App: the live session, its row and
// speech engine, the language-model gateway, the live chat, analytics, webhooks and alerts.
#include "features/chat/feedback_controller.h"
#include "features/chat/feedback_service.h"
#include "features/assistant/ai_processing_settings_model.h"

#include <QPointer>

#include <memory>

class ActiveSessionController;
class AiProcessingController;
class AudioManager;
class ConversationHistoryController;
class NotificationService;
class ProductAnalyticsService;
class ReferenceAnswerService;
class STTProviderManager;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TopicController;
class UserRepository;
class WebhookEventService;
class WhisperEngine;

namespace live_suggestion_wiring {

// What the suggestions read that start-up makes after their services: the suggestion settings'
// controller and the alerts, named here once made. One not named yet, or gone, reads as absent.
struct SuggestionLaterServices {
    QPointer<FeedbackController> settings;
    QPointer<NotificationService> alerts;
};

// What a suggestion cycle reads and writes, as start-up built it, and the holder of what it names
// later.
struct SuggestionServices {
    QPointer<SessionController> session;
    QPointer<SessionHistoryController> store;
    QPointer<WhisperEngine> whisper;
    QPointer<STTProviderManager> speechProviders;
    QPointer<UserRepository> users;
    QPointer<TopicController> topics;
    QPointer<SharedTopicController> teamTopics;  // none: no team topic names
    QPointer<ConversationHistoryController> liveChat;
    QPointer<ProductAnalyticsService> analytics;
    QPointer<WebhookEventService> webhookEvents;
    std::shared_ptr<const SuggestionLaterServices> later = std::make_shared<const SuggestionLaterServices>();
};
std::shared_ptr<LiveSuggestionSources> liveSuggestionSources(const SuggestionServices &services);

// What the suggestions' timer reads: the session, its capture and speech engines, the cycle's
// service, the reference answers it stops and the AI choice it follows.
struct SuggestionTimerServices {
    QPointer<SessionController> session;
    QPointer<AudioManager> audio;
    QPointer<WhisperEngine> whisper;
    QPointer<STTProviderManager> speechProviders;
    QPointer<FeedbackService> suggestions;
    QPointer<ReferenceAnswerService> referenceAnswers;
    QPointer<AiProcessingController> aiProcessing;
    std::shared_ptr<const SuggestionLaterServices> later = std::make_shared<const SuggestionLaterServices>();
};
std::shared_ptr<SuggestionTimerSources> suggestionTimerSources(const SuggestionTimerServices &services);
// One whole-answer request of a cycle through the gateway of the user's AI choice (scoped when the
// request carries a currency test or a withdrawal event).
QCoro::Task<QString> sendThroughGateway(FeedbackModelRequest request);
// The error toast's description for a failure kind of a cycle.
QString failureDescriptionForKind(const QString &kind);
// Each live session other than the one last seen starts with an empty live chat.
void startLiveChatPerSession(SessionController *session, ConversationHistoryController *liveChat, ActiveSessionController *active);
// The chat page's suggestion list reads the live chat's history controller; follow-up chip taps
// are counted by product analytics.
void connectLiveChatViews(ConversationHistoryController *liveChat, ProductAnalyticsService *analytics);
// The suggestion menu of the alert, from the suggestion settings' owner.
void connectSuggestionMenu(NotificationService *notifications, FeedbackController *suggestions);
// The automatic suggestions the local-AI hint of the AI processing settings turns off (none: off).
std::shared_ptr<LiveSuggestionSwitch> liveSuggestionSwitch(FeedbackController *suggestions);

}  // namespace live_suggestion_wiring
