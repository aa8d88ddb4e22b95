// The planned-sessions panel of the sessions list: which entries it lists and in what order, the
// card texts, the short list with "Show all", the collapse and intro preferences per account, and
// starts refused while a session is busy.
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/planned_sessions_section_model.h"
#include "features/calendar/start_end_line.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/meeting_types/session_configuration_selector.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/planned_sessions_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/outside_text_checks.h"
#include "app/features/meeting_types/selector_neighbours_twin.h"
#include "support/run_task.h"
#include "support/today_calendar_twin.h"
#include "support/scoped_time_zone.h"
#include "support/toast_capture.h"
#include "support/virtual_animation_driver.h"
#include "support/next_emission.h"
#include "support/planned_session_editor_twin.h"
#include "support/planned_sessions_section_twin.h"
#include "ui/theme/component_theme.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Day 0 is Tuesday 4 March 2025, in the time zone the fixture sets. Whole calendar days are added,
// so `at(26, 9)` is 30 March at 9:00 on the wall clock, also across the clock change.
QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2025, 3, 4).addDays(day), QTime(hour, minute), Qt::LocalTime);
}

// The title repeats the id, so a card's text tells which plan it shows. The creation time counts
// from the epoch and does not depend on the clock.
PlannedSession plan(const QString &id, std::optional<QDateTime> start, int createdMinute = 0) {
    PlannedSession p;
    p.id = id;
    p.title = id;
    if (start) p.plannedStart = firebase::Timestamp::fromDateTime(*start);
    p.createdAt = firebase::Timestamp::fromMilliseconds(createdMinute * 60'000);
    p.updatedAt = p.createdAt;
    return p;
}

// An all-day event fills `startDate` and leaves `start` and `end` empty. A timed one must be given
// a start, because its end is computed as one hour later.
CalendarEventPreview event(const QString &id, std::optional<QDateTime> start, bool allDay = false) {
    CalendarEventPreview e;
    e.id = id;
    e.title = id;
    if (allDay) {
        e.isAllDay = true;
        e.startDate = start;
    } else {
        e.start = start;
        e.end = start->addSecs(3600);
    }
    return e;
}

QStringList ids(const std::vector<planned_section::Entry> &entries) {
    QStringList out;
    // An event with a plan linked to it is named by the event, so the expected lists show which of
    // the two made the entry.
    for (const auto &e : entries) out << (e.event ? *e.event->id : e.plan->id);
    return out;
}

// The records live in a plain map, by account and then by id, and no change callback is scripted.
// A test that writes to `stored` itself must do so before the controller loads, or build a new
// controller.
class PlannedSectionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        // The instance is a borrowed pointer shared by the whole process, which is why `TearDown`
        // clears it before `prefs_` is destroyed.
        PreferencesStore::setInstance(prefs_.get());
        // The clock takes a span and not a date, so the distance to 4 March, 9:00 is worked out
        // first. The fixed `at(...)` times of the tests are past or future relative to this
        // moment.
        clock_->advance(std::chrono::milliseconds(at(0, 9).toMSecsSinceEpoch() - Clock::instance().now().toMSecsSinceEpoch()));
        PlannedSessionsTwin::Script pe;
        pe.signedInUid = [this] { return uid; };
        pe.readRecords = [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            // Indexing an account without records creates an empty entry, so an unknown account
            // reads as having no plans.
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        };
        pe.putRecord = [this](QString user, QString id, Json payload, firebase::Timestamp) { stored[user][id] = payload; };
        pe.removeRecord = [this](QString user, QString id) { stored[user].erase(id); };
        // `onInit` is left to the tests, which first fill `stored` with what it should load.
        plans_ = std::make_unique<PlannedSessionsController>(pe);
        PlannedSessionEditorTwin::Script editor;
        // Asked for at each call, so the editor follows when a test replaces `plans_`.
        editor.plans = [this] { return plans_.get(); };
        editor.topics = [this] { return topics; };
        // Two languages: the test machine's fonts cannot shape every language's own name.
        auto neighbours = std::make_shared<rozi::test::SelectorNeighboursTwin>();
        neighbours->shownLanguages = [](QStringList codes, QStringList keep) {
            QStringList out;
            for (const QString &code : codes)
                if (code == QLatin1String("en") || code == QLatin1String("de") || keep.contains(code)) out << code;
            return out;
        };
        editor.selectorNeighbours = neighbours;
        PlannedSessionEditor::setAppEnvironment(editor);
    }
    void TearDown() override {
        // The environment is static and its callbacks point into this fixture, so it must not
        // outlast the test.
        PlannedSessionEditor::setAppEnvironment({});
        PreferencesStore::setInstance(nullptr);
    }
    // Today's calendar answering `events` for the week.
    std::unique_ptr<TodayCalendarController> calendar(std::vector<CalendarEventPreview> events) {
        TodayCalendarTwin::Script te;
        te.signedInUid = [this] { return uid; };
        te.serverInUse = [] { return true; };
        // The same events are returned whatever window is asked for; sorting them into today and
        // later days is left to the code under test.
        te.fetchServerWindow = [events](QDateTime, QDateTime) -> QCoro::Task<CalendarWindow> {
            CalendarWindow window;
            window.events = events;
            co_return window;
        };
        // The calendar borrows the plans controller. `todayCalendar` is declared last in the
        // fixture and so is destroyed before `plans_`.
        auto today = std::make_unique<TodayCalendarController>(te, plans_.get());
        today->onInit();
        // Lets the scripted fetch finish, so that the events are there when the caller builds its
        // model.
        clock_->flush();
        return today;
    }

    // Each call makes an independent model. Whatever a second one still knows must have come from
    // the preferences or the plans, which is how the tests imitate a restart.
    std::unique_ptr<PlannedSessionsSectionModel> model() {
        PlannedSessionsSectionTwin::Script e;
        e.plans = [this] { return plans_.get(); };
        e.currentUid = [this] { return uid; };
        e.sessionBusy = [this] { return busy; };
        // Starts are noted by id and not carried out, so an empty `started` means the request was
        // refused.
        e.startPlan = [this](PlannedSession p, std::optional<CalendarEventPreview>) { started << p.id; };
        e.startEvent = [this](CalendarEventPreview ev) { started << *ev.id; };
        e.connectCardHoldsIntro = [this](bool, QString) { return cardHolds; };
        e.topics = [this] { return topics; };
        // Copied when the model is built, unlike the callbacks around it that look at the fixture
        // each time. A test must set it before calling `model()`.
        e.reserveTopicId = reserveTopicId;
        // Decided at this moment too: a calendar created after the model is not seen by it.
        if (todayCalendar) e.today = [this] { return todayCalendar.get(); };
        return std::make_unique<PlannedSessionsSectionModel>(e);
    }

    // Comes first because every local time in these tests depends on it, including the one `SetUp`
    // moves the clock to.
    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<PlannedSessionsController> plans_;
    std::map<QString, std::map<QString, Json>> stored;
    QString uid = QStringLiteral("u1");
    bool busy = false, cardHolds = false;
    QStringList started;
    std::vector<CalendarRowTopic> topics;
    // Left empty by default. A topic that has just a local id is then filed under that id at once,
    // without waiting for a reservation.
    std::function<QCoro::Task<std::optional<QString>>(CalendarRowTopic)> reserveTopicId;
    std::unique_ptr<TodayCalendarController> todayCalendar;
};

TEST_F(PlannedSectionTest, EntriesListEachRowOnceAndOrderAllDayTimedThenUntimed) {
    const QDateTime now = at(0, 9);
    PlannedSession linked = plan(QStringLiteral("linked"), at(0, 10));
    // The same plan is given twice, as the partner of the ten o'clock event and in the list of
    // plans below. It must come out once, as the event's entry.
    const std::vector<TodayCalendarRow> today{{event(QStringLiteral("ev10"), at(0, 10)), linked, std::nullopt},
                                              {event(QStringLiteral("allday"), at(0, 0), true), std::nullopt, std::nullopt}};
    const std::vector<TodayCalendarRow> upcoming{{event(QStringLiteral("tomorrow"), at(1, 9)), std::nullopt, std::nullopt}};
    const std::vector<PlannedSession> plans{linked, plan(QStringLiteral("untimed"), std::nullopt),
                                            plan(QStringLiteral("yesterday"), at(-1, 9)), plan(QStringLiteral("at11"), at(0, 11)),
                                            plan(QStringLiteral("nextMonth"), at(30, 9))};
    const planned_section::Lists lists = planned_section::listItems(today, upcoming, plans, now);
    // The all-day event leads, although it comes second in the input. The plan missed yesterday
    // sorts by its time ahead of today's, and the plan without a time comes last.
    EXPECT_EQ(ids(lists.today), (QStringList{QStringLiteral("allday"), QStringLiteral("yesterday"), QStringLiteral("ev10"),
                                             QStringLiteral("at11"), QStringLiteral("untimed")}));
    ASSERT_EQ(lists.later.size(), 2u);
    // Tomorrow's event and the plan 30 days ahead each open a day of their own; 4 March plus 30
    // days is 3 April.
    EXPECT_EQ(lists.later[0].day, QDate(2025, 3, 5));
    EXPECT_EQ(lists.later[1].day, QDate(2025, 4, 3));
}

