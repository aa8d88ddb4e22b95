// The gateway end to end against the loopback proxy fake and a scripted Vertex AI provider:
// failover and the cooldown of a failed primary on virtual time, answers replaced mid-stream,
// the AI choice withdrawn while a request runs, what goes on the wire, and the App's topic overview
// streamed through it.
#include <gtest/gtest.h>

#include "llm_gateway_fixture.h"
#include "support/log_capture.h"
#include "core/ai/llm_exception.h"
#include "core/ai/llm_transport_errors.h"
#include "features/topics/topic_overview_service.h"
#include "shell/topic_overview_wiring.h"

using namespace llm_test;
using firebase::fake::StreamedExchange;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The limit of 4096 and the streaming flag are looked for again in the body that goes over the
// wire.
Request chatRequest(const QString &text = QStringLiteral("hello")) {
    Request r;
    r.maxTokens = 4096;
    r.stream = true;
    r.messages = {{QStringLiteral("system"), QStringLiteral("be brief")}, {QStringLiteral("user"), text}};
    return r;
}

// Vertex AI as the gateway sees it: each stream writes the scripted pieces, or fails.
struct ScriptedVertex {
    int streams = 0;
    int sends = 0;
    std::vector<QString> pieces{QStringLiteral("Vertex answer")};
    std::function<void()> failWith;  // throws when set

    // self and sink are parameters because a coroutine copies its parameters into its own frame,
    // where they outlast the lambda call that started it. The ScriptedVertex behind self must
    // still live until the stream ends.
    static QCoro::Task<void> stream(ScriptedVertex *self, LlmStreamSink sink) {
        // Counted before the scripted failure, so failed attempts are included.
        ++self->streams;
        if (self->failWith) self->failWith();
        for (const QString &piece : self->pieces) {
            // The text goes into the buffer first, because onUpdate() passes none and its receiver
            // reads the buffer.
            sink.buffer->append(piece);
            sink.onUpdate();
            if (sink.onPiece) sink.onPiece(piece);
        }
        co_return;
    }
    static QCoro::Task<QString> send(ScriptedVertex *self) {
        ++self->sends;
        if (self->failWith) self->failWith();
        // A whole answer is just the first piece, not all of them joined.
        co_return self->pieces.front();
    }

    void install() {
        LlmProviderBackend backend;
        // The backend keeps a pointer to this object, so the object must stay alive until TearDown
        // replaces the backend.
        backend.stream = [this](LlmStreamSink sink, QString, Request, std::shared_ptr<AsyncEvent>, bool) { return stream(this, std::move(sink)); };
        backend.send = [this](QString, Request, std::shared_ptr<ReferenceRequestScope>) { return send(this); };
        LLMService::setProviderBackend(QStringLiteral("vertex"), backend);
    }
};

class Gateway : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        vertex_.install();
    }
    // Both proxy regions answer 503 without the proxy's stamp: the proxy is unreachable.
    void proxyDown() {
        // One counter for both regions: a request that tries them both adds 2.
        const auto down = [this](StreamedExchange &e) {
            ++proxyAttempts_;
            e.reply(503, "no healthy upstream", "text/plain");
        };
        cloud_.setStreamRoute(usPath(), down);
        cloud_.setStreamRoute(euPath(), down);
    }
    // Sets the US route alone, which is enough while region_ has its default.
    void proxyAnswers(const QString &text) {
        cloud_.setStreamRoute(usPath(), [this, text](StreamedExchange &e) {
            ++proxyAttempts_;
            e.event(deltaChunk(text));
            e.event("[DONE]");
        });
    }
    std::shared_ptr<LLMService> gateway() { return run(LLMService::create()); }
    // Runs one chat request to its end and returns the final buffer. updates, if given, receives a
    // copy of the buffer at each callback, so text that was replaced later is still on record.
    QString stream(const std::shared_ptr<LLMService> &service, std::vector<QString> *updates = nullptr) {
        auto buffer = std::make_shared<QString>();
        auto task = start(service->sendRequest(buffer, [buffer, updates] { if (updates) updates->push_back(*buffer); },
                                               QStringLiteral("chat"), chatRequest()));
        finish(*task);
        // Passes the task's failure on, so tests can catch it by type.
        if (task->error()) std::rethrow_exception(task->error());
        return *buffer;
    }

    ScriptedVertex vertex_;
    int proxyAttempts_ = 0;
};

