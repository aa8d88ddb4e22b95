/*
 * Adapts the app's controllers, speech engines, account and settings to the interfaces of the
 * speech default, model upgrade, encoder upgrade and model repair services. The adapters hold the
 * app's controllers and engines through QPointer and answer with a fallback once one is gone, so
 * they may outlive them. Questions read the current state on each call, and changes are passed on
 * by connecting the app's signals to the adapters or directly to the services. The upgrade and
 * repair adapters report health events through the same kind of recorder, which turns an event's
 * text name into its enum value.
 */
#include "shell/speech_default_wiring.h"

#include "core/config/app_state_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/engines/host_streaming_engine.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "runtime/signal_wait.h"
#include "features/speech/models/desktop_speech_download_presenter.h"
#include "runtime/logger.h"
#include "features/periphery/modal_prompt_host.h"
#include "core/config/platform_init.h"
#include "core/session/session_health_telemetry.h"
#include "core/config/settings.h"
#include "features/accounts/user_repository.h"
#include "shell/app_shell.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QCoreApplication>
#include <QPointer>

#include <stdexcept>

namespace {

// The account adapter, the auth forwarding and the repair adapter all use this test. An empty uid
// becomes none, so has_value() can stand for "signed in".
std::optional<QString> signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (uid.isEmpty()) return std::nullopt;
    return uid;
}

class SessionControllerSpeechFlags final : public SpeechSessionFlags {
public:
    // Expects an existing controller, since its signal is connected at once. Should the controller
    // go away later, the three flags read false.
    explicit SessionControllerSpeechFlags(SessionController *session) : session_(session) {
        // This connects a signal to a signal: any state change is passed on, even one that leaves
        // the three flags as they were.
        connect(session, &SessionController::stateChanged, this, &SpeechSessionFlags::changed);
    }
    bool isActive() const override { return session_ && session_->isActive(); }
    bool isInitializing() const override { return session_ && session_->isInitializing(); }
    bool isResuming() const override { return session_ && session_->isResuming(); }

private:
    QPointer<SessionController> session_;
};

class SignedInSpeechAccount final : public SpeechDefaultAccount {
public:
    // A missing repository is allowed: the app language then reads "en", and only a changed
    // meeting language emits languagesChanged().
    explicit SignedInSpeechAccount(UserRepository *users) : users_(users) {
        if (users) connect(users, &UserRepository::currentLanguageChanged, this, &SpeechDefaultAccount::languagesChanged);
    }
    std::optional<QString> userId() const override { return signedInUid(); }
    // This is what the last completed readMeetingLanguage() stored, none before the first one.
    // Asking does not start a read.
    std::optional<QString> cachedMeetingLanguage() const override { return meetingLanguage_; }
    QString appLanguage() const override { return users_ ? users_->currentLanguage() : QStringLiteral("en"); }
    QCoro::Task<std::optional<QString>> readMeetingLanguage() override {
        // The Firestore read can outlast this object. The weak pointer tells afterwards whether
        // the members may still be touched.
        QPointer<SignedInSpeechAccount> self(this);
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const std::optional<QString> uid = signedInUid();
        if (!app || !uid) co_return std::nullopt;
        const firebase::DocumentReference ref = app->firestore().doc(QStringLiteral("users/") + *uid);
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        std::optional<QString> language;
        if (snapshot.exists()) {
            for (const auto &[key, value] : snapshot.data()) {
                // Only a text that is not blank counts, and it is trimmed: " de " gives "de",
                // while a number or a text of spaces leaves the language at none.
                if (key == QLatin1String("preferredMeetingLanguage") && value.type() == firebase::ValueType::String &&
                    !value.toString().trimmed().isEmpty())
                    language = value.toString().trimmed();
            }
        }
        // With the object gone, the caller still gets the language from the local variable; the
        // cache and the signal are skipped.
        if (!self) co_return language;
        // The comparison comes before the assignment, and the signal after it, so a listener that
        // asks for the cached language gets the new one. A missing document gives none and so
        // clears an earlier language.
        const bool changed = language != meetingLanguage_;
        meetingLanguage_ = language;
        // Emitted only on a real change, so a listener that reads again on this signal does not
        // loop while the stored value stays the same.
        if (changed) emit languagesChanged();
        co_return language;
    }

private:
    QPointer<UserRepository> users_;
    std::optional<QString> meetingLanguage_;
};

