#pragma once

// ZIP archives read in bounded memory: the central directory is listed through a windowed view of
// the file, and one entry at a time streams its bytes through raw inflate, checked against the
// directory's size and CRC-32 and against the document's bomb limits.
#include "features/attachments/extraction/extraction_limits.h"
#include "features/attachments/extraction/extraction_types.h"
#include "features/attachments/extraction/scratch_store.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A failure of the view or of the directory's structure; listing turns it into decodeFailed.
class ZipFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read-only little-endian view of a byte range of a source, reading through one 4 KiB window.
class ByteSourceInputStream {
public:
    explicit ByteSourceInputStream(IoByteSource &source, qint64 offset = 0, qint64 length = -1);

    qint64 position() const { return position_; }
    qint64 length() const { return length_; }
    quint8 readByte();
    void setPosition(qint64 position);
    ByteSourceInputStream subset(qint64 position, qint64 length) const;
    // The next `count` bytes as a view; the position moves past them.
    ByteSourceInputStream take(qint64 count);
    // The bytes from the position to the end; the position stays.
    QByteArray toUint8List() const;
    void closeSync();

    quint16 readUint16();
    quint32 readUint32();
    quint64 readUint64();
    void skipBytes(qint64 count);

private:
    static constexpr qint64 kWindow = 4096;
    IoByteSource *source_;
    qint64 offset_;
    qint64 length_;
    qint64 position_ = 0;
    qint64 windowStart_ = -1;
    QByteArray window_;
};

struct ZipPart {
    QString name;
    int method = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;
    int flags = 0;
    quint32 crc32 = 0;
};

class BoundedZip {
public:
    // Lists the entries in directory order. Fails with decodeFailed (fatal) for a missing end
    // record, a directory spanning disks, a count that disagrees with the records, more entries
    // than the limits allow, or a local header or entry data outside the file.
    static BoundedZip openSource(IoByteSource &source, const ExtractionLimits &limits = {});
    std::vector<ZipPart> parts;
};

// Raw DEFLATE decoding for one document. It also keeps that document's inflate budget: every entry
// that starts streaming is admitted against the bomb limits by its declared sizes first.
class IoRawInflater {
public:
    explicit IoRawInflater(const ExtractionLimits &limits = {}) : limits_(limits) {}
    // Refuses (decodeFailed, fatal) an entry whose declared size is out of proportion to its
    // compressed size, or that would take the document's declared total past the limit.
    void admit(const ZipPart &part);
    qint64 admittedBytes() const { return admitted_; }
    const ExtractionLimits &limits() const { return limits_; }

private:
    ExtractionLimits limits_;
    qint64 admitted_ = 0;
};

// One entry's uncompressed bytes, pulled a chunk at a time. Nothing is read before the first
// `next()`; `std::nullopt` means the entry ended with its declared size and CRC-32.
class ZipEntryStream {
public:
    ZipEntryStream(IoByteSource &source, ZipPart part, IoRawInflater &inflater, const CancelToken &token);
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream &) = delete;
    ZipEntryStream &operator=(const ZipEntryStream &) = delete;

    std::optional<QByteArray> next();

private:
    struct Inflate;
    void openCurrentEntry();
    std::optional<QByteArray> nextRaw();
    std::optional<QByteArray> nextCompressedPiece();

    IoByteSource &source_;
    ZipPart part_;
    IoRawInflater &inflater_;
    const CancelToken &token_;
    bool started_ = false;
    bool finished_ = false;
    qint64 dataStart_ = 0;
    qint64 compressedRead_ = 0;
    QByteArray pending_;  // compressed bytes read from the file, not yet cut into pieces
    qsizetype pendingAt_ = 0;
    std::unique_ptr<QFile> file_;
    std::unique_ptr<Inflate> inflate_;
    qint64 total_ = 0;
    quint32 crc_ = 0;
};

// Convenience: an entry's stream; see ZipEntryStream.
inline std::unique_ptr<ZipEntryStream> inflatePartFrom(IoByteSource &source, const ZipPart &part,
                                                       IoRawInflater &inflater, const CancelToken &token) {
    return std::make_unique<ZipEntryStream>(source, part, inflater, token);
}
