// The local route with a counting fake engine: one load for concurrent requests, unloading when
// local work is idle, the output-token ceiling, and cancellation of running and queued requests.
#include <gtest/gtest.h>

#include "features/assistant/llm_controller.h"
#include "llm_gateway_fixture.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "core/ai/local_ai_state_error.h"

using namespace llm_test;
using namespace std::chrono_literals;

namespace {

// Counts loads, unloads and generations; a generation waits until the test lets it finish or it
// is cancelled.
struct CountingEngine : LocalGenerationEngine {
    // The counters belong to the fixture and are only pointed to, so the totals add up over all
    // engines a test creates. These pointers have no default and are dereferenced without a check,
    // so a factory has to fill all four before it hands the engine out.
    int *loads;
    int *unloads;
    std::vector<int> *maxTokens;
    bool *holdGenerations;
    bool ready = false;
    std::optional<QString> model;
    // A waiting coroutine keeps its own pointer to this event, because cancel() replaces the
    // member while older waits still depend on the old one.
    std::shared_ptr<AsyncEvent> cancelled = std::make_shared<AsyncEvent>();

    bool isReady() const override { return ready; }
    std::optional<QString> modelName() const override { return model; }
    // Self-test hooks: how long a load takes, the token count of a prompt, and the measured answer.
    std::chrono::milliseconds loadTime = 10ms;
    // Stands in for a tokenizer. The constant 42 does for tests that ignore prompt size; a test
    // that checks the size replaces it before the load.
    std::function<int64_t(const std::vector<Message> &)> tokensOf = [](const std::vector<Message> &) { return int64_t(42); };
    // When empty, generateMeasured answers "{}" at once and reports no usage.
    std::function<QCoro::Task<QString>(CountingEngine &, LocalAiProgressCallback, std::function<void(const LocalAiNativeUsage &)>)> measured;
    std::vector<std::pair<QString, int>> measuredCalls;

