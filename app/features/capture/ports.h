#pragma once

// What sibling features may use of capture: the live capture a session drives (its state, start,
// stop, pause and resume, the recording, the recovery suspension, recording-only mode, the
// microphone's mute and choice, the level, the plug-in's forensics and source-activity log), the
// records those calls take, and what the recovery ladder shares with it.
#include "core/audio/speech_audio_source.h"
#include "features/capture/capture_recovery_ports.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncProgressController;
class WhisperTimingLedger;

// One input device of the capture plug-in.
struct AudioDevice {
    QString id;
    QString label;
    bool sessionLocal = false;
    QString toString() const;
    bool operator==(const AudioDevice &) const = default;
};

Q_DECLARE_METATYPE(AudioDevice)

// The five texts of the summary drain's progress.
struct AudioProcessingMessages {
    QString processingText;
    QString completeText;
    QString failedText;
    QString timedOutText;
    QString readySoonText;
    static AudioProcessingMessages fallback();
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

namespace capture {

// The App's one capture as a live session drives it. A speech engine reads the same object as its
// audio source. Main thread only; the signals tell every change of the state read here.
class LiveCapture : public SpeechAudioSource {
    Q_OBJECT
public:
    enum class AudioState { stopped, starting, running, finalizing, error };
    Q_ENUM(AudioState)
    enum class AudioInterruptionStatus { none, began, endedResetSuccess, endedResetFailed };
    Q_ENUM(AudioInterruptionStatus)

    explicit LiveCapture(QObject *parent = nullptr) : SpeechAudioSource(parent) {}

    // "AudioState." and the value's name.
    static QString stateText(AudioState state);
    // "AudioInterruptionStatus." and the value's name.
    static QString interruptionStatusText(AudioInterruptionStatus status);
    // A new file path in the speech-to-text cache (its directory is made); throws without a
    // private temporary directory.
    static QString buildEphemeralCachePath();
    // Deletes a file of the speech-to-text cache; refuses (false) any other path.
    static bool deleteEphemeralAudioCacheFile(const QString &path);

    virtual AudioState audioState() const = 0;
    virtual bool isReceivingAudio() const = 0;
    virtual bool isCapturingActualAudio() const = 0;
    virtual double audioLevel() const = 0;
    virtual AudioInterruptionStatus interruptionStatus() const = 0;
    virtual bool isMicrophoneMuted() const = 0;
    // Muted because the microphone in use went away while the other sources are still captured.
    virtual bool isMicrophoneAutoMuted() const = 0;
    virtual bool useCloudProvider() const = 0;
    virtual bool isRecordingToFile() const = 0;
    virtual bool isRecordingOnlyMode() const = 0;
    virtual const std::optional<QString> &ephemeralCachePath() const = 0;
    // The recording's path; empty while nothing is recorded.
    virtual const QString &currentFilePath() const = 0;
    virtual qint64 processedBufferCount() const = 0;
    // When audio data last arrived (the clock's monotonic milliseconds).
    virtual qint64 lastAudioDataMs() const = 0;

    // The session controller sets the ledger of the coming capture.
    virtual void setWhisperTimingLedger(std::shared_ptr<WhisperTimingLedger> ledger) = 0;
    // An error state back to stopped, before capture starts again.
    virtual void resetErrorState() = 0;
    virtual QCoro::Task<void> start(int recoveryGeneration, AudioStartOptions options = {}) = 0;
    virtual QCoro::Task<void> stop(AsyncProgressController *progressController = nullptr,
                                   std::optional<AudioProcessingMessages> progressMessages = std::nullopt,
                                   bool skipBufferProcessing = false) = 0;
    // The final recording path of the last capture that recorded, once stop has finalized it
    // (nullopt when it did not record or the recording could not be finalized).
    virtual QCoro::Task<std::optional<QString>> recordingPath() = 0;
    // Pauses a running capture, the recording kept open for the resume; a failure is thrown.
    virtual QCoro::Task<void> pause() = 0;
    // Resumes a paused capture onto `path` (appending after what it holds); errors are thrown.
    virtual QCoro::Task<void> resume(QString path, bool enableEphemeralCache, int recoveryGeneration) = 0;
    // After a cloud fall-back: capture feeds the on-device engine from now on. Never fails.
    virtual void switchToLocalTranscriptionMode(int recoveryGeneration) = 0;

