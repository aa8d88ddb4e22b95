// Callable and HTTP functions against the loopback fake: payload and result, error codes, the
// region in the endpoint, time-outs on virtual time, the token headers; services this build
// lacks answer "unavailable"; plain http is refused off loopback.
#include <QTimer>

#include <functional>

#include <firebase/app_check.h>
#include <firebase/errors.h>
#include <firebase/functions.h>
#include <firebase/http_stream.h>
#include <firebase/unavailable_services.h>

#include "cloud_fixture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

// Shared by the tests that need one ready client. app_ belongs to the derived class, so it is
// destroyed before the base members such as cloud_.
class FirebaseFunctionsTest : public CloudFixture {
protected:
    // gtest calls only the most derived SetUp, so the base one has to be called by hand, and
    // before client() is asked for an app.
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client();
    }
    std::unique_ptr<FirebaseApp> app_;
};

// One way for a callable to fail. arrange prepares the fake for a POST to "fn" in us-central1, and
// code and message are then compared in full with the exception. name becomes part of the test
// name, so it has to be unique and made of letters, digits and underscores.
struct CallableErrorCase {
    const char *name;
    std::function<void(fake::FakeCloud &)> arrange;
    const char *code;
    const char *message;
};

// Where the server sends a status, the client lowers it and swaps underscores for hyphens:
// "FAILED_PRECONDITION" arrives as "failed-precondition", with the server's message unchanged. The
// rows on broken bodies, dropped connections and bare HTTP errors carry no such status, so their
// code and message come from the client.
const CallableErrorCase kCallableErrors[] = {
    {"not_found_status",
     [](fake::FakeCloud &c) { c.setCallable("us-central1", "fn", [](const auto &) { return fake::CallableReply::error("NOT_FOUND", "no such share"); }); },
     "not-found", "no such share"},
    {"permission_denied",
     [](fake::FakeCloud &c) {
         c.setCallable("us-central1", "fn", [](const auto &) { return fake::CallableReply::error("PERMISSION_DENIED", "not yours"); });
     },
     "permission-denied", "not yours"},
    {"failed_precondition",
     [](fake::FakeCloud &c) {
         c.setCallable("us-central1", "fn", [](const auto &) { return fake::CallableReply::error("FAILED_PRECONDITION", "later"); });
     },
     "failed-precondition", "later"},
    {"resource_exhausted",
     [](fake::FakeCloud &c) {
         c.setCallable("us-central1", "fn", [](const auto &) { return fake::CallableReply::error("RESOURCE_EXHAUSTED", "slow down"); });
     },
     "resource-exhausted", "slow down"},
    {"missing_function", [](fake::FakeCloud &) {}, "not-found", "NOT_FOUND"},
    {"unavailable_service", [](fake::FakeCloud &c) { c.setUnavailable(true); }, "unavailable", "The service is currently unavailable."},
    {"malformed_body",
     [](fake::FakeCloud &c) {
         // The handler itself would succeed, so the error can only come from the broken body that
         // the fault puts in place of the answer.
         c.setCallable("us-central1", "fn", [](const auto &) { return fake::CallableReply::ok(Value(1)); });
         // This body is cut off and does not parse. The next row's body parses but has no "result"
         // member; both give "internal", and only the message tells them apart.
         c.addFault({fake::Fault::Kind::Malformed, "POST", "/fn", 0, "{\"result\": [1,", 0, 1});
     },
     "internal", "Response is not valid JSON object."},
    {"no_result_member",
     [](fake::FakeCloud &c) { c.addFault({fake::Fault::Kind::Malformed, "POST", "/fn", 0, "{\"other\": 1}", 0, 1}); },
     "internal", "Response is missing data field."},
    {"dropped_connection",
     [](fake::FakeCloud &c) { c.addFault({fake::Fault::Kind::Drop, "POST", "/fn", 0, {}, 0, -1}); },
     "unavailable", "unavailable"},
    {"bare_http_error",
     [](fake::FakeCloud &c) { c.addFault({fake::Fault::Kind::Status, "POST", "/fn", 500, "<html>oops</html>", 0, 1}); },
     "internal", "internal"},
};

// Does not build on FirebaseFunctionsTest, so the test body creates its own client.
class FirebaseCallableErrors : public CloudFixture, public ::testing::WithParamInterface<CallableErrorCase> {};

