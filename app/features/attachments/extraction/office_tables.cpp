#include "features/attachments/extraction/office_tables.h"

#include <exception>

namespace {

constexpr qsizetype kPieceUnits = 65536;
constexpr qsizetype kOffsetRecord = 16;
constexpr qsizetype kRowsPending = 32767;

}  // namespace

QString officeJson(const nlohmann::ordered_json &value) {
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// ---- cells ----

nlohmann::ordered_json encodeOfficeCell(const OfficeCell &cell) {
    if (const auto *s = std::get_if<QString>(&cell)) return s->toStdString();
    const auto &spilled = std::get<SpilledText>(cell);
    if (spilled.text) return spilled.text->toStdString();
    return nlohmann::ordered_json::array({spilled.key.toStdString(), spilled.offset, spilled.length});
}

OfficeCell decodeOfficeCell(const nlohmann::ordered_json &value, std::shared_ptr<NativeScratchStore> store) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_array() && value.size() == 3 && value[0].is_string() && value[1].is_number_integer() &&
        value[2].is_number_integer() && value[1].get<qint64>() >= 0 && value[2].get<qint64>() >= 0)
        return SpilledText::byKey(QString::fromStdString(value[0].get<std::string>()), value[1].get<qint64>(),
                                  value[2].get<qint64>(), std::move(store));
    throwDecodeFailed();
}

OfficeCellPieces::OfficeCellPieces(const OfficeCell &cell, CancelToken &token) {
    if (const auto *s = std::get_if<QString>(&cell)) {
        text_ = *s;
    } else {
        slices_ = std::make_unique<SpilledTextSlices>(std::get<SpilledText>(cell), token);
    }
}

std::optional<QString> OfficeCellPieces::next() {
    if (slices_) return slices_->next();
    std::optional<QString> out = std::move(text_);
    text_.reset();
    return out;
}

QString officeLabel(const OfficeCell &cell, CancelToken &token, qsizetype limit) {
    QString result;
    OfficeCellPieces pieces(cell, token);
    while (std::optional<QString> piece = pieces.next()) {
        const qsizetype cut = safeTextCut(*piece, limit - result.size(), false);
        result += piece->left(cut);
        if (cut < piece->size() || result.size() == limit) break;
    }
    return result.trimmed();
}

std::optional<QString> OfficeTextPieces::next() {
    if (at_ >= text_.size()) return std::nullopt;
    qsizetype cut = std::min(at_ + kPieceUnits, text_.size());
    if (cut < text_.size() && text_.at(cut - 1).isHighSurrogate()) --cut;
    QString piece = text_.mid(at_, cut - at_);
    at_ = cut;
    return piece;
}

// ---- string table ----

SpilledStringTable::SpilledStringTable(std::shared_ptr<NativeScratchStore> store, ScratchNamer newPath,
                                       qint64 maxEntries)
    : store_(std::move(store)), newPath_(std::move(newPath)), maxEntries_(maxEntries) {}

void SpilledStringTable::add(const QString &text) {
    const qint64 bytes = text.toUtf8().size();
    if (!spilled() && (qint64(memory_.size()) >= maxEntries_ || memoryBytes_ + bytes > kMemoryBytes)) spill();
    if (!spilled()) {
        memory_.append(text);
        memoryBytes_ += bytes;
    } else {
        beginEntry();
        writePiece(text);
        endEntry();
    }
    ++end_;
}

void SpilledStringTable::addPieces(const std::function<std::optional<QString>()> &pieces) {
    if (!spilled()) spill();
    beginEntry();
    while (std::optional<QString> piece = pieces()) writePiece(*piece);
    endEntry();
    ++end_;
}

void SpilledStringTable::spill() {
    dataPath_ = newPath_(QStringLiteral("strings"));
    data_ = store_->createFile(dataPath_);
    offsets_ = store_->createFile(dataPath_ + QStringLiteral(".offsets"));
    const QStringList held = std::move(memory_);
    memory_.clear();
    memoryBytes_ = 0;
    for (const QString &text : held) {
        beginEntry();
        writePiece(text);
        endEntry();
    }
}

void SpilledStringTable::beginEntry() {
    entryStart_ = dataLength_;
    encoder_ = QStringEncoder(QStringEncoder::Utf8);
}

void SpilledStringTable::writePiece(const QString &piece) {
    const QByteArray bytes = encoder_.encode(piece);
    dataBuffer_ += bytes;
    dataLength_ += bytes.size();
    if (dataBuffer_.size() >= kBufferBytes) flushData();
}

void SpilledStringTable::endEntry() {
    QByteArray record;
    writeSpillInt64(record, 0, entryStart_);
    writeSpillInt64(record, 8, dataLength_ - entryStart_);
    offsetsBuffer_ += record;
    if (offsetsBuffer_.size() >= kBufferBytes) flushOffsets();
}

void SpilledStringTable::flushData() {
    if (dataBuffer_.isEmpty()) return;
    data_->append(dataBuffer_);
    dataBuffer_.clear();
}

void SpilledStringTable::flushOffsets() {
    if (offsetsBuffer_.isEmpty()) return;
    offsets_->writeAt(offsetsWritten_, offsetsBuffer_);
    offsetsWritten_ += offsetsBuffer_.size();
    offsetsBuffer_.clear();
}

