// The plug-in's mixing pipeline: stamps the capture buffers of both sources and pushes them
// into the mixing core, pulls 10 ms blocks every 5 ms on its owner queue, mixes them into
// 16 kHz mono 16-bit blocks for live delivery and drains the tail at the end of a session.
#pragma once

#include "dap.h"
#include "dispatch.h"
#include "output_route.h"
#include "platform/audio_platform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

class DesktopAudioPipeline : public std::enable_shared_from_this<DesktopAudioPipeline> {
public:
    enum class Source : int { microphone = 0, system = 1 };
    static constexpr size_t kMaxPending = 3000;

    struct PacketStart {
        int64_t position = 0;
        int64_t host = 0;
        bool trusted = false;
    };

    struct CompatibilityRate {
        int32_t nativeRate = 0;
        std::optional<int64_t> nextPosition;
        std::optional<float> previous;
        float sum = 0;
        int remainder = 0;
        std::optional<PacketStart> groupStart;
        void reset(int32_t rate = 0) { *this = CompatibilityRate{}; nativeRate = rate; }
        struct Result {
            PacketStart start;
            int count;
            int32_t rate;
        };
        // Adapts a rate the core does not take (below 16 kHz or above 192 kHz) into `output`.
        std::optional<Result> convert(const float *samples, int n, int32_t rate, PacketStart start, float *output, int capacity);
    };

    // Fixed arrays, so that making and queueing a block never allocates.
    struct MixedBlock {
        std::array<int16_t, 160> output{};
        int outputCount = 0;  // 160 when padded, else the block's frame count
        std::array<int16_t, 160> mic{};
        std::array<int16_t, 160> system{};
        int frames = 0;       // samples in mic and system
        float systemRMS = 0;
        bool micComplete = false;
        bool systemComplete = false;
        bool micPresent = false;
        bool systemPresent = false;
        bool partial = false;
    };

    struct Diagnostics {
        int64_t lastReport = 0;
        int64_t lastError = -100000000;
        int64_t blocks = 0, skipped = 0, pullErrors = 0, liveDrops = 0, erleBlocks = 0;
        double erleInput = 0, erleOutput = 0;
    };

    struct ProducerSnapshot {
        uint64_t generation = 0;
        bool registered = false;
        int64_t rejects = 0, unreadableBuffers = 0, fallbackStamps = 0;
        int missingStamps = 0;
        std::optional<int> minFrames;
        int maxFrames = 0;
    };

    // clock: host time in ticks. mainQueue: where live blocks are delivered.
    DesktopAudioPipeline(std::function<int64_t()> clock, bool startTimer, Dispatcher *dispatcher,
                         std::shared_ptr<DispatchQueue> mainQueue);
    ~DesktopAudioPipeline();

    uint64_t registerSource(Source s);
    void retire(Source s);
    bool isRegistered(Source s, uint64_t generation);

    bool beginSession(std::shared_ptr<DispatchQueue> queue);
    std::optional<std::vector<uint8_t>> finishSession(std::function<void(const MixedBlock &)> appendTail);
    void setRoute(const OutputRouteBypass::Route &route);
    OutputRouteBypass::Route route() const { return route_; }

    bool pushSystem(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation);
    bool pushMicrophone(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation);

    // Pulls what is due now (the timer's work), for tests that drive the pipeline by hand.
    void tick();

    static std::optional<MixedBlock> mix(const dap_block &block, bool padToBlock);
    static int monoFloat(const AudioBufferView &buffer, float *into, int offset, int count);

    std::function<void(const MixedBlock &)> emitLive;
    std::function<void(const std::string &)> log;

    bool sessionOpen() const;
    uint64_t lastEpoch() const { return lastEpoch_; }
    Diagnostics diagnostics() const { return diagnostics_; }
    ProducerSnapshot producer(Source s);
    // The core of the open session; null before the first session and after each one ends.
    dap_handle *handle() const { return handle_; }
    // Blocks the live hand-over has room for (both its lists): kMaxPending and more while a
    // session is open, none once a stop's hand-over has run on the main queue.
    size_t reservedBlocks();

private:
    struct Producer {
        uint64_t generation = 0;
        bool registered = false;
        int64_t position = 0;
        int64_t rejects = 0, unreadableBuffers = 0, fallbackStamps = 0;
        int missingStamps = 0;
        std::optional<PacketStart> anchor;
        CompatibilityRate compatibility;
        std::optional<int> minFrames;
        int maxFrames = 0;
    };

    bool push(const AudioBufferView &buffer, Source source, std::optional<int64_t> hostNs,
              std::optional<int64_t> position, uint64_t generation);
    bool pushPacket(Source source, const float *samples, int frames, int32_t rate, PacketStart start, uint64_t generation,
                    uint64_t epoch);
    bool collect(int64_t now, bool draining, const std::function<bool()> &canContinue,
                 const std::function<void(MixedBlock &&)> &consume);
    void deliverLive();
    // On the main queue: a closed session's hand-over list goes.
    void releaseDelivering();
    void report(int64_t now);
    // The energies of a block's system audio, raw microphone and cancelled microphone.
    struct EchoSums {
        bool taken = false;  // only for a block with every frame present and cancelled
        double system = 0, micRaw = 0, mic = 0;
    };
    // mix() into m; with `sums`, the echo sums of the block too, in the same pass as the level's
    // sum so that their chains of additions overlap. False where mix() gives nothing.
    static bool mixInto(const dap_block &block, bool padToBlock, MixedBlock &m, EchoSums *sums);

    mutable std::mutex admission_;
    Producer producers_[2];
    std::unique_ptr<float[]> mono_;
    std::unique_ptr<float[]> compatible_;
    uint64_t epoch_ = 0;
    dap_handle *handle_ = nullptr;
    std::function<int64_t()> clock_;
    bool startTimer_;
    Dispatcher *dispatcher_;
    std::shared_ptr<DispatchQueue> mainQueue_;
    std::shared_ptr<DispatchQueue> owner_;
    std::unique_ptr<DispatchTimer> timer_;
    uint64_t lastEpoch_ = 0;
    std::mutex pendingLock_;  // guards pending_ and liveDeliveryScheduled_ (owner queue and main hop)
    std::vector<MixedBlock> pending_;   // capacity reserved for kMaxPending while a session is open
    std::vector<MixedBlock> delivering_;
    bool liveDeliveryScheduled_ = false;
    OutputRouteBypass::Route route_;
    Diagnostics diagnostics_;
    std::unique_ptr<dap_block> block_;
};

}  // namespace zuv
