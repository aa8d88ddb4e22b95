// The support chat's identity on a fake chat channel and a scripted token function, in virtual
// time: renewal only after more than 30 minutes, the token checks, the 10-second watchdog, a
// logout that wins over an entry in flight, and the logout without a native chat.
#include "features/notifications/intercom_service.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "support/intercom_identity_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using firebase::Map;
using firebase::Value;
using namespace std::chrono_literals;

namespace {

const QString kChannel = QString::fromLatin1(IntercomService::kChannel);

class SupportChat : public ::testing::Test {
protected:
    void SetUp() override {
        // The call is stored before the wait, which lets a test see that a hanging call has
        // already reached the chat. This lambda is no coroutine itself; it hands the event to
        // answer() as a parameter.
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            calls.push_back({method, argument.toMap()});
            return answer(hangChat ? &chatRelease : nullptr);
        });
    }
    void TearDown() override { ChannelRegistry::instance().clear(); }
    // A null hold answers at once with an empty value. Otherwise the answer waits until the test
    // sets the event, which has to outlive the wait.
    static QCoro::Task<QVariant> answer(AsyncEvent *hold) {
        if (hold) co_await *hold;
        co_return QVariant();
    }

    IntercomIdentityTwin::Script environment() {
        IntercomIdentityTwin::Script env;
        // Read when the service asks, so a test can change the signed-in user after building the
        // service.
        env.currentUid = [this] { return signedIn; };
        env.mint = [this](Map data) -> QCoro::Task<Map> {
            // Stored before the hold, so a non-empty list tells the test that a token fetch is in
            // flight.
            mintRequests.push_back(data);
            if (holdMint) co_await mintRelease;
            // The token carries the number of requests made so far: the first fetch answers
            // jwt-secret-1. The shared prefix is also what the log check searches for.
            co_return Map{{"jwt", Value(QStringLiteral("jwt-secret-") + QString::number(mintRequests.size()))}, {"uid", Value(mintedUid)}};
        };
        return env;
    }
    ScopedVirtualClock clock;
    struct Call {
        QString method;
        QVariantMap argument;
    };
    std::vector<Call> calls;
    std::vector<Map> mintRequests;
    QString signedIn = "u1";
    QString mintedUid = "u1";
    bool holdMint = false;
    AsyncEvent mintRelease;
    bool hangChat = false;
    AsyncEvent chatRelease;
};

