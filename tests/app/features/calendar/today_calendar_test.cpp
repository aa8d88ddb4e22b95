// Today's and the week's calendar rows over events of both calendars, plans and recorded sessions,
// the plan of one event, the week window and the all-day order across clock changes, and the shared
// plan rules.
#include "features/calendar/plan_rules.h"
#include "features/calendar/today_calendar.h"
#include "features/calendar/today_calendar_controller.h"

#include "runtime/clock.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

using Json = nlohmann::ordered_json;

// The rows come from plain functions that get now, events, plans and sessions as arguments, so no
// clock or controller is needed. zone has to be declared before now, since now is built as local
// time while the fixture is constructed.
class TodayCalendarRows : public testing::Test {
protected:
    rozi::test::ScopedTimeZone zone{"Europe/Berlin"};
    // Tuesday 4 March 2025, 09:00 local.
    QDateTime now = QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::LocalTime);

    static QDateTime at(int dayOffset, int hour, int minute = 0) {
        return QDateTime(QDate(2025, 3, 4).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
    }
    static CalendarEventPreview timed(const QString &id, int day, int hour, CalendarProvider source = CalendarProvider::google,
                                      QStringList keys = {}) {
        CalendarEventPreview e;
        e.id = id;
        e.source = source;
        e.provider = source;
        e.title = id;
        e.start = at(day, hour);
        e.end = at(day, hour + 1);
        e.meetingKeys = std::move(keys);
        return e;
    }
    static CalendarEventPreview allDay(const QString &id, const QString &title, int day, CalendarProvider source) {
        CalendarEventPreview e;
        e.id = id;
        e.source = source;
        e.provider = source;
        e.title = title;
        // Only the dates are filled, not start and end; endDate is the first day after the event.
        e.isAllDay = true;
        e.startDate = QDateTime(QDate(2025, 3, 4).addDays(day), QTime(0, 0));
        e.endDate = e.startDate->addDays(1);
        return e;
    }
    static PlannedSession linkedTo(const QString &planId, const CalendarEventPreview &e) {
        PlannedSession p = plannedSessionFromCalendarEvent(e, planId);
        // Fixed creation and update times keep the moment a plan was made out of comparisons of
        // whole plans.
        p.createdAt = firebase::Timestamp::fromMilliseconds(0);
        p.updatedAt = p.createdAt;
        return p;
    }
    // Stores the context as JSON text inside the JSON row, so the builder has to decode it
    // separately from the session itself.
    static Json recorded(const QDateTime &date, Json context) {
        Json s = Json::object();
        s["date"] = date.toUTC().toString(Qt::ISODateWithMs).toStdString();
        s["calendar_context_json"] = context.dump();
        return s;
    }
    static QStringList rowIds(const std::vector<TodayCalendarRow> &rows) {
        QStringList out;
        for (const auto &r : rows) out << *r.event.id + (r.plan ? QStringLiteral("+") + r.plan->id : QString());
        return out;
    }
};

TEST_F(TodayCalendarRows, OneMeetingInBothCalendarsIsOneServerRowCarryingTheDeviceLinkedPlan) {
    // The shared key k makes the two events one meeting. The server event gives the row, and the
    // plan, whose link names the device event d1, still lands on it through k. Both start at
    // 10:00, so no plan counts as moved.
    const auto server = timed(QStringLiteral("s1"), 0, 10, CalendarProvider::google, {QStringLiteral("k")});
    const auto device = timed(QStringLiteral("d1"), 0, 10, CalendarProvider::apple, {QStringLiteral("k")});
    const auto snap = buildTodayCalendar({device}, now, {linkedTo(QStringLiteral("p"), device)}, {server}, {});
    EXPECT_EQ(rowIds(snap.rows), QStringList{QStringLiteral("s1+p")});
    EXPECT_TRUE(snap.movedPlans.empty());
    EXPECT_TRUE(snap.gonePlanIds.isEmpty());
}

