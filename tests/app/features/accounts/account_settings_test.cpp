// The account settings: the recap addresses' rules, the switches that show the saved value again
// when a write fails, the reset at sign-out, and the cloud-processing permission that the AI
// choice (and through it the language-model gateway) reads from them.
#include "features/accounts/account_settings_controller.h"

#include "account_settings_services_twin.h"
#include "cloud_fixture.h"
#include "shell/ai_permission_feed.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/sharing/share_controller.h"
#include "features/cloud/callable_service.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "core/ai/llm_exception.h"
#include "features/assistant/llm_service.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "support/share_service_twin.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// The validator is static, so this test needs no account or cloud. One expected text serves both
// outcomes: the accepted addresses joined with ", " or the error message.
TEST(AccountsSettingsEmails, RecapAddressesFollowTheirRules) {
    struct Case {
        const char *text;
        bool valid;
        const char *result;  // the joined addresses, or the error
    };
    // Eleven copies of one address break two rules at once, the limit of ten and the ban on
    // duplicates. The message expected at the end is the one about the limit, so the count has to
    // be judged before duplicates are.
    const QString eleven = QStringList(11, "a@b.io").join(",");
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
        // The expected outcome picks which text to compare, so a wrongly judged row fails here as
        // well as on the line above.
        EXPECT_EQ(c.valid ? v.emails.join(", ") : v.error, c.result) << c.text;
    }
    EXPECT_EQ(AccountSettingsController::validateEmailAddresses(eleven).error, "Maximum 10 email addresses allowed");
}

// Gives each test a signed-in account with a stored document and a controller that has already
// loaded it. The preferences, the app and the toast overlay are installed as process-wide
// instances, so the order of building and of clearing them matters.
class AccountsSettings : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        uid_ = signIn(*app_, "ann@example.com");
        // The document's path needs the uid, so sign-in comes first. Both switches are stored as
        // false, which means a true seen later comes from the test's own toggle.
        cloud_.putDocument("(default)", "users/" + uid_, Map{{"autoRecapEnabled", Value(false)}, {"iCloudAudioSyncEnabled", Value(false)}});
        ToastOverlay::setCurrent(&overlay_);
        // make() fills neighbours_ through its reference parameter and hands the twin to the
        // controller. Both then share one log, so a test can script the neighbours and read their
        // calls after the controller has been built.
        controller_ = std::make_unique<AccountSettingsController>(AccountSettingsServicesTwin::make(neighbours_), &app_->firestore());
        run(controller_->loadUserData());
    }
    // The controller goes first, while the app, the preferences and the overlay it was built among
    // still exist. The process-wide instances are then cleared because they point at members of
    // this fixture, which die with it.
    void TearDown() override {
        controller_.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // Declared ahead of prefs_ and therefore destroyed after it, so the directory outlasts the
    // store whose file lies in it.
    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    ToastOverlay overlay_;
    std::shared_ptr<AccountSettingsServicesTwin::Log> neighbours_;
    std::unique_ptr<AccountSettingsController> controller_;

    // Another device stores the permission; this device's cache learns it and the settings reload.
    void anotherDeviceSetsCloudProcessing(bool enabled) {
        cloud_.putDocument("(default)", "users/" + uid_, Map{{"aiCloudProcessingEnabled", Value(enabled)}});
        run(app_->firestore().doc("users/" + uid_).get(Source::Server));
        run(controller_->loadUserData());
    }
};

