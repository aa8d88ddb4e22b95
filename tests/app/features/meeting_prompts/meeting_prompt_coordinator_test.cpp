// The meeting prompt coordinator over the host's notification channel: what a prompt shows, how
// a newer trigger replaces it, how each answer reaches its source, the paused-session rollover
// and the prompts that are never shown.
#include "features/meeting_prompts/mac_os_overlay_presenter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "runtime/clock.h"

#include "meeting_prompts_support.h"
#include "support/log_capture.h"
#include "support/meeting_prompt_neighbours_twin.h"
#include "support/mac_os_overlay_twin.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace meeting_prompts_test;

namespace {

// Runs a real MeetingPromptCoordinator with scripted calendar and app sources, and follows each
// trigger to the notification host and each answer back to its source. A test sets the switches
// and session flags, calls make(), fires a trigger and calls settle() so that queued work finishes
// before anything is checked. The outcome shows in four places: the host's calls, the source's
// recorded and released lists, the accept and ignore callbacks, and the log. While a session is
// paused, an accepted app prompt takes another path, handlePausedMeetingPromptAccept, which stops
// the old session before it starts the new one.
PromptTrigger calendarTrigger(const QDateTime &start, QString title = QStringLiteral("Standup")) {
    PromptTrigger t;
    t.eventId = QStringLiteral("evt-1");
    t.title = std::move(title);
    t.start = start;
    t.sourceKind = MeetingPromptSourceKind::calendar;
    return t;
}

// The texts are callbacks, so the ignore label can name the app and the title can come from the
// trigger. A Zoom trigger therefore shows the title Zoom, which the tests look for.
MacOsOverlayTextsTwin::Script englishTexts() {
    MacOsOverlayTextsTwin::Script t;
    t.acceptLabel = [] { return QStringLiteral("Start session"); };
    t.body = [] { return QStringLiteral("Want Rozi in this meeting?"); };
    t.ignoreLabel = [](DetectedMeetingApp app) {
        return QStringLiteral("Don't offer sessions for ") + detectedMeetingAppDisplayName(app);
    };
    t.menuLabel = [] { return QStringLiteral("More options"); };
    t.rolloverAcceptLabel = [] { return QStringLiteral("End previous and start new"); };
    t.rolloverBody = [] { return QStringLiteral("Your previous session is paused. End it and start a new one?"); };
    t.title = [](const PromptTrigger &trigger) { return trigger.title; };
    return t;
}

// A task that is already finished. Callbacks that are plain lambdas do their recording at once and
// return this, so they need not be coroutines that hold on to their captures.
QCoro::Task<void> answerTask() { co_return; }

// The paused session as the rollover sees it; records its stop and start.
class ScriptedRolloverSession final : public RolloverSessionControl {
public:
    // What state() reports. stopSession empties it, so afterwards the old session counts as
    // neither active nor paused.
    RolloverSessionState now;
    // Stops and starts share one list, so their order can be checked as well as their number.
    std::vector<QString> steps;
    // Runs inside stopSession, after the state is cleared and before the task ends. A test uses it
    // to decide whether the stored paused id is gone by the time the rollover checks it.
    std::function<void()> duringStop;
    RolloverSessionState state() const override { return now; }
    QCoro::Task<void> stopSession(QString reason) override {
        steps.push_back(QStringLiteral("stop:") + reason);
        now = {};
        if (duringStop) duringStop();
        co_return;
    }
    QCoro::Task<void> startSession(PromptTrigger trigger) override {
        steps.push_back(QStringLiteral("start:") + trigger.title);
        co_return;
    }
};

class MeetingPromptCoordinatorTest : public ::testing::Test {
protected:
    // The switches exist before make() so that a test can turn one off before the coordinator
    // starts.
    void SetUp() override {
        calendarSwitch_ = std::make_unique<TestSwitch>(true);
        appSwitch_ = std::make_unique<TestSwitch>(true);
    }

