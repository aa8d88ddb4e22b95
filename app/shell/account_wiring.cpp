/*
 * Adapts the application's services to the interfaces the account code calls, and hands those
 * adapters out through the factory functions. Services that already exist are held as guarded
 * pointers that do not own them; services made later are read from the shared AccountLaterServices
 * holder at the moment of a call, so one that is set or destroyed in between is noticed. The
 * asynchronous work mostly sits in free coroutines that take their pointer and arguments by value,
 * so a running task does not lean on the adapter that started it. A missing service usually means
 * nothing happens or false comes back; a few loads throw instead.
 */
#include "shell/account_wiring.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"

#include "features/cloud/account_cloud.h"
#include "features/cloud/cloud_sync_controller.h"
#include "shell/dashboard_controller.h"
#include "features/history/session_history_controller.h"
#include "features/history/speaker_fold_order_store.h"
#include "features/chat/feedback_controller.h"
#include "features/import/meeting_import_credential_store.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_action_router.h"
#include "features/live_session/session_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/capture/audio_manager.h"
#include "features/cloud/callable_service.h"
#include "features/attachments/ports.h"
#include "features/topics/topic_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/sessions/session_context_controller.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/intercom_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "shell/dashboard_wiring.h"
#include "core/config/package_info.h"
#include "runtime/service_registry.h"
#include "features/speech/cloud/stt_user_context.h"
#include "features/accounts/app_links_service.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/sign_up_controller.h"
#include "ui/controls/first_frame.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

using Later = std::shared_ptr<const AccountLaterServices>;

// A wiring without the holder of the later services cannot reach them: refused when composed.
const Later &requiredLater(const Later &later) {
    // The same reference comes back, so a constructor can check and copy in one initialiser, as in
    // later_(requiredLater(later)), and code after it may dereference the holder without a test of
    // its own.
    if (!later) throw std::invalid_argument("the account's wiring needs the holder of the services made later");
    return later;
}

// A load whose keeper is missing fails as a lookup of it does.
template <class T>
T &required(T *service, const char *name) {
    // The name is the one that appears in the error, so it has to be kept in step with the service
    // passed beside it; nothing ties the two together at compile time.
    if (!service) throw ServiceNotRegistered(QString::fromLatin1(name));
    return *service;
}

QCoro::Task<bool> loadPlannedSessionsOf(QPointer<PlannedSessionsController> planned, QString uid) {
    if (!planned) co_return false;
    QCoro::Task<void> loading = planned->loadFromStore(uid);
    co_await std::move(loading);
    co_return true;
}

// Unlike loadTopics() of the class below, which throws without a topic controller, a reload
// without one just ends.
QCoro::Task<void> reloadTopicsOf(QPointer<TopicController> topics) {
    if (!topics) co_return;
    QCoro::Task<void> loading = topics->loadTopics();
    co_await std::move(loading);
}

// The account's data: the prompts, the vocabulary, the planned sessions and today's calendar as
// start-up made them, the others found when loaded; a load whose service is missing fails as a
// lookup of it does.
class AppAccountDataLoads final : public AccountDataLoads {
public:
    // The four keepers become guarded pointers, so a controller destroyed before a load reads as
    // null there. Only the holder is checked now; the controllers are checked when a load asks for
    // them.
    AppAccountDataLoads(const AccountDataKeepers &keepers, Later later)
        : prompts_(keepers.prompts), vocabulary_(keepers.vocabulary), planned_(keepers.planned), today_(keepers.today),
          later_(requiredLater(later)) {}

