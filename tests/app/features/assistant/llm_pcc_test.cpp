// Private cloud compute on a machine without it: availability, the request life cycle with its
// "[PCC]" diagnostics, the scope checks, the grounded messages, and what a "pcc" gateway reports.
#include <gtest/gtest.h>
#include "runtime/service_registry.h"

#include "llm_gateway_fixture.h"
#include "support/log_capture.h"
#include "features/assistant/apple_pcc_service.h"
#include "core/ai/llm_exception.h"

using namespace llm_test;
using namespace std::chrono_literals;

namespace {

// Runs the service directly, without the gateway. GoogleTest builds a new fixture for each test,
// so the captured log starts fresh, while the request counter is static and carries over between
// tests.
class ApplePcc : public GatewayFixture {
protected:
    // Runs one request to its end (virtual time moves so its yield completes); the code it ended
    // with, or empty when it ended quietly.
    QString codeOf(ApplePccRequestScope scope, std::shared_ptr<AsyncEvent> stop = {}, std::function<void()> meanwhile = {}) {
        auto request = start(pcc_.streamRequest(QStringLiteral("summary"), {{"user", "hi"}}, std::move(scope), [](const QString &) {}, stop));
        // Must run between start and finish: the request is then waiting in its yield and virtual
        // time has not moved. Run after finish, a withdrawal or stop would reach a request that
        // had already ended.
        if (meanwhile) meanwhile();
        finish(*request, 1ms);
        try {
            // A null error means a quiet end and gives the empty code. Exceptions other than
            // ApplePccException are not caught here, so they fail the test instead of passing as a
            // code.
            if (request->error()) std::rethrow_exception(request->error());
        } catch (const ApplePccException &e) {
            return e.code();
        }
        return QString();
    }
    QStringList pccLines() { return logs_->lines.filter(QStringLiteral("[PCC]")); }

