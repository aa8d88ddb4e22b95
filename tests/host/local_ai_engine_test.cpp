// Local generation end to end: the generation service, the driver, the App's transport, the
// shell's launcher and the real helper with the tiny chat model. Random weights: only counts and
// states are asserted.
#include "features/local_ai/app_local_ai.h"
#include "features/assistant/llm_model_requests.h"
#include "local_ai_helper_launcher.h"
#include "runtime/service_registry.h"

#include "features/local_ai/local_llm_controller.h"
#include "shell/local_ai_wiring.h"
#include "runtime/channel_registry.h"
#include "runtime/preferences_store.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/local_llm_catalog.h"
#include "core/downloads/model_download_manager.h"
#include "core/config/settings.h"
#include "core/config/package_info.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "features/local_ai/local_llm_service.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_generation_route.h"
#include "core/ai/llm_exception.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/llm_service.h"
#include "features/meeting_ai/meeting_summary_service.h"

#include "support/meeting_summary_neighbours_twin.h"
#include "support/artifact_topics_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/fixed_build_machine.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>

namespace {

using rozi::test::runTask;

class LocalAiEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral(ROZI_HELPER_EXE));
        launcher_->registerChannels();
        LlamaEngine::setRuntimeFactory({});
        model_ = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat));
    }
    void TearDown() override {
        runTask(LlamaEngine::shutdownWholeRuntime());
        launcher_.reset();
        ChannelRegistry::instance().clear();
    }
    std::unique_ptr<LocalAiHelperLauncher> launcher_;
    QString model_;
};

TEST_F(LocalAiEngineFixture, AnAdmittedRequestStreamsABoundedAnswerAndSurvivesAKilledHelper) {
    LocalAiAdmissionCoordinator admission;
    LocalLlmService service;
    const std::vector<LocalLlmMessage> messages = {{{"role", "system"}, {"content", "Be brief."}},
                                                   {{"role", "user"}, {"content", "Say h\xc3\xa9llo"}}};

    auto lease = runTask(admission.admit(QStringLiteral("chat"), 0));
    runTask(service.loadModel(QStringLiteral("tiny-chat"), model_, -1));
    ASSERT_TRUE(service.isReady());
    std::optional<LocalAiNativeUsage> usage;
    LocalLlmService::ScopeOptions options;
    options.onNativeUsage = [&](const LocalAiNativeUsage &u) { usage = u; };
    runTask(service.sendRequestNoStream(messages, 64, std::nullopt, options));
    lease->release();
    EXPECT_TRUE(admission.isIdle());
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->promptTokens, service.formatMessages(messages).toUtf8().size() + 1);  // bytes and the start token
    EXPECT_GE(usage->generatedTokens, 0);
    EXPECT_LE(usage->generatedTokens, 64);
    const int64_t firstEpoch = LlamaEngine::desktopRuntime()->helperEpoch();

    // The helper dies mid-generation: the request ends as terminated, the next one runs on a new helper.
    lease = runTask(admission.admit(QStringLiteral("chat"), 0));
    bool killed = false;
    LocalLlmService::ScopeOptions killing;
    killing.onProgress = [&](const LocalAiProgressEvent &) {
        if (killed) return;
        killed = true;
        ::kill(pid_t(LlamaEngine::desktopRuntime()->helperPid()), SIGKILL);
    };
    try {
        runTask(service.sendRequestNoStream(messages, 2000, std::nullopt, killing));
        FAIL() << "the request outlived its helper";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_helper_terminated"));
    }
    lease->release();
    EXPECT_TRUE(killed);

    runTask(LlamaEngine::desktopRuntime()->whenReady());  // the replacement helper is up
    lease = runTask(admission.admit(QStringLiteral("chat"), 0));
    runTask(service.loadModel(QStringLiteral("tiny-chat"), model_, -1));
    usage.reset();
    runTask(service.sendRequestNoStream(messages, 16, std::nullopt, options));
    lease->release();
    EXPECT_TRUE(usage);
    EXPECT_GT(LlamaEngine::desktopRuntime()->helperEpoch(), firstEpoch);
    runTask(service.dispose());
}

