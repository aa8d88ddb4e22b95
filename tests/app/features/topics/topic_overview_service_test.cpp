/*
 * Drives TopicOverviewService against a scripted gateway and a virtual clock, covering its
 * streamed, one-shot and regenerate-and-cache paths. A test fills in the gateway's script or
 * answer, builds the service from gateway_.environment(), runs the returned task to its end, and
 * then reads the result together with what the gateway recorded: requests, delivered pieces,
 * stored overviews and whether the caller stopped it. The table tests assign a fresh gateway per
 * row, so counts from one row don't leak into the next. AccountGuard is shared through instance(),
 * so the account has to be set to "u1" before a run that may switch it.
 */
#include "features/topics/topic_overview_service.h"

#include <gtest/gtest.h>

#include "core/ai/llm_exception.h"
#include "runtime/account_guard.h"
#include "../../../support/run_task.h"
#include "../../../support/scripted_overview_gateway.h"

using namespace std::chrono_literals;
using rozi::test::ScriptedOverviewGateway;

namespace {

// The metadata deliberately disagrees with what the tests pass in: it says 9 sessions, while
// callers pass 2 or 3 and expect their own number back. The null prepNote stands for a note that
// is present as a key but has no content.
const QString kAnswer = QStringLiteral(
    R"({"topicName":"Budget","sessionType":"business_meetings","overviewParagraphs":["One.","Two."],)"
    R"("insightSections":[{"sectionId":"action_items","title":"Actions","items":[{"type":"task","text":"[P1] Ship"}]}],)"
    R"("metadata":{"sessionCount":9,"insightsEnabled":true},"prepNote":null})");

// Holds everything one streaming run left behind. Updates that arrived before a failure stay in
// the list, so a test can check what a listener had already seen when the error came.
struct Streamed {
    std::vector<TopicOverviewStreamUpdate> updates;
    // Stays empty when the task throws; error then carries the exception's text.
    std::optional<TopicOverviewResponse> result;
    QString error;
};

// GoogleTest builds a new fixture object for each test, so the clock and gateway start fresh
// there, while loops inside one test must reset the gateway themselves.
class TopicOverviewServiceTest : public ::testing::Test {
protected:
    void SetUp() override { AccountGuard::instance().bump(QStringLiteral("u1")); }
    // Runs streamOverview to its end with a fixed session count of 2. The callback writes to out
    // by reference, which holds because the task finishes or throws before this function returns.
    // Time passes by one virtual second per call of the advancing lambda, so scripted waits and
    // timeouts need no real waiting.
    Streamed stream(std::optional<QString> type = QStringLiteral("business_meetings"), std::shared_ptr<AsyncEvent> stop = {}) {
        TopicOverviewService service(gateway_.environment());
        Streamed out;
        try {
            out.result = rozi::test::runTaskAdvancing(
                service.streamOverview(type, 2, QStringLiteral("ctx"), QStringLiteral("Budget"),
                                       [&out](const TopicOverviewStreamUpdate &u) { out.updates.push_back(u); }, stop),
                [this] { clock_->advance(1s); });
        } catch (const std::exception &e) {
            // Failures become plain text here, so callers compare messages instead of catching.
            out.error = QString::fromUtf8(e.what());
        }
        return out;
    }

