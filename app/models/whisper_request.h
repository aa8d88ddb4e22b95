#pragma once

#include <QList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A run of consecutive frames (samples) of the session WAV.
struct WhisperSampleSpan {
    qint64 firstFrame = 0;
    qint64 frameCount = 0;
    qint64 end() const { return firstFrame + frameCount; }
    bool operator==(const WhisperSampleSpan &) const = default;
};

// One Whisper job: 16-bit 16 kHz mono samples, the summary flag, a completion callback the engine
// calls exactly once (after success, after its retries failed, or when it shuts down), the session
// controller's recovery generation, and the WAV spans of the samples when known (an unmodifiable copy).
class WhisperRequest {
public:
    WhisperRequest(std::vector<int16_t> samples, bool isSummary, std::function<void()> onComplete, int generation,
                   std::optional<QList<WhisperSampleSpan>> sampleSpans = std::nullopt)
        : samples_(std::move(samples)),
          isSummary_(isSummary),
          onComplete_(std::move(onComplete)),
          generation_(generation),
          sampleSpans_(std::move(sampleSpans)) {}

    const std::vector<int16_t> &samples() const { return samples_; }
    bool isSummary() const { return isSummary_; }
    int generation() const { return generation_; }
    const std::optional<QList<WhisperSampleSpan>> &sampleSpans() const { return sampleSpans_; }
    // Runs the completion callback; later calls do nothing.
    void complete() {
        if (!onComplete_) return;
        auto fn = std::move(onComplete_);
        onComplete_ = nullptr;
        fn();
    }

private:
    std::vector<int16_t> samples_;
    bool isSummary_;
    std::function<void()> onComplete_;
    int generation_;
    std::optional<QList<WhisperSampleSpan>> sampleSpans_;
};
