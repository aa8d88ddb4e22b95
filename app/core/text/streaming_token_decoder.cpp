#include "core/text/streaming_token_decoder.h"

#include <QStringDecoder>

namespace {

// Length of the UTF-8 sequence a lead byte starts (0 for a continuation or invalid byte).
int sequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

QString StreamingTokenDecoder::add(const QByteArray &bytes) {
    if (closed_) return {};
    QByteArray data = held_ + bytes;
    held_.clear();
    // Hold back a trailing sequence that is started but not complete.
    qsizetype start = data.size();
    for (int back = 1; back <= 3 && back <= data.size(); ++back) {
        const auto b = static_cast<unsigned char>(data[data.size() - back]);
        if (isContinuation(b)) continue;
        const int length = sequenceLength(b);
        if (length > back) start = data.size() - back;
        break;
    }
    held_ = data.mid(start);
    data.truncate(start);
    // A U+FEFF at the start of a chunk is text of the generation, not a byte order mark to drop
    // (QString::fromUtf8 would drop it, so the text would depend on where the chunks were cut).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(data);
}

QString StreamingTokenDecoder::flush() {
    if (closed_) return {};
    closed_ = true;
    const QString rest = held_.isEmpty() ? QString() : QString(QChar::ReplacementCharacter);
    held_.clear();
    return rest;
}
