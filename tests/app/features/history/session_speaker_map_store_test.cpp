// The speaker map store over a local sessions table and the cloud session document (a loopback
// fake), and the rules it owns: segment writes, record merges, cloud values and the transcript
// fingerprint.
#include "features/history/session_speaker_map_store.h"
#include "features/history/session_list_projection_mapper.h"

#include "runtime/clock.h"
#include "runtime/secure_storage.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/speaker_map_store_twin.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// The parse result is dereferenced without a check, so each literal passed here must be a time
// that parseTime accepts.
SpeakerMapTime at(const char *iso) { return *SessionSpeakerMap::parseTime(QString::fromLatin1(iso)); }

// Speaker ids are zero-based while the labels in the maps are one-based: a turn with id 0 belongs
// to label 1, and ids 0, 1 and 2 give labels 1 to 3. A negative id gets an empty speaker name.
Json turns(std::initializer_list<std::tuple<int, const char *, double, double>> list) {
    Json out = Json::array();
    for (const auto &[speaker, text, start, end] : list)
        out.push_back({{"speakerId", speaker}, {"speakerName", speaker < 0 ? "" : "Speaker"}, {"text", text}, {"startTime", start}, {"endTime", end}});
    return out;
}

// Label 1 carries a user name with a time, label 2 an inferred name without one, so one map can
// show how the two sources are treated differently. The std::string wrapper makes the Json a
// string value that decode has to parse, not an object.
const SessionSpeakerMap kNamed = SessionSpeakerMap::decode(Json(std::string(
    R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z"},"2":{"name":"Bo","source":"inferred"}})")));

// A signed-in user with a local sessions table and a cloud database; the collaborators are scripted.
struct SpeakerStoreWorld {
    // Declaration order matters because members are destroyed in reverse: the store goes before
    // the database and app its callbacks reach, the app goes before the storage and cloud it uses,
    // and the directory is removed last, after the files in it are closed.
    QTemporaryDir dir;
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::unique_ptr<SQLite::Database> db;
    QString uid;
    // The uid the store is told about, kept apart from uid and from the app's own auth state.
    // Clearing it makes the store see a signed-out user while docPath still finds that user's
    // documents.
    QString signedIn;
    bool syncOn = true;
    bool uploadAllowed = true;
    // The two in-memory records bound to the store. An empty optional means no record is open, and
    // the store's setter replaces the whole record.
    std::optional<Json> current;
    std::optional<Json> selected;
    // The explicitUpdate calls in the order they came, each as cloud id and changes, so tests can
    // count announcements as well as read the last one.
    std::vector<std::pair<QString, Json>> sink;
    std::unique_ptr<SessionSpeakerMapStore> store;
    std::function<void()> onUploadCheck;  // runs while the store waits for the upload check

    SpeakerStoreWorld() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow. The cloud has to be started before clientOptions is asked for the app's
        // connection settings.
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Set before the sign-in below, so that the sign-in already works with the in-memory
        // storage.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        signedIn = uid;
        db = std::make_unique<SQLite::Database>(dir.filePath("sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, transcript TEXT, "
                 "transcript_segments TEXT, speaker_map TEXT)");
        // The callbacks all capture this, so the world must stay at the address where it was
        // built. They read the fields when called, which lets a test change syncOn, signedIn or
        // the records after the store exists.
        SpeakerMapStoreTwin::Script c;
        c.database = [this]() -> SQLite::Database & { return *db; };
        c.cloudDatabase = [this] { return &app->firestore(); };
        c.currentUid = [this] { return signedIn; };
        c.cloudSyncEnabled = [this] { return syncOn; };
        c.mayUpload = [this](QString, qint64, QString) -> QCoro::Task<bool> {
            // The answer is copied before the hook runs, so a hook that changes uploadAllowed
            // affects the next check and not this one. The hook is the place to change state
            // between the store's local write and its cloud write.
            const bool allowed = uploadAllowed;
            if (onUploadCheck) onUploadCheck();
            co_return allowed;
        };
        // Each binding is a getter and setter pair. The getter hands out a copy, so the store has
        // to call the setter for a change to show in the record.
        c.bindings.push_back({[this] { return current; }, [this](Json r) { current = std::move(r); }});
        c.bindings.push_back({[this] { return selected; }, [this](Json r) { selected = std::move(r); }});
        c.explicitUpdate = [this](QString id, Json changes) { sink.emplace_back(id, std::move(changes)); };
        store = std::make_unique<SessionSpeakerMapStore>(c);
    }

