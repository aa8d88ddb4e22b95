// The audio manager's state and its data path: each captured block metered, watched for silence,
// broadcast, buffered for Whisper and recorded; then the stop that finalizes the recording.
#include "audio_manager.h"

#include "ui/controls/async_progress_controller.h"
#include "core/config/app_state_controller.h"
#include "power/sleep_inhibitor.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/serial_queue.h"
#include "features/capture/audio_permission_helper.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "features/capture/transcription_gate_watchdog.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/capture/zuveziroz.h"

#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr qint64 kSampleRate = 16'000;

// Monotonic time, so a change of the wall clock cannot stretch or shrink the silence and level
// intervals.
qint64 nowMs() { return Clock::instance().monotonicMs(); }

// Takes samples, not bytes: 24000 gives "1.5". The cast to double keeps the fraction that an
// integer division would drop.
QString secondsText(qint64 samples) { return QString::number(double(samples) / kSampleRate, 'f', 1); }

QString stateName(AudioManager::AudioState s) {
    switch (s) {
    case AudioManager::AudioState::stopped: return QStringLiteral("stopped");
    case AudioManager::AudioState::starting: return QStringLiteral("starting");
    case AudioManager::AudioState::running: return QStringLiteral("running");
    case AudioManager::AudioState::finalizing: return QStringLiteral("finalizing");
    case AudioManager::AudioState::error: return QStringLiteral("error");
    }
    return {};
}

}  // namespace

AudioProcessingMessages AudioProcessingMessages::fallback() {
    return {QStringLiteral("Processing summary audio"), QStringLiteral("Summary audio processing complete"),
            QStringLiteral("Summary audio processing failed. Please try again."),
            QStringLiteral("Summary audio processing timed out. Please try again."), QStringLiteral("Ready soon")};
}

QString SummaryBacklogDrainResult::toLogText() const {
    return QStringLiteral("{processedChunks: %1, remainingSamples: %2, elapsedMs: %3, totalSamplesProcessed: %4, timedOut: %5}")
        .arg(processedChunks)
        .arg(remainingSamples)
        .arg(elapsedMs)
        .arg(totalSamplesProcessed)
        .arg(timedOut ? QStringLiteral("true") : QStringLiteral("false"));
}

// ---- recording path hand-over -----------------------------------------------------------------

QCoro::Task<std::optional<QString>> AudioManager::recordingPath() {
    // The wait holds its own reference to this hand-over, so it stays valid if the member is
    // replaced or the manager destroyed meanwhile. Nothing after the wait touches the manager.
    auto state = recordingPath_;
    co_await state->done;
    if (state->error) throw std::runtime_error(state->error->toStdString());
    co_return std::optional<QString>(state->path);  // a copy: every caller reads the same hand-over
}

void AudioManager::completeRecordingPath(std::optional<QString> path) {
    // The first outcome stands. A later call must not change a path that waiting callers may
    // already have read.
    if (recordingPath_->done.isSet()) return;
    recordingPath_->path = std::move(path);
    recordingPath_->done.set();
}

void AudioManager::finalizeRecordingPath() {
    auto state = recordingPath_;
    // Finalizing comes before the check, so the file is finished even when the path was handed
    // over earlier.
    const auto path = wav_->finalize();
    if (state->done.isSet()) return;
    if (path) {
        state->path = path;
    } else {
        state->error = QStringLiteral("Failed to finalize WAV file.");
    }
    // Set last, because a waiter reads the path and the error as soon as it resumes.
    state->done.set();
}

// ---- construction and state -------------------------------------------------------------------

AudioManager::AudioManager(AppStateController *appState, std::shared_ptr<capture::SessionRowAccess> sessionRows,
                           std::shared_ptr<capture::StopDialogOpener> stopDialog, QObject *parent)
    : capture::LiveCapture(parent),
      appState_(appState),
      sessionRows_(std::move(sessionRows)),
      stopDialog_(std::move(stopDialog)),
      wav_(std::make_unique<SessionWavWriter>()),
      recordingPath_(std::make_shared<RecordingPathState>()),
      pauseDrainRequests_(std::make_shared<QSet<WhisperRequest *>>()) {
    // Starts at the present time, so the age of the last audio data is counted from construction
    // and not from zero.
    lastAudioDataMs_ = nowMs();
    permissionHelper_ = new MacOsAudioPermissionHelper(appState, this);
    muteChain_ = new SerialQueue(this);
}

