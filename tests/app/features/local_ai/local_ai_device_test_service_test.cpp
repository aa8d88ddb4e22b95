// The device self-test service over a scripted native run on virtual time: the stored outcome and
// its fingerprint, refusals that leave the file alone, the verdict of a finished run, time-out,
// cancellation and model change while running, the restore of a stored outcome, and the fixed
// workload (prompt sizing into the token window, the check of the recap answer).
#include "features/local_ai/local_ai_device_test_service.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "features/local_ai/local_llm_catalog.h"
#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = LocalAiDeviceTestStatus;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kValidSummary =
    R"({"title":"Harbor launch","recap_markdown":"Keeps the date.","user_todos":[{"text":"Verify the fix","dueDate":null}]})";

// The scripted native side: it counts the prompt with a fixed token count, reports progress,
// "decodes" for two seconds (or until cancelled when held) and answers `outcome`.
struct NativeScript {
    int64_t tokensPerCount = 9000;
    bool hold = false;
    LocalAiDeviceTestExecution outcome;
    bool running = false;
    int runs = 0;
    int64_t preparedTokens = -1;
    std::shared_ptr<AsyncEvent> cancelled;
    std::shared_ptr<AsyncEvent> settled;
};

QCoro::Task<int64_t> fixedCount(int64_t tokens) {
    co_await Clock::instance().sleep(1ms);
    co_return tokens;
}

QCoro::Task<LocalAiDeviceTestExecution> scriptedNative(std::shared_ptr<NativeScript> script, LocalAiDeviceTestPrepare prepare,
                                                       LocalAiProgressCallback progress) {
    script->running = true;
    ++script->runs;
    script->cancelled = std::make_shared<AsyncEvent>();
    script->settled = std::make_shared<AsyncEvent>();
    auto cancelled = script->cancelled;
    auto settled = script->settled;
    LocalAiDeviceTestExecution result = script->outcome;
    progress(LocalAiProgressEvent{LocalAiProgressPhase::modelLoad, 0, 1});
    const int64_t tokens = script->tokensPerCount;
    QCoro::Task<LocalAiDeviceTestPreparedPrompt> preparing = prepare([tokens](std::vector<Message>) { return fixedCount(tokens); });
    try {
        const LocalAiDeviceTestPreparedPrompt prompt = co_await std::move(preparing);
        script->preparedTokens = prompt.promptTokens;
        progress(LocalAiProgressEvent{LocalAiProgressPhase::promptEval, 1, 1});
        progress(LocalAiProgressEvent{LocalAiProgressPhase::decode, 1, std::nullopt});
        if (script->hold) co_await *cancelled;
        else co_await Clock::instance().sleep(2000ms);
        progress(LocalAiProgressEvent{LocalAiProgressPhase::decode, 301, std::nullopt});
        progress(LocalAiProgressEvent{LocalAiProgressPhase::terminal, 301, std::nullopt});
    } catch (const LLMException &) {
        result = LocalAiDeviceTestExecution{};
        result.status = Status::cancelled;
    }
    script->running = false;
    settled->set();
    co_return result;
}

QCoro::Task<void> scriptedCancel(std::shared_ptr<NativeScript> script) {
    if (!script->running) co_return;
    script->cancelled->set();
    auto settled = script->settled;
    co_await *settled;
}

QCoro::Task<PackageInfo> packageAfter(std::chrono::milliseconds delay) {
    co_await Clock::instance().sleep(delay);
    co_return PackageInfo{QStringLiteral("1.2.3"), QStringLiteral("45")};
}

LocalAiDeviceTestExecution completedWith(int64_t prompt, int64_t generated, std::optional<int64_t> maxTokens, QString summary,
                                         bool clean = true) {
    LocalAiDeviceTestExecution e;
    e.status = Status::completed;
    e.summary = std::move(summary);
    e.usage = LocalAiDeviceTestUsage{prompt, generated, maxTokens};
    e.runtimeClean = clean;
    return e;
}


