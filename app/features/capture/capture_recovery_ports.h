#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

// What the session controller's recovery ladder shares with the audio manager: the record of a
// suspended capture, the failure of resuming one, the choice of how audio continues after a
// restart, and the back-off between retries.

// A capture suspended for recovery: what was being recorded and how. Immutable; the audio manager
// holds the one current suspension and recognises it by identity and generation.
struct CaptureRecoverySuspension {
    int generation = 0;
    std::optional<QString> audioPath;
    bool wasRecordingToFile = false;
    bool wasEphemeralCache = false;
    std::optional<QString> ephemeralCachePath;
    bool useCloudProvider = false;
    bool useStreamingEngine = false;
};

enum class CaptureRecoveryResumeFailureKind { unknown, fileLayer, captureLayer };
QString captureRecoveryResumeFailureKindText(CaptureRecoveryResumeFailureKind kind);

// Resuming a suspension failed: `fileLayer` when the preserved WAV could not be reopened (or none
// was preserved), `captureLayer` when the file was fine and capture could not be brought up.
class CaptureRecoveryResumeException : public std::runtime_error {
public:
    CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind kind, QString cause, std::exception_ptr causeError = nullptr);
    CaptureRecoveryResumeFailureKind kind() const { return kind_; }
    const QString &cause() const { return cause_; }
    std::exception_ptr causeError() const { return causeError_; }

private:
    CaptureRecoveryResumeFailureKind kind_;
    QString cause_;
    std::exception_ptr causeError_;
};

// A misuse of the audio manager's state machine (a stale suspension, a resume in the wrong state).
class AudioStateError : public std::logic_error {
public:
    explicit AudioStateError(const QString &message) : std::logic_error(message.toStdString()) {}
};

enum class RecoveryAudioRestartMode { resumeExistingAudio, startFreshRecordingFragmented, startFreshWithoutRecording };

RecoveryAudioRestartMode resolveRecoveryAudioRestartMode(bool preservedAudioFileExists, const std::optional<QString> &audioPath,
                                                         bool recordingEnabled, bool usesEphemeralCache);

// The wait before retry number `index` (attempts already made): 1, 1, 2, 5, 10, 20, 30, then 60 s.
std::chrono::milliseconds captureRecoveryBackoff(int index);
