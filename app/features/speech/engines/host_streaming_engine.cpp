/*
 * Drives one live transcription session in the host speech SDK over the method channel, with
 * config_.nemotron choosing between two kinds of engine. PCM frames pass through the audio sender
 * to the session that startTranscription opened, and results return as events that _handleEvent
 * turns into text, turns, progress or failure. stop drains the sender, finalizes, destroys the
 * session and unsubscribes, in that order; startTranscription does not subscribe again, so
 * initialize comes before the next session. Beside the transcript, the coverage fields track
 * whether the committed segments can stand for the whole recording, and a lost trust lasts until
 * clearTranscriptBuffers.
 */
#include "host_streaming_engine.h"

#include "features/speech/engines/host_audio_sender.h"
#include "features/speech/engines/host_offline_diarization.h"
#include "features/speech/engines/host_speech_channel.h"
#include "features/speech/engines/token_finalize_payload.h"

#include "l10n/speech_language_codes.h"
#include "crash_reports/crash_report_client.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"
#include "core/audio/speech_audio_source.h"
#include "runtime/logger.h"
#include "features/speech/engines/nemotron_model_load_telemetry.h"
#include "core/transcript/transcript_text_util.h"
#include "core/transcript/transcript_turn_coalescer.h"

#include <QMetaMethod>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Bounds only the wait of startTranscription, not the host's work: a session that arrives later is
// destroyed by reapLateCreatedSession, which has a limit of its own.
constexpr auto kCreateWait = 15s;
constexpr auto kLateDestroyWait = 10s;
constexpr auto kForcedDrainWait = 2s;
// A window without progress, not a total. stop opens a new one whenever the number of pending
// requests has fallen, so a long backlog may take several.
constexpr auto kDrainWindow = 45s;
constexpr auto kFinalizeWait = 15s;
constexpr auto kDestroyWait = 10s;

using host_speech::channel;
using host_speech::parseTurns;