    // Not a coroutine: a missing controller throws at the call, before there is a task to await,
    // and otherwise the controller's own task is passed on unchanged. The three loads that follow
    // work the same way, so a caller has to have the call itself, not just the await, inside its
    // error handling.
    QCoro::Task<void> loadSessionContexts(QString uid) override {
        return required(later_->sessionContexts.data(), "SessionContextController").loadFromStore(std::move(uid));
    }
    QCoro::Task<void> loadCustomSessionTypes(QString uid) override {
        return required(later_->sessionTypes.data(), "CustomSessionTypeController").loadFromStore(std::move(uid));
    }
    QCoro::Task<void> loadCustomPrompts(QString uid) override {
        return required(prompts_.data(), "CustomPromptController").loadFromStore(std::move(uid));
    }
    QCoro::Task<void> loadCustomVocabulary(QString uid) override {
        return required(vocabulary_.data(), "CustomVocabularyController").loadFromStore(std::move(uid));
    }
    // A missing controller is answered with false here, not with an exception as in the loads
    // above.
    QCoro::Task<bool> loadPlannedSessions(QString uid) override { return loadPlannedSessionsOf(planned_, std::move(uid)); }
    void todayCalendarAccountReady(const QString &uid) override {
        if (today_) today_->onAccountReady(uid);
    }
    QCoro::Task<void> loadTopics() override { return required(later_->topics.data(), "TopicController").loadTopics(); }
    // The pointer is copied out of the holder at this call; a controller put there afterwards is
    // not picked up by a reload already under way.
    QCoro::Task<void> reloadTopics() override { return reloadTopicsOf(later_->topics); }
    void loadHighlights() override { required(later_->highlights.data(), "HighlightController").loadHighlights(); }
    // Lets the account's loads give way to the first drawing of the screen. Without an exposed
    // window there is no frame to wait for and the task ends at once.
    QCoro::Task<void> screenShown() override {
        QPointer<QQuickWindow> window = shownWindow();
        if (!window) co_return;
        // Ends at the window's next swapped frame, or at the end of the wait when it draws none:
        // either restarts the timer at 0. The timer runs meanwhile so that it can be awaited, and
        // so also bounds the wait in real time whatever clock is installed.
        QTimer wake;
        wake.setSingleShot(true);
        // The fallback is 2 * 100 = 200 ms, longer than the 100 ms given to afterFirstFrame, so
        // its callback normally comes first. A callback after 30 ms calls start(0), which drops
        // the remaining 170 ms and resumes the await on the next pass of the event loop.
        wake.start(2 * kScreenShownWait);
        afterFirstFrame(window, &wake, kScreenShownWait, [&wake] { wake.start(0); });
        co_await wake;
    }

private:
    // The longest the account's loads wait for the chosen screen's first frame.
    static constexpr std::chrono::milliseconds kScreenShownWait{100};
    // The App's window while it shows; none in a process without one.
    static QQuickWindow *shownWindow() {
        // Top-level windows may include ones that are not Qt Quick windows or are not on screen.
        // Both are passed over, because the wait needs a window that can still deliver a frame.
        // The first match is taken.
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isExposed()) return quick;
        return nullptr;
    }

    // Guarded and not owning: each reads as null once its controller is destroyed.
    QPointer<CustomPromptController> prompts_;
    QPointer<CustomVocabularyController> vocabulary_;
    QPointer<PlannedSessionsController> planned_;
    QPointer<TodayCalendarController> today_;
    Later later_;
};

// False has two causes: no token service at the start, or a service destroyed while the
// registration was awaited. The pointer is therefore tested again after the await, and true means
// that the service which registered still exists.
QCoro::Task<bool> registerPushTokenOf(QPointer<FcmTokenService> push, QString uid, QString appVersion) {
    if (!push) co_return false;
    QCoro::Task<void> registering = push->registerForUid(uid, appVersion);
    co_await std::move(registering);
    co_return !push.isNull();
}

// Without a token service the change of channel is dropped and the task still completes normally,
// so the caller cannot tell the two apart.
QCoro::Task<void> setPushChannelOf(QPointer<FcmTokenService> push, QString uid, bool enabled) {
    if (!push) co_return;
    QCoro::Task<void> mirroring = push->setChannelEnabled(uid, enabled);
    co_await std::move(mirroring);
}

QCoro::Task<void> logOutOfSupportChatOf(QPointer<IntercomService> chat) {
    if (!chat) co_return;
    QCoro::Task<void> leaving = chat->logout();
    co_await std::move(leaving);
}

// The lambda in authenticationEnvironment passes its guarded pointer here, so a controller that is
// already gone turns the load into a finished task.
QCoro::Task<void> loadCloudSyncPreferenceOf(QPointer<CloudSyncController> sync) {
    if (!sync) co_return;
    QCoro::Task<void> loading = sync->loadCloudSyncPreference();
    co_await std::move(loading);
}

// False stands both for a missing controller and for whatever the controller itself answers with
// false. The identity is moved into the controller's task and is not usable here afterwards.
QCoro::Task<bool> loadRememberedOrgCloudSyncPreferenceOf(QPointer<CloudSyncController> sync, AccountIdentity identity) {
    if (!sync) co_return false;
    QCoro::Task<bool> remembered = sync->loadRememberedOrgCloudSyncPreference(std::move(identity));
    co_return co_await std::move(remembered);
}

QCoro::Task<void> cleanupLiveActivitiesOf(QPointer<SessionHistoryController> history) {
    if (!history) co_return;
    QCoro::Task<void> cleaning = history->cleanupLiveActivities();
    co_await std::move(cleaning);
}

// Takes the caller's choice about the remote refresh, whereas reloadSessionListOf further down
// calls loadSessions() with its default argument.
QCoro::Task<void> reloadSessionsOf(QPointer<SessionHistoryController> store, bool refreshRemote) {
    if (!store) co_return;
    QCoro::Task<void> loading = store->loadSessions(refreshRemote);
    co_await std::move(loading);
}

// Without a repository the cloud session alone ends.
QCoro::Task<void> signOutOfCloudAccount(QPointer<AuthenticationRepository> auth) {
    // The repository's logOut() is preferred, and the early return keeps the cloud session from
    // being signed out a second time below.
    if (auth) {
        QCoro::Task<void> leaving = auth->logOut();
        co_await std::move(leaving);
        co_return;
    }
    // A null app leaves nothing to sign out of, and the task then completes without an error.
    if (firebase::FirebaseApp *app = RegionalFirestoreService::app()) {
        QCoro::Task<void> leaving = app->auth().signOut();
        co_await std::move(leaving);
    }
}

