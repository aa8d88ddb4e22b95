#include "text_extractor_core.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

constexpr qsizetype kCellSpillUnits = 4096;

std::function<void()> scratchReleaser(const StagedDir &dir) {
    return [dir] { dir.release(); };
}

void checkRange(qint64 index, qint64 count) {
    if (index < 0 || index >= count)
        throw std::out_of_range("Unit index " + std::to_string(index) + " outside 0.." + std::to_string(count - 1));
}

// The code units that end a run of cell text in the CSV parser.
bool isCsvSpecial(char16_t u) {
    constexpr quint64 kSpecial = (1ull << '"') | (1ull << ',') | (1ull << '\r') | (1ull << '\n');
    return u <= ',' && (kSpecial >> u) & 1;
}

// Where the run of unquoted cell text from `from` ends: at the first special code unit before
// `end`, or at `end`. Past the first units the string's own scans look for each special unit over
// a window that doubles, so that a long run costs a few passes over itself, never a scan far past
// the run's end.
qsizetype csvRunEnd(QStringView text, qsizetype from, qsizetype end) {
    // The first few units are looked at one by one: most cells end within them, and four scans
    // would cost more than the cell.
    const qsizetype direct = std::min(end, from + 16);
    for (qsizetype at = from; at < direct; ++at)
        if (isCsvSpecial(text[at].unicode())) return at;
    qsizetype window = 32;
    for (qsizetype at = direct; at < end; window *= 2) {
        const qsizetype stop = std::min(end, at + window);
        const QStringView part = text.first(stop);
        qsizetype found = stop;
        for (const char16_t u : {u',', u'"', u'\n', u'\r'}) {
            const qsizetype hit = part.first(found).indexOf(QChar(u), at);
            if (hit >= 0) found = hit;
        }
        if (found < stop) return found;
        at = stop;
    }
    return end;
}

bool hasNonSpace(const QString &text) {
    for (QChar c : text)
        if (!c.isSpace()) return true;
    return false;
}

}  // namespace

// ---- plain text ----

TextExtractionSession::TextExtractionSession(const QString &path, StagedDir dir)
    : source_(path), scratch_(dir.path(), scratchReleaser(dir)) {}

ExtractionOpenResult TextExtractionSession::open(CancelToken &token) {
    count_ = 0;
    bool anyText = false;
    TextWindows windows(source_, token);
    while (std::optional<QString> window = windows.next()) {
        ++count_;
        if (!anyText && hasNonSpace(*window)) anyText = true;
    }
    if (!anyText) count_ = 0;
    return {count_, QStringLiteral("part")};
}

UnitBatch TextExtractionSession::next(qint64 index, CancelToken &token) {
    token.check();
    checkRange(index, count_);
    if (!windows_ || index < position_) {
        windows_ = std::make_unique<TextWindows>(source_, token);
        position_ = -1;
        delivered_ = false;
        current_.reset();
    }
    while (position_ < index) {
        token.check();
        current_ = windows_->next();
        if (!current_) return UnitEnd{};
        ++position_;
        delivered_ = false;
    }
    if (delivered_) return UnitEnd{};
    delivered_ = true;
    return PassageBatch({ExtractedPassage{*current_, QStringLiteral("part ") + QString::number(index + 1)}});
}

void TextExtractionSession::close() {
    runEvery({[this] { windows_.reset(); }, [this] { source_.close(); }, [this] { scratch_.release(); }});
}

// ---- CSV ----

struct CsvExtractionSession::Parser::CellSink {
    Parser *parser = nullptr;
    std::shared_ptr<NativeScratchStore> store;
    qint64 serial = 0;
    bool keep = false;
    QString buffer;
    std::shared_ptr<IoScratchFile> file;
    QString path;
    qint64 written = 0;