    // Declared before gateway_, so the virtual clock is built first and destroyed last.
    ScopedVirtualClock clock_;
    ScriptedOverviewGateway gateway_;
};

TEST_F(TopicOverviewServiceTest, StreamsOneUpdatePerParagraphThenDone) {
    // Prose and a code fence before the object, split over chunks, are dropped.
    gateway_.script = {ScriptedOverviewGateway::piece("Here it is:\n"), ScriptedOverviewGateway::piece("```json\n"),
                       ScriptedOverviewGateway::piece(kAnswer.left(60)), ScriptedOverviewGateway::wait(5s),
                       ScriptedOverviewGateway::piece(kAnswer.mid(60)), ScriptedOverviewGateway::piece("\n```")};
    const Streamed s = stream();
    ASSERT_TRUE(s.result) << s.error.toStdString();
    ASSERT_EQ(s.updates.size(), 5u);  // two paragraphs, a section, metadata, done (a null prep note sends none)
    EXPECT_EQ(s.updates[0].newParagraph, QStringLiteral("One."));
    EXPECT_EQ(s.updates[1].newParagraph, QStringLiteral("Two."));
    EXPECT_TRUE(s.updates.back().done);
    EXPECT_TRUE(s.updates.back().metadataUpdated);
    // The caller's 2 replaces the 9 that the model wrote into its metadata.
    EXPECT_EQ(s.result->metadata.sessionCount, 2);
    EXPECT_TRUE(s.result->metadata.generatedAt);
    // One timestamp is used for the whole run; a value taken anew for each update would make the
    // overview's time shift while it streams.
    for (const auto &u : s.updates) EXPECT_EQ(u.response.metadata.generatedAt, s.result->metadata.generatedAt);
    ASSERT_EQ(gateway_.requests.size(), 1u);
    EXPECT_TRUE(gateway_.requests[0].stream);
    EXPECT_EQ(gateway_.requests[0].maxTokens, 8192);
    ASSERT_EQ(gateway_.requests[0].messages.size(), 2u);
    EXPECT_EQ(gateway_.requests[0].messages[0].role, QStringLiteral("system"));
}

// Each row breaks the stream in a different way and expects an error, no result and no update
// marked done, even where a whole paragraph came before the break.
TEST_F(TopicOverviewServiceTest, StreamFailuresNeverReadAsAFinishedOverview) {
    struct Case {
        const char *name;
        std::vector<ScriptedOverviewGateway::Step> script;
        QString error;
        // True where the service gives up while the gateway could still send, as after the silence
        // or the wrongly typed topicName; false where the script ran out or threw by itself.
        bool upstreamStopped;
    };
    const auto llmError = std::make_exception_ptr(LLMException(QStringLiteral("Service unavailable"), true, QStringLiteral("server_error")));
    // Having no text at all gives the same message as a cut object, since both end before the JSON
    // is complete. The gateway's own error keeps its text and isn't turned into a parse error,
    // although the object was cut there too.
    const Case cases[] = {
        {"silent for 120 s", {ScriptedOverviewGateway::piece("{\"overviewParagraphs\":[\"a\""), ScriptedOverviewGateway::silence()},
         "Topic overview generation timed out", true},
        {"cut inside the prep note", {ScriptedOverviewGateway::piece("{\"overviewParagraphs\":[\"a\"],\"prepNote\":{\"title\":\"Go")},
         "Failed to parse topic overview JSON: unexpected end of input", false},
        {"gateway error inside the prep note",
         {ScriptedOverviewGateway::piece("{\"prepNote\":{\"title\":\"Go"), ScriptedOverviewGateway::error(llmError)}, "Service unavailable", false},
        {"empty answer", {}, "Failed to parse topic overview JSON: unexpected end of input", false},
        {"numeric topic name", {ScriptedOverviewGateway::piece("{\"topicName\":5,"), ScriptedOverviewGateway::piece("\"more\":1}")},
         "Failed to parse topic overview JSON: topicName is not a text", true},
    };
    for (const Case &c : cases) {
        gateway_ = {};
        gateway_.script = c.script;
        const Streamed s = stream();
        EXPECT_FALSE(s.result) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name;
        for (const auto &u : s.updates) EXPECT_FALSE(u.done) << c.name;
        EXPECT_EQ(gateway_.stoppedByCaller, c.upstreamStopped) << c.name;
    }
}

// The callback sets the stop event during the first update, so the stop comes from inside the
// stream's own delivery. Paragraph "a" gives that one update; the piece with "b", due a second
// later, must not be delivered, and the task ends in an LLMException rather than a short result.
TEST_F(TopicOverviewServiceTest, ACallerStopEndsTheModelStream) {
    auto stop = std::make_shared<AsyncEvent>();
    gateway_.script = {ScriptedOverviewGateway::piece("{\"overviewParagraphs\":[\"a\","), ScriptedOverviewGateway::wait(1s),
                       ScriptedOverviewGateway::piece("\"b\"]}")};
    TopicOverviewService service(gateway_.environment());
    std::vector<TopicOverviewStreamUpdate> updates;
    auto task = service.streamOverview(QStringLiteral("x"), 1, {}, {}, [&](const TopicOverviewStreamUpdate &u) {
        updates.push_back(u);
        stop->set();
    }, stop);
    EXPECT_THROW(rozi::test::runTaskAdvancing(std::move(task), [this] { clock_->advance(1s); }), LLMException);
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(gateway_.piecesDelivered, 1);
    EXPECT_TRUE(gateway_.stoppedByCaller);
}

// An empty error column means that the row must succeed. Both ways out check it: a row that should
// fail but returns is caught by the isEmpty check, and a row that should succeed but throws is
// caught by the message comparison.
TEST_F(TopicOverviewServiceTest, OneShotAnswers) {
    struct Case {
        const char *name;
        QString answer;
        std::optional<QString> type;
        QString error;
        QStringList paragraphs;
        bool insights;
    };
    // Prose is accepted and split at blank lines, where three newlines in a row make one break and
    // no empty paragraph. Broken JSON in a fence is an error instead of being shown as prose. The
    // untyped row uses the same kAnswer yet expects insights off, so the caller's type decides and
    // not the model's insightsEnabled.
    const Case cases[] = {
        {"json", kAnswer, QStringLiteral("business_meetings"), {}, {"One.", "Two."}, true},
        {"json without a type", kAnswer, std::nullopt, {}, {"One.", "Two."}, false},
        {"prose", QStringLiteral("First block.\n\n\nSecond block."), QStringLiteral("x"), {}, {"First block.", "Second block."}, false},
        {"fenced broken json", QStringLiteral("```json\n{\"overviewParagraphs\": [\n```"), QStringLiteral("x"),
         "Topic overview response was not valid JSON", {}, false},
        {"empty", QStringLiteral("  "), QStringLiteral("x"), "Topic overview response was empty", {}, false},
        {"object without content", QStringLiteral("{\"overviewParagraphs\":[]}"), QStringLiteral("x"), "Topic overview response was empty", {}, false},
    };
    for (const Case &c : cases) {
        gateway_ = {};
        gateway_.answer = c.answer;
        TopicOverviewService service(gateway_.environment());
        try {
            const TopicOverviewResponse r = rozi::test::runTask(service.generateOverview(c.type, 3, QStringLiteral("ctx"), QStringLiteral("Budget")));
            EXPECT_TRUE(c.error.isEmpty()) << c.name;
            EXPECT_EQ(r.overviewParagraphs, c.paragraphs) << c.name;
            EXPECT_EQ(r.metadata.insightsEnabled, c.insights) << c.name;
            EXPECT_EQ(r.metadata.sessionCount, 3) << c.name;
            EXPECT_TRUE(r.metadata.generatedAt) << c.name;
        } catch (const LLMException &e) {
            EXPECT_EQ(e.message(), c.error) << c.name;
        }
        // Failing rows also count exactly one request, so a bad answer isn't asked for again.
        ASSERT_EQ(gateway_.requests.size(), 1u);
        EXPECT_FALSE(gateway_.requests[0].stream);
    }
}

// A session carrying both a type and a recap; the type is what the regeneration test expects to
// find again in the overview.
nlohmann::ordered_json typedSession(int id, const char *type) {
    return nlohmann::ordered_json{{"id", id}, {"title", "Weekly sync"}, {"date", "2026-12-20T10:00:00.000"}, {"session_type", type},
                                  {"recap", "## Overview\nBudget review."}};
}

// The topic says team_meetings and 30 sessions while the loaded sessions say business_meetings, so
// each expected value shows which source was used.
TEST_F(TopicOverviewServiceTest, RegenerationCachesOnTheTopicAsItsModeSays) {
    Topic topic;
    topic.id = 7;
    topic.firestoreId = QStringLiteral("cloud-7");
    topic.name = QStringLiteral("Budget");
    topic.sessionCount = 30;
    topic.dominantSessionType = QStringLiteral("team_meetings");
    struct Case {
        const char *name;
        bool cloudSync;
        int loaded;
        QString expectedType;
        int expectedCount;
    };
    // With cloudSync on, type and count both come from the 25 loaded sessions. With it off, the
    // count is the topic's 30, and the type depends on how many were loaded: 25 takes the topic's
    // dominant type, 24 takes the sessions' type.
    const Case cases[] = {
        {"uploadable only", true, 25, "business_meetings", 25},
        {"full with 25 loaded of 30", false, 25, "team_meetings", 30},
        {"full with 24 loaded", false, 24, "business_meetings", 30},
    };
    for (const Case &c : cases) {
        gateway_ = {};
        gateway_.answer = kAnswer;
        gateway_.cloudSync = c.cloudSync;
        gateway_.topicsAfterReload = {topic};  // found only after the reload, by its cloud id
        for (int i = 0; i < c.loaded; ++i) gateway_.contextSessions.push_back(typedSession(i, "business_meetings"));
        TopicOverviewService service(gateway_.environment());
        const std::optional<Topic> result = rozi::test::runTask(service.regenerateAndCache(QStringLiteral("cloud-7"), std::nullopt));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(gateway_.reloads, 1) << c.name;
        ASSERT_EQ(gateway_.storedOverviews.size(), 1u) << c.name;
        const QString stored = gateway_.storedOverviews[0];
        // The stored text ends with the "uploadable" marker exactly when cloudSync is on, so the
        // two modes can be told apart in the cache.
        EXPECT_EQ(stored.endsWith(QStringLiteral(R"("bg":"uploadable"})")), c.cloudSync) << c.name;
        EXPECT_EQ(result->cachedOverview, stored) << c.name;
        const auto parsed = TopicOverviewResponse::tryParse(stored);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->sessionType, c.expectedType) << c.name;
        EXPECT_EQ(parsed->metadata.sessionCount, c.expectedCount) << c.name;
        // The type must reach the prompt as well as the stored result.
        EXPECT_TRUE(gateway_.requests.at(0).messages.at(1).content.contains(QStringLiteral("Session Type: ") + c.expectedType)) << c.name;
    }
}

