// The account's neighbours as start-up wires them: the meeting language the speech-to-text clients
// read, the authentication repository's hooks when their services are not registered, and a team
// member's start-up that shows the remembered cloud-sync state before the server confirms it.
#include "shell/shell_services.h"
#include "shell/account_wiring.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/cloud_sync_controller.h"
#include "shell/dashboard_wiring.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/cloud/firestore_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/user_repository.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/speech/cloud/stt_user_context.h"

#include "fake_cloud.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/account_screen_naming.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/sign_up_controller.h"

namespace {

using firebase::Map;
using firebase::Value;

// Gives each test its own fake cloud, client folder and in-memory storage. app_ is declared last
// and so is destroyed first, while the cloud and the storage it was given still exist.
class AppMainAccountWiring : public ::testing::Test {
protected:
    void SetUp() override {
        installAppAccountScreenServices();
        // A failed start ends SetUp here, and googletest then skips the test body, so no client is
        // built from the options of a cloud that is not running.
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&storage_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    void TearDown() override {
        // The language source is process-wide. Left in place, one wired by a test would still be
        // there for the next, after this test's app is gone.
        stt_user_context::setMeetingLanguageSource({});
        firebase::FirebaseApp::setInstance(nullptr);
    }

    // Creates the account and signs in to it with the same password. The returned uid is what
    // tests use to build document paths such as users/<uid>.
    QString signIn(const QString &email) {
        const QString uid = cloud_.createUser(email, "Secret-123456");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword(email, "Secret-123456"));
        return uid;
    }

