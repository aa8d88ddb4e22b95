// The cloud-sync switch: a personal account's failed switch rolls back and stops sync, a revoked
// team token signs the user out after a notice, a failed session reload keeps the switch, the
// hydration state reads the controller or, without one, the stored choice, and a team member's
// remembered state is shown at start-up until the server confirms, replaces or refuses it.
#include <QTemporaryDir>
#include <QTimer>

#include <firebase/errors.h>
#include <firebase/auth.h>

#include "cloud_fixture.h"
#include "features/cloud/cloud_sync_controller.h"
#include "support/cloud_sync_dependents_twin.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "ui/theme/toast_service.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using Json = nlohmann::ordered_json;

namespace {

// No account deletion runs in these tests.
struct NoAccountDeletion final : PersonalizationSync::AccountDeletion {
    bool inProgress() const override { return false; }
};

// A team policy whose answers the test scripts.
class ScriptedPolicy : public OrgCloudSyncPolicyService {
public:
    // Must be set before setPreference is called, since calling an empty function throws an error
    // of its own. What it throws reaches whoever awaits the change.
    std::function<OrgCloudSyncAccessState()> onSet;
    QCoro::Task<std::optional<OrgCloudSyncAccessState>> load(std::optional<bool>) override { co_return std::nullopt; }
    QCoro::Task<OrgCloudSyncAccessState> setPreference(bool) override { co_return onSet(); }
};

// Gives each test a signed-in personal account with a ready regional database, its own preferences
// file, and a personalization sync that is built but not started. Tests make their own controller
// with makeController. Preferences, region, app and toasts are reached through static state, so
// SetUp installs them and TearDown must take each one out again.
class CloudSyncControllerTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        // The preferences have a folder of their own, so a test can spoil them without touching
        // the databases under dir_.
        usePreferences(prefsDir_.filePath(QStringLiteral("prefs.json")));
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        // The app is given first, because the initialization on the next line works through it.
        RegionalFirestoreService::setApp(app_.get());
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
        // A fixed answer, so personalization does not ask a controller for it.
        sync_ = std::make_unique<PersonalizationSync>(store_.get(), []() -> QCoro::Task<PersonalizationSync::Hydration> {
            co_return PersonalizationSync::Hydration{true, false};
        }, std::make_shared<NoAccountDeletion>());
        // As with no switch: the stored choice decides.
        sync_->setSyncOffCheck([](std::optional<bool> isOrgAccount, bool enabledForTeam) {
            return CloudSyncController::effectiveStateForHydrationSync(nullptr, isOrgAccount, enabledForTeam);
        });
        ToastOverlay::setCurrent(&overlay_);
        // Live toasts are static and outlast a test; leftovers would spoil the checks that count
        // exactly one.
        ToastService::dismissAll();
    }
    void TearDown() override {
        // The controller goes first because it holds a plain pointer to the sync. The sync is then
        // stopped while its region, app and preferences are still in place.
        controller_.reset();
        // The pointer is empty when SetUp gave up at its first assertion.
        if (sync_) run(sync_->stop());
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        // The store is destroyed with the fixture, so the static pointer to it is cleared before
        // that.
        PreferencesStore::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Destroys the earlier store and points the static instance at the new one straight away. A
    // test that calls this replaces the file chosen in SetUp.
    void usePreferences(const QString &file) {
        prefs_ = std::make_unique<PreferencesStore>(file);
        PreferencesStore::setInstance(prefs_.get());
    }
    // Replaces the controller of an earlier call, so a reference returned before is no longer
    // valid. The policy is passed as a plain pointer and must live as long as the test uses the
    // controller.
    CloudSyncController &makeController(OrgCloudSyncPolicyService *policy, CloudSyncDependentsTwin::Script dependents = {}) {
        controller_ = std::make_unique<CloudSyncController>(policy, sync_.get(), std::move(dependents));
        return *controller_;
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    // From here to controller_, objects hold plain pointers to ones declared above them. The
    // reverse order of destruction keeps those targets alive long enough, so the order of these
    // members matters.
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<PersonalizationSync> sync_;
    std::unique_ptr<CloudSyncController> controller_;
    ToastOverlay overlay_;
};

TEST_F(CloudSyncControllerTest, APersonalAccountWithoutAChoiceStartsOff) {
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy);
    run(controller.loadCloudSyncPreference());
    EXPECT_FALSE(controller.hasUserMadeCloudSyncChoice());
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    // An empty optional would not equal false, so this requires a loaded value. A missing choice
    // loads as off, and hasUserMadeCloudSyncChoice tells it from a choice of off.
    EXPECT_EQ(controller.loadedCloudSyncPreference(), false);
}

