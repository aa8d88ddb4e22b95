// The authentication repository against the cloud fake on loopback, in virtual time: the browser
// sign-in with its state and token exchange, the first screen a user gets, links kept until
// sign-in, the e-mail sign-in's failures, the data-protection record's read failures and sign-out.
#include "features/accounts/authentication_repository.h"
#include "features/cloud/account_cloud.h"

#include <QElapsedTimer>

#include "cloud_fixture.h"
#include "crash_reports/crash_report_client.h"
#include "features/highlights/highlight_controller.h"
#include "features/live_session/session_controller.h"
#include "features/topics/topic_controller.h"
#include "runtime/account_guard.h"
#include "runtime/service_registry.h"
#include "app_repository_neighbours.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "features/cloud/data_region_cache.h"
#include "features/cloud/firestore_service.h"
#include "features/notifications/fcm_token_service.h"
#include "features/notifications/intercom_service.h"
#include "features/accounts/google_sign_in_service.h"
#include "features/import/meeting_import_credential_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/live_session/session_action_router.h"
#include "support/session_action_router_twin.h"
#include "support/fcm_token_twin.h"
#include "support/intercom_identity_twin.h"
#include "support/log_capture.h"
#include "support/scripted_secure_storage.h"
#include "support/startup_health_recorder.h"
#include "support/session_services_twin.h"
#include "features/accounts/app_links_service.h"
#include "core/config/deployment_config.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/onboarding_analytics.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/org_auth_flow_marker.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include "support/account_screen_naming.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

const QString kPassword = QStringLiteral("Secret-pw-123");

class AccountsRepository : public CloudFixture {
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
        ToastOverlay::setCurrent(&overlay_);
        ToastService::dismissAll();
        QObject::connect(&overlay_, &QAbstractItemModel::rowsInserted, &overlay_, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = overlay_.index(row);
                toasts_ << overlay_.data(index, ToastOverlay::TitleRole).toString() + " | " +
                               overlay_.data(index, ToastOverlay::DescriptionRole).toString();
            }
        });
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    }

    void TearDown() override {
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        SecureStorage::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
        AppNavigator::instance().reset();
    }

    // The support chat a test hands over in supportChat_ (none: no chat); no push token.
    class SupportChatMessaging : public AccountMessaging {
    public:
        explicit SupportChatMessaging(const QPointer<IntercomService> *chat) : chat_(chat) {}
        bool hasPushTokens() override { return false; }
        QCoro::Task<bool> registerPushToken(QString, QString) override { co_return false; }
        QCoro::Task<void> setPushChannelEnabled(QString, bool) override { co_return; }
        bool hasSupportChat() override { return !chat_->isNull(); }
        QCoro::Task<void> logOutOfSupportChat() override { return (*chat_)->logout(); }

    private:
        const QPointer<IntercomService> *chat_;
    };

    // Registers the repository the way start-up does; its first run follows on a later turn.
    AuthenticationRepository &startRepository() {
        AuthenticationRepository::Environment env;
        env.messaging = std::make_shared<SupportChatMessaging>(&supportChat_);
        env.openUrl = [this](QUrl url) {
            opened_ << url;
            return browserAnswer(browserOpens_);
        };
        env.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
        env.cloudSyncChoiceMade = [this] { return cloudSyncChoiceMade_; };
        env.sessionHistoryLogoutCleanup = sessionHistoryLogoutCleanup_;
        env.speechDefaultSignedOut = speechDefaultSignedOut_;
        env.wearableLinkReset = wearableLinkReset_;
        for (const QString name : {"SessionHistoryController", "DashboardController", "TopicController", "AccountSettingsController"})
            env.regionalReadyListeners.emplace_back(name, [this, name] { notified_ << name; });
        auto *repo = account_screen_services::nameRepository(ServiceRegistry::instance().put(std::make_unique<AuthenticationRepository>(env, appSessionNeighbours(), appCloud(), StartupHealthTelemetry(health_))));
        repo->setEndpoints({cloud_.origin().toString(), cloud_.origin().toString() + "/exchangeTokenForCustomToken"});
        return *repo;
    }

    // The browser comes back from Google's page for ann@example.com with `state`; answers the ID
    // token it carried, once the App has landed on the dashboard.
    QString returnFromGoogle(const QString &state) {
        const QString idToken = cloud_.makeProviderIdToken("google:ann", "ann@example.com");
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + idToken + "&state=" + state),
                            AppLinksService::LinkSource::Stream);
        settleOn("/");
        return idToken;
    }

    // An onboarded account: routing document, profile with language and meeting type.
    QString returningUser(const QString &email, const QString &region = "us") {
        const QString uid = cloud_.createUser(email, kPassword, {}, "Ann");
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value(region)}});
        const QString database = region == "eu" ? "rozi-eu" : "(default)";
        cloud_.putDocument(database, "users/" + uid,
                           Map{{"email", Value(email)}, {"name", Value("Ann")}, {"preferredLanguage", Value("en")},
                               {"preferredMeetingType", Value("business_meetings")}});
        return uid;
    }

    // An organisation member whose onboarding is still to come.
    void memberWithoutOnboarding(const QString &email) {
        const QString uid = cloud_.createUser(email, kPassword, Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, "Ann");
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"name", Value("Ann")}});
    }
    // A kept link waited on the member's onboarding (its language, then its meeting questions,
    // answered) or on the cloud-sync choice (saved: it leads on through the kept links).
    void leadOnFromTheFirstRunScreen(AuthenticationRepository &repo, bool member) {
        if (member) {
            AppNavigator::instance().retry();  // the language chosen: the meeting questions
            settleOn("/UseCaseSelectionScreen");
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(route(), "/UseCaseSelectionScreen") << "the link opened over the meeting questions";
            AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard));  // the questions answered
        } else {
            EXPECT_TRUE(run(repo.consumePendingDeepLink())) << "the saved choice leads on through the kept link";
        }
    }
    // Between the cases of one test: no repository, nobody signed in, no regional store, no route.
    void startOver() {
        ServiceRegistry::instance().removeAll();
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }

    void signInWithPassword(const QString &email) { run(app_->auth().signInWithEmailAndPassword(email, kPassword)); }

    QString route() const { return AppNavigator::instance().currentRoute(); }
    // The toasts of a failed sign-in or sign-up (the first screens that follow a success show their own).
    QStringList signInFailureToasts() const {
        return toasts_.filter(QRegularExpression("^(Error logging in|Error creating user|Couldn't create your account|Error signing up) \\|"));
    }
    void settleOn(const QString &expected) {
        settle([&] { return route() == expected; });
        EXPECT_EQ(route(), expected);
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<FirebaseApp> app_;
    ToastOverlay overlay_;
    QStringList toasts_;
    QList<QUrl> opened_;
    // Whether the browser takes the pages the sign-in opens.
    bool browserOpens_ = true;
    static QCoro::Task<bool> browserAnswer(bool opens) { co_return opens; }
    QPointer<IntercomService> supportChat_;
    QStringList notified_;
    bool cloudSyncChoiceMade_ = true;
    std::function<QCoro::Task<void>()> sessionHistoryLogoutCleanup_;
    std::function<QCoro::Task<void>()> speechDefaultSignedOut_;
    std::function<void()> wearableLinkReset_;
    // The start-up health reports as they would go to the crash-report service.
    std::shared_ptr<rozi::test::StartupHealthRecorder> health_ = std::make_shared<rozi::test::StartupHealthRecorder>();
    QStringList healthNames() const {
        QStringList out;
        for (const auto &e : health_->reports) out << e.name;
        return out;
    }
    // Moves virtual time on in small steps until `until` holds (or `limit` has passed).
    void advanceUntil(const std::function<bool()> &until, std::chrono::milliseconds limit) {
        for (std::chrono::milliseconds passed{0}; !until() && passed < limit; passed += std::chrono::milliseconds(50)) {
            clock_->advance(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
    }
};

// A start whose navigator never becomes ready is reported and skipped, a resumed start is reported,
// and one that leaves the window on its empty first route for 20 s is reported as stranded; the
// crash reports of the signed-in account carry its uid.
TEST_F(AccountsRepository, StartUpHealthReportsASkippedStartAResumeAndAStrandedOne) {
    const QString uid = returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    AppNavigator::instance().setReady(false);
    AuthenticationRepository &repo = startRepository();
    const auto &reports = health_->reports;
    advanceUntil([&] { return !reports.empty(); }, std::chrono::seconds(5));
    ASSERT_EQ(healthNames(), QStringList({"navigator_wait_timeout"}));
    EXPECT_EQ(reports[0].uid, uid);
    EXPECT_GE(reports[0].data.value("waitedMs").toLongLong(), 1920);

    repo.resumeInitialNavigation();  // still no navigator
    advanceUntil([&] { return reports.size() >= 4; }, std::chrono::seconds(25));
    ASSERT_EQ(healthNames(), QStringList({"navigator_wait_timeout", "resume_navigated", "navigator_wait_timeout", "stranded_after_resume"}));
    EXPECT_EQ(reports[3].data.value("route").toString(), "/");
    EXPECT_GE(reports[3].data.value("elapsedMs").toLongLong(), 20000);
    // The skipped and the stranded start are crash-report events; a resume is only a log.
    EXPECT_EQ((std::vector<bool>{reports[0].event, reports[1].event, reports[3].event}), (std::vector<bool>{true, false, true}));

    AppNavigator::instance().setReady(true);
    repo.resumeInitialNavigation();
    settleOn("/");
    EXPECT_EQ(CrashReportClient::instance().scope().userId, std::optional<QString>(uid));
    advanceUntil([] { return false; }, std::chrono::seconds(21));
    EXPECT_EQ(healthNames().count("stranded_after_resume"), 1) << "a resume that reached its first screen is not stranded";
    EXPECT_EQ(healthNames().count("resume_navigated"), 2);
}

// ---- the browser sign-in

TEST_F(AccountsRepository, GoogleSignInOverTheLinkSchemeLandsOnTheDashboard) {
    const QString uid = returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");

    run(repo.googleSignIn());
    ASSERT_EQ(opened_.size(), 1);
    const QString url = opened_.first().toString();
    const QString prefix = cloud_.origin().toString() + "/google-auth?redirect=davezuv://auth&state=";
    ASSERT_TRUE(url.startsWith(prefix)) << url.toStdString();
    const QString state = url.mid(prefix.size());
    EXPECT_EQ(state.size(), 24);
    EXPECT_TRUE(state.endsWith("=="));

    const QString idToken = returnFromGoogle(state);
    EXPECT_EQ(app_->auth().currentUid(), uid);

    const auto exchanges = cloud_.requestsTo("/exchangeTokenForCustomToken");
    ASSERT_EQ(exchanges.size(), 1u);
    const QJsonObject body = QJsonDocument::fromJson(exchanges.front().body).object();
    EXPECT_EQ(body.value("data").toObject().value("idToken").toString(), idToken);
    EXPECT_EQ(cloud_.requestsTo("accounts:signInWithCustomToken").size(), 1u);
    settle([&] { return toasts_.contains("Success | Signed in successfully"); });
    // The fan-out ran once, in its order, before the first screen.
    EXPECT_EQ(notified_, QStringList({"SessionHistoryController", "DashboardController", "TopicController", "AccountSettingsController"}));
}

// The development cloud serves its sign-in page and its exchange only with its secret: the App
// passes it to both, and the sign-in goes through.
TEST_F(AccountsRepository, BrowserSignInAtTheDevelopmentCloudCarriesItsSecret) {
    const QString uid = returningUser("ann@example.com");
    cloud_.requireSignInSecret("dev-s3cret+/");
    AuthenticationRepository &repo = startRepository();
    repo.setEndpoints({cloud_.origin().toString(), cloud_.origin().toString() + "/exchangeTokenForCustomToken", "dev-s3cret+/"});
    settleOn("/WelcomeChoiceScreen");

    run(repo.googleSignIn());
    ASSERT_EQ(opened_.size(), 1);
    const QUrlQuery query(opened_.first());
    EXPECT_EQ(query.queryItemValue("secret", QUrl::FullyDecoded), "dev-s3cret+/");
    returnFromGoogle(opened_.first().toString().section("state=", 1).section('&', 0, 0));
    EXPECT_EQ(app_->auth().currentUid(), uid);
}

TEST_F(AccountsRepository, CallbacksThatFailTheStateCheckNeverReachTheExchange) {
    returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    const QString idToken = cloud_.makeProviderIdToken("google:ann", "ann@example.com");

    run(repo.googleSignIn());
    const QString firstState = opened_.last().toString().section("state=", 1);
    run(repo.googleSignIn());
    const QString secondState = opened_.last().toString().section("state=", 1);
    ASSERT_NE(firstState, secondState);

    struct Case {
        const char *name;
        QString state;  // empty: no state at all
    };
    const Case cases[] = {{"another_launch", firstState}, {"no_state", QString()}};
    for (const auto &c : cases) {
        toasts_.clear();
        AppLinksService links{externalSessionActions()};
        const QString link = "davezuv://auth?provider=google&id_token=" + idToken + (c.state.isEmpty() ? "" : "&state=" + c.state);
        links.handleAppLink(QUrl(link), AppLinksService::LinkSource::Stream);
        settle([&] { return !links.authInProgress() && !toasts_.isEmpty(); });
        EXPECT_EQ(toasts_, QStringList{"Authentication Error | Authentication verification failed. Please try again."}) << c.name;
        EXPECT_TRUE(cloud_.requestsTo("/exchangeTokenForCustomToken").empty()) << c.name;
    }

    // The last launch's callback passes once; its replay is refused.
    {
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + idToken + "&state=" + secondState),
                            AppLinksService::LinkSource::Stream);
        settleOn("/");
    }
    toasts_.clear();
    AppLinksService replay{externalSessionActions()};
    replay.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + idToken + "&state=" + secondState),
                         AppLinksService::LinkSource::Stream);
    settle([&] { return !toasts_.isEmpty(); });
    EXPECT_EQ(toasts_, QStringList{"Authentication Error | Authentication verification failed. Please try again."});
    EXPECT_EQ(cloud_.requestsTo("/exchangeTokenForCustomToken").size(), 1u);
}

