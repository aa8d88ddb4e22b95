/*
 * Binds the planned sessions, today's calendar, the plan editor and the planned-sessions panel to
 * the running application. Each feature defines a Sources interface, and the adapter classes here
 * implement it over services held weakly or through a shared bundle. Helpers that several adapters
 * need are free functions, called with a leading :: where a member has the same name. Start-up
 * calls installPlannedSessionsSectionEnvironment, which hands over the panel's and editor's
 * environments and registers plannedSessionStartFor, so that a session started from outside the
 * panel can be matched to its plan.
 */
#include "shell/planned_sessions_wiring.h"
#include "shell/team_topic_choice_wiring.h"

#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/calendar_connect_card_model.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_section_model.h"
#include "features/calendar/ports.h"
#include "features/live_session/session_controller.h"
#include "shell/start_sheet_wiring.h"
#include "features/meeting_types/ports.h"
#include "shell/dashboard_controller.h"
#include "core/config/settings.h"
#include "runtime/task_helpers.h"
#include "shell/app_shell.h"
#include "shell/meeting_prompt_wiring.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "features/history/session_history_controller.h"
#include "features/topics/ports.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "shell/topic_assignment_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QPointer>

#include <memory>

#include <stdexcept>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::PlannedSession;

// Turns a missing store into an exception, so that a lost write is not mistaken for a stored one.
// A null pointer given at start-up and a store destroyed later end the same way.
PersonalizationStore &required(const QPointer<PersonalizationStore> &store) {
    if (!store) throw std::runtime_error("PersonalizationStore is not registered");
    return *store;
}

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

// Without a regional app the returned connection is empty and `changed` is not called; nothing
// here tries again once the app exists. Otherwise the connection lasts no longer than `context`.
QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app) return {};
    return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
}

// An already finished task, for a start whose sheet is gone: the caller can await it like a real
// one.
QCoro::Task<void> nothingToStart() { co_return; }

// The shared pointer is taken by value, so the coroutine's own copy keeps the session port alive
// while the language loads. A missing dashboard means there is nothing to load, not a failure.
QCoro::Task<void> loadDashboardMeetingLanguage(std::shared_ptr<start_sheet::SessionStart> session) {
    QPointer<StartSheetController::Dashboard> board(session->dashboard());
    if (!board) co_return;
    QCoro::Task<void> loading = board->loadCurrentMeetingLanguage();
    co_await std::move(loading);
}

// A cloud id that normalizedId() rejects becomes an empty string, so "no id" has a single form in
// the row. The optional local and organisation ids are copied as they are.
CalendarRowTopic rowTopicOf(const Topic &t) {
    CalendarRowTopic topic;
    topic.localId = t.id;
    topic.firestoreId = Topic::normalizedId(t.firestoreId).value_or(QString());
    topic.syncDocId = Topic::normalizedId(t.syncDocId).value_or(QString());
    topic.orgId = t.orgId;
    topic.userId = t.userId;
    topic.name = t.name;
    return topic;
}

// Combines the controller's topics with the team choice's assignable ones. Without a controller
// the result is empty, and the team choice is not asked either.
std::vector<Topic> assignableControllerTopics(TopicController *controller) {
    return controller ? topic_selection::assignmentTopics(controller->topics(), team_topic_choice::assignmentTopics()) : std::vector<Topic>();
}

// The signed-in user's assignable topics, as a plan is filed under them.
std::vector<CalendarRowTopic> assignableTopics(TopicController *controller) {
    std::vector<CalendarRowTopic> out;
    for (const Topic &t : assignableControllerTopics(controller)) out.push_back(rowTopicOf(t));
    return out;
}

// The same topics as the topic chip's rows (the session list's rows of them).
QVariantList assignableTopicRows() { return appTopicAssignment()->assignmentRows(); }

