/*
 * Forwards the action source calls to the one LiveActivityChannel it owns and completes the
 * life-cycle calls at once without doing anything. Errors from the channel pass through to the
 * caller unchanged.
 */
#include "features/live_session/live_activity_service.h"

// The channel gets no QObject parent, as the unique_ptr alone owns it; subscriptions that outlive
// the service find their channel pointer null.
LiveActivityService::LiveActivityService(QObject *parent)
    : QObject(parent), channel_(std::make_unique<LiveActivityChannel>()) {}

LiveActivityService::~LiveActivityService() = default;

// The desktop adapter lists no activities and starts none: there is nothing to reconcile or end.
QCoro::Task<void> LiveActivityService::synchronizeWithPlatform() { co_return; }
QCoro::Task<void> LiveActivityService::endAllActivities() { co_return; }
QCoro::Task<void> LiveActivityService::refreshTips() { co_return; }

std::unique_ptr<LiveActivityChannel::Subscription> LiveActivityService::listen(LiveActivityChannel::Listener listener) {
    return channel_->listen(std::move(listener));
}

QCoro::Task<std::optional<LiveActivityAction>> LiveActivityService::getLatestAction() {
    QCoro::Task<std::optional<LiveActivityAction>> asking = channel_->getLatestAction();
    co_return co_await std::move(asking);
}

QCoro::Task<void> LiveActivityService::clearLatestAction() {
    QCoro::Task<void> clearing = channel_->clearLatestAction();
    co_await std::move(clearing);
}
