/*
 * Streams audio to xAI over a WebSocket and also transcribes whole files over HTTPS with retries.
 * A live session runs initialize, connect, transcribeAudioStream, disconnect; connect returns once
 * the server has sent transcript.created. Socket signals settle one-shot waiters that the connect
 * and disconnect coroutines await, and transcripts, errors and status go out through the event
 * stream made in initialize. A generation number, raised whenever a socket is opened or dropped,
 * keeps an older socket's signals from touching the current state. Coroutines hold a QPointer to
 * the provider and check it after a suspension, because the provider may be deleted meanwhile.
 */
#include "features/speech/cloud/providers/xai_provider.h"

#include "features/speech/cloud/providers/cloud_provider_support.h"

#include "runtime/registered_service.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"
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
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

using namespace std::chrono_literals;
using json = nlohmann::json;

// A one-shot waiter of the current socket, completed or failed at most once.
struct XaiWaiter {
    // Several parties may hold the waiter through a shared_ptr; the socket's callbacks settle it
    // while a coroutine awaits it.
    AsyncEvent done;
    std::optional<QString> error;
    bool pending() const { return !done.isSet(); }
    void complete() { done.set(); }
    void fail(const QString &text) {
        if (done.isSet()) return;
        // The text is stored before the event is set, so whoever resumes on the event finds it. A
        // later complete() does not clear it.
        error = text;
        done.set();
    }
};

namespace {

const QString kTag = QStringLiteral("[xAI STT] ");

// Languages that may be named to the server; formatLanguage turns any other into none, and the
// request then carries no language.
const QStringList &supportedLanguages() {
    static const QStringList codes{"ar", "cs", "da", "nl", "en", "fil", "fr", "de", "hi", "id", "it", "ja", "ko",
                                   "mk", "ms", "fa", "pl", "pt", "ro", "ru", "es", "sv", "th", "tr", "vi"};
    return codes;
}

// Counts characters as a reader sees them: an "e" followed by a combining accent is 1 here but 2
// in QString::size(). An empty text gives 0.
int graphemeCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

using cloud_stt::percentQuery;

// Waits for `waiter`, at most `limit` when one is given; a failed waiter throws its error.
QCoro::Task<void> waitFor(std::shared_ptr<XaiWaiter> waiter, std::optional<std::chrono::milliseconds> limit,
                          QString timeoutText) {
    // Captures nothing and takes the waiter by value, so the coroutine's own frame keeps the
    // waiter alive even after the provider has replaced its pointer.
    auto wait = [](std::shared_ptr<XaiWaiter> w) -> QCoro::Task<void> {
        co_await w->done;
        if (w->error) throw STTConnectionError(*w->error);
    };
    if (!limit) {
        co_await wait(waiter);
        co_return;
    }
    try {
        QCoro::Task<void> bounded = withTimeout(wait(waiter), *limit);
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        // A timeout is turned into the same exception type as a failed waiter, so callers have one
        // type to catch.
        throw STTConnectionError(timeoutText);
    }
}

// xAI names no HTTP status: its failures are read by their words alone.
const cloud_stt::ConnectionFailureRules kFailureRules{
    false, {"401", "unauthorized", "invalid api key"}, {"429", "rate limit"}};

cloud_stt::ConnectionFailure failureOf(const QString &text) {
    return cloud_stt::classifyConnectionFailure(text, text, kFailureRules);
}

// A string comes out without its quotes, anything else as JSON text: the number 42 gives "42".
QString textOf(const json &value) { return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()); }

}  // namespace

XAIProvider::XAIProvider(SecureStorageService *storedKeys, QObject *parent) : STTProvider(parent), storedKeys_(storedKeys) {}

const cloud_stt::ConnectionFailureRules &XAIProvider::connectionFailureRules() { return kFailureRules; }

XAIProvider::~XAIProvider() {
    // The socket is detached first so that none of its signals reach a provider being destroyed.
    // The waiters are then failed, since nothing else would be left to settle them; they are null
    // until the first connect.
    if (channel_) channel_->disconnect(this);
    for (const auto &w : {readyWaiter_, doneWaiter_, openWaiter_})
        if (w) w->fail(QStringLiteral("xAI provider deleted"));
}