TEST_F(LocalAiEngineFixture, TheProbeReportsTheMachinesRuntime) {
    const QVariantMap probe = runTask(LlamaEngine::probeDesktopRuntime());
    EXPECT_EQ(probe.value(QStringLiteral("nativeRuntimeAvailable")), true);
    EXPECT_EQ(probe.value(QStringLiteral("hasGpu")), true);  // the CPU backend stands in for the GPU
    EXPECT_EQ(probe.value(QStringLiteral("unsupported")), 0);
}

// The gateway's local route on the real helper: a whole answer, then a stream withdrawn after its
// first piece, which ends cancelled.
TEST_F(LocalAiEngineFixture, TheGatewaysLocalRouteAnswersAndAWithdrawnStreamEndsCancelled) {
    LocalLlmDispatch &dispatch = LocalLlmDispatch::instance();
    dispatch.reset();
    dispatch.setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
    const QString model = model_;
    dispatch.setModelSelection([model] { return std::optional<LocalModelSelection>(LocalModelSelection{"tiny-chat", model}); });
    Request request;
    request.maxTokens = 32;
    request.messages = {Message{"system", "Be brief."}, Message{"user", "Say hello"}};

    runTask(dispatch.send(QStringLiteral("chat"), request, nullptr));

    auto withdrawal = std::make_shared<AsyncEvent>();
    LlmStreamSink sink;
    sink.buffer = std::make_shared<QString>();
    int pieces = 0;
    sink.onUpdate = [&] {
        if (++pieces == 1) withdrawal->set();
    };
    request.maxTokens = 2000;
    try {
        runTask(dispatch.stream(sink, QStringLiteral("chat"), request, withdrawal, false));
        if (pieces > 0) ADD_FAILURE() << "a withdrawn stream ran to its end";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_generation_cancelled"));
    }
    withdrawal->set();  // a late withdrawal touches nothing that runs next

    runTask(dispatch.disposeLocalEngine());
    EXPECT_FALSE(dispatch.engineLoaded());
    dispatch.reset();
}

}  // namespace

namespace {

TEST_F(LocalAiEngineFixture, WithoutAGpuTheProbeSaysSoAndNoModelIsLoaded) {
    qputenv("ROZI_LLAMA_GPU", "0");  // inherited by the helper process
    const QVariantMap probe = runTask(LlamaEngine::probeDesktopRuntime());
    qunsetenv("ROZI_LLAMA_GPU");
    EXPECT_EQ(probe.value(QStringLiteral("nativeRuntimeAvailable")), true);
    EXPECT_EQ(probe.value(QStringLiteral("hasGpu")), false);
    LocalLlmService service;
    try {
        runTask(service.loadModel(QStringLiteral("tiny-chat"), model_, -1));
        FAIL() << "a model was loaded without a GPU";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_platform_unsupported"));
    }
    EXPECT_FALSE(service.isReady());
}

}  // namespace

namespace {

// The App's local AI wiring around one catalogue model: preferences, the models directory with
// the model file under its catalogue name, the gateway's helper-backed engine, the download
// manager and the model controller with that model selected. Undone when it goes out of scope.
class AppWiring {
public:
    // `sha256` empty: a catalogue entry without a digest.
    AppWiring(const QString &name, const QString &modelFile, const QString &sha256 = {})
        : prefs_(dir_.filePath(QStringLiteral("prefs.json"))) {
        PreferencesStore::setInstance(&prefs_);
        Settings::instance().init(&prefs_);
        const QString models = dir_.filePath(QStringLiteral("models"));
        QDir().mkpath(models);
        copied_ = QFile::copy(modelFile, models + u'/' + name + QStringLiteral(".gguf"));
        CatalogEntry entry;
        entry.model.name = name;
        entry.url = QStringLiteral("https://models.test/llm/") + name + QStringLiteral(".gguf");
        entry.fileSizeGb = 1000.0 / (0.9 * 1024 * 1024 * 1024);
        entry.sha256 = sha256;
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{entry});

