// An imported meeting becomes a local row and a cloud session document under its fixed id: the
// row's shape, and the writer's answers against a temporary database and the loopback cloud.
#include "features/import/meeting_import_session_writer.h"

#include "features/import/imported_meeting_sql_rows.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "meeting_import_session_writer_twin.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace rozi::test;
using Json = nlohmann::ordered_json;
using Outcome = MeetingImportItemOutcome;

namespace {

// Checks how one imported meeting is turned into a row and then stored locally and in the cloud.
// The tests up to DurationCase and the one after it are pure: meeting() builds the input, map()
// runs the mapper, and the row's JSON values and cloud fields are read back. The later tests go
// through WriterWorld, whose insert() sends the same meeting through the writer each time, so its
// base id stays fixed and a second insert counts as a duplicate. Those tests first prepare the
// loopback cloud or the sync switch, then compare the outcome with the local rows and the cloud
// documents.
ImportedMeeting meeting(std::vector<ImportedTurn> turns = {}, std::optional<qint64> seconds = std::nullopt) {
    ImportedMeeting m;
    m.source = MeetingSource::Krisp;
    m.id = QStringLiteral("k-1");
    m.title = QStringLiteral("  Weekly sync ");
    m.meetingAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    m.durationSeconds = seconds;
    m.summary = QStringLiteral("Summary");
    m.notes = QStringLiteral("Notes");
    m.turns = std::move(turns);
    return m;
}

// Fixes the mapper arguments these tests don't vary, so a test differs only in its meeting and
// user. The fallback title "Krisp meeting" isn't used here as long as the meeting's own title
// isn't blank.
ImportedMeetingRow map(const ImportedMeeting &m, const QString &uid = QStringLiteral("u1")) {
    return mapImportedMeeting(true, std::nullopt, std::nullopt, QStringLiteral("business_meetings"), QStringLiteral("device-1"),
                              QStringLiteral("Krisp meeting"), m, uid);
}

// The user is part of the digest, so two users who import the same meeting get different ids,
// while a repeated import by one user gets the same id and can be recognised. The tool's name
// stays readable as the prefix.
TEST(ImportedMeetingSessionId, IsTheToolAndADigestOfUserToolAndMeeting) {
    const QString id = importedMeetingSessionId(QStringLiteral("abc"), MeetingSource::Krisp, QStringLiteral("u1"));
    // The first 32 hex digits of SHA-256("u1:krisp:abc").
    EXPECT_EQ(id, QStringLiteral("krisp-") + QCryptographicHash::hash("u1:krisp:abc", QCryptographicHash::Sha256).toHex().left(32));
    EXPECT_NE(id, importedMeetingSessionId(QStringLiteral("abc"), MeetingSource::Krisp, QStringLiteral("u2")));
    EXPECT_TRUE(importedMeetingSessionId(QStringLiteral("abc"), MeetingSource::Granola, QStringLiteral("u1")).startsWith("granola-"));
}

// "Speaker 2" already carries a number and keeps id 2, without an entry in the speaker map. Named
// speakers take the lowest free ids in order of appearance: Alice 0, Bob 1, and Alice's second
// turn gets 0 again. A turn without a name gets -1 and has no heading in the transcript.
TEST(ImportedMeetingRowMapper, NumbersSpeakersAroundTheToolsOwnNumbers) {
    const ImportedMeetingRow row = map(meeting({{" Speaker 2 ", 0ms, "a"}, {"Alice", 5s, "b"}, {"Bob", 9s, "c"}, {"Alice", 12s, "d"}, {"", 15s, "e"}}, 20));
    // The column holds JSON as text inside the row's own JSON, so it needs a parse of its own.
    const Json segments = Json::parse(row.values["transcript_segments"].get<std::string>());
    std::vector<std::pair<qint64, std::string>> speakers;
    for (const Json &t : segments) speakers.emplace_back(t["speakerId"].get<qint64>(), t["speakerName"].get<std::string>());
    EXPECT_EQ(speakers, (std::vector<std::pair<qint64, std::string>>{{2, "Speaker 2"}, {0, "Alice"}, {1, "Bob"}, {0, "Alice"}, {-1, ""}}));
    EXPECT_EQ(segments[1]["startTime"].get<double>(), 5.0);
    // A turn has no end of its own and runs until the next one starts: Alice's begins at 5 s and
    // Bob's at 9 s, so hers ends at 9.0.
    EXPECT_EQ(segments[1]["endTime"].get<double>(), 9.0);
    EXPECT_EQ(segments[4]["endTime"].get<double>(), 20.0);  // the last turn ends with the meeting
    // The map's keys count from one while speakerId counts from zero: Alice, id 0, is under "1"
    // and Bob, id 1, under "2".
    EXPECT_EQ(row.values["speaker_map"].get<std::string>(),
              R"({"1":{"name":"Alice","source":"inferred"},"2":{"name":"Bob","source":"inferred"}})");
    EXPECT_EQ(row.values["transcript"].get<std::string>(), "Speaker 2:\na\n\nAlice:\nb\n\nBob:\nc\n\nAlice:\nd\n\ne");
}

// The second name holds just a control character and a line separator, so nothing printable is
// left of it. It still counts as a speaker, unlike an empty name: it takes id 1, and so both its
// key and its made-up name use 2.
TEST(ImportedMeetingRowMapper, NamesOfControlCharactersOnlyBecomeNumberedSpeakers) {
    const ImportedMeetingRow row = map(meeting({{"Ann", 0ms, "a"}, {QString(QChar(0x07)) + QChar(0x2028), 1s, "b"}}));
    EXPECT_EQ(row.values["speaker_map"].get<std::string>(),
              R"({"1":{"name":"Ann","source":"inferred"},"2":{"name":"Speaker 2","source":"inferred"}})");
}

// One meeting length and the minutes expected of it. Without seconds, the start of the last turn
// stands in for the length.
struct DurationCase {
    const char *name;
    std::optional<qint64> seconds;
    std::vector<ImportedTurn> turns;
    qint64 minutes;
};

class ImportedMeetingDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ImportedMeetingDuration, IsWholeMinutesRoundedUpAtLeastOne) {
    // Any started minute counts in full: 61 s gives 2, and a last turn at 125 s gives 3. The floor
    // of 1 covers a last turn at zero and a meeting with neither length nor turns.
    EXPECT_EQ(map(meeting(GetParam().turns, GetParam().seconds)).values["duration"].get<qint64>(), GetParam().minutes);
}

