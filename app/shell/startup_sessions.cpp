#include "shell/startup_run.h"

#include "shell/app_root.h"
#include "shell/topic_services.h"
#include "shell/chat_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/session_history_wiring.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/recordings_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/webhook_wiring.h"
#include "core/config/startup_texts.h"
#include "features/live_session/active_session_controller.h"
#include "features/calendar/app_plans.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/cloud/callable_service.h"
#include "features/chat/session_chat_store.h"
#include "features/chat/session_chat_sweep_service.h"
#include "features/periphery/device_info_service.h"
#include "features/settings/privacy_settings_model.h"
#include "core/prompts/known_session_types.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "core/session/session_start_progress.h"
#include "features/live_session/session_tracker.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/speech_model_assets.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace startup {

namespace {

// What the session chat reads of the live session and the session history store; the chat is
// wired before the store is made, and the store is named once it is.
struct SessionChatNeighbours {
    QPointer<ActiveSessionController> active;
    QPointer<SessionHistoryController> store;
};

// The session history store's open database, awaited; throws while there is no store.
QCoro::Task<SQLite::Database *> sessionChatDatabase(std::shared_ptr<const SessionChatNeighbours> neighbours) {
    QPointer<SessionHistoryController> store = neighbours->store;
    if (!store) throw std::runtime_error("SessionHistoryController is not registered");
    QCoro::Task<void> ready = SessionHistoryController::untilDatabaseReady(store);
    co_await std::move(ready);
    if (!store || !store->isDatabaseReady()) throw std::runtime_error("The session database is not open");
    co_return &store->database();
}

// The chat sweep's account and database: the session history store's, once named.
class SweepSources final : public SessionChatSweepService::Sources {
public:
    explicit SweepSources(std::shared_ptr<const SessionChatNeighbours> neighbours) : neighbours_(std::move(neighbours)) {}
    std::shared_ptr<SessionHistoryAccount> account() override {
        SessionHistoryController *store = neighbours_->store.data();
        return store ? store->account() : nullptr;
    }
    QCoro::Task<SQLite::Database *> database() override { return sessionChatDatabase(neighbours_); }

private:
    const std::shared_ptr<const SessionChatNeighbours> neighbours_;
};

// The chat store and the chat sweep over the session history store's database and account and the
// live session's active flag.
void installSessionChat(std::shared_ptr<const SessionChatNeighbours> neighbours) {
    const auto database = [neighbours] { return sessionChatDatabase(neighbours); };
    SessionChatStore::instance().setDatabaseSource(database);
    SessionChatStore::setLiveSessionSource([neighbours]() -> LiveChatSessionState {
        LiveChatSessionState state;
        ActiveSessionController *active = neighbours->active.data();
        SessionHistoryController *store = neighbours->store.data();
        if (!active || !store) return state;
        state.servicesRegistered = true;
        state.isRemoteSession = active->isRemoteSession();
        if (store->currentSession()) state.currentSession = *store->currentSession();
        if (const std::shared_ptr<SessionHistoryAccount> account = store->account()) state.signedInUid = account->currentUid();
        return state;
    });
    SessionChatSweepService::install(
        std::make_unique<SessionChatSweepService>(std::make_shared<SweepSources>(neighbours), live_session_wiring::liveSession()));
}

}  // namespace

