/*
 * Rates how well a catalogue model would run on given hardware and ranks the results.
 * analyzeWithContextLimit drives it: executionPath picks the run mode and the memory pool to
 * measure against, then the fit level, the estimated speed and four partial scores from 0 to 100
 * follow, and weightedScore blends them by use case. The quantization table feeds the memory,
 * speed and quality figures, so a change to a row moves several results at once. rankByScore must
 * run before bestFit, which takes the first suitable entry. Nothing here keeps state between
 * calls.
 */
#include "local_llm_scorer.h"

#include <algorithm>
#include <cmath>

namespace {

struct QuantRow {
    const char *name;
    double bpp;
    double bytesPerParam;
    double speed;
    double penalty;
};

constexpr double kDefaultBpp = 0.58, kDefaultBytes = 0.5, kDefaultSpeed = 1.0, kDefaultPenalty = -5;
// Marks a column without a figure of its own, for which pick returns the default. It has to lie
// outside the real values, and penalties are legitimately 0 or negative.
constexpr double kUnset = -1000;

const QuantRow kQuantRows[] = {
    {"F32", 4.0, kUnset, kUnset, kUnset},          {"F16", 2.0, 2.0, 0.6, 0},
    {"BF16", 2.0, 2.0, 0.6, 0},                    {"Q8_0", 1.05, 1.0, 0.8, 0},
    {"Q6_K", 0.8, 0.75, 0.95, -1},                 {"Q5_K_M", 0.68, 0.625, 1.0, -2},
    {"Q4_K_M", 0.58, 0.5, 1.15, -5},               {"Q4_0", 0.58, 0.5, 1.15, -6},
    {"Q3_K_M", 0.48, 0.375, 1.25, -8},             {"Q2_K", 0.37, 0.25, 1.35, -12},
    {"IQ2_M", 0.38, kUnset, kUnset, kUnset},       {"UD-IQ2_M", 0.38, kUnset, kUnset, kUnset},
    {"IQ3_XXS", 0.405, kUnset, kUnset, kUnset},    {"UD-IQ3_XXS", 0.405, kUnset, kUnset, kUnset},
};

// Names must match exactly, case included; an unknown one gives null, and pick then falls back to
// the default for each figure.
const QuantRow *rowOf(const QString &q) {
    for (const auto &row : kQuantRows)
        if (q == QLatin1String(row.name)) return &row;
    return nullptr;
}

double pick(const QString &q, double QuantRow::*field, double fallback) {
    const QuantRow *row = rowOf(q);
    return row && row->*field != kUnset ? row->*field : fallback;
}

double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

struct Path {
    double available;
    double required;
    RunMode mode;
};

// Chooses where the model would run and which memory it is judged against. The caller compares
// required with available, so a model that fits nowhere still gets a path here.
Path executionPath(const LocalLlmModel &model, const SystemHardware &hw) {
    const double m = LocalLlmScorer::estimateMemoryGb(model, model.quantization, model.contextLength);
    if (!hw.hasGpu) return {hw.availableRamGb, m, RunMode::cpuOnly};
    if (hw.unifiedMemory) {
        const double headroom = std::max(hw.totalRamGb - 6, 0.0);
        // The memory free right now only selects the mode; the fit is measured against headroom in
        // all three cases. With 16 GB in total and 8 free, headroom is 10: a 4.5 GB model gets
        // gpu, 9 GB gets cpuOffload, and 12 GB gets gpu with more required than available.
        const double current = std::min(hw.gpuVramGb.value_or(hw.availableRamGb), hw.availableRamGb);
        if (m <= current) return {headroom, m, RunMode::gpu};
        if (m > headroom) return {headroom, m, RunMode::gpu};
        return {headroom, m, RunMode::cpuOffload};
    }
    const double vram = hw.gpuVramGb.value_or(0);
    if (m <= vram) return {vram, m, RunMode::gpu};
    if (m <= hw.availableRamGb) return {hw.availableRamGb, m, RunMode::cpuOffload};
    // Too large for both pools. As required now exceeds available, analyzeWithContextLimit turns
    // this into cpuOffload and judges it against RAM.
    return {vram, m, RunMode::gpu};
}

double estimateTps(const LocalLlmModel &model, const SystemHardware &hw, RunMode mode) {
    // paramsB gives 0 for unreadable text, so this floor keeps the divisions below from dividing
    // by zero.
    const double p = std::max(LocalLlmScorer::paramsB(model), 0.1);
    const QString &q = model.quantization;
    const auto bandwidth = hw.gpuName ? LocalLlmScorer::gpuMemoryBandwidthGbps(*hw.gpuName) : std::nullopt;
    double tps;
    const double cores = hw.cpuCores >= 8 ? 1.1 : 1.0;
    if (mode != RunMode::cpuOnly && bandwidth) {
        // With a known bandwidth, speed follows from the bytes per parameter, and the table's
        // speed multiplier isn't used. A 7B Q4_K_M model at 1008 gives 1008 / (7 * 0.5) * 0.55 =
        // 158.4 tokens per second on the GPU, or 79.2 when offloaded.
        tps = *bandwidth / (p * LocalLlmScorer::quantBytesPerParam(q)) * 0.55 * (mode == RunMode::gpu ? 1.0 : 0.5);
    } else if (mode == RunMode::cpuOnly) {
        tps = (hw.backend == GpuBackend::cpuArm ? 90.0 : 70.0) / p * LocalLlmScorer::quantSpeedMultiplier(q) * cores;
    } else {
        double base = 70;
        switch (hw.backend) {
        case GpuBackend::cuda: base = 220; break;
        case GpuBackend::metal: base = 160; break;
        case GpuBackend::vulkan: base = 150; break;
        case GpuBackend::cpuArm: base = 90; break;
        case GpuBackend::cpuX86: base = 70; break;
        }
        // GPU without a known bandwidth: a base rate per backend stands in. On cuda with 8 cores,
        // 7B Q4_K_M gives 220 / 7 * 1.15 * 1.1, about 39.8, halved when offloaded.
        tps = base / p * LocalLlmScorer::quantSpeedMultiplier(q) * cores;
        if (mode == RunMode::cpuOffload) tps /= 2;
    }
    return std::max(tps, 0.1);
}

double qualityScore(const LocalLlmModel &model, LlmUseCase useCase) {
    const double p = LocalLlmScorer::paramsB(model);
    // Each bound belongs to the step above it: exactly 7 scores 75, not 60. A 7B qwen model in
    // Q4_K_M rated for chat ends at 75 + 2 - 5 = 72.
    double score = p < 1 ? 30 : p < 3 ? 45 : p < 7 ? 60 : p < 10 ? 75 : p < 20 ? 82 : p < 40 ? 89 : 95;
    const QString name = model.name.toLower();
    // Only the first matching family counts, so the order matters: a name with both deepseek and
    // llama gets 3, and one with both qwen and deepseek gets 2.
    if (name.contains(QLatin1String("qwen"))) score += 2;
    else if (name.contains(QLatin1String("deepseek"))) score += 3;
    else if (name.contains(QLatin1String("llama"))) score += 2;
    else if (name.contains(QLatin1String("mistral")) || name.contains(QLatin1String("mixtral"))) score += 1;
    else if (name.contains(QLatin1String("gemma"))) score += 1;
    else if (name.contains(QLatin1String("phi"))) score += 0;
    else if (name.contains(QLatin1String("starcoder"))) score += 1;
    score += LocalLlmScorer::quantQualityPenalty(model.quantization);
    switch (useCase) {
    case LlmUseCase::analysis: if (p >= 20) score += 4; break;
    case LlmUseCase::coding:
        if (name.contains(QLatin1String("code")) || name.contains(QLatin1String("starcoder")) || name.contains(QLatin1String("wizard")))
            score += 6;
        break;
    case LlmUseCase::reasoning: if (p >= 13) score += 5; break;
    case LlmUseCase::multimodal:
        if (name.contains(QLatin1String("vision")) || model.useCase.toLower().contains(QLatin1String("vision"))) score += 6;
        break;
    default: break;
    }
    // Bonuses can pass the top: 95 + 3 + 6 is 104 for a large unquantized deepseek coding model,
    // so the sum is cut to 100.
    return clamp100(score);
}

double speedScore(double tps, LlmUseCase useCase) {
    if (useCase == LlmUseCase::analysis) return std::min(std::max(tps, 0.0), 15.0) / 15.0 * 100.0;
    // Reaching the target rate earns the full 100, and more speed adds nothing. At 20 tokens per
    // second, chat scores 50 and reasoning 80.
    const double target = useCase == LlmUseCase::reasoning ? 25 : useCase == LlmUseCase::embedding ? 200 : 40;
    return clamp100(tps / target * 100.0);
}

double fitScore(double required, double available) {
    // The test for zero comes first because the ratio below divides by available.
    if (available <= 0 || required > available) return 0;
    const double ratio = required / available;
    // Rises from 60 towards 100 at half use, so a model far too small for the machine loses
    // points: 4 of 16 GB gives 80. Full marks hold up to 80 percent use, then the score drops in
    // steps.
    if (ratio <= 0.5) return 60 + ratio / 0.5 * 40;
    if (ratio <= 0.8) return 100;
    if (ratio <= 0.9) return 70;
    return 50;
}

double contextScore(int contextLength, LlmUseCase useCase) {
    // Half the needed length still earns 70. A 4096 context therefore scores 100 for chat but 70
    // for coding, and 2048 scores 30 for coding.
    const int needed = useCase == LlmUseCase::embedding ? 512
                       : (useCase == LlmUseCase::analysis || useCase == LlmUseCase::coding || useCase == LlmUseCase::reasoning)
                           ? 8192
                           : 4096;
    if (contextLength >= needed) return 100;
    if (contextLength >= needed / 2) return 70;
    return 30;
}

double weightedScore(const ScoreComponents &c, LlmUseCase useCase) {
    struct W { double q, s, f, c; };
    // Each row of weights adds up to 1, which keeps the total within 0 to 100; keep that sum when
    // changing one. Chat with 72, 50, 100 and 100 gives 28.8 + 17.5 + 15 + 10 = 71.3.
    W w{0.45, 0.30, 0.15, 0.10};
    switch (useCase) {
    case LlmUseCase::general: w = {0.45, 0.30, 0.15, 0.10}; break;
    case LlmUseCase::analysis: w = {0.60, 0.15, 0.15, 0.10}; break;
    case LlmUseCase::coding: w = {0.50, 0.20, 0.15, 0.15}; break;
    case LlmUseCase::reasoning: w = {0.55, 0.15, 0.15, 0.15}; break;
    case LlmUseCase::chat: w = {0.40, 0.35, 0.15, 0.10}; break;
    case LlmUseCase::multimodal: w = {0.50, 0.20, 0.15, 0.15}; break;
    case LlmUseCase::embedding: w = {0.30, 0.40, 0.20, 0.10}; break;
    }
    return std::round((c.quality * w.q + c.speed * w.s + c.fit * w.f + c.context * w.c) * 10) / 10;
}

}  // namespace

