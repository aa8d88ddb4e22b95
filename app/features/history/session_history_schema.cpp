/*
 * Creates and upgrades the SQLite schema for sessions, topics, highlights and topic chat, and
 * calls hooks supplied by other stores for their own tables. createStep lays down the current
 * table shapes on an empty database, while upgradeStep brings an older file forward through
 * numbered steps in rising order. openStep runs store hooks inside one transaction, and
 * runStartupChecks fills gaps a file may still have. No state is kept outside the database: the
 * code reads the live column lists and sqlite_master to decide what is left to add. A new column
 * therefore needs a place in the CREATE TABLE text and also an upgrade step.
 */
#include "features/history/session_history_schema.h"

#include "runtime/logger.h"
#include "features/history/session_notes_flag.h"

#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

namespace session_schema {
namespace {

// Drops the row count that exec returns, so purgeChatOfDeletedTopics calls db.exec directly to get
// it. A failing statement throws SQLite::Exception, which leaves the calling step unless that step
// catches it.
void run(SQLite::Database &db, const char *sql) { db.exec(sql); }
void info(const QString &line) { logger().i(line); }
// Runs a hook supplied by another store. A hook that was left unset is skipped silently, so a
// caller can pass only the ones it has.
void step(const SharedStoreTableSteps::Step &s, SQLite::Database &db) {
    if (s) s(db);
}

// IF NOT EXISTS lets the create, upgrade and startup paths all run this text. It still needs the
// sessions table and its firestore_id column to be there, so it has to come after the steps that
// add them.
constexpr const char *kFirestoreIdIndex =
    "CREATE INDEX IF NOT EXISTS idx_sessions_firestore_id ON sessions(firestore_id)";

// Adds `column` to `table` with `sql` when a fresh read of the table lacks it; logs the outcome.
void addIfMissing(SQLite::Database &db, const QStringList &columns, const QString &column, const char *sql,
                  const QString &existsLog = {}, const QString &addedLog = {}) {
    // The test uses the list the caller passed in, not the database, so the list must have been
    // read after any earlier change to the same column. One list can serve several calls as long
    // as they add different columns. An empty log text means that outcome is not logged.
    if (columns.contains(column)) {
        if (!existsLog.isEmpty()) info(existsLog);
        return;
    }
    run(db, sql);
    if (!addedLog.isEmpty()) info(addedLog);
}

// Reads the topics columns once and adds those in the list that are missing. The topics table must
// exist: for a missing table the column list is empty, so the first ALTER would run and throw.
// With version 16 and is_shared, the log reads "Added is_shared column to topics table during
// version 16 upgrade".
void topicsColumnsDuring(SQLite::Database &db, int version, const std::vector<std::pair<QString, const char *>> &adds) {
    const QStringList columns = columnsOf(db, QStringLiteral("topics"));
    for (const auto &[name, sql] : adds) {
        addIfMissing(db, columns, name, sql, name + " column already exists in topics table, skipping addition",
                     "Added " + name + " column to topics table during version " + QString::number(version) + " upgrade");
    }
    info("Completed migration for version " + QString::number(version));
}

// Checks for each object on its own, so a database that already has some of them gets only the
// rest. The order matters: the topic_id index can be built only once the column is in sessions.
void upgradeTo14(SQLite::Database &db) {
    if (!hasMasterEntry(db, QStringLiteral("table"), QStringLiteral("topics"))) {
        // This is the version 14 shape, without the columns that later steps add, such as
        // is_shared (16) and is_starred (22). It already has topic_context and
        // dominant_session_type, so when a file at version 13 comes through here, steps 17 and 19
        // find those columns and just log that they exist.
        run(db,
            "CREATE TABLE topics (\n"
            "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "  user_id TEXT NOT NULL,\n"
            "  firestore_id TEXT,\n"
            "  sync_doc_id TEXT,\n"
            "  name TEXT NOT NULL,\n"
            "  description TEXT,\n"
            "  color TEXT,\n"
            "  icon_name TEXT,\n"
            "  created_at TEXT NOT NULL,\n"
            "  updated_at TEXT NOT NULL,\n"
            "  session_count INTEGER DEFAULT 0,\n"
            "  last_session_date TEXT,\n"
            "  cached_overview TEXT,\n"
            "  overview_updated_at TEXT,\n"
            "  topic_context TEXT,\n"
            "  topic_context_updated_at TEXT,\n"
            "  dominant_session_type TEXT\n"
            ")");
        info(QStringLiteral("Created topics table during version 14 upgrade"));
    } else {
        info(QStringLiteral("Topics table already exists, skipping creation"));
    }
    if (!hasMasterEntry(db, QStringLiteral("index"), QStringLiteral("idx_topics_user_id"))) {
        run(db, "CREATE INDEX idx_topics_user_id ON topics(user_id)");
        info(QStringLiteral("Created topics user_id index during version 14 upgrade"));
    } else {
        info(QStringLiteral("Topics user_id index already exists, skipping creation"));
    }
    if (!hasColumn(db, QStringLiteral("sessions"), QStringLiteral("topic_id"))) {
        // The column has no default, so existing sessions get NULL and belong to no topic. SQLite
        // also demands a NULL default for an added REFERENCES column when foreign keys are
        // enforced.
        run(db, "ALTER TABLE sessions ADD COLUMN topic_id INTEGER REFERENCES topics(id)");
        info(QStringLiteral("Added topic_id column to sessions table during version 14 upgrade"));
    } else {
        info(QStringLiteral("topic_id column already exists in sessions table, skipping addition"));
    }
    if (!hasMasterEntry(db, QStringLiteral("index"), QStringLiteral("idx_sessions_topic_id"))) {
        run(db, "CREATE INDEX idx_sessions_topic_id ON sessions(topic_id)");
        info(QStringLiteral("Created sessions topic_id index during version 14 upgrade"));
    } else {
        info(QStringLiteral("Sessions topic_id index already exists, skipping creation"));
    }
    info(QStringLiteral("Completed migration for version 14"));
}

// One "Running … / Completed …" step that adds a sessions column when it is missing.
void sessionsColumnStep(SQLite::Database &db, int version, const QString &column, const char *sql,
                        const QString &existsLog, const QString &addedLog) {
    const QString v = QString::number(version);
    info("Running migration for version " + v);
    // The columns are read at the moment of the step, so a column added earlier in the same
    // upgrade is seen and not added twice.
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), column, sql, existsLog, addedLog);
    info("Completed migration for version " + v);
}

}  // namespace

