/*
 * Holds the process's detection configuration and detector hooks behind one mutex, and does the
 * arithmetic around detection. A decode copies the configuration and detector, turns the detected
 * spans into a plan of shortened audio, and later uses that plan's pieces to map times back. The
 * planning and mapping functions touch no shared state.
 */
#include "speech_detection.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace rozi::whisper_host {

namespace {

std::mutex &stateMutex() {
    static std::mutex m;
    return m;
}
VadConfig &vadState() {
    static VadConfig config;
    return config;
}
// Never destroyed: the installed detector holds objects of a run-time loaded library whose own
// statics may already be gone when the process's static destructors run.
SpeechDetector &detectorState() {
    static auto *detector = new SpeechDetector;
    return *detector;
}

}  // namespace

// Never destroyed, as the detector.
std::function<void()> &releaseState() {
    static auto *release = new std::function<void()>;
    return *release;
}

// Never destroyed, as the detector.
std::function<void()> &prepareState() {
    static auto *prepare = new std::function<void()>;
    return *prepare;
}

// All three are replaced under one lock, so they belong to the same detector. The old targets are
// destroyed while it is held, so their destructors must not call back into these functions.
void setSpeechDetector(SpeechDetector detector, std::function<void()> releaseKept, std::function<void()> prepare) {
    std::lock_guard lock(stateMutex());
    detectorState() = std::move(detector);
    releaseState() = std::move(releaseKept);
    prepareState() = std::move(prepare);
}

// The hook is copied under the lock but run outside it, so a slow load does not block decodes
// reading the configuration.
void prepareSpeechDetector() {
    std::function<void()> prepare;
    {
        std::lock_guard lock(stateMutex());
        prepare = prepareState();
    }
    if (prepare) prepare();
}

void releaseKeptSpeechDetectors() {
    std::function<void()> release;
    {
        std::lock_guard lock(stateMutex());
        release = releaseState();
    }
    if (release) release();
}

SpeechDetector speechDetector() {
    std::lock_guard lock(stateMutex());
    return detectorState();
}

VadConfig currentVadConfig() {
    std::lock_guard lock(stateMutex());
    return vadState();
}

void setVadConfig(VadConfig config) {
    std::lock_guard lock(stateMutex());
    vadState() = std::move(config);
}

DecodePlan planSpeechDecode(const float *samples, size_t n, std::vector<SampleSpan> spans, const VadConfig &config) {
    const auto total = static_cast<int64_t>(n);
    // 30 ms of padding is 480 samples; a negative setting counts as none.
    const int64_t pad = std::max<int64_t>(0, int64_t(config.speechPadMs) * kSampleRate / 1000);
    const double overlapSeconds = std::isfinite(config.samplesOverlapS) ? std::max(0.0f, config.samplesOverlapS) : 0.0;
    const auto gap = static_cast<int64_t>(std::llround(overlapSeconds * kSampleRate));

    std::vector<SampleSpan> widened;
    for (const auto &s : spans) {
        // Taking min and max accepts a span whose ends are swapped, and the clamp keeps the later
        // copy inside the chunk.
        const int64_t start = std::clamp<int64_t>(std::min(s.start, s.end) - pad, 0, total);
        const int64_t end = std::clamp<int64_t>(std::max(s.start, s.end) + pad, 0, total);
        if (end > start) widened.push_back({start, end});
    }
    std::sort(widened.begin(), widened.end(), [](const SampleSpan &a, const SampleSpan &b) { return a.start < b.start; });
    std::vector<SampleSpan> merged;
    for (const auto &s : widened) {
        // Sorting by start makes comparison with the last merged span enough. Touching spans join
        // too, so no silence is put between them.
        if (!merged.empty() && s.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, s.end);
        } else {
            merged.push_back(s);
        }
    }

    DecodePlan plan;
    for (size_t i = 0; i < merged.size(); ++i) {
        if (i > 0) plan.audio.insert(plan.audio.end(), static_cast<size_t>(gap), 0.0f);
        const auto &s = merged[i];
        // Example: pieces [15520, 32480) and [47520, 64480) with a gap of 1,600 start at 0 and
        // 18,560 in the decoded audio.
        plan.pieces.push_back({static_cast<int64_t>(plan.audio.size()), s.start, s.end - s.start});
        plan.audio.insert(plan.audio.end(), samples + s.start, samples + s.end);
    }
    return plan;
}

int64_t mapDecodedCentiseconds(const DecodePlan &plan, int64_t centiseconds, int64_t chunkCentiseconds) {
    int64_t mapped = centiseconds;
    if (!plan.pieces.empty()) {
        const int64_t at = centiseconds * kSamplesPerCentisecond;
        const DecodePlan::Piece *owner = &plan.pieces.front();
        // Pieces ascend by decodedStart, so the last one starting at or before the time owns it.
        // In that example 150 is sample 24,000, which is 5,440 into the second piece: original
        // sample 52,960, or 331.
        for (const auto &p : plan.pieces) {
            if (at < p.decodedStart) break;
            owner = &p;
        }
        const int64_t within = std::clamp<int64_t>(at - owner->decodedStart, 0, owner->length);
        const int64_t sample = owner->originalStart + within;
        mapped = (sample + kSamplesPerCentisecond / 2) / kSamplesPerCentisecond;
    }
    return std::clamp<int64_t>(mapped, 0, std::max<int64_t>(0, chunkCentiseconds));
}

}  // namespace rozi::whisper_host