TEST_F(PlannedSectionTest, CardTexts) {
    // Fixes the last argument of `planCard` for the whole test and leaves the time and the "gone
    // from the calendar" flag to vary.
    const auto line = [](const PlannedSession &p, const QDateTime &now, bool gone = false) {
        return planned_section::planCard(p, now, gone, true);
    };
    const PlannedSession untimed = plan(QStringLiteral("a"), std::nullopt);
    EXPECT_EQ(line(untimed, at(0, 9)).timeLine, QStringLiteral("No time set"));
    // A plan without a time has nothing to wait for, so it can be started whenever it is shown.
    EXPECT_TRUE(line(untimed, at(0, 9)).readyToStart);
    const PlannedSession yesterday = plan(QStringLiteral("b"), at(-1, 9));
    // A start on an earlier day reads as missed, while one half an hour ago on the same day,
    // further down, reads as "Earlier today".
    EXPECT_TRUE(line(yesterday, at(0, 9)).timeLine.startsWith(QStringLiteral("Missed • ")));
    EXPECT_FALSE(line(yesterday, at(0, 9)).readyToStart);
    const PlannedSession nine = plan(QStringLiteral("c"), at(0, 9));
    EXPECT_TRUE(line(nine, at(0, 9, 30)).timeLine.endsWith(QStringLiteral(" • Earlier today")));
    // Ready begins exactly ten minutes ahead: a nine o'clock plan can be started at 8:50 and not
    // yet at 8:49.
    EXPECT_TRUE(line(nine, at(0, 8, 50)).readyToStart);
    EXPECT_FALSE(line(nine, at(0, 8, 49)).readyToStart);
    EXPECT_TRUE(line(nine, at(0, 8), true).timeLine.endsWith(QStringLiteral(" • Not on today's calendar")));
    CalendarEventPreview blank = event(QStringLiteral("x"), at(0, 0), true);
    blank.title = QStringLiteral("  ");
    const planned_section::Card allDay = planned_section::eventCard(blank, std::nullopt, at(0, 9));
    EXPECT_EQ(allDay.title, QStringLiteral("Untitled Session"));
    EXPECT_EQ(allDay.timeLine, QStringLiteral("All day"));
}

// The fold begins at five entries. Four are shown in full with no button, since hiding a single
// card would gain little; at five, three remain and the label names the total.
TEST_F(PlannedSectionTest, FiveEntriesShowThreeAndAShowAllButton) {
    struct Case {
        int plans;
        int shownCards;
        QString label;
    };
    for (const Case &c : {Case{4, 4, QString()}, Case{5, 3, QStringLiteral("Show all 5")}}) {
        // Each round starts with an empty store and a new controller, so the four plans of the
        // first do not add to the five of the second.
        stored.clear();
        std::vector<PlannedSession> list;
        // The starts run from 10:00, after the clock's 9:00, so none is missed and they sort by
        // number.
        for (int i = 0; i < c.plans; ++i) list.push_back(plan(QStringLiteral("p%1").arg(i), at(0, 10 + i)));
        for (const auto &p : list) stored[uid][p.id] = p.toJson();
        // The script is filled by position. The empty braces leave its second callback unset, and
        // the third is the one that reads the records.
        plans_ = std::make_unique<PlannedSessionsController>(PlannedSessionsTwin::Script{
            [this] { return uid; }, {}, [this](QString user) {
                std::vector<PlannedSessionsController::StoredRecord> out;
                for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
                return out;
            }});
        plans_->onInit();
        auto section = model();
        EXPECT_EQ(section->cards().size(), c.shownCards) << c.plans;
        EXPECT_EQ(section->showAllLabel(), c.label) << c.plans;
        if (c.plans == 5) {
            section->toggleShowAll();
            EXPECT_EQ(section->cards().size(), 5);
            // The button stays after unfolding and now offers the way back.
            EXPECT_EQ(section->showAllLabel(), QStringLiteral("Show fewer"));
        }
    }
}

TEST_F(PlannedSectionTest, CollapseIsKeptPerAccountAndTheIntroNeedsNothingPlanned) {
    // Loads while there are no records yet. The plan written next is not noticed, which is why the
    // controller is closed and replaced before the panel is checked.
    plans_->onInit();
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(0, 10)).toJson();
    plans_->onClose();
    plans_ = std::make_unique<PlannedSessionsController>(PlannedSessionsTwin::Script{
        [this] { return uid; }, {}, [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        }});
    plans_->onInit();
    // This model is gone at the end of the statement, so the next line can learn of the collapse
    // only from the stored preference.
    model()->toggleCollapsed();
    // A restart reads the state back for the same account only.
    EXPECT_TRUE(model()->collapsed());
    // Collapsing leaves the model's list as it was; a collapsed panel still knows its one card.
    EXPECT_TRUE(model()->cards().size() == 1);
    // The preference is kept per account, so u2 starts out unfolded although u1 collapsed the
    // panel.
    uid = QStringLiteral("u2");
    EXPECT_FALSE(model()->collapsed());

    // The intro: only with nothing planned, a read preference and no connect card holding it; a
    // preference of the wrong type reads false.
    stored.clear();
    // A controller without sources has no plans, which is the first condition for the intro.
    plans_ = std::make_unique<PlannedSessionsController>();
    // Text where a yes-or-no value belongs. It reads as false, "not hidden", so a damaged
    // preference still leaves the intro on offer.
    prefs_->setString(planned_section::introKey(uid), QStringLiteral("yes"));
    EXPECT_TRUE(model()->offerIntro());
    cardHolds = true;
    EXPECT_FALSE(model()->offerIntro());
    cardHolds = false;
    auto section = model();
    section->hideIntro();
    // Asked of a new model, so the answer shows that hiding was written to the preferences and not
    // just remembered by `section`.
    EXPECT_FALSE(model()->offerIntro());
}

TEST_F(PlannedSectionTest, AStartWhileASessionIsBusyIsRefusedWithAWarning) {
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(0, 9)).toJson();
    plans_->onInit();
    auto section = model();
    ASSERT_EQ(section->cards().size(), 1);
    // A start is requested by the card's key, the same value the panel hands back when its button
    // is pressed.
    const QString key = section->cards()[0].toMap()[QStringLiteral("key")].toString();
    rozi::test::ToastCapture toasts;
    busy = true;
    section->start(key);
    // Both halves matter: nothing was started and the user was told why.
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Warning: Another session is already in progress.")});
    busy = false;
    // The refusal leaves no trace. The same key works as soon as the other session has ended.
    section->start(key);
    EXPECT_EQ(started, QStringList{QStringLiteral("p")});
}

// The panel and its pages on screen, in the light and the dark theme.
class PlannedOnScreen : public PlannedSectionTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The base goes first, as it sets the clock, the preferences and the editor's environment.
        PlannedSectionTest::SetUp();
        ComponentTheme::instance()->setDark(GetParam());
    }
    void TearDown() override {
        // The theme is one object for the whole process, so a dark run must hand it back light to
        // the tests after it.
        ComponentTheme::instance()->setDark(false);
        PlannedSectionTest::TearDown();
    }
};
// Gives the two runs readable names, "light" and "dark", in place of the numbers 0 and 1.
const auto themeName = [](const testing::TestParamInfo<bool> &info) { return info.param ? "dark" : "light"; };

