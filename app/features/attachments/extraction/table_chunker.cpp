#include "table_chunker.h"

#include "features/attachments/attachment_chunker.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kMaxPending = 128;
constexpr qsizetype kStringSlice = 4096;

qint64 weightOf(const QString &text) { return AttachmentChunker::weight(text); }

// Writes `text` as escape() gives it ("|" as "\\|", each run of line ends as one space) at `out`,
// counting its ASCII digits into `digits` (what the escape writes is never a digit); the end of
// what was written.
QChar *writeEscaped(QChar *out, QStringView text, qint64 &digits) {
    bool lineEnd = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Most units need no escape: every one past '\r' but '|'.
        if (u > '\r' && u != '|') {
            digits += char16_t(u - u'0') <= 9;
            lineEnd = false;
            *out++ = c;
            continue;
        }
        if (u == '\r' || u == '\n') {
            if (!lineEnd) *out++ = QLatin1Char(' ');
            lineEnd = true;
            continue;
        }
        lineEnd = false;
        if (u == '|') *out++ = QLatin1Char('\\');
        *out++ = c;
    }
    return out;
}

// Whether `text` needs no escape (no unit at or below '\r', no '|'), adding its ASCII digits to
// `digits`: one pass without branches, four units a word or more.
bool plainText(QStringView text, qint64 &digits) {
    constexpr quint64 kOnes = 0x0001000100010001ull;
    constexpr quint64 kHigh = 0x8000800080008000ull;
    // The high bit of each unit of `x` at least `v` (at most 0x8000): setting it first keeps a
    // unit's subtraction from borrowing from the next.
    const auto atLeast = [](quint64 x, quint64 v) { return (((x | kHigh) - v * kOnes) | x) & kHigh; };
    const char16_t *const units = text.utf16();
    const qsizetype n = text.size();
    qint64 counted = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight units a step where the processor has the instructions: a digit is a unit whose
    // distance past '0' saturates to zero at 9, an escape one at or below '\r', or '|'.
    __m128i digitLanes = _mm_setzero_si128();  // each lane counts down by one a digit
    __m128i escapeLanes = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (qsizetype steps = 0; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i digit = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, _mm_set1_epi16('0')), _mm_set1_epi16(9)), zero);
        digitLanes = _mm_add_epi16(digitLanes, digit);
        escapeLanes = _mm_or_si128(escapeLanes, _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16('\r')), zero),
                                                             _mm_cmpeq_epi16(x, _mm_set1_epi16('|'))));
        // A lane's count stays well within 16 bits: it is added up every 4,096 steps.
        if (++steps == 4096 || i + 16 > n) {
            alignas(16) qint16 lanes[8];
            _mm_store_si128(reinterpret_cast<__m128i *>(lanes), digitLanes);
            for (const qint16 lane : lanes) counted -= lane;
            digitLanes = zero;
            steps = 0;
        }
    }
    quint64 escapes = _mm_movemask_epi8(escapeLanes) ? kHigh : 0;
#else
    quint64 escapes = 0;
#endif
    for (; i + 4 <= n; i += 4) {
        quint64 x;
        std::memcpy(&x, units + i, sizeof x);
        // One high bit a digit; the multiply sums the four into the top unit.
        counted += qint64((((atLeast(x, '0') & ~atLeast(x, '9' + 1)) >> 15) * kOnes) >> 48);
        escapes |= ~atLeast(x, '\r' + 1) | ~atLeast(x ^ ('|' * kOnes), 1);
    }
    bool plain = (escapes & kHigh) == 0;
    for (; i < n; ++i) {
        const char16_t u = units[i];
        counted += char16_t(u - u'0') <= 9;
        plain &= (u > '\r') & (u != '|');
    }
    digits += counted;
    return plain;
}

// Trims the end as a standard trim does: U+0085 (NEXT LINE) is whitespace here.
void trimEnd(QString &text) {
    qsizetype end = text.size();
    while (end > 0 && isTrimWhitespace(text.at(end - 1).unicode())) --end;
    text.truncate(end);
}

