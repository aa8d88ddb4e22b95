// The sessions database: a new file, upgrades from older versions, the start-up checks, the
// unavailable notice with its retry, and the recovery artefacts beside the file.
#include "session_history_fixture.h"

#include "features/history/database_recovery_service_io.h"
#include "features/history/session_history_schema.h"
#include "features/history/session_notes_flag.h"
#include "shell/session_history_wiring.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include "support/session_history_neighbours_twin.h"

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// Sorted, because an upgraded table has the same columns as a new one in a different order, and
// the tests compare them as a set of names. A column added to the schema must be added here too,
// or the new-file test and each upgrade case fail.
const std::vector<std::string> kSessionsColumns = [] {
    std::vector<std::string> c{"id", "user_id", "firestore_id", "date", "duration", "transcript", "conversations",
                               "title", "recap", "meeting_minutes", "device_id", "audio_file_path",
                               "cleaned_transcript", "cleaned_transcript_segments", "cleaned_at", "topic_id",
                               "topic_firestore_id", "topic_org_id", "session_type", "has_modern_chat", "user_todos",
                               "transcript_summary_state", "session_notes", "transcript_segments", "speaker_map",
                               "needs_icloud_upload", "icloud_audio_key", "calendar_context_json",
                               "custom_session_type_id", "custom_session_type_snapshot", "session_context_snapshot",
                               "source_url", "suggested_topic_id", "cloud_upload_allowed",
                               "restored_without_deletion_check", "has_notes"};
    std::sort(c.begin(), c.end());
    return c;
}();

// Sorted for the same reason as the sessions list. In the version 44 table below, for example,
// dominant_session_type comes before is_shared, while this list was written the other way round.
const std::vector<std::string> kTopicsColumns = [] {
    std::vector<std::string> c{"id", "user_id", "firestore_id", "sync_doc_id", "name", "description", "color",
                               "icon_name", "created_at", "updated_at", "session_count", "last_session_date",
                               "cached_overview", "overview_updated_at", "topic_context", "topic_context_updated_at",
                               "is_shared", "share_meta", "owner_id", "dominant_session_type", "is_starred",
                               "use_other_sessions", "use_other_sessions_changed_at"};
    std::sort(c.begin(), c.end());
    return c;
}();

// The sessions table of each older version, as that version's application created it.
const char *kVersion1Sessions =
    "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, duration INTEGER, transcript TEXT, "
    "conversations TEXT)";
// Also the base of the version 13 file and of the file stamped 50. It has no topic, source_url,
// suggested_topic_id or speaker_map column, and those tests rely on that.
const char *kVersion12Sessions =
    "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, duration INTEGER, transcript TEXT, "
    "conversations TEXT, title TEXT, recap TEXT, user_id TEXT, firestore_id TEXT, meeting_minutes TEXT, device_id TEXT, "
    "audio_file_path TEXT, cleaned_transcript TEXT, cleaned_at TEXT)";
// The tables beside sessions that the files of versions 12, 13 and 44 share. Topics is left out
// because each of those files has its own form of it, or none.
const char *kVersion12Others[] = {
    "CREATE TABLE user_settings(user_id TEXT PRIMARY KEY, session_context TEXT)",
    "CREATE TABLE highlights (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, session_id INTEGER NOT NULL, "
    "session_firestore_id TEXT, firestore_id TEXT, timestamp TEXT NOT NULL, time_index INTEGER NOT NULL, raw_quote TEXT "
    "NOT NULL, cleaned_quote TEXT NOT NULL, title TEXT NOT NULL, main_idea TEXT NOT NULL, ai_insight TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",
};

void writeVersion(SQLite::Database &db, int version) { db.exec("PRAGMA user_version = " + std::to_string(version)); }

// Compared with kSessionsColumns, this sessions table lacks restored_without_deletion_check and
// has_notes, so the upgrade from 44 has to supply both. The topics table already has all its
// current columns, and there is no topic_chat_items table.
void writeVersion44(SQLite::Database &db) {
    // Every current column but the newest, topic_id as an upgrade declared it, in another order.
    db.exec(
        "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, duration INTEGER, transcript TEXT, "
        "conversations TEXT, title TEXT, recap TEXT, user_id TEXT, firestore_id TEXT, meeting_minutes TEXT, device_id TEXT, "
        "audio_file_path TEXT, cleaned_transcript TEXT, cleaned_at TEXT, user_todos TEXT, topic_id INTEGER REFERENCES "
        "topics(id), topic_firestore_id TEXT, session_type TEXT, has_modern_chat INTEGER NOT NULL DEFAULT 0, "
        "transcript_summary_state TEXT, session_notes TEXT, transcript_segments TEXT, needs_icloud_upload INTEGER NOT "
        "NULL DEFAULT 0, calendar_context_json TEXT, custom_session_type_id TEXT, custom_session_type_snapshot TEXT, "
        "session_context_snapshot TEXT, icloud_audio_key TEXT, speaker_map TEXT, cleaned_transcript_segments TEXT, "
        "source_url TEXT, topic_org_id TEXT, suggested_topic_id TEXT, cloud_upload_allowed INTEGER)");
    for (const char *sql : kVersion12Others) db.exec(sql);
    db.exec(
        "CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id "
        "TEXT, name TEXT NOT NULL, description TEXT, color TEXT, icon_name TEXT, created_at TEXT NOT NULL, updated_at TEXT "
        "NOT NULL, session_count INTEGER DEFAULT 0, last_session_date TEXT, cached_overview TEXT, overview_updated_at "
        "TEXT, topic_context TEXT, topic_context_updated_at TEXT, dominant_session_type TEXT, is_shared INTEGER NOT NULL "
        "DEFAULT 0, share_meta TEXT, owner_id TEXT, is_starred INTEGER NOT NULL DEFAULT 0, use_other_sessions INTEGER "
        "NOT NULL DEFAULT 1, use_other_sessions_changed_at TEXT)");
    writeVersion(db, 44);
}

