// The account screen's sign-in operations against the loopback cloud: the verified e-mail change
// and its dialog, the password reset link, the sign-in method, the AI processing flag's refusals,
// and the legal pages.
#include "features/accounts/account_settings_controller.h"

#include "account_settings_services_twin.h"
#include "cloud_fixture.h"
#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/config/deployment_config.h"
#include "ui/theme/toast_service.h"

#include <firebase/errors.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace firebase;
using firebase::testing::CloudFixture;
using Refused = AccountSettingsController::AiProcessingRefused;

namespace {

// Prepares a signed-in account named Ann, a loaded controller and a record of what the user and
// the old address are told. Toasts are collected as text, and the mailer is scripted to succeed,
// so tests can compare whole lists of messages in order.
class AccountsSignInSettings : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        ToastOverlay::setCurrent(&overlay_);
        // Leftover toasts are dismissed before the recorder is connected, so toasts_ starts with
        // this test's own messages.
        ToastService::dismissAll();
        // One signal may report several new rows, hence the loop from first to last. Each toast is
        // kept as "title | description", for example "Error | Could not open TOS", and stays
        // recorded after the overlay drops it.
        QObject::connect(&overlay_, &QAbstractItemModel::rowsInserted, &overlay_, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = overlay_.index(row);
                toasts_ << overlay_.data(index, ToastOverlay::TitleRole).toString() + " | " +
                               overlay_.data(index, ToastOverlay::DescriptionRole).toString();
            }
        });
        uid_ = signIn(*app_, "ann@example.com");
        cloud_.putDocument("(default)", "users/" + uid_, Map{{"name", Value("Ann")}});
        controller_ = std::make_unique<AccountSettingsController>(AccountSettingsServicesTwin::make(neighbours_), &app_->firestore());
        // The log is shared with the controller's twin, so a notifier set after the controller was
        // built still takes effect. With none set, the twin throws instead of sending.
        neighbours_->emailChangeNotifier = [this](QString address) -> QCoro::Task<bool> {
            notified_ << address;
            co_return true;
        };
        run(controller_->loadUserData());
    }
    void TearDown() override {
        controller_.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
        // One test below replaces the deployment's configuration, which is process-wide; without
        // the reset, tests that run later would see its addresses.
        DeploymentConfig::resetToBuiltIn();
    }

    // The mark is kept per account, under a key ending in the uid. A key that was never written
    // counts as no pending change.
    bool pendingFlag() const { return prefs_->getBool("pending_email_change_" + uid_).value_or(false); }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    ToastOverlay overlay_;
    QStringList toasts_;
    QStringList notified_;
    std::shared_ptr<AccountSettingsServicesTwin::Log> neighbours_;
    std::unique_ptr<AccountSettingsController> controller_;
};

// Follows a successful change to all its effects: the link for the new address, the local mark,
// the notice to the old address and the dialog's final state. The account keeps its old address
// throughout.
TEST_F(AccountsSignInSettings, EmailChangeSendsTheLinkMarksTheAccountAndTellsTheOldAddress) {
    controller_->openEmailChange();
    // Spaces around the address go; the password is sent as typed.
    run(controller_->runEmailChange("  ann@new.example ", "secret-pw"));
    EXPECT_TRUE(controller_->emailChangeDone());
    EXPECT_FALSE(controller_->emailChangeSubmitting());
    EXPECT_FALSE(controller_->isSaving());
    EXPECT_EQ(controller_->emailChangeMessage(),
              "A verification link has been sent to your new email address. Please click the link in that email to complete the change.");
    EXPECT_EQ(cloud_.pendingEmailChanges().at(uid_), "ann@new.example");
    EXPECT_EQ(app_->auth().currentUser()->email, "ann@example.com") << "the address changes only when the link is opened";
    EXPECT_TRUE(pendingFlag());
    EXPECT_EQ(notified_, QStringList{"ann@example.com"});
    // Once done, the dialog takes no second change.
    run(controller_->runEmailChange("ann@other.example", "secret-pw"));
    EXPECT_EQ(cloud_.pendingEmailChanges().at(uid_), "ann@new.example");
}