    // Adds a row and returns its id. Null segments, a missing cloud id or a missing map stay
    // unbound, which SQLite stores as NULL, so a row without names differs from one holding an
    // empty map "{}".
    qint64 insert(const QString &owner, std::optional<QString> cloudId, const Json &segments = nullptr,
                  std::optional<std::string> map = std::nullopt, const QString &transcript = QStringLiteral("Speaker 1: hi")) {
        SQLite::Statement q(*db, "INSERT INTO sessions (user_id, firestore_id, transcript, transcript_segments, speaker_map) VALUES (?, ?, ?, ?, ?)");
        q.bind(1, owner.toStdString());
        if (cloudId) q.bind(2, cloudId->toStdString());
        q.bind(3, transcript.toStdString());
        if (!segments.is_null()) q.bind(4, segments.dump());
        if (map) q.bind(5, *map);
        q.exec();
        return db->getLastInsertRowid();
    }
    // Gives nullopt both when the row is gone and when its column is NULL, so a test that must
    // tell these apart has to look at the row itself.
    std::optional<std::string> storedMap(qint64 id) {
        SQLite::Statement q(*db, "SELECT speaker_map FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getString();
    }
    // Built from uid and not signedIn, so it still works after a sign-out. The cloud id goes in
    // unchanged: an id such as "a/b/c" yields a deeper path instead of an error.
    QString docPath(const QString &cloudId) const { return "users/" + uid + "/sessions/" + cloudId; }
    void putCloud(const QString &cloudId, Map fields) { cloud.putDocument("(default)", docPath(cloudId), fields); }
    // The cloud document's speakerMap as the map it encodes.
    std::optional<SessionSpeakerMap> cloudMap(const QString &cloudId) {
        // A missing document or field gives nullopt, while a stored empty map gives a present map
        // that is empty. Callers that dereference the result rely on the document having been put
        // there first.
        const auto doc = cloud.document("(default)", docPath(cloudId));
        if (!doc || !doc->find(u"speakerMap")) return std::nullopt;
        const Value &value = *doc->find(u"speakerMap");
        // Rebuild the JSON object from the stored value.
        std::function<Json(const Value &)> toJson = [&](const Value &v) -> Json {
            switch (v.type()) {
            case firebase::ValueType::Map: {
                Json o = Json::object();
                for (const auto &[k, inner] : v.map()) o[k.toStdString()] = toJson(inner);
                return o;
            }
            case firebase::ValueType::Integer: return v.toInteger();
            case firebase::ValueType::Boolean: return v.toBool();
            case firebase::ValueType::String: return v.toString().toStdString();
            // Other types, Timestamp among them, become null, so a time still stored as a
            // Timestamp does not come through as a time. The comparison in the timestamp test
            // therefore needs it written back as text.
            default: return nullptr;
            }
        };
        return SessionSpeakerMap::tryDecode(toJson(value));
    }
    // Runs the task to its end, so the assertions after it see the finished result, and an error
    // thrown inside the store reaches the caller here.
    SessionSpeakerMap apply(QVariant id, const SpeakerMapUpdate &update) { return runTask(store->applyUpdate(std::move(id), update)); }
};

// Builds a session document with the map in its cloud form. The turns carry nothing but speakerId,
// which is what the label checks need, and null segments leave the field out altogether.
Map cloudDoc(const SessionSpeakerMap &map, const Json &segments) {
    Map m{{QStringLiteral("userId"), Value(QStringLiteral("x"))}, {QStringLiteral("speakerMap"), Value(SessionSpeakerMapTransport::toCloudMap(map))}};
    if (!segments.is_null()) {
        firebase::Array list;
        for (const Json &t : segments) {
            Map turn;
            turn.set(QStringLiteral("speakerId"), Value(t["speakerId"].get<qint64>()));
            list.push_back(Value(std::move(turn)));
        }
        m.set(QStringLiteral("transcriptSegments"), Value(std::move(list)));
    }
    return m;
}

}  // namespace

// ---------------------------------------------------------------- applyUpdate