// The device test's machine, activity and runner, scripted: each answer a test sets.
struct DeviceTestTwin final : LocalAiDeviceTestService::Machine, LocalAiDeviceTestService::Activity, LocalAiDeviceTestService::Runner {
    std::function<bool()> platform;
    std::function<bool()> inForeground = [] { return true; };
    std::function<QCoro::Task<PackageInfo>()> package;
    std::function<QString()> os;
    std::function<bool()> ready;
    std::function<bool()> owns;
    std::function<bool()> resuming;
    std::function<bool()> importing;
    std::function<int()> finalizing;
    std::function<std::optional<QString>()> selected;
    std::function<bool()> running;
    std::function<QCoro::Task<LocalAiDeviceTestExecution>(LocalAiDeviceTestPrepare, int, LocalAiProgressCallback)> run;
    std::function<QCoro::Task<void>()> cancel;

    bool platformSupported() const override { return platform(); }
    bool foreground() const override { return inForeground(); }
    QCoro::Task<PackageInfo> packageInfo() override { return package(); }
    QString osVersion() const override { return os(); }
    bool localAiReady() const override { return ready(); }
    bool sessionOwnsEngines() const override { return owns(); }
    bool sessionResumingOrStopping() const override { return resuming(); }
    bool importRunning() const override { return importing(); }
    int finalizeJobs() const override { return finalizing(); }
    std::optional<QString> selectedModel() const override { return selected(); }
    bool nativeRunning() const override { return running(); }
    QCoro::Task<LocalAiDeviceTestExecution> runNative(LocalAiDeviceTestPrepare prepare, int maxTokens, LocalAiProgressCallback onProgress) override {
        return run(std::move(prepare), maxTokens, std::move(onProgress));
    }
    QCoro::Task<void> cancelNative() override { return cancel(); }
};

