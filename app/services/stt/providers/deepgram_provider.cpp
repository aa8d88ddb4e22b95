/*
 * Streams PCM audio to Deepgram over a WebSocket and turns its replies into transcription events.
 * initialize must come first, as it settles the key and options and creates events_; then connect
 * opens the socket, and transcribeAudioStream, which requires a connection, forwards audio blocks
 * and returns a stream fed from events_. Replies pass through handleMessage, and failures through
 * handleSocketError, which may schedule another connect. generation_ marks the current socket so
 * that signals of an earlier one are dropped. Coroutines that wait hold a QPointer to the
 * provider, since it can be destroyed meanwhile.
 */
#include "services/stt/providers/deepgram_provider.h"

#include "controllers/custom_vocabulary_controller.h"
#include "main/service_registry.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "services/secure_storage_service.h"
#include "services/stt/providers/deepgram_response_parser.h"
#include "services/stt/secure_web_socket.h"
#include "services/stt/stt_api_key.h"
#include "services/stt/stt_provider_catalog.h"
#include "services/stt/stt_redaction.h"
#include "utils/deployment_config.h"
#include "utils/logger.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// One source shared by all providers in the process. Being a local static, it is built on first
// use.
DeepgramProvider::VocabularySource &vocabularySource() {
    static DeepgramProvider::VocabularySource source;
    return source;
}

std::optional<QStringList> registeredVocabulary() {
    auto *vocabulary = registry().find<CustomVocabularyController>();
    if (!vocabulary || !vocabulary->isVocabularyEnabled()) return std::nullopt;
    return vocabulary->terms();
}

// A configuration value of the expected JSON type, the default when absent; the wrong type throws.
template <typename T>
T read(const ProviderConfig &config, const char *key, T fallback) {
    if (!config.is_object() || !config.contains(key) || config.at(key).is_null()) return fallback;
    const auto &v = config.at(key);
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw STTConfigurationError(QStringLiteral("Deepgram setting %1 must be a flag").arg(key));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, int>) {
        // 120 passes, but 120.0 is a JSON float and throws.
        if (!v.is_number_integer())
            throw STTConfigurationError(QStringLiteral("Deepgram setting %1 must be a whole number").arg(key));
        return v.get<int>();
    } else {
        if (!v.is_string()) throw STTConfigurationError(QStringLiteral("Deepgram setting %1 must be text").arg(key));
        return QString::fromStdString(v.get<std::string>());
    }
}

QString websocketBase(const QString &httpBase) {
    QUrl url(httpBase);
    url.setScheme(QStringLiteral("wss"));  // always over TLS
    return url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
}

}  // namespace

DeepgramProvider::DeepgramProvider(QObject *parent) : STTProvider(parent) {}

DeepgramProvider::~DeepgramProvider() {
    for (const auto &c : audioConnections_) QObject::disconnect(c);
    // The socket is a child object and is deleted only in the QObject destructor, after the
    // members its handlers use, so its signals are cut here.
    if (socket_) socket_->disconnect(this);
}

// Applies to every provider from the next URI built; an open connection keeps the terms it was
// opened with.
void DeepgramProvider::setVocabularySource(VocabularySource source) { vocabularySource() = std::move(source); }

QString DeepgramProvider::id() const { return stt_catalog::kDeepgram; }
QString DeepgramProvider::displayName() const { return QStringLiteral("Deepgram"); }
QString DeepgramProvider::description() const { return QStringLiteral("Cloud-based transcription service"); }
std::vector<ConfigField> DeepgramProvider::configFields() const { return stt_catalog::deepgramFields(); }
ProviderConfig DeepgramProvider::defaultConfig() const { return stt_catalog::deepgramDefaults(); }
QCoro::Task<bool> DeepgramProvider::validateConfig(ProviderConfig config) const {
    co_return stt_catalog::validDeepgram(config);
}

bool DeepgramProvider::autoDetectsLanguage(const ProviderConfig &config) {
    return stt_catalog::textOf(config, "language").value_or(QStringLiteral("multi")) == QStringLiteral("multi");
}