QString fitLevelLabel(FitLevel level) {
    switch (level) {
    case FitLevel::perfect: return QStringLiteral("Perfect");
    case FitLevel::good: return QStringLiteral("Good");
    case FitLevel::marginal: return QStringLiteral("Marginal");
    case FitLevel::tooTight: return QStringLiteral("Too Tight");
    }
    return {};
}

QString runModeLabel(RunMode mode) {
    switch (mode) {
    case RunMode::gpu: return QStringLiteral("GPU");
    case RunMode::cpuOffload: return QStringLiteral("CPU+GPU");
    case RunMode::cpuOnly: return QStringLiteral("CPU");
    }
    return {};
}

QString ModelFit::toString() const {
    // One arg call with all the strings fills the places in a single pass, so a percent sign and
    // digit inside a model name isn't taken for a placeholder.
    return QStringLiteral("ModelFit(%1, score: %2, %3, %4, %5 tok/s)")
        .arg(model.name, QString::number(score, 'f', 1), fitLevelLabel(fitLevel), runModeLabel(runMode),
             QString::number(estimatedTps, 'f', 1));
}

// Gives the parameter count in billions, or 0 when the text isn't a number. "500M" becomes 0.5.
double LocalLlmScorer::paramsB(const LocalLlmModel &model) {
    const QString text = model.parameterCount.trimmed().toUpper();
    bool ok = false;
    if (text.endsWith(QLatin1Char('B'))) {
        const double v = text.chopped(1).toDouble(&ok);
        return ok ? v : 0;
    }
    if (text.endsWith(QLatin1Char('M'))) {
        const double v = text.chopped(1).toDouble(&ok);
        return ok ? v / 1000.0 : 0;
    }
    if (text.endsWith(QLatin1Char('K'))) {
        const double v = text.chopped(1).toDouble(&ok);
        return ok ? v / 1000000.0 : 0;
    }
    const double v = text.toDouble(&ok);
    if (!ok) return 0;
    // A bare number above 1000 is taken as a raw count, a smaller one as billions already:
    // "7000000000" and "7" both give 7.
    return v > 1000 ? v / 1e9 : v;
}

