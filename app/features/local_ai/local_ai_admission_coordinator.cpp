/*
 * Hands out one admission lease at a time and keeps the other requests waiting. admit() either
 * activates a request at once or parks it; giving back the active lease or ending a clean-up calls
 * scheduleNext(), which picks the next waiter. Each waiter carries the lifecycle generation it was
 * made for, and raising the generation fails those still waiting. The idle signal is set once no
 * lease, clean-up or waiter remains.
 */
#include "local_ai_admission_coordinator.h"

#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"

#include <algorithm>

namespace {

// An intent must match one of these names exactly to be coalesced; any other is queued as an
// ordinary request.
const char *const kBackgroundIntents[] = {"feedback_analysis", "feedback_evaluation", "summary", "meeting_minutes",
                                          "speaker_identification", "transcript_cleanup", "transcript_summary"};

}  // namespace

// Only marks the request while native work is retained; the last retainEnd() then frees the slot.
void LocalAiAdmissionLease::release() {
    if (releaseRequested_) return;
    releaseRequested_ = true;
    if (retained_ == 0) giveBack();
}

void LocalAiAdmissionLease::retainBegin() {
    // The QPointer is null once the coordinator is destroyed. A lease whose release was requested
    // cannot be extended, or the slot could stay busy without a holder.
    if (!coordinator_ || coordinator_->active_.get() != this || released_ || releaseRequested_)
        throw LocalAiStateError("local_native_lease_not_owned");
    ++retained_;
}

// With two retained tasks and release() already called, the first end leaves the count at 1 and
// the slot busy; the second brings it to 0 and gives the slot back.
void LocalAiAdmissionLease::retainEnd() {
    --retained_;
    if (releaseRequested_ && retained_ == 0) giveBack();
}

void LocalAiAdmissionLease::giveBack() {
    if (released_) return;
    // Set before calling the coordinator, so a repeated call during the hand-over does nothing.
    released_ = true;
    if (coordinator_) coordinator_->leaseGivenBack(this);
}

void LocalAiLifecycleLease::release() {
    if (released_) return;
    released_ = true;
    if (coordinator_) coordinator_->lifecycleReleased(this);
}

LocalAiAdmissionCoordinator::LocalAiAdmissionCoordinator(QObject *parent) : QObject(parent) {}

LocalAiAdmissionCoordinator::~LocalAiAdmissionCoordinator() {
    // Nobody is left to run the waiters: they end as invalidated rather than hang.
    auto queued = std::move(queue_);
    auto coalesced = std::move(coalesced_);
    for (auto &waiter : queued) fail(waiter, invalidation());
    for (auto &entry : coalesced) fail(entry.second, invalidation());
    // Callers suspended in whenIdle() must be woken too, as no later change can set this signal.
    if (idleSignal_) idleSignal_->set();
}

bool LocalAiAdmissionCoordinator::isBackgroundIntent(const QString &intent) {
    return std::any_of(std::begin(kBackgroundIntents), std::end(kBackgroundIntents),
                       [&](const char *name) { return intent == QLatin1String(name); });
}

std::exception_ptr LocalAiAdmissionCoordinator::invalidation() {
    return std::make_exception_ptr(LLMException(QStringLiteral("Local AI request was invalidated by lifecycle cleanup"),
                                                false, QStringLiteral("local_initialization_cancelled")));
}

bool LocalAiAdmissionCoordinator::isIdle() const {
    return !active_ && !lifecycle_ && queue_.empty() && coalesced_.empty();
}

void LocalAiAdmissionCoordinator::ensureIdleSignal() {
    if (!idleSignal_) idleSignal_ = std::make_shared<AsyncEvent>();
}

// A request for any generation but the current one is refused before it takes a place. The rest
// wait on their own event, which carries either a lease or an error.
QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> LocalAiAdmissionCoordinator::admit(QString intent,
                                                                                       int64_t generation) {
    if (generation != generation_) std::rethrow_exception(invalidation());
    auto waiter = std::make_shared<Waiter>();
    waiter->id = ++sequence_;
    waiter->intent = intent;
    waiter->coalescingKey = isBackgroundIntent(intent) ? intent : QString();
    waiter->generation = generation;
    ensureIdleSignal();
    // Requires that nobody is waiting, not just that the slot is free, so a newcomer cannot
    // overtake earlier requests.
    if (isIdle()) {
        activate(waiter);
    } else if (waiter->coalescingKey.isEmpty()) {
        // The active lease and background waiters are not counted: with one request running and
        // four ordinary ones queued, the next ordinary one is refused.
        if (int(queue_.size()) >= kMaxQueued)
            throw LLMException::local(QStringLiteral("local_admission_overloaded"));
        queue_.push_back(waiter);
    } else {
        const auto it = std::find_if(coalesced_.begin(), coalesced_.end(),
                                     [&](const auto &entry) { return entry.first == intent; });
        if (it != coalesced_.end()) {
            // Copied first because erase() invalidates the iterator. The newer request goes to the
            // back: with summary and meeting_minutes waiting, another summary leaves
            // meeting_minutes, then the new summary.
            auto older = it->second;
            coalesced_.erase(it);
            fail(older, std::make_exception_ptr(LLMException::local(QStringLiteral("local_admission_coalesced"))));
        } else if (int(coalesced_.size()) >= kMaxCoalesced) {
            // Reached only for an intent that is not waiting yet; replacing an older waiter does
            // not raise the count and is allowed at the limit.
            throw LLMException::local(QStringLiteral("local_admission_overloaded"));
        }
        coalesced_.emplace_back(intent, waiter);
    }
    co_await waiter->done;
    if (waiter->error) std::rethrow_exception(waiter->error);
    auto lease = waiter->lease;
    co_return lease;
}

