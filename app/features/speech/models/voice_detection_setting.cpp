/*
 * Keeps the page's two voice detection values, the switch and the threshold, in step with the
 * stored Whisper configuration. restore() reads them once into the members. The setters change a
 * member, emit changed() and then start save(), which reads the configuration again and writes it
 * back with both values replaced. Both coroutines can outlive the object, so they watch it through
 * a QPointer and test that after waiting, before they touch members or show toasts. Store failures
 * are caught inside the coroutines: restore() logs them and save() shows an error toast.
 */
#include "features/speech/models/voice_detection_setting.h"

#include "features/speech/models/speech_options.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[TranscriptionSettings] ");

}  // namespace

VoiceDetectionSetting::VoiceDetectionSetting(std::shared_ptr<Store> store, std::shared_ptr<SpeechSettingsToasts> toasts,
                                             QObject *parent)
    : QObject(parent), store_(std::move(store)), toasts_(std::move(toasts)) {
    if (!store_ || !toasts_) throw std::invalid_argument("VoiceDetectionSetting needs its store and toasts");
}

double VoiceDetectionSetting::normalizeThreshold(double value) { return speech_options::normalizeVadThreshold(value); }

// The band edges lie halfway between tenths, so a value such as 0.6 keeps its label despite
// floating-point rounding. A normalized 0.5 is not below 0.45 but is below 0.55, which gives
// "Balanced". sensitivityDescription() uses the same edges, and the two must change together or
// label and text will disagree.
QString VoiceDetectionSetting::sensitivityLabel(double value) {
    const double v = normalizeThreshold(value);
    if (v < 0.45) return QStringLiteral("High sensitivity");
    if (v < 0.55) return QStringLiteral("Balanced");
    if (v < 0.65) return QStringLiteral("Moderate filtering");
    if (v < 0.75) return QStringLiteral("High filtering");
    return QStringLiteral("Maximum filtering");
}

QString VoiceDetectionSetting::sensitivityDescription(double value) {
    const double v = normalizeThreshold(value);
    if (v < 0.45) return QStringLiteral("Captures quiet speakers but may include more ambient sound.");
    if (v < 0.55) return QStringLiteral("Balanced capture that works for most rooms.");
    if (v < 0.65) return QStringLiteral("Filters moderate background noise while keeping voices clear.");
    if (v < 0.75) return QStringLiteral("Strong filtering for noisier spaces; softer voices may be clipped.");
    return QStringLiteral("Maximum filtering for very noisy environments.");
}

void VoiceDetectionSetting::setEnabled(bool enabled) {
    enabled_ = enabled;
    emit changed();
    fireAndForget(save(true), kTag + QStringLiteral("Failed to save voice detection"), FailureLogLevel::Warning);
}

// A drag calls this with final false, which moves the shown value without touching the store; the
// closing call with final true writes it once. That save passes false, so success stays quiet, but
// a failure still shows the error toast.
void VoiceDetectionSetting::setThreshold(double value, bool final) {
    threshold_ = normalizeThreshold(value);
    emit changed();
    if (final) fireAndForget(save(false), kTag + QStringLiteral("Failed to save voice detection"), FailureLogLevel::Warning);
}

QCoro::Task<void> VoiceDetectionSetting::restore() {
    QPointer<VoiceDetectionSetting> self(this);
    // These defaults match the member initializers and stand when nothing is stored or reading
    // fails.
    bool enabled = true;
    double threshold = 0.4;
    try {
        auto reading = store_->readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            const speech_options::WhisperVadSetting parsed = speech_options::parseWhisperVadConfig(stored->toUtf8());
            // Thrown before either local is assigned, so a configuration with an error leaves both
            // defaults in place, not a mix of stored and default values.
            if (parsed.error) throw std::runtime_error(parsed.error->toStdString());
            enabled = parsed.enabled;
            threshold = parsed.threshold;
        }
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Failed to load Whisper VAD configuration: ") + QString::fromUtf8(e.what()));
    }
    // The object may have been destroyed while the read was waiting; from here on members are
    // written.
    if (!self) co_return;
    enabled_ = enabled;
    threshold_ = normalizeThreshold(threshold);
}

QCoro::Task<void> VoiceDetectionSetting::save(bool showToast) {
    QPointer<VoiceDetectionSetting> self(this);
    // Both values are copied before the first wait, so this save writes what was chosen when it
    // was called, even if the user changes something meanwhile.
    const double threshold = normalizeThreshold(threshold_);
    const bool enabled = enabled_;
    // The user's choice is saved even when the page closes meanwhile, so the save holds its own
    // copies of what it calls; only the toasts need the page.
    const std::shared_ptr<Store> store = store_;
    const std::shared_ptr<SpeechSettingsToasts> toasts = toasts_;
    try {
        // The stored configuration keeps its other entries; defaults fill what is missing.
        QJsonObject config{{"model", "base"}, {"vadEnabled", true}, {"vadThreshold", 0.4}};
        auto reading = store->readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            // Text that does not parse becomes an empty document, whose object is empty, so the
            // defaults above are written with the user's two values.
            const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(stored->toUtf8()).value_or(QJsonDocument());
            const QJsonObject previous = doc.object();
            for (auto it = previous.begin(); it != previous.end(); ++it) config[it.key()] = it.value();
        }
        config.remove(QStringLiteral("offlineDiarization"));
        // Set after the merge, since the stored entries copied above would otherwise put the old
        // switch and threshold back.
        config[QStringLiteral("vadEnabled")] = enabled;
        config[QStringLiteral("vadThreshold")] = threshold;
        auto writing = store->writeWhisperConfig(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        co_await std::move(writing);
        if (self && showToast)
            toasts->successToast(QStringLiteral("Settings Updated"), QStringLiteral("Voice activity detection preferences saved"));
    } catch (const std::exception &e) {
        if (self)
            toasts->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to update VAD settings: ") + QString::fromUtf8(e.what()));
    }
}
