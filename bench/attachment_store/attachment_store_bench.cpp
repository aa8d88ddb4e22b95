// The attachment store's ingest and keyword queries against plain SQLite doing the same work.
// Ingest: 300 units x 20 passages (fixed seed, about 6,000 chunks) through markExtracting,
// beginExtraction, commitUnits (consecutive units of at most 500 chunks in all, as the indexing
// queue writes them) and finishExtraction onto a temporary file, the
// keyword index ready from the start; the anchor inserts the same chunks into a plain chunk table
// and an FTS5 table in transactions of 500 rows. Query: 200 three-term ftsCandidates against the
// same MATCH ... bm25 statement over a plain join. Five repetitions of each, interleaved; medians.
#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/keyword_ranker.h"
#include "support/attachment_store_twin.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <random>

namespace {

constexpr int kUnits = 300;
constexpr int kPassages = 20;
constexpr int kQueries = 200;

// Built on first call and then shared. The standard fixes the output of mt19937, and taking it
// modulo a number avoids the library-defined distributions, so each run gets the same words.
const QStringList &vocabulary() {
    static const QStringList words = [] {
        QStringList w;
        std::mt19937 rng(7);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        for (int i = 0; i < 2000; ++i) {
            QString word;
            // 3 plus 0 to 7, so words of 3 to 10 letters. Repeats are not filtered out; the list
            // keeps 2000 entries, which queries() relies on for its indexes.
            const int length = 3 + int(rng() % 8);
            for (int k = 0; k < length; ++k) word += letters.at(int(rng() % 26));
            w << word;
        }
        return w;
    }();
    return words;
}

// The document: per unit, its passages' chunks (each passage of 40 to 120 words is one chunk).
const std::vector<QList<AttachmentChunk>> &document() {
    static const std::vector<QList<AttachmentChunk>> units = [] {
        std::vector<QList<AttachmentChunk>> out;
        std::mt19937 rng(11);
        for (int u = 0; u < kUnits; ++u) {
            QList<AttachmentChunk> chunks;
            for (int p = 0; p < kPassages; ++p) {
                QStringList words;
                // 40 plus 0 to 79, so 40 to 119 words.
                const int n = 40 + int(rng() % 80);
                for (int k = 0; k < n; ++k) words << vocabulary().at(int(rng() % vocabulary().size()));
                // The locator counts from 1: unit 0 gives "p. 1". The chunks carry the user and
                // attachment ids of the row StoreSetup inserts, and their ordinal stays 0 here;
                // AnchorSetup::ingest numbers its own copies.
                for (const auto &c : AttachmentChunker::chunk(words.join(QLatin1Char(' ')), QStringLiteral("p. %1").arg(u + 1)))
                    chunks.push_back(AttachmentChunk{"u1", "doc", 0, ChunkSource::text, c.locator, c.text});
            }
            out.push_back(chunks);
        }
        return out;
    }();
    return units;
}

// Three independent draws per query, so a term may occur twice in one. Braced elements are
// evaluated left to right, which keeps the terms in a fixed order for the seed.
const std::vector<QStringList> &queries() {
    static const std::vector<QStringList> out = [] {
        std::vector<QStringList> q;
        std::mt19937 rng(13);
        for (int i = 0; i < kQueries; ++i)
            q.push_back({vocabulary().at(int(rng() % 2000)), vocabulary().at(int(rng() % 2000)), vocabulary().at(int(rng() % 2000))});
        return q;
    }();
    return out;
}

// Blocks until the task has ended by pumping the event loop. The lambda captures nothing and gets
// pointers to locals, which stay valid because this function does not return before done is set.
// The task has to end normally: done is set only after the await yields a value. processEvents
// returns at once when nothing is pending, so the wait adds no sleep to the timings.
template <typename T>
T run(QCoro::Task<T> task) {
    // Optional, so that T needs no default constructor.
    std::optional<T> value;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> *v, bool *d) -> QCoro::Task<void> {
        v->emplace(co_await std::move(t));
        *d = true;
    }(std::move(task), &value, &done);
    while (!done) QCoreApplication::processEvents();
    return *value;
}