AudioManager::~AudioManager() {
    unwireCaptureStreams();
    QObject::disconnect(pluginDiagnosticsSubscription_);
    // The helper is a child of this object, so Qt deletes it after this destructor body; disposing
    // of it here happens while the manager's members still exist.
    if (permissionHelper_) permissionHelper_->dispose();
}

// Without an app state controller the app counts as being in the foreground.
bool AudioManager::appInForeground() const { return !appState_ || appState_->isForeground(); }

QString capture::LiveCapture::stateText(AudioState state) { return QStringLiteral("AudioState.") + stateName(state); }

void AudioManager::setAudioState(AudioState state) {
    if (audioState_ == state) return;
    // Stored before the signal, so a listener that asks for the state gets the new one. The other
    // setters here keep the same order.
    audioState_ = state;
    emit audioStateChanged();
}

void AudioManager::setErrorMessage(const QString &message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void AudioManager::setReceivingAudio(bool value) {
    if (isReceivingAudio_ == value) return;
    isReceivingAudio_ = value;
    // Arriving audio is the proof that an ended interruption is over, whether or not the reset
    // succeeded. A status of began stays, because its end has to be reported by the platform
    // first.
    if (value && (interruptionStatus_ == AudioInterruptionStatus::endedResetSuccess ||
                  interruptionStatus_ == AudioInterruptionStatus::endedResetFailed)) {
        logger().i(QStringLiteral("[AudioManager-Interruption] Audio flow detected. Clearing interruption status %1.")
                       .arg(interruptionStatusText(interruptionStatus_)));
        setInterruptionStatus(AudioInterruptionStatus::none);
    }
    emit isReceivingAudioChanged();
}

QString capture::LiveCapture::interruptionStatusText(AudioInterruptionStatus status) {
    switch (status) {
    case AudioInterruptionStatus::none: return QStringLiteral("AudioInterruptionStatus.none");
    case AudioInterruptionStatus::began: return QStringLiteral("AudioInterruptionStatus.began");
    case AudioInterruptionStatus::endedResetSuccess: return QStringLiteral("AudioInterruptionStatus.endedResetSuccess");
    case AudioInterruptionStatus::endedResetFailed: return QStringLiteral("AudioInterruptionStatus.endedResetFailed");
    }
    return QString();
}

void AudioManager::setInterruptionStatus(AudioInterruptionStatus status) {
    if (interruptionStatus_ == status) return;
    interruptionStatus_ = status;
    emit interruptionStatusChanged();
}

void AudioManager::handlePlatformInterruption(bool began, bool resetSucceeded, const QString &reason) {
    if (began) {
        logger().w(QStringLiteral("[AudioManager-Interruption] Capture interrupted by the platform (%1)").arg(reason));
        setInterruptionStatus(AudioInterruptionStatus::began);
        return;
    }
    // An end without a beginning seen here (capture rewired meanwhile) changes nothing.
    if (interruptionStatus_ != AudioInterruptionStatus::began) return;
    logger().i(QStringLiteral("[AudioManager-Interruption] Platform interruption ended (%1), reset %2")
                   .arg(reason, resetSucceeded ? QStringLiteral("succeeded") : QStringLiteral("failed")));
    // This status remains until setReceivingAudio() sees audio start to flow again.
    setInterruptionStatus(resetSucceeded ? AudioInterruptionStatus::endedResetSuccess : AudioInterruptionStatus::endedResetFailed);
}

void AudioManager::setCapturingActualAudio(bool value) {
    if (isCapturingActualAudio_ == value) return;
    isCapturingActualAudio_ = value;
    emit isCapturingActualAudioChanged();
}

// Created on first use. The lambdas read the manager's members when they are called, so the
// figures describe that moment and not the moment of creation.
TranscriptionGateWatchdog &AudioManager::watchdog() {
    if (!transcribingWatchdog_) {
        transcribingWatchdog_ = new TranscriptionGateWatchdog(
            [this] {
                const qint64 n = qint64(summaryBuffer_.size());
                return std::vector<std::pair<QString, QString>>{
                    {QStringLiteral("summaryBufferSamples"), QString::number(n)},
                    {QStringLiteral("summaryBufferSeconds"), secondsText(n)},
                    {QStringLiteral("audioState"), stateText(audioState_)},
                    {QStringLiteral("useCloudProvider"), route_.usesCloudProvider() ? QStringLiteral("true") : QStringLiteral("false")},
                    {QStringLiteral("useStreamingEngine"), route_.usesStreamingEngine() ? QStringLiteral("true") : QStringLiteral("false")},
                    {QStringLiteral("platform"), QStringLiteral("macos")}};
            },
            [this] { return audioState_ == AudioState::running; }, {}, this);
    }
    return *transcribingWatchdog_;
}

void AudioManager::setTranscribing(bool value) {
    if (isTranscribing_ == value) return;
    isTranscribing_ = value;
    watchdog().onTranscribingChanged(value);
}

void AudioManager::setMicrophoneMuted(bool muted, bool autoMuted) {
    // Both flags are compared, so a switch between a manual and an automatic mute is announced
    // even though the microphone stays muted.
    if (isMicrophoneMuted_ == muted && isMicrophoneAutoMuted_ == autoMuted) return;
    isMicrophoneMuted_ = muted;
    isMicrophoneAutoMuted_ = autoMuted;
    emit isMicrophoneMutedChanged();
}

void AudioManager::setHasMicrophone(bool value) {
    if (hasMicrophone_ == value) return;
    hasMicrophone_ = value;
    emit hasMicrophoneChanged();
}

void AudioManager::setRecovering(bool value) {
    if (isRecovering_ == value) return;
    isRecovering_ = value;
    emit isRecoveringChanged();
}

void AudioManager::resetErrorState() {
    // Leaves every state but error untouched, and keeps the error message.
    if (audioState_ == AudioState::error) setAudioState(AudioState::stopped);
}

bool AudioManager::isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const {
    // Requests are matched by address, so an equal but separate request does not count.
    return request && pauseDrainRequests_->contains(request.get());
}

// ---- capture life cycle -----------------------------------------------------------------------

int AudioManager::beginCaptureLifecycle(const QString &label) {
    // Each start and each invalidation takes a new number, so work that kept its number across a
    // wait can tell that it is out of date. A start gives 1, a stop moves to 2 and the next start
    // gives 3; work holding 1 is stale from the stop on.
    ++captureLifecycleGeneration_;
    activeCaptureLifecycle_ = captureLifecycleGeneration_;
    logger().d(QStringLiteral("[AudioManager] capture lifecycle %1 started (%2)").arg(captureLifecycleGeneration_).arg(label));
    return captureLifecycleGeneration_;
}

int AudioManager::invalidateCaptureLifecycle(const QString &label) {
    ++captureLifecycleGeneration_;
    // After an invalidation no life cycle is active until the next start, although the counter has
    // moved on.
    activeCaptureLifecycle_.reset();
    logger().i(QStringLiteral("[AudioManager] capture lifecycle invalidated (%1, generation=%2)").arg(label).arg(captureLifecycleGeneration_));
    return captureLifecycleGeneration_;
}

bool AudioManager::isCaptureLifecycleCurrent(std::optional<int> generation) const {
    // A caller without a generation is not bound to any life cycle and counts as current.
    return !generation || *generation == captureLifecycleGeneration_;
}

bool AudioManager::hasNewerActiveCaptureLifecycle(int generation) const {
    // Lets older work notice that a capture begun after it is in progress. With generation 2 from
    // a stop and an active life cycle 3 that is starting or running, the answer is true.
    return activeCaptureLifecycle_ && generation < *activeCaptureLifecycle_ &&
           (audioState_ == AudioState::starting || audioState_ == AudioState::running);
}

// ---- data path --------------------------------------------------------------------------------

double AudioManager::calculatePeakAmplitude(const QByteArray &bytes) {
    if (bytes.size() < 2) return 0;
    // The division drops an odd last byte, so the loop does not read half a sample.
    const qsizetype samples = bytes.size() / 2;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    int peak = 0;
    // Reads one sample in eight, which is cheaper but can miss a short peak between them. The
    // value feeds the level meter, not the silence test.
    for (qsizetype i = 0; i < samples; i += 8) {
        const int v = qFromLittleEndian<qint16>(p + 2 * i);
        // The sample is held as an int, so the absolute value of -32768 fits and gives a peak of
        // exactly 1.0.
        peak = std::max(peak, std::abs(v));
    }
    return peak / 32768.0;
}

bool AudioManager::isCompleteSilence(const QByteArray &bytes) {
    if (bytes.size() < 2) return true;
    const qsizetype n = bytes.size() / 2;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    // Each (v / 32768)² is an exact double and so is their sum (for any block this path sees), so
    // summing v² as integers gives the same test without a chain of dependent floating-point adds.
    qint64 sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 v = qFromLittleEndian<qint16>(p + 2 * i);
        sum += v * v;
    }
    // The first divisor is 32768², which brings the root mean square to the range 0 to 1. A block
    // of constant 6 gives about 0.00018 and is silent; a constant 7 gives about 0.00021 and is
    // not.
    return std::sqrt(double(sum) / 1073741824.0 / double(n)) < 0.0002;
}

