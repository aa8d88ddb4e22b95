#include "desktop_llama_helper_launches.h"

#include "desktop_llama_helper_operations.h"
#include "core/ai/llm_exception.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"

#include <algorithm>
#include <chrono>

namespace {

// A task that fails with the local code.
QCoro::Task<void> failWith(QString code) {
    throw LLMException::local(code);
    co_return;
}

}  // namespace

LocalAiHelperLaunches::LocalAiHelperLaunches(LocalAiHelperLaunchSteps &steps) : steps_(steps) {}

QCoro::Task<void> LocalAiHelperLaunches::launch() {
    if (!spawnInFlight_.isValid() || spawnInFlight_.isReady()) {
        // The run waits at its gate until it is remembered, so a caller woken inside it shares it.
        auto gate = std::make_shared<AsyncEvent>();
        spawnInFlight_ = SharedTask<void>(runLaunch(gate));
        gate->set();
    }
    SharedTask<void> spawn = spawnInFlight_;
    co_await spawn.get();
}

QCoro::Task<void> LocalAiHelperLaunches::runLaunch(std::shared_ptr<AsyncEvent> gate) {
    auto hold = steps_.keepAlive();
    co_await *gate;
    try {
        co_await steps_.spawnHelper();
    } catch (...) {
        const auto error = std::current_exception();
        const QString code = localAiHelperFailureCode(error).value_or(QStringLiteral("local_helper_launch_failed"));
        if (code == QLatin1String("local_helper_version_mismatch")) {
            permanentFailure_ = code;
        } else {
            schedule(code, Mode::restart);
        }
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> LocalAiHelperLaunches::settle() {
    if (hasRecoveryInFlight()) {
        SharedTask<void> recovery = recoveryInFlight_;
        co_await recovery.get();
    }
    if (spawnInFlight_.isValid() && !spawnInFlight_.isReady()) {
        SharedTask<void> spawn = spawnInFlight_;
        co_await spawn.get();
    }
}

SharedTask<void> LocalAiHelperLaunches::restart(QString code) {
    if (steps_.isClosing()) return SharedTask<void>(failWith(QStringLiteral("local_helper_terminated")));
    if (permanentFailure_) return SharedTask<void>(failWith(*permanentFailure_));
    return beginRecovery(std::move(code), Mode::restart);
}

SharedTask<void> LocalAiHelperLaunches::stopForPermanentFailure(QString code) {
    if (steps_.isClosing()) return SharedTask<void>(failWith(QStringLiteral("local_helper_terminated")));
    permanentFailure_ = code;
    return beginRecovery(std::move(code), Mode::permanentStop);
}

// One recovery at a time: a request while one runs joins it.
SharedTask<void> LocalAiHelperLaunches::beginRecovery(QString code, Mode mode) {
    if (hasRecoveryInFlight()) return recoveryInFlight_;
    if (recoveryTimer_) recoveryTimer_->deleteLater();
    recoveryTimer_.clear();
    recovering_ = true;
    auto gate = std::make_shared<AsyncEvent>();
    recoveryInFlight_ = SharedTask<void>(runRecovery(code, mode, gate));
    gate->set();
    return recoveryInFlight_;
}

// Stops the current helper; a restart then spawns a new one. A failure schedules another attempt.
QCoro::Task<void> LocalAiHelperLaunches::runRecovery(QString code, Mode mode, std::shared_ptr<AsyncEvent> gate) {
    auto hold = steps_.keepAlive();
    co_await *gate;
    try {
        auto terminating = steps_.stopHelper(code);
        co_await std::move(terminating);
        if (mode == Mode::restart && !steps_.isClosing()) co_await steps_.spawnHelper();
    } catch (...) {
        const auto error = std::current_exception();
        schedule(code, mode);
        std::rethrow_exception(error);
    }
    recovering_ = false;
    recoveryAttempts_ = 0;
}

void LocalAiHelperLaunches::schedule(QString code, Mode mode) {
    if (steps_.isClosing() || recoveryTimer_) return;
    recovering_ = true;
    const int n = std::clamp(recoveryAttempts_, 0, 8);
    const auto delay = std::clamp<std::chrono::milliseconds::rep>(2000LL << n, 2000, 30000);
    ++recoveryAttempts_;
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    recoveryTimer_ = timer;
    connect(timer, &ClockTimer::timeout, this, [this, timer, code, mode] {
        auto hold = steps_.keepAlive();
        if (!hold) return;
        if (recoveryTimer_ == timer) recoveryTimer_.clear();
        timer->deleteLater();
        if (steps_.isClosing()) return;
        // The run's own failure schedules the next attempt.
        SharedTask<void> run = mode == Mode::restart ? restart(code) : stopForPermanentFailure(code);
        fireAndForget([run]() -> QCoro::Task<void> {
            try {
                co_await run.get();
            } catch (...) {
            }
        }, QStringLiteral("[LocalLLM] Helper recovery failed"), FailureLogLevel::Warning);
    });
    timer->start(std::chrono::milliseconds(delay));
}

void LocalAiHelperLaunches::cancelScheduled() {
    if (recoveryTimer_) recoveryTimer_->deleteLater();
    recoveryTimer_.clear();
    recovering_ = false;
}
