#pragma once

#include "async_event.h"
#include "task_helpers.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

// A job that was still waiting when its queue was cleared or destroyed; it never ran.
struct SerialQueueCancelled : std::runtime_error {
    SerialQueueCancelled() : std::runtime_error("serial queue job dropped before it started") {}
};

// Runs jobs one after another on the main event loop, in the order they were added. Each job is
// a callable returning a QCoro::Task; it starts on a fresh turn of the event loop once every
// earlier job has ended (failed ones included), and the callable, with whatever it captured, is
// kept alive until its task has finished.
class SerialQueue : public QObject {
    Q_OBJECT
public:
    explicit SerialQueue(QObject *parent = nullptr);
    // Waiting jobs are dropped (their awaiters get SerialQueueCancelled); a running job finishes.
    ~SerialQueue() override;

    // Adds `job`; the returned task completes with the job's result or rethrows its failure.
    // The job is queued at once, whether or not the returned task is awaited.
    template <typename F>
    auto run(F job) -> QCoro::Task<typename std::invoke_result_t<F &>::value_type> {
        using T = typename std::invoke_result_t<F &>::value_type;
        auto entry = std::make_unique<Job<F, T>>(std::move(job));
        auto state = entry->state;
        append(std::move(entry));
        return awaitResult<T>(std::move(state));
    }

    // Adds `job` without a result; its failure is logged as `failureMessage`.
    template <typename F>
    void post(F job, QString failureMessage, FailureLogLevel level = FailureLogLevel::Error) {
        fireAndForget(run(std::move(job)), std::move(failureMessage), level);
    }

    // Jobs waiting plus the one running.
    int pendingCount() const { return int(waiting_.size()) + (running_ ? 1 : 0); }
    bool isIdle() const { return pendingCount() == 0; }

    // Drops every job that has not started yet; the running one goes on.
    void clearPending();

    // Completes once the queue has no job waiting or running (at once when idle).
    QCoro::Task<void> whenIdle();

signals:
    void becameIdle();

private:
    template <typename T>
    struct Result {
        AsyncEvent done;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };

    struct JobBase {
        virtual ~JobBase() = default;
        virtual QCoro::Task<void> start() = 0;
        virtual void cancel() = 0;
    };

    template <typename F, typename T>
    struct Job final : JobBase {
        explicit Job(F f) : fn(std::move(f)), state(std::make_shared<Result<T>>()) {}
        QCoro::Task<void> start() override {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::invoke(fn);
                } else {
                    state->value.emplace(co_await std::invoke(fn));
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            state->done.set();
        }
        void cancel() override {
            state->error = std::make_exception_ptr(SerialQueueCancelled());
            state->done.set();
        }
        F fn;
        std::shared_ptr<Result<T>> state;
    };

    template <typename T>
    static QCoro::Task<T> awaitResult(std::shared_ptr<Result<T>> state) {
        co_await state->done;
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
    }

    static QCoro::Task<void> execute(QPointer<SerialQueue> queue, std::unique_ptr<JobBase> job);

    void append(std::unique_ptr<JobBase> job);
    void schedule();
    void startNext();
    void finished();

    std::deque<std::unique_ptr<JobBase>> waiting_;
    bool running_ = false;
    bool scheduled_ = false;
    std::shared_ptr<AsyncEvent> idle_;
};