TEST_P(FirebaseCallableErrors, MapToTheCodesCallersTestFor) {
    auto app = client();
    // The fake must be arranged before the call, since the handler and the faults act on the
    // request as it arrives.
    GetParam().arrange(cloud_);
    try {
        // run() drives the task to its end and lets its exception out here. An exception of
        // another type is not caught below, and gtest reports it as a failure.
        run(app->functions().httpsCallable("fn").call(Value(Map{})));
        FAIL() << "the call succeeded";
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QString::fromLatin1(GetParam().code));
        EXPECT_EQ(e.message(), QString::fromLatin1(GetParam().message));
    }
}

// Without the name function the cases would be numbered; with it a failure reads like
// .../MapToTheCodesCallersTestFor/not_found_status.
INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseCallableErrors, ::testing::ValuesIn(kCallableErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirebaseFunctionsTest, CallSendsDataWithTheTokenAndReturnsTheResult) {
    // The orgId claim given here is read back on the server side through caller->orgId(), which
    // shows that the token really travelled with the call.
    const QString uid = signIn(*app_, "ann@example.com", Map{{"orgId", Value("o1")}});
    // Stays empty if the handler never runs, so a call that did not arrive is told apart from one
    // with empty data.
    std::optional<fake::CallableRequest> seen;
    cloud_.setCallable("us-central1", "getWebhooks", [&](const fake::CallableRequest &r) {
        seen = r;
        // The handler dereferences caller, which depends on the sign-in above. The uid it returns
        // must equal the one signIn gave.
        return fake::CallableReply::ok(Value(Map{{"hooks", Value(Array{Value(1.5), Value(2)})}, {"uid", Value(r.caller->uid)}}));
    });
    // 3 and 3.0 are passed on purpose: an integer and a double must stay distinct on the wire.
    const Value result = run(app_->functions().httpsCallable("getWebhooks").call(Value(Map{{"limit", Value(3)}, {"ratio", Value(3.0)}})));
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->data == Value(Map{{"limit", Value(3)}, {"ratio", Value(3.0)}}));
    ASSERT_TRUE(seen->caller.has_value());
    EXPECT_EQ(seen->caller->orgId(), QStringLiteral("o1"));
    EXPECT_TRUE(seen->appCheckToken.isEmpty());  // no attestation provider: no header, no wait
    EXPECT_TRUE(result.map().value(u"hooks") == Value(Array{Value(1.5), Value(2)}));
    EXPECT_EQ(result.map().value(u"uid").toString(), uid);
    const auto recorded = cloud_.requestsTo("/getWebhooks");
    ASSERT_EQ(recorded.size(), 1u);
    // Compares the exact bytes: the argument is wrapped in "data", limit goes out as 3 and ratio
    // as 3.0. A serializer that shortened whole doubles to 3 would fail here.
    EXPECT_EQ(recorded[0].body, QByteArray(R"({"data":{"limit":3,"ratio":3.0}})"));
}

TEST_F(FirebaseFunctionsTest, EuCallGoesToTheEuNameAndRegion) {
    signIn(*app_, "eva@example.com");
    QString hit;
    // Registered in europe-west3 only, so a call to the default region would find no function.
    cloud_.setCallable("europe-west3", "onUserDeletedEU", [&](const fake::CallableRequest &r) {
        hit = r.region + QLatin1Char('/') + r.name;
        return fake::CallableReply::ok(Value(Map{{"ok", Value(true)}}));
    });
    FirebaseFunctions &eu = app_->functions("europe-west3");
    EXPECT_EQ(&app_->functions("europe-west3"), &eu);  // one client per region
    // Against the fake the project and region are part of the path, while the default address
    // checked at the end of this test has them in the host name.
    EXPECT_EQ(eu.urlFor("onUserDeletedEU").path(), QStringLiteral("/rozi-dev/europe-west3/onUserDeletedEU"));
    EXPECT_TRUE(run(eu.httpsCallable("onUserDeletedEU", {600s, false}).call()).map().value(u"ok").toBool());
    EXPECT_EQ(hit, QStringLiteral("europe-west3/onUserDeletedEU"));
    // No request may touch the default region, not even as a first try.
    EXPECT_EQ(cloud_.requestsTo("/us-central1/").size(), 0u);
    // Only the project is set, so the address comes from the default template: region
    // "europe-west3" and project "proj" give the host europe-west3-proj.cloudfunctions.net.
    FirebaseOptions real;
    real.projectId = "proj";
    FirebaseApp realApp(real);
    EXPECT_EQ(realApp.functions("europe-west3").urlFor("fnEU").toString(), QStringLiteral("https://europe-west3-proj.cloudfunctions.net/fnEU"));
}

