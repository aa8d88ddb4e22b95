#pragma once

#include "extraction_types.h"
#include "scratch_store.h"

#include <QString>
#include <QStringDecoder>

#include <cstring>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Copies `n` code units to `out`, a short run without a call; the end of what was written.
inline QChar *copyTextUnits(QChar *out, const QChar *in, qsizetype n) {
    if (n > 16) {
        std::memcpy(static_cast<void *>(out), in, size_t(n) * sizeof(QChar));
        return out + n;
    }
    qsizetype k = 0;
    for (; k + 4 <= n; k += 4) std::memcpy(static_cast<void *>(out + k), in + k, 4 * sizeof(QChar));
    if (n - k >= 2) {
        std::memcpy(static_cast<void *>(out + k), in + k, 2 * sizeof(QChar));
        k += 2;
    }
    if (k < n) out[k] = in[k];
    return out + n;
}

// The end of the longest head of `text` within `limit` code units, moved back to just after a
// whitespace within the last 1,000 units when asked, never right after a high surrogate.
qsizetype safeTextCut(const QString &text, qsizetype limit, bool whitespace = true);

// A text held in memory or as a UTF-8 byte range of a scratch file.
struct SpilledText {
    QString key;
    qint64 offset = 0;
    qint64 length = 0;
    std::optional<QString> text;
    std::shared_ptr<IoScratchFile> file;
    std::shared_ptr<NativeScratchStore> store;

    static SpilledText inMemory(QString text);
    static SpilledText byKey(QString key, qint64 offset, qint64 length, std::shared_ptr<NativeScratchStore> store);
    bool isNotEmpty() const { return text ? !text->isEmpty() : length > 0; }
};

// Slices of a SpilledText of at most 65,536 code units; strict UTF-8.
class SpilledTextSlices {
public:
    SpilledTextSlices(SpilledText value, CancelToken &token);
    ~SpilledTextSlices();
    SpilledTextSlices(const SpilledTextSlices &) = delete;
    SpilledTextSlices &operator=(const SpilledTextSlices &) = delete;
    std::optional<QString> next();

private:
    SpilledText value_;
    CancelToken &token_;
    qint64 read_ = 0;
    QString pending_;
    bool single_ = false;
    bool done_ = false;
    std::shared_ptr<IoScratchFile> file_;
    bool ownsFile_ = false;  // reopened here: closed when the slices end
    QStringDecoder decoder_{QStringDecoder::Utf8, QStringConverter::Flag::Stateless};
    std::unique_ptr<QStringDecoder> streamDecoder_;
};

using TableCell = std::variant<QString, SpilledText>;

// One row of cells: up to 256 in memory, beyond that every cell is a JSON line of a spill file.
class TableRow {
public:
    static constexpr int kHeldCells = 256;
    static TableRow memory(std::vector<TableCell> cells);
    static TableRow fromStore(std::shared_ptr<NativeScratchStore> store, qint64 index,
                              std::shared_ptr<NativeScratchStore> cellStore = nullptr);

