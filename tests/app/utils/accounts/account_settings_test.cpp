// The account settings: the recap addresses' rules, the switches that show the saved value again
// when a write fails, and the reset at sign-out.
#include "controllers/account_settings_controller.h"

#include "cloud_fixture.h"
#include "controllers/share_controller.h"
#include "runtime/preferences_store.h"
#include "utils/toast_service.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// Tests the account settings controller and the share controller against a cloud fake, after a
// plain table for the recap address validator. The AccountsSettings fixture signs one user in,
// stores a user document and loads it into the controller. Tests then call an action and compare
// three views of it: what the controller shows, what the cloud document holds, and whether a
// failure reached the caller. Failures come from the fake, either as refused writes or as error
// replies to a callable function.
TEST(AccountsSettingsEmails, RecapAddressesFollowTheirRules) {
    struct Case {
        const char *text;
        bool valid;
        const char *result;  // the joined addresses, or the error
    };
    // Eleven copies of one address break the duplicate rule as well. The expected message shows
    // that the limit of ten is checked before duplicates.
    const QString eleven = QStringList(11, "a@b.io").join(",");
    // Entries are trimmed and blank ones dropped, so " , " counts as no address at all. Duplicates
    // are found regardless of case. An address needs a dot in its domain, and the error text
    // switches between singular and plural with the number of bad entries.
    const Case cases[] = {
        {" ann@x.io , ,bob@y.org ", true, "ann@x.io, bob@y.org"},
        {"Ann@x.io, ann@X.io", false, "Duplicate email addresses found"},
        {"ann@nodot, word", false, "Invalid email addresses are: ann@nodot, word"},
        {"word, ann@x.io", false, "Invalid email address is: word"},
        {" , ", false, "Please enter at least one email address"},
    };
    for (const auto &c : cases) {
        const auto v = AccountSettingsController::validateEmailAddresses(c.text);
        EXPECT_EQ(v.isValid, c.valid) << c.text;
        EXPECT_EQ(c.valid ? v.emails.join(", ") : v.error, c.result) << c.text;
    }
    EXPECT_EQ(AccountSettingsController::validateEmailAddresses(eleven).error, "Maximum 10 email addresses allowed");
}

class AccountsSettings : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        uid_ = signIn(*app_, "ann@example.com");
        // The document must exist before loadUserData() runs below. It has no autoMinutesEnabled
        // field, so that switch starts from a missing value.
        cloud_.putDocument("(default)", "users/" + uid_, Map{{"autoRecapEnabled", Value(false)}, {"iCloudAudioSyncEnabled", Value(false)}});
        ToastOverlay::setCurrent(&overlay_);
        controller_ = std::make_unique<AccountSettingsController>(&app_->firestore());
        run(controller_->loadUserData());
    }
    void TearDown() override {
        // The controller goes first because it was given a pointer to the Firestore object owned
        // by app_. The shared pointers are cleared afterwards, before the members they point to
        // are destroyed.
        controller_.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    ToastOverlay overlay_;
    std::unique_ptr<AccountSettingsController> controller_;
};

TEST_F(AccountsSettings, ASwitchWhoseWriteFailsShowsTheSavedValueAgain) {
    using Toggle = QCoro::Task<void> (AccountSettingsController::*)(bool);
    using Read = bool (AccountSettingsController::*)() const;
    struct Case {
        const char *name;
        Toggle toggle;
        Read read;
        const char *field;
        // All three switches fall back to the saved value, but only some report the failure as an
        // exception. A caller of toggleAutoMinutes learns of it only by reading the switch again.
        bool throws;  // the failure reaches the caller
    };
    const Case cases[] = {
        {"auto_recap", &AccountSettingsController::toggleAutoRecap, &AccountSettingsController::autoRecapEnabled, "autoRecapEnabled", true},
        {"icloud_audio", &AccountSettingsController::toggleICloudAudioSync, &AccountSettingsController::iCloudAudioSyncEnabled,
         "iCloudAudioSyncEnabled", true},
        {"auto_minutes", &AccountSettingsController::toggleAutoMinutes, &AccountSettingsController::autoMinutesEnabled,
         "autoMinutesEnabled", false},
    };
    // Stays in force for the whole table, so none of the toggles can reach the document.
    cloud_.refuseWrites("users/");
    for (const auto &c : cases) {
        bool threw = false;
        try {
            // The raw pointer is needed because std::unique_ptr has no ->* operator for calling
            // through a pointer to member.
            run((controller_.get()->*c.toggle)(true));
        } catch (const std::exception &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_FALSE((controller_.get()->*c.read)()) << c.name;
        EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->value(QString(c.field)).toBool()) << c.name;
    }
}

