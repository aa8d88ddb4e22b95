/*
 * Turns a spreadsheet package into units of table rows and of chart text. Opening reads shared
 * strings and styles, then walks the sheets, writing their merged ranges and header to scratch
 * files and describing their units as JSON. Rendering walks a sheet again with a row reader kept
 * in the session, so units asked for in order continue where the last one stopped. Cells under a
 * merged range take the value of its top left cell, kept in an index because that cell may lie
 * above the unit. Both walks must count kept rows alike, since units address rows by that count.
 */
#include "features/attachments/extraction/xlsx_extraction.h"

#include "features/attachments/extraction/office_chart.h"
#include "features/attachments/extraction/table_chunker.h"
#include "features/attachments/extraction/unit_text_builder.h"
#include "json/json_parse_text.h"

#include <QRegularExpression>

#include <limits>

namespace {

const QString kWorkbook = QStringLiteral("xl/workbook.xml");
const QString kSharedStrings = QStringLiteral("xl/sharedStrings.xml");
// The most code units smallCell() brings back into memory from a spilled value.
constexpr qsizetype kSmallCell = 4096;
// Records start behind the table of chain heads, one 8-byte slot per row: 8,388,608 / 8 gives room
// for rows 1 to 1,048,576. It also means that no record lies at offset 0, which therefore can mark
// the end of a chain.
constexpr qint64 kBucketBase = 8388608;
// The end of the record area; it leaves room for 4,493,897 records of 28 bytes, counted once per
// chain a range is in.
constexpr qint64 kBucketLimit = 134217728;
// An 8-byte offset of the next record, then five 4-byte numbers: first row, first column, last
// row, last column, id.
constexpr qint64 kRecordBytes = 28;
constexpr int kListedMerges = 256;

const XlsxCell kEmptyCell{};

bool isStart(const XmlEvent &e, const char *local) {
    return e.kind == XmlEvent::Kind::start && xmlLocal(e.name) == QLatin1String(local);
}
bool isEnd(const XmlEvent &e, const char *local) {
    return e.kind == XmlEvent::Kind::end && xmlLocal(e.name) == QLatin1String(local);
}

QString stringOf(const OfficeJson &value, const char *key) {
    return QString::fromStdString(value.at(key).get<std::string>());
}

// Goes from the highest byte down, so the bytes 02 01 00 00 give 258. The uchar cast keeps bytes
// above 0x7f from being sign-extended. The caller must have checked that four bytes are there.
quint32 le32(const QByteArray &b, qsizetype at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uchar(b.at(at + i));
    return v;
}

void putLe32(QByteArray &b, qint64 v) {
    for (int i = 0; i < 4; ++i) b.append(char((quint64(v) >> (8 * i)) & 0xff));
}

}  // namespace

// Reads back the line format of the merges file. The order is first row, first column, last row,
// last column, id; rows count from 1 and columns from 0, as xlsxAddress() returns them.
XlsxMerge XlsxMerge::fromJson(const OfficeJson &value) {
    if (!value.is_array() || value.size() != 5) throw std::runtime_error("Malformed merge record");
    for (const auto &v : value)
        if (!v.is_number_integer()) throw std::runtime_error("Malformed merge record");
    return {value[0].get<qint64>(), value[1].get<qint64>(), value[2].get<qint64>(), value[3].get<qint64>(),
            value[4].get<qint64>()};
}

// Returns the row counted from 1 and the column counted from 0. For "BC12" the letters give 2,
// then 2 * 26 + 3 = 55, so the result is {12, 54}. Lower case is accepted; a "$" or a row with a
// leading zero fails the pattern and throws.
std::pair<qint64, qint64> xlsxAddress(const QString &reference) {
    static const QRegularExpression kReference(QStringLiteral("^([A-Za-z]+)([1-9][0-9]*)$"));
    const QRegularExpressionMatch m = kReference.match(reference);
    if (!m.hasMatch()) throwDecodeFailed();
    qint64 column = 0;
    for (QChar c : m.captured(1).toUpper()) {
        column = column * 26 + (c.unicode() - 64);
        // Checked after each letter, so a long run of letters throws before the number can
        // overflow.
        if (column > XlsxExtractionSession::kMaxColumn + 1) throwDecodeFailed();
    }
    const QString digits = m.captured(2);
    bool ok = false;
    // More than seven digits leaves ok false, so the next line throws without parsing them.
    const qint64 row = digits.size() > 7 ? 0 : digits.toLongLong(&ok);
    if (!ok || row > XlsxExtractionSession::kMaxRow) throwDecodeFailed();
    return {row, column - 1};
}

// Takes a column count, not an index, and names the last of those columns: 28 gives (27 % 26) = B,
// then 27 / 26 = 1 gives A, so "AB". Zero gives an empty string.
QString xlsxColumnLetters(qint64 count) {
    QString out;
    while (count > 0) {
        const qint64 rest = (count - 1) % 26;
        out.prepend(QChar(char16_t(u'A' + rest)));
        count = (count - 1) / 26;
    }
    return out;
}

// ---- merged ranges of one unit ----

class XlsxExtractionSession::UnitMerges {
public:
    // Takes over the store, which close() releases. The row numbers must ascend, because spill()
    // takes the first one for the top of the unit.
    UnitMerges(std::shared_ptr<NativeScratchStore> store, std::vector<qint64> rowNumbers)
        : store_(std::move(store)), rowNumbers_(std::move(rowNumbers)) {}
    // A destructor must not throw, so errors are dropped here; a caller that wants to see them
    // calls close() first.
    ~UnitMerges() {
        try {
            close();
        } catch (...) {
        }
    }