// Cloud sync, session tracking and the session history store with its database; then the stores that
// share it, planned sessions and today's calendar.
QCoro::Task<void> startSessionStore(std::shared_ptr<StartupRun> made) {
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;
    auto *callables = made->callables;
    const auto accountDatabase = made->accountDatabase;
    auto *userRepository = made->userRepository;
    auto *googleCalendarAuth = made->googleCalendarAuth;
    auto *calendarConnections = made->calendarConnections;
    auto *deviceCalendars = made->deviceCalendars;
    PlannedSessionsServices &plannedSessionsServicesLater = *made->plannedSessionsServices;
    const auto recapServices = made->recapServices;
    auto *deviceInfo = made->deviceInfo;
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();

    // Cloud sync, session tracking and the session history store, which opens the database.
    // The team policy first: the cloud-sync controller, sharing and the session details read it.
    auto *teamPolicy = put<OrgCloudSyncPolicyService>(Kind::Plain);
    teamPolicy->setCallables(callables);
    auto *cloudSync = put<CloudSyncController>(Kind::Plain, teamPolicy, nullptr, CloudSyncController::cloudSessionOnly());
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    historyServices.cloudSync = cloudSync;
    RecapEmailServices &recapNamed = *recapServices;
    recapNamed.cloudSync = cloudSync;
    recapNamed.policy = teamPolicy;
    auto *tracker = put<SessionTracker>(Kind::Plain, live_session_wiring::trackerEnvironment());
    auto *activeSessions = put<ActiveSessionController>(Kind::Plain, live_session_wiring::activeSessionEnvironment(*cloudSync));
    LiveSessionViewSources::app().setActiveSessionGuard(activeSessions);
    const auto sessionChat = std::make_shared<SessionChatNeighbours>(SessionChatNeighbours{.active = activeSessions});
    installSessionChat(sessionChat);  // before the store: its first load starts the chat sweep
    const std::shared_ptr<session_history_wiring::StoreNeighbours> storeNeighbours =
        session_history_wiring::storeNeighbours(tracker, activeSessions, callables, deviceInfo);
    auto *sessionHistory = put<SessionHistoryController>(Kind::Plain, session_history_wiring::storeOptions(storeNeighbours));
    historyServices.store = sessionHistory;
    // The topic wiring's services, named here as each is made.
    TopicServices &topicServicesNamed = topicServices();
    topicServicesNamed = TopicServices{.history = sessionHistory, .cloudSync = cloudSync, .users = userRepository};
    sessionChat->store = sessionHistory;
    // The chat history readers' authentication, live chat and session controller are named once made, further down.
    const auto chatHistories = std::make_shared<chat_wiring::ChatHistoryServices>(
        chat_wiring::ChatHistoryServices{.store = sessionHistory, .active = activeSessions, .cloudSync = cloudSync});
    chat_wiring::installChatHistoryServices(chatHistories);
    installedPromptSources().history = sessionHistory;
    liveSessionNamed.history = sessionHistory;
    CloudSyncOptInModel::setAppController(cloudSync);
    PrivacySettingsModel::setAppServices(PrivacySettingsModel::AppServices{.users = settings_wiring::dataProtectionStore(userRepository),
                                                                           .cloudSync = settings_wiring::cloudSyncSwitch(cloudSync),
                                                                           .accounts = accountDatabase});
    SessionCloudUploadSectionModel::setAppSources(sessionCloudUploadSectionSources(cloudSync, sessionHistory));
    recordings_wiring::installSessionAudio(*sessionHistory);  // attached recordings and their iCloud copies
    sessionHistory->setKnownSessionTypes(KnownSessionTypes::all());  // the filter keeps only built-in types
    sessionHistory->setLiveSession(live_session_wiring::liveSession());  // no list listener while recording
    // The speech model assets are made below and named once they are.
    const auto slowNoticeSpeechModels = std::make_shared<QPointer<SpeechModelAssets>>();
    SessionStartProgress::instance().setListener(SessionStartProgress::SlowNotice{  // slow session-start notice
        [history = QPointer<SessionHistoryController>(sessionHistory)] { return history && history->hasPriorSessions(); },
        [slowNoticeSpeechModels](bool firstStart) -> std::optional<QString> {
            ToastService::Options options;
            options.persistent = true;
            options.description = firstStart ? startup_texts::sessionStartSlowFirstBody()
                                             : startup_texts::sessionStartSlowBody();
            const QString title =
                firstStart ? startup_texts::sessionStartSlowFirstTitle() : startup_texts::sessionStartSlowTitle();
            // A first start that fetches its speech model shows the download's progress.
            SpeechModelAssets *speechModels = slowNoticeSpeechModels->data();
            if (firstStart && speechModels && speechModels->isDownloading()) {
                options.progress = speechModels->progress();
                return ToastService::showProgress(title, ToastType::Info, std::move(options));
            }
            return ToastService::showInfo(title, std::move(options));
        }});
    auto *personalizationStore = put<PersonalizationStore>(Kind::Permanent);
    try {  // database ready: bounded by the start-up limit instead of waiting forever
        QCoro::Task<void> ready = withTimeout(SessionHistoryController::untilDatabaseReady(sessionHistory), steps.databaseReadyLimit);
        co_await std::move(ready);
    } catch (const TimeoutError &) {
        if (run.isCurrent()) throw StartupTimeout();
    }
    if (!run.isCurrent()) co_return;

    // Stores that share the database, planned sessions and today's calendar.
    QPointer<CloudSyncController> cloudSyncGuard(cloudSync);
    auto *personalization = put<PersonalizationSync>(
        Kind::Permanent, personalizationStore, [cloudSyncGuard] {
            return [](QPointer<CloudSyncController> controller) -> QCoro::Task<PersonalizationSync::Hydration> {
                const auto state = co_await CloudSyncController::hydrationState(std::move(controller));
                co_return PersonalizationSync::Hydration{state.enabled, state.isOrgAccount};
            }(cloudSyncGuard);
        },
        personalizationAccountDeletion(made->accountSettingsLater));
    personalization->setSyncOffCheck([cloudSyncGuard](std::optional<bool> isOrgAccount, bool enabledForTeam) {
        return CloudSyncController::effectiveStateForHydrationSync(cloudSyncGuard.data(), isOrgAccount, enabledForTeam);
    });
    cloudSync->setPersonalizationSync(personalization);
    auto *planned = put<PlannedSessionsController>(Kind::Permanent, plannedSessionsSources(personalizationStore));
    auto *todayCalendar = put<TodayCalendarController>(Kind::Permanent,
                                 todayCalendarSources(googleCalendarAuth, calendarConnections, deviceCalendars, sessionHistory),
                                 planned);
    plannedSessionsServicesLater.plans = planned;
    plannedSessionsServicesLater.today = todayCalendar;
    calendar::setAppPlans(planned, todayCalendar);

    made->teamPolicy = teamPolicy;
    made->cloudSync = cloudSync;
    made->tracker = tracker;
    made->activeSessions = activeSessions;
    made->storeNeighbours = storeNeighbours;
    made->sessionHistory = sessionHistory;
    made->chatHistories = chatHistories;
    made->slowNoticeSpeechModels = slowNoticeSpeechModels;
    made->personalizationStore = personalizationStore;
    made->personalization = personalization;
    made->planned = planned;
    made->todayCalendar = todayCalendar;
}

}  // namespace startup
