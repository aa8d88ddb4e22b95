// The device's session preferences: defaults, clamped auto-pause minutes, publish-then-store.
#include "features/live_session/local_session_settings_controller.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using rozi::test::runTask;
using Settings = LocalSessionSettingsController;

namespace {

struct LocalSettings : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }
};

}  // namespace

TEST_F(LocalSettings, DefaultsHoldBeforeAndAfterLoadingAnEmptyStore) {
    Settings settings;
    for (int loaded = 0; loaded < 2; ++loaded) {
        EXPECT_TRUE(settings.meetingEndPromptsEnabled());
        EXPECT_FALSE(settings.alwaysQuickStart());
        EXPECT_FALSE(settings.autoPauseOnInactivityEnabled());
        EXPECT_EQ(settings.autoPauseOnInactivityMinutes(), 10);
        runTask(settings.init());
    }
    EXPECT_TRUE(prefs->keys().isEmpty()) << "loading writes nothing";
}

TEST_F(LocalSettings, StoredMinutesOutsideOneToFifteenReadClampedAndStayStored) {
    struct Case {
        qint64 stored;
        int read;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{7, 7}, Case{15, 15}, Case{40, 15}}) {
        prefs->setInt(Settings::kAutoPauseMinutesKey, c.stored);
        prefs->setBool(Settings::kAutoPauseEnabledKey, true);
        prefs->setBool(Settings::kMeetingEndPromptsKey, false);
        Settings settings;
        runTask(settings.init());
        EXPECT_EQ(settings.autoPauseOnInactivityMinutes(), c.read) << c.stored;
        EXPECT_TRUE(settings.autoPauseOnInactivityEnabled());
        EXPECT_FALSE(settings.meetingEndPromptsEnabled());
        EXPECT_EQ(prefs->getInt(Settings::kAutoPauseMinutesKey), c.stored) << "not rewritten by loading";
    }
}

TEST_F(LocalSettings, SettersPublishBeforeStoringAndStoreTheClampedMinutes) {
    Settings settings;
    runTask(settings.init());
    std::optional<qint64> storedWhenPublished;
    QObject::connect(&settings, &Settings::autoPauseOnInactivityMinutesChanged,
                     [&] { storedWhenPublished = prefs->getInt(Settings::kAutoPauseMinutesKey); });
    struct Case {
        int passed;
        int kept;
    };
    for (const Case c : {Case{0, 1}, Case{16, 15}, Case{7, 7}}) {
        runTask(settings.setAutoPauseOnInactivityMinutes(c.passed));
        EXPECT_EQ(settings.autoPauseOnInactivityMinutes(), c.kept);
        EXPECT_EQ(prefs->getInt(Settings::kAutoPauseMinutesKey), c.kept);
        EXPECT_NE(storedWhenPublished, std::optional<qint64>(c.kept)) << "observers see the value before the write";
    }
    QSignalSpy quick(&settings, &Settings::alwaysQuickStartChanged);
    runTask(settings.setAlwaysQuickStart(true));
    runTask(settings.setAutoPauseOnInactivityEnabled(true));
    runTask(settings.setMeetingEndPromptsEnabled(false));
    EXPECT_EQ(quick.count(), 1);
    EXPECT_EQ(prefs->getBool(Settings::kAlwaysQuickStartKey), std::optional<bool>(true));
    EXPECT_EQ(prefs->getBool(Settings::kAutoPauseEnabledKey), std::optional<bool>(true));
    EXPECT_EQ(prefs->getBool(Settings::kMeetingEndPromptsKey), std::optional<bool>(false));
}
