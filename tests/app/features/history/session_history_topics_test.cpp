// The topic link of saved sessions: cloud topic references resolved through the topic list, the
// bounded wait for its first load, the reload decision, a confirmed topic cloud id reaching the
// sessions, the repairs, and the topic controller's reads of local rows and statistics.
#include "shell/shell_services.h"
#include "features/assistant/llm_model_requests.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "support/topic_controller_twin.h"
#include "session_history_fixture.h"

#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"
#include "runtime/secure_storage.h"
#include "features/history/session_list_membership_reconciler.h"
#include "features/topics/team_topic_session_writes_ports.h"
#include "features/topics/topic_selection.h"
#include "features/topics/ports.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "shell/session_recap_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "shell/session_history_wiring.h"
#include "support/session_history_neighbours_twin.h"

using namespace rozi::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// The topic controller over scripted topic rows, registered for the store to find. The rows are
// written into the store's database once it is open (else into a database of their own) before
// each load.
struct TopicList {
    // An absent id reaches the table as an empty string and not as NULL, because writeRows binds
    // value_or(QString()) for both columns.
    struct Row {
        qint64 id;
        std::optional<QString> cloudId;
        std::optional<QString> syncDocId;
    };
    std::vector<Row> topics;
    // Loads begun since install(), first load included, so tests compare it with a baseline taken
    // beforehand.
    int reads = 0;
    // Owned by the service registry, not by this struct; the pointer dangles once the registry has
    // been emptied.
    TopicController *controller = nullptr;
    QString uid;
    // Asked again on each writeRows call, so a store opened after install() is picked up by the
    // next load. Unset, or returning null, it leaves the rows to the fallback database below.
    std::function<SQLite::Database *()> storeDatabase;
    SQLite::Database own{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    TopicList() {
        own.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, "
                 "name TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, session_count INTEGER DEFAULT 0, "
                 "last_session_date TEXT, dominant_session_type TEXT, cached_overview TEXT, overview_updated_at TEXT)");
    }
    // Replaces this user's topic rows with the current content of `topics` and returns the
    // database they went into. A test may therefore change `topics` at any time, but the
    // controller sees it only with its next load. Statistics columns are not carried over: a
    // rewritten row starts again with session_count 0.
    SQLite::Database *writeRows() {
        SQLite::Database *db = storeDatabase ? storeDatabase() : nullptr;
        if (!db) db = &own;
        // Clearing first is what lets a second load insert the same primary keys again, and it
        // drops topics the script no longer holds. Rows of other users stay.
        SQLite::Statement clear(*db, "DELETE FROM topics WHERE user_id = ?");
        clear.bind(1, uid.toStdString());
        clear.exec();
        for (const Row &row : topics) {
            SQLite::Statement insert(*db, "INSERT INTO topics(id, user_id, firestore_id, sync_doc_id, name, created_at, updated_at) "
                                          "VALUES (?, ?, ?, ?, ?, '2024-01-01T10:00:00', '2024-01-01T10:00:00')");
            insert.bind(1, static_cast<int64_t>(row.id));
            insert.bind(2, uid.toStdString());
            insert.bind(3, row.cloudId.value_or(QString()).toStdString());
            insert.bind(4, row.syncDocId.value_or(QString()).toStdString());
            // The name column is NOT NULL, so a name is made from the id: row 7 becomes "Topic 7".
            insert.bind(5, "Topic " + std::to_string(row.id));
            insert.exec();
        }
        return db;
    }
    // Builds the controller and makes it reachable, but starts no load; loadFirst() does that. The
    // hooks capture `this`, so this struct must stay in place and outlive the registered
    // controller. Set `uid` before the first load, as the rows are written for it.
    void install() {
        TopicControllerTwin::Script environment;
        environment.currentUid = [this] { return uid; };
        // Writing the rows inside the hook ties them to the moment the controller asks for its
        // database, so what it reads is the script as it stands then.
        environment.database = [this]() -> QCoro::Task<SQLite::Database *> { co_return writeRows(); };
        controller = registry().put(std::make_unique<TopicController>(std::move(environment)));
        SessionHistoryServices::app().topics = controller;
        // Counts a load when loading turns on and ignores the signal for its end, so one load adds
        // one.
        QObject::connect(controller, &TopicController::loadingChanged, controller, [this] {
            if (controller->isLoading()) ++reads;
        });
    }
    // Needs install() before it. ASSERT_TRUE returns from this helper only; after a timeout the
    // test goes on, with a recorded failure.
    void loadFirst() {
        controller->onRegionalServiceReady();
        ASSERT_TRUE(spinUntil([this] { return controller->hasCompletedInitialLoad(); }));
    }
};

TopicList::Row topic(qint64 id, std::optional<QString> cloudId, std::optional<QString> syncDocId = std::nullopt) {
    return TopicList::Row{id, std::move(cloudId), std::move(syncDocId)};
}

// Signed-in fixture with a store, a fake cloud and a scripted topic list. Member order matters:
// members are destroyed in reverse, so the app goes before the storage and the cloud it was set up
// with.
struct Topics : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    TopicList list;

    Topics() {
        // The cloud has to run before the app is made, since the app's options are taken from it.
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Set ahead of the sign-in, so that the sign-in already runs with the in-memory storage.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The store gets its account through this shared object, so uid and database must be
        // filled in before a test opens the store.
        account->uid = uid;
        account->database = &app->firestore();
        list.uid = uid;
        // Evaluated at each load, not here: until a test opens the store this yields null and the
        // topic rows go into the list's own database.
        list.storeDatabase = [this]() -> SQLite::Database * { return store ? &store->database() : nullptr; };
        // Every local row here counts as listed in the cloud.
        preferences->setBool(SessionListMembershipReconciler::completeKeyFor(uid), true);
    }
    // Runs before the members are destroyed, so a registered topic controller goes away while the
    // list its hooks point into is still alive.
    ~Topics() { registry().removeAll(); }

    // Opens the store with neighbours the test supplies, for instance one with an upload hook. It
    // returns after the database has been initialised, so rows can be inserted straight away. The
    // fixture keeps ownership.
    SessionHistoryController &openWith(std::shared_ptr<SessionHistoryNeighbours> neighbours) {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = databaseDirectory();
        options.neighbours = std::move(neighbours);
        store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(store->initDatabase());
        EXPECT_TRUE(store->isDatabaseReady());
        return *store;
    }
    // Opens the store with a fixed device id. The placeholder repair depends on it: a cloud
    // document is repaired when its deviceId is this one and left alone when it names another.
    SessionHistoryController &openWithDevice(const QString &device) {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = databaseDirectory();
        auto neighbours = SessionHistoryNeighboursTwin::make();
        neighbours->device = [device]() -> std::optional<QString> { return device; };
        options.neighbours = neighbours;
        store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(store->initDatabase());
        EXPECT_TRUE(store->isDatabaseReady());
        return *store;
    }
    // Builds a path below the signed-in user, so "sessions/s1" becomes "users/<uid>/sessions/s1".
    QString path(const QString &rest) const { return "users/" + uid + "/" + rest; }
    // Inserts a session directly, past the store, so the in-memory list shows it only after a
    // load. The two topic arguments are pasted into the SQL: each starts with a comma, they must
    // name equally many items, and text values bring their own quotes, as in ", topic_id,
    // topic_org_id" with ", 4, 'org'". Two empty strings leave the topic columns unset. The recap
    // is the fixed text "recap", which later checks use to recognise an untouched row.
    qint64 insertRow(const QString &title, const QString &cloudId, const QString &topicColumns, const QString &topicValues) {
        store->database().exec(("INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, recap, "
                                "cloud_upload_allowed" + topicColumns + ") VALUES ('" + uid + "', '" + cloudId +
                                "', '2024-05-01T10:00:00', 20, '" + title + "', 'words', 'recap', 1" + topicValues + ")")
                                   .toStdString());
        return store->database().getLastInsertRowid();
    }
    // Reads one column straight from the table, whatever the in-memory list holds. A missing row
    // and a NULL column both come back as JSON null, so a null check alone does not prove that the
    // row exists.
    Json column(qint64 row, const char *name) {
        // A column name cannot be a bound parameter, hence the concatenation; the row id is bound.
        SQLite::Statement q(store->database(), std::string("SELECT ") + name + " FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(row));
        if (!q.executeStep() || q.getColumn(0).isNull()) return nullptr;
        // Integers stay numbers so that topic ids compare with plain literals such as 7; other
        // values are returned as text.
        if (q.getColumn(0).isInteger()) return q.getColumn(0).getInt64();
        return q.getColumn(0).getString();
    }
    // Reads the store's in-memory list, the counterpart to column(). There are three outcomes: the
    // value, null when the session lacks the key, and the text "not listed" when no session has
    // the title.
    Json listed(const QString &title, const char *key) const {
        for (const Json &s : toJsonList(store->sessions()))
            if (s.value("title", Json()) == title.toStdString()) return s.value(key, Json());
        return "not listed";
    }
    // Same lookup by cloud id, for sessions that arrive from the cloud and whose local row id the
    // test never learns.
    Json listedById(const QString &cloudId, const char *key) const {
        for (const Json &s : toJsonList(store->sessions()))
            if (s.value("firestore_id", Json()) == cloudId.toStdString()) return s.value(key, Json());
        return "not listed";
    }
    // Keeps a missing document apart from a document without a topic: the first gives the text "no
    // document", the second a null value.
    Value cloudTopic(const QString &cloudId) const {
        const auto doc = cloud.document("(default)", path("sessions/" + cloudId));
        return doc ? doc->value(u"topicId") : Value("no document");
    }
    // Writes into the fake cloud behind the store's back, as if another device or an earlier run
    // had left the document there.
    void putSession(const QString &cloudId, Map fields) {
        cloud.putDocument("(default)", path("sessions/" + cloudId), fields);
    }
};

}  // namespace

