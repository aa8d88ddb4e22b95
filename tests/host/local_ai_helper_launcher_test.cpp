// The helper launcher of the shell with the App's transport over the real channels and the real
// helper program: start with a hello that names the started pid, a model passed as a descriptor,
// a bounded generation, exact termination, and the failures the App must see.
#include "local_ai_helper_launcher.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "features/local_ai/desktop_llama_helper_transport.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_ai_helper_protocol.h"

#include "support/run_task.h"
#include "tiny_models.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using rozi::test::runTask;
using rozi::test::spinUntil;

class HelperLauncherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral(ROZI_HELPER_EXE));
        launcher_->registerChannels();
        transport_ = std::make_unique<HostDesktopLlamaHelperTransport>();
        QObject::connect(transport_.get(), &DesktopLlamaHelperTransport::bytes, transport_.get(),
                         [this](const QByteArray &chunk) {
                             for (auto &frame : decoder_.add(chunk)) frames_.push_back(std::move(frame));
                         });
    }
    void TearDown() override {
        transport_.reset();
        launcher_.reset();
        ChannelRegistry::instance().clear();
    }

    // Frames up to and including the first of `type`.
    std::vector<LocalAiHelperFrame> until(LocalAiHelperMessageType type) {
        std::vector<LocalAiHelperFrame> taken;
        spinUntil([&] {
            while (!frames_.empty()) {
                taken.push_back(frames_.front());
                frames_.erase(frames_.begin());
                if (taken.back().type == type) return true;
            }
            return false;
        });
        return taken;
    }

    Json envelope(const char *type, const char *role, int64_t modelEpoch, int64_t operationId) const {
        return Json{{"type", type}, {"role", role}, {"protocolVersion", 3}, {"helperEpoch", 11}, {"modelEpoch", modelEpoch},
                    {"operationId", operationId}};
    }

    std::unique_ptr<LocalAiHelperLauncher> launcher_;
    std::unique_ptr<HostDesktopLlamaHelperTransport> transport_;
    LocalAiHelperFrameDecoder decoder_;
    std::vector<LocalAiHelperFrame> frames_;
};

TEST_F(HelperLauncherFixture, LoadsAModelPassedAsADescriptorGeneratesAndTerminatesExactly) {
    const std::string model = rozi::test_models::ensure_test_model(rozi::test_models::kTinyChat);
    runTask(transport_->start(11));
    ASSERT_GT(transport_->pid(), 0);
    auto hello = until(LocalAiHelperMessageType::hello);
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.back().helperEpoch, 11);
    EXPECT_NO_THROW(transport_->acceptHello(hello.back()));

    // The helper loads only after its runtime was probed.
    runTask(transport_->send(LocalAiHelperProtocol::encode(envelope("generation_probe", "generation", 0, 1)), std::nullopt));
    ASSERT_FALSE(until(LocalAiHelperMessageType::generationProbed).empty());
    Json load = envelope("load", "generation", 1, 2);
    load.update(Json{{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 999},
                     {"modelFileBytes", QFileInfo(QString::fromStdString(model)).size()},
                     {"availableCapacityBytes", int64_t(8) << 30}});
    runTask(transport_->send(LocalAiHelperProtocol::encode(load), QString::fromStdString(model)));
    auto loaded = until(LocalAiHelperMessageType::loaded);
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.back().fields.value("success", false), true) << loaded.back().fields.dump();

    Json generate = envelope("generate", "generation", 1, 3);
    generate.update(Json{{"prompt", "hello"}, {"maxTokens", 8}, {"temperature", 0.7}, {"topP", 0.9}, {"topK", 40},
                         {"presencePenalty", 0.0}, {"grammar", nullptr}, {"availableCapacityBytes", int64_t(8) << 30}});
    runTask(transport_->send(LocalAiHelperProtocol::encode(generate), std::nullopt));
    auto generated = until(LocalAiHelperMessageType::terminal);
    ASSERT_FALSE(generated.empty());
    const auto &terminal = generated.back();
    EXPECT_EQ(terminal.fields.value("success", false), true) << terminal.fields.dump();
    EXPECT_EQ(terminal.fields.value("promptTokens", -1), 6);  // five bytes and the start token
    EXPECT_LE(terminal.fields.value("generatedTokens", 99), 8);

    const DesktopLlamaHelperExit exit = runTask(transport_->terminateExact());
    EXPECT_EQ(exit.pid, transport_->pid());
    EXPECT_EQ(exit.exitCode, 128 + 9);
    EXPECT_EQ(runTask(transport_->exitResult()), 128 + 9);
    runTask(transport_->close());
}

TEST_F(HelperLauncherFixture, ReportsTheHelpersOwnExitAndRefusesAMissingModelFile) {
    runTask(transport_->start(11));
    ASSERT_FALSE(until(LocalAiHelperMessageType::hello).empty());
    try {
        runTask(transport_->send(LocalAiHelperProtocol::encode(envelope("load", "generation", 1, 1)),
                                 QStringLiteral("/nonexistent/model.gguf")));
        FAIL() << "a missing model file was sent";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), "model_open_failed");
    }
    // A frame of another helper epoch breaks the protocol: the helper ends with its protocol exit code.
    Json stale = envelope("health", "control", 0, 0);
    stale["helperEpoch"] = 3;
    runTask(transport_->send(LocalAiHelperProtocol::encode(stale), std::nullopt));
    EXPECT_EQ(runTask(transport_->exitResult()), 76);
}

TEST_F(HelperLauncherFixture, AStartThatCannotRunTheProgramFailsAsALaunchFailure) {
    launcher_ = std::make_unique<LocalAiHelperLauncher>(QStringLiteral("/nonexistent/RoziLocalAiHelper"));
    launcher_->registerChannels();
    runTask(transport_->start(1));  // the host reports the pid of the forked child
    // The exec fails in the child, which exits with 127 before any hello.
    EXPECT_EQ(runTask(transport_->exitResult()), 127);
    EXPECT_TRUE(frames_.empty());
}

}  // namespace
