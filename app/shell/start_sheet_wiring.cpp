/*
 * Answers the start sheet's questions through five port classes that hold no data of their own.
 * They forward to two kinds of source: features reached directly (topics, session contexts,
 * meeting types, planned sessions, settings, sign-in) and four shared slots filled by the install
 * functions at the end. A slot is read again on each call that needs it, so the ports can be
 * handed out before the slots are filled and pick up a piece on the next call. An empty slot gives
 * a neutral answer such as nullopt, false or the unfiltered input; only starting a session treats
 * it as an error.
 */
#include "shell/start_sheet_wiring.h"

#include "features/calendar/ports.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_types/ports.h"
#include "features/sessions/ports.h"
#include "features/topics/ports.h"
#include "features/wearable/ports.h"
#include "core/config/settings.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include <QPointer>

#include <stdexcept>

namespace start_sheet_wiring {

namespace {

// The slot is a function-local static, so it exists from its first use whatever the order in which
// other statics are built. It is returned by reference because installCalendar assigns through it;
// readers go through calendarNow, which hands out a copy. The other three slots work the same way.
// Nothing here locks, so an install must not run at the same time as a read on another thread.
std::shared_ptr<AppCalendar> &installedCalendar() {
    static std::shared_ptr<AppCalendar> calendar;
    return calendar;
}

std::shared_ptr<AppPickerVisibility> &installedPickerVisibility() {
    static std::shared_ptr<AppPickerVisibility> visibility;
    return visibility;
}

std::shared_ptr<AppTeamTopics> &installedTeamTopics() {
    static std::shared_ptr<AppTeamTopics> teamTopics;
    return teamTopics;
}

std::shared_ptr<AppNeighbours> &installedNeighbours() {
    static std::shared_ptr<AppNeighbours> neighbours;
    return neighbours;
}

// The installed pieces now (none before start-up named them).
std::shared_ptr<AppCalendar> calendarNow() { return installedCalendar(); }
// Returning the shared_ptr by value gives the caller a share of ownership: a piece replaced in its
// slot during a call lives until that caller lets go of its copy.
std::shared_ptr<AppPickerVisibility> visibilityNow() { return installedPickerVisibility(); }
std::shared_ptr<AppNeighbours> neighboursNow() { return installedNeighbours(); }

// An empty slot reads as a team without topics, so callers can loop over the result without a null
// check.
std::vector<SheetTopic> teamTopicsNow() {
    const std::shared_ptr<AppTeamTopics> team = installedTeamTopics();
    return team ? team->topics() : std::vector<SheetTopic>();
}

// Maps an own topic to the sheet's type. orgId is not set here, and an empty orgId is what
// prepareSelection and resolveTopic take as the mark of an own topic.
SheetTopic sheetTopicOf(const topics::ListedTopic &t) {
    SheetTopic topic;
    bool ok = false;
    const qint64 localId = t.id.toLongLong(&ok);
    // The listed id is text, and only one that parses as a whole number becomes the local id: "42"
    // gives 42, while "a42" or an empty id leaves the field as SheetTopic initialises it.
    if (ok) topic.localId = localId;
    topic.firestoreId = t.firestoreId;
    topic.name = t.name;
    topic.dominantSessionType = t.dominantSessionType;
    topic.color = t.color;
    topic.iconName = t.iconName;
    return topic;
}

// The custom types, the picker visibility store and the speech provider manager.
class AppMeetingTypes final : public start_sheet::MeetingTypes {
public:
    QList<CustomSessionType> customTypes() const override { return meeting_types::listedCustomSessionTypes(); }
    std::optional<SheetCustomType> findCustomType(const QString &id) const override {
        const std::optional<CustomSessionType> type = meeting_types::findListedCustomSessionType(id);
        return type ? std::optional(SheetCustomType::from(*type)) : std::nullopt;
    }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override {
        return meeting_types::createCustomSessionTypeInteractively();
    }
    std::optional<QString> savedDefaultCustomId() const override {
        const std::shared_ptr<AppPickerVisibility> store = visibilityNow();
        return store ? store->savedDefaultCustomSessionTypeId() : std::nullopt;
    }
    std::optional<QString> defaultSessionType() const override {
        const std::shared_ptr<AppPickerVisibility> store = visibilityNow();
        return store ? store->defaultSessionType() : std::nullopt;
    }
    // Without the store the list comes back whole and in its order, so the picker is never emptied
    // merely because start-up has not got that far.
    QStringList visibleTypeIds(const QStringList &ids, const QString &selectedId) const override {
        const std::shared_ptr<AppPickerVisibility> store = visibilityNow();
        return store ? store->filterTypes(ids, selectedId) : ids;
    }
    QStringList visibleLanguageCodes(const QStringList &codes, const QString &keep) const override {
        const std::shared_ptr<AppPickerVisibility> store = visibilityNow();
        return store ? store->visibleSessionLanguages(codes, keep) : codes;
    }
    bool providerDetectsLanguage() const override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        return app && app->providerDetectsLanguage();
    }
    // The English Nemotron engine is the only one that transcribes English only.
    bool englishOnlyEngine() const override {
        // The match is on the exact id, case included, so another id that merely begins with
        // "nemotron" does not count. Without the neighbours no provider is known and the answer is
        // false.
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        return app && app->selectedProviderId() == QLatin1String("nemotron");
    }
    // Gathers the connections of up to three sources under one callback, for the caller to keep
    // and disconnect. Only the pieces installed at the time of this call are connected; installing
    // one later adds no connection to a watch already made.
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        std::vector<QMetaObject::Connection> out;
        // onChange is passed as a copy here and below because several sources need it. A
        // connection that tests false was not made and is left out, so the result holds no dead
        // entry from this source.
        if (QMetaObject::Connection c = meeting_types::watchListedCustomSessionTypes(context, onChange)) out.push_back(c);
        if (const std::shared_ptr<AppPickerVisibility> store = visibilityNow())
            for (const QMetaObject::Connection &c : store->watch(context, onChange)) out.push_back(c);
        if (const std::shared_ptr<AppNeighbours> app = neighboursNow())
            if (QMetaObject::Connection c = app->watchSelectedProvider(context, onChange)) out.push_back(c);
        return out;
    }
};