// Returns an empty list for a table that does not exist, because table_info then yields no rows
// and raises no error. Step 44 relies on this to tell a missing topics table from one that lacks
// columns.
QStringList columnsOf(SQLite::Database &db, const QString &table) {
    QStringList names;
    // The name is placed inside the SQL text between single quotes, so it must not contain a quote
    // itself. The callers here pass fixed table names.
    SQLite::Statement q(db, "PRAGMA table_info('" + table.toStdString() + "')");
    while (q.executeStep()) names << QString::fromStdString(q.getColumn("name").getString());
    return names;
}

bool hasColumn(SQLite::Database &db, const QString &table, const QString &column) {
    // The comparison is case-sensitive although SQLite treats column names as case-insensitive.
    // Names must be spelled as in the CREATE or ALTER text, or a present column looks missing and
    // the ALTER that follows fails as a duplicate.
    return columnsOf(db, table).contains(column);
}

// Looks up a table or index by exact name; type is the sqlite_master word, such as "table" or
// "index". Bind positions count from 1, and a first step that yields a row means the entry exists.
bool hasMasterEntry(SQLite::Database &db, const QString &type, const QString &name) {
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = ? AND name = ?");
    q.bind(1, type.toStdString());
    q.bind(2, name.toStdString());
    return q.executeStep();
}

// Holds the full current set of session columns, so a new database needs none of the ALTER steps.
// There is no IF NOT EXISTS: the call throws if sessions is already there, which limits it to an
// empty database.
void createSessionsTable(SQLite::Database &db) {
    run(db,
        "CREATE TABLE sessions(\n"
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  user_id TEXT,\n"
        "  firestore_id TEXT,\n"
        "  date TEXT,\n"
        "  duration INTEGER,\n"
        "  transcript TEXT,\n"
        "  conversations TEXT,\n"
        "  title TEXT,\n"
        "  recap TEXT,\n"
        "  meeting_minutes TEXT,\n"
        "  device_id TEXT,\n"
        "  audio_file_path TEXT,\n"
        "  cleaned_transcript TEXT,\n"
        "  cleaned_transcript_segments TEXT,\n"
        "  cleaned_at TEXT,\n"
        "  topic_id INTEGER,\n"
        "  topic_firestore_id TEXT,\n"
        "  topic_org_id TEXT,\n"
        "  session_type TEXT,\n"
        "  has_modern_chat INTEGER NOT NULL DEFAULT 0,\n"
        "  user_todos TEXT,\n"
        "  transcript_summary_state TEXT,\n"
        "  session_notes TEXT,\n"
        "  transcript_segments TEXT,\n"
        "  speaker_map TEXT,\n"
        "  needs_icloud_upload INTEGER NOT NULL DEFAULT 0,\n"
        "  icloud_audio_key TEXT,\n"
        "  calendar_context_json TEXT,\n"
        "  custom_session_type_id TEXT,\n"
        "  custom_session_type_snapshot TEXT,\n"
        "  session_context_snapshot TEXT,\n"
        "  source_url TEXT,\n"
        "  suggested_topic_id TEXT,\n"
        "  cloud_upload_allowed INTEGER,\n"
        "  restored_without_deletion_check INTEGER\n"
        ")");
}

