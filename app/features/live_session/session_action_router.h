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
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The App's session controller (start-up installs it once it has made it); none before.
        virtual SessionController *registeredController() = 0;
        // The router's view of a controller.
        virtual std::shared_ptr<SessionActionTarget> targetFor(SessionController *controller) = 0;
        // The start of the planned session a prompt's event belongs to, or an empty function when
        // no plan matches or no planned sessions / dashboard controller is registered.
        virtual std::function<QCoro::Task<void>()> plannedSessionStart(const Request &request) = 0;
        // The stored paused session id ("paused_session_id").
        virtual std::optional<QString> pausedSessionId() = 0;
        // The signed-in user of the cloud authentication.
        virtual std::optional<QString> signedInUid() = 0;
        // The user's regional database when it is ready for that user, else none (start-up installs
        // the account's).
        virtual firebase::Firestore *regionalDatabaseFor(const QString &uid) = 0;
        // The calendar's fresh preview of one event (or the next event without a reference).
        virtual QCoro::Task<std::optional<CalendarEventPreview>> fetchEventPreview(std::optional<EventRef> reference) = 0;
        // Hands a prompt trigger to the calendar meeting prompter; empty when none is registered.
        virtual std::function<void(PromptTrigger)> prompter() = 0;
    };
    // Every operation handed on to `base` (refused when null with std::invalid_argument): a
    // wiring overrides only what it installs.
    class Forwarding : public Neighbours {
    public:
        explicit Forwarding(std::shared_ptr<Neighbours> base);
        SessionController *registeredController() override;
        std::shared_ptr<SessionActionTarget> targetFor(SessionController *controller) override;
        std::function<QCoro::Task<void>()> plannedSessionStart(const Request &request) override;
        std::optional<QString> pausedSessionId() override;
        std::optional<QString> signedInUid() override;
        firebase::Firestore *regionalDatabaseFor(const QString &uid) override;
        QCoro::Task<std::optional<CalendarEventPreview>> fetchEventPreview(std::optional<EventRef> reference) override;
        std::function<void(PromptTrigger)> prompter() override;

    protected:
        std::shared_ptr<Neighbours> base_;
    };

    // The router's neighbours before start-up installs the App's: no controller of its own, plain
    // starts, the stored paused session id, the cloud authentication's user, no regional database
    // (a reminder waits), no calendar preview and no prompter.
    static std::shared_ptr<Neighbours> defaults();
    // A null `neighbours` is refused (std::invalid_argument).
    static void install(std::shared_ptr<Neighbours> neighbours);
    static void resetToDefaults();
    // The neighbours in use.
    static std::shared_ptr<Neighbours> installed();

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
