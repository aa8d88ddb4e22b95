// The sessions database file found at start-up: the input is written as rozi_sessions.db and
// opened with the store's create, upgrade and start-up steps. A file that cannot be opened must
// fail with an error, never crash; a file that opens must then list its rows without failing.
#include "support/quiet_qt.h"

#include "features/history/session_history_schema.h"
#include "features/history/database_recovery_service_io.h"
#include "features/history/session_list_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// The store's create and upgrade steps over no shared stores' tables; no open step.
class CreateAndUpgrade final : public DatabaseSchemaSteps {
public:
    void create(SQLite::Database &db, int) override { session_schema::createStep(db, stores_); }
    void upgrade(SQLite::Database &db, int from, int to) override { session_schema::upgradeStep(db, from, to, stores_); }
    void open(SQLite::Database &) override {}

private:
    const SharedStoreTableSteps stores_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("rozi_sessions.db"));
    QFile::remove(file);
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    DatabaseOpenOptions options;
    options.version = session_schema::kVersion;
    options.singleInstance = false;
    options.schema = std::make_shared<CreateAndUpgrade>();
    try {
        DatabaseHandle db = openSqliteDatabaseNow(file, options);
        const bool suggested = session_schema::runStartupChecks(*db);
        (void)session_list_data::querySessionsForList(*db, QStringLiteral("u1"), {}, suggested);
        (void)session_list_data::searchSessionsForList(*db, QStringLiteral("u1"), QStringLiteral("a_%"), {}, suggested, 5);
    } catch (const std::exception &) {
        // A damaged or foreign file is refused with an error.
    }
    return 0;
}
