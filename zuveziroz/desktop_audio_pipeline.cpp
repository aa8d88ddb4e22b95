/*
 * Takes microphone and system audio buffers, feeds them to a dap core as mono float packets, and
 * turns the blocks that come back into limited 16-bit mixes. Producers enter through pushSystem or
 * pushMicrophone, and push stamps, splits and rate-adapts their buffers. On the other side collect
 * pulls blocks and mixInto mixes them; tick queues the results for deliverLive, while
 * finishSession gathers them as the tail of the recording. A push is accepted only between
 * beginSession and finishSession, and only with the generation that registerSource last handed
 * out. admission_ covers producer state, the epoch and the swapping of the core handle;
 * pendingLock_ covers the list between mixing and delivery.
 */
#include "desktop_audio_pipeline.h"

#include "system_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuv {

namespace {

// The most frames handed to the core in one packet, and the size of the mono_ scratch buffer; push
// must not read more than this into mono_ at once.
constexpr int kChunk = 8192;

// std::clamp, std::min and std::max on values (the same comparisons, so NaN goes the same way),
// which the vectoriser can turn into selects.
inline float clampValue(float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }

inline __attribute__((always_inline)) int16_t toInt16(float x, float gain) {
    // Clamp to full scale, truncate, then apply the gain with a second clamp.
    const float c = clampValue(x, -1.0f, 1.0f) * 32767.0f;
    // NaN passes through clampValue but fails this comparison, so it becomes 32767 and the integer
    // cast below stays defined.
    const float low = c < 32767.0f ? c : 32767.0f;
    const int16_t s = static_cast<int16_t>(-32768.0f < low ? low : -32768.0f);
    return static_cast<int16_t>(clampValue(static_cast<float>(s) * gain, -32768.0f, 32767.0f));
}

// toInt16 of `count` samples into `out`, zero where `present` is 0. With SSE2, eight at a time:
// max(lo, min(hi, v)) and the other min/max pairs take the same branches as the comparisons in
// toInt16 for every float, NaN and signed zeros included, so the samples are the same.
void toInt16Present(const float *x, const uint8_t *present, float gain, int16_t *out, int count) {
    // Shared by both loops: the vector loop leaves it at the first sample it did not handle, and
    // the scalar loop finishes from there, or does everything without SSE2.
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f), scale = _mm_set1_ps(32767.0f);
    const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f), g = _mm_set1_ps(gain);
    // Operand order matters: when either input is NaN, the SSE min and max return their second
    // operand. Swapping the arguments would send NaN another way than toInt16 does.
    auto four = [&](const float *v) {
        const __m128 c = _mm_mul_ps(_mm_max_ps(minusOne, _mm_min_ps(one, _mm_loadu_ps(v))), scale);
        const __m128 s = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(c, top), bottom)));
        return _mm_cvttps_epi32(_mm_max_ps(bottom, _mm_min_ps(top, _mm_mul_ps(s, g))));
    };
    for (; i + 8 <= count; i += 8) {
        // The values are already within the 16-bit range, so the saturation of the pack changes
        // nothing.
        const __m128i samples = _mm_packs_epi32(four(x + i), four(x + i + 4));
        // A zero presence byte becomes 0xFF here, and pairing each byte with itself below widens
        // it to a 0xFFFF mask that clears the matching 16-bit sample.
        const __m128i absent = _mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(present + i)), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_andnot_si128(_mm_unpacklo_epi8(absent, absent), samples));
    }
#endif
    for (; i < count; ++i) {
        const int16_t v = toInt16(x[i], gain);
        out[i] = present[i] ? v : int16_t(0);
    }
}

// The soft limiter of the mix.
int16_t softLimit(float g) {
    // Nearly linear for quiet input and bending towards full scale: 800 gives 799, while 32768
    // gives 24955.
    const double o = 32768.0 * std::tanh(static_cast<double>(g) / 32768.0);
    return static_cast<int16_t>(std::clamp(o, -32768.0, 32767.0));
}

// Mix values are a 16-bit sample, or the halved sum of two: multiples of 0.5 within ±32768, so
// the limiter's output for each of them is computed once.
constexpr int kLimitHalfSteps = 65536;
// Indexed by twice the mix value plus kLimitHalfSteps, so a mix of 1.5 is entry 3 + 65536. The
// range is half open: -65536 has an entry, +65536 has none.
struct LimiterTable {
    int16_t out[2 * kLimitHalfSteps];
    LimiterTable() {
        for (int k = -kLimitHalfSteps; k < kLimitHalfSteps; ++k) out[k + kLimitHalfSteps] = softLimit(static_cast<float>(k) * 0.5f);
    }
};

// The local static is built once, on the first call, and initialisation is thread-safe; later
// calls return the same table.
const LimiterTable &limiterTable() {
    static const LimiterTable table;
    return table;
}

// The format must take exactly two doubles. Text beyond 63 characters is cut off by snprintf.
std::string fmt(const char *f, double a, double b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

}  // namespace

