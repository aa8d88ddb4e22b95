#pragma once

// Runs one blocking job on a short-lived thread of the global pool and resumes the awaiting
// coroutine on the main event loop with its result (or its exception). The job gets only what it
// captured by value; it must not touch main-loop objects.
#include "runtime/async_event.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace background_worker_detail {

template <typename T>
struct State {
    AsyncEvent done;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
};

}  // namespace background_worker_detail

template <typename T>
QCoro::Task<T> runInBackground(std::function<T()> job) {
    auto state = std::make_shared<background_worker_detail::State<T>>();
    QObject *mainContext = QCoreApplication::instance();
    QThreadPool::globalInstance()->start([state, job = std::move(job), mainContext]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                job();
            } else {
                state->value.emplace(job());
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        QMetaObject::invokeMethod(mainContext, [state] { state->done.set(); }, Qt::QueuedConnection);
    });
    co_await state->done;
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

// Lets other pending work of the event loop run first: resumes on a later turn of the loop (not a
// timer, so virtual time need not move).
inline QCoro::Task<void> yieldToEventLoop() {
    auto done = std::make_shared<AsyncEvent>();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done->set(); }, Qt::QueuedConnection);
    co_await *done;
}