// The push token and the support chat as start-up made them (either may be null or go first).
class AppAccountMessaging final : public AccountMessaging {
public:
    AppAccountMessaging(FcmTokenService *pushTokens, IntercomService *supportChat) : push_(pushTokens), chat_(supportChat) {}
    // Lets a caller tell a missing service from a failed registration, which registerPushToken's
    // false alone does not. The answer holds only for now, since the service can go before the
    // next call.
    bool hasPushTokens() override { return !push_.isNull(); }
    QCoro::Task<bool> registerPushToken(QString uid, QString appVersion) override {
        // The helper receives a copy of the pointer and this function is no coroutine, so the task
        // goes on without reading this object again.
        return registerPushTokenOf(push_, std::move(uid), std::move(appVersion));
    }
    QCoro::Task<void> setPushChannelEnabled(QString uid, bool enabled) override {
        return setPushChannelOf(push_, std::move(uid), enabled);
    }
    bool hasSupportChat() override { return !chat_.isNull(); }
    QCoro::Task<void> logOutOfSupportChat() override { return logOutOfSupportChatOf(chat_); }

private:
    QPointer<FcmTokenService> push_;
    QPointer<IntercomService> chat_;
};

QCoro::Task<void> reloadSessionListOf(QPointer<SessionHistoryController> history) {
    if (!history) co_return;
    QCoro::Task<void> loading = history->loadSessions();
    co_await std::move(loading);
}

// The pointer is taken from the holder when the sign-out asks for it. When no session controller
// has been made by then, there is no binding to end and the task finishes at once.
QCoro::Task<void> endWearableBindingOf(QPointer<SessionController> session) {
    if (!session) co_return;
    QCoro::Task<void> ending = session->endOmiBindingForLogout();
    co_await std::move(ending);
}

// The live session, the session list and the meeting tools as start-up made them; the session
// controller, made after the authentication repository, named in `later` once it is.
class AppAccountSessionNeighbours final : public AccountSessionNeighbours {
public:
    // Either controller may be null; what happens then is decided by each method. A null holder is
    // refused, because endWearableBinding dereferences it.
    AppAccountSessionNeighbours(SessionHistoryController *history, ActiveSessionController *active, Later later)
        : history_(history), active_(active), later_(requiredLater(later)) {}

    QCoro::Task<void> loadSessionList() override {
        // The first load treats a missing session list as an error and throws at the call, before
        // any task exists; reloadSessionList passes over the same case silently.
        if (!history_) throw std::runtime_error("Service not registered: SessionHistoryController");
        return history_->loadSessions();
    }
    QCoro::Task<void> reloadSessionList() override { return reloadSessionListOf(history_); }
    // The router is a static service, not a registered object: it is always there.
    void meetingReminderRegionalReady() override { SessionActionRouter::onRegionalServiceReady(); }
    void activeSessionRegionalReady() override {
        if (active_) active_->onRegionalServiceReady();
    }
    QCoro::Task<void> endWearableBinding() override {
        return endWearableBindingOf(later_->session);
    }
    void forgetWaitingMeetingReminder() override { SessionActionRouter::forgetWaitingReminder(); }
    QCoro::Task<void> deleteMeetingToolCredentials() override { return MeetingImportCredentialStore::deleteAllForSignOut(); }

private:
    QPointer<SessionHistoryController> history_;
    QPointer<ActiveSessionController> active_;
    Later later_;
};

// A link's session start and stop go through the live session's routing of outside actions.
class AppExternalSessionActions final : public ExternalSessionActions {
public:
    QCoro::Task<void> startSession() override { return SessionActionRouter::handle(SessionExternalAction::start, {}); }
    // The stop action is given twice, as the action to handle and inside the request that goes
    // with it, while a start sends an empty request. Change both places together.
    QCoro::Task<void> stopSession() override {
        return SessionActionRouter::handle(SessionExternalAction::stop, {.action = SessionExternalAction::stop});
    }
};

// True means that a controller was there and its call finished without throwing. It does not
// report the setting the controller ended up with.
QCoro::Task<bool> enableFeedbackNotificationsOf(QPointer<FeedbackController> feedback) {
    if (!feedback) co_return false;
    QCoro::Task<void> enabling = feedback->setNotificationsEnabled(true);
    co_await std::move(enabling);
    co_return true;
}

// Holds the feedback controller as a guarded pointer, so the object may outlive it;
// enableNotifications then answers false.
class AppFeedbackNotifications final : public FeedbackNotifications {
public:
    explicit AppFeedbackNotifications(FeedbackController *feedback) : feedback_(feedback) {}
    QCoro::Task<bool> enableNotifications() override { return enableFeedbackNotificationsOf(feedback_); }

private:
    QPointer<FeedbackController> feedback_;
};

