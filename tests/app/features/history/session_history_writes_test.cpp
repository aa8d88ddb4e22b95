// Writing one saved session: updates reach the row, the list and the cloud document (or stay
// local while sync is off), and deletions remove the row, its chat and the cloud document with a
// tombstone in one commit.
#include "session_history_fixture.h"
#include "support/highlight_sources_twin.h"

#include "features/highlights/highlight_controller.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "features/history/session_list_projection_mapper.h"
#include "ui/theme/toast_service.h"

#include <QFile>
#include <QStandardPaths>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// The store with a signed-in user of the loopback cloud.
struct CloudStore : StoreFixture {
    // Members are destroyed in reverse order, so the app, declared after the loopback cloud and
    // the in-memory storage, goes away before both of the objects it was set up with.
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    ToastOverlay toasts;

    // The order matters: the cloud has to run before its client options are taken, and secure
    // storage is set before the sign-in. The account fields are filled last because they need the
    // created uid and the app's Firestore. A test that wants sync off clears `cloudSync->enabled`
    // afterwards, before it calls `open()`.
    CloudStore() {
        ToastOverlay::setCurrent(&toasts);
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
        ToastService::dismissAll();
    }
    // Runs before any member is destroyed, so toasts are dismissed while their overlay still
    // exists, and the global pointer is cleared before `toasts` itself goes.
    ~CloudStore() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }

    QString path(const QString &rest) const { return "users/" + uid + "/" + rest; }
    // Puts the same session in the local table and in two cloud documents, without going through
    // the controller under test. Each test calls `open()` first, because the row is written
    // through `store->database()`. Returns the new row's local id.
    qint64 seedSession(const QString &cloudId, const QString &title, std::optional<int> uploadAllowed = 1) {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, cloud_upload_allowed) "
                            "VALUES (?, ?, '2024-05-01T10:00:00', 20, ?, 'words', ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        q.bind(3, title.toStdString());
        // Binding an index without a value stores SQL NULL, so an empty optional gives a session
        // whose upload permission is undecided, as distinct from 0 (kept on this device) and 1
        // (may upload).
        if (uploadAllowed) q.bind(4, *uploadAllowed); else q.bind(4);
        q.exec();
        // The seeded documents hold little beyond a title. A test that later finds `updatedAt`,
        // `transcriptSegments` or `speakerMap` in one therefore knows that the update wrote it.
        cloud.putDocument("(default)", path("sessions/" + cloudId), Map{{"title", Value(title)}, {"userId", Value(uid)}});
        cloud.putDocument("(default)", path("sessionList/" + cloudId), Map{{"title", Value(title)}});
        return store->database().getLastInsertRowid();
    }
    // Reads the table directly, so the result doesn't depend on the controller's in-memory list. A
    // missing row gives "<gone>", which lets one comparison tell a deleted row from a wrong title.
    std::string rowTitle(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT title FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? q.getColumn(0).getString() : std::string("<gone>");
    }
    // Builds a fault that answers commit requests with an HTTP error. For "PERMISSION_DENIED" and
    // 403 the body is {"error":{"code":403,"message":"refused","status":"PERMISSION_DENIED"}}. It
    // has no effect until a test passes it to `addFault`.
    firebase::fake::Fault refuse(const char *status, int code) {
        firebase::fake::Fault f;
        f.kind = firebase::fake::Fault::Kind::Status;
        f.method = "POST";
        f.pathContains = ":commit";
        f.status = code;
        f.body = QByteArray("{\"error\":{\"code\":") + QByteArray::number(code) + ",\"message\":\"refused\",\"status\":\"" +
                 status + "\"}}";
        // The fault has to outlast its first match: the refused-update test adds it once and
        // expects two updates in a row to fail.
        f.times = -1;
        return f;
    }
};

// Sets the title and leaves every other field at its default, including `rethrowOnError`. A test
// that wants a failure to come out of `runTask` sets that flag itself.
SessionHistoryController::SessionUpdate titled(const QString &title) {
    SessionHistoryController::SessionUpdate u;
    u.title = title;
    return u;
}

}  // namespace

