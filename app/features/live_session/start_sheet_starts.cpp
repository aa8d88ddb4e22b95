/*
 * Turns the sheet's choices, a calendar event or a plan into one StartRequest and hands it to the
 * live session. The sheet's own start and the calendar start meet in handleStartSession, while a
 * plan runs through its own sequence of steps; both paths end in startWith, which starts the
 * session and then shows it. Work is spread over coroutines, so the account is noted at the
 * beginning and compared again after waits, and a QPointer tells whether this object still exists.
 * A changed account or a declined step ends a run quietly, whereas an exception is logged and
 * shown as a toast.
 */
#include "features/live_session/start_sheet_starts.h"

#include "features/live_session/start_sheet_controller.h"

#include "core/session/session_type_selection.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace {

void info(const QString &m) { logger().i(m); }
void warn(const QString &m) { logger().w(m); }

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// An absent id is logged as "null", which keeps it apart from an id that is present but empty.
QString idText(const std::optional<QString> &id) { return id ? *id : QStringLiteral("null"); }

QString idText(const std::optional<qint64> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

StartSheetStarts::StartSheetStarts(start_sheet::Neighbours neighbours, QObject *parent)
    : QObject(parent), n_(std::move(neighbours)) {}

// Asks the session on each call, so comparing the result with a copy saved before a wait reveals
// an account switch.
QString StartSheetStarts::uid() const { return n_.session->currentUid(); }

// May be null, so callers test the pointer before using it.
start_sheet::Dashboard *StartSheetStarts::dashboard() const { return n_.session->dashboard(); }

// A saved id that is empty counts as no default. A saved id still has to be found among the custom
// types, so callers must handle an absent result even when a default was saved.
std::optional<SheetCustomType> StartSheetStarts::defaultCustomType() const {
    const std::optional<QString> id = n_.meetingTypes->savedDefaultCustomId();
    if (!id || id->isEmpty()) return std::nullopt;
    return n_.meetingTypes->findCustomType(*id);
}

void StartSheetStarts::showStartError(const std::exception_ptr &error) {
    ToastService::Options options;
    options.description = start_sheet::startErrorText(error);
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

// Moves the user to the session only if it is really a new one: same account, running, not paused,
// and with an id that differs from the one before the start. If the id was "a" before and is "a"
// now, nothing is selected; if it was absent and is now "b", "b" is shown. Without a dashboard the
// page change is skipped, but both selectSession calls still run, in this order.
void StartSheetStarts::selectNewSession(const std::optional<QString> &previous, const QString &user) {
    if (uid() != user) return;
    start_sheet::SessionStart &session = *n_.session;
    if (!session.sessionActive() || session.sessionPaused()) return;
    const std::optional<QString> current = session.currentSessionId();
    if (!current || current == previous) return;
    session.selectSession(false);
    if (start_sheet::Dashboard *board = dashboard()) board->openSessionsPage();
    session.selectSession(true);
}

// The request and user are taken by value so that the coroutine owns them across its wait.
// Exceptions from the session are not caught here; they travel to the caller, which shows the
// error.
QCoro::Task<void> StartSheetStarts::startWith(SessionController::StartRequest request, QString user) {
    QPointer<StartSheetStarts> self(this);
    // This shared pointer is held locally so that the session object outlives the wait even if
    // this object does not.
    const std::shared_ptr<start_sheet::SessionStart> session = n_.session;
    // Must be read before the start, since selectNewSession recognises the new session by its id
    // being different from this one.
    const std::optional<QString> previous = session->currentSessionId();
    // Both topic ids are copied for the log line below, because the request is moved away by the
    // start.
    const std::optional<qint64> localTopic = request.localTopicId;
    const std::optional<QString> cloudTopic = request.topicFirestoreId;
    QCoro::Task<void> starting = session->startSession(std::move(request));
    co_await std::move(starting);
    if (!self) co_return;
    // A start that failed has told the user already and returns as well: only a session that
    // now runs counts as started.
    if (!session->sessionActive()) {
        logger().w(QStringLiteral("Rozi session did not start"));
        co_return;
    }
    info(QStringLiteral("Rozi session started successfully with localTopicId: ") + idText(localTopic) +
         QStringLiteral(", topicFirestoreId: ") + idText(cloudTopic));
    selectNewSession(previous, user);
}

// Expects the choices to be final and does not check the session type or source. An exception from
// building the request or from the start is kept in `failure` and dealt with after the try block;
// if this object is gone by then, it is dropped without a log entry or toast.
QCoro::Task<void> StartSheetStarts::handleStartSession(std::optional<SheetCustomType> customType, QString sessionTypeId,
                                                       TranscriptSource source, std::optional<QString> topicKey,
                                                       std::optional<SheetEvent> event, std::optional<QString> contextId) {
    QPointer<StartSheetStarts> self(this);
    std::exception_ptr failure;
    try {
        // No key, an empty key and a key that resolves to nothing all lead to a start without a
        // topic, not to an error.
        std::optional<SheetTopic> topic;
        if (topicKey && !topicKey->isEmpty()) topic = n_.topics->resolveSelection(*topicKey);
        SessionController::StartRequest request;
        // A custom type still listed is frozen now, under its base type.
        request.setSessionTypeSelection(SessionTypeSelection::resolve(
            sessionTypeId, customType ? std::optional<QString>(customType->id) : std::nullopt, n_.meetingTypes->customTypes()));
        if (topic) {
            // The local id is copied as it is, present or absent. Empty cloud and team ids are
            // left out, so that the request's fields stay unset instead of holding "".
            request.localTopicId = topic->localId;
            if (!topic->firestoreId.isEmpty()) request.topicFirestoreId = topic->firestoreId;
            if (!topic->orgId.isEmpty()) request.topicOrgId = topic->orgId;
        }
        request.transcriptSource = source;
        // The invite the user kept (or the plan's or prompt's event): its context is attached to
        // the new session.
        request.calendarEvent = std::move(event);
        request.sessionContextSnapshot = n_.contexts->snapshot(contextId);
        // Nothing has been awaited in this function before uid() is read, so the session is tied
        // to the account that was current when the start was requested.
        QCoro::Task<void> starting = startWith(std::move(request), uid());
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    logger().e("Error starting Rozi session", exceptionText(failure));
    showStartError(failure);
}

// Enrichment is optional: with calendar context off, on a timeout or on any other exception, the
// caller gets back the preview it passed in. Account and lifetime are not checked here, so callers
// do that after awaiting it.
QCoro::Task<SheetEvent> StartSheetStarts::calendarEventForStart(SheetEvent event) {
    if (!n_.calendar->useCalendarContextInAi()) co_return event;
    try {
        // The event is passed without being moved, because the fallback at the end still has to
        // return it intact.
        QCoro::Task<SheetEvent> fetching =
            withTimeout(n_.calendar->fullEventForTrigger(event),
                        std::chrono::milliseconds(StartSheetController::kCalendarEnrichLimitMs));
        SheetEvent full = co_await std::move(fetching);
        co_return full;
    } catch (...) {
        warn(QStringLiteral("Could not enrich calendar start; using its preview"));
    }
    co_return event;
}

// Fetching the full event can take up to the enrich limit, so the account is noted first and
// compared afterwards; a switch in between ends the start without a message. Errors of the start
// itself are reported by handleStartSession.
QCoro::Task<void> StartSheetStarts::startCalendarEvent(SheetEvent event) {
    QPointer<StartSheetStarts> self(this);
    const QString user = uid();
    QCoro::Task<SheetEvent> enriching = calendarEventForStart(event);
    const SheetEvent enriched = co_await std::move(enriching);
    if (!self || uid() != user) co_return;
    const std::optional<SheetCustomType> custom = defaultCustomType();
    QString typeId;
    // The base type of the default custom type comes first, then the dashboard's current type;
    // with neither, the type stays empty. A custom type without a base type is still passed on,
    // together with the dashboard's type.
    if (custom && !custom->baseSessionType.isEmpty()) typeId = custom->baseSessionType;
    else if (start_sheet::Dashboard *board = dashboard()) typeId = board->currentMeetingType().meetingType;
    const std::optional<TranscriptSource> current = n_.session->currentTranscriptSource();
    QCoro::Task<void> starting =
        handleStartSession(custom, typeId, current.value_or(TranscriptSource::microphone), std::nullopt, enriched, std::nullopt);
    co_await std::move(starting);
}

// Error boundary around startPlanSteps. The early returns in there, such as a declined team topic
// or a deleted plan, are not exceptions and so raise no error toast here.
QCoro::Task<void> StartSheetStarts::startPlannedSession(SheetPlan plan, std::optional<SheetEvent> event) {
    QPointer<StartSheetStarts> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> steps = startPlanSteps(std::move(plan), std::move(event));
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    logger().e("Error starting a Planned Session", exceptionText(failure));
    showStartError(failure);
}

// Shows the plan's language at once and stores it in the background, so awaiting this does not
// wait for the store. An empty language changes nothing, and with an empty user the language is
// shown but not stored.
QCoro::Task<void> StartSheetStarts::applyPlanLanguage(QString language, QString user) {
    if (language.isEmpty()) co_return;
    emit meetingLanguageApplied(language);
    if (user.isEmpty()) co_return;
    QPointer<start_sheet::Dashboard> board(dashboard());
    const std::shared_ptr<start_sheet::SessionStart> store = n_.session;
    // The task captures what it needs by value and does not capture `this`, as it may still be
    // running after this object is gone. The dashboard is held weakly for the same reason.
    fireAndForget(
        [store, user, language, board]() -> QCoro::Task<void> {
            // The dashboard reloads its language only after the store succeeded. A failed store is
            // logged and does not disturb the session start, which goes on independently.
            try {
                QCoro::Task<void> storing = store->updateUserMeetingLanguage(user, language);
                co_await std::move(storing);
            } catch (...) {
                warn(QStringLiteral("Could not persist Planned Session language"));
                co_return;
            }
            if (!board) co_return;
            QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
            co_await std::move(loading);
        },
        QStringLiteral("Could not persist Planned Session language"), FailureLogLevel::Warning);
}

// Order matters here: the topic's permission comes before any setting is changed, and settings are
// applied before the request is built. Each wait is followed by a check of `self` before members
// are touched again, which also keeps the `this` captured by byId valid.
QCoro::Task<void> StartSheetStarts::startPlanSteps(SheetPlan plan, std::optional<SheetEvent> event) {
    QPointer<StartSheetStarts> self(this);
    const QString user = uid();
    // Returns a copy, so a plan that was found stays usable even if the list changes during a
    // later wait.
    auto byId = [this](const QString &id) -> std::optional<SheetPlan> {
        for (const SheetPlan &p : n_.calendar->plans())
            if (p.id == id) return p;
        return std::nullopt;
    };
    // Decided once, before the first wait. It separates a stored plan that was deleted meanwhile,
    // which stops the start with a warning, from one that was not in the list to begin with and is
    // used as passed.
    const bool stored = byId(plan.id).has_value();
    // 2. The event of today's calendar the plan is linked to.
    if (!event && plan.calendarEvent) event = plan.calendarEvent;
    // 3. and 4. The plan's topic; a team topic is prepared (permission and confirmation) first.
    std::optional<SheetTopic> topic;
    // The local id is offered only when there is no cloud id: a plan with cloud id "abc" and local
    // id 7 is looked up by "abc" alone.
    topic = n_.topics->resolveTopic(plan.topicOrgId, plan.topicFirestoreId,
                                        plan.topicFirestoreId.isEmpty() ? plan.topicLocalId : std::nullopt);
    if (topic && !topic->orgId.isEmpty()) {
        QCoro::Task<bool> preparing = n_.topics->prepareSelection(*topic);
        const bool prepared = co_await std::move(preparing);
        if (!self || !prepared) co_return;
    }
    // 5. The account guard, and the full event.
    if (uid() != user) co_return;
    if (event) {
        QCoro::Task<SheetEvent> enriching = calendarEventForStart(*event);
        event = co_await std::move(enriching);
        if (!self || uid() != user) co_return;
    }
    // 6. A plan that is not stored brings its language now.
    if (!stored) {
        QCoro::Task<void> applying = applyPlanLanguage(plan.language, user);
        co_await std::move(applying);
        if (!self || uid() != user) co_return;
    }
    // 7. The keep-audio choice of the latest plan; an edit during a wait is applied on the next pass.
    const bool starting = n_.session->audioRecordingEnabled();
    std::optional<bool> applied;
    // Repeats until the value written matches the latest plan. With a choice of true, the first
    // pass writes true and the second finds nothing left to do. If the choice is removed during
    // that write, the second pass writes `starting` back and the third ends the loop. A plan
    // without a choice ends the loop at once, leaving the setting untouched.
    for (;;) {
        if (stored) {
            const std::optional<SheetPlan> latest = byId(plan.id);
            if (!latest) {
                ToastService::Options options;
                options.description = texts().plannedSessionGone();
                ToastService::showWarning(texts().warning(), std::move(options));
                co_return;
            }
            // The language, type, context, source, title and notes used below come from this copy.
            // The topic and event were settled above and are not looked up again.
            plan = *latest;
        }
        std::optional<bool> wanted = plan.saveAudio;
        if (!wanted && applied) wanted = starting;
        // An absent `applied` differs from both true and false, so a first choice is written even
        // when it equals the current setting.
        if (!wanted || wanted == applied) break;
        QCoro::Task<void> writing = n_.session->updateAudioRecordingEnabled(*wanted);
        co_await std::move(writing);
        if (!self || uid() != user) co_return;
        applied = wanted;
    }
    // 8. A stored plan brings the language of its latest version.
    if (stored) {
        QCoro::Task<void> applying = applyPlanLanguage(plan.language, user);
        co_await std::move(applying);
        if (!self || uid() != user) co_return;
    }
    // 9. Session type and custom type.
    QString typeId = plan.sessionType;
    // Falls back from the plan's type to the topic's dominant type and then to the dashboard's
    // current one; it stays empty if none of them gives a type.
    if (typeId.isEmpty() && topic) typeId = topic->dominantSessionType;
    if (typeId.isEmpty())
        if (start_sheet::Dashboard *board = dashboard()) typeId = board->currentMeetingType().meetingType;
    SessionController::StartRequest request;
    request.setSessionTypeSelection(SessionTypeSelection::resolve(typeId, plan.customSessionTypeId, n_.meetingTypes->customTypes()));
    // 10. The plan's context (none given: the one selected for new sessions) is frozen onto the
    // session; the user's active context is left as it is.
    request.sessionContextSnapshot = n_.contexts->snapshot(plan.contextId);
    // 11. The plan's transcript source, else the current one, else the microphone.
    if (!plan.transcriptSource.isEmpty())
        request.transcriptSource = start_sheet::isOmiSource(plan.transcriptSource) ? TranscriptSource::omi
                                                                                    : TranscriptSource::microphone;
    else if (const std::optional<TranscriptSource> current = n_.session->currentTranscriptSource())
        request.transcriptSource = *current;
    if (topic) {
        request.localTopicId = topic->localId;
        if (!topic->firestoreId.isEmpty()) request.topicFirestoreId = topic->firestoreId;
        if (!topic->orgId.isEmpty()) request.topicOrgId = topic->orgId;
    }
    request.plannedTitle = plan.title;
    // Id, title and notes are copied into the request, so it does not depend on the plan list from
    // here on.
    request.plannedSession = PlannedSessionSnapshot{plan.id, plan.title, plan.notes};
    request.planned = true;
    request.calendarEvent = event;
    // 12. The start, then the new session is shown.
    QCoro::Task<void> startingTask = startWith(std::move(request), user);
    co_await std::move(startingTask);
}

// ---- the long press

QCoro::Task<void> StartSheetStarts::runQuickStart() {
    // Both this object and the dashboard can disappear while the language loads, hence the two
    // guarded pointers. Without a dashboard the long press does nothing.
    QPointer<StartSheetStarts> self(this);
    QPointer<start_sheet::Dashboard> board(dashboard());
    if (!board) co_return;
    const start_sheet::Dashboard::QuickStart action = board->quickStartAction();
    if (action == start_sheet::Dashboard::QuickStart::startWithDefaults || action == start_sheet::Dashboard::QuickStart::fallBackToDialog) {
        // The action is asked for again after loading, because the language may change the answer:
        // a fallback to the dialog can become a start with defaults. Only that second answer
        // allows a due plan to start.
        QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
        co_await std::move(loading);
        if (!self || !board) co_return;
        if (board->quickStartAction() == start_sheet::Dashboard::QuickStart::startWithDefaults)
            if (const auto plan = start_sheet::dueWithin(n_.calendar->plans(), Clock::instance().now())) {
                // No event is passed, so startPlanSteps uses the one linked to the plan. A plan
                // start that fails or is declined does not fall through to the dashboard's quick
                // start.
                QCoro::Task<void> starting = startPlannedSession(*plan, std::nullopt);
                co_await std::move(starting);
                co_return;
            }
    }
    board->quickStart();
}