QCoro::Task<void> DeepgramProvider::initialize(ProviderConfig config) {
    QPointer<DeepgramProvider> self(this);
    std::optional<QString> key = stt_catalog::textOf(config, "apiKey");
    // A key of the wrong type is treated as absent, which leads to the storage lookup instead of
    // an error.
    if (config.is_object() && config.contains("apiKey") && !config.at("apiKey").is_string() &&
        !config.at("apiKey").is_null())
        key.reset();
    if ((!key || key->isEmpty())) {
        if (auto *storage = registry().find<SecureStorageService>()) {
            try {
                auto readKey = storage->getProviderApiKey(id());
                key = co_await std::move(readKey);
            } catch (...) {
                // A storage failure is only logged; the key stays empty and the check further down
                // raises the configuration error.
                logger().w(QStringLiteral("Failed to load API key from storage: ") +
                           redact(exceptionText(std::current_exception())));
            }
            // The provider may have been destroyed while the key was being read; the members below
            // must not be touched then.
            if (!self) co_return;
        }
    }
    model_ = read<QString>(config, "model", QStringLiteral("nova-3"));
    language_ = read<QString>(config, "language", QStringLiteral("multi"));
    punctuate_ = read<bool>(config, "punctuate", true);
    smartFormat_ = read<bool>(config, "smartFormat", true);
    // The default depends on the language just read: multi gives 100, a fixed language such as en
    // gives 250.
    endpointingMs_ = read<int>(config, "endpointingMs", language_ == QStringLiteral("multi") ? 100 : 250);
    maxDuration_ = read<int>(config, "maxDuration", 120);
    if (!key || key->isEmpty()) throw STTConfigurationError(QStringLiteral("Deepgram API key is required"));
    apiKey_ = checkedApiKey(*key, displayName());
    if (!events_) events_ = new TranscriptionEventStream(this);
    putStatus(false, false);
}

void DeepgramProvider::putStatus(bool connected, bool transcribing) {
    // No status goes out before initialize or after dispose, when events_ is null.
    if (events_) emit statusChanged(STTProviderStatus{connected, transcribing});
}

void DeepgramProvider::emitEvent(const TranscriptionEvent &event) {
    if (events_) events_->add(event);
}

// Passes along the keyterms of the last URI built, the ones an error on that connection could
// quote.
QString DeepgramProvider::redact(const QString &text) const { return redactConnectionError(text, lastKeyterms_); }

