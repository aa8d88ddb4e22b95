#pragma once

// Builds ZIP archives byte by byte, so tests can give an entry any directory or local-header values.
#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

#include <optional>

namespace rozi::test {

struct ZipEntryPlan {
    QString name;
    QByteArray data;  // uncompressed
    int method = 8;
    int flags = 0;  // directory flags; the local header gets the same unless localFlags is set
    bool dataDescriptor = false;
    bool zip64 = false;  // sizes and offset through ZIP64 extended information
    std::optional<int> localFlags = std::nullopt;
    std::optional<int> localMethod = std::nullopt;
    std::optional<quint32> crc = std::nullopt;
    std::optional<qint64> size = std::nullopt;
    std::optional<qint64> compressedSize = std::nullopt;
    std::optional<QByteArray> compressed = std::nullopt;  // stored data as given, instead of compressing `data`
};

inline QByteArray rawDeflate(const QByteArray &data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

class ZipBuilder {
public:
    ZipBuilder &add(ZipEntryPlan plan) {
        entries_.append(std::move(plan));
        return *this;
    }
    ZipBuilder &comment(QByteArray text) {
        comment_ = std::move(text);
        return *this;
    }
    // The count the end record declares (default: the number of entries).
    ZipBuilder &declaredCount(int count) {
        declaredCount_ = count;
        return *this;
    }

    QByteArray build() const {
        QByteArray out;
        QByteArray directory;
        for (const ZipEntryPlan &e : entries_) {
            const QByteArray name = e.name.toUtf8();
            const QByteArray stored = e.compressed ? *e.compressed : (e.method == 8 ? rawDeflate(e.data) : e.data);
            const quint32 crc = e.crc ? *e.crc
                                      : quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()),
                                                      uInt(e.data.size())));
            const qint64 size = e.size ? *e.size : e.data.size();
            const qint64 compressed = e.compressedSize ? *e.compressedSize : stored.size();
            const qint64 offset = out.size();
            const int flags = e.flags | (e.dataDescriptor ? 0x08 : 0);
            // Local header.
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, e.localFlags ? *e.localFlags : flags);
            put16(out, e.localMethod ? *e.localMethod : e.method);
            put32(out, 0);
            if (e.dataDescriptor) {
                put32(out, 0), put32(out, 0), put32(out, 0);
            } else {
                put32(out, crc), put32(out, quint32(compressed)), put32(out, quint32(size));
            }
            put16(out, quint16(name.size()));
            put16(out, 0);
            out += name;
            out += stored;
            if (e.dataDescriptor) {
                put32(out, 0x08074B50), put32(out, crc), put32(out, quint32(compressed)), put32(out, quint32(size));
            }
            // Directory record.
            QByteArray extra;
            if (e.zip64) {
                put16(extra, 0x0001), put16(extra, 24);
                put64(extra, quint64(size)), put64(extra, quint64(compressed)), put64(extra, quint64(offset));
            }
            put32(directory, 0x02014B50);
            put16(directory, 45), put16(directory, 20);
            put16(directory, flags), put16(directory, e.method);
            put32(directory, 0);
            put32(directory, crc);
            put32(directory, e.zip64 ? 0xFFFFFFFFu : quint32(compressed));
            put32(directory, e.zip64 ? 0xFFFFFFFFu : quint32(size));
            put16(directory, quint16(name.size())), put16(directory, quint16(extra.size())), put16(directory, 0);
            put16(directory, 0), put16(directory, 0), put32(directory, 0);
            put32(directory, e.zip64 ? 0xFFFFFFFFu : quint32(offset));
            directory += name;
            directory += extra;
        }
        const qint64 directoryOffset = out.size();
        out += directory;
        const int count = declaredCount_ ? *declaredCount_ : int(entries_.size());
        put32(out, 0x06054B50);
        put16(out, 0), put16(out, 0), put16(out, quint16(count)), put16(out, quint16(count));
        put32(out, quint32(directory.size())), put32(out, quint32(directoryOffset));
        put16(out, quint16(comment_.size()));
        out += comment_;
        return out;
    }

private:
    static void put16(QByteArray &b, quint32 v) {
        b.append(char(v & 0xff)), b.append(char((v >> 8) & 0xff));
    }
    static void put32(QByteArray &b, quint32 v) { put16(b, v & 0xffff), put16(b, v >> 16); }
    static void put64(QByteArray &b, quint64 v) { put32(b, quint32(v)), put32(b, quint32(v >> 32)); }

    QList<ZipEntryPlan> entries_;
    QByteArray comment_;
    std::optional<int> declaredCount_;
};

}  // namespace rozi::test
