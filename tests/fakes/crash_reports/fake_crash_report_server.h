#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <vector>

#include <nlohmann/json.hpp>

// A loopback crash-report service: accepts envelopes on 127.0.0.1 (a free port), records every
// request as received, and answers with a configurable status.
class FakeCrashReportServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    // One envelope item: its header and its payload parsed as JSON (null when it is not JSON).
    struct Item {
        nlohmann::ordered_json header;
        QByteArray payloadText;
        nlohmann::ordered_json payload;
    };

    explicit FakeCrashReportServer(QObject *parent = nullptr);
    // Serves https with `certificate` (a test certificate for "localhost" and 127.0.0.1).
    FakeCrashReportServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);

    quint16 port() const { return port_; }
    // A DSN that points here: "http://<key>@127.0.0.1:<port>/<project>", or
    // "https://<key>@localhost:<port>/<project>" when serving TLS.
    QString dsn(const QString &publicKey = QStringLiteral("0123456789abcdef0123456789abcdef"),
                const QString &project = QStringLiteral("42")) const;

    // Status of the following answers (200 by default).
    void setStatus(int status) { status_ = status; }

    const std::vector<Request> &requests() const { return requests_; }
    // Every item of every envelope received, in arrival order; `type` filters ("event", "log").
    std::vector<Item> items(const QString &type = {}) const;
    void clear() { requests_.clear(); }

    // Splits one envelope body into its items; the envelope header is skipped.
    static std::vector<Item> parseEnvelope(const QByteArray &body);

signals:
    void requestReceived();

private:
    void installHandler();
    void listen();

    QHttpServer server_;
    bool tls_ = false;
    quint16 port_ = 0;
    int status_ = 200;
    std::vector<Request> requests_;
};
