// Deleting sessions (local only, with the cloud, a refused cloud commit, a paused live session,
// recordings kept or removed) and the neighbours a deletion reaches; the state of one to-do; and
// changes made elsewhere: the session live on some device, a followed session's fresh state and
// removals that the server must confirm before anything local goes.
#include "session_history_fixture.h"

#include "features/history/session_history_sql.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/speaker_fold_order_store.h"

#include "runtime/async_event.h"
#include "runtime/secure_storage.h"
#include "runtime/shared_task.h"
#include "features/history/session_history_backfill_service.h"
#include "ui/theme/toast_service.h"

#include <QFile>
#include <QStandardPaths>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "shell/session_history_wiring.h"
#include "support/session_history_neighbours_twin.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// The store with a signed-in user of the loopback cloud and scripted neighbours.
struct ChangesStore : StoreFixture {
    // The clock is virtual, so pauses and polls in the store pass when a test advances it by hand;
    // waiting in real time alone does not move them on.
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    // Members are destroyed in reverse order of declaration, so the app goes before the secure
    // storage it points to and before the cloud it talks to. Keep it below both.
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    ToastOverlay toasts;

    // What the scripted neighbours saw.
    bool pausedTakesOver = false;
    // Local ids offered to the paused session's controller, in the order of the calls. An id is
    // recorded whether or not that controller takes the deletion over.
    std::vector<qint64> handOffs;
    // Pairs of cloud id and local id in call order. The cloud id is empty for a session that has
    // none, and the repeats matter: one deletion can end the same activity twice.
    std::vector<std::pair<std::optional<QString>, qint64>> liveActivitiesEnded;
    // Read at the moment the store asks for it, so a test can set it after openStore.
    std::optional<QString> activeSession;
    int activeSessionClears = 0;
    std::vector<QString> attachmentsDeleted;
    std::vector<qint64> topicsRefreshed;

    // Signs the user in before any store exists. The store is left to openStore, so a test can
    // first change the sync switch or put documents into the cloud that the store should find on
    // its first load.
    ChangesStore() {
        ToastOverlay::setCurrent(&toasts);
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Set before the sign-in below, so that what the sign-in keeps goes to the in-memory
        // storage of this test.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("lin@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("lin@example.com", "secret-pw"));
        // The store learns of its user through this account object and not from the app. Tests
        // change account->uid later to play a change of account without signing out of the cloud.
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
        // Toasts are reached through static functions and can outlast a test, while the deletion
        // test reads an empty list of live toasts as "no error was shown".
        ToastService::dismissAll();
    }
    // The body runs before the members are destroyed, so the toasts and the current overlay
    // pointer are cleared while the overlay still exists.
    ~ChangesStore() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }

    // Builds the store around scripted neighbours that record their calls in this fixture. It has
    // to run before seedSession, rowExists and the list helpers, since they go through `store`.
    // The neighbours capture `this` and read its fields when called, so answers such as
    // pausedTakesOver may be changed afterwards.
    SessionHistoryController &openStore() {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = databaseDirectory();
        auto neighbours = SessionHistoryNeighboursTwin::make();
        // Answering true means that another controller takes the deletion over, and the store then
        // leaves the row to it. False lets the store carry on with its own deletion.
        neighbours->pausedSessionDeletion = [this](qint64 id, bool) -> QCoro::Task<bool> {
            handOffs.push_back(id);
            co_return pausedTakesOver;
        };
        neighbours->endLiveActivityFor = [this](std::optional<QString> cloudId, qint64 localId) -> QCoro::Task<void> {
            liveActivitiesEnded.emplace_back(cloudId, localId);
            co_return;
        };
        neighbours->activeSession = [this] { return activeSession; };
        neighbours->clearActive = [this]() -> QCoro::Task<void> {
            ++activeSessionClears;
            co_return;
        };
        // The second argument is dropped, so the tests check which cloud sessions lost their
        // attachments but not what else was passed.
        neighbours->attachmentsDeleted = [this](QString cloudId, QString) { attachmentsDeleted.push_back(cloudId); };
        neighbours->refreshTopic = [this](qint64 topicId) -> QCoro::Task<void> {
            topicsRefreshed.push_back(topicId);
            co_return;
        };
        options.neighbours = neighbours;
        store = std::make_unique<SessionHistoryController>(std::move(options));
        // The helpers below run SQL on the store's database directly, so its set-up has to be
        // finished before the store is handed out.
        runTask(store->initDatabase());
        EXPECT_TRUE(store->isDatabaseReady());
        return *store;
    }

    QString path(const QString &rest) const { return "users/" + uid + "/" + rest; }
    // Writes the list entry of a session without its full document. The start time is a fixed base
    // plus whole minutes: minute 2 gives 1'700'000'000'000 + 2 * 60'000 = 1'700'000'120'000 ms.
    void putProjection(const QString &id, qint64 minute, Map extra = {}) {
        Map fields{{"title", Value("Cloud " + id)},
                   {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + minute * 60'000))},
                   {"duration", Value(30)},
                   {"hasTranscript", Value(true)}};
        // The extras are set after the defaults, so a key in both ends up with the caller's value;
        // seedSession replaces the title "Cloud s1" with the row's title this way.
        for (const auto &[k, v] : extra) fields.set(k, v);
        cloud.putDocument("(default)", path("sessionList/" + id), fields);
    }
    // A row of the user; with a cloud id also its cloud document and list projection.
    qint64 seedSession(const std::optional<QString> &cloudId, const QString &title, const std::string &extraColumns = {},
                       const std::string &extraValues = {}) {
        // The extra columns and values are spliced in as raw SQL. Both strings must begin with a
        // comma, and text values bring their own single quotes, so a value with a single quote
        // inside would break the statement. The title is bound and may contain one.
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, cloud_upload_allowed" +
                                extraColumns + ") VALUES (?, ?, '2024-05-01T10:00:00', 20, ?, 'words', 1" + extraValues + ")");
        q.bind(1, uid.toStdString());
        // Binding a position without a value stores NULL, which is how a session without a cloud
        // copy is told apart.
        if (cloudId) q.bind(2, cloudId->toStdString()); else q.bind(2);
        q.bind(3, title.toStdString());
        q.exec();
        if (cloudId) {
            cloud.putDocument("(default)", path("sessions/" + *cloudId), Map{{"title", Value(title)}, {"userId", Value(uid)}});
            // Seeded list entries share minute 1 and therefore one start time. A test that depends
            // on the order of sessions has to write its own projections.
            putProjection(*cloudId, 1, Map{{"title", Value(title)}});
        }
        // The cloud writes above do not use this connection, so the last inserted row is still the
        // session. Its id is the local id the tests pass on.
        return store->database().getLastInsertRowid();
    }
    // Looks in the table itself and not in the store's list, so a test can tell a deleted row from
    // an entry that is merely no longer shown. The owner of the row is not considered.
    bool rowExists(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT 1 FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep();
    }
    // Finds an entry by its cloud id. A missing key reads as null and never equals the string, so
    // entries without a cloud id are passed over. The result is a copy and does not follow later
    // changes of the list.
    std::optional<Json> listed(const QString &cloudId) const {
        for (const Json &s : toJsonList(store->sessions()))
            if (s.value("firestore_id", Json()) == cloudId.toStdString()) return s;
        return std::nullopt;
    }
    // Compares as JSON values, so a cloud-only entry whose id is the string "s1" cannot match a
    // numeric row id. The deletion test uses this to see whether an entry stands for a local row
    // or for a cloud document.
    std::optional<Json> listedByLocalId(qint64 id) const {
        for (const Json &s : toJsonList(store->sessions()))
            if (s.value("id", Json()) == Json(id)) return s;
        return std::nullopt;
    }
    // Refuses commits alone: reads do not match POST with ":commit", so loading and listening go
    // on as usual. The fault has to be lifted with clearFaults before a retry can get through.
    firebase::fake::Fault refusedCommit() {
        firebase::fake::Fault f;
        f.kind = firebase::fake::Fault::Kind::Status;
        f.method = "POST";
        f.pathContains = ":commit";
        f.status = 403;
        f.body = "{\"error\":{\"code\":403,\"message\":\"refused\",\"status\":\"PERMISSION_DENIED\"}}";
        f.times = -1;
        return f;
    }
    // Moves virtual time in steps while the loopback answers, until `shown` holds.
    bool stepUntil(const std::function<bool()> &shown) {
        // The condition is tested before the clock moves, so a state that already holds costs no
        // virtual time. Steps of 500 ms can outrun a short limit: six of them are 3 s, which is
        // why the removal tests below have loops of their own.
        return spinUntil([&] {
            if (shown()) return true;
            clock->advance(std::chrono::milliseconds(500));
            return false;
        });
    }
    // Waits until the listener has delivered its first snapshot and settled.
    void settleListener(ScopedLogCapture &logs) {
        // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper.
        // The calling test is marked as failed but goes on.
        ASSERT_TRUE(spinUntil([&] { return logs->contains("[SessionsListener] snapshot:"); }));
        // The log line appears while the snapshot is being handled, so a fixed number of event
        // rounds lets queued follow-up work run before the test changes anything.
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    }
};

