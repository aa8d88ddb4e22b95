// A highlight analysed on the device: the capture's request runs through the gateway's local
// route on the real helper with the tiny 16k model and a fixed sampling seed. Its random weights
// write meaningless texts into the note's JSON shape; the highlight is stored with them (the
// fallback standing in for any empty one) and the settled line names the local route.
#include "features/local_ai/app_local_ai.h"
#include "support/highlight_capture_sources_twin.h"
#include "features/assistant/llm_model_requests.h"
#include "local_ai_helper_launcher.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "fake_crash_report_server.h"
#include "tiny_models.h"

#include "crash_reports/crash_report_client.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/highlights/highlight_controller.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/llama_engine_native.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_controller.h"
#include "shell/local_ai_wiring.h"
#include "core/downloads/model_download_manager.h"
#include "features/meeting_ai/highlight_analysis_service.h"
#include "support/scripted_highlight_store.h"
#include "runtime/channel_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace llm_test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Extends the gateway fixture with what a local answer needs: helper launcher, catalog, download
// manager and controller, plus a crash report client whose log records the test reads back.
class HighlightOnDevice : public GatewayFixture {
protected:
    // The base fixture comes first because the preferences, directory, clock and registry used
    // below are its members. The seed is put into the environment before any helper can start,
    // since a running process would not see it.
    void SetUp() override {
        GatewayFixture::SetUp();
        qputenv("ROZI_LLAMA_SEED", "7");  // inherited by the helper process
        Settings::instance().init(prefs_.get());
        launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral(ROZI_HELPER_EXE));
        launcher_->registerChannels();
        LlamaEngine::setRuntimeFactory({});

        const QString name = QStringLiteral("tiny-chat-16k");
        const QString models = dir_.path() + QStringLiteral("/models");
        QDir().mkpath(models);
        const QString model = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat16k));
        // The copy's name has to match both the catalog entry's model name and the file name in
        // its URL, so that the selected model is found on disk.
        ASSERT_TRUE(QFile::copy(model, models + u'/' + name + QStringLiteral(".gguf")));
        CatalogEntry entry;
        entry.model.name = name;
        entry.url = QStringLiteral("https://models.test/llm/") + name + QStringLiteral(".gguf");
        // Nine tenths of this size come to 1000 bytes. It is a nominal figure, not the measured
        // size of the file copied above.
        entry.fileSizeGb = 1000.0 / (0.9 * 1024 * 1024 * 1024);
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{entry});
        // The dispatcher is a singleton that may still hold state from an earlier test, so it is
        // reset before it receives the factory for the real helper engine.
        LocalLlmDispatch::instance().reset();
        LocalLlmDispatch::instance().setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
        ModelDownloadManager::Options options;
        options.modelsDirectory = models;
        localAiNamed().downloads = registry().put(std::make_unique<ModelDownloadManager>(options));
        LocalLlmController::Collaborators collaborators;
        collaborators.access = std::make_shared<PlainCustomModelAccess>();
        local_ = registry().put(std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), collaborators));
        local_ai::appLocalAi().controller = local_;
        // The mode is switched to local before the controller is enabled and given its model; the
        // assertion stops the setup early if the switch did not reach the settings.
        run(controller_->select(AiProcessingMode::Local, false));
        ASSERT_EQ(Settings::instance().llmAPI(), QStringLiteral("local"));
        local_->setEnabled(true);
        local_->selectModel(name);
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            clock_->advance(10ms);  // the controller's checks run on the virtual clock
            return local_->isModelReady();
        }));

        // From here on log records go to the fake server. Logs have to be enabled, because the
        // test finds the settled line among them.
        CrashReportClient::setInstance(&crashClient_);
        CrashReportOptions crash;
        crash.dsn = crashServer_.dsn();
        crash.enableLogs = true;
        crashClient_.start(crash);
    }
    // The client pointer is cleared first because it refers to a member of this fixture. The
    // helper is then stopped while its launcher and channels still exist, and the base fixture
    // goes last because the objects above were built on it.
    void TearDown() override {
        CrashReportClient::setInstance(nullptr);
        rozi::test::runTask(LlamaEngine::shutdownWholeRuntime(), 2min);
        qunsetenv("ROZI_LLAMA_SEED");
        LocalLlmDispatch::instance().reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        launcher_.reset();
        ChannelRegistry::instance().clear();
        GatewayFixture::TearDown();
    }

    std::unique_ptr<LocalAiHelperLauncher> launcher_;
    // Borrowed from the registry, which owns the controller.
    LocalLlmController *local_ = nullptr;
    // Declared before the client, so the client is destroyed first and never outlives the server
    // it sends to.
    FakeCrashReportServer crashServer_;
    CrashReportClient crashClient_;
};

