#include "features/speech/cloud/providers/openai_provider.h"

#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/providers/openai_batch_transcription.h"
#include "features/speech/cloud/providers/openai_delta_assembly.h"

#include "l10n/speech_language_codes.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_api_key.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_redaction.h"
#include "features/speech/cloud/stt_user_context.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"

#include <QRandomGenerator>

#include <cmath>

using namespace std::chrono_literals;

struct OpenAIProvider::SessionWait {
    AsyncEvent done;
    std::optional<QString> error;
};

namespace {

const QString kTag = QStringLiteral("[OpenAI] ");

QString redact(const QString &text) { return redactConnectionError(text, {}); }

const cloud_stt::ConnectionFailureRules kFailureRules{
    true, {"unauthorized", "authentication failed", "invalid credentials", "invalid api key"}, {}};

template <typename T>
T read(const ProviderConfig &config, const char *key, T fallback) {
    return cloud_stt::readSetting<T>(config, key, fallback, [](const char *name, cloud_stt::SettingKind) {
        return QStringLiteral("OpenAI setting %1 has the wrong type").arg(name);
    });
}

ClockTimer *makeTimer(QObject *owner, ClockTimer *&slot, bool singleShot) {
    if (!slot) {
        slot = Clock::instance().createTimer(owner);
        slot->setSingleShot(singleShot);
    }
    return slot;
}

void stop(ClockTimer *timer) {
    if (timer) timer->stop();
}

}  // namespace

OpenAIProvider::OpenAIProvider(SecureStorageService *storedKeys, QObject *parent)
    : STTProvider(parent), storedKeys_(storedKeys), batch_(new OpenAIBatchTranscription(this)),
      deltas_(new OpenAIDeltaAssembly(this)) {
    QObject::connect(deltas_, &OpenAIDeltaAssembly::transcript, this, &OpenAIProvider::emitTranscript);
}

const cloud_stt::ConnectionFailureRules &OpenAIProvider::connectionFailureRules() { return kFailureRules; }

OpenAIProvider::~OpenAIProvider() {
    if (channel_) channel_->disconnect(this);
    if (sessionCreated_) sessionCreated_->done.set();
}

void OpenAIProvider::setMeetingLanguageSource(MeetingLanguageSource source) {
    stt_user_context::setMeetingLanguageSource(std::move(source));
}

QString OpenAIProvider::id() const { return stt_catalog::kOpenAi; }
QString OpenAIProvider::displayName() const { return QStringLiteral("OpenAI"); }
QString OpenAIProvider::description() const { return QStringLiteral("OpenAI Realtime transcription service"); }
std::vector<ConfigField> OpenAIProvider::configFields() const { return stt_catalog::openAiFields(); }
ProviderConfig OpenAIProvider::defaultConfig() const { return stt_catalog::openAiDefaults(); }
QCoro::Task<bool> OpenAIProvider::validateConfig(ProviderConfig config) const {
    co_return stt_catalog::validOpenAi(config);
}

bool OpenAIProvider::autoDetectsLanguage(const ProviderConfig &config) {
    return stt_catalog::textOf(config, "languageMode").value_or(QStringLiteral("auto")) == QStringLiteral("auto");
}

bool OpenAIProvider::supportsDelay() const {
    return model_ == QStringLiteral("gpt-realtime-whisper") || model_ == QStringLiteral("gpt-live-transcribe");
}
bool OpenAIProvider::usesLanguagesArray() const {
    return model_ == QStringLiteral("gpt-live-transcribe") || model_ == QStringLiteral("gpt-transcribe");
}
bool OpenAIProvider::usesManualCommit() const { return !vadEnabled_ || supportsDelay(); }