// Without a session list nothing is deleted and the task still ends normally, so completion alone
// does not prove that sessions were erased. A failed deletion throws through the await.
QCoro::Task<void> deleteAllSessionsOf(QPointer<SessionHistoryController> history, QString uid) {
    if (!history) co_return;
    QCoro::Task<void> deleting = history->deleteAllSessions(uid);
    co_await std::move(deleting);
}

// Joins two independent erasures: the sessions, which go through the history controller, and the
// speaker order, which is cleared through a static call and so works even when the controller is
// gone.
class AppSessionListErasure final : public SessionListErasure {
public:
    explicit AppSessionListErasure(SessionHistoryController *history) : history_(history) {}
    QCoro::Task<void> deleteAllSessions(QString uid) override { return deleteAllSessionsOf(history_, std::move(uid)); }
    void clearSpeakerFoldOrder(const QString &uid) override { SpeakerFoldOrderStore::clearUser(uid); }

private:
    QPointer<SessionHistoryController> history_;
};

}  // namespace

// Both controllers may be null, but a null holder makes the constructor throw
// std::invalid_argument. The same holder should be passed to the other factories here, since
// services filled in later are seen only through that one object.
std::unique_ptr<AccountSessionNeighbours> authenticationSessionNeighbours(SessionHistoryController *history,
                                                                          ActiveSessionController *activeSession,
                                                                          std::shared_ptr<const AccountLaterServices> later) {
    return std::make_unique<AppAccountSessionNeighbours>(history, activeSession, std::move(later));
}

std::unique_ptr<ExternalSessionActions> externalSessionActions() { return std::make_unique<AppExternalSessionActions>(); }

std::unique_ptr<FeedbackNotifications> feedbackNotifications(FeedbackController *feedback) {
    return std::make_unique<AppFeedbackNotifications>(feedback);
}

std::shared_ptr<SessionListErasure> sessionListErasure(SessionHistoryController *history) {
    return std::make_shared<AppSessionListErasure>(history);
}

// The database is shared with the repository through its pointer; the two controllers are passed
// on as plain pointers to the functions that wrap them.
AuthenticationRepository::Cloud authenticationCloud(std::shared_ptr<AccountDatabase> database, CloudSyncController *sync,
                                                    PersonalizationSync *personalization) {
    return {std::move(database), appCloudSyncState(sync), appPersonalizationRecords(personalization)};
}

StartupHealthTelemetry authenticationStartupHealth() {
    return StartupHealthTelemetry(std::make_shared<SentryStartupHealthTelemetrySink>());
}

