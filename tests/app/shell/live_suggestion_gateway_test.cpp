// The live suggestions' requests on the wire: the App's gateway adapter sends a cycle's coach and
// judge requests through the cloud proxy as whole answers with their intents, output limits and
// five messages, and a scoped request withdrawn by its reference scope ends as expired.
#include "llm_gateway_fixture.h"
#include "shell/live_suggestion_wiring.h"
#include "core/ai/llm_exception.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace llm_test;
using firebase::fake::StreamedExchange;
using nlohmann::json;

namespace {

// Sends requests through the gateway adapter to a fake cloud and checks what arrives there and how
// each call ends. One test answers on the plain HTTP route and reads back the recorded bodies; the
// other holds a streamed exchange open and withdraws the request through an event that it carries.
// Both start from the same five messages, which alternate user and assistant and hold "part 0" to
// "part 4", so index 3 is an assistant turn and index 4 reads "part 4".
FeedbackModelRequest request(const char *intent, int maxTokens) {
    FeedbackModelRequest r;
    r.intent = QString::fromLatin1(intent);
    r.maxTokens = maxTokens;
    const char *roles[] = {"user", "assistant", "user", "assistant", "user"};
    for (int i = 0; i < 5; ++i) r.messages.push_back({QString::fromLatin1(roles[i]), QStringLiteral("part %1").arg(i)});
    return r;
}

class LiveSuggestionGateway : public GatewayFixture {};

TEST_F(LiveSuggestionGateway, CoachAndJudgeGoThroughTheProxyAsWholeAnswersWithTheirIntents) {
    std::vector<json> bodies;
    cloud_.setHttpRoute(usPath(), [&bodies](const firebase::fake::RecordedRequest &r) {
        bodies.push_back(json::parse(r.body.toStdString()));
        // The content is itself JSON text inside a JSON string; the adapter must hand it back as
        // one plain string with the inner quotes unescaped.
        return firebase::fake::HttpReply{200, R"({"choices":[{"message":{"content":"{\"suggestions\": []}"}}]})", "application/json", {}};
    });
    EXPECT_EQ(run(live_suggestion_wiring::sendThroughGateway(request("feedback_analysis", 1200))), QStringLiteral("{\"suggestions\": []}"));
    EXPECT_EQ(run(live_suggestion_wiring::sendThroughGateway(request("feedback_evaluation", 300))), QStringLiteral("{\"suggestions\": []}"));
    // Stops here unless both bodies arrived, because the loop below indexes them by send order.
    ASSERT_EQ(bodies.size(), 2u);
    const struct {
        const char *intent;
        int maxTokens;
    } want[] = {{"feedback_analysis", 1200}, {"feedback_evaluation", 300}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].intent);
        EXPECT_EQ(bodies[i]["headers"]["v-urer-azazad"], want[i].intent);
        EXPECT_EQ(bodies[i]["body"]["max_tokens"], want[i].maxTokens);
        EXPECT_EQ(bodies[i]["body"]["stream"], false);
        ASSERT_EQ(bodies[i]["body"]["messages"].size(), 5u);
        EXPECT_EQ(bodies[i]["body"]["messages"][3]["role"], "assistant");
        EXPECT_EQ(bodies[i]["body"]["messages"][4]["content"], "part 4");
    }
}

TEST_F(LiveSuggestionGateway, AScopedRequestWithdrawnByItsReferenceScopeEndsExpired) {
    QPointer<StreamedExchange> exchange;
    cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) { exchange = &e; });
    FeedbackModelRequest scoped = request("feedback_analysis", 1200);
    // One shared event plays both parts: setting it makes isCurrent return false and fires
    // invalidated. The lambda holds its own shared pointer, so the event lives as long as a copy
    // of the request does.
    auto invalidated = std::make_shared<AsyncEvent>();
    scoped.isCurrent = [invalidated] { return !invalidated->isSet(); };
    scoped.invalidated = invalidated;
    auto call = start(live_suggestion_wiring::sendThroughGateway(scoped));
    // Waits for either outcome, so a call that ends early stops the wait and is reported by the
    // assertion on the exchange.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->flush();
        return bool(exchange) || call->done();
    }));
    ASSERT_TRUE(exchange) << "a scoped request streams, so that its withdrawal can close the exchange";
    invalidated->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->flush();
        return call->done();
    }));
    ASSERT_TRUE(call->error());
    // Only LLMException is caught; an exception of another type leaves the test body and is
    // reported by GoogleTest as a failure.
    try {
        std::rethrow_exception(call->error());
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("reference_request_expired"));
    }
}

}  // namespace
