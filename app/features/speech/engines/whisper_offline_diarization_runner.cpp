/*
 * Labels the speakers of a finished Whisper transcript by separating the recording's voices once
 * and laying them over the selected text. A run passes a chain of gates, and a failed gate ends it
 * with an outcome code and no result: cancellation, timing checks, model availability, the back
 * end's answer, clipping to the transcribed spans, merging per token, and a final text check. The
 * back end is either a host reached over a method channel or an in-process diarizer, and both
 * report through one shared state object. The run sleeps on that state's wake event, which a
 * cancel, the stall timer or the back end can set. The state is reference-counted because the back
 * end may still be working after the run has ended or the runner is gone. The settled event tells
 * when that work is really over.
 */
#include "features/speech/engines/whisper_offline_diarization_runner.h"

#include "core/config/platform_init.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "features/speech/engines/bundled_diarizer_assets.h"
#include "core/whisper_timing/sentence_end_snapping.h"
#include "features/speech/engines/sherpa_diarization_merge.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "ui/theme/toast_service.h"
#include "core/downloads/transfer_rate.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Tells apart runners created within the same millisecond, whose attempt ids would otherwise be
// equal.
std::atomic<qint64> runnerCounter{0};

double numberField(const QVariantMap &entry, const char *key) {
    const QVariant value = entry.value(QString::fromLatin1(key));
    if (!ChannelValues::isNumber(value)) throw OfflineDiarizationReplyError(std::string("speaker entry field is not a number: ") + key);
    return value.toDouble();
}

// Brings both accepted containers to one type. Callers check for a map or hash first, because any
// other value would quietly become an empty map here.
QVariantMap asMap(const QVariant &value) {
    if (ChannelValues::isMap(value)) return value.toMap();
    QVariantMap map;
    const QVariantHash hash = value.toHash();
    for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
    return map;
}

// Gives a comparison key: a token and its stretch of the transcript may differ in spacing but in
// nothing else.
QString withoutWhitespace(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace()) out.append(c);
    return out;
}

bool hasNonWhitespace(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

// Speaker indexes count from 0 and names from 1, so 0 becomes "Speaker 1". A negative index means
// unknown and gets an empty name.
QString speakerNameFor(qint64 speaker) { return speaker >= 0 ? QStringLiteral("Speaker %1").arg(speaker + 1) : QString(); }

}  // namespace

DiarSegmentList readOfflineDiarizationReply(const QVariant &reply) {
    if (!ChannelValues::isMap(reply) && !ChannelValues::isHash(reply)) throw OfflineDiarizationReplyError("reply is not a map");
    const QVariantMap map = asMap(reply);
    const QVariant speakers = map.value(QStringLiteral("speakers"));
    DiarSegmentList out;
    // An empty list is a valid answer: the run then ends as no_turns, whereas a throw from here
    // ends it as backend_failed.
    if (ChannelValues::isAbsent(speakers)) return out;
    if (!ChannelValues::isList(speakers)) throw OfflineDiarizationReplyError("speakers is not a list");
    const QVariantList list = speakers.toList();
    out.reserve(list.size());
    for (const QVariant &item : list) {
        if (!ChannelValues::isMap(item) && !ChannelValues::isHash(item)) throw OfflineDiarizationReplyError("speaker entry is not a map");
        const QVariantMap entry = asMap(item);
        // Times are checked here for being numbers, not for being sensible; the run drops
        // non-finite, negative or reversed intervals when it clips them.
        const double start = numberField(entry, "startTime");
        const double end = numberField(entry, "endTime");
        // Truncation makes 1.9 speaker 1. A value of -1 is kept and later counts as an unknown
        // speaker.
        const double speaker = std::trunc(numberField(entry, "speakerId"));
        // This must come before the range test: NaN compares false with both limits and would slip
        // through to the integer cast, where its conversion is undefined.
        if (!std::isfinite(speaker)) throw OfflineDiarizationReplyError("speakerId is not finite");
        // Whole speaker numbers only within 32 bits: a larger one is no speaker index.
        if (speaker < double(std::numeric_limits<qint32>::min()) || speaker > double(std::numeric_limits<qint32>::max()))
            throw OfflineDiarizationReplyError("speakerId is out of range");
        out.append(DiarSegment{start, end, qint64(speaker)});
    }
    return out;
}

// ---- models

