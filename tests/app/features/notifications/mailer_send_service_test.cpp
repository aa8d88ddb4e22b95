// The e-mail change notice through a scripted mail proxy, in virtual time: its request body, the
// retries (1 s, then 2 s), the answers that are never retried, and that no failure reaches the caller.
#include "features/notifications/mailer_send_service.h"

#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "shell/session_merger_wiring.h"
#include "support/log_capture.h"
#include "support/recap_email_sources_twin.h"
#include "support/run_task.h"
#include "core/config/deployment_config.h"
#include "l10n/localization_manager.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <optional>
#include <variant>

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// One scripted proxy answer: an answer object or a failure to throw.
using Step = std::variant<json, std::exception_ptr>;

// Builds a refusal by the proxy with its HTTP status. Without a reason the error carries nullopt,
// not an empty text, and the cases below depend on that difference for 403. Held as an
// exception_ptr, the error keeps its own type until the script throws it.
std::exception_ptr served(int status, const char *reason = nullptr) {
    return std::make_exception_ptr(
        MailProxyError(status, reason ? std::optional<QString>(QString::fromLatin1(reason)) : std::nullopt, "Exception: refused"));
}

// The body has to say success: true. An answer that arrives without it counts as a failed attempt
// in the retry cases.
json successAnswer() { return json{{"success", true}}; }

class MailerSend : public ::testing::Test {
protected:
    void SetUp() override {
        // The deployment configuration is shared by the whole process. Each test starts from the
        // built-in one, and TearDown puts that back so these addresses do not reach other tests.
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.mailSenderName = "Rozi";
        config.mailNoReplyAddress = "no-reply@rozi.test";
        config.mailSupportAddress = "help@rozi.test";
        DeploymentConfig::setCurrent(config);
    }
    void TearDown() override { DeploymentConfig::resetToBuiltIn(); }

    // Plays one step per attempt. When the script is used up, further attempts succeed, so a
    // script lists only what comes before the success: two failures followed by nothing means
    // three attempts and a sent mail.
    MailerSendService::MailProxy scripted() {
        return [this](ordered_json body) -> QCoro::Task<json> {
            // Body and time are stored before the step is played, so failed attempts are counted
            // and timed too.
            bodies.push_back(body);
            attemptTimes.push_back(clock->now());
            // Copied out of the queue, because pop_front() destroys the element on the next line.
            Step step = steps.empty() ? Step(successAnswer()) : steps.front();
            if (!steps.empty()) steps.pop_front();
            // Thrown inside the coroutine, so the mailer meets it on awaiting the proxy, as it
            // would a real failure.
            if (auto *failure = std::get_if<std::exception_ptr>(&step)) std::rethrow_exception(*failure);
            co_return std::get<json>(step);
        };
    }

    // Moves virtual time on in steps of 250 ms while the task runs, so the waits between attempts
    // pass without real delay. Measured gaps are therefore only as fine as one step.
    bool send(MailerSendService &mailer, const QString &address) {
        return rozi::test::runTaskAdvancing(mailer.sendEmail(address), [this] { clock->advance(250ms); });
    }

    ScopedVirtualClock clock;
    std::deque<Step> steps;
    std::vector<ordered_json> bodies;
    std::vector<QDateTime> attemptTimes;
};

TEST_F(MailerSend, TheNoticeGoesToTheOldAddressFromTheProductsSender) {
    // The change notice needs none of the recap sources, so an empty script will do. The argument
    // itself cannot be left null, as the constructor refuses that.
    MailerSendService mailer(scripted(), RecapEmailSourcesTwin::Script{});
    EXPECT_TRUE(send(mailer, "old@example.com"));
    ASSERT_EQ(bodies.size(), 1u);
    const ordered_json &body = bodies.front();
    // An ordered_json object compares its keys in order, so email has to come before name here.
    EXPECT_EQ(body["from"], (ordered_json{{"email", "no-reply@rozi.test"}, {"name", "Rozi"}}));
    EXPECT_EQ(body["to"], ordered_json::array({{{"email", "old@example.com"}}}));
    EXPECT_EQ(body["subject"], "Email change requested for your Rozi account");
    // The notice brings its own HTML. Template and personalization belong to the recap mail.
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
    // Together with the line above this fixes the whole order: sign in, change the password, then
    // write to support.
    EXPECT_LT(html.indexOf("Change your password"), html.indexOf("mailto:"));
}

