#include "features/attachments/extraction/office_session.h"
#include "json/json_parse_text.h"


#include <exception>
#include <stdexcept>

namespace {

constexpr qint64 kReadBytes = 64 * 1024;
constexpr qsizetype kDescriptionLimit = 65536;

// The bytes of a scratch file as a pull source; the handle it reopened is closed with it.
class ScratchFileChunks {
public:
    ScratchFileChunks(std::shared_ptr<NativeScratchStore> store, const QString &path)
        : owns_(!store->isOpen(path)), file_(store->reopen(path)) {}
    ~ScratchFileChunks() {
        if (!owns_) return;
        try {
            file_->close();
        } catch (...) {
        }
    }
    std::optional<QByteArray> next() {
        QByteArray chunk = file_->readAt(at_, kReadBytes);
        if (chunk.isEmpty()) return std::nullopt;
        at_ += chunk.size();
        return chunk;
    }

private:
    bool owns_;
    std::shared_ptr<IoScratchFile> file_;
    qint64 at_ = 0;
};

}  // namespace

std::unique_ptr<XmlEventReader> officeFileEvents(std::shared_ptr<NativeScratchStore> store, const QString &path,
                                                 const CancelToken &token) {
    auto chunks = std::make_shared<ScratchFileChunks>(std::move(store), path);
    return std::make_unique<XmlEventReader>([chunks]() { return chunks->next(); }, token);
}

