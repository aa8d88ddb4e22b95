// A meeting tool's MCP reply as it arrives: the first byte picks a JSON or an event-stream reply
// and the size of the pieces it comes in. Reading answers the request's result object or fails
// with McpException "protocol", the same whatever the pieces.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/mcp_reply.h"

namespace {

std::optional<std::string> read(bool stream, const QByteArray &body, qsizetype step) {
    McpReplyReader reader(stream ? "text/event-stream" : "application/json", 1);
    try {
        for (qsizetype at = 0; at < body.size(); at += step)
            if (reader.feed(body.mid(at, step))) break;
        const nlohmann::ordered_json result = reader.finish();
        if (!result.is_object()) __builtin_trap();
        return result.dump();
    } catch (const McpException &e) {
        if (e.code != QLatin1String("protocol")) __builtin_trap();
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const std::string_view rest = in.rest();
    const QByteArray body(rest.data(), qsizetype(rest.size()));
    const bool stream = selector & 1;
    const qsizetype step = 1 + (selector >> 1);
    if (read(stream, body, step) != read(stream, body, qMax<qsizetype>(1, body.size()))) __builtin_trap();
    return 0;
}
