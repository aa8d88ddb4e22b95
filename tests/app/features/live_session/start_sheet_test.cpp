// The start-session sheet and the starts beside it: the calendar event windows and the refresh
// rule, plan preselection, the calendar topic preselection with the user's choices in between,
// Start with and without a topic or a plan, planned-session starts (keep-audio, a plan deleted
// meanwhile, account changes) and the long-press quick start of a plan due now, on scripted
// neighbours and virtual time.
#include "support/dashboard_sources_twin.h"
#include "support/start_sheet_neighbours_twin.h"
#include "shell/dashboard_controller.h"
#include "shell/live_session_wiring.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/live_session/start_sheet_controller.h"
#include "features/topics/topic_selection.h"
#include "features/live_session/start_sheet_invites.h"
#include "l10n/language_tables.h"
#include "features/sessions/session_context_controller.h"
#include "features/meeting_types/ports.h"
#include "features/meeting_types/session_configuration_selector.h"
#include "ui/theme/toast_service.h"

#include "support/log_capture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/session_context_twin.h"
#include "ui/theme/component_theme.h"

#include <QTemporaryDir>

#include <cstdlib>

#include "app/core/session/custom_session_type_fixture.h"
#include "app/features/meeting_types/built_in_types_fixture.h"
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// The App's configuration selector behind a screen's selection, as the screen's QML reads it.
SessionConfigurationSelectorModel *selectorOf(SessionConfigurationSelection *selection) {
    // Null when the selection is of another class, so tests that depend on the result check it
    // before they use it.
    return qobject_cast<SessionConfigurationSelectorModel *>(selection);
}

// A latch that holds an asynchronous neighbour until a test lets it go on. It opens once and stays
// open, so a test closes it again by putting a new Gate in its place.
class Gate : public QObject {
    Q_OBJECT
public:
    // The flag is set before the signal is sent. A waiter resumed by the signal checks the flag
    // again; in the other order it would find the gate closed and wait for a signal that does not
    // come twice.
    void open() {
        opened_ = true;
        emit opened();
    }
    bool isOpen() const { return opened_; }
signals:
    void opened();

private:
    bool opened_ = false;
};

// Returns at once for a null gate or an open one, for which no further signal would come. The
// QPointer turns null when the gate is destroyed, so the loop does not read a deleted object.
QCoro::Task<void> waitFor(Gate *raw) {
    QPointer<Gate> gate(raw);
    while (gate && !gate->isOpen()) co_await qCoro(gate.data(), &Gate::opened);
}

// Minutes from the virtual clock's start.
QDateTime at(int minutes) { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC).addSecs(minutes * 60); }

// Times are minutes from the clock's start and may be negative. Without a series the event gets
// one of its own, "series-" and its id, so two events share a series, and with it a matched topic,
// only when a test asks for it.
SheetEvent event(const QString &id, int startMinutes, int endMinutes, const QString &series = {}) {
    SheetEvent e;
    e.id = id;
    e.title = "Event " + id;
    e.recurringEventId = series.isEmpty() ? "series-" + id : series;
    e.start = at(startMinutes);
    e.end = at(endMinutes);
    return e;
}

// Only id, title and start are set. A test adds the type, topic, language or audio choice it is
// about, which keeps the other fields at their unset defaults.
SheetPlan plan(const QString &id, int startMinutes) {
    SheetPlan p;
    p.id = id;
    p.title = "Plan " + id;
    p.plannedStart = at(startMinutes);
    return p;
}

// ---- rules

