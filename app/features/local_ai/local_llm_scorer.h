#pragma once

#include "features/local_ai/local_llm_model.h"
#include "features/local_ai/system_hardware_service.h"

#include <QString>

#include <optional>
#include <vector>

enum class LlmUseCase { general, analysis, coding, reasoning, chat, multimodal, embedding };
enum class FitLevel { perfect, good, marginal, tooTight };
enum class RunMode { gpu, cpuOffload, cpuOnly };

QString fitLevelLabel(FitLevel level);
QString runModeLabel(RunMode mode);

struct ScoreComponents {
    double quality = 0;
    double speed = 0;
    double fit = 0;
    double context = 0;
};

// How one catalogue model would run on one machine.
struct ModelFit {
    LocalLlmModel model;
    FitLevel fitLevel = FitLevel::tooTight;
    RunMode runMode = RunMode::cpuOnly;
    double memoryRequiredGb = 0;
    double score = 0;
    ScoreComponents components;
    double estimatedTps = 0.1;

    QString toString() const;
};

// Pure arithmetic over a model's description and a hardware snapshot; never loads a model.
namespace LocalLlmScorer {

double paramsB(const LocalLlmModel &model);
LlmUseCase useCaseOf(const LocalLlmModel &model);
double estimateMemoryGb(const LocalLlmModel &model, const QString &quantization, int contextLength);
double quantBpp(const QString &quantization);
double quantBytesPerParam(const QString &quantization);
double quantSpeedMultiplier(const QString &quantization);
double quantQualityPenalty(const QString &quantization);
std::optional<double> gpuMemoryBandwidthGbps(const QString &gpuName);

ModelFit analyzeWithContextLimit(const LocalLlmModel &model, const SystemHardware &hardware);
// Not too tight before too tight, each group by descending total; equal totals keep their order.
std::vector<ModelFit> rankByScore(std::vector<ModelFit> fits);
// The first ranked fit that is perfect or good.
std::optional<ModelFit> bestFit(const std::vector<ModelFit> &ranked);

}  // namespace LocalLlmScorer