    // Builds and starts the coordinator from the fixture's current state. The flags are read
    // through callbacks, so later changes to them are seen too. It must run before settle(), which
    // uses coordinator_.
    MeetingPromptCoordinator &make() {
        MeetingPromptNeighboursTwin::Script o;
        // An app prompt stays 600 s. A calendar prompt stays until five minutes after the event's
        // start: starting now gives 300000 ms, started 299 s ago gives 1000 ms, and started 300 s
        // ago or earlier gives 0, because the result is held at zero.
        o.autoDismissBuilder = [this](const PromptTrigger &t) -> Clock::Duration {
            if (t.sourceKind == MeetingPromptSourceKind::applicationActivity) return 600s;
            return Clock::Duration(std::max<qint64>(clock_->now().msecsTo(t.start.addSecs(300)), 0));
        };
        o.pausedSessionId = [this]() -> QCoro::Task<std::optional<QString>> {
            // The id is passed as a parameter because a coroutine keeps its parameters in its own
            // frame; captures would live in the lambda object, which may be gone before the task
            // finishes.
            return [](std::optional<QString> id) -> QCoro::Task<std::optional<QString>> { co_return id; }(pausedId_);
        };
        o.isSignedIn = [this] { return signedIn_; };
        o.isSessionBusy = [this] { return busy_; };
        o.isSessionPaused = [this] { return paused_; };
        o.onAccept = [this](PromptTrigger t) -> QCoro::Task<void> {
            accepted_.push_back(t);
            return answerTask();
        };
        o.onIgnoreApp = [this](DetectedMeetingApp app) -> QCoro::Task<void> {
            ignored_.push_back(app);
            return answerTask();
        };
        // Calls the real rollover function with the fixture's session. The last callback reads
        // pausedId_ anew, so an id cleared during the stop is noticed before the start.
        o.onPausedRolloverAccept = [this](PromptTrigger t, QString id) -> QCoro::Task<void> {
            return handlePausedMeetingPromptAccept(
                std::move(t), std::move(id), [] { return answerTask(); },
                [this]() -> std::shared_ptr<RolloverSessionControl> { return rollover_; }, [this] { return signedIn_; },
                [this] { return pausedId_; });
        };
        o.presenter = std::make_shared<MacOsOverlayPresenter>(
            englishTexts(),
            MacOsOverlayBridgeTwin::Script{GlobalNotificationService::showMeetingPrompt, GlobalNotificationService::cancel});
        // Registered by raw pointer, so the switches and sources are declared above coordinator_
        // and outlive it.
        o.sources = {MeetingPromptSourceRegistration{calendarSwitch_.get(), "on", &calendar_},
                     MeetingPromptSourceRegistration{appSwitch_.get(), "on", &app_}};
        coordinator_ = std::make_unique<MeetingPromptCoordinator>(std::move(o));
        coordinator_->start();
        return *coordinator_;
    }

    // Lets every queued step and channel call run.
    void settle() {
        // One round is not enough, since handling an event or an answer can queue more work. The
        // loop itself does not advance clock_, so a prompt's stay does not run out here.
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            rozi::test::runTask(coordinator_->whenIdle());
        }
    }

    ScopedVirtualClock clock_;
    FakeNotificationHost host_;
    ScriptedSource calendar_{MeetingPromptSourceKind::calendar};
    ScriptedSource app_{MeetingPromptSourceKind::applicationActivity};
    std::unique_ptr<TestSwitch> calendarSwitch_, appSwitch_;
    std::unique_ptr<MeetingPromptCoordinator> coordinator_;
    std::shared_ptr<ScriptedRolloverSession> rollover_ = std::make_shared<ScriptedRolloverSession>();
    std::optional<QString> pausedId_;
    bool signedIn_ = true, busy_ = false, paused_ = false;
    std::vector<PromptTrigger> accepted_;
    std::vector<DetectedMeetingApp> ignored_;
};