// One older file. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores. The version must equal the one that write stamps, since the expected log line
// is built from it.
struct UpgradeCase {
    const char *name;
    int version;
    std::function<void(SQLite::Database &)> write;
};

// Each case leaves exactly one session, with the transcript 'hello' at version 1 and 'hi' in the
// others, as the shared test expects. The order counts too: the sync id test takes the version 12
// case by its index, 1, so new cases belong at the end.
const UpgradeCase kUpgradeCases[] = {
    {"version_1", 1,
     [](SQLite::Database &db) {
         db.exec(kVersion1Sessions);
         db.exec("INSERT INTO sessions(date, duration, transcript) VALUES ('2024-01-02T10:00:00', 12, 'hello')");
         writeVersion(db, 1);
     }},
    {"version_12_with_an_early_topics_table", 12,
     [](SQLite::Database &db) {
         // The topics table is made before the upgrade gets to the version that introduces topics,
         // so the steps meet a table that exists but lacks later columns such as sync_doc_id and
         // is_starred.
         db.exec(kVersion12Sessions);
         for (const char *sql : kVersion12Others) db.exec(sql);
         // A topics table from before its columns grew: sync_doc_id arrives at version 30.
         db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, firestore_id TEXT, "
                 "name TEXT NOT NULL, description TEXT, color TEXT, icon_name TEXT, created_at TEXT NOT NULL, updated_at "
                 "TEXT NOT NULL, session_count INTEGER DEFAULT 0, last_session_date TEXT, cached_overview TEXT, "
                 "overview_updated_at TEXT)");
         // One topic with a firestore_id and one without: the pair the sync id backfill has to
         // tell apart.
         db.exec("INSERT INTO topics(user_id, firestore_id, name, created_at, updated_at) VALUES "
                 "('u1', 'abc', 'Confirmed', 't', 't'), ('u1', NULL, 'Local', 't', 't')");
         db.exec("INSERT INTO sessions(date, duration, transcript, user_id) VALUES ('2024-01-02T10:00:00', 12, 'hi', 'u1')");
         writeVersion(db, 12);
     }},
    {"version_13_without_topics", 13,
     [](SQLite::Database &db) {
         // Version 13 is written as the version 12 table plus user_todos. With no topics table in
         // the file, the upgrade has to create it, where the case above has to extend one.
         db.exec(kVersion12Sessions);
         db.exec("ALTER TABLE sessions ADD COLUMN user_todos TEXT");
         for (const char *sql : kVersion12Others) db.exec(sql);
         db.exec("INSERT INTO sessions(date, duration, transcript, user_id) VALUES ('2024-01-02T10:00:00', 12, 'hi', 'u1')");
         writeVersion(db, 13);
     }},
    {"version_44", 44,
     [](SQLite::Database &db) {
         writeVersion44(db);
         db.exec("INSERT INTO sessions(date, duration, transcript, user_id) VALUES ('2024-01-02T10:00:00', 12, 'hi', 'u1')");
     }},
};

// Holds no state of its own. Each test builds a StoreFixture, so no case sees another's file.
class SessionHistoryDatabaseUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

}  // namespace

// A new file must end with the same columns as an upgraded one, so this test and the upgrade test
// compare against the same two lists.
TEST(SessionHistoryDatabase, NewFileOpensAtTheCurrentVersionWithItsTablesAndIndexes) {
    ScopedLogCapture logs;
    StoreFixture f;
    auto &store = f.open();
    SQLite::Database &db = store.database();
    EXPECT_EQ(userVersion(db), session_schema::kVersion);
    // The schema's five tables; the search index beside them is additive.
    EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                          "AND name NOT LIKE '%search%'"),
              (std::vector<std::string>{"highlights", "sessions", "topic_chat_items", "topics", "user_settings"}));
    // A full-text table brings helper tables whose names start with its own, which is why the
    // table list above leaves out names containing 'search' and this one is looked up by its exact
    // name.
    EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE name = 'sessions_search_fts'").size(), 1u);
    // idx_sessions_topic_id is absent from this list although the upgrade test expects it in files
    // from version 13 or below. An index added to the creation step must be added here in
    // alphabetical place.
    EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
              (std::vector<std::string>{"idx_highlights_session", "idx_highlights_user_created", "idx_sessions_firestore_id",
                                        "idx_sessions_notes_members", "idx_topic_chat_items_id",
                                        "idx_topic_chat_items_topic_id", "idx_topics_user_id"}));
    EXPECT_EQ(columnNames(db, "sessions"), kSessionsColumns);
    EXPECT_EQ(columnNames(db, "topics"), kTopicsColumns);
    EXPECT_TRUE(store.hasSuggestedTopicColumn());
    // The start-up checks also run after a new file is created. They find the columns in place and
    // log that, so these lines show that the checks ran and added nothing twice.
    EXPECT_TRUE(logs->contains("topic_id column already exists in sessions table."));
    EXPECT_TRUE(logs->contains("topic_firestore_id column already exists in sessions table, skipping addition."));
    EXPECT_TRUE(logs->contains("Database initialized successfully"));
}