    // The load is counted before the wait, so a test that sees the count rise knows the load is
    // under way, not finished. A cancel during the sleep is noticed only when the sleep ends; the
    // load then throws and ready stays false.
    QCoro::Task<void> loadModel(QString name, QString, int, LocalAiProgressCallback onProgress) override {
        ++*loads;
        if (onProgress) onProgress(LocalAiProgressEvent{LocalAiProgressPhase::modelLoad, 0, 100});
        // Taken before the sleep: read afterwards, the member would already be the fresh, unset
        // event and the cancel would go unnoticed.
        auto cancel = cancelled;
        co_await Clock::instance().sleep(loadTime);
        if (cancel->isSet()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        ready = true;
        model = name;
    }
    QCoro::Task<int64_t> countPromptTokens(std::vector<Message> messages) override {
        // Makes a count take clock time, so a test can place a cancel between two counts.
        co_await Clock::instance().sleep(1ms);
        co_return tokensOf(messages);
    }
    QCoro::Task<QString> generateMeasured(QString schema, int tokens, std::vector<Message>, LocalAiProgressCallback onProgress,
                                          std::function<void(const LocalAiNativeUsage &)> onUsage) override {
        // Recorded before any answer is produced, so a generation that fails still shows up here,
        // and an empty list proves that none was started.
        measuredCalls.emplace_back(schema, tokens);
        if (!measured) co_return QStringLiteral("{}");
        QCoro::Task<QString> answer = measured(*this, onProgress, onUsage);
        co_return co_await std::move(answer);
    }
    // Ignores holdGenerations and cancellation, so a request without streaming finishes even while
    // a test holds streams.
    QCoro::Task<QString> sendRequestNoStream(std::optional<QString>, int tokens, std::vector<Message>, std::shared_ptr<AsyncEvent>) override {
        maxTokens->push_back(tokens);
        co_return QStringLiteral("local answer");
    }
    QCoro::Task<void> streamResponses(LlmStreamSink sink, std::shared_ptr<AsyncEvent>, std::optional<QString>, int tokens,
                                      std::vector<Message>) override {
        // Pushed before the wait, which lets tests use the size of this list as the sign that a
        // generation has reached the engine and is now held there.
        maxTokens->push_back(tokens);
        auto cancel = cancelled;
        // The hold flag is read once, here. Clearing it later does not wake a generation that is
        // already waiting; that takes a cancel().
        if (*holdGenerations) co_await *cancel;
        // Thrown before the append, so a cancelled stream leaves its buffer empty.
        if (cancel->isSet()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        sink.buffer->append(QStringLiteral("local answer"));
        sink.onUpdate();
    }
    // Setting the old event ends the work that holds it, and the new event lets later work on the
    // same engine start uncancelled. Without the swap, the next stream would find a set event and
    // throw at once.
    void cancel() override {
        cancelled->set();
        cancelled = std::make_shared<AsyncEvent>();
    }
    // The count and the ready flag change before the 50 ms wait. An unload count of 1 therefore
    // means that unloading has begun, and tests use the remaining time to look at the state in
    // between.
    QCoro::Task<void> dispose() override {
        ++*unloads;
        ready = false;
        co_await Clock::instance().sleep(50ms);
    }
};

// A self-test preparation that counts its prompt `times` times with the gateway's counter.
QCoro::Task<LocalAiDeviceTestPreparedPrompt> countedPrompt(LocalAiTokenCounter count, int times, std::shared_ptr<int> counted) {
    // Two messages, so a counter that returns 9000 plus the number of messages gives 9002 for this
    // prompt.
    std::vector<Message> messages{{"system", "recap"}, {"user", "the meeting"}};
    int64_t tokens = 0;
    for (int i = 0; i < times; ++i) {
        QCoro::Task<int64_t> counting = count(messages);
        tokens = co_await std::move(counting);
        // Raised only after a count has returned. A count that throws leaves the loop, and the
        // number then tells how many succeeded.
        ++*counted;
    }
    co_return LocalAiDeviceTestPreparedPrompt{messages, tokens};
}

// The co_return is not reached, but it makes this function a coroutine. Without it the exception
// would leave the plain call itself instead of being stored in the task and rethrown where the
// task is awaited.
QCoro::Task<LocalAiDeviceTestPreparedPrompt> unsizablePrompt(LocalAiTokenCounter) {
    throw LocalAiStateError("Could not size the device-test prompt into the 10k envelope");
    co_return LocalAiDeviceTestPreparedPrompt{};
}

// The code is taken by value because the coroutine uses it after the sleep, when a caller's string
// could be gone.
QCoro::Task<QString> failWith(QString code) {
    co_await Clock::instance().sleep(5ms);
    throw LLMException::local(code);
}

// Puts the gateway on the local route with CountingEngine behind it. Tests steer the engine
// through hold_ and read the counters, which live here and so outlast a single engine.
class LocalDispatch : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // The dispatch is one instance shared by the whole process, so it is reset before and
        // after a test to keep loaded models and queued work from reaching the next one.
        LocalLlmDispatch::instance().reset();
        LocalLlmDispatch::instance().setModelSelection([] { return std::optional(LocalModelSelection{"tiny", "/models/tiny.gguf"}); });
        // Builds a new engine per call, so a reload after an unload appears as another entry in
        // engines_. The lambda holds the fixture's address and must not run once the test is gone.
        LocalLlmDispatch::instance().setEngineFactory([this] {
            auto engine = std::make_shared<CountingEngine>();
            engine->loads = &loads_;
            engine->unloads = &unloads_;
            engine->maxTokens = &maxTokens_;
            engine->holdGenerations = &hold_;
            engines_.push_back(engine);
            return engine;
        });
        run(controller_->select(AiProcessingMode::Local, false));
        // Stops the test here if the local mode was not taken over, since the checks that follow
        // would then say nothing about the local route.
        ASSERT_EQ(Settings::instance().llmAPI(), QStringLiteral("local"));
    }
    void TearDown() override {
        // Unloads still running (an engine's dispose takes 50 ms) end with the test.
        clock_->advance(std::chrono::seconds(5));
        LocalLlmDispatch::instance().reset();
        GatewayFixture::TearDown();
    }
    Request request(int maxTokens = 100) {
        Request r;
        r.maxTokens = maxTokens;
        r.stream = true;
        r.messages = {{"user", "hi"}};
        return r;
    }
    // Takes the full path through LLMService. The caller keeps the buffer to read the text later;
    // `invalidated`, when given, lets a test withdraw this one request without touching others.
    std::unique_ptr<Started<void>> streamOne(std::shared_ptr<QString> buffer, std::shared_ptr<AsyncEvent> invalidated = {}) {
        auto service = run(LLMService::create());
        return start(service->sendRequest(buffer, [] {}, QStringLiteral("chat"), request(), invalidated));
    }

    // A generation of `intent` straight on the local route, started and left running.
    std::unique_ptr<Started<void>> streamIntent(const QString &intent) {
        // The sink's buffer is not handed out, so callers of this helper can judge a request only
        // by whether it is done and by its error.
        LlmStreamSink sink;
        sink.buffer = std::make_shared<QString>();
        sink.onUpdate = [] {};
        return start(LocalLlmDispatch::instance().stream(sink, intent, request(), nullptr, false));
    }
    // Turns an error into a comparable string: the code of an LLMException, "other" for a
    // different type, and an empty string when there is no error or the exception carries no code.
    // Comparing with an expected code thus also fails when the request succeeded.
    static QString codeOf(const std::exception_ptr &error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const LLMException &e) {
            return e.code().value_or(QString());
        } catch (...) {
            return QStringLiteral("other");
        }
        return QString();
    }