LlmUseCase LocalLlmScorer::useCaseOf(const LocalLlmModel &model) {
    const QString name = model.name.toLower();
    const QString use = model.useCase.toLower();
    const auto has = [](const QString &text, const char *needle) { return text.contains(QLatin1String(needle)); };
    // The first match decides, so the order of these tests sets the priority. A vision model with
    // "code" in its name is coding, and a deepseek-r1 model described as chat is reasoning.
    if (has(use, "embedding") || has(name, "embed") || has(name, "bge")) return LlmUseCase::embedding;
    if (has(use, "analysis") || has(use, "summary") || has(use, "feedback")) return LlmUseCase::analysis;
    if (has(name, "code") || has(use, "code") || has(use, "coding")) return LlmUseCase::coding;
    if (has(use, "vision") || has(use, "multimodal")) return LlmUseCase::multimodal;
    if (has(use, "reason") || has(use, "chain-of-thought") || has(name, "deepseek-r1")) return LlmUseCase::reasoning;
    if (has(use, "chat") || has(use, "instruction")) return LlmUseCase::chat;
    return LlmUseCase::general;
}

double LocalLlmScorer::quantBpp(const QString &q) { return pick(q, &QuantRow::bpp, kDefaultBpp); }
double LocalLlmScorer::quantBytesPerParam(const QString &q) { return pick(q, &QuantRow::bytesPerParam, kDefaultBytes); }
double LocalLlmScorer::quantSpeedMultiplier(const QString &q) { return pick(q, &QuantRow::speed, kDefaultSpeed); }
double LocalLlmScorer::quantQualityPenalty(const QString &q) { return pick(q, &QuantRow::penalty, kDefaultPenalty); }