class ManagerProviderSelection final : public SpeechProviderSelection {
public:
    explicit ManagerProviderSelection(STTProviderManager *manager) : manager_(manager) {}
    QString selectedProviderId() const override {
        // Without a manager the selection reads "whisper", and setting one has no effect.
        return manager_ ? manager_->selectedProviderId() : QStringLiteral("whisper");
    }
    void setSelectedProviderId(const QString &id) override {
        if (manager_) manager_->setSelectedProviderId(id);
    }

private:
    QPointer<STTProviderManager> manager_;
};

}  // namespace

std::function<void(const QString &kind, const QVariantMap &data)> speechHealthRecorder() {
    return [](const QString &kind, const QVariantMap &data) {
        // Finds the enum value by comparing wire names from 0 up to transcriptWriteCircuitTripped.
        // A kind added after that one is dropped as unknown until this bound is moved.
        for (int i = 0; i <= int(SessionHealthEventKind::transcriptWriteCircuitTripped); ++i) {
            const auto candidate = SessionHealthEventKind(i);
            if (sessionHealthWireName(candidate) != kind) continue;
            // A failure to record, including one while converting the data, ends in a debug line,
            // so a std::exception from here does not reach the speech code that reports the event.
            try {
                SessionHealthTelemetry::record(candidate, JsonVariant::fromVariant(data));
            } catch (const std::exception &e) {
                logger().d(QStringLiteral("[SpeechHealth] Event dropped: ") + QString::fromUtf8(e.what()));
            }
            // The kind was found, so the search ends even when recording failed; otherwise the
            // event would also be logged as unknown.
            return;
        }
        logger().d(QStringLiteral("[SpeechHealth] Unknown event kind dropped: ") + kind);
    };
}

// The caller owns the returned flags, not the controller behind them. The controller must exist at
// this point.
std::unique_ptr<SpeechSessionFlags> sessionSpeechFlags(SessionController *session) {
    return std::make_unique<SessionControllerSpeechFlags>(session);
}

std::unique_ptr<SpeechDefaultAccount> signedInSpeechAccount(UserRepository *users) {
    return std::make_unique<SignedInSpeechAccount>(users);
}

std::unique_ptr<SpeechProviderSelection> providerManagerSelection(STTProviderManager *manager) {
    return std::make_unique<ManagerProviderSelection>(manager);
}

void forwardAuthChanges(DesktopSpeechDefaultService *service) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    // Nothing is connected when the Firebase app does not exist yet, and this function does not
    // try again later.
    if (!app || !service) return;
    QPointer<DesktopSpeechDefaultService> target(service);
    // The service is the context object, so Qt drops the connection when the service is destroyed.
    // The current account is not reported here; the first call comes with the next auth signal.
    QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, service, [target] {
        // The uid is read when the signal arrives, not when the connection is made. A slot cannot
        // await the task, so it runs detached and a failure is logged as a warning.
        if (!target) return;
        fireAndForget(target->onAuthChanged(signedInUid()), QStringLiteral("[DesktopSpeechDefault] Auth change failed"),
                      FailureLogLevel::Warning);
    });
}

// The match is exact, including case. Any other answer, the empty one included, gives none, so the
// caller can tell "no decision" from "never".
std::optional<ModelPromptResult> modelPromptResultOf(const QString &answer) {
    if (answer == QLatin1String("download")) return ModelPromptResult::Download;
    if (answer == QLatin1String("never")) return ModelPromptResult::Never;
    return std::nullopt;
}