std::shared_ptr<LocalAiAdmissionLease> LocalAiAdmissionCoordinator::tryAcquireIdle(const QString &intent,
                                                                                    int64_t generation) {
    // Both conditions are settled before activate() runs, so the lease is already filled in when
    // it is returned below.
    if (generation != generation_ || !isIdle()) return nullptr;
    auto waiter = std::make_shared<Waiter>();
    waiter->id = ++sequence_;
    waiter->intent = intent;
    waiter->generation = generation;
    ensureIdleSignal();
    activate(waiter);
    return waiter->lease;
}

QCoro::Task<void> LocalAiAdmissionCoordinator::whenIdle() {
    if (isIdle()) co_return;
    ensureIdleSignal();
    // A local copy is needed because settleIdleIfNeeded() drops the member before it sets the
    // event.
    auto signal = idleSignal_;
    co_await *signal;
}

// Does not wait for the active lease to end. It stops further activation, so requests made during
// the clean-up are parked until its lease is released.
QCoro::Task<std::shared_ptr<LocalAiLifecycleLease>> LocalAiAdmissionCoordinator::beginLifecycleCleanup() {
    if (lifecycle_) throw LocalAiStateError("Local AI lifecycle cleanup is already active");
    ensureIdleSignal();
    auto lease = std::shared_ptr<LocalAiLifecycleLease>(new LocalAiLifecycleLease(this));
    lifecycle_ = lease;
    co_return lease;
}

void LocalAiAdmissionCoordinator::invalidateQueued(int64_t generation) {
    // The generation only goes up: at 3, a call with 3 or 2 changes nothing, while 4 fails the
    // waiters. The active lease is left alone.
    if (generation_ >= generation) return;
    generation_ = generation;
    // Both lists are emptied before any waiter is woken, so a request made in response cannot be
    // mixed with the ones being failed.
    auto queued = std::move(queue_);
    queue_.clear();
    auto coalesced = std::move(coalesced_);
    coalesced_.clear();
    for (auto &waiter : queued) fail(waiter, invalidation());
    for (auto &entry : coalesced) fail(entry.second, invalidation());
    settleIdleIfNeeded();
}

void LocalAiAdmissionCoordinator::fail(const std::shared_ptr<Waiter> &waiter, std::exception_ptr error) {
    // The error must be in place before the event is set, because admit() reads it on waking.
    waiter->error = std::move(error);
    waiter->done.set();
}

void LocalAiAdmissionCoordinator::activate(const std::shared_ptr<Waiter> &waiter) {
    if (waiter->generation != generation_) {
        fail(waiter, invalidation());
        scheduleNext();
        return;
    }
    // The lease and the active slot are filled before the event is set, so the woken caller finds
    // itself the active holder.
    waiter->lease = std::shared_ptr<LocalAiAdmissionLease>(new LocalAiAdmissionLease(this, waiter->id, waiter->generation));
    active_ = waiter->lease;
    waiter->done.set();
}

void LocalAiAdmissionCoordinator::scheduleNext() {
    // Ordinary waiters go first; background ones get a turn only when the ordinary queue is empty.
    // Outdated waiters are failed and the loop moves on until one is activated or none is left.
    while (!active_ && !lifecycle_) {
        std::shared_ptr<Waiter> next;
        if (!queue_.empty()) {
            next = queue_.front();
            queue_.pop_front();
        } else if (!coalesced_.empty()) {
            next = coalesced_.front().second;
            coalesced_.erase(coalesced_.begin());
        } else {
            break;
        }
        if (next->generation == generation_) {
            activate(next);
        } else {
            fail(next, invalidation());
        }
    }
    settleIdleIfNeeded();
}

void LocalAiAdmissionCoordinator::settleIdleIfNeeded() {
    if (!isIdle() || !idleSignal_) return;
    // Taken out of the member first, so a whenIdle() call made by a woken waiter gets a fresh
    // signal rather than the one already used.
    auto signal = std::move(idleSignal_);
    idleSignal_.reset();
    signal->set();
}

void LocalAiAdmissionCoordinator::leaseGivenBack(LocalAiAdmissionLease *lease) {
    // A lease that is no longer the active one must not free the slot of its successor.
    if (active_.get() != lease) return;
    const auto keep = std::move(active_);  // the lease stays valid while it calls in here
    active_.reset();
    scheduleNext();
}

void LocalAiAdmissionCoordinator::lifecycleReleased(LocalAiLifecycleLease *lease) {
    if (lifecycle_.get() != lease) return;
    lifecycle_.reset();
    // Requests parked during the clean-up get their turn here, unless an admission lease is still
    // active.
    scheduleNext();
}
