// The chat controller: the time limit that withdraws the request, the network check, the answer
// decoded out of a streamed JSON object, follow-ups, and one callback at the end.
#include <gtest/gtest.h>

#include "features/assistant/llm_controller.h"
#include "llm_gateway_fixture.h"
#include "core/ai/llm_exception.h"

using namespace llm_test;
using firebase::fake::StreamedExchange;
using namespace std::chrono_literals;

namespace {

// What one request reported through its callbacks. A request must end exactly once, as completed,
// cancelled or failed, so tests compare ends() with 1: an error followed by a completion gives 2
// and fails.
struct Outcome {
    std::vector<QString> answers;
    QStringList followUps;
    // The flag has three states in these tests: true when the limit struck after some text was
    // shown, false when it struck before any, and empty when the network check failed.
    std::vector<std::pair<QString, std::optional<bool>>> errors;
    int completes = 0;
    int cancels = 0;
    int ends() const { return completes + cancels + int(errors.size()); }
};

// The callbacks hold o by reference, so it must outlive the request they are given to.
ChatCallbacks recordInto(Outcome &o) {
    ChatCallbacks c;
    c.onAnswer = [&o](const QString &t) { o.answers.push_back(t); };
    c.onFollowUps = [&o](const QStringList &l) { o.followUps = l; };
    c.onError = [&o](const QString &m, std::optional<bool> p) { o.errors.emplace_back(m, p); };
    c.onComplete = [&o] { ++o.completes; };
    c.onCancelled = [&o] { ++o.cancels; };
    return c;
}

std::vector<Message> question() { return {{QStringLiteral("user"), QStringLiteral("What was decided?")}}; }

class ChatController : public GatewayFixture {
protected:
    // Asks a question whose answer stream starts with `firstChunk` and stays open for the test
    // (exchange_); returns once the first answer has been shown.
    std::unique_ptr<Started<void>> askOverAnOpenStream(const char *firstChunk) {
        // The exchange is noted before its first event is written, so exchange_ is set by the time
        // an answer shows. Without a "[DONE]" the stream counts as unfinished.
        cloud_.setStreamRoute(usPath(), [this, firstChunk](StreamedExchange &e) {
            exchange_ = &e;
            e.event(deltaChunk(firstChunk));
        });
        chat_.setConnectivityProbe([] { return true; });
        auto task = start(chat_.sendRequest(question(), recordInto(outcome_)));
        // An ASSERT macro returns void and can't be used in a function with a result, so callers
        // that depend on the first answer check for it again themselves.
        EXPECT_TRUE(rozi::test::spinUntil([&] { return !outcome_.answers.empty(); }));
        return task;
    }
    LLMController chat_{};
    Outcome outcome_;
    // Becomes null by itself once the exchange is destroyed.
    QPointer<StreamedExchange> exchange_;
};

TEST_F(ChatController, TimeLimitWithdrawsTheStalledRequestAndReportsOnce) {
    auto task = askOverAnOpenStream("Hel");
    ASSERT_FALSE(outcome_.answers.empty());
    QPointer<StreamedExchange> exchange = exchange_;
    EXPECT_EQ(outcome_.answers.back(), QStringLiteral("Hel"));
    // One second short of the 300 s limit. Turning the event loop gives a timer that is set too
    // short the chance to fire before ends() is read.
    clock_->advance(299s);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome_.ends(), 0);
    clock_->advance(1s);
    finish(*task);
    ASSERT_EQ(outcome_.errors.size(), 1u);
    EXPECT_EQ(outcome_.errors[0].first, QStringLiteral("Unable to complete the response due to timeout."));
    EXPECT_EQ(outcome_.errors[0].second, std::optional<bool>(true));
    // The fake learns of the closed connection through the event loop, hence the wait instead of a
    // direct check.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return exchange->clientClosed(); })) << "the timed-out exchange was left open";
    // A chunk written after the time-out must change nothing: the number of answers stays as it
    // was and no second end is reported.
    const auto answersAtEnd = outcome_.answers.size();
    if (exchange) exchange->event(deltaChunk("lo"));
    clock_->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome_.answers.size(), answersAtEnd);
    EXPECT_EQ(outcome_.ends(), 1);
}

