// The first-screen choice against the cloud fake in virtual time: what each outcome starts around
// the screen it shows, the remembered organisation member's quick cloud-sync state, the
// connectivity error screen whose retry repeats the same kind of start, and the loads that follow
// the choice, where a failing one only logs.
#include "features/accounts/authentication_repository.h"
#include "features/cloud/account_cloud.h"

#include "cloud_fixture.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/company_context_service.h"
#include "runtime/service_registry.h"
#include "app_repository_neighbours.h"
#include "runtime/preferences_store.h"
#include "core/config/settings.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "core/session/session_start_progress.h"
#include "support/attachment_service_twin.h"
#include "support/log_capture.h"
#include "support/startup_health_recorder.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/org_auth_flow_marker.h"
#include "features/accounts/user_repository.h"

#include <stdexcept>
#include "support/account_screen_naming.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

const QString kPassword = QStringLiteral("Secret-pw-123");

// What the loads after the choice reached, in order; `failing` names the one that throws.
struct LoadLog {
    QStringList calls;
    QString failing;
    QList<int> shownAfter;  // how many loads had been reached each time the screen was waited for
    void note(const QString &call) {
        calls << call;
        if (call.section(u' ', 0, 0) == failing) throw std::runtime_error("store went away");
    }
};

// The account's data loads, noted; the vocabulary and the topics have no keeper here.
class LoggedLoads : public AccountDataLoads {
public:
    explicit LoggedLoads(LoadLog *log) : log_(log) {}
    QCoro::Task<void> loadSessionContexts(QString uid) override { return note("contexts " + uid); }
    QCoro::Task<void> loadCustomSessionTypes(QString uid) override { return note("types " + uid); }
    QCoro::Task<void> loadCustomPrompts(QString uid) override { return note("prompts " + uid); }
    QCoro::Task<void> loadCustomVocabulary(QString) override { return missing("CustomVocabularyController"); }
    QCoro::Task<bool> loadPlannedSessions(QString uid) override {
        log_->note("planned " + uid);
        co_return true;
    }
    void todayCalendarAccountReady(const QString &uid) override { log_->note("today " + uid); }
    QCoro::Task<void> loadTopics() override { return missing("TopicController"); }
    QCoro::Task<void> reloadTopics() override { co_return; }
    void loadHighlights() override { log_->note("highlights"); }
    QCoro::Task<void> screenShown() override {
        log_->shownAfter << int(log_->calls.size());
        co_return;
    }

private:
    QCoro::Task<void> note(QString call) {
        log_->note(call);
        co_return;
    }
    static QCoro::Task<void> missing(QString type) {
        throw std::runtime_error(("Service not registered: " + type).toStdString());
        co_return;
    }
    LoadLog *log_;
};

// The account-ready hooks of the fan-out's typed neighbours, noted in the order they are reached.
class LoggedAttachments : public AttachmentService {
public:
    explicit LoggedAttachments(QStringList *log) : AttachmentService(AttachmentServiceTwin::Script{}, PreferencesStore::instance()), log_(log) {}
    QCoro::Task<void> onAccountReady() override {
        *log_ << "attachments";
        throw std::runtime_error("indexing unavailable");
    }
    QStringList *log_;
};
class LoggedEmbeddings : public SessionNotesEmbeddingQueue {
public:
    explicit LoggedEmbeddings(QStringList *log) : log_(log) {}
    void start() override { *log_ << "embeddings"; }
    QStringList *log_;
};
class LoggedCompanyContexts : public CompanyContextService {
public:
    explicit LoggedCompanyContexts(QStringList *log) : log_(log) {}
    QCoro::Task<void> refresh() override {
        *log_ << "company contexts";
        co_return;
    }
    QStringList *log_;
};
// The push token noted in `log` once a test sets it (none: no push token); no support chat.
class LoggedMessaging : public AccountMessaging {
public:
    bool hasPushTokens() override { return log != nullptr; }
    QCoro::Task<bool> registerPushToken(QString uid, QString appVersion) override {
        if (!log) co_return false;
        *log << "push token " + uid + " " + appVersion;
        co_return true;
    }
    QCoro::Task<void> setPushChannelEnabled(QString uid, bool enabled) override {
        if (log) *log << "push channel " + uid + (enabled ? " on" : " off");
        co_return;
    }
    bool hasSupportChat() override { return false; }
    QCoro::Task<void> logOutOfSupportChat() override { co_return; }
    QStringList *log = nullptr;
};