// The own topics and the calendar topic match through the topics' ports; the team's topics as
// the App's team topics name them.
class AppTopics final : public start_sheet::Topics {
public:
    QCoro::Task<std::vector<SheetTopic>> load() override {
        // The reload has to finish before listedTopics is read below, otherwise the sheet would be
        // offered the list as it stood before. A list that is still absent afterwards counts as
        // empty, and the team's topics are added all the same.
        auto loading = topics::reloadListedTopics();
        co_await std::move(loading);
        std::vector<SheetTopic> out;
        // Sessions are filed under own topics only: one shared by another user is not offered.
        for (const topics::ListedTopic &t : topics::listedTopics().value_or(std::vector<topics::ListedTopic>()))
            if (!t.isShared) out.push_back(sheetTopicOf(t));
        // The team's topics follow the own ones.
        for (SheetTopic &t : teamTopicsNow()) out.push_back(std::move(t));
        co_return out;
    }
    QCoro::Task<std::optional<SheetTopic>> matchCalendarTopic(QString seriesId, QString title) override {
        auto matching = topics::matchCalendarTopic(std::move(seriesId), std::move(title));
        const std::optional<topics::ListedTopic> found = co_await std::move(matching);
        if (!found) co_return std::nullopt;
        co_return sheetTopicOf(*found);
    }
    // Team topics are searched first, so a key that matched both a team topic and an own one would
    // resolve to the team's. The own topics are asked only when no team topic matches.
    std::optional<SheetTopic> resolveSelection(const QString &key) const override {
        for (const SheetTopic &t : teamTopicsNow())
            if (t.selectionKey() == key) return t;
        const std::optional<topics::ListedTopic> found = topics::listedTopicForKey(key);
        return found ? std::optional(sheetTopicOf(*found)) : std::nullopt;
    }
    std::optional<SheetTopic> resolveTopic(const QString &orgId, const QString &firestoreId,
                                           std::optional<qint64> localId) const override {
        // A non-empty orgId confines the search to the team's topics, with no fallback to the own
        // ones: orgId "o1" with an unknown or empty firestoreId gives nullopt even if localId is
        // 7. Falling through could return an own topic for a session that belongs to a team. With
        // an empty orgId, localId and firestoreId are both handed to the own topics.
        if (!orgId.isEmpty()) {
            for (const SheetTopic &t : teamTopicsNow())
                if (t.orgId == orgId && !firestoreId.isEmpty() && t.firestoreId == firestoreId) return t;
            return std::nullopt;
        }
        const std::optional<topics::ListedTopic> found = topics::listedTopicFiledAs(localId, firestoreId);
        return found ? std::optional(sheetTopicOf(*found)) : std::nullopt;
    }
    // Own topics need no preparation; a team topic asks what the App's team topics ask.
    QCoro::Task<bool> prepareSelection(SheetTopic topic) override {
        if (topic.orgId.isEmpty()) co_return true;
        const std::shared_ptr<AppTeamTopics> team = installedTeamTopics();
        // With no team topics installed nobody can be asked, so the answer is the same false as a
        // refusal and a team topic is not started unprepared.
        if (!team) co_return false;
        QCoro::Task<bool> preparing = team->prepare(std::move(topic));
        co_return co_await std::move(preparing);
    }
};