    // Ranges stay in the list up to 256 of them. The next one creates the file and moves the
    // earlier ones over, so from then on the file alone is asked and the list stays empty.
    void add(const XlsxMerge &merge) {
        if (!buckets_ && list_.size() == size_t(kListedMerges)) {
            buckets_ = store_->createFile(store_->root() + QStringLiteral("/buckets"));
            for (const XlsxMerge &m : list_) spill(m);
            list_.clear();
        }
        if (!buckets_) {
            list_.push_back(merge);
        } else {
            spill(merge);
        }
    }

    // The ranges covering a row. The list gives them in the order they were added; a chain gives
    // the newest first, since bucket() puts records at its head.
    std::vector<XlsxMerge> forRow(qint64 row) {
        std::vector<XlsxMerge> out;
        if (!buckets_) {
            for (const XlsxMerge &m : list_)
                if (m.firstRow <= row && row <= m.lastRow) out.push_back(m);
            return out;
        }
        for (qint64 at = head(row); at != 0;) {
            const QByteArray record = buckets_->readAt(at, kRecordBytes);
            // A short record would make the reads below run past its end.
            if (record.size() != kRecordBytes) throwDecodeFailed();
            out.push_back({le32(record, 8), le32(record, 12), le32(record, 16), le32(record, 20), le32(record, 24)});
            at = readSpillInt64(record.constData());
        }
        return out;
    }

    // Tells the row reader which rows above the unit must keep their cell values because a range
    // starts there. With the file, this is also true for covered rows inside the unit, which makes
    // no difference as those are materialized anyway.
    bool needsRow(qint64 row) {
        if (!buckets_) {
            for (const XlsxMerge &m : list_)
                if (m.firstRow == row) return true;
            return false;
        }
        return head(row) != 0;
    }

    // Can be called again: the file is moved out before it is closed, and the flag is set before
    // the store is released.
    void close() {
        closeOfficeResources({[this] {
                                  std::shared_ptr<IoScratchFile> file = std::move(buckets_);
                                  buckets_.reset();
                                  if (file) file->close();
                              },
                              [this] {
                                  if (released_) return;
                                  released_ = true;
                                  store_->release();
                              }});
    }

private:
    // Enters the range in the chain of each unit row it covers, and of its first row if that is
    // above the unit. For a unit of rows 201 to 400, a range over rows 150 to 210 goes to row 150,
    // where its value is picked up, and to rows 201 to 210.
    void spill(const XlsxMerge &m) {
        if (!rowNumbers_.empty() && m.firstRow < rowNumbers_.front()) bucket(m.firstRow, m);
        for (qint64 n : rowNumbers_)
            if (m.firstRow <= n && n <= m.lastRow) bucket(n, m);
    }
    // Puts a record at the head of the row's chain: it points to the old head, and the slot is
    // then set to it. The record is written before the slot, so a slot does not point to a record
    // that is not there yet.
    void bucket(qint64 row, const XlsxMerge &m) {
        if (end_ + kRecordBytes > kBucketLimit) throwDecodeFailed();
        QByteArray record;
        writeSpillInt64(record, 0, head(row));
        for (qint64 v : {m.firstRow, m.firstColumn, m.lastRow, m.lastColumn, m.id}) putLe32(record, v);
        buckets_->writeAt(end_, record);
        QByteArray slot;
        writeSpillInt64(slot, 0, end_);
        buckets_->writeAt((row - 1) * 8, slot);
        end_ += kRecordBytes;
    }
    // Offset of the row's newest record. A short read means that the file does not reach this slot
    // yet, which counts as an empty chain, just like 0.
    qint64 head(qint64 row) {
        const QByteArray slot = buckets_->readAt((row - 1) * 8, 8);
        return slot.size() < 8 ? 0 : readSpillInt64(slot.constData());
    }

    std::shared_ptr<NativeScratchStore> store_;
    std::vector<qint64> rowNumbers_;
    std::vector<XlsxMerge> list_;
    std::shared_ptr<IoScratchFile> buckets_;
    qint64 end_ = kBucketBase;
    bool released_ = false;
};

// ---- rows of a sheet ----

class XlsxExtractionSession::RowReader {
public:
    // Chooses the rows whose cell values are kept. Other rows are still parsed for their number
    // and width, but their cells stay empty, which saves formatting and memory.
    struct Options {
        // An exclusive end, counted like materializeFrom in kept rows from 0, not in row numbers
        // of the sheet.
        std::optional<qint64> materializeBefore;
        qint64 materializeFrom = 0;
        // Asked with the sheet's row number; a true answer materializes a row outside the ordinal
        // range.
        std::function<bool(qint64)> needsRow;
        std::function<void(const XlsxMerge &)> onMerge;
    };
    // Session and token are held by reference. As activate() may keep one reader for several
    // units, the token given here must live as long as the reader does.
    RowReader(XlsxExtractionSession &session, const QString &path, CancelToken &token, Options options)
        : session_(session), events_(officeFileEvents(session.store_, path, token)), token_(token),
          options_(std::move(options)) {}

