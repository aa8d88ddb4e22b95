#include "host_streaming_engine.h"

#include "l10n/speech_language_codes.h"
#include "crash_reports/crash_report_client.h"
#include "runtime/async_event.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"
#include "core/audio/speech_audio_source.h"
#include "runtime/logger.h"
#include "features/speech/engines/nemotron_model_load_telemetry.h"
#include "core/config/platform_init.h"
#include "features/speech/engines/sherpa_diarization_merge.h"
#include "core/transcript/transcript_text_util.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

constexpr auto kCreateWait = 15s;
constexpr auto kLateDestroyWait = 10s;
constexpr auto kStallReport = 45s;
constexpr auto kForcedDrainWait = 2s;
constexpr auto kDrainWindow = 45s;
constexpr auto kFinalizeWait = 15s;
constexpr auto kDestroyWait = 10s;
constexpr double kCoverageTolerance = 0.000001;

MethodChannel channel() { return MethodChannel(QString::fromLatin1(FluidAudioEventRouter::kMethodChannel)); }

QString durationText(std::chrono::seconds s) {
    const auto total = s.count();
    return QStringLiteral("%1:%2:%3.000000").arg(total / 3600).arg((total / 60) % 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

using ChannelValues::isAbsent;
using ChannelValues::isFalse;
using ChannelValues::isList;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isText;
using ChannelValues::isTrue;

TranscriptTurnList parseTurns(const QVariant &value) {
    TranscriptTurnList turns;
    for (const QVariant &item : value.toList()) {
        turns.append(TranscriptTurn::fromJson(JsonVariant::parseTextOrThrow<nlohmann::json>(QJsonDocument::fromVariant(item).toJson())));
    }
    return turns;
}

struct Rejection {
    QString reason;
    std::optional<int> segment;
};

}  // namespace

HostStreamingEngine::HostStreamingEngine(Config config, std::shared_ptr<Surroundings> surroundings, QObject *parent)
    : SpeechEngine(parent), config_(std::move(config)), surroundings_(std::move(surroundings)) {
    if (!surroundings_) throw std::invalid_argument("HostStreamingEngine needs its surroundings");
    sendClock_.start();
    QPointer<HostStreamingEngine> self(this);
    eventHandler_ = std::make_shared<std::function<void(const QVariant &)>>([self](const QVariant &event) {
        if (self) self->_handleEvent(event);
    });
}

HostStreamingEngine::~HostStreamingEngine() {
    unsubscribeFromEvents();
    cancelPcmSubscription();
}

std::shared_ptr<HostStreamingEngine::Surroundings> HostStreamingEngine::defaultSurroundings() {
    return std::make_shared<DefaultSurroundings>();
}

QCoro::Task<QString> HostStreamingEngine::DefaultSurroundings::meetingLanguage() { co_return QStringLiteral("en"); }

void HostStreamingEngine::DefaultSurroundings::healthRecord(const QString &kind, const QVariantMap &) {
    logger().i(QStringLiteral("[SessionHealth] ") + kind);
}

QCoro::Task<void> HostStreamingEngine::DefaultSurroundings::ensureDiarizerSeeded() { co_return; }

void HostStreamingEngine::DefaultSurroundings::structuredWarning(const QString &message,
                                                                 const std::map<QString, QString> &attributes) {
    std::map<QString, CrashLogAttribute> out;
    for (const auto &[key, value] : attributes) out[key] = value;
    CrashReportClient::instance().log(CrashLogLevel::Warn, message, std::move(out));
}

QVariantMap HostStreamingEngine::withEngine(QVariantMap args) const {
    if (!config_.nemotron) return args;
    args.insert(QStringLiteral("engineId"), config_.engineId);
    return args;
}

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

QCoro::Task<bool> HostStreamingEngine::initialize() {
    QPointer<HostStreamingEngine> self(this);
    initializeFailureReason_.reset();
    initializeMissingComponent_.reset();
    try {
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
            std::function<QCoro::Task<QVariant>()> load = [args] { return channel().invokeMethod(QStringLiteral("initialize"), args); };
            QCoro::Task<QVariant> call = NemotronModelLoadTelemetry::measure(config_.engineId, std::move(load));
            answer = co_await std::move(call);
        } else {
            QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("initialize"));
            answer = co_await std::move(call);
        }
        if (!self) co_return false;
        const bool ready = (isMap(answer) && isTrue(answer.toMap().value(QStringLiteral("initialized")))) || isTrue(answer);
        if (ready) {
            setEngineState(SpeechEngineState::running);
            subscribeToEvents();
            co_return true;
        }
        if (!config_.nemotron) co_return false;
        initializeFailureReason_ = QStringLiteral("models_missing");
        try {
            QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("lastInitializeMissingComponent"), withEngine({}));
            const QVariant missing = co_await std::move(call);
            if (!self) co_return false;
            const QString m = missing.toString();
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
    QPointer<HostStreamingEngine> self(this);
    QPointer<SpeechAudioSource> source(audio);
    if (config_.nemotron) {
        if (senderRunning_) {
            logger().e(log(QStringLiteral("sender still running from a previous session — engine may be poisoned by a "
                                          "wedged native call")));
        }
        if (startedSinceClear_) _markCoverageUntrusted(resumeSeeded_ ? QStringLiteral("restart_after_resume_seed")
                                                                      : QStringLiteral("restart_without_clear"));
        resumeSeeded_ = false;
        startedSinceClear_ = true;
        discontinuityReported_ = false;
        sendStartedAtMs_.reset();
        sendQueueDepthMax_ = 0;
        sendPendingMaxRecordedMs_ = 0;
    }
    generation_ = generation;
    audioAbandoned_ = false;
    sendQueue_.clear();
    queueHighWaterWarned_ = false;
    consecutiveSendFailures_ = 0;

    if (initialTranscript && !initialTranscript->isEmpty()) {
        if (seededTurns_.isEmpty()) seedResumeTurns({TranscriptTurn{-1, QString(), *initialTranscript, 0, 0, false}});
        const auto parts = TranscriptTurnCoalescer::formatFlatTranscriptParts(*initialTranscript, QString());
        setPermanentTranscript(parts.permanent);
        setTranscriptOutput(parts.joined);
        setTranscriptParts({parts.permanent, QString()});
    }

    try {
        QVariantMap args;
        if (config_.nemotron) {
            if (!languageCode_) {
                languageCode_ = co_await resolveNativeLanguageCode();
                if (!self) co_return;
                if (config_.isMultilingual && !languageCode_) throw std::runtime_error(errorMessage().toStdString());
            }
            args = withEngine({{QStringLiteral("variant"), config_.variant}, {QStringLiteral("chunkMs"), kChunkMs}});
            if (languageCode_) args.insert(QStringLiteral("languageCode"), *languageCode_);
        }
        SharedTask<QVariant> call(channel().invokeMethod(QStringLiteral("createSession"), config_.nemotron ? QVariant(args) : QVariant()));
        QVariant id;
        try {
            id = co_await call.get(kCreateWait);
        } catch (const TimeoutError &) {
            if (self) fireAndForget(reapLateCreatedSession(call), log(QStringLiteral("late createSession reaping failed")),
                                    FailureLogLevel::Warning);
            throw;
        }
        if (!self) co_return;
        sessionId_ = id.toString();
    } catch (const std::exception &e) {
        if (!self) throw;
        logger().e(log(QStringLiteral("createSession failed: ")) + channelFailureText(e));
        setErrorMessage(channelFailureText(e));
        throw;
    }
    logger().i(log(QStringLiteral("session created: ")) + *sessionId_);
    if (config_.nemotron) {
        ++nativeEpochCount_;
        epochCoverageAccumulated_ = false;
    }
    cancelPcmSubscription();
    if (source) {
        pcmSubscription_.append(connect(source, &SpeechAudioSource::pcmFrame, this, &HostStreamingEngine::onPcmFrame));
    }
}