// The first failure starts a wait of 120 s, and a failed retry starts one of 300 s. Attempts go 2
// at the start, still 2 after 119 s, 4 at 120 s, still 4 after another 299 s, and at 300 s the
// proxy answers again.
TEST_F(Gateway, FailedPrimaryCoolsDownBeforeItIsTriedAgain) {
    proxyDown();
    const auto service = gateway();
    EXPECT_EQ(stream(service), QStringLiteral("Vertex answer"));
    EXPECT_EQ(proxyAttempts_, 2) << "both regions are tried before the backup";
    EXPECT_EQ(vertex_.streams, 1);

    clock_->advance(119s);
    // Inside the cooldown the request goes straight to the backup and still gets its answer.
    EXPECT_EQ(stream(service), QStringLiteral("Vertex answer"));
    EXPECT_EQ(proxyAttempts_, 2) << "the primary was retried inside its cooldown";

    clock_->advance(1s);
    EXPECT_EQ(stream(service), QStringLiteral("Vertex answer"));
    EXPECT_EQ(proxyAttempts_, 4) << "the primary was not retried after 120 s";
    EXPECT_EQ(vertex_.streams, 3);

    clock_->advance(299s);
    stream(service);
    EXPECT_EQ(proxyAttempts_, 4) << "a failed retry must make the next wait 300 s";
    clock_->advance(1s);
    proxyAnswers(QStringLiteral("proxy is back"));
    EXPECT_EQ(stream(service), QStringLiteral("proxy is back"));
    // A successful retry makes the proxy the primary again instead of leaving the service on its
    // backup.
    EXPECT_FALSE(service->usingBackup());
}

TEST_F(Gateway, AWithdrawalDuringThePrimarysRetryNeitherCountsAgainstItNorStartsTheBackup) {
    proxyDown();
    const auto service = gateway();
    EXPECT_EQ(stream(service), QStringLiteral("Vertex answer"));
    clock_->advance(120s);

    // The cooldown has passed: the primary is tried again, and the caller withdraws mid-answer.
    cloud_.setStreamRoute(usPath(), [this](StreamedExchange &e) {
        ++proxyAttempts_;
        // No "[DONE]" follows, so the request is still running when it is withdrawn.
        e.event(deltaChunk("Hi"));
    });
    auto buffer = std::make_shared<QString>();
    auto withdrawn = std::make_shared<AsyncEvent>();
    auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("chat"), chatRequest(), withdrawn));
    // Setting the event before any text arrived would test a different moment.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return *buffer == QLatin1String("Hi"); }));
    withdrawn->set();
    finish(*task);
    ASSERT_TRUE(task->error());
    try {
        std::rethrow_exception(task->error());
    } catch (const LLMException &e) {
        // A withdrawal ends the task with an error of the kind "cancelled", not with a normal
        // return.
        EXPECT_EQ(LlmErrorMessageResolver::kindForCode(e.code()), QStringLiteral("cancelled"));
    }
    // The 1 comes from the first request, before the cooldown.
    EXPECT_EQ(vertex_.streams, 1) << "the backup ran for a withdrawn request";
    EXPECT_EQ(*buffer, QStringLiteral("Hi"));

    // No new cooldown began: the next request tries the primary at once.
    proxyAnswers(QStringLiteral("proxy is back"));
    // The clock hasn't moved since the withdrawal. Had it counted as a failure, this request would
    // have been answered by Vertex.
    EXPECT_EQ(stream(service), QStringLiteral("proxy is back"));
    EXPECT_FALSE(service->usingBackup());
}

