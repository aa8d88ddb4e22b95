/*
 * Sends HTTPS POST requests through one shared network manager and turns each outcome into a
 * Response. Both posting coroutines end in the same waiting step, which enforces the time limits
 * and the size bound by aborting the reply, then reads what arrived.
 */
#include "features/speech/cloud/stt_http.h"

#include "runtime/clock.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "runtime/signal_wait.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>

#include <qcoro/qcorosignal.h>

namespace stt_http {
namespace {

QCoro::Task<Response> finish(QPointer<QNetworkReply> reply, Limits limits) {
    // Shared with the timeout handler, which is tied to the reply and not to this coroutine's
    // frame.
    auto timedOut = std::make_shared<bool>(false);
    std::unique_ptr<ClockTimer> timer;
    if (reply && (limits.start || limits.body)) {
        timer.reset(Clock::instance().createTimer());
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &ClockTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            // abort() makes the reply emit finished, which ends the wait below.
            if (reply) reply->abort();
        });
        ClockTimer *raw = timer.get();
        // One timer serves both limits: with start 10 s and body 60 s, headers at 4 s move the
        // deadline to 64 s.
        if (limits.body)
            QObject::connect(reply, &QNetworkReply::metaDataChanged, raw, [raw, limits] { raw->start(*limits.body); });
        if (limits.start) raw->start(*limits.start);
    }
    auto tooLarge = std::make_shared<bool>(false);
    if (reply) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
            if (received <= kMaxResponseBytes || *tooLarge) return;
            *tooLarge = true;
            if (reply) reply->abort();
        });
    }
    // A reply destroyed unfinished (its network manager went first) ends the wait too.
    if (reply && !reply->isFinished()) co_await signalOrDestroyed(reply.data(), &QNetworkReply::finished);
    if (timer) {  // the wait may end inside the timer's own signal
        timer->stop();
        timer.release()->deleteLater();
    }
    Response out;
    out.timedOut = *timedOut;
    if (!reply) {
        out.errorText = QStringLiteral("request abandoned");
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) out.status = status.toInt();
    // Catches a large body that the progress handler did not stop; exactly 16 MiB still passes.
    if (!*tooLarge && reply->bytesAvailable() > kMaxResponseBytes) *tooLarge = true;
    if (!*tooLarge) out.body = reply->readAll();
    // A 200 from the headers does not count once the body was cut short. A complete 404 keeps its
    // status and leaves errorText empty.
    if (out.timedOut || *tooLarge) out.status = 0;
    if (*tooLarge) out.errorText = QStringLiteral("HTTPS answer exceeds 16 MiB");
    else if (out.status == 0) out.errorText = out.timedOut ? QStringLiteral("Request timeout") : reply->errorString();
    reply->deleteLater();
    co_return out;
}

}  // namespace

// Created on first use and never deleted; Qt requires its use from the thread that made it.
QNetworkAccessManager &network() {
    static QNetworkAccessManager *shared = new QNetworkAccessManager();
    return *shared;
}

QNetworkRequest request(const QUrl &url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const auto extra = SecureWebSocket::extraCaCertificates();
    // Added to the default roots, not put in their place.
    if (!extra.isEmpty()) {
        auto roots = ssl.caCertificates();
        roots.append(extra);
        ssl.setCaCertificates(roots);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    return request;
}

QCoro::Task<Response> post(QNetworkRequest request, QByteArray body, Limits limits) {
    QPointer<QNetworkReply> reply = network().post(request, body);
    co_return co_await finish(reply, limits);
}

QCoro::Task<Response> postMultipart(QNetworkRequest request, QHttpMultiPart *multipart, Limits limits) {
    QPointer<QNetworkReply> reply = network().post(request, multipart);
    // The upload reads from the multipart while the reply runs, so the two must be deleted
    // together.
    multipart->setParent(reply.data());
    co_return co_await finish(reply, limits);
}

}  // namespace stt_http