// Separates a skip from a failure: without usable sessions the topic still comes back, while an
// unknown topic or an empty answer gives nullopt. The lookup goes by local id here, and the empty
// answer must not escape as an exception.
TEST_F(TopicOverviewServiceTest, RegenerationSkipsOrFailsWithoutCaching) {
    Topic topic;
    topic.id = 7;
    topic.name = QStringLiteral("Budget");
    struct Case {
        const char *name;
        std::vector<nlohmann::ordered_json> sessions;
        QString answer;
        bool found;
        bool topicBack;
    };
    const Case cases[] = {
        {"unknown topic", {typedSession(1, "x")}, kAnswer, false, false},
        {"no sessions", {}, kAnswer, true, true},
        {"no typed sessions", {nlohmann::ordered_json{{"id", 1}, {"recap", "r"}}}, kAnswer, true, true},
        {"empty answer", {typedSession(1, "business_meetings")}, QStringLiteral(" "), true, false},
    };
    for (const Case &c : cases) {
        gateway_ = {};
        gateway_.answer = c.answer;
        if (c.found) gateway_.topics = {topic};
        gateway_.contextSessions = c.sessions;
        TopicOverviewService service(gateway_.environment());
        const std::optional<Topic> result = rozi::test::runTask(service.regenerateAndCache(std::nullopt, qint64(7)));
        EXPECT_EQ(result.has_value(), c.topicBack) << c.name;
        EXPECT_TRUE(gateway_.storedOverviews.empty()) << c.name;
    }
}