TEST(SessionHistoryUpdate, TitleReachesRowListAndCloudDocument) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Old title");
    // Fills the in-memory list before the edit. The list is not loaded again afterwards, so the
    // title checked below must have been put there by the update itself.
    runTask(store.loadSessions());
    runTask(store.updateSession(QVariant::fromValue(id), titled("New title")));
    EXPECT_EQ(f.rowTitle(id), "New title");
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(store.sessions()[0]["title"], "New title");
    const auto doc = f.cloud.document("(default)", f.path("sessions/s1"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(u"title").toString(), "New title");
    EXPECT_EQ(doc->value(u"updatedAt").type(), firebase::ValueType::Timestamp);
    // An edit that reached the cloud leaves no kept-back record, in contrast to the sync-off and
    // refused cases below.
    EXPECT_TRUE(f.keptBack->records.empty());
}

TEST(SessionHistoryUpdate, SyncOffKeepsTheEditLocalAndRecordsItWithThePreviousValue) {
    ScopedLogCapture logs;
    CloudStore f;
    f.cloudSync->enabled = false;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Old title");
    // Recording begins after seeding, so the commit check below covers the update alone.
    f.cloud.recordRequests();
    runTask(store.updateSession(QVariant::fromValue(id), titled("Offline title")));
    EXPECT_EQ(f.rowTitle(id), "Offline title");
    EXPECT_TRUE(f.cloud.requestsTo(":commit").empty());
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/s1"))->value(u"title").toString(), "Old title");
    ASSERT_EQ(f.keptBack->records.size(), 1u);
    EXPECT_EQ(f.keptBack->records[0].field, SyncOffSessionField::Title);
    // The record keeps the title from before the edit, which is also what the cloud document still
    // holds.
    EXPECT_EQ(f.keptBack->records[0].previous, QString("Old title"));
    EXPECT_TRUE(logs->contains("Session edit stays local user_id=" + f.uid));
}

TEST(SessionHistoryUpdate, RefusedCloudWriteFailsTheCallerAndKeepsTheEditPending) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Old title");
    f.cloud.addFault(f.refuse("PERMISSION_DENIED", 403));

    auto u = titled("Refused title");
    u.rethrowOnError = true;
    EXPECT_ANY_THROW(runTask(store.updateSession(QVariant::fromValue(id), u)));
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/s1"))->value(u"title").toString(), "Old title");
    ASSERT_EQ(f.keptBack->records.size(), 1u);
    // Sync is on here, yet a refused edit is recorded in the same way as one made with sync off,
    // so the change is not lost from the pending set.
    EXPECT_EQ(f.keptBack->records[0].field, SyncOffSessionField::Title);
    EXPECT_TRUE(logs->contains("Failed to sync session update to Firestore for s1"));

    // Without rethrowOnError the caller sees the error toast instead of success.
    const int toastsBefore = int(ToastService::liveIds().size());
    // The fault is still active, so this update fails too, but `runTask` returns normally. The
    // failure shows as exactly one more toast and a log line with the local id.
    runTask(store.updateSession(QVariant::fromValue(id), titled("Refused again")));
    EXPECT_EQ(int(ToastService::liveIds().size()), toastsBefore + 1);
    EXPECT_TRUE(logs->contains("Error updating session " + QString::number(id)));
}

TEST(SessionHistoryUpdate, MissingCloudDocumentIsNotRecreated) {
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Old title");
    // Only the cloud side disappears; the local row stays. The update then has a valid row to edit
    // but no document to change.
    f.cloud.removeDocument("(default)", f.path("sessions/s1"));
    auto u = titled("New title");
    u.rethrowOnError = true;
    EXPECT_ANY_THROW(runTask(store.updateSession(QVariant::fromValue(id), u)));
    // A write that creates missing documents would bring the session back in the cloud with just
    // the edited fields, so the document must still be absent after the failure.
    EXPECT_FALSE(f.cloud.document("(default)", f.path("sessions/s1")));
}

