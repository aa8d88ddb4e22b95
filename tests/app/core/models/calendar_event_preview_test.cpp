// Calendar events: the cloud map read field by field with its damage rules, the meeting keys that
// other records store (so their exact digests), the conference link rules, and the comparisons
// that decide that two events are one meeting.
#include "core/models/calendar_event_preview.h"
#include "core/models/prompt_trigger.h"

#include "support/log_capture.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

using Json = nlohmann::ordered_json;
namespace mi = meeting_identity;

const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
const QDateTime kEnd = kStart.addSecs(1800);

QString linkKeyText(const QString &conference) { return "link|" + conference + "|1700000000000|1700001800000"; }

// ---- meeting identity

TEST(CalendarMeetingKeys, DigestsAreTheStoredFormat) {
    // Fixed digests: keys are stored in other records and compared with keys computed later.
    const QStringList keys = mi::meetingKeysFor(kStart, kEnd, QStringLiteral(" ABC@x "),
                                                {QStringLiteral("https://meet.google.com/ABC-DEFG-HIJ")});
    EXPECT_EQ(keys, (QStringList{"a2b307a00212bd44841dc46310bdbdf2929272dd37f8b099acacb8ffbbb4e085",
                                 "f52e4925641ebda9ff0b1e3f51756f4fa8706d39eff51bc393d762e1e6548288"}));
    EXPECT_TRUE(mi::meetingKeysFor(kStart, kEnd, QStringLiteral("  "), {std::nullopt}).isEmpty());
}

TEST(CalendarMeetingKeys, OutlookInstanceDateIsZeroed) {
    const QString prefix = QStringLiteral("040000008200E00074C5B7101A82E008");
    const QString series = prefix + "00000000" + "aabbccdd";
    const QString occurrence = prefix + "07E9030B" + "aabbccdd";
    EXPECT_EQ(mi::meetingKeysFor(kStart, kEnd, occurrence, {}),
              QStringList{mi::sha256Hex("uid|" + series.toLower() + "|1700000000000")});
    const QString shortUid = prefix + "1234567";  // fewer than 8 hex digits: unchanged
    EXPECT_EQ(mi::meetingKeysFor(kStart, kEnd, shortUid, {}),
              QStringList{mi::sha256Hex("uid|" + shortUid.toLower() + "|1700000000000")});
}

TEST(CalendarMeetingKeys, FirstTextWithAConferenceGivesTheLinkKey) {
    // links before location before description; later texts are not searched.
    const QStringList keys = mi::meetingKeysFor(kStart, kEnd, std::nullopt,
                                                {QStringLiteral("no link here"), std::nullopt},
                                                QStringLiteral("Room https://zoom.us/j/123456789"),
                                                QStringLiteral("https://meet.google.com/abc-defg-hij"));
    EXPECT_EQ(keys, QStringList{mi::sha256Hex(linkKeyText("123456789"))});
}

