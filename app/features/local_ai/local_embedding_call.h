#pragma once

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "core/ai/llm_request_scope.h"

#include <memory>

// One local embedding call: its scope, its deadline and its result, which completes once (taken
// or none), possibly before the run ends (an expiry while native work still runs).
class LocalEmbeddingCall : public std::enable_shared_from_this<LocalEmbeddingCall> {
public:
    explicit LocalEmbeddingCall(EmbeddingWorkScope scope);
    ~LocalEmbeddingCall();

    // Expires the call after `timeout` (or the scope's remaining budget, if shorter), or when
    // the scope is invalidated. Called once, right after construction.
    void arm(Clock::Duration timeout);

    const EmbeddingWorkScope &scope() const { return scope_; }
    AsyncEvent &resultReady() { return resultReady_; }
    bool accepted() const { return accepted_; }
    // Still wanted: not expired, current for its caller and within its budget.
    bool current() const;
    // The native work was handed to the engine (an expiry then cancels it).
    void markDispatched() { dispatched_ = true; }
    // The run is over: an expiry no longer changes the call.
    void finish() { finished_ = true; }
    // Stops the deadline and completes the result: taken when the run took it and it is still wanted.
    void deliver(bool taken);
    // The admission was refused: the caller hears of it while it still wants the result.
    void refused();

private:
    void complete(bool taken);
    void expire();

    EmbeddingWorkScope scope_;
    AsyncEvent resultReady_;
    bool accepted_ = false;
    bool expired_ = false;
    bool dispatched_ = false;
    bool finished_ = false;
    ClockTimer *timer_ = nullptr;
};
