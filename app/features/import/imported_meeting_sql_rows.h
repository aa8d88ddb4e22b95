#pragma once

#include "features/import/meeting_import_session_writer.h"

#include <SQLiteCpp/Database.h>

#include <functional>
#include <memory>
#include <stdexcept>

// The writer's local rows over a `sessions` table: the check by (user_id, firestore_id) and the
// insert in its own transaction. Column names come from a fixed list, never from the row.
class SqlImportedMeetingRows : public ImportedMeetingLocalRows {
public:
    // The session store as far as the rows use it (the shell's meeting import wiring, or a test's).
    class SessionDatabase {
    public:
        virtual ~SessionDatabase() = default;
        // The open session database; none while it is not open.
        virtual SQLite::Database *database() = 0;
        // Runs one piece of database work behind the store's other mutations.
        virtual QCoro::Task<Insert> serialize(std::function<Insert()> work) = 0;
    };

    // `sessions` is required (std::invalid_argument otherwise).
    explicit SqlImportedMeetingRows(std::shared_ptr<SessionDatabase> sessions) : sessions_(std::move(sessions)) {
        if (!sessions_) throw std::invalid_argument("SqlImportedMeetingRows needs its session database");
    }

    QCoro::Task<bool> hasRow(QString userId, QString firestoreId) override;
    QCoro::Task<Insert> insertIfAbsent(QString userId, nlohmann::ordered_json values, std::function<bool()> shouldStop) override;

    static bool hasRow(SQLite::Database &db, const QString &userId, const QString &firestoreId);
    static Insert insertIfAbsent(SQLite::Database &db, const QString &userId, const nlohmann::ordered_json &values,
                                 const std::function<bool()> &shouldStop);

private:
    SQLite::Database &database() const;

    std::shared_ptr<SessionDatabase> sessions_;
};
