/*
 * Keeps the server's total session count current by funnelling timers, listener snapshots and
 * explicit checks into refresh(), which asks countQuery_, hands the answer to setCount() and arms
 * the next timer. Requests and timers carry the generation_ they began in; reset() and dispose()
 * raise it, so late replies and timer callbacks stop at isRequestCurrent(). A sequence number per
 * request keeps an older answer from replacing a newer one when requests overlap.
 */
#include "features/history/session_count_tracker.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/errors.h>

using namespace std::chrono;

SessionCountTracker::SessionCountTracker(CountQuery countQuery, CurrentUser currentUser, QObject *parent)
    : QObject(parent), countQuery_(std::move(countQuery)), currentUser_(std::move(currentUser)) {}

SessionCountTracker::~SessionCountTracker() = default;

// Both tests are needed: the generation catches a reset even when the same user comes back, and
// the uid catches a user change that happens before reset() runs. Without a currentUser_ callback
// no request is current.
bool SessionCountTracker::isRequestCurrent(const QString &uid, quint64 generation) const {
    return generation == generation_ && currentUser_ && currentUser_() == uid;
}

bool SessionCountTracker::isTransientFirestoreError(const std::exception &error) {
    const auto *cloud = dynamic_cast<const firebase::FirebaseException *>(&error);
    if (!cloud) return false;
    const QString &code = cloud->code();
    return code == QStringLiteral("unavailable") || code == QStringLiteral("deadline-exceeded") || code == QStringLiteral("aborted");
}

void SessionCountTracker::setCount(std::optional<qint64> count) {
    if (count_ == count) return;
    count_ = count;
    emit countChanged();
}

QCoro::Task<void> SessionCountTracker::refresh(QString uid, bool allowRetry) {
    if (disposed_) co_return;
    QPointer self(this);
    const quint64 generation = generation_;
    const quint64 request = ++requestSequence_;
    // Stamped before the query starts, so a failed attempt uses up the cool-down just like a
    // successful one.
    lastAttemptMs_ = Clock::instance().monotonicMs();
    if (!isRequestCurrent(uid, generation)) co_return;
    try {
        auto counting = countQuery_(uid);
        const qint64 counted = co_await std::move(counting);
        // The tracker may have been destroyed during the await, so self is tested before any
        // member is read. If requests 4 and 5 overlap and 5 answers first, appliedSequence_
        // becomes 5 and the late 4 is dropped.
        if (!self || !isRequestCurrent(uid, generation) || request < appliedSequence_) co_return;
        appliedSequence_ = request;
        setCount(counted);
        lastSuccessMs_ = Clock::instance().monotonicMs();
        listenerPrimed_ = false;
        cancelRetry();
        scheduleRefresh(uid, kMaxAge);
        logger().d("Total session count from Firestore: " + QString::number(counted));
    } catch (const std::exception &e) {
        if (!self || !isRequestCurrent(uid, generation)) co_return;
        const bool transient = isTransientFirestoreError(e);
        if (transient) logger().w(QStringLiteral("Failed to fetch total session count"), e);
        else logger().e(QStringLiteral("Failed to fetch total session count"), e);
        if (allowRetry && transient) scheduleRetry(uid);
        // Armed after permanent errors too, so counting resumes within kMaxAge even when there is
        // no retry or the retry fails.
        scheduleRefresh(uid, kMaxAge);
    }
}

void SessionCountTracker::scheduleRetry(const QString &uid) {
    cancelRetry();
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    retryTimer_ = timer;
    const quint64 generation = generation_;
    connect(timer, &ClockTimer::timeout, this, [this, timer, uid, generation] {
        if (retryTimer_ == timer) retryTimer_ = nullptr;
        timer->deleteLater();
        // Passing false for allowRetry ends the chain here: a retry that fails does not schedule
        // another.
        if (isRequestCurrent(uid, generation)) fireAndForget(refresh(uid, false), QStringLiteral("Session count retry failed"));
    });
    timer->start(kRetryDelay);
}