QCoro::Task<void> OpenAIProvider::initialize(ProviderConfig config) {
    QPointer<OpenAIProvider> self(this);
    QString key = stt_catalog::textOf(config, "apiKey").value_or(QString());
    if (key.isEmpty()) {
        auto reading = cloud_stt::readStoredApiKey(storedKeys_, id());
        const cloud_stt::StoredApiKey stored = co_await std::move(reading);
        if (!self) co_return;
        if (stored.failure) logger().w(QStringLiteral("Failed to load API key from storage: ") + redact(*stored.failure));
        key = stored.key.value_or(QString());
    }
    model_ = read<QString>(config, "model", QStringLiteral("gpt-live-transcribe"));
    transcriptionDelay_ = read<QString>(config, "transcriptionDelay", QStringLiteral("default"));
    vadEnabled_ = read<bool>(config, "vadEnabled", true);
    vadThreshold_ = read<double>(config, "vadThreshold", 0.5);
    maxDuration_ = read<int>(config, "maxDuration", 120);
    languageMode_ = read<QString>(config, "languageMode", QStringLiteral("auto"));
    if (key.isEmpty()) throw STTConfigurationError(QStringLiteral("OpenAI API key is required"));
    apiKey_ = checkedApiKey(key, displayName());
    if (!events_) events_ = new TranscriptionEventStream(this);
    putStatus(false, false);
}

void OpenAIProvider::putStatus(bool connected, bool transcribing) {
    if (events_) emit statusChanged(STTProviderStatus{connected, transcribing});
}

void OpenAIProvider::emitEvent(const TranscriptionEvent &event) {
    if (events_) events_->add(event);
}

std::optional<int> OpenAIProvider::sessionAgeMinutes() const {
    if (!sessionStartedAtMs_) return std::nullopt;
    return int((Clock::instance().monotonicMs() - *sessionStartedAtMs_) / 60000);
}

// ---- connection -------------------------------------------------------------------------------

QCoro::Task<void> OpenAIProvider::connect() { co_await connectAttempt(false); }

void OpenAIProvider::openSocket() {
    QUrl url(cloud_stt::secureOrigin(DeploymentConfig::current().openAiApiBase, QStringLiteral("wss")) +
             QStringLiteral("/v1/realtime"));
    url.setQuery(QStringLiteral("intent=transcription"));
    const quint64 generation = connectionGeneration_;
    auto *socket = new SecureWebSocket(this);
    channel_ = socket;
    cloud_stt::forwardFrames(socket, this, [this, generation](const QByteArray &bytes, bool binary) {
        handleMessage(generation, bytes, binary);
    });
    QObject::connect(socket, &SecureWebSocket::errorOccurred, this, [this, generation](const QString &error) {
        if (generation != connectionGeneration_) {
            logger().d(kTag + QStringLiteral("Ignoring stale WebSocket error (gen %1 != %2)")
                                  .arg(generation)
                                  .arg(connectionGeneration_));
            return;
        }
        handleSocketError(error);
    });
    QObject::connect(socket, &SecureWebSocket::finished, this, [this, generation] {
        if (generation != connectionGeneration_) {
            logger().d(kTag + QStringLiteral("Ignoring stale WebSocket done (gen %1 != %2)")
                                  .arg(generation)
                                  .arg(connectionGeneration_));
            return;
        }
        handleSocketDone();
    });
    socket->open(url, {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey_.toUtf8()}});
}

void OpenAIProvider::retireSocket() {
    ++connectionGeneration_;  // whatever the old socket still reports is stale now
    SecureWebSocket *old = channel_.data();
    channel_ = nullptr;
    if (!old) return;
    old->disconnect(this);
    fireAndForget([old]() -> QCoro::Task<void> {
        QPointer<SecureWebSocket> guard(old);
        co_await old->close(1000);
        if (guard) guard->deleteLater();
    }, kTag + QStringLiteral("Closing a retired socket failed"));
}

QCoro::Task<void> OpenAIProvider::waitForSession(std::shared_ptr<SessionWait> wait, QString timeoutText) {
    auto waiter = [](std::shared_ptr<SessionWait> w) -> QCoro::Task<void> {
        co_await w->done;
        if (w->error) throw STTConnectionError(*w->error);
    };
    try {
        QCoro::Task<void> bounded = withTimeout(waiter(wait), 10s);
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        // Release the waiter left behind by the time limit.
        if (!wait->done.isSet()) {
            wait->error = timeoutText;
            wait->done.set();
        }
        throw STTConnectionError(timeoutText);
    }
}

void OpenAIProvider::failSessionWait(const QString &text) {
    auto wait = sessionCreated_;
    if (!wait || wait->done.isSet()) return;
    wait->error = text;
    wait->done.set();
}

