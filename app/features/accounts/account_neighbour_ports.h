#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the account's start and its sign-out need of the live session, the session list and the
// meeting tools. The App's reaches the services start-up made (shell/account_wiring.cpp); tests
// pass the App's or their own. Main thread only.
class AccountSessionNeighbours {
public:
    virtual ~AccountSessionNeighbours() = default;
    // The session list loads for the signed-in account once its first screen is chosen; throws
    // (before any wait) when the App has no session list.
    virtual QCoro::Task<void> loadSessionList() = 0;
    // The same load again, for an account whose kind changed; nothing without a session list.
    virtual QCoro::Task<void> reloadSessionList() = 0;
    // The signed-in account's regional database became ready: the meeting reminder that waited for
    // it goes on, and the active session hears of it (nothing without one).
    virtual void meetingReminderRegionalReady() = 0;
    virtual void activeSessionRegionalReady() = 0;
    // Sign-out, while the account can still write its own documents: the wearable binding ends
    // (nothing without a session controller); failures reach the caller.
    virtual QCoro::Task<void> endWearableBinding() = 0;
    // The per-account reset: the meeting reminder kept for the old account's database is dropped.
    virtual void forgetWaitingMeetingReminder() = 0;
    // The per-account reset: the meeting tools' stored credentials are deleted; failures reach the caller.
    virtual QCoro::Task<void> deleteMeetingToolCredentials() = 0;
};

// The session start and stop that a link from outside asks for (the live session's routing of
// outside actions, with its own checks). The App's is in shell/account_wiring.cpp.
class ExternalSessionActions {
public:
    virtual ~ExternalSessionActions() = default;
    virtual QCoro::Task<void> startSession() = 0;
    virtual QCoro::Task<void> stopSession() = 0;
};

// What the first run needs of the feedback settings: their notifications are switched on once a new
// account finished it. The App's is in shell/account_wiring.cpp.
class FeedbackNotifications {
public:
    virtual ~FeedbackNotifications() = default;
    // Whether the App has feedback settings (false: nothing was switched); failures reach the caller.
    virtual QCoro::Task<bool> enableNotifications() = 0;
};

// What the account deletion erases of the session list on this device: the account's sessions and
// the speakers' fold order kept for them. The App's is in shell/account_wiring.cpp.
class SessionListErasure {
public:
    virtual ~SessionListErasure() = default;
    // Every session of the account goes from this device's store; failures reach the caller.
    virtual QCoro::Task<void> deleteAllSessions(QString uid) = 0;
    virtual void clearSpeakerFoldOrder(const QString &uid) = 0;
};