// Makes an empty file in the application's data folder and returns its full path. The file is
// closed when the function ends and stays on disk, so the caller removes it.
QString appAudioFile(const QString &name) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return file.fileName();
}

}  // namespace

// ---------------------------------------------------------------- deleting one session

TEST(SessionHistoryDeletionPaths, EachPathRemovesOnlyWhatItShouldAndTheListTellsTheTruth) {
    // How the session is listed afterwards: not at all, under its numeric row id, or under its
    // cloud id with no row behind it.
    enum class Listed { Gone, AsLocal, AsCloudOnly };
    // The rows below fill this struct by position: five switches for the set-up first, then what
    // is expected. A new field in the middle shifts the meaning of the values after it in each
    // row.
    struct Case {
        const char *name;
        bool syncOn;
        bool withCloudId;
        bool refuseCommit;
        bool pausedTakesOver;
        bool deleteAudio;
        // expectations
        bool rowGone;
        Listed listed;
        // Stands for three documents at once: the session and its list entry are gone, and a
        // deletion record has taken their place. False means that none of this happened.
        bool cloudDocumentGone;
        bool audioGone;
        bool errorToast;
        // Null where no particular log line is expected.
        const char *log;
        SessionHistoryController::DeletionOutcome outcome;
    };
    using Outcome = SessionHistoryController::DeletionOutcome;
    // A refused commit still costs the local row: rowGone is true while the outcome is failed, and
    // the session stays listed as a cloud entry. With the paused session it is the other way
    // round: the row stays and nothing in the cloud changes.
    const std::vector<Case> cases{
        {"local only", false, false, false, false, false, true, Listed::Gone, false, false, false,
         "No Firestore ID found for this session, skipping cloud deletion", Outcome::deleted},
        {"with the cloud", true, true, false, false, false, true, Listed::Gone, true, false, false, "Session deleted successfully",
         Outcome::deleted},
        {"cloud refuses the commit", true, true, true, false, false, true, Listed::AsCloudOnly, false, false, true,
         "Error deleting session", Outcome::failed},
        // The controller took it over but its row is still there: not reported as deleted.
        {"paused live session handed to its controller", true, true, false, true, true, false, Listed::AsLocal, false, false, false,
         nullptr, Outcome::failed},
        {"recording kept", true, true, false, false, false, true, Listed::Gone, true, false, false, "Session deleted successfully",
         Outcome::deleted},
        {"recording removed", true, true, false, false, true, true, Listed::Gone, true, true, false, "Session deleted successfully",
         Outcome::deleted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        // A new user, cloud and store for each case, so a fault, toast or recorded call of one
        // case cannot reach the next.
        ChangesStore f;
        f.cloudSync->enabled = c.syncOn;
        f.pausedTakesOver = c.pausedTakesOver;
        auto &store = f.openStore();
        // The file has the same name in each case, which works because it is removed at the end of
        // the loop and made anew here.
        const QString audio = appAudioFile(QStringLiteral("recording.m4a"));
        const std::optional<QString> cloudId = c.withCloudId ? std::optional(QStringLiteral("s1")) : std::nullopt;
        const qint64 id = f.seedSession(cloudId, QStringLiteral("Doomed"), ", audio_file_path", ", '" + audio.toStdString() + "'");
        const qint64 other = f.seedSession(QStringLiteral("s2"), QStringLiteral("Kept"));
        runTask(store.loadSessions());
        ASSERT_TRUE(f.listedByLocalId(id));
        // Selects the session that is not being deleted. That way the check further down shows
        // that the selection is dropped by the deletion itself and not because its own session
        // went.
        store.setSelectedSession(*f.listedByLocalId(other));
        // Added once the list is loaded, so the set-up runs without the fault and the deletion
        // meets it.
        if (c.refuseCommit) f.cloud.addFault(f.refusedCommit());

        EXPECT_EQ(runTask(store.deleteSession(id, c.deleteAudio)), c.outcome);

        EXPECT_EQ(!f.rowExists(id), c.rowGone);
        EXPECT_TRUE(f.rowExists(other)) << "a session nobody chose is never touched";
        ASSERT_TRUE(f.listedByLocalId(other));
        switch (c.listed) {
        case Listed::Gone:
            EXPECT_FALSE(f.listedByLocalId(id));
            if (cloudId) EXPECT_FALSE(f.listed(*cloudId));
            break;
        case Listed::AsLocal:
            EXPECT_TRUE(f.listedByLocalId(id));
            break;
        case Listed::AsCloudOnly: {
            // The cloud still holds it: listed under its cloud id, so a retry deletes it there.
            EXPECT_FALSE(f.listedByLocalId(id));
            const auto entry = f.listed(*cloudId);
            ASSERT_TRUE(entry) << Json(toJsonList(store.sessions())).dump();
            // With the row gone the entry's id is the cloud id as a string. The retry test below
            // passes exactly this id to the cloud-only deletion.
            EXPECT_EQ((*entry)["id"], "s1");
            EXPECT_EQ((*entry)["title"], "Doomed");
            break;
        }
        }
        if (cloudId) {
            // The three documents are checked against the same flag: a deletion that removed the
            // session but left its list entry, or left no deletion record, would fail here.
            EXPECT_EQ(!f.cloud.document("(default)", f.path("sessions/s1")), c.cloudDocumentGone);
            EXPECT_EQ(!f.cloud.document("(default)", f.path("sessionList/s1")), c.cloudDocumentGone);
            EXPECT_EQ(bool(f.cloud.document("(default)", f.path("sessionDeletions/s1"))), c.cloudDocumentGone);
            // The pending mark has to be gone after a refusal too, and not only after a success.
            EXPECT_FALSE(store.isCloudDeletionPending("s1"));
        }
        EXPECT_EQ(!QFile::exists(audio), c.audioGone);
        EXPECT_EQ(!ToastService::liveIds().empty(), c.errorToast);
        if (c.log) EXPECT_TRUE(logs->contains(c.log));
        if (c.refuseCommit) EXPECT_FALSE(logs->contains("Session deleted successfully"));
        // A deletion taken over is offered exactly once, and the store itself ends no live
        // activity for it. What happens to the selection in that case is not checked.
        if (c.pausedTakesOver) {
            EXPECT_EQ(f.handOffs, std::vector<qint64>{id});
            EXPECT_TRUE(f.liveActivitiesEnded.empty()) << "the controller's own path ends it";
        } else {
            EXPECT_FALSE(store.selectedSession()) << "the selection goes whatever it held";
        }
        QFile::remove(audio);
    }
}

// After a refusal no local row is left, so the retry cannot go by the row id. It uses the cloud id
// and the cloud-only deletion, which has to leave the same state as a deletion that worked the
// first time.
TEST(SessionHistoryDeletionPaths, ARetryOfARefusedDeletionGoesThroughTheCloudAndEmptiesTheList) {
    ChangesStore f;
    auto &store = f.openStore();
    const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("Doomed"));
    runTask(store.loadSessions());
    f.cloud.addFault(f.refusedCommit());
    runTask(store.deleteSession(id, false));
    // The premise of the retry: the refused session is still on the list for the user to choose
    // again.
    ASSERT_TRUE(f.listed("s1"));

    f.cloud.clearFaults();
    EXPECT_EQ(runTask(store.deleteFirestoreSessionOnly(QStringLiteral("s1"))), SessionHistoryController::DeletionOutcome::deleted);
    EXPECT_FALSE(f.listed("s1"));
    EXPECT_FALSE(f.cloud.document("(default)", f.path("sessions/s1")));
    // The deletion record has to be written by the retry as well, since other devices find older
    // deletions by it.
    EXPECT_TRUE(f.cloud.document("(default)", f.path("sessionDeletions/s1")));
}

