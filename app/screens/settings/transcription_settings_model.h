#pragma once

#include "services/speech_options.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Settings;
class DesktopSpeechDefaultService;
class DesktopSpeechDownloads;
class STTProviderManager;

// The transcription settings page: the speech options with their install and download state, the
// managed default's card, Whisper's voice detection and the transcript speed. Every change goes to
// the service that owns the setting.
class TranscriptionSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)
    Q_PROPERTY(bool whisperSelected READ whisperSelected NOTIFY optionsChanged)
    Q_PROPERTY(bool vadEnabled READ vadEnabled NOTIFY vadChanged)
    Q_PROPERTY(double vadThreshold READ vadThreshold NOTIFY vadChanged)
    Q_PROPERTY(QString vadLabel READ vadLabel NOTIFY vadChanged)
    Q_PROPERTY(QString vadDescription READ vadDescription NOTIFY vadChanged)
    Q_PROPERTY(int transcriptSpeed READ transcriptSpeed NOTIFY speedChanged)
    Q_PROPERTY(QString transcriptSpeedDescription READ transcriptSpeedDescription NOTIFY speedChanged)
    Q_PROPERTY(bool defaultCardVisible READ defaultCardVisible NOTIFY defaultChanged)
    Q_PROPERTY(QString defaultCardText READ defaultCardText NOTIFY defaultChanged)
    Q_PROPERTY(double defaultCardProgress READ defaultCardProgress NOTIFY defaultChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY optionsChanged)
public:
    struct Environment {
        std::function<Settings *()> settings;
        std::function<QCoro::Task<std::optional<QString>>()> selectedProvider;
        // Stores the selected provider, then makes it the provider manager's choice.
        std::function<QCoro::Task<void>(QString id)> commitProvider;
        // The provider manager whose choice the page follows; none when there is none to follow.
        std::function<STTProviderManager *()> providerManager;
        std::function<QCoro::Task<std::optional<QString>>()> readWhisperConfig;
        std::function<QCoro::Task<void>(QString json)> writeWhisperConfig;
        // Brings the Whisper engine in line with the written configuration.
        std::function<QCoro::Task<void>(bool enabled, double threshold)> applyVad;
        std::function<QCoro::Task<bool>()> isLargeModelInstalled;
        std::function<DesktopSpeechDefaultService *()> defaultService;
        std::function<DesktopSpeechDownloads *()> downloads;
        std::function<std::optional<QString>()> meetingLanguage;
        std::function<void(const QString &title, const QString &description)> successToast;
        std::function<void(const QString &title, const QString &description)> errorToast;
        SpeechPlatformGates gates;

        static Environment defaults();
    };

    explicit TranscriptionSettingsModel(QObject *parent = nullptr);
    explicit TranscriptionSettingsModel(Environment environment, QObject *parent = nullptr);

    static double normalizeVadThreshold(double value);
    static QString vadSensitivityLabel(double value);
    static QString vadSensitivityDescription(double value);
    static QString transcriptSpeedText(TranscriptSpeed speed);

    QVariantList options() const;
    bool whisperSelected() const { return providerId_ == QLatin1String("whisper"); }
    bool vadEnabled() const { return vadEnabled_; }
    double vadThreshold() const { return vadThreshold_; }
    QString vadLabel() const { return vadSensitivityLabel(vadThreshold_); }
    QString vadDescription() const { return vadSensitivityDescription(vadThreshold_); }
    int transcriptSpeed() const;
    QString transcriptSpeedDescription() const;
    bool defaultCardVisible() const;
    QString defaultCardText() const;
    double defaultCardProgress() const;
    bool loaded() const { return loaded_; }

    // Reads the stored choices; the page calls it once shown.
    QCoro::Task<void> load();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void chooseOption(const QString &id);
    Q_INVOKABLE void setVadEnabled(bool enabled);
    // While dragging `final` is false: the value follows without a save.
    Q_INVOKABLE void setVadThreshold(double value, bool final);
    Q_INVOKABLE void setTranscriptSpeed(int speed);
    // The card's Cancel: the user declines the managed download.
    Q_INVOKABLE void cancelDefaultDownload();
    QCoro::Task<void> saveWhisperVadConfig(bool showToast);
    QCoro::Task<void> choose(QString id);

signals:
    void optionsChanged();
    void vadChanged();
    void speedChanged();
    void defaultChanged();

private:
    QString selectedId() const;
    void watchServices();

    Environment env_;
    QString providerId_ = QStringLiteral("whisper");
    bool largeInstalled_ = false;
    bool vadEnabled_ = true;
    double vadThreshold_ = 0.4;
    bool loaded_ = false;
    QString busyId_;
    std::vector<SpeechOption> options_;
    QPointer<DesktopSpeechDefaultService> defaults_;
    QPointer<DesktopSpeechDownloads> downloads_;
    QPointer<STTProviderManager> providers_;
};