    QTemporaryDir dir_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
};

TEST_F(AppMainAccountWiring, MeetingLanguageComesFromTheUserDocumentAndFallsBackToEnglish) {
    struct Case {
        const char *name;
        std::optional<Map> document;  // none: no user document
        const char *expected;
    };
    // In "field_missing" the document holds preferredLanguage "de" and the answer is still "en":
    // the language of the app does not stand in for the meeting language.
    const Case cases[] = {
        {"stored", Map{{"preferredMeetingLanguage", Value(QStringLiteral("pt-BR"))}}, "pt-BR"},
        {"field_missing", Map{{"preferredLanguage", Value(QStringLiteral("de"))}}, "en"},
        {"no_document", std::nullopt, "en"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The counter gives every case a new account, user1 to user3, so a document stored for one
        // case cannot answer for the next.
        const QString uid = signIn(QStringLiteral("user%1@rozi.dev").arg(++n));
        if (c.document) cloud_.putDocument("(default)", "users/" + uid, *c.document);
        EXPECT_EQ(rozi::test::runTask(signedInUserMeetingLanguage()), QString::fromUtf8(c.expected)) << c.name;
        rozi::test::runTask(app_->auth().signOut());
    }
}

TEST_F(AppMainAccountWiring, NobodySignedInGivesEnglishWithAWarning) {
    // The capture has to exist before the call, or the warning would be logged unseen.
    rozi::test::ScopedLogCapture logs;
    EXPECT_EQ(rozi::test::runTask(signedInUserMeetingLanguage()), QStringLiteral("en"));
    const bool warned = std::any_of(logs->breadcrumbs.begin(), logs->breadcrumbs.end(), [](const auto &b) {
        return b.message.contains("Attempted to get meeting language for non-logged in user");
    });
    EXPECT_TRUE(warned);
}

TEST_F(AppMainAccountWiring, SpeechClientsReadTheSignedInUsersMeetingLanguage) {
    // Cleared first, so a source found after the connect call can only be the one it installed.
    stt_user_context::setMeetingLanguageSource({});
    connectSpeechMeetingLanguage(nullptr);
    const auto &source = stt_user_context::meetingLanguageSource();
    ASSERT_TRUE(source);
    // The sign-in comes after the wiring, so "fr" shows that the source looks up the user when it
    // is called and not when it is connected.
    const QString uid = signIn(QStringLiteral("speaker@rozi.dev"));
    cloud_.putDocument("(default)", "users/" + uid, Map{{"preferredMeetingLanguage", Value(QStringLiteral("fr"))}});
    EXPECT_EQ(rozi::test::runTask(source()), QStringLiteral("fr"));
}

// The AI route's stored region is the signed-in account's record as the repository read it: never
// another account's, and nothing once that account signed out.
TEST_F(AppMainAccountWiring, StoredRegionIsTheSignedInAccountsReadRecordOnly) {
    UserRepository users{std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()};
    // The reader is made before anyone signs in. Its answers change below from none to a region
    // and back, so it has to look at the present account and record on each call.
    const auto read = storedDataProtectionRegionReader(&users);
    ASSERT_TRUE(read);
    const QString uid = signIn(QStringLiteral("eu-pref@rozi.dev"));
    RegionalFirestoreService::setApp(app_.get());
    // The running region is set to Us while the record below says Eu, so an Eu answer can only
    // come from the record.
    rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    EXPECT_EQ(read(uid), std::nullopt) << "no record read yet";
    cloud_.putDocument("(default)", "users/" + uid + "/settings/data_protection",
                       Map{{"region", Value(QStringLiteral("eu"))}, {"source", Value(QStringLiteral("userSelected"))}});
    // This is the read that makes the record known. The reader returns a plain value, not a task,
    // so it does not fetch the document itself and had no answer until now.
    EXPECT_EQ(rozi::test::runTask(users.getDataProtectionRegion(uid)).region, DataProtectionRegion::Eu);
    EXPECT_EQ(read(uid), DataProtectionRegion::Eu);
    EXPECT_EQ(read(QStringLiteral("someone-else")), std::nullopt);
    rozi::test::runTask(app_->auth().signOut());
    EXPECT_EQ(read(uid), std::nullopt) << "signed out";
    // These shared services are reset before the fixture's app goes, and the app pointer is
    // cleared last.
    RegionalFirestoreService::reset();
    FirestoreService::resetInstance();
    RegionalFirestoreService::setApp(nullptr);
}

// A suite name of its own is needed: googletest does not allow TEST and TEST_F in one suite, and
// AppMainAccountWiring is a fixture.
TEST(AppMainAccountWiringHooks, WithoutTheirServicesTheHooksDoNothing) {
    // The registry is shared by the whole process. A service left there by another test could give
    // a hook something to do, so the test insists on an empty one.
    ASSERT_TRUE(ServiceRegistry::instance().names().isEmpty());
    const AuthenticationRepository::Environment env = authenticationEnvironment(nullptr, nullptr, nullptr, nullptr, {}, std::make_shared<AccountLaterServices>());
    EXPECT_FALSE(env.cloudSyncChoiceMade());
    EXPECT_FALSE(rozi::test::runTask(env.pausedSessionCheck()));
    rozi::test::runTask(env.loadCloudSyncPreference());
    EXPECT_FALSE(rozi::test::runTask(env.loadRememberedOrgCloudSyncPreference(AccountIdentity::fromClaims({}, QStringLiteral("uid-1")))));
    rozi::test::runTask(env.speechAccountChanged(QStringLiteral("uid-1")));
    rozi::test::runTask(env.dashboardInit());
    rozi::test::runTask(env.sessionLinkOpener(QStringLiteral("session-1")));
    env.wearableLinkReset();
    // The account's data loads: the optional ones do nothing, those that need their keeper fail
    // (the repository logs them).
    ASSERT_TRUE(env.dataLoads);
    // false says that nothing was loaded; the same call gives true when a planned-sessions keeper
    // was passed in.
    EXPECT_FALSE(rozi::test::runTask(env.dataLoads->loadPlannedSessions(QStringLiteral("uid-1"))));
    env.dataLoads->todayCalendarAccountReady(QStringLiteral("uid-1"));
    rozi::test::runTask(env.dataLoads->reloadTopics());
    // Called without running a task, so this one has to throw directly. The next line runs its
    // task, so there the error may also come out of the coroutine.
    EXPECT_THROW(env.dataLoads->loadHighlights(), ServiceNotRegistered);
    EXPECT_THROW(rozi::test::runTask(env.dataLoads->loadSessionContexts(QStringLiteral("uid-1"))), ServiceNotRegistered);
    // No push token to register and no support chat to leave.
    ASSERT_TRUE(env.messaging);
    // With no push tokens and no support chat, the calls that depend on them still have to
    // complete: registering a token reports false, and the other two simply end.
    EXPECT_FALSE(env.messaging->hasPushTokens());
    EXPECT_FALSE(rozi::test::runTask(env.messaging->registerPushToken(QStringLiteral("uid-1"), QStringLiteral("1.0+1"))));
    rozi::test::runTask(env.messaging->setPushChannelEnabled(QStringLiteral("uid-1"), true));
    EXPECT_FALSE(env.messaging->hasSupportChat());
    rozi::test::runTask(env.messaging->logOutOfSupportChat());
}

// The keepers of the account's data that start-up passes in are the ones the sign-in's loads reach,
// for the signed-in uid; without one, the prompts' load fails and the planned sessions' does nothing.
class LoggedPrompts final : public CustomPromptController {
public:
    QCoro::Task<void> loadFromStore(QString uid) override {
        // The entry names both keeper and uid, so a load sent to the wrong keeper or for the wrong
        // account shows in the list.
        loads << "prompts " + uid;
        co_return;
    }
    QStringList loads;
};
class LoggedPlans final : public PlannedSessionsController {
public:
    QCoro::Task<void> loadFromStore(QString uid) override {
        loads << "plans " + uid;
        co_return;
    }
    QStringList loads;
};

TEST(AppMainAccountWiringHooks, TheAccountsDataLoadsReachTheKeepersStartUpPasses) {
    ASSERT_TRUE(ServiceRegistry::instance().names().isEmpty());
    LoggedPrompts prompts;
    LoggedPlans plans;
    // The keepers are passed by name, so each pointer lands in its own field; the ones not named
    // keep their defaults. Both objects have to outlive the environment that refers to them.
    const AuthenticationRepository::Environment passed =
        authenticationEnvironment(nullptr, nullptr, nullptr, nullptr, {.prompts = &prompts, .planned = &plans},
                                  std::make_shared<AccountLaterServices>());
    rozi::test::runTask(passed.dataLoads->loadCustomPrompts(QStringLiteral("uid-1")));
    EXPECT_TRUE(rozi::test::runTask(passed.dataLoads->loadPlannedSessions(QStringLiteral("uid-1"))));
    // Comparing whole lists also proves that each keeper was asked exactly once.
    EXPECT_EQ(prompts.loads, QStringList{"prompts uid-1"});
    EXPECT_EQ(plans.loads, QStringList{"plans uid-1"});

    // A second environment without keepers, made while the first and its keepers still exist, so a
    // link between the two through shared state would be noticed.
    const AuthenticationRepository::Environment none = authenticationEnvironment(nullptr, nullptr, nullptr, nullptr, {}, std::make_shared<AccountLaterServices>());
    EXPECT_THROW(rozi::test::runTask(none.dataLoads->loadCustomPrompts(QStringLiteral("uid-1"))), ServiceNotRegistered);
    EXPECT_FALSE(rozi::test::runTask(none.dataLoads->loadPlannedSessions(QStringLiteral("uid-1"))));
    // Still the one load from before: the second environment did not reach the first one's keeper.
    EXPECT_EQ(plans.loads.size(), 1);
}

// The account's loads wait for the shown window's next frame, and only a short while for a window
// that draws none; with no window shown they go at once.
TEST(AppMainAccountWiringHooks, TheAccountsLoadsWaitForTheShownWindowsNextFrame) {
    const AuthenticationRepository::Environment env =
        authenticationEnvironment(nullptr, nullptr, nullptr, nullptr, {}, std::make_shared<AccountLaterServices>());
    // No window has been made yet, so no frame can come to end the wait; it has to end by itself.
    rozi::test::runTask(env.dataLoads->screenShown());

    QQuickWindow window;
    window.resize(80, 60);
    int frames = 0;
    // With the threaded render loop frameSwapped comes from the render thread. Naming the window
    // as context makes Qt queue the call to the window's own thread, so the counter changes only
    // while this thread handles events.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    window.show();
    // The window's first frame is let through here, or it could end the wait measured below.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return window.isExposed() && frames > 0; }));
    // Either way the wait ends, and never before a frame was shown or its 100 ms were about out (a
    // coarse timer may fire up to 5 % early).
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "a frame asked for" : "nothing to draw");
        // Back to zero on each pass, so a frame from the pass before does not count.
        frames = 0;
        // The first pass asks for a repaint and so should see a frame. The second asks for
        // nothing, which leaves the time limit to end the wait.
        if (drawn) window.update();
        QElapsedTimer waited;
        waited.start();
        rozi::test::runTask(env.dataLoads->screenShown());
        // 100 ms less 5 % is 95, and the bound of 90 leaves a little more room. No frame after 97
        // ms passes, no frame after 10 ms fails, and one frame passes at any time.
        EXPECT_TRUE(frames > 0 || waited.elapsed() >= 90) << frames << " frames after " << waited.elapsed() << " ms";
    }
}

}  // namespace

