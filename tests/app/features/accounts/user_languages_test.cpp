// The account's languages and profile through the user repository and the account settings
// controller: what is read and cached, what a choice made on any screen does to the cache the
// speech clients read, and the profile read's fallback to this device's copy; and the sidebar's
// account tile following the signed-in account.
#include "shell/shell_services.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/account_cloud.h"
#include "shell/sidebar_controller.h"
#include "features/accounts/user_repository.h"

#include "account_settings_services_twin.h"
#include "cloud_fixture.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/account_screen_services.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// Signs one account in against the cloud fake and builds the repository and the settings
// controller on top of it. The regional database stays closed after SetUp, so a test that expects
// profile data calls openRegion first, and one that skips it sees the defaults.
class AccountsLanguages : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        ToastOverlay::setCurrent(&overlay_);
        uid_ = signIn(*app_, "ann@example.com");
        // The registry owns the repository. The same instance is named for the account screens and
        // the shell and handed to the controller below, so a choice made through the controller
        // shows up in the cache the tests read through users_.
        users_ = ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        account_ = ServiceRegistry::instance().put(
            std::make_unique<AccountSettingsController>(AccountSettingsServicesTwin::make(neighbours_, users_)));
    }
    // Services go first, while the app, the preferences and the overlay they were built over are
    // still installed. The global pointers are then cleared because they refer to members of this
    // fixture, which die with it.
    void TearDown() override {
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // Opens the account's regional database, as start-up does once the region is known.
    void openRegion() {
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid_));
        FirestoreService::markAuthComplete();
    }
    // Must name the same region as openRegion; otherwise putProfile would write to a database the
    // repository does not read.
    QString database() const { return RegionalFirestoreService::databaseIdForRegion(DataProtectionRegion::Eu); }
    void putProfile(const Map &fields) { cloud_.putDocument(database(), "users/" + uid_, fields); }
    // Counts the requests recorded for the profile's path since the last clearRequests. Documents
    // stored through putProfile do not add to it.
    std::size_t profileReads() const { return cloud_.requestsTo("users/" + uid_).size(); }

    // Declared before prefs_ so that the directory outlives the store whose file lies in it.
    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    ToastOverlay overlay_;
    QString uid_;
    // Both pointers are borrowed from the registry and dangle once removeAll has run.
    UserRepository *users_ = nullptr;
    AccountSettingsController *account_ = nullptr;
    std::shared_ptr<AccountSettingsServicesTwin::Log> neighbours_;
};

TEST_F(AccountsLanguages, StoredLanguagesAreReadOnceAndMapped) {
    struct Case {
        const char *stored;  // nullptr: no field
        const char *interface;
        const char *meeting;
    };
    // Only the interface language is mapped: a stored "pt" reads as "pt-BR" there but stays "pt"
    // for meetings. Without the field both fall back to "en".
    const Case cases[] = {{"pt", "pt-BR", "pt"}, {"pt-BR", "pt-BR", "pt-BR"}, {nullptr, "en", "en"}, {"de", "de", "de"}};
    openRegion();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        // Empties the cache between cases; otherwise the second case would still get the first
        // one's "pt" as its meeting language.
        run(users_->resetUserData());
        // With nothing stored the document still exists, only without the two fields.
        putProfile(c.stored ? Map{{"preferredLanguage", Value(c.stored)}, {"preferredMeetingLanguage", Value(c.stored)}} : Map{});
        EXPECT_EQ(run(account_->getUserLanguage()), c.interface);
        EXPECT_EQ(run(account_->getUserMeetingLanguage()), c.meeting);
        // Read without running a task, so it shows that the load above also filled the in-memory
        // value.
        EXPECT_EQ(users_->currentLanguage(), c.interface);
        cloud_.clearRequests();
        // Answered from memory from now on.
        putProfile(Map{{"preferredLanguage", Value("fr")}, {"preferredMeetingLanguage", Value("fr")}});
        // "fr" belongs to no case, so a second read would show up as a wrong value as well as a
        // counted request.
        EXPECT_EQ(run(users_->getCurrentUserLanguage()), c.interface);
        EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), c.meeting);
        EXPECT_EQ(profileReads(), 0u);
    }
}

TEST_F(AccountsLanguages, NothingIsReadOrCachedBeforeTheRegionalDatabaseOpens) {
    cloud_.clearRequests();
    EXPECT_EQ(run(users_->getUserLanguage(uid_)), "en");
    EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), "en");
    // The try variant returns nothing where the plain getter answers "en", so a caller can tell an
    // unknown language from English.
    EXPECT_EQ(run(users_->tryGetCurrentUserMeetingLanguage()), std::nullopt);
    EXPECT_EQ(profileReads(), 0u);
    // The "en" handed out above is a fallback and must not be cached, or it would hide the stored
    // language once the database opens.
    EXPECT_FALSE(users_->cachedInterfaceLanguage());
    EXPECT_FALSE(users_->cachedMeetingLanguage());
    run(app_->auth().signOut());
    EXPECT_EQ(run(account_->getUserLanguage()), "en");
    EXPECT_EQ(run(users_->tryGetCurrentUserMeetingLanguage()), std::nullopt);
}