// Slices of one cell: strings of at most 4,096 code units, a spilled text's own slices.
class CellSlices {
public:
    CellSlices(const TableCell &cell, CancelToken &token) : token_(token) {
        if (const auto *s = std::get_if<QString>(&cell)) {
            text_ = *s;
        } else {
            spilled_ = std::make_unique<SpilledTextSlices>(std::get<SpilledText>(cell), token);
        }
    }
    std::optional<QString> next() {
        if (spilled_) return spilled_->next();
        if (at_ >= text_.size()) return std::nullopt;
        token_.check();
        const QString rest = text_.mid(at_);
        qsizetype cut = safeTextCut(rest, kStringSlice, false);
        if (cut == 0) cut = std::min<qsizetype>(rest.size(), 2);
        at_ += cut;
        return rest.left(cut);
    }

private:
    CancelToken &token_;
    QString text_;
    qsizetype at_ = 0;
    std::unique_ptr<SpilledTextSlices> spilled_;
};

}  // namespace

struct TableChunker::Grouping {
    Grouping(qint64 row, TableRow::Reader header, TableRow::Reader cells, qint64 columns)
        : row(row), headerCells(std::move(header)), rowCells(std::move(cells)), columns(columns) {}
    qint64 row = 0;
    TableRow::Reader headerCells;
    TableRow::Reader rowCells;
    qint64 columns = 0;
    qint64 i = 1;
    qint64 headerRead = 0;  // header cells taken from headerCells
    QString label0;
    TableCell cell0;
    Record group;
    qint64 running = 0;
    int key = 0;
    bool done = false;
};

struct TableChunker::Pieces {
    Record record;
    Pending pending;
    QString rowLabel;
    // The passages' common start (the header and the row label) and its weight, made once a row.
    QString lead;
    qint64 leadWeight = 0;
    size_t cell = 0;
    std::unique_ptr<CellSlices> slices;
    QString escaped;
    bool flag = false;
};

struct TableChunker::HeaderLayout {
    std::optional<QStringList> wholeLabels;
    bool wholeLabelsMade = false;
    std::vector<QString> labels;
    qint64 labelUnits = 0;
    bool groupsTried = false;
    std::vector<ColumnGroup> groups;
};

TableChunker::TableChunker(CancelToken &token, qint64 firstRow, std::shared_ptr<const TableRow> header,
                           Locator locator, RowSource rows, int maxTokens, qint64 cachedLabelUnits,
                           std::shared_ptr<HeaderLayout> layout)
    : token_(token),
      header_(std::move(header)),
      locator_(std::move(locator)),
      rows_(std::move(rows)),
      budget_(qint64(maxTokens) * 3),
      half_(budget_ / 2),
      labelCap_(std::min<qint64>(budget_ / 12, 120)),
      headerCells_(header_->count()),
      layout_(layout ? std::move(layout) : std::make_shared<HeaderLayout>()),
      wholeLabels_(layout_->wholeLabels),
      wholeLabelsMade_(layout_->wholeLabelsMade),
      cachedLabelUnits_(cachedLabelUnits),
      headerLabels_(layout_->labels),
      headerLabelUnits_(layout_->labelUnits),
      nextRowNumber_(firstRow),
      columnGroupsTried_(layout_->groupsTried),
      columnGroups_(layout_->groups) {}

TableChunker::~TableChunker() = default;