// No core is created here; that waits for beginSession. The object has to be owned by a
// shared_ptr, because the timer and main-queue callbacks reach it through weak_from_this and do
// nothing when that pointer is empty.
DesktopAudioPipeline::DesktopAudioPipeline(std::function<int64_t()> clock, bool startTimer, Dispatcher *dispatcher,
                                           std::shared_ptr<DispatchQueue> mainQueue)
    : mono_(new float[kChunk]()),
      compatible_(new float[16000]()),
      clock_(std::move(clock)),
      startTimer_(startTimer),
      dispatcher_(dispatcher),
      mainQueue_(std::move(mainQueue)),
      block_(new dap_block()) {
    log = [](const std::string &line) { systemLog(line); };
    limiterTable();  // built here rather than on the mixing path
}

// The timer is cancelled before the core is destroyed, since its ticks pull from that core.
DesktopAudioPipeline::~DesktopAudioPipeline() {
    if (timer_) timer_->cancel();
    // A pipeline that goes away with a session open releases the session's core.
    if (handle_) dap_destroy(handle_);
}

// Raising the generation makes push refuse buffers that still carry the old one. Position, anchor
// and rate-conversion state start afresh so the new stream is not joined to the old; the reject
// and fallback counters keep running until the next beginSession.
uint64_t DesktopAudioPipeline::registerSource(Source s) {
    std::lock_guard<std::mutex> g(admission_);
    Producer &p = producers_[static_cast<int>(s)];
    ++p.generation;
    p.registered = true;
    p.position = 0;
    p.missingStamps = 0;
    p.anchor.reset();
    p.compatibility.reset();
    return p.generation;
}

// The generation stays as it is. Clearing the flag is enough to stop push, which checks it again
// before each chunk, so a long buffer can be cut short halfway.
void DesktopAudioPipeline::retire(Source s) {
    std::lock_guard<std::mutex> g(admission_);
    producers_[static_cast<int>(s)].registered = false;
}

bool DesktopAudioPipeline::isRegistered(Source s, uint64_t generation) {
    std::lock_guard<std::mutex> g(admission_);
    const Producer &p = producers_[static_cast<int>(s)];
    return p.registered && p.generation == generation;
}

// Epoch 0 means closed. beginSession increments lastEpoch_ before publishing it in epoch_, which
// keeps an open session's number different from 0.
bool DesktopAudioPipeline::sessionOpen() const {
    std::lock_guard<std::mutex> g(admission_);
    return epoch_ != 0;
}

DesktopAudioPipeline::ProducerSnapshot DesktopAudioPipeline::producer(Source s) {
    std::lock_guard<std::mutex> g(admission_);
    const Producer &p = producers_[static_cast<int>(s)];
    return {p.generation, p.registered, p.rejects, p.unreadableBuffers, p.fallbackStamps, p.missingStamps, p.minFrames, p.maxFrames};
}

// Opens a session and returns false if the core can't be created or reset. epoch_ is published
// late, after the core has been reset and the producer state cleared, so that no packet gets in
// before both are ready.
bool DesktopAudioPipeline::beginSession(std::shared_ptr<DispatchQueue> queue) {
    // A session still open is ended first; with no appendTail its remaining blocks are discarded.
    if (sessionOpen()) finishSession(nullptr);
    owner_ = std::move(queue);
    // The core (its rings and batches, some 57 MB) lives for one session: made here, released by
    // finishSession. Producers read the handle under the admission lock.
    if (!handle_) {
        dap_handle *made = dap_create(150);
        // The core is created outside the lock so that producers don't wait for it; only the
        // pointer is stored under it.
        std::lock_guard<std::mutex> g(admission_);
        handle_ = made;
    }
    const int64_t now = clock_();
    ++lastEpoch_;
    if (!handle_ || dap_reset(handle_, lastEpoch_, now) != 1) {
        log("[DAP] failed to begin capture processing");
        return false;
    }
    // A new core knows nothing of the current route, so the bypass choice kept by setRoute is
    // applied again for each session.
    dap_set_bypass(handle_, route_.bypass() ? 1 : 0);
    {
        // The live hand-over's room (some 3 MB) is a session's too: a stop releases it.
        std::lock_guard<std::mutex> g(pendingLock_);
        // Reserved up front so that push_back in tick doesn't have to reallocate while mixing;
        // tick refuses blocks beyond this count.
        pending_.reserve(kMaxPending);
    }
    diagnostics_ = Diagnostics{};
    // Starts the interval that tick measures, so the first periodic report comes 30 s into the
    // session.
    diagnostics_.lastReport = now;
    {
        std::lock_guard<std::mutex> g(admission_);
        for (Producer &p : producers_) {
            p.rejects = p.unreadableBuffers = p.fallbackStamps = 0;
            p.missingStamps = 0;
            p.anchor.reset();
            p.compatibility.reset();
            p.minFrames.reset();
            p.maxFrames = 0;
        }
        epoch_ = lastEpoch_;
    }
    if (startTimer_ && dispatcher_) {
        // The timer holds a weak pointer so that it doesn't keep the pipeline alive; a tick after
        // destruction finds nothing to lock.
        std::weak_ptr<DesktopAudioPipeline> weak = weak_from_this();
        timer_ = dispatcher_->makeTimer(owner_, [weak] {
            if (auto self = weak.lock()) self->tick();
        });
        timer_->start(0, 5 * kTicksPerMs);
    }
    return true;
}