class DeviceTest : public ::testing::Test {
public:
    void SetUp() override {
        CatalogEntry tiny;
        tiny.model.name = QStringLiteral("Tiny");
        tiny.url = QStringLiteral("https://models.test/llm/tiny.gguf");
        tiny.sha256 = QStringLiteral("ab12");
        CatalogEntry undigested = tiny;
        undigested.model.name = QStringLiteral("Undigested");
        undigested.sha256.clear();
        LlmModelCatalog::setEntriesForTesting(std::vector<CatalogEntry>{tiny, undigested});
        script_->outcome = completedWith(9000, 300, 1250, QString::fromUtf8(kValidSummary));
        service_ = makeService();
    }
    void TearDown() override {
        service_.reset();
        LlmModelCatalog::setEntriesForTesting(std::nullopt);
    }
    std::unique_ptr<LocalAiDeviceTestService> makeService() {
        auto t = std::make_shared<DeviceTestTwin>();
        t->platform = [this] { return platform_; };
        t->ready = [this] { return ready_; };
        t->owns = [this] { return owns_; };
        t->resuming = [this] { return resuming_; };
        t->importing = [this] { return importing_; };
        t->finalizing = [this] { return finalizeJobs_; };
        t->selected = [this]() -> std::optional<QString> { return selected_; };
        t->package = [this] { return packageAfter(packageDelay_); };
        t->os = [this] { return osVersion_; };
        t->running = [script = script_] { return script->running; };
        t->run = [script = script_](LocalAiDeviceTestPrepare prepare, int, LocalAiProgressCallback progress) {
            return scriptedNative(script, std::move(prepare), std::move(progress));
        };
        t->cancel = [script = script_] { return scriptedCancel(script); };
        LocalAiDeviceTestService::Environment e{t, t, t, cacheDir_};
        return std::make_unique<LocalAiDeviceTestService>(std::move(e));
    }
    QString cachePath() const { return cacheDir_ + QStringLiteral("/local_ai_device_test.json"); }
    QByteArray cacheBytes() const {
        QFile file(cachePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    Json cacheJson() const {
        const QByteArray bytes = cacheBytes();
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    }
    void writeCache(const std::string &text) {
        QDir().mkpath(cacheDir_);
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(text));
    }
    LocalAiDeviceTestRecord storedRecord(Status status, const QString &model = QStringLiteral("Tiny")) const {
        LocalAiDeviceTestRecord r;
        r.fingerprint = LocalAiDeviceTestFingerprint{QStringLiteral("ab12"), model, QStringLiteral("1.2.3"), QStringLiteral("45"), osVersion_};
        r.status = status;
        r.startedAt = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC);
        if (status != Status::running) {
            r.finishedAt = r.startedAt.addSecs(75);
            r.workMs = r.totalMs = 75'400;
            r.promptTokens = 9000;
            r.generatedTokens = 300;
            r.totalTokens = 9300;
            r.effectiveMaxTokens = 1250;
            r.responseValid = true;
        }
        return r;
    }
    // Runs start() to its end, advancing virtual time in steps of `step`.
    void runToEnd(std::chrono::milliseconds step = 100ms) {
        rozi::test::runTaskAdvancing(service_->start(), [this, step] { clock_->advance(step); });
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    QString cacheDir_ = dir_.filePath(QStringLiteral("cache"));
    std::shared_ptr<NativeScript> script_ = std::make_shared<NativeScript>();
    std::unique_ptr<LocalAiDeviceTestService> service_;
    bool platform_ = true;
    bool ready_ = true;
    bool owns_ = false;
    bool resuming_ = false;
    bool importing_ = false;
    int finalizeJobs_ = 0;
    std::optional<QString> selected_ = QStringLiteral("Tiny");
    std::chrono::milliseconds packageDelay_ = 0ms;
    QString osVersion_ = QStringLiteral("TestOS 1");
};

TEST_F(DeviceTest, ACompletedRunPassesThroughItsPhasesAndStoresItsMeasuredRecord) {
    std::vector<Status> seen;
    QObject::connect(service_.get(), &LocalAiDeviceTestService::changed, [&] {
        if (seen.empty() || seen.back() != service_->status()) seen.push_back(service_->status());
    });
    int64_t elapsedWhileRunning = 0;
    QObject::connect(service_.get(), &LocalAiDeviceTestService::changed, [&] {
        if (service_->isRunning()) elapsedWhileRunning = std::max(elapsedWhileRunning, service_->elapsedMs());
    });
    runToEnd();
    EXPECT_EQ(script_->runs, 1);
    EXPECT_EQ(script_->preparedTokens, 9000);
    EXPECT_EQ(seen, (std::vector<Status>{Status::checking, Status::loadingModel, Status::processingSample, Status::generating,
                                         Status::cleaningUp, Status::completed}));
    EXPECT_GE(elapsedWhileRunning, 1000) << "the elapsed time ticks every second while the test runs";
    EXPECT_FALSE(service_->isRunning());
    ASSERT_TRUE(service_->lastRecord());
    const LocalAiDeviceTestRecord &record = *service_->lastRecord();
    EXPECT_EQ(record.status, Status::completed);
    EXPECT_EQ(record.decodeMs, 2000);
    EXPECT_EQ(record.measuredDecodeTokens, 300);
    EXPECT_EQ(record.responseValid, true);

    const Json stored = cacheJson();
    ASSERT_TRUE(stored.is_object()) << cacheBytes().toStdString();
    EXPECT_EQ(stored["schemaRevision"], 3);
    EXPECT_EQ(stored["status"], "completed");
    EXPECT_EQ(stored["totalTokens"], 9300);
    EXPECT_EQ(stored["effectiveMaxTokens"], 1250);
    EXPECT_EQ(stored["modelSha256"], "ab12");
    EXPECT_EQ(stored["modelName"], "Tiny");
    EXPECT_EQ(stored["appVersion"], "1.2.3");
    EXPECT_EQ(stored["buildNumber"], "45");
    EXPECT_EQ(stored["osVersion"], "TestOS 1");
    EXPECT_EQ(stored["testRevision"], 3);
    EXPECT_GE(stored["workMs"].get<int64_t>(), 2000);
    // The record reads back as stored, and no temporary file is left beside it.
    EXPECT_TRUE(LocalAiDeviceTestRecord::tryParse(cacheBytes()));
    EXPECT_EQ(QDir(cacheDir_).entryList(QDir::Files), QStringList{"local_ai_device_test.json"});
}

TEST_F(DeviceTest, ARefusedRunPublishesItsReasonWithoutTouchingTheFile) {
    struct Case {
        const char *name;
        std::function<void(DeviceTest &)> arrange;
        Status status;
    };
    const Case cases[] = {
        {"a session resumes", [](DeviceTest &t) { t.resuming_ = true; }, Status::busy},
        {"a session owns the engines", [](DeviceTest &t) { t.owns_ = true; }, Status::busy},
        {"an import runs", [](DeviceTest &t) { t.importing_ = true; }, Status::busy},
        {"a finalize job runs", [](DeviceTest &t) { t.finalizeJobs_ = 1; }, Status::busy},
        {"the model is not ready", [](DeviceTest &t) { t.ready_ = false; }, Status::busy},
        {"a user-added model", [](DeviceTest &t) { t.selected_ = QStringLiteral("custom:1700000000000000"); }, Status::unavailable},
        {"a catalogue model without digest", [](DeviceTest &t) { t.selected_ = QStringLiteral("Undigested"); }, Status::unavailable},
        {"no model controller", [](DeviceTest &t) { t.selected_.reset(); }, Status::unavailable},
        {"no on-device support", [](DeviceTest &t) { t.platform_ = false; }, Status::unavailable},
    };
    const std::string before = storedRecord(Status::completed).toJson();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCache(before);
        platform_ = ready_ = true;
        owns_ = resuming_ = importing_ = false;
        finalizeJobs_ = 0;
        selected_ = QStringLiteral("Tiny");
        c.arrange(*this);
        service_ = makeService();
        runToEnd();
        EXPECT_EQ(service_->status(), c.status);
        EXPECT_FALSE(service_->lastRecord());
        EXPECT_FALSE(service_->isRunning());
        EXPECT_EQ(cacheBytes().toStdString(), before);
    }
    EXPECT_EQ(script_->runs, 0);
}