    rozi::test::ScopedLogCapture logs_;
    // Declared after logs_, so it is destroyed first, while the capture still exists.
    ApplePccService pcc_;
};

TEST_F(ApplePcc, AvailabilityAndEveryRequestEndUnsupportedWithOneLinePerEvent) {
    EXPECT_EQ(run(pcc_.availability()), QStringLiteral("unsupported"));
    ASSERT_EQ(pccLines().size(), 1);
    EXPECT_TRUE(pccLines()[0].contains(QStringLiteral("[PCC] provider=pcc event=availability status=unsupported duration_ms=0")));

    // The counter is shared by the whole process, so the test compares against a baseline instead
    // of a fixed number.
    const qint64 before = ApplePccService::requestCount();
    EXPECT_EQ(codeOf({}), QStringLiteral("unsupported"));
    EXPECT_EQ(codeOf({}), QStringLiteral("unsupported"));
    EXPECT_EQ(ApplePccService::requestCount(), before + 2);
    const QStringList lines = pccLines();
    // One availability line plus a start and an error line for each of the two requests: 1 + 2 * 2
    // = 5. Index 0 is availability, 1 and 2 the first request, 3 and 4 the second.
    ASSERT_EQ(lines.size(), 5);
    // A request's logged id is the counter after its own increment: with a baseline of 4 the ids
    // are 5 and 6.
    const QString first = QString::number(before + 1), second = QString::number(before + 2);
    EXPECT_TRUE(lines[1].contains("request=" + first + " operation=summary event=start duration_ms=0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("request=" + first + " operation=summary event=error duration_ms=0 code=unsupported"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains("request=" + second + " operation=summary event=start"));
    EXPECT_EQ(pcc_.runningRequests(), 0);

    // The App going to the background cancels nothing running, without a warning.
    pcc_.didChangeAppLifecycleState(AppLifecycle::hidden);
    // Lets work queued on the event loop run first, so that a warning logged from there would be
    // in the capture when it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(logs_->lines.filter(QStringLiteral("cancellation cleanup incomplete")).isEmpty());
}

// A scope holds a withdrawal event, a check that it is still current and a function giving the
// time left. A part left empty sets no limit, as the default scopes in the test above show by
// ending as unsupported.
TEST_F(ApplePcc, ScopesEndRequestsAsExpiredAndALeavingListenerCancelsQuietly) {
    struct Case {
        const char *name;
        std::function<ApplePccRequestScope(std::shared_ptr<AsyncEvent>)> scope;
        bool withdrawMeanwhile;  // the withdrawal arrives while the request yields
        bool stopListening;
        const char *code;        // empty: ended quietly
        const char *lastEvent;
    };
    // The scoped_and_current row is the control: all three parts are present and satisfied, and
    // the request still ends as unsupported. The expired codes in the other rows therefore come
    // from the one part each of them breaks.
    const Case cases[] = {
        {"no_longer_current", [](auto) { return ApplePccRequestScope{{}, [] { return false; }, {}}; }, false, false,
         "reference_request_expired", "event=error"},
        {"budget_spent", [](auto) { return ApplePccRequestScope{{}, {}, [] { return Clock::Duration(0); }}; }, false, false,
         "reference_request_expired", "event=error"},
        {"withdrawn_during_the_yield", [](auto withdrawn) { return ApplePccRequestScope{withdrawn, {}, {}}; }, true, false,
         "reference_request_expired", "event=error"},
        {"scoped_and_current", [](auto withdrawn) { return ApplePccRequestScope{withdrawn, [] { return true; }, [] { return Clock::Duration(5s); }}; },
         false, false, "unsupported", "event=error"},
        {"listener_left", [](auto withdrawn) { return ApplePccRequestScope{withdrawn, {}, {}}; }, false, true, "", "event=cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both events are new for each row, so a signal set in one row cannot end the request of
        // the next.
        auto withdrawn = std::make_shared<AsyncEvent>();
        auto stop = std::make_shared<AsyncEvent>();
        const QString code = codeOf(c.scope(withdrawn), stop, [&] {
            // The two signals end differently: a withdrawn scope raises the expired code, while a
            // stopped listener raises nothing and leaves only the cancelled line in the log.
            if (c.withdrawMeanwhile) withdrawn->set();
            if (c.stopListening) stop->set();
        });
        EXPECT_EQ(code, QString::fromUtf8(c.code));
        // The log grows across the rows, so only the last line belongs to this one.
        EXPECT_TRUE(pccLines().last().contains(QString::fromUtf8(c.lastEvent))) << pccLines().last().toStdString();
    }
    EXPECT_EQ(ApplePccService::errorCode(QStringLiteral("quota_reached")), QStringLiteral("quota_reached"));
    // A code outside the known set is folded into a general one, so free text does not pass
    // through as a code.
    EXPECT_EQ(ApplePccService::errorCode(QStringLiteral("something new")), QStringLiteral("pcc_error"));
    EXPECT_EQ(ApplePccService::operationFor(QStringLiteral("translation")), QStringLiteral("other"));
}

TEST(ApplePccGrounding, OneSystemMessageLeadsAndTheOthersKeepTheirOrder) {
    const std::vector<Message> grounded =
        addApplePccGroundingInstructions({{"system", "A"}, {"user", "B"}, {"system", "C"}, {"assistant", "D"}});
    // Four messages become three: A and C merge into the leading system message, then B and D
    // follow in their original order.
    ASSERT_EQ(grounded.size(), 3u);
    EXPECT_EQ(grounded[0].role, QStringLiteral("system"));
    EXPECT_EQ(grounded[0].content, QString::fromUtf8(ApplePccService::kGroundingText) + QStringLiteral("\n\nA\n\nC"));
    EXPECT_TRUE(grounded[0].content.startsWith(QStringLiteral("Follow the requested output format.")));
    // The match runs on into the first system text, which pins this sentence as the end of the
    // grounding text.
    EXPECT_TRUE(grounded[0].content.contains(QStringLiteral("return the requested JSON or XML without Markdown code fences.\n\nA")));
    EXPECT_EQ(grounded[1].content, QStringLiteral("B"));
    EXPECT_EQ(grounded[2].role, QStringLiteral("assistant"));
}

class PccGateway : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        run(controller_->select(AiProcessingMode::Pcc, true));
        // A fatal failure in SetUp keeps the test body from running on another route.
        ASSERT_EQ(Settings::instance().llmAPI(), QStringLiteral("pcc"));
    }
    static Request chat() {
        Request r;
        r.maxTokens = 100;
        r.messages = {{"system", "be brief"}, {"user", "hi"}};
        return r;
    }
    // The gateway's error for a whole answer, streamed answer or scoped answer.
    LLMException failure(std::unique_ptr<Started<QString>> task) {
        finish(*task, 1ms);
        try {
            if (task->error()) std::rethrow_exception(task->error());
        } catch (const LLMException &e) {
            // Returned by value, because the task that holds the exception is destroyed when this
            // function returns.
            return e;
        }
        ADD_FAILURE() << "no LLMException";
        // ADD_FAILURE does not leave the function, so a blank exception is returned and the
        // caller's own checks still run.
        return LLMException(QString(), false);
    }
};

TEST_F(PccGateway, RequestsFailAsUnavailableAndAnEndedScopeAsExpired) {
    auto service = run(LLMService::create());
    ASSERT_EQ(service->provider(), QStringLiteral("pcc"));
    LLMException missing = failure(start(service->sendRequestNoStream(QStringLiteral("chat"), chat())));
    EXPECT_EQ(missing.message(), QStringLiteral("Apple PCC is unavailable")) << "without the service the gateway says so itself";
    EXPECT_EQ(missing.code(), QStringLiteral("pcc_unsupported"));

    ApplePccService pcc;
    // The gateway object created earlier picks this up: the next request gets another message, so
    // the service is looked up per request and not fixed at creation.
    LLMService::setAppServices({.processing = controller_, .pcc = &pcc});

    LLMException whole = failure(start(service->sendRequestNoStream(QStringLiteral("chat"), chat())));
    // The code is the same with and without the service; only the message tells the cases apart.
    // Here the service's "unsupported" arrives with a "pcc_" prefix.
    EXPECT_EQ(whole.message(), QStringLiteral("Apple PCC request failed"));
    EXPECT_EQ(whole.code(), QStringLiteral("pcc_unsupported"));
    EXPECT_EQ(LlmErrorMessageResolver::kindForCode(whole.code()), QStringLiteral("pcc_unavailable"));

    auto buffer = std::make_shared<QString>();
    auto streamed = start(service->sendRequest(buffer, [] {}, QStringLiteral("chat"), chat()));
    finish(*streamed, 1ms);
    try {
        std::rethrow_exception(streamed->error());
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("pcc_unsupported"));
    }
    // A failed streamed request leaves the caller's buffer untouched.
    EXPECT_TRUE(buffer->isEmpty());

    LlmRequestScopeArgs ended;
    ended.isCurrent = [] { return false; };
    LLMException expired = failure(start(service->sendRequestNoStream(QStringLiteral("chat"), chat(), ended)));
    // The ended scope takes precedence over the unsupported platform, and its code arrives without
    // the "pcc_" prefix.
    EXPECT_EQ(expired.code(), QStringLiteral("reference_request_expired"));
}

}  // namespace
