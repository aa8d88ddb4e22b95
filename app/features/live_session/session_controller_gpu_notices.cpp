// The Whisper model check before the engine loads (are its files on disk, is there room for the
// missing ones), and the notices the on-device speech engine's start-up message asks for: a failed
// initialisation, a smaller model than the one selected, a fall-back to the processor and a
// graphics driver that crashed while the engine probed it.
#include "features/live_session/session_controller.h"

#include "crash_reports/crash_report_client.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "core/files/storage_checker.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const QLatin1String kDowngraded("GPU_MODEL_DOWNGRADED:");
const QLatin1String kFallback("GPU_FALLBACK:");
const QLatin1String kFallbackCpu("GPU_FALLBACK_CPU:");
const QLatin1String kDriverCrash("GPU_DRIVER_CRASH:");

}  // namespace

QString SessionControllerRules::windowsModelTierLabel(const QString &tier) {
    if (tier.isEmpty()) return QStringLiteral("selected");
    if (tier == QLatin1String("small")) return QStringLiteral("Small");
    if (tier == QLatin1String("regular")) return QStringLiteral("Regular");
    if (tier == QLatin1String("large")) return QStringLiteral("Large");
    return tier;
}

std::optional<QString> SessionControllerRules::gpuFallbackDescription(const std::optional<QString> &reasonCode) {
    if (reasonCode == QLatin1String("GPU_INIT_FAILED")) return QStringLiteral("GPU initialization failed, using CPU mode (slower performance)");
    if (reasonCode == QLatin1String("VRAM_INSUFFICIENT")) return QStringLiteral("Insufficient GPU memory, using CPU mode (slower performance)");
    return std::nullopt;
}

SessionController::EngineNotice SessionControllerRules::initFailedNotice(const QString &message) {
    const QString detail = message.mid(12);
    logger().e(QStringLiteral("Initialization failed: %1").arg(detail));
    return {QStringLiteral("Initialization Failed"),
            QStringLiteral("Could not initialize speech recognition: %1\n\nPlease try restarting the app or contact support if the issue "
                           "persists.").arg(detail)};
}

std::optional<SessionController::EngineNotice> SessionControllerRules::engineNoticeAfterInit(const QString &message) {
    if (message.startsWith(kDowngraded)) {
        const QStringList parts = message.split(QLatin1Char(':'));
        const QString tier = parts.size() >= 2 ? parts[1] : QString();
        const QString file = parts.size() >= 3 ? parts[2] : QString();
        logger().w(QStringLiteral("[GPU_MODEL_DOWNGRADED] tier=%1 file=%2").arg(tier, file));
        QString text = QStringLiteral("Rozi switched to the %1 model because the requested model could not allocate enough GPU memory.")
                           .arg(windowsModelTierLabel(tier));
        if (!file.isEmpty()) text += QStringLiteral("\n(Model file: %1)").arg(file);
        return EngineNotice{QStringLiteral("Model Unavailable"), text};
    }
    if (message.startsWith(kFallback) || message.startsWith(kFallbackCpu)) {
        std::optional<QString> mode;
        std::optional<QString> reason;
        QString text;
        if (message.startsWith(kFallbackCpu)) {
            const QString rest = message.mid(kFallbackCpu.size());
            const qsizetype colon = rest.indexOf(QLatin1Char(':'), 1);
            if (colon > 0) {
                reason = rest.left(colon).trimmed();
                text = rest.mid(colon + 1).trimmed();
            } else {
                text = rest.trimmed();
            }
            mode = QStringLiteral("CPU");
        } else {
            const QStringList parts = message.split(QLatin1Char(':'));
            if (parts.size() < 3) {
                text = QStringLiteral("GPU fallback engaged (mode unknown).");
            } else {
                mode = parts[1].trimmed();
                text = parts.mid(2).join(QLatin1Char(':')).trimmed();
            }
        }
        logger().w(QStringLiteral("[GPU_FALLBACK] Mode: %1, reason: %2, message: %3")
                       .arg(mode.value_or(QStringLiteral("unknown")), reason.value_or(QStringLiteral("unknown")), text));
        if (reason == QLatin1String("NO_GPU_DEVICE")) return std::nullopt;
        return EngineNotice{QStringLiteral("Using CPU Mode"), gpuFallbackDescription(reason).value_or(text)};
    }
    if (message.startsWith(kDriverCrash)) {
        QString gpu = QStringLiteral("Unknown GPU");
        const QJsonDocument doc =
            JsonVariant::parseText<QJsonDocument>(message.mid(kDriverCrash.size()).toUtf8()).value_or(QJsonDocument());
        if (!doc.isObject()) {
            logger().w(QStringLiteral("[GPU_DRIVER_CRASH] Could not read the probe's report"));
        } else {
            const QString name = doc.object().value(QStringLiteral("gpuName")).toString().trimmed();
            if (!name.isEmpty()) gpu = name;
        }
        logger().w(QStringLiteral("GPU driver crash detected during probe for %1").arg(gpu));
        return EngineNotice{QStringLiteral("GPU Error Detected"),
                            QStringLiteral("The GPU driver for %1 crashed while preparing Whisper. Rozi switched to CPU mode for stability. "
                                           "Please update your graphics drivers and restart the app.").arg(gpu)};
    }
    return std::nullopt;
}