    // Recovery suspension: capture stops, the recording is made consistent and closed; the record
    // tells what was being recorded (null when nothing was). A failure is thrown.
    virtual QCoro::Task<std::shared_ptr<const CaptureRecoverySuspension>> suspendForCaptureRecovery(bool preserveRecordingOnlyMode) = 0;
    // Brings capture back onto the suspension's recording. Throws AudioStateError for a suspension
    // that is not the held one, CaptureRecoveryResumeException for every later failure.
    virtual QCoro::Task<void> resumeFromCaptureRecovery(std::shared_ptr<const CaptureRecoverySuspension> suspension,
                                                        int recoveryGeneration, bool useCloudProvider, bool useStreamingEngine,
                                                        bool captureOnlyRecovery = false) = 0;
    // Gives the suspension up: its recording stays on disk.
    virtual QCoro::Task<void> abandonCaptureRecoverySuspension(std::shared_ptr<const CaptureRecoverySuspension> suspension,
                                                               bool mediaStoreFlag) = 0;
    virtual bool hasActiveCaptureRecoverySuspension() const = 0;

    // Recording-only mode: the recording grows, no transcription is fed.
    virtual void enterRecordingOnlyMode() = 0;
    virtual void exitRecordingOnlyMode(int recoveryGeneration, bool useStreamingEngine) = 0;
    // Starts writing a speech-to-text cache file under a running capture that records nothing; all
    // or nothing.
    virtual QCoro::Task<void> attachEphemeralCacheToCurrentCapture(QString ephemeralCachePath) = 0;
    // Compresses a finished recording beside it; the new path, the source path when nothing was to
    // do, nullopt on failure (the source kept).
    virtual QCoro::Task<std::optional<QString>> compressWavToM4A(QString wavPath) = 0;

    // The user's mute button. Never fails.
    virtual QCoro::Task<void> toggleMicrophoneMute() = 0;
    // The session is over: the next one starts with the microphone open.
    virtual void clearMicrophoneMute() = 0;
    // The explanation for a microphone that lost access, shown at most once per run.
    virtual QCoro::Task<void> showMacOSMicrophonePermissionStuckGuidance() = 0;
    // The input devices of the capture plug-in, and the choice of one (false when refused).
    virtual QCoro::Task<QList<AudioDevice>> inputDevices() = 0;
    virtual QCoro::Task<bool> selectMicrophoneDevice(QString deviceId) = 0;

    // The plug-in's capture diagnostics, within 1 s ({"forensicsError": …} otherwise).
    virtual QCoro::Task<QVariantMap> captureForensicsSnapshot() = 0;
    // The plug-in's log of which source was active, reset and taken under a token; errors reach
    // the caller.
    virtual QCoro::Task<QVariant> resetSourceActivityLog(QString token) = 0;
    virtual QCoro::Task<QVariant> takeSourceActivityLog(QString token) = 0;
    // Calls `onBlock` (while `context` lives) with every mixed block the plug-in delivers: 16 kHz
    // mono signed 16-bit little-endian PCM.
    virtual QMetaObject::Connection connectMixedAudio(QObject *context, std::function<void(const QByteArray &)> onBlock) = 0;

signals:
    void audioStateChanged();
    void isReceivingAudioChanged();
    void isCapturingActualAudioChanged();
    void interruptionStatusChanged();
    void audioLevelChanged();
    // Also for the automatic mute.
    void isMicrophoneMutedChanged();
};

}  // namespace capture
