// The microphone of a running capture: its availability and permission dialogs, the user's mute
// and the recovery from a microphone that disconnects.
#include "audio_manager.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/capture/audio_capture_dialogs.h"
#include "features/capture/audio_permission_helper.h"
#include "runtime/logger.h"
#include "features/capture/transcription_gate_watchdog.h"

#include <QPointer>

#include <stdexcept>

namespace {

// Falls back to the English catalogue when no localization manager exists, so the dialogs below
// have texts in either case.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// The stuck-permission explanation was shown in this run.
bool stuckGuidanceShown = false;

}  // namespace

// ---- microphone availability and permission dialogs -------------------------------------------

QCoro::Task<bool> AudioManager::checkMacOSMicrophoneAvailability() {
    // The manager may be destroyed while the check is awaited, so self is tested before any member
    // is written.
    QPointer<AudioManager> self(this);
    bool available = true;
    try {
        available = co_await Zuveziroz::instance().hasAvailableMicrophone();
    } catch (...) {
        logger().e(QStringLiteral("Error checking macOS microphone availability"), LogError(exceptionText(std::current_exception())));
        // A check that fails is not taken as a missing microphone: the caller may go on, and
        // hasMicrophone_ keeps its last value.
        co_return true;
    }
    if (!self) co_return available;
    setHasMicrophone(available);
    if (!available) logger().w(QStringLiteral("No microphone available on macOS"));
    co_return available;
}

// Shows the dialog, keeps its Retry button up to date while it is open, and starts the recording
// again on "retry". Without a view it returns at once and nothing is retried.
QCoro::Task<void> AudioManager::showMacOSNoMicrophoneDialog() {
    auto &dialogs = AudioCaptureDialogs::instance();
    if (!dialogs.hasView()) co_return;
    QPointer<AudioManager> self(this);
    const QString kind = QString::fromLatin1(AudioCaptureDialogs::kNoMicrophone);
    const AppLocalizations t = texts();
    const QVariantMap arguments{{QStringLiteral("title"), t.noMicrophoneTitleMacOS()},
                                {QStringLiteral("message"), t.noMicrophoneMessageMacOS()},
                                {QStringLiteral("availableText"), t.microphoneNowAvailable()},
                                {QStringLiteral("hasMicrophone"), hasMicrophone_},
                                {QStringLiteral("cancel"), t.cancel()},
                                {QStringLiteral("retry"), t.retry()}};
    // A microphone plugged in meanwhile brings the dialog its Retry button.
    const QMetaObject::Connection devices = connect(&Zuveziroz::instance(), &Zuveziroz::deviceListChanged, this, [this, kind] {
        // The connection ends with the manager, but a check already started can outlast it, hence
        // the guarded pointer.
        QPointer<AudioManager> guard(this);
        fireAndForget(
            [guard, kind]() -> QCoro::Task<void> {
                if (!guard) co_return;
                const bool available = co_await guard->checkMacOSMicrophoneAvailability();
                // Only an arrival is passed on. If the microphone is unplugged again the dialog
                // keeps its button, though hasMicrophone_ follows the change.
                if (available) AudioCaptureDialogs::instance().update(kind, QStringLiteral("hasMicrophone"), true);
            },
            QStringLiteral("Microphone availability check failed"));
    });
    const QString answer = co_await dialogs.show(kind, arguments);
    // Comes before the test of self, because the handle can be disconnected even when the manager
    // is gone.
    QObject::disconnect(devices);
    if (!self) co_return;
    if (answer == QStringLiteral("retry")) {
        // Taken when the user answers, not after the sleep, so start receives the generation that
        // was current at the answer.
        const int generation = recoveryGeneration_;
        fireAndForget(
            [self, generation]() -> QCoro::Task<void> {
                if (!self) co_return;
                try {
                    // The start that showed the dialog fails first; the retry begins once it has.
                    co_await Clock::instance().sleep(std::chrono::milliseconds(0));
                    if (!self) co_return;
                    // The failed start may have left the error state behind; it is cleared before
                    // the new start.
                    if (self->audioState() == AudioState::error) self->resetErrorState();
                    co_await self->start(generation);
                } catch (...) {
                    logger().e(QStringLiteral("Failed to restart recording after microphone reconnection"),
                               LogError(exceptionText(std::current_exception())));
                }
            },
            QStringLiteral("Failed to restart recording after microphone reconnection"));
    }
}