QCoro::Task<void> OpenAIProvider::connectAttempt(bool automatic) {
    if (isConnected_) {
        // An attempt still waiting for its session decides this connect too.
        const auto pending = sessionCreated_;
        if (!pending || pending->done.isSet()) co_return;
        co_await pending->done;
        if (pending->error) throw STTConnectionError(QStringLiteral("Failed to connect to OpenAI: ") + *pending->error);
        co_return;
    }
    QPointer<OpenAIProvider> self(this);
    shouldReconnect_ = true;
    stop(reconnectTimer_);
    retireSocket();  // a failed connection's socket may still be open
    const quint64 generation = ++connectionGeneration_;
    auto wait = std::make_shared<SessionWait>();
    sessionCreated_ = wait;
    socketFailureHandled_ = false;
    try {
        try {
            openSocket();
        } catch (const std::exception &e) {
            throw STTConnectionError(QStringLiteral("Failed to create WebSocket connection to OpenAI. Error: ") +
                                     redact(QString::fromUtf8(e.what())));
        }
        isConnected_ = true;
        sessionStartedAtMs_ = Clock::instance().monotonicMs();
        // The attempt counter is reset by "session.created", not by an open socket.
        startKeepAlive();
        startMaxDurationTimer(maxDuration_);
        startSessionRotationTimer();
        co_await waitForSession(wait, QStringLiteral("Timed out waiting for session.created"));
        if (!self) co_return;
        co_await configureSession();
        if (!self) co_return;
        putStatus(true, false);
        emitEvent(TranscriptionEvent::connected(id()));
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Failed to connect to OpenAI: ") + redact(QString::fromUtf8(e.what()));
        if (self) {
            // A failed attempt leaves nothing behind: flag, timers, socket and generation.
            if (connectionGeneration_ == generation) {
                isConnected_ = false;
                stopTimers(true);
                stopManualCommitTimer();
                retireSocket();
                putStatus(false, false);
            }
            // It counts once: through the socket's own failure handling, or here.
            if (!socketFailureHandled_) {
                if (automatic) {
                    if (shouldReconnect_) scheduleReconnect(true);
                } else {
                    ++reconnectAttempts_;
                }
            }
        }
        throw STTConnectionError(text);
    }
}

QCoro::Task<nlohmann::ordered_json> OpenAIProvider::buildSessionConfig() {
    QPointer<OpenAIProvider> self(this);
    nlohmann::ordered_json transcription = {{"model", model_.toStdString()}};
    if (supportsDelay() && transcriptionDelay_ != QStringLiteral("default"))
        transcription["delay"] = transcriptionDelay_.toStdString();
    if (languageMode_ == QStringLiteral("meeting_language")) {
        try {
            const auto &source = stt_user_context::meetingLanguageSource();
            if (!source) {
                logger().w(kTag + QStringLiteral("UserRepository not available, falling back to auto-detect language"));
            } else {
                auto reading = source();
                const QString language = co_await std::move(reading);
                if (!self) co_return nlohmann::ordered_json();
                if (language.isEmpty()) {
                    logger().w(kTag + QStringLiteral("Meeting language empty, falling back to auto-detect"));
                } else {
                    const QString code = speech_language_codes::openAiLanguageCode(language);
                    if (!code.isEmpty()) {
                        if (usesLanguagesArray())
                            transcription["languages"] = nlohmann::ordered_json::array({code.toStdString()});
                        else
                            transcription["language"] = code.toStdString();
                        logger().i(kTag + QStringLiteral("Setting transcription language to: %1 (meeting language: %2)")
                                              .arg(code, language));
                    }
                }
            }
        } catch (...) {
            logger().w(QStringLiteral("Failed to set OpenAI language preference"), LogError::fromCurrentException());
        }
    }
    nlohmann::ordered_json turnDetection = nullptr;
    if (!usesManualCommit()) {
        turnDetection = {{"type", "server_vad"},
                         {"threshold", std::round(vadThreshold_ * 10000.0) / 10000.0},
                         {"prefix_padding_ms", 300},
                         {"silence_duration_ms", 500}};
    }
    nlohmann::ordered_json input = {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                                    {"transcription", transcription},
                                    {"turn_detection", turnDetection}};
    co_return nlohmann::ordered_json{
        {"type", "session.update"},
        {"session", {{"type", "transcription"}, {"audio", {{"input", input}}}}}};
}

