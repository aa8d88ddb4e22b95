/*
 * Checks the crash report client from its DSN to the bytes that arrive at a fake service on the
 * loopback interface. The DSN table decides which addresses are accepted; the fixture then starts
 * a client against the fake, captures events or logs, and reads back the envelopes received.
 * Captures are awaited and give the event id, or an empty string when nothing was delivered. Logs
 * give nothing to await, so those tests wait for the request count instead. The last tests cover a
 * client without a DSN, a failing service, certificate checks and init().
 */
#include "crash_reports/crash_report_client.h"

#include "fake_crash_report_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTcpServer>

using nlohmann::ordered_json;
using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

// ---- DSN ----

struct DsnCase {
    const char *name;
    const char *dsn;
    const char *endpoint;  // nullptr: refused
    // Separates the two reasons for having no endpoint: a blank DSN switches reporting off
    // silently, while a malformed or refused one must leave an explanation.
    bool problemReported;
};

// GoogleTest finds this by argument type and prints the case's name on failure, where it would
// otherwise print the struct's raw bytes.
void PrintTo(const DsnCase &c, std::ostream *os) { *os << c.name; }

// The last path segment is the project and what precedes it stays as a prefix: /sub/dir/7 becomes
// /sub/dir/api/7/envelope/. The key never shows in the endpoint. Plain http is accepted for
// loopback hosts only, and a remote name that merely begins like a loopback address is refused.
const DsnCase kDsnCases[] = {
    {"https", "https://7f3a9c0e5b1d8246a0c9e7f31b5d4a28@o1.ingest.example.com/4501", "https://o1.ingest.example.com/api/4501/envelope/", false},
    {"https_with_path_and_port", "https://key@reports.example.com:8443/sub/dir/7", "https://reports.example.com:8443/sub/dir/api/7/envelope/", false},
    {"http_loopback_v4", "http://key@127.0.0.1:9000/3", "http://127.0.0.1:9000/api/3/envelope/", false},
    {"http_localhost", "http://key@localhost:9000/3", "http://localhost:9000/api/3/envelope/", false},
    {"http_loopback_v6", "http://key@[::1]:9000/3", "http://[::1]:9000/api/3/envelope/", false},
    {"empty_means_off", "", nullptr, false},
    {"blank_means_off", "   ", nullptr, false},
    {"http_to_a_remote_host", "http://key@reports.example.com/3", nullptr, true},
    {"http_to_a_lookalike_host", "http://key@127.0.0.1.example.com/3", nullptr, true},
    {"other_scheme", "ftp://key@127.0.0.1/3", nullptr, true},
    {"no_key", "https://reports.example.com/3", nullptr, true},
    {"no_project", "https://key@reports.example.com/", nullptr, true},
    {"not_a_url", "::::", nullptr, true},
};

class PlatformCrashReportsDsn : public ::testing::TestWithParam<DsnCase> {};