// The primary key on user_id allows one settings row per user. Like the sessions table, it is
// created without IF NOT EXISTS, so upgrade step 6 expects that the table is not there yet.
void createSettingsTable(SQLite::Database &db) {
    run(db, "CREATE TABLE user_settings(\n  user_id TEXT PRIMARY KEY,\n  session_context TEXT\n)");
}

// Can be called repeatedly, and is used by the create path, upgrade step 4 and the startup checks.
// A missing table is created whole with its index; an existing one gets only session_firestore_id
// if it lacks it, and its other columns are not checked.
void createHighlightsTable(SQLite::Database &db) {
    if (!hasMasterEntry(db, QStringLiteral("table"), QStringLiteral("highlights"))) {
        run(db,
            "CREATE TABLE highlights (\n"
            "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "  user_id TEXT NOT NULL,\n"
            "  session_id INTEGER NOT NULL,\n"
            "  session_firestore_id TEXT,\n"
            "  firestore_id TEXT,\n"
            "  timestamp TEXT NOT NULL,\n"
            "  time_index INTEGER NOT NULL,\n"
            "  raw_quote TEXT NOT NULL,\n"
            "  cleaned_quote TEXT NOT NULL,\n"
            "  title TEXT NOT NULL,\n"
            "  main_idea TEXT NOT NULL,\n"
            "  ai_insight TEXT NOT NULL,\n"
            "  created_at TEXT NOT NULL,\n"
            "  FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE\n"
            ")");
        run(db, "CREATE INDEX IF NOT EXISTS idx_highlights_session ON highlights(session_id)");
        return;
    }
    if (!hasColumn(db, QStringLiteral("highlights"), QStringLiteral("session_firestore_id"))) {
        run(db, "ALTER TABLE highlights ADD COLUMN session_firestore_id TEXT;");
    }
}

// Creates topics in its current shape, including the columns that steps 16, 22, 30 and 44 add to
// older files. It throws if the table exists, so step 44 calls it only after finding no topics
// columns.
void createTopicsTable(SQLite::Database &db) {
    run(db,
        "CREATE TABLE topics (\n"
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  user_id TEXT NOT NULL,\n"
        "  firestore_id TEXT,\n"
        "  sync_doc_id TEXT,\n"
        "  name TEXT NOT NULL,\n"
        "  description TEXT,\n"
        "  color TEXT,\n"
        "  icon_name TEXT,\n"
        "  created_at TEXT NOT NULL,\n"
        "  updated_at TEXT NOT NULL,\n"
        "  session_count INTEGER DEFAULT 0,\n"
        "  last_session_date TEXT,\n"
        "  cached_overview TEXT,\n"
        "  overview_updated_at TEXT,\n"
        "  topic_context TEXT,\n"
        "  topic_context_updated_at TEXT,\n"
        "  is_shared INTEGER NOT NULL DEFAULT 0,\n"
        "  share_meta TEXT,\n"
        "  owner_id TEXT,\n"
        "  dominant_session_type TEXT,\n"
        "  is_starred INTEGER NOT NULL DEFAULT 0,\n"
        "  use_other_sessions INTEGER NOT NULL DEFAULT 1,\n"
        "  use_other_sessions_changed_at TEXT\n"
        ")");
    run(db, "CREATE INDEX IF NOT EXISTS idx_topics_user_id ON topics(user_id)");
    info(QStringLiteral("Created topics table and index."));
}

// Shared by the create path and upgrade step 15. An existing table is left exactly as it is, even
// if its columns differ, and the closing log line is written either way. Rows have an integer key,
// local_db_id, and a separate text id whose UNIQUE constraint rejects a second row with the same
// value.
void createTopicChatItemsTable(SQLite::Database &db) {
    run(db,
        "CREATE TABLE IF NOT EXISTS topic_chat_items (\n"
        "  local_db_id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  id TEXT UNIQUE NOT NULL,\n"
        "  firestore_db_id TEXT,\n"
        "  topic_id INTEGER NOT NULL,\n"
        "  topic_firestore_id TEXT,\n"
        "  sender TEXT NOT NULL,\n"
        "  message TEXT NOT NULL,\n"
        "  timestamp TEXT NOT NULL,\n"
        "  source TEXT NOT NULL,\n"
        "  is_sent INTEGER NOT NULL DEFAULT 1,\n"
        "  is_loading INTEGER NOT NULL DEFAULT 0,\n"
        "  metadata TEXT,\n"
        "  FOREIGN KEY (topic_id) REFERENCES topics (id) ON DELETE CASCADE\n"
        ")");
    run(db, "CREATE INDEX IF NOT EXISTS idx_topic_chat_items_topic_id ON topic_chat_items(topic_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_topic_chat_items_id ON topic_chat_items(id)");
    info(QStringLiteral("Created topic_chat_items table and indexes."));
}