QCoro::Task<void> OpenAIProvider::configureSession() {
    QPointer<OpenAIProvider> self(this);
    auto building = buildSessionConfig();
    const nlohmann::ordered_json message = co_await std::move(building);
    if (!self) co_return;
    if (isConnected_ && channel_) channel_->sendText(QString::fromStdString(message.dump()));
}

// ---- receiving ----------------------------------------------------------------------------------

void OpenAIProvider::handleMessage(quint64 generation, const QByteArray &bytes, bool binary) {
    if (generation != connectionGeneration_) return;
    resetConnectionTimeout();
    try {
        if (binary) throw std::invalid_argument("binary frame");
        const OpenAiServerEvent event = parseOpenAiServerEvent(bytes);
        using Kind = OpenAiServerEvent::Kind;
        auto metadata = [this](const char *name) {
            emitEvent(TranscriptionEvent::metadataEvent({{"event", name}}));
        };
        switch (event.kind) {
        case Kind::sessionCreated: {
            sessionId_ = event.sessionId;
            reconnectAttempts_ = 0;  // the session stands: reconnects start counting afresh
            if (sessionCreated_ && !sessionCreated_->done.isSet()) sessionCreated_->done.set();
            nlohmann::ordered_json details;
            details["session_id"] = event.sessionId ? nlohmann::ordered_json(event.sessionId->toStdString()) : nullptr;
            emitEvent(TranscriptionEvent::metadataEvent(details));
            return;
        }
        case Kind::sessionUpdated:
            emitEvent(TranscriptionEvent::metadataEvent(event.session));
            return;
        case Kind::itemCreated:
            if (event.text.isEmpty()) return;
            logger().i(kTag + QStringLiteral("Found %1: %2 characters")
                                  .arg(event.foundWhere == QStringLiteral("item") ? QStringLiteral("transcript on item")
                                       : event.foundWhere == QStringLiteral("user text")
                                           ? QStringLiteral("user text in content item")
                                           : QStringLiteral("transcript in content item"))
                                  .arg(event.text.size()));
            deltas_->replaceWithFinal(event.text);
            return;
        case Kind::delta:
            if (!event.text.isEmpty()) deltas_->buffer(event.text);
            return;
        case Kind::completed:
            if (!event.text.isEmpty()) {
                logger().i(kTag + QStringLiteral("Transcription completed: %1 characters").arg(event.text.size()));
                deltas_->replaceWithFinal(event.text);
            } else {
                deltas_->flush(true);
            }
            return;
        case Kind::transcriptionFailed:
            logger().e(kTag + QStringLiteral("Transcription failed: ") + redact(event.errorObjectText));
            deltas_->flushAndReset();
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(event.errorCode, redact(event.errorMessage), STTErrorType::processing)));
            return;
        case Kind::bufferCommitted:
            audioBufferCommitted_ = true;
            metadata("audio_buffer_committed");
            return;
        case Kind::bufferCleared:
            audioBufferCommitted_ = false;
            metadata("audio_buffer_cleared");
            return;
        case Kind::speechStarted:
            metadata("speech_started");
            return;
        case Kind::speechStopped:
            metadata("speech_stopped");
            return;
        case Kind::error: {
            const QString message = redact(event.errorMessage);
            logger().e(kTag + QStringLiteral("Error: %1 - %2").arg(event.errorKind, message));
            deltas_->flushAndReset();
            STTErrorType type = STTErrorType::processing;
            if (event.errorKind == QStringLiteral("invalid_request_error")) type = STTErrorType::configuration;
            else if (event.errorKind == QStringLiteral("authentication_error")) type = STTErrorType::authentication;
            else if (event.errorKind == QStringLiteral("rate_limit_error")) type = STTErrorType::rateLimit;
            emitEvent(TranscriptionEvent::errorEvent(STTError(event.errorKind.toUpper(), message, type)));
            return;
        }
        case Kind::ignored:
            return;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error parsing OpenAI message: ") + LogError::typeNameOf(e));
        const qsizetype length = binary ? bytes.size() : QString::fromUtf8(bytes).size();
        logger().e(QStringLiteral("Raw message: %1 characters").arg(length));
    }
}