namespace {

// The upgrade offer's surroundings in the App: its Whisper and Nemotron engines, the managed default
// and its downloads, the prompt view, the health record and the settings dialog.
class AppModelUpgradeSurroundings final : public ModelUpgradePromptService::DefaultSurroundings {
public:
    // The engines may be null and then count as not registered. The holder `later` is shared
    // because its fields can be filled after this object is made; they are read on each call and
    // not copied here.
    AppModelUpgradeSurroundings(WhisperEngine *whisper, HostStreamingEngine *nemotron, HostStreamingEngine *multilingual,
                                std::shared_ptr<const ModelUpgradeLaterServices> later)
        : whisper_(whisper), nemotron_(nemotron), multilingual_(multilingual), later_(std::move(later)), record_(speechHealthRecorder()) {}

    // The provider manager's selection is the stored keychain entry until the manager carries it.
    QString selectedProviderId() const override {
        DesktopSpeechDefaultService *service = managedDefault();
        // Until the managed default exists, the selection reads "whisper" and the setter below
        // does nothing.
        return service ? service->selectedProviderId() : QStringLiteral("whisper");
    }
    void setSelectedProviderId(const QString &id) override {
        if (DesktopSpeechDefaultService *service = managedDefault()) service->setSelectedProviderId(id);
    }
    DesktopSpeechDefaultService *desktopSpeechDefault() const override {
        // Outside macOS this gives none even if the holder has a service, although the selected
        // provider and the meeting language still come from that service.
        return PlatformInit::isMacOS() ? managedDefault() : nullptr;
    }
    DesktopSpeechDownloads *downloads() const override { return later_->downloads; }
    QCoro::Task<std::optional<QString>> meetingLanguage() override {
        DesktopSpeechDefaultService *service = managedDefault();
        // Answers from the cache without waiting for a server read, so the language is none until
        // the service has one.
        co_return service ? service->cachedMeetingLanguage() : std::nullopt;
    }
    bool whisperRegistered() const override { return whisper_ != nullptr; }
    bool whisperDownloading() const override { return whisper_ && whisper_->isDownloading(); }
    QCoro::Task<bool> isWhisperLargeDownloaded() override {
        QPointer<WhisperEngine> engine = whisper_;
        if (!engine) co_return false;
        auto asking = engine->isLargeModelDownloaded();
        co_return co_await std::move(asking);
    }
    // Registered means that the tag is known and its engine still lives; see nemotron() below.
    bool nemotronRegistered(const QString &tag) const override { return nemotron(tag) != nullptr; }
    bool nemotronDownloading(const QString &tag) const override {
        HostStreamingEngine *engine = nemotron(tag);
        return engine && engine->isDownloading();
    }
    QCoro::Task<bool> isNemotronDownloaded(QString tag) override {
        // The task runs later than the lookup may stay valid, so the engine is held weakly. A
        // missing engine counts as not downloaded.
        QPointer<HostStreamingEngine> engine(nemotron(tag));
        if (!engine) co_return false;
        auto asking = engine->isModelDownloaded();
        co_return co_await std::move(asking);
    }
    QCoro::Task<void> nemotronIdle(QString tag) override {
        // The signal tells only that the flag changed, and the wait also ends when the engine is
        // destroyed, so both conditions are tested again on each round. An unknown tag or an idle
        // engine finishes at once.
        QPointer<HostStreamingEngine> engine(nemotron(tag));
        while (engine && engine->isDownloading()) co_await signalOrDestroyed(engine.data(), &SpeechEngine::isDownloadingChanged);
    }
    QCoro::Task<std::optional<ModelPromptResult>> presentPrompt(PromotedModel model) override {
        const QVariantMap arguments{{QStringLiteral("model"), promotedModelName(model)}};
        auto showing = ModalPromptHost::instance().show(QStringLiteral("modelUpgrade"), arguments);
        // Suspends until the prompt view answers. The answer is a text, which
        // modelPromptResultOf() maps to a decision or to none.
        const QString answer = co_await std::move(showing);
        co_return modelPromptResultOf(answer);
    }
    // Uses the same event kind as the repair adapter further down, so the records of both arrive
    // under one name.
    void recordRepair(const QVariantMap &data) override { record_(QStringLiteral("nemotron_model_repair"), data); }
    // The accepted upgrade's download goes on in front of the user: the settings dialog opens on
    // the speech and AI category.
    void openSpeechAndAiSettings() override {
        if (AppShell *shell = AppShell::instance()) shell->openSettings(kSpeechAndAiSettingsCategory);
    }

private:
    // Only these two tags are known. Any other gives null, which makes the methods that take a tag
    // answer false or finish at once.
    HostStreamingEngine *nemotron(const QString &tag) const {
        if (tag == QLatin1String("nemotron")) return nemotron_;
        if (tag == QLatin1String("nemotron_multilingual")) return multilingual_;
        return nullptr;
    }
    // The managed default is made after the offer, where the platform has it: read once named.
    DesktopSpeechDefaultService *managedDefault() const { return later_->speechDefault; }