QString TableChunker::escape(const QString &text) {
    // Most cells have nothing to escape: they come back shared, without a copy or a regex pass.
    // One pass looks for the three, not a scan for each.
    const auto special = [](QChar c) { return c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    if (std::none_of(text.cbegin(), text.cend(), special)) return text;
    QString out = text;
    out.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    static const QRegularExpression lineEnds(QStringLiteral("[\\r\\n]+"));
    out.replace(lineEnds, QStringLiteral(" "));
    return out;
}

qsizetype TableChunker::fit(const QString &text, qint64 allowance) {
    const qsizetype n = text.size();
    qsizetype count = 0;
    qint64 sum = 0;
    // Whole runs first: a unit weighs at most 2, so a run of half the allowance left fits all the
    // same unit by unit. The last unit is left to the loop, which never takes a high surrogate there.
    for (;;) {
        const qint64 run = std::min<qint64>((allowance - sum) / 2, n - 1 - count);
        if (run < 16) break;
        sum += AttachmentChunker::weight(QStringView(text).sliced(count, qsizetype(run)));
        count += qsizetype(run);
    }
    while (count < n) {
        const QChar c = text.at(count);
        if (count == n - 1 && c.isHighSurrogate()) break;
        const qint64 add = (c.unicode() >= '0' && c.unicode() <= '9') ? 2 : 1;
        if (sum + add > allowance) break;
        sum += add;
        ++count;
    }
    if (count >= 1 && count <= n - 1 && text.at(count - 1).isHighSurrogate()) --count;
    if (count >= 1 && count <= n - 1 && text.at(count - 1) == QLatin1Char('\\') && text.at(count) == QLatin1Char('|'))
        --count;
    return count;
}

QString TableChunker::prefix(const QStringList &labels) {
    QStringList dashes;
    for (qsizetype i = 0; i < labels.size(); ++i) dashes.append(QStringLiteral("---"));
    return QStringLiteral("| ") + labels.join(QStringLiteral(" | ")) + QStringLiteral(" |\n| ") +
           dashes.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

// An escaped text cut to `cap` weight, an ellipsis marking the cut.
QString TableChunker::capped(const QString &escaped, qint64 cap) {
    if (weightOf(escaped) <= cap) return escaped;
    return escaped.left(fit(escaped, std::max<qint64>(cap - 1, 0))) + QChar(0x2026);
}

QString TableChunker::label(const TableCell &cell, qint64 cap) {
    CellSlices slices(cell, token_);
    QString out;
    while (std::optional<QString> slice = slices.next()) {
        const QString joined = out + escape(*slice);
        if (weightOf(joined) > cap) return capped(joined, cap);
        out = joined;
    }
    return out;
}

void TableChunker::emitPending(Pending &pending) {
    // The text moves into the passage rather than being copied: every caller restarts the rows
    // or drops the pending next.
    QString text = std::move(pending.text);
    pending.text = QString();
    trimEnd(text);
    ready_.push_back(ExtractedPassage{std::move(text), locator_(pending.first, pending.last)});
}

TableChunker::Pending &TableChunker::pendingAtEnd(int key) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first == key) {
            pending_.splice(pending_.end(), pending_, it);
            return pending_.back().second;
        }
    }
    if (qsizetype(pending_.size()) >= kMaxPending) {
        Pending oldest = std::move(pending_.front().second);
        pending_.pop_front();
        if (oldest.hasRows()) emitPending(oldest);
    }
    putPending(key, Pending{});
    return pending_.back().second;
}

void TableChunker::Pending::restart(const QString &newPrefix) {
    text = newPrefix;
    prefix = newPrefix;
    prefixWeight = weightOf(newPrefix);
    textWeight = prefixWeight;
}

void TableChunker::putPending(int key, Pending pending) {
    if (spareNodes_.empty()) {
        pending_.emplace_back(key, std::move(pending));
        return;
    }
    pending_.splice(pending_.end(), spareNodes_, spareNodes_.begin());
    pending_.back().first = key;
    pending_.back().second = std::move(pending);
}

