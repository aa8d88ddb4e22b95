// The MCP client against a loopback TLS fake of a meeting tool's endpoint: the session set-up and
// its ids and headers, event-stream answers, one forced token refresh on a 401, a new session on a
// 404, a refused protocol version, and close during a slow exchange.
#include "features/import/mcp_http_client.h"
#include "features/import/mcp_reply.h"

#include "fake_mcp_server.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

// One client and the server it talks to. The token callback writes to `tokenAsks` through `this`,
// so the world must not move. `client` comes last and is therefore destroyed before the network
// and the server it uses.
struct McpWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    std::vector<bool> tokenAsks;  // forceRefresh of each ask
    std::unique_ptr<McpHttpClient> client;

    McpWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        McpHttpClient::Options o;
        o.endpoint = QUrl(server->endpoint());
        o.network = &network;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({cert->certificate});
        o.tls = tls;
        o.token = [this](bool force) -> QCoro::Task<QString> {
            tokenAsks.push_back(force);
            // The two tokens differ so that a request's Authorization header shows whether the
            // forced refresh was really used.
            co_return force ? QStringLiteral("fresh-token") : QStringLiteral("token");
        };
        client = std::make_unique<McpHttpClient>(std::move(o));
    }
    McpToolResult call() { return runTask(client->callTool("search_meetings", Json{{"limit", 50}})); }
    // Turns the outcome of a call into text that shows the code and the HTTP status, with null
    // where no status belongs to the failure. A call that succeeds gives "none"; other exception
    // types pass through and fail the test.
    std::string failure() {
        try {
            call();
        } catch (const McpException &e) {
            return e.what();
        }
        return "none";
    }
};

TEST(McpHttpClient, OpensTheSessionThenCallsTheToolWithItsIdAndHeaders) {
    McpWorld w;
    const McpToolResult r = w.call();
    EXPECT_EQ(r.textContent, QStringList{"ok"});
    const auto &got = w.server->received();
    // A first call costs three requests: initialize, the initialized notification and the tool
    // call itself.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method(), "initialize");
    EXPECT_EQ(got[0].message["id"], 1);
    // Comparing the dumped text also fixes the order of the fields, which `ordered_json` keeps as
    // inserted.
    EXPECT_EQ(got[0].message["params"].dump(),
              R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"Rozi","version":"1.0"}})");
    // Neither header can be sent yet: the version and the session id are only settled by the
    // answer to this request.
    EXPECT_TRUE(got[0].protocolVersion.isEmpty());
    EXPECT_TRUE(got[0].sessionId.isEmpty());
    EXPECT_EQ(got[1].method(), "notifications/initialized");
    // A JSON-RPC notification has no id and uses up no number, so the tool call gets 2 right after
    // the 1 of initialize.
    EXPECT_FALSE(got[1].message.contains("id"));
    EXPECT_EQ(got[1].sessionId, "session-1");
    EXPECT_EQ(got[2].message["id"], 2);
    EXPECT_EQ(got[2].message["params"].dump(), R"({"name":"search_meetings","arguments":{"limit":50}})");
    EXPECT_EQ(got[2].sessionId, "session-1");
    EXPECT_EQ(got[2].protocolVersion, "2025-06-18");
    EXPECT_EQ(got[2].authorization, "Bearer token");
    // The session is kept for the next call.
    w.call();
    EXPECT_EQ(w.server->count("initialize"), 1);
    EXPECT_EQ(w.server->received().back().message["id"], 3);
}

TEST(McpHttpClient, ReadsTheAnswerOutOfAnEventStreamLedByANotification) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        if (r.method() != "tools/call") return w.server->defaultAnswer(r);
        const QByteArray answer = FakeMcpServer::result(r.message, Json{{"content", Json::array({Json{{"type", "text"}, {"text", "streamed"}}})}});
        // Two events, each closed by a blank line. The first is a notification without an id, so
        // the client has to read on to the second. The charset behind the media type must not keep
        // it from recognising a stream.
        return FakeMcpServer::Answer{200, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\ndata: " + answer + "\n\n",
                                     "text/event-stream; charset=utf-8", {}};
    };
    EXPECT_EQ(w.call().textContent, QStringList{"streamed"});
}

