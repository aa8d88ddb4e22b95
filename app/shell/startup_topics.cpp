/*
 * Builds the chat, sign-in, highlight, topic and app-state services in one synchronous pass and
 * wires them to each other. The services depend on one another in circles, so a constructor gets
 * what already exists, plus shared "later" records whose fields are filled in once the missing
 * service is made. Those records must therefore stay the same objects throughout start-up:
 * replacing one would cut off whoever already holds it. The results go into the StartupRun at the
 * end, where startCapture picks up several of them.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "shell/shared_topic_wiring.h"
#include "shell/topic_overview_wiring.h"
#include "shell/topic_services.h"
#include "shell/topics_wiring.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/highlights_wiring.h"
#include "shell/file_context_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/quit_flow.h"
#include "shell/topic_details_wiring.h"
#include "shell/session_controller_wiring.h"
#include "features/live_session/active_session_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/assistant/llm_controller.h"
#include "features/assistant/llm_model_requests.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/topics/app_services.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/assistant/apple_pcc_service.h"
#include "features/attachments/attachment_service.h"
#include "features/cloud/callable_service.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/realtime_chat_service.h"
#include "features/notifications/fcm_token_service.h"
#include "features/notifications/intercom_service.h"
#include "features/cloud/personalization_sync.h"
#include "features/periphery/product_analytics_service.h"
#include "features/topics/topic_overview_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "shell/whisper_engine_wiring.h"
#include "core/config/app_state_controller.h"

#include <QPointer>

namespace startup {

// Chat, authentication, highlights, topics, the language model and quit interception.
void startChatAndTopics(StartupRun &made) {
    // Nothing in this function suspends, so a plain reference to the run is enough and there is no
    // check for a newer run.
    auto *productAnalytics = made.productAnalytics;
    auto *callables = made.callables;
    const auto accountDatabase = made.accountDatabase;
    auto *userRepository = made.userRepository;
    // Dereferenced unchecked, like chatHistories, attachmentNeighbours and accountLater below, so
    // earlier steps must have created these records.
    PlannedSessionsServices &plannedSessionsServicesLater = *made.plannedSessionsServices;
    const auto pushTokens = made.pushTokens;
    SpeechEngineServices &speechEnginesNamed = speechEngineServices();
    auto *supportChat = made.supportChat;
    auto *teamPolicy = made.teamPolicy;
    auto *cloudSync = made.cloudSync;
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    auto *activeSessions = made.activeSessions;
    auto *sessionHistory = made.sessionHistory;
    TopicServices &topicServicesNamed = topicServices();
    chat_wiring::ChatHistoryServices &chatHistoriesLater = *made.chatHistories;
    auto *personalization = made.personalization;
    auto *planned = made.planned;
    auto *todayCalendar = made.todayCalendar;
    AttachmentNeighbours &attachmentNeighboursLater = *made.attachmentNeighbours;
    const auto attachmentService = made.attachmentService;
    const auto companyContextsAuthentication = made.companyContextsAuthentication;
    auto *customPrompts = made.customPrompts;
    auto *vocabulary = made.vocabulary;
    auto *pccService = made.pccService;
    const auto accountLater = made.accountLater;
    AccountLaterServices &accountLaterNamed = *made.accountLater;

    // Chat, authentication, highlights, topics, the language model and quit interception.
    auto *realtimeChat = put<RealtimeChatService>(Kind::Plain, chat_wiring::realtimeChatSources(activeSessions),
                                                chat_wiring::cloudChatMessages(sessionHistory));
    // The realtime chat is tied to the active session before the sync service further down is
    // built on it.
    chat_wiring::followActiveSession(realtimeChat, activeSessions);
    // Receives the finished services directly and accountLater for the rest. That record's
    // highlights and topics are assigned further down and its audio manager only in startCapture,
    // so those fields cannot be relied on while the repository is being constructed.
    auto *authentication = put<AuthenticationRepository>(
        Kind::Plain,
        authenticationEnvironment(cloudSync, sessionHistory, pushTokens.data(), supportChat,
                                  {.prompts = customPrompts, .vocabulary = vocabulary, .planned = planned, .today = todayCalendar},
                                  accountLater),
        authenticationSessionNeighbours(sessionHistory, activeSessions, accountLater),
        authenticationCloud(accountDatabase, cloudSync, personalization), authenticationStartupHealth());
    account_screen_services::nameRepository(authentication);
    *companyContextsAuthentication = authentication;
    // From here on the repository can be reached through the account record it was itself built
    // with, and through the chat record that startCapture uses for the chat history repository.
    accountLaterNamed.authentication = authentication;
    chatHistoriesLater.auth = authentication;
    // Closes a circle: the authentication repository needs cloud sync to be constructed, and cloud
    // sync needs the repository to sign out. One direction therefore has to be set after both
    // exist.
    cloudSync->setDependents(cloudSyncDependents(sessionHistory, authentication, accountLater));  // reloads and signs out through the services above
    auto *chatSync =
        put<ConversationSyncService>(Kind::Plain, chat_wiring::chatSyncAccount(authentication, cloudSync), realtimeChat);
    auto *highlights = put<HighlightController>(Kind::Plain, highlightsSources(sessionHistory, cloudSync));
    historyServices.highlights = highlights;
    accountLaterNamed.highlights = highlights;
    // The capture's services built further down are named as they are made.
    const auto highlightCapture = std::make_shared<HighlightCaptureServices>(HighlightCaptureServices{
        .history = sessionHistory, .cloudSync = cloudSync, .analytics = productAnalytics, .users = userRepository});
    // Set separately from construction because the sources share the highlightCapture record. Its
    // Whisper engine and webhook events are still missing here and are added by startCapture.
    highlights->setCaptureSources(highlightCaptureSources(highlightCapture, assistant::makeLlmModelRequests()));
    auto *topicController = put<TopicController>(
        Kind::Plain, appTopicControllerNeighbours({.history = sessionHistory, .attachments = attachmentService, .cloudSync = cloudSync,
                                                   .analytics = productAnalytics, .callables = callables}));
    topics::installController(topicController);
    // The records below were created before the topic controller, and their holders reach it only
    // through these assignments. A record left out would keep its topics field unset.
    historyServices.topics = topicController;
    plannedSessionsServicesLater.topics = topicController;
    attachmentNeighboursLater.topics = topicController;
    accountLaterNamed.topics = topicController;
    // Needs the authentication repository, so it cannot move above it. The result is named beside
    // the personal topic controller and is also given to the topic details services.
    auto *teamTopics = registerSharedTopicController(authentication, teamPolicy, cloudSync);
    topicServicesNamed.topics = topicController;
    topicServicesNamed.teamTopics = teamTopics;
    auto *llm = put<LLMController>(Kind::Plain);
    auto *topicOverviews = put<TopicOverviewService>(Kind::Permanent, topicOverviewSources(topicController, userRepository));
    // What the session controller reaches that is made after it (and the controller, for quitting),
    // named below once made.
    const auto sessionLater = std::make_shared<SessionLaterServices>();
    // The quit hooks get sessionLater while it is still empty. The run carries the same object on,
    // so a session controller named in it later is the one the hooks find when the App quits.
    auto *appState = put<AppStateController>(Kind::Plain, sessionQuitHooks(sessionLater), &stopLocalAiForQuit);
    speechEnginesNamed.appState = appState;
    // The topic details screens' live session and to-do export are named once they are made, further down.
    const auto topicDetails = std::make_shared<TopicDetailsServices>(TopicDetailsServices{
        .topics = topicController, .callables = callables, .teamTopics = teamTopics, .store = sessionHistory, .highlights = highlights,
        .users = userRepository, .overviews = topicOverviews});
    // Installed before it is complete. The installed services and the run share one object, so
    // what is named in it later needs no second installation.
    installTopicDetailsServices(topicDetails);
    // The session list's cloud listeners rest while the App is hidden.
    QObject::connect(appState, &AppStateController::isForegroundChanged, sessionHistory,
                     [sessionHistory, appState] { sessionHistory->didChangeAppLifecycleState(appState->isForeground()); });
    // Private cloud compute requests end when the App goes to the background.
    if (ApplePccService *pcc = pccService) {
        // Skipped when there is no private compute service. The QPointer lets the callbacks notice
        // that the app state controller has been destroyed.
        QPointer<AppStateController> state(appState);
        // Takes a way to subscribe and, separately, the state at this moment. The signal reports
        // changes only, so without the second argument the service would not know its state until
        // the first switch.
        pcc->observeLifecycle(
            [state, pcc](std::function<void(AppLifecycle)> changed) {
                // With pcc as the context object, Qt drops the connection when the service is
                // destroyed, so the callback cannot run on a dead service. The connection is
                // returned to the service that asked for it.
                return QObject::connect(state.data(), &AppStateController::isForegroundChanged, pcc, [state, changed] {
                    // The current state is read when the signal arrives. Only two lifecycle values
                    // are reported: foreground gives resumed and anything else gives hidden.
                    if (state) changed(state->isForeground() ? AppLifecycle::resumed : AppLifecycle::hidden);
                });
            },
            appState->isForeground() ? AppLifecycle::resumed : AppLifecycle::hidden);
    }

    // startCapture reads the realtime chat, authentication, chat sync, highlight capture and app
    // state from these fields, so this hand-over has to be finished before it starts.
    made.realtimeChat = realtimeChat;
    made.authentication = authentication;
    made.chatSync = chatSync;
    made.highlights = highlights;
    made.highlightCapture = highlightCapture;
    made.topicController = topicController;
    made.teamTopics = teamTopics;
    made.llm = llm;
    made.topicOverviews = topicOverviews;
    made.sessionLater = sessionLater;
    made.appState = appState;
    made.topicDetails = topicDetails;
}

}  // namespace startup