// ---- the GPU memory dialog

std::optional<SessionController::GpuMemoryFigures> SessionControllerRules::vramInsufficientFigures(const QString &message) {
    const QStringList parts = message.split(QLatin1Char(':'));
    GpuMemoryFigures figures{QStringLiteral("?"), QStringLiteral("1.6")};
    // An amount left empty counts as left out; one that is there must be a number.
    const auto amount = [&parts](qsizetype index, QString &into) {
        if (parts.size() <= index || parts[index].trimmed().isEmpty()) return true;
        bool number = false;
        parts[index].trimmed().toDouble(&number);
        if (number) into = parts[index].trimmed();
        return number;
    };
    if (!amount(1, figures.availableGb) || !amount(2, figures.requiredGb)) return std::nullopt;
    return figures;
}

QVariantMap SessionController::gpuMemoryNotice() const {
    if (!gpuMemoryNotice_) return {};
    return {{QStringLiteral("availableGb"), gpuMemoryNotice_->availableGb}, {QStringLiteral("requiredGb"), gpuMemoryNotice_->requiredGb}};
}

void SessionController::handleVramInsufficientError(const GpuMemoryFigures &figures, StartRequest retry, SpeechEngine *engine) {
    if (!LocalizationManager::current()) {
        logger().e(QStringLiteral("VRAM warning dialog skipped - no active context available"));
        fireAndForget(
            [] {
                return CrashReportClient::instance().captureMessage(QStringLiteral("VRAM warning dialog not shown: no active context"),
                                                                    CrashLevel::Warning);
            },
            QStringLiteral("Reporting the skipped VRAM warning dialog failed"));
        return;
    }
    logger().e(QStringLiteral("VRAM insufficient: have %1GB, need %2GB").arg(figures.availableGb, figures.requiredGb));
    gpuMemoryRetry_ = std::move(retry);
    gpuMemoryRetryUid_ = currentUid();
    gpuMemoryEngine_ = engine;
    gpuMemoryNotice_ = figures;
    emit gpuMemoryNoticeChanged();
}

void SessionController::useRecommendedWhisperModel() { retryStartAfterGpuMemoryNotice(live_session::WhisperNextInit::autoDowngrade); }

void SessionController::continueDespiteGpuMemory() {
    const QString tier = services_.settings->whisperModelTier();
    logger().w(QStringLiteral("[VRAM] User chose to continue despite the GPU memory warning (selected model: %1)").arg(tier));
    try {
        CrashBreadcrumb crumb;
        crumb.message = QStringLiteral("VRAM check bypassed by user");
        crumb.category = QStringLiteral("gpu");
        crumb.level = CrashLevel::Warning;
        crumb.timestamp = Clock::instance().now().toUTC();
        crumb.data = nlohmann::ordered_json{{"selectedModel", tier.toStdString()}};
        CrashReportClient::instance().addBreadcrumb(std::move(crumb));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[VRAM] Could not record the bypass breadcrumb"), e);
    }
    retryStartAfterGpuMemoryNotice(live_session::WhisperNextInit::bypassVramCheck);
}

void SessionController::dismissGpuMemoryNotice() { retryStartAfterGpuMemoryNotice(std::nullopt); }

// Closes the dialog; with an answer the engine is told and the refused start runs again, from its
// guards on.
void SessionController::retryStartAfterGpuMemoryNotice(std::optional<live_session::WhisperNextInit> how) {
    std::optional<StartRequest> retry = std::exchange(gpuMemoryRetry_, std::nullopt);
    const QPointer<SpeechEngine> engine = std::exchange(gpuMemoryEngine_, nullptr);
    if (std::exchange(gpuMemoryNotice_, std::nullopt)) emit gpuMemoryNoticeChanged();
    if (!how || !retry) return;
    if (std::exchange(gpuMemoryRetryUid_, QString()) != currentUid()) {
        // Another account since the refusal: its start is not this account's to run.
        logger().w(QStringLiteral("[VRAM] The account changed since the GPU memory warning; the start is not retried"));
        return;
    }
    if (engine) {
        try {
            services_.engines->prepareWhisperNextInit(engine, *how);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[VRAM] Could not prepare the engine's next initialization"), e);
        }
    }
    fireAndForget(startSession(std::move(*retry)), QStringLiteral("[SessionStart] Retry after the GPU memory warning failed"));
}

