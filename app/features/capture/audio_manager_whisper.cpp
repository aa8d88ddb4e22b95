// The Whisper side of a capture: speech blocks buffered and cut into preview and summary requests,
// and the backlog drained as summary requests when capture stops or pauses.
#include "audio_manager.h"

#include "ui/controls/async_progress_controller.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr qint64 kSampleRate = 16'000;

// Thresholds of the Whisper chunker for the current transcript speed.
struct AudioConfig {
    // Length in ms at which the summary buffer is cut into a request: 29'000 ms at 16'000 samples
    // per second is 464'000 samples. It is also the base for the upper limit on previews.
    qint64 minSummaryDurationMs;
    qint64 minBufferDurationMs;
    // Previews stop once the temp buffer reaches this share of minSummaryDurationMs, because a
    // summary is near: about 10.5 s for Faster (15'000 * 0.7), 14.5 s otherwise (29'000 * 0.5).
    double tempSuppressionRatio;
    static AudioConfig current() {
        // Every speed other than Faster gets the second set. For Slower only the summary threshold
        // matters, since processStandardizedSamples returns before it tests for a preview.
        if (settings().transcriptSpeed() == TranscriptSpeed::Faster) return {15'000, 1'100, 0.7};
        return {29'000, 5'000, 0.5};
    }
};

bool useRealtimeTranscript() { return settings().transcriptSpeed() == TranscriptSpeed::Faster; }

// Monotonic time, for measuring how long a drain takes. Preview spacing uses the wall clock
// instead, so the two values must not be compared.
qint64 nowMs() { return Clock::instance().monotonicMs(); }

QString secondsText(qint64 samples) { return QString::number(double(samples) / kSampleRate, 'f', 1); }

}  // namespace

// ---- Whisper chunking -------------------------------------------------------------------------

void AudioManager::bufferCaptureForWhisper(const QByteArray &bytes, bool hasSpeech) {
    // Null when there is no ledger or it is disabled, so the code below needs a single test.
    WhisperTimingLedger *ledger = whisperTimingLedger_ && whisperTimingLedger_->enabled() ? whisperTimingLedger_.get() : nullptr;
    std::optional<WhisperSampleSpan> span;
    if (ledger) {
        // Every block is registered, speech or not, before it is decided where its samples go.
        span = ledger->provenance().receive(bytes.size());
        // The timings need a WAV file that holds the same audio as the buffers. If the block is
        // not being recorded or the route bypasses the local buffer, the ledger is invalidated.
        // wav_ is dereferenced only while recording to a file.
        if (!isRecordingToFile_ || !wav_->isOpen() || !route_.feedsLocalBuffer()) {
            ledger->invalidate(QStringLiteral("capture_has_no_complete_whisper_wav"));
        }
    }
    if (hasSpeech && route_.feedsLocalBuffer()) {
        // The span must be appended before the samples: the next call may cut a summary chunk at
        // once, and prepareSummaryChunk expects the ledger to cover exactly as many frames as
        // summaryBuffer_ holds.
        if (span) ledger->provenance().append(*span);
        // Two bytes make one sample, so a block of 3'200 bytes passes on 1'600 samples, or 100 ms.
        processStandardizedSamples(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size() / 2);
    } else if (!hasSpeech && span) {
        // Non-speech never enters the sample buffers, so its span is accounted for without being
        // appended to the buffered ones.
        ledger->provenance()._account(*span);
    }
}