TEST(SpeakerMapStore, RefusesUpdatesThatNameNoSessionOfTheSignedInUser) {
    SpeakerStoreWorld w;
    // The row exists and has a matching cloud id, so a refusal comes from its owner and not from a
    // failed lookup.
    const qint64 foreign = w.insert(QStringLiteral("someone-else"), QStringLiteral("c-foreign"), turns({{0, "hi", 0, 1}}));
    const auto rename = SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1});
    struct Case {
        const char *name;
        QVariant id;
        std::string error;
    };
    // An id may be a row number or a cloud id string. The first two cases are well-formed ids of
    // someone else's session and get the same error as an unknown one; the last two fail on the id
    // itself, an empty string and a double.
    const std::vector<Case> cases{
        {"another user's row", QVariant::fromValue(foreign), "Session not found for speaker map update"},
        {"another user's cloud id", QVariant(QStringLiteral("c-foreign")), "Session not found for speaker map update"},
        {"empty cloud id", QVariant(QString()), "sessionId"},
        {"another kind of id", QVariant(1.5), "sessionId"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            w.apply(c.id, rename);
            ADD_FAILURE() << "no error";
        } catch (const std::exception &e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    // From here the store sees no user, which must be reported before any question of whose row it
    // is.
    w.signedIn.clear();
    EXPECT_THROW(
        {
            try {
                w.apply(QVariant::fromValue(foreign), rename);
            } catch (const std::logic_error &e) {
                // The inner catch checks the message and throws again, so the surrounding
                // EXPECT_THROW can still check the type.
                EXPECT_STREQ(e.what(), "No authenticated user for speaker map update");
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(w.storedMap(foreign), std::nullopt);
    EXPECT_TRUE(w.sink.empty());
}

// Without a cloud id the update ends at the row and the open records. The set {1, 2} passed to the
// rename lists the labels the transcript uses, here from speaker ids 0 and 1, and a rename outside
// it is refused.
TEST(SpeakerMapStore, LocalOnlySessionIsWrittenToTheRowAndTheMatchingRecordsOnly) {
    SpeakerStoreWorld w;
    const qint64 id = w.insert(w.uid, std::nullopt, turns({{0, "hi", 0, 1}, {1, "yo", 1, 2}}));
    // This record matches the row by id and takes the new map while keeping its title. The
    // selected record has another id and another cloud id, so it must stay untouched.
    w.current = Json{{"id", id}, {"title", "live"}};
    w.selected = Json{{"id", id + 100}, {"firestore_id", "other"}};
    const SessionSpeakerMap result = w.apply(QVariant::fromValue(id), SpeakerMapUpdate::userRename(2, QStringLiteral(" Lin "), at("2024-05-01T10:00:00Z"), {1, 2}));
    // The name was given as " Lin " and comes back trimmed.
    EXPECT_EQ(result.resolveLabelNumber(2), QStringLiteral("Lin"));
    EXPECT_EQ(w.storedMap(id), result.toJsonString());
    EXPECT_EQ((*w.current)["speaker_map"], result.toJsonString());
    EXPECT_EQ((*w.current)["title"], "live");
    EXPECT_FALSE(w.selected->contains("speaker_map"));
    EXPECT_TRUE(w.sink.empty());  // no cloud id: no live follower to tell
    // A rename of a label the transcript does not use is the user's error, and nothing is written.
    EXPECT_THROW(w.apply(QVariant::fromValue(id), SpeakerMapUpdate::userRename(3, QStringLiteral("X"), at("2024-05-01T10:00:00Z"), {1, 2})),
                 SpeakerMapFormatError);
    // The failed rename must leave the earlier map in place, not clear it or store half of the
    // change.
    EXPECT_EQ(w.storedMap(id), result.toJsonString());
}

// The row is written first, then the cloud merges its names with the row's, and the merge comes
// back to the row. After the first rename all three places hold labels 1, 2 and 3, though this
// device named just one of them.
TEST(SpeakerMapStore, CloudWriteMergesWithTheCloudNamesAndNewerUserTimesWin) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "hi", 0, 1}, {1, "yo", 1, 2}, {2, "hey", 2, 3}});
    const qint64 id = w.insert(w.uid, QStringLiteral("c1"), segs);
    // Another device already named label 2 (later) and label 3.
    const SessionSpeakerMap remote = SessionSpeakerMap::decode(Json(std::string(
        R"({"2":{"name":"Remote Bo","source":"user","updatedAt":"2024-05-02T10:00:00Z"},"3":{"name":"Cy","source":"user","updatedAt":"2024-05-01T09:00:00Z"}})")));
    w.putCloud(QStringLiteral("c1"), cloudDoc(remote, segs));

    // The session is addressed by its cloud id here, and the store has to find the local row from
    // it.
    w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1, 2, 3}));
    const SessionSpeakerMap renamed = w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(2, QStringLiteral("Local Bo"), at("2024-05-01T10:00:00Z"), {1, 2, 3}));
    // The older local rename of label 2 loses to the cloud's; the row takes the merged result.
    EXPECT_EQ(renamed.resolveLabelNumber(1), QStringLiteral("Ada"));
    EXPECT_EQ(renamed.resolveLabelNumber(2), QStringLiteral("Remote Bo"));
    EXPECT_EQ(renamed.resolveLabelNumber(3), QStringLiteral("Cy"));
    // Row, cloud document and returned map must agree after the call, otherwise the next merge
    // would start from different names.
    EXPECT_EQ(w.storedMap(id), renamed.toJsonString());
    EXPECT_EQ(w.cloudMap(QStringLiteral("c1")), renamed);
    ASSERT_FALSE(w.sink.empty());
    EXPECT_EQ(w.sink.back().first, "c1");
    // The announcement carries the merged map, not the rename as it was first written locally, so
    // a listener ends up with the cloud's names too.
    EXPECT_EQ(w.sink.back().second, (Json{{"speaker_map", renamed.toJsonString()}}));

    // The same time as the cloud's goes to the cloud; a later one wins there too.
    const auto tie = w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(2, QStringLiteral("Tie"), at("2024-05-02T10:00:00Z"), {1, 2, 3}));
    EXPECT_EQ(tie.resolveLabelNumber(2), QStringLiteral("Remote Bo"));
    // One millisecond past the cloud's time is enough to win, so times must be compared with their
    // fractions and not in whole seconds.
    const auto later = w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(2, QStringLiteral("Later"), at("2024-05-02T10:00:00.001Z"), {1, 2, 3}));
    EXPECT_EQ(later.resolveLabelNumber(2), QStringLiteral("Later"));
    EXPECT_EQ(w.cloudMap(QStringLiteral("c1"))->resolveLabelNumber(2), QStringLiteral("Later"));
}

