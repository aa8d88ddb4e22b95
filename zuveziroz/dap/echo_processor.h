// Removes the system audio's echo from the microphone, block by block, behind a 480-frame
// delay line that keeps the cancelled microphone, the raw microphone and the system audio
// aligned with each other.
#pragma once

#include "timed_capture.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace dap {

// Same layout as the first 2882 bytes of a dap_block plus the two status bytes.
struct EchoBlock {
    float mic[kBlockFrames];
    float system[kBlockFrames];
    float mic_raw[kBlockFrames];
    float system_raw[kBlockFrames];
    uint8_t mic_present[kBlockFrames];
    uint8_t system_present[kBlockFrames];
    uint8_t raw;     // some frame of mic is the raw microphone
    uint8_t failed;  // the canceller failed during this call
};
static_assert(offsetof(EchoBlock, raw) == 2880, "echo block layout");

// Where a processed block's frames go: the six per-frame fields of an EchoBlock or of a caller's
// block of the same fields, each kBlockFrames long.
struct EchoFrames {
    float *mic, *system, *mic_raw, *system_raw;
    uint8_t *mic_present, *system_present;
    template <typename Block>
    static EchoFrames Of(Block &b) {
        return {b.mic, b.system, b.mic_raw, b.system_raw, b.mic_present, b.system_present};
    }
};

enum class AecFault : int { None = 0, ReverseStream = 1, StreamDelay = 2, CaptureStream = 3, Create = 4 };

class EchoProcessor {
public:
    static constexpr int kDelay = 480;
    static constexpr int kRawFrames = 128;
    // The canceller's own output latency at 16 kHz: its output for the capture frame taken this
    // far ahead of the delay line's oldest frame lines up with that oldest frame.
    static constexpr int kCaptureLead = 112;

    EchoProcessor();
    ~EchoProcessor();
    EchoProcessor(const EchoProcessor &) = delete;
    EchoProcessor &operator=(const EchoProcessor &) = delete;

    void Process(const Pair &pair, bool bypass, bool filler, EchoBlock &out) {
        Process(pair, bypass, filler, EchoFrames::Of(out), out.raw, out.failed);
    }
    // As above, with the frames written to `to` and the two status bytes to raw and failed.
    void Process(const Pair &pair, bool bypass, bool filler, const EchoFrames &to, uint8_t &raw, uint8_t &failed);
    void Reset();
    uint64_t Errors() const;
    uint64_t Creations() const;
    // Arms a one-shot failure of the next block (1..3) or of the next creation (4).
    void InjectError(int n);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dap