double LocalLlmScorer::estimateMemoryGb(const LocalLlmModel &model, const QString &quantization, int contextLength) {
    const double p = paramsB(model);
    // One part grows with the quantization, one with the context length, and 0.5 GB is fixed. 7B
    // in Q4_K_M at 4096 gives 4.06 + 0.23 + 0.5, about 4.79 GB.
    return quantBpp(quantization) * p + p * 0.000008 * contextLength + 0.5;
}

std::optional<double> LocalLlmScorer::gpuMemoryBandwidthGbps(const QString &gpuName) {
    // Searched from the top for the first needle contained in the name, so a longer needle must
    // stand before its own prefix: with "4060" first, a 4060 Ti would get 272 instead of 288.
    // Needles must be lower case, as the name is lowered before the search.
    static const std::pair<const char *, double> kTable[] = {
        {"4090", 1008.0},        {"4080", 716.8},         {"4070 ti", 504.2},      {"4070", 504.2},
        {"4060 ti", 288.0},      {"4060", 272.0},         {"3090", 936.2},         {"3080", 760.3},
        {"3070", 448.0},         {"3060", 360.0},         {"a100", 2039.0},        {"h100", 3350.0},
        {"apple m4 max", 546.0}, {"apple m4 pro", 273.0}, {"apple m4", 120.0},     {"apple m3 max", 400.0},
        {"apple m3 pro", 200.0}, {"apple m3", 100.0},     {"apple m2 ultra", 800.0}, {"apple m2 max", 400.0},
        {"apple m2 pro", 200.0}, {"apple m2", 100.0},     {"apple m1 ultra", 800.0}, {"apple m1 max", 400.0},
        {"apple m1 pro", 200.0}, {"apple m1", 68.25},
    };
    const QString name = gpuName.toLower();
    for (const auto &[needle, value] : kTable)
        if (name.contains(QLatin1String(needle))) return value;
    return std::nullopt;
}