// A coordinator made without its neighbours or its presenter is refused, not left to reach nothing.
TEST(MeetingPromptCoordinatorPorts, IsRefusedWithoutItsNeighboursOrItsPresenter) {
    MeetingPromptNeighboursTwin::Script script;
    script.presenter = std::make_shared<MacOsOverlayPresenter>(
        englishTexts(), MacOsOverlayBridgeTwin::Script{GlobalNotificationService::showMeetingPrompt, GlobalNotificationService::cancel});
    // Converted once and then copied, so each case below lacks exactly one part. The last check
    // shows that the full set is accepted, which ties each refusal to the missing part.
    MeetingPromptCoordinator::Options whole = script;
    MeetingPromptCoordinator::Options noNeighbours = whole;
    noNeighbours.neighbours.reset();
    MeetingPromptCoordinator::Options noPresenter = whole;
    noPresenter.presenter.reset();
    EXPECT_THROW(MeetingPromptCoordinator{noNeighbours}, std::invalid_argument);
    EXPECT_THROW(MeetingPromptCoordinator{noPresenter}, std::invalid_argument);
    EXPECT_NO_THROW(MeetingPromptCoordinator{whole});
}

// An overlay presenter made without its texts or its bridge is refused.
TEST(MeetingPromptCoordinatorPorts, TheOverlayIsRefusedWithoutItsTextsOrItsBridge) {
    // Typed as the base pointers so that either one can be replaced by nullptr while the other
    // stays valid; the final line proves that the pair works.
    const std::shared_ptr<MacOsOverlayPresenter::Texts> texts = englishTexts();
    const std::shared_ptr<MacOsOverlayPresenter::Bridge> bridge = MacOsOverlayBridgeTwin::Script{};
    EXPECT_THROW(MacOsOverlayPresenter(nullptr, bridge), std::invalid_argument);
    EXPECT_THROW(MacOsOverlayPresenter(texts, nullptr), std::invalid_argument);
    EXPECT_NO_THROW(MacOsOverlayPresenter(texts, bridge));
}

TEST_F(MeetingPromptCoordinatorTest, AnAppPromptOffersTheSessionAndAMenuEntryForTenMinutes) {
    make();
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock_->now(), std::nullopt, 1));
    settle();
    ASSERT_EQ(host_.prompts().size(), 1u);
    const QVariantMap shown = host_.prompts().front().argument;
    EXPECT_EQ(shown.value("template"), "meetingPrompt");
    EXPECT_EQ(shown.value("type"), "info");
    EXPECT_EQ(shown.value("title"), "Zoom");
    EXPECT_EQ(shown.value("subtitle"), "Want Rozi in this meeting?");
    // The app prompt's 600 s, passed to the host in milliseconds.
    EXPECT_EQ(shown.value("autoDismissMs").toLongLong(), 600000);
    const QVariantList actions = shown.value("actions").toList();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].toMap(), (QVariantMap{{"id", "take_notes"}, {"label", "Start session"}, {"isPrimary", true}}));
    EXPECT_EQ(shown.value("menuItem").toMap(), (QVariantMap{{"id", "ignore_app"},
                                                             {"label", "Don't offer sessions for Zoom"},
                                                             {"menuAccessibilityLabel", "More options"}}));
    // The id is built from the source kind, the app and the trigger's generation, here 1. What
    // follows the # is left open, which is why answers use lastPromptId().
    EXPECT_TRUE(shown.value("notificationId").toString().startsWith("applicationActivity|zoom|1#"));

    host_.answer(host_.lastPromptId(), "accepted", "take_notes");
    settle();
    ASSERT_EQ(accepted_.size(), 1u);
    EXPECT_EQ(accepted_[0].app, DetectedMeetingApp::zoom);
    // An accept goes two ways: onAccept gets the trigger, and the source that fired it gets the
    // disposition.
    ASSERT_EQ(app_.recorded.size(), 1u);
    EXPECT_EQ(app_.recorded[0].reason, NotificationReason::accepted);
}

