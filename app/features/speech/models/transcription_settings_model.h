#pragma once

#include "features/speech/models/provider_config_form.h"
#include "features/speech/models/provider_form_save.h"
#include "features/speech/models/speech_option_availability.h"
#include "features/speech/models/speech_options.h"
#include "features/speech/models/voice_detection_setting.h"
#include "features/speech/cloud/stt_types.h"

#include <QObject>
#include <QPointer>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Settings;
class DesktopSpeechDefaultService;
class DesktopSpeechDownloads;
class SpeechModelAssets;
class STTProviderManager;
class SecureStorageService;
class WhisperEngine;
class ClockTimer;

namespace settings_ports {
class UserProfile;
}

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
    // The provider form: the cloud provider being set up (a pending choice) or else the selected one.
    Q_PROPERTY(QString formProviderId READ formProviderId NOTIFY formChanged)
    Q_PROPERTY(bool formIsCloud READ formIsCloud NOTIFY formChanged)
    Q_PROPERTY(QString formProviderName READ formProviderName NOTIFY formChanged)
    Q_PROPERTY(QVariantList configFields READ configFields NOTIFY formChanged)
    Q_PROPERTY(bool hasProviderSettings READ hasProviderSpecificSettings NOTIFY formChanged)
    Q_PROPERTY(int formToken READ formToken NOTIFY formChanged)
    Q_PROPERTY(QString apiKeyText READ apiKeyText NOTIFY apiKeyChanged)
    Q_PROPERTY(bool showApiKey READ showApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool apiKeyRevealAllowed READ apiKeyRevealAllowed NOTIFY apiKeyChanged)
    Q_PROPERTY(QString maxDurationText READ maxDurationText NOTIFY maxDurationChanged)
    Q_PROPERTY(bool savingConfig READ savingConfig NOTIFY saveStateChanged)
    Q_PROPERTY(bool configSaved READ configSaved NOTIFY saveStateChanged)
    Q_PROPERTY(bool testingConnection READ testingConnection NOTIFY saveStateChanged)
    Q_PROPERTY(bool providerChangeNotice READ providerChangeNotice NOTIFY formChanged)
