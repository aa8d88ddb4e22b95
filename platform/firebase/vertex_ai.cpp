/*
 * Sends model requests over HTTP and returns the answer either whole or as an open stream. Both
 * calls build the URL, let request attach the API key and tokens, post the body and turn any
 * status but 200 into an exception through throwError. The app may go away during any co_await, so
 * each coroutine holds a QPointer to it and checks that before using the app again.
 */
#include "vertex_ai.h"

#include <QPointer>

#include "app_check.h"
#include "auth.h"
#include "firebase_app.h"
#include "http_client.h"
#include "rest_codec.h"

namespace firebase {

namespace {

FirebaseException closedError() {
    return FirebaseException(QStringLiteral("firebase_vertexai"), QStringLiteral("cancelled"), QStringLiteral("Client closed."));
}

}  // namespace

QUrl VertexAiClient::modelUrl(const QString &model, const QString &method) const {
    // Trailing slashes are cut because the path appended below starts with its own.
    QString base = app_.options().vertexAiBaseUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/v1beta/projects/%1/locations/%2/publishers/google/models/%3:%4")
                          .arg(app_.options().projectId, location_, model, method));
}

void VertexAiClient::throwError(int status, const QByteArray &body) {
    // Code and message start from the HTTP status and are replaced separately, so a body that is
    // not JSON, or lacks one field, still gives a usable error.
    QString code = codeFromHttpStatus(status);
    QString message = QStringLiteral("HTTP %1").arg(status);
    if (auto json = rest::parse(body); json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) {
        const rest::Json &e = (*json)["error"];
        if (auto s = e.find("status"); s != e.end() && s->is_string()) code = codeFromStatus(QString::fromStdString(s->get<std::string>()));
        if (auto m = e.find("message"); m != e.end() && m->is_string()) message = QString::fromStdString(m->get<std::string>());
    }
    // Attestation refusals are recognised by the message text, and only for 401 and 403. They get
    // their own type so that callers can catch them apart.
    if ((status == 401 || status == 403) && message.contains(QLatin1String("App Check"), Qt::CaseInsensitive))
        throw VertexAiAppCheckException(message);
    throw FirebaseException(QStringLiteral("firebase_vertexai"), code, message);
}

QCoro::Task<QNetworkRequest> VertexAiClient::request(QUrl url) {
    // Runs before the key or a token is attached, so a refused URL never receives credentials.
    if (!isAllowedServiceUrl(url))
        throw FirebaseException(QStringLiteral("firebase_vertexai"), QStringLiteral("invalid-argument"),
                                QStringLiteral("Vertex AI URL must be https or loopback"));
    QPointer<FirebaseApp> app(&app_);
    QNetworkRequest r = http::jsonRequest(url);
    r.setRawHeader("x-goog-api-key", app->options().apiKey.toUtf8());
    const std::optional<QString> token = co_await app->auth().tokenForRequest();
    // The app can be destroyed while the token is awaited. Reading app_ instead would then be a
    // dangling reference.
    if (!app) throw closedError();
    // Without a token the header is left out and the request still goes ahead.
    if (token) r.setRawHeader("Authorization", "Firebase " + token->toUtf8());
    const std::optional<QString> appCheck = co_await app->appCheck().getToken();
    if (!app) throw closedError();
    if (appCheck) r.setRawHeader("X-Firebase-AppCheck", appCheck->toUtf8());
    co_return r;
}

QCoro::Task<QByteArray> VertexAiClient::generateContent(QString model, QByteArray body) {
    QPointer<FirebaseApp> app(&app_);
    const QUrl url = modelUrl(model, QStringLiteral("generateContent"));
    auto preparing = request(url);
    const QNetworkRequest r = co_await std::move(preparing);
    if (!app || app->isClosing()) throw closedError();
    auto stream = std::make_unique<HttpFunctionStream>(app->network()->post(r, body));
    co_await stream->waitForHeaders();
    // The body is read before the status is tested, because throwError takes its details from it.
    QByteArray text;
    while (auto piece = co_await stream->read()) text += *piece;
    if (stream->status() != 200) throwError(stream->status(), text);
    co_return text;
}

QCoro::Task<std::unique_ptr<HttpFunctionStream>> VertexAiClient::streamGenerateContent(QString model, QByteArray body,
                                                                                     std::function<void(HttpFunctionStream *)> onStarted) {
    QPointer<FirebaseApp> app(&app_);
    QUrl url = modelUrl(model, QStringLiteral("streamGenerateContent"));
    url.setQuery(QStringLiteral("alt=sse"));
    auto preparing = request(url);
    QNetworkRequest r = co_await std::move(preparing);
    if (!app) throw FirebaseException(QStringLiteral("firebase_vertexai"), QStringLiteral("unavailable"), QStringLiteral("The app was closed."));
    if (app->isClosing()) throw closedError();
    r.setRawHeader("Accept", "text/event-stream");
    auto stream = std::make_unique<HttpFunctionStream>(app->network()->post(r, body));
    // Called before the first wait on the stream, so the owner can already abort while headers are
    // pending. The pointer is borrowed; the unique_ptr here keeps ownership.
    if (onStarted) onStarted(stream.get());
    try {
        co_await stream->waitForHeaders();
        if (stream->status() != 200) {
            QByteArray text;
            while (auto piece = co_await stream->read()) text += *piece;
            throwError(stream->status(), text);
        }
    } catch (...) {
        // The stream is destroyed as the exception leaves, so the owner must drop its pointer
        // first. If request fails earlier, onStarted is not called at all.
        if (onStarted) onStarted(nullptr);
        throw;
    }
    co_return stream;
}

}  // namespace firebase