// Builds the callbacks through which the authentication repository reaches the rest of the
// application. They capture either a guarded pointer or the holder, never a plain pointer to a
// service, so the environment can be composed before the later services exist and may outlive the
// ones it names.
AuthenticationRepository::Environment authenticationEnvironment(CloudSyncController *cloudSync, SessionHistoryController *sessionHistory,
                                                                FcmTokenService *pushTokens, IntercomService *supportChat,
                                                                const AccountDataKeepers &keepers,
                                                                std::shared_ptr<const AccountLaterServices> later) {
    // Tested once for all the lambdas below, which dereference the holder without looking. A null
    // holder thus fails while the wiring is composed and not at the first sign-in.
    requiredLater(later);
    AuthenticationRepository::Environment e;
    e.dataLoads = std::make_shared<AppAccountDataLoads>(keepers, later);
    e.messaging = std::make_shared<AppAccountMessaging>(pushTokens, supportChat);
    const QPointer<CloudSyncController> sync(cloudSync);
    // This lambda only forwards: the helper copies the pointer into its own frame, so the task
    // does not depend on the function object once it has been returned.
    e.loadCloudSyncPreference = [sync] { return loadCloudSyncPreferenceOf(sync); };
    // An account known as a team member starts with its remembered team state, confirmed in the
    // background.
    e.loadRememberedOrgCloudSyncPreference = [sync](AccountIdentity identity) {
        return loadRememberedOrgCloudSyncPreferenceOf(sync, std::move(identity));
    };
    // This lambda is a coroutine, and its capture lives in the function object, not in the
    // coroutine's frame. The holder is therefore read before the first co_await, and only locals
    // and the parameter are used from there on. Keep that order when adding steps, here and in the
    // coroutine lambdas below.
    e.speechAccountChanged = [later](std::optional<QString> uid) -> QCoro::Task<void> {
        QPointer<DesktopSpeechDefaultService> speech = later->speechDefault;
        if (!speech) co_return;
        QCoro::Task<void> following = speech->onAuthChanged(std::move(uid));
        co_await std::move(following);
    };
    // Without a controller the choice counts as not made.
    e.cloudSyncChoiceMade = [sync] { return sync && sync->hasUserMadeCloudSyncChoice(); };
    // True says that the dashboard ran its check, whether or not it found a paused session; false
    // says that there was no dashboard to ask.
    e.pausedSessionCheck = [later]() -> QCoro::Task<bool> {
        QPointer<DashboardController> dashboard = later->dashboard;
        if (!dashboard) co_return false;
        QCoro::Task<void> checking = dashboard->checkForPausedSession();
        co_await std::move(checking);
        co_return true;
    };
    // Joins version and build number with a plus sign: version 1.4.0 with build 27 gives 1.4.0+27.
    // The plus is added even when the build number is empty, which would give 1.4.0+.
    e.appVersion = []() -> QCoro::Task<QString> {
        QCoro::Task<PackageInfo> reading = readPackageInfo();
        const PackageInfo info = co_await std::move(reading);
        co_return info.version + QLatin1Char('+') + info.buildNumber;
    };
    e.dashboardInit = [later]() -> QCoro::Task<void> {
        QPointer<DashboardController> dashboard = later->dashboard;
        if (!dashboard) co_return;
        QCoro::Task<void> starting = dashboard->init();
        co_await std::move(starting);
    };
    // The id is a parameter by value and stays in the frame until navigation has finished. A link
    // that arrives before the links service has been made is dropped, not kept for later.
    e.sessionLinkOpener = [later](QString id) -> QCoro::Task<void> {
        QPointer<AppLinksService> links = later->appLinks;
        if (!links) co_return;
        QCoro::Task<void> opening = links->navigateToSession(id);
        co_await std::move(opening);
    };
    // Runs to its end without suspending, so a plain pointer is enough here; the coroutines around
    // it take a guarded one.
    e.wearableLinkReset = [later] {
        if (AppLinksService *links = later->appLinks.data()) links->forgetOmiLink();
    };
    const QPointer<SessionHistoryController> history(sessionHistory);
    e.sessionHistoryLogoutCleanup = [history] { return cleanupLiveActivitiesOf(history); };
    // The same call as speechAccountChanged makes, with std::nullopt fixed as the account, which
    // is how the speech defaults learn that nobody is signed in.
    e.speechDefaultSignedOut = [later]() -> QCoro::Task<void> {
        QPointer<DesktopSpeechDefaultService> speech = later->speechDefault;
        if (!speech) co_return;
        QCoro::Task<void> ending = speech->onAuthChanged(std::nullopt);
        co_await std::move(ending);
    };
    return e;
}

// Hands over a function and not a value, so the language is looked up whenever the source is
// called and follows a change of user. The closure holds a guarded pointer; after the repository
// is destroyed, signedInUserMeetingLanguage receives a null one.
void connectSpeechMeetingLanguage(UserRepository *userRepository) {
    stt_user_context::setMeetingLanguageSource(
        [users = QPointer<UserRepository>(userRepository)] { return signedInUserMeetingLanguage(users); });
}

namespace {

// Takes the holder by value, which keeps it alive for the length of the load. Missing topics end
// the task quietly.
QCoro::Task<void> loadTopicsOf(std::shared_ptr<const AccountLaterServices> later) {
    QPointer<TopicController> topics = later->topics;
    if (!topics) co_return;
    QCoro::Task<void> loading = topics->loadTopics();
    co_await std::move(loading);
}

// The topics of the later services, the attachments' account work, the history's reload and the
// repository's sign-out.
class AppCloudSyncDependents final : public CloudSyncController::Dependents {
public:
    // The holder is not tested here, although loadTopicsOf dereferences it; cloudSyncDependents
    // does the test before it constructs the object.
    AppCloudSyncDependents(QPointer<SessionHistoryController> history, QPointer<AuthenticationRepository> repository,
                           std::shared_ptr<const AccountLaterServices> later)
        : history_(std::move(history)), repository_(std::move(repository)), later_(std::move(later)) {}
    QCoro::Task<void> loadTopics() override { return loadTopicsOf(later_); }
    QCoro::Task<void> reloadSessionList(bool refreshRemote) override { return reloadSessionsOf(history_, refreshRemote); }
    // Not awaited: the attachment work resumes for the signed-in account on its own.
    void attachmentsAccountReady() override { attachments::accountReady(); }
    // The repository may be null or already destroyed by now; signOutOfCloudAccount then ends the
    // cloud session directly.
    QCoro::Task<void> signOutOfAccount() override { return signOutOfCloudAccount(repository_); }

private:
    const QPointer<SessionHistoryController> history_;
    const QPointer<AuthenticationRepository> repository_;
    const std::shared_ptr<const AccountLaterServices> later_;
};

}  // namespace

std::shared_ptr<CloudSyncController::Dependents> cloudSyncDependents(SessionHistoryController *sessionHistory,
                                                                     AuthenticationRepository *authentication,
                                                                     std::shared_ptr<const AccountLaterServices> later) {
    // Has to come before the std::move in the next statement, which empties this parameter.
    requiredLater(later);
    return std::make_shared<AppCloudSyncDependents>(sessionHistory, authentication, std::move(later));
}

