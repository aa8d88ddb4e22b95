// The cloud session list: pages of 100 merged into the local rows, further pages on demand, and
// the local work that survives a merge with the cloud copy.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

struct CloudList : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;

    CloudList() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("grace@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("grace@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
    }
    // The store goes before the cloud database it reads: a snapshot still being applied at the end
    // must not reach a database that is gone.
    ~CloudList() { store.reset(); }
    void putProjection(const QString &id, qint64 minute, Map extra = {}) {
        Map fields{{"title", Value("Cloud " + id)},
                   {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + minute * 60'000))},
                   {"duration", Value(30)},
                   {"hasTranscript", Value(true)}};
        for (const auto &[k, v] : extra) fields.set(k, v);
        cloud.putDocument("(default)", "users/" + uid + "/sessionList/" + id, fields);
    }
    int rowCount() { return store->database().execAndGet("SELECT count(*) FROM sessions").getInt(); }
};

}  // namespace

TEST(SessionHistoryCloudList, PagesOfOneHundredThenTheRestAndPagingEnds) {
    ScopedLogCapture logs;
    CloudList f;
    for (int i = 0; i < 150; ++i) f.putProjection(QString("s%1").arg(i, 3, 10, QLatin1Char('0')), i);
    auto &store = f.open();
    runTask(store.loadSessions());
    EXPECT_EQ(store.sessions().size(), 100u);
    EXPECT_TRUE(store.hasMoreSessions());
    EXPECT_EQ(f.rowCount(), 100);
    EXPECT_EQ(toJsonList(store.sessions()).front()["firestore_id"], "s149");  // newest first
    EXPECT_TRUE(logs->contains("Cache empty on first load, enabling one-time server fetch for hydration"));

    runTask(store.loadMoreSessions());
    EXPECT_EQ(store.sessions().size(), 150u);
    EXPECT_FALSE(store.hasMoreSessions());
    EXPECT_EQ(f.rowCount(), 150);
    EXPECT_EQ(toJsonList(store.sessions()).back()["firestore_id"], "s000");

    // Paging has ended: a further call reads nothing.
    f.cloud.recordRequests();
    runTask(store.loadMoreSessions());
    EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(SessionHistoryCloudList, MergeKeepsLocalWorkAndSkipsSessionsKeptOffTheCloud) {
    ScopedLogCapture logs;
    CloudList f;
    auto &store = f.open();
    SQLite::Statement q(store.database(),
                        "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, audio_file_path) "
                        "VALUES (?, 'merged', '2024-01-01T10:00:00', 12, 'Board meeting', 'local words', '/tmp/a.m4a')");
    q.bind(1, f.uid.toStdString());
    q.exec();
    f.putProjection("merged", 5, Map{{"title", Value("Session Summary")}, {"duration", Value(0)}});
    f.putProjection("kept-local", 6, Map{{"cloudSyncEnabled", Value(false)}});
    runTask(store.loadSessions());
    ASSERT_EQ(store.sessions().size(), 1u);
    const Json &s = store.sessions()[0].toJson();
    EXPECT_EQ(s["title"], "Board meeting") << "a placeholder cloud title never replaces a real one";
    EXPECT_EQ(s["duration"], 12);
    EXPECT_EQ(s["audio_file_path"], "/tmp/a.m4a");
    EXPECT_EQ(f.rowCount(), 1);
    EXPECT_EQ(store.database().execAndGet("SELECT transcript FROM sessions").getString(), "local words");
}

TEST(SessionHistoryCloudList, AnotherDevicesChangeArrivesWithinOnePollAndAnUnchangedEntryCausesNoMutation) {
    ScopedLogCapture logs;
    CloudList f;
    f.putProjection("s1", 1);
    f.putProjection("s2", 2);
    auto &store = f.open();
    runTask(store.loadSessions());
    ASSERT_EQ(store.sessions().size(), 2u);
    ASSERT_TRUE(store.isListeningToRecentSessions());
    // Let the listener deliver its first snapshot.
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return logs->contains("[SessionsListener] snapshot:"); }));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

    int listChanges = 0;
    QObject::connect(&store, &SessionHistoryController::sessionsChanged, [&] { ++listChanges; });
    // A field the list does not show changes on the server: the row takes it, the list does not move.
    f.putProjection("s1", 1, Map{{"recap", Value("written elsewhere")}});
    // Virtual time moves in steps while the loopback answers in real time; the listener's poll is
    // armed after its previous answer, so the change shows within two intervals at most.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(f.app->options().pollInterval);
    std::chrono::milliseconds advanced{0};
    const auto stepUntil = [&](const std::function<bool()> &shown) {
        advanced = std::chrono::milliseconds(0);
        return spinUntil([&] {
            if (shown()) return true;
            f.clock->advance(std::chrono::milliseconds(500));
            advanced += std::chrono::milliseconds(500);
            return false;
        });
    };
    ASSERT_TRUE(stepUntil([&] {
        return store.database().execAndGet("SELECT ifnull(recap, '') FROM sessions WHERE firestore_id = 's1'").getString() ==
               "written elsewhere";
    }));
    EXPECT_LE(advanced, 2 * interval);
    EXPECT_EQ(listChanges, 0);

    // A renamed session on another device shows after one polling interval.
    f.putProjection("s2", 2, Map{{"title", Value("Renamed elsewhere")}});
    ASSERT_TRUE(stepUntil([&] {
        for (const Json &s : toJsonList(store.sessions()))
            if (s["firestore_id"] == "s2" && s["title"] == "Renamed elsewhere") return true;
        return false;
    }));
    EXPECT_LE(advanced, 2 * interval);
    EXPECT_GT(listChanges, 0);

    // After a reset the listener is gone.
    runTask(store.resetUserData());
    EXPECT_FALSE(store.isListeningToRecentSessions());
}