QString TableChunker::headerLabel(Grouping &g, qint64 i) {
    if (i < qint64(headerLabels_.size())) return headerLabels_[size_t(i)];
    // Past the cached labels the row's own header reader catches up and labels the cell.
    std::optional<TableCell> h;
    while (g.headerRead <= i) {
        h = g.headerCells.next();
        ++g.headerRead;
        if (!h) break;
    }
    QString lab = h && g.headerRead == i + 1 ? label(*h, labelCap_) : QString();
    if (i == qint64(headerLabels_.size()) && headerLabelUnits_ + lab.size() + 8 <= cachedLabelUnits_) {
        headerLabelUnits_ += lab.size() + 8;
        headerLabels_.push_back(lab);
    }
    return lab;
}

bool TableChunker::columnGroupsReady() {
    if (columnGroupsTried_) return !columnGroups_.empty();
    if (headerCells_ < 1 || qint64(headerLabels_.size()) < headerCells_) return false;
    columnGroupsTried_ = true;
    // The grouping below, over the cached labels alone.
    std::vector<ColumnGroup> groups;
    const QString &label0 = headerLabels_[0];
    ColumnGroup group{{label0}, 1, 1, 0, {}};
    qint64 running = weightOf(label0) + 13;
    for (qint64 i = 1; i < headerCells_; ++i) {
        const QString &lab = headerLabels_[size_t(i)];
        const qint64 w = weightOf(lab);
        if (running + w + 9 <= half_) {
            group.labels.append(lab);
            group.end = i + 1;
            running += w + 9;
            continue;
        }
        // Column by column such a row fails where it gets to, after the groups before it.
        if (group.labels.size() == 1) return false;
        const int key = group.key + 1;
        groups.push_back(std::move(group));
        group = ColumnGroup{{label0, lab}, i, i + 1, key, {}};
        running = weightOf(label0) + 13 + w + 9;
    }
    groups.push_back(std::move(group));
    for (ColumnGroup &g : groups) g.prefix = prefix(g.labels);
    columnGroups_ = std::move(groups);
    nextGroup_ = columnGroups_.size();
    return true;
}

