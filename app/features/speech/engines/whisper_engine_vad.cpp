#include "whisper_engine.h"

#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/speech/engines/whisper_bindings.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

// ---- voice detection -----------------------------------------------------------------------------

QCoro::Task<void> WhisperEngine::updateVadConfig(bool enabled, double threshold) {
    vadEnabled_ = enabled;
    if (!enabled && timingLedger_) timingLedger_->invalidate(QStringLiteral("vad_disabled_during_session"));
    vadThreshold_ = std::isfinite(threshold) ? std::clamp(threshold, 0.4, 0.8) : 0.4;
    const quint64 generation = ++vadGeneration_;
    vadPending_ = true;
    // Preparing the model reads its whole asset: that waits for a decode that needs it, so a start
    // that never decodes (the welcome screen) leaves the asset's pages alone.
    if (!enabled || vadModel_->hasPath()) co_await configureVad(generation);
}

QCoro::Task<void> WhisperEngine::configureVad(quint64 generation) {
    QPointer<WhisperEngine> self(this);
    const bool enabled = vadEnabled_;
    const double appliedThreshold = vadThreshold_;
    try {
        std::optional<QString> modelPath;
        if (enabled) modelPath = co_await vadModel_->ensurePath();
        // A setting stored meanwhile replaces this one and applies itself.
        if (!self || generation != vadGeneration_) co_return;
        const QByteArray nativePath = modelPath ? modelPath->toUtf8() : QByteArray();
        whisper_host::configureVad(enabled ? 1 : 0, modelPath ? nativePath.constData() : nullptr, float(appliedThreshold),
                                   250, 100, std::numeric_limits<float>::infinity(), 30, 0.1f);
        logger().i(QStringLiteral("[WhisperEngine] VAD %1 (threshold %2)")
                       .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                       .arg(appliedThreshold, 0, 'f', 2));
    } catch (const std::exception &e) {
        if (self) logger().e(QStringLiteral("[WhisperEngine] Failed to configure VAD"), LogError(e));
    }
    // One try per setting: a model that cannot be prepared leaves the host as it was, and the
    // next setting stored tries again.
    if (self && generation == vadGeneration_) vadPending_ = false;
}

QCoro::Task<void> WhisperEngine::prepareVadForDecode() {
    QPointer<WhisperEngine> self(this);
    while (vadPending_) {
        co_await configureVad(vadGeneration_);
        if (!self) throw WhisperEngineException(QStringLiteral("Whisper engine gone"));
    }
}

QCoro::Task<void> WhisperEngine::applyStoredVadConfig() {
    QPointer<WhisperEngine> self(this);
    bool enabled = true;
    double threshold = 0.4;
    try {
        std::optional<QString> stored;
        stored = co_await hooks_->storedWhisperConfig();
        if (!self) co_return;
        if (stored) {
            const WhisperVadState state = WhisperVadModel::readStoredSetting(*stored);
            enabled = state.enabled;
            threshold = state.threshold;
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[WhisperEngine] Unable to load stored VAD configuration"), LogError(e));
        enabled = true;
        threshold = 0.4;
    }
    co_await updateVadConfig(enabled, threshold);
}