ModelFit LocalLlmScorer::analyzeWithContextLimit(const LocalLlmModel &model, const SystemHardware &hw) {
    const LlmUseCase useCase = useCaseOf(model);
    Path path = executionPath(model, hw);
    // The catalogue minimum for the chosen memory can raise the estimate but never lower it.
    double required = path.mode == RunMode::gpu ? std::max(path.required, model.minVramGb) : std::max(path.required, model.minRamGb);
    // A discrete GPU that is too small, by the estimate or by minVramGb, hands the model over to
    // RAM. The requirement is rebuilt from the plain estimate so that the VRAM minimum no longer
    // counts.
    if (path.mode == RunMode::gpu && hw.hasGpu && !hw.unifiedMemory && required > path.available) {
        path = {hw.availableRamGb, path.required, RunMode::cpuOffload};
        required = std::max(path.required, model.minRamGb);
    }
    const double a = path.available;
    FitLevel level;
    // Up to 10 percent over is still marginal: against 8 GB, 8.5 is marginal and 9 is too tight.
    if (required > a) level = required > 1.1 * a ? FitLevel::tooTight : FitLevel::marginal;
    // Off the GPU a model is at best a tight fit, unless the processor is the accelerator itself.
    else if (path.mode != RunMode::gpu && !(path.mode == RunMode::cpuOnly && hw.processorIsAccelerator)) level = FitLevel::marginal;
    else if (model.recommendedRamGb <= a) level = FitLevel::perfect;
    else level = a >= 1.2 * required ? FitLevel::good : FitLevel::marginal;

    ModelFit fit;
    fit.model = model;
    fit.fitLevel = level;
    fit.runMode = path.mode;
    fit.memoryRequiredGb = required;
    // Uses the mode after the possible move to RAM, and must be set before the components, since
    // speedScore reads it.
    fit.estimatedTps = estimateTps(model, hw, path.mode);
    fit.components = {qualityScore(model, useCase), speedScore(fit.estimatedTps, useCase), fitScore(required, a),
                      contextScore(model.contextLength, useCase)};
    fit.score = weightedScore(fit.components, useCase);
    return fit;
}

std::vector<ModelFit> LocalLlmScorer::rankByScore(std::vector<ModelFit> fits) {
    std::stable_sort(fits.begin(), fits.end(), [](const ModelFit &a, const ModelFit &b) {
        const bool aTight = a.fitLevel == FitLevel::tooTight;
        const bool bTight = b.fitLevel == FitLevel::tooTight;
        // The fit level outranks the score: a tooTight model with 70 points still comes after a
        // marginal one with 40.
        if (aTight != bTight) return !aTight;
        return a.score > b.score;
    });
    return fits;
}

// Expects the order rankByScore produces. Offloaded models never qualify, as they are marginal at
// best, so the result is empty when no model reaches good.
std::optional<ModelFit> LocalLlmScorer::bestFit(const std::vector<ModelFit> &ranked) {
    for (const auto &fit : ranked)
        if (fit.fitLevel == FitLevel::perfect || fit.fitLevel == FitLevel::good) return fit;
    return std::nullopt;
}
