/*
 * Streams live audio to Deepgram and also sends it whole files, both from the settings and key
 * that initialize() stores, so initialize() has to succeed before connect() or
 * transcribeFileBatch(). connect() opens a socket, transcribeAudioStream() feeds chunks into it,
 * and the frames that come back pass through handleMessage() into one event stream. Socket errors
 * go to handleSocketError(), which may schedule another connect(), while a plain finish or
 * disconnect() ends the session. The live paths share connected_, socket_ and generation_, and
 * methods that suspend check that the provider still exists before they touch it again.
 */
#include "features/speech/cloud/providers/deepgram_provider.h"

#include "features/speech/cloud/providers/cloud_provider_support.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/deepgram_response_parser.h"
#include "core/files/ffmpeg_runner.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_http.h"
#include "features/speech/cloud/stt_api_key.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_redaction.h"
#include "features/speech/cloud/stt_user_context.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// A configuration value of the expected JSON type, the default when absent; the wrong type throws.
template <typename T>
T read(const ProviderConfig &config, const char *key, T fallback) {
    return cloud_stt::readSetting<T>(config, key, fallback, [](const char *name, cloud_stt::SettingKind kind) {
        switch (kind) {
        case cloud_stt::SettingKind::Flag: return QStringLiteral("Deepgram setting %1 must be a flag").arg(name);
        case cloud_stt::SettingKind::WholeNumber:
        case cloud_stt::SettingKind::Number: return QStringLiteral("Deepgram setting %1 must be a whole number").arg(name);
        case cloud_stt::SettingKind::Text: break;
        }
        // Text breaks out of the switch and lands here, as would any kind that has no case of its
        // own.
        return QStringLiteral("Deepgram setting %1 must be text").arg(name);
    });
}

// The batch and live URLs start from the same configured base and differ in the scheme asked for
// here.
QString httpsBase(const QString &base) { return cloud_stt::secureOrigin(base, QStringLiteral("https")); }
QString websocketBase(const QString &httpBase) { return cloud_stt::secureOrigin(httpBase, QStringLiteral("wss")); }

using cloud_stt::percentQuery;

// One shared set: handleSocketError() classifies with it and connectionFailureRules() hands out
// this same object, so outside callers judge a failure by the rules the provider itself uses.
const cloud_stt::ConnectionFailureRules kFailureRules{
    true, {"unauthorized", "authentication failed", "invalid credentials", "invalid token"}, {}};

}  // namespace

DeepgramProvider::DeepgramProvider(SecureStorageService *storedKeys, QObject *parent) : STTProvider(parent), storedKeys_(storedKeys) {}

const cloud_stt::ConnectionFailureRules &DeepgramProvider::connectionFailureRules() { return kFailureRules; }

DeepgramProvider::~DeepgramProvider() {
    // The members go away right after this body, so the socket's signals are cut first and can no
    // longer reach handlers that use them.
    if (socket_) socket_->disconnect(this);
}

void DeepgramProvider::setVocabularySource(VocabularySource source) {
    // The source is not kept per provider. addKeyterms() asks the same helper each time a URL is
    // built, so a new source takes effect with the next connection or batch request, not in an
    // open session.
    stt_user_context::setVocabularySource(std::move(source));
}

QString DeepgramProvider::id() const { return stt_catalog::kDeepgram; }
QString DeepgramProvider::displayName() const { return QStringLiteral("Deepgram"); }
QString DeepgramProvider::description() const { return QStringLiteral("Cloud-based transcription service"); }
std::vector<ConfigField> DeepgramProvider::configFields() const { return stt_catalog::deepgramFields(); }
ProviderConfig DeepgramProvider::defaultConfig() const { return stt_catalog::deepgramDefaults(); }
QCoro::Task<bool> DeepgramProvider::validateConfig(ProviderConfig config) const {
    co_return stt_catalog::validDeepgram(config);
}

