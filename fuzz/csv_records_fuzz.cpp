// The CSV layer alone over the input's bytes, without the extraction session: the text decoding
// (byte order marks, UTF-8 or UTF-16) and the record parser, counting and collecting, with long
// cells and wide rows spilled to scratch files. Both passes agree on the records or refuse alike;
// the first rows written back as quoted CSV parse again to the same cells; and releasing the rows
// leaves nothing in the scratch directory. The table chunker is left to the whole-pipeline
// csv_extraction target, whose corpus replays in the tests.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/text_extractor_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QTemporaryDir &folder() {
    // Memory-backed where there is one: the input is written once per run.
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/rozi-fuzz-csv-XXXXXX")
                                                                             : QDir::tempPath() + QStringLiteral("/rozi-fuzz-csv-XXXXXX"));
    return dir;
}

bool write(const QString &path, const QByteArray &bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

QString textOf(const TableCell &cell, CancelToken &token) {
    if (const QString *text = std::get_if<QString>(&cell)) return *text;
    SpilledTextSlices slices(std::get<SpilledText>(cell), token);
    QString out;
    while (std::optional<QString> slice = slices.next()) out += *slice;
    return out;
}

using Rows = std::vector<std::vector<QString>>;

// Cells the rewrite checks (after a wide first row): past a held row's 256, so that spilled rows
// reach it; the parser alone reads the rest.
constexpr qint64 kKeptCells = 512;

// The first rows, which the rewrite checks, and the number of all records. Every row's cells are
// read; only the first rows' are kept.
struct Records {
    Rows first;
    qint64 count = 0;
    qint64 firstCells = 0;
    // Whether a next row of `cells` cells still belongs to the first rows.
    bool keeps(qint64 cells) const {
        return qint64(first.size()) <= CsvExtractionSession::kRowsPerUnit &&
               (first.empty() || firstCells + cells <= kKeptCells);
    }
};

// The records of a file, or nullopt when the parser refuses it (decodeFailed, fatal). Rows are read
// whole, every cell of them, then released.
std::optional<Records> collect(const QString &input, const QString &scratch) {
    // The scratch directory is made by the first spill, as its files' parents are.
    auto store = std::make_shared<NativeScratchStore>(scratch, [scratch] { removeDirectoryTree(scratch); });
    IoByteSource source(input);
    CancelToken token;
    qint64 cellSerial = 0, recordSerial = 0;
    Records records;
    bool keeping = true;
    std::optional<Records> out;
    try {
        CsvExtractionSession::Parser parser(source, token, store, true, cellSerial, recordSerial);
        auto take = [&]() -> std::optional<TableRow> {
            std::optional<TableRow> row = parser.next();
            if (!row) return std::nullopt;
            ++records.count;
            keeping = keeping && records.keeps(row->count());
            std::vector<QString> cells;
            if (keeping) cells.reserve(size_t(row->count()));
            qint64 read = 0;
            auto reader = row->cells(token);
            while (std::optional<TableCell> cell = reader.next()) {
                ++read;
                QString text = textOf(*cell, token);
                if (keeping) cells.push_back(std::move(text));
            }
            if (read != row->count()) __builtin_trap();
            if (keeping) {
                records.firstCells += read;
                records.first.push_back(std::move(cells));
            }
            return row;
        };
        while (std::optional<TableRow> row = take()) row->release();
        out = std::move(records);
    } catch (const ExtractionException &e) {
        if (e.reason() != AttachmentFailureReason::decodeFailed || !e.fatal()) __builtin_trap();
    }
    source.close();
    store->release();
    if (QDir(scratch).exists()) __builtin_trap();
    return out;
}

// Every cell quoted and its quotes doubled, written straight into one string.
QByteArray quoted(const Rows &rows) {
    QString out;
    for (const std::vector<QString> &row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += QLatin1Char(',');
            out += QLatin1Char('"');
            const QStringView cell(row[c]);
            qsizetype from = 0;
            for (qsizetype quote = cell.indexOf(QLatin1Char('"')); quote >= 0;
                 quote = cell.indexOf(QLatin1Char('"'), from)) {
                out += cell.sliced(from, quote + 1 - from);
                out += QLatin1Char('"');
                from = quote + 1;
            }
            out += cell.sliced(from);
            out += QLatin1Char('"');
        }
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

// The text as it reads back from UTF-8: a lone surrogate becomes U+FFFD; other text is itself.
QString throughUtf8(const QString &text) {
    for (const QChar c : text)
        if (c.isSurrogate()) return QString::fromUtf8(text.toUtf8());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QString input = folder().filePath(QStringLiteral("input.csv"));
    const QString scratch = folder().filePath(QStringLiteral("scratch"));
    if (!write(input, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))) return 0;

    // Counting, as the session's open does.
    std::optional<qint64> counted;
    {
        auto store = std::make_shared<NativeScratchStore>(scratch, [scratch] { removeDirectoryTree(scratch); });
        IoByteSource source(input);
        CancelToken token;
        qint64 cellSerial = 0, recordSerial = 0;
        try {
            CsvExtractionSession::Parser parser(source, token, store, false, cellSerial, recordSerial);
            qint64 records = 0;
            while (parser.skip()) ++records;
            counted = records;
        } catch (const ExtractionException &) {
        }
        source.close();
        store->release();
    }

    const std::optional<Records> records = collect(input, scratch);
    if (counted.has_value() != records.has_value()) __builtin_trap();
    if (!records) return 0;
    if (records->count != *counted) __builtin_trap();

    // Written back with every cell quoted, the first rows read
    // again as they were (text that has no UTF-8 form, a lone surrogate, goes through the same
    // replacement both ways).
    Rows expected;
    for (const std::vector<QString> &row : records->first) {
        std::vector<QString> &copy = expected.emplace_back();
        copy.reserve(row.size());
        for (const QString &cell : row) copy.push_back(throughUtf8(cell));
    }
    if (!write(input, quoted(expected))) return 0;
    const std::optional<Records> again = collect(input, scratch);
    if (!again || again->count != qint64(expected.size()) || again->first != expected) __builtin_trap();
    return 0;
}
