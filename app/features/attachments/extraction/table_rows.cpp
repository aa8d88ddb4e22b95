/*
 * Keeps a table row's cells in memory until they pass a limit, then moves them to a scratch file,
 * and reads cells and long texts back piece by piece. Cells enter through add() and addTextSlow().
 * Once spillsNext() opens the file, each further cell becomes one line in pending_, which flush()
 * appends to the file. finish() must run before a spilled row is read, because Reader stops at
 * spillBytes_, which counts flushed bytes only. SpilledTextSlices does the same kind of stepwise
 * reading for one long text.
 */
#include "table_rows.h"
#include "json/json_parse_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

// Slices are measured in UTF-16 code units, the two read sizes in bytes.
constexpr qsizetype kSliceUnits = 65536;
constexpr qint64 kReadBytes = 65536;
constexpr qint64 kSingleReadBytes = 4096;

// Throws on malformed input instead of passing on replacement characters. The decoder keeps its
// state between calls, so a character split across two reads is still decoded whole.
QString strictUtf8(QStringDecoder &decoder, const QByteArray &bytes) {
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) throw std::runtime_error("Malformed UTF-8 in scratch text");
    return out;
}

// The first of `cells` whose text lies in the row's cell store rather than in the cell, or null:
// what release() needs to know the store is the row's to release.
const TableCell *firstStoredCell(const std::vector<TableCell> &cells) {
    for (const TableCell &cell : cells)
        if (const auto *s = std::get_if<SpilledText>(&cell); s && !s->text) return &cell;
    return nullptr;
}

}  // namespace

// Returns where to cut `text` at or before `limit`. With `whitespace` it looks back up to 1000
// units for a blank or control character and cuts just after it: "ab cd" with limit 4 is cut at 3,
// giving "ab ". Without a match the cut stays at the limit.
qsizetype safeTextCut(const QString &text, qsizetype limit, bool whitespace) {
    const qsizetype n = text.size();
    qsizetype cut = std::min(limit, n);
    if (cut == n) return n;
    if (whitespace) {
        const qsizetype low = std::max<qsizetype>(cut - 1000, 0);
        for (qsizetype i = cut - 1; i >= low; --i) {
            if (text.at(i).unicode() <= 0x20) {
                cut = i + 1;
                break;
            }
        }
    }
    // A surrogate pair is not split, so the result may be one less than the limit, and 0 for a
    // limit of 1 before a pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) return cut - 1;
    return cut;
}

SpilledText SpilledText::inMemory(QString text) {
    SpilledText s;
    s.text = std::move(text);
    return s;
}

SpilledText SpilledText::byKey(QString key, qint64 offset, qint64 length, std::shared_ptr<NativeScratchStore> store) {
    SpilledText s;
    s.key = std::move(key);
    s.offset = offset;
    s.length = length;
    s.store = std::move(store);
    return s;
}

// Picks one of three sources: text already in memory, a short piece of an open file fetched in one
// read, or a longer or keyed text streamed through a decoder.
SpilledTextSlices::SpilledTextSlices(SpilledText value, CancelToken &token) : value_(std::move(value)), token_(token) {
    if (value_.text) {
        pending_ = *value_.text;
    } else if (value_.file && value_.length <= kSingleReadBytes) {
        single_ = true;
    } else {
        if (value_.file) {
            file_ = value_.file;
        } else {
            // Asked before reopen(), which would make the answer meaningless. The destructor
            // closes the file only if it was not already open, as another user may still be
            // reading it.
            ownsFile_ = !value_.store->isOpen(value_.key);
            file_ = value_.store->reopen(value_.key);
        }
        streamDecoder_ = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
    }
}

SpilledTextSlices::~SpilledTextSlices() {
    if (!ownsFile_ || !file_) return;
    try {
        file_->close();
    } catch (...) {
    }
}