TEST_F(SupportChat, AnEntryWithoutAnEnteredUserOrWithinThirtyMinutesIsRefused) {
    IntercomService service(environment());
    // No user was set as entered before, so the entry ends before a token is fetched or the chat
    // is called.
    EXPECT_FALSE(rozi::test::runTask(service.enter({"u1", QString("Ada")})));
    EXPECT_TRUE(mintRequests.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SupportChat, TheTokenMustNameTheRequestedAndTheSignedInUser) {
    // The answer is false in each case, so the log text is what shows which check refused the
    // token. A numeric uid of 7 counts as an invalid response and is not turned into text.
    struct Case {
        const char *name;
        Map answer;
        const char *log;
    } cases[] = {
        {"other_uid", Map{{"jwt", Value("j")}, {"uid", Value("u2")}}, "Intercom JWT mint identity no longer matches"},
        {"empty_jwt", Map{{"jwt", Value("")}, {"uid", Value("u1")}}, "Intercom JWT mint returned an invalid response"},
        {"uid_not_text", Map{{"jwt", Value("j")}, {"uid", Value(7)}}, "Intercom JWT mint returned an invalid response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IntercomIdentityTwin::Script env;
        env.currentUid = [] { return QStringLiteral("u1"); };
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine, so env
        // has to live until the run ends. The result is built from a local copy because the
        // capture is const here.
        env.mint = [answer = c.answer](Map) -> QCoro::Task<Map> {
            Map copy = answer;
            co_return copy;
        };
        rozi::test::ScopedLogCapture logs;
        EXPECT_FALSE(rozi::test::runTask(IntercomService::fetchIntercomUserJwt("android", "u1", env)));
        EXPECT_TRUE(logs->contains(c.log));
    }
    // A function that does not answer within 5 s.
    IntercomIdentityTwin::Script hanging;
    hanging.currentUid = [] { return QStringLiteral("u1"); };
    // Shared, because the waiting coroutine can outlast the fetch that gave up on it.
    auto never = std::make_shared<AsyncEvent>();
    hanging.mint = [never](Map) -> QCoro::Task<Map> {
        // The copy lives in the coroutine's own frame, so the event stays alive for as long as
        // this coroutine waits on it.
        std::shared_ptr<AsyncEvent> wait = never;
        co_await *wait;
        co_return Map{};
    };
    rozi::test::ScopedLogCapture logs;
    // Virtual time moves by 250 ms a step while the task runs, so the 5 s limit is reached after
    // 20 steps instead of 5 real seconds.
    EXPECT_FALSE(rozi::test::runTaskAdvancing(IntercomService::fetchIntercomUserJwt("android", "u1", hanging), [this] { clock->advance(250ms); }));
    EXPECT_TRUE(logs->contains("Intercom JWT mint failed"));
    EXPECT_FALSE(logs->contains("jwt-secret"));
    // Lets the abandoned coroutine finish. Left waiting, its frame would keep its own reference to
    // the event.
    never->set();
}

TEST_F(SupportChat, TheEnteredUserIsRenewedOnlyAfterMoreThanThirtyMinutes) {
    IntercomService service(environment());
    // Sets the starting point of the 30 minutes directly, without a token or a chat call.
    service.setEnteredForTesting("u1", clock->now());
    clock->advance(30min);
    EXPECT_FALSE(rozi::test::runTask(service.enter({"u1", std::nullopt}))) << "exactly 30 minutes is not enough";
    EXPECT_TRUE(mintRequests.empty());
    // One millisecond past the limit: the age is now greater than 30 minutes, where the entry
    // above was refused at exactly 30.
    clock->advance(1ms);
    EXPECT_TRUE(rozi::test::runTask(service.enter({"u1", std::nullopt})));
    ASSERT_EQ(mintRequests.size(), 1u);
    EXPECT_EQ(mintRequests[0].value(u"platform").toString(), "android");
    // A renewal makes one chat call that hands over the new token.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "setUserJwt");
    EXPECT_EQ(calls[0].argument, (QVariantMap{{"jwt", "jwt-secret-1"}}));
    // The renewal moves the start of the next 30 minutes to the present.
    EXPECT_EQ(service.lastEnteredAt(), clock->now());

    // The window coming back renews only when it is due again.
    service.handleResumed();
    // handleResumed() gives back nothing to await, so events run for a while to let an unwanted
    // renewal show itself. The last entry is 0 minutes old at this point, hence still one fetch.
    rozi::test::processEventsFor(20ms);
    EXPECT_EQ(mintRequests.size(), 1u);
}

TEST_F(SupportChat, ALogoutDuringTheTokenFetchSendsNothing) {
    IntercomService service(environment());
    // 3600 s is 60 minutes ago, so the entry is due and really starts a fetch.
    service.setEnteredForTesting("u1", clock->now().addSecs(-3600));
    holdMint = true;
    auto entering = rozi::test::startTask(service.enter({"u1", std::nullopt}));
    // The logout must fall between the token request and its answer; without this wait it could
    // run before the fetch had begun.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !mintRequests.empty(); }));
    rozi::test::runTask(service.logout());
    // The token arrives after the logout has completed, so the entry has to notice the change when
    // it resumes.
    mintRelease.set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return entering->done(); }));
    EXPECT_FALSE(entering->result());
    // The one call is the logout: the late token was not passed to the chat.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "logout");
    EXPECT_FALSE(service.enteredUserId());
}

TEST_F(SupportChat, EntriesBehindAHangingChatEndAfterTheirOwnTenSeconds) {
    IntercomService service(environment());
    service.setEnteredForTesting("u1", clock->now().addSecs(-3600));
    hangChat = true;
    auto first = rozi::test::startTask(service.enter({"u1", std::nullopt}));
    // The first entry now has its token and hangs in the chat call, so the second one has to wait
    // behind it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !calls.empty(); }));
    auto second = rozi::test::startTask(service.enter({"u1", std::nullopt}));
    // Both entries started at the same virtual moment, so a single step of 10 s ends them both. If
    // the second one's time began only at its turn, it would still be running.
    clock->advance(10s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return first->done() && second->done(); }));
    EXPECT_FALSE(first->result());
    EXPECT_FALSE(second->result());
    // The hanging call still records the entry when it completes for the same user.
    chatRelease.set();
    // The entry time was set an hour back, so it can equal the present only once the late chat
    // call has completed and recorded it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return service.lastEnteredAt() == clock->now(); }));
    rozi::test::processEventsFor(20ms);
    EXPECT_EQ(mintRequests.size(), 1u) << "the second entry did nothing when its turn came";
}

TEST_F(SupportChat, LogoutWithoutANativeChatWarnsAndCompletes) {
    // Removes the handler that SetUp installed, so the logout finds nobody on the channel.
    ChannelRegistry::instance().clear();
    IntercomService service(environment());
    rozi::test::ScopedLogCapture logs;
    // A failure that left logout() would be thrown again here and fail the test, so reaching the
    // log check shows it was handled inside.
    rozi::test::runTask(service.logout());
    EXPECT_TRUE(logs->contains("Intercom plugin not available for logout: "));
    // The logout is counted although no chat answered. The count does not depend on the chat call
    // succeeding.
    EXPECT_EQ(service.generation(), 1u);
}

TEST_F(SupportChat, LogoutWhileNothingIsEnteredStillLogsTheChatOut) {
    IntercomService service(environment());
    // Unlike enter(), logout() needs no entered user before it calls the chat.
    rozi::test::runTask(service.logout());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "logout");
}

}  // namespace