QString XAIProvider::id() const { return stt_catalog::kXai; }
QString XAIProvider::displayName() const { return QStringLiteral("xAI Grok"); }
QString XAIProvider::description() const { return QStringLiteral("xAI cloud transcription service"); }
std::vector<ConfigField> XAIProvider::configFields() const { return stt_catalog::xaiFields(); }
ProviderConfig XAIProvider::defaultConfig() const { return stt_catalog::xaiDefaults(); }
QCoro::Task<bool> XAIProvider::validateConfig(ProviderConfig config) const { co_return stt_catalog::validXai(config); }

// The keyterms last put into the URL are handed over with the text, so buildStreamingUri has to
// record them before the socket can report a failure.
QString XAIProvider::redact(const QString &text) const { return redactConnectionError(text, lastKeyterms_); }

// A key in the configuration wins over the stored one, and having neither throws. A setting that
// is absent or null leaves the member as it was; endpointingMs takes 300 but throws on 300.5 or
// "300".
QCoro::Task<void> XAIProvider::initialize(ProviderConfig config) {
    QPointer<XAIProvider> self(this);
    QString key = stt_catalog::textOf(config, "apiKey").value_or(QString());
    if (key.isEmpty()) {
        auto reading = cloud_stt::readStoredApiKey(storedKeys_, id());
        const cloud_stt::StoredApiKey stored = co_await std::move(reading);
        if (!self) co_return;
        if (stored.failure)
            logger().w(kTag + QStringLiteral("Failed to load API key from secure storage: ") + redact(*stored.failure));
        key = stored.key.value_or(QString());
    }
    if (key.isEmpty()) throw STTConfigurationError(QStringLiteral("xAI API key is required"));
    apiKey_ = checkedApiKey(key, displayName());
    model_ = stt_catalog::textOf(config, "model").value_or(QStringLiteral("grok-voice-transcribe-2.0"));
    if (config.contains("endpointingMs") && !config.at("endpointingMs").is_null()) {
        if (!config.at("endpointingMs").is_number_integer())
            throw STTConfigurationError(QStringLiteral("xAI setting endpointingMs must be a whole number"));
        endpointingMs_ = config.at("endpointingMs").get<int>();
    }
    if (config.contains("diarize") && !config.at("diarize").is_null()) {
        if (!config.at("diarize").is_boolean())
            throw STTConfigurationError(QStringLiteral("xAI setting diarize must be a flag"));
        diarize_ = config.at("diarize").get<bool>();
    }
    // Made once and kept by a repeated initialize, so existing listeners stay attached. Until it
    // exists, emitStatus and emitEvent do nothing.
    if (!events_) events_ = new TranscriptionEventStream(this);
    emitStatus(false);
}

void XAIProvider::emitStatus(bool transcribing) {
    if (events_) emit statusChanged(STTProviderStatus{connected_, transcribing});
}

void XAIProvider::emitEvent(const TranscriptionEvent &event) {
    if (events_) events_->add(event);
}

// Reduces a locale to its language part: "pt_BR" becomes "pt-BR" and then "pt", and "tl-PH"
// becomes "tl" and then "fil". An empty or unlisted language gives none.
std::optional<QString> XAIProvider::formatLanguage(const QString &meetingLanguage) {
    if (meetingLanguage.isEmpty()) return std::nullopt;
    QString code = meetingLanguage;
    code.replace(QLatin1Char('_'), QLatin1Char('-'));
    code = code.section(QLatin1Char('-'), 0, 0).toLower();
    if (code == QStringLiteral("tl")) code = QStringLiteral("fil");
    if (!supportedLanguages().contains(code)) return std::nullopt;
    return code;
}

// Empty terms and those above 50 graphemes are skipped and do not count towards the 100 kept.
// Order and duplicates are preserved, so earlier terms have priority when the URL runs out of
// room.
QStringList XAIProvider::keyterms(const QStringList &vocabulary) {
    QStringList out;
    for (const QString &raw : vocabulary) {
        const QString term = raw.trimmed();
        if (term.isEmpty() || graphemeCount(term) > 50) continue;
        out << term;
        if (out.size() >= 100) break;
    }
    return out;
}

// The language is optional: a lookup that throws is logged and read as none, as is a missing
// source, so neither a connect nor an upload fails over it.
QCoro::Task<std::optional<QString>> XAIProvider::formattedLanguage() {
    try {
        if (const auto &source = stt_user_context::meetingLanguageSource()) {
            auto reading = source();
            co_return formatLanguage(co_await std::move(reading));
        }
    } catch (...) {
        logger().w(kTag + QStringLiteral("Failed to resolve meeting language: ") +
                   exceptionText(std::current_exception()));
    }
    co_return std::nullopt;
}

