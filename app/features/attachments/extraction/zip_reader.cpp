/*
 * Lists a ZIP archive's entries and streams one entry at a time as checked, uncompressed chunks.
 * Listing finds the end record at the tail of the file, takes the directory's offset and count
 * from it, then walks the central records and tests each one's local header against the file's
 * bounds. Streaming admits the entry against the document's budget, compares the local header with
 * the directory, then passes compressed pieces through zlib while a running size and CRC-32 are
 * kept. Structural errors are thrown as ZipFormatError inside the listing and leave openSource as
 * decodeFailed, while cancellation passes through unchanged.
 */
#include "features/attachments/extraction/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kZip64EndSignature = 0x06064B50;
constexpr quint32 kZip64LocatorSignature = 0x07064B50;
constexpr quint32 kCentralSignature = 0x02014B50;
constexpr quint32 kLocalSignature = 0x04034B50;
constexpr quint32 kDescriptorSignature = 0x08074B50;
constexpr qint64 kEndRecordSize = 22;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557 bytes
// before the end of the file, and only that tail has to be searched.
constexpr qint64 kMaxCommentSize = 0xFFFF;
// The cancel token is checked once per piece, so this size bounds how much compressed input is
// taken between two checks.
constexpr qsizetype kPiece = 1024;
constexpr qint64 kFileChunk = 64 * 1024;
constexpr uInt kOutputChunk = 16 * 1024;

// Reads from the highest byte down, so the bytes 50 4B 05 06 give 0x06054B50. There is no bounds
// check here: the caller must know that four bytes exist at `at`.
quint32 le32(const QByteArray &bytes, qsizetype at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(bytes[at + i]);
    return v;
}
quint16 le16(const QByteArray &bytes, qsizetype at) { return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)); }

// An unsigned 64-bit field as a signed size; values past the signed range stay negative and are
// refused where a size must not be negative.
qint64 asSigned(quint64 v) { return static_cast<qint64>(v); }

// Fits inside [0, limit) without overflow: start + count <= limit.
bool within(qint64 start, qint64 count, qint64 limit) {
    // Subtracting keeps the test exact even for a huge count from a 64-bit field, where start +
    // count would wrap. With start 90, count 20 and limit 100, 20 <= 10 is false and the range is
    // refused.
    return start >= 0 && count >= 0 && start <= limit && count <= limit - start;
}

struct EndRecord {
    qint64 diskNumber = 0;
    qint64 directoryDisk = 0;
    qint64 totalEntries = 0;
    qint64 directorySize = 0;
    qint64 directoryOffset = 0;
};

// The position of the end record: the last signature whose comment ends the file, else the last
// signature at all (a comment may itself contain the signature's bytes).
qint64 findEndRecord(ByteSourceInputStream &in) {
    const qint64 length = in.length();
    if (length < kEndRecordSize) throw ZipFormatError("Could not find End of Central Directory Record");
    const qint64 first = std::max<qint64>(0, length - kEndRecordSize - kMaxCommentSize);
    const QByteArray tail = in.subset(first, length - first).toUint8List();
    qint64 fallback = -1;
    // Starting a whole record before the end keeps the comment length at offset 20 inside the
    // buffer.
    for (qsizetype at = tail.size() - kEndRecordSize; at >= 0; --at) {
        if (quint8(tail[at]) != 0x50 || le32(tail, at) != kEndSignature) continue;
        // A record followed by a 5-byte comment matches when at + 22 + 5 equals the tail's size.
        // Trailing bytes that the comment length does not cover break this equality and leave the
        // record as a fallback only.
        if (at + kEndRecordSize + le16(tail, at + 20) == tail.size()) return first + at;
        // The scan runs backwards, so the first fallback kept is the one nearest the end of the
        // file.
        if (fallback < 0) fallback = first + at;
    }
    if (fallback >= 0) return fallback;
    throw ZipFormatError("Could not find End of Central Directory Record");
}

