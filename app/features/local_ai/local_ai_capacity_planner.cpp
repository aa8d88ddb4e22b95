/*
 * Decides from measured memory whether a model file can be loaded, and explains each refusal.
 * planModelLoad() derives the bytes needed from the file size, then judges them against unified
 * memory if that is known, else against system and accelerator memory. The result carries the
 * available bytes and, on refusal, a failure kind with the evidence behind it. Nothing is stored
 * between calls.
 */
#include "features/local_ai/local_ai_capacity_planner.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Builds a refusal. The available bytes go into both the decision and the rejection, and evidence
// without any field is named "none" rather than left blank.
LocalAiCapacityDecision decide(LocalAiCapacityFailure failure, int64_t required, int64_t available,
                               const LocalAiMemoryEvidence &evidence, const QString &modelName) {
    LocalAiCapacityRejection rejection;
    rejection.failure = failure;
    rejection.requiredBytes = required;
    rejection.availableBytes = available;
    rejection.evidenceSource = evidence.source;
    const QString fields = LocalAiCapacityPlanner::populatedFields(evidence);
    rejection.evidenceFields = fields.isEmpty() ? QStringLiteral("none") : fields;
    rejection.modelName = modelName;
    return LocalAiCapacityDecision{available, failure, rejection};
}

LocalAiCapacityDecision accept(int64_t available) { return LocalAiCapacityDecision{available, std::nullopt, std::nullopt}; }

// Zero or a negative amount counts the same as a missing measurement, so it leads to unknown
// evidence rather than insufficient capacity.
bool positive(const std::optional<int64_t> &value) { return value && *value > 0; }

}  // namespace

QString localAiCapacityFailureName(LocalAiCapacityFailure failure) {
    switch (failure) {
    case LocalAiCapacityFailure::unknownEvidence: return QStringLiteral("unknownEvidence");
    case LocalAiCapacityFailure::unknownGeometry: return QStringLiteral("unknownGeometry");
    case LocalAiCapacityFailure::insufficientCapacity: return QStringLiteral("insufficientCapacity");
    }
    // Reached only by a value outside the enum, which gives an empty string.
    return {};
}

QString localAiCapacityFailureCode(LocalAiCapacityFailure failure) {
    switch (failure) {
    case LocalAiCapacityFailure::unknownEvidence: return QStringLiteral("local_capacity_evidence_unavailable");
    case LocalAiCapacityFailure::unknownGeometry: return QStringLiteral("local_capacity_geometry_unknown");
    case LocalAiCapacityFailure::insufficientCapacity: return QStringLiteral("local_capacity_insufficient");
    }
    return {};
}

// Lists the fields that are present, even with a value of 0, which the planner itself treats as
// unknown. System and accelerator values give "systemAvailableBytes,acceleratorAvailableBytes".
QString LocalAiCapacityPlanner::populatedFields(const LocalAiMemoryEvidence &evidence) {
    QStringList fields;
    if (evidence.unifiedAvailableBytes) fields << QStringLiteral("unifiedAvailableBytes");
    if (evidence.systemAvailableBytes) fields << QStringLiteral("systemAvailableBytes");
    if (evidence.acceleratorAvailableBytes) fields << QStringLiteral("acceleratorAvailableBytes");
    return fields.join(u',');
}

// Only -1 (everything) and 0 (nothing) give a known split. Any other count, such as 20, gives no
// fraction, and planModelLoad() then compares the combined memory.
std::optional<double> LocalAiCapacityPlanner::offloadFractionForGpuLayers(int64_t gpuLayers) {
    if (gpuLayers == -1) return 1.0;
    if (gpuLayers == 0) return 0.0;
    return std::nullopt;
}

LocalAiCapacityDecision LocalAiCapacityPlanner::planModelLoad(const LocalAiMemoryEvidence &evidence, std::optional<double> offloadFraction,
                                                              int64_t modelFileBytes, const QString &modelName) {
    using Failure = LocalAiCapacityFailure;
    // Without a file size no requirement can be worked out, so both byte counts are reported as 0.
    if (modelFileBytes <= 0) return decide(Failure::unknownEvidence, 0, 0, evidence, modelName);
    // ceil(115 % of the file) in whole numbers; files past an exabyte do not exist, the clamp only
    // keeps the arithmetic defined.
    const int64_t bytes = std::min(modelFileBytes, int64_t(1) << 60);
    // Hundreds and remainder are multiplied separately because the clamped size times 115 would
    // overflow 64 bits. For 250 bytes: 2 * 115 = 230, and (50 * 115 + 99) / 100 = 58, so 288,
    // which is 287.5 rounded up; the fixed overhead is added to that.
    const int64_t required = (bytes / 100) * 115 + ((bytes % 100) * 115 + 99) / 100 + kLoadOverheadBytes;
    if (!evidence.hasEvidence) return decide(Failure::unknownEvidence, required, 0, evidence, modelName);
    // A known unified amount decides alone, and the other two fields are then ignored.
    if (positive(evidence.unifiedAvailableBytes)) {
        const int64_t unified = *evidence.unifiedAvailableBytes;
        if (unified >= required) return accept(unified);
        return decide(Failure::insufficientCapacity, required, unified, evidence, modelName);
    }
    const std::optional<int64_t> system = evidence.systemAvailableBytes;
    const std::optional<int64_t> accelerator = evidence.acceleratorAvailableBytes;
    if (offloadFraction) {
        const double fraction = std::clamp(*offloadFraction, 0.0, 1.0);
        // System memory must be known for every split, accelerator memory only if some of the
        // model goes there.
        if (!positive(system) || (fraction > 0 && !positive(accelerator)))
            return decide(Failure::unknownEvidence, required, 0, evidence, modelName);
        // Rounded up, so a fraction of a byte is charged to the accelerator.
        const int64_t share = int64_t(std::ceil(double(required) * fraction));
        const int64_t acceleratorBytes = accelerator.value_or(0);
        const int64_t available = *system + acceleratorBytes;
        // Each side must hold its own part; spare room on one does not help the other. With 1000
        // required and a fraction of 0.5, 400 system and 900 accelerator bytes are refused
        // although they add up to 1300, because the system needs 500.
        if (required - share > *system || (share > 0 && acceleratorBytes < share))
            return decide(Failure::insufficientCapacity, required, available, evidence, modelName);
        return accept(available);
    }
    // With an unknown split both amounts are needed and only their sum is compared: the same 400
    // and 900 bytes are accepted here for a requirement of 1000.
    if (!positive(system) || !positive(accelerator)) return decide(Failure::unknownEvidence, required, 0, evidence, modelName);
    const int64_t available = *system + *accelerator;
    if (available >= required) return accept(available);
    return decide(Failure::insufficientCapacity, required, available, evidence, modelName);
}
