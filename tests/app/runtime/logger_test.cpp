#include "runtime/clock.h"
#include "runtime/logger.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <ctime>

using rozi::test::CapturedLogs;

namespace {

class AppUtilsLogger : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    AppUtilsLogger()
        : logs_(std::make_shared<CapturedLogs>()),
          logger_(logs_, [this](const QString &line) { logs_->lines.push_back(line); }) {}

    // Lists `uid` and signs it in; returns the auth listener so a test can change the user.
    CustomLogger::AuthStateListener listUser(const QString &list, const QString &uid) {
        CustomLogger::AuthStateListener auth;
        logger_.enableWhitelistChecking([&auth](CustomLogger::AuthStateListener l) { auth = std::move(l); },
                                        [this](std::function<void()> l) { activated_ = std::move(l); },
                                        [this] { return list_; });
        list_ = list;
        auth(uid);
        return auth;
    }

    ScopedVirtualClock clock_;
    std::shared_ptr<CapturedLogs> logs_;
    CustomLogger logger_;
    QString list_;
    std::function<void()> activated_;
};

struct LevelCase {
    const char *level;
    CrashLevel breadcrumb;
    CrashLogLevel structured;
    bool console;
    bool report;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.level; }

const LevelCase kLevels[] = {
    {"VERBOSE", CrashLevel::Debug, CrashLogLevel::Trace, false, false},
    {"DEBUG", CrashLevel::Debug, CrashLogLevel::Debug, false, false},
    {"INFO", CrashLevel::Info, CrashLogLevel::Info, true, false},
    {"WARNING", CrashLevel::Warning, CrashLogLevel::Warn, true, false},
    {"ERROR", CrashLevel::Error, CrashLogLevel::Error, true, true},
    {"FATAL", CrashLevel::Fatal, CrashLogLevel::Fatal, true, true},
    {"NOTICE", CrashLevel::Info, CrashLogLevel::Info, true, false},
};

