/*
 * Plays a tool server and its OAuth authorization server on one TLS loopback port. The missing
 * handler splits the traffic: a POST to "/mcp" is parsed as a JSON-RPC message, logged in
 * received_ and answered by handler or defaultAnswer(), while everything else is logged in
 * httpReceived_ and goes to oauthHandler, then defaultOAuthAnswer(). The OAuth steps share state:
 * "/authorize" stores the challenge that "/token" later checks, and issued numbers the tokens.
 */
#include "fake_mcp_server.h"

#include "runtime/json_variant.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QCryptographicHash>
#include <QUrlQuery>

using Json = nlohmann::ordered_json;

FakeMcpServer::FakeMcpServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent) : QObject(parent) {
    server_.sslSetup(certificate, key);
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.method() != QHttpServerRequest::Method::Post || request.url().path() != QLatin1String("/mcp")) {
            HttpReceived h;
            // Every method other than POST is logged as GET, and defaultOAuthAnswer() chooses its
            // branch by this value.
            h.method = request.method() == QHttpServerRequest::Method::Post ? QByteArray("POST") : QByteArray("GET");
            h.path = request.url().path();
            h.query = request.url().query(QUrl::FullyDecoded);
            h.body = request.body();
            for (const auto &header : request.headers())
                if (header.first.toLower() == "content-type") h.contentType = header.second;
            httpReceived_.push_back(h);
            // oauthHandler may return nullopt to leave a request to the default, so a test can
            // override one path and keep the rest of the flow.
            std::optional<Answer> a = oauthHandler ? oauthHandler(h) : std::nullopt;
            if (!a) a = defaultOAuthAnswer(h);
            QHttpServerResponse response(a->contentType, a->body, QHttpServerResponder::StatusCode(a->status));
            // For a redirect the sessionId field of Answer carries the Location target;
            // "/authorize" fills it that way.
            if (a->status == 302) response.addHeader("Location", a->sessionId);
            response.write(std::move(responder));
            return;
        }
        // A body that does not parse becomes a null message and is still logged, so count() and
        // the tests work on what arrived, not only on valid calls.
        Received r;
        // rozi-cloud-dev serves this to any client on the machine: the bounded parse.
        r.message = JsonVariant::parseText<Json>(request.body()).value_or(Json());
        for (const auto &h : request.headers()) {
            const QByteArray name = h.first.toLower();
            if (name == "authorization") r.authorization = h.second;
            if (name == "mcp-session-id") r.sessionId = h.second;
            if (name == "mcp-protocol-version") r.protocolVersion = h.second;
        }
        received_.push_back(r);
        Answer a;
        // Reading a field through value() throws when the message is not an object or the field
        // has another type. Caught here, it becomes a 400 and does not escape into the server's
        // request handling.
        try {
            a = handler ? handler(r) : defaultAnswer(r);
        } catch (const nlohmann::json::exception &) {
            a = {400, {}, "text/plain", {}};  // a field of another type than the answer reads
        }
        if (a.stall) {
            // Take the socket while the responder still owns the exchange; the next line moves it
            // away. Keeping the responder in stalled_ holds the request open until the client
            // leaves or the destructor aborts the socket.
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

// Copies the id of the request, so the client can match the reply; a message without an id gets a
// null one.
QByteArray FakeMcpServer::result(const Json &message, const Json &result) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = message.value("id", Json());
    reply["result"] = result;
    return QByteArray::fromStdString(reply.dump());
}

// Only "initialize" hands out a session id, which the caller sends as the Mcp-Session-Id header.
// The "initialized" notification gets a 202 with no body, as JSON-RPC notifications have no reply,
// and unknown methods get a 400.
FakeMcpServer::Answer FakeMcpServer::defaultAnswer(const Received &r) const {
    const QString method = r.method();
    if (method == QLatin1String("initialize"))
        return {200, result(r.message, Json{{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}}), "application/json", "session-1"};
    if (method == QLatin1String("notifications/initialized")) return {202, {}, {}, {}};
    if (method == QLatin1String("tools/call"))
        return {200, result(r.message, Json{{"content", Json::array({Json{{"type", "text"}, {"text", "ok"}}})}}), "application/json", {}};
    return {400, {}, {}, {}};
}

// Reads one field of a form-encoded body, percent-decoded; an absent key gives an empty string.
// QUrlQuery leaves "+" as it is and does not turn it into a space.
QString FakeMcpServer::HttpReceived::form(const QString &key) const {
    QUrlQuery q(QString::fromUtf8(body));
    return q.queryItemValue(key, QUrl::FullyDecoded);
}

int FakeMcpServer::httpCount(const QString &path) const {
    int n = 0;
    for (const HttpReceived &r : httpReceived_) n += r.path == path ? 1 : 0;
    return n;
}

QString FakeMcpServer::base() const { return QStringLiteral("https://localhost:%1").arg(port_); }