// Shows that the merge after the cloud write reads the row again. The cloud answers with Ann
// (10:00) and Cy, the row by then holds Bea (10:05), and merging the two gives Bea and Cy. Storing
// the cloud's answer as it stands would put Ann back.
TEST(SpeakerMapStore, ALaterRenameStoredWhileAnEarlierOnesCloudWriteFinishesKeepsItsName) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "hi", 0, 1}, {1, "yo", 1, 2}, {2, "hey", 2, 3}});
    const qint64 id = w.insert(w.uid, QStringLiteral("c1"), segs);
    // Another device named label 3, so the first rename's cloud answer differs from what it wrote locally.
    const SessionSpeakerMap remote = SessionSpeakerMap::decode(
        Json(std::string(R"({"3":{"name":"Cy","source":"user","updatedAt":"2024-05-01T09:00:00Z"}})")));
    w.putCloud(QStringLiteral("c1"), cloudDoc(remote, segs));
    // As the first rename's transaction commits, the second rename of the same label has been stored
    // on this device (its own cloud write follows later).
    const SessionSpeakerMap second = SessionSpeakerMap::decode(Json(std::string(
        R"({"2":{"name":"Bea","source":"user","updatedAt":"2024-05-01T10:05:00Z"}})")));
    // Limits the observer to the first write of this document, so the second rename is stored
    // exactly once.
    bool stored = false;
    w.cloud.setWriteObserver([&](const QString &, const QString &path, const std::optional<Map> &, const std::optional<Map> &) {
        if (stored || !path.endsWith(QStringLiteral("/sessions/c1"))) return;
        stored = true;
        // The row is overwritten with a map holding just label 2, so Ann is gone from it. Bea in
        // the result can then come from nowhere but a fresh read of this row.
        SQLite::Statement q(*w.db, "UPDATE sessions SET speaker_map = ? WHERE id = ?");
        q.bind(1, second.toJsonString());
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
    });

    const SessionSpeakerMap result =
        w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(2, QStringLiteral("Ann"), at("2024-05-01T10:00:00Z"), {1, 2, 3}));
    ASSERT_TRUE(stored);
    // The cloud's answer is merged into the row: the newer name stays, the other device's joins it.
    EXPECT_EQ(result.resolveLabelNumber(2), QStringLiteral("Bea"));
    EXPECT_EQ(result.resolveLabelNumber(3), QStringLiteral("Cy"));
    EXPECT_EQ(w.storedMap(id), result.toJsonString());
}

TEST(SpeakerMapStore, ACloudTimeStoredAsATimestampIsReadAsThatInstant) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "hi", 0, 1}, {1, "yo", 1, 2}});
    const qint64 id = w.insert(w.uid, QStringLiteral("c1"), segs);
    // Another device wrote label 2's time as a Timestamp.
    Map entry{{QStringLiteral("name"), Value(QStringLiteral("Remote Bo"))}, {QStringLiteral("source"), Value(QStringLiteral("user"))},
              {QStringLiteral("updatedAt"), Value(firebase::Timestamp{1714644000, 123456000})}};
    Map doc = cloudDoc(SessionSpeakerMap(), segs);
    // Replaces the empty map that cloudDoc put in, since the transport would write times as text
    // and this case needs the raw Timestamp type.
    doc.set(QStringLiteral("speakerMap"), Value(Map{{QStringLiteral("2"), Value(entry)}}));
    w.putCloud(QStringLiteral("c1"), doc);

    const SessionSpeakerMap renamed = w.apply(QStringLiteral("c1"), SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1, 2}));
    EXPECT_EQ(renamed.resolveLabelNumber(1), QStringLiteral("Ada"));
    EXPECT_EQ(renamed.resolveLabelNumber(2), QStringLiteral("Remote Bo"));
    // 1714644000 seconds is 2024-05-02T10:00:00Z, and 123456000 nanoseconds is the fraction
    // .123456, so the microseconds have to survive the reading.
    EXPECT_EQ(renamed.entries().at(2).updatedAt, at("2024-05-02T10:00:00.123456Z"));
    EXPECT_EQ(w.storedMap(id), renamed.toJsonString());
    // Written back as text, the cloud's name kept.
    EXPECT_EQ(w.cloudMap(QStringLiteral("c1")), renamed);

    // The session list reads the same document the same way.
    session_list_projection::SessionDocumentContext context;
    context.uid = w.uid;
    // The list mapper reads the raw document without the store. If it dropped the Timestamp or
    // rounded it, the list and the row would show different times for one entry, and later merges
    // could choose different names.
    const std::optional<Json> mapped = session_list_projection::mapFirestoreSessionDocument(doc, QStringLiteral("c1"), context);
    ASSERT_TRUE(mapped);
    const Json &projected = *mapped;
    ASSERT_TRUE(projected.contains("speaker_map"));
    EXPECT_NE(projected["speaker_map"].get<std::string>().find(R"("updatedAt":"2024-05-02T10:00:00.123456Z")"), std::string::npos)
        << projected["speaker_map"];
}

// In all three cases the rename itself succeeds and reaches the row. A cloud write that is
// switched off, refused or failing costs the user nothing locally and shows at most in the log.
TEST(SpeakerMapStore, NamesStayLocalWhenTheCloudMayNotHaveThem) {
    struct Case {
        const char *name;
        bool syncOn;
        bool uploadAllowed;
        bool documentExists;
        const char *log;
    };
    const std::vector<Case> cases{
        {"sync off", false, true, true, nullptr},
        {"upload not allowed", true, false, true, "Speaker names stay local"},
        {"document missing", true, true, false, "Speaker map cloud write failed for Session c1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, so neither the log lines nor the stored names of one case
        // can satisfy the next.
        SpeakerStoreWorld w;
        w.syncOn = c.syncOn;
        w.uploadAllowed = c.uploadAllowed;
        const Json segs = turns({{0, "hi", 0, 1}});
        const qint64 id = w.insert(w.uid, QStringLiteral("c1"), segs);
        if (c.documentExists) w.putCloud(QStringLiteral("c1"), cloudDoc(SessionSpeakerMap::empty(), segs));
        const auto result = w.apply(QVariant::fromValue(id), SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1}));
        EXPECT_EQ(result.resolveLabelNumber(1), QStringLiteral("Ada"));
        EXPECT_EQ(w.storedMap(id), result.toJsonString());
        // With no document cloudMap gives nullopt, so it may be dereferenced only where one was
        // put there.
        if (c.documentExists) {
            EXPECT_TRUE(w.cloudMap(QStringLiteral("c1"))->isEmpty());
        }
        if (c.log) {
            EXPECT_TRUE(w.logs->contains(QString::fromLatin1(c.log)));
        }
    }
}

