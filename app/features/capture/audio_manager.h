#pragma once

#include "core/models/whisper_request.h"
#include "runtime/async_event.h"
#include "features/capture/audio_manager_ports.h"
#include "features/capture/capture_route.h"
#include "features/capture/ports.h"
#include "features/capture/session_wav_writer.h"
#include "features/capture/zuveziroz.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class AppStateController;
class AsyncProgressController;
class ClockTimer;
class MacOsAudioPermissionHelper;
class SerialQueue;
class TranscriptionGateWatchdog;
class WhisperTimingLedger;

struct SummaryBacklogDrainResult {
    int processedChunks = 0;
    qint64 remainingSamples = 0;
    qint64 elapsedMs = 0;
    qint64 totalSamplesProcessed = 0;
    std::optional<QString> persistedFilePath;
    bool timedOut = false;
    QString toLogText() const;
};

// A system-audio start that failed for a technical reason; `details` are the plug-in's ("retryable",
// "osStatus", "stage").
class SystemAudioCaptureException : public std::runtime_error {
public:
    SystemAudioCaptureException(std::optional<QString> code, std::optional<QVariantMap> details);
    const std::optional<QString> &code() const { return code_; }
    const std::optional<QVariantMap> &details() const { return details_; }

private:
    std::optional<QString> code_;
    std::optional<QVariantMap> details_;
};

// System audio could not start because its permission is missing or was refused.
class SystemAudioPermissionException : public std::runtime_error {
public:
    explicit SystemAudioPermissionException(std::optional<QString> code);
    const std::optional<QString> &code() const { return code_; }

private:
    std::optional<QString> code_;
};

// The microphone failed for another reason than its permission while system audio runs.
class MicrophoneCaptureException : public std::runtime_error {
public:
    MicrophoneCaptureException(std::optional<QString> code, std::optional<QVariantMap> details);
    const std::optional<QString> &code() const { return code_; }
    const std::optional<QVariantMap> &details() const { return details_; }

private:
    std::optional<QString> code_;
    std::optional<QVariantMap> details_;
};

// The text form of a capture failure kept as the manager's error message: a typed capture error
// reads as itself, any other error as "Exception: " and its message.
QString captureFailureText(std::exception_ptr failure);

// The one service between the capture plug-in and everything that consumes audio: it starts and
// stops capture through the plug-in client, writes the session recording, meters the audio, watches
// it for silence and stalls, cuts it into Whisper requests and broadcasts it to streaming engines.
// Every bring-up takes a capture life cycle generation; stop and abort raise it so that a bring-up
// still waiting on the plug-in gives up quietly. Main thread only.
class AudioManager : public capture::LiveCapture {
    Q_OBJECT
    Q_PROPERTY(AudioState audioState READ audioState NOTIFY audioStateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isReceivingAudio READ isReceivingAudio NOTIFY isReceivingAudioChanged)
    Q_PROPERTY(bool isCapturingActualAudio READ isCapturingActualAudio NOTIFY isCapturingActualAudioChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool isMicrophoneMuted READ isMicrophoneMuted NOTIFY isMicrophoneMutedChanged)
    Q_PROPERTY(bool isMicrophoneAutoMuted READ isMicrophoneAutoMuted NOTIFY isMicrophoneMutedChanged)
    Q_PROPERTY(QString currentMicrophoneName READ currentMicrophoneName NOTIFY currentMicrophoneNameChanged)
    Q_PROPERTY(bool hasMicrophone READ hasMicrophone NOTIFY hasMicrophoneChanged)
    Q_PROPERTY(bool isRecovering READ isRecovering NOTIFY isRecoveringChanged)
    Q_PROPERTY(AudioInterruptionStatus interruptionStatus READ interruptionStatus NOTIFY interruptionStatusChanged)
public:
    static constexpr qint64 kSummaryChunkSampleLimit = 464'000;
    static constexpr qint64 kMaxDesktopTailBytes = 992'000;

    // Whisper requests are cut early only while `appState` shows the App in the foreground (always
    // without one). The recording's path is noted on the live session's row through `sessionRows`
    // (nowhere without it); the recovery-failed dialog's "End Session" opens `stopDialog` (without
    // it the answer is only logged).
    explicit AudioManager(AppStateController *appState = nullptr, std::shared_ptr<capture::SessionRowAccess> sessionRows = nullptr,
                          std::shared_ptr<capture::StopDialogOpener> stopDialog = nullptr, QObject *parent = nullptr);
    ~AudioManager() override;