namespace {

// Notes whether the prompter was polling before stopping it; asked afterwards, it could no longer
// tell. The flag is shared with restartCalendarAfterDeletionAbort: a polling prompter leaves true,
// an idle or missing one leaves false. There is nothing to await, so the work is done within the
// call.
QCoro::Task<void> stopCalendarForDeletion(QPointer<CalendarMeetingPrompter> prompter, std::shared_ptr<bool> wasPolling) {
    *wasPolling = prompter && prompter->isPolling();
    if (prompter) prompter->stop();
    co_return;
}

// The exchange reads the flag and clears it in one step. After a stop that found the prompter
// polling, the first call reads true, leaves false and starts it; a second call reads false and
// does nothing. If the prompter is gone, the flag is not touched.
QCoro::Task<void> restartCalendarAfterDeletionAbort(QPointer<CalendarMeetingPrompter> prompter, std::shared_ptr<bool> wasPolling) {
    // A prompter its setting had turned off stays off.
    if (prompter && std::exchange(*wasPolling, false)) prompter->start();
    co_return;
}

// Looks the repository up when the deletion reaches its sign-out, since it is made after the
// account settings. Without one the Firebase session is signed out directly, and without a
// Firebase app either, the step completes having done nothing.
QCoro::Task<void> signOutForDeletion(Later later) {
    if (QPointer<AuthenticationRepository> auth = later->authentication) {
        QCoro::Task<void> leaving = auth->logOut();
        co_await std::move(leaving);
        co_return;
    }
    if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance()) {
        QCoro::Task<void> leaving = app->auth().signOut();
        co_await std::move(leaving);
    }
}

// Takes up the live following of the given session again. The id stays in this frame while
// startFollowing is awaited; without a realtime service the step ends quietly.
QCoro::Task<void> followAgainAfterDeletionAbort(Later later, QString sessionId) {
    QPointer<RealtimeSyncService> follow = later->realtimeFollow;
    if (!follow) co_return;
    QCoro::Task<void> following = follow->startFollowing(sessionId);
    co_await std::move(following);
}

// The account settings' neighbours: the user repository, the cloud functions and the mailer as
// start-up made them, and the browser; the audio manager, the authentication repository and the
// dashboard, made after the account settings, named in `later` once they are.
class AppAccountSettingsServices final : public AccountSettingsServices {
public:
    // The cloud functions are wrapped once and owned by this object, the database is shared, and
    // the user repository and the mailer are only watched.
    AppAccountSettingsServices(UserRepository *users, CallableService *callables, std::shared_ptr<AccountDatabase> database,
                               MailerSendService *mailer, Later later)
        : users_(users), callables_(appCloudFunctions(callables)), database_(std::move(database)), mailer_(mailer),
          later_(requiredLater(later)) {}

    // Null once the repository has been destroyed, so the result should be tested at each use and
    // not stored.
    UserRepository *users() override { return users_; }
    std::shared_ptr<AccountDatabase> accountDatabase() override { return database_; }
    // The reference points into an object owned here and must not be kept longer than this one.
    CloudFunctions &callables() override { return *callables_; }
    // Starting and finalizing count as recording as well, so the answer is already true before
    // audio runs and stays true until the recording has been wrapped up. Any other state, or no
    // audio manager yet, gives false.
    bool isRecording() override {
        AudioManager *audio = later_->audio.data();
        if (!audio) return false;
        using State = AudioManager::AudioState;
        const State state = audio->audioState();
        return state == State::running || state == State::starting || state == State::finalizing;
    }
    // Without a repository this does nothing; it has no fallback to the Firebase session as
    // signOutForDeletion has.
    QCoro::Task<void> logOut() override { return logOutOfAccount(later_->authentication); }
    QCoro::Task<void> updateTranslations(QString code) override { return translateDashboard(later_->dashboard, std::move(code)); }
    void showTutorialOverlay() override {
        if (DashboardController *dashboard = later_->dashboard.data()) dashboard->showTutorialOverlay();
    }
    QCoro::Task<bool> sendEmailChangeNotice(QString address) override {
        MailerSendService *mailer = mailer_.data();
        // Thrown at the call and not through the task. The other services here are skipped when
        // missing, but a notice that cannot be sent is reported to the caller.
        if (!mailer) throw std::runtime_error("No mailer is registered");
        return mailer->sendEmail(std::move(address));
    }
    // True means that the desktop took the request to open the address, not that a page was
    // loaded.
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }

private:
    // Static, with the pointer passed by value, so the task holds no reference to this object
    // while it waits. translateDashboard is built the same way and also keeps the language code in
    // its frame.
    static QCoro::Task<void> logOutOfAccount(QPointer<AuthenticationRepository> auth) {
        if (!auth) co_return;
        QCoro::Task<void> leaving = auth->logOut();
        co_await std::move(leaving);
    }
    static QCoro::Task<void> translateDashboard(QPointer<DashboardController> board, QString code) {
        if (!board) co_return;
        QCoro::Task<void> translating = board->updateTranslations(code);
        co_await std::move(translating);
    }

    QPointer<UserRepository> users_;
    std::unique_ptr<CloudFunctions> callables_;
    std::shared_ptr<AccountDatabase> database_;
    QPointer<MailerSendService> mailer_;
    Later later_;
};

}  // namespace