TEST_F(MeetingPromptCoordinatorTest, ACalendarPromptReplacedByAnAppTriggerIsCancelledWithoutAnAnswer) {
    make();
    calendar_.fire(calendarTrigger(clock_->now()));
    settle();
    ASSERT_EQ(host_.prompts().size(), 1u);
    const QString calendarId = host_.lastPromptId();
    // The ignore entry belongs to app prompts, as there is no app to ignore for a calendar event.
    EXPECT_FALSE(host_.prompts()[0].argument.contains("menuItem"));
    EXPECT_EQ(host_.prompts()[0].argument.value("autoDismissMs").toLongLong(), 300000);

    clock_->advance(1s);
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock_->now(), std::nullopt, 1));
    settle();
    const auto dismissed = host_.callsOf("dismissNotification");
    ASSERT_EQ(dismissed.size(), 1u);
    // The old prompt is withdrawn by its own id, so the one that replaces it is not hit.
    EXPECT_EQ(dismissed[0].argument, (QVariantMap{{"id", calendarId}, {"reason", "programmaticDismissed"}}));
    ASSERT_EQ(host_.prompts().size(), 2u);
    EXPECT_EQ(host_.prompts()[1].argument.value("title"), "Zoom");
    // Being replaced is no answer: the source is told neither of a disposition nor of a release.
    EXPECT_TRUE(calendar_.recorded.empty());
    EXPECT_TRUE(calendar_.released.empty());
    // A late answer for the replaced prompt is stale.
    host_.answer(calendarId, "userDismissed");
    settle();
    EXPECT_TRUE(calendar_.recorded.empty());
}

TEST_F(MeetingPromptCoordinatorTest, TwoTriggersBackToBackPresentOnlyTheSecond) {
    make();
    rozi::test::ScopedLogCapture logs;
    calendar_.fire(calendarTrigger(clock_->now(), QStringLiteral("First")));
    // Fired before the event loop runs, so the first trigger is still waiting when the second
    // arrives. It is dropped with a log entry and the host sees a single show call.
    calendar_.fire(calendarTrigger(clock_->now(), QStringLiteral("Second")));
    settle();
    ASSERT_EQ(host_.prompts().size(), 1u);
    EXPECT_EQ(host_.prompts()[0].argument.value("title"), "Second");
    EXPECT_TRUE(logs->contains("MeetingPromptCoordinator: dropped calendar trigger before present: superseded_or_state_changed"));
}

// The reason is the raw text sent by the host, so its parsing is tested as well. An empty
// wantRecorded means that the source must hear nothing.
struct AnswerCase {
    const char *name;
    QString reason;
    QString actionId;
    std::optional<NotificationReason> wantRecorded;
    bool wantReleased;
    bool wantIgnored;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class MeetingPromptAnswers : public MeetingPromptCoordinatorTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MeetingPromptAnswers, ReachTheSourceAsTheirReasonSays) {
    const AnswerCase &c = GetParam();
    make();
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::teams, clock_->now(), std::nullopt, 3));
    settle();
    host_.answer(host_.lastPromptId(), c.reason, c.actionId);
    settle();
    if (c.wantRecorded) {
        // ASSERT ends the test here, so the next line does not index an empty list.
        ASSERT_EQ(app_.recorded.size(), 1u);
        EXPECT_EQ(app_.recorded[0].reason, *c.wantRecorded);
    } else {
        EXPECT_TRUE(app_.recorded.empty());
    }
    EXPECT_EQ(app_.released.size(), c.wantReleased ? 1u : 0u);
    EXPECT_EQ(ignored_.size(), c.wantIgnored ? 1u : 0u);
    if (c.wantIgnored) {
        EXPECT_EQ(ignored_[0], DetectedMeetingApp::teams);
        EXPECT_TRUE(accepted_.empty());
    }
}

