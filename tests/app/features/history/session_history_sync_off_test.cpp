// Edits made while cloud sync was off reach the cloud when sync is on again, over the real
// kept-back edits and the loopback cloud: when the App returns to the foreground and when sessions
// load. A title or notes text changed elsewhere wins and lands in the row and the list; a pending
// transcript goes up from the row; the session this device is recording waits.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "runtime/shared_task.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "shell/session_history_cloud_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/scripted_live_session.h"
#include "support/session_history_neighbours_twin.h"
#include "shell/session_history_wiring.h"

using namespace rozi::test;
using firebase::Map;
using firebase::Value;

namespace {

// A StoreFixture joined to a signed-in client of the loopback cloud. Members are destroyed in
// reverse order, so the app goes before the storage and the cloud it uses; keep it declared after
// them. Sync stays off until a test sets cloudSync->enabled.
struct SyncOffReturn : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();
    // Looks the store up on each call, because the seam is built before openStore creates one. It
    // gives null until the database is ready.
    std::shared_ptr<SyncOffNotesEditsSeam> edits = std::make_shared<SyncOffNotesEditsSeam>(
        [this]() -> SQLite::Database * { return store && store->isDatabaseReady() ? &store->database() : nullptr; });
    QString uid;

    SyncOffReturn() {
        // The kept-back edits are reached through static functions and are not owned by the
        // fixture, so they are cleared both here and in the destructor. One test below builds two
        // fixtures in a row with the same session id.
        SyncOffNotesEdits::resetForTesting();
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Has to be in place before the sign-in below. The app gets a plain pointer and the
        // fixture keeps ownership.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
    }
    ~SyncOffReturn() { SyncOffNotesEdits::resetForTesting(); }

    // Builds the controller itself so that it gets the seam above and the wired ports. The
    // database must be initialised before insertRow or column is used, as both go straight to it.
    SessionHistoryController &openStore() {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, edits};
        options.neighbours = SessionHistoryNeighboursTwin::make();
        options.databaseDirectory = databaseDirectory();
        store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(store->initDatabase());
        store->setLiveSession(live);
        return *store;
    }
    // Writes the row behind the store's back, so the list does not show it until the next load.
    // The transcript is pasted unescaped into the segment JSON, so it must contain no quotes,
    // backslashes or line breaks.
    void insertRow(const QString &id, const QString &title, const QString &notes, const QString &transcript) {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, title, session_notes, transcript, transcript_segments, "
                            "cloud_upload_allowed) VALUES (?, ?, '2024-01-01T10:00:00', ?, ?, ?, ?, 1)");
        q.bind(1, uid.toStdString());
        q.bind(2, id.toStdString());
        q.bind(3, title.toStdString());
        q.bind(4, notes.toStdString());
        q.bind(5, transcript.toStdString());
        q.bind(6, R"([{"speaker":"A","text":")" + transcript.toStdString() + R"("}])");
        q.exec();
    }
    std::optional<Map> cloudDoc(const QString &id) const { return cloud.document("(default)", "users/" + uid + "/sessions/" + id); }
    // The column name is joined into the SQL because names can't be bound. A null value and a
    // missing row return different markers, so a failed comparison tells which it was.
    std::string column(const QString &id, const char *name) {
        SQLite::Statement q(store->database(), std::string("SELECT ifnull(") + name + ", '<null>') FROM sessions WHERE firestore_id = ?");
        q.bind(1, id.toStdString());
        return q.executeStep() ? q.getColumn(0).getString() : "<no row>";
    }
    // Reads the list the store holds in memory, not the database, and tells a missing session from
    // one with an empty title.
    QString listTitle(const QString &id) const {
        for (const SessionMap &s : toJsonList(store->sessions()))
            if (s.value("firestore_id", "") == id.toStdString()) return QString::fromStdString(s.value("title", ""));
        return QStringLiteral("<absent>");
    }
    // The state a device is left in after editing s1 while sync was off: a title edit whose base
    // the cloud has since changed, a notes edit the cloud still knows, a transcript edit.
    void keptBackEditsOfS1() {
        insertRow("s1", "Mine", "local notes", "spoken words");
        cloud.putDocument("(default)", "users/" + uid + "/sessions/s1",
                          Map{{"title", Value("Theirs")}, {"session_notes", Value("old notes")}, {"transcript", Value("stale")}});
        // The last argument is the text the edit started from. For the title it is "Old" while the
        // cloud has "Theirs", so the cloud has moved on and wins. For the notes it equals the
        // cloud's "old notes", so the local text may go up. The transcript is recorded without
        // such a base.
        runTask(SyncOffNotesEdits::record(nullptr, uid, "s1", nullptr, SyncOffSessionField::Title, QString("Old")));
        runTask(SyncOffNotesEdits::record(nullptr, uid, "s1", nullptr, SyncOffSessionField::Notes, QString("old notes")));
        runTask(SyncOffNotesEdits::recordTranscript(uid, "s1"));
    }
    // Fields and transcripts are kept in separate records, so both must be empty.
    bool settled() {
        return SyncOffNotesEdits::storedPendingFields(uid, "s1").empty() && !SyncOffNotesEdits::storedPendingTranscript(uid, "s1");
    }
    // Spins with virtual time moving in small steps: the fields go up side by side, and a
    // transaction that lost to another write of the same document retries after a pause of the clock.
    bool stepUntil(const std::function<bool()> &done) {
        // Checks the condition before moving the clock, so no time passes once it holds. Without
        // the 10 ms steps a retry waiting on the virtual clock would never wake.
        return spinUntil([&] {
            if (done()) return true;
            clock->advance(std::chrono::milliseconds(10));
            return false;
        });
    }
};

}  // namespace

