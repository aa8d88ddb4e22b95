#pragma once

// What the live session services read of the live session controller. The App backs it with the
// registered controller; tests with a scripted twin.
class LiveSessionPort {
public:
    virtual ~LiveSessionPort() = default;
    // True from the start of a session on this device until it ends, also while it is paused.
    virtual bool isSessionActiveFlag() const = 0;
};