// The counterpart for tasks without a result, since std::optional<void> cannot exist. Being no
// template, it wins overload resolution for QCoro::Task<void>.
void run(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), &done);
    while (!done) QCoreApplication::processEvents();
}

// Members are destroyed in reverse order, which matters here: the store goes first, then the
// connection it uses, and the directory holding the database file last.
struct StoreSetup {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<AttachmentStore> store;
    StoreSetup() {
        db = std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        // The session that the attachment below names as its parent through 's1'.
        db->exec("INSERT INTO sessions (user_id, firestore_id) VALUES ('u1', 's1')");
        AttachmentStore::createTables(*db);
        AttachmentStoreTwin::Script e;
        // The callback captures this, so a setup has to stay where it was constructed for as long
        // as its store lives.
        e.database = [this]() -> SQLite::Database & { return *db; };
        store = std::make_unique<AttachmentStore>(std::move(e));
        ContextAttachment a;
        a.id = "doc";
        a.userId = "u1";
        a.parentId = "s1";
        a.displayName = "doc.pdf";
        a.mimeType = "application/pdf";
        a.contentSha256 = "ab";
        a.originDeviceId = "d";
        a.originDeviceName = "D";
        a.localPath = "/tmp/doc.pdf";
        a.createdAt = a.updatedAt = 1;
        a.dirty = true;
        run(store->insertNew(a));
        // Waiting for the index here keeps its preparation out of the measured time, as both store
        // benchmarks construct the setup untimed.
        run(store->ensureFtsReadyForTesting());
    }
    // As the indexing queue writes a document: consecutive units committed together, at most
    // kChunkBatch chunks per transaction.
    void ingest() {
        const auto always = [] { return true; };
        run(store->markExtracting("u1", "doc", 2));
        run(store->beginExtraction("u1", "doc", 2, kUnits));
        QList<AttachmentStore::UnitWrite> pending;
        qsizetype pendingChunks = 0;
        // Writes the collected units and waits for the commit, so batches reach the store one
        // after another. The early return avoids an empty commit. The list is reassigned because
        // it has been moved from, and the count must restart with it.
        const auto flush = [&] {
            if (pending.isEmpty()) return;
            run(store->commitUnits("u1", "doc", 2, always, std::move(pending)));
            pending = {};
            pendingChunks = 0;
        };
        for (int u = 0; u < kUnits; ++u) {
            const QList<AttachmentChunk> &chunks = document()[std::size_t(u)];
            // Checked before the unit is added, so a unit is never split. With 20 chunks per unit
            // and a limit of 500, 25 units fill a batch and the 26th triggers the commit, giving
            // 12 commits for 300 units. A unit above the limit would go alone.
            if (pendingChunks + chunks.size() > AttachmentStore::kChunkBatch) flush();
            pending.push_back(AttachmentStore::UnitWrite{u, chunks, std::nullopt});
            pendingChunks += chunks.size();
        }
        // The loop commits only when a further unit would not fit, so the last batch is still
        // pending here and must be written before the extraction is finished.
        flush();
        run(store->finishExtraction("u1", "doc", 2, std::nullopt));
    }
};

