#include "features/attachments/extraction/ooxml_package.h"

#include "core/text/xml_outside_text.h"

#include <QUrl>

#include <cstdio>

namespace {

constexpr qsizetype kXmlPiece = 64 * 1024;

QString directoryOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString joinPath(const QString &directory, const QString &path) {
    return directory.isEmpty() ? path : directory + QLatin1Char('/') + path;
}

// POSIX normalisation: "." and empty segments go, ".." removes the segment before it (or stays at
// the front when there is none).
QString normalise(const QString &path) {
    QStringList out;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".")) continue;
        if (segment == QLatin1String("..") && !out.isEmpty() && out.last() != QLatin1String("..")) {
            out.removeLast();
        } else {
            out.append(segment);
        }
    }
    return out.join(QLatin1Char('/'));
}

}  // namespace

// ---- XML events ----

XmlEventReader::XmlEventReader(ByteChunkSource bytes, const CancelToken &token)
    : bytes_(std::move(bytes)), token_(token) {
    reader_.setNamespaceProcessing(false);
}

void XmlEventReader::fail() {
    finished_ = true;
    throwDecodeFailed();
}

// Hands the parser one more piece of at most 64 KiB; false at the end of the input.
bool XmlEventReader::feed() {
    if (chunkAt_ >= chunk_.size()) {
        std::optional<QByteArray> chunk = bytes_();
        if (!chunk) return false;
        chunk_ = std::move(*chunk);
        chunkAt_ = 0;
    }
    token_.check();
    const qsizetype count = std::min(kXmlPiece, chunk_.size() - chunkAt_);
    sinceEvent_ += count;
    if (sinceEvent_ > kMaxBytesWithoutEvent) fail();
    const QString text = decoder_.decode(QByteArrayView(chunk_).sliced(chunkAt_, count));
    chunkAt_ += count;
    if (decoder_.hasError()) fail();
    reader_.addData(text);
    return true;
}

std::optional<XmlEvent> XmlEventReader::next() {
    if (finished_) return std::nullopt;
    try {
        for (;;) {
            // A document type stops the read as an error (Office parts never carry one).
            const QXmlStreamReader::TokenType type = readOutsideXml(reader_);
            if (type == QXmlStreamReader::Invalid) {
                if (reader_.error() != QXmlStreamReader::PrematureEndOfDocumentError) fail();
                if (!inputEnded_ && feed()) continue;
                inputEnded_ = true;
                // Fed piecewise, the parser never sees the end itself: the root must be closed.
                if (!sawRoot_ || depth_ != 0) fail();
                finished_ = true;
                return std::nullopt;
            }
            sinceEvent_ = 0;
            token_.check();
            switch (type) {
            case QXmlStreamReader::StartElement: {
                if (depth_ + 1 > kMaxDepth) fail();
                ++depth_;
                sawRoot_ = true;
                XmlEvent event{XmlEvent::Kind::start, reader_.qualifiedName().toString(), {}, {}};
                for (const QXmlStreamAttribute &a : reader_.attributes())
                    event.attributes.append({a.qualifiedName().toString(), a.value().toString()});
                return event;
            }
            case QXmlStreamReader::EndElement:
                --depth_;
                return XmlEvent{XmlEvent::Kind::end, reader_.qualifiedName().toString(), {}, {}};
            case QXmlStreamReader::Characters:
                return XmlEvent{XmlEvent::Kind::text, {}, {}, reader_.text().toString()};
            case QXmlStreamReader::EndDocument:
                // Fed piecewise, the parser ends at the root's close when its buffer runs out: the
                // rest of the input (read to its end, so the part's own checks run) may only be
                // white space.
                drainAfterRoot();
                finished_ = true;
                return std::nullopt;
            case QXmlStreamReader::EntityReference:
                // An entity the parser could not expand: the part is not what it claims to be.
                fail();
            default:
                continue;  // declaration, comments, processing instructions
            }
        }
    } catch (const ExtractionException &) {
        finished_ = true;
        throw;
    } catch (const ExtractionCancelled &) {
        finished_ = true;
        throw;
    } catch (const std::exception &) {
        fail();
    }
}

