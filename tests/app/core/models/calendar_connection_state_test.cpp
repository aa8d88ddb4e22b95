// The calendar fields of the user document as the connection state: every field falls back on its
// own (the token fallback of older documents, e-mails only when connected, providers, the Microsoft
// reconnect flag, the Outlook attempt and the extra accounts), and device events folded into the
// cloud's next event.
#include "core/models/calendar_connection_state.h"
#include "core/models/calendar_event_merger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using firebase::Map;
using firebase::Value;
using firebase::Array;

CalendarConnectionState read(const Map &m) { return CalendarConnectionState::fromDocument(&m); }

Map extra(const Value &id, const Value &provider, const Value &status, std::optional<Value> email = std::nullopt) {
    Map m{{"id", id}, {"provider", provider}, {"status", status}};
    if (email) m.set("email", *email);
    return m;
}

TEST(CalendarConnectionStateRead, UserDocumentFieldsFallBackOneByOne) {
    struct Case {
        const char *name;
        Map doc;
        bool connected;
        std::optional<QString> email;
        CalendarProvider provider;
        bool reconnect;
    };
    const std::vector<Case> cases{
        {"empty document", {}, false, std::nullopt, CalendarProvider::google, false},
        {"token only (older document)", {{"calendarToken", Value("t")}}, true, std::nullopt, CalendarProvider::google, false},
        {"token as a map", {{"calendarToken", Value(Map{{"x", 1}})}}, true, std::nullopt, CalendarProvider::google, false},
        {"null token", {{"calendarToken", Value()}}, false, std::nullopt, CalendarProvider::google, false},
        {"false wins over a token", {{"calendarConnected", false}, {"calendarToken", "t"}}, false, std::nullopt,
         CalendarProvider::google, false},
        {"mistyped flag falls back to the token", {{"calendarConnected", "yes"}, {"calendarToken", "t"}}, true,
         std::nullopt, CalendarProvider::google, false},
        {"e-mail when connected", {{"calendarConnected", true}, {"calendarAccountEmail", "a@x.com"}}, true,
         QString("a@x.com"), CalendarProvider::google, false},
        {"empty e-mail", {{"calendarConnected", true}, {"calendarAccountEmail", ""}}, true, std::nullopt,
         CalendarProvider::google, false},
        {"numeric e-mail", {{"calendarConnected", true}, {"calendarAccountEmail", 7}}, true, std::nullopt,
         CalendarProvider::google, false},
        {"e-mail dropped when not connected", {{"calendarConnected", false}, {"calendarAccountEmail", "a@x.com"}}, false,
         std::nullopt, CalendarProvider::google, false},
        {"Microsoft with reconnect", {{"calendarConnected", true}, {"calendarProvider", "microsoft"},
                                      {"calendarReconnectRequired", true}},
         true, std::nullopt, CalendarProvider::microsoft, true},
        {"reconnect as text is not true", {{"calendarProvider", "microsoft"}, {"calendarReconnectRequired", "true"}},
         false, std::nullopt, CalendarProvider::microsoft, false},
        {"other case reads Google, reconnect ignored", {{"calendarProvider", "Microsoft"}, {"calendarReconnectRequired", true}},
         false, std::nullopt, CalendarProvider::google, false},
        {"Apple ignores reconnect", {{"calendarProvider", "apple"}, {"calendarReconnectRequired", true}}, false,
         std::nullopt, CalendarProvider::apple, false},
    };
    for (const Case &c : cases) {
        const CalendarConnectionState s = read(c.doc);
        EXPECT_EQ(s.connected, c.connected) << c.name;
        EXPECT_EQ(s.email, c.email) << c.name;
        EXPECT_EQ(s.provider, c.provider) << c.name;
        EXPECT_EQ(s.reconnectRequired, c.reconnect) << c.name;
    }
    EXPECT_EQ(CalendarConnectionState::fromDocument(nullptr), CalendarConnectionState{});
    EXPECT_EQ(read({{"calendarConnected", true}, {"calendarAccountEmail", "secret@x.com"}}).toString(),
              "CalendarConnectionState(connected: true, email: <set>)");
}

