#pragma once

#include "features/import/meeting_import_session_writer.h"

#include <SQLiteCpp/Database.h>

#include <functional>

// The writer's local rows over a `sessions` table: the check by (user_id, firestore_id) and the
// insert in its own transaction. Column names come from a fixed list, never from the row.
class SqlImportedMeetingRows : public ImportedMeetingLocalRows {
public:
    // Runs one piece of database work behind the store's other mutations (at once when empty).
    using Serialize = std::function<QCoro::Task<Insert>(std::function<Insert()> work)>;

    explicit SqlImportedMeetingRows(std::function<SQLite::Database *()> database, Serialize serialize = {})
        : database_(std::move(database)), serialize_(std::move(serialize)) {}

    QCoro::Task<bool> hasRow(QString userId, QString firestoreId) override;
    QCoro::Task<Insert> insertIfAbsent(QString userId, nlohmann::ordered_json values, std::function<bool()> shouldStop) override;

    static bool hasRow(SQLite::Database &db, const QString &userId, const QString &firestoreId);
    static Insert insertIfAbsent(SQLite::Database &db, const QString &userId, const nlohmann::ordered_json &values,
                                 const std::function<bool()> &shouldStop);

private:
    SQLite::Database &database() const;

    std::function<SQLite::Database *()> database_;
    Serialize serialize_;
};