TEST(AppScreensStartSheetRules, ActiveWindowAndInviteCandidates) {
    // Each window runs from 300 s before the start to 300 s after the end: -5 to 35 for "a", -7 to
    // 45 for "b" and 5 to 25 for "c". At minute 6 all three are in; at minute 35 "c" has dropped
    // out.
    SheetEvent main = event("a", 0, 30);
    // The list holds the main event a second time, to show that candidates are unique by id, and
    // "late", whose window opens at minute 85 and is outside every minute tried here.
    main.concurrentEvents = {event("c", 10, 20), event("b", -2, 40), event("a", 0, 30), event("late", 90, 120)};
    struct Case {
        int minute;
        bool active;
        QStringList candidates;  // by start; "a" once although listed twice
    } cases[] = {
        {-6, false, {"b"}},  // a's window opens 300 s before its start
        {-5, true, {"b", "a"}},
        {6, true, {"b", "a", "c"}},
        {35, true, {"b", "a"}},  // 300 s after a's end: still in
        {36, false, {"b"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(main.isInActiveWindow(at(c.minute)), c.active) << c.minute;
        QStringList ids;
        // The ids are collected in the order returned, so the comparison checks the sorting by
        // start as well: "b" at -2, "a" at 0, "c" at 10.
        for (const SheetEvent &e : main.inviteCandidates(at(c.minute))) ids << *e.id;
        EXPECT_EQ(ids, c.candidates) << c.minute;
    }
    // Without a start there is no window, so the event is not active, whatever its id.
    SheetEvent noStart;
    noStart.id = "x";
    EXPECT_FALSE(noStart.isInActiveWindow(at(0)));
    // Another id but a shared meeting key: the same meeting seen through another calendar. "z"
    // shares neither id nor key and does not match, and neither does a null pick.
    SheetEvent sameMeeting = event("other", 0, 30);
    sameMeeting.meetingKeys = {"zoom:1"};
    main.meetingKeys = {"zoom:1"};
    EXPECT_TRUE(main.matchesPick(&sameMeeting));
    const SheetEvent other = event("z", 0, 30);
    EXPECT_FALSE(main.matchesPick(&other));
    EXPECT_FALSE(main.matchesPick(nullptr));
}

// One source names its provider only when the flag is set, two do so either way, and with no
// source the flag changes nothing. The second half builds the subtitle from the time, the provider
// and the account label, joined by " · ".
TEST(AppScreensStartSheetRules, InviteSubtitlesNameTheProviderOnlyWithSeveralSources) {
    EXPECT_FALSE(start_sheet::inviteShowsProvider(1, false));
    EXPECT_TRUE(start_sheet::inviteShowsProvider(1, true));
    EXPECT_TRUE(start_sheet::inviteShowsProvider(2, false));
    EXPECT_FALSE(start_sheet::inviteShowsProvider(0, true));

    SheetEvent timed = event("a", 0, 30);
    // Built with the same formatter and in local time, so the expectation holds in whatever time
    // zone the test runs.
    const QString time = language_tables::formatHourMinute(at(0).toLocalTime(), "en") + " - " +
                         language_tables::formatHourMinute(at(30).toLocalTime(), "en");
    EXPECT_EQ(start_sheet::inviteTimeText(timed, "en"), time);
    SheetEvent allDay;
    allDay.isAllDay = true;
    allDay.startDate = at(0);
    EXPECT_EQ(start_sheet::inviteTimeText(allDay, "en"), language_tables::formatHourMinute(at(0).toLocalTime(), "en"))
        << "an all-day event shows its start date's time and no end";
    // An event without any time gives an empty text, not a lone separator.
    EXPECT_EQ(start_sheet::inviteTimeText(SheetEvent{}, "en"), "");

    SheetEvent labelled = timed;
    labelled.provider = CalendarProvider::microsoft;
    labelled.accountEmail = "ada@work.example";
    SheetEvent device = timed;
    device.provider = CalendarProvider::apple;
    // The account label takes the provider's place in the visible text; with includeProvider both
    // appear, provider first. Without a label the provider is named. The last case reuses the part
    // of `time` before " - ", as an all-day event shows its start alone.
    const struct {
        const char *name;
        const SheetEvent &e;
        bool showProvider, includeProvider;
        QString want;
    } cases[] = {
        {"one_source", labelled, false, false, time},
        {"google_unlabelled", timed, true, false, time + " · Google Calendar"},
        {"labelled_shows_the_label", labelled, true, false, time + " · ada@work.example"},
        {"spoken_names_the_provider", labelled, true, true, time + " · Outlook Calendar · ada@work.example"},
        {"device", device, true, false, time + " · Apple Calendar"},
        {"no_time", allDay, false, false, time.left(time.indexOf(" - "))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(start_sheet::inviteSubtitle(c.e, c.showProvider, c.includeProvider, "en"), c.want) << c.name;

    // A title of spaces counts as no title and gets the placeholder.
    SheetEvent blank = timed;
    blank.title = "  ";
    EXPECT_EQ(start_sheet::inviteTitle(blank), "Untitled event");
}

// The cache is refreshed when it was never filled, when it is older than 120 s, or when an event
// in it is going on now, however fresh it is. Exactly 120 s still counts as fresh.
TEST(AppScreensStartSheetRules, CalendarCacheRefreshRule) {
    // Runs from -10 to 20 and is therefore on at minute 0, where the rule is asked; "later" starts
    // an hour after that.
    const SheetEvent now = event("now", -10, 20);
    const SheetEvent later = event("later", 60, 90);
    SheetEvent laterWithConcurrentNow = later;
    // The main event lies in the future, so only a look into its concurrent events can find the
    // one that is on now.
    laterWithConcurrentNow.concurrentEvents = {now};
    struct Case {
        std::optional<QDateTime> lastRefresh;
        std::optional<SheetEvent> cached;
        bool refresh;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {at(-1), std::nullopt, false},
        {at(-2), later, false},                  // exactly 120 s old
        {at(-3), later, true},                   // older than 120 s
        {at(-1), now, true},                     // the cached event is on now
        {at(-1), laterWithConcurrentNow, true},  // a concurrent event is on now
    };
    for (const Case &c : cases)
        EXPECT_EQ(start_sheet::shouldRefreshCalendarPreviewCache(c.lastRefresh, at(0), c.cached), c.refresh);
}

TEST(AppScreensStartSheetRules, PlanPreselectionDueWithinAndFooter) {
    // The distances from minute 0 are 9, 5 and 11 minutes. The first two lie within the ten-minute
    // window on either side; the nearer one, "soon", is preselected, although "early" comes first
    // in the list.
    const std::vector<SheetPlan> plans{plan("early", -9), plan("soon", 5), plan("far", 11)};
    EXPECT_EQ(start_sheet::preselectPlan(plans, at(0))->id, "soon");
    // Unlike the preselection, dueWithin() wants a single candidate: two due plans give none, so a
    // quick start does not have to guess between them.
    EXPECT_FALSE(start_sheet::dueWithin(plans, at(0)));  // two within 10 minutes
    EXPECT_EQ(start_sheet::dueWithin({plan("one", 8), plan("far", 11)}, at(0))->id, "one");
    EXPECT_FALSE(start_sheet::preselectPlan({plan("far", 11)}, at(0)));
    EXPECT_EQ(start_sheet::preselectPlan({plan("x", -5), plan("y", 5)}, at(0))->id, "x");  // first on a tie

    // A button is its text width plus 48, but at least 64: 10 gives 64 (not 58), 50 gives 98 and
    // 90 gives 138. With a gap of 12 the pair needs 98 + 12 + 138 = 248, so 248 available is just
    // enough for one row and 210 is not.
    struct Case {
        double cancel, start, available;
        double cancelWidth, startWidth;
        bool inRow;
    } cases[] = {
        {10, 90, 400, 64, 138, true},
        {50, 90, 210, 98, 138, false},   // 98 + 12 + 138 = 248 > 210
        {50, 90, 248, 98, 138, true},
    };
    for (const Case &c : cases) {
        const auto layout = start_sheet::footerLayout(c.cancel, c.start, c.available);
        EXPECT_EQ(layout.cancelWidth, c.cancelWidth);
        EXPECT_EQ(layout.startWidth, c.startWidth);
        EXPECT_EQ(layout.inRow, c.inRow);
    }
}

// ---- the sheet and the starts

struct Neighbours {
    // The account every port reports. Tests change it in the middle of a start to play an account
    // switch.
    QString uid = "u1";
    std::vector<SheetTopic> topics;
    // Looked up by the event's series id, so an event whose series is missing here has no matching
    // topic.
    std::map<QString, SheetTopic> topicBySeries;
    std::unique_ptr<Gate> matchGate = std::make_unique<Gate>();  // opened at once unless a test holds it
    std::optional<SheetEvent> cachedEvent;
    std::optional<QDateTime> lastRefresh;
    // What a refresh puts into cachedEvent. Left unset, a refresh empties the cache, so tests that
    // want the event to stay set it to the same value.
    std::optional<SheetEvent> refreshedEvent;
    int refreshes = 0;
    // Unset reads as an empty list.
    std::optional<std::vector<SheetPlan>> plans;
    bool audio = true;
    // Every write in order, which shows repeated writes that the final value in `audio` would
    // hide.
    std::vector<bool> audioWrites;
    std::unique_ptr<Gate> audioGate = std::make_unique<Gate>();
    std::unique_ptr<Gate> languageGate;  // set: language writes wait for it
    // A request is recorded before the start fails or makes a session, so failed starts are listed
    // as well.
    std::vector<SessionController::StartRequest> starts;
    QList<CustomSessionType> customTypes;  // as the custom session type controller lists them
    // Plays the effect of a successful start, mostly by setting currentSession. Without it the
    // start returns normally but leaves no new session.
    std::function<void()> onStart;
    std::optional<QString> currentSession;
    QString failure;
    // What the sheet asked to select: "none" for no session, otherwise the id that was current at
    // that moment.
    QStringList selections;
    QStringList languageWrites;
    bool calendarSetting = true;
    std::unique_ptr<QObject> neighbourChanges = std::make_unique<QObject>();  // renamed on every change
};

// Runs a real StartSheetController and a real DashboardController on scripted neighbours and a
// virtual clock. A test fills n_, opens the sheet, calls settle() to let waiting coroutines run,
// and then reads the sheet or the calls recorded in n_. The sheet is made at its first use.
class StartSheetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        rozi::test::importBuiltInSessionTypes();
        // The registry, the preferences and the toast overlay are process-wide. They are set here
        // and cleared in TearDown(), so that no test sees what another one left.
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        ToastOverlay::setCurrent(&overlay_);
        // Both gates start open, so the topic match and the audio write finish without a wait
        // unless a test puts a closed gate in.
        n_.matchGate->open();
        n_.audioGate->open();
        DashboardTwin de(DashboardController::defaultSources());
        // The port keeps a pointer to n_ and not a copy, so a uid changed later in the test is
        // seen. n_ is declared before dashboard_ and therefore outlives it.
        Neighbours *n = &n_;
        de.currentUid = [n] { return n->uid; };
        dashboard_ = std::make_unique<DashboardController>(de);
        // Makes the first imported type the current one. The tests rely on it as the type the
        // sheet shows when nothing else has chosen one.
        rozi::test::runTask(dashboard_->setCurrentMeetingType(importedPrompts()[0]));
    }
    void TearDown() override {
        // The sheet goes first, while the overlay and the preferences it may use are still set.
        // The toasts are dismissed before the overlay is taken away for the same reason.
        sheet_.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        PreferencesStore::setInstance(nullptr);
        registry().removeAll();
    }

    // Builds the ports over n_. They read it at each call, so a test can change a value after the
    // sheet is made. A test that needs another port changes the returned value and makes the sheet
    // from it itself.
    StartSheetTwin env() {
        StartSheetTwin e;
        Neighbours *n = &n_;
        StartSheetController::Dashboard *board = live_session_wiring::startSheetDashboard(*dashboard_);
        e.currentUid = [n] { return n->uid; };
        e.dashboard = [board] { return board; };
        e.loadTopics = [n]() -> QCoro::Task<std::vector<SheetTopic>> { std::vector<SheetTopic> copy = n->topics;
            co_return copy; };
        e.matchCalendarTopic = [n](QString series, QString) -> QCoro::Task<std::optional<SheetTopic>> {
            // The lambda's capture is read again after this wait, so the function object must live
            // until the gate opens. The series is a by-value parameter and stays in the
            // coroutine's own frame.
            co_await waitFor(n->matchGate.get());
            auto it = n->topicBySeries.find(series);
            if (it == n->topicBySeries.end()) co_return std::nullopt;
            SheetTopic copy = it->second;
            co_return copy;
        };
        e.resolveSelection = [n](QString key) -> std::optional<SheetTopic> {
            for (const SheetTopic &t : n->topics)
                if (t.selectionKey() == key) return t;
            return std::nullopt;
        };
        // The organisation must match, and then either the cloud id or the local id. An empty
        // cloud id is skipped; otherwise it would match a topic that has no cloud id either.
        e.resolveTopic = [n](QString org, QString cloud, std::optional<qint64> local) -> std::optional<SheetTopic> {
            for (const SheetTopic &t : n->topics)
                if (t.orgId == org && ((!cloud.isEmpty() && t.firestoreId == cloud) || (local && t.localId == local)))
                    return t;
            return std::nullopt;
        };
        e.cachedNextEvent = [n] { return n->cachedEvent; };
        e.lastCacheRefresh = [n] { return n->lastRefresh; };
        e.refreshCachedNextEvent = [n]() -> QCoro::Task<void> {
            // Counted so that a test can tell "refreshed to the same event" from "not refreshed".
            ++n->refreshes;
            n->cachedEvent = n->refreshedEvent;
            co_return;
        };
        e.plans = [n] { return n->plans.value_or(std::vector<SheetPlan>{}); };
        e.customTypes = [n] { return n->customTypes; };
        // A rename of neighbourChanges stands for any change of a neighbour. Qt sends
        // objectNameChanged only when the name really differs, so each change in a test needs a
        // new name.
        e.watchNeighbours = [n](QObject *context, std::function<void()> onChange) {
            return std::vector<QMetaObject::Connection>{
                QObject::connect(n->neighbourChanges.get(), &QObject::objectNameChanged, context, [onChange] { onChange(); })};
        };
        // Looks in the list as it is now, so a type deleted after it was chosen is no longer
        // found.
        e.findCustomType = [n](QString id) -> std::optional<SheetCustomType> {
            for (const CustomSessionType &c : n->customTypes)
                if (c.id == id) return SheetCustomType::from(c);
            return std::nullopt;
        };
        e.useCalendarContextInAi = [n] { return n->calendarSetting; };
        e.audioRecordingEnabled = [n] { return n->audio; };
        e.updateAudioRecordingEnabled = [n](bool value) -> QCoro::Task<void> {
            // The value lands only after the gate opens. This gives a test the time between the
            // request and its effect, in which it can edit a plan or switch the account.
            co_await waitFor(n->audioGate.get());
            n->audio = value;
            n->audioWrites.push_back(value);
        };
        e.updateUserMeetingLanguage = [n](QString, QString code) -> QCoro::Task<void> {
            if (n->languageGate) co_await waitFor(n->languageGate.get());
            n->languageWrites << code;
        };
        e.startSession = [n](SessionController::StartRequest request) -> QCoro::Task<void> {
            // The order matters to the tests: record the request, then fail if a failure is set,
            // and only then let onStart make the session.
            n->starts.push_back(request);
            if (!n->failure.isEmpty()) throw std::runtime_error(n->failure.toStdString());
            if (n->onStart) n->onStart();
            co_return;
        };
        // The context ports are filled only if contexts_ is set when env() runs; setting it after
        // the first call of sheet() has no effect on that sheet.
        if (SessionContextController *contexts = contexts_) {
            e.contexts = [contexts] {
                std::vector<SheetContext> out;
                for (const SessionContext &c : contexts->contexts()) out.push_back({*c.id, c.title, c.isDefault});
                return out;
            };
            e.currentContextId = [contexts] { return contexts->selectedContextId(); };
            e.setActiveContext = [contexts](QString id) { contexts->setActiveContext(id); };
            // A given id, including one that means no context, is frozen as it stands; without an
            // id the current selection is frozen.
            e.contextSnapshot = [contexts](std::optional<QString> id) {
                return id ? contexts->snapshotForSelection(id) : contexts->snapshotForCurrentSelection();
            };
        }
        e.sessionActive = [n] { return n->currentSession.has_value(); };
        e.sessionPaused = [] { return false; };
        e.currentSessionId = [n] { return n->currentSession; };
        e.selectSession = [n](bool current) { n->selections << (current ? n->currentSession.value_or("?") : "none"); };
        return e;
    }
    // Makes the sheet at the first call and keeps it. A test with changed ports must assign sheet_
    // before it calls this, or reset it to get a new one.
    StartSheetController &sheet() {
        if (!sheet_) sheet_ = std::make_unique<StartSheetController>(env().ports());
        return *sheet_;
    }
    // A resumed coroutine can queue further work, so one round is not enough for a chain of
    // awaits. The clock advances by zero, which runs what is due without moving time, so no
    // timeout gets nearer.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            clock_->advance(0ms);
            QCoreApplication::processEvents();
        }
    }
    QStringList toastTitles() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title;
        return out;
    }
    // Empty when no toast is shown; otherwise the text of the last one in the list.
    QString lastToastDescription() const {
        const QStringList ids = overlay_.ids();
        return ids.isEmpty() ? QString() : overlay_.card(ids.last())->description;
    }
    // The cloud id is "t" and the number, and a personal topic is selected by it: topic(7, ...)
    // has the key "t7". An empty type makes a topic that brings no session type with it.
    static SheetTopic topic(qint64 id, const QString &type) {
        SheetTopic t;
        t.localId = id;
        t.firestoreId = "t" + QString::number(id);
        t.name = "Topic " + QString::number(id);
        t.dominantSessionType = type;
        return t;
    }

    // Members are destroyed in reverse order: the sheet before the dashboard, both before n_,
    // whose address their ports hold, and the clock last.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    ToastOverlay overlay_;
    Neighbours n_;
    std::unique_ptr<DashboardController> dashboard_;
    std::unique_ptr<StartSheetController> sheet_;
    SessionContextController *contexts_ = nullptr;  // set before the sheet is made
};