QCoro::Task<void> HostStreamingEngine::reapLateCreatedSession(SharedTask<QVariant> call) {
    QPointer<HostStreamingEngine> self(this);
    try {
        const QVariant id = co_await call.get();
        if (!self) co_return;
        const QString late = id.toString();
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
    if (engineState() == SpeechEngineState::shuttingDown || !sessionId_) return;
    pcmBuffer_.append(frame);
    while (pcmBuffer_.size() >= config_.chunkBytes) {
        const QByteArray chunk = pcmBuffer_.left(config_.chunkBytes);
        pcmBuffer_.remove(0, config_.chunkBytes);
        sendAudioChunk(chunk);
    }
}

void HostStreamingEngine::sendAudioChunk(const QByteArray &chunk) {
    sendQueue_.append(chunk);
    sendQueueDepthMax_ = std::max<int>(sendQueueDepthMax_, int(sendQueue_.size()));
    if (!queueHighWaterWarned_ && sendQueue_.size() >= kHighWaterMark) {
        queueHighWaterWarned_ = true;
        logger().w(log(QStringLiteral("audio queue depth reached high-water mark (%1); native side is falling behind").arg(sendQueue_.size())));
    }
    ensureSender();
}

void HostStreamingEngine::ensureSender() {
    if (senderRunning_ || sendQueue_.isEmpty()) return;
    senderRunning_ = true;
    fireAndForget(drainQueue(), log(QStringLiteral("sender failed")));
}

QCoro::Task<void> HostStreamingEngine::drainQueue() {
    QPointer<HostStreamingEngine> self(this);
    try {
        while (self && !sendQueue_.isEmpty()) {
            if (audioAbandoned_) {
                sendQueue_.clear();
                break;
            }
            const QByteArray chunk = sendQueue_.takeFirst();
            if (!sessionId_) {
                if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("chunk_after_teardown"));
                sendQueue_.clear();
                break;
            }
            const QString session = *sessionId_;
            inFlightSends_ = 1;
            sendStartedAtMs_ = sendClock_.elapsed();
            bool terminal = false;
            try {
                QVariantMap sendArgs = sessionArgs(session, nullptr);
                sendArgs.insert(QStringLiteral("audio"), chunk);
                SharedTask<QVariant> call(channel().invokeMethod(QStringLiteral("sendAudio"), sendArgs));
                bool stalled = false;
                try {
                    co_await call.get(kStallReport);
                } catch (const TimeoutError &) {
                    stalled = true;
                }
                if (stalled) {
                    if (!self) co_return;
                    if (config_.nemotron && !audioAbandoned_ && sessionId_ == session &&
                        engineState() != SpeechEngineState::shuttingDown) {
                        surroundings_->healthRecord(QStringLiteral("nemotronSendStalled"), stallRecord());
                    }
                    co_await call.get();  // a chunk is never sent twice
                }
                if (!self) co_return;
                consecutiveSendFailures_ = 0;
            } catch (const std::exception &e) {
                if (!self) co_return;
                if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("send_audio_dropped"));
                const int n = ++consecutiveSendFailures_;
                if (n < kFailureCap) {
                    logger().w(log(QStringLiteral("sendAudio failed (%1/%2 consecutive); dropping chunk and continuing: ").arg(n).arg(kFailureCap)) +
                               channelFailureText(e));
                } else {
                    logger().e(log(QStringLiteral("sendAudio failed %1 consecutive times; stopping: ").arg(n)) + channelFailureText(e));
                    enterTerminalFailure(QStringLiteral("SEND_AUDIO_FAILED: ") + channelFailureText(e));
                    terminal = true;
                }
            }
            if (sendStartedAtMs_) sendPendingMaxRecordedMs_ = std::max(sendPendingMaxRecordedMs_, sendClock_.elapsed() - *sendStartedAtMs_);
            sendStartedAtMs_.reset();
            inFlightSends_ = 0;
            if (terminal) break;
        }
    } catch (...) {
    }
    if (self) {
        senderRunning_ = false;
        notifyIfIdle();
    }
}

