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
#include "shell/dashboard_wiring.h"

#include <QPointer>

namespace {

// The Whisper engine's surroundings in the App.
class AppWhisperSurroundings final : public WhisperEngine::DefaultSurroundings {
public:
    AppWhisperSurroundings(ModelDownloadManager *downloads, SpeechModelAssets *assets, AppStateController *appState,
                           CustomVocabularyController *vocabulary, SecureStorageService *speechSettings)
        : downloads_(downloads), assets_(assets), hasAssets_(assets != nullptr), appState_(appState), vocabulary_(vocabulary),
          speechSettings_(speechSettings), workingDirectory_(assets ? assets->workingDirectory() : QString()) {}

    bool appInForeground() override { return !appState_ || appState_->isForeground(); }
    // The first paragraph of the chat's welcome text in the decode's language primes the decoder.
    QString welcomePrompt(const QString &language) override {
        return ConversationHistoryController::getWhisperInitialPromptForLanguage(language);
    }
    // The machine stays awake while the engine decodes.
    std::shared_ptr<void> keepAwake(const QString &who, const QString &why) override { return SleepInhibitor::hold(who, why); }
    // The large model counts only with the deployment's digest, in the download manager's folder.
    std::optional<QString> expectedModelSha256(const QString &fileName) override {
        const QString digest = DeploymentConfig::current().largeWhisperModelSha256.trimmed();
        if (fileName != ModelDownloadManager::kLargeModelFileName || digest.isEmpty()) return std::nullopt;
        return digest;
    }
    QString modelsDirectory() override {
        return downloads_ ? downloads_->getModelsDirectory() : DefaultSurroundings::modelsDirectory();
    }
    // Base and small: the platform's assets, installed or fetched once, in the App's own folder.
    bool providesModels() const override { return hasAssets_; }
    QCoro::Task<QString> provideModel(QString fileName) override {
        QPointer<SpeechModelAssets> provider = assets_;
        if (!provider) throw SpeechModelUnavailable(QStringLiteral("The speech model service is closed"));
        auto ensuring = provider->ensure(fileName);
        co_return co_await std::move(ensuring);
    }
    QString workingDirectory() const override {
        return hasAssets_ ? workingDirectory_ : DefaultSurroundings::workingDirectory();
    }
    // Every decode runs in the signed-in account's meeting language.
    QCoro::Task<QString> meetingLanguage() override {
        QCoro::Task<QString> reading = signedInUserMeetingLanguage();
        co_return co_await std::move(reading);
    }
    // The custom vocabulary reaches the initial prompt; none once its controller is gone.
    std::optional<QString> vocabularyPrompt() override {
        if (!vocabulary_) return std::nullopt;
        return vocabulary_->getVocabularyPrompt();
    }
    // The saved voice detection setting, read at every initialisation.
    QCoro::Task<std::optional<QString>> storedWhisperConfig() override {
        QPointer<SecureStorageService> storage = speechSettings_;
        if (!storage) co_return std::nullopt;
        auto reading = storage->getProviderConfig(QStringLiteral("whisper"));
        co_return co_await std::move(reading);
    }

private:
    QPointer<ModelDownloadManager> downloads_;
    QPointer<SpeechModelAssets> assets_;
    bool hasAssets_;
    QPointer<AppStateController> appState_;
    QPointer<CustomVocabularyController> vocabulary_;
    QPointer<SecureStorageService> speechSettings_;
    QString workingDirectory_;
};

}  // namespace

std::unique_ptr<WhisperEngine::Surroundings> whisperEngineSurroundings(ModelDownloadManager *downloads, SpeechModelAssets *assets,
                                                                       AppStateController *appState,
                                                                       CustomVocabularyController *vocabulary,
                                                                       SecureStorageService *speechSettings) {
    return std::make_unique<AppWhisperSurroundings>(downloads, assets, appState, vocabulary, speechSettings);
}

namespace {

// The host streaming engines' surroundings in the App: the engine's own, with the life-cycle state of
// the named app-state controller.
class AppStreamingSurroundings final : public HostStreamingEngine::DefaultSurroundings {
public:
    QString appLifecycleState() override {
        const AppStateController *app = speechEngineServices().appState;
        if (!app) return QString();
        return app->isForeground() ? QStringLiteral("resumed") : QStringLiteral("paused");
    }
};

}  // namespace

SpeechEngineServices &speechEngineServices() {
    static SpeechEngineServices named;
    return named;
}

std::shared_ptr<HostStreamingEngine::Surroundings> hostStreamingEngineSurroundings() {
    return std::make_shared<AppStreamingSurroundings>();
}

void connectSpeechEngineLinks() {
    static const WhisperEngineLink link = [] {
        WhisperEngineLink app;
        app.find = []() -> SpeechEngine * { return speechEngineServices().whisper; };
        app.applyVadSettings = [](SpeechEngine *engine, bool enabled, double threshold) -> QCoro::Task<void> {
            return static_cast<WhisperEngine *>(engine)->updateVadConfig(enabled, threshold);
        };
        return app;
    }();
    WhisperEngineLink::setCurrent(&link);
    stt_user_context::setVocabularySource([]() -> std::optional<QStringList> {
        const CustomVocabularyController *controller = speechEngineServices().vocabulary;
        if (!controller || !controller->isVocabularyEnabled()) return std::nullopt;
        return controller->terms();
    });
}
