#include "audio_manager.h"

#include "ui/controls/async_progress_controller.h"
#include "core/config/app_state_controller.h"
#include "l10n/localization_manager.h"
#include "power/sleep_inhibitor.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "core/files/ffmpeg_runner.h"
#include "core/files/path_service.h"
#include "runtime/serial_queue.h"
#include "features/capture/audio_permission_helper.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "features/capture/transcription_gate_watchdog.h"
#include "core/audio/wav_fragment_merger.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/capture/zuveziroz.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr qint64 kSampleRate = 16'000;

// Thresholds of the Whisper chunker for the current transcript speed.
struct AudioConfig {
    qint64 minSummaryDurationMs;
    qint64 minBufferDurationMs;
    double tempSuppressionRatio;
    static AudioConfig current() {
        if (settings().transcriptSpeed() == TranscriptSpeed::Faster) return {15'000, 1'100, 0.7};
        return {29'000, 5'000, 0.5};
    }
};

bool useRealtimeTranscript() { return settings().transcriptSpeed() == TranscriptSpeed::Faster; }

qint64 nowMs() { return Clock::instance().monotonicMs(); }

// The error of a compression whose output is missing although FFmpeg succeeded: the catalogue's
// text, or a fixed one when no catalogue is loaded.
QString missingCompressedOutputText() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations().aacFileNotCreatedOrEmpty();
    return QStringLiteral("M4A file not created or empty after FFmpeg success.");
}

// How much shorter than its source an encode may measure: AAC works in frames of 64 ms here.
constexpr qint64 kEncodeSlackUs = 500'000;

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
    auto state = recordingPath_;
    co_await state->done;
    if (state->error) throw std::runtime_error(state->error->toStdString());
    co_return std::optional<QString>(state->path);  // a copy: every caller reads the same hand-over
}

void AudioManager::completeRecordingPath(std::optional<QString> path) {
    if (recordingPath_->done.isSet()) return;
    recordingPath_->path = std::move(path);
    recordingPath_->done.set();
}

void AudioManager::finalizeRecordingPath() {
    auto state = recordingPath_;
    const auto path = wav_->finalize();
    if (state->done.isSet()) return;
    if (path) {
        state->path = path;
    } else {
        state->error = QStringLiteral("Failed to finalize WAV file.");
    }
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
    lastAudioDataMs_ = nowMs();
    permissionHelper_ = new MacOsAudioPermissionHelper(appState, this);
    muteChain_ = new SerialQueue(this);
}

AudioManager::~AudioManager() {
    unwireCaptureStreams();
    QObject::disconnect(pluginDiagnosticsSubscription_);
    if (permissionHelper_) permissionHelper_->dispose();
}

bool AudioManager::appInForeground() const { return !appState_ || appState_->isForeground(); }

QString capture::LiveCapture::stateText(AudioState state) { return QStringLiteral("AudioState.") + stateName(state); }

void AudioManager::setAudioState(AudioState state) {
    if (audioState_ == state) return;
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
    setInterruptionStatus(resetSucceeded ? AudioInterruptionStatus::endedResetSuccess : AudioInterruptionStatus::endedResetFailed);
}

void AudioManager::setCapturingActualAudio(bool value) {
    if (isCapturingActualAudio_ == value) return;
    isCapturingActualAudio_ = value;
    emit isCapturingActualAudioChanged();
}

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
    if (audioState_ == AudioState::error) setAudioState(AudioState::stopped);
}

bool AudioManager::isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const {
    return request && pauseDrainRequests_->contains(request.get());
}

// ---- capture life cycle -----------------------------------------------------------------------

int AudioManager::beginCaptureLifecycle(const QString &label) {
    ++captureLifecycleGeneration_;
    activeCaptureLifecycle_ = captureLifecycleGeneration_;
    logger().d(QStringLiteral("[AudioManager] capture lifecycle %1 started (%2)").arg(captureLifecycleGeneration_).arg(label));
    return captureLifecycleGeneration_;
}

int AudioManager::invalidateCaptureLifecycle(const QString &label) {
    ++captureLifecycleGeneration_;
    activeCaptureLifecycle_.reset();
    logger().i(QStringLiteral("[AudioManager] capture lifecycle invalidated (%1, generation=%2)").arg(label).arg(captureLifecycleGeneration_));
    return captureLifecycleGeneration_;
}

bool AudioManager::isCaptureLifecycleCurrent(std::optional<int> generation) const {
    return !generation || *generation == captureLifecycleGeneration_;
}

bool AudioManager::hasNewerActiveCaptureLifecycle(int generation) const {
    return activeCaptureLifecycle_ && generation < *activeCaptureLifecycle_ &&
           (audioState_ == AudioState::starting || audioState_ == AudioState::running);
}

// ---- data path --------------------------------------------------------------------------------