// Runs the same edits through both triggers, each with a fresh fixture, and expects the same end
// state in the cloud, the row and the list.
TEST(SessionHistorySyncOffReturn, KeptBackEditsGoUpOnReturnAndOnLoad) {
    for (const bool onReturn : {true, false}) {
        SCOPED_TRACE(onReturn ? "the App returns to the foreground" : "sessions load");
        SyncOffReturn f;
        auto &store = f.openStore();
        f.keptBackEditsOfS1();
        if (onReturn) {
            runTask(store.loadSessions());  // sync off: the list shows the row, nothing goes up
            ASSERT_FALSE(f.settled());
            f.cloudSync->enabled = true;
            // The store has to see the App leave before it can see it return, so false is sent
            // before true.
            store.didChangeAppLifecycleState(false);
            store.didChangeAppLifecycleState(true);
            ASSERT_TRUE(f.stepUntil([&] { return f.settled(); }));
        } else {
            f.cloudSync->enabled = true;
            // Shared so that the test can poll it while it moves the clock, and then take the
            // result, and with it any exception, from the same task.
            SharedTask<void> load(store.loadSessions());
            ASSERT_TRUE(f.stepUntil([&] { return load.isReady(); }));
            runTask(load.get());
            EXPECT_TRUE(f.settled()) << "the load waits for the kept-back edits before it reads the cloud";
        }
        const auto doc = f.cloudDoc("s1");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value(u"title").toString(), "Theirs") << "a title changed elsewhere wins";
        EXPECT_EQ(f.column("s1", "title"), "Theirs");
        EXPECT_EQ(f.listTitle("s1"), "Theirs");
        EXPECT_EQ(doc->value(u"session_notes").toString(), "local notes") << "notes the cloud still knew go up";
        EXPECT_EQ(f.column("s1", "session_notes"), "local notes");
        EXPECT_EQ(doc->value(u"transcript").toString(), "spoken words");
        // The segments were not in the cloud document, so they must have come from the row along
        // with the transcript.
        ASSERT_EQ(doc->value(u"transcriptSegments").array().size(), 1u);
        EXPECT_FALSE(doc->find(u"cleanedTranscript"));
        EXPECT_TRUE(doc->value(u"updatedAt").toTimestamp().has_value());
    }
}

TEST(SessionHistorySyncOffReturn, AnEditMadeWithSyncOffIsKeptAndGoesUpWhenSyncReturns) {
    SyncOffReturn f;
    auto &store = f.openStore();
    runTask(store.loadSessions());
    f.insertRow("s1", "Before", "", "first words");
    // The cloud has the same title the local edit starts from, so unlike "Theirs" above there is
    // no conflict and "After" may go up.
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/s1", Map{{"title", Value("Before")}, {"transcript", Value("first words")}});

    SessionHistoryController::SessionUpdate edit;
    edit.title = "After";
    edit.transcript = "second words";
    edit.userTranscriptEdit = true;
    runTask(store.updateSession(QVariant(QStringLiteral("s1")), edit));
    EXPECT_EQ(f.cloudDoc("s1")->value(u"title").toString(), "Before") << "sync is off: the cloud keeps its copy";
    // Only the title appears among the fields; the transcript edit is tracked apart and checked on
    // its own, with a counter that rises by one for the single edit.
    EXPECT_EQ(SyncOffNotesEdits::storedPendingFields(f.uid, "s1"), std::set<SyncOffSessionField>{SyncOffSessionField::Title});
    EXPECT_TRUE(SyncOffNotesEdits::storedPendingTranscript(f.uid, "s1"));
    EXPECT_EQ(SyncOffNotesEdits::transcriptEditCounter(f.uid, "s1"), 1);

    f.cloudSync->enabled = true;
    store.didChangeAppLifecycleState(false);
    store.didChangeAppLifecycleState(true);
    ASSERT_TRUE(f.stepUntil([&] { return f.settled(); }));
    EXPECT_EQ(f.cloudDoc("s1")->value(u"title").toString(), "After");
    EXPECT_EQ(f.cloudDoc("s1")->value(u"transcript").toString(), "second words");
}

TEST(SessionHistorySyncOffReturn, TheSessionThisDeviceRecordsKeepsItsTranscriptPending) {
    SyncOffReturn f;
    f.cloudSync->enabled = true;
    auto &store = f.openStore();
    runTask(store.loadSessions());
    f.insertRow("s1", "Live", "", "still talking");
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/s1", Map{{"transcript", Value("earlier")}});
    runTask(SyncOffNotesEdits::recordTranscript(f.uid, "s1"));
    // The transcript is held back for the session that is both current and being recorded, so the
    // test sets up both. Id 1 is what the first row of the fresh table gets.
    store.setCurrentSession(SessionMap{{"id", 1}, {"firestore_id", "s1"}, {"user_id", f.uid.toStdString()}});
    f.live->setState(true, false);

    runTask(store.loadSessions());
    // Still pending and not uploaded even though sync is on: the cloud keeps "earlier".
    EXPECT_TRUE(SyncOffNotesEdits::storedPendingTranscript(f.uid, "s1"));
    EXPECT_EQ(f.cloudDoc("s1")->value(u"transcript").toString(), "earlier");

    // Nothing changes but the recording state, and the same load now sends the transcript. This
    // shows that the edit was only delayed, not dropped.
    f.live->setState(false, false);
    runTask(store.loadSessions());
    EXPECT_FALSE(SyncOffNotesEdits::storedPendingTranscript(f.uid, "s1"));
    EXPECT_EQ(f.cloudDoc("s1")->value(u"transcript").toString(), "still talking");
}