// Pointers to members let one loop drive three switches. Each is turned on while writes are
// refused, and afterwards both the controller and the cloud document must still read false.
TEST_F(AccountsSettings, ASwitchWhoseWriteFailsShowsTheSavedValueAgain) {
    using Toggle = QCoro::Task<void> (AccountSettingsController::*)(bool);
    using Read = bool (AccountSettingsController::*)() const;
    struct Case {
        const char *name;
        Toggle toggle;
        Read read;
        const char *field;
        bool throws;  // the failure reaches the caller
    };
    const Case cases[] = {
        {"auto_recap", &AccountSettingsController::toggleAutoRecap, &AccountSettingsController::autoRecapEnabled, "autoRecapEnabled", true},
        {"icloud_audio", &AccountSettingsController::toggleICloudAudioSync, &AccountSettingsController::iCloudAudioSyncEnabled,
         "iCloudAudioSyncEnabled", true},
        {"auto_minutes", &AccountSettingsController::toggleAutoMinutes, &AccountSettingsController::autoMinutesEnabled,
         "autoMinutesEnabled", false},
    };
    // The refusal starts after SetUp, so the account document is already stored and loaded. From
    // here on, writes under "users/" fail.
    cloud_.refuseWrites("users/");
    for (const auto &c : cases) {
        bool threw = false;
        try {
            // The raw pointer is needed because std::unique_ptr has no ->* operator, and the inner
            // parentheses because a call binds tighter than ->*.
            run((controller_.get()->*c.toggle)(true));
        } catch (const std::exception &) {
            // Caught here so that the loop can go on to check the value shown after the failure.
            // For auto_minutes the expected result is false: that switch handles the failed write
            // itself.
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_FALSE((controller_.get()->*c.read)()) << c.name;
        EXPECT_FALSE(cloud_.document("(default)", "users/" + uid_)->value(QString(c.field)).toBool()) << c.name;
    }
}

// Follows one account through a saved switch, saved recap addresses and the reset. After each save
// the cloud's own document is read, since the controller's value alone would not show that the
// write arrived.
TEST_F(AccountsSettings, ASavedSwitchStaysAndSignOutResetsEverything) {
    run(controller_->toggleAutoRecap(true));
    EXPECT_TRUE(controller_->autoRecapEnabled());
    EXPECT_TRUE(cloud_.document("(default)", "users/" + uid_)->value(u"autoRecapEnabled").toBool());
    // Setting the text and saving it are separate steps; the cloud is checked after the second.
    controller_->setRecapEmail("ann@example.com, bob@example.com");
    run(controller_->saveRecapEmail());
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid_)->value(u"recapEmail").toString(), "ann@example.com, bob@example.com");
    run(controller_->resetUserData());
    EXPECT_FALSE(controller_->autoRecapEnabled());
    // The reset does not turn everything off: cloud processing goes back to true while auto recap
    // goes back to false. The value tied to an account becomes unset, so a reader of that one can
    // tell "no account" from "allowed".
    EXPECT_TRUE(controller_->aiCloudProcessingEnabled());
    EXPECT_TRUE(controller_->recapEmail().isEmpty());
    EXPECT_FALSE(controller_->aiCloudProcessingForAccount());
}

// The AI choice registered and fed from `settings` as start-up does it; the gateway reads it
// from the registry.
class AiChoiceOnSettings {
public:
    // The steps build on each other: the choice is registered, gets its store, is handed to the
    // gateway and is exposed through the probe. Watching the permissions starts last, when all of
    // these are in place.
    AiChoiceOnSettings(AccountSettingsController *settings, PreferencesStore *prefs) {
        QPointer<AccountSettingsController> guard(settings);
        // The registry owns the choice; choice_ is a plain pointer that stays valid until the
        // destructor empties the registry.
        choice_ = ServiceRegistry::instance().put(std::make_unique<AiProcessingController>(
            [this] {
                // Takes the place of cancelling running AI work: it counts the request and returns
                // a task with nothing to do.
                ++cancellations_;
                return noop();
            },
            [guard](QString uid, bool enabled) { return guard->setAiCloudProcessingForAccount(uid, enabled); }));
        choice_->setPreferencesStore(prefs);
        LLMService::setAppServices({.processing = choice_});
        // The pointer is copied into the probe, and the state is read anew at each call, so
        // settings see later changes of mode without being told.
        Settings::instance().setAiProcessingProbe([choice = choice_]() -> std::optional<AiProcessingState> {
            return AiProcessingState{choice->isAuthorized(), choice->mode()};
        });
        rozi::test::runTask(choice_->observePermissions(accountAiPermissionFeed(settings)));
    }
    // The probe holds a plain pointer to the choice, so it is removed before the registry destroys
    // the choice.
    ~AiChoiceOnSettings() {
        Settings::instance().setAiProcessingProbe({});
        ServiceRegistry::instance().removeAll();
    }
    // Lets a test write choice->mode() for the registered controller, while choice.cancellations()
    // reads this helper's own counter.
    AiProcessingController *operator->() const { return choice_; }
    int cancellations() const { return cancellations_; }
    static QCoro::Task<void> noop() { co_return; }

private:
    AiProcessingController *choice_ = nullptr;
    int cancellations_ = 0;
};

