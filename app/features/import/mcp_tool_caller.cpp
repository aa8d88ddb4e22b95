/*
 * Runs tool calls through one client that is opened on first use. call() hands the shared State to
 * callOn(), which gets the client from clientOf() and translates transport failures. The State is
 * held by shared_ptr, so a waiting call can outlive the caller object; close() marks it closed,
 * and calls check that mark again after waiting for the client.
 */
#include "features/import/mcp_tool_caller.h"

#include "features/import/meeting_import_models.h"

struct McpToolCaller::State {
    OpenClient open;
    std::shared_ptr<McpHttpClient> client;
    std::optional<SharedTask<std::shared_ptr<McpHttpClient>>> opening;
    bool closed = false;
};

namespace {

using State = McpToolCaller::State;

[[noreturn]] void cancelled() { throw McpException(QStringLiteral("cancelled")); }

QCoro::Task<std::shared_ptr<McpHttpClient>> openOnce(std::shared_ptr<State> s) {
    if (!s->open) throw McpException(QStringLiteral("network"));
    QCoro::Task<std::shared_ptr<McpHttpClient>> opening = s->open();
    std::shared_ptr<McpHttpClient> client = co_await std::move(opening);
    co_return client;
}

QCoro::Task<std::shared_ptr<McpHttpClient>> clientOf(std::shared_ptr<State> s) {
    if (s->client) co_return s->client;
    if (!s->opening) s->opening.emplace(openOnce(s));
    // A copy is awaited because the first waiter to resume resets s->opening while others may
    // still be using the task.
    const SharedTask<std::shared_ptr<McpHttpClient>> opening = *s->opening;
    std::shared_ptr<McpHttpClient> client;
    try {
        QCoro::Task<std::shared_ptr<McpHttpClient>> waiting = opening.get();
        client = co_await std::move(waiting);
    } catch (...) {
        // Dropping the failed opening lets the next call start a new one instead of receiving the
        // same failure again.
        s->opening.reset();
        throw;
    }
    s->opening.reset();
    // Closed while opening: the new client goes at once.
    if (s->closed) {
        if (client) client->close();
        cancelled();
    }
    if (!client) throw McpException(QStringLiteral("network"));
    if (!s->client) s->client = client;
    co_return s->client;
}

QCoro::Task<McpToolResult> callOn(std::shared_ptr<State> s, QString name, nlohmann::ordered_json arguments) {
    if (s->closed) cancelled();
    try {
        QCoro::Task<std::shared_ptr<McpHttpClient>> opening = clientOf(s);
        std::shared_ptr<McpHttpClient> client = co_await std::move(opening);
        // close() may have run during the wait above, so the check at the top is not enough.
        if (s->closed) cancelled();
        QCoro::Task<McpToolResult> calling = client->callTool(name, std::move(arguments));
        McpToolResult result = co_await std::move(calling);
        co_return result;
    } catch (const McpException &e) {
        // The code is tested before the status. A 503 with code "http_error" becomes
        // "server_error", while a 404 or "cancelled" passes on unchanged.
        if (e.code == QLatin1String("network") || e.code == QLatin1String("timeout")) throw MeetingSourceTransientFailure(e.code);
        if (e.statusCode && *e.statusCode >= 500 && *e.statusCode <= 599) throw MeetingSourceTransientFailure(QStringLiteral("server_error"));
        throw;
    }
}

}  // namespace

McpToolCaller::McpToolCaller(OpenClient open) : state_(std::make_shared<State>()) { state_->open = std::move(open); }

McpToolCaller::~McpToolCaller() { close(); }

QCoro::Task<McpToolResult> McpToolCaller::call(QString name, nlohmann::ordered_json arguments) {
    std::shared_ptr<State> s = state_;
    QCoro::Task<McpToolResult> calling = callOn(s, std::move(name), std::move(arguments));
    co_return co_await std::move(calling);
}

void McpToolCaller::close() {
    if (state_->closed) return;
    // Set before the client is closed, so whatever that resumes already finds the caller closed.
    state_->closed = true;
    if (state_->client) state_->client->close();
    state_->client.reset();
}

bool McpToolCaller::isClosed() const { return state_->closed; }