// ---- the model check of the start

SessionController::ModelFilesOnDisk SessionControllerRules::resolveModelFilesOnDisk(bool largeOnDisk, const QString &modelName,
                                                                               const QString &shortContextModel, bool shortOnDisk) {
    if (!modelName.contains(QLatin1String("large"))) return {shortOnDisk, modelName};
    if (!largeOnDisk) return {false, modelName};
    if (shortContextModel == modelName || shortOnDisk) return {true, modelName};
    // The large file is there; only the live-context copy is missing, so only its size is needed.
    return {false, shortContextModel};
}

bool SessionControllerRules::isBundledModelLengthSufficient(qint64 lengthBytes, const QString &modelName) {
    const int expectedMB = StorageChecker::modelSizeMB(modelName).value_or(100);
    const auto threshold = static_cast<qint64>(std::llround(double(expectedMB) * 0.9 * 1024.0 * 1024.0));
    return lengthBytes >= threshold;
}

bool SessionControllerRules::isBundledModelOnDisk(const QString &directory, const QString &name) {
    try {
        const QFileInfo file(QDir(directory).filePath(name));
        if (!file.exists() || !file.isFile()) return false;
        return isBundledModelLengthSufficient(file.size(), name);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[StorageCheck] Error checking bundled model %1: %2").arg(name, QString::fromUtf8(e.what())));
        return false;
    }
}

QCoro::Task<SessionController::ModelFilesOnDisk> SessionController::checkModelFilesOnDisk(live_session::WhisperModelFiles files) {
    const QString modelName = files.model;
    try {
        ModelFilesOnDisk result;
        if (modelName.contains(QLatin1String("large"))) {
            QCoro::Task<bool> asking = services_.engines->largeModelDownloaded(modelName);
            const bool largeOnDisk = co_await std::move(asking);
            const QString shortName = files.shortContextModel;
            const bool shortOnDisk = shortName == modelName ? largeOnDisk : isBundledModelOnDisk(files.bundledDirectory, shortName);
            result = resolveModelFilesOnDisk(largeOnDisk, modelName, shortName, shortOnDisk);
        } else {
            result = {isBundledModelOnDisk(files.bundledDirectory, modelName), modelName};
        }
        logger().i(QStringLiteral("[StorageCheck] Model on-disk result for %1: allOnDisk=%2, modelNameForSizing=%3")
                       .arg(modelName, result.allOnDisk ? QStringLiteral("true") : QStringLiteral("false"), result.modelNameForSizing));
        co_return result;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[StorageCheck] Model check failed for %1").arg(modelName), e);
        co_return ModelFilesOnDisk{false, modelName};
    }
}

QCoro::Task<bool> SessionController::checkModelStorage(live_session::WhisperModelFiles files) {
    QPointer self(this);
    QCoro::Task<ModelFilesOnDisk> checking = checkModelFilesOnDisk(std::move(files));
    const ModelFilesOnDisk onDisk = co_await std::move(checking);
    if (!self) co_return false;
    const StorageCheckResult result = StorageChecker::checkAvailableSpace(onDisk.modelNameForSizing, std::nullopt, onDisk.allOnDisk);
    if (!result.shouldProceed()) {
        if (!hasShownStorageWarning_) {
            hasShownStorageWarning_ = true;
            ToastService::showError(QStringLiteral("Storage Space Warning"),
                                    ToastService::described(result.warningMessage() + QStringLiteral("\n\nPlease free up space first.")));
        }
        co_return false;
    }
    if (result.checkFailed) {
        logger().w(QStringLiteral("Storage check failed, proceeding with session start"));
        ToastService::showWarning(QStringLiteral("Storage Check"), ToastService::described(QStringLiteral("Unable to verify storage space. Proceeding...")));
    } else if (result.isLowStorage() && !hasShownStorageWarning_) {
        logger().w(QStringLiteral("Low storage warning: %1MB available, threshold %2MB")
                       .arg(result.availableMB)
                       .arg(result.requiredMB + StorageChecker::kLowStorageHeadroomMB));
        // Only with a screen to show it on.
        if (LocalizationManager *manager = LocalizationManager::current()) {
            hasShownStorageWarning_ = true;
            const AppLocalizations texts = manager->localizations();
            ToastService::showWarning(texts.storageRunningLowTitle(), ToastService::described(texts.storageRunningLowDescription(result.availableMB)));
        }
    }
    co_return true;
}

void SessionController::setGpuMemoryNotice(GpuMemoryFigures figures) {
    gpuMemoryNotice_ = std::move(figures);
    emit gpuMemoryNoticeChanged();
}
