/*
 * Hands out the one open handle of the session database: callers get the installed access or, with
 * none installed, a process-wide local file that opens on first use.
 */
#include "features/cloud/session_store_access.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

namespace {

SessionStoreAccess *&installed() {
    static SessionStoreAccess *access = nullptr;
    return access;
}

}  // namespace

SessionStoreAccess &SessionStoreAccess::current() {
    if (installed()) return *installed();
    static LocalSessionDatabase local;
    return local;
}

void SessionStoreAccess::setCurrent(SessionStoreAccess *access) { installed() = access; }

LocalSessionDatabase::LocalSessionDatabase(QString filePath) : filePath_(std::move(filePath)) {}
// Defined here because the header only forward-declares the database type that its unique_ptr
// deletes.
LocalSessionDatabase::~LocalSessionDatabase() = default;

QString LocalSessionDatabase::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/databases/rozi_sessions.db");
}

SQLite::Database &LocalSessionDatabase::database() {
    if (db_) return *db_;
    const QString path = filePath_.isEmpty() ? defaultFilePath() : filePath_;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot create the folder of the session database");
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    db->setBusyTimeout(5000);
    // Kept only once opening and both settings have succeeded, so a call after a throw opens the
    // file anew.
    db_ = std::move(db);
    return *db_;
}