// Any screen that stores a meeting language through the repository (settings, start sheet,
// language screen) changes what the speech clients read next.
TEST_F(AccountsLanguages, AStoredChoiceReplacesTheCachedLanguage) {
    openRegion();
    putProfile(Map{{"preferredMeetingLanguage", Value("de")}, {"preferredLanguage", Value("de")}});
    // These reads fill the cache with "de", so the later values prove a replacement and not a
    // first load.
    EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), "de");
    EXPECT_EQ(run(users_->getCurrentUserLanguage()), "de");

    Map fields;
    fields.set("preferredMeetingLanguage", Value("es"));
    // A general document update, not a language method: the repository has to notice the field
    // among those written.
    run(users_->updateUserDocument(uid_, fields));
    EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), "es");

    run(account_->updateLanguage("it"));
    run(account_->updateMeetingLanguage("fr"));
    EXPECT_EQ(run(users_->getCurrentUserLanguage()), "it");
    EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), "fr");
    EXPECT_EQ(users_->currentLanguage(), "it");
    const auto stored = cloud_.document(database(), "users/" + uid_);
    EXPECT_EQ(stored->value(u"preferredLanguage").toString(), "it");
    EXPECT_EQ(stored->value(u"preferredMeetingLanguage").toString(), "fr");

    // A failed write: the interface language keeps its value, the meeting language keeps the choice.
    cloud_.refuseWrites("users/");
    EXPECT_THROW(run(users_->updateUserLanguage(uid_, "nl")), std::runtime_error);
    // Caught by hand because the message matters too; ADD_FAILURE is reached only when nothing is
    // thrown.
    try {
        run(users_->updateUserMeetingLanguage(uid_, "nl"));
        ADD_FAILURE() << "the write should fail";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to update meeting language preference");
    }
    EXPECT_EQ(run(users_->getCurrentUserLanguage()), "it");
    EXPECT_EQ(run(users_->getCurrentUserMeetingLanguage()), "nl");

    // Drops the unsaved "nl" as well, and the interface language returns to the default "en", not
    // to the stored "it".
    run(users_->resetUserData());
    EXPECT_FALSE(users_->cachedMeetingLanguage());
    EXPECT_EQ(users_->currentLanguage(), "en");
}

TEST_F(AccountsLanguages, TheProfileReadFallsBackToThisDevicesCopyButNotAfterARefusal) {
    openRegion();
    putProfile(Map{{"name", Value("Ann")}});
    EXPECT_EQ(run(users_->getUser(uid_)).data().value(u"name").toString(), "Ann");  // also cached here
    cloud_.setUnavailable(true);
    EXPECT_EQ(run(users_->getUser(uid_)).data().value(u"name").toString(), "Ann");
    // Back online, so the failure below is the server's refusal and not the outage.
    cloud_.setUnavailable(false);
    // Another account's document: refused by the server, never answered from a cache.
    const QString other = cloud_.createUser("bob@example.com", "pw-bob-123");
    cloud_.putDocument(database(), "users/" + other, Map{{"name", Value("Bob")}});
    EXPECT_THROW(run(users_->getUser(other)), FirebaseException);
}

TEST_F(AccountsLanguages, TheFirstNameIsSavedAsTypedAndAMissingProfileIsNotCreated) {
    openRegion();
    putProfile(Map{{"name", Value("Ann")}});
    account_->setName(" Annie ");
    run(account_->saveFirstName());
    EXPECT_EQ(cloud_.document(database(), "users/" + uid_)->value(u"name").toString(), " Annie ");
    // One save updates both the profile document and the display name of the sign-in account,
    // spaces included.
    EXPECT_EQ(cloud_.displayNameOf(uid_), " Annie ");
    EXPECT_FALSE(account_->isSaving());

    // A missing document is a failure (an update), reported and not created.
    cloud_.removeDocument(database(), "users/" + uid_);
    account_->setName("Ann");
    // The failed update does not escape as an exception, and the saving flag is cleared on this
    // path too.
    run(account_->saveFirstName());
    EXPECT_FALSE(cloud_.document(database(), "users/" + uid_));
    EXPECT_FALSE(account_->isSaving());
}

}  // namespace

namespace {

class AccountsSidebarTile : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        // Follows the account only after the app instance is installed, since the sign-ins under
        // test happen on that app.
        sidebar_.followAccount();
    }
    void TearDown() override { FirebaseApp::setInstance(nullptr); }
    std::unique_ptr<FirebaseApp> app_;
    SidebarController sidebar_;
};

TEST_F(AccountsSidebarTile, TheTileFollowsTheSignedInAccount) {
    struct Case {
        const char *email;
        const char *displayName;
        const char *name;
        const char *initials;
    };
    // A blank display name falls back to the part of the address before the @, giving "ops" and
    // "O". Three words give the initials of the first two, "AB" and not "AL".
    const Case cases[] = {
        {"ops@example.com", "   ", "ops", "O"},
        {"ada@example.com", "Ada Byron Lovelace", "Ada Byron Lovelace", "AB"},
    };
    EXPECT_EQ(sidebar_.accountName(), "Personal");
    EXPECT_EQ(sidebar_.accountInitials(), "P");
    EXPECT_EQ(sidebar_.accountEmail(), "you@rozi.invalid");
    int changes = 0;
    QObject::connect(&sidebar_, &SidebarController::accountChanged, &sidebar_, [&] { ++changes; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        cloud_.createUser(c.email, "pw-123456", {}, c.displayName);
        // Reset after the account is created, so only the sign-in counts. The second case signs in
        // over the first without signing out.
        changes = 0;
        run(app_->auth().signInWithEmailAndPassword(c.email, "pw-123456"));
        EXPECT_GE(changes, 1);
        EXPECT_EQ(sidebar_.accountName(), c.name);
        EXPECT_EQ(sidebar_.accountInitials(), c.initials);
        EXPECT_EQ(sidebar_.accountEmail(), c.email);
    }
    // Signing out brings the placeholder name back instead of keeping the last account's.
    run(app_->auth().signOut());
    EXPECT_EQ(sidebar_.accountName(), "Personal");
}

}  // namespace