// ---- transcript assembly ------------------------------------------------------------------------

void OpenAIProvider::emitTranscript(const QString &text, bool isFinal) {
    emitEvent(TranscriptionEvent::transcript(text, isFinal));
    putStatus(true, true);
}

// ---- timers ------------------------------------------------------------------------------------

void OpenAIProvider::stopTimers(bool includingLimit) {
    stop(keepAliveTimer_);
    stop(connectionTimeoutTimer_);
    stop(sessionRotationTimer_);
    if (includingLimit) stop(maxDurationTimer_);
}

void OpenAIProvider::startKeepAlive() {
    if (!keepAliveTimer_) {
        makeTimer(this, keepAliveTimer_, false);
        QObject::connect(keepAliveTimer_, &ClockTimer::timeout, this, [this] {
            const qint64 now = Clock::instance().monotonicMs();
            if (!lastAudioSentAtMs_ || (now - *lastAudioSentAtMs_) / 1000 >= 25) sendKeepAlive();
        });
    }
    keepAliveTimer_->start(25s);
}

void OpenAIProvider::sendKeepAlive() {
    if (isConnected_ && channel_)
        channel_->sendText(QStringLiteral(R"({"type":"input_audio_buffer.append","audio":"AAAA"})"));
}

void OpenAIProvider::resetConnectionTimeout() {
    if (!connectionTimeoutTimer_) {
        makeTimer(this, connectionTimeoutTimer_, true);
        QObject::connect(connectionTimeoutTimer_, &ClockTimer::timeout, this, [this] {
            logger().w(QStringLiteral("Connection timeout - no data received"));
            handleSocketError(QStringLiteral("Connection timeout"));
        });
    }
    connectionTimeoutTimer_->start(35s);
    connectionTimeoutArmedAtMs_ = Clock::instance().monotonicMs();
}

void OpenAIProvider::startMaxDurationTimer(int minutes) {
    if (!maxDurationTimer_) {
        makeTimer(this, maxDurationTimer_, true);
        QObject::connect(maxDurationTimer_, &ClockTimer::timeout, this, [this] {
            logger().w(QStringLiteral("Max session duration reached (%1 minutes). Disconnecting.").arg(maxDuration_));
            deltas_->flushAndReset();
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(QStringLiteral("MAX_DURATION"),
                         QStringLiteral("Maximum session duration of %1 minutes reached").arg(maxDuration_),
                         STTErrorType::limit)));
            QPointer<OpenAIProvider> self(this);
            fireAndForget([self]() -> QCoro::Task<void> {
                if (self) co_await self->disconnect();
            }, kTag + QStringLiteral("Disconnect at the time limit failed"));
        });
    }
    maxDurationTimer_->start(std::chrono::minutes(minutes));
}

void OpenAIProvider::startSessionRotationTimer() {
    if (!sessionRotationTimer_) {
        makeTimer(this, sessionRotationTimer_, true);
        QObject::connect(sessionRotationTimer_, &ClockTimer::timeout, this, [this] {
            logger().i(kTag + QStringLiteral("Session rotation timer fired at 55 minutes"));
            QPointer<OpenAIProvider> self(this);
            fireAndForget([self]() -> QCoro::Task<void> {
                if (self) co_await self->rotateSession();
            }, kTag + QStringLiteral("Session rotation failed"));
        });
    }
    sessionRotationTimer_->start(55min);
}

void OpenAIProvider::startManualCommitTimer() {
    if (!manualCommitTimer_) {
        makeTimer(this, manualCommitTimer_, false);
        QObject::connect(manualCommitTimer_, &ClockTimer::timeout, this, [this] {
            if (!isConnected_ || !channel_ || isRotating_) return;
            channel_->sendText(QStringLiteral(R"({"type":"input_audio_buffer.commit"})"));
            logger().d(vadEnabled_ ? kTag + QStringLiteral("Manual audio buffer commit (realtime model)")
                                   : kTag + QStringLiteral("Manual audio buffer commit (VAD disabled)"));
        });
    }
    manualCommitTimer_->start(15s);
}