TEST_F(Gateway, BrokenStreamMovesToTheBackupAndReplacesTheShownTextOnceCaughtUp) {
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        e.event(deltaChunk("Hi"));
        e.drop();
    });
    // "H" is shorter than the "Hi" already on screen and never shows alone. The recorded updates
    // are "Hi", then the buffer emptied once, then the whole "Hello", so the reader doesn't see
    // the two answers mixed.
    vertex_.pieces = {QStringLiteral("H"), QStringLiteral("ello")};
    std::vector<QString> updates;
    EXPECT_EQ(stream(gateway(), &updates), QStringLiteral("Hello"));
    EXPECT_EQ(updates, (std::vector<QString>{"Hi", "", "Hello"}));
    EXPECT_EQ(vertex_.streams, 1);
}

TEST_F(Gateway, StreamEndingWithoutItsMarkerBeforeVisibleTextFailsWithoutRetryOrFailover) {
    cloud_.setStreamRoute(usPath(), [this](StreamedExchange &e) {
        ++proxyAttempts_;
        // Carries a role but no content, so nothing visible has arrived when the stream ends.
        e.event(R"({"choices":[{"delta":{"role":"assistant"}}]})");
        // An orderly end without "[DONE]", unlike drop(), which breaks the connection.
        e.finish();
    });
    try {
        stream(gateway());
        FAIL();
    } catch (const LLMException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to complete streaming request"));
    }
    // One attempt means that the other region wasn't tried either.
    EXPECT_EQ(proxyAttempts_, 1);
    EXPECT_EQ(vertex_.streams, 0);
}

TEST_F(Gateway, StampedServerErrorIsThrownWithoutFailover) {
    // The same status as in proxyDown(), with the opposite result. The extra header marks the
    // reply as the proxy's own, so the proxy was reached, and asking the backup would hide its
    // error.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) { e.reply(503, R"({"error":"overloaded"})", "application/json", {{"v-iziv-erazo", "1"}}); });
    try {
        stream(gateway());
        FAIL();
    } catch (const LLMException &e) {
        // The cause stays available by type behind the general LLMException.
        EXPECT_TRUE(e.originalAs<ProxyServedError>().has_value());
    }
    EXPECT_EQ(vertex_.streams, 0);
}

TEST_F(Gateway, SwitchingAiOffMidAnswerStopsUpdatesAndKeepsTheShownText) {
    QPointer<StreamedExchange> exchange;
    cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) {
        exchange = &e;
        e.event(deltaChunk("Hi"));
    });
    auto buffer = std::make_shared<QString>();
    int updates = 0;
    auto task = start(gateway()->sendRequest(buffer, [&updates] { ++updates; }, QStringLiteral("chat"), chatRequest()));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return *buffer == QLatin1String("Hi"); }));
    // The first piece is already shown at this point. The stream then goes on and even ends
    // properly, yet neither " there" nor a further update may get through.
    run(controller_->select(AiProcessingMode::Off, false));
    exchange->event(deltaChunk(" there"));
    exchange->event("[DONE]");
    finish(*task);
    try {
        std::rethrow_exception(task->error());
    } catch (const AIProcessingDisabledException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("AI cloud processing disabled by user"));
    }
    EXPECT_EQ(*buffer, QStringLiteral("Hi"));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(vertex_.streams, 0);
}

// A gateway belongs to the permission it was made under. The same user grants permission again and
// the mode is Cloud as before, but the old gateway still refuses while a new one works.
TEST_F(Gateway, AGatewayMadeBeforeAReSignInRefuses) {
    proxyAnswers(QStringLiteral("fine"));
    const auto old = gateway();
    run(controller_->acceptPermission(std::nullopt));
    run(controller_->acceptPermission(AiPermissionRecord{true, uid_}));
    ASSERT_EQ(controller_->mode(), AiProcessingMode::Cloud);
    EXPECT_THROW(stream(old), AIProcessingDisabledException);
    EXPECT_EQ(stream(gateway()), QStringLiteral("fine"));
    run(controller_->select(AiProcessingMode::Off, false));
    // With AI off the refusal comes already at creation, before there is a service to ask.
    EXPECT_THROW(gateway(), AIProcessingDisabledException);
    EXPECT_THROW(run(LLMService::createCloudOnly()), AIProcessingDisabledException);
}

