#include "shell/whisper_engine_wiring.h"

#include "core/config/app_state_controller.h"
#include "core/config/deployment_config.h"
#include "features/chat/conversation_history_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "core/downloads/model_download_manager.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_user_context.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "features/speech/engines/speech_model_assets.h"
#include "power/sleep_inhibitor.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_wiring.h"

#include <QPointer>

WhisperEngine::Hooks whisperEngineHooks(ModelDownloadManager *downloads, SpeechModelAssets *assets,
                                        AppStateController *appState, CustomVocabularyController *vocabulary,
                                        SecureStorageService *speechSettings) {
    WhisperEngine::Hooks hooks = WhisperEngine::defaultHooks();
    hooks.appInForeground = [state = QPointer<AppStateController>(appState)] { return !state || state->isForeground(); };
    // The first paragraph of the chat's welcome text in the decode's language primes the decoder.
    hooks.welcomePrompt = [](const QString &language) { return ConversationHistoryController::getWhisperInitialPromptForLanguage(language); };
    // The machine stays awake while the engine decodes.
    hooks.keepAwake = &SleepInhibitor::hold;
    // The large model counts only with the deployment's digest, in the download manager's folder.
    hooks.expectedModelSha256 = [](const QString &fileName) -> std::optional<QString> {
        const QString digest = DeploymentConfig::current().largeWhisperModelSha256.trimmed();
        if (fileName != ModelDownloadManager::kLargeModelFileName || digest.isEmpty()) return std::nullopt;
        return digest;
    };
    QPointer<ModelDownloadManager> manager(downloads);
    hooks.modelsDirectory = [manager, fallback = hooks.modelsDirectory] {
        return manager ? manager->getModelsDirectory() : fallback();
    };
    // Base and small: the platform's assets, installed or fetched once, in the App's own folder.
    if (assets) {
        hooks.workingDirectory = assets->workingDirectory();
        QPointer<SpeechModelAssets> provider(assets);
        hooks.provideModel = [provider](QString fileName) -> QCoro::Task<QString> {
            if (!provider) throw SpeechModelUnavailable(QStringLiteral("The speech model service is closed"));
            auto ensuring = provider->ensure(fileName);
            co_return co_await std::move(ensuring);
        };
    }
    // Every decode runs in the signed-in account's meeting language.
    hooks.meetingLanguage = []() -> QCoro::Task<QString> {
        QCoro::Task<QString> reading = signedInUserMeetingLanguage();
        co_return co_await std::move(reading);
    };
    // The custom vocabulary reaches the initial prompt; none once its controller is gone.
    hooks.vocabularyPrompt = [terms = QPointer<CustomVocabularyController>(vocabulary)]() -> std::optional<QString> {
        if (!terms) return std::nullopt;
        return terms->getVocabularyPrompt();
    };
    // The saved voice detection setting, read at every initialisation.
    hooks.storedWhisperConfig = [settings = QPointer<SecureStorageService>(speechSettings)]() -> QCoro::Task<std::optional<QString>> {
        QPointer<SecureStorageService> storage = settings;
        if (!storage) co_return std::nullopt;
        auto reading = storage->getProviderConfig(QStringLiteral("whisper"));
        co_return co_await std::move(reading);
    };
    return hooks;
}

HostStreamingEngine::Hooks hostStreamingEngineHooks() {
    HostStreamingEngine::Hooks hooks = HostStreamingEngine::defaultHooks();
    hooks.appLifecycleState = [] {
        auto *app = registry().find<AppStateController>();
        if (!app) return QString();
        return app->isForeground() ? QStringLiteral("resumed") : QStringLiteral("paused");
    };
    return hooks;
}

void connectSpeechEngineLinks() {
    static const WhisperEngineLink link = [] {
        WhisperEngineLink app;
        app.find = []() -> SpeechEngine * { return registry().find<WhisperEngine>(); };
        app.applyVadSettings = [](SpeechEngine *engine, bool enabled, double threshold) -> QCoro::Task<void> {
            return static_cast<WhisperEngine *>(engine)->updateVadConfig(enabled, threshold);
        };
        return app;
    }();
    WhisperEngineLink::setCurrent(&link);
    stt_user_context::setVocabularySource([]() -> std::optional<QStringList> {
        auto *controller = registry().find<CustomVocabularyController>();
        if (!controller || !controller->isVocabularyEnabled()) return std::nullopt;
        return controller->terms();
    });
}