// A host time that is flagged valid but zero counts as missing, and push then works out a stamp
// itself.
bool DesktopAudioPipeline::pushSystem(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation) {
    std::optional<int64_t> host, position;
    if ((time.flags & AudioTime::kHostTimeValid) && time.hostTimeNs != 0) host = static_cast<int64_t>(time.hostTimeNs);
    // The bound keeps the conversion inside int64_t, whose limit is about 9.22e18; NaN and
    // infinity are excluded first. Without a usable sample time, push continues from its own frame
    // count.
    if ((time.flags & AudioTime::kSampleTimeValid) && std::isfinite(time.sampleTime) &&
        std::fabs(time.sampleTime) < 9.2e18) {
        position = std::llround(time.sampleTime);
    }
    return push(buffer, Source::system, host, position, generation);
}

bool DesktopAudioPipeline::pushMicrophone(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation) {
    std::optional<int64_t> host, position;
    if ((time.flags & AudioTime::kHostTimeValid) && time.hostTimeNs != 0) host = static_cast<int64_t>(time.hostTimeNs);
    if ((time.flags & AudioTime::kSampleTimeValid) && std::isfinite(time.sampleTime) &&
        std::fabs(time.sampleTime) < 9.2e18) {
        // The fraction is dropped here, whereas pushSystem rounds: a sample time of 479.6 gives
        // 479 for the microphone and 480 for the system source.
        position = static_cast<int64_t>(time.sampleTime);
    }
    return push(buffer, Source::microphone, host, position, generation);
}

// The caller must hold admission_: handle_ is used without a check, and the lock keeps
// finishSession from destroying the core during the call.
bool DesktopAudioPipeline::pushPacket(Source source, const float *samples, int frames, int32_t rate, PacketStart start,
                                      uint64_t generation, uint64_t epoch) {
    dap_packet p;
    // Clears the fields that are not set below as well, along with any padding.
    std::memset(&p, 0, sizeof p);
    p.source = static_cast<int32_t>(source);
    p.epoch = epoch;
    p.position = start.position;
    p.host_time = start.host;
    p.frames = frames;
    p.sample_rate = rate;
    // A start that isn't trusted carries no real host time, so the packet is still sent, to keep
    // positions running, but marked with the discard flag.
    p.flags = start.trusted ? 0 : DAP_FLAG_DISCARD;
    p.samples_float = samples;
    p.generation = generation;
    return dap_push_v3(handle_, &p, sizeof p) == 1;
}