// Yields an empty URL if the provider is deleted while the language is looked up; the caller must
// check for that before using the result.
QCoro::Task<QUrl> XAIProvider::buildStreamingUri() {
    QPointer<XAIProvider> self(this);
    lastKeyterms_.clear();
    QList<QPair<QString, QString>> query{{"model", model_},
                                         {"sample_rate", "16000"},
                                         {"encoding", "pcm"},
                                         {"interim_results", "true"},
                                         {"endpointing", QString::number(endpointingMs_)},
                                         {"diarize", diarize_ ? "true" : "false"}};
    const std::optional<QString> language = co_await formattedLanguage();
    if (!self) co_return QUrl();
    if (language) query.append({QStringLiteral("language"), *language});
    const QString prefix =
        cloud_stt::secureOrigin(DeploymentConfig::current().xaiApiBase, QStringLiteral("wss")) + QStringLiteral("/v1/stt?");
    QStringList taken;
    const QStringList candidates = keyterms(stt_user_context::vocabularyTerms().value_or(QStringList()));
    // Terms are added one by one while the whole address, with the language already in it, stays
    // within 8000 characters. The first term that would exceed this ends the loop, so a shorter
    // one after it is not tried.
    for (const QString &term : candidates) {
        auto withTerms = query;
        for (const QString &t : taken) withTerms.append({QStringLiteral("keyterm"), t});
        withTerms.append({QStringLiteral("keyterm"), term});
        if ((prefix + percentQuery(withTerms)).size() > 8000) break;
        taken << term;
    }
    lastKeyterms_ = taken;
    for (const QString &t : taken) query.append({QStringLiteral("keyterm"), t});
    // The prefix ends in "?", which counted towards the length above; it is dropped here because
    // setQuery supplies its own. The query is already encoded, hence strict mode.
    QUrl url(prefix.chopped(1));
    url.setQuery(percentQuery(query), QUrl::StrictMode);
    co_return url;
}

QCoro::Task<void> XAIProvider::connect() {
    if (connected_) co_return;
    QPointer<XAIProvider> self(this);
    // Must come before the new waiters are made, because closeChannel fails whichever waiters the
    // members hold. An earlier connect that is still waiting is cancelled this way.
    co_await closeChannel();
    if (!self) co_return;
    disconnectRequested_ = ready_ = socketClosed_ = closing_ = finalFlushed_ = chunkFinalWarned_ = false;
    pendingText_.clear();
    readyWaiter_ = std::make_shared<XaiWaiter>();
    doneWaiter_ = std::make_shared<XaiWaiter>();
    openWaiter_ = std::make_shared<XaiWaiter>();
    // Local copies keep this attempt tied to its own waiters when a later connect replaces the
    // members; the catch block compares openWaiter to tell whether the attempt is still the
    // current one.
    const auto readyWaiter = readyWaiter_;
    const auto openWaiter = openWaiter_;
    try {
        const QUrl url = co_await buildStreamingUri();
        if (!self) co_return;
        const quint64 generation = ++generation_;
        auto *socket = new SecureWebSocket(this);
        channel_ = socket;
        QObject::connect(socket, &SecureWebSocket::opened, this, [openWaiter] { openWaiter->complete(); });
        cloud_stt::forwardFrames(socket, this, [this, generation](const QByteArray &bytes, bool binary) {
            handleMessage(generation, bytes, binary);
        });
        QObject::connect(socket, &SecureWebSocket::errorOccurred, this, [this, generation](const QString &error) {
            if (generation == generation_) handleSocketError(error);
        });
        QObject::connect(socket, &SecureWebSocket::finished, this, [this, generation, openWaiter] {
            // Runs whatever the generation, as the waiter belongs to this very socket. It has no
            // effect once the socket has opened.
            openWaiter->fail(QStringLiteral("xAI socket closed during connect"));
            if (generation == generation_) handleSocketDone();
        });
        socket->open(url, {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey_.toUtf8()}},
                     std::chrono::milliseconds(10s));
        // No limit here, since open() was handed 10 s of its own. The wait for transcript.created
        // below has a separate 10 s.
        co_await waitFor(openWaiter, std::nullopt, QString());
        if (!self) co_return;
        co_await waitFor(readyWaiter, std::chrono::milliseconds(10s),
                         QStringLiteral("Timed out waiting for transcript.created"));
        if (!self) co_return;
        // The socket may close after readyWaiter was completed but before this coroutine resumes;
        // failing a settled waiter does nothing, so the flag is what reveals it.
        if (socketClosed_) throw STTConnectionError(QStringLiteral("xAI socket closed during connect"));
        connected_ = true;
        emitStatus(false);
        emitEvent(TranscriptionEvent::connected(id()));
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Failed to connect to xAI: ") + redact(QString::fromUtf8(e.what()));
        // A later connect may have taken over already; its socket and state are not this attempt's.
        if (self && openWaiter_ == openWaiter) {
            connected_ = false;
            // C++ does not allow co_await inside a catch handler, so the closing is started here
            // without waiting for it.
            fireAndForget(closeChannel(), kTag + QStringLiteral("Closing the socket failed"));
        }
        throw STTConnectionError(text);
    }
}