void addTopicIdToSessionsTable(SQLite::Database &db) {
    // One read covers both checks, since adding topic_id does not change whether
    // topic_firestore_id is present. The two are tested separately because step 14 adds only
    // topic_id: a file coming from version 13 has that column by step 18 and gains just
    // topic_firestore_id there.
    const QStringList columns = columnsOf(db, QStringLiteral("sessions"));
    if (columns.contains(QStringLiteral("topic_id"))) {
        info(QStringLiteral("topic_id column already exists in sessions table."));
    } else {
        run(db, "ALTER TABLE sessions ADD COLUMN topic_id INTEGER REFERENCES topics(id)");
        run(db, "CREATE INDEX IF NOT EXISTS idx_sessions_topic_id ON sessions(topic_id)");
        info(QStringLiteral("Added topic_id column and index to sessions table."));
    }
    if (columns.contains(QStringLiteral("topic_firestore_id"))) {
        info(QStringLiteral("topic_firestore_id column already exists in sessions table, skipping addition."));
    } else {
        run(db, "ALTER TABLE sessions ADD COLUMN topic_firestore_id TEXT");
        info(QStringLiteral("Added topic_firestore_id column to sessions table."));
    }
}

// The connection never enforced the chat's cascade from its topic, so files made before the topic
// delete removed the chat itself still hold the chat of every topic deleted since.
void purgeChatOfDeletedTopics(SQLite::Database &db) {
    // Without a chat table there is nothing to clean, and the DELETE would throw.
    if (!hasMasterEntry(db, QStringLiteral("table"), QStringLiteral("topic_chat_items"))) return;
    // With topics 1 and 3 in the table, a chat row with topic_id 2 is deleted and one with
    // topic_id 3 stays. NOT IN works here because topics.id is an integer primary key and so never
    // NULL; a NULL in the subquery would keep rows from matching. If the topics table is missing,
    // no chat row can have a topic, so they all go. exec returns the number of rows deleted.
    const int removed = hasMasterEntry(db, QStringLiteral("table"), QStringLiteral("topics"))
                            ? db.exec("DELETE FROM topic_chat_items WHERE topic_id NOT IN (SELECT id FROM topics)")
                            : db.exec("DELETE FROM topic_chat_items");
    info("Removed " + QString::number(removed) + " chat rows of deleted topics");
}

// Expects an empty database, because sessions, user_settings and topics are created without IF NOT
// EXISTS. The sessions table has to come before the topic column check and the firestore_id index,
// which both work on it. Version numbers play no part here: the tables start in their current
// shape.
void createStep(SQLite::Database &db, const SharedStoreTableSteps &stores) {
    createSessionsTable(db);
    createSettingsTable(db);
    createHighlightsTable(db);
    createTopicsTable(db);
    addTopicIdToSessionsTable(db);
    createTopicChatItemsTable(db);
    step(stores.personalizationCreateTables, db);
    step(stores.attachmentCreateTables, db);
    step(stores.orgContextCreateTables, db);
    step(stores.sessionNotesEnsureTables, db);
    step(stores.sessionChatCreateTables, db);
    run(db, kFirestoreIdIndex);
    ensureNotesFlag(db);
}