// What finishing an imported session writes: a title, a recap, its length and type. A session kept
// on this device has no cloud document; none of it may be sent there, with the switch on or off,
// while a session that may sync still sends its metadata to its stub with the switch off.
struct FinishedEditCase {
    const char *name;
    bool syncOn;
    // Bound to `cloud_upload_allowed`: 0 keeps the session on this device, and an empty optional
    // becomes NULL, meaning undecided.
    std::optional<int> uploadAllowed;
    // Whether the seeded cloud documents stay in place before the update. It is also the expected
    // state afterwards, since the update may neither create nor remove them.
    bool cloudDocument;
    bool wantCommit;
};
// The third row shows that an existing cloud document does not make a device-only session eligible
// for sync. It differs from the fourth only in the permission, 0 against NULL, and that alone
// turns "no commit" into "commit".
constexpr FinishedEditCase kFinishedEditCases[] = {
    {"device_only_sync_off", false, 0, false, false},
    {"device_only_sync_on", true, 0, false, false},
    {"device_only_with_a_stub", false, 0, true, false},
    {"undecided_sync_off_keeps_its_stub_current", false, std::nullopt, true, true},
};
class SessionHistoryFinishedEdit : public ::testing::TestWithParam<FinishedEditCase> {};

TEST_P(SessionHistoryFinishedEdit, StaysOffTheCloudOnlyForADeviceOnlySession) {
    const FinishedEditCase &c = GetParam();
    ScopedLogCapture logs;
    CloudStore f;
    f.cloudSync->enabled = c.syncOn;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "mic.wav", c.uploadAllowed);
    // `seedSession` creates both documents each time, so a case without a cloud copy has to remove
    // them again.
    if (!c.cloudDocument) {
        f.cloud.removeDocument("(default)", f.path("sessions/s1"));
        f.cloud.removeDocument("(default)", f.path("sessionList/s1"));
    }
    const int toastsBefore = int(ToastService::liveIds().size());
    f.cloud.recordRequests();

    SessionHistoryController::SessionUpdate u;
    u.title = "Weekly sync";
    u.recap = "Agreed on the plan.";
    u.duration = 3;
    u.sessionType = "meeting";
    runTask(store.updateSession(QVariant::fromValue(id), u));

    EXPECT_EQ(f.rowTitle(id), "Weekly sync");
    const auto commits = f.cloud.requestsTo(":commit");
    EXPECT_EQ(!commits.empty(), c.wantCommit);
    // Runs only for the undecided session, as the other cases expect no commits. Its metadata,
    // such as the duration, may be sent while sync is off, but the title must not appear in the
    // request body.
    for (const auto &commit : commits) {
        EXPECT_FALSE(commit.body.contains("Weekly sync")) << "content stays local";
        EXPECT_TRUE(commit.body.contains("duration"));
    }
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/s1")).has_value(), c.cloudDocument);
    EXPECT_FALSE(logs->contains("Error updating session"));
    EXPECT_FALSE(logs->contains("Failed to sync session update"));
    EXPECT_EQ(int(ToastService::liveIds().size()), toastsBefore) << "a local edit is not reported as a failure";
}
// The case name becomes the test's suffix. GoogleTest accepts only letters, digits and underscores
// there, so new names in the table must keep to them.
INSTANTIATE_TEST_SUITE_P(SessionHistoryUpdate, SessionHistoryFinishedEdit, ::testing::ValuesIn(kFinishedEditCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionHistoryUpdate, BadIdentifiersAndGuardsChangeNothing) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Old title");

    auto strict = titled("x");
    strict.rethrowOnError = true;
    // An identifier may be an integer or a cloud id string. A fraction is neither and an empty
    // string names nothing, so both are rejected with a `logic_error` before the row is touched.
    EXPECT_THROW(runTask(store.updateSession(QVariant(3.5), strict)), std::logic_error);
    EXPECT_THROW(runTask(store.updateSession(QVariant(QString()), strict)), std::logic_error);

    // A transcript guard that no longer matches writes nothing and raises nothing.
    auto guarded = titled("Guarded title");
    // The seeded transcript is "words", so this guard cannot match and the title must stay as it
    // was, both in the row and in the cloud.
    guarded.expectedTranscript = "other words";
    f.cloud.recordRequests();
    runTask(store.updateSession(QVariant::fromValue(id), guarded));
    EXPECT_EQ(f.rowTitle(id), "Old title");
    EXPECT_TRUE(f.cloud.requestsTo(":commit").empty());

    // The cloud id as identifier reaches the same row.
    runTask(store.updateSession(QVariant(QString("s1")), titled("By cloud id")));
    EXPECT_EQ(f.rowTitle(id), "By cloud id");
}

