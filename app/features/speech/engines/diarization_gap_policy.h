#pragma once

// How a merge of timed tokens with a diarization treats the tokens that no speaker segment covers.
#include <cmath>
#include <stdexcept>

enum class DiarizationGapMode { current, legacy, bracketed };

class DiarizationGapPolicy {
public:
    // Throws std::invalid_argument("policy value: must be finite") for a window that is not finite.
    explicit DiarizationGapPolicy(DiarizationGapMode mode = DiarizationGapMode::current, double bracketWindowSeconds = 0.0)
        : mode_(mode), bracketWindowSeconds_(bracketWindowSeconds) {
        if (!std::isfinite(bracketWindowSeconds)) throw std::invalid_argument("policy value: must be finite");
    }

    // An uncovered run takes the nearest speaker ending before it and/or starting after it within 10 s.
    static DiarizationGapPolicy bracketed() { return DiarizationGapPolicy(DiarizationGapMode::bracketed, 10.0); }

    DiarizationGapMode mode() const { return mode_; }
    double bracketWindowSeconds() const { return bracketWindowSeconds_; }

private:
    DiarizationGapMode mode_;
    double bracketWindowSeconds_;
};