using AppScreensStartSheet = StartSheetFixture;

// With no cached event there is nothing to match, so the topic is listed but not chosen, and the
// type stays the dashboard's current one.
TEST_F(AppScreensStartSheet, NoCalendarShowsNoChipAndNeverPreselects) {
    n_.topics = {topic(1, "lectures")};
    sheet().open();
    settle();
    EXPECT_FALSE(sheet().showCalendarChip());
    EXPECT_EQ(sheet().topicKey(), "");
    EXPECT_EQ(sheet().topics().size(), 1);
    EXPECT_EQ(sheet().sessionTypeId(), importedPrompts()[0].meetingType);
}

TEST_F(AppScreensStartSheet, AMatchingTopicPreselectsAndAnotherEventRestoresTheType) {
    const QString firstType = importedPrompts()[0].meetingType;
    const QString topicType = importedPrompts()[3].meetingType;
    SheetEvent current = event("standup", -5, 25, "daily");
    // The second meeting has a series that is missing from topicBySeries, so picking it has to
    // undo what the first one preselected.
    current.concurrentEvents = {event("review", 0, 30, "adhoc")};
    n_.cachedEvent = current;
    n_.lastRefresh = at(-1);
    n_.refreshedEvent = current;
    n_.topics = {topic(7, topicType)};
    n_.topicBySeries["daily"] = topic(7, topicType);
    sheet().open();
    settle();
    ASSERT_TRUE(sheet().selectedEvent());
    EXPECT_EQ(sheet().selectedEvent()->id, "standup");
    EXPECT_TRUE(sheet().showCalendarChip());
    // The chain is event, series "daily", topic 7, and from there the topic's dominant type, which
    // replaces the sheet's initial type.
    EXPECT_EQ(sheet().topicKey(), "t7");
    EXPECT_EQ(sheet().sessionTypeId(), topicType);
    EXPECT_TRUE(sheet().topicDecided());

    // A pick id is the calendar connection and the event id with a slash between; events made by
    // event() belong to "primary".
    sheet().pickEvent("primary/review");
    settle();
    EXPECT_EQ(sheet().topicKey(), "");
    EXPECT_EQ(sheet().sessionTypeId(), firstType);
    // The preselected topic counted as decided only as long as its event was chosen. With that
    // event gone the question is open again.
    EXPECT_FALSE(sheet().topicDecided());
}

// Each of the three parts puts in a closed match gate, opens the sheet, lets the user choose, and
// only then opens the gate. The late answer must fill what the user left alone and nothing else.
TEST_F(AppScreensStartSheet, TheUsersChoicesBeforeTheMatchArrivesAreKept) {
    const QString topicType = importedPrompts()[3].meetingType;
    const QString userType = importedPrompts()[5].meetingType;
    n_.cachedEvent = event("standup", -5, 25, "daily");
    n_.lastRefresh = at(-1);
    n_.refreshedEvent = n_.cachedEvent;
    n_.topics = {topic(7, topicType), topic(8, "")};
    n_.topicBySeries["daily"] = topic(7, topicType);

    // A topic chosen before the match arrives is never replaced.
    n_.matchGate = std::make_unique<Gate>();
    // The gate was replaced before this call, so the lookup started by opening is still waiting
    // when the user picks a topic.
    sheet().open();
    settle();
    sheet().setTopicKey("t8");
    n_.matchGate->open();
    settle();
    EXPECT_EQ(sheet().topicKey(), "t8");
    // Topic 8 has no dominant type, so the type is still the initial one; the type of the late
    // match would show here if it had been applied.
    EXPECT_EQ(sheet().sessionTypeId(), importedPrompts()[0].meetingType);
    sheet().close();

    // A type chosen before the match arrives stays while the topic is preselected; clearing the
    // topic afterwards keeps it too (the type was touched).
    n_.matchGate = std::make_unique<Gate>();
    sheet().open();
    settle();
    sheet().selectSessionType(userType);
    n_.matchGate->open();
    settle();
    EXPECT_EQ(sheet().topicKey(), "t7");
    // Topic and type are guarded separately: the match may still fill the topic, but its type no
    // longer replaces the one the user chose.
    EXPECT_EQ(sheet().sessionTypeId(), userType);
    sheet().setTopicKey("");
    settle();
    EXPECT_EQ(sheet().topicKey(), "");
    EXPECT_EQ(sheet().sessionTypeId(), userType);
    EXPECT_TRUE(sheet().topicDecided());  // the user touched the topic
    sheet().close();

    // Choosing "No topic" in the picker while no topic is set stores nothing new, yet decides the
    // topic: the match that arrives afterwards leaves it.
    n_.matchGate = std::make_unique<Gate>();
    sheet().open();
    settle();
    ASSERT_NE(sheet().configuration(), nullptr);
    // Goes through the selector as the picker does. The key is "" before and after, so the choice
    // shows only in topicDecided() and in the match having no effect.
    rozi::test::runTask(selectorOf(sheet().configuration())->selectTopic(""));
    n_.matchGate->open();
    settle();
    EXPECT_EQ(sheet().topicKey(), "");
    EXPECT_TRUE(sheet().topicDecided());
}

