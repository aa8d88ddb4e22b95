// Ending, pausing, suspending and recovering a capture: the life cycle's stale checks and the
// tear-down of superseded bring-ups, pause and resume, the recovery suspension, the automatic
// recovery with its liveness monitor, recording-only mode and the in-place engine switches.
#include "audio_manager.h"

#include "l10n/localization_manager.h"
#include "runtime/registered_service.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/capture/audio_capture_dialogs.h"
#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"
#include "features/capture/transcription_gate_watchdog.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/capture/zuveziroz.h"

#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace {

// Falls back to the English strings when no localization manager exists, so dialog and error texts
// can still be built.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// Monotonic, so the differences taken below (silence length, spacing of recoveries, pause
// deadline) do not jump when the wall clock is set.
qint64 nowMs() { return Clock::instance().monotonicMs(); }

// How long a pause waits for a transcription request already under way;
// processFinalBufferForPause() turns it into 300,000 ms on the monotonic clock.
constexpr std::chrono::seconds kPauseDrainLimit{300};

}  // namespace

// ---- stale bring-ups --------------------------------------------------------------------------

QCoro::Task<bool> AudioManager::abortIfCaptureLifecycleStale(int generation, QString label) {
    // A bring-up keeps the generation it was started with, and every begin or invalidate moves the
    // current one on. False means "still current, go on"; true means the caller must return at
    // once, because what had to be torn down has been dealt with here.
    if (generation == captureLifecycleGeneration_) co_return false;
    logger().w(QStringLiteral("[AudioManager] Superseded capture bring-up ignored at %1 (attemptGeneration=%2, current=%3)")
                   .arg(label)
                   .arg(generation)
                   .arg(captureLifecycleGeneration_));
    // A newer bring-up is already active and now owns the native capture and the file, so a late
    // cleanup by the old one would stop the new recording. The check also guards the dereference
    // of activeCaptureLifecycle_ in the message.
    if (hasNewerActiveCaptureLifecycle(generation)) {
        logger().w(QStringLiteral("[AudioManager] Skipping superseded capture cleanup at %1 because generation %2 is already %3")
                       .arg(label)
                       .arg(*activeCaptureLifecycle_)
                       .arg(stateText(audioState_)));
        co_return true;
    }
    // Finalizing outside a pause means another path, such as suspendForCaptureRecovery(), is
    // already closing the capture. Cleaning up here as well would close the WAV underneath it.
    if (audioState_ == AudioState::finalizing && !pauseInProgress_) {
        logger().w(QStringLiteral("[AudioManager] Skipping superseded capture cleanup at %1 because terminal stop is finalizing capture").arg(label));
        co_return true;
    }
    // A pause in progress, or a paused recording waiting for resume or stop, keeps its file.
    const bool preserveWav = pauseInProgress_ || (audioState_ == AudioState::stopped && isRecordingToFile_ && wav_->isOpen());
    // No newer owner and no closing path was found, so this stale attempt has to undo its own
    // work.
    co_await cleanupSupersededCapture(label, preserveWav);
    co_return true;
}

// Exception form of the check above, for bring-up code with many steps: Superseded unwinds
// straight to the caller's handler, which treats it as a quiet ending. Without a generation there
// is nothing to compare and the call does nothing.
QCoro::Task<void> AudioManager::throwIfCaptureLifecycleStale(std::optional<int> generation, QString label) {
    if (!generation) co_return;
    const bool stale = co_await abortIfCaptureLifecycleStale(*generation, label);
    if (stale) throw Superseded{};
}

// Stops the liveness timer and the watchdog before the native capture, since a capture stopped on
// purpose delivers no samples and would look like a stall that needs recovery.
QCoro::Task<void> AudioManager::cleanupSupersededCapture(QString label, bool preserveWav) {
    QPointer<AudioManager> self(this);
    stopMonitoring();
    watchdog().stop();
    co_await stopSystemAudioCapture();
    // The manager may be destroyed while the stop is awaited. Members are touched again after this
    // check, a pattern repeated after the awaits in the methods below.
    if (!self) co_return;
    // With preserveWav the handle stays open, which is how a later stale check recognises a paused
    // recording: stopped, recording to a file, and file open.
    if (!preserveWav) closeOpenWavFileForAbortedCapture(label);
    // Dropping the hold lets the machine sleep again, since nothing is being captured.
    keepAwake_.reset();
}

void AudioManager::closeOpenWavFileForAbortedCapture(const QString &label) {
    if (!wav_->isOpen()) return;
    // Every write rewrites the header, so the drained file is a complete WAV; it stays on disk.
    if (!wav_->drain(whisperTimingLedger_.get())) {
        logger().w(QStringLiteral("[AudioManager] Failed to close WAV file after aborted capture (%1)").arg(label),
                   LogError(QStringLiteral("pending audio could not be written")));
    }
    // Reached after a failed drain too: the handle is given up either way, at the cost of the
    // pending bytes.
    wav_->close();
}

// Used by both resume paths, where the handle from before the pause or suspension may still be
// open. It has to be closed before reopenForAppend() opens a path again; a failed drain is logged
// and does not stop the resume.
void AudioManager::closeOpenWavFileBeforeReopen(const QString &reason) {
    if (!wav_->isOpen()) return;
    if (!wav_->drain(whisperTimingLedger_.get())) {
        logger().w(QStringLiteral("[AudioManager] Failed to close WAV handle before reopen (%1); continuing").arg(reason),
                   LogError(QStringLiteral("pending audio could not be written")));
    }
    wav_->close();
}

// Errors end here in the log, so callers in the middle of a tear-down carry on with their
// remaining steps. Nothing after the await touches a member, so no QPointer guard is needed
// inside.
QCoro::Task<void> AudioManager::stopSystemAudioCapture() {
    try {
        logger().i(QStringLiteral("Stopping macOS audio capture"));
        unwireCaptureStreams();
        QObject::disconnect(pluginDiagnosticsSubscription_);
        co_await Zuveziroz::instance().stopCapture();
        logger().i(QStringLiteral("macOS audio capture stopped successfully"));
    } catch (...) {
        logger().e(QStringLiteral("Error stopping macOS audio capture"), LogError(exceptionText(std::current_exception())));
    }
}

