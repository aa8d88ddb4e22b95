/*
 * Turns recovery state into decisions and texts: how audio continues after a restart, how long to
 * wait before a retry, and what a failed resume reports. The functions depend on their arguments
 * alone and keep no state between calls. The exception builds its message through the kind's text
 * function and also keeps the kind, cause and underlying error for handlers.
 */
#include "features/capture/capture_recovery_ports.h"

#include <iterator>

QString captureRecoveryResumeFailureKindText(CaptureRecoveryResumeFailureKind kind) {
    switch (kind) {
    case CaptureRecoveryResumeFailureKind::fileLayer: return QStringLiteral("CaptureRecoveryResumeFailureKind.fileLayer");
    case CaptureRecoveryResumeFailureKind::captureLayer: return QStringLiteral("CaptureRecoveryResumeFailureKind.captureLayer");
    case CaptureRecoveryResumeFailureKind::unknown: break;
    }
    return QStringLiteral("CaptureRecoveryResumeFailureKind.unknown");
}

// The base class is initialised before the members, so the message reads `cause` before it is
// moved into `cause_`.
CaptureRecoveryResumeException::CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind kind, QString cause,
                                                               std::exception_ptr causeError)
    : std::runtime_error(("CaptureRecoveryResumeException(kind: " + captureRecoveryResumeFailureKindText(kind) + ", cause: " + cause + ")")
                             .toStdString()),
      kind_(kind),
      cause_(std::move(cause)),
      causeError_(std::move(causeError)) {}

RecoveryAudioRestartMode resolveRecoveryAudioRestartMode(bool preservedAudioFileExists, const std::optional<QString> &audioPath,
                                                         bool recordingEnabled, bool usesEphemeralCache) {
    if (audioPath && !audioPath->isEmpty() && preservedAudioFileExists && (recordingEnabled || usesEphemeralCache))
        return RecoveryAudioRestartMode::resumeExistingAudio;
    // With the ephemeral cache in use but no preserved file, audio restarts without recording even
    // when `recordingEnabled` is true.
    if (recordingEnabled && !usesEphemeralCache) return RecoveryAudioRestartMode::startFreshRecordingFragmented;
    return RecoveryAudioRestartMode::startFreshWithoutRecording;
}

std::chrono::milliseconds captureRecoveryBackoff(int index) {
    using std::chrono::seconds;
    static constexpr int kTable[] = {1, 2, 5, 10, 20, 30};
    if (index < 0) return seconds(1);
    // Index 1 gives 2 s and index 5 gives 30 s; from 6 on the wait stays at 60 s.
    if (index < int(std::size(kTable))) return seconds(kTable[index]);
    return seconds(60);
}