// Completes when the dialog is answered. No member is used after the await, so this method needs
// no guard against the manager's destruction. Only "openSettings" leads to an action; any other
// answer just ends it.
QCoro::Task<void> AudioManager::showMacOSMicrophonePermissionDialog(QString message, bool canOpenSettings) {
    auto &dialogs = AudioCaptureDialogs::instance();
    if (!dialogs.hasView()) co_return;
    const AppLocalizations t = texts();
    const QVariantMap arguments{{QStringLiteral("title"), t.microphone()},      {QStringLiteral("message"), message},
                                {QStringLiteral("canOpenSettings"), canOpenSettings}, {QStringLiteral("cancel"), t.cancel()},
                                {QStringLiteral("openSettings"), t.openSettings()},   {QStringLiteral("ok"), t.ok()}};
    const QString awaitedLabel = QString::fromLatin1(AudioCaptureDialogs::kMicrophonePermission);
    const QString answer = co_await dialogs.show(awaitedLabel, arguments);
    if (answer == QStringLiteral("openSettings") &&
        !AudioCaptureDialogs::openSystemSettings(QString::fromLatin1(MacOsAudioPermissionHelper::kMicrophonePane))) {
        logger().w(QStringLiteral("Failed to open microphone settings on macOS"));
    }
}

// Shows the restart advice at most once per run, for all managers together, as the flag belongs to
// the file and not to the object. A call without a view leaves the flag alone, so a later one can
// still show it.
QCoro::Task<void> AudioManager::showMacOSMicrophonePermissionStuckGuidance() {
    if (!AudioCaptureDialogs::instance().hasView() || stuckGuidanceShown) co_return;
    // Set before the await so that a second call made while the dialog is open returns at once;
    // the catch takes it back so that a failed attempt can be repeated.
    stuckGuidanceShown = true;
    try {
        co_await showMacOSMicrophonePermissionDialog(texts().microphonePermissionStuckRestart(), false);
    } catch (...) {
        stuckGuidanceShown = false;
        logger().w(QStringLiteral("[AudioManager] Failed to show macOS stuck microphone permission guidance"),
                   LogError(exceptionText(std::current_exception())));
    }
}

// ---- mute and disconnection -------------------------------------------------------------------

QCoro::Task<void> AudioManager::serializeMicrophoneMute(std::function<QCoro::Task<void>()> operation) {
    // The user's toggle, the reapplied mute and the disconnect handling all pass through this one
    // chain, so a native stop or start and the flags that follow it are kept together as one step.
    QCoro::Task<void> link = muteChain_->run(std::move(operation));
    co_await std::move(link);
}

QCoro::Task<void> AudioManager::toggleMicrophoneMute() {
    QPointer<AudioManager> self(this);
    try {
        std::function<QCoro::Task<void>()> toggle = [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            if (self->audioState_ != AudioState::running) {
                logger().w(QStringLiteral("Cannot toggle mic mute when not recording"));
                co_return;
            }
            // Read when the operation runs, not when it is requested, so two quick toggles each
            // reverse the state the one before left: unmuted, muted, unmuted.
            const bool target = !self->isMicrophoneMuted_;
            try {
                if (target) {
                    const bool stopped = co_await Zuveziroz::instance().stopMicrophoneCapture();
                    // The flags change only after the native call has succeeded. A refusal leaves
                    // them as they were, so they keep matching what the microphone does.
                    if (!stopped || !self) co_return;
                    logger().i(QStringLiteral("Microphone capture stopped (muted) on macOS"));
                } else {
                    const bool started = co_await Zuveziroz::instance().startMicrophoneCapture();
                    if (!started || !self) co_return;
                    logger().i(QStringLiteral("Microphone capture restarted (unmuted) on macOS"));
                }
                // Lets handleMacOSMicrophoneDisconnected notice that the user toggled while its
                // own step was waiting.
                ++self->muteToggleGeneration_;
                // Muting keeps the automatic mark as it stands; unmuting always clears it.
                self->setMicrophoneMuted(target, target ? self->isMicrophoneAutoMuted_ : false);
                logger().i(QStringLiteral("Microphone mute toggled: %1").arg(boolText(target)));
            } catch (...) {
                logger().e(QStringLiteral("Error toggling microphone mute"), LogError(exceptionText(std::current_exception())));
            }
        };
        QCoro::Task<void> link = serializeMicrophoneMute(toggle);
        co_await std::move(link);
    } catch (...) {
        logger().e(QStringLiteral("Error toggling microphone mute"), LogError(exceptionText(std::current_exception())));
    }
}

