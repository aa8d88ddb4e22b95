#pragma once

#include "features/live_session/live_activity_action_coordinator.h"
#include "features/live_session/live_activity_channel.h"

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

// startup placeholder: tracking activities for a platform that creates them is not built.
// Live activities of the live session. On the desktop the platform creates no activity (the
// adapter is a stub), so the service tracks none and its life-cycle calls find nothing to do; the
// host channel is live, and the service owns it: button presses the host delivers reach the
// action coordinator through it.
class LiveActivityService : public QObject, public LiveActivityActionSource {
    Q_OBJECT
public:
    explicit LiveActivityService(QObject *parent = nullptr);
    ~LiveActivityService() override;

    // Reconciles tracked activities with the platform's list (none on the desktop).
    QCoro::Task<void> synchronizeWithPlatform();
    QCoro::Task<void> endAllActivities();
    QCoro::Task<void> refreshTips();

    LiveActivityChannel &channel() { return *channel_; }
    std::unique_ptr<LiveActivityChannel::Subscription> listen(LiveActivityChannel::Listener listener) override;
    QCoro::Task<std::optional<LiveActivityAction>> getLatestAction() override;
    QCoro::Task<void> clearLatestAction() override;

private:
    std::unique_ptr<LiveActivityChannel> channel_;
};