TEST_F(AccountsSettings, ASavedSwitchStaysAndSignOutResetsEverything) {
    run(controller_->toggleAutoRecap(true));
    EXPECT_TRUE(controller_->autoRecapEnabled());
    EXPECT_TRUE(cloud_.document("(default)", "users/" + uid_)->value(u"autoRecapEnabled").toBool());
    // Setting the text and saving it are separate steps. The document is checked only after
    // saveRecapEmail().
    controller_->setRecapEmail("ann@example.com, bob@example.com");
    run(controller_->saveRecapEmail());
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid_)->value(u"recapEmail").toString(), "ann@example.com, bob@example.com");
    run(controller_->resetUserData());
    EXPECT_FALSE(controller_->autoRecapEnabled());
    // Reset means back to the defaults, not everything off: this switch returns to true, while the
    // account's own reading of it below is false.
    EXPECT_TRUE(controller_->aiCloudProcessingEnabled());
    EXPECT_TRUE(controller_->recapEmail().isEmpty());
    EXPECT_FALSE(controller_->aiCloudProcessingForAccount());
}

// A revocation counts only when the function answers "success" true; anything else, a refusal
// included, is a failure with the controller's error text. Each sends its own id key.
TEST_F(AccountsSettings, RevokingAShareOrLinkSucceedsOnlyOnAConfirmedAnswer) {
    struct Case {
        const char *name;
        bool link;
        fake::CallableReply reply;
        bool revoked;
    };
    // The text "yes" is not converted to true, and an answer without a map is a failure too. Only
    // the boolean true under "success" confirms the revocation.
    const Case cases[] = {
        {"share confirmed", false, fake::CallableReply::ok(Value(Map{{"success", Value(true)}})), true},
        {"link confirmed", true, fake::CallableReply::ok(Value(Map{{"success", Value(true)}})), true},
        {"success not true", false, fake::CallableReply::ok(Value(Map{{"success", Value("yes")}})), false},
        {"empty answer", true, fake::CallableReply::ok(Value()), false},
        {"refused", false, fake::CallableReply::error("PERMISSION_DENIED", "not yours"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Value> sent;
        // The handler refers to `sent` and `c` of this pass. The next pass registers new handlers
        // under the same names, so an old one is not called after its locals are gone.
        auto handler = [&sent, &c](const fake::CallableRequest &request) {
            sent << request.data;
            return c.reply;
        };
        // The account's region picks the deployment; either answers the same.
        for (const QString name : {"revokeShare", "revokeShareLink"}) {
            cloud_.setCallable("us-central1", name, handler);
            cloud_.setCallable("europe-west3", name + "EU", handler);
        }
        ShareController shares;
        const bool revoked = run(c.link ? shares.revokeShareLink("id-7") : shares.revokeShare("id-7"));
        EXPECT_EQ(revoked, c.revoked);
        // Four handlers are registered, yet exactly one request may arrive: one function in one
        // region, without a second attempt after a refusal.
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].map().value(c.link ? u"linkId" : u"shareId").toString(), "id-7");
        EXPECT_EQ(shares.errorText(), c.revoked ? "" : "Failed to revoke access");
        // The busy state has to end on the failing paths as well. The refusal becomes a false
        // result and an error text, not an exception.
        EXPECT_FALSE(shares.busy());
    }
}

TEST_F(AccountsSettings, SignOutIsRefusedWhileRecording) {
    // The controller learns about a running recording only through this probe. With true the
    // sign-out returns normally and leaves the user signed in, so a caller cannot take its return
    // as proof of a sign-out.
    controller_->setRecordingProbe([] { return true; });
    run(controller_->signOut());
    EXPECT_EQ(app_->auth().currentUid(), uid_);
}

}  // namespace