TEST_F(AccountsRepository, AnExpiredTokenEndsSilentlyAndAProviderErrorIsShownAsSent) {
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    rozi::test::ScopedLogCapture logs;

    run(repo.appleSignIn());
    EXPECT_TRUE(opened_.last().toString().contains("/apple-auth?redirect=davezuv://auth&state="));
    const QString state = opened_.last().toString().section("state=", 1);
    const QByteArray payload = QJsonDocument(QJsonObject{{"exp", double(clock_->now().toSecsSinceEpoch() - 60)}}).toJson();
    const QString expired = "eyJhbGciOiJub25lIn0." +
                            QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) + ".s";
    {
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://auth?provider=apple&id_token=" + expired + "&state=" + state),
                            AppLinksService::LinkSource::Stream);
        settle([&] { return logs->contains("Skipping auth link because ID token is already expired"); });
    }
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_TRUE(cloud_.requestsTo("/exchangeTokenForCustomToken").empty());

    run(repo.appleSignIn());
    const QString next = opened_.last().toString().section("state=", 1);
    AppLinksService links{externalSessionActions()};
    links.handleAppLink(QUrl("davezuv://auth?provider=apple&error=access_denied&state=" + next), AppLinksService::LinkSource::Stream);
    settle([&] { return !toasts_.isEmpty(); });
    EXPECT_EQ(toasts_, QStringList{"Authentication Error | access_denied"});
    // No line names the token or the state.
    for (const auto &b : logs->breadcrumbs) {
        EXPECT_FALSE(b.message.contains(expired)) << b.message.toStdString();
        EXPECT_FALSE(b.message.contains(next)) << b.message.toStdString();
    }
}

TEST_F(AccountsRepository, ExchangeAnswersBecomeATokenNothingOrTheUsersMessage) {
    AuthenticationRepository &repo = startRepository();
    struct Case {
        const char *name;
        fake::HttpReply reply;
        std::optional<QString> token;
        const char *error;  // nullptr: no failure
    };
    const Case cases[] = {
        {"result_object", {200, R"({"result":{"customToken":"ct-1"}})"}, QString("ct-1"), nullptr},
        {"top_level", {200, R"({"customToken":"ct-2"})"}, QString("ct-2"), nullptr},
        {"empty_token", {200, R"({"result":{"customToken":""}})"}, std::nullopt, nullptr},
        {"token_not_text", {200, R"({"result":{"customToken":7}})"}, std::nullopt, nullptr},
        {"not_json", {200, "<html>"}, std::nullopt, nullptr},
        {"unauthorised", {401, R"({"error":"bad"})"}, std::nullopt, "Invalid authentication token"},
        {"bad_request", {400, R"({"error":"no token"})"}, std::nullopt, "Invalid request: no token"},
        {"server_error", {500, R"({})"}, std::nullopt, "Server error: Unknown error"},
        {"server_text", {502, "gateway"}, std::nullopt, "Request failed with status 502"},
    };
    for (const auto &c : cases) {
        cloud_.setHttpRoute("/exchangeTokenForCustomToken", [&c](const fake::RecordedRequest &) { return c.reply; });
        try {
            EXPECT_EQ(run(repo.exchangeIdTokenForCustomToken("a.b.c")), c.token) << c.name;
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const std::exception &e) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
    // Nobody listening: a network failure with the user's text.
    repo.setEndpoints({cloud_.origin().toString(), "http://127.0.0.1:1/exchange"});
    EXPECT_THROW(
        {
            try {
                run(repo.exchangeIdTokenForCustomToken("a.b.c"));
            } catch (const std::exception &e) {
                EXPECT_STREQ(e.what(), "Network error. Please check your internet connection.");
                throw;
            }
        },
        std::exception);
    // Plain http anywhere but on loopback is refused before anything is sent.
    repo.setEndpoints({cloud_.origin().toString(), "http://exchange.example.com/x"});
    EXPECT_THROW(run(repo.exchangeIdTokenForCustomToken("a.b.c")), std::exception);
}

// ---- the first screen

TEST_F(AccountsRepository, FirstScreenFollowsTheAccountsState) {
    // A returning user without a cloud-sync choice gets the choice; with one, the dashboard.
    returningUser("ann@example.com");
    cloudSyncChoiceMade_ = false;
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/CloudSyncOptInScreen");
    EXPECT_EQ(notified_.size(), 4);
}

TEST_F(AccountsRepository, ANewAccountChoosesItsRegionAndTheChoiceIsStored) {
    const QString uid = cloud_.createUser("new@example.com", kPassword);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("new@example.com");
    settleOn("/DataResidencySelection");
    EXPECT_TRUE(notified_.isEmpty());
    auto action = AppNavigator::instance().regionAction();
    ASSERT_TRUE(action);
    cloud_.putDocument("rozi-eu", "users/" + uid, Map{{"preferredLanguage", Value("de")}, {"preferredMeetingType", Value("x")}});
    run(action(DataProtectionRegion::Eu));
    settleOn("/");
    const auto routing = cloud_.document("(default)", "routing/" + uid);
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->value(u"region").toString(), "eu");
    const auto protection = cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection");
    ASSERT_TRUE(protection);
    EXPECT_EQ(protection->value(u"source").toString(), "onboardingSelected");
    EXPECT_EQ(protection->value(u"modificationCount").toInteger(), 0);
    EXPECT_EQ(DataRegionCache::getForUser(uid), DataProtectionRegion::Eu);
}

// A personal sign-up being completed hands the start to its onboarding flow: the account's routing
// in the region chosen during onboarding (asked for under "/SignupRegionSelection" when none was),
// the ready fan-out, then the kept answers go to the profile and the dashboard shows.
TEST_F(AccountsRepository, ACompletingSignUpOpensItsRegionSyncsItsAnswersAndShowsTheDashboard) {
    struct Case {
        const char *name;
        std::optional<DataProtectionRegion> chosen;
        bool profileExists;
        // Missing when read, then written by someone else before the sign-up's own write lands.
        bool writtenMeanwhile = false;
    };
    const Case cases[] = {
        {"region chosen", DataProtectionRegion::Eu, true},
        {"region asked for", std::nullopt, true},
        {"profile not written yet", DataProtectionRegion::Eu, false},
        {"profile written meanwhile", DataProtectionRegion::Eu, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        const QString uid = cloud_.createUser(email, kPassword);
        if (c.profileExists) cloud_.putDocument("rozi-eu", "users/" + uid, Map{{"email", Value(email)}});
        prefs_->setString(PendingOnboardingStorage::kLanguageKey, "de");
        prefs_->setString(PendingOnboardingStorage::kDisplayNameKey, "Eve");
        auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
        if (c.chosen) flow->selectDataResidency(*c.chosen);
        else flow->setCurrentStep(OnboardingFlowController::kSignupStep);
        EXPECT_EQ(prefs_->getInt(PendingOnboardingStorage::kCurrentStepKey).value_or(-1), c.chosen ? 7 : -1);
        bool secondWriter = false;
        if (c.writtenMeanwhile)
            cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
                if (secondWriter || !r.path.endsWith(":commit") || !r.body.contains(("users/" + uid + "\"").toUtf8())) return;
                secondWriter = true;
                cloud_.putDocument("rozi-eu", "users/" + uid,
                                   Map{{"email", Value(email)}, {"createdAt", Value("earlier")}, {"plan", Value("pro")}});
            });
        startRepository();
        settleOn("/WelcomeChoiceScreen");
        AppNavigator::instance().push("/SignupMethodScreen");
        rozi::test::ScopedLogCapture logs;
        signInWithPassword(email);
        if (!c.chosen) {
            settleOn("/SignupRegionSelection");
            EXPECT_TRUE(notified_.isEmpty()) << "nothing is ready before the region";
            EXPECT_TRUE(logs->contains("Region selection required before signup for " + uid));
            auto action = AppNavigator::instance().regionAction();
            ASSERT_TRUE(action);
            run(action(DataProtectionRegion::Eu));
            // The chosen region opened the account (its routing below); the flow is over then.
            EXPECT_FALSE(flow->selectedDataRegion());
        }
        settleOn("/");
        EXPECT_TRUE(logs->contains("User is in new onboarding flow - delegating to OnboardingFlowController"));
        EXPECT_FALSE(logs->contains("User document check completed")) << "the sign-up writes the profile itself";
        const auto routing = cloud_.document("(default)", "routing/" + uid);
        ASSERT_TRUE(routing);
        EXPECT_EQ(routing->value(u"region").toString(), "eu");
        EXPECT_EQ(notified_.first(), "SessionHistoryController");
        // A profile not written yet is created with the answers (and the account's own fields).
        const auto profile = cloud_.document("rozi-eu", "users/" + uid);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->value(u"preferredLanguage").toString(), "de");
        EXPECT_EQ(profile->value(u"name").toString(), "Eve");
        EXPECT_EQ(profile->value(u"email").toString(), email);
        if (!c.profileExists && !c.writtenMeanwhile) {
            EXPECT_EQ(profile->value(u"uid").toString(), uid);
        }
        if (c.writtenMeanwhile) {
            cloud_.setRequestObserver({});
            EXPECT_TRUE(secondWriter);
            // The other writer's fields stand; only the answers were added.
            EXPECT_EQ(profile->value(u"createdAt").toString(), "earlier");
            EXPECT_EQ(profile->value(u"plan").toString(), "pro");
            EXPECT_FALSE(profile->contains(u"uid"));
        }
        // The answers are dropped once they reached the profile.
        EXPECT_FALSE(prefs_->contains(PendingOnboardingStorage::kLanguageKey));
        startOver();
        notified_.clear();
        PendingOnboardingStorage::clear();
    }
}