// The listed topic of that local id reserves its cloud id (minted and stored when it has none).
QCoro::Task<std::optional<QString>> reserveTopicId(QPointer<TopicController> controller, CalendarRowTopic topic) {
    // Only a personal topic with a local id can reserve a cloud id here; a topic of an
    // organisation gets none.
    if (!controller || !topic.localId || topic.orgId) co_return std::nullopt;
    // The full topic is looked up again because the row carries only part of its fields. Local id
    // and user must both match, so an equal local id under another user is not taken. The copy
    // lives in the coroutine and does not depend on the controller's list while the id is being
    // reserved.
    std::optional<Topic> listed;
    for (const Topic &t : controller->topics())
        if (t.id == topic.localId && t.userId == topic.userId && !t.orgId) listed = t;
    if (!listed) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> reserving = controller->ensureFileParentId(*listed);
    co_return co_await std::move(reserving);
}

// The topic creation dialog of the main window; the created topic once the list is read again.
QCoro::Task<std::optional<CalendarRowTopic>> createTopicForPlan(std::shared_ptr<const PlannedSessionsServices> services) {
    // The services are held weakly, and both the dialog and the reload suspend this coroutine, so
    // each pointer is tested again before its next use. A dialog that yields no topic ends the
    // call with none.
    QPointer<DashboardController> dashboard = services->dashboard;
    if (!dashboard) co_return std::nullopt;
    QCoro::Task<std::optional<Topic>> showing = dashboard->showTopicCreationDialog();
    const std::optional<Topic> created = co_await std::move(showing);
    if (!created) co_return std::nullopt;
    QPointer<TopicController> controller = services->topics;
    if (!controller) co_return std::nullopt;
    QCoro::Task<void> loading = controller->loadTopics();
    co_await std::move(loading);
    if (!controller) co_return std::nullopt;
    // The listed copy: the load may have confirmed its cloud id meanwhile.
    for (const Topic &t : controller->topics())
        if (created->id && t.id == created->id && t.userId == created->userId) co_return rowTopicOf(t);
    // Reached when the reloaded list does not hold the topic, or when the created topic has no
    // local id to compare; the dialog's own copy is then used.
    co_return rowTopicOf(*created);
}

// A missing calendar service is an error here, while fetchDeviceEvents() below answers an empty
// list for a missing device service. The caller can therefore tell a failed cloud fetch from a day
// without events.
QCoro::Task<CalendarWindow> fetchServerWindow(QPointer<GoogleCalendarAuth> google, QDateTime start, QDateTime end) {
    if (!google) throw std::runtime_error("GoogleCalendarAuth is not registered");
    QCoro::Task<CalendarWindow> fetching = google->fetchCalendarWindow(start, end);
    co_return co_await std::move(fetching);
}

QCoro::Task<std::vector<CalendarEventPreview>> fetchDeviceEvents(QPointer<DeviceCalendarService> device, QDateTime start, QDateTime end) {
    if (!device) co_return std::vector<CalendarEventPreview>{};
    QCoro::Task<std::vector<CalendarEventPreview>> fetching = device->eventsBetween(start, end);
    co_return co_await std::move(fetching);
}

}  // namespace

namespace {

// The planned sessions over the personalization store and the signed-in account; a store gone fails
// each read and write.
class AppPlanSources final : public PlannedSessionsController::Sources {
public:
    explicit AppPlanSources(PersonalizationStore *store) : store_(store) {}

    QString signedInUid() const override { return ::signedInUid(); }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        return ::watchAuth(context, std::move(changed));
    }
    // The payloads are moved out of the records that the store returned by value, which saves
    // copying each JSON document. The record ids are copied.
    std::vector<PlannedSessionsController::StoredRecord> readRecords(QString uid) override {
        std::vector<PlannedSessionsController::StoredRecord> out;
        for (PersonalizationRecord &record : required(store_).read(uid, kKind)) out.emplace_back(record.recordId, std::move(record.payload));
        return out;
    }
    void putRecord(QString uid, QString id, nlohmann::ordered_json payload, firebase::Timestamp updatedAt) override {
        required(store_).put(uid, kKind, id, payload, true, updatedAt);
    }
    void removeRecord(QString uid, QString id) override { required(store_).remove(uid, kKind, id); }
    // Throws when the store is gone, unlike the calendar watchers further down, which return an
    // empty connection. Changes for other users or other kinds are filtered out, since the signal
    // reports them all.
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        return QObject::connect(&required(store_), &PersonalizationStore::changed, context,
                                [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                    if (changedUid == uid && kind == kKind) onChange();
                                });
    }

