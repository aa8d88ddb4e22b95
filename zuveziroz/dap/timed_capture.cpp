/*
 * Turns timestamped packets from two sources into blocks of two parallel 16 kHz tracks with a
 * presence flag per frame. Push checks a packet and copies it into a batch under a lock; Pull does
 * the rest in its caller's thread, where Collect swaps batches and hands items in order to Accept,
 * which updates the source's clock, delay and ring, before Render resamples the block that has
 * come due. Each track has an active and a standby Source: a new generation, a new rate or a jump
 * in position configures the standby, and the block containing the switch time is rendered from
 * both. The ingress lock covers the batches but not the Source state, so Pull, Reset and GetStats
 * must not overlap one another.
 */
#include "timed_capture.h"

#include "source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace dap {

namespace {

// One-frame packets at 192000 Hz reach the 0.5 s duration limit after 96000 items, which leaves
// one item to spare.
constexpr int kMaxItems = 96001;
// The duration limit is tested before a packet is added, so a batch just short of it still takes
// one more packet. At 192000 Hz that is 96000 frames plus at most 8192, or 104192.
constexpr int kMaxSamples = 104192;
constexpr int kMaxFrames = 8192;
constexpr double kBatchTicks = 5000000.0;  // 0.5 s
// 86400 seconds in ticks of 100 ns.
constexpr double kDayTicks = 8.64e11;
// The bound keeps a whole packet within Source::kReach: its end is at most 2^39 - 8193 + 8192 =
// 2^39 - 1, so the tag of each of its positions is well defined.
constexpr int64_t kFarOff = 549755805695;  // 2^39 - 8193
// Sizes the prefix-count array on Render's stack. A step that spans more positions than this is
// tested window by window instead.
constexpr int64_t kMaxWindowSpan = 2048;
constexpr double kClampPos = 4.0e18;  // keeps a position bound inside int64    // decimated positions covered by one render step

struct Item {
    uint64_t epoch;
    uint64_t generation;
    int64_t position;
    int64_t host_time;
    int32_t frames;
    int32_t sample_rate;
    uint32_t flags;
    // Index of the item's first sample in its batch's sample array, so the item is usable only
    // until that batch is emptied and refilled.
    int32_t offset;
};

// Storage of fixed size for packets and their samples, one after the other. Empty resets the
// counts and leaves the old contents in place, so nothing may be read at or beyond count or
// sample_count.
struct Batch {
    std::unique_ptr<Item[]> items{new Item[kMaxItems]};
    std::unique_ptr<float[]> samples{new float[kMaxSamples]()};
    int32_t count = 0;
    int32_t sample_count = 0;
    // Sum of the packets' lengths in ticks; 480 frames at 48000 Hz add 100000.
    double duration = 0;
    void Empty() {
        count = 0;
        sample_count = 0;
        duration = 0;
    }
};

// Two batches per source, so that a push waits for a pointer swap and not for the processing of
// packets. The lock guards the producer batch, the swap and the generation fields; Collect reads
// the consumer batch and moves the cursor without it.
struct Ingress {
    std::mutex lock;
    std::unique_ptr<Batch> producer{new Batch};
    std::unique_ptr<Batch> consumer{new Batch};
    std::atomic<uint64_t> drops{0};
    uint64_t last_generation = 0;
    bool has_last = false;
    // Next unread item of the consumer batch. It outlives a Pull, because Collect may stop in
    // mid-batch at an item that has to wait for a pending switch.
    int32_t cursor = 0;
};

// floor() for values well inside the int64 range, without a library call.
inline int64_t FloorInt(double x) {
    // The cast truncates towards zero, so a negative value with a fraction needs one less: -2.5
    // becomes -2, which is above -2.5, and gives -3. -2.0 stays -2.
    const int64_t i = static_cast<int64_t>(x);
    return i - (x < static_cast<double>(i) ? 1 : 0);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds an AVX2 and a plain copy of each marked function and picks one by the CPU at load
// time. The marked functions work on integers, so both copies give the same results.
#define DAP_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DAP_WIDE_CLONES
#endif

using TagWord = Source::TagWord;

#if defined(__x86_64__) && defined(__GNUC__)
#define DAP_BEHIND_AVX 1
// Whether some frame i of [*i, K), four at a time, starts before the end of the frame before it
// less 1e-7: the same products, sums and comparison as the frame-by-frame test (i held exactly
// as a double). Leaves *i at the first frame it did not test.
__attribute__((target("avx"))) int FramesBehind(double readPos, double step, int *i, int K) {
    const __m256d rp = _mm256_set1_pd(readPos), st = _mm256_set1_pd(step), slack = _mm256_set1_pd(1e-7);
    const __m256d one = _mm256_set1_pd(1.0), four = _mm256_set1_pd(4.0);
    int k = *i;
    __m256d di = _mm256_setr_pd(k, k + 1, k + 2, k + 3), late = _mm256_setzero_pd();
    for (; k + 4 <= K; k += 4, di = _mm256_add_pd(di, four)) {
        const __m256d p = _mm256_add_pd(rp, _mm256_mul_pd(di, st));
        // Kept as two additions because the frame loop leaves its emitted position at p + step.
        // Folding this into rp + di * st would compare p with itself, and a difference due to
        // rounding could no longer show.
        const __m256d prevEnd = _mm256_add_pd(_mm256_add_pd(rp, _mm256_mul_pd(_mm256_sub_pd(di, one), st)), st);
        late = _mm256_or_pd(late, _mm256_cmp_pd(p, _mm256_sub_pd(prevEnd, slack), _CMP_LT_OS));
    }
    *i = k;
    // One bit per lane, gathered over all rounds: a nonzero result says that some frame was
    // behind, not which one.
    return _mm256_movemask_pd(late);
}
// Tested once at start-up, since FramesBehind is built with AVX instructions whatever the rest of
// the file targets and cannot run on a CPU without them.
const bool kBehindAvx = __builtin_cpu_supports("avx");
#endif

// Whether any of `n` tags belongs to generation `gen`.
DAP_WIDE_CLONES bool AnyOfGeneration(const TagWord *tags, int64_t n, uint32_t gen) {
    uint32_t live = 0;
    // The empty tag shifts down to 1024, above the largest generation 1023, so an empty slot does
    // not count as live.
    for (int64_t k = 0; k < n; ++k) live |= Source::TagGeneration(tags[k]) == gen ? 1u : 0u;
    return live != 0;
}

// `n` slots of a run that does not wrap around the ring take one tag.
DAP_WIDE_CLONES void WriteTags(TagWord *tags, int64_t n, TagWord tag) {
#pragma GCC unroll 4
    for (int64_t k = 0; k < n; ++k) tags[k] = tag;
}

// Nonzero when some of `n` tags (of a run that does not wrap around the ring) differs from `tag`.
DAP_WIDE_CLONES uint32_t TagsDiffer(const TagWord *tags, int64_t n, TagWord tag) {
    uint32_t bad = 0;
#pragma GCC unroll 4
    // The exclusive or is zero only for equal tags, and the or keeps any difference, so the loop
    // needs no early exit and can be vectorised.
    for (int64_t k = 0; k < n; ++k) bad |= tags[k] ^ tag;
    return bad;
}

}  // namespace

struct TimedCapture::Impl {
    Ingress ingress[2];
    Source sources[4];
    Source *active[2] = {&sources[0], &sources[1]};
    // Takes over when the stream restarts. After a swap it holds the outgoing source with its
    // counters, which is why GetStats adds up both.
    Source *standby[2] = {&sources[2], &sources[3]};
    bool switch_pending[2] = {false, false};
    // Output time from which the standby supplies the track; meaningful only while switch_pending
    // is set.
    int64_t switch_time[2] = {0, 0};
    std::atomic<uint64_t> epoch{0};
    int64_t origin = 0;
    std::atomic<bool> closed{false};
    // Raised by a swap of sources, by a clock step seen in Accept and by Reset, and copied into
    // each pair.
    std::atomic<uint64_t> timeline_generation{0};
    uint64_t blocks = 0;
    uint64_t underruns = 0;
    uint32_t holdback_ms = 150;
    // Set once a draining Pull has closed the input. From then on an ordinary Pull yields nothing
    // until Reset.
    bool drained = false;

