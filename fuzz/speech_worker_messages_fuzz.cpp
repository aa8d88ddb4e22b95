// The speech worker's framed messages, in either direction: any bytes split into frames within the
// bound or refused, and every frame a checked message of the protocol or nothing.
#include "support/fuzz_input.h"

#include "features/read_aloud/speech_worker_protocol.h"
#include "framing/frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const bool toWorker = in.byte() % 2;
    const size_t piece = size_t(in.byte()) + 1;
    const std::string_view rest = in.rest();
    rozi::framing::FrameBuffer buffer{{}, toWorker ? speech_worker::kToWorkerFrameLimit : speech_worker::kFromWorkerFrameLimit};
    try {
        for (size_t at = 0; at < rest.size(); at += piece) {
            const size_t n = std::min(piece, rest.size() - at);
            for (const std::string &frame : rozi::framing::takeFrames(buffer, reinterpret_cast<const uint8_t *>(rest.data() + at), n)) {
                if (frame.empty() || frame.size() > buffer.limit) __builtin_trap();
                const std::optional<QVariantMap> message = speech_worker::decodeMessage(frame);
                if (!message) continue;
                const std::optional<speech_worker::WorkerEvent> event = speech_worker::readWorkerEvent(*message);
                if (event && event->type == speech_worker::WorkerEvent::Type::chunk &&
                    (event->path.isEmpty() || event->path.size() > speech_worker::kMaxPathUnits))
                    __builtin_trap();
            }
        }
    } catch (const rozi::framing::FrameError &) {
    }
    return 0;
}