public:
    // What the page reads and changes around it; the Whisper configuration is the voice detection's
    // store, the toasts are the speech settings' own.
    class Sources : public VoiceDetectionSetting::Store, public SpeechSettingsToasts {
    public:
        virtual Settings *settings() const = 0;
        virtual QCoro::Task<std::optional<QString>> selectedProvider() = 0;
        // Stores the selected provider, then makes it the provider manager's choice.
        virtual QCoro::Task<void> commitProvider(QString id) = 0;
        // The provider manager whose choice the page follows; none when there is none to follow.
        virtual STTProviderManager *providerManager() const = 0;
        virtual QCoro::Task<bool> isLargeModelInstalled() = 0;
        // The platform's provider of the Whisper base and small models; none where they ship
        // with the program (then they count as installed).
        virtual SpeechModelAssets *speechModels() const = 0;
        // Each none where the platform has no managed default.
        virtual DesktopSpeechDefaultService *defaultService() const = 0;
        virtual DesktopSpeechDownloads *downloads() const = 0;
        virtual std::optional<QString> meetingLanguage() const = 0;
        // The keychain-backed store of provider choice, keys and time limit; none when absent.
        virtual SecureStorageService *storage() = 0;
        // The platform's URL opener (the provider's key page).
        virtual void openUrl(const QUrl &url) = 0;
        // Read once, when the page is made.
        virtual SpeechPlatformGates gates() const = 0;
    };
    // The App's: the services start-up installed, asked at each use; the toasts, the platform's URL
    // opener and the platform's gates for the user's language when made.
    class AppSources : public Sources {
    public:
        AppSources();
        ~AppSources() override;
        Settings *settings() const override;
        QCoro::Task<std::optional<QString>> selectedProvider() override;
        QCoro::Task<void> commitProvider(QString id) override;
        STTProviderManager *providerManager() const override;
        QCoro::Task<std::optional<QString>> readWhisperConfig() override;
        QCoro::Task<void> writeWhisperConfig(QString json) override;
        QCoro::Task<bool> isLargeModelInstalled() override;
        SpeechModelAssets *speechModels() const override;
        DesktopSpeechDefaultService *defaultService() const override;
        DesktopSpeechDownloads *downloads() const override;
        std::optional<QString> meetingLanguage() const override;
        void successToast(const QString &title, const QString &description) override;
        void errorToast(const QString &title, const QString &description) override;
        void warningToast(const QString &title, const QString &description) override;
        void infoToast(const QString &title, const QString &description) override;
        // The installed store; a page made without one keeps a store of its own.
        SecureStorageService *storage() override;
        void openUrl(const QUrl &url) override;
        SpeechPlatformGates gates() const override { return gates_; }

    private:
        SpeechPlatformGates gates_;
        std::unique_ptr<SecureStorageService> own_;
    };
    // The App's speech services the page works on; start-up installs them once it has made them all.
    // Any may be missing (a platform without the managed default, a page made outside the App).
    struct AppServices {
        QPointer<STTProviderManager> providers;
        QPointer<SecureStorageService> storage;
        QPointer<WhisperEngine> whisper;
        QPointer<SpeechModelAssets> speechModels;
        QPointer<DesktopSpeechDefaultService> defaultService;
        QPointer<DesktopSpeechDownloads> downloads;
        QPointer<settings_ports::UserProfile> users;
    };
    static void setAppServices(AppServices services);

    explicit TranscriptionSettingsModel(QObject *parent = nullptr);
    // `sources` must not be null; a save or a connection test still running when the page goes
    // keeps them.
    explicit TranscriptionSettingsModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    static double normalizeVadThreshold(double value);
    static QString vadSensitivityLabel(double value);
    static QString vadSensitivityDescription(double value);
    static QString transcriptSpeedText(TranscriptSpeed speed);

    QVariantList options() const;
    bool whisperSelected() const { return providerId_ == QLatin1String("whisper"); }
    bool vadEnabled() const { return vad_->enabled(); }
    double vadThreshold() const { return vad_->threshold(); }
    QString vadLabel() const { return vadSensitivityLabel(vad_->threshold()); }
    QString vadDescription() const { return vadSensitivityDescription(vad_->threshold()); }
    int transcriptSpeed() const;
    QString transcriptSpeedDescription() const;
    bool defaultCardVisible() const;
    QString defaultCardText() const;
    double defaultCardProgress() const;
    bool loaded() const { return loaded_; }

    // Reads the stored choices; the page calls it once shown.
    QCoro::Task<void> load();
    Q_INVOKABLE void reload();
    // The card's tap and its Download, Set up and Retry buttons; one action per option at a time.
    Q_INVOKABLE void chooseOption(const QString &id);
    // The card's Cancel: stops the transfer the user started.
    Q_INVOKABLE void cancelOption(const QString &id);
    Q_INVOKABLE void setVadEnabled(bool enabled);
    // While dragging `final` is false: the value follows without a save.
    Q_INVOKABLE void setVadThreshold(double value, bool final);
    Q_INVOKABLE void setTranscriptSpeed(int speed);
    // The card's Cancel: the user declines the managed download.
    Q_INVOKABLE void cancelDefaultDownload();
    QCoro::Task<void> saveWhisperVadConfig(bool showToast);
    QCoro::Task<void> choose(QString id);

    // ---- provider form, API key and connection test ----
    static constexpr int kSaveDebounceMs = ProviderFormSave::kSaveDebounceMs;
    static constexpr int kDurationClampDelayMs = ProviderFormSave::kDurationClampDelayMs;
    static constexpr int kSavedShownMs = ProviderFormSave::kSavedShownMs;
    static constexpr int kNoticeShownMs = 3000;
    // The page that opens a provider's key: none for local engines and unknown ids.
    static std::optional<QUrl> providerKeyPage(const QString &providerId);
    // Validation text of a typed field value; empty when valid.
    static QString fieldError(const ConfigField &field, const QString &text);

    QString formProviderId() const;
    bool formIsCloud() const;
    QString formProviderName() const;
    QVariantList configFields() const;
    bool hasProviderSpecificSettings() const;
    int formToken() const { return formToken_; }
    QString apiKeyText() const { return save_->apiKeyText(); }
    bool showApiKey() const { return save_->showApiKey(); }
    bool apiKeyRevealAllowed() const { return save_->apiKeyRevealAllowed(); }
    QString maxDurationText() const { return save_->maxDurationText(); }
    bool savingConfig() const { return save_->saving(); }
    bool configSaved() const { return save_->saved(); }
    bool testingConnection() const { return save_->testingConnection(); }
    bool providerChangeNotice() const { return providerChangeNotice_; }
    QString pendingCloudProvider() const { return pendingCloudProvider_; }

    // Working values of the form, read by the fields (they follow `valuesChanged`).
    Q_INVOKABLE QVariant fieldValue(const QString &key) const;
    Q_INVOKABLE QString fieldText(const QString &key) const;
    Q_INVOKABLE QString fieldErrorText(const QString &key) const;
    Q_INVOKABLE void setApiKeyText(const QString &text);
    Q_INVOKABLE void setShowApiKey(bool show);
    Q_INVOKABLE void setMaxDurationText(const QString &text);
    // Toggles, dropdowns and finished slider drags; `save` false only follows a drag.
    Q_INVOKABLE void setFieldValue(const QString &key, const QVariant &value, bool save = true);
    // Text, password and number fields: saved when the text validates.
    Q_INVOKABLE void setFieldText(const QString &key, const QString &text);
    Q_INVOKABLE void testConnection();
    Q_INVOKABLE void openProviderWebsite();
    // The page is closing: every running step stops at its next check.
    Q_INVOKABLE void dispose();

    QCoro::Task<void> loadProviderForm(QString providerId);
    QCoro::Task<bool> saveFullConfiguration(QString providerId);
    QCoro::Task<void> runConnectionTest();
    // A provider chosen on the page: a cloud service without a stored key waits for one.
    QCoro::Task<void> selectProvider(QString providerId);
    QCoro::Task<void> commitPendingCloudProvider();

