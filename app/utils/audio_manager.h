#pragma once

#include "models/whisper_request.h"
#include "utils/session_wav_writer.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class AsyncProgressController;
class ClockTimer;
class TranscriptionGateWatchdog;
class WhisperTimingLedger;

// The single-subscriber stream of Whisper requests: requests added before the engine listens are
// held in order and delivered when it does; a closed stream accepts nothing.
class WhisperRequestStream {
public:
    using Listener = std::function<void(std::shared_ptr<WhisperRequest>)>;
    void listen(Listener listener);
    bool hasListener() const { return bool(listener_); }
    bool isClosed() const { return closed_; }
    void add(std::shared_ptr<WhisperRequest> request);
    void close();

private:
    Listener listener_;
    std::deque<std::shared_ptr<WhisperRequest>> held_;
    bool closed_ = false;
};

// The five texts of the summary drain's progress.
struct AudioProcessingMessages {
    QString processingText;
    QString completeText;
    QString failedText;
    QString timedOutText;
    QString readySoonText;
    static AudioProcessingMessages fallback();
};

struct SummaryBacklogDrainResult {
    int processedChunks = 0;
    qint64 remainingSamples = 0;
    qint64 elapsedMs = 0;
    qint64 totalSamplesProcessed = 0;
    std::optional<QString> persistedFilePath;
    bool timedOut = false;
    QString toLogText() const;
};

// The options of one capture start.
struct AudioStartOptions {
    bool newSession = false;
    bool useCloudProvider = false;
    bool useStreamingEngine = false;
    bool enableRecording = false;
    bool enableEphemeralCache = false;
    std::optional<QString> ephemeralCachePath = std::nullopt;
    bool captureOnlyRecovery = false;
};

// The one service between the capture plug-in and everything that consumes audio: it starts and
// stops capture through the plug-in client, writes the session recording, meters the audio, watches
// it for silence and stalls, cuts it into Whisper requests and broadcasts it to streaming engines.
// Every bring-up takes a capture life cycle generation; stop and abort raise it so that a bring-up
// still waiting on the plug-in gives up quietly. Main thread only.
class AudioManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AudioState audioState READ audioState NOTIFY audioStateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isReceivingAudio READ isReceivingAudio NOTIFY isReceivingAudioChanged)
    Q_PROPERTY(bool isCapturingActualAudio READ isCapturingActualAudio NOTIFY isCapturingActualAudioChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool isMicrophoneMuted READ isMicrophoneMuted NOTIFY isMicrophoneMutedChanged)
    Q_PROPERTY(bool isMicrophoneAutoMuted READ isMicrophoneAutoMuted NOTIFY isMicrophoneMutedChanged)
    Q_PROPERTY(QString currentMicrophoneName READ currentMicrophoneName NOTIFY currentMicrophoneNameChanged)
