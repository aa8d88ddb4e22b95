#pragma once

// The one service through which the App uses speech-to-text providers: the user's choice and every
// provider's configuration (from the keychain), at most one live cloud provider instance, its
// connection, the relay of its transcription events and the cloud time limit. API keys live only in
// their own keychain entries: configurations are held and stored without them.
#include "runtime/registered_service.h"
#include "runtime/clock.h"
#include "features/speech/cloud/stt_provider.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class SerialQueue;
class ClockTimer;
class SecureStorageService;

class STTProviderManager : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(QString selectedProviderId READ selectedProviderId WRITE setSelectedProviderId NOTIFY selectedProviderIdChanged)
    Q_PROPERTY(STTProvider *currentProvider READ currentProvider NOTIFY currentProviderChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(int maxSessionDuration READ maxSessionDuration NOTIFY maxSessionDurationChanged)
    Q_PROPERTY(bool whisperVadEnabled READ whisperVadEnabled NOTIFY whisperVadChanged)
    Q_PROPERTY(double whisperVadThreshold READ whisperVadThreshold NOTIFY whisperVadChanged)
public:
    // What the manager needs of the live session controller at the cloud time limit.
    struct SessionLink {
        std::function<bool()> isSessionActive;
        // Switches the running session to on-device transcription.
        std::function<QCoro::Task<void>()> handOverToLocalTranscription;
    };

    // `secureStorage` is not owned; none means the registered SecureStorageService.
    explicit STTProviderManager(SecureStorageService *secureStorage, QObject *parent = nullptr);
    ~STTProviderManager() override;

    // Starts loading the saved settings (the registry calls it on registration; once only).
    void onInit() override;
    void onClose() override;
    void start() { onInit(); }

    void setSessionLink(SessionLink link) { sessionLink_ = std::move(link); }

    const QString &selectedProviderId() const { return selectedProviderId_; }
    void setSelectedProviderId(const QString &id);
    STTProvider *currentProvider() const { return currentProvider_.get(); }
    bool isConnected() const { return isConnected_; }
    bool isTranscribing() const { return isTranscribing_; }
    int maxSessionDuration() const { return maxSessionDuration_; }
    bool whisperVadEnabled() const { return whisperVadEnabled_; }
    double whisperVadThreshold() const { return whisperVadThreshold_; }

    // Completes when the saved settings are loaded, or after 5 s with a warning. Never fails.
    QCoro::Task<void> waitUntilLoaded();
    QCoro::Task<void> connectProvider();
    QCoro::Task<void> ensureProviderInstance();
    // The relay of the connected provider's events for `audio`; deleting it (or cancel()) stops
    // listening. Throws STTStateError when it cannot start.
    std::unique_ptr<TranscriptionEventStream> transcribeAudioStream(PcmAudioStream *audio);
    QCoro::Task<void> disconnectProvider();
    void startMaxDurationTimer(std::optional<Clock::Duration> duration = std::nullopt);
    void cancelMaxDurationTimer();
    QCoro::Task<void> updateMaxSessionDuration(int minutes);
    QCoro::Task<void> updateProviderConfig(QString id, ProviderConfig config);
    ProviderConfig getProviderConfig(const QString &id) const;
    std::optional<std::vector<ConfigField>> getProviderConfigFields(const QString &id);
    QCoro::Task<bool> providerHasApiKey(QString id);
    bool selectedProviderAutoDetectsLanguage() const;
    QCoro::Task<void> syncWhisperEngineConfig();

    bool maxDurationTimerActive() const;

signals:
    void selectedProviderIdChanged();
    void currentProviderChanged();
    void isConnectedChanged();
    void isTranscribingChanged();
    void maxSessionDurationChanged();
    void whisperVadChanged();

private:
    SecureStorageService &storage() const;
    QCoro::Task<void> load();
    QCoro::Task<void> loadConfigs();
    QCoro::Task<void> applyWhisperSettings();
    void scheduleWhisperSync();
    QCoro::Task<void> ensureProviderInstanceLocked();
    QCoro::Task<void> onMaxDurationExpired();
    void setConnected(bool value);
    void setTranscribing(bool value);
    void setMaxSessionDurationValue(int minutes);
    // Drops the instance: status subscription cancelled, pointer cleared (the object deleted later).
    std::unique_ptr<STTProvider> takeProvider();
    static QCoro::Task<void> disposeQuietly(std::unique_ptr<STTProvider> provider, QString failureText);

    QPointer<SecureStorageService> storage_;
    bool started_ = false;
    QString selectedProviderId_ = QStringLiteral("whisper");
    std::unique_ptr<STTProvider> currentProvider_;
    bool isConnected_ = false;
    bool isTranscribing_ = false;
    int maxSessionDuration_ = 120;
    bool whisperVadEnabled_ = true;
    double whisperVadThreshold_ = 0.4;

    std::shared_ptr<AsyncEvent> loaded_;
    ClockTimer *whisperSyncTimer_ = nullptr;
    int whisperSyncBudget_ = 0;
    QHash<QString, ProviderConfig> providerConfigs_;
    QHash<QString, std::vector<ConfigField>> providerConfigFieldsCache_;
    ClockTimer *maxDurationTimer_ = nullptr;
    QMetaObject::Connection statusSubscription_;
    SerialQueue *instanceLock_ = nullptr;
    SessionLink sessionLink_;
    // The relay handed out by transcribeAudioStream, and its subscription to the provider's stream.
    QPointer<TranscriptionEventStream> relay_;
    QList<QMetaObject::Connection> relayConnections_;
};