    // In order of creation, so back() is the newest engine. Holding them here keeps an engine
    // readable after the dispatch has let it go.
    std::vector<std::shared_ptr<CountingEngine>> engines_;
    int loads_ = 0;
    int unloads_ = 0;
    // One entry per answer or stream the engine was asked for, across engines. A test that waits
    // for this list to fill a second time has to clear it first.
    std::vector<int> maxTokens_;
    bool hold_ = false;
};

// The second request starts before the test finishes the first, so it has to join the load in
// progress or use its result; a load of its own would make the count 2.
TEST_F(LocalDispatch, ConcurrentRequestsShareOneLoadAndTheModelUnloadsWhenIdle) {
    auto a = std::make_shared<QString>();
    auto b = std::make_shared<QString>();
    auto first = streamOne(a);
    auto second = streamOne(b);
    finish(*first, 5ms);
    finish(*second, 5ms);
    EXPECT_FALSE(first->error());
    EXPECT_FALSE(second->error());
    EXPECT_EQ(*a, QStringLiteral("local answer"));
    EXPECT_EQ(*b, QStringLiteral("local answer"));
    EXPECT_EQ(loads_, 1);
    // The count rises when dispose starts, so the next check expects the engine to be reported as
    // gone even though its 50 ms of unloading may still be running.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return unloads_ == 1; }));
    EXPECT_FALSE(LocalLlmDispatch::instance().engineLoaded());
}

TEST_F(LocalDispatch, RequestedTokensAreCappedAtTheLocalCeiling) {
    auto service = run(LLMService::create());
    auto task = start(service->sendRequestNoStream(QStringLiteral("translation"), request(10'000)));
    finish(*task, 5ms);
    EXPECT_EQ(task->result(), QStringLiteral("local answer"));
    // The fake records what it is handed, so 8192 for a request of 10000 shows that the cap is
    // applied before the engine is called.
    EXPECT_EQ(maxTokens_, (std::vector<int>{8192}));
    EXPECT_EQ(LLMService::effectiveMaxOutputTokens(), 8192);
}

TEST_F(LocalDispatch, CancellingEndsRunningAndQueuedRequests) {
    hold_ = true;
    auto a = std::make_shared<QString>();
    auto b = std::make_shared<QString>();
    auto running = streamOne(a);
    // The clock has to move inside the wait because the load sleeps 10 ms on it; with 5 ms steps
    // the generation reaches the engine after a few turns.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return maxTokens_.size() == 1;
    }));
    auto queued = streamOne(b);
    // Lets the second request get into the queue before the cancel, while the held generation
    // still occupies the engine.
    QCoreApplication::processEvents();
    LLMService::instance().cancelLocalGeneration();
    finish(*running);
    finish(*queued);
    // An exception of another type is not caught in this loop, so it leaves the test body and
    // gtest reports a failure.
    for (auto *task : {running.get(), queued.get()}) {
        try {
            std::rethrow_exception(task->error());
        } catch (const LLMException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("local_generation_cancelled"));
        }
    }
    // Only the first buffer is checked here, as the second is used again for the next request.
    EXPECT_TRUE(a->isEmpty());
    // Cleared before the next request starts, since that one would otherwise wait on an event that
    // nobody sets.
    hold_ = false;
    auto next = streamOne(b);
    finish(*next, 5ms);
    EXPECT_FALSE(next->error()) << "the next local request was not admitted";
}

TEST_F(LocalDispatch, AWithdrawnGenerationReleasesItsTurn) {
    hold_ = true;
    auto invalidated = std::make_shared<AsyncEvent>();
    auto a = std::make_shared<QString>();
    auto hung = streamOne(a, invalidated);
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return maxTokens_.size() == 1;
    }));
    // Ends this one request through its own event, without cancelLocalGeneration. The request that
    // follows shows that the withdrawn one no longer occupies the engine.
    invalidated->set();
    finish(*hung);
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(hung->error()));
    hold_ = false;
    auto b = std::make_shared<QString>();
    auto next = streamOne(b);
    finish(*next, 5ms);
    EXPECT_EQ(*b, QStringLiteral("local answer"));
}