TEST_F(DeviceTest, AFinishedRunIsJudgedByItsUsageAnswerAndRuntime) {
    struct Case {
        const char *name;
        LocalAiDeviceTestExecution outcome;
        Status status;
        std::optional<bool> responseValid;
    };
    const QString valid = QString::fromUtf8(kValidSummary);
    LocalAiDeviceTestExecution busy;
    busy.status = Status::busy;
    const Case cases[] = {
        {"all within the rules", completedWith(9000, 300, 1250, valid), Status::completed, true},
        {"output budget lowered", completedWith(9000, 300, 1000, valid), Status::insufficientCapacity, true},
        {"prompt outside the window", completedWith(9251, 300, 1250, valid), Status::workloadIncomplete, true},
        {"usage missing", completedWith(9000, -1, std::nullopt, valid), Status::workloadIncomplete, true},
        {"a fifth member", completedWith(9000, 300, 1250, R"({"title":"t","recap_markdown":"r","user_todos":[],"suggested_topic":null,"x":1})"),
         Status::invalidOutput, false},
        {"an empty title", completedWith(9000, 300, 1250, R"({"title":"  ","recap_markdown":"r","user_todos":[]})"), Status::invalidOutput,
         false},
        {"a to-do with an owner",
         completedWith(9000, 300, 1250, R"({"title":"t","recap_markdown":"r","user_todos":[{"text":"x","dueDate":null,"owner":"M"}]})"),
         Status::invalidOutput, false},
        {"a runtime that needs a restart", completedWith(9000, 300, 1250, valid, false), Status::restartRequired, true},
        {"the native side was busy", busy, Status::busy, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script_->outcome = c.outcome;
        service_ = makeService();
        runToEnd();
        EXPECT_EQ(service_->status(), c.status);
        ASSERT_TRUE(service_->lastRecord());
        EXPECT_EQ(service_->lastRecord()->responseValid, c.responseValid);
        EXPECT_EQ(cacheJson()["status"], localAiDeviceTestStatusName(c.status).toStdString());
    }
}

TEST_F(DeviceTest, TheTimeLimitWinsOverALateCompletion) {
    script_->hold = true;  // the native run only ends when cancelled, and then reports completed
    auto run = service_->start();
    rozi::test::runTaskAdvancing(std::move(run), [this] { clock_->advance(10s); });
    EXPECT_EQ(service_->status(), Status::timedOut);
    EXPECT_EQ(cacheJson()["status"], "timedOut");
    ASSERT_TRUE(service_->lastRecord());
    EXPECT_GE(service_->lastRecord()->totalMs.value_or(0), 600'000);
    EXPECT_LE(service_->lastRecord()->totalMs.value_or(0), 610'000);
}

TEST_F(DeviceTest, CancellingShowsStoppingUntilTheNativeRunSettles) {
    script_->hold = true;
    bool done = false;
    auto driver = [](LocalAiDeviceTestService *s, bool *flag) -> QCoro::Task<void> {
        co_await s->start();
        *flag = true;
    }(service_.get(), &done);
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return service_->status() == Status::generating;
    }));
    // A second start while running changes nothing.
    rozi::test::runTask(service_->start());
    EXPECT_EQ(script_->runs, 1);
    std::vector<Status> seen;
    QObject::connect(service_.get(), &LocalAiDeviceTestService::changed, [&] { seen.push_back(service_->status()); });
    rozi::test::runTask(service_->cancel());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return done; }));
    EXPECT_EQ(seen.front(), Status::stopping);
    EXPECT_EQ(service_->status(), Status::cancelled);
    EXPECT_FALSE(service_->isStopping());
    EXPECT_EQ(cacheJson()["status"], "cancelled");
}

