#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/history/session_history_schema.h"

namespace SQLite {
class Database;
}

// The open handle of a SQLite file, shared by every store that keeps tables in it.
using DatabaseHandle = std::shared_ptr<SQLite::Database>;

// The steps that bring a file to its schema version: the version check, the create or upgrade
// step and the version write run in one exclusive transaction; the open step runs after it on
// every open.
class DatabaseSchemaSteps {
public:
    virtual ~DatabaseSchemaSteps() = default;
    virtual void create(SQLite::Database &db, int version) = 0;
    virtual void upgrade(SQLite::Database &db, int oldVersion, int newVersion) = 0;
    virtual void open(SQLite::Database &db) = 0;
};

// Steps that do nothing: the file is used as it is.
class NoSchemaSteps final : public DatabaseSchemaSteps {
public:
    void create(SQLite::Database &, int) override {}
    void upgrade(SQLite::Database &, int, int) override {}
    void open(SQLite::Database &) override {}
};

// How a file is opened: the schema version it must reach and the steps that get it there.
struct DatabaseOpenOptions {
    int version = 0;
    // Never null (an open refuses it with std::invalid_argument).
    std::shared_ptr<DatabaseSchemaSteps> schema = std::make_shared<NoSchemaSteps>();
    bool readOnly = false;
    // A second open of a path that is still open answers the same connection.
    bool singleInstance = true;
};

using DatabaseOpener = std::function<QCoro::Task<DatabaseHandle>(QString path, DatabaseOpenOptions options)>;

// The SQLite access layer's open. A missing file starts empty at version 0. A stored version of 0
// runs the create step, one below the target the upgrade step, one above it neither; the target
// is then stored. Any failure rolls the transaction back, closes the connection and throws.
QCoro::Task<DatabaseHandle> openSqliteDatabase(QString path, DatabaseOpenOptions options);
// The same, synchronously (benchmarks and tests that need a handle outside the event loop).
DatabaseHandle openSqliteDatabaseNow(const QString &path, const DatabaseOpenOptions &options);

// Opens the sessions database and tidies the recovery artefacts that may lie beside it (backup
// copies, the pre-migration backup and "corrupt-" quarantine folders). This build opens directly:
// it makes no copies of its own, it only removes what it finds.
class DatabaseRecoveryService {
public:
    explicit DatabaseRecoveryService(DatabaseOpener opener) : opener_(std::move(opener)) {}

    // Opens `path` at the sessions schema version through `schema`.
    QCoro::Task<DatabaseHandle> openDatabase(QString path, std::shared_ptr<DatabaseSchemaSteps> schema);
    QCoro::Task<DatabaseHandle> openWithRecovery(QString path, DatabaseOpenOptions options);

    // Deletes the backups and the pre-migration backup; quarantine folders all go when
    // `purgeAllQuarantine`, else those created before now minus `quarantineMaxAge` (every dated
    // one when no age is given). A listing that fails throws; a single deletion that fails is
    // logged and skipped.
    QCoro::Task<void> purgeRecoveryArtifacts(QString databasePath, bool purgeAllQuarantine,
                                             std::optional<std::chrono::seconds> quarantineMaxAge = std::nullopt);

    static QStringList backupFiles(const QString &databasePath);
    // The creation time carried in a quarantine folder's name, else its modification time.
    static std::optional<QDateTime> quarantineCreatedAt(const QString &directory);
    // An error text with SQL arguments and paths masked.
    static QString safeError(const QString &errorText);

    static constexpr int kSchemaVersion = session_schema::kVersion;

private:
    DatabaseOpener opener_;
};
