#include "gray_png.h"

#include <QtEndian>

#include <cstring>

#include <zlib.h>

namespace {

void appendChunk(QByteArray &out, const char (&type)[5], const QByteArray &data) {
    char word[4];
    qToBigEndian<quint32>(quint32(data.size()), word);
    out.append(word, 4);
    const qsizetype start = out.size();
    out.append(type, 4);
    out += data;
    const auto *bytes = reinterpret_cast<const Bytef *>(out.constData() + start);
    qToBigEndian<quint32>(quint32(crc32(0, bytes, uInt(out.size() - start))), word);
    out.append(word, 4);
}

}  // namespace

QByteArray fastGrayPng(const QImage &picture) {
    if (picture.isNull()) return {};
    const QImage gray =
        picture.format() == QImage::Format_Grayscale8 ? picture : picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = gray.width();
    const int height = gray.height();

    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) return {};
    QByteArray deflated;
    QByteArray row(qsizetype(width) + 1, '\0');  // filter type 0 (None), then the pixels
    QByteArray buffer(1 << 16, '\0');
    bool failed = false;
    for (int y = 0; y < height && !failed; ++y) {
        std::memcpy(row.data() + 1, gray.constScanLine(y), size_t(width));
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            deflated.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    if (failed) return {};

    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;  // bits per sample; colour type 0 (gray), deflate, no filter set, no interlace
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", deflated);
    appendChunk(out, "IEND", {});
    return out;
}