// Which answers are tried again, how often and how far apart; every failure answers false.
TEST_F(MailerSend, FailedAttemptsAreRetriedTwiceExceptPermanentOnes) {
    struct Case {
        const char *name;
        // Steps for the first attempts; a shorter script than the number of attempts ends in
        // success.
        std::vector<Step> script;
        bool sent;
        size_t attempts;
        const char *log;
    };
    // Three attempts are the limit. 500 and 503 are used up, so the third attempt succeeds. A 422
    // or 400 ends after one attempt. A 403 depends on its reason: with org-recap-emails-disabled
    // it ends at once, while without a reason it is tried three times. Answers lacking success:
    // true are tried again like server errors.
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
        // Replaces the queue, so steps that an earlier case left unplayed cannot leak into this
        // one.
        steps.assign(c.script.begin(), c.script.end());
        bodies.clear();
        attemptTimes.clear();
        MailerSendService mailer(scripted(), RecapEmailSourcesTwin::Script{});
        rozi::test::ScopedLogCapture logs;
        // The result is a plain false even when the proxy threw; an exception leaving sendEmail()
        // would fail the case here.
        EXPECT_EQ(send(mailer, "old@example.com"), c.sent);
        EXPECT_EQ(bodies.size(), c.attempts);
        EXPECT_TRUE(logs->contains(c.log));
        if (!c.sent) {
            EXPECT_TRUE(logs->contains("Error sending email"));
        }
        // The waits double: 1 s after the first failure, 2 s after the second.
        if (attemptTimes.size() >= 2) {
            // The lower bound catches a retry that comes too early. The upper one leaves room for
            // the 250 ms steps and still tells a 1 s wait from a 2 s one.
            EXPECT_GE(attemptTimes[0].msecsTo(attemptTimes[1]), 1000);
            EXPECT_LT(attemptTimes[0].msecsTo(attemptTimes[1]), 2000);
        }
        // Only cases with three attempts have a second wait to measure.
        if (attemptTimes.size() == 3) {
            EXPECT_GE(attemptTimes[1].msecsTo(attemptTimes[2]), 2000);
            EXPECT_LT(attemptTimes[1].msecsTo(attemptTimes[2]), 3000);
        }
    }
}

// A mailer closed during a wait between attempts sends nothing more and reports the notice unsent.
TEST_F(MailerSend, AMailerClosedBetweenAttemptsStopsTrying) {
    // Two failures, so a mailer that wrongly went on would play the second step and add a second
    // body.
    steps = {served(500), served(500)};
    auto mailer = std::make_unique<MailerSendService>(scripted(), RecapEmailSourcesTwin::Script{});
    QCoro::Task<bool> sending = mailer->sendEmail("old@example.com");
    // The task starts running when it is called, so the first attempt is already made and refused.
    // The mailer is now in its 1 s wait, because virtual time has not moved yet.
    ASSERT_EQ(bodies.size(), 1u);
    // Destroys the mailer while its coroutine is suspended. The task held in sending lives on, so
    // after the wait the code must learn that its mailer is gone before it uses any member.
    mailer.reset();
    // Time runs on past the wait, so the coroutine does resume; it ends with false instead of
    // hanging.
    EXPECT_FALSE(rozi::test::runTaskAdvancing(std::move(sending), [this] { clock->advance(250ms); }));
    EXPECT_EQ(bodies.size(), 1u);
}