void OpenAIProvider::stopManualCommitTimer() { stop(manualCommitTimer_); }

// ---- failures and reconnection --------------------------------------------------------------------

void OpenAIProvider::handleSocketError(const QString &error) {
    socketFailureHandled_ = true;
    const QString text = redact(error);
    logger().e(QStringLiteral("WebSocket error: ") + text);
    failSessionWait(QStringLiteral("WebSocket error before session.created: ") + text);
    // Status and words are both read from the redacted text.
    const cloud_stt::ConnectionFailure failure = cloud_stt::classifyConnectionFailure(text, text, kFailureRules);
    if (!failure.retry) logger().e(kTag + failure.reason);
    const auto age = sessionAgeMinutes();
    if (failure.retry && !isRotating_ && age && *age >= 55) {
        logger().i(kTag + QStringLiteral("Retryable error on mature session (age: %1m). Attempting rotation.").arg(*age));
        deltas_->flush();
        isConnected_ = false;
        stop(keepAliveTimer_);
        stop(connectionTimeoutTimer_);
        stop(sessionRotationTimer_);
        QPointer<OpenAIProvider> self(this);
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->rotateSession();
        }, kTag + QStringLiteral("Session rotation failed"));
        return;
    }
    deltas_->flushAndReset();
    emitEvent(TranscriptionEvent::errorEvent(STTError(failure.code, text, failure.type)));
    isConnected_ = false;
    stopTimers(true);
    if (!failure.retry) {
        logger().i(kTag + QStringLiteral("Permanent error. Disabling reconnect attempts."));
        shouldReconnect_ = false;
        return;
    }
    scheduleReconnect(true);
}

void OpenAIProvider::scheduleReconnect(bool log) {
    if (reconnectAttempts_ >= 3) {
        if (log)
            logger().w(kTag +
                       QStringLiteral("Max reconnect attempts reached. No further reconnection attempts will be made."));
        return;
    }
    const int n = ++reconnectAttempts_;
    const int seconds = std::clamp(1 << n, 1, 30);
    const auto delay = std::chrono::milliseconds(seconds * 1000 + int(QRandomGenerator::global()->bounded(1000)));
    if (log) logger().i(kTag + QStringLiteral("Scheduling reconnect attempt %1/3 in %2s").arg(n).arg(seconds));
    if (!reconnectTimer_) {
        makeTimer(this, reconnectTimer_, true);
        QObject::connect(reconnectTimer_, &ClockTimer::timeout, this, [this] {
            if (!shouldReconnect_) return;
            QPointer<OpenAIProvider> self(this);
            fireAndForget([self]() -> QCoro::Task<void> {
                if (!self) co_return;
                try {
                    co_await self->connectAttempt(true);
                } catch (...) {
                    // counted once by the attempt; nobody awaits an automatic reconnection
                }
            }, kTag + QStringLiteral("Reconnect failed"));
        });
    }
    reconnectTimer_->start(delay);
}

void OpenAIProvider::handleSocketDone() {
    socketFailureHandled_ = true;
    isConnected_ = false;
    stop(keepAliveTimer_);
    stop(connectionTimeoutTimer_);
    stop(sessionRotationTimer_);
    failSessionWait(QStringLiteral("WebSocket closed before session.created"));
    const auto age = sessionAgeMinutes();
    if (shouldReconnect_ && !isRotating_ && age && *age >= 55) {
        logger().i(kTag + QStringLiteral("Mature session closed (age: %1m). Attempting rotation.").arg(*age));
        deltas_->flush();
        QPointer<OpenAIProvider> self(this);
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->rotateSession();
        }, kTag + QStringLiteral("Session rotation failed"));
        return;
    }
    // A failure that the socket's error already counted is not counted again by its end.
    const bool alreadyScheduled = reconnectTimer_ && reconnectTimer_->isActive();
    if (shouldReconnect_ && reconnectAttempts_ < 3 && !alreadyScheduled) scheduleReconnect(false);
    deltas_->flushAndReset();
    putStatus(false, false);
    emitEvent(TranscriptionEvent::disconnected());
}