TEST(SessionTopicIdentity, ReferencesResolveThroughTheTopicListOnly) {
    ScopedLogCapture logs;
    Topics f;
    f.list.topics = {topic(7, QStringLiteral("t-seven"), QStringLiteral("sync-seven")), topic(9, std::nullopt, QStringLiteral("sync-nine"))};
    auto &store = f.open();
    // The store is open but no topic controller is registered yet. Resolving then gives no result
    // and leaves a log line; it does not throw.
    EXPECT_EQ(store.resolveTopicIdFromFirestore(QStringLiteral("t-seven"), QStringLiteral("test")), std::nullopt);
    EXPECT_TRUE(logs->contains(QStringLiteral("TopicController not found when resolving topic ID: t-seven")));

    f.list.install();
    f.list.loadFirst();
    struct Case {
        const char *name;
        std::optional<QString> reference;
        std::optional<qint64> want;
    };
    // The two numbered placeholders show that the digits alone are not enough: "local_7" resolves
    // because topic 7 is loaded, while "local_8" has a valid number but no loaded topic. Topic 9
    // has no cloud id and is found through its reserved id.
    const Case cases[] = {
        {"cloud id", QStringLiteral("t-seven"), 7},
        {"reserved id of a confirmed topic", QStringLiteral("sync-seven"), 7},
        {"reserved id of an unconfirmed topic", QStringLiteral("sync-nine"), 9},
        {"placeholder of a loaded topic", QStringLiteral("local_7"), 7},
        {"placeholder of a topic not loaded", QStringLiteral("local_8"), std::nullopt},
        {"placeholder without a number", QStringLiteral("local_x"), std::nullopt},
        {"unknown id", QStringLiteral("t-other"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(store.resolveTopicIdFromFirestore(c.reference, QStringLiteral("test")), c.want) << c.name;
    EXPECT_TRUE(logs->contains(QStringLiteral("test: Resolved prefixed local topic ID: local_7 -> topic: 7")));
}

TEST(SessionTopicIdentity, TheWaitForTheFirstTopicLoadIsBoundedAndSkippedOnceTopicsAreThere) {
    ScopedLogCapture logs;
    Topics f;
    auto &store = f.open();
    runTask(store.waitForInitialTopicHydration(QStringLiteral("nobody")));  // no topic controller: at once
    // Installed but not started, so the controller exists while its first load is still
    // outstanding. That is the state the wait is meant for.
    f.list.install();

    bool done = false;
    // The coroutine takes pointers as parameters and captures nothing. Parameters are copied into
    // the coroutine frame, whereas captures would live in the lambda object and be lost if that
    // went away while the coroutine is suspended.
    auto waiting = [](SessionHistoryController *s, bool *flag) -> QCoro::Task<void> {
        co_await s->waitForInitialTopicHydration(QStringLiteral("upsertRemoteDocument"));
        *flag = true;
    }(&store, &done);
    // Together with the 200 ms below this brackets the bound: still waiting at 9.9 s, finished by
    // 10.1 s.
    f.clock->advance(9'900ms);
    // Lets a continuation that is already due run, so that the false flag afterwards really means
    // the wait goes on.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done) << "waits while the first load has not ended";
    f.clock->advance(200ms);
    EXPECT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(logs->contains(QStringLiteral(
        "[TopicHydration] Timed out waiting for TopicController initial load (upsertRemoteDocument) \u2014 proceeding with empty topics.")));

    // The first load ends a wait at once, and a finished first load is not waited for again.
    bool second = false;
    // Started after the first wait timed out. A timeout does not count as a finished load, so this
    // one has to wait as well.
    auto again = [](SessionHistoryController *s, bool *flag) -> QCoro::Task<void> {
        co_await s->waitForInitialTopicHydration(QStringLiteral("processRemotePage"));
        *flag = true;
    }(&store, &second);
    // The clock has not moved since this wait began, so the load below, not the time limit, is
    // what ends it.
    EXPECT_FALSE(second);
    f.list.loadFirst();
    EXPECT_TRUE(spinUntil([&] { return second; }));
    // Returns without the clock being moved, because the first load has completed by now.
    runTask(store.waitForInitialTopicHydration(QStringLiteral("later")));
}

TEST(SessionTopicIdentity, TheRefreshDecisionAndTheTopicKeysOfAWrite) {
    struct Case {
        const char *name;
        std::optional<Json> before;
        Json after;
        bool want;
    };
    // Both spellings of a key are read. An equal cloud topic settles the matter: " t " is trimmed
    // to "t", and the local ids 1 and 2 are then ignored. Without a cloud topic the local ids are
    // compared as numbers, so 4 equals "4" while 4 and 5.0 differ. A session without a previous
    // state asks for a refresh as soon as it has any topic.
    const Case cases[] = {
        {"new session without a topic", std::nullopt, Json{{"title", "x"}}, false},
        {"new session with a local topic", std::nullopt, Json{{"topic_id", 3}}, true},
        {"new session with a cloud topic", std::nullopt, Json{{"topicId", "t"}}, true},
        {"same cloud topic, other local ids", Json{{"topic_firestore_id", "t"}, {"topic_id", 1}}, Json{{"topicId", " t "}, {"topic_id", 2}}, false},
        {"same local topic, no cloud topic", Json{{"topic_id", 4}}, Json{{"topic_id", "4"}}, false},
        {"neither side has a topic", Json{{"title", "a"}}, Json{{"title", "b"}}, false},
        {"other local topic", Json{{"topic_id", 4}}, Json{{"topic_id", 5.0}}, true},
        {"cloud topic added", Json{{"topic_id", 4}}, Json{{"topic_id", 4}, {"topic_firestore_id", "t"}}, true},
        {"organisation changed", Json{{"topic_firestore_id", "t"}, {"topic_org_id", "o1"}}, Json{{"topic_firestore_id", "t"}, {"topicOrgId", "o2"}}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionHistoryController::shouldRefreshTopicsForSessionTopicChange(c.before, c.after), c.want) << c.name;

    // An organisation makes this a team topic, and the local id 5 is cleared because team sessions
    // carry no local topic id. The values given in one spelling are copied to the other.
    Json team{{"topicOrgId", "org"}, {"topic_id", 5}, {"topicId", "t-team"}};
    SessionHistoryController::synchronizeTopicIdentifiers(team);
    // ordered_json compares objects in key order, so this literal also pins the order in which
    // missing keys are appended: topic_org_id comes before topic_firestore_id.
    EXPECT_EQ(team, (Json{{"topicOrgId", "org"}, {"topic_id", nullptr}, {"topicId", "t-team"}, {"topic_org_id", "org"},
                          {"topic_firestore_id", "t-team"}}));
    // A cloud id of spaces only counts as none and is set to null in both spellings. No
    // organisation is named, so the local id 5 survives, and both organisation keys appear as
    // null.
    Json blank{{"topic_firestore_id", "  "}, {"topic_id", 5}};
    SessionHistoryController::synchronizeTopicIdentifiers(blank);
    EXPECT_EQ(blank, (Json{{"topic_firestore_id", nullptr}, {"topic_id", 5}, {"topic_org_id", nullptr}, {"topicOrgId", nullptr},
                           {"topicId", nullptr}}));
}

TEST(SessionTopicIdentity, AConfirmedTopicIdFillsOnlyReferencesThatAreStillEmpty) {
    ScopedLogCapture logs;
    Topics f;
    f.cloudSync->enabled = true;
    auto &store = f.open();
    // Five of the six rows belong to local topic 4 and differ in one respect each: nothing
    // special, an existing cloud topic, an organisation, a placeholder in the cloud document, and
    // sync switched off in the document. The sixth belongs to topic 5 and must not be touched by a
    // confirmation for 4.
    const qint64 plain = f.insertRow("Plain", "s-plain", ", topic_id", ", 4");
    const qint64 named = f.insertRow("Named", "s-named", ", topic_id, topic_firestore_id", ", 4, 't-other'");
    const qint64 team = f.insertRow("Team", "s-team", ", topic_id, topic_org_id", ", 4, 'org'");
    const qint64 placeholder = f.insertRow("Placeholder", "s-placeholder", ", topic_id", ", 4");
    const qint64 syncOff = f.insertRow("Sync off", "s-off", ", topic_id", ", 4");
    const qint64 otherTopic = f.insertRow("Other topic", "s-else", ", topic_id", ", 5");
    // Only three rows get a cloud document here. The team row stays without one, which lets the
    // test see that propagation does not create documents.
    f.putSession("s-plain", Map{{"title", Value("Plain")}});
    f.putSession("s-placeholder", Map{{"title", Value("Placeholder")}, {"topicId", Value("local_4")}});
    f.putSession("s-off", Map{{"title", Value("Sync off")}, {"cloudSyncEnabled", Value(false)}});
    // The rows were inserted past the store; without this load the in-memory list could not show
    // the propagated id.
    runTask(store.loadSessions());
    ASSERT_EQ(store.sessions().size(), 6u);

    // The spaces around the id are deliberate: the row, the list and the cloud must all end up
    // with the trimmed "t-four".
    runTask(store.propagateConfirmedTopicId(&f.app->firestore(), 4, QStringLiteral(" t-four "), f.uid));

    EXPECT_EQ(f.column(plain, "topic_firestore_id"), "t-four");
    EXPECT_EQ(f.column(placeholder, "topic_firestore_id"), "t-four");
    // Sync being off holds back the cloud write alone; the local row still learns the cloud id.
    EXPECT_EQ(f.column(syncOff, "topic_firestore_id"), "t-four");
    EXPECT_EQ(f.column(named, "topic_firestore_id"), "t-other") << "a row naming a cloud topic keeps it";
    EXPECT_EQ(f.column(team, "topic_firestore_id"), nullptr) << "team rows are outside";
    EXPECT_EQ(f.column(otherTopic, "topic_firestore_id"), nullptr);
    EXPECT_EQ(f.listed("Plain", "topic_firestore_id"), "t-four");
    EXPECT_EQ(f.listed("Named", "topic_firestore_id"), "t-other");
    EXPECT_EQ(f.cloudTopic("s-plain"), Value("t-four"));
    EXPECT_EQ(f.cloudTopic("s-placeholder"), Value("local_4")) << "a placeholder is the repair's to replace";
    EXPECT_TRUE(f.cloudTopic("s-off").isNull()) << "a session recorded with sync off is not written";
    EXPECT_EQ(f.cloudTopic("s-team"), Value("no document")) << "nothing recreates a missing document";

    // Blank confirmations change nothing; a failure reaches the caller with the log line.
    runTask(store.propagateConfirmedTopicId(&f.app->firestore(), 5, QStringLiteral("  "), f.uid));
    EXPECT_EQ(f.column(otherTopic, "topic_firestore_id"), nullptr);
    f.cloud.refuseWrites(f.path("sessions/s-else"));
    // The document must exist for the failure to occur, since a missing document is passed over
    // without a write. The test's own put goes directly into the fake and is not subject to the
    // refusal.
    f.putSession("s-else", Map{{"title", Value("Other topic")}});
    EXPECT_ANY_THROW(runTask(store.propagateConfirmedTopicId(&f.app->firestore(), 5, QStringLiteral("t-five"), f.uid)));
    EXPECT_TRUE(logs->contains(QStringLiteral("Failed to propagate confirmed Topic ID")));
}

TEST(SessionTopicIdentity, TheLoadRepairsLocalTopicsAndThisDevicesPlaceholdersOnce) {
    ScopedLogCapture logs;
    Topics f;
    f.cloudSync->enabled = true;
    f.list.topics = {topic(7, QStringLiteral("t-seven")), topic(8, QStringLiteral("t-eight"), QStringLiteral("sync-eight"))};
    f.list.install();
    // The store is not open yet, so these rows go into the list's own database. The controller
    // already holds both topics when the store does its first load.
    f.list.loadFirst();
    auto &store = f.openWithDevice(QStringLiteral("device-a"));
    // The first four rows have a cloud topic and no local id, the state the local repair looks
    // for. Two can be resolved, one belongs to a team, and one names a topic that the list does
    // not know.
    const qint64 byCloudId = f.insertRow("By cloud id", "s1", ", topic_firestore_id", ", 't-seven'");
    const qint64 byReservedId = f.insertRow("By reserved id", "s2", ", topic_firestore_id", ", 'sync-eight'");
    const qint64 team = f.insertRow("Team", "s3", ", topic_firestore_id, topic_org_id", ", 't-seven', 'org'");
    const qint64 unknown = f.insertRow("Unknown", "s4", ", topic_firestore_id", ", 't-gone'");
    // Cloud documents this device wrote with a placeholder, and others that must stay.
    f.insertRow("Mine", "p-mine", ", topic_id, topic_firestore_id", ", 7, 't-seven'");
    f.insertRow("Other device", "p-other", ", topic_id, topic_firestore_id", ", 7, 't-seven'");
    // Topic 7 has a cloud id in the list, yet this row names none itself. The document's
    // placeholder therefore stays, which shows that the cloud repair goes by the session row.
    f.insertRow("Row not confirmed", "p-unconfirmed", ", topic_id", ", 7");
    f.insertRow("Team placeholder", "p-team", ", topic_id, topic_firestore_id", ", 7, 't-seven'");
    // This document alone meets every condition: a placeholder, this device's id, a row with a
    // cloud topic, and no organisation. Each of the following three breaks one of them.
    f.putSession("p-mine", Map{{"topicId", Value("local_7")}, {"deviceId", Value("device-a")}});
    f.putSession("p-other", Map{{"topicId", Value("local_7")}, {"deviceId", Value("device-b")}});
    f.putSession("p-unconfirmed", Map{{"topicId", Value("local_7")}, {"deviceId", Value("device-a")}});
    f.putSession("p-team", Map{{"topicId", Value("local_7")}, {"deviceId", Value("device-a")}, {"topicOrgId", Value("org")}});

    runTask(store.loadSessions());
    // The cloud repair may still be running when loadSessions() returns, so its result is awaited.
    // Checking the untouched documents before this point would prove little.
    ASSERT_TRUE(spinUntil([&] { return f.cloudTopic("p-mine") == Value("t-seven"); }));

    EXPECT_EQ(f.column(byCloudId, "topic_id"), 7);
    EXPECT_EQ(f.column(byReservedId, "topic_id"), 8);
    EXPECT_EQ(f.column(team, "topic_id"), nullptr);
    EXPECT_EQ(f.column(unknown, "topic_id"), nullptr);
    EXPECT_EQ(f.listed("By cloud id", "topic_id"), 7);
    EXPECT_EQ(f.listed("By reserved id", "topic_id"), 8);
    // The three candidates are the rows with a cloud topic and no local id: by cloud id, by
    // reserved id and unknown. The team row is not counted, and the unknown one cannot be
    // resolved, which gives 2 of 3.
    EXPECT_TRUE(logs->contains(QStringLiteral("TOPIC_REPAIR: Repaired 2 of 3 sessions")));
    EXPECT_EQ(f.cloudTopic("p-other"), Value("local_7"));
    EXPECT_EQ(f.cloudTopic("p-unconfirmed"), Value("local_7"));
    EXPECT_EQ(f.cloudTopic("p-team"), Value("local_7"));

    // A later load in this run asks the cloud for placeholders no more.
    f.cloud.recordRequests();
    // The requests are recorded from just before this load, so the query made by the first load
    // cannot be mistaken for a second one.
    runTask(store.loadSessions());
    // Other queries are allowed during a load; the placeholder query is told apart by "local_" in
    // its body.
    for (const auto &request : f.cloud.requestsTo(":runQuery")) EXPECT_FALSE(request.body.contains("local_")) << "placeholder query ran again";
}

TEST(SessionTopicIdentity, RepairsNeedTopicsAndSyncForTheCloudPart) {
    ScopedLogCapture logs;
    Topics f;
    f.cloudSync->enabled = false;
    auto &store = f.openWithDevice(QStringLiteral("device-a"));
    const qint64 row = f.insertRow("Row", "s1", ", topic_firestore_id", ", 't-seven'");
    // With no topic controller the repair ends early with a count of 0 and a log line, even though
    // a repairable row exists.
    EXPECT_EQ(runTask(store.repairTopicAssignments(f.uid)), 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("TopicController not available for topic repair")));
    f.list.install();
    f.list.loadFirst();
    EXPECT_EQ(runTask(store.repairTopicAssignments(f.uid)), 0) << "an empty topic list repairs nothing";
    f.list.topics = {topic(7, QStringLiteral("t-seven"))};
    // Changing the script alone would not reach the controller; this load brings topic 7 into its
    // list.
    runTask(f.list.controller->loadTopics());
    f.putSession("p-mine", Map{{"topicId", Value("local_7")}, {"deviceId", Value("device-a")}});
    // Row and document match the pair that is repaired when sync is on, so the switched-off sync
    // is what keeps the placeholder here.
    f.insertRow("Mine", "p-mine", ", topic_id, topic_firestore_id", ", 7, 't-seven'");
    f.cloud.recordRequests();
    // Counts only "Row": "Mine" already has its local id and needs no local repair.
    EXPECT_EQ(runTask(store.repairTopicAssignments(f.uid)), 1);
    EXPECT_EQ(f.column(row, "topic_id"), 7);
    // Gives a query that was wrongly started a chance to go out before the recorded requests are
    // inspected.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.cloud.requestsTo(":runQuery").empty()) << "sync off: no placeholder query";
    EXPECT_EQ(f.cloudTopic("p-mine"), Value("local_7"));
}

TEST(SessionTopicIdentity, CloudChangesThatTouchTopicsReloadTheTopicListOnceAfterTheBurst) {
    Topics f;
    f.cloudSync->enabled = true;
    f.list.topics = {topic(7, QStringLiteral("t-seven"))};
    f.list.install();
    f.list.loadFirst();
    // The first load has already been counted, so the checks below measure from here.
    const int readsBefore = f.list.reads;
    const Value start(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL));
    // Two entries name a topic and the third does not. Two topic changes make a burst, which must
    // end in a single reload.
    for (const char *id : {"a", "b"}) {
        f.cloud.putDocument("(default)", f.path(QStringLiteral("sessionList/") + id),
                            Map{{"title", Value(id)}, {"startTime", start}, {"duration", Value(30)}, {"topicId", Value("t-seven")}});
    }
    f.cloud.putDocument("(default)", f.path("sessionList/c"), Map{{"title", Value("c")}, {"startTime", start}, {"duration", Value(30)}});
    auto &store = f.open();
    runTask(store.loadSessions());
    EXPECT_EQ(f.listedById(QStringLiteral("a"), "topic_id"), 7) << "the cloud topic resolves through the list";
    EXPECT_EQ(f.listedById(QStringLiteral("c"), "topic_id"), nullptr);
    EXPECT_EQ(f.list.reads, readsBefore) << "no reload before the quiet time";
    // The quiet time is 500 ms: nothing happens at 499 ms, and the next millisecond releases the
    // reload.
    f.clock->advance(499ms);
    EXPECT_EQ(f.list.reads, readsBefore);
    f.clock->advance(1ms);
    EXPECT_TRUE(spinUntil([&] { return f.list.reads == readsBefore + 1; }));
    // Ten times the quiet time, enough for a second reload to show if the two entries had each
    // scheduled their own.
    f.clock->advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.list.reads, readsBefore + 1) << "one reload for the burst";

    // The same documents again change nothing and reload nothing.
    runTask(store.loadSessions(true));
    // Twice the quiet time, so a reload scheduled by the repeated load would have started by now.
    f.clock->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.list.reads, readsBefore + 1);
}

// A session filed under a topic on another device: its cloud list entry names the topic, and the
// listed session shows it whether the topic list was there before the sessions or came after them.
TEST(SessionTopicIdentity, ACloudListEntrysTopicReachesTheListedSessionWhicheverLoadsFirst) {
    for (const bool topicsFirst : {true, false}) {
        SCOPED_TRACE(topicsFirst ? "topics first" : "topics after the sessions");
        // A fresh fixture for each order: its destructor empties the registry, so the second pass
        // really begins without a topic controller.
        Topics f;
        f.cloudSync->enabled = true;
        f.list.topics = {topic(7, QStringLiteral("t-seven"))};
        f.cloud.putDocument("(default)", f.path("sessionList/filed"),
                            Map{{"title", Value("Filed")},
                                {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL))},
                                {"duration", Value(30)},
                                {"topicId", Value("t-seven")}});
        if (topicsFirst) {
            f.list.install();
            f.list.loadFirst();
        }
        auto &store = f.open();
        runTask(store.loadSessions());
        // The cloud topic id is kept on the session even when no topic list exists to resolve it;
        // the local id can follow later.
        EXPECT_EQ(f.listedById(QStringLiteral("filed"), "topic_firestore_id"), "t-seven");
        // The topics arrive now and the sessions are not loaded again. The lookup below therefore
        // has to work with the session as it was listed before.
        if (!topicsFirst) {
            f.list.install();
            f.list.loadFirst();
        }
        std::optional<Json> session;
        for (const Json &s : toJsonList(store.sessions()))
            if (s.value("firestore_id", Json()) == "filed") session = s;
        ASSERT_TRUE(session);
        // Matches the listed session against the controller's topics. In the second pass this has
        // to work from the cloud id "t-seven", as the list was missing while the sessions were
        // loaded.
        const std::optional<Topic> shown = topic_selection::resolveSessionTopic(f.list.controller->topics(), *session);
        ASSERT_TRUE(shown) << session->dump();
        EXPECT_EQ(shown->id, 7);

        // The next load keeps the topic and, with the list there, resolves its local id.
        runTask(store.loadSessions(true));
        EXPECT_EQ(f.listedById(QStringLiteral("filed"), "topic_firestore_id"), "t-seven");
        EXPECT_EQ(f.listedById(QStringLiteral("filed"), "topic_id"), 7);
    }
}

