#include "demo_calendar.h"

#include "demo_account.h"
#include "fake_cloud.h"

#include <QTimeZone>

#include <algorithm>

namespace {

QString utc(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// The hours-later items (the retro, the two plans) stay on the day the demo starts, so that today's
// list holds them whenever it starts: late in the evening they are drawn closer, in the same order
// and after the standup, so that the standup stays the first meeting to start. In the day's last
// half minute nothing after the standup fits in the day: they keep their hours on the next day.
qint64 laterToday(const QDateTime &start, qint64 seconds) {
    constexpr qint64 kLatest = 4 * 3600;  // the retro, the day's last item
    constexpr qint64 kAfterStandup = 31;  // the standup starts 30 s in
    const qint64 toMidnight = start.secsTo(start.date().addDays(1).startOfDay(start.timeZone()));
    const qint64 left = toMidnight - 120;
    if (left >= kLatest || toMidnight <= kAfterStandup) return seconds;
    return kAfterStandup + seconds * std::max<qint64>(left - kAfterStandup, 0) / kLatest;
}

firebase::Map event(const char *id, const char *summary, const QDateTime &start, int minutes, const char *link,
                    const char *connection, const char *provider) {
    firebase::Map m{{"id", id},
                    {"summary", summary},
                    {"start", firebase::Map{{"dateTime", utc(start)}}},
                    {"end", firebase::Map{{"dateTime", utc(start.addSecs(minutes * 60))}}},
                    {"provider", provider},
                    {"source", provider},
                    {"connectionId", connection},
                    {"meetingLink", link},
                    {"description", "Agenda: updates, blockers, next steps."},
                    {"organizer", firebase::Map{{"email", QString::fromLatin1(kDemoEmail)}}}};
    m.set("attendees", firebase::Array{firebase::Value(firebase::Map{{"email", QString::fromLatin1(kDemoEmail)}, {"isSelf", true}, {"isOrganizer", true}}),
                                       firebase::Value(firebase::Map{{"email", "sam@example.com"}, {"displayName", "Sam"}})});
    return m;
}

}  // namespace

void writeDemoCalendar(firebase::fake::FakeCloud &cloud, const QString &uid, const QDateTime &startedAt) {
    const QString database = QString::fromLatin1(kDemoDatabase);
    const QString path = QStringLiteral("users/") + uid;
    firebase::Map doc = cloud.document(database, path).value_or(firebase::Map{});
    doc.set("calendarConnected", true);
    doc.set("calendarProvider", "google");
    doc.set("calendarAccountEmail", QString::fromLatin1(kDemoEmail));
    doc.set("calendarExtraAccounts",
            firebase::Array{firebase::Value(firebase::Map{{"id", "outlook-1"}, {"provider", "microsoft"},
                                                          {"email", "demo@outlook.example"}, {"status", "active"}})});
    doc.remove(u"calendarConnectAttempt");
    cloud.putDocument(database, path, doc);
    cloud.setCalendarEvents(uid, {event("demo-standup", "Standup", startedAt.addSecs(30), 15, "https://meet.google.com/abc-defg-hij",
                                        "primary", "google"),
                                  // On the Outlook account and overlapping the standup, so that the
                                  // start sheet offers both meetings to choose from.
                                  event("demo-review", "Budget review", startedAt.addSecs(4 * 60), 45,
                                        "https://zoom.us/j/123456789", "outlook-1", "microsoft"),
                                  event("demo-retro", "Retro", startedAt.addSecs(laterToday(startedAt, 4 * 3600)), 30, "https://meet.google.com/xyz-abcd-efg",
                                        "primary", "google")});

    // Two plans of today: one prepared for the budget review, one without an event.
    const firebase::Timestamp now = firebase::Timestamp::fromDateTime(startedAt);
    const qint64 reviewStart = startedAt.addSecs(laterToday(startedAt, 2 * 3600)).toMSecsSinceEpoch();
    firebase::Map linked{{"id", "demo-plan-review"},
                         {"title", "Budget review prep"},
                         {"notes", "[{\"insert\":\"Bring the Q1 numbers\\n\"}]"},
                         {"plannedStart", reviewStart},
                         {"createdAt", firebase::Value(now)},
                         {"updatedAt", firebase::Value(now)},
                         {"calendarLink", firebase::Map{{"provider", "microsoft"},
                                                        {"connectionId", "outlook-1"},
                                                        {"eventId", "demo-review"},
                                                        {"originalStart", reviewStart},
                                                        {"meetingKeys", firebase::Array{}},
                                                        {"eventTitle", "Budget review"}}},
                         {"prepped", true}};
    cloud.putDocument(database, path + QStringLiteral("/plannedSessions/demo-plan-review"), linked);
    firebase::Map alone{{"id", "demo-plan-oneonone"},
                        {"title", "1:1 with Sam"},
                        {"notes", ""},
                        {"plannedStart", startedAt.addSecs(laterToday(startedAt, 3 * 3600)).toMSecsSinceEpoch()},
                        {"createdAt", firebase::Value(now)},
                        {"updatedAt", firebase::Value(now)}};
    cloud.putDocument(database, path + QStringLiteral("/plannedSessions/demo-plan-oneonone"), alone);
}
