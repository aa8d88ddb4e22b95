// The cloud-sync opt-in screen's state: a double tap saves once, a failed save shows the error
// and lets the user choose again.
#include <QSignalSpy>
#include <QTemporaryDir>

#include "cloud_fixture.h"
#include "features/cloud/cloud_sync_controller.h"
#include "support/cloud_sync_dependents_twin.h"
#include "runtime/preferences_store.h"
#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/cloud/regional_firestore_service.h"
#include "ui/theme/toast_service.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

class CloudSyncOptInTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        ToastOverlay::setCurrent(&overlay_);
        CloudSyncDependentsTwin::Script dependents;
        dependents.reloadSessionList = [this](bool) -> QCoro::Task<void> {
            ++saves_;
            co_return;
        };
        controller_ = std::make_unique<CloudSyncController>(&policy_, nullptr, dependents);
        model_.setController(controller_.get());
    }
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    ToastOverlay overlay_;
    OrgCloudSyncPolicyService policy_;
    std::unique_ptr<CloudSyncController> controller_;
    CloudSyncOptInModel model_;
    int saves_ = 0;
};

TEST_F(CloudSyncOptInTest, ADoubleTapOnTheSyncCardSavesOnce) {
    QSignalSpy saved(&model_, &CloudSyncOptInModel::choiceSaved);
    model_.chooseSync();
    model_.chooseSync();
    settle([&] { return saved.count() == 1 && !controller_->isSavingCloudSyncPreference(); });
    model_.chooseSync();  // after a save the screen is leaving: nothing more happens
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(controller_->isCloudSyncEnabled());
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), true);
}

TEST_F(CloudSyncOptInTest, AFailedSaveShowsTheErrorAndLetsTheUserChooseAgain) {
    model_.selectLocal();
    EXPECT_TRUE(model_.localSelected());
    // The preferences' folder is a file: the choice cannot be stored.
    QFile blocker(prefsDir_.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore failing(prefsDir_.filePath(QStringLiteral("blocked/prefs.json")));
    PreferencesStore::setInstance(&failing);
    run(model_.chooseStorage(true));
    EXPECT_FALSE(model_.busy());
    EXPECT_EQ(ToastService::liveIds().size(), 1);
    EXPECT_FALSE(controller_->isCloudSyncEnabled());
    PreferencesStore::setInstance(prefs_.get());
    run(model_.chooseStorage(false));
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), false);
}

}  // namespace