struct AnchorSetup {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    AnchorSetup() {
        db = std::make_unique<SQLite::Database>(dir.filePath("anchor.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The composite key leaves SQLite's implicit rowid in place, and that rowid is what ties a
        // chunk to its FTS row.
        db->exec("CREATE TABLE chunks (user_id TEXT NOT NULL, attachment_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source TEXT NOT NULL, "
                 "locator TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY (user_id, attachment_id, ordinal))");
        db->exec("CREATE VIRTUAL TABLE chunks_fts USING fts5(body, tokenize='unicode61 remove_diacritics 0')");
    }
    void ingest() {
        std::vector<AttachmentChunk> all;
        qint64 ordinal = 0;
        for (const auto &unit : document())
            for (AttachmentChunk c : unit) {
                // Numbered across all units, because every chunk shares the same user and
                // attachment and a repeated ordinal would break the primary key. The loop variable
                // is a copy, so the shared document stays unchanged.
                c.ordinal = ordinal++;
                all.push_back(c);
            }
        // Both statements are prepared once and reused for every row.
        SQLite::Statement chunk(*db, "INSERT INTO chunks VALUES (?, ?, ?, ?, ?, ?)");
        SQLite::Statement fts(*db, "INSERT INTO chunks_fts (rowid, body) VALUES (?, ?)");
        for (std::size_t start = 0; start < all.size(); start += 500) {
            // Rolls back on destruction unless commit() was reached, so an exception leaves no
            // partial batch.
            SQLite::Transaction tx(*db);
            for (std::size_t i = start; i < std::min(all.size(), start + 500); ++i) {
                const AttachmentChunk &c = all[i];
                // SQLite refuses new bindings on a statement that has run until it is reset.
                chunk.reset();
                chunk.bind(1, c.userId.toStdString());
                chunk.bind(2, c.attachmentId.toStdString());
                chunk.bind(3, static_cast<int64_t>(c.ordinal));
                chunk.bind(4, "text");
                chunk.bind(5, c.locator.toStdString());
                chunk.bind(6, c.text.toStdString());
                chunk.exec();
                fts.reset();
                // Read right after the chunk insert, so it is that row's id; query() joins the two
                // tables on it.
                fts.bind(1, static_cast<int64_t>(db->getLastInsertRowid()));
                // Folded by KeywordRanker, which also makes the query tokens, so that both sides
                // of a MATCH agree.
                fts.bind(2, KeywordRanker::foldForIndex(c.text).toStdString());
                fts.exec();
            }
            tx.commit();
        }
    }
    int query(const QStringList &terms) {
        QStringList tokens;
        for (const QString &t : terms) tokens << KeywordRanker::indexTokens(t);
        // bm25 gives better matches lower values, so ascending order puts the best first. The
        // count returned is at most 200.
        SQLite::Statement q(*db, "SELECT c.attachment_id, c.ordinal, bm25(chunks_fts) score FROM chunks_fts JOIN chunks c ON c.rowid = "
                                 "chunks_fts.rowid WHERE chunks_fts MATCH ? AND c.user_id = ? ORDER BY score LIMIT 200");
        q.bind(1, AttachmentStore::ftsMatchExpression(tokens).toStdString());
        q.bind(2, "u1");
        int n = 0;
        while (q.executeStep()) ++n;
        return n;
    }
};

void StoreIngest(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        StoreSetup setup;
        state.ResumeTiming();
        setup.ingest();
    }
}

// Each iteration needs a new database: ordinals start at 0 again, so a second ingest into the same
// table would violate its primary key.
void AnchorIngest(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        AnchorSetup setup;
        state.ResumeTiming();
        setup.ingest();
    }
}

// Setup and ingest run before the loop and are not timed. One iteration covers all the queries.
void StoreQueries(benchmark::State &state) {
    StoreSetup setup;
    setup.ingest();
    for (auto _ : state) {
        int found = 0;
        for (const QStringList &terms : queries()) {
            const auto candidates = run(setup.store->ftsCandidates("u1", {"doc"}, terms));
            found += candidates ? int(candidates->size()) : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

void AnchorQueries(benchmark::State &state) {
    AnchorSetup setup;
    setup.ingest();
    for (auto _ : state) {
        int found = 0;
        for (const QStringList &terms : queries()) found += setup.query(terms);
        benchmark::DoNotOptimize(found);
    }
}

}  // namespace

// Iterations(1) and Repetitions(5) become part of the reported name, as in
// "StoreIngest/iterations:1/repeats:5". Changing either means changing the names in main too.
BENCHMARK(StoreIngest)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(AnchorIngest)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(StoreQueries)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(AnchorQueries)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char **argv) {
    // Must exist before any benchmark runs, because run() pumps its events.
    QCoreApplication app(argc, argv);
    if (!bench::initializeInterleaved(argc, argv)) return 1;
    // The inputs are built before any timed run, so that neither side pays for making them.
    benchmark::DoNotOptimize(document().size() + queries().size());
    bench::runPaired({
        {"attachment_store_ingest", {"StoreIngest/iterations:1/repeats:5"}, {"AnchorIngest/iterations:1/repeats:5"}, 1.5},
        {"attachment_store_queries", {"StoreQueries/iterations:1/repeats:5"}, {"AnchorQueries/iterations:1/repeats:5"}, 1.5},
    });
    return 0;
}