    // In a sheet the merged ranges come after the rows, so onMerge has seen them all only once
    // this has returned none. Without onMerge the ranges are passed over unparsed.
    std::optional<XlsxRow> next() {
        while (std::optional<XmlEvent> e = events_->next()) {
            token_.check();
            if (isStart(*e, "mergeCell")) {
                if (options_.onMerge) merge(*e);
            } else if (isStart(*e, "row")) {
                std::optional<XlsxRow> row = readRow(*e);
                if (row) return row;
            }
        }
        return std::nullopt;
    }

private:
    void merge(const XmlEvent &e) {
        const QStringList ends = xmlAttribute(e, QStringLiteral("ref")).value_or(QString()).split(QLatin1Char(':'));
        // Both corners are required; a reference to a single cell is rejected.
        if (ends.size() != 2) throwDecodeFailed();
        const auto [firstRow, firstColumn] = xlsxAddress(ends[0]);
        const auto [lastRow, lastColumn] = xlsxAddress(ends[1]);
        if (lastRow < firstRow || lastColumn < firstColumn) throwDecodeFailed();
        // Ids count from 0 within one sheet. They tie a range to its stored value and tell
        // neighbouring ranges apart in the header.
        options_.onMerge({firstRow, firstColumn, lastRow, lastColumn, merges_++});
    }

    // Reads through the row's end tag and returns none if no cell has a value. Row numbers must
    // rise strictly, which lets later code treat a unit's first and last numbers as its bounds.
    std::optional<XlsxRow> readRow(const XmlEvent &start) {
        bool ok = false;
        const std::optional<QString> r = xmlAttribute(start, QStringLiteral("r"));
        qint64 number = r ? r->trimmed().toLongLong(&ok, 10) : 0;
        // A row with a missing or unreadable number follows the one before it: after row 5 it is
        // row 6.
        if (!ok) number = previous_ + 1;
        if (number < 1 || number > kMaxRow || number <= previous_) throwDecodeFailed();
        // Set for dropped rows too, so that an unnumbered row after one still gets the right
        // number.
        previous_ = number;
        const bool materialize =
            (ordinal_ >= options_.materializeFrom &&
             (!options_.materializeBefore || ordinal_ < *options_.materializeBefore)) ||
            (options_.needsRow && options_.needsRow(number));
        XlsxRow row;
        row.number = number;
        qint64 nextColumn = 0;
        qint64 textUnits = 0;
        bool overBudget = false;
        for (;;) {
            std::optional<XmlEvent> e = events_->next();
            if (!e) break;
            token_.check();
            if (isEnd(*e, "row")) break;
            if (!isStart(*e, "c")) continue;
            qint64 column = nextColumn;
            // A cell without a reference stands right after the previous one. With a reference it
            // may skip columns, but it may not go back or name another row.
            if (const std::optional<QString> ref = xmlAttribute(*e, QStringLiteral("r"))) {
                const auto [refRow, refColumn] = xlsxAddress(*ref);
                if (refRow != number) throwDecodeFailed();
                column = refColumn;
            }
            if (column > kMaxColumn || column < nextColumn) throwDecodeFailed();
            nextColumn = column + 1;
            XlsxCell cell = session_.readCell(*events_, *e, materialize, token_);
            // Comes after nextColumn has moved on, so an empty cell still takes up its place but
            // does not widen the row.
            if (!cell.hasValue) continue;
            row.columns = column + 1;
            if (!materialize) continue;
            if (const auto *text = std::get_if<QString>(&cell.value)) {
                textUnits += text->size();
                // The budget covers the text of the whole row. The cell that exceeds it and all
                // later cells held as strings are handed to OfficeText; those before it stay as
                // they are.
                if (overBudget || textUnits > kRowTextBudget) {
                    overBudget = true;
                    OfficeText spilled(session_.package(), session_.store_);
                    spilled.append(*text);
                    cell.value = spilled.finish(true);
                }
            }
            while (qint64(row.cells.size()) < column) row.cells.push_back(kEmptyCell);
            row.cells.push_back(std::move(cell));
        }
        if (row.columns == 0) return std::nullopt;  // no cell with a value: dropped
        // Counts kept rows only. Whether a cell has a value must not depend on materialize, or the
        // ordinals stored in the units would point to other rows when the sheet is read again.
        ++ordinal_;
        return row;
    }

    XlsxExtractionSession &session_;
    std::unique_ptr<XmlEventReader> events_;
    CancelToken &token_;
    Options options_;
    qint64 previous_ = 0;
    qint64 merges_ = 0;
    qint64 ordinal_ = 0;
};

// Brings a spilled value back as a string if it has at most 4,096 code units. Reading stops at the
// piece that exceeds this, and the value is returned as it came.
OfficeCell XlsxExtractionSession::smallCell(const OfficeCell &value, CancelToken &token) {
    if (std::holds_alternative<QString>(value)) return value;
    QString text;
    OfficeCellPieces pieces(value, token);
    while (std::optional<QString> piece = pieces.next()) {
        text += *piece;
        if (text.size() > kSmallCell) return value;
    }
    return text;
}

