// Vertex AI as the proxy's backup and as a primary, over its REST protocol against the loopback
// fake: the request's contents, the output ceiling, retries and the refusals that are final.
#include <gtest/gtest.h>

#include <firebase/errors.h>
#include <firebase/vertex_ai.h>

#include "llm_gateway_fixture.h"
#include "features/assistant/vertex_ai_service.h"
#include "core/ai/llm_exception.h"

using namespace llm_test;
using firebase::fake::StreamedExchange;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The host name is the first segment of the path, as the fake serves it from one loopback address.
// Passing both values to a single arg() call fills the two places in one pass, so a percent sign
// in the first could not be taken for a place marker.
QString vertexPath(const QString &location, const QString &method) {
    return QStringLiteral("/firebasevertexai.googleapis.com/v1beta/projects/rozi-dev/locations/%1/publishers/google/models/"
                          "gemini-2.5-flash-lite:%2")
        .arg(location, method);
}

// One candidate with one text part. The same JSON serves as an event of a stream and as the whole
// body of a generateContent reply.
QByteArray vertexChunk(const QString &text) {
    json chunk = {{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", text.toStdString()}}})}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

// The default of 100000 tokens lies above the service's ceiling on purpose, so the tests can see
// it lowered.
Request request(int maxTokens = 100'000) {
    Request r;
    r.maxTokens = maxTokens;
    r.stream = true;
    // The roles test the conversion: the system text has to join the first user turn, "Assistant "
    // with its capital and trailing space must still be recognised, and "tool" has no counterpart
    // and is sent as a user turn.
    r.messages = {{"system", "Answer briefly."}, {"user", "What was decided?"}, {"Assistant ", "Earlier answer"}, {"tool", "data"}};
    return r;
}

using VertexGateway = GatewayFixture;

TEST_F(VertexGateway, BrokenProxyStreamMovesToVertexWhichGetsTheSystemTextFirst) {
    // The proxy fails after some text was already shown, the harder case: the backup has to
    // replace that text and not add to it.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        e.event(deltaChunk("Hi"));
        e.drop();
    });
    cloud_.setStreamRoute(vertexPath("us-east5", "streamGenerateContent"), [](StreamedExchange &e) {
        e.event(vertexChunk("Hello"));
        e.event(vertexChunk(" there"));
        e.finish();
    });
    auto service = run(LLMService::create());
    auto buffer = std::make_shared<QString>();
    std::vector<QString> updates;
    // The callback stores a copy of the buffer at each update, so the list shows what a reader
    // would have seen over time, not just the final text.
    auto task = start(service->sendRequest(buffer, [&] { updates.push_back(*buffer); }, QStringLiteral("summary"), request()));
    finish(*task);
    ASSERT_FALSE(task->error());
    EXPECT_EQ(*buffer, QStringLiteral("Hello there"));
    // The empty entry matters: the broken attempt's "Hi" is cleared and that is reported before
    // the first text of the backup, so the two answers are never mixed on screen.
    EXPECT_EQ(updates, (std::vector<QString>{"Hi", "", "Hello", "Hello there"}));
    const auto exchanges = cloud_.streamedExchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    // Exchange 0 is the broken proxy stream and exchange 1 the request to Vertex.
    const auto sent = exchanges[1]->request();
    EXPECT_EQ(sent.query, QStringLiteral("alt=sse"));
    EXPECT_TRUE(sent.headers.value("authorization").startsWith("Firebase "));
    const json body = json::parse(sent.body.toStdString());
    EXPECT_EQ(body["contents"][0]["role"], "user");
    // Four messages become three contents, because the system text goes in front of the first user
    // text with a blank line between them.
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "Answer briefly.\n\nWhat was decided?");
    EXPECT_EQ(body["contents"][1]["role"], "model");
    EXPECT_EQ(body["contents"][2]["role"], "user");
    // The requested 100000 is cut down to the ceiling of 65536.
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 65536);
}

TEST_F(VertexGateway, AnEuUserReachesTheEuLocation) {
    // The region is set before the service is made; the same request that goes to us-east5 by
    // default must now go to europe-west4.
    region_ = DataProtectionRegion::Eu;
    cloud_.setStreamRoute(vertexPath("europe-west4", "streamGenerateContent"), [](StreamedExchange &e) {
        e.event(vertexChunk("eu"));
        e.finish();
    });
    // Naming "vertex" makes it the primary provider, so no proxy route is needed here.
    auto service = std::make_shared<LLMService>(QStringLiteral("vertex"));
    auto buffer = std::make_shared<QString>();
    auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("chat"), request(10)));
    finish(*task);
    EXPECT_FALSE(task->error());
    EXPECT_EQ(*buffer, QStringLiteral("eu"));
}

