// The personalization store: applySnapshot of 1,000 cloud records into 1,000 local rows of the kind
// (a tenth dirty, a tenth tombstones), the anchor of writing the same 1,000 rows and the sync-state
// row with one prepared INSERT OR REPLACE in one transaction, and dirtyRows over 10,000 rows.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

#include "features/cloud/personalization_store.h"
#include "features/cloud/session_store_access.h"
#include "support/bench_pairs.h"

using namespace firebase;
using Json = nlohmann::ordered_json;

namespace {

// Measures PersonalizationStore on generated records, with a bare SQLite write beside it. A
// Fixture opens a database file, puts a store over it and holds a cloud snapshot whose ids match
// the local rows that fillLocal writes. The apply benchmark refills those rows before each pass
// with the clock paused, while the dirty-row benchmark fills its table once and then only reads.
// main pairs the apply with its anchor; the dirty-row benchmark has none.
constexpr int kRows = 1'000;
const QString kUser = QStringLiteral("bench-user");

// Local text is 200 times x and cloud text 200 times y, so a snapshot record differs from the
// local row of the same id.
Json payloadOf(int i) {
    return Json{{"name", "Context " + std::to_string(i)}, {"text", std::string(200, 'x')}, {"isDefault", false}};
}

Map cloudPayloadOf(int i) {
    return Map{{"name", Value(QStringLiteral("Context %1").arg(i))},
               {"text", Value(QString(200, QLatin1Char('y')))},
               {"isDefault", Value(false)},
               {"updatedAt", Value(Timestamp{1'700'000'000 + i, 0})}};
}

// Pads to five digits, so 7 becomes ctx-00007 and ids up to 9999 keep one length and sort by
// number.
QString idOf(int i) { return QStringLiteral("ctx-%1").arg(i, 5, 10, QLatin1Char('0')); }

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<LocalSessionDatabase> access;
    // Gets a raw pointer to access, so it is declared after it and destroyed before it.
    std::unique_ptr<PersonalizationStore> store;
    PersonalizationStore::Snapshot snapshot;

    explicit Fixture(const QString &name) {
        access = std::make_unique<LocalSessionDatabase>(dir.filePath(name));
        store = std::make_unique<PersonalizationStore>(access.get());
        // The store makes its tables on first use; the fixture writes rows behind its back first.
        PersonalizationStore::createTables(access->database());
        for (int i = 0; i < kRows; ++i) snapshot.emplace_back(idOf(i), cloudPayloadOf(i));
    }
    // 1,000 local rows: a tenth dirty, a tenth tombstones, the rest clean.
    void fillLocal() {
        SQLite::Database &db = access->database();
        SQLite::Transaction tx(db);
        // Clears what the previous applySnapshot left, so each pass starts from the same mix of
        // rows.
        db.exec("DELETE FROM personalization_records");
        for (int i = 0; i < kRows; ++i) {
            const bool dirty = i % 10 == 0;
            store->put(kUser, PersonalizationKind::Context, idOf(i), payloadOf(i), dirty);
            // Follows the put, so the row exists before it is removed. In each ten, i = 0 is
            // dirty, 1 is removed and 2 to 9 stay clean: 100, 100 and 800 rows in all.
            if (i % 10 == 1) store->remove(kUser, PersonalizationKind::Context, idOf(i));
        }
        tx.commit();
    }
};

void BM_ApplySnapshot1000(benchmark::State &state) {
    Fixture f(QStringLiteral("apply.db"));
    for (auto _ : state) {
        state.PauseTiming();
        f.fillLocal();
        state.ResumeTiming();
        f.store->applySnapshot(kUser, PersonalizationKind::Context, f.snapshot);
    }
}
BENCHMARK(BM_ApplySnapshot1000)->Unit(benchmark::kMillisecond);

// The anchor: the same rows with one prepared statement in one transaction.
void BM_AnchorPreparedInsert1000(benchmark::State &state) {
    Fixture f(QStringLiteral("anchor.db"));
    SQLite::Database &db = f.access->database();
    for (auto _ : state) {
        SQLite::Transaction tx(db);
        SQLite::Statement q(db,
                            "INSERT OR REPLACE INTO personalization_records(user_id, kind, record_id, payload_json, "
                            "updated_at, deleted_at, dirty) VALUES (?, 'context', ?, ?, ?, NULL, 0)");
        for (const auto &[id, payload] : f.snapshot) {
            q.bind(1, kUser.toStdString());
            q.bind(2, id.toStdString());
            q.bind(3, personalizationJsonSafe(payload).dump());
            // The dereference relies on cloudPayloadOf putting a timestamp under updatedAt in
            // every record.
            q.bind(4, personalizationTimeText(*payload.value(u"updatedAt").toTimestamp()).toStdString());
            q.exec();
            q.reset();
        }
        // The user id is spelled out here and has to stay equal to kUser.
        db.exec("INSERT OR REPLACE INTO personalization_sync_state(user_id, kind, initial_pull_done) VALUES ('bench-user', 'context', 1)");
        tx.commit();
    }
}
BENCHMARK(BM_AnchorPreparedInsert1000)->Unit(benchmark::kMillisecond);

void BM_DirtyRowsOf10000(benchmark::State &state) {
    Fixture f(QStringLiteral("dirty.db"));
    {
        SQLite::Database &db = f.access->database();
        SQLite::Transaction tx(db);
        // Without a column list the values follow the table's own column order, ending in
        // deleted_at and dirty, so adding or moving a column there means changing this line.
        SQLite::Statement q(db, "INSERT INTO personalization_records VALUES (?, ?, ?, ?, '2024-01-01T00:00:00.000Z', NULL, ?)");
        for (int i = 0; i < 10'000; ++i) {
            q.bind(1, kUser.toStdString());
            // The cast needs kinds with the values 0 to 4. Multiples of 10 are also multiples of
            // 5, so the dirty rows all get kind 0.
            q.bind(2, personalizationKindName(PersonalizationKind(i % 5)).toStdString());
            q.bind(3, idOf(i).toStdString());
            q.bind(4, payloadOf(i).dump());
            q.bind(5, i % 10 == 0 ? 1 : 0);
            q.exec();
            q.reset();
        }
        tx.commit();
    }
    for (auto _ : state) {
        auto rows = f.store->dirtyRows(kUser);
        // One row in ten of 10,000 is dirty, hence 1,000; another count fails the benchmark
        // instead of reporting a time for different work.
        if (rows.size() != 1'000) state.SkipWithError("wrong number of dirty rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_DirtyRowsOf10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The names must match the registered functions, and the result of runPaired becomes the exit
    // code.
    return bench::runPaired({{"personalization_apply_snapshot", {"BM_ApplySnapshot1000"}, {"BM_AnchorPreparedInsert1000"}, 2.0}});
}