WhisperOfflineDiarizationModels &WhisperOfflineDiarizationModels::instance() {
    // Allocated once and never deleted, so the reference stays valid even during static
    // destruction at exit.
    static WhisperOfflineDiarizationModels *models = [] {
        Environment env;
        env.usesHost = PlatformInit::usesFluidAudioWhisperDiarization();
        env.ensureSeeded = [] { return BundledDiarizerAssets::instance().ensureSeeded(); };
        env.repository = [] { return std::make_unique<SherpaOnnxModelRepository>(); };
        return new WhisperOfflineDiarizationModels(std::move(env));
    }();
    return *models;
}

WhisperOfflineDiarizationModels::WhisperOfflineDiarizationModels(Environment environment) : env_(std::move(environment)) {}

SherpaOnnxModelRepository &WhisperOfflineDiarizationModels::repository() {
    // An environment without a factory gets a default repository. The object is kept, so the
    // install check and the later model paths refer to the same one.
    if (!repository_) repository_ = env_.repository ? env_.repository() : std::make_unique<SherpaOnnxModelRepository>();
    return *repository_;
}

// Seeds the shipped files first, then asks whichever back end is in use. The host only answers yes
// or no, while the in-process path may also download missing models, so this call can take as long
// as a download.
QCoro::Task<bool> WhisperOfflineDiarizationModels::installed() {
    try {
        // The seeding answer is ignored because the check below looks at the real state. An
        // exception from seeding still ends in false through the outer handler.
        if (env_.ensureSeeded) {
            QCoro::Task<bool> seeding = env_.ensureSeeded();
            (void)co_await std::move(seeding);
        }
        if (env_.usesHost) {
            MethodChannel channel(env_.hostChannel);
            QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("whisperOfflineModelsInstalled"));
            const QVariant answer = co_await std::move(asking);
            co_return ChannelValues::isTrue(answer);
        }
        SherpaOnnxModelRepository &models = repository();
        if (models.isModelDownloaded()) co_return true;
        if (!models.canDownload()) co_return false;
        // Fetched once, the first time a finished session needs it; later runs find it in place.
        // The download's size, progress and rate show in a toast; a failure says why.
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        // Owned by the coroutine frame, so it survives the suspensions of the download; the toast
        // is given just its raw pointer.
        auto holder = std::make_unique<ToastProgressHolder>();
        // The toast shows whole megabytes rounded up and at least 1: 45,200,000 bytes read as 46,
        // and a total of 0 reads as 1.
        const qint64 total = models.totalBytes();
        const std::optional<QString> toast = ToastService::showProgress(
            t.speakerModelsDownloadTitle(), ToastType::Info,
            {.description = t.speakerModelsDownloadBody(std::max<qint64>(1, (total + 999'999) / 1'000'000)), .persistent = true,
             .progress = holder.get()});
        // The rate counts what arrives now, not the files an earlier run left in place.
        auto rate = std::make_shared<TransferRate>();
        // Becomes null when the holder is destroyed, so a progress call that arrives after this
        // coroutine has ended does nothing.
        QPointer<ToastProgressHolder> published(holder.get());
        auto onProgress = [published, rate, t](qint64 received, qint64 all) {
            // An unknown total of 0 would make the fraction below a division by zero.
            if (!published || all <= 0) return;
            rate->record(Clock::instance().monotonicMs(), received);
            auto mb = [](double bytes) { return QString::number(bytes / 1e6, 'f', 1); };
            published->publish({double(received) / double(all), t.speakerModelsDownloadProgress(mb(double(received)), mb(double(all)),
                                                                                                 mb(rate->bytesPerSecond()))});
        };
        try {
            QCoro::Task<void> fetching = models.installFromDownload(nullptr, onProgress);
            co_await std::move(fetching);
        } catch (const std::exception &e) {
            const QString reason = QString::fromUtf8(e.what());
            logger().e(QStringLiteral("[WhisperOffline] The speaker-separation models could not be downloaded: ") + reason);
            if (toast) ToastService::dismiss(*toast);
            ToastService::showWarning(t.speakerModelsUnavailableTitle(), ToastService::described(t.speakerModelsUnavailableBody(reason)));
            co_return false;
        }
        if (toast) ToastService::dismiss(*toast);
        // Asks the repository again, so the answer rests on what is installed and not on the
        // download having returned without an error.
        co_return models.isModelDownloaded();
    } catch (...) {
        co_return false;
    }
}

// ---- runner

struct WhisperOfflineDiarizationRunner::State {
    // Written by the run's finish step and also by the stall timer, whose "abandoned" is not
    // overwritten afterwards.
    QString outcome = QStringLiteral("not_started");
    QString attemptId;
    QString hostChannel;
    bool usesHost = false;
    bool started = false;
    // Decides who sets the settled event: the run itself while this is false, the back end once it
    // is true.
    bool backendStarted = false;
    // This event and the next double as flags: the run wakes on the shared event below and then
    // reads these to learn why.
    AsyncEvent cancelFired;
    AsyncEvent abandonFired;
    AsyncEvent settled;
    AsyncEvent wake;  // any of: cancel, abandon, the back end's answer
    bool backendDone = false;
    std::optional<DiarSegmentList> intervals;
    std::optional<QString> backendError;
    // Starts below zero so that a first report of 0.0 already counts as progress.
    double progressMax = -1.0;
    QPointer<ClockTimer> stallTimer;

    // Deletion is deferred because the timeout handler holds a reference while it runs. If that is
    // the last one, the state dies inside the timer's own signal, where deleting the timer
    // directly would be unsafe.
    ~State() {
        if (stallTimer) stallTimer->deleteLater();
    }

    void sendHostCancel() {
        if (!usesHost) return;
        QVariantMap args;
        args.insert(QStringLiteral("attemptId"), attemptId);
        const QString channel = hostChannel;
        fireHostCancel(channel, std::move(args));
    }
    // Takes its arguments by value and needs no state, so the cancel message can still complete
    // after the runner and its state are gone.
    static void fireHostCancel(QString channel, QVariantMap args) {
        // The lambda must stay free of captures. Captures would live in the closure, which is
        // destroyed when this function returns, while parameters are copied into the coroutine's
        // own frame. The back end lambda in the run follows the same rule.
        auto call = [](QString name, QVariantMap arguments) -> QCoro::Task<void> {
            try {
                MethodChannel ch(name);
                QCoro::Task<QVariant> cancelling = ch.invokeMethod(QStringLiteral("whisperCancelOfflineAttempt"), arguments);
                (void)co_await std::move(cancelling);
            } catch (...) {
            }
        };
        fireAndForget(call(std::move(channel), std::move(args)), QStringLiteral("[WhisperOffline] cancel call failed"),
                      FailureLogLevel::Warning);
    }
    void armStall(std::chrono::milliseconds limit) {
        if (stallTimer) stallTimer->start(limit);
    }
    void stopStall() {
        if (stallTimer) stallTimer->stop();
    }
};

WhisperOfflineDiarizationRunner::WhisperOfflineDiarizationRunner(WhisperOfflineDiarizationModels &models)
    : models_(models), state_(std::make_shared<State>()) {
    // The value has microsecond units but millisecond resolution, so its last three digits are
    // zeros and the counter has to supply uniqueness.
    const qint64 micros = Clock::instance().now().toMSecsSinceEpoch() * 1000;
    attemptId_ = QStringLiteral("%1-%2").arg(micros).arg(++runnerCounter);
    state_->attemptId = attemptId_;
    state_->usesHost = models_.usesHost();
    state_->hostChannel = models_.hostChannel();
}

// The back end's coroutine may still hold the state, so the timer has to be stopped here
// explicitly. No cancel is sent to the host.
WhisperOfflineDiarizationRunner::~WhisperOfflineDiarizationRunner() { state_->stopStall(); }

std::chrono::milliseconds WhisperOfflineDiarizationRunner::stallLimitFor(double wavSeconds) {
    // Half the length in milliseconds is seconds times 500. A 600 s recording gives 300,000 ms, or
    // five minutes; a 120 s one gives 60,000 ms, which is below the base, so 90 s applies. A
    // non-finite length also falls back to the base.
    const double half = std::isfinite(wavSeconds) ? std::round(wavSeconds * 500.0) : 0.0;
    const auto base = std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit);
    if (!(half > double(base.count()))) return base;
    // The cap keeps a huge or overflowed product inside the range of the integer cast.
    return std::chrono::milliseconds(qint64(std::min(half, 1e15)));
}

bool WhisperOfflineDiarizationRunner::started() const { return state_->started; }
QString WhisperOfflineDiarizationRunner::outcome() const { return state_->outcome; }

void WhisperOfflineDiarizationRunner::cancel() {
    // The local copy keeps the state alive through this call even if waking the run leads to the
    // runner's destruction.
    const std::shared_ptr<State> s = state_;
    if (s->cancelFired.isSet()) return;
    // The flag must be set before the wake event, or a resumed run would find no reason for having
    // been woken.
    s->cancelFired.set();
    s->wake.set();
    // Before a start there is no attempt for the host to stop; the run finds the flag at its
    // beginning and ends as cancelled.
    if (s->started) s->sendHostCancel();
}

QCoro::Task<void> WhisperOfflineDiarizationRunner::settled() {
    // Held in the coroutine frame, so a caller can go on waiting after the runner has been
    // destroyed.
    const std::shared_ptr<State> s = state_;
    if (!s->started) co_return;  // never started: nothing to wait for
    co_await s->settled;
}

QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> WhisperOfflineDiarizationRunner::run(WhisperOfflineFinalizeRequest request,
                                                                                                       QString wavPath, double wavSeconds) {
    QCoro::Task<std::optional<Result>> running = runForLiveFinalize(std::move(request), std::move(wavPath), wavSeconds);
    std::optional<Result> result = co_await std::move(running);
    if (result) result->foldOrder.reset();
    co_return result;
}

// The request is taken by value and so lives in the coroutine frame through every suspension. Each
// early exit must go through the finish step below, which records the outcome, stops the timer
// and, where no back end began, releases waiters on the settled event.
QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>>
WhisperOfflineDiarizationRunner::runForLiveFinalize(WhisperOfflineFinalizeRequest request, QString wavPath, double wavSeconds) {
    const std::shared_ptr<State> s = state_;
    // Checked before anything is changed, so a second call leaves the first run's state alone. The
    // exception is delivered when the returned task is awaited.
    if (s->started) throw std::logic_error("Whisper offline runner is single-use");
    s->started = true;
    const QList<CommittedSegment> &segments = request.finalizeSnapshot().committedSegments();
    QList<CommittedToken> tokens;
    for (const CommittedSegment &segment : segments) tokens.append(segment.tokens);

    int intervalCount = 0;
    int distinctSpeakers = 0;
    int knownSpeakerTurns = 0;
    QString mismatchSuffix;
    auto finish = [&](const QString &outcome) {
        // An abandoned run stays abandoned: if a cancel arrives between the timeout and the moment
        // the run resumes, finishing as cancelled does not replace the recorded outcome.
        if (s->outcome != QLatin1String("abandoned") || outcome == QLatin1String("abandoned")) s->outcome = outcome;
        s->stopStall();
        if (!s->backendStarted) s->settled.set();  // ended before the back end began
        logger().i(QStringLiteral("[WhisperOffline] outcome=%1 committed_segments=%2 tokens=%3 diarizer_intervals=%4 distinct_speakers=%5 "
                                  "known_speaker_turns=%6%7")
                       .arg(s->outcome)
                       .arg(segments.size())
                       .arg(tokens.size())
                       .arg(intervalCount)
                       .arg(distinctSpeakers)
                       .arg(knownSpeakerTurns)
                       .arg(mismatchSuffix));
    };

    if (s->cancelFired.isSet()) {
        finish(QStringLiteral("cancelled"));
        co_return std::nullopt;
    }

    // Timing checks: the snapshot is whole and every committed word maps into this recording.
    {
        const SherpaFinalizeSnapshot &snapshot = request.finalizeSnapshot();
        bool valid = snapshot.coverageTrusted() && snapshot.isSessionHealthy() && !snapshot.recordingFragmentedByRecovery() &&
                     !snapshot.recordingOnlyFloorEnteredThisSession() && !segments.isEmpty() && std::isfinite(wavSeconds) &&
                     wavSeconds > 0;
        for (const CommittedSegment &segment : segments) {
            if (!valid) break;
            QString joined;
            for (const CommittedToken &token : segment.tokens) joined += token.text;
            if (segment.endTime > wavSeconds || segment.tokens.isEmpty() || joined.trimmed() != segment.text) valid = false;
        }
        // Frame count and length must describe the same recording: 160,000 frames match 10.0 s
        // exactly, while 10.0001 s is 1.6 frames off and is refused. The tolerance absorbs
        // floating-point error only.
        if (valid && std::fabs(double(request.wavFrames()) - wavSeconds * kFrameRate) > 1e-6) valid = false;
        if (!valid) {
            finish(QStringLiteral("invalid_timing"));
            co_return std::nullopt;
        }
    }

    // Awaited before the stall timer exists, so time spent downloading models does not count
    // against the back end.
    QCoro::Task<bool> checking = models_.installed();
    const bool installed = co_await std::move(checking);
    if (!installed) {
        finish(QStringLiteral("models_unavailable"));
        co_return std::nullopt;
    }
    // A cancel may have arrived during the wait above, and stopping here avoids starting the back
    // end at all.
    if (s->cancelFired.isSet()) {
        finish(QStringLiteral("cancelled"));
        co_return std::nullopt;
    }

    // The stall timer: it ends the wait, never the work.
    s->stallTimer = Clock::instance().createTimer();
    s->stallTimer->setSingleShot(true);
    {
        // A strong reference would form a cycle: the timer's handler would keep the state alive,
        // and the state is what deletes the timer.
        std::weak_ptr<State> weak = s;
        QObject::connect(s->stallTimer, &ClockTimer::timeout, s->stallTimer, [weak] {
            const auto st = weak.lock();
            if (!st || st->abandonFired.isSet()) return;
            // The outcome and the abandon flag are in place before the wake, because the run reads
            // them as soon as it resumes.
            st->outcome = QStringLiteral("abandoned");
            st->abandonFired.set();
            st->wake.set();
            st->sendHostCancel();
        });
    }
    // The first limit grows with the recording. The host branch has no progress callback to extend
    // it, so the host's whole answer must arrive within this one period.
    s->armStall(stallLimitFor(wavSeconds));

    // The back end; `settled` completes when it has finished, whichever way.
    s->backendStarted = true;
    if (s->usesHost) {
        QVariantList turns;
        for (const CommittedSegment &segment : segments) {
            QVariantMap turn;
            // Each committed segment goes to the host as a turn without a label, with -1 standing
            // for an unknown speaker.
            turn.insert(QStringLiteral("speakerId"), -1);
            turn.insert(QStringLiteral("speakerName"), QString());
            turn.insert(QStringLiteral("text"), segment.text);
            turn.insert(QStringLiteral("startTime"), segment.startTime);
            turn.insert(QStringLiteral("endTime"), segment.endTime);
            turns.append(turn);
        }
        fireAndForget(runHostBackend(s, wavPath, std::move(turns)), QStringLiteral("[WhisperOffline] host back end failed"),
                      FailureLogLevel::Warning);
    } else {
        const QString dir = models_.repository().modelDirPath();
        // Deleted on a later turn of the loop: its own last message may be what ends the run.
        std::shared_ptr<SherpaDiarizer> diarizer(new SherpaDiarizer(dir + QStringLiteral("/embedding.onnx"),
                                                                    dir + QStringLiteral("/segmentation.onnx"), models_.diarizerSeams()),
                                                 [](SherpaDiarizer *d) { d->deleteLater(); });
        std::weak_ptr<State> weak = s;
        std::function<void(double)> onProgress = [weak](double fraction) {
            const auto st = weak.lock();
            // Only a new maximum counts as progress: of the reports 0.2, 0.4, 0.4 and 0.3, the
            // first two extend the limit. NaN must be kept out, because once stored as the maximum
            // it would make every later comparison false and let every report through.
            if (!st || !std::isfinite(fraction) || fraction <= st->progressMax) return;
            st->progressMax = fraction;
            // Once the wait has ended, re-arming would let the timer fire for a run that nobody is
            // waiting on.
            if (st->cancelFired.isSet() || st->abandonFired.isSet()) return;
            st->armStall(std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit));
        };
        // Holds both the state and the diarizer until the work ends, so an abandoned or cancelled
        // run leaves the worker intact and the settled event still follows.
        auto drive = [](std::shared_ptr<State> st, std::shared_ptr<SherpaDiarizer> d, QString path,
                        std::function<void(double)> progress) -> QCoro::Task<void> {
            try {
                QCoro::Task<DiarSegmentList> diarizing = d->diarize(path, std::move(progress));
                DiarSegmentList segmentsOut = co_await std::move(diarizing);
                st->intervals = std::move(segmentsOut);
            } catch (const std::exception &e) {
                st->backendError = QString::fromUtf8(e.what());
            } catch (...) {
                st->backendError = QStringLiteral("unknown");
            }
            // The result or error is stored before the events are set, because setting them may
            // let the run read it.
            st->backendDone = true;
            st->settled.set();
            st->wake.set();
        };
        fireAndForget(drive(s, std::move(diarizer), wavPath, std::move(onProgress)),
                      QStringLiteral("[WhisperOffline] in-process back end failed"), FailureLogLevel::Warning);
    }

    co_await s->wake;
    // The order of these checks sets the priority: a cancel wins over a stall, and both win over
    // an answer that arrived at the same time, which is then discarded.
    if (s->cancelFired.isSet()) {
        finish(QStringLiteral("cancelled"));
        co_return std::nullopt;
    }
    if (s->abandonFired.isSet()) {
        finish(QStringLiteral("abandoned"));
        co_return std::nullopt;
    }
    if (s->backendError || !s->intervals) {
        logger().w(QStringLiteral("[WhisperOffline] back end failed (%1)").arg(s->backendError.value_or(QStringLiteral("no result"))));
        finish(QStringLiteral("backend_failed"));
        co_return std::nullopt;
    }
    const DiarSegmentList intervals = *s->intervals;
    intervalCount = int(intervals.size());
    {
        QSet<qint64> speakers;
        for (const DiarSegment &interval : intervals)
            if (interval.speaker >= 0) speakers.insert(interval.speaker);
        distinctSpeakers = int(speakers.size());
    }
    if (intervals.isEmpty()) {
        finish(QStringLiteral("no_turns"));
        co_return std::nullopt;
    }

    // Clip every interval to the transcribed stretches of the recording.
    DiarSegmentList pieces;
    // Remembered for the text step: when an interval had to be thrown away, tokens without a
    // speaker become gaps there and do not join a neighbouring speaker's turn.
    bool droppedInterval = false;
    for (const DiarSegment &interval : intervals) {
        // Infinite or NaN times would break the clipping arithmetic. An interval of zero length
        // passes this test but yields no piece below, and it does not count as dropped.
        if (!std::isfinite(interval.start) || !std::isfinite(interval.end) || interval.start < 0 || interval.start > interval.end) {
            droppedInterval = true;
            continue;
        }
        for (const WhisperSampleSpan &span : request.sampleSpans()) {
            // Frames become seconds at 16,000 per second. With spans of 0 to 5 s and 7 to 11 s, an
            // interval from 4 to 9 s gives two pieces, 4 to 5 and 7 to 9, both with the same
            // speaker.
            const double s0 = double(span.startFrame) / kFrameRate;
            const double s1 = double(span.startFrame + span.frameCount) / kFrameRate;
            const double start = std::max(interval.start, s0);
            const double end = std::min({interval.end, s1, wavSeconds});
            if (start < end) pieces.append(DiarSegment{start, end, interval.speaker});
        }
    }
    if (pieces.isEmpty()) {
        finish(QStringLiteral("no_valid_speakers"));
        co_return std::nullopt;
    }

    // Each token enters the merge as a segment of its own, so a speaker change can fall between
    // two words of one committed segment. The text step later requires exactly one merged turn per
    // non-blank token.
    QList<CommittedSegment> perToken;
    perToken.reserve(tokens.size());
    for (const CommittedToken &token : tokens) perToken.append(CommittedSegment{token.text.trimmed(), token.start, token.end, {token}});
    const TranscriptTurnList merged = mergeCommittedSegmentsWithDiarization(perToken, pieces, std::nullopt, false);
    knownSpeakerTurns = int(std::count_if(merged.begin(), merged.end(), [](const TranscriptTurn &t) { return t.speakerId >= 0; }));
    if (merged.isEmpty()) {
        finish(QStringLiteral("no_turns"));
        co_return std::nullopt;
    }
    // Turns that carry no known speaker would add nothing to the plain transcript, so the run ends
    // without a result.
    if (knownSpeakerTurns == 0) {
        finish(QStringLiteral("all_unknown_speakers"));
        co_return std::nullopt;
    }

    const QString &selected = request.selectedTranscript();
    const std::optional<TranscriptTurnList> turns = selectedTextTurns(request, tokens, merged, droppedInterval);
    // Both conditions guard the promise that the words stay unchanged: the pieces must fit the
    // text, and the resulting turns must still preserve it.
    if (!turns || !WhisperTimingLedger::preservesText(*turns, selected)) {
        QString candidate;
        if (turns) {
            for (const TranscriptTurn &t : *turns) candidate += t.text;
        } else {
            candidate = request.offsetsText();
        }
        // For the log only, as a position and not as text. "abcd" against "abxd" gives 2, and
        // "abc" against "abcde" gives 3, the shorter length. It stays -1 when the strings are
        // equal and the misfit lies in the offsets or gaps.
        qsizetype difference = -1;
        const qsizetype shorter = std::min(selected.size(), candidate.size());
        for (qsizetype i = 0; i < shorter; ++i) {
            if (selected[i] != candidate[i]) {
                difference = i;
                break;
            }
        }
        if (difference < 0 && selected.size() != candidate.size()) difference = shorter;
        mismatchSuffix = QStringLiteral(" selected_length=%1 candidate_length=%2 first_difference=%3")
                             .arg(selected.size())
                             .arg(candidate.size())
                             .arg(difference);
        finish(QStringLiteral("text_mismatch"));
        co_return std::nullopt;
    }

    Result result;
    result.turns = TranscriptTurnCoalescer::renumberByAppearance(*turns);
    QStringList parts;
    // A turn with an unknown speaker is written without a heading; the others get the name and a
    // colon on a line of their own. A blank line separates turns.
    for (const TranscriptTurn &t : result.turns) parts.append(t.speakerId < 0 ? t.text : t.speakerName + QStringLiteral(":\n") + t.text);
    result.transcript = parts.join(QStringLiteral("\n\n"));
    finish(QStringLiteral("ok"));
    co_return result;
}