// The list may remember a local id whose row was replaced under the same cloud id; an update by
// that id reaches the replacement. An id nobody knows writes nothing and the mismatch is reported
// with what was attempted.
TEST(SessionHistoryUpdate, StaleLocalIdsAreResolvedThroughTheCloudIdentity) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    const qint64 first = f.seedSession("s1", "Old title");
    // The list now pairs the first local id with "s1". That remembered pair is what lets the stale
    // id be resolved later.
    runTask(store.loadSessions());
    {
        // Deletes through plain SQL so that the controller's list is not told and keeps the old
        // id.
        SQLite::Statement drop(store.database(), "DELETE FROM sessions WHERE id = ?");
        drop.bind(1, static_cast<int64_t>(first));
        drop.exec();
    }
    const qint64 second = f.seedSession("s1", "Old title");
    // SQLite can hand out a freed row id again. If the ids were equal, the update below would hit
    // the row directly and prove nothing about resolving stale ids.
    ASSERT_NE(first, second);

    runTask(store.updateSession(QVariant::fromValue(first), titled("New title")));
    EXPECT_EQ(f.rowTitle(second), "New title");
    const auto doc = f.cloud.document("(default)", f.path("sessions/s1"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(u"title").toString(), "New title");

    auto strict = titled("Nowhere");
    strict.rethrowOnError = true;
    // 999 is neither in the table nor in the list, so there is no cloud id to retry with. The log
    // therefore shows null for both remembered ids and for the retry count, rather than 0 for a
    // retry that found nothing.
    EXPECT_THROW(runTask(store.updateSession(QVariant::fromValue(qint64(999)), strict)), std::logic_error);
    EXPECT_EQ(f.rowTitle(second), "New title");
    EXPECT_TRUE(logs->contains(R"("attempted_local_id":999,"memory_local_id":null,"memory_firestore_id":null)"));
    EXPECT_TRUE(logs->contains(R"("rows_affected":0,"retry_rows_affected":null,"update_keys":[)"));
}

TEST(SessionHistoryDelete, RemovesRowChatAndCloudDocumentsInOneCommitAndKeepsExternalAudio) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    auto &db = store.database();
    // The chat table is created by the test itself, with just the columns that the insert and the
    // deletion need.
    db.exec("CREATE TABLE session_chat_messages (user_id TEXT, session_local_id INTEGER, id TEXT, text TEXT)");
    const qint64 id = f.seedSession("s1", "Doomed");
    const qint64 keep = f.seedSession("s2", "Kept");
    QFile external(f.dir.filePath("outside.wav"));
    ASSERT_TRUE(external.open(QIODevice::WriteOnly));
    external.close();
    SQLite::Statement audio(db, "UPDATE sessions SET audio_file_path = ? WHERE id = ?");
    audio.bind(1, external.fileName().toStdString());
    audio.bind(2, static_cast<int64_t>(id));
    audio.exec();
    SQLite::Statement chat(db, "INSERT INTO session_chat_messages VALUES (?, ?, 'm1', 'hello')");
    chat.bind(1, f.uid.toStdString());
    chat.bind(2, static_cast<int64_t>(id));
    chat.exec();
    runTask(store.loadSessions());
    f.cloud.recordRequests();

    // Audio deletion is requested on purpose: the file's survival must come from its location and
    // not from the flag.
    runTask(store.deleteSession(id, true));
    EXPECT_EQ(f.rowTitle(id), "<gone>");
    EXPECT_EQ(f.rowTitle(keep), "Kept");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM session_chat_messages").getInt(), 0);
    EXPECT_TRUE(QFile::exists(external.fileName())) << "audio outside the app's storage is never deleted";
    EXPECT_FALSE(f.cloud.document("(default)", f.path("sessions/s1")));
    EXPECT_FALSE(f.cloud.document("(default)", f.path("sessionList/s1")));
    const auto tombstone = f.cloud.document("(default)", f.path("sessionDeletions/s1"));
    ASSERT_TRUE(tombstone);
    EXPECT_TRUE(*tombstone == (Map{{"deleted", Value(true)}}));
    const auto commits = f.cloud.requestsTo(":commit");
    ASSERT_EQ(commits.size(), 1u);
    // The three writes are the removal of the session document, the removal of its list entry and
    // the new tombstone. Being in one commit, they take effect together or not at all.
    EXPECT_EQ(Json::parse(commits[0].body.toStdString())["writes"].size(), 3u);
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(store.sessions()[0]["title"], "Kept");
    EXPECT_FALSE(store.isCloudDeletionPending("s1"));
    EXPECT_TRUE(logs->contains("Session deleted successfully"));
}