// The account is left while its sign-up still writes the answers, and a new "Get started" begins:
// the late end of the old sign-up leaves the new flow's step and kept answers alone.
TEST_F(AccountsRepository, ASignUpEndingAfterItsAccountWasLeftSparesTheNextFlow) {
    const QString email = "left@example.com";
    const QString uid = cloud_.createUser(email, kPassword);
    prefs_->setString(PendingOnboardingStorage::kDisplayNameKey, "Eve");
    auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    flow->selectDataResidency(DataProtectionRegion::Eu);
    std::optional<QCoro::Task<void>> signingOut;
    cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
        if (signingOut || !r.path.endsWith(":commit") || !r.body.contains(("users/" + uid + "\"").toUtf8())) return;
        signingOut.emplace(app_->auth().signOut());
        OnboardingFlowController::startPersonalFlow();
        flow->selectRoziLanguage("fr");
    });
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    AppNavigator::instance().push("/SignupMethodScreen");
    signInWithPassword(email);
    settle([&] { return signingOut.has_value(); });
    ASSERT_TRUE(signingOut);
    run(std::move(*signingOut));
    cloud_.setRequestObserver({});
    // Let the old sign-up's write come back and its end run.
    settle([&] { return cloud_.document("rozi-eu", "users/" + uid).has_value(); });
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(flow->currentStep(), OnboardingFlowController::kNameStep);
    EXPECT_EQ(flow->chosenLanguage(), "fr");
    EXPECT_EQ(prefs_->getString(PendingOnboardingStorage::kLanguageKey).value_or(QString()), "fr");
    EXPECT_FALSE(cloud_.document("rozi-eu", "users/" + uid + "/settings/onboarding")) << "nothing more is written for the left account";
}

TEST_F(AccountsRepository, WithoutACachedRegionAndNoCloudTheConnectivityScreenRetries) {
    returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    cloud_.setUnavailable(true);
    startRepository();
    settleOn("/ConnectivityErrorScreen");
    EXPECT_TRUE(notified_.isEmpty());
    cloud_.setUnavailable(false);
    clock_->advance(std::chrono::minutes(5));  // past the client's short offline memory
    AppNavigator::instance().retry();
    settleOn("/");
}

TEST_F(AccountsRepository, ASessionLinkReceivedSignedOutOpensOnceAfterARestartAndSignIn) {
    returningUser("ann@example.com");
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    {
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://session/abc"), AppLinksService::LinkSource::Initial);
        settle([&] { return prefs_->contains(AuthenticationRepository::kPendingSessionKey); });
    }
    // A restart: a new repository that only has the stored link.
    ServiceRegistry::instance().removeAll();
    AppNavigator::instance().reset();
    AppNavigator::instance().setReady(true);
    account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    QStringList openedSessions;
    AuthenticationRepository &repo = startRepository();
    repo.setSessionOpener([&openedSessions](QString id) -> QCoro::Task<void> {
        openedSessions << id;
        co_return;
    });
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settle([&] { return !openedSessions.isEmpty(); });
    EXPECT_EQ(openedSessions, QStringList{"abc"});
    EXPECT_EQ(route(), "/");
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::kPendingSessionKey));
    // Nothing pending any more: the next consumption opens nothing.
    EXPECT_FALSE(run(repo.consumePendingDeepLink()));
}

// A share link the App was launched with: parked while nobody is signed in and opened after the
// sign-in; read only after the signed-in account's first screen was decided (a launch while
// signed in), it opens at once instead of waiting for a sign-in that never comes.
TEST_F(AccountsRepository, ALaunchShareLinkOpensAfterTheSignInOrAtOnceWhenTheFirstScreenWasDecided) {
    returningUser("ann@example.com");
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        if (signedIn) signInWithPassword("ann@example.com");
        startRepository();
        settleOn(signedIn ? "/" : "/WelcomeChoiceScreen");
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://shared/link12345678"), AppLinksService::LinkSource::Initial);
        if (!signedIn) {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(route(), "/WelcomeChoiceScreen") << "kept for after the sign-in";
            signInWithPassword("ann@example.com");
        }
        settleOn(QString::fromLatin1(AppNavigator::kShareLink));
        EXPECT_EQ(AppNavigator::instance().currentArguments().value("linkId").toString(), "link12345678");
        run(app_->auth().signOut());
        ServiceRegistry::instance().removeAll();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    }
}

// A launch share link read while the signed-in account's first screen is still being chosen
// (after the kept links were looked at, while its profile is read) opens once that screen is
// decided; when that account signs out meanwhile, the next account to sign in never gets it.
TEST_F(AccountsRepository, ALaunchShareLinkReadWhileTheFirstScreenIsChosenOpensForThatAccountOnly) {
    struct Case {
        const char *name;
        bool anotherAccountSignsIn;
        const char *route;
    };
    const Case cases[] = {{"opens once decided", false, AppNavigator::kShareLink}, {"another account signs in", true, "/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.anotherAccountSignsIn ? "ann" : "amy") + "@example.com";
        const QString uid = returningUser(email);
        signInWithPassword(email);
        rozi::test::ScopedLogCapture logs;
        AppLinksService links{externalSessionActions()};
        bool read = false;
        // The profile read of the first screen's choice is held a while; the launch link is read then.
        cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
            if (read || r.method != "GET" || !r.path.endsWith("/documents/users/" + uid) || !logs->contains("_navigateBasedOnUserState called"))
                return;
            read = true;
            cloud_.addFault({fake::Fault::Kind::Delay, "GET", "users/" + uid, 0, {}, 400, 1});
            links.handleAppLink(QUrl("davezuv://shared/link12345678"), AppLinksService::LinkSource::Initial);
        });
        startRepository();
        settle([&] { return read; });
        cloud_.setRequestObserver({});
        if (c.anotherAccountSignsIn) {
            run(app_->auth().signOut());
            settleOn("/WelcomeChoiceScreen");
            returningUser("bea@example.com");
            signInWithPassword("bea@example.com");
        }
        settleOn(c.route);
        if (!c.anotherAccountSignsIn) EXPECT_EQ(AppNavigator::instance().currentArguments().value("linkId").toString(), "link12345678");
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), QString(c.route));
        EXPECT_FALSE(logs->contains("link12345678")) << "the link id is never logged";
        run(app_->auth().signOut());
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
    }
}

// A share link read once the first screen was decided, at launch or while the App runs, does not
// open over the member's onboarding or the cloud-sync choice: it waits until they lead on (to the
// dashboard, or through the kept links once the choice is saved) and then opens once.
TEST_F(AccountsRepository, ALateShareLinkWaitsOutTheOnboardingAndTheCloudSyncChoice) {
    using Source = AppLinksService::LinkSource;
    struct Case {
        const char *name;
        bool member;
        const char *firstScreen;
        const char *link;
        Source source;
    };
    const Case cases[] = {
        {"member onboarding, launch link", true, "/RoziLanguageSelectionScreen", "davezuv://shared/link12345678", Source::Initial},
        {"cloud-sync choice, launch link", false, "/CloudSyncOptInScreen", "davezuv://shared/link12345678", Source::Initial},
        {"member onboarding, link while running", true, "/RoziLanguageSelectionScreen", "davezuv://shared/link12345678",
         Source::Stream},
        {"cloud-sync choice, web link's share id while running", false, "/CloudSyncOptInScreen",
         "https://%1/shared/link12345678", Source::Stream},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.member ? "member" : "ann") + "@example.com";
        if (c.member) memberWithoutOnboarding(email);
        else returningUser(email);
        cloudSyncChoiceMade_ = c.member;
        signInWithPassword(email);
        AuthenticationRepository &repo = startRepository();
        settleOn(QString::fromLatin1(c.firstScreen));
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl(QString::fromLatin1(c.link).replace("%1", DeploymentConfig::current().webAppPrimaryHost)), c.source);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        clock_->advance(std::chrono::seconds(2));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), QString::fromLatin1(c.firstScreen)) << "the link opened over the first-run screen";
        leadOnFromTheFirstRunScreen(repo, c.member);
        settleOn(QString::fromLatin1(AppNavigator::kShareLink));
        EXPECT_EQ(AppNavigator::instance().currentArguments().value("linkId").toString(), "link12345678");
        EXPECT_FALSE(run(repo.consumePendingDeepLink())) << "the link opens once";
        startOver();
    }
}

// The account the start-up finds is the one work begun from then on is for; should it end (the
// cloud ends the session) before the repository follows the sign-in state, the change is still
// taken in: work begun for it is stale, nobody counts as signed in, and signing in again leads on.
TEST_F(AccountsRepository, AnAccountEndedWhileTheRepositoryStartsIsTakenIn) {
    const QString uid = returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    const AccountGuard::Ticket begun = AccountGuard::instance().capture();
    EXPECT_EQ(begun.userId(), uid) << "work begun after the start-up is for the account it found";
    // Before the repository's first turn: the sign-in state changes under it.
    QCoro::Task<void> ending = app_->auth().signOut();
    run(std::move(ending));
    settleOn("/WelcomeChoiceScreen");
    EXPECT_FALSE(repo.hasFirebaseUser());
    EXPECT_FALSE(begun.stillCurrent()) << "a result awaited for the ended account would land";
    signInWithPassword("ann@example.com");
    settleOn("/");
    EXPECT_TRUE(repo.hasFirebaseUser());
}