TEST(SessionTopicIdentity, AFilingMadeHereOutlivesAnOlderListEntryButNotALaterOne) {
    // The cloud side brings a session's list entry up to date only some time after its document
    // changed; until then the entry still names the session's earlier topic.
    for (const bool entryLater : {false, true}) {
        SCOPED_TRACE(entryLater ? "the entry was rewritten after the filing" : "the entry predates the filing");
        Topics f;
        f.cloudSync->enabled = true;
        f.list.topics = {topic(7, QStringLiteral("t-seven"))};
        f.list.install();
        f.list.loadFirst();
        auto &store = f.open();
        // Starts without any topic, so whatever topic is found later comes from the filing or from
        // the list entry.
        const qint64 row = f.insertRow("Plan", "s-plan", "", "");
        f.putSession("s-plan", Map{{"title", Value("Plan")}});
        const qint64 nowMs = firebase::Timestamp::now().toMilliseconds();
        // Writes the same list entry with a chosen update time. Without a topic id the field is
        // left out, so the entry then describes a session under no topic.
        const auto entry = [&](qint64 updatedAtMs, std::optional<QString> topicId) {
            Map m{{"title", Value("Plan")},
                  {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL))},
                  {"duration", Value(20)},
                  {"updatedAt", Value(firebase::Timestamp::fromMilliseconds(updatedAtMs))}};
            if (topicId) m.set(QStringLiteral("topicId"), Value(*topicId));
            f.cloud.putDocument("(default)", f.path("sessionList/s-plan"), m);
        };
        // One hour before the filing (3,600,000 ms), while the later entry lies one hour after it.
        // The wide margins keep small clock differences from deciding which side is newer.
        entry(nowMs - 3'600'000, std::nullopt);
        runTask(store.loadSessions());

        SessionHistoryController::SessionUpdate u;
        u.topicFirestoreId = QStringLiteral("team-t");
        u.topicOrgId = QStringLiteral("org");
        // The QVariant carries the local row id, which is how the update finds the session.
        runTask(store.updateSession(QVariant::fromValue(row), u));
        // Confirms that the filing took effect; otherwise the outcome of the following load would
        // say nothing about which side won.
        ASSERT_EQ(f.column(row, "topic_org_id"), "org");
        // Moved to an own topic on another device after this filing.
        if (entryLater) entry(nowMs + 3'600'000, QStringLiteral("t-seven"));

        runTask(store.loadSessions(true));
        // The later entry wins completely: the organisation is cleared, and the own topic is
        // resolved to local id 7. An older entry without a topic must leave both team fields in
        // place.
        if (entryLater) {
            EXPECT_EQ(f.column(row, "topic_org_id"), Json(nullptr));
            EXPECT_EQ(f.column(row, "topic_id"), 7);
            EXPECT_EQ(f.listedById(QStringLiteral("s-plan"), "topic_firestore_id"), "t-seven");
        } else {
            EXPECT_EQ(f.column(row, "topic_org_id"), "org");
            EXPECT_EQ(f.column(row, "topic_firestore_id"), "team-t");
            EXPECT_EQ(f.listedById(QStringLiteral("s-plan"), "topic_org_id"), "org");
            EXPECT_EQ(f.listedById(QStringLiteral("s-plan"), "topic_firestore_id"), "team-t");
        }
    }
}

