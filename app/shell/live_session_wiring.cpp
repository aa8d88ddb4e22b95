/*
 * Connects the live session features to the application's long-lived services through small
 * adapter classes. Start-up fills in liveSessionServices(), and adapters that are handed out
 * before their service exists look it up there at each call; others keep QPointers received at
 * construction. An absent service mostly gives a neutral answer, while operations whose loss the
 * caller must notice throw. The environment functions bundle these adapters for the tracker, the
 * inactivity handling and the cross-device guard, and startLiveActivityIntegration() sets up the
 * live activity buttons.
 */
#include "shell/live_session_wiring.h"
#include "shell/dashboard_controller.h"
#include "shell/picker_visibility_wiring.h"
#include "shell/topics_wiring.h"

#include "features/accounts/user_repository.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/session_photo_service.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/ports.h"
#include "features/live_session/session_controller.h"
#include "features/history/session_history_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/live_session/live_session_view_sources.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "core/config/package_info.h"
#include "core/session/session_context_helpers.h"
#include "features/notifications/notification_service.h"
#include "runtime/preferences_store.h"
#include "features/periphery/device_info_service.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/live_session/inactivity_dialog_host.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/live_activity_action_coordinator.h"
#include "features/live_session/live_activity_service.h"
#include "features/live_session/live_activity_settings.h"
#include "core/config/settings.h"
#include "features/live_session/session_action_router.h"
#include "features/live_session/session_live_activity_handler.h"
#include "runtime/task_helpers.h"
#include "features/history/session_upload_eligibility.h"
#include "features/capture/audio_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/settings/picker_visibility_service.h"

#include <QPointer>

