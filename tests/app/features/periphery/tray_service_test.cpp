// The tray on a recording fake: icon and menu in step with the session, menu commands, closing and
// restoring the window, the orderly quit and the application menu's settings decision.
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/config/settings.h"
#include "features/periphery/tray_service.h"

#include "support/log_capture.h"
#include "support/tray_neighbours_twin.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <utility>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class RecordingTray final : public TrayFacility {
public:
    bool isAvailable() const override { return available; }
    // Packs the three values into one TrayIcon so that a test can compare them at once. The
    // counter tells a repeated icon from one that was never set.
    void setIcon(const QString &path, bool isTemplate, const std::optional<QString> &badgePath) override {
        icon = TrayService::TrayIcon{path, isTemplate, badgePath};
        ++iconSets;
    }
    void setToolTip(const QString &text) override { toolTip = text; }
    // Replaces the whole menu, so pointers returned by item() before a rebuild are no longer valid
    // after it.
    void setContextMenu(const std::vector<TrayMenuItem> &items) override {
        menu = items;
        ++menuSets;
    }
    void popUpContextMenu() override { ++popUps; }
    void destroy() override { destroyed = true; }

    // Looks through the top level and one level of submenus, and returns the first match in menu
    // order or null.
    const TrayMenuItem *item(const QString &key) const {
        for (const TrayMenuItem &i : menu) {
            if (i.key == key) return &i;
            for (const TrayMenuItem &s : i.items)
                if (s.key == key) return &s;
        }
        return nullptr;
    }

    // Set to false before start() to play a desktop without a tray host.
    bool available = true;
    TrayService::TrayIcon icon;
    QString toolTip;
    std::vector<TrayMenuItem> menu;
    int iconSets = 0;
    int menuSets = 0;
    int popUps = 0;
    bool destroyed = false;
};

class RecordingWindow final : public DesktopWindow {
public:
    QCoro::Task<void> ensureInitialized() override { co_return; }
    QCoro::Task<void> setPreventClose(bool) override { co_return; }
    // Calls back at once, inside the call, so the window counts as ready without any wait.
    void whenReadyToShow(std::function<void()> ready) override { ready(); }
    std::optional<Screen> firstScreen() override { return Screen{{1920, 1080}, 1.0}; }
    QSizeF size() override { return {1280, 800}; }
    QCoro::Task<void> setSize(QSizeF) override { co_return; }
    QCoro::Task<void> center() override { co_return; }
    // The action is recorded before the wait, so a show that hangs still counts as an attempt,
    // while visible changes only once it gets through.
    QCoro::Task<void> show() override {
        actions << "show";
        if (auto hold = holdShow) co_await *hold;  // a hold the test drops meanwhile stays alive
        visible = true;
        minimized = false;
    }
    QCoro::Task<void> focus() override {
        actions << "focus";
        co_return;
    }
    void syncMetrics() override { actions << "sync"; }
    bool isVisible() override { return visible; }
    bool isMinimized() override { return minimized; }
    QCoro::Task<void> hide() override {
        actions << "hide";
        visible = false;
        co_return;
    }
    QCoro::Task<void> restore() override {
        actions << "restore";
        minimized = false;
        co_return;
    }
    // Leaves visible alone: a minimised window still counts as shown.
    QCoro::Task<void> minimize() override {
        actions << "minimize";
        minimized = true;
        co_return;
    }
    QCoro::Task<void> destroy() override {
        actions << "destroy";
        co_return;
    }
    // Plays the user closing the window. Nothing changes here by itself; the listening service
    // decides whether to hide or minimise.
    void close() {
        notifyListeners([](Listener &l) { l.onWindowClose(); });
    }

    bool visible = true;
    bool minimized = false;
    // While this is null, show() finishes at once. When set, each show waits until the event is
    // released.
    std::shared_ptr<AsyncEvent> holdShow;
    QStringList actions;
};