TEST_F(Gateway, ChatRequestCarriesItsConfigIntentAndTheUsersRegion) {
    region_ = DataProtectionRegion::Eu;
    // The answer is empty but properly ended, which is no failure. Just the EU path is scripted,
    // so the request has to follow region_.
    cloud_.setStreamRoute(euPath(), [](StreamedExchange &e) { e.event("[DONE]"); });
    stream(gateway());
    ASSERT_EQ(cloud_.streamedExchanges().size(), 1u);
    // The proxy gets an envelope: "body" is the model request and "headers" holds what is to be
    // sent along with it.
    const json payload = json::parse(cloud_.streamedExchanges()[0]->request().body.toStdString());
    EXPECT_EQ(payload["body"]["stream"], true);
    EXPECT_EQ(payload["body"]["max_tokens"], 4096);
    EXPECT_EQ(payload["body"]["metadata"]["data_region"], "eu");
    EXPECT_EQ(payload["body"]["metadata"]["gdpr_mode"], true);
    EXPECT_EQ(payload["headers"]["x-portkey-config"], "pc-chat-p-1b0147");
    EXPECT_EQ(payload["headers"]["v-urer-azazad"], "chat");
    // This header's value is JSON in a string, so it needs parsing a second time.
    const json metadata = json::parse(payload["headers"]["x-portkey-metadata"].get<std::string>());
    EXPECT_EQ(metadata["app"], "dize_dedare");
    EXPECT_EQ(metadata["platform"], "macOS");
    EXPECT_EQ(metadata["_user"], uid_.toStdString());
    EXPECT_EQ(metadata["data_region"], "eu");
    EXPECT_EQ(metadata["gdpr_mode"], true);
    EXPECT_EQ(metadata["ccpa_mode"], false);
}

// The waits are 1000 ms and then 2000 ms. Stopping 1 ms short of each and turning the event loop
// shows that no attempt comes early.
TEST_F(Gateway, VertexPrimaryRetriesWithBackOffBeforeItsBackup) {
    int failuresLeft = 2;
    vertex_.failWith = [&failuresLeft] {
        // The counter goes 2, 1, 0, so two attempts fail and the third succeeds. The `true` marks
        // the failure as retryable.
        if (failuresLeft-- > 0) throw LLMException(QStringLiteral("Upstream 5xx"), true);
    };
    // Built directly, because this test needs Vertex as the primary, where create() gives the
    // proxy.
    auto service = std::make_shared<LLMService>(QStringLiteral("vertex"));
    auto buffer = std::make_shared<QString>();
    auto task = start(service->sendRequest(buffer, [] {}, QStringLiteral("summary"), chatRequest()));
    // The first attempt must have failed before the clock moves, or the advance would not count
    // towards the wait.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return vertex_.streams == 1; }));
    clock_->advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(vertex_.streams, 1) << "the second attempt came before 1000 ms";
    clock_->advance(1ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return vertex_.streams == 2; }));
    clock_->advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(vertex_.streams, 2) << "the third attempt came before 2000 ms";
    clock_->advance(1ms);
    finish(*task);
    EXPECT_FALSE(task->error());
    // The same provider answered on its third attempt, which is the success after the two scripted
    // failures.
    EXPECT_EQ(vertex_.streams, 3);
    EXPECT_EQ(*buffer, QStringLiteral("Vertex answer"));
}

