#pragma once

// The stages of start-up and the record through which each hands what it made to the later ones.

#include "features/history/session_history_controller.h"
#include "features/import/import_run_coordinator.h"
#include "runtime/logger.h"
#include "runtime/service_registry.h"
#include "shell/initialize_app.h"
#include "shell/sharing_wiring.h"
#include "features/periphery/prompt_throttle.h"

#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

struct AccountLaterServices;
class AccountSettingsController;
class ActiveSessionController;
class AiProcessingController;
class AppAccountDatabase;
class AppDataProtectionDetection;
class AppStateController;
class ApplePccService;
struct AttachmentNeighbours;
class AttachmentRunState;
class AttachmentService;
class AttachmentStore;
class AudioManager;
class AuthenticationRepository;
class CalendarConnectionService;
class CalendarMeetingPrompter;
class CallableService;
class ChatHistoryRepository;
class CloudSyncController;
struct ContextAttachmentsServices;
class ContextRetrievalService;
class ConversationHistoryController;
class ConversationSyncService;
class CustomPromptController;
class CustomSessionTypeController;
class CustomVocabularyController;
class DashboardController;
struct DashboardServices;
class DesktopSpeechDefaultService;
class DeviceCalendarService;
class DeviceInfoService;
class EmbeddingService;
class FcmTokenService;
class FeedbackController;
class GoogleCalendarAuth;
struct HighlightCaptureServices;
class HighlightController;
class InactivityMonitor;
class IntercomService;
class LLMController;
class LayoutService;
class LiveActivityService;
class LocalLlmController;
class LocalSessionSettingsController;
class LocalizationManager;
class MailerSendService;
struct ModelUpgradeLaterServices;
class ModelUpgradePromptService;
class NemotronEngine;
class OrgCloudSyncPolicyService;
class PersonalizationStore;
class PersonalizationSync;
class PlannedSessionsController;
struct PlannedSessionsServices;
class ProductAnalyticsService;
class PromptUsageService;
class RealtimeChatService;
struct RecapEmailServices;
class ReferenceAnswerService;
class STTProviderManager;
class SecureStorageService;
class SessionController;
class SessionHistoryController;
struct SessionLaterServices;
class SessionLiveActivityHandler;
class SessionNotesCloudFill;
class SessionNotesEmbeddingQueue;
class SessionNotesIndex;
class SessionTracker;
class SharedTopicController;
class SpeechModelAssets;
class TodayCalendarController;
class TopicChatService;
class TopicController;
struct TopicDetailsServices;
class TopicOverviewService;
class UserRepository;
class WebhookEventService;
class WhisperEngine;
namespace chat_wiring {
struct ChatHistoryServices;
}
namespace live_session_wiring {
class SessionStopDialog;
}
namespace live_suggestion_wiring {
struct SuggestionLaterServices;
}
namespace session_history_wiring {
class StoreNeighbours;
}

namespace startup {

using Kind = ServiceRegistry::Kind;

inline void info(const QString &message) { logger().i("[AppInit] " + message); }

template <class T, class... Args>
T *put(Kind kind, Args &&...args) {
    return registry().put<T>(std::make_unique<T>(std::forward<Args>(args)...), kind);
}

inline QCoro::Task<void> noop() { co_return; }

inline QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Asynchronous builders: create the service and await its init().
template <class T, class... Args>
QCoro::Task<std::unique_ptr<T>> buildAndInit(Args &...args) {
    auto service = std::make_unique<T>(args...);
    co_await service->init();
    co_return std::move(service);
}

// A start-up run belongs to the registry generation it began in. The retry after a time-out empties
// the registry, which begins a newer run; the older run, left to finish, must then stop at its next
// step without registering anything or using the services it created (the retry deleted them).
class RunGeneration {
public:
    RunGeneration() : value_(registry().generation()) {}
    bool isCurrent() const { return registry().generation() == value_; }

private:
    quint64 value_;
};

// The local AI work an AI-processing change ends; the reference answers are made after the AI
// processing controller and named once they are.
struct LocalAiWork {
    QPointer<ReferenceAnswerService> referenceAnswers;
    QPointer<ApplePccService> pcc;
};

// The speech work local embedding work yields to (the session controller also tells the live
// activities' start-up check whether a session runs); both are made after the gateway is wired and
// are named once they are.
struct SpeechWork {
    QPointer<SessionController> session;
    QPointer<ImportRunCoordinator> imports;
};

// The features the engagement prompts read, for the life of the process: each start-up names its
// history store and import coordinator once it has made them, so that a later run's are the ones
// read (none before, or once they are gone).
class AppPromptSources final : public PromptAppSources {
public:
    QPointer<SessionHistoryController> history;
    QPointer<ImportRunCoordinator> imports;

