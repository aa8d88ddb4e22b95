// The local generation service over a scripted helper on virtual time: the load watchdog, the
// phase watchdog before and during decoding, cancellation, reasoning removal and JSON grammars.
#include "features/local_ai/local_llm_service.h"

#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"
#include "crash_reports/crash_report_client.h"

#include "scripted_helper_transport.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using rozi::test::cooperativeHelper;
using rozi::test::Json;
using rozi::test::runTaskAdvancing;
using rozi::test::ScriptedTransport;

// Only LLMException is turned into a string; any other exception passes through to the caller. The
// result tells three outcomes apart: the code, an empty string for an exception without a code,
// and "none" when nothing was thrown.
QString codeOfFailure(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const LLMException &e) {
        return e.code().value_or(QString());
    }
    return QStringLiteral("none");
}

std::string base64(const QByteArray &bytes) { return bytes.toBase64().toStdString(); }

// Runs the service against a scripted transport on a virtual clock, so waits of many minutes pass
// quickly. A test sets script to take over chosen frames, drives the service's tasks through
// run(), and then reads frames and transports to see what reached the helper.
class LocalLlmServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        modelPath = dir.filePath(QStringLiteral("model.gguf"));
        QFile file(modelPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The contents are filler, since the scripted transport answers the load. The size
        // matters, though: the load report is expected to give 4096 bytes for this file.
        file.write(QByteArray(4096, 'g'));
        file.close();
        // The factory is static state of the engine, not of one service, and its lambdas hold this
        // fixture's pointer. TearDown therefore has to replace it before the fixture goes away.
        LlamaEngine::setRuntimeFactory([this] {
            return DesktopLlamaHelper::create([this] {
                auto t = std::make_shared<ScriptedTransport>();
                t->onStarted = [](ScriptedTransport &t) { t.hello(); };
                t->onFrame = [this](ScriptedTransport &t, const Json &r) {
                    // Recorded before the script is asked, so frames also holds the requests a
                    // script answers itself, and frames.back() is the latest one.
                    frames.push_back(r);
                    if (script && script(t, r)) return;
                    cooperativeHelper(t, r);
                };
                // Kept so that a test can count how often a helper was created: none after an
                // early failure, still one after a cancel that needed no restart.
                transports.push_back(t);
                return t;
            });
        });
    }
    void TearDown() override {
        // The shutdown is itself a task that run() drives by advancing the clock, so it comes
        // first, while the factory and the clock are still in place.
        run(LlamaEngine::shutdownWholeRuntime());
        LlamaEngine::setRuntimeFactory({});
    }
    template <typename T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds step = 100ms) {
        // The callback moves the virtual clock on by step. A larger step makes long waits cheaper:
        // 2500 s takes 25,000 advances at the default 100 ms but 250 at 10 s. The price is coarser
        // timing, so the checks on elapsed time keep the default.
        return runTaskAdvancing(std::move(task), [this, step] { clock->advance(step); });
    }

    // Declared first and so destroyed last: the transports and the script go while the virtual
    // clock still exists.
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    QString modelPath;
    std::vector<std::shared_ptr<ScriptedTransport>> transports;
    std::vector<Json> frames;
    // Answers a frame itself (true) or leaves it to the cooperative helper (false).
    std::function<bool(ScriptedTransport &, const Json &)> script;
};