// Takes the permission through off, on and sign-out, checking the choice and the gateway along the
// way. The stored document has no permission field at first, and the starting mode is Cloud, so a
// missing field counts as allowed.
TEST_F(AccountsSettings, TheAiChoiceFollowsTheAccountsCloudPermissionAndItsChanges) {
    AiChoiceOnSettings choice(controller_.get(), prefs_.get());
    ASSERT_EQ(choice->mode(), AiProcessingMode::Cloud);
    ASSERT_TRUE(choice->isAuthorized());
    // Created while AI is allowed and kept, so that the test can later show an existing gateway
    // being refused as well as a new one.
    const std::shared_ptr<LLMService> gateway = run(LLMService::create());
    const quint64 generation = choice->generation();

    // Another device turns cloud processing off; this device reads the account again.
    anotherDeviceSetsCloudProcessing(false);
    // The change reaches the choice through the permission feed, which may need further turns of
    // the event loop after the reload, so the test waits for it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !choice->isAuthorized(); }));
    EXPECT_EQ(choice->mode(), AiProcessingMode::Off);
    EXPECT_GT(choice->generation(), generation);
    EXPECT_GE(choice.cancellations(), 1) << "running AI work must be withdrawn";
    // The two checks cover different moments: a gateway obtained earlier is refused when it is
    // used, and a new one cannot be created at all.
    EXPECT_THROW(gateway->requireAuthorizedProvider(gateway->provider()), AIProcessingDisabledException);
    EXPECT_THROW(run(LLMService::create()), AIProcessingDisabledException);

    // Switches that do not touch the permission leave the choice alone.
    const quint64 offGeneration = choice->generation();
    controller_->setRecapEmail("bob@example.com");
    // Lets queued notifications arrive first. Without this the generation could look unchanged
    // merely because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(choice->generation(), offGeneration);

    // Turned on again there: the stored cloud choice applies again.
    anotherDeviceSetsCloudProcessing(true);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return choice->isAuthorized(); }));
    EXPECT_EQ(choice->mode(), AiProcessingMode::Cloud);

    // Signing out leaves no account, even before the settings are reset.
    run(app_->auth().signOut());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !choice->uid(); }));
    EXPECT_FALSE(choice->isAuthorized());
    EXPECT_THROW(run(LLMService::create()), AIProcessingDisabledException);
}

