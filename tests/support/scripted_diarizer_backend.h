#pragma once

// A scripted sherpa-onnx back end for the diarization worker: rate 16000, `process` answers the
// given segments after the given progress steps, and `embed` derives a vector from the window's
// own samples (one-hot by pitch in 100 Hz bands), so different synthetic voices differ and one
// voice under two labels is one voice.
#include "features/speech/engines/sherpa_diarizer.h"

#include <atomic>
#include <future>
#include <utility>
#include <vector>

namespace rozi::test {

struct DiarizerScript {
    std::vector<std::pair<int, int>> progress;
    DiarSegmentList segments;
    bool embeddings = true;
    std::shared_future<void> hold;  // process waits for it when valid
    std::atomic<int> disposed{0};
    std::atomic<int> processed{0};
};

class ScriptedDiarizerBackend final : public SherpaDiarizationBackend {
public:
    static constexpr int kRate = 16000;
    explicit ScriptedDiarizerBackend(DiarizerScript *script) : script_(script) {}
    void init(const SherpaDiarizerConfig &) override {}
    int sampleRate() const override { return kRate; }
    DiarSegmentList process(const std::vector<float> &, const std::function<void(int, int)> &progress) override {
        ++script_->processed;
        if (script_->hold.valid()) script_->hold.wait();
        for (const auto &[done, total] : script_->progress) progress(done, total);
        return script_->segments;
    }
    std::optional<DiarVoiceVector> embed(const float *begin, const float *end) override {
        if (!script_->embeddings) return std::nullopt;
        int crossings = 0;
        for (const float *p = begin + 1; p < end; ++p) crossings += (p[-1] < 0) != (p[0] < 0);
        const double hz = crossings / 2.0 / (double(end - begin) / kRate);
        DiarVoiceVector v(10, 0.0f);
        v[std::min<size_t>(9, size_t(hz / 100.0))] = 1.0f;
        return v;
    }
    void dispose() override { ++script_->disposed; }

private:
    DiarizerScript *script_;
};

// Seams of a diarizer over `script`, reading `samples` (at 16 kHz) for any path.
inline SherpaDiarizer::Seams scriptedDiarizerSeams(DiarizerScript *script, std::vector<float> samples) {
    SherpaDiarizer::Seams seams;
    seams.backendFactory = [script] { return std::make_unique<ScriptedDiarizerBackend>(script); };
    seams.waveLoader = [samples = std::move(samples)](const QString &) { return DiarizationWave{samples, ScriptedDiarizerBackend::kRate}; };
    return seams;
}

}  // namespace rozi::test
