/*
 * Decodes and checks resource bytes before other code uses them: each reader returns a complete
 * result or throws, never a partial one. jsonObject passes its input through strictUtf8 first;
 * gunzip and the white space test stand alone.
 */
#include "features/read_aloud/orvane_bytes.h"

#include "features/read_aloud/orvane_errors.h"
#include "runtime/json_variant.h"

#include <QStringDecoder>

#include <zlib.h>

namespace orvane {

QString strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw OrvaneFormatError("Invalid UTF-8");
    return text;
}

nlohmann::ordered_json jsonObject(QByteArrayView bytes, const char *notObject) {
    // Called for its exception alone; the decoded text is dropped and the parser reads the
    // original bytes.
    strictUtf8(bytes);
    nlohmann::ordered_json json =
        JsonVariant::parseTextOrThrow<nlohmann::ordered_json>(std::string_view(bytes.data(), std::size_t(bytes.size())));
    if (!json.is_object()) throw OrvaneFormatError(notObject);
    return json;
}

QByteArray gunzip(QByteArrayView bytes, qsizetype maxBytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw OrvaneFormatError("Invalid gzip data");
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Nothing frees the stream's state automatically, so each throw in this loop calls
            // inflateEnd first.
            inflateEnd(&stream);
            throw OrvaneFormatError("Invalid gzip data");
        }
        const qsizetype produced = qsizetype(sizeof buffer - stream.avail_out);
        // Checked before appending, so out never grows past maxBytes, however far the data
        // expands.
        if (out.size() + produced > maxBytes) {
            inflateEnd(&stream);
            throw OrvaneFormatError("Invalid gzip data");
        }
        out.append(buffer, produced);
        // No output and no input left before the end mark means the stream was cut short.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            throw OrvaneFormatError("Invalid gzip data");
        }
    }
    inflateEnd(&stream);
    return out;
}

// U+0085 and U+200B are not counted as white space.
bool isPatternSpace(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace orvane