// A stored cloud id of several path segments names no session document: the names stay local.
TEST(SpeakerMapStore, ACloudIdThatIsNotOneSegmentIsNeverWritten) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "hi", 0, 1}});
    const qint64 id = w.insert(w.uid, QStringLiteral("c1/messages/m1"), segs);
    // The document sits at exactly the path that joining the id would give, so an unwanted write
    // would land here and show up as a name in its map.
    w.putCloud(QStringLiteral("c1/messages/m1"), cloudDoc(SessionSpeakerMap::empty(), segs));
    const auto result = w.apply(QVariant::fromValue(id), SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1}));
    EXPECT_EQ(w.storedMap(id), result.toJsonString());
    EXPECT_TRUE(w.cloudMap(QStringLiteral("c1/messages/m1"))->isEmpty());
    EXPECT_TRUE(w.logs->contains(QStringLiteral("Speaker map cloud write failed for Session c1/messages/m1 (not a document id)")));
}

// The session deleted while the cloud write runs: the cloud's merged names are not announced as stored.
TEST(SpeakerMapStore, ASessionDeletedDuringTheCloudWriteIsNotWrittenAgain) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "hi", 0, 1}, {1, "yo", 1, 2}});
    const qint64 id = w.insert(w.uid, QStringLiteral("c1"), segs);
    const SessionSpeakerMap remote = SessionSpeakerMap::decode(
        Json(std::string(R"({"2":{"name":"Bo","source":"user","updatedAt":"2024-05-02T10:00:00Z"}})")));
    // Label 2 exists in the cloud alone, which makes it the marker: if it turns up in the open
    // record, the merge was applied although the row was gone.
    w.putCloud(QStringLiteral("c1"), cloudDoc(remote, segs));
    w.current = Json{{"id", id}, {"firestore_id", "c1"}};
    // Deletes the row after the local write has been stored and announced but before the cloud
    // write starts, which is when the store waits for the upload check.
    w.onUploadCheck = [&w, id] {
        SQLite::Statement q(*w.db, "DELETE FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        q.exec();
    };
    w.apply(QVariant::fromValue(id), SpeakerMapUpdate::userRename(1, QStringLiteral("Ada"), at("2024-05-01T10:00:00Z"), {1, 2}));
    ASSERT_EQ(w.sink.size(), 1u) << "only the local write before the cloud's was announced";
    ASSERT_TRUE(w.current);
    const auto bound = SessionSpeakerMap::tryDecode(Json((*w.current)["speaker_map"].get<std::string>()));
    ASSERT_TRUE(bound);
    EXPECT_FALSE(bound->resolveLabelNumber(2)) << "the record did not take the merge of a deleted row";
}

// An inference is checked against the labels of the stored turns, not against the set passed with
// it. Here that set includes 4, but the turns give labels 1 to 3, so the one inferred label does
// not fit and the whole update is dropped.
TEST(SpeakerMapStore, InferencesThatDoNotFitTheLabelsAreDropped) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "a", 0, 1}, {1, "b", 1, 2}, {2, "c", 2, 3}});
    const qint64 id = w.insert(w.uid, std::nullopt, segs, kNamed.toJsonString());
    const auto wrong = SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":4,"name":"Di"}])"), {1, 2, 3, 4});
    EXPECT_EQ(w.apply(QVariant::fromValue(id), wrong), kNamed);
    EXPECT_TRUE(w.logs->contains("Speaker map inference update dropped (reason=labelMismatch, inferredLabels=1, currentLabels=3)"));
    EXPECT_EQ(w.storedMap(id), kNamed.toJsonString());

    // Without stored turns an inference applies; a guess never replaces the user's name.
    const qint64 blank = w.insert(w.uid, std::nullopt, nullptr, kNamed.toJsonString());
    const auto guess = SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":1,"name":"Ann"},{"id":3,"name":"Cy"}])"), {1, 2, 3});
    // The guess covers labels 1 and 3. Label 1 keeps the user's Ada and label 3 becomes Cy, while
    // label 2 loses its earlier guess Bo: a new inference replaces the older guesses and does not
    // add to them.
    const auto applied = w.apply(QVariant::fromValue(blank), guess);
    EXPECT_EQ(applied.resolveLabelNumber(1), QStringLiteral("Ada"));
    EXPECT_EQ(applied.resolveLabelNumber(3), QStringLiteral("Cy"));
    EXPECT_FALSE(applied.resolveLabelNumber(2).has_value());
}

