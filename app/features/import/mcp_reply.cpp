/*
 * Builds outgoing JSON-RPC messages and turns replies into tool results. Reply bytes enter through
 * feed(), which cuts an event stream into lines; line() gathers an event's data, endEvent() hands
 * it on at a blank line, and consider() keeps the message whose id matches. A plain JSON body is
 * just collected and reaches consider() in finish(). Feed until true is returned or the input
 * ends, then call finish() for the `result`.
 */
#include "features/import/mcp_reply.h"

#include "json/json_parse_text.h"

#include <QStringDecoder>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void protocol() { throw McpException(QStringLiteral("protocol")); }

// Stateless makes a sequence cut off at the end of the bytes an error instead of holding it for a
// next call, so a truncated text fails here.
QString strictUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) protocol();
    return text;
}

}  // namespace

McpException::McpException(QString c, std::optional<int> status)
    : std::runtime_error(("McpException(" + c + ", " + (status ? QString::number(*status) : QStringLiteral("null")) + ")").toStdString()),
      code(std::move(c)),
      statusCode(status) {}

// Parts of the wrong shape are skipped, not reported: an image item, a text item "a" and isError
// given as the string "true" yield textContent ["a"] and isError false.
McpToolResult McpToolResult::fromResult(const Json &result) {
    McpToolResult out;
    if (!result.is_object()) return out;
    const auto content = result.find("content");
    if (content != result.end() && content->is_array()) {
        for (const Json &item : *content) {
            if (!item.is_object()) continue;
            const auto type = item.find("type");
            const auto text = item.find("text");
            if (type != item.end() && *type == "text" && text != item.end() && text->is_string())
                out.textContent << QString::fromStdString(text->get<std::string>());
        }
    }
    const auto structured = result.find("structuredContent");
    if (structured != result.end() && structured->is_object()) out.structuredContent = *structured;
    const auto isError = result.find("isError");
    out.isError = isError != result.end() && isError->is_boolean() && isError->get<bool>();
    return out;
}

Json mcpMessage(const QString &method, std::optional<qint64> id, const std::optional<Json> &params) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method.toStdString();
    if (id) message["id"] = *id;
    if (params) message["params"] = *params;
    return message;
}

McpReplyReader::McpReplyReader(const QByteArray &contentType, qint64 requestId) : id_(requestId) {
    const qsizetype semicolon = contentType.indexOf(';');
    eventStream_ = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower() == "text/event-stream";
}

// Throws on unreadable JSON but passes silently over a valid message that is not the answer, such
// as a notification or one whose id is the string "7", so the stream can go on.
void McpReplyReader::consider(const QByteArray &json) {
    const QString text = strictUtf8(json);
    const QByteArray utf8 = text.toUtf8();
    const std::optional<Json> value = JsonVariant::parseText<Json>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!value) protocol();
    if (!value->is_object()) return;
    const auto version = value->find("jsonrpc");
    const auto id = value->find("id");
    if (version == value->end() || *version != "2.0" || id == value->end() || !id->is_number_integer()) return;
    if (id->get<std::int64_t>() != id_) return;
    answer_ = *value;
}

void McpReplyReader::endEvent() {
    if (!hasData_) return;
    const QByteArray data = data_;
    data_.clear();
    hasData_ = false;
    consider(data);
}

void McpReplyReader::line(const QByteArray &text) {
    if (text.isEmpty()) {
        endEvent();
        return;
    }
    if (!text.startsWith("data:")) return;  // event types, ids, retries and comments
    QByteArray rest = text.mid(5);
    if (rest.startsWith(' ')) rest.remove(0, 1);
    // hasData_ rather than the size of data_ tells whether a line came before: "data:" followed by
    // "data: x" gives a line feed and then x.
    if (hasData_) data_ += '\n';
    data_ += rest;
    hasData_ = true;
    if (data_.size() > kMaxBytes) protocol();
}

bool McpReplyReader::feed(const QByteArray &bytes) {
    if (answer_) return true;
    if (!eventStream_) {
        if (body_.size() + bytes.size() > kMaxBytes) protocol();
        body_ += bytes;
        return false;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Taken as a line ending, this line feed would be a blank line and end the event early.
        // With "data: a" CR in one read and LF "data: b" in the next, both lines must stay in one
        // event.
        if (c == '\n' && i == 0 && lastWasCr_ && body_.isEmpty()) {
            start = 1;  // the line feed of a CR LF split between two reads
            lastWasCr_ = false;
            continue;
        }
        if (c != '\n' && c != '\r') continue;
        body_ += bytes.mid(start, i - start);
        if (body_.size() > kMaxBytes) protocol();  // one line past the bound, however it arrived
        const QByteArray complete = body_;
        body_.clear();
        const bool crLf = c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
        lastWasCr_ = c == '\r' && !crLf && i + 1 >= bytes.size();
        if (crLf) ++i;
        start = i + 1;
        line(complete);
        if (answer_) return true;
    }
    body_ += bytes.mid(start);
    if (start < bytes.size()) lastWasCr_ = false;
    if (body_.size() > kMaxBytes) protocol();
    return false;
}

Json McpReplyReader::finish() {
    if (!answer_) {
        if (eventStream_) {
            // A stream may end without its closing blank line, so the unfinished line and then the
            // pending event are still taken.
            if (!body_.isEmpty()) line(body_);
            body_.clear();
            if (!answer_) endEvent();
        } else {
            consider(body_);
        }
    }
    // An answer with an error member fails even when it also carries a result.
    if (!answer_ || answer_->contains("error")) protocol();
    const auto result = answer_->find("result");
    if (result == answer_->end() || !result->is_object()) protocol();
    return *result;
}
