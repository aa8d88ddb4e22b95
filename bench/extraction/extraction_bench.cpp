// Pages per second of PDF text through the App's extraction client and one long-lived worker
// (open, next to the end of every page, close) against MuPDF's library in this process reading the
// same files to text (what `mutool draw -F txt` does, without a process start per document, which
// the App's long-lived worker does not pay either), over the corpus documents whose pages need no
// OCR (103 pages).
//   extraction_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true
// The "pages_per_second" counter is the figure to compare; interleaving spreads a shared
// machine's changing load over both sides.
//
// Eight blank Letter pages through the PDF session, each an OCR request with its gray 200 dpi
// rendering written as PNG, against MuPDF's library rendering the same pages gray at 200 dpi and
// writing them as PNG (`mutool draw -r 200 -c gray` in this process) in the same run;
// "pages_per_second" is the figure to compare.
//
// A wide CSV table (a 300-column header, so it lives in a spill file, over 3,000 sparse rows)
// through the CSV session, every unit to its end, against a plain read of the same file split
// into records and fields in the same run; "bytes_per_second" is the figure to compare.
#include "runtime/clock.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/text_extractor_core.h"
#include "support/extraction_worker_twin.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include "support/bench_pairs.h"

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
        ExtractionWorkerOptions options;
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

// One MuPDF context for the anchors, as one worker process holds one.
fz_context *mupdf() {
    static fz_context *context = [] {
        fz_context *c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (!c) qFatal("no MuPDF context");
        fz_register_document_handlers(c);
        fz_set_warning_callback(c, [](void *, const char *) {}, nullptr);
        return c;
    }();
    return context;
}

// Calls `use` on every page of `path`; false when MuPDF fails on the file.
template <typename Use>
bool eachMupdfPage(const QString &path, Use use) {
    fz_context *ctx = mupdf();
    fz_document *volatile doc = nullptr;
    bool ok = true;
    fz_try(ctx) {
        doc = fz_open_document(ctx, path.toLocal8Bit().constData());
        const int count = fz_count_pages(ctx, doc);
        for (int p = 0; p < count; ++p) {
            fz_page *page = fz_load_page(ctx, doc, p);
            fz_try(ctx) { use(ctx, page, p); }
            fz_always(ctx) { fz_drop_page(ctx, page); }
            fz_catch(ctx) { fz_rethrow(ctx); }
        }
    }
    fz_always(ctx) { fz_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = false; }
    return ok;
}