// A share link that arrives while the App runs opens at once where no first-run screen shows:
// signed out on the welcome screen (the share screen itself deals with the sign-in) and signed in
// over the dashboard.
TEST_F(AccountsRepository, AShareLinkWhileRunningOpensAtOnceOverTheWelcomeScreenAndTheDashboard) {
    struct Case {
        const char *name;
        bool signedIn;
        const char *screen;
    };
    const Case cases[] = {{"signed out", false, "/WelcomeChoiceScreen"}, {"signed in", true, "/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloudSyncChoiceMade_ = true;
        if (c.signedIn) {
            returningUser("ann@example.com");
            signInWithPassword("ann@example.com");
        }
        startRepository();
        settleOn(QString::fromLatin1(c.screen));
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://shared/link12345678"), AppLinksService::LinkSource::Stream);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), QString::fromLatin1(AppNavigator::kShareLink));
        EXPECT_EQ(AppNavigator::instance().currentArguments().value("linkId").toString(), "link12345678");
        startOver();
    }
}

// Signed out on the onboarding, a share link that arrives while the App runs does not open the
// share screen (which would send the user back to the welcome screen, answers lost): it is kept,
// as a launch link is, and opens once for the account that then signs in.
TEST_F(AccountsRepository, AShareLinkWhileRunningSignedOutOnTheOnboardingIsKeptForTheSignIn) {
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kOnboarding));
    AppLinksService links{externalSessionActions()};
    links.handleAppLink(QUrl("davezuv://shared/link12345678"), AppLinksService::LinkSource::Stream);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    clock_->advance(std::chrono::seconds(2));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(route(), QString::fromLatin1(AppNavigator::kOnboarding)) << "the link opened over the onboarding";
    returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    settleOn(QString::fromLatin1(AppNavigator::kShareLink));
    EXPECT_EQ(AppNavigator::instance().currentArguments().value("linkId").toString(), "link12345678");
    AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(route(), QString::fromLatin1(AppNavigator::kDashboard)) << "the link opened twice";
}

// A session link read while signed in before the account's first screen was chosen (before the
// window took routes, or while the profile is read for the choice) opens over that screen instead
// of being replaced by it, once, and is not kept for a later start.
TEST_F(AccountsRepository, ASessionLinkReadBeforeTheFirstScreenOpensOverIt) {
    struct Case {
        const char *name;
        bool beforeTheWindow;
    };
    const Case cases[] = {{"before the window", true}, {"while the first screen is chosen", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.beforeTheWindow ? "ann" : "amy") + "@example.com";
        const QString uid = returningUser(email);
        signInWithPassword(email);
        AppLinksService links{externalSessionActions()};
        const auto readLink = [&links] { links.handleAppLink(QUrl("davezuv://session/abc"), AppLinksService::LinkSource::Initial); };
        rozi::test::ScopedLogCapture logs;
        bool read = false;
        if (c.beforeTheWindow) {
            AppNavigator::instance().setReady(false);
        } else {
            cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
                if (read || r.method != "GET" || !r.path.endsWith("/documents/users/" + uid) || !logs->contains("_navigateBasedOnUserState called"))
                    return;
                read = true;
                cloud_.addFault({fake::Fault::Kind::Delay, "GET", "users/" + uid, 0, {}, 400, 1});
                readLink();
            });
        }
        AuthenticationRepository &repo = startRepository();
        repo.setSessionOpener([&links](QString id) { return links.navigateToSession(id); });
        if (c.beforeTheWindow) {
            settle([&] { return repo.hasFirebaseUser(); });
            readLink();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            AppNavigator::instance().setReady(true);
        } else {
            settle([&] { return read; });
            cloud_.setRequestObserver({});
        }
        // Until the first screen's choice is over (the navigator's wait runs on the App's clock).
        settle([&] {
            clock_->advance(std::chrono::milliseconds(20));
            return logs->contains("Navigation completed");
        });
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), "/SessionDetailsOverlay") << "the first screen's choice covered the link";
        EXPECT_EQ(AppNavigator::instance().currentArguments().value("sessionId").toString(), "abc");
        EXPECT_FALSE(prefs_->contains(AuthenticationRepository::kPendingSessionKey));
        startOver();
    }
}

// A session link read while the member's onboarding or the cloud-sync choice shows waits until
// they lead on and then opens once; kept while one account's choice shows, it never opens for an
// account signed in after that one was signed out under it.
TEST_F(AccountsRepository, ASessionLinkWaitsOutTheFirstRunQuestionsAndOpensForItsAccountOnly) {
    struct Case {
        const char *name;
        bool member;
        bool anotherAccountSignsIn;
        const char *firstScreen;
    };
    const Case cases[] = {{"member onboarding", true, false, "/RoziLanguageSelectionScreen"},
                          {"cloud-sync choice", false, false, "/CloudSyncOptInScreen"},
                          {"another account signs in", false, true, "/CloudSyncOptInScreen"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.member ? "member" : c.anotherAccountSignsIn ? "amy" : "ann") + "@example.com";
        if (c.member) memberWithoutOnboarding(email);
        else returningUser(email);
        cloudSyncChoiceMade_ = c.member;
        signInWithPassword(email);
        AuthenticationRepository &repo = startRepository();
        AppLinksService links{externalSessionActions()};
        repo.setSessionOpener([&links](QString id) { return links.navigateToSession(id); });
        settleOn(QString::fromLatin1(c.firstScreen));
        int sessionPushes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&AppNavigator::instance(), &AppNavigator::pushed, [&](const QString &pushedRoute) {
                if (pushedRoute == "/SessionDetailsOverlay") ++sessionPushes;
            });
        links.handleAppLink(QUrl("davezuv://session/abc"), AppLinksService::LinkSource::Stream);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), QString::fromLatin1(c.firstScreen)) << "the link opened over the first-run screen";
        if (c.anotherAccountSignsIn) {
            // Signed out under the App (not through its sign-out), then another account signs in.
            run(app_->auth().signOut());
            settleOn("/WelcomeChoiceScreen");
            cloudSyncChoiceMade_ = true;
            returningUser("bea@example.com");
            signInWithPassword("bea@example.com");
            settleOn("/");
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(route(), "/") << "the link read for the other account opened";
        } else {
            leadOnFromTheFirstRunScreen(repo, c.member);
            settleOn("/SessionDetailsOverlay");
            EXPECT_EQ(AppNavigator::instance().currentArguments().value("sessionId").toString(), "abc");
            EXPECT_FALSE(run(repo.consumePendingDeepLink())) << "the link opens once";
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(sessionPushes, 1) << "the session opened twice";
        }
        QObject::disconnect(counting);
        startOver();
    }
}

// A link read while nobody is signed in and held through the member's onboarding is that
// member's: when the session ends without the App's sign-out (the cloud ends it), the next
// account to sign in never gets it. A share link and a session link alike.
TEST_F(AccountsRepository, ALinkHeldThroughTheOnboardingIsNotHandedToTheNextAccount) {
    struct Case {
        const char *link;
        const char *dropped;
    };
    const Case cases[] = {{"davezuv://shared/link12345678", "Dropped a pending share link kept for another account"},
                          {"davezuv://session/abc", "Dropped a pending session link kept for another account"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const QString member = QString(c.link).contains("shared") ? "member@example.com" : "mo@example.com";
        const QString next = QString(c.link).contains("shared") ? "bea@example.com" : "bo@example.com";
        memberWithoutOnboarding(member);
        returningUser(next);
        startRepository();
        settleOn("/WelcomeChoiceScreen");
        rozi::test::ScopedLogCapture logs;
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl(c.link), AppLinksService::LinkSource::Initial);
        signInWithPassword(member);
        settleOn("/RoziLanguageSelectionScreen");
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), "/RoziLanguageSelectionScreen") << "the link waits out the onboarding";
        run(app_->auth().signOut());
        settleOn("/WelcomeChoiceScreen");
        signInWithPassword(next);
        settleOn("/");
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(route(), "/") << "the member's link opened for the next account";
        EXPECT_TRUE(logs->contains(c.dropped));
        startOver();
    }
}

// ---- e-mail sign-in

TEST_F(AccountsRepository, WrongPasswordAndUnknownAddressLookTheSameAndLeaveTheRememberedAddress) {
    cloud_.createUser("ann@example.com", kPassword);
    AuthenticationRepository &repo = startRepository();
    prefs_->setString(AuthenticationRepository::kLastSignedInEmailKey, "earlier@example.com");
    const std::pair<QString, QString> failures[] = {{"ann@example.com", "not-the-password"}, {"nobody@example.com", kPassword}};
    for (const auto &[email, password] : failures) {
        toasts_.clear();
        EXPECT_FALSE(run(repo.loginWithEmailAndPassword(email, password))) << email.toStdString();
        EXPECT_EQ(toasts_, QStringList{"Error logging in | Please check your email and password."}) << email.toStdString();
        EXPECT_EQ(prefs_->getString(AuthenticationRepository::kLastSignedInEmailKey), "earlier@example.com") << email.toStdString();
    }
    EXPECT_TRUE(run(repo.loginWithEmailAndPassword("  ann@example.com ", kPassword)));
    EXPECT_EQ(prefs_->getString(AuthenticationRepository::kLastSignedInEmailKey), "ann@example.com");
}

// The onboarding funnel as the repository reports it, one line per event.
class RecordedFunnel {
    struct Recorder final : OnboardingAnalytics::Sink {
        void signUp(const QString &method) override { events << "sign-up " + method; }
        void step(const QString &step, bool completed, const QString &flow) override {
            events << QStringLiteral("step %1 %2 %3").arg(step, completed ? "completed" : "viewed", flow);
        }
        void failure(const QString &step, const std::optional<QString> &method, const QString &failureClass, const QString &flow) override {
            events << QStringLiteral("failure %1 %2 %3 %4").arg(step, method.value_or("-"), failureClass, flow);
        }
        QStringList events;
    };
    const std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();

public:
    RecordedFunnel() { OnboardingAnalytics::install(recorder_); }
    ~RecordedFunnel() { OnboardingAnalytics::install({}); }
    QStringList &events = recorder_->events;
};

// The e-mail sign-up records the sign-up and its step, names the account and tells the onboarding
// the sign-up step is done; a refused creation records only the failure, with the toast that fits.
TEST_F(AccountsRepository, TheEmailSignUpReportsItsFunnelAndNamesTheAccount) {
    cloud_.createUser("taken@example.com", kPassword);
    struct Case {
        const char *name;
        QString email, password;
        QStringList events;
        QString toast;  // empty: none
    };
    const Case cases[] = {
        {"new address", "new@example.com", kPassword,
         {"sign-up email", "step email_signup completed combined", "step signup completed combined"}, ""},
        {"address in use", "taken@example.com", kPassword, {"failure email_signup email error combined"},
         "Couldn't create your account | An account already exists for this email. Sign in with that account or reset the password."},
        {"weak password", "weak@example.com", "123", {"failure email_signup email error combined"}, "Error creating user | weak-password"},
    };
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedFunnel funnel;
        toasts_.clear();
        run(repo.createUserWithEmailAndPassword(c.email, c.password, "Ann"));
        EXPECT_EQ(funnel.events, c.events);
        EXPECT_EQ(signInFailureToasts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    }
    // The account that was created carries the name given.
    const QString uid = app_->auth().currentUid();
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_EQ(cloud_.displayNameOf(uid), "Ann");
}

