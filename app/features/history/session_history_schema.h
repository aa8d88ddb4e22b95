#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace SQLite {
class Database;
}

// The create steps of the other stores that keep their tables in the sessions database. Each runs
// inside the open transaction when the file is new or upgraded and may run more than once; an empty
// step does nothing (a store that has not been built yet makes its tables itself later).
struct SharedStoreTableSteps {
    using Step = std::function<void(SQLite::Database &)>;
    Step personalizationCreateTables;
    Step attachmentCreateTables;  // also makes the organisation context table first
    Step attachmentEnsureVisibilityColumns;
    Step attachmentEnsureVectorTables;
    Step attachmentPurgeOrphanVectors;  // the open step, on every open
    Step orgContextCreateTables;
    Step sessionNotesEnsureTables;
    Step sessionChatCreateTables;
};

// The schema of rozi_sessions.db: creation at the current version, the upgrade from every older
// version, and the column checks that run after every open.
namespace session_schema {

constexpr int kVersion = 46;

QStringList columnsOf(SQLite::Database &db, const QString &table);
bool hasColumn(SQLite::Database &db, const QString &table, const QString &column);
bool hasMasterEntry(SQLite::Database &db, const QString &type, const QString &name);

void createStep(SQLite::Database &db, const SharedStoreTableSteps &stores);
void upgradeStep(SQLite::Database &db, int oldVersion, int newVersion, const SharedStoreTableSteps &stores);
// Runs on every open, after the create or upgrade step: the shared stores' tables that a file at
// the current version may still lack (files made before those stores existed never pass their
// upgrade step again), made idempotently in one transaction, then the orphan-vector purge, whose
// failure is logged and does not stop the open.
void openStep(SQLite::Database &db, const SharedStoreTableSteps &stores);

void createSessionsTable(SQLite::Database &db);
void createSettingsTable(SQLite::Database &db);
void createHighlightsTable(SQLite::Database &db);
void createTopicsTable(SQLite::Database &db);
void createTopicChatItemsTable(SQLite::Database &db);
void addTopicIdToSessionsTable(SQLite::Database &db);
// Removes the chat rows whose topic row is gone.
void purgeChatOfDeletedTopics(SQLite::Database &db);

void ensureTranscriptSummaryStateColumn(SQLite::Database &db);
void ensureSessionNotesColumn(SQLite::Database &db);
void ensureCalendarContextColumn(SQLite::Database &db);
void ensureSourceUrlColumn(SQLite::Database &db);
void ensureCustomSessionTypeColumns(SQLite::Database &db);
void ensureSessionContextColumns(SQLite::Database &db);
// Never throws: answers whether `suggested_topic_id` is there (false after a logged failure).
bool ensureSuggestedTopicColumn(SQLite::Database &db);

// The index statements and the seven column checks that follow every open; answers whether the
// suggested-topic column exists. Failures of the first six reach the caller.
bool runStartupChecks(SQLite::Database &db);

}  // namespace session_schema
