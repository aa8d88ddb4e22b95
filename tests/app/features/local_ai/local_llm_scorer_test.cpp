// Fit scoring of catalogue models on a hardware snapshot: the worked example of a small model on
// an Apple M1, the fit boundaries, the machine as this build reports it (no GPU), bandwidth names
// and the ranking.
#include "features/local_ai/local_llm_scorer.h"

#include <gtest/gtest.h>

namespace {

LocalLlmModel qwen2b() {
    LocalLlmModel m;
    m.name = QStringLiteral("Qwen 3.5 2B");
    m.parameterCount = QStringLiteral("2B");
    m.quantization = QStringLiteral("Q4_K_M");
    m.contextLength = 4096;
    m.minVramGb = 3.0;
    m.minRamGb = 3.0;
    m.recommendedRamGb = 5.0;
    m.useCase = QStringLiteral("Analysis");
    return m;
}

SystemHardware appleM1() {
    SystemHardware hw;
    hw.totalRamGb = 16;
    hw.availableRamGb = 10;
    hw.cpuCores = 8;
    hw.hasGpu = true;
    hw.gpuVramGb = 10;
    hw.gpuName = QStringLiteral("Apple M1");
    hw.unifiedMemory = true;
    hw.backend = GpuBackend::metal;
    return hw;
}

TEST(LocalLlmScorer, ReproducesTheSmallModelOnAnAppleM1) {
    EXPECT_NEAR(LocalLlmScorer::estimateMemoryGb(qwen2b(), "Q4_K_M", 4096), 1.725536, 1e-9);
    const ModelFit fit = LocalLlmScorer::analyzeWithContextLimit(qwen2b(), appleM1());
    EXPECT_EQ(fit.runMode, RunMode::gpu);
    EXPECT_DOUBLE_EQ(fit.memoryRequiredGb, 3.0);
    EXPECT_EQ(fit.fitLevel, FitLevel::perfect);
    EXPECT_NEAR(fit.estimatedTps, 37.5375, 1e-9);
    EXPECT_DOUBLE_EQ(fit.components.quality, 42);
    EXPECT_DOUBLE_EQ(fit.components.speed, 100);
    EXPECT_DOUBLE_EQ(fit.components.fit, 84);
    EXPECT_DOUBLE_EQ(fit.components.context, 70);
    EXPECT_DOUBLE_EQ(fit.score, 59.8);
    EXPECT_EQ(fit.toString(), "ModelFit(Qwen 3.5 2B, score: 59.8, Perfect, GPU, 37.5 tok/s)");
}

TEST(LocalLlmScorer, FitLevelsFollowRequiredAgainstAvailableMemory) {
    struct Case {
        const char *name;
        double minVram;
        FitLevel level;
    };
    // The M1 snapshot leaves 10 GB of headroom; the model recommends more than that.
    const Case cases[] = {{"RoomToSpare", 3.0, FitLevel::good},
                          {"Equal", 10.0, FitLevel::marginal},
                          {"SlightlyAbove", 10.5, FitLevel::marginal},
                          {"Beyond", 11.5, FitLevel::tooTight}};
    for (const Case &c : cases) {
        LocalLlmModel model = qwen2b();
        model.minVramGb = c.minVram;
        model.recommendedRamGb = 12;
        EXPECT_EQ(LocalLlmScorer::analyzeWithContextLimit(model, appleM1()).fitLevel, c.level) << c.name;
    }
}

// Without a GPU a model runs on the processor. Where the processor is only the fallback it is at
// best a tight fit and nothing is recommended; where it is the accelerator (this build, as the
// hardware service reports it) the model is rated by the free memory and can be recommended.
TEST(LocalLlmScorer, OnTheProcessorAModelIsRatedByItsFreeMemoryOnlyWhereItIsTheAccelerator) {
    SystemHardware cpu;
    cpu.totalRamGb = 32;
    cpu.availableRamGb = 20;
    cpu.cpuCores = 8;
    const ModelFit fit = LocalLlmScorer::analyzeWithContextLimit(qwen2b(), cpu);
    EXPECT_EQ(fit.runMode, RunMode::cpuOnly);
    EXPECT_EQ(fit.fitLevel, FitLevel::marginal);
    EXPECT_NEAR(fit.estimatedTps, 70.0 / 2 * 1.15 * 1.1, 1e-9);
    EXPECT_FALSE(LocalLlmScorer::bestFit(LocalLlmScorer::rankByScore({fit})));

    cpu.processorIsAccelerator = true;
    const ModelFit accelerated = LocalLlmScorer::analyzeWithContextLimit(qwen2b(), cpu);
    EXPECT_EQ(accelerated.runMode, RunMode::cpuOnly);
    EXPECT_EQ(accelerated.fitLevel, FitLevel::perfect);
    EXPECT_NEAR(accelerated.estimatedTps, 70.0 / 2 * 1.15 * 1.1, 1e-9);
    EXPECT_TRUE(LocalLlmScorer::bestFit(LocalLlmScorer::rankByScore({accelerated})));
    cpu.availableRamGb = 1;  // the free memory holds the model no longer
    EXPECT_EQ(LocalLlmScorer::analyzeWithContextLimit(qwen2b(), cpu).fitLevel, FitLevel::tooTight);
}

TEST(LocalLlmScorer, LookupsAndRanking) {
    EXPECT_EQ(LocalLlmScorer::gpuMemoryBandwidthGbps("NVIDIA GeForce RTX 4070 Ti"), 504.2);
    EXPECT_EQ(LocalLlmScorer::gpuMemoryBandwidthGbps("Apple M3 Max"), 400.0);
    EXPECT_EQ(LocalLlmScorer::gpuMemoryBandwidthGbps("Example GPU"), std::nullopt);
    LocalLlmModel m;
    m.parameterCount = "500M";
    EXPECT_DOUBLE_EQ(LocalLlmScorer::paramsB(m), 0.5);
    m.parameterCount = "7000000000";
    EXPECT_DOUBLE_EQ(LocalLlmScorer::paramsB(m), 7.0);
    m.parameterCount = "many";
    EXPECT_DOUBLE_EQ(LocalLlmScorer::paramsB(m), 0.0);
    EXPECT_DOUBLE_EQ(LocalLlmScorer::quantBpp("UD-Q4_K_XL"), 0.58);
    EXPECT_DOUBLE_EQ(LocalLlmScorer::quantSpeedMultiplier("F32"), 1.0);

    ModelFit tight, low, high;
    tight.fitLevel = FitLevel::tooTight;
    tight.score = 90;
    low.fitLevel = FitLevel::good;
    low.score = 40;
    high.fitLevel = FitLevel::marginal;
    high.score = 60;
    const auto ranked = LocalLlmScorer::rankByScore({tight, low, high});
    EXPECT_EQ(ranked[0].score, 60);
    EXPECT_EQ(ranked[1].score, 40);
    EXPECT_EQ(ranked[2].score, 90);
    EXPECT_EQ(LocalLlmScorer::bestFit(ranked)->score, 40);
}

}  // namespace

#include "features/local_ai/local_llm_selector.h"
#include "support/run_task.h"

namespace {

TEST(LocalLlmSelector, RecommendsTheBestFitOfAnInjectedSnapshot) {
    LocalLlmSelector selector(appleM1());
    LocalLlmModel huge = qwen2b();
    huge.name = QStringLiteral("Huge 70B");
    huge.parameterCount = QStringLiteral("70B");
    const ModelSelectionResult result = rozi::test::runTask(selector.selectBestModel({huge, qwen2b()}));
    ASSERT_EQ(result.ranked.size(), 2u);
    EXPECT_EQ(result.ranked[1].fitLevel, FitLevel::tooTight);
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->model.name, "Qwen 3.5 2B");
}

}  // namespace