// The panel on screen: the warning's retry asks the calendar again, and "Show all" unfolds the list.
TEST_P(PlannedOnScreen, TheRetryRefreshesTheCalendarAndShowAllUnfoldsTheList) {
    using rozi::test::itemShown;
    // Five plans, the smallest number that folds the list, at 10:00 to 14:00.
    for (int i = 0; i < 5; ++i) stored[uid][QStringLiteral("p%1").arg(i)] = plan(QStringLiteral("p%1").arg(i), at(0, 10 + i)).toJson();
    plans_->onInit();
    int fetches = 0;
    TodayCalendarTwin::Script te;
    te.signedInUid = [this] { return uid; };
    te.serverInUse = [] { return true; };
    te.fetchServerWindow = [&fetches](QDateTime, QDateTime) -> QCoro::Task<CalendarWindow> {
        ++fetches;
        throw std::runtime_error("calendar down");
        // Never reached, yet needed: without a `co_return` the lambda is no coroutine, and the
        // exception would escape from the call itself and not from the task being awaited.
        co_return CalendarWindow{};
    };
    TodayCalendarController today(te, plans_.get());
    today.onInit();
    clock_->flush();
    // The warning depends on this failure, so the test stops here if the first fetch did not end
    // in it.
    ASSERT_TRUE(today.calendarLoadFailed());
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.today = [&today] { return &today; };
    e.currentUid = [this] { return uid; };
    // The model is created from QML, which cannot pass it a script, so it takes its callbacks from
    // the app-wide environment. This has to be set before the QML loads.
    PlannedSessionsSectionModel::setAppEnvironment(e);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("PlannedSessionsSection { width: 600 }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    rozi::test::settleLayout(window);
    EXPECT_TRUE(itemShown(window, "planned-calendar-warning"));
    // p2 is the third card and the last of the folded list; p3 would be the fourth.
    EXPECT_TRUE(itemShown(window, "planned-card-p2"));
    EXPECT_FALSE(itemShown(window, "planned-card-p3"));
    // Counted just before the click. The first fetch has already raised the number, so a fixed
    // value would tie the test to how often the start asks.
    const int before = fetches;
    ASSERT_TRUE(rozi::test::clickItem(window, "planned-calendar-retry"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return fetches > before; }));
    ASSERT_TRUE(rozi::test::clickItem(window, "planned-show-all"));
    rozi::test::settleLayout(window);
    EXPECT_TRUE(itemShown(window, "planned-card-p4"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    // The panel is taken down before the environment is cleared. Its callbacks refer to the local
    // `today`, so they must not be left behind for the next test.
    qml = {};
    PlannedSessionsSectionModel::setAppEnvironment({});
}

// The cards are made anew whenever the panel changes ("Show all", the collapse, a plan changed).
// Each time, the freed cards are deleted at once and the panel is laid out again at another width: a
// layout still holding a freed card would read it (the process crashes). After it the cards are a
// list again, each as wide as the panel and showing its title.
TEST_P(PlannedOnScreen, CardsReplacedWhileThePanelIsLaidOutAgainAreNeverReadOnceFreed) {
    for (int i = 0; i < 5; ++i) stored[uid][QStringLiteral("p%1").arg(i)] = plan(QStringLiteral("p%1").arg(i), at(0, 10 + i)).toJson();
    plans_->onInit();
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.currentUid = [this] { return uid; };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("PlannedSessionsSection { width: 600 }"), {640, 1000});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickItem *panel = qml.rootItem();
    // The panel's own model, so that the toggles below go through the same object the cards on
    // screen are drawn from.
    auto *section = panel->property("model").value<PlannedSessionsSectionModel *>();
    ASSERT_TRUE(section);
    // At each change the helper lays the panel out again, using the widths 600 and 520. The
    // replacement of the cards and the new layout so fall into the same moment.
    const QMetaObject::Connection churn =
        rozi::test::layOutAgainOnReplace(section, &PlannedSessionsSectionModel::changed, panel, 600, 520);
    for (int round = 0; round < 12; ++round) {
        // In each group of four rounds three toggle "Show all" and the fourth toggles the
        // collapse, so rounds 3, 7 and 11 collapse or unfold the panel.
        if (round % 4 == 3) section->toggleCollapsed();
        else section->toggleShowAll();
        QCoreApplication::processEvents();
    }
    // Brings the panel to one known state, unfolded with all five cards, whatever the rounds left
    // behind.
    if (section->collapsed()) section->toggleCollapsed();
    if (!section->showAll()) section->toggleShowAll();
    // The final check needs a steady width, so the layouts forced by each change stop first.
    QObject::disconnect(churn);
    rozi::test::settleLayout(qml.window.get());
    QStringList cards;
    for (int i = 0; i < 5; ++i) cards << QStringLiteral("planned-dismiss-p%1").arg(i);
    // The helper answers with a description of what is wrong, so an empty text means that the five
    // rows are laid out as a list.
    EXPECT_EQ(rozi::test::rowsLaidOutIn(panel, cards).toStdString(), "");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(panel, cards[i]), QStringLiteral("p%1").arg(i))) << i;
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
    PlannedSessionsSectionModel::setAppEnvironment({});
}

// A card's delete and time buttons open their dialogs, which the panel makes only once it is up:
// "Delete" in the confirmation removes that plan, and the time dialog over a plan that is gone by
// the time a change is saved closes.
TEST_F(PlannedSectionTest, TheCardsOpenTheirDialogsAndTheirAnswersReachThePlans) {
    using rozi::test::itemShown;
    // Yesterday's plan was missed, which its card offers to delete.
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(-1, 10)).toJson();
    // Planned for later today, so this card offers a change of time and not a delete as missed.
    stored[uid][QStringLiteral("q")] = plan(QStringLiteral("q"), at(0, 11)).toJson();
    plans_->onInit();
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.currentUid = [this] { return uid; };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("PlannedSessionsSection { width: 600 }"), {640, 1000});
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    rozi::test::settleLayout(window);
    // No dialog is shown before one is asked for, so the clicks below cannot hit a leftover
    // button.
    EXPECT_FALSE(itemShown(window, "planned-delete-confirm"));

    ASSERT_TRUE(rozi::test::clickItem(window, "planned-remove-p"));
    ASSERT_TRUE(rozi::test::clickItem(window, "planned-delete-confirm"));
    // The confirmation acted on the plan whose card was clicked; the other one is untouched.
    EXPECT_FALSE(plans_->byId(QStringLiteral("p")));
    EXPECT_TRUE(plans_->byId(QStringLiteral("q")));

    ASSERT_TRUE(rozi::test::clickItem(window, "planned-edit-time-q"));
    // The dialog is created on demand and may take a few turns of the event loop to appear.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-editor-time"); }));
    auto *section = qml.rootItem()->property("model").value<PlannedSessionsSectionModel *>();
    ASSERT_TRUE(section);
    // The panel's changes carry the account they were meant for, so that one begun before an
    // account switch can be recognised and refused.
    const QString account = section->accountNow();
    ASSERT_TRUE(section->deletePlan(QStringLiteral("q"), account));
    // The dialog still offers q, which has just been deleted. Saving the time finds no plan, and
    // the model's notice of that is what closes the dialog.
    section->setPlanTime(QStringLiteral("q"), at(0, 15).toMSecsSinceEpoch(), account);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !itemShown(window, "planned-editor-time"); }));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
    PlannedSessionsSectionModel::setAppEnvironment({});
}

// Returns the first key with this prefix, or an empty string when no card has one.
// `planned-event-` marks the calendar events and `planned-card-` the plans.
QString cardKey(const QVariantList &cards, const QString &startsWith) {
    for (const QVariant &c : cards) {
        const QString key = c.toMap().value(QStringLiteral("key")).toString();
        if (key.startsWith(startsWith)) return key;
    }
    return {};
}