TEST(SpeakerMapStore, InferenceFromAnOlderTranscriptLeavesTheEditedNames) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "a", 0, 1}, {1, "b", 1, 2}});
    const QString transcript = QStringLiteral("Speaker 1: a\n\nSpeaker 2: b");
    const qint64 id = w.insert(w.uid, std::nullopt, segs, kNamed.toJsonString(), transcript);
    // The basis is a hash of the transcript and its turns, taken when the guess is made. The store
    // compares it with the stored session at commit time to see whether the guess still describes
    // the same text.
    const auto basis = speakerTranscriptBasis(transcript, segs);
    ASSERT_TRUE(basis.has_value());
    const auto guess = SpeakerMapUpdate::inference(basis, Json::parse(R"([{"id":2,"name":"Bob"}])"), {1, 2});

    // Unchanged transcript: applied over what is stored.
    EXPECT_EQ(w.apply(QVariant::fromValue(id), guess).resolveLabelNumber(2), QStringLiteral("Bob"));

    // The user edits the transcript (and names a speaker) before the next guess commits.
    {
        // Changing "a" to "a!" is enough to change the hash. The map is reset to the named one in
        // the same statement, so a later Stale or Bob for label 2 could come only from the
        // outdated guess.
        SQLite::Statement q(*w.db, "UPDATE sessions SET transcript = ?, speaker_map = ? WHERE id = ?");
        q.bind(1, "Speaker 1: a!\n\nSpeaker 2: b");
        q.bind(2, kNamed.toJsonString());
        q.bind(3, static_cast<int64_t>(id));
        q.exec();
    }
    const auto stale = SpeakerMapUpdate::inference(basis, Json::parse(R"([{"id":2,"name":"Stale"}])"), {1, 2});
    EXPECT_EQ(w.apply(QVariant::fromValue(id), stale), kNamed);
    EXPECT_TRUE(w.logs->contains("Speaker source evidence dropped: transcript basis changed"));
    EXPECT_EQ(w.storedMap(id), kNamed.toJsonString());
}

// An inference has to fit twice, against the local turns and then against the turns in the cloud
// document, since the two may have been edited on different devices.
TEST(SpeakerMapStore, InferenceIsCheckedAgainstTheCloudTurnsAndGoesOnTopOfTheCloudNames) {
    SpeakerStoreWorld w;
    const Json local = turns({{0, "a", 0, 1}, {1, "b", 1, 2}, {2, "c", 2, 3}});
    const SessionSpeakerMap cloudNames = SessionSpeakerMap::decode(
        Json(std::string(R"({"1":{"name":"Cloud Ada","source":"user","updatedAt":"2024-05-01T10:00:00Z"}})")));
    const auto guess = SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":1,"name":"Ann"},{"id":2,"name":"Bo"}])"), {1, 2, 3});

    // Same turns in the cloud: the guesses go on top of the cloud's user name.
    const qint64 same = w.insert(w.uid, QStringLiteral("same"), local);
    w.putCloud(QStringLiteral("same"), cloudDoc(cloudNames, local));
    // Label 1 already has a user name in the cloud and keeps it against the guess Ann, while label
    // 2 has none and takes Bo.
    const SessionSpeakerMap merged = w.apply(QVariant::fromValue(same), guess);
    EXPECT_EQ(merged.resolveLabelNumber(1), QStringLiteral("Cloud Ada"));
    EXPECT_EQ(merged.resolveLabelNumber(2), QStringLiteral("Bo"));
    EXPECT_EQ(w.storedMap(same), merged.toJsonString());
    EXPECT_EQ(w.cloudMap(QStringLiteral("same")), merged);

    // The cloud's turns use fewer labels: nothing is written there, and locally the cloud's names
    // are taken without the guess that does not fit them.
    const auto third = SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":3,"name":"Cy"}])"), {1, 2, 3});
    const qint64 fewer = w.insert(w.uid, QStringLiteral("fewer"), local);
    // Locally ids 0 to 2 make label 3 valid, so the local check passes. The cloud's turns have ids
    // 0 and 1, two labels, and it is this second check that drops the guess.
    w.putCloud(QStringLiteral("fewer"), cloudDoc(cloudNames, turns({{0, "a", 0, 1}, {1, "b", 1, 2}})));
    const SessionSpeakerMap kept = w.apply(QVariant::fromValue(fewer), third);
    EXPECT_TRUE(w.logs->contains("Speaker map inference update dropped (reason=labelMismatch, inferredLabels=1, currentLabels=2)"));
    EXPECT_EQ(kept, cloudNames);
    EXPECT_EQ(w.storedMap(fewer), cloudNames.toJsonString());
    EXPECT_EQ(w.cloudMap(QStringLiteral("fewer")), cloudNames);
}

// The cloud record is passed with its map under speakerMap, the merged local record with text
// under speaker_map. The store compares the two and queues a write only if the cloud lacks a user
// name.
TEST(SpeakerMapStore, ReconciliationPushesLocalNamesTheCloudLacksOnTheNextTurn) {
    SpeakerStoreWorld w;
    const Json segs = turns({{0, "a", 0, 1}, {1, "b", 1, 2}});
    w.insert(w.uid, QStringLiteral("c1"), segs, kNamed.toJsonString());
    w.putCloud(QStringLiteral("c1"), cloudDoc(SessionSpeakerMap::empty(), segs));
    const Json merged{{"firestore_id", "c1"}, {"speaker_map", kNamed.toJsonString()}};

    // A cloud record that already holds the user names needs nothing.
    w.store->scheduleReconciliationAfterCloudMerge(Json{{"speakerMap", kNamed.toFirestoreMap()}}, QStringLiteral("c1"), merged, w.uid);
    EXPECT_EQ(w.store->pendingReconciliationCount(), 0);

    w.store->scheduleReconciliationAfterCloudMerge(Json{{"speakerMap", nullptr}}, QStringLiteral("c1"), merged, w.uid);
    EXPECT_EQ(w.store->pendingReconciliationCount(), 1);
    EXPECT_TRUE(w.cloudMap(QStringLiteral("c1"))->isEmpty());  // not within the call
    // The queued work waits on the virtual clock, so time has to be flushed until the count falls
    // back to 0, which marks the end of the write and not just its start.
    ASSERT_TRUE(spinUntil([&] {
        w.clock->flush();
        return w.store->pendingReconciliationCount() == 0;
    }));
    // The user name goes up; the local guess is not pushed over the cloud's missing one.
    EXPECT_EQ(w.cloudMap(QStringLiteral("c1"))->resolveLabelNumber(1), QStringLiteral("Ada"));

    // Signed out before it runs: nothing is written.
    w.putCloud(QStringLiteral("c1"), cloudDoc(SessionSpeakerMap::empty(), segs));
    w.store->scheduleReconciliationAfterCloudMerge(Json::object(), QStringLiteral("c1"), merged, w.uid);
    // The uid was valid when the work was queued, so the user has to be checked again when it
    // runs. The count still returns to 0: skipped work must not stay pending.
    w.signedIn.clear();
    ASSERT_TRUE(spinUntil([&] {
        w.clock->flush();
        return w.store->pendingReconciliationCount() == 0;
    }));
    EXPECT_TRUE(w.cloudMap(QStringLiteral("c1"))->isEmpty());
}