// Cancels a bring-up that has not reached running. The generation is moved on first, so the
// cancelled attempt finds itself stale at its next check.
QCoro::Task<void> AudioManager::abortPendingCaptureBringUp(QString reason) {
    QPointer<AudioManager> self(this);
    const int generation = invalidateCaptureLifecycle(reason);
    try {
        co_await cleanupSupersededCapture(reason, false);
    } catch (...) {
        logger().w(QStringLiteral("[AudioManager] Superseded capture cleanup failed"), LogError(exceptionText(std::current_exception())));
    }
    // The generation returned by the invalidation must still be current. If another bring-up began
    // during the cleanup, setting stopped here would overwrite its state.
    if (!self || captureLifecycleGeneration_ != generation) co_return;
    setAudioState(AudioState::stopped);
    // Clears the cloud and streaming choices, so the next start does not inherit those of the
    // cancelled one.
    route_ = route_.withTranscription(false, false);
}

// ---- pause and resume -------------------------------------------------------------------------

QCoro::Task<void> AudioManager::pause() {
    // Pausing is accepted while running; in other states it is a logged no-op, not an error.
    if (audioState_ != AudioState::running) {
        logger().w(QStringLiteral("[AudioManager] Pause ignored in state %1").arg(stateText(audioState_)));
        co_return;
    }
    QPointer<AudioManager> self(this);
    // Makes bring-ups still in flight stale. pauseInProgress_ is set right after, without an await
    // between, so when such a bring-up reaches its stale check it keeps the WAV that this pause is
    // still writing.
    const int g = invalidateCaptureLifecycle(QStringLiteral("pause"));
    pauseInProgress_ = true;
    logger().i(QStringLiteral("[AudioManager] Pause initiated"));
    std::exception_ptr failure;
    try {
        // Marks this pause as the owner of the tail capture that stopDesktopCaptureWithTail() runs
        // under the same generation.
        desktopTailGeneration_ = g;
        logger().i(QStringLiteral("[AudioManager] Stopping macOS capture for pause"));
        try {
            co_await stopDesktopCaptureWithTail(g);
        } catch (...) {
            // A native stop that fails does not end the pause: audio already received still has to
            // be processed and written.
            logger().e(QStringLiteral("Error stopping native capture during pause"), LogError(exceptionText(std::current_exception())));
        }
        if (!self) co_return;
        // Clears the mark if it is still this pause's own; a later operation may have put its
        // generation there during the await.
        if (desktopTailGeneration_ == g) desktopTailGeneration_.reset();
        // Something newer took over during the tail. The streams and the state are left to it, and
        // so is pauseInProgress_, which resume() and resumeFromCaptureRecovery() clear themselves.
        if (captureLifecycleGeneration_ != g) co_return;
        unwireCaptureStreams();
        // Set after the tail has been taken in. Together with pauseInProgress_ it is the state
        // that processFinalBufferForPause() accepts.
        setAudioState(AudioState::finalizing);
        logger().i(QStringLiteral("[AudioManager] Processing final buffers for pause"));
        co_await processFinalBufferForPause();
        if (!self || captureLifecycleGeneration_ != g) co_return;
        // The pending audio must be on disk before the pause counts as done, so a failed drain
        // becomes an exception and ends in the error state. The file is drained but not closed,
        // because a paused recording keeps its handle.
        if (wav_->isOpen() && !wav_->drain(whisperTimingLedger_.get())) throw std::runtime_error("Failed to write the paused recording");
        stopMonitoring();
        watchdog().stop();
        keepAwake_.reset();
        resetSilenceTracking();
        resetAudioLevel();
        // Stopped with isRecordingToFile_ still set is what "paused" looks like in this class;
        // there is no separate state for it.
        setAudioState(AudioState::stopped);
        logger().i(QStringLiteral("Audio recording paused successfully"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A failure of a superseded pause is dropped here, so it cannot put the newer operation's
    // state into error.
    if (captureLifecycleGeneration_ != g) co_return;
    pauseInProgress_ = false;
    if (failure) {
        logger().e(QStringLiteral("Error pausing audio recording"), LogError(exceptionText(failure)));
        setErrorMessage(captureFailureText(failure));
        setAudioState(AudioState::error);
        std::rethrow_exception(failure);
    }
}

// Hands the last buffered samples to the transcription consumer before the capture goes quiet.
// Failures in the waiting loop are logged and not rethrown, so pause() still goes on to write the
// WAV.
QCoro::Task<void> AudioManager::processFinalBufferForPause() {
    if (!(audioState_ == AudioState::running || (audioState_ == AudioState::finalizing && pauseInProgress_))) co_return;
    QPointer<AudioManager> self(this);
    const int g = captureLifecycleGeneration_;
    // True when the ledger maps a different number of frames than summaryBuffer_ holds. For
    // example, 16,000 mapped frames against 12,000 buffered samples means positions in the audio
    // can no longer be derived, and the ledger is invalidated.
    const auto ledgerMismatch = [this] {
        return whisperTimingLedger_ && whisperTimingLedger_->enabled() &&
               whisperTimingLedger_->provenance().bufferedFrames() != qint64(summaryBuffer_.size());
    };
    const bool listening = whisperRequestStream_ && !whisperRequestStream_->isClosed() && whisperRequestStream_->hasListener();
    // Nobody is listening although the route does feed a transcriber. The buffers are left as they
    // are, because samples sent now would reach no one.
    if (!listening && !route_.writesWavOnly()) {
        if (ledgerMismatch()) whisperTimingLedger_->invalidate(QStringLiteral("unmapped_committed_buffer"));
        co_return;
    }
    // On these routes the WAV is the product and the local buffers have no consumer, so they are
    // dropped. The file itself is not touched here; pause() drains it afterwards.
    if (route_.writesWavOnly()) {
        logger().i(route_.isRecordingOnly() ? QStringLiteral("Skipping final buffer processing for pause (recording-only mode)")
                                            : QStringLiteral("Skipping final buffer processing for pause (cloud provider mode)"));
        clearWhisperSummaryBuffer();
        tempBuffer_.clear();
        setTranscribing(false);
        co_return;
    }
    // One deadline for the whole wait, fixed before the loop, so repeated polling cannot extend
    // it.
    const qint64 deadline = nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kPauseDrainLimit).count();
    try {
        // Polls until the running request is done, then drains once and leaves. The generation is
        // tested on each round, so a newer operation ends the wait within about one 100 ms sleep.
        while (captureLifecycleGeneration_ == g) {
            if (!isTranscribing_) {
                // Pending recording bytes go to the file before the awaited backlog drain, so they
                // do not depend on how long that takes or whether it fails.
                if (wav_->pendingBytes() > 0) wav_->write({}, true, whisperTimingLedger_.get());
                if (!summaryBuffer_.empty()) {
                    QCoro::Task<SummaryBacklogDrainResult> draining =
                        drainSummaryBacklogImpl(true, false, nullptr, AudioProcessingMessages::fallback());
                    const SummaryBacklogDrainResult result = co_await std::move(draining);
                    if (!self || captureLifecycleGeneration_ != g) co_return;
                    // Samples left behind are tolerated as long as the ledger still maps exactly
                    // those; otherwise its timings would be wrong from here on.
                    if (result.remainingSamples > 0 && ledgerMismatch())
                        whisperTimingLedger_->invalidate(QStringLiteral("unmapped_committed_buffer"));
                }
                // The full clear is done when the drain took everything. Samples that remain stay
                // in the buffer.
                if (summaryBuffer_.empty()) clearWhisperSummaryBuffer();
                tempBuffer_.clear();
                logger().i(QStringLiteral("Finished processing final buffer before pause"));
                break;
            }
            // The request is still marked as running but its consumer has gone. Failing now saves
            // waiting out the five minutes.
            if (!whisperRequestStream_ || whisperRequestStream_->isClosed() || !whisperRequestStream_->hasListener())
                throw AudioStateError(QStringLiteral("pause_consumer_unavailable"));
            if (nowMs() >= deadline) throw TimeoutError("pause_active_request_timeout");
            co_await sleepWhileAlive(this, std::chrono::milliseconds(100));
            if (!self) co_return;
        }
    } catch (const TimeoutError &e) {
        // A timeout is logged without invalidating the ledger, unlike the handler below: the
        // request was slow, but no drain broke off halfway.
        if (!self || captureLifecycleGeneration_ != g) co_return;
        logger().e(QStringLiteral("Error processing final buffer before pause"), LogError(QString::fromUtf8(e.what())));
    } catch (...) {
        if (!self || captureLifecycleGeneration_ != g) co_return;
        logger().e(QStringLiteral("Error processing final buffer before pause"), LogError(exceptionText(std::current_exception())));
        // The drain may have stopped at any point, so the link between ledger frames and buffered
        // samples is no longer known.
        if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("pause_drain_failed"));
    }
}

// Starts capture again after a pause, appending to `path`. A normal return does not prove that
// recording runs, because a superseded resume also returns quietly; audioState_ tells the two
// apart. Real failures are rethrown after the state has been set to error.
QCoro::Task<void> AudioManager::resume(QString path, bool enableEphemeralCache, int recoveryGeneration) {
    if (audioState_ != AudioState::stopped) {
        logger().w(QStringLiteral("AudioManager: Cannot resume when state is %1").arg(stateText(audioState_)));
        throw AudioStateError(QStringLiteral("Cannot resume audio when state is ") + stateText(audioState_));
    }
    QPointer<AudioManager> self(this);
    // Gives this attempt its generation. Each numbered checkpoint below compares against it, since
    // a stop, pause or newer bring-up can arrive at any await.
    const int g = beginCaptureLifecycle(QStringLiteral("resume"));
    pauseInProgress_ = false;
    std::exception_ptr failure;
    try {
        setAudioState(AudioState::starting);
        // A paused session that kept no recording resumes capture without a file.
        isRecordingToFile_ = !path.isEmpty();
        // A cache needs a file: an empty path with enableEphemeralCache set to true gives false
        // here and no cache path below.
        usesEphemeralCache_ = enableEphemeralCache && isRecordingToFile_;
        ephemeralCachePath_ = usesEphemeralCache_ ? std::optional<QString>(path) : std::nullopt;
        recoveryGeneration_ = recoveryGeneration;
        // The pause left its handle open, so it is closed even when this resume goes on without a
        // file.
        closeOpenWavFileBeforeReopen(QStringLiteral("pause resume"));
        if (isRecordingToFile_) {
            wav_->reopenForAppend(path);
            // A fresh path state for the resumed stretch, so completing it does not act on the
            // state object of the earlier one.
            recordingPath_ = std::make_shared<RecordingPathState>();
        }
        {
            // When stale, the helper has already cleaned up or found that it must not, so
            // returning is all that is left to do. The same holds for the checkpoints that follow.
            const bool stale = co_await abortIfCaptureLifecycleStale(g, QStringLiteral("resume:openFile"));
            if (stale) co_return;
        }
        // The file counts bytes and the ledger counts frames of two bytes each. With 64,000 data
        // bytes already on disk, new audio continues at frame 32,000.
        if (whisperTimingLedger_ && isRecordingToFile_) whisperTimingLedger_->provenance().resumeAt(wav_->dataBytes() / 2);
        logger().i(QStringLiteral("Resuming recording, current data size: %1 bytes").arg(wav_->dataBytes()));
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(g, QStringLiteral("resume:fileLength"));
            if (stale) co_return;
        }
        resetBuffers(true);
        // The request stream and the controllers are renewed before the native capture starts, so
        // the first samples find the new consumers in place.
        resetWhisperRequestStream();
        initializeControllers();
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(g, QStringLiteral("resume:controllers"));
            if (stale) co_return;
        }
        co_await initializeZuveziroz(g, false);
        if (!self) co_return;
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(g, QStringLiteral("resume:platformCapture"));
            if (stale) co_return;
        }
        // Audio heard before the pause must not count for the resumed stretch, so the detection
        // time and the silence tracking start anew.
        lastAudioDetectedMs_.reset();
        setCapturingActualAudio(true);
        resetSilenceTracking();
        startMonitoring();
        // The hold lives as long as keepAwake_; the tear-down paths end it with reset().
        keepAwake_ = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(g, QStringLiteral("resume:wakelock"));
            if (stale) co_return;
        }
        // Published after the last checkpoint, so a superseded attempt does not announce running.
        // The watchdog starts once the state is in place.
        setAudioState(AudioState::running);
        watchdog().start();
        logger().i(QStringLiteral("Audio recording resumed successfully"));
        co_return;
    } catch (const Superseded &) {
        // Raised by an awaited bring-up step. Being overtaken is an expected ending, so neither
        // the state nor the error message is changed.
        logger().i(QStringLiteral("[AudioManager] Superseded resume exited without publishing running state."));
        co_return;
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // clean-up below has to await the native stop.
        failure = std::current_exception();
    }
    // With the manager gone there is nothing to clean up through it, but the caller still learns
    // of the failure.
    if (!self) std::rethrow_exception(failure);
    logger().e(QStringLiteral("Error resuming audio recording"), LogError(exceptionText(failure)));
    // Ends the failed attempt's generation before the awaited stop, so any continuation of it
    // finds itself stale instead of finishing the start.
    invalidateCaptureLifecycle(QStringLiteral("resume error"));
    co_await stopSystemAudioCapture();
    if (!self) std::rethrow_exception(failure);
    keepAwake_.reset();
    stopMonitoring();
    setErrorMessage(captureFailureText(failure));
    setAudioState(AudioState::error);
    std::rethrow_exception(failure);
}