// The editor opens only once the user's meeting language is loaded, and shows it as the default
// it measures the plan's language against; an account switch meanwhile opens nothing.
TEST_F(PlannedSectionTest, TheEditorOpensAfterTheMeetingLanguageLoadsAndNotForAnotherAccount) {
    plans_->onInit();
    QString language;
    PlannedSessionEditorTwin::Script editor;
    editor.plans = [this] { return plans_.get(); };
    editor.currentMeetingLanguage = [&language] { return language; };
    editor.loadMeetingLanguage = [&language]() -> QCoro::Task<void> {
        // The language changes as soon as loading begins, but the returned task ends 50 ms later.
        // The page must wait for the task; looking at the value alone would open it too early.
        language = QStringLiteral("de");
        return Clock::instance().sleep(std::chrono::milliseconds(50));
    };
    PlannedSessionEditor::setAppEnvironment(editor);
    auto section = model();
    section->addPlan();
    EXPECT_TRUE(plans_->page().isEmpty()) << "not before the language is loaded";
    // Ends the scripted load. The page then opens in a later turn of the event loop, hence the
    // wait that follows.
    clock_->advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !plans_->page().isEmpty(); }));
    auto *opened = qobject_cast<PlannedSessionEditor *>(plans_->pageModel());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->language(), QStringLiteral("de"));
    opened->setTitle(QStringLiteral("Team weekly"));
    // The editor saves by itself a while after the last change; 600 ms of virtual time is enough
    // for that.
    clock_->advance(std::chrono::milliseconds(600));
    ASSERT_EQ(plans_->plans().size(), 1u);
    EXPECT_FALSE(plans_->plans().front().language) << "the shown default is not stored";
    plans_->closePage();

    section->addPlan();
    // The tap was made as u1, and the account changes before the load has finished.
    uid = QStringLiteral("u2");
    clock_->advance(std::chrono::milliseconds(50));
    // There is nothing to wait for when the page must stay closed, so the pending events are run
    // once before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(plans_->page().isEmpty()) << "opened for nobody after the switch";
}

// "Prep" on an event without a plan opens a draft of it as the page; typing a title stores a plan
// linked to the event, and the event's card then carries it. An event that cannot carry a plan
// shows the save error and opens nothing.
TEST_F(PlannedSectionTest, PrepDraftsAPlanOfTheEventAndAnEventWithoutAnIdOpensNothing) {
    plans_->onInit();
    CalendarEventPreview review = event(QStringLiteral("ev1"), at(0, 11));
    review.title = QStringLiteral("Budget review");
    // Set before `model()`, which connects the calendar only if there is one at that time.
    todayCalendar = calendar({review});
    auto section = model();
    const QString key = cardKey(section->cards(), QStringLiteral("planned-event-"));
    ASSERT_FALSE(key.isEmpty());
    // An event without a plan has nothing to load, so the page is expected at once, with the draft
    // filled from the event.
    section->edit(key);
    ASSERT_EQ(plans_->page(), QStringLiteral("editor"));
    auto *editor = qobject_cast<PlannedSessionEditor *>(plans_->pageModel());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->fromCalendar());
    EXPECT_EQ(editor->title(), QStringLiteral("Budget review"));
    editor->setTitle(QStringLiteral("Team weekly"));
    clock_->advance(std::chrono::milliseconds(600));
    // The draft became a stored plan through the title typed above and the automatic save, with no
    // explicit save in between.
    ASSERT_EQ(plans_->plans().size(), 1u);
    const PlannedSession saved = plans_->plans().front();
    EXPECT_EQ(saved.title, QStringLiteral("Team weekly"));
    // The link is what ties the plan to its event; the new title did not loosen it.
    EXPECT_EQ(saved.calendarLink->eventId, QStringLiteral("ev1"));
    EXPECT_EQ(saved.prepped, true);
    // Escape (the layer's close request) saves and closes the page.
    rozi::test::runTask(plans_->requestClosePage(true));
    EXPECT_TRUE(plans_->page().isEmpty());

    rozi::test::ToastCapture toasts;
    CalendarEventPreview noId = event(QStringLiteral("x"), at(0, 12));
    // The event still gets a card, but without an id there is nothing a plan could be linked to.
    noId.id.reset();
    todayCalendar = calendar({noId});
    auto other = model();
    other->edit(cardKey(other->cards(), QStringLiteral("planned-event-")));
    // The failure shows at the tap. Opening an editor whose text could not be stored would lose
    // the user's work.
    EXPECT_TRUE(plans_->page().isEmpty());
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Error: Couldn't save the plan. Try again.")});
}

