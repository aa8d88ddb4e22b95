// A team topic as the topic screens see it: every member's sessions listed over the loopback
// cloud's team functions as rows naming their owner, newest first; a listing overtaken by a
// sign-out, a vanished topic or a looping server hands back nothing; the owner line of a row.
#include "features/cloud/callable_service.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/shared_topic_service.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <gtest/gtest.h>

#include "fake_cloud.h"

using namespace rozi::test;
using firebase::Array;
using firebase::Map;
using firebase::Value;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct TeamTopicSessions;
QCoro::Task<Map> callThrough(TeamTopicSessions *f, QString name, Map request);
QCoro::Task<SharedTopicAccess> accessOf(TeamTopicSessions *f);

struct TeamTopicSessions : ::testing::Test {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    QTemporaryDir dir;
    InMemorySecureStorage storage;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString ann, ben;
    SharedTopicAccess access;
    std::unique_ptr<SharedTopicController> controller;
    // Scripted answers by function name; the loopback cloud answers the others.
    std::map<QString, std::function<Map(const Map &)>> scripted;
    // The call of that number to `holdName` waits for `hold`.
    AsyncEvent *hold = nullptr;
    QString holdName;
    int holdAt = 0, holdCalls = 0;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        ASSERT_NE(cloud.start(), 0);
        cloud.installDevelopmentFunctions();
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        ann = cloud.createUser("ann@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ann");
        ben = cloud.createUser("ben@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ben");
        runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        CallableService::setApp(app.get());
        access.uid = ann;
        access.orgId = QStringLiteral("acme");
        access.role = QStringLiteral("member");
        access.policy = SharedTopicPolicy::MembersChoice;
        access.cloudSyncOn = true;
        auto call = [this](QString name, Map request) { return callThrough(this, std::move(name), std::move(request)); };
        auto database = [this](const QString &uid) -> firebase::Firestore * { return uid == app->auth().currentUid() ? &app->firestore() : nullptr; };
        auto svc = std::make_unique<SharedTopicService>(call, database, [](QString) -> QCoro::Task<bool> { co_return false; });
        SharedTopicController::Environment env;
        env.resolveAccess = [this](bool) { return accessOf(this); };
        controller = std::make_unique<SharedTopicController>(std::move(svc), std::move(env));
    }
    void TearDown() override {
        controller.reset();
        CallableService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    void fileSession(const QString &owner, const char *id, const QString &topicId, Map fields) {
        fields.set(QStringLiteral("topicId"), Value(topicId));
        fields.set(QStringLiteral("topicOrgId"), Value("acme"));
        cloud.putDocument("(default)", "users/" + owner + "/sessions/" + QString::fromLatin1(id), fields);
    }
    static Value at(const char *iso) { return Value(firebase::Timestamp::fromMilliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch())); }
};

QCoro::Task<Map> callThrough(TeamTopicSessions *f, QString name, Map request) {
    if (f->hold && name == f->holdName && ++f->holdCalls == f->holdAt) co_await *f->hold;
    if (auto it = f->scripted.find(name); it != f->scripted.end()) co_return it->second(request);
    CallableService callables;
    QCoro::Task<Map> calling = callables.call(name, request);
    co_return co_await std::move(calling);
}

QCoro::Task<SharedTopicAccess> accessOf(TeamTopicSessions *f) {
    SharedTopicAccess now = f->access;  // co_return of a member would move it out
    co_return now;
}

QStringList titles(const std::vector<SharedTopicDelegate::SessionMap> &rows) {
    QStringList out;
    for (const auto &row : rows) out << QString::fromStdString(row.value("title", std::string()));
    return out;
}

