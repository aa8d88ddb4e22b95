// The development cloud's demo calendar: whenever the demo starts, the standup is the first meeting
// to start and the day's later items stay on that day.
#include "demo_calendar.h"

#include "fake_cloud.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QDateTime startOf(const firebase::Map &event) {
    return QDateTime::fromString(event.value(u"start").map().value(u"dateTime").toString(), Qt::ISODateWithMs);
}

TEST(DemoCalendar, TheStandupStartsFirstAndTheRetroStaysOnTheDay) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate day(2027, 1, 3);
    struct Case {
        const char *name;
        QTime at;
    };
    const Case cases[] = {
        {"at noon", QTime(12, 0)},
        {"in the evening", QTime(22, 30)},
        {"minutes before midnight", QTime(23, 55)},
        {"a minute before midnight", QTime(23, 59)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime started(day, c.at, zone);
        firebase::fake::FakeCloud cloud;
        writeDemoCalendar(cloud, QStringLiteral("uid-1"), started);
        const std::vector<firebase::Map> events = cloud.calendarEvents(QStringLiteral("uid-1"));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events.front().value(u"id").toString().toStdString(), "demo-standup");
        for (const firebase::Map &event : events) {
            if (event.value(u"id").toString() != QLatin1String("demo-retro")) continue;
            const QDateTime retro = startOf(event).toTimeZone(zone);
            EXPECT_GT(retro, startOf(events.front()));
            EXPECT_EQ(retro.date(), day) << retro.toString(Qt::ISODate).toStdString();
        }
    }
}

}  // namespace