// The cloud-sync switch signs a revoked team account out through the registered repository; with
// none registered it still ends the cloud session rather than leaving the user signed in.
TEST_F(AppMainAccountWiring, TheSyncSwitchsSignOutEndsTheCloudSessionWithoutARepository) {
    // Empties the shared registry, so no authentication repository from elsewhere can take over
    // the sign-out.
    ServiceRegistry::instance().removeAll();
    signIn(QStringLiteral("team@rozi.dev"));
    // Checks that someone is signed in, or the empty current user after the sign-out would prove
    // nothing.
    ASSERT_TRUE(app_->auth().currentUser());
    const std::shared_ptr<CloudSyncController::Dependents> dependents =
        cloudSyncDependents(nullptr, nullptr, std::make_shared<AccountLaterServices>());
    rozi::test::runTask(dependents->signOutOfAccount());
    EXPECT_FALSE(app_->auth().currentUser());
    // No session history store registered: the reload has nothing to do and does not fail.
    rozi::test::runTask(dependents->reloadSessionList(true));
    // Turning sync on reloads the topics and resumes the attachments' account work; without their
    // services neither fails.
    rozi::test::runTask(dependents->loadTopics());
    // A plain call and not a task, so an error would come out right here and fail the test.
    dependents->attachmentsAccountReady();
}

