/*
 * Checks and decodes UTF-8 that may stop in the middle of a character. The lead and second-byte
 * rules are shared by decodeStrict and unfinishedTailStart, so both judge a sequence alike, while
 * decodeLenient leaves bad bytes to Qt's decoder.
 */
#include "whisper_utf8.h"

#include <QStringDecoder>

namespace whisper_utf8 {

namespace {

int sequenceLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong forms, so they get 0 like ASCII and continuation
    // bytes.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool secondByteAllowed(unsigned char lead, unsigned char second) {
    if ((second & 0xC0) != 0x80) return false;
    // These limits exclude overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
    // (F4).
    if (lead == 0xE0) return second >= 0xA0;
    if (lead == 0xED) return second <= 0x9F;
    if (lead == 0xF0) return second >= 0x90;
    if (lead == 0xF4) return second <= 0x8F;
    return true;
}

}  // namespace

std::optional<QString> decodeStrict(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int len = sequenceLength(b);
        // Checking the length first keeps the reads below inside the array.
        if (len == 0 || i + len > n) return std::nullopt;
        if (!secondByteAllowed(b, p[i + 1])) return std::nullopt;
        for (int k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
        }
        i += len;
    }
    return QString::fromUtf8(bytes);
}

QString decodeLenient(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

std::optional<qsizetype> unfinishedTailStart(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n == 0) return std::nullopt;
    qsizetype i = n - 1;
    while (i > 0 && (p[i] & 0xC0) == 0x80) --i;
    const int len = sequenceLength(p[i]);
    if (n - i >= len) return std::nullopt;  // complete, or not a lead byte at all
    if (n - i >= 2 && !secondByteAllowed(p[i], p[i + 1])) return std::nullopt;  // malformed, not unfinished
    return i;
}

}  // namespace whisper_utf8
