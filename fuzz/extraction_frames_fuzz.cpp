// What the App reads from the extraction worker's stdout: length-prefixed frames, each a JSON
// reply. The input arrives in reads of varying size. A frame error gives the stream up; a reply
// is a result, a cancellation or an extraction failure with a known reason, nothing else.
#include "support/fuzz_input.h"

#include "features/attachments/extraction/extraction_worker.h"

#include "framing/frame_buffer.h"
#include "json/json_parse_text.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput input(data, size);
    rozi::framing::FrameBuffer buffer;  // the App's own frame limit
    while (!input.empty()) {
        const size_t n = std::min<size_t>(input.byte() + 1, input.remaining());
        std::string piece;
        for (size_t i = 0; i < n; ++i) piece.push_back(char(input.byte()));
        std::vector<std::string> frames;
        try {
            frames = rozi::framing::takeFrames(buffer, reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
        } catch (const rozi::framing::FrameError &) {
            return 0;
        }
        for (const std::string &frame : frames) {
            if (frame.empty() || frame.size() > buffer.limit) __builtin_trap();
            const nlohmann::json reply =
                JsonVariant::parseText<nlohmann::json>(frame).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
            if (!reply.is_object()) continue;
            try {
                (void)checkedExtractionReply(reply);
            } catch (const ExtractionCancelled &) {
            } catch (const ExtractionException &e) {
                if (!attachmentFailureReasonAt(attachmentFailureReasonIndex(e.reason()))) __builtin_trap();
            }
        }
    }
    return 0;
}