EndRecord readEndRecord(ByteSourceInputStream &in) {
    const qint64 at = findEndRecord(in);
    in.setPosition(at + 4);
    EndRecord end;
    end.diskNumber = in.readUint16();
    end.directoryDisk = in.readUint16();
    in.skipBytes(2);  // entries on this disk
    end.totalEntries = in.readUint16();
    end.directorySize = in.readUint32();
    end.directoryOffset = in.readUint32();

    // A ZIP64 locator just before the end record points at the 64-bit end record.
    if (at >= 20) {
        // The locator is 20 bytes long and ends where the end record begins.
        in.setPosition(at - 20);
        if (in.readUint32() == kZip64LocatorSignature) {
            in.skipBytes(4);
            const qint64 zip64At = asSigned(in.readUint64());
            // The fixed part of the 64-bit record takes 56 bytes. An offset past the signed range
            // arrives here as a negative number and is refused too.
            if (zip64At < 0 || zip64At > in.length() - 56) throw ZipFormatError("Invalid ZIP64 end record offset");
            in.setPosition(zip64At);
            if (in.readUint32() != kZip64EndSignature) throw ZipFormatError("Invalid ZIP64 end record signature");
            in.skipBytes(8 + 2 + 2);  // record size, versions
            // Once a locator is found, the 64-bit values replace all the 16- and 32-bit ones,
            // saturated or not.
            end.diskNumber = in.readUint32();
            end.directoryDisk = in.readUint32();
            in.skipBytes(8);  // entries on this disk
            end.totalEntries = asSigned(in.readUint64());
            end.directorySize = asSigned(in.readUint64());
            end.directoryOffset = asSigned(in.readUint64());
        }
    }
    return end;
}

// Applies a record's ZIP64 extended information to the fields saturated in the record.
void applyZip64Extra(const QByteArray &extra, ZipPart &part, bool sizeSaturated, bool compressedSaturated,
                     bool offsetSaturated) {
    // The extra field is a run of blocks, each a 2-byte id, a 2-byte size and a body. Blocks with
    // other ids are stepped over, and a block that overruns the field ends the walk with the part
    // unchanged.
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = le16(extra, at);
        const quint16 size = le16(extra, at + 2);
        const qsizetype body = at + 4;
        if (body + size > extra.size()) return;
        if (id == 0x0001) {
            qsizetype p = body;
            auto take64 = [&](qint64 &field) {
                if (p + 8 > body + size) throw ZipFormatError("Truncated ZIP64 extended information");
                field = asSigned(quint64(le32(extra, p)) | (quint64(le32(extra, p + 4)) << 32));
                p += 8;
            };
            // The block holds only the saturated fields, in this fixed order. If just the offset
            // is saturated, its eight bytes come first in the body, so reading a size that was not
            // saturated would shift every later value.
            if (sizeSaturated) take64(part.uncompressedSize);
            if (compressedSaturated) take64(part.compressedSize);
            if (offsetSaturated) take64(part.localHeaderOffset);
            return;
        }
        at = body + size;
    }
}

// The entry's local header, data and data descriptor must lie inside the file; a wrong local
// signature is left for streaming to refuse.
void visitLocalHeader(ByteSourceInputStream &in, const ZipPart &part, bool zip64) {
    const qint64 length = in.length();
    // Four bytes are enough to test the signature; the full 30-byte header is required only once
    // the signature matches.
    if (!within(part.localHeaderOffset, 4, length)) throw ZipFormatError("Local header outside the file");
    in.setPosition(part.localHeaderOffset);
    if (in.readUint32() != kLocalSignature) return;
    if (!within(part.localHeaderOffset, 30, length)) throw ZipFormatError("Local header outside the file");
    in.setPosition(part.localHeaderOffset + 6);
    const int localFlags = in.readUint16();
    in.setPosition(part.localHeaderOffset + 26);
    const qint64 nameLength = in.readUint16();
    const qint64 extraLength = in.readUint16();
    // The name and extra lengths come from the local header because they may differ from the
    // directory's. A header at 100 with an 8-byte name and no extra field puts the data at 138.
    const qint64 dataStart = part.localHeaderOffset + 30 + nameLength + extraLength;
    if (dataStart > length || !within(dataStart, part.compressedSize, length))
        throw ZipFormatError("Entry data outside the file");
    if (localFlags & 0x08) {
        const qint64 after = dataStart + part.compressedSize;
        // Flag bit 3 means a descriptor follows the data: a CRC-32 and two sizes, 4 + 4 + 4 = 12
        // bytes, or 4 + 8 + 8 = 20 with 64-bit sizes. Its signature is optional and adds four more
        // when present.
        qint64 descriptor = zip64 ? 20 : 12;
        if (within(after, 4, length)) {
            in.setPosition(after);
            if (in.readUint32() == kDescriptorSignature) descriptor += 4;
        }
        if (!within(after, descriptor, length)) throw ZipFormatError("Data descriptor outside the file");
    }
}