std::unique_ptr<AccountSettingsServices> accountSettingsServices(UserRepository *users, CallableService *callables,
                                                                 std::shared_ptr<AccountDatabase> database, MailerSendService *mailer,
                                                                 std::shared_ptr<const AccountLaterServices> later) {
    return std::make_unique<AppAccountSettingsServices>(users, callables, std::move(database), mailer, std::move(later));
}

namespace {

// The App's deletion steps: the account settings' own over the cloud sync switch, the attachments
// and this device's data, with the live following and the authentication repository's sign-out of
// `later` (made after the account settings), the calendar prompter, the push token and the
// attachment service start-up made before.
class AppDeletionSteps final : public AccountSettingsController::DeletionSteps {
public:
    // The inner steps must not be null, because several methods forward to them without a test.
    // The prompter comes as a reference, so it has to exist now, yet it is kept as a guarded
    // pointer because it may be destroyed before a deletion runs.
    AppDeletionSteps(std::shared_ptr<AccountSettingsController::DeletionSteps> own, CalendarMeetingPrompter &calendarPrompter,
                     FcmTokenService *pushTokens, AttachmentService *attachmentService, Later later)
        : own_(std::move(own)), prompter_(&calendarPrompter), tokens_(pushTokens), attachments_(attachmentService),
          later_(requiredLater(later)) {}

    std::optional<bool> cloudSyncEnabled() const override { return own_->cloudSyncEnabled(); }
    // Live following stops for the deletion and resumes when it stops before the cloud began.
    std::optional<QString> followedSessionId() const override {
        RealtimeSyncService *follow = later_->realtimeFollow.data();
        return follow ? follow->followingSessionId() : std::nullopt;
    }
    // Stopping and starting are a pair that shares wasPolling_. The flag begins as false, so
    // startCalendar without an earlier stopCalendar starts nothing.
    QCoro::Task<void> stopCalendar() override { return stopCalendarForDeletion(prompter_, wasPolling_); }
    QCoro::Task<void> startCalendar() override { return restartCalendarAfterDeletionAbort(prompter_, wasPolling_); }
    // A coroutine only to fit the interface: forceStopSync() has returned by the time the caller
    // gets the task.
    QCoro::Task<void> forceStopRealtime() override {
        if (RealtimeSyncService *follow = later_->realtimeFollow.data()) follow->forceStopSync();
        co_return;
    }
    QCoro::Task<void> followSession(QString sessionId) override { return followAgainAfterDeletionAbort(later_, std::move(sessionId)); }
    QCoro::Task<void> setCloudSync(bool enabled) override { return own_->setCloudSync(enabled); }
    QCoro::Task<void> stopAttachments() override { return own_->stopAttachments(); }
    QCoro::Task<void> resumeAttachments() override { return own_->resumeAttachments(); }
    // A deletion that restored the writers hands the account back to the attachment service.
    void attachmentsReady() override {
        // The caller neither waits for the restart nor learns of its failure; that goes to the log
        // as a warning with the text given here.
        if (attachments_)
            fireAndForget(attachments_->onAccountReady(), QStringLiteral("[AccountDeletion] Attachments did not start again"),
                          FailureLogLevel::Warning);
    }
    QCoro::Task<void> resetAttachments() override { return own_->resetAttachments(); }
    // The pointer is copied into a local before anything is awaited, so the rest of the coroutine
    // does not read this object. resumePushToken, its counterpart after an abandoned deletion,
    // does the same. Without a token service both end quietly.
    QCoro::Task<void> suspendPushToken(QString uid) override {
        QPointer<FcmTokenService> tokens = tokens_;
        if (!tokens) co_return;
        QCoro::Task<void> step = tokens->suspendAndDrainForAccountDeletion(std::move(uid));
        co_await std::move(step);
    }
    QCoro::Task<void> resumePushToken() override {
        QPointer<FcmTokenService> tokens = tokens_;
        if (!tokens) co_return;
        QCoro::Task<void> step = tokens->resumeAfterAccountDeletionAbort();
        co_await std::move(step);
    }
    QCoro::Task<void> eraseLocalData(QString uid) override { return own_->eraseLocalData(std::move(uid)); }
    // Not forwarded to the inner steps like the erasure above: the sign-out goes through the
    // repository named in the holder, or straight to Firebase when there is none.
    QCoro::Task<void> logOut() override { return signOutForDeletion(later_); }

private:
    // The inner steps carry out the cloud sync, attachment and local data parts; this class adds
    // the parts that need the services below.
    const std::shared_ptr<AccountSettingsController::DeletionSteps> own_;
    const QPointer<CalendarMeetingPrompter> prompter_;
    const QPointer<FcmTokenService> tokens_;
    const QPointer<AttachmentService> attachments_;
    const Later later_;
    // Whether the calendar prompter polled when the deletion stopped it.
    const std::shared_ptr<bool> wasPolling_ = std::make_shared<bool>(false);
};

}  // namespace