// Runs each step whose number is above oldVersion, in rising order, because later steps build on
// tables and columns from earlier ones. newVersion appears only in the log line and does not stop
// any step. No transaction is opened here, so whether a failed step also undoes the ones before it
// depends on the caller.
void upgradeStep(SQLite::Database &db, int oldVersion, int newVersion, const SharedStoreTableSteps &stores) {
    info("Upgrading database from version " + QString::number(oldVersion) + " to " + QString::number(newVersion));
    // A step runs when the file is older than the step's number. For oldVersion 29, at(29) is
    // false and at(30) is true, so work starts with step 30.
    const auto at = [oldVersion](int version) { return oldVersion < version; };
    // Reads the columns anew at each call, so a step sees what earlier steps of the same run have
    // added.
    const auto sessionColumns = [&db] { return columnsOf(db, QStringLiteral("sessions")); };

    // These ALTERs run without a check, and SQLite rejects a duplicate column, so they rely on a
    // file below version 2 having none of the three.
    if (at(2)) {
        run(db, "ALTER TABLE sessions ADD COLUMN title TEXT");
        run(db, "ALTER TABLE sessions ADD COLUMN recap TEXT");
        run(db, "ALTER TABLE sessions ADD COLUMN user_id TEXT");
    }
    if (at(3)) run(db, "ALTER TABLE sessions ADD COLUMN firestore_id TEXT");
    if (at(4)) createHighlightsTable(db);
    if (at(5)) run(db, "ALTER TABLE sessions ADD COLUMN meeting_minutes TEXT;");
    if (at(6)) createSettingsTable(db);
    if (at(7)) {
        // The check is needed because step 4 may have just created highlights with this column. A
        // file from version 3 finds it present here, while a file from version 5 may have an older
        // table without it.
        addIfMissing(db, columnsOf(db, QStringLiteral("highlights")), QStringLiteral("session_firestore_id"),
                     "ALTER TABLE highlights ADD COLUMN session_firestore_id TEXT;");
        run(db, "ALTER TABLE sessions ADD COLUMN device_id TEXT;");
    }
    if (at(8)) addIfMissing(db, sessionColumns(), QStringLiteral("audio_file_path"), "ALTER TABLE sessions ADD COLUMN audio_file_path TEXT;");
    if (at(9)) {
        const QStringList columns = sessionColumns();
        addIfMissing(db, columns, QStringLiteral("cleaned_transcript"), "ALTER TABLE sessions ADD COLUMN cleaned_transcript TEXT;");
        addIfMissing(db, columns, QStringLiteral("cleaned_at"), "ALTER TABLE sessions ADD COLUMN cleaned_at TEXT;");
    }
    // There are no steps numbered 10 to 12, so a file at version 9, 10, 11 or 12 has this as its
    // first step.
    if (at(13)) {
        addIfMissing(db, sessionColumns(), QStringLiteral("user_todos"), "ALTER TABLE sessions ADD COLUMN user_todos TEXT;",
                     QStringLiteral("user_todos column already exists in sessions table."),
                     QStringLiteral("Added user_todos column to sessions table."));
    }
    if (at(14)) upgradeTo14(db);
    if (at(15)) {
        createTopicChatItemsTable(db);
        info(QStringLiteral("Created topic_chat_items table during version 15 upgrade"));
    }
    if (at(16)) {
        // SQLite accepts an added NOT NULL column only with a non-null default. The default also
        // fills existing rows, so topics from before this step read as not shared.
        topicsColumnsDuring(db, 16,
                            {{QStringLiteral("is_shared"), "ALTER TABLE topics ADD COLUMN is_shared INTEGER NOT NULL DEFAULT 0"},
                             {QStringLiteral("share_meta"), "ALTER TABLE topics ADD COLUMN share_meta TEXT"},
                             {QStringLiteral("owner_id"), "ALTER TABLE topics ADD COLUMN owner_id TEXT"}});
    }
    if (at(17)) {
        topicsColumnsDuring(db, 17,
                            {{QStringLiteral("topic_context"), "ALTER TABLE topics ADD COLUMN topic_context TEXT"},
                             {QStringLiteral("topic_context_updated_at"),
                              "ALTER TABLE topics ADD COLUMN topic_context_updated_at TEXT"}});
    }
    // Repeats the topic_id check from step 14 and adds topic_firestore_id, which that step does
    // not cover.
    if (at(18)) {
        addTopicIdToSessionsTable(db);
        info(QStringLiteral("Ensured session topic columns during version 18 upgrade"));
    }
    if (at(19)) {
        addIfMissing(db, sessionColumns(), QStringLiteral("session_type"), "ALTER TABLE sessions ADD COLUMN session_type TEXT",
                     QStringLiteral("session_type column already exists in sessions table, skipping addition"),
                     QStringLiteral("Added session_type column to sessions table during version 19 upgrade"));
        addIfMissing(db, columnsOf(db, QStringLiteral("topics")), QStringLiteral("dominant_session_type"),
                     "ALTER TABLE topics ADD COLUMN dominant_session_type TEXT",
                     QStringLiteral("dominant_session_type column already exists in topics table, skipping addition"),
                     QStringLiteral("Added dominant_session_type column to topics table during version 19 upgrade"));
        info(QStringLiteral("Completed migration for version 19"));
    }
    if (at(20)) {
        addIfMissing(db, sessionColumns(), QStringLiteral("has_modern_chat"),
                     "ALTER TABLE sessions ADD COLUMN has_modern_chat INTEGER NOT NULL DEFAULT 0;",
                     QStringLiteral("has_modern_chat column already exists in sessions table, skipping addition"),
                     QStringLiteral("Added has_modern_chat column to sessions table during version 20 upgrade"));
        info(QStringLiteral("Completed migration for version 20"));
    }
    if (at(21)) {
        addIfMissing(db, sessionColumns(), QStringLiteral("transcript_summary_state"),
                     "ALTER TABLE sessions ADD COLUMN transcript_summary_state TEXT;",
                     QStringLiteral("transcript_summary_state column already exists in sessions table, skipping addition"),
                     QStringLiteral("Added transcript_summary_state column to sessions table during version 21 upgrade"));
        info(QStringLiteral("Completed migration for version 21"));
    }
    if (at(22)) {
        info(QStringLiteral("Running migration for version 22"));
        // This step tolerates a missing topics table, unlike steps 16, 17 and 19, which alter it
        // directly. A file at version 21 with no topics table passes here and at step 30 with a
        // log line, then gets the whole table, is_starred included, from step 44.
        SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='topics'");
        if (q.executeStep()) {
            addIfMissing(db, columnsOf(db, QStringLiteral("topics")), QStringLiteral("is_starred"),
                         "ALTER TABLE topics ADD COLUMN is_starred INTEGER NOT NULL DEFAULT 0",
                         QStringLiteral("is_starred column already exists in topics table, skipping addition"),
                         QStringLiteral("Added is_starred column to topics table"));
        } else {
            info(QStringLiteral("topics table does not exist yet, is_starred will be included at creation"));
        }
        info(QStringLiteral("Completed migration for version 22"));
    }
    if (at(23)) {
        sessionsColumnStep(db, 23, QStringLiteral("session_notes"), "ALTER TABLE sessions ADD COLUMN session_notes TEXT",
                           QStringLiteral("session_notes column already exists, skipping addition"),
                           QStringLiteral("Added session_notes column to sessions table"));
    }
    if (at(24)) {
        sessionsColumnStep(db, 24, QStringLiteral("transcript_segments"),
                           "ALTER TABLE sessions ADD COLUMN transcript_segments TEXT",
                           QStringLiteral("transcript_segments column already exists, skipping addition"),
                           QStringLiteral("Added transcript_segments column to sessions table"));
    }
    if (at(25)) {
        sessionsColumnStep(db, 25, QStringLiteral("needs_icloud_upload"),
                           "ALTER TABLE sessions ADD COLUMN needs_icloud_upload INTEGER NOT NULL DEFAULT 0",
                           QStringLiteral("needs_icloud_upload column already exists, skipping addition"),
                           QStringLiteral("Added needs_icloud_upload column to sessions table"));
    }
    if (at(26)) {
        sessionsColumnStep(db, 26, QStringLiteral("calendar_context_json"),
                           "ALTER TABLE sessions ADD COLUMN calendar_context_json TEXT",
                           QStringLiteral("calendar_context_json column already exists, skipping addition"),
                           QStringLiteral("Added calendar_context_json column to sessions table"));
    }
    if (at(27)) {
        info(QStringLiteral("Running migration for version 27"));
        // This helper also serves runStartupChecks, so its own log line says "startup
        // verification" even when it adds a column during the upgrade.
        ensureCustomSessionTypeColumns(db);
        info(QStringLiteral("Completed migration for version 27"));
    }
    if (at(28)) {
        info(QStringLiteral("Running migration for version 28"));
        ensureSessionContextColumns(db);
        info(QStringLiteral("Completed migration for version 28"));
    }
    if (at(29)) {
        sessionsColumnStep(db, 29, QStringLiteral("icloud_audio_key"), "ALTER TABLE sessions ADD COLUMN icloud_audio_key TEXT",
                           QStringLiteral("icloud_audio_key column already exists, skipping addition"),
                           QStringLiteral("Added icloud_audio_key column to sessions table"));
    }
    if (at(30)) {
        info(QStringLiteral("Running migration for version 30"));
        // Both the ALTER and the UPDATE need the table, so the whole step is skipped when topics
        // is missing; step 44 then creates it with sync_doc_id.
        if (!hasMasterEntry(db, QStringLiteral("table"), QStringLiteral("topics"))) {
            info(QStringLiteral("topics table missing during version 30 upgrade; skipping sync_doc_id migration"));
        } else {
            addIfMissing(db, columnsOf(db, QStringLiteral("topics")), QStringLiteral("sync_doc_id"),
                         "ALTER TABLE topics ADD COLUMN sync_doc_id TEXT",
                         QStringLiteral("sync_doc_id column already exists in topics table, skipping addition"),
                         QStringLiteral("Added sync_doc_id column to topics table"));
            // Copies firestore_id only into rows whose sync_doc_id is still NULL or empty. A topic
            // with firestore_id "abc" and no sync_doc_id gets "abc", one that already has a
            // sync_doc_id keeps it, and one without a firestore_id stays unset. Running it again
            // changes nothing.
            run(db,
                "UPDATE topics SET sync_doc_id = firestore_id WHERE firestore_id IS NOT NULL AND firestore_id != '' "
                "AND (sync_doc_id IS NULL OR sync_doc_id = '')");
            info(QStringLiteral("Backfilled sync_doc_id for confirmed topics"));
        }
        info(QStringLiteral("Completed migration for version 30"));
    }
    if (at(31)) {
        sessionsColumnStep(db, 31, QStringLiteral("speaker_map"), "ALTER TABLE sessions ADD COLUMN speaker_map TEXT",
                           QStringLiteral("speaker_map column already exists in sessions table, skipping addition"),
                           QStringLiteral("Added speaker_map column to sessions table"));
    }
    // From here on some steps call store hooks. The same hooks are also called by createStep or
    // openStep, so they must cope with tables that already exist.
    if (at(32)) {
        step(stores.personalizationCreateTables, db);
        info(QStringLiteral("Completed migration for version 32"));
    }
    if (at(33)) {
        addIfMissing(db, sessionColumns(), QStringLiteral("cleaned_transcript_segments"),
                     "ALTER TABLE sessions ADD COLUMN cleaned_transcript_segments TEXT");
        info(QStringLiteral("Completed migration for version 33"));
    }
    if (at(34)) ensureSourceUrlColumn(db);
    if (at(35)) addIfMissing(db, sessionColumns(), QStringLiteral("topic_org_id"), "ALTER TABLE sessions ADD COLUMN topic_org_id TEXT");
    if (at(36)) {
        step(stores.attachmentCreateTables, db);
        info(QStringLiteral("Completed migration for version 36"));
    }
    // The result is ignored and the helper catches its own exceptions, so a failure here does not
    // stop the upgrade. runStartupChecks tries the same column again.
    if (at(37)) ensureSuggestedTopicColumn(db);
    if (at(38)) {
        step(stores.attachmentEnsureVisibilityColumns, db);
        info(QStringLiteral("Completed migration for version 38"));
    }
    if (at(39)) step(stores.attachmentEnsureVectorTables, db);
    if (at(40)) step(stores.orgContextCreateTables, db);
    if (at(41)) step(stores.sessionNotesEnsureTables, db);
    if (at(42)) step(stores.sessionChatCreateTables, db);
    if (at(43)) {
        // The column allows NULL and has no default, so existing sessions hold NULL, which differs
        // from both 0 and 1.
        addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("cloud_upload_allowed"),
                     "ALTER TABLE sessions ADD COLUMN cloud_upload_allowed INTEGER");
    }
    if (at(44)) {
        const QStringList topics = columnsOf(db, QStringLiteral("topics"));
        // An empty list means the table is missing, since a real table has at least one column. It
        // is then created in full, which already includes the two columns handled in the other
        // branch.
        if (topics.isEmpty()) {
            createTopicsTable(db);
        } else {
            // Existing topics take the default 1, the same value that createTopicsTable gives new
            // rows.
            addIfMissing(db, topics, QStringLiteral("use_other_sessions"),
                         "ALTER TABLE topics ADD COLUMN use_other_sessions INTEGER NOT NULL DEFAULT 1");
            addIfMissing(db, topics, QStringLiteral("use_other_sessions_changed_at"),
                         "ALTER TABLE topics ADD COLUMN use_other_sessions_changed_at TEXT");
        }
    }
    // As with cloud_upload_allowed, existing rows keep NULL, so a session from before this step
    // can be told apart from one where a value was written.
    if (at(45)) {
        addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("restored_without_deletion_check"),
                     "ALTER TABLE sessions ADD COLUMN restored_without_deletion_check INTEGER");
    }
    // Must stay after step 44, which may have just created an empty topics table. In that case no
    // topic_id finds a match and all chat rows are deleted, the same result as the branch for a
    // missing table.
    if (at(46)) purgeChatOfDeletedTopics(db);
    // Runs on every upgrade whatever the old version. It stands last because firestore_id may only
    // have been added by step 3 of this run.
    run(db, kFirestoreIdIndex);
}

