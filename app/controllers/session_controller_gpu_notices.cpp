// The notices the on-device speech engine's start-up message asks for: a failed initialisation,
// a smaller model than the one selected, a fall-back to the processor and a graphics driver that
// crashed while the engine probed it.
#include "controllers/session_controller.h"

#include "utils/logger.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QLatin1String kDowngraded("GPU_MODEL_DOWNGRADED:");
// This is no prefix of the processor variant below: after "GPU_FALLBACK" one continues with a
// colon and the other with an underscore. A message can therefore match only one of them.
const QLatin1String kFallback("GPU_FALLBACK:");
const QLatin1String kFallbackCpu("GPU_FALLBACK_CPU:");
const QLatin1String kDriverCrash("GPU_DRIVER_CRASH:");

}  // namespace

// An empty tier gives "selected", so the sentence reads "the selected model". An unknown tier is
// shown as it came.
QString SessionController::windowsModelTierLabel(const QString &tier) {
    if (tier.isEmpty()) return QStringLiteral("selected");
    if (tier == QLatin1String("small")) return QStringLiteral("Small");
    if (tier == QLatin1String("regular")) return QStringLiteral("Regular");
    if (tier == QLatin1String("large")) return QStringLiteral("Large");
    return tier;
}

// An absent or unknown code gives nothing, and the caller then shows the engine's own text.
std::optional<QString> SessionController::gpuFallbackDescription(const std::optional<QString> &reasonCode) {
    if (reasonCode == QLatin1String("GPU_INIT_FAILED")) return QStringLiteral("GPU initialization failed, using CPU mode (slower performance)");
    if (reasonCode == QLatin1String("VRAM_INSUFFICIENT")) return QStringLiteral("Insufficient GPU memory, using CPU mode (slower performance)");
    return std::nullopt;
}

SessionController::EngineNotice SessionController::initFailedNotice(const QString &message) {
    // The first 12 characters are cut off without being checked, so the caller has to know what
    // kind of message it passes. A message no longer than that gives an empty detail.
    const QString detail = message.mid(12);
    logger().e(QStringLiteral("Initialization failed: %1").arg(detail));
    return {QStringLiteral("Initialization Failed"),
            QStringLiteral("Could not initialize speech recognition: %1\n\nPlease try restarting the app or contact support if the issue "
                           "persists.").arg(detail)};
}

// Matches the message by its prefix and builds at most one notice. Any other message gives none.
std::optional<SessionController::EngineNotice> SessionController::engineNoticeAfterInit(const QString &message) {
    if (message.startsWith(kDowngraded)) {
        // "GPU_MODEL_DOWNGRADED:small:model.bin" gives the tier "small", shown as "Small", and the
        // file "model.bin". Missing parts become empty strings, and the file line is then left
        // out.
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
            // For "VRAM_INSUFFICIENT:low memory" the colon is found at 17, which splits the reason
            // from the text. The search starts at 1, so a leading colon does not produce an empty
            // reason; without a later colon everything is text.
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
            // "GPU_FALLBACK:CPU" has only two parts, so it gets the general text and the mode
            // stays unknown.
            if (parts.size() < 3) {
                text = QStringLiteral("GPU fallback engaged (mode unknown).");
            } else {
                mode = parts[1].trimmed();
                // The remaining parts are joined again so that colons in the text survive:
                // "GPU_FALLBACK:CPU:error: 5" gives the mode "CPU" and the text "error: 5".
                text = parts.mid(2).join(QLatin1Char(':')).trimmed();
            }
        }
        logger().w(QStringLiteral("[GPU_FALLBACK] Mode: %1, reason: %2, message: %3")
                       .arg(mode.value_or(QStringLiteral("unknown")), reason.value_or(QStringLiteral("unknown")), text));
        // A machine without a graphics device gets only the log line and no notice.
        if (reason == QLatin1String("NO_GPU_DEVICE")) return std::nullopt;
        // A known reason has its own wording; otherwise the text from the message is shown. The
        // plain fallback message never sets a reason, so it shows its text.
        return EngineNotice{QStringLiteral("Using CPU Mode"), gpuFallbackDescription(reason).value_or(text)};
    }
    if (message.startsWith(kDriverCrash)) {
        // This name stays when the report cannot be parsed, is not an object or has a blank
        // gpuName. The notice is shown in each of these cases.
        QString gpu = QStringLiteral("Unknown GPU");
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(message.mid(kDriverCrash.size()).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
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