// Wraps the controller's own deletion steps, built from the neighbours, in the steps defined
// above. A null holder throws here, before any deletion can begin; null for the push tokens or the
// attachment service is accepted and skips their steps.
std::shared_ptr<AccountSettingsController::DeletionSteps> accountDeletionSteps(AccountSettingsController::DeletionNeighbours neighbours,
                                                                               CalendarMeetingPrompter &calendarPrompter,
                                                                               FcmTokenService *pushTokens, AttachmentService *attachmentService,
                                                                               std::shared_ptr<const AccountLaterServices> later) {
    return std::make_shared<AppDeletionSteps>(AccountSettingsController::appDeletionSteps(std::move(neighbours)), calendarPrompter,
                                              pushTokens, attachmentService, std::move(later));
}


namespace {

// The onboarding funnel's events queued on product analytics, not waited for; dropped while there
// is none.
class AppOnboardingAnalyticsSink final : public OnboardingAnalytics::Sink {
public:
    explicit AppOnboardingAnalyticsSink(ProductAnalyticsService *analytics) : analytics_(analytics) {}

    // The test is made for each event, so events are dropped from the moment the analytics service
    // is destroyed.
    void signUp(const QString &method) override {
        if (analytics_) fireAndForget(analytics_->logSignUp(method), failed(), FailureLogLevel::Warning);
    }
    void step(const QString &step, bool completed, const QString &flow) override {
        if (analytics_) fireAndForget(analytics_->logOnboardingStep(step, completed, flow), failed(), FailureLogLevel::Warning);
    }
    // The arguments change order on the way: step, method, failure class and flow come in, while
    // failure class, flow, method and step go out. Three of them are plain strings, so a mix-up
    // would still compile.
    void failure(const QString &step, const std::optional<QString> &method, const QString &failureClass, const QString &flow) override {
        if (analytics_)
            fireAndForget(analytics_->logFunnelFailure(failureClass, flow, method, step), failed(), FailureLogLevel::Warning);
    }

private:
    // One text for all three kinds of event, so the log does not show which kind was lost.
    static QString failed() { return QStringLiteral("[OnboardingAnalytics] Event not sent"); }
    const QPointer<ProductAnalyticsService> analytics_;
};

}  // namespace

std::shared_ptr<OnboardingAnalytics::Sink> onboardingAnalyticsSink(ProductAnalyticsService *productAnalytics) {
    return std::make_shared<AppOnboardingAnalyticsSink>(productAnalytics);
}

// Returns a reader that looks at the signed-in user afresh on each call, and so may be made before
// anybody signs in.
std::function<std::optional<DataProtectionRegion>(const QString &uid)> storedDataProtectionRegionReader(UserRepository *users) {
    QPointer<UserRepository> repository(users);
    return [repository](const QString &uid) -> std::optional<DataProtectionRegion> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        // The region is given only for the account signed in at this moment: asked for user B
        // while user A is signed in, the reader answers with no value. The same holds without a
        // Firebase app, a user or a repository.
        if (!repository || !user || user->uid != uid) return std::nullopt;
        return repository->cachedDataProtectionRegion(uid);
    };
}

namespace {

// Gives the account screens access to the service registry. It keeps no state of its own, so
// separate instances see the same services.
class RegistryAccountScreenServices final : public account_screen_services::AppServices {
public:
    // Names and services are two lists matched by position, and the search stops at the shorter
    // one: with three names and two services only positions 0 and 1 are compared. The first equal
    // name wins, and an unknown name gives null.
    QObject *serviceOfType(const QString &typeName) override {
        auto &registry = ServiceRegistry::instance();
        const QStringList names = registry.names();
        const auto services = registry.services();
        for (qsizetype i = 0; i < names.size() && i < qsizetype(services.size()); ++i)
            if (names[i] == typeName) return services[size_t(i)];
        return nullptr;
    }
    // Ownership moves to the registry, and the caller gets back a pointer it must not delete. The
    // flow is registered as Permanent, whereas the sign-up form below uses the registry's default
    // kind.
    OnboardingFlowController *keepOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow) override {
        return ServiceRegistry::instance().put(std::move(flow), ServiceRegistry::Kind::Permanent);
    }
    SignUpController *keepSignUpForm(std::unique_ptr<SignUpController> form) override {
        return ServiceRegistry::instance().put(std::move(form));
    }
};

}  // namespace

std::shared_ptr<account_screen_services::AppServices> accountScreenAppServices() {
    return std::make_shared<RegistryAccountScreenServices>();
}