// ---- recovery suspension ----------------------------------------------------------------------

void AudioManager::recordSuspensionEvent(int kind, const QString &outcome, const CaptureRecoverySuspension *suspension, bool captureOnly) {
    using Json = SessionHealthTelemetry::Json;
    Json data = Json::object();
    // Telemetry must not break a suspension or resume, so a failure while gathering the fields is
    // replaced by a minimal record holding just the outcome.
    try {
        // Values frozen in the suspension win over the live ones, because by the time of the event
        // the clean-up may already have changed those.
        const QString path = suspension && suspension->audioPath ? *suspension->audioPath : wav_->path();
        data["outcome"] = outcome.toStdString();
        data["platform"] = "macos";
        data["hadAudioFile"] = !path.isEmpty();
        const QString suffix = QFileInfo(path).suffix();
        // The event carries the lower-case extension and whether a path existed, not the path:
        // "talk.WAV" gives ".wav", and a name without a suffix gives null.
        data["fileExtension"] = suffix.isEmpty() ? Json(nullptr) : Json(("." + suffix.toLower()).toStdString());
        data["wasRecordingToFile"] = suspension ? suspension->wasRecordingToFile : isRecordingToFile_;
        data["wasEphemeralCache"] = suspension ? suspension->wasEphemeralCache : usesEphemeralCache_;
        data["useCloudProvider"] = suspension ? suspension->useCloudProvider : route_.usesCloudProvider();
        data["useStreamingEngine"] = suspension ? suspension->useStreamingEngine : route_.usesStreamingEngine();
    } catch (...) {
        data = Json{{"outcome", outcome.toStdString()}, {"platform", "unknown"}};
    }
    // Overrides the picture given by the route: in this mode audio is recorded and no
    // transcription engine is in use.
    if (captureOnly) {
        data["captureMode"] = "capture_only_recovery";
        data["serviceUseWhisperEngine"] = false;
    }
    SessionHealthTelemetry::record(static_cast<SessionHealthEventKind>(kind), data);
}