TEST_F(FirebaseFunctionsTest, SlowCallEndsWithDeadlineExceededAfterItsOwnTimeOut) {
    // The function would answer successfully, so the exception expected below can only come from
    // the time-out.
    cloud_.setCallable("us-central1", "slow", [](const auto &) { return fake::CallableReply::ok(Value(1)); });
    cloud_.addFault({fake::Fault::Kind::Delay, "POST", "/slow", 0, {}, 20'000, 1});
    auto callable = app_->functions().httpsCallable("slow", {60s, false});
    // run() blocks this function while the event loop turns, so the clock has to be moved from a
    // timer that fires inside that loop.
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] {
        // 59 s stays below the call's limit of 60 s; 2 s more make 61 s and pass it.
        clock_->advance(59s);  // not yet
        clock_->advance(2s);
    });
    // 50 ms of real time let the call start first. If the virtual clock moved earlier, the call
    // would count its 60 s from the later time and not expire.
    later.start(50);
    try {
        run(callable.call());
        FAIL() << "the call succeeded";
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("deadline-exceeded"));
    }
}

TEST_F(FirebaseFunctionsTest, ErrorDetailsReachTheCaller) {
    cloud_.setCallable("us-central1", "share", [](const auto &) {
        return fake::CallableReply::error("INVALID_ARGUMENT", "bad email", Value(Map{{"field", Value("email")}}));
    });
    try {
        run(app_->functions().httpsCallable("share").call(Value(Map{{"email", Value("x")}})));
        FAIL();
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
        // The third argument of error() comes back as a structured value, not as text, so a caller
        // can read single fields from it.
        EXPECT_EQ(e.details().map().value(u"field").toString(), QStringLiteral("email"));
    }
}

TEST_F(FirebaseFunctionsTest, AttestationTokenIsSentWhenReadyAndNeverAwaited) {
    int asked = 0;
    app_->appCheck().setProvider([&asked](bool) -> QCoro::Task<std::optional<AppCheckToken>> {
        ++asked;
        // Expiry is counted from the app's clock, not the system's, so the token is still valid
        // when the second call is made.
        co_return AppCheckToken{QStringLiteral("attest-1"), Clock::instance().now().addSecs(3600)};
    });
    QByteArrayList headers;
    cloud_.setCallable("us-central1", "fn", [&](const fake::CallableRequest &r) {
        // A missing token is recorded as an empty entry, which keeps one entry per call in the
        // order of the calls.
        headers << r.appCheckToken;
        return fake::CallableReply::ok(Value());
    });
    run(app_->functions().httpsCallable("fn").call());  // none cached yet: sent without, refresh started
    run(app_->functions().httpsCallable("fn").call());
    EXPECT_EQ(headers, (QByteArrayList{"", "attest-1"}));
    // The refresh started by the first call also serves the second, so the provider is asked once.
    EXPECT_EQ(asked, 1);
}

TEST_F(FirebaseFunctionsTest, HttpFunctionByBaseUrlCarriesTheTokenAndRefusesPlainHttpOffLoopback) {
    signIn(*app_, "ann@example.com");
    QByteArray auth;
    cloud_.setHttpRoute("/proxyPortkeyHttp", [&](const fake::RecordedRequest &r) {
        auth = r.headers.value("authorization");
        // 202 rather than 200 shows that the status and body are handed to the caller as they
        // came.
        return fake::HttpReply{202, "{\"accepted\":true}", "application/json"};
    });
    HttpFunctionClient http(*app_);
    const auto answer = run(http.post(QUrl(cloud_.origin().toString() + "/proxyPortkeyHttp"), "{}"));
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.body, QByteArray("{\"accepted\":true}"));
    EXPECT_TRUE(auth.startsWith("Bearer "));
    try {
        // example.com is not loopback, so plain http to it ends with "invalid-argument" instead of
        // an answer.
        run(http.post(QUrl("http://example.com/proxyPortkeyHttp"), "{}"));
        FAIL();
    } catch (const FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
    }
}

