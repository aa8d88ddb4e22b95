// The helper driver against a scripted transport on virtual time: the hello handshake and its
// backoff, the permanent stop on another protocol version, fenced replies, operations and
// recovery after the helper dies.
#include "features/local_ai/desktop_llama_helper.h"
#include "core/ai/llm_exception.h"

#include "runtime/clock.h"
#include "scripted_helper_transport.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using rozi::test::runTaskAdvancing;
using rozi::test::ScriptedTransport;
using rozi::test::cooperativeHelper;

// Gives the tests one string to compare for each outcome: the code of a thrown LLMException, an
// empty string when that exception carries no code, or "none" when nothing was thrown. An
// exception of another type passes through and fails the test.
QString codeOfFailure(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const LLMException &e) {
        return e.code().value_or(QString());
    }
    return QStringLiteral("none");
}

// Holds the shared state of the driver tests. Each process the driver spawns adds an entry to both
// vectors, so index 0 is the first process and a growing size means a respawn.
class DriverFixture : public ::testing::Test {
protected:
    // The factory lambda runs once per spawned process, so a restarted helper gets a fresh
    // transport with the same script. It captures the fixture by pointer and writes to its
    // vectors, so the helper must not spawn after the fixture is gone; the tests dispose it before
    // they end.
    std::shared_ptr<DesktopLlamaHelper> makeHelper(std::function<void(ScriptedTransport &)> onStarted,
                                                   std::function<void(ScriptedTransport &, const Json &)> onFrame = cooperativeHelper) {
        return DesktopLlamaHelper::create([this, onStarted, onFrame] {
            auto t = std::make_shared<ScriptedTransport>();
            // Both callbacks are set before the transport is handed over, so the script is in
            // place when the driver starts it.
            t->onStarted = onStarted;
            t->onFrame = onFrame;
            transports.push_back(t);
            spawnTimes.push_back(clock->monotonicMs());
            return t;
        });
    }
    template <typename T>
    T run(QCoro::Task<T> task) {
        // The step moves virtual time by 100 ms, which lets timeouts and backoffs inside the task
        // run out without real waiting.
        return runTaskAdvancing(std::move(task), [this] { clock->advance(100ms); });
    }

    // Declared first, so it is created before the transports and destroyed after them.
    ScopedVirtualClock clock;
    // Shared ownership keeps a transport inspectable after the driver has let go of it, as the
    // checks of hasExited() and sent need.
    std::vector<std::shared_ptr<ScriptedTransport>> transports;
    // Virtual milliseconds at each spawn. Entries match transports by index only in tests that
    // don't clear transports.
    std::vector<qint64> spawnTimes;
};

TEST_F(DriverFixture, FailedHellosAreRetriedWithABackoffOf2To30Seconds) {
    // Each process answers with a hello carrying an operation id: a protocol failure.
    auto helper = makeHelper([](ScriptedTransport &t) { t.hello({{"operationId", 1}}); });
    EXPECT_EQ(codeOfFailure([&] { run(helper->start()); }), "local_helper_protocol_failure");
    EXPECT_TRUE(helper->isRecovering());
    EXPECT_EQ(codeOfFailure([&] { run(helper->whenReady()); }), "local_helper_recovering");  // only the timer is pending
    // The five expected gaps add up to 60 s (2 + 4 + 8 + 16 + 30), so 100 s leaves room for all of
    // them and for a further attempt; hence the check for at least six spawns rather than exactly
    // six.
    clock->advance(100s);
    ASSERT_GE(spawnTimes.size(), 6u);
    std::vector<qint64> gaps;
    for (size_t i = 1; i < 6; ++i) gaps.push_back(spawnTimes[i] - spawnTimes[i - 1]);
    // The wait doubles after each failure until the cap: 16 s would become 32 s and is held at 30
    // s.
    EXPECT_EQ(gaps, (std::vector<qint64>{2000, 4000, 8000, 16000, 30000}));
    for (const auto &t : transports) EXPECT_TRUE(t->hasExited());  // every failed process was reclaimed
    run(helper->dispose());
}