QVariantMap HostStreamingEngine::stallRecord() const {
    return {{QStringLiteral("pendingMs"), sendPendingMaxMs()},
            {QStringLiteral("queueDepth"), int(sendQueue_.size())},
            {QStringLiteral("chunkMs"), kChunkMs},
            {QStringLiteral("platform"), PlatformInit::operatingSystem()},
            {QStringLiteral("sttEngine"),
             config_.isMultilingual ? QStringLiteral("nemotron_multilingual") : QStringLiteral("nemotron")}};
}

QVariantMap HostStreamingEngine::sessionArgs(const QString &session, const char *resetReason) const {
    QVariantMap args = withEngine({{QStringLiteral("sessionId"), session}});
    if (config_.nemotron && resetReason) args.insert(QStringLiteral("resetReason"), QString::fromLatin1(resetReason));
    return args;
}

qint64 HostStreamingEngine::sendPendingMaxMs() const {
    qint64 value = sendPendingMaxRecordedMs_;
    if (inFlightSends_ > 0 && sendStartedAtMs_) value = std::max(value, sendClock_.elapsed() - *sendStartedAtMs_);
    return value;
}

void HostStreamingEngine::notifyIfIdle() {
    if (!sendQueue_.isEmpty() || inFlightSends_ != 0) return;
    if (idleWaiter_) {
        const auto waiter = std::move(idleWaiter_);
        idleWaiter_.reset();
        waiter->set();
    }
}

QCoro::Task<void> HostStreamingEngine::waitForActiveRequests() {
    if (sendQueue_.isEmpty() && inFlightSends_ == 0) co_return;
    if (!idleWaiter_) idleWaiter_ = std::make_shared<AsyncEvent>();
    const auto waiter = idleWaiter_;
    co_await *waiter;
}

