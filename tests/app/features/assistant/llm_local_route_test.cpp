// The gateway's local route as the App wires it: the local model controller chooses the model and
// answers readiness and the runtime probe, the helper-backed engine generates, and a scripted
// helper process plays the native side on virtual time.
#include "features/local_ai/app_local_ai.h"
#include <gtest/gtest.h>
#include "runtime/service_registry.h"

#include "features/local_ai/local_llm_controller.h"
#include "features/assistant/ai_readiness_gates.h"
#include "llm_gateway_fixture.h"
#include "features/local_ai/custom_model_access.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "core/config/package_info.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "shell/local_ai_wiring.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"
#include "features/local_ai/llama_engine_native.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_llm_dispatch.h"

#include "app/features/local_ai/scripted_helper_transport.h"

#include <QDir>
#include <QFile>
#include "support/fixed_build_machine.h"

using namespace llm_test;
using namespace std::chrono_literals;
using rozi::test::cooperativeHelper;
using rozi::test::Json;
using rozi::test::ScriptedTransport;

namespace {

class LocalRoute : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        Settings::instance().init(prefs_.get());
        models_ = dir_.path() + QStringLiteral("/models");
        QDir().mkpath(models_);
        CatalogEntry tiny;
        tiny.model.name = QStringLiteral("Tiny");
        tiny.model.useCase = QStringLiteral("Analysis");
        tiny.url = QStringLiteral("https://models.test/llm/tiny.gguf");
        tiny.fileSizeGb = 100.0 / (0.9 * 1024 * 1024 * 1024);
        tiny.sha256 = QStringLiteral("00");
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{tiny});
        QFile file(models_ + QStringLiteral("/tiny.gguf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("GGUF") + QByteArray(200, '\0'));
        file.close();

        LlamaEngine::setRuntimeFactory([this] {
            return DesktopLlamaHelper::create([this] {
                auto t = std::make_shared<ScriptedTransport>();
                t->onStarted = [](ScriptedTransport &t) { t.hello(); };
                t->onFrame = [this](ScriptedTransport &t, const Json &r) {
                    frames_.push_back(r);
                    if (summaryHelper_ && r["type"] == "tokenize") {
                        // A tokenizer of about four bytes a token, with the start token.
                        t.answer(r, "token_count", {{"success", true}, {"tokenCount", int64_t(r["prompt"].get<std::string>().size() / 4 + 1)}});
                        return;
                    }
                    if (summaryHelper_ && r["type"] == "generate") {
                        const QByteArray summary = R"({"title":"Harbor","recap_markdown":"Keeps the date.","user_todos":[]})";
                        t.answer(r, "progress", {{"phase", "prompt_eval"}, {"completed", 1}, {"total", 1}});
                        t.answer(r, "progress", {{"phase", "decode"}, {"completed", 1}, {"total", nullptr}});
                        t.answer(r, "token", {{"bytes", summary.toBase64().toStdString()}});
                        t.answer(r, "progress", {{"phase", "decode"}, {"completed", 300}, {"total", nullptr}});
                        t.answer(r, "progress", {{"phase", "terminal"}, {"completed", 300}, {"total", nullptr}});
                        t.answer(r, "terminal", {{"success", true}, {"promptTokens", 9000}, {"generatedTokens", 300}, {"effectiveMaxTokens", 1250}});
                        return;
                    }
                    if (r["type"] == "generation_probe" && !gpu_) {
                        t.answer(r, "generation_probed", {{"hasGpu", false}, {"unsupported", false}});
                        return;
                    }
                    cooperativeHelper(t, r);
                };
                transports_.push_back(t);
                return t;
            });
        });
        LocalLlmDispatch::instance().reset();
        LocalLlmDispatch::instance().setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });

        ModelDownloadManager::Options options;
        options.modelsDirectory = models_;
        localAiNamed().downloads = registry().put(std::make_unique<ModelDownloadManager>(options));
        localAiNamed().processing = controller_;
        LocalLlmController::Collaborators collaborators;
        collaborators.access = std::make_shared<PlainCustomModelAccess>();
        controller = registry().put(std::make_unique<LocalLlmController>(appLocalLlmControllerServices(), collaborators));
        local_ai::appLocalAi().controller = controller;
        run(controller_->select(AiProcessingMode::Local, false));
        ASSERT_EQ(Settings::instance().llmAPI(), QStringLiteral("local"));
        ASSERT_TRUE(controller->isEnabled());  // it follows the processing choice
    }
    void TearDown() override {
        auto shutdown = start(LlamaEngine::shutdownWholeRuntime());
        finish(*shutdown, 100ms);
        LlamaEngine::setRuntimeFactory({});
        LocalLlmDispatch::instance().reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
        GatewayFixture::TearDown();
    }
    std::unique_ptr<Started<QString>> ask() {
        auto service = run(LLMService::create());
        Request r;
        r.maxTokens = 64;
        r.messages = {{"user", "hi"}};
        return start(service->sendRequestNoStream(QStringLiteral("translation"), r));
    }
    // The request fails with `code` and no model is loaded; the admission is free afterwards.
    void expectRefused(const char *code) {
        auto answer = ask();
        finish(*answer, 5ms);
        try {
            std::rethrow_exception(answer->error());
        } catch (const LLMException &e) {
            EXPECT_EQ(e.code(), QString::fromUtf8(code));
        } catch (...) {
            ADD_FAILURE() << "no LLMException";
        }
        const auto types = frameTypes();
        EXPECT_EQ(std::count(types.begin(), types.end(), "load"), 0);
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->advance(5ms);
            return LocalLlmDispatch::instance().admission().isIdle();
        }));
    }
    std::vector<std::string> frameTypes() const {
        std::vector<std::string> types;
        for (const Json &f : frames_) types.push_back(f["type"]);
        return types;
    }

    QString models_;
    LocalLlmController *controller = nullptr;
    std::vector<std::shared_ptr<ScriptedTransport>> transports_;
    std::vector<Json> frames_;
    bool gpu_ = true;
    bool summaryHelper_ = false;
};