QUrl DeepgramProvider::buildStreamingUri() {
    QUrlQuery query;
    // These three values describe the audio as it is sent. Blocks are forwarded unconverted, so
    // the PcmAudioStream must deliver 16-bit linear mono samples at 16 kHz.
    query.addQueryItem(QStringLiteral("encoding"), QStringLiteral("linear16"));
    query.addQueryItem(QStringLiteral("sample_rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("channels"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("model"), model_);
    query.addQueryItem(QStringLiteral("language"), language_);
    query.addQueryItem(QStringLiteral("interim_results"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("punctuate"), punctuate_ ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("smart_format"), smartFormat_ ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("endpointing"), QString::number(endpointingMs_));
    // Keyterms: only with nova-3 and an enabled vocabulary; within 50 terms and 450 bytes.
    lastKeyterms_.clear();
    if (model_ == QStringLiteral("nova-3")) {
        const auto &source = vocabularySource();
        // A source that is set replaces the registry lookup entirely, even when it returns no
        // value.
        const std::optional<QStringList> terms = source ? source() : registeredVocabulary();
        if (terms) {
            int total = 0;
            for (const QString &raw : *terms) {
                const QString term = raw.trimmed();
                if (term.isEmpty()) continue;
                // The limit counts UTF-8 bytes plus 2 per term: Zürich has 6 letters but 7 bytes
                // and costs 9.
                const int cost = int(term.toUtf8().size()) + 2;
                // A term that does not fit is skipped, not the rest: at a total of 445 a cost of 9
                // is passed over, while a later cost of 5 reaches exactly 450 and is taken.
                if (total + cost > 450) continue;
                lastKeyterms_ << term;
                total += cost;
                if (lastKeyterms_.size() >= 50) break;
            }
            for (const QString &term : lastKeyterms_) query.addQueryItem(QStringLiteral("keyterm"), term);
        }
    }
    // Every value fully percent-encoded: a term is never spliced raw into the URI.
    QString encoded;
    // Items are decoded first and then encoded once, so a term such as R&D becomes R%26D and
    // cannot start a new parameter.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty()) encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                   QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    QUrl url(websocketBase(DeploymentConfig::current().deepgramApiBase) + QStringLiteral("/v1/listen"));
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

void DeepgramProvider::closeOldSocket() {
    if (!socket_) return;
    // The old socket and its subscription go before a new one opens; its late signals are ignored.
    SecureWebSocket *old = socket_.data();
    socket_ = nullptr;
    old->disconnect(this);
    fireAndForget([old]() -> QCoro::Task<void> {
        // The socket is a child of the provider and can be deleted with it before the close
        // finishes.
        QPointer<SecureWebSocket> guard(old);
        co_await old->close(1000);
        if (guard) guard->deleteLater();
    }, QStringLiteral("[Deepgram] Closing the previous socket failed"));
}

void DeepgramProvider::openSocket() {
    closeOldSocket();
    const QUrl url = buildStreamingUri();
    // Each handler below captures this number. When socket 5 opens, a late signal carrying 4 no
    // longer matches and is dropped.
    const quint64 generation = ++generation_;
    auto *socket = new SecureWebSocket(this);
    socket_ = socket;
    // The qualified name is needed because this class's own connect() hides the one from QObject.
    QObject::connect(socket, &SecureWebSocket::textReceived, this, [this, generation](const QString &text) {
        handleMessage(generation, text.toUtf8(), false);
    });
    QObject::connect(socket, &SecureWebSocket::binaryReceived, this, [this, generation](const QByteArray &bytes) {
        handleMessage(generation, bytes, true);
    });
    QObject::connect(socket, &SecureWebSocket::errorOccurred, this, [this, generation](const QString &error) {
        if (generation == generation_) handleSocketError(error);
    });
    QObject::connect(socket, &SecureWebSocket::finished, this, [this, generation] {
        if (generation == generation_) handleSocketDone();
    });
    // Opened after the handlers are attached, so no early signal is missed. connect has checked
    // that apiKey_ is set.
    socket->open(url, {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Token ") + apiKey_->toUtf8()}});
}

QCoro::Task<void> DeepgramProvider::connect() {
    if (connected_) co_return;
    // A call lifts the block left by disconnect or a permanent error, and a pending retry is
    // stopped so that it does not fire as well.
    reconnectAllowed_ = true;
    if (reconnectTimer_) reconnectTimer_->stop();
    try {
        if (!apiKey_) throw STTConfigurationError(QStringLiteral("Deepgram API key is required"));
        try {
            openSocket();
        } catch (const std::exception &e) {
            throw STTConnectionError(
                QStringLiteral("Failed to create secure WebSocket connection to Deepgram. Your platform may not be "
                               "supported. Error: ") +
                redact(QString::fromUtf8(e.what())));
        }
        connected_ = true;
        reconnectAttempts_ = 0;
        startKeepAlive();
        // The limit counts from this connection, so a reconnect starts it anew.
        startSessionLimit(maxDuration_);
        putStatus(true, false);
        emitEvent(TranscriptionEvent::connected(id()));
    } catch (const std::exception &e) {
        ++reconnectAttempts_;
        throw STTConnectionError(QStringLiteral("Failed to connect to Deepgram: ") + redact(QString::fromUtf8(e.what())));
    }
}

void DeepgramProvider::stopTimers() {
    // reconnectTimer_ is not among them: a retry has to outlive the connection that failed. These
    // three are created on first use and may be null.
    for (ClockTimer *t : {keepAliveTimer_, watchdogTimer_, limitTimer_})
        if (t) t->stop();
}

void DeepgramProvider::startKeepAlive() {
    if (!keepAliveTimer_) {
        keepAliveTimer_ = Clock::instance().createTimer(this);
        QObject::connect(keepAliveTimer_, &ClockTimer::timeout, this, [this] {
            const qint64 now = Clock::instance().monotonicMs();
            // Whole seconds are compared: 7999 ms after the last block gives 7 and sends nothing,
            // 8000 gives 8 and sends. While no block has been sent yet, each tick sends.
            if (!lastChunkSentMs_ || (now - *lastChunkSentMs_) / 1000 >= 8) sendKeepAlive();
        });
    }
    keepAliveTimer_->setSingleShot(false);
    keepAliveTimer_->start(8s);
}

void DeepgramProvider::sendKeepAlive() {
    if (connected_ && socket_) socket_->sendText(QStringLiteral(R"({"type":"KeepAlive"})"));
}

// Restarts a 15 s single-shot timer on each block sent and each message received. It is first
// armed by such traffic, not by connect, and its expiry takes the same path as a socket error,
// retry included.
void DeepgramProvider::resetConnectionTimeout() {
    if (!watchdogTimer_) {
        watchdogTimer_ = Clock::instance().createTimer(this);
        watchdogTimer_->setSingleShot(true);
        QObject::connect(watchdogTimer_, &ClockTimer::timeout, this, [this] {
            logger().w(QStringLiteral("Connection timeout - no data received"));
            handleSocketError(QStringLiteral("Connection timeout"));
        });
    }
    watchdogTimer_->start(15s);
}

void DeepgramProvider::startSessionLimit(int minutes) {
    if (!limitTimer_) {
        limitTimer_ = Clock::instance().createTimer(this);
        limitTimer_->setSingleShot(true);
        QObject::connect(limitTimer_, &ClockTimer::timeout, this, [this] {
            logger().w(QStringLiteral("Max session duration reached (%1 minutes). Disconnecting.").arg(maxDuration_));
            // Sent before the disconnect so that listeners learn the reason ahead of the
            // disconnected event.
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(QStringLiteral("MAX_DURATION"),
                         QStringLiteral("Maximum session duration of %1 minutes reached").arg(maxDuration_),
                         STTErrorType::limit)));
            QPointer<DeepgramProvider> self(this);
            // disconnect is a coroutine, so the timer handler starts it in the background and lets
            // the pointer check cover a provider deleted meanwhile.
            fireAndForget([self]() -> QCoro::Task<void> {
                if (self) co_await self->disconnect();
            }, QStringLiteral("[Deepgram] Disconnect at the time limit failed"));
        });
    }
    limitTimer_->start(std::chrono::minutes(minutes));
}

// Each call returns a new output stream owned by the provider; the one from the previous call is
// scheduled for deletion, so callers must not keep it. Throws without a connection or while
// another audio stream is attached.
TranscriptionEventStream *DeepgramProvider::transcribeAudioStream(PcmAudioStream *audio) {
    if (!connected_) throw STTStateError(QStringLiteral("Provider not connected. Call connect() first."));
    if (hasAudioSubscription_) throw STTStateError(QStringLiteral("Another transcription is already in progress."));
    if (output_) output_->deleteLater();
    auto *output = new TranscriptionEventStream(this);
    output_ = output;
    QObject::connect(events_.data(), &TranscriptionEventStream::received, output, &TranscriptionEventStream::add);
    QObject::connect(events_.data(), &TranscriptionEventStream::failed, output, &TranscriptionEventStream::addError);
    QObject::connect(events_.data(), &TranscriptionEventStream::ended, output, &TranscriptionEventStream::close);
    hasAudioSubscription_ = true;
    audio_ = audio;
    audioConnections_ << QObject::connect(audio, &PcmAudioStream::chunk, this, [this](const QByteArray &block) {
        // socket_ is read afresh for each block, so audio flows into the new socket after a
        // reconnect. Blocks that arrive in between are dropped, not queued.
        if (connected_ && socket_ && socket_->sendBinary(block)) {
            lastChunkSentMs_ = Clock::instance().monotonicMs();
            resetConnectionTimeout();
            return;
        }
        logger().w(QStringLiteral("[Deepgram] Skipping audio data - not connected or no channel"));
    });
    // The end of the audio frees the slot for another transcription but leaves the output open, so
    // transcripts still on their way are delivered.
    audioConnections_ << QObject::connect(audio, &PcmAudioStream::finished, this, [this] { dropAudioSubscription(); });
    audioConnections_ << QObject::connect(audio, &QObject::destroyed, this, [this] { dropAudioSubscription(); });
    QPointer<DeepgramProvider> self(this);
    QPointer<TranscriptionEventStream> guard(output);
    output->setOnCancel([self, guard] {
        if (!self || !guard) return;
        guard->disconnect(self->events_.data());
        // Cancelling an older output must not detach the audio of the one that replaced it.
        if (self->output_ == guard) self->dropAudioSubscription();
    });
    return output;
}

void DeepgramProvider::dropAudioSubscription() {
    for (const auto &c : audioConnections_) QObject::disconnect(c);
    audioConnections_.clear();
    audio_ = nullptr;
    hasAudioSubscription_ = false;
}

void DeepgramProvider::handleMessage(quint64 generation, const QByteArray &bytes, bool binary) {
    if (generation != generation_) return;
    // Any frame of the current socket counts as a sign of life, even one that fails to parse.
    resetConnectionTimeout();
    try {
        // Thrown so that a binary frame is logged and skipped by the same handler as unparseable
        // text.
        if (binary) throw std::invalid_argument("binary frame");
        const DeepgramMessage message = parseDeepgramMessage(bytes);
        switch (message.kind) {
        case DeepgramMessage::Kind::results:
            if (!message.result) return;
            emitEvent(TranscriptionEvent::transcript(message.result->text, message.result->isFinal));
            // Only the length is logged, so the spoken words stay out of the log.
            if (!message.result->text.isEmpty() && message.result->isFinal)
                logger().i(QStringLiteral("[Deepgram] Transcript received: %1 characters").arg(message.result->text.size()));
            putStatus(true, true);
            return;
        case DeepgramMessage::Kind::metadata:
            emitEvent(TranscriptionEvent::metadataEvent(message.metadata));
            return;
        case DeepgramMessage::Kind::error:
            logger().e(QStringLiteral("[Deepgram] Processing Error message"));
            // An error message from the service is reported but leaves the socket open and
            // schedules no retry.
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(message.errCode, redact(message.errMsg), STTErrorType::processing)));
            return;
        case DeepgramMessage::Kind::ignored:
            return;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error parsing Deepgram message: ") + LogError::typeNameOf(e));
        const qsizetype length = binary ? bytes.size() : QString::fromUtf8(bytes).size();
        logger().e(QStringLiteral("Raw message: %1 characters").arg(length));
    }
}

void DeepgramProvider::handleSocketError(const QString &error) {
    const QString text = redact(error);
    logger().e(QStringLiteral("WebSocket error: ") + text);
    QString code = QStringLiteral("WEBSOCKET_ERROR");
    STTErrorType type = STTErrorType::connection;
    bool retry = true;
    static const QRegularExpression statusPattern(QStringLiteral("HTTP status code: (\\d+)"));
    const auto match = statusPattern.match(text);
    if (match.hasMatch()) {
        bool ok = false;
        const int status = match.captured(1).toInt(&ok);
        // 401, 403 and 429 are tested before the general 4xx branch, which would otherwise claim
        // them. A 503 matches none, so it keeps the defaults and stays open to a retry.
        if (ok && (status == 401 || status == 403)) {
            code = QStringLiteral("AUTHENTICATION_ERROR");
            type = STTErrorType::authentication;
            retry = false;
            logger().e(QStringLiteral("[Deepgram] Authentication failed (HTTP %1). Not retrying.").arg(status));
        } else if (ok && status == 429) {
            code = QStringLiteral("RATE_LIMIT_ERROR");
            type = STTErrorType::rateLimit;
            retry = false;
            logger().e(QStringLiteral("[Deepgram] Rate limit exceeded (HTTP 429). Not retrying."));
        } else if (ok && status >= 400 && status <= 499) {
            code = QStringLiteral("CONFIGURATION_ERROR");
            type = STTErrorType::configuration;
            retry = false;
            logger().e(QStringLiteral("[Deepgram] Client error (HTTP %1). Not retrying.").arg(status));
        }
    } else {
        const QString lower = error.toLower();
        for (const char *word : {"unauthorized", "authentication failed", "invalid credentials", "invalid token"}) {
            if (lower.contains(QLatin1String(word))) {
                code = QStringLiteral("AUTHENTICATION_ERROR");
                type = STTErrorType::authentication;
                retry = false;
                logger().e(QStringLiteral("[Deepgram] Authentication error detected in message. Not retrying."));
                break;
            }
        }
    }
    emitEvent(TranscriptionEvent::errorEvent(STTError(code, text, type)));
    // Listeners hear of the failure first. The failed socket stays in socket_ until closeOldSocket
    // takes it out at the next connect.
    connected_ = false;
    stopTimers();
    if (!retry) {
        logger().i(QStringLiteral("[Deepgram] Permanent error. Disabling reconnect attempts."));
        reconnectAllowed_ = false;
        return;
    }
    if (reconnectAttempts_ >= 3) {
        logger().w(QStringLiteral("[Deepgram] Max reconnect attempts reached. No further reconnection attempts will be made."));
        return;
    }
    const int n = ++reconnectAttempts_;
    // The wait doubles with n: 1 gives 2 s, 2 gives 4 s and 3 gives 8 s, all within the range of 1
    // to 30.
    const int seconds = std::clamp(1 << n, 1, 30);
    // Up to 999 ms of random delay is added, so n = 2 waits between 4000 and 4999 ms and clients
    // cut off together do not all return at once.
    const auto delay = std::chrono::milliseconds(seconds * 1000 + int(QRandomGenerator::global()->bounded(1000)));
    logger().i(QStringLiteral("[Deepgram] Scheduling reconnect attempt %1/3 in %2s").arg(n).arg(seconds));
    if (!reconnectTimer_) {
        reconnectTimer_ = Clock::instance().createTimer(this);
        reconnectTimer_->setSingleShot(true);
        QObject::connect(reconnectTimer_, &ClockTimer::timeout, this, [this] {
            if (!reconnectAllowed_) return;
            QPointer<DeepgramProvider> self(this);
            fireAndForget([self]() -> QCoro::Task<void> {
                if (!self) co_return;
                try {
                    co_await self->connect();
                } catch (...) {
                    // counted by connect; not reported further
                }
            }, QStringLiteral("[Deepgram] Reconnect failed"));
        });
    }
    reconnectTimer_->start(delay);
}

// A close in itself schedules no retry. If an error came first, the retry it scheduled keeps
// running.
void DeepgramProvider::handleSocketDone() {
    connected_ = false;
    stopTimers();
    putStatus(false, false);
    emitEvent(TranscriptionEvent::disconnected());
}

QCoro::Task<void> DeepgramProvider::disconnect() {
    QPointer<DeepgramProvider> self(this);
    // Done before the early return, so a waiting retry is cancelled even when there is no
    // connection.
    reconnectAllowed_ = false;
    if (reconnectTimer_) reconnectTimer_->stop();
    if (!connected_) co_return;
    // Cleared before the wait, so a second call made meanwhile returns at once.
    connected_ = false;
    stopTimers();
    dropAudioSubscription();
    if (SecureWebSocket *socket = socket_.data()) {
        QPointer<SecureWebSocket> guard(socket);
        co_await socket->close(1000);
        if (!self) co_return;
        // connect may have put in a new socket during the close; only the one closed here is
        // removed.
        if (guard && socket_ == guard) {
            socket_ = nullptr;
            guard->deleteLater();
        }
    }
    putStatus(false, false);
    emitEvent(TranscriptionEvent::disconnected());
}

QCoro::Task<void> DeepgramProvider::dispose() {
    QPointer<DeepgramProvider> self(this);
    co_await disconnect();
    if (!self) co_return;
    for (TranscriptionEventStream *stream : {output_.data(), events_.data()}) {
        if (!stream) continue;
        stream->close();
        stream->deleteLater();
    }
    // With events_ null, putStatus and emitEvent do nothing until initialize creates a new stream.
    events_ = nullptr;
    output_ = nullptr;
}
