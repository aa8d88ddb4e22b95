#pragma once

#include "features/import/mcp_http_client.h"
#include "features/import/meeting_import_credential_store.h"
#include "features/import/vendor_oauth.h"

#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

enum class MeetingImportConnectionState { NotConnected, Connected, ReconnectNeeded };

// The App's link to one meeting tool for one signed-in user: connects through the OAuth client,
// keeps the tokens in the credential store, hands valid access tokens to the MCP client (one
// refresh at a time, 300 s before expiry), and disconnects with revocation. Every connect and
// disconnect supersedes the operations before it, and a sign-out supersedes the connection:
// superseded work writes nothing and fails with VendorOAuthException "cancelled".
class MeetingImportConnection {
public:
    static constexpr std::chrono::seconds kRefreshMargin{300};

    using RedirectFactory = std::function<std::shared_ptr<OAuthRedirectChannel>()>;
    struct Options {
        QString uid;
        VendorOAuthConfig config;
        std::shared_ptr<VendorOAuth> oauth;
        std::shared_ptr<MeetingImportCredentialStore> store;
        RedirectFactory makeRedirect;
        QPointer<QNetworkAccessManager> network;  // for the MCP client; watched, as it may go first
        std::optional<QSslConfiguration> tls;      // tests add their trusted root
    };

    explicit MeetingImportConnection(Options options);
    ~MeetingImportConnection();
    MeetingImportConnection(const MeetingImportConnection &) = delete;
    MeetingImportConnection &operator=(const MeetingImportConnection &) = delete;

    MeetingSource source() const;
    // False once a sign-out has happened since the connection was made.
    bool isCurrentSignIn() const;

    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    // Disconnects later only if no connect, disconnect or sign-out happened in between.
    std::function<QCoro::Task<void>()> disconnectForCurrentSignIn();
    QCoro::Task<MeetingImportConnectionState> state();
    QCoro::Task<std::optional<QString>> accountEmail();
    QCoro::Task<void> setAccountEmail(QString email);
    // An MCP client on the tool's endpoint whose token provider refreshes through this connection.
    QCoro::Task<std::shared_ptr<McpHttpClient>> openClient();

    struct State;

private:
    std::shared_ptr<State> state_;
};
