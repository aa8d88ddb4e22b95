#pragma once

// The on-device Whisper engine: model choice and the two host contexts, voice detection, live
// decoding of the audio manager's requests (one at a time, three attempts each), the committed and
// tentative transcripts, the timing ledger hand-off, and stop with a release that never frees a
// context a decode still uses. Main event loop only; decodes run in background workers.
#include "core/models/whisper_request.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "features/speech/engines/speech_engine_port.h"
#include "features/speech/engines/whisper_bindings.h"
#include "features/speech/engines/whisper_engine_errors.h"
#include "features/speech/engines/whisper_initial_prompt.h"
#include "features/speech/engines/whisper_model_files.h"
#include "features/speech/engines/whisper_vad_model.h"

class ModelDownloadManager;
class SpeechModelDownloadControl;

#include <QByteArray>
#include <QList>
#include <QHash>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class SpeechAudioSource;
class WhisperRequestStream;
class WhisperTimingLedger;
struct WhisperTimedResult;

class WhisperEngine : public SpeechEngine {
    Q_OBJECT
public:
    // What the engine asks of its surroundings; the model files', the assets' and the initial
    // prompt's sources are part of it.
    class Surroundings : public WhisperModelFiles::Sources, public WhisperAssets, public WhisperInitialPrompt::Sources {
    public:
        using LogAttributes = std::map<QString, std::variant<QString, qint64>>;
        // The stored Whisper provider configuration (JSON text), none when there is none.
        virtual QCoro::Task<std::optional<QString>> storedWhisperConfig() = 0;
        virtual QCoro::Task<QString> meetingLanguage() = 0;
        // Keeps the system awake while the returned holder lives.
        virtual std::shared_ptr<void> keepAwake(const QString &who, const QString &why) = 0;
        virtual bool appInForeground() = 0;
        virtual bool useRealtimeTranscript() = 0;
        virtual bool isIntelMac() = 0;
        // One structured info record for the crash-report service.
        virtual void structuredLog(const QString &message, const LogAttributes &attributes) = 0;
        // Where the working copies of the models live: the App's own folder, owner-only, never
        // the shared temporary folder, where another account could plant a file of the same name.
        // Read once, when the engine is made.
        virtual QString workingDirectory() const = 0;
    };
    // The engine alone: bundled assets, files written in place, the App's data folder, no digest
    // (so no downloaded large model counts), English, no prompt, no vocabulary, no wake lock, in the
    // foreground, the settings' realtime and Intel flags, the crash-report log and no provided
    // models. The App's surroundings build on it.
    class DefaultSurroundings : public Surroundings {
    public:
        DefaultSurroundings();
        std::optional<QByteArray> loadAsset(const QString &assetPath) override;
        void writeFile(const QString &path, const QByteArray &bytes) override;
        QString modelsDirectory() override;
        std::optional<QString> expectedModelSha256(const QString &fileName) override;
        QCoro::Task<std::optional<QString>> storedWhisperConfig() override;
        QCoro::Task<QString> meetingLanguage() override;
        QString welcomePrompt(const QString &language) override;
        std::optional<QString> vocabularyPrompt() override;
        std::shared_ptr<void> keepAwake(const QString &, const QString &) override { return nullptr; }
        // Alone the engine takes the App to be in the foreground; the App's composition tells it.
        bool appInForeground() override { return true; }
        bool useRealtimeTranscript() override;
        bool isIntelMac() override;
        void structuredLog(const QString &message, const LogAttributes &attributes) override;
        bool providesModels() const override;
        QCoro::Task<QString> provideModel(QString fileName) override;
        QString workingDirectory() const override { return workingDirectory_; }

    private:
        QString workingDirectory_;
    };

    static constexpr const char *kLargeModel = WhisperModelFiles::kLargeModel;
    static constexpr const char *kSmallModel = "ggml-small-q8_0.bin";
    static constexpr const char *kBaseModel = "ggml-base-q8_0.bin";
    // The voice-detection model shipped with this build (a Silero model in ONNX form).
    static constexpr const char *kVadModel = WhisperVadModel::kVadModel;
    static constexpr qint64 kLargeModelMinimumBytes = WhisperModelFiles::kLargeModelMinimumBytes;

    // The engine alone, on its default surroundings.
    explicit WhisperEngine(QObject *parent = nullptr);
    // `surroundings` must not be null.
    WhisperEngine(std::unique_ptr<Surroundings> surroundings, QObject *parent = nullptr);
    ~WhisperEngine() override;

    SpeechEngineKind kind() const override { return SpeechEngineKind::whisper; }
    bool booksWordTimings() const override { return vadEnabled_; }
    qint64 activeRequestCount() const override { return activeRequests_.size(); }
    QCoro::Task<bool> initialize() override;
    QCoro::Task<void> startTranscription(SpeechAudioSource *audio, std::optional<QString> initialTranscript,
                                         qint64 generation) override;
    QCoro::Task<void> stop(bool forceCancel = false) override;
    QCoro::Task<void> waitForActiveRequests() override;
    QCoro::Task<void> clearTranscriptBuffers() override;

