// A web page goes to xdg-open as one argument, and the answer follows what xdg-open reports:
// a program that cannot start or fails has not opened the page; one still running has handed it
// to a browser. Only http and https pages are handed over.
#include "system/browser_launch.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using BrowserLaunch::RunResult;

namespace {

struct OutcomeCase {
    const char *name;
    RunResult result;
    bool opened;
};

const OutcomeCase kOutcomes[] = {
    {"not_started", RunResult::NotStarted, false},
    {"failed", RunResult::Failed, false},
    {"succeeded", RunResult::Succeeded, true},
    {"browser_in_the_foreground", RunResult::StillRunning, true},
};

class BrowserLaunchOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(BrowserLaunchOutcome, FollowsWhatXdgOpenReports) {
    QList<QStringList> runs;
    const RunResult result = GetParam().result;
    BrowserLaunch::Runner runner{[&runs, result](QString program, QStringList arguments, std::chrono::milliseconds limit) {
        runs << (QStringList{program} + arguments);
        EXPECT_EQ(limit, BrowserLaunch::kReportLimit);
        return [](RunResult r) -> QCoro::Task<RunResult> { co_return r; }(result);
    }};
    const QUrl page(QStringLiteral("https://app.example/google-auth?redirect=davezuv://auth&state=a b&secret=s+/"));
    EXPECT_EQ(runTask(BrowserLaunch::open(page, runner)), GetParam().opened);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0], (QStringList{"xdg-open", page.toString(QUrl::FullyEncoded)}));
}

INSTANTIATE_TEST_SUITE_P(PlatformSystem, BrowserLaunchOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BrowserLaunch, HandsOverOnlyWebPages) {
    int runs = 0;
    BrowserLaunch::Runner runner{[&runs](QString, QStringList, std::chrono::milliseconds) -> QCoro::Task<RunResult> {
        ++runs;
        co_return RunResult::Succeeded;
    }};
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "davezuv://auth?x=1", "https://", "--help", ""})
        EXPECT_FALSE(runTask(BrowserLaunch::open(QUrl(QString::fromUtf8(refused)), runner))) << refused;
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(runTask(BrowserLaunch::open(QUrl(QStringLiteral("HTTP://app.example/")), runner)));
    EXPECT_EQ(runs, 1);
}

// The system runner tells the four outcomes of a real program apart.
TEST(BrowserLaunch, TheSystemRunnerTellsTheOutcomes) {
    const BrowserLaunch::Runner runner = BrowserLaunch::systemRunner();
    const auto run = [&runner](QString program, QStringList arguments, std::chrono::milliseconds limit) {
        return runTask(runner.run(std::move(program), std::move(arguments), limit));
    };
    using namespace std::chrono_literals;
    EXPECT_EQ(run("true", {}, 5s), RunResult::Succeeded);
    EXPECT_EQ(run("sh", {"-c", "echo 'no method available for opening' >&2; exit 3"}, 5s), RunResult::Failed);
    EXPECT_EQ(run("/nonexistent/xdg-open", {}, 5s), RunResult::NotStarted);
    EXPECT_EQ(run("no-such-launcher-on-the-path", {}, 5s), RunResult::NotStarted);
    // The generic launcher runs a browser's first window in the foreground: still running, not a failure.
    EXPECT_EQ(run("sleep", {"30"}, 200ms), RunResult::StillRunning);
}

}  // namespace
