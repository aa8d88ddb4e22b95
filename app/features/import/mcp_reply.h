#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// A failure of the meeting tools' MCP exchanges, with a short code ("network", "timeout",
// "unauthorized", "http_error", "protocol", "cancelled") and the HTTP status that caused it.
class McpException : public std::runtime_error {
public:
    explicit McpException(QString code, std::optional<int> statusCode = std::nullopt);
    QString code;
    std::optional<int> statusCode;
};

// What a tool call answered. A tool error (`isError`) is an answer, judged by the adapters.
struct McpToolResult {
    QStringList textContent;
    std::optional<nlohmann::ordered_json> structuredContent;  // an object, or none
    bool isError = false;

    static McpToolResult fromResult(const nlohmann::ordered_json &result);
};

// A JSON-RPC 2.0 message: jsonrpc, method, id (requests only), params (when given).
nlohmann::ordered_json mcpMessage(const QString &method, std::optional<qint64> id, const std::optional<nlohmann::ordered_json> &params);

// Reads the reply to one request as it arrives, a single JSON message or an event stream, and
// picks the message that answers the request's id. A reply body, and each event of a stream, is
// read up to kMaxBytes; beyond that the reply fails with "protocol", as does bad UTF-8 or JSON.
class McpReplyReader {
public:
    static constexpr qsizetype kMaxBytes = 32 * 1024 * 1024;

    McpReplyReader(const QByteArray &contentType, qint64 requestId);
    bool isEventStream() const { return eventStream_; }
    // Feeds the next bytes; true once the answer was found (the rest may be dropped). Throws
    // McpException "protocol".
    bool feed(const QByteArray &bytes);
    // The end of the reply: the `result` object of the answer. Throws McpException "protocol"
    // when none answered, the answer holds an error, or its result is not an object.
    nlohmann::ordered_json finish();

private:
    void line(const QByteArray &line);
    void endEvent();
    void consider(const QByteArray &json);

    bool eventStream_ = false;
    qint64 id_ = 0;
    QByteArray body_;      // a JSON reply, or the stream's unfinished line
    QByteArray data_;      // the pending data lines of the current event, joined
    bool hasData_ = false;
    bool lastWasCr_ = false;
    std::optional<nlohmann::ordered_json> answer_;
};