class AccountsStartup : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        installAppAccountScreenServices();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        SecureStorage::setInstance(&keychain_);
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        registerServices();
    }

    void TearDown() override {
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
        AppNavigator::instance().reset();
    }

    void registerServices() {
        auto &reg = ServiceRegistry::instance();
        account_screen_services::nameUsers(reg.put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    }

    // Back to a fresh process with nobody signed in.
    void restart() {
        ServiceRegistry::instance().removeAll();
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        registerServices();
        loads_ = {};
        plainLoads_ = 0;
        rememberedLoads_.clear();
        speechAccounts_.clear();
        notified_.clear();
        dashboardStarts_ = 0;
    }

    AuthenticationRepository::Environment environment() {
        AuthenticationRepository::Environment env;
        env.openUrl = [](QUrl) -> QCoro::Task<bool> { co_return true; };
        env.loadCloudSyncPreference = [this]() -> QCoro::Task<void> {
            ++plainLoads_;
            if (cloudSyncFails_) throw std::runtime_error("team access check failed");
            co_return;
        };
        env.loadRememberedOrgCloudSyncPreference = [this](AccountIdentity identity) -> QCoro::Task<bool> {
            rememberedLoads_ << identity.orgId().value_or("(none)");
            co_return rememberedStateStored_;
        };
        env.cloudSyncChoiceMade = [] { return true; };
        env.speechAccountChanged = [this](std::optional<QString> uid) -> QCoro::Task<void> {
            speechAccounts_ << uid.value_or("(signed out)");
            co_return;
        };
        env.dashboardInit = [this]() -> QCoro::Task<void> {
            ++dashboardStarts_;
            co_return;
        };
        env.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0+212"); };
        env.dataLoads = std::make_shared<LoggedLoads>(&loads_);
        env.messaging = messaging_;
        if (!appFanOut_)
            for (const QString name : {"SessionHistoryController", "DashboardController"})
                env.regionalReadyListeners.emplace_back(name, [this, name] { notified_ << name; });
        return env;
    }

    // Registered the way start-up does; its first run follows on a later turn.
    AuthenticationRepository &startRepository() {
        return *account_screen_services::nameRepository(ServiceRegistry::instance().put(std::make_unique<AuthenticationRepository>(environment(), appSessionNeighbours(), appCloud(), StartupHealthTelemetry(health_))));
    }
    // Not registered: only the runs a test starts itself.
    std::unique_ptr<AuthenticationRepository> detachedRepository() {
        auto repo = std::make_unique<AuthenticationRepository>(environment(), appSessionNeighbours(), appCloud(), StartupHealthTelemetry(health_));
        repo->onInit();
        return repo;
    }

    // An onboarded account with its routing document and a complete profile.
    QString returningUser(const QString &email, const Map &claims = {}, const Map &extraProfile = {}) {
        const QString uid = cloud_.createUser(email, kPassword, claims, "Ann");
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        Map profile{{"email", Value(email)}, {"name", Value("Ann")}, {"preferredLanguage", Value("en")},
                    {"preferredMeetingType", Value("business_meetings")}};
        for (const auto &[key, value] : extraProfile) profile.set(key, value);
        cloud_.putDocument("(default)", "users/" + uid, profile);
        return uid;
    }

    void signInWithPassword(const QString &email) { run(app_->auth().signInWithEmailAndPassword(email, kPassword)); }
    QString route() const { return AppNavigator::instance().currentRoute(); }
    void settleOn(const QString &expected) {
        settle([&] { return route() == expected; });
        EXPECT_EQ(route(), expected);
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<FirebaseApp> app_;
    LoadLog loads_;
    std::shared_ptr<LoggedMessaging> messaging_ = std::make_shared<LoggedMessaging>();
    int plainLoads_ = 0;
    QStringList rememberedLoads_;
    QStringList speechAccounts_;
    QStringList notified_;
    int dashboardStarts_ = 0;
    std::shared_ptr<rozi::test::StartupHealthRecorder> health_ = std::make_shared<rozi::test::StartupHealthRecorder>();
    bool cloudSyncFails_ = false;
    bool rememberedStateStored_ = true;
    bool appFanOut_ = false;  // the App's own ready fan-out instead of the recording one
};

// Each first screen of the start-up with what the start did around it: the speech defaults follow
// the account, a signed-in start reports the previous launch's unfinished session start, and the
// loads after the choice run for the account (only the account-free ones when signed out).
TEST_F(AccountsStartup, EachFirstScreenStartsWhatItsAccountNeeds) {
    enum class Account { SignedOut, Returning, NoRegion, Offline };
    struct Case {
        const char *name;
        Account account;
        const char *route;
        bool readyFanOut;
        bool loadsForAccount;
    };
    const Case cases[] = {
        {"signed out", Account::SignedOut, AppNavigator::kWelcome, false, false},
        {"returning user", Account::Returning, AppNavigator::kDashboard, true, true},
        {"no region yet", Account::NoRegion, AppNavigator::kResidency, false, false},
        {"no cached region and no cloud", Account::Offline, AppNavigator::kConnectivityError, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        QString uid;
        if (c.account == Account::NoRegion) uid = cloud_.createUser(email, kPassword);
        else if (c.account != Account::SignedOut) uid = returningUser(email);
        if (!uid.isEmpty()) signInWithPassword(email);
        // The previous launch ended in the middle of a session start.
        prefs_->setString(SessionStartProgress::kInFlightKey, "not json");
        SessionStartProgress::instance().restartForTests();
        if (c.account == Account::Offline) cloud_.setUnavailable(true);
        rozi::test::ScopedLogCapture logs;

        startRepository();
        settleOn(c.route);
        settle([&] { return c.account == Account::SignedOut || !prefs_->contains(SessionStartProgress::kInFlightKey); });
        cloud_.setUnavailable(false);

        EXPECT_EQ(speechAccounts_, QStringList{uid.isEmpty() ? QString("(signed out)") : uid});
        EXPECT_EQ(prefs_->contains(SessionStartProgress::kInFlightKey), c.account == Account::SignedOut)
            << "only a signed-in start reports the unfinished session start";
        EXPECT_EQ(!notified_.isEmpty(), c.readyFanOut);
        if (c.account == Account::Offline) {
            const QVariantMap arguments = AppNavigator::instance().currentArguments();
            EXPECT_EQ(arguments.value("icon").toString(), "cloudOff");
            EXPECT_EQ(arguments.value("helpArticle").toString(), "connectionIssuesVpnFirewall");
            EXPECT_FALSE(arguments.contains("messageKey")) << "the default texts";
        }
        if (c.loadsForAccount) {
            settle([&] { return loads_.calls.size() >= 6 && dashboardStarts_ == 1; });
            QStringList account = loads_.calls;
            EXPECT_EQ(account.removeAll("highlights"), 1);
            EXPECT_EQ(account, QStringList({"contexts " + uid, "planned " + uid, "today " + uid, "types " + uid, "prompts " + uid}));
            EXPECT_EQ(loads_.shownAfter, QList<int>{0}) << "the account's loads wait for the chosen screen";
        } else if (c.account == Account::SignedOut) {
            settle([&] { return !loads_.calls.isEmpty(); });
            EXPECT_EQ(loads_.calls, QStringList{"highlights"}) << "nothing of an account without one";
            EXPECT_EQ(dashboardStarts_, 0);
            EXPECT_TRUE(logs->contains("SessionHistoryController not ready yet"));
            EXPECT_TRUE(logs->contains("TopicController not ready yet"));
        } else {
            EXPECT_TRUE(loads_.calls.isEmpty()) << "a screen that asks first loads nothing yet";
        }
        restart();
    }
}

// A member remembered from the last start takes the team's remembered cloud-sync state at once
// when the profile agrees with what was remembered; every other start loads the preference.
TEST_F(AccountsStartup, ARememberedMemberUsesTheRememberedTeamStateOnlyWhenTheAccountAgrees) {
    struct Case {
        const char *name;
        std::optional<QString> profileOrg;
        bool resumed;
        bool stateStored;
        QStringList remembered;  // the organisations the quick path was asked for
        int plainLoads;
    };
    const Case cases[] = {
        {"profile names the remembered team", QString("org-1"), false, true, {"org-1"}, 0},
        {"profile without a team", std::nullopt, false, true, {"org-1"}, 0},
        {"no remembered team state", QString("org-1"), false, false, {"org-1"}, 0},
        {"profile names another team", QString("org-2"), false, true, {}, 1},
        {"resumed start", QString("org-1"), true, true, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        Map profile;
        if (c.profileOrg) profile.set("orgId", Value(*c.profileOrg));
        const QString uid = returningUser(email, Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, profile);
        prefs_->setString(AuthenticationRepository::rememberedAccountKeyFor(uid), "org-1");
        rememberedStateStored_ = c.stateStored;
        signInWithPassword(email);
        auto repo = detachedRepository();
        run(repo->setInitialScreen(uid, c.resumed));
        EXPECT_EQ(route(), AppNavigator::kDashboard);
        EXPECT_EQ(rememberedLoads_, c.remembered);
        EXPECT_EQ(plainLoads_, c.plainLoads);
        EXPECT_EQ(notified_.size(), 2) << "the ready fan-out follows either way";
        repo.reset();
        restart();
    }
}

// An account remembered as a team member whose fresh token says personal is reclassified after the
// choice: the remembered classification is replaced, the cloud-sync preference loads again and what
// depends on the account's kind reloads.
TEST_F(AccountsStartup, AMemberWhoLeftTheTeamIsReclassifiedAfterTheChoice) {
    QStringList reached;
    LoggedCompanyContexts contexts(&reached);
    attachments::install({.companyContexts = &contexts});
    const QString uid = returningUser("ann@example.com");
    prefs_->setString(AuthenticationRepository::rememberedAccountKeyFor(uid), "org-1");
    signInWithPassword("ann@example.com");
    auto repo = detachedRepository();
    run(repo->setInitialScreen(uid));
    EXPECT_EQ(route(), AppNavigator::kDashboard);
    EXPECT_EQ(rememberedLoads_, QStringList{"org-1"}) << "the start itself went by what was remembered";
    settle([&] { return prefs_->getString(AuthenticationRepository::rememberedAccountKeyFor(uid)) == QString("") && !reached.isEmpty(); });
    EXPECT_EQ(plainLoads_, 1);
    EXPECT_EQ(reached, QStringList{"company contexts"});
    ASSERT_TRUE(repo->startupAccountIdentity() == std::nullopt) << "the provisional identity is gone once verified";
    ASSERT_TRUE(repo->currentAccountIdentity());
    EXPECT_FALSE(repo->currentAccountIdentity()->isOrg());
}

// The connectivity error screen's retry repeats the start it interrupted: a start handed over by
// the organisation sign-in is not held by that sign-in's markers on retry, a plain one is.
TEST_F(AccountsStartup, TheConnectivityErrorRetryCarriesTheHandOffOfItsStart) {
    enum class Failure { TeamAccessCheck, MemberProfile, Region };
    struct Case {
        const char *name;
        Failure failure;
        bool orgHandoff;
        bool conversionHandoff;
        const char *messageKey;  // nullptr: the default texts
    };
    const Case cases[] = {
        {"team conversion without its access check", Failure::TeamAccessCheck, true, true, "orgAccessCheckFailed"},
        {"member profile unreadable", Failure::MemberProfile, true, false, nullptr},
        {"region unresolved", Failure::Region, false, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        const QString uid = returningUser(email, Map{{"orgId", Value("org-1")}, {"role", Value("member")}});
        signInWithPassword(email);
        cloudSyncFails_ = c.failure == Failure::TeamAccessCheck;
        if (c.failure == Failure::MemberProfile)
            cloud_.addFault({fake::Fault::Kind::Status, {}, "users/" + uid, 503, {}, 0, -1});
        if (c.failure == Failure::Region) cloud_.setUnavailable(true);
        auto repo = detachedRepository();
        run(repo->setInitialScreen(uid, false, c.orgHandoff, c.conversionHandoff));
        ASSERT_EQ(route(), AppNavigator::kConnectivityError);
        const QVariantMap arguments = AppNavigator::instance().currentArguments();
        EXPECT_EQ(arguments.value("messageKey").toString(), c.messageKey ? QString(c.messageKey) : QString());
        EXPECT_EQ(arguments.value("icon").toString(), "cloudOff");
        EXPECT_EQ(arguments.value("helpArticle").toString(), "connectionIssuesVpnFirewall");
        EXPECT_EQ(!notified_.isEmpty(), c.failure == Failure::MemberProfile) << "a team without its access check is not ready";

        // Recovered, with an organisation sign-in starting meanwhile.
        cloudSyncFails_ = false;
        cloud_.clearFaults();
        cloud_.setUnavailable(false);
        clock_->advance(std::chrono::minutes(5));  // past the client's short offline memory
        prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, clock_->now().toMSecsSinceEpoch());
        rozi::test::ScopedLogCapture logs;
        AppNavigator::instance().retry();
        if (c.orgHandoff) {
            settleOn(AppNavigator::kDashboard);
        } else {
            // Held by the sign-in that is starting; once it is over the retry runs the start.
            for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
            EXPECT_EQ(route(), AppNavigator::kConnectivityError);
            EXPECT_FALSE(logs->contains("_setInitialScreen triggered"));
            OrgAuthFlowMarker::clearSignInStarting();
            AppNavigator::instance().retry();
            settleOn(AppNavigator::kDashboard);
        }
        OrgAuthFlowMarker::clearSignInStarting();
        repo.reset();
        restart();
    }
}

// After the choice each group of loads runs on its own: a failing load logs its group's warning
// and skips the rest of that group only; the first screen and the other groups are untouched.
TEST_F(AccountsStartup, AFailingLoadAfterTheChoiceOnlyLogsAndSkipsTheRestOfItsGroup) {
    struct Case {
        const char *name;
        const char *failing;
        QStringList reached;  // of the account's group, in order
    };
    const Case cases[] = {
        {"session contexts", "contexts", {"contexts"}},
        {"planned sessions", "planned", {"contexts", "planned"}},
        {"custom prompts", "prompts", {"contexts", "planned", "today", "types", "prompts"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        const QString uid = returningUser(email);
        signInWithPassword(email);
        loads_.failing = c.failing;
        rozi::test::ScopedLogCapture logs;
        auto repo = detachedRepository();
        run(repo->setInitialScreen(uid));
        EXPECT_EQ(route(), AppNavigator::kDashboard);
        settle([&] { return logs->contains("SessionContextController not ready yet") && dashboardStarts_ == 1; });
        QStringList reached;
        for (const QString &call : loads_.calls)
            if (call != "highlights") reached << call.section(u' ', 0, 0);
        EXPECT_EQ(reached, c.reached);
        EXPECT_TRUE(loads_.calls.contains("highlights")) << "another group still ran";
        repo.reset();
        restart();
    }
}

// A start whose account signs out, and another signs in, while it decides the first screen loads
// nothing for the account it started for (its stores would otherwise follow the old account).
TEST_F(AccountsStartup, AStartOvertakenByAnotherAccountLoadsNothingForTheFirst) {
    const QString ann = returningUser("ann-overtaken@example.com");
    returningUser("bob-overtaken@example.com");
    signInWithPassword("ann-overtaken@example.com");
    bool deciding = false;
    cloud_.setRequestObserver([&deciding](const firebase::fake::RecordedRequest &request) {
        if (request.path.contains("settings/onboarding")) deciding = true;
    });
    firebase::fake::Fault slow;
    slow.kind = firebase::fake::Fault::Kind::Delay;
    slow.pathContains = "settings/onboarding";
    slow.delayMs = 300;
    cloud_.addFault(slow);
    auto repo = detachedRepository();
    bool finished = false;
    auto starting = [](AuthenticationRepository *r, QString uid, bool *done) -> QCoro::Task<void> {
        QCoro::Task<void> choosing = r->setInitialScreen(uid);
        co_await std::move(choosing);
        *done = true;
    }(repo.get(), ann, &finished);
    settle([&] { return deciding; });
    run(app_->auth().signOut());
    signInWithPassword("bob-overtaken@example.com");
    settle([&] { return finished; });
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();  // the loads start on later turns
    for (const QString &call : loads_.calls) EXPECT_FALSE(call.endsWith(" " + ann)) << call.toStdString();
    EXPECT_EQ(dashboardStarts_, 0);
    cloud_.setRequestObserver({});
}

// The App's own ready fan-out reaches its typed neighbours in order, past one that throws, and then
// registers the device's push token with the App's version and the meeting-detection switch.
TEST_F(AccountsStartup, TheReadyFanOutReachesTheAppsServicesInOrderPastAFailure) {
    appFanOut_ = true;
    QStringList reached;
    LoggedAttachments files(&reached);
    LoggedEmbeddings embeddings(&reached);
    LoggedCompanyContexts contexts(&reached);
    attachments::install({.service = &files, .notesEmbedding = &embeddings, .companyContexts = &contexts});
    messaging_->log = &reached;
    const QString uid = returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    rozi::test::ScopedLogCapture logs;
    auto repo = detachedRepository();
    run(repo->setInitialScreen(uid));
    EXPECT_EQ(route(), AppNavigator::kDashboard);
    settle([&] { return reached.size() >= 5; });
    const QString detection = Settings::instance().autoDetectMeetingsEnabled() ? " on" : " off";
    EXPECT_EQ(reached, QStringList({"attachments", "embeddings", "company contexts", "push token " + uid + " 1.4.0+212",
                                    "push channel " + uid + detection}));
    EXPECT_TRUE(logs->contains("Failed to notify AttachmentService of regional init"));
}

}  // namespace