// The reasoning block goes together with the whitespace after it: "<think>x</think>\n  Paris"
// becomes "Paris".
TEST_F(Gateway, WholeAnswersDropReasoningAndRejectAnswersWithoutText) {
    int calls = 0;
    cloud_.setHttpRoute(usPath(), [&calls](const firebase::fake::RecordedRequest &) {
        ++calls;
        return firebase::fake::HttpReply{200, R"({"choices":[{"message":{"content":"<think>x</think>\n  Paris"}}]})", "application/json", {}};
    });
    const auto service = gateway();
    EXPECT_EQ(run(service->sendRequestNoStream(QStringLiteral("translation"), chatRequest())), QStringLiteral("Paris"));
    cloud_.setHttpRoute(usPath(), [&calls](const firebase::fake::RecordedRequest &) {
        ++calls;
        // Valid JSON with status 200, but no choice to take text from. That must be an error, not
        // an empty answer.
        return firebase::fake::HttpReply{200, R"({"choices":[]})", "application/json", {}};
    });
    try {
        run(service->sendRequestNoStream(QStringLiteral("translation"), chatRequest()));
        FAIL();
    } catch (const LLMException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unexpected response structure from Firebase proxy"));
    }
    LlmRequestScopeArgs scope;
    // The scope is already out of date when the request starts. The check comes before sending, so
    // calls stays at 2.
    scope.isCurrent = [] { return false; };
    try {
        run(service->sendRequestNoStream(QStringLiteral("translation"), chatRequest(), scope));
        FAIL();
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("reference_request_expired"));
    }
    EXPECT_EQ(calls, 2) << "an expired scope still sent its request";
}

}  // namespace

namespace {

// Exercises streamRequest(), which hands pieces to a listener instead of filling a buffer. A piece
// handed on can't be taken back, and that decides when the backup may step in.
class TopicOverviewStream : public Gateway {
protected:
    std::unique_ptr<Started<void>> overview(const std::shared_ptr<LLMService> &service, QStringList *pieces,
                                            std::shared_ptr<AsyncEvent> stop = {}) {
        // The listener writes through pieces, so the list must outlive the task.
        return start(service->streamRequest(chatRequest(), [pieces](const QString &p) { pieces->append(p); }, std::move(stop)));
    }
};

TEST_F(TopicOverviewStream, MovesToTheBackupOnlyBeforeAnythingVisibleWasHandedOn) {
    {  // unreachable before the first piece: Vertex continues
        proxyDown();
        const auto service = gateway();
        QStringList pieces;
        auto task = overview(service, &pieces);
        finish(*task);
        EXPECT_FALSE(task->error());
        EXPECT_EQ(pieces, QStringList{QStringLiteral("Vertex answer")});
        EXPECT_TRUE(service->usingBackup());
        EXPECT_EQ(proxyAttempts_, 2) << "one attempt per region, no retries";
    }
    {  // broken after visible text: the stream ends with the error, Vertex is not asked
        cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
            e.event(deltaChunk(QStringLiteral("Over")));
            e.drop();
        });
        // A new service starts without the cooldown of the one above: it asks the proxy at once,
        // although the clock hasn't moved.
        const auto service = gateway();
        // The first block has already used Vertex, so the count is compared with this value and
        // not with zero.
        const int vertexBefore = vertex_.streams;
        QStringList pieces;
        auto task = overview(service, &pieces);
        finish(*task);
        ASSERT_TRUE(task->error());
        EXPECT_THROW(std::rethrow_exception(task->error()), LLMException);
        // The listener keeps what it got. Going on with Vertex would add a second answer behind
        // "Over".
        EXPECT_EQ(pieces, QStringList{QStringLiteral("Over")});
        EXPECT_EQ(vertex_.streams, vertexBefore);
        EXPECT_FALSE(service->usingBackup());
    }
}

TEST_F(TopicOverviewStream, AListenerThatStopsClosesTheExchangeQuietly) {
    QPointer<StreamedExchange> exchange;
    cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) {
        exchange = &e;
        e.event(deltaChunk(QStringLiteral("Part")));
    });
    const auto service = gateway();
    QStringList pieces;
    auto stop = std::make_shared<AsyncEvent>();
    auto task = overview(service, &pieces, stop);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !pieces.isEmpty(); }));
    // Stopping is the listener's own wish, so the task ends without an error. In sendRequest() a
    // withdrawal is reported as cancelled.
    stop->set();
    finish(*task);
    EXPECT_FALSE(task->error());
    // Either the exchange object is gone or it has seen the client close; both mean that the
    // connection isn't held open.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); }));
    if (exchange) exchange->event(deltaChunk(QStringLiteral(" more")));
    QCoreApplication::processEvents();
    EXPECT_EQ(pieces, QStringList{QStringLiteral("Part")});
    EXPECT_FALSE(service->usingBackup());
    EXPECT_EQ(vertex_.streams, 0);
}

