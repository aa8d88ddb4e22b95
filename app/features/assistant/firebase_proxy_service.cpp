/*
 * Sends AI and mail requests to regional cloud endpoints and turns the replies into JSON, a stream
 * of chunks or typed exceptions. An AI request first gets its region and metadata, then goes out
 * as a plain call, a scoped call that its owner can expire, or a chunk stream. All three send
 * through one regional fallback, which tries the next URL only after a failed connection or a 5xx
 * reply without the proxy stamp. They share the process-wide environment, which has to be set
 * first: until then regions resolve to Eu and sending fails as not authenticated. Time limits and
 * cancellation work by setting a flag and then aborting the exchange, so the code that catches the
 * abort can tell why it happened.
 */
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/ports.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>
#include <utility>
#include <QPointer>
#include <QUrl>

#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/functions.h>
#include <firebase/http_stream.h>

#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/shared_task.h"
#include "core/config/firebase_config.h"
#include "core/ai/llm_exception.h"
#include "core/ai/llm_transport_errors.h"
#include "runtime/logger.h"
#include "core/text/text_whitespace.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// One environment for the whole process, empty until setEnvironment replaces it.
ProxyEnvironment &environmentSlot() {
    static ProxyEnvironment environment;
    return environment;
}

LLMException cancelledError() { return LLMException(QStringLiteral("Request cancelled"), false, QStringLiteral("cancelled")); }

// Payloads nested deeper than the limit are undecodable (the decoded value would be freed
// recursively).
std::optional<json> decodeJson(QByteArrayView text) {
    return JsonVariant::parseText<json>(std::string_view(text.data(), std::size_t(text.size())));
}

// Aborts an exchange when a Clock deadline passes; records that it did.
class Deadline {
public:
    // A negative limit becomes 0 and fires on the next timer turn. The timer's callback holds this
    // object's address, so a Deadline has to stay where it was built.
    Deadline(Clock::Duration limit, std::function<void()> onExpired) : timer_(Clock::instance().createTimer()) {
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &ClockTimer::timeout, [this, onExpired = std::move(onExpired)] {
            // Set before the callback, because aborting may resume the waiting coroutine at once
            // and its catch block asks expired().
            expired_ = true;
            onExpired();
        });
        timer_->start(std::max(Clock::Duration(0), limit));
    }
    ~Deadline() {
        timer_->stop();
        timer_.release()->deleteLater();  // may end inside its own signal
    }
    bool expired() const { return expired_; }

private:
    std::unique_ptr<ClockTimer> timer_;
    bool expired_ = false;
};

QList<std::pair<QByteArray, QByteArray>> proxyHeaders(const QString &token, bool streamed) {
    QList<std::pair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + token.toUtf8()},
                                                     {"Content-Type", "application/json; charset=utf-8"}};
    if (streamed) headers.emplace_back(QByteArray("Accept"), QByteArray("text/event-stream"));
    return headers;
}

// A missing uid hook, nobody signed in and a missing token hook all end in the same exception,
// before any network work. An exception from a hook itself passes through.
QCoro::Task<QString> requireToken() {
    const ProxyEnvironment &env = FirebaseProxyServiceBase::environment();
    if (!env.signedInUid || !env.signedInUid() || !env.idToken) throw std::runtime_error("User not authenticated");
    co_return co_await env.idToken();
}

}  // namespace

// ---- environment and regions

void FirebaseProxyServiceBase::setEnvironment(ProxyEnvironment environment) { environmentSlot() = std::move(environment); }

// Refers to the live slot, so a lookup made for each attempt sees an environment that was set in
// between.
const ProxyEnvironment &FirebaseProxyServiceBase::environment() { return environmentSlot(); }

// Every gap leads to Eu: a missing hook, no user, no known storage region, or a hook that throws.
DataProtectionRegion FirebaseProxyServiceBase::resolveCurrentRegion() {
    try {
        const ProxyEnvironment &env = environment();
        if (!env.signedInUid || !env.storageRegionForUid) return DataProtectionRegion::Eu;
        const std::optional<QString> uid = env.signedInUid();
        if (!uid) return DataProtectionRegion::Eu;
        return env.storageRegionForUid(*uid).value_or(DataProtectionRegion::Eu);
    } catch (...) {
        return DataProtectionRegion::Eu;
    }
}

// The stored preference can only move a user towards Eu. Storage Us with preference Eu gives Eu,
// storage Us with no preference gives Us, and storage Eu gives Eu without reading the preference.
// A uid passed in is used as it is; otherwise the signed-in user is asked.
DataProtectionRegion FirebaseProxyServiceBase::resolvePortkeyAiRegion(std::optional<QString> uid) {
    const ProxyEnvironment &env = environment();
    if (!uid) {
        try {
            if (env.signedInUid) uid = env.signedInUid();
        } catch (...) {
            uid.reset();
        }
    }
    if (!uid) return DataProtectionRegion::Eu;
    std::optional<DataProtectionRegion> storage;
    // A failed lookup counts as an unknown region, which the next check turns into Eu.
    try {
        if (env.storageRegionForUid) storage = env.storageRegionForUid(*uid);
    } catch (...) {
        storage.reset();
    }
    if (!storage || *storage == DataProtectionRegion::Eu) return DataProtectionRegion::Eu;
    try {
        const std::optional<DataProtectionRegion> stored =
            env.storedDataProtectionRegion ? env.storedDataProtectionRegion(*uid) : std::nullopt;
        if (stored == DataProtectionRegion::Eu) return DataProtectionRegion::Eu;
        return *storage;
    } catch (...) {
        // A preference for Eu cannot be ruled out when the read fails, so the storage region is
        // not used here.
        logger().w(QStringLiteral("Portkey AI region preference read failed for %1; routing to EU").arg(*uid));
        return DataProtectionRegion::Eu;
    }
}

