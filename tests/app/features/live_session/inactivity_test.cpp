// Auto-pause on virtual time: the silence period, the warning and its countdown, the pause
// request, the notifications, and the coordinator that binds the monitor to the live session.
#include "features/live_session/local_session_settings_controller.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/inactivity_ui_coordinator.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_live_session.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

struct TwinNotifications final : InactivityNotifications {
    std::vector<QString> calls;  // "cancel", "warning:<body>", "paused:<title>"
    std::chrono::milliseconds cancelTakes{0};
    QCoro::Task<void> cancelInactivityNotifications() override {
        calls.push_back("cancel");
        if (cancelTakes.count() > 0) co_await Clock::instance().sleep(cancelTakes);
    }
    QCoro::Task<void> sendInactivityWarningNotification(QString body, QString title) override {
        calls.push_back("warning:" + title + "|" + body);
        co_return;
    }
    QCoro::Task<void> sendSessionAutoPausedNotification(QString body, QString title) override {
        calls.push_back("paused:" + title + "|" + body);
        co_return;
    }
    int count(const QString &prefix) const {
        return int(std::count_if(calls.begin(), calls.end(), [&](const QString &c) { return c.startsWith(prefix); }));
    }
};

struct TwinDialogs final : InactivityDialogs {
    bool navigation = true;
    bool enableVad = false;
    int vadPrompts = 0;
    AutoPausedChoice choice = AutoPausedChoice::dismissed;
    std::vector<int> pausedDialogMinutes;
    bool hasNavigationContext() const override { return navigation; }
    QCoro::Task<bool> askToEnableWhisperVad() override {
        ++vadPrompts;
        co_return enableVad;
    }
    // With `held` the dialog stays open until the test answers it through `open`.
    bool held = false;
    std::shared_ptr<AsyncEvent> open;
    int withdrawals = 0;
    QCoro::Task<AutoPausedChoice> showAutoPausedDialog(QDateTime, int minutes) override {
        pausedDialogMinutes.push_back(minutes);
        if (held) {
            open = std::make_shared<AsyncEvent>();
            auto waiting = open;
            co_await *waiting;
        }
        co_return choice;
    }
    void withdrawAutoPausedDialog() override { ++withdrawals; }
    void answer(AutoPausedChoice answer) {
        choice = answer;
        if (open) open->set();
    }
};

struct TwinSpeech final : InactivitySpeechSettings {
    bool cloud = false;
    QString provider = "whisper";
    bool vad = true;
    bool failUpdate = false;
    bool useCloudProvider() const override { return cloud; }
    QString selectedProviderId() const override { return provider; }
    bool whisperVadEnabled() const override { return vad; }
    QCoro::Task<void> enableWhisperVad() override {
        if (failUpdate) throw std::runtime_error("Invalid configuration for whisper");
        vad = true;
        co_return;
    }
};

struct AutoPause : ::testing::Test {
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    InactivityMonitor monitor;
    LocalSessionSettingsController settings;
    std::shared_ptr<ScriptedLiveSession> session = std::make_shared<ScriptedLiveSession>();
    std::shared_ptr<TwinNotifications> notifications = std::make_shared<TwinNotifications>();
    std::shared_ptr<TwinDialogs> dialogs = std::make_shared<TwinDialogs>();
    std::shared_ptr<TwinSpeech> speech = std::make_shared<TwinSpeech>();
    std::unique_ptr<InactivityUiCoordinator> coordinator;

    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        runTask(settings.init());
        runTask(settings.setAutoPauseOnInactivityMinutes(1));
        runTask(settings.setAutoPauseOnInactivityEnabled(true));
        coordinator = std::make_unique<InactivityUiCoordinator>(
            InactivityUiCoordinator::Environment{&monitor, &settings, session, speech, notifications, dialogs});
        coordinator->onInit();
    }
    void TearDown() override {
        coordinator.reset();
        PreferencesStore::setInstance(nullptr);
    }
    void seconds(int n) {
        for (int i = 0; i < n; ++i) clock->advance(1s);
    }
};

}  // namespace

TEST(InactivityMonitor, HalvesTheTotalIntoWarningAndCountdownAndFallsBackToTenMinutes) {
    ScopedVirtualClock clock;
    InactivityMonitor monitor;
    struct Case {
        std::chrono::milliseconds total;
        qint64 warning, countdown;
    };
    for (const Case c : {Case{1min, 30, 30}, Case{10min, 300, 300}, Case{15min, 450, 450}, Case{0ms, 300, 300},
                         Case{-5s, 300, 300}, Case{1500ms, 0, 1}, Case{3s, 1, 2}}) {
        monitor.startMonitoring(c.total);
        EXPECT_EQ(monitor.warningThreshold().count(), c.warning) << c.total.count();
        EXPECT_EQ(monitor.countdownDuration().count(), c.countdown) << c.total.count();
    }
    monitor.stopMonitoring();
    monitor.onTranscriptUpdated();  // nothing under way: nothing starts
    EXPECT_FALSE(monitor.isUnderWay());
    monitor.setMonitoringEnabled(false);
    monitor.startMonitoring(1min);
    EXPECT_FALSE(monitor.isUnderWay()) << "a disabled monitor only stops";
    monitor.userRequestedPauseNow();
    EXPECT_EQ(monitor.pauseNowRequestCount(), 0);
}

