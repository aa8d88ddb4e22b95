#include "features/assistant/proxy_sse_decoder.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

using nlohmann::json;

namespace {

// Payloads nested deeper than the limit are undecodable (the decoded value would be freed
// recursively).
std::optional<json> decodeJson(QByteArrayView text) {
    return JsonVariant::parseText<json>(std::string_view(text.data(), std::size_t(text.size())));
}

// The first line break (LF or CR) in [p, end), or end. Eight bytes at a time: a word without a
// byte below 0x0E holds neither.
const char *findLineBreak(const char *p, const char *end) {
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (((word - kOnes * 0x0E) & ~word & kHighs) == 0) continue;
        for (int i = 0; i < 8; ++i)
            if (p[i] == '\n' || p[i] == '\r') return p + i;
    }
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return end;
}

bool isAscii(QByteArrayView text) {
    quint64 bits = 0;
    const char *p = text.data();
    qsizetype left = text.size();
    for (; left >= 8; p += 8, left -= 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        bits |= word;
    }
    for (; left > 0; ++p, --left) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

}  // namespace

void ProxySseDecoder::endOfInput() {
    if (!ended_ && heldBytes() > 0) pending_.append('\n');
    ended_ = true;
}

ProxySseDecoder::Status ProxySseDecoder::next(json *chunk) {
    for (;;) {
        // Lines are read in place: no copy of a line or its payload is made.
        const char *data = pending_.constData();
        const qsizetype size = pending_.size();
        const char *const from = data + std::max(scanFrom_, start_);
        const char *const stop = findLineBreak(from, data + size);
        if (stop == data + size) {
            if (size - start_ > kMaxLineBytes) return Status::Malformed;
            // Drop the lines already read once they make up most of the buffer.
            if (start_ > 0 && start_ * 2 >= size) {
                pending_.remove(0, start_);
                start_ = 0;
            }
            scanFrom_ = pending_.size();
            return Status::NeedMore;
        }
        const QByteArrayView line(data + start_, stop - (data + start_));
        start_ = (stop - data) + 1;
        scanFrom_ = start_;
        if (line.isEmpty()) continue;
        // Every line must be UTF-8; plain ASCII (the usual case) needs no decoding.
        if (!isAscii(line)) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString checked = decoder.decode(line);
            if (decoder.hasError()) return Status::Malformed;
        }
        if (!line.startsWith("data: ")) continue;
        const QByteArrayView payload = line.sliced(6);
        if (payload == "[DONE]") return Status::Done;
        std::optional<json> value = decodeJson(payload);
        if (!value) {
            logger().w(QStringLiteral("Failed to parse streaming chunk (payloadChars=%1)").arg(QString::fromUtf8(payload).size()));
            continue;
        }
        if (!value->is_object()) continue;
        *chunk = std::move(*value);
        return Status::Chunk;
    }
}