std::optional<QString> SpilledTextSlices::next() {
    if (done_) return std::nullopt;
    if (single_) {
        token_.check();
        done_ = true;
        const QByteArray bytes = value_.file->readAt(value_.offset, value_.length);
        if (bytes.size() != value_.length) throwDecodeFailed();
        return strictUtf8(decoder_, bytes);
    }
    // Loops because a read may end inside a multi-byte character and decode to nothing yet. An
    // empty read before `length` bytes have arrived is an error, while a short one just leads to
    // another read.
    while (pending_.isEmpty() && streamDecoder_ && read_ < value_.length) {
        token_.check();
        const qint64 want = std::min(kReadBytes, value_.length - read_);
        const QByteArray bytes = file_->readAt(value_.offset + read_, want);
        if (bytes.isEmpty()) throwDecodeFailed();
        read_ += bytes.size();
        pending_ = strictUtf8(*streamDecoder_, bytes);
    }
    if (pending_.isEmpty()) {
        done_ = true;
        return std::nullopt;
    }
    token_.check();
    // Matters chiefly for text held in memory: 150000 plain letters come out as slices of 65536,
    // 65536 and 18928 units.
    const qsizetype cut = safeTextCut(pending_, kSliceUnits, false);
    QString slice = pending_.left(cut);
    pending_.remove(0, cut);
    return slice;
}

TableRow TableRow::memory(std::vector<TableCell> cells) {
    TableRow row;
    row.count_ = qint64(cells.size());
    row.held_ = std::move(cells);
    return row;
}

TableRow TableRow::fromStore(std::shared_ptr<NativeScratchStore> store, qint64 index,
                             std::shared_ptr<NativeScratchStore> cellStore) {
    TableRow row;
    row.key_ = store->root();
    // Must come before store_ is set, since `store` is moved from there. Without a cell store of
    // its own, the row looks up its spilled texts in the store that holds its spill file.
    row.cellStore_ = cellStore ? std::move(cellStore) : store;
    row.store_ = std::move(store);
    row.index_ = index;
    return row;
}

// A spill line is "s" and a text's UTF-8 with its backslashes and line feeds escaped, or the JSON
// array [key, offset, length] of a text spilled on its own. A text line is the common case of a
// wide row and needs no JSON either way.
void TableRow::write(const TableCell &cell) {
    const auto *s = std::get_if<QString>(&cell);
    const auto *spilled = s ? nullptr : &std::get<SpilledText>(cell);
    // A SpilledText that still carries its text is written as a plain text line, so it is read
    // back as a QString.
    if (!s && spilled->text) s = &*spilled->text;
    if (s) {
        writeText(*s);
        return;
    }
    // Only key, offset and length are kept; Reader attaches cellStore_ again. The compact dump has
    // no line feeds and starts with "[", which tells it from a text line.
    const nlohmann::json line = nlohmann::json::array({spilled->key.toStdString(), spilled->offset, spilled->length});
    pending_ += QString::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    pending_ += QLatin1Char('\n');
    if (pending_.size() > 65535) flush();
}

void TableRow::writeText(QStringView text) {
    pending_ += QLatin1Char('s');
    if (!text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('\n'))) {
        pending_ += text;
    } else {
        // Escaping keeps each cell on one line. The text C:\new becomes C:\\new, so that its "\n"
        // is not taken for a line feed when read back.
        for (QChar c : text) {
            if (c == QLatin1Char('\\')) {
                pending_ += QStringLiteral("\\\\");
            } else if (c == QLatin1Char('\n')) {
                pending_ += QStringLiteral("\\n");
            } else {
                pending_ += c;
            }
        }
    }
    pending_ += QLatin1Char('\n');
    if (pending_.size() > 65535) flush();
}

// Called only between whole lines, so no surrogate pair is cut by the conversion. spillBytes_
// counts UTF-8 bytes, not code units, as Reader uses it as a file offset limit.
void TableRow::flush() {
    if (pending_.isEmpty()) return;
    const QByteArray bytes = pending_.toUtf8();
    spillFile_->append(bytes);
    spillBytes_ += bytes.size();
    pending_.clear();
}