// Walks a client through discovery, registration, authorization, token and revocation, with each
// metadata answer naming the next URL under base(). Paths and methods that match no branch end in
// the 404 at the bottom.
FakeMcpServer::Answer FakeMcpServer::defaultOAuthAnswer(const HttpReceived &r) {
    auto json = [](const Json &j) { return Answer{200, QByteArray::fromStdString(j.dump()), "application/json", {}}; };
    const std::string b = base().toStdString();
    if (r.method == "GET" && r.path == QLatin1String("/.well-known/oauth-protected-resource")) {
        // With this switched off, only the variant with the "/mcp" suffix below answers, so the
        // client has to find the metadata there.
        if (!oauth.protectedResourceAtRoot) return {404, {}, "text/plain", {}};
        return json(Json{{"resource", b + "/mcp"}, {"authorization_servers", Json::array({b})}});
    }
    if (r.method == "GET" && r.path == QLatin1String("/.well-known/oauth-protected-resource/mcp"))
        return json(Json{{"resource", b + "/mcp"}, {"authorization_servers", Json::array({b})}});
    if (r.method == "GET" && r.path == QLatin1String("/.well-known/oauth-authorization-server")) {
        std::string authorize = b + "/authorize";
        if (!oauth.authorizeQuery.isEmpty()) authorize += "?" + oauth.authorizeQuery.toStdString();
        Json meta{{"issuer", b},
                  {"authorization_endpoint", authorize},
                  {"token_endpoint", b + "/token"},
                  {"registration_endpoint", b + "/register"},
                  {"revocation_endpoint", b + "/revoke"},
                  {"code_challenge_methods_supported", Json::array({"S256"})}};
        // A null authMethods leaves the key out altogether. extraMetadata is merged afterwards, so
        // it can replace any entry set above, the endpoints included.
        if (!oauth.authMethods.is_null()) meta["token_endpoint_auth_methods_supported"] = oauth.authMethods;
        for (const auto &[k, v] : oauth.extraMetadata.items()) meta[k] = v;
        return json(meta);
    }
    if (r.method == "POST" && r.path == QLatin1String("/register")) {
        // Parsing without exceptions yields a discarded value for bad JSON. That is not an object,
        // so the checks below are skipped and the answer holds just the client_id.
        const Json request = Json::parse(r.body.toStdString(), nullptr, false);
        Json answer{{"client_id", "client-1"}};
        // A secret is issued only to a client that asks for "client_secret_post"; one that names
        // no method is registered as "none".
        if (request.is_object() && request.value("token_endpoint_auth_method", std::string()) == "client_secret_post") answer["client_secret"] = "secret-1";
        if (request.is_object()) answer["token_endpoint_auth_method"] = request.value("token_endpoint_auth_method", std::string("none"));
        if (request.is_object() && request.contains("redirect_uris") && request["redirect_uris"].is_array() && !request["redirect_uris"].empty())
            redirectUri_ = QString::fromStdString(request["redirect_uris"][0].get<std::string>());
        return {201, QByteArray::fromStdString(answer.dump()), "application/json", {}};
    }
    if (r.method == "GET" && r.path == QLatin1String("/authorize")) {
        QUrlQuery q(r.query);
        // Remembered for the code exchange at "/token". A second authorization overwrites it, so
        // only the verifier of the latest one matches.
        lastChallenge = q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
        state_ = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        QUrl target(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery back;
        if (oauth.deny.isEmpty()) back.addQueryItem(QStringLiteral("code"), QStringLiteral("code-1"));
        else back.addQueryItem(QStringLiteral("error"), oauth.deny);
        back.addQueryItem(QStringLiteral("state"), state_);
        // setQuery() replaces any query the redirect_uri already had. Success sends back code and
        // state, a denial sends error and state, so the client can match both to its attempt.
        target.setQuery(back);
        return {302, {}, "text/plain", target.toString(QUrl::FullyEncoded).toUtf8()};
    }
    if (r.method == "POST" && r.path == QLatin1String("/token")) {
        const QString grant = r.form(QStringLiteral("grant_type"));
        // The counter goes up before use, so both tokens of one answer share a number. If a code
        // exchange gave "access-1" and "refresh-1", a refresh gives "access-2", and "refresh-2"
        // only with rotateRefresh; otherwise the client keeps "refresh-1".
        auto tokens = [&](bool withRefresh) {
            ++issued;
            Json answer{{"access_token", "access-" + std::to_string(issued)}, {"token_type", "Bearer"}, {"expires_in", oauth.expiresIn}};
            if (withRefresh) answer["refresh_token"] = "refresh-" + std::to_string(issued);
            return json(answer);
        };
        if (grant == QLatin1String("authorization_code")) {
            const QByteArray verifier = r.form(QStringLiteral("code_verifier")).toLatin1();
            // PKCE with S256: the unpadded base64url SHA-256 of the verifier must equal the stored
            // challenge. Padding would add a "=" to the 43 characters and make every comparison
            // fail.
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (r.form(QStringLiteral("code")) != QLatin1String("code-1") || challenge != lastChallenge)
                return {400, R"({"error":"invalid_grant"})", "application/json", {}};
            return tokens(true);
        }
        if (grant == QLatin1String("refresh_token")) {
            if (oauth.refuseRefresh) return {400, R"({"error":"invalid_grant"})", "application/json", {}};
            return tokens(oauth.rotateRefresh);
        }
        return {400, R"({"error":"unsupported_grant_type"})", "application/json", {}};
    }
    if (r.method == "POST" && r.path == QLatin1String("/revoke")) return {oauth.revokeStatus, {}, "text/plain", {}};
    return {404, {}, "text/plain", {}};
}
