// The privacy card: which region rows and notices show for a given storage and data-protection
// region, what choosing a region stores (and puts back on failure), and the storage region that
// appears only once the regional database opens, within three short refreshes.
#include "features/settings/privacy_settings_model.h"

#include "runtime/clock.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The state the model reads and the record of what it did, in one place. Tests change it between
// calls to script the next answer.
struct Account {
    QString uid = "u1";
    DataProtectionRegion region = DataProtectionRegion::Us;
    DataProtectionSource source = DataProtectionSource::AutoDetected;
    bool readFails = false;
    // Empty while the regional database has not opened. The model then shows no storage region.
    std::optional<DataProtectionRegion> storage;
    // When not empty, updateRegion throws with this text.
    QString updateFailure;
    // False makes updateRegion report that nothing was stored, which is not an error.
    bool updateStores = true;
    // Every region the model asked to store, failed attempts included.
    QList<DataProtectionRegion> updates;
    QStringList toasts;  // "kind|title|text"
};

// The account scripted over `Account`; no cloud sync switch, no team topics, no audio cache.
class ScriptedAccount final : public PrivacySettingsModel::Sources {
public:
    // Keeps a plain pointer and reads it at each call, so later changes to the account take effect
    // at once. The account must outlive the model.
    explicit ScriptedAccount(Account *a) : a_(a) {}
    QString currentUid() const override { return a_->uid; }
    QCoro::Task<UserDataProtection> readDataProtection(QString) override {
        // Thrown inside a coroutine, so the error reaches the model when it awaits the task and
        // not at the call itself.
        if (a_->readFails) throw std::runtime_error("offline");
        // Starts from the default instance, so the fields the tests do not script keep valid
        // values.
        UserDataProtection p = UserDataProtection::defaultInstance();
        p.region = a_->region;
        p.source = a_->source;
        co_return p;
    }
    QCoro::Task<bool> updateRegion(QString, DataProtectionRegion region) override {
        // Recorded before the failure check, so a rejected request still leaves a trace.
        a_->updates << region;
        if (!a_->updateFailure.isEmpty()) throw std::runtime_error(a_->updateFailure.toStdString());
        co_return a_->updateStores;
    }
    std::optional<DataProtectionRegion> storageRegion(QString) const override { return a_->storage; }
    settings_ports::CloudSyncSwitch *cloudSync() const override { return nullptr; }
    bool sharedTopicAccess() const override { return false; }
    bool keepAudioCache() const override { return false; }
    void setKeepAudioCache(bool) override {}
    void successToast(QString title, QString text) override { a_->toasts << "success|" + title + "|" + text; }
    void errorToast(QString title, QString text) override { a_->toasts << "error|" + title + "|" + text; }
    void openArticle(HelpArticle) override {}

private:
    Account *a_;
};

// The model takes ownership of the source but not of the account behind it, which stays with the
// fixture for the test to change.
std::unique_ptr<PrivacySettingsModel::Sources> scripted(Account *a) { return std::make_unique<ScriptedAccount>(a); }

class PrivacySettingsTest : public ::testing::Test {
protected:
    ScopedVirtualClock clock_;
    Account account_;
};

// The notice compares the storage region with the protection region. The migration guide is
// narrower: it shows for US or ROW storage with EU protection, but not for EU storage with US
// protection.
TEST_F(PrivacySettingsTest, RegionRowsAndNoticesFollowTheTwoRegions) {
    struct Case {
        const char *name;
        DataProtectionRegion protection;
        DataProtectionSource source;
        std::optional<DataProtectionRegion> storage;
        // ROW storage is shown as "us", and an empty text means the storage region is unknown. An
        // unknown region gives no notice, as there is nothing to compare.
        const char *storageShown;
        bool notice;
        bool guide;
        bool onboarding;
    };
    const Case cases[] = {
        {"eu_storage_us_processing", DataProtectionRegion::Us, DataProtectionSource::AutoDetected, DataProtectionRegion::Eu,
         "eu", true, false, false},
        {"us_storage_eu_processing", DataProtectionRegion::Eu, DataProtectionSource::UserSelected, DataProtectionRegion::Us,
         "us", true, true, false},
        {"row_storage_shows_as_us", DataProtectionRegion::Eu, DataProtectionSource::AutoDetected, DataProtectionRegion::Row,
         "us", true, true, false},
        {"row_account_no_mismatch", DataProtectionRegion::Row, DataProtectionSource::AutoDetected, DataProtectionRegion::Row,
         "us", false, false, false},
        {"same_region", DataProtectionRegion::Eu, DataProtectionSource::AutoDetected, DataProtectionRegion::Eu, "eu", false,
         false, false},
        {"onboarding_choice", DataProtectionRegion::Eu, DataProtectionSource::OnboardingSelected, DataProtectionRegion::Eu,
         "eu", false, false, true},
        {"storage_unknown", DataProtectionRegion::Eu, DataProtectionSource::AutoDetected, std::nullopt, "", false, false,
         false},
    };
    for (const auto &c : cases) {
        account_.region = c.protection;
        account_.source = c.source;
        account_.storage = c.storage;
        PrivacySettingsModel model(scripted(&account_), false);
        rozi::test::runTask(model.load());
        EXPECT_FALSE(model.loading()) << c.name;
        EXPECT_EQ(model.storageRegion(), QString::fromLatin1(c.storageShown)) << c.name;
        // Only the presence of the notice is compared here. Its wording is checked once after the
        // loop.
        EXPECT_EQ(!model.mismatchNotice().isEmpty(), c.notice) << c.name;
        EXPECT_EQ(model.showMigrationGuide(), c.guide) << c.name;
        EXPECT_EQ(model.onboardingChoice(), c.onboarding) << c.name;
        // A region picked during onboarding shortens the description, which then no longer speaks
        // of choosing a region.
        EXPECT_EQ(model.description(), c.onboarding ? QStringLiteral("Control how your meetings sync across devices.")
                                                     : QStringLiteral("Control how your meetings sync and choose the data "
                                                                      "protection region that best matches your privacy "
                                                                      "requirements."))
            << c.name;
    }
    // Storage in the US with EU protection gives a mismatch whose two region names are both
    // written out in the text.
    account_.region = DataProtectionRegion::Eu;
    account_.storage = DataProtectionRegion::Us;
    PrivacySettingsModel model(scripted(&account_), false);
    rozi::test::runTask(model.load());
    EXPECT_EQ(model.mismatchNotice(),
              QStringLiteral("Your conversations are stored in United States. Your data protection region is set to "
                             "European Union, which applies to AI processing rather than storage."));
}

