/*
 * Runs the settings changes as coroutines over the shared Neighbours interface, logging
 * std::exception failures instead of passing them on. Because the object may be destroyed during a
 * wait, the coroutines use a local shared_ptr to the neighbours and check a QPointer before going
 * on.
 */
#include "features/live_session/live_activity_settings.h"

#include "runtime/logger.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

LiveActivitySettings::LiveActivitySettings(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("LiveActivitySettings: no neighbours");
}

QCoro::Task<void> LiveActivitySettings::handleToggle(bool enabled) {
    QPointer self(this);
    if (!enabled) {
        QCoro::Task<void> disabling = disableLiveActivities();
        co_await std::move(disabling);
        co_return;
    }
    const std::shared_ptr<Neighbours> neighbours = neighbours_;
    // Taken before the wait, so ensureConsistency gets the session state as it was at the moment
    // of the toggle.
    const bool running = neighbours->sessionActiveOrPaused();
    try {
        QCoro::Task<void> reconciling = neighbours->ensureConsistency(running);
        co_await std::move(reconciling);
    } catch (const std::exception &e) {
        if (self) logger().w(QStringLiteral("[SessionController] Failed to reconcile live activities after enabling"), e);
    }
}

// The handler and the service are guarded separately, so a failure in the first still lets the
// second end its activities. Destruction of this object during either wait stops the remaining
// steps.
QCoro::Task<void> LiveActivitySettings::disableLiveActivities() {
    QPointer self(this);
    // Keeps the neighbours alive across the waits even if this object, and its own reference, goes
    // away.
    const std::shared_ptr<Neighbours> neighbours = neighbours_;
    try {
        QCoro::Task<void> disabling = neighbours->disableViaHandler();
        co_await std::move(disabling);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[SessionController] Failed to disable live activities via handler"), e);
    }
    if (!self) co_return;
    try {
        QCoro::Task<void> ending = neighbours->endAllActivities();
        co_await std::move(ending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[SessionController] Failed to end live activities via service"), e);
    }
    if (!self) co_return;
    // Read after the waits: a session that started meanwhile keeps its meeting id.
    if (!neighbours->sessionActiveOrPaused()) neighbours->forgetMeetingId();
}

QCoro::Task<void> LiveActivitySettings::refreshTipPreference() {
    const std::shared_ptr<Neighbours> neighbours = neighbours_;
    try {
        QCoro::Task<void> refreshing = neighbours->refreshTips();
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to refresh live activity tips"), e);
    }
}