namespace {

// A returning member of team "org-1" whose last start remembered the team and its enforced state.
TEST_F(AppMainAccountWiring, ATeamMembersStartUpShowsTheRememberedStateAndConfirmsIt) {
    // The controllers below go into the shared registry, so it starts empty, and a folder of the
    // test's own keeps the remembered values to those written here.
    ServiceRegistry::instance().removeAll();
    QTemporaryDir prefsDir;
    ASSERT_TRUE(prefsDir.isValid());
    PreferencesStore prefs(prefsDir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    // The same storage the app's authentication uses, so the services and the client see one set
    // of stored values.
    SecureStorage::setInstance(&storage_);
    RegionalFirestoreService::setApp(app_.get());
    AppNavigator::instance().reset();
    AppNavigator::instance().setReady(true);

    // The team id is given to the account here, to the user document below, and to the remembered
    // key and state in the preferences. They all say "org-1", as they would for a member whose
    // team has not changed.
    const QString uid = cloud_.createUser("member@rozi.dev", "Secret-123456", Map{{"orgId", Value("org-1")}}, "Mia");
    cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
    cloud_.putDocument("(default)", "users/" + uid,
                       Map{{"email", Value("member@rozi.dev")}, {"name", Value("Mia")}, {"orgId", Value("org-1")},
                           {"preferredLanguage", Value("en")}, {"preferredMeetingType", Value("business_meetings")}});
    prefs.setString(AuthenticationRepository::rememberedAccountKeyFor(uid), "org-1");
    OrgCloudSyncAccessState remembered;
    remembered.policy = OrgCloudSyncAccessState::Policy::EnforceOn;
    // The remembered revision is 4 and the server answers with 5 and the same policy. The
    // confirmation therefore brings a newer revision without turning the switch.
    remembered.policyRevision = 4;
    prefs.setString(OrgCloudSyncPolicyService::cacheKeyFor(uid), remembered.toRememberedJson("org-1"));
    int serverCalls = 0;
    // Both regional names get the same reply and share one counter. Whichever is called, the
    // start-up gets its answer, and the expected 1 covers the two together.
    for (const auto &[region, name] : {std::pair{"us-central1", "teamGetAccessState"}, std::pair{"europe-west3", "teamGetAccessStateEU"}})
        cloud_.setCallable(region, name, [&serverCalls](const firebase::fake::CallableRequest &) {
            ++serverCalls;
            return firebase::fake::CallableReply::ok(
                Value(Map{{"policy", Value("enforceOn")}, {"policyRevision", Value(5)}, {"lockCopyKey", Value("orgCloudSyncEnforcedOn")}}));
        });
    // Signing in before the repository exists lets it find a signed-in user when it is made, as it
    // would after a restart.
    rozi::test::runTask(app_->auth().signInWithEmailAndPassword("member@rozi.dev", "Secret-123456"));

    // Has to start before the services are built, because the use of the remembered state may be
    // logged as soon as the repository exists.
    rozi::test::ScopedLogCapture logs;
    ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
    // Made before the repository, which gets this pointer both in its environment and in its cloud
    // part.
    CloudSyncController *sync = ShellServicesHost::app().name(&ShellServices::cloudSync, ServiceRegistry::instance().put(std::make_unique<CloudSyncController>()));
    // The last piece. The test calls nothing more on it and only waits, so making the repository
    // is what sets the start-up going.
    account_screen_services::nameRepository(ServiceRegistry::instance().put(std::make_unique<AuthenticationRepository>(
        authenticationEnvironment(sync, nullptr, nullptr, nullptr, {}, std::make_shared<AccountLaterServices>()),
        authenticationSessionNeighbours(nullptr, nullptr, std::make_shared<AccountLaterServices>()),
        authenticationCloud(std::make_shared<AppAccountDatabase>(), sync, nullptr), authenticationStartupHealth())));
    // Searches the capture afresh on every call, so it can serve as the condition of a wait.
    auto logged = [&logs](const char *line) {
        return std::any_of(logs->breadcrumbs.begin(), logs->breadcrumbs.end(),
                           [line](const auto &b) { return b.message.contains(QLatin1String(line)); });
    };
    // Waits for the later of the two log lines. The use of the remembered state comes before its
    // confirmation, so the next check needs no wait of its own.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return logged("Confirmed remembered Team Cloud Sync policy"); }));
    EXPECT_TRUE(logged("Using remembered Team Cloud Sync policy at startup"));
    EXPECT_EQ(serverCalls, 1);
    // The confirmation is over and the enforced policy holds: sync is on, and the member cannot
    // change it. The state remembered above sets only a policy and a revision, while the server's
    // reply also carries the lock text's key.
    EXPECT_FALSE(sync->isConfirmingRememberedOrgPolicy());
    EXPECT_TRUE(sync->isCloudSyncEnabled());
    EXPECT_TRUE(sync->isOrgCloudSyncLocked());
    EXPECT_EQ(sync->orgCloudSyncLockCopyKeyText(), QStringLiteral("orgCloudSyncEnforcedOn"));

    // The services are destroyed first, while the preferences, storage and app they may still use
    // exist; only then are the shared pointers cleared. prefs is a local, so its pointer must not
    // outlast this test.
    ServiceRegistry::instance().removeAll();
    RegionalFirestoreService::reset();
    FirestoreService::resetInstance();
    RegionalFirestoreService::setApp(nullptr);
    SecureStorage::setInstance(nullptr);
    PreferencesStore::setInstance(nullptr);
    AppNavigator::instance().reset();
}

}  // namespace

namespace {

// Flattens each event into one line, its name followed by key=value fields, so a test can compare
// whole events as strings.
class FunnelBackend final : public ProductAnalyticsBackend {
public:
    QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override {
        QStringList fields;
        // QVariantMap iterates in key order, so the fields come out alphabetically however they
        // were added: failure_class, flow, method, onboarding_version, step_id.
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) fields << it.key() + "=" + it.value().toString();
        events << name + " " + fields.join(' ');
        co_return;
    }
    // These two only complete, so that initialising the service works without leaving a trace in
    // the events.
    QCoro::Task<void> setUserId(std::optional<QString>) override { co_return; }
    QCoro::Task<void> setCollectionEnabled(bool) override { co_return; }
    QStringList events;
};

// The onboarding funnel reaches product analytics with each argument in its place; with no product
// analytics the events are dropped.
TEST(AppMainOnboardingAnalytics, FunnelEventsReachTheRegisteredProductAnalytics) {
    // Installs a sink made without analytics. The four events expected at the end do not include
    // the "email" sign-up sent through it, so it was not kept back for later delivery either.
    OnboardingAnalytics::install(onboardingAnalyticsSink(nullptr));
    OnboardingAnalytics::signUp("email");  // no analytics: dropped
    // Shared with the service, so the test can go on reading the recorded events through its own
    // pointer.
    auto backend = std::make_shared<FunnelBackend>();
    auto *analytics = ServiceRegistry::instance().put(
        std::make_unique<ProductAnalyticsService>(ProductAnalyticsService::Dependencies{backend, true}));
    rozi::test::runTask(analytics->initialize());
    OnboardingAnalytics::install(onboardingAnalyticsSink(analytics));
    OnboardingAnalytics::signUp("google");
    OnboardingAnalytics::step("email_signup", true);
    // The two failures differ in all three arguments. A swap would show: "signup" has to come out
    // as step_id, "google" as method and "cancelled_or_failed" as failure_class.
    OnboardingAnalytics::failure("signup", QStringLiteral("google"), "cancelled_or_failed");
    OnboardingAnalytics::failure("email_signup", QStringLiteral("email"), "timeout");
    // The events may arrive after the calls return, so the test waits for four. The result is not
    // checked, because after a timeout the comparison below fails and prints what did arrive.
    rozi::test::spinUntil([&] { return backend->events.size() == 4; });
    EXPECT_EQ(backend->events,
              QStringList({"sign_up method=google", "onboarding_step_completed flow=combined onboarding_version=2.0 step_id=email_signup",
                           "onboarding_failure failure_class=cancelled_or_failed flow=combined method=google onboarding_version=2.0 step_id=signup",
                           "onboarding_failure failure_class=timeout flow=combined method=email onboarding_version=2.0 step_id=email_signup"}));
    // The installed sink was made from the analytics pointer, so it is taken out before the
    // registry destroys that service.
    OnboardingAnalytics::install({});
    ServiceRegistry::instance().removeAll();
}

}  // namespace