public:
    enum class AudioState { stopped, starting, running, finalizing, error };
    Q_ENUM(AudioState)
    enum class AudioInterruptionStatus { none, began, endedResetSuccess, endedResetFailed };
    Q_ENUM(AudioInterruptionStatus)

    static constexpr qint64 kSummaryChunkSampleLimit = 464'000;
    static constexpr qint64 kMaxDesktopTailBytes = 992'000;

    explicit AudioManager(QObject *parent = nullptr);
    ~AudioManager() override;

    static QString stateText(AudioState state);

    AudioState audioState() const { return audioState_; }
    const QString &errorMessage() const { return errorMessage_; }
    bool isReceivingAudio() const { return isReceivingAudio_; }
    bool isCapturingActualAudio() const { return isCapturingActualAudio_; }
    double audioLevel() const { return audioLevel_; }
    AudioInterruptionStatus interruptionStatus() const { return interruptionStatus_; }
    bool isMicrophoneMuted() const { return isMicrophoneMuted_; }
    bool isMicrophoneAutoMuted() const { return isMicrophoneAutoMuted_; }
    const QString &currentMicrophoneName() const { return currentMicrophoneName_; }
    bool useCloudProvider() const { return useCloudProvider_; }
    bool useStreamingEngine() const { return useStreamingEngine_; }
    bool isRecordingToFile() const { return isRecordingToFile_; }
    bool isRecordingOnlyMode() const { return isRecordingOnlyMode_; }
    const std::optional<QString> &ephemeralCachePath() const { return ephemeralCachePath_; }
    const QString &currentFilePath() const { return wav_->path(); }
    qint64 processedBufferCount() const { return processedBufferCount_; }
    bool isTranscribing() const { return isTranscribing_; }
    qint64 summaryBufferSamples() const { return qint64(summaryBuffer_.size()); }
    qint64 tempBufferSamples() const { return qint64(tempBuffer_.size()); }
    int captureLifecycleGeneration() const { return captureLifecycleGeneration_; }

    // The session controller sets the ledger of the coming capture.
    void setWhisperTimingLedger(std::shared_ptr<WhisperTimingLedger> ledger) { whisperTimingLedger_ = std::move(ledger); }
    const std::shared_ptr<WhisperTimingLedger> &whisperTimingLedger() const { return whisperTimingLedger_; }
    // The session controller resets an error state to stopped before it starts capture again.
    void resetErrorState();
    // Pauses a running capture: native capture stops with its tail, the remaining Whisper audio is
    // sent as pause drain, the recording's pending writes are flushed and the file stays open for
    // the resume. Ends in state stopped; a failure leaves state error and is thrown.
    QCoro::Task<void> pause();
    // Resumes a paused capture onto `path` (appending after what it holds) under a new capture life
    // cycle. Only from state stopped; errors are thrown.
    QCoro::Task<void> resume(QString path, bool enableEphemeralCache, int recoveryGeneration);
    // After a cloud fall-back: capture leaves cloud mode and feeds the on-device engine from now
    // on. The Whisper timing ledger no longer matches the audio and is dropped. Never fails.
    void switchToLocalTranscriptionMode(int recoveryGeneration);

    // The Whisper engine listens here; null while no capture prepared its stream.
    WhisperRequestStream *whisperRequests() const { return whisperRequestStream_.get(); }
    bool isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const;
    // The identity of the current set of pause-drain requests; replaced whenever the buffers are
    // reset, so an engine can tell a resumed capture from a new one.
    const void *pauseDrainRequestSet() const { return pauseDrainRequests_.get(); }
    // Opens the request stream outside a capture (when none is open) so a test can feed an engine.
    WhisperRequestStream &openWhisperRequestsForTesting();

    // The final recording path of the last capture that recorded, once stop has finalized it
    // (nullopt when it did not record or the WAV could not be finalized).
    QCoro::Task<std::optional<QString>> recordingPath();

    QCoro::Task<void> start(int recoveryGeneration, AudioStartOptions options = {});
    QCoro::Task<void> stop(AsyncProgressController *progressController = nullptr,
                           std::optional<AudioProcessingMessages> progressMessages = std::nullopt,
                           bool skipBufferProcessing = false);
    QCoro::Task<SummaryBacklogDrainResult> drainSummaryBacklog(AsyncProgressController *progressController = nullptr,
                                                               std::optional<AudioProcessingMessages> progressMessages = std::nullopt);

    // Handles one captured block; never throws.
    QCoro::Task<void> processAudioData(QByteArray bytes);

    static double calculatePeakAmplitude(const QByteArray &bytes);
    static bool isCompleteSilence(const QByteArray &bytes);

    // Compresses a finished recording to AAC in M4A beside it and deletes the WAV. Answers the M4A
    // path; the source path when it already is M4A or the old output cannot be removed; nullopt on
    // failure (the WAV kept, partial output removed) or while the same path is being compressed.
    QCoro::Task<std::optional<QString>> compressWavToM4A(QString wavPath);
    static QStringList buildM4aCompressionFfmpegArgs(const QString &input, const QString &output);
    static QString resolveCompressedOutputPath(const QString &wavPath);

    // The speech-to-text cache: its directory, file paths and clean-up.
    static QString sttCacheDirectory();
    static QString buildEphemeralCachePath();
    static bool deleteEphemeralAudioCacheFile(const QString &path);
    static int sweepSttCacheNow();
    // Start-up's sweep; it is not awaited.
    static QCoro::Task<void> sweepSttCache();

signals:
    void audioStateChanged();
    void errorMessageChanged();
    void isReceivingAudioChanged();
    void isCapturingActualAudioChanged();
    void audioLevelChanged();
    void isMicrophoneMutedChanged();
    void currentMicrophoneNameChanged();
    // One captured block for the streaming engines.
    void pcmFrame(const QByteArray &block);
    // The data path asks for a capture recovery (no audio arrives).
    void recoveryRequested();

