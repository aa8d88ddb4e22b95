#pragma once

#include "extraction_types.h"
#include "table_rows.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

// Turns one table (a header row and a stream of data rows) into passages: small Markdown tables
// that repeat the header, each within a weight budget of 3 × maxTokens. Wide tables are split
// into column groups that repeat the first column; a row too large for a passage is given cell
// by cell. Rows are pulled only as passages are asked for.
class TableChunker {
public:
    using Locator = std::function<QString(qint64 first, qint64 last)>;
    // The next data row; the previous one may be released once this is called again.
    using RowSource = std::function<std::optional<TableRow>()>;

    // The first header labels are made once and kept for every row, up to about
    // `cachedLabelUnits` code units (tests shrink it); past that a row re-reads its header.
    static constexpr qint64 kCachedLabelUnits = 1 << 20;
    // What is made of the header alone (its labels, column groups and their header lines).
    // Chunkers of one header with the same budget and label cache may share it, so that the later
    // units of a table do not make it again; layout() gives a chunker's for the next one.
    struct HeaderLayout;
    TableChunker(CancelToken &token, qint64 firstRow, std::shared_ptr<const TableRow> header, Locator locator,
                 RowSource rows, int maxTokens = 480, qint64 cachedLabelUnits = kCachedLabelUnits,
                 std::shared_ptr<HeaderLayout> layout = nullptr);
    std::shared_ptr<HeaderLayout> layout() const { return layout_; }
    ~TableChunker();

    std::optional<ExtractedPassage> next();

    static QString escape(const QString &text);
    // Leading code units of `text` whose weight is within `allowance`.
    static qsizetype fit(const QString &text, qint64 allowance);

private:
    struct Record {
        QStringList labels;
        std::vector<TableCell> cells;  // one per label; trailing ones may be left out, being empty
        qint64 row = 0;
        int group = 0;
        const QString *prefix = nullptr;  // the labels' header lines, when already made
    };
    struct Pending {
        QString text;
        QString prefix;
        QStringList labels;  // what prefix was made of
        qint64 first = 0;
        qint64 last = 0;
        // Weights of text and prefix, kept as they change so that a row is weighed, not the passage.
        qint64 textWeight = 0;
        qint64 prefixWeight = 0;
        bool hasRows() const { return text.size() > prefix.size(); }
        void restart(const QString &newPrefix);
        void clearRows() {
            text = prefix;
            textWeight = prefixWeight;
        }
    };
    struct Grouping;
    struct Pieces;
    // One column group of a row that the header covers: its labels (the first column's, then
    // those of columns [start, end)) and its pending key.
    struct ColumnGroup {
        QStringList labels;
        qint64 start = 1;
        qint64 end = 1;
        int key = 0;
        QString prefix;  // header lines of the labels
    };

    static QString capped(const QString &escaped, qint64 cap);
    QString label(const TableCell &cell, qint64 cap);
    // The label of header cell `i` (below headerCells_) for the row being grouped.
    QString headerLabel(Grouping &g, qint64 i);
    std::optional<Record> nextRecord();
    // The column groups every row within the header falls into, made once all header labels are
    // cached; false when they are not (or a label cannot stand beside the first one).
    bool columnGroupsReady();
    void pack(Record record);
    // The pending passage of `group` with the prefix of `labels`, the pending one emitted first
    // when its prefix differs.
    Pending &pendingFor(const QStringList &labels, const QString *prefixLines, int group, qint64 row);
    template <typename CellWriter>
    QStringView writeLine(qsizetype columns, qsizetype filled, qsizetype textUnits, CellWriter cell,
                          qint64 &lineWeight);
    // Adds the line (written by writeLine) to the pending passage, emitting it first when full;
    // false when the line cannot fit even a passage of its own.
    bool addLine(Pending &pending, QStringView line, qint64 lineWeight, qint64 row);
    // What addLine() does before it writes: false when the line cannot fit.
    bool makeRoom(Pending &pending, qint64 lineWeight, qint64 row);
    // A row of text cells (row_) packed without a record: its first cell and those of
    // [firstCell, endCell) under `labels`; false when the line is too large for a passage, which
    // textRecord() then gives to pack().
    bool packText(const QStringList &labels, const QString *prefixLines, int group, qint64 row, qsizetype firstCell,
                  qsizetype endCell);
    Record textRecord(const QStringList &labels, const QString *prefixLines, int group, qint64 row,
                      qsizetype firstCell, qsizetype endCell) const;
    bool stepPieces();
    void emitPending(Pending &pending);
    // The pending passage of `key` (a new one when there is none), moved to the end of pending_.
    Pending &pendingAtEnd(int key);
    void putPending(int key, Pending pending);
    static QString prefix(const QStringList &labels);

    CancelToken &token_;
    std::shared_ptr<const TableRow> header_;
    Locator locator_;
    RowSource rows_;
    qint64 budget_;
    qint64 half_;
    qint64 labelCap_;
    qint64 headerCells_;
    std::shared_ptr<HeaderLayout> layout_;
    std::optional<QStringList> &wholeLabels_;
    bool &wholeLabelsMade_;
    // Labels of the first header cells: a wide table's rows are grouped under them without
    // re-reading a spilled header from its start for every row.
    qint64 cachedLabelUnits_;
    std::vector<QString> &headerLabels_;
    qint64 &headerLabelUnits_;
    bool started_ = false;
    bool rowsEnded_ = false;
    bool finished_ = false;
    qint64 nextRowNumber_;
    std::optional<TableRow> row_;
    std::unique_ptr<Grouping> grouping_;
    // Rows within the header are cut along the same groups, which share their labels, so that a
    // row costs a step per group, not per column, and its passages' labels compare at once.
    bool &columnGroupsTried_;
    std::vector<ColumnGroup> &columnGroups_;
    size_t nextGroup_ = size_t(-1);  // of the row in groupCells_, at least columnGroups_.size() when none
    qint64 groupRow_ = 0;
    std::vector<TableCell> groupCells_;  // the row's own cells
    bool groupText_ = false;             // the row's cells are read from row_ instead
    // Of the first cell of the row packText() last packed (the row's number): whether it needs no
    // escape, and its digits.
    qint64 firstCellRow_ = -1;
    bool firstCellPlain_ = false;
    qint64 firstCellDigits_ = 0;
    QString line_;                       // the buffer a row's line is written in
    QString emptySeparators_;            // " | " repeated, for the empty columns of a line
    std::vector<TableCell> spareCells_;  // a packed record's cells, kept for the next one
    std::unique_ptr<Pieces> pieces_;
    std::list<std::pair<int, Pending>> pending_;  // least recently updated first
    std::list<std::pair<int, Pending>> spareNodes_;  // taken out, for the next put
    std::deque<ExtractedPassage> ready_;
};
