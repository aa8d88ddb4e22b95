/*
 * Connects the session tracker, the inactivity coordinator and the active-session controller to
 * services found in the registry. Three functions each fill an environment struct with ports and
 * callbacks. The adapter classes behind those ports look their target up again at each use, so a
 * port can be created before its controller is registered, and answers false, null or an empty
 * connection while there is none. The device identity and the live session port are process-wide,
 * so the environments share one cached device id.
 */
#include "main/live_session_wiring.h"

#include "controllers/cloud_sync_controller.h"
#include "controllers/session_controller.h"
#include "controllers/session_history_controller.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "main/package_info.h"
#include "main/service_registry.h"
#include "runtime/preferences_store.h"
#include "controllers/local_session_settings_controller.h"
#include "services/inactivity_dialog_host.h"
#include "services/inactivity_monitor.h"
#include "services/session_upload_eligibility.h"
#include "utils/audio_manager.h"
#include "utils/logger.h"
#include "utils/toast_service.h"
#include "utils/whisper_engine.h"

#include <QSysInfo>
#include <QUuid>

namespace live_session_wiring {
namespace {

constexpr const char *kInstallationIdKey = "device_installation_id";

class AppDeviceIdentity final : public SessionDeviceIdentity {
public:
    // Answers from the cache once an id is known; before that it reads the stored id, or creates
    // and stores a new one. The body never waits, so two calls on one thread cannot interleave
    // between the read and the store and end up with different ids.
    QCoro::Task<QString> getDeviceId() override {
        if (cached_) {
            QString copy = *cached_;  // a plain lvalue would be moved out by the task's result
            co_return copy;
        }
        QString id;
        try {
            // A missing value and a stored empty string count alike: both lead to a new id.
            id = PreferencesStore::instance().getString(kInstallationIdKey).value_or(QString());
            if (id.isEmpty()) {
                id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                // An id that was not stored would be a different one after the next start, so a
                // failed write fails the whole call. The handler just below catches this
                // exception, logs it and replaces it with the general message.
                if (!PreferencesStore::instance().setString(kInstallationIdKey, id))
                    throw std::runtime_error("the installation id could not be stored");
            }
        } catch (const std::exception &e) {
            logger().e("Error getting installation ID", e);
            throw std::runtime_error("Failed to get device ID");
        }
        // Reached only when the read or the write succeeded: after a failure the cache stays empty
        // and the next call tries again.
        cached_ = id;
        logger().i("Using device ID: " + id);
        co_return id;
    }
    QCoro::Task<QString> getDeviceType() override {
        const QString name = QSysInfo::machineHostName().trimmed();
        // A host name made only of spaces is trimmed to nothing and also gets the fallback.
        co_return name.isEmpty() ? QStringLiteral("Mac") : name;
    }
    // Starts no read of its own: nullopt until a getDeviceId() call has succeeded.
    std::optional<QString> cachedDeviceId() const override { return cached_; }

private:
    std::optional<QString> cached_;
};

// The registered live session controller through its public members. Pausing for inactivity is
// the controller's own pause (the same pause as the user's, with its 120 s limit), refused for a
// session fed by the Omi wearable; the transcript feed is the on-device engine's transcript.
class AppLiveSession final : public LiveSessionPort {
public:
    bool isSessionActiveFlag() const override {
        const auto *session = registry().find<SessionController>();
        return session && session->isActive();
    }
    bool isSessionPausedFlag() const override {
        const auto *session = registry().find<SessionController>();
        return session && session->isPaused();
    }
    std::optional<qint64> currentSessionRowId() const override {
        const auto *session = registry().find<SessionController>();
        if (!session) return std::nullopt;
        // Nullopt has two causes here that the caller cannot tell apart: no controller or session
        // id, or an id that is not an integer.
        return parseSessionRowId(session->currentSessionId());
    }
    // False when there is nothing to pause, including a session that is already paused, so an
    // earlier pause is not reported as one made by this call.
    QCoro::Task<bool> pauseSessionForInactivity(bool) override {
        // The controller may be destroyed while the coroutine waits; QPointer then reads as null,
        // where a raw pointer would dangle.
        QPointer<SessionController> session = registry().find<SessionController>();
        if (!session || !session->isActive() || session->isPaused()) co_return false;
        if (session->transcriptSource() == SessionController::TranscriptSource::omi) co_return false;
        QCoro::Task<bool> pause = session->pauseSession();
        const bool paused = co_await std::move(pause);
        // The controller's present state wins over the task's result, since it may have changed by
        // the time this coroutine continues. The result counts only when the controller is gone.
        co_return session ? session->isPaused() : paused;
    }
    QCoro::Task<void> resumeSession(QString sessionId) override {
        QPointer<SessionController> session = registry().find<SessionController>();
        if (!session) co_return;
        QCoro::Task<void> resume = session->resumeSession(sessionId);
        co_await std::move(resume);
    }
    QCoro::Task<void> stopSession(QString stopReason) override {
        QPointer<SessionController> session = registry().find<SessionController>();
        if (!session) co_return;
        QCoro::Task<void> stop = session->stopSession(stopReason);
        co_await std::move(stop);
    }
    // Binds to the controller registered at this moment; one registered later is not picked up.
    // Without a controller the returned connection tests false. Qt drops the connection when
    // `context` is destroyed, so the callback may use what `context` owns.
    QMetaObject::Connection watchSessionState(QObject *context, Changed changed) override {
        auto *session = registry().find<SessionController>();
        if (!session) return {};
        return QObject::connect(session, &SessionController::stateChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchTranscript(QObject *context, Changed changed) override {
        auto *engine = registry().find<WhisperEngine>();
        if (!engine) return {};
        return QObject::connect(engine, &SpeechEngine::transcriptPartsChanged, context, std::move(changed));
    }
    QMetaObject::Connection watchTranscriptBinding(QObject *context, Changed changed) override {
        auto *session = registry().find<SessionController>();
        if (!session) return {};
        return QObject::connect(session, &SessionController::speechEngineBindingChanged, context, std::move(changed));
    }
};

// The speech settings as far as they are reachable today: the audio manager's cloud flag. The
// provider manager does not report its selection yet, so no session counts as on-device Whisper.
class AppSpeechSettings final : public InactivitySpeechSettings {
public:
    bool useCloudProvider() const override {
        const auto *audio = registry().find<AudioManager>();
        return audio && audio->useCloudProvider();
    }
    QString selectedProviderId() const override { return {}; }
    bool whisperVadEnabled() const override { return true; }
    QCoro::Task<void> enableWhisperVad() override { co_return; }
};

// The database belongs to the history controller and is null until that controller reports it
// ready. Users below receive this function, not its result, so that the check is made at the time
// of use.
SQLite::Database *sessionDatabase() {
    auto *store = registry().find<SessionHistoryController>();
    return store && store->isDatabaseReady() ? &store->database() : nullptr;
}

}  // namespace

std::optional<qint64> parseSessionRowId(const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    bool ok = false;
    // Whole 64-bit decimal numbers only: " 42 " gives 42, while "", "12.5", "abc" and a number too
    // large for qint64 clear `ok` and give nullopt.
    const qint64 value = id->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::shared_ptr<LiveSessionPort> liveSession() {
    static std::shared_ptr<LiveSessionPort> port = std::make_shared<AppLiveSession>();
    return port;
}

std::shared_ptr<SessionDeviceIdentity> deviceIdentity() {
    static std::shared_ptr<SessionDeviceIdentity> identity = std::make_shared<AppDeviceIdentity>();
    return identity;
}

SessionTrackerEnvironment trackerEnvironment() {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    // Owned by the mayUpload callback through its capture, so it lives on after this function
    // returns, as long as a copy of the callback exists.
    auto eligibility = std::make_shared<SessionUploadEligibility>(&sessionDatabase, cloud.account, cloud.cloudSync);
    SessionTrackerEnvironment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.keptBackEdits = cloud.keptBackEdits;
    env.device = deviceIdentity();
    env.appVersion = []() -> QCoro::Task<QString> {
        const PackageInfo info = co_await readPackageInfo();
        // Version "1.4.0" with build number "27" gives "1.4.0+27".
        co_return info.version + "+" + info.buildNumber;
    };
    env.mayUpload = [eligibility](QString uid, QString firestoreId) -> QCoro::Task<bool> {
        QCoro::Task<bool> decision = eligibility->mayUpload(uid, std::nullopt, firestoreId);
        co_return co_await std::move(decision);
    };
    env.localDatabase = &sessionDatabase;
    return env;
}

InactivityUiCoordinator::Environment inactivityEnvironment() {
    InactivityUiCoordinator::Environment env;
    // Monitor and settings are looked up once, here, unlike the controller behind the session
    // port. Both must be registered before this call, or the environment keeps null for them.
    env.monitor = registry().find<InactivityMonitor>();
    env.settings = registry().find<LocalSessionSettingsController>();
    env.session = liveSession();
    env.speech = std::make_shared<AppSpeechSettings>();
    // The dashboard's auto-pause dialogs answer through the App's dialog host. The notification
    // service is not reachable yet: notifications are skipped.
    env.dialogs = InactivityDialogHost::app();
    return env;
}

ActiveSessionController::Environment activeSessionEnvironment() {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    ActiveSessionController::Environment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.device = deviceIdentity();
    env.liveSession = liveSession();
    // The lookup runs when the watcher is called, not when the environment is built.
    env.watchCloudSync = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        auto *controller = registry().find<CloudSyncController>();
        if (!controller) return {};
        return QObject::connect(controller, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    };
    env.watchIdToken = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return {};
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::idTokenChanged, context, std::move(changed));
    };
    env.showWarningToast = [](QString title, QString description) {
        ToastService::Options options;
        options.description = description;
        ToastService::showWarning(title, std::move(options));
    };
    return env;
}

}  // namespace live_session_wiring