// Hours are not padded, minutes and seconds take two digits, and the fraction is fixed because the
// input is whole seconds: 45 s gives 0:00:45.000000 and 3725 s gives 1:02:05.000000.
QString durationText(std::chrono::seconds s) {
    const auto total = s.count();
    return QStringLiteral("%1:%2:%3.000000").arg(total / 3600).arg((total / 60) % 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

using ChannelValues::isAbsent;
using ChannelValues::isFalse;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isText;
using ChannelValues::isTrue;

struct Rejection {
    QString reason;
    std::optional<int> segment;
};

}  // namespace

// The diarization helper and the sender are children of this object and are deleted with it.
// surroundings_ is shared with the helper, which uses it to seed the diarizer models.
HostStreamingEngine::HostStreamingEngine(Config config, std::shared_ptr<Surroundings> surroundings, QObject *parent)
    : SpeechEngine(parent), config_(std::move(config)), surroundings_(std::move(surroundings)) {
    // Tested before the helper is built, because the helper requires a seeding that is not null
    // and receives this same object.
    if (!surroundings_) throw std::invalid_argument("HostStreamingEngine needs its surroundings");
    diarization_ = new HostOfflineDiarization({config_.engineId, config_.nemotron, config_.tag}, surroundings_, this);
    sender_ = new HostAudioSender({config_.engineId, config_.nemotron, config_.isMultilingual, config_.chunkBytes, config_.tag}, this);
    // A stall reported while the engine is shutting down is left out of the health record; stop
    // watches its own drain and logs it when it makes no progress.
    connect(sender_, &HostAudioSender::stalled, this, [this] {
        if (engineState() != SpeechEngineState::shuttingDown)
            surroundings_->healthRecord(QStringLiteral("nemotronSendStalled"), sender_->stallRecord());
    });
    connect(sender_, &HostAudioSender::coverageLost, this, &HostStreamingEngine::_markCoverageUntrusted);
    connect(sender_, &HostAudioSender::failed, this, &HostStreamingEngine::enterTerminalFailure);
    QPointer<HostStreamingEngine> self(this);
    // The router may still hold this handler when the engine goes, so the QPointer turns a late
    // event into nothing. The same shared pointer is given to registerEngine and unregisterEngine,
    // so it must not be replaced in between.
    eventHandler_ = std::make_shared<std::function<void(const QVariant &)>>([self](const QVariant &event) {
        if (self) self->_handleEvent(event);
    });
}

// Nothing is sent to the host here. A session that is still open has to be ended through stop
// before the engine is deleted.
HostStreamingEngine::~HostStreamingEngine() {
    unsubscribeFromEvents();
    cancelPcmSubscription();
}

std::shared_ptr<HostStreamingEngine::Surroundings> HostStreamingEngine::defaultSurroundings() {
    return std::make_shared<DefaultSurroundings>();
}

QCoro::Task<QString> HostStreamingEngine::DefaultSurroundings::meetingLanguage() { co_return QStringLiteral("en"); }

// The data map is dropped here; only the kind reaches the log.
void HostStreamingEngine::DefaultSurroundings::healthRecord(const QString &kind, const QVariantMap &) {
    logger().i(QStringLiteral("[SessionHealth] ") + kind);
}

// Finishes at once, so with these surroundings the diarizer models must have been put in place by
// other means.
QCoro::Task<void> HostStreamingEngine::DefaultSurroundings::ensureDiarizerSeeded() { co_return; }

void HostStreamingEngine::DefaultSurroundings::structuredWarning(const QString &message,
                                                                 const std::map<QString, QString> &attributes) {
    std::map<QString, CrashLogAttribute> out;
    for (const auto &[key, value] : attributes) out[key] = value;
    CrashReportClient::instance().log(CrashLogLevel::Warn, message, std::move(out));
}

// Leaves the map as it is for the other engine, so shared code such as sessionArgs can pass its
// arguments through without asking which engine it serves.
QVariantMap HostStreamingEngine::withEngine(QVariantMap args) const {
    if (!config_.nemotron) return args;
    args.insert(QStringLiteral("engineId"), config_.engineId);
    return args;
}

// Both initialize and downloadModel come here, so the flag keeps the engine from registering
// twice. An error from the router ends the session in the same way as a native error event.
void HostStreamingEngine::subscribeToEvents() {
    if (eventsSubscribed_) return;
    QPointer<HostStreamingEngine> self(this);
    FluidAudioEventRouter::instance().registerEngine(config_.engineId, eventHandler_, [self](const QString &error) {
        if (self) self->enterTerminalFailure(error);
    });
    eventsSubscribed_ = true;
}

void HostStreamingEngine::unsubscribeFromEvents() {
    if (!eventsSubscribed_) return;
    FluidAudioEventRouter::instance().unregisterEngine(config_.engineId, eventHandler_);
    eventsSubscribed_ = false;
}

// ---- language and initialisation -----------------------------------------------------------------

QCoro::Task<std::optional<QString>> HostStreamingEngine::resolveNativeLanguageCode() {
    // None has two meanings: a model that is not multilingual needs no code, while a multilingual
    // one has met an unsupported language and the error message is set. Callers tell them apart by
    // config_.isMultilingual.
    if (!config_.isMultilingual) co_return std::nullopt;
    if (surroundings_->autoDetectLanguage()) co_return QStringLiteral("auto");
    const QString language = co_await surroundings_->meetingLanguage();
    const QString locale = speech_language_codes::nemotronLanguageCode(language);
    if (speech_language_codes::isNemotronLanguageSupported(locale)) co_return locale;
    const QString text = QStringLiteral("Unsupported Nemotron language: %1 (%2)").arg(language, locale);
    setErrorMessage(text);
    logger().w(log(text));
    co_return std::nullopt;
}

// Loads the host's models and answers whether the engine may run. Exceptions become false; for
// Nemotron, initializeFailureReason_ then tells an unsupported language, missing models and a
// failed load apart.
QCoro::Task<bool> HostStreamingEngine::initialize() {
    QPointer<HostStreamingEngine> self(this);
    initializeFailureReason_.reset();
    initializeMissingComponent_.reset();
    try {
        // The host expects the diarizer models in place when it initialises, so this comes first
        // for both engines.
        co_await surroundings_->ensureDiarizerSeeded();
        if (!self) co_return false;
        QVariant answer;
        if (config_.nemotron) {
            const std::optional<QString> language = co_await resolveNativeLanguageCode();
            if (!self) co_return false;
            if (config_.isMultilingual && !language) {
                initializeFailureReason_ = QStringLiteral("unsupported_language");
                co_return false;
            }
            languageCode_ = language;
            QVariantMap args = withEngine({{QStringLiteral("variant"), config_.variant},
                                           {QStringLiteral("chunkMs"), kChunkMs},
                                           {QStringLiteral("includeLoadTimings"), true}});
            if (languageCode_) args.insert(QStringLiteral("languageCode"), *languageCode_);
            // The call is handed over unstarted so that the measurement can begin before it. The
            // arguments are captured by value, which gives the call its own copy whenever it is
            // started.
            std::function<QCoro::Task<QVariant>()> load = [args] { return channel().invokeMethod(QStringLiteral("initialize"), args); };
            QCoro::Task<QVariant> call = NemotronModelLoadTelemetry::measure(config_.engineId, std::move(load));
            answer = co_await std::move(call);
        } else {
            QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("initialize"));
            answer = co_await std::move(call);
        }
        if (!self) co_return false;
        // The host may answer with a plain true or with a map whose "initialized" is true.
        // Anything else, an empty answer included, counts as not ready.
        const bool ready = (isMap(answer) && isTrue(answer.toMap().value(QStringLiteral("initialized")))) || isTrue(answer);
        if (ready) {
            setEngineState(SpeechEngineState::running);
            // Done only after a good load, so a failed initialize adds no registration with the
            // router.
            subscribeToEvents();
            co_return true;
        }
        if (!config_.nemotron) co_return false;
        // Set before the host is asked for details, so the reason stands even if that question
        // fails. The inner catch keeps such a failure from reaching the outer one, which would
        // change the reason to load_failed.
        initializeFailureReason_ = QStringLiteral("models_missing");
        try {
            QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("lastInitializeMissingComponent"), withEngine({}));
            const QVariant missing = co_await std::move(call);
            if (!self) co_return false;
            const QString m = missing.toString();
            // Only these three names are passed on; with any other answer
            // initializeMissingComponent_ stays empty and the caller has just the general reason.
            if (m == QLatin1String("asr_missing") || m == QLatin1String("streaming_diarizer_missing") ||
                m == QLatin1String("path_unavailable")) {
                initializeMissingComponent_ = m;
            }
        } catch (const std::exception &e) {
            if (self) logger().w(log(QStringLiteral("missing model component unavailable")), LogError(e));
        }
        co_return false;
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().e(log(QStringLiteral("initialize failed: ")) + channelFailureText(e));
        setErrorMessage(channelFailureText(e));
        if (config_.nemotron) initializeFailureReason_ = QStringLiteral("load_failed");
        co_return false;
    }
}

// ---- live audio ----------------------------------------------------------------------------------