private:
    QPointer<PersonalizationStore> store_;
};

}  // namespace

std::shared_ptr<PlannedSessionsController::Sources> plannedSessionsSources(PersonalizationStore *personalization) {
    return std::make_shared<AppPlanSources>(personalization);
}

namespace {

// Today's calendar over the cloud and device calendars, the session history, the sessions' stored
// calendar contexts and the topic matcher (each absent one: not in use, nothing followed, none).
class AppTodayCalendarSources final : public TodayCalendarController::Sources {
public:
    // Any of the four may be null. Each is held weakly, so a service that was never there and one
    // destroyed later are handled by the same checks.
    AppTodayCalendarSources(GoogleCalendarAuth *google, CalendarConnectionService *connections, DeviceCalendarService *devices,
                            SessionHistoryController *history)
        : google_(google), connection_(connections), device_(devices), history_(history) {}

    QString signedInUid() const override { return ::signedInUid(); }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        return ::watchAuth(context, std::move(changed));
    }
    // Both conditions are needed: accounts that the server has not confirmed do not count as in
    // use, nor does a confirmed state without any account.
    bool serverInUse() const override { return connection_ && connection_->serverConfirmed() && connection_->hasAnyAccount(); }
    // Follows two signals because serverInUse() depends on two conditions. `changed` is passed on
    // as a copy, not moved, as the first connection must leave it intact for the second. Both
    // connections end with `context`.
    QMetaObject::Connection watchServer(QObject *context, std::function<void()> changed) override {
        if (!connection_) return QMetaObject::Connection();
        QObject::connect(connection_, &CalendarConnectionService::serverConfirmedChanged, context, changed);
        return QObject::connect(connection_, &CalendarConnectionService::stateChanged, context, changed);
    }
    QCoro::Task<CalendarWindow> fetchServerWindow(QDateTime start, QDateTime end) override {
        return ::fetchServerWindow(google_, start, end);
    }
    bool deviceInUse() const override { return device_ && device_->isActive(); }
    QMetaObject::Connection watchDevice(QObject *context, std::function<void()> changed) override {
        if (!device_) return QMetaObject::Connection();
        return QObject::connect(device_, &DeviceCalendarService::changed, context, std::move(changed));
    }
    QCoro::Task<std::vector<CalendarEventPreview>> fetchDeviceEvents(QDateTime start, QDateTime end) override {
        return ::fetchDeviceEvents(device_, start, end);
    }
    // The history offers the current session separately from its list, so it is appended last; a
    // reader then also sees the session that is still running. Without a history the result is
    // empty.
    std::vector<nlohmann::ordered_json> sessions() const override {
        std::vector<nlohmann::ordered_json> out;
        if (!history_) return out;
        out = toJsonList(history_->sessions());
        if (const auto &live = history_->currentSession()) out.push_back(*live);
        return out;
    }
    // Two signals again, matching the two parts that sessions() puts together: the current session
    // and the stored list.
    QMetaObject::Connection watchSessions(QObject *context, std::function<void()> changed) override {
        if (!history_) return QMetaObject::Connection();
        QObject::connect(history_, &SessionHistoryController::currentSessionChanged, context, changed);
        return QObject::connect(history_, &SessionHistoryController::sessionsChanged, context, changed);
    }
    // The query asks for the user as well as the row id, so another user's session reads as none.
    // A missing row and a NULL column both give none, whereas a stored empty text comes back as an
    // empty string. Parameters count from 1 and columns from 0; database errors are thrown to the
    // caller.
    std::optional<QString> readCalendarContext(qint64 id, QString uid) const override {
        SQLite::Database &db = SessionStoreAccess::current().database();
        SQLite::Statement query(db, "SELECT calendar_context_json FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        query.bind(1, static_cast<int64_t>(id));
        query.bind(2, uid.toStdString());
        if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
        return QString::fromStdString(query.getColumn(0).getString());
    }
    QCoro::Task<std::optional<CalendarRowTopic>> matchTopic(QString seriesId, QString title) override {
        QCoro::Task<std::optional<topics::ListedTopic>> matching = topics::matchCalendarTopic(seriesId, title);
        const std::optional<topics::ListedTopic> found = co_await std::move(matching);
        if (!found) co_return std::nullopt;
        CalendarRowTopic topic;
        // The matcher's id is text, and only a number is a local id: "42" sets localId to 42,
        // while a text that does not parse leaves it unset and the topic is known by its cloud id
        // and name.
        bool ok = false;
        const qint64 local = found->id.toLongLong(&ok);
        if (ok) topic.localId = local;
        topic.firestoreId = found->firestoreId;
        topic.name = found->name;
        // The matcher answers only the signed-in user's own topics.
        topic.userId = ::signedInUid();
        co_return topic;
    }

private:
    QPointer<GoogleCalendarAuth> google_;
    QPointer<CalendarConnectionService> connection_;
    QPointer<DeviceCalendarService> device_;
    QPointer<SessionHistoryController> history_;
};

}  // namespace

