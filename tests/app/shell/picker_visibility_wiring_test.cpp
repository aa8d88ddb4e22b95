// The picker visibility the shell's adapters read: none before start-up names it or once it is gone,
// and each reach starts a load, so a cloud copy deferred until the account's region opened is read
// on a later reach.
#include "shell/picker_visibility_wiring.h"

#include "features/settings/picker_visibility_service.h"
#include "runtime/preferences_store.h"
#include "support/picker_visibility_cloud_twin.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(AppShellPickerVisibilityWiring, EachReachRetriesACloudCopyDeferredUntilTheRegionOpened) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    EXPECT_EQ(picker_visibility_wiring::pickerVisibility(), nullptr) << "none before start-up named it";

    bool regionOpen = false;
    int reads = 0;
    PickerVisibilityCloudTwin::Script cloud;
    cloud.currentUid = [] { return QStringLiteral("u1"); };
    cloud.regionReady = [&regionOpen](QString) { return regionOpen; };
    cloud.readSettings = [&reads](QString) -> QCoro::Task<std::optional<QJsonObject>> {
        ++reads;
        co_return QJsonObject{{"hiddenSessionTypes", QJsonArray{"journalism"}}, {"updatedAt", 5000.0}};
    };
    {
        PickerVisibilityService store(cloud);
        picker_visibility_wiring::namePickerVisibility(&store);
        EXPECT_EQ(picker_visibility_wiring::pickerVisibility(), &store);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return store.loaded(); }));
        rozi::test::processEventsFor(std::chrono::milliseconds(10));
        EXPECT_EQ(reads, 0) << "the region is not open yet";

        regionOpen = true;
        EXPECT_EQ(picker_visibility_wiring::pickerVisibility(), &store);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return store.visibility().hiddenSessionTypes == QStringList{"journalism"}; }));
        EXPECT_EQ(reads, 1);
        ASSERT_TRUE(rozi::test::spinUntil([&] { return prefs.contains(PickerVisibilityService::preferenceKey("u1")); }));
    }
    EXPECT_EQ(picker_visibility_wiring::pickerVisibility(), nullptr) << "gone with the store";
    PreferencesStore::setInstance(nullptr);
}

}  // namespace