TEST_F(DriverFixture, HelloChecksFailTheHandshake) {
    struct Case {
        const char *name;
        Json overrides;
        const char *code;
    };
    const Case cases[] = {
        {"ModelEpoch", {{"modelEpoch", 1}}, "local_helper_protocol_failure"},
        {"UnsupportedMissing", {{"unsupported", nullptr}}, "local_helper_protocol_failure"},
        {"OtherPid", {{"pid", 1}}, "local_helper_protocol_failure"},
        {"Poisoned", {{"runtimePoisoned", true}}, "local_native_execution_failed"},
    };
    for (const Case &c : cases) {
        auto helper = makeHelper([o = c.overrides](ScriptedTransport &t) {
            Json message = o;
            // The override only selects this branch. The poisoned hello is written out field by
            // field and encoded directly, with the epoch and pid of the transport, so that the
            // poisoned flag alone decides the outcome.
            if (message.contains("runtimePoisoned")) {
                Json hello{{"type", "hello"}, {"role", "control"}, {"protocolVersion", 3}, {"helperEpoch", t.epoch},
                           {"modelEpoch", 0}, {"operationId", 0}, {"pid", t.pid()}, {"jobHandle", 0},
                           {"unsupported", false}, {"runtimePoisoned", true}};
                emit t.bytes(LocalAiHelperProtocol::encode(hello));
            } else {
                t.hello(message);
            }
        });
        EXPECT_EQ(codeOfFailure([&] { run(helper->start()); }), QString::fromLatin1(c.code)) << c.name;
        // A failed hello leaves the driver retrying, so each helper is disposed before the next
        // case; otherwise its respawns would go on while later cases advance the clock.
        run(helper->dispose());
    }
}

TEST_F(DriverFixture, AnotherProtocolVersionStopsTheDriverForGood) {
    auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); });
    run(helper->start());
    ASSERT_TRUE(helper->isReady());
    // Epoch 1 and the zero ids fit the first process without a model, which leaves the version, 4
    // instead of 3, as the reason to stop.
    Json foreign{{"type", "health_reply"}, {"role", "control"}, {"protocolVersion", 4}, {"helperEpoch", 1},
                 {"modelEpoch", 0}, {"operationId", 0}};
    const std::string text = foreign.dump();
    QByteArray frame;
    const auto n = uint32_t(text.size());
    // The frame is built by hand: the text length as four bytes, highest first, then the JSON. A
    // length of 258 would be written as 0, 0, 1, 2.
    frame.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n)).append(text.data(), qsizetype(n));
    emit transports[0]->bytes(frame);
    clock->advance(1s);
    EXPECT_TRUE(transports[0]->hasExited());
    EXPECT_EQ(codeOfFailure([&] { run(helper->start()); }), "local_helper_version_mismatch");
    EXPECT_EQ(codeOfFailure([&] { run(helper->loadModel(QStringLiteral("/m.gguf"), 0, 1, 999)); }),
              "local_helper_version_mismatch");
    EXPECT_EQ(codeOfFailure([&] { run(helper->countPromptTokens(QStringLiteral("x"))); }), "local_helper_version_mismatch");
    // Four times the longest backoff of 30 s, so a retry still pending would have spawned a second
    // transport by now.
    clock->advance(120s);
    EXPECT_EQ(transports.size(), 1u);  // no respawn
    run(helper->dispose());
}