std::shared_ptr<TodayCalendarController::Sources> todayCalendarSources(GoogleCalendarAuth *googleCalendarAuth,
                                                                      CalendarConnectionService *connections,
                                                                      DeviceCalendarService *deviceCalendars,
                                                                      SessionHistoryController *sessionHistory) {
    return std::make_shared<AppTodayCalendarSources>(googleCalendarAuth, connections, deviceCalendars, sessionHistory);
}

namespace {

// The configuration pickers' App neighbours as the start sheet has them: the custom session types
// and their dialog, the speech engine's language rules and the pickers' visible entries.
class SheetSelectorNeighbours final : public SessionConfigurationSelection::Neighbours {
public:
    explicit SheetSelectorNeighbours(std::shared_ptr<start_sheet::MeetingTypes> types) : types_(std::move(types)) {}

    QList<CustomSessionType> customTypes() const override { return types_->customTypes(); }
    bool createsCustomTypes() const override { return true; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { return types_->createCustomType(); }
    // The configuration pickers get no topic control from here; the plan editor has its topics
    // from AppPlanEditorSources instead.
    SessionConfigurationSelection::TopicControl *topicControl() override { return nullptr; }
    bool providerDetectsLanguage() const override { return types_->providerDetectsLanguage(); }
    bool englishOnlyEngine() const override { return types_->englishOnlyEngine(); }
    QStringList visibleTypeIds(QStringList ids, QString keep) const override { return types_->visibleTypeIds(ids, keep); }
    QStringList visibleLanguageCodes(QStringList codes, QStringList keep) const override {
        // The start sheet's function keeps a single code, so only the first entry is passed on:
        // "de", "fr" becomes "de". For an empty list value(0) gives an empty string, where at(0)
        // would be out of range.
        return types_->visibleLanguageCodes(codes, keep.value(0));
    }

private:
    const std::shared_ptr<start_sheet::MeetingTypes> types_;
};

}  // namespace

namespace {

// The editor's App: the plans and topics start-up named, and what the start sheet's ports read (the
// dashboard's types and language, the pickers' defaults, the custom types, the saved contexts).
class AppPlanEditorSources final : public PlannedSessionEditor::Sources {
public:
    // Copies the three shared ports it needs, so the adapter does not depend on the lifetime of
    // the `sheet` reference.
    AppPlanEditorSources(std::shared_ptr<const PlannedSessionsServices> services, const StartSheetController::Ports &sheet)
        : services_(std::move(services)), session_(sheet.session), types_(sheet.meetingTypes), contexts_(sheet.contexts) {}