// Runs five failures through one controller. Each must show its own message and leave the dialog
// ready for another try, and after all of them there must be no pending change, no mark and no
// notice.
TEST_F(AccountsSignInSettings, AFailedEmailChangeWritesNothingAndSaysWhy) {
    // Gives the address_taken row an address that really belongs to another account.
    cloud_.createUser("bob@example.com", "bob-pw-123");
    struct Case {
        const char *name;
        const char *email;
        const char *password;
        const char *message;
    };
    // The first three rows have both fields filled and differ in what is wrong with them. The
    // address of three spaces is empty once trimmed, so it gets the same message as the missing
    // password.
    const Case cases[] = {
        {"wrong_password", "ann@new.example", "not-the-pw", "Incorrect password"},
        {"address_taken", "bob@example.com", "secret-pw", "This email is already in use by another account"},
        {"invalid_address", "ann at new", "secret-pw", "The email address is not valid"},
        {"blank_address", "   ", "secret-pw", "Please enter a valid email and your password"},
        {"no_password", "ann@new.example", "", "Please enter a valid email and your password"},
    };
    for (const Case &c : cases) {
        controller_->openEmailChange();
        run(controller_->runEmailChange(c.email, c.password));
        EXPECT_EQ(controller_->emailChangeMessage(), c.message) << c.name;
        EXPECT_FALSE(controller_->emailChangeDone()) << c.name;
        EXPECT_FALSE(controller_->emailChangeSubmitting()) << c.name;
        EXPECT_FALSE(controller_->isSaving()) << c.name;
    }
    EXPECT_TRUE(cloud_.pendingEmailChanges().empty());
    EXPECT_FALSE(pendingFlag());
    EXPECT_TRUE(notified_.isEmpty());
    EXPECT_EQ(app_->auth().currentUid(), uid_) << "a wrong password leaves the account signed in";
}

// The address is trimmed but the password is not. If these six spaces were trimmed, the form would
// count as incomplete and the change would never be sent.
TEST_F(AccountsSignInSettings, APasswordOfSpacesIsSentAsTyped) {
    cloud_.setPassword(uid_, "      ");
    controller_->openEmailChange();
    run(controller_->runEmailChange("ann@new.example", "      "));
    EXPECT_TRUE(controller_->emailChangeDone()) << controller_->emailChangeMessage().toStdString();
}

TEST_F(AccountsSignInSettings, TheDialogCannotCloseWhileAChangeRuns) {
    controller_->openEmailChange();
    // The task is started but not yet awaited. It runs up to its first suspension at once, so the
    // busy flags are already set when the next lines look.
    QCoro::Task<void> change = controller_->runEmailChange("ann@new.example", "secret-pw");
    EXPECT_TRUE(controller_->emailChangeSubmitting());
    EXPECT_TRUE(controller_->isSaving());
    EXPECT_FALSE(controller_->closeEmailChange());
    // Finishes the same change; the task is moved because it cannot be copied. Closing then
    // succeeds and also clears the result and the message, so nothing of this change stays in the
    // dialog.
    run(std::move(change));
    EXPECT_TRUE(controller_->closeEmailChange());
    EXPECT_FALSE(controller_->emailChangeDone());
    EXPECT_TRUE(controller_->emailChangeMessage().isEmpty());
}

// Feeds exceptions straight to the static translator, without a cloud.
TEST(AccountsEmailChangeMessages, EachFailureHasItsText) {
    using firebase::FirebaseAuthException;
    struct Case {
        std::exception_ptr error;
        const char *message;
    };
    // A timeout is recognised by its type and sign-in errors by their code. An unlisted code such
    // as too-many-requests gets the general "Failed to update email", while an exception of
    // another kind gets the "unexpected error" text, with its own text "disk" kept out of the
    // message.
    const Case cases[] = {
        {std::make_exception_ptr(TimeoutError("late")), "That took too long to complete. Check your connection and try again."},
        {std::make_exception_ptr(std::runtime_error("disk")), "An unexpected error occurred while updating your email"},
        {std::make_exception_ptr(FirebaseAuthException("invalid-email", "x")), "The email address is not valid"},
        {std::make_exception_ptr(FirebaseAuthException("email-already-in-use", "x")), "This email is already in use by another account"},
        {std::make_exception_ptr(FirebaseAuthException("requires-recent-login", "x")),
         "For security reasons, please sign out and sign back in before changing your email"},
        {std::make_exception_ptr(FirebaseAuthException("wrong-password", "x")), "Incorrect password"},
        {std::make_exception_ptr(FirebaseAuthException("no-current-user", "No user is currently signed in")),
         "No user is currently signed in"},
        {std::make_exception_ptr(FirebaseAuthException("too-many-requests", "")), "Failed to update email"},
    };
    for (const Case &c : cases) EXPECT_EQ(AccountSettingsController::emailUpdateErrorMessage(c.error), c.message) << c.message;
}

