// The App's side of the host's notifications for meeting prompts: the host's answers as they are
// read, a prompt the host cannot show, and a cancel that settles the pending answer.
#include "features/notifications/global_notification_service.h"

#include "meeting_prompts_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace meeting_prompts_test;

namespace {

struct WireCase {
    const char *name;
    QVariant argument;
    bool wantError;  // refused back to the host
    bool wantRead;
    NotificationReason wantReason;
    // The host's own text, expected only when it matched no known reason.
    std::optional<QString> wantRaw;
    std::optional<QString> wantAction;
};

// There are three outcomes. A field of the wrong type, or an argument that is not a map, is an
// error; a missing id reads as nothing, without an error; the rest gives a disposition. Matching
// is exact, so "Dismissed" becomes unknown with its text kept, while a missing reason is unknown
// with no text.
std::vector<WireCase> wireCases() {
    return {
        {"accepted_with_action", QVariantMap{{"notificationId", "n1"}, {"reason", "accepted"}, {"actionId", "take_notes"}},
         false, true, NotificationReason::accepted, std::nullopt, QStringLiteral("take_notes")},
        {"unknown_text_is_kept", QVariantMap{{"notificationId", "n1"}, {"reason", "Dismissed"}}, false, true,
         NotificationReason::unknown, QStringLiteral("Dismissed"), std::nullopt},
        {"no_reason", QVariantMap{{"notificationId", "n1"}}, false, true, NotificationReason::unknown, std::nullopt, std::nullopt},
        {"reason_not_text", QVariantMap{{"notificationId", "n1"}, {"reason", 3}}, true, false, NotificationReason::unknown,
         std::nullopt, std::nullopt},
        {"id_not_text", QVariantMap{{"notificationId", 7}, {"reason", "accepted"}}, true, false, NotificationReason::unknown,
         std::nullopt, std::nullopt},
        {"no_id", QVariantMap{{"reason", "accepted"}}, false, false, NotificationReason::unknown, std::nullopt, std::nullopt},
        {"not_a_map", QVariant(QStringLiteral("accepted")), true, false, NotificationReason::unknown, std::nullopt, std::nullopt},
    };
}

class HostNotificationAnswers : public ::testing::TestWithParam<WireCase> {};

TEST_P(HostNotificationAnswers, AreReadStrictly) {
    const WireCase &c = GetParam();
    // An argument that must be refused never yields a disposition, so nothing further can be
    // compared.
    if (c.wantError) {
        EXPECT_THROW(GlobalNotificationService::dispositionFromWire(c.argument), std::invalid_argument);
        return;
    }
    const auto d = GlobalNotificationService::dispositionFromWire(c.argument);
    ASSERT_EQ(d.has_value(), c.wantRead);
    if (!d) return;
    // All cases that can be read use the id n1.
    EXPECT_EQ(d->notificationId, "n1");
    EXPECT_EQ(d->reason, c.wantReason);
    EXPECT_EQ(d->rawReason, c.wantRaw);
    EXPECT_EQ(d->actionId, c.wantAction);
}

INSTANTIATE_TEST_SUITE_P(App, HostNotificationAnswers, ::testing::ValuesIn(wireCases()),
                         [](const auto &info) { return std::string(info.param.name); });

MeetingPromptNotification prompt(const QString &id) {
    MeetingPromptNotification n;
    n.notificationId = id;
    n.title = QStringLiteral("Standup");
    n.subtitle = QStringLiteral("Want Rozi in this meeting?");
    n.action = NotificationAction{QStringLiteral("take_notes"), QStringLiteral("Start session"), true};
    return n;
}

// The failure comes back as a normal answer with its own reason, not as an exception, so the
// caller can treat it like any other outcome.
TEST(GlobalNotificationPrompts, APromptTheHostCannotShowAnswersShowFailed) {
    FakeNotificationHost host;
    host.refuseShows = true;
    rozi::test::ScopedLogCapture logs;
    const NotificationDisposition d = rozi::test::runTask(GlobalNotificationService::showMeetingPrompt(prompt("p1")));
    EXPECT_EQ(d.reason, NotificationReason::showFailed);
    EXPECT_EQ(d.notificationId, "p1");
    // The entry waiting for an answer must be removed on this path too, as the host will never
    // send one.
    EXPECT_EQ(GlobalNotificationService::pendingCount(), 0);
    EXPECT_TRUE(logs->contains("Failed to show meeting prompt notification"));
    EXPECT_EQ(host.prompts()[0].argument.value("autoDismissMs").toLongLong(), 0);
}

// The strict reading seen through the channel: the host gets the error back as a
// PlatformException, and the prompt goes on waiting.
TEST(GlobalNotificationPrompts, AMalformedAnswerFailsBackToTheHostAndCompletesNothing) {
    FakeNotificationHost host;
    auto showing = rozi::test::startTask(GlobalNotificationService::showMeetingPrompt(prompt("p3")));
    // The malformed answers make sense only once the host has the prompt and the app waits for it.
    rozi::test::spinUntil([&] { return !host.prompts().empty(); });
    const MethodChannel channel(FakeNotificationHost::kChannel);
    // Bare text instead of a map; the id inside it must not be enough to settle the prompt.
    EXPECT_THROW(rozi::test::runTask(channel.invokeAppMethod(QStringLiteral("onNotificationAction"), QStringLiteral("p3"))),
                 PlatformException);
    // The id is right here and only the action has the wrong type, yet the whole answer is
    // refused.
    EXPECT_THROW(rozi::test::runTask(channel.invokeAppMethod(
                     QStringLiteral("onNotificationAction"), QVariantMap{{"notificationId", "p3"}, {"actionId", 1}})),
                 PlatformException);
    EXPECT_FALSE(showing->done());
    // A well-formed answer still completes the prompt, so the two refusals did not use it up.
    host.answer("p3", "accepted", "take_notes");
    ASSERT_TRUE(showing->done());
    EXPECT_EQ(showing->result().actionId, QStringLiteral("take_notes"));
}

TEST(GlobalNotificationPrompts, ACancelSettlesThePendingAnswerAndDismissesTheNotification) {
    FakeNotificationHost host;
    auto showing = rozi::test::startTask(GlobalNotificationService::showMeetingPrompt(prompt("p2")));
    rozi::test::spinUntil([&] { return !host.prompts().empty(); });
    EXPECT_FALSE(showing->done());
    // Cancelling does two things: it settles the waiting task itself, without an answer from the
    // host, and tells the host to take the notification down.
    rozi::test::runTask(GlobalNotificationService::cancel("p2"));
    ASSERT_TRUE(showing->done());
    EXPECT_EQ(showing->result().reason, NotificationReason::programmaticDismissed);
    const auto dismissed = host.callsOf("dismissNotification");
    ASSERT_EQ(dismissed.size(), 1u);
    // The host receives the same reason that the waiting caller got.
    EXPECT_EQ(dismissed[0].argument, (QVariantMap{{"id", "p2"}, {"reason", "programmaticDismissed"}}));
    // The host's late answer for it changes nothing.
    host.answer("p2", "userDismissed");
    // The prompt was settled by the cancel, so an answer with a different reason finds nothing
    // waiting and must not create an entry.
    EXPECT_EQ(GlobalNotificationService::pendingCount(), 0);
}

}  // namespace
