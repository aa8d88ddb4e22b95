#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "features/local_ai/local_ai_capacity.h"

enum class LocalAiCapacityFailure { unknownEvidence, unknownGeometry, insufficientCapacity };
QString localAiCapacityFailureName(LocalAiCapacityFailure failure);
// The LLMException code a failure is reported with.
QString localAiCapacityFailureCode(LocalAiCapacityFailure failure);

// What a refused plan is logged with.
struct LocalAiCapacityRejection {
    LocalAiCapacityFailure failure = LocalAiCapacityFailure::unknownEvidence;
    int64_t requiredBytes = 0;
    int64_t availableBytes = 0;
    QString evidenceSource;
    QString evidenceFields;  // the evidence's populated fields, "none" when it has none
    QString modelName;
    QString platform = QStringLiteral("macos");
    QString operation = QStringLiteral("model_load");
};

struct LocalAiCapacityDecision {
    int64_t availableBytes = 0;
    std::optional<LocalAiCapacityFailure> failure;
    std::optional<LocalAiCapacityRejection> rejection;
    bool accepted() const { return !failure; }
};

// Whether a model file fits for loading in the memory free right now. The helper makes the final
// decision; the planner gives it the byte count to work with and never throws.
struct LocalAiCapacityPlanner {
    static constexpr int64_t kLoadOverheadBytes = 536'870'912;  // 512 MiB beside 115 % of the file

    // `offloadFraction`: 1.0 when every layer goes to the accelerator, 0.0 when none does, none
    // for a partial offload.
    static LocalAiCapacityDecision planModelLoad(const LocalAiMemoryEvidence &evidence, std::optional<double> offloadFraction,
                                                 int64_t modelFileBytes, const QString &modelName);
    // The names of the byte figures the evidence has, joined with ",".
    static QString populatedFields(const LocalAiMemoryEvidence &evidence);
    // The fraction the runtime passes for a GPU layer count (−1 all, 0 none, else partial).
    static std::optional<double> offloadFractionForGpuLayers(int64_t gpuLayers);
};