void HostStreamingEngine::enterTerminalFailure(const QString &message) {
    if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("terminal_streaming_failure"));
    if (audioAbandoned_) return;
    setErrorMessage(message);
    setEngineState(SpeechEngineState::shuttingDown);
    audioAbandoned_ = true;
    sendQueue_.clear();
    pcmBuffer_.clear();
    cancelPcmSubscription();
    notifyIfIdle();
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
    if (forceCancel) {
        if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("force_cancelled"));
        audioAbandoned_ = true;
    }
    if (pcmBuffer_.isEmpty() || !sessionId_ || forceCancel) {
        pcmBuffer_.clear();
    } else {
        const QByteArray tail = pcmBuffer_;
        pcmBuffer_.clear();
        sendAudioChunk(tail);
    }

    if (forceCancel) {
        try {
            QCoro::Task<void> idle = waitForActiveRequests();
            co_await withTimeout(std::move(idle), kForcedDrainWait);
        } catch (const TimeoutError &) {
            if (self) logger().w(log(QStringLiteral("forceCancel: in-flight sendAudio wait timed out; proceeding to destroySession")));
        }
        if (!self) co_return;
    } else {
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
            if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("drain_no_progress"));
            audioAbandoned_ = true;
            sendQueue_.clear();
            pcmBuffer_.clear();
            inFlightSends_ = 0;
            notifyIfIdle();
            logger().w(log(QStringLiteral("normal stop: audio drain made no progress for %1; abandoning queued audio and "
                                          "proceeding to finalize")
                               .arg(durationText(kDrainWindow))));
            break;
        }
        if (!self) co_return;
    }

    std::optional<double> fed;
    if (sessionId_) {
        const QString session = *sessionId_;
        if (!forceCancel) {
            try {
                const QVariantMap args = sessionArgs(session, nullptr);
                QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("finalize"), args);
                const QVariant answer = co_await withTimeout(std::move(call), kFinalizeWait);
                if (!self) co_return;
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
        sessionId_.reset();
    }
    unsubscribeFromEvents();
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

QCoro::Task<void> HostStreamingEngine::clearTranscriptBuffers() {
    if (!senderRunning_) {
        sendStartedAtMs_.reset();
        sendQueueDepthMax_ = 0;
        sendPendingMaxRecordedMs_ = 0;
    }
    pcmBuffer_.clear();
    sendQueue_.clear();
    audioAbandoned_ = false;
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
    cumulativeLiveFedAudioSeconds_ = 0.0;
    nativeEpochCount_ = 0;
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
    if (e.contains(QStringLiteral("sessionId")) && (!sessionId_ || e.value(QStringLiteral("sessionId")).toString() != *sessionId_)) return;

    if (type == QLatin1String("transcript_update")) {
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
            turns.clear();
        }
        const TranscriptTurnList fresh = _resumeFreshTurns(turns, confirmed);
        if (config_.nemotron) {
            if (!turns.isEmpty() || !seededTurns_.isEmpty()) transcriptTurns_ = denseLiveLabels(fresh, seededTurns_);
        } else if (!seededTurns_.isEmpty()) {
            transcriptTurns_ = seededTurns_ + fresh;
        } else if (!turns.isEmpty()) {
            transcriptTurns_ = turns;
        }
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
        if (confirmed != lastConfirmed_) {
            lastConfirmed_ = confirmed;
            emit transcriptUpdated({confirmed, false, generation_});
        }
        return;
    }
    if (type == QLatin1String("import_progress")) {
        if (importTelemetry_) importTelemetry_->recordProgress(e);
        if (e.value(QStringLiteral("memoryOnly")).toBool()) return;
        const QVariant phase = e.value(QStringLiteral("phase"));
        const QVariant seconds = e.value(QStringLiteral("processedSeconds"));
        const QString phaseText = isText(phase) && !phase.toString().isEmpty() ? phase.toString() : QStringLiteral("transcribing");
        const double processed = isNumber(seconds) && std::isfinite(seconds.toDouble()) ? seconds.toDouble() : 0.0;
        if (importProgress_) importProgress_(phaseText, processed);
        return;
    }
    if (type == QLatin1String("download_progress")) {
        const QVariant requestId = e.value(QStringLiteral("requestId"));
        if (config_.nemotron) {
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
            if (config_.nemotron) _markCoverageUntrusted(QStringLiteral("interruption_began"));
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
        if (discontinuityReported_) return;
        discontinuityReported_ = true;
        QString stage = e.value(QStringLiteral("stage")).toString();
        if (stage != QLatin1String("finalize") && stage != QLatin1String("stale_owner")) stage = QStringLiteral("live");
        QString reset = e.value(QStringLiteral("lastManagerResetReason")).toString();
        if (!QStringList{"create", "finalize", "destroy", "late-reaper"}.contains(reset)) reset = QStringLiteral("unknown");
        QVariantMap data{{QStringLiteral("engineId"), config_.engineId}, {QStringLiteral("stage"), stage},
                         {QStringLiteral("lastManagerResetReason"), reset}};
        for (const char *key : {"ownerEpoch", "currentOwnerEpoch", "reportingSessionStillOwnsOwnerEpoch", "priorCumulativeChars",
                                "currentCumulativeChars", "priorTokenCount", "currentTokenCount", "longestCommonPrefixChars",
                                "callbackSequence", "audioSecondsAccepted", "activeNativeSessionCount"}) {
            data.insert(QString::fromLatin1(key), e.value(QString::fromLatin1(key)));
        }
        surroundings_->healthRecord(QStringLiteral("nemotronSourceDiscontinuity"), data);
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
        if (isFalse(continuity)) {
            _markCoverageUntrusted(QStringLiteral("cumulative_source_discontinuity"));
        }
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
        return;
    }
    const TranscriptTurnList fresh = _resumeFreshTurns(turns, transcript);
    const TranscriptTurnList final = config_.nemotron ? denseLiveLabels(fresh, seededTurns_)
                                                      : (seededTurns_.isEmpty() ? turns : seededTurns_ + fresh);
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

void HostStreamingEngine::logRejection(const QString &reason, std::optional<int> segmentIndex) const {
    logger().w(QStringLiteral("[NemotronTokenFinalize] payload rejected") +
               (segmentIndex ? QStringLiteral(" at segment %1").arg(*segmentIndex) : QString()) + QStringLiteral(": ") + reason);
}

void HostStreamingEngine::_applyTokenFinalizePayload(const QVariantMap &result, bool present) {
    committedSegments_.clear();
    liveFedAudioSeconds_.reset();
    if (!present || (!result.contains(QStringLiteral("tokenTimedSegments")) && !result.contains(QStringLiteral("liveFedAudioSeconds")))) {
        return;
    }
    const QVariant fedValue = result.value(QStringLiteral("liveFedAudioSeconds"));
    if (!isNumber(fedValue)) return logRejection(QStringLiteral("missing or invalid liveFedAudioSeconds"));
    const double fed = fedValue.toDouble();
    if (!std::isfinite(fed) || fed < 0) return logRejection(QStringLiteral("invalid liveFedAudioSeconds"));
    liveFedAudioSeconds_ = fed;
    const double limit = fed + kCoverageTolerance;
    const QVariant segmentsValue = result.value(QStringLiteral("tokenTimedSegments"));
    if (!isList(segmentsValue)) return logRejection(QStringLiteral("missing or invalid tokenTimedSegments"));

    QList<CommittedSegment> out;
    double previousStart = -std::numeric_limits<double>::infinity();
    const QVariantList segments = segmentsValue.toList();
    for (int i = 0; i < segments.size(); ++i) {
        auto reject = [&](const char *reason) { logRejection(QString::fromLatin1(reason), i); };
        if (!isMap(segments[i])) return reject("segment is not a map");
        const QVariantMap s = segments[i].toMap();
        const QVariant text = s.value(QStringLiteral("text"));
        const QVariant startV = s.value(QStringLiteral("startSec"));
        const QVariant endV = s.value(QStringLiteral("endSec"));
        if (!isText(text) || !isNumber(startV) || !isNumber(endV)) return reject("segment fields have invalid types");
        const double start = startV.toDouble();
        const double end = endV.toDouble();
        if (!std::isfinite(start) || !std::isfinite(end)) return reject("segment time is not finite");
        if (start < 0 || end < 0) return reject("segment time is negative");
        if (start > end) return reject("segment start exceeds end");
        if (start < previousStart) return reject("segment starts are decreasing");
        const QString segmentText = text.toString();
        if (segmentText != transcript_text::trimmed(segmentText)) return reject("segment text is not trimmed");
        const QVariant textsV = s.value(QStringLiteral("tokenTexts"));
        const QVariant startsV = s.value(QStringLiteral("tokenStartsSec"));
        const QVariant endsV = s.value(QStringLiteral("tokenEndsSec"));
        if (!isList(textsV) || !isList(startsV) || !isList(endsV)) return reject("token arrays are missing or invalid");
        const QVariantList texts = textsV.toList();
        const QVariantList starts = startsV.toList();
        const QVariantList ends = endsV.toList();
        if (texts.isEmpty()) return reject("token arrays are empty");
        if (texts.size() != starts.size() || texts.size() != ends.size()) return reject("token array lengths differ");
        QList<TimedToken> tokens;
        QString joined;
        double previousTokenStart = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < texts.size(); ++j) {
            if (!isText(texts[j]) || !isNumber(starts[j]) || !isNumber(ends[j])) return reject("token fields have invalid types");
            const double ts = starts[j].toDouble();
            const double te = ends[j].toDouble();
            if (!std::isfinite(ts) || !std::isfinite(te)) return reject("token time is not finite");
            if (ts < 0 || te < 0) return reject("token time is negative");
            if (ts < previousTokenStart) return reject("token starts are decreasing");
            if (te < ts) return reject("token end precedes start");
            if (ts > limit || te > limit) return reject("token time exceeds native coverage");
            if (ts < start - kCoverageTolerance || te > end + kCoverageTolerance) return reject("token time is outside segment bounds");
            previousTokenStart = ts;
            tokens.append({texts[j].toString(), ts, te});
            joined += texts[j].toString();
        }
        if (joined != segmentText) return reject("tokens do not reconstruct segment text");
        if (start > limit || end > limit) return reject("segment time exceeds native coverage");
        previousStart = start;
        out.append({segmentText, start, end, tokens});
    }
    committedSegments_ = out;
}

// ---- offline speaker separation ------------------------------------------------------------------

namespace {

QVariantList turnMaps(const TranscriptTurnList &turns) {
    QVariantList out;
    for (const auto &t : turns) {
        out.append(JsonVariant::parseText<QJsonDocument>(t.toJson().dump()).value_or(QJsonDocument()).toVariant());
    }
    return out;
}

}  // namespace

QCoro::Task<std::optional<QVariantMap>> HostStreamingEngine::_offlineDiarizationResult(QString audioFilePath,
                                                                                    TranscriptTurnList turns) {
    QPointer<HostStreamingEngine> self(this);
    co_await surroundings_->ensureDiarizerSeeded();
    if (!self) co_return std::nullopt;  // the engine went away while the models were seeded
    const QVariantMap args = withEngine({{QStringLiteral("audioFilePath"), audioFilePath}, {QStringLiteral("turns"), turnMaps(turns)}});
    QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("nemotronOfflineRediarize"), args);
    const QVariant answer = co_await std::move(call);
    if (isAbsent(answer)) co_return std::nullopt;
    if (!isMap(answer)) throw std::runtime_error("answer is not a map");
    co_return answer.toMap();
}

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::offlineRediarize(QString audioFilePath,
                                                                                                          TranscriptTurnList turns) {
    QPointer<HostStreamingEngine> self(this);
    if (turns.isEmpty()) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<QVariantMap>> asking = _offlineDiarizationResult(audioFilePath, turns);
        const std::optional<QVariantMap> map = co_await std::move(asking);
        if (!map) co_return std::nullopt;
        const QVariant transcript = map->value(QStringLiteral("transcript"));
        const QVariant list = map->value(QStringLiteral("turns"));
        if (!isAbsent(transcript) && !isText(transcript)) throw std::runtime_error("transcript is not text");
        if (isAbsent(list)) co_return std::nullopt;
        if (!isList(list)) throw std::runtime_error("turns is not a list");
        co_return DiarizedTranscript{transcript.toString(), TranscriptTurnCoalescer::renumberByAppearance(parseTurns(list))};
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("offlineRediarize failed: ")) + channelFailureText(e));
        co_return std::nullopt;
    }
}