// Chunks are sent as binary frames just as they come, so they must match the 16000 Hz PCM
// announced in the URL. Audio that arrives before the session is ready or after disconnect has
// begun is dropped, not queued.
TranscriptionEventStream *XAIProvider::transcribeAudioStream(PcmAudioStream *audio) {
    cloud_stt::AudioSubscription::Handlers handlers;
    handlers.chunk = [this](const QByteArray &chunk) {
        if (connected_ && ready_ && !closing_ && channel_) channel_->sendBinary(chunk);
    };
    return audioSubscription_.begin(this, connected_, audio, events_.data(), false, std::move(handlers));
}

// None means the body is not a JSON object, while an absent or null "text" gives an empty string.
// A value of another type is kept as its JSON text, so {"text":5} reads as "5".
std::optional<QString> XAIProvider::readBatchText(const QByteArray &body) {
    const std::optional<json> parsed = JsonVariant::parseText<json>(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json &decoded = *parsed;
    const auto it = decoded.find("text");
    if (it == decoded.end() || it->is_null()) return QString();
    return textOf(*it).trimmed();
}

// Text that does not parse is still searched for a known type: a transcript.partial cut off in the
// middle is an invalidKnownEvent and is reported as an error, while other unreadable frames are
// merely logged. `decoded` may be null when just the kind is wanted.
XAIProvider::FrameKind XAIProvider::readServerFrame(const QByteArray &bytes, bool binary, json *decoded) {
    std::optional<json> message = binary ? std::nullopt : JsonVariant::parseText<json>(bytes);
    if (!message) {
        static const QRegularExpression known(
            QStringLiteral(R"re("type"\s*:\s*"(transcript\.partial|transcript\.created|transcript\.done|error)")re"));
        return !binary && known.match(QString::fromUtf8(bytes)).hasMatch() ? FrameKind::invalidKnownEvent
                                                                           : FrameKind::unrecognized;
    }
    if (!message->is_object()) return FrameKind::unrecognized;
    if (decoded) *decoded = std::move(*message);
    return FrameKind::event;
}

void XAIProvider::handleMessage(quint64 generation, const QByteArray &bytes, bool binary) {
    if (generation != generation_) return;
    json message;
    switch (readServerFrame(bytes, binary, &message)) {
    case FrameKind::invalidKnownEvent:
        reportInvalidServerEvent();
        return;
    case FrameKind::unrecognized:
        logger().w(kTag + QStringLiteral("Skipping unrecognized server event shape"));
        return;
    case FrameKind::event:
        break;
    }
    // The handlers throw on members of the wrong type, such as a numeric "text"; the catch below
    // turns that into an INVALID_SERVER_EVENT and the socket stays open.
    try {
        const json type = message.value("type", json());
        const std::string kind = type.is_string() ? type.get<std::string>() : std::string();
        if (kind == "transcript.created") {
            // Set before the waiter is completed, so a connect that resumes finds the session
            // ready for audio.
            ready_ = true;
            if (readyWaiter_) readyWaiter_->complete();
            emitEvent(TranscriptionEvent::metadataEvent(JsonVariant::parseTextOrThrow(bytes)));
        } else if (kind == "transcript.partial") {
            handleTranscript(message);
        } else if (kind == "transcript.done") {
            // Releases the wait in disconnect.
            if (doneWaiter_) doneWaiter_->complete();
        } else if (kind == "error") {
            handleServerError(message);
        } else {
            logger().w(kTag + QStringLiteral("Skipping unknown server event type"));
        }
    } catch (const std::exception &) {
        reportInvalidServerEvent();
    }
}

void XAIProvider::reportInvalidServerEvent() {
    logger().e(kTag + QStringLiteral("Invalid server event"));
    emitEvent(TranscriptionEvent::errorEvent(STTError(QStringLiteral("INVALID_SERVER_EVENT"),
                                                      QStringLiteral("Invalid xAI server event"),
                                                      STTErrorType::processing)));
    // Matters while connect is waiting, which then fails; after transcript.created the waiter is
    // already settled and the session goes on.
    if (readyWaiter_) readyWaiter_->fail(QStringLiteral("STTConnectionError: Invalid xAI server event"));
}

void XAIProvider::handleTranscript(const json &message) {
    // disconnect has already emitted the pending text as final, so a late transcript would repeat
    // it.
    if (finalFlushed_) return;
    QString text;
    if (message.contains("text") && !message.at("text").is_null()) {
        if (!message.at("text").is_string()) throw std::invalid_argument("text is not text");
        text = QString::fromStdString(message.at("text").get<std::string>());
    }
    // Compared with a JSON true, so 1 or "true" does not count. speech_final decides whether the
    // transcript goes out as final; is_final alone leaves it interim.
    const bool utteranceEnd = message.value("speech_final", json(false)) == json(true);
    const bool chunkFinal = message.value("is_final", json(false)) == json(true);
    if (utteranceEnd) {
        pendingText_.clear();
    } else {
        // Replaced, not appended: after "hel" and "hello" the pending text is "hello". disconnect
        // falls back on it when no transcript.done arrives in time.
        pendingText_ = text;
        if (chunkFinal && !chunkFinalWarned_) {
            chunkFinalWarned_ = true;
            logger().w(kTag + QStringLiteral("chunk final observed; verify utterance-final text still contains it"));
        }
    }
    // Words and duration are read leniently and not passed on.
    emitEvent(TranscriptionEvent::transcript(text, utteranceEnd));
    emitStatus(true);
}

void XAIProvider::handleServerError(const json &message) {
    const QString raw = message.contains("message") && !message.at("message").is_null()
                            ? textOf(message.at("message"))
                            : QStringLiteral("Unknown xAI error");
    const QString redacted = redact(raw);
    const QString code = message.contains("code") && !message.at("code").is_null() ? textOf(message.at("code"))
                                                                                   : QStringLiteral("XAI_ERROR");
    // Classified from the unredacted text with the code in front, so a numeric code 429 with the
    // message "slow down" is matched as "429 slow down". A connection result becomes processing,
    // because the error arrived as a message and leaves the connection flags alone.
    STTErrorType type = failureOf(code + QLatin1Char(' ') + raw).type;
    if (type == STTErrorType::connection) type = STTErrorType::processing;
    emitEvent(TranscriptionEvent::errorEvent(STTError(code, redacted, type)));
    if (readyWaiter_) readyWaiter_->fail(QStringLiteral("STTConnectionError: ") + redacted);
}

void XAIProvider::handleSocketError(const QString &error) {
    const QString text = redact(error);
    // Read from the raw text; xAI has no reconnect, so whether to retry is not asked.
    const cloud_stt::ConnectionFailure failure = failureOf(error);
    // The state changes before anything is emitted, so a listener that asks during the event finds
    // the provider disconnected. doneWaiter_ is left to handleSocketDone.
    connected_ = false;
    ready_ = false;
    socketClosed_ = true;
    emitStatus(false);
    emitEvent(TranscriptionEvent::errorEvent(STTError(failure.code, text, failure.type)));
    if (readyWaiter_) readyWaiter_->fail(text);
    if (openWaiter_) openWaiter_->fail(text);
}

void XAIProvider::handleSocketDone() {
    socketClosed_ = true;
    // A closed socket can send no transcript.done, so the waiter is completed here and disconnect
    // need not sit out its 2 s.
    if (doneWaiter_) doneWaiter_->complete();
    if (readyWaiter_) readyWaiter_->fail(QStringLiteral("STTConnectionError: xAI closed before transcript.created"));
    connected_ = false;
    ready_ = false;
    emitStatus(false);
    // During a requested disconnect this event is left to disconnect itself, which would otherwise
    // make it appear twice.
    if (!disconnectRequested_) emitEvent(TranscriptionEvent::disconnected());
}

// Everything that touches the members happens before the first suspension, so the rest can finish
// even if the provider is deleted or a new connect starts meanwhile.
QCoro::Task<void> XAIProvider::closeChannel() {
    SecureWebSocket *socket = channel_.data();
    channel_ = nullptr;
    ++generation_;  // the closed socket reports nothing more
    if (socket) socket->disconnect(this);
    // Nothing settles a connect's waits once its socket is detached: it fails now instead.
    const auto openWaiter = openWaiter_;
    // Both pointers are copied before either waiter is failed, because failing one may resume a
    // connect that changes the members. Waiters already settled are not affected.
    const auto readyWaiter = readyWaiter_;
    if (openWaiter) openWaiter->fail(QStringLiteral("xAI connect cancelled"));
    if (readyWaiter) readyWaiter->fail(QStringLiteral("xAI connect cancelled"));
    if (!socket) co_return;
    QPointer<SecureWebSocket> guard(socket);
    try {
        co_await socket->close(1000);
    } catch (...) {
    }
    if (guard) guard->deleteLater();
}

QCoro::Task<void> XAIProvider::disconnect() {
    QPointer<XAIProvider> self(this);
    // Both flags are set before the first wait: one keeps handleSocketDone from announcing the
    // end, the other stops further audio from following audio.done.
    disconnectRequested_ = true;
    closing_ = true;
    // Also the way to cancel a connect in progress, since closeChannel fails its waiters. No
    // status or disconnected event is sent from here.
    if (!connected_) {
        audioSubscription_.end();
        co_await closeChannel();
        co_return;
    }
    if (ready_ && channel_) {
        channel_->sendText(QStringLiteral(R"({"type":"audio.done"})"));
        try {
            // Gives the server up to 2 s to deliver its last transcripts; the socket and its
            // handlers stay in place meanwhile.
            co_await waitFor(doneWaiter_, std::chrono::milliseconds(2s), QStringLiteral("transcript.done"));
        } catch (const STTConnectionError &) {
            if (!self) co_return;
            logger().w(kTag + QStringLiteral("Timed out waiting for transcript.done"));
            if (!pendingText_.isEmpty()) {
                // Set before the emit so that handleTranscript ignores whatever still arrives.
                // With "hello" pending, listeners get "hello" as a final transcript.
                finalFlushed_ = true;
                emitEvent(TranscriptionEvent::transcript(pendingText_, true));
                pendingText_.clear();
            }
        }
        if (!self) co_return;
    }
    connected_ = false;
    ready_ = false;
    audioSubscription_.end();
    co_await closeChannel();
    if (!self) co_return;
    emitStatus(false);
    emitEvent(TranscriptionEvent::disconnected());
}

QCoro::Task<void> XAIProvider::dispose() {
    QPointer<XAIProvider> self(this);
    co_await disconnect();
    if (!self) co_return;
    // Comes last because disconnect still emits through these streams.
    cloud_stt::releaseStreams(audioSubscription_.output(), events_);
}

// ---- whole files ---------------------------------------------------------------------------------

namespace {
// Holds none unless a test sets it, and the limit is then kMaxBatchBytes. The value is shared by
// every provider in the process.
std::optional<qint64> &maxBatchOverride() {
    static std::optional<qint64> bytes;
    return bytes;
}

// Deletes the work file whatever way the call ends.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() { QFile::remove(path); }
};
}  // namespace

