#include "fake_crash_report_server.h"

#include "crash_reports/crash_report_client.h"
#include "core/config/full_file_memory_telemetry.h"
#include "core/config/startup_health_telemetry.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// ------------------------------------------------------------------ start-up health events

struct Recorded {
    QString kind;  // "event" or "log"
    QString message;
    QVariantMap data;
    CrashLevel level;
};

class RecordingSink final : public StartupHealthTelemetrySink {
public:
    QCoro::Task<void> captureMessage(QString message, QVariantMap data, CrashLevel level) override {
        recorded.push_back({"event", message, data, level});
        co_return;
    }
    QCoro::Task<void> logMessage(QString message, QVariantMap data, CrashLevel level) override {
        recorded.push_back({"log", message, data, level});
        co_return;
    }
    std::vector<Recorded> recorded;
};

// A sink whose calls fail: synchronously, or as a failed task.
class FailingSink final : public StartupHealthTelemetrySink {
public:
    explicit FailingSink(bool synchronous) : synchronous_(synchronous) {}
    QCoro::Task<void> captureMessage(QString, QVariantMap, CrashLevel) override { return fail(); }
    QCoro::Task<void> logMessage(QString, QVariantMap, CrashLevel) override { return fail(); }

private:
    QCoro::Task<void> fail() {
        if (synchronous_) throw std::runtime_error("sink refused");
        return failLater();
    }
    static QCoro::Task<void> failLater() {
        throw std::runtime_error("crash-report service unreachable");
        co_return;
    }
    bool synchronous_;
};

TEST(AppUtilsStartupHealth, EveryEventNamesItsWireFormAndCarriesUidAndPlatform) {
    auto sink = std::make_shared<RecordingSink>();
    StartupHealthTelemetry telemetry(sink);
    telemetry.record(StartupHealthEvent::NavigatorWaitTimeout, QString("u1"), {{"waitedMs", 5000}});
    telemetry.record(StartupHealthEvent::ResumeNavigated, QString("u1"));
    telemetry.record(StartupHealthEvent::StrandedAfterResume, std::nullopt,
                     {{"route", "/WelcomeChoiceScreen"}, {"elapsedMs", 1200}});
    ASSERT_EQ(sink->recorded.size(), 3u);
    EXPECT_EQ(sink->recorded[0].message, "startup_health.navigator_wait_timeout");
    EXPECT_EQ(sink->recorded[1].message, "startup_health.resume_navigated");
    EXPECT_EQ(sink->recorded[2].message, "startup_health.stranded_after_resume");
    for (const Recorded &r : sink->recorded) {
        EXPECT_EQ(r.data.value("platform"), "macos");
        EXPECT_TRUE(r.data.contains("uid"));
        const auto info = startupHealthEventInfo(r.message.endsWith("navigator_wait_timeout")
                                                     ? StartupHealthEvent::NavigatorWaitTimeout
                                                 : r.message.endsWith("resume_navigated")
                                                     ? StartupHealthEvent::ResumeNavigated
                                                     : StartupHealthEvent::StrandedAfterResume);
        EXPECT_EQ(r.kind, info.captureAsEvent ? "event" : "log");
        EXPECT_EQ(r.level, info.level);
    }
    EXPECT_EQ(sink->recorded[0].data.value("uid"), "u1");
    EXPECT_EQ(sink->recorded[0].data.value("waitedMs"), 5000);
    EXPECT_TRUE(sink->recorded[2].data.value("uid").isNull());
    EXPECT_EQ(sink->recorded[2].data.value("route"), "/WelcomeChoiceScreen");
}

TEST(AppUtilsStartupHealth, AFailingServiceNeverReachesTheCaller) {
    for (bool synchronous : {true, false}) {
        StartupHealthTelemetry telemetry(std::make_shared<FailingSink>(synchronous));
        EXPECT_NO_THROW(telemetry.record(StartupHealthEvent::NavigatorWaitTimeout, QString("u1"), {{"waitedMs", 1}}));
        EXPECT_NO_THROW(telemetry.record(StartupHealthEvent::ResumeNavigated, QString("u1")));
        QCoreApplication::processEvents();
    }
}

class AppUtilsStartupHealthWire : public ::testing::Test {
protected:
    void SetUp() override {
        CrashReportClient::setInstance(&client_);
        CrashReportOptions options;
        options.dsn = server_.dsn();
        options.enableLogs = true;
        client_.start(options);
    }
    void TearDown() override { CrashReportClient::setInstance(nullptr); }

    FakeCrashReportServer server_;
    CrashReportClient client_;
};

