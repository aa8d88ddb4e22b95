// The cloud-sync switch: a personal account's failed switch rolls back and stops sync, a revoked
// team token signs the user out after a notice, a failed session reload keeps the switch, and the
// hydration state reads the controller or, without one, the stored choice.
#include <QTemporaryDir>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "controllers/cloud_sync_controller.h"
#include "main/service_registry.h"
#include "runtime/preferences_store.h"
#include "services/org_cloud_sync_policy_service.h"
#include "services/personalization_store.h"
#include "services/personalization_sync.h"
#include "services/regional_firestore_service.h"
#include "services/session_store_access.h"
#include "utils/toast_service.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using Json = nlohmann::ordered_json;

namespace {

// A team policy whose answers the test scripts.
class ScriptedPolicy : public OrgCloudSyncPolicyService {
public:
    // Runs inside the setPreference coroutine, so an exception it throws reaches whoever awaits
    // that task. It has to be set before the switch is used, since calling an empty std::function
    // throws std::bad_function_call.
    std::function<OrgCloudSyncAccessState()> onSet;
    QCoro::Task<std::optional<OrgCloudSyncAccessState>> load(std::optional<bool>) override { co_return std::nullopt; }
    QCoro::Task<OrgCloudSyncAccessState> setPreference(bool) override { co_return onSet(); }
};

// The store holds a raw pointer to the database, the sync one to the store, and the controller one
// to the sync. The members are declared in that order, so destruction, which runs backwards, takes
// each user down before what it uses.
class CloudSyncControllerTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        usePreferences(prefsDir_.filePath(QStringLiteral("prefs.json")));
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        // initialize() is given a region and a uid but no app, so setApp comes first.
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
        // The hydration answer is a constant, so the sync gets the same one whether or not a
        // controller exists.
        sync_ = std::make_unique<PersonalizationSync>(store_.get(), []() -> QCoro::Task<PersonalizationSync::Hydration> {
            co_return PersonalizationSync::Hydration{true, false};
        });
        // A static function serves as the check, so it can be set before any controller is made.
        sync_->setSyncOffCheck(&CloudSyncController::effectiveStateForHydrationSync);
        ToastOverlay::setCurrent(&overlay_);
        ToastService::dismissAll();
    }
    // The controller goes first because it points at the sync, and the sync is stopped while the
    // regional service and its app are still set. The null check covers a SetUp that ended at a
    // failed ASSERT before the sync was made. The shared preferences and toast overlay pointers
    // are cleared here because the objects behind them die with the fixture.
    void TearDown() override {
        controller_.reset();
        if (sync_) run(sync_->stop());
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Assigning prefs_ destroys the former store, so the shared instance has to be pointed at the
    // new one straight after. A test may call this again to move to another file.
    void usePreferences(const QString &file) {
        prefs_ = std::make_unique<PreferencesStore>(file);
        PreferencesStore::setInstance(prefs_.get());
    }
    // The controller is kept in the fixture, so TearDown can drop it ahead of the sync; the
    // returned reference is good until the next call or TearDown.
    CloudSyncController &makeController(OrgCloudSyncPolicyService *policy, CloudSyncController::Dependents dependents = {}) {
        controller_ = std::make_unique<CloudSyncController>(policy, sync_.get(), std::move(dependents));
        return *controller_;
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<PersonalizationSync> sync_;
    std::unique_ptr<CloudSyncController> controller_;
    ToastOverlay overlay_;
};

// The preferences file lies in a temporary folder made for this test, so no choice is stored.
// After loading, the preference equals false, yet hasUserMadeCloudSyncChoice still tells this
// default from a real "off".
TEST_F(CloudSyncControllerTest, APersonalAccountWithoutAChoiceStartsOff) {
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy);
    run(controller.loadCloudSyncPreference());
    EXPECT_FALSE(controller.hasUserMadeCloudSyncChoice());
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_EQ(controller.loadedCloudSyncPreference(), false);
}

