// A made 200-page text PDF (about 400 chunks) from enqueue to "ready" through the App's indexing
// queue, the extraction worker and the attachment store on a temporary SQLite file
// (BM_IndexingQueue), against the same worker driven by a plain loop (open, next per unit, close)
// that chunks the same passages and writes them with raw SQLite inserts, one transaction per unit
// (BM_PlainLoop). The target is BM_IndexingQueue ≤ 1.25 × BM_PlainLoop, medians of 5 runs:
//   attachment_indexing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "support/attachment_indexing_queue_twin.h"
#include "support/attachment_store_twin.h"
#include "support/extraction_worker_twin.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

#include <SQLiteCpp/SQLiteCpp.h>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <memory>
#include <optional>

namespace {

constexpr int kPages = 200;

// Runs a coroutine to its end from ordinary code by spinning a local event loop, and returns its
// result. The locals outlive the writes made through the pointers, because the loop is left only
// after `drive` has filled them.
template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    QEventLoop loop;
    // The pointers are parameters and not captures: a coroutine copies its parameters into its own
    // frame, while captures stay in the lambda object.
    auto drive = [](QCoro::Task<T> t, std::optional<T> *out, bool *finished, QEventLoop *l) -> QCoro::Task<void> {
        *out = co_await std::move(t);
        *finished = true;
        l->quit();
    };
    auto driver = drive(std::move(task), &value, &done, &loop);
    // A task that never suspends is already done here and has called quit() on a loop that was not
    // running. Such a quit() has no effect on a later exec(), which would then wait for good.
    if (!done) loop.exec();
    return std::move(*value);
}

// The same for a task without a result, so only the `done` flag is carried out.
void waitVoid(QCoro::Task<void> task) {
    bool done = false;
    QEventLoop loop;
    auto drive = [](QCoro::Task<void> t, bool *finished, QEventLoop *l) -> QCoro::Task<void> {
        co_await std::move(t);
        *finished = true;
        l->quit();
    };
    auto driver = drive(std::move(task), &done, &loop);
    if (!done) loop.exec();
}

// Two paragraphs a page, about two chunks a page.
QString makePdf(const QString &path) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dpi one unit is one point, so the text rectangle below is in points.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    for (int page = 0; page < kPages; ++page) {
        // The writer starts with a page of its own, so a new one is needed only between pages.
        if (page > 0) writer.newPage();
        QString text;
        for (int paragraph = 0; paragraph < 2; ++paragraph) {
            for (int sentence = 0; sentence < 14; ++sentence)
                text += QStringLiteral("Page %1 paragraph %2 sentence %3 reviews the quarterly budget and the hiring plan. ")
                            .arg(page + 1)
                            .arg(paragraph + 1)
                            .arg(sentence + 1);
            text += QStringLiteral("\n\n");
        }
        painter.drawText(QRect(40, 40, 515, 760), Qt::TextWordWrap, text);
    }
    // Finishes the document, so that the file is complete before its path is used.
    painter.end();
    return path;
}

// Owns the extraction client and the scratch folder its extraction directories are made in.
// `scratch` is declared first and so outlives the client on destruction.
struct Worker {
    QTemporaryDir scratch;
    std::unique_ptr<ExtractionWorker> client;
    Worker() {
        ExtractionWorkerOptions options;
        // The macro must be set by the build to a string literal.
        options.program = QStringLiteral(ROZI_EXTRACTION_WORKER);
        options.arguments = {QStringLiteral("--factory=document")};
        const QString root = scratch.path();
        options.createDir = [root]() -> QCoro::Task<QString> {
            // The counter keeps directory names apart from call to call: extract-1, extract-2 and
            // so on.
            static int n = 0;
            const QString dir = root + QStringLiteral("/extract-%1").arg(++n);
            QDir().mkpath(dir);
            co_return dir;
        };
        options.releaseDir = [](QString path) -> QCoro::Task<void> {
            QDir(path).removeRecursively();
            co_return;
        };
        client = std::make_unique<ExtractionWorker>(std::move(options));
    }
};

// The PDF and worker client that both benchmarks share, so the two sides read the same input
// through the same client.
struct Fixture {
    QTemporaryDir dir;
    QString pdf;
    Worker worker;
    Fixture() {
        // QFile::copy() does not create folders, so the user's folder must exist before a QueueRun
        // copies its PDF there.
        QDir().mkpath(dir.filePath("attachments/u1"));
        pdf = makePdf(dir.filePath("plan.pdf"));
    }
};

Fixture &fixture() {
    // Built on the first call, which comes from a benchmark and so after main() has made the
    // QGuiApplication that font and painting work needs.
    static Fixture f;
    return f;
}