// Deletes three ids in one call: a cloud session with a topic that is live on some device, an id
// without a row, and a local session. The neighbours' records then show which of them each side
// effect was meant for.
TEST(SessionHistoryDeletionPaths, TheDeletionReachesTheSessionsNeighbours) {
    ChangesStore f;
    auto &store = f.openStore();
    store.database().exec("INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (4, '" + f.uid.toStdString() +
                          "', 'Roadmap', '2024-05-01T10:00:00', '2024-05-01T10:00:00')");
    // The topic id 4 ties this session to the topic made above; the other session has no topic, so
    // one refresh is expected.
    const qint64 live = f.seedSession(QStringLiteral("live"), QStringLiteral("Live elsewhere"), ", topic_id", ", 4");
    const qint64 plain = f.seedSession(std::nullopt, QStringLiteral("Local"));
    // Both preferences are keyed by user and local row id. They are not in the database, so
    // deleting the row does not remove them by itself and the store has to do it.
    const QString whisperNote = SessionHistoryController::whisperLabelsUnavailableKey(f.uid, live);
    PreferencesStore::instance().setBool(whisperNote, true);
    const QString foldOrder = SpeakerFoldOrderStore::key(f.uid, live);
    PreferencesStore::instance().setString(foldOrder, QStringLiteral("[1,0]"));
    f.activeSession = QStringLiteral("live");
    runTask(store.loadSessions());

    // One outcome per id; an id with no row of the user is reported as not found.
    using Outcome = SessionHistoryController::DeletionOutcome;
    // The outcomes come back in the order of the ids passed in, and an unknown id in the middle
    // does not stop the ones after it.
    const std::vector<Outcome> outcomes = runTask(store.deleteSessions({live, 9999, plain}, false));
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::deleted, Outcome::notFound, Outcome::deleted}));
    EXPECT_FALSE(f.rowExists(live));
    EXPECT_FALSE(f.rowExists(plain));
    // Live activities end for every chosen session first, then again as each goes.
    const std::vector<std::pair<std::optional<QString>, qint64>> ended{
        {QStringLiteral("live"), live}, {std::nullopt, 9999}, {std::nullopt, plain}, {QStringLiteral("live"), live}, {std::nullopt, plain}};
    // Traced: the first round covers live, 9999 and the local session, with no cloud id for 9999
    // because it has no row. The second round has just two entries, as 9999 is never deleted. That
    // makes five calls, and the order is part of the check.
    EXPECT_EQ(f.liveActivitiesEnded, ended);
    EXPECT_EQ(f.activeSessionClears, 1) << "only the session live on some device clears it";
    // The local session has no cloud id and so causes no entry here.
    EXPECT_EQ(f.attachmentsDeleted, std::vector<QString>{QStringLiteral("live")});
    EXPECT_EQ(f.topicsRefreshed, std::vector<qint64>{4});
    EXPECT_FALSE(PreferencesStore::instance().contains(whisperNote));
    EXPECT_FALSE(PreferencesStore::instance().contains(foldOrder));
}

// ---------------------------------------------------------------- the state of one to-do