QCoro::Task<void> HostStreamingEngine::startTranscription(SpeechAudioSource *audio, std::optional<QString> initialTranscript,
                                                          qint64 generation) {
    // The engine and the audio source may both be deleted while this coroutine waits for the host,
    // so each is held by a QPointer and tested before it is used again.
    QPointer<HostStreamingEngine> self(this);
    QPointer<SpeechAudioSource> source(audio);
    if (config_.nemotron) {
        if (sender_->running()) {
            logger().e(log(QStringLiteral("sender still running from a previous session — engine may be poisoned by a "
                                          "wedged native call")));
        }
        // Without clearTranscriptBuffers in between, the recording spans more than one host
        // session, and the segments of the new one cannot cover it alone. The reason records
        // whether resume turns were seeded before this start.
        if (startedSinceClear_) _markCoverageUntrusted(resumeSeeded_ ? QStringLiteral("restart_after_resume_seed")
                                                                      : QStringLiteral("restart_without_clear"));
        // Cleared only after the line above has read it, so a later restart does not inherit the
        // mark unless turns are seeded again.
        resumeSeeded_ = false;
        startedSinceClear_ = true;
        discontinuityReported_ = false;
        sender_->resetFigures();
    }
    // Goes out with transcriptUpdated and interrupted, which lets a receiver tell the start that a
    // signal belongs to from an earlier one.
    generation_ = generation;
    sender_->startSession();

    if (initialTranscript && !initialTranscript->isEmpty()) {
        // Flat text with no turns behind it becomes one turn without a speaker and with both times
        // zero. _resumeFreshTurns looks for exactly this shape, and denseLiveLabels gets neither a
        // time offset nor a speaker base from it. Turns that were seeded earlier are kept instead.
        if (seededTurns_.isEmpty()) seedResumeTurns({TranscriptTurn{-1, QString(), *initialTranscript, 0, 0, false}});
        const auto parts = TranscriptTurnCoalescer::formatFlatTranscriptParts(*initialTranscript, QString());
        // Comes after the seeding, because seedResumeTurns also writes the transcript and the flat
        // formatting has to replace its labelled text.
        setPermanentTranscript(parts.permanent);
        setTranscriptOutput(parts.joined);
        setTranscriptParts({parts.permanent, QString()});
    }

    try {
        QVariantMap args;
        if (config_.nemotron) {
            // A code found by initialize is reused. For a model that is not multilingual it stays
            // empty and is left out of the arguments.
            if (!languageCode_) {
                languageCode_ = co_await resolveNativeLanguageCode();
                if (!self) co_return;
                // resolveNativeLanguageCode has already written the explanation to the error
                // message. Throwing that text sends it down the same path as a failed
                // createSession, log line and rethrow included.
                if (config_.isMultilingual && !languageCode_) throw std::runtime_error(errorMessage().toStdString());
            }
            args = withEngine({{QStringLiteral("variant"), config_.variant}, {QStringLiteral("chunkMs"), kChunkMs}});
            if (languageCode_) args.insert(QStringLiteral("languageCode"), *languageCode_);
        }
        // Shared because the one pending call may be awaited twice: here with a limit and, after a
        // timeout, by reapLateCreatedSession without one.
        SharedTask<QVariant> call(channel().invokeMethod(QStringLiteral("createSession"), config_.nemotron ? QVariant(args) : QVariant()));
        QVariant id;
        try {
            id = co_await call.get(kCreateWait);
        } catch (const TimeoutError &) {
            // Giving up the wait does not withdraw the request, and nobody else would hold the id
            // of a session created late. The reaper runs on its own while the timeout goes to the
            // caller.
            if (self) fireAndForget(reapLateCreatedSession(call), log(QStringLiteral("late createSession reaping failed")),
                                    FailureLogLevel::Warning);
            throw;
        }
        if (!self) co_return;
        sessionId_ = id.toString();
        // The sender's session and sessionId_ change together, here and in stop. onPcmFrame lets
        // audio through by the one, and the sender is told where to send it by the other.
        sender_->setSession(sessionId_);
    } catch (const std::exception &e) {
        // With the engine gone there are no members left to log through or store the message in,
        // so the error just goes on to the caller.
        if (!self) throw;
        logger().e(log(QStringLiteral("createSession failed: ")) + channelFailureText(e));
        setErrorMessage(channelFailureText(e));
        throw;
    }
    logger().i(log(QStringLiteral("session created: ")) + *sessionId_);
    if (config_.nemotron) {
        // Each created session is one epoch. The cleared flag means that its fed seconds are still
        // owed to the running total, which stop settles.
        ++nativeEpochCount_;
        epochCoverageAccumulated_ = false;
    }
    // The old connections go first; otherwise a second start on the same source would deliver
    // every frame twice.
    cancelPcmSubscription();
    if (source) {
        pcmSubscription_.append(connect(source, &SpeechAudioSource::pcmFrame, this, &HostStreamingEngine::onPcmFrame));
    }
}

// Waits as long as it takes for the call that startTranscription gave up on, then destroys the
// session it yields. It runs detached, so a failure ends in the log.
QCoro::Task<void> HostStreamingEngine::reapLateCreatedSession(SharedTask<QVariant> call) {
    QPointer<HostStreamingEngine> self(this);
    try {
        const QVariant id = co_await call.get();
        if (!self) co_return;
        const QString late = id.toString();
        // If the late id is the one now in use, destroying it would end the live session.
        if (sessionId_ && *sessionId_ == late) co_return;
        logger().w(log(QStringLiteral("createSession returned %1 after the start timeout; destroying the orphaned native Session").arg(late)));
        const QVariantMap args = sessionArgs(late, "late-reaper");
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("destroySession"), args);
        co_await withTimeout(std::move(call), kLateDestroyWait);
    } catch (const std::exception &e) {
        if (self) logger().w(log(QStringLiteral("late createSession reaping failed: ")) + channelFailureText(e));
    }
}

void HostStreamingEngine::onPcmFrame(const QByteArray &frame) {
    // Frames are dropped, not queued, while there is no session and once shutdown has begun. stop
    // can therefore drain the sender without new audio arriving from the source.
    if (engineState() == SpeechEngineState::shuttingDown || !sessionId_) return;
    sender_->appendPcm(frame);
}

QVariantMap HostStreamingEngine::sessionArgs(const QString &session, const char *resetReason) const {
    QVariantMap args = withEngine({{QStringLiteral("sessionId"), session}});
    // The reason is optional: finalize passes null, while both destroySession calls say why the
    // session goes.
    if (config_.nemotron && resetReason) args.insert(QStringLiteral("resetReason"), QString::fromLatin1(resetReason));
    return args;
}

qint64 HostStreamingEngine::sendPendingMaxMs() const { return sender_->pendingMaxMs(); }

QCoro::Task<void> HostStreamingEngine::waitForActiveRequests() { return sender_->waitUntilIdle(); }

void HostStreamingEngine::enterTerminalFailure(const QString &message) {
    // Marked ahead of the test below, so each Nemotron failure is counted. Once the sender is
    // abandoned, the rest is skipped, which leaves the state and message alone and sends no second
    // signal.
    if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("terminal_streaming_failure"));
    if (sender_->abandoned()) return;
    setErrorMessage(message);
    // The state changes before the sender is abandoned, so frames and stall reports that arrive in
    // between are already ignored.
    setEngineState(SpeechEngineState::shuttingDown);
    sender_->abandon();
    cancelPcmSubscription();
    sender_->notifyIfIdle();
    // Sent last, so that a listener finds the engine shut down and its error message set.
    emit transcriptUpdateFailed(message);
}