TEST_F(CloudSyncControllerTest, TurningSyncOnStartsPersonalizationAndReloadsSessions) {
    OrgCloudSyncPolicyService policy;
    int reloads = 0;
    CloudSyncController::Dependents dependents;
    dependents.reloadSessionList = [&reloads](bool) -> QCoro::Task<void> {
        ++reloads;
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    // Stored before sync is on, so finding the document in the cloud afterwards shows that
    // starting the sync also uploads what was kept locally.
    store_->put(uid_, PersonalizationKind::Context, "c1", Json{{"title", "Kept offline"}});
    run(controller.setCloudSyncEnabled(true));
    EXPECT_TRUE(controller.isCloudSyncEnabled());
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), true);
    EXPECT_TRUE(sync_->isRunning());
    EXPECT_TRUE(cloud_.document(QStringLiteral("(default)"), QStringLiteral("users/%1/contexts/c1").arg(uid_)));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(controller.isSavingCloudSyncPreference());

    run(controller.setCloudSyncEnabled(false));
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), false);
    // Turning sync off reloads the session list too: one reload for "on" plus one for "off" makes
    // 2.
    EXPECT_EQ(reloads, 2);
}

TEST_F(CloudSyncControllerTest, AFailedPreferenceWriteRollsTheSwitchBack) {
    // The preferences' folder is a file: every write fails.
    QFile blocker(prefsDir_.filePath(QStringLiteral("blocked")));
    // Opening for writing creates the file on disk. A path below it, such as blocked/prefs.json,
    // then has a regular file where a folder is needed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    usePreferences(prefsDir_.filePath(QStringLiteral("blocked/prefs.json")));
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy);
    // The caller gets the error, and by then the switch must be back to off, the sync not started
    // and the saving flag cleared.
    EXPECT_THROW(run(controller.setCloudSyncEnabled(true)), std::runtime_error);
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_FALSE(controller.isSavingCloudSyncPreference());
}

TEST_F(CloudSyncControllerTest, ARevokedTeamTokenShowsANoticeThenSignsOut) {
    ScriptedPolicy policy;
    // Gives the policy a user and a team, so the switch goes through setPreference and its
    // scripted failure.
    policy.setResolvedIdentity(uid_, QStringLiteral("org1"));
    policy.onSet = []() -> OrgCloudSyncAccessState {
        throw FirebaseAuthException(QStringLiteral("user-token-expired"), QStringLiteral("The user's credential is no longer valid."));
    };
    // -1 means the sign-out never ran. The callback records how many toasts are live at that
    // moment, so the expected 1 proves both that it ran and that the notice was already up.
    int toastsAtLogOut = -1;
    CloudSyncController::Dependents dependents;
    dependents.signOutOfAccount = [&toastsAtLogOut]() -> QCoro::Task<void> {
        toastsAtLogOut = int(ToastService::liveIds().size());
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    EXPECT_THROW(run(controller.setCloudSyncEnabled(true)), FirebaseAuthException);
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_EQ(toastsAtLogOut, 1);
    EXPECT_FALSE(prefs_->contains(QStringLiteral("cloudSyncEnabled")));  // a team switch never writes the choice
}

TEST_F(CloudSyncControllerTest, AFailedSessionReloadKeepsTheSwitchAndWarns) {
    OrgCloudSyncPolicyService policy;
    CloudSyncController::Dependents dependents;
    dependents.reloadSessionList = [](bool) -> QCoro::Task<void> {
        throw std::runtime_error("offline");
        // Never reached, but without a co_return the lambda would not be a coroutine: it would
        // throw at the call itself instead of through the returned task.
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    run(controller.setCloudSyncEnabled(true));
    EXPECT_TRUE(controller.isCloudSyncEnabled());
    // SetUp dismissed earlier toasts, so the single live one is the warning about the reload.
    EXPECT_EQ(ToastService::liveIds().size(), 1);
}

TEST_F(CloudSyncControllerTest, HydrationWithoutARegisteredControllerReadsTheStoredChoice) {
    ASSERT_FALSE(registry().find<CloudSyncController>());
    EXPECT_EQ(run(CloudSyncController::hydrationState()), (CloudSyncController::HydrationState{false, false}));
    prefs_->setBool(QStringLiteral("cloudSyncEnabled"), true);
    EXPECT_EQ(run(CloudSyncController::hydrationState()), (CloudSyncController::HydrationState{true, false}));
    // An unknown first value stays unknown whatever the second one is, while a known true is
    // turned to false by a false second value.
    EXPECT_EQ(CloudSyncController::effectiveStateForHydrationSync(std::nullopt, true), std::nullopt);
    EXPECT_EQ(CloudSyncController::effectiveStateForHydrationSync(true, false), false);
}

}  // namespace
