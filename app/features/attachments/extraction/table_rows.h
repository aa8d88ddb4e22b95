#pragma once

#include "extraction_types.h"
#include "scratch_store.h"

#include <QString>
#include <QStringDecoder>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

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
    // A text cell moved in: the common case of add() without making a cell first.
    void addHeld(QString &&text) {
        if (!spillFile_ && qsizetype(held_.size()) < kHeldCells) {
            held_.emplace_back(std::move(text));
            ++count_;
            return;
        }
        add(TableCell(std::move(text)));
    }
    // A text cell: a spilling row writes it as it is, without a string of its own.
    void addText(QStringView text);
    // The same cells, kept from now on in `store` (see fromStore); the row must not spill yet.
    TableRow movedToStore(std::shared_ptr<NativeScratchStore> store, qint64 index) &&;
    // Room for `cells` cells before the row grows (as many as it holds in memory at most).
    void reserve(qint64 cells);
    void finish();
    void abort();
    void release();
    // A row whose release() deletes what this one holds on disk, without its text cells: what a
    // producer keeps of a row it has handed on, to release it later.
    TableRow scratchHandle() const;
    // The cells of a row that never spilled, moved into `out` after a token check for each, as
    // reading them would make; the row keeps only what its release needs.
    void moveHeldInto(std::vector<TableCell> &out, CancelToken &token);
    qint64 count() const { return count_; }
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
    void write(const TableCell &cell);
    void writeText(QStringView text);
    // Starts the spill file once the memory's cells are full; whether the row spills.
    bool spillsNext();
    void flush();

    QString key_;
    std::shared_ptr<NativeScratchStore> store_;
    std::shared_ptr<NativeScratchStore> cellStore_;
    qint64 index_ = 0;
    std::vector<TableCell> held_;
    qint64 count_ = 0;
    std::shared_ptr<IoScratchFile> spillFile_;
    std::optional<QString> spillPath_;
    qint64 spillBytes_ = 0;  // written to the spill file so far
    QString pending_;
};