TEST_F(TodayCalendarRows, AllDayEventsJoinAcrossSourcesOnlyByTitleAndDate) {
    const auto g = allDay(QStringLiteral("g"), QStringLiteral("Offsite"), 0, CalendarProvider::google);
    const auto d = allDay(QStringLiteral("d"), QStringLiteral("Offsite"), 0, CalendarProvider::apple);
    const auto g2 = allDay(QStringLiteral("g2"), QStringLiteral("Offsite"), 0, CalendarProvider::google);
    // Equal title and date join the device event with the Google one. Two Google events that agree
    // in both stay two rows, so the rule applies between sources and not within one.
    EXPECT_EQ(buildTodayCalendar({d}, now, {}, {g}, {}).rows.size(), 1u);
    EXPECT_EQ(buildTodayCalendar({}, now, {}, {g, g2}, {}).rows.size(), 2u);
}

TEST_F(TodayCalendarRows, EventsWithoutSharedKeysAreOneMeetingByIdAndConnection) {
    struct Case {
        const char *name;
        std::optional<QString> firstConnection, secondConnection;
        QStringList firstKeys, secondKeys;
        const char *secondId;
        int rows;
    };
    const QString k = QStringLiteral("k"), other = QStringLiteral("other");
    const QString work = QStringLiteral("work"), primary = QStringLiteral("primary");
    // The cases show three rules. A shared key makes one meeting even with different ids. Keys on
    // both sides with none in common make two, even with the same id. If either side has no keys,
    // id and connection decide together, and an unnamed connection equals primary.
    const Case cases[] = {
        {"both without keys", std::nullopt, std::nullopt, {}, {}, "a", 1},
        {"keys then none", std::nullopt, std::nullopt, {k}, {}, "a", 1},
        {"none then keys", std::nullopt, std::nullopt, {}, {k}, "a", 1},
        {"keys of their own", std::nullopt, std::nullopt, {k}, {other}, "a", 2},
        {"a shared key, other ids", std::nullopt, std::nullopt, {k}, {k}, "b", 1},
        {"other connections", work, std::nullopt, {}, {}, "a", 2},
        {"primary named and unnamed", primary, std::nullopt, {}, {k}, "a", 1},
        {"other ids", std::nullopt, std::nullopt, {}, {}, "b", 2},
    };
    for (const Case &c : cases) {
        // Day 0 goes through today's builder and day 2 through the upcoming one, so both are held
        // to the same joining rules.
        for (const int day : {0, 2}) {
            auto first = timed(QStringLiteral("a"), day, 10, CalendarProvider::google, c.firstKeys);
            first.connectionId = c.firstConnection;
            // Starts at 12:00 instead of 10:00, so a join cannot come from equal times.
            auto second = timed(QString::fromLatin1(c.secondId), day, 12, CalendarProvider::google, c.secondKeys);
            second.connectionId = c.secondConnection;
            const std::size_t rows = day == 0 ? buildTodayCalendar({}, now, {}, {first, second}, {}).rows.size()
                                              : buildUpcomingCalendar({}, {}, now, {}, {first, second}).size();
            EXPECT_EQ(rows, std::size_t(c.rows)) << c.name << " on day " << day;
        }
    }
}

TEST_F(TodayCalendarRows, PlansOfOneMeetingTakeTheFirstFreeRowEach) {
    const auto server = timed(QStringLiteral("s1"), 0, 14, CalendarProvider::google, {QStringLiteral("k")});
    const auto device = timed(QStringLiteral("d1"), 0, 14, CalendarProvider::apple, {QStringLiteral("k")});
    // Another meeting earlier in the day that shares the key only with the third plan's link.
    auto early = timed(QStringLiteral("s0"), 0, 10, CalendarProvider::google, {QStringLiteral("k2")});
    PlannedSession third = linkedTo(QStringLiteral("p3"), server);
    // With an event id that no event has, only the keys can place this plan. Its key k also fits
    // s1, but p1 comes earlier in the list and holds that row.
    third.calendarLink->eventId = QStringLiteral("elsewhere");
    third.calendarLink->meetingKeys = {QStringLiteral("k"), QStringLiteral("k2")};
    const std::vector<PlannedSession> plans{linkedTo(QStringLiteral("p1"), device), linkedTo(QStringLiteral("p2"), server), third};
    const auto snap = buildTodayCalendar({device}, now, plans, {server, early}, {});
    // The device-linked plan takes the server row first; the second plan of that meeting finds
    // no free row but is not gone; the third takes the earlier row by its key.
    EXPECT_EQ(rowIds(snap.rows), (QStringList{QStringLiteral("s0+p3"), QStringLiteral("s1+p1")}));
    // p2 has no row, yet its event s1 is among the day's events, and that keeps it out of
    // gonePlanIds.
    EXPECT_TRUE(snap.gonePlanIds.isEmpty());
}

