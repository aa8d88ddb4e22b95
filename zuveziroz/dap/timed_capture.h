// Aligns the microphone (source 0) and the system audio (source 1) on one 16 kHz output
// timeline and hands them out as 10 ms pairs with a presence byte per frame.
#pragma once

#include <cstdint>
#include <memory>

namespace dap {

inline constexpr int kBlockFrames = 160;
inline constexpr int64_t kTicksPerFrame = 625;
inline constexpr int64_t kTicksPerBlock = 100000;
inline constexpr uint32_t kFlagSilent = 1u << 0;
inline constexpr uint32_t kFlagDiscard = 1u << 2;

struct Packet {
    int32_t source = 0;
    uint64_t epoch = 0;
    int64_t position = 0;
    int64_t host_time = 0;
    int32_t frames = 0;
    int32_t sample_rate = 0;
    uint32_t flags = 0;
    const float *samples_float = nullptr;
    const int16_t *samples_int16 = nullptr;
    uint64_t generation = 0;
};

struct Pair {
    float mic[kBlockFrames];
    float system[kBlockFrames];
    uint8_t mic_present[kBlockFrames];
    uint8_t system_present[kBlockFrames];
    uint64_t epoch;
    uint64_t timeline_generation;
    uint64_t block_index;
    int32_t frames;
};

struct Stats {
    uint64_t drops[2], late[2], gaps[2], resets[2], clock_rejects[2];
    uint64_t underruns;
    double ppm[2];
    double delay_seconds[2];
    double correction_seconds[2];
    uint64_t remaps[2], uncertain[2], restarts[2], overlap[2], ring_overwrites[2];
    int32_t pending[2];
    uint32_t holdback_ms;
};

class TimedCapture {
public:
    // Throws std::invalid_argument("holdback20..500ms") outside 20..500.
    explicit TimedCapture(uint32_t holdback_ms);
    ~TimedCapture();
    TimedCapture(const TimedCapture &) = delete;
    TimedCapture &operator=(const TimedCapture &) = delete;

    // Any thread: validates and queues one packet. False when refused or dropped.
    bool Push(const Packet &packet);
    // Consumer thread: takes queued packets in and renders the next pair when it is due.
    bool Pull(int64_t now, bool draining, Pair &pair);
    bool Reset(uint64_t epoch, int64_t origin);
    void Close();
    Stats GetStats();
    uint64_t timeline_generation() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dap
