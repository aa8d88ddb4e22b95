// The desktop quit sequence on virtual time: one sequence at a time however often the window is
// closed, bounded calls to the App, and the confirmation asked only while something is running.
#include "shell/quit_flow.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <stdexcept>
#include <utility>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kChannel = QStringLiteral("com.example.dize_dedare/app_state");

// The App's side of the channel as the test sets it up.
struct FakeApp {
    QString quitState = QStringLiteral("none");
    Clock::Duration quitStateDelay{0};
    Clock::Duration cleanupDelay{0};
    QStringList calls;
};
FakeApp *g_app = nullptr;

QCoro::Task<QVariant> answerAfter(Clock::Duration delay, QVariant value) {
    if (delay.count() > 0) co_await Clock::instance().sleep(delay);
    co_return value;
}

class AppMainQuitFlow : public ::testing::Test {
protected:
    void SetUp() override {
        g_app = &app_;
        ChannelRegistry::instance().setMethodHandler(kChannel, [](QString method, QVariant) {
            g_app->calls << method;
            if (method == QLatin1String("quitState")) return answerAfter(g_app->quitStateDelay, g_app->quitState);
            return answerAfter(g_app->cleanupDelay, true);
        });
    }
    void TearDown() override {
        // The fake App's late answers (an hour in some cases) end with the test.
        advance(std::chrono::hours(1));
        ChannelRegistry::instance().removeMethodHandler(kChannel);
        g_app = nullptr;
    }
    // Lets queued channel calls and their answers run (virtual time stands still).
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void advance(Clock::Duration by) {
        clock_->advance(by);
        settle();
    }

    ScopedVirtualClock clock_;
    FakeApp app_;
    int confirms_ = 0;
    int quits_ = 0;
};

TEST_F(AppMainQuitFlow, ClosingAgainWhileTheSequenceRunsStartsNoSecondDialogOrCleanUp) {
    app_.quitState = "active";
    app_.cleanupDelay = 10s;
    QuitFlow *flowPtr = nullptr;
    QuitFlow flow(
        [&](const QString &state) {
            ++confirms_;
            EXPECT_EQ(state, "active");
            // The user closes the window again while the dialog is open.
            EXPECT_FALSE(flowPtr->request());
            return true;
        },
        [&] { ++quits_; });
    flowPtr = &flow;

    EXPECT_TRUE(flow.request());
    EXPECT_FALSE(flow.request());  // before the App has even answered
    settle();
    EXPECT_EQ(confirms_, 1);
    EXPECT_FALSE(flow.request());  // during the clean-up
    advance(9s);
    EXPECT_EQ(quits_, 0);
    advance(1s);
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(app_.calls, (QStringList{"quitState", "stopSessionAndCleanup"}));
    EXPECT_TRUE(flow.hasQuit());
    EXPECT_FALSE(flow.request());  // the window may close now; nothing runs again
    settle();
    EXPECT_EQ(confirms_, 1);
    EXPECT_EQ(quits_, 1);
}

// A confirmation dialog that fails must not leave the window unable to start another quit.
TEST_F(AppMainQuitFlow, AFailingConfirmationCancelsAndTheNextCloseAsksAgain) {
    app_.quitState = "active";
    bool failNext = true;
    QuitFlow flow(
        [&](const QString &) -> bool {
            ++confirms_;
            if (std::exchange(failNext, false)) throw std::runtime_error("dialog failed");
            return true;
        },
        [&] { ++quits_; });
    EXPECT_TRUE(flow.request());
    settle();
    EXPECT_EQ(confirms_, 1);
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(flow.request());
    settle();
    EXPECT_EQ(confirms_, 2);
    advance(1s);
    EXPECT_EQ(quits_, 1);
}

TEST_F(AppMainQuitFlow, StuckCleanUpQuitsWithAWarningWhenItsLimitRunsOut) {
    app_.cleanupDelay = std::chrono::hours(1);
    rozi::test::ScopedLogCapture logs;
    QuitFlow flow([&](const QString &) { return ++confirms_, true; }, [&] { ++quits_; });
    flow.request();
    settle();
    advance(QuitFlow::kCleanupLimit - 1ms);
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(flow.isRunning());
    advance(1ms);
    EXPECT_EQ(quits_, 1);
    EXPECT_FALSE(flow.isRunning());
    EXPECT_EQ(confirms_, 0);  // nothing was running: no dialog
    EXPECT_TRUE(logs->contains("did not finish within 15 s; quitting anyway"));
}

TEST_F(AppMainQuitFlow, UnansweredQuitStateCountsAsNothingRunning) {
    app_.quitState = "active";
    app_.quitStateDelay = std::chrono::hours(1);
    QuitFlow flow([&](const QString &) { return ++confirms_, true; }, [&] { ++quits_; });
    flow.request();
    settle();
    advance(QuitFlow::kQuitStateLimit);
    EXPECT_EQ(confirms_, 0);
    EXPECT_EQ(app_.calls, (QStringList{"quitState", "stopSessionAndCleanup"}));
    EXPECT_EQ(quits_, 1);
}

TEST_F(AppMainQuitFlow, DeclinedQuitKeepsTheWindowAndTheNextCloseAsksAgain) {
    app_.quitState = "finalizing";
    QuitFlow flow([&](const QString &) { return ++confirms_, false; }, [&] { ++quits_; });
    EXPECT_TRUE(flow.request());
    settle();
    EXPECT_FALSE(flow.isRunning());
    EXPECT_TRUE(flow.request());
    settle();
    EXPECT_EQ(confirms_, 2);
    EXPECT_EQ(quits_, 0);
    EXPECT_FALSE(app_.calls.contains("stopSessionAndCleanup"));
}

TEST(AppMainQuitTexts, ComeFromTheCatalogue) {
    EXPECT_EQ(QuitFlow::confirmationTitle(), "Quit Rozi");
    EXPECT_EQ(QuitFlow::confirmationText("active"), "A session is still running. Stop it and quit Rozi?");
    EXPECT_EQ(QuitFlow::confirmationText("finalizing"), "Rozi is still processing your last session. Quit anyway?");
    EXPECT_EQ(QuitFlow::cancelLabel(), "Cancel");
}

}  // namespace
