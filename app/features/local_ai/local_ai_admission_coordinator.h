#pragma once

#include "runtime/async_event.h"
#include "runtime/shared_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

class LocalAiAdmissionCoordinator;

// The token of the one local AI operation allowed to use the runtime. Its holder calls release()
// when its native work is over; retained native work keeps the slot busy until it settles.
class LocalAiAdmissionLease : public std::enable_shared_from_this<LocalAiAdmissionLease> {
public:
    int64_t id() const { return id_; }
    int64_t generation() const { return generation_; }
    bool isReleased() const { return released_; }
    bool isReleaseRequested() const { return releaseRequested_; }

    // The holder is done; idempotent.
    void release();
    // Keeps the slot busy until `work` settles (value or error), even after release(). Only the
    // coordinator's active lease with no release asked may do so: else LocalAiStateError
    // "local_native_lease_not_owned".
    template <typename T>
    void retainNativeUntil(SharedTask<T> work) {
        retainBegin();
        watch(shared_from_this(), std::move(work));
    }

private:
    friend class LocalAiAdmissionCoordinator;
    LocalAiAdmissionLease(LocalAiAdmissionCoordinator *coordinator, int64_t id, int64_t generation)
        : coordinator_(coordinator), id_(id), generation_(generation) {}
    void retainBegin();
    void retainEnd();
    void giveBack();
    // Static, holding the lease, so giving the slot back never runs on a freed lease.
    template <typename T>
    static QCoro::Task<void> watch(std::shared_ptr<LocalAiAdmissionLease> self, SharedTask<T> work) {
        try {
            co_await work.get();
        } catch (...) {
        }
        self->retainEnd();
    }

    QPointer<LocalAiAdmissionCoordinator> coordinator_;
    int64_t id_;
    int64_t generation_;
    bool released_ = false;
    bool releaseRequested_ = false;
    int retained_ = 0;
};

// Keeps admission closed while the local engine is torn down.
class LocalAiLifecycleLease {
public:
    // Ends the clean-up; idempotent.
    void release();
    bool isReleased() const { return released_; }

private:
    friend class LocalAiAdmissionCoordinator;
    explicit LocalAiLifecycleLease(LocalAiAdmissionCoordinator *coordinator) : coordinator_(coordinator) {}
    QPointer<LocalAiAdmissionCoordinator> coordinator_;
    bool released_ = false;
};

// Decides which local AI operation may use the runtime next: one active lease; ordinary waiters
// first-in first-out (at most 4); background intents coalesced, one waiter per intent (at most 4
// intents); waiters of an older lifecycle generation never run.
class LocalAiAdmissionCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueued = 4;
    static constexpr int kMaxCoalesced = 4;

    explicit LocalAiAdmissionCoordinator(QObject *parent = nullptr);
    ~LocalAiAdmissionCoordinator() override;

    // Completes with the lease once the request is the active one; refusals (invalidated,
    // overloaded, coalesced) arrive as LLMException through the result.
    QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admit(QString intent, int64_t generation);
    // A lease at once when idle and the generation is current; never queues.
    std::shared_ptr<LocalAiAdmissionLease> tryAcquireIdle(const QString &intent, int64_t generation);
    // Completes when nothing is active, no clean-up runs and nobody waits.
    QCoro::Task<void> whenIdle();
    // Fails with LocalAiStateError while another lifecycle lease is held.
    QCoro::Task<std::shared_ptr<LocalAiLifecycleLease>> beginLifecycleCleanup();
    // Raises the lifecycle generation to `generation` and fails every waiting request.
    void invalidateQueued(int64_t generation);

    int64_t generation() const { return generation_; }
    std::shared_ptr<LocalAiAdmissionLease> activeLease() const { return active_; }
    bool isIdle() const;
    static bool isBackgroundIntent(const QString &intent);

private:
    friend class LocalAiAdmissionLease;
    friend class LocalAiLifecycleLease;
    struct Waiter {
        int64_t id;
        QString intent;
        QString coalescingKey;  // empty for ordinary waiters
        int64_t generation;
        AsyncEvent done;
        std::shared_ptr<LocalAiAdmissionLease> lease;
        std::exception_ptr error;
    };

    void fail(const std::shared_ptr<Waiter> &waiter, std::exception_ptr error);
    void activate(const std::shared_ptr<Waiter> &waiter);
    void scheduleNext();
    void settleIdleIfNeeded();
    void ensureIdleSignal();
    void leaseGivenBack(LocalAiAdmissionLease *lease);
    void lifecycleReleased(LocalAiLifecycleLease *lease);
    static std::exception_ptr invalidation();

    std::deque<std::shared_ptr<Waiter>> queue_;
    std::vector<std::pair<QString, std::shared_ptr<Waiter>>> coalesced_;  // insertion order
    std::shared_ptr<LocalAiAdmissionLease> active_;
    std::shared_ptr<LocalAiLifecycleLease> lifecycle_;
    std::shared_ptr<AsyncEvent> idleSignal_;
    int64_t generation_ = 0;
    int64_t sequence_ = 0;
};