TEST_F(ChatController, TimeLimitBeforeAnyTextAsksToTryAgain) {
    // Accepts the request and writes nothing, so the limit strikes with no text shown.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &) {});
    chat_.setConnectivityProbe([] { return true; });
    auto task = start(chat_.sendRequest(question(), recordInto(outcome_)));
    // The clock moves only after the request has reached the fake, so what runs out is the wait
    // for an answer.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !cloud_.streamedExchanges().empty(); }));
    clock_->advance(300s);
    finish(*task);
    ASSERT_EQ(outcome_.errors.size(), 1u);
    EXPECT_EQ(outcome_.errors[0].first, QStringLiteral("Request timed out. Please try again."));
    EXPECT_EQ(outcome_.errors[0].second, std::optional<bool>(false));
}

TEST_F(ChatController, NoNetworkFailsAtOnceWithoutPartialFlag) {
    chat_.setConnectivityProbe([] { return false; });
    run(chat_.sendRequest(question(), recordInto(outcome_)));
    ASSERT_EQ(outcome_.errors.size(), 1u);
    EXPECT_EQ(outcome_.errors[0].first, QStringLiteral("No internet connection available. Please check your network settings."));
    EXPECT_FALSE(outcome_.errors[0].second.has_value());
    // The check comes before the request is sent: the fake never saw one.
    EXPECT_TRUE(cloud_.streamedExchanges().empty());
}

TEST_F(ChatController, StreamedJsonAnswerGrowsAndHandsOverFollowUps) {
    // The chunk stops inside the answer string. "Hel" must show although neither the string, the
    // object nor the fence is closed yet.
    auto task = askOverAnOpenStream("```json\n{\"answer\": \"Hel");
    ASSERT_FALSE(outcome_.answers.empty());
    QPointer<StreamedExchange> exchange = exchange_;
    EXPECT_EQ(outcome_.answers.back(), QStringLiteral("Hel"));
    // Of the five follow-ups the blank one goes first and then three are kept, giving a, b, c.
    // Cutting to three before dropping the blank would leave just a and b.
    exchange->event(deltaChunk("lo\", \"followups\": [\"a\", \" \", \"b\", \"c\", \"d\"]}\n```"));
    exchange->event("[DONE]");
    finish(*task);
    EXPECT_EQ(outcome_.completes, 1);
    EXPECT_EQ(outcome_.ends(), 1);
    EXPECT_EQ(outcome_.answers.back(), QStringLiteral("Hello"));
    EXPECT_EQ(outcome_.followUps, (QStringList{"a", "b", "c"}));
}

TEST_F(ChatController, PromptTagsAreRemovedFromEveryUpdateAlsoWhenSplitOverChunks) {
    auto task = askOverAnOpenStream("{\"answer\": \"Hi ");
    ASSERT_FALSE(outcome_.answers.empty());
    QPointer<StreamedExchange> exchange = exchange_;
    // Sent one at a time, waiting for the update of each, because chunks that arrive together are
    // merged and the exact list below would then vary. "Hi <tran" is shown as it stands, since
    // half a tag can't be told from text; once "script>" completes it, the tag disappears and "Hi
    // there" remains.
    for (const char *piece : {"<tran", "script>there", " now", "\"}"}) {
        const std::size_t seen = outcome_.answers.size();
        exchange->event(deltaChunk(piece));
        if (std::string_view(piece) == "\"}") continue;  // closes the string: no new text
        ASSERT_TRUE(rozi::test::spinUntil([&] { return outcome_.answers.size() > seen; })) << piece;
    }
    exchange->event("[DONE]");
    finish(*task);
    EXPECT_EQ(outcome_.completes, 1);
    EXPECT_EQ(outcome_.answers, (std::vector<QString>{"Hi ", "Hi <tran", "Hi there", "Hi there now"}));
}