// The saved session contexts through the sessions' ports.
class AppContexts final : public start_sheet::Contexts {
public:
    std::vector<SheetContext> contexts() const override {
        std::vector<SheetContext> out;
        for (const sessions::ListedContext &c : sessions::listedSessionContexts()) out.push_back({c.id, c.title, c.isDefault});
        return out;
    }
    QString currentContextId() const override { return sessions::selectedSessionContextId(); }
    void setActiveContext(const QString &id) override { sessions::setActiveSessionContext(id); }
    std::optional<SessionContextSnapshot> snapshot(const std::optional<QString> &id) const override {
        return sessions::sessionContextSnapshotFor(id);
    }
    QCoro::Task<std::optional<QString>> createContext() override { return sessions::createSessionContextInteractively(); }
    QObject *editors() const override { return sessions::sessionContextEditorsObject(); }
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        return sessions::watchSessionContexts(context, std::move(onChange));
    }
};

// The meeting prompter and the calendar sources as start-up named them, the planned sessions with
// today's calendar, and the calendar-context setting.
class AppSheetCalendar final : public start_sheet::Calendar {
public:
    std::optional<SheetEvent> cachedNextEvent() const override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        return c ? c->cachedNextEvent() : std::nullopt;
    }
    std::optional<QDateTime> lastCacheRefresh() const override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        return c ? c->lastCacheRefresh() : std::nullopt;
    }
    // The copy in c stays in the coroutine's frame across the wait, so the calendar outlives the
    // refresh even if another is installed meanwhile. Without a calendar the task finishes at
    // once, and a caller that awaits it sees no error.
    QCoro::Task<void> refreshCachedNextEvent() override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        if (!c) co_return;
        QCoro::Task<void> refreshing = c->refreshCachedNextEvent();
        co_await std::move(refreshing);
    }
    QCoro::Task<SheetEvent> fullEventForTrigger(SheetEvent preview) override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        // The preview is returned unchanged when there is no calendar to complete it. This has to
        // come before the move below, which gives the preview away.
        if (!c) co_return preview;
        QCoro::Task<SheetEvent> reading = c->fullEventForTrigger(std::move(preview));
        co_return co_await std::move(reading);
    }
    bool inviteShowsProvider() const override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        return c && c->inviteShowsProvider();
    }
    QMetaObject::Connection watchSources(QObject *context, std::function<void()> onChange) override {
        const std::shared_ptr<AppCalendar> c = calendarNow();
        // A default-made connection tests false, which is how a caller can tell that nothing is
        // being watched.
        return c ? c->watchCalendarSources(context, std::move(onChange)) : QMetaObject::Connection();
    }
    // The signed-in user's plans, each with the event of today's calendar it is shown with.
    std::vector<SheetPlan> plans() const override {
        std::vector<SheetPlan> out;
        for (const PlannedSession &p : calendar::plannedSessions()) {
            SheetPlan plan = start_sheet::sheetPlanFrom(p);
            // The event is looked up by the plan's id on each call rather than kept with the plan,
            // so the list reflects today's calendar as it is when asked.
            plan.calendarEvent = calendar::todayEventOfPlan(p.id);
            out.push_back(std::move(plan));
        }
        return out;
    }
    bool useCalendarContextInAi() const override { return Settings::instance().useCalendarContextInAi(); }
};

