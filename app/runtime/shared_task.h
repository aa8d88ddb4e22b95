#pragma once

#include "async_event.h"
#include "clock.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

// A wait that ran out of time. The awaited work itself goes on; only the wait ended.
struct TimeoutError : std::runtime_error {
    explicit TimeoutError(const std::string &what = "operation timed out") : std::runtime_error(what) {}
};

// The result of one running task that any number of callers can await, each through get()
// (a QCoro::Task can be awaited only once). The work starts when the SharedTask is made and runs
// to its end even when every SharedTask and every waiter is gone. A failure is rethrown to each
// waiter. T must be copyable (every waiter gets a copy).
template <typename T>
class SharedTask {
    struct State {
        AsyncEvent done;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };

public:
    // An empty handle: isValid() is false and get() must not be called.
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
        drive(std::move(task), state_);
    }

    bool isValid() const { return bool(state_); }
    bool isReady() const { return state_ && state_->done.isSet(); }
    bool hasFailed() const { return isReady() && state_->error; }

    // Awaits the result.
    QCoro::Task<T> get() const { return waitOn(state_, std::nullopt); }
    // Awaits the result for at most `limit` of the Clock; throws TimeoutError when it passes.
    QCoro::Task<T> get(Clock::Duration limit) const { return waitOn(state_, limit); }

private:
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done.set();
    }

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state, std::optional<Clock::Duration> limit) {
        if (!state->done.isSet()) {
            if (!limit) {
                co_await state->done;
            } else {
                // Either the result or the time-out wakes this waiter, whichever comes first.
                auto wake = std::make_shared<AsyncEvent>();
                state->done.onSet([wake] { wake->set(); });
                ClockTimer *timer = Clock::instance().createTimer();
                timer->setSingleShot(true);
                QObject::connect(timer, &ClockTimer::timeout, timer, [wake] { wake->set(); });
                timer->start(*limit);
                co_await *wake;
                timer->stop();
                timer->deleteLater();
                if (!state->done.isSet()) throw TimeoutError();
            }
        }
        if (state->error) std::rethrow_exception(state->error);
        // A copy for each waiter: co_return of a non-const lvalue would move the shared result out.
        if constexpr (!std::is_void_v<T>) co_return T(*state->value);
    }

    std::shared_ptr<State> state_;
};