    std::optional<int> sessionCount() override {
        if (!history) return std::nullopt;
        const std::optional<qint64> total = history->totalSessionCount();
        return total && *total >= 1 ? int(*total) : int(history->sessions().size());
    }
    bool sessionHistoryReady() override { return history && history->isDatabaseReady(); }
    bool importRunning() override { return imports && imports->isExecuting(); }
};

AppPromptSources &installedPromptSources();

// What the stages have made so far, for the stages after them; the steps and the generation of the run.
struct StartupRun {
    StartupSteps steps;
    const RunGeneration run;

    // made by startPlatform
    SecureStorageService *secureStorage = nullptr;
    ProductAnalyticsService *productAnalytics = nullptr;
    std::shared_ptr<AppDataProtectionDetection> dataProtectionDetection;
    // made by startAccounts
    CallableService *callables = nullptr;
    std::shared_ptr<AppAccountDatabase> accountDatabase;
    UserRepository *userRepository = nullptr;
    GoogleCalendarAuth *googleCalendarAuth = nullptr;
    CalendarConnectionService *calendarConnections = nullptr;
    DeviceCalendarService *deviceCalendars = nullptr;
    std::shared_ptr<PlannedSessionsServices> plannedSessionsServices;
    std::shared_ptr<ContextAttachmentsServices> contextAttachmentsServices;
    CalendarMeetingPrompter *calendarPrompter = nullptr;
    QPointer<FcmTokenService> pushTokens;
    InactivityMonitor *inactivityMonitor = nullptr;
    // made by startSpeechEngines
    NemotronEngine *nemotronEnglish = nullptr;
    NemotronEngine *nemotronMultilingual = nullptr;
    STTProviderManager *sttManager = nullptr;
    // made by startAppearance
    LayoutService *layout = nullptr;
    LocalizationManager *localization = nullptr;
    std::shared_ptr<RecapEmailServices> recapServices;
    MailerSendService *mailer = nullptr;
    DeviceInfoService *deviceInfo = nullptr;
    IntercomService *supportChat = nullptr;
    // made by startSessionStore
    OrgCloudSyncPolicyService *teamPolicy = nullptr;
    CloudSyncController *cloudSync = nullptr;
    SessionTracker *tracker = nullptr;
    ActiveSessionController *activeSessions = nullptr;
    std::shared_ptr<session_history_wiring::StoreNeighbours> storeNeighbours;
    SessionHistoryController *sessionHistory = nullptr;
    std::shared_ptr<chat_wiring::ChatHistoryServices> chatHistories;
    std::shared_ptr<QPointer<SpeechModelAssets>> slowNoticeSpeechModels;
    PersonalizationStore *personalizationStore = nullptr;
    PersonalizationSync *personalization = nullptr;
    PlannedSessionsController *planned = nullptr;
    TodayCalendarController *todayCalendar = nullptr;
    // made by startAttachments
    AttachmentRunState *attachmentRunState = nullptr;
    std::shared_ptr<QPointer<AttachmentService>> stagedAttachments;
    std::shared_ptr<QPointer<EmbeddingService>> notesEmbeddings;
    AttachmentStore *attachmentStore = nullptr;
    SessionNotesIndex *notesIndex = nullptr;
    SessionNotesCloudFill *notesCloudFill = nullptr;
    EmbeddingService *embeddings = nullptr;
    std::shared_ptr<AttachmentNeighbours> attachmentNeighbours;
    ContextRetrievalService *retrieval = nullptr;
    SessionNotesEmbeddingQueue *notesEmbedding = nullptr;
    QPointer<AttachmentService> attachmentService;
    std::shared_ptr<QPointer<AuthenticationRepository>> companyContextsAuthentication;
    // made by startAiProcessing
    CustomPromptController *customPrompts = nullptr;
    CustomVocabularyController *vocabulary = nullptr;
    ApplePccService *pccService = nullptr;
    std::shared_ptr<LocalAiWork> localAiWork;
    std::shared_ptr<AccountLaterServices> accountLater;
    AccountSettingsController *accountSettings = nullptr;
    // Read by the services made before the account settings (the personalization sync's deletion
    // check); named by startAiProcessing.
    std::shared_ptr<QPointer<AccountSettingsController>> accountSettingsLater = std::make_shared<QPointer<AccountSettingsController>>();
    AiProcessingController *aiProcessing = nullptr;
    std::shared_ptr<SpeechWork> speechWork;
    // made by startChatAndTopics
    RealtimeChatService *realtimeChat = nullptr;
    AuthenticationRepository *authentication = nullptr;
    ConversationSyncService *chatSync = nullptr;
    HighlightController *highlights = nullptr;
    std::shared_ptr<HighlightCaptureServices> highlightCapture;
    TopicController *topicController = nullptr;
    SharedTopicController *teamTopics = nullptr;
    LLMController *llm = nullptr;
    TopicOverviewService *topicOverviews = nullptr;
    std::shared_ptr<SessionLaterServices> sessionLater;
    AppStateController *appState = nullptr;
    std::shared_ptr<TopicDetailsServices> topicDetails;
    // made by startCapture
    std::shared_ptr<live_session_wiring::SessionStopDialog> sessionStopDialog;
    AudioManager *audio = nullptr;
    LocalLlmController *localLlm = nullptr;
    SpeechModelAssets *speechModels = nullptr;
    WhisperEngine *whisper = nullptr;
    std::shared_ptr<ModelUpgradeLaterServices> modelUpgradeLater;
    ModelUpgradePromptService *modelUpgrade = nullptr;
    ConversationHistoryController *liveChat = nullptr;
    ChatHistoryRepository *chatHistory = nullptr;
    TopicChatService *topicChats = nullptr;
    WebhookEventService *webhookEvents = nullptr;
    LiveActivityService *liveActivityService = nullptr;
    SessionLiveActivityHandler *liveActivityHandler = nullptr;
    // made by startSessionController
    SessionController *sessionController = nullptr;
    DesktopSpeechDefaultService *speechDefault = nullptr;
    LocalSessionSettingsController *localSessionSettings = nullptr;
    // made by startScreens
    SharingServices sharingServices;
    CustomSessionTypeController *sessionTypes = nullptr;
    std::shared_ptr<DashboardServices> dashboardServices;
    DashboardController *dashboard = nullptr;
    PromptUsageService *promptUsage = nullptr;
    // made by startMeetingAi
    std::shared_ptr<live_suggestion_wiring::SuggestionLaterServices> suggestionLater;
    FeedbackController *feedback = nullptr;
};

// The window, the secure storage, the cloud SDK with attestation and analytics, Google sign-in, remote
// configuration, the settings and the ad attribution.
QCoro::Task<void> startPlatform(std::shared_ptr<StartupRun> made);
// The account and calendar services, push notifications, inactivity, session types and the prompt library.
QCoro::Task<void> startAccounts(std::shared_ptr<StartupRun> made);
// The Mac facts, the gated speech engines and the speech-to-text providers.
QCoro::Task<void> startSpeechEngines(std::shared_ptr<StartupRun> made);
// Layout, theme, reading scale, locale, updates, mail and the device.
QCoro::Task<void> startAppearance(std::shared_ptr<StartupRun> made);
// Cloud sync, session tracking and the session history store with its database; then the stores that
// share it, planned sessions and today's calendar.
QCoro::Task<void> startSessionStore(std::shared_ptr<StartupRun> made);
// Attachments, session notes, embeddings and the document extraction worker.
void startAttachments(StartupRun &made);
// Prompts, vocabulary, private cloud compute, account settings and AI processing.
void startAiProcessing(StartupRun &made);
// Chat, authentication, highlights, topics, the language model and quit interception.
void startChatAndTopics(StartupRun &made);
// Audio, local models, speech engines, the live chat, webhooks and live activities.
QCoro::Task<void> startCapture(std::shared_ptr<StartupRun> made);
// The session controller, then what is built around it: desktop speech, calendar context and the meeting
// prompts.
QCoro::Task<void> startSessionController(std::shared_ptr<StartupRun> made);
// Realtime sync, screens, imports, the dashboard and the window's shell.
void startScreens(StartupRun &made);
// Rating and referral prompts, meeting AI, transcripts, feedback and sharing.
QCoro::Task<void> startMeetingAi(std::shared_ptr<StartupRun> made);
// Notifications, the tray, app links and launch at login.
QCoro::Task<void> startDesktop(std::shared_ptr<StartupRun> made);

}  // namespace startup