// Runs the store hooks on a database whose sessions schema is already in place. The connection
// must not be inside a transaction when this is called, because SQLite does not nest BEGIN; for
// the same reason the hooks in the block must not begin one of their own.
void openStep(SQLite::Database &db, const SharedStoreTableSteps &stores) {
    {
        // If a hook throws before commit, the destructor rolls back everything done in this block
        // and the exception goes on to the caller. The inner braces end the transaction object
        // before the purge starts.
        SQLite::Transaction transaction(db);
        ensureNotesFlag(db);
        step(stores.attachmentCreateTables, db);
        step(stores.orgContextCreateTables, db);
        step(stores.sessionNotesEnsureTables, db);
        step(stores.attachmentEnsureVisibilityColumns, db);
        step(stores.attachmentEnsureVectorTables, db);
        transaction.commit();
    }
    // The purge is cleanup, not a condition for opening. It runs after the commit, so its failure
    // cannot undo the table work above, and an exception is logged as a warning instead of
    // reaching the caller.
    try {
        step(stores.attachmentPurgeOrphanVectors, db);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Attachments] purgeOrphanVectors failed"), e);
    }
}

// The empty first log text keeps the normal case, where the column is present, out of the log.
// Only an actual addition is reported, which holds for the ensure helpers below that log at all.
void ensureTranscriptSummaryStateColumn(SQLite::Database &db) {
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("transcript_summary_state"),
                 "ALTER TABLE sessions ADD COLUMN transcript_summary_state TEXT;", {},
                 QStringLiteral("Added transcript_summary_state column to sessions table during startup verification"));
}