TEST_F(TeamTopicSessions, EveryMembersSessionsAreListedNewestFirstAsRowsNamingTheirOwner) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    fileSession(ann, "s-ann", launch.topicId, Map{{"title", "Kickoff"}, {"startTime", at("2026-03-03T10:00:00Z")}, {"duration", 61.6}, {"sessionType", "meeting"}});
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"duration", 30}});
    fileSession(ben, "s-undated", launch.topicId, Map{{"title", "Notes"}});
    fileSession(ben, "s-elsewhere", QStringLiteral("another"), Map{{"title", "Elsewhere"}});
    runTask(controller->reload());
    const std::optional<SharedTopic> listed = controller->topicById(launch.topicId);
    ASSERT_TRUE(listed);

    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *listed);
    const auto rows = runTask(SharedTopicDelegate::loadSessions(delegate));
    EXPECT_EQ(titles(rows), QStringList({"Retro", "Kickoff", "Notes"})) << "newest first, the undated row last";
    ASSERT_EQ(rows.size(), 3u);
    const auto &kickoff = rows[1];
    QStringList keys;
    for (auto it = kickoff.begin(); it != kickoff.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, QStringList({"id", "firestore_id", "owner_id", "_team_owner_label", "_team_former_member", "title", "date", "duration",
                                 "session_type"}));
    EXPECT_EQ(kickoff["id"], (ann + "/s-ann").toStdString()) << "a row's identity is its owner and its session";
    EXPECT_EQ(kickoff["firestore_id"], "s-ann");
    EXPECT_EQ(kickoff["_team_owner_label"], "Ann");
    EXPECT_EQ(kickoff["duration"], 62) << "rounded to whole seconds";
    EXPECT_EQ(kickoff["session_type"], "meeting");
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(kickoff["date"].get<std::string>()), Qt::ISODateWithMs),
              QDateTime::fromString("2026-03-03T10:00:00Z", Qt::ISODate));
    EXPECT_TRUE(rows[2]["date"].is_null());
    EXPECT_EQ(rows[0]["_team_owner_label"], "Ben");

    EXPECT_EQ(delegate->lastSessionDate(), QDateTime::fromString("2026-03-04T09:00:00Z", Qt::ISODate));
    QStringList expectedKeys{ann + "/s-ann", ben + "/s-ben", ben + "/s-undated"};
    expectedKeys.sort();
    EXPECT_EQ(delegate->sessionKeys(), expectedKeys);
    EXPECT_TRUE(delegate->canRemove(kickoff)) << "the member's own session";
    EXPECT_FALSE(delegate->canRemove(rows[0])) << "a teammate's session";
    EXPECT_EQ(delegate->sessionsReminder(), QStringLiteral("Sessions added here are visible to your organization. Chats stay private."));

    const Topic shown = delegate->presentation();
    EXPECT_EQ(shown.orgId, QStringLiteral("acme"));
    EXPECT_EQ(shown.firestoreId, launch.topicId);
    EXPECT_EQ(shown.name, QStringLiteral("Launch"));
    EXPECT_FALSE(shown.id);
    EXPECT_FALSE(shown.isOwn()) << "never taken for one of the member's own topics";
    EXPECT_EQ(shown.lastSessionDate, delegate->lastSessionDate());
}