TEST(SessionHistoryTodoState, CompletionReachesRowMemoryAndTheCloudStateOnlyWhenAllowed) {
    // Three shapes of to-do: one with a plain id, one without an id, and one whose id contains a
    // dot and which has no text.
    const Json todos = Json::parse(
        R"([{"id":"t1","text":"Send notes","completed":false},{"text":"No id","completed":false},{"id":"v1.2","completed":false}])");
    // The first two expected values belong to positions 0 and 1 of the list. The third to-do is
    // checked through its cloud state only.
    struct Case {
        const char *name;
        bool syncOn;
        int uploadAllowed;  // the row's decision
        QString todoId;
        // Names the session by its cloud id string instead of its numeric row id; both have to
        // lead to the same row.
        bool byCloudId;
        // expectations
        Json firstCompleted, secondCompleted;
        bool cloudState;
        const char *log;
    };
    // The empty id is the odd one out: it ticks the second to-do, the first without an id, so the
    // expected values are false and true. No cloud state follows, since there is no id to name the
    // entry by. Sync being on and the upload allowed do not change that.
    const std::vector<Case> cases{
        {"sync on, allowed", true, 1, QStringLiteral("t1"), false, true, false, true, nullptr},
        {"by cloud id", true, 1, QStringLiteral("t1"), true, true, false, true, nullptr},
        {"padded id matches trimmed", true, 1, QStringLiteral(" t1 "), false, true, false, true, nullptr},
        {"sync off", false, 1, QStringLiteral("t1"), false, true, false, false, "To-Do state stays local user_id="},
        {"upload not allowed", true, 0, QStringLiteral("t1"), false, true, false, false, "To-Do state stays local user_id="},
        {"empty id: first to-do without one", true, 1, QString(), false, false, true, false, nullptr},
        // A to-do only another device knows still gets its cloud state; the list stays as it was.
        {"unknown to-do", true, 1, QStringLiteral("t9"), false, false, false, true, "Todo t9 not in local array; writing cloud state only"},
        // The id is one segment of the field path, dots and all, never a nested map.
        {"an id with dots", true, 1, QStringLiteral("v1.2"), false, false, false, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        ChangesStore f;
        f.cloudSync->enabled = c.syncOn;
        auto &store = f.openStore();
        const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("With to-dos"), ", user_todos",
                                        ", '" + todos.dump() + "'");
        // Replaces the 1 that seedSession wrote. No WHERE is needed, since this store holds a
        // single row.
        store.database().exec("UPDATE sessions SET cloud_upload_allowed = " + std::to_string(c.uploadAllowed));
        // The held session carries its to-dos as text, the way the column stores them, while the
        // cloud-only tests below hold an array. The checks read the list back in the form it was
        // put in.
        Json held = {{"id", id}, {"firestore_id", "s1"}, {"user_todos", todos.dump()}};
        store.setSelectedSession(held);

        // The type of the QVariant tells the two kinds of id apart: a number is a row id, a string
        // a cloud id.
        runTask(store.setTodoCompletion(c.byCloudId ? QVariant(QStringLiteral("s1")) : QVariant(id), c.todoId, true));

        SQLite::Statement q(store.database(), "SELECT user_todos FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        ASSERT_TRUE(q.executeStep());
        const Json stored = Json::parse(q.getColumn(0).getString());
        EXPECT_EQ(stored[0]["completed"], c.firstCompleted);
        EXPECT_EQ(stored[1]["completed"], c.secondCompleted);
        EXPECT_EQ(stored[0]["text"], "Send notes") << "other keys pass through";
        ASSERT_TRUE(store.selectedSession());
        // Compared with the row and not with a fixed list, so memory and database must agree in
        // each case, also where nothing was ticked.
        EXPECT_EQ(Json::parse((*store.selectedSession())["user_todos"].get<std::string>()), stored);
        const auto document = f.cloud.document("(default)", f.path("sessions/s1"));
        ASSERT_TRUE(document);
        const firebase::Value *state = document->find(u"todo_state");
        EXPECT_EQ(state != nullptr, c.cloudState);
        if (c.cloudState) {
            // Looked up under the trimmed id: " t1 " must be stored as "t1". For "v1.2" the lookup
            // would find nothing if the dot had split the id into a map "v1" with a key "2".
            const firebase::Value *named = state->map().find(c.todoId.trimmed());
            ASSERT_TRUE(named) << "the state entry is named by the whole id";
            const Map &entry = named->map();
            EXPECT_EQ(entry.find(u"completed")->toBool(), true);
            EXPECT_TRUE(entry.find(u"updatedAt")) << "a server time";
        }
        if (c.log) EXPECT_TRUE(logs->contains(c.log));
    }
}

// With no row, the cloud is the one place that can keep the change. With sync off it cannot be
// written there either, so the call has to throw, and the held session must not show a tick that
// is stored nowhere.
TEST(SessionHistoryTodoState, CloudOnlySessionWithSyncOffReportsTheCompletionUnwritten) {
    // No local row: the session lives in the cloud and in memory only.
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false}])");
    for (bool syncOn : {true, false}) {
        SCOPED_TRACE(syncOn ? "sync on" : "sync off");
        ChangesStore f;
        f.cloudSync->enabled = syncOn;
        auto &store = f.openStore();
        f.cloud.putDocument("(default)", f.path("sessions/c1"), Map{{"title", Value(QStringLiteral("Cloud"))}, {"userId", Value(f.uid)}});
        store.setSelectedSession(Json{{"firestore_id", "c1"}, {"user_todos", todos}});

        if (syncOn) {
            runTask(store.setTodoCompletion(QVariant(QStringLiteral("c1")), QStringLiteral("t1"), true, true));
        } else {
            EXPECT_ANY_THROW(runTask(store.setTodoCompletion(QVariant(QStringLiteral("c1")), QStringLiteral("t1"), true, true)))
                << "nothing was kept anywhere";
        }
        ASSERT_TRUE(store.selectedSession());
        // The value is compared with syncOn itself: ticked when the cloud took the change,
        // unticked when the call threw.
        EXPECT_EQ((*store.selectedSession())["user_todos"][0]["completed"], syncOn) << "memory follows what was stored";
        const auto document = f.cloud.document("(default)", f.path("sessions/c1"));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->find(u"todo_state") != nullptr, syncOn);
    }
}

TEST(SessionHistoryTodoState, ACloudOnlyCompletionLandsOnWhatTheHeldSessionHoldsWhenItsCloudWriteEnds) {
    // A session that exists only in the cloud: its held map takes the change once the cloud has it,
    // onto the list the map holds by then.
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false},{"id":"t2","text":"Book room","completed":false}])");
    // Each case says what happens while the first write is held up, then what the held list and
    // the cloud state contain at the end.
    struct Case {
        const char *name;
        // Runs while the first completion is on its way; may start a second one.
        std::function<std::optional<QCoro::Task<void>>(ChangesStore &, SessionHistoryController &)> meanwhile;
        // To-dos are looked up by id here, so the expected pairs need not follow the order of the
        // list.
        std::vector<std::pair<const char *, bool>> wantCompleted;  // in the held map afterwards
        std::vector<const char *> wantCloudState;
        std::optional<const char *> wantRenamedT2;
        bool wantT3 = false;
    };
    const std::vector<Case> cases{
        {"a cloud copy arriving meanwhile is kept",
         [](ChangesStore &, SessionHistoryController &store) -> std::optional<QCoro::Task<void>> {
             // Replaces the whole held session while the write for t1 is under way. The new list
             // has another text for t2 and a third to-do, so writing back the list from before the
             // call would lose both.
             store.setSelectedSession(Json{{"firestore_id", "c1"},
                                           {"user_todos", Json::parse(R"([{"id":"t1","text":"Send notes","completed":false},
                                               {"id":"t2","text":"Book the big room","completed":false},{"id":"t3","text":"New"}])")}});
             return std::nullopt;
         },
         {{"t1", true}, {"t2", false}},
         {"t1"},
         "Book the big room",
         true},
        {"another to-do ticked meanwhile keeps its tick",
         [](ChangesStore &, SessionHistoryController &store) -> std::optional<QCoro::Task<void>> {
             // Returns a task that is already running: a QCoro task starts when it is called and
             // not when it is awaited. Both completions are therefore under way together.
             return store.setTodoCompletion(QVariant(QStringLiteral("c1")), QStringLiteral("t2"), true, true);
         },
         {{"t1", true}, {"t2", true}},
         {"t1", "t2"}},
        {"another account signing in meanwhile sees no change of this one's",
         [](ChangesStore &f, SessionHistoryController &) -> std::optional<QCoro::Task<void>> {
             // Only the uid of the account object changes. The held session stays in place, so a
             // completion that did not look at the account again would still tick it.
             f.account->uid = QStringLiteral("someone-else");
             return std::nullopt;
         },
         {{"t1", false}, {"t2", false}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChangesStore f;
        auto &store = f.openStore();
        f.cloud.putDocument("(default)", f.path("sessions/c1"), Map{{"title", Value(QStringLiteral("Cloud"))}, {"userId", Value(f.uid)}});
        // The cloud holds each write back a little, so the next step runs while it is on its way.
        firebase::fake::Fault hold;
        // The delay applies to commits alone, so it leaves the first completion suspended at its
        // cloud write while the meanwhile step runs.
        hold.kind = firebase::fake::Fault::Kind::Delay;
        hold.method = "POST";
        hold.pathContains = ":commit";
        hold.delayMs = 150;
        hold.times = -1;
        f.cloud.addFault(hold);
        store.setSelectedSession(Json{{"firestore_id", "c1"}, {"user_todos", todos}});

        // Runs up to its first wait and comes back here. Awaiting it at once would finish the
        // write before the meanwhile step and test nothing.
        QCoro::Task<void> first = store.setTodoCompletion(QVariant(QStringLiteral("c1")), QStringLiteral("t1"), true);
        std::optional<QCoro::Task<void>> second = c.meanwhile(f, store);
        runTask(std::move(first));
        if (second) runTask(std::move(*second));

        ASSERT_TRUE(store.selectedSession());
        const Json held = (*store.selectedSession())["user_todos"];
        ASSERT_TRUE(held.is_array());
        for (const auto &[id, completed] : c.wantCompleted) {
            const auto todo = std::find_if(held.begin(), held.end(), [id = id](const Json &t) { return t["id"] == id; });
            ASSERT_NE(todo, held.end()) << id;
            // A to-do without a "completed" key counts as not completed.
            EXPECT_EQ(todo->value("completed", false), completed) << id;
        }
        // Goes by position: t2 is the second entry both in the original list and in the one that
        // replaces it.
        if (c.wantRenamedT2) EXPECT_EQ(held[1]["text"], *c.wantRenamedT2);
        // Three entries are expected only where the list was replaced meanwhile. Two there would
        // mean that the older list had been written over it.
        EXPECT_EQ(held.size(), c.wantT3 ? 3u : 2u);
        const auto document = f.cloud.document("(default)", f.path("sessions/c1"));
        ASSERT_TRUE(document);
        const firebase::Value *state = document->find(u"todo_state");
        std::vector<QString> stateIds;
        if (state)
            for (const auto &[key, value] : state->map()) stateIds.push_back(key);
        std::sort(stateIds.begin(), stateIds.end());
        std::vector<QString> want(c.wantCloudState.begin(), c.wantCloudState.end());
        // With the account changed, the write for t1 may already have been sent, so either result
        // in the cloud is accepted. What must not appear is any other id.
        if (c.wantCloudState.empty()) EXPECT_TRUE(stateIds.empty() || stateIds == std::vector<QString>{"t1"});
        else EXPECT_EQ(stateIds, want);
    }
}

// The row is written first and the cloud copy second. Once the row has the change, a failing cloud
// write is logged and not thrown, so that caller, row and held session agree on the completed
// state.
TEST(SessionHistoryTodoState, FailedCloudCopyAfterTheLocalWriteStillCountsAsWritten) {
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false}])");
    ChangesStore f;
    f.cloudSync->enabled = true;
    auto &store = f.openStore();
    const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("With to-dos"), ", user_todos", ", '" + todos.dump() + "'");
    f.cloud.removeDocument("(default)", f.path("sessions/s1"));  // the cloud update now fails
    store.setSelectedSession(Json{{"id", id}, {"firestore_id", "s1"}, {"user_todos", todos.dump()}});

    ScopedLogCapture logs;
    EXPECT_NO_THROW(runTask(store.setTodoCompletion(QVariant(id), QStringLiteral("t1"), true, true)))
        << "the caller must not roll back a change the row keeps";
    EXPECT_TRUE(logs->contains("Failed to update todo t1 state for session s1"));
    EXPECT_FALSE(f.cloud.document("(default)", f.path("sessions/s1"))) << "a missing cloud document is not made by the state write";
    SQLite::Statement q(store.database(), "SELECT user_todos FROM sessions WHERE id = ?");
    q.bind(1, static_cast<int64_t>(id));
    ASSERT_TRUE(q.executeStep());
    // Row and held session must both show the tick although the cloud write failed.
    EXPECT_EQ(Json::parse(q.getColumn(0).getString())[0]["completed"], true);
    EXPECT_EQ(Json::parse((*store.selectedSession())["user_todos"].get<std::string>())[0]["completed"], true);
}