TEST_F(DriverFixture, LoadsGeneratesCountsAndFencesReplies) {
    auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); });
    std::vector<LocalAiProgressPhase> phases;
    // There is no start() before this call: loading brings up the process and completes the
    // handshake itself.
    run(helper->loadModel(QStringLiteral("/models/tiny.gguf"), 1000, 2000, 999, [&](const LocalAiProgressEvent &e) {
        phases.push_back(e.phase);
    }));
    EXPECT_TRUE(helper->isModelLoaded());
    // The reference is to the transport, not to the vector slot, so it stays valid if the vector
    // grows.
    auto &t = *transports[0];
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_EQ(t.sent[1]["type"], "load");
    // The hello reported model epoch 0; the first load moves it to 1.
    EXPECT_EQ(t.sent[1]["modelEpoch"], 1);
    EXPECT_EQ(t.sent[1]["nCtx"], 8192);
    EXPECT_EQ(t.sent[1]["nGpuLayers"], 999);
    EXPECT_EQ(t.modelPaths[1], QStringLiteral("/models/tiny.gguf"));

    QString text;
    std::optional<LocalAiNativeUsage> usage;
    LocalAiGenerateRequest request;
    request.prompt = QStringLiteral("hello");
    request.maxTokens = 8;
    request.onNativeUsage = [&](const LocalAiNativeUsage &u) { usage = u; };
    run(helper->generate(request, [&](const QString &piece) { text += piece; }));
    EXPECT_EQ(text, QString::fromUtf8("h\xc3\xa9lo"));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->promptTokens, 6);
    EXPECT_EQ(usage->effectiveMaxTokens, 8);
    // The count is the scripted helper's fixed answer, so this checks that the reply reaches the
    // caller, not how text is tokenised.
    EXPECT_EQ(run(helper->countPromptTokens(QStringLiteral("abc"))), 42);

    // A late reply of an older operation is dropped; ids keep rising.
    const Json oldGenerate = t.sent[2];
    // The reply carries a failure code and the id of the finished generation. Were it matched to
    // current work or treated as a protocol error, the driver would not stay ready.
    t.answer(oldGenerate, "terminal", {{"success", false}, {"code", "local_native_execution_failed"}});
    EXPECT_TRUE(helper->isReady());
    EXPECT_EQ(helper->lastOperationId(), 4);
    run(helper->unload());
    EXPECT_FALSE(helper->isModelLoaded());
    run(helper->dispose());
    EXPECT_EQ(t.sent.back()["type"], "shutdown");
    EXPECT_EQ(transports.size(), 1u);
}

TEST_F(DriverFixture, ReplyCodesDecideBetweenFailingTheOperationAndRestarting) {
    struct Case {
        const char *name;
        Json reply;
        const char *code;
        bool restarts;
    };
    const Case cases[] = {
        {"AcceptedCode", {{"success", false}, {"code", "local_native_load_failed"}}, "local_native_load_failed", false},
        {"UnknownCode", {{"success", false}, {"code", "bogus"}}, "local_helper_protocol_failure", true},
        {"NoCode", {{"success", false}}, "local_helper_protocol_failure", true},
    };
    for (const Case &c : cases) {
        // The restart check counts transports, so each case has to begin from zero.
        transports.clear();
        auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); }, [reply = c.reply](ScriptedTransport &t, const Json &r) {
            // Only the reply to the load is replaced; other requests still get the cooperative
            // answers.
            if (r["type"] == "load") return t.answer(r, "loaded", reply);
            cooperativeHelper(t, r);
        });
        EXPECT_EQ(codeOfFailure([&] { run(helper->loadModel(QStringLiteral("/m.gguf"), 0, 1, 999)); }),
                  QString::fromLatin1(c.code)) << c.name;
        EXPECT_FALSE(helper->isModelLoaded()) << c.name;
        // One second is shorter than the 2 s first backoff after a failed hello, so a second
        // transport here shows that a bad reply causes a restart without that wait.
        clock->advance(1s);
        EXPECT_EQ(transports.size(), c.restarts ? 2u : 1u) << c.name;
        run(helper->dispose());
    }
}

TEST_F(DriverFixture, AHelperThatDiesFailsTheGenerationAndIsReplacedAtOnce) {
    auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); }, [](ScriptedTransport &t, const Json &r) {
        if (r["type"] == "generate") {
            // The payload is base64 for "hi". It arrives before the process dies, and the test
            // expects the caller to keep that text although the generation then fails.
            t.answer(r, "token", {{"bytes", "aGk="}});
            t.die(137);  // killed mid-generation
            return;
        }
        cooperativeHelper(t, r);
    });
    run(helper->loadModel(QStringLiteral("/m.gguf"), 0, 1, 999));
    LocalAiGenerateRequest request;
    request.prompt = QStringLiteral("x");
    request.maxTokens = 4;
    QString text;
    EXPECT_EQ(codeOfFailure([&] { run(helper->generate(request, [&](const QString &p) { text += p; })); }),
              "local_helper_terminated");
    EXPECT_EQ(text, "hi");
    // Waits for the replacement's handshake, which is what makes the epoch of 2 below certain to
    // be visible.
    run(helper->whenReady());
    EXPECT_EQ(helper->helperEpoch(), 2);
    EXPECT_FALSE(helper->isModelLoaded());  // the new process has no model
    run(helper->dispose());
}