struct LinkCase {
    const char *name;
    const char *text;
    const char *conference;  // nullptr: none
    const char *url;
};
const LinkCase kLinkCases[] = {
    {"zoom_eight_digits", "https://zoom.us/j/12345678", nullptr, nullptr},
    {"zoom_nine_digits", "https://zoom.us/j/123456789", "123456789", "https://zoom.us/j/123456789"},
    {"zoom_eleven_digits_wc", "https://zoom.us/wc/12345678901/join", "12345678901", "https://zoom.us/wc/12345678901/join"},
    {"zoom_twelve_digits", "https://zoom.us/j/123456789012", nullptr, nullptr},
    {"zoom_my_join_subdomain", "see https://acme.zoom.us/my/join/987654321?pwd=x", "987654321",
     "https://acme.zoom.us/my/join/987654321?pwd=x"},
    {"zoom_upper_segment", "https://zoom.us/J/123456789", nullptr, nullptr},
    {"zoom_lookalike_host", "https://notzoom.us/j/123456789", nullptr, nullptr},
    {"trailing_paren_dot_cut", "(https://zoom.us/j/123456789).", "123456789", "https://zoom.us/j/123456789"},
    {"trailing_bracket_semicolon_cut", "https://zoom.us/j/123456789];", "123456789", "https://zoom.us/j/123456789"},
    {"meet_upper_code", "HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ/", "abc-defg-hij", "HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ/"},
    {"meet_extra_segment", "https://meet.google.com/abc-defg-hij/x", nullptr, nullptr},
    {"teams_encoded_thread", "https://teams.microsoft.com/l/meetup-join/19%3ameeting_AbC%40thread.v2/0",
     "19:meeting_AbC@thread.v2", "https://teams.microsoft.com/l/meetup-join/19%3ameeting_AbC%40thread.v2/0"},
    {"encoded_dots_remove_parent", "https://zoom.us/x/%2E%2E/j/123456789", "123456789",
     "https://zoom.us/x/%2E%2E/j/123456789"},
    {"encoded_dot_between_letters_stays", "https://meet.google.com/a%2eb/../abc-defg-hij", "abc-defg-hij",
     "https://meet.google.com/a%2eb/../abc-defg-hij"},
    {"bad_port_skipped_next_found", "https://zoom.us:99999/j/111111111 https://zoom.us/j/222222222", "222222222",
     "https://zoom.us/j/222222222"},
    {"backslashes", "https://zoom.us\\j\\123456789", "123456789", "https://zoom.us\\j\\123456789"},
};
class CalendarConferenceLinks : public ::testing::TestWithParam<LinkCase> {};
TEST_P(CalendarConferenceLinks, AreRecognisedByHostAndPath) {
    const LinkCase &c = GetParam();
    const auto found = mi::conferenceIn(QString::fromUtf8(c.text));
    if (!c.conference) {
        EXPECT_FALSE(found) << found->first.toStdString();
        EXPECT_FALSE(mi::meetingUrlIn(QString::fromUtf8(c.text)));
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, QString::fromUtf8(c.conference));
    EXPECT_EQ(found->second, QString::fromUtf8(c.url));
    EXPECT_EQ(mi::meetingUrlIn(QString::fromUtf8(c.text)), QString::fromUtf8(c.url));
}
INSTANTIATE_TEST_SUITE_P(Calendar, CalendarConferenceLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- reading cloud events

TEST(CalendarEventRead, FieldsFollowTheCloudMap) {
    rozi::test::ScopedTimeZone zone("Europe/Berlin");
    const Json map = Json::parse(R"({
        "id": "e1", "source": "microsoft", "connectionId": "w1", "accountEmail": "a@x",
        "meetingKeys": ["k1", 3, "k2"], "summary": "  Standup ", "location": "   ",
        "start": {"dateTime": "2025-03-04T09:30:00Z", "timeZone": "UTC"}, "end": {"dateTime": "2025-03-04T10:00:00Z"},
        "attendees": [{"email": "b@x", "isSelf": true, "isOptional": "true"}, 7],
        "organizer": {"email": "o@x", "displayName": "Org"}, "isRecurring": "true",
        "concurrentEvents": [{"id": "c1", "summary": "", "start": {"date": "2025-03-04"},
                              "concurrentEvents": [{"id": "deep"}]}, "x"]})");
    const CalendarEventPreview e = CalendarEventPreview::fromJson(map);
    EXPECT_EQ(e.source, CalendarProvider::microsoft);
    EXPECT_EQ(e.provider, CalendarProvider::microsoft);  // no "provider": the source's
    EXPECT_EQ(e.meetingKeys, (QStringList{"k1", "k2"}));
    EXPECT_EQ(e.title, "  Standup ");  // a non-blank title stays untrimmed
    EXPECT_FALSE(e.location);
    ASSERT_TRUE(e.start);
    EXPECT_EQ(e.start->toMSecsSinceEpoch(), QDateTime(QDate(2025, 3, 4), QTime(9, 30), QTimeZone::utc()).toMSecsSinceEpoch());
    EXPECT_EQ(e.start->timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(e.isAllDay);
    EXPECT_EQ(e.timeZone, "UTC");
    ASSERT_EQ(e.attendees.size(), 1u);
    EXPECT_TRUE(e.attendees[0].isSelf);
    EXPECT_FALSE(e.attendees[0].isOptional);
    EXPECT_EQ(e.organizerName, "Org");
    EXPECT_FALSE(e.isRecurring);
    ASSERT_EQ(e.concurrentEvents.size(), 1u);
    const CalendarEventPreview &c = e.concurrentEvents[0];
    EXPECT_EQ(c.title, "Untitled event");
    EXPECT_TRUE(c.isAllDay);
    EXPECT_FALSE(c.start);
    EXPECT_EQ(c.startDate, QDateTime(QDate(2025, 3, 4), QTime(0, 0)));
    EXPECT_TRUE(c.concurrentEvents.empty());  // one level deep
    EXPECT_EQ(c.provider, CalendarProvider::google);
}

TEST(CalendarEventRead, AnAllDayEventStartsAtItsDaysFirstMomentAlsoWhereMidnightIsSkipped) {
    // Santiago's and Havana's clocks go from 00:00 to 01:00 on these days; Berlin's changes at night.
    const std::pair<const char *, QDate> days[] = {{"America/Santiago", QDate(2026, 9, 6)},
                                                   {"America/Havana", QDate(2026, 3, 8)},
                                                   {"Europe/Berlin", QDate(2026, 10, 25)}};
    for (const auto &[zoneName, day] : days) {
        rozi::test::ScopedTimeZone zone(zoneName);
        const CalendarEventPreview e = CalendarEventPreview::fromJson(
            Json{{"id", "a"},
                 {"start", {{"date", day.toString(Qt::ISODate).toStdString()}}},
                 {"end", {{"date", day.addDays(1).toString(Qt::ISODate).toStdString()}}}});
        ASSERT_TRUE(e.startDate && e.endDate) << zoneName;
        EXPECT_TRUE(e.startDate->isValid()) << zoneName;
        EXPECT_EQ(e.startDate->date(), day) << zoneName;
        EXPECT_EQ(*e.startDate, day.startOfDay()) << zoneName;
        EXPECT_EQ(*e.endDate, day.addDays(1).startOfDay()) << zoneName;
        EXPECT_LT(*e.startDate, *e.endDate) << zoneName;
    }
}

TEST(CalendarEventRead, WrongTypesFailTheEventButOnlySkipAConcurrentOrWindowEntry) {
    for (const char *bad : {R"({"id": 5})", R"({"attendees": {"email": "x"}})", R"({"start": {"dateTime": "soon"}})",
                            R"({"end": {"date": "2025-13-40"}})", R"({"meetingKeys": "k"})"})
        EXPECT_THROW(CalendarEventPreview::fromJson(Json::parse(bad)), CalendarEventParseError) << bad;
    // Not maps: ignored, not failures.
    EXPECT_NO_THROW(CalendarEventPreview::fromJson(Json::parse(R"({"start": "today", "organizer": 3})")));

    rozi::test::ScopedLogCapture logs;
    const CalendarEventPreview outer = CalendarEventPreview::fromJson(
        Json::parse(R"({"id": "o", "concurrentEvents": [{"id": "a"}, {"id": 9}, {"id": "b"}]})"));
    ASSERT_EQ(outer.concurrentEvents.size(), 2u);
    EXPECT_EQ(outer.concurrentEvents[1].id, "b");
    EXPECT_TRUE(logs->contains("Skipped concurrent event 1"));

    const CalendarWindow window = calendarWindowFromAnswer(Json::parse(
        R"({"events": [{"id": "a"}, {"id": "b", "summary": 3}, "x", {"id": "c"}], "unavailableConnections": ["w", 1]})"));
    ASSERT_EQ(window.events.size(), 2u);
    EXPECT_EQ(window.events[1].id, "c");
    EXPECT_EQ(window.unavailableConnections, QStringList{"w"});
    EXPECT_TRUE(logs->contains("Skipped calendar window event 1"));
    EXPECT_TRUE(calendarWindowFromAnswer(Json::object()).events.empty());
}

// ---- one meeting

CalendarEventPreview ev(const char *id, int startMinutes, int endMinutes, QStringList keys = {},
                        std::optional<QString> connection = std::nullopt) {
    CalendarEventPreview e;
    if (id) e.id = QString::fromUtf8(id);
    e.title = QString::fromUtf8(id ? id : "none");
    e.start = kStart.addSecs(startMinutes * 60);
    e.end = kStart.addSecs(endMinutes * 60);
    e.meetingKeys = std::move(keys);
    e.connectionId = std::move(connection);
    return e;
}

TEST(CalendarSameMeeting, KeysDecideWhenBothHaveThemElsePickIdentity) {
    struct Case {
        const char *name;
        CalendarEventPreview a, b;
        bool same, matches;
    } cases[] = {
        {"shared_key", ev("a", 0, 30, {"k1", "k2"}), ev("b", 0, 30, {"k2"}, "w"), true, true},
        {"keys_none_shared_same_pick", ev("a", 0, 30, {"k1"}), ev("a", 0, 30, {"k2"}), false, true},
        {"no_keys_primary_equals_absent", ev("a", 0, 30), ev("a", 0, 30, {}, "primary"), true, true},
        {"one_side_keys_same_pick", ev("a", 0, 30, {"k1"}), ev("a", 0, 30), true, true},
        {"other_connection", ev("a", 0, 30), ev("a", 0, 30, {}, "w"), false, false},
        {"no_id", ev(nullptr, 0, 30), ev(nullptr, 0, 30), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a.isSameMeeting(c.b), c.same) << c.name;
        EXPECT_EQ(c.b.isSameMeeting(c.a), c.same) << c.name;
        EXPECT_EQ(c.a.matchesPick(&c.b), c.matches) << c.name;
    }
    EXPECT_FALSE(ev("a", 0, 30).matchesPick(nullptr));
}

TEST(CalendarInviteCandidates, OnePerMeetingByStartThenPosition) {
    CalendarEventPreview main = ev("a", 0, 30, {"ka"});
    main.concurrentEvents = {ev("c", 10, 20), ev("same-as-a", -2, 40, {"ka"}), ev("b", 10, 40), ev("late", 90, 120)};
    auto ids = [&](int minute) {
        QStringList out;
        for (const CalendarEventPreview &e : main.inviteCandidates(kStart.addSecs(minute * 60))) out << *e.id;
        return out;
    };
    EXPECT_EQ(ids(-5), QStringList{"a"});                   // 300 s before the start: in
    EXPECT_EQ(ids(6), (QStringList{"a", "c", "b"}));        // same start: listed order, not title
    EXPECT_EQ(ids(35), (QStringList{"a", "b"}));            // 300 s after a's end: still in
    EXPECT_EQ(ids(36), (QStringList{"same-as-a", "b"}));    // a gone: its twin is no longer a repeat
    CalendarEventPreview allDay;
    allDay.id = QStringLiteral("d");
    EXPECT_FALSE(allDay.isInActiveWindow(kStart));
    allDay.startDate = kStart;  // no end: the window closes 300 s after the start
    EXPECT_TRUE(allDay.isInActiveWindow(kStart.addSecs(300)));
    EXPECT_FALSE(allDay.isInActiveWindow(kStart.addSecs(301)));
}

// ---- prompt triggers

TEST(PromptTriggerKeys, OccurrenceKeysRecogniseTheSameMeetingOnAnotherPath) {
    rozi::test::ScopedTimeZone zone("Etc/GMT-2");  // two hours ahead of UTC
    PromptTrigger polled;
    polled.eventId = QStringLiteral("e1");
    polled.start = QDateTime(QDate(2025, 3, 4), QTime(9, 30));
    polled.event = ev("e1", 0, 30, {"m1"}, "W");
    EXPECT_EQ(polled.occurrenceKey(), "e1|2025-03-04T07:30:00.000Z");
    EXPECT_EQ(polled.writtenOccurrenceKeys(), (QStringList{"W|e1|2025-03-04T07:30:00.000Z", "m1"}));
    EXPECT_EQ(polled.checkedOccurrenceKeys().last(), "e1|2025-03-04T07:30:00.000Z");

    PromptTrigger reminder = polled;
    reminder.event.reset();
    reminder.connectionId = QStringLiteral("W");
    EXPECT_EQ(reminder.writtenOccurrenceKeys().first(), polled.writtenOccurrenceKeys().first());
    reminder.connectionId = QStringLiteral("X");
    for (const QString &key : reminder.checkedOccurrenceKeys())
        if (key != reminder.occurrenceKey()) EXPECT_FALSE(polled.writtenOccurrenceKeys().contains(key)) << key.toStdString();

    PromptTrigger bare;
    bare.eventId = QStringLiteral("e2");
    bare.start = polled.start;
    EXPECT_EQ(bare.writtenOccurrenceKeys(), QStringList{"primary|e2|2025-03-04T07:30:00.000Z"});
}

TEST(PromptTriggerKeys, ApplicationTriggersTitlesAndEquality) {
    const QDateTime at = kStart;
    const PromptTrigger zoom = PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, at, std::nullopt, 3);
    const PromptTrigger zoomWithEvent = PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, at, ev("s", 0, 30), 3);
    EXPECT_EQ(zoom.eventId, "applicationActivity:zoom:3");
    EXPECT_EQ(zoomWithEvent.title, "Zoom");
    EXPECT_EQ(zoom, zoomWithEvent);
    EXPECT_EQ(qHash(zoom), qHash(zoomWithEvent));
    EXPECT_EQ(zoom.writtenOccurrenceKeys(), QStringList{"applicationActivity|zoom|3"});
    const PromptTrigger browser = PromptTrigger::applicationActivity(DetectedMeetingApp::browser, at, std::nullopt, 1);
    const PromptTrigger browserWithEvent = PromptTrigger::applicationActivity(DetectedMeetingApp::browser, at, ev("Standup", 0, 30), 1);
    EXPECT_EQ(browser.title, "Web browsers");
    EXPECT_EQ(browserWithEvent.title, "Standup");
    EXPECT_NE(browser, browserWithEvent);
}

TEST(PromptTriggerKeys, NotificationReasonsReadExactly) {
    EXPECT_EQ(notificationReasonFromWire(QStringLiteral("autoDismissed")), NotificationReason::autoDismissed);
    EXPECT_EQ(notificationReasonFromWire(QStringLiteral("AutoDismissed")), NotificationReason::unknown);
    EXPECT_EQ(notificationReasonFromWire(std::nullopt), NotificationReason::unknown);
    for (NotificationReason r : {NotificationReason::accepted, NotificationReason::showFailed, NotificationReason::evicted})
        EXPECT_EQ(notificationReasonFromWire(notificationReasonWire(r)), r);
    for (DetectedMeetingApp app : kDetectedMeetingApps) EXPECT_EQ(detectedMeetingAppFromId(detectedMeetingAppId(app)), app);
}

}  // namespace