TEST(SessionTopicIdentity, ASessionMovedToATopicTakesItsCloudIdAndRecountsIt) {
    ScopedLogCapture logs;
    Topics f;
    f.cloudSync->enabled = true;
    f.list.topics = {topic(7, QStringLiteral("t-seven"))};
    auto &store = f.open();
    // Put into the table by hand because no topic list is installed yet. The first update has to
    // find the cloud id of topic 7 here.
    store.database().exec(("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES (7, '" + f.uid +
                           "', 't-seven', 'Seven', 'x', 'x')").toStdString());
    const qint64 row = f.insertRow("Moved", "s-moved", "", "");
    f.putSession("s-moved", Map{{"title", Value("Moved")}});
    runTask(store.loadSessions());
    SessionHistoryController::SessionUpdate without;
    without.topicId = 7;
    // The missing topic controller affects the recount alone, which is logged; the session itself
    // is still updated.
    runTask(store.updateSession(QVariant::fromValue(row), without));
    EXPECT_TRUE(logs->contains(QStringLiteral("TopicController not available when updating topic stats after session update")));
    EXPECT_EQ(f.column(row, "topic_firestore_id"), "t-seven") << "the table answers while no topic list is there";

    f.list.install();
    f.list.loadFirst();
    // The next load replaces topic 7 with topic 8 in the store's table as well, since the rows are
    // now written into the store's database.
    f.list.topics = {topic(8, QStringLiteral("t-eight"))};
    runTask(f.list.controller->loadTopics());
    SessionHistoryController::SessionUpdate move;
    move.topicId = 8;
    runTask(store.updateSession(QVariant::fromValue(row), move));
    EXPECT_EQ(f.column(row, "topic_id"), 8);
    EXPECT_EQ(f.column(row, "topic_firestore_id"), "t-eight");
    // Both spellings in the listed session must follow the move; readers may use either.
    EXPECT_EQ(f.listed("Moved", "topic_firestore_id"), "t-eight");
    EXPECT_EQ(f.listed("Moved", "topicId"), "t-eight");
    EXPECT_EQ(f.cloudTopic("s-moved"), Value("t-eight"));
    // The rewritten topic row started with a count of 0, so the 1 comes from the recount after the
    // move.
    EXPECT_EQ(store.database().execAndGet("SELECT session_count FROM topics WHERE id = 8").getInt(), 1) << "the new topic is recounted";
}

