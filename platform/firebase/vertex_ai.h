#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "errors.h"
#include "http_stream.h"

namespace firebase {

class FirebaseApp;

// A request that app attestation refused; never worth repeating.
class VertexAiAppCheckException : public FirebaseException {
public:
    explicit VertexAiAppCheckException(QString message)
        : FirebaseException(QStringLiteral("firebase_vertexai"), QStringLiteral("app-check-refused"), std::move(message)) {}
};

// Vertex AI's generative models over the public REST protocol of the AI client's Vertex AI backend,
// one client per location: `…/locations/{location}/publishers/google/models/{model}:generateContent`
// and `:streamGenerateContent?alt=sse`, with the user's ID token and the attestation token.
// Failures are FirebaseException("firebase_vertexai", code, message) with the answer's status
// ("unavailable", "resource-exhausted", "invalid-argument", …), "unavailable" when no answer came,
// and VertexAiAppCheckException when attestation refused the call.
class VertexAiClient {
public:
    VertexAiClient(FirebaseApp &app, QString location) : app_(app), location_(std::move(location)) {}
    const QString &location() const { return location_; }
    QUrl modelUrl(const QString &model, const QString &method) const;

    // The whole answer's JSON text.
    QCoro::Task<QByteArray> generateContent(QString model, QByteArray body);
    // The streamed answer (server-sent events), headers in and status 200; the caller reads it.
    // `onStarted` sees the exchange as soon as it is sent (so its owner can abort it while the
    // headers are awaited) and null once it ended without being handed over.
    QCoro::Task<std::unique_ptr<HttpFunctionStream>> streamGenerateContent(QString model, QByteArray body,
                                                                           std::function<void(HttpFunctionStream *)> onStarted = {});

    // Throws the error an HTTP status and body stand for.
    [[noreturn]] static void throwError(int status, const QByteArray &body);

private:
    QCoro::Task<QNetworkRequest> request(QUrl url);
    FirebaseApp &app_;
    QString location_;
};

}  // namespace firebase
