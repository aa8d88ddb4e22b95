#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

#include <qcoro/qcorotask.h>

#include "errors.h"
#include "http_stream.h"
#include "value.h"

namespace firebase {

class FirebaseApp;

struct HttpsCallableOptions {
    std::chrono::milliseconds timeout{60'000};
    // Ask the attestation provider for a single-use token (where it issues them).
    bool limitedUseAppCheckTokens = false;
};

class FirebaseFunctions;

// One callable function. call() posts {"data": …} and answers the "result" member; a failure is
// FirebaseFunctionsException with the code of the answer's error status ("not-found",
// "permission-denied", "unauthenticated", …), "deadline-exceeded" after the time-out,
// "unavailable" when the server cannot be reached and "internal" for a malformed answer.
class HttpsCallable {
public:
    QCoro::Task<Value> call(Value data = {}) const;
    const QString &name() const { return name_; }
    const HttpsCallableOptions &options() const { return options_; }

private:
    friend class FirebaseFunctions;
    HttpsCallable(FirebaseFunctions *functions, QString name, HttpsCallableOptions options)
        : functions_(functions), name_(std::move(name)), options_(options) {}
    FirebaseFunctions *functions_;
    QString name_;
    HttpsCallableOptions options_;
};

// The callable functions of one deployment region ("us-central1", "europe-west3").
class FirebaseFunctions : public QObject {
    Q_OBJECT
public:
    FirebaseFunctions(FirebaseApp &app, QString region, QObject *parent = nullptr);
    const QString &region() const { return region_; }
    HttpsCallable httpsCallable(const QString &name, HttpsCallableOptions options = {});
    // The endpoint of a function in this region.
    QUrl urlFor(const QString &name) const;

    QCoro::Task<Value> invoke(QString name, Value data, HttpsCallableOptions options);

private:
    FirebaseApp &app_;
    QString region_;
};

// An HTTP function reached by its own base URL (streamed proxies, token stores, …). Requests to the
// configured functions origins (FirebaseOptions::httpFunctionOrigins and the callable functions'
// origin) carry the ID token and the attestation token like callable ones; requests elsewhere
// carry neither.
struct HttpFunctionResponse {
    int status = 0;
    QByteArray body;
};

class HttpFunctionClient {
public:
    explicit HttpFunctionClient(FirebaseApp &app) : app_(app) {}
    // POSTs `body` to `url`; throws FirebaseFunctionsException("invalid-argument") for a URL that is
    // neither https nor loopback http, "unavailable" / "deadline-exceeded" when no answer arrives,
    // "cancelled" when the app closed meanwhile. Any HTTP status is returned to the caller.
    QCoro::Task<HttpFunctionResponse> post(QUrl url, QByteArray body, QByteArray contentType = "application/json",
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(60'000),
                                           QList<std::pair<QByteArray, QByteArray>> headers = {});

    // POSTs `body` to `url` and hands back the exchange at once: the caller awaits its status and
    // headers (waitForHeaders), then reads the body as it arrives. Same URL rule and tokens as
    // post(); no time limit (the caller bounds the exchange and aborts it).
    QCoro::Task<std::unique_ptr<HttpFunctionStream>> postStreamed(QUrl url, QByteArray body,
                                                                  QList<std::pair<QByteArray, QByteArray>> headers = {});

    // Whether `url` lies on one of the configured functions origins.
    bool isFunctionsOrigin(const QUrl &url) const;

private:
    FirebaseApp &app_;
};

}  // namespace firebase
