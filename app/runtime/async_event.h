#pragma once

#include <qcoro/qcorotask.h>  // brings std::coroutine_handle in a form moc can read
#include <functional>
#include <utility>
#include <vector>

// A one-shot event of the main event loop: coroutines co_await it, set() resumes them all at once
// (in the order they started waiting) and every later co_await completes without suspending.
// Not thread-safe: everything runs on the main event loop.
class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent &) = delete;
    AsyncEvent &operator=(const AsyncEvent &) = delete;

    bool isSet() const { return set_; }

    // Sets the event and runs every waiter now. A second call does nothing.
    void set() {
        if (set_) return;
        set_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto &resume : waiters) resume();
    }

    // Calls `fn` when the event is set (at once when it already is).
    void onSet(std::function<void()> fn) {
        if (set_) {
            fn();
            return;
        }
        waiters_.push_back(std::move(fn));
    }

    auto operator co_await() noexcept {
        struct Awaiter {
            AsyncEvent &event;
            bool await_ready() const noexcept { return event.set_; }
            void await_suspend(std::coroutine_handle<> h) { event.waiters_.push_back([h] { h.resume(); }); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool set_ = false;
    std::vector<std::function<void()>> waiters_;
};
