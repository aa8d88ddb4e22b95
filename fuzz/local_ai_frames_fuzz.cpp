// The App's decoder of the local AI helper's output: bytes arrive in chunks of varying size, as
// the host delivers them. Decoding may refuse only with LocalAiHelperProtocolException, after
// which the helper is given up; every frame it accepts encodes again into a frame that decodes
// to the same envelope.
#include "support/fuzz_input.h"

#include "features/local_ai/local_ai_helper_protocol.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const size_t chunkSize = 1 + in.byte() % 64 * 61;  // 1 … 3844 bytes per chunk
    const std::string_view stream = in.rest();
    LocalAiHelperFrameDecoder decoder;
    try {
        for (size_t at = 0; at < stream.size(); at += chunkSize) {
            const size_t n = std::min(chunkSize, stream.size() - at);
            for (const LocalAiHelperFrame &frame : decoder.add(QByteArray(stream.data() + at, qsizetype(n)))) {
                LocalAiHelperFrameDecoder again;
                const auto back = again.add(LocalAiHelperProtocol::encode(frame.fields));
                if (back.size() != 1 || back[0].type != frame.type || back[0].role != frame.role ||
                    back[0].operationId != frame.operationId || back[0].helperEpoch != frame.helperEpoch)
                    __builtin_trap();
            }
        }
    } catch (const LocalAiHelperProtocolException &) {
        // The driver gives this helper process up.
    }
    return 0;
}