TEST(SessionHistoryCloudList, SessionBeingDeletedIsNotBroughtBackByACloudPageMeanwhile) {
    ScopedLogCapture logs;
    CloudList f;
    f.putProjection("doomed", 1);
    f.putProjection("kept", 2);
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/doomed", Map{{"title", Value("Cloud doomed")}});
    auto &store = f.open();
    runTask(store.loadSessions());
    ASSERT_EQ(store.sessions().size(), 2u);
    const qint64 id = store.database().execAndGet("SELECT id FROM sessions WHERE firestore_id = 'doomed'").getInt64();

    // The deletion's commit is held back by the server for a while.
    firebase::fake::Fault hold;
    hold.kind = firebase::fake::Fault::Kind::Delay;
    hold.method = "POST";
    hold.pathContains = ":commit";
    hold.delayMs = 1500;
    f.cloud.addFault(hold);
    bool deleted = false;
    auto deletion = [](SessionHistoryController *s, qint64 localId, bool *done) -> QCoro::Task<void> {
        co_await s->deleteSession(localId, false);
        *done = true;
    };
    auto running = deletion(&store, id, &deleted);
    ASSERT_TRUE(spinUntil([&] { return store.isCloudDeletionPending("doomed"); }));

    // A server page that still lists the session arrives while the commit is in flight.
    runTask(store.loadSessions(true));
    EXPECT_EQ(store.database().execAndGet("SELECT count(*) FROM sessions WHERE firestore_id = 'doomed'").getInt(), 0);
    for (const Json &s : toJsonList(store.sessions())) EXPECT_NE(s["firestore_id"], "doomed");

    ASSERT_TRUE(spinUntil([&] { return deleted; }));
    EXPECT_FALSE(store.isCloudDeletionPending("doomed"));
    EXPECT_TRUE(logs->contains("Session deleted successfully"));
    EXPECT_FALSE(f.cloud.document("(default)", "users/" + f.uid + "/sessionList/doomed"));
}