// The native Google credential sign-in: a new account records the sign-up, a returning one nothing
// but the onboarding step it was asked for; a cancelled choice and a failed one record the failure
// of the sign-up step (only from the onboarding sign-up), the failure with its toast.
TEST_F(AccountsRepository, TheGoogleCredentialSignInReportsItsFunnel) {
    GoogleSignInService &google = GoogleSignInService::instance();
    ASSERT_FALSE(google.isInitialized()) << "another test of this program set the native client up first";
    std::function<QCoro::Task<std::optional<GoogleSignInService::Account>>()> choose;
    // A native client whose account choice each case scripts.
    struct ScriptedClient final : GoogleSignInService::NativeClient {
        explicit ScriptedClient(std::function<QCoro::Task<std::optional<GoogleSignInService::Account>>()> &choose) : choose(choose) {}
        QCoro::Task<std::optional<GoogleSignInService::Account>> signIn() override { return choose(); }
        QCoro::Task<void> signOut() override { co_return; }
        QCoro::Task<void> disconnect() override { co_return; }
        std::function<QCoro::Task<std::optional<GoogleSignInService::Account>>()> &choose;
    };
    google.setClient(std::make_shared<ScriptedClient>(choose));
    run(google.initialize());
    const QString idToken = cloud_.makeProviderIdToken("g-ann", "ann@example.com");
    auto chosen = [](std::optional<GoogleSignInService::Account> account) {
        return [account]() -> QCoro::Task<std::optional<GoogleSignInService::Account>> { co_return account; };
    };
    struct Case {
        const char *name;
        std::function<QCoro::Task<std::optional<GoogleSignInService::Account>>()> choose;
        bool onboardingSignup;
        bool signedIn;
        QStringList events;
        QString toast;
    };
    const Case cases[] = {
        {"new account from the sign-up", chosen(GoogleSignInService::Account{"ann@example.com", idToken, "access"}), true, true,
         {"sign-up google", "step signup completed combined"}, ""},
        {"returning account", chosen(GoogleSignInService::Account{"ann@example.com", idToken, "access"}), false, true, {}, ""},
        {"cancelled in the sign-up", chosen(std::nullopt), true, false, {"failure signup google cancelled_or_failed combined"}, ""},
        {"cancelled elsewhere", chosen(std::nullopt), false, false, {}, ""},
        {"no tokens", chosen(GoogleSignInService::Account{"ann@example.com", idToken, ""}), true, false,
         {"failure signup google error combined"},
         "Error logging in | Google Sign In failed. You might already have an account with this email."},
    };
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        choose = c.choose;
        RecordedFunnel funnel;
        toasts_.clear();
        const std::optional<UserInfo> user = run(repo.signInWithGoogle(c.onboardingSignup));
        EXPECT_EQ(user.has_value(), c.signedIn);
        EXPECT_EQ(funnel.events, c.events);
        EXPECT_EQ(signInFailureToasts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    }
}

// A browser sign-in started from the onboarding sign-up gives the new account the name typed in
// onboarding and forgets its marker; a callback whose state is not the stored marker's clears that
// stale marker and names nobody.
TEST_F(AccountsRepository, ABrowserSignUpNamesTheNewAccountFromOnboarding) {
    auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    flow->setFirstName("Bea Onboarded");
    struct Case {
        const char *name;
        QString email;
        bool fromSignup;
        bool staleMarker;
        QString displayName;
    };
    const Case cases[] = {
        {"from the sign-up", "bea@example.com", true, false, "Bea Onboarded"},
        {"stale marker", "cy@example.com", false, true, ""},
    };
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    const QString signupKey = AuthenticationRepository::kDesktopSignupKey;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        run(repo.googleSignIn(c.fromSignup));
        ASSERT_EQ(opened_.size(), 1);
        const QString state = QUrlQuery(opened_.first()).queryItemValue("state");
        EXPECT_EQ(prefs_->getString(signupKey), c.fromSignup ? std::optional(state) : std::nullopt);
        if (c.staleMarker) prefs_->setString(signupKey, "another launch's state");
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + cloud_.makeProviderIdToken("g-" + c.email, c.email) +
                                 "&state=" + state),
                            AppLinksService::LinkSource::Stream);
        settle([&] { return toasts_.contains("Success | Signed in successfully"); });
        const QString uid = app_->auth().currentUid();
        ASSERT_FALSE(uid.isEmpty());
        EXPECT_EQ(cloud_.displayNameOf(uid), c.displayName);
        EXPECT_FALSE(prefs_->contains(signupKey));
        toasts_.clear();
        run(repo.logOut());
        settleOn("/WelcomeChoiceScreen");
    }
}

// The 30 s limit of a sign-up and of the browser sign-in's custom-token step is the service's
// answer: a keyring prompt that stays open past it reports no time-out, and once answered the
// account is signed in and named (from the sign-up, or from onboarding for a browser sign-up).
TEST_F(AccountsRepository, AKeyringPromptOpenPastTheLimitIsNoTimeOut) {
    using namespace std::chrono_literals;
    auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    flow->setFirstName("Gina Onboarded");
    struct Case {
        const char *name;
        QString email;
        QString displayName;
        // Starts the sign-in; answers whether it reported success (sign-up: always true).
        std::function<QCoro::Task<bool>(AuthenticationRepository &, fake::FakeCloud &)> start;
    };
    const Case cases[] = {
        {"sign-up", "newt@example.com", "Newt",
         [](AuthenticationRepository &repo, fake::FakeCloud &) -> QCoro::Task<bool> {
             co_await repo.createUserWithEmailAndPassword("newt@example.com", kPassword, "Newt");
             co_return true;
         }},
        {"browser sign-up", "gina@example.com", "Gina Onboarded",
         [](AuthenticationRepository &repo, fake::FakeCloud &cloud) -> QCoro::Task<bool> {
             PreferencesStore::instance().setString(AuthenticationRepository::kDesktopSignupKey, "state-1");
             const QString uid = cloud.createUser("gina@example.com", kPassword);
             co_return co_await repo.signInWithCustomToken(cloud.makeCustomToken(uid), "state-1", false);
         }},
    };
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecureStorage keychain;
        app_->auth().setSecureStorage(&keychain);
        keychain.holdWrites();
        toasts_.clear();
        std::optional<bool> reported;
        auto attempt = [](Case c, AuthenticationRepository *repo, fake::FakeCloud *cloud, std::optional<bool> *reported) -> QCoro::Task<void> {
            *reported = co_await c.start(*repo, *cloud);
        }(c, &repo, &cloud_, &reported);
        settle([&] { return keychain.heldWrites() == 1; });
        clock_->advance(31s);
        QCoreApplication::processEvents();
        EXPECT_FALSE(reported.has_value()) << "still waiting for the keyring";
        keychain.release();
        settle([&] { return reported.has_value(); });
        EXPECT_TRUE(reported.value_or(false));
        EXPECT_TRUE(toasts_.filter("timed out").isEmpty() && toasts_.filter("took too long").isEmpty()) << toasts_.join("\n").toStdString();
        const std::optional<QString> uid = cloud_.uidForEmail(c.email);
        ASSERT_TRUE(uid);
        EXPECT_EQ(app_->auth().currentUid(), *uid);
        settle([&] { return cloud_.displayNameOf(*uid) == c.displayName; });
        run(repo.logOut());
        settleOn("/WelcomeChoiceScreen");
        app_->auth().setSecureStorage(&storageOf("a"));
    }
}

// A sign-out whose saved sign-in neither the keyring nor the preferences let go of still ends the
// account here and on the welcome screen, and tells the user it was incomplete.
TEST_F(AccountsRepository, AnIncompleteSignOutIsToldToTheUser) {
    returningUser("ann@example.com");
    ScriptedSecureStorage keychain;
    app_->auth().setSecureStorage(&keychain);
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    keychain.failRemoves = keychain.failWrites = ScriptedSecureStorage::kAlways;
    QFile blocker(prefsDir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore unwritable(prefsDir_.filePath("blocker/prefs.json"));
    PreferencesStore::setInstance(&unwritable);
    toasts_.clear();
    run(repo.logOut());
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    settleOn("/WelcomeChoiceScreen");
    EXPECT_EQ(toasts_.filter("Sign-out incomplete"),
              QStringList{"Sign-out incomplete | Rozi could not remove your saved sign-in from the system keyring, so it may sign "
                          "you in again when it next starts. Unlock the keyring, then sign out again."});
    PreferencesStore::setInstance(prefs_.get());
    app_->auth().setSecureStorage(&storageOf("a"));
}

// A keyring prompt left open during the sign-out: the user is signed out and on the welcome
// screen once the keychain's limit has passed, without an error, and its late answer changes
// nothing.
TEST_F(AccountsRepository, ASignOutEndsWhileTheKeyringPromptStaysOpen) {
    returningUser("ann@example.com");
    ScriptedSecureStorage keychain;
    app_->auth().setSecureStorage(&keychain);
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    keychain.holdRemoves();
    toasts_.clear();
    bool ended = false;
    auto signingOut = [](AuthenticationRepository *repo, bool *ended) -> QCoro::Task<void> {
        co_await repo->logOut();
        *ended = true;
    }(&repo, &ended);
    settle([&] { return keychain.heldRemoves() == 1; });
    EXPECT_FALSE(ended);
    clock_->advance(firebase::FirebaseAuth::kSignOutKeychainLimit + std::chrono::seconds(1));
    settle([&] { return ended; });
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    settleOn("/WelcomeChoiceScreen");
    EXPECT_TRUE(toasts_.filter("Sign-out incomplete").isEmpty()) << toasts_.join("\n").toStdString();
    keychain.releaseRemoves();
    settle([&] { return keychain.heldRemoves() == 0; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    settleOn("/WelcomeChoiceScreen");
    EXPECT_TRUE(toasts_.isEmpty()) << toasts_.join("\n").toStdString();
    app_->auth().setSecureStorage(&storageOf("a"));
}

TEST_F(AccountsRepository, APasswordResetAnswersAlikeForKnownAndUnknownAddresses) {
    cloud_.createUser("ann@example.com", kPassword);
    AuthenticationRepository &repo = startRepository();
    for (const QString email : {"ann@example.com", " nobody@example.com "}) {
        toasts_.clear();
        EXPECT_TRUE(run(repo.sendPasswordResetEmail(email))) << email.toStdString();
        EXPECT_EQ(toasts_, QStringList{"Success | If an account exists for that email, a password reset link has been sent."});
    }
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
    cloud_.setUnavailable(true);
    toasts_.clear();
    EXPECT_FALSE(run(repo.sendPasswordResetEmail("ann@example.com")));
    EXPECT_EQ(toasts_, QStringList{"Error | Failed to send password reset email. Please try again."});
}

// ---- organisations and the return to the foreground

TEST_F(AccountsRepository, AnOrganisationTheTokenLacksIsFetchedOnceOrSignsADisabledMemberOut) {
    struct Case {
        const char *name;
        bool disabled;
        const char *route;
        int refreshed;
    };
    const Case cases[] = {{"member", false, "/", 1}, {"disabled", true, "/WelcomeChoiceScreen", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name) + "@example.com";
        const QString uid = returningUser(email);
        Map profile = *cloud_.document("(default)", "users/" + uid);
        profile.set("orgId", Value("org-1"));
        profile.set("teamConversion", Value(Map{{"at", Value(1)}}));
        cloud_.putDocument("(default)", "users/" + uid, profile);
        signInWithPassword(email);
        // The organisation reaches the account after this sign-in's token was issued.
        cloud_.setCustomClaims(uid, Map{{"orgId", Value("org-1")}, {"role", Value("member")}});
        int tokenRefreshes = 0;
        cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
            if (!r.path.endsWith("/v1/token")) return;
            ++tokenRefreshes;
            if (c.disabled) cloud_.setDisabled(uid, true);
        });
        AuthenticationRepository &repo = startRepository();
        int refreshed = 0;
        QObject::connect(&repo, &AuthenticationRepository::claimsRefreshed, &repo, [&](const QString &who) { refreshed += who == uid; });
        settleOn(c.route);
        cloud_.setRequestObserver({});
        EXPECT_EQ(tokenRefreshes, 1);
        EXPECT_EQ(refreshed, c.refreshed);
        if (!c.disabled) {
            settle([&] { return prefs_->getString(AuthenticationRepository::rememberedAccountKeyFor(uid)) == "org-1"; });
            EXPECT_TRUE(repo.accountStateReady());
        } else {
            EXPECT_TRUE(app_->auth().currentUid().isEmpty());
        }
        startOver();
    }
}

TEST_F(AccountsRepository, AConfirmedAddressChangeReachesTheProfileOnTheNextResume) {
    const QString uid = returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/");
    cloud_.setEmail(uid, "ann.new@example.com");
    const QString flag = "pending_email_change_" + uid;

    // Without a pending change nothing is asked.
    cloud_.clearRequests();
    run(repo.syncEmailIfNeeded());
    EXPECT_TRUE(cloud_.requests().empty());

    prefs_->setBool(flag, true);
    cloud_.setUnavailable(true);
    run(repo.syncEmailIfNeeded());  // offline: kept for the next resume
    cloud_.setUnavailable(false);
    EXPECT_TRUE(prefs_->getBool(flag).value_or(false));
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid)->value(u"email").toString(), "ann@example.com");

    run(repo.syncEmailIfNeeded());
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid)->value(u"email").toString(), "ann.new@example.com");
    EXPECT_FALSE(prefs_->getBool(flag).has_value());
}

