/*
 * Races one embedding run against its deadline and its caller's invalidation: whichever of
 * deliver() and expire() first reaches complete() settles the result, and later attempts leave it
 * unchanged. arm() must run before deliver(), which uses the timer that arm() creates.
 */
#include "features/local_ai/local_embedding_call.h"

#include <algorithm>
#include <chrono>

LocalEmbeddingCall::LocalEmbeddingCall(EmbeddingWorkScope scope) : scope_(std::move(scope)) {}

LocalEmbeddingCall::~LocalEmbeddingCall() = default;

void LocalEmbeddingCall::arm(Clock::Duration timeout) {
    Clock::Duration limit = timeout;
    if (scope_.remainingBudget) limit = std::min(limit, scope_.remainingBudget());
    if (limit < std::chrono::microseconds(1)) expired_ = true;
    // weak_from_this() needs an owning shared_ptr, so this cannot move into the constructor. The
    // weak captures keep the timer and the event from prolonging the call's life.
    std::weak_ptr<LocalEmbeddingCall> weak = weak_from_this();
    timer_ = Clock::instance().createTimer();
    timer_->setSingleShot(true);
    QObject::connect(timer_, &ClockTimer::timeout, timer_, [weak] {
        if (auto c = weak.lock()) c->expire();
    });
    if (!expired_) timer_->start(limit);
    if (scope_.invalidated)
        scope_.invalidated->onSet([weak] {
            if (auto c = weak.lock()) c->expire();
        });
}

bool LocalEmbeddingCall::current() const {
    if (expired_) return false;
    if (scope_.isCurrent && !scope_.isCurrent()) return false;
    if (scope_.remainingBudget && scope_.remainingBudget() <= Clock::Duration::zero()) return false;
    return true;
}

void LocalEmbeddingCall::deliver(bool taken) {
    timer_->stop();
    timer_->deleteLater();
    complete(taken && current());
}

void LocalEmbeddingCall::refused() {
    if (current() && scope_.onAdmissionRefused) scope_.onAdmissionRefused();
}

void LocalEmbeddingCall::complete(bool taken) {
    if (resultReady_.isSet()) return;
    // Set before the event, so a waiter that wakes reads the settled value.
    accepted_ = taken;
    resultReady_.set();
}

void LocalEmbeddingCall::expire() {
    if (finished_) return;
    expired_ = true;
    if (dispatched_ && scope_.cancel) scope_.cancel();
    complete(false);
}