    void add(QChar c) {
        if (keep) buffer += c;
    }
    void add(QStringView text) {
        if (keep) buffer += text;
    }
    // Ready for the next cell: collecting reuses one sink rather than making one per cell. The
    // buffer is empty here (copied into its row or written out) and keeps what room it has.
    void restart(qint64 next) {
        serial = next;
        buffer.truncate(0);
        // Only a cell that spilled has anything else to forget.
        if (!store && path.isEmpty()) return;
        store.reset();
        file.reset();
        path.clear();
        written = 0;
    }
    void flush() {
        if (!keep || buffer.size() < kCellSpillUnits) return;
        write(false);
    }
    void write(bool all) {
        if (!file) {
            store = parser->rowScope();
            path = store->root() + QStringLiteral("/cell-") + QString::number(serial);
            file = store->createFile(path);
        }
        QString text = std::move(buffer);
        buffer.clear();
        if (!all && !text.isEmpty() && text.back().isHighSurrogate()) {
            buffer = text.right(1);
            text.chop(1);
        }
        const QByteArray bytes = text.toUtf8();
        file->append(bytes);
        written += bytes.size();
    }
    TableCell finish() {
        if (!file) return TableCell(std::move(buffer));
        write(true);
        auto f = std::move(file);
        f->close();
        return TableCell(SpilledText::byKey(path, 0, written, store));
    }
    void abort() {
        if (file) {
            auto f = std::move(file);
            try {
                f->close();
            } catch (...) {
            }
        }
    }
};

CsvExtractionSession::Parser::Parser(IoByteSource &source, CancelToken &token,
                                     std::shared_ptr<NativeScratchStore> scratch, bool collect, qint64 &cellSerial,
                                     qint64 &recordSerial)
    : text_(source, token),
      token_(token),
      scratch_(std::move(scratch)),
      collect_(collect),
      cellSerial_(cellSerial),
      recordSerial_(recordSerial) {
    if (!collect_ && text_.isUtf8()) bytes_ = QByteArray();
    newRow();
    newCell();
}

CsvExtractionSession::Parser::~Parser() { abortAll(); }

void CsvExtractionSession::Parser::newRow() {
    rowScope_.reset();
    rowSerial_ = recordSerial_++;
    // Counting keeps no row at all.
    if (!collect_) return;
    row_ = TableRow::memory({});
    // Records of one file mostly have as many cells and as much text as the one before.
    row_->reserve(lastRowCells_, lastRowUnits_);
}

// The record's own scratch scope, made when one of its cells or the row itself first spills: most
// records never write, and making a scope costs more than parsing a short record. The cells held
// so far move to a row kept in that scope, so that releasing the row deletes what it wrote.
std::shared_ptr<NativeScratchStore> CsvExtractionSession::Parser::rowScope() {
    if (!rowScope_) {
        rowScope_ = std::make_shared<NativeScratchStore>(
            scratch_->scope(scratch_->root() + QStringLiteral("/record-") + QString::number(rowSerial_)));
        row_ = std::move(*row_).movedToStore(rowScope_, 0);
    }
    return rowScope_;
}

void CsvExtractionSession::Parser::newCell() {
    // Counting keeps no text, so one sink that drops it serves every cell; collecting restarts
    // the finished cell's sink.
    if (cell_) {
        if (collect_) cell_->restart(cellSerial_);
        ++cellSerial_;
        return;
    }
    cell_ = std::make_unique<CellSink>();
    cell_->parser = this;
    cell_->serial = cellSerial_++;
    cell_->keep = collect_;
}

void CsvExtractionSession::Parser::finishCell() {
    if (!collect_) return;
    // The row spills from its next cell on; it needs its scope before then.
    if (row_->count() == TableRow::kHeldCells) rowScope();
    if (!cell_->file) {
        // The row copies the text (into its one string, or a line of its spill file); the buffer
        // keeps its room for the next cell.
        row_->addText(cell_->buffer);
        cell_->buffer.truncate(0);
        return;
    }
    row_->add(cell_->finish());
}

void CsvExtractionSession::Parser::abortAll() {
    if (cell_) cell_->abort();
    if (row_) {
        try {
            row_->abort();
        } catch (...) {
        }
    }
}

