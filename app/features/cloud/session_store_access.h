#pragma once

#include <QString>

#include <memory>

namespace SQLite {
class Database;
}

// What the cloud access code needs of the session history store: the open handle of the one
// local database, asked for at the start of every operation and never kept.
class SessionStoreAccess {
public:
    virtual ~SessionStoreAccess() = default;
    // The open database; throws std::runtime_error when it cannot be opened.
    virtual SQLite::Database &database() = 0;

    // The access in force: the local database file until start-up or a test installs another.
    static SessionStoreAccess &current();
    // Installs `access` (not owned); nullptr restores the local file.
    static void setCurrent(SessionStoreAccess *access);
};

// The local database file `databases/rozi_sessions.db` under the application data folder (or
// `filePath` when given), opened on first use. Each store creates its own tables.
class LocalSessionDatabase final : public SessionStoreAccess {
public:
    explicit LocalSessionDatabase(QString filePath = {});
    ~LocalSessionDatabase() override;
    SQLite::Database &database() override;
    static QString defaultFilePath();

private:
    QString filePath_;
    std::unique_ptr<SQLite::Database> db_;
};
