// The meeting-end prompt over the host's notification channel: when "Meeting over?" is asked
// (silence, the calendar event's end, a meeting app letting go), what the notification says,
// what each answer does and what is recorded.
#include "features/meeting_prompts/mac_os_overlay_presenter.h"
#include "features/meeting_prompts/meeting_end_presenter.h"
#include "features/meeting_prompts/meeting_end_prompt_service.h"
#include "runtime/clock.h"

#include "meeting_prompts_support.h"
#include "support/mac_os_overlay_twin.h"
#include "support/meeting_end_environment_twin.h"
#include "support/meeting_prompt_neighbours_twin.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace meeting_prompts_test;

namespace {

// Drives a real MeetingEndPromptService and its desktop presenter on a virtual clock, with a
// scripted session and a notification host that keeps the calls it receives. A test changes the
// session, sends speech or reports a meeting app, then steps the clock; questions reach the host
// through GlobalNotificationService, and the test answers them by notification id. Results are
// read back from the host's calls, the session's list of stops and the structured log entries.
// Session changes take effect through stateChanged, so a field has to be set before that signal
// goes out. The parameterised tests at the end check the mapping from a notification's end to an
// answer without a service.
AppLocalizations english() { return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}}); }

// A live session the test drives.
class ScriptedSession final : public MeetingEndSession {
    Q_OBJECT
public:
    std::optional<QString> id;
    // Assigning this sends no signal, so a test sets it before set(), whose stateChanged lets the
    // service read both together.
    std::optional<QDateTime> end;
    bool enabled = true;
    std::vector<QString> stops;
    std::optional<QString> activeSessionId() const override { return id; }
    std::optional<QDateTime> calendarEnd() const override { return end; }
    bool promptsEnabled() const override { return enabled; }
    // The id is cleared before stateChanged goes out, so listeners that run inside the stop
    // already see no active session. The reason is kept so that a test can tell who asked for the
    // stop and how often.
    QCoro::Task<void> stopSession(QString reason) override {
        stops.push_back(reason);
        id.reset();
        emit stateChanged();
        co_return;
    }
    // Tying the connection to context makes Qt drop it when context is destroyed; the returned
    // handle lets the caller end it earlier.
    QMetaObject::Connection observeTranscript(QObject *context, std::function<void()> onChange) override {
        return QObject::connect(this, &ScriptedSession::spoke, context, std::move(onChange));
    }
    void speak() { emit spoke(); }
    // Passing nullopt plays a pause or an end, since the service then finds no active session. The
    // id changes before the signal so that a listener reads the new value.
    void set(std::optional<QString> sessionId) {
        id = std::move(sessionId);
        emit stateChanged();
    }

signals:
    // A signal declared in a .cpp file needs both Q_OBJECT above and the .moc include at the end
    // of the file; without that include the class does not link.
    void spoke();
};

class MeetingEndPromptTest : public ::testing::Test {
protected:
    // The service is built last because its environment takes the session, the prompter and the
    // log callback, and its presenter takes the overlay.
    void SetUp() override {
        auto monitor = std::make_unique<NoMonitor>();
        appPrompter_ = std::make_unique<ApplicationMeetingPrompter>(ApplicationMeetingPrompterTwin::Script{}, std::move(monitor));
        // The bridge is given the real GlobalNotificationService functions, so a question travels
        // the whole way to host_ and the tests can check the very arguments that the host
        // receives.
        overlay_ = std::make_shared<MacOsOverlayPresenter>(
            MacOsOverlayTextsTwin::Script{},
            MacOsOverlayBridgeTwin::Script{GlobalNotificationService::showMeetingPrompt, GlobalNotificationService::cancel});
        session_ = std::make_shared<ScriptedSession>();
        MeetingEndReportingTwin::Script env;
        env.session = session_;
        env.copy = english;
        env.appPrompter = appPrompter_.get();
        env.structuredLog = [this](const QString &message, const std::map<QString, QString> &attributes) {
            logged_.push_back({message, attributes});
        };
        service_ = std::make_unique<MeetingEndPromptService>(
            std::make_unique<DesktopMeetingEndPresenter>(
                MeetingEndLabelsTwin::Script{[] { return QStringLiteral("Keep going"); }, [] { return QStringLiteral("End Session"); }},
                overlay_),
            std::move(env));
    }