void XmlEventReader::drainAfterRoot() {
    for (;;) {
        if (chunkAt_ >= chunk_.size()) {
            std::optional<QByteArray> chunk = bytes_();
            if (!chunk) return;
            chunk_ = std::move(*chunk);
            chunkAt_ = 0;
        }
        token_.check();
        const qsizetype count = std::min(kXmlPiece, chunk_.size() - chunkAt_);
        const QString text = decoder_.decode(QByteArrayView(chunk_).sliced(chunkAt_, count));
        chunkAt_ += count;
        if (decoder_.hasError()) fail();
        for (QChar c : text)
            if (!c.isSpace()) fail();
    }
}

QString xmlLocal(const QString &qualifiedName) {
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualifiedName : qualifiedName.mid(colon + 1);
}

std::optional<QString> xmlAttribute(const XmlEvent &start, const QString &name) {
    for (const auto &[key, value] : start.attributes)
        if (key == name) return value;
    return std::nullopt;
}

// ---- package ----

OoxmlPackage::OoxmlPackage(IoByteSource &source, NativeScratchStore &store, IoRawInflater &inflater, BoundedZip zip)
    : OfficeScratch(store), source_(source), inflater_(inflater), zip_(std::move(zip)) {
    for (const ZipPart &part : zip_.parts) {
        auto [it, inserted] = parts_.try_emplace(part.name, part);
        if (!inserted) it->second.reset();
    }
}

std::unique_ptr<OoxmlPackage> OoxmlPackage::openSource(IoByteSource &source, NativeScratchStore &store,
                                                       IoRawInflater &inflater) {
    static const QByteArray kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    try {
        const QByteArray head = source.read(0, std::min<qint64>(8, source.length()));
        if (head == kCompoundFile) throwExtraction(AttachmentFailureReason::passwordProtected);
        BoundedZip zip = BoundedZip::openSource(source, inflater.limits());
        return std::unique_ptr<OoxmlPackage>(new OoxmlPackage(source, store, inflater, std::move(zip)));
    } catch (const ExtractionException &e) {
        if (e.reason() == AttachmentFailureReason::passwordProtected) throw;
        throwExtraction(AttachmentFailureReason::extractFailed);
    }
}

ByteChunkSource OoxmlPackage::bytes(const QString &name, const CancelToken &token) {
    const auto it = parts_.find(name);
    std::shared_ptr<ZipEntryStream> entry;
    if (it != parts_.end() && it->second)
        entry = std::make_shared<ZipEntryStream>(source_, *it->second, inflater_, token);
    return [entry]() -> std::optional<QByteArray> {
        if (!entry) throwExtraction(AttachmentFailureReason::extractFailed);
        try {
            return entry->next();
        } catch (const ExtractionException &e) {
            if (e.reason() == AttachmentFailureReason::passwordProtected) throw;
            throwExtraction(AttachmentFailureReason::extractFailed);
        }
    };
}

std::unique_ptr<XmlEventReader> OoxmlPackage::events(const QString &name, const CancelToken &token) {
    return std::make_unique<XmlEventReader>(bytes(name, token), token);
}

QString OoxmlPackage::inflatePartToScratch(const QString &name, const CancelToken &token) {
    token.check();
    if (const auto it = inflated_.find(name); it != inflated_.end()) return it->second;
    const QString path = newPath(QStringLiteral("part"));
    const std::shared_ptr<IoScratchFile> file = store().createFile(path);
    try {
        const ByteChunkSource chunks = bytes(name, token);
        while (std::optional<QByteArray> chunk = chunks()) file->append(*chunk);
    } catch (...) {
        file->close();  // the partial copy stays until the store is released
        throw;
    }
    file->close();
    token.check();
    inflated_.emplace(name, path);
    return path;
}