// Static and given the shared state, so it can finish after the runner is gone. Every path through
// it stores intervals or an error and then sets both events; otherwise the run would wait for the
// stall timer and settled waiters would never resume.
QCoro::Task<void> WhisperOfflineDiarizationRunner::runHostBackend(std::shared_ptr<State> s, QString wavPath, QVariantList turns) {
    try {
        QVariantMap args;
        args.insert(QStringLiteral("audioFilePath"), wavPath);
        args.insert(QStringLiteral("attemptId"), s->attemptId);
        args.insert(QStringLiteral("turns"), turns);
        MethodChannel channel(s->hostChannel);
        QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("whisperOfflineDiarize"), args);
        const QVariant reply = co_await std::move(asking);
        // A malformed reply throws here and is recorded as a back end error, just like a failed
        // call.
        s->intervals = readOfflineDiarizationReply(reply);
    } catch (const std::exception &e) {
        s->backendError = QString::fromUtf8(e.what());
    } catch (...) {
        s->backendError = QStringLiteral("unknown");
    }
    s->backendDone = true;
    s->settled.set();
    s->wake.set();
}

// Works in three steps: pair tokens with merged turns by position, prove that tokens and gaps
// cover the selected text, then cut that text into turns. Any misfit returns none, so text is
// never guessed or lost.
std::optional<TranscriptTurnList> WhisperOfflineDiarizationRunner::selectedTextTurns(const WhisperOfflineFinalizeRequest &request,
                                                                                    const QList<CommittedToken> &tokens,
                                                                                    const TranscriptTurnList &mergedTurns,
                                                                                    bool unknownAsGaps) {
    const QString &selected = request.selectedTranscript();
    // Offsets are positions in the offsets text, so they can be used on the selected text only if
    // the two strings are identical.
    if (request.offsetsText() != selected || request.tokenOffsets().size() != tokens.size()) return std::nullopt;
    const qint64 length = selected.size();

    struct Entry {
        qint64 start;
        qint64 end;
        int turn;  // index into mergedTurns, -1 for a timing gap
        bool gap;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(tokens.size() + request.timingGaps().size()));
    // Index of the next merged turn. It advances on non-blank tokens only, since blank ones are
    // expected to have no turn.
    int j = 0;
    qint64 previous = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const WhisperTokenOffset range = request.tokenOffsets()[i];
        // Ranges must run forward and stay inside the text; they may touch but not overlap.
        if (range.start < previous || range.end < range.start || range.end > length) return std::nullopt;
        previous = range.end;
        const QStringView rangeText = QStringView(selected).mid(range.start, range.end - range.start);
        if (withoutWhitespace(rangeText) != withoutWhitespace(tokens[i].text)) return std::nullopt;
        if (tokens[i].text.trimmed().isEmpty()) continue;
        if (j >= mergedTurns.size() || range.start == range.end) return std::nullopt;
        entries.push_back({range.start, range.end, j, unknownAsGaps && mergedTurns[j].speakerId < 0});
        ++j;
    }
    // Leftover merged turns mean that the pairing by position has slipped, so none of the labels
    // can be relied on.
    if (j != mergedTurns.size()) return std::nullopt;

    qint64 previousGapEnd = 0;
    for (const WhisperTimingGap &gap : request.timingGaps()) {
        if (gap.start < previousGapEnd || gap.end < gap.start || gap.end > length) return std::nullopt;
        previousGapEnd = gap.end;
        entries.push_back({gap.start, gap.end, -1, true});
    }
    // The end breaks ties so that an empty entry comes first: a gap at 5 to 5 and a token at 5 to
    // 9 both pass the check below, while in the opposite order the gap would start before the
    // cursor and be refused.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    // Whatever lies between entries must be whitespace. In "Hi there", entries 0 to 2 and 3 to 8
    // pass because only the space is uncovered; without the second entry, the tail "there" is
    // found and the result is none.
    qint64 cursor = 0;
    for (const Entry &entry : entries) {
        if (entry.start < cursor) return std::nullopt;
        if (hasNonWhitespace(QStringView(selected).mid(cursor, entry.start - cursor))) return std::nullopt;
        cursor = entry.end;
    }
    if (hasNonWhitespace(QStringView(selected).mid(cursor))) return std::nullopt;

    TranscriptTurnList out;
    // Consecutive timed tokens with no gap between them. The pointers stay valid because the entry
    // list is no longer changed.
    std::vector<const Entry *> island;
    auto flush = [&] {
        if (island.empty()) return;
        TranscriptTurnList runTurns;
        for (const Entry *e : island) runTurns.append(mergedTurns[e->turn]);
        // Snapping works within one island, so a sentence end is never moved across a gap. The
        // result is read by the island's index below and must therefore keep one turn per token.
        const TranscriptTurnList snapped = snapWhisperSentenceEnds(runTurns);
        qint64 speaker = snapped[0].speakerId;
        qint64 startChar = island[0]->start;
        double startTime = snapped[0].startTime;
        double endTime = 0.0;
        // Cuts the selected text itself and does not join token texts, which keeps the original
        // spacing inside a turn; whitespace at the edges is trimmed.
        auto emitUpTo = [&](qint64 endChar) {
            const QString text = selected.mid(startChar, endChar - startChar).trimmed();
            if (text.isEmpty()) return;
            out.append(TranscriptTurn{speaker, speakerNameFor(speaker), text, startTime, endTime, false});
        };
        for (size_t k = 0; k < island.size(); ++k) {
            const TranscriptTurn &turn = snapped[qsizetype(k)];
            // An unknown token continues the current turn: speakers 0, -1, 0, 1 give two turns,
            // the first covering three tokens. An island that begins with unknown tokens opens
            // with an unknown turn, which lasts until the first known speaker.
            if (turn.speakerId >= 0 && turn.speakerId != speaker) {
                emitUpTo(island[k]->start);
                startChar = island[k]->start;
                speaker = turn.speakerId;
                startTime = turn.startTime;
                // Reset so that the maximum below does not carry the previous speaker's end time
                // into the new turn.
                endTime = 0.0;
            }
            endTime = std::max(endTime, turn.endTime);
        }
        emitUpTo(island.back()->end);
        island.clear();
    };
    for (const Entry &entry : entries) {
        if (!entry.gap) {
            island.push_back(&entry);
            continue;
        }
        // The pending tokens come before the gap in the text, so they must be written out first to
        // keep the turns in order.
        flush();
        const QString text = selected.mid(entry.start, entry.end - entry.start).trimmed();
        // Gap text is kept, but with no speaker, zero times and the last field set to true, which
        // is false for timed turns.
        if (!text.isEmpty()) out.append(TranscriptTurn{-1, QString(), text, 0.0, 0.0, true});
    }
    // Writes the tokens that follow the last gap, or the whole text when there was no gap.
    flush();
    return out;
}
