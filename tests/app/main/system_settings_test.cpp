// The appearance and desktop settings: launch at login stores the choice and adds or removes the
// login entry; the renderer switch asks for a restart only while it differs from the start value.
#include "main/autostart_entry.h"
#include "runtime/preferences_store.h"
#include "system_settings_model.h"
#include "utils/settings.h"

#include "support/run_task.h"

#include <QFile>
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

}  // namespace