void HostStreamingEngine::cancelPcmSubscription() {
    for (const auto &c : pcmSubscription_) disconnect(c);
    pcmSubscription_.clear();
}

// ---- stop ----------------------------------------------------------------------------------------

QCoro::Task<void> HostStreamingEngine::stop(bool forceCancel) {
    QPointer<HostStreamingEngine> self(this);
    setEngineState(SpeechEngineState::shuttingDown);
    cancelPcmSubscription();
    // A forced stop skips finalize, so no final segments will come for this session and coverage
    // cannot be trusted.
    if (forceCancel && config_.nemotron) _markCoverageUntrusted(QStringLiteral("force_cancelled"));
    sender_->finishPcm(forceCancel);

    if (forceCancel) {
        try {
            QCoro::Task<void> idle = waitForActiveRequests();
            // The wait is short and its outcome does not matter to the next step: the session is
            // destroyed whether or not the requests in flight have ended.
            co_await withTimeout(std::move(idle), kForcedDrainWait);
        } catch (const TimeoutError &) {
            if (self) logger().w(log(QStringLiteral("forceCancel: in-flight sendAudio wait timed out; proceeding to destroySession")));
        }
        if (!self) co_return;
    } else {
        // The drain continues as long as each window brings the count down. With 6 requests
        // pending and 4 left after 45 s, another window follows; if 4 are still left after that,
        // the queue is abandoned. With none pending the loop is skipped.
        qint64 pending = activeRequestCount();
        while (pending > 0) {
            try {
                QCoro::Task<void> idle = waitForActiveRequests();
                co_await withTimeout(std::move(idle), kDrainWindow);
                break;
            } catch (const TimeoutError &) {
            }
            if (!self) co_return;
            const qint64 now = activeRequestCount();
            if (now < pending) {
                pending = now;
                continue;
            }
            // The abandoned audio never reaches the host, so coverage is lost, but finalize below
            // still collects the text of what was sent.
            if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("drain_no_progress"));
            sender_->abandonQueued();
            logger().w(log(QStringLiteral("normal stop: audio drain made no progress for %1; abandoning queued audio and "
                                          "proceeding to finalize")
                               .arg(durationText(kDrainWindow))));
            break;
        }
        if (!self) co_return;
    }

    // Filled only from a finalize answer received in this stop. After a forced stop, a timeout or
    // a failure it stays empty, which makes the running total below unknown instead of too small.
    std::optional<double> fed;
    if (sessionId_) {
        const QString session = *sessionId_;
        if (!forceCancel) {
            try {
                const QVariantMap args = sessionArgs(session, nullptr);
                QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("finalize"), args);
                const QVariant answer = co_await withTimeout(std::move(call), kFinalizeWait);
                if (!self) co_return;
                // Must run before the next line, since it is what replaces liveFedAudioSeconds_
                // with the figure of this session.
                _applyFinalizeResult(answer);
                fed = liveFedAudioSeconds_;
            } catch (const TimeoutError &) {
                if (!self) co_return;
                if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("stop_finalize_timeout"));
                logger().w(log(QStringLiteral("finalize timed out after %1; proceeding to destroySession").arg(durationText(kFinalizeWait))));
            } catch (const std::exception &e) {
                if (!self) co_return;
                logger().e(log(QStringLiteral("finalize failed: ")) + channelFailureText(e));
            }
        }
        // Tried whether finalize answered, failed, timed out or was skipped. Its own failures are
        // only logged, so stop still gets to idle when the host does not answer.
        try {
            const QVariantMap args = sessionArgs(session, "destroy");
            QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("destroySession"), args);
            co_await withTimeout(std::move(call), kDestroyWait);
        } catch (const TimeoutError &) {
            if (self) logger().w(log(QStringLiteral("destroySession timed out after %1; abandoning the native session so Stop can complete")
                                         .arg(durationText(kDestroyWait))));
        } catch (const std::exception &e) {
            if (self) logger().e(log(QStringLiteral("destroySession failed: ")) + channelFailureText(e));
        }
        if (!self) co_return;
        // Kept until the destroy call has ended, because _handleEvent drops any event that names a
        // session while none is held. Events sent during finalize can thus still count.
        sessionId_.reset();
        sender_->setSession(std::nullopt);
    }
    unsubscribeFromEvents();
    // The flag lets each epoch be added once, so a second stop changes nothing. Sessions of 60 s
    // and 30 s give 90 s. If the second one's figure is missing, negative or not finite, the total
    // becomes empty and stays so until resetCumulativeCoverage, whatever later sessions report.
    if (config_.nemotron && !epochCoverageAccumulated_) {
        if (cumulativeLiveFedAudioSeconds_ && fed && std::isfinite(*fed) && *fed >= 0) {
            *cumulativeLiveFedAudioSeconds_ += *fed;
        } else {
            cumulativeLiveFedAudioSeconds_.reset();
        }
        epochCoverageAccumulated_ = true;
    }
    setEngineState(SpeechEngineState::idle);
}

// Returns the engine to an empty recording, lost coverage trust included, so it belongs between
// recordings and not within one. Nothing here suspends, so the reset is complete when the call
// returns.
QCoro::Task<void> HostStreamingEngine::clearTranscriptBuffers() {
    sender_->clear();
    setPermanentTranscript(QString());
    setTempTranscript(QString());
    setTranscriptOutput(QString());
    detectedLanguage_.clear();
    lastConfirmed_.clear();
    setTranscriptParts({});
    transcriptTurns_.clear();
    seededTurns_.clear();
    committedSegments_.clear();
    liveFedAudioSeconds_.reset();
    coverageTrusted_ = true;
    coverageUntrustReason_.reset();
    coverageUntrustReasons_.clear();
    resetCumulativeCoverage();
    resumeSeeded_ = false;
    coverageUntrustCount_ = 0;
    startedSinceClear_ = false;
    discontinuityReported_ = false;
    co_return;
}