TEST(McpHttpClient, RefreshesTheTokenOnceAndThenGivesUpOnASecond401) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        // Only the tool call is refused, so the set-up succeeds and the 401 meets an open session.
        if (r.method() == "tools/call") return FakeMcpServer::Answer{401, {}, {}, {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(w.failure(), "McpException(unauthorized, 401)");
    // The token is asked for before every request and not kept by the client. The first 401 leads
    // to one forced ask and one repeat, and the second 401 is final, so there are two tool calls
    // and no endless loop.
    EXPECT_EQ(w.tokenAsks, (std::vector<bool>{false, false, false, true}));  // set-up twice, the call, one forced
    EXPECT_EQ(w.server->received().back().authorization, "Bearer fresh-token");
    EXPECT_EQ(w.server->count("tools/call"), 2);
}

TEST(McpHttpClient, OpensANewSessionOnceWhenTheToolCallFinds404) {
    McpWorld w;
    int calls = 0;
    w.server->handler = [&](const FakeMcpServer::Received &r) {
        // The counter rises only for tool calls, because the method is compared first. Just the
        // first one gets the 404; the client then repeats the set-up and the call, which gives two
        // of each.
        if (r.method() == "tools/call" && ++calls == 1) return FakeMcpServer::Answer{404, {}, {}, {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(w.call().textContent, QStringList{"ok"});
    EXPECT_EQ(w.server->count("initialize"), 2);
    EXPECT_EQ(w.server->count("tools/call"), 2);
}

TEST(McpHttpClient, WithoutASessionIdA404IsAnHttpError) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        FakeMcpServer::Answer a = w.server->defaultAnswer(r);
        // Cleared in the answer to initialize too, so the client never has a session id. A 404
        // then cannot mean a lost session, and opening a new one would not help.
        a.sessionId.clear();
        if (r.method() == "tools/call") return FakeMcpServer::Answer{404, {}, {}, {}};
        return a;
    };
    EXPECT_EQ(w.failure(), "McpException(http_error, 404)");
    EXPECT_EQ(w.server->count("initialize"), 1);
    EXPECT_TRUE(w.server->received().back().sessionId.isEmpty());
}

TEST(McpHttpClient, RefusesAnotherProtocolVersionAndTriesAgainNextTime) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        if (r.method() == "initialize") return FakeMcpServer::Answer{200, FakeMcpServer::result(r.message, Json{{"protocolVersion", "2025-03-26"}}), "application/json", {}};
        return w.server->defaultAnswer(r);
    };
    // The status is null because the HTTP exchange itself went well; it is the content that was
    // refused.
    EXPECT_EQ(w.failure(), "McpException(protocol, null)");
    EXPECT_EQ(w.failure(), "McpException(protocol, null)");
    // A failed set-up leaves no session behind, so the second call starts with initialize again.
    EXPECT_EQ(w.server->count("initialize"), 2);
}