TEST(TopicLocalRows, ReadsTheUsersTopicsAndRecountsThemFromLocalSessions) {
    Topics f;
    auto &store = f.open();
    SQLite::Database &db = store.database();
    // The update times put topic 2 ahead of topic 1. Topic 3 has the latest time but belongs to
    // someone else, so it must not appear at all.
    db.exec(("INSERT INTO topics(id, user_id, firestore_id, sync_doc_id, name, created_at, updated_at, cached_overview, "
             "overview_updated_at) VALUES (1, '" + f.uid + "', 't-one', NULL, 'One', 'x', '2024-01-01', 'old', '2024-01-01'), "
             "(2, '" + f.uid + "', '', 'sync-two', 'Two', 'x', '2024-02-01', NULL, NULL), "
             "(3, 'someone-else', 't-three', NULL, 'Three', 'x', '2024-03-01', NULL, NULL)").toStdString());
    const std::vector<Topic> topics = TopicController::readLocalTopics(db, f.uid);
    ASSERT_EQ(topics.size(), 2u);
    EXPECT_EQ(topics[0].id, 2) << "newest first";
    EXPECT_EQ(topics[0].firestoreId, std::nullopt) << "a blank cloud id is none";
    EXPECT_EQ(topics[0].syncDocId, QStringLiteral("sync-two"));
    EXPECT_EQ(topics[1].firestoreId, QStringLiteral("t-one"));

    // Twins count once; team rows and other users' rows do not count.
    db.exec(("INSERT INTO sessions(user_id, firestore_id, date, session_type, topic_id, topic_org_id) VALUES "
             "('" + f.uid + "', 'a', '2024-05-01T10:00:00', 'interview', 1, NULL), "
             "('" + f.uid + "', 'a', '2024-05-01T10:00:00', 'interview', 1, NULL), "
             "('" + f.uid + "', 'b', '2024-05-03T10:00:00', 'standup', 1, NULL), "
             "('" + f.uid + "', NULL, '2024-05-02T10:00:00', 'interview', 1, NULL), "
             "('" + f.uid + "', 'c', '2024-06-01T10:00:00', 'standup', 1, 'org'), "
             "('someone-else', 'd', '2024-07-01T10:00:00', 'standup', 1, NULL)").toStdString());
    TopicController::writeLocalTopicStats(db, f.uid, 1, false);
    SQLite::Statement q(db, "SELECT session_count, last_session_date, dominant_session_type, cached_overview FROM topics WHERE id = 1");
    ASSERT_TRUE(q.executeStep());
    // Of the six rows three count: the pair sharing cloud id "a" as one, "b", and the row without
    // a cloud id. Interviews win by two to one, and the latest date is that of "b", because the
    // later June and July rows belong to a team and to another user.
    EXPECT_EQ(q.getColumn(0).getInt(), 3);
    EXPECT_EQ(q.getColumn(1).getString(), "2024-05-03T10:00:00");
    EXPECT_EQ(q.getColumn(2).getString(), "interview");
    EXPECT_EQ(q.getColumn(3).getString(), "old") << "the overview stays without the flag";
    // Without the reset the prepared query could not be stepped from its start again and would not
    // show the values written next.
    q.reset();
    TopicController::writeLocalTopicStats(db, f.uid, 1, true);
    ASSERT_TRUE(q.executeStep());
    EXPECT_TRUE(q.getColumn(3).isNull()) << "the flag drops the cached overview";
    EXPECT_NE(db.execAndGet("SELECT updated_at FROM topics WHERE id = 1").getString(), "2024-01-01");
    // Topic 2 has no sessions: the count is written as 0 and the last date as NULL, so no old date
    // can remain.
    TopicController::writeLocalTopicStats(db, f.uid, 2, false);
    EXPECT_EQ(db.execAndGet("SELECT session_count FROM topics WHERE id = 2").getInt(), 0);
    EXPECT_TRUE(db.execAndGet("SELECT last_session_date FROM topics WHERE id = 2").isNull());

    // A session the in-memory list already files under another topic is not counted.
    const std::vector<nlohmann::ordered_json> memory{{{"id", 99}, {"firestore_id", "b"}, {"topic_id", 2}, {"topicId", "sync-two"}}};
    // The in-memory entry is matched to a row by its cloud id "b", although its id 99 belongs to
    // none of them. It lies under topic 2, so the count for topic 1 drops from 3 to 2 and the last
    // date falls back to 2 May.
    const TopicController::Stats moved = TopicController::writeLocalTopicStats(db, f.uid, 1, false, memory);
    EXPECT_EQ(moved.sessionCount, 2);
    EXPECT_EQ(db.execAndGet("SELECT last_session_date FROM topics WHERE id = 1").getString(), "2024-05-02T10:00:00");
    EXPECT_EQ(db.execAndGet("SELECT dominant_session_type FROM topics WHERE id = 1").getString(), "interview");
}