TEST_F(LocalDispatch, AChatHungInTheEngineIsWithdrawnAtItsLimitAndTheNextRequestIsAdmitted) {
    hold_ = true;
    LLMController chat;
    chat.setConnectivityProbe([] { return false; });  // the local route needs no network
    std::vector<std::pair<QString, std::optional<bool>>> errors;
    ChatCallbacks callbacks;
    callbacks.onError = [&errors](const QString &m, std::optional<bool> partial) { errors.emplace_back(m, partial); };
    auto task = start(chat.sendRequest({{QStringLiteral("user"), QStringLiteral("hi")}}, callbacks));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return maxTokens_.size() == 1;
    }));
    // The limit is 900 s. The wait above used only a few 5 ms steps, so 899 s more stays below it,
    // and the following second reaches it whether the time counts from the send or from the
    // arrival in the engine.
    clock_->advance(899s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.empty());
    clock_->advance(1s);
    finish(*task);
    // Exactly one error: the withdrawal of the hung generation must not be reported to the chat a
    // second time as a cancellation.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, QStringLiteral("Request timed out. Please try again."));
    hold_ = false;
    auto b = std::make_shared<QString>();
    auto next = streamOne(b);
    finish(*next, 5ms);
    EXPECT_FALSE(next->error());
    EXPECT_EQ(*b, QStringLiteral("local answer"));
}

TEST_F(LocalDispatch, AdmissionRefusesOverflowAndCoalescesBackgroundWork) {
    hold_ = true;
    auto running = streamIntent(QStringLiteral("chat"));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return maxTokens_.size() == 1;
    }));
    std::vector<std::unique_ptr<Started<void>>> queued;
    // One chat runs and four wait, which fills the queue; the sixth request below is refused and
    // ends although the held generation has not moved.
    for (int i = 0; i < 4; ++i) queued.push_back(streamIntent(QStringLiteral("chat")));
    auto refused = streamIntent(QStringLiteral("chat"));
    finish(*refused);
    EXPECT_EQ(codeOf(refused->error()), QStringLiteral("local_admission_overloaded"));

    // A newer summary replaces the one waiting before it.
    auto olderSummary = streamIntent(QStringLiteral("summary"));
    auto newerSummary = streamIntent(QStringLiteral("summary"));
    finish(*olderSummary);
    EXPECT_EQ(codeOf(olderSummary->error()), QStringLiteral("local_admission_coalesced"));
    EXPECT_FALSE(newerSummary->done());

    // Everything still waiting ends as cancelled; the admission is free again.
    LLMService::instance().cancelLocalGeneration();
    finish(*running);
    finish(*newerSummary);
    for (auto &q : queued) finish(*q);
    EXPECT_EQ(codeOf(running->error()), QStringLiteral("local_generation_cancelled"));
    EXPECT_EQ(codeOf(newerSummary->error()), QStringLiteral("local_generation_cancelled"));
    for (auto &q : queued) EXPECT_EQ(codeOf(q->error()), QStringLiteral("local_generation_cancelled"));
    // The cancelled work has ended, but the engine still needs clock time to unload, so the clock
    // is moved until the admission opens again.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return LocalLlmDispatch::instance().admission().isIdle();
    }));
}

TEST_F(LocalDispatch, ARequestDuringUnloadingWaitsForItAndLoadsAgain) {
    auto a = std::make_shared<QString>();
    auto first = streamOne(a);
    finish(*first, 5ms);
    ASSERT_EQ(unloads_, 1);  // unloading began as soon as the request was done
    ASSERT_FALSE(LocalLlmDispatch::instance().admission().isIdle());  // closed while the engine goes
    auto b = std::make_shared<QString>();
    auto second = streamOne(b);
    QCoreApplication::processEvents();
    // Still one load: the second request is waiting for the 50 ms of unloading instead of loading
    // beside it. Once the clock moves on, a new engine is loaded and the count becomes 2.
    EXPECT_EQ(loads_, 1);
    finish(*second, 5ms);
    EXPECT_FALSE(second->error());
    EXPECT_EQ(*b, QStringLiteral("local answer"));
    EXPECT_EQ(loads_, 2);
}

TEST_F(LocalDispatch, ABurstKeepsTheModelLoadedUntilItEnds) {
    // Both requests run inside the burst, so the model survives the gap between them. Without it,
    // the first would start an unload on ending, and the second would need another load.
    auto end = LocalLlmDispatch::instance().beginLocalGenerationBurst();
    auto a = std::make_shared<QString>();
    auto first = streamOne(a);
    finish(*first, 5ms);
    auto second = streamOne(a);
    finish(*second, 5ms);
    EXPECT_EQ(loads_, 1);
    EXPECT_EQ(unloads_, 0);
    end(true);
    end(true);  // a second call changes nothing
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        // The unload count rises at the start of the unloading, so the idle admission is awaited
        // too; the burst check below then sees the final state.
        return unloads_ == 1 && LocalLlmDispatch::instance().admission().isIdle();
    }));
    EXPECT_FALSE(LocalLlmDispatch::instance().isLocalGenerationBurstHeld());
}