signals:
    void optionsChanged();
    void vadChanged();
    void speedChanged();
    void defaultChanged();
    void formChanged();
    void apiKeyChanged();
    void maxDurationChanged();
    void saveStateChanged();
    void valuesChanged();
    // A cloud service was chosen without a stored key: the page brings its key field into view.
    void cloudKeyNeeded(const QString &providerId);

private:
    QCoro::Task<void> runOptionAction(QString id);
    QCoro::Task<void> refreshLargeInstalled();
    QCoro::Task<void> refreshProvidedModels();
    QString selectedId() const;
    void watchServices();
    bool mounted() const { return !disposed_; }
    bool ownsProviderForm(const QString &providerId, int token) const;
    void resetConfigSave();
    // A save of the form now shown, which asks the page after each step whether it still shows it.
    ProviderFormSave::SaveRequest saveRequest(const QString &providerId);
    static QCoro::Task<void> commitAwaitingKey(QPointer<TranscriptionSettingsModel> self, QString providerId);
    void scheduleConfigSave();
    void clearProviderForm();
    void setApiKeyLoaded(const std::optional<QString> &key);
    void rebuildOptions();
    SecureStorageService *storage() const;
    QCoro::Task<void> loadFormFor(QString providerId, std::optional<QString> apiKey);
    QCoro::Task<void> commitProvider(QString providerId);
    // Loads the selected provider's form with its stored key.
    QCoro::Task<void> restoreActiveProviderForm();
    void announceProvider(const QString &providerId);
    void publishProvider(const QString &providerId);

    std::shared_ptr<Sources> env_;
    SpeechPlatformGates gates_;
    QString providerId_ = QStringLiteral("whisper");
    VoiceDetectionSetting *vad_ = nullptr;  // a child, made with the page
    bool loaded_ = false;
    QString busyId_;
    std::vector<SpeechOption> options_;
    std::unique_ptr<SpeechOptionAvailability> availability_;  // made once the services are known
    QPointer<DesktopSpeechDefaultService> defaults_;
    QPointer<DesktopSpeechDownloads> downloads_;
    QPointer<SpeechModelAssets> speechModels_;
    QPointer<STTProviderManager> providers_;

    // Provider form state.
    bool disposed_ = false;
    // The user changed the form since it was last reset: a reload leaves it as typed.
    bool formTouched_ = false;
    QString pendingCloudProvider_;
    int selectionGeneration_ = 0;
    int formToken_ = 0;
    ProviderConfigForm form_;
    ProviderFormSave *save_ = nullptr;  // a child, made with the page
    bool providerChangeNotice_ = false;
    ClockTimer *noticeTimer_ = nullptr;
};