    // Does nothing when started or stopped, so the app activity in these tests comes from
    // appChange().
    struct NoMonitor final : DesktopMeetingActivityMonitor {
        QCoro::Task<void> start() override { co_return; }
        QCoro::Task<void> stop() override { co_return; }
        QCoro::Task<void> dispose() override { co_return; }
    };

    // Moves in one-second steps and runs the event loop after each, so a timer that is set while
    // another one is handled still starts from the right second. One jump of 900 s would run that
    // follow-up work only at the end. A part of a second counts as a whole step: 1500 ms moves the
    // clock by 2 s.
    void advance(Clock::Duration by) {
        for (Clock::Duration done = 0ms; done < by; done += 1s) {
            clock_->advance(1s);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }
    // Answered and withdrawn questions stay in the list, so an unchanged size means that nothing
    // new was asked, not that a question is still showing.
    std::vector<QVariantMap> questions() const {
        std::vector<QVariantMap> out;
        for (const auto &c : host_.prompts()) out.push_back(c.argument);
        return out;
    }
    // Emits the prompter's own signal, stamped with the virtual time. absentSince tells since when
    // the app has been gone and may lie before the report; left out, the change carries no such
    // time.
    void appChange(DetectedMeetingApp app, bool active, std::optional<QDateTime> absentSince = std::nullopt) {
        emit appPrompter_->activityChanged(MeetingAppActivityChange{app, active, clock_->now(), absentSince});
    }

    struct Logged {
        QString message;
        std::map<QString, QString> attributes;
    };
    // Members are destroyed from the bottom up, so the service goes before the session, the
    // overlay and the prompter, which it knows by raw pointer, and the clock and host go last.
    ScopedVirtualClock clock_;
    FakeNotificationHost host_;
    std::vector<Logged> logged_;  // outlives the service, which records on its way out
    std::unique_ptr<ApplicationMeetingPrompter> appPrompter_;
    std::shared_ptr<MacOsOverlayPresenter> overlay_;
    std::shared_ptr<ScriptedSession> session_;
    std::unique_ptr<MeetingEndPromptService> service_;
};

// A service made without its presenter, its session or its reporting is refused, and so is a
// presenter without its labels.
TEST_F(MeetingEndPromptTest, IsRefusedWithoutItsPresenterSessionReportingOrLabels) {
    // Builds a new presenter for each call because the service takes ownership of the one it is
    // given.
    const auto presenter = [this] {
        return std::make_unique<DesktopMeetingEndPresenter>(
                MeetingEndLabelsTwin::Script{[] { return QStringLiteral("Keep going"); }, [] { return QStringLiteral("End Session"); }},
                overlay_);
    };
    MeetingEndReportingTwin::Script script;
    script.session = session_;
    // Each case below copies this full environment and removes a single part, so the part removed
    // is what the exception answers to.
    const MeetingEndPromptService::Environment whole = script;
    MeetingEndPromptService::Environment noSession = whole;
    noSession.session.reset();
    MeetingEndPromptService::Environment noReporting = whole;
    noReporting.reporting.reset();
    EXPECT_THROW(MeetingEndPromptService(nullptr, whole), std::invalid_argument);
    EXPECT_THROW(MeetingEndPromptService(presenter(), noSession), std::invalid_argument);
    EXPECT_THROW(MeetingEndPromptService(presenter(), noReporting), std::invalid_argument);
    EXPECT_THROW(DesktopMeetingEndPresenter(nullptr, overlay_), std::invalid_argument);
}

TEST_F(MeetingEndPromptTest, FifteenSilentMinutesAskAndEndSessionStopsIt) {
    session_->set(QStringLiteral("s-1"));
    // 899 s is one second short of the 15 minutes (900 s), which pins the limit from both sides
    // together with the next step.
    advance(899s);
    EXPECT_TRUE(questions().empty());
    advance(1s);
    ASSERT_EQ(questions().size(), 1u);
    // Copied rather than bound to a reference, because questions() returns a temporary list that
    // is gone after this statement.
    const QVariantMap q = questions()[0];
    EXPECT_EQ(q.value("title"), "Meeting over?");
    EXPECT_EQ(q.value("subtitle"), "No speech for 15 min.");
    EXPECT_EQ(q.value("autoDismissMs").toLongLong(), 0);
    EXPECT_EQ(q.value("notificationId"), "meeting-end-1");
    EXPECT_EQ(q.value("actions").toList()[0].toMap().value("label"), "End Session");
    // The button has the same action id as the accept button of the meeting-start prompt, so the
    // answer below must send take_notes to mean End Session.
    EXPECT_EQ(q.value("actions").toList()[0].toMap().value("id"), "take_notes");

    host_.answer("meeting-end-1", "accepted", "take_notes");
    advance(1s);
    EXPECT_EQ(session_->stops, std::vector<QString>{"Meeting-end prompt"});
    // The stop itself emits stateChanged with no active session, yet one question must leave one
    // entry: stopped, with no cancelled entry beside it.
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].message, "session_health.meeting_end_prompt");
    EXPECT_EQ(logged_[0].attributes, (std::map<QString, QString>{{"trigger", "silence"}, {"outcome", "stopped"}, {"platform", "macOS"}}));
}

