#include "features/attachments/extraction/ooxml_package.h"

#include <cstdlib>
#include <limits>

namespace {

quint32 be(const QByteArray &b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(b[at + i]);
    return v;
}
quint32 le(const QByteArray &b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(b[at + i]);
    return v;
}

std::optional<QSize> sized(qint64 width, qint64 height) {
    // QSize holds ints; a header declaring more is as good as unreadable.
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QSize> jpegSize(ByteSourceInputStream &in, const CancelToken &token) {
    in.setPosition(2);
    while (in.position() < in.length()) {
        token.check();
        if (in.readByte() != 0xFF) return std::nullopt;
        int code = 0xFF;
        while (code == 0xFF) {
            if (in.position() >= in.length()) return std::nullopt;
            code = in.readByte();
        }
        if (code == 0xD9 || code == 0xDA) return std::nullopt;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (in.length() - in.position() < 2) return std::nullopt;
        const qint64 length = (qint64(in.readByte()) << 8) | in.readByte();
        if (length < 2) return std::nullopt;
        const bool frame = (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) ||
                           (code >= 0xC9 && code <= 0xCB) || (code >= 0xCD && code <= 0xCF);
        if (frame) {
            if (in.length() - in.position() < 5) return std::nullopt;
            const QByteArray header = in.take(5).toUint8List();
            return sized(be(header, 3, 2), be(header, 1, 2));
        }
        if (length - 2 > in.length() - in.position()) return std::nullopt;
        in.setPosition(in.position() + length - 2);
    }
    return std::nullopt;
}

std::optional<QSize> tiffSize(ByteSourceInputStream &in, bool little, const CancelToken &token) {
    auto number = [&](qint64 at, int bytes) -> quint32 {
        const QByteArray b = in.subset(at, bytes).toUint8List();
        return little ? le(b, 0, bytes) : be(b, 0, bytes);
    };
    const qint64 directory = number(4, 4);
    if (directory + 2 > in.length()) return std::nullopt;
    const qint64 entries = number(directory, 2);
    std::optional<qint64> width, height;
    for (qint64 i = 0; i < entries && directory + 2 + 12 * (i + 1) <= in.length(); ++i) {
        token.check();
        const qint64 at = directory + 2 + 12 * i;
        const quint32 tag = number(at, 2), type = number(at + 2, 2), count = number(at + 4, 4);
        if (count != 1 || (type != 3 && type != 4)) continue;
        const qint64 value = type == 3 ? number(at + 8, 2) : number(at + 8, 4);
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
}

std::optional<QSize> sniff(ByteSourceInputStream &in, const CancelToken &token) {
    const QByteArray head = in.subset(0, std::min<qint64>(32, in.length())).toUint8List();
    if (head.size() <= 9) return std::nullopt;
    const auto at = [&](qsizetype i) { return quint8(head[i]); };
    if (at(0) == 0x89 && head.mid(1, 3) == "PNG" && head.size() >= 24) return sized(be(head, 16, 4), be(head, 20, 4));
    if (head.startsWith("GIF")) return sized(le(head, 6, 2), le(head, 8, 2));
    if (head.startsWith("BM") && head.size() >= 26) {
        if (le(head, 14, 4) == 12) return sized(le(head, 18, 2), le(head, 20, 2));
        return sized(std::abs(qint64(qint32(le(head, 18, 4)))), std::abs(qint64(qint32(le(head, 22, 4)))));
    }
    if (at(0) == 0xFF && at(1) == 0xD8) return jpegSize(in, token);
    if (head.startsWith("II") && le(head, 2, 2) == 42) return tiffSize(in, true, token);
    if (head.startsWith("MM") && be(head, 2, 2) == 42) return tiffSize(in, false, token);
    return std::nullopt;
}

}  // namespace

std::optional<QSize> pictureSize(const QString &path, NativeScratchStore &store, const CancelToken &token) {
    store.reopen(path);  // keeps the read inside the store's root
    IoByteSource source(path);
    try {
        ByteSourceInputStream in(source);
        std::optional<QSize> size = sniff(in, token);
        source.close();
        return size;
    } catch (const ZipFormatError &) {
        source.close();
        return std::nullopt;  // a header cut short
    } catch (...) {
        source.close();
        throw;
    }
}