TEST_F(AutoPause, OneMinuteWarnsAtThirtySecondsAndPausesAutomaticallyAtSixty) {
    session->rowId = 7;
    session->setState(true, false);
    ASSERT_TRUE(monitor.isUnderWay());
    seconds(29);
    EXPECT_FALSE(monitor.isWarningVisible());
    seconds(1);
    ASSERT_TRUE(monitor.isWarningVisible());
    EXPECT_EQ(monitor.remainingSeconds(), 30);
    EXPECT_EQ(InactivityUiCoordinator::formatRemainingTime(monitor.remainingSeconds()), "0:30");
    ASSERT_EQ(notifications->count("warning:"), 1);
    EXPECT_TRUE(notifications->calls.back().contains("No speech detected|Session will auto-pause in 0:30"));
    seconds(10);
    EXPECT_EQ(monitor.remainingSeconds(), 20);
    EXPECT_EQ(notifications->count("warning:"), 1) << "sent once, not updated during the countdown";
    seconds(20);
    ASSERT_EQ(session->pauseRequests, std::vector<bool>{true});
    EXPECT_FALSE(monitor.isWarningVisible());
    EXPECT_EQ(monitor.autoPauseRequestCount(), 1);
    EXPECT_EQ(notifications->count("paused:Session Paused Due to Inactivity"), 1);
    EXPECT_EQ(dialogs->pausedDialogMinutes, std::vector<int>{1});
    EXPECT_FALSE(monitor.isUnderWay()) << "a paused session is not monitored";
}

TEST_F(AutoPause, SpeechRestartsTheFullPeriodAndWithdrawsTheWarning) {
    session->setState(true, false);
    seconds(40);
    ASSERT_TRUE(monitor.isWarningVisible());
    const int cancelsBefore = notifications->count("cancel");
    session->speak();
    EXPECT_FALSE(monitor.isWarningVisible());
    EXPECT_EQ(notifications->count("cancel"), cancelsBefore + 1);
    seconds(29);
    EXPECT_FALSE(monitor.isWarningVisible());
    seconds(1);
    EXPECT_TRUE(monitor.isWarningVisible());
    monitor.userConfirmedPresent();
    EXPECT_FALSE(monitor.isWarningVisible());
    monitor.userRequestedPauseNow();
    ASSERT_EQ(session->pauseRequests, std::vector<bool>{false});
    dialogs->choice = InactivityDialogs::AutoPausedChoice::end;
}

TEST_F(AutoPause, AResumeDuringTheNotificationCancelLeavesMonitoringArmed) {
    session->setState(true, false);
    ASSERT_TRUE(monitor.isUnderWay());
    notifications->cancelTakes = 2s;
    session->setState(true, true);  // paused by hand: the sync awaits the notification cancel
    EXPECT_FALSE(monitor.isUnderWay());
    session->setState(true, false);  // resumed while that cancel is still running
    clock->advance(2s);
    clock->flush();
    EXPECT_TRUE(monitor.isUnderWay()) << "the resume is synchronised right after the running pass";
    seconds(30);
    EXPECT_TRUE(monitor.isWarningVisible());
}

TEST_F(AutoPause, SwitchingOffStopsEverythingAndMinutesRestartThePeriod) {
    session->setState(true, false);
    seconds(35);
    ASSERT_TRUE(monitor.isWarningVisible());
    runTask(settings.setAutoPauseOnInactivityEnabled(false));
    EXPECT_FALSE(monitor.isWarningVisible());
    EXPECT_FALSE(monitor.isUnderWay());
    runTask(settings.setAutoPauseOnInactivityEnabled(true));
    runTask(settings.setAutoPauseOnInactivityMinutes(2));
    seconds(59);
    EXPECT_FALSE(monitor.isWarningVisible());
    seconds(1);
    EXPECT_TRUE(monitor.isWarningVisible());
    EXPECT_EQ(monitor.remainingSeconds(), 60);
}

