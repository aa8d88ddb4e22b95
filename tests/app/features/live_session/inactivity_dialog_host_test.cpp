// The App's auto-pause dialogs on virtual time: the coordinator asks through the host, the view's
// answer resumes, ends or leaves the session paused, and no question is left waiting when the view
// goes away or a newer question replaces it.
#include "features/live_session/local_session_settings_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/live_session/inactivity_dialog_host.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/inactivity_ui_coordinator.h"

#include "support/run_task.h"
#include "support/scripted_live_session.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using Choice = InactivityDialogs::AutoPausedChoice;

namespace {

struct Speech final : InactivitySpeechSettings {
    bool vad = true;
    bool useCloudProvider() const override { return false; }
    QString selectedProviderId() const override { return QStringLiteral("whisper"); }
    bool whisperVadEnabled() const override { return vad; }
    QCoro::Task<void> enableWhisperVad() override {
        vad = true;
        co_return;
    }
};

struct AutoPauseDialogHost : ::testing::Test {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    InactivityMonitor monitor;
    LocalSessionSettingsController settings;
    std::shared_ptr<ScriptedLiveSession> session = std::make_shared<ScriptedLiveSession>();
    std::shared_ptr<Speech> speech = std::make_shared<Speech>();
    std::shared_ptr<InactivityDialogHost> host = std::make_shared<InactivityDialogHost>();
    std::unique_ptr<InactivityUiCoordinator> coordinator;

    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        runTask(settings.init());
        runTask(settings.setAutoPauseOnInactivityMinutes(1));
        runTask(settings.setAutoPauseOnInactivityEnabled(true));
        coordinator = std::make_unique<InactivityUiCoordinator>(
            InactivityUiCoordinator::Environment{&monitor, &settings, session, speech, nullptr, host});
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

TEST_F(AutoPauseDialogHost, TheViewsAnswerResumesEndsOrLeavesTheSessionPaused) {
    struct Case {
        const char *name;
        std::function<void(InactivityDialogHost &)> answer;
        std::vector<QString> resumed;
        std::vector<QString> stopped;
    };
    const Case cases[] = {
        {"resume", [](InactivityDialogHost &h) { h.answerAutoPaused("resume"); }, {"7"}, {}},
        {"end", [](InactivityDialogHost &h) { h.answerAutoPaused("end"); }, {}, {"Auto-paused due to inactivity"}},
        {"close button", [](InactivityDialogHost &h) { h.answerAutoPaused("dismissed"); }, {}, {}},
        {"unknown answer", [](InactivityDialogHost &h) { h.answerAutoPaused("later"); }, {}, {}},
        {"view goes away", [](InactivityDialogHost &h) { h.detachView(); }, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session->resumed.clear();
        session->stopped.clear();
        session->rowId = 7;
        host->attachView();
        QSignalSpy asked(host.get(), &InactivityDialogHost::autoPausedDialogRequested);
        const QDateTime start = Clock::instance().now();
        session->setState(true, false);
        seconds(60);
        ASSERT_EQ(asked.count(), 1);
        EXPECT_TRUE(host->autoPausedDialogOpen());
        EXPECT_EQ(host->minutes(), 1);
        EXPECT_EQ(start.secsTo(host->pausedAt()), 60);
        EXPECT_TRUE(session->paused);
        c.answer(*host);
        QCoreApplication::processEvents();
        EXPECT_FALSE(host->autoPausedDialogOpen());
        EXPECT_EQ(session->resumed, c.resumed);
        EXPECT_EQ(session->stopped, c.stopped);
        host->answerAutoPaused("end");  // a late answer has no question: nothing happens
        EXPECT_EQ(session->stopped, c.stopped);
        if (host->hasNavigationContext()) host->detachView();
        session->setState(false, false);
    }
}

TEST_F(AutoPauseDialogHost, TheOpenDialogClosesWhenTheSessionItAsksAboutIsResumedElsewhere) {
    session->rowId = 7;
    host->attachView();
    QSignalSpy withdrawn(host.get(), &InactivityDialogHost::autoPausedDialogWithdrawn);
    session->setState(true, false);
    seconds(60);
    ASSERT_TRUE(host->autoPausedDialogOpen());
    session->setState(true, false);  // the stop sheet's resume
    EXPECT_FALSE(host->autoPausedDialogOpen());
    EXPECT_EQ(withdrawn.count(), 1) << "the view closes it";
    host->answerAutoPaused("end");
    QCoreApplication::processEvents();
    EXPECT_TRUE(session->stopped.empty());
    EXPECT_TRUE(session->resumed.empty());
}

TEST_F(AutoPauseDialogHost, WithoutAViewNothingIsAskedAndTheSessionStaysPaused) {
    session->rowId = 3;
    QSignalSpy asked(host.get(), &InactivityDialogHost::autoPausedDialogRequested);
    session->setState(true, false);
    seconds(60);
    EXPECT_EQ(session->pauseRequests, std::vector<bool>{true});
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(session->resumed.empty());
    EXPECT_TRUE(session->stopped.empty());
}

TEST_F(AutoPauseDialogHost, TheVoiceDetectionQuestionWaitsForTheViewsAnswer) {
    struct Case {
        const char *name;
        bool enable;
        bool monitored;
    };
    for (const Case c : {Case{"enable", true, true}, Case{"not now", false, false}}) {
        SCOPED_TRACE(c.name);
        speech->vad = false;
        session->rowId = 11;
        host->attachView();
        session->setState(true, false);
        QCoreApplication::processEvents();
        ASSERT_TRUE(host->vadQuestionOpen());
        EXPECT_FALSE(monitor.isUnderWay()) << "nothing is monitored before the answer";
        host->answerVad(c.enable);
        QCoreApplication::processEvents();
        EXPECT_FALSE(host->vadQuestionOpen());
        EXPECT_EQ(speech->vad, c.enable);
        EXPECT_EQ(monitor.isUnderWay(), c.monitored);
        host->detachView();
        session->setState(false, false);
    }
}

TEST(InactivityDialogHostQuestions, ANewerQuestionOrTheHostsEndAnswersTheOpenOne) {
    InactivityDialogHost host;
    host.attachView();
    QSignalSpy withdrawn(&host, &InactivityDialogHost::autoPausedDialogWithdrawn);
    std::optional<Choice> first, second;
    auto ask = [&host](std::optional<Choice> &into, int minutes) -> QCoro::Task<void> {
        QCoro::Task<Choice> dialog = host.showAutoPausedDialog(QDateTime::currentDateTime(), minutes);
        into = co_await std::move(dialog);
    };
    QCoro::Task<void> a = ask(first, 1);
    QCoro::Task<void> b = ask(second, 5);
    EXPECT_EQ(first, Choice::dismissed) << "replaced by the newer question";
    EXPECT_EQ(withdrawn.count(), 1);
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(host.minutes(), 5);
    host.answerAutoPaused("resume");
    EXPECT_EQ(second, Choice::resume);

    std::optional<bool> vad;
    auto askVad = [](InactivityDialogHost *h, std::optional<bool> &into) -> QCoro::Task<void> {
        QCoro::Task<bool> question = h->askToEnableWhisperVad();
        into = co_await std::move(question);
    };
    {
        auto owned = std::make_unique<InactivityDialogHost>();
        owned->attachView();
        QCoro::Task<void> c = askVad(owned.get(), vad);
        EXPECT_FALSE(vad.has_value());
        owned.reset();
        EXPECT_EQ(vad, false) << "a host that goes away answers not now";
    }
}