// The row exists but belongs to another user. The id is valid, so the owner has to be compared on
// the write, and when that finds nothing to change neither memory nor the cloud may be touched.
TEST(SessionHistoryTodoState, WholeListForAnotherUsersRowChangesNothing) {
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false}])");
    ChangesStore f;
    f.cloudSync->enabled = true;
    auto &store = f.openStore();
    const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("Someone else's"), ", user_todos", ", '" + todos.dump() + "'");
    // Changed after seeding, because seedSession always writes the signed-in user as the owner.
    store.database().exec("UPDATE sessions SET user_id = 'other-user'");
    store.setSelectedSession(Json{{"id", id}, {"firestore_id", "s1"}, {"user_todos", todos.dump()}});

    const Json changed = Json::parse(R"([{"id":"t1","text":"Changed","completed":true}])");
    runTask(store.updateUserTodos(QVariant(id), changed));
    EXPECT_EQ(Json::parse((*store.selectedSession())["user_todos"].get<std::string>()), todos) << "memory keeps what the row holds";
    const auto document = f.cloud.document("(default)", f.path("sessions/s1"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->find(u"user_todos"), nullptr) << "no cloud copy for a row that is not the user's";
}

// A whole-list write waits for the session's upload decision; when the account changes meanwhile
// nothing more goes to the old account's cloud path or into the sessions now held.
TEST(SessionHistoryTodoState, AWholeListWriteAfterTheAccountChangedDuringItsUploadCheckGoesNowhere) {
    const Json before = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false}])");
    // Differs from the list before in both text and tick, so a partial write would show up too.
    const Json changed = Json::parse(R"([{"id":"t1","text":"Send the notes","completed":true}])");
    // localRow writes the whole list of a session with a row, cloudOnlyList does the same for one
    // without a row, and cloudOnlyMark passes an empty list together with the id of one to-do.
    enum class Write { localRow, cloudOnlyList, cloudOnlyMark };
    struct Meanwhile {
        const char *name;
        std::function<std::optional<QCoro::Task<void>>(ChangesStore &, SessionHistoryController &)> run;
    };
    const std::vector<Meanwhile> changes{
        {"another account signs in",
         [](ChangesStore &f, SessionHistoryController &) -> std::optional<QCoro::Task<void>> {
             f.account->uid = QStringLiteral("someone-else");
             return std::nullopt;
         }},
        // The same user back after a sign-out: the old account's state is gone, the uid is the same.
        {"signed out and in again", [](ChangesStore &, SessionHistoryController &store) -> std::optional<QCoro::Task<void>> {
             // The uid is the same before and after the reset, so comparing uids alone would let
             // the old write through. This case requires the store to notice the reset itself.
             return store.resetUserData();
         }},
    };
    // Three kinds of write times two kinds of change make six runs, each with its own store and
    // cloud.
    for (const Write write : {Write::localRow, Write::cloudOnlyList, Write::cloudOnlyMark}) {
        for (const Meanwhile &meanwhile : changes) {
            SCOPED_TRACE(std::to_string(static_cast<int>(write)) + ": " + meanwhile.name);
            ScopedLogCapture logs;
            ChangesStore f;
            auto &store = f.openStore();
            const QString cloudId = write == Write::localRow ? QStringLiteral("s1") : QStringLiteral("c1");
            std::optional<qint64> localId;
            if (write == Write::localRow) {
                localId = f.seedSession(cloudId, QStringLiteral("With to-dos"), ", user_todos", ", '" + before.dump() + "'");
                // No stored decision: the check reads the cloud document and waits.
                store.database().exec("UPDATE sessions SET cloud_upload_allowed = NULL");
                store.setSelectedSession(Json{{"id", *localId}, {"firestore_id", "s1"}, {"user_todos", before.dump()}});
            } else {
                // The cloud document already holds the old list here, so the check at the end can
                // tell "left alone" from "overwritten". In the row case it holds no list at all.
                f.cloud.putDocument("(default)", f.path("sessions/c1"),
                                    Map{{"title", Value(QStringLiteral("Cloud"))}, {"userId", Value(f.uid)},
                                        {"user_todos", session_history_sql::toCloudValue(before)}});
                store.setSelectedSession(Json{{"firestore_id", "c1"}, {"user_todos", before}});
            }
            firebase::fake::Fault hold;
            hold.kind = firebase::fake::Fault::Kind::Delay;
            // Matches the session's own document and not its list entry, whose path contains
            // "sessionList/". No method is set, so the read made by the upload check is held back
            // as well.
            hold.pathContains = "sessions/" + cloudId;
            hold.delayMs = 300;
            f.cloud.addFault(hold);
            const QVariant sessionId = localId ? QVariant(*localId) : QVariant(cloudId);
            const std::optional<QString> mark = write == Write::cloudOnlyMark ? std::optional(QStringLiteral("t1")) : std::nullopt;

            // Starts the write, which stops at the delayed upload check. The account changes on
            // the next line, before the write is driven any further.
            QCoro::Task<void> writing = store.updateUserTodos(sessionId, write == Write::cloudOnlyMark ? Json::array() : changed, mark, true);
            std::optional<QCoro::Task<void>> other = meanwhile.run(f, store);
            // The row is written whatever happens to the account later, so that call succeeds.
            // Without a row nothing has been kept, and the caller has to hear of it.
            if (write == Write::localRow) {
                EXPECT_NO_THROW(runTask(std::move(writing))) << "the row keeps the list";
            } else {
                EXPECT_ANY_THROW(runTask(std::move(writing))) << "nothing was written anywhere";
            }
            if (other) runTask(std::move(*other));

            EXPECT_TRUE(logs->contains("not sent: the account changed"));
            const auto document = f.cloud.document("(default)", f.path("sessions/" + cloudId));
            ASSERT_TRUE(document);
            const firebase::Value *cloudTodos = document->find(u"user_todos");
            if (write == Write::localRow) {
                EXPECT_EQ(cloudTodos, nullptr) << "no copy on the old account's path";
                SQLite::Statement q(store.database(), "SELECT user_todos FROM sessions WHERE id = ?");
                q.bind(1, static_cast<int64_t>(*localId));
                ASSERT_TRUE(q.executeStep());
                EXPECT_EQ(Json::parse(q.getColumn(0).getString()), changed);
            } else {
                ASSERT_TRUE(cloudTodos);
                EXPECT_EQ(session_list_projection::cloudValueToJson(*cloudTodos), before) << "the cloud list is as it was";
            }
            // A reset may leave no held session, which is fine. If one is still held, its list
            // must be the old one, whether it is text or an array.
            if (const auto &held = store.selectedSession()) {
                const Json shown = (*held)["user_todos"];
                EXPECT_EQ(shown.is_string() ? Json::parse(shown.get<std::string>()) : shown, before) << "the held session is not changed";
            }
        }
    }
}

