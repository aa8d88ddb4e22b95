#include "source.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

namespace dap {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kRingBytes = sizeof(float) * size_t(Source::kRing);
static_assert(sizeof(Source::TagWord) == sizeof(float) && kRingBytes % 64 == 0, "the rings share cache lines with no other");

// A whole ring is walked every 16 s and a packet's run reaches fresh pages on each of the three,
// so their block starts on a large page and asks the system for large pages: a run then costs
// fewer page-table walks. Where the system offers none, the block is plain memory.
void *AllocateRings() {
    // aligned_alloc asks for a size that is a whole number of alignments.
    const size_t size = (3 * kRingBytes + kLargePage - 1) / kLargePage * kLargePage;
    void *p = std::aligned_alloc(kLargePage, size);
    if (!p) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, 3 * kRingBytes, MADV_HUGEPAGE);
#endif
    return p;
}

}  // namespace

void RingStorageFree::operator()(void *p) const { std::free(p); }

Source::Source()
    : storage_(AllocateRings()),
      samples(static_cast<float *>(storage_.get())),
      tags(reinterpret_cast<TagWord *>(static_cast<char *>(storage_.get()) + kRingBytes)),
      fetch_tags(reinterpret_cast<TagWord *>(static_cast<char *>(storage_.get()) + 2 * kRingBytes)),
      resampler(std::make_unique<SincResampler>(3.0, 512, this)) {
    std::fill_n(samples.get(), kRing, 0.0f);
    std::fill_n(tags.get(), kRing, kEmptyTag);
    std::fill_n(fetch_tags.get(), kRing, kEmptyTag);
}

void Source::RaiseRingGen() {
    written_lo = std::numeric_limits<int64_t>::max();
    written_hi = std::numeric_limits<int64_t>::min();
    if (ring_gen >= kMaxGen) {
        std::fill_n(tags.get(), kRing, kEmptyTag);
        ring_gen = 1;
    } else {
        ++ring_gen;
    }
}

void Source::RaiseFetchGen() {
    if (fetch_gen >= kMaxGen) {
        std::fill_n(fetch_tags.get(), kRing, kEmptyTag);
        fetch_gen = 1;
    } else {
        ++fetch_gen;
    }
}

void Source::Clear() {
    RaiseRingGen();
    RaiseFetchGen();
    rate = 0;
    input_end = 0;
    input_start = 0;
    started = limited = was_limited = false;
    clock.Clear();
    packets = 0;
    emitted_pos = kUnset;
    valid_from = kUnset;
    last_arrival = kUnset;
    delay = min_delay = 0;
    arrival_offset.Clear();
    read_offset.Clear();
    realign = false;
    last_output_time = 0;
    next_pos = 0;
    last_frames = 0;
    measured_delay = 0;
    min_lag = 0;
    stall_pos = stall_next = 0;
    stall_time = 0;
    stall_pending = false;
}

void Source::Configure(int32_t new_rate, int64_t position, int64_t host_time) {
    Clear();
    rate = new_rate;
    rate_est = new_rate;
    step = new_rate / 16000.0;
    next_pos = origin_pos = position;
    origin_time = host_time;
    intercept = 0;
    half_taps = new_rate < 48001 ? 0 : static_cast<int32_t>(std::ceil(0.002 * new_rate));
    decimation = new_rate < 48001 ? 1 : static_cast<int32_t>(std::ceil(new_rate / 48000.0));
    if (half_taps > 0) {
        const int c = half_taps;
        const double fc = 6800.0 / new_rate;
        double sum = 0;
        for (int n = -c; n <= c; ++n) {
            const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * n / c) +
                             0.08 * std::cos(2 * std::numbers::pi * n / c);
            const double h = n == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * n) / (std::numbers::pi * n);
            taps[n + c] = static_cast<float>(w * h);
            sum += taps[n + c];
        }
        for (int j = 0; j <= 2 * c; ++j) taps[j] = static_cast<float>(taps[j] / sum);
    }
    fetch_pos = fetch_origin = 0;
    read_pos = 0;
    // A new resampler for the new rate, in the storage made at construction.
    resampler->Reinitialize(new_rate / 16000.0 / decimation);
}