// ---------------------------------------------------------------- the rules beside the store

TEST(SpeakerMapSegmentWrites, KeepNamesOnlyWhileLabelsMeanWhatTheyMeant) {
    const Json before = turns({{0, "hello", 0, 1}, {0, "again", 1, 2}, {1, "hi", 2, 3}});
    Json reordered = Json::array();
    for (const Json &t : before) {
        Json r = Json::object();
        // ordered_json keeps keys in the order they were added, so these turns have the same
        // values but dump to different text. Comparing texts would wrongly see a change.
        for (const char *k : {"text", "endTime", "startTime", "speakerName", "speakerId"}) r[k] = t[k];
        reordered.push_back(r);
    }
    Json wholeNumbers = before;
    // The value turns from a double into an integer and dumps as 1 instead of 1.0, though the time
    // is the same.
    wholeNumbers[0]["endTime"] = 1;  // 1.0 written as 1
    struct Case {
        const char *name;
        Json after;
        bool keeps;
    };
    // Names survive as long as each remaining stretch of time still belongs to the same speaker.
    // Joining 0-1 and 1-2 of speaker 0 into 0-2 keeps that, and so does deleting a turn. A moved
    // boundary, as from 1 to 1.5, fails even between two turns of the same speaker, as do an added
    // turn, an empty list and text that is no list.
    const std::vector<Case> cases{
        {"same_turns_other_key_order", reordered, true},
        {"whole_number_written_without_fraction", wholeNumbers, true},
        {"same_turns_as_text", Json(before.dump()), true},
        {"text_edited", turns({{0, "hello!", 0, 1}, {0, "again", 1, 2}, {1, "hi", 2, 3}}), true},
        {"turn_deleted", turns({{0, "hello", 0, 1}, {1, "hi", 2, 3}}), true},
        {"consecutive_turns_joined", turns({{0, "hello again", 0, 2}, {1, "hi", 2, 3}}), true},
        {"speaker_changed", turns({{1, "hello", 0, 1}, {0, "again", 1, 2}, {1, "hi", 2, 3}}), false},
        {"time_changed", turns({{0, "hello", 0, 1.5}, {0, "again", 1.5, 2}, {1, "hi", 2, 3}}), false},
        {"turn_added", turns({{0, "hello", 0, 1}, {0, "again", 1, 2}, {1, "hi", 2, 3}, {1, "more", 3, 4}}), false},
        {"empty_list", Json::array(), false},
        {"not_turns", Json("nonsense"), false},
    };
    const SessionSpeakerMap named = kNamed;
    // The expected outcome is taken from the map's own invalidation rule, so the cases check when
    // names are invalidated and not what an invalidated map looks like.
    const SessionSpeakerMap invalidated = named.apply(SpeakerMapUpdate::invalidateLabels());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points must decide alike but take their arguments in different orders: the
        // first wants map, new turns, old turns; the second wants new turns, old turns, map, here
        // with the stored values as text, the way a row holds them.
        EXPECT_EQ(SessionSpeakerMapTransport::afterSegmentWrite(named, c.after, before), c.keeps ? named : invalidated);
        EXPECT_EQ(SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(c.after, Json(before.dump()), Json(named.toJsonString())),
                  c.keeps ? named : invalidated);
    }
    // A stored map that does not decode counts as none.
    EXPECT_TRUE(SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(before, before, Json("{bad")).isEmpty());
}