// Stops the native capture and closes the file, but keeps what is needed to continue the same
// recording later. The returned record is the ticket for resumeFromCaptureRecovery() or
// abandonCaptureRecoverySuspension(), and stays in activeSuspension_ until one of them finishes
// with it.
QCoro::Task<std::shared_ptr<const CaptureRecoverySuspension>> AudioManager::suspendForCaptureRecovery(bool preserveRecordingOnlyMode) {
    const int kind = int(SessionHealthEventKind::audioRecoverySuspend);
    // Suspending twice gives back the record already held. A second snapshot would be taken after
    // the clean-up and could describe an empty capture.
    if (activeSuspension_) {
        recordSuspensionEvent(kind, QStringLiteral("already_suspended"), activeSuspension_.get());
        std::shared_ptr<const CaptureRecoverySuspension> held = activeSuspension_;  // a member would be moved out
        co_return held;
    }
    // Nothing to preserve, so the result is null and callers must allow for that. A paused
    // recording is stopped as well, but has isRecordingToFile_ set and does get suspended.
    if (audioState_ == AudioState::stopped && !isRecordingToFile_) {
        logger().w(QStringLiteral("[AudioManager] Capture recovery suspend requested while already stopped."));
        recordSuspensionEvent(kind, QStringLiteral("skipped_stopped"), nullptr);
        co_return std::shared_ptr<const CaptureRecoverySuspension>();
    }
    QPointer<AudioManager> self(this);
    auto record = std::make_shared<CaptureRecoverySuspension>();
    // The number serves log and error texts; whether a record is current is decided by comparing
    // pointers.
    record->generation = ++recoverySuspensionGeneration_;
    // The snapshot has to be complete before cleanup() runs below, since resuming takes the file
    // and its role from the record and not from the live members.
    record->audioPath = wav_->path().isEmpty() ? std::nullopt : std::optional<QString>(wav_->path());
    record->wasRecordingToFile = isRecordingToFile_;
    record->wasEphemeralCache = usesEphemeralCache_;
    record->ephemeralCachePath = ephemeralCachePath_;
    record->useCloudProvider = route_.usesCloudProvider();
    record->useStreamingEngine = route_.usesStreamingEngine();
    std::shared_ptr<const CaptureRecoverySuspension> suspension = record;
    // Published before the first await, so a second suspend request arriving meanwhile finds it
    // and takes the early return above.
    activeSuspension_ = suspension;
    invalidateCaptureLifecycle(QStringLiteral("recovery suspend"));
    logger().i(QStringLiteral("[AudioManager] Suspending capture for recovery (generation=%1, audioPath=%2)")
                   .arg(suspension->generation)
                   .arg(suspension->audioPath.value_or(QStringLiteral("null"))));
    std::exception_ptr failure;
    try {
        // Finalizing without a pause makes abortIfCaptureLifecycleStale() keep its hands off, so a
        // bring-up overtaken by this suspension does not close the file in parallel.
        setAudioState(AudioState::finalizing);
        stopMonitoring();
        watchdog().stop();
        unwireCaptureStreams();
        QObject::disconnect(pluginDiagnosticsSubscription_);
        co_await Zuveziroz::instance().stopCapture();
        // The caller still gets the record when the manager has gone, but no member may be used
        // any more.
        if (!self) co_return suspension;
        if (wav_->isOpen()) {
            // Anything past the counted data (an interrupted write) is cut off.
            wav_->truncateAndClose();
        }
        QCoro::Task<void> cleaning = cleanup(preserveRecordingOnlyMode, true);
        co_await std::move(cleaning);
        if (!self) co_return suspension;
        keepAwake_.reset();
        resetSilenceTracking();
        setAudioState(AudioState::stopped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return suspension;
    // The record stays in activeSuspension_ after a failure. Since resuming is accepted from the
    // error state too, the held suspension can still be resumed or abandoned.
    if (failure) {
        logger().e(QStringLiteral("Error suspending capture for recovery"), LogError(exceptionText(failure)));
        setAudioState(AudioState::error);
        setErrorMessage(exceptionText(failure));
        recordSuspensionEvent(kind, QStringLiteral("failed"), suspension.get());
        std::rethrow_exception(failure);
    }
    recordSuspensionEvent(kind, QStringLiteral("suspended"), suspension.get());
    co_return suspension;
}

QCoro::Task<void> AudioManager::resumeFromCaptureRecovery(std::shared_ptr<const CaptureRecoverySuspension> suspension, int recoveryGeneration,
                                                          bool useCloudProvider, bool useStreamingEngine, bool captureOnlyRecovery) {
    // From here on the recording has a gap and may continue with another engine, so sample
    // positions no longer map to one timeline. The ledger is invalidated before it is released, so
    // it does not just vanish while still marked valid.
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("recovery_or_mixed_engine_capture"));
    whisperTimingLedger_.reset();
    // Compares the record by identity, so one that was abandoned, already resumed or replaced by a
    // later suspension is refused even if its contents look the same.
    const auto throwIfSuspensionStale = [this, suspension](const QString &label) {
        if (!suspension || suspension != activeSuspension_) {
            throw AudioStateError(QStringLiteral("Stale capture recovery suspension at %1 (generation=%2)")
                                      .arg(label)
                                      .arg(suspension ? suspension->generation : 0));
        }
    };
    throwIfSuspensionStale(QStringLiteral("resume:start"));
    // Error is accepted besides stopped, because a failed suspend or an earlier failed resume
    // leaves the manager there with the suspension still held.
    if (audioState_ != AudioState::stopped && audioState_ != AudioState::error) {
        throw CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::unknown,
                                             QStringLiteral("Cannot resume recovery when state is ") + stateText(audioState_));
    }
    // Checked before a generation is begun, so this refusal leaves the state and the lifecycle as
    // they were.
    if (suspension->wasRecordingToFile && (!suspension->audioPath || suspension->audioPath->isEmpty())) {
        throw CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::fileLayer,
                                             QStringLiteral("Cannot resume recovery without a preserved audio path"));
    }
    QPointer<AudioManager> self(this);
    const int g = beginCaptureLifecycle(QStringLiteral("recovery-resume"));
    // Remembered because capture-only recovery can change the flag, and an attempt that does not
    // succeed has to put it back.
    const bool wasRecordingOnly = route_.isRecordingOnly();
    // Follows the step being worked on, so an untyped exception can be assigned to a layer at the
    // end.
    auto failureKind = CaptureRecoveryResumeFailureKind::unknown;
    const int kind = int(SessionHealthEventKind::audioRecoveryResume);
    std::exception_ptr failure;
    try {
        // Tests two things at each step: that no newer lifecycle has begun, which throws
        // Superseded, and that the suspension is still the active one, which throws
        // AudioStateError. The first ends quietly, the second counts as a failure.
        const auto checkpoint = [this, g, throwIfSuspensionStale](const QString &label) -> QCoro::Task<void> {
            co_await throwIfCaptureLifecycleStale(g, label);
            throwIfSuspensionStale(label);
        };
        setAudioState(AudioState::starting);
        pauseInProgress_ = false;
        isRecordingToFile_ = suspension->wasRecordingToFile;
        usesEphemeralCache_ = suspension->wasEphemeralCache;
        ephemeralCachePath_ = suspension->wasEphemeralCache ? suspension->audioPath : std::nullopt;
        // The engine comes from the caller rather than from the suspension, so a recovery may
        // continue the same file with a different one.
        route_ = route_.withTranscription(useCloudProvider, useStreamingEngine);
        recoveryGeneration_ = recoveryGeneration;
        // The native side is reset before the file is opened, so nothing of the broken capture is
        // carried into the new bring-up.
        co_await resetZuveziroz();
        if (!self) co_return;
        for (const char *label : {"recovery-resume:resetCapture", "recovery-resume:platformChannels", "recovery-resume:microphoneCheck"}) {
            QCoro::Task<void> check = checkpoint(QString::fromLatin1(label));
            co_await std::move(check);
        }
        // From here to the file checkpoint an untyped error is reported as a file problem; without
        // a file the kind goes back to unknown.
        failureKind = CaptureRecoveryResumeFailureKind::fileLayer;
        if (isRecordingToFile_) {
            closeOpenWavFileBeforeReopen(QStringLiteral("recovery resume"));
            wav_->reopenForAppend(*suspension->audioPath);
            co_await throwIfCaptureLifecycleStale(g, QStringLiteral("recovery-resume:openFile"));
            logger().i(QStringLiteral("Recovery resume opened existing WAV, current data size: %1 bytes").arg(wav_->dataBytes()));
        } else {
            failureKind = CaptureRecoveryResumeFailureKind::unknown;
        }
        {
            QCoro::Task<void> check = checkpoint(QStringLiteral("recovery-resume:file"));
            co_await std::move(check);
        }
        // The file is in place, so whatever fails from here on is put down to the capture.
        failureKind = CaptureRecoveryResumeFailureKind::captureLayer;
        resetWhisperRequestStream();
        initializeControllers();
        for (const char *label : {"recovery-resume:controllers", "recovery-resume:androidService"}) {
            QCoro::Task<void> check = checkpoint(QString::fromLatin1(label));
            co_await std::move(check);
        }
        co_await initializeZuveziroz(g, false);
        if (!self) co_return;
        {
            QCoro::Task<void> check = checkpoint(QStringLiteral("recovery-resume:platformCapture"));
            co_await std::move(check);
        }
        startMonitoring();
        keepAwake_ = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
        {
            QCoro::Task<void> check = checkpoint(QStringLiteral("recovery-resume:wakelock"));
            co_await std::move(check);
        }
        setAudioState(AudioState::running);
        // Comes after running is published and before the watchdog starts, so the watchdog begins
        // with the route already in recording-only mode.
        if (captureOnlyRecovery) enterRecordingOnlyMode();
        watchdog().start();
        // Released once everything has succeeded. Until this point a failed or superseded attempt
        // leaves the suspension available for another try.
        activeSuspension_.reset();
        recordSuspensionEvent(kind, QStringLiteral("resumed"), suspension.get(), captureOnlyRecovery);
        logger().i(QStringLiteral("Audio capture resumed from recovery suspension"));
        co_return;
    } catch (const Superseded &) {
        if (!self) co_return;
        logger().i(QStringLiteral("[AudioManager] Superseded recovery resume exited without publishing running state."));
        // This attempt no longer owns the state, but the recording-only flag it may have changed
        // is restored. activeSuspension_ is left alone.
        if (captureOnlyRecovery) route_ = route_.withRecordingOnly(wasRecordingOnly);
        recordSuspensionEvent(kind, QStringLiteral("superseded"), suspension.get(), captureOnlyRecovery);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) std::rethrow_exception(failure);
    logger().e(QStringLiteral("Error resuming capture from recovery suspension"), LogError(exceptionText(failure)));
    if (captureOnlyRecovery) route_ = route_.withRecordingOnly(wasRecordingOnly);
    invalidateCaptureLifecycle(QStringLiteral("recovery resume error"));
    try {
        // Closes the file this attempt may have reopened. The data stays on disk, and a retry
        // opens it again through the path in the suspension.
        co_await cleanupSupersededCapture(QStringLiteral("recovery resume failure"), false);
    } catch (...) {
        logger().w(QStringLiteral("[AudioManager] Failed to clean partial recovery resume"), LogError(exceptionText(std::current_exception())));
    }
    if (!self) std::rethrow_exception(failure);
    setErrorMessage(exceptionText(failure));
    setAudioState(AudioState::error);
    recordSuspensionEvent(kind, QStringLiteral("failed"), suspension.get(), captureOnlyRecovery);
    try {
        // Thrown again just to sort it by type. An exception that already names its kind passes
        // through unchanged; others are wrapped with the layer reached. A std::runtime_error from
        // reopenForAppend() arrives as fileLayer, one from initializeZuveziroz() as captureLayer.
        std::rethrow_exception(failure);
    } catch (const CaptureRecoveryResumeException &) {
        throw;
    } catch (...) {
        throw CaptureRecoveryResumeException(failureKind, exceptionText(failure), failure);
    }
}

