#pragma once

#include "async_event.h"
#include "clock.h"
#include "shared_task.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// The text of a caught exception: what() of a std::exception, else (any other type, or no
// exception at all) "unknown error".
QString exceptionText(const std::exception_ptr &error);
QString exceptionText(const std::exception &error);

// How a fire-and-forget failure is logged.
enum class FailureLogLevel { Warning, Error };

namespace task_helpers_detail {

// Logs `failureMessage` with the text of the exception in flight (call inside a catch block).
void logCurrentFailure(const QString &failureMessage, FailureLogLevel level);

template <typename F>
using FactoryResult = std::invoke_result_t<F &>;

template <typename T>
QCoro::Task<void> forget(QCoro::Task<T> task, QString failureMessage, FailureLogLevel level) {
    try {
        co_await task;
    } catch (...) {
        logCurrentFailure(failureMessage, level);
    }
}

// The callable lives in this frame until its task has finished, so a lambda's captures stay valid.
template <typename F>
QCoro::Task<void> forgetFactory(F factory, QString failureMessage, FailureLogLevel level) {
    try {
        co_await std::invoke(factory);
    } catch (...) {
        logCurrentFailure(failureMessage, level);
    }
}

}  // namespace task_helpers_detail

// Lets `task` run to its end without anyone awaiting it; its result is dropped and a failure is
// logged through the logger as `failureMessage` with the exception's text as the error.
template <typename T>
void fireAndForget(QCoro::Task<T> task, QString failureMessage,
                   FailureLogLevel level = FailureLogLevel::Error) {
    task_helpers_detail::forget<T>(std::move(task), std::move(failureMessage), level);
}

// Same for a callable that returns a task; the callable (and what it captured) is kept alive until
// that task has finished. A throw from the callable itself is logged the same way.
template <typename F>
void fireAndForget(F factory, QString failureMessage, FailureLogLevel level = FailureLogLevel::Error) {
    task_helpers_detail::forgetFactory<F>(std::move(factory), std::move(failureMessage), level);
}

// Awaits `task` for at most `limit` of the Clock. When the limit passes first, throws TimeoutError:
// the limit ends only the wait, never the work, which runs on to its end with its late result (or
// failure) dropped. A failure of the task within the limit is rethrown as it is. This is the one
// time-limited wait of the App; a caller that needs its own error type catches TimeoutError.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Clock::Duration limit) {
    SharedTask<T> shared(std::move(task));
    if constexpr (std::is_void_v<T>) {
        co_await shared.get(limit);
    } else {
        co_return co_await shared.get(limit);
    }
}

// The winner of a race: the index of the first task to finish and, for non-void tasks, its value.
template <typename T>
struct Raced {
    std::size_t index;
    T value;
};
template <>
struct Raced<void> {
    std::size_t index;
};

namespace task_helpers_detail {

template <typename T>
struct RaceState {
    AsyncEvent decided;
    std::optional<Raced<T>> winner;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> runner(QCoro::Task<T> task, std::size_t index, std::shared_ptr<RaceState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            if (!state->decided.isSet()) state->winner.emplace(Raced<void>{index});
        } else {
            T value = co_await task;
            if (!state->decided.isSet()) state->winner.emplace(Raced<T>{index, std::move(value)});
        }
    } catch (...) {
        if (!state->decided.isSet()) state->error = std::current_exception();
    }
    state->decided.set();
}

}  // namespace task_helpers_detail

// Completes with the first of `tasks` to finish: its index and value, or its exception when it
// failed. The others run on to their ends, their results dropped. Throws std::invalid_argument
// for an empty list.
template <typename T>
QCoro::Task<Raced<T>> race(std::vector<QCoro::Task<T>> tasks) {
    if (tasks.empty()) throw std::invalid_argument("race of no tasks");
    auto state = std::make_shared<task_helpers_detail::RaceState<T>>();
    for (std::size_t i = 0; i < tasks.size(); ++i) task_helpers_detail::runner<T>(std::move(tasks[i]), i, state);
    co_await state->decided;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->winner);
}