// Tells whether the next cell goes to the file, and makes the switch when memory is full: the
// cells so far are written first, which keeps their order. spillPath_ stays set after the file is
// closed and marks the row as spilled, so all cells must be added before finish().
bool TableRow::spillsNext() {
    if (!spillFile_ && !spillPath_ && memoryCells() == kHeldCells && store_) {
        spillPath_ = key_ + QStringLiteral("/row-") + QString::number(index_);
        spillFile_ = store_->createFile(*spillPath_);
        for (qsizetype i = 0; i < qsizetype(packedEnds_.size()); ++i) writeText(textAt(i));
        for (const TableCell &held : held_) write(held);
        held_.clear();
        packed_.clear();
        packedEnds_.clear();
    }
    return bool(spillFile_);
}

// Turns packed texts into ordinary cells before a cell of another kind joins them. A row uses
// either packed_ or held_, not both, so replacing held_ here loses nothing. The extra place
// reserved is for the cell about to be added.
void TableRow::unpack() {
    if (packedEnds_.empty()) return;
    std::vector<TableCell> cells;
    cells.reserve(std::max(held_.capacity(), packedEnds_.size() + 1));
    for (qsizetype i = 0; i < qsizetype(packedEnds_.size()); ++i) cells.emplace_back(textAt(i).toString());
    held_ = std::move(cells);
    packed_.clear();
    packedEnds_.clear();
}

void TableRow::add(TableCell cell) {
    if (!spillsNext()) {
        unpack();
        held_.push_back(std::move(cell));
    } else {
        write(cell);
    }
    ++count_;
}

void TableRow::addTextSlow(QStringView text) {
    if (!spillsNext()) {
        // Text is packed only while held_ is empty; otherwise it would be read before the cells
        // that came ahead of it.
        if (held_.empty()) {
            // A row without a store holds more cells than a spilling one would.
            appendPacked(text);
        } else {
            held_.emplace_back(text.toString());
        }
    } else {
        writeText(text);
    }
    ++count_;
}

TableRow TableRow::movedToStore(std::shared_ptr<NativeScratchStore> store, qint64 index) && {
    // The spill file belongs to the old store, so only rows still in memory can move. The source
    // is left as an empty row.
    if (spillPath_) throw std::logic_error("A spilled row cannot move to another store");
    TableRow row = fromStore(std::move(store), index);
    row.held_ = std::move(held_);
    row.packed_ = std::move(packed_);
    row.packedEnds_ = std::move(packedEnds_);
    row.count_ = count_;
    held_.clear();
    packed_.clear();
    packedEnds_.clear();
    count_ = 0;
    return row;
}

void TableRow::reserve(qint64 cells, qsizetype units) {
    if (spillFile_ || spillPath_) return;
    packedEnds_.reserve(size_t(std::clamp<qint64>(cells, 0, kHeldCells)));
    if (units > textUnits()) growPacked(units);
}

void TableRow::growPacked(qsizetype units) {
    // Growing at least twofold keeps repeated appends cheap: from 100 units, a need for 120 gives
    // 200 and a need for 500 gives 500. packed_ can therefore be longer than the text in it.
    packed_.resize(std::max(units, 2 * packed_.size()));
}

void TableRow::finish() {
    if (!spillFile_) return;
    // Comes before the handle is moved out, because flush() appends through spillFile_. A second
    // finish() does nothing.
    flush();
    auto file = std::move(spillFile_);
    file->close();
}

// Drops unwritten lines but keeps spillPath_, so release() still finds scratch to give back.
void TableRow::abort() {
    if (!spillFile_) return;
    auto file = std::move(spillFile_);
    pending_.clear();
    file->close();
}

void TableRow::release() {
    if (holdsScratch()) store_->release();
}

bool TableRow::holdsScratch() const {
    return !key_.isEmpty() && store_ && (spillPath_ || firstStoredCell(held_));
}

TableRow TableRow::scratchHandle() const {
    TableRow handle;
    if (key_.isEmpty() || !store_) return handle;
    handle.key_ = key_;
    handle.store_ = store_;
    handle.cellStore_ = cellStore_;
    handle.index_ = index_;
    handle.count_ = count_;
    handle.spillPath_ = spillPath_;
    handle.spillBytes_ = spillBytes_;
    if (const TableCell *stored = firstStoredCell(held_)) handle.held_.push_back(*stored);
    return handle;
}

