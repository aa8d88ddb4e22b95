// The push-notification permission request: without push messaging the platform is never asked
// and the answer is notApplicable; with it the platform's answer passes through.
#include "features/notifications/notification_permission_service.h"

#include <functional>
#include <memory>

namespace {

// The platform, scripted with the old member names: an unset `supported` answers false and an
// unset `ask` answers notApplicable without asking.
struct NotificationPermissionTwin final : NotificationPermissionService::Platform {
    // Converts itself to the shared platform pointer, so a test can pass a plain Script where the
    // service expects a Platform. Each conversion builds a new twin around a copy of the script,
    // so changing the script afterwards does not reach that twin.
    struct Script {
        std::function<bool()> supported;
        std::function<QCoro::Task<NotificationPermissionStatus>()> ask;
        operator std::shared_ptr<NotificationPermissionService::Platform>() const {
            return std::make_shared<NotificationPermissionTwin>(*this);
        }
    };
    explicit NotificationPermissionTwin(Script script) : s(std::move(script)) {}
    bool supported() override { return s.supported && s.supported(); }
    QCoro::Task<NotificationPermissionStatus> ask() override {
        // Calling an empty std::function would throw, so the unset case has to answer before
        // `s.ask()` is reached.
        if (!s.ask) co_return NotificationPermissionStatus::notApplicable;
        QCoro::Task<NotificationPermissionStatus> asking = s.ask();
        co_return co_await std::move(asking);
    }
    Script s;
};

}  // namespace

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

// In desktop_build the platform would grant, yet notApplicable is wanted with no asking, so that
// status cannot have come from the platform's answer.
TEST(NotificationPermission, OnlyASupportedPlatformIsAsked) {
    struct Case {
        const char *name;
        bool supported;
        // When false, `ask` stays unset and the `platform` column is not read; the twin itself
        // answers notApplicable.
        bool hasAsk;
        NotificationPermissionStatus platform;
        NotificationPermissionStatus want;
        int asked;
    } cases[] = {
        {"desktop_build", false, true, NotificationPermissionStatus::granted, NotificationPermissionStatus::notApplicable, 0},
        {"supported_granted", true, true, NotificationPermissionStatus::granted, NotificationPermissionStatus::granted, 1},
        {"supported_denied", true, true, NotificationPermissionStatus::denied, NotificationPermissionStatus::denied, 1},
        {"supported_without_a_platform_request", true, false, NotificationPermissionStatus::granted, NotificationPermissionStatus::notApplicable, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        NotificationPermissionTwin::Script env;
        // The lambdas hold `c` and `asked` by reference, which works because the service is built
        // and run inside the same iteration.
        env.supported = [&] { return c.supported; };
        if (c.hasAsk)
            env.ask = [&]() -> QCoro::Task<NotificationPermissionStatus> {
                // Counted inside the request itself, so the expectation below measures real asking
                // and not just the returned status.
                ++asked;
                co_return c.platform;
            };
        NotificationPermissionService service(env);
        EXPECT_EQ(rozi::test::runTask(service.request()), c.want);
        EXPECT_EQ(asked, c.asked);
    }
    // An empty script has no `supported`, which reads as false, so the service takes the same way
    // as desktop_build.
    EXPECT_EQ(rozi::test::runTask(NotificationPermissionService(NotificationPermissionTwin::Script{}).request()), NotificationPermissionStatus::notApplicable);
}

// The texts are compared exactly, so rewording one breaks this test before it breaks a reader that
// matches on it.
TEST(NotificationPermission, StatusesHaveTheTextsTheCalendarControllerReads) {
    EXPECT_EQ(textOf(NotificationPermissionStatus::granted), QStringLiteral("granted"));
    EXPECT_EQ(textOf(NotificationPermissionStatus::provisional), QStringLiteral("provisional"));
    EXPECT_EQ(textOf(NotificationPermissionStatus::denied), QStringLiteral("denied"));
    EXPECT_EQ(textOf(NotificationPermissionStatus::notApplicable), QStringLiteral("notApplicable"));
}

}  // namespace