// Makes three attempts with three outcomes: sent, refused by the server and no account.
TEST_F(AccountsSignInSettings, PasswordResetGoesToTheAccountsAddress) {
    run(controller_->sendPasswordResetEmail());
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
    // Makes the next request for a link fail with status 503, so the second attempt ends in the
    // "try again" toast.
    cloud_.addFault({fake::Fault::Kind::Status, "POST", "sendOobCode", 503, {}, 0, 1});
    run(controller_->sendPasswordResetEmail());
    run(app_->auth().signOut());
    run(controller_->sendPasswordResetEmail());
    EXPECT_EQ(toasts_, (QStringList{"Success | Password reset link has been sent to ann@example.com",
                                    "Error | Failed to send password reset email. Please try again.",
                                    "Error | No email address associated with this account."}));
    // Three attempts leave one mail recorded: neither the failed request nor the one made after
    // sign-out produced another.
    EXPECT_EQ(cloud_.passwordResetEmails().size(), 1);
}

// The method shown and the right to change the password are decided separately. With "google.com"
// listed before "password" the method is "google.com", yet password changes are allowed. An
// unknown or empty list shows "password" as the method but does not allow them.
TEST_F(AccountsSignInSettings, TheFirstProviderNamesTheMethodAndAnyPasswordEntryAllowsChanges) {
    struct Case {
        QStringList providers;
        const char *method;
        bool emailPassword;
    };
    const Case cases[] = {
        {{"password"}, "password", true},
        {{"google.com"}, "google.com", false},
        {{"google.com", "password"}, "google.com", true},
        {{"apple.com"}, "apple.com", false},
        {{"custom"}, "password", false},
        {{}, "password", false},
    };
    for (const Case &c : cases) {
        // A kept session with these provider entries, restored as after a restart.
        auto device = client("restored");
        QJsonArray providers;
        for (const QString &p : c.providers) providers << p;
        // The session is written by hand in its stored form, because the provider list is what
        // varies here. It has to be in storage before restoreSession reads it.
        const QJsonObject kept{{"uid", uid_}, {"email", "ann@example.com"}, {"providers", providers}, {"refreshToken", "r"}};
        run(storageOf("restored").write(device->options().sessionStorageKey, QString::fromUtf8(QJsonDocument(kept).toJson())));
        run(device->auth().restoreSession());
        // The controller was built with the fixture's app, but it reads the sign-in method from
        // the current app instance, so swapping the instance is enough. It is put back before this
        // round's device is destroyed.
        FirebaseApp::setInstance(device.get());
        EXPECT_EQ(controller_->signInMethod(), c.method) << c.providers.join(",").toStdString();
        EXPECT_EQ(controller_->isEmailPasswordUser(), c.emailPassword) << c.providers.join(",").toStdString();
        FirebaseApp::setInstance(app_.get());
    }
    run(app_->auth().signOut());
    // Signed out, the method is an empty text, unlike the "password" shown for a signed-in user
    // with no providers.
    EXPECT_EQ(controller_->signInMethod(), "");
    EXPECT_FALSE(controller_->isEmailPasswordUser());
}

// Covers both refusals around one accepted write, so that the stored value can show which calls
// had an effect.
TEST_F(AccountsSignInSettings, AiProcessingFlagIsRefusedForAnotherAccountOrAClosedController) {
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and then rethrows, so the outer check can
                // still confirm the exception's type.
                run(controller_->setAiCloudProcessingForAccount("someone-else", false));
            } catch (const Refused &e) {
                EXPECT_STREQ(e.what(), "AI processing account is unavailable");
                throw;
            }
        },
        Refused);
    // The field is absent, not merely false, so the refusal came before any write.
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->contains(u"aiCloudProcessingEnabled"));
    run(controller_->setAiCloudProcessingForAccount(uid_, false));
    EXPECT_FALSE(controller_->aiCloudProcessingEnabled());
    // One accepted write must agree in four places: the controller's switch, the value tied to the
    // uid, the mirror in the preferences and the cloud document.
    EXPECT_EQ(controller_->aiCloudProcessingForAccount(), (AccountSettingsController::AiProcessingForAccount{false, uid_}));
    EXPECT_EQ(prefs_->getBool(AccountSettingsController::mirrorKeyFor(uid_)), false);
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->value(u"aiCloudProcessingEnabled").toBool());
    // After closing, even the account's own uid is refused. The attempt asks for true, so the
    // false still stored shows that nothing was written.
    controller_->onClose();
    EXPECT_THROW(run(controller_->setAiCloudProcessingForAccount(uid_, true)), Refused);
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->value(u"aiCloudProcessingEnabled").toBool());
}

