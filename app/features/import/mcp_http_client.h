#pragma once

#include "features/import/mcp_reply.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The small MCP client through which the meeting-tool adapters call a tool on the tool's server:
// JSON-RPC 2.0 over HTTPS POSTs to the endpoint, the session opened on the first call, the
// session id carried, every POST signed with the tool's access token, one forced token refresh on
// a 401, one new session on a 404 to a tool call, and 60 s per exchange. Every failure is an
// McpException (or the token provider's own VendorOAuth failure).
class McpHttpClient {
public:
    static constexpr const char *kProtocolVersion = "2025-06-18";
    // The current access token; with forceRefresh a new one, never the last one handed out.
    using TokenProvider = std::function<QCoro::Task<QString>(bool forceRefresh)>;
    struct Options {
        QUrl endpoint;
        TokenProvider token;
        // The App's shared one, watched: once it is gone, calls fail as network errors. Owned here when none.
        QPointer<QNetworkAccessManager> network;
        std::optional<QSslConfiguration> tls;      // tests add their trusted root
        std::chrono::milliseconds timeout{60'000};
    };

    explicit McpHttpClient(Options options);
    ~McpHttpClient();
    McpHttpClient(const McpHttpClient &) = delete;
    McpHttpClient &operator=(const McpHttpClient &) = delete;

    QCoro::Task<McpToolResult> callTool(QString name, nlohmann::ordered_json arguments);
    // Aborts every exchange in flight ("network"); later calls fail with "network". Idempotent.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};
