#pragma once

// The xAI client: live PCM over one secure WebSocket to "/v1/stt". Connecting waits for the
// server's "transcript.created"; disconnecting sends "audio.done" and waits up to 2 s for the final
// transcript. No keep-alive, watchdog, time limit or reconnect of its own.
#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/stt_provider.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class SecureStorageService;
class SecureWebSocket;
struct XaiWaiter;

class XAIProvider : public STTProvider {
    Q_OBJECT
public:
    // `storedKeys` (not owned, may be none) holds the key read when the configuration names none.
    explicit XAIProvider(SecureStorageService *storedKeys, QObject *parent = nullptr);
    ~XAIProvider() override;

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
    // One element: the trimmed transcript of the whole file (possibly empty).
    QCoro::Task<QStringList> transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                 QString workDirectory) override;
    static constexpr qint64 kMaxBatchBytes = 524'288'000;
    // Tests lower the limit; none restores it.
    static void setMaxBatchBytesForTesting(std::optional<qint64> bytes);

    QCoro::Task<QUrl> buildStreamingUri();
    const QStringList &lastKeyterms() const { return lastKeyterms_; }
    // The meeting language as xAI takes it, or none when unsupported.
    static std::optional<QString> formatLanguage(const QString &meetingLanguage);
    // Trimmed, non-empty terms of at most 50 user-perceived characters; at most 100.
    static QStringList keyterms(const QStringList &vocabulary);

    // How a server frame reads: an object event, an unreadable frame that names a known event
    // type (an invalid server event), or anything else (skipped).
    enum class FrameKind { event, invalidKnownEvent, unrecognized };
    static FrameKind readServerFrame(const QByteArray &bytes, bool binary, nlohmann::json *decoded);
    // The trimmed "text" of a whole-file transcription answer ("" when absent or null; other JSON as
    // its JSON text); none for a body that is not a JSON object.
    static std::optional<QString> readBatchText(const QByteArray &body);
    // How a failure reads, the socket's (from its raw text) and the server's alike.
    static const cloud_stt::ConnectionFailureRules &connectionFailureRules();

    // One server frame handled as the current socket hands it over (the fuzz target's way in).
    void receiveFrameForTesting(const QByteArray &bytes, bool binary) { handleMessage(generation_, bytes, binary); }

private:
    QPointer<SecureStorageService> storedKeys_;
    QCoro::Task<std::optional<QString>> formattedLanguage();
    void emitStatus(bool transcribing);
    void emitEvent(const TranscriptionEvent &event);
    void handleMessage(quint64 generation, const QByteArray &bytes, bool binary);
    void reportInvalidServerEvent();
    void handleTranscript(const nlohmann::json &message);
    void handleServerError(const nlohmann::json &message);
    void handleSocketError(const QString &error);
    void handleSocketDone();
    QCoro::Task<void> closeChannel();
    QString redact(const QString &text) const;

    QString apiKey_;
    QString model_ = QStringLiteral("grok-voice-transcribe-2.0");
    int endpointingMs_ = 400;
    bool diarize_ = false;
    QString pendingText_;
    QStringList lastKeyterms_;
    bool connected_ = false;
    bool ready_ = false;
    bool socketClosed_ = false;
    bool closing_ = false;
    bool disconnectRequested_ = false;
    bool finalFlushed_ = false;
    bool chunkFinalWarned_ = false;

    QPointer<SecureWebSocket> channel_;
    quint64 generation_ = 0;
    std::shared_ptr<XaiWaiter> readyWaiter_;
    std::shared_ptr<XaiWaiter> doneWaiter_;
    std::shared_ptr<XaiWaiter> openWaiter_;
    QPointer<TranscriptionEventStream> events_;
    cloud_stt::AudioSubscription audioSubscription_;  // holds the output it hands out
};