TEST_F(MeetingEndPromptTest, SpeechPushesTheSilenceQuestionBackAndKeepGoingWaitsAnotherPeriod) {
    session_->set(QStringLiteral("s-1"));
    advance(600s);
    // Speech at 600 s moves the question from 900 s to 1500 s; the steps below reach 1499 s
    // without one and then 1500 s.
    session_->speak();
    advance(899s);
    EXPECT_TRUE(questions().empty());
    advance(1s);
    ASSERT_EQ(questions().size(), 1u);
    host_.answer("meeting-end-1", "userDismissed");
    // The new period runs from the answer: kept going at 1500 s, the next question is due at 2400
    // s, not earlier.
    advance(899s);
    EXPECT_EQ(questions().size(), 1u);
    advance(1s);
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(logged_.at(0).attributes.at("outcome"), "keptGoing");
    EXPECT_TRUE(session_->stops.empty());
}

TEST_F(MeetingEndPromptTest, AnEndedEventAsksThreeMinutesAfterTheLaterOfItsEndAndTheLastSpeech) {
    // The event ends at 120 s, which alone would bring the question at 300 s. Speech at 200 s is
    // later than the end, so it becomes due at 200 + 180 = 380 s.
    session_->end = clock_->now().addSecs(120);
    session_->set(QStringLiteral("s-1"));
    advance(200s);
    session_->speak();  // after the end: the question waits for 3 minutes from here
    advance(179s);
    EXPECT_TRUE(questions().empty());
    advance(1s);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].value("subtitle"), "Your calendar event ended.");
}

TEST_F(MeetingEndPromptTest, AnAppThatLetGoAsksAfterFiftySecondsAndItsReturnWithdrawsTheQuestion) {
    session_->set(QStringLiteral("s-1"));
    advance(5s);
    appChange(DetectedMeetingApp::zoom, true);
    advance(5s);
    // The report comes at 10 s but dates the absence back to 0 s, the moment the session began.
    // The question 50 s after the report is thus 60 s after the absence started.
    appChange(DetectedMeetingApp::zoom, false, clock_->now().addSecs(-10));
    advance(49s);
    EXPECT_TRUE(questions().empty());
    advance(1s);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].value("subtitle"), "Zoom released the mic.");

    // The app's return has to take back the question that is showing and record it as cancelled,
    // without stopping the session.
    appChange(DetectedMeetingApp::zoom, true);
    advance(1s);
    ASSERT_EQ(host_.callsOf("dismissNotification").size(), 1u);
    EXPECT_EQ(host_.callsOf("dismissNotification")[0].argument.value("id"), "meeting-end-1");
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].attributes.at("trigger"), "appQuiet");
    EXPECT_EQ(logged_[0].attributes.at("outcome"), "cancelled");
    // No second application question in this session.
    appChange(DetectedMeetingApp::zoom, false, clock_->now());
    advance(60s);
    EXPECT_EQ(questions().size(), 1u);
}

