// The webhook registry over a scripted callable client: what each callable is sent, the checks
// that refuse before any call, the texts a failure becomes, and how the list follows each change.
#include "features/notifications/webhook_controller.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/webhook_controller_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/toast_capture.h"

#include <firebase/errors.h>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using firebase::FirebaseFunctionsException;
using firebase::Map;
using firebase::Value;

namespace {

// One callable request, with its data kept so that tests can check which keys were sent and not
// only their values.
struct Call {
    QString name;
    Map data;
};

// GoogleTest builds a new fixture for each test, so the recorded calls, scripted answers and
// switches start fresh. Within one test they are shared by all controllers built from
// environment().
class WebhookRegistry : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read its members when called, so a test may change
    // `syncOn`, `answers` or `failures` after the controller exists.
    WebhookControllerTwin::Script environment() {
        WebhookControllerTwin::Script env;
        // Each call is recorded first, then takes one entry from the failure queue if there is
        // one, and only then looks up its answer. A null entry lets that call succeed, which makes
        // it possible to fail only a later one.
        env.call = [this](QString name, Map data) -> QCoro::Task<Map> {
            calls.push_back({name, data});
            if (!failures.empty()) {
                const std::exception_ptr failure = failures.front();
                failures.pop_front();
                if (failure) std::rethrow_exception(failure);
            }
            // A callable without a scripted answer returns an empty map and not an error.
            co_return answers.count(name) ? answers[name] : Map{};
        };
        env.cloudSyncEnabled = [this] { return syncOn; };
        env.invalidateEventCache = [this] { ++cacheClears; };
        env.copyToClipboard = [this](QString text) { clipboard = text; };
        return env;
    }
    // Builds a webhook as the callables return it. The secret is left out by default, so a test
    // has to ask for it explicitly.
    static Value webhookMap(const char *id, const char *url, qint64 createdMs, bool withSecret = false) {
        Map m{{"id", Value(id)}, {"url", Value(url)}, {"events", Value(QStringList{"session.ended"})}, {"createdAt", Value(createdMs)}};
        if (withSecret) m.set("signingSecret", Value("whsec_test_secret"));
        return Value(m);
    }

    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    std::vector<Call> calls;
    // Used up from the front, one entry per call, whatever the callable's name.
    std::deque<std::exception_ptr> failures;
    std::map<QString, Map> answers;
    bool syncOn = true;
    int cacheClears = 0;
    QString clipboard;
};

