#include "fake_mcp_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>

using Json = nlohmann::ordered_json;

FakeMcpServer::FakeMcpServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent) : QObject(parent) {
    server_.sslSetup(certificate, key);
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.method() != QHttpServerRequest::Method::Post || request.url().path() != QLatin1String("/mcp")) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        Received r;
        // Test input the fake made itself: the plain parse is enough here.
        r.message = Json::parse(request.body().toStdString(), nullptr, false);
        if (r.message.is_discarded()) r.message = nullptr;
        for (const auto &h : request.headers()) {
            const QByteArray name = h.first.toLower();
            if (name == "authorization") r.authorization = h.second;
            if (name == "mcp-session-id") r.sessionId = h.second;
            if (name == "mcp-protocol-version") r.protocolVersion = h.second;
        }
        received_.push_back(r);
        const Answer a = handler ? handler(r) : defaultAnswer(r);
        if (a.stall) {
            stalledSockets_.emplace_back(responder.socket());
            stalled_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
            return;
        }
        QHttpServerResponse response(a.contentType, a.body, QHttpServerResponder::StatusCode(a.status));
        if (!a.sessionId.isEmpty()) response.addHeader("Mcp-Session-Id", a.sessionId);
        response.write(std::move(responder));
    });
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

FakeMcpServer::~FakeMcpServer() {
    for (const QPointer<QTcpSocket> &socket : stalledSockets_)
        if (socket) socket->abort();
}

QString FakeMcpServer::endpoint() const { return QStringLiteral("https://localhost:%1/mcp").arg(port_); }

int FakeMcpServer::count(const QString &method) const {
    int n = 0;
    for (const Received &r : received_) n += r.method() == method ? 1 : 0;
    return n;
}

QByteArray FakeMcpServer::result(const Json &message, const Json &result) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = message.value("id", Json());
    reply["result"] = result;
    return QByteArray::fromStdString(reply.dump());
}

FakeMcpServer::Answer FakeMcpServer::defaultAnswer(const Received &r) const {
    const QString method = r.method();
    if (method == QLatin1String("initialize"))
        return {200, result(r.message, Json{{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}}), "application/json", "session-1"};
    if (method == QLatin1String("notifications/initialized")) return {202, {}, {}, {}};
    if (method == QLatin1String("tools/call"))
        return {200, result(r.message, Json{{"content", Json::array({Json{{"type", "text"}, {"text", "ok"}}})}}), "application/json", {}};
    return {400, {}, {}, {}};
}
