#include "echo_processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstring>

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

    void CreateOrFail(EchoBlock *out) {
        if (Create()) {
            failed = false;
            raw_countdown = kRawFrames;
            warm = false;
        } else {
            failed = true;
            ++errors;
            if (out) out->failed = 1;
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

    // One canceller call set. Returns false on failure.
    bool RunBlock() {
        const int fault = armed.exchange(0);
        if (fault == static_cast<int>(AecFault::Create)) armed.store(fault);  // only a creation clears it
        if (!apm) return false;
        const webrtc::StreamConfig cfg(16000, 1, false);
        const float *render_in[1] = {render};
        float *render_out[1] = {render};
        if (fault == 1 || apm->ProcessReverseStream(render_in, cfg, cfg, render_out) != 0) return false;
        if (fault == 2 || apm->set_stream_delay_ms(0) != 0) return false;
        const float *cap_in[1] = {capture};
        float *cap_out[1] = {processed};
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

void EchoProcessor::Process(const Pair &pair, bool bypass, bool filler, EchoBlock &out) {
    DenormalGuard denormals;
    Impl &m = *impl_;
    std::memset(&out, 0, sizeof(out));
    out.raw = 1;
    out.failed = 0;

    if (m.has_last && pair.epoch != m.last_epoch) m.Restart();

    bool all_present = true;
    for (int k = 0, i = (m.ring_index + kCaptureLead) % kDelay; k < kBlockFrames; ++k) {
        m.capture[k] = m.mic_ring[i];
        if (m.mic_present_ring[i] != 1) all_present = false;
        if (++i == kDelay) i = 0;
    }
    if (m.cooldown > 0) --m.cooldown;

    if ((!m.apm && !m.failed) || (!bypass && m.last_bypass) ||
        (m.failed && all_present && !bypass && m.cooldown == 0)) {
        m.CreateOrFail(&out);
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
        for (int k = 0; k < kBlockFrames; ++k) {
            m.render[k] = (k < pair.frames && !pair.system_present[k]) ? 0.0f : pair.system[k];
        }
        if (m.RunBlock()) {
            m.failures = 0;
            out.raw = m.raw_countdown > 0 ? 1 : 0;
            m.warm = true;
        } else {
            ++m.errors;
            m.failed = true;
            out.failed = 1;
            m.cooldown = m.failures == 0 ? 0 : 300;
            ++m.failures;
            m.warm = false;
            process = false;
        }
    }

    for (int k = 0; k < kBlockFrames; ++k) {
        const int i = m.ring_index;
        out.mic_raw[k] = m.mic_ring[i];
        out.system[k] = out.system_raw[k] = m.system_ring[i];
        out.mic_present[k] = m.mic_present_ring[i];
        out.system_present[k] = m.system_present_ring[i];
        if (process) {
            if (m.raw_countdown > 0) {
                out.mic[k] = m.mic_ring[i];
                --m.raw_countdown;
            } else {
                out.mic[k] = m.processed[k];
            }
        } else {
            out.mic[k] = m.mic_ring[i];
        }
        m.mic_ring[i] = pair.mic[k];
        m.mic_present_ring[i] = pair.mic_present[k];
        m.system_ring[i] = pair.system[k];
        m.system_present_ring[i] = pair.system_present[k];
        m.ring_index = i + 1 == kDelay ? 0 : i + 1;
    }
}

}  // namespace dap