void ensureSessionNotesColumn(SQLite::Database &db) {
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("session_notes"),
                 "ALTER TABLE sessions ADD COLUMN session_notes TEXT", {},
                 QStringLiteral("Added session_notes column during startup verification"));
}

void ensureCalendarContextColumn(SQLite::Database &db) {
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("calendar_context_json"),
                 "ALTER TABLE sessions ADD COLUMN calendar_context_json TEXT", {},
                 QStringLiteral("Added calendar_context_json column during startup verification"));
}

// Logs neither outcome. It is used both by upgrade step 34 and by the startup checks.
void ensureSourceUrlColumn(SQLite::Database &db) {
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("source_url"),
                 "ALTER TABLE sessions ADD COLUMN source_url TEXT");
}

void ensureCustomSessionTypeColumns(SQLite::Database &db) {
    // One read serves both columns. Each is tested by itself, so a file that has only one of them
    // still gains the other.
    const QStringList columns = columnsOf(db, QStringLiteral("sessions"));
    addIfMissing(db, columns, QStringLiteral("custom_session_type_id"),
                 "ALTER TABLE sessions ADD COLUMN custom_session_type_id TEXT", {},
                 QStringLiteral("Added custom_session_type_id column during startup verification"));
    addIfMissing(db, columns, QStringLiteral("custom_session_type_snapshot"),
                 "ALTER TABLE sessions ADD COLUMN custom_session_type_snapshot TEXT", {},
                 QStringLiteral("Added custom_session_type_snapshot column during startup verification"));
}