// Must be called right after the cell's start event and reads through its end tag, so the caller
// goes on with the next cell. A stream that ends before that tag throws.
XlsxCell XlsxExtractionSession::readCell(XmlEventReader &events, const XmlEvent &start, bool materialize,
                                         CancelToken &token) {
    const QString type = xmlAttribute(start, QStringLiteral("t")).value_or(QStringLiteral("n"));
    bool ok = false;
    qint64 style = xmlAttribute(start, QStringLiteral("s")).value_or(QStringLiteral("0")).trimmed().toLongLong(&ok, 10);
    if (!ok) style = 0;
    OfficeText text(package(), store_);
    bool inValue = false;
    bool hasValue = false;
    // A shared string's index is needed even when the value is not: the string decides whether the
    // cell counts as having one.
    const bool keep = materialize || type == QLatin1String("s");
    for (;;) {
        std::optional<XmlEvent> e = events.next();
        if (!e) throwDecodeFailed();
        token.check();
        if (e->kind == XmlEvent::Kind::start) {
            const QString local = xmlLocal(e->name);
            // Text outside these elements, such as a formula, is ignored. A "t" counts only in an
            // inline string.
            if (local == QLatin1String("v") || (local == QLatin1String("t") && type == QLatin1String("inlineStr")))
                inValue = true;
        } else if (e->kind == XmlEvent::Kind::end) {
            const QString local = xmlLocal(e->name);
            if (local == QLatin1String("c")) break;
            if (local == QLatin1String("v") || local == QLatin1String("t")) inValue = false;
        } else if (inValue) {
            if (!e->text.isEmpty()) hasValue = true;
            if (keep) text.append(e->text);
        }
    }
    const OfficeCell accumulated = text.finish();
    XlsxCell cell;
    if (type == QLatin1String("s")) {
        const auto *index = std::get_if<QString>(&accumulated);
        bool isNumber = false;
        const qint64 i = index ? index->trimmed().toLongLong(&isNumber, 10) : -1;
        // An index too long to stay in memory is no string here, becomes -1 and fails as well.
        if (!isNumber || i < 0 || i >= strings_->end()) throwDecodeFailed();
        const SpilledText shared = strings_->textAt(i);
        cell.isText = true;
        cell.hasValue = shared.isNotEmpty();
        cell.value = materialize ? smallCell(shared, token) : OfficeCell(QString());
        // A value too long for smallCell() may still carry its text in memory. As a plain string
        // it counts towards the row's text budget.
        if (const auto *s = std::get_if<SpilledText>(&cell.value); s && s->text) cell.value = *s->text;
        return cell;
    }
    cell.hasValue = hasValue;
    if (type == QLatin1String("b")) {
        cell.isText = false;
        const auto *s = std::get_if<QString>(&accumulated);
        // Anything but "1" reads as FALSE, even an empty cell, but readRow() drops that one for
        // having no value.
        cell.value = !materialize ? QString() : (s && *s == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    } else if (type == QLatin1String("e") || type == QLatin1String("inlineStr") || type == QLatin1String("str")) {
        // An error value is not text, so writeHeader() takes it, like a number, as a sign that a
        // row holds data.
        cell.isText = type != QLatin1String("e");
        cell.value = materialize ? smallCell(accumulated, token) : OfficeCell(QString());
    } else {
        cell.isText = false;
        if (!materialize) {
            cell.value = QString();
        } else if (const auto *raw = std::get_if<QString>(&accumulated)) {
            // Numbers and dates get the text their style asks for; a raw value that was spilled
            // goes on unformatted below.
            cell.value = formats_.format(*raw, style, *styles_, date1904_, token);
        } else {
            cell.value = smallCell(accumulated, token);
        }
    }
    return cell;
}

// ---- rendering a row unit ----

class XlsxExtractionSession::RowUnitStream : public OfficeUnitStream {
public:
    // The session's reader and merges are set up first, since nextRow() works on them. The header
    // file must hold exactly one row: none or a second one throws.
    RowUnitStream(XlsxExtractionSession &session, const OfficeJson &unit, CancelToken &token)
        : session_(session), token_(token), start_(unit.at("start").get<qint64>()), end_(unit.at("end").get<qint64>()),
          columns_(unit.at("columns").get<qint64>()) {
        session.activate(unit, token);
        {
            OfficeRowReader headerRows(stringOf(unit, "header"), 0, unit.at("headerEnd").get<qint64>(), session.package(),
                                       session.store_, token);
            std::optional<TableRow> header = headerRows.next();
            if (!header) throwDecodeFailed();
            header_ = std::make_shared<TableRow>(std::move(*header));
            if (std::optional<TableRow> extra = headerRows.next()) {
                extra->release();
                throwDecodeFailed();
            }
        }
        const QString locator = stringOf(unit, "locator");
        // Takes its rows from nextRow() as it needs them. The locator ignores the row range it is
        // passed, so all passages of the unit carry the same one.
        chunker_ = std::make_unique<TableChunker>(
            token, unit.at("first").get<qint64>(), header_, [locator](qint64, qint64) { return locator; },
            [this]() { return nextRow(); });
    }
    // The chunker goes first, as it calls back into this object and shares the header. The merges
    // belong to this unit and are closed, while the session's row reader stays for the unit that
    // may follow.
    ~RowUnitStream() override {
        chunker_.reset();
        try {
            releaseLast();
            if (header_) header_->release();
        } catch (...) {
        }
        try {
            std::unique_ptr<UnitMerges> merges = std::move(session_.unitMerges_);
            if (merges) merges->close();
        } catch (...) {
        }
    }
    std::optional<UnitBatch> next() override {
        std::optional<ExtractedPassage> passage = chunker_->next();
        if (!passage) return std::nullopt;
        return PassageBatch({std::move(*passage)});
    }

private:
    // Releases the row handed out before, so the chunker must be done with a row when it asks for
    // the next.
    std::optional<TableRow> nextRow() {
        releaseLast();
        XlsxExtractionSession &s = session_;
        while (s.rowPosition_ < end_) {
            std::optional<XlsxRow> row = s.rowIterator_->next();
            if (!row) return std::nullopt;
            token_.check();
            // Must run for skipped rows as well: it stores the values of ranges that start there.
            s.fillMerges(*row, token_);
            // The position lives in the session and moves with the reader; activate() compares it
            // with a unit's start to see whether reading can go on.
            const qint64 ordinal = s.rowPosition_++;
            if (ordinal < start_) continue;  // read only for the anchors of ranges reaching into the unit
            const QString scope = s.package().newPath(QStringLiteral("row"));
            TableRow out = TableRow::fromStore(std::make_shared<NativeScratchStore>(s.store_->scope(scope)), row->number,
                                               s.store_);
            try {
                // Rows get exactly the sheet's width, with empty cells where the row ends early,
                // so that they line up with the header.
                for (qint64 c = 0; c < columns_; ++c)
                    out.add(c < qint64(row->cells.size()) ? row->cells[size_t(c)].value : OfficeCell(QString()));
                out.finish();
            } catch (...) {
                // A half-built row is not in last_ yet, so nothing else would clean it up.
                out.abort();
                throw;
            }
            last_ = out;
            return out;
        }
        return std::nullopt;
    }
    void releaseLast() {
        if (!last_) return;
        TableRow row = std::move(*last_);
        last_.reset();
        row.release();
    }

    XlsxExtractionSession &session_;
    CancelToken &token_;
    qint64 start_, end_, columns_;
    std::shared_ptr<TableRow> header_;
    std::optional<TableRow> last_;
    std::unique_ptr<TableChunker> chunker_;
};

// Prepares the session for one row unit: collects the ranges that touch it and makes sure the row
// reader stands where the unit can be read from.
void XlsxExtractionSession::activate(const OfficeJson &unit, CancelToken &token) {
    if (unitMerges_) {
        std::unique_ptr<UnitMerges> previous = std::move(unitMerges_);
        previous->close();
    }
    const std::vector<qint64> numbers = unit.at("rowNumbers").get<std::vector<qint64>>();
    if (numbers.empty()) throw std::runtime_error("Row unit without rows");
    const QString scope = package().newPath(QStringLiteral("merges"));
    unitMerges_ = std::make_unique<UnitMerges>(std::make_shared<NativeScratchStore>(store_->scope(scope)), numbers);
    const qint64 columns = unit.at("columns").get<qint64>();
    for (XlsxMerge m : readMerges(stringOf(unit, "merges"), token)) {
        // Leaves out ranges wholly below, above or to the right of the unit's cells.
        if (m.firstRow > numbers.back() || m.lastRow < numbers.front() || m.firstColumn >= columns) continue;
        // A range may reach past the last column with a value; without the cut, fillMerges() would
        // widen rows for cells that are not shown.
        m.lastColumn = std::min(m.lastColumn, columns - 1);
        unitMerges_->add(m);
    }
    const QString part = stringOf(unit, "part");
    const qint64 start = unit.at("start").get<qint64>();
    // The unit right after the last one, as when one ended at ordinal 201 and this starts there,
    // goes on with the open reader. The stored values stay too: a range reaching in from above was
    // already met by the rows read so far.
    if (rowIterator_ && rowPart_ == part && rowPosition_ == start) return;
    rowIterator_.reset();
    if (anchors_) {
        // Ids start at 0 in every sheet, so values kept from another one would be taken for this
        // one's.
        std::unique_ptr<OfficeIndex> anchors = std::move(anchors_);
        anchors->close();
    }
    rowPart_ = part;
    rowPosition_ = 0;
    anchors_ = std::make_unique<OfficeIndex>(package(), store_);
    RowReader::Options options;
    // Rows before the unit are read without their values, except where needsRow asks for them;
    // from here on all rows keep theirs, so the reader also serves the units that follow.
    options.materializeFrom = start;
    // Looks at unitMerges_ when called, not now, because the reader can outlive this unit's
    // ranges.
    options.needsRow = [this](qint64 number) { return unitMerges_ && unitMerges_->needsRow(number); };
    rowIterator_ = std::make_unique<RowReader>(*this, stringOf(unit, "file"), token, std::move(options));
}

// Copies a range's top left value into all its cells. With A2:B4 holding "North", rows 2, 3 and 4
// get "North" in columns 0 and 1. Rows must come in ascending order, since the first one stores
// what the later ones look up.
void XlsxExtractionSession::fillMerges(XlsxRow &row, CancelToken &token) {
    if (!unitMerges_) return;
    for (const XlsxMerge &m : unitMerges_->forRow(row.number)) {
        token.check();
        if (row.number < m.firstRow || row.number > m.lastRow) continue;
        XlsxCell anchor;
        if (row.number == m.firstRow) {
            anchor = m.firstColumn < qint64(row.cells.size()) ? row.cells[size_t(m.firstColumn)] : kEmptyCell;
            // Stored even when the range lies wholly in this unit. The text and value flags go
            // along, so that the copies are full cells.
            anchors_->put(m.id, officeJson(OfficeJson::array({encodeOfficeCell(anchor.value), anchor.isText, anchor.hasValue})));
        } else {
            const std::optional<QString> stored = anchors_->labelAt(m.id, token);
            // The range's first row was dropped or is absent from the sheet, so there is no value
            // to copy and the cells stay as read.
            if (!stored) continue;
            const OfficeJson value = JsonVariant::parseTextOrThrow<OfficeJson>(stored->toStdString());
            anchor = {decodeOfficeCell(value.at(0), store_), value.at(1).get<bool>(), value.at(2).get<bool>()};
        }
        while (qint64(row.cells.size()) < m.lastColumn + 1) row.cells.push_back(kEmptyCell);
        for (qint64 c = m.firstColumn; c <= m.lastColumn; ++c) row.cells[size_t(c)] = anchor;
    }
}

// ---- listing ----

XlsxExtractionSession::XlsxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits)
    : OfficeExtractionSession(path, std::move(dir), limits) {}