const DurationCase kDurationCases[] = {
    {"sixty_one_seconds", 61, {}, 2},
    {"exactly_an_hour", 3600, {}, 60},
    {"no_duration_last_turn_at_zero", std::nullopt, {{"A", 0ms, "x"}}, 1},
    {"no_duration_from_the_last_turn", std::nullopt, {{"A", 0ms, "x"}, {"B", 125s, "y"}}, 3},
    {"nothing_at_all", std::nullopt, {}, 1},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ImportedMeetingRowMapper, ImportedMeetingDuration, ::testing::ValuesIn(kDurationCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Absent data takes two forms: the local row keeps the column with a null, while the cloud fields
// leave the key out altogether.
TEST(ImportedMeetingRowMapper, LeavesOutWhatTheMeetingDoesNotHave) {
    ImportedMeeting m = meeting();
    const ImportedMeetingRow bare = map(m);
    EXPECT_TRUE(bare.values["user_todos"].is_null());
    EXPECT_TRUE(bare.values["transcript_segments"].is_null());
    EXPECT_FALSE(bare.cloudFields.contains(u"user_todos"));
    EXPECT_FALSE(bare.cloudFields.contains(u"speakerMap"));
    EXPECT_FALSE(bare.cloudFields.contains(u"sourceUrl"));
    EXPECT_EQ(bare.values["title"].get<std::string>(), "Weekly sync");
    EXPECT_EQ(bare.cloudFields.value(u"importType").toString(), "krisp");

    m.actionItems = {{"Send notes", false, QStringLiteral("2024-05-03")}, {"Book room", true, std::nullopt}};
    const ImportedMeetingRow full = map(m);
    const Json todos = Json::parse(full.values["user_todos"].get<std::string>());
    ASSERT_EQ(todos.size(), 2u);
    std::vector<std::string> keys;
    // Json is the ordered variant, so this walk yields the keys as they stand in the text. The
    // comparison therefore fixes their order as well as their presence.
    for (auto it = todos[0].begin(); it != todos[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "completed", "is_exported", "created_at", "dueDate"}));
    EXPECT_FALSE(todos[1].contains("dueDate"));
    // The to-do has no creation time of its own and takes the meeting row's date.
    EXPECT_EQ(todos[0]["created_at"], full.values["date"]);
    EXPECT_EQ(full.cloudFields.value(u"user_todos").array().size(), 2u);

    m.title = QStringLiteral("  ");
    // A blank title falls back to the given one, which is trimmed too. When both are blank there
    // is no title to store and the mapper throws.
    EXPECT_THROW(mapImportedMeeting(true, std::nullopt, std::nullopt, std::nullopt, "d", " ", m, "u1"), std::invalid_argument);
    EXPECT_EQ(mapImportedMeeting(true, std::nullopt, std::nullopt, std::nullopt, "d", " Krisp meeting ", m, "u1").values["title"].get<std::string>(),
              "Krisp meeting");
}

// A signed-in user with a local sessions table and the loopback cloud.
struct WriterWorld {
    // Members are destroyed in reverse order, so the writer goes first, then the database and the
    // app, and the storage, cloud and folder they use go after them. Keep that order when adding a
    // member.
    QTemporaryDir dir;
    ScopedLogCapture logs;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::unique_ptr<SQLite::Database> db;
    QString uid;
    bool syncOn = true;
    std::unique_ptr<MeetingImportSessionWriter> writer;

    WriterWorld() {
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor doesn't allow.
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // The storage is set before the sign-in, so that the sign-in already runs against the
        // in-memory one.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        db = std::make_unique<SQLite::Database>(dir.filePath("sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, date TEXT, duration INTEGER, "
                 "transcript TEXT, conversations TEXT, title TEXT, recap TEXT, meeting_minutes TEXT, device_id TEXT, audio_file_path TEXT, "
                 "topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT, session_type TEXT, user_todos TEXT, session_notes TEXT, "
                 "transcript_segments TEXT, speaker_map TEXT, custom_session_type_id TEXT, custom_session_type_snapshot TEXT, "
                 "source_url TEXT, cloud_upload_allowed INTEGER)");
        MeetingImportSessionWriterTwin::Script e;
        // The lambdas hold this world's address and ask it on each call. A test can therefore
        // change syncOn after construction, but the world must not move.
        e.local = std::make_shared<SqlImportedMeetingRows>(ImportedMeetingSessionsTwin::Script{.database = [this] { return db.get(); }});
        e.cloud = [this] { return &app->firestore(); };
        e.isCloudSyncEnabled = [this] { return syncOn; };
        writer = std::make_unique<MeetingImportSessionWriter>(std::move(e));
    }
    QString baseId() const { return importedMeetingSessionId(QStringLiteral("k-1"), MeetingSource::Krisp, uid); }
    QString docPath(const QString &id) const { return "users/" + uid + "/sessions/" + id; }
    // The meeting lasts 61 seconds, which the mapper makes 2 minutes. The task runs to its end
    // before this returns, so a stop function may refer to the caller's locals.
    Outcome insert(std::function<bool()> stop = [] { return false; }) {
        return runTask(writer->insertImportedMeeting(true, uid, map(meeting({{"Ann", 0ms, "hi"}}, 61), uid), std::move(stop)));
    }
    // (firestore_id, cloud_upload_allowed) of each local row.
    std::vector<std::pair<QString, int>> rows() {
        std::vector<std::pair<QString, int>> out;
        SQLite::Statement q(*db, "SELECT firestore_id, cloud_upload_allowed FROM sessions WHERE user_id = ? ORDER BY id");
        q.bind(1, uid.toStdString());
        while (q.executeStep()) out.emplace_back(QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt());
        return out;
    }
};