// The override lives in the session's cloud document, so with sync off the document must stay
// exactly as it was: the due date is still there and no update time is added.
TEST(SessionHistoryTodoState, DueDateOverrideIsRemovedFromTheCloudStateWithSyncOnOnly) {
    for (bool syncOn : {true, false}) {
        SCOPED_TRACE(syncOn ? "sync on" : "sync off");
        ChangesStore f;
        f.cloudSync->enabled = syncOn;
        auto &store = f.openStore();
        const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("With to-dos"));
        // Replaces the document that seedSession made, so that t1 starts with a due date and a
        // completed flag.
        f.cloud.putDocument("(default)", f.path("sessions/s1"),
                            Map{{"title", Value("With to-dos")},
                                {"todo_state", Value(Map{{"t1", Value(Map{{"dueDate", Value("2024-06-01")}, {"completed", Value(true)}})}})}});
        runTask(store.clearTodoDueDateOverride(QVariant(id), QStringLiteral("t1")));
        const Map entry = f.cloud.document("(default)", f.path("sessions/s1"))->find(u"todo_state")->map().find(u"t1")->map();
        // Both checks turn on the same switch: with sync on the due date goes and an update time
        // appears, with sync off neither happens.
        EXPECT_EQ(entry.find(u"dueDate") == nullptr, syncOn);
        EXPECT_EQ(entry.find(u"updatedAt") != nullptr, syncOn);
        EXPECT_TRUE(entry.find(u"completed")) << "the rest of the state stays";
    }
}

// A completion writes its two fields only: the entry's due-date override set elsewhere and another
// to-do's state stay, and the time is the server's own.
TEST(SessionHistoryTodoState, ACompletionWritesItsFieldsAndKeepsTheRestOfTheCloudState) {
    ChangesStore f;
    auto &store = f.openStore();
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes","completed":false},{"id":"t2","text":"Book","completed":true}])");
    const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("With to-dos"), ", user_todos", ", '" + todos.dump() + "'");
    // Replaces the seeded document. t1 has a due date but no completed flag, and t2 has a state of
    // its own. A write of the whole entry would lose the first, a write of the whole state map the
    // second.
    f.cloud.putDocument("(default)", f.path("sessions/s1"),
                        Map{{"title", Value("With to-dos")},
                            {"todo_state", Value(Map{{"t1", Value(Map{{"dueDate", Value("2024-06-01")}})},
                                                     {"t2", Value(Map{{"completed", Value(true)}})}})}});
    // Switched on just before the call, so the search below looks at this completion's requests
    // and not at those of the set-up.
    f.cloud.recordRequests();
    runTask(store.setTodoCompletion(QVariant(id), QStringLiteral("t1"), true));

    const Map state = f.cloud.document("(default)", f.path("sessions/s1"))->find(u"todo_state")->map();
    const Map t1 = state.find(u"t1")->map();
    EXPECT_TRUE(t1.find(u"completed") && t1.find(u"completed")->toBool());
    ASSERT_TRUE(t1.find(u"dueDate")) << "the override set elsewhere stays";
    EXPECT_EQ(t1.find(u"dueDate")->toString(), "2024-06-01");
    ASSERT_TRUE(state.find(u"t2")) << "another to-do's state stays";
    EXPECT_TRUE(state.find(u"t2")->map().find(u"completed")->toBool());
    bool serverTime = false;
    for (const auto &r : f.cloud.requests())
        if (r.path.endsWith(":commit") && r.body.contains("todo_state.t1.updatedAt") && r.body.contains("REQUEST_TIME")) serverTime = true;
    EXPECT_TRUE(serverTime) << "updatedAt is the server's time";
}

// ---------------------------------------------------------------- changes made elsewhere

