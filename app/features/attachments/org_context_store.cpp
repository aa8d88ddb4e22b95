/*
 * Keeps organisation context records per user in one SQLite table, with prepared statements for
 * reading, replacing and deleting them. Each call asks the shared OrgContextDatabase for its
 * connection again, so no connection is held between calls. createTables must have run on that
 * database before the other methods can work.
 */
#include "features/attachments/org_context_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

OrgContextStore::OrgContextStore(std::shared_ptr<OrgContextDatabase> database) : database_(std::move(database)) {
    if (!database_) throw std::invalid_argument("The company context rows need their database");
}

// An existing table is left as it is, so a column added here does not reach databases that already
// have the table. The organisation is not part of the primary key.
void OrgContextStore::createTables(SQLite::Database &db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS org_context_records ("
        "user_id TEXT NOT NULL, org_id TEXT NOT NULL, context_id TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, "
        "revision INTEGER NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (user_id, context_id))");
}

std::vector<OrgContextRecord> OrgContextStore::forUser(const QString &userId, const QString &orgId) const {
    // The context id settles the order of equal names, which keeps the list stable between calls.
    // No match gives an empty vector.
    SQLite::Statement q(database_->database(),
                        "SELECT user_id, org_id, context_id, name, body, revision, updated_at FROM org_context_records WHERE user_id = ? "
                        "AND org_id = ? ORDER BY name, context_id");
    // bind copies the text, so the temporary string may end with this line.
    q.bind(1, userId.toStdString());
    q.bind(2, orgId.toStdString());
    std::vector<OrgContextRecord> rows;
    while (q.executeStep()) rows.push_back(OrgContextRecord::fromRow(q));
    return rows;
}

void OrgContextStore::upsert(const OrgContextRecord &r) const {
    // With a row (u1, c1) under organisation A, writing (u1, c1) under B leaves one row, and
    // forUser(u1, A) no longer finds it. Revisions are not compared: the last write wins.
    SQLite::Statement q(database_->database(),
                        "INSERT OR REPLACE INTO org_context_records (user_id, org_id, context_id, name, body, revision, updated_at) VALUES "
                        "(?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, r.userId.toStdString());
    q.bind(2, r.orgId.toStdString());
    q.bind(3, r.contextId.toStdString());
    q.bind(4, r.name.toStdString());
    q.bind(5, r.body.toStdString());
    q.bind(6, static_cast<int64_t>(r.revision));
    q.bind(7, static_cast<int64_t>(r.updatedAtMs()));
    q.exec();
}

// Needs no organisation, as user and context id name at most one row. Deleting an absent row is
// not an error.
void OrgContextStore::remove(const QString &userId, const QString &contextId) const {
    SQLite::Statement q(database_->database(), "DELETE FROM org_context_records WHERE user_id = ? AND context_id = ?");
    q.bind(1, userId.toStdString());
    q.bind(2, contextId.toStdString());
    q.exec();
}

void OrgContextStore::deleteAllForUser(const QString &userId) const {
    SQLite::Statement q(database_->database(), "DELETE FROM org_context_records WHERE user_id = ?");
    q.bind(1, userId.toStdString());
    q.exec();
}

// Empties the table for every user but keeps the table itself.
void OrgContextStore::deleteAll() const { database_->database().exec("DELETE FROM org_context_records"); }