namespace {

// The App's keeper for the account screens: a service by type name is the registered one, and the
// first-run flow and the e-mail form it keeps end with the App's services, which the screens'
// routing hears.
TEST(AppMainAccountScreenServices, ServicesByNameAndTheKeptFlowAndFormEndWithTheRegistry) {
    // Installing the account screens' services may leave entries in the registry; emptying it
    // afterwards means the test starts with only what it adds.
    installAppAccountScreenServices();
    registry().removeAll();
    auto *users = account_screen_services::nameUsers(
        registry().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    EXPECT_EQ(account_screen_services::serviceOfType(QStringLiteral("UserRepository")), users);
    // A type name with no registered service gives null and no exception.
    EXPECT_EQ(account_screen_services::serviceOfType(QStringLiteral("SessionController")), nullptr);

    int changes = 0;
    // Stands in for the screens: it is the context of both ways of listening, and the property set
    // on it shows that the callback ran.
    QObject screens;
    account_screen_services::followServiceChanges(&screens, [](QObject *context) { context->setProperty("heard", true); });
    QObject::connect(&account_screen_services::Holder::app(), &account_screen_services::Holder::changed, &screens, [&changes] { ++changes; });
    // Ownership passes on with the unique_ptr. The raw pointer that comes back is valid only until
    // the registry is emptied.
    OnboardingFlowController *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    // The first call makes the form and registers it; the second one below returns the same
    // object.
    SignUpController *form = account_screen_services::signUpForm();
    EXPECT_EQ(account_screen_services::onboardingFlow(), flow);
    EXPECT_EQ(account_screen_services::signUpForm(), form) << "one form for the sign-in and sign-up screens";
    EXPECT_EQ(registry().find<OnboardingFlowController>(), flow);
    EXPECT_EQ(registry().find<SignUpController>(), form);
    EXPECT_TRUE(screens.property("heard").toBool());

    // Setting the services up may have raised the signal already, so the count restarts to cover
    // the removal alone.
    changes = 0;
    registry().removeAll();
    // The kept pointers are cleared along with the services, so asking after the removal gives
    // null and not a destroyed object.
    EXPECT_EQ(account_screen_services::onboardingFlow(), nullptr);
    EXPECT_EQ(account_screen_services::users(), nullptr);
    EXPECT_EQ(changes, 3) << "the flow, the form and the users going";
    // Unlike the flow, the form is made on demand, so asking again never yields null. This new
    // form needs the second emptying below, or it would stay behind for other tests.
    EXPECT_NE(account_screen_services::signUpForm(), nullptr) << "a new form once the old one went";
    registry().removeAll();
}

}  // namespace