bool DeepgramProvider::autoDetectsLanguage(const ProviderConfig &config) {
    // A configuration without a language counts as "multi", the same default that initialize()
    // applies.
    return stt_catalog::textOf(config, "language").value_or(QStringLiteral("multi")) == QStringLiteral("multi");
}

// Takes the key from the configuration if it holds a non-empty one, otherwise from storage, then
// reads the settings. The configuration is taken by value because it is still needed after the
// storage read has suspended.
QCoro::Task<void> DeepgramProvider::initialize(ProviderConfig config) {
    QPointer<DeepgramProvider> self(this);
    std::optional<QString> key = stt_catalog::textOf(config, "apiKey");
    // A key of the wrong JSON type is treated as absent, so the stored key is tried instead of a
    // value made from, say, a number.
    if (config.is_object() && config.contains("apiKey") && !config.at("apiKey").is_string() &&
        !config.at("apiKey").is_null())
        key.reset();
    if ((!key || key->isEmpty())) {
        auto reading = cloud_stt::readStoredApiKey(storedKeys_, id());
        const cloud_stt::StoredApiKey stored = co_await std::move(reading);
        // The provider may have been destroyed while storage was being read, and no member may be
        // used in that case.
        if (!self) co_return;
        if (stored.failure) logger().w(QStringLiteral("Failed to load API key from storage: ") + redact(*stored.failure));
        key = stored.key;
    }
    model_ = read<QString>(config, "model", QStringLiteral("nova-3"));
    language_ = read<QString>(config, "language", QStringLiteral("multi"));
    punctuate_ = read<bool>(config, "punctuate", true);
    smartFormat_ = read<bool>(config, "smartFormat", true);
    // The default depends on the language, so language_ must be read first: "multi" gives 100 ms,
    // a fixed language such as "de" gives 250 ms. A configured value overrides both.
    endpointingMs_ = read<int>(config, "endpointingMs", language_ == QStringLiteral("multi") ? 100 : 250);
    maxDuration_ = read<int>(config, "maxDuration", 120);
    if (!key || key->isEmpty()) throw STTConfigurationError(QStringLiteral("Deepgram API key is required"));
    apiKey_ = checkedApiKey(*key, displayName());
    // The stream is created once and kept when initialize() runs again, so listeners already
    // attached to it go on receiving events.
    if (!events_) events_ = new TranscriptionEventStream(this);
    putStatus(false, false);
}

void DeepgramProvider::putStatus(bool connected, bool transcribing) {
    // Without an event stream nothing is reported, which matches hasStatusStream(): there is no
    // status before the first successful initialize().
    if (events_) emit statusChanged(STTProviderStatus{connected, transcribing});
}

void DeepgramProvider::emitEvent(const TranscriptionEvent &event) {
    if (events_) events_->add(event);
}

// The vocabulary terms of the latest URL are handed over as well, since they are the user's own
// words and travel in the request. addKeyterms() replaces that list, so a text is redacted against
// the most recently built URL, live or batch.
QString DeepgramProvider::redact(const QString &text) const { return redactConnectionError(text, lastKeyterms_); }

// Keyterms: only with nova-3 and an enabled vocabulary; within 50 terms and 450 bytes.
QStringList DeepgramProvider::addKeyterms(QList<QPair<QString, QString>> &query) {
    // Cleared before the early returns, so a request that carries no terms does not keep those of
    // an earlier one.
    lastKeyterms_.clear();
    if (model_ != QStringLiteral("nova-3")) return lastKeyterms_;
    const std::optional<QStringList> terms = stt_user_context::vocabularyTerms();
    if (!terms) return lastKeyterms_;
    int total = 0;
    for (const QString &raw : *terms) {
        const QString term = raw.trimmed();
        if (term.isEmpty()) continue;
        // The cost is counted in UTF-8 bytes, not characters, plus 2 for each term: "Zoë" has 3
        // characters but 4 bytes and costs 6.
        const int cost = int(term.toUtf8().size()) + 2;
        // A term that does not fit is skipped and the search goes on, as a shorter one may still
        // fit. At a total of 440, a 12-byte term would make 454 and is passed over, while an
        // 8-byte term brings the total to exactly 450 and is taken.
        if (total + cost > 450) continue;
        lastKeyterms_ << term;
        total += cost;
        if (lastKeyterms_.size() >= 50) break;
    }
    for (const QString &term : lastKeyterms_) query.append({QStringLiteral("keyterm"), term});
    return lastKeyterms_;
}