TEST(TopicLocalRows, TheFirstLoadEndsOncePerAccountAndSignedOutClearsTheList) {
    ScopedLogCapture logs;
    // Used here for its rows and its own database only; install() is not called, and the
    // controllers below are built directly.
    TopicList rows;
    rows.uid = QStringLiteral("ada");
    rows.topics = {topic(1, QStringLiteral("t"))};
    // Kept apart from rows.uid, so that signing out changes what the controller is told while the
    // scripted rows still belong to "ada".
    QString uid = rows.uid;
    bool diskGone = false;
    TopicControllerTwin::Script environment;
    environment.currentUid = [&uid] { return uid; };
    // Both variables are captured by reference, so changing them later affects controllers that
    // already exist. The exception is thrown inside the coroutine and reaches the controller when
    // it awaits the database.
    environment.database = [&rows, &diskGone]() -> QCoro::Task<SQLite::Database *> {
        if (diskGone) throw std::runtime_error("disk gone");
        co_return rows.writeRows();
    };
    TopicController topics(environment);
    // Creating the controller starts no load; the readiness call below does.
    EXPECT_FALSE(topics.hasCompletedInitialLoad());
    topics.onRegionalServiceReady();
    ASSERT_TRUE(spinUntil([&] { return topics.hasCompletedInitialLoad(); }));
    ASSERT_EQ(topics.topics().size(), 1u);
    EXPECT_FALSE(topics.isLoading());
    // Topic 2 is not in the loaded list. The update leaves a log line and finishes without
    // throwing.
    runTask(topics.updateTopicStats(2, true));
    EXPECT_TRUE(logs->contains(QStringLiteral("Topic with id 2 not found in topics list during updateTopicStats")));

    runTask(topics.resetUserData());
    EXPECT_TRUE(topics.topics().empty());
    EXPECT_FALSE(topics.hasCompletedInitialLoad()) << "the next account has its own first load";
    uid.clear();
    // A direct load without a user clears the list but does not mark the first load as done, which
    // is why the flag is still false below.
    runTask(topics.loadTopics());
    EXPECT_TRUE(topics.topics().empty());
    EXPECT_TRUE(logs->contains(QStringLiteral("No user logged in, clearing topics")));
    EXPECT_FALSE(topics.hasCompletedInitialLoad()) << "only the start's load completes it";

    // A read that fails empties the list; the first load still ends.
    uid = rows.uid;
    diskGone = true;
    TopicController failing(environment);
    failing.onRegionalServiceReady();
    // The flag must turn true even after a failed read: sessions waiting for the first topic load
    // would otherwise sit out their full time limit.
    ASSERT_TRUE(spinUntil([&] { return failing.hasCompletedInitialLoad(); }));
    EXPECT_TRUE(failing.topics().empty());
    EXPECT_TRUE(logs->contains(QStringLiteral("Error loading topics")));
}