// ---- the device self-test's native run

class LocalSelfTest : public LocalDispatch {
protected:
    // Starts a run whose preparation counts its prompt `counts` times, with an output limit of
    // 1250 tokens. The test follows the counting through counted_.
    std::unique_ptr<Started<LocalAiDeviceTestExecution>> runSelfTest(int counts = 1, LocalAiProgressCallback progress = {}) {
        counted_ = std::make_shared<int>(0);
        // The lambda gets its own pointer, so a later run that replaces counted_ does not redirect
        // the counts of a run still in progress.
        auto counted = counted_;
        return start(LocalLlmDispatch::instance().runDeviceSelfTest(
            [counts, counted](LocalAiTokenCounter count) { return countedPrompt(std::move(count), counts, counted); }, 1250,
            std::move(progress)));
    }
    // The engine made for the test's load, configured before it loads.
    void onEngine(std::function<void(CountingEngine &)> configure) {
        // Affects only engines created from now on; one that is already loaded keeps its settings.
        // `configure` is copied into the factory because it runs at load time, after onEngine has
        // returned.
        LocalLlmDispatch::instance().setEngineFactory([this, configure] {
            auto engine = std::make_shared<CountingEngine>();
            engine->loads = &loads_;
            engine->unloads = &unloads_;
            engine->maxTokens = &maxTokens_;
            engine->holdGenerations = &hold_;
            configure(*engine);
            engines_.push_back(engine);
            return engine;
        });
    }
    // True only when the run has ended, the engine is gone and the admission is open, as each of
    // these could lag behind the others.
    bool settledAndIdle() {
        return !LocalLlmDispatch::instance().isDeviceSelfTestRunning() && !LocalLlmDispatch::instance().engineLoaded() &&
               LocalLlmDispatch::instance().admission().isIdle();
    }
    std::shared_ptr<int> counted_;
};

TEST_F(LocalSelfTest, ACompletedRunLoadsColdMeasuresOneSummaryAndUnloadsBeforeItSettles) {
    onEngine([](CountingEngine &e) {
        // With the two messages of countedPrompt this gives 9002, the same prompt size the
        // generation reports below.
        e.tokensOf = [](const std::vector<Message> &m) { return int64_t(9000 + m.size()); };
        e.measured = [](CountingEngine &, LocalAiProgressCallback progress, std::function<void(const LocalAiNativeUsage &)> usage)
            -> QCoro::Task<QString> {
            progress(LocalAiProgressEvent{LocalAiProgressPhase::decode, 1, std::nullopt});
            co_await Clock::instance().sleep(5ms);
            usage(LocalAiNativeUsage{9002, 300, 1250});
            co_return QStringLiteral("{\"title\":\"t\"}");
        };
    });
    std::vector<LocalAiProgressPhase> phases;
    auto run = runSelfTest(2, [&phases](const LocalAiProgressEvent &e) { phases.push_back(e.phase); });
    // Checked before the clock moves, so the run has to count as running from the moment it
    // starts, not from the end of the load.
    EXPECT_TRUE(LocalLlmDispatch::instance().isDeviceSelfTestRunning());
    finish(*run, 5ms);
    ASSERT_FALSE(run->error());
    const LocalAiDeviceTestExecution result = *run->state->value;
    EXPECT_EQ(result.status, LocalAiDeviceTestStatus::completed);
    EXPECT_EQ(result.summary, QStringLiteral("{\"title\":\"t\"}"));
    EXPECT_EQ(result.usage.promptTokens, 9002);
    EXPECT_EQ(result.usage.generatedTokens, 300);
    EXPECT_EQ(result.usage.effectiveMaxTokens, 1250);
    EXPECT_TRUE(result.runtimeClean);
    EXPECT_EQ(*counted_, 2);
    ASSERT_EQ(engines_.size(), 1u);
    // One entry proves that a single generation was made, with the summary schema and the limit of
    // 1250 given to the run.
    EXPECT_EQ(engines_[0]->measuredCalls, (std::vector<std::pair<QString, int>>{{"summary", 1250}}));
    EXPECT_EQ(phases, (std::vector<LocalAiProgressPhase>{LocalAiProgressPhase::modelLoad, LocalAiProgressPhase::decode}));
    // Settled means unloaded and the admission given back.
    EXPECT_EQ(unloads_, 1);
    EXPECT_TRUE(settledAndIdle());
}