void HostStreamingEngine::resetCumulativeCoverage() {
    // Zero and empty differ: zero means that nothing has been fed yet, empty that the amount is
    // unknown.
    cumulativeLiveFedAudioSeconds_ = 0.0;
    nativeEpochCount_ = 0;
    // With no session open there is nothing to add, so the flag starts as settled and
    // startTranscription clears it.
    epochCoverageAccumulated_ = true;
}

// ---- events --------------------------------------------------------------------------------------

void HostStreamingEngine::_handleEvent(const QVariant &event) {
    if (!isMap(event)) {
        logger().w(log(QStringLiteral("event is not a Map: ")) + event.toString());
        return;
    }
    const QVariantMap e = event.toMap();
    const QString type = e.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("nemotron3_diarizer_candidate")) return;
    // An event without a session id passes, as a download's may. One with an id must match the
    // session held now, which keeps out late events of a destroyed or orphaned session.
    if (e.contains(QStringLiteral("sessionId")) && (!sessionId_ || e.value(QStringLiteral("sessionId")).toString() != *sessionId_)) return;

    if (type == QLatin1String("transcript_update")) {
        // Detection matters only when the host was asked to choose the language. An empty value
        // does not wipe out an earlier detection.
        if (config_.nemotron && languageCode_ == QLatin1String("auto")) {
            const QString detected = e.value(QStringLiteral("detectedLanguage")).toString();
            if (!detected.isEmpty()) detectedLanguage_ = detected;
        }
        const QString confirmed = e.value(QStringLiteral("confirmed")).toString();
        const QString volatileText = e.value(QStringLiteral("volatile")).toString();
        TranscriptTurnList turns;
        try {
            turns = parseTurns(e.value(QStringLiteral("turns")));
        } catch (const std::exception &ex) {
            logger().w(log(QStringLiteral("transcript_update turns rejected: ")) + QString::fromStdString(ex.what()));
            // Malformed turns do not cost the whole update: it goes on with an empty list and its
            // confirmed and volatile text.
            turns.clear();
        }
        const TranscriptTurnList fresh = _resumeFreshTurns(turns, confirmed);
        if (config_.nemotron) {
            // The list is rebuilt from the seed and this update, not appended to, so the host has
            // to send all turns of the session each time. When neither side has turns, those from
            // earlier updates stay.
            if (!turns.isEmpty() || !seededTurns_.isEmpty()) transcriptTurns_ = denseLiveLabels(fresh, seededTurns_);
        } else if (!seededTurns_.isEmpty()) {
            // For this engine the seed is put in front as it is; times and speaker numbers of the
            // fresh turns are not shifted.
            transcriptTurns_ = seededTurns_ + fresh;
        } else if (!turns.isEmpty()) {
            transcriptTurns_ = turns;
        }
        // Once there are turns, the permanent text is built from them and the update supplies only
        // the volatile tail. The host's confirmed text is shown directly only while there are
        // none.
        if (!transcriptTurns_.isEmpty()) {
            const QString permanent = TranscriptTurnCoalescer::toLabeledText(transcriptTurns_);
            const QString temp = TranscriptTurnCoalescer::formatFlatTranscriptParts(QString(), volatileText).temporary;
            setPermanentTranscript(permanent);
            setTempTranscript(temp);
            setTranscriptOutput(!permanent.isEmpty() && !temp.isEmpty() ? permanent + QStringLiteral("\n\n") + temp
                                                                         : (permanent.isEmpty() ? temp : permanent));
        } else {
            const auto parts = TranscriptTurnCoalescer::formatFlatTranscriptParts(confirmed, volatileText);
            setPermanentTranscript(parts.permanent);
            setTempTranscript(parts.temporary);
            setTranscriptOutput(parts.joined);
        }
        setTranscriptParts({permanentTranscript(), tempTranscript()});
        // An update that moves only the volatile text refreshes the transcript above but does not
        // emit transcriptUpdated.
        if (confirmed != lastConfirmed_) {
            lastConfirmed_ = confirmed;
            emit transcriptUpdated({confirmed, false, generation_});
        }
        return;
    }
    if (type == QLatin1String("import_progress")) {
        // Telemetry gets every progress event. Those marked memoryOnly end on the next line and
        // never reach the import's progress callback.
        if (importTelemetry_) importTelemetry_->recordProgress(e);
        if (e.value(QStringLiteral("memoryOnly")).toBool()) return;
        const QVariant phase = e.value(QStringLiteral("phase"));
        const QVariant seconds = e.value(QStringLiteral("processedSeconds"));
        // A missing or empty phase and a number that is absent or not finite get defaults, so the
        // callback receives a phase name and a finite number of seconds.
        const QString phaseText = isText(phase) && !phase.toString().isEmpty() ? phase.toString() : QStringLiteral("transcribing");
        const double processed = isNumber(seconds) && std::isfinite(seconds.toDouble()) ? seconds.toDouble() : 0.0;
        if (importProgress_) importProgress_(phaseText, processed);
        return;
    }
    if (type == QLatin1String("download_progress")) {
        const QVariant requestId = e.value(QStringLiteral("requestId"));
        if (config_.nemotron) {
            // While a request is known, only events with its id count; otherwise only events
            // without an id do. Late events of an earlier download thus cannot move the progress
            // of the current one.
            const bool matches = currentDownloadRequestId_ ? requestId.toString() == *currentDownloadRequestId_ : !requestId.isValid();
            if (!matches) return;
        }
        setDownloadProgress(e.value(QStringLiteral("progress")).toDouble());
        downloadIndeterminate_ = e.value(QStringLiteral("isIndeterminate")).toBool();
        const QString word = e.value(QStringLiteral("component")).toString() == QLatin1String("diarization")
                                 ? QStringLiteral("diarization")
                                 : QStringLiteral("speech recognition");
        const QString stage = e.value(QStringLiteral("stage")).toString();
        const QString model = e.value(QStringLiteral("modelName")).toString();
        if (stage == QLatin1String("listing")) {
            downloadStatusText_ = QStringLiteral("Preparing %1 download...").arg(word);
        } else if (stage == QLatin1String("download")) {
            const QVariant done = e.value(QStringLiteral("completedFiles"));
            const QVariant total = e.value(QStringLiteral("totalFiles"));
            // Counts appear only when both are present and the total is at least 1: 2 of 5
            // diarization files reads "Downloading diarization (2/5 files)...", while a total of 0
            // gives the text without counts.
            downloadStatusText_ = done.isValid() && total.isValid() && total.toLongLong() >= 1
                                      ? QStringLiteral("Downloading %1 (%2/%3 files)...").arg(word).arg(done.toLongLong()).arg(total.toLongLong())
                                      : QStringLiteral("Downloading %1...").arg(word);
        } else if (stage == QLatin1String("compile")) {
            downloadStatusText_ = model.isEmpty() ? QStringLiteral("Compiling models (this can take a minute)...")
                                                  : QStringLiteral("Compiling %1 (this can take a minute)...").arg(model);
        } else if (stage == QLatin1String("complete")) {
            downloadStatusText_ = QStringLiteral("Complete");
        } else if (stage == QLatin1String("error")) {
            downloadStatusText_ = QStringLiteral("Download failed");
        } else {
            // A stage not listed above clears the text, so the words of the previous stage do not
            // linger.
            downloadStatusText_.clear();
        }
        return;
    }
    if (type == QLatin1String("interruption")) {
        const QString phase = e.value(QStringLiteral("phase")).toString();
        const QString reason = e.value(QStringLiteral("reason")).toString();
        if (!config_.nemotron && (phase == QLatin1String("began") || phase == QLatin1String("ended"))) {
            logger().i(log(QStringLiteral("interruption %1 (reason=%2)").arg(phase, reason.isEmpty() ? QStringLiteral("n/a") : reason)));
        }
        // Left unset here because an unknown phase returns before p is read.
        InterruptionPhase p;
        if (phase == QLatin1String("began")) {
            p = InterruptionPhase::Began;
        } else if (phase == QLatin1String("ended")) {
            p = InterruptionPhase::Ended;
        } else {
            logger().w(log(QStringLiteral("unknown interruption phase: ")) + phase);
            return;
        }
        if (p == InterruptionPhase::Began) {
            // The beginning of an interruption costs the trust, and its end does not give it back.
            if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("interruption_began"));
            // A signal without a receiver disappears silently, so the log line is the only trace
            // of an interruption nobody heard. The signal is emitted either way.
            if (!isSignalConnected(QMetaMethod::fromSignal(&HostStreamingEngine::interrupted))) {
                logger().w(log(QStringLiteral("interruption.began DROPPED — no SessionController listener attached "
                                              "(startup/resume race), reason=")) +
                           (reason.isEmpty() ? QStringLiteral("n/a") : reason));
            }
        }
        emit interrupted({p, int(generation_)});
        return;
    }
    if (type == QLatin1String("error")) {
        const QString message = e.value(QStringLiteral("message")).toString().isEmpty() ? QStringLiteral("Unknown error")
                                                                                          : e.value(QStringLiteral("message")).toString();
        logger().e(log(QStringLiteral("native error: ")) + message);
        enterTerminalFailure(message);
        return;
    }
    if (type == QLatin1String("nemotron_source_discontinuity") && config_.nemotron) {
        // One report per session start: the flag is reset by startTranscription and
        // clearTranscriptBuffers, and until then further events of this type have no effect.
        if (discontinuityReported_) return;
        discontinuityReported_ = true;
        QString stage = e.value(QStringLiteral("stage")).toString();
        // Any stage other than these two counts as live, the strictest case, which ends the
        // session below.
        if (stage != QLatin1String("finalize") && stage != QLatin1String("stale_owner")) stage = QStringLiteral("live");
        QString reset = e.value(QStringLiteral("lastManagerResetReason")).toString();
        // The field is held to four known reasons plus "unknown", whatever text the host sends.
        if (!QStringList{"create", "finalize", "destroy", "late-reaper"}.contains(reset)) reset = QStringLiteral("unknown");
        QVariantMap data{{QStringLiteral("engineId"), config_.engineId}, {QStringLiteral("stage"), stage},
                         {QStringLiteral("lastManagerResetReason"), reset}};
        for (const char *key : {"ownerEpoch", "currentOwnerEpoch", "reportingSessionStillOwnsOwnerEpoch", "priorCumulativeChars",
                                "currentCumulativeChars", "priorTokenCount", "currentTokenCount", "longestCommonPrefixChars",
                                "callbackSequence", "audioSecondsAccepted", "activeNativeSessionCount"}) {
            // A key that the host left out goes in with an invalid value, so the record has the
            // same keys each time.
            data.insert(QString::fromLatin1(key), e.value(QString::fromLatin1(key)));
        }
        surroundings_->healthRecord(QStringLiteral("nemotronSourceDiscontinuity"), data);
        // During finalize the session is ending anyway, so only the trust in its segments is lost.
        // A live break is a terminal failure, and stale_owner is recorded without further effect.
        if (stage == QLatin1String("finalize")) {
            _markCoverageUntrusted(QStringLiteral("final_tail_discontinuity"));
        } else if (stage == QLatin1String("live")) {
            logger().e(log(QStringLiteral("native integrity failure: NEMOTRON_SOURCE_DISCONTINUITY")));
            enterTerminalFailure(QStringLiteral("NEMOTRON_SOURCE_DISCONTINUITY"));
        }
    }
}