namespace {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define DAP_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DAP_WIDE_CLONES
#endif

// Fetch tags of `run` positions from q0 on (whole unless missing after the input's end); the run
// does not wrap around the ring, so one ring tag and one fetch tag stand for all its positions.
// Nonzero when some position from the input's start on is not held.
DAP_WIDE_CLONES uint64_t MarkFetched(int64_t q0, int64_t run, const Source::TagWord *t, Source::TagWord *ft,
                                     int64_t input_start, int64_t input_end, Source::TagWord ring_tag,
                                     Source::TagWord fetch_tag) {
    uint32_t unheld = 0;
    if (q0 >= input_start) {
        // Usually every position is from the input's start on and held: then each fetch tag is
        // whole and nothing is unheld.
#pragma GCC unroll 4
        for (int64_t k = 0; k < run; ++k) unheld |= t[k] ^ ring_tag;
        if (unheld == 0) {
#pragma GCC unroll 4
            for (int64_t k = 0; k < run; ++k) ft[k] = fetch_tag;
            return 0;
        }
        unheld = 0;
    }
    for (int64_t k = 0; k < run; ++k) {
        const int64_t q = q0 + k;
        const uint32_t from_start = static_cast<uint32_t>(AtLeast(q, input_start));
        const uint32_t differs = t[k] != ring_tag ? 1u : 0u;
        const uint32_t missing = from_start & differs & static_cast<uint32_t>(AtLeast(q, input_end));
        ft[k] = missing ? Source::kEmptyTag : fetch_tag;
        unheld |= (from_start & differs) | (from_start ^ 1);
    }
    return unheld;
}
}  // namespace

void Source::Run(int frames, float *dest) {
    const int c = half_taps;
    if (c == 0 && decimation == 1 && !limited && fetch_pos >= -kReach && fetch_pos + int64_t(frames) <= kReach) {
        // No filter: one fetched frame per output, walked in runs that do not wrap around the
        // ring, without branches per frame.
        for (int f = 0; f < frames;) {
            const int64_t q0 = fetch_pos + f;
            const int64_t slot = Slot(q0);
            const int run = static_cast<int>(std::min<int64_t>(frames - f, kRing - slot));
            const TagWord *t = tags.get() + slot;
            const float *x = samples.get() + slot;
            TagWord *ft = fetch_tags.get() + slot;
            float *out = dest + f;
            PrefetchLines<false>(t, int64_t(sizeof(TagWord)) * run);
            PrefetchLines<true>(ft, int64_t(sizeof(TagWord)) * run);
            PrefetchLines<false>(x, int64_t(sizeof(float)) * run);
            const TagWord ring_tag = Tag(q0, ring_gen);
            const uint64_t unheld = MarkFetched(q0, run, t, ft, input_start, input_end, ring_tag, Tag(q0, fetch_gen));
            if (unheld == 0) {
                std::memcpy(out, x, sizeof(float) * run);
            } else {
                for (int k = 0; k < run; ++k) {
                    const int64_t q = q0 + k;
                    out[k] = q >= input_start && t[k] == ring_tag ? x[k] : 0.0f;
                }
            }
            f += run;
        }
        fetch_pos += frames;
        // The resampler's next request usually takes as many frames from here on: its fetch tags
        // are asked for now, so that writing them finds their lines in the caches.
        for (int64_t k = 0; k < frames;) {
            const int64_t slot = Slot(fetch_pos + k);
            const int64_t run = std::min<int64_t>(frames - k, kRing - slot);
            PrefetchLines<true>(fetch_tags.get() + slot, int64_t(sizeof(TagWord)) * run);
            k += run;
        }
        return;
    }
    for (int f = 0; f < frames; ++f) {
        const int64_t q0 = fetch_pos;
        bool whole = true;
        double acc = 0;
        for (int j = 0; j <= 2 * c; ++j) {
            const int64_t q = q0 - c + j;
            float x = 0;
            if (q < input_start || (limited && q >= input_limit)) {
                x = 0;
            } else if (Holds(q)) {
                x = samples[Slot(q)];
            } else if (q >= input_end) {
                whole = false;
            }
            if (c == 0) {
                acc = x;
            } else {
                acc += static_cast<double>(taps[j] * x);
            }
        }
        if (q0 <= kReach && q0 >= -kReach) fetch_tags[Slot(q0)] = whole ? Tag(q0, fetch_gen) : kEmptyTag;
        dest[f] = static_cast<float>(acc);
        fetch_pos += decimation;
    }
}

void Source::RepairPrefetch() {
    if (!resampler) return;
    RaiseFetchGen();
    resampler->Flush();
    const int d = decimation;
    fetch_origin = fetch_origin + d * static_cast<int64_t>(std::floor((read_pos - 32 * step - fetch_origin) / d));
    fetch_pos = fetch_origin;
    resampler->SetRatioKeepKernel((read_pos - fetch_origin) / (32.0 * d));
    resampler->Resample(32, scratch_);
    resampler->SetRatio(step / d);
}

double Source::EndTime() const {
    if (!configured()) return std::numeric_limits<double>::lowest();
    if (started && input_end > read_pos) {
        return std::max(last_output_time + (input_end - read_pos) / step * 625.0, TimeOf(static_cast<double>(input_end)));
    }
    return TimeOf(static_cast<double>(input_end));
}

}  // namespace dap