std::vector<ZipPart> readDirectory(ByteSourceInputStream &in, const ExtractionLimits &limits) {
    const EndRecord end = readEndRecord(in);
    if (end.diskNumber != 0 || end.directoryDisk != 0) throw ZipFormatError("Multi-disk archives are not supported");
    // Checked before the count is used to reserve memory, so a declared count cannot force an
    // allocation beyond the entry limit.
    if (end.totalEntries < 0 || end.totalEntries > limits.zipMaxEntries) throwDecodeFailed();
    if (end.directoryOffset < 0 || end.directoryOffset > in.length()) throw ZipFormatError("Invalid directory offset");

    std::vector<ZipPart> parts;
    parts.reserve(size_t(end.totalEntries));
    in.setPosition(end.directoryOffset);
    // A central record has 46 fixed bytes before its name. The walk stops at the first other
    // signature or when fewer bytes remain, and the count check after the loop decides whether
    // that was the right place.
    while (in.length() - in.position() >= 46) {
        if (in.readUint32() != kCentralSignature) break;
        // One record more than the end record declares already disagrees with it.
        if (qint64(parts.size()) >= end.totalEntries) throwDecodeFailed();
        ZipPart part;
        in.skipBytes(4);  // versions
        part.flags = in.readUint16();
        part.method = in.readUint16();
        in.skipBytes(4);  // time, date
        part.crc32 = in.readUint32();
        const quint32 compressed = in.readUint32();
        const quint32 size = in.readUint32();
        const qint64 nameLength = in.readUint16();
        const qint64 extraLength = in.readUint16();
        const qint64 commentLength = in.readUint16();
        in.skipBytes(8);  // disk start, attributes
        const quint32 offset = in.readUint32();
        part.compressedSize = compressed;
        part.uncompressedSize = size;
        part.localHeaderOffset = offset;
        part.name = QString::fromUtf8(in.take(nameLength).toUint8List());
        const QByteArray extra = in.take(extraLength).toUint8List();
        in.skipBytes(commentLength);
        // A field of all ones means the real value is in the extra field. The same flag tells
        // visitLocalHeader which descriptor size to expect.
        const bool zip64 = size == 0xFFFFFFFFu || compressed == 0xFFFFFFFFu || offset == 0xFFFFFFFFu;
        if (zip64) applyZip64Extra(extra, part, size == 0xFFFFFFFFu, compressed == 0xFFFFFFFFu, offset == 0xFFFFFFFFu);
        // Visiting the local header moves this same stream elsewhere, so the place of the next
        // central record is saved and restored.
        const qint64 next = in.position();
        visitLocalHeader(in, part, zip64);
        in.setPosition(next);
        parts.push_back(std::move(part));
    }
    if (qint64(parts.size()) != end.totalEntries) throwDecodeFailed();
    return parts;
}

}  // namespace

// ---- ByteSourceInputStream ----

ByteSourceInputStream::ByteSourceInputStream(IoByteSource &source, qint64 offset, qint64 length)
    : source_(&source), offset_(offset), length_(length < 0 ? source.length() - offset : length) {
    // A negative length argument means the rest of the source, so an offset of 10 in an 8-byte
    // source gives -2 and is refused here.
    if (offset_ < 0 || length_ < 0) throw ZipFormatError("Invalid input range");
}

quint8 ByteSourceInputStream::readByte() {
    if (position_ >= length_) throw ZipFormatError("Unexpected end of input");
    // Reloads when the position has left the window on either side. A new window starts at the
    // position itself, so forward reads share it while a jump back before its start reads again.
    if (windowStart_ < 0 || position_ < windowStart_ || position_ >= windowStart_ + window_.size()) {
        window_ = source_->read(offset_ + position_, std::min(kWindow, length_ - position_));
        windowStart_ = position_;
    }
    return quint8(window_[position_++ - windowStart_]);
}

// The position just past the last byte is valid; a read from there fails instead.
void ByteSourceInputStream::setPosition(qint64 position) {
    if (position < 0 || position > length_) throw ZipFormatError("Invalid input position");
    position_ = position;
}

// The new view starts at position 0 with an empty window and shares the source pointer, so the
// source must outlive every view made from it.
ByteSourceInputStream ByteSourceInputStream::subset(qint64 position, qint64 length) const {
    if (position < 0 || length < 0 || !within(position, length, length_)) throw ZipFormatError("Invalid input range");
    return ByteSourceInputStream(*source_, offset_ + position, length);
}

ByteSourceInputStream ByteSourceInputStream::take(qint64 count) {
    ByteSourceInputStream view = subset(position_, count);
    position_ += count;
    return view;
}

// Goes straight to the source and leaves the window alone, so a large range is not limited to the
// window's size.
QByteArray ByteSourceInputStream::toUint8List() const { return source_->read(offset_ + position_, length_ - position_); }

// Drops only the buffered window; the source stays open, and a later readByte would load a window
// again.
void ByteSourceInputStream::closeSync() {
    window_.clear();
    windowStart_ = -1;
}

