#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace firebase {

// The closing state of one app. Once closed, the layer refuses new requests, and every wait
// registered here ends at once: a request or batch wait still suspended when the app goes would
// otherwise never resume, and its coroutine (with all that awaits it) would stay suspended for good.
class Closing {
public:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool signalled = false;
        // Resumes the waiter once; a late or second call finds no handle and does nothing.
        void wake() {
            if (auto h = std::exchange(handle, {})) h.resume();
        }
    };

    Closing() = default;
    Closing(const Closing &) = delete;
    Closing &operator=(const Closing &) = delete;

    bool closed() const { return closed_; }

    // Marks the state closed, then resumes every registered waiter here and now, while its owner is
    // still whole. A resumed waiter runs on synchronously and finds closed() true; a wait it starts
    // ends at once.
    void close() {
        closed_ = true;
        while (!waiters_.empty()) {
            auto pending = std::exchange(waiters_, {});
            for (const auto &w : pending)
                if (auto waiter = w.lock()) waiter->wake();
        }
    }

    void add(const std::shared_ptr<Waiter> &waiter) {
        std::erase_if(waiters_, [](const auto &w) { return w.expired(); });
        waiters_.push_back(waiter);
    }

private:
    bool closed_ = false;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

namespace closing_detail {

template <typename T, typename FuncPtr>
class SignalOrClosed {
public:
    SignalOrClosed(Closing &closing, T *sender, FuncPtr signal) : closing_(closing), sender_(sender), signal_(signal) {}
    SignalOrClosed(SignalOrClosed &&) noexcept = default;
    SignalOrClosed &operator=(SignalOrClosed &&) = delete;
    ~SignalOrClosed() { release(); }

    bool await_ready() const noexcept { return closing_.closed() || sender_.isNull(); }

    void await_suspend(std::coroutine_handle<> handle) {
        state_->handle = handle;
        closing_.add(state_);
        // Queued, as qCoro delivers a signal: the waiter never runs inside the emitter's call.
        fired_ = QObject::connect(
            sender_.data(), signal_, sender_.data(),
            [state = state_](auto &&...) {
                if (!state->handle) return;
                state->signalled = true;
                state->wake();
            },
            Qt::QueuedConnection);
    }

    bool await_resume() {
        release();
        return state_ && state_->signalled;
    }

private:
    void release() {
        if (!state_) return;  // moved from
        state_->handle = {};
        QObject::disconnect(fired_);
    }

    Closing &closing_;
    QPointer<T> sender_;
    FuncPtr signal_;
    std::shared_ptr<Closing::Waiter> state_ = std::make_shared<Closing::Waiter>();
    QMetaObject::Connection fired_;
};

}  // namespace closing_detail

// Awaits the next emission of `signal` from `sender` (whatever it carries is dropped), or the close
// of `closing`, whichever comes first. True when the signal came; false when `closing` is or
// becomes closed (then at once, inside close()), or when `sender` is null.
template <typename T, typename FuncPtr>
QCoro::Task<bool> signalOrClosed(Closing *closing, T *sender, FuncPtr signal) {
    closing_detail::SignalOrClosed<T, FuncPtr> wait(*closing, sender, signal);
    co_return co_await std::move(wait);
}

}  // namespace firebase