void closeOfficeResources(std::initializer_list<std::function<void()>> closers) {
    std::exception_ptr first;
    for (const auto &close : closers) {
        try {
            close();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// ---- session ----

OfficeExtractionSession::OfficeExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits)
    : store_(std::make_shared<NativeScratchStore>(dir.path(), [dir] { dir.release(); })),
      source_(path),
      inflater_(limits),
      outputLimit_(limits.zipMaxDocumentBytes) {
    // A document writes and yields no more than the inflate budget lets it read: references to
    // one shared string or entity would otherwise multiply a small part without end.
    store_->limitWrites(outputLimit_);
}

OfficeExtractionSession::~OfficeExtractionSession() = default;

ScratchNamer OfficeExtractionSession::namer() {
    OoxmlPackage *package = package_.get();
    return [package](const QString &prefix) { return package->newPath(prefix); };
}

ExtractionOpenResult OfficeExtractionSession::open(CancelToken &token) {
    token.check();
    package_ = OoxmlPackage::openSource(source_, *store_, inflater_);
    // Held in memory while small: most documents have a few units, and a table on disk would cost
    // two scratch files for each.
    units_ = std::make_unique<SpilledStringTable>(store_, namer());
    opened_ = true;
    prepare(token);
    token.check();
    return {units_->end(), noun()};
}

void OfficeExtractionSession::addUnit(const OfficeJson &description) { units_->add(officeJson(description)); }

UnitBatch OfficeExtractionSession::next(qint64 index, CancelToken &token) {
    token.check();
    const qint64 count = units_ ? units_->end() : 0;
    if (index < 0 || index >= count)
        throw std::out_of_range("Unit index " + std::to_string(index) + " outside 0.." + std::to_string(count - 1));
    if (index != index_) {
        unit_.reset();
        index_ = -1;
        const QString text = officeLabel(units_->textAt(index), token, kDescriptionLimit);
        const OfficeJson description = JsonVariant::parseTextOrThrow<OfficeJson>(text.toStdString());
        if (!description.is_object()) throw std::runtime_error("Unit description is not a map");
        unit_ = render(description, token);
        index_ = index;
        unitEnded_ = false;
    }
    if (unitEnded_) return UnitEnd{};
    std::optional<UnitBatch> batch;
    try {
        batch = unit_->next();
    } catch (...) {
        unitEnded_ = true;
        throw;
    }
    if (!batch) {
        unitEnded_ = true;
        return UnitEnd{};
    }
    if (const auto *passages = std::get_if<PassageBatch>(&*batch)) {
        for (const ExtractedPassage &p : passages->passages()) yielded_ += p.text.size() + p.locator.size();
        if (yielded_ > outputLimit_) {
            unitEnded_ = true;
            throwDecodeFailed();
        }
    }
    return std::move(*batch);
}

void OfficeExtractionSession::close() {
    runEvery({[this] { unit_.reset(); },
              [this] {
                  if (!opened_) return;
                  opened_ = false;
                  units_->close();
              },
              [this] {
                  unit_.reset();
                  index_ = -1;
                  runEvery({[this] { source_.close(); }, [this] { store_->release(); }});
              }});
}

OcrRequest OfficeExtractionSession::pictureBatch(const QString &path, const QString &locator, CancelToken &token) {
    token.check();
    const QString copyPath = package_->newPath(QStringLiteral("picture"));
    const std::shared_ptr<IoScratchFile> copy = store_->createFile(copyPath);
    const bool owns = !store_->isOpen(path);
    const std::shared_ptr<IoScratchFile> from = store_->reopen(path);
    try {
        for (qint64 at = 0;;) {
            token.check();
            const QByteArray chunk = from->readAt(at, kReadBytes);
            if (chunk.isEmpty()) break;
            copy->append(chunk);
            at += chunk.size();
        }
    } catch (...) {
        copy->close();
        if (owns) from->close();
        throw;
    }
    copy->close();
    if (owns) from->close();
    token.check();
    return OcrRequest{copyPath, locator};
}

std::unique_ptr<OfficeUnitStream> OfficeExtractionSession::pictureUnit(QString path, QString locator,
                                                                     CancelToken &token) {
    class PictureStream : public OfficeUnitStream {
    public:
        PictureStream(OfficeExtractionSession &session, QString path, QString locator, CancelToken &token)
            : session_(session), path_(std::move(path)), locator_(std::move(locator)), token_(token) {}
        std::optional<UnitBatch> next() override {
            if (done_) return std::nullopt;
            done_ = true;
            return session_.pictureBatch(path_, locator_, token_);
        }

    private:
        OfficeExtractionSession &session_;
        QString path_, locator_;
        CancelToken &token_;
        bool done_ = false;
    };
    return std::make_unique<PictureStream>(*this, std::move(path), std::move(locator), token);
}

// ---- row files ----

OfficeLineReader::OfficeLineReader(std::shared_ptr<NativeScratchStore> store, const QString &path, qint64 start,
                                   qint64 end, CancelToken &token)
    : token_(token), at_(start), end_(end) {
    ownsFile_ = !store->isOpen(path);
    file_ = store->reopen(path);
}

OfficeLineReader::~OfficeLineReader() {
    if (!ownsFile_) return;
    try {
        file_->close();
    } catch (...) {
    }
}

std::optional<QByteArray> OfficeLineReader::next() {
    for (;;) {
        qsizetype i = bufferAt_;
        if (skipLf_ && i < buffer_.size()) {
            if (buffer_.at(i) == '\n') ++bufferAt_, ++i;
            skipLf_ = false;
        }
        for (; i < buffer_.size(); ++i)
            if (buffer_.at(i) == '\n' || buffer_.at(i) == '\r') break;
        const bool atEnd = at_ >= end_;
        if (i < buffer_.size() || (atEnd && bufferAt_ < buffer_.size())) {
            token_.check();
            QByteArray line = buffer_.mid(bufferAt_, i - bufferAt_);
            if (i < buffer_.size()) {
                skipLf_ = buffer_.at(i) == '\r';
                bufferAt_ = i + 1;
            } else {
                bufferAt_ = buffer_.size();
            }
            if (QString::fromUtf8(line).toUtf8() != line) throwDecodeFailed();  // strict UTF-8
            return line;
        }
        if (atEnd) return std::nullopt;
        buffer_.remove(0, bufferAt_);
        bufferAt_ = 0;
        const QByteArray more = file_->readAt(at_, std::min(kReadBytes, end_ - at_));
        if (more.isEmpty()) {
            end_ = at_;
            continue;
        }
        at_ += more.size();
        buffer_ += more;
    }
}

OfficeRowReader::OfficeRowReader(const QString &path, qint64 start, qint64 end, OoxmlPackage &package,
                                 std::shared_ptr<NativeScratchStore> store, CancelToken &token)
    : lines_(store, path, start, end, token), package_(package), store_(std::move(store)), token_(token) {}

OfficeRowReader::~OfficeRowReader() {
    if (!row_) return;
    try {
        row_->abort();
    } catch (...) {
    }
}

std::optional<TableRow> OfficeRowReader::next() {
    try {
        while (std::optional<QByteArray> line = lines_.next()) {
            if (line->isEmpty()) continue;
            const OfficeJson record = JsonVariant::parseTextOrThrow<OfficeJson>(std::string_view(line->constData(), std::size_t(line->size())));
            if (!record.is_array() || record.empty() || !record[0].is_string()) continue;
            const std::string tag = record[0].get<std::string>();
            if (tag == "row") {
                if (record.size() < 2 || !record[1].is_number_integer()) throwDecodeFailed();
                if (row_) row_->abort();
                const QString scope = package_.newPath(QStringLiteral("row"));
                row_ = TableRow::fromStore(std::make_shared<NativeScratchStore>(store_->scope(scope)),
                                           record[1].get<qint64>(), store_);
            } else if (tag == "cell") {
                if (!row_ || record.size() < 2) throwDecodeFailed();
                row_->add(decodeOfficeCell(record[1], store_));
            } else if (tag == "end") {
                if (!row_) continue;
                row_->finish();
                std::optional<TableRow> done = std::move(row_);
                row_.reset();
                return done;
            }
        }
        if (row_) throwDecodeFailed();
        return std::nullopt;
    } catch (...) {
        if (row_) {
            std::optional<TableRow> row = std::move(row_);
            row_.reset();
            try {
                row->abort();
            } catch (...) {
            }
        }
        throw;
    }
}