// The caller's other keys are kept, while the three region keys overwrite any of the same name.
// Metadata that is not an object is dropped. For Us the result has gdpr_mode false and ccpa_mode
// true.
ordered_json FirebaseProxyServiceBase::buildRegionMetadata(const std::optional<ordered_json> &metadata,
                                                           std::optional<DataProtectionRegion> region) {
    const DataProtectionRegion r = region.value_or(resolveCurrentRegion());
    ordered_json out = metadata && metadata->is_object() ? *metadata : ordered_json::object();
    out["data_region"] = dataProtectionRegionName(r).toStdString();
    out["gdpr_mode"] = r == DataProtectionRegion::Eu;
    out["ccpa_mode"] = r == DataProtectionRegion::Us;
    return out;
}

// Gives the URLs in the order they are tried; "proxyPortkey" is looked up as "proxyPortkeyHttp". A
// missing primary throws even if a fallback exists, and a fallback equal to the primary is left
// out so that one endpoint is not tried twice.
QStringList FirebaseProxyServiceBase::cloudRunUrlsForFunction(const QString &functionName, DataProtectionRegion region) {
    const QString name = functionName + QStringLiteral("Http");
    const std::optional<QString> primary = FirebaseConfig::getCloudRunUrl(name, region);
    if (!primary) throw std::runtime_error(("Cloud Run URL not configured for function: " + name).toStdString());
    const std::optional<QString> fallback = FirebaseConfig::getFallbackCloudRunUrl(name, region);
    if (fallback && *fallback != *primary) return {*primary, *fallback};
    return {*primary};
}

namespace {

// Gives nothing for a header that cannot be used, and the caller then sends the region metadata
// alone. A non-string or empty value passes silently; bad JSON and JSON that is not an object are
// logged without their content.
std::optional<ordered_json> decodeMetadataHeader(const ordered_json &value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    ordered_json decoded = JsonVariant::parseText(text).value_or(ordered_json(ordered_json::value_t::discarded));
    if (decoded.is_discarded()) {
        logger().w(QStringLiteral("Failed to parse x-portkey-metadata header; using region metadata: invalid JSON"));
        return std::nullopt;
    }
    if (!decoded.is_object()) {
        logger().w(QStringLiteral("Ignoring non-object x-portkey-metadata header; using region metadata"));
        return std::nullopt;
    }
    return decoded;
}

}  // namespace

PortkeyRequest FirebaseProxyServiceBase::buildPortkeyRequest(const ordered_json &body, const ordered_json &headers) {
    // Resolved once and returned with the payload, so the body metadata, the header metadata and
    // the endpoint agree even if the user's region changes later.
    const DataProtectionRegion region = resolvePortkeyAiRegion();
    // The body has to be an object or null: null turns into an object when the metadata is set,
    // while other JSON types throw there.
    ordered_json enriched = body;
    std::optional<ordered_json> existing;
    if (body.is_object() && body.contains("metadata") && body["metadata"].is_object()) existing = body["metadata"];
    enriched["metadata"] = buildRegionMetadata(existing, region);
    ordered_json outHeaders = headers.is_object() ? headers : ordered_json::object();
    std::optional<ordered_json> decoded;
    if (outHeaders.contains("x-portkey-metadata")) decoded = decodeMetadataHeader(outHeaders["x-portkey-metadata"]);
    // The header carries the metadata as JSON text, whereas the body holds it as an object. A
    // header of {"a":1} keeps "a" and gains the region keys.
    outHeaders["x-portkey-metadata"] = buildRegionMetadata(decoded, region).dump();
    ordered_json payload = ordered_json::object();
    payload["endpoint"] = "/v1/chat/completions";
    payload["method"] = "POST";
    payload["body"] = std::move(enriched);
    payload["headers"] = std::move(outHeaders);
    return {region, std::move(payload)};
}

// ---- errors

