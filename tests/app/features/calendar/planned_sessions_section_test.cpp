// The planned-sessions panel of the sessions list: which entries it lists and in what order, the
// card texts, the short list with "Show all", the collapse and intro preferences per account, and
// starts refused while a session is busy.
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/planned_sessions_section_model.h"
#include "features/calendar/today_calendar_controller.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/toast_capture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2025, 3, 4).addDays(day), QTime(hour, minute), Qt::LocalTime);
}

PlannedSession plan(const QString &id, std::optional<QDateTime> start, int createdMinute = 0) {
    PlannedSession p;
    p.id = id;
    p.title = id;
    if (start) p.plannedStart = firebase::Timestamp::fromDateTime(*start);
    p.createdAt = firebase::Timestamp::fromMilliseconds(createdMinute * 60'000);
    p.updatedAt = p.createdAt;
    return p;
}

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
    for (const auto &e : entries) out << (e.event ? *e.event->id : e.plan->id);
    return out;
}

class PlannedSectionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        clock_->advance(std::chrono::milliseconds(at(0, 9).toMSecsSinceEpoch() - Clock::instance().now().toMSecsSinceEpoch()));
        PlannedSessionsController::Environment pe;
        pe.signedInUid = [this] { return uid; };
        pe.readRecords = [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        };
        plans_ = std::make_unique<PlannedSessionsController>(pe);
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }

    std::unique_ptr<PlannedSessionsSectionModel> model() {
        PlannedSessionsSectionModel::Environment e;
        e.plans = [this] { return plans_.get(); };
        e.currentUid = [this] { return uid; };
        e.sessionBusy = [this] { return busy; };
        e.startPlan = [this](PlannedSession p, std::optional<CalendarEventPreview>) { started << p.id; };
        e.startEvent = [this](CalendarEventPreview ev) { started << *ev.id; };
        e.connectCardHoldsIntro = [this](bool, QString) { return cardHolds; };
        return std::make_unique<PlannedSessionsSectionModel>(e);
    }

    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<PlannedSessionsController> plans_;
    std::map<QString, std::map<QString, Json>> stored;
    QString uid = QStringLiteral("u1");
    bool busy = false, cardHolds = false;
    QStringList started;
};

TEST_F(PlannedSectionTest, EntriesListEachRowOnceAndOrderAllDayTimedThenUntimed) {
    const QDateTime now = at(0, 9);
    PlannedSession linked = plan(QStringLiteral("linked"), at(0, 10));
    const std::vector<TodayCalendarRow> today{{event(QStringLiteral("ev10"), at(0, 10)), linked, std::nullopt},
                                              {event(QStringLiteral("allday"), at(0, 0), true), std::nullopt, std::nullopt}};
    const std::vector<TodayCalendarRow> upcoming{{event(QStringLiteral("tomorrow"), at(1, 9)), std::nullopt, std::nullopt}};
    const std::vector<PlannedSession> plans{linked, plan(QStringLiteral("untimed"), std::nullopt),
                                            plan(QStringLiteral("yesterday"), at(-1, 9)), plan(QStringLiteral("at11"), at(0, 11)),
                                            plan(QStringLiteral("nextMonth"), at(30, 9))};
    const planned_section::Lists lists = planned_section::listItems(today, upcoming, plans, now);
    EXPECT_EQ(ids(lists.today), (QStringList{QStringLiteral("allday"), QStringLiteral("yesterday"), QStringLiteral("ev10"),
                                             QStringLiteral("at11"), QStringLiteral("untimed")}));
    ASSERT_EQ(lists.later.size(), 2u);
    EXPECT_EQ(lists.later[0].day, QDate(2025, 3, 5));
    EXPECT_EQ(lists.later[1].day, QDate(2025, 4, 3));
}

TEST_F(PlannedSectionTest, CardTexts) {
    const auto line = [](const PlannedSession &p, const QDateTime &now, bool gone = false) {
        return planned_section::planCard(p, now, gone, true);
    };
    const PlannedSession untimed = plan(QStringLiteral("a"), std::nullopt);
    EXPECT_EQ(line(untimed, at(0, 9)).timeLine, QStringLiteral("No time set"));
    EXPECT_TRUE(line(untimed, at(0, 9)).readyToStart);
    const PlannedSession yesterday = plan(QStringLiteral("b"), at(-1, 9));
    EXPECT_TRUE(line(yesterday, at(0, 9)).timeLine.startsWith(QStringLiteral("Missed • ")));
    EXPECT_FALSE(line(yesterday, at(0, 9)).readyToStart);
    const PlannedSession nine = plan(QStringLiteral("c"), at(0, 9));
    EXPECT_TRUE(line(nine, at(0, 9, 30)).timeLine.endsWith(QStringLiteral(" • Earlier today")));
    EXPECT_TRUE(line(nine, at(0, 8, 50)).readyToStart);
    EXPECT_FALSE(line(nine, at(0, 8, 49)).readyToStart);
    EXPECT_TRUE(line(nine, at(0, 8), true).timeLine.endsWith(QStringLiteral(" • Not on today's calendar")));
    CalendarEventPreview blank = event(QStringLiteral("x"), at(0, 0), true);
    blank.title = QStringLiteral("  ");
    const planned_section::Card allDay = planned_section::eventCard(blank, std::nullopt, at(0, 9));
    EXPECT_EQ(allDay.title, QStringLiteral("Untitled Session"));
    EXPECT_EQ(allDay.timeLine, QStringLiteral("All day"));
}