TEST_F(CloudSyncControllerTest, TurningSyncOnStartsPersonalizationAndReloadsSessions) {
    OrgCloudSyncPolicyService policy;
    int reloads = 0;
    CloudSyncDependentsTwin::Script dependents;
    dependents.reloadSessionList = [&reloads](bool) -> QCoro::Task<void> {
        ++reloads;
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    // Stored while sync is off, so the document found in the cloud below shows that turning sync
    // on also sends what was kept offline.
    store_->put(uid_, PersonalizationKind::Context, "c1", Json{{"title", "Kept offline"}});
    run(controller.setCloudSyncEnabled(true));
    EXPECT_TRUE(controller.isCloudSyncEnabled());
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), true);
    EXPECT_TRUE(sync_->isRunning());
    // Looked up without waiting: the upload must be done by the time the switch call has returned.
    EXPECT_TRUE(cloud_.document(QStringLiteral("(default)"), QStringLiteral("users/%1/contexts/c1").arg(uid_)));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(controller.isSavingCloudSyncPreference());

    run(controller.setCloudSyncEnabled(false));
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_EQ(prefs_->getBool(QStringLiteral("cloudSyncEnabled")), false);
    // One reload for each switch: 1 after turning on, 2 after turning off.
    EXPECT_EQ(reloads, 2);
}

TEST_F(CloudSyncControllerTest, AFailedPreferenceWriteRollsTheSwitchBack) {
    // The preferences' folder is a file: every write fails.
    QFile blocker(prefsDir_.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // "blocked" exists as a plain file, so no folder of that name can be made for the preferences
    // file.
    usePreferences(prefsDir_.filePath(QStringLiteral("blocked/prefs.json")));
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy);
    // The caller gets the exception, and the switch, the sync and the saving flag are all back at
    // rest when it arrives.
    EXPECT_THROW(run(controller.setCloudSyncEnabled(true)), std::runtime_error);
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_FALSE(sync_->isRunning());
    EXPECT_FALSE(controller.isSavingCloudSyncPreference());
}