std::optional<TableChunker::Record> TableChunker::nextRecord() {
    for (;;) {
        if (nextGroup_ < columnGroups_.size()) {
            token_.check();
            const ColumnGroup &cg = columnGroups_[nextGroup_++];
            if (groupText_) {
                const qsizetype end = std::min<qsizetype>(cg.end, row_->count());
                if (!packText(cg.labels, &cg.prefix, cg.key, groupRow_, cg.start, end))
                    return textRecord(cg.labels, &cg.prefix, cg.key, groupRow_, cg.start, end);
                // Back to next() when a passage is ready, so that rows are pulled only as asked.
                if (!ready_.empty()) return std::nullopt;
                continue;
            }
            // The cells' vector of the last record packed is reused: one allocation less a group.
            Record record{cg.labels, std::move(spareCells_), groupRow_, cg.key, &cg.prefix};
            record.cells.clear();
            // Past the first, every cell is in one group only; cells past the row's own are left
            // out (they are empty).
            const qint64 end = std::min<qint64>(cg.end, qint64(groupCells_.size()));
            record.cells.reserve(size_t(std::max<qint64>(end - cg.start, 0) + 1));
            record.cells.push_back(groupCells_.empty() ? TableCell(QString()) : groupCells_[0]);
            for (qint64 i = cg.start; i < end; ++i) record.cells.push_back(std::move(groupCells_[size_t(i)]));
            return record;
        }
        if (grouping_ && !grouping_->done) {
            Grouping &g = *grouping_;
            if (g.i >= g.columns) {
                g.done = true;
                return std::move(g.group);
            }
            token_.check();
            const qint64 i = g.i++;
            QString lab;
            if (i < headerCells_) {
                lab = headerLabel(g, i);
            } else {
                lab = QStringLiteral("Column ") + QString::number(i + 1);
            }
            std::optional<TableCell> cell = g.rowCells.next();
            TableCell value = cell ? std::move(*cell) : TableCell(QString());
            const qint64 w = weightOf(lab);
            if (g.running + w + 9 <= half_) {
                g.group.labels.append(lab);
                g.group.cells.push_back(std::move(value));
                g.running += w + 9;
                continue;
            }
            if (g.group.labels.size() == 1) throw std::invalid_argument("Table chunk budget cannot hold two columns");
            Record out = std::move(g.group);
            g.key = i < headerCells_ ? g.key + 1 : -1;
            g.group = Record{{g.label0, lab}, {g.cell0, std::move(value)}, g.row, g.key};
            g.running = weightOf(g.label0) + 13 + w + 9;
            return out;
        }
        grouping_.reset();
        groupCells_.clear();
        groupText_ = false;
        if (rowsEnded_) return std::nullopt;
        std::optional<TableRow> row = rows_();
        if (!row) {
            rowsEnded_ = true;
            return std::nullopt;
        }
        token_.check();
        row_ = std::move(row);
        const qint64 number = nextRowNumber_++;
        if (wholeLabels_ && row_->count() <= headerCells_ && row_->allText()) {
            // The columns past the row's own are empty, as the record below pads them.
            const qsizetype count = row_->count();
            if (!packText(*wholeLabels_, nullptr, 0, number, 1, count))
                return textRecord(*wholeLabels_, nullptr, 0, number, 1, count);
            if (!ready_.empty()) return std::nullopt;
            continue;
        }
        if (wholeLabels_ && row_->count() <= headerCells_) {
            Record record{*wholeLabels_, {}, number, 0};
            record.cells.reserve(size_t(headerCells_));
            TableRow::Reader cells = row_->cells(token_);
            while (std::optional<TableCell> cell = cells.next()) record.cells.push_back(std::move(*cell));
            while (qint64(record.cells.size()) < headerCells_) record.cells.push_back(QString());
            return record;
        }
        if (row_->allText() && row_->count() <= headerCells_ && columnGroupsReady()) {
            groupText_ = true;
            groupRow_ = number;
            nextGroup_ = 0;
            continue;
        }
        if (!row_->spilled() && row_->count() <= headerCells_ && columnGroupsReady()) {
            // The row is not read again: its cells move over rather than being copied.
            row_->moveHeldInto(groupCells_, token_);
            groupRow_ = number;
            nextGroup_ = 0;
            continue;
        }
        grouping_ = std::make_unique<Grouping>(number, header_->cells(token_), row_->cells(token_),
                                               std::max(headerCells_, row_->count()));
        Grouping &g = *grouping_;
        g.label0 = headerCells_ > 0 ? headerLabel(g, 0) : QStringLiteral("Column 1");
        std::optional<TableCell> c0 = g.rowCells.next();
        g.cell0 = c0 ? std::move(*c0) : TableCell(QString());
        g.group = Record{{g.label0}, {g.cell0}, number, 0};
        g.running = weightOf(g.label0) + 13;
        g.columns = std::max<qint64>(g.columns, 1);
    }
}

TableChunker::Pending &TableChunker::pendingFor(const QStringList &labels, const QString *prefixLines, int group,
                                               qint64 row) {
    // Worked on where it lies, as the most recently updated: a row moves no passage around.
    Pending &pending = pendingAtEnd(group);
    // The same labels make the same prefix: it is built only when they change. The record's list
    // is kept either way, so that the next row's, shared with it, compares at once.
    if (pending.prefix.isEmpty() || pending.labels != labels) {
        const QString p = prefixLines ? *prefixLines : prefix(labels);
        if (pending.prefix != p) {
            if (pending.hasRows()) emitPending(pending);
            pending.restart(p);
            pending.first = row;
        }
    }
    // Most rows bring the list the pending already shares: assigning it would cost two atomics.
    if (pending.labels.constData() != labels.constData() || pending.labels.size() != labels.size())
        pending.labels = labels;
    return pending;
}

