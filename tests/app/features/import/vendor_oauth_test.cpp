// The meeting tools' OAuth client against the loopback TLS fake: discovery, registration, PKCE
// through the loopback redirect, the answers' readers, refresh and revocation.
#include "features/import/vendor_oauth.h"

#include "features/import/vendor_oauth_exception.h"
#include "fake_mcp_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcoronetworkreply.h>

#include "runtime/clock.h"
#include <QUrlQuery>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

QString kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VendorOAuthException &e) {
        return e.kind;
    } catch (const VendorOAuthFormatError &) {
        return QStringLiteral("format");
    }
    return QStringLiteral("none");
}

QByteArray bytes(const Json &j) { return QByteArray::fromStdString(j.dump()); }

// A tool's server and a browser that follows the authorisation page's redirect.
struct OAuthWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    std::vector<QUrl> launched;
    bool browserOpens = true;
    std::unique_ptr<VendorOAuth> oauth;

    OAuthWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        tls.setCaCertificates({cert->certificate});
        VendorOAuth::Options o;
        o.network = &network;
        o.tls = tls;
        o.launchConsent = [this](QUrl uri) { return browse(this, std::move(uri)); };
        oauth = std::make_unique<VendorOAuth>(std::move(o));
    }

    static QCoro::Task<bool> browse(OAuthWorld *w, QUrl uri) {
        w->launched.push_back(uri);
        if (!w->browserOpens) co_return false;
        QNetworkRequest page(uri);
        page.setSslConfiguration(w->tls);
        page.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = w->network.get(page);
        co_await qCoro(reply).waitForFinished();
        const QUrl target(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        QNetworkReply *back = w->network.get(QNetworkRequest(target));
        co_await qCoro(back).waitForFinished();
        back->deleteLater();
        co_return true;
    }

    VendorOAuthConfig config(MeetingSource source) const {
        const QString host = QUrl(server->base()).authority();
        return source == MeetingSource::Granola ? VendorOAuthConfig::granola(host) : VendorOAuthConfig::krisp(host);
    }

    VendorTokens connect(MeetingSource source) {
        std::shared_ptr<OAuthRedirectChannel> redirect = createLoopbackRedirectChannel();
        return runTask(oauth->connect(config(source), redirect));
    }

    QString connectKind(MeetingSource source) {
        return kindOf([&] { connect(source); });
    }

    const FakeMcpServer::HttpReceived *last(const QString &path) const {
        const FakeMcpServer::HttpReceived *found = nullptr;
        for (const auto &r : server->httpReceived())
            if (r.path == path) found = &r;
        return found;
    }
};

}  // namespace

TEST(VendorOAuth, KrispConnectsWithDiscoveryRegistrationAndPkce) {
    OAuthWorld w;
    const VendorTokens tokens = w.connect(MeetingSource::Krisp);

    // 404 at the root, then the endpoint's path appended.
    EXPECT_EQ(w.server->httpCount("/.well-known/oauth-protected-resource"), 1);
    EXPECT_EQ(w.server->httpCount("/.well-known/oauth-protected-resource/mcp"), 1);
    const auto *registration = w.last("/register");
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->contentType, "application/json");
    const Json sent = Json::parse(registration->body.toStdString());
    const std::string redirectUri = sent["redirect_uris"][0].get<std::string>();
    EXPECT_EQ(sent.dump(), Json::parse(R"({"client_name":"Rozi","redirect_uris":[")" + redirectUri +
                                       R"("],"grant_types":["authorization_code","refresh_token"],"response_types":["code"],"token_endpoint_auth_method":"client_secret_post"})")
                               .dump());
    EXPECT_TRUE(QString::fromStdString(redirectUri).startsWith("http://127.0.0.1:"));
    EXPECT_TRUE(QString::fromStdString(redirectUri).endsWith("/callback"));

    ASSERT_EQ(w.launched.size(), 1u);
    const QUrlQuery q(w.launched[0]);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded),
              "user::me::read user::meetings:metadata::read user::meetings:notes::read user::meetings:transcripts::read user::meetings::list");
    EXPECT_EQ(q.queryItemValue("state").size(), 43);
    EXPECT_EQ(q.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(q.queryItemValue("resource", QUrl::FullyDecoded), w.server->endpoint());
    EXPECT_EQ(q.queryItemValue("client_id"), "client-1");

    // The verifier matched the challenge (the fake checks it), the secret went in the form.
    const auto *token = w.last("/token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->form("grant_type"), "authorization_code");
    EXPECT_EQ(token->form("client_secret"), "secret-1");
    EXPECT_EQ(token->form("redirect_uri"), QString::fromStdString(redirectUri));
    EXPECT_EQ(tokens.clientId, "client-1");
    EXPECT_EQ(tokens.clientSecret, QString("secret-1"));
    EXPECT_EQ(tokens.accessToken, "access-1");
    EXPECT_EQ(tokens.refreshToken, QString("refresh-1"));
    EXPECT_FALSE(tokens.refreshExpiresAt);
    EXPECT_EQ(tokens.revocationEndpoint, QUrl(w.server->base() + "/revoke"));
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(tokens.expiresAt)), 3600.0, 5.0);
}