// Works in two stages. The first lock claims the position range and the time stamp for the whole
// buffer; after that each chunk takes the lock anew, so the other source and the session control
// can get in between. Returns true only if no chunk was refused, unreadable or overtaken by a
// change of session or registration.
bool DesktopAudioPipeline::push(const AudioBufferView &buffer, Source source, std::optional<int64_t> hostNs,
                                std::optional<int64_t> positionIn, uint64_t generation) {
    const int frames = buffer.frames;
    if (frames <= 0) return false;
    const double r = std::round(buffer.format.sampleRate);
    // Written as a negated comparison so that a NaN sample rate is rejected too.
    if (!(r >= 1) || r > std::numeric_limits<int32_t>::max()) return false;
    const int32_t rate = static_cast<int32_t>(r);
    const int s = static_cast<int>(source);
    int64_t position;
    uint64_t epoch;
    PacketStart start;
    {
        std::lock_guard<std::mutex> g(admission_);
        Producer &p = producers_[s];
        if (epoch_ == 0 || !handle_ || !p.registered || generation != p.generation) return false;
        position = positionIn.value_or(p.position);
        // The position expected next, used if the following buffer brings no sample time.
        p.position = position + frames;
        p.minFrames = p.minFrames ? std::min(*p.minFrames, frames) : frames;
        p.maxFrames = std::max(p.maxFrames, frames);
        epoch = epoch_;
        if (hostNs) {
            // Host times are kept in ticks of 100 ns, so nanoseconds are divided by 100; one
            // second is 1e7 ticks. Each real stamp becomes the anchor for later estimates.
            start = {position, *hostNs / 100, true};
            p.anchor = start;
            p.missingStamps = 0;
        } else {
            p.missingStamps = std::min(p.missingStamps + 1, 4);
            // The first three buffers in a row without a stamp go out untrusted. From the fourth
            // on a stamp is estimated; the count stays at 4 until a real stamp clears it.
            if (p.missingStamps < 4) {
                start = {position, 0, false};
            } else {
                // First estimate: the buffer ended just now, so it began its own length ago. 480
                // frames at 48000 Hz take off 100000 ticks, which is 10 ms.
                int64_t host = clock_() - std::llround(frames * 1e7 / rate);
                if (p.anchor) {
                    // Better estimate: run on from the anchor by the frames since. 4800 frames at
                    // 48000 Hz add 1000000 ticks. It is steadier than the arrival time, but is
                    // used only within one second of it, so a stale anchor can't carry the stamps
                    // away.
                    const double ext = p.anchor->host + (position - p.anchor->position) * 1e7 / rate;
                    if (std::fabs(ext - host) <= 1e7 && std::fabs(ext) < 9.2e18) host = std::llround(ext);
                }
                start = {position, host, true};
                p.anchor = start;
                ++p.fallbackStamps;
            }
        }
    }
    int chunk = kChunk;
    // Low rates are multiplied up by convert, so fewer input frames are taken at a time. 8000 Hz
    // has factor 2 and chunks of 4096 frames, which become 8192. At 1 Hz the factor is 16000, and
    // a chunk of one frame just fills compatible_.
    if (rate < 16000) {
        const int factor = static_cast<int>(std::ceil(16000.0 / rate));
        chunk = factor > kChunk ? 1 : kChunk / factor;
    }
    const bool contiguousMono = buffer.format.format == SampleFormat::Float32 && buffer.format.channels == 1 &&
                                buffer.stride == 1 && buffer.planes[0] != nullptr;
    bool ok = true;
    for (int off = 0; off < frames; off += chunk) {
        // The lock also protects mono_ and compatible_, which both sources share as scratch space,
        // and keeps handle_ valid until the chunk has been pushed.
        std::lock_guard<std::mutex> g(admission_);
        Producer &p = producers_[s];
        // The session may have ended or the source been registered again since the last chunk. The
        // epoch comparison also catches a new session that has opened meanwhile.
        if (epoch_ != epoch || !p.registered || p.generation != generation) {
            ok = false;
            continue;
        }
        const int n = std::min(chunk, frames - off);
        // Mono float samples one after another are what the core takes: they go as they are
        // (the core copies them), without a copy of their own first.
        const float *samples = mono_.get();
        if (contiguousMono) {
            samples = static_cast<const float *>(buffer.planes[0]) + off;
        } else if (monoFloat(buffer, mono_.get(), off, n) < n) {
            ++p.unreadableBuffers;
            ok = false;
            continue;
        }
        // Moves the start along with the offset: at 48000 Hz the second chunk starts 8192
        // positions and 1706667 ticks later.
        const PacketStart cs{position + off, start.host + std::llround(off * 1e7 / rate), start.trusted};
        if (rate >= 16000 && rate <= 192000) {
            if (!pushPacket(source, samples, n, rate, cs, generation, epoch)) {
                ++p.rejects;
                ok = false;
            }
            continue;
        }
        const auto adapted = p.compatibility.convert(samples, n, rate, cs, compatible_.get(), 16000);
        // No output is not a failure: when reducing the rate, a short chunk may not complete a
        // group, and its samples wait in the converter for the next one.
        if (!adapted || adapted->count < 1) continue;
        bool all = true;
        // The converted run can exceed one packet: 16000 frames go out as 8192 and then 7808, with
        // position and time advanced at the converted rate.
        for (int k = 0; k * kChunk < adapted->count; ++k) {
            const int m = std::min(kChunk, adapted->count - k * kChunk);
            const PacketStart ps{adapted->start.position + int64_t(kChunk) * k,
                                 adapted->start.host + std::llround(kChunk * k * 1e7 / adapted->rate), adapted->start.trusted};
            if (!pushPacket(source, compatible_.get() + k * kChunk, m, adapted->rate, ps, generation, epoch)) {
                ++p.rejects;
                all = false;
            }
        }
        if (!all) ok = false;
    }
    return ok;
}

// Brings a rate outside 16000 to 192000 Hz within it by a whole factor: high rates by averaging
// groups of samples, low ones by linear interpolation. State carries over between calls, so chunks
// must arrive in order; a rate change or a jump in position resets it, so that samples from either
// side of a gap are not blended.
std::optional<DesktopAudioPipeline::CompatibilityRate::Result> DesktopAudioPipeline::CompatibilityRate::convert(
    const float *samples, int n, int32_t rate, PacketStart start, float *output, int capacity) {
    if (rate != nativeRate || !nextPosition || start.position != *nextPosition) reset(rate);
    nextPosition = start.position + n;
    if (rate >= 16000) {
        // The smallest group that brings the rate down to 192000 or less: 384000 Hz gives groups
        // of 2 and an output of 192000 Hz.
        const int h = static_cast<int>(std::ceil(rate / 192000.0));
        int emitted = 0;
        std::optional<PacketStart> first;
        for (int k = 0; k < n; ++k) {
            // The start is noted when a group opens. A group left unfinished by the previous call
            // keeps its earlier start, so the result can begin before this call's own position.
            if (remainder == 0) {
                groupStart = PacketStart{start.position + k, start.host + std::llround(k * 1e7 / rate), start.trusted};
            }
            sum += samples[k];
            ++remainder;
            if (remainder == h) {
                if (!first) first = groupStart;
                if (emitted < capacity) output[emitted++] = sum / h;
                sum = 0;
                remainder = 0;
            }
        }
        if (emitted == 0) return std::nullopt;
        // Consecutive groups start h positions apart, so dividing by h gives output positions that
        // rise by one per sample, even when the first isn't a multiple of h.
        return Result{{first->position / h, first->host, first->trusted}, emitted, rate / h};
    }
    const int e = static_cast<int>(std::ceil(16000.0 / rate));
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const float x = samples[k];
        // Right after a reset there is no earlier sample, so the first one is interpolated with
        // itself and simply repeated.
        const float p = previous.value_or(x);
        // Ends on the new sample itself: with factor 2, going from 0 to 1 produces 0.5 and 1. The
        // remembered sample lets the line continue across calls.
        for (int j = 0; j < e && count < capacity; ++j) output[count++] = p + (j + 1) * (x - p) / e;
        previous = x;
    }
    return Result{{start.position * e, start.host, start.trusted}, count, rate * e};
}