TEST_F(AutoPause, WhisperWithoutVoiceDetectionAsksOnceAndADeclineKeepsMonitoringOff) {
    struct Case {
        const char *name;
        bool enable;
        bool failUpdate;
        bool monitored;
    };
    for (const Case c : {Case{"not now", false, false, false}, Case{"enable", true, false, true},
                         Case{"enable fails", true, true, false}}) {
        speech->vad = false;
        speech->failUpdate = c.failUpdate;
        dialogs->enableVad = c.enable;
        dialogs->vadPrompts = 0;
        session->rowId = 11;
        session->setState(true, false);
        EXPECT_EQ(dialogs->vadPrompts, 1) << c.name;
        EXPECT_EQ(monitor.isUnderWay(), c.monitored) << c.name;
        runTask(settings.setAutoPauseOnInactivityMinutes(3));  // a settings change within the run
        EXPECT_EQ(dialogs->vadPrompts, 1) << c.name << ": asked once per run";
        EXPECT_EQ(monitor.isUnderWay(), c.monitored) << c.name;
        session->setState(false, false);  // the run ends; the next start asks again
    }
    // A session whose row has no id yet is monitored without the question.
    speech->vad = false;
    dialogs->vadPrompts = 0;
    session->rowId.reset();
    session->setState(true, false);
    EXPECT_EQ(dialogs->vadPrompts, 0);
    EXPECT_TRUE(monitor.isUnderWay());
}

TEST_F(AutoPause, ARefusedPauseShowsNothingAndASecondRequestWhileHandlingIsDropped) {
    session->pauseSucceeds = false;
    session->setState(true, false);
    seconds(60);
    ASSERT_EQ(session->pauseRequests.size(), 1u);
    EXPECT_EQ(notifications->count("paused:"), 0);
    EXPECT_TRUE(dialogs->pausedDialogMinutes.empty());
    EXPECT_FALSE(monitor.isUnderWay()) << "stays off until the next change";

    // Resume from the dialog uses the row id; end uses the automatic stop reason.
    session->pauseSucceeds = true;
    session->rowId = 5;
    dialogs->choice = InactivityDialogs::AutoPausedChoice::resume;
    runTask(coordinator->handlePauseRequest(true));
    EXPECT_EQ(session->resumed, std::vector<QString>{"5"});
    session->setState(true, false);
    dialogs->choice = InactivityDialogs::AutoPausedChoice::end;
    runTask(coordinator->handlePauseRequest(true));
    EXPECT_EQ(session->stopped, std::vector<QString>{"Auto-paused due to inactivity"});
}

TEST_F(AutoPause, TheAutoPausedDialogIsWithdrawnOnASessionChangeAndALateAnswerActsOnNothing) {
    struct Case {
        const char *name;
        std::function<void(ScriptedLiveSession &)> change;
    };
    const std::vector<Case> cases{
        {"resumed elsewhere", [](ScriptedLiveSession &s) { s.setState(true, false); }},
        {"ended elsewhere", [](ScriptedLiveSession &s) { s.setState(false, false); }},
        {"a newer session paused", [](ScriptedLiveSession &s) {
             s.setState(false, false);
             s.rowId = 8;
             s.setState(true, true);
         }},
    };
    for (const Case &c : cases) {
        for (const auto late : {InactivityDialogs::AutoPausedChoice::resume, InactivityDialogs::AutoPausedChoice::end}) {
            SCOPED_TRACE(c.name);
            session->rowId = 7;
            session->setState(true, false);
            session->resumed.clear();
            session->stopped.clear();
            dialogs->held = true;
            dialogs->withdrawals = 0;
            QCoro::Task<void> handling = coordinator->handlePauseRequest(true);
            ASSERT_TRUE(dialogs->open && !dialogs->open->isSet());
            session->setState(true, true);  // the pause itself is no change of session
            EXPECT_EQ(dialogs->withdrawals, 0);

            c.change(*session);
            EXPECT_GE(dialogs->withdrawals, 1);
            dialogs->answer(late);
            runTask(std::move(handling));
            EXPECT_TRUE(session->resumed.empty()) << "the answer was about session 7";
            EXPECT_TRUE(session->stopped.empty());
            session->setState(false, false);
        }
    }

    // The same answer while the session is still the one asked about acts on it.
    session->rowId = 9;
    session->setState(true, false);
    QCoro::Task<void> handling = coordinator->handlePauseRequest(true);
    ASSERT_TRUE(dialogs->open && !dialogs->open->isSet());
    dialogs->answer(InactivityDialogs::AutoPausedChoice::resume);
    runTask(std::move(handling));
    EXPECT_EQ(session->resumed, std::vector<QString>{"9"});
}

TEST(InactivityTime, FormatsMinutesAndTwoDigitSeconds) {
    struct Case {
        int seconds;
        const char *text;
    };
    for (const Case c : {Case{0, "0:00"}, Case{-3, "0:00"}, Case{59, "0:59"}, Case{61, "1:01"}, Case{300, "5:00"},
                         Case{450, "7:30"}})
        EXPECT_EQ(InactivityUiCoordinator::formatRemainingTime(c.seconds), c.text) << c.seconds;
}