TEST_F(LocalSelfTest, ARunIsRefusedAsBusyWhileAnythingHoldsOrUsesTheEngine) {
    // A load of 100 ms keeps the first run busy while the second is started and refused.
    onEngine([](CountingEngine &e) { e.loadTime = 100ms; });
    // A second call while one runs.
    auto first = runSelfTest();
    auto second = runSelfTest();
    finish(*second);
    EXPECT_EQ(second->state->value->status, LocalAiDeviceTestStatus::busy);
    finish(*first, 5ms);
    EXPECT_EQ(first->state->value->status, LocalAiDeviceTestStatus::completed);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return settledAndIdle(); }));

    // A live session holding the engine, and a model loaded for other work (a burst keeps it).
    LocalLlmDispatch::instance().sessionHoldsLocalEngine = true;
    auto held = runSelfTest();
    finish(*held);
    EXPECT_EQ(held->state->value->status, LocalAiDeviceTestStatus::busy);
    LocalLlmDispatch::instance().sessionHoldsLocalEngine = false;
    // The burst keeps the chat's model loaded after the chat is done; otherwise the idle model
    // would already be unloading and the engineLoaded check would fail.
    auto end = LocalLlmDispatch::instance().beginLocalGenerationBurst();
    auto chat = streamOne(std::make_shared<QString>());
    finish(*chat, 5ms);
    ASSERT_TRUE(LocalLlmDispatch::instance().engineLoaded());
    end(false);
    auto loaded = runSelfTest();
    finish(*loaded);
    EXPECT_EQ(loaded->state->value->status, LocalAiDeviceTestStatus::busy);
    // One load comes from the first self-test and one from the chat. The three refused runs add
    // none.
    EXPECT_EQ(loads_, 2) << "a refused run must not load";
}

TEST_F(LocalSelfTest, CancellingDuringTheLoadOrTheCountingEndsCancelledAndUnloaded) {
    onEngine([](CountingEngine &e) { e.loadTime = 1000ms; });
    auto loading = runSelfTest();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        // Stops as soon as the load has begun, leaving nearly all of its 1000 ms, so the cancel
        // surely falls inside the load.
        clock_->advance(5ms);
        return loads_ == 1;
    }));
    auto cancel = start(LocalLlmDispatch::instance().cancelDeviceSelfTest());
    finish(*cancel, 5ms);
    // The cancel returns only once the test let go of the engine.
    ASSERT_TRUE(loading->done());
    EXPECT_EQ(loading->state->value->status, LocalAiDeviceTestStatus::cancelled);
    // -1 marks a run that has no measured usage, which keeps it apart from a real count of 0.
    EXPECT_EQ(loading->state->value->usage.promptTokens, -1);
    EXPECT_TRUE(settledAndIdle());

    // A cancel between two counts: the next count fails and nothing is generated.
    onEngine([](CountingEngine &e) { e.loadTime = 1ms; });
    auto counting = runSelfTest(5);
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        // Steps of 1 ms match the length of one count. With larger steps several of the five
        // counts could pass before the cancel, and the check for fewer than five would prove less.
        clock_->advance(1ms);
        return counted_ && *counted_ >= 1;
    }));
    auto cancelCounting = start(LocalLlmDispatch::instance().cancelDeviceSelfTest());
    finish(*cancelCounting, 1ms);
    ASSERT_TRUE(counting->done());
    EXPECT_EQ(counting->state->value->status, LocalAiDeviceTestStatus::cancelled);
    EXPECT_LT(*counted_, 5);
    EXPECT_TRUE(engines_.back()->measuredCalls.empty());
    EXPECT_TRUE(settledAndIdle());
    // With no test running, cancelling returns at once.
    auto idle = start(LocalLlmDispatch::instance().cancelDeviceSelfTest());
    // Done without any clock step, so a cancel with nothing to cancel does not wait.
    EXPECT_TRUE(idle->done());
}