// Averages the channels of `count` frames from `offset` into `into`. Returns count, or 0 if the
// layout can't be read; push takes anything below the requested number as unreadable.
int DesktopAudioPipeline::monoFloat(const AudioBufferView &b, float *into, int offset, int count) {
    const int channels = b.format.channels;
    if (channels <= 0 || b.stride <= 0) return 0;
    if (count == 0) return 0;
    // Planar audio has one plane per channel, at most eight here; interleaved audio keeps all
    // channels in plane 0. stride is the step in samples from one frame to the next within a
    // plane.
    const bool planar = !b.format.interleaved;
    const int planes = planar ? channels : 1;
    for (int c = 0; c < planes && c < 8; ++c) {
        if (!b.planes[c]) return 0;
    }
    if (planar && channels > 8) return 0;
    if (!planar && b.format.format == SampleFormat::Float32) {
        const float *x = static_cast<const float *>(b.planes[0]) + size_t(b.stride) * offset;
        const float scale = 1.0f / channels;
        if (channels == 1 && b.stride == 1) {
            std::memcpy(into, x, sizeof(float) * size_t(count));
        } else if (channels == 1) {
            for (int i = 0; i < count; ++i) into[i] = x[size_t(b.stride) * i];
        } else if (channels == 2 && b.stride == 2) {
            // The usual stereo layout, with a constant stride the compiler can vectorise.
            for (int i = 0; i < count; ++i) into[i] = (x[2 * size_t(i)] + x[2 * size_t(i) + 1]) * 0.5f;
        } else if (channels == 2) {
            for (int i = 0; i < count; ++i) into[i] = (x[size_t(b.stride) * i] + x[size_t(b.stride) * i + 1]) * 0.5f;
        } else {
            for (int i = 0; i < count; ++i) {
                float acc = 0;
                for (int c = 0; c < channels; ++c) acc += x[size_t(b.stride) * i + c];
                into[i] = acc * scale;
            }
        }
        return count;
    }
    // The general path, for planar or integer samples. Integers are scaled by their full range, so
    // an Int16 of 16384 becomes 0.5 and -32768 becomes -1.
    auto sample = [&](int ch, int frame) -> float {
        const int plane = planar ? ch : 0;
        const size_t idx = planar ? size_t(b.stride) * frame : size_t(b.stride) * frame + ch;
        switch (b.format.format) {
        case SampleFormat::Float32: return static_cast<const float *>(b.planes[plane])[idx];
        case SampleFormat::Int16: return static_cast<const int16_t *>(b.planes[plane])[idx] * (1.0f / 32768.0f);
        case SampleFormat::Int32: return static_cast<float>(static_cast<const int32_t *>(b.planes[plane])[idx] * (1.0 / 2147483648.0));
        }
        return 0.0f;
    };
    for (int i = 0; i < count; ++i) {
        float acc = 0;
        for (int c = 0; c < channels; ++c) acc += sample(c, offset + i);
        into[i] = acc / channels;
    }
    return count;
}