QString FirebaseProxyServiceBase::parseErrorResponse(int status, const QByteArray &text) {
    // A non-null "error" is taken before "message", and only a non-empty string counts.
    // {"error":null,"message":"Too many"} gives "Too many". An "error" that is an object or an
    // empty string does not fall back to "message"; the text below is built from the raw body
    // instead.
    if (auto decoded = decodeJson(text); decoded && decoded->is_object()) {
        const json &o = *decoded;
        const json *taken = nullptr;
        if (o.contains("error") && !o["error"].is_null()) taken = &o["error"];
        else if (o.contains("message")) taken = &o["message"];
        if (taken && taken->is_string() && !taken->get<std::string>().empty()) return QString::fromStdString(taken->get<std::string>());
    }
    const QString body = QString::fromUtf8(text);
    if (body.contains(QLatin1String("<title>")) && body.contains(QLatin1String("</title>"))) {
        // The shortest match takes the first title. The dot does not match a line break, so a
        // title spread over lines ends in the raw form below.
        static const QRegularExpression title(QStringLiteral("<title>(.*?)</title>"));
        if (const auto m = title.match(body); m.hasMatch()) return m.captured(1);
    }
    return QStringLiteral("HTTP %1 error: %2").arg(status).arg(body);
}

// Gives null when the reply is anything else, so callers go on with their general error. The code
// is looked for in two places: at the top level when "error" is a string, as in
// {"error":"x","code":"prompt_too_large"}, or under error.details when "error" is an object.
std::exception_ptr FirebaseProxyServiceBase::parsePromptTooLargeError(const QByteArray &text) {
    const auto decoded = decodeJson(text);
    if (!decoded || !decoded->is_object()) return nullptr;
    const json &o = *decoded;
    const json *code = nullptr;
    if (o.contains("error") && o["error"].is_string()) {
        if (o.contains("code")) code = &o["code"];
    } else if (o.contains("error") && o["error"].is_object() && o["error"].contains("details") && o["error"]["details"].is_object()) {
        if (o["error"]["details"].contains("code")) code = &o["error"]["details"]["code"];
    }
    if (code && code->is_string() && code->get<std::string>() == "prompt_too_large")
        return std::make_exception_ptr(
            LLMException(QStringLiteral("This request is too large to process."), false, QStringLiteral("prompt_too_large")));
    return nullptr;
}

void FirebaseProxyServiceBase::throwNonStreamHttpError(int status, const QByteArray &text) {
    // Checked first, because the general error would lose the code "prompt_too_large".
    if (auto tooLarge = parsePromptTooLargeError(text)) std::rethrow_exception(tooLarge);
    std::optional<QString> reason;
    if (auto decoded = decodeJson(text); decoded && decoded->is_object() && decoded->contains("reason") && (*decoded)["reason"].is_string())
        reason = QString::fromStdString((*decoded)["reason"].get<std::string>());
    throw ProxyServedError(status, parseErrorResponse(status, text), reason);
}

void FirebaseProxyServiceBase::throwStreamHttpError(int status, const QByteArray &text) {
    if (auto tooLarge = parsePromptTooLargeError(text)) std::rethrow_exception(tooLarge);
    // The status is added even when the reply had its own text: "Bad gateway" with 502 becomes
    // "Bad gateway (Status: 502)".
    throw ProxyServedError(status, parseErrorResponse(status, text) + QStringLiteral(" (Status: %1)").arg(status));
}

// True only when the first choice's delta has text other than white space; a chunk with just a
// role, or with content " ", is not visible. The chunk stream collects this to say in its failure
// whether the user may already have seen text. Each level's type is checked because the chunk
// comes from the network.
bool FirebaseProxyServiceBase::hasVisibleProtocolContent(const json &chunk) {
    if (!chunk.is_object()) return false;
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) return false;
    const json &first = (*choices)[0];
    if (!first.is_object()) return false;
    const auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return false;
    const auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return false;
    return !trimWhitespace(QString::fromStdString(content->get<std::string>())).isEmpty();
}

// ---- sending