TEST(McpHttpClient, AFailedNotificationFailsTheSetUp) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        // The notification has no result to wait for, yet its status still counts: the caller's
        // tool call fails with this 500.
        if (r.method() == "notifications/initialized") return FakeMcpServer::Answer{500, {}, {}, {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(w.failure(), "McpException(http_error, 500)");
}

// A body the client does not read (an error status, or an accepted notification) counts
// against the same bound as an answer: it is never held beyond it.
TEST(McpHttpClient, ABodyItDoesNotUseIsNotBufferedBeyondTheBound) {
    struct Case {
        const char *method;
        int status;
    };
    // One mebibyte over the bound, so the limit is passed while the body is still arriving.
    const QByteArray huge(McpReplyReader::kMaxBytes + 1024 * 1024, 'x');
    for (const Case c : {Case{"tools/call", 500}, Case{"notifications/initialized", 202}}) {
        // A new world for each case, so that no session from the previous one is reused.
        McpWorld w;
        w.server->handler = [&w, &c, &huge](const FakeMcpServer::Received &r) {
            if (r.method() == c.method) return FakeMcpServer::Answer{c.status, huge, "text/plain", {}};
            return w.server->defaultAnswer(r);
        };
        // The failure is `protocol` and not `http_error` with 500: passing the bound takes
        // precedence over the status, and it fails the accepted notification as well.
        EXPECT_EQ(w.failure(), "McpException(protocol, null)") << c.method;
    }
    // A small error body still gives the status.
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        if (r.method() == "tools/call") return FakeMcpServer::Answer{503, "busy", "text/plain", {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(w.failure(), "McpException(http_error, 503)");
}

TEST(McpHttpClient, CloseEndsASlowExchangeAtOnce) {
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        FakeMcpServer::Answer a = w.server->defaultAnswer(r);
        // Holds back the answer to the tool call alone; the set-up has to get through first.
        a.stall = r.method() == "tools/call";
        return a;
    };
    auto started = startTask(w.client->callTool("search_meetings", Json::object()));
    // Waits until the server has the request, so that the close falls in the middle of the
    // exchange and not before it. `startTask` is needed here because `call` would return only
    // after the end.
    ASSERT_TRUE(spinUntil([&] { return w.server->count("tools/call") == 1; }));
    w.client->close();
    w.client->close();
    ASSERT_TRUE(spinUntil([&] { return started->done(); }));
    // `rethrow_exception` must not be given a null pointer, so the error is asserted first.
    ASSERT_TRUE(started->error());
    try {
        std::rethrow_exception(started->error());
    } catch (const McpException &e) {
        EXPECT_EQ(e.code, "network");
    }
    // The client stays closed: a later call fails in the same way and does not open a new session.
    EXPECT_EQ(w.failure(), "McpException(network, null)");
}

TEST(McpHttpClient, AnExchangeEndsAfterSixtySeconds) {
    // Declared ahead of the world, so the virtual clock is in place before the client is built and
    // remains until the client is gone.
    ScopedVirtualClock clock;
    McpWorld w;
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        FakeMcpServer::Answer a = w.server->defaultAnswer(r);
        a.stall = r.method() == "tools/call";
        return a;
    };
    auto started = startTask(w.client->callTool("search_meetings", Json::object()));
    // The clock is moved only after the tool call has arrived, so the sixty seconds run against
    // this exchange and not the set-up.
    ASSERT_TRUE(spinUntil([&] { return w.server->count("tools/call") == 1; }));
    clock->advance(std::chrono::seconds(59));
    // Gives a timeout that fires too early the chance to show before the check at 59 seconds. One
    // more second then reaches the limit.
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(started->done());
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return started->done(); }));
    try {
        std::rethrow_exception(started->error());
    } catch (const McpException &e) {
        EXPECT_EQ(e.code, "timeout");
    }
}

// The App's network belongs to the import entry, which may go while a client is still held.
TEST(McpHttpClient, AGivenNetworkThatIsGoneFailsTheCallAsANetworkError) {
    McpWorld w;
    // A plain pointer, because the test deletes the manager while the client still holds it. No
    // TLS settings are needed since no request gets as far as the server.
    auto *network = new QNetworkAccessManager;
    McpHttpClient::Options o;
    o.endpoint = QUrl(w.server->endpoint());
    o.network = network;
    o.token = [](bool) -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
    w.client = std::make_unique<McpHttpClient>(std::move(o));
    delete network;
    EXPECT_EQ(w.failure(), "McpException(network, null)");
    // Not even initialize went out: the missing network is noticed before anything is sent.
    EXPECT_TRUE(w.server->received().empty());
}

// Going mid-exchange deletes the reply without its finishing: the call fails then, not at its limit.
TEST(McpHttpClient, ANetworkThatGoesDuringTheExchangeEndsTheCallAtOnce) {
    McpWorld w;
    auto *network = new QNetworkAccessManager;
    McpHttpClient::Options o;
    o.endpoint = QUrl(w.server->endpoint());
    o.network = network;
    // Unlike in the test above, the set-up has to succeed here, so the client must accept the
    // fake's certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({w.cert->certificate});
    o.tls = tls;
    o.token = [](bool) -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
    w.client = std::make_unique<McpHttpClient>(std::move(o));
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        FakeMcpServer::Answer a = w.server->defaultAnswer(r);
        a.stall = r.method() == "tools/call";
        return a;
    };
    auto started = startTask(w.client->callTool("search_meetings", Json::object()));
    ASSERT_TRUE(spinUntil([&] { return w.server->count("tools/call") == 1; }));
    delete network;
    // Five seconds is far below the sixty-second limit of an exchange, so a call that merely ran
    // into its timeout would fail this check.
    ASSERT_TRUE(spinUntil([&] { return started->done(); }, std::chrono::seconds(5)));
    try {
        std::rethrow_exception(started->error());
    } catch (const McpException &e) {
        EXPECT_EQ(e.code, "network");
    }
}

}  // namespace