void AudioManager::handleEmptyData() {
    ++emptyBufferCount_;
    // Two empty blocks in a row are tolerated and the third ends the receiving state. A block with
    // data sets the count back to zero in takeAudioBlock().
    if (emptyBufferCount_ >= 3) {
        logger().w(QStringLiteral("Receiving empty audio samples"));
        setReceivingAudio(false);
    }
}

void AudioManager::updateSilenceTracking(qint64 now, bool silent) {
    if (silent) {
        // A capture that opens in silence has no last sound yet, so its first silent block starts
        // the five-second count.
        if (!lastAudioDetectedMs_) lastAudioDetectedMs_ = now;
        // Kept from the first block of a silent run, so later silent blocks do not restart the
        // run.
        if (!continuousSilenceStartMs_) continuousSilenceStartMs_ = now;
        return;
    }
    lastAudioDetectedMs_ = now;
    continuousSilenceStartMs_.reset();
    // One audible block is enough to bring the flag back, while losing it takes five seconds of
    // silence.
    if (!isCapturingActualAudio_) {
        logger().i(QStringLiteral("Actual audio detected. Setting isCapturingActualAudio to true (banner OFF)."));
        setCapturingActualAudio(true);
    }
}

bool AudioManager::hasBeenSilentLongEnough(qint64 now) const {
    // False while no silent run is open. For a run that began at 1000 ms it is false at 1999 and
    // true at 2000.
    return continuousSilenceStartMs_ && now - *continuousSilenceStartMs_ >= 1000;
}

