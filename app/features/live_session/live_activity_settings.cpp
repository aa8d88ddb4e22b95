#include "features/live_session/live_activity_settings.h"

#include "runtime/logger.h"

#include <QPointer>

#include <exception>

LiveActivitySettings::LiveActivitySettings(Ports ports, QObject *parent) : QObject(parent), ports_(std::move(ports)) {}

QCoro::Task<void> LiveActivitySettings::handleToggle(bool enabled) {
    QPointer self(this);
    if (!enabled) {
        QCoro::Task<void> disabling = disableLiveActivities();
        co_await std::move(disabling);
        co_return;
    }
    if (!ports_.ensureConsistency) co_return;
    const bool running = ports_.sessionActiveOrPaused && ports_.sessionActiveOrPaused();
    try {
        QCoro::Task<void> reconciling = ports_.ensureConsistency(running);
        co_await std::move(reconciling);
    } catch (const std::exception &e) {
        if (self) logger().w(QStringLiteral("[SessionController] Failed to reconcile live activities after enabling"), e);
    }
}

QCoro::Task<void> LiveActivitySettings::disableLiveActivities() {
    QPointer self(this);
    if (ports_.disableViaHandler) {
        try {
            QCoro::Task<void> disabling = ports_.disableViaHandler();
            co_await std::move(disabling);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[SessionController] Failed to disable live activities via handler"), e);
        }
        if (!self) co_return;
    }
    if (ports_.endAllActivities) {
        try {
            QCoro::Task<void> ending = ports_.endAllActivities();
            co_await std::move(ending);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[SessionController] Failed to end live activities via service"), e);
        }
        if (!self) co_return;
    }
    // Read after the waits: a session that started meanwhile keeps its meeting id.
    const bool running = ports_.sessionActiveOrPaused && ports_.sessionActiveOrPaused();
    if (!running && ports_.forgetMeetingId) ports_.forgetMeetingId();
}

QCoro::Task<void> LiveActivitySettings::refreshTipPreference() {
    if (!ports_.refreshTips) co_return;
    try {
        QCoro::Task<void> refreshing = ports_.refreshTips();
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to refresh live activity tips"), e);
    }
}