    AudioState audioState() const override { return audioState_; }
    const QString &errorMessage() const { return errorMessage_; }
    bool isReceivingAudio() const override { return isReceivingAudio_; }
    bool isCapturingActualAudio() const override { return isCapturingActualAudio_; }
    double audioLevel() const override { return audioLevel_; }
    AudioInterruptionStatus interruptionStatus() const override { return interruptionStatus_; }
    bool isMicrophoneMuted() const override { return isMicrophoneMuted_; }
    bool isMicrophoneAutoMuted() const override { return isMicrophoneAutoMuted_; }
    const QString &currentMicrophoneName() const { return currentMicrophoneName_; }
    bool useCloudProvider() const override { return route_.usesCloudProvider(); }
    bool useStreamingEngine() const { return route_.usesStreamingEngine(); }
    bool isRecordingToFile() const override { return isRecordingToFile_; }
    bool isRecordingOnlyMode() const override { return route_.isRecordingOnly(); }
    const std::optional<QString> &ephemeralCachePath() const override { return ephemeralCachePath_; }
    const QString &currentFilePath() const override { return wav_->path(); }
    qint64 processedBufferCount() const override { return processedBufferCount_; }
    // When audio data last arrived (the clock's monotonic milliseconds).
    qint64 lastAudioDataMs() const override { return lastAudioDataMs_; }
    bool isTranscribing() const { return isTranscribing_; }
    qint64 summaryBufferSamples() const { return qint64(summaryBuffer_.size()); }
    qint64 tempBufferSamples() const { return qint64(tempBuffer_.size()); }
    // The samples both buffers have room for, held or not.
    qint64 bufferedSampleRoom() const { return qint64(summaryBuffer_.capacity() + tempBuffer_.capacity()); }
    int captureLifecycleGeneration() const { return captureLifecycleGeneration_; }
    bool hasMicrophone() const { return hasMicrophone_; }
    bool isRecovering() const { return isRecovering_; }
    int consecutiveRecoveryFailures() const { return consecutiveRecoveryFailures_; }
    int recoveryAttemptCount() const { return recoveryAttemptCount_; }
    qint64 recordedDataBytes() const { return wav_->dataBytes(); }

    // The session controller sets the ledger of the coming capture.
    void setWhisperTimingLedger(std::shared_ptr<WhisperTimingLedger> ledger) override { whisperTimingLedger_ = std::move(ledger); }
    const std::shared_ptr<WhisperTimingLedger> &whisperTimingLedger() const override { return whisperTimingLedger_; }
    // The session controller resets an error state to stopped before it starts capture again.
    void resetErrorState() override;
    // Pauses a running capture: native capture stops with its tail, the remaining Whisper audio is
    // sent as pause drain, the recording's pending writes are flushed and the file stays open for
    // the resume. Ends in state stopped; a failure leaves state error and is thrown.
    QCoro::Task<void> pause() override;
    // Resumes a paused capture onto `path` (appending after what it holds) under a new capture life
    // cycle. Only from state stopped; errors are thrown.
    QCoro::Task<void> resume(QString path, bool enableEphemeralCache, int recoveryGeneration) override;
    // After a cloud fall-back: capture leaves cloud mode and feeds the on-device engine from now
    // on. The Whisper timing ledger no longer matches the audio and is dropped. Never fails.
    void switchToLocalTranscriptionMode(int recoveryGeneration) override;
    // The pause's hand-over of the buffered Whisper audio: waits for a request in flight (at most
    // 300 s), then drains the summary buffer as pause requests. Failures are logged, not thrown.
    QCoro::Task<void> processFinalBufferForPause();

    // Gives up a bring-up that is still waiting (a failed resume): the capture life cycle ends, the
    // plug-in, monitor, watchdog and keep-awake lock are released and an open recording is closed
    // (flushed, header matching its data, kept on disk). Never fails.
    QCoro::Task<void> abortPendingCaptureBringUp(QString reason);

