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
#include <optional>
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

    // The tool's OAuth side on the same host: discovery, registration, the authorisation page
    // (a 302 to the redirect URI), tokens and revocation. Every request other than a POST to
    // "/mcp" is recorded here; `oauthHandler` may answer first (none: the default below).
    struct HttpReceived {
        QByteArray method;
        QString path;
        QString query;  // decoded
        QByteArray body;
        QByteArray contentType;
        QString form(const QString &key) const;  // of a form body
    };
    struct OAuthScript {
        bool protectedResourceAtRoot = false;  // else 404 at the root, then the "/mcp" form
        nlohmann::ordered_json authMethods;    // token_endpoint_auth_methods_supported (null: left out)
        nlohmann::ordered_json expiresIn = 3600;
        nlohmann::ordered_json extraMetadata = nlohmann::ordered_json::object();
        QString authorizeQuery;                // query the authorisation endpoint already carries
        bool rotateRefresh = true;             // a refresh answers a new refresh token
        bool refuseRefresh = false;            // refreshes answer 400 "invalid_grant"
        QString deny;                          // the authorisation redirect carries this error
        int revokeStatus = 200;
    };
    OAuthScript oauth;
    std::function<std::optional<Answer>(const HttpReceived &)> oauthHandler;
    const std::vector<HttpReceived> &httpReceived() const { return httpReceived_; }
    int httpCount(const QString &path) const;
    QString base() const;
    // The last authorisation request's parameters, and the tokens handed out.
    QString lastChallenge;
    int issued = 0;
    Answer defaultOAuthAnswer(const HttpReceived &r);

private:
    QHttpServer server_;
    quint16 port_ = 0;
    std::vector<Received> received_;
    std::vector<HttpReceived> httpReceived_;
    QString redirectUri_;
    QString state_;
    std::vector<std::unique_ptr<QHttpServerResponder>> stalled_;
    std::vector<QPointer<QTcpSocket>> stalledSockets_;
};