// Evicted and showFailed are both recorded and released, because the user did not decide anything;
// closing and timing out are recorded without a release. A programmatic withdrawal is silent. Text
// that matches no reason, such as Dismissed with a capital D, becomes unknown. The ignore_app
// action outweighs the reported reason: even as accepted it is recorded as userDismissed and
// starts no session.
INSTANTIATE_TEST_SUITE_P(
    App, MeetingPromptAnswers,
    ::testing::Values(AnswerCase{"closed_by_user", "userDismissed", {}, NotificationReason::userDismissed, false, false},
                      AnswerCase{"timed_out", "autoDismissed", {}, NotificationReason::autoDismissed, false, false},
                      AnswerCase{"evicted_is_released", "evicted", {}, NotificationReason::evicted, true, false},
                      AnswerCase{"failed_is_released", "showFailed", {}, NotificationReason::showFailed, true, false},
                      AnswerCase{"withdrawn_is_silent", "programmaticDismissed", {}, std::nullopt, false, false},
                      AnswerCase{"unknown_text", "Dismissed", {}, NotificationReason::unknown, false, false},
                      AnswerCase{"ignore_reported_as_accept", "accepted", "ignore_app", NotificationReason::userDismissed,
                                 false, true},
                      AnswerCase{"ignore_reported_as_dismiss", "userDismissed", "ignore_app",
                                 NotificationReason::userDismissed, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingPromptCoordinatorTest, AHostThatCannotShowReleasesTheTrigger) {
    // The show call itself fails here, whereas the failed_is_released case reports the failure
    // after a prompt was shown. Both must end as showFailed with one release.
    host_.refuseShows = true;
    make();
    calendar_.fire(calendarTrigger(clock_->now()));
    settle();
    ASSERT_EQ(calendar_.recorded.size(), 1u);
    EXPECT_EQ(calendar_.recorded[0].reason, NotificationReason::showFailed);
    EXPECT_EQ(calendar_.released.size(), 1u);
}

TEST_F(MeetingPromptCoordinatorTest, ACalendarPromptWhoseStayRanOutIsNotShownAndCountsAsTimedOut) {
    make();
    rozi::test::ScopedLogCapture logs;
    // Started 300 s ago, the prompt has a stay of exactly 0 ms. The host is not called, yet the
    // source gets autoDismissed, as if the prompt had been shown and had run out.
    calendar_.fire(calendarTrigger(clock_->now().addSecs(-300)));
    settle();
    EXPECT_TRUE(host_.prompts().empty());
    ASSERT_EQ(calendar_.recorded.size(), 1u);
    EXPECT_EQ(calendar_.recorded[0].reason, NotificationReason::autoDismissed);
    EXPECT_TRUE(calendar_.released.empty());
}

// The state in which a trigger arrives and the reason that the log must give for dropping it.
struct DropCase {
    const char *name;
    bool calendar;
    bool signedIn, busy, paused, switchOn;
    const char *wantReason;
};

class MeetingPromptDrops : public MeetingPromptCoordinatorTest, public ::testing::WithParamInterface<DropCase> {};

// The state is set before make(), so it already holds when the coordinator starts. The source
// still fires with its switch off, and the coordinator has to turn the trigger away.
TEST_P(MeetingPromptDrops, AreLoggedWithTheirReasonAndNotAnswered) {
    const DropCase &c = GetParam();
    signedIn_ = c.signedIn;
    busy_ = c.busy;
    paused_ = c.paused;
    (c.calendar ? calendarSwitch_ : appSwitch_)->set(c.switchOn);
    make();
    rozi::test::ScopedLogCapture logs;
    ScriptedSource &source = c.calendar ? calendar_ : app_;
    source.fire(c.calendar ? calendarTrigger(clock_->now())
                           : PromptTrigger::applicationActivity(DetectedMeetingApp::webex, clock_->now(), std::nullopt, 2));
    settle();
    EXPECT_TRUE(host_.prompts().empty());
    EXPECT_TRUE(source.recorded.empty());
    EXPECT_TRUE(source.released.empty());
    // The log names the trigger by source and generation. A calendar trigger has no generation and
    // prints null; the app trigger above was made with generation 2.
    const QString label = c.calendar ? QStringLiteral("calendar trigger (calendar gen=null): ")
                                     : QStringLiteral("applicationActivity trigger (webex gen=2): ");
    EXPECT_TRUE(logs->contains(QStringLiteral("MeetingPromptCoordinator: dropped ") + label + c.wantReason));
}

// A pause drops calendar triggers but not app triggers, which turn into a rollover prompt instead.
// A running session drops the app trigger here with a reason of its own.
INSTANTIATE_TEST_SUITE_P(App, MeetingPromptDrops,
                         ::testing::Values(DropCase{"switch_off", true, true, false, false, false, "disabled"},
                                           DropCase{"session_running", false, true, true, false, true, "session_in_progress"},
                                           DropCase{"calendar_while_paused", true, true, false, true, true, "session_paused"},
                                           DropCase{"signed_out", false, false, false, false, true, "user_not_ready"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingPromptCoordinatorTest, TurningTheSwitchOffRemovesItsPromptAtOnce) {
    make();
    EXPECT_EQ(app_.starts, 1);
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock_->now(), std::nullopt, 1));
    settle();
    // Read while the prompt is still up, to prove that the dismissal below names this very prompt.
    const QString id = host_.lastPromptId();
    appSwitch_->set(false);
    settle();
    EXPECT_EQ(app_.stops, 1);
    ASSERT_EQ(host_.callsOf("dismissNotification").size(), 1u);
    EXPECT_EQ(host_.callsOf("dismissNotification")[0].argument.value("id"), id);
    // Turning the switch off is not an answer from the user, so the source must not record one.
    EXPECT_TRUE(app_.recorded.empty());
    EXPECT_FALSE(coordinator_->activePromptId().has_value());
}

TEST_F(MeetingPromptCoordinatorTest, DismissActiveRemovesTheShownPrompt) {
    make();
    calendar_.fire(calendarTrigger(clock_->now()));
    settle();
    // Waits for the dismissal task itself; settle() then lets the remaining queued work run before
    // the host is checked.
    rozi::test::runTask(coordinator_->dismissActive());
    settle();
    EXPECT_EQ(host_.callsOf("dismissNotification").size(), 1u);
    EXPECT_FALSE(coordinator_->activePromptId().has_value());
}

TEST_F(MeetingPromptCoordinatorTest, AnAnswerAfterSignOutIsStale) {
    make();
    calendar_.fire(calendarTrigger(clock_->now()));
    settle();
    // Kept from before the reset, so the answer below refers to a prompt that the coordinator has
    // since forgotten. Even an accept must then start nothing.
    const QString id = host_.lastPromptId();
    rozi::test::runTask(coordinator_->resetUserData());
    settle();
    host_.answer(id, "accepted", "take_notes");
    settle();
    EXPECT_TRUE(calendar_.recorded.empty());
    EXPECT_TRUE(accepted_.empty());
}

// ---- a session is paused ----

TEST_F(MeetingPromptCoordinatorTest, AcceptingDuringAPauseEndsThatSessionThenStartsTheNewOne) {
    paused_ = true;
    pausedId_ = QStringLiteral("s-7");
    // The state must be paused and carry the same id as pausedId_, since the rollover goes ahead
    // only for the session the prompt was shown for.
    rollover_->now = RolloverSessionState{true, true, false, false, false, QStringLiteral("s-7")};
    make();
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock_->now(), std::nullopt, 1));
    settle();
    ASSERT_EQ(host_.prompts().size(), 1u);
    const QVariantMap shown = host_.prompts()[0].argument;
    EXPECT_EQ(shown.value("subtitle"), "Your previous session is paused. End it and start a new one?");
    EXPECT_EQ(shown.value("actions").toList()[0].toMap().value("label"), "End previous and start new");
    // The same Zoom trigger without a pause has an ignore entry; the rollover prompt leaves it
    // out.
    EXPECT_FALSE(shown.contains("menuItem"));

    // Clears the stored id as part of the stop. If it were left in place, the rollover would end
    // after the stop and the new session would not start.
    rollover_->duringStop = [this] { pausedId_.reset(); };
    host_.answer(host_.lastPromptId(), "accepted", "take_notes");
    settle();
    EXPECT_EQ(rollover_->steps, (std::vector<QString>{"stop:meeting_rollover", "start:Zoom"}));
    // The rollover starts the session itself, so the normal accept callback must stay unused, or
    // the session would be started twice.
    EXPECT_TRUE(accepted_.empty());
}

