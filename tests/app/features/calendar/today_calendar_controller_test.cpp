// Today's calendar controller over scripted calendar sources and plans held in memory, on virtual
// time: the refused week window, failed sources, gone and moved plans, shared topic lookups,
// sign-out, and the days around clock changes.
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"

#include "runtime/clock.h"
#include "support/planned_sessions_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/today_calendar_twin.h"
#include "support/scoped_time_zone.h"

#include <firebase/errors.h>

#include <gtest/gtest.h>

#include <QHash>

#include <algorithm>
#include <map>

namespace {

using Json = nlohmann::ordered_json;

// Both controllers reach the outside through script lambdas that capture the fixture, so a test
// steers them by changing a member: a new value of serverFails or uid takes effect at the next
// call. Events, plans and flags meant for the first load have to be set before start().
class TodayCalendarControllerTest : public testing::Test {
protected:
    // Moves the virtual clock by the gap between the wanted instant and its present time, so it
    // does not matter what the clock first showed. The 09:00 is Berlin's only because zone_ is
    // already in force.
    void SetUp() override {
        // Tuesday 4 March 2025, 09:00 in Berlin.
        clock_->advance(std::chrono::milliseconds(QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::LocalTime).toMSecsSinceEpoch() -
                                                  Clock::instance().now().toMSecsSinceEpoch()));
    }

    PlannedSessionsTwin::Script planEnv() {
        PlannedSessionsTwin::Script e;
        e.signedInUid = [this] { return uid; };
        e.readRecords = [this](QString user) {
            std::vector<PlannedSessionsController::StoredRecord> out;
            for (const auto &[id, payload] : stored[user]) out.emplace_back(id, payload);
            return out;
        };
        e.putRecord = [this](QString user, QString id, Json payload, firebase::Timestamp) {
            // Counts the saves made through the controller. storePlan fills the map directly and
            // leaves this count alone.
            ++puts;
            stored[user][id] = std::move(payload);
        };
        e.removeRecord = [this](QString user, QString id) { stored[user].erase(id); };
        return e;
    }

    TodayCalendarTwin::Script todayEnv() {
        TodayCalendarTwin::Script e;
        e.signedInUid = [this] { return uid; };
        e.serverInUse = [this] { return serverOn; };
        e.deviceInUse = [this] { return deviceOn; };
        e.fetchServerWindow = [this](QDateTime start, QDateTime end) -> QCoro::Task<CalendarWindow> {
            windows << qMakePair(start, end);
            // 172800 seconds is 48 hours and the comparison is strict: 4 March 00:00 to 6 March
            // 00:00 is exactly 172800 and passes, while the week up to 12 March 00:00, 691200
            // seconds, is refused.
            if (refuseWeek && start.secsTo(end) > 172800) throw firebase::FirebaseFunctionsException(QStringLiteral("invalid-argument"), QStringLiteral("too long"));
            if (serverFails) throw firebase::FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("down"));
            // unavailable travels beside the events and names connections this answer does not
            // speak for, so an event missing there proves nothing.
            co_return CalendarWindow{serverEvents, unavailable};
        };
        e.fetchDeviceEvents = [this](QDateTime, QDateTime) -> QCoro::Task<std::vector<CalendarEventPreview>> {
            co_return deviceEvents;
        };
        e.sessions = [this] { return sessions; };
        e.readCalendarContext = [this](qint64 id, QString) { return storedContexts.value(id); };
        e.matchTopic = [this](QString series, QString title) -> QCoro::Task<std::optional<CalendarRowTopic>> {
            lookups << series + u'|' + title;
            co_return CalendarRowTopic{1, QStringLiteral("t1"), {}, std::nullopt, topicOwner, QStringLiteral("Team")};
        };
        return e;
    }

    // The plans controller is created and initialised first because the calendar controller
    // receives a bare pointer to it. settle() then lets the work begun by both onInit calls
    // finish, so a test can check rows right after start().
    void start() {
        plans_ = std::make_unique<PlannedSessionsController>(planEnv());
        plans_->onInit();
        today_ = std::make_unique<TodayCalendarController>(todayEnv(), plans_.get());
        today_->onInit();
        settle();
    }
    void settle() { clock_->flush(); }
    void refresh() {
        rozi::test::runTask(today_->refreshCalendar());
        settle();
    }

    static QDateTime at(int day, int hour) { return QDateTime(QDate(2025, 3, 4).addDays(day), QTime(hour, 0), Qt::LocalTime); }
    static CalendarEventPreview event(const QString &id, int day, int hour, std::optional<QString> series = std::nullopt) {
        CalendarEventPreview e;
        e.id = id;
        e.title = QStringLiteral("Meeting");
        e.start = at(day, hour);
        e.end = at(day, hour + 1);
        e.recurringEventId = series;
        e.isRecurring = series.has_value();
        return e;
    }
    void storePlan(const PlannedSession &p) { stored[uid][p.id] = p.toJson(); }
    static PlannedSession linked(const QString &id, const CalendarEventPreview &e) {
        PlannedSession p = plannedSessionFromCalendarEvent(e, id);
        p.prepped = true;
        return p;
    }

    rozi::test::ScopedTimeZone zone_{"Europe/Berlin"};
    ScopedVirtualClock clock_;
    QString uid = QStringLiteral("u1");
    QString topicOwner = QStringLiteral("u1");
    std::map<QString, std::map<QString, Json>> stored;
    int puts = 0;
    bool serverOn = true, deviceOn = false, refuseWeek = false, serverFails = false;
    std::vector<CalendarEventPreview> serverEvents, deviceEvents;
    std::vector<Json> sessions;
    QHash<qint64, std::optional<QString>> storedContexts;  // the sessions table's context column
    QStringList unavailable, lookups;
    QList<QPair<QDateTime, QDateTime>> windows;
    // Members are destroyed in reverse order, so today_ goes before plans_ and its bare pointer
    // does not outlive the controller it points to.
    std::unique_ptr<PlannedSessionsController> plans_;
    std::unique_ptr<TodayCalendarController> today_;
};