void BM_MupdfText(benchmark::State &state) {
    fz_context *ctx = mupdf();
    fz_buffer *text = fz_new_buffer(ctx, 1 << 16);
    qint64 pages = 0;
    for (auto _ : state) {
        fz_output *out = fz_new_output_with_buffer(ctx, text);
        qint64 read = 0;
        for (const QString &document : kDocuments) {
            const bool ok = eachMupdfPage(kCorpus + document, [&](fz_context *c, fz_page *page, int) {
                fz_stext_page *stext = fz_new_stext_page_from_page(c, page, nullptr);
                fz_print_stext_page_as_text(c, out, stext);
                fz_drop_stext_page(c, stext);
                ++read;
            });
            if (!ok) state.SkipWithError("MuPDF failed on a document");
        }
        fz_close_output(ctx, out);
        fz_drop_output(ctx, out);
        benchmark::DoNotOptimize(fz_buffer_storage(ctx, text, nullptr));
        fz_clear_buffer(ctx, text);
        if (read != 103) state.SkipWithError("not the 103 pages");
        pages += read;
    }
    fz_drop_buffer(ctx, text);
    state.counters["pages_per_second"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// Eight blank Letter pages, written once.
const QString &blankPdf() {
    static QTemporaryDir folder;
    static const QString path = [] {
        constexpr int kPages = 8;
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
        QByteArray kids;
        for (int page = 0; page < kPages; ++page) {
            kids += QByteArray::number(objects.size() + 1) + " 0 R ";
            objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents " +
                           QByteArray::number(objects.size() + 2) + " 0 R >>");
            objects.append("<< /Length 0 >>\nstream\n\nendstream");
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages) + " >>";
        QByteArray out = "%PDF-1.4\n";
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (qsizetype at : offsets) out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               QByteArray::number(xref) + "\n%%EOF\n";
        const QString file = folder.filePath(QStringLiteral("blank.pdf"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) qFatal("cannot write the document");
        return file;
    }();
    return path;
}

void BM_PdfOcrPages(benchmark::State &state) {
    static QTemporaryDir scratch;
    qint64 pages = 0;
    for (auto _ : state) {
        const QString dir = scratch.filePath(QStringLiteral("extract"));
        QDir().mkpath(dir);
        PdfExtractionSession session(blankPdf(), StagedDir(dir, [](const QString &p) { removeDirectoryTree(p); }));
        CancelToken token;
        const qint64 count = session.open(token).count;
        for (qint64 page = 0; page < count; ++page) {
            for (;;) {
                const UnitBatch batch = session.next(page, token);
                if (std::holds_alternative<UnitEnd>(batch)) break;
                if (!std::holds_alternative<OcrRequest>(batch)) state.SkipWithError("a blank page gave text");
            }
        }
        session.close();
        pages += count;
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

void BM_MupdfGrayPng(benchmark::State &state) {
    static QTemporaryDir out;
    const fz_matrix scale = fz_scale(200.0f / 72.0f, 200.0f / 72.0f);
    qint64 pages = 0;
    for (auto _ : state) {
        const bool ok = eachMupdfPage(blankPdf(), [&](fz_context *c, fz_page *page, int p) {
            fz_pixmap *pixmap = fz_new_pixmap_from_page(c, page, scale, fz_device_gray(c), 0);
            fz_try(c) { fz_save_pixmap_as_png(c, pixmap, out.filePath(QStringLiteral("page-%1.png").arg(p + 1)).toLocal8Bit().constData()); }
            fz_always(c) { fz_drop_pixmap(c, pixmap); }
            fz_catch(c) { fz_rethrow(c); }
            ++pages;
        });
        if (!ok) state.SkipWithError("MuPDF failed on the blank pages");
    }
    state.counters["pages_per_second"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// The wide table, written once.
const QString &wideCsv() {
    static QTemporaryDir folder;
    static const QString path = [] {
        QByteArray text;
        for (int c = 0; c < 300; ++c) text += (c ? "," : "") + QByteArray("column ") + QByteArray::number(c);
        text += "\r\n";
        for (int r = 0; r < 3000; ++r) {
            for (int c = 0; c < 30; ++c) text += (c ? "," : "") + QByteArray::number(r * 31 + c);
            text += "\r\n";
        }
        const QString file = folder.filePath(QStringLiteral("wide.csv"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) qFatal("cannot write the table");
        return file;
    }();
    return path;
}

void BM_CsvSession(benchmark::State &state) {
    const QString &path = wideCsv();
    static QTemporaryDir scratch;
    qint64 passages = 0;
    for (auto _ : state) {
        const QString dir = scratch.filePath(QStringLiteral("extract"));
        QDir().mkpath(dir);
        CsvExtractionSession session(path, StagedDir(dir, [](const QString &p) { removeDirectoryTree(p); }));
        CancelToken token;
        const qint64 units = session.open(token).count;
        for (qint64 unit = 0; unit < units; ++unit)
            while (!std::holds_alternative<UnitEnd>(session.next(unit, token))) ++passages;
        session.close();
    }
    benchmark::DoNotOptimize(passages);
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(QFileInfo(path).size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CsvReadAndSplit(benchmark::State &state) {
    const QString &path = wideCsv();
    qint64 fields = 0;
    for (auto _ : state) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) state.SkipWithError("cannot read the table");
        const QString text = QString::fromUtf8(in.readAll());
        for (const QStringView record : QStringView(text).split(QStringLiteral("\r\n")))
            for (const QStringView field : record.split(QLatin1Char(','))) fields += field.size() + 1;
    }
    benchmark::DoNotOptimize(fields);
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(QFileInfo(path).size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ClientAndWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfOcrPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MupdfGrayPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsvSession)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsvReadAndSplit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MupdfText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Rates: the App's path keeps at least the given share of its anchor's pages or bytes per second.
    return bench::runPaired({
        {"extraction_pdf_text_pages", {"BM_ClientAndWorker/real_time", "pages_per_second"}, {"BM_MupdfText/real_time", "pages_per_second"},
         0.5, bench::Bound::atLeast, "pages/s"},
        {"extraction_pdf_ocr_pages", {"BM_PdfOcrPages/real_time", "pages_per_second"}, {"BM_MupdfGrayPng/real_time", "pages_per_second"},
         0.5, bench::Bound::atLeast, "pages/s"},
        {"extraction_wide_csv", {"BM_CsvSession/real_time", "bytes_per_second"}, {"BM_CsvReadAndSplit/real_time", "bytes_per_second"},
         0.5, bench::Bound::atLeast, "B/s"},
    });
}
