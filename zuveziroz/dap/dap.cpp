/*
 * Builds the C interface on top of the capture, which puts both sources on one timeline, and the
 * echo processor. Packets go straight into the capture. Each pull takes aligned pairs out of it,
 * runs them through the echo processor and returns blocks of 160 frames, either written directly
 * or gathered in a ring. Processed frames come out 480 frames behind the pairs, so the start of an
 * epoch is trimmed and a drain feeds silence to bring out the tail. The handle is reference
 * counted, and exceptions from the core become return values.
 */
#include "dap.h"

#include "echo_processor.h"
#include "timed_capture.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// Callers hand over raw structs and a byte size, so a changed field order or padding must stop the
// build rather than shift values at run time.
static_assert(sizeof(dap_packet) == DAP_PACKET_BYTES, "dap_packet layout");
static_assert(offsetof(dap_packet, epoch) == 8 && offsetof(dap_packet, frames) == 32 &&
                  offsetof(dap_packet, flags) == 40 && offsetof(dap_packet, samples_float) == 48 &&
                  offsetof(dap_packet, generation) == 64,
              "dap_packet offsets");
// Four float arrays of 160 take 2560 bytes and two presence arrays 320 more, which puts epoch at
// 2880. The fields fill all 2904 bytes without padding.
static_assert(sizeof(dap_block) == DAP_BLOCK_BYTES, "dap_block layout");
static_assert(offsetof(dap_block, mic_present) == 2560 && offsetof(dap_block, epoch) == 2880 &&
                  offsetof(dap_block, frames) == 2896 && offsetof(dap_block, flags) == 2900,
              "dap_block offsets");
static_assert(sizeof(dap_counters) == DAP_COUNTERS_BYTES, "dap_counters layout");
static_assert(offsetof(dap_counters, underruns) == 64 && offsetof(dap_counters, ppm) == 72 &&
                  offsetof(dap_counters, pending) == 88 && offsetof(dap_counters, holdback_ms) == 96 &&
                  offsetof(dap_counters, aec_errors) == 104 && offsetof(dap_counters, clock_rejects) == 120,
              "dap_counters offsets");
// Six pairs of 8-byte values make 96 bytes, the short size. ring_overwrites must stay last, so
// that a caller with the short struct shares the same leading layout.
static_assert(sizeof(dap_timing_diagnostics) == DAP_TIMING_BYTES, "dap_timing_diagnostics layout");
static_assert(offsetof(dap_timing_diagnostics, delay_seconds) == 80 &&
                  offsetof(dap_timing_diagnostics, ring_overwrites) == 96,
              "dap_timing_diagnostics offsets");
static_assert(sizeof(dap::EchoBlock) >= 2882, "echo block");

namespace {

// Pull adds at most 160 frames while fewer than 160 are waiting, so no more than 319 slots are
// ever in use and unread frames are not overwritten.
constexpr int kRing = 512;

// The output ring: processed frames waiting to go out in blocks of 160, one array per field so
// that runs of frames move as ranges.
struct OutputRing {
    float mic[kRing], system[kRing], mic_raw[kRing], system_raw[kRing];
    uint8_t mic_present[kRing], system_present[kRing], raw[kRing];
};

// Copies n frames into the ring from slot `at` on, and out of it.
template <typename T>
void IntoRing(T *ring, int at, const T *from, int n) {
    // Needs 0 <= at < kRing and 0 <= n <= kRing. With at = 480 and n = 160, 32 values go to the
    // end of the ring and 128 to its start.
    const int first = std::min(n, kRing - at);
    std::memcpy(ring + at, from, sizeof(T) * size_t(first));
    std::memcpy(ring, from + first, sizeof(T) * size_t(n - first));
}
template <typename T>
void OutOfRing(const T *ring, int at, T *to, int n) {
    const int first = std::min(n, kRing - at);
    std::memcpy(to, ring + at, sizeof(T) * size_t(first));
    std::memcpy(to + first, ring, sizeof(T) * size_t(n - first));
}

}  // namespace

