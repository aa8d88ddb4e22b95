#pragma once

#include "features/import/mcp_http_client.h"
#include "runtime/shared_task.h"

#include <functional>
#include <memory>
#include <optional>

// What both meeting-tool adapters share: the MCP client opened lazily (concurrent calls share one
// opening; a failed one is tried again), close, and transport failures turned into the run's
// transient failures ("network", "timeout", 5xx as "server_error").
class McpToolCaller {
public:
    using OpenClient = std::function<QCoro::Task<std::shared_ptr<McpHttpClient>>()>;

    explicit McpToolCaller(OpenClient open);
    ~McpToolCaller();

    // Fails with McpException "cancelled" after close(); tool errors are answers (`isError`).
    QCoro::Task<McpToolResult> call(QString name, nlohmann::ordered_json arguments);
    void close();
    bool isClosed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