// The test's tray and window as the service finds them.
class FixedDesktop final : public TrayService::Desktop {
public:
    // Borrows both pointers; the fixture owns the tray and the window and declares them first.
    FixedDesktop(TrayFacility *tray, DesktopWindow *window) : tray_(tray), window_(window) {}
    TrayFacility *tray() const override { return tray_; }
    DesktopWindow *window() const override { return window_; }

private:
    TrayFacility *tray_;
    DesktopWindow *window_;
};

// The live session as the tray reads and drives it: the flags the test sets, the commands and
// quits it was asked for.
class SessionTwin : public QObject {
    Q_OBJECT
public:
    // Both flags are set before the signal goes out, so a listener never sees a new value beside
    // an old one. The signal is sent even when nothing changed.
    void set(bool a, bool p) {
        active = a;
        paused = p;
        emit changed();
    }
    // The tray's view of the twin (the twin outlives it).
    std::unique_ptr<TrayService::Session> source();
    bool active = false;
    bool paused = false;
    // Counts only the stops made for a quit; a stop from the menu lands in the actions instead.
    int stops = 0;
    std::vector<TrayService::SessionAction> actions;
    std::shared_ptr<AsyncEvent> holdStop;
signals:
    void changed();
};

class SessionTwinView final : public TrayService::Session {
public:
    explicit SessionTwinView(SessionTwin &twin) : twin_(twin) {}
    bool isActive() const override { return twin_.active; }
    bool isPaused() const override { return twin_.paused; }
    // Tied to the context object, so Qt drops the connection when that object is destroyed.
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> changed) override {
        return QObject::connect(&twin_, &SessionTwin::changed, context, std::move(changed));
    }
    QCoro::Task<void> act(TrayService::SessionAction action) override {
        twin_.actions.push_back(action);
        co_return;
    }
    QCoro::Task<void> stopForQuit() override {
        // Counted before the wait, so a test can see that the stop has begun while it is still
        // held.
        ++twin_.stops;
        // The local copy keeps the event alive even if the twin's own pointer is replaced during
        // the wait.
        if (auto hold = twin_.holdStop) co_await *hold;
    }

private:
    SessionTwin &twin_;
};

// Defined here because the view class has to be complete before it can be built.
std::unique_ptr<TrayService::Session> SessionTwin::source() { return std::make_unique<SessionTwinView>(*this); }

class AppPeripheryTray : public ::testing::Test {
protected:
    // The settings are put on a store in a temporary directory, so each test starts from its own
    // preferences, and the process-wide start-up flags are cleared.
    void SetUp() override {
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        Settings::instance().init(store_.get());
        PlatformInit::resetForTesting();
    }
    // The service goes first, while the tray, window and session it uses still exist. The global
    // window pointer is cleared after it, since window_ ends with the fixture.
    void TearDown() override {
        service_.reset();
        PlatformInit::resetForTesting();
        PlatformInit::setDesktopWindow(nullptr);
    }

    // Builds the service and runs its initialisation to the end. Whatever init() reads, such as
    // settings, the hidden-start flag or the tray's availability, has to be set before this call.
    TrayService &start() {
        TrayNeighboursTwin::Script d;
        d.localization = localization_;
        d.appVersion = [] { return QStringLiteral("1.6.0"); };
        d.setLaunchAtLogin = [this](bool enable) -> QCoro::Task<void> {
            launchAtLogin_.push_back(enable);
            // Notes what the setting held at the moment of the platform call, which is how a test
            // checks the order of the two.
            storedWhenPlatformCalled_ = Settings::instance().startOnBoot();
            co_return;
        };
        d.checkForUpdates = [this] { ++updateChecks_; };
        d.stopReferenceAnswers = []() -> QCoro::Task<void> { co_return; };
        service_ = std::make_unique<TrayService>(desktop_, session_.source(), std::move(d));
        // Pushes the clock 100 ms at a time while init() runs, so that its waits on virtual time
        // can end.
        rozi::test::runTaskAdvancing(service_->init(), [this] { clock_->advance(100ms); });
        return *service_;
    }
    // Icon and menu are updated asynchronously, so a test waits here before it looks at them.
    void settle() { rozi::test::runTask(service_->whenUpdatesSettled()); }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    RecordingTray tray_;
    RecordingWindow window_;
    FixedDesktop desktop_{&tray_, &window_};
    SessionTwin session_;
    LocalizationManager *localization_ = nullptr;  // the menu's texts when set before start()
    std::unique_ptr<TrayService> service_;
    std::vector<bool> launchAtLogin_;
    bool storedWhenPlatformCalled_ = false;
    int updateChecks_ = 0;
};