// Differs from the case above in that the user has not touched the type. The type came with the
// topic, so it goes with it, back to the initial one.
TEST_F(AppScreensStartSheet, ClearingAPreselectedTopicRestoresTheTypeAndStopsPreselecting) {
    const QString topicType = importedPrompts()[3].meetingType;
    n_.cachedEvent = event("standup", -5, 25, "daily");
    n_.lastRefresh = at(-1);
    n_.refreshedEvent = n_.cachedEvent;
    n_.topicBySeries["daily"] = topic(7, topicType);
    sheet().open();
    settle();
    ASSERT_EQ(sheet().topicKey(), "t7");
    sheet().setTopicKey("");
    settle();
    EXPECT_EQ(sheet().sessionTypeId(), importedPrompts()[0].meetingType);
    // Switching the calendar context on runs the preselection again. The event still matches topic
    // 7, so only the memory of the user's clearing keeps the key empty.
    sheet().setUseCalendarContext(true);  // a later run sees the topic touched
    settle();
    EXPECT_EQ(sheet().topicKey(), "");
}

// Several meetings at once: one row each; the chosen one is checked only while the switch is on, a
// pick turns the switch on, another calendar's copy of the chosen meeting counts as chosen, and the
// rows follow the calendar sources.
TEST_F(AppScreensStartSheet, ThePickerChecksTheChosenMeetingAndAPickTurnsTheSwitchOn) {
    SheetEvent google = event("g", -2, 30);
    google.meetingKeys = {"zoom:123456789"};
    SheetEvent outlookCopy = event("o", -2, 30);
    outlookCopy.connectionId = "outlook-1";
    outlookCopy.provider = CalendarProvider::microsoft;
    outlookCopy.meetingKeys = {"zoom:123456789"};
    SheetEvent other = event("x", 0, 45);
    // An empty title, so that the row shows the placeholder text.
    other.title = "";
    google.concurrentEvents = {other};
    n_.cachedEvent = google;
    n_.lastRefresh = at(0);
    n_.refreshedEvent = google;
    bool several = false;
    QObject sources;
    StartSheetTwin e = env();
    // Reads a variable of the test, so the answer can change while the sheet is open. The sheet
    // learns of it through the rename of `sources`.
    e.inviteShowsProvider = [&several] { return several; };
    e.watchCalendarSources = [&sources](QObject *context, std::function<void()> onChange) {
        return QObject::connect(&sources, &QObject::objectNameChanged, context, [onChange] { onChange(); });
    };
    sheet_ = std::make_unique<StartSheetController>(e.ports());
    sheet().open();
    settle();
    auto rows = [&] { return sheet().inviteChipVariant().value("rows").toList(); };
    auto checked = [&] {
        QStringList out;
        for (const QVariant &r : rows())
            if (r.toMap().value("selected").toBool()) out << r.toMap().value("title").toString();
        return out;
    };
    // Two candidates at once make the chip a picker; the event's own row comes first, then the
    // concurrent one.
    ASSERT_TRUE(sheet().inviteChipVariant().value("picker").toBool());
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[1].toMap().value("title"), "Untitled event");
    EXPECT_TRUE(rows()[1].toMap().value("isLast").toBool());
    EXPECT_TRUE(sheet().useCalendarContext());
    EXPECT_EQ(checked(), QStringList{"Event g"});

    sheet().setUseCalendarContext(false);
    EXPECT_TRUE(checked().isEmpty()) << "no row is checked while the switch is off";
    // The pick id is taken from the row and not written out, which is also how the chip reports
    // it.
    sheet().pickEvent(rows()[1].toMap().value("pickId").toString());
    settle();
    EXPECT_TRUE(sheet().useCalendarContext());
    EXPECT_EQ(checked(), QStringList{"Untitled event"});

    // The chosen invite as another calendar's copy of the first meeting: that meeting's row is checked.
    const auto copies = start_sheet::inviteRows(outlookCopy, true, {google, other}, false, "en");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[0].selected);
    EXPECT_FALSE(copies[1].selected);

    // With a second calendar source the rows name their provider.
    int changes = 0;
    // Connected only now, so that the count holds nothing of the opening or the earlier picks.
    QObject::connect(&sheet(), &StartSheetController::changed, [&] { ++changes; });
    EXPECT_EQ(rows()[0].toMap().value("subtitle").toString().contains("Google Calendar"), false);
    several = true;
    sources.setObjectName("connected another");
    EXPECT_GE(changes, 1) << "a change of the calendar sources rebuilds the chip";
    EXPECT_TRUE(rows()[0].toMap().value("subtitle").toString().endsWith(" · Google Calendar"));
    EXPECT_TRUE(rows()[0].toMap().value("accessibleName").toString().startsWith("Event g, "));
}

// The invite chosen in the sheet goes into the start, and only while its switch is on.
TEST_F(AppScreensStartSheet, StartCarriesThePickedInviteOnlyWhileTheSwitchIsOn) {
    SheetEvent first = event("g", -2, 30);
    first.concurrentEvents = {event("x", 0, 45)};
    // The second round expects the start to carry no event at all, although a row was picked in
    // the sheet.
    for (const bool on : {true, false}) {
        n_.cachedEvent = first;
        n_.lastRefresh = at(0);
        n_.refreshedEvent = first;
        n_.starts.clear();
        // A new sheet in each round, so the pick and the switch of the first do not carry over.
        sheet_ = std::make_unique<StartSheetController>(env().ports());
        sheet().open();
        settle();
        const QVariantList rows = sheet().inviteChipVariant().value("rows").toList();
        ASSERT_EQ(rows.size(), 2);
        sheet().pickEvent(rows[1].toMap().value("pickId").toString());
        settle();
        // Has to come after the pick, because picking an invite turns the switch on again.
        if (!on) sheet().setUseCalendarContext(false);
        rozi::test::runTask(sheet().pressStart());
        settle();
        ASSERT_EQ(n_.starts.size(), 1u) << on;
        ASSERT_EQ(n_.starts[0].calendarEvent.has_value(), on);
        if (on) EXPECT_EQ(n_.starts[0].calendarEvent->id, "x");
    }
}