TEST_F(LocalLlmServiceFixture, LoadFailsForAMissingFileAndAfter300SecondsWithoutProgress) {
    LocalLlmService service;
    EXPECT_EQ(codeOfFailure([&] { run(service.loadModel(QStringLiteral("m"), dir.filePath("none.gguf"), -1)); }),
              "local_model_missing");
    EXPECT_TRUE(transports.empty());  // the runtime was not asked

    // The load reports 10 three times and then nothing: cut off 300 s after the first 10.
    qint64 firstTen = -1;
    // The script stays set during TearDown, after this test's locals are gone. Frames other than a
    // load must therefore return before the captured references are touched.
    script = [&](ScriptedTransport &t, const Json &r) {
        if (r["type"] != "load") return false;
        for (int i = 0; i < 3; ++i) {
            // The reports come 0, 100 and 200 s after the load request, all with completed at 10.
            // A repeated figure is not progress, so the limit counts from the first report; if
            // each report rearmed it, the failure would come 500 s after the first instead of 300
            // s.
            Clock::instance().singleShot(std::chrono::seconds(100 * i), &t, [&t, r, &firstTen, this] {
                if (firstTen < 0) firstTen = clock->monotonicMs();
                t.answer(r, "progress", {{"phase", "model_load"}, {"completed", 10}, {"total", 100}});
            });
        }
        // Claims the load without ever sending "loaded"; returning false would let the cooperative
        // helper answer it as well.
        return true;
    };
    const qint64 started = clock->monotonicMs();
    EXPECT_EQ(codeOfFailure([&] { run(service.loadModel(QStringLiteral("m"), modelPath, -1)); }), "local_model_load_timeout");
    EXPECT_EQ(clock->monotonicMs() - firstTen, 300'000);
    EXPECT_LT(firstTen - started, 2000);  // the load began at once
    EXPECT_FALSE(service.isReady());
}

// A load whose capacity plan is refused goes to the helper all the same, and the refusal reaches
// the crash reports as one structured warning with the plan's eight figures.
TEST_F(LocalLlmServiceFixture, ARefusedCapacityPlanIsReportedAndTheLoadStillGoesAhead) {
    // A file (sparse) far larger than any machine's free memory: the planner refuses it.
    const QString hugePath = dir.filePath(QStringLiteral("huge.gguf"));
    QFile huge(hugePath);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 2 TiB, or 2,199,023,255,552 bytes. The cast comes before the shift because a 32-bit int
    // cannot be shifted by 41. The file is only resized, with no data written to it.
    const qint64 hugeBytes = qint64(1) << 41;
    ASSERT_TRUE(huge.resize(hugeBytes));
    huge.close();

    // Declared before the client because the client's callback keeps a reference to it, and locals
    // are destroyed in reverse order.
    std::vector<CrashLogRecord> records;
    CrashReportClient client;
    CrashReportOptions options;
    options.enableLogs = true;
    options.beforeSendLog = [&records](CrashLogRecord record) -> std::optional<CrashLogRecord> {
        records.push_back(record);
        return std::nullopt;
    };
    client.start(options);
    CrashReportClient::setInstance(&client);

    LocalLlmService service;
    run(service.loadModel(QStringLiteral("huge-model"), hugePath, 0));
    // Unset before the assertions: a failing ASSERT returns from the test at once and would leave
    // the static pointer aimed at a destroyed local client.
    CrashReportClient::setInstance(nullptr);

    EXPECT_TRUE(service.isReady()) << "the helper decides";
    ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Json &f) { return f["type"] == "load"; }));
    // The callback collects whatever is logged, including the report of the successful load, so
    // the records are narrowed to the refusal before they are counted.
    std::erase_if(records, [](const CrashLogRecord &record) { return record.body != QLatin1String("Local AI capacity rejected"); });
    ASSERT_EQ(records.size(), 1u);
    const CrashLogRecord &r = records[0];
    EXPECT_EQ(r.level, CrashLogLevel::Warn);
    EXPECT_EQ(r.body, "Local AI capacity rejected");
    // A missing attribute and one of another type both give "(none)", so a figure stored as a
    // number does not pass for text.
    const auto text = [&r](const char *key) {
        const auto it = r.attributes.find(QString::fromLatin1(key));
        const QString *value = it == r.attributes.end() ? nullptr : std::get_if<QString>(&it->second);
        return value ? *value : QStringLiteral("(none)");
    };
    // The counterpart for integers: -1 stands for missing or mistyped and fails both byte checks
    // below, even the one that accepts 0.
    const auto number = [&r](const char *key) {
        const auto it = r.attributes.find(QString::fromLatin1(key));
        const qint64 *value = it == r.attributes.end() ? nullptr : std::get_if<qint64>(&it->second);
        return value ? *value : qint64(-1);
    };
    EXPECT_EQ(r.attributes.size(), 8u);
    // Either reason is accepted because the verdict depends on the memory evidence of the machine
    // running the test.
    EXPECT_TRUE(text("local_ai.capacity.failure") == "insufficientCapacity" || text("local_ai.capacity.failure") == "unknownEvidence")
        << text("local_ai.capacity.failure").toStdString();
    // Strictly greater, because the plan has to ask for more than the bytes of the model file
    // alone.
    EXPECT_GT(number("local_ai.capacity.required_bytes"), hugeBytes);
    EXPECT_GE(number("local_ai.capacity.available_bytes"), 0);
    EXPECT_EQ(text("local_ai.capacity.evidence_source"), "macos_vm_stat");
    EXPECT_NE(text("local_ai.capacity.evidence_fields"), "(none)");
    EXPECT_EQ(text("local_ai.capacity.model_name"), "huge-model");
    EXPECT_EQ(text("local_ai.capacity.platform"), "macos");
    EXPECT_EQ(text("local_ai.capacity.operation"), "model_load");
}