// The week page: seven day blocks from today (the clock change of 30 March keeps whole days), a
// later plan in its own block, the editor over the list and Escape back to it, and a start that
// closes the page first.
TEST_F(PlannedSectionTest, TheWeekListsSevenDaysAndHostsTheEditorOverTheList) {
    // Moves on to 27 March, so that the seven days include 30 March, which has 23 hours in Berlin.
    // Stepping by 24 hours could miss a day's midnight; stepping by date does not.
    clock_->advance(std::chrono::milliseconds(at(23, 9).toMSecsSinceEpoch() - Clock::instance().now().toMSecsSinceEpoch()));
    stored[uid][QStringLiteral("later")] = plan(QStringLiteral("later"), at(40, 9)).toJson();
    stored[uid][QStringLiteral("sunday")] = plan(QStringLiteral("sunday"), at(26, 9)).toJson();
    plans_->onInit();
    // The model that opens the week is destroyed at the end of this statement. The page therefore
    // has a model of its own, which the plans controller hands out below.
    model()->openWeek();
    ASSERT_EQ(plans_->page(), QStringLiteral("week"));
    auto *week = qobject_cast<PlannedSessionsSectionModel *>(plans_->pageModel());
    ASSERT_TRUE(week && week->isWeek());
    const QVariantList days = week->days();
    // Seven days from today and an eighth block for the plan on 13 April, 40 days after 4 March.
    ASSERT_EQ(days.size(), 8);
    QStringList keys;
    for (const QVariant &d : days) keys << d.toMap().value(QStringLiteral("key")).toString();
    EXPECT_EQ(keys, (QStringList{"2025-03-27", "2025-03-28", "2025-03-29", "2025-03-30", "2025-03-31", "2025-04-01",
                                 "2025-04-02", "2025-04-13"}));
    EXPECT_EQ(days[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Today"));
    EXPECT_EQ(days[1].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Tomorrow"));
    EXPECT_TRUE(days[0].toMap().value(QStringLiteral("cards")).toList().isEmpty());
    // Block 3 is 30 March, where the plan named "sunday" belongs.
    EXPECT_EQ(days[3].toMap().value(QStringLiteral("cards")).toList().size(), 1);

    // "Plan a session" opens the editor over the list; Escape saves it and returns to the list.
    week->addPlan();
    ASSERT_TRUE(week->weekEditorObject());
    // Entering a title makes the draft worth keeping; Escape without one leaves no plan behind.
    week->weekEditorObject()->setTitle(QStringLiteral("Retro"));
    week->escapeInWeek();
    QCoreApplication::processEvents();
    EXPECT_FALSE(week->weekEditor());
    EXPECT_EQ(plans_->page(), QStringLiteral("week")) << "back on the week list";
    // The two seeded plans and "Retro", which Escape saved without waiting for the automatic save.
    EXPECT_EQ(plans_->plans().size(), 3u);

    // Starting from the week closes the page even when the start is refused.
    rozi::test::ToastCapture toasts;
    busy = true;
    // The key comes from the list read earlier. It is built from the card and not from its
    // position, so the added plan does not change it.
    week->start(cardKey(days[3].toMap().value(QStringLiteral("cards")).toList(), QStringLiteral("planned-card-")));
    // The page closes first and the start is tried afterwards, so a refusal leaves the user on the
    // sessions list.
    EXPECT_TRUE(plans_->page().isEmpty());
    EXPECT_TRUE(started.isEmpty());
}

// The panel's own changes: the time dialog saves each change at once, filing an unplanned event
// under a topic creates a plan linked to it, "No topic" clears a plan's topic, and a confirmed
// delete removes the plan; a plan gone elsewhere is never brought back.
TEST_F(PlannedSectionTest, TimeTopicAndDeleteGoThroughThePlans) {
    // The topic has the local id 7 and neither a cloud id nor a sync id. As no reservation is
    // scripted here, plans are filed under the local id.
    topics = {CalendarRowTopic{7, QString(), {}, std::nullopt, uid, QStringLiteral("Sales")}};
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(0, 10)).toJson();
    plans_->onInit();
    CalendarEventPreview review = event(QStringLiteral("ev1"), at(0, 11));
    todayCalendar = calendar({review});
    auto section = model();
    const QString account = section->accountNow();
    section->setPlanTime(QStringLiteral("p"), at(0, 14, 30).toMSecsSinceEpoch(), account);
    EXPECT_EQ(plans_->byId(QStringLiteral("p"))->plannedStart->toDateTime(), at(0, 14, 30));
    // An empty value clears the time. The plan itself stays and becomes one without a time.
    section->setPlanTime(QStringLiteral("p"), QVariant(), account);
    EXPECT_FALSE(plans_->byId(QStringLiteral("p"))->plannedStart);

    // The cards are a snapshot of the plans and the calendar, so they are rebuilt before a key is
    // taken from them.
    section->refresh();
    section->assignTopic(cardKey(section->cards(), QStringLiteral("planned-event-")), QStringLiteral("7"));
    // The event had no plan, so filing it under a topic created one beside p.
    ASSERT_EQ(plans_->plans().size(), 2u);
    std::optional<PlannedSession> linked;
    for (const PlannedSession &p : plans_->plans())
        if (p.calendarLink) linked = p;
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->calendarLink->eventId, QStringLiteral("ev1"));
    EXPECT_EQ(linked->topicLocalId, 7) << "a topic with only a local id is filed by it";
    section->refresh();
    // An empty topic key means "No topic". The plan made for the event remains and just loses its
    // topic.
    section->assignTopic(cardKey(section->cards(), QStringLiteral("planned-event-")), QString());
    const PlannedSession cleared = *plans_->byId(linked->id);
    // The three ways to name a topic are cleared together; one left over would still file the
    // plan.
    EXPECT_FALSE(cleared.topicLocalId || cleared.topicFirestoreId || cleared.topicOrgId);

    // Refused because the account is not the signed-in one, and the return value says so to the
    // dialog.
    EXPECT_FALSE(section->deletePlan(QStringLiteral("p"), QStringLiteral("someone-else")));
    EXPECT_TRUE(plans_->byId(QStringLiteral("p")));
    EXPECT_TRUE(section->deletePlan(QStringLiteral("p"), account));
    EXPECT_FALSE(plans_->byId(QStringLiteral("p")));
    rozi::test::ToastCapture toasts;
    int gone = 0;
    QObject::connect(section.get(), &PlannedSessionsSectionModel::timeDialogPlanGone, [&gone] { ++gone; });
    section->setPlanTime(QStringLiteral("p"), at(0, 15).toMSecsSinceEpoch(), account);
    // Looks into the records themselves: the late time change did not write the deleted plan back.
    EXPECT_FALSE(stored[uid].count(QStringLiteral("p")));
    // The notice that closes the time dialog, sent once for the one attempt.
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Warning: This plan is no longer available.")});
}

namespace {

// Finds a card by a part in the middle of its key, such as the event id. The dashes in "-ev2-"
// keep it from also matching an id that merely begins with ev2.
QString cardWith(const QVariantList &cards, const QString &part) {
    for (const QVariant &c : cards) {
        const QString key = c.toMap().value(QStringLiteral("key")).toString();
        if (key.contains(part)) return key;
    }
    return {};
}

// The topic controller's reservation: answers once the gate fires.
struct GatedReservation {
    QTimer gate;
    QStringList asked;
    // A static function with its state as parameters: a coroutine copies these into its own frame,
    // whereas the captures of a lambda would live in the lambda object and could be gone after the
    // wait.
    static QCoro::Task<std::optional<QString>> reserve(GatedReservation *self, CalendarRowTopic topic) {
        // Noted before the first wait, so a test can see the request while the answer is still
        // held back.
        self->asked << topic.name;
        // Holds the answer until the test starts the timer, which leaves room to check or change
        // things in between.
        co_await rozi::test::nextEmission(&self->gate, &QTimer::timeout);
        // The local id ends the reserved one, so topic 7 gets Rsv00000000000000007 and the test
        // can tell whose reservation was used.
        co_return QStringLiteral("Rsv0000000000000000") + QString::number(*topic.localId);
    }
};

}  // namespace

TEST_F(PlannedSectionTest, FilingUnderATopicWithOnlyALocalIdWaitsForItsReservedCloudId) {
    topics = {CalendarRowTopic{7, QString(), {}, std::nullopt, uid, QStringLiteral("Sales")},
              CalendarRowTopic{8, QString(), QStringLiteral("sync-8"), std::nullopt, uid, QStringLiteral("Hiring")}};
    GatedReservation r;
    // One start then releases one reservation, and the second one below waits for its own.
    r.gate.setSingleShot(true);
    reserveTopicId = [&r](CalendarRowTopic t) { return GatedReservation::reserve(&r, std::move(t)); };
    todayCalendar = calendar({event(QStringLiteral("ev1"), at(0, 11)), event(QStringLiteral("ev2"), at(0, 12))});
    auto section = model();
    section->refresh();
    const QString first = cardKey(section->cards(), QStringLiteral("planned-event-"));
    section->assignTopic(first, QStringLiteral("7"));
    // Saving early would store a plan under the local id, which then has to be replaced once the
    // cloud id is known.
    EXPECT_TRUE(plans_->plans().empty()) << "nothing is saved before the id is reserved";
    r.gate.start(0);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !plans_->plans().empty(); }));
    const PlannedSession filed = plans_->plans().front();
    EXPECT_EQ(filed.topicFirestoreId, QStringLiteral("Rsv00000000000000007"));
    // The reserved id takes the place of the local one; the two are not stored side by side.
    EXPECT_FALSE(filed.topicLocalId);

    // A topic with a sync id is filed under it at once.
    const QString second = cardWith(section->cards(), QStringLiteral("-ev2-"));
    ASSERT_FALSE(second.isEmpty());
    section->assignTopic(second, QStringLiteral("8"));
    // Still one request: topic 8 already has a sync id, so nothing had to be reserved for it.
    EXPECT_EQ(r.asked, QStringList{"Sales"});
    ASSERT_EQ(plans_->plans().size(), 2u);
    for (const PlannedSession &p : plans_->plans())
        if (p.calendarLink && p.calendarLink->eventId == QStringLiteral("ev2")) EXPECT_EQ(p.topicFirestoreId, QStringLiteral("sync-8"));

    // An account switch during a reservation saves nothing for either account.
    section->refresh();
    // Asks to move the event from topic 8 to topic 7, which is again held back by the reservation.
    section->assignTopic(cardWith(section->cards(), QStringLiteral("-ev2-")), QStringLiteral("7"));
    ASSERT_EQ(r.asked.size(), 2);
    uid = QStringLiteral("u2");
    r.gate.start(0);
    // A fixed time, because the test expects nothing to happen and so has no event to wait for.
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    // Back to the first account, so that what follows checks and shows u1's plans again.
    uid = QStringLiteral("u1");
    for (const PlannedSession &p : plans_->plans())
        if (p.calendarLink && p.calendarLink->eventId == QStringLiteral("ev2")) EXPECT_EQ(p.topicFirestoreId, QStringLiteral("sync-8"));
    EXPECT_TRUE(stored[QStringLiteral("u2")].empty());

    // Each card shows the topic it was filed under, though neither topic has a cloud id yet (the
    // topic list has learnt the reserved id).
    topics[0].syncDocId = QStringLiteral("Rsv00000000000000007");
    section->refresh();
    // Pairs each event with the key of the topic expected on its card. The key is the topic's
    // local id, even though the plans store the sync id or the reserved one.
    for (const auto &[part, shown] : {std::pair{"-ev1-", "7"}, std::pair{"-ev2-", "8"}})
        for (const QVariant &c : section->cards())
            if (c.toMap().value(QStringLiteral("key")).toString().contains(QLatin1String(part)))
                EXPECT_EQ(c.toMap().value(QStringLiteral("topicKey")).toString(), QLatin1String(shown)) << part;
}

// One placement with its expected result: the sizes of both items, the width to fit them in and
// the reading direction, then where each item must go and how tall the line becomes.
struct LineCase {
    const char *name;
    QSizeF start, end;
    qreal width;
    bool rtl;
    bool stacked;
    QPointF startAt, endAt;
    qreal height;
};

class StartEndLinePlacement : public testing::TestWithParam<LineCase> {};

// Tests the arithmetic alone, without a window, so each edge can be given in whole numbers.
TEST_P(StartEndLinePlacement, SharesALineWhenBothFitElseStacksAgainstTheEnd) {
    const LineCase &c = GetParam();
    const start_end_line::Placement p = start_end_line::place(c.start, c.end, c.width, StartEndLine::kGap, c.rtl);
    EXPECT_EQ(p.stacked, c.stacked);
    EXPECT_EQ(p.start, c.startAt);
    EXPECT_EQ(p.end, c.endAt);
    EXPECT_EQ(p.height, c.height);
}