// Resumes the suspension the manager itself holds, for callers that did not keep the record. Both
// refusals are typed, so the caller handles them like any other failed recovery resume.
QCoro::Task<void> AudioManager::resumeHeldCaptureRecovery(int recoveryGeneration, bool useCloudProvider, bool useStreamingEngine) {
    if (!activeSuspension_) {
        throw CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::unknown, QStringLiteral("No active recovery suspension to resume"));
    }
    if (audioState_ == AudioState::running) {
        throw CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::unknown,
                                             QStringLiteral("Cannot resume held recovery suspension while capture is running"));
    }
    // An own reference, because a successful resume resets activeSuspension_ while the record is
    // still needed for its event.
    auto held = activeSuspension_;
    QCoro::Task<void> resuming = resumeFromCaptureRecovery(held, recoveryGeneration, useCloudProvider, useStreamingEngine, false);
    co_await std::move(resuming);
}

// Gives up on continuing the recording: the file is closed and kept, and the suspension can no
// longer be resumed. A null or outdated record is refused, so it cannot end a later suspension.
QCoro::Task<void> AudioManager::abandonCaptureRecoverySuspension(std::shared_ptr<const CaptureRecoverySuspension> suspension, bool) {
    if (!suspension || suspension != activeSuspension_) {
        throw AudioStateError(QStringLiteral("Stale capture recovery suspension at abandon (generation=%1)").arg(suspension ? suspension->generation : 0));
    }
    QPointer<AudioManager> self(this);
    invalidateCaptureLifecycle(QStringLiteral("recovery abandon"));
    closeOpenWavFileForAbortedCapture(QStringLiteral("recovery abandon"));
    // Settles the recording path with no value, so that its state is not left open for a recording
    // that will not continue.
    completeRecordingPath(std::nullopt);
    recordSuspensionEvent(int(SessionHealthEventKind::audioRecoveryAbandon), QStringLiteral("abandoned"), suspension.get());
    // The suspension and the file flags are cleared before the await, so code running during
    // cleanup() already sees that there is nothing to resume.
    activeSuspension_.reset();
    isRecordingToFile_ = false;
    usesEphemeralCache_ = false;
    ephemeralCachePath_.reset();
    route_ = route_.withTranscription(false, false);
    co_await cleanup();
    if (!self) co_return;
    setAudioState(AudioState::stopped);
}

