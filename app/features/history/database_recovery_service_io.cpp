#include "features/history/database_recovery_service_io.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/prepared_statements.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// One connection per path while any holder keeps it.
std::map<QString, std::weak_ptr<SQLite::Database>> &openConnections() {
    static std::map<QString, std::weak_ptr<SQLite::Database>> connections;
    return connections;
}

// Negative: a size in KiB rather than in pages.
constexpr int kConnectionCacheKiB = -65536;

int storedVersion(SQLite::Database &db) { return db.execAndGet("PRAGMA user_version").getInt(); }

// The connection is opened without SQLite's own mutex (which every step and column read would
// otherwise take): every user of it runs on the thread that opened it, the App's event loop. A
// statement started on another thread would race on the unlocked connection, so it ends the
// program before the statement runs rather than risk the file; the check is one comparison per
// statement run. A thread is told by the address of its own copy of `threadMark`.
thread_local const char threadMark = 0;

int refuseOtherThreads(unsigned, void *owner, void *, void *) {
    if (owner != &threadMark) {
        std::fputs("[Database] a statement of the sessions database was run off the thread that opened it\n", stderr);
        std::abort();
    }
    return 0;
}

void keepToOpeningThread(SQLite::Database &db) {
    sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_STMT, &refuseOtherThreads, const_cast<char *>(&threadMark));
}

}  // namespace

DatabaseHandle openSqliteDatabaseNow(const QString &path, const DatabaseOpenOptions &options) {
    if (!options.schema) throw std::invalid_argument("A database open needs its schema steps");
    const QString key = QFileInfo(path).absoluteFilePath();
    if (options.singleInstance) {
        auto found = openConnections().find(key);
        if (found != openConnections().end()) {
            if (auto existing = found->second.lock()) return existing;
            openConnections().erase(found);
        }
    }
    const int flags = (options.readOnly ? SQLite::OPEN_READONLY : (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)) | SQLite::OPEN_NOMUTEX;
    // The connection keeps the statements its readers prepare again and again (the prompt ranking's).
    DatabaseHandle db = prepared_statements::keepingStatements(std::make_unique<SQLite::Database>(path.toStdString(), flags));
    keepToOpeningThread(*db);
    // A failure from here on drops `db`, which closes the connection.
    if (!options.readOnly && storedVersion(*db) != options.version) {
        db->exec("BEGIN EXCLUSIVE");
        try {
            const int old = storedVersion(*db);
            if (old == 0) {
                options.schema->create(*db, options.version);
            } else if (old < options.version) {
                options.schema->upgrade(*db, old, options.version);
            }
            db->exec("PRAGMA user_version = " + std::to_string(options.version));
            db->exec("COMMIT");
        } catch (...) {
            try {
                db->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }
    // The page cache of this connection: up to 64 MiB (SQLite's default is 2 MB), taken as pages
    // are read, so that a ranking walking the attachment tables finds them in memory the next
    // time instead of reading them from the file again. The journal stays SQLite's default.
    db->exec("PRAGMA cache_size = " + std::to_string(kConnectionCacheKiB));
    options.schema->open(*db);
    if (options.singleInstance) openConnections()[key] = db;
    return db;
}

QCoro::Task<DatabaseHandle> openSqliteDatabase(QString path, DatabaseOpenOptions options) {
    co_return openSqliteDatabaseNow(path, options);
}

QCoro::Task<DatabaseHandle> DatabaseRecoveryService::openDatabase(QString path, std::shared_ptr<DatabaseSchemaSteps> schema) {
    DatabaseOpenOptions options;
    options.version = kSchemaVersion;
    options.schema = std::move(schema);
    auto opening = openWithRecovery(std::move(path), std::move(options));
    co_return co_await std::move(opening);
}

QCoro::Task<DatabaseHandle> DatabaseRecoveryService::openWithRecovery(QString path, DatabaseOpenOptions options) {
    auto openWith = opener_;
    auto opening = openWith(std::move(path), std::move(options));
    co_return co_await std::move(opening);
}

QStringList DatabaseRecoveryService::backupFiles(const QString &databasePath) {
    const QFileInfo info(databasePath);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) return {};
    const QString prefix = info.fileName() + QStringLiteral(".bak.");
    QStringList result;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isFile() && !entry.isSymLink() && entry.fileName().startsWith(prefix)) {
            result << entry.absoluteFilePath();
        }
    }
    return result;
}

std::optional<QDateTime> DatabaseRecoveryService::quarantineCreatedAt(const QString &directory) {
    const QFileInfo info(directory);
    const QString stamp = info.fileName().mid(8);
    const qsizetype t = stamp.indexOf(u'T');
    if (t >= 0) {
        QString rest = stamp.mid(t + 1);
        rest.replace(u'-', u':');
        const QDateTime parsed = QDateTime::fromString(stamp.left(t) + u'T' + rest, Qt::ISODateWithMs);
        if (parsed.isValid()) return parsed.toUTC();
    }
    const QDateTime modified = info.lastModified().toUTC();
    if (modified.isValid()) return modified;
    return std::nullopt;
}

QString DatabaseRecoveryService::safeError(const QString &errorText) {
    static const QRegularExpression args(QStringLiteral(R"(args\s+\[.*\z)"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression parametersList(QStringLiteral(R"(parameters:\s*\[.*?\])"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression parametersRest(QStringLiteral(R"(parameters:.*\z)"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pathValue(QStringLiteral(R"(path:\s*[^,}\n]+)"));
    QString text = errorText;
    text.replace(args, QStringLiteral("args [REDACTED]"));
    text.replace(parametersList, QStringLiteral("parameters: [REDACTED]"));
    text.replace(parametersRest, QStringLiteral("parameters: [REDACTED]"));
    text.replace(pathValue, QStringLiteral("path: [REDACTED]"));
    return text;
}

QCoro::Task<void> DatabaseRecoveryService::purgeRecoveryArtifacts(QString databasePath, bool purgeAllQuarantine,
                                                                  std::optional<std::chrono::seconds> quarantineMaxAge) {
    for (const QString &file : backupFiles(databasePath)) {
        QFile f(file);
        if (!f.remove()) {
            logger().w("[db-recovery] failed to delete backup " + QFileInfo(file).fileName() + ": " +
                       safeError(f.errorString()));
        }
    }
    {
        QFile premigration(databasePath + QStringLiteral(".premigration.bak"));
        if (premigration.exists() && !premigration.remove()) {
            logger().w("[db-recovery] failed to delete premigration backup: " + safeError(premigration.errorString()));
        }
    }
    const QDir dir = QFileInfo(databasePath).absoluteDir();
    if (!dir.exists()) co_return;
    std::optional<QDateTime> cutOff;
    if (quarantineMaxAge) cutOff = Clock::instance().now().toUTC().addSecs(-quarantineMaxAge->count());
    if (!QFileInfo(dir.absolutePath()).isReadable()) {
        throw std::runtime_error("recovery folder cannot be listed");
    }
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!entry.isDir() || entry.isSymLink() || !entry.fileName().startsWith(QStringLiteral("corrupt-"))) continue;
        if (!purgeAllQuarantine) {
            const auto created = quarantineCreatedAt(entry.absoluteFilePath());
            if (!created) continue;
            if (cutOff && *created > *cutOff) continue;
        }
        QDir victim(entry.absoluteFilePath());
        if (!victim.removeRecursively()) {
            logger().w("[db-recovery] failed to delete corrupt quarantine " + entry.fileName() + ": " +
                       safeError(QStringLiteral("could not remove every entry")));
        }
    }
}
