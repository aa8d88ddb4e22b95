/*
 * Sends speech-to-text HTTP requests over one shared network manager and turns each reply into a
 * plain Response. A request built by request() carries the redirect and TLS rules; post() or
 * postMultipart() sends it, and both wait in finish(). A transport failure is returned in
 * errorText with status 0, not thrown.
 */
#include "services/stt/stt_http.h"

#include "services/stt/secure_web_socket.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>

#include <qcoro/qcorosignal.h>

namespace stt_http {
namespace {

QCoro::Task<Response> finish(QPointer<QNetworkReply> reply) {
    if (reply && !reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
    Response out;
    if (!reply) {
        out.errorText = QStringLiteral("request abandoned");
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) out.status = status.toInt();
    out.body = reply->readAll();
    // An HTTP error such as 404 keeps its status and body and leaves errorText empty; a reply that
    // never got a status reports its error here.
    if (out.status == 0) out.errorText = reply->errorString();
    reply->deleteLater();
    co_return out;
}

}  // namespace

QNetworkAccessManager &network() {
    static QNetworkAccessManager *shared = new QNetworkAccessManager();
    return *shared;
}

QNetworkRequest request(const QUrl &url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const auto extra = SecureWebSocket::extraCaCertificates();
    if (!extra.isEmpty()) {
        auto roots = ssl.caCertificates();
        roots.append(extra);
        ssl.setCaCertificates(roots);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    return request;
}

QCoro::Task<Response> post(QNetworkRequest request, QByteArray body) {
    QPointer<QNetworkReply> reply = network().post(request, body);
    co_return co_await finish(reply);
}

QCoro::Task<Response> postMultipart(QNetworkRequest request, QHttpMultiPart *multipart) {
    QPointer<QNetworkReply> reply = network().post(request, multipart);
    // The reply becomes the parent, so the parts outlive the upload that reads them and are
    // deleted with it.
    multipart->setParent(reply.data());
    co_return co_await finish(reply);
}

}  // namespace stt_http