// One session state at the moment of the accept, with the steps and log text it should lead to. An
// empty wantLog skips the log check.
struct RolloverCase {
    const char *name;
    RolloverSessionState state;
    std::optional<QString> storedAfterStop;  // what the stop leaves stored
    std::vector<QString> wantSteps;
    const char *wantLog;
};

class MeetingRollover : public ::testing::TestWithParam<RolloverCase> {};

TEST_P(MeetingRollover, ActsOnlyOnTheSessionThePromptWasShownFor) {
    const RolloverCase &c = GetParam();
    ScopedVirtualClock clock;
    auto session = std::make_shared<ScriptedRolloverSession>();
    session->now = c.state;
    // The stored id goes with the paused flag: s-7 while the state is paused, none otherwise.
    std::optional<QString> stored = c.state.paused ? std::optional<QString>("s-7") : std::nullopt;
    // Captures by reference, which holds because runTask below finishes the rollover before these
    // locals go out of scope.
    session->duringStop = [&] { stored = c.storedAfterStop; };
    rozi::test::ScopedLogCapture logs;
    PromptTrigger trigger = PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock->now(), std::nullopt, 1);
    // Called directly for a prompt shown for s-7, so what varies is the session's state and what
    // the stop leaves stored.
    rozi::test::runTask(handlePausedMeetingPromptAccept(
        trigger, QStringLiteral("s-7"), [] { return answerTask(); },
        [session]() -> std::shared_ptr<RolloverSessionControl> { return session; }, [] { return true; },
        [&stored] { return stored; }));
    EXPECT_EQ(session->steps, c.wantSteps);
    if (*c.wantLog) EXPECT_TRUE(logs->contains(QString::fromUtf8(c.wantLog)));
}