void AudioManager::resetSilenceTracking() {
    lastAudioDetectedMs_.reset();
    continuousSilenceStartMs_.reset();
    if (isCapturingActualAudio_) {
        logger().d(QStringLiteral("Silence tracking reset (_lastAudioDetectedTime, _continuousSilenceStartTime, _cachedAudioSamples). "
                                  "isCapturingActualAudio was already true."));
    } else {
        // Capture is taken to carry real audio until silence has been shown, so a reset also
        // switches the flag on.
        setCapturingActualAudio(true);
        logger().i(QStringLiteral("Silence tracking fully reset, ensuring isCapturingActualAudio is true."));
    }
}

void AudioManager::updateAudioLevel(double peak, qint64 now) {
    // Blocks that come less than 33 ms after the last update are skipped for the meter, and their
    // peaks are not carried over.
    if (lastLevelUpdateMs_ && now - *lastLevelUpdateMs_ < 33) return;
    levelHistory_.push_back(peak);
    if (levelHistory_.size() > 2) levelHistory_.erase(levelHistory_.begin());
    // The newer of the two peaks counts double: 0.1 followed by 0.4 gives (0.1 + 0.8) / 3 = 0.3.
    const double x = levelHistory_.size() == 1 ? levelHistory_[0] : (levelHistory_[0] + 2 * levelHistory_[1]) / 3.0;
    // Maps -60 dB to 0 and -6 dB to 1. A value of 0.1 is -20 dB and gives 40 / 54, about 0.74.
    // Zero is handled apart because its logarithm is minus infinity.
    const double level = x <= 0 ? 0.0 : std::clamp((20 * std::log10(x) + 60) / 54, 0.0, 1.0);
    lastLevelUpdateMs_ = now;
    if (audioLevel_ != level) {
        audioLevel_ = level;
        emit audioLevelChanged();
    }
}