void TableRow::moveHeldInto(std::vector<TableCell> &out, CancelToken &token) {
    if (spillPath_) throw std::logic_error("A spilled row has no held cells to move");
    unpack();
    // All checks run before the move, so a cancellation that throws here leaves the cells in the
    // row.
    for (size_t i = 0; i < held_.size(); ++i) token.check();
    // What release() looks for stays behind.
    std::vector<TableCell> keep;
    // Copied before the move, since `stored` points into held_.
    if (const TableCell *stored = firstStoredCell(held_)) keep.push_back(*stored);
    out = std::move(held_);
    held_ = std::move(keep);
}

// Keeps only a pointer, so the row must outlive the reader and stay unchanged while it is read.
TableRow::Reader::Reader(const TableRow &row, CancelToken &token) : row_(&row), token_(&token) {}

std::optional<TableCell> TableRow::Reader::next() {
    const TableRow &row = *row_;
    // For a row in memory at_ is a cell index; for a spilled row it is the byte offset of the next
    // read.
    if (!row.spillPath_) {
        if (at_ < row.packedEnds_.size()) {
            token_->check();
            return TableCell(row.textAt(qsizetype(at_++)).toString());
        }
        if (at_ >= row.held_.size()) return std::nullopt;
        token_->check();
        return row.held_[at_++];
    }
    for (;;) {
        // Searching bytes is sound because in UTF-8 a line feed or backslash byte is never part of
        // a longer character.
        const qsizetype nl = content_.indexOf('\n', lineStart_);
        if (nl >= 0) {
            token_->check();
            // A view: most lines become a cell's text at once, without a copy of their own first.
            const QByteArrayView line = QByteArrayView(content_).sliced(lineStart_, nl - lineStart_);
            lineStart_ = nl + 1;
            if (line.startsWith('s')) {
                if (!line.contains('\\')) return TableCell(QString::fromUtf8(line.sliced(1)));
                QByteArray text;
                text.reserve(line.size() - 1);
                for (qsizetype i = 1; i < line.size(); ++i) {
                    char c = line.at(i);
                    if (c == '\\') {
                        if (++i == line.size()) throw std::runtime_error("Malformed row spill line");
                        // Undoes writeText(): "n" after a backslash is a line feed, and any other
                        // character stands for itself.
                        c = line.at(i) == 'n' ? '\n' : line.at(i);
                    }
                    text += c;
                }
                return TableCell(QString::fromUtf8(text));
            }
            const nlohmann::json value = JsonVariant::parseTextOrThrow<nlohmann::json>(std::string_view(line.constData(), std::size_t(line.size())));
            if (!value.is_array() || value.size() != 3) throw std::runtime_error("Malformed row spill line");
            return TableCell(SpilledText::byKey(QString::fromStdString(value[0].get<std::string>()),
                                                value[1].get<qint64>(), value[2].get<qint64>(), row.cellStore_));
        }
        // Drops the lines already returned and keeps the unfinished one. With "sab\nsc" buffered,
        // "ab" is returned, "sc" stays, and a following "d\n" completes the cell "cd".
        content_.remove(0, lineStart_);
        lineStart_ = 0;
        // Looked up only when the buffered lines run out: a lookup per cell scans the open set. Reads
        // ask for no more than was written, and none past it.
        if (!file_ && qint64(at_) < row.spillBytes_) file_ = row.store_->reopen(*row.spillPath_);
        const QByteArray more = qint64(at_) < row.spillBytes_
                                    ? file_->readAt(qint64(at_), std::min(kReadBytes, row.spillBytes_ - qint64(at_)))
                                    : QByteArray();
        if (more.isEmpty()) {
            // Each written line ends in a line feed, so bytes left over at the end mean that part
            // of the last line is missing.
            if (!content_.isEmpty()) throw std::runtime_error("Truncated row spill file");
            return std::nullopt;
        }
        at_ += size_t(more.size());
        content_ += more;
    }
}
