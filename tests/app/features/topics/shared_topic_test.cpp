// Team topics: their records as the cloud functions answer them, the service over the loopback
// cloud's team topic functions and the member's private documents, and the controller's reloads,
// clean-up after vanished topics, private overlay, choices and notice.
#include "features/cloud/callable_service.h"
#include "support/shared_topic_controller_twin.h"
#include "features/topics/shared_topic_ports.h"
#include "features/topics/shared_topic_controller.h"
#include "support/team_topic_build_notice_twin.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/team_topic_build_notice_model.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>
#include <firebase/rest_codec.h>

#include <gtest/gtest.h>

#include "fake_cloud.h"

using namespace rozi::test;
using firebase::Array;
using firebase::Map;
using firebase::Value;

// GoogleTest finds this printer through the namespace of its argument. QString is a global type,
// so the function stands outside the unnamed namespace; within it, the lookup would miss it.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A valid topic with no optional field. An extra with a known key replaces that field, so
// topicMap({{"topicId", 7}}) spoils just the id; an extra with a new key is added.
Map topicMap(std::initializer_list<Map::Entry> extra = {}) {
    Map m{{"topicId", "t1"}, {"name", "Launch"}, {"createdByUid", "ann"}, {"status", "active"},
          {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}};
    for (const auto &[key, value] : extra) m.set(key, value);
    return m;
}

// Takes the map by value, so removing the key leaves the caller's map whole.
Map without(Map m, const char *key) {
    m.remove(QString::fromLatin1(key));
    return m;
}

// Reads a bare topic, a full one with odd values, a session and a people answer, and checks what
// stands in for absent or malformed optional fields. Required fields are the subject of the next
// test.
TEST(SharedTopicRecords, DecodeWithTheirDefaults) {
    const SharedTopic plain = SharedTopic::fromJson(Value(topicMap()));
    EXPECT_EQ(plain.access, QStringLiteral("everyone")) << "a missing access is the whole team";
    EXPECT_FALSE(plain.isRestricted());
    EXPECT_EQ(plain.memberCount, 0);
    EXPECT_EQ(plain.useOtherSessions, true) << "an absent choice builds on each other";
    EXPECT_EQ(plain.createdAt.timeSpec(), Qt::UTC) << "createdAt keeps the zone its text names";
    EXPECT_EQ(plain.updatedAt.timeSpec(), Qt::LocalTime) << "updatedAt is local time";
    // QDateTime compares instants across zones, so this holds in whatever zone the machine is set
    // to.
    EXPECT_EQ(plain.updatedAt, QDateTime(QDate(2026, 3, 2), QTime(10, 30), QTimeZone::utc())) << "the same instant";

    // The member count comes as the double 3.0, which is taken because it is whole. The null
    // colour reads as no colour, and createdAt carries an offset of two hours, which is the 7200
    // seconds checked below.
    const SharedTopic full = SharedTopic::fromJson(Value(topicMap({{"access", "restricted"},
                                                                   {"memberCount", 3.0},
                                                                   {"useOtherSessions", "yes"},
                                                                   {"color", Value()},
                                                                   {"description", "Plans"},
                                                                   {"createdAt", "2026-03-01T09:00:00+02:00"}})));
    EXPECT_TRUE(full.isRestricted());
    EXPECT_EQ(full.memberCount, 3);
    // Not the same as an absent choice: no key reads as true, while the text "yes" gives no choice
    // at all and raises no error.
    EXPECT_EQ(full.useOtherSessions, std::nullopt) << "a malformed choice reads as none";
    EXPECT_EQ(full.color, std::nullopt);
    EXPECT_EQ(full.description, QStringLiteral("Plans"));
    EXPECT_EQ(full.createdAt.offsetFromUtc(), 7200);

    // Ben did not create this topic, so his right to delete it can come from his role alone.
    SharedTopicAccess access;
    access.uid = QStringLiteral("ben");
    access.orgId = QStringLiteral("acme");
    access.policy = SharedTopicPolicy::MembersChoice;
    EXPECT_FALSE(plain.canDelete(access)) << "a member deletes only their own topics";
    access.role = QStringLiteral("admin");
    EXPECT_TRUE(plain.canDelete(access));
    // The policy goes before the role: the same admin may no longer delete once team topics are
    // switched off.
    access.policy = SharedTopicPolicy::EnforceOff;
    EXPECT_FALSE(access.available());
    EXPECT_FALSE(plain.canDelete(access));

    const SharedTopicSession session = SharedTopicSession::fromJson(Value(Map{{"ownerUid", "ben"},
                                                                               {"ownerDisplayName", "Ben"},
                                                                               {"sessionId", "s1"},
                                                                               {"title", "Weekly sync"},
                                                                               {"duration", 0.4},
                                                                               {"sessionType", "meeting"}}));
    EXPECT_FALSE(session.formerMember);
    EXPECT_EQ(session.startTime, std::nullopt);
    // Compared as a Value, so a duration rounded to a whole number, 0 here, would fail.
    EXPECT_EQ(session.duration, Value(0.4)) << "the duration passes through unchanged";

    // People and candidates hold the same kind of record. The two rights are given different
    // values so that a mix-up of the fields would show.
    const SharedTopicPeople people = SharedTopicPeople::fromJson(Value(Map{
        {"access", "restricted"},
        {"createdByUid", "ann"},
        {"people", Array{Value(Map{{"uid", "ann"}, {"label", "Ann"}})}},
        {"candidates", Array{Value(Map{{"uid", "ben"}, {"label", "Ben"}, {"formerMember", true}})}},
        {"canManageMode", true},
        {"canRemoveOthers", false}}));
    ASSERT_EQ(people.candidates.size(), 1u);
    EXPECT_TRUE(people.candidates[0].formerMember);
    EXPECT_FALSE(people.canRemoveOthers);
}