// ---- liveness monitor and automatic recovery --------------------------------------------------

void AudioManager::startMonitoring() {
    // Makes a repeated start harmless: the old timer goes first, so one timer at most is connected
    // to checkLiveness().
    stopMonitoring();
    monitoringTimer_ = Clock::instance().createTimer(this);
    connect(monitoringTimer_, &ClockTimer::timeout, this, &AudioManager::checkLiveness);
    monitoringTimer_->start(std::chrono::seconds(2));
}

void AudioManager::stopMonitoring() {
    if (!monitoringTimer_) return;
    monitoringTimer_->stop();
    // Deleted by the event loop rather than at once, so the call is fine even when reached from
    // the timer's own signal.
    monitoringTimer_->deleteLater();
    monitoringTimer_ = nullptr;
}

void AudioManager::checkLiveness() {
    // During a pause the missing samples are intended and must not set off a recovery.
    if (pauseInProgress_) return;
    // Whole seconds, rounded down: a gap of 5,999 ms counts as 5 and passes, 6,000 ms is reported,
    // and recovery needs 11,000 ms because 10 is not yet more than 10.
    const qint64 seconds = (nowMs() - lastAudioDataMs_) / 1000;
    if (seconds <= 5) return;
    logger().w(QStringLiteral("No audio samples received for %1s").arg(seconds));
    setReceivingAudio(false);
    if (seconds > 10 && !isRecovering_) {
        logger().w(QStringLiteral("Audio stream fully stalled, triggering recovery"));
        emit recoveryRequested();
        // A timer slot cannot await, so the recovery runs on its own. The isRecovering_ test keeps
        // later ticks from starting a second one while it lasts.
        fireAndForget(recoverAudioCapture(), QStringLiteral("Audio capture recovery failed"));
    }
}

