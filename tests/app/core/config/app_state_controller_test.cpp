// Quit interception over the app_state channel and the foreground flag.
#include "ui/controls/auto_save_manager.h"
#include "core/config/app_state_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "shell/session_controller_wiring.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

// Drives AppStateController as a host would, by invoking methods on its channel and checking the
// answers, and tests the foreground flag by direct calls. ask() runs the returned task to its
// result, so a failed call reaches the test body as an exception. The fixture makes a new
// controller for each test with quit hooks built from later_; a session made afterwards is handed
// over through that shared object. The registry and the channel handler outlive a test, so both
// are cleared when it ends.
QVariant ask(const QString &method) {
    return rozi::test::runTask(MethodChannel(AppStateController::kChannel).invokeMethod(method));
}

class AppStateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        controller_ = registry().put(std::make_unique<AppStateController>(sessionQuitHooks(later_)));
    }
    void TearDown() override {
        registry().removeAll();
        // Emptying the registry does not take the handler off the channel, so without this line it
        // would still be installed when the next test starts.
        ChannelRegistry::instance().removeMethodHandler(AppStateController::kChannel);
    }
    // The controller is made after quitting is set up, and named here once made, as start-up does.
    SessionController *makeSession() {
        auto *session = registry().put(std::make_unique<SessionController>());
        // The hooks were built from later_ in SetUp, before this session existed; filling in the
        // shared object is how they get to know it.
        later_->session = session;
        return session;
    }
    std::shared_ptr<SessionLaterServices> later_ = std::make_shared<SessionLaterServices>();
    AppStateController *controller_ = nullptr;
};

// The last two fields are the expected answers. With sessionRegistered false no controller is
// made, and active, paused and finalizeJobs are not used.
struct QuitCase {
    const char *name;
    bool sessionRegistered;
    bool active, paused;
    int finalizeJobs;
    const char *quitState;
    bool isActive;
};

class AppControllersAppStateQuit : public AppStateFixture, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(AppControllersAppStateQuit, AnswersTheHostOverTheChannel) {
    const QuitCase &c = GetParam();
    if (c.sessionRegistered) makeSession()->setState(c.active, c.paused, c.finalizeJobs);
    EXPECT_EQ(ask("quitState").toString(), QString::fromUtf8(c.quitState));
    EXPECT_EQ(ask("isSessionActive").toBool(), c.isActive);
}

// With active set and 2 finalize jobs the state is "active"; with 1 job and no active session it
// is "finalizing", while isSessionActive is false. Pending finalize work therefore shows in
// quitState alone.
INSTANTIATE_TEST_SUITE_P(AppControllers, AppControllersAppStateQuit,
                         ::testing::Values(QuitCase{"idle", true, false, false, 0, "none", false},
                                           QuitCase{"recording", true, true, false, 0, "active", true},
                                           QuitCase{"paused", true, true, true, 0, "active", true},
                                           QuitCase{"finalizing", true, false, false, 1, "finalizing", false},
                                           QuitCase{"active_wins_over_finalizing", true, true, false, 2, "active", true},
                                           QuitCase{"no_session_controller", false, false, false, 0, "none", false}),
                         [](const auto &info) { return std::string(info.param.name); });

using AppControllersAppState = AppStateFixture;

TEST_F(AppControllersAppState, StopAndCleanupAnswersTrueAlsoWithoutASession) {
    EXPECT_EQ(ask("stopSessionAndCleanup"), QVariant(true));
    auto *session = makeSession();
    session->setState(true, false, 0);
    EXPECT_EQ(ask("stopSessionAndCleanup"), QVariant(true));
    EXPECT_FALSE(session->hasOngoingSession());
    EXPECT_EQ(ask("quitState").toString(), "none");
}

// An editor whose last edit is still inside its debounce when the user quits.
struct RecordingEditor : AutoSaveController {
    QString content = "draft";
    QStringList saved;
    bool canSave() const override { return true; }
    QString serializedContent() const override { return content; }
    QCoro::Task<void> performSave(QString text) override {
        saved << text;
        co_return;
    }
};

TEST_F(AppControllersAppState, StopAndCleanupSavesEditsStillWaitingForTheirDebounce) {
    ScopedVirtualClock clock;
    RecordingEditor editor;
    // Declared last, so it is destroyed before the editor it points to and before the clock.
    AutoSaveManager manager(&editor);
    editor.content = "last words";
    manager.scheduleSave();
    EXPECT_EQ(ask("stopSessionAndCleanup"), QVariant(true));
    // The list must equal one entry, so the pending text is written once, with the content as it
    // stood after the edit and not the initial "draft".
    EXPECT_EQ(editor.saved, QStringList{"last words"});
    EXPECT_FALSE(manager.hasPendingChanges());
}

TEST_F(AppControllersAppState, OtherMethodsAreUnimplemented) {
    // Caught by hand because both code and message are checked; if nothing is thrown, FAIL() ends
    // the test.
    try {
        ask("reboot");
        FAIL() << "expected an error";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), "UNIMPLEMENTED");
        EXPECT_EQ(e.message(), "Method reboot not implemented");
    }
}

TEST_F(AppControllersAppState, HandlerOutlivesRemovalUntilANewControllerInstallsItsOwn) {
    registry().removeAll();
    EXPECT_TRUE(ChannelRegistry::instance().hasMethodHandler(AppStateController::kChannel));
    EXPECT_THROW(ask("quitState"), std::exception);  // nobody behind the handler any more
    // Made without hooks, so "none" is also the answer of a controller that was given no session
    // services.
    registry().put(std::make_unique<AppStateController>());
    EXPECT_EQ(ask("quitState").toString(), "none");
}

TEST_F(AppControllersAppState, RepeatedEventsChangeTheForegroundFlagOnce) {
    int changes = 0;
    // The lambda refers to a local, and the connection lasts until the controller goes in
    // TearDown, so no lifecycle event may be sent after this body returns.
    QObject::connect(controller_, &AppStateController::isForegroundChanged, [&] { ++changes; });
    EXPECT_TRUE(controller_->isForeground());
    controller_->onLifecycleEvent(true);  // equal to the assumed previous event
    controller_->onLifecycleEvent(false);
    // The events true, false, false, true bring the count to 0, 1, 1 and 2: a signal is sent on a
    // change of value, not per event.
    controller_->onLifecycleEvent(false);
    EXPECT_FALSE(controller_->isForeground());
    EXPECT_EQ(changes, 1);
    controller_->onLifecycleEvent(true);
    EXPECT_TRUE(controller_->isForeground());
    EXPECT_EQ(changes, 2);
}

}  // namespace