// A store and queue on a new database with one attachment already inserted, which leaves only
// enqueue() to time. Members are destroyed in reverse order, so the queue goes before the run
// state, store and database that its callbacks reach.
struct QueueRun {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<AttachmentStore> store;
    AttachmentRunState runState;
    std::unique_ptr<AttachmentIndexingQueue> queue;
    QueueRun() {
        db = std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, session_context_snapshot TEXT, "
                 "restored_without_deletion_check INTEGER)");
        // The attachment below names this session as its parent.
        db->exec("INSERT INTO sessions (user_id, firestore_id) VALUES ('u1', 's1')");
        AttachmentStore::createTables(*db);
        AttachmentStoreTwin::Script e;
        // These callbacks capture `this`, so a QueueRun must stay at one address; the benchmark
        // holds it in a unique_ptr.
        e.database = [this]() -> SQLite::Database & { return *db; };
        store = std::make_unique<AttachmentStore>(std::move(e));
        const QString root = fixture().dir.filePath("attachments");
        IndexingNeighboursTwin::Script q;
        q.store = [this] { return store.get(); };
        q.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        q.currentUid = [] { return QStringLiteral("u1"); };
        // Recognition answers at once with an empty result, so it adds next to no time to the
        // measurement.
        q.recognize = [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{}; };
        q.root = [root]() -> QCoro::Task<QString> { co_return root; };
        q.release = [](QString) -> QCoro::Task<void> { co_return; };
        q.nowMs = [] { return qint64(2'000'000); };
        queue = std::make_unique<AttachmentIndexingQueue>(AttachmentIndexingQueue::workerReader(fixture().worker.client.get()), std::move(q));
        // The attachments folder is shared between runs, and QFile::copy() does not overwrite, so
        // the copy from an earlier run has to go first.
        QFile::remove(root + "/u1/doc.pdf");
        QFile::copy(fixture().pdf, root + "/u1/doc.pdf");
        ContextAttachment a;
        a.id = "doc";
        a.userId = "u1";
        a.parentId = "s1";
        a.displayName = "plan.pdf";
        a.mimeType = "application/pdf";
        a.contentSha256 = "ab";
        // Relative to the root handed to the queue above.
        a.localPath = "u1/doc.pdf";
        a.createdAt = a.updatedAt = 1;
        a.dirty = true;
        wait(store->insertNew(a));
    }
};

void BM_IndexingQueue(benchmark::State &state) {
    qint64 chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new run for each iteration, made with the clock stopped, so the document is inserted
        // as new and the setup is not counted.
        auto run = std::make_unique<QueueRun>();
        state.ResumeTiming();
        waitVoid(run->queue->enqueue("u1", "doc", false));
        state.PauseTiming();
        const auto row = wait(run->store->get("u1", "doc"));
        // A document that failed early would look fast, so the stored status decides whether the
        // result counts. SkipWithError() does not leave the loop body; the lines below still run.
        if (!row || row->status != AttachmentStatus::ready) state.SkipWithError("the document did not end ready");
        chunks = wait(run->store->chunkCounts("u1", {"doc"})).value("doc");
        // Tears down the queue, database and folder before the clock starts again.
        run.reset();
        state.ResumeTiming();
    }
    state.counters["chunks"] = double(chunks);
}

void BM_PlainLoop(benchmark::State &state) {
    qint64 written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // A new database each time: ordinals start again at 0 and would collide with earlier rows
        // on the primary key.
        SQLite::Database db(dir.filePath("anchor.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE chunks (user_id TEXT NOT NULL, attachment_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source TEXT NOT NULL, "
                "locator TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY (user_id, attachment_id, ordinal))");
        state.ResumeTiming();
        ExtractionWorker &worker = *fixture().worker.client;
        const ExtractionOpenResult opened = wait(worker.open(fixture().pdf, QStringLiteral("application/pdf")));
        SQLite::Statement insert(db, "INSERT INTO chunks VALUES (?, ?, ?, ?, ?, ?)");
        qint64 ordinal = 0;
        for (qint64 unit = 0; unit < opened.count; ++unit) {
            SQLite::Transaction tx(db);
            // next() is asked for the same unit again and again until it answers UnitEnd; a unit
            // can come in several batches.
            for (;;) {
                const UnitBatch batch = wait(worker.next(unit));
                if (std::holds_alternative<UnitEnd>(batch)) break;
                const auto *passages = std::get_if<PassageBatch>(&batch);
                // Other kinds of batch hold no passages to write and do not end the unit.
                if (!passages) continue;
                for (const ExtractedPassage &passage : passages->passages())
                    for (const AttachmentChunker::Chunk &chunk : AttachmentChunker::chunk(passage.text, passage.locator)) {
                        // SQLite refuses new bindings on a statement that has been stepped until
                        // it is reset. The first reset, on an unused statement, does nothing.
                        insert.reset();
                        insert.bind(1, "u1");
                        insert.bind(2, "doc");
                        // Runs on across units, which keeps the primary key unique and makes its
                        // final value the chunk count.
                        insert.bind(3, static_cast<int64_t>(ordinal++));
                        insert.bind(4, "text");
                        insert.bind(5, chunk.locator.toStdString());
                        insert.bind(6, chunk.text.toStdString());
                        insert.exec();
                    }
            }
            tx.commit();
        }
        // Closing is timed as part of the cycle. The client is shared, and the next iteration
        // opens the same PDF with it again.
        waitVoid(worker.close());
        written = ordinal;
    }
    state.counters["chunks"] = double(written);
}

}  // namespace

// Wall time is used because extraction runs in the worker program, whose work this process's CPU
// time would miss. It also adds the "/real_time" suffix that the names in main() rely on.
BENCHMARK(BM_IndexingQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    // Has to come before the QGuiApplication, which picks its platform plugin when constructed;
    // "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Takes the benchmark flags out of argc and argv, and must come before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"attachment_indexing_queue", {"BM_IndexingQueue/real_time"}, {"BM_PlainLoop/real_time"}, 1.25},
    });
    return 0;
}