// The row and the document share one id, and the row's 1 says that it may be uploaded.
TEST(MeetingImportSessionWriter, StoresANewMeetingHereAndInTheCloud) {
    WriterWorld w;
    EXPECT_EQ(w.insert(), Outcome::Imported);
    EXPECT_EQ(w.rows(), (std::vector<std::pair<QString, int>>{{w.baseId(), 1}}));
    const std::optional<firebase::Map> doc = w.cloud.document("(default)", w.docPath(w.baseId()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(u"importType").toString(), "krisp");
    EXPECT_EQ(doc->value(u"cloudSyncEnabled").toBool(), true);
    EXPECT_EQ(doc->value(u"duration").toInteger(), 2);
    EXPECT_TRUE(doc->value(u"createdAt").toTimestamp().has_value());
    EXPECT_TRUE(w.logs->contains("[MeetingImport] imported session=" + w.baseId()));
    // Again: the local row answers before the cloud is asked.
    EXPECT_EQ(w.insert(), Outcome::AlreadyInRozi);
    EXPECT_EQ(w.rows().size(), 1u);
    EXPECT_TRUE(runTask(w.writer->hasLocalRow(w.baseId(), w.uid)));
    // A local row counts just for the user it belongs to.
    EXPECT_FALSE(runTask(w.writer->hasLocalRow(w.baseId(), QStringLiteral("someone-else"))));
}

// The deletion marker alone blocks the base id, though no session document exists there. The
// suffixed id is then used in both places, so the deleted session isn't brought back under its old
// id.
TEST(MeetingImportSessionWriter, TakesTheNextSuffixWhereTheIdBelongedToADeletedSession) {
    WriterWorld w;
    w.cloud.putDocument("(default)", "users/" + w.uid + "/sessionDeletions/" + w.baseId(), {{"deletedAt", 1}});
    EXPECT_EQ(w.insert(), Outcome::Imported);
    EXPECT_EQ(w.rows(), (std::vector<std::pair<QString, int>>{{w.baseId() + "-1", 1}}));
    EXPECT_TRUE(w.cloud.document("(default)", w.docPath(w.baseId() + "-1")));
    EXPECT_FALSE(w.cloud.document("(default)", w.docPath(w.baseId())));
}

struct ExistingCase {
    const char *name;
    std::optional<bool> cloudSyncEnabled;  // of the document another device wrote
    bool syncOnHere;
    Outcome want;
    bool rowStored;
};

// Each case starts with a document already in the cloud under the id this device is about to use.
class MeetingImportSessionWriterExisting : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(MeetingImportSessionWriterExisting, AnswersByTheOtherDevicesDocument) {
    const ExistingCase &c = GetParam();
    WriterWorld w;
    w.syncOn = c.syncOnHere;
    firebase::Map doc{{"title", "Weekly sync"}};
    // With no value in the case the field is left out, which is not the same as false.
    if (c.cloudSyncEnabled) doc.set("cloudSyncEnabled", *c.cloudSyncEnabled);
    w.cloud.putDocument("(default)", w.docPath(w.baseId()), doc);
    EXPECT_EQ(w.insert(), c.want);
    EXPECT_EQ(w.rows().size(), c.rowStored ? 1u : 0u);
    // A row stored beside another device's document must not be uploaded, hence 0.
    if (c.rowStored) EXPECT_EQ(w.rows()[0].second, 0);
    EXPECT_EQ(w.cloud.document("(default)", w.docPath(w.baseId()))->value(u"title").toString(), "Weekly sync");
}

// With sync on here, a document whose flag is true or missing means the meeting is already there,
// and no row is written. A false flag, or sync off on this device, leads to a local row instead,
// even though the document exists.
const ExistingCase kExistingCases[] = {
    {"synced_elsewhere", true, true, Outcome::AlreadyInRozi, false},
    {"flag_missing_counts_as_synced", std::nullopt, true, Outcome::AlreadyInRozi, false},
    {"reduced_document_of_sync_off", false, true, Outcome::ImportedThisDeviceOnly, true},
    {"sync_off_here", true, false, Outcome::ImportedThisDeviceOnly, true},
};

INSTANTIATE_TEST_SUITE_P(MeetingImportSessionWriter, MeetingImportSessionWriterExisting, ::testing::ValuesIn(kExistingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A refusal is a definite answer, so the meeting is kept locally under its base id with uploading
// off.
TEST(MeetingImportSessionWriter, ARefusedWriteStoresTheMeetingOnThisDeviceOnly) {
    WriterWorld w;
    w.cloud.refuseWrites("users/" + w.uid + "/sessions");
    EXPECT_EQ(w.insert(), Outcome::ImportedThisDeviceOnly);
    EXPECT_EQ(w.rows(), (std::vector<std::pair<QString, int>>{{w.baseId(), 0}}));
}

TEST(MeetingImportSessionWriter, AnUnreachableCloudStoresNothing) {
    WriterWorld w;
    // The failure hits the start of the transaction, so the writer can't learn whether the id is
    // taken. Unlike a refused write, that leaves no local row.
    w.cloud.addFault({firebase::fake::Fault::Kind::Status, {}, QStringLiteral("beginTransaction"), 503, {}, 0, -1});
    EXPECT_EQ(w.insert(), Outcome::CouldNotCheck);
    EXPECT_TRUE(w.rows().empty());
    EXPECT_TRUE(w.logs->contains("[MeetingImport] couldNotCheck session=" + w.baseId()));
}

TEST(MeetingImportSessionWriter, AStopBetweenStepsStoresNothingLocally) {
    // Every stop check of one write in turn, the last one after the local insert (rolled back).
    for (int stopAt = 1; stopAt <= 10; ++stopAt) {
        WriterWorld w;
        int asked = 0;
        // Once reached, the stop stays on for later checks. Since even stopAt 10 must end in
        // Failed, one write has to ask at least ten times; with fewer checks the last rounds would
        // import the meeting. A change in the number of checks needs a new loop limit.
        const Outcome got = w.insert([&] { return ++asked >= stopAt; });
        EXPECT_EQ(got, Outcome::Failed) << stopAt;
        EXPECT_TRUE(w.rows().empty()) << stopAt;
    }
}

}  // namespace
