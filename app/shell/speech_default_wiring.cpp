#include "shell/speech_default_wiring.h"
#include "runtime/service_registry.h"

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

namespace {

std::optional<QString> signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (uid.isEmpty()) return std::nullopt;
    return uid;
}

class SessionControllerSpeechFlags final : public SpeechSessionFlags {
public:
    explicit SessionControllerSpeechFlags(SessionController *session) : session_(session) {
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
    explicit SignedInSpeechAccount(UserRepository *users) : users_(users) {
        if (users) connect(users, &UserRepository::currentLanguageChanged, this, &SpeechDefaultAccount::languagesChanged);
    }
    std::optional<QString> userId() const override { return signedInUid(); }
    std::optional<QString> cachedMeetingLanguage() const override { return meetingLanguage_; }
    QString appLanguage() const override { return users_ ? users_->currentLanguage() : QStringLiteral("en"); }
    QCoro::Task<std::optional<QString>> readMeetingLanguage() override {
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
                if (key == QLatin1String("preferredMeetingLanguage") && value.type() == firebase::ValueType::String &&
                    !value.toString().trimmed().isEmpty())
                    language = value.toString().trimmed();
            }
        }
        if (!self) co_return language;
        const bool changed = language != meetingLanguage_;
        meetingLanguage_ = language;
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
        for (int i = 0; i <= int(SessionHealthEventKind::transcriptWriteCircuitTripped); ++i) {
            const auto candidate = SessionHealthEventKind(i);
            if (sessionHealthWireName(candidate) != kind) continue;
            try {
                SessionHealthTelemetry::record(candidate, JsonVariant::fromVariant(data));
            } catch (const std::exception &e) {
                logger().d(QStringLiteral("[SpeechHealth] Event dropped: ") + QString::fromUtf8(e.what()));
            }
            return;
        }
        logger().d(QStringLiteral("[SpeechHealth] Unknown event kind dropped: ") + kind);
    };
}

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
    if (!app || !service) return;
    QPointer<DesktopSpeechDefaultService> target(service);
    QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, service, [target] {
        if (!target) return;
        fireAndForget(target->onAuthChanged(signedInUid()), QStringLiteral("[DesktopSpeechDefault] Auth change failed"),
                      FailureLogLevel::Warning);
    });
}

std::optional<ModelPromptResult> modelPromptResultOf(const QString &answer) {
    if (answer == QLatin1String("download")) return ModelPromptResult::Download;
    if (answer == QLatin1String("never")) return ModelPromptResult::Never;
    return std::nullopt;
}

// The registered Nemotron engine of `tag`, or none.
static HostStreamingEngine *nemotron(const QString &tag) { return registry().find<HostStreamingEngine>(tag); }

ModelUpgradePromptService::Environment modelUpgradePromptEnvironment() {
    auto e = ModelUpgradePromptService::Environment::defaults();
    // The registered engines, the managed default and its downloads, each found when asked. The
    // provider manager's selection is the stored keychain entry until the manager carries it.
    e.selectedProviderId = [] {
        auto *service = registry().find<DesktopSpeechDefaultService>();
        return service ? service->selectedProviderId() : QStringLiteral("whisper");
    };
    e.setSelectedProviderId = [](const QString &id) {
        if (auto *service = registry().find<DesktopSpeechDefaultService>()) service->setSelectedProviderId(id);
    };
    e.desktopSpeechDefault = []() -> DesktopSpeechDefaultService * {
        return PlatformInit::isMacOS() ? registry().find<DesktopSpeechDefaultService>() : nullptr;
    };
    e.downloads = [] { return registry().find<DesktopSpeechDownloads>(); };
    e.meetingLanguage = []() -> QCoro::Task<std::optional<QString>> {
        auto *service = registry().find<DesktopSpeechDefaultService>();
        co_return service ? service->cachedMeetingLanguage() : std::nullopt;
    };
    e.whisperRegistered = [] { return registry().find<WhisperEngine>() != nullptr; };
    e.whisperDownloading = [] {
        auto *engine = registry().find<WhisperEngine>();
        return engine && engine->isDownloading();
    };
    e.isWhisperLargeDownloaded = []() -> QCoro::Task<bool> {
        QPointer<WhisperEngine> engine(registry().find<WhisperEngine>());
        if (!engine) co_return false;
        auto asking = engine->isLargeModelDownloaded();
        co_return co_await std::move(asking);
    };
    e.nemotronRegistered = [](const QString &tag) { return nemotron(tag) != nullptr; };
    e.nemotronDownloading = [](const QString &tag) {
        auto *engine = nemotron(tag);
        return engine && engine->isDownloading();
    };
    e.isNemotronDownloaded = [](QString tag) -> QCoro::Task<bool> {
        QPointer<HostStreamingEngine> engine(nemotron(tag));
        if (!engine) co_return false;
        auto asking = engine->isModelDownloaded();
        co_return co_await std::move(asking);
    };
    e.nemotronIdle = [](QString tag) -> QCoro::Task<void> {
        QPointer<HostStreamingEngine> engine(nemotron(tag));
        while (engine && engine->isDownloading()) co_await signalOrDestroyed(engine.data(), &SpeechEngine::isDownloadingChanged);
    };
    e.presentPrompt = [](PromotedModel model) -> QCoro::Task<std::optional<ModelPromptResult>> {
        const QVariantMap arguments{{QStringLiteral("model"), promotedModelName(model)}};
        auto showing = ModalPromptHost::instance().show(QStringLiteral("modelUpgrade"), arguments);
        const QString answer = co_await std::move(showing);
        co_return modelPromptResultOf(answer);
    };
    e.recordRepair = [record = speechHealthRecorder()](const QVariantMap &data) {
        record(QStringLiteral("nemotron_model_repair"), data);
    };
    // The accepted upgrade's download goes on in front of the user: the settings dialog opens on
    // the speech and AI category.
    e.openSpeechAndAiSettings = [] {
        if (AppShell *shell = AppShell::instance()) shell->openSettings(kSpeechAndAiSettingsCategory);
    };
    return e;
}