TEST(AccountsOrgRoutes, OrganisationRoutesAreTheOrgSurfaceOnly) {
    const std::pair<const char *, bool> cases[] = {{"/org-login?create=1", true}, {"/org", true},     {"/org/members", true},
                                                   {"/organize", false},          {"/org-loginx", false}, {"/", false}};
    for (const auto &[route, org] : cases) EXPECT_EQ(AuthenticationRepository::isOrgRoutePath(route), org) << route;
}

// ---- the data-protection record

TEST_F(AccountsRepository, AFailedDataProtectionReadAnswersTheDefaultAndWritesNothing) {
    const QString uid = returningUser("ann@example.com", "eu");
    signInWithPassword("ann@example.com");
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid));
    FirestoreService::markAuthComplete();
    auto *users = ServiceRegistry::instance().find<UserRepository>();
    cloud_.addFault({fake::Fault::Kind::Status, "", "data_protection", 503, {}, 0, -1});
    cloud_.clearRequests();
    const UserDataProtection answer = run(users->getDataProtectionRegion(uid));
    EXPECT_EQ(answer.region, DataProtectionRegion::Eu);
    EXPECT_EQ(answer.source, DataProtectionSource::DefaultFallback);
    EXPECT_FALSE(cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection"));
    for (const auto &r : cloud_.requests()) EXPECT_FALSE(r.path.contains(":commit")) << r.path.toStdString();
    // Once reads work, a missing record is detected (from the country this device last saw) and stored.
    prefs_->setString("cached_country_code", "DE");
    prefs_->setInt("country_check_timestamp", clock_->now().toMSecsSinceEpoch());
    cloud_.clearFaults();
    clock_->advance(std::chrono::minutes(5));
    run(users->getDataProtectionRegion(uid));
    EXPECT_TRUE(cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection"));
    // The cached record answers every later read whole: reading it does not empty the cache.
    const UserDataProtection cached = run(users->getDataProtectionRegion(uid));
    const UserDataProtection again = run(users->getDataProtectionRegion(uid));
    ASSERT_TRUE(cached.detectedCountryCode);
    EXPECT_FALSE(cached.detectedCountryCode->isEmpty());
    EXPECT_EQ(again.detectedCountryCode, cached.detectedCountryCode);
}

// ---- sign-out

class RecordingTopics : public TopicController {
public:
    explicit RecordingTopics(QStringList *log) : TopicController(TopicController::noNeighbours()), log_(log) {}
    QCoro::Task<void> resetUserData() override {
        *log_ << "TopicController";
        throw std::runtime_error("topics went away");
        co_return;
    }
    QStringList *log_;
};

class RecordingHighlights : public HighlightController {
public:
    explicit RecordingHighlights(QStringList *log) : log_(log) {}
    QCoro::Task<void> resetUserData() override {
        *log_ << "HighlightController";
        co_return;
    }
    QStringList *log_;
};

TEST_F(AccountsRepository, SignOutResetsInTableOrderPastAFailureAndEndsOnWelcome) {
    const QString uid = returningUser("ann@example.com");
    QStringList resets;
    // Registered in the opposite order: the table decides, not the registry.
    ServiceRegistry::instance().put<HighlightController>(std::make_unique<RecordingHighlights>(&resets));
    ServiceRegistry::instance().put<TopicController>(std::make_unique<RecordingTopics>(&resets));
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    prefs_->setString(AuthenticationRepository::rememberedAccountKeyFor(uid), "");
    rozi::test::ScopedLogCapture logs;
    run(repo.logOut());
    EXPECT_EQ(resets, QStringList({"TopicController", "HighlightController"}));
    EXPECT_TRUE(logs->contains("Failed to reset TopicController"));
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::rememberedAccountKeyFor(uid)));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_FALSE(RegionalFirestoreService::isInitialized());
    settleOn("/WelcomeChoiceScreen");
}

// Work begun for one user (a ticket of the process's account guard) is stale once another user, or
// nobody, is signed in.
TEST_F(AccountsRepository, TheProcessAccountGuardFollowsTheSignedInUser) {
    const QString uid = returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    const AccountGuard::Ticket signedOut = AccountGuard::instance().capture();
    signInWithPassword("ann@example.com");
    settleOn("/");
    EXPECT_FALSE(signedOut.stillCurrent());
    EXPECT_EQ(AccountGuard::instance().userId(), uid);
    const AccountGuard::Ticket ann = AccountGuard::instance().capture();
    run(repo.logOut());
    settleOn("/WelcomeChoiceScreen");
    EXPECT_FALSE(ann.stillCurrent());
    EXPECT_TRUE(AccountGuard::instance().userId().isEmpty());
}

class RecordingFcm : public FcmTokenService {
public:
    explicit RecordingFcm(std::function<void()> record) : FcmTokenService(FcmTokenTwin::Script{}), record_(std::move(record)) {}
    QCoro::Task<void> resetUserData() override {
        record_();
        co_return;
    }
    std::function<void()> record_;
};

// The steps that write or end the account's own cloud state run while it is still signed in, in
// order; a failing session-history step is logged and the sign-out goes on to the welcome screen;
// crash reports lose the account.
TEST_F(AccountsRepository, SignOutEndsTheAccountsCloudWorkBeforeSigningOut) {
    const QString uid = returningUser("ann@example.com");
    QStringList steps;
    auto note = [this, &steps](const QString &step) {
        steps << step + ":" + (app_->auth().currentUid().isEmpty() ? "signed out" : "signed in");
    };
    sessionHistoryLogoutCleanup_ = [&note]() -> QCoro::Task<void> {
        note("history");
        throw std::runtime_error("no live activities");
        co_return;
    };
    speechDefaultSignedOut_ = [&note]() -> QCoro::Task<void> {
        note("speech default");
        co_return;
    };
    ServiceRegistry::instance().put<FcmTokenService>(std::make_unique<RecordingFcm>([&note] { note("push token"); }));
    auto *chat = ServiceRegistry::instance().put(std::make_unique<IntercomService>(IntercomIdentityTwin::Script{}));
    supportChat_ = chat;
    ChannelRegistry::instance().setMethodHandler(IntercomService::kChannel, [&note](QString method, QVariant) -> QCoro::Task<QVariant> {
        note("support chat " + method);
        co_return QVariant();
    });
    rozi::test::SessionServicesTwin services;
    services.currentUid = [this] { return app_->auth().currentUid(); };
    services.accountDatabase = std::make_shared<AppAccountDatabase>();
    ServiceRegistry::instance().put(std::make_unique<SessionController>(services));
    cloud_.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                       Map{{"status", Value("active")}, {"roziSessionId", Value("s-1")}});
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    steps.clear();
    const quint64 chatGeneration = chat->generation();
    CrashReportClient::instance().setUser(uid);
    rozi::test::ScopedLogCapture logs;
    run(repo.logOut());
    ChannelRegistry::instance().removeMethodHandler(IntercomService::kChannel);
    EXPECT_FALSE(CrashReportClient::instance().scope().userId) << "later crash reports carry no account";
    // The push token is reset again in the per-account fan-out, after the cloud sign-out.
    EXPECT_EQ(steps, QStringList({"history:signed in", "support chat logout:signed in", "push token:signed in",
                                  "speech default:signed out", "push token:signed out"}));
    EXPECT_EQ(chat->generation(), chatGeneration + 1) << "entries in flight for the account become stale";
    // The account's rules only let the account itself write its binding: it ended before the sign-out.
    const auto binding = cloud_.document("(default)", "users/" + uid + "/omi-binding/current");
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->value(u"status").toString(), "ended");
    EXPECT_EQ(binding->value(u"roziSessionId").toString(), "s-1");
    EXPECT_EQ(binding->value(u"updatedAt").type(), ValueType::Timestamp);
    EXPECT_TRUE(logs->contains("Error cleaning up session history during logout"));
    EXPECT_TRUE(logs->contains("Successfully logged out user from Intercom"));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::rememberedAccountKeyFor(uid)));
    settleOn("/WelcomeChoiceScreen");
}