    PlannedSessionsController *plans() const override { return services_->plans.data(); }
    std::vector<CalendarRowTopic> topics() const override { return assignableTopics(services_->topics.data()); }
    QVariantList topicRows() const override { return assignableTopicRows(); }
    // The coroutine receives its own weak pointer to the topic controller, so a controller
    // destroyed during the reservation can be noticed there.
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) override {
        return ::reserveTopicId(services_->topics, std::move(topic));
    }
    QCoro::Task<std::optional<CalendarRowTopic>> createTopic() override { return createTopicForPlan(services_); }
    // The dashboard is asked for on each call because it can be absent. The editor then sees an
    // empty type list, a default-built current type and an empty language.
    QList<MeetingType> meetingTypes() const override {
        StartSheetController::Dashboard *board = session_->dashboard();
        return board ? board->meetingTypes() : QList<MeetingType>();
    }
    MeetingType currentMeetingType() const override {
        StartSheetController::Dashboard *board = session_->dashboard();
        return board ? board->currentMeetingType() : MeetingType{};
    }
    QString currentMeetingLanguage() const override {
        StartSheetController::Dashboard *board = session_->dashboard();
        return board ? board->currentMeetingLanguage() : QString();
    }
    // Goes together with loadMeetingLanguage() below, which does the loading; the two must stay in
    // agreement.
    bool loadsMeetingLanguage() const override { return true; }
    QCoro::Task<void> loadMeetingLanguage() override { return loadDashboardMeetingLanguage(session_); }
    bool audioRecordingEnabled() const override { return session_->audioRecordingEnabled(); }
    std::optional<CustomSessionType> findCustomType(const QString &id) const override {
        return meeting_types::findListedCustomSessionType(id);
    }
    std::optional<QString> defaultCustomTypeId() const override { return types_->savedDefaultCustomId(); }
    std::optional<QString> defaultSessionType() const override { return types_->defaultSessionType(); }
    std::vector<SelectorContext> contexts() const override {
        std::vector<SelectorContext> out;
        for (const SheetContext &c : contexts_->contexts()) out.push_back({c.id, c.title, c.isDefault});
        return out;
    }
    QCoro::Task<std::optional<QString>> createContext() override { return contexts_->createContext(); }
    bool omiAvailable() const override { return session_->omiAvailable(); }

private:
    std::shared_ptr<const PlannedSessionsServices> services_;
    std::shared_ptr<start_sheet::SessionStart> session_;
    std::shared_ptr<start_sheet::MeetingTypes> types_;
    std::shared_ptr<start_sheet::Contexts> contexts_;
};

}  // namespace

// The editor's settings groups read what the start sheet reads: the dashboard's types and
// language, the pickers' defaults, the custom types, the saved contexts and the speech engine.
PlannedSessionEditor::Environment plannedSessionEditorEnvironment(std::shared_ptr<const PlannedSessionsServices> services) {
    // The adapters use the bundle without testing it, so a null one is refused here, at set-up,
    // and not at the first use of the editor.
    if (!services) throw std::invalid_argument("the plan editor needs the App's services");
    const StartSheetController::Ports &sheet = start_sheet_wiring::appPorts();
    PlannedSessionEditor::Environment editor;
    editor.sources = std::make_shared<AppPlanEditorSources>(std::move(services), sheet);
    editor.selectorNeighbours = std::make_shared<SheetSelectorNeighbours>(sheet.meetingTypes);
    return editor;
}

namespace {

// The planned-sessions panel's App: the plans, today's calendar, the session and the topics start-up
// named, the start sheet of the window, the connect card's offer and the audio setting.
class AppPlannedSectionSources final : public PlannedSessionsSectionModel::Sources {
public:
    explicit AppPlannedSectionSources(std::shared_ptr<const PlannedSessionsServices> services) : services_(std::move(services)) {}