TEST_F(VertexGateway, TransientFailuresAreRetriedAndAttestationRefusalsAreNot) {
    // Counts over both halves of the test: two calls for the retried failure, then one for the
    // refusal.
    int calls = 0;
    cloud_.setHttpRoute(vertexPath("us-east5", "generateContent"), [&calls](const firebase::fake::RecordedRequest &) {
        ++calls;
        if (calls == 1) return firebase::fake::HttpReply{503, R"({"error":{"code":503,"status":"UNAVAILABLE","message":"busy"}})", "application/json", {}};
        return firebase::fake::HttpReply{200, vertexChunk("done"), "application/json", {}};
    });
    VertexAIService vertex(app_.get());
    // The location has to be set before the first request, since it is part of the address.
    run(vertex.initialize(QStringLiteral("us-east5")));
    auto task = start(vertex.sendRequestNoStream(request(0), nullptr));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return calls == 1; }));
    finish(*task, 250ms);  // the retry waits 2 s of virtual time
    EXPECT_EQ(task->result(), QStringLiteral("done"));
    EXPECT_EQ(calls, 2);

    cloud_.setHttpRoute(vertexPath("us-east5", "generateContent"), [&calls](const firebase::fake::RecordedRequest &) {
        ++calls;
        // The message speaks of App Check, so this 401 becomes its own exception type. Repeating
        // the request with the same refused token would gain nothing, hence a single call.
        return firebase::fake::HttpReply{401, R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"Firebase App Check token is invalid."}})", "application/json", {}};
    });
    task = start(vertex.sendRequestNoStream(request(), nullptr));
    finish(*task);
    EXPECT_THROW(std::rethrow_exception(task->error()), firebase::VertexAiAppCheckException);
    EXPECT_EQ(calls, 3) << "an attestation refusal was retried";
}

TEST_F(VertexGateway, ASilentStreamEndsAtTheSilenceLimitAndIsRetried) {
    // Rows: the first attempt goes silent after some text, or before its headers.
    struct Case {
        const char *name;
        bool headersFirst;
    };
    for (const Case c : {Case{"after_text", true}, Case{"before_headers", false}}) {
        SCOPED_TRACE(c.name);
        // Exchanges of the previous row are still listed, so this is the index of the current
        // row's first attempt.
        const std::size_t base = cloud_.streamedExchanges().size();
        int attempts = 0;
        // The row is captured by value and the counter by reference: the handler tells the first
        // attempt from the retry by counting, and the test reads the same counter.
        cloud_.setStreamRoute(vertexPath("us-east5", "streamGenerateContent"), [&attempts, c](StreamedExchange &e) {
            if (++attempts == 1) {
                if (c.headersFirst) e.event(vertexChunk("Hel"));
                return;  // then silence
            }
            e.event(vertexChunk("Hello"));
            e.finish();
        });
        auto service = std::make_shared<LLMService>(QStringLiteral("vertex"));
        auto buffer = std::make_shared<QString>();
        auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("summary"), request()));
        // For the row with text, the attempt must also have reached the buffer before the clock
        // moves, so that the silence is measured from the text and not from the request.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return attempts == 1 && (!c.headersFirst || !buffer->isEmpty()); }));
        clock_->advance(479s);
        QCoreApplication::processEvents();
        EXPECT_EQ(attempts, 1);
        EXPECT_FALSE(task->done());
        // 479 + 1 seconds reach the limit of 480; a second earlier the first attempt was still the
        // only one.
        clock_->advance(1s);
        QPointer<StreamedExchange> first = cloud_.streamedExchanges()[base];
        EXPECT_TRUE(rozi::test::spinUntil([&] { return first && first->clientClosed(); })) << "the silent exchange was left open";
        finish(*task, 250ms);  // the retry waits its back-off
        EXPECT_FALSE(task->error());
        EXPECT_EQ(attempts, 2);
        // Only the end is compared, so the test leaves open whether the "Hel" of the abandoned
        // attempt stays in the buffer.
        EXPECT_TRUE(buffer->endsWith(QStringLiteral("Hello")));
    }
}

