/*
 * Calls server functions over HTTP, either by the callable protocol, which wraps arguments and
 * results in JSON, or as plain posts with a body of the caller's choosing. Both ways check the URL
 * first, then wait for a sign-in token, add the headers and send through the app's network object.
 * Plain posts attach the token and the App Check header only when the URL belongs to the app's own
 * functions. Since the wait can outlast the client or the app, each path tests what is still alive
 * before going on. Failures leave as FirebaseFunctionsException, while a plain post hands back any
 * HTTP status as a result.
 */
#include "functions.h"

#include <QPointer>
#include <QRegularExpression>

#include "app_check.h"
#include "auth.h"
#include "firebase_app.h"
#include "http_client.h"
#include "rest_codec.h"

namespace firebase {

using http::kFormType;
using http::kGet;
using http::kJsonType;
using http::kPost;

using rest::Json;

namespace {

// The error of every call once the app is closing.
FirebaseFunctionsException closedError() {
    return FirebaseFunctionsException(QStringLiteral("cancelled"), QStringLiteral("Functions client closed."));
}

}  // namespace

QCoro::Task<Value> HttpsCallable::call(Value data) const { return functions_->invoke(name_, std::move(data), options_); }

FirebaseFunctions::FirebaseFunctions(FirebaseApp &app, QString region, QObject *parent)
    : QObject(parent), app_(app), region_(std::move(region)) {}

HttpsCallable FirebaseFunctions::httpsCallable(const QString &name, HttpsCallableOptions options) {
    return HttpsCallable(this, name, options);
}

// Fills in the base URL's placeholders and appends the name as a single path segment, so a "/"
// inside the name becomes "%2F". Trailing slashes of the base are dropped first, which leaves
// exactly one before the name.
QUrl FirebaseFunctions::urlFor(const QString &name) const {
    QString base = app_.options().functionsBaseUrl;
    base.replace(QStringLiteral("{region}"), region_).replace(QStringLiteral("{projectId}"), app_.options().projectId);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

// Runs one callable: {"data": ...} goes out, and "result" or an "error" object comes back. The
// decoded result is returned; each failure is mapped to a code.
QCoro::Task<Value> FirebaseFunctions::invoke(QString name, Value data, HttpsCallableOptions options) {
    QPointer self(this);
    if (app_.isClosing()) throw closedError();
    const QUrl url = urlFor(name);
    // Checked before the token is fetched, so credentials are never attached to a request for a
    // refused URL.
    if (!isAllowedServiceUrl(url))
        throw FirebaseFunctionsException(QStringLiteral("invalid-argument"), QStringLiteral("Functions URL must be https or loopback"));
    Json body;
    try {
        // A value that JSON cannot carry fails here as the caller's mistake, before anything is
        // sent.
        body = Json{{"data", rest::encodePlain(data)}};
    } catch (const rest::DecodeError &e) {
        throw FirebaseFunctionsException(QStringLiteral("invalid-argument"), QString::fromUtf8(e.what()));
    }
    QNetworkRequest request = http::jsonRequest(url);
    const std::optional<QString> token = co_await app_.auth().tokenForRequest();
    // The object may have gone during the token wait, and app_ with it, so self has to be tested
    // before app_ is used.
    if (!self) throw FirebaseFunctionsException(QStringLiteral("cancelled"), QStringLiteral("Functions client closed."));
    if (app_.isClosing()) throw closedError();
    if (token) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // Only a token already at hand is used; without one the call goes out without this header.
    if (auto appCheck = app_.appCheck().cachedToken(options.limitedUseAppCheckTokens))
        request.setRawHeader("X-Firebase-AppCheck", appCheck->toUtf8());
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const http::Response r = co_await http::send(app_.network(), request, kPost, payload, options.timeout);
    if (r.closed) throw closedError();
    if (r.timedOut) throw FirebaseFunctionsException(QStringLiteral("deadline-exceeded"), QStringLiteral("deadline-exceeded"));
    if (r.transportFailed()) throw FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("unavailable"));
    auto json = rest::parse(r.body);
    // The error object is looked for before the HTTP status is judged, so an error in the body
    // counts even under a 200, and a failed status still yields the function's own code and
    // message.
    if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) {
        const Json &e = (*json)["error"];
        QString code = codeFromHttpStatus(r.status);
        if (auto s = e.find("status"); s != e.end() && s->is_string()) code = codeFromStatus(QString::fromStdString(s->get<std::string>()));
        // An error must not carry the success code, or a caller that switches on the code would
        // take it for a success.
        if (code == QLatin1String("ok")) code = QStringLiteral("internal");
        QString message = code;
        if (auto m = e.find("message"); m != e.end() && m->is_string()) message = QString::fromStdString(m->get<std::string>());
        Value details;
        if (auto d = e.find("details"); d != e.end()) {
            // Details are an extra: if they cannot be decoded they stay empty and the function's
            // error is still thrown.
            try {
                details = rest::decodePlain(*d);
            } catch (const rest::DecodeError &) {
            }
        }
        throw FirebaseFunctionsException(code, message, details);
    }
    // A failed status without an error object, such as a proxy's HTML page, has only the HTTP
    // number to go by.
    if (r.status < 200 || r.status >= 300) {
        const QString code = codeFromHttpStatus(r.status);
        throw FirebaseFunctionsException(code == QLatin1String("unknown") ? QStringLiteral("unknown") : code, code);
    }
    if (!json || !json->is_object())
        throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("Response is not valid JSON object."));
    // "result" is preferred and "data" is accepted in its place: {"data": 5} returns 5. A null
    // under either key counts as present and is decoded; only the lack of both is an error.
    auto result = json->find("result");
    if (result == json->end()) result = json->find("data");
    if (result == json->end())
        throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("Response is missing data field."));
    try {
        co_return rest::decodePlain(*result);
    } catch (const rest::DecodeError &) {
        throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("Response data could not be decoded."));
    }
}

