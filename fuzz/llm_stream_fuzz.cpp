// The cloud proxy's streamed answers and error bodies: the input is an event-stream body cut into
// reads of varying size, then read as an error body. However the body is cut, the same chunks come
// out and the stream ends the same way; the error readers never throw.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/assistant/firebase_proxy_service.h"
#include "core/text/streaming_token_decoder.h"

#include <QStringDecoder>

#include <vector>

namespace {

struct Run {
    std::vector<std::string> chunks;
    int end = 0;  // 0: input ended, 1: done, 2: malformed
    bool operator==(const Run &) const = default;
};

Run decode(const QByteArray &body, qsizetype readSize) {
    ProxySseDecoder decoder;
    Run run;
    qsizetype at = 0;
    bool inputEnded = false;
    for (;;) {
        nlohmann::json chunk;
        const auto status = decoder.next(&chunk);
        if (status == ProxySseDecoder::Status::Chunk) {
            run.chunks.push_back(chunk.dump());
            continue;
        }
        if (status == ProxySseDecoder::Status::Done) return run.end = 1, run;
        if (status == ProxySseDecoder::Status::Malformed) return run.end = 2, run;
        if (inputEnded) return run;
        if (at >= body.size()) {
            decoder.endOfInput();
            inputEnded = true;
            continue;
        }
        decoder.append(body.mid(at, readSize));
        at += readSize;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const qsizetype readSize = 1 + in.byte() % 64;
    const std::string_view rest = in.rest();
    const QByteArray body(rest.data(), qsizetype(rest.size()));
    if (!(decode(body, readSize) == decode(body, body.size() + 1))) __builtin_trap();
    (void)FirebaseProxyServiceBase::parseErrorResponse(500, body);
    (void)FirebaseProxyServiceBase::parsePromptTooLargeError(body);

    // The local runtime's token bytes, cut the same way: valid UTF-8 comes out whole and unchanged.
    StreamingTokenDecoder tokens;
    QString text;
    for (qsizetype at = 0; at < body.size(); at += readSize) text += tokens.add(body.mid(at, readSize));
    text += tokens.flush();
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString whole = strict.decode(body);
    if (!strict.hasError() && text != whole) __builtin_trap();
    return 0;
}