// ---- finalize payload ----------------------------------------------------------------------------

void HostStreamingEngine::_applyFinalizeResult(const QVariant &result) {
    const bool present = isMap(result);
    const QVariantMap answer = result.toMap();
    if (config_.nemotron) {
        const QVariant continuity = answer.value(QStringLiteral("sourceContinuityTrusted"));
        // Only a false is acted on. A true does not restore trust that was lost earlier in the
        // recording.
        if (isFalse(continuity)) {
            _markCoverageUntrusted(QStringLiteral("cumulative_source_discontinuity"));
        }
        // Runs even when the host answered no map, so the segments and fed seconds of an earlier
        // finalize are not left standing as if they were this one's.
        _applyTokenFinalizePayload(answer, present);
    }
    if (!present) return;
    const QString transcript = answer.value(QStringLiteral("transcript")).toString();
    if (config_.nemotron && languageCode_ == QLatin1String("auto")) {
        const QString detected = answer.value(QStringLiteral("detectedLanguage")).toString();
        if (!detected.isEmpty()) detectedLanguage_ = detected;
    }
    TranscriptTurnList turns;
    try {
        turns = parseTurns(answer.value(QStringLiteral("turns")));
    } catch (const std::exception &e) {
        logger().w(log(QStringLiteral("finalize turns rejected: ")) + QString::fromStdString(e.what()));
        // Unlike in a live update, malformed turns end the method here: the transcript on display
        // stays, although the token payload above has already been taken over.
        return;
    }
    const TranscriptTurnList fresh = _resumeFreshTurns(turns, transcript);
    const TranscriptTurnList final = config_.nemotron ? denseLiveLabels(fresh, seededTurns_)
                                                      : (seededTurns_.isEmpty() ? turns : seededTurns_ + fresh);
    // Turns are preferred and flat text is the fallback. If the answer holds neither and nothing
    // was seeded, the last live text stays in place.
    if (!final.isEmpty()) {
        transcriptTurns_ = final;
        const QString text = TranscriptTurnCoalescer::toLabeledText(final);
        setPermanentTranscript(text);
        setTranscriptOutput(text);
        setTempTranscript(QString());
        setTranscriptParts({text, QString()});
    } else if (!transcript.isEmpty()) {
        const auto parts = TranscriptTurnCoalescer::formatFlatTranscriptParts(transcript, QString());
        setPermanentTranscript(parts.permanent);
        setTempTranscript(QString());
        setTranscriptOutput(parts.joined);
        setTranscriptParts({parts.permanent, QString()});
    }
}