// Pulls everything that is due and hands it to the main queue. collect uses handle_ without the
// lock, so this must not overlap with beginSession or finishSession.
void DesktopAudioPipeline::tick() {
    if (!owner_ || !handle_ || !sessionOpen()) return;
    const int64_t now = clock_();
    collect(now, false, [] { return true; }, [this](MixedBlock &&b) {
        std::lock_guard<std::mutex> g(pendingLock_);
        // When delivery falls behind, the newest block is dropped and counted; those already
        // waiting keep their order.
        if (pending_.size() >= kMaxPending) {
            ++diagnostics_.liveDrops;
            return;
        }
        pending_.push_back(b);
    });
    bool schedule = false;
    {
        std::lock_guard<std::mutex> g(pendingLock_);
        // At most one delivery is outstanding. Blocks added while it waits are picked up by that
        // same delivery, so the main queue doesn't fill with calls.
        if (!pending_.empty() && !liveDeliveryScheduled_) {
            liveDeliveryScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule && mainQueue_) {
        std::weak_ptr<DesktopAudioPipeline> weak = weak_from_this();
        mainQueue_->async([weak] {
            if (auto self = weak.lock()) self->deliverLive();
        });
    }
    // Ticks of 100 ns again: 300000000 is 30 s.
    if (now - diagnostics_.lastReport >= 300000000) report(now);
}

// Swaps the waiting blocks out and emits them after the lock is released, so that a slow emitLive
// doesn't hold up the mixing side.
void DesktopAudioPipeline::deliverLive() {
    delivering_.clear();
    auto take = [this] {
        // sessionOpen takes admission_, so it is asked before pendingLock_ is taken rather than
        // inside it.
        const bool open = sessionOpen();
        std::lock_guard<std::mutex> g(pendingLock_);
        // Cleared under the same lock as the swap: a block queued afterwards sees false and
        // schedules a new delivery, instead of waiting for one that has already taken its blocks.
        liveDeliveryScheduled_ = false;
        std::swap(delivering_, pending_);
        // The mixing side keeps its room while the session lasts (the list handed over may have none).
        if (open && pending_.capacity() < kMaxPending) pending_.reserve(kMaxPending);
        diagnostics_.blocks += static_cast<int64_t>(delivering_.size());
    };
    // Taking the list on the owner queue puts it in sequence with the work done there, including
    // the changes to diagnostics_.
    if (owner_) {
        owner_->sync(take);
    } else {
        take();
    }
    for (const MixedBlock &b : delivering_) {
        if (emitLive) emitLive(b);
    }
    delivering_.clear();
}

void DesktopAudioPipeline::releaseDelivering() {
    // clear() would keep the capacity; swapping with an empty vector gives the memory back. If a
    // new session has opened in the meantime, the room is kept for it.
    if (!sessionOpen()) std::vector<MixedBlock>().swap(delivering_);
}

// Counts reserved room, not the blocks waiting.
size_t DesktopAudioPipeline::reservedBlocks() {
    std::lock_guard<std::mutex> g(pendingLock_);
    return pending_.capacity() + delivering_.capacity();
}

// Pulls or drains until the core has nothing more (0), canContinue says stop, or an error comes.
// The first two return true, so a caller that sets a limit must check for itself whether it was
// reached.
bool DesktopAudioPipeline::collect(int64_t now, bool draining, const std::function<bool()> &canContinue,
                                   const std::function<void(MixedBlock &&)> &consume) {
    // One block is reused for all calls, so consume receives a MixedBlock of its own and not a
    // view of it.
    dap_block &block = *block_;
    while (canContinue()) {
        const int r = draining ? dap_drain(handle_, &block) : dap_pull(handle_, now, &block);
        if (r == 1) {
            MixedBlock mixed;
            EchoSums sums;
            if (!mixInto(block, draining, mixed, &sums)) {
                // A block without any present frame is counted and passed over; the loop goes on
                // to the next.
                ++diagnostics_.skipped;
                continue;
            }
            // Only blocks with audible system sound count towards the echo figure: 0.00144 over
            // 160 samples is a mean square of 0.000009, an RMS of 0.003.
            if (sums.taken && sums.system > 0.00144) {
                ++diagnostics_.erleBlocks;
                diagnostics_.erleInput += sums.micRaw;
                diagnostics_.erleOutput += sums.mic;
            }
            consume(std::move(mixed));
        } else if (r == 0) {
            return true;
        } else {
            ++diagnostics_.pullErrors;
            // Every failure is counted, but one within 10 s of the last logged failure isn't
            // logged, which keeps a repeating error from flooding the log.
            if (now - diagnostics_.lastError >= 100000000) {
                diagnostics_.lastError = now;
                log("[DAP] epoch=" + std::to_string(lastEpoch_) + " core " + (draining ? "drain" : "pull") +
                    " failed (" + std::to_string(r) + ")");
            }
            return false;
        }
    }
    return true;
}

std::optional<DesktopAudioPipeline::MixedBlock> DesktopAudioPipeline::mix(const dap_block &block, bool padToBlock) {
    MixedBlock m;
    if (!mixInto(block, padToBlock, m, nullptr)) return std::nullopt;
    return m;
}

// Returns false for a frame count outside 1 to 160, which the fixed arrays rely on, and for a
// block in which neither source is present. sums may be null; it is filled only for a full block
// with both sources complete and no flags set.
bool DesktopAudioPipeline::mixInto(const dap_block &block, bool padToBlock, MixedBlock &m, EchoSums *sums) {
    const int c = block.frames;
    if (c <= 0 || c > 160) return false;
    // Frames present of each source, sixteen at a time: each nonzero byte adds one.
    int mp = 0, sp = 0, i0 = 0;
#if defined(__SSE2__)
    {
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i micSum = zero, sysSum = zero;
        for (; i0 + 16 <= c; i0 += 16) {
            const __m128i mic = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block.mic_present + i0));
            const __m128i sys = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block.system_present + i0));
            // The comparison turns each nonzero byte into 1, whatever its value, and the sum of
            // absolute differences against zero adds them up in two 64-bit halves, joined after
            // the loop.
            micSum = _mm_add_epi64(micSum, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(mic, zero), one), zero));
            sysSum = _mm_add_epi64(sysSum, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(sys, zero), one), zero));
        }
        mp = _mm_cvtsi128_si32(micSum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(micSum, micSum));
        sp = _mm_cvtsi128_si32(sysSum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sysSum, sysSum));
    }
