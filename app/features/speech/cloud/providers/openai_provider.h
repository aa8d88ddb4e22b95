#pragma once

// The OpenAI realtime transcription client: one secure WebSocket to "/v1/realtime" with JSON text
// frames both ways. Audio is resampled to 24 kHz and appended as Base64; manual commits every 15 s
// where the model needs them; the session is rotated after 55 minutes with the audio of the gap
// replayed. Sockets carry a generation: an older socket's messages, errors and end are ignored.
#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/providers/openai_realtime_messages.h"
#include "features/speech/cloud/stt_provider.h"

#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class OpenAIBatchTranscription;
class OpenAIDeltaAssembly;
class SecureStorageService;
class SecureWebSocket;

class OpenAIProvider : public STTProvider {
    Q_OBJECT
public:
    // `storedKeys` (not owned, may be none) holds the key read when the configuration names none.
    explicit OpenAIProvider(SecureStorageService *storedKeys, QObject *parent = nullptr);
    ~OpenAIProvider() override;

    QString id() const override;
    QString displayName() const override;
    QString description() const override;
    STTProviderType type() const override { return STTProviderType::cloud; }
    std::vector<ConfigField> configFields() const override;
    ProviderConfig defaultConfig() const override;
    QCoro::Task<bool> validateConfig(ProviderConfig config) const override;
    QCoro::Task<void> initialize(ProviderConfig config) override;
    QCoro::Task<void> connect() override;
    bool isConnected() const override { return isConnected_; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    bool hasStatusStream() const override { return events_ != nullptr; }
    // One element: the transcript of the whole file, cut into pieces when it is large.
    QCoro::Task<QStringList> transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                 QString workDirectory) override;
    QString batchTranscriptionModel() const;

    static bool autoDetectsLanguage(const ProviderConfig &config);
    // How a socket failure reads: status and words both from the redacted text.
    static const cloud_stt::ConnectionFailureRules &connectionFailureRules();

    // The "session.update" message.
    QCoro::Task<nlohmann::ordered_json> buildSessionConfig();
    void sendKeepAlive();
    QByteArray resamplePcm16Streaming(const QByteArray &input) { return resampler_.resample(input); }
    void resetResamplerState() { resampler_.reset(); }
    int reconnectAttempts() const { return reconnectAttempts_; }
    bool isRotating() const { return isRotating_; }
    int rotationBufferSize() const { return int(rotationAudioBuffer_.size()); }

    // Where the user's meeting language comes from; none means no user repository is available.
    using MeetingLanguageSource = std::function<QCoro::Task<QString>()>;
    static void setMeetingLanguageSource(MeetingLanguageSource source);

    // One server frame handled as the current socket hands it over (the fuzz target's way in).
    void receiveFrameForTesting(const QByteArray &bytes, bool binary) {
        handleMessage(connectionGeneration_, bytes, binary);
    }

private:
    QPointer<SecureStorageService> storedKeys_;
    struct SessionWait;

    OpenAIBatchTranscription *batch_;  // a child
    OpenAIDeltaAssembly *deltas_;      // a child

    QCoro::Task<void> connectAttempt(bool automatic);
    void openSocket();
    void retireSocket();
    QCoro::Task<void> waitForSession(std::shared_ptr<SessionWait> wait, QString timeoutText);
    void failSessionWait(const QString &text);
    QCoro::Task<void> configureSession();
    void handleMessage(quint64 generation, const QByteArray &bytes, bool binary);
    void handleSocketError(const QString &error);
    void handleSocketDone();
    void scheduleReconnect(bool log);
    void stopTimers(bool includingLimit);
    void startKeepAlive();
    void resetConnectionTimeout();
    void startMaxDurationTimer(int minutes);
    void startSessionRotationTimer();
    void startManualCommitTimer();
    void stopManualCommitTimer();
    QCoro::Task<void> rotateSession();
    void bufferRotationAudio(QByteArray chunk);
    void sendChunk(const QByteArray &chunk);
    QCoro::Task<void> finishAudio();
    std::optional<int> sessionAgeMinutes() const;

    void emitTranscript(const QString &text, bool isFinal);
    void putStatus(bool connected, bool transcribing);
    void emitEvent(const TranscriptionEvent &event);
    bool supportsDelay() const;
    bool usesLanguagesArray() const;
    bool usesManualCommit() const;

    QString apiKey_;
    QString model_ = QStringLiteral("gpt-live-transcribe");
    QString transcriptionDelay_ = QStringLiteral("default");
    bool vadEnabled_ = true;
    double vadThreshold_ = 0.5;
    int maxDuration_ = 120;
    QString languageMode_ = QStringLiteral("auto");

    QPointer<SecureWebSocket> channel_;
    QPointer<TranscriptionEventStream> events_;
    bool isConnected_ = false;
    bool shouldReconnect_ = true;
    int reconnectAttempts_ = 0;
    quint64 connectionGeneration_ = 0;
    std::shared_ptr<SessionWait> sessionCreated_;
    bool socketFailureHandled_ = false;  // the current attempt's socket already reported its failure
    std::optional<QString> sessionId_;
    std::optional<qint64> sessionStartedAtMs_;
    std::optional<qint64> lastAudioSentAtMs_;
    bool audioBufferCommitted_ = false;
    bool isRotating_ = false;
    std::deque<QByteArray> rotationAudioBuffer_;
    PcmResampler16To24 resampler_;
    QByteArray resampled_;  // reused for every chunk
    cloud_stt::AudioSubscription audioSubscription_;  // holds the output it hands out

    ClockTimer *reconnectTimer_ = nullptr;
    ClockTimer *keepAliveTimer_ = nullptr;
    ClockTimer *connectionTimeoutTimer_ = nullptr;
    std::optional<qint64> connectionTimeoutArmedAtMs_;  // when the limit was last pushed back
    ClockTimer *maxDurationTimer_ = nullptr;
    ClockTimer *sessionRotationTimer_ = nullptr;
    ClockTimer *manualCommitTimer_ = nullptr;
};