// The App's own topic overview service over the gateway and the proxy: an answer in small pieces,
// behind prose and a code fence, gives one update per paragraph as each closes, then one `done`.
TEST_F(TopicOverviewStream, TheAppsServiceOverTheProxyGivesOneUpdatePerParagraphThenDone) {
    const QString answer = QStringLiteral(
        "Here it is:\n```json\n"
        R"({"topicName":"Budget","sessionType":"business_meetings","overviewParagraphs":["One.","Two \"quoted\".","Three."],)"
        R"("insightSections":[{"sectionId":"action_items","title":"Actions","items":[{"type":"task","text":"[P1] Ship"}]}],)"
        R"("metadata":{"sessionCount":9,"insightsEnabled":true},"prepNote":null})"
        "\n```");
    cloud_.setStreamRoute(usPath(), [this, answer](StreamedExchange &e) {
        ++proxyAttempts_;
        // Cuts of seven characters ignore the JSON structure, so keys, values and the fence arrive
        // in fragments and the service has to put them together.
        for (qsizetype at = 0; at < answer.size(); at += 7) e.event(deltaChunk(answer.mid(at, 7)));
        e.event("[DONE]");
    });
    TopicOverviewService service(topicOverviewSources(nullptr, nullptr));
    std::vector<TopicOverviewStreamUpdate> updates;
    auto task = start(service.streamOverview(QStringLiteral("business_meetings"), 2, QStringLiteral("ctx"), QStringLiteral("Budget"),
                                             [&updates](const TopicOverviewStreamUpdate &u) { updates.push_back(u); }));
    finish(*task);
    ASSERT_FALSE(task->error());
    const TopicOverviewResponse result = task->result();

    // Each paragraph is its own update, holding the paragraphs so far; the section and the
    // metadata follow, and the last update alone is `done`.
    const QStringList paragraphs{QStringLiteral("One."), QStringLiteral("Two \"quoted\"."), QStringLiteral("Three.")};
    // Three paragraphs, one section, one metadata update and the final one make six.
    ASSERT_EQ(updates.size(), 6u);
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(updates[i].newParagraph, paragraphs[i]);
        // At i = 1 the response holds the first two paragraphs, while newParagraph is the second
        // alone.
        EXPECT_EQ(updates[i].response.overviewParagraphs, paragraphs.mid(0, i + 1));
        EXPECT_FALSE(updates[i].done);
    }
    EXPECT_TRUE(updates[3].newSection);
    EXPECT_TRUE(updates[4].metadataUpdated);
    int done = 0;
    // Adds 1 for each update flagged done; the total shows that the flag isn't raised early as
    // well.
    for (const auto &u : updates) done += u.done;
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(updates.back().done);
    EXPECT_EQ(result.overviewParagraphs, paragraphs);
    // The call passes 2 and the model's answer claims 9.
    EXPECT_EQ(result.metadata.sessionCount, 2) << "the caller's count replaces the model's";

    // One request through the proxy, streamed under the overview's intent and token limit.
    EXPECT_EQ(proxyAttempts_, 1);
    EXPECT_EQ(vertex_.streams, 0);
    ASSERT_EQ(cloud_.streamedExchanges().size(), 1u);
    const json payload = json::parse(cloud_.streamedExchanges()[0]->request().body.toStdString());
    EXPECT_EQ(payload["headers"]["v-urer-azazad"], "topic_overview");
    EXPECT_EQ(payload["body"]["stream"], true);
    EXPECT_EQ(payload["body"]["max_tokens"], 8192);
    ASSERT_EQ(payload["body"]["messages"].size(), 2u);
    // The topic name given to streamOverview() has to arrive in the second message of the prompt.
    EXPECT_NE(payload["body"]["messages"][1]["content"].get<std::string>().find("Topic: Budget\n"), std::string::npos);
}