const DiarizationGapPolicy &HostStreamingEngine::_appleTokenMergeGapPolicy() {
    static const DiarizationGapPolicy policy = DiarizationGapPolicy::bracketed();
    return policy;
}

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::rediarizeCommittedSegments(
    QString audioFilePath, QList<CommittedSegment> committedSegments, TokenMergeDiarizationCallback onTokenMergeDiarization) {
    QPointer<HostStreamingEngine> self(this);
    if (committedSegments.isEmpty()) co_return std::nullopt;
    try {
        // The host is sent the segments as unlabelled turns and answers only with speaker spans.
        TranscriptTurnList unlabelled;
        for (const CommittedSegment &s : std::as_const(committedSegments)) unlabelled.append({-1, QString(), s.text, s.startTime, s.endTime, false});
        QCoro::Task<std::optional<QVariantMap>> asking = _offlineDiarizationResult(audioFilePath, unlabelled);
        const std::optional<QVariantMap> map = co_await std::move(asking);
        if (!map) co_return std::nullopt;
        const std::optional<DiarSegmentList> segments = _parseOfflineSpeakerSegments(map->value(QStringLiteral("speakers")));
        if (!segments || segments->isEmpty()) co_return std::nullopt;

        const TranscriptTurnList merged =
            mergeCommittedSegmentsWithDiarization(committedSegments, *segments, _appleTokenMergeGapPolicy(), true);
        if (std::none_of(merged.cbegin(), merged.cend(), [](const TranscriptTurn &t) { return t.speakerId >= 0; })) co_return std::nullopt;
        const TranscriptTurnList joined = mergeAdjacentNemotronTokenFinalizeTurns(merged);
        if (joined.isEmpty()) co_return std::nullopt;
        DiarizedTranscript result;
        result.turns = TranscriptTurnCoalescer::renumberByAppearance(joined);
        result.transcript = TranscriptTurnCoalescer::toLabeledText(result.turns);
        if (result.transcript.isEmpty()) co_return std::nullopt;

        if (onTokenMergeDiarization) {
            QList<RawSpeakerSegment> raw;
            for (const DiarSegment &s : *segments) raw.append({s.start, s.end, s.speaker});
            const QHash<qint64, qint64> remap = TranscriptTurnCoalescer::speakerRemapByAppearance(joined);
            const DiarizedTranscript handed = result;
            try {
                onTokenMergeDiarization(raw, remap, handed);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[SourceEvidence] token callback unavailable (%1)").arg(LogError::typeNameOf(e)));
            } catch (...) {
                logger().w(QStringLiteral("[SourceEvidence] token callback unavailable (unknown)"));
            }
        }
        co_return result;
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("rediarizeCommittedSegments failed")), e);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<HostStreamingEngine::DiarizedTranscript>> HostStreamingEngine::offlineDiarize(QString audioFilePath,
                                                                                                        QString language) {
    QPointer<HostStreamingEngine> self(this);
    try {
        co_await surroundings_->ensureDiarizerSeeded();
        const QVariantMap args{{QStringLiteral("audioFilePath"), audioFilePath}, {QStringLiteral("language"), language}};
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("offlineDiarize"), args);
        const QVariant answer = co_await std::move(call);
        if (isAbsent(answer)) co_return std::nullopt;
        if (!isMap(answer)) throw std::runtime_error("answer is not a map");
        const QVariantMap map = answer.toMap();
        const QVariant transcript = map.value(QStringLiteral("transcript"));
        const QVariant list = map.value(QStringLiteral("turns"));
        if (!isAbsent(transcript) && !isText(transcript)) throw std::runtime_error("transcript is not text");
        if (!isAbsent(list) && !isList(list)) throw std::runtime_error("turns is not a list");
        co_return DiarizedTranscript{transcript.toString(), TranscriptTurnCoalescer::renumberByAppearance(parseTurns(list))};
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("offlineDiarize failed: ")) + channelFailureText(e));
        co_return std::nullopt;
    }
}