struct dap_handle {
    explicit dap_handle(uint32_t holdback) : capture(holdback) {}
    dap::TimedCapture capture;
    dap::EchoProcessor echo;
    // Starts at 1 for the creator's reference; each retained producer adds one.
    std::atomic<int32_t> refs{1};
    std::atomic<int32_t> producers{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> bypass{false};
    uint64_t epoch = 0;
    // Generation of the last pair pulled, given to the silent pairs of a drain.
    uint64_t generation = 0;
    // Frame counts since the last reset: taken from the capture, run through the echo processor,
    // and returned to the caller. Silent drain pairs add to processed but not to pulled.
    uint64_t pulled = 0, processed = 0, delivered = 0;
    OutputRing ring = {};
    int32_t ring_read = 0, ring_fill = 0;
    dap::Pair pair;
    dap::EchoBlock out;
};

namespace {

// The acquire-release decrement makes the other holders' writes visible to the thread that deletes
// the handle.
void Unref(dap_handle *h) {
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
}

// Changes the floating-point mode of the calling thread only, and restores the saved mode on every
// way out, exceptions included. Does nothing on other architectures.
class DenormalGuard {
public:
    DenormalGuard() {
#if defined(__x86_64__)
        __asm__ volatile("stmxcsr %0" : "=m"(saved_));
        unsigned v = saved_ | 0x8040;
        __asm__ volatile("ldmxcsr %0" : : "m"(v));
#endif
    }
    ~DenormalGuard() {
#if defined(__x86_64__)
        __asm__ volatile("ldmxcsr %0" : : "m"(saved_));
#endif
    }

private:
    unsigned saved_ = 0;
};

int Pull(dap_handle *h, int64_t now, bool draining, dap_block *block) {
    DenormalGuard denormals;
    // The first drain call closes the capture; the flag keeps later ones from closing it again and
    // makes ordinary pulls fail until a reset.
    if (draining && !h->closed.load()) {
        h->capture.Close();
        h->closed.store(true);
    } else if (!draining && h->closed.load()) {
        return -1;
    }
    // Set when a whole processed block went straight into *block (see below).
    bool direct = false;
    while (h->ring_fill < 160) {
        // The capture clears the pair before it fills one; a filler is cleared below.
        dap::Pair &pair = h->pair;
        bool filler = false;
        if (h->capture.Pull(now, draining, pair)) {
            h->pulled += static_cast<uint64_t>(pair.frames);
            h->generation = pair.timeline_generation;
        } else {
            // An ordinary pull stops when the capture has no pair. A drain goes on with silence
            // until the last pulled frame has come through the 480 frames of delay.
            if (!draining || h->processed >= h->pulled + 480) break;
            std::memset(&pair, 0, sizeof(pair));
            pair.frames = 160;
            // The echo processor restarts on a new epoch, which would wipe the tail still in its
            // delay line, and goes back to raw output on a new generation. Silent pairs therefore
            // repeat the current values.
            pair.epoch = h->epoch;
            pair.timeline_generation = h->generation;
            filler = true;
        }
        // Frames i of this block with 480 <= processed + i < pulled + 480 go out.
        const uint64_t first = h->processed >= 480 ? 0 : 480 - h->processed;
        // After a reset, processed is 0, 160 and 320 for the first three blocks, so from is 160
        // and count 0: they are dropped. If only 100 frames were pulled in all, the block at
        // processed = 480 has end = 100 and yields just those.
        const uint64_t end = h->pulled + 480 > h->processed ? h->pulled + 480 - h->processed : 0;
        // The minimum is taken in 64 bits, before the cast, so that large values cannot overflow
        // the int.
        const int from = static_cast<int>(std::min<uint64_t>(first, 160));
        const int count = static_cast<int>(std::min<uint64_t>(end, 160)) - from;
        // A whole block with nothing waiting before it is the next block out: the echo processor
        // writes it straight into *block instead of through the output ring.
        const bool whole = count == 160 && h->ring_fill == 0;
        const dap::EchoBlock &o = h->out;
        uint8_t raw = 1, failed = 0;
        h->echo.Process(pair, h->bypass.load(std::memory_order_relaxed), filler,
                        whole ? dap::EchoFrames::Of(*block) : dap::EchoFrames::Of(h->out), raw, failed);
        if (whole) {
            block->flags = raw ? 1u : 0u;
            direct = true;
            // Only ends the loop; nothing was put in the ring. It goes back to 0 below.
            h->ring_fill = 160;
        } else if (count > 0) {
            const int write = (h->ring_read + h->ring_fill) % kRing;
            OutputRing &r = h->ring;
            IntoRing(r.mic, write, o.mic + from, count);
            IntoRing(r.system, write, o.system + from, count);
            IntoRing(r.mic_raw, write, o.mic_raw + from, count);
            IntoRing(r.system_raw, write, o.system_raw + from, count);
            IntoRing(r.mic_present, write, o.mic_present + from, count);
            IntoRing(r.system_present, write, o.system_present + from, count);
            const int head = std::min(count, kRing - write);
            // The flag covers a whole processed block, but is kept per frame because an output
            // block may span two of them.
            std::memset(r.raw + write, raw, size_t(head));
            std::memset(r.raw, raw, size_t(count - head));
            h->ring_fill += count;
        }
        h->processed += 160;
    }
    if (direct) {
        // Every field of the block is set: its samples above, the rest here.
        block->epoch = h->epoch;
        block->block_index = h->delivered / 160;
        block->frames = 160;
        h->ring_fill = 0;
        h->delivered += 160;
        return 1;
    }
    // Fewer than 160 frames stay in the ring for the next ordinary pull; a drain returns them as a
    // short block.
    if (h->ring_fill == 0 || (!draining && h->ring_fill < 160)) return 0;
    // Leaves the samples after a short block's last frame at zero.
    std::memset(block, 0, sizeof(*block));
    block->epoch = h->epoch;
    block->block_index = h->delivered / 160;
    const int frames = h->ring_fill < 160 ? h->ring_fill : 160;
    block->frames = frames;
    const OutputRing &r = h->ring;
    const int at = h->ring_read;
    OutOfRing(r.mic, at, block->mic, frames);
    OutOfRing(r.system, at, block->system, frames);
    OutOfRing(r.mic_raw, at, block->mic_raw, frames);
    OutOfRing(r.system_raw, at, block->system_raw, frames);
    OutOfRing(r.mic_present, at, block->mic_present, frames);
    OutOfRing(r.system_present, at, block->system_present, frames);
    uint8_t raw[160];
    OutOfRing(r.raw, at, raw, frames);
    // One raw frame is enough to flag the block.
    uint32_t any = 0;
    for (int i = 0; i < frames; ++i) any |= raw[i];
    block->flags |= any ? 1u : 0u;
    h->ring_read = (at + frames) % kRing;
    h->ring_fill -= frames;
    h->delivered += static_cast<uint64_t>(frames);
    return 1;
}

}  // namespace

extern "C" {

dap_handle *dap_create(uint32_t holdback_ms) {
    if (holdback_ms == 0) holdback_ms = 150;
    if (holdback_ms < 20 || holdback_ms > 500) return nullptr;
    try {
        return new dap_handle(holdback_ms);
    } catch (...) {
        return nullptr;
    }
}

void dap_destroy(dap_handle *h) {
    if (!h) return;
    // The exchange lets a single call through, so the creator's reference is dropped once.
    if (h->destroyed.exchange(true)) return;
    h->capture.Close();
    Unref(h);
}

int dap_retain_producer(dap_handle *h) {
    if (!h || h->destroyed.load()) return 0;
    h->refs.fetch_add(1, std::memory_order_relaxed);
    h->producers.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

void dap_release_producer(dap_handle *h) {
    if (!h) return;
    h->producers.fetch_sub(1, std::memory_order_relaxed);
    Unref(h);
}

int dap_reset(dap_handle *h, uint64_t epoch, int64_t origin) {
    if (!h || h->destroyed.load()) return 0;
    try {
        h->capture.Reset(epoch, origin);
        h->echo.Reset();
    } catch (...) {
        return 0;
    }
    // Reached only when both resets succeeded, so a failed one leaves these counts as they were.
    h->epoch = epoch;
    h->ring_read = h->ring_fill = 0;
    h->pulled = h->processed = h->delivered = 0;
    // Cleared last: after a drain, pushes stay refused until the new epoch is set up.
    h->closed.store(false);
    return 1;
}

int dap_push(void) { return 0; }

int dap_push_v3(dap_handle *h, const dap_packet *p, int32_t size) {
    // The size check turns away callers built with another packet layout before any field is read.
    if (!h || !p || size != static_cast<int32_t>(sizeof(dap_packet))) return 0;
    if (h->destroyed.load() || h->closed.load()) return 0;
    dap::Packet q;
    q.source = p->source;
    q.epoch = p->epoch;
    q.position = p->position;
    q.host_time = p->host_time;
    q.frames = p->frames;
    q.sample_rate = p->sample_rate;
    q.flags = p->flags;
    q.samples_float = p->samples_float;
    q.samples_int16 = p->samples_int16;
    q.generation = p->generation;
    try {
        return h->capture.Push(q) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int dap_pull(dap_handle *h, int64_t now, dap_block *block) {
    if (!h || !block || h->destroyed.load()) return -1;
    try {
        return Pull(h, now, false, block);
    } catch (...) {
        return -1;
    }
}

int dap_drain(dap_handle *h, dap_block *block) {
    if (!h || !block || h->destroyed.load()) return -1;
    try {
        return Pull(h, 0, true, block);
    } catch (...) {
        return -1;
    }
}

void dap_set_bypass(dap_handle *h, int32_t on) {
    // Pull reads the flag once per processed block, so a change takes effect at the next one. It
    // guards no other data, hence the relaxed order.
    if (h) h->bypass.store(on != 0, std::memory_order_relaxed);
}

int dap_get_counters(dap_handle *h, dap_counters *out) {
    if (!h || !out || h->destroyed.load()) return 0;
    try {
        const dap::Stats s = h->capture.GetStats();
        // Filled locally and copied at the end, so an exception leaves the caller's struct
        // untouched.
        dap_counters c{};
        for (int i = 0; i < 2; ++i) {
            c.drops[i] = s.drops[i];
            c.late[i] = s.late[i];
            c.gaps[i] = s.gaps[i];
            c.resets[i] = s.resets[i];
            c.ppm[i] = s.ppm[i];
            c.pending[i] = s.pending[i];
            c.clock_rejects[i] = s.clock_rejects[i];
        }
        c.underruns = s.underruns;
        c.holdback_ms = s.holdback_ms;
        // Both echo counts start over with each reset, which itself builds a canceller: creations
        // is 1 after a successful one.
        c.aec_errors = h->echo.Errors();
        c.aec_creations = h->echo.Creations();
        *out = c;
        return 1;
    } catch (...) {
        return 0;
    }
}

int dap_get_timing_diagnostics(dap_handle *h, dap_timing_diagnostics *out, int32_t size) {
    if (!h || !out || h->destroyed.load()) return 0;
    if (size != DAP_TIMING_BYTES_SHORT && size != DAP_TIMING_BYTES) return 0;
    try {
        const dap::Stats s = h->capture.GetStats();
        for (int i = 0; i < 2; ++i) {
            out->uncertain[i] = s.uncertain[i];
            out->remaps[i] = s.remaps[i];
            out->restarts[i] = s.restarts[i];
            out->overlap[i] = s.overlap[i];
            out->correction_seconds[i] = s.correction_seconds[i];
            out->delay_seconds[i] = s.delay_seconds[i];
            // A 96-byte struct ends before this field, so writing it would run past the caller's
            // memory.
            if (size == DAP_TIMING_BYTES) out->ring_overwrites[i] = s.ring_overwrites[i];
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

void dap_inject_aec_error(dap_handle *h, int32_t n) {
    // A new value replaces one that has not fired yet. A creation fault (4) survives processed
    // blocks, because only a creation clears it.
    if (h) h->echo.InjectError(n);
}

}  // extern "C"
