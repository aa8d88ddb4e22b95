#pragma once

// The Deepgram client: live PCM over one secure WebSocket to "/v1/listen", answers turned into
// transcription events, keep-alive, a traffic watchdog, its own session time limit and bounded
// reconnects. Every error text that leaves it is redacted.
#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/stt_provider.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class ClockTimer;
class SecureStorageService;
class SecureWebSocket;

class DeepgramProvider : public STTProvider {
    Q_OBJECT
public:
    // `storedKeys` (not owned, may be none) holds the key read when the configuration names none.
    explicit DeepgramProvider(SecureStorageService *storedKeys, QObject *parent = nullptr);
    ~DeepgramProvider() override;

    QString id() const override;
    QString displayName() const override;
    QString description() const override;
    STTProviderType type() const override { return STTProviderType::cloud; }
    std::vector<ConfigField> configFields() const override;
    ProviderConfig defaultConfig() const override;
    QCoro::Task<bool> validateConfig(ProviderConfig config) const override;
    QCoro::Task<void> initialize(ProviderConfig config) override;
    QCoro::Task<void> connect() override;
    bool isConnected() const override { return connected_; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    bool hasStatusStream() const override { return events_ != nullptr; }
    // One element: the transcript of the whole file (possibly empty).
    QCoro::Task<QStringList> transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                 QString workDirectory) override;

    static bool autoDetectsLanguage(const ProviderConfig &config);

    void sendKeepAlive();
    QUrl buildStreamingUri();
    QUrl buildBatchUri();
    // A transport failure worth another attempt (never a status failure).
    static bool isRetryableTransportError(const QString &text);
    // How a socket failure reads: the status from the redacted text, the words from the raw one.
    static const cloud_stt::ConnectionFailureRules &connectionFailureRules();
    const QStringList &lastKeyterms() const { return lastKeyterms_; }
    int reconnectAttempts() const { return reconnectAttempts_; }

    // Where the vocabulary terms come from: none when there is no vocabulary or it is off.
    // The default reads the registered CustomVocabularyController.
    using VocabularySource = std::function<std::optional<QStringList>()>;
    static void setVocabularySource(VocabularySource source);

    // One server frame handled as the current socket hands it over (the fuzz target's way in).
    void receiveFrameForTesting(const QByteArray &bytes, bool binary) { handleMessage(generation_, bytes, binary); }

private:
    QPointer<SecureStorageService> storedKeys_;
    void putStatus(bool connected, bool transcribing);
    QStringList addKeyterms(QList<QPair<QString, QString>> &query);
    void emitEvent(const TranscriptionEvent &event);
    void openSocket();
    void closeOldSocket();
    void stopTimers();
    void startKeepAlive();
    void resetConnectionTimeout();
    void startSessionLimit(int minutes);
    void handleMessage(quint64 generation, const QByteArray &bytes, bool binary);
    void handleSocketError(const QString &error);
    void handleSocketDone();
    QString redact(const QString &text) const;

    std::optional<QString> apiKey_;
    QString model_ = QStringLiteral("nova-3");
    QString language_ = QStringLiteral("multi");
    bool punctuate_ = true;
    bool smartFormat_ = true;
    int endpointingMs_ = 100;
    int maxDuration_ = 120;
    QStringList lastKeyterms_;
    bool connected_ = false;
    std::optional<qint64> lastChunkSentMs_;
    std::optional<qint64> watchdogArmedAtMs_;  // when the watchdog was last pushed back
    int reconnectAttempts_ = 0;
    bool reconnectAllowed_ = true;

    QPointer<SecureWebSocket> socket_;
    quint64 generation_ = 0;  // of the current socket; older sockets' signals are ignored
    QPointer<TranscriptionEventStream> events_;
    cloud_stt::AudioSubscription audioSubscription_;  // holds the output it hands out

    ClockTimer *keepAliveTimer_ = nullptr;
    ClockTimer *watchdogTimer_ = nullptr;
    ClockTimer *limitTimer_ = nullptr;
    ClockTimer *reconnectTimer_ = nullptr;
};