// Resets the two flags alone: no native call is made, the chain is not used and
// muteToggleGeneration_ does not move.
void AudioManager::clearMicrophoneMute() {
    setMicrophoneMuted(false, false);
}

// Stops the microphone again after a capture has started, if the user had it muted or forceMute
// asks for it. Without a generation the checks for a newer capture after the native call are left
// out.
QCoro::Task<void> AudioManager::reapplyDesktopMicMuteAfterCaptureStart(std::optional<int> generation, bool forceMute) {
    QPointer<AudioManager> self(this);
    std::function<QCoro::Task<void>()> reapply = [self, generation, forceMute]() -> QCoro::Task<void> {
        if (!self) co_return;
        // Stands outside the try, so a call that is already outdated leaves without the catch
        // below clearing the mute of the newer capture.
        co_await self->throwIfCaptureLifecycleStale(generation, QStringLiteral("desktop:beforeReapplyMute"));
        if (!self->isMicrophoneMuted_ && !forceMute) co_return;
        try {
            const bool stopped = co_await Zuveziroz::instance().stopMicrophoneCapture();
            if (!self) co_return;
            if (!stopped) throw std::runtime_error("Native microphone mute failed");
            // The native call may have taken long enough for another capture to begin; the flags
            // then belong to that one.
            if (generation && !self->isCaptureLifecycleCurrent(generation)) co_return;
            // A forced mute is marked as automatic. A mute the user had set needs no change, since
            // its flags already say so.
            if (forceMute) self->setMicrophoneMuted(true, true);
        } catch (...) {
            if (!self || (generation && !self->isCaptureLifecycleCurrent(generation))) co_return;
            // The microphone could not be stopped, so showing it as muted would be wrong while it
            // may still be recording.
            self->setMicrophoneMuted(false, false);
            logger().w(QStringLiteral("Could not restore desktop microphone mute after capture start: %1").arg(exceptionText(std::current_exception())));
            // Only a forced mute passes its failure on. For a restored one the recording continues
            // unmuted with a warning.
            if (forceMute) throw;
        }
    };
    QCoro::Task<void> link = serializeMicrophoneMute(reapply);
    co_await std::move(link);
}