TEST_F(MeetingEndPromptTest, AnAppGoneBeforeTheSessionStartedDoesNotCount) {
    session_->set(QStringLiteral("s-1"));
    advance(5s);
    // At 5 s this puts the absence at -55 s, before the session began. The next report has no
    // absence time, and Webex was not seen active in this session.
    appChange(DetectedMeetingApp::teams, false, clock_->now().addSecs(-60));
    appChange(DetectedMeetingApp::webex, false);
    // Long enough for an app question, yet far below the 900 s at which silence alone would ask.
    advance(120s);
    EXPECT_TRUE(questions().empty());
}

TEST_F(MeetingEndPromptTest, PausingWithdrawsTheQuestionAndResumingRestartsTheQuietPeriod) {
    session_->set(QStringLiteral("s-1"));
    advance(900s);
    ASSERT_EQ(questions().size(), 1u);
    session_->set(std::nullopt);  // paused
    advance(1s);
    EXPECT_EQ(host_.callsOf("dismissNotification").size(), 1u);
    EXPECT_EQ(logged_.at(0).attributes.at("outcome"), "cancelled");
    advance(100s);
    // The same id comes back at 1001 s and gets a full new period, so the second question is due
    // at 1901 s. Its number goes on to 2 although the session id is the same.
    session_->set(QStringLiteral("s-1"));
    advance(899s);
    EXPECT_EQ(questions().size(), 1u);
    advance(1s);
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[1].value("notificationId"), "meeting-end-2");
}

TEST_F(MeetingEndPromptTest, TurningThePromptsOffDisarms) {
    session_->set(QStringLiteral("s-1"));
    session_->enabled = false;
    // Changing enabled sends no signal, so it is emitted by hand; the silence period armed by
    // set() must then be dropped before 900 s.
    emit session_->stateChanged();
    advance(1000s);
    EXPECT_TRUE(questions().empty());
}

// One way for a notification to end and the answer expected from it. otherId makes the end belong
// to a different notification, and name becomes the test's suffix, so it must be unique and hold
// just letters, digits and underscores.
struct DispositionCase {
    const char *name;
    NotificationReason reason;
    std::optional<QString> actionId;
    bool otherId;
    MeetingEndAnswer want;
};

class MeetingEndAnswers : public ::testing::TestWithParam<DispositionCase> {};

// answerFor is static and depends on its two arguments here, so no clock, host or service is
// needed.
TEST_P(MeetingEndAnswers, FollowTheNotificationsEnd) {
    const DispositionCase &c = GetParam();
    NotificationDisposition d;
    d.reason = c.reason;
    d.actionId = c.actionId;
    d.notificationId = c.otherId ? QStringLiteral("meeting-end-9") : QStringLiteral("meeting-end-1");
    EXPECT_EQ(DesktopMeetingEndPresenter::answerFor(d, QStringLiteral("meeting-end-1")), c.want);
}

// Stop needs three things at once: accepted, the take_notes action and the question's own id.
// Closing by the user means keep going, while a failed show, a withdrawal, a foreign action or a
// foreign id gives dismissed, so none of them can end a session.
INSTANTIATE_TEST_SUITE_P(
    App, MeetingEndAnswers,
    ::testing::Values(DispositionCase{"action", NotificationReason::accepted, QStringLiteral("take_notes"), false, MeetingEndAnswer::stop},
                      DispositionCase{"closed", NotificationReason::userDismissed, std::nullopt, false, MeetingEndAnswer::keepGoing},
                      DispositionCase{"failed", NotificationReason::showFailed, std::nullopt, false, MeetingEndAnswer::dismissed},
                      DispositionCase{"withdrawn", NotificationReason::programmaticDismissed, std::nullopt, false,
                                      MeetingEndAnswer::dismissed},
                      DispositionCase{"other_action", NotificationReason::accepted, QStringLiteral("ignore_app"), false,
                                      MeetingEndAnswer::dismissed},
                      DispositionCase{"other_id", NotificationReason::accepted, QStringLiteral("take_notes"), true,
                                      MeetingEndAnswer::dismissed}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

#include "meeting_end_prompt_test.moc"
