#pragma once

// Keeps the live activities in step with their two settings while the App runs: switching live
// activities off ends them all (and, with no session running, forgets the session's meeting id);
// switching them on reconciles them with the session; a change of where tips show refreshes the
// tips. Every step is guarded: a failure is logged and never reaches the session.
#include <QObject>

#include <functional>

#include <qcoro/qcorotask.h>

class LiveActivitySettings : public QObject {
    Q_OBJECT
public:
    // What the worker reaches; an absent entry is a service that is not there (a no-op).
    struct Ports {
        std::function<bool()> sessionActiveOrPaused;
        std::function<QCoro::Task<void>(bool hasActiveOrPausedSession)> ensureConsistency;  // the session handler
        std::function<QCoro::Task<void>()> disableViaHandler;                               // the session handler
        std::function<QCoro::Task<void>()> endAllActivities;                                // the live activity service
        std::function<QCoro::Task<void>()> refreshTips;                                     // the live activity service
        std::function<void()> forgetMeetingId;
    };

    explicit LiveActivitySettings(Ports ports, QObject *parent = nullptr);

    // The "live activities" setting changed to `enabled`.
    QCoro::Task<void> handleToggle(bool enabled);
    // The "tips on the lock screen" setting changed.
    QCoro::Task<void> refreshTipPreference();

private:
    QCoro::Task<void> disableLiveActivities();

    Ports ports_;
};
