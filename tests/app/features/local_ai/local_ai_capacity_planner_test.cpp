// The load capacity plan: the 115 % + 512 MiB requirement, unified memory, full and no offload
// against system and accelerator figures, partial offload, and what a rejection records.
#include "features/local_ai/local_ai_capacity_planner.h"

#include <gtest/gtest.h>

namespace {

using Failure = LocalAiCapacityFailure;

LocalAiMemoryEvidence evidence(std::optional<int64_t> unified, std::optional<int64_t> system, std::optional<int64_t> accelerator,
                               bool has = true) {
    LocalAiMemoryEvidence e;
    e.hasEvidence = has;
    e.unifiedAvailableBytes = unified;
    e.systemAvailableBytes = system;
    e.acceleratorAvailableBytes = accelerator;
    e.source = QStringLiteral("platform_live_memory");
    return e;
}

TEST(LocalAiCapacityPlanner, DecidesFromTheFreeMemoryAndTheOffload) {
    constexpr int64_t kModel = 4'000'000'000;
    constexpr int64_t kRequired = 5'136'870'912;  // 4,600,000,000 + 512 MiB
    struct Case {
        const char *name;
        LocalAiMemoryEvidence evidence;
        std::optional<double> fraction;
        int64_t modelBytes;
        std::optional<Failure> failure;
        int64_t available;
    };
    const Case cases[] = {
        {"unified one byte short", evidence(kRequired - 1, std::nullopt, std::nullopt), 1.0, kModel, Failure::insufficientCapacity, kRequired - 1},
        {"unified exactly enough", evidence(kRequired, std::nullopt, std::nullopt), 1.0, kModel, std::nullopt, kRequired},
        {"no model size", evidence(kRequired, std::nullopt, std::nullopt), 1.0, 0, Failure::unknownEvidence, 0},
        {"no evidence", evidence(kRequired, std::nullopt, std::nullopt, false), 1.0, kModel, Failure::unknownEvidence, 0},
        {"system only, nothing offloaded", evidence(std::nullopt, kRequired, std::nullopt), 0.0, kModel, std::nullopt, kRequired},
        {"system only, everything offloaded", evidence(std::nullopt, kRequired, std::nullopt), 1.0, kModel, Failure::unknownEvidence, 0},
        {"accelerator too small", evidence(std::nullopt, 1, kRequired - 1), 1.0, kModel, Failure::insufficientCapacity, kRequired},
        {"accelerator holds it all", evidence(std::nullopt, 1, kRequired), 1.0, kModel, std::nullopt, kRequired + 1},
        {"a fraction above one is clamped", evidence(std::nullopt, 1, kRequired), 3.0, kModel, std::nullopt, kRequired + 1},
        {"partial, together enough", evidence(std::nullopt, kRequired / 2, kRequired / 2 + 1), std::nullopt, kModel, std::nullopt, kRequired + 1},
        {"partial, no accelerator figure", evidence(std::nullopt, kRequired * 2, std::nullopt), std::nullopt, kModel, Failure::unknownEvidence, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalAiCapacityDecision d = LocalAiCapacityPlanner::planModelLoad(c.evidence, c.fraction, c.modelBytes, QStringLiteral("M"));
        EXPECT_EQ(d.failure, c.failure);
        EXPECT_EQ(d.availableBytes, c.available);
        EXPECT_EQ(d.rejection.has_value(), c.failure.has_value());
        if (d.rejection) {
            EXPECT_EQ(d.rejection->failure, *c.failure);
            EXPECT_EQ(d.rejection->availableBytes, c.available);
            EXPECT_EQ(d.rejection->requiredBytes, c.modelBytes > 0 ? kRequired : 0);
            EXPECT_EQ(d.rejection->modelName, QStringLiteral("M"));
            EXPECT_EQ(d.rejection->operation, QStringLiteral("model_load"));
        }
    }
}

TEST(LocalAiCapacityPlanner, RejectionsNameTheEvidenceTheyHad) {
    EXPECT_EQ(LocalAiCapacityPlanner::populatedFields(evidence(std::nullopt, 5, std::nullopt)), QStringLiteral("systemAvailableBytes"));
    EXPECT_EQ(LocalAiCapacityPlanner::populatedFields(evidence(1, 2, 3)),
              QStringLiteral("unifiedAvailableBytes,systemAvailableBytes,acceleratorAvailableBytes"));
    const auto none = LocalAiCapacityPlanner::planModelLoad(evidence(std::nullopt, std::nullopt, std::nullopt, false), 1.0, 10, "M");
    ASSERT_TRUE(none.rejection);
    EXPECT_EQ(none.rejection->evidenceFields, QStringLiteral("none"));
    EXPECT_EQ(none.rejection->evidenceSource, QStringLiteral("platform_live_memory"));
    EXPECT_EQ(localAiCapacityFailureCode(Failure::insufficientCapacity), QStringLiteral("local_capacity_insufficient"));
    EXPECT_EQ(LocalAiCapacityPlanner::offloadFractionForGpuLayers(-1), 1.0);
    EXPECT_EQ(LocalAiCapacityPlanner::offloadFractionForGpuLayers(0), 0.0);
    EXPECT_EQ(LocalAiCapacityPlanner::offloadFractionForGpuLayers(12), std::nullopt);
}

}  // namespace