    QPointer<WhisperEngine> whisper_;
    QPointer<HostStreamingEngine> nemotron_;
    QPointer<HostStreamingEngine> multilingual_;
    std::shared_ptr<const ModelUpgradeLaterServices> later_;
    std::function<void(const QString &kind, const QVariantMap &data)> record_;
};

}  // namespace

std::unique_ptr<ModelUpgradePromptService::Surroundings> modelUpgradePromptSurroundings(WhisperEngine *whisper,
                                                                                        HostStreamingEngine *nemotron,
                                                                                        HostStreamingEngine *multilingual,
                                                                                        std::shared_ptr<const ModelUpgradeLaterServices> later) {
    // downloads() and managedDefault() use the holder without testing it, so a missing one is
    // refused here, before the object exists. The fields inside the holder may still be null.
    if (!later) throw std::invalid_argument("modelUpgradePromptSurroundings: no holder of the later services");
    return std::make_unique<AppModelUpgradeSurroundings>(whisper, nemotron, multilingual, std::move(later));
}

void presentManagedSpeechDownloads(DesktopSpeechDefaultService *service, SpeechSessionFlags *session) {
    // Without a service no presenter is made. The new presenter is not returned, so callers get no
    // handle on it.
    if (!service) return;
    new DesktopSpeechDownloadPresenter(service, session, PlatformInit::isMacOS(),
                                       DesktopSpeechDownloadPresenter::serviceToasts(), service);
}

namespace {

// The encoder upgrade's surroundings in the App: the desktop platform and the session controller's
// flags while it lives.
class AppEncoderUpgradeSurroundings final : public NemotronEncoderUpgradeService::Surroundings {
public:
    explicit AppEncoderUpgradeSurroundings(SessionController *session) : session_(session) {}
    bool actsOnThisPlatform() override { return PlatformInit::isMacOS(); }
    // Each call makes a new flags object that the caller owns. The test is needed because
    // sessionSpeechFlags() expects an existing controller.
    std::unique_ptr<SpeechSessionFlags> sessionFlags() override { return session_ ? sessionSpeechFlags(session_) : nullptr; }

private:
    QPointer<SessionController> session_;
};

}  // namespace

std::shared_ptr<NemotronEncoderUpgradeService::Surroundings> nemotronEncoderUpgradeSurroundings(SessionController *session) {
    return std::make_shared<AppEncoderUpgradeSurroundings>(session);
}

