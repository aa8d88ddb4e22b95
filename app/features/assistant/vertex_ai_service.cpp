/*
 * Sends requests straight to Vertex AI through the Firebase client, either whole or streamed, and
 * retries failures that look temporary. An instance must be initialized first: that step creates
 * the client and sets the model and location which both kinds of request then use. Each request is
 * converted to a JSON payload once, and the same bytes serve every attempt. Whole answers and
 * streamed chunks share one text extractor, while streamed bytes first pass through the event
 * decoder under a watch that aborts silent or withdrawn exchanges. Each attempt that succeeds or
 * fails on its own is audited, and one terminal line closes the request.
 */
#include "features/assistant/vertex_ai_service.h"

#include <QPointer>
#include <QRegularExpression>

#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/vertex_ai.h>

#include "runtime/clock.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Writes one key=value line per event. The location is empty until initialization succeeds, and is
// then logged as "unknown". Callers pass an error type or a fixed word as errorKind, not the
// error's message.
void audit(const char *event, const QString &location, int attempt, const QString &outcome, const QString &errorKind, qint64 elapsedMs) {
    logger().i(QStringLiteral("%1 route=direct-client location=%2 attempt=%3 outcome=%4 errorKind=%5 elapsedMs=%6")
                   .arg(QString::fromLatin1(event), location.isEmpty() ? QStringLiteral("unknown") : location)
                   .arg(attempt)
                   .arg(outcome, errorKind)
                   .arg(elapsedMs));
}

// One streamed attempt's exchange, aborted when the caller withdraws or when nothing arrives for
// the cloud proxy's whole-call limit (also while the headers are awaited).
class StreamAttemptWatch {
public:
    // The clock starts here, before any exchange exists, so time spent waiting for the headers
    // counts as silence too.
    StreamAttemptWatch() : timer_(Clock::instance().createTimer()) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &ClockTimer::timeout, timer_, [this] {
            // The flag is set before the abort, so code that runs because of the abort already
            // finds stalled() true. If no exchange is attached yet, attach reads the flag and
            // aborts then.
            stalled_ = true;
            if (exchange_) exchange_->abort();
        });
        timer_->start(FirebaseProxyServiceBase::kCallLimit);
    }
    ~StreamAttemptWatch() {
        // The timeout handler captures `this`, and deleteLater keeps the timer alive for a while
        // after this object is gone. Stopping it first prevents a timeout on a destroyed watch.
        timer_->stop();
        timer_->deleteLater();  // may be inside its own timeout
    }
    // A copy would release the same timer twice, and the handler would still point at the first
    // object.
    StreamAttemptWatch(const StreamAttemptWatch &) = delete;
    StreamAttemptWatch &operator=(const StreamAttemptWatch &) = delete;

    // Called as soon as the exchange exists and again once it is open. A stall or withdrawal that
    // came earlier had nothing to abort, so it is carried out here. Passing null detaches a
    // finished exchange.
    void attach(firebase::HttpFunctionStream *exchange) {
        exchange_ = exchange;
        if (exchange && (stalled_ || withdrawn_)) exchange->abort();
    }
    // Restarts the full limit, which makes it a bound on the silence between two reads and not on
    // the whole answer. After a stall the timer stays off, as the exchange is already being
    // aborted.
    void heard() {
        if (!stalled_) timer_->start(FirebaseProxyServiceBase::kCallLimit);
    }
    // The flag stays set, so an exchange attached after the withdrawal is aborted too.
    void withdraw() {
        withdrawn_ = true;
        if (exchange_) exchange_->abort();
    }
    bool stalled() const { return stalled_; }

private:
    ClockTimer *timer_;
    // The streaming coroutine owns the exchange and may destroy it while the watch still exists;
    // the QPointer then reads as null.
    QPointer<firebase::HttpFunctionStream> exchange_;
    bool stalled_ = false;
    bool withdrawn_ = false;
};