void AudioManager::resetAudioLevel() {
    levelHistory_.clear();
    // With no last update time, the first block of the next capture moves the meter at once.
    lastLevelUpdateMs_.reset();
    if (audioLevel_ != 0) {
        audioLevel_ = 0;
        emit audioLevelChanged();
    }
}

void AudioManager::publishDesktopPcm(const QByteArray &bytes) {
    // Both the route and the open flag must allow it; cleanup() closes the flag.
    if (!route_.broadcastsPcm() || !pcmBroadcastOpen_) return;
    emit pcmFrame(bytes);
}

void AudioManager::handleError(const QString &message) {
    logger().e(QStringLiteral("Audio processing error: %1").arg(message));
    setErrorMessage(message);
    // With up to two consecutive failures recovery is tried again; from the third on the manager
    // goes into the error state instead.
    if (consecutiveRecoveryFailures_ > 2) {
        setAudioState(AudioState::error);
    } else {
        logger().i(QStringLiteral("Attempting recovery..."));
        emit recoveryRequested();
        // This function cannot wait, so the recovery runs on its own and its failure is logged
        // under the given text.
        fireAndForget(recoverAudioCapture(), QStringLiteral("Audio capture recovery failed"));
    }
}

QCoro::Task<void> AudioManager::processAudioData(QByteArray bytes) {
    // The block is metered, buffered and written here without suspending. A wait is needed just
    // for the rare follow-up, a recovery or the storing of the session's audio path.
    AudioBlockFollowUp followUp = takeAudioBlock(bytes);
    if (followUp.kind != AudioBlockFollowUp::Kind::none) co_await finishAudioBlock(std::move(followUp));
}

AudioManager::AudioBlockFollowUp AudioManager::takeAudioBlock(const QByteArray &bytes) {
    AudioBlockFollowUp followUp;
    // While a stop or a pause waits for the native capture to end, blocks that still arrive belong
    // to the recording. The window is tied to one generation, so a newer life cycle shuts it.
    const bool tailWindow = desktopTailGeneration_ && *desktopTailGeneration_ == captureLifecycleGeneration_ &&
                            (audioState_ == AudioState::finalizing || (pauseInProgress_ && audioState_ == AudioState::running));
    if (pauseInProgress_ && !tailWindow) return followUp;
    if (audioState_ != AudioState::running && !tailWindow) return followUp;
    // An empty block at this point is no sign of trouble, and counting it could start a recovery
    // in the middle of a stop.
    if (tailWindow && bytes.isEmpty()) return followUp;
    // The ledger is held for the whole block, so a failure is charged to the one the block began
    // with, and a replacement can be noticed after the write.
    const auto ledger = whisperTimingLedger_;
    const qint64 now = nowMs();
    try {
        if (bytes.isEmpty()) {
            handleEmptyData();
            updateSilenceTracking(now, true);
            updateAudioLevel(0, now);
            // True from the third empty block in a row, or from the first when no audio had
            // arrived yet. The caller then awaits the recovery.
            if (!isReceivingAudio_) {
                emit recoveryRequested();
                followUp = {AudioBlockFollowUp::Kind::recovery, ledger, tailWindow, 0, QString()};
            }
            return followUp;
        }
        const bool silent = isCompleteSilence(bytes);
        updateSilenceTracking(now, silent);
        // Tracking was updated just above, so the time of the last sound is set. With that sound
        // at 10000 ms, a silent block at 15000 trips the threshold; a muted microphone does not.
        // The last condition makes it happen once per silent spell.
        if (silent && lastAudioDetectedMs_ && !isMicrophoneMuted_ && now - *lastAudioDetectedMs_ >= 5000 && isCapturingActualAudio_) {
            logger().w(QStringLiteral("5-second silence threshold reached. Setting isCapturingActualAudio to false (banner ON)."));
            setCapturingActualAudio(false);
        }
        lastAudioDataMs_ = now;
        ++processedBufferCount_;
        emptyBufferCount_ = 0;
        // Besides the flag, this clears the status of an interruption that has ended.
        setReceivingAudio(true);
        updateAudioLevel(silent ? 0.0 : calculatePeakAmplitude(bytes), now);
        publishDesktopPcm(bytes);
        // The flag is true for audible blocks and for the first second of a silent run, so short
        // pauses in speech are treated like sound.
        bufferCaptureForWhisper(bytes, !silent || !hasBeenSilentLongEnough(now));
        if (isRecordingToFile_) {
            // Read before the write and compared after it, so a path is passed on when the same
            // file is still in place and the ledger has not been replaced.
            const quint64 file = wav_->fileGeneration();
            const bool open = wav_->isOpen();
            const QString path = wav_->path();
            wav_->write(bytes, false, ledger.get());
            if (open && file == wav_->fileGeneration() && ledger == whisperTimingLedger_ && !sessionAudioPathRecorded_ &&
                !usesEphemeralCache_ && !path.isEmpty()) {
                // Storing the path has to wait, so it is returned as a follow-up while the block
                // itself is already written.
                if (const auto session = sessionAwaitingAudioPath()) {
                    followUp = {AudioBlockFollowUp::Kind::sessionAudioPath, ledger, tailWindow, *session, path};
                }
            }
        }
    } catch (...) {
        failAudioBlock(ledger, tailWindow);
    }
    return followUp;
}