// The row's line, "| a | b |" with the cells escaped and the columns past `filled` empty, written
// straight into one reused buffer (a row costs a pass over its text, not a string and an append
// per cell), with its weight; `cell(out, c, digits)` writes cell c below `filled` at `out`, adding
// its digits, and gives the end of what it wrote.
template <typename CellWriter>
QStringView TableChunker::writeLine(qsizetype columns, qsizetype filled, qsizetype textUnits, CellWriter cell,
                                    qint64 &lineWeight) {
    // An escape at most doubles a cell; the line feed included.
    const qsizetype room = 5 + 3 * std::max<qsizetype>(columns - 1, 0) + 2 * textUnits;
    if (line_.size() < room) line_.resize(room);
    QChar *const begin = line_.data();
    QChar *out = begin;
    qint64 digits = 0;
    *out++ = QLatin1Char('|');
    *out++ = QLatin1Char(' ');
    for (qsizetype c = 0; c < filled; ++c) {
        if (c > 0) {
            *out++ = QLatin1Char(' ');
            *out++ = QLatin1Char('|');
            *out++ = QLatin1Char(' ');
        }
        out = cell(out, c, digits);
    }
    // The columns the record leaves out are empty: their separators are copied in one go.
    const qsizetype empty = columns - std::max<qsizetype>(filled, 1);
    if (empty > 0) {
        while (emptySeparators_.size() < 3 * empty) emptySeparators_ += QStringLiteral(" | ");
        std::copy_n(emptySeparators_.constData(), 3 * empty, out);
        out += 3 * empty;
    }
    *out++ = QLatin1Char(' ');
    *out++ = QLatin1Char('|');
    // A line's weight is its length and its digits, all of which are the cells'.
    lineWeight = (out - begin) + digits;
    return QStringView(begin, out - begin);
}

bool TableChunker::makeRoom(Pending &pending, qint64 lineWeight, qint64 row) {
    if (pending.prefixWeight + lineWeight + 1 > budget_) return false;
    if (pending.textWeight + lineWeight + 1 > budget_) {
        emitPending(pending);
        pending.clearRows();
    }
    if (!pending.hasRows()) {
        pending.first = row;
        // A passage's text never outgrows its budget's weight: one allocation a passage.
        pending.text.reserve(budget_ + 1);
    }
    return true;
}

bool TableChunker::addLine(Pending &pending, QStringView line, qint64 lineWeight, qint64 row) {
    if (!makeRoom(pending, lineWeight, row)) return false;
    // The line buffer has room for the line feed past the line.
    *const_cast<QChar *>(line.data() + line.size()) = QLatin1Char('\n');
    pending.text += QStringView(line.data(), line.size() + 1);
    pending.textWeight += lineWeight + 1;
    pending.last = row;
    return true;
}