    // Waits out a Push that passed its first test of closed before the flag was set. Once both
    // locks have been taken in turn, such a Push has finished, and a later one sees the flag when
    // it tests again under the lock.
    void Fence() {
        for (auto &in : ingress) {
            std::lock_guard<std::mutex> g(in.lock);
        }
    }
    int64_t NextBlockTime() const { return origin + static_cast<int64_t>(blocks) * kTicksPerBlock; }
    void Collect(int64_t now);
    void Accept(int s, Item it, const float *samples, int64_t now);
    void Render(Source &src, int s, int a, int n, int64_t now, int64_t b0, Pair &pair);
    void SwapSources(int s) {
        std::swap(active[s], standby[s]);
        switch_pending[s] = false;
        ++timeline_generation;
    }
};

TimedCapture::TimedCapture(uint32_t holdback_ms) {
    if (holdback_ms < 20 || holdback_ms > 500) throw std::invalid_argument("holdback20..500ms");
    impl_ = std::make_unique<Impl>();
    impl_->holdback_ms = holdback_ms;
}

TimedCapture::~TimedCapture() = default;

uint64_t TimedCapture::timeline_generation() const { return impl_->timeline_generation.load(); }

// Copies the packet, so the caller's buffers are free again on return. A refusal for a bad source
// index, a closed input or a foreign epoch is not counted; one for an old generation, a malformed
// or discarded packet, a host time over a day away or a full batch counts as a drop.
bool TimedCapture::Push(const Packet &p) {
    Impl &m = *impl_;
    if (p.source < 0 || p.source >= 2 || m.closed.load(std::memory_order_acquire)) return false;
    const bool silent = (p.flags & kFlagSilent) != 0;
    // The position test keeps position + frames from overflowing, and frames is tested first so
    // that the subtraction cannot overflow either. Two sample pointers at once are refused even
    // for a silent packet, which may have none.
    const bool valid = p.frames >= 1 && p.frames <= kMaxFrames &&
                       p.position <= std::numeric_limits<int64_t>::max() - p.frames &&
                       p.sample_rate >= 16000 && p.sample_rate <= 192000 &&
                       !(p.samples_float && p.samples_int16) &&
                       (silent || p.samples_float || p.samples_int16);
    Ingress &in = m.ingress[p.source];
    std::lock_guard<std::mutex> guard(in.lock);
    // Tested again under the lock, because Close or Reset may have run while this call waited. A
    // packet of the old epoch that gets the lock after Reset has reopened the input is stopped by
    // the epoch.
    if (m.closed.load(std::memory_order_acquire) || p.epoch != m.epoch.load()) return false;
    if (in.has_last && p.generation < in.last_generation) {
        in.drops.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    in.has_last = true;
    // Recorded before the remaining tests, so even a packet dropped below shuts out older
    // generations.
    in.last_generation = p.generation;
    Batch &b = *in.producer;
    const int64_t off = p.host_time - m.origin;
    const bool far = off > kDayTicks || off < -kDayTicks;
    if (!valid || (p.flags & kFlagDiscard) || far || b.duration >= kBatchTicks ||
        b.sample_count + p.frames > kMaxSamples || b.count >= kMaxItems) {
        in.drops.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Item &it = b.items[b.count++];
    it = {p.epoch, p.generation, p.position, p.host_time, p.frames, p.sample_rate, p.flags, b.sample_count};
    float *dst = b.samples.get() + b.sample_count;
    if (silent) {
        std::fill_n(dst, p.frames, 0.0f);
    } else if (p.samples_int16) {
        // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        for (int i = 0; i < p.frames; ++i) dst[i] = p.samples_int16[i] * (1.0f / 32768.0f);
    } else {
        std::memcpy(dst, p.samples_float, sizeof(float) * p.frames);
    }
    b.sample_count += p.frames;
    b.duration += p.frames * 1e7 / p.sample_rate;
    return true;
}

// Drains what is left of the consumer batch, swaps once, and drains the fresh batch. The older
// items thus go first, and the single swap bounds the work of one Pull however fast packets come
// in.
void TimedCapture::Impl::Collect(int64_t now) {
    for (int s = 0; s < 2; ++s) {
        Ingress &in = ingress[s];
        bool swapped = false;
        for (;;) {
            Batch &b = *in.consumer;
            bool left = false;
            while (in.cursor < b.count) {
                const Item &it = b.items[in.cursor];
                Source &sb = *standby[s];
                if (switch_pending[s] && sb.configured() && !(it.generation < sb.generation)) {
                    // The item would configure the standby anew while it still waits for its
                    // switch, so it stays queued until Render has swapped. The tests match those
                    // in Accept: with next_pos at 1000, a packet at 500 with 480 frames lies
                    // wholly behind and waits, while one with 600 frames is merely trimmed there.
                    const bool forces =
                        it.generation > sb.generation || it.sample_rate != sb.rate ||
                        (sb.packets > 0 && (sb.next_pos - it.position >= it.frames ||
                                            it.position - sb.next_pos > Source::kRing));
                    if (forces) {
                        left = true;
                        break;
                    }
                }
                Accept(s, it, b.samples.get() + it.offset, now);
                ++in.cursor;
            }
            if (left) break;
            b.Empty();
            in.cursor = 0;
            if (swapped) break;
            {
                std::lock_guard<std::mutex> g(in.lock);
                std::swap(in.producer, in.consumer);
            }
            swapped = true;
        }
    }
}

// Feeds one packet to a source: trims what it already has, chooses or configures the source,
// updates clock and delay, sets the time of a pending switch and writes the ring. The item is
// passed by value because trimming changes it. Clock and delay learn even from a packet whose
// samples come too late to be written.
void TimedCapture::Impl::Accept(int s, Item it, const float *samples, int64_t now) {
    if (it.epoch != epoch.load() || (it.flags & kFlagDiscard)) return;
    // While a switch is pending, new packets go to the standby and the active source just plays
    // out what it holds.
    Source *S = switch_pending[s] ? standby[s] : active[s];
    if (S->configured()) {
        if (it.generation < S->generation) {
            ingress[s].drops.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (S->packets > 0 && it.generation == S->generation && it.sample_rate == S->rate &&
            it.position < S->next_pos) {
            // Keeps only the part beyond next_pos. With next_pos 1000, a packet at 900 with 480
            // frames at 48000 Hz loses 100: it then starts at 1000 with 380 frames, its host time
            // moves on by 20833 ticks, and overlap grows by 34 output frames.
            const int64_t c = S->next_pos - it.position;
            if (c < it.frames) {
                S->overlap += static_cast<uint64_t>(std::ceil(c * 16000.0 / it.sample_rate));
                it.position += c;
                it.host_time += std::llround(c * 1e7 / it.sample_rate);
                samples += c;
                it.frames -= static_cast<int32_t>(c);
            }
        }
        // For a packet of the same generation and rate this now holds only if it lies wholly
        // before next_pos, as a partial overlap has been trimmed away.
        const bool behind = S->packets > 0 && it.position < S->next_pos;
        const bool jumped = S->packets > 0 && it.position - S->next_pos > Source::kRing;
        if (it.generation > S->generation || it.sample_rate != S->rate || behind || jumped) {
            const bool equal = it.generation == S->generation;
            Source &sb = *standby[s];
            // Collect holds such an item back while a switch is pending, so this does not wipe a
            // standby that is still waiting for its turn.
            sb.Configure(it.sample_rate, it.position, it.host_time);
            S = &sb;
            ++S->resets;
            if (equal) ++S->restarts;
            switch_pending[s] = true;
        }
    } else {
        S->Configure(it.sample_rate, it.position, it.host_time);
    }
    Source &src = *S;
    src.generation = it.generation;
    // From here on positions are relative to the source's origin, the form used by the ring, the
    // clock and the read position.
    const int64_t R = it.position - src.origin_pos;
    if (R > kFarOff || R < -kFarOff) {
        ingress[s].drops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const double rate = it.sample_rate;
    const int64_t K = NextBlockTime();
    const double holdback_s = holdback_ms / 1000.0;
    auto tolerance = [&] { return src.clock.Tolerance(); };
    // Arrival, host stamp and position, as seconds from the source's origin. A drain passes now as
    // 0, and the position then stands in for the arrival time.
    const double g = now != 0 ? (now - src.origin_time) / 1e7 : R / rate;
    const double G = (it.host_time - src.origin_time) / 1e7;
    const double x = R / rate;

    // Stall check.
    double I = tolerance();
    const bool starved = src.started && src.input_end <= src.half_taps + 18 * src.step + src.read_pos;
    const double lag = (now - src.TimeOf(static_cast<double>(src.input_end))) / 1e7;
    double hint = 0;
    const bool was_pending = src.stall_pending;
    if (src.stall_pending) {
        // The packet after a suspected stall confirms it if it follows on directly and its host
        // time has advanced by the length of the packet before, say 0.01 s for 480 frames at 48000
        // Hz, within the tolerance. The clock then gets the stalled packet's offset from the
        // fitted line as a hint. Confirmed or not, the suspicion ends here.
        if (it.position == src.stall_next && G > src.stall_time &&
            std::fabs(G - src.stall_time - (src.last_frames / rate) * src.clock.slope) <= I) {
            src.input_start = src.stall_pos;
            hint = src.stall_time - src.clock.intercept - src.clock.slope * src.stall_pos / rate;
        }
        src.stall_pending = false;
    }
    if (starved && now != 0 && src.clock.locked && !was_pending && it.position == src.next_pos &&
        src.last_arrival > kUnsetBelow && lag - src.min_lag >= std::max(holdback_s, 0.2) - I) {
        const double N = std::max((now - K - holdback_ms * 1e4) / 1e7, 0.0);
        const double O = G - src.clock.intercept - src.clock.slope * x;
        const double rest = lag - src.min_lag - O - (it.frames / rate) * src.clock.slope;
        // A stall is suspected when the pause since the last arrival is longer than the packet and
        // the present backlog explain, the packet is stamped later than the clock predicts, and
        // that offset plus the packet's length accounts for the growth in lag, give or take the
        // backlog N and the tolerance.
        if (g - src.last_arrival > N + it.frames / rate + I && O > I && rest >= -I && rest <= N + I) {
            src.stall_pos = R;
            src.stall_next = it.position + it.frames;
            src.stall_time = G;
            src.stall_pending = true;
        }
    }

    // Clock.
    const bool was_locked = src.clock.locked;
    const uint64_t rejects_before = src.clock.rejects;
    const uint64_t remaps_before = src.remaps;
    src.clock.Observe(x, G, g, hint);
    src.last_arrival = g;
    src.clock_rejects += src.clock.rejects - rejects_before;
    // Slope is host seconds per nominal second: 1.0001 at 48000 Hz means about 47995.2 positions
    // per host second. The intercept is converted to positions to match, as HostOf and PositionAt
    // expect.
    src.rate_est = rate / src.clock.slope;
    src.intercept = -src.clock.intercept * src.rate_est;
    const bool stepped = src.clock.stepped;
    const bool became_locked = !was_locked && src.clock.locked;
    if (stepped) {
        src.realign = true;
        ++src.resets;
        ++src.remaps;
        src.correction += std::fabs(src.clock.step);
    }
    // The first lock replaces a provisional clock. If nothing has been emitted, reading starts
    // over under the new mapping; otherwise the read position stays and the delay is set so that
    // it falls on the next block, which avoids a jump in the input.
    if (became_locked) {
        src.read_offset.Clear();
        src.arrival_offset.Clear();
        if (src.emitted_pos <= kUnsetBelow) {
            if (src.started && src.resampler) src.resampler->Flush();
            src.started = false;
        } else {
            src.delay = std::max((K - src.HostOf(src.read_pos)) / 1e7, 0.0);
        }
    }
    I = tolerance();
    if (!src.started && (src.packets == 0 || became_locked)) {
        const double T = src.HostOf(static_cast<double>(src.input_start));
        // A source whose first sample is due at or after the next block needs no delay. One that
        // is behind waits by the shortfall, plus 20 ms if that exceeds the tolerance: 30 ms behind
        // gives 0.05 s.
        src.delay = K <= T ? 0.0 : (K - T) / 1e7 + ((K - T) > I * 1e7 ? 0.02 : 0.0);
    }
    if (now != 0) {
        // The delay this packet would have needed to arrive in time. If it comes 200 ms after its
        // host time with a holdback of 150 ms, that is 50 ms plus 20 ms of margin, or 0.07 s; at
        // 120 ms it is 0.
        double need = (now - src.HostOf(static_cast<double>(R))) / 1e7 - holdback_s;
        need = need > 0 ? need + 0.02 : 0.0;
        if (stepped) {
            src.min_delay = need;
            src.arrival_offset.Clear();
            if (src.clock.step > 0) src.delay = std::max(src.delay - src.clock.step, need);
        }
        if (src.arrival_offset.Observe(g, need - src.min_delay, 0.005)) {
            src.min_delay = std::max(src.min_delay + src.arrival_offset.median(), 0.0);
            src.arrival_offset.Clear();
            src.read_offset.Clear();
        }
        const double m = (now - src.TimeOf(static_cast<double>(R + it.frames))) / 1e7;
        if (became_locked || stepped) {
            // Baseline lag for the stall test above. It starts afresh whenever the mapping changes
            // and otherwise keeps the smallest value, except while a stall or a clock offset is in
            // doubt.
            src.min_lag = m;
        } else if (src.clock.locked && !src.stall_pending && !src.clock.OffsetSeen()) {
            src.min_lag = std::min(src.min_lag, m);
        }
    }
    if (src.remaps != remaps_before) ++timeline_generation;

    // Late packets.
    if (src.emitted_pos >= static_cast<double>(R + it.frames)) {
        // The whole packet lies before what has been emitted, so writing it could not change the
        // output. A packet that is partly late is counted just below but still written.
        ++src.late;
        return;
    }
    if (src.emitted_pos > static_cast<double>(R)) ++src.late;

    // Switch timing.
    if (switch_pending[s]) {
        Source &A = *active[s];
        if (A.configured() && !src.started) {
            const int64_t X = src.origin_pos - A.origin_pos;
            const int64_t L = A.next_pos - A.last_frames - A.origin_pos;
            const bool same = src.generation == A.generation;
            const bool beyond = L > A.input_end;
            bool cont = false;
            if (src.packets == 0 && same && X != 0 && A.last_frames != 0) {
                // A packet of the same stream that came out of order and fits where the active
                // source has nothing: directly before its single packet, or in a hole reaching to
                // its last one. With data in 0..479 and 1440..1919, a packet of 480 at 480
                // qualifies if none of 480..1439 is held. The active source is then cut at X.
                if (X < A.input_start && X + it.frames == A.input_start && A.packets == 1) {
                    cont = true;
                } else if (X > A.input_start && L >= X + it.frames && L - X <= Source::kRing) {
                    cont = true;
                    for (int64_t q = X; q < L; ++q) {
                        if (A.Holds(q)) {
                            cont = false;
                            break;
                        }
                    }
                }
            }
            if (cont) {
                A.input_end = std::min(A.input_end, X);
                ingress[s].drops.fetch_add(1, std::memory_order_relaxed);
                switch_time[s] = std::llround(std::max(A.EndTime(), static_cast<double>(K)));
                // Solves TimeOf(0) = switch_time for the delay, so the standby's first position
                // plays exactly at the switch. The next branch does the same for later packets
                // after such a cut, which shows in the active source's last packet starting beyond
                // its input_end.
                src.delay = (switch_time[s] - src.origin_time) / 1e7 + src.intercept / src.rate_est;
            } else if (same && beyond) {
                src.delay = (switch_time[s] - src.origin_time) / 1e7 + src.intercept / src.rate_est;
            } else {
                src.delay += std::max(A.EndTime() - src.TimeOf(0), 0.0) / 1e7;
            }
        }
        // The standby cannot start before the next block to be rendered, so it is pushed back as
        // far as needed and the switch time is taken from the final delay.
        src.delay += std::max((K - src.TimeOf(0)) / 1e7, 0.0);
        switch_time[s] = std::max<int64_t>(std::llround(src.TimeOf(0)), K);
    }

    // Ring write.
    bool repair = false;
    const int64_t lo_guard = src.started ? static_cast<int64_t>(std::floor(src.read_pos)) : std::numeric_limits<int64_t>::min();
    // The resampler's input reaches back 16 decimated positions and half the filter: with a
    // decimation of 2 that is 32 + half_taps positions below read_pos. Before the start the range
    // is left empty, so nothing can ask for a repair.
    const double repair_lo = src.read_pos - 16.0 * src.decimation - src.half_taps;
    const double repair_hi = static_cast<double>(src.fetch_pos + src.half_taps);
    // Positions whose change would alter input the resampler has already fetched.
    const int64_t touch_lo = src.started ? static_cast<int64_t>(std::ceil(std::clamp(repair_lo, -kClampPos, kClampPos)))
                                         : std::numeric_limits<int64_t>::max();
    const int64_t touch_hi = src.started ? static_cast<int64_t>(repair_hi) : std::numeric_limits<int64_t>::min();
    const int64_t min_op = std::max(src.input_start, lo_guard);
    const uint32_t gen = src.ring_gen;
    uint64_t overwrites = 0;
    uint32_t touched = 0;
    // While the ring's positions of the live generation lie within a ring of the packet's, a slot
    // can only hold the packet's own position or one of an older generation: nothing to count.
    const bool may_overwrite = src.MayHoldOthers(R, R + it.frames);
    // Walked in runs that do not wrap around the ring.
    for (int32_t i = 0; i < it.frames;) {
        const int64_t slot = Source::Slot(R + i);
        // 480 frames from slot 767800 go out as a run of 200 up to the ring's end and one of 280
        // from slot 0.
        const int32_t run = static_cast<int32_t>(std::min<int64_t>(it.frames - i, Source::kRing - slot));
        TagWord *tags = src.tags.get() + slot;
        const int64_t p0 = R + i;
        const TagWord tag = Source::Tag(p0, gen);  // the tag of every position of the run
        PrefetchLines<true>(tags, int64_t(sizeof(TagWord)) * run);
        PrefetchLines<true>(src.samples.get() + slot, int64_t(sizeof(float)) * run);
        // Overwrites: only slots holding a position of the live generation can count.
        if (may_overwrite && AnyOfGeneration(tags, run, gen)) {
            for (int32_t k = 0; k < run; ++k) {
                const TagWord old = tags[k];
                // Counts a slot whose live sample from another position is lost, unless that
                // position lies before the input or has already been read.
                overwrites += (old != tag ? 1u : 0u) & (Source::TagGeneration(old) == gen ? 1u : 0u) &
                              AtLeast(Source::TagPosition(old, slot + k), min_op);
            }
        }
        // Changes to input the resampler has already fetched.
        const int64_t t_lo = std::max(p0, touch_lo), t_hi = std::min(p0 + run, touch_hi);
        // Has to come before WriteTags, after which the tags no longer show what changed. A
        // position written before under the same generation does not count as a change.
        for (int64_t p = t_lo; p < t_hi; ++p) touched |= static_cast<uint32_t>(tags[p - p0] != tag);
        std::memcpy(src.samples.get() + slot, samples + i, sizeof(float) * run);
        WriteTags(tags, run, tag);
        i += run;
    }
    src.NoteWritten(R, R + it.frames);
    // The next packet of this source usually continues where this one ends.
    src.PrefetchRingAhead(R + it.frames, std::min<int64_t>(it.frames, Source::kRing));
    src.ring_overwrites += overwrites;
    if (touched) repair = true;
    // The fetch had already run past the old end of the input, so what it took there must be
    // fetched again now that samples exist.
    if (src.started && R + it.frames > src.input_end && src.input_end < src.fetch_pos + src.half_taps) repair = true;

    if (src.started && static_cast<double>(R) >= src.emitted_pos) {
        // End of the output block in which the packet ends; the packet is late if that block's
        // holdback is already over. An end at origin + 250000 gives origin + 300000. The 1e-8
        // keeps an end that lies on a boundary from being rounded into the next block.
        const double B = origin + 100000.0 * std::ceil((src.TimeOf(static_cast<double>(R + it.frames)) - origin) / 100000.0 - 1e-8);
        if (now > holdback_ms * 1e4 + B) ++src.late;
    }
    src.next_pos = std::max(src.next_pos, it.position + it.frames);
    src.last_frames = it.frames;
    src.input_start = std::min(src.input_start, R);
    src.input_end = std::max(src.input_end, R + it.frames);
    if (repair) src.RepairPrefetch();
    ++src.packets;
}

// Fills frames a to a + n of the block from one source, so a block with a switch takes two calls.
// Frames passed over stay silent and absent because Pull has zeroed the pair. The read position,
// delay and step carry over to the next call.
void TimedCapture::Impl::Render(Source &S, int s, int a, int n, int64_t now, int64_t b0, Pair &pair) {
    if (n == 0) return;
    if (!S.configured()) {
        S.gaps += n;
        return;
    }
    const double holdback_s = holdback_ms / 1000.0;
    const double rate = S.rate;
    const int d = S.decimation;
    // No packet has confirmed the stall within the holdback and one packet length, so the input
    // from stall_pos on is released.
    if (S.stall_pending &&
        (now - S.origin_time) / 1e7 >= holdback_s + (S.last_frames / rate) * S.clock.slope + S.stall_time) {
        S.stall_pending = false;
    }
    // Nothing has arrived for a whole holdback, and the windows of the remaining positions would
    // reach past the input. The tail is skipped, and moving emitted_pos along makes a packet that
    // lies wholly inside it count as late.
    if (now != 0 && S.started && S.read_pos < S.input_end && S.last_arrival > kUnsetBelow &&
        (now - S.origin_time) / 1e7 - S.last_arrival >= holdback_s &&
        S.input_end - S.read_pos <= 16.0 * d + S.half_taps) {
        S.read_pos = static_cast<double>(S.input_end);
        S.emitted_pos = std::max(S.emitted_pos, static_cast<double>(S.input_end));
    }
    if (S.min_delay > S.delay) {
        S.delay = S.min_delay;
        S.realign = true;
    } else {
        // Surplus delay drains at 5 ms per second of output, which is 50 microseconds for a block
        // of 160 frames. A shortfall is made up at once above, at the price of a remap.
        S.delay = std::max(S.delay - n / 16000.0 * 0.005, S.min_delay);
    }
    const int64_t t0 = b0 + static_cast<int64_t>(a) * kTicksPerFrame;
    double l = S.PositionAt(static_cast<double>(t0));
    if (!S.started) {
        // If the position due now is already past input_start, the source is delayed by the
        // difference instead of losing its beginning: 480 positions at 48000 per second add 0.01
        // s. The position is then worked out again, since it depends on the delay.
        S.delay += std::max((l - S.input_start) / S.rate_est, 0.0);
        l = S.PositionAt(static_cast<double>(t0));
        S.read_pos = std::floor(l + 1e-7);
        S.fetch_pos = S.fetch_origin = static_cast<int64_t>(S.read_pos);
        S.started = true;
        S.RepairPrefetch();
    }
    const double tol = S.clock.Tolerance();
    bool remap = false;
    if (!S.realign) {
        if (S.clock.locked && !S.clock.OffsetSeen() && S.valid_from <= t0 &&
            S.input_end > S.half_taps + 18 * S.step + S.read_pos) {
            const double off = (l - S.read_pos) / S.rate_est;
            if (S.read_offset.Observe((t0 - S.origin_time) / 1e7, off, tol)) {
                ++S.resets;
                ++S.remaps;
                S.correction += std::fabs(off);
                remap = true;
            }
        }
    } else {
        remap = true;
    }
    if (remap) {
        // A remap leaves the read position alone and moves the timeline. If output lags by 96
        // positions at 48000 per second, the delay grows by 0.002 s; if it runs ahead, valid_from
        // falls after t0 and the frames until then become a gap.
        if (l > S.read_pos) S.delay += (l - S.read_pos) / S.rate_est;
        S.valid_from = S.TimeOf(S.read_pos);
        S.realign = false;
        S.read_offset.Clear();
        l = S.PositionAt(static_cast<double>(t0));
    }
    if (S.limited) {
        const bool changed = !S.was_limited || S.input_limit != S.last_limit;
        // Whether the limit rose or fell, input fetched under the old one is affected from the
        // lower of the two onwards.
        const int64_t lim = S.was_limited ? std::min(S.last_limit, S.input_limit) : S.input_limit;
        if (changed && lim < S.fetch_pos + S.half_taps) S.RepairPrefetch();
    }
    S.was_limited = S.limited;
    S.last_limit = S.input_limit;

    // Step control.
    double e = 0;
    const bool in_hole = S.read_pos >= S.input_start && S.read_pos < S.input_end &&
                         !S.Holds(static_cast<int64_t>(std::floor(S.read_pos)));
    if (!in_hole) {
        e = l - S.read_pos;
        // Small errors are steered out through the step, while one beyond the tolerance is left to
        // the remap above. In a hole there is nothing to steer by, so the step just heads for the
        // estimated rate.
        if (std::fabs(e) <= tol * S.rate_est) {
            e = std::clamp(e, -rate * 5e-5, rate * 5e-5);
        } else {
            e = 0;
        }
    }
    // The error is spread over 160 frames. At 48000 Hz it is capped at 2.4 positions, so the step
    // of 3 is changed by at most 0.015. The next line lets it move by no more than 0.00075 per
    // full block, so the pitch glides.
    const double wanted = S.rate_est / 16000.0 + e / 160.0;
    const double max_move = rate / 16000.0 * 2.5e-4 * n / 160.0;
    S.step += std::clamp(wanted - S.step, -max_move, max_move);
    // The resampler reads decimated input, so its ratio is the step in units of d positions.
    S.resampler->SetRatio(S.step / d);

    float *track = s == 0 ? pair.mic : pair.system;
    uint8_t *present = s == 0 ? pair.mic_present : pair.system_present;
    bool any_present = false;
    double last_t = 0, last_p = 0;
    int E = 0;
    bool ended = false;
    while (E < n && !ended) {
        const int64_t t = t0 + static_cast<int64_t>(E) * kTicksPerFrame;
        const int left = n - E;
        if (static_cast<double>(t) < S.valid_from) {
            // A frame lasts 625 ticks: with valid_from 1500 ticks ahead, 3 frames are skipped. The
            // lower bound of 1 guarantees progress.
            const int m = std::min(std::max(static_cast<int>(std::ceil((S.valid_from - t) / 625.0)), 1), left);
            S.gaps += m;
            E += m;
            continue;
        }
        if (S.read_pos >= S.input_end || (now != 0 && S.stall_pending && S.read_pos >= S.stall_pos)) {
            S.gaps += left;
            break;
        }
        if (S.read_pos >= S.input_start && !S.Holds(static_cast<int64_t>(std::floor(S.read_pos)))) {
            // M is the position that would be due if the delay shrank to its minimum, which is how
            // far a hole may be jumped. Reading moves to the first held position before M, or to M
            // rounded up, and the delay pays for the jump. If reading cannot move, the hole is
            // played as silence.
            const double M = std::min(((t - S.origin_time) / 1e7 - S.min_delay) * S.rate_est + S.intercept,
                                      static_cast<double>(S.input_end));
            int64_t O = static_cast<int64_t>(std::ceil(S.read_pos - 1e-7));
            const int64_t Mc = static_cast<int64_t>(std::ceil(M));
            while (O < Mc && !S.Holds(O)) ++O;
            if (S.read_pos < M && S.read_pos < O) {
                S.delay = std::max(S.delay - (O - S.read_pos) / S.rate_est, S.min_delay);
                S.read_pos = static_cast<double>(O);
                S.valid_from = S.TimeOf(S.read_pos);
                S.read_offset.Clear();
                S.RepairPrefetch();
                continue;
            }
        }
        double J = static_cast<double>(S.input_end);
        if (S.stall_pending && now != 0) J = std::min(J, static_cast<double>(S.stall_pos));
        // Frames until the input or the stall point is reached: 100 positions at a step of 3 give
        // 34, the last of them at 99.
        const int K = std::clamp(static_cast<int>(std::ceil((J - S.read_pos) / S.step)), 1, left);
        const bool uncertain = !(S.clock.locked && !S.clock.OffsetSeen() &&
                                 std::fabs(S.PositionAt(static_cast<double>(t)) - S.read_pos) / rate <= 0.001);
        float *out = track + a + E;
        // Writes straight into the track; the tests below clear the frames that turn out to lack
        // input.
        S.resampler->Resample(K, out);
        // Whole-window test for all K frames at once: mark the decimated positions in the span
        // of their windows whose fetch tag is not valid, then count marks per window.
        auto decimatedIndex = [&](double p) {
            return d == 1 ? FloorInt(p - S.fetch_origin) : FloorInt((p - S.fetch_origin) / d);
        };
        const int64_t firstIdx = decimatedIndex(S.read_pos);
        // A frame's window is 33 decimated positions, 16 on either side of its own, so the span
        // runs from 16 below the first frame to 16 above the last.
        const int64_t spanLo = S.fetch_origin + d * (firstIdx - 16);
        const double lastP = S.read_pos + (K - 1) * S.step;
        const int64_t spanHi = S.fetch_origin + d * (decimatedIndex(lastP) + 16);
        const int64_t spanCount = (spanHi - spanLo) / d + 1;
        int32_t badPrefix[kMaxWindowSpan + 1];
        const bool spanFits = spanCount <= kMaxWindowSpan;
        bool anySpanBad = true;
        if (spanFits) {
            badPrefix[0] = 0;
            const bool inReach = spanLo >= -Source::kReach && spanHi <= Source::kReach;
            // Usually every tag in the span is valid: one branch-free pass settles that, and the
            // counts are only built when it is not so.
            bool anyBad = !inReach;
            if (inReach) {
                uint32_t bad = 0;
                for (int64_t j = 0; j < spanCount;) {
                    const int64_t q0 = spanLo + d * j;
                    const int64_t slot = Source::Slot(q0);
                    // Steps of d that stay inside the ring, rounded up: from slot 767997 with d =
                    // 2 there are two, 767997 and 767999.
                    const int64_t run = std::min(spanCount - j, (Source::kRing - slot + d - 1) / d);
                    const TagWord *ft = S.fetch_tags.get() + slot;
                    // The run's positions do not wrap around the ring: they share one tag.
                    const TagWord tag = Source::Tag(q0, S.fetch_gen);
                    if (d == 1) {
                        bad |= TagsDiffer(ft, run, tag);
                    } else {
                        for (int64_t k = 0; k < run; ++k) bad |= ft[k * d] ^ tag;
                    }
                    j += run;
                }
                anyBad = bad != 0;
            }
            anySpanBad = anyBad;
            int64_t slot = Source::Slot(spanLo);
            for (int64_t j = 0; anyBad && j < spanCount; ++j) {
                const int64_t q = spanLo + d * j;
                // Positions before the input or at and beyond the limit are expected to have no
                // samples, so they do not spoil a window.
                const bool counted = q >= S.input_start && !(S.limited && q >= S.input_limit);
                const bool whole = inReach ? S.fetch_tags[slot] == Source::Tag(q, S.fetch_gen) : S.FetchWhole(q);
                badPrefix[j + 1] = badPrefix[j] + ((counted && !whole) ? 1 : 0);
                slot += d;
                if (slot >= Source::kRing) slot -= Source::kRing;
            }
        }
        // Ring slots of the frames' positions, walked from the first one.
        const int64_t holdBase = FloorInt(S.read_pos + 1e-7);
        const int64_t holdSlot = Source::Slot(holdBase);
        // The source's state the frame loop reads, in locals: the presence stores below may alias
        // any field, which would otherwise be read again for every frame. The loop's own changes
        // (emitted position, counters) go back before anything else reads them.
        const TagWord *const tags = S.tags.get();
        const uint32_t ringGen = S.ring_gen;
        const double readPos = S.read_pos, step = S.step;
        const int64_t inputStart = S.input_start, inputEnd = S.input_end, inputLimit = S.input_limit;
        const bool limited = S.limited;
        double emitted = S.emitted_pos;
        uint64_t gaps = 0, uncertainFrames = 0;
        auto settle = [&] {
            S.emitted_pos = emitted;
            S.gaps += gaps;
            S.uncertain += uncertainFrames;
            gaps = uncertainFrames = 0;
        };
        auto holds = [&](int64_t q) {
            if (q > Source::kReach || q < -Source::kReach) return false;
            int64_t slot = holdSlot + (q - holdBase);
            if (slot >= Source::kRing) slot -= Source::kRing;
            else if (slot < 0) slot += Source::kRing;
            return tags[slot] == Source::Tag(q, ringGen);
        };
        // Usually every frame is whole, held and fresh: all windows' tags are valid, the ring holds
        // every position from the first frame's to the last one's, and each frame lies inside the
        // input and at or past where the frame before it left the emitted position. One
        // branch-free pass over the frames settles that (the emitted position each frame is tested
        // against is then the previous frame's end), and the frames go out as one range.
        bool allFresh = spanFits && !anySpanBad;
        if (allFresh) {
            const int64_t q0 = FloorInt(readPos + 1e-7), q1 = FloorInt(lastP + 1e-7);
            // A range of less than one ring gives each position a slot of its own.
            allFresh = q0 >= -Source::kReach && q1 <= Source::kReach && q1 - q0 < Source::kRing;
            for (int64_t j = 0; allFresh && j <= q1 - q0;) {
                const int64_t slot = Source::Slot(q0 + j);
                const int64_t run = std::min(q1 - q0 + 1 - j, Source::kRing - slot);
                allFresh = TagsDiffer(tags + slot, run, Source::Tag(q0 + j, ringGen)) == 0;
                j += run;
            }
        }
        if (allFresh) {
            // With a finite positive step the frames' positions never decrease, so the first and
            // the last one settle the bounds of the input; each frame's test against the end of
            // the one before it stays (rounding may differ between the two sums).
            const double p0 = readPos + 0 * step;
            allFresh = step > 0 && std::isfinite(step) && p0 >= emitted - 1e-7 && p0 >= inputStart - 1e-7 &&
                       lastP < static_cast<double>(inputEnd) && (!limited || lastP < static_cast<double>(inputLimit));
            if (allFresh) {
                int behind = 0;
                // Frame 0 has just been tested against the emitted position, so the comparison
                // with the frame before starts at 1. The passes below share i, each going on where
                // the wider one stopped.
                int i = 1;
#if defined(DAP_BEHIND_AVX)
                if (kBehindAvx) behind = FramesBehind(readPos, step, &i, K);
#endif
#if defined(__SSE2__)
                // Two frames at a time, the same products and sums as below (i held exactly as a double).
                const __m128d rp = _mm_set1_pd(readPos), st = _mm_set1_pd(step), slack = _mm_set1_pd(1e-7);
                const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
                __m128d di = _mm_set_pd(i + 1.0, i), late = _mm_setzero_pd();
                for (; i + 2 <= K; i += 2, di = _mm_add_pd(di, two)) {
                    const __m128d p = _mm_add_pd(rp, _mm_mul_pd(di, st));
                    const __m128d prevEnd = _mm_add_pd(_mm_add_pd(rp, _mm_mul_pd(_mm_sub_pd(di, one), st)), st);
                    late = _mm_or_pd(late, _mm_cmplt_pd(p, _mm_sub_pd(prevEnd, slack)));
                }
                behind |= _mm_movemask_pd(late);
#endif
                for (; i < K; ++i) {
                    const double p = readPos + i * step;
                    const double prevEnd = readPos + (i - 1) * step + step;
                    behind |= p < prevEnd - 1e-7 ? 1 : 0;
                }
                allFresh = behind == 0;
            }
        }
        if (allFresh) {
            std::memset(present + a + E, 1, static_cast<size_t>(K));
            // The same sum the frame loop leaves after its last frame, so the next step is tested
            // against the same value on either path.
            emitted = lastP + step;
            if (uncertain) uncertainFrames += static_cast<uint64_t>(K);
            any_present = true;
            last_t = static_cast<double>(t + static_cast<int64_t>(K - 1) * kTicksPerFrame);
            last_p = lastP;
        }
        for (int i = 0; !allFresh && i < K; ++i) {
            const double p = readPos + i * step;
            const bool exists = p >= inputStart - 1e-7 && p < inputEnd && holds(FloorInt(p + 1e-7));
            // Keeps a position from being emitted twice after a repair or restart, and leaves
            // those at or beyond the limit unplayed.
            const bool fresh = exists && p >= emitted - 1e-7 && (!limited || p < inputLimit);
            bool whole = true;
            if (exists) {
                if (spanFits) {
                    if (anySpanBad) {
                        const int64_t j0 = decimatedIndex(p) - firstIdx;
                        // Equal counts at both ends mean no bad position among the 33 from j0 to
                        // j0 + 32. The first frame has j0 = 0 and compares entries 33 and 0.
                        whole = badPrefix[j0 + 33] == badPrefix[j0];
                    }
                } else {
                    const int64_t base = S.fetch_origin + d * (decimatedIndex(p) - 16);
                    for (int j = 0; j <= 32; ++j) {
                        const int64_t q = base + static_cast<int64_t>(d) * j;
                        if (q < S.input_start || (S.limited && q >= S.input_limit)) continue;
                        if (!S.FetchWhole(q)) {
                            whole = false;
                            break;
                        }
                    }
                }
            }
            // The resampler had input here that is no longer whole. Everything from this frame on
            // is silenced, the read position goes back to it and the fetch is rebuilt, so the next
            // call resumes with the same input. The gap covers the rest of this call, not just the
            // K frames.
            if (exists && !whole) {
                settle();
                std::fill(out + i, out + K, 0.0f);
                S.gaps += static_cast<uint64_t>(left - i);
                S.read_pos += i * S.step;
                S.RepairPrefetch();
                ended = true;
                break;
            }
            if (fresh && whole) {
                present[a + E + i] = 1;
                emitted = p + step;
                if (uncertain) ++uncertainFrames;
                any_present = true;
                last_t = static_cast<double>(t + static_cast<int64_t>(i) * kTicksPerFrame);
                last_p = p;
            } else {
                out[i] = 0.0f;
                ++gaps;
            }
        }
        settle();
        if (ended) break;
        S.read_pos += K * S.step;
        E += K;
    }
    if (any_present) {
        // Output time minus host time of the last frame that was present, in seconds.
        S.measured_delay = (last_t - S.origin_time) / 1e7 - (last_p - S.intercept) / S.rate_est;
    }
    S.last_output_time = t0 + static_cast<int64_t>(n) * kTicksPerFrame;
}

// Yields at most one block and returns false if none is due, without advancing the block count.
// Packets are collected before that is decided, so frequent calls also keep the batches from
// filling up.
bool TimedCapture::Pull(int64_t now, bool draining, Pair &pair) {
    Impl &m = *impl_;
    if (draining && !m.drained) {
        // Closed and fenced before Collect, so that its single swap picks up the last packet that
        // was accepted.
        m.closed.store(true, std::memory_order_release);
        m.Fence();
    }
    // Zero tells Accept and Render that there is no live time to measure against: arrival,
    // holdback and stall rules are then skipped.
    if (draining) now = 0;
    m.Collect(now);
    if (m.drained && !draining) return false;
    m.drained = draining;
    const int64_t b0 = m.NextBlockTime();
    if (!draining && std::fabs(static_cast<double>(now - m.origin)) > kDayTicks) return false;
    double data_end = static_cast<double>(m.origin);
    for (int s = 0; s < 2; ++s) {
        data_end = std::max(data_end, m.active[s]->EndTime());
        if (m.switch_pending[s]) data_end = std::max(data_end, m.standby[s]->EndTime());
    }
    int frames = kBlockFrames;
    if (draining) {
        // 0.0016 is one frame per 625 ticks, so 62500 ticks of remaining data give a final block
        // of 100 frames. The added 0.002 keeps rounding from costing a frame.
        const double n = std::floor((data_end - b0) * 0.0016 + 0.002);
        if (n <= 0) return false;
        frames = static_cast<int>(std::min(n, 160.0));
    } else if (now < static_cast<int64_t>(m.holdback_ms) * 10000 + b0 + kTicksPerBlock) {
        // A block comes due one holdback after its end, so that delayed packets can still get in.
        return false;
    }
    auto switch_frames = [&](int s) {
        // Frames of this block that belong to the outgoing source: a switch 31000 ticks in gives
        // 49.6, rounded up to 50, and the standby supplies the rest.
        return static_cast<int>(std::clamp(std::ceil((m.switch_time[s] - b0) * 0.0016), 0.0, static_cast<double>(frames)));
    };
    for (int s = 0; s < 2; ++s) {
        if (m.switch_pending[s] && b0 >= m.switch_time[s]) m.SwapSources(s);
        Source &A = *m.active[s];
        if (m.switch_pending[s]) {
            const int k = switch_frames(s);
            if (k > 0 && A.configured()) {
                A.limited = true;
                // The outgoing source stops at the position that plays at the switch time, or at
                // its end if that comes first.
                A.input_limit = std::min(static_cast<int64_t>(std::ceil(A.PositionAt(static_cast<double>(m.switch_time[s])))), A.input_end);
            }
            Source &B = *m.standby[s];
            if (k < frames && B.configured()) {
                B.limited = draining;
                B.input_limit = B.input_end;
            }
        } else if (frames > 0 && A.configured()) {
            // In live use the end of the input is still open, so missing samples there count as
            // missing. In a drain it is final, and windows may reach past it.
            A.limited = draining;
            A.input_limit = A.input_end;
        }
    }
    // Gives Render its starting point: silence, with no frame marked present.
    std::memset(&pair, 0, sizeof(pair));
    pair.epoch = m.epoch.load();
    pair.block_index = m.blocks;
    pair.frames = frames;
    for (int s = 0; s < 2; ++s) {
        const int k = m.switch_pending[s] ? switch_frames(s) : frames;
        m.Render(*m.active[s], s, 0, k, now, b0, pair);
        if (k < frames) {
            // Makes the standby active, so the second Render reads the new source for the
            // remaining frames.
            m.SwapSources(s);
            m.Render(*m.active[s], s, k, frames - k, now, b0, pair);
        }
    }
    pair.timeline_generation = m.timeline_generation.load();
    // An underrun: some frame of the pair lacks a source's sample. Sixteen frames at a time.
    uint32_t absent = 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= frames; i += 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i mic = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pair.mic_present + i));
        const __m128i sys = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pair.system_present + i));
        absent |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(mic, zero), _mm_cmpeq_epi8(sys, zero))));
    }
