#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

class QHttpServerResponder;

// A meeting tool's MCP endpoint ("/mcp") on the loopback interface over TLS. Every POST is
// recorded as received; the answer comes from `handler`, which by default opens a session
// ("session-1"), accepts the initialised notification with 202 and answers tool calls with one
// text item.
class FakeMcpServer : public QObject {
    Q_OBJECT
public:
    struct Received {
        nlohmann::ordered_json message;  // null when the body was not JSON
        QByteArray authorization;
        QByteArray sessionId;
        QByteArray protocolVersion;
        QString method() const { return message.is_object() ? QString::fromStdString(message.value("method", std::string())) : QString(); }
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray sessionId;  // sent as Mcp-Session-Id when set
        bool stall = false;    // keep the answer back until the test ends
    };

    FakeMcpServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);
    ~FakeMcpServer() override;

    QString endpoint() const;
    const std::vector<Received> &received() const { return received_; }
    // The number of messages received of `method`.
    int count(const QString &method) const;

    // A JSON-RPC result for the request's id.
    static QByteArray result(const nlohmann::ordered_json &message, const nlohmann::ordered_json &result);
    Answer defaultAnswer(const Received &r) const;

    std::function<Answer(const Received &)> handler;

private:
    QHttpServer server_;
    quint16 port_ = 0;
    std::vector<Received> received_;
    std::vector<std::unique_ptr<QHttpServerResponder>> stalled_;
    std::vector<QPointer<QTcpSocket>> stalledSockets_;
};