// Runs once per error. A native failure has to arrive as a status in the result, so an exception
// from the run itself stops the test, and each run must leave the engine unloaded for the next.
TEST_F(LocalSelfTest, NativeFailuresBecomeStatusesAndTheEngineIsAlwaysUnloaded) {
    struct Case {
        const char *code;  // the generation's error code; empty: the preparation could not size the prompt
        LocalAiDeviceTestStatus status;
        bool clean;
    };
    const Case cases[] = {
        {"context_too_long", LocalAiDeviceTestStatus::insufficientCapacity, true},
        {"local_capacity_insufficient", LocalAiDeviceTestStatus::insufficientCapacity, true},
        {"local_worker_temporarily_unavailable", LocalAiDeviceTestStatus::restartRequired, false},
        {"local_decode_stalled", LocalAiDeviceTestStatus::unavailable, true},
        {"", LocalAiDeviceTestStatus::workloadIncomplete, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromUtf8(c.code);
        onEngine([code](CountingEngine &e) {
            e.measured = [code](CountingEngine &, LocalAiProgressCallback, std::function<void(const LocalAiNativeUsage &)>) {
                return failWith(code);
            };
        });
        // The counter keeps growing over the cases, so each case compares with its own starting
        // value.
        const int unloadsBefore = unloads_;
        std::unique_ptr<Started<LocalAiDeviceTestExecution>> run;
        // The empty code selects a preparation that throws, so the run ends before the generation,
        // and the failure set up in onEngine is not reached.
        if (code.isEmpty()) run = start(LocalLlmDispatch::instance().runDeviceSelfTest(unsizablePrompt));
        else run = runSelfTest();
        finish(*run, 5ms);
        ASSERT_FALSE(run->error());
        EXPECT_EQ(run->state->value->status, c.status);
        // Only the temporarily unavailable worker leaves the runtime marked as not clean, and it
        // is also the one case that asks for a restart.
        EXPECT_EQ(run->state->value->runtimeClean, c.clean);
        EXPECT_EQ(run->state->value->usage.promptTokens, -1);
        EXPECT_EQ(unloads_, unloadsBefore + 1);
        EXPECT_TRUE(settledAndIdle());
    }
}

// ---- local embedding work

// Embedding work of two native steps: it asks the may-dispatch test before each, and waits for
// `gate` (when given) between them; it fails instead of answering when `fail` is set.
QCoro::Task<int> twoEmbeddingSteps(std::shared_ptr<AsyncEvent> gate, std::shared_ptr<std::vector<bool>> checks, bool fail,
                                   std::function<bool()> mayDispatch) {
    // Stores the answer instead of acting on it, so the work goes on after a "no" and the test can
    // read both answers. An empty list means that the work did not start at all.
    checks->push_back(mayDispatch());
    // Without a gate there is no wait, and both steps run in one go.
    if (gate) co_await *gate;
    checks->push_back(mayDispatch());
    if (fail) throw std::runtime_error("embedding step failed");
    co_return 7;
}

class LocalEmbedding : public LocalDispatch {
protected:
    void TearDown() override {
        // The probe is set on the shared dispatch, so it is cleared here to keep a "speech owns
        // the machine" answer out of later tests.
        LocalLlmDispatch::instance().setSpeechResourcesProbe({});
        LocalDispatch::TearDown();
    }
    // Starts one call; the scope counts cancellations and refusals and keeps the whole run.
    std::unique_ptr<Started<std::optional<int>>> embed(bool query, std::shared_ptr<AsyncEvent> gate = {}, bool fail = false) {
        // The callbacks in this scope use the fixture directly, so a run that outlives its answer
        // must end before the fixture does. The work itself holds only shared pointers.
        EmbeddingWorkScope scope;
        scope.cancel = [this] { ++cancels_; };
        scope.onAdmissionRefused = [this] { ++refusals_; };
        // A call can answer before its work is finished. The kept flight lets a test see when the
        // work has really returned.
        scope.retainFlight = [this](SharedTask<void> flight) { flight_ = flight; };
        // Set only when the test gave a budget, so a call without a limit differs from one whose
        // budget is zero.
        if (budget_) scope.remainingBudget = [this] { return *budget_; };
        auto checks = checks_;
        std::function<QCoro::Task<int>(std::function<bool()>)> work = [gate, checks, fail](std::function<bool()> mayDispatch) {
            return twoEmbeddingSteps(gate, checks, fail, std::move(mayDispatch));
        };
        return start(LLMService::runEmbeddingWork<int>(work, 60s, query, scope));
    }
    // Moves the clock while waiting, because an engine that is unloading keeps the admission
    // closed until its dispose is over.
    bool admissionIdle() {
        return rozi::test::spinUntil([&] {
            clock_->advance(5ms);
            return LocalLlmDispatch::instance().admission().isIdle();
        });
    }

    int cancels_ = 0;
    int refusals_ = 0;
    std::optional<Clock::Duration> budget_;
    SharedTask<void> flight_;
    std::shared_ptr<std::vector<bool>> checks_ = std::make_shared<std::vector<bool>>();
};

TEST_F(LocalEmbedding, WorkRunsUnderAdmissionAndEveryRefusalAnswersNone) {
    auto answer = embed(true);
    finish(*answer);
    EXPECT_EQ(answer->result(), 7);
    EXPECT_EQ(*checks_, (std::vector<bool>{true, true}));
    EXPECT_TRUE(admissionIdle());

    struct Case {
        const char *name;
        bool query;
        bool generationRuns;  // a chat generation holds the admission
        bool speechOwned;
        bool noBudget;
        int refusals;  // onAdmissionRefused calls expected
    };
    // A lack of budget also answers none, but it is not a refusal by the admission, so its
    // expected callback count is 0 where the other cases expect 1.
    const Case cases[] = {
        {"bulk_while_generating", false, true, false, false, 1},
        {"query_while_speech_owns_the_machine", true, false, true, false, 1},
        {"bulk_while_speech_owns_the_machine", false, false, true, false, 1},
        {"query_without_budget", true, false, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        refusals_ = 0;
        checks_->clear();
        // A zero duration means that no time is left, while an empty optional leaves the budget
        // callback out of the scope.
        budget_ = c.noBudget ? std::optional<Clock::Duration>(Clock::Duration::zero()) : std::nullopt;
        LocalLlmDispatch::instance().setSpeechResourcesProbe([owned = c.speechOwned] { return owned; });
        std::unique_ptr<Started<void>> generation;
        if (c.generationRuns) {
            hold_ = true;
            generation = streamIntent(QStringLiteral("chat"));
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                clock_->advance(5ms);
                return !maxTokens_.empty();
            }));
        }
        auto refused = embed(c.query);
        // Events are processed but the clock stands still, so a call that queued or waited for its
        // turn would not be done at the next check.
        QCoreApplication::processEvents();
        ASSERT_TRUE(refused->done()) << "a refusal must answer at once";
        EXPECT_FALSE(refused->result().has_value());
        EXPECT_EQ(refusals_, c.refusals);
        EXPECT_TRUE(checks_->empty()) << "the work ran";
        if (generation) {
            EXPECT_FALSE(generation->done()) << "embedding work disturbed the generation";
            hold_ = false;
            LLMService::instance().cancelLocalGeneration();
            finish(*generation);
            // Emptied so that the wait for a non-empty list works again if another case starts a
            // generation.
            maxTokens_.clear();
        }
        EXPECT_TRUE(admissionIdle());
    }
}