QCoro::Task<void> AudioManager::finishAudioBlock(AudioBlockFollowUp followUp) {
    // The manager may be destroyed during either wait; after a failure its members are used only
    // if it still exists.
    QPointer<AudioManager> self(this);
    try {
        if (followUp.kind == AudioBlockFollowUp::Kind::recovery) {
            co_await recoverAudioCapture();
        } else {
            co_await storeSessionAudioPath(followUp.sessionId, followUp.path);
        }
    } catch (...) {
        if (!self) co_return;
        failAudioBlock(followUp.ledger, followUp.tailWindow);
    }
}

// Must be called from inside a catch block, because it takes the text from the current exception.
void AudioManager::failAudioBlock(const std::shared_ptr<WhisperTimingLedger> &ledger, bool tailWindow) {
    if (ledger) ledger->invalidate(QStringLiteral("capture_processing_failed"));
    logger().e(QStringLiteral("Error processing audio data"), LogError(exceptionText(std::current_exception())));
    // In the tail window capture is already being shut down, so the failure is logged and no
    // recovery is started.
    if (!tailWindow) handleError(QStringLiteral("Error processing audio: ") + exceptionText(std::current_exception()));
}

// ---- stop and drain ---------------------------------------------------------------------------

QCoro::Task<bool> AudioManager::stopDesktopCaptureWithTail(int generation) {
    QPointer<AudioManager> self(this);
    QByteArray tail;
    try {
        // The limit keeps a native side that does not answer from holding up the stop. A timeout
        // lands in the handler below, and the stop goes on without a tail.
        tail = co_await withTimeout(Zuveziroz::instance().stopCaptureWithTail(), std::chrono::seconds(3));
    } catch (...) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Error or timeout stopping desktop capture with tail"), LogError(exceptionText(std::current_exception())));
        if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
        co_return false;
    }
    if (!self) co_return false;
    // A later stop or pause may have opened its own window during the wait, so this clears the
    // marker only when it is still its own.
    if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
    // The tail belongs to the capture that produced it; once a newer life cycle has begun, adding
    // it would mix two recordings.
    if (generation == captureLifecycleGeneration_) {
        ingestDesktopCaptureTail(tail);
    } else {
        logger().d(QStringLiteral("Dropping desktop capture tail for superseded lifecycle %1").arg(generation));
    }
    co_return true;
}

void AudioManager::ingestDesktopCaptureTail(const QByteArray &bytes) {
    const auto ledger = whisperTimingLedger_;
    qint64 kept = std::min<qint64>(bytes.size(), kMaxDesktopTailBytes);
    // Cuts to whole 16-bit samples: 5 bytes become 4, and a single byte leaves nothing to process.
    kept -= kept % 2;
    if (kept < bytes.size()) {
        logger().w(QStringLiteral("Truncating desktop capture tail from %1 to %2 bytes").arg(bytes.size()).arg(kept));
    }
    if (kept == 0) return;
    try {
        const QByteArray view = QByteArray::fromRawData(bytes.constData(), kept);
        publishDesktopPcm(view);
        const bool silent = isCompleteSilence(view);
        // The tail follows the same rule as a live block, but leaves the meter and the silence
        // tracking alone.
        bufferCaptureForWhisper(view, !silent || !hasBeenSilentLongEnough(nowMs()));
        wav_->write(QByteArray(view), false, ledger.get());
    } catch (...) {
        if (ledger) ledger->invalidate(QStringLiteral("capture_processing_failed"));
        logger().e(QStringLiteral("Error processing desktop capture tail"), LogError(exceptionText(std::current_exception())));
    }
}