// Every load that reaches the helper and succeeds is one structured info record naming the model,
// the context length recorded (none here) and the file's size; the file already loaded is not
// loaded again and logs nothing, and a failed load logs nothing.
TEST_F(LocalLlmServiceFixture, EachSuccessfulLoadIsReportedWithTheModelItsContextAndItsSize) {
    const QString otherPath = dir.filePath(QStringLiteral("other.gguf"));
    QFile other(otherPath);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(8192, 'h'));
    other.close();

    std::vector<CrashLogRecord> records;
    CrashReportClient client;
    CrashReportOptions options;
    options.enableLogs = true;
    options.beforeSendLog = [&records](CrashLogRecord record) -> std::optional<CrashLogRecord> {
        // Filtered here by message, so other log records cannot disturb the count or the order of
        // the load reports.
        if (record.body == QLatin1String("Local AI model loaded")) records.push_back(record);
        return std::nullopt;
    };
    client.start(options);
    CrashReportClient::setInstance(&client);

    LocalLlmService service;
    run(service.loadModel(QStringLiteral("first-model"), modelPath, -1));
    run(service.loadModel(QStringLiteral("first-model"), modelPath, -1));  // the same file: no second load
    run(service.loadModel(QStringLiteral("other-model"), otherPath, 0));
    script = [](ScriptedTransport &t, const Json &r) {
        if (r["type"] != "load") return false;
        t.answer(r, "loaded", {{"success", false}, {"code", "local_model_load_failed"}});
        return true;
    };
    // The second file replaced the first as the loaded one, so loading modelPath again is a real
    // load and meets the scripted refusal. Only the fact of an LLMException is checked, not its
    // code.
    EXPECT_NE(codeOfFailure([&] { run(service.loadModel(QStringLiteral("third-model"), modelPath, -1)); }), "none");
    CrashReportClient::setInstance(nullptr);

    // Four load calls but two records: the repeated load and the refused one leave none. The
    // different file sizes show which file each record was made for.
    const struct {
        const char *model;
        qint64 bytes;
    } expected[] = {{"first-model", 4096}, {"other-model", 8192}};
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].model);
        const CrashLogRecord &r = records[i];
        EXPECT_EQ(r.level, CrashLogLevel::Info);
        ASSERT_EQ(r.attributes.size(), 3u);
        // A missing key makes at() throw, which fails the test. Comparing whole attributes checks
        // the stored type as well as the value, hence the explicit qint64(0) below.
        const auto at = [&r](const char *key) { return r.attributes.at(QString::fromLatin1(key)); };
        EXPECT_EQ(at("local_ai.model_selection.model_name"), CrashLogAttribute(QString::fromLatin1(expected[i].model)));
        // Zero is expected whether the last argument of loadModel was -1, as for the first model,
        // or 0, as for the second.
        EXPECT_EQ(at("local_ai.model_selection.n_ctx"), CrashLogAttribute(qint64(0)));
        EXPECT_EQ(at("local_ai.model_selection.model_file_bytes"), CrashLogAttribute(expected[i].bytes));
    }
}

