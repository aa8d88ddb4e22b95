#pragma once

#include "features/speech/models/speech_settings_toasts.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Whisper's voice activity detection as the settings page edits it: on or off and its threshold,
// restored from and saved into the stored Whisper configuration, whose other entries it keeps.
class VoiceDetectionSetting : public QObject {
    Q_OBJECT
public:
    // Where the Whisper configuration is kept.
    class Store {
    public:
        virtual ~Store() = default;
        virtual QCoro::Task<std::optional<QString>> readWhisperConfig() = 0;
        // Stores the configuration; the App's provider manager also applies it to the Whisper engine.
        virtual QCoro::Task<void> writeWhisperConfig(QString json) = 0;
    };

    // Neither may be null; a save still running when the setting goes keeps them.
    VoiceDetectionSetting(std::shared_ptr<Store> store, std::shared_ptr<SpeechSettingsToasts> toasts, QObject *parent = nullptr);

    static double normalizeThreshold(double value);
    static QString sensitivityLabel(double value);
    static QString sensitivityDescription(double value);

    bool enabled() const { return enabled_; }
    double threshold() const { return threshold_; }
    // Each change is saved, the switch with a toast; a threshold being dragged only follows.
    void setEnabled(bool enabled);
    void setThreshold(double value, bool final);

    // Takes the stored configuration over the defaults, without a signal: the page tells when loaded.
    QCoro::Task<void> restore();
    QCoro::Task<void> save(bool showToast);

signals:
    // A change by the user, told before it is saved.
    void changed();

private:
    std::shared_ptr<Store> store_;
    std::shared_ptr<SpeechSettingsToasts> toasts_;
    bool enabled_ = true;
    double threshold_ = 0.4;
};