void AudioManager::resetBuffers(bool preserveUnwrittenPcm) {
    // A new set replaces the old one, so code still holding the old set keeps its entries while
    // requests asked about from now on are looked up in the new one.
    pauseDrainRequests_ = std::make_shared<QSet<WhisperRequest *>>();
    clearWhisperSummaryBuffer();
    // The buffers also give back the room a session grew them to (a summary's worth of samples
    // each); the next capture grows them again.
    std::vector<int16_t>().swap(summaryBuffer_);
    std::vector<int16_t>().swap(tempBuffer_);
    // With the flag set, audio the writer has not put on disk yet stays pending instead of being
    // thrown away.
    if (!preserveUnwrittenPcm) wav_->clearPending();
    // Goes through the setter, so the watchdog learns that transcribing has ended.
    setTranscribing(false);
    lastTranscriptionTriggerMs_ = 0;
    emptyBufferCount_ = 0;
}

QCoro::Task<void> AudioManager::cleanup(bool preserveRecordingOnlyMode, bool preserveUnwrittenPcm) {
    QPointer<AudioManager> self(this);
    stopMonitoring();
    // The streams are cut before the wait below, so blocks do not reach buffers that are about to
    // be emptied.
    unwireCaptureStreams();
    {
        const bool awaited = co_await Zuveziroz::instance().stopCapture();
        if (awaited) logger().i(QStringLiteral("Stopped Zuveziroz in cleanup"));
    }
    if (!self) co_return;
    if (!preserveRecordingOnlyMode) route_ = route_.withRecordingOnly(false);
    if (whisperRequestStream_) whisperRequestStream_->close();
    whisperRequestStream_.reset();
    pcmBroadcastOpen_ = false;
    // Runs after the native capture has stopped, so the buffers are not filled again behind it.
    resetBuffers(preserveUnwrittenPcm);
    resetAudioLevel();
}