TEST_F(LocalRoute, TheSelectedDownloadedModelAnswersThroughTheHelper) {
    controller->selectModel(QStringLiteral("Tiny"));
    auto answer = ask();
    finish(*answer, 5ms);
    ASSERT_FALSE(answer->error());
    EXPECT_EQ(answer->result(), QStringLiteral("h\u00e9lo"));  // the scripted helper's two tokens
    // Probed once under the request's admission, then loaded from the model file, then generated.
    const auto types = frameTypes();
    const auto probe = std::find(types.begin(), types.end(), "generation_probe");
    const auto load = std::find(types.begin(), types.end(), "load");
    const auto generate = std::find(types.begin(), types.end(), "generate");
    ASSERT_NE(probe, types.end());
    ASSERT_NE(load, types.end());
    EXPECT_LT(probe, load);
    EXPECT_LT(load, generate);
    ASSERT_FALSE(transports_.empty());
    const auto &paths = transports_.back()->modelPaths;
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), std::optional(models_ + QStringLiteral("/tiny.gguf"))) != paths.end());
    // The model is unloaded once the request is done and nothing holds it.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return !LocalLlmDispatch::instance().engineLoaded() && LocalLlmDispatch::instance().admission().isIdle();
    }));

    // A second request loads the model again; the probe runs once per helper process.
    auto again = ask();
    finish(*again, 5ms);
    ASSERT_FALSE(again->error());
    const auto later = frameTypes();
    EXPECT_EQ(std::count(later.begin(), later.end(), "generation_probe"), long(transports_.size()));
    EXPECT_EQ(std::count(later.begin(), later.end(), "load"), 2) << ::testing::PrintToString(later);
}

TEST_F(LocalRoute, WithoutADownloadedFileTheRequestEndsAsModelMissing) {
    controller->selectModel(QStringLiteral("Elsewhere"));
    expectRefused("local_model_missing");
    controller->selectModel(QStringLiteral("Tiny"));
    QFile::remove(models_ + QStringLiteral("/tiny.gguf"));  // gone after it was found ready
    expectRefused("local_model_missing");
}

TEST_F(LocalRoute, WithoutAUsableGpuTheRequestEndsAsUnsupportedAndLocalAiGoesOff) {
    gpu_ = false;
    controller->selectModel(QStringLiteral("Tiny"));
    expectRefused("local_platform_unsupported");
    EXPECT_FALSE(controller->isEnabled());
}

// A processor whose free memory holds no model: local AI goes off, the gate in front of work that
// may go on without AI lets it (a session start is not refused for a model that cannot be had),
// and work that needs the model is refused as unsupported.
TEST_F(LocalRoute, AMachineWhoseMemoryHoldsNoModelLetsWorkGoOnWithoutLocalAi) {
    SystemHardware small;
    small.totalRamGb = 2;
    small.availableRamGb = 0;
    small.processorIsAccelerator = true;
    localAiNamed().selector = registry().put(std::make_unique<LocalLlmSelector>(small));
    QFile::remove(models_ + QStringLiteral("/tiny.gguf"));  // a new user: nothing downloaded
    controller->selectModel(QStringLiteral("Tiny"));
    auto gate = [this](bool allowOff) -> QString {
        auto started = start(requireSelectedAiReady(controller_, nullptr, QStringLiteral("local"), allowOff));
        finish(*started, 5ms);
        try {
            if (started->error()) std::rethrow_exception(started->error());
        } catch (const LLMException &e) {
            return e.code().value_or(QString());
        }
        return QStringLiteral("goes on");
    };
    EXPECT_EQ(gate(true), QStringLiteral("goes on"));
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_TRUE(controller->isHardwareBlocked());
    EXPECT_EQ(gate(false), QStringLiteral("local_platform_unsupported"));
    expectRefused("local_platform_unsupported");
}