// The chip on screen, light and dark: the single form shows the invite; the picker checks only the
// chosen row ("calendar-invite-check"), a row reports its pick and the header its switch.
TEST(AppScreensStartSheetChip, TheChipShowsItsFormAndReportsPicksAndTheSwitch) {
    QmlWarningCollector warnings;
    for (bool dark : {false, true}) {
        // The theme is one object for the whole process, so it is set back to light after the loop
        // for the tests that follow.
        ComponentTheme::instance()->setDark(dark);
        LoadedQml single = loadQml(QStringLiteral(
            "CalendarContextChip { width: 420; contextEnabled: true; chip: ({ picker: false, title: \"Standup\", time: \"9:00 AM - 9:15 AM\", rows: [] }) }"));
        ASSERT_TRUE(single.root) << single.error.toStdString();
        rozi::test::settleLayout(single.window.get());
        EXPECT_TRUE(rozi::test::itemShown(single.window.get(), "calendarInviteTitle"));
        EXPECT_EQ(single.find("calendarInviteTime")->property("text").toString(), "9:00 AM - 9:15 AM");
        // The single form makes no rows at all; it does not merely hide them.
        EXPECT_EQ(rozi::test::findItem(single.window.get(), "calendarInviteRow0"), nullptr);

        LoadedQml picker = loadQml(QStringLiteral(
            "CalendarContextChip { width: 420; contextEnabled: true; property var picks: []; property var toggles: [];"
            " onPicked: function(id) { picks = picks.concat([id]) } onToggled: function(v) { toggles = toggles.concat([v]) }"
            " chip: ({ picker: true, title: \"Standup\", time: \"\", rows: ["
            "  { pickId: \"primary/a\", title: \"Standup\", subtitle: \"9:00 AM\", accessibleName: \"Standup, 9:00 AM\", selected: true, isLast: false },"
            "  { pickId: \"outlook-1/b\", title: \"Review\", subtitle: \"9:05 AM\", accessibleName: \"Review, 9:05 AM\", selected: false, isLast: true } ] }) }"));
        ASSERT_TRUE(picker.root) << picker.error.toStdString();
        QQuickWindow *window = picker.window.get();
        rozi::test::settleLayout(window);
        QQuickItem *first = rozi::test::findItem(window, "calendarInviteRow0");
        QQuickItem *second = rozi::test::findItem(window, "calendarInviteRow1");
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(rozi::test::findItem(first, "calendar-invite-check")->isVisible());
        EXPECT_FALSE(rozi::test::findItem(second, "calendar-invite-check")->isVisible());
        EXPECT_FALSE(rozi::test::itemShown(window, "calendarInviteTitle")) << "the picker lists the meetings instead";
        // The handlers in the loaded QML append each report to a list, so the comparison also
        // fails if one click reports twice.
        ASSERT_TRUE(rozi::test::clickItem(window, "calendarInviteRow1"));
        EXPECT_EQ(picker.root->property("picks").toStringList(), QStringList{"outlook-1/b"});
        ASSERT_TRUE(rozi::test::clickItem(window, "calendarInviteSwitch"));
        // The switch was on, so the click reports the new value, false.
        EXPECT_EQ(picker.root->property("toggles").toList(), QVariantList{false});
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Each pick, switch or calendar refresh gives the chip new rows, and they are made anew. The chip is
// loaded as the sheet lays it out (in its column, the footer after it); each time its rows are
// replaced the freed ones are deleted at once and the sheet is laid out again at another width. A
// layout that still held a freed row would read it there (a crash).
TEST(AppScreensStartSheetChip, RowsReplacedWhileTheSheetIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ComponentTheme::instance()->setDark(dark);
        LoadedQml qml = loadQml(QStringLiteral(
            "import QtQuick.Layouts\n"
            "Item { id: page; width: 480; height: 700\n"
            "  property var chipValue: ({ picker: false, title: \"Standup\", time: \"\", rows: [] })\n"
            "  ColumnLayout { objectName: \"sheetColumn\"; x: 24; width: page.width - 48; spacing: 16\n"
            "    CalendarContextChip { objectName: \"chip\"; Layout.fillWidth: true; contextEnabled: true; chip: page.chipValue }\n"
            "    Rectangle { objectName: \"footer\"; Layout.fillWidth: true; implicitHeight: 44; color: \"gray\" } } }"),
            {480, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        // Titles carry the round number, so a row left over from an earlier round cannot pass for
        // a current one. Exactly one row is chosen, and only the last has isLast set.
        const auto chipWith = [](int count, int chosen, int round) {
            QVariantList rows;
            for (int i = 0; i < count; ++i)
                rows << QVariantMap{{"pickId", QString("cal/%1").arg(i)},
                                    {"title", QString("Meeting %1 of round %2").arg(i).arg(round)},
                                    {"subtitle", "9:0" + QString::number(i) + " AM"},
                                    {"accessibleName", QString("Meeting %1").arg(i)},
                                    {"selected", i == chosen},
                                    {"isLast", i == count - 1}};
            return QVariantMap{{"picker", true}, {"title", "Meeting 0"}, {"time", ""}, {"rows", rows}};
        };
        // Two meetings when the sheet opens.
        qml.root->setProperty("chipValue", chipWith(2, 0, 0));
        window->setColor(dark ? QColor("#1E1E1E") : QColor(Qt::white));
        rozi::test::settleLayout(window);
        // Pictures are saved only when the environment variable names a directory; an ordinary run
        // writes none.
        const char *pictures = std::getenv("ROZI_SCREENSHOT_DIR");
        const QString theme = dark ? "dark" : "light";
        if (pictures) window->grabWindow().save(QStringLiteral("%1/start-sheet-invite-rows-loaded-%2.png").arg(QString::fromLocal8Bit(pictures), theme));
        int count = 2;
        for (int round = 0; round < 12; ++round) {
            // Gives 2, 5, 4, 3 and then repeats, so the rows grow and shrink. Round 11 ends with 2
            // + 33 % 4 = 3 rows, of which row 11 % 3 = 2 is chosen.
            count = 2 + (round * 3) % 4;
            qml.root->setProperty("chipValue", chipWith(count, round % count, round));
            // Follows the replacement directly, with no settling in between: this is the moment in
            // which a layout could still hold a row that has been freed.
            rozi::test::layOutAgainNow(qml.root.get(), 480, 400);
            rozi::test::settleLayout(window);
        }
        QQuickItem *chip = rozi::test::findItem(window, "chip");
        ASSERT_TRUE(chip);
        QStringList names;
        for (int i = 0; i < count; ++i) names << "calendarInviteRow" + QString::number(i);
        // The helper answers with a text that is empty when the rows are laid out as they should
        // be, so a failure prints what is wrong.
        EXPECT_EQ(rozi::test::rowsLaidOutIn(chip, names).toStdString(), "");
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            QQuickItem *row = rozi::test::findItem(chip, names[i]);
            ASSERT_TRUE(row);
            EXPECT_TRUE(rozi::test::showsText(row, QString("Meeting %1 of round 11").arg(i)));
            EXPECT_EQ(rozi::test::findItem(row, "calendar-invite-check")->isVisible(), i == 11 % count);
        }
        // The row numbered `count` would be one too many. With 3 rows at the end, a row 3 could
        // only be left from a longer round.
        EXPECT_EQ(rozi::test::findItem(chip, "calendarInviteRow" + QString::number(count)), nullptr);
        // The footer follows the chip, never drawn over its rows.
        QQuickItem *footer = rozi::test::findItem(window, "footer");
        // Compared in scene coordinates, as the two are different items. Half a pixel is allowed
        // for rounding.
        EXPECT_GE(footer->mapToScene(QPointF(0, 0)).y(), chip->mapToScene(QPointF(0, chip->height())).y() - 0.5);
        if (pictures) window->grabWindow().save(QStringLiteral("%1/start-sheet-invite-rows-replaced-%2.png").arg(QString::fromLocal8Bit(pictures), theme));

        // Back to the single invite: the rows go and the chip shrinks to its header.
        qml.root->setProperty("chipValue", QVariantMap{{"picker", false}, {"title", "Standup"}, {"time", ""}, {"rows", QVariantList{}}});
        rozi::test::layOutAgainNow(qml.root.get(), 480, 400);
        rozi::test::settleLayout(window);
        EXPECT_EQ(rozi::test::findItem(chip, "calendarInviteRow0"), nullptr);
        QQuickItem *header = rozi::test::findItem(chip, "calendarInviteHeader");
        // A layout that kept the height of the removed rows would leave the chip taller than its
        // header.
        EXPECT_NEAR(chip->height(), header->height(), 0.5);
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_F(AppScreensStartSheet, ARefreshKeepsTheUsersPickOnlyWhenTheCacheWasFresh) {
    struct Case {
        int refreshedSecondsAgo;
        QString selected;
    } cases[] = {{90, "mine"}, {180, "new"}};
    for (const Case &c : cases) {
        // A new sheet for each case, so that the selection is made again from the cache.
        sheet_.reset();
        n_.cachedEvent = event("mine", -3, 30);
        n_.lastRefresh = at(0).addSecs(-c.refreshedSecondsAgo);
        n_.refreshedEvent = event("new", -1, 40);
        sheet().open();
        settle();
        // Shows that "mine" in the first case was kept in spite of a refresh, and not because none
        // took place.
        EXPECT_EQ(n_.refreshes, 1);
        ASSERT_TRUE(sheet().selectedEvent());
        EXPECT_EQ(sheet().selectedEvent()->id.value_or(QString()), c.selected) << c.refreshedSecondsAgo;
        n_.refreshes = 0;
    }
}

// Start waits for the meeting language it was given; another account signed in meanwhile gets no
// start made of the first one's choices.
TEST_F(AppScreensStartSheet, AnAccountChangeWhileStartWaitsForTheLanguageStartsNothing) {
    sheet().open();
    n_.languageGate = std::make_unique<Gate>();
    sheet().setMeetingLanguage("de");
    bool done = false;
    // Wraps the start so that its end can be seen. The lambda is a named local because the
    // coroutine reads its captures after resuming; a temporary would be gone by then.
    auto running = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> pressing = sheet().pressStart();
        co_await std::move(pressing);
        done = true;
    };
    auto task = running();
    settle();
    EXPECT_FALSE(done) << "the start waits for the language";
    // The change comes while the start waits for the language write, which is before a request is
    // made.
    n_.uid = "u2";
    n_.languageGate->open();
    settle();
    // The start must come to its end and not hang; it just makes no request.
    EXPECT_TRUE(done);
    EXPECT_TRUE(n_.starts.empty());
}

TEST_F(AppScreensStartSheet, StartWithoutATopicMakesTheTypeCurrentAndShowsTheNewSession) {
    const MeetingType chosen = importedPrompts()[2];
    // The id appears only once the start has run, which is how the sheet can tell that there is a
    // new session to show.
    n_.onStart = [this] { n_.currentSession = "42"; };
    int closes = 0;
    dashboard_->setNavigationIndex(DashboardController::Home);
    sheet().open();
    // Counts the requests, as a start that asked twice would still leave the sheet closed.
    QObject::connect(&sheet(), &StartSheetController::closeRequested, [&closes] { ++closes; });
    sheet().selectSessionType(chosen.meetingType);
    sheet().setMeetingLanguage("de");
    rozi::test::runTask(sheet().pressStart());
    settle();
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_EQ(n_.starts[0].sessionType, chosen.meetingType);
    EXPECT_FALSE(n_.starts[0].localTopicId);
    EXPECT_EQ(n_.languageWrites, QStringList{"de"});
    EXPECT_EQ(dashboard_->currentMeetingType().meetingType, chosen.meetingType);
    EXPECT_EQ(dashboard_->navigationIndex(), DashboardController::Sessions);
    // The old selection is cleared first, and the new session is selected once it exists.
    EXPECT_EQ(n_.selections, (QStringList{"none", "42"}));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(sheet().isOpen());
}

// The counterpart of the start without a topic: the chosen type goes into the request but does not
// become the dashboard's current type. As the start makes no new session either, the view and the
// selection stay as they were.
TEST_F(AppScreensStartSheet, StartWithATopicLeavesTheCurrentTypeAndPassesTheTopic) {
    n_.topics = {topic(9, "")};
    n_.currentSession = "5";  // resumed into the session that was already current
    sheet().open();
    settle();
    sheet().setTopicKey("t9");
    sheet().selectSessionType(importedPrompts()[4].meetingType);
    // Set to a known page just before the start, so that a navigation made by the start would be
    // noticed.
    dashboard_->setNavigationIndex(DashboardController::Home);
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_EQ(n_.starts[0].localTopicId, 9);
    EXPECT_EQ(n_.starts[0].topicFirestoreId, "t9");
    EXPECT_EQ(dashboard_->currentMeetingType().meetingType, importedPrompts()[0].meetingType);
    EXPECT_EQ(dashboard_->navigationIndex(), DashboardController::Home);
    EXPECT_TRUE(n_.selections.isEmpty());
}

// A topic's colour in the drop-down: as stored on light surfaces; on the dark theme's menus a dark
// colour is lifted until it reads, a light one kept.
TEST_F(AppScreensStartSheet, TheTopicDropDownLiftsADarkTopicColourForTheDarkTheme) {
    SheetTopic navy = topic(1, "");
    // Topic colours are stored as hex digits without "#".
    navy.color = "123456";
    SheetTopic gold = topic(2, "");
    gold.color = "fde68a";
    n_.topics = {navy, gold};
    sheet().open();
    settle();
    auto *configuration = qobject_cast<SessionConfigurationSelectorModel *>(sheet().configurationObject());
    ASSERT_TRUE(configuration);
    std::map<QString, QVariantMap> entries;
    // Keyed by label, so the checks do not depend on the order of the entries.
    for (const QVariant &v : configuration->topicEntries()) entries[v.toMap().value("label").toString()] = v.toMap();
    ASSERT_TRUE(entries.count("Topic 1") && entries.count("Topic 2"));
    EXPECT_EQ(entries["Topic 1"].value("color").toString(), "#ff123456");
    // Only the direction is checked, lighter than the stored colour and fully opaque, so the exact
    // lift can change without breaking the test.
    const QColor lifted(entries["Topic 1"].value("darkColor").toString());
    EXPECT_GT(lifted.lightnessF(), QColor("#123456").lightnessF()) << lifted.name().toStdString();
    EXPECT_EQ(lifted.alpha(), 255);
    // Written as alpha, red, green, blue: "ff" for opaque, then the stored digits.
    EXPECT_EQ(entries["Topic 2"].value("darkColor").toString(), "#fffde68a") << "a light colour stays as it is";
}

// The sheet's selector lists the custom types first; choosing one starts with its base type and id.
TEST_F(AppScreensStartSheet, ACustomTypeChosenInTheSelectorStartsWithItsBaseAndSnapshot) {
    CustomSessionType therapy;
    therapy.id = "ct1";
    therapy.name = "Therapy session";
    therapy.baseSessionType = "coaching_mentoring";
    therapy.notesOutline = {"Data", "Assessment", "Plan"};
    n_.customTypes = {therapy};
    n_.onStart = [this] { n_.currentSession = "7"; };
    sheet().open();
    SessionConfigurationSelectorModel *selector = selectorOf(sheet().configuration());
    ASSERT_NE(selector, nullptr);
    // The id of a custom type carries the prefix "custom:", which keeps it apart from the built-in
    // type names in the same list.
    EXPECT_EQ(selector->typeEntryIds().first(), "custom:ct1");
    rozi::test::runTask(selector->selectType("custom:ct1"));
    EXPECT_EQ(sheet().sessionTypeId(), "custom:ct1");
    // The sheet keeps two views of the choice: the id names the custom type, while the meeting
    // type is the built-in one it is based on.
    EXPECT_EQ(sheet().selectedMeetingType().meetingType, "coaching_mentoring");
    EXPECT_EQ(selector->typeValue(), "custom:ct1");
    // Edited before the start: the version listed at the start is the one frozen.
    n_.customTypes[0].notesOutline = {"Summary"};
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_EQ(n_.starts[0].sessionType, "coaching_mentoring");
    EXPECT_EQ(n_.starts[0].customSessionTypeId, "ct1");
    ASSERT_TRUE(n_.starts[0].customSessionTypeSnapshot);
    EXPECT_EQ(n_.starts[0].customSessionTypeSnapshot->notesOutline, QStringList{"Summary"});

    // Deleted before the next start: no custom type and no snapshot.
    n_.customTypes.clear();
    // Without a live session the second start is a new one again, as the first was.
    n_.currentSession.reset();
    sheet().open();
    rozi::test::runTask(selector->selectType("custom:ct1"));  // no longer listed: nothing changes
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 2u);
    EXPECT_FALSE(n_.starts[1].customSessionTypeId);
    EXPECT_FALSE(n_.starts[1].customSessionTypeSnapshot);
}

// While the sheet is open its selector follows the neighbours it shows (a custom type synced in).
TEST_F(AppScreensStartSheet, TheOpenSheetsSelectorFollowsItsNeighbours) {
    // The rebuilds are counted in three stages: before opening, while open and after closing. Only
    // a change made while the sheet is open may reach the selector.
    int rebuilds = 0;
    QObject::connect(selectorOf(sheet().configuration()), &SessionConfigurationSelectorModel::changed, [&] { ++rebuilds; });
    n_.neighbourChanges->setObjectName("before opening");
    EXPECT_EQ(rebuilds, 0);
    sheet().open();
    // Opening may itself rebuild the selector, so the count starts again before the change that is
    // being tested.
    rebuilds = 0;
    CustomSessionType synced;
    synced.id = "ct9";
    n_.customTypes = {synced};
    n_.neighbourChanges->setObjectName("synced");
    // Exactly one: a change seen through two connections would count twice.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(selectorOf(sheet().configuration())->typeEntryIds().first(), "custom:ct9");
    sheet().close();
    rebuilds = 0;
    n_.neighbourChanges->setObjectName("after closing");
    EXPECT_EQ(rebuilds, 0);
}

// A start that told the user its own failure (the session controller's toast) returns as well:
// the log says it did not start, never that it started, and no session is selected.
TEST_F(AppScreensStartSheet, AStartThatMadeNoSessionIsNotLoggedAsStarted) {
    // onStart is left unset, so the start returns normally without a current session, just as one
    // that has already reported its own failure.
    rozi::test::ScopedLogCapture logs;
    dashboard_->setNavigationIndex(DashboardController::Home);
    sheet().open();
    rozi::test::runTask(sheet().pressStart());
    settle();
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_FALSE(logs->contains(QStringLiteral("Rozi session started successfully")));
    EXPECT_TRUE(logs->contains(QStringLiteral("Rozi session did not start")));
    EXPECT_TRUE(n_.selections.isEmpty());
    EXPECT_EQ(dashboard_->navigationIndex(), DashboardController::Home);
}

TEST_F(AppScreensStartSheet, AStartFailureShowsOneErrorToastWithoutTheExceptionPrefix) {
    // The scripted start throws with this text. The toast must show it without the leading
    // "Exception: ".
    n_.failure = "Exception: Engines are busy";
    sheet().open();
    rozi::test::runTask(sheet().pressStart());
    settle();
    EXPECT_EQ(toastTitles(), QStringList{"Error"});
    EXPECT_EQ(lastToastDescription(), "Engines are busy");
    // The sheet closes on a failed start as well, and the toast is what the user is left with.
    EXPECT_FALSE(sheet().isOpen());
}

// A custom type chosen in the sheet is frozen at Start as it is listed then (a version saved after
// the choice counts); one deleted before Start starts as its base type without a custom type.
TEST_F(AppScreensStartSheet, StartFreezesTheChosenCustomTypeAsListedAtStart) {
    struct Case {
        const char *name;
        bool deletedBeforeStart;
    };
    for (const Case c : {Case{"renamed_before_start", false}, Case{"deleted_before_start", true}}) {
        SCOPED_TRACE(c.name);
        n_.starts.clear();
        n_.customTypes = {rozi::test::therapySessionType()};
        sheet().open();
        settle();
        sheet().selectSessionType("custom:" + rozi::test::therapySessionType().id);
        ASSERT_TRUE(sheet().selectedCustomType());
        // Both changes are made after the choice and before the start, so a snapshot taken when
        // the type was chosen would show the old name or a deleted type.
        if (c.deletedBeforeStart) n_.customTypes.clear();
        else n_.customTypes[0].name = "Therapy session (DAP)";
        rozi::test::runTask(sheet().pressStart());
        settle();
        ASSERT_EQ(n_.starts.size(), 1u);
        const SessionController::StartRequest &r = n_.starts[0];
        // Holds in both cases: the base type was resolved at the choice and survives the deletion
        // of the custom type.
        EXPECT_EQ(r.sessionType, "coaching_mentoring");
        if (c.deletedBeforeStart) {
            EXPECT_FALSE(r.customSessionTypeId);
            EXPECT_FALSE(r.customSessionTypeSnapshot);
        } else {
            EXPECT_EQ(r.customSessionTypeId, rozi::test::therapySessionType().id);
            ASSERT_TRUE(r.customSessionTypeSnapshot);
            EXPECT_EQ(r.customSessionTypeSnapshot->name, "Therapy session (DAP)");
            // Only the name was edited, so the outline must still be that of the original.
            EXPECT_EQ(r.customSessionTypeSnapshot->notesOutline, rozi::test::therapySessionType().notesOutline);
        }
    }
}

// A plan that names a custom type starts with it while it is listed; a plan whose custom type is
// gone starts with the plan's own type.
TEST_F(AppScreensStartSheet, APlansCustomTypeIsFrozenWhileItIsListed) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "deleted");
        n_.starts.clear();
        n_.customTypes = listed ? QList<CustomSessionType>{rozi::test::therapySessionType()} : QList<CustomSessionType>{};
        SheetPlan p = plan("p1", 5);
        // Differs from the custom type's base, "coaching_mentoring", so the type in the request
        // shows which of the two was used.
        p.sessionType = "lecture_class";
        p.customSessionTypeId = rozi::test::therapySessionType().id;
        n_.plans = std::vector<SheetPlan>{p};
        rozi::test::runTask(sheet().startPlannedSession(p));
        ASSERT_EQ(n_.starts.size(), 1u);
        const SessionController::StartRequest &r = n_.starts[0];
        EXPECT_EQ(r.sessionType, listed ? "coaching_mentoring" : "lecture_class");
        // The plan still names the custom type in both rounds. When it is no longer listed, the id
        // is dropped from the request together with the snapshot.
        EXPECT_EQ(r.customSessionTypeId, listed ? std::optional(rozi::test::therapySessionType().id) : std::nullopt);
        EXPECT_EQ(r.customSessionTypeSnapshot.has_value(), listed);
        EXPECT_TRUE(r.planned);
    }
}