TEST_F(AppPeripheryTray, IconAndMenuFollowTheSession) {
    TrayService &tray = start();
    EXPECT_TRUE(tray.isTrayInitialized());
    EXPECT_EQ(tray_.toolTip, QStringLiteral("Rozi"));
    // With no session the outline is a template image without a badge.
    EXPECT_EQ(tray_.icon, (TrayService::TrayIcon{"assets/images/tray_glasses_outline.png", true, std::nullopt}));

    session_.set(true, true);
    settle();
    // An active session keeps the same picture but turns the template flag off and adds a badge,
    // here the one for a pause.
    EXPECT_EQ(tray_.icon, (TrayService::TrayIcon{"assets/images/tray_glasses_outline.png", false,
                                                  QStringLiteral("assets/images/tray_badge_paused.png")}));
    // Only the label changes. The key stays pause_session, and the service decides from the
    // session whether a click pauses or resumes.
    EXPECT_EQ(tray_.item("pause_session")->label, QStringLiteral("Resume Session"));
    EXPECT_TRUE(tray_.item("pause_session")->enabled);
    EXPECT_TRUE(tray_.item("stop_session")->enabled);
    EXPECT_FALSE(tray_.item("start_session")->enabled);

    session_.set(true, false);
    settle();
    EXPECT_EQ(tray_.icon.badgePath, QStringLiteral("assets/images/tray_badge_session.png"));
    EXPECT_EQ(tray_.item("pause_session")->label, QStringLiteral("Pause Session"));

    // Going back to idle must remove the badge and restore the template flag, not just change the
    // menu.
    session_.set(false, false);
    settle();
    EXPECT_TRUE(tray_.icon.isTemplate);
    EXPECT_EQ(tray_.icon.badgePath, std::nullopt);
    EXPECT_TRUE(tray_.item("start_session")->enabled);
    EXPECT_FALSE(tray_.item("pause_session")->enabled);
    EXPECT_FALSE(tray_.item("stop_session")->enabled);

    // The whole menu in order, the version as an information line.
    QStringList keys;
    for (const TrayMenuItem &i : tray_.menu) keys << (i.kind == TrayMenuItem::Kind::Separator ? "-" : i.key);
    EXPECT_EQ(keys, (QStringList{"show_window", "-", "start_session", "pause_session", "stop_session", "-", "settings",
                                 "-", "app_version", "check_for_updates", "-", "quit_app", "more"}));
    EXPECT_EQ(tray_.item("app_version")->label, QStringLiteral("Version 1.6.0"));
    EXPECT_FALSE(tray_.item("app_version")->enabled);
    // This key is not in the list above because it sits in a submenu; item() looks there too.
    EXPECT_EQ(tray_.item("launch_at_login")->kind, TrayMenuItem::Kind::Checkbox);
}

TEST_F(AppPeripheryTray, ALanguageChangeRebuildsTheMenuUnlessTheIconIsHidden) {
    auto l10n = std::make_unique<LocalizationManager>();
    localization_ = l10n.get();
    start();
    // Taken after start(), so that menus set during initialisation do not count.
    const int before = tray_.menuSets;
    l10n->updateLocale(QStringLiteral("de"));
    settle();
    // One language change makes exactly one rebuild.
    EXPECT_EQ(tray_.menuSets, before + 1);

    service_->onTrayMenuItemClick(QStringLiteral("hide_tray_icon"));
    EXPECT_TRUE(tray_.destroyed);
    EXPECT_FALSE(Settings::instance().showSystemTrayIcon());
    l10n->updateLocale(QStringLiteral("fr"));
    // A session change would normally update the menu as well, so neither of the two sources may
    // reach the tray after it was hidden.
    session_.set(true, false);
    settle();
    EXPECT_EQ(tray_.menuSets, before + 1);
}