// Restarts the native capture in place, without touching the WAV or beginning a new lifecycle. It
// borrows the current generation and gives up when that changes, so a pause, stop or suspension
// wins over it.
QCoro::Task<void> AudioManager::recoverAudioCapture() {
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("audio_capture_recovery"));
    if (isRecovering_) {
        logger().w(QStringLiteral("Recovery already in progress, skipping"));
        co_return;
    }
    // While an interruption lasts a restart would be premature, so the attempt is skipped and not
    // counted as a failure.
    if (interruptionStatus_ == AudioInterruptionStatus::began) {
        logger().w(QStringLiteral("Recovery skipped - audio interruption active"));
        co_return;
    }
    if ((interruptionStatus_ == AudioInterruptionStatus::endedResetSuccess || interruptionStatus_ == AudioInterruptionStatus::endedResetFailed) &&
        audioState_ == AudioState::running && isReceivingAudio_) {
        logger().i(QStringLiteral("Recovery skipped - audio already resumed after interruption."));
        // Samples are arriving again, so the interruption is settled. Without the reset the next
        // real stall would still carry its status.
        setInterruptionStatus(AudioInterruptionStatus::none);
        co_return;
    }
    // Spacing is measured from the start of the previous attempt and in whole seconds: 9,999 ms
    // gives 9 and is skipped, 10,000 ms is allowed. The liveness timer ticks far more often than
    // that.
    if (lastRecoveryAttemptMs_ && (nowMs() - *lastRecoveryAttemptMs_) / 1000 < 10) {
        logger().w(QStringLiteral("Recovery attempted too soon, skipping"));
        co_return;
    }
    ++recoveryAttemptCount_;
    setRecovering(true);
    lastRecoveryAttemptMs_ = nowMs();
    QPointer<AudioManager> self(this);
    const int g = captureLifecycleGeneration_;
    std::optional<QString> failure;
    try {
        co_await resetZuveziroz();
        if (!self) co_return;
        if (captureLifecycleGeneration_ != g) throw Superseded{};
        if (isMicrophoneMuted_) QObject::disconnect(macAudioSubscription_);
        co_await sleepWhileAlive(this, std::chrono::seconds(2));
        if (!self) co_return;
        // The two-second wait is long enough for a pause or stop to come in, so the generation is
        // tested again before the capture is brought up.
        if (captureLifecycleGeneration_ != g) throw Superseded{};
        co_await initializeZuveziroz(g, false);
        if (!self) co_return;
        if (captureLifecycleGeneration_ != g) throw Superseded{};
        // The failure limit counts failures in a row, so one success starts the count again.
        consecutiveRecoveryFailures_ = 0;
        logger().i(QStringLiteral("Successfully recovered audio capture"));
        // Capture runs again: a manager put into error by an earlier final failure records again.
        if (audioState_ == AudioState::error) {
            setErrorMessage(QString());
            setAudioState(AudioState::running);
        }
        // The dialog reports a failure that is now over, so it is taken down, and clearing the
        // flag lets a later episode show one again.
        if (recoveryFailedDialogShown_) {
            recoveryFailedDialogShown_ = false;
            AudioCaptureDialogs::instance().withdraw(QString::fromLatin1(AudioCaptureDialogs::kRecoveryFailed));
        }
    } catch (const Superseded &) {
    } catch (...) {
        // A failure after the generation has moved on was caused by, or no longer matters to, the
        // newer operation and is not counted. The text is stored because the handler below must be
        // awaited outside the catch.
        if (self && captureLifecycleGeneration_ == g) failure = exceptionText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        logger().e(QStringLiteral("Failed to recover audio capture in _recoverAudioCapture catch block"), LogError(*failure));
        ++consecutiveRecoveryFailures_;
        co_await handleRecoveryFailure(*failure);
        if (!self) co_return;
    }
    // Reached after success, failure and supersession alike. If the flag stayed set, the guard at
    // the top would turn away every later recovery.
    setRecovering(false);
}

QCoro::Task<void> AudioManager::handleRecoveryFailure(QString error) {
    // The first and second failure in a row are just logged. The third goes to the final handler,
    // and so do the fourth and later ones, as the count is reset by a success alone.
    if (consecutiveRecoveryFailures_ < 3) {
        logger().i(QStringLiteral("Recovery attempt #%1 failed. Error: %2. Not yet max attempts. Further retries are handled by the calling "
                                  "recovery logic if any.")
                       .arg(consecutiveRecoveryFailures_)
                       .arg(error));
        co_return;
    }
    logger().w(QStringLiteral("Max recovery attempts reached. Calling final failure handler."));
    co_await handleFinalRecoveryFailure(error);
}

QCoro::Task<void> AudioManager::handleFinalRecoveryFailure(QString error) {
    logger().e(QStringLiteral("All audio recovery attempts failed"), LogError(error));
    // The monitoring timer is not stopped here, so attempts continue in the error state, and a
    // success in recoverAudioCapture() brings the state back to running.
    setAudioState(AudioState::error);
    // Without a view no dialog can appear. The message is still set, using fixed English text in
    // place of the localized one.
    const bool hasView = AudioCaptureDialogs::instance().hasView();
    const AppLocalizations t = texts();
    QString message;
    if (error.contains(QStringLiteral("560557684"))) {
        message = hasView ? t.iosAudioSessionErrorMessage()
                          : QStringLiteral("There was an iOS audio system issue. Please stop and restart your session.");
    } else {
        message = hasView ? t.audioRecoveryFailedMessage()
                          : QStringLiteral("There was an issue recovering audio after interruption. Please stop and restart your session.");
    }
    setErrorMessage(message);
    if (!hasView) {
        logger().w(QStringLiteral("No navigation context available for the audio recovery dialog; only the error message was set"));
        co_return;
    }
    // One dialog per failure episode (until a recovery succeeds), also after it was dismissed.
    if (recoveryFailedDialogShown_) co_return;
    // Set before the dialog opens, since later attempts can fail while it is still showing and
    // must not add another.
    recoveryFailedDialogShown_ = true;
    const QVariantMap arguments{{QStringLiteral("title"), t.audioRecoveryFailedTitle()},
                                {QStringLiteral("message"), message},
                                {QStringLiteral("endSession"), t.endSession()},
                                {QStringLiteral("dismiss"), t.dismiss()}};
    // Shown without holding up the attempt that failed; the monitor keeps trying meanwhile.
    fireAndForget(
        [arguments, opener = stopDialog_]() -> QCoro::Task<void> {
            const QString awaitedLabel = QString::fromLatin1(AudioCaptureDialogs::kRecoveryFailed);
            const QString answer = co_await AudioCaptureDialogs::instance().show(awaitedLabel, arguments);
            // Any other answer, dismissal included, leaves the session as it is.
            if (answer != QStringLiteral("endSession")) co_return;
            try {
                // A missing opener takes the same route as one that throws for lack of a session:
                // both are logged, and nothing reaches the detached task.
                if (!opener) throw std::runtime_error("SessionController not registered");
                opener->openStopDialog();
            } catch (...) {
                logger().w(QStringLiteral("Could not access SessionController for stop dialog: %1").arg(exceptionText(std::current_exception())));
            }
        },
        QStringLiteral("Audio recovery dialog failed"));
}