        LocalLlmDispatch &dispatch = LocalLlmDispatch::instance();
        dispatch.reset();
        dispatch.setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
        LLMService::setLocalRoute(&localRoute_);
        ModelDownloadManager::Options options;
        options.modelsDirectory = models;
        localAiNamed().downloads = ServiceRegistry::instance().put(std::make_unique<ModelDownloadManager>(options));
        LocalLlmController::Collaborators collaborators;
        collaborators.access = std::make_shared<PlainCustomModelAccess>();
        controller_ = ServiceRegistry::instance().put(std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), collaborators));
        local_ai::appLocalAi().controller = controller_;
        controller_->setEnabled(true);
        controller_->selectModel(name);
    }
    ~AppWiring() {
        LLMService::setLocalRoute(nullptr);
        ServiceRegistry::instance().removeAll();
        LocalLlmDispatch::instance().reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        PreferencesStore::setInstance(nullptr);
    }
    // The model file is in place and the controller found it ready.
    bool ready() const {
        return dir_.isValid() && copied_ && rozi::test::spinUntil([this] { return controller_->isModelReady(); });
    }
    LocalLlmController *controller() const { return controller_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    PreferencesStore prefs_;
    LocalDispatchGenerationRoute localRoute_{LocalLlmDispatch::instance()};
    bool copied_ = false;
    LocalLlmController *controller_ = nullptr;
};

// The App's wiring on the real helper: the controller validates the selected catalogue file,
// probes the runtime under the request's admission, and the route answers from that file.
TEST_F(LocalAiEngineFixture, TheRouteAnswersFromTheControllersSelectedModel) {
    AppWiring app(QStringLiteral("tiny-chat"), model_);
    ASSERT_TRUE(app.ready());
    LocalLlmDispatch &dispatch = LocalLlmDispatch::instance();

    Request request;
    request.maxTokens = 16;
    request.messages = {Message{"system", "Be brief."}, Message{"user", "Say hello"}};
    runTask(dispatch.send(QStringLiteral("chat"), request, nullptr));
    EXPECT_EQ(app.controller()->runtimeAvailable(), true);
    EXPECT_EQ(app.controller()->hasGpu(), true);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !dispatch.engineLoaded() && dispatch.admission().isIdle(); }));
}

}  // namespace

namespace {

// The device self-test as the App runs it, on the real helper with the 16k model: the service
// sizes the fictional meeting with the helper's own token counts, the gateway loads the model,
// generates one recap under the summary grammar within the 1,250-token budget, unloads, and the
// outcome is stored. Random weights: the recap need not be valid JSON, so the verdict is
// completed or invalidOutput, and only counts and states are asserted.
TEST_F(LocalAiEngineFixture, TheDeviceSelfTestSizesItsPromptWithTheHelpersCountsAndStoresASchema3Record) {
    const QString model = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat16k));
    AppWiring app(QStringLiteral("tiny-chat-16k"), model, QStringLiteral("5e1f"));
    ASSERT_TRUE(app.ready());
    LocalLlmDispatch &dispatch = LocalLlmDispatch::instance();

    auto environment = localAiDeviceTestEnvironment(nullptr, app.controller());
    environment.cacheDirectory = app.path(QStringLiteral("cache"));
    environment.machine = std::make_shared<FixedBuildMachine>(environment.machine, PackageInfo{QStringLiteral("1.0.0"), QStringLiteral("7")});
    auto *selfTest = ServiceRegistry::instance().put(std::make_unique<LocalAiDeviceTestService>(environment));
    local_ai::appLocalAi().deviceTest = selfTest;
    runTask(selfTest->start(), std::chrono::minutes(5));

    const LocalAiDeviceTestStatus status = selfTest->status();
    EXPECT_TRUE(status == LocalAiDeviceTestStatus::completed || status == LocalAiDeviceTestStatus::invalidOutput)
        << localAiDeviceTestStatusName(status).toStdString();
    ASSERT_TRUE(selfTest->lastRecord());
    const LocalAiDeviceTestRecord shown = *selfTest->lastRecord();
    ASSERT_TRUE(shown.promptTokens && shown.generatedTokens && shown.effectiveMaxTokens);
    EXPECT_GE(*shown.promptTokens, 8750);
    EXPECT_LE(*shown.promptTokens, 9250);
    EXPECT_EQ(*shown.effectiveMaxTokens, 1250);
    EXPECT_GE(*shown.generatedTokens, 1);
    EXPECT_LE(*shown.generatedTokens, 1250);
    EXPECT_FALSE(dispatch.engineLoaded());
    EXPECT_FALSE(dispatch.isDeviceSelfTestRunning());
    EXPECT_TRUE(dispatch.admission().isIdle());

    QFile stored(environment.cacheDirectory + QStringLiteral("/local_ai_device_test.json"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    const auto json = nlohmann::ordered_json::parse(text.toStdString());
    EXPECT_EQ(json.at("schemaRevision"), 3);
    EXPECT_EQ(json.at("promptTokens"), *shown.promptTokens);
    EXPECT_EQ(json.at("totalTokens"), *shown.promptTokens + *shown.generatedTokens);
    const auto record = LocalAiDeviceTestRecord::tryParse(text);
    ASSERT_TRUE(record) << text.toStdString();
    EXPECT_EQ(record->status, status);
    EXPECT_EQ(record->fingerprint.modelName, QStringLiteral("tiny-chat-16k"));
}

}  // namespace

