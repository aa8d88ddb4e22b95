// Whole answers of the cloud proxy against the loopback fake: scoped calls that their owner can
// withdraw or let lapse (the exchange closes at once), the reference budget that each attempt
// carries, the mail proxy and the network-error facade.
#include <gtest/gtest.h>

#include <firebase/errors.h>

#include "llm_gateway_fixture.h"
#include "core/ai/llm_exception.h"
#include "core/ai/llm_transport_errors.h"

using namespace llm_test;
using firebase::fake::StreamedExchange;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The body has no "headers" key of its own, so whatever headers a test later finds in the sent
// JSON came from the second argument of proxyPortkey.
ordered_json chatBody() { return ordered_json::parse(R"({"max_tokens":10,"messages":[{"role":"user","content":"hi"}]})"); }

// The intent value decides whether a budget is written into the proxy body: "reference_pick" gets
// one, "chat" does not. Tests of expiry use "chat", since expiry does not depend on the intent.
ordered_json referenceHeaders(const char *intent) {
    ordered_json h = ordered_json::object();
    h["x-portkey-config"] = "pc-ref";
    h["v-urer-azazad"] = intent;
    return h;
}

// Flattens a failure into "code|text", so one string comparison checks the type, the code and the
// message together. An exception of another type gives "other|" and its text, which makes a
// mismatch readable in the test output. The pointer must hold an exception, because
// std::rethrow_exception does not accept null.
QString expiredCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        return e.code().value_or(QStringLiteral("<none>")) + u'|' + QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QStringLiteral("other|") + QString::fromUtf8(e.what());
    }
}

class ProxyScoped : public GatewayFixture {
protected:
    // Drives a started call to its end on the event loop, firing zero-length timers without moving time.
    template <typename T>
    void settle(Started<T> &s) {
        // Each turn flushes the test clock before it looks at the call, because a call may wait on
        // a zero-length timer as well as on the socket. Time itself stands still here, which is
        // what lets the tests expect exact budgets such as 58000.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->flush();
            return s.done();
        }));
    }
    template <typename T>
    T settled(QCoro::Task<T> task) {
        // For calls that are expected to succeed. Tests that expect a failure use start and settle
        // themselves and then read error().
        auto s = start(std::move(task));
        settle(*s);
        return s->result();
    }
    // The index follows the order in which requests reached the fake, counted over the whole test.
    // The parsed JSON is the envelope for the proxy: the forwarded headers are a member of it,
    // apart from the HTTP headers of the request.
    json sentBody(std::size_t index) const {
        return json::parse(cloud_.streamedExchanges().at(index)->request().body.toStdString());
    }
};

TEST_F(ProxyScoped, ReferenceBudgetIsRewrittenForEachAttemptAndOnlyForReferenceIntents) {
    // One input body and whether the encoder must write a budget into its headers; a body that
    // carries none has to come back with equal content.
    struct Case {
        ordered_json body;
        bool carriesBudget;
    };
    // Both keys are in upper or mixed case and a stale budget of 9 is present. JSON keys are case
    // sensitive, so merely assigning the lower-case key would leave two budgets side by side; the
    // encoder has to match without regard to case and drop the old one.
    ordered_json duplicated = ordered_json::object();
    duplicated["headers"] = {{"V-URER-AZAZAD", "reference_rewrite"}, {"V-Eder-Edodezoru-Zerive-Di", "9"}};
    const std::vector<Case> cases{
        {ordered_json{{"headers", {{"v-urer-azazad", "reference_pick"}}}}, true},
        {duplicated, true},
        {ordered_json{{"headers", {{"v-urer-azazad", "chat"}}}}, false},
        {ordered_json{{"headers", "not an object"}}, false},
        {ordered_json::array(), false},
    };
    for (const auto &c : cases) {
        const json out = json::parse(FirebaseProxyServiceBase::encodeReferenceBudget(c.body, 1234ms).toStdString());
        if (!c.carriesBudget) {
            // Both sides are parsed into the sorted json type, so this compares content and not
            // key order. The rows with a string for headers and with an array as the body show
            // that unexpected shapes pass through without a throw.
            EXPECT_EQ(out, json::parse(c.body.dump()));
            continue;
        }
        // Keys are lowered before counting so that a leftover in another spelling is found too.
        // For the duplicated row the count must be 1 with the value "1234", not 2 with "9" still
        // there.
        int budgetKeys = 0;
        for (auto it = out["headers"].begin(); it != out["headers"].end(); ++it)
            if (QString::fromStdString(it.key()).toLower() == QLatin1String("v-eder-edodezoru-zerive-di")) ++budgetKeys;
        EXPECT_EQ(budgetKeys, 1) << c.body.dump();
        EXPECT_EQ(out["headers"]["v-eder-edodezoru-zerive-di"], "1234");
    }

    // Over the wire: the unstamped 503 of the first region moves to the second, whose body carries
    // the budget left at its own start.
    cloud_.setStreamRoute(usPath(), [this](StreamedExchange &e) {
        // The clock moves inside the handler, so the first attempt costs exactly two seconds
        // however long the real socket work takes.
        clock_->advance(2s);
        e.reply(503, "down", "text/plain");
    });
    cloud_.setStreamRoute(euPath(), [](StreamedExchange &e) { e.reply(200, R"({"choices":[]})"); });
    // The deadline is a fixed point on the test clock, 60 seconds ahead, and the scope's callback
    // turns it into the time left whenever it is asked.
    const qint64 deadline = clock_->monotonicMs() + 60'000;
    ProxyCallScope scope;
    // A callback and not a stored duration: the first attempt reads 60000, the second reads 60000
    // - 2000 = 58000. A value taken once would send 60000 twice.
    scope.remainingBudget = [this, deadline] { return Clock::Duration(deadline - clock_->monotonicMs()); };
    const json answer = settled(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("reference_pick"), scope));
    EXPECT_TRUE(answer.contains("choices"));
    ASSERT_EQ(cloud_.streamedExchanges().size(), 2u);
    EXPECT_EQ(sentBody(0)["headers"]["v-eder-edodezoru-zerive-di"], "60000");
    EXPECT_EQ(sentBody(1)["headers"]["v-eder-edodezoru-zerive-di"], "58000");
    EXPECT_FALSE(cloud_.streamedExchanges()[0]->request().headers.contains("v-eder-edodezoru-zerive-di"))
        << "the budget travels in the proxy body only";
}

