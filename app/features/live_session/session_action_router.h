#pragma once

#include "core/models/prompt_trigger.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SessionController;
namespace firebase {
class Firestore;
}

// What a session action from outside the session screen asks for.
enum class SessionExternalAction { start, pause, resume, stop };

// "SessionExternalAction." followed by the member name.
QString sessionExternalActionText(SessionExternalAction action);

// What the router reads of and asks of one session controller.
class SessionActionTarget {
public:
    virtual ~SessionActionTarget() = default;
    virtual bool isSessionActiveFlag() const = 0;
    virtual bool isSessionPausedFlag() const = 0;
    virtual bool isSessionInitializingFlag() const = 0;
    // Completes once the initialising flag next reads false.
    virtual QCoro::Task<void> initializingEnded() = 0;
    virtual QCoro::Task<void> startSession(std::optional<CalendarEventPreview> eventPreview) = 0;
    virtual QCoro::Task<void> pauseSession() = 0;
    virtual QCoro::Task<void> resumeSession(QString sessionId) = 0;
    virtual QCoro::Task<void> endSessionWithDialog() = 0;
};

// The one door for start, pause, resume and stop requests that come from outside the live session's
// own controls (tray, deep links, meeting prompts, live activities, the controller's request
// operations): each request is checked against the session state and passed to exactly one
// operation of the session controller, or ignored with a log line. It also turns a meeting
// reminder into a meeting prompt. All operations are static; the only state is the slot of the
// reminder waiting for the user's regional database.
class SessionActionRouter {
public:
    struct Request {
        SessionExternalAction action = SessionExternalAction::start;
        QPointer<SessionController> controller;  // none: the environment's controller at the time it acts
        std::optional<CalendarEventPreview> eventPreview;
        std::optional<QString> sessionId;  // resume only
        std::optional<PromptTrigger> trigger;
    };

    // A calendar event named by its connection and id.
    struct EventRef {
        QString connectionId;
        QString eventId;
        bool operator==(const EventRef &) const = default;
    };

    // What the router reaches in the App; tests install their own.
    struct Environment {
        // The App's session controller (start-up installs it once it has made it); none before.
        std::function<SessionController *()> registeredController;
        // The router's view of a controller.
        std::function<std::shared_ptr<SessionActionTarget>(SessionController *)> targetFor;
        // The start of the planned session a prompt's event belongs to, or an empty function when
        // no plan matches or no planned sessions / dashboard controller is registered.
        std::function<std::function<QCoro::Task<void>()>(const Request &)> plannedSessionStart;
        // The stored paused session id ("paused_session_id").
        std::function<std::optional<QString>()> pausedSessionId;
        // The signed-in user of the cloud authentication.
        std::function<std::optional<QString>()> signedInUid;
        // The user's regional database when it is ready for that user, else none (start-up installs
        // the account's).
        std::function<firebase::Firestore *(const QString &uid)> regionalDatabaseFor;
        // The calendar's fresh preview of one event (or the next event without a reference).
        std::function<QCoro::Task<std::optional<CalendarEventPreview>>(std::optional<EventRef>)> fetchEventPreview;
        // Hands a prompt trigger to the calendar meeting prompter; empty when none is registered.
        std::function<std::function<void(PromptTrigger)>()> prompter;

        static Environment defaults();
    };
    static void install(Environment environment);
    static void resetToDefaults();
    // The environment in use (a copy).
    static Environment installed();

    // Performs one action; completes when the chosen controller operation has completed. A failure
    // of that operation reaches the caller.
    static QCoro::Task<void> handle(SessionExternalAction action, Request request);

    // Turns a meeting-reminder notification of the signed-in user into a meeting prompt, or keeps
    // it until the user's regional database is ready. A failing schedule query reaches the caller.
    static QCoro::Task<void> handleMeetingReminder(QString notificationId);
    // Replays the waiting reminder (if it belongs to the signed-in user) and empties the slot.
    static QCoro::Task<void> replayWaitingReminder();
    // The waiting reminder: (notification id, user id).
    static std::optional<std::pair<QString, QString>> waitingReminder();

    // The regional database became ready: replays the waiting reminder without waiting, logging a
    // failure.
    static void onRegionalServiceReady();
    // Sign-out: the waiting reminder is dropped.
    static void forgetWaitingReminder();

    // Test hook: while one is alive, every request handed to handle() is kept, oldest first.
    class ScopedRecording {
    public:
        ScopedRecording();
        ~ScopedRecording();
        ScopedRecording(const ScopedRecording &) = delete;
        ScopedRecording &operator=(const ScopedRecording &) = delete;
        const std::vector<Request> &requests() const { return requests_; }
        void clear() { requests_.clear(); }

    private:
        friend class SessionActionRouter;
        std::vector<Request> requests_;
        ScopedRecording *previous_ = nullptr;
    };

private:
    // The reminder of `uid` (the signed-in user when none).
    static QCoro::Task<void> handleReminderOf(QString notificationId, std::optional<QString> uid);
};