TEST_F(LocalEmbedding, ACallPastItsLimitCancelsAtOnceButHoldsTheAdmissionUntilTheWorkReturns) {
    auto gate = std::make_shared<AsyncEvent>();
    auto late = embed(true, gate);
    // One check recorded means that the work has passed its first step and now waits at the gate,
    // like a native call that does not return.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return checks_->size() == 1; }));
    clock_->advance(59s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(late->done());
    clock_->advance(1s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return late->done(); }));
    EXPECT_FALSE(late->result().has_value());
    EXPECT_EQ(cancels_, 1);
    // The answer is out after 59 s + 1 s = 60 s, but the lease has to stay: freeing it would let
    // other work start beside the native step that is still running.
    EXPECT_TRUE(LocalLlmDispatch::instance().admission().activeLease()) << "the admission was freed while native work still runs";
    ASSERT_TRUE(flight_.isValid());
    EXPECT_FALSE(flight_.isReady());
    gate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return flight_.isReady(); }));
    // The first step was allowed before the limit, the second is denied after it, so late work
    // stops at its next step.
    EXPECT_EQ(*checks_, (std::vector<bool>{true, false})) << "the next native step was allowed after the expiry";
    EXPECT_TRUE(admissionIdle());

    // Work that fails answers none and frees the admission.
    checks_->clear();
    auto failing = embed(true, {}, true);
    finish(*failing);
    EXPECT_FALSE(failing->result().has_value());
    // Still 1 from the expired call: work that has failed by itself has nothing left to cancel.
    EXPECT_EQ(cancels_, 1);
    EXPECT_TRUE(admissionIdle());
}

TEST_F(LocalEmbedding, ReleasingTheModelStartsAgainWhenCancellationInvalidatesItsTurn) {
    hold_ = true;
    auto generation = streamIntent(QStringLiteral("chat"));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(5ms);
        return !maxTokens_.empty();
    }));
    int unloadsOfEmbedding = 0;
    // The lambda counts at the call and returns a finished task, so the number shows how often the
    // release really ran the unload.
    std::function<QCoro::Task<void>()> unload = [&unloadsOfEmbedding]() -> QCoro::Task<void> {
        ++unloadsOfEmbedding;
        return done();
    };
    auto release = start(LLMService::releaseEmbeddingModel(unload));
    QCoreApplication::processEvents();
    EXPECT_FALSE(release->done()) << "the unload ran without admission";
    // This cancel ends the generation and also invalidates the turn the release was waiting for.
    // The release must ask for a new turn instead of failing, and the unload must still run
    // exactly once.
    LLMService::instance().cancelLocalGeneration();
    finish(*release, 5ms);
    EXPECT_FALSE(release->error());
    EXPECT_EQ(unloadsOfEmbedding, 1);
    finish(*generation);
    EXPECT_EQ(codeOf(generation->error()), QStringLiteral("local_generation_cancelled"));
    EXPECT_TRUE(admissionIdle());
}

}  // namespace