TEST_F(AppUtilsStartupHealthWire, EventCarriesFeatureTagsUserAndContext) {
    SentryStartupHealthTelemetrySink sink;
    rozi::test::runTask(sink.captureMessage("startup_health.stranded_after_resume",
                                            {{"route", "/OnBoardingPage"}, {"elapsedMs", 1500}, {"uid", "u9"},
                                             {"platform", "macos"}},
                                            CrashLevel::Error));
    const auto events = server_.items("event");
    ASSERT_EQ(events.size(), 1u);
    const auto &e = events.front().payload;
    EXPECT_EQ(e["message"]["formatted"], "startup_health.stranded_after_resume");
    EXPECT_EQ(e["level"], "error");
    EXPECT_EQ(e["tags"]["feature"], "startup_health");
    EXPECT_EQ(e["tags"]["startup_health.route"], "/OnBoardingPage");
    EXPECT_EQ(e["tags"]["startup_health.elapsedMs"], "1500");
    EXPECT_EQ(e["tags"]["startup_health.uid"], "u9");
    EXPECT_EQ(e["user"]["id"], "u9");
    EXPECT_EQ(e["contexts"]["startup.health"]["elapsedMs"], 1500);
    EXPECT_EQ(e["contexts"]["startup.health"]["platform"], "macos");
}

TEST_F(AppUtilsStartupHealthWire, LogKeepsIntegersAndTellsOnlyWarningApart) {
    SentryStartupHealthTelemetrySink sink;
    rozi::test::runTask(sink.logMessage("startup_health.navigator_wait_timeout",
                                        {{"waitedMs", 5000}, {"uid", QVariant()}, {"ratio", 0.5}},
                                        CrashLevel::Warning));
    rozi::test::runTask(sink.logMessage("startup_health.resume_navigated", {}, CrashLevel::Error));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return server_.items("log").size() == 2 && client_.inFlight() == 0; }));
    const auto logs = server_.items("log");
    ASSERT_EQ(logs.size(), 2u);
    const auto &first = logs[0].payload["items"][0];
    EXPECT_EQ(first["level"], "warn");
    EXPECT_EQ(first["attributes"]["feature"]["value"], "startup_health");
    EXPECT_EQ(first["attributes"]["startup_health.waitedMs"]["type"], "integer");
    EXPECT_EQ(first["attributes"]["startup_health.waitedMs"]["value"], 5000);
    EXPECT_EQ(first["attributes"]["startup_health.uid"]["value"], "null");
    EXPECT_EQ(first["attributes"]["startup_health.ratio"]["type"], "string");
    EXPECT_EQ(logs[1].payload["items"][0]["level"], "info");
}

// ------------------------------------------------------------------ whole-file memory

class AppUtilsFullFileMemory : public ::testing::Test {
protected:
    FullFileMemoryTelemetry telemetry_{[this](const QString &line) { lines_ << line; }};
    QStringList lines_;
};

TEST_F(AppUtilsFullFileMemory, LinesOnlyOnPhaseChangeOrGrowthOfFifty) {
    for (int mb : {100, 120, 149, 150}) telemetry_.recordProgress({{"memoryPhase", "asr"}, {"footprintMb", mb}});
    telemetry_.recordProgress({{"memoryPhase", "diarizer"}, {"footprintMb", 150}, {"availableMb", 900}});
    EXPECT_EQ(lines_, (QStringList{"[FinalizeMem] phase=asr footprintMb=100", "[FinalizeMem] phase=asr footprintMb=150",
                                   "[FinalizeMem] phase=diarizer footprintMb=150 availableMb=900"}));
    EXPECT_EQ(telemetry_.peakFootprintMb(), 150);
    EXPECT_EQ(telemetry_.peakPhase(), QString("asr"));
}

TEST_F(AppUtilsFullFileMemory, InvalidPhaseOrFiguresChangeNothing) {
    telemetry_.recordProgress({{"memoryPhase", "render"}, {"footprintMb", 500}});
    telemetry_.recordProgress({{"memoryPhase", "asr"}, {"footprintMb", 1'000'001}});
    telemetry_.recordProgress({{"memoryPhase", "asr"}, {"footprintMb", 12.0}});  // not an integer
    telemetry_.recordProgress({{"memoryPhase", 7}, {"footprintMb", 500}});
    telemetry_.recordProgress({});
    EXPECT_TRUE(lines_.isEmpty());
    EXPECT_TRUE(telemetry_.summary().isEmpty());
}

