// The generative model's answers as the direct model client reads them: the first byte picks a
// whole answer (read once it has arrived) or an event stream cut into reads of varying size, whose
// chunks are read one by one. Reading gives a text or nothing and never fails; the streamed text
// is the same however the stream is cut.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/vertex_ai_service.h"
#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

namespace {

// The text the stream's chunks carry, and whether the stream ended cleanly.
std::pair<QString, int> streamedText(const QByteArray &body, qsizetype readSize) {
    ProxySseDecoder decoder;
    QString text;
    qsizetype at = 0;
    bool inputEnded = false;
    for (;;) {
        nlohmann::json chunk;
        const auto status = decoder.next(&chunk);
        if (status == ProxySseDecoder::Status::Chunk) {
            text += VertexAIService::responseText(chunk);
            continue;
        }
        if (status == ProxySseDecoder::Status::Done) return {text, 1};
        if (status == ProxySseDecoder::Status::Malformed) return {text, 2};
        if (inputEnded) return {text, 0};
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
    const uint8_t first = in.byte();
    const std::string_view rest = in.rest();
    const QByteArray body(rest.data(), qsizetype(rest.size()));
    if (first % 2 == 0) {
        (void)VertexAIService::responseText(
            JsonVariant::parseText<nlohmann::json>(body).value_or(nlohmann::json(nlohmann::json::value_t::discarded)));
        return 0;
    }
    const qsizetype readSize = 1 + (first >> 1) % 64;
    if (streamedText(body, readSize) != streamedText(body, body.size() + 1)) __builtin_trap();
    return 0;
}