TEST_F(PlannedSectionTest, FiveEntriesShowThreeAndAShowAllButton) {
    struct Case {
        int plans;
        int shownCards;
        QString label;
    };
    for (const Case &c : {Case{4, 4, QString()}, Case{5, 3, QStringLiteral("Show all 5")}}) {
        stored.clear();
        std::vector<PlannedSession> list;
        for (int i = 0; i < c.plans; ++i) list.push_back(plan(QStringLiteral("p%1").arg(i), at(0, 10 + i)));
        for (const auto &p : list) stored[uid][p.id] = p.toJson();
        plans_ = std::make_unique<PlannedSessionsController>(PlannedSessionsController::Environment{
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
            EXPECT_EQ(section->showAllLabel(), QStringLiteral("Show fewer"));
        }
    }
}

TEST_F(PlannedSectionTest, CollapseIsKeptPerAccountAndTheIntroNeedsNothingPlanned) {
    plans_->onInit();
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(0, 10)).toJson();
    plans_->onClose();
    plans_ = std::make_unique<PlannedSessionsController>(PlannedSessionsController::Environment{
        [this] { return uid; }, {}, [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        }});
    plans_->onInit();
    model()->toggleCollapsed();
    // A restart reads the state back for the same account only.
    EXPECT_TRUE(model()->collapsed());
    EXPECT_TRUE(model()->cards().size() == 1);
    uid = QStringLiteral("u2");
    EXPECT_FALSE(model()->collapsed());

    // The intro: only with nothing planned, a read preference and no connect card holding it; a
    // preference of the wrong type reads false.
    stored.clear();
    plans_ = std::make_unique<PlannedSessionsController>();
    prefs_->setString(planned_section::introKey(uid), QStringLiteral("yes"));
    EXPECT_TRUE(model()->offerIntro());
    cardHolds = true;
    EXPECT_FALSE(model()->offerIntro());
    cardHolds = false;
    auto section = model();
    section->hideIntro();
    EXPECT_FALSE(model()->offerIntro());
}

TEST_F(PlannedSectionTest, AStartWhileASessionIsBusyIsRefusedWithAWarning) {
    stored[uid][QStringLiteral("p")] = plan(QStringLiteral("p"), at(0, 9)).toJson();
    plans_->onInit();
    auto section = model();
    ASSERT_EQ(section->cards().size(), 1);
    const QString key = section->cards()[0].toMap()[QStringLiteral("key")].toString();
    rozi::test::ToastCapture toasts;
    busy = true;
    section->start(key);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Warning: Another session is already in progress.")});
    busy = false;
    section->start(key);
    EXPECT_EQ(started, QStringList{QStringLiteral("p")});
}

// The panel on screen: the warning's retry asks the calendar again, and "Show all" unfolds the list.
TEST_F(PlannedSectionTest, OnScreenTheRetryRefreshesTheCalendarAndShowAllUnfoldsTheList) {
    using rozi::test::itemShown;
    for (int i = 0; i < 5; ++i) stored[uid][QStringLiteral("p%1").arg(i)] = plan(QStringLiteral("p%1").arg(i), at(0, 10 + i)).toJson();
    plans_->onInit();
    int fetches = 0;
    TodayCalendarController::Environment te;
    te.signedInUid = [this] { return uid; };
    te.serverInUse = [] { return true; };
    te.fetchServerWindow = [&fetches](QDateTime, QDateTime) -> QCoro::Task<CalendarWindow> {
        ++fetches;
        throw std::runtime_error("calendar down");
        co_return CalendarWindow{};
    };
    TodayCalendarController today(te, plans_.get());
    today.onInit();
    clock_->flush();
    ASSERT_TRUE(today.calendarLoadFailed());
    PlannedSessionsSectionModel::Environment e;
    e.plans = [this] { return plans_.get(); };
    e.today = [&today] { return &today; };
    e.currentUid = [this] { return uid; };
    PlannedSessionsSectionModel::setAppEnvironment(e);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("PlannedSessionsSection { width: 600 }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    rozi::test::settleLayout(window);
    EXPECT_TRUE(itemShown(window, "planned-calendar-warning"));
    EXPECT_TRUE(itemShown(window, "planned-card-p2"));
    EXPECT_FALSE(itemShown(window, "planned-card-p3"));
    const int before = fetches;
    ASSERT_TRUE(rozi::test::clickItem(window, "planned-calendar-retry"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return fetches > before; }));
    ASSERT_TRUE(rozi::test::clickItem(window, "planned-show-all"));
    rozi::test::settleLayout(window);
    EXPECT_TRUE(itemShown(window, "planned-card-p4"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    qml = {};
    PlannedSessionsSectionModel::setAppEnvironment({});
}

}  // namespace