    // Recovery suspension: capture stops, the recording is made consistent and closed, and the
    // returned record (held until resumed or abandoned) tells what was being recorded. Null when
    // nothing was captured or recorded. A failure leaves state error and is thrown.
    QCoro::Task<std::shared_ptr<const CaptureRecoverySuspension>> suspendForCaptureRecovery(bool preserveRecordingOnlyMode) override;
    // Brings capture back onto the suspension's recording. Throws AudioStateError for a suspension
    // that is not the held one, CaptureRecoveryResumeException for every later failure.
    QCoro::Task<void> resumeFromCaptureRecovery(std::shared_ptr<const CaptureRecoverySuspension> suspension, int recoveryGeneration,
                                                bool useCloudProvider, bool useStreamingEngine, bool captureOnlyRecovery = false) override;
    QCoro::Task<void> resumeHeldCaptureRecovery(int recoveryGeneration, bool useCloudProvider, bool useStreamingEngine);
    // Gives the suspension up: its recording stays on disk, the recording fields are cleared.
    QCoro::Task<void> abandonCaptureRecoverySuspension(std::shared_ptr<const CaptureRecoverySuspension> suspension, bool mediaStoreFlag) override;
    bool hasActiveCaptureRecoverySuspension() const override { return bool(activeSuspension_); }
    std::shared_ptr<const CaptureRecoverySuspension> activeCaptureRecoverySuspension() const { return activeSuspension_; }

    // Recording-only mode: the recording grows, no transcription is fed.
    void enterRecordingOnlyMode() override;
    void exitRecordingOnlyMode(int recoveryGeneration, bool useStreamingEngine) override;
    // Engine switches on a running capture.
    QCoro::Task<void> switchToWhisperBufferingInPlace(int recoveryGeneration);
    QCoro::Task<void> abortWhisperBufferingInPlace();
    // Starts writing a speech-to-text cache WAV under a running capture that records nothing; all
    // or nothing (a failure leaves no file and the capture as it was).
    QCoro::Task<void> attachEphemeralCacheToCurrentCapture(QString ephemeralCachePath) override;

    // The user's mute button; operations run strictly one after another. Never fails.
    QCoro::Task<void> toggleMicrophoneMute() override;
    // The session is over (stopped or cleared): the next one starts with the microphone open.
    void clearMicrophoneMute() override;
    // The explanation for a microphone that lost access, shown at most once per run.
    QCoro::Task<void> showMacOSMicrophonePermissionStuckGuidance() override;
    // The plug-in's capture diagnostics, within 1 s ({"forensicsError": …} otherwise).
    QCoro::Task<QVariantMap> captureForensicsSnapshot() override;
    // The plug-in's device list and choice, its source-activity log and its mixed audio.
    QCoro::Task<QList<AudioDevice>> inputDevices() override;
    QCoro::Task<bool> selectMicrophoneDevice(QString deviceId) override;
    QCoro::Task<QVariant> resetSourceActivityLog(QString token) override;
    QCoro::Task<QVariant> takeSourceActivityLog(QString token) override;
    QMetaObject::Connection connectMixedAudio(QObject *context, std::function<void(const QByteArray &)> onBlock) override;
    // The monitor's restart of a stalled capture (also started by the data path). Never fails.
    QCoro::Task<void> recoverAudioCapture();

    // The Whisper engine listens here; null while no capture prepared its stream.
    WhisperRequestStream *whisperRequests() const override { return whisperRequestStream_.get(); }
    bool isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const override;
    // The identity of the current set of pause-drain requests; replaced whenever the buffers are
    // reset, so an engine can tell a resumed capture from a new one.
    const void *pauseDrainRequestSet() const override { return pauseDrainRequests_.get(); }
    // Opens the request stream outside a capture (when none is open) so a test can feed an engine.
    WhisperRequestStream &openWhisperRequestsForTesting();

    // The final recording path of the last capture that recorded, once stop has finalized it
    // (nullopt when it did not record or the WAV could not be finalized).
    QCoro::Task<std::optional<QString>> recordingPath() override;

    QCoro::Task<void> start(int recoveryGeneration, AudioStartOptions options = {}) override;
    QCoro::Task<void> stop(AsyncProgressController *progressController = nullptr,
                           std::optional<AudioProcessingMessages> progressMessages = std::nullopt,
                           bool skipBufferProcessing = false) override;
    QCoro::Task<SummaryBacklogDrainResult> drainSummaryBacklog(AsyncProgressController *progressController = nullptr,
                                                               std::optional<AudioProcessingMessages> progressMessages = std::nullopt);