// With a gap of 8, items 100 and 150 wide need 258. At 257 they stack: the second starts at 257 -
// 150 = 107 and at 20 + 8 = 28, for a height of 48. On a shared line the shorter item is centred,
// (36 - 20) / 2 = 8. Right to left, the first item moves to the right, 300 - 100 = 200, and the
// second to 0.
INSTANTIATE_TEST_SUITE_P(
    PlannedSection, StartEndLinePlacement,
    testing::Values(LineCase{"exactly_fits", {100, 20}, {150, 20}, 258, false, false, {0, 0}, {108, 0}, 20},
                    LineCase{"one_short_stacks", {100, 20}, {150, 20}, 257, false, true, {0, 0}, {107, 28}, 48},
                    LineCase{"centred_on_one_line", {100, 20}, {150, 36}, 400, false, false, {0, 8}, {250, 0}, 36},
                    LineCase{"rtl_one_line", {100, 20}, {150, 20}, 300, true, false, {200, 0}, {0, 0}, 20},
                    LineCase{"rtl_stacked", {100, 20}, {150, 20}, 200, true, true, {100, 0}, {0, 28}, 48}),
    [](const auto &info) { return std::string(info.param.name); });

// On screen: the line stacks its second child below the first when the width shrinks.
TEST_F(PlannedSectionTest, StartEndLineOnScreenFollowsItsWidth) {
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral(
        "StartEndLine { width: 258; Rectangle { implicitWidth: 100; implicitHeight: 20 } "
        "Rectangle { implicitWidth: 150; implicitHeight: 36 } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    rozi::test::settleLayout(qml.window.get());
    auto *line = qobject_cast<StartEndLine *>(qml.root.get());
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->stacked());
    EXPECT_EQ(line->implicitHeight(), 36);
    // The first child is 20 high on a line of 36, so it is centred 8 below the top.
    EXPECT_EQ(line->childItems()[0]->y(), 8);
    // One less than the 258 that both children and the gap need, the smallest change that makes
    // the line stack.
    line->setWidth(257);
    rozi::test::settleLayout(qml.window.get());
    EXPECT_TRUE(line->stacked());
    EXPECT_EQ(line->childItems()[1]->y(), 28);
    EXPECT_EQ(line->childItems()[1]->x(), 107);
    // The first child, the gap and the second child: 20 + 8 + 36.
    EXPECT_EQ(line->implicitHeight(), 64);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// On screen, 1000 wide: "Prep" on an unplanned event opens the drawer over the blurred, inert
// screen; typing a title writes the plan linked to the event after the autosave; Start closes the
// drawer and starts the stored plan with its event. At 700 wide the editor replaces the screen.
// Right to left: the drawer sits at the left edge and slides in from the left, and the editor's
// header is mirrored (the back arrow at the right, the close button at the left).
TEST_P(PlannedOnScreen, InARightToLeftLayoutTheDrawerSlidesInFromTheLeftEdge) {
    using rozi::test::itemShown;
    plans_->onInit();
    // Ties the animations to the virtual clock, so the drawer moves only as the test advances time
    // and can be caught at its start.
    VirtualAnimationDriver animations(*clock_);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral(
        "Item { width: 1000; height: 700\n"
        "  LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true\n"
        "  Item { id: content; anchors.fill: parent }\n"
        "  PlannedSessionPageLayer { anchors.fill: parent; host: content } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    // The root item has a fixed size of its own, so the window is brought to the same size.
    window->resize(1000, 700);
    rozi::test::settleLayout(window);
    PlannedSessionEditor::Inputs inputs;
    // The account the editor is opened for, to be compared with the one signed in.
    inputs.expectedUid = uid;
    showPlannedSessionEditor(plans_.get(), std::move(inputs));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-page-drawer"); }));
    QQuickItem *drawer = rozi::test::findItem(window, QStringLiteral("planned-page-drawer"));
    EXPECT_LE(drawer->width(), 560);
    EXPECT_LT(drawer->x(), 0) << "it starts off the left edge";
    // The animation runs on the test's clock, from the turn its start was queued.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(std::chrono::milliseconds(16));
        return drawer->x() == 0;
    })) << drawer->x();
    rozi::test::settleLayout(window);
    // The square corners are at the window's edge, the rounded ones towards the screen.
    QQuickItem *corners = rozi::test::findItem(window, QStringLiteral("planned-page-drawer-end-corners"));
    ASSERT_TRUE(corners);
    // The square corners belong to the side that touches the window, which is the left one here,
    // so they must begin at 0.
    EXPECT_EQ(corners->mapToScene({0, 0}).x(), 0);
    QQuickItem *back = rozi::test::findItem(window, QStringLiteral("planned-editor-back"));
    QQuickItem *close = rozi::test::findItem(window, QStringLiteral("planned-editor-close"));
    ASSERT_TRUE(back && close);
    // Compared in window coordinates, because mirroring can happen in any of the parents between
    // the button and the window.
    EXPECT_GT(back->mapToScene({0, 0}).x(), close->mapToScene({0, 0}).x());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
}

// A second plan opened while the first one's page is shown (two taps while the meeting language
// loads) reuses the page's notes area: the first plan keeps its own notes, and typing reaches only
// the plan now open.
TEST_P(PlannedOnScreen, APlanOpenedOverAnotherLeavesTheFirstPlansNotesAlone) {
    using rozi::test::itemShown;
    PlannedSession standup = plan(QStringLiteral("p1"), at(0, 10));
    standup.title = QStringLiteral("Standup");
    PlannedSession review = plan(QStringLiteral("p2"), at(0, 11));
    review.title = QStringLiteral("Review");
    // Stored as a document, while the editor further down shows the plain text "Budget": reading
    // removes the line break that saving adds.
    review.notes = QStringLiteral(R"([{"insert":"Budget\n"}])");
    stored[uid][standup.id] = standup.toJson();
    stored[uid][review.id] = review.toJson();
    plans_->onInit();
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral(
        "Item { width: 1000; height: 700\n"
        "  Item { id: content; anchors.fill: parent }\n"
        "  PlannedSessionPageLayer { anchors.fill: parent; host: content } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    window->resize(1000, 700);
    rozi::test::settleLayout(window);
    // Opens the stored version of a plan, as a tap on its card does, and returns the editor's
    // model.
    const auto open = [&](const PlannedSession &p) {
        PlannedSessionEditor::Inputs inputs;
        inputs.existing = plans_->byId(p.id);
        inputs.expectedUid = uid;
        return showPlannedSessionEditor(plans_.get(), std::move(inputs));
    };
    PlannedSessionEditor *first = open(standup);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-editor-notes"); }));
    // A guarded pointer, which becomes null if the model is deleted, so the check below can tell
    // that the open editor survived.
    QPointer<PlannedSessionEditor> second = open(review);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return plans_->pageModel() == second.data(); }));
    // The first model may be deleted once the second has taken its place, so its pointer is not
    // used again.
    Q_UNUSED(first);
    // Long enough for an automatic save. If the shared notes area had written the second plan's
    // text into the first, it would be stored by now.
    clock_->advance(std::chrono::milliseconds(600));
    QCoreApplication::processEvents();
    // A plain run of the events does not carry out deletions requested with `deleteLater` at this
    // level, so they are sent explicitly. The old page is then really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(second);
    EXPECT_EQ(plans_->byId(QStringLiteral("p1"))->notes, QString()) << "the first plan's notes stay its own";
    // A save from the editor marks the plan as prepped, so a mark still missing shows that no
    // write took place.
    EXPECT_EQ(plans_->byId(QStringLiteral("p1"))->prepped, std::nullopt) << "and the first plan is not written at all";
    QQuickItem *notesArea = rozi::test::findItem(window, QStringLiteral("planned-editor-notes"));
    ASSERT_TRUE(notesArea);
    // Six characters: the line break that ends the stored document is not part of the text shown.
    EXPECT_EQ(notesArea->property("length").toInt(), QStringLiteral("Budget").size());
    EXPECT_EQ(second->notes(), QStringLiteral("Budget"));
    second->setNotes(QStringLiteral("Budget and hiring"));
    clock_->advance(std::chrono::milliseconds(600));
    // The plain text typed becomes a document again, with its line break back at the end.
    EXPECT_EQ(plans_->byId(QStringLiteral("p2"))->notes, QStringLiteral(R"([{"insert":"Budget and hiring\n"}])"));
    EXPECT_EQ(plans_->byId(QStringLiteral("p1"))->notes, QString());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
}

