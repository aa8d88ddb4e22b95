/*
 * Runs a TLS server on a free loopback port whose missing handler takes all requests, as no routes
 * are registered. A POST to "/token" is stored in exchanges_ before status, answer and stall are
 * read, so a test can change them between requests and sees stalled ones too.
 */
#include "fake_google_oauth.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

FakeGoogleOAuth::FakeGoogleOAuth(const QSslCertificate &certificate, const QSslKey &key, QObject *parent) : QObject(parent) {
    server_.sslSetup(certificate, key);
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.method() != QHttpServerRequest::Method::Post || request.url().path() != QLatin1String("/token")) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        Exchange e;
        for (const auto &h : request.headers())
            if (h.first.toLower() == "content-type") e.contentType = h.second;
        e.body = request.body();
        exchanges_.push_back(e);
        if (stall) {
            // The socket is noted before the responder is moved into stalled_, where it stays
            // alive unanswered. The destructor aborts the sockets that still exist, which ends the
            // wait of their clients.
            stalledSockets_.emplace_back(responder.socket());
            stalled_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
            return;
        }
        responder.write(answer, "application/json", QHttpServerResponder::StatusCode(status));
    });
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

FakeGoogleOAuth::~FakeGoogleOAuth() {
    for (const QPointer<QTcpSocket> &socket : stalledSockets_)
        if (socket) socket->abort();
}

QString FakeGoogleOAuth::tokenUrl() const { return QStringLiteral("https://localhost:%1/token").arg(port_); }