// A support chat the host lacks or that refuses, and a wearable binding that does not exist, are
// logged; the sign-out still reaches the welcome screen signed out.
TEST_F(AccountsRepository, SignOutGoesOnPastTheSupportChatAndTheWearableBinding) {
    struct Case {
        const char *name;
        // Empty: no native support chat.
        std::function<QCoro::Task<QVariant>(QString, QVariant)> chat;
        const char *chatLog;
    };
    const Case cases[] = {
        {"no native chat", {}, "Intercom plugin not available for logout: "},
        {"refused", [](QString, QVariant) -> QCoro::Task<QVariant> {
             throw PlatformException("intercom", "not ready");
             co_return QVariant();
         },
         "Error logging out user from Intercom"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        returningUser(email);
        supportChat_ = ServiceRegistry::instance().put(std::make_unique<IntercomService>(IntercomIdentityTwin::Script{}));
        if (c.chat) ChannelRegistry::instance().setMethodHandler(IntercomService::kChannel, c.chat);
        rozi::test::SessionServicesTwin services;
        services.currentUid = [this] { return app_->auth().currentUid(); };
        services.accountDatabase = std::make_shared<AppAccountDatabase>();
        ServiceRegistry::instance().put(std::make_unique<SessionController>(services));
        AuthenticationRepository &repo = startRepository();
        settleOn("/WelcomeChoiceScreen");
        signInWithPassword(email);
        settleOn("/");
        rozi::test::ScopedLogCapture logs;
        run(repo.logOut());
        ChannelRegistry::instance().removeMethodHandler(IntercomService::kChannel);
        EXPECT_TRUE(logs->contains(c.chatLog));
        EXPECT_TRUE(logs->contains("Failed to end OMI binding during logout")) << "an update of a missing binding fails";
        EXPECT_TRUE(app_->auth().currentUid().isEmpty());
        settleOn("/WelcomeChoiceScreen");
        ServiceRegistry::instance().removeAll();
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

// The account switch after a disabled team membership ends the wearable binding as the sign-out
// does, while the account is still signed in; a binding that does not exist is logged and the
// switch still signs the account out.
TEST_F(AccountsRepository, SilentOrgResetEndsTheWearableBindingOrLogsWhyNot) {
    struct Case {
        const char *name;
        bool bound;
    };
    const Case cases[] = {{"bound", true}, {"no binding", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-') + "@example.com";
        const QString uid = returningUser(email);
        rozi::test::SessionServicesTwin services;
        services.currentUid = [this] { return app_->auth().currentUid(); };
        services.accountDatabase = std::make_shared<AppAccountDatabase>();
        ServiceRegistry::instance().put(std::make_unique<SessionController>(services));
        if (c.bound)
            cloud_.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                               Map{{"status", Value("waiting")}, {"roziSessionId", Value("s-1")}});
        AuthenticationRepository &repo = startRepository();
        settleOn("/WelcomeChoiceScreen");
        signInWithPassword(email);
        settleOn("/");
        rozi::test::ScopedLogCapture logs;
        run(repo.silentOrgReset());
        const auto binding = cloud_.document("(default)", "users/" + uid + "/omi-binding/current");
        if (c.bound) {
            ASSERT_TRUE(binding);
            EXPECT_EQ(binding->value(u"status").toString(), "ended");
            EXPECT_EQ(binding->value(u"updatedAt").type(), ValueType::Timestamp);
            EXPECT_FALSE(logs->contains("Failed to end OMI binding during silent org reset"));
        } else {
            EXPECT_FALSE(binding) << "an update does not create the binding";
            EXPECT_TRUE(logs->contains("Failed to end OMI binding during silent org reset"));
        }
        EXPECT_TRUE(app_->auth().currentUid().isEmpty());
        ServiceRegistry::instance().removeAll();
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

// The meeting tools' sign-ins as a keychain that refuses or never answers their deletion; every
// other item is kept in memory.
class ToolKeysStorage : public SecureStorage {
public:
    enum class Mode { Delete, Refuse, Hang };
    explicit ToolKeysStorage(SecureStorage &rest) : rest_(rest) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return rest_.read(key); }
    QCoro::Task<void> write(QString key, QString value) override { return rest_.write(key, value); }
    QCoro::Task<void> remove(QString key) override {
        if (!key.startsWith("meeting_import_credential_") || mode == Mode::Delete) return rest_.remove(key);
        return withheld(key, mode);
    }
    Mode mode = Mode::Delete;
    QStringList asked;

private:
    QCoro::Task<void> withheld(QString key, Mode how) {
        asked << key;
        if (how == Mode::Refuse) throw SecureStorageError("locked");
        co_await Clock::instance().sleep(std::chrono::hours(1));
    }
    SecureStorage &rest_;
};

// After sign-out the same wearable link is handled again, the meeting reminder kept for the
// regional database is gone, and the meeting tools' sign-ins are deleted in the background: a
// keychain that refuses or never answers costs a warning, never the sign-out.
TEST_F(AccountsRepository, SignOutForgetsTheWearableLinkTheWaitingReminderAndTheToolSignIns) {
    struct Case {
        const char *name;
        ToolKeysStorage::Mode mode;
        bool deleted;
        const char *warning;  // null: none
    };
    const Case cases[] = {
        {"deleted", ToolKeysStorage::Mode::Delete, true, nullptr},
        {"refused", ToolKeysStorage::Mode::Refuse, false, "Meeting import credentials: delete_failed"},
        {"never answered", ToolKeysStorage::Mode::Hang, false, "Meeting import credentials: delete_failed"},
    };
    ToolKeysStorage storage(keychain_);
    SecureStorage::setInstance(&storage);
    wearableLinkReset_ = [] {
        if (auto *links = ServiceRegistry::instance().find<AppLinksService>()) links->forgetOmiLink();
    };
    rozi::test::SessionActionRouterTwin::Script router;
    router.regionalDatabaseFor = [](const QString &) -> firebase::Firestore * { return nullptr; };
    SessionActionRouter::install(router);
    auto *links = ServiceRegistry::instance().put(std::make_unique<AppLinksService>(externalSessionActions()));
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    const QUrl wearable("davezuv://omi/auth?uid=w-1");
    const QString wearableRoute = "/omi/auth?uid=w-1";
    auto wearableRouteSaved = [&] {
        settle([&] { return prefs_->getString(AuthenticationRepository::kPendingProtectedRouteKey) == wearableRoute; });
        repo.clearPendingProtectedRoute();
    };
    links->handleAppLink(wearable, AppLinksService::LinkSource::Stream);
    wearableRouteSaved();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storage.mode = c.mode;
        storage.asked.clear();
        for (const char *key : MeetingImportCredentialStore::kKeys) run(keychain_.write(key, "{}"));
        run(keychain_.write("unrelated_item", "kept"));
        links->handleAppLink(wearable, AppLinksService::LinkSource::Stream);
        QCoreApplication::processEvents();
        EXPECT_FALSE(prefs_->contains(AuthenticationRepository::kPendingProtectedRouteKey)) << "a repeated link is handled once";
        {
            // The reminder arrives for "u-1" before its regional database is ready, so it waits.
            const std::shared_ptr<SessionActionRouter::Neighbours> wired = SessionActionRouter::installed();
            rozi::test::SessionActionRouterTwin::Script routing = rozi::test::SessionActionRouterTwin::over(wired);
            routing.signedInUid = [] { return std::optional<QString>(QStringLiteral("u-1")); };
            routing.regionalDatabaseFor = [](const QString &) -> firebase::Firestore * { return nullptr; };
            SessionActionRouter::install(std::move(routing));
            run(SessionActionRouter::handleMeetingReminder("n-1"));
            SessionActionRouter::install(wired);
        }
        ASSERT_TRUE(SessionActionRouter::waitingReminder());

        rozi::test::ScopedLogCapture logs;
        run(repo.logOut());
        settleOn("/WelcomeChoiceScreen");
        EXPECT_FALSE(SessionActionRouter::waitingReminder());
        advanceUntil([&] { return c.warning && storage.asked.size() == 2 && logs->contains(c.warning); }, std::chrono::seconds(5));
        for (const char *key : MeetingImportCredentialStore::kKeys)
            EXPECT_EQ(run(keychain_.read(key)).has_value(), !c.deleted) << key;
        EXPECT_EQ(run(keychain_.read("unrelated_item")), QStringLiteral("kept"));
        if (c.warning) {
            EXPECT_TRUE(logs->contains(c.warning));
            // One keychain item failing does not keep the other from being asked.
            EXPECT_EQ(storage.asked, QStringList({"meeting_import_credential_granola", "meeting_import_credential_krisp"}));
        }
        // The removals the keychain withheld end, so that their frames do not outlive the test.
        if (c.mode == ToolKeysStorage::Mode::Hang) {
            clock_->advance(std::chrono::hours(1));
            QCoreApplication::processEvents();
        }
        links->handleAppLink(wearable, AppLinksService::LinkSource::Stream);
        wearableRouteSaved();
    }
    SessionActionRouter::resetToDefaults();
}

// ---- organisation members

TEST_F(AccountsRepository, AMemberWithoutOnboardingAnswersStartsTheMemberOnboarding) {
    struct Case {
        const char *name;
        Map claims;
        bool memberFlow;
    };
    const Case cases[] = {
        {"member", Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, true},
        {"personal", Map{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name) + "@example.com";
        const QString uid = cloud_.createUser(email, kPassword, c.claims, "Ann");
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"name", Value("Ann")}});
        signInWithPassword(email);
        startRepository();
        settleOn("/RoziLanguageSelectionScreen");
        auto *flow = ServiceRegistry::instance().find<OnboardingFlowController>();
        EXPECT_EQ(flow != nullptr, c.memberFlow);
        if (flow) {
            EXPECT_TRUE(flow->orgMember());
            EXPECT_EQ(flow->firstName(), "Ann");
            EXPECT_FALSE(flow->isCompletingPersonalSignup("/SignupMethodScreen"));
            // The language chosen, the member goes on to the meeting questions.
            AppNavigator::instance().retry();
            settleOn("/UseCaseSelectionScreen");
        }
        startOver();
    }
}

TEST_F(AccountsRepository, AMembersProfileIsReadFromTheCacheWhenOfflineAndNeverGuessed) {
    const QString uid = cloud_.createUser("member@example.com", kPassword, Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, "Ann");
    cloud_.putDocument("(default)", "users/" + uid, Map{{"name", Value("Ann")}});
    signInWithPassword("member@example.com");
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    AuthenticationRepository repo{AuthenticationRepository::Environment{}, appSessionNeighbours(), appCloud(), authenticationStartupHealth()};
    repo.onInit();  // follows the signed-in account, as once registered
    // Never read on this device and the cloud down: no onboarding on a guess.
    cloud_.setUnavailable(true);
    EXPECT_THROW(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)), AuthenticationRepository::OrgProfileConnectivityRequired);
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<OnboardingFlowController>());
    cloud_.setUnavailable(false);
    clock_->advance(std::chrono::minutes(5));
    EXPECT_TRUE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<OnboardingFlowController>());
    // Answered meanwhile; offline, the cached profile decides.
    cloud_.putDocument("(default)", "users/" + uid, Map{{"preferredLanguage", Value("en")}, {"preferredMeetingType", Value("x")}});
    EXPECT_FALSE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    cloud_.setUnavailable(true);
    EXPECT_FALSE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    cloud_.setUnavailable(false);
}

