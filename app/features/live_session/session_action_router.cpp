/*
 * Checks each outside request for start, pause, resume or stop against the session flags, then
 * hands it to a SessionActionTarget around the chosen controller or logs why it is ignored.
 * Controllers, database, calendar and prompter are reached through the installed Neighbours, which
 * a running request holds until it ends. The reminder path looks up the meeting's schedule, adds a
 * calendar preview if one matches, and passes a PromptTrigger to the prompter. Without a regional
 * database it parks the reminder in a single slot, which replayWaitingReminder() empties later.
 */
#include "features/live_session/session_action_router.h"

#include "features/live_session/session_controller.h"
#include "runtime/async_event.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[SessionActionRouter] ");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The router's view of a live session controller.
class ControllerTarget final : public SessionActionTarget {
public:
    explicit ControllerTarget(SessionController *controller) : controller_(controller) {}

    // The three flags read false once the controller is destroyed, because the QPointer clears
    // itself. handle() then ignores pause, resume and stop without touching a dead object.
    bool isSessionActiveFlag() const override { return controller_ && controller_->isActive(); }
    bool isSessionPausedFlag() const override { return controller_ && controller_->isPaused(); }
    bool isSessionInitializingFlag() const override { return controller_ && controller_->isInitializing(); }

    QCoro::Task<void> initializingEnded() override {
        QPointer<SessionController> controller = controller_;
        while (controller && controller->isInitializing()) {
            // One state change (or the controller's end) at a time; the flag is read again after each.
            auto changed = std::make_shared<AsyncEvent>();
            // Lives for one pass of the loop: leaving the scope destroys it and so disconnects
            // both handlers. The lambdas share ownership of the event, so it exists for as long as
            // a handler can set it.
            QObject context;
            QObject::connect(controller, &SessionController::stateChanged, &context, [changed] { changed->set(); });
            // Without this connection a controller destroyed during its start could leave the wait
            // below unfinished. With it the wait ends, the QPointer reads null and the loop stops.
            QObject::connect(controller, &QObject::destroyed, &context, [changed] { changed->set(); });
            co_await *changed;
        }
    }

    // The prompt's event goes with the start, so the session gets its calendar context.
    QCoro::Task<void> startSession(std::optional<CalendarEventPreview> eventPreview) override {
        QPointer<SessionController> controller = controller_;
        if (!controller) co_return;
        SessionController::StartRequest request;
        request.calendarEvent = std::move(eventPreview);
        QCoro::Task<void> started = controller->startSession(std::move(request));
        co_await std::move(started);
    }
    QCoro::Task<void> pauseSession() override {
        QPointer<SessionController> controller = controller_;
        if (!controller) co_return;
        QCoro::Task<bool> paused = controller->pauseSession();
        (void)co_await std::move(paused);
    }
    QCoro::Task<void> resumeSession(QString sessionId) override {
        QPointer<SessionController> controller = controller_;
        if (!controller) co_return;
        QCoro::Task<void> resumed = controller->resumeSession(std::move(sessionId));
        co_await std::move(resumed);
    }
    QCoro::Task<void> endSessionWithDialog() override {
        // This is a plain void call, so the task completes as soon as it returns. Nothing here
        // waits for the session to have ended.
        if (controller_) controller_->endSessionWithDialog();
        co_return;
    }

private:
    QPointer<SessionController> controller_;
};

std::optional<QString> nonEmpty(QString text);

// What the router reaches before start-up installs the App's neighbours.
class DefaultNeighbours final : public SessionActionRouter::Neighbours {
public:
    // None until start-up installs the App's controller: a request without its own controller is skipped.
    SessionController *registeredController() override { return nullptr; }
    std::shared_ptr<SessionActionTarget> targetFor(SessionController *controller) override {
        return std::make_shared<ControllerTarget>(controller);
    }
    // Without the App's planned start (installed with the meeting prompts) every start is a plain start.
    std::function<QCoro::Task<void>()> plannedSessionStart(const SessionActionRouter::Request &) override { return {}; }
    std::optional<QString> pausedSessionId() override {
        return PreferencesStore::instance().getString(QStringLiteral("paused_session_id"));
    }
    std::optional<QString> signedInUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return std::nullopt;
        return nonEmpty(app->auth().currentUid());
    }
    // None until start-up installs the account's database: a reminder then waits for it.
    firebase::Firestore *regionalDatabaseFor(const QString &) override { return nullptr; }
    // None until the meeting prompts' start-up wiring installs the calendar's fetch: a reminder is
    // then prompted from its schedule alone.
    QCoro::Task<std::optional<CalendarEventPreview>> fetchEventPreview(std::optional<SessionActionRouter::EventRef>) override {
        co_return std::nullopt;
    }
    // None until the meeting prompts' start-up wiring installs the calendar meeting prompter.
    std::function<void(PromptTrigger)> prompter() override { return {}; }
};

