#pragma once

// Keeps the live activities in step with their two settings while the App runs: switching live
// activities off ends them all (and, with no session running, forgets the session's meeting id);
// switching them on reconciles them with the session; a change of where tips show refreshes the
// tips. Every step is guarded: a failure is logged and never reaches the session.
#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

class LiveActivitySettings : public QObject {
    Q_OBJECT
public:
    // What the worker reaches: the session, its live-activity handler and the live activity
    // service. A service that is not there answers as a no-op (and no session as not running).
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual bool sessionActiveOrPaused() const = 0;
        virtual QCoro::Task<void> ensureConsistency(bool hasActiveOrPausedSession) = 0;  // the session handler
        virtual QCoro::Task<void> disableViaHandler() = 0;                               // the session handler
        virtual QCoro::Task<void> endAllActivities() = 0;                                // the live activity service
        virtual QCoro::Task<void> refreshTips() = 0;                                     // the live activity service
        virtual void forgetMeetingId() = 0;
    };

    // A null `neighbours` is refused (std::invalid_argument).
    explicit LiveActivitySettings(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    // The "live activities" setting changed to `enabled`.
    QCoro::Task<void> handleToggle(bool enabled);
    // The "tips on the lock screen" setting changed.
    QCoro::Task<void> refreshTipPreference();

private:
    QCoro::Task<void> disableLiveActivities();

    std::shared_ptr<Neighbours> neighbours_;
};