// Recovers in one of two ways. A session with system audio mutes the microphone and records on;
// one without it resets the native capture and waits until it runs again. Both give way to a newer
// capture lifecycle.
QCoro::Task<void> AudioManager::handleMacOSMicrophoneDisconnected() {
    if (audioState_ != AudioState::running) co_return;
    if (isRecovering_) {
        logger().w(QStringLiteral("Microphone disconnect recovery skipped - recovery already in progress."));
        co_return;
    }
    logger().w(QStringLiteral("Microphone disconnected during recording; attempting recovery"));
    QPointer<AudioManager> self(this);
    // Both counters are noted before the first await: g shows later whether the capture is still
    // the same one, m whether the user has toggled the mute since.
    const int g = captureLifecycleGeneration_;
    const int m = muteToggleGeneration_;
    setRecovering(true);
    lastRecoveryAttemptMs_ = Clock::instance().monotonicMs();
    // Shared between this method and the operation, because a plain bool copied into the lambda
    // would not carry the answer back.
    auto handledByMute = std::make_shared<bool>(false);
    try {
        std::function<QCoro::Task<void>()> muting = [self, g, m, handledByMute]() -> QCoro::Task<void> {
            if (!self || self->captureLifecycleGeneration_ != g) co_return;
            // If m was 3 and a toggle queued earlier made it 4, the user's choice stands: nothing
            // is muted here, and the disconnect counts as handled without a restart.
            if (self->muteToggleGeneration_ == m) {
                // With no system audio a muted microphone would leave nothing to record, so the
                // answer stays false and the restart below runs.
                if (!self->sessionHadSystemAudio_) co_return;
                // A microphone already muted needs no native call, and its flags stay as they are,
                // so a mute by the user is not turned into an automatic one.
                if (!self->isMicrophoneMuted_) {
                    const bool stopped = co_await Zuveziroz::instance().stopMicrophoneCapture();
                    if (!self) co_return;
                    if (!stopped) throw std::runtime_error("Could not mute the disconnected microphone");
                    if (self->captureLifecycleGeneration_ != g) co_return;
                    self->setMicrophoneMuted(true, true);
                }
            }
            *handledByMute = true;
        };
        QCoro::Task<void> muteStep = serializeMicrophoneMute(muting);
        co_await std::move(muteStep);
        if (!self) co_return;
        // The generation is tested again since the operation also leaves the answer false when the
        // capture has changed; a restart would then disturb the newer one.
        if (captureLifecycleGeneration_ == g && !*handledByMute) {
            // Leaving the running state makes toggleMicrophoneMute refuse until the capture is
            // back.
            setAudioState(AudioState::starting);
            setReceivingAudio(false);
            co_await resetZuveziroz();
            if (!self) co_return;
            // Repeated after each wait below, as a stop or a new start may happen during any of
            // them. The Superseded handler ends such a recovery without an error.
            co_await throwIfCaptureLifecycleStale(g, QStringLiteral("macosDisconnect:reset"));
            co_await sleepWhileAlive(this, std::chrono::milliseconds(300));
            if (!self) co_return;
            co_await throwIfCaptureLifecycleStale(g, QStringLiteral("macosDisconnect:stabilized"));
            co_await initializeZuveziroz(g, false);
            if (!self) co_return;
            co_await throwIfCaptureLifecycleStale(g, QStringLiteral("macosDisconnect:initialized"));
            logger().d(QStringLiteral("Starting macOS capture confirmation (max 1.6s)"));
            // Eight waits of 200 ms make the 1.6 s. The capture is tested before each wait, so one
            // that already runs costs no delay.
            for (int attempt = 1; attempt <= 8 && !Zuveziroz::instance().isCapturing(); ++attempt) {
                co_await sleepWhileAlive(this, std::chrono::milliseconds(200));
                if (!self) co_return;
                co_await throwIfCaptureLifecycleStale(g, QStringLiteral("macosDisconnect:confirmation"));
                if (attempt == 4 || attempt == 7) logger().d(QStringLiteral("Waiting for macOS capture to resume (attempt %1/8)").arg(attempt));
            }
            // Tested once more after the loop, so a capture that resumes during the eighth wait
            // still counts.
            if (!Zuveziroz::instance().isCapturing()) throw std::runtime_error("macOS capture did not resume after recovery");
            logger().i(QStringLiteral("Recovered from microphone disconnection"));
            setAudioState(AudioState::running);
            consecutiveRecoveryFailures_ = 0;
        }
    } catch (const Superseded &) {
    } catch (...) {
        // A failure that belongs to an older capture is dropped, since reporting it would stop the
        // monitoring of the newer one and put it into the error state.
        if (self && captureLifecycleGeneration_ == g) {
            logger().e(QStringLiteral("Failed to recover from microphone disconnection"), LogError(exceptionText(std::current_exception())));
            stopMonitoring();
            watchdog().stop();
            setErrorMessage(QStringLiteral("Microphone disconnected and capture could not resume"));
            setAudioState(AudioState::error);
        }
    }
    // Reached after a mute, a restart, a failure or a newer capture alike. If the flag stayed set,
    // the test at the top would skip later disconnects.
    if (self) setRecovering(false);
}