// Shows that the account's own permission decides on a device with no local record. Until the
// document is loaded the choice names no account and stores nothing; afterwards it stores Off
// under the account's key.
TEST_F(AccountsSettings, ANewDeviceStoresOffForAnAccountWithoutCloudPermission) {
    // A device that never saw the account: no cached document, no mirror of the permission, no
    // stored choice. The account's permission was turned off elsewhere.
    cloud_.putDocument("(default)", "users/" + uid_, Map{{"aiCloudProcessingEnabled", Value(false)}});
    // A second client with its own name, signed in to the same account. The app and preferences
    // instances are switched to this device's, because code under test reaches both through them.
    std::unique_ptr<FirebaseApp> device = client("b");
    rozi::test::runTask(device->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    FirebaseApp::setInstance(device.get());
    QTemporaryDir freshDir;
    PreferencesStore fresh(freshDir.filePath("prefs.json"));
    PreferencesStore::setInstance(&fresh);
    std::shared_ptr<AccountSettingsServicesTwin::Log> deviceNeighbours;
    AccountSettingsController settings(AccountSettingsServicesTwin::make(deviceNeighbours), &device->firestore());
    // Declared after settings and so destroyed before it, which ends the choice while the
    // controller feeding it still exists.
    AiChoiceOnSettings choice(&settings, &fresh);
    EXPECT_FALSE(choice->uid()) << "the account's permission is unknown until its document is read";
    EXPECT_FALSE(fresh.getString("ai_processing_v1_" + uid_));

    run(settings.loadUserData());
    // Waits for the stored preference rather than for the mode, because the checks below read what
    // was written to the preferences file's store.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return choice->preference().has_value(); }));
    EXPECT_EQ(choice->uid(), uid_);
    EXPECT_EQ(choice->mode(), AiProcessingMode::Off);
    EXPECT_FALSE(choice->isAuthorized());
    const std::optional<QString> stored = fresh.getString("ai_processing_v1_" + uid_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(AiProcessingPreference::decode(*stored).mode, AiProcessingMode::Off);
    EXPECT_THROW(run(LLMService::create()), AIProcessingDisabledException);
    // Both instances point at locals that die at the end of this test, and TearDown still destroys
    // the fixture's controller afterwards. They have to point at the fixture's objects again by
    // then.
    PreferencesStore::setInstance(prefs_.get());
    FirebaseApp::setInstance(app_.get());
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
    // The text "yes" shows that the answer must be the boolean true and not just any filled value.
    // An empty answer has no "success" entry at all, and the refusal arrives as an error instead
    // of a value.
    const Case cases[] = {
        {"share confirmed", false, fake::CallableReply::ok(Value(Map{{"success", Value(true)}})), true},
        {"link confirmed", true, fake::CallableReply::ok(Value(Map{{"success", Value(true)}})), true},
        {"success not true", false, fake::CallableReply::ok(Value(Map{{"success", Value("yes")}})), false},
        {"empty answer", true, fake::CallableReply::ok(Value()), false},
        {"refused", false, fake::CallableReply::error("PERMISSION_DENIED", "not yours"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so the size check below counts the requests of this case alone.
        QList<Value> sent;
        // Refers to this round's list and case, which is why the handlers are registered again in
        // every round before the call is made.
        auto handler = [&sent, &c](const fake::CallableRequest &request) {
            sent << request.data;
            return c.reply;
        };
        // The account's region picks the deployment; either answers the same.
        for (const QString name : {"revokeShare", "revokeShareLink"}) {
            cloud_.setCallable("us-central1", name, handler);
            cloud_.setCallable("europe-west3", name + "EU", handler);
        }
        CallableService callables;
        // The share service gets its uid, database and calls from this script. The calls still
        // pass through a real CallableService to the loopback cloud, so the request's data and the
        // reply's form are both exercised.
        ShareServiceTwin::Script environment;
        environment.currentUid = [this] { return app_->auth().currentUid(); };
        environment.database = [this] { return &app_->firestore(); };
        environment.call = [&callables](QString name, Map data) { return callables.call(std::move(name), std::move(data)); };
        ShareService service(environment);
        ShareController shares(&service);
        const bool revoked = run(c.link ? shares.revokeShareLink("id-7") : shares.revokeShare("id-7"));
        EXPECT_EQ(revoked, c.revoked);
        // An assertion that stops the test, because the next line reads the first entry. It also
        // shows that one revocation sends one request, even when it is refused.
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].map().value(c.link ? u"linkId" : u"shareId").toString(), "id-7");
        EXPECT_EQ(shares.errorText(), c.revoked ? "" : "An error occurred while sharing. Please try again.");
        EXPECT_FALSE(shares.busy());
    }
}

// The twin's logOut adds "log out" to the log, so an empty list proves that the first attempt
// never got that far. The same controller signs out once the recording switch is off, so the
// refusal leaves nothing behind that blocks a later attempt.
TEST_F(AccountsSettings, SignOutIsRefusedWhileRecording) {
    neighbours_->recording = true;
    run(controller_->signOut());
    EXPECT_TRUE(neighbours_->calls.isEmpty());
    neighbours_->recording = false;
    run(controller_->signOut());
    EXPECT_EQ(neighbours_->calls, QStringList{"log out"});
}

}  // namespace