TEST_F(FirebaseFunctionsTest, HttpFunctionTokensGoOnlyToTheConfiguredFunctionsOrigins) {
    signIn(*app_, "ann@example.com");
    app_->appCheck().setProvider([](bool) -> QCoro::Task<std::optional<AppCheckToken>> {
        co_return AppCheckToken{QStringLiteral("attest-1"), Clock::instance().now().addSecs(3600)};
    });
    // A second server on the same machine. Plain http to it is allowed, so only its different
    // origin can decide whether it gets the tokens.
    fake::FakeCloud foreign;
    ASSERT_NE(foreign.start(), 0);
    QList<QHash<QByteArray, QByteArray>> seen;
    // Both servers share this handler, so the index in seen is the order of arrival: 0 and 1 from
    // the app's own origin, 2 from the foreign one, 3 from the app that lists it.
    const auto record = [&seen](const fake::RecordedRequest &r) {
        seen << r.headers;
        return fake::HttpReply{200, "{}", "application/json"};
    };
    cloud_.setHttpRoute("/proxyPortkeyHttp", record);
    foreign.setHttpRoute("/collect", record);
    HttpFunctionClient http(*app_);
    run(http.post(QUrl(cloud_.origin().toString() + "/proxyPortkeyHttp"), "{}"));  // starts the attestation
    run(http.post(QUrl(cloud_.origin().toString() + "/proxyPortkeyHttp"), "{}"));
    run(http.post(QUrl(foreign.origin().toString() + "/collect"), "{}"));
    // Must be an ASSERT, because the indexing below relies on three entries.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen[1].value("authorization").startsWith("Bearer "));
    EXPECT_EQ(seen[1].value("x-firebase-appcheck"), QByteArray("attest-1"));
    EXPECT_FALSE(seen[2].contains("authorization"));
    EXPECT_FALSE(seen[2].contains("x-firebase-appcheck"));

    // An origin named in the options is trusted like the callable one.
    FirebaseOptions options = cloud_.clientOptions(dir_.path() + "/listed");
    // Has to be added before the app is built from these options.
    options.httpFunctionOrigins << foreign.origin().toString();
    FirebaseApp listed(options);
    listed.auth().setSecureStorage(&storageOf("a"));
    // This app has a session of its own, so it signs in itself; without a sign-in there would be
    // no bearer token to look for.
    run(listed.auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    run(HttpFunctionClient(listed).post(QUrl(foreign.origin().toString() + "/collect"), "{}"));
    ASSERT_EQ(seen.size(), 4);
    EXPECT_TRUE(seen[3].value("authorization").startsWith("Bearer "));

    // A trusted origin that redirects elsewhere does not take the tokens along.
    cloud_.setHttpRoute("/bounce", [&foreign](const fake::RecordedRequest &) {
        // 307 keeps the method and body, so a client that followed it would POST to /collect and
        // add a fifth entry to seen.
        return fake::HttpReply{307, "", "text/plain", (foreign.origin().toString() + "/collect").toUtf8()};
    });
    const HttpFunctionResponse bounced = run(http.post(QUrl(cloud_.origin().toString() + "/bounce"), "{}"));
    EXPECT_EQ(seen.size(), 4) << "the redirect was followed with the tokens";
    // The redirect itself is given to the caller as the response, and is not turned into an
    // exception.
    EXPECT_EQ(bounced.status, 307);
}

// The error code a streamed call of `url` ends with, reading its answer to the end.
QCoro::Task<QString> streamedCode(HttpFunctionClient *http, QUrl url) {
    // Opening the stream, waiting for headers and reading may each throw; all three end in the
    // same catch. The client is held by pointer and must outlive the task, while url is copied
    // into the coroutine.
    try {
        auto stream = co_await http->postStreamed(url, "{}");
        co_await stream->waitForHeaders();
        // An empty result from read() marks the end of the stream; the chunks themselves are
        // dropped.
        while (co_await stream->read()) {
        }
    } catch (const FirebaseFunctionsException &e) {
        co_return e.code();
    }
    co_return QStringLiteral("no error");
}

TEST_F(FirebaseFunctionsTest, ClosingTheAppEndsAStreamedCallStillWaitingAndRefusesNewOnes) {
    signIn(*app_, "ann@example.com");
    cloud_.setHttpRoute("/streamed", [](const fake::RecordedRequest &) {
        return fake::HttpReply{200, "data: {}\n\n", "text/event-stream", {}};
    });
    // Holds the answer back, so the call is still waiting when the app is closed.
    cloud_.addFault({fake::Fault::Kind::Delay, "POST", "/streamed", 0, {}, 60'000, -1});
    HttpFunctionClient http(*app_);
    const QUrl url(cloud_.origin().toString() + "/streamed");
    // A QCoro task starts at once and runs to its first suspension, so the request is under way
    // without being awaited here.
    auto waiting = streamedCode(&http, url);
    // Waits until the fake has recorded the request, so close() meets a call that has really gone
    // out and not one still being prepared.
    settle([&] { return !cloud_.requestsTo("/streamed").empty(); });
    ASSERT_FALSE(waiting.isReady());

    app_->close();
    // Checked before the event loop turns again: close() itself has to finish the waiting call.
    ASSERT_TRUE(waiting.isReady()) << "the streamed call still waits for its answer";
    EXPECT_EQ(run(std::move(waiting)), QStringLiteral("cancelled"));
    // Drops the first call's record, so that the check at the end speaks only of the call made
    // after close().
    cloud_.clearRequests();
    EXPECT_EQ(run(streamedCode(&http, url)), QStringLiteral("cancelled"));
    EXPECT_TRUE(cloud_.requestsTo("/streamed").empty()) << "a call after the close went out";
}

// One question to isFunctionsOrigin: with this base URL template, may the tokens go to url?
struct FunctionsOriginCase {
    const char *name;
    const char *functionsBaseUrl;
    const char *url;
    bool trusted;
};

// {projectId} is fixed to rozi-dev, while {region} may vary. "us-central1-x-rozi-dev" ends in the
// right project and "us-central1-rozi-dev-x" contains it, yet both are refused, so a plain suffix
// or substring match would not do. With the region in the path only scheme, host and port count:
// /anything on port 9 passes, port 10 does not.
const FunctionsOriginCase kFunctionsOrigins[] = {
    {"region_host", "https://{region}-{projectId}.cloudfunctions.net", "https://europe-west3-rozi-dev.cloudfunctions.net/f", true},
    {"another_project", "https://{region}-{projectId}.cloudfunctions.net", "https://us-central1-x-rozi-dev.cloudfunctions.net/f", false},
    {"project_suffix", "https://{region}-{projectId}.cloudfunctions.net", "https://us-central1-rozi-dev-x.cloudfunctions.net/f", false},
    {"other_port", "https://{region}-{projectId}.cloudfunctions.net", "https://us-central1-rozi-dev.cloudfunctions.net:8443/f", false},
    {"plain_http", "https://{region}-{projectId}.cloudfunctions.net", "http://us-central1-rozi-dev.cloudfunctions.net/f", false},
    {"region_in_path", "http://127.0.0.1:9/{projectId}/{region}", "http://127.0.0.1:9/anything", true},
    {"region_in_path_other_port", "http://127.0.0.1:9/{projectId}/{region}", "http://127.0.0.1:10/anything", false},
};

class FirebaseFunctionsOrigin : public ::testing::TestWithParam<FunctionsOriginCase> {};

TEST_P(FirebaseFunctionsOrigin, DecidesWhoGetsTheTokens) {
    FirebaseOptions options;
    // Both options must be set before the app is built, as they fill the template the URL is
    // compared with.
    options.projectId = "rozi-dev";
    options.functionsBaseUrl = GetParam().functionsBaseUrl;
    FirebaseApp app(options);
    EXPECT_EQ(HttpFunctionClient(app).isFunctionsOrigin(QUrl(GetParam().url)), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseFunctionsOrigin, ::testing::ValuesIn(kFunctionsOrigins),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FirebaseServiceUrls, PlainHttpOnlyForLoopback) {
    EXPECT_TRUE(isAllowedServiceUrl(QUrl("https://firestore.googleapis.com")));
    EXPECT_TRUE(isAllowedServiceUrl(QUrl("http://127.0.0.1:8080")));
    EXPECT_TRUE(isAllowedServiceUrl(QUrl("http://[::1]:8080")));
    EXPECT_TRUE(isAllowedServiceUrl(QUrl("http://localhost:9")));
    // A private network address is still not loopback.
    EXPECT_FALSE(isAllowedServiceUrl(QUrl("http://10.0.0.1")));
    // The host only begins with the loopback address and is an ordinary domain name, so the whole
    // host has to be compared.
    EXPECT_FALSE(isAllowedServiceUrl(QUrl("http://127.0.0.1.example.com")));
    // Loopback does not open the way for other schemes.
    EXPECT_FALSE(isAllowedServiceUrl(QUrl("ftp://127.0.0.1")));
    FirebaseOptions options;
    options.firestoreBaseUrl = "http://firestore.example.com";
    // The constructor checks the service addresses, so a bad one fails before any request. The
    // variable needs its name: FirebaseApp(options); would declare a new variable called options.
    EXPECT_THROW(FirebaseApp app(options), FirebaseException);
}

// Needs neither an app nor the fake, as both services are built on their own and answer without a
// server.
TEST(FirebaseUnavailableServices, AnalyticsAndMessagingAnswerUnavailable) {
    FirebaseAnalytics analytics;
    FirebaseMessaging messaging;
    EXPECT_FALSE(FirebaseAnalytics::isSupported());
    try {
        rozi::test::runTask(analytics.logEvent("session_started"));
        FAIL();
    } catch (const FirebaseException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
    }
    try {
        rozi::test::runTask(messaging.getToken());
        FAIL();
    } catch (const FirebaseException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
        // The code is the same for both services, so plugin() is what tells a caller which one
        // refused.
        EXPECT_EQ(e.plugin(), QStringLiteral("firebase_messaging"));
    }
}

}  // namespace