quint16 ByteSourceInputStream::readUint16() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated. The wider reads do the same.
    const quint16 low = readByte();
    return quint16(low | (quint16(readByte()) << 8));
}

quint32 ByteSourceInputStream::readUint32() {
    const quint32 low = readUint16();
    return low | (quint32(readUint16()) << 16);
}

quint64 ByteSourceInputStream::readUint64() {
    const quint64 low = readUint32();
    return low | (quint64(readUint32()) << 32);
}

void ByteSourceInputStream::skipBytes(qint64 count) {
    if (count < 0 || !within(position_, count, length_)) throw ZipFormatError("Unexpected end of input");
    position_ += count;
}

// ---- BoundedZip ----

BoundedZip BoundedZip::openSource(IoByteSource &source, const ExtractionLimits &limits) {
    // Declared outside the try block so that the handlers can release the window, and optional
    // because its constructor may itself throw.
    std::optional<ByteSourceInputStream> in;
    try {
        in.emplace(source, 0, source.length());
        BoundedZip zip;
        zip.parts = readDirectory(*in, limits);
        in->closeSync();
        return zip;
    } catch (const ExtractionException &) {
        if (in) in->closeSync();
        throw;
    } catch (const ExtractionCancelled &) {
        if (in) in->closeSync();
        throw;
    } catch (const std::exception &) {
        // ZipFormatError and other standard exceptions end here, after the two handlers above have
        // let extraction failures and cancellation through with their own meaning.
        if (in) in->closeSync();
        throwDecodeFailed();
    }
}

// ---- IoRawInflater ----

void IoRawInflater::admit(const ZipPart &part) {
    const qint64 size = part.uncompressedSize;
    if (size < 0 || part.compressedSize < 0) throwDecodeFailed();
    // The division tests whether the product below would overflow; if it would, the allowance is
    // larger than any size. With a ratio limit of 100, an entry of 1000 compressed bytes may
    // declare up to 100000.
    const bool ratioFits = part.compressedSize > std::numeric_limits<qint64>::max() / limits_.zipMaxRatio ||
                           size <= part.compressedSize * limits_.zipMaxRatio;
    // The ratio matters only above the large-entry threshold, so small, highly repetitive entries
    // are still admitted.
    if (size > limits_.zipLargeEntryBytes && !ratioFits) throwDecodeFailed();
    if (size > limits_.zipMaxDocumentBytes - admitted_) throwDecodeFailed();
    // The budget is charged when an entry opens and is not given back, so streaming the same part
    // twice counts its size twice.
    admitted_ += size;
}

// ---- ZipEntryStream ----

struct ZipEntryStream::Inflate {
    // Zero initialisation also leaves zlib's allocator pointers null, which selects its default
    // allocators.
    z_stream stream{};
    bool ended = false;
    bool outputPending = false;
    // next_in points into this buffer, so it must stay alive and unchanged until avail_in reaches
    // zero.
    QByteArray input;  // the piece the decoder is working through
    Inflate() {
        // Negative window bits select raw DEFLATE, since ZIP entries carry no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throwDecodeFailed();
    }
    ~Inflate() { inflateEnd(&stream); }
};

// The source, the inflater and the token are held by reference and must outlive the stream.
ZipEntryStream::ZipEntryStream(IoByteSource &source, ZipPart part, IoRawInflater &inflater, const CancelToken &token)
    : source_(source), part_(std::move(part)), inflater_(inflater), token_(token) {}

// Defined here because Inflate is complete only in this file, and the unique_ptr needs the full
// type to delete it.
ZipEntryStream::~ZipEntryStream() = default;

void ZipEntryStream::openCurrentEntry() {
    token_.check();
    // Mask 0x41 covers bit 0, encryption, and bit 6, strong encryption. The local header's own
    // flags get the same test below.
    if (part_.flags & 0x41) throwExtraction(AttachmentFailureReason::passwordProtected);
    if (part_.method != 0 && part_.method != 8) throwDecodeFailed();
    // Admission comes before any of the entry's bytes are read, so a refused entry costs no input
    // or decoding.
    inflater_.admit(part_);
    if (part_.localHeaderOffset < 0 || part_.localHeaderOffset > source_.length() - 30) throwDecodeFailed();
    const QByteArray header = source_.read(part_.localHeaderOffset, 30);
    if (le32(header, 0) != kLocalSignature) throwDecodeFailed();
    if (le16(header, 6) & 0x41) throwExtraction(AttachmentFailureReason::passwordProtected);
    if (le16(header, 8) != part_.method) throwDecodeFailed();
    dataStart_ = part_.localHeaderOffset + 30 + le16(header, 26) + le16(header, 28);
    if (part_.compressedSize < 0 || part_.uncompressedSize < 0 || !within(dataStart_, part_.compressedSize, source_.length()))
        throwDecodeFailed();
    file_ = std::make_unique<QFile>(source_.path());
    if (!file_->open(QIODevice::ReadOnly) || !file_->seek(dataStart_)) throwDecodeFailed();
    // A null inflate_ marks a stored entry, and nextRaw then hands out the compressed pieces as
    // they are.
    if (part_.method == 8) inflate_ = std::make_unique<Inflate>();
}