std::optional<DiarSegmentList> HostStreamingEngine::_parseOfflineSpeakerSegments(const QVariant &value) {
    if (!isList(value) || value.toList().isEmpty()) return std::nullopt;
    DiarSegmentList out;
    const QVariantList entries = value.toList();
    for (int i = 0; i < entries.size(); ++i) {
        auto reject = [&](const char *reason) {
            logger().w(QStringLiteral("[NemotronTokenFinalize] speaker payload rejected at index %1: %2").arg(i).arg(QString::fromLatin1(reason)));
            return std::nullopt;
        };
        if (!isMap(entries[i])) return reject("entry is not a map");
        const QVariantMap e = entries[i].toMap();
        const QVariant id = e.value(QStringLiteral("speakerId"));
        const QVariant start = e.value(QStringLiteral("startTime"));
        const QVariant end = e.value(QStringLiteral("endTime"));
        if (!isNumber(id) || !isNumber(start) || !isNumber(end)) return reject("fields have invalid types");
        const double speaker = id.toDouble();
        const double s = start.toDouble();
        const double t = end.toDouble();
        if (!std::isfinite(speaker) || !std::isfinite(s) || !std::isfinite(t)) return reject("values are not finite");
        // Whole and exactly representable: a larger id would not survive the conversion to qint64.
        if (speaker < 0 || speaker != std::floor(speaker) || speaker >= 9007199254740992.0)
            return reject("speaker id is invalid");
        if (s < 0 || t < 0 || s > t) return reject("time range is invalid");
        out.append({s, t, qint64(speaker)});
    }
    return out;
}