namespace live_session_wiring {
namespace {

// This installation's id and label as the named device identity service keeps them, so a reset of
// the id there is what the tracker and the guard use next.
class AppDeviceIdentity final : public SessionDeviceIdentity {
public:
    // The service is looked up at the call, so this object may be created before start-up names
    // it. An id has no neutral substitute, hence the exception, which reaches whoever awaits the
    // task; in getDeviceType() a missing service just yields a placeholder label.
    QCoro::Task<QString> getDeviceId() override {
        QPointer<DeviceInfoService> info = liveSessionServices().device;
        if (!info) {
            logger().e(QStringLiteral("DeviceInfoService not found in getter"));
            throw std::runtime_error("Failed to get device ID");
        }
        QCoro::Task<QString> reading = info->getDeviceId();
        co_return co_await std::move(reading);
    }
    QCoro::Task<QString> getDeviceType() override {
        const DeviceInfoService *info = liveSessionServices().device;
        co_return info ? info->getDeviceType() : QStringLiteral("Unknown Device");
    }
    // Answers without waiting. An empty id in the service is reported as no value, so a caller
    // does not end up comparing sessions against an empty string.
    std::optional<QString> cachedDeviceId() const override {
        const DeviceInfoService *info = liveSessionServices().device;
        if (!info || info->deviceId().isEmpty()) return std::nullopt;
        return info->deviceId();
    }
};

// The named live session controller through its public members. Pausing for inactivity is
// the controller's own pause (the same pause as the user's, with its 120 s limit), refused for a
// session fed by the Omi wearable; the transcript feed is the on-device engine's transcript.
class AppLiveSession final : public LiveSessionPort {
public:
    bool isSessionActiveFlag() const override {
        const SessionController *session = registered();
        return session && session->isActive();
    }
    bool isSessionPausedFlag() const override {
        const SessionController *session = registered();
        return session && session->isPaused();
    }
    std::optional<qint64> currentSessionRowId() const override {
        const SessionController *session = registered();
        if (!session) return std::nullopt;
        return parseSessionRowId(session->currentSessionId());
    }
    // False covers both a missing controller and a pause that the controller did not carry out, so
    // it does not tell a caller that a session is still running.
    QCoro::Task<bool> pauseSessionForInactivity(bool triggeredAutomatically) override {
        QPointer<SessionController> session = registered();
        if (!session) co_return false;
        QCoro::Task<bool> pause = session->pauseSessionForInactivity(triggeredAutomatically);
        const bool paused = co_await std::move(pause);
        co_return paused;
    }
    // Without a controller the task completes normally, so completion is no proof that the session
    // resumed; the state flags tell. stopSession() below behaves the same way.
    QCoro::Task<void> resumeSession(QString sessionId) override {
        QPointer<SessionController> session = registered();
        if (!session) co_return;
        QCoro::Task<void> resume = session->resumeSession(sessionId);
        co_await std::move(resume);
    }
    QCoro::Task<void> stopSession(QString stopReason) override {
        QPointer<SessionController> session = registered();
        if (!session) co_return;
        QCoro::Task<void> stop = session->stopSession(stopReason);
        co_await std::move(stop);
    }
    QString userContextBlock() const override {
        const SessionController *session = registered();
        return session ? SessionContextHelpers::renderUserContextBlock(session->currentSessionContextSnapshot()) : QString();
    }
    QString calendarBlock() const override {
        const SessionController *session = registered();
        return session ? calendarContextPromptSegment(session->currentCalendarContext(), Settings::instance()) : QString();
    }
    // With no controller named yet, the returned connection is invalid and nothing is attached
    // later on its own; the caller has to watch again once the controller exists. `context` bounds
    // the connection: Qt drops it when that object is destroyed.
    QMetaObject::Connection watchSessionState(QObject *context, Changed changed) override {
        SessionController *session = registered();
        if (!session) return {};
        return QObject::connect(session, &SessionController::stateChanged, context, std::move(changed));
    }
    // The signal is declared on the base class SpeechEngine, but just the Whisper engine named in
    // liveSessionServices() is followed here; another engine's transcript does not trigger
    // `changed` through this connection.
    QMetaObject::Connection watchTranscript(QObject *context, Changed changed) override {
        WhisperEngine *engine = liveSessionServices().whisper;
        if (!engine) return {};
        return QObject::connect(engine, &SpeechEngine::transcriptPartsChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchTranscriptBinding(QObject *context, Changed changed) override {
        SessionController *session = registered();
        if (!session) return {};
        return QObject::connect(session, &SessionController::speechEngineBindingChanged, context, std::move(changed));
    }

private:
    // Handed out before the controller is built (the history store and the live suggestions take
    // it first): the controller is the one named when asked.
    static SessionController *registered() { return liveSessionServices().session; }
};

// The speech settings auto-pause reads: the audio manager's cloud flag, and the provider manager's
// selected provider and Whisper voice-activity detection.
class AppSpeechSettings final : public InactivitySpeechSettings {
public:
    AppSpeechSettings(STTProviderManager &providers, AudioManager *audio) : providers_(&providers), audio_(audio) {}
    bool useCloudProvider() const override { return audio_ && audio_->useCloudProvider(); }
    QString selectedProviderId() const override { return providers_ ? providers_->selectedProviderId() : QString(); }
    // With the provider manager gone, voice-activity detection reads as on, the opposite default
    // to useCloudProvider(), so a lost service does not look like a detection setting that still
    // needs switching on.
    bool whisperVadEnabled() const override { return !providers_ || providers_->whisperVadEnabled(); }
    // Unlike the readers above, this throws when the manager is gone, since a silent return would
    // pass for a successful change. The configuration handed over names the single key vadEnabled.
    QCoro::Task<void> enableWhisperVad() override {
        QPointer<STTProviderManager> providers = providers_;
        if (!providers) throw std::runtime_error("Speech-to-text settings are not available");
        QCoro::Task<void> updating = providers->updateProviderConfig(QStringLiteral("whisper"), ProviderConfig{{"vadEnabled", true}});
        co_await std::move(updating);
    }

private:
    QPointer<STTProviderManager> providers_;
    QPointer<AudioManager> audio_;
};

// The inactivity notifications 91001 and 91002 through the notification service once named.
class AppInactivityNotifications final : public InactivityNotifications {
public:
    // Inactivity handling goes on without notifications: each of the three methods finishes
    // normally when no service is named, so callers need no check of their own. The pointer is
    // read again at each call, so notifications begin once the service is named.
    QCoro::Task<void> cancelInactivityNotifications() override {
        QPointer<NotificationService> service = liveSessionServices().notifications;
        if (!service) co_return;
        QCoro::Task<void> cancelling = service->cancelInactivityNotifications();
        co_await std::move(cancelling);
    }
    QCoro::Task<void> sendInactivityWarningNotification(QString body, QString title) override {
        QPointer<NotificationService> service = liveSessionServices().notifications;
        if (!service) co_return;
        QCoro::Task<void> sending = service->sendInactivityWarningNotification(body, title);
        co_await std::move(sending);
    }
    QCoro::Task<void> sendSessionAutoPausedNotification(QString body, QString title) override {
        QPointer<NotificationService> service = liveSessionServices().notifications;
        if (!service) co_return;
        QCoro::Task<void> sending = service->sendSessionAutoPausedNotification(body, title);
        co_await std::move(sending);
    }
};

// What the cross-device guard follows in the App: `cloudSync`'s switch and the cloud app's
// signed-in token; its warnings are the App's warning toasts.
class AppGuardSurroundings final : public ActiveSessionSurroundings {
public:
    // Held as a QPointer although it arrives by reference: should the sync controller be destroyed
    // first, watchCloudSync() attaches nothing.
    explicit AppGuardSurroundings(CloudSyncController &cloudSync) : cloudSync_(&cloudSync) {}
    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        CloudSyncController *controller = cloudSync_;
        if (!controller) return {};
        return QObject::connect(controller, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchIdToken(QObject *context, std::function<void()> changed) override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return {};
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::idTokenChanged, context, std::move(changed));
    }
    void showWarningToast(QString title, QString description) override {
        ToastService::Options options;
        options.description = description;
        ToastService::showWarning(title, std::move(options));
    }

private:
    QPointer<CloudSyncController> cloudSync_;
};

// The follow service behind the live session views' view of it; a child of the service.
class FollowOfRealtimeSync final : public RemoteSessionFollow {
public:
    explicit FollowOfRealtimeSync(RealtimeSyncService &service) : RemoteSessionFollow(&service), service_(service) {}
    QString followedSessionId() const override { return service_.syncSessionId(); }
    bool syncing() const override { return service_.isSyncMode(); }
    bool followedPaused() const override { return service_.remoteIsPaused(); }
    QMetaObject::Connection watch(QObject *context, std::function<void()> onChange) override {
        return QObject::connect(&service_, &RealtimeSyncService::changed, context, [onChange = std::move(onChange)] { onChange(); });
    }

private:
    RealtimeSyncService &service_;  // the parent
};

// The dashboard behind the start sheet's view of it; a child of the dashboard, so it goes with it.
class SheetDashboard final : public StartSheetController::Dashboard {
public:
    explicit SheetDashboard(DashboardController &dashboard) : Dashboard(&dashboard), dashboard_(dashboard) {}
    QList<MeetingType> meetingTypes() const override { return dashboard_.meetingTypes(); }
    MeetingType currentMeetingType() const override { return dashboard_.currentMeetingType(); }
    QString currentMeetingLanguage() const override { return dashboard_.currentMeetingLanguage(); }
    QCoro::Task<void> loadCurrentMeetingLanguage() override { return dashboard_.loadCurrentMeetingLanguage(); }
    QCoro::Task<void> setCurrentMeetingType(MeetingType type) override { return dashboard_.setCurrentMeetingType(std::move(type)); }
    void openSessionsPage() override { dashboard_.setNavigationIndex(DashboardController::Sessions); }
    QuickStart quickStartAction() const override {
        // Maps the dashboard's quick-start action to the sheet's own enumeration. An action
        // without a counterpart becomes `other`, so one added to the dashboard later arrives as
        // `other` until it gets a case here.
        switch (dashboard_.currentQuickStartAction()) {
        case QuickStartAction::StartWithDefaults: return QuickStart::startWithDefaults;
        case QuickStartAction::FallBackToDialog: return QuickStart::fallBackToDialog;
        default: return QuickStart::other;
        }
    }
    void quickStart() override { dashboard_.quickStartRozi(); }

private:
    DashboardController &dashboard_;  // the parent
};

// The picker visibility store behind the start sheet's view of it: the App's store start-up named
// (none before it: nothing hidden, no default).
class SheetPickerVisibility final : public start_sheet_wiring::AppPickerVisibility {
public:
    // store() is asked at each call instead of once, so an object built before start-up named the
    // store begins to answer as soon as it exists.
    std::optional<QString> savedDefaultCustomSessionTypeId() const override {
        const PickerVisibilityService *visibility = store();
        return visibility ? visibility->savedDefaultCustomSessionTypeId() : std::nullopt;
    }
    std::optional<QString> defaultSessionType() const override {
        const PickerVisibilityService *visibility = store();
        return visibility ? visibility->defaultSessionType() : std::nullopt;
    }
    QStringList filterTypes(const QStringList &ids, const QString &selectedId) const override {
        const PickerVisibilityService *visibility = store();
        return visibility ? visibility->filterTypes(ids, selectedId) : ids;
    }
    QStringList visibleSessionLanguages(const QStringList &codes, const QString &keep) const override {
        const PickerVisibilityService *visibility = store();
        if (!visibility) return codes;
        // The currently chosen code and the saved default language go along with the shown list as
        // codes to retain, so hiding languages does not remove the value in use. With `keep` "de"
        // and a default of "en", `kept` is {"de", "en"}.
        QStringList kept{keep};
        if (const std::optional<QString> language = visibility->defaultSessionLanguage()) kept << *language;
        return ::visibleSessionLanguages(codes, visibility->visibility().shownSessionLanguages, kept);
    }
    // Returns two connections, as visibility and defaults change through separate signals; a
    // caller that stops watching early has to disconnect both. Each lambda holds its own copy of
    // the callback, which is why it is not moved.
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        PickerVisibilityService *visibility = store();
        if (!visibility) return {};
        return {QObject::connect(visibility, &PickerVisibilityService::visibilityChanged, context, [onChange] { onChange(); }),
                QObject::connect(visibility, &PickerVisibilityService::defaultsChanged, context, [onChange] { onChange(); })};
    }

private:
    static PickerVisibilityService *store() { return picker_visibility_wiring::pickerVisibility(); }
};

// The App's services the start sheet reads, each followed while it lives (gone: the neutral answer).
class AppStartSheetNeighbours final : public start_sheet_wiring::AppNeighbours {
public:
    // The dashboard adapter comes from startSheetDashboard(), so repeated constructions share one
    // child object. The services arrive as references, since they must exist now, but are kept as
    // QPointers because this object may outlive them.
    AppStartSheetNeighbours(DashboardController &dashboard, SessionController &session, CloudSyncController &cloudSync,
                            STTProviderManager &providers, SessionHistoryController &history, UserRepository &users)
        : dashboard_(startSheetDashboard(dashboard)), session_(&session), cloudSync_(&cloudSync), providers_(&providers),
          history_(&history), users_(&users) {}
    StartSheetController::Dashboard *dashboard() const override { return dashboard_; }
    SessionController *sessionController() const override { return session_; }
    bool cloudSyncEnabled() const override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }
    QString selectedProviderId() const override { return providers_ ? providers_->selectedProviderId() : QString(); }
    bool providerDetectsLanguage() const override { return providers_ && providers_->selectedProviderAutoDetectsLanguage(); }
    QMetaObject::Connection watchSelectedProvider(QObject *context, std::function<void()> onChange) override {
        if (!providers_) return {};
        return QObject::connect(providers_, &STTProviderManager::selectedProviderIdChanged, context,
                                [onChange = std::move(onChange)] { onChange(); });
    }
    // The id may be stored as text or as a number. Text is returned as it is, and anything else
    // goes through dump(): 42 becomes "42". Calling dump() on text would add JSON quotes, which is
    // why strings are handled apart.
    std::optional<QString> currentSessionId() const override {
        if (!history_ || !history_->currentSession()) return std::nullopt;
        const auto &session = *history_->currentSession();
        const auto id = session.find("id");
        if (id == session.end() || id->is_null()) return std::nullopt;
        return id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString::fromStdString(id->dump());
    }
    // True selects the current session's row, which may itself be absent; false clears the
    // selection.
    void selectSession(bool current) override {
        if (history_) history_->setSelectedSession(current ? history_->currentSession() : std::nullopt);
    }
    QCoro::Task<void> storeMeetingLanguage(QString uid, QString code) override {
        QPointer<UserRepository> users = users_;
        if (!users) co_return;
        firebase::Map fields;
        fields.set(QStringLiteral("preferredMeetingLanguage"), firebase::Value(code));
        QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
        co_await std::move(writing);
    }

private:
    QPointer<StartSheetController::Dashboard> dashboard_;
    QPointer<SessionController> session_;
    QPointer<CloudSyncController> cloudSync_;
    QPointer<STTProviderManager> providers_;
    QPointer<SessionHistoryController> history_;
    QPointer<UserRepository> users_;
};

// The session store's current row as the audio manager reads it, and the write of its recording.
class AppCaptureSessionRows final : public capture::SessionRowAccess {
public:
    explicit AppCaptureSessionRows(SessionHistoryController &history) : history_(&history) {}
    // Copies three fields, and each one only when it has the expected JSON type, so a reader that
    // finds a key can rely on its type. A missing or null value leaves the key out: a session
    // without a recording has no audio_file_path entry rather than an empty one. No current
    // session gives an empty map.
    QVariantMap currentSession() const override {
        QVariantMap row;
        if (!history_ || !history_->currentSession() || !history_->currentSession()->is_object()) return row;
        const auto &s = *history_->currentSession();
        if (auto it = s.find("id"); it != s.end() && it->is_number_integer()) row.insert(QStringLiteral("id"), it->get<qint64>());
        if (auto it = s.find("is_active"); it != s.end() && it->is_boolean()) row.insert(QStringLiteral("is_active"), it->get<bool>());
        if (auto it = s.find("audio_file_path"); it != s.end() && it->is_string())
            row.insert(QStringLiteral("audio_file_path"), QString::fromStdString(it->get<std::string>()));
        return row;
    }
    // Reports failure in both cases: a missing store throws here, and rethrowOnError makes a
    // failed update reach the awaiting caller. Otherwise a recording could exist on disk with no
    // row pointing to it and nobody would know.
    QCoro::Task<void> storeAudioPath(qint64 sessionId, QString path) override {
        QPointer<SessionHistoryController> history = history_;
        if (!history) throw std::runtime_error("SessionHistoryController not registered");
        SessionHistoryController::SessionUpdate update;
        update.audioFilePath = path;
        update.rethrowOnError = true;
        QCoro::Task<void> writing = history->updateSession(QVariant(sessionId), std::move(update));
        co_await std::move(writing);
    }

private:
    QPointer<SessionHistoryController> history_;
};

// Null until the store is both named and ready, so fetch the pointer again when it is needed
// rather than keeping it. SessionUploadEligibility receives this function itself, not its result,
// because it can be created before the database is open.
SQLite::Database *sessionDatabase() {
    SessionHistoryController *store = liveSessionServices().history;
    return store && store->isDatabaseReady() ? &store->database() : nullptr;
}

}  // namespace

