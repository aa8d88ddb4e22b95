// A web page goes to xdg-open as one argument, and the answer follows what xdg-open reports:
// a program that cannot start, fails or is still running after the wait has not opened the page.
// Only http and https pages are handed over.
#include "system/browser_launch.h"

#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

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
    {"no_report_in_time", RunResult::TimedOut, false},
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

// The system runner tells a real program that succeeds, fails or cannot start apart.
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
}

// A launcher that hangs is stopped when the wait ends, not left running behind the app.
TEST(BrowserLaunch, TheSystemRunnerStopsALauncherThatHangs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString launcher = dir.filePath(QStringLiteral("xdg-open"));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QFile script(launcher);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    using namespace std::chrono_literals;
    EXPECT_EQ(runTask(BrowserLaunch::systemRunner().run(launcher, {pidFile}, 1s)), RunResult::TimedOut);
    QFile written(pidFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    bool numeric = false;
    const pid_t pid = QString::fromLatin1(written.readAll()).trimmed().toInt(&numeric);
    ASSERT_TRUE(numeric && pid > 0);
    const bool alive = ::kill(pid, 0) == 0 || errno != ESRCH;
    if (alive) ::kill(pid, SIGKILL);
    EXPECT_FALSE(alive) << "the launcher was left running";
}

}  // namespace