bool TableChunker::packText(const QStringList &labels, const QString *prefixLines, int group, qint64 row,
                            qsizetype firstCell, qsizetype endCell) {
    token_.check();
    Pending &pending = pendingFor(labels, prefixLines, group, row);
    const TableRow &cells = *row_;
    // The first column, then those of [firstCell, endCell).
    const qsizetype filled = 1 + std::max<qsizetype>(endCell - firstCell, 0);
    const qsizetype columns = std::max(qsizetype(labels.size()), filled);
    const auto text = [&](qsizetype c) {
        if (c == 0) return cells.count() > 0 ? cells.textAt(0) : QStringView();
        return cells.textAt(firstCell + c - 1);
    };
    // The group's cells lie one after the other in the row, a comma between two: one pass over
    // them and the first tells whether any needs an escape and counts their digits.
    const QStringView first = text(0);
    const QStringView rest = endCell > firstCell ? QStringView(cells.textAt(firstCell).begin(),
                                                              cells.textAt(endCell - 1).end())
                                                 : QStringView();
    // The first cell is in every group of the row: it is looked at once a row.
    if (firstCellRow_ != row) {
        firstCellRow_ = row;
        firstCellDigits_ = 0;
        firstCellPlain_ = plainText(first, firstCellDigits_);
    }
    qint64 digits = firstCellDigits_;
    const bool plain = firstCellPlain_ & plainText(rest, digits);
    // The rest holds a unit between two cells.
    const qsizetype units = first.size() + rest.size() - std::max<qsizetype>(endCell - firstCell - 1, 0);
    if (!plain) {
        qint64 lineWeight = 0;
        const QStringView line = writeLine(
            columns, filled, units, [&](QChar *out, qsizetype c, qint64 &d) { return writeEscaped(out, text(c), d); },
            lineWeight);
        return addLine(pending, line, lineWeight, row);
    }
    // Nothing to escape: the line's length and weight are known before it is written, and it is
    // written straight into the passage.
    const qsizetype length = 4 + units + 3 * (columns - 1);
    const qint64 lineWeight = length + digits;
    if (!makeRoom(pending, lineWeight, row)) return false;
    const qsizetype at = pending.text.size();
    pending.text.resize(at + length + 1);
    QChar *out = pending.text.data() + at;
    *out++ = QLatin1Char('|');
    *out++ = QLatin1Char(' ');
    for (qsizetype c = 0; c < filled; ++c) {
        if (c > 0) {
            *out++ = QLatin1Char(' ');
            *out++ = QLatin1Char('|');
            *out++ = QLatin1Char(' ');
        }
        const QStringView t = text(c);
        out = copyTextUnits(out, t.data(), t.size());
    }
    const qsizetype empty = columns - filled;
    if (empty > 0) {
        while (emptySeparators_.size() < 3 * empty) emptySeparators_ += QStringLiteral(" | ");
        out = copyTextUnits(out, emptySeparators_.constData(), 3 * empty);
    }
    *out++ = QLatin1Char(' ');
    *out++ = QLatin1Char('|');
    *out = QLatin1Char('\n');
    pending.textWeight += lineWeight + 1;
    pending.last = row;
    return true;
}

TableChunker::Record TableChunker::textRecord(const QStringList &labels, const QString *prefixLines, int group,
                                              qint64 row, qsizetype firstCell, qsizetype endCell) const {
    Record record{labels, {}, row, group, prefixLines};
    record.cells.emplace_back(row_->count() > 0 ? row_->textAt(0).toString() : QString());
    for (qsizetype i = firstCell; i < endCell; ++i) record.cells.emplace_back(row_->textAt(i).toString());
    return record;
}

void TableChunker::pack(Record record) {
    token_.check();
    Pending &pending = pendingFor(record.labels, record.prefix, record.group, record.row);
    bool inMemory = true;
    const qsizetype columns = std::max(qsizetype(record.labels.size()), qsizetype(record.cells.size()));
    qsizetype units = 0;
    for (const TableCell &cell : record.cells) {
        const auto *s = std::get_if<QString>(&cell);
        if (!s) {
            inMemory = false;
            break;
        }
        units += s->size();
    }
    if (inMemory) {
        const qsizetype filled = std::min(columns, qsizetype(record.cells.size()));
        qint64 lineWeight = 0;
        const QStringView line = writeLine(
            columns, filled, units,
            [&](QChar *out, qsizetype c, qint64 &d) {
                return writeEscaped(out, std::get<QString>(record.cells[size_t(c)]), d);
            },
            lineWeight);
        if (addLine(pending, line, lineWeight, record.row)) {
            spareCells_ = std::move(record.cells);
            return;
        }
    }
    if (pending.hasRows()) emitPending(pending);
    pending.clearRows();
    auto pieces = std::make_unique<Pieces>();
    pieces->rowLabel = record.cells.empty() ? QString() : label(record.cells.front(), labelCap_);
    pieces->record = std::move(record);
    pieces->pending = std::move(pending);
    // The passage is out while the row goes piece by piece; it is put back after the last piece.
    spareNodes_.splice(spareNodes_.end(), pending_, std::prev(pending_.end()));
    pieces->lead = pieces->pending.prefix + QStringLiteral("| ") + pieces->rowLabel + QStringLiteral(" | ");
    pieces->leadWeight = weightOf(pieces->lead);
    pieces_ = std::move(pieces);
}