TEST_F(TodayCalendarControllerTest, ARefusedWeekWindowFallsBackToTwoDaysForSixHours) {
    refuseWeek = true;
    serverEvents = {event(QStringLiteral("a"), 0, 10)};
    rozi::test::ScopedLogCapture logs;
    start();
    EXPECT_TRUE(logs->contains(QStringLiteral("Week calendar window refused; retrying 48 hours: ")));
    // The first window is the week, the second the two-day retry. A refusal that the retry makes
    // good is no failed load, so the row is there and calendarLoadFailed stays false.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1].second, at(2, 0));
    EXPECT_EQ(today_->todayRows().size(), 1u);
    EXPECT_FALSE(today_->calendarLoadFailed());
    windows.clear();
    // At 14:00 the refusal is five hours old, inside the six hours, so the refresh asks once and
    // for two days only.
    clock_->advance(std::chrono::hours(5));
    refresh();
    ASSERT_FALSE(windows.isEmpty());
    EXPECT_EQ(windows.back().second, at(2, 0));  // asked short at once
    EXPECT_EQ(windows.size(), 1);
    windows.clear();
    // Seven hours after the refusal, at 16:00, the week is tried again. refuseWeek is still set,
    // so a shorter question may follow, which is why only the first window is checked.
    clock_->advance(std::chrono::hours(2));
    refresh();
    EXPECT_EQ(windows.first().second, calendarWeekWindowEnd(at(0, 0)));
}

TEST_F(TodayCalendarControllerTest, AFailedServerKeepsItsLastEventsBesideTheDeviceOnes) {
    serverEvents = {event(QStringLiteral("server"), 0, 10)};
    start();
    EXPECT_EQ(today_->todayRows().size(), 1u);
    serverFails = true;
    deviceOn = true;
    auto device = event(QStringLiteral("device"), 0, 14);
    device.source = device.provider = CalendarProvider::apple;
    deviceEvents = {device};
    refresh();
    // The flag speaks of the last load and does not mean empty rows: the 10:00 row is kept from
    // the earlier answer, the 14:00 row comes from the device.
    EXPECT_TRUE(today_->calendarLoadFailed());
    ASSERT_EQ(today_->todayRows().size(), 2u);
    EXPECT_EQ(today_->todayRows()[0].event.id, QStringLiteral("server"));
    serverFails = false;
    refresh();
    EXPECT_FALSE(today_->calendarLoadFailed());
}

