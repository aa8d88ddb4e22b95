// Voice detection time per minute of audio: one minute of synthesised sentences between stretches
// of quiet noise, through SherpaOnnxVad::detect with the App's settings (threshold 0.4, 250 ms
// speech, 100 ms silence). "warm" reuses the kept detector as decodes do; "cold" loads a fresh
// detector first (the first decode after start-up). Each is paired with the plainest loop over
// the same library: its detector made once (warm) or per run (cold) with the same settings, fed
// the same minute one model window at a time, its segments taken.
#include "sherpa_onnx_vad.h"
#include "support/synthesized_speech.h"

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace rozi::speech;

namespace {

// Built on the first call and then shared, so the benchmarks all get the same samples; they fetch
// it before their timed loops. If the synthesis gives no samples, the loop does not run and the
// result is a minute of zeros.
const std::vector<float> &oneMinute() {
    static const std::vector<float> audio = [] {
        const auto sentence = rozi::test::synthesizeSpeech("The quick brown fox jumps over the lazy dog.");
        std::vector<float> out;
        const size_t minute = 60 * size_t(rozi::test::kSpeechRate);
        // Each round adds a second of noise and then the sentence, so the audio opens with a gap
        // and no two sentences touch. The seed rises by one per round, so each gap has its own.
        for (unsigned seed = 1; out.size() < minute && !sentence.empty(); ++seed) {
            const auto gap = rozi::test::quietNoise(size_t(rozi::test::kSpeechRate), 0.01f, seed);
            out.insert(out.end(), gap.begin(), gap.end());
            out.insert(out.end(), sentence.begin(), sentence.end());
        }
        // The last round usually runs past the minute, so this cuts the end, possibly inside a
        // sentence.
        out.resize(minute, 0.0f);
        return out;
    }();
    return audio;
}

// plainDetector repeats these values by hand: change both together, or the pair no longer compares
// the same work. The endless maximum here and the 3600 s there are both longer than the minute, so
// neither limit is reached.
SileroSettings appSettings() {
    SileroSettings s;
    s.modelPath = ROZI_SILERO_VAD_MODEL;
    s.threshold = 0.4f;
    s.minSpeechS = 0.25f;
    s.minSilenceS = 0.1f;
    s.maxSpeechS = INFINITY;
    return s;
}

// On failure this marks the run as skipped and returns null, so the caller has to leave without
// using the result.
std::shared_ptr<const SherpaOnnxVad> load(benchmark::State &state) {
    std::string error;
    auto vad = SherpaOnnxVad::load(ROZI_SHERPA_ONNX_LIBRARY, {ROZI_SILERO_VAD_SHA256}, &error);
    if (!vad) state.SkipWithError(error.c_str());
    return vad;
}

// The spans the App's detector found in the warm run; the plain loop must find as many.
size_t g_detectedSpans = 0;

void BM_DetectOneMinuteWarm(benchmark::State &state) {
    const auto &audio = oneMinute();
    auto vad = load(state);
    if (!vad) return;
    (void)vad->detect(audio.data(), audio.size(), appSettings());  // makes the detector that is kept
    size_t spans = 0;
    for (auto _ : state) {
        const auto found = vad->detect(audio.data(), audio.size(), appSettings());
        if (!found) {
            // SkipWithError does not end a range-based benchmark loop by itself, hence the return.
            state.SkipWithError("detection failed");
            return;
        }
        spans = found->size();
    }
    // Reached only when the passes succeeded. Until then the value stays 0, which the warm anchor
    // takes as nothing to compare with.
    g_detectedSpans = spans;
    state.counters["spans"] = double(spans);
}
// Repetitions and real time become part of the reported name ("/repeats:5/real_time"), which main
// uses to find the results; a change here needs the same change there.
BENCHMARK(BM_DetectOneMinuteWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_DetectOneMinuteCold(benchmark::State &state) {
    const auto &audio = oneMinute();
    for (auto _ : state) {
        // Loading inside the loop is the point of the cold case: the library load, the checks made
        // by load and the making of the detector are all timed.
        auto vad = load(state);
        if (!vad) return;
        const auto found = vad->detect(audio.data(), audio.size(), appSettings());
        if (!found) {
            state.SkipWithError("detection failed");
            return;
        }
        benchmark::DoNotOptimize(found->size());
    }
}
BENCHMARK(BM_DetectOneMinuteCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The library's C interface as its documentation gives it, for the plain loop.
struct SileroModelConfig {
    // Field order and types must match the library's own struct, because it is handed over as a
    // plain pointer and the compiler cannot check the layout.
    const char *model;
    float threshold;
    float minSilenceDuration;
    float minSpeechDuration;
    int32_t windowSize;
    float maxSpeechDuration;
};
struct VadModelConfig {
    SileroModelConfig silero;
    int32_t sampleRate;
    int32_t numThreads;
    const char *provider;
    int32_t debug;
    // Left zeroed by plainDetector; it has to stay in place so that what follows keeps its offset.
    SileroModelConfig ten;
    unsigned char reserved[512];  // zero: later fields keep their defaults
};
// Allocated by the library and given back through destroySegment. The plain loop only counts
// segments and does not read these fields.
struct SpeechSegment {
    int32_t start;
    float *samples;
    int32_t n;
};

// The null defaults let plainApi tell a function that was not found from one that was.
struct PlainApi {
    const void *(*create)(const VadModelConfig *, float) = nullptr;
    void (*destroy)(const void *) = nullptr;
    void (*accept)(const void *, const float *, int32_t) = nullptr;
    int32_t (*empty)(const void *) = nullptr;
    const SpeechSegment *(*front)(const void *) = nullptr;
    void (*pop)(const void *) = nullptr;
    void (*destroySegment)(const SpeechSegment *) = nullptr;
    void (*flush)(const void *) = nullptr;
    void (*reset)(const void *) = nullptr;
};

// Opens the library once and returns null unless all nine functions were found. The handle is not
// closed, since the pointers are used until the program ends.
const PlainApi *plainApi() {
    static const PlainApi api = [] {
        PlainApi a;
        // RTLD_NOW resolves the library's undefined functions here, so a failure shows up at once
        // and no lazy binding falls into a timed pass.
        void *h = ::dlopen(ROZI_SHERPA_ONNX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) return a;
        // The slot's own type drives the cast, so a wrong signature in PlainApi would compile and
        // fail only when called.
        auto bind = [h](auto &slot, const char *name) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name)); };
        bind(a.create, "SherpaOnnxCreateVoiceActivityDetector");
        bind(a.destroy, "SherpaOnnxDestroyVoiceActivityDetector");
        bind(a.accept, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
        bind(a.empty, "SherpaOnnxVoiceActivityDetectorEmpty");
        bind(a.front, "SherpaOnnxVoiceActivityDetectorFront");
        bind(a.pop, "SherpaOnnxVoiceActivityDetectorPop");
        bind(a.destroySegment, "SherpaOnnxDestroySpeechSegment");
        bind(a.flush, "SherpaOnnxVoiceActivityDetectorFlush");
        bind(a.reset, "SherpaOnnxVoiceActivityDetectorReset");
        return a;
    }();
    const bool complete = api.create && api.destroy && api.accept && api.empty && api.front && api.pop &&
                          api.destroySegment && api.flush && api.reset;
    return complete ? &api : nullptr;
}

constexpr int32_t kWindow = 512;

const void *plainDetector(const PlainApi &api) {
    // The braces zero the whole struct, including the reserved bytes and the second model's
    // settings.
    VadModelConfig config{};
    config.silero.model = ROZI_SILERO_VAD_MODEL;
    config.silero.threshold = 0.4f;
    config.silero.minSilenceDuration = 0.1f;
    config.silero.minSpeechDuration = 0.25f;
    config.silero.windowSize = kWindow;
    config.silero.maxSpeechDuration = 3600.0f;
    config.sampleRate = 16000;
    config.numThreads = 1;
    config.provider = "cpu";
    // The caller owns the detector and must pass it to destroy; null means it could not be made.
    return api.create(&config, 31.0f);
}

// The minute through a detector; its number of segments.
size_t plainDetect(const PlainApi &api, const void *detector, const std::vector<float> &audio) {
    size_t segments = 0;
    // Empties the queue of finished segments. front hands out an object that is released
    // separately, and pop removes the entry; without the pop the loop would not end.
    auto take = [&] {
        while (!api.empty(detector)) {
            api.destroySegment(api.front(detector));
            api.pop(detector);
            ++segments;
        }
    };
    // A tail shorter than a window would be left out. The minute has none: 960,000 samples / 512 =
    // 1,875 windows.
    for (size_t at = 0; at + kWindow <= audio.size(); at += kWindow) {
        api.accept(detector, audio.data() + at, kWindow);
        take();
    }
    // Speech still open when the audio ends becomes a segment only on flush, so the queue is
    // emptied once more before the reset, which readies the detector for the next pass.
    api.flush(detector);
    take();
    api.reset(detector);
    return segments;
}

void BM_AnchorOneMinuteWarm(benchmark::State &state) {
    const auto &audio = oneMinute();
    static_assert(60 * 16000 % kWindow == 0, "the minute is whole windows");
    const PlainApi *api = plainApi();
    const void *detector = api ? plainDetector(*api) : nullptr;
    if (!detector) {
        state.SkipWithError("cannot make the library's detector");
        return;
    }
    // An untimed pass first, matching the warm-up call of the App's warm run.
    size_t spans = plainDetect(*api, detector, audio);
    for (auto _ : state) spans = plainDetect(*api, detector, audio);
    api->destroy(detector);
    // With random interleaving this may run before the App's warm benchmark; the count is then
    // still 0 and the check is passed over.
    if (g_detectedSpans != 0 && spans != g_detectedSpans) state.SkipWithError("the plain loop finds other speech than the App's detector");
    state.counters["spans"] = double(spans);
}
BENCHMARK(BM_AnchorOneMinuteWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_AnchorOneMinuteCold(benchmark::State &state) {
    const auto &audio = oneMinute();
    // The library is opened before the loop, so the cold anchor times making, running and
    // destroying the detector, but not the dlopen.
    const PlainApi *api = plainApi();
    for (auto _ : state) {
        const void *detector = api ? plainDetector(*api) : nullptr;
        if (!detector) {
            state.SkipWithError("cannot make the library's detector");
            return;
        }
        benchmark::DoNotOptimize(plainDetect(*api, detector, audio));
        api->destroy(detector);
    }
}
BENCHMARK(BM_AnchorOneMinuteCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
    if (!bench::initializeInterleaved(argc, argv)) return 1;
    // No figure is set for voice detection: the ratios are reported alone.
    return bench::runPaired({
        {"speech_detection_warm", {"BM_DetectOneMinuteWarm/repeats:5/real_time"}, {"BM_AnchorOneMinuteWarm/repeats:5/real_time"}, bench::kNoTarget},
        {"speech_detection_cold", {"BM_DetectOneMinuteCold/repeats:5/real_time"}, {"BM_AnchorOneMinuteCold/repeats:5/real_time"}, bench::kNoTarget},
    });
}