TEST(SessionHistoryRemoteChanges, TheSessionLiveOnSomeDeviceIsMarkedAndFollowsTheUserDocument) {
    ScopedLogCapture logs;
    ChangesStore f;
    // No local rows are needed: the list entries in the cloud are enough for both sessions to be
    // listed.
    f.putProjection("s1", 1);
    f.putProjection("s2", 2);
    f.cloud.putDocument("(default)", "users/" + f.uid, Map{{"activeSessionId", Value("s2")}});
    auto &store = f.openStore();
    runTask(store.loadSessions());
    ASSERT_TRUE(store.isListeningToActiveSession());
    // A session that is not listed, or has no is_active key, counts as not active, so the lambda
    // can be polled before the list has arrived.
    const auto active = [&](const char *id) { return f.listed(id).value_or(Json::object()).value("is_active", false); };
    ASSERT_TRUE(f.stepUntil([&] { return active("s2"); }));
    EXPECT_FALSE(active("s1"));

    struct Step {
        const char *name;
        std::optional<const char *> activeId;  // none: the user document is removed
        bool s1, s2;
    };
    // The steps build on each other: from s2 to s1, then to no active session, then back to s2.
    // The last one shows that following goes on after the document was removed.
    for (const Step &step : {Step{"moves to s1", "s1", true, false}, Step{"user document gone", std::nullopt, false, false},
                             Step{"back on s2", "s2", false, true}}) {
        SCOPED_TRACE(step.name);
        if (step.activeId) f.cloud.putDocument("(default)", "users/" + f.uid, Map{{"activeSessionId", Value(*step.activeId)}});
        else f.cloud.removeDocument("(default)", "users/" + f.uid);
        // Both flags are tested in one condition, so a moment in which the old mark and the new
        // one are both set is not taken as the end.
        ASSERT_TRUE(f.stepUntil([&] { return active("s1") == step.s1 && active("s2") == step.s2; }));
        EXPECT_EQ(store.activeSessionId(), step.activeId ? std::optional(QString::fromLatin1(*step.activeId)) : std::nullopt);
    }

    // A reset has to end the listening and also forget the last id, or the next user would start
    // with the previous user's live session.
    runTask(store.resetUserData());
    EXPECT_FALSE(store.isListeningToActiveSession());
    EXPECT_FALSE(store.activeSessionId());
}

TEST(SessionHistoryRemoteChanges, AFollowedSessionsStateReachesItsEntryAndTheSelectionOnly) {
    ChangesStore f;
    // Sync is off, and the fresh state is handed to the store directly below instead of coming
    // through the cloud.
    f.cloudSync->enabled = false;
    auto &store = f.openStore();
    const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("Before"));
    f.seedSession(QStringLiteral("s2"), QStringLiteral("Other"));
    runTask(store.loadSessions());
    Json selected = *f.listed("s1");
    // A key that the fresh state lacks. It has to survive in the selection, which shows that the
    // fresh state is merged in and does not replace the held map.
    selected["session_notes"] = "kept while not in the fresh state";
    store.setSelectedSession(selected);

    int changes = 0;
    QObject::connect(&store, &SessionHistoryController::sessionsChanged, [&] { ++changes; });
    // Shaped like a cloud document: its id is the cloud id as a string, which must not replace the
    // numeric row id, and the speakers come as a nested map under speakerMap. The store keeps them
    // as text under speaker_map.
    const Json fresh = {{"title", "Renamed live"}, {"id", "s1"}, {"speakerMap", {{"1", {{"name", "Ada"}, {"source", "inferred"}}}}}};
    runTask(store.applyRealtimeSessionSnapshot(QStringLiteral("s1"), fresh));
    const Json entry = *f.listed("s1");
    EXPECT_EQ(entry["title"], "Renamed live");
    EXPECT_EQ(entry["id"], id) << "the local id stays";
    EXPECT_EQ((*f.listed("s2"))["title"], "Other");
    ASSERT_TRUE(store.selectedSession());
    EXPECT_EQ((*store.selectedSession())["title"], "Renamed live");
    EXPECT_EQ((*store.selectedSession())["id"], id);
    EXPECT_EQ((*store.selectedSession())["session_notes"], "kept while not in the fresh state");
    EXPECT_EQ(Json::parse((*store.selectedSession())["speaker_map"].get<std::string>())["1"]["name"], "Ada");
    EXPECT_FALSE(store.selectedSession()->contains("speakerMap"));
    // How often the signal is sent is left open; it has to be sent at least once.
    EXPECT_GT(changes, 0);

    // A session neither listed nor selected changes nothing.
    const auto before = toJsonList(store.sessions());
    const auto selectedBefore = store.selectedSession();
    runTask(store.applyRealtimeSessionSnapshot(QStringLiteral("elsewhere"), fresh));
    EXPECT_EQ(toJsonList(store.sessions()), before);
    EXPECT_EQ(store.selectedSession(), selectedBefore);
}

// Vanishing from the listener's window does not prove a deletion, because the window is limited.
// The store reads the session document from the server and removes the row, the entry and the
// attachments only when that document is missing.
TEST(SessionHistoryRemoteChanges, ARemovalFromTheListenerIsAppliedOnlyOnceTheServerConfirmsIt) {
    struct Case {
        const char *name;
        bool documentStays;   // only pushed out of the listener's window
        bool restoredRow;     // restored without knowing its deletion state
        bool serverFails;     // the confirming read fails
        bool rowGone;
        bool listed;
        bool attachmentsPurged;
        const char *log;
    };
    // All four cases start with the same event, the list entry going away. The last two have their
    // session document deleted as well and still keep the session: one because its row is marked
    // as restored, the other because the server gives no usable answer.
    const std::vector<Case> cases{
        {"deleted elsewhere", false, false, false, true, false, true, nullptr},
        {"pushed out of the window", true, false, false, false, true, false, "after limited-query eviction"},
        {"restored row", false, true, false, false, true, false, "Keeping 1 restored row(s) of session s1"},
        // A failed or late answer keeps the session either way.
        {"server read fails", false, false, true, false, true, false, "cloud deletion for s1; keeping local session"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        ChangesStore f;
        auto &store = f.openStore();
        const qint64 id = f.seedSession(QStringLiteral("s1"), QStringLiteral("Maybe gone"), ", restored_without_deletion_check",
                                        c.restoredRow ? ", 1" : ", NULL");
        const qint64 other = f.seedSession(QStringLiteral("s2"), QStringLiteral("Stays"));
        runTask(store.loadSessions());
        ASSERT_TRUE(f.listed("s1"));
        // The first snapshot must contain s1. Removed earlier, it would simply be absent from the
        // start, and the listener would have no removal to report.
        f.settleListener(logs);
        if (c.serverFails) {
            firebase::fake::Fault fault;
            fault.kind = firebase::fake::Fault::Kind::Status;
            fault.method = "GET";
            // Hits the confirming read of the session document and not the list, whose path has
            // "sessionList" instead of "sessions".
            fault.pathContains = "/sessions/s1";
            fault.status = 503;
            fault.body = "{\"error\":{\"code\":503,\"message\":\"down\",\"status\":\"UNAVAILABLE\"}}";
            fault.times = -1;
            f.cloud.addFault(fault);
        }
        // Virtual time moves only until the listener's poll has asked the server about s1: moved on
        // while that read is under way, it would outrun the 3 s limit of the confirming read.
        bool confirmationAsked = false;
        // The observer refers to a local variable of this pass of the loop, so it is taken off
        // again further down, before that variable goes out of scope.
        f.cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
            if (r.method == "GET" && r.path.endsWith("/sessions/s1")) confirmationAsked = true;
        });
        f.cloud.removeDocument("(default)", f.path("sessionList/s1"));
        if (!c.documentStays) f.cloud.removeDocument("(default)", f.path("sessions/s1"));
        // A kept session changes nothing that could be waited for, so the log line is the sign
        // that the decision has been made. Each case with rowGone false therefore needs a log
        // text.
        const auto settled = [&] {
            if (c.rowGone) return !f.rowExists(id) && !f.listed("s1") && !f.attachmentsDeleted.empty();
            return logs->contains(c.log);
        };
        ASSERT_TRUE(spinUntil([&] {
            if (settled()) return true;
            // A failing read may be retried after a pause of the clock; either way it keeps the session.
            if (!confirmationAsked || c.serverFails) f.clock->advance(std::chrono::milliseconds(500));
            return false;
        }));
        f.cloud.setRequestObserver({});
        // Gives late work a chance to run, so that a removal arriving after the decision would
        // still be caught below.
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

        EXPECT_EQ(!f.rowExists(id), c.rowGone);
        EXPECT_EQ(bool(f.listed("s1")), c.listed);
        EXPECT_TRUE(f.rowExists(other));
        EXPECT_TRUE(f.listed("s2"));
        // The list must hold s1 exactly once in the confirmed case. In the others anything but
        // that one entry passes.
        EXPECT_EQ(f.attachmentsDeleted == std::vector<QString>{QStringLiteral("s1")}, c.attachmentsPurged);
        if (c.log) EXPECT_TRUE(logs->contains(c.log));
    }
}