TEST_F(AccountsRepository, AProfileTheRulesRefuseAsksAFreshTokenAndDropsADisabledMember) {
    struct Case {
        const char *name;
        bool disabled;
        bool started;
        const char *log;
    };
    const Case cases[] = {
        {"member", false, false, "fresh token still has member claims"},
        {"disabled", true, true, "is disabled; signing out and routing to org login."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name) + "@example.com";
        const QString uid = cloud_.createUser(email, kPassword, Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, "Ann");
        signInWithPassword(email);
        prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, 1);
        prefs_->setString(OrgAuthFlowMarker::kUidKey, uid);
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
        AuthenticationRepository repo{AuthenticationRepository::Environment{}, appSessionNeighbours(), appCloud(), authenticationStartupHealth()};
        cloud_.addFault({fake::Fault::Kind::Status, {}, "users/" + uid, 403,
                         R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})", 0, 1});
        if (c.disabled) cloud_.setDisabled(uid, true);
        rozi::test::ScopedLogCapture logs;
        EXPECT_EQ(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)), c.started);
        EXPECT_TRUE(logs->contains(c.log));
        EXPECT_FALSE(ServiceRegistry::instance().isRegistered<OnboardingFlowController>()) << "never onboarded on an unreadable profile";
        // The silent reset signs the member out, clears the sign-in-starting flag and leaves the
        // organisation's own marker.
        EXPECT_EQ(app_->auth().currentUid().isEmpty(), c.disabled);
        EXPECT_EQ(prefs_->contains(OrgAuthFlowMarker::kSignInStartingKey), !c.disabled);
        EXPECT_TRUE(prefs_->contains(OrgAuthFlowMarker::kUidKey));
        cloud_.clearFaults();
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
    }
}

// The markers age on the App's clock: fresh ones answer, stale ones (also from the future) are
// removed by the read that finds them, and a clean-up of an old account marker spares a newer one.
TEST_F(AccountsRepository, OrganisationSignInMarkersAgeOutAndResumeOnTheirRoutes) {
    const qint64 now = clock_->now().toMSecsSinceEpoch();
    const qint64 hour = 3'600'000;
    auto accountMarker = [this](const QString &uid, qint64 startedAt) {
        prefs_->setString(OrgAuthFlowMarker::kUidKey, uid);
        prefs_->setInt(OrgAuthFlowMarker::kStartedAtKey, startedAt);
        prefs_->setString(OrgAuthFlowMarker::kRegionKey, "eu");
    };
    const QStringList accountKeys{OrgAuthFlowMarker::kUidKey, OrgAuthFlowMarker::kStartedAtKey, OrgAuthFlowMarker::kRegionKey,
                                  OrgAuthFlowMarker::kResumeRouteKey};
    auto anyAccountKey = [&] {
        return std::any_of(accountKeys.begin(), accountKeys.end(), [this](const QString &k) { return prefs_->contains(k); });
    };

    accountMarker("uid-a", now - 23 * hour);
    EXPECT_FALSE(OrgAuthFlowMarker::isActiveFor("uid-b"));
    EXPECT_TRUE(OrgAuthFlowMarker::isActiveFor("uid-a")) << "another account's read leaves the marker";
    EXPECT_EQ(OrgAuthFlowMarker::resumeRouteFor("uid-a"), QString(OrgAuthFlowMarker::kDefaultResumeRoute));
    prefs_->setString(OrgAuthFlowMarker::kResumeRouteKey, "/org-login?invite=abc");
    EXPECT_EQ(OrgAuthFlowMarker::resumeRouteFor("uid-a"), QString("/org-login?invite=abc"));
    EXPECT_EQ(OrgAuthFlowMarker::resumeRouteFor("uid-b"), std::nullopt);

    for (const qint64 startedAt : {now - 25 * hour, now + 60'000}) {
        SCOPED_TRACE(startedAt - now);
        accountMarker("uid-a", startedAt);
        EXPECT_FALSE(OrgAuthFlowMarker::isActiveFor("uid-a"));
        EXPECT_FALSE(anyAccountKey()) << "a stale marker is removed by the read";
    }

    accountMarker("uid-a", now - 2 * hour);
    OrgAuthFlowMarker::clearUidFor("uid-a", now - 30 * hour);
    EXPECT_TRUE(OrgAuthFlowMarker::isActiveFor("uid-a")) << "a newer marker survives the clean-up of an old one";
    OrgAuthFlowMarker::clearUidFor("uid-b");
    EXPECT_TRUE(prefs_->contains(OrgAuthFlowMarker::kUidKey));
    OrgAuthFlowMarker::clearUidFor("uid-a");
    EXPECT_FALSE(anyAccountKey());

    // A pending sign-up covers accounts created from 120 s before it began.
    struct Pending {
        qint64 ageMs;
        qint64 createdBeforeStartMs;
        bool covered;
        bool kept;
    };
    const Pending pending[] = {{300'000, 60'000, true, true}, {300'000, 180'000, false, true}, {700'000, 0, false, false}};
    for (const Pending &c : pending) {
        SCOPED_TRACE(c.ageMs);
        const qint64 started = now - c.ageMs;
        prefs_->setInt(OrgAuthFlowMarker::kPendingSignupKey, started);
        EXPECT_EQ(OrgAuthFlowMarker::isPendingWindowActiveFor(QDateTime::fromMSecsSinceEpoch(started - c.createdBeforeStartMs)), c.covered);
        EXPECT_EQ(prefs_->contains(OrgAuthFlowMarker::kPendingSignupKey), c.kept);
    }
    EXPECT_FALSE(OrgAuthFlowMarker::isPendingWindowActiveFor(std::nullopt)) << "no creation time, no cover";
    EXPECT_EQ(OrgAuthFlowMarker::pendingResumeRoute(), QString(OrgAuthFlowMarker::kDefaultResumeRoute));

    prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, now - 119'000);
    EXPECT_TRUE(OrgAuthFlowMarker::isSignInStarting());
    prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, now - 121'000);
    EXPECT_FALSE(OrgAuthFlowMarker::isSignInStarting());
    EXPECT_FALSE(prefs_->contains(OrgAuthFlowMarker::kSignInStartingKey));
    EXPECT_EQ(OrgAuthFlowMarker::signInResumeRoute(), QString(OrgAuthFlowMarker::kDefaultResumeRoute));
    prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, now);
    prefs_->setString(OrgAuthFlowMarker::kSignInResumeRouteKey, "/org-login?create=1");
    OrgAuthFlowMarker::clearSignInStarting(QString("/org-login"));
    EXPECT_TRUE(prefs_->contains(OrgAuthFlowMarker::kSignInStartingKey)) << "another route's attempt stays";
    OrgAuthFlowMarker::clearSignInStarting(QString("/org-login?create=1"));
    EXPECT_FALSE(prefs_->contains(OrgAuthFlowMarker::kSignInStartingKey));
    EXPECT_FALSE(prefs_->contains(OrgAuthFlowMarker::kSignInResumeRouteKey));
}

// While an organisation sign-in owns the screen the start after a sign-in does not navigate, and
// leaves nothing behind that would keep the next trigger from running once the markers are gone.
TEST_F(AccountsRepository, AnOrganisationSignInInProgressKeepsTheScreen) {
    struct Case {
        const char *name;
        bool accountMarker;
        bool routed;
        bool signInStarting;
        bool pendingSignup;
        const char *orgRoute;
        const char *log;
    };
    const Case cases[] = {
        {"account marker, no route yet", true, false, false, false, nullptr, "Persistent org-auth marker active for"},
        {"sign-in starting", false, true, true, false, nullptr, nullptr},
        {"pending sign-up", false, true, false, true, nullptr, "Pending org-signup marker covers freshly created"},
        {"org route showing", false, true, false, false, "/org-login", "Org route active — auth listener defers to the org surface"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '-').remove(',') + "@example.com";
        const qint64 now = clock_->now().toMSecsSinceEpoch();
        const QString uid = cloud_.createUser(email, kPassword, {}, "Ann");
        cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"name", Value("Ann")}, {"preferredLanguage", Value("en")},
                                                            {"preferredMeetingType", Value("business_meetings")}});
        if (c.routed) cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        if (c.accountMarker) {
            prefs_->setString(OrgAuthFlowMarker::kUidKey, uid);
            prefs_->setInt(OrgAuthFlowMarker::kStartedAtKey, now - 60'000);
        }
        if (c.signInStarting) prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, now - 30'000);
        if (c.pendingSignup) prefs_->setInt(OrgAuthFlowMarker::kPendingSignupKey, now - 10'000);
        AuthenticationRepository &repo = startRepository();
        settleOn("/WelcomeChoiceScreen");
        if (c.orgRoute) AppNavigator::instance().push(c.orgRoute);
        const QString shown = route();
        rozi::test::ScopedLogCapture logs;
        signInWithPassword(email);
        run(repo.setInitialScreen(uid));
        if (c.log) settle([&] { return logs->contains(c.log); });
        EXPECT_EQ(route(), shown);
        EXPECT_FALSE(logs->contains("_setInitialScreen triggered")) << "the start never began";
        // The organisation sign-in done, the next trigger runs the whole start.
        OrgAuthFlowMarker::clear();
        if (c.orgRoute) AppNavigator::instance().replaceAll(AppNavigator::kWelcome);
        if (c.accountMarker) cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        repo.resumeInitialNavigation();
        settleOn("/");
        startOver();
    }
}

// A fresh account marker whose account already has its routing document is the organisation
// sign-in's leftover: it is cleared and the start goes on to the dashboard.
TEST_F(AccountsRepository, AnAccountMarkerOfARoutedAccountIsClearedAndTheStartGoesOn) {
    const QString uid = returningUser("ann@example.com");
    prefs_->setString(OrgAuthFlowMarker::kUidKey, uid);
    prefs_->setInt(OrgAuthFlowMarker::kStartedAtKey, clock_->now().toMSecsSinceEpoch() - 60'000);
    // Cleared a moment ago, the sign-in attempt would have held the start had the marker stayed.
    prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, clock_->now().toMSecsSinceEpoch() - 5'000);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    EXPECT_FALSE(prefs_->contains(OrgAuthFlowMarker::kUidKey));
    EXPECT_FALSE(prefs_->contains(OrgAuthFlowMarker::kStartedAtKey));
}

TEST_F(AccountsRepository, SignOutClearsTheOrganisationSignInMarkers) {
    returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    signInWithPassword("ann@example.com");
    settleOn("/");
    const char *const keys[] = {OrgAuthFlowMarker::kUidKey, OrgAuthFlowMarker::kStartedAtKey, OrgAuthFlowMarker::kRegionKey,
                                OrgAuthFlowMarker::kResumeRouteKey, OrgAuthFlowMarker::kPendingSignupKey,
                                OrgAuthFlowMarker::kPendingResumeRouteKey, OrgAuthFlowMarker::kSignInStartingKey,
                                OrgAuthFlowMarker::kSignInResumeRouteKey};
    for (const char *key : keys) prefs_->setString(key, "x");
    run(repo.logOut());
    for (const char *key : keys) EXPECT_FALSE(prefs_->contains(key)) << key;
    settleOn("/WelcomeChoiceScreen");
}

}  // namespace