// Doubles with each attempt up to ten seconds: attempt 2 waits 2000 ms, attempt 3 waits 4000 ms,
// and attempt 5 would reach 16000 ms but is cut to 10000 ms. `attempt` must be at least 1, because
// a negative shift is undefined; the callers start at 2.
std::chrono::milliseconds backoffBefore(int attempt) { return std::chrono::milliseconds(std::min(1000 * (1 << (attempt - 1)), 10'000)); }

}  // namespace

VertexAIService::VertexAIService(firebase::FirebaseApp *app) : app_(app) {}
VertexAIService::~VertexAIService() = default;

// A location from the settings wins; the built-in one applies only when that setting is empty.
QString VertexAIService::getLocationForRegion(bool isEu) {
    const QString configured = isEu ? Settings::instance().vertexLocationEU() : Settings::instance().vertexLocation();
    if (!configured.isEmpty()) return configured;
    return isEu ? QStringLiteral("europe-west4") : QStringLiteral("us-east5");
}

// Sets client, model and location together or leaves all three empty. A failed second call
// therefore also drops the client of an earlier successful one, and later requests throw until
// initialization succeeds again.
QCoro::Task<void> VertexAIService::initialize(QString location) {
    try {
        if (!app_) throw std::logic_error("Firebase must be initialized before using VertexAI Service");
        const QString model = Settings::instance().vertexModel();
        if (model.isEmpty()) throw std::invalid_argument("Vertex AI model must be specified in settings");
        // Accepts lower-case letters, digits and hyphens only: "us-east5" passes, while an empty
        // string or "US-East5" does not. In this pattern \z marks the very end, whereas $ would
        // also accept a trailing line break.
        static const QRegularExpression valid(QStringLiteral("^[a-z0-9-]+\\z"));
        if (!valid.match(location).hasMatch()) throw std::invalid_argument(("Invalid Vertex AI location format: " + location).toStdString());
        logger().i(QStringLiteral("Initializing VertexAI Service with model: %1, location: %2").arg(model, location));
        client_ = std::make_unique<firebase::VertexAiClient>(*app_, location);
        model_ = model;
        location_ = location;
        logger().i(QStringLiteral("VertexAI Service initialized successfully"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to initialize VertexAI Service: ") + QString::fromUtf8(e.what()));
        client_.reset();
        model_.clear();
        location_.clear();
        throw;
    }
    // Nothing is awaited here; this statement is what makes the function a coroutine, so its
    // errors reach the caller through the returned task.
    co_return;
}

// Collects system messages apart from the conversation turns, then writes the turns in their
// original order. With system messages "A" and "B" and a user message "Hi", the result is one user
// entry holding A, B and Hi separated by blank lines. With `categoryOnly`, an unknown role is
// logged without its name.
ordered_json VertexAIService::convertRequestToContent(const Request &request, bool categoryOnly) {
    QStringList systemTexts;
    std::vector<std::pair<QString, QString>> turns;
    for (const Message &m : request.messages) {
        // Blank messages are dropped before the check for turns below, so a request made up only
        // of blank and system messages is refused.
        if (trimWhitespace(m.content).isEmpty()) continue;
        const QString role = m.role.toLower().trimmed();
        if (role == QLatin1String("system")) {
            systemTexts << m.content;
            logger().d(QStringLiteral("Collected system message"));
        } else {
            turns.emplace_back(role, m.content);
        }
    }
    if (turns.empty()) throw std::invalid_argument("Request must contain at least one non-system message");
    ordered_json contents = ordered_json::array();
    for (std::size_t i = 0; i < turns.size(); ++i) {
        // A copy, so adding the system text below leaves `turns` unchanged.
        auto [role, text] = turns[i];
        if (i == 0 && !systemTexts.isEmpty() && (role == QLatin1String("user") || role.isEmpty())) {
            text = systemTexts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + text;
            logger().d(QStringLiteral("Prepended %1 system message(s) to first user message").arg(systemTexts.size()));
        }
        // The payload uses just two roles: "assistant" and "model" become "model", and everything
        // else is sent as "user".
        QString wireRole = QStringLiteral("user");
        if (role == QLatin1String("assistant") || role == QLatin1String("model")) wireRole = QStringLiteral("model");
        else if (role.isEmpty()) logger().d(QStringLiteral("No role specified for message at index %1, defaulting to user").arg(i));
        else if (role != QLatin1String("user"))
            logger().w(categoryOnly ? QStringLiteral("Unknown message role, defaulting to user")
                                    : QStringLiteral("Unknown role \"%1\", defaulting to user").arg(role));
        ordered_json entry = ordered_json::object();
        entry["role"] = wireRole.toStdString();
        entry["parts"] = ordered_json::array({ordered_json{{"text", text.toStdString()}}});
        contents.push_back(std::move(entry));
    }
    ordered_json body = ordered_json::object();
    body["contents"] = std::move(contents);
    // A request for zero or fewer tokens is raised to 1, and one above the maximum is lowered to
    // it.
    body["generationConfig"] = ordered_json{{"maxOutputTokens", std::clamp(request.maxTokens, 1, kMaxOutputTokens)}};
    return body;
}

// Judges an error by its type first and then by words in its lower-cased message. Rewording a
// message thrown in this class can therefore change whether it is retried.
bool VertexAIService::shouldRetry(const std::exception_ptr &error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const firebase::VertexAiAppCheckException &) {
        return false;
    } catch (const firebase::FirebaseException &e) {
        const QString lower = QString::fromUtf8(e.what()).toLower();
        for (const char *s : {"unavailable", "resource-exhausted", "internal", "deadline-exceeded", "cancelled", "unknown"})
            if (lower.contains(QLatin1String(s))) return true;
        return false;
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what()).toLower();
    } catch (...) {
        return false;
    }
    // The refusing words are tested first, so "invalid timeout" is not retried although it
    // contains "timeout". "Model returned empty response" matches neither list and is not retried
    // either.
    for (const char *s : {"invalid", "validation", "bad request", "permission"})
        if (text.contains(QLatin1String(s))) return false;
    for (const char *s : {"unavailable", "timeout", "internal", "deadline"})
        if (text.contains(QLatin1String(s))) return true;
    return false;
}

// Joins the text parts of the first candidate, so parts "Hel" and "lo" give "Hello". An unexpected
// shape yields an empty string instead of an error: the whole request treats that as a failure,
// and the stream skips the chunk.
QString VertexAIService::responseText(const json &response) {
    QString out;
    if (!response.is_object()) return out;
    const auto candidates = response.find("candidates");
    if (candidates == response.end() || !candidates->is_array() || candidates->empty()) return out;
    const json &first = (*candidates)[0];
    if (!first.is_object() || !first.contains("content") || !first["content"].is_object()) return out;
    const json &content = first["content"];
    if (!content.contains("parts") || !content["parts"].is_array()) return out;
    for (const json &part : content["parts"])
        if (part.is_object() && part.contains("text") && part["text"].is_string()) out += QString::fromStdString(part["text"].get<std::string>());
    return out;
}

// Returns the text of the first attempt that succeeds, or throws the last failure. With a `scope`,
// the request also stops as soon as a scope check throws, and error messages stay out of the log
// in favour of type names.
QCoro::Task<QString> VertexAIService::sendRequestNoStream(Request request, std::shared_ptr<ReferenceRequestScope> scope) {
    const qint64 started = Clock::instance().monotonicMs();
    // Stays 0 until the loop starts, which lets the end of the function recognize a failure that
    // came before any attempt.
    int attempt = 0;
    QString outcome = QStringLiteral("error");
    QString errorKind = QStringLiteral("StateError");
    std::exception_ptr failure;
    try {
        if (scope) co_await scope->afterAwait();
        if (!client_) throw std::logic_error("VertexAIService not initialized. Call initialize() first.");
        if (request.messages.empty()) throw std::invalid_argument("Request must contain at least one message");
        ordered_json body;
        try {
            body = convertRequestToContent(request, scope != nullptr);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Failed to convert request to Content format: ") + (scope ? LogError::typeNameOf(e) : QString::fromUtf8(e.what())));
            throw;
        }
        const QByteArray payload = QByteArray::fromStdString(body.dump());
        for (attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            if (scope) scope->check();
            if (attempt >= 2) {
                co_await Clock::instance().sleep(backoffBefore(attempt));
                // Checked again because the scope may have ended during the back-off.
                if (scope) scope->check();
            }
            const qint64 attemptStart = Clock::instance().monotonicMs();
            std::exception_ptr attemptFailure;
            try {
                if (scope) scope->check();
                const QByteArray answer = co_await client_->generateContent(model_, payload);
                if (scope) co_await scope->afterAwait();
                // An undecodable answer becomes a discarded value, which is no object, so
                // responseText returns nothing and the next line reports an empty response.
                const QString text = responseText(JsonVariant::parseText<json>(answer).value_or(json(json::value_t::discarded)));
                if (text.isEmpty()) throw std::logic_error("Model returned empty response");
                audit("vertex_direct_attempt", location_, attempt, QStringLiteral("success"), QStringLiteral("none"),
                      Clock::instance().monotonicMs() - attemptStart);
                outcome = QStringLiteral("success");
                errorKind = QStringLiteral("none");
                // Success writes its terminal line here and returns, so the code after the outer
                // try block handles failures only.
                audit("vertex_direct_terminal", location_, attempt, outcome, errorKind, Clock::instance().monotonicMs() - started);
                co_return text;
            } catch (...) {
                attemptFailure = std::current_exception();
            }
            // C++ does not allow co_await inside a catch handler, hence the stored exception. An
            // ended scope throws here, before the retry decision, and so is never retried.
            if (scope) co_await scope->afterAwait();
            const bool retry = attempt < kMaxAttempts && shouldRetry(attemptFailure);
            const QString kind = LogError::typeNameOf(attemptFailure);
            audit("vertex_direct_attempt", location_, attempt, retry ? QStringLiteral("retry") : QStringLiteral("error"), kind,
                  Clock::instance().monotonicMs() - attemptStart);
            if (!retry) {
                outcome = QStringLiteral("error");
                errorKind = kind;
                logger().e(QStringLiteral("VertexAI request failed permanently after %1 attempts. Error type: %2").arg(attempt).arg(kind));
                // Goes to the outer handler, which leaves the terminal audit line to be written in
                // one place.
                std::rethrow_exception(attemptFailure);
            }
            logger().w(QStringLiteral("Request failed, will retry... Attempt %1/%2. Error: %3").arg(attempt).arg(kMaxAttempts).arg(kind));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A scope check or a failure before the loop does not set errorKind, so it is taken from the
    // stored exception in those cases.
    if (scope || attempt == 0) errorKind = LogError::typeNameOf(failure);
    audit("vertex_direct_terminal", location_, std::min(attempt, kMaxAttempts), QStringLiteral("error"), errorKind,
          Clock::instance().monotonicMs() - started);
    std::rethrow_exception(failure);
}

// Streams the answer text into the sink, opening a new exchange for each attempt. Setting
// `invalidated`, which may be null, ends the request as cancelled and rules out further attempts.
QCoro::Task<void> VertexAIService::streamResponses(LlmStreamSink sink, Request request, std::shared_ptr<AsyncEvent> invalidated) {
    const qint64 started = Clock::instance().monotonicMs();
    int attempt = 0;
    // "cancelled" is the starting value because the withdrawal paths throw without setting an
    // outcome; success and permanent failure overwrite it.
    QString outcome = QStringLiteral("cancelled");
    QString errorKind = QStringLiteral("cancelled");
    std::exception_ptr failure;
    try {
        if (!client_) throw std::logic_error("VertexAIService not initialized. Call initialize() first.");
        if (request.messages.empty()) throw std::invalid_argument("Request must contain at least one message");
        ordered_json body;
        try {
            body = convertRequestToContent(request);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Failed to convert request to Content format: ") + QString::fromUtf8(e.what()));
            throw;
        }
        const QByteArray payload = QByteArray::fromStdString(body.dump());
        for (attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            if (attempt >= 2) co_await Clock::instance().sleep(backoffBefore(attempt));
            // Placed after the back-off, so a withdrawal during the sleep is noticed before a new
            // exchange is opened.
            if (invalidated && invalidated->isSet()) throw LLMException(QStringLiteral("Request cancelled"), false, QStringLiteral("cancelled"));
            const qint64 attemptStart = Clock::instance().monotonicMs();
            std::exception_ptr attemptFailure;
            bool withdrawn = false;
            // Each attempt gets a fresh watch with its own timer and flags, so a stall in one
            // attempt does not count against the next.
            auto watch = std::make_shared<StreamAttemptWatch>();
            try {
                if (invalidated)
                    invalidated->onSet([weak = std::weak_ptr<StreamAttemptWatch>(watch)] {
                        if (auto w = weak.lock()) w->withdraw();
                    });
                // Hands over the exchange while its headers are still awaited, so it can be
                // aborted during that wait.
                std::function<void(firebase::HttpFunctionStream *)> onStarted = [watch](firebase::HttpFunctionStream *s) { watch->attach(s); };
                QCoro::Task<std::unique_ptr<firebase::HttpFunctionStream>> opening = client_->streamGenerateContent(model_, payload, onStarted);
                std::unique_ptr<firebase::HttpFunctionStream> stream = co_await std::move(opening);
                watch->attach(stream.get());
                ProxySseDecoder sse;
                bool ended = false;
                for (;;) {
                    json chunk;
                    // The decoder is emptied before more bytes are read, as one read may hold
                    // several chunks or only part of one.
                    const auto status = sse.next(&chunk);
                    if (status == ProxySseDecoder::Status::Chunk) {
                        const QString text = responseText(chunk);
                        if (text.isEmpty()) continue;
                        sink.buffer->append(text);
                        if (sink.onUpdate) sink.onUpdate();
                        if (sink.onPiece) sink.onPiece(text);
                        continue;
                    }
                    // A malformed last line (read only once the body has ended) fails the attempt too.
                    if (status == ProxySseDecoder::Status::Malformed) throw firebase::FirebaseException(QStringLiteral("firebase_vertexai"), QStringLiteral("internal"), QStringLiteral("Malformed stream"));
                    // After the body has ended, the loop runs until the decoder wants more input,
                    // so a last line without a line break is still delivered.
                    if (status == ProxySseDecoder::Status::Done || ended) break;
                    std::optional<QByteArray> bytes;
                    try {
                        bytes = co_await stream->read();
                    } catch (const firebase::FirebaseException &) {
                        // Records that the read failed after a withdrawal, so the abort is
                        // reported as a cancellation and not as a network error.
                        if (invalidated && invalidated->isSet()) withdrawn = true;
                        throw;
                    }
                    if (!bytes) {
                        sse.endOfInput();
                        ended = true;
                        continue;
                    }
                    // Any bytes count as a sign of life, even when they hold no complete chunk or
                    // no text.
                    watch->heard();
                    sse.append(*bytes);
                }
                // Detached on success, so a later timeout or withdrawal no longer aborts the
                // finished exchange.
                watch->attach(nullptr);
                audit("vertex_direct_attempt", location_, attempt, QStringLiteral("success"), QStringLiteral("none"),
                      Clock::instance().monotonicMs() - attemptStart);
                outcome = QStringLiteral("success");
                errorKind = QStringLiteral("none");
                audit("vertex_direct_terminal", location_, attempt, outcome, errorKind, Clock::instance().monotonicMs() - started);
                co_return;
            } catch (...) {
                attemptFailure = std::current_exception();
            }
            // Tested before the stall and retry rules, so a withdrawn request is never retried,
            // whatever error the abort produced.
            if (withdrawn || (invalidated && invalidated->isSet())) {
                audit("vertex_direct_attempt", location_, attempt, QStringLiteral("cancelled"), QStringLiteral("cancelled"),
                      Clock::instance().monotonicMs() - attemptStart);
                throw LLMException(QStringLiteral("Request cancelled"), false, QStringLiteral("cancelled"));
            }
            // A silent exchange ends as a deadline; the retry rules then apply as to any other.
            if (watch->stalled())
                attemptFailure = std::make_exception_ptr(firebase::FirebaseException(
                    QStringLiteral("firebase_vertexai"), QStringLiteral("deadline-exceeded"),
                    QStringLiteral("No data for %1 s").arg(FirebaseProxyServiceBase::kCallLimit.count())));
            // The last permitted attempt is never marked for retry, so the loop ends by returning
            // or throwing.
            const bool retry = attempt < kMaxAttempts && shouldRetry(attemptFailure);
            const QString kind = LogError::typeNameOf(attemptFailure);
            audit("vertex_direct_attempt", location_, attempt, retry ? QStringLiteral("retry") : QStringLiteral("error"), kind,
                  Clock::instance().monotonicMs() - attemptStart);
            if (!retry) {
                outcome = QStringLiteral("error");
                errorKind = kind;
                logger().e(QStringLiteral("VertexAI streaming request failed permanently after %1 attempts. Error type: %2").arg(attempt).arg(kind));
                std::rethrow_exception(attemptFailure);
            }
            logger().w(QStringLiteral("Streaming request failed, will retry... Attempt %1/%2. Error: %3").arg(attempt).arg(kMaxAttempts).arg(kind));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers failures before the first attempt, such as a missing client, which would otherwise be
    // audited with the initial "cancelled".
    if (attempt == 0 && !LlmErrorMessageResolver::isCancellation(failure)) {
        outcome = QStringLiteral("error");
        errorKind = LogError::typeNameOf(failure);
    }
    audit("vertex_direct_terminal", location_, std::min(attempt, kMaxAttempts), outcome, errorKind, Clock::instance().monotonicMs() - started);
    std::rethrow_exception(failure);
}