TEST_F(CloudSyncControllerTest, ARevokedTeamTokenShowsANoticeThenSignsOut) {
    ScriptedPolicy policy;
    // Makes the account count as a member of org1 without a load from the server, so the switch
    // takes the team path and asks setPreference.
    policy.setResolvedIdentity(uid_, QStringLiteral("org1"));
    policy.onSet = []() -> OrgCloudSyncAccessState {
        throw FirebaseAuthException(QStringLiteral("user-token-expired"), QStringLiteral("The user's credential is no longer valid."));
    };
    // Tells three outcomes apart: -1 if the sign-out was never asked for, 0 if it came before the
    // notice, 1 if the notice was already showing.
    int toastsAtLogOut = -1;
    CloudSyncDependentsTwin::Script dependents;
    dependents.signOutOfAccount = [&toastsAtLogOut]() -> QCoro::Task<void> {
        toastsAtLogOut = int(ToastService::liveIds().size());
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    // The notice and sign-out do not swallow the error; the caller still receives it.
    EXPECT_THROW(run(controller.setCloudSyncEnabled(true)), FirebaseAuthException);
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_EQ(toastsAtLogOut, 1);
    EXPECT_FALSE(prefs_->contains(QStringLiteral("cloudSyncEnabled")));  // a team switch never writes the choice
}

// Before start-up gives the switch its dependents, a revoked team account still leaves the cloud
// session rather than staying signed in.
TEST_F(CloudSyncControllerTest, ARevokedTeamTokenEndsTheCloudSessionBeforeTheDependentsAreGiven) {
    ScriptedPolicy policy;
    policy.setResolvedIdentity(uid_, QStringLiteral("org1"));
    policy.onSet = []() -> OrgCloudSyncAccessState {
        throw FirebaseAuthException(QStringLiteral("user-token-expired"), QStringLiteral("The user's credential is no longer valid."));
    };
    // Built directly, because makeController takes a test script and would put that in place of
    // the session-only dependents.
    controller_ = std::make_unique<CloudSyncController>(&policy, sync_.get(), CloudSyncController::cloudSessionOnly());
    // Without a user here, the last check of the test would pass for nothing.
    ASSERT_TRUE(app_->auth().currentUser());
    EXPECT_THROW(run(controller_->setCloudSyncEnabled(true)), FirebaseAuthException);
    EXPECT_FALSE(controller_->isCloudSyncEnabled());
    EXPECT_FALSE(app_->auth().currentUser());
}

TEST_F(CloudSyncControllerTest, AFailedSessionReloadKeepsTheSwitchAndWarns) {
    OrgCloudSyncPolicyService policy;
    CloudSyncDependentsTwin::Script dependents;
    dependents.reloadSessionList = [](bool) -> QCoro::Task<void> {
        throw std::runtime_error("offline");
        // Never reached, but it makes the lambda a coroutine. The error then arrives through the
        // awaited task, as from a real reload, instead of at the call itself.
        co_return;
    };
    CloudSyncController &controller = makeController(&policy, dependents);
    // Returns without throwing: the failed reload ends as one toast, while a failed preference
    // write makes the whole change fail.
    run(controller.setCloudSyncEnabled(true));
    EXPECT_TRUE(controller.isCloudSyncEnabled());
    EXPECT_EQ(ToastService::liveIds().size(), 1);
}

TEST_F(CloudSyncControllerTest, HydrationWithoutAControllerReadsTheStoredChoice) {
    // With nothing stored the first value is false. After true is stored below it becomes true,
    // and the second stays false.
    EXPECT_EQ(run(CloudSyncController::hydrationState(nullptr)), (CloudSyncController::HydrationState{false, false}));
    prefs_->setBool(QStringLiteral("cloudSyncEnabled"), true);
    EXPECT_EQ(run(CloudSyncController::hydrationState(nullptr)), (CloudSyncController::HydrationState{true, false}));
    // The stored choice is true by now, yet an unknown kind of account gives no answer at all. On
    // the next line a team account follows the team value passed in, so false wins over the stored
    // true.
    EXPECT_EQ(CloudSyncController::effectiveStateForHydrationSync(nullptr, std::nullopt, true), std::nullopt);
    EXPECT_EQ(CloudSyncController::effectiveStateForHydrationSync(nullptr, true, false), false);
}

// A signed-in member of team "org1" whose regional database is ready; the server's answer to
// "teamGetAccessState" is the test's, and every reload the switch asks for is counted.
class RememberedTeamStateTest : public CloudSyncControllerTest {
protected:
    // The base signs in a personal account, so that one is signed out and its region dropped
    // before the member signs in. The region is then initialized for the new uid_, which the later
    // checks for a ready database depend on.
    void SetUp() override {
        CloudSyncControllerTest::SetUp();
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        uid_ = signIn(*app_, "member@example.com", Map{{"orgId", Value("org1")}});
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        CallableService::setApp(app_.get());
        answerInBothRegions("teamGetAccessState", [this](const fake::CallableRequest &) {
            // The call is counted first, then the test's hook runs, and the reply is read last. A
            // hook therefore sees the controller while it still waits for the server, and a test
            // can change answer_ at any time before the call.
            ++serverCalls_;
            if (onServerCall_) onServerCall_();
            return answer_;
        });
        dependents_.loadTopics = [this]() -> QCoro::Task<void> {
            ++topicReloads_;
            co_return;
        };
        dependents_.reloadSessionList = [this](bool) -> QCoro::Task<void> {
            ++sessionReloads_;
            co_return;
        };
    }
    // The base takes down the controller and the sync first. The app is a member of the base and
    // still exists then, so the callable service's pointer to it stays valid until it is cleared
    // here.
    void TearDown() override {
        CloudSyncControllerTest::TearDown();
        CallableService::setApp(nullptr);
    }
    // The account's region decides which deployment answers; both answer alike here.
    void answerInBothRegions(const QString &name, const fake::FakeCloud::CallableHandler &handler) {
        // For example "teamGetAccessState" is registered under that name in the first region and
        // as "teamGetAccessStateEU" in the second.
        cloud_.setCallable(QStringLiteral("us-central1"), name, handler);
        cloud_.setCallable(QStringLiteral("europe-west3"), name + QStringLiteral("EU"), handler);
    }
    // Reads uid_ at the call, so it gives the member signed in by SetUp and not the base's
    // personal account.
    AccountIdentity member() const { return AccountIdentity::fromClaims(Map{{"orgId", Value("org1")}}, uid_); }
    // Carries revision 2, while the server's answers carry 3, so a test can tell which of the two
    // a state came from.
    static OrgCloudSyncAccessState membersChoiceOn() {
        OrgCloudSyncAccessState s;
        s.preference = OrgCloudSyncAccessState::Preference::On;
        s.policyRevision = 2;
        return s;
    }
    // The account is part of the key and the team is part of the stored text, so a test can make
    // either one wrong on its own.
    void rememberFor(const QString &uid, const OrgCloudSyncAccessState &state, const QString &orgId = QStringLiteral("org1")) {
        prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid), state.toRememberedJson(orgId));
    }
    // A null argument leaves its field out of the answer instead of sending a null value.
    static fake::CallableReply stateAnswer(const char *policy, const char *preference, const char *lockCopyKey = nullptr) {
        Map m{{"policy", Value(policy)}, {"policyRevision", Value(3)}};
        if (preference) m.set("preference", Value(preference));
        if (lockCopyKey) m.set("lockCopyKey", Value(lockCopyKey));
        return fake::CallableReply::ok(Value(m));
    }

    CloudSyncDependentsTwin::Script dependents_;
    // Unless a test replaces it, the server agrees with the remembered choice: members choose, and
    // sync is on.
    fake::CallableReply answer_ = stateAnswer("membersChoice", "on");
    std::function<void()> onServerCall_;
    int serverCalls_ = 0;
    int topicReloads_ = 0;
    int sessionReloads_ = 0;
};