// One process-wide record, created on first use and returned by mutable reference: start-up
// assigns its members as services come up, and the adapters above read them later. Code that
// copies a member early would go on holding the absent value.
LiveSessionServices &liveSessionServices() {
    static LiveSessionServices named;
    return named;
}

std::shared_ptr<capture::SessionRowAccess> captureSessionRows(SessionHistoryController &history) {
    return std::make_shared<AppCaptureSessionRows>(history);
}

void SessionStopDialog::setSessionController(SessionController *session) { session_ = session; }

// Throws when no controller was set or it has since been destroyed, so setSessionController() has
// to come first.
void SessionStopDialog::openStopDialog() {
    if (!session_) throw std::runtime_error("SessionController not registered");
    session_->showStopDialog();
}

// Surrounding spaces are trimmed and the rest must be a whole decimal number that fits 64 bits: "
// 42 " gives 42, while "42a", an empty string and a number too large give no value. Zero and
// negative numbers pass.
std::optional<qint64> parseSessionRowId(const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    bool ok = false;
    const qint64 value = id->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// One shared port for the process. It stores nothing and looks the controller up at each call, so
// it can be handed out before start-up has built the controller and stays usable if another one is
// named.
std::shared_ptr<LiveSessionPort> liveSession() {
    static std::shared_ptr<LiveSessionPort> port = std::make_shared<AppLiveSession>();
    return port;
}

namespace {

// The session actions' routing to the App's controller and the account's regional database; the
// rest as routed before.
class ControllerRouting final : public SessionActionRouter::Forwarding {
public:
    ControllerRouting(std::shared_ptr<SessionActionRouter::Neighbours> base, SessionController *controller,
                      std::shared_ptr<AccountDatabase> accountDatabase)
        : Forwarding(std::move(base)), session_(controller), accountDatabase_(std::move(accountDatabase)) {}
    SessionController *registeredController() override { return session_; }
    // The uid is compared before the database is handed out: if the connected regional database
    // belongs to another account, the caller gets null. An action for user A is thus not given
    // user B's database after a switch of accounts.
    firebase::Firestore *regionalDatabaseFor(const QString &uid) override {
        if (!accountDatabase_ || accountDatabase_->regionalUid() != uid) return nullptr;
        return &accountDatabase_->database();
    }

private:
    QPointer<SessionController> session_;
    std::shared_ptr<AccountDatabase> accountDatabase_;
};

}  // namespace

// Wraps the router installed at this moment, which goes on answering everything but the two
// overridden questions, so the base routing has to be installed first. A second call adds another
// layer, whose controller and database take precedence.
void routeSessionActionsTo(SessionController *controller, std::shared_ptr<AccountDatabase> accountDatabase) {
    SessionActionRouter::install(std::make_shared<ControllerRouting>(SessionActionRouter::installed(), controller, std::move(accountDatabase)));
}

// Looks for an adapter made earlier among the service's children, so repeated calls return the
// same object and do not pile up new ones. The service owns the result; callers must not delete
// it. The search uses dynamic_cast since the class has no Q_OBJECT macro, which qobject_cast would
// need.
RemoteSessionFollow *remoteSessionFollow(RealtimeSyncService &service) {
    for (QObject *child : service.children())
        if (auto *made = dynamic_cast<FollowOfRealtimeSync *>(child)) return made;
    return new FollowOfRealtimeSync(service);
}

// Finds or creates its adapter as remoteSessionFollow() does, with the dashboard as owner. The
// start sheet's neighbours keep the result in a QPointer, which turns null when the dashboard
// goes.
StartSheetController::Dashboard *startSheetDashboard(DashboardController &dashboard) {
    for (QObject *child : dashboard.children())
        if (auto *made = dynamic_cast<SheetDashboard *>(child)) return made;
    return new SheetDashboard(dashboard);
}

std::shared_ptr<start_sheet_wiring::AppPickerVisibility> startSheetPickerVisibility() {
    return std::make_shared<SheetPickerVisibility>();
}

std::shared_ptr<start_sheet_wiring::AppNeighbours> startSheetNeighbours(DashboardController &dashboard, SessionController &session,
                                                                          CloudSyncController &cloudSync, STTProviderManager &providers,
                                                                          SessionHistoryController &history, UserRepository &users) {
    return std::make_shared<AppStartSheetNeighbours>(dashboard, session, cloudSync, providers, history, users);
}

// Tracker and guard both get this one instance, so the two name this installation by the same id;
// with differing ids this device's own session could pass for another device's.
std::shared_ptr<SessionDeviceIdentity> deviceIdentity() {
    static std::shared_ptr<SessionDeviceIdentity> identity = std::make_shared<AppDeviceIdentity>();
    return identity;
}

namespace {

// The tracker's neighbours in the App: the package information, the session store's upload
// decision and database (the store is named once made), the AI route record in the account's
// regional database and the photos of the named attachment service.
class AppTrackerNeighbours final : public SessionTrackerNeighbours {
public:
    // Takes the same cloud access that the environment is filled from, so the upload decision and
    // the route record work on the account object that the tracker uses.
    explicit AppTrackerNeighbours(const SessionHistoryCloudAccess &cloud)
        : account_(cloud.account),
          eligibility_(std::make_shared<SessionUploadEligibility>(&sessionDatabase, cloud.account, cloud.cloudSync)) {}
    // Joins version and build number with a plus sign: "1.4.2" and "87" give "1.4.2+87".
    QCoro::Task<QString> appVersion() override {
        const PackageInfo info = co_await readPackageInfo();
        co_return info.version + "+" + info.buildNumber;
    }
    // The shared pointer is copied into the coroutine frame, so the eligibility object survives
    // the await even if these neighbours are released meanwhile. Reading the member after a
    // suspension would depend on `this` still existing.
    QCoro::Task<bool> mayUpload(QString uid, QString firestoreId) override {
        const std::shared_ptr<SessionUploadEligibility> eligibility = eligibility_;
        QCoro::Task<bool> decision = eligibility->mayUpload(std::move(uid), std::nullopt, std::move(firestoreId));
        co_return co_await std::move(decision);
    }
    // Each started session's AI route goes to the user's regional database (failures logged there).
    void recordSessionLlmIntent(QString sessionId, QString uid) override {
        // The caller does not wait for this write, and a failure ends as a logged warning. The ::
        // selects the free function; the plain name would find this two-argument member. Without
        // an account a null database is passed on.
        firebase::Firestore *database = account_ ? account_->regionalDatabase() : nullptr;
        fireAndForget(::recordSessionLlmIntent(std::move(sessionId), std::move(uid), database),
                      QStringLiteral("[LlmIntent] recording failed"), FailureLogLevel::Warning);
    }
    // The photos the user adds to the captured session on another device arrive during it.
    void bindSessionPhotos(std::optional<QString> sessionId) override {
        if (AttachmentService *attachments = liveSessionServices().attachments)
            attachments->sessionPhotos().setCapturingSession(std::move(sessionId));
    }
    SQLite::Database *localDatabase() override { return sessionDatabase(); }

private:
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionUploadEligibility> eligibility_;
};

}  // namespace

SessionTrackerEnvironment trackerEnvironment() {
    // Fetched once, so that the account, the sync switch and the kept-back edits set below, and
    // those inside AppTrackerNeighbours, come from one and the same access object.
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    SessionTrackerEnvironment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.keptBackEdits = cloud.keptBackEdits;
    env.device = deviceIdentity();
    env.topics = sessionTopicDirectory();
    env.neighbours = std::make_shared<AppTrackerNeighbours>(cloud);
    return env;
}

// `audio` may be null, which reads as no cloud provider. The environment can be assembled before
// the live session controller is named, as the port looks it up at the time of use.
InactivityUiCoordinator::Environment inactivityEnvironment(STTProviderManager &providers, AudioManager *audio, InactivityMonitor *monitor,
                                                           LocalSessionSettingsController *localSettings) {
    InactivityUiCoordinator::Environment env;
    env.monitor = monitor;
    env.settings = localSettings;
    env.session = liveSession();
    env.speech = std::make_shared<AppSpeechSettings>(providers, audio);
    // The dashboard's auto-pause dialogs answer through the App's dialog host; the notifications go
    // through the notification service, named later (until then they are skipped).
    env.dialogs = InactivityDialogHost::app();
    env.notifications = std::make_shared<AppInactivityNotifications>();
    return env;
}

// The sync switch itself comes from the app defaults, while `cloudSync` serves the surroundings as
// the source of the signal that the switch has moved.
ActiveSessionController::Environment activeSessionEnvironment(CloudSyncController &cloudSync) {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    ActiveSessionController::Environment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.device = deviceIdentity();
    env.liveSession = liveSession();
    env.surroundings = std::make_shared<AppGuardSurroundings>(cloudSync);
    return env;
}

}  // namespace live_session_wiring