// A history pass whose page was fetched before the session was deleted elsewhere must not bring it
// back, also when the listener's confirmed removal found no local row to delete: the pass's insert
// waits behind the database queue until the removal has settled.
TEST(SessionHistoryRemoteChanges, AHistoryPageFetchedBeforeAConfirmedRemovalDoesNotBringTheSessionBack) {
    ScopedLogCapture logs;
    ChangesStore f;
    auto &store = f.openStore();
    f.seedSession(QStringLiteral("kept"), QStringLiteral("Kept"));
    // s1 was made on another device.
    f.cloud.putDocument("(default)", f.path("sessions/s1"),
                        Map{{"title", Value("Cloud only")},
                            {"userId", Value(f.uid)},
                            {"transcript", Value("words")},
                            {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'120'000LL))}});
    // Minute 2 gives the same start time as the document above, so the list entry and the session
    // agree.
    f.putProjection(QStringLiteral("s1"), 2);
    const QString marker = SessionHistoryBackfillService::completionKey(f.uid);
    f.preferences->setBool(marker, true);  // the load starts no pass of its own
    runTask(store.loadSessions());
    ASSERT_TRUE(f.listed("s1"));
    f.settleListener(logs);
    // The device holds no row of it (the list shows it from the cloud).
    f.store->database().exec("DELETE FROM sessions WHERE firestore_id = 's1'");
    // Counts anew at each call, so it can be asked again after the history pass.
    const auto rowsOfS1 = [&] { return f.store->database().execAndGet("SELECT count(*) FROM sessions WHERE firestore_id = 's1'").getInt(); };
    // With the marker gone, the pass started below really fetches pages instead of counting as
    // done.
    f.preferences->remove(marker);

    // Every database step waits behind this gate until the removal below has settled.
    auto release = std::make_shared<AsyncEvent>();
    // Takes the first place in the queue of database changes and holds it until `release` is set,
    // so later steps in that queue, the history pass's insert among them, have to wait. SharedTask
    // keeps the result until the end of the test.
    auto gate = SharedTask<bool>(store.serializeSessionDatabaseMutation([release]() -> QCoro::Task<bool> {
        co_await *release;
        co_return true;
    }));
    bool pageAnswered = false, confirmationAsked = false;
    // Tells two kinds of request apart. A query that mentions __name__ but not sessionList is the
    // history pass asking for its page; a GET of the session document is the listener's confirming
    // read.
    f.cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (r.path.endsWith(":runQuery") && r.body.contains("__name__") && !r.body.contains("sessionList")) pageAnswered = true;
        if (r.method == "GET" && r.path.endsWith("/sessions/s1")) confirmationAsked = true;
    });
    auto pass = SharedTask<SessionHistoryBackfillResult>(store.historyBackfillService().run());
    // The page has to be asked for while s1 still exists. If the documents went first, the page
    // would not contain s1 and there would be nothing stale to insert.
    ASSERT_TRUE(spinUntil([&] { return pageAnswered; }));

    f.cloud.removeDocument("(default)", f.path("sessionList/s1"));
    f.cloud.removeDocument("(default)", f.path("sessions/s1"));
    // Waits until the removal has settled while the gate is still closed: the entry has left the
    // list and the attachments are purged, although there was no row to delete.
    ASSERT_TRUE(spinUntil([&] {
        if (!f.listed("s1") && !f.attachmentsDeleted.empty()) return true;
        // Time moves only until the confirming read is asked, which has a 3 s limit of its own.
        if (!confirmationAsked) f.clock->advance(std::chrono::milliseconds(500));
        return false;
    }));
    // Only now can the waiting insert run, and it finds a session whose removal is already over.
    // Opening the gate earlier would let the insert come first and test the ordinary order.
    release->set();
    // The pass has to finish normally: leaving out the deleted session is not an error.
    EXPECT_EQ(runTask(pass.get()).status, SessionHistoryBackfillStatus::completed);
    f.cloud.setRequestObserver({});

    EXPECT_EQ(rowsOfS1(), 0) << "the stale page must not bring the deleted session back";
    // A fresh load rebuilds the list, so a row that had slipped in would show up here as well.
    runTask(store.loadSessions());
    EXPECT_FALSE(f.listed("s1"));
    EXPECT_TRUE(f.listed("kept"));
}

// Sessions older than the listener's window cause no removal event, so the store looks for their
// deletion records after loading. A record is only a hint: the row goes once the session document
// is missing too.
TEST(SessionHistoryRemoteChanges, OlderSessionsDeletedElsewhereAreFoundByTheirTombstonesAndConfirmed) {
    ScopedLogCapture logs;
    ChangesStore f;
    auto &store = f.openStore();
    const qint64 gone = f.seedSession(QStringLiteral("gone"), QStringLiteral("Deleted elsewhere"));
    const qint64 alive = f.seedSession(QStringLiteral("alive"), QStringLiteral("Tombstone but still there"));
    const qint64 plain = f.seedSession(QStringLiteral("plain"), QStringLiteral("No tombstone"));
    const qint64 restored = f.seedSession(QStringLiteral("restored"), QStringLiteral("Restored"), ", restored_without_deletion_check", ", 1");
    f.seedSession(QStringLiteral("listed"), QStringLiteral("In the window"));
    // Only "listed" is in the listener's window; the others are older than it.
    for (const char *id : {"gone", "alive", "plain", "restored"}) f.cloud.removeDocument("(default)", f.path(QStringLiteral("sessionList/") + id));
    // "listed" has a deletion record as well but is still in the window, and "alive" has one
    // although its document exists. Neither may be removed; "plain" has no record at all.
    for (const char *id : {"gone", "alive", "restored", "listed"})
        f.cloud.putDocument("(default)", f.path(QStringLiteral("sessionDeletions/") + id), Map{{"deleted", Value(true)}});
    // The documents of "gone" and "restored" are both missing, so the restored mark on the row is
    // the one thing that separates them.
    for (const char *id : {"gone", "restored"}) f.cloud.removeDocument("(default)", f.path(QStringLiteral("sessions/") + id));

    runTask(store.loadSessions());
    ASSERT_TRUE(f.stepUntil([&] { return logs->contains("[DeletionCatchUp] generation="); }));
    EXPECT_FALSE(f.rowExists(gone));
    EXPECT_FALSE(f.listed("gone"));
    // Attachments are purged for the confirmed deletion alone, not for every session with a
    // deletion record.
    EXPECT_EQ(f.attachmentsDeleted, std::vector<QString>{QStringLiteral("gone")});
    for (qint64 id : {alive, plain, restored}) EXPECT_TRUE(f.rowExists(id));
    // Five rows exist, yet three are candidates, and one removed plus two kept accounts for them.
    EXPECT_TRUE(logs->contains("candidates=3 chunks=1 removed=1 kept=2"));
    EXPECT_TRUE(f.listed("alive"));
    EXPECT_TRUE(f.listed("listed"));
}