void HostStreamingEngine::_applyTokenFinalizePayload(const QVariantMap &result, bool present) {
    TokenFinalizePayload payload = parseTokenFinalizePayload(result, present);
    // Replaced together with the fed seconds, so both belong to the same finalize.
    committedSegments_ = std::move(payload.committedSegments);
    liveFedAudioSeconds_ = payload.liveFedAudioSeconds;
}

// ---- offline speaker separation ------------------------------------------------------------------

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::offlineRediarize(QString audioFilePath,
                                                                                                          TranscriptTurnList turns) {
    return diarization_->rediarizeTurns(std::move(audioFilePath), std::move(turns));
}

const DiarizationGapPolicy &HostStreamingEngine::_appleTokenMergeGapPolicy() { return HostOfflineDiarization::tokenMergeGapPolicy(); }

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::rediarizeCommittedSegments(
    QString audioFilePath, QList<CommittedSegment> committedSegments, TokenMergeDiarizationCallback onTokenMergeDiarization) {
    return diarization_->rediarizeCommittedSegments(std::move(audioFilePath), std::move(committedSegments),
                                                    std::move(onTokenMergeDiarization));
}

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::offlineDiarize(QString audioFilePath,
                                                                                                        QString language) {
    return diarization_->diarizeFile(std::move(audioFilePath), std::move(language));
}

std::optional<DiarSegmentList> HostStreamingEngine::_parseOfflineSpeakerSegments(const QVariant &value) {
    return HostOfflineDiarization::parseSpeakerSegments(value);
}

TranscriptTurnList HostStreamingEngine::mergeAdjacentNemotronTokenFinalizeTurns(const TranscriptTurnList &turns) {
    return HostOfflineDiarization::mergeAdjacentTokenTurns(turns);
}

// ---- model downloads and install checks ----------------------------------------------------------

QCoro::Task<bool> HostStreamingEngine::isModelDownloaded() {
    QPointer<HostStreamingEngine> self(this);
    try {
        QVariantMap args;
        if (config_.nemotron) args = withEngine({{QStringLiteral("variant"), config_.variant}});
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("isModelDownloaded"),
                                                            config_.nemotron ? QVariant(args) : QVariant());
        const QVariant answer = co_await std::move(call);
        co_return isTrue(answer);
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("isModelDownloaded failed: ")) + channelFailureText(e));
        // A question that fails reads as not downloaded, so a false does not prove that the models
        // are missing.
        co_return false;
    }
}

QCoro::Task<QString> HostStreamingEngine::modelDownloadDirectory() {
    QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("modelDownloadDirectory"), withEngine({}));
    const QVariant answer = co_await std::move(call);
    // Unlike isModelDownloaded, this method lets failures through and makes an absent answer one
    // of them, so callers have to expect an exception.
    if (isAbsent(answer)) throw std::runtime_error("modelDownloadDirectory answered nothing");
    co_return answer.toString();
}

// Runs one download at a time. A failed host call does not reach the caller as an exception; it
// shows in the error message, and the task finishes as it does after success.
QCoro::Task<void> HostStreamingEngine::downloadModel(bool filesOnly) {
    QPointer<HostStreamingEngine> self(this);
    if (isDownloading()) {
        logger().w(log(QStringLiteral("downloadModel called while a download is already in flight; ignoring")));
        // Even a refused call leaves the diarizer models in place for this engine, as its caller
        // would expect after a normal one.
        if (!config_.nemotron) co_await surroundings_->ensureDiarizerSeeded();
        co_return;
    }
    // Progress arrives as events and a download may come before any initialize, so the engine must
    // be registered before the call starts. The registration is kept afterwards.
    subscribeToEvents();
    setIsDownloading(true);
    setDownloadProgress(0.0);
    downloadStatusText_.clear();
    downloadIndeterminate_ = false;
    try {
        co_await surroundings_->ensureDiarizerSeeded();
        if (!self) co_return;
        QVariantMap args;
        if (config_.nemotron) {
            args = withEngine({{QStringLiteral("variant"), config_.variant},
                               {QStringLiteral("chunkMs"), kChunkMs},
                               {QStringLiteral("filesOnly"), filesOnly}});
        }
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("downloadModel"), config_.nemotron ? QVariant(args) : QVariant());
        co_await std::move(call);
    } catch (const std::exception &e) {
        if (self) {
            logger().e(log(QStringLiteral("downloadModel failed: ")) + channelFailureText(e));
            setErrorMessage(channelFailureText(e));
        }
    }
    if (!self) co_return;
    // Reached after success and failure alike; if the flag stayed set, every later download would
    // be refused as already running.
    setIsDownloading(false);
    downloadStatusText_.clear();
    downloadIndeterminate_ = false;
}

