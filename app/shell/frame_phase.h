#pragma once

#include <functional>

// When the frame is being produced, and how to run something after it.
class FramePhase {
public:
    virtual ~FramePhase() = default;
    // True while a frame is being produced; false when idle or after the frame.
    virtual bool producingFrame() const = 0;
    // Runs `callback` once after the frame in production.
    virtual void afterFrame(std::function<void()> callback) = 0;
};