void presentManagedSpeechDownloads(DesktopSpeechDefaultService *service, SpeechSessionFlags *session) {
    if (!service) return;
    new DesktopSpeechDownloadPresenter(service, session, PlatformInit::isMacOS(),
                                       DesktopSpeechDownloadPresenter::Toasts::defaults(), service);
}

NemotronEncoderUpgradeService::Environment nemotronEncoderUpgradeEnvironment() {
    NemotronEncoderUpgradeService::Environment e;
    e.actsOnThisPlatform = [] { return PlatformInit::isMacOS(); };
    e.sessionFlags = []() -> std::unique_ptr<SpeechSessionFlags> {
        auto *session = ServiceRegistry::instance().find<SessionController>();
        return session ? sessionSpeechFlags(session) : nullptr;
    };
    return e;
}

std::unique_ptr<NemotronModelRepairService> createNemotronModelRepairService() {
    auto &registry = ServiceRegistry::instance();
    QPointer<DesktopSpeechDownloads> downloads = registry.find<DesktopSpeechDownloads>();
    QPointer<STTProviderManager> providers = registry.find<STTProviderManager>();
    QPointer<SessionController> session = registry.find<SessionController>();
    QPointer<AppStateController> appState = registry.find<AppStateController>();
    NemotronModelRepairService::Environment e;
    e.supported = [] { return PlatformInit::isNemotronModelRepairSupported(); };
    e.selectedProviderId = [providers] { return providers ? providers->selectedProviderId() : QString(); };
    e.signedIn = [] { return signedInUid().has_value(); };
    // No session controller counts as busy; a session being processed after its stop too.
    e.sessionBusyNow = [session] {
        return !session || session->ownsCaptureEngines() || session->isResuming() ||
               !session->formerActiveSessionId().isEmpty();
    };
    e.lifecycleState = [appState] {
        if (!appState) return QString();
        return appState->isForeground() ? QStringLiteral("resumed") : QStringLiteral("paused");
    };
    e.appVersion = [] { return QCoreApplication::applicationVersion(); };
    e.preferences = [] { return Settings::instance().store(); };
    e.record = [record = speechHealthRecorder()](const QVariantMap &event) {
        record(QStringLiteral("nemotron_model_repair"), event);
    };
    e.subscribe = [providers, session, appState](NemotronModelRepairService *service) {
        QList<QMetaObject::Connection> out;
        if (appState)
            out << QObject::connect(appState, &AppStateController::isForegroundChanged, service, [service, appState] {
                if (appState)
                    service->didChangeAppLifecycleState(appState->isForeground() ? QStringLiteral("resumed")
                                                                                 : QStringLiteral("paused"));
            });
        if (providers)
            out << QObject::connect(providers, &STTProviderManager::selectedProviderIdChanged, service,
                                    &NemotronModelRepairService::providerChanged);
        if (session) {
            out << QObject::connect(session, &SessionController::stateChanged, service,
                                    &NemotronModelRepairService::sessionChanged);
            out << QObject::connect(session, &SessionController::processingChanged, service,
                                    &NemotronModelRepairService::sessionChanged);
        }
        if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance())
            out << QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, service,
                                    [service] { service->accountChanged(signedInUid().has_value()); });
        return out;
    };
    const DesktopSpeechDownloadControllers controllers = downloads ? downloads->controllers() : DesktopSpeechDownloadControllers{};
    return std::make_unique<NemotronModelRepairService>(controllers, downloads.data(), std::move(e));
}