// Four ways for a scoped call to lose its owner, each in its own block with a fresh scope. All
// must end in the same expiry error, so callers need to recognise only one.
TEST_F(ProxyScoped, WithdrawalAndLapseCloseTheExchangeAndReportExpiry) {
    const QString expired = QStringLiteral("reference_request_expired|Reference request expired");
    {  // withdrawn while the proxy thinks
        // A QPointer turns null when the exchange object is destroyed, so the closing check below
        // can look at it at any time and take either destruction or a closed client as the end.
        QPointer<StreamedExchange> exchange;
        // The handler only remembers the exchange and sends no reply, which keeps the call pending
        // until the scope ends it.
        cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) { exchange = &e; });
        ProxyCallScope scope;
        scope.invalidated = std::make_shared<AsyncEvent>();
        auto call = start(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("chat"), scope));
        // Withdrawal has to come after the request has reached the fake; set earlier, the event
        // would exercise the last block's case, where nothing is sent.
        ASSERT_TRUE(rozi::test::spinUntil([&] { clock_->flush(); return bool(exchange); }));
        scope.invalidated->set();
        settle(*call);
        EXPECT_EQ(expiredCode(call->error()), expired);
        EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); }));
    }
    {  // the owner's budget runs out: the abort timer closes the exchange on time
        QPointer<StreamedExchange> exchange;
        cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) { exchange = &e; });
        // Five seconds on the test clock: after 4999 ms the call must still be pending, and the
        // one further millisecond must end it.
        const qint64 deadline = clock_->monotonicMs() + 5'000;
        ProxyCallScope scope;
        scope.remainingBudget = [this, deadline] { return Clock::Duration(deadline - clock_->monotonicMs()); };
        auto call = start(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("chat"), scope));
        ASSERT_TRUE(rozi::test::spinUntil([&] { clock_->flush(); return bool(exchange); }));
        clock_->advance(4'999ms);
        // Lets queued work run before the check; without it the call could look unfinished only
        // because nothing had been given a chance to complete it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(call->done());
        clock_->advance(1ms);
        settle(*call);
        EXPECT_EQ(expiredCode(call->error()), expired);
        EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); }));
    }
    {  // no longer current when the answer arrives: no answer is handed back
        bool current = true;
        cloud_.setStreamRoute(usPath(), [&current](StreamedExchange &e) {
            // The flag flips while the request is being served, so the call was current when it
            // was sent and is not when the 200 arrives. Only a check made after the answer can
            // catch this.
            current = false;
            e.reply(200, R"({"choices":[]})");
        });
        ProxyCallScope scope;
        scope.isCurrent = [&current] { return current; };
        auto call = start(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("chat"), scope));
        settle(*call);
        EXPECT_EQ(expiredCode(call->error()), expired);
    }
    {  // already withdrawn: nothing is sent
        // Exchanges of the earlier blocks are still in the list, so the check compares against
        // this count and not against zero.
        const auto sent = cloud_.streamedExchanges().size();
        ProxyCallScope scope;
        scope.invalidated = std::make_shared<AsyncEvent>();
        // The event is set before the call starts, so the call must look at its state and not just
        // wait for a later signal.
        scope.invalidated->set();
        auto call = start(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("chat"), scope));
        settle(*call);
        EXPECT_EQ(expiredCode(call->error()), expired);
        EXPECT_EQ(cloud_.streamedExchanges().size(), sent);
    }
}

