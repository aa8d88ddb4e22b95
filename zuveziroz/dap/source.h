// One configuration of one capture source: a sample ring addressed by position with validity
// tags, the anti-alias filter and decimation for rates above 48 kHz, the resampler to 16 kHz,
// the clock estimator and the mapping of source positions onto the output timeline.
#pragma once

#include "capture_clock.h"
#include "sinc_resampler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace dap {

// Branch-free 0/1 tests on 64-bit words, in a form the vectoriser takes without 64-bit compares.
inline uint64_t NonZero(uint64_t d) { return (d | (0 - d)) >> 63; }
// a >= b for operands whose difference fits in int64.
inline uint64_t AtLeast(int64_t a, int64_t b) { return ~static_cast<uint64_t>(a - b) >> 63; }

// Asks for the cache lines of `bytes` bytes from `p` on at once. The ring's lines are usually
// out of the caches by the time a run reaches them (a whole ring lies between two visits), and
// a run is too short for the hardware's stream detection to hide that; asked for together,
// their fetches overlap.
template <bool kForWrite>
inline void PrefetchLines(const void *p, int64_t bytes) {
    // From the line holding the first byte to the one holding the last.
    const auto first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(63);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(bytes);
    for (std::uintptr_t line = first; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void *>(line), kForWrite ? 1 : 0, 3);
}

// One of a source's rings, inside the source's ring storage.
template <typename T>
class RingSpan {
public:
    explicit RingSpan(T *p) : p_(p) {}
    T *get() const { return p_; }
    T &operator[](int64_t i) const { return p_[i]; }

private:
    T *p_;
};

// The storage of a source's three rings, freed as it was allocated.
struct RingStorageFree {
    void operator()(void *p) const;
};

class Source final : public SincResampler::Input {
public:
    static constexpr int64_t kRing = 768000;
    // A slot's tag says which position it holds and under which generation: the position's lap
    // (how many whole rings lie below it, in 21 bits with its sign) and the generation above it.
    // A slot's lap and slot give back the position, and every slot of a run that does not wrap
    // around the ring has the same tag; the top bit is only ever set in the empty tag.
    using TagWord = uint32_t;
    static constexpr int kLapBits = 21;
    static constexpr TagWord kLapMask = (TagWord(1) << kLapBits) - 1;
    static constexpr TagWord kEmptyTag = 0x80000000u;
    static constexpr uint32_t kMaxGen = 0x3FF;
    static constexpr int64_t kReach = int64_t(1) << 39;  // positions looked up at most this far
    static_assert(kReach / kRing < (int64_t(1) << (kLapBits - 1)), "a lap within the reach fits its bits");

    Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    void Configure(int32_t rate, int64_t position, int64_t host_time);
    void Clear();
    void Run(int frames, float *dest) override;
    void RepairPrefetch();
    double EndTime() const;