// Cases built on topicMap() or on the session sample spoil one field of a valid record, so the
// refusal can be laid to that field.
TEST(SharedTopicRecords, RefuseMissingOrMistypedRequiredFields) {
    // A valid session that the cases below copy. Their lambdas capture it by value and change a
    // further copy, as a capture is constant inside a lambda that is not mutable.
    const Map session{{"ownerUid", "ben"}, {"ownerDisplayName", "Ben"}, {"sessionId", "s1"},
                      {"title", "x"},      {"duration", 60},            {"sessionType", "meeting"}};
    // The member count has three ways to fail: a text, a fraction, and 1e300, which is whole but
    // fits no integer type and so has to be refused before it is converted.
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"topic without name", [] { SharedTopic::fromJson(Value(without(topicMap(), "name"))); }},
        {"topic id a number", [] { SharedTopic::fromJson(Value(topicMap({{"topicId", 7}}))); }},
        {"updatedAt not a date", [] { SharedTopic::fromJson(Value(topicMap({{"updatedAt", "yesterday"}}))); }},
        {"createdAt missing", [] { SharedTopic::fromJson(Value(without(topicMap(), "createdAt"))); }},
        {"memberCount text", [] { SharedTopic::fromJson(Value(topicMap({{"memberCount", "3"}}))); }},
        {"memberCount a fraction", [] { SharedTopic::fromJson(Value(topicMap({{"memberCount", 2.5}}))); }},
        {"memberCount beyond any integer", [] { SharedTopic::fromJson(Value(topicMap({{"memberCount", 1e300}}))); }},
        {"topic not a map", [] { SharedTopic::fromJson(Value("t1")); }},
        {"session duration text", [session] {
             Map m = session;
             m.set("duration", "60");
             SharedTopicSession::fromJson(Value(m));
         }},
        {"session start not a date", [session] {
             Map m = session;
             m.set("startTime", "soon");
             SharedTopicSession::fromJson(Value(m));
         }},
        {"session without owner", [session] { SharedTopicSession::fromJson(Value(without(session, "ownerUid"))); }},
        {"people without candidates", [] {
             SharedTopicPeople::fromJson(Value(Map{{"access", "everyone"}, {"createdByUid", "a"}, {"people", Array{}},
                                                   {"canManageMode", true}, {"canRemoveOthers", true}}));
         }},
        {"person label missing", [] { SharedTopicPerson::fromJson(Value(Map{{"uid", "a"}})); }},
    };
    for (const auto &[name, decode] : cases) {
        SCOPED_TRACE(name);
        // The type matters: a bad record must come out as the format error, and some other
        // exception would fail the case.
        EXPECT_THROW(decode(), SharedTopicFormatError);
    }
}