TEST(SessionHistoryDelete, RefusedCommitIsReportedNotLoggedAsSuccess) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Doomed");
    f.cloud.addFault(f.refuse("PERMISSION_DENIED", 403));
    const int toastsBefore = int(ToastService::liveIds().size());
    runTask(store.deleteSession(id, false));
    EXPECT_TRUE(logs->contains("Error deleting session"));
    EXPECT_FALSE(logs->contains("Session deleted successfully"));
    EXPECT_EQ(int(ToastService::liveIds().size()), toastsBefore + 1);
    // The refused commit left the document in place, and the session must not stay marked as
    // pending deletion, since nothing is on its way to the cloud.
    EXPECT_TRUE(f.cloud.document("(default)", f.path("sessions/s1")));
    EXPECT_FALSE(store.isCloudDeletionPending("s1"));
}

TEST(SessionHistoryDelete, TheSessionsHighlightsLeaveTheListAndTheCloudSoNoLoadBringsThemBack) {
    CloudStore f;
    auto &store = f.open();
    const qint64 id = f.seedSession("s1", "Doomed");
    SQLite::Statement row(store.database(),
                          "INSERT INTO highlights (user_id, session_id, session_firestore_id, firestore_id, timestamp, time_index, "
                          "raw_quote, cleaned_quote, title, main_idea, ai_insight, created_at) VALUES (?, ?, 's1', 'h1', "
                          "'2024-05-01T10:05:00.000Z', 300000, 'quote', '', 'Moment', '', '', '2024-05-01T10:05:10.000')");
    row.bind(1, f.uid.toStdString());
    row.bind(2, static_cast<int64_t>(id));
    row.exec();
    // The same highlight exists locally and in the cloud, so a later load could restore it from
    // either side if only one copy were removed.
    f.cloud.putDocument("(default)", f.path("highlights/h1"),
                        Map{{"sessionFirestoreId", Value("s1")}, {"sessionId", Value(QString::number(id))},
                            {"timestamp", Value("2024-05-01T10:05:00.000Z")}, {"rawQuote", Value("quote")}});
    HighlightSourcesTwin::Script e;
    e.currentUid = [&f] { return f.uid; };
    e.database = [&store] { return &store.database(); };
    // The highlight controller sees sync as off while the session store has it on. Deleting the
    // session must remove the highlight's cloud document all the same.
    e.isCloudSyncEnabled = [] { return false; };
    e.regionalDatabaseFor = [&f](QString uid) { return uid == f.uid ? &f.app->firestore() : nullptr; };
    auto *highlights = registry().put<HighlightController>(std::make_unique<HighlightController>(std::move(e)));
    SessionHistoryServices::app().highlights = highlights;
    runTask(highlights->startHighlightLoad());
    ASSERT_EQ(highlights->highlights().size(), 1u);

    runTask(store.deleteSession(id, false));
    EXPECT_TRUE(highlights->highlights().empty());
    // The cloud removal may finish after `deleteSession` returns, so the test waits for it instead
    // of checking once.
    EXPECT_TRUE(spinUntil([&] { return !f.cloud.document("(default)", f.path("highlights/h1")); }));
    runTask(highlights->startHighlightLoad());
    EXPECT_TRUE(highlights->highlights().empty());
    // The registered controller's callbacks hold references to `f` and `store`, so it has to be
    // dropped before those locals go out of scope.
    registry().removeAll();
}

TEST(SessionHistoryDelete, ManagedAudioGoesOnlyWhenAsked) {
    CloudStore f;
    f.cloudSync->enabled = false;
    auto &store = f.open();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const auto makeAudio = [&](const QString &name) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    // Each pass uses its own file and session, so the first result can't affect the second:
    // `a.m4a` must survive a deletion without the flag, and `b.m4a` must vanish with it.
    for (bool deleteAudio : {false, true}) {
        const QString audio = makeAudio(deleteAudio ? "b.m4a" : "a.m4a");
        const qint64 id = f.seedSession(deleteAudio ? "d1" : "k1", "With audio");
        SQLite::Statement q(store.database(), "UPDATE sessions SET audio_file_path = ? WHERE id = ?");
        q.bind(1, audio.toStdString());
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
        runTask(store.deleteSession(id, deleteAudio));
        EXPECT_EQ(QFile::exists(audio), !deleteAudio);
    }
}