TEST_F(RememberedTeamStateTest, TheRememberedStateShowsAtOnceUntilTheServersAnswerReplacesIt) {
    struct Case {
        const char *name;
        fake::CallableReply answer;
        bool on;
        bool locked;
        int reloads;  // topics and sessions each, only when the on/off value changed
    };
    const Case cases[] = {
        {"same value", stateAnswer("membersChoice", "on"), true, false, 0},
        {"enforced off", stateAnswer("enforceOff", nullptr, "orgCloudSyncEnforcedOff"), false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counters and the stored state are shared by the cases. Both are set again each time,
        // since the previous case's server answer has replaced what was remembered.
        topicReloads_ = sessionReloads_ = 0;
        rememberFor(uid_, membersChoiceOn());
        answer_ = c.answer;
        OrgCloudSyncPolicyService policy;
        CloudSyncController &controller = makeController(&policy, dependents_);
        // Start empty, so the checks below also fail if the server was never asked.
        std::optional<bool> confirmingDuringCall;
        std::optional<bool> onDuringCall;
        onServerCall_ = [&] {
            confirmingDuringCall = controller.isConfirmingRememberedOrgPolicy();
            onDuringCall = controller.isCloudSyncEnabled();
        };
        // Returns true as soon as the remembered state is taken over. The server's confirmation
        // goes on afterwards, and the checks up to settle describe the time before it ends.
        EXPECT_TRUE(run(controller.loadRememberedOrgCloudSyncPreference(member())));
        EXPECT_TRUE(controller.isCloudSyncEnabled());
        EXPECT_EQ(controller.loadedCloudSyncPreference(), true);
        EXPECT_TRUE(controller.hasUserMadeCloudSyncChoice());
        settle([&] { return !controller.isConfirmingRememberedOrgPolicy(); });
        // While the server is being asked, the remembered value is already in force and marked as
        // unconfirmed.
        EXPECT_EQ(confirmingDuringCall, true);
        EXPECT_EQ(onDuringCall, true);
        EXPECT_EQ(controller.isCloudSyncEnabled(), c.on);
        EXPECT_EQ(controller.isOrgCloudSyncLocked(), c.locked);
        // The same value asks for no reload. On turning to off asks for one of the topics and one
        // of the sessions.
        EXPECT_EQ(topicReloads_, c.reloads);
        EXPECT_EQ(sessionReloads_, c.reloads);
        // The server's answer is what the next start remembers.
        const std::optional<OrgCloudSyncAccessState> next = OrgCloudSyncPolicyService().loadRememberedForStartup(member(), *prefs_);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->isOn(), c.on);
        // The remembered revision was 2, so 3 shows that the server's answer was stored.
        EXPECT_EQ(next->policyRevision, 3);
        EXPECT_FALSE(prefs_->contains(QStringLiteral("cloudSyncEnabled")));
        // The hook refers to variables of this pass of the loop, so it is removed before they end,
        // and the controller is reset while its policy still exists.
        onServerCall_ = nullptr;
        run(controller.resetUserData());
    }
}