// The App's connection takes no lock of SQLite's own around every step and column read; a
// statement started on any thread but the one that opened it ends the program before it runs.
TEST(SessionHistoryDatabase, TheConnectionTakesNoLockOfItsOwnAndRefusesAStatementFromAnotherThread) {
    StoreFixture f;
    SQLite::Database &db = f.open().database();
    // SQLite returns a null mutex for a connection that is not in serialized mode. Nothing in
    // SQLite then guards against use from two threads at once, so the thread check tested below
    // has to do it.
    EXPECT_EQ(sqlite3_db_mutex(db.getHandle()), nullptr);
    // The same statement works on the opening thread, so the death below comes from the thread and
    // not from the SQL.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sessions").getInt(), 0);
    // The threadsafe style runs the test binary again for the death test instead of only forking,
    // which matters when the process may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The thread is started inside the macro so that it exists only in the child process that is
    // meant to die. The text is matched against what the child writes to standard error.
    EXPECT_DEATH(std::thread([&db] { db.exec("SELECT COUNT(*) FROM sessions"); }).join(), "off the thread that opened it");
}

TEST_P(SessionHistoryDatabaseUpgrade, OlderFilesReachTheCurrentSchemaAndKeepTheirRows) {
    const UpgradeCase &c = GetParam();
    ScopedLogCapture logs;
    StoreFixture f;
    // The raw handle is a temporary that goes away at the end of this statement, before the store
    // opens the same file.
    c.write(*f.rawFile());
    auto &store = f.open();
    SQLite::Database &db = store.database();
    EXPECT_EQ(userVersion(db), session_schema::kVersion);
    EXPECT_EQ(columnNames(db, "sessions"), kSessionsColumns);
    EXPECT_EQ(columnNames(db, "topics"), kTopicsColumns);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sessions").getInt(), 1);
    // The transcript shows that the row itself was kept, where the count alone would also accept a
    // replaced row.
    EXPECT_EQ(db.execAndGet("SELECT transcript FROM sessions").getString(), c.version == 1 ? "hello" : "hi");
    // For the version 12 case the line starts "Upgrading database from version 12 to ", followed
    // by the schema's current version, so the text stays right when that constant grows.
    EXPECT_TRUE(logs->contains("Upgrading database from version " + QString::number(c.version) + " to " + QString::number(session_schema::kVersion)));
    // SQLite reports a default as the text of its SQL expression, hence the string "1" and not a
    // number. The column list compares names only, so a lost default would go unseen without this
    // check.
    EXPECT_EQ(db.execAndGet("SELECT dflt_value FROM pragma_table_info('topics') WHERE name = 'use_other_sessions'").getString(), "1");
    if (c.version <= 13) {
        // Topics arrive at version 14 with the index on sessions.topic_id an upgrade adds.
        EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE name = 'idx_sessions_topic_id'").size(), 1u);
    }
}