    // Handles one captured block; never throws.
    QCoro::Task<void> processAudioData(QByteArray bytes);

    static double calculatePeakAmplitude(const QByteArray &bytes);
    static bool isCompleteSilence(const QByteArray &bytes);

    // Compresses a finished recording to AAC in M4A beside it and deletes the WAV. Answers the M4A
    // path; the source path when it already is M4A or the old output cannot be removed; nullopt on
    // failure (the WAV kept, partial output removed) or while the same path is being compressed.
    QCoro::Task<std::optional<QString>> compressWavToM4A(QString wavPath) override;
    static QStringList buildM4aCompressionFfmpegArgs(const QString &input, const QString &output);
    static QString resolveCompressedOutputPath(const QString &wavPath);

    // The speech-to-text cache: its directory, file paths and clean-up.
    static QString sttCacheDirectory();
    static int sweepSttCacheNow();
    // Start-up's sweep; it is not awaited.
    static QCoro::Task<void> sweepSttCache();

signals:
    void errorMessageChanged();
    void currentMicrophoneNameChanged();
    void hasMicrophoneChanged();
    void isRecoveringChanged();
    // No audio arrives: a recovery of capture is being asked for (the automatic one follows).
    void recoveryRequested();

private:
    struct Superseded {};
    struct Chunk {
        QList<qint16> samples;  // shared with its request, never copied again
        std::optional<QList<WhisperSampleSpan>> spans;
    };

    void setAudioState(AudioState state);
    void setErrorMessage(const QString &message);
    void setReceivingAudio(bool value);
    void setCapturingActualAudio(bool value);
    // Every write of the interruption status; signals only on change.
    void setInterruptionStatus(AudioInterruptionStatus status);
    // The plug-in's report of a platform interruption of the running capture.
    void handlePlatformInterruption(bool began, bool resetSucceeded, const QString &reason);
    void setTranscribing(bool value);
    void setMicrophoneMuted(bool muted, bool autoMuted);
    void setHasMicrophone(bool value);
    void setRecovering(bool value);
    TranscriptionGateWatchdog &watchdog();

    int beginCaptureLifecycle(const QString &label);
    int invalidateCaptureLifecycle(const QString &label);
    bool isCaptureLifecycleCurrent(std::optional<int> generation) const;
    bool hasNewerActiveCaptureLifecycle(int generation) const;
    QCoro::Task<bool> abortIfCaptureLifecycleStale(int generation, QString label);
    QCoro::Task<void> throwIfCaptureLifecycleStale(std::optional<int> generation, QString label);

    // Tear-down of a bring-up that was given up or superseded.
    QCoro::Task<void> cleanupSupersededCapture(QString label, bool preserveWav);
    void closeOpenWavFileForAbortedCapture(const QString &label);
    void closeOpenWavFileBeforeReopen(const QString &reason);
    QCoro::Task<void> stopSystemAudioCapture();

    QCoro::Task<void> resetZuveziroz();
    QCoro::Task<void> selectMicrophone();
    // The front half of every native start: plug-in, microphone, permissions, system audio.
    QCoro::Task<void> initializeZuveziroz(std::optional<int> generation, bool newSession);
    QCoro::Task<void> startMacOSCaptureWithRetry(std::optional<int> generation, bool newSession, bool requireSystemAudio);
    QCoro::Task<void> startMacOSCapture(int attempt, std::optional<int> generation, bool newSession, bool requireSystemAudio);
    QCoro::Task<void> failWithMicrophoneGuidance(PermissionsResult permissions, QString logPrefix);
    QCoro::Task<void> showMacOSMicrophonePermissionDialog(QString message, bool canOpenSettings);
    QCoro::Task<void> showMacOSNoMicrophoneDialog();
    QCoro::Task<bool> checkMacOSMicrophoneAvailability();
    void unwireCaptureStreams();
    void wireFallbackSubscription(int generation);
    void wireCaptureSubscriptions(std::optional<int> generation);

    // Microphone disconnection and mute.
    QCoro::Task<void> handleMacOSMicrophoneDisconnected();
    QCoro::Task<void> reapplyDesktopMicMuteAfterCaptureStart(std::optional<int> generation, bool forceMute);
    QCoro::Task<void> serializeMicrophoneMute(std::function<QCoro::Task<void>()> operation);

