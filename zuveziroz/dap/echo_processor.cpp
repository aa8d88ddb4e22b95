#include "echo_processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define DAP_HAVE_MXCSR 1
#endif

namespace dap {

namespace {

// Flushes denormal floats to zero while alive.
class DenormalGuard {
public:
    DenormalGuard() {
#ifdef DAP_HAVE_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040);  // flush-to-zero and denormals-are-zero
#endif
    }
    ~DenormalGuard() {
#ifdef DAP_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }

private:
    unsigned saved_ = 0;
};

}  // namespace

struct EchoProcessor::Impl {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    float mic_ring[kDelay] = {};
    float system_ring[kDelay] = {};
    uint8_t mic_present_ring[kDelay] = {};
    uint8_t system_present_ring[kDelay] = {};
    int ring_index = 0;
    uint64_t last_epoch = 0, last_generation = 0;
    bool has_last = false;
    bool warm = false;
    bool last_bypass = false;
    bool failed = false;
    std::atomic<uint64_t> errors{0}, creations{0};
    int raw_countdown = kRawFrames;
    int cooldown = 0;
    uint32_t failures = 0;
    std::atomic<int> armed{0};
    float capture[kBlockFrames] = {};
    float render[kBlockFrames] = {};
    float processed[kBlockFrames] = {};

    // Builds a new canceller. Returns false on failure.
    bool Create() {
        int expected = static_cast<int>(AecFault::Create);
        if (armed.compare_exchange_strong(expected, 0)) return false;
        webrtc::Config config;
        // The older canceller of this library: the extended filter and delay-agnostic mode
        // take the place of the newer canceller's longer filter and its own delay search.
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        std::unique_ptr<webrtc::AudioProcessing> made(webrtc::AudioProcessing::Create(config));
        apm.reset();
        if (!made) return false;
        made->high_pass_filter()->Enable(false);
        made->noise_suppression()->Enable(false);
        made->gain_control()->Enable(false);
        made->level_estimator()->Enable(false);
        made->voice_detection()->Enable(false);
        made->echo_control_mobile()->Enable(false);
        if (made->echo_cancellation()->enable_drift_compensation(false) != 0 ||
            made->echo_cancellation()->Enable(true) != 0) {
            return false;
        }
        apm = std::move(made);
        ++creations;
        return true;
    }

    void CreateOrFail(uint8_t *failed_out) {
        if (Create()) {
            failed = false;
            raw_countdown = kRawFrames;
            warm = false;
        } else {
            failed = true;
            ++errors;
            if (failed_out) *failed_out = 1;
            cooldown = 300;
        }
    }

    // Forgets the rings, counters and state of the stream so far and builds a new canceller.
    void Restart() {
        std::fill(std::begin(mic_ring), std::end(mic_ring), 0.0f);
        std::fill(std::begin(system_ring), std::end(system_ring), 0.0f);
        std::fill(std::begin(mic_present_ring), std::end(mic_present_ring), 0);
        std::fill(std::begin(system_present_ring), std::end(system_present_ring), 0);
        ring_index = 0;
        errors = 0;
        creations = 0;
        failures = 0;
        raw_countdown = kRawFrames;
        cooldown = 0;
        warm = has_last = last_bypass = failed = false;
        CreateOrFail(nullptr);
    }

    // One canceller call set on the capture frames `in`, their output to `out`. Returns false on
    // failure.
    bool RunBlock(const float *in, float *out) {
        // Usually nothing is armed: a plain read then spares the exchange's full fence, which
        // would wait for every store of the block so far.
        int fault = 0;
        if (armed.load(std::memory_order_relaxed) != 0) fault = armed.exchange(0);
        if (fault == static_cast<int>(AecFault::Create)) armed.store(fault);  // only a creation clears it
        if (!apm) return false;
        const webrtc::StreamConfig cfg(16000, 1, false);
        const float *render_in[1] = {render};
        float *render_out[1] = {render};
        if (fault == 1 || apm->ProcessReverseStream(render_in, cfg, cfg, render_out) != 0) return false;
        if (fault == 2 || apm->set_stream_delay_ms(0) != 0) return false;
        const float *cap_in[1] = {in};
        float *cap_out[1] = {out};
        if (fault == 3 || apm->ProcessStream(cap_in, cfg, cfg, cap_out) != 0) return false;
        return true;
    }
};

EchoProcessor::EchoProcessor() : impl_(std::make_unique<Impl>()) {}
EchoProcessor::~EchoProcessor() = default;

uint64_t EchoProcessor::Errors() const { return impl_->errors.load(); }
uint64_t EchoProcessor::Creations() const { return impl_->creations.load(); }
void EchoProcessor::InjectError(int n) { impl_->armed.store(n); }

void EchoProcessor::Reset() { impl_->Restart(); }

namespace {

// The block's copies go through one call to the library's memcpy instead of each being expanded
// in place: the code a block runs stays small, so less of it has to come back into the
// instruction cache after every canceller call.
__attribute__((noinline)) void CopyBytes(void *to, const void *from, size_t bytes) { std::memcpy(to, from, bytes); }

// Copies n values of a ring of kDelay starting at slot `from` into `to`.
template <typename T>
void ReadRing(const T *ring, int from, int n, T *to) {
    const int first = std::min(n, EchoProcessor::kDelay - from);
    CopyBytes(to, ring + from, sizeof(T) * size_t(first));
    CopyBytes(to + first, ring, sizeof(T) * size_t(n - first));
}
static_assert(EchoProcessor::kDelay % kBlockFrames == 0, "the delay line holds whole blocks");

// Whether n presence bytes from p on are all 1.
bool AllOnes(const uint8_t *p, int n) {
    int k = 0;
    uint32_t other = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        other |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one))) ^ 0xFFFFu;
    }