// The local record holds its map and turns as text under snake_case keys, the incoming one as
// objects under camelCase keys. The merge has to read both forms and leave a single speaker_map as
// text.
TEST(SpeakerMapTransport, MergesRecordsWithTheirSpeakerMapsCombined) {
    const Json segs = turns({{0, "a", 0, 1}, {1, "b", 1, 2}});
    const SessionSpeakerMap cloudNames = SessionSpeakerMap::decode(Json(std::string(
        R"({"1":{"name":"Cloud Ada","source":"user","updatedAt":"2024-06-01T00:00:00Z"},"3":{"name":"Cy","source":"inferred"}})")));
    const Json local{{"id", 7}, {"title", "Local"}, {"audio_file_path", "/a.wav"}, {"speaker_map", kNamed.toJsonString()},
                     {"transcript_segments", segs.dump()}};
    const Json incoming{{"title", "Cloud"}, {"speakerMap", cloudNames.toFirestoreMap()}, {"transcriptSegments", segs}};

    // Incoming keys win, so the title becomes Cloud, while keys the cloud does not have, such as
    // the audio path, stay. For label 1 the cloud's time of June 1 beats the local May 1.
    const Json overlaid = SessionSpeakerMapTransport::mergeCloudAppliedSession(local, incoming, true);
    EXPECT_EQ(overlaid["title"], "Cloud");
    EXPECT_EQ(overlaid["audio_file_path"], "/a.wav");
    EXPECT_FALSE(overlaid.contains("speakerMap"));
    const SessionSpeakerMap combined = SessionSpeakerMap::decode(overlaid["speaker_map"]);
    EXPECT_EQ(combined.resolveLabelNumber(1), QStringLiteral("Cloud Ada"));  // newer user name
    EXPECT_EQ(combined.resolveLabelNumber(3), QStringLiteral("Cy"));
    EXPECT_FALSE(combined.resolveLabelNumber(2).has_value());  // the local guess gives way

    // With the last argument false, keys found only in the local record are left out, but the
    // combined speaker map is the same, so names are not lost with them.
    const Json copy = SessionSpeakerMapTransport::mergeCloudAppliedSession(local, incoming, true, false);
    EXPECT_FALSE(copy.contains("audio_file_path"));
    EXPECT_EQ(copy["speaker_map"], overlaid["speaker_map"]);

    // Changed speakers in the incoming turns quarantine what the user named.
    Json moved = incoming;
    // The times and texts stay, but the first turn moves from speaker 0 to speaker 1, so label 1
    // may no longer mean the person the user named.
    moved["transcriptSegments"] = turns({{1, "a", 0, 1}, {1, "b", 1, 2}});
    const SessionSpeakerMap reanchored = SessionSpeakerMap::decode(SessionSpeakerMapTransport::mergeCloudAppliedSession(local, moved, true)["speaker_map"]);
    EXPECT_TRUE(reanchored.activeEntries().empty());
    // With the third argument false, the same changed turns do not quarantine anything and the
    // names stay active.
    EXPECT_FALSE(SessionSpeakerMap::decode(SessionSpeakerMapTransport::mergeCloudAppliedSession(local, moved, false)["speaker_map"])
                     .activeEntries()
                     .empty());

    // Neither side with a map: no speaker map key at all; a readable empty one is kept as "{}".
    const Json none = SessionSpeakerMapTransport::mergeCloudAppliedSession(Json{{"id", 1}, {"speaker_map", "  "}}, Json{{"title", "x"}}, true);
    EXPECT_FALSE(none.contains("speaker_map"));
    EXPECT_FALSE(none.contains("speakerMap"));
    EXPECT_EQ(SessionSpeakerMapTransport::mergeCloudAppliedSession(Json{{"speaker_map", "{}"}}, Json::object(), true)["speaker_map"], "{}");
}

TEST(SpeakerMapTransport, EncodesCloudValuesOnlyWhenTheyDecode) {
    EXPECT_FALSE(SessionSpeakerMapTransport::encodeCloudValue(Json(nullptr)).has_value());
    EXPECT_FALSE(SessionSpeakerMapTransport::encodeCloudValue(Json("   ")).has_value());
    // An entry with a name but no source does not decode, and the whole value is then refused, not
    // passed on in part.
    EXPECT_FALSE(SessionSpeakerMapTransport::encodeCloudValue(Json::parse(R"({"1":{"name":"Ada"}})")).has_value());
    // The object form and the text form must give the identical string, since stored maps are
    // compared as text.
    EXPECT_EQ(SessionSpeakerMapTransport::encodeCloudValue(kNamed.toFirestoreMap()), kNamed.toJsonString());
    EXPECT_EQ(SessionSpeakerMapTransport::encodeCloudValue(Json(kNamed.toJsonString())), kNamed.toJsonString());
}

// The hash must depend on content alone, so the same turns yield the same basis whether they
// arrive as a list or as text, in whatever key order and number format.
TEST(SpeakerTranscriptBasis, IsTheHashOfOneCanonicalText) {
    const Json segs = Json::parse(R"([{"text":"hi","speakerId":0,"startTime":0,"endTime":1.5}])");
    const auto basis = speakerTranscriptBasis(QStringLiteral("Speaker 1: hi"), segs);
    ASSERT_TRUE(basis.has_value());
    // Keys sorted, every number a double with its fraction.
    const QByteArray text = R"(["Speaker 1: hi",[{"endTime":1.5,"speakerId":0.0,"startTime":0.0,"text":"hi"}]])";
    EXPECT_EQ(*basis, QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(speakerTranscriptBasis(QStringLiteral("Speaker 1: hi"), Json(segs.dump())), basis);
    EXPECT_NE(speakerTranscriptBasis(QStringLiteral("Speaker 1: hi!"), segs), basis);
    // Input that is not a list of turns gives no basis at all: a list holding a number, text that
    // is not JSON, and null.
    EXPECT_FALSE(speakerTranscriptBasis(QString(), Json::parse("[1]")).has_value());
    EXPECT_FALSE(speakerTranscriptBasis(QString(), Json("not json")).has_value());
    EXPECT_FALSE(speakerTranscriptBasis(QString(), Json(nullptr)).has_value());
    Json infinite = segs;
    // Infinity has no JSON form, so there is no canonical text to hash, and the result must be
    // empty instead of a hash of some replacement value.
    infinite[0]["endTime"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(speakerTranscriptBasis(QString(), infinite).has_value());
}