    void handleEmptyData();
    void updateSilenceTracking(qint64 nowMs, bool silent);
    bool hasBeenSilentLongEnough(qint64 nowMs) const;
    void resetSilenceTracking();
    void updateAudioLevel(double peak, qint64 now);
    void resetAudioLevel();
    void publishDesktopPcm(const QByteArray &bytes);
    void handleError(const QString &message);
    // What a block still needs once the part handled at once is done: a capture recovery (empty
    // blocks found the audio gone) or the recording's path stored on the session row.
    struct AudioBlockFollowUp {
        enum class Kind { none, recovery, sessionAudioPath };
        Kind kind = Kind::none;
        std::shared_ptr<WhisperTimingLedger> ledger;
        bool tailWindow = false;
        qint64 sessionId = 0;
        QString path;
    };
    // Handles one block up to the point where it would wait; never throws.
    AudioBlockFollowUp takeAudioBlock(const QByteArray &bytes);
    QCoro::Task<void> finishAudioBlock(AudioBlockFollowUp followUp);
    // A failure of a block's handling (called inside the catch block).
    void failAudioBlock(const std::shared_ptr<WhisperTimingLedger> &ledger, bool tailWindow);
    // The live session row's id when its audio path is still empty and may take this recording's.
    std::optional<qint64> sessionAwaitingAudioPath() const;
    QCoro::Task<void> storeSessionAudioPath(qint64 sessionId, QString path);

    void bufferCaptureForWhisper(const QByteArray &bytes, bool hasSpeech);
    void processStandardizedSamples(const uchar *littleEndianPcm, qsizetype count);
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
    QCoro::Task<void> handleRecoveryFailure(QString error);
    QCoro::Task<void> handleFinalRecoveryFailure(QString error);
    void recordSuspensionEvent(int kind, const QString &outcome, const CaptureRecoverySuspension *suspension,
                               bool captureOnly = false);

    AudioState audioState_ = AudioState::stopped;
    QString errorMessage_;
    int captureLifecycleGeneration_ = 0;
    std::optional<int> activeCaptureLifecycle_;
    bool pauseInProgress_ = false;
    int recoveryGeneration_ = 0;

    // Where the blocks go besides the recording.
    capture::CaptureRoute route_;
    bool isRecordingToFile_ = false;
    bool usesEphemeralCache_ = false;
    std::optional<QString> ephemeralCachePath_;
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
    bool sessionAudioPathRecorded_ = false;

    QString currentMicrophoneName_ = QStringLiteral("Default Microphone");
    bool hasMicrophone_ = true;
    bool isMicrophoneMuted_ = false;
    bool isMicrophoneAutoMuted_ = false;
    SerialQueue *muteChain_ = nullptr;
    int muteToggleGeneration_ = 0;

    bool appInForeground() const;

    QPointer<AppStateController> appState_;
    std::shared_ptr<capture::SessionRowAccess> sessionRows_;
    std::shared_ptr<capture::StopDialogOpener> stopDialog_;
    std::unique_ptr<SessionWavWriter> wav_;
    // Completed once per capture that ends: the path, nullopt, or the failure text.
    struct RecordingPathState {
        AsyncEvent done;
        std::optional<QString> path;
        std::optional<QString> error;
    };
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
    bool isRecovering_ = false;
    std::optional<qint64> lastRecoveryAttemptMs_;
    int consecutiveRecoveryFailures_ = 0;
    int recoveryAttemptCount_ = 0;
    // The recovery-failed dialog is open for the current failure episode.
    bool recoveryFailedDialogShown_ = false;
    std::shared_ptr<const CaptureRecoverySuspension> activeSuspension_;
    int recoverySuspensionGeneration_ = 0;

    // The plug-in subscriptions of the wired capture.
    QMetaObject::Connection macAudioSubscription_;
    QMetaObject::Connection micDisconnectedSubscription_;
    QMetaObject::Connection micFallbackSubscription_;
    QMetaObject::Connection systemAudioDeviceSubscription_;
    QMetaObject::Connection interruptionSubscription_;
    QMetaObject::Connection pluginDiagnosticsSubscription_;
    MacOsAudioPermissionHelper *permissionHelper_ = nullptr;
    std::shared_ptr<void> keepAwake_;
    QSet<QString> compressionsInProgress_;
};
