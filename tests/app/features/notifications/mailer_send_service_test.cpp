// The e-mail change notice through a scripted mail proxy, in virtual time: its request body, the
// retries (1 s, then 2 s), the answers that are never retried, and that no failure reaches the caller.
#include "features/notifications/mailer_send_service.h"

#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "core/config/deployment_config.h"
#include "features/local_ai/llm_transport_errors.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <variant>

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// One scripted proxy answer: an answer object or a failure to throw.
using Step = std::variant<json, std::exception_ptr>;

std::exception_ptr served(int status, const char *reason = nullptr) {
    return std::make_exception_ptr(
        ProxyServedError(status, QStringLiteral("refused"), reason ? std::optional<QString>(QString::fromLatin1(reason)) : std::nullopt));
}

json successAnswer() { return json{{"success", true}}; }

class MailerSend : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.mailSenderName = "Rozi";
        config.mailNoReplyAddress = "no-reply@rozi.test";
        config.mailSupportAddress = "help@rozi.test";
        DeploymentConfig::setCurrent(config);
    }
    void TearDown() override { DeploymentConfig::resetToBuiltIn(); }

    MailerSendService::MailProxy scripted() {
        return [this](ordered_json body) -> QCoro::Task<json> {
            bodies.push_back(body);
            attemptTimes.push_back(clock->now());
            Step step = steps.empty() ? Step(successAnswer()) : steps.front();
            if (!steps.empty()) steps.pop_front();
            if (auto *failure = std::get_if<std::exception_ptr>(&step)) std::rethrow_exception(*failure);
            co_return std::get<json>(step);
        };
    }

    bool send(MailerSendService &mailer, const QString &address) {
        return rozi::test::runTaskAdvancing(mailer.sendEmail(address), [this] { clock->advance(250ms); });
    }

    ScopedVirtualClock clock;
    std::deque<Step> steps;
    std::vector<ordered_json> bodies;
    std::vector<QDateTime> attemptTimes;
};

TEST_F(MailerSend, TheNoticeGoesToTheOldAddressFromTheProductsSender) {
    MailerSendService mailer(scripted());
    EXPECT_TRUE(send(mailer, "old@example.com"));
    ASSERT_EQ(bodies.size(), 1u);
    const ordered_json &body = bodies.front();
    EXPECT_EQ(body["from"], (ordered_json{{"email", "no-reply@rozi.test"}, {"name", "Rozi"}}));
    EXPECT_EQ(body["to"], ordered_json::array({{{"email", "old@example.com"}}}));
    EXPECT_EQ(body["subject"], "Email change requested for your Rozi account");
    EXPECT_FALSE(body.contains("template_id"));
    EXPECT_FALSE(body.contains("personalization"));
    const QString html = QString::fromStdString(body["html"].get<std::string>());
    for (const char *part : {"<p>Hi,</p>", "<strong>not changed yet</strong>", "verification link sent to the new address is clicked.",
                             "<li>Sign in with your current email and password.</li>",
                             "<li>Change your password immediately in Account Settings.</li>", "href=\"mailto:help@rozi.test\"",
                             "if you need help securing your account.", "If this was you, no action is needed.", "The Rozi Team"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << part;
    // The steps come in their order.
    EXPECT_LT(html.indexOf("Sign in with your current"), html.indexOf("Change your password"));
    EXPECT_LT(html.indexOf("Change your password"), html.indexOf("mailto:"));
}

// Which answers are tried again, how often and how far apart; every failure answers false.
TEST_F(MailerSend, FailedAttemptsAreRetriedTwiceExceptPermanentOnes) {
    struct Case {
        const char *name;
        std::vector<Step> script;
        bool sent;
        size_t attempts;
        const char *log;
    };
    const Case cases[] = {
        {"server error then success", {served(500), served(503)}, true, 3, "Email sent successfully via proxy after 3 attempts"},
        {"answer without success", {json{{"success", false}}, json::object(), json{{"error", "Invalid response format"}}}, false, 3,
         "Final attempt failed after 3 tries"},
        {"network failure", {std::make_exception_ptr(std::runtime_error("Network error - please check your connection"))}, true, 2,
         "Attempt 1 failed, retrying in 1s"},
        {"unprocessable", {served(422)}, false, 1, "Permanent failure — not retrying"},
        {"bad request", {served(400)}, false, 1, "Permanent failure — not retrying"},
        {"organisation refusal", {served(403, "org-recap-emails-disabled")}, false, 1, "Error sending email"},
        {"other refusal", {served(403), served(403), served(403)}, false, 3, "Final attempt failed after 3 tries"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        steps.assign(c.script.begin(), c.script.end());
        bodies.clear();
        attemptTimes.clear();
        MailerSendService mailer(scripted());
        rozi::test::ScopedLogCapture logs;
        EXPECT_EQ(send(mailer, "old@example.com"), c.sent);
        EXPECT_EQ(bodies.size(), c.attempts);
        EXPECT_TRUE(logs->contains(c.log));
        if (!c.sent) {
            EXPECT_TRUE(logs->contains("Error sending email"));
        }
        // The waits double: 1 s after the first failure, 2 s after the second.
        if (attemptTimes.size() >= 2) {
            EXPECT_GE(attemptTimes[0].msecsTo(attemptTimes[1]), 1000);
            EXPECT_LT(attemptTimes[0].msecsTo(attemptTimes[1]), 2000);
        }
        if (attemptTimes.size() == 3) {
            EXPECT_GE(attemptTimes[1].msecsTo(attemptTimes[2]), 2000);
            EXPECT_LT(attemptTimes[1].msecsTo(attemptTimes[2]), 3000);
        }
    }
}

// A mailer closed during a wait between attempts sends nothing more and reports the notice unsent.
TEST_F(MailerSend, AMailerClosedBetweenAttemptsStopsTrying) {
    steps = {served(500), served(500)};
    auto mailer = std::make_unique<MailerSendService>(scripted());
    QCoro::Task<bool> sending = mailer->sendEmail("old@example.com");
    ASSERT_EQ(bodies.size(), 1u);
    mailer.reset();
    EXPECT_FALSE(rozi::test::runTaskAdvancing(std::move(sending), [this] { clock->advance(250ms); }));
    EXPECT_EQ(bodies.size(), 1u);
}

}  // namespace