TEST(SessionHistoryUpdate, NewSegmentsCarryTheSpeakerMapAndOnlyAChangedMapReachesTheCloud) {
    ScopedLogCapture logs;
    CloudStore f;
    auto &store = f.open();
    // Builds segment JSON with one-second turns placed end to end: {0, "hello"}, {1, "hi"} gives 0
    // to 1 for speaker 0 and 1 to 2 for speaker 1.
    const auto turns = [](std::initializer_list<std::pair<int, const char *>> list) {
        Json out = Json::array();
        double start = 0;
        for (const auto &[speaker, text] : list) {
            out.push_back({{"speakerId", speaker}, {"speakerName", "Speaker"}, {"text", text}, {"startTime", start}, {"endTime", start + 1}});
            start += 1;
        }
        return out.dump();
    };
    const std::string before = turns({{0, "hello"}, {1, "hi"}});
    const SessionSpeakerMap named = SessionSpeakerMap::decode(Json(std::string(
        R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"},"2":{"name":"Bo","source":"inferred"}})")));
    // The correction is dated a day after the user entry already in the map, and it renames the
    // entry whose name was only inferred.
    const SessionSpeakerMap corrected = named.apply(
        SpeakerMapUpdate::userRename(2, QStringLiteral("Lin"), *SessionSpeakerMap::parseTime(QStringLiteral("2024-05-02T10:00:00Z")), {1, 2}));
    struct Case {
        const char *name;
        std::string segments;
        std::optional<SessionSpeakerMap> correction;
        SessionSpeakerMap stored;
        bool cloudMap;
    };
    // Against the seeded turns, the first case changes text only, so the map stays as it was and
    // is not sent. The second moves "hello" from speaker 0 to 1, which invalidates the labels. The
    // third keeps the turns and changes only the map.
    const std::vector<Case> cases{
        {"words edited", turns({{0, "hello!"}, {1, "hi"}}), std::nullopt, named, false},
        {"speaker moved", turns({{1, "hello"}, {1, "hi"}}), std::nullopt, named.apply(SpeakerMapUpdate::invalidateLabels()), true},
        {"user correction", turns({{0, "hello"}, {1, "hi"}}), corrected, corrected, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Turns "words edited" into "words-edited", giving each case its own cloud document, so a
        // map sent by one case can't be found by the next.
        const QString cloudId = QString::fromLatin1(c.name).replace(u' ', u'-');
        const qint64 id = f.seedSession(cloudId, "Turns");
        SQLite::Statement seed(store.database(), "UPDATE sessions SET transcript_segments = ?, speaker_map = ? WHERE id = ?");
        seed.bind(1, before);
        seed.bind(2, named.toJsonString());
        seed.bind(3, static_cast<int64_t>(id));
        seed.exec();
        SessionHistoryController::SessionUpdate u;
        u.transcriptSegments = QString::fromStdString(c.segments);
        u.speakerCorrectionMap = c.correction;
        runTask(store.updateSession(QVariant::fromValue(id), u));
        SQLite::Statement q(store.database(), "SELECT speaker_map FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        ASSERT_TRUE(q.executeStep());
        // Compares the serialized text, so the stored map must match the expected one exactly,
        // including in the case where nothing about it should change.
        EXPECT_EQ(q.getColumn(0).getString(), c.stored.toJsonString());
        const auto doc = f.cloud.document("(default)", f.path("sessions/" + cloudId));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->find(u"transcriptSegments"));
        // Checked in both directions: the seeded document has no `speakerMap`, so finding one
        // means that this update sent it.
        EXPECT_EQ(doc->find(u"speakerMap") != nullptr, c.cloudMap);
        if (c.cloudMap) {
            EXPECT_EQ(SessionSpeakerMap::tryDecode(session_list_projection::cloudValueToJson(*doc->find(u"speakerMap"))), c.stored);
        }
    }
}
