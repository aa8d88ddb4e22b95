// Voice detection time per minute of audio: one minute of synthesised sentences between stretches
// of quiet noise, through SherpaOnnxVad::detect with the App's settings (threshold 0.4, 250 ms
// speech, 100 ms silence). "warm" reuses the kept detector as decodes do; "cold" loads a fresh
// detector first (the first decode after start-up).
#include "sherpa_onnx_vad.h"
#include "support/synthesized_speech.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

using namespace rozi::speech;

namespace {

const std::vector<float> &oneMinute() {
    static const std::vector<float> audio = [] {
        const auto sentence = rozi::test::synthesizeSpeech("The quick brown fox jumps over the lazy dog.");
        std::vector<float> out;
        const size_t minute = 60 * size_t(rozi::test::kSpeechRate);
        for (unsigned seed = 1; out.size() < minute && !sentence.empty(); ++seed) {
            const auto gap = rozi::test::quietNoise(size_t(rozi::test::kSpeechRate), 0.01f, seed);
            out.insert(out.end(), gap.begin(), gap.end());
            out.insert(out.end(), sentence.begin(), sentence.end());
        }
        out.resize(minute, 0.0f);
        return out;
    }();
    return audio;
}

SileroSettings appSettings() {
    SileroSettings s;
    s.modelPath = ROZI_SILERO_VAD_MODEL;
    s.threshold = 0.4f;
    s.minSpeechS = 0.25f;
    s.minSilenceS = 0.1f;
    s.maxSpeechS = INFINITY;
    return s;
}

std::shared_ptr<const SherpaOnnxVad> load(benchmark::State &state) {
    std::string error;
    auto vad = SherpaOnnxVad::load(ROZI_SHERPA_ONNX_LIBRARY, {ROZI_SILERO_VAD_SHA256}, &error);
    if (!vad) state.SkipWithError(error.c_str());
    return vad;
}

void BM_DetectOneMinuteWarm(benchmark::State &state) {
    const auto &audio = oneMinute();
    auto vad = load(state);
    if (!vad) return;
    (void)vad->detect(audio.data(), audio.size(), appSettings());  // makes the detector that is kept
    size_t spans = 0;
    for (auto _ : state) {
        const auto found = vad->detect(audio.data(), audio.size(), appSettings());
        if (!found) {
            state.SkipWithError("detection failed");
            return;
        }
        spans = found->size();
    }
    state.counters["spans"] = double(spans);
}
BENCHMARK(BM_DetectOneMinuteWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectOneMinuteCold(benchmark::State &state) {
    const auto &audio = oneMinute();
    for (auto _ : state) {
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
BENCHMARK(BM_DetectOneMinuteCold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