TEST(MailerSendServiceSources, AMailerWithoutItsRecapSourcesIsRefused) {
    const MailerSendService::MailProxy proxy = [](ordered_json) -> QCoro::Task<nlohmann::json> { co_return nlohmann::json::object(); };
    // Refused when the mailer is built, not at the first recap that would need the sources.
    EXPECT_THROW(MailerSendService(proxy, nullptr), std::invalid_argument);
}

// ---- the recap e-mail

class RecapMail : public MailerSend {
protected:
    void SetUp() override {
        // Has to run first: it installs a configuration built from the defaults and would
        // overwrite the recap settings. The fields below are then added to the current
        // configuration, and the inherited TearDown resets them all.
        MailerSend::SetUp();
        DeploymentConfig config = DeploymentConfig::current();
        config.mailRecapTemplateId = "standard00000001";
        config.mailRecapTemplateIdUnbranded = "unbranded0000001";
        config.webAppOrigin = "https://app.rozi.test";
        DeploymentConfig::setCurrent(config);
    }
    // The functions read the fixture's members when they are called, not when the mailer is built,
    // so a test can turn the policy or the sync on or off between two sends of the same mailer.
    RecapEmailSourcesTwin::Script sources() {
        RecapEmailSourcesTwin::Script s;
        s.uid = [this] { return uid; };
        s.accountEmail = [] { return QStringLiteral("ada@example.com"); };
        s.userDocument = [this](QString) -> QCoro::Task<std::optional<ordered_json>> {
            std::optional<ordered_json> copy = userDoc;  // co_return would move the member out
            co_return copy;
        };
        s.cloudSyncEnabled = [this] { return syncOn; };
        s.recapEmailsDisabledByPolicy = [this] { return policyOff; };
        s.chat = [this](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<ordered_json> {
            // Counts the loads, so the tests can tell a chat read from storage from one that the
            // request brought along.
            ++chatLoads;
            co_return ordered_json::parse(R"([{"type":"qa","question":"Q?","answer":"A.","timestamp":1}])");
        };
        // Wraps the recap in a single paragraph block, which keeps the parsing of summaries out of
        // these tests.
        s.summaryParts = [](const QString &recap) { return ordered_json::array({{{"type", "paragraph"}, {"content", recap.toStdString()}}}); };
        // No window on screen: the catalogue of the user's language.
        s.texts = [] { return LocalizationManager::currentOrEnglish(); };
        return s;
    }
    // A total failure is thrown through this helper to the test; a skip comes back as an outcome
    // whose sent is false.
    MailerSendService::RecapSendOutcome sendRecap(MailerSendService &mailer, ordered_json request) {
        return rozi::test::runTaskAdvancing(mailer.sendRecapEmail(std::move(request)), [this] { clock->advance(250ms); });
    }
    // The request leaves out structured_conversations, so the chat has to be loaded through the
    // sources. The minutes contain markup to show the escaping, and session_firebase_id is the id
    // that ends up in the session link.
    static ordered_json request() {
        return ordered_json::parse(R"({"title": "Weekly sync", "date": "2024-03-04T09:15:00", "duration": 30,
            "recap": "All good", "meeting_minutes": "<script>alert(1)</script>", "user_todos": [{"text": "Send deck"}],
            "session_firebase_id": "cloud-7"})");
    }

    QString uid = "u1";
    // The blank entry between the commas has to be dropped, and the spaces around it too: this
    // text holds two addresses, not three.
    std::optional<ordered_json> userDoc = ordered_json{{"recapEmail", "a@x.test, ,b@x.test"}, {"detailedNotesEmail", true}};
    bool syncOn = true;
    bool policyOff = false;
    int chatLoads = 0;
};

