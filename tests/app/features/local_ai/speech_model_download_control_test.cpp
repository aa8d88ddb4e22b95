// The pause/cancel control of a model transfer: checkpoints wait while paused or stopping, tokens
// are refused while busy, stops run in call order with the hook installed when they began, and a
// cancel is final.
#include "core/downloads/speech_model_download_control.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool done = false;
    bool cancelled = false;
    std::optional<DesktopSpeechDownloadReason> failure;
};

QCoro::Task<void> drive(QCoro::Task<void> task, std::shared_ptr<Outcome> out) {
    try {
        co_await std::move(task);
    } catch (const SpeechModelDownloadCancelled &) {
        out->cancelled = true;
    } catch (const SpeechModelDownloadFailure &e) {
        out->failure = e.reason;
    }
    out->done = true;
}

std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
    auto out = std::make_shared<Outcome>();
    drive(std::move(task), out);
    return out;
}

TEST(SpeechModelDownloadControl, PauseAbortsTheRequestAndHoldsCheckpointsUntilResume) {
    ScopedVirtualClock clock;
    auto control = SpeechModelDownloadControl::create();
    std::vector<bool> hookCalls;
    control->setStopHook([&hookCalls](bool cancelled) -> QCoro::Task<void> {
        hookCalls.push_back(cancelled);
        co_await Clock::instance().sleep(1s);  // the native side takes a moment to stop
    });
    const auto token = control->tokenForRequest();
    auto paused = start(control->pause());
    EXPECT_TRUE(token->isCancelled());
    EXPECT_EQ(token->reason(), "Speech model download paused");
    EXPECT_THROW(control->tokenForRequest(), SpeechModelDownloadFailure);  // paused: manager busy
    auto checkpoint = start(control->checkpoint());
    clock->advance(2s);
    EXPECT_TRUE(paused->done);
    EXPECT_EQ(hookCalls, std::vector<bool>{false});
    EXPECT_FALSE(checkpoint->done);  // still paused
    control->resume();
    clock->flush();
    EXPECT_TRUE(checkpoint->done);
    EXPECT_FALSE(checkpoint->cancelled);
    EXPECT_NO_THROW(control->tokenForRequest());
}

TEST(SpeechModelDownloadControl, CancelIsFinalWakesPausedCheckpointsAndRunsAfterThePause) {
    ScopedVirtualClock clock;
    auto control = SpeechModelDownloadControl::create();
    std::vector<bool> hookCalls;
    control->setStopHook([&hookCalls](bool cancelled) -> QCoro::Task<void> {
        hookCalls.push_back(cancelled);
        co_await Clock::instance().sleep(1s);
    });
    auto paused = start(control->pause());
    auto checkpoint = start(control->checkpoint());
    auto cancelled = start(control->cancel());
    auto again = start(control->cancel());
    clock->advance(3s);
    EXPECT_TRUE(cancelled->done && again->done && paused->done);
    EXPECT_EQ(hookCalls, (std::vector<bool>{false, true}));  // in call order, each once
    EXPECT_TRUE(checkpoint->cancelled);
    EXPECT_FALSE(control->isPaused());
    EXPECT_THROW(control->tokenForRequest(), SpeechModelDownloadCancelled);
    control->resume();
    auto late = start(control->checkpoint());
    EXPECT_TRUE(late->cancelled);
}

TEST(SpeechModelDownloadControl, AFailingStopHookFailsThePauseAndTheWaitingCheckpoint) {
    ScopedVirtualClock clock;
    auto control = SpeechModelDownloadControl::create();
    control->setStopHook([](bool) -> QCoro::Task<void> {
        co_await Clock::instance().sleep(1s);
        throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Disk);
    });
    auto paused = start(control->pause());
    control->resume();
    auto checkpoint = start(control->checkpoint());
    clock->advance(2s);
    EXPECT_EQ(paused->failure, DesktopSpeechDownloadReason::Disk);
    EXPECT_EQ(checkpoint->failure, DesktopSpeechDownloadReason::Disk);
    auto after = start(control->checkpoint());  // the failed stop is no longer pending
    EXPECT_TRUE(after->done);
    EXPECT_FALSE(after->failure);
}

}  // namespace