TEST(CalendarConnectionStateRead, ConnectAttemptNeedsMicrosoftAnIdAndAKnownStatus) {
    const Map good{{"provider", "microsoft"}, {"id", "att-1"}, {"status", "pending"}};
    EXPECT_TRUE(CalendarConnectAttempt::parse(Value(good)));
    struct Refused {
        const char *name;
        Map attempt;
    };
    const std::vector<Refused> refused{
        {"google", {{"provider", "google"}, {"id", "a"}, {"status", "pending"}}},
        {"blank id", {{"provider", "microsoft"}, {"id", "  "}, {"status", "pending"}}},
        {"numeric id", {{"provider", "microsoft"}, {"id", 5}, {"status", "pending"}}},
        {"expired status", {{"provider", "microsoft"}, {"id", "a"}, {"status", "expired"}}},
    };
    for (const Refused &r : refused) EXPECT_FALSE(CalendarConnectAttempt::parse(Value(r.attempt))) << r.name;
    EXPECT_FALSE(CalendarConnectAttempt::parse(Value("not a map")));

    Map full = good;
    full.set("status", "failed");
    full.set("targetConnectionId", "");
    full.set("reason", "");
    full.set("adminConsentUrl", 3);
    full.set("createdAt", Value(1'700'000'000'123.9));
    full.set("expiresAt", Value(firebase::Timestamp::fromMilliseconds(1'700'000'600'000)));
    full.set("alreadyConnected", "true");
    full.set("reconnect", true);
    const auto a = CalendarConnectAttempt::parse(Value(full));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, CalendarConnectAttemptStatus::failed);
    EXPECT_EQ(a->targetConnectionId, std::nullopt) << "an empty target is none";
    EXPECT_EQ(a->reason, QString("")) << "an empty reason text is kept";
    EXPECT_EQ(a->adminConsentUrl, std::nullopt);
    EXPECT_EQ(a->createdAt->toMSecsSinceEpoch(), 1'700'000'000'123) << "whole milliseconds";
    EXPECT_EQ(a->expiresAt->toMSecsSinceEpoch(), 1'700'000'600'000);
    EXPECT_FALSE(a->alreadyConnected);
    EXPECT_TRUE(a->reconnect);

    EXPECT_FALSE(calendarFieldDate(Value(8.64e15 + 1)));
    EXPECT_TRUE(calendarFieldDate(Value(qint64(8'640'000'000'000'000))));
    EXPECT_FALSE(calendarFieldDate(Value(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(calendarFieldDate(Value(std::nan(""))));
    EXPECT_FALSE(calendarFieldDate(Value("1700000000000")));
}

TEST(CalendarConnectionStateRead, ExtraAccountsKeepTheFirstOfAnIdAndSkipWhatDoesNotRead) {
    const Map doc{{"calendarExtraAccounts",
                   Value(Array{Value(extra("g1", "google", "active", Value("g1@x.com"))),
                               Value(extra("g1", "microsoft", "active")),             // repeated id
                               Value(extra("primary", "google", "active")),           // reserved id
                               Value(extra("a1", "apple", "active")),                 // provider
                               Value(extra("p1", "google", "pending")),               // status
                               Value(extra("n1", "google", "active", Value(4))),      // numeric e-mail
                               Value(extra(" ", "google", "active")),                 // blank id
                               Value("not a map"),
                               Value(extra("m1", "microsoft", "reconnectRequired", Value(""))),
                               Value(extra(" s1 ", "google", "active"))})}};
    const CalendarConnectionState s = read(doc);
    ASSERT_EQ(s.extraAccounts.size(), 3u);
    EXPECT_EQ(s.extraAccounts[0], (CalendarAccount{"g1", CalendarProvider::google, QString("g1@x.com"), CalendarAccountStatus::active}));
    EXPECT_EQ(s.extraAccounts[1], (CalendarAccount{"m1", CalendarProvider::microsoft, std::nullopt, CalendarAccountStatus::reconnectRequired}))
        << "an empty e-mail is listed without one";
    EXPECT_EQ(s.extraAccounts[2].id, " s1 ") << "the untrimmed id is kept";
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.hasAnyAccount());
    EXPECT_EQ(s.accounts().size(), 3u) << "not connected: only the extra accounts";
    EXPECT_TRUE(read({{"calendarExtraAccounts", Value(Map{})}}).extraAccounts.empty()) << "not a list";

    const CalendarConnectionState outlook = read({{"calendarConnected", true}, {"calendarProvider", "microsoft"},
                                                  {"calendarReconnectRequired", true}, {"calendarExtraAccounts", Value(Array{Value(extra("g1", "google", "active"))})}});
    const auto accounts = outlook.accounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].id, "primary");
    EXPECT_EQ(accounts[0].provider, CalendarProvider::microsoft);
    EXPECT_EQ(accounts[0].status, CalendarAccountStatus::reconnectRequired);
    EXPECT_EQ(accounts[1].id, "g1");
}

// ---- device events folded into the cloud's next event

CalendarEventPreview event(const char *id, const QDateTime &start, int minutes, QStringList keys = {},
                           CalendarProvider source = CalendarProvider::apple) {
    CalendarEventPreview e;
    e.id = QString::fromLatin1(id);
    e.source = e.provider = source;
    if (source == CalendarProvider::apple) e.connectionId = QStringLiteral("device");
    e.start = start;
    e.end = start.addSecs(minutes * 60);
    e.meetingKeys = std::move(keys);
    return e;
}

QStringList ids(const CalendarEventPreview &e) {
    QStringList out{*e.id};
    for (const auto &c : e.concurrentEvents) out << *c.id;
    return out;
}

TEST(CalendarDeviceMerge, DeviceEventsJoinTheCloudEventOnceAndOneLevelDeep) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    CalendarEventPreview cloud = event("cloud", now.addSecs(600), 30, {"k-cloud"}, CalendarProvider::google);
    cloud.unavailableConnections = {"c9"};
    cloud.concurrentEvents = {event("cloud-2", now.addSecs(900), 30, {"k-cloud2"}, CalendarProvider::google)};

    EXPECT_EQ(mergeDeviceEvents({}, now, std::nullopt), std::nullopt);
    // Duplicates of the cloud event and of its concurrent event change nothing.
    EXPECT_EQ(mergeDeviceEvents({event("d1", now.addSecs(600), 30, {"k-cloud"}), event("d2", now.addSecs(900), 30, {"k-cloud2"})},
                                now, cloud),
              cloud);

    // Earlier device event becomes the primary; the cloud event joins with its concurrent event
    // beside it; unavailable connections stay the cloud's.
    CalendarEventPreview early = event("early", now, 30, {"k-early"});
    early.concurrentEvents = {event("nested", now, 10)};
    const auto merged = mergeDeviceEvents({early}, now, cloud);
    ASSERT_TRUE(merged);
    EXPECT_EQ(ids(*merged), (QStringList{"early", "cloud", "cloud-2"}));
    EXPECT_EQ(merged->unavailableConnections, QStringList{"c9"});
    for (const auto &c : merged->concurrentEvents) EXPECT_TRUE(c.concurrentEvents.empty());

    // Equal starts: the cloud stays the primary.
    EXPECT_EQ(ids(*mergeDeviceEvents({event("same", now.addSecs(600), 30, {"k-same"})}, now, cloud)),
              (QStringList{"cloud", "same", "cloud-2"}));

    // The window: ended 6 minutes ago out, 4 minutes ago in, 25 hours ahead out; all-day out.
    CalendarEventPreview allDay = event("allday", now, 60, {"k-a"});
    allDay.isAllDay = true;
    const auto windowed = mergeDeviceEvents({event("ended6", now.addSecs(-3600), 54, {"k6"}), event("ended4", now.addSecs(-3600), 56, {"k4"}),
                                             event("later", now.addSecs(25 * 3600), 30, {"kl"}), allDay},
                                            now, std::nullopt);
    ASSERT_TRUE(windowed);
    EXPECT_EQ(ids(*windowed), (QStringList{"ended4"}));

    // Two device copies of one meeting give the first; only the 20 earliest are used.
    EXPECT_EQ(ids(*mergeDeviceEvents({event("copy-a", now, 30, {"k"}), event("copy-b", now, 30, {"k"})}, now, std::nullopt)),
              (QStringList{"copy-a"}));
    std::vector<CalendarEventPreview> many;
    for (int i = 29; i >= 0; --i) many.push_back(event(QString("d%1").arg(i).toLatin1().constData(), now.addSecs(i * 60), 5, {QString("k%1").arg(i)}));
    const auto capped = mergeDeviceEvents(many, now, std::nullopt);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->concurrentEvents.size(), 19u);
    EXPECT_EQ(*capped->id, "d0");
    EXPECT_EQ(*capped->concurrentEvents.back().id, "d19");

    // A cloud event without a start gives way to any device event.
    CalendarEventPreview undated = cloud;
    undated.start.reset();
    undated.end.reset();
    EXPECT_EQ(*mergeDeviceEvents({event("dev", now.addSecs(3600), 30, {"kd"})}, now, undated)->id, "dev");
}

}  // namespace
