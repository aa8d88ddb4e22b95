// The session history store and the local chat: its database has the chat tables, a loaded list and
// a ready regional database start the chat sweep, the per-account reset cancels it, and deleting
// all of a user's sessions takes their chat rows and sweep marks along.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "features/chat/session_chat_store.h"
#include "features/chat/session_chat_sweep_service.h"
#include "support/session_chat_sweep_twin.h"
#include "support/scripted_live_session.h"
#include "support/session_history_neighbours_twin.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "shell/session_history_wiring.h"

using namespace rozi::test;
using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;

namespace {

// The database handle as the store's source hands it over.
QCoro::Task<SQLite::Database *> handOver(SQLite::Database *db) { co_return db; }

// Members are destroyed in reverse order of declaration, so the app goes before the storage it
// points to and the cloud it talks to. Keep it declared after both.
struct ChatStore : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();
    QString uid;

    // `chatTablesAtCreation` false: a database made before the chat tables were part of its schema.
    explicit ChatStore(bool chatTablesAtCreation = true) {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Installed before the sign-in, so the in-memory storage is already in place when the
        // account signs in.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("grace@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("grace@example.com", "secret-pw"));
        // The store's account carries the same uid that the tests pass to seedSession, which makes
        // those rows the signed-in user's own.
        account->uid = uid;
        account->database = &app->firestore();

        SessionHistoryController::Options options;

        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.neighbours = SessionHistoryNeighboursTwin::make();
        options.databaseDirectory = databaseDirectory();
        // Without this hook initDatabase leaves the chat tables out, which is the starting point
        // of the test that constructs ChatStore(false).
        if (chatTablesAtCreation)
            options.sharedStores.sessionChatCreateTables = [](SQLite::Database &db) { SessionChatStore::createTables(db); };
        store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(store->initDatabase());

        SessionChatSweepTwin::Script env;
        // The service is installed globally and its callbacks can outlive the store. The QPointer
        // turns null when the store is destroyed, so they then hand over a null account or
        // database instead of a dangling one.
        QPointer<SessionHistoryController> history = store.get();
        env.account = [history]() -> std::shared_ptr<SessionHistoryAccount> { return history ? history->account() : nullptr; };
        env.database = [history] { return handOver(history ? &history->database() : nullptr); };
        env.liveSession = live;
        SessionChatSweepService::install(std::make_unique<SessionChatSweepService>(env, env.liveSession));
    }
    // The destructor body runs before any member is destroyed, so the service is removed while the
    // app, the cloud and the store still exist.
    ~ChatStore() { SessionChatSweepService::install(nullptr); }

    // Inserts the local row and puts its messages in the cloud only, so chat rows found locally
    // later must have been fetched. With zero messages just the local row exists. Returns the
    // local row id.
    qint64 seedSession(const QString &owner, const QString &cloudId, int messages) {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript) "
                            "VALUES (?, ?, '2024-01-01T10:00:00', 5, 'Chatty', 'words')");
        q.bind(1, owner.toStdString());
        q.bind(2, cloudId.toStdString());
        q.exec();
        for (int i = 0; i < messages; ++i) {
            // Zero-padded ids (m0000, m0001, m0002) keep name order equal to numeric order. Even
            // indexes are the user's lines.
            cloud.putDocument("(default)", "users/" + owner + "/sessions/" + cloudId + "/messages/" + QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')),
                              Map{{"text", Value(QStringLiteral("line %1").arg(i))}, {"isUser", Value(i % 2 == 0)}});
        }
        return store->database().getLastInsertRowid();
    }
    int count(const std::string &sql) { return store->database().execAndGet(sql).getInt(); }
    // Each round gives real time to the loopback replies, then moves the virtual clock for timers,
    // and only then checks the condition. Advancing just one of the two could leave the sweep
    // waiting.
    bool sweptWithin(const std::function<bool()> &done) {
        return spinUntil([&] {
            processEventsFor(5ms);
            clock->advance(10ms);
            return done();
        });
    }
};