void SessionCountTracker::cancelRetry() {
    if (retryTimer_) {
        retryTimer_->stop();
        retryTimer_->deleteLater();
    }
    retryTimer_ = nullptr;
}

void SessionCountTracker::scheduleRefresh(const QString &uid, milliseconds delay) {
    const qint64 due = Clock::instance().monotonicMs() + delay.count();
    // Only an earlier due time replaces the pending timer. With a refresh due in 1800 s, a request
    // for 200 s takes over; the reverse is ignored.
    if (refreshTimer_ && refreshDueMs_ && due >= *refreshDueMs_) return;
    cancelScheduledRefresh();
    refreshDueMs_ = due;
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    refreshTimer_ = timer;
    const quint64 generation = generation_;
    connect(timer, &ClockTimer::timeout, this, [this, timer, uid, generation] {
        if (refreshTimer_ == timer) {
            refreshTimer_ = nullptr;
            refreshDueMs_.reset();
        }
        timer->deleteLater();
        if (isRequestCurrent(uid, generation)) fireAndForget(refresh(uid), QStringLiteral("Session count refresh failed"));
    });
    timer->start(delay);
}

void SessionCountTracker::cancelScheduledRefresh() {
    if (refreshTimer_) {
        refreshTimer_->stop();
        refreshTimer_->deleteLater();
    }
    refreshTimer_ = nullptr;
    refreshDueMs_.reset();
}

bool SessionCountTracker::isStale() const {
    return !lastSuccessMs_ || Clock::instance().monotonicMs() - *lastSuccessMs_ > duration_cast<milliseconds>(kMaxAge).count();
}

bool SessionCountTracker::cooldownElapsed() const {
    return !lastAttemptMs_ || Clock::instance().monotonicMs() - *lastAttemptMs_ > duration_cast<milliseconds>(kCooldown).count();
}

milliseconds SessionCountTracker::remainingCooldown() const {
    if (!lastAttemptMs_) return milliseconds(0);
    // An attempt 100 s ago leaves 300000 - 100000 = 200000 ms; after 400 s the difference is
    // negative and is raised to 0.
    const qint64 left = duration_cast<milliseconds>(kCooldown).count() - (Clock::instance().monotonicMs() - *lastAttemptMs_);
    return milliseconds(std::max<qint64>(0, left));
}

void SessionCountTracker::ensureFresh(const QString &uid, bool force) {
    if (disposed_) return;
    if (!count_ || force || isStale()) fireAndForget(refresh(uid), QStringLiteral("Session count refresh failed"));
}

void SessionCountTracker::onListenerSnapshot(const QString &uid, bool membershipChanged, bool fromCache) {
    if (disposed_ || fromCache) return;
    if (!(!count_ || membershipChanged || isStale())) return;
    // While no count is known, the first snapshot may query at once even inside the cool-down, and
    // it sets listenerPrimed_ so that the following ones wait.
    if ((count_ || listenerPrimed_) && !cooldownElapsed()) {
        scheduleRefresh(uid, remainingCooldown());
        return;
    }
    if (!count_) listenerPrimed_ = true;
    fireAndForget(refresh(uid), QStringLiteral("Session count refresh failed"));
}

void SessionCountTracker::reset() {
    // The sequence counters are deliberately not reset with the rest: they only rise, so a request
    // made after this still ranks above the last applied one.
    ++generation_;
    cancelRetry();
    cancelScheduledRefresh();
    lastAttemptMs_.reset();
    lastSuccessMs_.reset();
    listenerPrimed_ = false;
    setCount(std::nullopt);
}

void SessionCountTracker::dispose() {
    // Final, unlike reset(): no method clears disposed_ again, and the last count stays readable
    // with no signal sent.
    disposed_ = true;
    ++generation_;
    cancelRetry();
    cancelScheduledRefresh();
}