TEST_P(PlatformCrashReportsDsn, DecidesWhereEnvelopesGo) {
    QString problem;
    const auto dsn = CrashDsn::parse(GetParam().dsn, &problem);
    if (GetParam().endpoint) {
        ASSERT_TRUE(dsn.has_value()) << problem.toStdString();
        EXPECT_EQ(dsn->envelopeUrl.toString().toStdString(), GetParam().endpoint);
        EXPECT_FALSE(dsn->publicKey.isEmpty());
    } else {
        EXPECT_FALSE(dsn.has_value());
        // Compares whether a problem was reported, not its wording.
        EXPECT_EQ(!problem.isEmpty(), GetParam().problemReported) << problem.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformCrashReportsDsn, ::testing::ValuesIn(kDsnCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- client against the loopback fake ----

class PlatformCrashReportsClient : public ::testing::Test {
protected:
    // The edit runs last, so a test can override any of the defaults set here, the DSN and the
    // clock included.
    void startWith(std::function<void(CrashReportOptions &)> edit = {}) {
        CrashReportOptions o;
        o.dsn = fake_.dsn();
        o.release = QStringLiteral("rozi-app@1.2.3+45");
        // A fixed clock, so nothing that uses it depends on when the test runs.
        o.now = [] { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC); };
        if (edit) edit(o);
        client_.start(std::move(o));
    }
    // Waits for sends still under way before the client and the fake are destroyed.
    void TearDown() override { runTask(client_.flush()); }

    // Declared before client_ and therefore destroyed after it, so the service outlives the client
    // that talks to it.
    FakeCrashReportServer fake_;
    CrashReportClient client_;
};

TEST_F(PlatformCrashReportsClient, ExceptionReachesTheServiceWithScopeBreadcrumbsAndAuth) {
    // Room for two breadcrumbs while three are added below, so "first" has to give way.
    startWith([](CrashReportOptions &o) { o.maxBreadcrumbs = 2; });
    client_.setTag("renderer", "software");
    client_.setUser("uid-1");
    for (const char *m : {"first", "second", "third"})
        client_.addBreadcrumb({QString(m), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC), CrashLevel::Info, {}, {}});
    const QString id = runTask(client_.captureException(
        {"StateError", QStringLiteral("bad state"), std::vector<CrashStackFrame>{{"main"}, {"SessionController.start"}}},
        [](CrashScope &s) {
            s.setTag("startup_error_type", "StateError");
            s.setFingerprint({"startup", "failure"});
            s.setContext("device", {{"memory_mb", 8192}, {"arch", "x86_64"}});
        }));
    // No waiting is needed: the awaited capture ends only after the service has answered.
    ASSERT_EQ(fake_.requests().size(), 1u);
    const auto &req = fake_.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/42/envelope/");
    // The key travels in this header; the request path holds only the project, 42.
    EXPECT_TRUE(req.header("X-Sentry-Auth").contains("sentry_key=0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(req.header("Content-Type"), "application/x-sentry-envelope");

    const auto items = fake_.items("event");
    ASSERT_EQ(items.size(), 1u);
    const ordered_json &e = items[0].payload;
    EXPECT_EQ(e["event_id"], id.toStdString());
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(e["release"], "rozi-app@1.2.3+45");
    EXPECT_EQ(e["level"], "error");
    EXPECT_EQ(e["exception"]["values"][0]["type"], "StateError");
    EXPECT_EQ(e["exception"]["values"][0]["value"], "bad state");
    EXPECT_EQ(e["exception"]["values"][0]["stacktrace"]["frames"][1]["function"], "SessionController.start");
    EXPECT_EQ(e["user"]["id"], "uid-1");
    EXPECT_EQ(e["tags"].dump(), R"({"renderer":"software","startup_error_type":"StateError"})");
    EXPECT_EQ(e["fingerprint"].dump(), R"(["startup","failure"])");
    // The dump compares exact text, so order matters too: memory_mb stays ahead of arch as it was
    // set, not in alphabetical order.
    EXPECT_EQ(e["contexts"]["device"].dump(), R"({"memory_mb":8192,"arch":"x86_64"})");
    ASSERT_EQ(e["breadcrumbs"]["values"].size(), 2u) << "only the newest breadcrumbs are kept";
    EXPECT_EQ(e["breadcrumbs"]["values"][0]["message"], "second");
    // The per-report scope does not leak into the process scope.
    EXPECT_EQ(client_.scope().tags.count("startup_error_type"), 0u);
    EXPECT_FALSE(client_.scope().fingerprint);
}

TEST_F(PlatformCrashReportsClient, HooksChangeOrDropWhatLeaves) {
    startWith([](CrashReportOptions &o) {
        o.enableLogs = true;
        // Returning nullopt drops the event; returning a changed copy sends the copy. The other
        // two hooks follow the same pattern for breadcrumbs and log records.
        o.beforeSend = [](CrashEvent e, const CrashHint &) -> std::optional<CrashEvent> {
            if (e.message == QString("drop me")) return std::nullopt;
            e.message = QStringLiteral("changed");
            return e;
        };
        o.beforeBreadcrumb = [](CrashBreadcrumb b, const CrashHint &) -> std::optional<CrashBreadcrumb> {
            b.message = QStringLiteral("scrubbed");
            return b;
        };
        o.beforeSendLog = [](CrashLogRecord r) -> std::optional<CrashLogRecord> {
            if (r.body == "noise") return std::nullopt;
            return r;
        };
    });
    client_.addBreadcrumb({QStringLiteral("secret path"), {}, CrashLevel::Debug, {}, {}});
    // A dropped event ends like one that could not be delivered, with an empty id.
    EXPECT_EQ(runTask(client_.captureMessage("drop me", CrashLevel::Error)), QString());
    EXPECT_FALSE(runTask(client_.captureMessage("keep", CrashLevel::Warning)).isEmpty());
    client_.log(CrashLogLevel::Info, "noise");
    client_.log(CrashLogLevel::Warn, "kept log", {{"count", qint64(3)}, {"error", QStringLiteral("boom")}});
    // log() returns nothing to await. Two requests are expected, one for the "keep" event and one
    // for the log that passed its hook; the dropped pair must add none.
    ASSERT_TRUE(spinUntil([&] { return fake_.requests().size() == 2 && client_.inFlight() == 0; }));

    const auto events = fake_.items("event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["message"]["formatted"], "changed");
    EXPECT_EQ(events[0].payload["level"], "warning");
    EXPECT_EQ(events[0].payload["breadcrumbs"]["values"][0]["message"], "scrubbed");
    const auto logs = fake_.items("log");
    ASSERT_EQ(logs.size(), 1u);
    const ordered_json &item = logs[0].payload["items"][0];
    EXPECT_EQ(item["body"], "kept log");
    EXPECT_EQ(item["level"], "warn");
    // The type names follow the C++ types of the values: qint64 becomes "integer" and QString
    // becomes "string".
    EXPECT_EQ(item["attributes"].dump(),
              R"({"count":{"value":3,"type":"integer"},"error":{"value":"boom","type":"string"}})");
}

TEST_F(PlatformCrashReportsClient, LogsStayHomeUnlessEnabled) {
    startWith();
    client_.log(CrashLogLevel::Error, "not sent");
    // Checked right after the call: with logs off, no send is even begun.
    EXPECT_EQ(client_.inFlight(), 0);
    // An event sent after the log and awaited gives a stray log the time to arrive before the
    // check below.
    runTask(client_.captureMessage("flush marker", CrashLevel::Info));
    EXPECT_TRUE(fake_.items("log").empty());
}

TEST(PlatformCrashReportsOffline, WithoutADsnNothingLeavesTheMachine) {
    FakeCrashReportServer fake;
    CrashReportClient client;
    bool hookSawEvent = false;
    // The DSN stays unset, which is what turns sending off; everything else is set up as for a
    // working client.
    CrashReportOptions o;
    o.enableLogs = true;
    o.beforeSend = [&](CrashEvent e, const CrashHint &) -> std::optional<CrashEvent> {
        hookSawEvent = true;
        return e;
    };
    client.start(o);
    EXPECT_TRUE(client.isStarted());
    EXPECT_FALSE(client.isSending());
    EXPECT_EQ(runTask(client.captureException({"E", QStringLiteral("x"), std::nullopt})), QString());
    client.log(CrashLogLevel::Error, "x");
    EXPECT_TRUE(hookSawEvent) << "hooks still run; only the sending is off";
    EXPECT_EQ(client.inFlight(), 0);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(PlatformCrashReportsOffline, FailuresOfTheServiceNeverReachTheCaller) {
    FakeCrashReportServer fake;
    fake.setStatus(500);
    CrashReportClient client;
    CrashReportOptions o;
    o.dsn = fake.dsn();
    client.start(o);
    // The request did arrive, as the next line shows, but the error status means that the caller
    // gets no id. Nothing is thrown.
    EXPECT_EQ(runTask(client.captureMessage("server error", CrashLevel::Error)), QString());
    ASSERT_EQ(fake.requests().size(), 1u);

    // A port where nothing listens.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the listener then leaves a port number
    // that is known to have no one behind it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    o.dsn = QStringLiteral("http://key@127.0.0.1:%1/1").arg(closedPort);
    // The same client is started again with the changed options, which replace the earlier ones.
    client.start(o);
    EXPECT_EQ(runTask(client.captureMessage("unreachable", CrashLevel::Error)), QString());
}

// Certificates are verified: an unknown root is refused, the same service trusted as a root works.
TEST(PlatformCrashReportsTls, ServiceCertificateIsVerified) {
    QString problem;
    const auto cert = rozi::test::makeTestCertificate(&problem);
    ASSERT_TRUE(cert) << problem.toStdString();
    FakeCrashReportServer fake(cert->certificate, cert->key);
    CrashReportClient client;
    CrashReportOptions o;
    o.dsn = fake.dsn();
    // The test passes its own manager so that it can listen for sslErrors. An empty id alone would
    // look the same after any failed delivery.
    QNetworkAccessManager network;
    QList<QSslError> sslErrors;
    QObject::connect(&network, &QNetworkAccessManager::sslErrors,
                     [&](QNetworkReply *, const QList<QSslError> &errors) { sslErrors += errors; });
    o.network = &network;
    client.start(o);
    ASSERT_TRUE(client.isSending()) << client.dsnProblem().toStdString();
    EXPECT_EQ(runTask(client.captureMessage("untrusted", CrashLevel::Error)), QString());
    // The handshake fails before any HTTP is sent, so the fake sees no request.
    EXPECT_TRUE(fake.requests().empty());
    ASSERT_FALSE(sslErrors.isEmpty()) << "the refusal must come from certificate verification";
    EXPECT_EQ(sslErrors.first().error(), QSslError::SelfSignedCertificate);

    // The certificate is self-signed, so it is its own root; adding it here is all that changes
    // for the service to be accepted.
    o.extraCaCertificates = {cert->certificate};
    o.network = nullptr;  // a manager that has not cached the refused connection
    client.start(o);
    EXPECT_FALSE(runTask(client.captureMessage("trusted", CrashLevel::Error)).isEmpty());
    ASSERT_EQ(fake.items("event").size(), 1u);
    EXPECT_EQ(fake.items("event")[0].payload["message"]["formatted"], "trusted");
}

TEST(PlatformCrashReportsInit, AppliesOptionsThenRunsTheAppAndSurvivesABadCallback) {
    CrashReportClient client;
    std::vector<std::string> order;
    runTask(client.init(
        [&](CrashReportOptions &o) {
            order.push_back("options");
            o.dsn = QStringLiteral("https://key@reports.example.com/1");
        },
        [&]() -> QCoro::Task<void> {
            // Records the client's state when the runner begins: the options must already be
            // applied and the client started by then.
            order.push_back(client.isSending() ? "runner:sending" : "runner:off");
            co_return;
        }));
    EXPECT_EQ(order, (std::vector<std::string>{"options", "runner:sending"}));

    bool ran = false;
    // An exception in the options callback is swallowed and the app still runs, but the client is
    // left off, though the first init had it sending.
    runTask(client.init([](CrashReportOptions &) { throw std::runtime_error("bad options"); },
                        [&]() -> QCoro::Task<void> {
                            ran = true;
                            co_return;
                        }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(client.isSending());

    // Errors of the app itself are not swallowed: they pass through init() to the caller. An empty
    // options callback is accepted.
    EXPECT_THROW(runTask(client.init({}, []() -> QCoro::Task<void> {
                     throw std::logic_error("runner failed");
                     // Never reached, but it makes the lambda a coroutine, so the exception is
                     // raised when the task is awaited and not when the lambda is called.
                     co_return;
                 })),
                 std::logic_error);
}

}  // namespace