    QString whisperModel() const;
    const QString &workingDirectory() const { return workingDirectory_; }
    QString whisperModelShortContext() const;
    QMap<QString, qint64> initializationTimings() const { return timings_; }
    const QString &sttAccel() const { return sttAccel_; }
    WhisperVadState currentVadState() const { return {vadEnabled_, vadThreshold_}; }
    std::shared_ptr<WhisperTimingLedger> timingLedger() const { return timingLedger_; }
    void setTimingLedger(std::shared_ptr<WhisperTimingLedger> ledger) { timingLedger_ = std::move(ledger); }
    bool hasContexts() const { return ctx_ || ctxSummary_; }

    // Stores a setting. Switching detection off reaches the host at once; switching it on does
    // once the model is prepared, which waits for the first decode unless it already was.
    QCoro::Task<void> updateVadConfig(bool enabled, double threshold);
    QCoro::Task<bool> isLargeModelDownloaded();
    // The large model's download through `downloadManager` (fails without one), under a
    // transfer control when one is given; ends with SpeechModelDownloadCancelled or
    // SpeechModelDownloadFailure when the control stops it, and mirrors the manager's progress into
    // downloadProgress.
    QCoro::Task<void> downloadLargeModel(std::shared_ptr<SpeechModelDownloadControl> control = nullptr,
                                         ModelDownloadManager *downloadManager = nullptr);
    void bypassVramCheckForNextInit();
    void approveAutoDowngradeForNextInit();

    // The model download manager's file check: size, ggml magic, then the SHA-256.
    QCoro::Task<ModelValidationResult> validateModelFile(QString path);
    QCoro::Task<std::optional<QString>> getLargeModelPath(QString name);

    // Decodes one chunk of an imported file (16 kHz mono 16-bit little-endian PCM) in the meeting
    // language; with `onTimedResult`, by the timed decode, which reports its result once. Throws
    // WhisperEngineException when the engine holds no contexts or the decode fails.
    QCoro::Task<QString> transcribeImportPcm(QByteArray pcm, std::function<void(const WhisperTimedResult &)> onTimedResult);

    // The initial prompt composer, also used by the file import.
    std::optional<QString> appendCustomVocabularyPrompt(const std::optional<QString> &prompt) const;
    static std::optional<QString> composeWhisperInitialPrompt(const std::optional<QString> &base, const QString &vocabulary);
    static bool isValidWhisperContext(whisper_host::Context handle) { return handle != nullptr; }

private:
    QCoro::Task<bool> initializeWhisperModel();
    QCoro::Task<void> initializeBaseModel(QString path, QString name);
    void handleLargeModelFallback(const QString &reason);
    void recordInitializationTimings();
    QCoro::Task<whisper_host::Context> createContext(QString path, bool useGpu, QString timingKey);
    QCoro::Task<bool> createContextPair(QString live, QString summary, bool useGpu);
    QCoro::Task<void> freeContexts(QList<whisper_host::Context> handles);
    QCoro::Task<void> releaseWhisperContexts();
    QCoro::Task<void> applyStoredVadConfig();
    QCoro::Task<void> configureVad(quint64 generation);
    QCoro::Task<void> prepareVadForDecode();

    QCoro::Task<void> processAudioWithWhisper(std::shared_ptr<WhisperRequest> request, SpeechAudioSource *audio,
                                              std::shared_ptr<WhisperTimingLedger> ledger, std::shared_ptr<int> captureToken,
                                              qint64 run);
    QCoro::Task<QString> transcribeAudio(QList<qint16> samples, QString language, bool isSummary,
                                         std::function<void(const WhisperTimedResult &)> onTimedResult);
    void updateTranscript(const QString &text, bool isSummary, qint64 generation, qint64 run);
    void cancelRequestSubscription();
    void onRequestFinished(const std::shared_ptr<AsyncEvent> &signal);

    std::unique_ptr<Surroundings> hooks_;
    QString workingDirectory_;
    whisper_host::Context ctx_ = nullptr;
    whisper_host::Context ctxSummary_ = nullptr;
    bool releasePending_ = false;
    QString sttAccel_ = QStringLiteral("unknown");
    QMap<QString, qint64> timings_;
    bool isInitializing_ = false;
    // The audio manager and its request stream this engine listens to, if any.
    QPointer<SpeechAudioSource> requestSource_;
    WhisperRequestStream *requestStream_ = nullptr;
    qint64 generation_ = 0;
    qint64 currentRun_ = 0;
    const void *lastDrainSet_ = nullptr;
    std::shared_ptr<int> captureToken_ = std::make_shared<int>(0);
    std::optional<QString> drainSnapshot_;
    QList<std::shared_ptr<AsyncEvent>> activeRequests_;
    bool vadEnabled_ = true;
    double vadThreshold_ = 0.4;
    // The setting's number, so a preparation finishing late never applies a replaced setting, and
    // whether the current one still waits for the host.
    quint64 vadGeneration_ = 0;
    bool vadPending_ = false;
    WhisperVadModel *vadModel_ = nullptr;  // a child
    std::shared_ptr<WhisperTimingLedger> timingLedger_;
    WhisperModelFiles *modelFiles_ = nullptr;  // a child
    std::unique_ptr<WhisperInitialPrompt> prompt_;
};