// ---- audio ---------------------------------------------------------------------------------------

TranscriptionEventStream *OpenAIProvider::transcribeAudioStream(PcmAudioStream *audio) {
    cloud_stt::AudioSubscription::Handlers handlers;
    handlers.chunk = [this](const QByteArray &chunk) { sendChunk(chunk); };
    // The last audio's transcript can still arrive: the subscription ends once it is committed.
    handlers.finished = [this] {
        QPointer<OpenAIProvider> self(this);
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->finishAudio();
        }, kTag + QStringLiteral("Ending the audio failed"));
    };
    handlers.cancelled = [this] { stopManualCommitTimer(); };
    TranscriptionEventStream *output =
        audioSubscription_.begin(this, isConnected_, audio, events_.data(), false, std::move(handlers));
    if (usesManualCommit()) startManualCommitTimer();
    resetResamplerState();
    return output;
}

void OpenAIProvider::sendChunk(const QByteArray &chunk) {
    if (isRotating_) {
        bufferRotationAudio(resampler_.resample(chunk));
        return;
    }
    if (!isConnected_ || !channel_) {
        logger().w(kTag + QStringLiteral("Skipping audio data - not connected or no channel"));
        return;
    }
    resampled_.clear();
    resampler_.resample(chunk, resampled_);
    channel_->sendText(QString::fromLatin1(openAiAppendFrame(resampled_)));
    const qint64 now = Clock::instance().monotonicMs();
    lastAudioSentAtMs_ = now;
    // Audio goes out a hundred times a second: the 35-second limit is pushed back at most once a
    // second instead of restarting its timer for every chunk.
    if (!connectionTimeoutTimer_ || !connectionTimeoutTimer_->isActive() || !connectionTimeoutArmedAtMs_ ||
        now - *connectionTimeoutArmedAtMs_ >= 1000)
        resetConnectionTimeout();
}

QCoro::Task<void> OpenAIProvider::finishAudio() {
    QPointer<OpenAIProvider> self(this);
    stopManualCommitTimer();
    if (isConnected_ && channel_ && !audioBufferCommitted_) {
        channel_->sendText(QStringLiteral(R"({"type":"input_audio_buffer.commit"})"));
        co_await Clock::instance().sleep(1s);  // the last audio's transcript can still arrive
        if (!self) co_return;
    }
    audioSubscription_.end();
}

void OpenAIProvider::bufferRotationAudio(QByteArray chunk) {
    while (rotationAudioBuffer_.size() > 999) rotationAudioBuffer_.pop_front();
    rotationAudioBuffer_.push_back(std::move(chunk));
}