TEST(VendorOAuth, GranolaSendsNoScopeAndKeepsTheEndpointsOwnQuery) {
    OAuthWorld w;
    w.server->oauth.authorizeQuery = "tenant=a%26b";
    const VendorTokens tokens = w.connect(MeetingSource::Granola);
    ASSERT_EQ(w.launched.size(), 1u);
    const QUrlQuery q(w.launched[0]);
    EXPECT_FALSE(q.hasQueryItem("scope"));
    EXPECT_EQ(q.queryItemValue("tenant", QUrl::FullyDecoded), "a&b");
    EXPECT_FALSE(tokens.clientSecret);
    const Json sent = Json::parse(w.last("/register")->body.toStdString());
    EXPECT_EQ(sent["token_endpoint_auth_method"], "none");
    EXPECT_TRUE(w.last("/token")->form("client_secret").isEmpty());
}

TEST(VendorOAuth, ConsentOutcomesMapToTheirKinds) {
    struct Case {
        const char *name;
        std::function<void(OAuthWorld &)> arrange;
        const char *kind;
    };
    const std::vector<Case> cases{
        {"browser could not open", [](OAuthWorld &w) { w.browserOpens = false; }, "cancelled"},
        {"user refused", [](OAuthWorld &w) { w.server->oauth.deny = "access_denied"; }, "access_denied"},
        {"other error", [](OAuthWorld &w) { w.server->oauth.deny = "server_error"; }, "cancelled"},
        {"metadata without S256",
         [](OAuthWorld &w) { w.server->oauth.extraMetadata = Json{{"code_challenge_methods_supported", Json::array({"plain"})}}; }, "discovery_failed"},
        {"plain-http token endpoint", [](OAuthWorld &w) { w.server->oauth.extraMetadata = Json{{"token_endpoint", "http://localhost/token"}}; },
         "discovery_failed"},
        {"no acceptable method", [](OAuthWorld &w) { w.server->oauth.authMethods = Json::array({"private_key_jwt"}); }, "registration_failed"},
        {"negative lifetime", [](OAuthWorld &w) { w.server->oauth.expiresIn = -1; }, "token_failed"},
        {"malformed token answer",
         [](OAuthWorld &w) {
             w.server->oauthHandler = [](const FakeMcpServer::HttpReceived &r) -> std::optional<FakeMcpServer::Answer> {
                 if (r.path == "/token") return FakeMcpServer::Answer{200, "{not json", "application/json", {}};
                 return std::nullopt;
             };
         },
         "token_failed"},
        {"token answer beyond the 1 MiB bound",
         [](OAuthWorld &w) {
             w.server->oauthHandler = [](const FakeMcpServer::HttpReceived &r) -> std::optional<FakeMcpServer::Answer> {
                 if (r.path != "/token") return std::nullopt;
                 const QByteArray padding(vendor_oauth::kMaxAnswerBytes, 'x');
                 return FakeMcpServer::Answer{200, R"({"access_token":"a","expires_in":60,"pad":")" + padding + R"("})", "application/json", {}};
             };
         },
         "token_failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OAuthWorld w;
        c.arrange(w);
        EXPECT_EQ(w.connectKind(MeetingSource::Krisp), c.kind);
    }
}

TEST(VendorOAuth, ARefusedLaunchDisposesTheLoopbackChannel) {
    OAuthWorld w;
    w.browserOpens = false;
    std::shared_ptr<OAuthRedirectChannel> redirect = createLoopbackRedirectChannel();
    EXPECT_EQ(kindOf([&] { runTask(w.oauth->connect(w.config(MeetingSource::Granola), redirect)); }), "cancelled");
    // Disposed: the port is closed and a new wait is refused.
    EXPECT_THROW(runTask(redirect->waitForCallback("s", std::chrono::seconds(1))), OAuthRedirectCancelled);
}

TEST(VendorOAuth, AnswerReadersFollowTheRules) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const vendor_oauth::ExchangeInputs in{"c", std::nullopt, QUrl("https://a/token"), std::nullopt, std::nullopt};
    auto tokens = [&](const Json &answer) { return vendor_oauth::readTokenAnswer(200, bytes(answer), in, std::nullopt, now); };
    EXPECT_EQ(tokens(Json{{"access_token", "a"}, {"expires_in", "3600"}}).expiresAt, now.addSecs(3600));
    EXPECT_EQ(tokens(Json{{"access_token", "a"}, {"expires_in", 0}}).expiresAt, now);

    struct Case {
        const char *name;
        std::function<void()> read;
        const char *kind;
    };
    const auto server = [](Json extra) {
        Json meta{{"authorization_endpoint", "https://a/authorize"}, {"token_endpoint", "https://a/token"}, {"registration_endpoint", "https://a/register"}};
        for (const auto &[k, v] : extra.items()) meta[k] = v;
        return [meta] { vendor_oauth::readServerMetadata(200, bytes(meta)); };
    };
    const std::vector<Case> cases{
        {"expires_in -1", [&] { tokens(Json{{"access_token", "a"}, {"expires_in", -1}}); }, "token_failed"},
        {"expires_in missing", [&] { tokens(Json{{"access_token", "a"}}); }, "token_failed"},
        {"empty access token", [&] { tokens(Json{{"access_token", ""}, {"expires_in", 1}}); }, "token_failed"},
        {"token answer 500", [&] { vendor_oauth::readTokenAnswer(500, "{}", in, std::nullopt, now); }, "token_failed"},
        {"token answer an array", [&] { tokens(Json::array()); }, "token_failed"},
        {"no authorization servers", [] { vendor_oauth::readProtectedResource(200, R"({"authorization_servers":[]})"); }, "discovery_failed"},
        {"issuer with user info", [] { vendor_oauth::readProtectedResource(200, R"({"authorization_servers":["https://u@a/"]})"); }, "format"},
        {"metadata 500", [] { vendor_oauth::readProtectedResource(500, "{}"); }, "discovery_failed"},
        {"metadata without S256 list", server(Json{{"code_challenge_methods_supported", "S256"}}), "discovery_failed"},
        {"metadata without challenge methods", server(Json::object()), "none"},
        {"endpoint with fragment", server(Json{{"authorization_endpoint", "https://a/authorize#x"}}), "format"},
        {"revocation not https", server(Json{{"revocation_endpoint", "http://a/revoke"}}), "format"},
        {"revocation null", server(Json{{"revocation_endpoint", nullptr}}), "none"},
        {"registration without id", [] { vendor_oauth::readRegistration(201, R"({"client_secret":"s"})"); }, "registration_failed"},
        {"secret with method none",
         [] { vendor_oauth::readRegistration(201, R"({"client_id":"c","client_secret":"s","token_endpoint_auth_method":"none"})"); },
         "registration_failed"},
        {"public client with method none", [] { vendor_oauth::readRegistration(201, R"({"client_id":"c","token_endpoint_auth_method":"none"})"); },
         "none"},
        {"nested beyond the limit", [] { vendor_oauth::readRegistration(201, QByteArray(5000, '[')); }, "format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kindOf(c.read), c.kind);
    }
}

TEST(VendorOAuth, RegistrationMethodFollowsTheToolAndTheServer) {
    struct Case {
        MeetingSource source;
        Json methods;
        const char *method;
    };
    const std::vector<Case> cases{
        {MeetingSource::Granola, nullptr, "none"},
        {MeetingSource::Krisp, nullptr, "client_secret_post"},
        {MeetingSource::Granola, Json::array({"client_secret_post"}), "client_secret_post"},
        {MeetingSource::Krisp, Json::array({"none"}), "none"},
        {MeetingSource::Krisp, Json::array({"none", "client_secret_post"}), "client_secret_post"},
        {MeetingSource::Granola, Json::array({"private_key_jwt"}), "registration_failed"},
        {MeetingSource::Krisp, "none", "registration_failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.methods.dump());
        QString got;
        try {
            got = vendor_oauth::registrationMethod(c.source, c.methods);
        } catch (const VendorOAuthException &e) {
            got = e.kind;
        }
        EXPECT_EQ(got, c.method);
    }
}

TEST(VendorOAuth, RefreshKeepsOrReplacesTheRefreshTokenAndMapsRefusals) {
    OAuthWorld w;
    const VendorTokens first = w.connect(MeetingSource::Krisp);
    VendorTokens withExpiry = first;
    withExpiry.refreshExpiresAt = QDateTime::currentDateTimeUtc().addDays(30);

    w.server->oauth.rotateRefresh = false;
    const VendorTokens kept = runTask(w.oauth->refresh(withExpiry));
    EXPECT_EQ(kept.accessToken, "access-2");
    EXPECT_EQ(kept.refreshToken, first.refreshToken);
    EXPECT_EQ(kept.refreshExpiresAt, withExpiry.refreshExpiresAt);
    EXPECT_EQ(w.last("/token")->form("refresh_token"), "refresh-1");

    w.server->oauth.rotateRefresh = true;
    const VendorTokens rotated = runTask(w.oauth->refresh(withExpiry));
    EXPECT_EQ(rotated.refreshToken, QString("refresh-3"));
    EXPECT_FALSE(rotated.refreshExpiresAt);

    w.server->oauth.refuseRefresh = true;
    EXPECT_EQ(kindOf([&] { runTask(w.oauth->refresh(first)); }), "invalid_grant");
    w.server->oauthHandler = [](const FakeMcpServer::HttpReceived &) -> std::optional<FakeMcpServer::Answer> {
        return FakeMcpServer::Answer{400, R"({"error":"invalid_request"})", "application/json", {}};
    };
    EXPECT_EQ(kindOf([&] { runTask(w.oauth->refresh(first)); }), "token_failed");

    // Impossible refreshes send nothing.
    const int sent = w.server->httpCount("/token");
    VendorTokens none = first;
    none.refreshToken.reset();
    EXPECT_EQ(kindOf([&] { runTask(w.oauth->refresh(none)); }), "invalid_grant");
    VendorTokens expired = first;
    expired.refreshExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EQ(kindOf([&] { runTask(w.oauth->refresh(expired)); }), "invalid_grant");
    EXPECT_EQ(w.server->httpCount("/token"), sent);
}

TEST(VendorOAuth, RevocationNeverFails) {
    OAuthWorld w;
    ScopedLogCapture logs;
    VendorTokens tokens = w.connect(MeetingSource::Krisp);
    runTask(w.oauth->revoke(tokens));
    const auto *revoke = w.last("/revoke");
    ASSERT_TRUE(revoke);
    EXPECT_EQ(revoke->form("token"), "refresh-1");
    EXPECT_EQ(revoke->form("token_type_hint"), "refresh_token");
    EXPECT_EQ(revoke->form("client_secret"), "secret-1");
    EXPECT_FALSE(logs->contains("revocation_failed"));

    w.server->oauth.revokeStatus = 500;
    runTask(w.oauth->revoke(tokens));
    EXPECT_TRUE(logs->contains("Meeting import OAuth revocation: revocation_failed"));

    tokens.revocationEndpoint.reset();
    const int before = w.server->httpCount("/revoke");
    runTask(w.oauth->revoke(tokens));
    EXPECT_EQ(w.server->httpCount("/revoke"), before);
}

// The App's network belongs to the import entry, which may go while a connection is still held.
TEST(VendorOAuth, AGivenNetworkThatIsGoneFailsTheRequestInsteadOfUsingIt) {
    OAuthWorld w;
    auto *network = new QNetworkAccessManager;
    VendorOAuth::Options o;
    o.network = network;
    o.tls = w.tls;
    o.launchConsent = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    w.oauth = std::make_unique<VendorOAuth>(std::move(o));
    delete network;
    EXPECT_EQ(w.connectKind(MeetingSource::Krisp), "discovery_failed");
    EXPECT_TRUE(w.server->httpReceived().empty());
}
