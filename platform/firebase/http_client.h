#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>

#include <qcoro/qcorotask.h>

#include "closing.h"

namespace firebase::http {

// Verbs and content types of the REST calls.
inline const QByteArray kPost("POST");
inline const QByteArray kGet("GET");
inline const QByteArray kJsonType("application/json");
inline const QByteArray kFormType("application/x-www-form-urlencoded");

struct Response {
    int status = 0;  // 0 when no HTTP answer arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
    // The app was closing: the request was refused, or ended unanswered. Callers stop here (no
    // retry, no fallback) and report their service's "cancelled".
    bool closed = false;
    bool transportFailed() const { return status == 0; }
};

// The network manager of one app, with the app's closing state.
class Network : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    Closing &closing() { return closing_; }
    const Closing &closing() const { return closing_; }

private:
    Closing closing_;
};

// Sends one request and waits for its answer. `timeout` runs on the App clock (0: none).
// Never throws for network failures; they come back in the response. On a `Network` that is
// closed the request is refused at once, and one in flight when it closes ends then (`closed`).
QCoro::Task<Response> send(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                           QByteArray body, std::chrono::milliseconds timeout);

// A JSON request for `url` with the content type set.
QNetworkRequest jsonRequest(const QUrl &url);

}  // namespace firebase::http
