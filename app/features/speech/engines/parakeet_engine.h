#pragma once

// The older Parakeet streaming engine of the host speech SDK: 500 ms chunks, host calls without an
// engine id, routed as "parakeet"; no language choice and no coverage evidence.
#include "features/speech/engines/host_streaming_engine.h"

class ParakeetEngine : public HostStreamingEngine {
    Q_OBJECT
public:
    explicit ParakeetEngine(QObject *parent = nullptr) : ParakeetEngine(defaultSurroundings(), parent) {}
    explicit ParakeetEngine(std::shared_ptr<Surroundings> surroundings, QObject *parent = nullptr)
        : HostStreamingEngine({QStringLiteral("parakeet"), QString(), false, false, 16'000, QStringLiteral("[ParakeetEngine]")},
                              std::move(surroundings), parent) {}
};