// The generator turns each case's name into the last part of the test name, such as
// OlderFilesReachTheCurrentSchemaAndKeepTheirRows/version_44.
INSTANTIATE_TEST_SUITE_P(SessionHistory, SessionHistoryDatabaseUpgrade, ::testing::ValuesIn(kUpgradeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Only a topic that already has a firestore_id can take its sync id from it. The local topic must
// stay null, as there is no value to copy.
TEST(SessionHistoryDatabase, UpgradeBackfillsTheSyncIdOfConfirmedTopicsOnly) {
    StoreFixture f;
    // Index 1 is the version 12 case, with 'Confirmed' (firestore_id 'abc') inserted first and
    // 'Local' (null) second. Reading by id returns them in that order.
    kUpgradeCases[1].write(*f.rawFile());
    auto &store = f.open();
    SQLite::Statement q(store.database(), "SELECT name, sync_doc_id FROM topics ORDER BY id");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(1).getString(), "abc");
    ASSERT_TRUE(q.executeStep());
    EXPECT_TRUE(q.getColumn(1).isNull());
}

// Files of the version before hold the chat of every topic deleted on them (the connection never
// ran the schema's cascade): the upgrade removes it and keeps the chat of the topics still there.
TEST(SessionHistoryDatabase, UpgradeRemovesTheChatOfTopicsDeletedBefore) {
    StoreFixture f;
    {
        // The handle and the transaction live in this block, so both are gone before f.open() uses
        // the file.
        auto raw = f.rawFile();
        SQLite::Transaction tx(*raw);
        // Starts from the full current schema with no steps of other stores; stamping the version
        // back further down is what makes the upgrade run on it.
        session_schema::createStep(*raw, {});
        raw->exec("INSERT INTO topics (id, user_id, name, created_at, updated_at) VALUES (1, 'u1', 'Kept', 'x', 'x'), "
                  "(2, 'u1', 'Deleted', 'x', 'x'), (3, 'u2', 'Other account', 'x', 'x')");
        // Topic 1 gets two items, topics 2 and 3 get two and one, and 'g1' names topic 9, which
        // was never there. SQLite names the columns of a VALUES list column1 and column2, which is
        // what the SELECT picks up.
        for (const char *chat : {"('k1', 1)", "('k2', 1)", "('d1', 2)", "('d2', 2)", "('o1', 3)", "('g1', 9)"})
            raw->exec(std::string("INSERT INTO topic_chat_items (id, topic_id, sender, message, timestamp, source) SELECT column1, "
                                  "column2, 'user', 'Hi', 't', 'topic' FROM (VALUES ") + chat + ")");
        // On this connection the delete leaves d1 and d2 behind, which is the state the upgrade
        // has to deal with.
        raw->exec("DELETE FROM topics WHERE id = 2");
        writeVersion(*raw, 45);
        tx.commit();
    }
    SQLite::Database &db = f.open().database();
    // Topics 1 and 3 remain, so k1, k2 and o1 stay. d1 and d2 lost their topic and g1 never had
    // one, so all three go. The item of the other account, u2, shows that the clean-up looks at
    // the topic and not at the user.
    EXPECT_EQ(namesOf(db, "SELECT id FROM topic_chat_items ORDER BY id"), (std::vector<std::string>{"k1", "k2", "o1"}));
    EXPECT_EQ(namesOf(db, "SELECT name FROM topics ORDER BY id"), (std::vector<std::string>{"Kept", "Other account"}));
}

// An upgrade must be all or nothing. If columns from a failed run stayed while the version did not
// move, the next attempt would meet them again and fail on them.
TEST(SessionHistoryDatabase, FailingUpgradeStepKeepsTheOldVersionAndSchema) {
    ScopedLogCapture logs;
    StoreFixture f;
    {
        auto raw = f.rawFile();
        // A version-1 file that already holds a column the version-2 step adds without a check.
        raw->exec("CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, duration INTEGER, "
                  "transcript TEXT, conversations TEXT, title TEXT)");
        // SQLite refuses to add a column whose name the table already has, so the existing title
        // column makes the upgrade fail.
        writeVersion(*raw, 1);
    }
    // Uses make() and not open(), since the start-up is expected to fail here and the test has to
    // look at the store afterwards.
    auto &store = f.make();
    runTask(store.initDatabase());
    EXPECT_FALSE(store.isDatabaseReady());
    EXPECT_TRUE(logs->contains("Database startup failed"));
    EXPECT_TRUE(DatabaseUnavailableNotice::instance().shown());
    // Reads the file through a fresh connection, so the checks see what was really stored and not
    // the state of the failed store.
    auto raw = f.rawFile();
    EXPECT_EQ(userVersion(*raw), 1);
    // The six columns are exactly those written above, in sorted order, so nothing that the failed
    // upgrade added was left behind.
    EXPECT_EQ(columnNames(*raw, "sessions"),
              (std::vector<std::string>{"conversations", "date", "duration", "id", "title", "transcript"}));
    // Asking for the connection before the store is ready is an error in the caller, reported by
    // an exception and not by a null or half-open connection.
    EXPECT_THROW(store.database(), std::logic_error);
}

// With a stored version above the current one there is no upgrade step to run. The version is set
// down to the current one, and the columns the start-up checks look after are still added.
TEST(SessionHistoryDatabase, StoredVersionAboveCurrentBecomesCurrentAndStillGetsTheChecks) {
    StoreFixture f;
    {
        auto raw = f.rawFile();
        // The version 12 table lacks all three columns looked for below, so finding one means that
        // this open added it.
        raw->exec(kVersion12Sessions);
        writeVersion(*raw, 50);
    }
    auto &store = f.open();
    EXPECT_EQ(userVersion(store.database()), session_schema::kVersion);
    // Only the start-up checks ran: their columns are there, the upgrade's are not.
    const auto columns = columnNames(store.database(), "sessions");
    EXPECT_TRUE(std::count(columns.begin(), columns.end(), "source_url"));
    EXPECT_TRUE(std::count(columns.begin(), columns.end(), "suggested_topic_id"));
    // speaker_map is added by an upgrade step alone. Its absence shows that no upgrade ran on this
    // file.
    EXPECT_FALSE(std::count(columns.begin(), columns.end(), "speaker_map"));
}

TEST(SessionHistoryDatabase, UnopenablePathShowsTheNoticeOnceAndRetryAfterTheFixOpens) {
    ScopedLogCapture logs;
    StoreFixture f;
    // The databases folder is taken by a plain file.
    QFile blocker(f.databaseDirectory());
    // With a plain file at that path the folder cannot be made, so opening fails in the same way
    // until the file is removed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto &store = f.make();
    auto &notice = DatabaseUnavailableNotice::instance();
    // The notice is one instance for the whole process and earlier tests may have shown it, so
    // only the difference from this count is compared.
    const int before = notice.timesShown();
    runTask(store.initDatabase());
    // The second failed start must find the notice already up and not show it again, which is why
    // the difference expected below is 1 after two failures.
    runTask(store.initDatabase());
    EXPECT_FALSE(store.isDatabaseReady());
    EXPECT_TRUE(notice.shown());
    EXPECT_EQ(notice.timesShown() - before, 1);
    EXPECT_EQ(notice.title(), "Database unavailable");

    // A retry while the cause remains keeps the notice up.
    runTask(store.retryDatabaseInit());
    EXPECT_TRUE(notice.shown());
    EXPECT_FALSE(store.isDatabaseReady());

    // Removes the cause, so that the next attempt can make the folder and open the file.
    ASSERT_TRUE(QFile::remove(f.databaseDirectory()));
    bool readySignalled = false;
    QObject::connect(&store, &SessionHistoryController::databaseReadyChanged, [&] { readySignalled = true; });
    // Goes through the notice and not the store, which shows that the failed start connected the
    // two. The retry does not have to finish within this call, so the next line runs the event
    // loop until the store is ready.
    notice.retry();
    ASSERT_TRUE(spinUntil([&] { return store.isDatabaseReady(); }));
    EXPECT_TRUE(readySignalled);
    EXPECT_FALSE(notice.shown());
    // Still 1 after two failed starts, one failed retry and one that worked: the notice stayed up
    // throughout and was not hidden and shown again.
    EXPECT_EQ(notice.timesShown() - before, 1);
}

TEST(SessionHistoryDatabase, WaitingForReadinessEndsAfterTheLimitOfVirtualTime) {
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    StoreFixture f;
    // The store is made but never initialised, so readiness cannot arrive and only the time limit
    // can end the wait.
    auto &store = f.make();
    bool finished = false;
    // The lambda takes its pointers as parameters and captures nothing. Parameters are copied into
    // the coroutine's frame, while captures would stay in the lambda object, which the frame does
    // not keep alive.
    auto wait = [](SessionHistoryController *s, bool *done) -> QCoro::Task<void> {
        co_await s->waitForDatabaseReady();
        *done = true;
    };
    // The task is kept in a variable so that it outlives the suspension while the clock is moved.
    auto task = wait(&store, &finished);
    // Together the two steps pin the limit: still waiting at 9 seconds, finished at 10. The events
    // are processed in between so that a wait that ended too early would have had its chance to
    // show it.
    clock->advance(9s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    clock->advance(1s);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(logs->contains("[DatabaseReady] Timed out waiting for database initialization"));
}

// ---- recovery artefacts

TEST(SessionHistoryRecovery, PurgeAfterLocalDeletionKeepsRecentQuarantineAndNonBackups) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QString db = dir.filePath("rozi_sessions.db");
    // Ages are counted from the virtual clock, so the folder names do not depend on when the test
    // runs.
    const QDateTime now = clock->now().toUTC();
    // Builds a folder name from a UTC time with its colons replaced, since Windows does not allow
    // them in file names: 2026-01-02T10:00:00.000Z becomes corrupt-2026-01-02T10-00-00.000Z. The
    // purge has to read the age back from this form.
    const auto quarantine = [&](int daysAgo) {
        QString stamp = now.addDays(-daysAgo).toString(Qt::ISODateWithMs);
        stamp.replace(u':', u'-');
        return "corrupt-" + stamp;
    };
    // A failed ASSERT leaves only this lambda, so the test goes on and the comparison of the
    // listing would then fail as well.
    const auto touch = [&](const QString &name) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch("rozi_sessions.db");
    touch("rozi_sessions.db.bak.1");
    touch("rozi_sessions.db.premigration.bak");
    touch("rozi_sessions.db.bak");        // no trailing dot: not a backup
    touch("corrupt-file-not-a-folder");   // a regular file is never deleted
    // Its name has the form of a backup but it is a folder. It must stay, as only files count as
    // backups.
    QDir(dir.path()).mkpath("rozi_sessions.db.bak.folder");
    QDir(dir.path()).mkpath(quarantine(10));
    // The inner folder makes this one non-empty, so the purge has to remove it with its contents;
    // a plain directory removal would fail.
    QDir(dir.path()).mkpath(quarantine(40) + "/inner");
    QDir(dir.path()).mkpath("corrupt-unparsable");  // judged by its modification time (now)

    DatabaseRecoveryService recovery(openSqliteDatabase);
    // The maximum age lies between the two stamped folders: the one of 10 days stays and the one
    // of 40 days goes.
    runTask(recovery.purgeRecoveryArtifacts(db, false, SessionHistoryController::kRecoveryArtifactMaxAge));
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected{"corrupt-file-not-a-folder", "corrupt-unparsable", quarantine(10), "rozi_sessions.db",
                         "rozi_sessions.db.bak", "rozi_sessions.db.bak.folder"};
    // The listing comes back by name, so the expected names are sorted as well and do not depend
    // on the order they were written in.
    expected.sort();
    EXPECT_EQ(left, expected);

    // After an account deletion every quarantine folder goes, whatever its age.
    runTask(recovery.purgeRecoveryArtifacts(db, true));
    // This folder and the next survived the first purge because of their age, so their absence now
    // comes from the flag passed to the second one.
    EXPECT_FALSE(QDir(dir.filePath(quarantine(10))).exists());
    EXPECT_FALSE(QDir(dir.filePath("corrupt-unparsable")).exists());
    // Even the purge after an account deletion removes folders only, so a plain file that shares
    // the prefix stays.
    EXPECT_TRUE(QFile::exists(dir.filePath("corrupt-file-not-a-folder")));
}

// An error text may carry bound values or a path with a user's name. Those parts are masked, while
// the rest stays readable for the log.
TEST(SessionHistoryRecovery, SafeErrorMasksArgumentsAndPaths) {
    struct Case {
        QString in, out;
    };
    // A path is masked up to the next comma, so ", code 14" is kept. After args the mask runs to
    // the end of the text, over the line break too, so "more" is dropped. A text that matches no
    // rule comes back unchanged.
    const Case cases[] = {
        {"open failed, path: /home/u/rozi_sessions.db, code 14", "open failed, path: [REDACTED], code 14"},
        {"DatabaseException(UNIQUE) sql 'INSERT' args [secret, 2]\nmore", "DatabaseException(UNIQUE) sql 'INSERT' args [REDACTED]"},
        {"bad parameters: [a, b] then", "bad parameters: [REDACTED]"},  // the later rule takes the rest
        {"bad parameters: x y z", "bad parameters: [REDACTED]"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const Case &c : cases) EXPECT_EQ(DatabaseRecoveryService::safeError(c.in), c.out) << c.in.toStdString();
}

namespace {

// The stores' steps of the application before the attachment tables: its files are at the current
// version, so their upgrade steps never run again.
SharedStoreTableSteps stepsBeforeAttachments() {
    // Starts from the application's own steps and empties only those for attachments, organisation
    // contexts and session notes. The other stores' tables are still made, so the file looks like
    // one from before these features.
    SharedStoreTableSteps steps = SessionHistoryController::appTableSteps();
    steps.attachmentCreateTables = {};
    steps.attachmentEnsureVisibilityColumns = {};
    steps.attachmentEnsureVectorTables = {};
    steps.attachmentPurgeOrphanVectors = {};
    steps.orgContextCreateTables = {};
    steps.sessionNotesEnsureTables = {};
    return steps;
}

// Opens the store with the application's real table steps. The fixture owns the store, so the
// returned reference is valid only until f.store is reset or replaced, and f must have no store
// open on the file.
SessionHistoryController &openWithAppSteps(StoreFixture &f) {
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    // The order is account, cloud-sync switch, kept-back edits; the list is positional, so it has
    // to follow the members of the struct.
    options.cloud = {f.account, f.cloudSync, f.keptBack};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = f.databaseDirectory();
    options.sharedStores = SessionHistoryController::appTableSteps();
    f.store = std::make_unique<SessionHistoryController>(std::move(options));
    runTask(f.store->initDatabase());
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(f.store->isDatabaseReady());
    return *f.store;
}

// Returns the columns in the order of the table, unlike the sorted lists used for sessions and
// topics. The table name is put into the SQL as text, so pass fixed names only.
std::vector<std::string> orderedColumns(SQLite::Database &db, const std::string &table) {
    std::vector<std::string> names;
    SQLite::Statement q(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
}

// In table order. ALTER TABLE adds columns at the end, so visible_from and visible_to come last in
// an upgraded table, and a newly created one must declare them last to match.
const std::vector<std::string> kAttachmentColumns{
    "user_id", "id", "owner_scope", "org_id", "parent_kind", "parent_id", "display_name", "mime_type", "byte_size",
    "content_sha256", "origin_device_id", "origin_device_name", "local_path", "status", "progress_done", "progress_total",
    "failure_reason", "extractor_version", "has_vision_text", "created_at", "updated_at", "dirty", "tombstone",
    "visible_from", "visible_to"};

struct AttachmentSchemaCase {
    const char *name;
    int version;
    bool oldAttachmentsTable;  // an attachments table as version 36 made it, without the window
};

// The three ways to reach the tables: a file at the current version runs no upgrade, so the open
// step must make them; version 35 comes from before them; version 37 has an attachments table that
// must gain its two window columns without losing its row.
const AttachmentSchemaCase kAttachmentSchemaCases[] = {
    {"current_file_without_the_tables", session_schema::kVersion, false},
    {"version_35", 35, false},
    {"version_37_without_window_columns", 37, true},
};

class SessionHistoryAttachmentSchema : public ::testing::TestWithParam<AttachmentSchemaCase> {};

}  // namespace

TEST_P(SessionHistoryAttachmentSchema, EveryOpenGivesTheAttachmentTablesAndKeepsTheRows) {
    const AttachmentSchemaCase &c = GetParam();
    StoreFixture f;
    {
        auto raw = f.rawFile();
        SQLite::Transaction tx(*raw);
        // Makes the current sessions and topics tables without those of the emptied steps. The
        // version written further down then decides which upgrade steps the open will run.
        session_schema::createStep(*raw, stepsBeforeAttachments());
        if (c.oldAttachmentsTable) {
            raw->exec("CREATE TABLE attachments (user_id TEXT NOT NULL, id TEXT NOT NULL, owner_scope TEXT NOT NULL DEFAULT 'user', "
                      "org_id TEXT, parent_kind TEXT NOT NULL, parent_id TEXT NOT NULL, display_name TEXT NOT NULL, mime_type TEXT NOT NULL, "
                      "byte_size INTEGER NOT NULL DEFAULT 0, content_sha256 TEXT NOT NULL, origin_device_id TEXT NOT NULL, "
                      "origin_device_name TEXT NOT NULL, local_path TEXT, status TEXT NOT NULL, progress_done INTEGER NOT NULL DEFAULT 0, "
                      "progress_total INTEGER NOT NULL DEFAULT 0, failure_reason TEXT, extractor_version INTEGER NOT NULL DEFAULT 0, "
                      "has_vision_text INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
                      "dirty INTEGER NOT NULL DEFAULT 0, tombstone INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_id, id))");
            // The row names neither window column, as the table does not have them yet. It is read
            // back below to show that the table was extended and not made anew.
            raw->exec("INSERT INTO attachments (user_id, id, parent_kind, parent_id, display_name, mime_type, content_sha256, "
                      "origin_device_id, origin_device_name, status, created_at, updated_at) VALUES "
                      "('u1', 'a1', 'session', 's1', 'a.txt', 'text/plain', 'ab', 'd', 'D', 'ready', 1, 2)");
        }
        raw->exec("INSERT INTO sessions (user_id, firestore_id, date, transcript, title) VALUES ('u1', 's1', '2026-01-02', 'hello', 'Kept')");
        raw->exec("INSERT INTO topics (user_id, name, firestore_id, created_at, updated_at) VALUES ('u1', 'Kept topic', 't1', 'x', 'x')");
        // Comes after createStep, so this is the version the file ends with, whatever that step
        // stored.
        writeVersion(*raw, c.version);
        tx.commit();
    }
    for (int open = 0; open < 2; ++open) {  // the second open finds everything in place
        // The first pass creates or upgrades. The second opens a file already at the current
        // version and must end with the same tables, so no step may fail on or repeat what is
        // there.
        auto &store = openWithAppSteps(f);
        SQLite::Database &db = store.database();
        EXPECT_EQ(orderedColumns(db, "attachments"), kAttachmentColumns);
        EXPECT_EQ(orderedColumns(db, "attachment_chunks"),
                  (std::vector<std::string>{"user_id", "attachment_id", "ordinal", "source", "locator", "text", "vector", "vector_scale",
                                            "vector_model", "image_vector"}));
        EXPECT_EQ(orderedColumns(db, "attachment_vectors"),
                  (std::vector<std::string>{"user_id", "attachment_id", "ordinal", "model_tag", "input_hash", "vector", "scale",
                                            "failure_kind", "dirty"}));
        EXPECT_EQ(orderedColumns(db, "org_context_records"),
                  (std::vector<std::string>{"user_id", "org_id", "context_id", "name", "body", "revision", "updated_at"}));
        EXPECT_EQ(orderedColumns(db, "session_note_sources"),
                  (std::vector<std::string>{"user_id", "session_key", "origin", "topic_local_id", "topic_firestore_id", "title", "date",
                                            "content_hash"}));
        // rowid appears in the list because the table declares it as a column; SQLite does not
        // report its implicit rowid here.
        EXPECT_EQ(orderedColumns(db, "session_note_passages"),
                  (std::vector<std::string>{"rowid", "user_id", "session_key", "ordinal", "field", "text"}));
        EXPECT_EQ(orderedColumns(db, "session_note_vectors"),
                  (std::vector<std::string>{"user_id", "session_key", "ordinal", "model_tag", "input_hash", "vector", "scale"}));
        EXPECT_EQ(namesOf(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_attachment%'"),
                  (std::vector<std::string>{"idx_attachment_vectors_dirty", "idx_attachments_user_dirty", "idx_attachments_user_parent"}));
        EXPECT_EQ(db.execAndGet("SELECT title FROM sessions WHERE firestore_id = 's1'").getString(), "Kept");
        EXPECT_EQ(db.execAndGet("SELECT name FROM topics WHERE firestore_id = 't1'").getString(), "Kept topic");
        if (c.oldAttachmentsTable) {
            EXPECT_EQ(db.execAndGet("SELECT status FROM attachments WHERE id = 'a1'").getString(), "ready");
            // A row from before the window gets null, so a reader of visible_to has to expect null
            // in older attachments.
            EXPECT_TRUE(db.execAndGet("SELECT visible_to FROM attachments WHERE id = 'a1'").isNull());
        }
        EXPECT_EQ(userVersion(db), session_schema::kVersion);
        // Closes the file before the next pass opens it. The references store and db are dead
        // after this line.
        f.store.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(SessionHistoryDatabase, SessionHistoryAttachmentSchema, ::testing::ValuesIn(kAttachmentSchemaCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A file that has every table asks the open step for no write, so a read-only copy still opens; an
// orphan vector it cannot purge there is left for a later open.
TEST(SessionHistoryOpenStep, WritesNothingToACompleteFile) {
    StoreFixture f;
    auto raw = f.rawFile();
    {
        SQLite::Transaction tx(*raw);
        session_schema::createStep(*raw, SessionHistoryController::appTableSteps());
        // No attachment with the id 'gone' exists, so this vector is an orphan that the open step
        // would like to purge.
        raw->exec("INSERT INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, input_hash) VALUES ('u1', 'gone', 0, 't', 'h')");
        tx.commit();
    }
    // With query_only on, SQLite fails each statement that would change the file. A table step
    // that wrote without first checking would therefore make openStep throw.
    raw->exec("PRAGMA query_only = ON");
    EXPECT_NO_THROW(session_schema::openStep(*raw, SessionHistoryController::appTableSteps()));
    // The orphan is still there and nothing was thrown: a purge that cannot write must not stop
    // the file from opening.
    EXPECT_EQ(raw->execAndGet("SELECT COUNT(*) FROM attachment_vectors").getInt(), 1);
    raw->exec("PRAGMA query_only = OFF");
    session_schema::openStep(*raw, SessionHistoryController::appTableSteps());
    // The same step on the same connection removes the orphan once writing is allowed, so the
    // failed purge was only put off.
    EXPECT_EQ(raw->execAndGet("SELECT COUNT(*) FROM attachment_vectors").getInt(), 0);
}

TEST(SessionHistoryNotesFlag, AFileAtTheCurrentVersionGainsTheFlagAndEveryWriteKeepsIt) {
    StoreFixture f;
    {
        auto raw = f.rawFile();
        SQLite::Transaction tx(*raw);
        session_schema::createStep(*raw, {});
        // A file written before the flag existed (every file at version 45 so far).
        raw->exec("DROP INDEX idx_sessions_notes_members");
        raw->exec("DROP TRIGGER sessions_has_notes_insert");
        raw->exec("DROP TRIGGER sessions_has_notes_update");
        // SQLite refuses to drop a column that an index or a trigger still names, so the index and
        // both triggers have to go first.
        raw->exec("ALTER TABLE sessions DROP COLUMN has_notes");
        const std::vector<std::string> columns = columnNames(*raw, "sessions");
        ASSERT_EQ(std::count(columns.begin(), columns.end(), "has_notes"), 0);
        // Prepared after the column is dropped, so the rows go in with neither a flag nor a
        // trigger to set one.
        SQLite::Statement insert(*raw, "INSERT INTO sessions (user_id, firestore_id, date, transcript, title, recap, meeting_minutes) "
                                       "VALUES ('u1', ?, '2026-01-02', 'hi', ?, ?, ?)");
        // A reset does not clear the bound values, so each call binds all four parameters, using
        // the one-argument bind for null. Without it the row 'none' would take over the recap or
        // minutes of an earlier row.
        const auto add = [&insert](const char *id, const char *recap, const char *minutes) {
            insert.reset();
            insert.bind(1, id);
            insert.bind(2, std::string("Title ") + id);
            if (recap) insert.bind(3, recap);
            else insert.bind(3);
            if (minutes) insert.bind(4, minutes);
            else insert.bind(4);
            insert.exec();
        };
        add("recap", "We agreed.", nullptr);
        add("minutes", nullptr, "\n - notes");
        // SQLite's trim() takes off only plain spaces unless told otherwise, so this row shows
        // that tabs, line breaks, the no-break space and the em space count as blank too.
        add("blank", " \n\t", "\u00a0\u2003");  // white space only, Unicode spaces included
        add("none", nullptr, nullptr);
        add("empty", "", "");
        writeVersion(*raw, 45);
        tx.commit();
    }
    // Null is reported as -1, so a row the backfill missed cannot pass for one whose flag is 0.
    const auto flags = [](SQLite::Database &db) {
        std::map<std::string, int> out;
        SQLite::Statement q(db, "SELECT firestore_id, has_notes FROM sessions");
        while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).isNull() ? -1 : q.getColumn(1).getInt();
        return out;
    };
    auto &store = f.open();
    SQLite::Database &db = store.database();
    // 'recap' and 'minutes' each have text in one of the two fields, which is enough for 1. The
    // blank, null and empty rows get 0, not null.
    EXPECT_EQ(flags(db), (std::map<std::string, int>{{"recap", 1}, {"minutes", 1}, {"blank", 0}, {"none", 0}, {"empty", 0}}));
    // All five rows kept their titles, so filling in the flag did not replace or drop any of them.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sessions WHERE title LIKE 'Title %'").getInt(), 5);
    // The next open finds the flag complete and writes nothing (a read-only connection would refuse).
    db.exec("PRAGMA query_only = ON");
    EXPECT_NO_THROW(session_schema::ensureNotesFlag(db));
    db.exec("PRAGMA query_only = OFF");

    // Every later write keeps it: a recap emptied, notes written, a new row, a title change alone.
    db.exec("UPDATE sessions SET recap = '   ' WHERE firestore_id = 'recap'");
    // The writes are plain SQL with no mention of has_notes, so the triggers alone have to keep
    // the flag right, whichever code does the writing.
    db.exec("UPDATE sessions SET meeting_minutes = 'Minutes.' WHERE firestore_id = 'none'");
    db.exec("UPDATE sessions SET title = 'Renamed' WHERE firestore_id = 'minutes'");
    db.exec("INSERT INTO sessions (user_id, firestore_id, date, transcript, recap) VALUES ('u1', 'new', '2026-01-03', 'x', 'Fresh.')");
    // 'recap' fell to 0 because only spaces are left and it has no minutes; 'none' rose to 1 with
    // its minutes; 'minutes' kept its 1 through the title change; 'new' got 1 on insert.
    EXPECT_EQ(flags(db), (std::map<std::string, int>{{"recap", 0}, {"minutes", 1}, {"blank", 0}, {"none", 1}, {"empty", 0}, {"new", 1}}));

    // The flag is the store's own: it is no field of a session read back.
    const qint64 id = db.execAndGet("SELECT id FROM sessions WHERE firestore_id = 'new'").getInt64();
    // The row belongs to 'u1', so the account is given that uid before the session is read through
    // the store.
    f.account->uid = QStringLiteral("u1");
    EXPECT_FALSE(runTask(store.getSession(id)).contains("has_notes"));
}

// Reads the query plan and not the result, because a read that goes to the table rows would return
// the same sessions and only be slower.
TEST(SessionHistoryNotesFlag, TheMembersReadUsesTheIndexAndNoText) {
    StoreFixture f;
    auto &store = f.open();
    SQLite::Statement plan(store.database(),
                           "EXPLAIN QUERY PLAN SELECT id, firestore_id, title, date FROM sessions WHERE user_id = 'u1' AND has_notes = 1 "
                           "AND topic_org_id IS NULL AND (topic_id = 1 OR (topic_firestore_id = 't' AND topic_firestore_id != ''))");
    // The fourth column of a plan row is its description. The OR in the query may give several
    // rows, so they are joined before the search.
    std::string detail;
    while (plan.executeStep()) detail += plan.getColumn(3).getString() + ";";
    // COVERING means that SQLite answers from the index without touching the table. That holds
    // only while each column the query names is in the index, so a column added to one has to be
    // added to the other.
    EXPECT_NE(detail.find("COVERING INDEX idx_sessions_notes_members"), std::string::npos) << detail;
}

// The store has no cloud seams or neighbours of its own: one built without any of them is refused
// at once.
TEST(SessionHistoryCloudSeams, AStoreMissingOneOfThemIsRefused) {
    StoreFixture f;
    // neighbours is true unless a case says otherwise, so the first four cases fail for their
    // cloud part alone and the last for its missing neighbours alone.
    struct Case {
        const char *name;
        SessionHistoryCloudAccess cloud;
        bool neighbours = true;
    };
    const Case cases[] = {
        {"no seams", {}},
        {"no account", {nullptr, f.cloudSync, f.keptBack}},
        {"no cloud-sync switch", {f.account, nullptr, f.keptBack}},
        {"no kept-back edits", {f.account, f.cloudSync, nullptr}},
        {"no neighbours", {f.account, f.cloudSync, f.keptBack}, false},
    };
    for (const Case &c : cases) {
        // Made anew for each case, since the constructor call below moves from it.
        SessionHistoryController::Options options;
        options.cloud = c.cloud;
        if (c.neighbours) options.neighbours = SessionHistoryNeighboursTwin::make();
        options.databaseDirectory = f.databaseDirectory();
        // The constructor itself has to throw, before any call to initDatabase. The case name is
        // printed on failure, because all cases share this one line.
        EXPECT_THROW(SessionHistoryController(std::move(options)), std::invalid_argument) << c.name;
    }
}
