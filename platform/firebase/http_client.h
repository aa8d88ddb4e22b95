#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>

#include <qcoro/qcorotask.h>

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
    bool transportFailed() const { return status == 0; }
};

// Sends one request and waits for its answer. `timeout` runs on the App clock (0: none).
// Never throws for network failures; they come back in the response.
QCoro::Task<Response> send(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                           QByteArray body, std::chrono::milliseconds timeout);

// A JSON request for `url` with the content type set.
QNetworkRequest jsonRequest(const QUrl &url);

}  // namespace firebase::http