namespace {

// A recap on the local route of a model whose context (2,048 tokens) cannot hold the recap prompt:
// the helper refuses it as too long; with a topic list the same attempt is tried once more without
// it, and the recap completes with that kind instead of raising.
TEST_F(LocalAiEngineFixture, ARecapTooLongForTheLocalModelFailsWithItsKind) {
    AppWiring app(QStringLiteral("tiny-chat"), model_);
    ASSERT_TRUE(app.ready());
    // The account's AI choice is on-device processing.
    auto *choice = ServiceRegistry::instance().put(std::make_unique<AiProcessingController>(
        []() -> QCoro::Task<void> { co_return; }, [](QString, bool) -> QCoro::Task<void> { co_return; }));
    localAiNamed().processing = choice;
    choice->setPreferencesStore(&PreferencesStore::instance());
    LLMService::setAppServices({.processing = choice});
    Settings::instance().setAiProcessingProbe([choice]() -> std::optional<AiProcessingState> {
        return AiProcessingState{choice->isAuthorized(), choice->mode()};
    });
    runTask(choice->acceptPermission(AiPermissionRecord{true, QStringLiteral("u1")}));
    runTask(choice->select(AiProcessingMode::Local, false));
    struct ProbeReset {
        ~ProbeReset() { Settings::instance().setAiProcessingProbe({}); }
    } probeReset;
    struct Case {
        const char *name;
        bool topicList;
        int requests;
    };
    for (const Case &c : {Case{"without a topic list", false, 1}, Case{"with a topic list", true, 2}}) {
        SCOPED_TRACE(c.name);
        auto topics = std::make_shared<rozi::test::ArtifactTopicsTwin>();
        topics->segment = QStringLiteral("\n\n<user_topics>\nT1: Budget\n</user_topics>");
        rozi::test::MeetingSummaryNeighboursTwin::Script env;
        env.topics = topics;
        MeetingSummaryService summary(assistant::makeLlmModelRequests(), env);
        MeetingSummaryRequest request;
        request.transcript = QStringLiteral("Speaker 1: We approve the budget and ship on Friday.");
        request.sessionId = 3;
        if (c.topicList) request.topicCandidates = nlohmann::ordered_json::parse(R"([{"handle":"T1","key":"budget"}])");
        QStringList partials;
        request.onPartial = [&](const QString &text) { partials << text; };
        rozi::test::ScopedLogCapture logs;
        const nlohmann::ordered_json result = runTask(summary.generateSummary(request), std::chrono::minutes(2));
        EXPECT_EQ(result["generation_failed"], true);
        EXPECT_EQ(result["error_kind"], "context_too_long");
        EXPECT_EQ(result["title"], "");
        EXPECT_TRUE(partials.isEmpty() || partials.last().isEmpty()) << "no draft is left shown";
        int sent = 0;
        for (const auto &b : logs->breadcrumbs) sent += b.message == QLatin1String("Generating summary") ? 1 : 0;
        EXPECT_EQ(sent, c.requests);
        ASSERT_TRUE(rozi::test::spinUntil([] { return LocalLlmDispatch::instance().admission().isIdle(); }));
    }
}

}  // namespace