#endif
    for (int i = i0; i < c; ++i) {
        mp += block.mic_present[i] ? 1 : 0;
        sp += block.system_present[i] ? 1 : 0;
    }
    if (mp == 0 && sp == 0) return false;
    m.frames = c;
    toInt16Present(block.mic, block.mic_present, 1.2f, m.mic.data(), c);
    toInt16Present(block.system, block.system_present, 0.8f, m.system.data(), c);
    // Draining can end in a short block. outputCount then says 160 while frames keeps the real
    // count.
    m.outputCount = padToBlock ? 160 : c;
    // Twice each frame's mix value, exact in integers: a sum of two 16-bit samples, halved when
    // both are present. An absent sample is 0, so a lone one doubled and a pair's sum both lie in
    // [-65536, 65534]: inside the limiter's table, which is read without a test.
    int twice[160];
    // With 1000 and 600 both present this holds 1600, a mix of 800. With 1000 alone it holds 2000,
    // a mix of 1000, so a lone source isn't halved.
    for (int i = 0; i < c; ++i) {
        const int g = m.mic[i] + m.system[i];
        const bool both = (block.mic_present[i] != 0) & (block.system_present[i] != 0);
        twice[i] = both ? g : 2 * g;
    }
    // The squares in a loop of their own (division and product are exact per element, so it
    // vectorises); only their sum keeps its order.
    double squares[160];
    for (int i = 0; i < c; ++i) {
        const double sv = m.system[i] / 32767.0;
        squares[i] = sv * sv;
    }
    // Compared with 160 and not with c, so a short block doesn't count as complete even if all its
    // frames are present.
    m.micComplete = mp == 160;
    m.systemComplete = sp == 160;
    // The sums each keep their order; run side by side with the limiter's lookups, their chains
    // of additions overlap instead of following one another.
    const int16_t *limited = limiterTable().out + kLimitHalfSteps;
    double rms = 0;
    if (sums && m.micComplete && m.systemComplete && block.flags == 0) {
        // Every frame present: c is 160.
        double sys = 0, in = 0, out = 0;
        for (int i = 0; i < 160; ++i) {
            m.output[i] = limited[twice[i]];
            rms += squares[i];
            sys += double(block.system_raw[i]) * block.system_raw[i];
            in += double(block.mic_raw[i]) * block.mic_raw[i];
            out += double(block.mic[i]) * block.mic[i];
        }
        *sums = {true, sys, in, out};
    } else {
        for (int i = 0; i < c; ++i) {
            m.output[i] = limited[twice[i]];
            rms += squares[i];
        }
    }
    // The level is taken after the 0.8 gain and the rounding to 16 bits, and over all c frames, so
    // absent ones count as silence and lower it.
    m.systemRMS = static_cast<float>(std::sqrt(rms / c));
    m.micPresent = mp > 0;
    m.systemPresent = sp > 0;
    m.partial = c != 160;
    return true;
}

