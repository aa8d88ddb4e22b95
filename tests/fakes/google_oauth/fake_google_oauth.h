#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>
#include <vector>

class QHttpServerResponder;

// Google's OAuth 2.0 token endpoint on the loopback interface over TLS: every POST to "/token" is
// recorded as received and answered with the set status and body, or left without an answer.
class FakeGoogleOAuth : public QObject {
    Q_OBJECT
public:
    struct Exchange {
        QByteArray contentType;
        QByteArray body;
    };

    FakeGoogleOAuth(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);
    ~FakeGoogleOAuth() override;

    QString tokenUrl() const;
    const std::vector<Exchange> &exchanges() const { return exchanges_; }

    int status = 200;
    QByteArray answer = R"({"access_token":"fake-access","refresh_token":"fake-refresh","expires_in":3599,"scope":"a b","id_token":"fake-id"})";
    bool stall = false;  // keep the answer back

private:
    QHttpServer server_;
    quint16 port_ = 0;
    std::vector<Exchange> exchanges_;
    std::vector<std::unique_ptr<QHttpServerResponder>> stalled_;
    // Their sockets, which the server deletes once a client has gone.
    std::vector<QPointer<QTcpSocket>> stalledSockets_;
};