QUrl DeepgramProvider::buildStreamingUri() {
    QUrlQuery query;
    // These three values describe the raw audio that follows, which has no header of its own:
    // 16-bit linear PCM, 16000 samples a second, one channel. Chunks given to
    // transcribeAudioStream() must match them, because they are sent unchanged.
    query.addQueryItem(QStringLiteral("encoding"), QStringLiteral("linear16"));
    query.addQueryItem(QStringLiteral("sample_rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("channels"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("model"), model_);
    query.addQueryItem(QStringLiteral("language"), language_);
    query.addQueryItem(QStringLiteral("interim_results"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("punctuate"), punctuate_ ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("smart_format"), smartFormat_ ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("endpointing"), QString::number(endpointingMs_));
    // The items are taken out decoded because percentQuery() encodes the whole list, keyterms
    // included. Encoded items would be escaped a second time.
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    addKeyterms(items);
    const QString encoded = percentQuery(items);
    QUrl url(websocketBase(DeploymentConfig::current().deepgramApiBase) + QStringLiteral("/v1/listen"));
    // The query is already encoded, and strict mode keeps QUrl from repairing or reinterpreting
    // it.
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

void DeepgramProvider::closeOldSocket() {
    if (!socket_) return;
    // The old socket and its subscription go before a new one opens; its late signals are ignored.
    SecureWebSocket *old = socket_.data();
    // socket_ is cleared and the signals are cut before the close begins, so the caller can
    // install a new socket at once without waiting for the old one.
    socket_ = nullptr;
    old->disconnect(this);
    fireAndForget([old]() -> QCoro::Task<void> {
        // The old socket is a child of the provider and can be destroyed with it while the close
        // is pending, hence the check before deleteLater().
        QPointer<SecureWebSocket> guard(old);
        co_await old->close(1000);
        if (guard) guard->deleteLater();
    }, QStringLiteral("[Deepgram] Closing the previous socket failed"));
}

void DeepgramProvider::openSocket() {
    closeOldSocket();
    const QUrl url = buildStreamingUri();
    // Each handler below captures this number by value. When the next socket raises generation_,
    // for example from 1 to 2, handlers that carry 1 no longer match and do nothing.
    const quint64 generation = ++generation_;
    auto *socket = new SecureWebSocket(this);
    socket_ = socket;
    cloud_stt::forwardFrames(socket, this, [this, generation](const QByteArray &bytes, bool binary) {
        handleMessage(generation, bytes, binary);
    });
    QObject::connect(socket, &SecureWebSocket::errorOccurred, this, [this, generation](const QString &error) {
        if (generation == generation_) handleSocketError(error);
    });
    QObject::connect(socket, &SecureWebSocket::finished, this, [this, generation] {
        if (generation == generation_) handleSocketDone();
    });
    // The result is not awaited; a failure that shows up later arrives through errorOccurred. The
    // key is dereferenced without a test, so callers must make sure it is set, as connect() does.
    socket->open(url, {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Token ") + apiKey_->toUtf8()}});
}

QCoro::Task<void> DeepgramProvider::connect() {
    if (connected_) co_return;
    // An explicit connect() lifts the ban that disconnect() or a permanent error has set, and it
    // replaces a reconnect that is still waiting.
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
        // Set once opening has started without an exception. Later socket errors and finishes
        // clear it again through their handlers.
        connected_ = true;
        reconnectAttempts_ = 0;
        startKeepAlive();
        startSessionLimit(maxDuration_);
        putStatus(true, false);
        emitEvent(TranscriptionEvent::connected(id()));
    } catch (const std::exception &e) {
        // A failed attempt counts towards the same limit of three that handleSocketError() checks.
        // Every standard exception leaves here as an STTConnectionError, even the configuration
        // error for a missing key.
        ++reconnectAttempts_;
        throw STTConnectionError(QStringLiteral("Failed to connect to Deepgram: ") + redact(QString::fromUtf8(e.what())));
    }
}

void DeepgramProvider::stopTimers() {
    // The reconnect timer is left out on purpose of this list's callers: handleSocketError() arms
    // it after this call, and disconnect() stops it separately. The timers are created on first
    // use, so each may still be null.
    for (ClockTimer *t : {keepAliveTimer_, watchdogTimer_, limitTimer_})
        if (t) t->stop();
}

void DeepgramProvider::startKeepAlive() {
    // The timer and its handler are made once and reused. Connecting again on every start would
    // send several keep-alives per tick.
    if (!keepAliveTimer_) {
        keepAliveTimer_ = Clock::instance().createTimer(this);
        QObject::connect(keepAliveTimer_, &ClockTimer::timeout, this, [this] {
            const qint64 now = Clock::instance().monotonicMs();
            // Whole seconds are compared, so a chunk sent 7999 ms ago counts as 7 and suppresses
            // the message, while 8000 ms lets it through. Flowing audio needs no keep-alive.
            if (!lastChunkSentMs_ || (now - *lastChunkSentMs_) / 1000 >= 8) sendKeepAlive();
        });
    }
    keepAliveTimer_->setSingleShot(false);
    keepAliveTimer_->start(8s);
}

void DeepgramProvider::sendKeepAlive() {
    if (connected_ && socket_) socket_->sendText(QStringLiteral(R"({"type":"KeepAlive"})"));
}

// Pushes the deadline 15 seconds ahead, on each frame of the current socket and, at a limited
// rate, on sent audio. When it expires, the silence is handled like any other socket error and can
// lead to a reconnect.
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
    watchdogArmedAtMs_ = Clock::instance().monotonicMs();
}

void DeepgramProvider::startSessionLimit(int minutes) {
    if (!limitTimer_) {
        limitTimer_ = Clock::instance().createTimer(this);
        limitTimer_->setSingleShot(true);
        QObject::connect(limitTimer_, &ClockTimer::timeout, this, [this] {
            logger().w(QStringLiteral("Max session duration reached (%1 minutes). Disconnecting.").arg(maxDuration_));
            // The error goes out before the disconnect starts, so listeners learn the reason ahead
            // of the disconnected event.
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(QStringLiteral("MAX_DURATION"),
                         QStringLiteral("Maximum session duration of %1 minutes reached").arg(maxDuration_),
                         STTErrorType::limit)));
            QPointer<DeepgramProvider> self(this);
            fireAndForget([self]() -> QCoro::Task<void> {
                if (self) co_await self->disconnect();
            }, QStringLiteral("[Deepgram] Disconnect at the time limit failed"));
        });
    }
    // Restarting a running timer resets it, and connect() calls this every time, so the limit
    // counts from the latest connection. The default of 120 minutes is two hours.
    limitTimer_->start(std::chrono::minutes(minutes));
}

TranscriptionEventStream *DeepgramProvider::transcribeAudioStream(PcmAudioStream *audio) {
    cloud_stt::AudioSubscription::Handlers handlers;
    handlers.chunk = [this](const QByteArray &block) {
        // socket_ is looked up for each chunk, so after a reconnect the same subscription feeds
        // the new socket. Chunks that cannot be sent are dropped, not queued.
        if (connected_ && socket_ && socket_->sendBinary(block)) {
            const qint64 now = Clock::instance().monotonicMs();
            lastChunkSentMs_ = now;
            // Audio goes out a hundred times a second: the watchdog is pushed back at most once a
            // second instead of restarting its timer for every chunk.
            if (!watchdogTimer_ || !watchdogTimer_->isActive() || !watchdogArmedAtMs_ || now - *watchdogArmedAtMs_ >= 1000)
                resetConnectionTimeout();
            return;
        }
        logger().w(QStringLiteral("[Deepgram] Skipping audio data - not connected or no channel"));
    };
    return audioSubscription_.begin(this, connected_, audio, events_.data(), true, std::move(handlers));
}

void DeepgramProvider::handleMessage(quint64 generation, const QByteArray &bytes, bool binary) {
    if (generation != generation_) return;
    // Comes before parsing, so even a frame that cannot be read proves that the connection is
    // alive.
    resetConnectionTimeout();
    try {
        // Takes the same path as a parse error: the frame is logged and dropped, and the session
        // goes on.
        if (binary) throw std::invalid_argument("binary frame");
        const DeepgramMessage message = parseDeepgramMessage(bytes);
        switch (message.kind) {
        case DeepgramMessage::Kind::results:
            if (!message.result) return;
            emitEvent(TranscriptionEvent::transcript(message.result->text, message.result->isFinal));
            // Interim and empty results are passed on as events but not logged, and for final ones
            // the log gets just the length, never the words.
            if (!message.result->text.isEmpty() && message.result->isFinal)
                logger().i(QStringLiteral("[Deepgram] Transcript received: %1 characters").arg(message.result->text.size()));
            putStatus(true, true);
            return;
        case DeepgramMessage::Kind::metadata:
            emitEvent(TranscriptionEvent::metadataEvent(message.metadata));
            return;
        case DeepgramMessage::Kind::error:
            logger().e(QStringLiteral("[Deepgram] Processing Error message"));
            emitEvent(TranscriptionEvent::errorEvent(
                STTError(message.errCode, redact(message.errMsg), STTErrorType::processing)));
            return;
        case DeepgramMessage::Kind::ignored:
            return;
        }
    } catch (const std::exception &e) {
        // Only the exception type and the frame's length are logged, because the frame may contain
        // spoken text. The length is in characters for text and in bytes for binary frames.
        logger().e(QStringLiteral("Error parsing Deepgram message: ") + LogError::typeNameOf(e));
        const qsizetype length = binary ? bytes.size() : QString::fromUtf8(bytes).size();
        logger().e(QStringLiteral("Raw message: %1 characters").arg(length));
    }
}

void DeepgramProvider::handleSocketError(const QString &error) {
    const QString text = redact(error);
    logger().e(QStringLiteral("WebSocket error: ") + text);
    // The status is read from the redacted text, the words from the raw one.
    const cloud_stt::ConnectionFailure failure = cloud_stt::classifyConnectionFailure(text, error, kFailureRules);
    if (!failure.retry) logger().e(QStringLiteral("[Deepgram] ") + failure.reason);
    emitEvent(TranscriptionEvent::errorEvent(STTError(failure.code, text, failure.type)));
    connected_ = false;
    // Has to come before the scheduling below, so that neither the watchdog nor the session limit
    // fires for a connection that is already down.
    stopTimers();
    if (!failure.retry) {
        logger().i(QStringLiteral("[Deepgram] Permanent error. Disabling reconnect attempts."));
        reconnectAllowed_ = false;
        return;
    }
    if (reconnectAttempts_ >= 3) {
        logger().w(QStringLiteral("[Deepgram] Max reconnect attempts reached. No further reconnection attempts will be made."));
        return;
    }
    const int n = ++reconnectAttempts_;
    // With at most three attempts n runs from 1 to 3, which gives 2, 4 and 8 seconds. Up to 999 ms
    // of random delay is added so that many clients do not return at the same moment.
    const int seconds = std::clamp(1 << n, 1, 30);
    const auto delay = std::chrono::milliseconds(seconds * 1000 + int(QRandomGenerator::global()->bounded(1000)));
    logger().i(QStringLiteral("[Deepgram] Scheduling reconnect attempt %1/3 in %2s").arg(n).arg(seconds));
    if (!reconnectTimer_) {
        reconnectTimer_ = Clock::instance().createTimer(this);
        reconnectTimer_->setSingleShot(true);
        QObject::connect(reconnectTimer_, &ClockTimer::timeout, this, [this] {
            // The flag is read when the timer fires, not when it was armed, so a ban set in the
            // meantime still holds.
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

// A finished socket does not trigger a reconnect; only errors do. A reconnect that an earlier
// error has scheduled stays pending, since stopTimers() does not touch it.
void DeepgramProvider::handleSocketDone() {
    connected_ = false;
    stopTimers();
    putStatus(false, false);
    emitEvent(TranscriptionEvent::disconnected());
}

QCoro::Task<void> DeepgramProvider::disconnect() {
    QPointer<DeepgramProvider> self(this);
    // These two steps stand before the connected_ test because a disconnect during the reconnect
    // delay finds connected_ already false and must still cancel the waiting attempt.
    reconnectAllowed_ = false;
    if (reconnectTimer_) reconnectTimer_->stop();
    if (!connected_) co_return;
    // Cleared before the close suspends, so audio chunks are refused at once and a second
    // disconnect() returns early.
    connected_ = false;
    stopTimers();
    audioSubscription_.end();
    if (SecureWebSocket *socket = socket_.data()) {
        QPointer<SecureWebSocket> guard(socket);
        co_await socket->close(1000);
        if (!self) co_return;
        // A connect() during the close may have put a new socket in place; only the one closed
        // here may be cleared and deleted.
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
    // Runs first so that its disconnected event can still go out on the stream that is released
    // below.
    co_await disconnect();
    if (!self) co_return;
    cloud_stt::releaseStreams(audioSubscription_.output(), events_);
}

// ---- whole files ---------------------------------------------------------------------------------

QUrl DeepgramProvider::buildBatchUri() {
    QList<QPair<QString, QString>> items;
    // An empty model or language is left out of the query. The audio format is not stated either,
    // because the WAV file carries it in its header.
    if (!model_.isEmpty()) items.append({QStringLiteral("model"), model_});
    if (!language_.isEmpty()) items.append({QStringLiteral("language"), language_});
    items.append({QStringLiteral("smart_format"), smartFormat_ ? QStringLiteral("true") : QStringLiteral("false")});
    items.append({QStringLiteral("punctuate"), punctuate_ ? QStringLiteral("true") : QStringLiteral("false")});
    addKeyterms(items);
    QUrl url(httpsBase(DeploymentConfig::current().deepgramApiBase) + QStringLiteral("/v1/listen"));
    url.setQuery(percentQuery(items), QUrl::StrictMode);
    return url;
}

bool DeepgramProvider::isRetryableTransportError(const QString &text) {
    const QString lower = text.toLower();
    // Matches parts of words in any case: "Connection refused" is retried, "SSL handshake failed"
    // is not.
    for (const char *word : {"connection", "timeout", "socket", "network"})
        if (lower.contains(QLatin1String(word))) return true;
    return false;
}

QCoro::Task<QStringList> DeepgramProvider::transcribeFileBatch(std::function<void(double)> onProgress,
                                                               QString inputPath, QString workDirectory) {
    QPointer<DeepgramProvider> self(this);
    if (!apiKey_ || apiKey_->isEmpty()) throw STTConfigurationError(QStringLiteral("Deepgram API key is required"));
    // The name is fixed, so runs that overlap need separate work directories or they would
    // overwrite each other's audio.
    const QString normalized = QDir(workDirectory).filePath(QStringLiteral("deepgram_batch.wav"));
    auto running = cloud_stt::normalizeForUpload(inputPath, normalized);
    const FfmpegExecutionResult result = co_await std::move(running);
    // An empty list means that the provider is gone. A finished run returns one element, even when
    // no speech was found.
    if (!self) co_return {};
    if (!result.succeeded())
        throw STTStateError(QStringLiteral("Failed to normalize audio for Deepgram: ") + result.diagnostics());
    if (onProgress) onProgress(0.5);
    const QUrl url = buildBatchUri();
    QFile file(normalized);
    if (!file.open(QIODevice::ReadOnly))
        throw STTStateError(QStringLiteral("Failed to read normalized audio for Deepgram"));
    // The whole file stays in memory so that each attempt can send the same body again.
    const QByteArray body = file.readAll();
    file.close();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Doubles with each attempt: 1000 ms after the first failure and 2000 ms after the second.
        // A third failure throws without waiting.
        const auto wait = std::chrono::milliseconds(1000 << attempt);
        QNetworkRequest request = stt_http::request(url);
        request.setRawHeader("Authorization", QByteArrayLiteral("Token ") + apiKey_->toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/wav"));
        auto sending = stt_http::post(request, body);
        const stt_http::Response response = co_await std::move(sending);
        if (!self) co_return {};
        if (response.status == 0) {
            // A transport failure: retried when it names the connection, a time-out, the socket or
            // the network.
            const QString text = redact(response.errorText);
            // The raw text is matched because redaction could alter the words looked for, while
            // the log and the exception get the redacted one.
            if (isRetryableTransportError(response.errorText) && attempt < 2) {
                logger().w(QStringLiteral("[Deepgram] Network error, retrying in %1ms (attempt %2/3): %3")
                               .arg(wait.count())
                               .arg(attempt + 1)
                               .arg(text));
                co_await Clock::instance().sleep(wait);
                if (!self) co_return {};
                continue;
            }
            throw STTStateError(text);
        }
        if (response.status < 400) {
            if (onProgress) onProgress(0.9);
            nlohmann::json decoded;
            try {
                decoded = JsonVariant::parseTextOrThrow<nlohmann::json>(response.body);
            } catch (const std::exception &) {
                // The parser's own message is replaced by a fixed one, as it may quote parts of
                // the response.
                throw STTStateError(QStringLiteral("Deepgram batch response is not JSON"));
            }
            if (!decoded.is_object()) throw STTStateError(QStringLiteral("Deepgram batch response is not a JSON object"));
            const QString transcript = extractDeepgramBatchTranscript(decoded, [](const QString &error) {
                logger().e(QStringLiteral("[Deepgram] Failed to extract transcript from batch response"), error);
            });
            if (transcript.isEmpty()) {
                logger().w(QStringLiteral("[Deepgram] Batch response returned empty transcript"));
                co_return QStringList{QString()};
            }
            if (onProgress) onProgress(1.0);
            co_return QStringList{transcript};
        }
        // A status failure is decided by its status alone.
        const bool retryable = QList<int>{429, 500, 502, 503, 504}.contains(response.status);
        if (retryable && attempt < 2) {
            logger().w(QStringLiteral("[Deepgram] Retryable error %1, retrying in %2ms (attempt %3/3)")
                           .arg(response.status)
                           .arg(wait.count())
                           .arg(attempt + 1));
            co_await Clock::instance().sleep(wait);
            if (!self) co_return {};
            continue;
        }
        throw STTStateError(QStringLiteral("Deepgram batch request failed (%1): %2")
                                .arg(response.status)
                                .arg(redact(QString::fromUtf8(response.body))));
    }
    // Not reached, as the third pass either returns or throws, but it keeps the coroutine from
    // running off its end without a value.
    throw STTStateError(QStringLiteral("Unexpected end of retry loop"));
}