TEST_F(DeviceTest, AModelChangeStopsTheRunAndMarksTheLastResultStale) {
    runToEnd();
    ASSERT_EQ(service_->status(), Status::completed);
    // Without a run: stale at once, the figures kept.
    service_->invalidateForModelChange();
    EXPECT_EQ(service_->status(), Status::staleConfiguration);
    ASSERT_TRUE(service_->lastRecord());
    EXPECT_EQ(service_->lastRecord()->status, Status::staleConfiguration);
    EXPECT_EQ(service_->lastRecord()->promptTokens, 9000);
    EXPECT_EQ(cacheJson()["status"], "completed") << "the file is not rewritten";

    // During a run: stopping while the native run settles, then stale; the run writes nothing more.
    script_->hold = true;
    auto running = rozi::test::detail::drive<void>(service_->start(), std::make_shared<rozi::test::detail::TaskState<void>>());
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return service_->status() == Status::generating;
    }));
    EXPECT_EQ(cacheJson()["status"], "running");
    std::vector<std::pair<Status, bool>> seen;
    QObject::connect(service_.get(), &LocalAiDeviceTestService::changed,
                     [&] { seen.emplace_back(service_->status(), service_->isStopping()); });
    service_->invalidateForModelChange();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::pair(Status::stopping, true));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        QCoreApplication::processEvents();
        return !script_->running;
    }));
    EXPECT_EQ(service_->status(), Status::staleConfiguration);
    EXPECT_FALSE(service_->isStopping());
    EXPECT_FALSE(service_->isRunning());
    EXPECT_EQ(cacheJson()["status"], "running") << "a run fenced off by the change must not write its result";
}