TEST_F(AccountsSignInSettings, AiProcessingFlagWaitsForTheAccountsRegion) {
    // Without an injected database the account's regional database must be open for it.
    RegionalFirestoreService::reset();
    std::shared_ptr<AccountSettingsServicesTwin::Log> regionalNeighbours;
    // No database is passed in this time, so the controller has to get one from its services,
    // whose regional database was reset above.
    AccountSettingsController regional(AccountSettingsServicesTwin::make(regionalNeighbours));
    try {
        run(regional.setAiCloudProcessingForAccount(uid_, false));
        // Reached when the call does not throw. It records the failure without throwing, so the
        // catch below cannot swallow it.
        ADD_FAILURE() << "not refused";
    } catch (const Refused &e) {
        EXPECT_STREQ(e.what(), "AI processing account region is unresolved");
    }
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->contains(u"aiCloudProcessingEnabled"));
}

// Starts a second write for the same account before the first has finished. The later one must win
// in all local copies, whatever the first does when it completes.
TEST_F(AccountsSignInSettings, OnlyTheLaterOfTwoOverlappingAiFlagWritesUpdatesTheLocalCopies) {
    QCoro::Task<void> first = controller_->setAiCloudProcessingForAccount(uid_, false);
    QCoro::Task<void> second = controller_->setAiCloudProcessingForAccount(uid_, true);
    try {
        // The uid is the same in both writes, yet the earlier one ends with "account changed":
        // being overtaken by a newer write is treated like a change of account, and its caller
        // learns that its value was not applied.
        run(std::move(first));
        ADD_FAILURE() << "the earlier write kept its local effects";
    } catch (const Refused &e) {
        EXPECT_STREQ(e.what(), "AI processing account changed");
    }
    run(std::move(second));
    EXPECT_TRUE(controller_->aiCloudProcessingEnabled());
    EXPECT_EQ(prefs_->getBool(AccountSettingsController::mirrorKeyFor(uid_)), true);
    EXPECT_EQ(controller_->aiCloudProcessingForAccount(), (AccountSettingsController::AiProcessingForAccount{true, uid_}));
}

// Covers three outcomes for the pages: opened, turned down by the browser, and an address that is
// not passed on.
TEST_F(AccountsSignInSettings, LegalPagesOpenOnTheDeploymentsSitesOrSayWhichCouldNot) {
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.websiteUrl = "https://rozi.example/";
    config.trustCenterUrl = "https://trust.rozi.example";
    DeploymentConfig::setCurrent(config);
    QList<QUrl> opened;
    bool opens = true;
    // Records each address and answers with the current value of opens, which is captured by
    // reference so that the test can turn the browser's answer around later.
    neighbours_->urlOpener = [&](const QUrl &url) {
        opened << url;
        return opens;
    };
    controller_->openPrivacyPolicy();
    controller_->openTOS();
    controller_->openTrustCenter();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://rozi.example/privacy-policy"), QUrl("https://rozi.example/terms-of-use"),
                                   QUrl("https://trust.rozi.example/fromapp")}));
    EXPECT_TRUE(toasts_.isEmpty());
    opens = false;
    controller_->openPrivacyPolicy();
    controller_->openTOS();
    controller_->openTrustCenter();
    // A site that is not an https address is never handed to the browser.
    config.trustCenterUrl = "javascript:alert(1)";
    DeploymentConfig::setCurrent(config);
    // The browser would accept again, so the last error can come only from the check of the
    // address itself.
    opens = true;
    controller_->openTrustCenter();
    // Three addresses were opened and three more were handed over but turned down, which makes
    // six. The seventh attempt adds none, yet it shows the same Trust Center error as a browser
    // that refuses.
    EXPECT_EQ(opened.size(), 6);
    EXPECT_EQ(toasts_, (QStringList{"Error | Could not open Privacy Policy", "Error | Could not open TOS",
                                    "Error | Could not open Trust Center", "Error | Could not open Trust Center"}));
}

}  // namespace