// A unit stream that is still alive reads through the row reader and closes the merges when it is
// destroyed, so it has to go before them.
XlsxExtractionSession::~XlsxExtractionSession() {
    dropUnit();
    rowIterator_.reset();
    unitMerges_.reset();
}

// The order matters: listing the sheets in readWorkbook() already reads cells, which look up
// shared strings and formats.
void XlsxExtractionSession::prepare(CancelToken &token) {
    strings_ = std::make_unique<SpilledStringTable>(store_, namer());
    styles_ = std::make_unique<SpilledStringTable>(store_, namer());
    // Set once both tables exist, so that close() does not touch them after an earlier failure.
    tablesOpen_ = true;
    readSharedStrings(token);
    formats_.read(package(), *styles_, token);
    readWorkbook(token);
}

// Adds one entry per "si", empty ones too, because cells refer to them by position. The "t" runs
// inside an entry are joined. Without the part the table stays empty, and a cell that refers to it
// throws.
void XlsxExtractionSession::readSharedStrings(CancelToken &token) {
    if (!package().hasPart(kSharedStrings)) return;
    const std::unique_ptr<XmlEventReader> events = package().events(kSharedStrings, token);
    std::unique_ptr<OfficeText> text;
    bool inText = false;
    while (std::optional<XmlEvent> e = events->next()) {
        if (isStart(*e, "si")) {
            text = std::make_unique<OfficeText>(package(), store_);
        } else if (isStart(*e, "t")) {
            inText = true;
        } else if (isEnd(*e, "t")) {
            inText = false;
        } else if (isEnd(*e, "si") && text) {
            const OfficeCell value = text->finish();
            text.reset();
            if (const auto *s = std::get_if<QString>(&value)) {
                strings_->add(*s);
            } else {
                // A spilled string is passed on piece by piece instead of being joined in memory.
                OfficeCellPieces pieces(value, token);
                strings_->addPieces([&pieces] { return pieces.next(); });
            }
        } else if (e->kind == XmlEvent::Kind::text && text && inText) {
            text->append(e->text);
        }
    }
}