    void add(TableCell cell);
    // A text cell copied in: the common case of add(). While a row holds only text, its cells
    // share one string (an allocation a row, not one a cell); a spilling row writes the text as
    // it is, without a string of its own.
    void addText(QStringView text) {
        if (!spillFile_ && held_.empty() && qsizetype(packedEnds_.size()) < kHeldCells) {
            appendPacked(text);
            ++count_;
            return;
        }
        addTextSlow(text);
    }
    // The same cells, kept from now on in `store` (see fromStore); the row must not spill yet.
    TableRow movedToStore(std::shared_ptr<NativeScratchStore> store, qint64 index) &&;
    // Room for `cells` cells of `units` code units of text before the row grows (as many cells
    // as it holds in memory at most).
    void reserve(qint64 cells, qsizetype units = 0);
    void finish();
    void abort();
    void release();
    // A row whose release() deletes what this one holds on disk, without its text cells: what a
    // producer keeps of a row it has handed on, to release it later.
    TableRow scratchHandle() const;
    // Whether release() has anything on disk to delete.
    bool holdsScratch() const;
    // The cells of a row that never spilled, moved into `out` after a token check for each, as
    // reading them would make; the row keeps only what its release needs.
    void moveHeldInto(std::vector<TableCell> &out, CancelToken &token);
    // Whether every cell is text held in memory (none spilled, nothing in a file): then
    // textAt() reads them without a string each.
    bool allText() const { return !spillPath_ && held_.empty(); }
    QStringView textAt(qsizetype i) const {
        const qsizetype start = i == 0 ? 0 : packedEnds_[size_t(i - 1)] + 1;
        return QStringView(packed_.constData() + start, packedEnds_[size_t(i)] - start);
    }
    // Text cells copied in together: `run` holds them one after the other with a comma between
    // two (a CSV record's plain cells as they are in the file), `ends` where each ends in it. For
    // a row that holds only text (allText()) and room for them in memory. The first run of a row
    // takes the list itself and leaves `ends` the row's own, empty.
    void addTextRun(QStringView run, std::vector<qsizetype> &ends) {
        const qsizetype base = startPacked(run.size());
        copyTextUnits(packed_.data() + base, run.data(), run.size());
        const qsizetype cells = qsizetype(ends.size());
        for (qsizetype c = 0; c + 1 < cells; ++c) Q_ASSERT(run[ends[size_t(c)]] == QLatin1Char(','));
        if (packedEnds_.empty()) {
            packedEnds_.swap(ends);
            ends.clear();
        } else {
            for (const qsizetype end : ends) packedEnds_.push_back(base + end);
        }
        count_ += cells;
    }
    qint64 count() const { return count_; }
    // Code units of the text cells held in one string, with a unit between two.
    qsizetype textUnits() const { return packedEnds_.empty() ? 0 : packedEnds_.back(); }
    qint64 index() const { return index_; }
    bool spilled() const { return spillPath_.has_value(); }

    // Reads the cells in order.
    class Reader {
    public:
        std::optional<TableCell> next();

    private:
        friend class TableRow;
        Reader(const TableRow &row, CancelToken &token);
        const TableRow *row_;
        CancelToken *token_;
        size_t at_ = 0;
        QByteArray content_;
        qsizetype lineStart_ = 0;
        std::shared_ptr<IoScratchFile> file_;
    };
    Reader cells(CancelToken &token) const { return Reader(*this, token); }

private:
    void addTextSlow(QStringView text);
    // Where `units` more units of text go: past a separating unit after the cells held, a comma
    // (which needs no escape and is no digit, so that a run of cells reads as plain as they are).
    qsizetype startPacked(qsizetype units) {
        qsizetype at = textUnits();
        if (!packedEnds_.empty()) {
            if (at + 1 + units > packed_.size()) growPacked(at + 1 + units);
            packed_.data()[at++] = QLatin1Char(',');
        } else if (units > packed_.size()) {
            growPacked(units);
        }
        return at;
    }
    void appendPacked(QStringView text) {
        const qsizetype at = startPacked(text.size());
        copyTextUnits(packed_.data() + at, text.data(), text.size());
        packedEnds_.push_back(at + text.size());
    }
    void growPacked(qsizetype units);
    // The text cells held in one string become cells of their own, before a cell of another kind.
    void unpack();
    qsizetype memoryCells() const { return qsizetype(packedEnds_.size() + held_.size()); }
    void write(const TableCell &cell);
    void writeText(QStringView text);
    // Starts the spill file once the memory's cells are full; whether the row spills.
    bool spillsNext();
    void flush();

    QString key_;
    std::shared_ptr<NativeScratchStore> store_;
    std::shared_ptr<NativeScratchStore> cellStore_;
    qint64 index_ = 0;
    std::vector<TableCell> held_;     // no packed text while there are any
    // Text cells one after the other with a unit between two, up to the last of packedEnds_;
    // past that the string is room, grown by doubling, so that a cell is appended without a call.
    QString packed_;
    std::vector<qsizetype> packedEnds_;  // where each ends in packed_
    qint64 count_ = 0;
    std::shared_ptr<IoScratchFile> spillFile_;
    std::optional<QString> spillPath_;
    qint64 spillBytes_ = 0;  // written to the spill file so far
    QString pending_;
};