QCoro::Task<std::unique_ptr<firebase::HttpFunctionStream>> FirebaseProxyServiceBase::sendWithRegionalFallback(
    QStringList urls, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body, bool stampsResponses,
    std::function<void(firebase::HttpFunctionStream *)> onStarted, std::function<QByteArray()> encodeBody,
    std::function<void()> checkCurrent) {
    if (urls.isEmpty()) throw std::logic_error("No proxy endpoint configured");
    // Why the attempt before was given up: `reason` goes into the next attempt's headers,
    // `failure` into the final exception.
    QString reason;
    QString failure;
    // Ends with a stream whose headers have arrived and whose body is still unread, whatever its
    // status, so callers check the status themselves. For example, an unstamped 503 from the first
    // URL sets the reason "http-503" and the second URL is tried; a stamped 503, or a 404, goes
    // back to the caller.
    for (qsizetype i = 0; i < urls.size(); ++i) {
        if (checkCurrent) {  // an invalidation that arrived meanwhile is seen before more network work
            co_await Clock::instance().sleep(std::chrono::milliseconds(0));
            checkCurrent();
        }
        // Encoded anew for each attempt, so a time budget written into the body is up to date on
        // the second try as well.
        const QByteArray attemptBody = encodeBody ? encodeBody() : body;
        const ProxyEnvironment &env = environment();
        firebase::FirebaseApp *app = env.app ? env.app() : nullptr;
        if (!app) throw std::logic_error("No cloud client configured");
        QList<std::pair<QByteArray, QByteArray>> attemptHeaders = headers;
        // Tells the second endpoint which region was given up, read from the previous URL: one
        // with "-ey." is reported as europe-west3, any other as us-central1.
        if (i > 0 && !reason.isEmpty()) {
            attemptHeaders.emplace_back(QByteArray(kFallbackRegionHeader),
                                        QByteArray(urls[i - 1].contains(QLatin1String("-ey.")) ? "europe-west3" : "us-central1"));
            attemptHeaders.emplace_back(QByteArray(kFallbackReasonHeader), reason.toUtf8());
        }
        std::unique_ptr<firebase::HttpFunctionStream> stream;
        try {
            firebase::HttpFunctionClient client(*app);
            const QUrl url(urls[i]);
            QCoro::Task<std::unique_ptr<firebase::HttpFunctionStream>> posting = client.postStreamed(url, attemptBody, attemptHeaders);
            stream = co_await std::move(posting);
            // The owner gets the stream before the wait for headers, so a timeout or a
            // cancellation can abort that wait. It gets null again before a failed stream is
            // freed.
            if (onStarted) onStarted(stream.get());
            co_await stream->waitForHeaders();
        } catch (const firebase::FirebaseFunctionsException &e) {
            if (onStarted) onStarted(nullptr);
            // An owner whose call has expired gets that outcome, not the connection error its own
            // abort caused.
            if (checkCurrent) checkCurrent();
            if (e.code() != QLatin1String("unavailable")) throw;  // refused URL, or aborted by its owner
            failure = QStringLiteral("HttpClientException: ") + e.message();
            reason = QStringLiteral("connect");
            stream.reset();
        }
        if (stream) {
            // A 5xx without the stamp counts as the proxy not having been reached; replies of
            // functions that do not stamp are handed over as they are.
            if (!(stampsResponses && stream->status() >= 500 && !stream->hasRawHeader(FirebaseConfig::kStampHeader))) co_return stream;
            if (onStarted) onStarted(nullptr);
            failure = QStringLiteral("HTTP %1 without the proxy stamp").arg(stream->status());
            reason = QStringLiteral("http-%1").arg(stream->status());
            stream.reset();  // discards the body and closes the connection
        }
        // The exception carries the last attempt's failure; earlier ones are only in the log.
        if (i + 1 == urls.size())
            throw ProxyUnreachable(failure, std::make_exception_ptr(HttpClientException(failure)));
        logger().w(QStringLiteral("[Proxy] %1 unreachable (reason=%2, type=%3); retrying in fallback region")
                       .arg(QUrl(urls[i]).host(), reason,
                            reason == QLatin1String("connect") ? QStringLiteral("HttpClientException") : QStringLiteral("StateError")));
        failure.clear();
    }
    throw std::logic_error("No proxy endpoint configured");
}

// One limit covers both regional attempts and the reading of the body. Fetching the token comes
// before the clock starts and does not count.
QCoro::Task<json> FirebaseProxyServiceBase::callFunction(QString functionName, ordered_json data,
                                                         std::optional<DataProtectionRegion> regionOverride) {
    const QString token = co_await requireToken();
    const DataProtectionRegion region = regionOverride.value_or(resolveCurrentRegion());
    const QStringList urls = cloudRunUrlsForFunction(functionName, region);
    const QByteArray body = QByteArray::fromStdString(data.dump());
    const qint64 started = Clock::instance().monotonicMs();
    // Declared before the deadline, whose callback refers to it: locals are destroyed in reverse
    // order, so the timer is gone first. It turns null by itself when a stream is deleted.
    QPointer<firebase::HttpFunctionStream> current;
    Deadline deadline(kCallLimit, [&current] {
        if (current) current->abort();
    });
    std::unique_ptr<firebase::HttpFunctionStream> stream;
    try {
        const auto headers = proxyHeaders(token, false);
        const bool stamps = FirebaseConfig::stampsResponses(functionName + QStringLiteral("Http"));
        std::function<void(firebase::HttpFunctionStream *)> onStarted = [&current](firebase::HttpFunctionStream *s) { current = s; };
        auto sending = sendWithRegionalFallback(urls, headers, body, stamps, onStarted);
        stream = co_await std::move(sending);
    } catch (const firebase::FirebaseFunctionsException &e) {
        // The deadline's abort arrives as an ordinary functions exception; only the flag tells it
        // from a real failure.
        if (deadline.expired()) throw TimeoutError("HTTP proxy request timed out");
        throw;
    }
    // The elapsed time is checked as well, because the timer cannot fire while the event loop is
    // held up. The limit is in seconds and the clock in milliseconds, so 60 s would compare as
    // 60000.
    if (deadline.expired() || Clock::instance().monotonicMs() - started >= qint64(kCallLimit.count()) * 1000)
        throw TimeoutError("HTTP proxy response timed out");
    current = stream.get();
    QByteArray text;
    try {
        while (auto piece = co_await stream->read()) text += *piece;
    } catch (const firebase::FirebaseFunctionsException &e) {
        if (deadline.expired()) throw TimeoutError("HTTP proxy response timed out");
        // The server has already answered with a status, so a body that breaks off is reported as
        // a served error and not as an unreachable proxy.
        throw ProxyServedError(stream->status(), QStringLiteral("HTTP %1 response body failed: %2").arg(stream->status()).arg(e.message()));
    }
    // Only 200 is success; another 2xx status is treated as an error too.
    if (stream->status() != 200) throwNonStreamHttpError(stream->status(), text);
    co_return JsonVariant::parseTextOrThrow<json>(text);  // a decoding failure propagates
}