// Closes the session and returns the tail as bytes: empty if no session was open or no appendTail
// was given, nullopt if the core failed. Blocks still waiting for deliverLive go to appendTail
// instead of emitLive.
std::optional<std::vector<uint8_t>> DesktopAudioPipeline::finishSession(std::function<void(const MixedBlock &)> appendTail) {
    if (!owner_ || !handle_ || !sessionOpen()) return std::vector<uint8_t>{};
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    {
        std::lock_guard<std::mutex> g(admission_);
        // Closing the epoch before collecting makes producers stop, so the core runs dry instead
        // of being refilled during the drain.
        epoch_ = 0;
    }
    const int64_t now = clock_();
    std::vector<MixedBlock> tail;
    {
        std::lock_guard<std::mutex> g(pendingLock_);
        // The swap also takes the reserved storage out of pending_, and it is freed together with
        // tail.
        tail.swap(pending_);
    }
    // Allows 100 more blocks on top of those waiting: 100 times 160 samples of 2 bytes is 32000
    // bytes, one second at 16 kHz. Reaching the limit ends collection without an error, so what
    // was gathered is still returned.
    const size_t limit = tail.size() + 100;
    auto room = [&] { return tail.size() < limit; };
    auto add = [&](MixedBlock &&b) { tail.push_back(std::move(b)); };
    bool ok = collect(now, false, room, add);
    // First what is due by now, then the rest, where short blocks are padded. After a pull error
    // the drain is not attempted.
    if (ok) ok = collect(now, true, room, add);
    if (tail.size() >= limit) log("[DAP] epoch=" + std::to_string(lastEpoch_) + " stop tail reached 32000-byte cap");
    std::optional<std::vector<uint8_t>> result;
    if (ok) {
        std::vector<uint8_t> bytes;
        if (appendTail) {
            bytes.reserve(tail.size() * 320);
            for (const MixedBlock &b : tail) {
                appendTail(b);
                for (int i = 0; i < b.outputCount; ++i) {
                    // Written low byte first whatever the machine's own order: 0x1234 becomes
                    // 0x34, 0x12. The unsigned cast keeps the shift free of sign bits.
                    const uint16_t v = static_cast<uint16_t>(b.output[i]);
                    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
            diagnostics_.blocks += static_cast<int64_t>(tail.size());
        }
        result = std::move(bytes);
    } else {
        log("[DAP] epoch=" + std::to_string(lastEpoch_) + " stop tail lost after core processing error");
    }
    // Must come before the core is destroyed, since the counters are read from it.
    report(now);
    // No producer reaches the core once the epoch is closed: its memory goes with the session.
    {
        std::lock_guard<std::mutex> g(admission_);
        dap_destroy(handle_);
        handle_ = nullptr;
    }
    if (mainQueue_) {
        std::weak_ptr<DesktopAudioPipeline> weak = weak_from_this();
        // delivering_ belongs to deliverLive on the main queue, so its memory is released there
        // and not from this thread.
        mainQueue_->async([weak] {
            if (auto self = weak.lock()) self->releaseDelivering();
        });
    } else {
        releaseDelivering();
    }
    return result;
}

// The route is stored in any case, but the core is told, and a report written, only if the bypass
// answer changes. With no core the stored route is enough, as beginSession applies it.
void DesktopAudioPipeline::setRoute(const OutputRouteBypass::Route &route) {
    const bool before = route_.bypass();
    route_ = route;
    if (before == route.bypass()) return;
    {
        std::lock_guard<std::mutex> g(admission_);
        if (!handle_) return;
        dap_set_bypass(handle_, route.bypass() ? 1 : 0);
    }
    if (sessionOpen()) report(clock_());
}

// Writes one log line of counters. Values are copied under the lock and formatted after it, so
// producers don't wait for the string work.
void DesktopAudioPipeline::report(int64_t now) {
    diagnostics_.lastReport = now;
    dap_counters c{};
    dap_timing_diagnostics t{};
    {
        std::lock_guard<std::mutex> g(admission_);
        // A failed read leaves zeros, not half-filled values, and the line is still written.
        if (!handle_ || dap_get_counters(handle_, &c) != 1) c = dap_counters{};
        if (!handle_ || dap_get_timing_diagnostics(handle_, &t, DAP_TIMING_BYTES) != 1) t = dap_timing_diagnostics{};
    }
    Producer p[2];
    {
        std::lock_guard<std::mutex> g(admission_);
        p[0] = producers_[0];
        p[1] = producers_[1];
    }
    auto pair = [](auto a, auto b) { return std::to_string(a) + "/" + std::to_string(b); };
    std::string erle = "na";
    const Diagnostics &d = diagnostics_;
    // Needs 100 counted blocks, one second of sound, before a ratio is shown; until then it reads
    // "na". The positive checks keep the division and the logarithm defined. Raw energy ten times
    // the processed energy gives 10.0.
    if (d.erleBlocks >= 100 && d.erleInput > 0 && d.erleOutput > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", 10 * std::log10(d.erleInput / d.erleOutput));
        erle = buf;
    }
    // A source that has pushed nothing this session has no minimum yet and shows as 0-0.
    auto frames = [](const Producer &q) { return std::to_string(q.minFrames.value_or(0)) + "-" + std::to_string(q.maxFrames); };
    std::string line = "[DAP] epoch=" + std::to_string(lastEpoch_);
    line += " blocks=" + std::to_string(d.blocks);
    line += " skipped=" + std::to_string(d.skipped);
    line += std::string(" bypass=") + (route_.bypass() ? "1" : "0");
    line += " route=" + OutputRouteBypass::Route::fourCCText(route_.terminal) + "/" +
            OutputRouteBypass::Route::fourCCText(route_.transport);
    line += " delay_ms=" + fmt("%.2f/%.2f", t.delay_seconds[0] * 1000, t.delay_seconds[1] * 1000);
    line += " ppm=" + fmt("%.1f/%.1f", c.ppm[0], c.ppm[1]);
    line += " drops=" + pair(c.drops[0], c.drops[1]);
    line += " late=" + pair(c.late[0], c.late[1]);
    line += " gaps=" + pair(c.gaps[0], c.gaps[1]);
    line += " resets=" + pair(c.resets[0], c.resets[1]);
    line += " underruns=" + std::to_string(c.underruns);
    line += " aec_err=" + std::to_string(c.aec_errors);
    line += " aec_new=" + std::to_string(c.aec_creations);
    line += " remap=" + pair(t.remaps[0], t.remaps[1]);
    line += " restarts=" + pair(t.restarts[0], t.restarts[1]);
    line += " overlap=" + pair(t.overlap[0], t.overlap[1]);
    line += " ring_ovf=" + pair(t.ring_overwrites[0], t.ring_overwrites[1]);
    line += " uncertain=" + pair(t.uncertain[0], t.uncertain[1]);
    line += " rejects=" + pair(p[0].rejects, p[1].rejects);
    line += " gen=" + pair(p[0].generation, p[1].generation);
    line += " pkt_frames=" + frames(p[0]) + "/" + frames(p[1]);
    line += " erle_db=" + erle;
    line += " pull_err=" + std::to_string(d.pullErrors);
    line += " live_drop=" + std::to_string(d.liveDrops);
    line += " stamp_fallback=" + pair(p[0].fallbackStamps, p[1].fallbackStamps);
    line += " unreadable=" + pair(p[0].unreadableBuffers, p[1].unreadableBuffers);
    log(line);
}

}  // namespace zuv