// Produces at most one cell piece; false when the record is done.
bool TableChunker::stepPieces() {
    Pieces &s = *pieces_;
    const Record &r = s.record;
    for (;;) {
        if (!s.escaped.isEmpty()) {
            token_.check();
            // Weights add up over a concatenation, so the head is weighed by its parts.
            QString cellLabel = r.labels.at(qsizetype(s.cell));
            const QString ending = s.flag ? QStringLiteral(" \u2026(continued) |") : QStringLiteral(" |");
            const qint64 fixedWeight = s.leadWeight + 2 + weightOf(ending);
            qsizetype j = fit(s.escaped, budget_ - fixedWeight - weightOf(cellLabel));
            if (j == 0) {
                // A whole-row label may take most of the header's half of the budget; beside the
                // header itself it is then held to the row label's cap, leaving room for the text.
                cellLabel = capped(cellLabel, labelCap_);
                j = fit(s.escaped, budget_ - fixedWeight - weightOf(cellLabel));
            }
            if (j == 0) throw std::invalid_argument("Table chunk budget cannot hold a cell");
            if (j < s.escaped.size()) {
                const qsizetype cut = safeTextCut(s.escaped, j, true);
                if (cut > 0) j = cut;
            }
            QString locator = locator_(r.row, r.row);
            if (s.flag) locator += QStringLiteral(" (cont.)");
            QString text;
            text.reserve(s.lead.size() + cellLabel.size() + 2 + j + ending.size());
            text += s.lead;
            text += cellLabel;
            text += QStringLiteral(": ");
            text += QStringView(s.escaped).first(j);
            text += ending;
            ready_.push_back(ExtractedPassage{std::move(text), locator});
            s.escaped.remove(0, j);
            s.flag = true;
            return true;
        }
        if (s.slices) {
            if (std::optional<QString> slice = s.slices->next()) {
                s.escaped = escape(*slice);
                continue;
            }
            s.slices.reset();
            ++s.cell;
        }
        if (s.cell >= r.cells.size()) return false;
        if (s.cell == 0 && r.labels.size() >= 2) {
            if (const auto *c0 = std::get_if<QString>(&r.cells[0]); c0 && weightOf(*c0) <= 120) {
                s.cell = 1;
                continue;
            }
        }
        s.slices = std::make_unique<CellSlices>(r.cells[s.cell], token_);
    }
}

std::optional<ExtractedPassage> TableChunker::next() {
    if (!started_) {
        started_ = true;
        if (headerCells_ == 0) finished_ = true;
        const qint64 columnCap = headerCells_ > 0 ? (half_ - 9 * headerCells_ - 4) / headerCells_ : 0;
        if (!finished_ && columnCap >= 32 && !wholeLabelsMade_) {
            QStringList labels;
            TableRow::Reader cells = header_->cells(token_);
            while (std::optional<TableCell> cell = cells.next()) labels.append(label(*cell, columnCap));
            wholeLabels_ = labels;
            wholeLabelsMade_ = true;
        }
    }
    for (;;) {
        if (!ready_.empty()) {
            ExtractedPassage out = std::move(ready_.front());
            ready_.pop_front();
            return out;
        }
        if (finished_) return std::nullopt;
        if (pieces_) {
            if (stepPieces()) continue;
            const int key = pieces_->record.group;
            Pending pending = std::move(pieces_->pending);
            pending.clearRows();
            pieces_.reset();
            putPending(key, std::move(pending));
            continue;
        }
        if (std::optional<Record> record = nextRecord()) {
            pack(std::move(*record));
            continue;
        }
        // A row packed without a record made a passage ready.
        if (!rowsEnded_) continue;
        for (auto &[key, pending] : pending_)
            if (pending.hasRows()) emitPending(pending);
        pending_.clear();
        finished_ = true;
    }
}