namespace {

LLMException referenceExpired() {
    return LLMException(QStringLiteral("Reference request expired"), false, QStringLiteral("reference_request_expired"));
}

// Tells read failures that must keep their type from those the scoped call rewraps with the HTTP
// status. Rethrowing is how the type behind an exception_ptr is found.
bool isTransportOutcome(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProxyTransportOutcome &) {
        return true;
    } catch (const std::logic_error &) {
        return true;  // programming errors pass unchanged
    } catch (...) {
    }
    return false;
}

// The abort side of one scoped call: a trigger that fires once (closing the exchange under way)
// and a one-shot timer for the time the call has left.
struct ScopedCall {
    // Never goes back to false. It is also set at a normal end, when abort() serves to stop the
    // timer.
    bool aborted = false;
    QPointer<firebase::HttpFunctionStream> current;
    std::unique_ptr<ClockTimer> timer;
    qint64 startedMs = 0;

    void abort() {
        if (aborted) return;
        // Set before the stream is aborted, since code resumed by that abort runs checkCurrent and
        // has to see it.
        aborted = true;
        if (timer) timer->stop();
        if (current) current->abort();
    }
    ~ScopedCall() {
        if (timer) {
            timer->stop();
            timer.release()->deleteLater();  // may end inside its own signal
        }
    }
};

}  // namespace

// Writes the time left into the headers of the two reference intents; other bodies are encoded
// unchanged. With 2500 ms left the header is "2500", and a negative rest becomes "0".
QByteArray FirebaseProxyServiceBase::encodeReferenceBudget(const ordered_json &proxyBody, Clock::Duration remaining) {
    // Invalid UTF-8 is replaced by the replacement character; a plain dump would throw on it.
    const auto dump = [](const ordered_json &v) { return QByteArray::fromStdString(v.dump(-1, ' ', false, ordered_json::error_handler_t::replace)); };
    const auto headers = proxyBody.is_object() ? proxyBody.find("headers") : proxyBody.end();
    if (!proxyBody.is_object() || headers == proxyBody.end() || !headers->is_object()) return dump(proxyBody);
    // Both keys have to stay in lower case, because header names are lower-cased before they are
    // compared.
    static const QString kIntentKey = QStringLiteral("v-urer-azazad");
    static const QString kBudgetKey = QStringLiteral("v-eder-edodezoru-zerive-di");
    bool reference = false;
    for (auto it = headers->begin(); it != headers->end(); ++it) {
        if (QString::fromStdString(it.key()).toLower() != kIntentKey || !it.value().is_string()) continue;
        const std::string intent = it.value().get<std::string>();
        reference = reference || intent == "reference_pick" || intent == "reference_rewrite";
    }
    if (!reference) return dump(proxyBody);
    // Works on a copy and leaves out an existing budget header in any letter case, so exactly one
    // remains with the new value.
    ordered_json copy = proxyBody;
    ordered_json rewritten = ordered_json::object();
    for (auto it = (*headers).begin(); it != (*headers).end(); ++it)
        if (QString::fromStdString(it.key()).toLower() != kBudgetKey) rewritten[it.key()] = it.value();
    rewritten[kBudgetKey.toStdString()] = std::to_string(std::max<qint64>(0, qint64(remaining.count())));
    copy["headers"] = std::move(rewritten);
    return dump(copy);
}

