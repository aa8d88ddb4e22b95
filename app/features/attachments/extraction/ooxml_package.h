#pragma once

// The reader of one Office Open XML file (DOCX, PPTX, XLSX): encrypted-file detection, the part
// directory, part bytes, bounded XML events and relationships with their targets resolved.
#include "features/attachments/extraction/zip_reader.h"

#include <QList>
#include <QSize>
#include <QPair>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <deque>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <optional>

// A pull source of byte chunks; std::nullopt ends it.
using ByteChunkSource = std::function<std::optional<QByteArray>()>;

struct XmlEvent {
    enum class Kind { start, end, text };
    Kind kind = Kind::text;
    QString name;  // qualified name as written (w:p), for start and end
    QList<QPair<QString, QString>> attributes;  // qualified name and decoded value, in document order
    QString text;
};

// XML events of a byte stream inside the office readers' guards: strict UTF-8 whatever the
// declaration says, no document type (so no entity but the predefined ones and character
// references), one root, nesting at most 256 deep, and no token that needs more than 16 MiB
// of input before it yields an event. Every start has its end (self-closing ones too). Failures
// are decodeFailed, fatal; a fired token raises ExtractionCancelled.
class XmlEventReader {
public:
    static constexpr int kMaxDepth = 256;
    static constexpr qint64 kMaxBytesWithoutEvent = 16 << 20;

    XmlEventReader(ByteChunkSource bytes, const CancelToken &token);
    std::optional<XmlEvent> next();

private:
    bool feed();
    void drainAfterRoot();
    [[noreturn]] void fail();

    ByteChunkSource bytes_;
    const CancelToken &token_;
    QXmlStreamReader reader_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QByteArray chunk_;
    qsizetype chunkAt_ = 0;
    qint64 sinceEvent_ = 0;
    int depth_ = 0;
    bool inputEnded_ = false;
    bool sawRoot_ = false;
    bool finished_ = false;
};

// The text after the last ":" of a qualified name.
QString xmlLocal(const QString &qualifiedName);
// The value of the first attribute whose qualified name is exactly `name`.
std::optional<QString> xmlAttribute(const XmlEvent &start, const QString &name);

// Hands out fresh scratch paths in one store: a prefix, a hyphen and a number shared by every prefix.
class OfficeScratch {
public:
    explicit OfficeScratch(NativeScratchStore &store) : store_(store) {}
    NativeScratchStore &store() const { return store_; }
    QString newPath(const QString &prefix) { return store_.root() + QLatin1Char('/') + prefix + QLatin1Char('-') + QString::number(next_++); }

private:
    NativeScratchStore &store_;
    qint64 next_ = 0;
};

// The pixel size of a PNG, GIF, BMP, JPEG or TIFF scratch file, read from its header without
// decoding it; std::nullopt for any other or an incomplete header.
std::optional<QSize> pictureSize(const QString &path, NativeScratchStore &store, const CancelToken &token);

struct OfficeRelationship {
    QString id;
    QString type;    // the Type after its last "/": image, chart, notesSlide…
    QString target;  // a package part name: word/media/image1.png
};

class OoxmlPackage : public OfficeScratch {
public:
    // Fails with passwordProtected for an encrypted (Compound File) document, extractFailed for a
    // file that is not a readable ZIP.
    static std::unique_ptr<OoxmlPackage> openSource(IoByteSource &source, NativeScratchStore &store,
                                                    IoRawInflater &inflater);

    bool hasPart(const QString &name) const { return parts_.count(name) > 0; }
    // The part's bytes; an absent or duplicated part, or a damaged entry, fails with extractFailed
    // when read (passwordProtected and cancellation pass).
    ByteChunkSource bytes(const QString &name, const CancelToken &token);
    std::unique_ptr<XmlEventReader> events(const QString &name, const CancelToken &token);
    // A scratch copy of the part, made at most once per package.
    QString inflatePartToScratch(const QString &name, const CancelToken &token);
    // A scratch copy of the picture that relationship `id` of `source` points at, when it is a
    // raster picture of at least 200 × 100 pixels. A picture that is missing, duplicated, damaged
    // or refused by the bomb limits is skipped (and logged) like a small one; only cancellation
    // and a broken relationship part fail.
    std::optional<QString> picture(const QString &source, const QString &id, const CancelToken &token);

    // The relationships of part `source` in document order, until `visit` returns false. External
    // and unusable targets are skipped; a target above the package root fails with decodeFailed.
    void relationships(const QString &source, const CancelToken &token,
                       const std::function<bool(const OfficeRelationship &)> &visit);
    std::optional<QString> target(const QString &source, const QString &id, const CancelToken &token);

    // The part name a relationship target of `source` points at, or std::nullopt when it is to be
    // skipped; throws decodeFailed for a target above the root.
    static std::optional<QString> resolveTarget(const QString &source, const QString &target);

private:
    OoxmlPackage(IoByteSource &source, NativeScratchStore &store, IoRawInflater &inflater, BoundedZip zip);

    IoByteSource &source_;
    IoRawInflater &inflater_;
    BoundedZip zip_;
    std::map<QString, std::optional<ZipPart>> parts_;  // std::nullopt: the name occurs twice
    std::map<QString, QString> inflated_;              // part name → scratch copy

    // Relationship parts already read, oldest first, with their UTF-8 byte counts; bounded by
    // the constants below (a part over them streams without being kept).
    static constexpr qsizetype kCachedParts = 128;
    static constexpr qint64 kCachedRelationships = 4096;
    static constexpr qint64 kCachedBytes = 8 << 20;
    struct CachedRelationships {
        QString name;
        std::vector<OfficeRelationship> list;
        qint64 bytes = 0;
    };
    std::deque<CachedRelationships> relationshipCache_;
    qint64 relationshipCount_ = 0;
    qint64 relationshipBytes_ = 0;
};