TEST_F(TodayCalendarControllerTest, APlanIsGoneOnlyAfterItsCalendarWasReadToday) {
    const auto deleted = event(QStringLiteral("deleted"), 0, 15);
    PlannedSession plan = linked(QStringLiteral("p"), deleted);
    storePlan(plan);
    PlannedSession elsewhere = linked(QStringLiteral("q"), deleted);
    elsewhere.calendarLink->connectionId = QStringLiteral("work");
    storePlan(elsewhere);
    serverFails = true;
    start();
    EXPECT_TRUE(today_->gonePlanIds().isEmpty());  // nothing read yet
    serverFails = false;
    // The answer holds no events and reports work as unread. Plan p belongs to a calendar that was
    // read without its event, so it is gone; plan q belongs to work, so nothing can be said of it
    // yet.
    unavailable = {QStringLiteral("work")};
    refresh();
    EXPECT_EQ(today_->gonePlanIds(), QSet<QString>{QStringLiteral("p")});
    // With the server switched off no calendar vouches for the missing event any more, so p must
    // lose its gone mark instead of keeping the earlier verdict.
    serverOn = false;
    today_->onAccountReady(uid);
    refresh();
    EXPECT_TRUE(today_->gonePlanIds().isEmpty());
}

TEST_F(TodayCalendarControllerTest, AMovedEventUpdatesItsPlanOnceAcrossRebuilds) {
    const auto original = event(QStringLiteral("ev"), 0, 10);
    storePlan(linked(QStringLiteral("p"), original));
    serverEvents = {event(QStringLiteral("ev"), 0, 11)};
    start();
    // The stored link said 10:00 and the event 11:00, so the first load saved the plan once. The
    // link then says 11:00 too, and further rebuilds find no difference; judged against the old
    // link, each would save again.
    rozi::test::runTask(today_->rebuild());
    rozi::test::runTask(today_->rebuild());
    settle();
    EXPECT_EQ(puts, 1);
    ASSERT_EQ(plans_->plans().size(), 1u);
    EXPECT_EQ(plans_->plans()[0].plannedStart, firebase::Timestamp::fromDateTime(at(0, 11)));
    ASSERT_EQ(today_->todayRows().size(), 1u);
    EXPECT_EQ(today_->todayRows()[0].plan->calendarLink->originalStart, firebase::Timestamp::fromDateTime(at(0, 11)));
}

TEST_F(TodayCalendarControllerTest, ARecordedSessionHidesItsEventAndFollowsItsChangedContext) {
    serverEvents = {event(QStringLiteral("a"), 0, 10), event(QStringLiteral("b"), 0, 11)};
    const auto contextFor = [](const CalendarEventPreview &e) {
        const Json context{{"eventId", e.id->toStdString()}, {"eventStart", e.start->toUTC().toString(Qt::ISODateWithMs).toStdString()}};
        return QString::fromStdString(context.dump());
    };
    const QString today = at(0, 8).toUTC().toString(Qt::ISODateWithMs);
    // One session carries its context in the list; the other's is read from its stored row.
    sessions = {Json{{"id", 1}, {"date", today.toStdString()}, {"calendar_context_json", contextFor(serverEvents[0]).toStdString()}},
                Json{{"id", 2}, {"date", today.toStdString()}}};
    const auto rowIds = [this] {
        QStringList ids;
        for (const auto &r : today_->todayRows()) ids << *r.event.id;
        return ids;
    };
    start();
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("b")});
    // The list of sessions is unchanged here and only the stored row differs, so the rebuild has
    // to read that row again for b to vanish.
    storedContexts[2] = contextFor(serverEvents[1]);
    rozi::test::runTask(today_->rebuild());
    EXPECT_EQ(rowIds(), QStringList{});
    // Each session now names another event (or none): the rows follow the new contexts.
    sessions[0]["calendar_context_json"] = contextFor(serverEvents[1]).toStdString();
    // Unreadable text counts as no context: session 1 now hides b, session 2 hides nothing, and a
    // comes back.
    storedContexts[2] = QStringLiteral("{not json");
    rozi::test::runTask(today_->rebuild());
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("a")});
    storedContexts[2] = contextFor(serverEvents[0]);
    rozi::test::runTask(today_->rebuild());
    EXPECT_EQ(rowIds(), QStringList{});
}