TEST_P(PlannedOnScreen, PrepOpensTheDrawerAndTheEditorsStartStartsTheStoredPlan) {
    using rozi::test::itemShown;
    plans_->onInit();
    // Five minutes ahead of the clock's 9:00.
    CalendarEventPreview review = event(QStringLiteral("ev1"), at(0, 9, 5));
    review.title = QStringLiteral("Budget review");
    todayCalendar = calendar({review});
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.today = [this] { return todayCalendar.get(); };
    e.currentUid = [this] { return uid; };
    e.sessionBusy = [] { return false; };
    e.startPlan = [this](PlannedSession p, std::optional<CalendarEventPreview> ev) {
        // Puts the title, the event's id and the language into one text, so a single comparison
        // shows that all three reached the start.
        started << p.title + "@" + (ev ? *ev->id : QString()) + "/" + p.language.value_or(QString());
    };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    VirtualAnimationDriver animations(*clock_);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral(
        "Item { width: 1000; height: 700\n"
        "  Item { id: content; anchors.fill: parent\n"
        "    PlannedSessionsSection { objectName: \"section\"; width: parent.width } }\n"
        "  PlannedSessionPageLayer { anchors.fill: parent; host: content } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    window->resize(1000, 700);
    rozi::test::settleLayout(window);
    // The objects of an event's card are named after the event's id and its start in milliseconds,
    // so the key can be worked out here without asking the model.
    const QString eventKey = QStringLiteral("google-ev1-") + QString::number(at(0, 9, 5).toMSecsSinceEpoch());
    EXPECT_FALSE(rozi::test::findItem(window, QStringLiteral("planned-page-blur"))) << "no blur is made while no page is open";
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-event-prep-") + eventKey));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-page-drawer"); }));
    EXPECT_TRUE(itemShown(window, "planned-page-backdrop"));
    EXPECT_TRUE(itemShown(window, "planned-page-blur"));
    EXPECT_TRUE(itemShown(window, "planned-editor-close"));
    QQuickItem *drawer = rozi::test::findItem(window, QStringLiteral("planned-page-drawer"));
    EXPECT_LE(drawer->width(), 560);
    // It slides in from the end edge (animations run on the test's clock).
    clock_->advance(std::chrono::milliseconds(300));
    QQuickItem *layer = rozi::test::findItem(window, QStringLiteral("planned-page-layer"));
    // Left edge plus width meets the right edge of the layer. Half a pixel is allowed, as the
    // animation works with fractions.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return qAbs(drawer->x() + drawer->width() - layer->width()) < 0.5; }));
    EXPECT_FALSE(rozi::test::findItem(window, QStringLiteral("section"))->isEnabled()) << "the screen takes no input";
    QQuickItem *title = rozi::test::findItem(rozi::test::findItem(window, QStringLiteral("planned-editor-title")), QStringLiteral("roziTextFieldInput"));
    ASSERT_TRUE(title);
    // The field already holds the event's title; it is emptied so that the typed text replaces it
    // and is not added to it.
    title->setProperty("text", QString());
    ASSERT_TRUE(rozi::test::typeInto(window, QStringLiteral("planned-editor-title"), QStringLiteral("roziTextFieldInput"),
                                     QStringLiteral("Team weekly")));
    clock_->advance(std::chrono::milliseconds(600));
    ASSERT_EQ(plans_->plans().size(), 1u);
    EXPECT_EQ(plans_->plans().front().title, QStringLiteral("Team weekly"));
    EXPECT_EQ(plans_->plans().front().calendarLink->eventId, QStringLiteral("ev1"));
    EXPECT_EQ(plans_->plans().front().prepped, true);
    // The notes area is the editor's document: what is typed there, in bold, is the stored notes.
    EXPECT_TRUE(itemShown(window, "planned-editor-notes-hint"));
    // The keys go to whichever item has the focus, so the notes area is clicked first.
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-editor-notes")));
    for (const QChar c : QStringLiteral("Agenda")) QTest::keyClick(window, c.toLatin1());
    EXPECT_FALSE(itemShown(window, "planned-editor-notes-hint"));
    QQuickItem *notesArea = rozi::test::findItem(window, QStringLiteral("planned-editor-notes"));
    // Selects the six letters of "Agenda", which the bold button then applies to.
    QMetaObject::invokeMethod(notesArea, "select", Q_ARG(int, 0), Q_ARG(int, 6));
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-editor-bold")));
    EXPECT_TRUE(rozi::test::findItem(window, QStringLiteral("planned-editor-bold"))->property("active").toBool());
    // The first settings group shows the session type and the language; a language is chosen there.
    EXPECT_TRUE(itemShown(window, "plannedEditorTypeDropdown"));
    ASSERT_TRUE(itemShown(window, "plannedEditorLanguageDropdown"));
    auto *editor = qobject_cast<PlannedSessionEditor *>(plans_->pageModel());
    ASSERT_TRUE(editor);
    // Chosen through the model, since the dropdown's list is not what is being tested.
    qobject_cast<SessionConfigurationSelectorModel *>(editor->sessionSettingsModel())->chooseLanguage(QStringLiteral("de"));
    clock_->advance(std::chrono::milliseconds(600));
    // Bold covers the word alone. The line break is a piece of its own without the attribute,
    // which is why the document has two parts.
    EXPECT_EQ(plans_->plans().front().notes, QStringLiteral(R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\n"}])"));
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-editor-start")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !itemShown(window, "planned-page-drawer"); }));
    EXPECT_EQ(started, QStringList{QStringLiteral("Team weekly@ev1/de")}) << "the start takes the plan's language";
    EXPECT_TRUE(rozi::test::findItem(window, QStringLiteral("section"))->isEnabled());

    // Narrow: the editor of a new plan replaces the screen; Escape with nothing entered closes it.
    window->resize(700, 700);
    // The root keeps its fixed width of 1000 when the window shrinks, so it is narrowed as well;
    // the page layer goes by the root.
    qobject_cast<QQuickItem *>(qml.root.get())->setWidth(700);
    rozi::test::settleLayout(window);
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-week-button")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-week-back"); }));
    // The narrow page offers the back arrow in place of the close button.
    EXPECT_FALSE(itemShown(window, "planned-week-close"));
    EXPECT_FALSE(rozi::test::findItem(window, QStringLiteral("section"))->isVisible()) << "the page replaces the screen";
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-add")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-editor-title"); }));
    // The new plan has no title yet, so Escape drops it and uncovers the week list again.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-week-list"); })) << "back on the week list";
    ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-week-back")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return plans_->page().isEmpty(); }));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
    PlannedSessionsSectionModel::setAppEnvironment({});
}

