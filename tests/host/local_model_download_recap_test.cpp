// A new user's first local model, end to end: the Download action (the panel's selection and start,
// on the controller the panel drives) fetches the pinned file
// from a loopback model server, the controller finds it ready, and a finished session's recap is
// written on the real helper with the tiny 16k model while the cloud route answers nothing. The
// model's random weights write meaningless text; only the route and the recap's shape are asserted.
#include "features/local_ai/app_local_ai.h"
#include "local_ai_helper_launcher.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "fake_model_server.h"
#include "tiny_models.h"

#include "core/downloads/model_download_manager.h"
#include "features/assistant/llm_model_requests.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/channel_registry.h"
#include "shell/local_ai_wiring.h"
#include "support/meeting_summary_neighbours_twin.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace llm_test;
using namespace std::chrono_literals;

namespace {

class FirstLocalModel : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        qputenv("ROZI_LLAMA_SEED", "7");  // inherited by the helper process
        Settings::instance().init(prefs_.get());
        launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral(ROZI_HELPER_EXE));
        launcher_->registerChannels();
        LlamaEngine::setRuntimeFactory({});
        // The cloud route is switched off: any request that reaches it is counted and never answered.
        cloud_.setStreamRoute(usPath(), [this](firebase::fake::StreamedExchange &) { ++cloudRequests_; });

        QFile made(QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat16k)));
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        FakeModelServer::File file;
        file.body = made.readAll();
        file.etag = "\"tiny\"";
        server_.setFile(QStringLiteral("/owner/tiny-GGUF/resolve/r1/tiny-chat-16k.gguf"), file);
        CatalogEntry entry;
        entry.model.name = QStringLiteral("Tiny chat");
        entry.model.parameterCount = QStringLiteral("1M");
        entry.model.useCase = QStringLiteral("Analysis");
        entry.url = server_.url(QStringLiteral("/owner/tiny-GGUF/resolve/r1/tiny-chat-16k.gguf"));
        entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex());
        entry.fileBytes = file.body.size();
        entry.fileSizeGb = double(file.body.size()) / (1024.0 * 1024.0 * 1024.0);
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{entry});

        LocalLlmDispatch::instance().reset();
        LocalLlmDispatch::instance().setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
        ModelDownloadManager::Options options;
        options.modelsDirectory = models();
        localAiNamed().downloads = registry().put(std::make_unique<ModelDownloadManager>(options));
        localAiNamed().processing = controller_;
        LocalLlmController::Collaborators collaborators;
        collaborators.access = std::make_shared<PlainCustomModelAccess>();
        local_ = registry().put(std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), collaborators));
        local_ai::appLocalAi().controller = local_;
        run(controller_->select(AiProcessingMode::Local, false));
        ASSERT_EQ(Settings::instance().llmAPI(), QStringLiteral("local"));
    }
    void TearDown() override {
        rozi::test::runTask(LlamaEngine::shutdownWholeRuntime(), 2min);
        qunsetenv("ROZI_LLAMA_SEED");
        LocalLlmDispatch::instance().reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        launcher_.reset();
        ChannelRegistry::instance().clear();
        GatewayFixture::TearDown();
    }
    QString models() const { return dir_.path() + QStringLiteral("/models"); }

    FakeModelServer server_;
    std::unique_ptr<LocalAiHelperLauncher> launcher_;
    LocalLlmController *local_ = nullptr;
    int cloudRequests_ = 0;
};

TEST_F(FirstLocalModel, TheDownloadActionMakesTheModelReadyAndTheRecapIsWrittenOnTheDevice) {
    EXPECT_TRUE(QDir(models()).entryList({"*.gguf"}, QDir::Files).isEmpty());
    ASSERT_TRUE(local_->isEnabled()) << "local AI follows the user's choice of on-device processing";
    local_->selectModel(QStringLiteral("Tiny chat"));
    local_->startDownload();
    ASSERT_TRUE(rozi::test::spinUntil([this] {
        clock_->advance(10ms);  // the controller's checks run on the virtual clock
        return !local_->isDownloading() && local_->isModelReady();
    }, 2min)) << local_->statusMessage().toStdString();
    EXPECT_EQ(QDir(models()).entryList(QDir::Files), QStringList{"tiny-chat-16k.gguf"});
    EXPECT_EQ(local_->downloadedModels().at(QStringLiteral("Tiny chat")), true);

    MeetingSummaryService recap(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
    MeetingSummaryRequest request;
    request.transcript = QStringLiteral("Ann: We keep the harbour budget as it is.\nBen: Then I send the plan on Friday.");
    request.durationMinutes = 12;
    request.chatHistory = QString();
    request.retryThinRecap = false;
    auto writing = start(recap.generateSummary(request));
    clock_->advance(10s);
    // The helper generates in real time; virtual time stands still meanwhile, so no limit runs out.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return writing->done(); }, 4min));
    ASSERT_FALSE(writing->error());
    const nlohmann::ordered_json summary = writing->result();
    EXPECT_EQ(cloudRequests_, 0) << "nothing went to the cloud";
    EXPECT_FALSE(summary.value("generation_failed", false)) << summary.dump();
    ASSERT_TRUE(summary.contains("recap") && summary["recap"].is_string()) << summary.dump();
    EXPECT_FALSE(summary["recap"].get<std::string>().empty()) << summary.dump();
}

}  // namespace