TEST_F(RememberedTeamStateTest, WithoutTheServerTheRememberedStateStays) {
    rememberFor(uid_, membersChoiceOn());
    // An unreachable server says nothing about membership, so the remembered state is kept, unlike
    // the refusal in the next test.
    answer_ = fake::CallableReply::error("UNAVAILABLE", "no route to the server");
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy, dependents_);
    EXPECT_TRUE(run(controller.loadRememberedOrgCloudSyncPreference(member())));
    settle([&] { return !controller.isConfirmingRememberedOrgPolicy(); });
    // One failed try ends the confirmation.
    EXPECT_EQ(serverCalls_, 1);
    EXPECT_TRUE(controller.isCloudSyncEnabled());
    EXPECT_EQ(controller.loadedCloudSyncPreference(), true);
    EXPECT_TRUE(prefs_->contains(OrgCloudSyncPolicyService::cacheKeyFor(uid_)));
    // The counts cannot be negative, so a sum of 0 means that neither list was reloaded.
    EXPECT_EQ(topicReloads_ + sessionReloads_, 0);
}

TEST_F(RememberedTeamStateTest, ARefusedConfirmationTurnsSyncOffAndForgetsTheState) {
    // Enforced on and locked, so the refusal has to clear the lock and its text as well as the on
    // value.
    OrgCloudSyncAccessState enforced = membersChoiceOn();
    enforced.policy = OrgCloudSyncAccessState::Policy::EnforceOn;
    enforced.lockCopyKey = QStringLiteral("orgCloudSyncEnforcedOn");
    rememberFor(uid_, enforced);
    answer_ = fake::CallableReply::error("PERMISSION_DENIED", "not a member any more");
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy, dependents_);
    EXPECT_TRUE(run(controller.loadRememberedOrgCloudSyncPreference(member())));
    // The remembered lock shows at once, before the server has answered.
    EXPECT_TRUE(controller.isOrgCloudSyncLocked());
    // Waits for the session reload as well as the end of the confirmation, so the checks below do
    // not run between the two.
    settle([&] { return !controller.isConfirmingRememberedOrgPolicy() && sessionReloads_ == 1; });
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_FALSE(controller.isOrgCloudSyncLocked());
    EXPECT_EQ(controller.orgCloudSyncLockCopyKey(), std::nullopt);
    // The policy service drops its state too, and the stored copy is removed, so the next start
    // cannot bring the enforced state back.
    EXPECT_FALSE(policy.accessState());
    EXPECT_FALSE(prefs_->contains(OrgCloudSyncPolicyService::cacheKeyFor(uid_)));
    EXPECT_EQ(topicReloads_, 1);  // it was on: what was listed with sync on is listed again
    EXPECT_FALSE(sync_->isRunning());
}