TEST_F(AppUtilsFullFileMemory, AvailableOnlyReportLowersTheMinimumAndLeavesTheLastFootprintAbsent) {
    telemetry_.recordProgress({{"memoryPhase", "load"}, {"footprintMb", 300}, {"availableMb", 2000}});
    telemetry_.recordProgress({{"memoryPhase", "load"}, {"footprintMb", -1}, {"availableMb", 800}});
    EXPECT_EQ(lines_.size(), 1) << "same phase, no footprint: no line";
    EXPECT_EQ(telemetry_.minAvailableMb(), 800);
    telemetry_.recordProgress({{"memoryPhase", "asr"}, {"availableMb", 700}});
    EXPECT_EQ(lines_.last(), "[FinalizeMem] phase=asr availableMb=700");
    // The last logged footprint is now absent, so the next footprint logs even without growth.
    telemetry_.recordProgress({{"memoryPhase", "asr"}, {"footprintMb", 10}});
    EXPECT_EQ(lines_.last(), "[FinalizeMem] phase=asr footprintMb=10");
    EXPECT_EQ(telemetry_.peakFootprintMb(), 300);
}

TEST_F(AppUtilsFullFileMemory, TwentyLinesAtMostButFiguresKeepUpdating) {
    const QStringList phases{"load", "asr"};
    for (int i = 0; i < 25; ++i)
        telemetry_.recordProgress({{"memoryPhase", phases[i % 2]}, {"footprintMb", 100 + i}, {"availableMb", 1000 - i}});
    EXPECT_EQ(telemetry_.loggedLines(), 20);
    EXPECT_EQ(lines_.size(), 20);
    EXPECT_EQ(telemetry_.peakFootprintMb(), 124);
    EXPECT_EQ(telemetry_.minAvailableMb(), 976);
}

struct SummaryCase {
    const char *name;
    qint64 peak;
    qint64 minimum;
    qint64 wantPeak;
    qint64 wantMin;
};

void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }

const SummaryCase kSummaryCases[] = {
    {"round_down", 1234, 5, 1230, 10},
    {"half_rounds_up", 1235, 14, 1240, 10},
    {"exact", 1000, 0, 1000, 0},
};

class AppUtilsFullFileMemorySummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(AppUtilsFullFileMemorySummary, FiguresRoundToTens) {
    FullFileMemoryTelemetry telemetry(nullptr);
    telemetry.recordResult({{"peakPhase", "asr"}, {"peakFootprintMb", GetParam().peak},
                            {"minAvailableMb", GetParam().minimum}});
    const QVariantMap summary = telemetry.summary();
    EXPECT_EQ(summary.value("fullFilePeakFootprintMb").toLongLong(), GetParam().wantPeak);
    EXPECT_EQ(summary.value("fullFileMinAvailableMb").toLongLong(), GetParam().wantMin);
    EXPECT_EQ(summary.value("fullFilePeakPhase"), "asr");
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsFullFileMemorySummary, ::testing::ValuesIn(kSummaryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsFullFileMemory, ResultWithAnInvalidPhaseStillLowersTheMinimum) {
    telemetry_.recordProgress({{"memoryPhase", "asr"}, {"footprintMb", 400}, {"availableMb", 900}});
    telemetry_.recordResult({{"peakPhase", "unknown"}, {"peakFootprintMb", 5000}, {"minAvailableMb", 300}});
    EXPECT_EQ(telemetry_.peakFootprintMb(), 400);
    EXPECT_EQ(telemetry_.minAvailableMb(), 300);
    telemetry_.recordResult({{"peakPhase", "asr"}, {"peakFootprintMb", "big"}, {"minAvailableMb", 1}});
    EXPECT_EQ(telemetry_.minAvailableMb(), 300) << "a value of the wrong kind changes nothing";
    // Figures out of range are refused whole, like a value of the wrong kind.
    const QVariantMap outOfRange[] = {
        {{"peakPhase", "asr"}, {"peakFootprintMb", 9'223'372'036'854'775'807LL}},
        {{"peakPhase", "asr"}, {"minAvailableMb", 9'223'372'036'854'775'807LL}},
        {{"minAvailableMb", -5}},
        {{"peakPhase", "asr"}, {"peakFootprintMb", FullFileMemoryTelemetry::kMaxFigureMb + 1}},
        {{"minAvailableMb", QVariant::fromValue(quint64(18'446'744'073'709'551'615ULL))}},
    };
    for (const QVariantMap &result : outOfRange) {
        telemetry_.recordResult(result);
        EXPECT_EQ(telemetry_.peakFootprintMb(), 400) << result.keys().join(',').toStdString();
        EXPECT_EQ(telemetry_.minAvailableMb(), 300) << result.keys().join(',').toStdString();
    }
    const QVariantMap summary = telemetry_.summary();
    EXPECT_EQ(summary.size(), 3);
}

}  // namespace