TEST_F(TodayCalendarRows, RecordedEndedAndLinkedEventsGiveTheirRowsAndGonePlans) {
    const auto recordedEvent = timed(QStringLiteral("r"), 0, 11);
    // Runs from 07:00 to 08:00 and is over at 09:00, so it gives no row.
    const auto ended = timed(QStringLiteral("e"), 0, 7);
    const auto microsoft = timed(QStringLiteral("m"), 0, 12, CalendarProvider::microsoft);
    const Json withSource = {{"eventId", "r"}, {"source", "google"}, {"eventStart", at(0, 11).toUTC().toString(Qt::ISODate).toStdString()}};
    // Without a source the context belongs to Google, so the Outlook event stays.
    const Json noSource = {{"eventId", "m"}, {"eventStart", at(0, 12).toUTC().toString(Qt::ISODate).toStdString()}};
    // A missing start, a start of the wrong type and broken text must neither throw nor hide a
    // row; such contexts are passed over.
    const Json noStart = {{"eventId", "x"}, {"source", "google"}};
    const Json badStart = {{"eventId", "x"}, {"eventStart", 17}};
    Json notJson = Json::object();
    notJson["date"] = at(0, 8).toUTC().toString(Qt::ISODate).toStdString();
    notJson["calendar_context_json"] = "{not json";
    const std::vector<Json> sessions{recorded(at(0, 8), withSource), recorded(at(0, 8), noSource), recorded(at(0, 8), noStart),
                                     recorded(at(0, 8), badStart), notJson};
    const auto nextWeek = timed(QStringLiteral("w"), 7, 10);
    // nextWeek is left out of the events given to today's builder below, so plan pw finds no event
    // there.
    const std::vector<PlannedSession> plans{linkedTo(QStringLiteral("pe"), ended), linkedTo(QStringLiteral("pw"), nextWeek)};
    const auto snap = buildTodayCalendar({}, now, plans, {recordedEvent, ended, microsoft}, sessions);
    EXPECT_EQ(rowIds(snap.rows), QStringList{QStringLiteral("m")});
    // The ended meeting still counts as today's: its plan is not gone; next week's plan is.
    EXPECT_EQ(snap.gonePlanIds, QSet<QString>{QStringLiteral("pw")});
    // Given next week's event, the upcoming builder places the same plan pw. An entry in
    // gonePlanIds therefore speaks only of the events that snapshot was built from.
    const auto upcoming = buildUpcomingCalendar({}, {}, now, plans, {nextWeek});
    EXPECT_EQ(rowIds(upcoming), QStringList{QStringLiteral("w+pw")});
}