TEST_F(AppScreensStartSheet, APlanDueSoonIsPickedAndStartedAndADeletedPlanOnlyClearsThePick) {
    SheetPlan due = plan("p1", 5);
    due.sessionType = importedPrompts()[6].meetingType;
    // "p1" is due in 5 minutes, within the ten-minute window, and is picked on opening. "p2" in 40
    // minutes is listed but not picked.
    n_.plans = std::vector<SheetPlan>{due, plan("p2", 40)};
    sheet().open();
    EXPECT_EQ(sheet().pickedPlanId(), "p1");
    EXPECT_TRUE(sheet().planPicked());
    EXPECT_EQ(sheet().plansVariant().size(), 2);
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_TRUE(n_.starts[0].planned);
    EXPECT_EQ(n_.starts[0].plannedTitle, "Plan p1");
    EXPECT_EQ(n_.starts[0].sessionType, due.sessionType);
    settle();

    n_.starts.clear();
    sheet().open();
    n_.plans = std::vector<SheetPlan>{plan("p2", 40)};  // deleted while the sheet is open
    // Whether a plan is picked is judged against the current list, so the deletion shows at once
    // although the id is still stored.
    EXPECT_FALSE(sheet().planPicked());
    // A start of the vanished plan must not turn quietly into one without a plan. It drops the
    // pick and leaves the sheet open for the user to decide.
    rozi::test::runTask(sheet().pressStart());
    EXPECT_TRUE(n_.starts.empty());
    EXPECT_EQ(sheet().pickedPlanId(), "");
    EXPECT_TRUE(sheet().isOpen());
}