private:
    struct Superseded {};
    struct Chunk {
        std::vector<int16_t> samples;
        std::optional<QList<WhisperSampleSpan>> spans;
    };

    void setAudioState(AudioState state);
    void setErrorMessage(const QString &message);
    void setReceivingAudio(bool value);
    void setCapturingActualAudio(bool value);
    void setTranscribing(bool value);

    int beginCaptureLifecycle(const QString &label);
    int invalidateCaptureLifecycle(const QString &label);
    bool isCaptureLifecycleCurrent(std::optional<int> generation) const;
    bool hasNewerActiveCaptureLifecycle(int generation) const;
    QCoro::Task<bool> abortIfCaptureLifecycleStale(int generation, QString label);
    QCoro::Task<void> throwIfCaptureLifecycleStale(int generation, QString label);

    QCoro::Task<void> resetZuveziroz();
    QCoro::Task<void> selectMicrophone();
    QCoro::Task<void> startNativeCapture(int generation, bool newSession);
    void wireCaptureStreams(int generation);
    void unwireCaptureStreams();

    void handleEmptyData();
    void updateSilenceTracking(qint64 nowMs, bool silent);
    bool hasBeenSilentLongEnough(qint64 nowMs) const;
    void resetSilenceTracking();
    void updateAudioLevel(double peak);
    void resetAudioLevel();
    void publishDesktopPcm(const QByteArray &bytes);
    void handleError(const QString &message);

    void bufferCaptureForWhisper(const QByteArray &bytes, bool hasSpeech);
    void processStandardizedSamples(std::vector<int16_t> samples);
    void triggerTranscription(bool isSummary);
    std::optional<Chunk> prepareSummaryChunk(const QString &tag);
    void clearWhisperSummaryBuffer();
    void resetWhisperRequestStream();
    void initializeControllers();

    QCoro::Task<bool> stopDesktopCaptureWithTail(int generation);
    void ingestDesktopCaptureTail(const QByteArray &bytes);
    QCoro::Task<void> processFinalBuffer(AsyncProgressController *progress, AudioProcessingMessages messages);
    QCoro::Task<SummaryBacklogDrainResult> drainSummaryBacklogImpl(bool isPauseDrain, bool persistRemaining,
                                                                  AsyncProgressController *progress,
                                                                  AudioProcessingMessages messages);
    QCoro::Task<void> sendSummaryChunkAndAwait(Chunk chunk, bool isPauseDrain);
    QCoro::Task<void> cleanup(bool preserveRecordingOnlyMode = false, bool preserveUnwrittenPcm = false);
    void resetBuffers(bool preserveUnwrittenPcm = false);
    void finalizeRecordingPath();
    void completeRecordingPath(std::optional<QString> path);
    void startMonitoring();
    void stopMonitoring();
    void checkLiveness();

    AudioState audioState_ = AudioState::stopped;
    QString errorMessage_;
    int captureLifecycleGeneration_ = 0;
    std::optional<int> activeCaptureLifecycle_;
    bool pauseInProgress_ = false;
    int recoveryGeneration_ = 0;

    bool useCloudProvider_ = false;
    bool useStreamingEngine_ = false;
    bool isRecordingToFile_ = false;
    bool usesEphemeralCache_ = false;
    std::optional<QString> ephemeralCachePath_;
    bool isRecordingOnlyMode_ = false;
    bool sessionHadSystemAudio_ = false;

    bool isReceivingAudio_ = true;
    AudioInterruptionStatus interruptionStatus_ = AudioInterruptionStatus::none;
    double audioLevel_ = 0;
    bool isCapturingActualAudio_ = true;
    std::vector<double> levelHistory_;
    std::optional<qint64> lastLevelUpdateMs_;
    std::optional<qint64> lastAudioDetectedMs_;
    std::optional<qint64> continuousSilenceStartMs_;
    int emptyBufferCount_ = 0;
    qint64 processedBufferCount_ = 0;
    qint64 lastAudioDataMs_ = 0;
    std::optional<int> desktopTailGeneration_;
    bool pcmBroadcastOpen_ = false;

    QString currentMicrophoneName_ = QStringLiteral("Default Microphone");
    bool isMicrophoneMuted_ = false;
    bool isMicrophoneAutoMuted_ = false;

    std::unique_ptr<SessionWavWriter> wav_;
    // Completed once per capture that ends: the path, nullopt, or the failure text.
    struct RecordingPathState;
    std::shared_ptr<RecordingPathState> recordingPath_;

    std::shared_ptr<WhisperTimingLedger> whisperTimingLedger_;
    std::vector<int16_t> summaryBuffer_;
    std::vector<int16_t> tempBuffer_;
    bool isTranscribing_ = false;
    qint64 lastTranscriptionTriggerMs_ = 0;
    std::unique_ptr<WhisperRequestStream> whisperRequestStream_;
    std::shared_ptr<QSet<WhisperRequest *>> pauseDrainRequests_;
    TranscriptionGateWatchdog *transcribingWatchdog_ = nullptr;

    ClockTimer *monitoringTimer_ = nullptr;
    int consecutiveRecoveryFailures_ = 0;
    QList<QMetaObject::Connection> captureConnections_;
    std::shared_ptr<void> keepAwake_;
    QSet<QString> compressionsInProgress_;
};