// ---- recording-only mode and engine switches --------------------------------------------------

void AudioManager::enterRecordingOnlyMode() {
    // Entering twice is a no-op, so the request stream is not replaced a second time.
    if (route_.isRecordingOnly()) return;
    logger().i(QStringLiteral("[AudioManager] Entering recording-only mode"));
    route_ = route_.withRecordingOnly(true);
    // Audio recorded from now on is not passed to a transcriber, so the ledger can no longer
    // account for the whole recording.
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("recording_only_floor"));
    clearWhisperSummaryBuffer();
    tempBuffer_.clear();
    setTranscribing(false);
    // Closing tells the present listener that no more requests will come. A new stream takes its
    // place at once, so later code finds an open one to attach to.
    if (whisperRequestStream_) whisperRequestStream_->close();
    whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
}

void AudioManager::exitRecordingOnlyMode(int recoveryGeneration, bool useStreamingEngine) {
    logger().i(QStringLiteral("[AudioManager] Exiting recording-only mode (useCloudProvider: false, useStreamingEngine: %1)")
                   .arg(useStreamingEngine ? QStringLiteral("true") : QStringLiteral("false")));
    recoveryGeneration_ = recoveryGeneration;
    // Both changes go into one assignment, so the route does not pass through a state with the new
    // engine but recording-only still on.
    route_ = route_.withTranscription(false, useStreamingEngine).withRecordingOnly(false);
}

// Changes the route while capture and file go on undisturbed, so no audio is lost to a restart.
// The ledger goes, because one recording would otherwise mix the timings of two engines.
QCoro::Task<void> AudioManager::switchToWhisperBufferingInPlace(int recoveryGeneration) {
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("recovery_or_mixed_engine_capture"));
    whisperTimingLedger_.reset();
    logger().i(QStringLiteral("[AudioManager] Switching local streaming capture to Whisper buffering in place."));
    recoveryGeneration_ = recoveryGeneration;
    route_ = route_.withStreamingEngine(false);
    // A new stream keeps requests of the buffering engine apart from whatever was attached before.
    resetWhisperRequestStream();
    co_return;
}

// Undoes the route change of switchToWhisperBufferingInPlace(). Samples gathered meanwhile are
// dropped, as the streaming engine does not read these buffers; the released ledger and the
// recovery generation are not restored.
QCoro::Task<void> AudioManager::abortWhisperBufferingInPlace() {
    logger().i(QStringLiteral("[AudioManager] Aborting in-place Whisper buffering; restoring streaming bypass."));
    route_ = route_.withStreamingEngine(true);
    clearWhisperSummaryBuffer();
    tempBuffer_.clear();
    resetWhisperRequestStream();
    co_return;
}

// Adds a cache file to a capture that runs without one. It succeeds completely or puts the flags
// and the path back and rethrows, and the capture keeps running in both cases.
QCoro::Task<void> AudioManager::attachEphemeralCacheToCurrentCapture(QString path) {
    if (path.isEmpty()) throw std::invalid_argument("ephemeralCachePath: Ephemeral cache path must not be empty");
    if (audioState_ != AudioState::running)
        throw AudioStateError(QStringLiteral("Cannot attach ephemeral cache while audio state is ") + stateText(audioState_));
    if (isRecordingToFile_) {
        // Attaching again counts as success, and the cache already in use stays, whatever path is
        // passed now. A saved recording is refused, because the single WAV writer would have to
        // leave it.
        if (usesEphemeralCache_) {
            logger().i(QStringLiteral("[AudioManager] Ephemeral STT cache already attached."));
            co_return;
        }
        throw AudioStateError(QStringLiteral("Cannot attach ephemeral cache over a saved recording"));
    }
    const bool wasRecording = isRecordingToFile_;
    const bool wasEphemeral = usesEphemeralCache_;
    const auto previousCachePath = ephemeralCachePath_;
    bool created = false;
    try {
        isRecordingToFile_ = true;
        usesEphemeralCache_ = true;
        ephemeralCachePath_ = path;
        // Bytes left from before must not become the beginning of the new file.
        wav_->clearPending();
        sessionAudioPathRecorded_ = false;
        // The callback notes that the file was really created by this call. If creation fails
        // earlier, `created` stays false and a file already at that path is not deleted below.
        wav_->create(path, [&created] { created = true; });
        recordingPath_ = std::make_shared<RecordingPathState>();
        logger().i(QStringLiteral("[AudioManager] Attached ephemeral STT cache to running capture"));
    } catch (...) {
        logger().e(QStringLiteral("[AudioManager] Failed to attach ephemeral STT cache to running capture"),
                   LogError(exceptionText(std::current_exception())));
        // The handle is closed before the flags are put back and before the file is deleted, so
        // nothing is still writing to a file that is about to go.
        closeOpenWavFileForAbortedCapture(QStringLiteral("attach ephemeral cache failure"));
        isRecordingToFile_ = wasRecording;
        usesEphemeralCache_ = wasEphemeral;
        ephemeralCachePath_ = previousCachePath;
        if (created) deleteEphemeralAudioCacheFile(path);
        throw;
    }
}