    PlannedSessionsController *plans() const override { return services_->plans.data(); }
    TodayCalendarController *today() const override { return services_->today.data(); }
    QString currentUid() const override { return signedInUid(); }
    // Initializing and resuming count as busy too; otherwise a second start would look possible
    // while the first is still under way. Without a session controller the answer is false.
    bool sessionBusy() const override {
        const SessionController *session = services_->session.data();
        return session && (session->isActive() || session->isPaused() || session->isInitializing() || session->isResuming());
    }
    // Does nothing while there is no shell or start sheet. The start runs on after this call
    // returns, so a failure reaches the log as a warning and not the caller.
    void startPlan(PlannedSession plan, std::optional<CalendarEventPreview> event) override {
        AppShell *shell = AppShell::instance();
        if (!shell || !shell->startSheet()) return;
        SheetPlan sheetPlan = start_sheet::sheetPlanFrom(plan);
        fireAndForget(shell->startSheet()->startPlannedSession(std::move(sheetPlan), std::move(event)),
                      QStringLiteral("[PlannedSessions] Could not start a planned session"), FailureLogLevel::Warning);
    }
    // For an event without a plan: the same path as startPlan(), but the sheet receives only the
    // event.
    void startEvent(CalendarEventPreview event) override {
        AppShell *shell = AppShell::instance();
        if (!shell || !shell->startSheet()) return;
        fireAndForget(shell->startSheet()->startCalendarEvent(std::move(event)),
                      QStringLiteral("[PlannedSessions] Could not start a calendar session"), FailureLogLevel::Warning);
    }
    // While the connect card is or may still be on offer it holds the intro.
    bool connectCardHoldsIntro(bool, const QString &) const override { return calendarConnectCardOfferedThisRun(); }
    bool audioRecordingEnabled() const override { return settings().audioRecordingEnabled(); }
    std::vector<CalendarRowTopic> topics() const override { return assignableTopics(services_->topics.data()); }
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) override {
        return ::reserveTopicId(services_->topics, std::move(topic));
    }

private:
    std::shared_ptr<const PlannedSessionsServices> services_;
};

}  // namespace

// Expected at start-up, before the panel or the editor is used. The panel and the editor share one
// bundle, so both see the same plans and topics.
void installPlannedSessionsSectionEnvironment(std::shared_ptr<const PlannedSessionsServices> services) {
    if (!services) throw std::invalid_argument("the planned-sessions panel needs the App's services");
    PlannedSessionsSectionModel::setAppEnvironment(PlannedSessionsSectionModel::Environment{std::make_shared<AppPlannedSectionSources>(services)});
    PlannedSessionEditor::setAppEnvironment(plannedSessionEditorEnvironment(services));
    // From here on, an external start that belongs to a plan can run as that plan; an event or
    // trigger without one remains a plain start.
    meeting_prompts::setPlannedStartProvider(plannedSessionStartFor);
}

// Looks the plan up now but starts it only when the returned function is called. An empty function
// tells the caller that no plan applies.
std::function<QCoro::Task<void>()> plannedSessionStartFor(const std::optional<CalendarEventPreview> &event,
                                                         const std::optional<PromptTrigger> &trigger) {
    std::optional<PlannedSession> plan;
    // An event with an id decides alone: if no plan matches it, the trigger is not tried. The
    // trigger is used only when there is no event or the event has no id.
    if (event && event->id) {
        plan = calendar::planOfEvent(event->connectionId, *event->id, event->meetingKeys, event->effectiveStart());
    } else if (trigger) {
        plan = calendar::planOfEvent(trigger->connectionId, trigger->eventId, trigger->meetingKeys, trigger->start);
    }
    AppShell *shell = AppShell::instance();
    // A plan that was found still yields an empty function while there is no start sheet to run
    // it.
    if (!plan || !shell || !shell->startSheet()) return {};
    QPointer<StartSheetController> sheet(shell->startSheet());
    // Chosen separately from the match above: an event without an id is still handed to the sheet,
    // even if the plan was found through the trigger. With neither event nor trigger event, the
    // plan starts without one.
    std::optional<CalendarEventPreview> startEvent = event ? event : (trigger ? trigger->event : std::nullopt);
    SheetPlan sheetPlan = start_sheet::sheetPlanFrom(*plan);
    // The plan and event are captured as copies, so the start uses the plan as it was at the
    // lookup. The lambda is not itself a coroutine and only returns the sheet's task; a coroutine
    // lambda would read its captures from the function object, which might be gone after a
    // suspension.
    return [sheet, sheetPlan, startEvent]() -> QCoro::Task<void> {
        // The sheet can be destroyed between the lookup and the call, for instance when its window
        // closes; the start then does nothing.
        if (!sheet) return nothingToStart();
        return sheet->startPlannedSession(sheetPlan, startEvent);
    };
}