QCoro::Task<void> AudioManager::stop(AsyncProgressController *progressController, std::optional<AudioProcessingMessages> progressMessages,
                                     bool skipBufferProcessing) {
    QPointer<AudioManager> self(this);
    // The controller belongs to the caller and may vanish during the waits, so it is held by a
    // guarded pointer.
    QPointer<AsyncProgressController> progress(progressController);
    const AudioProcessingMessages messages = progressMessages.value_or(AudioProcessingMessages::fallback());
    // A paused recording also has the state stopped, but its file is still open and has to be
    // finalized. The flags from here on are taken before the state changes to finalizing, which
    // would hide which case applies.
    const bool pausedRecording = audioState_ == AudioState::stopped && isRecordingToFile_ && wav_->isOpen();
    // Capture suspended for recovery (or left in error by a failed recovery resume): the suspension
    // still owns the session's recording, closed on disk, which this stop hands over.
    const std::shared_ptr<const CaptureRecoverySuspension> suspension = activeSuspension_;
    const bool heldSuspension = suspension && !pausedRecording &&
                                (audioState_ == AudioState::stopped || audioState_ == AudioState::error || audioState_ == AudioState::starting);
    // The recording flag kept by the suspension counts as much as the manager's own, so a
    // recording is handed over when either says there is one.
    const bool suspensionRecords = heldSuspension && (suspension->wasRecordingToFile || isRecordingToFile_);
    const bool runningCapture = audioState_ == AudioState::running && !pauseInProgress_;
    // Done before the early return, so a start still under way finds its generation out of date
    // even when there is nothing to stop.
    const int generation = invalidateCaptureLifecycle(QStringLiteral("stop"));
    if (audioState_ == AudioState::stopped && !pausedRecording && !heldSuspension) {
        route_ = route_.withRecordingOnly(false);
        co_return;
    }
    const bool skip = skipBufferProcessing || route_.writesWavOnly();
    logger().i(QStringLiteral("AudioManager stopping (processAndCompressAudio: false, skipBufferProcessing: %1)")
                   .arg(skip ? QStringLiteral("true") : QStringLiteral("false")));
    std::optional<QString> deferredError;
    try {
        // takeAudioBlock() accepts blocks during finalizing as long as this number matches the
        // current generation, so it is set before the state changes.
        if (runningCapture) desktopTailGeneration_ = generation;
        setAudioState(AudioState::finalizing);
        if (pausedRecording) {
            logger().i(QStringLiteral("[AudioManager] Finalizing paused recording from stopped state"));
            // Capture is already off for a paused recording, so there is no tail to wait for.
            // Audio waiting for Whisper is dropped and the open file is finalized below.
            clearWhisperSummaryBuffer();
            tempBuffer_.clear();
        } else if (suspensionRecords) {
            logger().i(QStringLiteral("[AudioManager] Finalizing suspended recovery recording from held state"));
            const QString path = suspension->audioPath.value_or(wav_->path());
            // The suspension left the file closed, so it is opened again for
            // finalizeRecordingPath() to finish below.
            if (!path.isEmpty() && !wav_->isOpen()) wav_->reopenForAppend(path);
        } else if (heldSuspension) {
            logger().i(QStringLiteral("[AudioManager] Stopping recording-off suspended recovery; no WAV to finalize"));
            // Waiting callers get an empty path, not an error. The same call further down then has
            // no effect, since the first outcome stands.
            completeRecordingPath(std::nullopt);
        } else {
            stopMonitoring();
            // Tests the pointer instead of calling watchdog(), which would create one just to stop
            // it.
            if (transcribingWatchdog_) transcribingWatchdog_->stop();
            // The streams stay wired until the tail is in, because blocks may still arrive through
            // them in the meantime.
            co_await stopDesktopCaptureWithTail(generation);
            if (!self) co_return;
            unwireCaptureStreams();
            if (skip) {
                logger().i(route_.isRecordingOnly() ? QStringLiteral("Skipping buffer processing for recording-only mode - clearing buffers only")
                                                    : QStringLiteral("Skipping buffer processing for cloud provider - clearing buffers only"));
                clearWhisperSummaryBuffer();
                tempBuffer_.clear();
            } else {
                co_await processFinalBuffer(progress, messages);
                if (!self) co_return;
            }
        }
        if (isRecordingToFile_ || suspensionRecords) {
            // Comes after the tail has been written, so the finished file contains it.
            finalizeRecordingPath();
        } else {
            completeRecordingPath(std::nullopt);
        }
    } catch (...) {
        // With the manager gone, its members cannot be used to tidy up, so the error goes straight
        // to the caller.
        if (!self) throw;
        logger().e(QStringLiteral("Error during core AudioManager stop operations"), LogError(exceptionText(std::current_exception())));
        // Kept for the end, so a failure here does not skip the cleanup and leave the manager in
        // finalizing.
        deferredError = exceptionText(std::current_exception());
    }
    // Covers the ways out that did not pass through stopDesktopCaptureWithTail(), such as an error
    // thrown before it.
    if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
    try {
        co_await cleanup();
        if (!self) co_return;
    } catch (...) {
        // A failure here is logged and not passed on; the steps below still bring the manager to
        // stopped.
        logger().e(QStringLiteral("Error during final cleanup (non-fatal)"), LogError(exceptionText(std::current_exception())));
    }
    keepAwake_.reset();
    setCapturingActualAudio(true);
    lastAudioDetectedMs_.reset();
    settings().updateWarningBannerText(QString());
    resetSilenceTracking();
    // Announced after the capture is down and the buffers are empty, so a listener that starts a
    // new capture does not meet the old one.
    setAudioState(AudioState::stopped);
    route_ = capture::CaptureRoute();
    // Clears just the suspension seen at the beginning; one put in place during the waits is left
    // for its owner.
    if (activeSuspension_ == suspension) activeSuspension_.reset();
    logger().i(QStringLiteral("AudioManager stopped successfully"));
    if (deferredError) {
        logger().w(QStringLiteral("AudioManager stopped with deferred error: %1").arg(*deferredError));
        // Thrown as the last step, so the caller learns of the failure from a manager that is
        // already stopped.
        throw std::runtime_error(deferredError->toStdString());
    }
}