TEST_F(RememberedTeamStateTest, AStateNotRememberedForThisMemberIsNotUsed) {
    struct Case {
        const char *name;
        std::function<void()> store;
    };
    // The first three cases have nothing stored for this account and team. The others have
    // something under the right key that cannot be read as a state. All of them must lead to the
    // same ordinary load.
    const Case cases[] = {
        {"nothing remembered", [] {}},
        {"another account's", [this] { rememberFor(QStringLiteral("someone-else"), membersChoiceOn()); }},
        {"another team's", [this] { rememberFor(uid_, membersChoiceOn(), QStringLiteral("org2")); }},
        {"not JSON", [this] { prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_), "{policy"); }},
        {"a list", [this] { prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_), "[1,2]"); }},
        {"not text", [this] { prefs_->setBool(OrgCloudSyncPolicyService::cacheKeyFor(uid_), true); }},
        {"no revision",
         [this] {
             // This and the three texts below name the right team and differ from a readable state
             // in one field each, so that field alone must cause the refusal. Each text with a
             // known policy says enforceOn, so using it would show as sync on.
             prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_), R"({"orgId":"org1","policy":"enforceOn"})");
         }},
        {"negative revision",
         [this] {
             prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_),
                                 R"({"orgId":"org1","policy":"enforceOn","policyRevision":-1})");
         }},
        {"lock copy not text",
         [this] {
             prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_),
                                 R"({"orgId":"org1","policy":"enforceOn","policyRevision":1,"lockCopyKey":5})");
         }},
        {"unknown policy",
         [this] {
             prefs_->setString(OrgCloudSyncPolicyService::cacheKeyFor(uid_),
                                 R"({"orgId":"org1","policy":"always","policyRevision":1})");
         }},
    };
    // The server says off and locked, the opposite of the remembered states above, so the final
    // checks show which of the two was used.
    answer_ = stateAnswer("enforceOff", nullptr, "orgCloudSyncEnforcedOff");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's ordinary load may have stored the server's state under this key,
        // which would give "nothing remembered" and the other cases a usable state.
        prefs_->remove(OrgCloudSyncPolicyService::cacheKeyFor(uid_));
        c.store();
        serverCalls_ = 0;
        OrgCloudSyncPolicyService policy;
        CloudSyncController &controller = makeController(&policy, dependents_);
        // Starts true, so false afterwards also proves that the server was called and the hook
        // ran.
        bool confirmingDuringCall = true;
        onServerCall_ = [&] { confirmingDuringCall = controller.isConfirmingRememberedOrgPolicy(); };
        // Not used: the ordinary load runs to its end and the server's state shows.
        EXPECT_FALSE(run(controller.loadRememberedOrgCloudSyncPreference(member())));
        // Counted right after the call returns: the ordinary load is awaited, while a remembered
        // state would be confirmed in the background.
        EXPECT_EQ(serverCalls_, 1);
        EXPECT_FALSE(confirmingDuringCall);
        EXPECT_FALSE(controller.isCloudSyncEnabled());
        EXPECT_TRUE(controller.isOrgCloudSyncLocked());
        onServerCall_ = nullptr;
        run(controller.resetUserData());
    }
}

TEST_F(RememberedTeamStateTest, OnlyTheSignedInTeamIdentityReadsItsRememberedState) {
    rememberFor(uid_, membersChoiceOn());
    OrgCloudSyncPolicyService policy;
    // Claims without an orgId make a personal identity, which has no team state to read.
    EXPECT_FALSE(policy.loadRememberedForStartup(AccountIdentity::fromClaims({}, uid_), *prefs_));  // personal
    EXPECT_FALSE(policy.loadRememberedForStartup(AccountIdentity::fromClaims(Map{{"orgId", Value("org1")}}, "other"), *prefs_));
    // A refused read must leave the policy as it was, with no identity and no state half set.
    EXPECT_FALSE(policy.hasResolvedIdentity());
    EXPECT_FALSE(policy.accessState());
    RegionalFirestoreService::reset();  // the regional database is not ready
    // The same identity and text are accepted further down once the region is initialized again,
    // so readiness is the one thing missing here.
    EXPECT_FALSE(policy.loadRememberedForStartup(member(), *prefs_));
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));

    // Fills the policy, revision, lock text and both restrictions, so the comparison below shows
    // that each of them survives being written and read back.
    OrgCloudSyncAccessState full;
    full.policy = OrgCloudSyncAccessState::Policy::EnforceOff;
    full.policyRevision = 7;
    full.lockCopyKey = QStringLiteral("orgCloudSyncEnforcedOff");
    full.recapEmailsDisabled = true;
    full.outsideSharingDisabled = true;
    rememberFor(uid_, full);
    EXPECT_EQ(policy.loadRememberedForStartup(member(), *prefs_), full);
    EXPECT_TRUE(policy.hasResolvedIdentity());
    EXPECT_TRUE(policy.isOrgAccount());
    EXPECT_EQ(policy.accessState(), full);

    // For a remembered state of another signed-in account the controller answers false and
    // loads as usual.
    CloudSyncController &controller = makeController(&policy, dependents_);
    // The policy already holds this member's state from the checks above. The differing uid must
    // still be refused, and then there is nothing to confirm.
    EXPECT_FALSE(run(controller.loadRememberedOrgCloudSyncPreference(AccountIdentity::fromClaims(Map{{"orgId", Value("org1")}}, "other"))));
    EXPECT_FALSE(controller.isConfirmingRememberedOrgPolicy());
}

