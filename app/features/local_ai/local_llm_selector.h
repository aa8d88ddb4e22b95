#pragma once

#include "features/local_ai/local_llm_scorer.h"
#include "features/local_ai/system_hardware_service.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

struct ModelSelectionResult {
    std::vector<ModelFit> ranked;
    std::optional<ModelFit> best;
};

// Scores catalogue models against this machine and recommends one. The hardware is detected once
// per selector and reused, so rescoring costs no probes.
class LocalLlmSelector : public QObject {
    Q_OBJECT
public:
    explicit LocalLlmSelector(QObject *parent = nullptr);
    // Scores against a given snapshot instead of the detected machine (tests, diagnostics).
    LocalLlmSelector(SystemHardware hardware, QObject *parent = nullptr);

    QCoro::Task<ModelFit> scoreModel(LocalLlmModel model);
    QCoro::Task<ModelSelectionResult> selectBestModel(std::vector<LocalLlmModel> models);
    // Whether this machine's memory holds at least one of `models` (a fit short of too tight).
    bool anyFits(const std::vector<LocalLlmModel> &models);

private:
    const SystemHardware &hardware();
    std::unique_ptr<SystemHardwareService> service_;
    std::optional<SystemHardware> injected_;
};
