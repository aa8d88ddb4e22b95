// The local-AI helper's frame decoder and request checks: the input arrives in reads of varying
// size on one connection, as the helper's control loop feeds them. Decoding may refuse only with
// RoziLocalAiProtocolError, after which the connection is given up; every frame it accepts
// encodes again into a frame that decodes to the same request.
#include "support/fuzz_input.h"

#include "helper_protocol.h"

using namespace rozi::local_ai_helper;

namespace {

void reencode(const HelperRequest &request) {
    HelperMessage message;
    message.type = request.type;
    message.protocolVersion = request.protocolVersion;
    message.helperEpoch = request.helperEpoch;
    message.modelEpoch = request.modelEpoch;
    message.operationId = request.operationId;
    message.fields = request.fields;
    message.role = request.role;
    const std::vector<uint8_t> frame = encode_frame(message);
    FrameBuffer buffer;
    const auto back = decode_frames(buffer, frame.data(), frame.size());
    if (back.size() != 1 || back[0].type != request.type || back[0].operationId != request.operationId ||
        back[0].role != request.role || !buffer.bytes.empty())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    init_message_type_names();
    rozi_fuzz::FuzzInput in(data, size);
    const size_t readSize = 1 + in.byte() % 64 * 97;  // 1 … 6112 bytes per read
    const std::string_view stream = in.rest();
    FrameBuffer buffer;
    try {
        for (size_t at = 0; at < stream.size(); at += readSize) {
            const size_t n = std::min(readSize, stream.size() - at);
            for (const HelperRequest &request :
                 decode_frames(buffer, reinterpret_cast<const uint8_t *>(stream.data()) + at, n))
                reencode(request);
        }
    } catch (const RoziLocalAiProtocolError &) {
        // The helper answers with a protocol error and closes the connection.
    }
    return 0;
}
