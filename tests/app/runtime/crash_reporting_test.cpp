// The whole reporting path: the global logger, the event filter installed into the client's
// options, the client and the loopback crash-report service.
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/sentry_event_filter.h"

#include "crash_reports/crash_report_client.h"
#include "fake_crash_report_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

class AppUtilsCrashReporting : public ::testing::Test {
protected:
    void SetUp() override {
        CrashReportClient::setInstance(&client_);
        logger().setPrinter([](const QString &) {});
        runTask(client_.init(
            [this](CrashReportOptions &o) {
                o.dsn = fake_.dsn();
                o.enableLogs = true;
                o.now = [] { return Clock::instance().now(); };
                filter_.applyTo(o);
            },
            {}));
        client_.setUser("uid-7");
    }
    void TearDown() override {
        runTask(client_.flush());
        logger().setPrinter(nullptr);
        CrashReportClient::setInstance(nullptr);
    }

    // Logs the same failure as the App would, and waits until every envelope is answered.
    void logFailure() {
        logger().e("[Sessions] Save failed for /home/alice/Meetings/board-review.wav: "
                   "sql INSERT INTO sessions(title) VALUES (?) args ['Board review']",
                   LogError(QStringLiteral("FormatException"),
                            QStringLiteral("FormatException: Unexpected character\n{\"title\": \"Board review\"}\n   ^")));
        runTask(client_.flush());
    }

    ScopedVirtualClock clock_;
    FakeCrashReportServer fake_;
    SentryEventFilter filter_;
    CrashReportClient client_;
};

TEST_F(AppUtilsCrashReporting, ErrorArrivesScrubbedAndTheSixthWithinSixHoursIsHeldBack) {
    logger().i("[Sessions] Opening /home/alice/Meetings/board.wav");
    logFailure();

    const auto events = fake_.items("event");
    ASSERT_EQ(events.size(), 1u);
    const std::string body = fake_.requests().back().body.toStdString();
    for (const char *leak : {"alice", "Board review", "Meetings", "'Board"})
        EXPECT_EQ(body.find(leak), std::string::npos) << "leaked: " << leak << "\n" << body;

    const auto &e = events[0].payload;
    EXPECT_EQ(e["exception"]["values"][0]["type"], "FormatException");
    EXPECT_EQ(e["exception"]["values"][0]["value"], "FormatException: Unexpected character [source removed]");
    EXPECT_EQ(e["user"]["id"], "uid-7");
    const auto &crumbs = e["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0]["message"], "[Sessions] Opening [REDACTED_PATH]");
    EXPECT_EQ(crumbs[1]["message"],
              "[Sessions] Save failed for [REDACTED_PATH] sql INSERT INTO sessions(title) VALUES (?) args [REDACTED]");

    for (int i = 0; i < 4; ++i) {
        clock_->advance(1h);
        logFailure();
    }
    EXPECT_EQ(fake_.items("event").size(), 5u);
    clock_->advance(59min);
    logFailure();
    EXPECT_EQ(fake_.items("event").size(), 5u) << "a sixth identical event within 6 hours must not arrive";
    clock_->advance(1h + 1min + 1ms);
    logFailure();
    EXPECT_EQ(fake_.items("event").size(), 6u) << "once the first is over 6 hours old, one more may go";
}

TEST_F(AppUtilsCrashReporting, StructuredLogsOfAListedUserArriveScrubbed) {
    CustomLogger log;  // a fresh logger reporting through the installed client
    log.setPrinter([](const QString &) {});
    CustomLogger::AuthStateListener auth;
    log.enableWhitelistChecking([&](CustomLogger::AuthStateListener l) { auth = std::move(l); },
                                [](std::function<void()>) {}, [] { return QStringLiteral("uid-7"); });
    auth(QStringLiteral("uid-7"));
    log.w("[Import] Skipped /mnt/usb/carol/interview.m4a", "sql SELECT 1 args [carol]");
    ASSERT_TRUE(spinUntil([&] { return fake_.items("log").size() == 1 && client_.inFlight() == 0; }));
    const auto logs = fake_.items("log");
    const auto &item = logs[0].payload["items"][0];
    EXPECT_EQ(item["level"], "warn");
    EXPECT_EQ(item["body"], "[Import] Skipped [REDACTED_PATH]");
    EXPECT_EQ(item["attributes"]["error"]["value"], "sql SELECT 1 args [REDACTED]");
}

}  // namespace