TEST_F(DeviceTest, TheStoredOutcomeIsRestoredOnceByItsFingerprint) {
    struct Case {
        const char *name;
        std::string file;
        Status status;
        bool record;
    };
    LocalAiDeviceTestRecord otherOs = storedRecord(Status::completed);
    otherOs.fingerprint.osVersion = QStringLiteral("TestOS 2");
    const Case cases[] = {
        {"matching fingerprint", storedRecord(Status::completed).toJson(), Status::completed, true},
        {"another operating system", otherOs.toJson(), Status::staleConfiguration, true},
        {"another model", storedRecord(Status::cancelled, QStringLiteral("Other")).toJson(), Status::staleConfiguration, true},
        {"damaged", "{\"schemaRevision\":3,", Status::notTested, false},
        {"older revision", "{\"schemaRevision\":2}", Status::notTested, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCache(c.file);
        service_ = makeService();
        rozi::test::runTaskAdvancing(service_->restore(), [this] { clock_->advance(10ms); });
        EXPECT_EQ(service_->status(), c.status);
        EXPECT_EQ(service_->lastRecord().has_value(), c.record);
    }

    // An application that ended during a run: interrupted, finished now, and written back.
    writeCache(storedRecord(Status::running).toJson());
    service_ = makeService();
    rozi::test::runTaskAdvancing(service_->restore(), [this] { clock_->advance(10ms); });
    EXPECT_EQ(service_->status(), Status::interrupted);
    ASSERT_TRUE(service_->lastRecord());
    EXPECT_EQ(service_->lastRecord()->finishedAt, Clock::instance().now().toUTC());
    EXPECT_EQ(cacheJson()["status"], "interrupted");

    // A model change while the first restore still works leaves the live state alone, and later
    // calls do nothing more.
    writeCache(storedRecord(Status::completed).toJson());
    packageDelay_ = 50ms;
    service_ = makeService();
    auto first = rozi::test::detail::drive<void>(service_->restore(), std::make_shared<rozi::test::detail::TaskState<void>>());
    service_->invalidateForModelChange();
    rozi::test::runTaskAdvancing(service_->restore(), [this] { clock_->advance(10ms); });
    EXPECT_EQ(service_->status(), Status::staleConfiguration);
    EXPECT_FALSE(service_->lastRecord());
}

TEST_F(DeviceTest, AnUnwritableCacheEndsTheRunAsUnavailable) {
    QFile blocker(cacheDir_);  // a file where the directory should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    rozi::test::ScopedLogCapture logs;
    runToEnd();
    EXPECT_EQ(service_->status(), Status::unavailable);
    EXPECT_EQ(script_->runs, 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("[LocalAiDeviceTest] pending cache write failed")));
}

// ---- the workload

QCoro::Task<int64_t> countByLength(std::function<int64_t(qsizetype)> tokensOf, std::shared_ptr<std::vector<qsizetype>> lengths,
                                   std::vector<Message> messages) {
    co_await Clock::instance().sleep(1ms);
    lengths->push_back(messages.at(1).content.size());
    co_return tokensOf(messages.at(1).content.size());
}