TranscriptTurnList HostStreamingEngine::mergeAdjacentNemotronTokenFinalizeTurns(const TranscriptTurnList &turns) {
    static const QString kNoSpaceBefore = QStringLiteral(".,!?;:)]");
    TranscriptTurnList out;
    for (const auto &turn : turns) {
        if (!out.isEmpty() && (turn.speakerId == out.last().speakerId || turn.speakerId < 0)) {
            TranscriptTurn &last = out.last();
            const bool space = !last.text.isEmpty() && !turn.text.isEmpty() && !kNoSpaceBefore.contains(turn.text.front());
            last.text += (space ? QStringLiteral(" ") : QString()) + turn.text;
            last.endTime = turn.endTime;
            last.isTimingGap = false;
        } else {
            out.append(turn);
        }
    }
    return out;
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
        co_return false;
    }
}

QCoro::Task<QString> HostStreamingEngine::modelDownloadDirectory() {
    QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("modelDownloadDirectory"), withEngine({}));
    const QVariant answer = co_await std::move(call);
    if (isAbsent(answer)) throw std::runtime_error("modelDownloadDirectory answered nothing");
    co_return answer.toString();
}

QCoro::Task<void> HostStreamingEngine::downloadModel(bool filesOnly) {
    QPointer<HostStreamingEngine> self(this);
    if (isDownloading()) {
        logger().w(log(QStringLiteral("downloadModel called while a download is already in flight; ignoring")));
        if (!config_.nemotron) co_await surroundings_->ensureDiarizerSeeded();
        co_return;
    }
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
    setIsDownloading(false);
    downloadStatusText_.clear();
    downloadIndeterminate_ = false;
}