TEST_F(RememberedTeamStateTest, ASwitchDuringTheConfirmationEndsIt) {
    rememberFor(uid_, membersChoiceOn());
    // Setting the preference answers off, while the pending confirmation still answers with the
    // default on, so the two disagree on purpose.
    answerInBothRegions("teamSetCloudSyncPreference", [](const fake::CallableRequest &) {
        return stateAnswer("membersChoice", "off");
    });
    OrgCloudSyncPolicyService policy;
    CloudSyncController &controller = makeController(&policy, dependents_);
    EXPECT_TRUE(run(controller.loadRememberedOrgCloudSyncPreference(member())));
    // The case exists only while the confirmation is under way, so the test stops here if it has
    // already finished.
    ASSERT_TRUE(controller.isConfirmingRememberedOrgPolicy());
    run(controller.setCloudSyncEnabled(false));
    EXPECT_FALSE(controller.isConfirmingRememberedOrgPolicy());
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    // The confirmation's late "on" answer changes nothing.
    settle([&] { return serverCalls_ >= 1; });
    // A few turns of the event loop give the late answer time to arrive and be handled before the
    // last checks.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(controller.isCloudSyncEnabled());
    EXPECT_EQ(topicReloads_, 0);
}

// The member's own choice reaches the server only under a members' choice policy, and counts only
// for the account that made it: a sign-out while the account's token is refreshed after the
// server took the choice fails the change.
TEST_F(RememberedTeamStateTest, AChoiceIsRefusedUnderAnEnforcedPolicyAndFailsWhenTheAccountLeavesDuringTheTokenRefresh) {
    // Counts the choices that reached the server, which tells a refusal made before sending from a
    // failure after the server took the choice.
    int sets = 0;
    answerInBothRegions("teamSetCloudSyncPreference", [&sets](const fake::CallableRequest &) {
        ++sets;
        return stateAnswer("membersChoice", "off");
    });
    // Runs the change and returns the exception's text. A change that succeeds gives "no refusal",
    // so a wrong outcome shows as a readable difference.
    const auto refusal = [](QCoro::Task<OrgCloudSyncAccessState> task) -> std::string {
        try {
            rozi::test::runTask(std::move(task));
        } catch (const std::exception &e) {
            return e.what();
        }
        return "no refusal";
    };
    OrgCloudSyncPolicyService policy;
    answer_ = stateAnswer("enforceOff", nullptr, "orgCloudSyncEnforcedOff");
    // The policy judges a choice by the state it loaded last, so the enforced answer must be
    // loaded before the choice is tried.
    ASSERT_TRUE(run(policy.load(std::nullopt)));
    EXPECT_EQ(refusal(policy.setPreference(true)), "Cloud Sync preference is managed by the organization");
    EXPECT_EQ(sets, 0) << "nothing sent";

    answer_ = stateAnswer("membersChoice", "on");
    // Loads the members' choice policy, so that the second attempt is allowed to reach the server.
    ASSERT_TRUE(run(policy.load(std::nullopt)));
    // Holds the token refresh back, so the watcher has time to see it under way and sign the
    // member out before it completes.
    cloud_.addFault({fake::Fault::Kind::Delay, "POST", QStringLiteral("securetoken"), 503, {}, 400, 1});
    // Taken as a baseline, so that refreshes made earlier in the test are not mistaken for the one
    // after the choice.
    const std::size_t refreshesBefore = cloud_.requestsTo(QStringLiteral("securetoken")).size();
    bool signedOut = false;
    std::unique_ptr<rozi::test::Started<void>> signingOut;
    QTimer watcher;  // signs the member out once the refresh after the accepted choice is on its way
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Acts once, and only after the server took the choice and a new refresh request has
        // appeared. A sign-out before that would test another path.
        if (signedOut || sets != 1 || cloud_.requestsTo(QStringLiteral("securetoken")).size() == refreshesBefore) return;
        signedOut = true;
        // Started without waiting, so the timer callback returns at once. The task is kept outside
        // the callback, so it is still held after the callback ends.
        signingOut = rozi::test::startTask(app_->auth().signOut());
    });
    watcher.start(5);
    EXPECT_EQ(refusal(policy.setPreference(false)), "Cloud Sync identity changed during token refresh");
    // Shows that the failure above came with the sign-out in place. The count below stays at 1, so
    // the server took the choice once and it was not sent again.
    EXPECT_TRUE(signedOut);
    EXPECT_EQ(sets, 1);
}

}  // namespace