// An answer and the description expected for it. Both are JSON text, and the description is
// compared as a string, so the order of its keys matters.
struct ShapeCase {
    const char *name;
    const char *answer;
    const char *shape;  // the diagnostic object's dump
};

// Content that is an empty string counts as absent. A choice that isn't an object is still
// counted, but a finish_reason beside the choices is ignored and gives "null". A reason outside
// the known ones, such as "because", becomes "other", so text from the model can't slip into the
// description.
const ShapeCase kShapes[] = {
    {"empty_choices", R"({"choices":[]})",
     R"({"isMap":true,"hasId":false,"hasObject":false,"hasCreated":false,"hasModel":false,"hasChoices":true,"hasUsage":false,)"
     R"("choicesCount":0,"contentPresent":false,"reasoningContentPresent":false,"finishReason":"null"})"},
    {"reasoning_only_cut_at_length",
     R"({"id":"x","object":"chat.completion","created":1,"model":"m","usage":{},"choices":[{"message":{"content":"","reasoning_content":"r"},"finish_reason":"length"}]})",
     R"({"isMap":true,"hasId":true,"hasObject":true,"hasCreated":true,"hasModel":true,"hasChoices":true,"hasUsage":true,)"
     R"("choicesCount":1,"contentPresent":false,"reasoningContentPresent":true,"finishReason":"length"})"},
    {"non_object_choice", R"({"choices":["x"],"finish_reason":"stop"})",
     R"({"isMap":true,"hasId":false,"hasObject":false,"hasCreated":false,"hasModel":false,"hasChoices":true,"hasUsage":false,)"
     R"("choicesCount":1,"contentPresent":false,"reasoningContentPresent":false,"finishReason":"null"})"},
    {"other_finish_reason", R"({"choices":[{"message":{"content":"t"},"finish_reason":"because"}]})",
     R"({"isMap":true,"hasId":false,"hasObject":false,"hasCreated":false,"hasModel":false,"hasChoices":true,"hasUsage":false,)"
     R"("choicesCount":1,"contentPresent":true,"reasoningContentPresent":false,"finishReason":"other"})"},
    {"not_an_object", R"([{"choices":[]}])",
     R"({"isMap":false,"hasId":false,"hasObject":false,"hasCreated":false,"hasModel":false,"hasChoices":false,"hasUsage":false,)"
     R"("choicesCount":0,"contentPresent":false,"reasoningContentPresent":false,"finishReason":"null"})"},
};

TEST(PortkeyAnswerShape, TellsTheShapeWithoutTheText) {
    for (const ShapeCase &c : kShapes) EXPECT_EQ(describePortkeyProxyShape(nlohmann::json::parse(c.answer)).dump(), c.shape) << c.name;
    // A known reason passes through unchanged. A value that isn't a string is treated like a
    // missing one, and "null" is here a word, not an empty result.
    EXPECT_EQ(bucketPortkeyFinishReason(nlohmann::json("tool_calls")), QStringLiteral("tool_calls"));
    EXPECT_EQ(bucketPortkeyFinishReason(nlohmann::json(3)), QStringLiteral("null"));
}

TEST_F(Gateway, AnAnswerWithoutChoicesIsDescribedInTheWarning) {
    // Capturing starts before the request, so the warning it causes is recorded.
    rozi::test::ScopedLogCapture logs;
    cloud_.setHttpRoute(usPath(), [](const firebase::fake::RecordedRequest &) {
        return firebase::fake::HttpReply{200, R"({"choices":[]})", "application/json", {}};
    });
    const auto service = gateway();
    EXPECT_THROW(run(service->sendRequestNoStream(QStringLiteral("translation"), chatRequest())), LLMException);
    // filter() keeps the lines that contain this text, so a time stamp or other prefix in front
    // does no harm. On failure the whole log is printed.
    EXPECT_FALSE(logs->lines
                     .filter(QStringLiteral("[WARNING] Unexpected response structure from Firebase proxy (isMap=true, hasChoices=true, "
                                            "choices=0, contentPresent=false, reasoningContentPresent=false, finishReason=null)"))
                     .isEmpty())
        << logs->lines.join('\n').toStdString();
}

}  // namespace
