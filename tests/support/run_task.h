#pragma once

// Runs a QCoro::Task to completion from a plain test body by spinning the event loop.
// The real-time guard only bounds a hang: when it expires the test fails and runTask throws,
// so a stuck coroutine never blocks the suite. It never paces a test; virtual time is driven
// by the test itself (VirtualClock::advance) or through runTaskAdvancing.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace rozi::test {

inline constexpr std::chrono::milliseconds kTaskGuard{30'000};

struct TaskGuardExpired : std::runtime_error {
    TaskGuardExpired() : std::runtime_error("task did not finish before the real-time guard expired") {}
};

namespace detail {

template <typename T>
struct TaskState {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}

template <typename T>
T finish(const std::shared_ptr<TaskState<T>> &state) {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace detail

// Spins the event loop until `task` finishes; returns its value or rethrows its exception.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds guard = kTaskGuard) {
    auto state = std::make_shared<detail::TaskState<T>>();
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(guard);
        loop.exec();
        state->loop = nullptr;
        if (!state->done) {
            ADD_FAILURE() << "runTask: the real-time guard expired before the task finished";
            throw TaskGuardExpired();
        }
    }
    return detail::finish<T>(state);
}

// Like runTask, for tasks that wait on virtual time: between turns of the event loop it calls
// `advance` (typically `[&] { clock->advance(100ms); }`) until the task finishes.
template <typename T>
T runTaskAdvancing(QCoro::Task<T> task, const std::function<void()> &advance,
                   std::chrono::milliseconds guard = kTaskGuard) {
    auto state = std::make_shared<detail::TaskState<T>>();
    auto driver = detail::drive<T>(std::move(task), state);
    const QDeadlineTimer deadline(guard);
    while (!state->done) {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "runTaskAdvancing: the real-time guard expired before the task finished";
            throw TaskGuardExpired();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!state->done) advance();
    }
    return detail::finish<T>(state);
}

// A task started now and driven by the event loop while the test works.
template <typename T>
struct Started {
    std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
    std::optional<QCoro::Task<void>> driver;
    bool done() const { return state->done; }
    T result() { return detail::finish<T>(state); }
    std::exception_ptr error() const { return state->error; }
};

template <typename T>
std::unique_ptr<Started<T>> startTask(QCoro::Task<T> task) {
    auto s = std::make_unique<Started<T>>();
    s->driver.emplace(detail::drive<T>(std::move(task), s->state));
    return s;
}

// Runs the event loop for `wait` of real time. A step of runTaskAdvancing that talks to a loopback
// server or a child process calls it before moving virtual time on: otherwise, on a loaded machine,
// a virtual time limit can run out in a burst of empty turns before the peer has answered.
inline void processEventsFor(std::chrono::milliseconds wait) {
    QEventLoop loop;
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processes queued events until `condition` holds; fails the test when the guard expires first.
inline bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds guard = kTaskGuard) {
    const QDeadlineTimer deadline(guard);
    QTimer ticker;  // wakes the blocking wait below so the deadline is checked
    ticker.start(10);
    while (!condition()) {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "spinUntil: the real-time guard expired before the condition held";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace rozi::test
