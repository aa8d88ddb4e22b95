/*
 * Rates language models against one hardware description, taken either from a detection service or
 * from a snapshot handed in at construction. The entry points fetch it through hardware() and pass
 * it to LocalLlmScorer, so single scoring, the any-fit check and the full ranking share one
 * measure. The ranking also logs its winner, or a warning when nothing fits.
 */
#include "local_llm_selector.h"

#include "runtime/logger.h"

#include <algorithm>

LocalLlmSelector::LocalLlmSelector(QObject *parent)
    : QObject(parent), service_(std::make_unique<SystemHardwareService>()) {}

LocalLlmSelector::LocalLlmSelector(SystemHardware hardware, QObject *parent)
    : QObject(parent), injected_(std::move(hardware)) {}

// Each constructor fills just one of the two sources, so service_ is null when a snapshot was
// injected and must not be used then.
const SystemHardware &LocalLlmSelector::hardware() { return injected_ ? *injected_ : service_->detect(); }

QCoro::Task<ModelFit> LocalLlmSelector::scoreModel(LocalLlmModel model) {
    co_return LocalLlmScorer::analyzeWithContextLimit(model, hardware());
}

bool LocalLlmSelector::anyFits(const std::vector<LocalLlmModel> &models) {
    const SystemHardware &hw = hardware();
    return std::any_of(models.begin(), models.end(), [&hw](const LocalLlmModel &model) {
        return LocalLlmScorer::analyzeWithContextLimit(model, hw).fitLevel != FitLevel::tooTight;
    });
}

QCoro::Task<ModelSelectionResult> LocalLlmSelector::selectBestModel(std::vector<LocalLlmModel> models) {
    const SystemHardware &hw = hardware();
    logger().i(QStringLiteral("[LocalLlmSelector] Evaluating %1 models on: %2").arg(models.size()).arg(hw.toString()));
    std::vector<ModelFit> fits;
    fits.reserve(models.size());
    for (const auto &model : models) fits.push_back(LocalLlmScorer::analyzeWithContextLimit(model, hw));
    ModelSelectionResult result;
    result.ranked = LocalLlmScorer::rankByScore(std::move(fits));
    result.best = LocalLlmScorer::bestFit(result.ranked);
    // An empty best is a normal outcome, so callers must test it before reading it.
    if (!result.best) {
        logger().w(QStringLiteral("[LocalLlmSelector] No models fit on this hardware"));
    } else {
        logger().i(QStringLiteral("[LocalLlmSelector] Best model: %1 (score: %2, %3, %4 tok/s)")
                       .arg(result.best->model.name, QString::number(result.best->score, 'f', 1),
                            fitLevelLabel(result.best->fitLevel), QString::number(result.best->estimatedTps, 'f', 1)));
    }
    co_return result;
}
