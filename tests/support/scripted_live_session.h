#pragma once

// A scripted live session controller for the live session services' tests.
#include "services/live_session_port.h"

namespace rozi::test {

class ScriptedLiveSession final : public LiveSessionPort {
public:
    bool active = false;
    bool isSessionActiveFlag() const override { return active; }
};

}  // namespace rozi::test