// Reading is allowed on three conditions together: the status is "ok", the choice is the boolean
// true, and the change time is there as a key holding null or a date. An answer that fails one
// gives an empty result and no exception.
TEST(SharedTopicRecords, ASessionReadIsAllowedOnlyWhenTheTopicBuildsOnItsSessions) {
    // The key "extra" is there to be dropped; the other four are the texts a reader keeps.
    const Map row{{"date", "2026-03-01"}, {"title", "Kick-off"}, {"recap", "r"}, {"meeting_minutes", "m"}, {"extra", 1}};
    struct Case {
        const char *name;
        Map answer;
        bool allowed;
    };
    // Lays the fields of a case over an answer that already holds a context text and a session.
    // Refused cases thus carry content too, and the test can see that it is thrown away.
    auto answer = [&](std::initializer_list<Map::Entry> fields) {
        Map m{{"contextText", "Goals"}, {"sessions", Array{Value(row)}}};
        for (const auto &[k, v] : fields) m.set(k, v);
        return m;
    };
    // The pairs to compare are the null change time, which is accepted, against the absent key,
    // which is not, and the boolean true against the number 1.
    const Case cases[] = {
        {"ok, true, null change time", answer({{"status", "ok"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", Value()}}), true},
        {"ok, true, a date-time", answer({{"status", "ok"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", "2026-03-01T10:00:00Z"}}), true},
        {"change time key absent", answer({{"status", "ok"}, {"useOtherSessions", true}}), false},
        {"change time not a date", answer({{"status", "ok"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", "later"}}), false},
        {"choice off", answer({{"status", "ok"}, {"useOtherSessions", false}, {"useOtherSessionsChangedAt", Value()}}), false},
        {"choice as 1", answer({{"status", "ok"}, {"useOtherSessions", 1}, {"useOtherSessionsChangedAt", Value()}}), false},
        {"status other", answer({{"status", "denied"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", Value()}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SharedTopicContext read = SharedTopicContext::sessionReadFromJson(Value(c.answer));
        EXPECT_EQ(read.allowed, c.allowed);
        if (c.allowed) {
            EXPECT_EQ(read.contextText, QStringLiteral("Goals"));
            ASSERT_EQ(read.sessions.size(), 1u);
            EXPECT_EQ(read.sessions[0].keys(), QStringList({"date", "title", "recap", "meeting_minutes"})) << "only the four texts are kept";
        } else {
            // The answer did carry "Goals" and a session, so empty values here show that a refused
            // read passes nothing on.
            EXPECT_TRUE(read.contextText.isEmpty());
            EXPECT_TRUE(read.sessions.empty());
        }
    }
}

// ---- over the loopback cloud

struct TeamCloud : ::testing::Test {
    // Declared first, so it is in force before the cloud and the app are made and stays until they
    // are gone.
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    QTemporaryDir dir;
    // Declared before the app and so destroyed after it, because the app's auth keeps its address.
    InMemorySecureStorage storage;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString ann, ben, cid;
    // Set to false, the database lookup gives null, as for an account whose storage is not ready
    // yet.
    bool regionalReady = true;
    // Scripted answers by function name; the loopback cloud answers the others.
    std::map<QString, std::function<Map(const Map &)>> scripted;
    // The name and request of a call, noted before it is answered, so scripted, forwarded and
    // failing calls alike can be looked at afterwards.
    std::vector<std::pair<QString, Map>> calls;

    // The order counts: the cloud has to run before it can give the client options, the app needs
    // its storage before the sign-in, and the callable service gets the app last. Tests then start
    // with Ann signed in.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        ASSERT_NE(cloud.start(), 0);
        cloud.installDevelopmentFunctions();
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        // The claims in the third argument carry the organisation and role. Ann and Ben share
        // "acme" as plain members, while the third user belongs to another organisation.
        ann = cloud.createUser("ann@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ann");
        ben = cloud.createUser("ben@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ben");
        cid = cloud.createUser("cid@example.com", "secret-pw", Map{{"orgId", "other"}, {"role", "owner"}}, "Cid");
        runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        CallableService::setApp(app.get());
    }
    // Both static pointers lead to members of this fixture, so they are cleared before the members
    // are destroyed.
    void TearDown() override {
        CallableService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    // Gives a real service whose calls are noted in "calls" and then answered by a script or by
    // the loopback cloud. Its functions point into the fixture, so the service must not outlive
    // it.
    std::unique_ptr<SharedTopicService> service() {
        auto call = [this](QString name, Map request) -> QCoro::Task<Map> {
            calls.emplace_back(name, request);
            // Looked up when the call is made, so a test can add or replace a script after the
            // service exists.
            if (auto it = scripted.find(name); it != scripted.end()) co_return it->second(request);
            // Lives in the coroutine's frame, so it is still there when the call it started
            // finishes after a suspension.
            CallableService callables;
            QCoro::Task<Map> calling = callables.call(name, request);
            co_return co_await std::move(calling);
        };
        // Hands out Firestore for the signed-in user alone; another uid or a database that is not
        // ready gives null.
        auto database = [this](const QString &uid) -> firebase::Firestore * {
            return regionalReady && uid == app->auth().currentUid() ? &app->firestore() : nullptr;
        };
        // The last function answers whether the notice flag belongs in the cloud. False keeps it
        // in the local preferences.
        return std::make_unique<SharedTopicService>(call, database, [](QString) -> QCoro::Task<bool> { co_return false; });
    }
    int requestsTo(const char *part) const { return int(cloud.requestsTo(QLatin1String(part)).size()); }
    // Organisation and topic make up one document id, joined by two underscores: for topic "t1"
    // the path ends in acme__t1.
    QString privatePathOf(const QString &topicId) const { return "users/" + ann + "/shared_topic_chats/acme__" + topicId; }
    // Writes the chat items c0, c1 and so on, one millisecond apart, and then the topic's private
    // document itself. A count of 2 therefore leaves three documents, the number other tests
    // compare with.
    void putChatItems(const QString &topicId, int count) {
        for (int i = 0; i < count; ++i)
            cloud.putDocument("(default)", privatePathOf(topicId) + "/chat_items/c" + QString::number(i),
                              Map{{"sender", "ChatItemSender.user"},
                                  {"message", "m"},
                                  {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000 + i))},
                                  {"is_sent", true},
                                  {"is_loading", false}});
        cloud.putDocument("(default)", privatePathOf(topicId), Map{{"overview", "Kept"}});
    }
};

// Takes two topics through their life on the loopback cloud: created, listed, updated, their
// people changed, removed. It checks both what the service sends and what it makes of the answers.
TEST_F(TeamCloud, CreatedTopicsAreListedForThePeopleWhoMaySeeThem) {
    auto svc = service();
    // The empty context text still travels, as the key list below shows, while the two arguments
    // given as nullopt are left out of the request.
    const SharedTopic launch = runTask(svc->create("acme", "Launch", "", "restricted", std::nullopt, QStringLiteral("Plans"), std::nullopt,
                                                   QStringList{ann, ben}, false));
    EXPECT_EQ(calls.back().second.keys(), QStringList({"orgId", "name", "contextText", "access", "memberUids", "description", "useOtherSessions"}))
        << "only given fields travel, in their order";
    EXPECT_TRUE(launch.isRestricted());
    EXPECT_EQ(launch.createdByUid, ann);
    EXPECT_EQ(launch.useOtherSessions, false);
    runTask(svc->create("acme", "Open", "ctx", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    EXPECT_FALSE(calls.back().second.contains(u"memberUids")) << "members go only with a restricted topic";

    std::vector<SharedTopic> listed = runTask(svc->list("acme"));
    ASSERT_EQ(listed.size(), 2u);

    // A fresh change set with one field filled in; the topic was created with this choice off, so
    // the update really changes it.
    SharedTopicChanges changes;
    changes.useOtherSessions = true;
    const SharedTopic updated = runTask(svc->update("acme", launch.topicId, changes));
    EXPECT_EQ(updated.useOtherSessions, true);
    EXPECT_TRUE(updated.useOtherSessionsChangedAt.has_value()) << "the server stamps a changed choice";

    const SharedTopicPeople people = runTask(svc->getAccess("acme", launch.topicId));
    ASSERT_EQ(people.people.size(), 2u);
    EXPECT_EQ(people.people[0].label, QStringLiteral("Ann"));
    EXPECT_TRUE(people.candidates.empty());
    runTask(svc->manageAccess("acme", launch.topicId, std::nullopt, "remove", ben, std::nullopt));
    // One candidate and not two: the third user, of another organisation, is not offered.
    EXPECT_EQ(runTask(svc->getAccess("acme", launch.topicId)).candidates.size(), 1u) << "Ben can be added again";

    // Ann's claims name "acme", and the refusal reaches the caller as the functions exception, not
    // as an empty list.
    EXPECT_THROW(runTask(svc->list("other")), firebase::FirebaseFunctionsException) << "another organisation's topics are refused";
    runTask(svc->remove("acme", launch.topicId));
    EXPECT_EQ(runTask(svc->list("acme")).size(), 1u);
}

// The development cloud keeps to what the App tells its users: closing a whole-team topic keeps it
// for the caller and those who filed sessions under it; a restricted topic is seen by its people
// and by owners and admins (who may add themselves), and not by a creator who left it.
TEST_F(TeamCloud, ARestrictedTopicIsSeenByItsPeopleAndTheAdminsOnly) {
    const QString dee = cloud.createUser("dee@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "admin"}}, "Dee");
    auto svc = service();
    // Sorted, so the comparison does not depend on the order of the listing.
    const auto titles = [&] {
        QStringList out;
        for (const SharedTopic &t : runTask(svc->list("acme"))) out << t.name;
        out.sort();
        return out;
    };
    // Keeps the order of the answer, so the expected lists below also fix who comes first.
    const auto uids = [&](const QString &topicId) {
        QStringList out;
        for (const SharedTopicPerson &p : runTask(svc->getAccess("acme", topicId)).people) out << p.uid;
        return out;
    };
    const SharedTopic open = runTask(svc->create("acme", "Open", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    // Ben's session names the topic and its organisation. This record is what keeps him among the
    // people when the topic is closed below.
    cloud.putDocument("(default)", "users/" + ben + "/sessions/s1",
                      Map{{"title", "Kickoff"}, {"topicId", Value(open.topicId)}, {"topicOrgId", "acme"},
                          {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'767'225'600'000))}});
    runTask(svc->manageAccess("acme", open.topicId, QStringLiteral("restricted"), "setMode", std::nullopt, std::nullopt));
    EXPECT_EQ(uids(open.topicId), QStringList({ann, ben})) << "the caller and the member who filed a session";

    const SharedTopic mine = runTask(svc->create("acme", "Mine", "", "restricted", std::nullopt, std::nullopt, std::nullopt, {ann}, true));
    // The sign-in changes on the same app, so the same service now calls as Dee. She is in neither
    // topic's people and sees both through her admin role.
    runTask(app->auth().signInWithEmailAndPassword("dee@example.com", "secret-pw"));
    EXPECT_EQ(titles(), QStringList({"Mine", "Open"})) << "an admin sees the restricted topics left out of";
    const SharedTopicPeople seen = runTask(svc->getAccess("acme", mine.topicId));
    EXPECT_TRUE(seen.canManageMode);
    // Adding takes a list of uids as the last argument, while removing takes one uid in the
    // argument before it.
    runTask(svc->manageAccess("acme", mine.topicId, std::nullopt, "add", std::nullopt, QStringList{dee}));
    EXPECT_EQ(uids(mine.topicId), QStringList({ann, dee}));

    runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    // Ann created the topic and is a plain member. Once she has removed herself, being the creator
    // gives her no way back in: the listing leaves the topic out and the access call is refused.
    runTask(svc->manageAccess("acme", mine.topicId, std::nullopt, "remove", ann, std::nullopt));
    EXPECT_EQ(titles(), QStringList({"Open"})) << "the creator who left no longer sees it";
    EXPECT_THROW(runTask(svc->getAccess("acme", mine.topicId)), firebase::FirebaseFunctionsException);
}

// The service walks the pages until the cursor is null. A cursor that has come before would make
// it go round for ever, so it ends in a format error, and a partial list is not returned.
TEST_F(TeamCloud, ListingFollowsPagesAndARepeatedCursorEndsIt) {
    auto svc = service();
    int page = 0;
    // Three pages: no cursor gives "a" and leads to p2, p2 gives "b" and leads to p3, and p3 gives
    // "c" with a null cursor.
    scripted["sharedTopicList"] = [&page](const Map &request) {
        const QString cursor = request.value(u"cursor").toString();
        ++page;
        if (cursor.isEmpty()) return Map{{"topics", Array{Value(topicMap({{"topicId", "a"}}))}}, {"nextCursor", "p2"}};
        if (cursor == "p2") return Map{{"topics", Array{Value(topicMap({{"topicId", "b"}}))}}, {"nextCursor", "p3"}};
        return Map{{"topics", Array{Value(topicMap({{"topicId", "c"}}))}}, {"nextCursor", Value()}};
    };
    const auto listed = runTask(svc->list("acme"));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].topicId, QStringLiteral("c"));
    // The first request has no cursor key at all, not one with a null value.
    EXPECT_FALSE(calls[0].second.contains(u"cursor"));
    EXPECT_EQ(calls[1].second.value(u"cursor"), Value("p2"));

    page = 0;
    scripted["sharedTopicList"] = [&page](const Map &request) {
        ++page;
        // Makes a loop: the first page leads to p1, p1 leads to p2, and p2 leads back to p1. The
        // repeat is seen in the third answer, before a fourth request is made.
        const QString next = request.value(u"cursor").toString() == "p2" ? QStringLiteral("p1") : (page == 1 ? QStringLiteral("p1") : QStringLiteral("p2"));
        return Map{{"topics", Array{Value(topicMap())}}, {"nextCursor", next}};
    };
    EXPECT_THROW(runTask(svc->list("acme")), SharedTopicFormatError);
    EXPECT_EQ(page, 3) << "p1, p2, then p1 again stops the listing";

    // Sends back the cursor it was asked with. For sessions a single page is read here, so the
    // check compares the next cursor with the one just given.
    scripted["sharedTopicListSessions"] = [](const Map &request) {
        return Map{{"sessions", Array{}}, {"nextCursor", request.value(u"cursor")}, {"updatedAt", "2026-03-02T10:30:00Z"}};
    };
    EXPECT_THROW(runTask(svc->sessions("acme", "t1", QStringLiteral("x"))), SharedTopicFormatError)
        << "a page naming itself as the next one";
    // The second entry is a number and not a topic. The good one beside it is not returned on its
    // own.
    scripted["sharedTopicList"] = [](const Map &) { return Map{{"topics", Array{Value(topicMap()), Value(7)}}, {"nextCursor", Value()}}; };
    EXPECT_THROW(runTask(svc->list("acme")), SharedTopicFormatError) << "one bad topic fails the listing";
}

// Two guards stand before a private document: ids that are empty or hold a slash are refused, and
// so is a write while the database lookup gives null. Neither may reach the network.
TEST_F(TeamCloud, PrivateStateIsReachedOnlyThroughPlainIdsAndAReadyDatabase) {
    auto svc = service();
    // A slash separates the parts of a Firestore path, so an id such as "t1/chat_items" would lead
    // to another place than the topic's own document. An empty id is refused for the uid,
    // organisation and topic alike.
    const std::vector<std::tuple<QString, QString, QString>> bad = {
        {ann, "", "t1"}, {ann, "acme", ""}, {ann, "ac/me", "t1"}, {ann, "acme", "t1/chat_items"}, {"", "acme", "t1"}, {ann + "/x", "acme", "t1"}};
    // Stored before recording starts, so there is something a wrong deletion could remove.
    putChatItems("t1", 2);
    cloud.recordRequests();
    for (const auto &[uid, org, topic] : bad) {
        SCOPED_TRACE((uid + "|" + org + "|" + topic).toStdString());
        EXPECT_THROW(SharedTopicService::privatePath(uid, org, topic), SharedTopicStateError);
        EXPECT_THROW(runTask(svc->deletePrivateState(uid, org, topic)), SharedTopicStateError);
        EXPECT_THROW(runTask(svc->saveOverview(uid, org, topic, "x", QDateTime::currentDateTime(), std::nullopt)), SharedTopicStateError);
    }
    regionalReady = false;
    // A try block and not EXPECT_THROW, because the message is checked as well. If nothing is
    // thrown, ADD_FAILURE marks the test as failed.
    try {
        runTask(svc->saveChat(ann, "acme", "t1", TopicChatItem{.id = "c9", .message = "hi", .timestamp = QDateTime::currentDateTime()}));
        ADD_FAILURE() << "wrote before the regional database was ready";
    } catch (const SharedTopicStateError &e) {
        EXPECT_STREQ(e.what(), "Regional account storage is not ready");
    }
    EXPECT_EQ(cloud.requests().size(), 0u) << "nothing was read or written";
    // Two chat items and the topic's document, as they were put there.
    EXPECT_EQ(cloud.documentPaths("(default)", privatePathOf("t1")).size(), 3u);
}

// Covers what a private document looks like once stored: overview keys without duplicates, a field
// removed and not left stale, chat fields in their order, and a large deletion split into commits.
TEST_F(TeamCloud, OverviewKeysAreSortedOnceAndTheDeletionGoesInBatches) {
    auto svc = service();
    // The 123 milliseconds are there so that the comparison after the read fails if the stored
    // time loses its fraction.
    const QDateTime at(QDate(2026, 3, 2), QTime(10, 0, 0, 123), QTimeZone::utc());
    runTask(svc->saveOverview(ann, "acme", "t1", "Plan", at, QStringList{"b", "a", "b"}));
    auto doc = cloud.document("(default)", privatePathOf("t1"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(u"overviewSessionKeys"), Value(Array{Value("a"), Value("b")}));
    SharedTopicPrivateState state = runTask(svc->privateState(ann, "acme", "t1"));
    EXPECT_EQ(state.overviewUpdatedAt, at);
    EXPECT_EQ(state.overviewSessionKeys, QStringList({"a", "b"}));
    // The document already holds the keys "a" and "b". Saving without keys has to take them out,
    // or they would seem to belong to the new overview.
    runTask(svc->saveOverview(ann, "acme", "t1", "Plan 2", at, std::nullopt));
    doc = cloud.document("(default)", privatePathOf("t1"));
    EXPECT_FALSE(doc->contains(u"overviewSessionKeys")) << "no keys remove the field";
    EXPECT_EQ(doc->value(u"overview"), Value("Plan 2"));

    TopicChatItem item{.id = "q1", .message = "What changed?", .timestamp = at};
    runTask(svc->saveChat(ann, "acme", "t1", item));
    const auto stored = cloud.document("(default)", privatePathOf("t1") + "/chat_items/q1");
    ASSERT_TRUE(stored);
    // The item's id is not among the fields; it is the last part of the document's path, "q1".
    EXPECT_EQ(stored->keys(), QStringList({"sender", "message", "timestamp", "is_sent", "is_loading"}));
    EXPECT_EQ(runTask(svc->privateState(ann, "acme", "t1")).messages.size(), 1u);

    // 950 items make two full batches of 400 and a rest of 150. The topic's own document follows
    // in a commit of its own.
    putChatItems("t2", 950);
    cloud.recordRequests();
    runTask(svc->deletePrivateState(ann, "acme", "t2"));
    std::vector<int> deletes;
    // Each commit body is JSON, so counting its "delete" keys gives the number of deletions it
    // carries.
    for (const auto &r : cloud.requestsTo(":commit")) deletes.push_back(int(QString::fromUtf8(r.body).count("\"delete\"")));
    EXPECT_EQ(deletes, (std::vector<int>{400, 400, 150, 1})) << "chat items in batches of 400, then the document";
    EXPECT_TRUE(cloud.documentPaths("(default)", privatePathOf("t2")).isEmpty());
}

// Checks first which claims send the flag to the cloud, then both places it can live in. A service
// is built by hand for each place, as the function that decides is its last argument.
TEST_F(TeamCloud, BuildNoticeFlagLivesInTheCloudOnlyForABooleanCloudSyncClaim) {
    EXPECT_TRUE(SharedTopicService::claimsUseCloudNotice(Map{{"cloudSync", true}}));
    EXPECT_FALSE(SharedTopicService::claimsUseCloudNotice(Map{{"cloudSync", "true"}})) << "the text is not the boolean";
    EXPECT_FALSE(SharedTopicService::claimsUseCloudNotice(Map{{"cloudSync", 1}}));
    EXPECT_FALSE(SharedTopicService::claimsUseCloudNotice(Map{}));

    SharedTopicService local([](QString, Map) -> QCoro::Task<Map> { co_return Map{}; }, [this](const QString &) { return &app->firestore(); },
                             [](QString) -> QCoro::Task<bool> { co_return false; });
    EXPECT_FALSE(runTask(local.buildNoticeSeen(ann)));
    runTask(local.markBuildNoticeSeen(ann));
    // The uid is part of the key, so accounts that share a machine have flags of their own.
    EXPECT_EQ(PreferencesStore::instance().getBool("team_topic_build_notice_v2_seen_" + ann), true);
    EXPECT_TRUE(runTask(local.buildNoticeSeen(ann)));
    EXPECT_TRUE(cloud.documentPaths("(default)", "users/" + ann + "/settings").isEmpty());

    SharedTopicService synced([](QString, Map) -> QCoro::Task<Map> { co_return Map{}; }, [this](const QString &) { return &app->firestore(); },
                              [](QString) -> QCoro::Task<bool> { co_return true; });
    // Ann's local flag was set just above, yet the synced service says unseen: it reads the cloud
    // and does not fall back to the preferences.
    EXPECT_FALSE(runTask(synced.buildNoticeSeen(ann)));
    runTask(synced.markBuildNoticeSeen(ann));
    // The cloud keeps a version number where the preferences keep a boolean.
    EXPECT_EQ(cloud.document("(default)", "users/" + ann + "/settings/team_topics")->value(u"buildNoticeVersion"), Value(2));
    EXPECT_TRUE(runTask(synced.buildNoticeSeen(ann)));
}

// A topic counts as unavailable when a cloud function says it is gone or not permitted. The code
// "unavailable" means a service to be tried later, and the same "permission-denied" from Firestore
// says nothing about the topic.
TEST(SharedTopicServiceErrors, OnlyCallableRefusalsMeanUnavailable) {
    using firebase::FirebaseFunctionsException;
    EXPECT_TRUE(SharedTopicService::isUnavailable(FirebaseFunctionsException("not-found", "gone")));
    EXPECT_TRUE(SharedTopicService::isUnavailable(FirebaseFunctionsException("permission-denied", "no")));
    EXPECT_FALSE(SharedTopicService::isUnavailable(FirebaseFunctionsException("unavailable", "later")));
    EXPECT_FALSE(SharedTopicService::isUnavailable(firebase::FirestoreException("permission-denied", "rules")));
    EXPECT_FALSE(SharedTopicService::isUnavailable(std::runtime_error("x")));
}

// ---- the controller

struct TeamController : TeamCloud {
    // Read again whenever the controller resolves its access, so a test changes the account or
    // policy here between two reloads.
    SharedTopicAccess access;
    std::vector<Map> listAnswers;  // one answer per listing; the last repeats
    // Counts listings from 1, and the count also picks the answer to give.
    int listings = 0;
    AsyncEvent *holdList = nullptr;
    std::unique_ptr<SharedTopicController> controller;

    // Runs the base first, since Ann's uid exists only once the cloud has created her.
    void SetUp() override {
        TeamCloud::SetUp();
        access.uid = ann;
        access.orgId = QStringLiteral("acme");
        access.role = QStringLiteral("member");
        access.policy = SharedTopicPolicy::MembersChoice;
        access.cloudSyncOn = true;
        SharedTopicControllerTwin::Script env;
        env.resolveAccess = [this](bool) -> QCoro::Task<SharedTopicAccess> {
            SharedTopicAccess now = access;  // co_return of a member would move it out
            co_return now;
        };
        auto svc = service();
        // The listing is scripted through its own call function, so a test can hold it.
        controller = std::make_unique<SharedTopicController>(std::move(svc), std::move(env));
        // The count is cut to the number of answers and reduced by one: with three answers,
        // listings 1, 2 and 3 take indexes 0, 1 and 2, and a fourth takes index 2 again. With no
        // answers the listing is empty.
        scripted["sharedTopicList"] = [this](const Map &) {
            ++listings;
            return listAnswers.empty() ? Map{{"topics", Array{}}, {"nextCursor", Value()}}
                                       : listAnswers[std::size_t(std::min<int>(listings, int(listAnswers.size())) - 1)];
        };
    }
    // A single final page with a topic for each id, alike but for the id.
    static Map listing(std::initializer_list<const char *> ids) {
        Array topics;
        for (const char *id : ids) topics.push_back(Value(topicMap({{"topicId", id}})));
        return Map{{"topics", Value(std::move(topics))}, {"nextCursor", Value()}};
    }
};

// A reload asked for during a run does not start beside it. The callers who come meanwhile share
// one further run, which begins after their request and so sees what changed before it.
TEST_F(TeamController, ReloadsAskedWhileOneRunsJoinOneMoreRun) {
    // Holds the first run inside its access lookup, so the later reloads are certain to come while
    // it is under way.
    AsyncEvent gate;
    int resolves = 0;
    SharedTopicControllerTwin::Script env;
    env.resolveAccess = [&](bool) -> QCoro::Task<SharedTopicAccess> {
        ++resolves;
        if (resolves == 1) co_await gate;
        SharedTopicAccess now = access;
        co_return now;
    };
    // Takes the place of the controller from SetUp, whose access lookup neither counts nor waits.
    controller = std::make_unique<SharedTopicController>(service(), std::move(env));
    listAnswers = {listing({"a"})};
    bool firstDone = false;
    // A named closure: the coroutine reads its captures after the first suspension.
    auto firstBody = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> r = controller->reload();
        co_await std::move(r);
        firstDone = true;
    };
    auto first = firstBody();
    // The task has run up to the gate by the time the call returns, so loading is already true
    // with no event loop in between.
    EXPECT_TRUE(controller->loading());
    QCoro::Task<void> second = controller->reload();
    QCoro::Task<void> third = controller->reload(true);
    QCoro::Task<void> fourth = controller->reload();
    gate.set();
    // The last caller is awaited first; the others must come to an end too, whatever the order.
    runTask(std::move(fourth));
    runTask(std::move(second));
    runTask(std::move(third));
    runTask(std::move(first));
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(resolves, 2) << "one running and one queued, however many asked";
    EXPECT_EQ(listings, 2);
    EXPECT_FALSE(controller->loading());
    ASSERT_EQ(controller->topics().size(), 1u);
}

// A topic missing from one listing is cleared from memory and its callbacks run, while its stored
// documents wait for a second listing that lacks it too. One incomplete answer thus costs the user
// no private data.
TEST_F(TeamController, AVanishedTopicIsClearedAtOnceButItsPrivateStateGoesOnlyAfterTheNextListing) {
    putChatItems("b", 3);
    listAnswers = {listing({"a", "b"}), listing({"a"}), listing({"a"})};
    runTask(controller->reload());
    // Writes carry the account generation they were begun under, and one that no longer matches is
    // refused.
    const quint64 gen = controller->accountGeneration();
    runTask(controller->persistChat("b", TopicChatItem{.id = "q1", .message = "hi", .timestamp = QDateTime::currentDateTime()}, gen));
    runTask(controller->saveOverview("b", "Plan", QDateTime::currentDateTime(), gen, QStringList{"k"}));
    int pruned = 0, removedCallback = 0;
    controller->onTopicPruned("b", [&] { ++pruned; });
    // Registering gives back a function that takes the callback out again. The other callback for
    // "b" stays, which shows that the removal touches its own entry.
    auto remover = controller->onTopicPruned("b", [&] { ++removedCallback; });
    remover();
    int chatChanges = 0;
    // Adds 1 for a signal about "b" and 0 for another topic.
    QObject::connect(controller.get(), &SharedTopicController::chatItemsChanged, [&](const QString &id) { chatChanges += id == "b"; });

    runTask(controller->reload());  // "b" left out once
    EXPECT_EQ(controller->topicGeneration("b"), 1u);
    EXPECT_TRUE(controller->chatItems("b").empty());
    EXPECT_EQ(chatChanges, 1) << "observers saw the chat emptied";
    EXPECT_FALSE(controller->overviews().count("b"));
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(removedCallback, 0) << "a removed callback is not run";
    EXPECT_TRUE(cloud.document("(default)", privatePathOf("b")).has_value()) << "one listing that lacks the topic deletes nothing";
    // The account generation is still the current one, so it is the pruning of the topic that
    // stops this late write.
    runTask(controller->persistChat("b", TopicChatItem{.id = "q2", .message = "late", .timestamp = QDateTime::currentDateTime()}, gen));
    EXPECT_FALSE(cloud.document("(default)", privatePathOf("b") + "/chat_items/q2")) << "a pruned topic takes no writes";

    runTask(controller->reload());  // still lacking
    EXPECT_TRUE(cloud.documentPaths("(default)", privatePathOf("b")).isEmpty()) << "the next listing still lacks it: deleted";
    EXPECT_EQ(pruned, 1) << "the callbacks ran once";
    // The second listing without "b" deletes the documents but does not count as a new pruning, so
    // the generation stays at 1.
    EXPECT_EQ(controller->topicGeneration("b"), 1u);
    EXPECT_FALSE(controller->loadFailed());
}

// The second listing lacks "b" and marks it; the third has it again, which must cancel the pending
// deletion. The fourth shows that nothing is carried out later. Two chat items and the document
// make the three paths.
TEST_F(TeamController, ATopicThatComesBackKeepsItsPrivateState) {
    putChatItems("b", 2);
    listAnswers = {listing({"a", "b"}), listing({"a"}), listing({"a", "b"}), listing({"a", "b"})};
    for (int i = 0; i < 4; ++i) {
        runTask(controller->reload());
    }
    EXPECT_EQ(cloud.documentPaths("(default)", privatePathOf("b")).size(), 3u);
    EXPECT_EQ(controller->topics().size(), 2u);
}

// Losing access as a whole is not the same as topics vanishing. Memory is cleared, the selection
// included, and the callbacks run, but the stored documents stay for the day the policy allows
// topics again.
TEST_F(TeamController, APolicyThatTurnsTeamTopicsOffClearsTheContentAndDeletesNothing) {
    putChatItems("a", 1);
    listAnswers = {listing({"a"})};
    runTask(controller->reload());
    controller->setSelectedTopic(controller->topics().front());
    int pruned = 0;
    controller->onTopicPruned("a", [&] { ++pruned; });
    access.policy = SharedTopicPolicy::EnforceOff;
    cloud.recordRequests();
    runTask(controller->reload());
    EXPECT_FALSE(controller->available());
    EXPECT_TRUE(controller->topics().empty());
    EXPECT_FALSE(controller->selectedTopic());
    EXPECT_EQ(pruned, 1);
    // A deletion would go out as a commit, so no commit means that nothing was deleted.
    EXPECT_TRUE(cloud.requestsTo(":commit").empty());
    EXPECT_EQ(listings, 1) << "no listing while unavailable";
    EXPECT_TRUE(cloud.document("(default)", privatePathOf("a")).has_value());
}

TEST_F(TeamController, ChatItemsReplaceInPlaceOrGoFirstAndStayInMemoryWithoutCloudSync) {
    listAnswers = {listing({"a"})};
    // Set before the reload, which is when the controller takes up the access.
    access.cloudSyncOn = false;
    runTask(controller->reload());
    const quint64 gen = controller->accountGeneration();
    const QDateTime t0 = QDateTime::currentDateTime();
    runTask(controller->persistChat("a", TopicChatItem{.id = "1", .message = "one", .timestamp = t0}, gen));
    runTask(controller->persistChat("a", TopicChatItem{.id = "2", .message = "two", .timestamp = t0.addSecs(1)}, gen));
    // The list has the newest first: after two writes it is "2", "1". Writing "1" again changes
    // its text where it stands, so "2" remains at the front.
    runTask(controller->persistChat("a", TopicChatItem{.id = "1", .message = "one, edited", .timestamp = t0}, gen));
    const auto &items = controller->chatItems("a");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, QStringLiteral("2"));
    EXPECT_EQ(items[1].message, QStringLiteral("one, edited"));
    // A generation ahead of the current one is refused just as an old one would be; it has to
    // match.
    runTask(controller->persistChat("a", TopicChatItem{.id = "3", .message = "stale", .timestamp = t0}, gen + 1));
    EXPECT_EQ(controller->chatItems("a").size(), 2u) << "a stale generation changes nothing";
    EXPECT_TRUE(cloud.documentPaths("(default)", "users/" + ann + "/shared_topic_chats").isEmpty()) << "sync off writes nothing";
}

// A choice can be known from two sides: recorded by this controller, or given by the caller with
// its own time. The later one wins, and an update counts once the server's answer repeats the
// value that was asked for.
TEST_F(TeamController, TheSessionChoiceIsTheLaterOfTheRecordedAndTheGivenOne) {
    listAnswers = {listing({"a"})};
    runTask(controller->reload());
    const QDateTime ten(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
    // Echoes the requested value and stamps it with ten o'clock, the time the cases below are set
    // against.
    scripted["sharedTopicUpdate"] = [ten](const Map &request) {
        return topicMap({{"topicId", request.value(u"topicId")},
                         {"useOtherSessions", request.value(u"useOtherSessions")},
                         {"useOtherSessionsChangedAt", "2026-03-02T10:00:00Z"}});
    };
    runTask(controller->setUseOtherSessions("acme", "a", false));
    struct Case {
        const char *name;
        std::optional<QDateTime> given;
        bool expected;
    };
    // The recorded choice is false at 10:00 and the given one is true. Given at 9:00 it loses, at
    // 10:00 sharp it wins the tie, and without a time it loses to the recorded one.
    const Case cases[] = {{"given earlier", ten.addSecs(-3600), false}, {"given equal", ten, true}, {"none given", std::nullopt, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller->effectiveSessionChoice("acme", "a", true, c.given).value, c.expected);
    }
    EXPECT_TRUE(controller->effectiveSessionChoice("other", "a", true, std::nullopt).value) << "another organisation's choice";

    // Answers true whatever was asked, so a request for false gets an answer that contradicts it.
    scripted["sharedTopicUpdate"] = [](const Map &request) {
        return topicMap({{"topicId", request.value(u"topicId")}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", "2026-03-02T11:00:00Z"}});
    };
    try {
        runTask(controller->setUseOtherSessions("acme", "b", false));
        ADD_FAILURE() << "an answer with the other value was taken";
    } catch (const SharedTopicStateError &e) {
        EXPECT_STREQ(e.what(), "Shared Topic choice was not confirmed");
    }
    EXPECT_FALSE(controller->sessionChoices().count("b"));
    // The script would confirm this value, so the refusal comes from the organisation, which is
    // not the one the user is in.
    EXPECT_THROW(runTask(controller->setUseOtherSessions("other", "a", true)), SharedTopicStateError);
}

// Follows the notice from no topics, through one shared read, to its acknowledgement. The account
// has to have a topic before the flag is read at all.
TEST_F(TeamController, TheBuildNoticeIsReadOnceAndAcknowledgedForTheAccount) {
    int reads = 0;
    AsyncEvent gate;
    bool seen = false;
    SharedTopicControllerTwin::Script env;
    env.resolveAccess = [this](bool) -> QCoro::Task<SharedTopicAccess> { SharedTopicAccess now = access;
        co_return now; };
    // Stands in for the lookup of where the flag lives. It counts its runs and waits at the gate,
    // so a second caller can arrive while the first read is open.
    SharedTopicService::NoticeUsesCloud local = [&](QString) -> QCoro::Task<bool> {
        ++reads;
        co_await gate;
        co_return false;
    };
    auto call = [this](QString name, Map request) -> QCoro::Task<Map> { co_return scripted.at(name)(request); };
    controller = std::make_unique<SharedTopicController>(
        std::make_unique<SharedTopicService>(call, [this](const QString &) { return &app->firestore(); }, local), std::move(env));
    // False here means that nothing was looked up; the count of zero reads below tells it from a
    // real answer.
    EXPECT_FALSE(runTask(controller->ensureBuildNoticeSeen(ann))) << "no topics, no read";
    EXPECT_EQ(reads, 0);

    listAnswers = {listing({"a"})};
    // The reload comes to its end although the gate is still closed, so it does not wait for the
    // notice read it begins.
    runTask(controller->reload());  // starts one read
    QCoro::Task<bool> again = controller->ensureBuildNoticeSeen(ann);
    gate.set();
    seen = runTask(std::move(again));
    EXPECT_FALSE(seen);
    EXPECT_EQ(reads, 1) << "concurrent callers share one read";
    EXPECT_EQ(controller->pendingBuildNoticeUid(), ann);

    runTask(controller->acknowledgeBuildNotice(ann));
    // The acknowledgement clears the pending uid and sets the local flag, so later questions get
    // true.
    EXPECT_FALSE(controller->pendingBuildNoticeUid());
    EXPECT_TRUE(runTask(controller->ensureBuildNoticeSeen(ann)));
    EXPECT_EQ(PreferencesStore::instance().getBool(SharedTopicService::localBuildNoticeKeyFor(ann)), true);

    runTask(controller->resetUserData());
    EXPECT_FALSE(controller->available());
    EXPECT_TRUE(controller->topics().empty());
}

// The first reload is held in its access lookup while the user changes. When it resumes it must
// notice that its account generation has passed and stop before listing or storing anything.
TEST_F(TeamController, AReloadOvertakenByAnAccountChangeLeavesTheNewAccountAlone) {
    AsyncEvent gate;
    scripted["sharedTopicList"] = [this](const Map &) {
        ++listings;
        return listing({"a"});
    };
    SharedTopicControllerTwin::Script env;
    int resolves = 0;
    env.resolveAccess = [&](bool) -> QCoro::Task<SharedTopicAccess> {
        if (++resolves == 1) co_await gate;
        SharedTopicAccess now = access;
        co_return now;
    };
    controller = std::make_unique<SharedTopicController>(service(), std::move(env));
    QCoro::Task<void> stale = controller->reload();
    // Changed before the gate opens, so the held lookup resumes with Ben's access too.
    access.uid = ben;
    controller->onSignedInUserChanged(ben);  // another account: reset, then its own reload
    gate.set();
    runTask(std::move(stale));
    // The new account's reload is started by the controller itself and gives no task to await, so
    // the test waits for its result.
    ASSERT_TRUE(spinUntil([&] { return !controller->loading() && controller->access().uid == ben; }));
    // One change of account moves the generation on by one, from 0.
    EXPECT_EQ(controller->accountGeneration(), 1u);
    EXPECT_EQ(listings, 1) << "the stale reload listed nothing";
}

// The notice opens when three things hold: it is pending for the account, no session is busy, and
// the dashboard is on top. The test changes the last two in turn and then closes the notice.
TEST_F(TeamController, TheNoticeOverTheDashboardWaitsForTheSessionAndAcknowledgesWhenClosed) {
    bool busy = true;
    // The callbacks the model registers to hear about session changes; the test calls them by hand
    // in place of a real session.
    std::vector<std::function<void()>> watchers;
    TeamTopicBuildNoticeModel::setSources(TeamTopicBuildNoticeTwin::Script{[this] { return controller.get(); }, [&] { return busy; },
                                               [&](QObject *, std::function<void()> changed) { watchers.push_back(changed); }});
    auto sessionChanged = [&](bool now) {
        busy = now;
        for (auto &w : watchers) w();
        // Lets queued updates run, so the checks that follow see the model's settled state.
        QCoreApplication::processEvents();
    };
    listAnswers = {listing({"a"})};
    runTask(controller->reload());
    ASSERT_TRUE(spinUntil([&] { return controller->pendingBuildNoticeUid() == ann; }));

    TeamTopicBuildNoticeModel notice;
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice.open()) << "not while a session starts";
    // The dashboard is covered before the session ends, so that the cover is the one thing left to
    // hold the notice back.
    notice.setDashboardOnTop(false);
    sessionChanged(false);
    EXPECT_FALSE(notice.open()) << "not while another page covers the dashboard";
    notice.setDashboardOnTop(true);
    EXPECT_TRUE(notice.open());

    sessionChanged(true);
    EXPECT_FALSE(notice.open()) << "a session that starts withdraws it";
    // Being withdrawn is not being read: the notice stays pending and can return.
    EXPECT_EQ(controller->pendingBuildNoticeUid(), ann) << "unacknowledged";
    sessionChanged(false);
    ASSERT_TRUE(notice.open()) << "it comes back once the session ended";

    notice.dismiss();  // Escape, the close control and OK all end here
    EXPECT_FALSE(notice.open());
    // The notice closes at once, but the flag is saved by a task, so the test waits for it.
    ASSERT_TRUE(spinUntil([&] { return PreferencesStore::instance().getBool(SharedTopicService::localBuildNoticeKeyFor(ann)) == true; }));
    EXPECT_FALSE(controller->pendingBuildNoticeUid());
    // The sources refer to local variables of this test, so they are taken away before those go
    // out of scope.
    TeamTopicBuildNoticeModel::setSources(nullptr);
}

// The notice as the dashboard shows it, light and dark: its OK button acknowledges it.
TEST_F(TeamController, TheNoticeDialogLoadsInBothThemesAndItsButtonAcknowledgesIt) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(900);
    RoziLayout::setSharedService(&layout);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ComponentTheme::instance()->setDark(dark);
        // The round before acknowledged the notice. Resetting the controller and removing the
        // saved flag makes it pending again for the next theme.
        runTask(controller->resetUserData());
        PreferencesStore::instance().remove(SharedTopicService::localBuildNoticeKeyFor(ann));
        // No session is ever busy here, so the function that would watch for changes is left
        // empty.
        TeamTopicBuildNoticeModel::setSources(TeamTopicBuildNoticeTwin::Script{[this] { return controller.get(); }, [] { return false; }, {}});
        listAnswers = {listing({"a"})};
        runTask(controller->reload());
        ASSERT_TRUE(spinUntil([&] { return controller->pendingBuildNoticeUid() == ann; }));
        QmlWarningCollector warnings;
        {
            // The block ends before the warnings are read, so the window is gone by then and
            // warnings from its closing are counted.
            LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n  TeamTopicBuildNotice { } }"), {900, 700});
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("team-topic-build-notice-ok")); }));
            if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(out));
                qml.window->grabWindow().save(QString::fromLocal8Bit(out) + (dark ? "/team-topic-notice-dark.png" : "/team-topic-notice-light.png"));
            }
            ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("team-topic-build-notice-ok")));
            ASSERT_TRUE(spinUntil([&] { return !itemShown(qml.window.get(), QStringLiteral("team-topic-build-notice-ok")); }));
            // The dialog disappearing is not enough; the saved flag shows that the button
            // acknowledged the notice and did not just hide it.
            ASSERT_TRUE(spinUntil([&] { return PreferencesStore::instance().getBool(SharedTopicService::localBuildNoticeKeyFor(ann)) == true; }));
        }
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
    }
    // The theme, the sources and the layout service are shared by the whole process, and the
    // layout is a local variable, so they are put back before the test returns.
    ComponentTheme::instance()->setDark(false);
    TeamTopicBuildNoticeModel::setSources(nullptr);
    RoziLayout::setSharedService(nullptr);
}

}  // namespace
