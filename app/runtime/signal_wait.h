#pragma once

#include "clock.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace signal_wait_detail {

// What a signal carries, in the shape qCoro(sender, signal) resumes with: the argument of a
// one-argument signal, a tuple of the arguments otherwise (empty for a signal without any).
template <typename T, typename FuncPtr>
using SignalValue = typename QCoro::detail::QCoroSignal<T, FuncPtr>::result_type::value_type;

template <typename Value>
struct WaitState {
    std::coroutine_handle<> waiter;
    std::optional<Value> value;

    // Resumes the waiter once; a late or second call finds no waiter and does nothing.
    void wake() {
        if (auto handle = std::exchange(waiter, {})) handle.resume();
    }
};

template <typename T, typename FuncPtr>
class SignalOrDestroyed {
public:
    using Value = SignalValue<T, FuncPtr>;

    SignalOrDestroyed(T *sender, FuncPtr signal) : sender_(sender), signal_(signal) {}
    // Movable only before it is awaited (the promise takes the awaiter by value).
    SignalOrDestroyed(SignalOrDestroyed &&) noexcept = default;
    SignalOrDestroyed &operator=(SignalOrDestroyed &&) = delete;
    ~SignalOrDestroyed() { release(); }

    bool await_ready() const noexcept { return sender_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        // Queued, as qCoro delivers a signal: the waiter never runs inside the emitter's call.
        // A queued call still pending when the sender goes is dropped with the sender.
        fired_ = QObject::connect(
            sender_.data(), signal_, sender_.data(),
            [state = state_](auto &&...args) {
                if (!state->waiter) return;
                state->value.emplace(std::forward<decltype(args)>(args)...);
                state->wake();
            },
            Qt::QueuedConnection);
        // Direct: once the sender is being destroyed nothing of it will ever run again, so the
        // waiter resumes now, with no value, and finds its pointers to the sender already null.
        gone_ = QObject::connect(sender_.data(), &QObject::destroyed, [state = state_] { state->wake(); });
    }

    std::optional<Value> await_resume() {
        release();
        return std::move(state_->value);
    }

private:
    void release() {
        if (!state_) return;  // moved from
        state_->waiter = {};
        QObject::disconnect(fired_);
        QObject::disconnect(gone_);
    }

    QPointer<T> sender_;
    FuncPtr signal_;
    std::shared_ptr<WaitState<Value>> state_ = std::make_shared<WaitState<Value>>();
    QMetaObject::Connection fired_;
    QMetaObject::Connection gone_;
};

}  // namespace signal_wait_detail

// Awaits the next emission of `signal` from `sender`, like qCoro(sender, signal), and resumes with
// what it carried; resumes with no value instead when `sender` is null or is destroyed before it
// emits. A plain qCoro wait on a sender that goes first never resumes: its coroutine (and all
// that awaits it) would stay suspended for good. The no-value resumption runs inside the sender's
// destruction, so the waiter (and whatever awaits it) must only see that its sender is gone and
// stop; a chain that would go on using the sender's owners keeps the plain wait.
template <typename T, typename FuncPtr>
QCoro::Task<std::optional<signal_wait_detail::SignalValue<T, FuncPtr>>> signalOrDestroyed(T *sender, FuncPtr signal) {
    signal_wait_detail::SignalOrDestroyed<T, FuncPtr> wait(sender, signal);
    co_return co_await std::move(wait);
}

// Sleeps `delay` of the Clock like Clock::sleep, but ends at once when `owner` is destroyed first
// (the timer is its child): the pause of an object that goes never outlives it. As after every
// co_await, the caller re-checks its owner before going on.
inline QCoro::Task<void> sleepWhileAlive(QObject *owner, Clock::Duration delay) {
    QPointer<ClockTimer> timer(Clock::instance().createTimer(owner));
    // The wait can end inside the timer's own signal: the timer is deleted later, never at once.
    struct TimerRelease {
        QPointer<ClockTimer> &timer;
        ~TimerRelease() {
            if (timer) timer->deleteLater();
        }
    } guard{timer};
    timer->setSingleShot(true);
    timer->start(delay);
    co_await signalOrDestroyed(timer.data(), &ClockTimer::timeout);
}