void XlsxExtractionSession::readWorkbook(CancelToken &token) {
    const std::unique_ptr<XmlEventReader> events = package().events(kWorkbook, token);
    while (std::optional<XmlEvent> e = events->next()) {
        if (isStart(*e, "workbookPr")) {
            const QString value = xmlAttribute(*e, QStringLiteral("date1904")).value_or(QString());
            // Stands before the sheets in the workbook part, so it is known when listSheet()
            // formats the first rows' dates.
            date1904_ = value == QLatin1String("1") || value == QLatin1String("true");
        } else if (isStart(*e, "sheet")) {
            const std::optional<QString> id = xmlAttribute(*e, QStringLiteral("r:id"));
            const std::optional<QString> name = xmlAttribute(*e, QStringLiteral("name"));
            const std::optional<QString> target = id ? package().target(kWorkbook, *id, token) : std::nullopt;
            if (!id || !name || !target) throwDecodeFailed();
            listSheet(*target, *name, token);
        }
    }
}

std::vector<XlsxMerge> XlsxExtractionSession::readMerges(const QString &path, CancelToken &token) {
    std::vector<XlsxMerge> out;
    OfficeLineReader lines(store_, path, 0, std::numeric_limits<qint64>::max(), token);
    while (std::optional<QByteArray> line = lines.next()) {
        if (line->isEmpty()) continue;
        out.push_back(XlsxMerge::fromJson(JsonVariant::parseTextOrThrow<OfficeJson>(std::string_view(line->constData(), std::size_t(line->size())))));
    }
    return out;
}