// Follows one model through confirming, failing, storing nothing and being signed out. The steps
// build on each other: the region shown after one is the starting point of the next.
TEST_F(PrivacySettingsTest, ChoosingARegionStoresItOnceAndPutsItBackOnFailure) {
    account_.region = DataProtectionRegion::Us;
    account_.source = DataProtectionSource::AutoDetected;
    PrivacySettingsModel model(scripted(&account_), false);
    rozi::test::runTask(model.load());
    EXPECT_EQ(model.selectedRegion(), "us");

    // Confirming the detected region stores it as the user's choice; a second confirmation does nothing.
    rozi::test::runTask(model.changeRegion(DataProtectionRegion::Us));
    // The first call made the region the user's own choice, so the second finds nothing to change.
    // One update and one toast prove it.
    rozi::test::runTask(model.changeRegion(DataProtectionRegion::Us));
    EXPECT_EQ(account_.updates, QList<DataProtectionRegion>{DataProtectionRegion::Us});
    EXPECT_EQ(account_.toasts, QStringList{"success|Success|Privacy region updated."});

    account_.toasts.clear();
    account_.updateFailure = "permission-denied";
    rozi::test::runTask(model.changeRegion(DataProtectionRegion::Eu));
    // The region goes back from "eu" to the "us" it had before the attempt, and `updating` is
    // cleared on the failure path too.
    EXPECT_EQ(model.selectedRegion(), "us");
    EXPECT_FALSE(model.updating());
    EXPECT_EQ(account_.toasts,
              QStringList{"error|Error|We couldn't update your privacy region. Please try again."});

    account_.toasts.clear();
    account_.updateFailure.clear();
    account_.updateStores = false;  // nothing to store: no toast, the choice stays shown
    rozi::test::runTask(model.changeRegion(DataProtectionRegion::Row));
    EXPECT_EQ(model.selectedRegion(), "row");
    EXPECT_TRUE(account_.toasts.isEmpty());

    // Without a signed-in user the change is refused: "row" stays selected and one toast appears,
    // counted from the empty list checked above.
    account_.uid.clear();
    rozi::test::runTask(model.changeRegion(DataProtectionRegion::Eu));
    EXPECT_EQ(model.selectedRegion(), "row");
    EXPECT_EQ(account_.toasts.size(), 1);
}

// A failed read does not stop the storage region from being looked up again on the timer.
TEST_F(PrivacySettingsTest, AFailedReadShowsEuAndTheStorageRegionArrivesWithinThreeRefreshes) {
    account_.readFails = true;
    PrivacySettingsModel model(scripted(&account_), false);
    rozi::test::runTask(model.load());
    // The scripted account is set to US, so "eu" can only be the fallback for a failed read.
    EXPECT_EQ(model.selectedRegion(), "eu");
    EXPECT_EQ(model.storageRegion(), "");
    clock_->advance(100ms);
    clock_->advance(100ms);
    // Set after two of the three refreshes, at 200 ms, so the last one at 300 ms has to find it.
    account_.storage = DataProtectionRegion::Eu;
    clock_->advance(100ms);
    EXPECT_EQ(model.storageRegion(), "eu");

    // Readiness after the three refreshes is not picked up.
    PrivacySettingsModel late(scripted(&account_), false);
    // The first half of the test left EU here. Without the reset the load would find the region
    // straight away.
    account_.storage.reset();
    rozi::test::runTask(late.load());
    // Uses up all three refreshes while the region is still unknown, so even a full second
    // afterwards brings no further look.
    clock_->advance(300ms);
    account_.storage = DataProtectionRegion::Us;
    clock_->advance(1s);
    EXPECT_EQ(late.storageRegion(), "");
}

}  // namespace