TEST_F(DriverFixture, GeneratedTextShowsCharactersCutAcrossTokenFramesWhole) {
    struct Case {
        const char *name;
        QByteArray bytes;   // sent one byte per token frame
        QString expected;   // everything the generation showed
    };
    // The first case sends characters of 2, 3 and 4 bytes after a "t", ten frames in all, so each
    // of them is cut at every possible place. The second stops after three of a character's four
    // bytes, and the unfinished rest must show as a single U+FFFD.
    const Case cases[] = {
        {"two_three_and_four_byte_characters", "t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", QString::fromUtf8("t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"ends_inside_a_character", "t47607\xF0\x9F\x98", QStringLiteral("t47607\uFFFD")},
    };
    for (const Case &c : cases) {
        transports.clear();
        auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); }, [bytes = c.bytes](ScriptedTransport &t, const Json &r) {
            if (r["type"] != "generate") return cooperativeHelper(t, r);
            // Each frame holds one byte in base64, since a lone byte of a longer character could
            // not stand in a JSON string; "t" is sent as "dA==".
            for (qsizetype i = 0; i < bytes.size(); ++i) t.answer(r, "token", {{"bytes", bytes.mid(i, 1).toBase64().toStdString()}});
            t.answer(r, "terminal", {{"success", true}, {"promptTokens", 1}, {"generatedTokens", int(bytes.size())}, {"effectiveMaxTokens", 64}});
        });
        run(helper->loadModel(QStringLiteral("/m.gguf"), 0, 1, 999));
        LocalAiGenerateRequest request;
        request.prompt = QStringLiteral("x");
        request.maxTokens = 64;
        QStringList pieces;
        run(helper->generate(request, [&](const QString &p) { pieces << p; }));
        // The pieces are joined because their number is not fixed. A character decoded too early
        // would leave replacement marks in the joined text.
        EXPECT_EQ(pieces.join(QString()), c.expected) << c.name;
        run(helper->dispose());
    }
}

TEST_F(DriverFixture, CancelledGenerationEndsWithoutAnErrorAndAnUnansweredCancelRestarts) {
    bool answerCancel = true;
    // The flag is captured by reference, so changing it later changes the script of the helper
    // already running.
    auto helper = makeHelper([](ScriptedTransport &t) { t.hello(); }, [&answerCancel](ScriptedTransport &t, const Json &r) {
        if (r["type"] == "generate") return;  // runs until cancelled
        if (r["type"] == "cancel") {
            if (answerCancel) t.answer(r, "terminal", {{"success", false}, {"code", "local_generation_cancelled"}});
            return;
        }
        cooperativeHelper(t, r);
    });
    run(helper->loadModel(QStringLiteral("/m.gguf"), 0, 1, 999));
    std::function<void()> cancel;
    LocalAiGenerateRequest request;
    request.prompt = QStringLiteral("x");
    request.maxTokens = 4;
    request.onCancelReady = [&](std::function<void()> c) { cancel = std::move(c); };
    // The timer is set before the generation because run() is what moves the clock. By the 5 s
    // mark onCancelReady must have filled cancel, since calling an empty std::function throws.
    Clock::instance().singleShot(5s, helper.get(), [&] { cancel(); });
    EXPECT_NO_THROW(run(helper->generate(request, [](const QString &) {})));
    EXPECT_EQ(helper->helperEpoch(), 1);  // settled in time: the process stays

    // The consumer gives up and the helper never answers the cancel: restarted after 2 s.
    answerCancel = false;
    // The second way to cancel: a token passed to generate() instead of the function handed out
    // through onCancelReady. Both must end the call without an exception.
    auto giveUp = std::make_shared<LocalAiStreamCancel>();
    Clock::instance().singleShot(1s, helper.get(), [giveUp] { giveUp->cancel(); });
    EXPECT_NO_THROW(run(helper->generate(request, [](const QString &) {}, giveUp)));
    // The generate call can return before the replacement is up, so the epoch is read only after
    // the driver is ready again.
    run(helper->whenReady());
    EXPECT_EQ(helper->helperEpoch(), 2);
    run(helper->dispose());
}

}  // namespace