// The week page on screen, light and dark, at the width where the drawer begins and one below it:
// today and the six days after it each have a block, an empty day says "Nothing planned"; the way
// back is the close button from 720 wide and the back arrow below; closing the editor with Escape
// returns to the week list where it was scrolled.
TEST_P(PlannedOnScreen, TheWeekShowsSevenDaysAndReturnsFromTheEditorAtTheSameScroll) {
    using rozi::test::itemShown;
    // Three plans on each even day make 12, and days 1, 3 and 5 stay empty. The week is also tall
    // enough to scroll.
    for (const int day : {0, 2, 4, 6})
        for (const int hour : {10, 12, 14})
            stored[uid][QStringLiteral("p%1-%2").arg(day).arg(hour)] = plan(QStringLiteral("p%1-%2").arg(day).arg(hour), at(day, hour)).toJson();
    plans_->onInit();
    // A calendar that answers with no events, so the blocks hold the seeded plans and nothing
    // else.
    todayCalendar = calendar({});
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.today = [this] { return todayCalendar.get(); };
    e.currentUid = [this] { return uid; };
    e.sessionBusy = [] { return false; };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    // Whether a day's block shows "Nothing planned".
    const auto nothingPlannedShown = [](QQuickItem *block) {
        // Looks at the block's direct children and counts only visible ones, since the text may
        // exist hidden on a day with plans.
        for (QQuickItem *child : block->childItems())
            if (child->isVisible() && child->property("text").toString() == QStringLiteral("Nothing planned")) return true;
        return false;
    };
    VirtualAnimationDriver animations(*clock_);
    // The two sides of the boundary: 720 still gets the drawer, 719 the page that replaces the
    // screen.
    for (const int width : {720, 719}) {
        SCOPED_TRACE(width);
        const bool wide = width >= 720;
        QmlWarningCollector warnings;
        LoadedQml qml = loadQml(QStringLiteral(
            "Item {\n"
            "  Item { id: content; anchors.fill: parent\n"
            "    PlannedSessionsSection { objectName: \"section\"; width: parent.width } }\n"
            "  PlannedSessionPageLayer { anchors.fill: parent; host: content } }"),
            {width, 420});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        rozi::test::settleLayout(window);
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-week-button")));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-week-list"); }));
        // The drawer slides in on the test's clock.
        const auto settled = [&] {
            // More time than the slide needs, followed by a layout, so the positions read next are
            // final.
            clock_->advance(std::chrono::milliseconds(400));
            rozi::test::settleLayout(window);
        };
        settled();
        EXPECT_EQ(itemShown(window, "planned-week-close"), wide);
        EXPECT_EQ(itemShown(window, "planned-week-back"), !wide);
        for (int day = 0; day < 7; ++day) {
            // The blocks are named by ISO date, for example 2025-03-04 for day 0.
            const QString key = at(day, 9).date().toString(Qt::ISODate);
            QQuickItem *block = rozi::test::findItem(window, QStringLiteral("planned-week-day-") + key);
            ASSERT_TRUE(block && block->isVisible()) << key.toStdString();
            // Odd days have no plans and must say so; even days must not.
            EXPECT_EQ(nothingPlannedShown(block), day % 2 == 1) << key.toStdString();
        }

        // Scrolled down, a new plan's editor over the list, Escape: the list where it was.
        QQuickItem *list = rozi::test::findItem(window, QStringLiteral("planned-week-list"));
        ASSERT_TRUE(list);
        // At most 150, but no further than the list can scroll; a position past the end would be
        // corrected and could not be compared later.
        const qreal scrolled = std::min<qreal>(150, list->property("contentHeight").toReal() - list->height());
        // Near the top a list that had jumped back to 0 would look almost right, so a real
        // distance is required.
        ASSERT_GT(scrolled, 50) << "the week must be taller than its list";
        list->setProperty("contentY", scrolled);
        rozi::test::settleLayout(window);
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-add")));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-editor-title"); }));
        settled();
        // The editor covers the list. It is hidden and not destroyed, as the same item is read
        // again below.
        EXPECT_FALSE(itemShown(window, "planned-week-list"));
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-week-list"); })) << "back on the week list";
        settled();
        // Compared with the position set before, so neither hiding the list nor showing it again
        // moved it.
        EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), scrolled);
        // Still the 12 seeded plans, in the first round as well as in the second.
        EXPECT_EQ(plans_->plans().size(), 12u) << "an untouched draft is not kept";
        ASSERT_TRUE(rozi::test::clickItem(window, QString::fromLatin1(wide ? "planned-week-close" : "planned-week-back")));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return plans_->page().isEmpty(); }));
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    }
    // Each round's panel is gone by now, because it was declared inside the loop, so the callbacks
    // can be withdrawn.
    PlannedSessionsSectionModel::setAppEnvironment({});
}

// An invite's title and fields are whatever its sender wrote: the planned-session card, the plan
// editor opened from it, the start sheet's invite chip and the session's calendar card show them as
// their characters, never as markup (an image in them would be fetched as soon as it shows).
TEST_P(PlannedOnScreen, AnInvitesWordsAreDrawnAsTheirCharacters) {
    using rozi::test::DrawnOutsideText;
    using rozi::test::drawnOutsideText;
    using rozi::test::itemShown;
    const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">");
    const QString img = QStringLiteral("<img");
    plans_->onInit();
    CalendarEventPreview invite = event(QStringLiteral("ev1"), at(0, 9, 5));
    // A right-to-left override and a title far past any screen's width come along.
    invite.title = QChar(0x202E) + markup + QString(100000, u'x');
    todayCalendar = calendar({invite});
    PlannedSessionsSectionTwin::Script e;
    e.plans = [this] { return plans_.get(); };
    e.today = [this] { return todayCalendar.get(); };
    e.currentUid = [this] { return uid; };
    e.sessionBusy = [] { return false; };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral(
            "Item { width: 1000; height: 700\n"
            "  Item { id: content; anchors.fill: parent\n"
            "    PlannedSessionsSection { objectName: \"section\"; width: parent.width } }\n"
            "  PlannedSessionPageLayer { anchors.fill: parent; host: content } }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        window->resize(1000, 700);
        rozi::test::settleLayout(window);
        const DrawnOutsideText card = drawnOutsideText(qml.rootItem(), img);
        EXPECT_EQ(card.asMarkup, QStringList()) << "the card";
        // The title is drawn once on the card, as text. A count of zero would make the check for
        // markup meaningless.
        EXPECT_EQ(card.asText.size(), 1) << card.asText.join(u',').toStdString();
        // Takes a picture for a person to look at, and only when the variable names a folder; the
        // result of the test does not depend on it.
        if (qEnvironmentVariableIsSet("ROZI_SCREENSHOT_DIR"))
            window->grabWindow().save(qEnvironmentVariable("ROZI_SCREENSHOT_DIR") +
                                      QStringLiteral("/planned-card-markup-%1.png").arg(GetParam() ? "dark" : "light"));
        const QString eventKey = QStringLiteral("google-ev1-") + QString::number(at(0, 9, 5).toMSecsSinceEpoch());
        ASSERT_TRUE(rozi::test::clickItem(window, QStringLiteral("planned-event-prep-") + eventKey));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return itemShown(window, "planned-editor-heading"); }));
        // Lets the drawer finish sliding in before its contents are looked through.
        clock_->advance(std::chrono::milliseconds(300));
        rozi::test::settleLayout(window);
        const DrawnOutsideText editor = drawnOutsideText(rozi::test::findItem(window, QStringLiteral("planned-page-layer")), img);
        EXPECT_EQ(editor.asMarkup, QStringList()) << "the editor";
        // Requires the heading by name, so the test notices if the editor stopped showing the
        // title at all.
        EXPECT_TRUE(editor.asText.contains(QStringLiteral("planned-editor-heading"))) << editor.asText.join(u',').toStdString();
    }
    PlannedSessionsSectionModel::setAppEnvironment({});

    // The same words in single quotes of a script string.
    const QString quoted = QStringLiteral("'<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">'");
    // Each entry has the QML to load, where `%1` is replaced by the quoted text at every place it
    // occurs, and the names of the items expected to show it.
    const struct {
        const char *name;
        QString qml;
        QStringList asText;
    } elements[] = {
        {"invite chip", QStringLiteral("CalendarContextChip { width: 420; contextEnabled: true; chip: ({picker: false, title: %1, time: %1, rows: []}) }")
                            .arg(quoted),
         {"calendarInviteTitle", "calendarInviteTime"}},
        {"invite picker", QStringLiteral("CalendarContextChip { width: 420; contextEnabled: true; chip: ({picker: true, title: %1, time: %1, "
                                         "rows: [{title: %1, subtitle: %1, selected: true, isLast: true, pickId: \"a\", accessibleName: %1}]}) }")
                              .arg(quoted),
         {"calendarInviteRowTitle", "calendarInviteRowSubtitle"}},
        {"session card", QStringLiteral("CalendarContextSessionCard { width: 420; contextEnabled: true; title: %1; details: %1 }").arg(quoted),
         {"calendarContextTitle", "calendarContextDetails"}},
    };
    for (const auto &element : elements) {
        LoadedQml qml = loadQml(element.qml, {480, 400});
        ASSERT_TRUE(qml.root) << element.name << ": " << qml.error.toStdString();
        rozi::test::settleLayout(qml.window.get());
        const DrawnOutsideText drawn = drawnOutsideText(qml.rootItem(), img);
        EXPECT_EQ(drawn.asMarkup, QStringList()) << element.name;
        // The whole list must match, in order, so an item that drops the text fails just like one
        // that draws it in addition.
        EXPECT_EQ(drawn.asText, element.asText) << element.name;
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Runs each of the on-screen tests twice, first with false for the light theme and then with true
// for the dark one.
INSTANTIATE_TEST_SUITE_P(Themes, PlannedOnScreen, testing::Bool(), themeName);


}  // namespace