// A sign-out or another account's sign-in while an overview is made: what was made for the
// previous account is never sent on, streamed on or cached.
TEST_F(TopicOverviewServiceTest, AnAccountChangeStopsTheStreamBeforeItsOverviewIsUsed) {
    struct Case {
        const char *switchAt;
        std::size_t requests;
        int piecesDelivered;  // the first piece after the change ends the stream
    };
    const Case cases[] = {{"inputs", 0, 0}, {"piece", 1, 2}};
    for (const Case &c : cases) {
        // The previous row left another account active, so "u1" has to be set again before each
        // run.
        AccountGuard::instance().bump(QStringLiteral("u1"));
        gateway_ = {};
        gateway_.switchAccountAt = QString::fromLatin1(c.switchAt);
        // The second piece, characters 60 to 99, completes both paragraphs, so usable content
        // arrives around the switch. The third holds the rest of the object and is never reached.
        gateway_.script = {ScriptedOverviewGateway::piece(kAnswer.left(60)), ScriptedOverviewGateway::wait(1s),
                           ScriptedOverviewGateway::piece(kAnswer.mid(60, 40)), ScriptedOverviewGateway::wait(1s),
                           ScriptedOverviewGateway::piece(kAnswer.mid(100))};
        const Streamed s = stream();
        EXPECT_FALSE(s.result) << c.switchAt;
        EXPECT_EQ(s.error, QStringLiteral("Topic overview generation cancelled: the account changed")) << c.switchAt;
        for (const auto &u : s.updates) EXPECT_FALSE(u.done) << c.switchAt;
        EXPECT_EQ(gateway_.requests.size(), c.requests) << c.switchAt;
        EXPECT_EQ(gateway_.piecesDelivered, c.piecesDelivered) << c.switchAt;
        // There is a stream to stop only if a request went out; a switch at "inputs" comes before
        // that.
        EXPECT_EQ(gateway_.stoppedByCaller, c.requests > 0) << c.switchAt;
    }
}