TEST_F(AppPeripheryTray, MenuCommandsGoToTheirTargets) {
    start();
    // Clicks come back through the tray the service listens to.
    ASSERT_EQ(tray_.listener(), service_.get());
    // Taken before the icon is removed, because destroyTray() clears the listener.
    TrayFacility::Listener &clicks = *tray_.listener();
    session_.set(true, true);
    settle();
    clicks.onTrayMenuItemClick(QStringLiteral("start_session"));
    clicks.onTrayMenuItemClick(QStringLiteral("pause_session"));  // paused: resume
    // The same key now pauses. The earlier click still counts as a resume although its work may
    // not have run yet, so the command is chosen at the moment of the click.
    session_.set(true, false);
    clicks.onTrayMenuItemClick(QStringLiteral("pause_session"));
    clicks.onTrayMenuItemClick(QStringLiteral("stop_session"));
    // Lets commands that were started but not finished run before the list is compared.
    QCoreApplication::processEvents();
    using Action = TrayService::SessionAction;
    EXPECT_EQ(session_.actions, (std::vector<Action>{Action::start, Action::resume, Action::pause, Action::stop}));

    clicks.onTrayMenuItemClick(QStringLiteral("check_for_updates"));
    EXPECT_EQ(updateChecks_, 1);
    clicks.onTrayIconMouseDown();
    EXPECT_EQ(tray_.popUps, 1);

    rozi::test::ScopedLogCapture logs;
    // An unknown key is logged and has no other effect expected here.
    clicks.onTrayMenuItemClick(QStringLiteral("nonsense"));
    EXPECT_TRUE(logs->contains(QStringLiteral("Unknown menu item clicked: nonsense")));

    // Without its icon the tray hears nothing more.
    service_->destroyTray();
    EXPECT_EQ(tray_.listener(), nullptr);
}

TEST_F(AppPeripheryTray, LaunchAtLoginStoresTheSettingBeforeThePlatformAndTheCheckboxFollows) {
    // A known starting value, so that one click must turn the setting on.
    Settings::instance().updateStartOnBoot(false);
    start();
    EXPECT_FALSE(tray_.item("launch_at_login")->checked);
    service_->onTrayMenuItemClick(QStringLiteral("launch_at_login"));
    // The platform is called asynchronously, so the test waits for the call instead of expecting
    // it right after the click.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !launchAtLogin_.empty(); }));
    EXPECT_EQ(launchAtLogin_, std::vector<bool>{true});
    // The setting was already on when the platform was asked.
    EXPECT_TRUE(storedWhenPlatformCalled_);
    settle();
    EXPECT_TRUE(tray_.item("launch_at_login")->checked);
}

TEST_F(AppPeripheryTray, ClosingHidesWithTheTrayAndMinimisesWithout) {
    start();
    window_.close();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !window_.actions.isEmpty(); }));
    // With the tray icon present, closing only hides the window; the icon can bring it back.
    EXPECT_EQ(window_.actions, QStringList{"hide"});
    EXPECT_FALSE(window_.visible);

    service_->onTrayMenuItemClick(QStringLiteral("hide_tray_icon"));
    window_.actions.clear();
    window_.close();
    // Waits for both actions, since stopping at the first would miss the minimise that follows.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return window_.actions.size() == 2; }));
    EXPECT_EQ(window_.actions, (QStringList{"show", "minimize"}));
}

