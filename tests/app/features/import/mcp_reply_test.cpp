// The MCP reply as it arrives: a JSON message or an event stream, split anywhere, with the answer
// picked by its id, and the bound on what an outside server may send.
#include "features/import/mcp_reply.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Feeds the reply in pieces of `step` bytes; answers the result's text or the failure's code.
std::string read(const char *contentType, const QByteArray &body, qint64 id, int step) {
    McpReplyReader reader(contentType, id);
    try {
        // The loop stops at the first feed that answers true, so later pieces are not delivered.
        // With small steps the "not json" event behind the answer is never sent; with 4096 it
        // arrives in the same piece, and the reader itself has to leave it alone.
        for (qsizetype at = 0; at < body.size(); at += step)
            if (reader.feed(body.mid(at, step))) break;
        // finish() runs whether or not a feed answered true. The stream whose last event has no
        // closing blank line depends on this, as only the end of input tells that its event is
        // complete.
        return reader.finish().dump();
    } catch (const McpException &e) {
        // A failure becomes text so that one `want` column serves both endings. Only McpException
        // is caught; a JSON library exception leaking out of the reader would fail the test.
        return "McpException:" + e.code.toStdString();
    }
}

struct ReplyCase {
    const char *name;
    const char *contentType;
    const char *body;
    // Either the compact dump of the result object or "McpException:" followed by the code.
    const char *want;
};

class McpReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(McpReply, PicksTheAnswerToTheRequest) {
    const ReplyCase &c = GetParam();
    // Step 1 cuts between CR and LF and inside field names, while 4096 is longer than each body
    // and delivers it whole. The outcome must not depend on the cut.
    for (int step : {1, 2, 7, 4096}) EXPECT_EQ(read(c.contentType, QByteArray(c.body), 2, step), c.want) << "in pieces of " << step;
}

// In json_bad_utf8, C3 opens a two-byte sequence but 28 is no continuation byte. In the three-line
// case one space after "data:" is dropped and the lines are joined by newlines, so the second
// space before "result" is plain JSON whitespace, while the one inside " y" survives.
const ReplyCase kReplyCases[] = {
    {"json", "application/json", R"({"jsonrpc":"2.0","id":2,"result":{"a":1}})", R"({"a":1})"},
    {"no_content_type_is_json", "", R"({"jsonrpc":"2.0","id":2,"result":{}})", "{}"},
    {"json_other_id", "application/json", R"({"jsonrpc":"2.0","id":3,"result":{}})", "McpException:protocol"},
    {"json_without_version", "application/json", R"({"id":2,"result":{}})", "McpException:protocol"},
    {"json_error_member", "application/json", R"({"jsonrpc":"2.0","id":2,"error":{"code":-1}})", "McpException:protocol"},
    {"json_result_not_object", "application/json", R"({"jsonrpc":"2.0","id":2,"result":[1]})", "McpException:protocol"},
    {"json_malformed", "application/json", R"({"jsonrpc":)", "McpException:protocol"},
    {"json_bad_utf8", "application/json", "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"a\":\"\xC3\x28\"}}", "McpException:protocol"},
    {"stream_led_by_a_notification", "Text/Event-Stream; charset=utf-8",
     "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
     "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"ok\":true}}\n\ndata: not json\n\n",
     R"({"ok":true})"},
    {"stream_data_over_three_lines_crlf", "text/event-stream",
     "id: 1\r\ndata:{\"jsonrpc\":\"2.0\",\r\ndata: \"id\":2,\r\ndata:  \"result\":{\"x\":\" y\"}}\r\n\r\n", R"({"x":" y"})"},
    {"stream_cr_only_and_unclosed_last_event", "text/event-stream", ": comment\rdata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}", "{}"},
    {"stream_bad_json_before_the_answer", "text/event-stream",
     "data: {oops\n\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n\n", "McpException:protocol"},
    {"stream_without_answer", "text/event-stream", "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n", "McpException:protocol"},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(McpReply, McpReply, ::testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(McpReplyBound, RefusesAReplyOrAnEventBeyondThirtyTwoMebibytes) {
    const QByteArray chunk(1024 * 1024, 'a');
    for (const char *type : {"application/json", "text/event-stream"}) {
        McpReplyReader reader(type, 1);
        bool refused = false;
        try {
            // No line break follows, so all the chunks extend one data line of a single event.
            if (QByteArray(type) == "text/event-stream") reader.feed("data: ");
            // 0 to 32 inclusive is 33 chunks of 1 MiB, one more than the bound.
            for (int i = 0; i <= 32; ++i) reader.feed(chunk);
        } catch (const McpException &e) {
            refused = e.code == "protocol";
        }
        EXPECT_TRUE(refused) << type;
    }
    // Many events, each well within the bound, are read on.
    McpReplyReader stream("text/event-stream", 9);
    // Forty of these come to over 40 MiB in total, which shows that the bound applies to one event
    // and not to the whole stream.
    const QByteArray event = "data: {\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":\"" + QByteArray(1024 * 1024, 'b') + "\"}\n\n";
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(stream.feed(event));
    EXPECT_TRUE(stream.feed("data: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n\n"));
}

TEST(McpToolResultOf, KeepsTextItemsAndTheStructuredObject) {
    const McpToolResult r = McpToolResult::fromResult(
        Json::parse(R"({"content":[{"type":"text","text":"x"},{"type":"image"},{"type":"text","text":3}],"isError":true,"structuredContent":{"a":1}})"));
    // The image item and the item whose text is the number 3 are skipped without failing the rest.
    EXPECT_EQ(r.textContent, QStringList{"x"});
    EXPECT_TRUE(r.isError);
    ASSERT_TRUE(r.structuredContent);
    // Only a JSON boolean sets isError; the text "true" reads as false.
    EXPECT_FALSE(McpToolResult::fromResult(Json::parse(R"({"isError":"true","structuredContent":[1]})")).isError);
    EXPECT_FALSE(McpToolResult::fromResult(Json::parse(R"({"structuredContent":[1]})")).structuredContent);
}

TEST(McpMessageShape, RequestsCarryAnIdAndNotificationsNone) {
    // ordered_json dumps members in insertion order, so this comparison fixes their order too.
    EXPECT_EQ(mcpMessage("tools/call", 2, Json{{"name", "t"}}).dump(), R"({"jsonrpc":"2.0","method":"tools/call","id":2,"params":{"name":"t"}})");
    // An absent id or params leaves its member out instead of writing null.
    EXPECT_EQ(mcpMessage("notifications/initialized", std::nullopt, std::nullopt).dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_STREQ(McpException("http_error", 503).what(), "McpException(http_error, 503)");
    EXPECT_STREQ(McpException("network").what(), "McpException(network, null)");
}

}  // namespace
