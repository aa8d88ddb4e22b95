/*
 * Builds the archive in memory in one pass: each entry's local header and bytes go straight to the
 * output, while its central directory record gathers in a second buffer that is appended after the
 * last entry.
 */
#pragma once

// A ZIP archive of stored (uncompressed) entries, so that fuzz inputs reach the office readers'
// XML walks instead of the inflater.
#include <QByteArray>
#include <QList>
#include <QPair>

#include <zlib.h>

namespace rozi_fuzz {

inline void put16(QByteArray &b, quint32 v) { b.append(char(v & 0xff)), b.append(char((v >> 8) & 0xff)); }
// Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04.
inline void put32(QByteArray &b, quint32 v) { put16(b, v & 0xffff), put16(b, v >> 16); }

inline QByteArray storedZip(const QList<QPair<QByteArray, QByteArray>> &entries) {
    QByteArray out, directory;
    for (const auto &[name, data] : entries) {
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // Taken before the local header is appended, because the directory must point at that
        // header: after a first entry with a 1-byte name and 5 data bytes, the second starts at 30
        // + 1 + 5 = 36.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034B50), put16(out, 20), put16(out, 0), put16(out, 0), put32(out, 0);
        // Method 0 stores the data as is, so both sizes are equal.
        put32(out, crc), put32(out, quint32(data.size())), put32(out, quint32(data.size()));
        put16(out, quint16(name.size())), put16(out, 0);
        out += name + data;
        put32(directory, 0x02014B50), put16(directory, 20), put16(directory, 20), put16(directory, 0);
        put16(directory, 0), put32(directory, 0), put32(directory, crc);
        put32(directory, quint32(data.size())), put32(directory, quint32(data.size()));
        put16(directory, quint16(name.size())), put16(directory, 0), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += name;
    }
    // Read before the directory is appended, since the end record needs its start.
    const quint32 at = quint32(out.size());
    out += directory;
    put32(out, 0x06054B50), put16(out, 0), put16(out, 0);
    put16(out, quint16(entries.size())), put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size())), put32(out, at), put16(out, 0);
    return out;
}

}  // namespace rozi_fuzz