// The picker's entries read the plan's title (or "Untitled Session") and " · " its planned time: the
// time of day today, the day and the time on another day, nothing without a start.
TEST_F(AppScreensStartSheet, PickerEntriesShowTheTitleAndThePlannedTime) {
    SheetPlan untitled;
    untitled.id = "u";
    untitled.title = "   ";
    // Three days ahead, so the plan falls on another day in every time zone. The spaces around the
    // title must be trimmed.
    SheetPlan later = plan("p3", 3 * 24 * 60);
    later.title = "  Review  ";
    n_.plans = std::vector<SheetPlan>{plan("p1", 5), untitled, later};
    sheet().open();
    const QVariantList entries = sheet().plansVariant();
    ASSERT_EQ(entries.size(), 3);
    const auto title = [&entries](int i) { return entries[i].toMap().value("title").toString(); };
    const QString today = title(0);
    ASSERT_TRUE(today.startsWith("Plan p1 · ")) << today.toStdString();
    // "Plan p1 · " is 10 characters long, so mid(10) is the time part; for "Review · " below it is
    // 9.
    EXPECT_FALSE(today.mid(10).isEmpty());
    EXPECT_FALSE(today.mid(10).contains(", ")) << today.toStdString();  // the time alone today
    // A blank title and no start: the placeholder stands alone, with no separator after it.
    EXPECT_EQ(title(1), "Untitled Session");
    const QString other = title(2);
    ASSERT_TRUE(other.startsWith("Review · ")) << other.toStdString();
    EXPECT_TRUE(other.mid(9).contains(", ")) << other.toStdString();  // day, then time
    EXPECT_EQ(entries[0].toMap().value("id").toString(), "p1");
}

TEST_F(AppScreensStartSheet, APlansKeepAudioChoiceIsAppliedBeforeTheStart) {
    struct Case {
        std::optional<bool> saveAudio;
        std::vector<bool> writes;
        bool audioAfter;
    } cases[] = {{std::nullopt, {}, true}, {false, {false}, false}};
    // An unset choice writes nothing and leaves recording on; false makes one write and turns it
    // off. The plan's language is written in both cases.
    for (const Case &c : cases) {
        n_.audio = true;
        n_.audioWrites.clear();
        n_.starts.clear();
        SheetPlan p = plan("p1", 5);
        p.saveAudio = c.saveAudio;
        p.language = "fr";
        n_.plans = std::vector<SheetPlan>{p};
        rozi::test::runTask(sheet().startPlannedSession(p));
        settle();
        EXPECT_EQ(n_.audioWrites, c.writes);
        EXPECT_EQ(n_.audio, c.audioAfter);
        EXPECT_EQ(n_.starts.size(), 1u);
        EXPECT_EQ(n_.languageWrites.last(), "fr");
    }
}

// After each audio write the plan is read again, and the start goes on only when the setting
// agrees with the plan as it is then. Three changes during the write are tried: an edit, a
// deletion and a change of account.
TEST_F(AppScreensStartSheet, APlanEditedOrDeletedDuringTheAudioWriteIsFollowed) {
    SheetPlan p = plan("p1", 5);
    p.saveAudio = false;
    n_.plans = std::vector<SheetPlan>{p};
    n_.audioGate = std::make_unique<Gate>();
    bool done = false;
    // Used for all three parts. It reads p and done by reference, so done has to be reset before
    // each run.
    auto running = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> starting = sheet().startPlannedSession(p);
        co_await std::move(starting);
        done = true;
    };
    auto task = running();
    settle();
    // Edited to keep the audio while the first write waits: the next pass applies it.
    SheetPlan edited = p;
    edited.saveAudio = true;
    n_.plans = std::vector<SheetPlan>{edited};
    n_.audioGate->open();
    settle();
    EXPECT_TRUE(done);
    // The write that was waiting lands first with the old value, false; the edited plan then asks
    // for true. Starting after the first write would have recorded with the wrong setting.
    EXPECT_EQ(n_.audioWrites, (std::vector<bool>{false, true}));
    EXPECT_EQ(n_.starts.size(), 1u);

    // Deleted during the write: a warning, no start.
    n_.starts.clear();
    // The setting is on again, so the plan's choice of no audio differs from it and the start has
    // to wait at the new gate.
    n_.audio = true;
    n_.plans = std::vector<SheetPlan>{p};
    n_.audioGate = std::make_unique<Gate>();
    done = false;
    auto task2 = running();
    settle();
    // The plan disappears while its start waits, so the check made after the write finds nothing
    // to start.
    n_.plans = std::vector<SheetPlan>{};
    n_.audioGate->open();
    settle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(n_.starts.empty());
    EXPECT_EQ(toastTitles().last(), "Warning");
    EXPECT_EQ(lastToastDescription(), "This plan is no longer available.");

    // The account changes during the write: the start ends silently.
    ToastService::dismissAll();
    n_.plans = std::vector<SheetPlan>{p};
    n_.audio = true;
    n_.audioGate = std::make_unique<Gate>();
    done = false;
    auto task3 = running();
    settle();
    // Nobody is told here: the plan belonged to the account that has gone, so neither a start nor
    // a toast may appear under the new one.
    n_.uid = "u2";
    n_.audioGate->open();
    settle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(n_.starts.empty());
    EXPECT_TRUE(toastTitles().isEmpty());
}