// Follows one list through fetch, create and update, because each step's expectations rest on what
// the step before left behind.
TEST_F(WebhookRegistry, CreateSendsNoEmptyNameReturnsTheSecretOnceAndKeepsTheNewestFirst) {
    answers["getWebhooks"] = Map{{"webhooks", Value(firebase::Array{webhookMap("old", "https://a.test/h", 1'000)})}};
    answers["createWebhook"] = Map{{"webhook", webhookMap("new", "https://hooks.test/webhook", 2'000, true)}};
    WebhookController controller(environment());
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(controller.fetchWebhooks());
    // The name is given but empty, which must be treated like no name when creating.
    const auto created = rozi::test::runTask(controller.createWebhook({"session.ended"}, QString(""), "https://hooks.test/webhook"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->signingSecret, "whsec_test_secret");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "createWebhook");
    // `name` is missing from the keys, so an empty name is not sent at all.
    EXPECT_EQ(calls[1].data.keys(), (QStringList{"url", "events"}));
    ASSERT_EQ(controller.webhooks().size(), 2u);
    // The new webhook was created at 2000 and the fetched one at 1000, so the new one comes first.
    EXPECT_EQ(controller.webhooks()[0].id, "new");
    // Of the two calls so far, the fetch leaves the event cache alone and only the creation clears
    // it.
    EXPECT_EQ(cacheClears, 1);
    // The secret is returned to the caller but must not appear in the log.
    EXPECT_FALSE(logs->contains("whsec_test_secret"));

    // The update always names the webhook's name, none included.
    answers["updateWebhook"] = Map{{"webhook", webhookMap("elsewhere", "https://b.test/h", 500)}};
    // This id is not in the local list, so the returned webhook is added to it. With its creation
    // time of 500 it sorts behind 2000 and 1000 and ends up last of three.
    EXPECT_TRUE(rozi::test::runTask(controller.updateWebhook({"todo.exported"}, "elsewhere", std::nullopt, "https://b.test/h")));
    EXPECT_EQ(calls.back().data.keys(), (QStringList{"id", "url", "events", "name"}));
    // The key is present with a null value, unlike in a creation, where a missing name drops the
    // key.
    EXPECT_TRUE(calls.back().data.value(u"name").isNull());
    EXPECT_TRUE(logs->contains("Webhook with ID elsewhere was not found in local list"));
    EXPECT_EQ(controller.webhooks().size(), 3u);
    EXPECT_EQ(controller.webhooks().back().id, "elsewhere");

    controller.copySecret(created->signingSecret);
    EXPECT_EQ(clipboard, "whsec_test_secret");
}

// A refused creation always raises a toast, but the error text is set only for a bad URL or an
// empty selection; it stays empty with sync off and for unknown events.
TEST_F(WebhookRegistry, ChecksRefuseBeforeAnyCall) {
    struct Case {
        const char *name;
        bool sync;
        QStringList events;
        const char *url;
        const char *toast;
        const char *error;  // the error text after a refused create
    } cases[] = {
        {"sync_off", false, {"session.ended"}, "https://h.test/w", "Error: Creating webhooks requires Cloud Sync to be enabled", ""},
        {"http", true, {"session.ended"}, "http://x", "Invalid URL: Webhook URL must use HTTPS", "Webhook URL must use HTTPS"},
        {"no_host", true, {"session.ended"}, "https://", "Invalid URL: Webhook URL must use HTTPS", "Webhook URL must use HTTPS"},
        {"no_events", true, {}, "https://h.test/w", "No Events Selected: At least one event must be selected",
         "At least one event must be selected"},
        {"unknown_event", true, {"session.ended", "bogus", "x.y"}, "https://h.test/w", "Invalid Events: Invalid events: bogus, x.y", ""},
    };
    // Each row gets its own controller, so no error text carries over from the row before. `calls`
    // is not cleared between rows, because it must stay empty through all of them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        syncOn = c.sync;
        toasts.reset();
        WebhookController controller(environment());
        EXPECT_FALSE(rozi::test::runTask(controller.createWebhook(c.events, std::nullopt, c.url)));
        EXPECT_TRUE(calls.empty());
        // In the unknown_event row the toast lists just the unknown names in their given order;
        // the valid session.ended is not among them.
        EXPECT_TRUE(toasts.texts().contains(c.toast)) << toasts.texts().join("|").toStdString();
        EXPECT_EQ(controller.errorText(), c.error);
    }
    // Deleting and testing still reach the cloud side with sync off.
    syncOn = false;
    WebhookController controller(environment());
    rozi::test::runTask(controller.deleteWebhook("w1"));
    rozi::test::runTask(controller.testWebhook("w1"));
    // The refused creations above added nothing, so these two calls are the only ones recorded.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "deleteWebhook");
    // One clearing for the deletion and the test together, and none from the refused creations.
    EXPECT_EQ(cacheClears, 1);
}

// The toast starts with "Error:" and not with the "Invalid URL:" of the controller's own check,
// which shows that the refusal came from the second check. Still no call goes out.
TEST_F(WebhookRegistry, ACapitalSchemePassesTheControllerButTheServiceRefusesIt) {
    WebhookController controller(environment());
    EXPECT_FALSE(rozi::test::runTask(controller.createWebhook({"session.ended"}, std::nullopt, "HTTPS://h.test/w")));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(toasts.texts().contains("Error: Webhook URL must use HTTPS"));
    // The refusal comes after the controller's checks have passed, so the loading state has to be
    // ended on this way out too.
    EXPECT_FALSE(controller.isLoading());
}

// The server did answer with a webhook, only without its secret. The creation counts as failed and
// the webhook is not added to the list.
TEST_F(WebhookRegistry, AMissingSecretFailsTheCreation) {
    answers["createWebhook"] = Map{{"webhook", webhookMap("new", "https://hooks.test/webhook", 2'000)}};
    WebhookController controller(environment());
    EXPECT_FALSE(rozi::test::runTask(controller.createWebhook({"session.ended"}, QString("Zapier"), "https://hooks.test/webhook")));
    EXPECT_TRUE(toasts.texts().contains("Error: Failed to create webhook: Server did not return a signing secret for the new webhook. "
                                        "This usually means Cloud Functions have not been redeployed yet."));
    EXPECT_TRUE(controller.webhooks().empty());
    // A name that is not empty is sent along, the counterpart to the creation with an empty one.
    EXPECT_EQ(calls[0].data.value(u"name").toString(), "Zapier");
}

// The same code can read differently by operation: not-found has its own text for a fetch and for
// an update, while a creation falls back to the general text with the message, "Failed to create
// webhook: gone".
TEST_F(WebhookRegistry, CallableFailuresBecomeTheirTexts) {
    struct Case {
        const char *code;
        const char *message;
        const char *fetch;
        const char *create;
        const char *update;
    } cases[] = {
        {"permission-denied", "no", "You do not have permission to fetch webhooks", "You do not have permission to create webhook",
         "You do not have permission to update webhook"},
        {"unauthenticated", "", "Authentication error. Please try signing out and signing back in.",
         "Authentication error. Please try signing out and signing back in.",
         "Authentication error. Please try signing out and signing back in."},
        {"not-found", "gone", "The requested webhook was not found", "Failed to create webhook: gone",
         "The webhook update function is not available. Please try again later."},
        {"invalid-argument", "", "Invalid data provided", "Invalid data provided", "Invalid data provided"},
        {"resource-exhausted", "", "Too many requests. Please try again later", "Maximum webhook limit reached or too many requests",
         "Too many requests. Please try again later"},
        {"internal", "Failed to fetch webhooks: boom", "Failed to fetch webhooks: Failed to fetch webhooks: boom",
         "Failed to create webhook: Failed to fetch webhooks: boom", "Failed to update webhook: Failed to fetch webhooks: boom"},
    };
    // In the internal row the message already starts with "Failed to fetch webhooks:", and the
    // prefix is still put in front, so the fetch text carries it twice.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const auto failure = std::make_exception_ptr(FirebaseFunctionsException(c.code, c.message));
        WebhookController controller(environment());
        // One failure for each of the three operations below, in the order fetch, create, update.
        failures = {failure, failure, failure};
        toasts.reset();
        rozi::test::runTask(controller.fetchWebhooks());
        EXPECT_EQ(controller.errorText(), c.fetch);
        EXPECT_FALSE(controller.isLoading());
        rozi::test::runTask(controller.createWebhook({"session.ended"}, std::nullopt, "https://h.test/w"));
        EXPECT_TRUE(toasts.texts().contains(QStringLiteral("Error: ") + c.create)) << toasts.texts().join("|").toStdString();
        // Some rows expect the same text for create and update, such as unauthenticated. Without
        // the reset, the creation's toast would satisfy the update's check.
        toasts.reset();
        rozi::test::runTask(controller.updateWebhook({"session.ended"}, "w1", std::nullopt, "https://h.test/w"));
        EXPECT_TRUE(toasts.texts().contains(QStringLiteral("Error: ") + c.update)) << toasts.texts().join("|").toStdString();
        // Leaves no unused failure behind for the next row if an operation made no call.
        failures.clear();
    }
}

// A list asked for before a newer one (another visit, another account) and answered after it: the
// newer answer stays on screen and the older one changes nothing.
TEST_F(WebhookRegistry, AnOlderListAnsweredAfterANewerOneChangesNothing) {
    // Holds back the answer to the first fetch until the test sets it.
    auto held = std::make_shared<AsyncEvent>();
    int fetches = 0;
    WebhookControllerTwin::Script env = environment();
    env.call = [held, &fetches](QString, Map) -> QCoro::Task<Map> {
        // Decided before the wait and kept in the coroutine: by the time the first call resumes,
        // `fetches` is already 2.
        const bool first = ++fetches == 1;
        if (first) co_await *held;
        const char *id = first ? "adas" : "bobs";
        co_return Map{{"webhooks", Value(firebase::Array{webhookMap(id, "https://a.test/h", 1'000)})}};
    };
    WebhookController controller(std::move(env));
    // Runs up to the held answer and stays pending, so the next fetch overtakes it.
    QCoro::Task<void> older = controller.fetchWebhooks();
    rozi::test::runTask(controller.fetchWebhooks());
    ASSERT_EQ(controller.webhooks().size(), 1u);
    EXPECT_EQ(controller.webhooks()[0].id, "bobs");
    // Loading has ended although the older fetch is still open; the state follows the newest
    // request.
    EXPECT_FALSE(controller.isLoading());
    held->set();
    // The late "adas" answer arrives here and must neither replace "bobs" nor touch the loading
    // state.
    rozi::test::runTask(std::move(older));
    ASSERT_EQ(controller.webhooks().size(), 1u);
    EXPECT_EQ(controller.webhooks()[0].id, "bobs");
    EXPECT_FALSE(controller.isLoading());
}

TEST(WebhookRecords, ReadTheCallablesMapsWithTheirDefaults) {
    // With virtual time standing still, the default creation time can be compared exactly with
    // now().
    ScopedVirtualClock clock;
    const Webhook w = Webhook::fromMap(Map{{"id", Value("w1")}, {"url", Value("https://h.test/x")}, {"signingSecret", Value("s")}});
    // A missing `enabled` reads as true and missing events as an empty list.
    EXPECT_TRUE(w.enabled);
    EXPECT_TRUE(w.events.isEmpty());
    EXPECT_EQ(w.createdAt, clock->now());
    EXPECT_EQ(w.displayName(), "https://h.test/x");
    // The id and the URL have no default: without either one the record is refused with an
    // exception.
    EXPECT_THROW(Webhook::fromMap(Map{{"url", Value("https://h.test/x")}}), FirebaseFunctionsException);
    EXPECT_THROW(Webhook::fromMap(Map{{"id", Value("w1")}}), FirebaseFunctionsException);

    struct Short {
        const char *url;
        const char *want;
    } shorts[] = {{"https://h.test/hook?x=1#f", "h.test/hook"}, {"https://h.test/", "h.test"}, {"https://h.test", "h.test"},
                  {"not a url", "not a url"}};
    for (const Short &s : shorts) EXPECT_EQ(WebhookController::shortUrl(s.url), s.want) << s.url;
}

TEST_F(WebhookRegistry, ATestWithoutSuccessIsAFailedTest) {
    // The answer has no `success` key, and its absence must read as false.
    answers["testWebhook"] = Map{{"statusCode", Value(502)}, {"response", Value("Bad gateway")}};
    WebhookController controller(environment());
    const WebhookTestResult r = rozi::test::runTask(controller.testWebhook("w1"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.statusCode, 502);
    EXPECT_EQ(r.response, "Bad gateway");
    failures = {std::make_exception_ptr(FirebaseFunctionsException("not-found", "x"))};
    // A failed call reaches the caller as an exception, and the error text is set as well. A
    // webhook that merely answers 502 is returned as a result instead.
    EXPECT_THROW(rozi::test::runTask(controller.testWebhook("w1")), FirebaseFunctionsException);
    EXPECT_EQ(controller.errorText(), "The requested webhook was not found");
}

}  // namespace