TEST_F(VertexGateway, AStreamWhoseLastLineIsNotUtf8FailsItsAttemptAndIsRetried) {
    int attempts = 0;
    cloud_.setStreamRoute(vertexPath("us-east5", "streamGenerateContent"), [&attempts](StreamedExchange &e) {
        if (++attempts == 1) {
            e.event(vertexChunk("Hel"));
            // The byte 0xFF cannot occur in UTF-8. As no line break follows, the fault shows only
            // when the rest of the body is read at its end, where it could be missed after an
            // otherwise clean close.
            e.write("data: {\"x\": \"\xff\"}");  // no line break: read only at the end of the body
        } else {
            e.event(vertexChunk("Hello"));
        }
        // Both attempts close cleanly, so the malformed last line is the only thing that can fail
        // the first one.
        e.finish();
    });
    auto service = std::make_shared<LLMService>(QStringLiteral("vertex"));
    auto buffer = std::make_shared<QString>();
    auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("summary"), request()));
    finish(*task, 250ms);  // the retry waits its back-off
    EXPECT_FALSE(task->error());
    EXPECT_EQ(attempts, 2) << "the malformed ending counted as a complete answer";
    EXPECT_TRUE(buffer->endsWith(QStringLiteral("Hello")));
}

TEST_F(VertexGateway, ARecapStalledAfterTextOnTheProxyMovesToVertexAtTheSilenceLimit) {
    // The proxy sends one chunk and then neither closes nor writes, so nothing but the silence
    // limit can end this attempt.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) { e.event(deltaChunk("Hi")); });
    cloud_.setStreamRoute(vertexPath("us-east5", "streamGenerateContent"), [](StreamedExchange &e) {
        e.event(vertexChunk("Hello"));
        e.finish();
    });
    auto service = run(LLMService::create());
    auto buffer = std::make_shared<QString>();
    auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("summary"), request()));
    // The limit counts from this chunk; the clock must not move before it has arrived.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return *buffer == QLatin1String("Hi"); }));
    clock_->advance(479s);
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud_.streamedExchanges().size(), 1u) << "Vertex was asked before the silence limit";
    clock_->advance(1s);
    finish(*task, 250ms);
    ASSERT_FALSE(task->error());
    // An exact match, unlike in the retry tests: the proxy's "Hi" has to be gone once the backup
    // answers.
    EXPECT_EQ(*buffer, QStringLiteral("Hello"));
    EXPECT_TRUE(cloud_.streamedExchanges()[0]->clientClosed());
    EXPECT_TRUE(service->usingBackup());
}

TEST(VertexRequests, ConversionAndRetryRules) {
    Request systemOnly;
    // A system text needs a user or assistant turn beside it, and a user text of spaces does not
    // count as one, so nothing is left to send and the conversion throws.
    systemOnly.messages = {{"system", "x"}, {"user", "   "}};
    EXPECT_THROW(VertexAIService::convertRequestToContent(systemOnly), std::invalid_argument);
    Request assistantFirst;
    assistantFirst.maxTokens = 0;
    // With an assistant turn first, the system text must not be put into it, as the model would
    // then read the instruction as its own words. The first part therefore stays exactly "a".
    assistantFirst.messages = {{"system", "secret"}, {"assistant", "a"}, {"user", "u"}};
    const auto body = VertexAIService::convertRequestToContent(assistantFirst);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "a");
    // A limit of 0 is raised to 1, the lowest value that is sent.
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 1);
    // Plain errors are judged by their text: "unavailable" asks for a retry, but "invalid" in the
    // same text overrules it. A FirebaseException can qualify by its code, here
    // resource-exhausted. The App Check exception is final by its type, even though its text
    // contains "unavailable".
    EXPECT_TRUE(VertexAIService::shouldRetry(std::make_exception_ptr(std::runtime_error("service unavailable"))));
    EXPECT_FALSE(VertexAIService::shouldRetry(std::make_exception_ptr(std::runtime_error("invalid: unavailable"))));
    EXPECT_TRUE(VertexAIService::shouldRetry(std::make_exception_ptr(firebase::FirebaseException("firebase_vertexai", "resource-exhausted", "q"))));
    EXPECT_FALSE(VertexAIService::shouldRetry(std::make_exception_ptr(firebase::VertexAiAppCheckException("App Check unavailable"))));
}

TEST_F(VertexGateway, ALocationOutsideItsPatternFailsInitialisation) {
    VertexAIService vertex(app_.get());
    // Capital letters and the underscore break the pattern. The check matters because the location
    // becomes part of the request address.
    EXPECT_THROW(run(vertex.initialize(QStringLiteral("US_east5"))), std::invalid_argument);
    // A failed initialisation must leave no location behind, so the refused value cannot be used
    // by a later request.
    EXPECT_TRUE(vertex.location().isEmpty());
}

}  // namespace