// ---- coverage and seeding ------------------------------------------------------------------------

void HostStreamingEngine::_markCoverageUntrusted(const QString &reason) {
    // The set keeps each distinct reason, the next line the first one, and the count all marks up
    // to 1000. force_cancelled twice and then interruption_began give force_cancelled as the first
    // reason, two entries and a count of 3, with one log line.
    coverageUntrustReasons_.insert(reason);
    if (!coverageUntrustReason_) coverageUntrustReason_ = reason;
    if (coverageUntrustCount_ < 1000) ++coverageUntrustCount_;
    if (coverageTrusted_) {
        coverageTrusted_ = false;
        logger().w(QStringLiteral("[NemotronTokenFinalize] coverage untrusted: ") + reason);
    }
}

void HostStreamingEngine::seed(const TranscriptTurnList &turns, bool resume) {
    if (config_.nemotron) {
        // Seeded turns stand for speech that this session's segments do not contain, so coverage
        // is marked even for an empty list. The reason separates recovery from resume, and a
        // resume after a start from one where no start has happened since the last clear.
        _markCoverageUntrusted(!resume ? QStringLiteral("recovery_seeded")
                                       : (startedSinceClear_ ? QStringLiteral("resume_seeded")
                                                             : QStringLiteral("resume_seeded_unknown_prefix")));
        resumeSeeded_ = resume && !turns.isEmpty();
    }
    if (turns.isEmpty()) {
        // Only the seed is dropped; the turns and text already on display stay.
        seededTurns_.clear();
        return;
    }
    seededTurns_ = turns;
    transcriptTurns_ = turns;
    const QString text = TranscriptTurnCoalescer::toLabeledText(turns);
    setPermanentTranscript(text);
    setTranscriptOutput(text);
    setTempTranscript(QString());
    setTranscriptParts({text, QString()});
}

// This and seedRecoveryTurns differ only in the coverage reason and in resumeSeeded_, both of
// which concern Nemotron alone.
void HostStreamingEngine::seedResumeTurns(const TranscriptTurnList &turns) { seed(turns, true); }
void HostStreamingEngine::seedRecoveryTurns(const TranscriptTurnList &turns) { seed(turns, !config_.nemotron); }

// Gives confirmed text a turn of its own when the host sent none and the seed is the speakerless,
// zero-time turn made from flat text. As the display is built from turns once there are any, the
// new words would otherwise not appear. With "hello" seeded so and "world" confirmed, the result
// is one turn "world".
TranscriptTurnList HostStreamingEngine::_resumeFreshTurns(const TranscriptTurnList &turns, const QString &confirmed) const {
    if (!turns.isEmpty() || confirmed.isEmpty()) return turns;
    for (const auto &t : seededTurns_) {
        if (t.speakerId < 0 && t.startTime == 0.0 && t.endTime == 0.0) {
            return {TranscriptTurn{-1, QString(), confirmed, 0, 0, false}};
        }
    }
    return turns;
}

// Places a new session's turns after the seeded ones: times move by the latest seeded end, speaker
// numbers by the highest seeded one plus one. With seeded speakers 0 and 1 ending at 30 s, a fresh
// turn of speaker 0 from 1 s to 4 s becomes speaker 2 from 31 s to 34 s, before the final
// renumbering.
TranscriptTurnList HostStreamingEngine::denseLiveLabels(const TranscriptTurnList &freshTurns, const TranscriptTurnList &seededTurns) {
    if (seededTurns.isEmpty()) return TranscriptTurnCoalescer::renumberLiveByAppearance(freshTurns, {}).turns;
    double offset = 0.0;
    qint64 base = 0;
    for (const auto &t : seededTurns) {
        // End times that are negative or not finite are passed over, as are turns without a
        // speaker on the next line. If no turn qualifies, the fresh ones are not shifted.
        if (std::isfinite(t.endTime) && t.endTime >= 0) offset = std::max(offset, t.endTime);
        if (t.speakerId >= 0) base = std::max(base, t.speakerId + 1);
    }
    TranscriptTurnList joined = seededTurns;
    for (TranscriptTurn t : freshTurns) {
        // With no offset the times stay as sent, and a turn without a speaker then keeps its
        // isTimingGap too.
        if (offset != 0.0) {
            t.startTime += offset;
            t.endTime += offset;
            t.isTimingGap = false;
        }
        if (t.speakerId >= 0) {
            t.speakerId += base;
            t.isTimingGap = false;
        }
        joined.append(t);
    }
    // The numbers may have holes by now: a seed with speakers 0 and 3 puts the first fresh speaker
    // at 4. The joined list is therefore renumbered as a whole.
    return TranscriptTurnCoalescer::renumberByAppearance(joined);
}

// Useful between stop, whose finalize fills the segments, and clearTranscriptBuffers, which
// empties them. The three flags passed in come from the caller and are not checked against the
// engine's own state.
SherpaFinalizeSnapshot HostStreamingEngine::snapshotCommittedSegmentsForFinalize(bool recordingFragmentedByRecovery,
                                                                                  bool recordingOnlyFloorEnteredThisSession,
                                                                                  bool isSessionHealthy) const {
    QList<CommittedSegment> copy;
    // Building the token list from iterators gives the snapshot its own storage, so it does not
    // depend on the engine's segments.
    for (const auto &s : committedSegments_) copy.append({s.text, s.startTime, s.endTime, QList<TimedToken>(s.tokens.begin(), s.tokens.end())});
    return SherpaFinalizeSnapshot(copy, coverageTrusted_, liveFedAudioSeconds_, recordingFragmentedByRecovery,
                                  recordingOnlyFloorEnteredThisSession, isSessionHealthy, coverageUntrustReason_,
                                  coverageUntrustCount_, coverageUntrustReasons_, cumulativeLiveFedAudioSeconds_, nativeEpochCount_);
}