#endif
    for (; k < n; ++k) other |= p[k] ^ 1u;
    return other == 0;
}

}  // namespace

void EchoProcessor::Process(const Pair &pair, bool bypass, bool filler, const EchoFrames &out, uint8_t &raw_out,
                            uint8_t &failed_out) {
    DenormalGuard denormals;
    Impl &m = *impl_;
    raw_out = 1;
    failed_out = 0;

    if (m.has_last && pair.epoch != m.last_epoch) m.Restart();

    // The capture frames lead the delay line's oldest frame by kCaptureLead.
    const int lead = (m.ring_index + kCaptureLead) % kDelay;
    // Frames that do not wrap around the delay line go to the canceller from where they are.
    const float *capture = m.mic_ring + lead;
    if (lead + kBlockFrames > kDelay) {
        ReadRing(m.mic_ring, lead, kBlockFrames, m.capture);
        capture = m.capture;
    }
    const int head = std::min(kBlockFrames, kDelay - lead);
    const bool all_present = AllOnes(m.mic_present_ring + lead, head) && AllOnes(m.mic_present_ring, kBlockFrames - head);
    if (m.cooldown > 0) --m.cooldown;

    if ((!m.apm && !m.failed) || (!bypass && m.last_bypass) ||
        (m.failed && all_present && !bypass && m.cooldown == 0)) {
        m.CreateOrFail(&failed_out);
    }
    if (m.has_last && pair.timeline_generation != m.last_generation) {
        m.raw_countdown = kRawFrames;
        m.warm = false;
    }
    m.has_last = true;
    m.last_epoch = pair.epoch;
    m.last_generation = pair.timeline_generation;
    m.last_bypass = bypass;

    bool process = false;
    if (all_present) {
        process = !bypass && !m.failed;
    } else {
        process = filler && !bypass && m.warm && !m.failed;
    }
    if (!process) {
        m.warm = false;
    } else {
        if (!m.warm) m.raw_countdown = kRawFrames;
        // The system audio, silent where a frame of the pair is absent.
        const int frames = std::clamp(pair.frames, 0, kBlockFrames);
        int k = 0;
#if defined(__SSE2__)
        for (; k + 4 <= frames; k += 4) {
            int32_t bytes;
            std::memcpy(&bytes, pair.system_present + k, sizeof bytes);
            const __m128i b = _mm_cvtsi32_si128(bytes);
            const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, _mm_setzero_si128()), _mm_setzero_si128());
            const __m128 absent = _mm_castsi128_ps(_mm_cmpeq_epi32(wide, _mm_setzero_si128()));
            _mm_storeu_ps(m.render + k, _mm_andnot_ps(absent, _mm_loadu_ps(pair.system + k)));
        }
#endif
        for (; k < frames; ++k) m.render[k] = pair.system_present[k] ? pair.system[k] : 0.0f;
        for (; k < kBlockFrames; ++k) m.render[k] = pair.system[k];
        if (m.RunBlock(capture, m.processed)) {
            m.failures = 0;
            raw_out = m.raw_countdown > 0 ? 1 : 0;
            m.warm = true;
        } else {
            ++m.errors;
            m.failed = true;
            failed_out = 1;
            m.cooldown = m.failures == 0 ? 0 : 300;
            ++m.failures;
            m.warm = false;
            process = false;
        }
    }

    // The delay line's oldest block goes out and the pair takes its place. The delay line holds
    // whole blocks, so a block's slots never wrap around it.
    const int at = m.ring_index;
    CopyBytes(out.mic_raw, m.mic_ring + at, sizeof(float) * kBlockFrames);
    CopyBytes(out.system_raw, m.system_ring + at, sizeof(float) * kBlockFrames);
    CopyBytes(out.system, m.system_ring + at, sizeof(float) * kBlockFrames);
    CopyBytes(out.mic_present, m.mic_present_ring + at, kBlockFrames);
    CopyBytes(out.system_present, m.system_present_ring + at, kBlockFrames);
    // While the canceller warms up its first kRawFrames frames stay raw.
    int raw = kBlockFrames;
    if (process) {
        raw = std::min(m.raw_countdown, kBlockFrames);
        m.raw_countdown -= raw;
    }
    CopyBytes(out.mic, out.mic_raw, sizeof(float) * size_t(raw));
    CopyBytes(out.mic + raw, m.processed + raw, sizeof(float) * size_t(kBlockFrames - raw));
    CopyBytes(m.mic_ring + at, pair.mic, sizeof(float) * kBlockFrames);
    CopyBytes(m.mic_present_ring + at, pair.mic_present, kBlockFrames);
    CopyBytes(m.system_ring + at, pair.system, sizeof(float) * kBlockFrames);
    CopyBytes(m.system_present_ring + at, pair.system_present, kBlockFrames);
    m.ring_index = (at + kBlockFrames) % kDelay;
}

}  // namespace dap