TEST(SessionHistoryChat, ANewDatabaseHasTheChatTables) {
    ChatStore f;
    auto &db = f.store->database();
    // The expected names are alphabetical, not in table order: the positional insert in the next
    // test begins with user_id.
    EXPECT_EQ(columnNames(db, "session_chat_messages"),
              (std::vector<std::string>{"id", "metadata_json", "order_value", "request_id", "role", "session_local_id", "text",
                                        "timestamp_ms", "user_id"}));
    EXPECT_EQ(columnNames(db, "session_chat_cloud_sweep"), (std::vector<std::string>{"session_local_id", "swept_at_ms", "user_id"}));
    EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_session_chat_messages_scope'").size(), 1u);
}

TEST(SessionHistoryChat, ALoadedListStartsTheSweepAndDeletingAllSessionsTakesTheChatAlong) {
    ChatStore f;
    const qint64 local = f.seedSession(f.uid, "s1", 3);
    f.seedSession("someone-else", "s9", 0);
    // The values follow the table's column order, so reordering the columns breaks this line. The
    // 2 is the local id of the other user's session, the second row in a fresh database.
    f.store->database().exec("INSERT INTO session_chat_messages VALUES ('someone-else', 2, 'doc:x', 'user', 'theirs', 0, NULL, NULL, NULL)");
    runTask(f.store->loadSessions());
    // Two sessions exist but one mark is expected, because only the signed-in user's session is
    // swept.
    ASSERT_TRUE(f.sweptWithin([&] { return f.count("SELECT count(*) FROM session_chat_cloud_sweep") == 1; }));
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages WHERE session_local_id = " + std::to_string(local)), 3);

    runTask(f.store->deleteAllSessions(f.uid));
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages WHERE user_id = '" + f.uid.toStdString() + "'"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages WHERE user_id = 'someone-else'"), 1);
}

TEST(SessionHistoryChat, ADatabaseWithoutTheChatTablesGetsThemWhenTheSweepRuns) {
    ChatStore f(false);
    ASSERT_FALSE(session_schema::hasMasterEntry(f.store->database(), "table", "session_chat_cloud_sweep"));
    f.seedSession(f.uid, "s1", 2);
    runTask(f.store->loadSessions());
    ASSERT_TRUE(f.sweptWithin([&] {
        // The table check must come first: counting rows in a missing table throws, and && skips
        // the count until the table exists.
        return session_schema::hasMasterEntry(f.store->database(), "table", "session_chat_cloud_sweep") &&
               f.count("SELECT count(*) FROM session_chat_cloud_sweep") == 1;
    }));
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages"), 2);
}

TEST(SessionHistoryChat, TheRegionalDatabaseStartsTheSweepAndTheAccountResetCancelsIt) {
    ChatStore f;
    // Enough messages that the first query leaves a further page for the reset to stop.
    f.seedSession(f.uid, "s1", 501);
    f.cloud.recordRequests();
    auto &sweep = SessionChatSweepService::instance();
    f.store->onRegionalServiceReady();
    EXPECT_TRUE(sweep.isRunning());
    // Waits until the first query has reached the server, so the reset lands in the middle of a
    // sweep.
    ASSERT_TRUE(f.sweptWithin([&] { return f.cloud.requestsTo(":runQuery").size() == 1u; }));
    runTask(f.store->resetUserData());
    EXPECT_FALSE(sweep.isRunning());
    // Sixty rounds move the virtual clock by 600 ms, giving a late reply or a next page the chance
    // to show up before the counts below are taken.
    for (int i = 0; i < 60; ++i) {
        processEventsFor(1ms);
        f.clock->advance(10ms);
    }
    EXPECT_EQ(f.cloud.requestsTo(":runQuery").size(), 1u) << "no further page after the reset";
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep"), 0);
}

}  // namespace