TEST_F(RecapMail, GoesToEachRecapAddressWithTheTemplateData) {
    MailerSendService mailer(scripted(), sources());
    const auto outcome = sendRecap(mailer, request());
    EXPECT_TRUE(outcome.sent);
    // Each address gets a request of its own, so one recipient does not see the other.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["to"], ordered_json::array({{{"email", "a@x.test"}}}));
    EXPECT_EQ(bodies[1]["to"], ordered_json::array({{{"email", "b@x.test"}}}));
    const ordered_json &body = bodies[0];
    EXPECT_EQ(body["subject"], "Rozi Session Recap: Weekly sync");
    EXPECT_EQ(body["template_id"], "standard00000001");
    const ordered_json &data = body["personalization"][0]["data"];
    // The personalization names the same address as the recipient of that request.
    EXPECT_EQ(body["personalization"][0]["email"], "a@x.test");
    // The one date of the request, 2024-03-04T09:15:00, is split into a day and a start time.
    EXPECT_EQ(data["date"], "Mar 4, 2024");
    EXPECT_EQ(data["start_time"], "9:15 AM");
    EXPECT_EQ(data["duration"], "30 minutes");
    EXPECT_EQ(data["meeting_title"], "Weekly sync");
    // Put together from the configured web origin and the request's session_firebase_id, cloud-7.
    EXPECT_EQ(data["session_url"], "https://app.rozi.test/#/session/cloud-7");
    EXPECT_EQ(data["has_session_url"], true);
    EXPECT_EQ(data["has_conversation"], true);  // loaded from the persisted chat
    // The chat is loaded once for the recap and not once for each of the two mails.
    EXPECT_EQ(chatLoads, 1);
    EXPECT_EQ(data["detailed_minutes_parts"][0]["content"], "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(data["section_titles"]["conversation"], "Conversation with Rozi");
    EXPECT_EQ(data["no_todos_message"], "No to-dos for this session");
    EXPECT_EQ(data["has_todos"], true);
    EXPECT_EQ(data["include_detailed_notes"], true);
    // back() gives the value of the key inserted last, which means something only because
    // ordered_json keeps the order of insertion.
    EXPECT_EQ(data.back(), true);  // added last
}

// The template prints its data as written, so the title and the to-dos that a meeting, a calendar
// or a model wrote reach its HTML escaped, as the minutes and the chat do; the subject line is no
// HTML and keeps the title as written.
TEST_F(RecapMail, TitleAndToDosReachTheTemplateEscaped) {
    struct Case {
        const char *name;
        const char *title;
        const char *todo;
        const char *meetingTitle;
        const char *todoText;
    };
    // The ampersand has to be replaced before the angle brackets: the other way round, <b> would
    // first become &lt;b&gt; and then &amp;lt;b&amp;gt;. Text that already looks escaped gets no
    // special treatment, so &lt; becomes &amp;lt;. Double quotes stay as they are.
    const Case cases[] = {
        {"markup_and_remote_image", R"(<b>x</b><img src="http://127.0.0.1:9/seen.png">)", "<i>Send</i> deck",
         R"(&lt;b&gt;x&lt;/b&gt;&lt;img src="http://127.0.0.1:9/seen.png"&gt;)", "&lt;i&gt;Send&lt;/i&gt; deck"},
        {"ampersand_first", "Q&A &lt;", "R&D", "Q&amp;A &amp;lt;", "R&amp;D"},
        {"plain", "Weekly sync", "Send deck", "Weekly sync", "Send deck"},
    };
    // One address, so each case makes exactly one request.
    userDoc = ordered_json{{"recapEmail", "a@x.test"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bodies.clear();
        MailerSendService mailer(scripted(), sources());
        ordered_json r = request();
        r["title"] = c.title;
        // Id, text and due date all carry markup or could, which shows that the escaping is chosen
        // field by field: the two shown texts are escaped and the id is passed on unchanged.
        r["user_todos"] = ordered_json::array({{{"id", "t<1>"}, {"text", c.todo}, {"dueDate", "<b>Friday</b>"}, {"completed", false}}});
        sendRecap(mailer, r);
        ASSERT_EQ(bodies.size(), 1u);
        const ordered_json &data = bodies[0]["personalization"][0]["data"];
        EXPECT_EQ(data["meeting_title"], std::string(c.meetingTitle));
        // The same title as in the data, but unescaped: entities would be shown literally in a
        // subject line.
        EXPECT_EQ(bodies[0]["subject"], std::string("Rozi Session Recap: ") + c.title);
        const ordered_json &todo = data["todos"][0];
        EXPECT_EQ(todo["text"], std::string(c.todoText));
        EXPECT_EQ(todo["dueDate"], std::string("&lt;b&gt;Friday&lt;/b&gt;"));
        EXPECT_EQ(todo["id"], "t<1>") << "the to-do's id is no text of the mail";
        EXPECT_EQ(todo["completed"], false);
    }
}

TEST_F(RecapMail, SkipsAndRefusalsAreQuietAndOnlyATotalFailureThrows) {
    struct Case {
        const char *name;
        std::optional<ordered_json> userDoc;
        bool policyOff;
        std::vector<Step> script;
        bool sent;
        size_t attempts;
        bool throws;
        const char *log;
    };
    // A missing user document gives no address at all, while an empty one falls back to the
    // account address. A list of nothing but commas and blanks does not fall back. A policy
    // refusal at the second address keeps the first mail as sent. A single 422 leaves 0 of 1 sent
    // and throws, whereas 1 of 2 is reported as sent.
    const Case cases[] = {
        {"no_user_document", std::nullopt, false, {}, false, 0, false, "No valid email addresses available for sending recap"},
        {"only_commas", ordered_json{{"recapEmail", " , ,"}}, false, {}, false, 0, false, "No valid email addresses available"},
        {"account_address", ordered_json::object(), false, {}, true, 1, false, "Using account email for recap"},
        {"team_policy", ordered_json{{"recapEmail", "a@x.test"}}, true, {}, false, 0, false, "Recap email skipped by Team policy"},
        {"refused_at_the_second", ordered_json{{"recapEmail", "a@x.test,b@x.test"}}, false,
         {successAnswer(), served(403, "org-recap-emails-disabled")}, true, 2, false, "Recap email skipped by Team policy"},
        {"unprocessable_everywhere", ordered_json{{"recapEmail", "a@x.test"}}, false, {served(422)}, false, 1, true,
         "Failed to send any recap emails (0/1)"},
        {"some_sent", ordered_json{{"recapEmail", "a@x.test,b@x.test"}}, false, {successAnswer(), served(422)}, true, 2, false,
         "Some recap emails sent successfully (1/2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        userDoc = c.userDoc;
        // With the policy on, the recap is skipped before the proxy is called, hence 0 attempts.
        // In the case refused at the second address the policy is off here and the refusal comes
        // from the proxy.
        policyOff = c.policyOff;
        steps.assign(c.script.begin(), c.script.end());
        bodies.clear();
        MailerSendService mailer(scripted(), sources());
        rozi::test::ScopedLogCapture logs;
        if (c.throws) {
            // Only the case in which no address was served and no policy refused it gets here.
            EXPECT_THROW(sendRecap(mailer, request()), std::runtime_error);
        } else {
            EXPECT_EQ(sendRecap(mailer, request()).sent, c.sent);
        }
        EXPECT_EQ(bodies.size(), c.attempts);
        EXPECT_TRUE(logs->contains(c.log));
    }
}

TEST_F(RecapMail, WithSyncOffThereIsNoSessionLinkAndAnUnbrandedAccountGetsItsTemplate) {
    syncOn = false;
    userDoc = ordered_json{{"recapEmail", "a@x.test"}, {"removeRecapBranding", true}};
    MailerSendService mailer(scripted(), sources());
    ordered_json r = request();
    // Present but empty: the request says there was no conversation. The mail then has none, and
    // the stored chat is not loaded to fill it.
    r["structured_conversations"] = ordered_json::array();
    sendRecap(mailer, r);
    ASSERT_EQ(bodies.size(), 1u);
    const ordered_json &data = bodies[0]["personalization"][0]["data"];
    // The key stays in the data with a null value, and has_session_url tells the template the same
    // as a flag.
    EXPECT_TRUE(data["session_url"].is_null());
    EXPECT_EQ(data["has_session_url"], false);
    EXPECT_EQ(data["has_conversation"], false);
    // This user document has no detailedNotesEmail, and a missing setting counts as off.
    EXPECT_EQ(data["include_detailed_notes"], false);
    EXPECT_EQ(chatLoads, 0);
    EXPECT_EQ(bodies[0]["template_id"], "unbranded0000001");
}

// The recap links the session only where the web app has a real address; a placeholder or a
// missing address of this build leaves the link out, and the mail still goes.
TEST_F(RecapMail, TheSessionLinkIsMailedOnlyForARealWebAppAddress) {
    const struct {
        const char *name;
        const char *origin;
        bool syncOn;
        const char *url;  // nullptr: no link
    } cases[] = {
        {"real address", "https://app.rozi.example", true, "https://app.rozi.example/#/session/cloud-7"},
        {"placeholder address", "https://app.rozi.invalid", true, nullptr},
        {"no address", "", true, nullptr},
        {"real address, sync off", "https://app.rozi.example", false, nullptr},
    };
    userDoc = ordered_json{{"recapEmail", "a@x.test"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bodies.clear();
        syncOn = c.syncOn;
        // Starts from the current configuration and changes only the origin, so the sender and the
        // template ids from SetUp stay in place.
        DeploymentConfig config = DeploymentConfig::current();
        config.webAppOrigin = QString::fromUtf8(c.origin);
        DeploymentConfig::setCurrent(config);
        MailerSendService mailer(scripted(), sources());
        EXPECT_TRUE(sendRecap(mailer, request()).sent);
        ASSERT_EQ(bodies.size(), 1u);
        // The data always comes from the first body, as bodies is cleared for each case and there
        // is one address.
        const ordered_json &data = bodies[0]["personalization"][0]["data"];
        if (c.url) {
            EXPECT_EQ(data["session_url"], c.url);
        } else {
            EXPECT_TRUE(data["session_url"].is_null()) << data["session_url"].dump();
        }
        // The flag must agree with the link, or the template would offer a button that leads
        // nowhere.
        EXPECT_EQ(data["has_session_url"], c.url != nullptr);
        // Searches the whole request as text, so a placeholder address would also be found outside
        // session_url.
        EXPECT_EQ(bodies[0].dump().find(".invalid"), std::string::npos) << "no placeholder address anywhere in the mail";
    }
}

// A merged session's recap goes through the App's mailer, as a session's own does.
TEST_F(RecapMail, AMergedSessionsRecapGoesThroughTheAppsMailer) {
    MailerSendService mailer(scripted(), sources());
    // Only the mailer is set here, and it is handed over as a plain pointer. The mailer is
    // declared before the merger, so it is destroyed after it.
    const std::shared_ptr<SessionMergeSources> merger = makeSessionMergeSources(SessionMergerServices{.mailer = &mailer});
    ASSERT_TRUE(merger);
    // nullopt means the recap was sent; a text would be the reason for a skip.
    EXPECT_EQ(rozi::test::runTaskAdvancing(merger->sendRecapEmail(request()), [this] { clock->advance(250ms); }), std::nullopt);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["to"], ordered_json::array({{{"email", "b@x.test"}}}));
    // A skip is answered with its reason, so the merge does not log it as sent.
    policyOff = true;
    // The same mailer and merger as before: the policy is read again for each recap.
    EXPECT_EQ(rozi::test::runTaskAdvancing(merger->sendRecapEmail(request()), [this] { clock->advance(250ms); }),
              std::optional<QString>("Your team has turned recap emails off."));
    // Still the two mails of the first recap, so the skipped one made no request.
    EXPECT_EQ(bodies.size(), 2u);
}

}  // namespace