TEST_F(TodayCalendarRows, ContextsKeptAcrossRebuildsFollowTheirSessionsTexts) {
    const std::vector<CalendarEventPreview> events{timed(QStringLiteral("r1"), 0, 11), timed(QStringLiteral("r2"), 0, 12)};
    const auto context = [](const CalendarEventPreview &e) {
        return Json{{"eventId", e.id->toStdString()}, {"eventStart", e.start->toUTC().toString(Qt::ISODate).toStdString()}};
    };
    RecordedContextCache contexts;
    const auto rowsFor = [&](const std::vector<Json> &sessions) {
        return rowIds(buildTodayCalendar({}, now, {}, events, sessions, contexts).rows);
    };
    const QStringList r1{QStringLiteral("r1")}, r2{QStringLiteral("r2")};
    EXPECT_EQ(rowsFor({recorded(at(0, 8), context(events[0]))}), r2);
    EXPECT_EQ(rowsFor({recorded(at(0, 8), context(events[0]))}), r2);  // from the kept decoding
    // Same date, other text: the decoding kept from the calls above must not be used for it, or r1
    // would stay hidden and r2 shown.
    EXPECT_EQ(rowsFor({recorded(at(0, 8), context(events[1]))}), r1);
    EXPECT_EQ(rowsFor({}), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    Json asMap = recorded(at(0, 8), {});
    // The context may also arrive as a JSON object instead of text. This one hides r2 and the text
    // one hides r1, so no row is left.
    asMap["calendar_context_json"] = context(events[1]);
    EXPECT_EQ(rowsFor({asMap, recorded(at(0, 8), context(events[0]))}), QStringList{});
    // A session of another day hides nothing.
    EXPECT_EQ(rowsFor({recorded(at(-1, 8), context(events[0]))}), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
}

TEST_F(TodayCalendarRows, AMovedEventUpdatesItsPlansStartAndLink) {
    const auto original = timed(QStringLiteral("ev"), 0, 10);
    const auto moved = timed(QStringLiteral("ev"), 0, 11);
    // The plan's link remembers 10:00 as the event's start. The event now starts at 11:00, and
    // that difference is what makes it a move.
    const auto snap = buildTodayCalendar({}, now, {linkedTo(QStringLiteral("p"), original)}, {moved}, {});
    ASSERT_EQ(snap.movedPlans.size(), 1u);
    const firebase::Timestamp eleven = firebase::Timestamp::fromDateTime(at(0, 11));
    EXPECT_EQ(snap.movedPlans[0].plannedStart, eleven);
    EXPECT_EQ(snap.movedPlans[0].calendarLink->originalStart, eleven);
    EXPECT_EQ(snap.rows[0].plan, snap.movedPlans[0]);

    // A plan whose own start differs from an unmoved event's is shown as it is.
    PlannedSession own = linkedTo(QStringLiteral("p"), original);
    // Moves are judged by the start in the link, not by the plan's own. Here link and event both
    // say 10:00, so the plan's 14:00 is kept and nothing is reported as moved.
    own.plannedStart = firebase::Timestamp::fromDateTime(at(0, 14));
    const auto unmoved = buildTodayCalendar({}, now, {own}, {original}, {});
    EXPECT_TRUE(unmoved.movedPlans.empty());
    EXPECT_EQ(unmoved.rows[0].plan, own);
}

TEST_F(TodayCalendarRows, DeviceOccurrencesMatchByStartElseByMeetingKeys) {
    const auto monday = timed(QStringLiteral("d"), 0, 10, CalendarProvider::apple, {QStringLiteral("k")});
    // Both occurrences have the id d, so the id alone cannot tell 10:00 from 15:00. The plan's
    // link below names a third one, 25 February at 10:00, which is not among the events.
    auto other = monday;
    other.start = at(0, 15);
    other.end = at(0, 16);
    other.meetingKeys = {QStringLiteral("k2")};
    PlannedSession p = linkedTo(QStringLiteral("p"), monday);
    p.calendarLink->originalStart = firebase::Timestamp::fromDateTime(at(-7, 10));
    // Same id, other occurrence: no identity match; the shared key places it on the 10:00 row.
    const auto snap = buildTodayCalendar({other, monday}, now, {p}, {}, {});
    EXPECT_EQ(rowIds(snap.rows), (QStringList{QStringLiteral("d+p"), QStringLiteral("d")}));
    EXPECT_EQ(snap.rows[0].event.start, at(0, 10));
}

TEST_F(TodayCalendarRows, TheUpcomingWindowEndsBeforeTheEighthDay) {
    auto lateTomorrow = timed(QStringLiteral("late"), 1, 23);
    lateTomorrow.start = at(1, 23, 30);
    const auto dayEight = allDay(QStringLiteral("eight"), QStringLiteral("Far"), 8, CalendarProvider::google);
    const auto daySeven = allDay(QStringLiteral("seven"), QStringLiteral("Near"), 7, CalendarProvider::google);
    const auto today = timed(QStringLiteral("today"), 0, 15);
    // Upcoming begins tomorrow, so today's 15:00 event is left out. Day 7 is 11 March and inside;
    // day 8 is 12 March, where the window ends. The all-day event of 11 March even comes before
    // the timed one of 5 March.
    EXPECT_EQ(rowIds(buildUpcomingCalendar({}, {}, now, {}, {dayEight, lateTomorrow, daySeven, today})),
              (QStringList{QStringLiteral("seven"), QStringLiteral("late")}));  // all-day first
}

TEST_F(TodayCalendarRows, PlanForEventPrefersIdentityOverSharedKeys) {
    const auto e = timed(QStringLiteral("ev"), 0, 10, CalendarProvider::google, {QStringLiteral("k")});
    // byKey shares only the key with the event, and byId, once its keys are cleared, only the
    // identity. byKey stands first in the list, so a plain first match would return it.
    auto byKey = linkedTo(QStringLiteral("key"), timed(QStringLiteral("other"), 0, 10, CalendarProvider::google, {QStringLiteral("k")}));
    auto byId = linkedTo(QStringLiteral("id"), e);
    byId.calendarLink->meetingKeys.clear();
    EXPECT_EQ(planForEvent({byKey, byId}, e)->id, QStringLiteral("id"));
    EXPECT_EQ(planForEvent({byKey}, e)->id, QStringLiteral("key"));
    // The connection is part of the identity: the link names none, so the same event id under work
    // finds nothing.
    EXPECT_FALSE(planForIdentity({byId}, QStringLiteral("work"), QStringLiteral("ev"), {}, std::nullopt));
    CalendarEventPreview noId = e;
    noId.id.reset();
    EXPECT_THROW(plannedSessionFromCalendarEvent(noId, QStringLiteral("x")), std::invalid_argument);
}

TEST_F(TodayCalendarRows, TheWeekWindowIsTheEarlierOfEightMidnightsAndEightDaysOfHours) {
    // The week over 30 March 2025 loses an hour: eight days of hours end at 01:00 on 2 April.
    const QDateTime day(QDate(2025, 3, 25), QTime(0, 0), Qt::LocalTime);
    // The eight midnights span 191 hours here, one fewer than 192, so midnight is the earlier end.
    EXPECT_EQ(calendarWeekWindowEnd(day), QDateTime(QDate(2025, 4, 2), QTime(0, 0), Qt::LocalTime));
    // In autumn the midnights come later than 8 × 24 hours: the hours win.
    const QDateTime autumn(QDate(2025, 10, 24), QTime(0, 0), Qt::LocalTime);
    // From 24 October to 1 November 00:00 is 193 hours; 192 hours, or 691200 seconds, end on 31
    // October at 23:00. Taking the earlier end keeps the window from ever exceeding 192 hours.
    EXPECT_EQ(calendarWeekWindowEnd(autumn), autumn.addSecs(691200));
    EXPECT_EQ(calendarWeekWindowEnd(autumn).toLocalTime().time(), QTime(23, 0));
}

TEST(TodayCalendarClockChanges, TimedEventsInTheRepeatedHourListInTheOrderTheyHappen) {
    // Berlin's clocks go back from 03:00 to 02:00 on 25 October 2026: 02:40 summer time comes
    // before 02:10 winter time. One event keeps its UTC start.
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    const QDateTime now(QDate(2026, 10, 22), QTime(9, 0), Qt::LocalTime);
    // Hour and minute are UTC, while the names give Berlin's wall time: 0, 40 is 02:40 in summer
    // time and 1, 10 is 02:10 in winter time. Built as local times, the repeated hour would be
    // ambiguous.
    const auto at = [](const char *id, int hour, int minute, bool utc = false) {
        CalendarEventPreview e;
        e.id = QString::fromLatin1(id);
        const QDateTime instant(QDate(2026, 10, 25), QTime(hour, minute), QTimeZone::utc());
        e.start = utc ? instant : instant.toLocalTime();
        e.end = e.start->addSecs(600);
        return e;
    };
    const std::vector<CalendarEventPreview> events{at("winter 02:10", 1, 10), at("summer 02:40", 0, 40), at("utc 00:30", 0, 30, true),
                                                   at("summer 02:20", 0, 20), at("winter 02:05", 1, 5)};
    QStringList got;
    for (const TodayCalendarRow &r : buildUpcomingCalendar({}, {}, now, {}, events)) got << *r.event.id;
    // By wall time winter 02:05 would come first. By instant the list runs 00:20, 00:30, 00:40,
    // 01:05 and 01:10 UTC.
    EXPECT_EQ(got, (QStringList{QStringLiteral("summer 02:20"), QStringLiteral("utc 00:30"), QStringLiteral("summer 02:40"),
                                QStringLiteral("winter 02:05"), QStringLiteral("winter 02:10")}));
}

TEST(TodayCalendarClockChanges, AllDayEventsOfTheWeekListInDateOrder) {
    // The clock skips 00:00 in Santiago and Havana; in Berlin and New York it changes at night.
    const std::pair<const char *, QDate> changes[] = {
        {"America/Santiago", QDate(2026, 9, 6)}, {"America/Havana", QDate(2026, 3, 8)},
        {"Europe/Berlin", QDate(2026, 3, 29)},   {"Europe/Berlin", QDate(2026, 10, 25)},
        {"America/New_York", QDate(2026, 3, 8)}, {"America/New_York", QDate(2026, 11, 1)},
    };
    for (const auto &[zoneName, change] : changes) {
        rozi::test::ScopedTimeZone zone(zoneName);
        const QDateTime now(change.addDays(-3), QTime(9, 0), Qt::LocalTime);
        // As the cloud sends them, newest first.
        std::vector<CalendarEventPreview> events;
        QStringList want;
        // The five dates lie one to five days after now, so they fall inside the upcoming window.
        // events runs newest first while want is filled from the front, so rows left in input
        // order would fail.
        for (int d = 2; d >= -2; --d) {
            const QString date = change.addDays(d).toString(Qt::ISODate);
            events.push_back(CalendarEventPreview::fromJson(Json{{"id", date.toStdString()},
                                                                 {"summary", "Offsite"},
                                                                 {"start", {{"date", date.toStdString()}}},
                                                                 {"end", {{"date", change.addDays(d + 1).toString(Qt::ISODate).toStdString()}}}}));
            want.prepend(date);
        }
        QStringList got;
        for (const TodayCalendarRow &r : buildUpcomingCalendar({}, {}, now, {}, events)) got << *r.event.id;
        EXPECT_EQ(got, want) << zoneName;
    }
}

TEST_F(TodayCalendarRows, PlanRules) {
    PlannedSession p = linkedTo(QStringLiteral("p"), timed(QStringLiteral("ev"), 0, 10));
    EXPECT_TRUE(plan_rules::isPrepped(p));
    // An explicit false outranks what the plan holds: p has notes and still is not prepped. bare,
    // whose flag is never touched here, becomes prepped as soon as it has a topic.
    p.prepped = false;
    p.notes = QStringLiteral("x");
    EXPECT_FALSE(plan_rules::isPrepped(p));
    PlannedSession bare;
    EXPECT_FALSE(plan_rules::isPrepped(bare));
    bare.topicLocalId = 3;
    EXPECT_TRUE(plan_rules::isPrepped(bare));
    EXPECT_FALSE(plan_rules::isPrepped(std::nullopt));

    const QDateTime start = at(0, 10);
    // 600 seconds before the start counts as ready and 601 does not: 09:50:00 is in time for
    // 10:00, 09:49:59 is not.
    EXPECT_FALSE(plan_rules::readyToStart(start, start.addSecs(-601)));
    EXPECT_TRUE(plan_rules::readyToStart(start, start.addSecs(-600)));
    // Without a start there is nothing to wait for. With the third argument true, today's midnight
    // is ready at 09:00 and tomorrow's is not.
    EXPECT_TRUE(plan_rules::readyToStart(std::nullopt, start));
    EXPECT_TRUE(plan_rules::readyToStart(at(0, 0), now, true));
    EXPECT_FALSE(plan_rules::readyToStart(at(1, 0), now, true));

    CalendarEventPreview e = timed(QStringLiteral("ev"), 0, 10);
    EXPECT_TRUE(plan_rules::eventKey(e).startsWith(QStringLiteral("google-ev-")));
    e.id.reset();
    EXPECT_EQ(plan_rules::eventKey(e), QStringLiteral("google-null-") + QString::number(at(0, 10).toMSecsSinceEpoch()));

    const CalendarRowTopic localOnly{5, {}, {}, std::nullopt, QStringLiteral("u"), QStringLiteral("T")};
    const PlannedSession filed = plan_rules::withTopic(bare, localOnly);
    EXPECT_EQ(filed.topicLocalId, 5);
    EXPECT_FALSE(filed.topicFirestoreId);
    // A cloud id given as third argument takes the place of the local id, so the plan does not
    // hold both; local topic 3, which bare already had, goes as well.
    const PlannedSession reserved = plan_rules::withTopic(bare, localOnly, QStringLiteral("cloud"));
    EXPECT_EQ(reserved.topicFirestoreId, QStringLiteral("cloud"));
    EXPECT_FALSE(reserved.topicLocalId);
    const PlannedSession cleared = plan_rules::withTopic(reserved, std::nullopt);
    EXPECT_FALSE(cleared.topicFirestoreId || cleared.topicLocalId || cleared.topicOrgId);

    // The sessions list's margins: one centred column 760 wide, never less than 16 a side.
    for (const auto &[width, margin] : {std::pair{0.0, 16.0}, {500.0, 16.0}, {792.0, 16.0}, {800.0, 20.0}, {1300.0, 270.0}}) {
        const plan_rules::RailLayout rail = plan_rules::plannedRailLayout(width);
        EXPECT_DOUBLE_EQ(rail.start, margin) << width;
        EXPECT_DOUBLE_EQ(rail.railPad, margin) << width;
    }
}

TEST_F(TodayCalendarRows, ThePickerPreselectsTheNearestPlanWithinTenMinutes) {
    const auto plan = [&](const char *id, qint64 offsetSeconds) {
        PlannedSession p;
        p.id = QString::fromLatin1(id);
        p.plannedStart = firebase::Timestamp::fromDateTime(now.addSecs(offsetSeconds));
        return p;
    };
    EXPECT_EQ(plan_rules::preselect({plan("later", 420), plan("before", -300)}, now)->id, QStringLiteral("before"));
    // Both lie 600 seconds away, which is still within reach; the tie goes to the one listed
    // first, here the one after now. At 601 seconds nothing is chosen.
    EXPECT_EQ(plan_rules::preselect({plan("after", 600), plan("before", -600)}, now)->id, QStringLiteral("after"));
    EXPECT_FALSE(plan_rules::preselect({plan("far", 601)}, now));
    PlannedSession untitled = plan("u", 0);
    // A title of blanks counts as missing. The dot and what follows it need a start: once that is
    // reset, the text is the title alone.
    untitled.title = QStringLiteral("  ");
    EXPECT_TRUE(plan_rules::pickerText(untitled, now).startsWith(QStringLiteral("Untitled Session · ")));
    untitled.plannedStart.reset();
    untitled.title = QStringLiteral("Sync");
    EXPECT_EQ(plan_rules::pickerText(untitled, now), QStringLiteral("Sync"));
}

}  // namespace