TEST_F(AppScreensStartSheet, APlanLinkedToTodaysEventAndItsTeamTopic) {
    SheetTopic team = topic(3, importedPrompts()[8].meetingType);
    team.orgId = "org";
    n_.topics = {team};
    SheetPlan p = plan("p1", 5);
    p.topicOrgId = "org";
    p.topicFirestoreId = "t3";
    p.transcriptSource = "omi";
    p.calendarEvent = event("linked", 5, 35);
    n_.plans = std::vector<SheetPlan>{p};
    // Read by reference in the port, so the same sheet meets first a refusal and then a consent.
    bool confirm = false;
    StartSheetTwin e = env();
    e.prepareTopicSelection = [&confirm](SheetTopic) -> QCoro::Task<bool> { co_return confirm; };
    std::vector<QString> enriched;
    e.fullEventForTrigger = [&enriched](SheetEvent ev) -> QCoro::Task<SheetEvent> {
        enriched.push_back(ev.id.value_or(QString()));
        co_return ev;
    };
    sheet_ = std::make_unique<StartSheetController>(e.ports());
    rozi::test::runTask(sheet().startPlannedSession(p));
    EXPECT_TRUE(n_.starts.empty());  // the team topic was declined
    confirm = true;
    rozi::test::runTask(sheet().startPlannedSession(p));
    ASSERT_EQ(n_.starts.size(), 1u);
    EXPECT_EQ(n_.starts[0].topicOrgId, "org");
    // The plan names no type of its own, so the topic's dominant type is used.
    EXPECT_EQ(n_.starts[0].sessionType, team.dominantSessionType);
    EXPECT_EQ(n_.starts[0].transcriptSource, SessionController::TranscriptSource::omi);
    // One entry for two attempts: the declined start ended before the event was looked up in full.
    EXPECT_EQ(enriched, std::vector<QString>{"linked"});
    ASSERT_TRUE(n_.starts[0].calendarEvent);
    EXPECT_EQ(n_.starts[0].calendarEvent->id, "linked");
}

// A team topic is offered under the key that plans and the other pickers store for it, so a key
// written there names the same topic here.
TEST_F(AppScreensStartSheet, ATeamTopicIsOfferedUnderTheKeyPlansStore) {
    SheetTopic team = topic(3, "");
    team.orgId = "org";
    n_.topics = {topic(7, ""), team};
    sheet().open();
    settle();
    const QString key = topic_selection::teamSelectionKey("org", team.firestoreId);
    // The format is spelled out because stored plans hold such keys; a changed format would leave
    // them naming no topic.
    EXPECT_EQ(key, "team-topic:org:" + team.firestoreId);
    QStringList offered;
    for (const QVariant &entry : sheet().topics()) offered << entry.toMap().value("key").toString();
    EXPECT_TRUE(offered.contains(key)) << offered.join(", ").toStdString();
    sheet().setTopicKey(key);
    settle();
    EXPECT_EQ(sheet().topicKey(), key);
}

TEST_F(AppScreensStartSheet, CalendarEnrichmentGivesUpAfterThreeSeconds) {
    StartSheetTwin e = env();
    // Stays closed until the timeout has been checked, so the full event does not arrive in time.
    Gate never;
    e.fullEventForTrigger = [&never](SheetEvent ev) -> QCoro::Task<SheetEvent> {
        co_await waitFor(&never);
        ev.title = "full";
        co_return ev;
    };
    sheet_ = std::make_unique<StartSheetController>(e.ports());
    std::optional<SheetEvent> result;
    const SheetEvent preview = event("e", 0, 30);
    auto running = [&]() -> QCoro::Task<void> {
        QCoro::Task<SheetEvent> enriching = sheet().calendarEventForStart(preview);
        result = co_await std::move(enriching);
    };
    auto task = running();
    // One millisecond short of the limit there is still no result; the next one completes the
    // 3,000 ms.
    clock_->advance(2999ms);
    settle();
    EXPECT_FALSE(result);
    clock_->advance(1ms);
    settle();
    ASSERT_TRUE(result);
    // The preview is used as it is. "full" would mean that the late answer had been waited for.
    EXPECT_EQ(result->title, "Event e");
    // Lets the abandoned lookup run to its end while the gate and the ports it uses still exist.
    never.open();
    settle();
}

TEST_F(AppScreensStartSheet, LongPressStartsTheOnlyPlanDueElseTheDefaults) {
    struct Case {
        std::vector<SheetPlan> plans;
        // 8 minutes ahead is the only plan due, so it starts. With 8 ahead and 9 ago both lie
        // within ten minutes, the choice is not clear, and the defaults are used.
        bool planStarted;
    } cases[] = {{{plan("one", 8)}, true}, {{plan("a", 8), plan("b", -9)}, false}};
    for (const Case &c : cases) {
        n_.starts.clear();
        ToastService::dismissAll();
        n_.plans = c.plans;
        rozi::test::runTask(sheet().runQuickStart());
        settle();
        // n_.starts records only starts through the sheet's own port. The default quick start goes
        // through the dashboard and is seen by its toast.
        EXPECT_EQ(n_.starts.size(), c.planStarted ? 1u : 0u);
        if (!c.planStarted) {
            // The dashboard's own quick start ran (it finds no live session controller here).
            EXPECT_EQ(toastTitles(), QStringList{"Error"});
        }
    }
}

}  // namespace

#include "start_sheet_test.moc"

// The context picked in the sheet is frozen onto the new session as it is at the start; the sheet
// opens on the context selected for new sessions, and "no context" freezes the none snapshot.
TEST_F(AppScreensStartSheet, AStartFreezesThePickedContext) {
    rozi::test::SessionContextTwin ce;
    ce.signedInUid = [] { return QStringLiteral("u1"); };
    std::vector<SessionContextController::StoredRecord> records{
        {"a", nlohmann::ordered_json::parse(R"({"title":"Sales","content":"Ann leads","isDefault":true})")},
        {"b", nlohmann::ordered_json::parse(R"({"title":"Team","content":"Priya, Tomasz"})")}};
    ce.readRecords = [&records](QString) { return records; };
    SessionContextController contexts(ce);
    rozi::test::runTask(contexts.loadFromStore("u1"));
    // Must be set before the first sheet() call, since env() decides then whether the context
    // ports are filled.
    contexts_ = &contexts;
    n_.onStart = [this] { n_.currentSession = "7"; };

    sheet().open();
    EXPECT_EQ(sheet().contextId(), "a") << "opens on the default";
    ASSERT_NE(sheet().configuration(), nullptr);
    rozi::test::runTask(selectorOf(sheet().configuration())->selectContext("b"));
    EXPECT_EQ(sheet().contextId(), "b");
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 1u);
    ASSERT_TRUE(n_.starts[0].sessionContextSnapshot);
    EXPECT_EQ(n_.starts[0].sessionContextSnapshot->contextId, "b");
    EXPECT_EQ(n_.starts[0].sessionContextSnapshot->content, "Priya, Tomasz");
    // The virtual clock has not moved since the start, so the frozen time equals the present one.
    EXPECT_EQ(n_.starts[0].sessionContextSnapshot->snapshottedAt, firebase::Timestamp::fromDateTime(Clock::instance().now()));
    EXPECT_EQ(contexts.selectedContextId(), "b") << "the pick becomes the selection for new sessions";

    n_.currentSession.reset();
    sheet().open();
    rozi::test::runTask(selectorOf(sheet().configuration())->selectContext(""));
    rozi::test::runTask(sheet().pressStart());
    ASSERT_EQ(n_.starts.size(), 2u);
    EXPECT_EQ(n_.starts[1].sessionContextSnapshot, SessionContextSnapshot::none());

    // A plan's own context, its "no context", and without one the context selected for new sessions.
    struct PlanCase {
        // Three states: an id names a context, an empty string means that the plan wants no
        // context, and an unset value falls back to the selection for new sessions.
        std::optional<QString> contextId;
        QString frozen;  // "" for the none snapshot
    } cases[] = {{QStringLiteral("a"), QStringLiteral("a")}, {QString(), QString()}, {std::nullopt, QStringLiteral("b")}};
    // The start before this chose no context, so "b" is selected again for the case that falls
    // back to the selection.
    contexts.setActiveContext("b");
    for (const PlanCase &c : cases) {
        n_.starts.clear();
        n_.currentSession.reset();
        SheetPlan p = plan("p1", 5);
        p.contextId = c.contextId;
        rozi::test::runTask(sheet().startPlannedSession(p));
        ASSERT_EQ(n_.starts.size(), 1u);
        ASSERT_TRUE(n_.starts[0].sessionContextSnapshot);
        // A snapshot is there in every case; for "no context" it is the one marked isNone, not a
        // missing value.
        EXPECT_EQ(n_.starts[0].sessionContextSnapshot->isNone, c.frozen.isEmpty());
        if (!c.frozen.isEmpty()) EXPECT_EQ(n_.starts[0].sessionContextSnapshot->contextId, c.frozen);
    }
}
