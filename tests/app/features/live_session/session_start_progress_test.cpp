// Session start progress on virtual time: step timing and the slowest step, the capture steps and
// their plug-in timing, the in-flight marker and the abandoned-start report, and the slow notice.
#include "core/session/session_start_progress.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/session/session_health_telemetry.h"

#include "live_session_fixture.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using Step = SessionStartStep;

namespace {

struct StartProgress : ::testing::Test {
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::shared_ptr<RecordingHealthSink> health = std::make_shared<RecordingHealthSink>();
    SessionStartProgress &progress = SessionStartProgress::instance();

    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        SessionHealthTelemetry::setSink(health);
        SessionHealthTelemetry::beginSession();
        progress.restartForTests();
        progress.setListener(std::shared_ptr<SessionStartListener>());
    }
    void TearDown() override {
        progress.setListener(std::shared_ptr<SessionStartListener>());
        progress.restartForTests();
        SessionHealthTelemetry::setSink(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    void after(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
    const RecordingHealthSink::Sent *settled() const {
        for (auto it = health->sent.rbegin(); it != health->sent.rend(); ++it)
            if (it->form != "breadcrumb") return &*it;
        return nullptr;
    }
    Json marker() const {
        const auto text = prefs->getString(SessionStartProgress::kInFlightKey);
        return text ? Json::parse(text->toStdString()) : Json();
    }
};

QCoro::Task<int> waitThen(int ms, int value) {
    co_await Clock::instance().sleep(std::chrono::milliseconds(ms));
    co_return value;
}

QCoro::Task<void> waitThenFail(int ms) {
    co_await Clock::instance().sleep(std::chrono::milliseconds(ms));
    throw std::runtime_error("device busy");
}

}  // namespace

TEST_F(StartProgress, StepsAreTimedTheFirstOfEqualStepsStaysSlowestAndSuccessIsLogged) {
    auto attempt = progress.begin(SessionStartCaptureKind::device);
    EXPECT_EQ(marker()["step"], "preamble");
    EXPECT_EQ(marker()["processId"], progress.processId().toStdString());
    after(500);
    attempt->mark(Step::sttInit);
    progress.markCaptureStep(Step::deviceSelect);  // not yet in the capture steps: ignored
    EXPECT_EQ(attempt->step(), Step::sttInit);
    after(500);
    attempt->mark(Step::captureStart);
    EXPECT_EQ(marker()["slowestStep"], "preamble") << "a tie keeps the earlier step";
    EXPECT_EQ(marker()["slowestStepMs"], 500);
    progress.markCaptureStep(Step::deviceSelect);
    EXPECT_EQ(attempt->step(), Step::deviceSelect);
    EXPECT_EQ(progress.captureAttempt(), attempt);
    after(700);
    attempt->mark(Step::transcriptionStart);
    EXPECT_EQ(progress.captureAttempt(), nullptr);
    progress.markCaptureStep(Step::captureWiring);  // after the capture steps: ignored
    EXPECT_EQ(attempt->step(), Step::transcriptionStart);
    after(100);
    attempt->succeed();
    attempt->cancel();  // after settling: nothing

    ASSERT_TRUE(settled());
    EXPECT_EQ(settled()->form, "log");
    EXPECT_EQ(settled()->level, CrashLevel::Info);
    const Json &d = settled()->data;
    EXPECT_EQ(d["outcome"], "success");
    EXPECT_EQ(d["captureKind"], "device");
    EXPECT_EQ(d["startStep"], "transcription_start");
    EXPECT_EQ(d["elapsedMs"], 1800);
    EXPECT_EQ(d["slowestStep"], "device_select");
    EXPECT_EQ(d["slowestStepMs"], 700);
    EXPECT_FALSE(d.contains("capturePluginMs"));
    EXPECT_FALSE(prefs->contains(SessionStartProgress::kInFlightKey)) << "a settled start leaves no marker";
}

TEST_F(StartProgress, AFailureInTheNativeCaptureStartReportsThePostCallWiringTime) {
    auto attempt = progress.begin(SessionStartCaptureKind::device);
    attempt->mark(Step::captureStart);
    progress.markCaptureStep(Step::nativeCaptureStart);
    auto capture = progress.captureAttempt();
    ASSERT_TRUE(capture);
    EXPECT_EQ(runTaskAdvancing(capture->measureCapturePluginCall(waitThen(600, 7)), [&] { after(100); }), 7);
    EXPECT_THROW(runTaskAdvancing(capture->measureCaptureRecoveryWait(waitThenFail(100)), [&] { after(100); }),
                 std::runtime_error);
    after(200);
    attempt->fail(QStringLiteral("CaptureStartError"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(settled()->form, "event");
    EXPECT_EQ(settled()->level, CrashLevel::Warning);
    const Json &d = settled()->data;
    EXPECT_EQ(d["outcome"], "failed");
    EXPECT_EQ(d["startStep"], "native_capture_start");
    EXPECT_EQ(d["capturePluginMs"], 600);
    EXPECT_EQ(d["captureRecoveryWaitMs"], 100);
    EXPECT_EQ(d["capturePostCallWiringMs"], 200);
    EXPECT_EQ(d["errorKind"], "CaptureStartError");
}

TEST_F(StartProgress, ACancelledOrSupersededAttemptReportsNothing) {
    auto first = progress.begin(SessionStartCaptureKind::device);
    auto second = progress.begin(SessionStartCaptureKind::omi);
    first->succeed();  // no longer current
    EXPECT_FALSE(first->isSettled());
    second->cancel();
    second->succeed();
    EXPECT_EQ(settled(), nullptr);
    EXPECT_FALSE(prefs->contains(SessionStartProgress::kInFlightKey));
}

TEST_F(StartProgress, ThePreviousLaunchsOpenStartIsReportedOnceAsAbandoned) {
    auto old = progress.begin(SessionStartCaptureKind::device);
    after(1000);
    old->mark(Step::captureStart);
    after(1500);
    progress.markCaptureStep(Step::deviceSelect);
    after(60'000);
    progress.restartForTests();  // the launch ended with the start open; a new one begins
    auto fresh = progress.begin(SessionStartCaptureKind::device);  // its own marker goes in first
    progress.reportAbandonedFromPreviousLaunch();
    ASSERT_TRUE(settled());
    const Json &d = settled()->data;
    EXPECT_EQ(settled()->form, "event");
    EXPECT_EQ(d["outcome"], "abandoned");
    EXPECT_EQ(d["startStep"], "device_select");
    EXPECT_EQ(d["elapsedMs"], 2500);
    EXPECT_EQ(d["slowestStep"], "capture_start");
    EXPECT_EQ(d["slowestStepMs"], 1500);
    EXPECT_EQ(d["ageMs"], 62'500);
    EXPECT_EQ(marker()["attemptId"], fresh->attemptId().toStdString()) << "the open start keeps its own marker";

    health->sent.clear();
    progress.reportAbandonedFromPreviousLaunch();
    EXPECT_EQ(settled(), nullptr) << "once per process";
}

TEST_F(StartProgress, ABrokenPreviousMarkerIsLoggedRecordsNothingAndIsRemoved) {
    const char *markers[] = {
        "not json",
        "[1, 2]",
        R"({"processId":"old","attemptId":"a","captureKind":"device","startedAtMs":1,"stepEnteredAtMs":2,"step":"warp_drive","slowestStep":"none","slowestStepMs":0})",
        R"({"processId":"old","attemptId":"a","captureKind":"device","startedAtMs":"1","stepEnteredAtMs":2,"step":"reset","slowestStep":"none","slowestStepMs":0})",
        R"({"processId":"old","step":"reset"})",
    };
    for (const char *text : markers) {
        prefs->setString(SessionStartProgress::kInFlightKey, text);
        progress.restartForTests();
        logs->breadcrumbs.clear();
        progress.reportAbandonedFromPreviousLaunch();
        EXPECT_TRUE(logs->contains("[SessionStartProgress] Invalid previous marker (")) << text;
        EXPECT_EQ(settled(), nullptr) << text;
        EXPECT_FALSE(prefs->contains(SessionStartProgress::kInFlightKey)) << text;
    }
}

namespace {

struct ShownNotice {
    std::vector<bool> shown;  // firstStart of each notice
    std::vector<QString> dismissed;
    bool prior = false;
    std::shared_ptr<SessionStartSlowNotice> make() {
        return std::make_shared<SessionStartSlowNotice>(
            [this] { return prior; },
            [this](bool firstStart) -> std::optional<QString> {
                shown.push_back(firstStart);
                return QString("toast-%1").arg(shown.size());
            },
            [this](const QString &key) { dismissed.push_back(key); });
    }
};

}  // namespace

TEST_F(StartProgress, ASlowDeviceStartShowsTheNoticeWithFirstTimeWordingOnlyOnAFreshInstallation) {
    struct Case {
        const char *name;
        SessionStartCaptureKind kind;
        bool prior;
        bool succeededBefore;
        int runMs;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"fast start", SessionStartCaptureKind::device, false, false, 3000, {}},
        {"slow first start", SessionStartCaptureKind::device, false, false, 8000, {true}},
        {"slow with a stored session", SessionStartCaptureKind::device, true, false, 9000, {false}},
        {"slow after an earlier success", SessionStartCaptureKind::device, false, true, 9000, {false}},
        {"omi", SessionStartCaptureKind::omi, false, false, 20'000, {}},
    };
    for (const Case &c : cases) {
        prefs->clear();
        if (c.succeededBefore) prefs->setBool(SessionStartSlowNotice::kFirstSuccessKey, true);
        ShownNotice notice;
        notice.prior = c.prior;
        progress.setListener(notice.make());
        auto attempt = progress.begin(c.kind);
        after(c.runMs);
        EXPECT_EQ(notice.shown, c.shown) << c.name;
        attempt->succeed();
        EXPECT_EQ(notice.dismissed.size(), c.shown.size()) << c.name << ": the end dismisses a shown notice";
        EXPECT_EQ(prefs->getBool(SessionStartSlowNotice::kFirstSuccessKey), std::optional<bool>(true)) << c.name;
        after(10'000);
        EXPECT_EQ(notice.shown, c.shown) << c.name << ": nothing after the end";
    }
}
