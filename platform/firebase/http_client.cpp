#include "http_client.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <memory>

#include "runtime/clock.h"

namespace firebase::http {

QNetworkRequest jsonRequest(const QUrl &url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Requests carry the user's tokens in their headers, and a followed redirect copies every
    // header: only redirects within the same origin are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QCoro::Task<Response> send(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds timeout) {
    Closing *closing = nullptr;
    if (auto *own = dynamic_cast<Network *>(network)) closing = &own->closing();
    if (closing && closing->closed()) {
        Response refused;
        refused.closed = true;
        co_return refused;
    }
    QPointer<QNetworkReply> reply = network->sendCustomRequest(request, verb, body);
    auto timedOut = std::make_shared<bool>(false);
    std::unique_ptr<ClockTimer> timer;
    if (timeout.count() > 0) {
        timer.reset(Clock::instance().createTimer());
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &ClockTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            if (reply) reply->abort();
        });
        timer->start(timeout);
    }
    bool closed = false;
    if (!reply->isFinished()) {
        if (closing)
            closed = !co_await signalOrClosed(closing, reply.data(), &QNetworkReply::finished);
        else
            co_await qCoro(reply.data(), &QNetworkReply::finished);
    }
    // The wait may end inside the timer's own signal (time-out): let the event loop delete it.
    if (timer) {
        timer->stop();
        // Ended by the close, not by the timer: delete it now, as the event loop may not run again.
        if (closed)
            timer.reset();
        else
            timer.release()->deleteLater();
    }
    Response out;
    out.timedOut = *timedOut;
    if (closed) {
        // Ended by the close, inside the app's destruction: the reply goes with the network.
        out.closed = true;
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        co_return out;
    }
    if (!reply) co_return out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !out.timedOut) out.status = status.toInt();
    out.error = reply->error();
    out.body = reply->readAll();
    // A body cut short by a dropped connection is a transport failure, whatever its status.
    if (out.error == QNetworkReply::RemoteHostClosedError || out.error == QNetworkReply::ConnectionRefusedError ||
        out.error == QNetworkReply::OperationCanceledError)
        out.status = 0;
    reply->deleteLater();
    co_return out;
}

}  // namespace firebase::http