// Decodes a block into the buffers, then decides whether to request a summary, a preview or
// nothing. `count` is in samples, not bytes.
void AudioManager::processStandardizedSamples(const uchar *littleEndianPcm, qsizetype count) {
    if (!route_.feedsLocalBuffer()) return;
    const TranscriptSpeed speed = settings().transcriptSpeed();
    // Straight from the block into both buffers, without an intermediate copy.
    const size_t at = summaryBuffer_.size();
    // Grows the buffer first and decodes straight into the new tail. data() has to be read after
    // the resize, which may move the storage.
    summaryBuffer_.resize(at + size_t(count));
    qFromLittleEndian<qint16>(littleEndianPcm, count, summaryBuffer_.data() + at);
    // Slower produces no previews, so its temp buffer is not filled here.
    if (speed != TranscriptSpeed::Slower) tempBuffer_.insert(tempBuffer_.end(), summaryBuffer_.begin() + qsizetype(at), summaryBuffer_.end());
    // One request at a time. Samples keep piling up meanwhile, and the thresholds are tested again
    // with the first block after the flag is released, so a buffer can be well past its threshold
    // by then.
    if (isTranscribing_) return;
    const AudioConfig config = AudioConfig::current();
    const qint64 summaryMs = qint64(summaryBuffer_.size()) * 1000 / kSampleRate;
    // The summary is tested first and wins over a preview, since it covers the same audio and
    // empties the temp buffer anyway.
    if (summaryMs >= config.minSummaryDurationMs) {
        triggerTranscription(true);
        return;
    }
    if (speed == TranscriptSpeed::Slower) return;
    // A preview needs a temp buffer inside a window and the same minimum time since the last
    // trigger of either kind. For Faster that is from 1.1 s up to about 10.5 s of audio, and at
    // least 1.1 s since the last request.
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
    // The completion callbacks can run after the manager is gone, so they hold a guarded pointer
    // rather than `this`.
    QPointer<AudioManager> self(this);
    if (isSummary) {
        // On success this has already set the transcribing flag and removed the samples from
        // summaryBuffer_. On an empty result neither has changed.
        auto chunk = prepareSummaryChunk(QStringLiteral("[SummaryTrigger]"));
        if (!chunk) return;
        // The callback releases the transcribing flag; until it runs, new blocks are only
        // buffered.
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
    // A preview gets a copy, and its samples also stay in summaryBuffer_, so the later summary
    // covers the same audio again.
    whisperRequestStream_->add(std::make_shared<WhisperRequest>(
        QList<qint16>(tempBuffer_.begin(), tempBuffer_.end()), false,
        [self] {
            if (self) self->setTranscribing(false);
        },
        recoveryGeneration_));
    // When the buffer is kept, each preview starts at the same point and grows, for example 1.1 s
    // and then 2.2 s, until a summary chunk clears it. Otherwise the next preview holds only audio
    // that arrived after this one.
    if (useRealtimeTranscript() && appInForeground()) {
        logger().i(QStringLiteral("Keeping temp buffer (%1 samples) for real-time mode.").arg(n));
    } else {
        tempBuffer_.clear();
    }
}

// Cuts at most kSummaryChunkSampleLimit samples off the front of the summary buffer, for the live
// trigger and for the drain alike. Whatever lies beyond the limit stays buffered in order for a
// later chunk.
std::optional<AudioManager::Chunk> AudioManager::prepareSummaryChunk(const QString &tag) {
    if (summaryBuffer_.empty()) {
        logger().i(QStringLiteral("%1 Summary buffer is empty. No summary transcription triggered.").arg(tag));
        return std::nullopt;
    }
    // Set before any request exists, so the caller must see to it that the flag is released,
    // through the request's callback or on its own failure path.
    setTranscribing(true);
    lastTranscriptionTriggerMs_ = Clock::instance().now().toMSecsSinceEpoch();
    const qint64 n = std::min<qint64>(qint64(summaryBuffer_.size()), kSummaryChunkSampleLimit);
    Chunk chunk;
    if (whisperTimingLedger_ && whisperTimingLedger_->enabled()) {
        auto &prov = whisperTimingLedger_->provenance();
        // Compared before the samples are erased, while both sides should still agree. If the
        // counts differ, spans would be assigned to the wrong samples, so the ledger is
        // invalidated and the chunk goes out without spans.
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
    // The temp buffer restarts here, so the next preview does not repeat audio that is already
    // part of this summary.
    tempBuffer_.clear();
    return chunk;
}

void AudioManager::clearWhisperSummaryBuffer() {
    // Ledger and samples are emptied together; clearing just one would break the equal-count check
    // in prepareSummaryChunk.
    if (whisperTimingLedger_) whisperTimingLedger_->provenance().clear();
    summaryBuffer_.clear();
}

void AudioManager::resetWhisperRequestStream() {
    // Releases the flag along with the old stream, so that a request left unanswered there cannot
    // hold back new ones.
    setTranscribing(false);
    if (whisperRequestStream_) whisperRequestStream_->close();
    whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
}

WhisperRequestStream &AudioManager::openWhisperRequestsForTesting() {
    if (!whisperRequestStream_) whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
    return *whisperRequestStream_;
}

// Spans gathered so far do not fit a capture that changes engine midway, so the ledger is
// invalidated and then dropped. Later chunks carry no spans.
void AudioManager::switchToLocalTranscriptionMode(int recoveryGeneration) {
    if (whisperTimingLedger_) whisperTimingLedger_->invalidate(QStringLiteral("recovery_or_mixed_engine_capture"));
    whisperTimingLedger_.reset();
    // Set before the early return, so requests carry the new generation even when the route was
    // already local.
    recoveryGeneration_ = recoveryGeneration;
    if (!route_.usesCloudProvider()) return;
    route_ = route_.withCloudProvider(false);
    logger().i(QStringLiteral("[AudioManager] Leaving cloud mode; capture feeds on-device transcription"));
}

void AudioManager::initializeControllers() {
    // Only a missing stream is created. One that exists but is closed stays closed, and a drain
    // then fails its chunk in sendSummaryChunkAndAwait.
    if (!whisperRequestStream_) whisperRequestStream_ = std::make_unique<WhisperRequestStream>();
    pcmBroadcastOpen_ = true;
}

// ---- backlog drain ----------------------------------------------------------------------------

QCoro::Task<void> AudioManager::processFinalBuffer(AsyncProgressController *progress, AudioProcessingMessages messages) {
    // Does nothing outside the finalizing state, so a stray call cannot consume the buffers of a
    // running capture.
    if (audioState_ != AudioState::finalizing) co_return;
    if (route_.writesWavOnly()) {
        logger().i(route_.isRecordingOnly() ? QStringLiteral("Skipping Whisper final buffer processing (recording-only mode)")
                                            : QStringLiteral("Skipping Whisper final buffer processing (cloud provider mode)"));
        // These routes want no on-device transcript, so buffered audio is dropped and the flag
        // released instead of being drained.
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
        // Passes no new data, just the force flag, so that pending audio reaches the file before
        // the drain starts.
        wav_->write({}, true, whisperTimingLedger_.get());
    }
    try {
        // An exception is logged and goes no further, so the caller's finalizing steps can
        // continue after a failed drain.
        co_await drainSummaryBacklogImpl(false, false, progress, messages);
    } catch (...) {
        logger().e(QStringLiteral("Error draining summary backlog in _processFinalBuffer"), LogError(exceptionText(std::current_exception())));
    }
}

QCoro::Task<SummaryBacklogDrainResult> AudioManager::drainSummaryBacklog(AsyncProgressController *progress,
                                                                         std::optional<AudioProcessingMessages> messages) {
    co_return co_await drainSummaryBacklogImpl(false, false, progress, messages.value_or(AudioProcessingMessages::fallback()));
}

// Sends the backlog one chunk at a time and awaits each before cutting the next, which keeps the
// requests in spoken order. It ends when the buffer is empty, on a timeout or error, or when a
// pause drain finds that the capture lifecycle has moved on.
QCoro::Task<SummaryBacklogDrainResult> AudioManager::drainSummaryBacklogImpl(bool isPauseDrain, bool persistRemaining,
                                                                             AsyncProgressController *progressRaw,
                                                                             AudioProcessingMessages messages) {
    // Manager and progress controller can both be destroyed during an await, so both are tested
    // again before use.
    QPointer<AudioManager> self(this);
    QPointer<AsyncProgressController> progress(progressRaw);
    initializeControllers();
    // Snapshot for pause drains: a different value later means the capture has entered another
    // lifecycle and this drain must stop.
    const int lifecycle = captureLifecycleGeneration_;
    const qint64 initial = qint64(summaryBuffer_.size());
    const double totalSeconds = double(initial) / kSampleRate;
    // Division rounded up: exactly the limit gives one chunk, one sample more gives two. It is
    // used for the log only.
    const qint64 estimatedChunks = (initial + kSummaryChunkSampleLimit - 1) / kSummaryChunkSampleLimit;
    SummaryBacklogDrainResult result;
    if (initial == 0) {
        if (progress) progress->complete(messages.completeText);
        co_return result;
    }
    if (progress) {
        // A controller already running with a status text is left as it is; one without text gets
        // it filled in, and an idle one is started.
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
        // Blocks buffered during the drain are sent as well, so the processed count can exceed the
        // initial one; the clamp holds the fraction at 1.
        const double fraction = std::clamp(double(samplesProcessed) / double(initial), 0.0, 1.0);
        // Rounded up, so that 1'203'200 samples left, or 75.2 s, become 76 and read "About 1m 16s
        // remaining". Zero leaves the text empty.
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
        // Size, spans and samples are saved now because the chunk is moved into the request below,
        // and the error path needs them.
        const qint64 chunkSamples = qint64(chunk->samples.size());
        const auto spans = chunk->spans;
        const QList<qint16> copy = chunk->samples;  // shared: the request does not change it
        try {
            co_await sendSummaryChunkAndAwait(std::move(*chunk), isPauseDrain);
            // `result` lives in the coroutine frame, so it can still be returned after the manager
            // is gone.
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
                // Remembered so that an empty buffer after the loop does not turn the failure just
                // shown into a completion.
                result.timedOut = true;
            }
            break;
        } catch (...) {
            if (!self) co_return result;
            if (isPauseDrain && captureLifecycleGeneration_ != lifecycle) break;
            logger().e(QStringLiteral("[BacklogDrain] buffer_drain_chunk error"), LogError(exceptionText(std::current_exception())));
            // prepareSummaryChunk set the flag, and a chunk that was refused has no request whose
            // callback could release it.
            setTranscribing(false);
            // The chunk goes back to the front so that nothing is lost.
            summaryBuffer_.insert(summaryBuffer_.begin(), copy.begin(), copy.end());
            // The spans return to the front together with the samples, so the ledger again matches
            // the buffer on the next attempt.
            if (spans && whisperTimingLedger_) whisperTimingLedger_->provenance().prepend(*spans);
            emitProgress(result.totalSamplesProcessed);
            if (progress) progress->fail(messages.failedText);
            break;
        }
    }
    // Counts a chunk that was put back as well as audio that arrived during the drain.
    result.remainingSamples = qint64(summaryBuffer_.size());
    if (result.remainingSamples > 0) {
        // persistRemaining changes just the wording of this log line; the samples stay in
        // summaryBuffer_ either way.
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
// Deliberately distinct from TimeoutError: the drain's general handler catches it and puts the
// chunk back.
struct ChunkUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

// Turns the request's completion callback into something the drain can await. It returns once the
// callback has run and throws if the chunk cannot be sent or takes too long.
QCoro::Task<void> AudioManager::sendSummaryChunkAndAwait(Chunk chunk, bool isPauseDrain) {
    if (!whisperRequestStream_ || whisperRequestStream_->isClosed()) {
        // Nothing can transcribe the chunk: fail it so that the drain puts it back rather than
        // counting it as processed.
        logger().w(QStringLiteral("[BacklogDrain] Whisper request controller unavailable. Chunk cannot be processed."));
        throw ChunkUnavailable("[BacklogDrain] Whisper request controller unavailable");
    }
    // With no listener nobody would answer, and the drain would sit out the full timeout, so it
    // fails at once.
    if (!whisperRequestStream_->hasListener()) throw ChunkUnavailable("[BacklogDrain] No Whisper listener for summary chunk");
    if (whisperTimingLedger_ && whisperTimingLedger_->enabled() && !chunk.spans) {
        whisperTimingLedger_->invalidate(QStringLiteral("unknown_summary_origin"));
    }
    QPointer<AudioManager> self(this);
    // Holds on to the set that is current now. If pauseDrainRequests_ is replaced meanwhile, the
    // callback still tidies up its own set but leaves the transcribing flag to the newer state.
    auto set = pauseDrainRequests_;
    auto done = std::make_shared<AsyncEvent>();
    // The callback needs its own request, which does not exist yet, so it looks it up through this
    // holder. The pointer is weak because the request owns the callback, and a strong one would
    // keep both alive forever.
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
    // Inserted before the request is added: if the callback ran during add(), a later insert would
    // leave a finished request in the set.
    if (isPauseDrain) set->insert(request.get());
    whisperRequestStream_->add(request);
    // The event is passed by value, so the coroutine frame shares ownership of it.
    auto wait = [](std::shared_ptr<AsyncEvent> event) -> QCoro::Task<void> { co_await *event; };
    try {
        // A timeout ends only the wait and does not withdraw the request. A late callback can
        // still set the event, which it co-owns.
        co_await withTimeout(wait(done), std::chrono::seconds(300));
    } catch (const TimeoutError &) {
        throw TimeoutError("[BacklogDrain] Summary chunk transcription timed out after 300s");
    }
}
