#pragma once

#include "features/import/meeting_source.h"
#include "features/import/oauth_redirect_channels.h"

#include <QByteArray>
#include <QDateTime>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

// A meeting tool's fixed description: its MCP endpoint ("https://<host>/mcp") and the scopes asked
// for, sent exactly as written.
struct VendorOAuthConfig {
    MeetingSource source = MeetingSource::Granola;
    QUrl mcpEndpoint;
    QStringList scopes;

    static VendorOAuthConfig granola(const QString &mcpHost);
    static VendorOAuthConfig krisp(const QString &mcpHost);
    static const QStringList &krispScopes();
};

// What a connection or a refresh obtained: the client registration and the tokens.
struct VendorTokens {
    QString clientId;
    std::optional<QString> clientSecret;
    QUrl tokenEndpoint;
    std::optional<QUrl> revocationEndpoint;
    std::optional<QString> resource;
    QString accessToken;
    QDateTime expiresAt;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> refreshExpiresAt;
};

// A malformed answer of a tool's server (an endpoint that is not plain https, a body that is not
// JSON, a member of the wrong type): turned into the failure kind of the step that was running.
struct VendorOAuthFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The readers of the tool servers' answers; each throws VendorOAuthException (with the kind given)
// or VendorOAuthFormatError, never anything else.
namespace vendor_oauth {

// Answers above this size are refused (the format failure of the step).
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

// An https URI with a host, no user information and no fragment; else "Invalid OAuth endpoint".
QUrl httpsEndpoint(const nlohmann::ordered_json &value);
QUrl httpsEndpoint(const QString &text);
// A non-empty text, or none.
std::optional<QString> nonEmptyText(const nlohmann::ordered_json &object, const char *key);
// A non-negative whole number of seconds, given as a number or as a text of digits; or none.
std::optional<qint64> lifetime(const nlohmann::ordered_json &object, const char *key);
// A 2xx answer whose body is a JSON object (through the bounded parser).
nlohmann::ordered_json responseObject(int status, const QByteArray &body, const QString &kind);

struct ProtectedResource {
    std::optional<QString> resource;
    QUrl issuer;
};
ProtectedResource readProtectedResource(int status, const QByteArray &body);

struct ServerMetadata {
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl registrationEndpoint;
    std::optional<QUrl> revocationEndpoint;
    // token_endpoint_auth_methods_supported as given (null when absent)
    nlohmann::ordered_json authMethods;
};
ServerMetadata readServerMetadata(int status, const QByteArray &body);

// "none" or "client_secret_post" for this tool and these server methods; else "registration_failed".
QString registrationMethod(MeetingSource source, const nlohmann::ordered_json &authMethods);
// The registration request's body, members in the order the servers expect.
nlohmann::ordered_json registrationRequest(const QUrl &redirectUri, const QString &method);

struct Registration {
    QString clientId;
    std::optional<QString> clientSecret;
};
Registration readRegistration(int status, const QByteArray &body);

// The tokens of a token answer received at `now`. `earlier` is given on a refresh only.
struct ExchangeInputs {
    QString clientId;
    std::optional<QString> clientSecret;
    QUrl tokenEndpoint;
    std::optional<QUrl> revocationEndpoint;
    std::optional<QString> resource;
};
VendorTokens readTokenAnswer(int status, const QByteArray &body, const ExchangeInputs &inputs, const std::optional<VendorTokens> &earlier,
                             const QDateTime &now);

// 32 bytes of the system's secure random source as unpadded base64url (43 characters).
QString randomToken();
// The S256 challenge of a verifier.
QString codeChallenge(const QString &verifier);
// The authorisation endpoint's URI with its own query kept and the flow's parameters set.
QUrl authorizationUri(const QUrl &endpoint, const QString &clientId, const QUrl &redirectUri, const QString &state,
                      const QString &challenge, const QStringList &scopes, const std::optional<QString> &resource);

// The well-known URIs: the protected resource's on the endpoint's host (with `withPath` the
// endpoint's path appended), and the authorisation server's for an issuer.
QUrl protectedResourceUri(const QUrl &endpoint, bool withPath);
QUrl authorizationServerUri(const QUrl &issuer);

}  // namespace vendor_oauth

// The OAuth 2.0 client of the meeting tools: discovery, a client registration per connection,
// the authorisation-code grant with PKCE (S256) and a checked state, refresh and revocation. It
// keeps no state between calls; every request is https with a 30-s limit, and redirects are not
// followed. Failures are VendorOAuthException with one of the snake_case kinds.
class VendorOAuth {
public:
    static constexpr std::chrono::seconds kRequestLimit{30};
    static constexpr std::chrono::seconds kConsentLimit{300};

    // Opens the authorisation URI in the external browser; false when it could not.
    using ConsentLauncher = std::function<QCoro::Task<bool>(QUrl)>;
    struct Options {
        // The App's shared one, watched: once it is gone, requests fail as network errors. Owned here when none.
        QPointer<QNetworkAccessManager> network;
        std::optional<QSslConfiguration> tls;     // tests add their trusted root
        ConsentLauncher launchConsent;
    };

    explicit VendorOAuth(Options options);
    ~VendorOAuth();
    VendorOAuth(const VendorOAuth &) = delete;
    VendorOAuth &operator=(const VendorOAuth &) = delete;

    // The whole authorisation; the redirect is prepared once, waited on once and always disposed.
    QCoro::Task<VendorTokens> connect(VendorOAuthConfig config, std::shared_ptr<OAuthRedirectChannel> redirect);
    QCoro::Task<VendorTokens> refresh(VendorTokens tokens);
    // Never fails: a refused or failed revocation is a warning.
    QCoro::Task<void> revoke(VendorTokens tokens);

    struct State;

private:
    std::shared_ptr<State> state_;
};
