// The development cloud's demo calendar: whenever the demo starts, the standup is the first meeting
// to start, and the day's later items follow it in their order and stay on that day wherever there
// is room after the standup.
#include "demo_calendar.h"

#include "fake_cloud.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QDateTime startOf(const firebase::Map &event) {
    return QDateTime::fromString(event.value(u"start").map().value(u"dateTime").toString(), Qt::ISODateWithMs);
}

TEST(DemoCalendar, TheStandupStartsFirstAndTheLaterItemsFollowItOnTheDay) {
    struct Case {
        const char *zone;
        QDate day;
        QTime at;
        bool sameDay;  // whether the later items are on the day the demo starts
    };
    const Case cases[] = {
        {"UTC", QDate(2027, 1, 3), QTime(12, 0), true},
        {"UTC", QDate(2027, 1, 3), QTime(20, 0), true},
        {"UTC", QDate(2027, 1, 3), QTime(23, 57), true},
        {"UTC", QDate(2027, 1, 3), QTime(23, 59), true},
        {"UTC", QDate(2027, 1, 3), QTime(23, 59, 28), true},
        // No room after the standup: the items keep their hours on the next day.
        {"UTC", QDate(2027, 1, 3), QTime(23, 59, 30), false},
        {"UTC", QDate(2027, 1, 3), QTime(23, 59, 59), false},
        // The 23:00 hour repeats; the next day starts at 01:00.
        {"America/Santiago", QDate(2027, 4, 3), QTime(23, 57), true},
        {"America/Santiago", QDate(2027, 9, 4), QTime(23, 57), true},
    };
    for (const Case &c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const QDateTime started(c.day, c.at, zone);
        SCOPED_TRACE(started.toString(Qt::ISODate).toStdString() + " " + c.zone);
        firebase::fake::FakeCloud cloud;
        writeDemoCalendar(cloud, QStringLiteral("uid-1"), started);
        const std::vector<firebase::Map> events = cloud.calendarEvents(QStringLiteral("uid-1"));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events.front().value(u"id").toString().toStdString(), "demo-standup");
        const QDateTime standup = startOf(events.front());
        QDateTime retro;
        for (const firebase::Map &event : events)
            if (event.value(u"id").toString() == QLatin1String("demo-retro")) retro = startOf(event);
        const auto planned = [&](const char *id) {
            const auto doc = cloud.document(QStringLiteral("(default)"),
                                            QStringLiteral("users/uid-1/plannedSessions/") + QLatin1String(id));
            return doc ? QDateTime::fromMSecsSinceEpoch(doc->value(u"plannedStart").toInteger(), zone) : QDateTime();
        };
        const QDateTime review = planned("demo-plan-review"), oneOnOne = planned("demo-plan-oneonone");
        ASSERT_TRUE(retro.isValid() && review.isValid() && oneOnOne.isValid());
        EXPECT_LT(standup, review);
        EXPECT_LE(review, oneOnOne);
        EXPECT_LE(oneOnOne, retro);
        for (const QDateTime &item : {review, oneOnOne, retro})
            EXPECT_EQ(item.toTimeZone(zone).date() == c.day, c.sameDay) << item.toTimeZone(zone).toString(Qt::ISODate).toStdString();
    }
}

}  // namespace
