// The expansion of calendar items as the host reads them from the store, on iCalendar text: rules
// whose walk from their start would hold the store's thread are left out (and answer at once),
// ordinary series of any frequency are kept, and outside text stays within its bounds.
#include "calendar_store/icalendar_text.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using calendar_store::occurrencesOfText;

qint64 utcMs(int y, int m, int d, int h = 0) { return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()).toMSecsSinceEpoch(); }

// The body must end each of its lines with CRLF, because END:VEVENT follows it directly. The
// result is a bare event without a VCALENDAR around it.
QByteArray item(const QByteArray &body) { return "BEGIN:VEVENT\r\nUID:x\r\nDTSTAMP:20250101T000000Z\r\n" + body + "END:VEVENT\r\n"; }

// What counts is the walk from the rule's start, not the few hits in the window. Hourly since 2020
// means 1886 days * 24 = 45264 steps before the window and is left out; hourly since January means
// 59 * 24 = 1416 and is kept.
TEST(ICalendarText, RulesTooLongToWalkAreLeftOutAndOrdinarySeriesKept) {
    struct Case {
        const char *name;
        QByteArray rule;
        std::size_t expected;  // occurrences in 1 March 2025, 00:00–06:00 UTC
    } cases[] = {
        {"seconds since 1970", "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n", 0},
        {"every minute of every hour since 2000",
         "DTSTART:20000101T000000Z\r\nDTEND:20000101T000030Z\r\nRRULE:FREQ=DAILY;BYHOUR=0,1,2,3,4,5;BYMINUTE=0,1,2,3,4,5,6,7,8,9\r\n", 0},
        {"hourly since 2020", "DTSTART:20200101T000000Z\r\nDTEND:20200101T001500Z\r\nRRULE:FREQ=HOURLY\r\n", 0},
        {"hourly since January", "DTSTART:20250101T000000Z\r\nDTEND:20250101T001500Z\r\nRRULE:FREQ=HOURLY\r\n", 6},
        {"every two seconds from the window's start", "DTSTART:20250301T000000Z\r\nDTEND:20250301T000001Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=2\r\n", 0},
        {"minutely, counted", "DTSTART:20250301T000000Z\r\nDTEND:20250301T000030Z\r\nRRULE:FREQ=MINUTELY;COUNT=10\r\n", 10},
        {"daily since 1990", "DTSTART:19900101T010000Z\r\nDTEND:19900101T020000Z\r\nRRULE:FREQ=DAILY\r\n", 1},
    };
    // The window ends at 06:00 and does not include it, so the hourly series gives the six starts
    // from 00:00 to 05:00.
    for (const Case &c : cases)
        EXPECT_EQ(occurrencesOfText(item(c.rule), utcMs(2025, 3, 1), utcMs(2025, 3, 1, 6)).size(), c.expected) << c.name;
}

TEST(ICalendarText, AnItemOfTooManyListedDatesIsLeftOutAndTheOthersKept) {
    // RDATEs are not steps of a rule; thousands on one day would hold the thread as a rule of seconds does.
    const QDateTime first(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::utc());
    // Builds a calendar of two events: one with `count` listed dates and an ordinary one at noon.
    // The first gets another UID so that the two are separate items.
    const auto listed = [&](int count) {
        QByteArray dates;
        // Dates three seconds apart keep even 25,000 of them within the day (the last is at
        // 20:49:57), so the window cannot be why they are missing.
        for (int i = 0; i < count; ++i) dates += "RDATE:" + first.addSecs(qint64(i) * 3).toString("yyyyMMdd'T'HHmmss'Z'").toLatin1() + "\r\n";
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" +
               item("DTSTART:20250301T000000Z\r\nDTEND:20250301T000001Z\r\n" + dates).replace("UID:x", "UID:listed") +
               item("DTSTART:20250301T120000Z\r\nDTEND:20250301T130000Z\r\nSUMMARY:Kept\r\n") + "END:VCALENDAR\r\n";
    };
    // The first listed date equals DTSTART and counts once: 100 listed occurrences plus the noon
    // event make 101.
    EXPECT_EQ(occurrencesOfText(listed(100), utcMs(2025, 3, 1), utcMs(2025, 3, 2)).size(), 101u);
    const auto events = occurrencesOfText(listed(25'000), utcMs(2025, 3, 1), utcMs(2025, 3, 2));
    // The oversized item goes as a whole, not cut to a limit, and does not take the rest of the
    // calendar with it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, QStringLiteral("Kept"));
}

TEST(ICalendarText, BoundsOutsideTextAndRefusesWhatIsNotICalendar) {
    const QByteArray longTitle = "SUMMARY:" + QByteArray(10'000, 't') + "\r\n";
    QByteArray attendees;
    for (int i = 0; i < 600; ++i) attendees += "ATTENDEE:mailto:p" + QByteArray::number(i) + "@example.com\r\n";
    const auto events = occurrencesOfText(item("DTSTART:20250301T010000Z\r\nDTEND:20250301T020000Z\r\n" + longTitle + attendees),
                                          utcMs(2025, 3, 1), utcMs(2025, 3, 2));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title.size(), calendar_store::TextLimits::kText);
    EXPECT_EQ(events[0].attendees.size(), calendar_store::TextLimits::kAttendees);
    // The attendees kept start with the first one listed, and the mailto: prefix is not part of
    // the address.
    EXPECT_EQ(events[0].attendees[0].email, QStringLiteral("p0@example.com"));
    // Empty, foreign and broken-off text all give an empty list rather than an error.
    for (const QByteArray &bad : {QByteArray(), QByteArray("not a calendar"), QByteArray("BEGIN:VEVENT\r\nDTSTART:garbage\r\n")})
        EXPECT_TRUE(occurrencesOfText(bad, utcMs(2025, 3, 1), utcMs(2025, 3, 2)).empty());
    EXPECT_TRUE(occurrencesOfText(QByteArray(calendar_store::kMaxICalendarText + 1, 'x'), utcMs(2025, 3, 1), utcMs(2025, 3, 2)).empty());
}

}  // namespace