QCoro::Task<void> OpenAIProvider::rotateSession() {
    if (isRotating_) co_return;
    QPointer<OpenAIProvider> self(this);
    isRotating_ = true;
    deltas_->flush(true);
    const auto age = sessionAgeMinutes();
    logger().i(kTag + QStringLiteral("Rotating session (age: %1m)").arg(age ? QString::number(*age) : QStringLiteral("?")));
    stop(keepAliveTimer_);
    stop(connectionTimeoutTimer_);
    stop(sessionRotationTimer_);
    const quint64 generation = ++connectionGeneration_;
    SecureWebSocket *old = channel_.data();
    channel_ = nullptr;
    isConnected_ = false;
    if (old) {
        old->disconnect(this);
        QPointer<SecureWebSocket> guard(old);
        try {
            co_await old->close(1000);
        } catch (...) {
            logger().w(kTag + QStringLiteral("Error closing old WebSocket during rotation: ") +
                       exceptionText(std::current_exception()));
        }
        if (guard) guard->deleteLater();
        if (!self) co_return;
    }
    try {
        auto wait = std::make_shared<SessionWait>();
        sessionCreated_ = wait;
        socketFailureHandled_ = false;
        openSocket();
        if (connectionGeneration_ != generation) {
            logger().w(kTag + QStringLiteral("Rotation superseded by newer connection. Aborting."));
            isRotating_ = false;
            co_return;
        }
        isConnected_ = true;
        reconnectAttempts_ = 0;
        audioBufferCommitted_ = false;
        sessionStartedAtMs_ = Clock::instance().monotonicMs();
        startKeepAlive();
        resetConnectionTimeout();
        startSessionRotationTimer();
        co_await waitForSession(wait, QStringLiteral("Timed out waiting for session.created during rotation"));
        if (!self) co_return;
        if (connectionGeneration_ != generation) {
            logger().w(kTag + QStringLiteral("Rotation superseded by newer connection. Aborting."));
            isRotating_ = false;
            co_return;
        }
        co_await configureSession();
        if (!self) co_return;
        std::deque<QByteArray> buffered = std::exchange(rotationAudioBuffer_, {});
        if (!buffered.empty()) {
            logger().i(kTag + QStringLiteral("Replaying %1 buffered audio chunks").arg(buffered.size()));
            for (const QByteArray &chunk : buffered)
                if (isConnected_ && channel_) channel_->sendText(QString::fromLatin1(openAiAppendFrame(chunk)));
            lastAudioSentAtMs_ = Clock::instance().monotonicMs();
        }
        resetResamplerState();
        isRotating_ = false;
        logger().i(kTag + QStringLiteral("Session rotated successfully"));
        emitEvent(TranscriptionEvent::metadataEvent({{"event", "session_rotated"}}));
    } catch (const std::exception &e) {
        if (!self) co_return;
        const QString text = redact(QString::fromUtf8(e.what()));
        logger().e(kTag + QStringLiteral("Session rotation failed: ") + text);
        isRotating_ = false;
        rotationAudioBuffer_.clear();
        isConnected_ = false;
        emitEvent(TranscriptionEvent::errorEvent(STTError(QStringLiteral("ROTATION_FAILED"),
                                                          QStringLiteral("Session rotation failed: ") + text,
                                                          STTErrorType::connection)));
    }
}

// ---- closing -------------------------------------------------------------------------------------

QCoro::Task<void> OpenAIProvider::disconnect() {
    QPointer<OpenAIProvider> self(this);
    shouldReconnect_ = false;
    stop(reconnectTimer_);
    if (isRotating_) {
        isRotating_ = false;
        rotationAudioBuffer_.clear();
    }
    deltas_->flush();
    deltas_->reset();
    reconnectAttempts_ = 0;
    if (!isConnected_) {
        retireSocket();  // kept by a failure that was waiting for its reconnect
        co_return;
    }
    isConnected_ = false;
    sessionStartedAtMs_.reset();
    audioBufferCommitted_ = false;
    stopTimers(true);
    stopManualCommitTimer();
    rotationAudioBuffer_.clear();
    audioSubscription_.end();
    if (SecureWebSocket *socket = channel_.data()) {
        channel_ = nullptr;
        QPointer<SecureWebSocket> guard(socket);
        co_await socket->close(1000);
        if (guard) guard->deleteLater();
        if (!self) co_return;
    }
    putStatus(false, false);
    emitEvent(TranscriptionEvent::disconnected());
}

QCoro::Task<void> OpenAIProvider::dispose() {
    QPointer<OpenAIProvider> self(this);
    deltas_->stop();
    co_await disconnect();
    if (!self) co_return;
    cloud_stt::releaseStreams(audioSubscription_.output(), events_);
}

// ---- whole files ---------------------------------------------------------------------------------

QString OpenAIProvider::batchTranscriptionModel() const {
    if (model_ == QStringLiteral("gpt-realtime-whisper")) return QStringLiteral("gpt-4o-transcribe");
    if (model_ == QStringLiteral("gpt-live-transcribe")) return QStringLiteral("gpt-transcribe");
    return model_;
}

QCoro::Task<QStringList> OpenAIProvider::transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                             QString workDirectory) {
    if (apiKey_.isEmpty()) throw STTConfigurationError(QStringLiteral("OpenAI API key is required"));
    auto transcribing = batch_->transcribe({apiKey_, batchTranscriptionModel(), languageMode_}, std::move(onProgress),
                                           std::move(inputPath), std::move(workDirectory));
    const QString text = co_await std::move(transcribing);
    co_return QStringList{text};
}