class AppUtilsLoggerLevels : public AppUtilsLogger, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AppUtilsLoggerLevels, EachLevelReachesItsOutputs) {
    const LevelCase &c = GetParam();
    listUser("u1", "u1");
    logger_.log(c.level, "[Test] hello", {}, {}, std::nullopt);
    EXPECT_EQ(logs_->lines.size(), c.console ? 3 : 0);
    ASSERT_EQ(logs_->breadcrumbs.size(), 1u);
    EXPECT_EQ(logs_->breadcrumbs[0].message, "[Test] hello");
    EXPECT_EQ(logs_->breadcrumbs[0].level, c.breadcrumb);
    ASSERT_EQ(logs_->structured.size(), 1u);
    EXPECT_EQ(logs_->structured[0].level, c.structured);
    EXPECT_TRUE(logs_->structured[0].attributes.empty());
    EXPECT_EQ(logs_->reports.size(), c.report ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsLoggerLevels, ::testing::ValuesIn(kLevels),
                         [](const auto &info) { return std::string(info.param.level); });

TEST_F(AppUtilsLogger, ConsoleBoxCarriesTwelveHourTimeLevelAndNullForAnAbsentMessage) {
    clock_->advance(std::chrono::milliseconds(
        QDateTime(QDate(2026, 3, 1), QTime(15, 7, 45), Qt::UTC).toMSecsSinceEpoch() - clock_->now().toMSecsSinceEpoch()));
    logger_.i(QString());
    ASSERT_EQ(logs_->lines.size(), 3);
    EXPECT_EQ(logs_->lines[0], "┌------------------------------------------------------------------------┐");
    EXPECT_EQ(logs_->lines[0].size(), 74);
    EXPECT_EQ(logs_->lines[1], "| 03:07:45 PM [INFO] null");
    EXPECT_EQ(logs_->lines[2], "└------------------------------------------------------------------------┘");
    EXPECT_EQ(logs_->breadcrumbs[0].message, "null");

    logger_.w(QString(""));  // an empty message is not an absent one
    EXPECT_EQ(logs_->lines[4], "| 03:07:45 PM [WARNING] ");
}

TEST_F(AppUtilsLogger, InfoWithErrorAndStackPrintsFiveLinesAndCarriesBothAttributes) {
    listUser("u1", "u1");
    logger_.i("[Sync] slow", "socket closed", "#0 main\n#1 run");
    ASSERT_EQ(logs_->lines.size(), 5);
    EXPECT_EQ(logs_->lines[2], "socket closed");
    EXPECT_EQ(logs_->lines[3], "#0 main\n#1 run");
    ASSERT_EQ(logs_->structured.size(), 1u);
    const auto &attrs = logs_->structured[0].attributes;
    EXPECT_EQ(std::get<QString>(attrs.at("error")), "socket closed");
    EXPECT_EQ(std::get<QString>(attrs.at("stackTrace")), "#0 main\n#1 run");
    EXPECT_TRUE(logs_->reports.empty());
}

// A page address with a secret in its query reaches no output with the secret: not the console,
// the breadcrumb, the structured log or the report, whether it is in the message, the error or the
// stack.
TEST_F(AppUtilsLogger, ASecretInAPageAddressReachesNoOutput) {
    listUser("u1", "u1");
    logger_.e("Could not launch https://dev.example/google-auth?state=s1&secret=dev-s3cret",
              LogError(QStringLiteral("ProcessError"), QStringLiteral("xdg-open https://a.example/?token=t0k3n failed")),
              "#0 open(https://a.example/cb#id_token=eyJx)");
    QStringList seen = logs_->lines;
    for (const auto &b : logs_->breadcrumbs) seen << b.message;
    for (const auto &s : logs_->structured) {
        seen << s.message;
        for (const auto &[name, value] : s.attributes)
            if (const auto *text = std::get_if<QString>(&value)) seen << *text;
    }
    for (const auto &r : logs_->reports) seen << r.exception.text() << r.exception.type() << r.stackTrace;
    const QString all = seen.join('\n');
    for (const char *secret : {"dev-s3cret", "t0k3n", "eyJx"}) EXPECT_FALSE(all.contains(secret)) << secret;
    EXPECT_TRUE(all.contains("&secret=REDACTED"));
    EXPECT_TRUE(all.contains("?token=REDACTED failed"));
    ASSERT_EQ(logs_->reports.size(), 1u);
    EXPECT_EQ(logs_->reports[0].exception.type(), "ProcessError");
}

TEST_F(AppUtilsLogger, ErrorReportsTheErrorOrElseTheMessageTextWithTheScope) {
    logger_.e("[Upload] failed");
    ASSERT_EQ(logs_->reports.size(), 1u);
    EXPECT_EQ(logs_->reports[0].exception.type(), "String");
    EXPECT_EQ(logs_->reports[0].exception.text(), "[Upload] failed");
    EXPECT_TRUE(logs_->reports[0].stackTrace.isEmpty());
    EXPECT_FALSE(logs_->reports[0].scope);

    LogScope scope;
    scope.tags = {{"phase", "upload"}};
    scope.fingerprint = QStringList{"upload"};
    logger_.e("[Upload] failed again", LogError(std::out_of_range("index 7")), "#0 upload", scope);
    ASSERT_EQ(logs_->reports.size(), 2u);
    EXPECT_EQ(logs_->reports[1].exception.type(), "std::out_of_range");
    EXPECT_EQ(logs_->reports[1].exception.text(), "index 7");
    EXPECT_EQ(logs_->reports[1].stackTrace, "#0 upload");
    ASSERT_TRUE(logs_->reports[1].scope);
    EXPECT_EQ(logs_->reports[1].scope->tags.at("phase"), "upload");
    EXPECT_TRUE(logs_->structured.empty()) << "nobody is listed";
}

struct ListCase {
    const char *name;
    const char *list;
    const char *uid;
    bool enabled;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

const ListCase kLists[] = {
    {"padded_list_first", " a , ,b ", "a", true},
    {"padded_list_second", " a , ,b ", "b", true},
    {"signed_in_without_uid", " a , ,b ", "", false},
    {"not_listed", " a , ,b ", "c", false},
    {"prefix_is_not_a_match", "abc", "ab", false},
    {"empty_list", "", "a", false},
};

class AppUtilsLoggerLists : public AppUtilsLogger, public ::testing::WithParamInterface<ListCase> {};

TEST_P(AppUtilsLoggerLists, OnlyListedSignedInUsersGetStructuredLogs) {
    listUser(GetParam().list, GetParam().uid);
    EXPECT_EQ(logger_.structuredLogsEnabled(), GetParam().enabled);
    logger_.d("[Test] debug line");
    EXPECT_EQ(logs_->structured.size(), GetParam().enabled ? 1u : 0u);
    EXPECT_EQ(logs_->breadcrumbs.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsLoggerLists, ::testing::ValuesIn(kLists),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsLogger, SignOutAndConfigChangesReevaluateAtOnce) {
    auto auth = listUser("u1", "u1");
    EXPECT_TRUE(logger_.structuredLogsEnabled());
    auth(std::nullopt);
    EXPECT_FALSE(logger_.structuredLogsEnabled());
    auth(QString("u2"));
    EXPECT_FALSE(logger_.structuredLogsEnabled());
    list_ = "u1,u2";
    activated_();  // no auth event needed
    EXPECT_TRUE(logger_.structuredLogsEnabled());
}

TEST_F(AppUtilsLogger, FailingProviderSwitchesOffAndASecondWiringChangesNothing) {
    bool throwNow = false;
    CustomLogger::AuthStateListener auth;
    logger_.enableWhitelistChecking([&](CustomLogger::AuthStateListener l) { auth = std::move(l); },
                                    [](std::function<void()>) {},
                                    [&]() -> QString {
                                        if (throwNow) throw std::runtime_error("config unreadable");
                                        return "u1";
                                    });
    auth(QString("u1"));
    EXPECT_TRUE(logger_.structuredLogsEnabled());
    throwNow = true;
    auth(QString("u1"));
    EXPECT_FALSE(logger_.structuredLogsEnabled());

    bool secondSubscribed = false;
    logger_.enableWhitelistChecking([&](CustomLogger::AuthStateListener) { secondSubscribed = true; },
                                    [&](std::function<void()>) { secondSubscribed = true; },
                                    [] { return QString("everyone"); });
    EXPECT_FALSE(secondSubscribed);
}

TEST_F(AppUtilsLogger, LinesFromAWorkerThreadAreHandedToTheMainLoopInOrder) {
    std::unique_ptr<QThread> worker(QThread::create([this] {
        for (int i = 0; i < 50; ++i) logger_.d(QStringLiteral("[Worker] step %1").arg(i));
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(30'000));
    EXPECT_TRUE(logs_->breadcrumbs.empty()) << "nothing may touch the sink off the main thread";
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(logs_->breadcrumbs.size(), 50u);
    EXPECT_EQ(logs_->breadcrumbs[0].message, "[Worker] step 0");
    EXPECT_EQ(logs_->breadcrumbs[49].message, "[Worker] step 49");
}

struct ThrowingSink : LogSink {
    void addBreadcrumb(const QString &, const QDateTime &, CrashLevel) override { throw std::runtime_error("x"); }
    QCoro::Task<QString> captureException(LogError, std::optional<LogScope>, QString) override {
        throw std::runtime_error("y");
    }
    void send(CrashLogLevel, const QString &, const std::map<QString, CrashLogAttribute> &) override {}
};

TEST(AppUtilsLoggerFailures, CrashReportFailuresNeverReachTheCaller) {
    QStringList lines;
    CustomLogger log(std::make_shared<ThrowingSink>(), [&](const QString &l) { lines << l; });
    EXPECT_NO_THROW(log.e("[Test] boom", "cause"));
    EXPECT_EQ(lines.size(), 4);
}

}  // namespace