namespace {

// A session filed under the team topic "team-t" of "org", here and in the cloud.
struct TeamSession : Topics {
    // Local row id, 0 until seed() has run.
    qint64 row = 0;
    // Team artefacts need cloud sync, so it is on for all tests using this fixture.
    TeamSession() { cloudSync->enabled = true; }
    // Call it after the store is open, as the row goes into the store's database. The arguments
    // change the cloud document alone; the local row is always filed under "team-t". The recap is
    // "recap" locally and "old recap" in the cloud, so a check can tell which side a text came
    // from.
    void seed(bool documentSynced = true, const QString &cloudTopic = QStringLiteral("team-t")) {
        row = insertRow("Standup", "s-team", ", topic_firestore_id, topic_org_id", ", 'team-t', 'org'");
        putSession("s-team", Map{{"title", Value("Standup")}, {"recap", Value("old recap")}, {"topicId", Value(cloudTopic)},
                                 {"topicOrgId", Value("org")}, {"cloudSyncEnabled", Value(documentSynced)}});
    }
    // Separates a missing document from a missing field, which matters where a field that was
    // added has to disappear again.
    Value cloudField(const char *key) const {
        const auto doc = cloud.document("(default)", path("sessions/s-team"));
        if (!doc) return Value("no document");
        const Value *v = doc->find(QString::fromLatin1(key));
        return v ? *v : Value("absent");
    }
    // An update with generated content and the topic it was made for. The two expected ids act as
    // the guard: the content may be stored only while the session is still under that topic.
    static SessionHistoryController::SessionUpdate artefact() {
        SessionHistoryController::SessionUpdate u;
        u.recap = QStringLiteral("new recap");
        u.meetingMinutes = QStringLiteral("new minutes");
        u.expectedTopicFirestoreId = QStringLiteral("team-t");
        u.expectedTopicOrgId = QStringLiteral("org");
        return u;
    }
};

}  // namespace

TEST(SessionTeamTopicWrites, AnArtefactReachesTheCloudFirstAndOnlyWhileTheSessionStaysUnderItsTopic) {
    ScopedLogCapture logs;
    {
        TeamSession f;
        auto &store = f.open();
        f.seed();
        runTask(store.updateSession(QVariant::fromValue(f.row), TeamSession::artefact()));
        EXPECT_EQ(f.cloudField("recap"), Value("new recap"));
        EXPECT_EQ(f.cloudField("meeting_minutes"), Value("new minutes"));
        EXPECT_EQ(f.column(f.row, "recap"), "new recap");
    }
    struct Case {
        const char *name;
        bool documentSynced;
        QString cloudTopic;
        const char *localTopicChange;  // SQL run on the row before the call, or null
        bool discarded;                 // else the "requires cloud sync" failure
    };
    // Each case breaks one condition: the topic in the cloud, the topic in the local row, or the
    // document's permission to sync. A topic that changed means the artefact is discarded, while a
    // document that may not sync is reported as a failure.
    const Case cases[] = {
        {"cloud document moved to another topic", true, QStringLiteral("team-other"), nullptr, true},
        {"row moved to another topic", true, QStringLiteral("team-t"), "UPDATE sessions SET topic_firestore_id = 'team-other'", true},
        {"document kept on this device only", false, QStringLiteral("team-t"), nullptr, false},
    };
    for (const Case &c : cases) {
        TeamSession f;
        auto &store = f.open();
        f.seed(c.documentSynced, c.cloudTopic);
        // No WHERE clause is needed, because the seeded row is the only one in the table.
        if (c.localTopicChange) store.database().exec(c.localTopicChange);
        if (c.discarded) {
            EXPECT_THROW(runTask(store.updateSession(QVariant::fromValue(f.row), TeamSession::artefact())), SessionArtifactDiscarded)
                << c.name;
        } else {
            // Caught by hand because the message is checked too, and not just the type.
            try {
                runTask(store.updateSession(QVariant::fromValue(f.row), TeamSession::artefact()));
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const std::logic_error &e) {
                EXPECT_STREQ(e.what(), "Team artifact save requires cloud sync for this Session.") << c.name;
            }
        }
        // A rejected artefact must leave no half-finished state, so the cloud and the row are both
        // compared with their seeded texts.
        EXPECT_EQ(f.cloudField("recap"), Value("old recap")) << c.name;
        EXPECT_EQ(f.column(f.row, "recap"), "recap") << c.name;
    }
}