std::optional<TableRow> CsvExtractionSession::Parser::next() {
    if (!advance()) return std::nullopt;
    if (!collect_) return TableRow::memory({});
    std::optional<TableRow> done = std::move(done_);
    done_.reset();
    return done;
}

bool CsvExtractionSession::Parser::skip() {
    if (!collect_) return advance();
    std::optional<TableRow> row = next();
    if (!row) return false;
    row->release();
    return true;
}

// Ends the cell at a separator; at a line end also the record, which then waits in done_ when
// collecting. Whether a record ended.
bool CsvExtractionSession::Parser::separate(char16_t u) {
    finishCell();
    bool ended = false;
    if (u == ',') {
        rowStarted_ = true;
        state_ = State::cellStart;
    } else {
        endRecord(u);
        ended = true;
    }
    newCell();
    return ended;
}

// Where the first of '"', '\r' and '\n' lies in [from, stop), or stop: a word of units at a
// time, the word with a hit looked at unit by unit.
template <typename Unit>
qsizetype findQuoteOrLineEnd(const Unit *units, qsizetype from, qsizetype stop) {
    constexpr int kLanes = 8 / sizeof(Unit);
    constexpr quint64 kOnes = sizeof(Unit) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
    constexpr quint64 kHigh = kOnes << (8 * sizeof(Unit) - 1);
    // Whether a lane of `x` is zero; only ever too many past a zero lane, which the check after
    // it never reaches.
    const auto hasZero = [](quint64 x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    qsizetype i = from;
    for (; i + kLanes <= stop; i += kLanes) {
        quint64 x;
        std::memcpy(&x, units + i, sizeof x);
        if (hasZero(x ^ ('"' * kOnes)) || hasZero(x ^ ('\r' * kOnes)) || hasZero(x ^ ('\n' * kOnes))) break;
    }
    for (; i < stop; ++i) {
        const auto u = units[i];
        if (u == '"' || u == '\r' || u == '\n') return i;
    }
    return stop;
}

// Counting keeps nothing and ends where advance() ends the same record, failing where it fails.
// Only quotes and line ends are looked for: outside quotes a comma matters only for whether a
// quote that follows opens a cell, which the unit before the quote tells. A UTF-8 text is read
// as its bytes: no byte of a longer or malformed sequence is ASCII, and each ASCII byte decodes
// to itself at its place.
template <typename Unit>
std::optional<bool> CsvExtractionSession::Parser::countIn(const Unit *units, qsizetype n) {
    State state = state_;
    bool rowStarted = rowStarted_;
    qsizetype i = at_;
    const auto save = [&] {
        state_ = state;
        rowStarted_ = rowStarted;
        at_ = i;
    };
    while (i < n) {
        token_.check();
        // Each step looks at a bounded window, so that cancellation is seen as often as before.
        const qsizetype stop = std::min(n, i + 4096);
        if (state == State::quoted) {
            const qsizetype j = findQuoteOrLineEnd(units, i, stop);
            if (j < stop && units[j] == '"') {
                state = State::quotePending;
                i = j + 1;
            } else {
                i = j == stop ? stop : j + 1;
            }
            continue;
        }
        if (state == State::quotePending) {
            const auto u = units[i];
            if (u == '"') {
                state = State::quoted;
                ++i;
                continue;
            }
            if (u != ',' && u != '\r' && u != '\n') {
                save();
                throwExtraction(AttachmentFailureReason::decodeFailed);
            }
            if (u == ',') {
                state = State::cellStart;
                rowStarted = true;
                ++i;
                continue;
            }
        } else if (state == State::afterCr && units[i] == '\n') {
            state = State::cellStart;
            ++i;
            continue;
        }
        if (state != State::quotePending) {
            const qsizetype j = findQuoteOrLineEnd(units, i, stop);
            if (j > i) {
                rowStarted = true;
                state = units[j - 1] == ',' ? State::cellStart : State::unquoted;
            }
            i = j;
            if (i == stop) continue;
            if (units[i] == '"') {
                if (state == State::unquoted) {
                    save();
                    throwExtraction(AttachmentFailureReason::decodeFailed);
                }
                state = State::quoted;
                rowStarted = true;
                ++i;
                continue;
            }
        }
        // A line end ends the record.
        ++recordSerial_;
        state = units[i] == '\r' ? State::afterCr : State::cellStart;
        rowStarted = false;
        ++i;
        save();
        return true;
    }
    save();
    return std::nullopt;
}

bool CsvExtractionSession::Parser::count() {
    try {
        for (;;) {
            const std::optional<bool> ended = bytes_ ? countIn(reinterpret_cast<const uchar *>(bytes_->constData()), bytes_->size())
                                                     : countIn(reinterpret_cast<const char16_t *>(piece_.constData()), piece_.size());
            if (ended) return true;
            at_ = 0;
            if (bytes_) {
                bytes_ = text_.nextBytes();
                if (!bytes_) break;
            } else {
                std::optional<QString> piece = text_.next();
                if (!piece) break;
                piece_ = std::move(*piece);
            }
        }
        token_.check();
        ended_ = true;
        if (state_ == State::quoted) throwExtraction(AttachmentFailureReason::decodeFailed);
        cell_.reset();
        return rowStarted_;
    } catch (...) {
        ended_ = true;
        abortAll();
        throw;
    }
}

// From a cell's start: the unquoted cells that end in this piece, copied into the row together
// straight from the text, without the cell's buffer, while the row holds them in memory. 1 when
// a record ended (waiting in done_), -1 when the piece ran out, 0 for anything else (a quote, a
// cell that reaches the piece's end, a row about to spill) which the steps of advance() take.
// The record ends at `lineEnd` (its '\r' or '\n'): the collected row is done and the next begins.
void CsvExtractionSession::Parser::endRecord(char16_t lineEnd) {
    if (collect_) {
        row_->finish();
        lastRowCells_ = row_->count();
        lastRowUnits_ = row_->textUnits();
        done_ = std::move(row_);
        row_.reset();
    }
    newRow();
    state_ = lineEnd == '\r' ? State::afterCr : State::cellStart;
    rowStarted_ = false;
}

int CsvExtractionSession::Parser::takePlainCells() {
    const qsizetype n = piece_.size();
    const char16_t *const units = reinterpret_cast<const char16_t *>(piece_.constData());
    for (;;) {
        const qsizetype room = TableRow::kHeldCells - row_->count();
        if (room <= 0 || !row_->allText()) return 0;
        token_.check();
        // Cells up to a line end, or to what the steps of advance() must take, within a bounded
        // stretch of text so that cancellation is seen as often as before.
        const qsizetype from = at_;
        const qsizetype stretch = std::min(n, from + kCellSpillUnits);
        runEnds_.clear();
        qsizetype i = from;
        char16_t u = 0;
        while (qsizetype(runEnds_.size()) < room) {
            // Most cells are short: their units are looked at here, a longer run by csvRunEnd().
            qsizetype end = i;
            const qsizetype direct = std::min(stretch, i + 16);
            // Four units a step while none is at or below ',', as every special unit is: a unit's
            // high bit set first keeps its subtraction from borrowing from the next, and stays set
            // only where the unit is past ','.
            constexpr quint64 kHigh = 0x8000800080008000ull;
            for (quint64 x; end + 4 <= direct; end += 4) {
                std::memcpy(&x, units + end, sizeof x);
                if (((((x | kHigh) - 0x002D002D002D002Dull) | x) & kHigh) != kHigh) break;
            }
            while (end < direct && !isCsvSpecial(units[end])) ++end;
            if (end == direct) end = csvRunEnd(piece_, end, stretch);
            if (end >= stretch) break;
            u = units[end];
            if (u == '"' || !isCsvSpecial(u)) break;
            runEnds_.push_back(end - from);
            i = end + 1;
            if (u != ',') break;
        }
        if (runEnds_.empty()) return at_ >= n ? -1 : 0;
        const qsizetype cells = qsizetype(runEnds_.size());
        const qsizetype runUnits = runEnds_.back();
        row_->addTextRun(QStringView(units + from, runUnits), runEnds_);
        at_ = from + runUnits + 1;
        // What newCell() does for the sink of each next cell.
        cellSerial_ += cells;
        cell_->serial = cellSerial_ - 1;
        const char16_t last = units[at_ - 1];
        if (last == ',') {
            rowStarted_ = true;
            if (at_ >= n) return -1;
            continue;
        }
        endRecord(last);
        return 1;
    }
}

// One state instead of flags: the step per code unit is one switch on it, the one per special
// code unit a second on the unit.
bool CsvExtractionSession::Parser::advance() {
    if (ended_) return false;
    if (!collect_) return count();
    try {
        for (;;) {
            if (at_ >= piece_.size()) {
                std::optional<QString> piece = text_.next();
                if (!piece) break;
                piece_ = std::move(*piece);
                at_ = 0;
                continue;
            }
            if (state_ == State::cellStart) {
                const int taken = takePlainCells();
                if (taken > 0) return true;
                if (taken < 0) continue;
            }
            const qsizetype i = at_;
            // A run of ordinary code units goes to the cell at once: within quotes up to the next
            // quote, outside them up to the next quote or separator; at most a spill's worth, so
            // that the cell's buffer and cancellation stay as bounded as unit by unit.
            qsizetype j = i;
            switch (state_) {
            case State::quoted: {
                const qsizetype end = std::min(piece_.size(), i + kCellSpillUnits);
                const qsizetype quote = QStringView(piece_).first(end).indexOf(QLatin1Char('"'), i);
                j = quote < 0 ? end : quote;
                break;
            }
            case State::cellStart:
            case State::unquoted:
                if (!isCsvSpecial(piece_.at(i).unicode())) {
                    j = csvRunEnd(piece_, i + 1, std::min(piece_.size(), i + kCellSpillUnits));
                    state_ = State::unquoted;
                    rowStarted_ = true;
                }
                break;
            case State::afterCr:
            case State::quotePending:
                break;
            }
            if (j > i) {
                if (i / 4096 != (j - 1) / 4096 || i % 4096 == 0) token_.check();
                cell_->add(QStringView(piece_).sliced(i, j - i));
                at_ = j;
                cell_->flush();
                continue;
            }
            at_ = i + 1;
            if (i % 4096 == 0) token_.check();
            const QChar c = piece_.at(i);
            const char16_t u = c.unicode();
            switch (state_) {
            case State::afterCr:
                // The line feed of a CR LF pair; anything else starts the next cell.
                if (u == '\n') {
                    state_ = State::cellStart;
                    continue;
                }
                [[fallthrough]];
            case State::cellStart:
            case State::unquoted:
                switch (u) {
                case ',':
                case '\r':
                case '\n':
                    if (separate(u)) return true;
                    continue;
                case '"':
                    // A quote opens a quoted cell only at its start.
                    if (state_ == State::unquoted) throwExtraction(AttachmentFailureReason::decodeFailed);
                    state_ = State::quoted;
                    break;
                default:
                    cell_->add(c);
                    state_ = State::unquoted;
                    break;
                }
                rowStarted_ = true;
                break;
            case State::quoted:
                // Only a quote reaches here: the run above took everything else.
                state_ = State::quotePending;
                break;
            case State::quotePending:
                // A doubled quote is one quote of the text; a closing one is followed by a separator.
                switch (u) {
                case '"':
                    cell_->add(c);
                    state_ = State::quoted;
                    break;
                case ',':
                case '\r':
                case '\n':
                    if (separate(u)) return true;
                    continue;
                default:
                    throwExtraction(AttachmentFailureReason::decodeFailed);
                }
                break;
            }
            cell_->flush();
        }
        token_.check();
        ended_ = true;
        if (state_ == State::quoted) throwExtraction(AttachmentFailureReason::decodeFailed);
        if (rowStarted_) {
            finishCell();
            if (collect_) {
                row_->finish();
                done_ = std::move(row_);
                row_.reset();
            }
            cell_.reset();
            return true;
        }
        abortAll();
        return false;
    } catch (...) {
        ended_ = true;
        abortAll();
        throw;
    }
}

CsvExtractionSession::CsvExtractionSession(const QString &path, StagedDir dir)
    : source_(path), scratch_(std::make_shared<NativeScratchStore>(dir.path(), scratchReleaser(dir))) {}

CsvExtractionSession::~CsvExtractionSession() = default;

ExtractionOpenResult CsvExtractionSession::open(CancelToken &token) {
    qint64 records = 0;
    {
        Parser counting(source_, token, scratch_, false, cellSerial_, recordSerial_);
        while (counting.skip()) ++records;
    }
    dataRowCount_ = std::max<qint64>(records - 1, 0);
    unitCount_ = (dataRowCount_ + kRowsPerUnit - 1) / kRowsPerUnit;
    return {unitCount_, QStringLiteral("rows")};
}

void CsvExtractionSession::reset(CancelToken &token) {
    passageReader_.reset();
    rowReader_.reset();
    if (lastRow_) {
        auto row = std::move(*lastRow_);
        lastRow_.reset();
        row.release();
    }
    if (header_) {
        auto header = std::move(header_);
        header->release();
    }
    headerLayout_.reset();
    rowReader_ = std::make_unique<Parser>(source_, token, scratch_, true, cellSerial_, recordSerial_);
    std::optional<TableRow> first = rowReader_->next();
    header_ = std::make_shared<TableRow>(first ? std::move(*first) : TableRow::memory({}));
    rowsTaken_ = 0;
    currentUnit_ = -1;
}

std::optional<TableRow> CsvExtractionSession::takeRow(CancelToken &token) {
    std::optional<TableRow> row = rowReader_->next();
    if (!row) return std::nullopt;
    token.check();
    ++rowsTaken_;
    return row;
}

UnitBatch CsvExtractionSession::next(qint64 k, CancelToken &token) {
    token.check();
    checkRange(k, unitCount_);
    if (!rowReader_ || k < currentUnit_) reset(token);
    if (k != currentUnit_) {
        passageReader_.reset();
        if (lastRow_) {
            auto row = std::move(*lastRow_);
            lastRow_.reset();
            row.release();
        }
        while (rowsTaken_ < k * kRowsPerUnit) {
            std::optional<TableRow> row = takeRow(token);
            if (!row) break;
            row->release();
        }
        currentUnit_ = k;
        const qint64 limit = std::min(k * kRowsPerUnit + kRowsPerUnit, dataRowCount_);
        const QString locator = QStringLiteral("rows ") + QString::number(k * kRowsPerUnit + 2) + QChar(0x2013) +
                                QString::number(limit + 1);
        CancelToken *unitToken = &token;
        // Every unit repeats the same header: what the chunker makes of it is made once.
        passageReader_ = std::make_unique<TableChunker>(
            token, k * kRowsPerUnit + 2, header_, [locator](qint64, qint64) { return locator; },
            [this, limit, unitToken]() -> std::optional<TableRow> {
                if (lastRow_) {
                    auto row = std::move(*lastRow_);
                    lastRow_.reset();
                    row.release();
                }
                if (rowsTaken_ >= limit) return std::nullopt;
                std::optional<TableRow> row = takeRow(*unitToken);
                // Only what its release needs is kept, and only when it wrote to disk: the chunker
                // reads the row itself.
                if (row && row->holdsScratch()) lastRow_ = row->scratchHandle();
                return row;
            },
            480, TableChunker::kCachedLabelUnits, headerLayout_);
        headerLayout_ = passageReader_->layout();
    }
    std::optional<ExtractedPassage> passage = passageReader_->next();
    if (!passage) return UnitEnd{};
    return PassageBatch({std::move(*passage)});
}

void CsvExtractionSession::close() {
    runEvery({[this] { passageReader_.reset(); },
            [this] {
                rowReader_.reset();
                lastRow_.reset();
                header_.reset();
                headerLayout_.reset();
            },
            [this] { source_.close(); }, [this] { scratch_->release(); }});
}