// The limit is 900 s without progress before decoding and 60 s once decoding has begun, counted
// from the last real progress. With decode reports at 5 s and 20 s the end comes at 20 + 60 = 80
// s. A prompt_eval report at 30 s, after decoding began at 0 s, changes nothing despite its higher
// count: the end stays at 60 s, not 90 s.
TEST_F(LocalLlmServiceFixture, PhaseWatchdogEndsStalledGenerations) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, Json>> progress;  // seconds after the request, event
        const char *code;
        qint64 endsAfterMs;
    };
    const Case cases[] = {
        {"BeforeDecoding", {{0, {{"phase", "prompt_eval"}, {"completed", 1}}}}, "local_pre_decode_stalled", 900'000},
        {"DuringDecoding", {{5, {{"phase", "decode"}, {"completed", 1}}}, {20, {{"phase", "decode"}, {"completed", 2}}}},
         "local_decode_stalled", 80'000},
        {"EarlierPhaseDoesNotRearm",
         {{0, {{"phase", "decode"}, {"completed", 3}}}, {30, {{"phase", "prompt_eval"}, {"completed", 9}}}},
         "local_decode_stalled", 60'000},
    };
    for (const Case &c : cases) {
        LocalLlmService service;
        script = nullptr;
        run(service.loadModel(QStringLiteral("m"), modelPath, -1));
        script = [&c](ScriptedTransport &t, const Json &r) {
            if (r["type"] == "generate") {
                for (const auto &[seconds, event] : c.progress)
                    Clock::instance().singleShot(std::chrono::seconds(seconds), &t, [&t, r, event] { t.answer(r, "progress", event); });
                return true;
            }
            // The helper settles a cancel with its own code, yet the caller must see the stall
            // code of the case: the reason for the cancel wins over the helper's answer.
            if (r["type"] == "cancel") {
                t.answer(r, "terminal", {{"success", false}, {"code", "local_generation_cancelled"}});
                return true;
            }
            return false;
        };
        const qint64 started = clock->monotonicMs();
        EXPECT_EQ(codeOfFailure([&] {
                      run(service.sendRequestNoStream({{{"role", "user"}, {"content", "hi"}}}, 16, std::nullopt));
                  }),
                  QString::fromLatin1(c.code))
            << c.name;
        // The start is taken before the request reaches the helper, while the event times count
        // from its arrival, so the comparison allows 1.5 s either way.
        EXPECT_NEAR(double(clock->monotonicMs() - started), double(c.endsAfterMs), 1500.0) << c.name;
        run(service.dispose());
    }
}

TEST_F(LocalLlmServiceFixture, RisingProgressKeepsALongPromptEvaluationAlive) {
    LocalLlmService service;
    run(service.loadModel(QStringLiteral("m"), modelPath, -1));
    script = [](ScriptedTransport &t, const Json &r) {
        if (r["type"] != "generate") return false;
        // Progress arrives at 800, 1600 and 2400 s with a rising count. Each gap stays below the
        // 900 s limit although the whole evaluation lasts far longer than that.
        for (int i = 1; i <= 3; ++i)
            Clock::instance().singleShot(std::chrono::seconds(800 * i), &t,
                                         [&t, r, i] { t.answer(r, "progress", {{"phase", "prompt_eval"}, {"completed", i}}); });
        Clock::instance().singleShot(2500s, &t, [&t, r] {
            t.answer(r, "token", {{"bytes", base64("ok")}});
            t.answer(r, "terminal", {{"success", true}, {"promptTokens", 3}, {"generatedTokens", 1}});
        });
        return true;
    };
    EXPECT_EQ(run(service.sendRequestNoStream({{{"role", "user"}, {"content", "hi"}}}, 16, std::nullopt), 10s), "ok");
}

TEST_F(LocalLlmServiceFixture, CancelEndsTheStreamAsCancelled) {
    LocalLlmService service;
    run(service.loadModel(QStringLiteral("m"), modelPath, -1));
    script = [](ScriptedTransport &t, const Json &r) {
        // Claiming the request without answering leaves it open, so the cancel is what ends it.
        if (r["type"] == "generate") return true;  // runs until cancelled
        if (r["type"] == "cancel") {
            t.answer(r, "terminal", {{"success", false}, {"code", "local_generation_cancelled"}});
            return true;
        }
        return false;
    };
    // Scheduled before the stream starts, because run() does not return until the stream has
    // ended. The timer fires from inside it as the clock advances.
    Clock::instance().singleShot(3s, &service, [&service] { service.cancel(); });
    auto buffer = std::make_shared<QString>();
    EXPECT_EQ(codeOfFailure([&] {
                  run(service.streamResponses({{{"role", "user"}, {"content", "hi"}}}, 16, std::nullopt, std::nullopt, buffer,
                                              {}));
              }),
              "local_generation_cancelled");
    EXPECT_TRUE(service.isReady());  // the helper settled the cancel: nothing restarted
    EXPECT_EQ(transports.size(), 1u);
}

TEST_F(LocalLlmServiceFixture, StreamsVisibleTextAndSendsTheGrammarOfASchema) {
    LocalLlmService service;
    // Asking before a model is loaded is a LocalAiStateError rather than an LLMException, so
    // codeOfFailure would not catch it.
    EXPECT_THROW(run(service.sendRequestNoStream({{{"role", "user"}, {"content", "hi"}}}, 8, std::nullopt)), LocalAiStateError);
    run(service.loadModel(QStringLiteral("m"), modelPath, -1));
    script = [](ScriptedTransport &t, const Json &r) {
        if (r["type"] != "generate") return false;
        // Both tags are split between tokens, so the filter has to hold back a partial tag until
        // it can be decided. The line break and spaces after the closing tag are dropped too,
        // leaving "Hello".
        for (const char *piece : {"<thi", "nk>plan</th", "ink>\n  Hel", "lo"}) t.answer(r, "token", {{"bytes", base64(piece)}});
        t.answer(r, "terminal", {{"success", true}, {"promptTokens", 3}, {"generatedTokens", 4}});
        return true;
    };
    auto buffer = std::make_shared<QString>();
    QStringList chunks;
    run(service.streamResponses({{{"role", "user"}, {"content", "hi"}}}, 16, std::nullopt, std::nullopt, buffer,
                                [&](const QString &chunk) { chunks << chunk; }));
    EXPECT_EQ(*buffer, "Hello");
    EXPECT_EQ(chunks.join(QString()), "Hello");
    // A reference into frames, valid only until another frame is appended, so it is read before
    // the next request is sent.
    const Json &plain = frames.back();
    EXPECT_TRUE(plain["grammar"].is_null());
    // The prompt ends with a reasoning block that is already closed, so the model's turn continues
    // after it.
    EXPECT_EQ(plain["prompt"], "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");

    const QString raw = run(service.sendRequestNoStream({{{"role", "user"}, {"content", "hi"}}}, 16, LocalLlmJsonSchema::referencePick));
    EXPECT_EQ(raw, "<think>plan</think>\n  Hello");  // grammar-constrained text is passed on unchanged
    EXPECT_EQ(QString::fromStdString(frames.back()["grammar"].get<std::string>()), localLlmJsonGrammar(LocalLlmJsonSchema::referencePick));
}

TEST_F(LocalLlmServiceFixture, AScopedRequestWhoseBudgetRunsOutExpires) {
    LocalLlmService service;
    run(service.loadModel(QStringLiteral("m"), modelPath, -1));
    script = [](ScriptedTransport &t, const Json &r) {
        if (r["type"] == "generate") return true;
        if (r["type"] == "cancel") {
            // The helper takes a second to settle the cancel. The request must still end as
            // expired, and the service must still be ready afterwards.
            Clock::instance().singleShot(1s, &t, [&t, r] {
                t.answer(r, "terminal", {{"success", false}, {"code", "local_generation_cancelled"}});
            });
            return true;
        }
        return false;
    };
    const qint64 deadline = clock->monotonicMs() + 20'000;
    LocalLlmService::ScopeOptions scope;
    // Worked out anew at each call from the virtual clock: 20 s at first, zero at the deadline and
    // negative after it.
    scope.remainingBudget = [this, deadline] { return std::chrono::milliseconds(deadline - clock->monotonicMs()); };
    EXPECT_EQ(codeOfFailure([&] {
                  run(service.sendRequestNoStream({{{"role", "user"}, {"content", "hi"}}}, 16, std::nullopt, scope));
              }),
              "reference_request_expired");
    EXPECT_TRUE(service.isReady());
}

}  // namespace