// ---- coverage and seeding ------------------------------------------------------------------------

void HostStreamingEngine::_markCoverageUntrusted(const QString &reason) {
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
        _markCoverageUntrusted(!resume ? QStringLiteral("recovery_seeded")
                                       : (startedSinceClear_ ? QStringLiteral("resume_seeded")
                                                             : QStringLiteral("resume_seeded_unknown_prefix")));
        resumeSeeded_ = resume && !turns.isEmpty();
    }
    if (turns.isEmpty()) {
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

void HostStreamingEngine::seedResumeTurns(const TranscriptTurnList &turns) { seed(turns, true); }
void HostStreamingEngine::seedRecoveryTurns(const TranscriptTurnList &turns) { seed(turns, !config_.nemotron); }

TranscriptTurnList HostStreamingEngine::_resumeFreshTurns(const TranscriptTurnList &turns, const QString &confirmed) const {
    if (!turns.isEmpty() || confirmed.isEmpty()) return turns;
    for (const auto &t : seededTurns_) {
        if (t.speakerId < 0 && t.startTime == 0.0 && t.endTime == 0.0) {
            return {TranscriptTurn{-1, QString(), confirmed, 0, 0, false}};
        }
    }
    return turns;
}

TranscriptTurnList HostStreamingEngine::denseLiveLabels(const TranscriptTurnList &freshTurns, const TranscriptTurnList &seededTurns) {
    if (seededTurns.isEmpty()) return TranscriptTurnCoalescer::renumberLiveByAppearance(freshTurns, {}).turns;
    double offset = 0.0;
    qint64 base = 0;
    for (const auto &t : seededTurns) {
        if (std::isfinite(t.endTime) && t.endTime >= 0) offset = std::max(offset, t.endTime);
        if (t.speakerId >= 0) base = std::max(base, t.speakerId + 1);
    }
    TranscriptTurnList joined = seededTurns;
    for (TranscriptTurn t : freshTurns) {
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
    return TranscriptTurnCoalescer::renumberByAppearance(joined);
}

SherpaFinalizeSnapshot HostStreamingEngine::snapshotCommittedSegmentsForFinalize(bool recordingFragmentedByRecovery,
                                                                                  bool recordingOnlyFloorEnteredThisSession,
                                                                                  bool isSessionHealthy) const {
    QList<CommittedSegment> copy;
    for (const auto &s : committedSegments_) copy.append({s.text, s.startTime, s.endTime, QList<TimedToken>(s.tokens.begin(), s.tokens.end())});
    return SherpaFinalizeSnapshot(copy, coverageTrusted_, liveFedAudioSeconds_, recordingFragmentedByRecovery,
                                  recordingOnlyFloorEnteredThisSession, isSessionHealthy, coverageUntrustReason_,
                                  coverageUntrustCount_, coverageUntrustReasons_, cumulativeLiveFedAudioSeconds_, nativeEpochCount_);
}
