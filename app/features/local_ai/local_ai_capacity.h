#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The memory measured for local AI right before a model load or a generation.
struct LocalAiMemoryEvidence {
    bool hasEvidence = false;
    std::optional<int64_t> unifiedAvailableBytes;
    std::optional<int64_t> systemAvailableBytes;
    std::optional<int64_t> acceleratorAvailableBytes;
    QString source;

    // What a generation may grant the helper: unified, else accelerator, else system memory, else 0.
    int64_t availableCapacityBytes() const {
        return unifiedAvailableBytes.value_or(acceleratorAvailableBytes.value_or(systemAvailableBytes.value_or(0)));
    }
};