// ---- live activity buttons

namespace live_session_wiring {
namespace {

// Storage name for the key of the last handled action; renaming it would lose the remembered
// action at the next start.
constexpr const char *kLastActionKey = "live_activity_last_action_key";

// The live session controller as the live activity coordinator sees it, with the history store's
// current row and the session's live-activity handler. On the desktop no live activity is ever
// tracked: the meeting id is the current session row's id and the handler has no activity to end.
class ControllerLiveActivityPort final : public LiveActivityControllerPort {
public:
    // Loads the stored key once, here. From then on lastKey_ is the working copy:
    // setLastHandledActionKey() changes it in memory, and persistLastProcessedActionKey() writes
    // storage without touching it, so a caller has to use both for the key to hold now and after a
    // restart.
    ControllerLiveActivityPort(SessionController *controller, SessionHistoryController *history, SessionLiveActivityHandler *handler)
        : controller_(controller), history_(history), handler_(handler) {
        lastKey_ = PreferencesStore::instance().getString(kLastActionKey);
    }
    bool isInitializing() const override { return controller_ && controller_->isInitializing(); }
    bool isResuming() const override { return controller_ && controller_->isResuming(); }
    bool isStopping() const override { return controller_ && controller_->isStopping(); }
    bool isActive() const override { return controller_ && controller_->isActive(); }
    bool isPaused() const override { return controller_ && controller_->isPaused(); }
    std::optional<QString> liveActivityMeetingId() const override { return currentSessionId(); }
    std::optional<QString> currentSessionId() const override {
        if (!controller_) return std::nullopt;
        std::optional<QString> id = controller_->currentSessionId();
        if (id && id->isEmpty()) return std::nullopt;
        return id;
    }
    std::optional<QString> currentActivityId() const override { return std::nullopt; }
    // Collects the identifiers the current row goes by, so an action that names any one of them
    // can be matched. Text and integers are both returned as text, and missing or null fields are
    // skipped: id 7 with firestore_id "abc" gives {"7", "abc"}.
    QStringList currentSessionIdentities() const override {
        QStringList ids;
        if (!history_ || !history_->currentSession() || !history_->currentSession()->is_object()) return ids;
        const auto &row = *history_->currentSession();
        for (const char *key : {"id", "firestore_id", "meetingId"}) {
            const auto it = row.find(key);
            if (it == row.end()) continue;
            if (it->is_string()) ids << QString::fromStdString(it->get<std::string>());
            if (it->is_number_integer()) ids << QString::number(it->get<qint64>());
        }
        return ids;
    }
    // The existence of a toast overlay is the whole test; the session's state is not consulted.
    // Until there is one, showWarningToast() has no overlay to appear on.
    bool canProcessLiveActivityAction() const override { return ToastOverlay::current() != nullptr; }
    // With the controller gone the task finishes without doing anything and without an error.
    // Resume and stop below follow the same pattern.
    QCoro::Task<void> requestPauseSession() override {
        QPointer<SessionController> c = controller_;
        if (!c) co_return;
        QCoro::Task<void> t = c->requestPauseSession();
        co_await std::move(t);
    }
    QCoro::Task<void> requestResumeSession(QString sessionId) override {
        QPointer<SessionController> c = controller_;
        if (!c) co_return;
        QCoro::Task<void> t = c->requestResumeSession(std::move(sessionId));
        co_await std::move(t);
    }
    QCoro::Task<void> requestStopSession() override {
        QPointer<SessionController> c = controller_;
        if (!c) co_return;
        QCoro::Task<void> t = c->requestStopSession();
        co_await std::move(t);
    }
    // Start goes through SessionActionRouter, unlike pause, resume and stop, which call the
    // controller directly, so the installed routing applies to it.
    QCoro::Task<void> routeStart() override {
        SessionActionRouter::Request request;
        request.controller = controller_;
        QCoro::Task<void> t = SessionActionRouter::handle(SessionExternalAction::start, std::move(request));
        co_await std::move(t);
    }
    // Reports the outcome as a flag: an exception derived from std::exception is logged and
    // becomes false, as does a missing handler. True means that the handler finished without
    // throwing, not that an activity was on display.
    QCoro::Task<bool> terminateLiveActivity(QString meetingId) override {
        QPointer<SessionLiveActivityHandler> handler = handler_;
        if (!handler) co_return false;
        try {
            QCoro::Task<void> ending = handler->onSessionEnded(meetingId);
            co_await std::move(ending);
        } catch (const std::exception &e) {
            logger().w("[SessionController] Failed to terminate live activity for meetingId=" + meetingId, e);
            co_return false;
        }
        co_return true;
    }
    void onLiveActivityTerminationFailed(const QString &meetingId, const QString &reason) override {
        logger().w("[SessionController] Live activity termination failed for meetingId=" + meetingId + ": " + reason);
    }
    std::optional<QString> lastHandledActionKey() const override { return lastKey_; }
    void setLastHandledActionKey(std::optional<QString> key) override { lastKey_ = std::move(key); }
    void persistLastProcessedActionKey(const QString &key) override {
        if (!PreferencesStore::instance().setString(kLastActionKey, key))
            logger().e(QStringLiteral("Failed to persist last live activity action key"));
    }
    void showWarningToast(const QString &title, const QString &description) override {
        ToastService::showWarning(title, ToastService::described(description));
    }
    // Two signals lead to `changed`, because the identities come from the history row and the
    // state flags from the controller. Both connections end when `context` is destroyed.
    QMetaObject::Connection watch(QObject *context, std::function<void()> changed) override {
        if (history_) QObject::connect(history_, &SessionHistoryController::currentSessionChanged, context, changed);
        if (!controller_) return {};
        return QObject::connect(controller_, &SessionController::stateChanged, context, std::move(changed));
    }

private:
    QPointer<SessionController> controller_;
    QPointer<SessionHistoryController> history_;
    QPointer<SessionLiveActivityHandler> handler_;
    std::optional<QString> lastKey_;
};

// The session controller, its live-activity handler and the live activity service behind the
// live-activity settings' worker; each gone answers as a no-op.
class AppLiveActivitySettingsNeighbours final : public LiveActivitySettings::Neighbours {
public:
    AppLiveActivitySettingsNeighbours(SessionController *controller, QPointer<LiveActivityService> service,
                                      QPointer<SessionLiveActivityHandler> handler)
        : session_(controller), service_(std::move(service)), handler_(std::move(handler)) {}
    bool sessionActiveOrPaused() const override { return session_ && (session_->isActive() || session_->isPaused()); }
    QCoro::Task<void> ensureConsistency(bool running) override {
        QPointer<SessionLiveActivityHandler> live = handler_;
        if (!live) co_return;
        QCoro::Task<void> reconciling = live->ensureLiveActivityConsistency(running);
        co_await std::move(reconciling);
    }
    QCoro::Task<void> disableViaHandler() override {
        QPointer<SessionLiveActivityHandler> live = handler_;
        if (!live) co_return;
        QCoro::Task<void> disabling = live->disableLiveActivities();
        co_await std::move(disabling);
    }
    // Goes to the service directly, so it still works when the session's handler is gone;
    // disableViaHandler() above needs the handler.
    QCoro::Task<void> endAllActivities() override {
        QPointer<LiveActivityService> activities = service_;
        if (!activities) co_return;
        QCoro::Task<void> ending = activities->endAllActivities();
        co_await std::move(ending);
    }
    QCoro::Task<void> refreshTips() override {
        QPointer<LiveActivityService> activities = service_;
        if (!activities) co_return;
        QCoro::Task<void> refreshing = activities->refreshTips();
        co_await std::move(refreshing);
    }
    void forgetMeetingId() override {
        if (session_) session_->resetLiveActivityCache();
    }

private:
    QPointer<SessionController> session_;
    QPointer<LiveActivityService> service_;
    QPointer<SessionLiveActivityHandler> handler_;
};

// The two live-activity settings, followed for the controller's life from the integration on.
void followLiveActivitySettings(SessionController *controller, QPointer<LiveActivityService> service,
                                QPointer<SessionLiveActivityHandler> handler) {
    auto *worker = new LiveActivitySettings(
        std::make_shared<AppLiveActivitySettingsNeighbours>(controller, std::move(service), std::move(handler)), controller);
    // The worker is the context of both connections, so neither lambda runs on a deleted worker.
    // The setting is read when the signal is handled, and the work is detached because a slot
    // cannot await it.
    QObject::connect(&settings(), &Settings::liveActivitiesEnabledChanged, worker, [worker] {
        fireAndForget(worker->handleToggle(settings().liveActivitiesEnabled()), QStringLiteral("Live activity setting change failed"));
    });
    QObject::connect(&settings(), &Settings::showTipsOnLockScreenChanged, worker, [worker] {
        fireAndForget(worker->refreshTipPreference(), QStringLiteral("Live activity tips refresh failed"));
    });
}

// Runs detached, so it takes weak pointers by value instead of references and checks them before
// use. A missing service or handler is logged, while a missing controller ends the run quietly.
// The order matters: the settings are followed first, then the coordinator is initialised, then a
// pending action is tried.
QCoro::Task<void> runLiveActivityIntegration(QPointer<SessionController> controller, QPointer<SessionHistoryController> history,
                                             QPointer<LiveActivityService> service, QPointer<SessionLiveActivityHandler> handler) {
    if (!service || !handler) {
        logger().w(QStringLiteral("The live activity service or its handler is gone; skipping integration"));
        co_return;
    }
    if (!controller) co_return;
    followLiveActivitySettings(controller, service, handler);
    // The registry owns the service for the whole process; the coordinator lives with the controller.
    std::shared_ptr<LiveActivityActionSource> source(service.data(), [](LiveActivityActionSource *) {});
    // Held weakly, since the coordinator goes with the controller and that may happen during an
    // await below. The source's empty deleter means that dropping the shared pointer leaves the
    // service alone.
    QPointer<LiveActivityActionCoordinator> coordinator = new LiveActivityActionCoordinator(
        std::make_shared<ControllerLiveActivityPort>(controller, history, handler), std::move(source), controller);
    QCoro::Task<void> initializing = coordinator->initialize();
    co_await std::move(initializing);
    // The controller may have been destroyed during initialize(), taking the coordinator along;
    // without this check the next call would use a deleted object.
    if (!coordinator) co_return;
    QCoro::Task<void> flushing = coordinator->tryProcessPendingAction();
    co_await std::move(flushing);
}

}  // namespace

// The caller does not wait, and a failure ends in the log under the given text. The references
// become weak pointers before the coroutine starts, so its later steps can notice an object that
// has been destroyed.
void startLiveActivityIntegration(SessionController &controller, SessionHistoryController &history, LiveActivityService &service,
                                  SessionLiveActivityHandler &handler) {
    fireAndForget(runLiveActivityIntegration(QPointer<SessionController>(&controller), QPointer<SessionHistoryController>(&history),
                                             QPointer<LiveActivityService>(&service), QPointer<SessionLiveActivityHandler>(&handler)),
                  QStringLiteral("Live activity initializeLiveActivityIntegration failed"));
}

}  // namespace live_session_wiring