void XAIProvider::setMaxBatchBytesForTesting(std::optional<qint64> bytes) { maxBatchOverride() = bytes; }

// Needs the key from initialize but no connect. The work file has a fixed name, so calls that
// overlap need separate work directories.
QCoro::Task<QStringList> XAIProvider::transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                          QString workDirectory) {
    QPointer<XAIProvider> self(this);
    if (apiKey_.isEmpty()) throw STTConfigurationError(QStringLiteral("xAI API key is required"));
    const QString normalized = QDir(workDirectory).filePath(QStringLiteral("xai_batch.wav"));
    // Set up before the conversion starts, so a partly written file is removed too when the
    // conversion fails.
    RemoveOnExit cleanup{normalized};
    auto running = cloud_stt::normalizeForUpload(inputPath, normalized);
    const FfmpegExecutionResult result = co_await std::move(running);
    if (!self) co_return {};
    if (!result.succeeded())
        throw STTStateError(QStringLiteral("Failed to normalize audio for xAI: ") + result.diagnostics());
    // Measured on the normalized file, since that is what gets uploaded; a size equal to the limit
    // passes.
    if (QFileInfo(normalized).size() > maxBatchOverride().value_or(kMaxBatchBytes))
        throw STTStateError(QStringLiteral("xAI batch files cannot exceed 500 MB"));
    const std::optional<QString> language = co_await formattedLanguage();
    if (!self) co_return {};
    const QUrl url(cloud_stt::secureOrigin(DeploymentConfig::current().xaiApiBase, QStringLiteral("https")) +
                   QStringLiteral("/v1/stt"));
    // Up to three attempts, with 1000 << attempt giving waits of 1 s and then 2 s. The third
    // attempt does not wait: its failure is thrown.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto wait = std::chrono::milliseconds(1000 << attempt);
        // Built anew for each attempt, because sending reads the file device and a second send
        // needs one that starts at the beginning.
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        auto field = [multipart](const QByteArray &name, const QByteArray &value, const QByteArray &type = {}) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
            if (!type.isEmpty()) part.setHeader(QNetworkRequest::ContentTypeHeader, type);
            part.setBody(value);
            multipart->append(part);
        };
        field("model", model_.toUtf8());
        field("diarize", diarize_ ? "true" : "false");
        // "format" is sent only together with a language.
        if (language) {
            field("language", language->toUtf8());
            field("format", "true");
        }
        for (const QString &term : keyterms(stt_user_context::vocabularyTerms().value_or(QStringList())))
            field("keyterm", term.toUtf8(), "text/plain; charset=utf-8");
        // The form is the file's parent, so the file stays open as long as the form exists and
        // deleting the form closes it.
        auto *file = new QFile(normalized, multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            delete multipart;
            throw STTStateError(QStringLiteral("Failed to read normalized audio for xAI"));
        }
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           "form-data; name=\"file\"; filename=\"xai_batch.wav\"");
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        filePart.setBodyDevice(file);  // streamed from disk
        multipart->append(filePart);
        // A retry reports 0.5 again, so the progress may repeat this value.
        if (onProgress) onProgress(0.5);
        QNetworkRequest request = stt_http::request(url);
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + apiKey_.toUtf8());
        auto sending = stt_http::postMultipart(request, multipart,
                                               {std::chrono::milliseconds(900s), std::chrono::milliseconds(900s)});
        const stt_http::Response response = co_await std::move(sending);
        if (!self) co_return {};
        // No HTTP answer arrived. A timeout, or an error text that speaks of a socket, a
        // connection or closing, is worth another attempt; anything else is thrown at once.
        if (response.status == 0) {
            const QString lower = response.errorText.toLower();
            const bool retryable = response.timedOut || lower.contains(QLatin1String("socket")) ||
                                   lower.contains(QLatin1String("connection")) || lower.contains(QLatin1String("closed"));
            if (retryable && attempt < 2) {
                co_await Clock::instance().sleep(wait);
                if (!self) co_return {};
                continue;
            }
            throw STTStateError(redact(response.errorText));
        }
        if (response.status >= 400) {
            // Only 429 and 503 are tried again; a 401, for example, throws immediately with just
            // the status in its text.
            if ((response.status == 429 || response.status == 503) && attempt < 2) {
                co_await Clock::instance().sleep(wait);
                if (!self) co_return {};
                continue;
            }
            throw STTStateError(QStringLiteral("xAI batch request failed (%1)").arg(response.status));
        }
        if (onProgress) onProgress(0.9);
        const std::optional<QString> read = readBatchText(response.body);
        if (!read) throw STTStateError(QStringLiteral("xAI batch response is not a JSON object"));
        const QString text = *read;
        if (onProgress) onProgress(1.0);
        co_return QStringList{text};
    }
    // Each pass returns, throws or continues, and the last one cannot continue, so control does
    // not get here as long as the retry tests match the loop's limit.
    throw STTStateError(QStringLiteral("Unexpected end of xAI batch retry loop"));
}