// Unlike the streaming call, regeneration reports the change as nullopt and doesn't throw.
TEST_F(TopicOverviewServiceTest, AnAccountChangeEndsTheRegenerationUncached) {
    Topic topic;
    topic.id = 7;
    topic.firestoreId = QStringLiteral("cloud-7");
    topic.name = QStringLiteral("Budget");
    struct Case {
        const char *switchAt;
        std::size_t requests;
    };
    // The first three points lie before the request, so none is sent. At "send" the request has
    // gone out, and its answer must be dropped instead of stored.
    const Case cases[] = {{"reload", 0}, {"contextSessions", 0}, {"inputs", 0}, {"send", 1}};
    for (const Case &c : cases) {
        AccountGuard::instance().bump(QStringLiteral("u1"));
        gateway_ = {};
        gateway_.switchAccountAt = QString::fromLatin1(c.switchAt);
        gateway_.answer = kAnswer;
        // The topic is found only through a reload, which is what makes the "reload" switch point
        // occur.
        gateway_.topicsAfterReload = {topic};
        gateway_.contextSessions = {typedSession(1, "business_meetings")};
        TopicOverviewService service(gateway_.environment());
        const std::optional<Topic> result = rozi::test::runTask(service.regenerateAndCache(QStringLiteral("cloud-7"), std::nullopt));
        EXPECT_FALSE(result) << c.switchAt;
        EXPECT_TRUE(gateway_.storedOverviews.empty()) << c.switchAt;
        EXPECT_EQ(gateway_.requests.size(), c.requests) << c.switchAt;
    }
}

}  // namespace