TEST_F(AppPeripheryTray, TwoQuickOpenClicksRestoreOnce) {
    start();
    window_.visible = false;
    // Keeps the first restore in progress, so that the second click meets a guard that is still
    // held.
    window_.holdShow = std::make_shared<AsyncEvent>();
    rozi::test::ScopedLogCapture logs;
    service_->onTrayMenuItemClick(QStringLiteral("show_window"));
    service_->onTrayMenuItemClick(QStringLiteral("show_window"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(logs->contains(QStringLiteral("Window action in progress, skipping _showWindowSafely")));
    window_.holdShow->set();
    // The focus comes after the show, so once it is seen the first restore has got past the point
    // where a second show could have come from it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return window_.actions.contains("focus"); }));
    EXPECT_EQ(window_.actions.count("show"), 1);
    clock_->advance(100ms);  // the metrics re-sync after the focus ends with the test
}

TEST_F(AppPeripheryTray, AHungShowIsRetriedThenFallsBack) {
    start();
    window_.visible = false;
    window_.holdShow = std::make_shared<AsyncEvent>();  // never released: every show times out
    rozi::test::ScopedLogCapture logs;
    service_->onTrayMenuItemClick(QStringLiteral("show_window"));
    // At most 400 steps of 100 ms, which is 40 s of virtual time. If the final message never
    // comes, the loop still ends and the expectations below fail instead of hanging.
    for (int i = 0; i < 400 && !logs->contains(QStringLiteral("Fallback window restoration failed")); ++i) {
        clock_->advance(100ms);
        // Lets the code woken by the timers run on and start its next attempt before the clock
        // moves again.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window_.actions.count("show"), 4);  // three attempts and the fallback
    EXPECT_TRUE(logs->contains(QStringLiteral("Window show() timeout - window may be unresponsive")));
    EXPECT_TRUE(logs->contains(QStringLiteral("All primary window restoration attempts failed, trying fallback...")));
    // The guard is free again.
    const auto hung = std::exchange(window_.holdShow, nullptr);
    service_->onTrayMenuItemClick(QStringLiteral("show_window"));
    // The hold is gone, so this show finishes at once. A fifth show after the four hung ones
    // proves that a new click is accepted.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return window_.actions.count("show") == 5; }));
    // The hung shows answer at last, so that their waits end with the test.
    hung->set();
    // Lets what still waits on virtual time run out before the fixture is torn down.
    clock_->advance(1s);
}

TEST_F(AppPeripheryTray, ASecondQuitReturnsAtOnce) {
    start();
    session_.holdStop = std::make_shared<AsyncEvent>();
    // Kept and not awaited, so the first quit stays suspended in the held stop while the second
    // one is tried.
    auto first = service_->quitApp();
    QCoreApplication::processEvents();
    EXPECT_EQ(session_.stops, 1);
    rozi::test::runTask(service_->quitApp());  // returns while the first is still stopping
    // The second call did not stop the session again.
    EXPECT_EQ(session_.stops, 1);
    // The window must not go while the session is still stopping, or the quit would overtake it.
    EXPECT_FALSE(window_.actions.contains("destroy"));
    session_.holdStop->set();
    // Runs the first quit through the steps that follow the stop: the tray is removed and the
    // window destroyed.
    rozi::test::runTask(std::move(first));
    EXPECT_TRUE(tray_.destroyed);
    EXPECT_EQ(window_.actions.last(), QStringLiteral("destroy"));
}

TEST_F(AppPeripheryTray, WithTheTrayOffALoginLaunchShowsTheWindow) {
    // Set before start(), because initialisation reads both the setting and the hidden-start flag.
    Settings::instance().updateShowSystemTrayIcon(false);
    PlatformInit::setStartedHidden(true);
    window_.visible = false;
    start();
    EXPECT_FALSE(service_->isTrayInitialized());
    EXPECT_EQ(tray_.iconSets, 0);
    // A launch that stays hidden with no tray icon would leave nothing to open the window with.
    EXPECT_TRUE(window_.actions.contains("show"));
    // The flag is cleared once the window was shown, so later code does not take the app for
    // hidden.
    EXPECT_FALSE(PlatformInit::startedHidden());
}

TEST_F(AppPeripheryTray, WithoutATrayHostInitialisationFailsAndALoginLaunchShowsTheWindow) {
    tray_.available = false;
    PlatformInit::setStartedHidden(true);
    window_.visible = false;
    rozi::test::ScopedLogCapture logs;
    start();
    EXPECT_FALSE(service_->isTrayInitialized());
    EXPECT_TRUE(logs->contains(QStringLiteral("Error in initializeTray: ")));
    EXPECT_TRUE(logs->contains(QStringLiteral("Tray init failed during autostart, force-showing window")));
    EXPECT_TRUE(window_.actions.contains("show"));
    EXPECT_FALSE(PlatformInit::startedHidden());
    // Called directly, the failure reaches the caller; init() caught and logged the same failure
    // above and went on to show the window.
    EXPECT_THROW(service_->initializeTray(), std::runtime_error);
}

struct AppMenuCase {
    const char *name;
    const char *route;
    bool canPop;
    bool large;
    AppMenuSettingsAction want;
};

void PrintTo(const AppMenuCase &c, std::ostream *os) { *os << c.name; }

// A large dashboard or a session route opens the dialog and a narrow dashboard selects the tab.
// Something open on top, or another screen, means no action. The dashboard's route must match as a
// whole, so a longer name that starts the same does not count.
const AppMenuCase kAppMenuCases[] = {
    {"dashboard_large", "/AdaptiveDashboard", false, true, AppMenuSettingsAction::showDialog},
    {"dashboard_narrow", "/AdaptiveDashboard", false, false, AppMenuSettingsAction::selectSettingsTab},
    {"session_route", "/session/abc", false, true, AppMenuSettingsAction::showDialog},
    {"dialog_over_dashboard", "/AdaptiveDashboard", true, true, AppMenuSettingsAction::none},
    {"other_screen", "/WelcomeChoiceScreen", false, true, AppMenuSettingsAction::none},
    {"dashboard_prefix_only", "/AdaptiveDashboardX", false, true, AppMenuSettingsAction::none},
};

class AppPeripheryAppMenu : public ::testing::TestWithParam<AppMenuCase> {};

TEST_P(AppPeripheryAppMenu, DecidesWhatSettingsOpens) {
    const AppMenuCase &c = GetParam();
    // Decided from the three arguments alone, so no tray or window is needed.
    EXPECT_EQ(TrayService::appMenuSettingsAction(QString::fromUtf8(c.route), c.canPop, c.large), c.want);
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryAppMenu, ::testing::ValuesIn(kAppMenuCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A tray made without its neighbours or its session is refused, not left to reach nothing.
TEST_F(AppPeripheryTray, IsRefusedWithoutItsNeighboursOrItsSession) {
    // Empty dependencies are refused even though the session is present, and the next line drops
    // the session instead.
    EXPECT_THROW(TrayService(desktop_, session_.source(), TrayService::Dependencies{}), std::invalid_argument);
    EXPECT_THROW(TrayService(desktop_, nullptr, TrayNeighboursTwin::Script{}), std::invalid_argument);
    // With both given, construction succeeds, so each refusal above is due to the part left out.
    EXPECT_NO_THROW(TrayService(desktop_, session_.source(), TrayNeighboursTwin::Script{}));
}

TEST_F(AppPeripheryTray, SettingsFromTheMenuFollowsTheNavigation) {
    TrayNeighboursTwin::Script d;
    std::optional<AppMenuNavigation> nav;
    QStringList opened;
    // Captured by reference, so each assignment to nav below is what the next call sees.
    d.navigation = [&nav] { return nav; };
    d.showSettingsDialog = [&opened] { opened << "dialog"; };
    d.selectSettingsTab = [&opened] { opened << "tab"; };
    // Never initialised: opening the settings needs only the callbacks, not an icon or a menu.
    TrayService tray(desktop_, session_.source(), std::move(d));
    tray.openSettingsFromAppMenu();  // no navigator yet
    nav = AppMenuNavigation{"/AdaptiveDashboard", true, true};
    tray.openSettingsFromAppMenu();  // a dialog is open
    nav = AppMenuNavigation{"/AdaptiveDashboard", false, true};
    tray.openSettingsFromAppMenu();
    nav = AppMenuNavigation{"/AdaptiveDashboard", false, false};
    tray.openSettingsFromAppMenu();
    // Four calls leave two entries. The missing navigator and the open dialog each led to nothing,
    // then the large layout gave the dialog and the narrow one the tab.
    EXPECT_EQ(opened, (QStringList{"dialog", "tab"}));
}

}  // namespace

#include "tray_service_test.moc"
