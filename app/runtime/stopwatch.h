#pragma once

// Milliseconds of the Clock that can be stopped and started again; the spans add up.
#include "runtime/clock.h"

#include <optional>

class Stopwatch {
public:
    void start() {
        if (!startedAt_) startedAt_ = Clock::instance().monotonicMs();
    }
    void stop() {
        if (startedAt_) total_ += Clock::instance().monotonicMs() - *startedAt_;
        startedAt_.reset();
    }
    void reset() {
        startedAt_.reset();
        total_ = 0;
    }
    qint64 elapsedMs() const { return total_ + (startedAt_ ? Clock::instance().monotonicMs() - *startedAt_ : 0); }

private:
    std::optional<qint64> startedAt_;
    qint64 total_ = 0;
};
