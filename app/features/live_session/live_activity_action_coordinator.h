#pragma once

// Turns the presses of live activity buttons that the host delivers into at most one request on
// the live session controller each, exactly once: an action must belong to the current meeting and
// activity and find the controller free; one that cannot be carried out yet waits in a one-place
// queue (retried every 300 ms and on every session change) and is dropped with a clean-up and a
// warning when its meeting or activity stays unmatched for more than 15 s. Handled actions are
// remembered by a key that survives restarts.
#include "features/live_session/live_activity_channel.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ClockTimer;

// What the coordinator reads of and asks of the live session controller.
class LiveActivityControllerPort {
public:
    virtual ~LiveActivityControllerPort() = default;
    virtual bool isInitializing() const = 0;
    virtual bool isResuming() const = 0;
    virtual bool isStopping() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isPaused() const = 0;
    virtual std::optional<QString> liveActivityMeetingId() const = 0;
    virtual std::optional<QString> currentSessionId() const = 0;
    // The session handler's tracked activity id.
    virtual std::optional<QString> currentActivityId() const = 0;
    // The live session row's `id`, `firestore_id` and `meetingId`, as text (absent ones left out).
    virtual QStringList currentSessionIdentities() const = 0;
    // The app's screen context is mounted.
    virtual bool canProcessLiveActivityAction() const = 0;
    virtual QCoro::Task<void> requestPauseSession() = 0;
    virtual QCoro::Task<void> requestResumeSession(QString sessionId) = 0;
    virtual QCoro::Task<void> requestStopSession() = 0;
    virtual QCoro::Task<void> routeStart() = 0;
    // True when the session handler ended (or had nothing to end for) that meeting's activity.
    virtual QCoro::Task<bool> terminateLiveActivity(QString meetingId) = 0;
    virtual void onLiveActivityTerminationFailed(const QString &meetingId, const QString &reason) = 0;
    virtual std::optional<QString> lastHandledActionKey() const = 0;
    virtual void setLastHandledActionKey(std::optional<QString> key) = 0;
    // Stores the key in "live_activity_last_action_key"; may throw.
    virtual void persistLastProcessedActionKey(const QString &key) = 0;
    virtual void showWarningToast(const QString &title, const QString &description) = 0;
    // Calls `changed` on each change of the active or paused flag or of the current session.
    virtual QMetaObject::Connection watch(QObject *context, std::function<void()> changed) = 0;
};

// Where actions come from: the live activity service's channel calls.
class LiveActivityActionSource {
public:
    virtual ~LiveActivityActionSource() = default;
    virtual std::unique_ptr<LiveActivityChannel::Subscription> listen(LiveActivityChannel::Listener listener) = 0;
    virtual QCoro::Task<std::optional<LiveActivityAction>> getLatestAction() = 0;
    virtual QCoro::Task<void> clearLatestAction() = 0;
};

class LiveActivityActionCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryInterval{300};
    static constexpr std::chrono::seconds kMatchLimit{15};

    LiveActivityActionCoordinator(std::shared_ptr<LiveActivityControllerPort> controller,
                                  std::shared_ptr<LiveActivityActionSource> source, QObject *parent = nullptr);
    ~LiveActivityActionCoordinator() override;

    // Subscribes to the actions, watches the session and handles the host's latest action.
    QCoro::Task<void> initialize();
    void dispose();
    // Retries the pending action.
    QCoro::Task<void> tryProcessPendingAction();

    // "activityId or null" + ":" + time in ms + ":" + type name.
    static QString actionKey(const LiveActivityAction &action);

    const std::optional<LiveActivityAction> &pendingAction() const { return pending_; }
    bool isRetrying() const { return retryTimer_ != nullptr; }

private:
    enum class Outcome { handled, queued, passedOver };
    QCoro::Task<void> handleAction(LiveActivityAction action);
    QCoro::Task<Outcome> dispatch(LiveActivityAction action);
    QCoro::Task<Outcome> terminateOrQueue(LiveActivityAction action);
    void queueAction(const LiveActivityAction &action);
    bool doesMeetingIdMatch(const std::optional<QString> &meetingId) const;
    bool doesActivityIdMatch(const std::optional<QString> &activityId) const;
    bool shouldDeferForMissingSession(bool requireSessionId) const;
    bool isBusy() const;
    QCoro::Task<void> clearLatestActionSafely(QString failureMessage);
    QCoro::Task<void> timeOut(LiveActivityAction action);
    void showActionFailureSnackbar(LiveActivityActionType type);
    void stopRetryTimer();
    void retryLater();

    std::shared_ptr<LiveActivityControllerPort> controller_;
    std::shared_ptr<LiveActivityActionSource> source_;
    std::unique_ptr<LiveActivityChannel::Subscription> subscription_;
    QMetaObject::Connection watching_;
    std::optional<QString> inFlightKey_;
    bool processing_ = false;
    std::optional<LiveActivityAction> pending_;
    std::optional<QDateTime> queuedAt_;
    ClockTimer *retryTimer_ = nullptr;
    bool disposed_ = false;
};
