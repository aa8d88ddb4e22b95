// A compact binary log with one 11-byte record per mixed 10 ms block: microphone and system
// levels, source flags and a hash of the block's audio. Bound to a token by reset, taken out
// with its 32-byte "KSAL" header by take. Mixing queue only.
#pragma once

#include "desktop_audio_pipeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

class SourceActivityLog {
public:
    static constexpr size_t kRecordBytes = 11;
    static constexpr size_t kHeaderBytes = 32;
    static constexpr size_t kDefaultMaximumBytes = 31680000;

    void reset(const std::string &token);
    std::optional<std::vector<uint8_t>> take(const std::string &token);
    void appendRecord(const DesktopAudioPipeline::MixedBlock &block, bool micCapturing, bool systemCapturing);

    static uint8_t quantize(double rms);
    static uint64_t hash(const DesktopAudioPipeline::MixedBlock &block);

    // Raised by 1 before and after every pipeline session start.
    void raiseResetStamp() { ++bufferResetStamp; }

    std::optional<std::string> token;
    std::vector<uint8_t> records;
    bool truncated = false;
    size_t maximumBytes = kDefaultMaximumBytes;
    uint64_t bufferResetStamp = 0;
    uint64_t lastObservedResetStamp = 0;
};

}  // namespace zuv