    static int64_t Slot(int64_t p) {
        const int64_t s = p % kRing;
        return s < 0 ? s + kRing : s;
    }
    // The tag of position p under generation gen (p within the reach, gen at most kMaxGen).
    static TagWord Tag(int64_t p, uint32_t gen) {
        const int64_t lap = (p - Slot(p)) / kRing;
        return (static_cast<TagWord>(lap) & kLapMask) | (gen << kLapBits);
    }
    // The generation part of a tag: above kMaxGen for the empty tag.
    static uint32_t TagGeneration(TagWord tag) { return tag >> kLapBits; }
    // The position a tag of slot `slot` stands for.
    static int64_t TagPosition(TagWord tag, int64_t slot) {
        constexpr int64_t kSign = int64_t(1) << (kLapBits - 1);
        const int64_t lap = (static_cast<int64_t>(tag & kLapMask) ^ kSign) - kSign;
        return lap * kRing + slot;
    }
    // Whether the sample ring holds relative position p.
    bool Holds(int64_t p) const {
        if (p > kReach || p < -kReach) return false;
        return tags[Slot(p)] == Tag(p, ring_gen);
    }
    bool FetchWhole(int64_t q) const {
        if (q > kReach || q < -kReach) return false;
        return fetch_tags[Slot(q)] == Tag(q, fetch_gen);
    }
    void WriteSample(int64_t p, float v) {
        const int64_t s = Slot(p);
        samples[s] = v;
        tags[s] = Tag(p, ring_gen);
        NoteWritten(p, p + 1);
    }
    // Positions [lo, hi) were written under the live ring generation.
    void NoteWritten(int64_t lo, int64_t hi) {
        written_lo = std::min(written_lo, lo);
        written_hi = std::max(written_hi, hi);
    }
    // Whether a slot of positions [lo, hi) may hold another position of the live generation: one
    // a whole ring or more away from one of them, among those written under it.
    bool MayHoldOthers(int64_t lo, int64_t hi) const {
        return lo + kRing < written_hi || hi - 1 - kRing >= written_lo;
    }
    void RaiseRingGen();
    void RaiseFetchGen();
    // Asks for the ring lines (tags and samples) of the `n` positions from p on, ahead of the
    // packet expected to write them, so that its write finds them in the caches.
    void PrefetchRingAhead(int64_t p, int64_t n) const {
        for (int64_t k = 0; k < n;) {
            const int64_t slot = Slot(p + k);
            const int64_t run = std::min(n - k, kRing - slot);
            PrefetchLines<true>(tags.get() + slot, int64_t(sizeof(TagWord)) * run);
            PrefetchLines<true>(samples.get() + slot, int64_t(sizeof(float)) * run);
            k += run;
        }
    }

    double HostOf(double p) const { return (p - intercept) / rate_est * 1e7 + origin_time; }
    double TimeOf(double p) const { return ((p - intercept) / rate_est + delay) * 1e7 + origin_time; }
    double PositionAt(double t) const { return ((t - origin_time) / 1e7 - delay) * rate_est + intercept; }
    bool configured() const { return rate != 0; }

private:
    // The samples, then the tags, then the fetch tags, in one block (see source.cpp).
    std::unique_ptr<void, RingStorageFree> storage_;

public:
    RingSpan<float> samples;
    RingSpan<TagWord> tags;
    RingSpan<TagWord> fetch_tags;
    std::unique_ptr<SincResampler> resampler;
    CaptureClock clock;
    float taps[769] = {};

    int32_t rate = 0;
    int32_t half_taps = 0;
    int32_t decimation = 1;
    int64_t packets = 0;
    uint64_t generation = 0;
    uint32_t ring_gen = 0;
    uint32_t fetch_gen = 0;
    // The span of the positions written under ring_gen (empty: lo above hi).
    int64_t written_lo = std::numeric_limits<int64_t>::max();
    int64_t written_hi = std::numeric_limits<int64_t>::min();
    int64_t origin_pos = 0;
    int64_t origin_time = 0;
    int64_t input_start = 0;
    int64_t input_end = 0;
    int64_t input_limit = 0;
    bool limited = false;
    bool was_limited = false;
    int64_t last_limit = 0;
    int64_t fetch_pos = 0;
    int64_t fetch_origin = 0;
    double read_pos = 0;
    double step = 0;
    double rate_est = 0;
    double intercept = 0;
    double delay = 0;
    double min_delay = 0;
    bool started = false;
    double emitted_pos = kUnset;
    double valid_from = kUnset;
    double measured_delay = 0;
    bool realign = false;
    int64_t next_pos = 0;
    int32_t last_frames = 0;
    int64_t last_output_time = 0;
    double last_arrival = kUnset;
    double min_lag = 0;
    int64_t stall_pos = 0;
    int64_t stall_next = 0;
    double stall_time = 0;
    bool stall_pending = false;
    PersistentOffset arrival_offset;
    PersistentOffset read_offset;

    uint64_t late = 0, gaps = 0, resets = 0, clock_rejects = 0, remaps = 0, uncertain = 0,
             restarts = 0, overlap = 0, ring_overwrites = 0;
    double correction = 0;

    void ZeroCounters() {
        late = gaps = resets = clock_rejects = remaps = uncertain = restarts = overlap = ring_overwrites = 0;
        correction = 0;
    }

private:
    float scratch_[64] = {};
};

}  // namespace dap