#endif
    for (; i < frames; ++i) absent |= (pair.mic_present[i] == 0 || pair.system_present[i] == 0) ? 1u : 0u;
    if (absent) ++m.underruns;
    ++m.blocks;
    return true;
}

// Starts a new epoch. The input is closed and fenced first, so no Push can see a mix of old and
// new epoch, origin and batches, and it is reopened last, once the state is clean for the new
// timeline.
bool TimedCapture::Reset(uint64_t epoch, int64_t origin) {
    Impl &m = *impl_;
    m.closed.store(true, std::memory_order_release);
    m.Fence();
    m.epoch.store(epoch);
    m.origin = origin;
    m.blocks = 0;
    m.drained = false;
    ++m.timeline_generation;
    for (int s = 0; s < 2; ++s) {
        Ingress &in = m.ingress[s];
        std::lock_guard<std::mutex> g(in.lock);
        in.producer->Empty();
        in.consumer->Empty();
        in.cursor = 0;
        m.active[s]->Clear();
        m.standby[s]->Clear();
        m.switch_pending[s] = false;
        m.active[s]->ZeroCounters();
        m.standby[s]->ZeroCounters();
        in.drops.store(0);
        // Lets the first packet of the new epoch carry any generation, even a lower one than
        // before.
        in.has_last = false;
    }
    m.closed.store(false, std::memory_order_release);
    return true;
}