// A scope must not disguise the server's own refusal as expiry. The 400 carries the code
// prompt_too_large, and the caller gets that code with the fixed user text in place of the
// server's "big".
TEST_F(ProxyScoped, ServedErrorsOfAScopedCallKeepTheirType) {
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        e.reply(400, R"({"error":{"message":"big","details":{"code":"prompt_too_large"}}})");
    });
    ProxyCallScope scope;
    // The scope is present but stays current throughout, so the scoped path is taken without ever
    // expiring.
    scope.isCurrent = [] { return true; };
    auto call = start(FirebaseProxyServiceBase::proxyPortkey(chatBody(), referenceHeaders("chat"), scope));
    settle(*call);
    EXPECT_EQ(expiredCode(call->error()), QStringLiteral("prompt_too_large|This request is too large to process."));
}

TEST_F(ProxyScoped, MailProxyBodyAndAnswers) {
    const QString mailPath = QStringLiteral("/us-central1/proxyMailerHttp");
    // Starts from a copy of the current configuration, so just this function's address changes and
    // the other entries stay as they were.
    DeploymentConfig config = DeploymentConfig::current();
    config.httpFunctionsDefault[QStringLiteral("proxyMailerHttp")] = cloud_.origin().toString() + mailPath;
    DeploymentConfig::setCurrent(config);
    cloud_.setStreamRoute(mailPath, [](StreamedExchange &e) { e.reply(200, R"({"success":true})"); });
    const json answer = run(FirebaseProxyService::proxyMailer(ordered_json{{"to", "a@example.com"}}));
    EXPECT_EQ(answer, json({{"success", true}}));
    // Compares raw text, so the order of the keys counts as well as their values. ordered_json
    // keeps insertion order; a sorted json object would put "body" first and fail here.
    EXPECT_EQ(cloud_.streamedExchanges()[0]->request().body.toStdString(),
              R"({"service":"mailersend","endpoint":"/email","method":"POST","body":{"to":"a@example.com"}})");

    // A 200 whose JSON is not an object does not throw; the caller receives an error object
    // instead.
    cloud_.setStreamRoute(mailPath, [](StreamedExchange &e) { e.reply(200, R"([1,2])"); });
    EXPECT_EQ(run(FirebaseProxyService::proxyMailer(ordered_json::object())), json({{"error", "Invalid response format"}}));

    cloud_.setStreamRoute(mailPath, [](StreamedExchange &e) {
        // The refusal has to surface as a typed error that keeps both the status and the
        // machine-readable reason, so a caller can tell this policy from any other 403.
        e.reply(403, R"({"error":"Team policy","reason":"org-recap-emails-disabled"})");
    });
    auto refused = start(FirebaseProxyService::proxyMailer(ordered_json::object()));
    finish(*refused);
    try {
        std::rethrow_exception(refused->error());
    } catch (const ProxyServedError &e) {
        EXPECT_EQ(e.statusCode(), 403);
        EXPECT_EQ(e.reason(), std::optional<QString>(QStringLiteral("org-recap-emails-disabled")));
    }
}

TEST(ProxyNetworkErrors, OnlySocketFailuresBecomeTheNetworkError) {
    // Runs the mapper and reports what came out. ProxyTransportOutcome is caught ahead of
    // std::exception and gets a prefix, so the expectations can tell an outcome that kept its type
    // from one that was reduced to plain text.
    const auto mapped = [](std::exception_ptr error) -> QString {
        try {
            FirebaseProxyService::rethrowMappingNetworkErrors(std::move(error));
        } catch (const ProxyTransportOutcome &e) {
            return QStringLiteral("transport|") + QString::fromUtf8(e.what());
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    };
    // A socket failure and a functions error with code "unavailable" both give the same user text,
    // and their own details ("reset", "refused") are dropped.
    EXPECT_EQ(mapped(std::make_exception_ptr(SocketException(QStringLiteral("reset")))),
              QStringLiteral("Network error - please check your connection"));
    EXPECT_EQ(mapped(std::make_exception_ptr(firebase::FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("refused")))),
              QStringLiteral("Network error - please check your connection"));
    // ProxyUnreachable also concerns the network but must pass through with its type, as the
    // "transport|" prefix proves; an unrelated runtime_error likewise keeps its own text.
    EXPECT_EQ(mapped(std::make_exception_ptr(ProxyUnreachable(QStringLiteral("x")))), QStringLiteral("transport|Proxy unreachable: x"));
    EXPECT_EQ(mapped(std::make_exception_ptr(std::runtime_error("other"))), QStringLiteral("other"));
}

}  // namespace