std::optional<QByteArray> ZipEntryStream::nextCompressedPiece() {
    if (pendingAt_ >= pending_.size()) {
        const qint64 left = part_.compressedSize - compressedRead_;
        if (left <= 0) return std::nullopt;
        // Counts what was really read, so a short read is continued by the next one. With full
        // reads, 150000 bytes arrive as 65536, 65536 and 18928, and the last block is cut into 18
        // pieces of 1024 and one of 496.
        pending_ = file_->read(std::min(kFileChunk, left));
        pendingAt_ = 0;
        if (pending_.isEmpty()) throwDecodeFailed();
        compressedRead_ += pending_.size();
    }
    token_.check();
    const qsizetype count = std::min<qsizetype>(kPiece, pending_.size() - pendingAt_);
    QByteArray piece = pending_.mid(pendingAt_, count);
    pendingAt_ += count;
    return piece;
}

std::optional<QByteArray> ZipEntryStream::nextRaw() {
    if (!inflate_) return nextCompressedPiece();
    Inflate &z = *inflate_;
    for (;;) {
        if (z.ended) return std::nullopt;
        // A full output buffer may leave decoded bytes inside zlib even when all input is taken.
        if (z.stream.avail_in == 0 && !z.outputPending) {
            std::optional<QByteArray> piece = nextCompressedPiece();
            if (!piece) throwDecodeFailed();  // the DEFLATE stream is cut short
            z.input = std::move(*piece);
            z.stream.next_in = reinterpret_cast<Bytef *>(z.input.data());
            z.stream.avail_in = uInt(z.input.size());
        }
        QByteArray out(kOutputChunk, Qt::Uninitialized);
        z.stream.next_out = reinterpret_cast<Bytef *>(out.data());
        z.stream.avail_out = kOutputChunk;
        const int rc = ::inflate(&z.stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) z.ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) throwDecodeFailed();
        const qsizetype produced = kOutputChunk - z.stream.avail_out;
        // If the output ended exactly at the buffer's edge, the extra call this causes yields
        // nothing and Z_BUF_ERROR. With no input left that is harmless: the flag clears and the
        // loop fetches the next piece.
        z.outputPending = produced == qsizetype(kOutputChunk);
        if (produced > 0) {
            out.truncate(produced);
            return out;
        }
        if (rc == Z_BUF_ERROR && z.stream.avail_in != 0) throwDecodeFailed();  // no progress possible
    }
}

std::optional<QByteArray> ZipEntryStream::next() {
    if (finished_) return std::nullopt;
    try {
        if (!started_) {
            started_ = true;
            openCurrentEntry();
        }
        std::optional<QByteArray> chunk = nextRaw();
        if (!chunk) {
            // Marked finished before the final check, so a size or CRC-32 mismatch is reported
            // once and the file and decoder are already released.
            finished_ = true;
            file_.reset();
            inflate_.reset();
            if (total_ != part_.uncompressedSize || crc_ != part_.crc32) throwDecodeFailed();
            return std::nullopt;
        }
        token_.check();
        // Tested before the chunk is handed out, so the caller never receives more than the
        // declared size. With 10 bytes declared and 8 delivered, a 3-byte chunk fails because 3 >
        // 2.
        if (chunk->size() > part_.uncompressedSize - total_) throwDecodeFailed();
        total_ += chunk->size();
        // crc_ starts at 0, which is zlib's initial value, and is carried from chunk to chunk.
        crc_ = quint32(::crc32(crc_, reinterpret_cast<const Bytef *>(chunk->constData()), uInt(chunk->size())));
        return chunk;
    } catch (const ExtractionException &) {
        // After a failure, later calls return nullopt without reading, so a caller must not take
        // that for a good end once an exception has been thrown.
        finished_ = true;
        throw;
    } catch (const ExtractionCancelled &) {
        finished_ = true;
        throw;
    } catch (const std::exception &) {
        finished_ = true;
        throwDecodeFailed();
    }
}