SpilledText SpilledStringTable::textAt(qint64 index) {
    if (index < 0 || index >= end_)
        throw std::out_of_range("index " + std::to_string(index) + " outside 0.." + std::to_string(end_ - 1));
    if (!spilled()) return SpilledText::inMemory(memory_.at(qsizetype(index)));
    flushData();
    flushOffsets();
    const QByteArray record = offsets_->readAt(kOffsetRecord * index, kOffsetRecord);
    if (record.size() != kOffsetRecord) throwDecodeFailed();
    if (!reader_) reader_ = store_->reopen(dataPath_);
    SpilledText out = SpilledText::byKey(dataPath_, readSpillInt64(record.constData()),
                                         readSpillInt64(record.constData() + 8), store_);
    out.file = reader_;
    return out;
}

void SpilledStringTable::close() {
    if (closed_) return;
    closed_ = true;
    std::exception_ptr failure;
    if (spilled()) {
        try {
            flushData();
            flushOffsets();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (std::shared_ptr<IoScratchFile> *file : {&data_, &offsets_, &reader_}) {
        const std::shared_ptr<IoScratchFile> f = std::move(*file);
        file->reset();
        if (!f) continue;
        try {
            f->close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- sparse index ----

OfficeIndex::OfficeIndex(OfficeScratch &scratch, std::shared_ptr<NativeScratchStore> store)
    : values_(store, [&scratch](const QString &prefix) { return scratch.newPath(prefix); }, 0) {
    file_ = store->createFile(scratch.newPath(QStringLiteral("index")));
}

void OfficeIndex::put(qint64 key, const QString &value) {
    if (key < 0 || key > 4294967295ll) throwDecodeFailed();
    values_.add(value);
    const qint64 slot = 8 * key;
    if (!buffer_.isEmpty() && slot != runStart_ + buffer_.size()) flush();
    if (buffer_.isEmpty()) runStart_ = slot;
    writeSpillInt64(buffer_, buffer_.size(), values_.end());
    if (buffer_.size() >= SpilledStringTable::kBufferBytes) flush();
    extent_ = std::max(extent_, slot + 8);
}

void OfficeIndex::flush() {
    if (buffer_.isEmpty()) return;
    file_->writeAt(runStart_, buffer_);
    buffer_.clear();
}

std::optional<QString> OfficeIndex::labelAt(qint64 key, CancelToken &token) {
    token.check();
    if (key < 0 || extent_ < 8 * (key + 1)) return std::nullopt;
    flush();
    const QByteArray slot = file_->readAt(8 * key, 8);
    if (slot.size() != 8) throwDecodeFailed();
    const qint64 number = readSpillInt64(slot.constData());
    if (number == 0) return std::nullopt;
    return officeLabel(values_.textAt(number - 1), token, 16384);
}

void OfficeIndex::close() {
    std::exception_ptr failure;
    for (const auto &step : std::initializer_list<std::function<void()>>{
             [this] { flush(); }, [this] { values_.close(); }, [this] { file_->close(); }}) {
        try {
            step();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- text accumulator ----

OfficeText::~OfficeText() {
    try {
        abort();
    } catch (...) {
    }
}

void OfficeText::append(const QString &text) {
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype room = kPending - pending_.size();
        qsizetype cut = std::min(at + room, text.size());
        if (cut < text.size() && cut > at && text.at(cut - 1).isHighSurrogate()) --cut;
        if (cut > at || pending_.isEmpty()) {
            pending_ += QStringView(text).sliced(at, cut - at);
            at = cut;
            if (pending_.size() < kPending - 1) continue;
        }
        writeOut();
    }
}

void OfficeText::writeOut() {
    if (pending_.isEmpty()) return;
    if (!file_) {
        path_ = scratch_.newPath(QStringLiteral("text"));
        file_ = store_->createFile(path_);
    }
    const QByteArray bytes = pending_.toUtf8();
    pending_.clear();
    file_->append(bytes);
    bytes_ += bytes.size();
}

OfficeCell OfficeText::finish(bool spill) {
    if (!file_ && path_.isEmpty() && !spill) {
        QString out = std::move(pending_);
        pending_.clear();
        return out;
    }
    writeOut();
    if (!file_) return QString();
    const std::shared_ptr<IoScratchFile> file = std::move(file_);
    file_.reset();
    file->close();
    return SpilledText::byKey(path_, 0, bytes_, store_);
}

void OfficeText::abort() {
    pending_.clear();
    if (!file_) return;
    const std::shared_ptr<IoScratchFile> file = std::move(file_);
    file_.reset();
    file->close();
}

// ---- JSON lines ----

OfficeRowsWriter::OfficeRowsWriter(OfficeScratch &scratch)
    : path_(scratch.newPath(QStringLiteral("rows"))), file_(scratch.store().createFile(path_)) {}

OfficeRowsWriter::~OfficeRowsWriter() {
    if (!file_) return;
    try {
        file_->close();
    } catch (...) {
    }
}

void OfficeRowsWriter::record(const nlohmann::ordered_json &value) {
    QByteArray line = officeJson(value).toUtf8();
    line += '\n';
    end_ += line.size();
    pending_ += line;
    if (pending_.size() > kRowsPending) flush();
}

void OfficeRowsWriter::flush() {
    if (pending_.isEmpty()) return;
    const QByteArray bytes = std::move(pending_);
    pending_.clear();
    file_->append(bytes);
}

void OfficeRowsWriter::close() {
    if (!file_) return;
    const std::shared_ptr<IoScratchFile> file = file_;
    try {
        flush();
    } catch (...) {
        file_.reset();
        file->close();
        throw;
    }
    file_.reset();
    file->close();
}