// The gate in front of AI work: the route must still be the chosen one, and a local choice must
// have its model ready.
TEST_F(LocalRoute, TheSelectedAiGateChecksTheChoiceAndTheLocalModel) {
    auto codeOf = [this](const QString &provider, bool allowOff) -> QString {
        auto gate = start(requireSelectedAiReady(controller_, nullptr, provider, allowOff));
        finish(*gate, 5ms);
        try {
            if (gate->error()) std::rethrow_exception(gate->error());
        } catch (const LocalLlmNotReadyException &e) {
            return QStringLiteral("not_ready:") + e.code().value_or(QString());
        } catch (const LLMException &e) {
            return e.code().value_or(QString());
        }
        return QStringLiteral("ready");
    };
    controller->selectModel(QStringLiteral("Elsewhere"));
    EXPECT_EQ(codeOf(QStringLiteral("local"), false), QStringLiteral("not_ready:local_model_missing"));
    controller->selectModel(QStringLiteral("Tiny"));
    EXPECT_EQ(codeOf(QStringLiteral("local"), false), QStringLiteral("ready"));
    EXPECT_EQ(codeOf(QStringLiteral("portkey"), false), QStringLiteral("cancelled"));  // not the route in force

    run(controller_->select(AiProcessingMode::Off, false));
    EXPECT_EQ(codeOf(Settings::instance().llmAPI(), true), QStringLiteral("ready"));  // work without AI may go on
}

// The device self-test as the App runs it: the service sizes the fictional meeting with the
// helper's own token counts, the gateway loads the model cold, generates one measured recap under
// the summary grammar and unloads, and the judged outcome is stored.
TEST_F(LocalRoute, TheDeviceSelfTestMeasuresTheSelectedModelThroughTheHelperAndStoresItsOutcome) {
    summaryHelper_ = true;
    controller->selectModel(QStringLiteral("Tiny"));
    run(controller->checkModelReadyForSelection());
    ASSERT_TRUE(controller->isModelReady());
    auto environment = localAiDeviceTestEnvironment(nullptr, controller);
    environment.cacheDirectory = dir_.path() + QStringLiteral("/cache");
    environment.machine = std::make_shared<FixedBuildMachine>(environment.machine, PackageInfo{QStringLiteral("1.0.0"), QStringLiteral("7")});
    auto *service = registry().put(std::make_unique<LocalAiDeviceTestService>(environment));
    local_ai::appLocalAi().deviceTest = service;
    auto test = start(service->start());
    finish(*test, 50ms);
    EXPECT_EQ(service->status(), LocalAiDeviceTestStatus::completed);
    ASSERT_TRUE(service->lastRecord());
    EXPECT_EQ(service->lastRecord()->measuredDecodeTokens, 299);

    const auto types = frameTypes();
    const auto load = std::find(types.begin(), types.end(), "load");
    const auto generate = std::find(types.begin(), types.end(), "generate");
    ASSERT_NE(load, types.end());
    ASSERT_NE(generate, types.end());
    EXPECT_GE(std::count(load, generate, "tokenize"), 2) << "the prompt is sized with the helper's counts";
    // Disposing the engine frees the model: by an "unload", or by retiring the helper that held it.
    const bool unloaded = std::find(generate, types.end(), "unload") != types.end() || std::find(generate, types.end(), "shutdown") != types.end();
    EXPECT_TRUE(unloaded) << "the model is unloaded after the test: " << ::testing::PrintToString(types);
    for (const Json &f : frames_) {
        if (f["type"] != "generate") continue;
        EXPECT_EQ(f["maxTokens"], 1250);
        EXPECT_TRUE(f["grammar"].is_string());
        // The prompt that was generated from lies in the window by the helper's count.
        const int64_t tokens = int64_t(f["prompt"].get<std::string>().size() / 4 + 1);
        EXPECT_GE(tokens, 8750);
        EXPECT_LE(tokens, 9250);
    }
    EXPECT_FALSE(LocalLlmDispatch::instance().engineLoaded());
    EXPECT_FALSE(LocalLlmDispatch::instance().isDeviceSelfTestRunning());
    EXPECT_TRUE(LocalLlmDispatch::instance().admission().isIdle());

    QFile stored(environment.cacheDirectory + QStringLiteral("/local_ai_device_test.json"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const auto record = LocalAiDeviceTestRecord::tryParse(stored.readAll());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, LocalAiDeviceTestStatus::completed);
    EXPECT_EQ(record->fingerprint.modelName, QStringLiteral("Tiny"));
    EXPECT_EQ(record->fingerprint.modelSha256, QStringLiteral("00"));
    EXPECT_EQ(record->fingerprint.buildNumber, QStringLiteral("7"));

    // A user-added selection cannot be measured; the native run refuses it without touching the engine.
    const int loads = int(std::count(types.begin(), types.end(), "load"));
    controller->selectModel(QStringLiteral("custom:1"));
    auto refused = start(LocalLlmDispatch::instance().runDeviceSelfTest([](LocalAiTokenCounter) -> QCoro::Task<LocalAiDeviceTestPreparedPrompt> {
        co_return LocalAiDeviceTestPreparedPrompt{};
    }));
    finish(*refused, 5ms);
    EXPECT_EQ(refused->state->value->status, LocalAiDeviceTestStatus::unavailable);
    const auto after = frameTypes();
    EXPECT_EQ(std::count(after.begin(), after.end(), "load"), loads);
}

}  // namespace