namespace {

// The repair's surroundings in the App: the provider manager's selection, the session controller,
// the signed-in account, the app's life cycle and the session-health record.
class AppNemotronRepairSurroundings final : public NemotronModelRepairService::Surroundings {
public:
    // Each of the three may be null; the matching answers then fall back, and subscribe() skips
    // their signals.
    AppNemotronRepairSurroundings(STTProviderManager *providers, SessionController *session, AppStateController *appState)
        : providers_(providers), session_(session), appState_(appState), record_(speechHealthRecorder()) {}
    bool supported() const override { return PlatformInit::isNemotronModelRepairSupported(); }
    // Without a manager this is an empty text, not "whisper" as in ManagerProviderSelection, so a
    // missing manager is not mistaken for a real choice.
    QString selectedProviderId() const override { return providers_ ? providers_->selectedProviderId() : QString(); }
    bool signedIn() const override { return signedInUid().has_value(); }
    // No session controller counts as busy; a session being processed after its stop too.
    bool sessionBusyNow() const override {
        // Any one of these is enough to count as busy. A former session id that is not empty keeps
        // the answer true after the engines have been released.
        return !session_ || session_->ownsCaptureEngines() || session_->isResuming() ||
               !session_->formerActiveSessionId().isEmpty();
    }
    // The App reads no device policy yet.
    QCoro::Task<QVariantMap> devicePolicySnapshot() override { co_return QVariantMap(); }
    QString appVersion() const override { return QCoreApplication::applicationVersion(); }
    PreferencesStore *preferences() const override { return Settings::instance().store(); }
    void record(const QVariantMap &event) override { record_(QStringLiteral("nemotron_model_repair"), event); }
    QString lifecycleState() const override {
        // An empty text means that the state is not known. The words "resumed" and "paused" must
        // match those sent by subscribe() below.
        if (!appState_) return QString();
        return appState_->isForeground() ? QStringLiteral("resumed") : QStringLiteral("paused");
    }
    // Returns the connections made, so the caller can end them early; the service is also the
    // receiver or context of each, so they end with it too. Sources that are missing are skipped:
    // the list holds five connections when all exist and none when all are absent.
    QList<QMetaObject::Connection> subscribe(NemotronModelRepairService *service) override {
        QList<QMetaObject::Connection> out;
        if (appState_)
            out << QObject::connect(appState_, &AppStateController::isForegroundChanged, service,
                                    [service, appState = appState_] {
                                        if (appState)
                                            service->didChangeAppLifecycleState(appState->isForeground() ? QStringLiteral("resumed")
                                                                                                         : QStringLiteral("paused"));
                                    });
        if (providers_)
            out << QObject::connect(providers_, &STTProviderManager::selectedProviderIdChanged, service,
                                    &NemotronModelRepairService::providerChanged);
        if (session_) {
            // Both session signals lead to the same slot because sessionBusyNow() depends on both:
            // a session can stop, which changes the state, and still be in processing.
            out << QObject::connect(session_, &SessionController::stateChanged, service,
                                    &NemotronModelRepairService::sessionChanged);
            out << QObject::connect(session_, &SessionController::processingChanged, service,
                                    &NemotronModelRepairService::sessionChanged);
        }
        // The service learns only whether somebody is signed in, read when the signal arrives. A
        // direct change from one account to another therefore reports true again.
        if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance())
            out << QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, service,
                                    [service] { service->accountChanged(signedInUid().has_value()); });
        return out;
    }

private:
    QPointer<STTProviderManager> providers_;
    QPointer<SessionController> session_;
    QPointer<AppStateController> appState_;
    std::function<void(const QString &kind, const QVariantMap &data)> record_;
};

}  // namespace

std::unique_ptr<NemotronModelRepairService> createNemotronModelRepairService(DesktopSpeechDownloads *downloads,
                                                                             STTProviderManager *providers,
                                                                             SessionController *session,
                                                                             AppStateController *appState) {
    // Without downloads the service still gets made, with default-constructed controllers and a
    // null downloads pointer.
    const DesktopSpeechDownloadControllers controllers = downloads ? downloads->controllers() : DesktopSpeechDownloadControllers{};
    // The service takes over the surroundings and the caller owns the service; the downloads,
    // providers, session and app state stay with their owners.
    return std::make_unique<NemotronModelRepairService>(
        controllers, downloads, std::make_unique<AppNemotronRepairSurroundings>(providers, session, appState));
}