// Walks the sheet once to find its width, row numbers and ranges, then writes the header and adds
// the units. The inflated copy stays, as the units name it and are read from it later.
void XlsxExtractionSession::listSheet(const QString &part, const QString &name, CancelToken &token) {
    const QString file = package().inflatePartToScratch(part, token);
    SpilledStringTable rowNumbers(store_, namer());
    closeOfficeResources({[&] {
                              std::vector<XlsxRow> candidates;
                              qint64 count = 0;
                              qint64 columns = 0;
                              QString mergesPath;
                              {
                                  OfficeRowsWriter merges(package());
                                  mergesPath = merges.path();
                                  RowReader::Options options;
                                  // A header takes at most three rows, so no other values are
                                  // needed in this walk.
                                  options.materializeBefore = 3;
                                  options.onMerge = [&merges](const XlsxMerge &m) { merges.record(m.toJson()); };
                                  RowReader rows(*this, file, token, std::move(options));
                                  while (std::optional<XlsxRow> row = rows.next()) {
                                      if (candidates.size() < 3) candidates.push_back(*row);
                                      // Kept in a spilled table and indexed by ordinal, so a sheet
                                      // with very many rows does not hold their numbers in memory.
                                      rowNumbers.add(QString::number(row->number));
                                      columns = std::max(columns, row->columns);
                                      ++count;
                                  }
                                  // The file must be complete before writeHeader() reads the
                                  // ranges back; the rows had to be read to the end first to get
                                  // them all.
                                  merges.close();
                              }
                              // A sheet without values writes no header and gets no row units, but
                              // may still get one for its charts.
                              const Header header =
                                  count > 0 ? writeHeader(candidates, mergesPath, columns, token) : Header{};
                              // Start and end are ordinals of kept rows, end excluded. The header
                              // rows are left out, so a sheet with nothing below them has no row
                              // unit.
                              for (qint64 start = header.depth; start < count; start += kRowsPerUnit) {
                                  const qint64 end = std::min(start + kRowsPerUnit, count);
                                  std::vector<qint64> numbers;
                                  for (qint64 i = start; i < end; ++i)
                                      numbers.push_back(officeLabel(rowNumbers.textAt(i), token).toLongLong());
                                  // Uses the sheet's own row numbers, gaps included: six columns
                                  // and rows 2 to 201 of "Sales" give "Sheet Sales!A2:F201".
                                  const QString locator = QStringLiteral("Sheet ") + name + QStringLiteral("!A") +
                                                          QString::number(numbers.front()) + QLatin1Char(':') +
                                                          xlsxColumnLetters(columns) + QString::number(numbers.back());
                                  addUnit(OfficeJson{{"kind", "sheet"},
                                                     {"part", part.toStdString()},
                                                     {"file", file.toStdString()},
                                                     {"merges", mergesPath.toStdString()},
                                                     {"header", header.path.toStdString()},
                                                     {"headerEnd", header.length},
                                                     {"columns", columns},
                                                     {"start", start},
                                                     {"end", end},
                                                     {"first", numbers.front()},
                                                     {"rowNumbers", numbers},
                                                     {"locator", locator.toStdString()}});
                              }
                              bool charts = false;
                              // Stops at the first chart; one is enough for the unit, which looks
                              // them all up again when it is rendered.
                              chartParts(part, token, [&](const QString &) {
                                  charts = true;
                                  return false;
                              });
                              if (charts)
                                  addUnit(OfficeJson{{"kind", "chart"},
                                                     {"part", part.toStdString()},
                                                     {"locator", (QStringLiteral("Sheet ") + name + QStringLiteral(" chart")).toStdString()}});
                          },
                          [&] { rowNumbers.close(); }});
}

// Visits charts related to the sheet directly or placed in one of its drawings. The visitor
// returns false to stop, which also ends the reading of the drawing.
void XlsxExtractionSession::chartParts(const QString &sheetPart, CancelToken &token,
                                       const std::function<bool(const QString &)> &visit) {
    package().relationships(sheetPart, token, [&](const OfficeRelationship &r) {
        if (r.type == QLatin1String("chart")) return visit(r.target);
        if (r.type != QLatin1String("drawing")) return true;
        const std::unique_ptr<XmlEventReader> events = package().events(r.target, token);
        while (std::optional<XmlEvent> e = events->next()) {
            if (!isStart(*e, "chart")) continue;
            const std::optional<QString> id = xmlAttribute(*e, QStringLiteral("r:id"));
            if (!id) continue;
            if (const std::optional<QString> target = package().target(r.target, *id, token))
                if (!visit(*target)) return false;
        }
        return true;
    });
}

// The text of every chart of a sheet, in passages of at most 65,536 code units.
class XlsxExtractionSession::ChartUnitStream : public OfficeUnitStream {
public:
    // Gathers the chart parts at once but opens none; next() inflates them one at a time.
    ChartUnitStream(XlsxExtractionSession &session, const OfficeJson &unit, CancelToken &token)
        : session_(session), token_(token), builder_(stringOf(unit, "locator")) {
        session.chartParts(stringOf(unit, "part"), token, [this](const QString &chart) {
            charts_.push_back(chart);
            return true;
        });
    }
    std::optional<UnitBatch> next() override {
        for (;;) {
            // Comes before more text is appended, so little more than one batch waits at a time,
            // and before takeRest(), which throws while too much is left.
            if (std::optional<PassageBatch> full = builder_.drainOne()) return std::move(*full);
            if (reader_) {
                if (reader_->moveNext()) {
                    builder_.append(reader_->current());
                    continue;
                }
                // Moved out before closing, so a close that throws is not repeated by the next
                // call.
                const std::unique_ptr<OfficeChartReader> done = std::move(reader_);
                done->close();
            }
            if (at_ < charts_.size()) {
                const QString copy = session_.package().inflatePartToScratch(charts_[at_++], token_);
                reader_ = OfficeChartReader::openSource(copy, session_.store_, token_);
                continue;
            }
            // The rest is taken once, after the last chart. All charts share one builder, so a
            // passage may hold the end of one chart and the start of the next.
            if (ended_) return std::nullopt;
            ended_ = true;
            if (std::optional<PassageBatch> rest = builder_.takeRest()) return std::move(*rest);
            return std::nullopt;
        }
    }

private:
    XlsxExtractionSession &session_;
    CancelToken &token_;
    UnitTextBuilder builder_;
    std::vector<QString> charts_;
    size_t at_ = 0;
    std::unique_ptr<OfficeChartReader> reader_;
    bool ended_ = false;
};