std::optional<QString> OoxmlPackage::picture(const QString &source, const QString &id, const CancelToken &token) {
    const std::optional<QString> name = target(source, id, token);
    if (!name) return std::nullopt;
    const QString segment = name->mid(name->lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    static const QStringList kRaster{".png", ".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".bmp"};
    if (dot < 0 || !kRaster.contains(segment.mid(dot).toLower())) return std::nullopt;
    try {
        const QString path = inflatePartToScratch(*name, token);
        const std::optional<QSize> size = pictureSize(path, store(), token);
        if (!size || size->width() < 200 || size->height() < 100) return std::nullopt;
        return path;
    } catch (const ExtractionException &e) {
        std::fprintf(stderr, "picture %s of %s skipped: %s\n", qPrintable(*name), qPrintable(source), e.what());
        return std::nullopt;
    }
}

std::optional<QString> OoxmlPackage::resolveTarget(const QString &source, const QString &target) {
    if (target.contains(QLatin1Char('\\'))) return std::nullopt;
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid() || !url.scheme().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !url.authority().isEmpty() || target.startsWith(QLatin1String("//")))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    const QString joined = target.startsWith(QLatin1Char('/')) ? path.mid(1) : joinPath(directoryOf(source), path);
    const QString name = normalise(joined);
    if (name == QLatin1String("..") || name.startsWith(QLatin1String("../"))) throwDecodeFailed();
    return name;
}

void OoxmlPackage::relationships(const QString &source, const CancelToken &token,
                                 const std::function<bool(const OfficeRelationship &)> &visit) {
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    const QString relsName = joinPath(directoryOf(source), QStringLiteral("_rels/") + source.mid(slash + 1) +
                                                               QStringLiteral(".rels"));
    if (!hasPart(relsName)) return;
    const auto yieldAll = [&](const std::vector<OfficeRelationship> &list) {
        for (const OfficeRelationship &r : list) {
            token.check();
            if (!visit(r)) return false;
        }
        return true;
    };
    // Lists are yielded from copies: a visitor may read other parts' relationships, which can
    // evict the entry being walked.
    for (const CachedRelationships &cached : relationshipCache_)
        if (cached.name == relsName) {
            const std::vector<OfficeRelationship> list = cached.list;
            yieldAll(list);
            return;
        }

    std::vector<OfficeRelationship> buffer;
    qint64 bufferBytes = 0;
    bool passThrough = false;
    const std::unique_ptr<XmlEventReader> reader = events(relsName, token);
    while (std::optional<XmlEvent> event = reader->next()) {
        if (event->kind != XmlEvent::Kind::start || xmlLocal(event->name) != QLatin1String("Relationship")) continue;
        if (xmlAttribute(*event, QStringLiteral("TargetMode")) == QStringLiteral("External")) continue;
        const auto id = xmlAttribute(*event, QStringLiteral("Id"));
        const auto target = xmlAttribute(*event, QStringLiteral("Target"));
        const auto type = xmlAttribute(*event, QStringLiteral("Type"));
        if (!id || !target || !type) throwDecodeFailed();
        const std::optional<QString> name = resolveTarget(source, *target);
        if (!name) continue;
        OfficeRelationship relationship{*id, type->mid(type->lastIndexOf(QLatin1Char('/')) + 1), *name};
        const qint64 bytes = relationship.id.toUtf8().size() + relationship.type.toUtf8().size() +
                             relationship.target.toUtf8().size();
        if (!passThrough &&
            (qint64(buffer.size()) >= kCachedRelationships || bufferBytes + bytes > kCachedBytes)) {
            passThrough = true;
            if (!yieldAll(buffer)) return;
            buffer.clear();
        }
        if (passThrough) {
            token.check();
            if (!visit(relationship)) return;
        } else {
            buffer.push_back(std::move(relationship));
            bufferBytes += bytes;
        }
    }
    if (passThrough) return;

    while (!relationshipCache_.empty() &&
           (relationshipCount_ + qint64(buffer.size()) > kCachedRelationships ||
            qsizetype(relationshipCache_.size()) >= kCachedParts || relationshipBytes_ + bufferBytes > kCachedBytes)) {
        relationshipCount_ -= qint64(relationshipCache_.front().list.size());
        relationshipBytes_ -= relationshipCache_.front().bytes;
        relationshipCache_.pop_front();
    }
    relationshipCount_ += qint64(buffer.size());
    relationshipBytes_ += bufferBytes;
    relationshipCache_.push_back({relsName, buffer, bufferBytes});
    yieldAll(buffer);
}

std::optional<QString> OoxmlPackage::target(const QString &source, const QString &id, const CancelToken &token) {
    std::optional<QString> found;
    relationships(source, token, [&](const OfficeRelationship &r) {
        if (r.id != id) return true;
        found = r.target;
        return false;
    });
    return found;
}