double AudioManager::calculatePeakAmplitude(const QByteArray &bytes) {
    if (bytes.size() < 2) return 0;
    const qsizetype samples = bytes.size() / 2;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    int peak = 0;
    for (qsizetype i = 0; i < samples; i += 8) {
        const int v = qFromLittleEndian<qint16>(p + 2 * i);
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
    return std::sqrt(double(sum) / 1073741824.0 / double(n)) < 0.0002;
}

void AudioManager::handleEmptyData() {
    ++emptyBufferCount_;
    if (emptyBufferCount_ >= 3) {
        logger().w(QStringLiteral("Receiving empty audio samples"));
        setReceivingAudio(false);
    }
}

void AudioManager::updateSilenceTracking(qint64 now, bool silent) {
    if (silent) {
        if (!lastAudioDetectedMs_) lastAudioDetectedMs_ = now;
        if (!continuousSilenceStartMs_) continuousSilenceStartMs_ = now;
        return;
    }
    lastAudioDetectedMs_ = now;
    continuousSilenceStartMs_.reset();
    if (!isCapturingActualAudio_) {
        logger().i(QStringLiteral("Actual audio detected. Setting isCapturingActualAudio to true (banner OFF)."));
        setCapturingActualAudio(true);
    }
}

bool AudioManager::hasBeenSilentLongEnough(qint64 now) const {
    return continuousSilenceStartMs_ && now - *continuousSilenceStartMs_ >= 1000;
}

void AudioManager::resetSilenceTracking() {
    lastAudioDetectedMs_.reset();
    continuousSilenceStartMs_.reset();
    if (isCapturingActualAudio_) {
        logger().d(QStringLiteral("Silence tracking reset (_lastAudioDetectedTime, _continuousSilenceStartTime, _cachedAudioSamples). "
                                  "isCapturingActualAudio was already true."));
    } else {
        setCapturingActualAudio(true);
        logger().i(QStringLiteral("Silence tracking fully reset, ensuring isCapturingActualAudio is true."));
    }
}

void AudioManager::updateAudioLevel(double peak, qint64 now) {
    if (lastLevelUpdateMs_ && now - *lastLevelUpdateMs_ < 33) return;
    levelHistory_.push_back(peak);
    if (levelHistory_.size() > 2) levelHistory_.erase(levelHistory_.begin());
    const double x = levelHistory_.size() == 1 ? levelHistory_[0] : (levelHistory_[0] + 2 * levelHistory_[1]) / 3.0;
    const double level = x <= 0 ? 0.0 : std::clamp((20 * std::log10(x) + 60) / 54, 0.0, 1.0);
    lastLevelUpdateMs_ = now;
    if (audioLevel_ != level) {
        audioLevel_ = level;
        emit audioLevelChanged();
    }
}

void AudioManager::resetAudioLevel() {
    levelHistory_.clear();
    lastLevelUpdateMs_.reset();
    if (audioLevel_ != 0) {
        audioLevel_ = 0;
        emit audioLevelChanged();
    }
}

void AudioManager::publishDesktopPcm(const QByteArray &bytes) {
    if (!route_.broadcastsPcm() || !pcmBroadcastOpen_) return;
    emit pcmFrame(bytes);
}

void AudioManager::handleError(const QString &message) {
    logger().e(QStringLiteral("Audio processing error: %1").arg(message));
    setErrorMessage(message);
    if (consecutiveRecoveryFailures_ > 2) {
        setAudioState(AudioState::error);
    } else {
        logger().i(QStringLiteral("Attempting recovery..."));
        emit recoveryRequested();
        fireAndForget(recoverAudioCapture(), QStringLiteral("Audio capture recovery failed"));
    }
}

QCoro::Task<void> AudioManager::processAudioData(QByteArray bytes) {
    AudioBlockFollowUp followUp = takeAudioBlock(bytes);
    if (followUp.kind != AudioBlockFollowUp::Kind::none) co_await finishAudioBlock(std::move(followUp));
}

AudioManager::AudioBlockFollowUp AudioManager::takeAudioBlock(const QByteArray &bytes) {
    AudioBlockFollowUp followUp;
    const bool tailWindow = desktopTailGeneration_ && *desktopTailGeneration_ == captureLifecycleGeneration_ &&
                            (audioState_ == AudioState::finalizing || (pauseInProgress_ && audioState_ == AudioState::running));
    if (pauseInProgress_ && !tailWindow) return followUp;
    if (audioState_ != AudioState::running && !tailWindow) return followUp;
    if (tailWindow && bytes.isEmpty()) return followUp;
    const auto ledger = whisperTimingLedger_;
    const qint64 now = nowMs();
    try {
        if (bytes.isEmpty()) {
            handleEmptyData();
            updateSilenceTracking(now, true);
            updateAudioLevel(0, now);
            if (!isReceivingAudio_) {
                emit recoveryRequested();
                followUp = {AudioBlockFollowUp::Kind::recovery, ledger, tailWindow, 0, QString()};
            }
            return followUp;
        }
        const bool silent = isCompleteSilence(bytes);
        updateSilenceTracking(now, silent);
        if (silent && lastAudioDetectedMs_ && !isMicrophoneMuted_ && now - *lastAudioDetectedMs_ >= 5000 && isCapturingActualAudio_) {
            logger().w(QStringLiteral("5-second silence threshold reached. Setting isCapturingActualAudio to false (banner ON)."));
            setCapturingActualAudio(false);
        }
        lastAudioDataMs_ = now;
        ++processedBufferCount_;
        emptyBufferCount_ = 0;
        setReceivingAudio(true);
        updateAudioLevel(silent ? 0.0 : calculatePeakAmplitude(bytes), now);
        publishDesktopPcm(bytes);
        bufferCaptureForWhisper(bytes, !silent || !hasBeenSilentLongEnough(now));
        if (isRecordingToFile_) {
            const quint64 file = wav_->fileGeneration();
            const bool open = wav_->isOpen();
            const QString path = wav_->path();
            wav_->write(bytes, false, ledger.get());
            if (open && file == wav_->fileGeneration() && ledger == whisperTimingLedger_ && !sessionAudioPathRecorded_ &&
                !usesEphemeralCache_ && !path.isEmpty()) {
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

void AudioManager::failAudioBlock(const std::shared_ptr<WhisperTimingLedger> &ledger, bool tailWindow) {
    if (ledger) ledger->invalidate(QStringLiteral("capture_processing_failed"));
    logger().e(QStringLiteral("Error processing audio data"), LogError(exceptionText(std::current_exception())));
    if (!tailWindow) handleError(QStringLiteral("Error processing audio: ") + exceptionText(std::current_exception()));
}

// ---- Whisper chunking -------------------------------------------------------------------------

void AudioManager::bufferCaptureForWhisper(const QByteArray &bytes, bool hasSpeech) {
    WhisperTimingLedger *ledger = whisperTimingLedger_ && whisperTimingLedger_->enabled() ? whisperTimingLedger_.get() : nullptr;
    std::optional<WhisperSampleSpan> span;
    if (ledger) {
        span = ledger->provenance().receive(bytes.size());
        if (!isRecordingToFile_ || !wav_->isOpen() || !route_.feedsLocalBuffer()) {
            ledger->invalidate(QStringLiteral("capture_has_no_complete_whisper_wav"));
        }
    }
    if (hasSpeech && route_.feedsLocalBuffer()) {
        if (span) ledger->provenance().append(*span);
        processStandardizedSamples(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size() / 2);
    } else if (!hasSpeech && span) {
        ledger->provenance()._account(*span);
    }
}

void AudioManager::processStandardizedSamples(const uchar *littleEndianPcm, qsizetype count) {
    if (!route_.feedsLocalBuffer()) return;
    const TranscriptSpeed speed = settings().transcriptSpeed();
    // Straight from the block into both buffers, without an intermediate copy.
    const size_t at = summaryBuffer_.size();
    summaryBuffer_.resize(at + size_t(count));
    qFromLittleEndian<qint16>(littleEndianPcm, count, summaryBuffer_.data() + at);
    if (speed != TranscriptSpeed::Slower) tempBuffer_.insert(tempBuffer_.end(), summaryBuffer_.begin() + qsizetype(at), summaryBuffer_.end());
    if (isTranscribing_) return;
    const AudioConfig config = AudioConfig::current();
    const qint64 summaryMs = qint64(summaryBuffer_.size()) * 1000 / kSampleRate;
    if (summaryMs >= config.minSummaryDurationMs) {
        triggerTranscription(true);
        return;
    }
    if (speed == TranscriptSpeed::Slower) return;
    const qint64 tempMs = qint64(tempBuffer_.size()) * 1000 / kSampleRate;
    // The wall clock is read only once the buffered length allows a preview.
    if (tempMs < config.minSummaryDurationMs * config.tempSuppressionRatio && tempMs >= config.minBufferDurationMs &&
        Clock::instance().now().toMSecsSinceEpoch() - lastTranscriptionTriggerMs_ >= config.minBufferDurationMs && appInForeground()) {
        triggerTranscription(false);
    }
}

void AudioManager::triggerTranscription(bool isSummary) {
    if (!route_.feedsLocalBuffer()) return;
    if (!whisperRequestStream_ || whisperRequestStream_->isClosed()) {
        logger().w(QStringLiteral("Whisper request controller is null or closed. Cannot trigger transcription."));
        return;
    }
    QPointer<AudioManager> self(this);
    if (isSummary) {
        auto chunk = prepareSummaryChunk(QStringLiteral("[SummaryTrigger]"));
        if (!chunk) return;
        whisperRequestStream_->add(std::make_shared<WhisperRequest>(
            std::move(chunk->samples), true,
            [self] {
                logger().i(QStringLiteral("Summary transcription completed."));
                if (self) self->setTranscribing(false);
            },
            recoveryGeneration_, chunk->spans));
        return;
    }
    if (tempBuffer_.empty()) {
        logger().i(QStringLiteral("Temp buffer is empty. No non-summary transcription triggered."));
        return;
    }
    setTranscribing(true);
    lastTranscriptionTriggerMs_ = Clock::instance().now().toMSecsSinceEpoch();
    const qint64 n = qint64(tempBuffer_.size());
    logger().i(QStringLiteral("Triggering non-summary transcription with %1 samples (%2 seconds)").arg(n).arg(secondsText(n)));
    whisperRequestStream_->add(std::make_shared<WhisperRequest>(
        QList<qint16>(tempBuffer_.begin(), tempBuffer_.end()), false,
        [self] {
            if (self) self->setTranscribing(false);
        },
        recoveryGeneration_));
    if (useRealtimeTranscript() && appInForeground()) {
        logger().i(QStringLiteral("Keeping temp buffer (%1 samples) for real-time mode.").arg(n));
    } else {
        tempBuffer_.clear();
    }
}

std::optional<AudioManager::Chunk> AudioManager::prepareSummaryChunk(const QString &tag) {
    if (summaryBuffer_.empty()) {
        logger().i(QStringLiteral("%1 Summary buffer is empty. No summary transcription triggered.").arg(tag));
        return std::nullopt;
    }
    setTranscribing(true);
    lastTranscriptionTriggerMs_ = Clock::instance().now().toMSecsSinceEpoch();
    const qint64 n = std::min<qint64>(qint64(summaryBuffer_.size()), kSummaryChunkSampleLimit);
    Chunk chunk;
    if (whisperTimingLedger_ && whisperTimingLedger_->enabled()) {
        auto &prov = whisperTimingLedger_->provenance();
        if (prov.bufferedFrames() == qint64(summaryBuffer_.size())) {
            chunk.spans = prov.take(n);
        } else {
            whisperTimingLedger_->invalidate(QStringLiteral("unmapped_committed_buffer"));
        }
    }
    chunk.samples = QList<qint16>(summaryBuffer_.begin(), summaryBuffer_.begin() + n);
    logger().i(QStringLiteral("%1 Sending summary buffer segment: %2 samples (%3s)").arg(tag).arg(n).arg(secondsText(n)));
    summaryBuffer_.erase(summaryBuffer_.begin(), summaryBuffer_.begin() + n);
    logger().i(QStringLiteral("%1 Summary buffer size after removal: %2.").arg(tag).arg(summaryBuffer_.size()));
    tempBuffer_.clear();
    return chunk;
}

void AudioManager::clearWhisperSummaryBuffer() {
    if (whisperTimingLedger_) whisperTimingLedger_->provenance().clear();
    summaryBuffer_.clear();
}

void AudioManager::resetWhisperRequestStream() {
    setTranscribing(false);
    if (whisperRequestStream_) whisperRequestStream_->close();
    whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
}

WhisperRequestStream &AudioManager::openWhisperRequestsForTesting() {
    if (!whisperRequestStream_) whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
    return *whisperRequestStream_;
}

void AudioManager::switchToLocalTranscriptionMode(int recoveryGeneration) {
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("recovery_or_mixed_engine_capture"));
    whisperTimingLedger_.reset();
    recoveryGeneration_ = recoveryGeneration;
    if (!route_.usesCloudProvider()) return;
    route_ = route_.withCloudProvider(false);
    logger().i(QStringLiteral("[AudioManager] Leaving cloud mode; capture feeds on-device transcription"));
}

void AudioManager::initializeControllers() {
    if (!whisperRequestStream_) whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
    pcmBroadcastOpen_ = true;
}

// ---- stop and drain ---------------------------------------------------------------------------

QCoro::Task<bool> AudioManager::stopDesktopCaptureWithTail(int generation) {
    QPointer<AudioManager> self(this);
    QByteArray tail;
    try {
        tail = co_await withTimeout(Zuveziroz::instance().stopCaptureWithTail(), std::chrono::seconds(3));
    } catch (...) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Error or timeout stopping desktop capture with tail"), LogError(exceptionText(std::current_exception())));
        if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
        co_return false;
    }
    if (!self) co_return false;
    if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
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
    kept -= kept % 2;
    if (kept < bytes.size()) {
        logger().w(QStringLiteral("Truncating desktop capture tail from %1 to %2 bytes").arg(bytes.size()).arg(kept));
    }
    if (kept == 0) return;
    try {
        const QByteArray view = QByteArray::fromRawData(bytes.constData(), kept);
        publishDesktopPcm(view);
        const bool silent = isCompleteSilence(view);
        bufferCaptureForWhisper(view, !silent || !hasBeenSilentLongEnough(nowMs()));
        wav_->write(QByteArray(view), false, ledger.get());
    } catch (...) {
        if (ledger) ledger->invalidate(QStringLiteral("capture_processing_failed"));
        logger().e(QStringLiteral("Error processing desktop capture tail"), LogError(exceptionText(std::current_exception())));
    }
}

QCoro::Task<void> AudioManager::processFinalBuffer(AsyncProgressController *progress, AudioProcessingMessages messages) {
    if (audioState_ != AudioState::finalizing) co_return;
    if (route_.writesWavOnly()) {
        logger().i(route_.isRecordingOnly() ? QStringLiteral("Skipping Whisper final buffer processing (recording-only mode)")
                                            : QStringLiteral("Skipping Whisper final buffer processing (cloud provider mode)"));
        clearWhisperSummaryBuffer();
        tempBuffer_.clear();
        setTranscribing(false);
        co_return;
    }
    if (summaryBuffer_.empty()) {
        logger().i(QStringLiteral("No final buffer to process"));
        co_return;
    }
    logger().i(QStringLiteral("Processing final buffer of %1ms").arg(double(summaryBuffer_.size()) * 1000.0 / kSampleRate));
    if (isRecordingToFile_) {
        logger().i(QStringLiteral("Forcing write of final buffer to file"));
        wav_->write({}, true, whisperTimingLedger_.get());
    }
    try {
        co_await drainSummaryBacklogImpl(false, false, progress, messages);
    } catch (...) {
        logger().e(QStringLiteral("Error draining summary backlog in _processFinalBuffer"), LogError(exceptionText(std::current_exception())));
    }
}

QCoro::Task<SummaryBacklogDrainResult> AudioManager::drainSummaryBacklog(AsyncProgressController *progress,
                                                                         std::optional<AudioProcessingMessages> messages) {
    co_return co_await drainSummaryBacklogImpl(false, false, progress, messages.value_or(AudioProcessingMessages::fallback()));
}

QCoro::Task<SummaryBacklogDrainResult> AudioManager::drainSummaryBacklogImpl(bool isPauseDrain, bool persistRemaining,
                                                                             AsyncProgressController *progressRaw,
                                                                             AudioProcessingMessages messages) {
    QPointer<AudioManager> self(this);
    QPointer<AsyncProgressController> progress(progressRaw);
    initializeControllers();
    const int lifecycle = captureLifecycleGeneration_;
    const qint64 initial = qint64(summaryBuffer_.size());
    const double totalSeconds = double(initial) / kSampleRate;
    const qint64 estimatedChunks = (initial + kSummaryChunkSampleLimit - 1) / kSummaryChunkSampleLimit;
    SummaryBacklogDrainResult result;
    if (initial == 0) {
        if (progress) progress->complete(messages.completeText);
        co_return result;
    }
    if (progress) {
        if (progress->isRunning() && progress->statusText().isEmpty()) {
            progress->update(0, messages.processingText, messages.readySoonText, false);
        } else if (!progress->isRunning()) {
            progress->start(messages.processingText, false);
            progress->update(0, std::nullopt, messages.readySoonText);
        }
    }
    logger().i(QStringLiteral("[BacklogDrain] buffer_drain_start: initialSamples=%1, estimatedChunks=%2").arg(initial).arg(estimatedChunks));
    const qint64 startedMs = nowMs();
    auto emitProgress = [&](qint64 samplesProcessed) {
        if (!progress) return;
        if (totalSeconds <= 0) {
            progress->update(1, std::nullopt, QString(), false);
            return;
        }
        const double remaining = std::max(0.0, totalSeconds - double(samplesProcessed) / kSampleRate);
        const double fraction = std::clamp(double(samplesProcessed) / double(initial), 0.0, 1.0);
        const qint64 s = qint64(std::ceil(remaining));
        QString eta;
        if (s > 0 && s < 60) eta = QStringLiteral("About %1s remaining").arg(s);
        else if (s >= 60) eta = QStringLiteral("About %1m %2s remaining").arg(s / 60).arg(s % 60);
        progress->update(fraction, std::nullopt, eta, false);
    };
    for (;;) {
        if (summaryBuffer_.empty() || (isPauseDrain && captureLifecycleGeneration_ != lifecycle)) break;
        auto chunk = prepareSummaryChunk(QStringLiteral("[BacklogDrain]"));
        if (!chunk) break;
        const qint64 chunkSamples = qint64(chunk->samples.size());
        const auto spans = chunk->spans;
        const QList<qint16> copy = chunk->samples;  // shared: the request does not change it
        try {
            co_await sendSummaryChunkAndAwait(std::move(*chunk), isPauseDrain);
            if (!self) co_return result;
            ++result.processedChunks;
            result.totalSamplesProcessed += chunkSamples;
            logger().i(QStringLiteral("[BacklogDrain] buffer_drain_chunk: index=%1, samples=%2, durationMs=%3")
                           .arg(result.processedChunks)
                           .arg(chunkSamples)
                           .arg(qRound64(double(chunkSamples) * 1000.0 / kSampleRate)));
            emitProgress(result.totalSamplesProcessed);
        } catch (const TimeoutError &e) {
            if (!self) co_return result;
            if (!(isPauseDrain && captureLifecycleGeneration_ != lifecycle)) {
                logger().e(QStringLiteral("[BacklogDrain] buffer_drain_chunk timeout: %1").arg(QString::fromUtf8(e.what())));
                if (progress) progress->fail(messages.timedOutText);
                result.timedOut = true;
            }
            break;
        } catch (...) {
            if (!self) co_return result;
            if (isPauseDrain && captureLifecycleGeneration_ != lifecycle) break;
            logger().e(QStringLiteral("[BacklogDrain] buffer_drain_chunk error"), LogError(exceptionText(std::current_exception())));
            setTranscribing(false);
            // The chunk goes back to the front so that nothing is lost.
            summaryBuffer_.insert(summaryBuffer_.begin(), copy.begin(), copy.end());
            if (spans && whisperTimingLedger_) whisperTimingLedger_->provenance().prepend(*spans);
            emitProgress(result.totalSamplesProcessed);
            if (progress) progress->fail(messages.failedText);
            break;
        }
    }
    result.remainingSamples = qint64(summaryBuffer_.size());
    if (result.remainingSamples > 0) {
        logger().w(persistRemaining
                       ? QStringLiteral("[BacklogDrain] buffer_drain remaining samples retained for deferred handling: %1").arg(result.remainingSamples)
                       : QStringLiteral("[BacklogDrain] buffer_drain remaining samples awaiting retry: %1").arg(result.remainingSamples));
    } else if (!result.timedOut && progress) {
        progress->complete(messages.completeText);
    }
    result.elapsedMs = nowMs() - startedMs;
    logger().i(QStringLiteral("[BacklogDrain] buffer_drain_complete: ") + result.toLogText());
    co_return result;
}

namespace {
struct ChunkUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

QCoro::Task<void> AudioManager::sendSummaryChunkAndAwait(Chunk chunk, bool isPauseDrain) {
    if (!whisperRequestStream_ || whisperRequestStream_->isClosed()) {
        // Nothing can transcribe the chunk: fail it so that the drain puts it back rather than
        // counting it as processed.
        logger().w(QStringLiteral("[BacklogDrain] Whisper request controller unavailable. Chunk cannot be processed."));
        throw ChunkUnavailable("[BacklogDrain] Whisper request controller unavailable");
    }
    if (!whisperRequestStream_->hasListener()) throw ChunkUnavailable("[BacklogDrain] No Whisper listener for summary chunk");
    if (whisperTimingLedger_ && whisperTimingLedger_->enabled() && !chunk.spans) {
        whisperTimingLedger_->invalidate(QStringLiteral("unknown_summary_origin"));
    }
    QPointer<AudioManager> self(this);
    auto set = pauseDrainRequests_;
    auto done = std::make_shared<AsyncEvent>();
    auto holder = std::make_shared<std::weak_ptr<WhisperRequest>>();
    auto request = std::make_shared<WhisperRequest>(
        std::move(chunk.samples), true,
        [self, set, done, holder] {
            if (auto r = holder->lock()) set->remove(r.get());
            done->set();
            if (self && set == self->pauseDrainRequests_) self->setTranscribing(false);
        },
        recoveryGeneration_, chunk.spans);
    *holder = request;
    if (isPauseDrain) set->insert(request.get());
    whisperRequestStream_->add(request);
    auto wait = [](std::shared_ptr<AsyncEvent> event) -> QCoro::Task<void> { co_await *event; };
    try {
        co_await withTimeout(wait(done), std::chrono::seconds(300));
    } catch (const TimeoutError &) {
        throw TimeoutError("[BacklogDrain] Summary chunk transcription timed out after 300s");
    }
}

void AudioManager::resetBuffers(bool preserveUnwrittenPcm) {
    pauseDrainRequests_ = std::make_shared<QSet<WhisperRequest *>>();
    clearWhisperSummaryBuffer();
    tempBuffer_.clear();
    if (!preserveUnwrittenPcm) wav_->clearPending();
    setTranscribing(false);
    lastTranscriptionTriggerMs_ = 0;
    emptyBufferCount_ = 0;
}

QCoro::Task<void> AudioManager::cleanup(bool preserveRecordingOnlyMode, bool preserveUnwrittenPcm) {
    QPointer<AudioManager> self(this);
    stopMonitoring();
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
    resetBuffers(preserveUnwrittenPcm);
    resetAudioLevel();
}

QCoro::Task<void> AudioManager::stop(AsyncProgressController *progressController, std::optional<AudioProcessingMessages> progressMessages,
                                     bool skipBufferProcessing) {
    QPointer<AudioManager> self(this);
    QPointer<AsyncProgressController> progress(progressController);
    const AudioProcessingMessages messages = progressMessages.value_or(AudioProcessingMessages::fallback());
    const bool pausedRecording = audioState_ == AudioState::stopped && isRecordingToFile_ && wav_->isOpen();
    // Capture suspended for recovery (or left in error by a failed recovery resume): the suspension
    // still owns the session's recording, closed on disk, which this stop hands over.
    const std::shared_ptr<const CaptureRecoverySuspension> suspension = activeSuspension_;
    const bool heldSuspension = suspension && !pausedRecording &&
                                (audioState_ == AudioState::stopped || audioState_ == AudioState::error || audioState_ == AudioState::starting);
    const bool suspensionRecords = heldSuspension && (suspension->wasRecordingToFile || isRecordingToFile_);
    const bool runningCapture = audioState_ == AudioState::running && !pauseInProgress_;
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
        if (runningCapture) desktopTailGeneration_ = generation;
        setAudioState(AudioState::finalizing);
        if (pausedRecording) {
            logger().i(QStringLiteral("[AudioManager] Finalizing paused recording from stopped state"));
            clearWhisperSummaryBuffer();
            tempBuffer_.clear();
        } else if (suspensionRecords) {
            logger().i(QStringLiteral("[AudioManager] Finalizing suspended recovery recording from held state"));
            const QString path = suspension->audioPath.value_or(wav_->path());
            if (!path.isEmpty() && !wav_->isOpen()) wav_->reopenForAppend(path);
        } else if (heldSuspension) {
            logger().i(QStringLiteral("[AudioManager] Stopping recording-off suspended recovery; no WAV to finalize"));
            completeRecordingPath(std::nullopt);
        } else {
            stopMonitoring();
            if (transcribingWatchdog_) transcribingWatchdog_->stop();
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
            finalizeRecordingPath();
        } else {
            completeRecordingPath(std::nullopt);
        }
    } catch (...) {
        if (!self) throw;
        logger().e(QStringLiteral("Error during core AudioManager stop operations"), LogError(exceptionText(std::current_exception())));
        deferredError = exceptionText(std::current_exception());
    }
    if (desktopTailGeneration_ == generation) desktopTailGeneration_.reset();
    try {
        co_await cleanup();
        if (!self) co_return;
    } catch (...) {
        logger().e(QStringLiteral("Error during final cleanup (non-fatal)"), LogError(exceptionText(std::current_exception())));
    }
    keepAwake_.reset();
    setCapturingActualAudio(true);
    lastAudioDetectedMs_.reset();
    settings().updateWarningBannerText(QString());
    resetSilenceTracking();
    setAudioState(AudioState::stopped);
    route_ = capture::CaptureRoute();
    if (activeSuspension_ == suspension) activeSuspension_.reset();
    logger().i(QStringLiteral("AudioManager stopped successfully"));
    if (deferredError) {
        logger().w(QStringLiteral("AudioManager stopped with deferred error: %1").arg(*deferredError));
        throw std::runtime_error(deferredError->toStdString());
    }
}

// ---- compression ------------------------------------------------------------------------------

QStringList AudioManager::buildM4aCompressionFfmpegArgs(const QString &input, const QString &output) {
    QStringList args;
    args << QStringLiteral("-i") << input << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ar") << QStringLiteral("16000")
         << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-b:a") << QStringLiteral("64k") << QStringLiteral("-af")
         << QStringLiteral("aresample=16000,asetnsamples=n=1024") << QStringLiteral("-profile:a") << QStringLiteral("aac_low") << output;
    return args;
}

QString AudioManager::resolveCompressedOutputPath(const QString &wavPath) {
    const QFileInfo info(wavPath);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return wavPath + QStringLiteral(".m4a");
    return wavPath.left(wavPath.size() - (name.size() - dot)) + QStringLiteral(".m4a");
}

QCoro::Task<std::optional<QString>> AudioManager::compressWavToM4A(QString wavPath) {
    if (compressionsInProgress_.contains(wavPath)) {
        logger().w(QStringLiteral("Compression already in progress for: %1. Skipping.").arg(wavPath));
        co_return std::nullopt;
    }
    compressionsInProgress_.insert(wavPath);
    QPointer<AudioManager> self(this);
    std::optional<QString> result;
    const QString output = [&] {
        const QString o = resolveCompressedOutputPath(wavPath);
        return o == wavPath ? wavPath + QStringLiteral("_compressed.m4a") : o;
    }();
    try {
        const QFileInfo source(wavPath);
        if (!source.exists()) {
            logger().e(QStringLiteral("Source audio file not found for compression: %1").arg(wavPath));
        } else if (source.suffix().toLower() == QStringLiteral("m4a")) {
            logger().i(QStringLiteral("Skipping compression; source already M4A: %1").arg(wavPath));
            result = wavPath;
        } else {
            logger().i(QStringLiteral("Starting M4A compression for: %1, Size: %2 bytes").arg(wavPath).arg(source.size()));
            bool proceed = true;
            if (QFileInfo::exists(output) && !QFile::remove(output)) {
                logger().w(QStringLiteral("Failed to remove existing output before compression: %1").arg(output));
                result = wavPath;
                proceed = false;
            }
            if (proceed) {
                const QStringList args = buildM4aCompressionFfmpegArgs(wavPath, output);
                logger().i(QStringLiteral("Converting using FFmpeg args: ") + args.join(QLatin1Char(' ')));
                FfmpegExecutionResult run;
                try {
                    run = co_await runFfmpeg(args);
                } catch (const std::exception &e) {
                    run.error = QString::fromUtf8(e.what());
                }
                if (!run.succeeded()) {
                    logger().e(QStringLiteral("FFmpeg conversion failed for %1. Return code: %2. Logs: %3")
                                   .arg(wavPath, run.returnCode ? QString::number(*run.returnCode) : QStringLiteral("null"), run.diagnostics()));
                    if (QFileInfo::exists(output)) {
                        if (QFile::remove(output)) logger().i(QStringLiteral("Deleted potentially corrupted M4A output file: %1").arg(output));
                        else logger().w(QStringLiteral("Could not delete potentially corrupted M4A output file: %1, error: removal failed").arg(output));
                    }
                } else {
                    logger().i(QStringLiteral("FFmpeg conversion successful for %1. Logs: %2").arg(wavPath, run.output));
                    const QFileInfo out(output);
                    if (!out.exists() || out.size() == 0) {
                        logger().e(QStringLiteral("FFmpeg reported success, but M4A file is missing or empty: %1. Logs: %2").arg(output, run.output));
                        throw std::runtime_error(missingCompressedOutputText().toStdString());
                    }
                    logger().i(QStringLiteral("Conversion complete. M4A file: %1, Size: %2 bytes").arg(output).arg(out.size()));
                    // The WAV goes only when the encode is as long as its samples by the file's real
                    // size (a header may understate them); an encode that can't be measured, or is
                    // shorter, goes instead.
                    const std::optional<qint64> sourceUs = wavSamplesDurationUs(wavPath);
                    QCoro::Task<FfmpegProbeResult> probing = probeFfmpegMedia(output);
                    const FfmpegProbeResult probe = co_await std::move(probing);
                    if (!sourceUs || !probe.durationUs || *probe.durationUs + kEncodeSlackUs < *sourceUs) {
                        logger().e(QStringLiteral("Compressed audio is shorter than its source; the WAV stays: %1 (%2 of %3 µs)")
                                       .arg(wavPath, probe.durationUs ? QString::number(*probe.durationUs) : QStringLiteral("unknown"),
                                            sourceUs ? QString::number(*sourceUs) : QStringLiteral("unknown")));
                        if (!QFile::remove(output)) logger().w(QStringLiteral("Could not delete the short M4A output: %1").arg(output));
                    } else {
                        if (QFile::remove(wavPath)) logger().i(QStringLiteral("Original audio file deleted: %1").arg(wavPath));
                        else logger().e(QStringLiteral("Error deleting original audio file: %1").arg(wavPath));
                        result = output;
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error during audio compression for %1").arg(wavPath), LogError(e));
        result.reset();
    }
    if (self) self->compressionsInProgress_.remove(wavPath);
    co_return result;
}

// ---- speech-to-text cache ---------------------------------------------------------------------

QString AudioManager::sttCacheDirectory() {
    QString temp = PathService::temporaryDirectory();
    if (temp.isEmpty()) {
        logger().w(QStringLiteral("[AudioManager] Failed to resolve temporary directory for STT cache"));
        return {};
    }
    return temp + QStringLiteral("/Rozi/stt_cache");
}

QString capture::LiveCapture::buildEphemeralCachePath() {
    const QString dir = AudioManager::sttCacheDirectory();
    if (dir.isEmpty()) throw std::runtime_error("No private temporary directory for the speech-to-text cache");
    QDir().mkpath(dir);
    const QDateTime now = Clock::instance().now().toLocalTime();
    return dir + QStringLiteral("/rozi_stt_cache_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('_') +
           QString::number(now.time().msec()) + QStringLiteral(".wav");
}

namespace {
// A cache file: a regular file directly inside the real cache directory with a ".wav" extension.
bool isSttCacheFile(const QString &path, const QString &cacheDir) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.suffix().toLower() != QStringLiteral("wav")) return false;
    const QString realDir = QFileInfo(cacheDir).canonicalFilePath();
    return !realDir.isEmpty() && QFileInfo(info.absolutePath()).canonicalFilePath() == realDir;
}
}  // namespace

bool capture::LiveCapture::deleteEphemeralAudioCacheFile(const QString &path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return false;
    if (!isSttCacheFile(path, AudioManager::sttCacheDirectory())) {
        logger().w(QStringLiteral("[AudioManager] Refusing to delete non-STT-cache audio path: %1").arg(path));
        return false;
    }
    if (!QFile::remove(path)) {
        logger().w(QStringLiteral("[AudioManager] Failed to delete STT cache file: %1").arg(path));
        return false;
    }
    logger().i(QStringLiteral("[AudioManager] Deleted ephemeral STT cache file: %1").arg(path));
    return true;
}

int AudioManager::sweepSttCacheNow() {
    const QString dir = sttCacheDirectory();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return 0;
    int count = 0;
    const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &e : entries) {
        if (!isSttCacheFile(e.filePath(), dir)) continue;
        if (QFile::remove(e.filePath())) ++count;
        else logger().w(QStringLiteral("[AudioManager] Failed sweeping STT cache file %1").arg(e.filePath()));
    }
    if (count > 0) logger().i(QStringLiteral("[AudioManager] Swept %1 STT cache file(s)").arg(count));
    return count;
}

QCoro::Task<void> AudioManager::sweepSttCache() {
    sweepSttCacheNow();
    co_return;
}