// Decides how many of the first one to three rows form the header and merges them into a single
// row. Expects at least one candidate and changes the candidates as it fills in ranges.
XlsxExtractionSession::Header XlsxExtractionSession::writeHeader(std::vector<XlsxRow> &candidates,
                                                                 const QString &mergesPath, qint64 columns,
                                                                 CancelToken &token) {
    XlsxRow &top = candidates.front();
    const size_t width = size_t(columns);
    // The id of the range over each cell, row by row; empty where there is none.
    std::vector<std::vector<std::optional<qint64>>> coverage(candidates.size(),
                                                             std::vector<std::optional<qint64>>(width));
    const auto hasValueAt = [](const XlsxRow &row, size_t j) { return j < row.cells.size() && row.cells[j].hasValue; };
    bool spillOver = false;
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].number > top.number + 2) continue;
        // True if a lower row has a value under an empty top cell, as with "Region", "" above "",
        // "Q1". Has to be checked before the ranges are filled in, which would change what counts
        // as empty.
        for (size_t j = 0; j < candidates[i].cells.size(); ++j)
            if (candidates[i].cells[j].hasValue && !hasValueAt(top, j)) spillOver = true;
    }
    bool topMerged = false;
    for (const XlsxMerge &m : readMerges(mergesPath, token)) {
        if (m.firstRow <= top.number && top.number <= m.lastRow) topMerged = true;
        const XlsxRow *anchorRow = nullptr;
        for (const XlsxRow &row : candidates)
            if (row.number == m.firstRow) {
                anchorRow = &row;
                break;
            }
        // The range starts outside the candidates, or beyond the last value of its row, so there
        // is nothing to copy.
        if (!anchorRow || qint64(anchorRow->cells.size()) <= m.firstColumn) continue;
        // A copy, because the loop below may grow or overwrite the very row it comes from.
        const XlsxCell anchor = anchorRow->cells[size_t(m.firstColumn)];
        for (size_t i = 0; i < candidates.size(); ++i) {
            XlsxRow &row = candidates[i];
            if (row.number < m.firstRow || row.number > m.lastRow) continue;
            while (row.cells.size() < width) row.cells.push_back(kEmptyCell);
            for (qint64 j = m.firstColumn; j <= std::min(m.lastColumn, columns - 1); ++j) {
                coverage[i][size_t(j)] = m.id;
                row.cells[size_t(j)] = anchor;
            }
        }
    }
    qint64 depth = 1;
    if (topMerged || spillOver) {
        // Counts the leading rows whose values are all text or lie under a range. A merged 2024
        // above text labels passes, a row with a plain number stops the count, and so a number in
        // the third row leaves a depth of 2.
        qint64 passing = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            bool passes = true;
            for (size_t j = 0; j < candidates[i].cells.size(); ++j) {
                const XlsxCell &c = candidates[i].cells[j];
                if (c.hasValue && !c.isText && !(j < width && coverage[i][j])) passes = false;
            }
            if (!passes) break;
            ++passing;
        }
        // The top row is the header even if it holds plain numbers.
        depth = std::max<qint64>(passing, 1);
    }
    if (depth > 1 && !topMerged) {
        while (top.cells.size() < width) top.cells.push_back(kEmptyCell);
        XlsxCell last = kEmptyCell;
        // Without ranges, a group label is taken to hold until the next one: "Q1", "", "Q2", ""
        // becomes Q1, Q1, Q2, Q2. Cells before the first label stay empty.
        for (XlsxCell &c : top.cells) {
            if (c.hasValue) {
                last = c;
            } else {
                c = last;
            }
        }
    }
    OfficeRowsWriter writer(package());
    // The header is stored as one row in the record format that OfficeRowReader reads back for
    // each unit, under the number of the top row.
    writer.record(OfficeJson::array({"row", top.number}));
    for (size_t j = 0; j < width; ++j) {
        OfficeText text(package(), store_);
        bool first = true;
        for (qint64 k = 0; k < depth; ++k) {
            const XlsxRow &row = candidates[size_t(k)];
            if (!hasValueAt(row, j)) continue;
            // A range that spans rows gives its label once: "Region" over A1:A2 stays "Region".
            // Different cells are joined, so "2024" above "Q1" becomes "2024 / Q1".
            if (k > 0 && coverage[size_t(k)][j] && coverage[size_t(k)][j] == coverage[size_t(k - 1)][j]) continue;
            if (!first) text.append(QStringLiteral(" / "));
            first = false;
            OfficeCellPieces pieces(row.cells[j].value, token);
            while (std::optional<QString> piece = pieces.next()) text.append(*piece);
        }
        writer.record(OfficeJson::array({"cell", encodeOfficeCell(text.finish(true))}));
    }
    writer.record(OfficeJson::array({"end"}));
    writer.close();
    // The length becomes the unit's headerEnd, and the depth is the ordinal of the first data row.
    return {writer.path(), writer.end(), depth};
}

std::unique_ptr<OfficeUnitStream> XlsxExtractionSession::render(const OfficeJson &unit, CancelToken &token) {
    if (unit.at("kind").get<std::string>() == "chart") return std::make_unique<ChartUnitStream>(*this, unit, token);
    return std::make_unique<RowUnitStream>(*this, unit, token);
}

// Position and part name stay behind, but activate() also asks for an open reader, so the next row
// unit starts the sheet afresh.
void XlsxExtractionSession::closeCursor() {
    rowIterator_.reset();
}

// The members are moved out and the flag is cleared before anything is closed, so a second call
// finds nothing left of them. The base class closes last, as the others work with its package and
// store.
void XlsxExtractionSession::close() {
    std::unique_ptr<UnitMerges> merges = std::move(unitMerges_);
    std::unique_ptr<OfficeIndex> anchors = std::move(anchors_);
    const bool tables = tablesOpen_;
    tablesOpen_ = false;
    closeOfficeResources({[this] { closeCursor(); },
                          [&] {
                              if (merges) merges->close();
                          },
                          [&] {
                              if (tables) strings_->close();
                          },
                          [&] {
                              if (tables) styles_->close();
                          },
                          [&] {
                              if (anchors) anchors->close();
                          },
                          [this] { OfficeExtractionSession::close(); }});
}