// After this returns no further packet gets in, but those already accepted stay queued for a
// draining Pull. Reset opens the input again.
void TimedCapture::Close() {
    impl_->closed.store(true, std::memory_order_release);
    impl_->Fence();
}

Stats TimedCapture::GetStats() {
    Impl &m = *impl_;
    Stats st{};
    for (int s = 0; s < 2; ++s) {
        const Source &A = *m.active[s];
        const Source &B = *m.standby[s];
        st.drops[s] = m.ingress[s].drops.load();
        st.late[s] = A.late + B.late;
        st.gaps[s] = A.gaps + B.gaps;
        st.resets[s] = A.resets + B.resets;
        st.clock_rejects[s] = A.clock_rejects + B.clock_rejects;
        // Deviation of the estimated from the nominal rate: 48004.8 against 48000 is 100.
        st.ppm[s] = A.configured() ? (A.rate_est / A.rate - 1) * 1e6 : 0;
        double dl = A.measured_delay;
        if (m.switch_pending[s]) {
            // A standby that has not rendered yet has no measured delay, so its planned one is
            // used. The larger of the two sources' delays is reported while a switch is pending.
            const double sd = B.started ? B.measured_delay : B.delay;
            if (std::fabs(sd) > std::fabs(dl)) dl = sd;
        }
        st.delay_seconds[s] = dl;
        st.correction_seconds[s] = A.correction + B.correction;
        st.remaps[s] = A.remaps + B.remaps;
        st.uncertain[s] = A.uncertain + B.uncertain;
        st.restarts[s] = A.restarts + B.restarts;
        st.overlap[s] = A.overlap + B.overlap;
        st.ring_overwrites[s] = A.ring_overwrites + B.ring_overwrites;
        std::lock_guard<std::mutex> g(m.ingress[s].lock);
        // Packets still waiting: the producer batch plus the consumer items the cursor has not
        // passed.
        st.pending[s] = m.ingress[s].producer->count + m.ingress[s].consumer->count - m.ingress[s].cursor;
    }
    st.underruns = m.underruns;
    st.holdback_ms = m.holdback_ms;
    return st;
}

}  // namespace dap