TEST_F(HighlightOnDevice, AHighlightOfA1200CharacterTranscriptIsAnalysedOnTheLocalRouteAndStored) {
    QString transcript;
    while (transcript.size() < 1200) transcript += QStringLiteral("We looked at the harbour budget again. ");
    // The sentence has 39 characters with its space, so 31 copies give 1209 and the cut removes
    // the last nine.
    transcript.truncate(1200);

    rozi::test::ScriptedStoreHighlights highlights;
    std::vector<std::pair<Highlight, QString>> stored;
    auto analysis = std::make_shared<HighlightAnalysisService>(assistant::makeLlmModelRequests());
    HighlightCaptureSourcesTwin::Script e;
    e.isSessionActive = [] { return true; };
    e.currentSession = [] { return std::optional<Json>(Json{{"id", 1}, {"firestore_id", "cloud-1"}}); };
    e.liveTranscript = [transcript] { return transcript; };
    e.signedInUid = [this] { return uid_; };
    // The capture reaches the real analysis service here, and through it the gateway. The lambda
    // holds a shared pointer, so the service lives as long as the capture sources do.
    e.analyse = [analysis](QString quote, QString text, std::optional<QString> cloudId, QString id) {
        return analysis->generateAnalysis(std::move(quote), std::move(text), std::move(cloudId), std::move(id));
    };
    e.isCancellation = [](const std::exception_ptr &error) { return LlmErrorMessageResolver::isCancellation(error); };
    // Records each highlight together with its user and returns it unchanged, so the test sees
    // exactly what would have been stored.
    highlights.store = [&stored](Highlight h, QString uid, bool) -> QCoro::Task<Highlight> {
        stored.emplace_back(h, uid);
        co_return h;
    };
    highlights.setCaptureSources(e);

    // The capture only starts here and goes on in the background; the pending count returning to
    // zero is the sign that it has finished.
    highlights.captureHighlight();
    clock_->advance(10s);
    // The helper generates in real time; virtual time stands still meanwhile, so no limit runs out.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return highlights.pendingCaptureCount() == 0; }, 3min));
    ASSERT_EQ(stored.size(), 1u);
    const Highlight &h = stored[0].first;
    EXPECT_EQ(stored[0].second, uid_);
    // The quote is taken from the transcript by code, not by the model, so it can be compared
    // exactly despite the random weights.
    EXPECT_EQ(h.rawQuote, highlight_capture::extractQuote(transcript));

    // Log records are sent in the background, so the test waits until nothing is in flight and at
    // least one has arrived.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return crashClient_.inFlight() == 0 && !crashServer_.items(QStringLiteral("log")).empty(); }));
    std::vector<Json> settled;
    // One sent item can carry several records, hence the inner loop; other log lines are skipped
    // by their text.
    for (const auto &item : crashServer_.items(QStringLiteral("log")))
        for (const auto &record : item.payload["items"])
            if (record["body"] == "Highlight analysis settled") settled.push_back(record["attributes"]);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0]["route"]["value"], "local");
    EXPECT_EQ(settled[0]["error_code"]["value"], "none") << settled[0].dump();
    // The local route holds the answer to the note's JSON shape, so even random weights give an
    // object; each text the model left empty is the fallback, and the mask says which.
    const int mask = settled[0]["fields_present_mask"]["value"].get<int>();
    const std::string outcome = settled[0]["outcome"]["value"];
    EXPECT_EQ(outcome, mask == 15 ? "success" : "partial_fields");
    // Each comparison works both ways: the fallback must be there when the bit is clear and must
    // not be there when it is set. On failure only the length is printed, as the generated text is
    // meaningless.
    EXPECT_EQ(h.title == QStringLiteral("Untitled Highlight"), !(mask & 1)) << h.title.size();
    EXPECT_EQ(h.cleanedQuote == h.rawQuote, !(mask & 2)) << h.cleanedQuote.size();
    EXPECT_EQ(h.mainIdea == QStringLiteral("Main idea unavailable"), !(mask & 4)) << h.mainIdea.size();
    EXPECT_EQ(h.aiInsight == QStringLiteral("Insight unavailable"), !(mask & 8)) << h.aiInsight.size();
}

}  // namespace
