// One HighlightController load with cloud sync off (keyset pages of the local table, journal
// replay, sort, publish, the event loop drained) over 5,000 highlights of the user and 5,000 of
// another user in a temporary database, against the anchor of one SQLiteCpp query of the same
// columns for the user, newest created first, into structs, then std::sort by timestamp. The local
// reader alone is measured beside them, to show where the load's time goes.
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "features/highlights/highlight_controller.h"
#include "support/highlight_sources_twin.h"
#include "features/highlights/highlight_load_data.h"
#include "features/history/session_history_schema.h"

namespace {

constexpr int kPerUser = 5'000;
const QString kUser = QStringLiteral("bench-user");

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;

    Fixture() {
        db = std::make_unique<SQLite::Database>(dir.filePath(QStringLiteral("sessions.db")).toStdString(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        session_schema::createSessionsTable(*db);
        session_schema::createHighlightsTable(*db);
        session_schema::runStartupChecks(*db);
        SQLite::Transaction tx(*db);
        SQLite::Statement q(*db,
                            "INSERT INTO highlights (user_id, session_id, session_firestore_id, firestore_id, timestamp, time_index, "
                            "raw_quote, cleaned_quote, title, main_idea, ai_insight, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        const std::string quote(400, 'q');
        for (int i = 0; i < 2 * kPerUser; ++i) {
            const bool mine = i % 2 == 0;
            const QDateTime at = base.addSecs(i * 37 % 100'000);
            q.bind(1, mine ? kUser.toStdString() : std::string("someone-else"));
            q.bind(2, i / 10 + 1);
            q.bind(3, "session-" + std::to_string(i / 10));
            q.bind(4, "cloud-" + std::to_string(i));
            q.bind(5, Highlight::dateTimeText(at).toStdString());
            q.bind(6, static_cast<int64_t>(i) * 1000);
            q.bind(7, quote);
            q.bind(8, quote);
            q.bind(9, "Title " + std::to_string(i));
            q.bind(10, std::string(200, 'm'));
            q.bind(11, std::string(200, 'a'));
            // Each user's created times repeat in pairs, so page ends can fall on ties.
            q.bind(12, Highlight::dateTimeText(base.addSecs(i / 4).toLocalTime()).toStdString());
            q.exec();
            q.reset();
        }
        tx.commit();
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ControllerLoadSyncOff(benchmark::State &state) {
    Fixture &f = fixture();
    HighlightSourcesTwin::Script e;
    e.currentUid = [] { return kUser; };
    e.database = [&f] { return f.db.get(); };
    e.isCloudSyncEnabled = [] { return false; };
    HighlightController controller(std::move(e));
    for (auto _ : state) {
        bool done = false;
        auto watch = [](HighlightController *c, bool *flag) -> QCoro::Task<void> {
            co_await c->startHighlightLoad();
            *flag = true;
        };
        auto running = watch(&controller, &done);
        while (!done) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (controller.highlights().size() != std::size_t(kPerUser)) state.SkipWithError("wrong number of highlights");
    }
}
BENCHMARK(BM_ControllerLoadSyncOff)->Unit(benchmark::kMillisecond);

// The local reader alone (the part of the load that pages the table).
void BM_LocalReaderOnly(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        auto local = HighlightLoadData::loadLocal(*f.db, kUser);
        if (local.highlights.size() != std::size_t(kPerUser)) state.SkipWithError("wrong number of highlights");
        benchmark::DoNotOptimize(local);
    }
}
BENCHMARK(BM_LocalReaderOnly)->Unit(benchmark::kMillisecond);

struct Row {
    qint64 id = 0;
    std::string firestoreId, sessionId, sessionFirestoreId, timestamp;
    qint64 timeIndex = 0;
    std::string rawQuote, cleanedQuote, title, mainIdea, aiInsight, createdAt;
};

// The anchor: the same columns of the user's rows in one query, then the sort by capture time.
void BM_AnchorOneQueryAndSort(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        SQLite::Statement q(*f.db,
                            "SELECT id, firestore_id, session_id, session_firestore_id, timestamp, time_index, raw_quote, "
                            "cleaned_quote, title, main_idea, ai_insight, created_at FROM highlights WHERE user_id = ? "
                            "ORDER BY created_at DESC, id DESC");
        q.bind(1, kUser.toStdString());
        std::vector<Row> rows;
        while (q.executeStep()) {
            Row r;
            r.id = q.getColumn(0).getInt64();
            r.firestoreId = q.getColumn(1).getString();
            r.sessionId = q.getColumn(2).getString();
            r.sessionFirestoreId = q.getColumn(3).getString();
            r.timestamp = q.getColumn(4).getString();
            r.timeIndex = q.getColumn(5).getInt64();
            r.rawQuote = q.getColumn(6).getString();
            r.cleanedQuote = q.getColumn(7).getString();
            r.title = q.getColumn(8).getString();
            r.mainIdea = q.getColumn(9).getString();
            r.aiInsight = q.getColumn(10).getString();
            r.createdAt = q.getColumn(11).getString();
            rows.push_back(std::move(r));
        }
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.timestamp > b.timestamp; });
        if (rows.size() != std::size_t(kPerUser)) state.SkipWithError("wrong number of rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_AnchorOneQueryAndSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::runPaired({
        {"highlights_load", {"BM_ControllerLoadSyncOff"}, {"BM_AnchorOneQueryAndSort"}, 1.5},
    });
    return 0;
}