TEST_F(DeviceTest, ThePromptIsSizedIntoTheTokenWindowWithinItsCountBudget) {
    const QString transcript = LocalAiDeviceTestWorkload::fictionalMeetingTranscript();
    ASSERT_GE(transcript.size(), 40'000);
    ASSERT_TRUE(transcript.startsWith("### Beat 1\n"));
    const qsizetype t = transcript.size();
    struct Case {
        const char *name;
        std::function<int64_t(qsizetype)> tokensOf;
        bool sized;
        int minCounts;
    };
    const Case cases[] = {
        {"already in the window", [](qsizetype) { return int64_t(9000); }, true, 1},
        // 8,000 tokens: doubled once (two copies and the separator), then cut to a prefix.
        {"short, doubled then cut", [t](qsizetype n) { return int64_t(double(n) * 8000.0 / double(t)); }, true, 3},
        {"long, cut by the search", [t](qsizetype n) { return int64_t(double(n) * 20000.0 / double(t)); }, true, 2},
        // The count jumps over the window, always just beside it: every step also tries its
        // neighbours, and the 25th count is refused.
        {"never fits", [t](qsizetype n) { return n < t / 2 ? int64_t(8748) : int64_t(9252); }, false, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto lengths = std::make_shared<std::vector<qsizetype>>();
        auto tokensOf = c.tokensOf;
        LocalAiTokenCounter counter = [tokensOf, lengths](std::vector<Message> m) { return countByLength(tokensOf, lengths, std::move(m)); };
        auto prepared = LocalAiDeviceTestWorkload::prepare(counter, [] { return true; });
        if (!c.sized) {
            EXPECT_THROW(rozi::test::runTaskAdvancing(std::move(prepared), [this] { clock_->advance(1ms); }), LocalAiStateError);
            EXPECT_EQ(lengths->size(), 24u) << "at most 24 counts";
            continue;
        }
        const LocalAiDeviceTestPreparedPrompt prompt = rozi::test::runTaskAdvancing(std::move(prepared), [this] { clock_->advance(1ms); });
        EXPECT_GE(prompt.promptTokens, 8750);
        EXPECT_LE(prompt.promptTokens, 9250);
        EXPECT_EQ(prompt.promptTokens, tokensOf(prompt.messages.at(1).content.size()));
        EXPECT_GE(int(lengths->size()), c.minCounts);
        EXPECT_LE(lengths->size(), 24u);
        ASSERT_EQ(prompt.messages.size(), 2u);
        EXPECT_EQ(prompt.messages[0].role, "system");
        EXPECT_TRUE(prompt.messages[0].content.startsWith("Summarize this fictional planning meeting in English."));
        EXPECT_TRUE((transcript + "\n\n" + transcript).startsWith(prompt.messages[1].content));
        if (std::string(c.name) == "short, doubled then cut") {
            EXPECT_EQ(lengths->at(1), 2 * t + 2);
        }
    }

    // A cancellation between counts ends the preparation as cancelled.
    int allowed = 1;
    LocalAiTokenCounter counter = [](std::vector<Message>) { return fixedCount(20000); };
    auto cancelled = LocalAiDeviceTestWorkload::prepare(counter, [&allowed] { return allowed-- > 0; });
    try {
        rozi::test::runTaskAdvancing(std::move(cancelled), [this] { clock_->advance(1ms); });
        ADD_FAILURE() << "not cancelled";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_generation_cancelled"));
    }
}

TEST(DeviceTestSummary, OnlyTheRecapObjectPasses) {
    struct Case {
        const char *text;
        bool valid;
    };
    const Case cases[] = {
        {kValidSummary, true},
        {R"({"title":"t","recap_markdown":"r","user_todos":[],"suggested_topic":"Launch"})", true},
        {R"({"title":"t","recap_markdown":"r","user_todos":[],"suggested_topic":null})", true},
        {R"({"title":"t","recap_markdown":"r","user_todos":[{"text":"x","dueDate":"2026-10-07"}]})", true},
        {R"({"title":"t","recap_markdown":"r"})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[],"other":null})", false},
        {R"({"suggested_topic":null,"title":"t","recap_markdown":"r","user_todos":[]})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[],"suggested_topic":3})", false},
        {R"({"title":"t","recap_markdown":"","user_todos":[]})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":{}})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[{"text":" ","dueDate":null}]})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[{"text":"x"}]})", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[{"text":"x","dueDate":5}]})", false},
        {R"(["title"])", false},
        {R"({"title":"t","recap_markdown":"r","user_todos":[)", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(validateDeviceTestSummaryJson(QString::fromUtf8(c.text)), c.valid) << c.text;
}

}  // namespace
