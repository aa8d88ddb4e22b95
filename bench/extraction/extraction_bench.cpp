// Pages per second of PDF text through the App's extraction client and one long-lived worker
// (open, next to the end of every page, close) against `mutool draw -F txt` on the same files,
// over the corpus documents whose pages need no OCR (103 pages).
//   extraction_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true
// The "pages_per_second" counter is the figure to compare; interleaving spreads a shared
// machine's changing load over both sides.
#include "runtime/clock.h"
#include "features/attachments/extraction/extraction_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

const QString kCorpus = QStringLiteral(ROZI_EXTRACTION_CORPUS);
const QStringList kDocuments = {
    QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf"),
    QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf"),
    QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"),
    QStringLiteral("/usr/lib/R/site-library/gdata/doc/mapLevels.pdf"),
    QStringLiteral("/usr/lib/R/site-library/gdata/doc/unknown.pdf"),
    QStringLiteral("/usr/share/cups/data/form_english.pdf"),
    QStringLiteral("/usr/share/cups/data/form_russian.pdf"),
};

template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void waitVoid(QCoro::Task<void> task) {
    wait([](QCoro::Task<void> t) -> QCoro::Task<int> {
        co_await t;
        co_return 0;
    }(std::move(task)));
}

struct Worker {
    QTemporaryDir staging;
    std::unique_ptr<ExtractionWorker> client;
    Worker() {
        ExtractionWorker::Options options;
        options.program = QStringLiteral(ROZI_EXTRACTION_WORKER);
        options.arguments = {QStringLiteral("--factory=document")};
        const QString root = staging.path();
        options.createDir = [root]() -> QCoro::Task<QString> {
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

void BM_ClientAndWorker(benchmark::State &state) {
    static Worker worker;  // one long-lived worker for every run
    qint64 pages = 0;
    for (auto _ : state) {
        for (const QString &document : kDocuments) {
            const ExtractionOpenResult opened = wait(worker.client->open(kCorpus + document, QStringLiteral("application/pdf")));
            for (qint64 page = 0; page < opened.count; ++page) {
                for (;;) {
                    const UnitBatch batch = wait(worker.client->next(page));
                    if (std::holds_alternative<UnitEnd>(batch)) break;
                    if (std::holds_alternative<OcrRequest>(batch)) state.SkipWithError("a page asked for OCR");
                }
            }
            waitVoid(worker.client->close());
            pages += opened.count;
        }
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

void BM_MutoolText(benchmark::State &state) {
    qint64 pages = 0;
    for (auto _ : state) {
        for (const QString &document : kDocuments) {
            QProcess mutool;
            mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                                    QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                    kCorpus + document});
            mutool.waitForFinished(-1);
        }
        pages += 103;
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ClientAndWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutoolText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