// Still paused under s-7 gives stop, then start. A resumed session, or a pause under s-8, is left
// alone and logged. An empty state means that the old session has already ended, so the new one
// starts without a stop. If s-7 is still stored after the stop, the start is held back.
INSTANTIATE_TEST_SUITE_P(
    App, MeetingRollover,
    ::testing::Values(
        RolloverCase{"still_paused", {true, true, false, false, false, QStringLiteral("s-7")}, std::nullopt,
                     {"stop:meeting_rollover", "start:Zoom"}, ""},
        RolloverCase{"resumed_meanwhile", {true, false, false, false, false, QStringLiteral("s-7")}, std::nullopt, {},
                     "Meeting rollover accept ignored: Session changed"},
        RolloverCase{"another_session_paused", {true, true, false, false, false, QStringLiteral("s-8")}, std::nullopt, {},
                     "Meeting rollover accept ignored: Session changed"},
        RolloverCase{"ended_elsewhere", {}, std::nullopt, {"start:Zoom"}, ""},
        RolloverCase{"paused_id_left_after_stop", {true, true, false, false, false, QStringLiteral("s-7")},
                     QStringLiteral("s-7"), {"stop:meeting_rollover"},
                     "Meeting rollover accept stopped before start: full stop postcondition not met"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingPromptCoordinatorTest, APausedRolloverWithoutAStoredSessionIsNotShown) {
    // Paused, but pausedId_ stays empty, so there is no id to tie the rollover to. The prompt
    // fails before it reaches the host, and the source gets showFailed and a release.
    paused_ = true;
    make();
    app_.fire(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, clock_->now(), std::nullopt, 1));
    settle();
    EXPECT_TRUE(host_.prompts().empty());
    ASSERT_EQ(app_.recorded.size(), 1u);
    EXPECT_EQ(app_.recorded[0].reason, NotificationReason::showFailed);
    EXPECT_EQ(app_.released.size(), 1u);
}

}  // namespace
