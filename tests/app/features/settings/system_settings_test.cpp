// The appearance and desktop settings: launch at login stores the choice and adds or removes the
// login entry; the renderer switch asks for a restart only while it differs from the start value;
// the tray switch installs and removes the tray, and Quit runs the tray's orderly quit.
#include "core/config/autostart_entry.h"
#include "runtime/preferences_store.h"
#include "features/settings/system_settings_model.h"
#include "core/config/settings.h"
#include "features/periphery/tray_service.h"
#include "shell/settings_wiring.h"

#include "support/run_task.h"
#include "support/tray_neighbours_twin.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SystemSettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        Settings::instance().init(prefs_.get());
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
};

using AppSettingsSystem = SystemSettingsFixture;

TEST_F(AppSettingsSystem, LaunchAtLoginAddsAndRemovesTheLoginEntry) {
    SystemSettingsModel model;
    rozi::test::runTask(model.changeLaunchAtLogin(true));
    EXPECT_TRUE(QFile::exists(AutostartEntry::path())) << AutostartEntry::path().toStdString();
    EXPECT_TRUE(model.startOnBoot());
    rozi::test::runTask(model.changeLaunchAtLogin(false));
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
    EXPECT_FALSE(model.startOnBoot());
}

TEST_F(AppSettingsSystem, TheRendererAsksForARestartOnlyWhileChanged) {
    Settings::instance().updateEnableGpuRenderer(false);
    SystemSettingsModel model;
    EXPECT_FALSE(model.restartRequired());
    model.setGpuRenderer(true);
    EXPECT_TRUE(model.restartRequired());
    EXPECT_TRUE(Settings::instance().enableGpuRenderer());
    model.setGpuRenderer(false);
    EXPECT_FALSE(model.restartRequired());
}

// A tray that only counts what it is asked to do.
class CountingTray final : public TrayFacility {
public:
    bool isAvailable() const override { return available; }
    void setIcon(const QString &, bool, const std::optional<QString> &) override { ++icons; }
    void setToolTip(const QString &) override { }
    void setContextMenu(const std::vector<TrayMenuItem> &) override { }
    void popUpContextMenu() override { }
    void destroy() override { ++destroys; }
    // The desktop's tray comes or goes.
    void setAvailable(bool on) {
        available = on;
        notifyAvailabilityChanged();
    }
    bool available = true;
    int icons = 0;
    int destroys = 0;
};

TEST_F(AppSettingsSystem, TheTraySwitchInstallsAndRemovesTheTrayAndQuitGoesThroughIt) {
    CountingTray facility;
    // The tray without a main window.
    struct TrayOnly final : TrayService::Desktop {
        TrayFacility *facility;
        explicit TrayOnly(TrayFacility *f) : facility(f) {}
        TrayFacility *tray() const override { return facility; }
        DesktopWindow *window() const override { return nullptr; }
    } desktop(&facility);
    // An idle session that counts the stops before a quit.
    struct IdleSession final : TrayService::Session {
        int &stops;
        explicit IdleSession(int &s) : stops(s) {}
        bool isActive() const override { return false; }
        bool isPaused() const override { return false; }
        QMetaObject::Connection subscribe(QObject *, std::function<void()>) override { return {}; }
        QCoro::Task<void> act(TrayService::SessionAction) override { co_return; }
        QCoro::Task<void> stopForQuit() override {
            ++stops;
            co_return;
        }
    };
    TrayNeighboursTwin::Script d;
    int stops = 0;
    d.stopReferenceAnswers = []() -> QCoro::Task<void> { co_return; };
    auto tray = std::make_unique<TrayService>(desktop, std::make_unique<IdleSession>(stops), std::move(d));
    SystemSettingsModel::setAppTray(settings_wiring::trayControl(tray.get()));  // as start-up installs it
    SystemSettingsModel model;

    model.setTrayIcon(true);
    EXPECT_TRUE(tray->isTrayInitialized());
    EXPECT_EQ(facility.icons, 1);
    model.setTrayIcon(false);
    EXPECT_FALSE(tray->isTrayInitialized());
    EXPECT_EQ(facility.destroys, 1);
    EXPECT_FALSE(Settings::instance().showSystemTrayIcon());

    // The screen says so beside the switch while the desktop shows no tray icons, and follows the
    // tray coming and going while it is open.
    EXPECT_TRUE(model.trayAvailable());
    QSignalSpy changed(&model, &SystemSettingsModel::changed);
    facility.setAvailable(false);
    EXPECT_FALSE(model.trayAvailable());
    EXPECT_EQ(changed.count(), 1);
    facility.setAvailable(true);
    EXPECT_TRUE(model.trayAvailable());
    EXPECT_EQ(changed.count(), 2);

    model.quit();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return stops == 1; }));
}

}  // namespace
