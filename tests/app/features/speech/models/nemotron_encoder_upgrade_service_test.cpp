// The multilingual encoder upgrade follows the session: cancelled while a session is active or
// initialising, started again otherwise, re-sent whenever the host says it is ready; a host without
// the upgrade only leaves debug lines.
#include "features/speech/models/nemotron_encoder_upgrade_service.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "speech_download_twins.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using speech_twins::FakeSession;

const QString kChannel = QStringLiteral("com.rozi.fluid_audio");
const QString kStart = QStringLiteral("startMultilingualEncoderUpgrade");
const QString kCancel = QStringLiteral("cancelMultilingualEncoderUpgrade");

// Joins the service to a scripted session and, on request, to a recording host. The channel
// registry is shared by the whole process, so it is cleared before and after each test; the clear
// in TearDown also drops the host handler, which captures this fixture.
class EncoderUpgradeFixture : public ::testing::Test {
protected:
    void SetUp() override { ChannelRegistry::instance().clear(); }
    void TearDown() override { ChannelRegistry::instance().clear(); }

    // The host side: records every call it receives.
    void playHost() {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant) -> QCoro::Task<QVariant> {
            sent_ << method;
            // An empty answer still counts as success. A test that leaves out playHost has no
            // handler on the channel, and the service's calls fail instead.
            co_return QVariant();
        });
    }
    std::unique_ptr<NemotronEncoderUpgradeService> make(bool macOS = true) {
        speech_twins::EncoderUpgradeScript e;
        e.actsOnThisPlatform = [macOS] { return macOS; };
        // The service owns the flags it receives; session_ keeps a plain pointer so the test can
        // drive them. It stays null until the service asks for its flags, which the other-platform
        // test relies on.
        e.sessionFlags = [this]() -> std::unique_ptr<SpeechSessionFlags> {
            auto flags = std::make_unique<FakeSession>();
            session_ = flags.get();
            return flags;
        };
        return std::make_unique<NemotronEncoderUpgradeService>(e);
    }
    // Calls to the host finish in the event loop, so it gets real time to run before sent_ is
    // read.
    void settle() { rozi::test::processEventsFor(std::chrono::milliseconds(20)); }

    FakeSession *session_ = nullptr;
    QStringList sent_;
};

TEST_F(EncoderUpgradeFixture, IsRefusedWithoutSurroundings) {
    EXPECT_THROW(NemotronEncoderUpgradeService(nullptr), std::invalid_argument);
}

TEST_F(EncoderUpgradeFixture, TheWishFollowsTheSessionAndTheHostsReadyCall) {
    playHost();
    auto service = make();
    service->onInit();
    settle();
    EXPECT_EQ(sent_, QStringList{kStart}) << "no session at start: the host may upgrade";
    ASSERT_TRUE(session_);

    // The flag is written directly, so the change has to be signalled by hand.
    session_->initializing = true;
    emit session_->changed();
    settle();
    EXPECT_EQ(sent_.last(), kCancel) << "an initialising session stops the upgrade";

    // The host announces it is ready while the session runs: the answer is to cancel.
    session_->initializing = false;
    // No changed() follows this write, so the cancel expected below must come from the host's
    // ready call.
    session_->active = true;
    sent_.clear();
    const QVariant answer =
        rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("multilingualEncoderUpgradeReady"), 7));
    settle();
    EXPECT_FALSE(answer.isValid());
    EXPECT_EQ(sent_, QStringList{kCancel});

    session_->setActive(false);
    settle();
    EXPECT_EQ(sent_.last(), kStart) << "the session ended";

    // An unknown method has to surface as unimplemented, not as the empty answer that the ready
    // call gets.
    EXPECT_THROW(rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("somethingElse"))),
                 MissingPluginException);

    service->onClose();
    EXPECT_FALSE(MethodChannel(kChannel).hasMethodCallHandler());
    sent_.clear();
    // The pointer was borrowed from the service's flags, so it is dropped once the service has
    // closed.
    session_ = nullptr;
    settle();
    EXPECT_TRUE(sent_.isEmpty());
}

TEST_F(EncoderUpgradeFixture, AHostWithoutTheUpgradeOnlyLeavesDebugLines) {
    rozi::test::ScopedLogCapture logs;
    auto service = make();
    service->onInit();  // no host handler: every call meets a missing implementation
    // session_ is used without settling first, so onInit must have asked for the flags before it
    // returned.
    session_->setActive(true);
    settle();
    int deferred = 0;
    for (const auto &b : logs->breadcrumbs) {
        if (!b.message.contains(QStringLiteral("Optional multilingual encoder upgrade deferred: MissingPluginException")))
            continue;
        ++deferred;
        EXPECT_EQ(b.level, CrashLevel::Debug);
    }
    EXPECT_EQ(deferred, 2) << "start at init, cancel for the session";
    EXPECT_FALSE(logs->contains(QStringLiteral("Notify failed")));
}

TEST_F(EncoderUpgradeFixture, OtherPlatformsNeitherHandleTheChannelNorCallTheHost) {
    playHost();
    auto service = make(false);
    service->onInit();
    settle();
    EXPECT_TRUE(sent_.isEmpty());
    EXPECT_FALSE(MethodChannel(kChannel).hasMethodCallHandler());
    // Still null: the service did not even ask for a session to watch.
    EXPECT_EQ(session_, nullptr);
}

}  // namespace