TEST_F(TeamTopicSessions, AListingOvertakenBySignOutOrAVanishedTopicOrALoopingServerHandsBackNothing) {
    std::vector<const char *> listedIds{"t1"};
    scripted["sharedTopicList"] = [&listedIds](const Map &) {
        Array topics;
        for (const char *id : listedIds)
            topics.push_back(Value(Map{{"topicId", id}, {"name", "Launch"}, {"createdByUid", "x"}, {"status", "active"},
                                       {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}}));
        return Map{{"topics", Value(std::move(topics))}, {"nextCursor", Value()}};
    };
    // Two pages; `loop` makes the second name the first page's cursor again.
    bool loop = false;
    scripted["sharedTopicListSessions"] = [&loop](const Map &request) {
        const QString cursor = request.value(u"cursor").toString();
        auto row = [](const char *id, const char *start) {
            return Value(Map{{"ownerUid", "ben"}, {"ownerDisplayName", "Ben"}, {"formerMember", false}, {"sessionId", id}, {"title", id},
                             {"startTime", start}, {"duration", 10}, {"sessionType", "meeting"}});
        };
        if (cursor.isEmpty())
            return Map{{"sessions", Array{row("a", "2026-03-03T10:00:00Z")}}, {"nextCursor", "p1"}, {"updatedAt", "2026-03-05T08:00:00Z"}};
        if (cursor == "p1")
            return Map{{"sessions", Array{row("b", "2026-03-04T10:00:00Z")}}, {"nextCursor", loop ? Value("p2") : Value()}, {"updatedAt", "2026-03-02T10:30:00Z"}};
        return Map{{"sessions", Array{}}, {"nextCursor", "p1"}, {"updatedAt", "2026-03-02T10:30:00Z"}};
    };
    struct Case {
        const char *name;
        std::function<void()> meanwhile;  // while the second page is asked for
        std::size_t rows;
    } cases[] = {
        {"nothing happens", [] {}, 2},
        {"the topic vanishes", [&] { listedIds.clear(); runTask(controller->reload()); }, 0},
        {"the member signs out", [&] { access.uid.reset(); runTask(controller->reload()); }, 0},
        {"team topics are switched off", [&] { access.policy = SharedTopicPolicy::EnforceOff; runTask(controller->reload()); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listedIds = {"t1"};
        access.uid = ann;
        access.policy = SharedTopicPolicy::MembersChoice;
        runTask(controller->reload());
        ASSERT_TRUE(controller->topicById("t1"));
        auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById("t1"));
        AsyncEvent gate;
        hold = &gate;
        holdName = QStringLiteral("sharedTopicListSessions");
        holdAt = 2;
        holdCalls = 0;
        QCoro::Task<std::vector<SharedTopicDelegate::SessionMap>> loading = SharedTopicDelegate::loadSessions(delegate);
        c.meanwhile();
        gate.set();
        const auto rows = runTask(std::move(loading));
        hold = nullptr;
        EXPECT_EQ(rows.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(titles(rows), QStringList({"b", "a"}));
            EXPECT_EQ(delegate->topic().updatedAt, QDateTime::fromString("2026-03-05T08:00:00Z", Qt::ISODate))
                << "a page's later change time reaches the topic; an earlier one does not undo it";
        } else {
            EXPECT_FALSE(delegate->isCurrent());
            EXPECT_TRUE(runTask(SharedTopicDelegate::loadSessions(delegate)).empty()) << "a stale delegate asks nothing";
        }
    }

    access.uid = ann;
    access.policy = SharedTopicPolicy::MembersChoice;
    listedIds = {"t1"};
    runTask(controller->reload());
    loop = true;
    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById("t1"));
    EXPECT_THROW(runTask(SharedTopicDelegate::loadSessions(delegate)), SharedTopicFormatError) << "p1, p2, then p1 again ends the listing";
}

TEST(TeamTopicSessionRows, TheOwnerLineJoinsTheDateAndTheOwnerMarkedWhenTheyLeft) {
    struct Case {
        const char *date;
        nlohmann::ordered_json row;
        const char *expected;
    } cases[] = {
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", "Ben"}, {"_team_former_member", false}}, "Tue, Mar 3, 10:00 \u2022 Ben"},
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", "Ben"}, {"_team_former_member", true}}, "Tue, Mar 3, 10:00 \u2022 Ben \u00b7 Former member"},
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", ""}}, "Tue, Mar 3, 10:00"},
        {"", {{"_team_owner_label", "Ben"}}, "Ben"},
        {"", nlohmann::ordered_json::object(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SharedTopicDelegate::metadataText(QString::fromUtf8(c.date), c.row), QString::fromUtf8(c.expected)) << c.row.dump();

    const nlohmann::ordered_json marked{{"id", "ben/s1"}, {"_team_read_only", true}, {"title", "Retro"}, {"_team_owner_label", "Ben"}};
    EXPECT_EQ(SharedTopicDelegate::withoutTeamKeys(marked), (nlohmann::ordered_json{{"id", "ben/s1"}, {"title", "Retro"}}))
        << "the ordinary session editors never see the team markers";
}

}  // namespace