// The reference lets install() replace the set in place. The static is built with defaults() on
// first use, so a request made before start-up still finds neighbours.
std::shared_ptr<SessionActionRouter::Neighbours> &installedNeighbours() {
    static std::shared_ptr<SessionActionRouter::Neighbours> neighbours = SessionActionRouter::defaults();
    return neighbours;
}

SessionActionRouter::ScopedRecording *&currentRecording() {
    static SessionActionRouter::ScopedRecording *recording = nullptr;
    return recording;
}

// Holds one (notification id, user id) pair. A second deferred reminder overwrites the first: when
// n1 and then n2 arrive with no database, only n2 is replayed.
std::optional<std::pair<QString, QString>> &waitingSlot() {
    static std::optional<std::pair<QString, QString>> slot;
    return slot;
}

std::optional<QString> nonEmpty(QString text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

QString sessionExternalActionText(SessionExternalAction action) {
    switch (action) {
    case SessionExternalAction::start: return QStringLiteral("SessionExternalAction.start");
    case SessionExternalAction::pause: return QStringLiteral("SessionExternalAction.pause");
    case SessionExternalAction::resume: return QStringLiteral("SessionExternalAction.resume");
    case SessionExternalAction::stop: return QStringLiteral("SessionExternalAction.stop");
    }
    return {};
}

std::shared_ptr<SessionActionRouter::Neighbours> SessionActionRouter::defaults() { return std::make_shared<DefaultNeighbours>(); }

void SessionActionRouter::install(std::shared_ptr<Neighbours> neighbours) {
    // The check comes before the assignment, so a refused call leaves the installed set in use.
    // Requests already running keep the set they took; the new one serves those that start
    // afterwards.
    if (!neighbours) throw std::invalid_argument("SessionActionRouter: no neighbours");
    installedNeighbours() = std::move(neighbours);
}
void SessionActionRouter::resetToDefaults() { installedNeighbours() = defaults(); }
std::shared_ptr<SessionActionRouter::Neighbours> SessionActionRouter::installed() { return installedNeighbours(); }

SessionActionRouter::Forwarding::Forwarding(std::shared_ptr<Neighbours> base) : base_(std::move(base)) {
    // Tests the member, since the parameter is empty after the move. Refusing null here is what
    // lets the methods below use base_ unchecked.
    if (!base_) throw std::invalid_argument("SessionActionRouter::Forwarding: no base");
}
SessionController *SessionActionRouter::Forwarding::registeredController() { return base_->registeredController(); }
std::shared_ptr<SessionActionTarget> SessionActionRouter::Forwarding::targetFor(SessionController *controller) {
    return base_->targetFor(controller);
}
std::function<QCoro::Task<void>()> SessionActionRouter::Forwarding::plannedSessionStart(const Request &request) {
    return base_->plannedSessionStart(request);
}
std::optional<QString> SessionActionRouter::Forwarding::pausedSessionId() { return base_->pausedSessionId(); }
std::optional<QString> SessionActionRouter::Forwarding::signedInUid() { return base_->signedInUid(); }
firebase::Firestore *SessionActionRouter::Forwarding::regionalDatabaseFor(const QString &uid) { return base_->regionalDatabaseFor(uid); }
QCoro::Task<std::optional<CalendarEventPreview>> SessionActionRouter::Forwarding::fetchEventPreview(std::optional<EventRef> reference) {
    return base_->fetchEventPreview(std::move(reference));
}
std::function<void(PromptTrigger)> SessionActionRouter::Forwarding::prompter() { return base_->prompter(); }

// Recordings nest like a stack: the constructor saves the current one and the destructor puts it
// back. They must therefore end in reverse order of creation, or currentRecording() would point at
// one already gone.
SessionActionRouter::ScopedRecording::ScopedRecording() : previous_(currentRecording()) { currentRecording() = this; }
SessionActionRouter::ScopedRecording::~ScopedRecording() { currentRecording() = previous_; }

QCoro::Task<void> SessionActionRouter::handle(SessionExternalAction action, Request request) {
    // The action argument wins over the field in the request, and it is written before recording
    // so the kept copy shows it. Recording precedes the checks, so ignored requests are kept too.
    request.action = action;
    if (ScopedRecording *recording = currentRecording()) recording->requests_.push_back(request);
    // Held: a test may install other neighbours while this request waits.
    const std::shared_ptr<Neighbours> env = installedNeighbours();

    // A controller destroyed since the request was made reads as null here, so the request falls
    // back to the registered one just as if none had been named.
    SessionController *controller = request.controller ? request.controller.data() : nullptr;
    if (!controller) controller = env->registeredController();
    if (!controller) {
        logger().w(kTag + "SessionController not available for action " + sessionExternalActionText(action) +
                   "; skipping.");
        co_return;
    }
    const std::shared_ptr<SessionActionTarget> target = env->targetFor(controller);

    switch (action) {
    case SessionExternalAction::start: {
        const bool active = target->isSessionActiveFlag();
        const bool paused = target->isSessionPausedFlag();
        if (active || paused) {
            logger().d(kTag + "start ignored; active=" + flag(active) + ", paused=" + flag(paused));
            co_return;
        }
        if (request.eventPreview || request.trigger) {
            // Only a start that carries a preview or a trigger is looked up among the plans. An
            // empty function means no plan, and the plain start below runs. The function object
            // stays in scope until the await ends, so captures it holds outlive the task.
            if (std::function<QCoro::Task<void>()> planned = env->plannedSessionStart(request)) {
                QCoro::Task<void> started = planned();
                co_await std::move(started);
                co_return;
            }
        }
        QCoro::Task<void> started = target->startSession(request.eventPreview);
        co_await std::move(started);
        co_return;
    }
    case SessionExternalAction::pause: {
        const bool active = target->isSessionActiveFlag();
        const bool paused = target->isSessionPausedFlag();
        if (!active || paused) {
            logger().d(kTag + "pause ignored; active=" + flag(active) + ", paused=" + flag(paused));
            co_return;
        }
        QCoro::Task<void> pausing = target->pauseSession();
        co_await std::move(pausing);
        co_return;
    }
    case SessionExternalAction::resume: {
        const bool paused = target->isSessionPausedFlag();
        if (!paused) {
            logger().d(kTag + "resume ignored; paused=" + flag(paused));
            co_return;
        }
        std::optional<QString> id = request.sessionId;
        // The id in the request comes first; the stored one is read only when none was given. An
        // id that is present but empty counts as given.
        if (!id) id = env->pausedSessionId();
        if (!id) {
            logger().w(kTag + "resume ignored; no paused session id found");
            co_return;
        }
        QCoro::Task<void> resuming = target->resumeSession(*id);
        co_await std::move(resuming);
        co_return;
    }
    case SessionExternalAction::stop: {
        // A stop during a start waits for the start to settle, and the flags are read only
        // afterwards. If the start succeeded, the new session is ended; if it left both flags
        // false, the stop is ignored.
        if (target->isSessionInitializingFlag()) {
            QCoro::Task<void> ended = target->initializingEnded();
            co_await std::move(ended);
        }
        const bool active = target->isSessionActiveFlag();
        const bool paused = target->isSessionPausedFlag();
        if (!active && !paused) {
            logger().d(kTag + "stop ignored; active=" + flag(active) + ", paused=" + flag(paused));
            co_return;
        }
        QCoro::Task<void> ending = target->endSessionWithDialog();
        co_await std::move(ending);
        co_return;
    }
    }
}

std::optional<std::pair<QString, QString>> SessionActionRouter::waitingReminder() { return waitingSlot(); }

QCoro::Task<void> SessionActionRouter::handleReminderOf(QString notificationId, std::optional<QString> uid) {
    const std::shared_ptr<Neighbours> env = installedNeighbours();
    if (!uid) uid = env->signedInUid();
    if (!uid || uid->isEmpty()) {
        logger().w(kTag + "handleMeetingReminder ignored; no user");
        co_return;
    }

    firebase::Firestore *db = env->regionalDatabaseFor(*uid);
    if (!db) {
        waitingSlot() = std::make_pair(notificationId, *uid);
        logger().i(kTag + "handleMeetingReminder deferred; regional service not ready");
        co_return;
    }

    firebase::Query query = db->collection("users/" + *uid + "/meetingSchedules")
                                .where(QStringLiteral("notificationId"), firebase::Query::Op::Equal,
                                       firebase::Value(notificationId))
                                .limit(1);
    QCoro::Task<firebase::QuerySnapshot> reading = query.get();
    const firebase::QuerySnapshot schedules = co_await std::move(reading);
    if (schedules.empty()) {
        logger().w(kTag + "handleMeetingReminder ignored; no schedule for notificationId=" + notificationId);
        co_return;
    }

    const firebase::Map data = schedules.docs().front().data();
    const firebase::Value startsAtValue = data.value(u"startsAt");
    // The type is checked first, so a field of another type counts as missing and the reminder
    // ends at the check below.
    const std::optional<firebase::Timestamp> startsAtStamp =
        startsAtValue.type() == firebase::ValueType::Timestamp ? startsAtValue.toTimestamp() : std::nullopt;
    const firebase::Value eventIdValue = data.value(u"eventId");
    const firebase::Value summaryValue = data.value(u"summary");
    if (!startsAtStamp || !eventIdValue.isString() || !summaryValue.isString()) {
        logger().w(kTag + "handleMeetingReminder ignored; schedule doc missing required fields");
        co_return;
    }
    const QDateTime startsAt = startsAtStamp->toDateTime();

    std::optional<EventRef> reference;
    const firebase::Value providerEventId = data.value(u"providerEventId");
    // With a provider id, the calendar is asked for that event on its connection, "primary" when
    // none is stored. Without one, the reference stays empty and the schedule's own eventId is
    // what a preview must match.
    if (providerEventId.isString()) {
        const firebase::Value connection = data.value(u"connectionId");
        reference = EventRef{connection.isString() ? connection.toString() : QStringLiteral("primary"),
                             providerEventId.toString()};
    }
    const QString expectedConnection = reference ? reference->connectionId : QStringLiteral("primary");
    const QString expectedEventId = reference ? reference->eventId : eventIdValue.toString();

    std::optional<CalendarEventPreview> preview;
    try {
        QCoro::Task<std::optional<CalendarEventPreview>> fetching = env->fetchEventPreview(reference);
        preview = co_await std::move(fetching);
    } catch (const std::exception &e) {
        // A failed fetch costs only the preview: the prompt can still go out with the schedule's
        // title, link and start.
        logger().w(kTag + "Reminder calendar preview unavailable", e);
        preview.reset();
    }
    // A preview of another event, occurrence or connection is never used.
    if (preview) {
        // A fetch without a reference answers the next event, which may be another meeting. If the
        // schedule's eventId is evt1 and the preview's id is evt2, the preview is dropped and the
        // trigger goes on without it.
        const bool sameEvent = preview->id == expectedEventId;
        // Both sides are compared in UTC, so 10:00 at +02:00 equals 08:00 UTC. The start is
        // checked besides the id because occurrences of a repeating event can share an id.
        const bool sameStart = preview->start && preview->start->isValid() && preview->start->toUTC() == startsAt.toUTC();
        const bool sameConnection = preview->connectionId.value_or(QStringLiteral("primary")) == expectedConnection;
        if (!sameEvent || !sameStart || !sameConnection) preview.reset();
    }

    PromptTrigger trigger;
    trigger.eventId = expectedEventId;
    trigger.title = summaryValue.toString();
    const firebase::Value link = data.value(u"meetingLink");
    if (link.isString()) trigger.meetingLink = link.toString();
    trigger.start = startsAt;
    trigger.event = preview;
    trigger.connectionId = expectedConnection;
    for (const firebase::Value &key : data.value(u"meetingKeys").array())
        if (key.isString()) trigger.meetingKeys << key.toString();
    trigger.sourceKind = MeetingPromptSourceKind::calendar;

    // The query and the fetch can suspend, so the user may have signed out or switched meanwhile.
    // A sign-out gives none, which differs from any uid, and the prompt is withheld.
    const std::optional<QString> now = env->signedInUid();
    if (now != uid) {
        logger().w(kTag + "handleMeetingReminder ignored; user changed");
        co_return;
    }

    // Without a prompter the trigger is dropped silently and the reminder is not put back in the
    // slot.
    if (std::function<void(PromptTrigger)> prompter = env->prompter()) prompter(std::move(trigger));
}

QCoro::Task<void> SessionActionRouter::handleMeetingReminder(QString notificationId) {
    QCoro::Task<void> handling = handleReminderOf(std::move(notificationId), std::nullopt);
    co_await std::move(handling);
}

QCoro::Task<void> SessionActionRouter::replayWaitingReminder() {
    // The slot is emptied before any await, so an overlapping second call finds nothing and the
    // reminder is not handled twice. If the database is still missing, handleReminderOf() fills
    // the slot again.
    std::optional<std::pair<QString, QString>> waiting = std::exchange(waitingSlot(), std::nullopt);
    if (!waiting) co_return;
    const std::optional<QString> signedIn = installedNeighbours()->signedInUid();
    // A reminder of another user, or one replayed with nobody signed in, is dropped for good,
    // since the slot is already empty.
    if (signedIn != waiting->second) co_return;
    QCoro::Task<void> replay = handleReminderOf(waiting->first, waiting->second);
    co_await std::move(replay);
}

void SessionActionRouter::onRegionalServiceReady() {
    fireAndForget(replayWaitingReminder(), QStringLiteral("Failed to replay deferred meeting reminder"),
                  FailureLogLevel::Warning);
}

// Clears only the slot. A reminder already being handled is not cancelled; the user check before
// its prompt withholds it if the user has changed.
void SessionActionRouter::forgetWaitingReminder() { waitingSlot().reset(); }