TEST_F(TodayCalendarControllerTest, EventsOfOneSeriesShareOneTopicLookupAndOnlyOwnTopicsAreSuggested) {
    // Same series and title on two days, one for today's rows and one for the upcoming ones. The
    // single lookup entry shows that both lists draw on one answer.
    serverEvents = {event(QStringLiteral("a"), 0, 10, QStringLiteral("s")), event(QStringLiteral("b"), 1, 10, QStringLiteral("s"))};
    start();
    EXPECT_EQ(lookups, QStringList{QStringLiteral("s|Meeting")});
    ASSERT_EQ(today_->todayRows().size(), 1u);
    ASSERT_EQ(today_->upcomingRows().size(), 1u);
    EXPECT_TRUE(today_->todayRows()[0].suggestedTopic);
    EXPECT_TRUE(today_->upcomingRows()[0].suggestedTopic);

    // The new owner reaches the controller only through another lookup, so the refresh has to ask
    // again instead of reusing the topic of the first load. An owner other than the signed-in uid
    // means no suggestion.
    topicOwner = QStringLiteral("someone else");
    refresh();
    EXPECT_FALSE(today_->todayRows()[0].suggestedTopic);
}

TEST_F(TodayCalendarControllerTest, SignOutEmptiesEverythingAndALateAnswerChangesNothing) {
    serverEvents = {event(QStringLiteral("a"), 0, 10)};
    serverFails = true;
    deviceOn = true;
    start();
    EXPECT_TRUE(today_->calendarLoadFailed());
    serverFails = false;
    refresh();
    EXPECT_EQ(today_->todayRows().size(), 1u);
    uid.clear();
    rozi::test::runTask(today_->resetUserData());
    EXPECT_TRUE(today_->todayRows().empty());
    EXPECT_FALSE(today_->calendarLoadFailed());
    // The server script would still hand over event a. With nobody signed in, the refresh must
    // leave the rows empty.
    refresh();
    EXPECT_TRUE(today_->todayRows().empty());
}

// A day next to a clock change: in Santiago and Havana the clock skips from 00:00 to 01:00, so the
// day has no 00:00; in Berlin and New York the change falls at night and the day has 23 or 25 hours.
struct ClockChangeDay {
    const char *name;
    const char *zone;
    QDate change;
    int offset;  // the day shown: the change day, the day before or the day after
};

// In the Santiago autumn entry the clock goes back from midnight to 23:00, so the extra hour falls
// in the evening before the listed date. Each name becomes part of a test name, so names must be
// unique and use only letters, digits and underscores.
const ClockChangeDay kClockChangeDays[] = {
    {"santiago_day_before", "America/Santiago", QDate(2026, 9, 6), -1},
    {"santiago_change_day", "America/Santiago", QDate(2026, 9, 6), 0},
    {"santiago_day_after", "America/Santiago", QDate(2026, 9, 6), 1},
    {"santiago_2027_day_before", "America/Santiago", QDate(2027, 9, 5), -1},
    {"santiago_2027_change_day", "America/Santiago", QDate(2027, 9, 5), 0},
    {"santiago_autumn_change_day", "America/Santiago", QDate(2026, 4, 5), 0},
    {"havana_day_before", "America/Havana", QDate(2026, 3, 8), -1},
    {"havana_change_day", "America/Havana", QDate(2026, 3, 8), 0},
    {"havana_day_after", "America/Havana", QDate(2026, 3, 8), 1},
    {"havana_2027_change_day", "America/Havana", QDate(2027, 3, 14), 0},
    {"berlin_spring_day_before", "Europe/Berlin", QDate(2026, 3, 29), -1},
    {"berlin_spring_change_day", "Europe/Berlin", QDate(2026, 3, 29), 0},
    {"berlin_spring_day_after", "Europe/Berlin", QDate(2026, 3, 29), 1},
    {"berlin_autumn_day_before", "Europe/Berlin", QDate(2026, 10, 25), -1},
    {"berlin_autumn_change_day", "Europe/Berlin", QDate(2026, 10, 25), 0},
    {"berlin_autumn_day_after", "Europe/Berlin", QDate(2026, 10, 25), 1},
    {"new_york_spring_day_before", "America/New_York", QDate(2026, 3, 8), -1},
    {"new_york_spring_change_day", "America/New_York", QDate(2026, 3, 8), 0},
    {"new_york_spring_day_after", "America/New_York", QDate(2026, 3, 8), 1},
    {"new_york_autumn_day_before", "America/New_York", QDate(2026, 11, 1), -1},
    {"new_york_autumn_change_day", "America/New_York", QDate(2026, 11, 1), 0},
    {"new_york_autumn_day_after", "America/New_York", QDate(2026, 11, 1), 1},
};