// A withdrawn scope, a fired timer, an owner that is no longer current and a spent budget all end
// in the same "reference_request_expired". The two events abort the exchange; checkCurrent, run
// around each wait, notices all four and throws.
QCoro::Task<json> FirebaseProxyServiceBase::callScopedFunction(ordered_json data, ProxyCallScope scope, DataProtectionRegion region) {
    auto call = std::make_shared<ScopedCall>();
    call->startedMs = Clock::instance().monotonicMs();
    call->timer.reset(Clock::instance().createTimer());
    call->timer->setSingleShot(true);
    // Weak because the call owns the timer: a strong reference in the timer's callback would be a
    // cycle that keeps both alive.
    std::weak_ptr<ScopedCall> weakCall = call;
    QObject::connect(call->timer.get(), &ClockTimer::timeout, [weakCall] {
        if (auto c = weakCall.lock()) c->abort();
    });
    // The smaller of the call limit's rest and the owner's budget, in milliseconds: under a 60 s
    // limit, after 10 s and with a budget of 3 s, 3000 is left.
    const auto remaining = [call, scope]() -> Clock::Duration {
        Clock::Duration left = std::chrono::duration_cast<Clock::Duration>(kCallLimit) -
                               Clock::Duration(Clock::instance().monotonicMs() - call->startedMs);
        if (scope.remainingBudget) left = std::min(left, scope.remainingBudget());
        return left;
    };
    // While the call is current, the timer is restarted with the time left now, because the
    // owner's budget may have shrunk since the last check. Otherwise the exchange is closed before
    // the throw.
    const std::function<void()> checkCurrent = [call, scope, remaining] {
        const Clock::Duration left = remaining();
        if (!call->aborted && (!scope.isCurrent || scope.isCurrent()) && left >= Clock::Duration(1)) {
            call->timer->stop();
            call->timer->start(left);
            return;
        }
        call->abort();
        throw referenceExpired();
    };
    if (scope.invalidated) {
        // The event may outlive the call, so its listener holds the call weakly.
        scope.invalidated->onSet([weakCall] {
            if (auto c = weakCall.lock()) c->abort();
        });
    }

    std::exception_ptr failure;
    try {
        checkCurrent();
        QCoro::Task<QString> tokenTask = requireToken();
        const QString token = co_await std::move(tokenTask);
        // The owner may have moved on while the token was fetched; nothing has been sent yet.
        checkCurrent();
        const QStringList urls = cloudRunUrlsForFunction(QStringLiteral("proxyPortkey"), region);
        const std::function<QByteArray()> encodeBody = [checkCurrent, data, remaining] {
            checkCurrent();
            return encodeReferenceBudget(data, remaining());
        };
        std::function<void(firebase::HttpFunctionStream *)> onStarted = [call](firebase::HttpFunctionStream *s) {
            call->current = s;
            // An abort that came before this stream existed had nothing to close and does not run
            // twice, so the new stream is aborted here.
            if (s && call->aborted) s->abort();
        };
        // The plain body is empty because encodeBody supplies it for each attempt.
        auto sending = sendWithRegionalFallback(urls, proxyHeaders(token, false), QByteArray(), true, onStarted, encodeBody, checkCurrent);
        std::unique_ptr<firebase::HttpFunctionStream> stream = co_await std::move(sending);
        call->current = stream.get();
        checkCurrent();
        QByteArray text;
        // The failure is kept aside so that expiry can be checked first: an abort shows up as a
        // failed read.
        std::exception_ptr readFailure;
        try {
            while (true) {
                QCoro::Task<std::optional<QByteArray>> reading = stream->read();
                std::optional<QByteArray> piece = co_await std::move(reading);
                if (!piece) break;
                text += *piece;
            }
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (readFailure) {
            checkCurrent();
            if (isTransportOutcome(readFailure)) std::rethrow_exception(readFailure);
            throw ProxyServedError(stream->status(), QStringLiteral("HTTP %1 response body failed").arg(stream->status()));
        }
        // An answer read in full is still dropped when the call expired meanwhile, and the same
        // holds after parsing below.
        checkCurrent();
        if (stream->status() != 200) throwNonStreamHttpError(stream->status(), text);
        json answer = JsonVariant::parseTextOrThrow<json>(text);
        checkCurrent();
        call->abort();  // nothing left to close; stops the timer
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs for every failure above. If the call is no longer current, the expiry replaces the
    // original error; otherwise the timer is stopped and the error is passed on unchanged.
    try {
        checkCurrent();
    } catch (...) {
        call->abort();
        throw;
    }
    call->abort();
    std::rethrow_exception(failure);
}

QCoro::Task<json> FirebaseProxyServiceBase::proxyPortkey(ordered_json body, ordered_json headers, ProxyCallScope scope) {
    const bool scoped = scope.any();
    // Remembered from the start, so the request stays refused even if the event is no longer set
    // when it is checked.
    const bool invalidatedAtStart = scope.invalidated && scope.invalidated->isSet();
    std::optional<PortkeyRequest> request;
    if (scoped) {
        // Run before and after the request is built, since building it asks the environment's
        // hooks and the scope may end meanwhile. A budget under 1 ms counts as spent.
        const auto checkPreparation = [&scope, invalidatedAtStart] {
            if (scope.isCurrent && !scope.isCurrent()) throw referenceExpired();
            if (scope.remainingBudget && scope.remainingBudget() < Clock::Duration(1)) throw referenceExpired();
            if (invalidatedAtStart || (scope.invalidated && scope.invalidated->isSet())) throw referenceExpired();
        };
        checkPreparation();
        request = buildPortkeyRequest(body, headers);
        checkPreparation();
    } else {
        request = buildPortkeyRequest(body, headers);
    }
    json answer;
    if (scoped) {
        auto calling = callScopedFunction(request->payload, scope, request->region);
        answer = co_await std::move(calling);
    } else {
        const QString name = QStringLiteral("proxyPortkey");
        // The region used for the metadata is passed on, so callFunction does not resolve another
        // one by the storage region alone.
        auto calling = callFunction(name, request->payload, request->region);
        answer = co_await std::move(calling);
    }
    // Valid JSON that is not an object becomes an error object and not an exception: [1] gives
    // {"error":"Invalid response format"}.
    if (!answer.is_object()) co_return json{{"error", "Invalid response format"}};
    co_return answer;
}

QCoro::Task<json> FirebaseProxyServiceBase::proxyMailer(ordered_json emailBody) {
    ordered_json payload = ordered_json::object();
    payload["service"] = "mailersend";
    payload["endpoint"] = "/email";
    payload["method"] = "POST";
    payload["body"] = std::move(emailBody);
    const QString name = QStringLiteral("proxyMailer");
    // No region is passed, so mail follows the user's storage region and ignores the AI
    // preference.
    auto calling = callFunction(name, std::move(payload));
    json answer = co_await std::move(calling);
    if (!answer.is_object()) co_return json{{"error", "Invalid response format"}};
    co_return answer;
}

// Always leaves by throwing. A socket failure and the code "unavailable" get the shared network
// text; every other error keeps its type and message.
void FirebaseProxyService::rethrowMappingNetworkErrors(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketException &) {
        throw std::runtime_error(kNetworkErrorText);
    } catch (const firebase::FirebaseFunctionsException &e) {
        if (e.code() == QLatin1String("unavailable")) throw std::runtime_error(kNetworkErrorText);
        throw;
    }
}

QCoro::Task<json> FirebaseProxyService::proxyPortkey(ordered_json body, ordered_json headers, ProxyCallScope scope) {
    std::exception_ptr failure;
    try {
        auto calling = FirebaseProxyServiceBase::proxyPortkey(std::move(body), std::move(headers), std::move(scope));
        co_return co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    // Never returns, so the coroutine has no path that ends without a value.
    rethrowMappingNetworkErrors(failure);
}

QCoro::Task<json> FirebaseProxyService::proxyMailer(ordered_json emailBody) {
    std::exception_ptr failure;
    try {
        auto calling = FirebaseProxyServiceBase::proxyMailer(std::move(emailBody));
        co_return co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMappingNetworkErrors(failure);
}

// Builds the request now, with the region as it is at this moment, but sends nothing; the first
// next() opens the connection.
std::shared_ptr<ProxyChunkStream> FirebaseProxyServiceBase::proxyPortkeyStream(const ordered_json &body, const ordered_json &headers) {
    PortkeyRequest request = buildPortkeyRequest(body, headers);
    return std::make_shared<ProxyChunkStream>(std::move(request.payload), request.region);
}

// ---- the chunk stream

ProxyChunkStream::ProxyChunkStream(ordered_json payload, DataProtectionRegion region, QObject *parent)
    : QObject(parent), payload_(std::move(payload)), region_(region) {}

ProxyChunkStream::~ProxyChunkStream() {
    if (stallTimer_) {
        stallTimer_->stop();
        stallTimer_.release()->deleteLater();
    }
}

// A limit on silence, not on the whole stream: each piece of data restarts it, so under a 60 s
// limit a piece arriving at 59 s gives the stream another 60 s.
void ProxyChunkStream::armStallTimer() {
    if (!stallTimer_) {
        stallTimer_.reset(Clock::instance().createTimer());
        stallTimer_->setSingleShot(true);
        connect(stallTimer_.get(), &ClockTimer::timeout, this, [this] {
            if (finished_) return;
            // Set before the abort, so the read it ends can be reported as a timeout.
            stalled_ = true;
            if (attempt_) attempt_->abort();
        });
    }
    stallTimer_->start(FirebaseProxyServiceBase::kCallLimit);
}

// Does nothing after the end or when repeated. A read under way is aborted and next() then throws
// the cancelled error.
void ProxyChunkStream::cancel() {
    if (cancelled_ || finished_) return;
    cancelled_ = true;
    if (stallTimer_) stallTimer_->stop();
    if (attempt_) attempt_->abort();
}

QCoro::Task<void> ProxyChunkStream::open() {
    QPointer self(this);
    const QString token = co_await requireToken();
    // Fetching the token may outlast this object, so `self` is checked before any member is read.
    if (!self || cancelled_) throw cancelledError();
    const QStringList urls = FirebaseProxyServiceBase::cloudRunUrlsForFunction(QStringLiteral("proxyPortkey"), region_);
    armStallTimer();
    try {
        const auto headers = proxyHeaders(token, true);
        const QByteArray body = QByteArray::fromStdString(payload_.dump());
        const bool stamps = FirebaseConfig::stampsResponses(QStringLiteral("proxyPortkeyHttp"));
        // Every regional attempt gets the whole silence limit, and so does the gap before the next
        // one; an attempt that starts after the limit ran out in such a gap is ended at once.
        std::function<void(firebase::HttpFunctionStream *)> onStarted = [self](firebase::HttpFunctionStream *s) {
            if (!self) return;
            self->attempt_ = s;
            if (s && self->stalled_) {
                s->abort();
                return;
            }
            if (!self->cancelled_ && !self->stalled_) self->armStallTimer();
        };
        auto sending = FirebaseProxyServiceBase::sendWithRegionalFallback(urls, headers, body, stamps, onStarted);
        http_ = co_await std::move(sending);
    } catch (const firebase::FirebaseFunctionsException &e) {
        // Cancelling and stalling both abort the exchange and arrive as the same exception type;
        // the flags tell them apart, cancelling first.
        if (cancelled_) throw cancelledError();
        if (stalled_) throw TimeoutError("HTTP proxy request timed out");
        throw;
    }
    // From here cancel() and the silence timer act on the stream whose body is being read.
    attempt_ = http_.get();
    if (http_->status() != 200) {
        // The timer is not restarted between the pieces of an error body, so the whole body has to
        // arrive in what is left of the limit.
        QByteArray text;
        try {
            while (auto piece = co_await http_->read()) text += *piece;
        } catch (const firebase::FirebaseFunctionsException &e) {
            if (cancelled_) throw cancelledError();
            throw ProxyServedError(http_->status(), QStringLiteral("HTTP %1 error: %2").arg(http_->status()).arg(e.message()));
        }
        FirebaseProxyServiceBase::throwStreamHttpError(http_->status(), text);
    }
}

// Hands out a chunk that is already buffered, without waiting. It reports no ending itself: an end
// marker or malformed data is held for next() to act on, and until then this gives nothing.
// Needing more data is not held, because the next bytes change that.
std::optional<json> ProxyChunkStream::nextReady() {
    if (!opened_ || finished_ || cancelled_ || heldStatus_) return std::nullopt;
    json chunk;
    const ProxySseDecoder::Status status = sse_.next(&chunk);
    if (status != ProxySseDecoder::Status::Chunk) {
        if (status != ProxySseDecoder::Status::NeedMore) heldStatus_ = status;
        return std::nullopt;
    }
    sawVisible_ = sawVisible_ || FirebaseProxyServiceBase::hasVisibleProtocolContent(chunk);
    return chunk;
}

// Gives the next chunk, or nothing after the end marker; every other ending throws. Once the
// stream has ended, even by a failure, further calls give nothing.
QCoro::Task<std::optional<json>> ProxyChunkStream::next() {
    if (finished_) co_return std::nullopt;
    if (cancelled_) throw cancelledError();
    if (!opened_) {
        QPointer self(this);
        // Set before the attempt, so an open that fails is not tried again.
        opened_ = true;
        try {
            co_await open();
        } catch (...) {
            // If the object was destroyed during the wait, its members are left alone and only the
            // exception goes on.
            if (self) {
                finished_ = true;
                if (stallTimer_) stallTimer_->stop();
                if (http_) http_.reset();
            }
            throw;
        }
        if (!self) throw cancelledError();
    }
    for (;;) {
        json chunk;
        // A status held by nextReady is used up first, exactly once, before the decoder is asked
        // again.
        const ProxySseDecoder::Status status = heldStatus_ ? *std::exchange(heldStatus_, std::nullopt) : sse_.next(&chunk);
        switch (status) {
        case ProxySseDecoder::Status::Chunk:
            sawVisible_ = sawVisible_ || FirebaseProxyServiceBase::hasVisibleProtocolContent(chunk);
            co_return chunk;
        case ProxySseDecoder::Status::Done:
            finished_ = true;
            stallTimer_->stop();
            http_.reset();  // nothing after the marker is read
            co_return std::nullopt;
        case ProxySseDecoder::Status::Malformed:
            finished_ = true;
            stallTimer_->stop();
            http_.reset();
            throw ProxyStreamIncomplete(sawVisible_, QStringLiteral("FormatException: Unexpected extension byte"));
        case ProxySseDecoder::Status::NeedMore: break;
        }
        // The decoder was asked before this check, so chunks still buffered are handed out first.
        // Input that stops without the end marker is incomplete, even if all its text arrived.
        if (endOfInput_) {
            finished_ = true;
            stallTimer_->stop();
            throw ProxyStreamIncomplete(sawVisible_);
        }
        // Only a read waits: the stream may be destroyed meanwhile.
        QPointer self(this);
        std::optional<QByteArray> bytes;
        try {
            bytes = co_await http_->read();
        } catch (const firebase::FirebaseFunctionsException &e) {
            // Checked before any member is touched, since the object may be gone. After that a
            // cancellation takes precedence over a stall, and a stall over the transport's own
            // message.
            if (!self) throw cancelledError();
            finished_ = true;
            stallTimer_->stop();
            if (cancelled_) throw cancelledError();
            throw ProxyStreamIncomplete(sawVisible_, stalled_ ? QStringLiteral("TimeoutException: no data for %1 s")
                                                                    .arg(FirebaseProxyServiceBase::kCallLimit.count())
                                                              : e.message());
        }
        if (!self) throw cancelledError();
        if (!bytes) {
            // Tells the decoder that nothing more comes and gives it another turn, so a last event
            // without its closing line has a chance to come out.
            sse_.endOfInput();
            endOfInput_ = true;
            continue;
        }
        // Any bytes count as life, even when they do not complete a chunk.
        armStallTimer();
        sse_.append(*bytes);
    }
}

// Nobody when the hook is missing; unlike in the region lookups, an exception from the hook
// reaches the caller.
std::optional<QString> assistant::gatewaySignedInUid() {
    const ProxyEnvironment &env = FirebaseProxyServiceBase::environment();
    return env.signedInUid ? env.signedInUid() : std::nullopt;
}

DataProtectionRegion assistant::gatewayAiRegion(const QString &uid) { return FirebaseProxyServiceBase::resolvePortkeyAiRegion(uid); }