namespace {

// Fills in the scheme's default port, so an https URL without a port equals the same one with
// ":443".
int effectivePort(const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

}  // namespace

// Decides whether a URL may receive the user's token: it must share the origin of a configured
// entry, or its host must fit the callable base with some region filled in. The path plays no
// part.
bool HttpFunctionClient::isFunctionsOrigin(const QUrl &url) const {
    const FirebaseOptions &o = app_.options();
    for (const QString &origin : o.httpFunctionOrigins)
        if (sameOrigin(url, QUrl(origin))) return true;
    // The callable functions' base; "{region}" stands for a region name such as "europe-west3"
    // and nothing wider, so another project's host can never match.
    const QString marker = QStringLiteral("regionplaceholder");
    // A plain word takes the place of "{region}" because braces are not valid in a host name and
    // the URL would not parse.
    QString base = o.functionsBaseUrl;
    base.replace(QStringLiteral("{projectId}"), o.projectId).replace(QStringLiteral("{region}"), marker);
    const QUrl b(base);
    // The pattern below covers the host alone, so scheme and port are compared here.
    if (!b.isValid() || b.scheme() != url.scheme() || effectivePort(b) != effectivePort(url)) return false;
    // The fixed pieces are escaped so that their dots match only dots. For a host of
    // "{region}-demo.test" the pieces are "" and "-demo.test", so "us-central1-demo.test" matches
    // and "us-central1-demoxtest" does not. A base without a region gives one piece, and the host
    // must then equal it.
    QStringList parts = b.host().split(marker);
    for (QString &part : parts) part = QRegularExpression::escape(part);
    // The anchors make the pattern cover the whole host; otherwise a longer name that merely
    // contains a matching part would pass.
    const QString pattern = QStringLiteral("\\A") + parts.join(QStringLiteral("[a-z]+-[a-z]+[0-9]+")) + QStringLiteral("\\z");
    // Compiled once per pattern, not for every request.
    thread_local QString lastPattern;
    thread_local QRegularExpression host;
    // The pattern is never empty, so the first call on each thread compiles it. Being per thread,
    // the cache needs no lock.
    if (pattern != lastPattern) {
        host = QRegularExpression(pattern);
        lastPattern = pattern;
    }
    return host.match(url.host()).hasMatch();
}

// Posts a raw body and returns status and body as they came, a 404 or 500 included; judging them
// is up to the caller. Only closing, timeouts and transport failures throw.
QCoro::Task<HttpFunctionResponse> HttpFunctionClient::post(QUrl url, QByteArray body, QByteArray contentType,
                                                           std::chrono::milliseconds timeout,
                                                           QList<std::pair<QByteArray, QByteArray>> headers) {
    if (!isAllowedServiceUrl(url))
        throw FirebaseFunctionsException(QStringLiteral("invalid-argument"), QStringLiteral("Function URL must be https or loopback"));
    // The client may be gone after the wait for the token; only the app is used from then on.
    QPointer<FirebaseApp> app(&app_);
    QNetworkRequest request = http::jsonRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Other hosts are called without the token and the App Check header, so these do not leave the
    // app's own functions.
    if (isFunctionsOrigin(url)) {
        const std::optional<QString> token = co_await app->auth().tokenForRequest();
        if (!app) throw FirebaseFunctionsException(QStringLiteral("cancelled"), QStringLiteral("Functions client closed."));
        if (token) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        if (auto appCheck = app->appCheck().cachedToken(false)) request.setRawHeader("X-Firebase-AppCheck", appCheck->toUtf8());
    }
    // Set last, so a header given by the caller replaces one of the same name set above,
    // Authorization included.
    for (const auto &[k, v] : headers) request.setRawHeader(k, v);
    if (!app || app->isClosing()) throw closedError();
    const http::Response r = co_await http::send(app->network(), request, kPost, body, timeout);
    if (r.closed) throw closedError();
    if (r.timedOut) throw FirebaseFunctionsException(QStringLiteral("deadline-exceeded"), QStringLiteral("deadline-exceeded"));
    if (r.transportFailed()) throw FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("unavailable"));
    co_return HttpFunctionResponse{r.status, r.body};
}

}  // namespace firebase

namespace firebase {

// Differs from post in that it does not wait for the answer: the stream is returned as soon as the
// request is started, and HTTP or network errors show up there, not as exceptions here. No timeout
// is set here either.
QCoro::Task<std::unique_ptr<HttpFunctionStream>> HttpFunctionClient::postStreamed(QUrl url, QByteArray body,
                                                                                  QList<std::pair<QByteArray, QByteArray>> headers) {
    if (!isAllowedServiceUrl(url))
        throw FirebaseFunctionsException(QStringLiteral("invalid-argument"), QStringLiteral("Function URL must be https or loopback"));
    // The app is watched for the same reason as in post: this client may be destroyed during the
    // token wait.
    QPointer<FirebaseApp> app(&app_);
    QNetworkRequest request = http::jsonRequest(url);
    if (isFunctionsOrigin(url)) {
        const std::optional<QString> token = co_await app->auth().tokenForRequest();
        if (!app) throw closedError();
        if (token) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        if (auto appCheck = app->appCheck().cachedToken(false)) request.setRawHeader("X-Firebase-AppCheck", appCheck->toUtf8());
    }
    for (const auto &[k, v] : headers) request.setRawHeader(k, v);
    if (app->isClosing()) throw closedError();
    // The stream is given the running reply, so its data can be read as it arrives.
    co_return std::make_unique<HttpFunctionStream>(app->network()->post(request, body));
}

}  // namespace firebase