// Each update carries the whole answer so far: chunks that arrive together are shown once, not
// once per chunk (which copies the growing answer per chunk), and nothing of them is lost.
TEST_F(ChatController, ChunksThatArriveTogetherAreShownTogether) {
    auto task = askOverAnOpenStream("{\"answer\": \"Go ");
    QPointer<StreamedExchange> exchange = exchange_;
    const std::size_t before = outcome_.answers.size();
    constexpr int kChunks = 500;
    // All of them written at once, so that they arrive together however busy the machine is.
    QString expected = QStringLiteral("Go ");
    QByteArray together;
    for (int i = 0; i < kChunks; ++i) {
        const std::string word = "w" + std::to_string(i) + " ";
        expected += QString::fromStdString(word);
        // The framing of a server-sent event, added by hand because write() takes the raw bytes of
        // all 500 events in one go.
        together += "data: " + deltaChunk(word.c_str()) + "\n\n";
    }
    exchange->write(together);
    exchange->event(deltaChunk("\"}"));
    exchange->event("[DONE]");
    finish(*task);
    EXPECT_EQ(outcome_.completes, 1);
    ASSERT_FALSE(outcome_.answers.empty());
    EXPECT_EQ(outcome_.answers.back(), expected);
    // 500 chunks must cause fewer than 50 further updates.
    EXPECT_LT(outcome_.answers.size() - before, std::size_t(kChunks / 10)) << "one update per chunk";
}

TEST_F(ChatController, LocalCancellationCallsOnlyOnCancelled) {
    run(controller_->select(AiProcessingMode::Local, false));
    LlmProviderBackend local;
    // The co_return, though never reached, makes this lambda a coroutine. The exception is
    // therefore kept in the task and surfaces when it is awaited, not at the call.
    local.stream = [](LlmStreamSink, QString, Request, std::shared_ptr<AsyncEvent>, bool) -> QCoro::Task<void> {
        throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        co_return;
    };
    LLMService::setProviderBackend(QStringLiteral("local"), local);
    chat_.setConnectivityProbe([] { return false; });  // the local route skips the network check
    run(chat_.sendRequest(question(), recordInto(outcome_)));
    // The code of the exception turns the failure into a cancellation. With ends() at 1, onError
    // and onComplete can't have been called as well.
    EXPECT_EQ(outcome_.cancels, 1);
    EXPECT_EQ(outcome_.ends(), 1);
}

// One decoder run. A buffer replaces the one before it instead of adding to it, and final is what
// finish() returns for the last buffer: empty when update() has already shown the answer.
struct DecoderCase {
    const char *name;
    std::vector<QString> buffers;  // successive whole buffer texts
    std::vector<QString> shown;    // what update() passed on, in order
    std::optional<QString> final;
};

// "``" and "```js" could still grow into a fence line, so nothing shows until that line is
// complete. An object that opens with another key shows nothing while streaming, and its answer
// comes from finish(). An emptied buffer shows nothing itself but lets "new" follow "long old".
const DecoderCase kDecoderCases[] = {
    {"plain_text_whole_each_time", {"Hello", "Hello world"}, {"Hello", "Hello world"}, std::nullopt},
    {"fence_waits_for_its_first_line", {"``", "```js", "```json\n{\"answer\":\"x\"}"}, {"x"}, std::nullopt},
    {"object_not_starting_with_answer", {"{\"followups\":[], \"answer\":\"late\"}"}, {}, QString("late")},
    {"replacement_starts_over", {"{\"answer\":\"long old\"", "", "{\"answer\":\"new\""}, {"long old", "new"}, std::nullopt},
    {"cut_off_object_keeps_answer", {"{\"answer\":\"partial"}, {"partial"}, std::nullopt},
    {"streamed_answer_grows", {"{\"answer\":\"a", "{\"answer\":\"ab", "{\"answer\":\"ab\\u00e9"}, {"a", "ab", "ab\u00e9"}, std::nullopt},
};

TEST(ChatAnswerDecoding, ShowsOnlyTheAnswerText) {
    for (const DecoderCase &c : kDecoderCases) {
        // The decoder remembers what it showed before, so each case gets its own.
        ChatAnswerDecoder decoder;
        std::vector<QString> shown;
        for (const QString &b : c.buffers) {
            const auto t = decoder.update(b);
            if (!t) continue;
            // What the decoder says the answer kept of the one before really is unchanged.
            const qsizetype kept = decoder.unchangedPrefix();
            // Zero promises nothing, which is right when "new" replaces "long old". A positive
            // value must cover the whole previous text: after "a", the update "ab" may report 1.
            if (kept > 0) {
                ASSERT_FALSE(shown.empty()) << c.name;
                EXPECT_EQ(kept, shown.back().size()) << c.name;
                EXPECT_TRUE(t->startsWith(shown.back())) << c.name;
            }
            shown.push_back(*t);
        }
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(decoder.finish(c.buffers.back()), c.final) << c.name;
    }
}

}  // namespace