class TodayCalendarAroundClockChanges : public TodayCalendarControllerTest,
                                        public ::testing::WithParamInterface<ClockChangeDay> {
protected:
    // Takes the place of the base set-up, which would move the clock to the 2025 date. The zone
    // must change before the first local time is built; otherwise 08:00 would still be Berlin's.
    void SetUp() override {
        rozi::test::ScopedTimeZone::set(GetParam().zone);
        day = GetParam().change.addDays(GetParam().offset);
        clock_->advance(std::chrono::milliseconds(QDateTime(day, QTime(8, 0), Qt::LocalTime).toMSecsSinceEpoch() -
                                                  Clock::instance().now().toMSecsSinceEpoch()));
    }
    // The events as the cloud sends them.
    static CalendarEventPreview timedAt(const char *id, const QDate &date, int hour) {
        // Turns local wall time into UTC text that fromJson then has to parse. In Berlin 14:00
        // becomes 13:00Z on 28 March 2026 and 12:00Z on 29 March, yet both are the same hour on
        // the wall.
        const auto utc = [&](int h) { return QDateTime(date, QTime(h, 0), Qt::LocalTime).toUTC().toString(Qt::ISODate).toStdString(); };
        return CalendarEventPreview::fromJson(
            Json{{"id", id}, {"summary", id}, {"start", {{"dateTime", utc(hour)}}}, {"end", {{"dateTime", utc(hour + 1)}}}});
    }
    // All-day events carry dates without time or zone, and the end is the first day after the
    // event: one on 6 September ends on 7 September.
    static CalendarEventPreview allDayOn(const char *id, const QDate &date) {
        return CalendarEventPreview::fromJson(Json{{"id", id},
                                                   {"summary", id},
                                                   {"start", {{"date", date.toString(Qt::ISODate).toStdString()}}},
                                                   {"end", {{"date", date.addDays(1).toString(Qt::ISODate).toStdString()}}}});
    }
    static QStringList ids(const std::vector<TodayCalendarRow> &rows) {
        QStringList out;
        for (const TodayCalendarRow &r : rows) out << *r.event.id + (r.plan ? QStringLiteral("+") + r.plan->id : QString());
        return out;
    }
    QDate day;
};

TEST_P(TodayCalendarAroundClockChanges, TheDayKeepsItsMeetingsPlansAndWindow) {
    const CalendarEventPreview meeting = timedAt("m", day, 14);
    storePlan(linked(QStringLiteral("p"), meeting));
    serverEvents = {meeting, allDayOn("a", day), timedAt("n", day.addDays(1), 14)};
    start();

    // The window the cloud is asked for begins at the day's first moment and ends a week on.
    ASSERT_FALSE(windows.isEmpty());
    // startOfDay gives the first moment that exists, which is 01:00 on Santiago's spring change
    // day; 00:00 built by hand would name a time the clock skips.
    const QDateTime first = day.startOfDay();
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(windows[0].first, first);
    EXPECT_TRUE(windows[0].second.isValid());
    // 691200 seconds is eight times 24 hours. On Berlin's autumn change day, 25 October 2026, the
    // eighth midnight is 2 November 00:00 but the hours run out on 1 November at 23:00, so the
    // hours win. On Santiago's change day, 6 September 2026, counting starts at 01:00, and
    // midnight of 14 September comes an hour before the hours end.
    EXPECT_EQ(windows[0].second, std::min(day.addDays(8).startOfDay(), first.addSecs(691200)));
    EXPECT_GT(windows[0].second.date(), day.addDays(6));

    EXPECT_EQ(ids(today_->todayRows()), (QStringList{QStringLiteral("a"), QStringLiteral("m+p")}));
    EXPECT_TRUE(today_->gonePlanIds().isEmpty());
    EXPECT_EQ(ids(today_->upcomingRows()), QStringList{QStringLiteral("n")});
}

INSTANTIATE_TEST_SUITE_P(TodayCalendar, TodayCalendarAroundClockChanges, ::testing::ValuesIn(kClockChangeDays),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TodayCalendarSources, AControllerWithoutSourcesIsRefused) {
    EXPECT_THROW(TodayCalendarController(nullptr, nullptr), std::invalid_argument);
}

}  // namespace