TEST(SessionTeamTopicWrites, AnArtefactWhoseLocalWriteFailsIsTakenBackInTheCloud) {
    ScopedLogCapture logs;
    TeamSession f;
    auto &store = f.open();
    f.seed();
    // The trigger makes the local update of the recap fail while the cloud accepts its write.
    // Since the cloud is written first, this produces the state in which the cloud write has to be
    // undone.
    store.database().exec("CREATE TRIGGER refuse_recap BEFORE UPDATE OF recap ON sessions BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    EXPECT_ANY_THROW(runTask(store.updateSession(QVariant::fromValue(f.row), TeamSession::artefact())));
    // Undoing works per field: the recap had an earlier value and gets it back, while the minutes
    // did not exist before and must be removed, not left empty.
    EXPECT_EQ(f.cloudField("recap"), Value("old recap")) << "the replaced recap is back";
    EXPECT_EQ(f.cloudField("meeting_minutes"), Value("absent")) << "a field the artefact added goes again";
    EXPECT_EQ(f.cloudField("title"), Value("Standup"));
    EXPECT_TRUE(logs->contains(QStringLiteral("Error updating session")));
}

TEST(SessionTeamTopicWrites, FilingUnderATeamTopicNeedsAnUploadableSessionOrAConfirmedUpload) {
    struct Case {
        const char *name;
        int uploadAllowed;
        bool confirmed;
        bool uploadHook;
        bool filed;
        int uploads;
    };
    // A session allowed in the cloud is filed without confirmation or upload. A device-only
    // session needs both the user's confirmation and an upload hook; if either is missing, the
    // filing is refused and nothing is uploaded.
    const Case cases[] = {
        {"session that may go to the cloud", 1, false, false, true, 0},
        {"device-only session, not confirmed", 0, false, true, false, 0},
        {"device-only session, confirmed", 0, true, true, true, 1},
        {"device-only session, confirmed, no upload here", 0, true, false, false, 0},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        Topics f;
        f.cloudSync->enabled = true;
        std::vector<std::pair<qint64, QString>> uploads;
        auto neighbours = SessionHistoryNeighboursTwin::make();
        // Leaving the hook unset stands for a setup that cannot upload, in which case a
        // confirmation does not help.
        if (c.uploadHook) {
            neighbours->teamTopicUpload = [&uploads](qint64 localId, QString cloudId) -> QCoro::Task<void> {
                uploads.emplace_back(localId, cloudId);
                co_return;
            };
        }
        auto &store = f.openWith(neighbours);
        const qint64 row = f.insertRow("Plan", "s-plan", "", "");
        // insertRow() always stores 1, so the permission for the case is set afterwards.
        store.database().exec("UPDATE sessions SET cloud_upload_allowed = " + std::to_string(c.uploadAllowed));
        f.putSession("s-plan", Map{{"title", Value("Plan")}});
        SessionHistoryController::SessionUpdate u;
        u.topicFirestoreId = QStringLiteral("team-t");
        u.topicOrgId = QStringLiteral("org");
        u.teamTopicUploadConfirmed = c.confirmed;
        if (c.filed) {
            runTask(store.updateSession(QVariant::fromValue(row), u));
        } else {
            EXPECT_THROW(runTask(store.updateSession(QVariant::fromValue(row), u)), TeamTopicAssignmentRefused) << c.name;
        }
        // A refusal has to come before the row is changed, so the organisation is still null then.
        EXPECT_EQ(f.column(row, "topic_org_id"), c.filed ? Json("org") : Json(nullptr)) << c.name;
        EXPECT_EQ(int(uploads.size()), c.uploads) << c.name;
        if (c.uploads) {
            // The hook receives the local row id together with the cloud id, so the upload
            // concerns the same session that was filed.
            EXPECT_EQ(uploads[0], std::make_pair(row, QStringLiteral("s-plan"))) << c.name;
        }
    }
    // A confirmed assignment of a session that cannot be found is refused, not reported as unresolved.
    Topics f;
    auto &store = f.open();
    SessionHistoryController::SessionUpdate u;
    u.topicFirestoreId = QStringLiteral("team-t");
    u.topicOrgId = QStringLiteral("org");
    u.teamTopicUploadConfirmed = true;
    // No row was inserted into this store, so the lookup finds nothing. The confirmed filing must
    // end in the refusal type that callers handle.
    EXPECT_THROW(runTask(store.updateSession(QVariant(QString()), u)), TeamTopicAssignmentRefused);
}

TEST(SessionTeamTopicWrites, AGuardedOrdinaryWriteLandsOnlyWhileTheDocumentKeepsItsTopic) {
    for (const bool moved : {false, true}) {
        TeamSession f;
        auto &store = f.open();
        // Only the cloud document differs between the passes; the local row stays under "team-t"
        // both times.
        f.seed(true, moved ? QStringLiteral("team-other") : QStringLiteral("team-t"));
        SessionHistoryController::SessionUpdate u;
        u.title = QStringLiteral("Renamed");
        u.expectedTopicFirestoreId = QStringLiteral("team-t");
        u.expectedTopicOrgId = QStringLiteral("org");
        // Must not throw in either pass. Unlike an artefact, an ordinary change such as a title is
        // still stored locally when the cloud document has moved, and only its cloud write is
        // dropped.
        runTask(store.updateSession(QVariant::fromValue(f.row), u));
        EXPECT_EQ(f.column(f.row, "title"), "Renamed") << "the row guard holds locally";
        EXPECT_EQ(f.cloudField("title"), Value(moved ? "Standup" : "Renamed")) << (moved ? "moved" : "kept");
    }
}

// The App's team road for a recap or detailed notes made on the session details screen, over the
// registered store: stored into the session while it stays under the team topic, dropped as
// discarded (the kind the recap and notes services take as "drop silently") once it left, and a
// failure, not a drop, when nothing can be written.
TEST(SessionTeamTopicWrites, TheDetailsScreensTeamRoadStoresOnlyWhileTheSessionStaysUnderItsTopic) {
    ScopedLogCapture logs;
    enum class Want { stored, discarded, failed };
    const struct {
        const char *name;
        QString cloudTopic;            // the cloud document's topic
        bool documentSynced;
        bool registered;               // the store is in the registry
        Want want;
    } cases[] = {
        {"still under the topic", QStringLiteral("team-t"), true, true, Want::stored},
        {"moved to another topic", QStringLiteral("team-other"), true, true, Want::discarded},
        {"document kept on this device only", QStringLiteral("team-t"), false, true, Want::failed},
        {"no store", QStringLiteral("team-t"), true, false, Want::failed},
    };
    for (const auto &c : cases) {
        for (const bool recap : {true, false}) {
            const std::string name = std::string(c.name) + (recap ? ", recap" : ", notes");
            TeamSession f;
            f.open();
            f.seed(c.documentSynced, c.cloudTopic);
            // Taken before ownership may pass to the registry. After the move f.store is empty, so
            // fixture helpers that go through it, such as column(), can no longer be used;
            // rowField below reads through this pointer instead.
            SessionHistoryController *store = f.store.get();
            // In the case without a store, null is registered under the name and the fixture keeps
            // the store, so the pointer above remains usable for the checks.
            ShellServicesHost::app().name(&ShellServices::store, c.registered ? registry().put<SessionHistoryController>(std::move(f.store))
                                                                              : static_cast<SessionHistoryController *>(nullptr));
            ShellServicesHost::app().name(&ShellServices::summaries, registry().put<MeetingSummaryService>(std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary())));
            const auto rowField = [&](const char *column) {
                SQLite::Statement q(store->database(), std::string("SELECT ") + column + " FROM sessions WHERE id = ?");
                q.bind(1, static_cast<int64_t>(f.row));
                return q.executeStep() && !q.getColumn(0).isNull() ? Json(q.getColumn(0).getString()) : Json(nullptr);
            };

            // The notes call returns nothing, so reaching its end counts as stored; a discard or a
            // failure shows up as an exception.
            Want got = Want::stored;
            try {
                if (recap) {
                    const bool stored = runTask(session_recap::saveTeamManualRecap(QStringLiteral("s-team"), QStringLiteral("team-t"),
                                                                                   QStringLiteral("org"), QStringLiteral("new recap"),
                                                                                   QStringLiteral("Standup notes")));
                    // The recap road reports a discard through its return value false, while the
                    // notes road throws for it. Both are mapped to the same result here.
                    got = stored ? Want::stored : Want::discarded;
                } else {
                    runTask(session_recap::teamArtifactScope(QStringLiteral("s-team"), QStringLiteral("team-t"), QStringLiteral("org"))
                                ->saveTeamArtifact(std::nullopt, std::nullopt, QStringLiteral("new minutes")));
                }
            } catch (const topics::SessionArtifactDiscarded &) {
                // Handlers are tried in order, so a discard is picked out before the general
                // handler would turn it into a failure.
                got = Want::discarded;
            } catch (const std::exception &) {
                got = Want::failed;
            }
            EXPECT_EQ(int(got), int(c.want)) << name;
            // Discarded and failed share the same expectation: the cloud and the row keep what
            // they held before.
            const bool stored = c.want == Want::stored;
            if (recap) {
                EXPECT_EQ(f.cloudField("recap"), Value(stored ? "new recap" : "old recap")) << name;
                EXPECT_EQ(f.cloudField("title"), Value(stored ? "Standup notes" : "Standup")) << name;
                EXPECT_EQ(rowField("recap"), stored ? "new recap" : "recap") << name;
            } else {
                EXPECT_EQ(f.cloudField("meeting_minutes"), Value(stored ? "new minutes" : "absent")) << name;
                EXPECT_EQ(rowField("meeting_minutes"), stored ? Json("new minutes") : Json(nullptr)) << name;
            }
            // Comes after the last rowField call, because a registered store is destroyed here. It
            // also has to happen within the pass, while the fixture the store was opened with is
            // still alive.
            registry().removeAll();
        }
    }
}