void ensureSessionContextColumns(SQLite::Database &db) {
    addIfMissing(db, columnsOf(db, QStringLiteral("sessions")), QStringLiteral("session_context_snapshot"),
                 "ALTER TABLE sessions ADD COLUMN session_context_snapshot TEXT", {},
                 QStringLiteral("Added session_context_snapshot column during startup verification"));
}

// Unlike the other ensure helpers, this one reports failure as false instead of throwing, so a
// caller can carry on without the column. True means the column was seen in the table, not merely
// that the ALTER ran.
bool ensureSuggestedTopicColumn(SQLite::Database &db) {
    try {
        QStringList columns = columnsOf(db, QStringLiteral("sessions"));
        if (!columns.contains(QStringLiteral("suggested_topic_id"))) {
            run(db, "ALTER TABLE sessions ADD COLUMN suggested_topic_id TEXT");
            // The list is read again after the ALTER, because the old copy could never contain the
            // new column and the result would be false even on success.
            columns = columnsOf(db, QStringLiteral("sessions"));
        }
        return columns.contains(QStringLiteral("suggested_topic_id"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Suggested Topic column unavailable; suggestions remain in memory"), e);
        return false;
    }
}

// Brings an existing file up to the columns and indexes checked here without looking at its
// version, so repeated runs change nothing once all are present. The result speaks only for
// suggested_topic_id; a failure in any earlier check throws out of this function.
bool runStartupChecks(SQLite::Database &db) {
    run(db, kFirestoreIdIndex);
    // The highlights table exists on every open (a file from a newer version may lack it); the
    // highlight loader's keyset pages walk the index.
    createHighlightsTable(db);
    // Must follow the table creation, as CREATE INDEX fails on a missing table. The column order
    // lets a query fix user_id and then walk by created_at, with id giving a stable order to rows
    // that share the same created_at.
    run(db, "CREATE INDEX IF NOT EXISTS idx_highlights_user_created ON highlights(user_id, created_at, id)");
    ensureTranscriptSummaryStateColumn(db);
    ensureSessionNotesColumn(db);
    ensureCalendarContextColumn(db);
    ensureSourceUrlColumn(db);
    ensureCustomSessionTypeColumns(db);
    ensureSessionContextColumns(db);
    // Comes last because its result is the return value: false tells the caller that suggestions
    // cannot be stored in this database.
    return ensureSuggestedTopicColumn(db);
}

}  // namespace session_schema