// The signed-in account, the settings, and the neighbours start-up named.
class AppSessionStart final : public start_sheet::SessionStart {
public:
    // An empty string stands for nobody being signed in as well as for Firebase not being set up
    // yet.
    QString currentUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    StartSheetController::Dashboard *dashboard() const override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        return app ? app->dashboard() : nullptr;
    }
    QCoro::Task<void> startSession(SessionController::StartRequest request) override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        QPointer<SessionController> controller(app ? app->sessionController() : nullptr);
        // Starting is the one request that cannot be quietly skipped, so a missing controller is
        // an error. As this is a coroutine, the exception is stored in the task and reaches the
        // caller when it awaits, not at the call itself.
        if (!controller) throw std::runtime_error("Exception: The live session controller is not ready.");
        QCoro::Task<void> starting = controller->startSession(std::move(request));
        co_await std::move(starting);
    }
    bool sessionActive() const override {
        const SessionController *c = controllerNow();
        return c && c->isActive();
    }
    bool sessionPaused() const override {
        const SessionController *c = controllerNow();
        return c && c->isPaused();
    }
    std::optional<TranscriptSource> currentTranscriptSource() const override {
        const SessionController *c = controllerNow();
        return c ? c->transcriptSource() : std::nullopt;
    }
    // This id comes from the session history store through the neighbours, not from the live
    // controller that answers the three questions above.
    std::optional<QString> currentSessionId() const override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        return app ? app->currentSessionId() : std::nullopt;
    }
    void selectSession(bool current) override {
        if (const std::shared_ptr<AppNeighbours> app = neighboursNow()) app->selectSession(current);
    }
    bool audioRecordingEnabled() const override { return Settings::instance().audioRecordingEnabled(); }
    QCoro::Task<void> updateAudioRecordingEnabled(bool value) override {
        // The settings report a failed write by returning false; it is turned into an exception
        // here because the task has no value to carry it. The caller sees it on awaiting.
        if (!Settings::instance().updateAudioRecordingEnabled(value))
            throw std::runtime_error("the audio recording setting could not be stored");
        co_return;
    }
    QCoro::Task<void> updateUserMeetingLanguage(QString uid, QString code) override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        // Without the neighbours the language is not stored and the task still completes normally,
        // so completion alone does not prove a write.
        if (!app) co_return;
        QCoro::Task<void> writing = app->storeMeetingLanguage(std::move(uid), std::move(code));
        co_await std::move(writing);
    }
    bool omiAvailable() const override {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        // The order matters: the wearable link is asked about only once the neighbours exist and
        // cloud sync is on, and all three must hold.
        return app && app->cloudSyncEnabled() && wearable::omiLinked();
    }

private:
    // The pointer is borrowed and may be null, and the share of the neighbours taken here ends on
    // return. Callers therefore test it, use it within the same call and do not store it.
    static SessionController *controllerNow() {
        const std::shared_ptr<AppNeighbours> app = neighboursNow();
        return app ? app->sessionController() : nullptr;
    }
};

}  // namespace

// Installing replaces what the slot held, and passing null empties it again. Nobody is notified:
// later calls simply find the new piece, while watches made on the old one are not moved over.
void installCalendar(std::shared_ptr<AppCalendar> calendar) { installedCalendar() = std::move(calendar); }
void installPickerVisibility(std::shared_ptr<AppPickerVisibility> visibility) {
    installedPickerVisibility() = std::move(visibility);
}
void installTeamTopics(std::shared_ptr<AppTeamTopics> teamTopics) { installedTeamTopics() = std::move(teamTopics); }
void installNeighbours(std::shared_ptr<AppNeighbours> neighbours) { installedNeighbours() = std::move(neighbours); }

const StartSheetController::Ports &appPorts() {
    // Built on the first call and kept until the program ends, so callers share the same five
    // objects. A sheet that took them early gets false from sessionActive; after installNeighbours
    // the same object asks the real controller. The designated initialisers must stay in the order
    // in which Ports declares its members, or this does not compile.
    static const StartSheetController::Ports ports{
        .meetingTypes = std::make_shared<AppMeetingTypes>(),
        .topics = std::make_shared<AppTopics>(),
        .contexts = std::make_shared<AppContexts>(),
        .calendar = std::make_shared<AppSheetCalendar>(),
        .session = std::make_shared<AppSessionStart>(),
    };
    return ports;
}

}  // namespace start_sheet_wiring
