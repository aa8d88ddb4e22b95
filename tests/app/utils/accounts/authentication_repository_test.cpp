// The authentication repository against the cloud fake on loopback, in virtual time: the browser
// sign-in with its state and token exchange, the first screen a user gets, links kept until
// sign-in, the e-mail sign-in's failures, the data-protection record's read failures and sign-out.
#include "utils/authentication_repository.h"

#include "cloud_fixture.h"
#include "crash_reports/crash_report_client.h"
#include "controllers/highlight_controller.h"
#include "controllers/topic_controller.h"
#include "main/service_registry.h"
#include "runtime/preferences_store.h"
#include "services/data_region_cache.h"
#include "services/firestore_service.h"
#include "services/notifications/fcm_token_service.h"
#include "services/regional_firestore_service.h"
#include "support/log_capture.h"
#include "utils/app_links_service.h"
#include "utils/app_navigator.h"
#include "utils/onboarding_flow_controller.h"
#include "utils/org_auth_flow_marker.h"
#include "utils/toast_service.h"
#include "utils/user_repository.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// Drives the authentication repository from outside, as links, password sign-ins and resumes
// would, and watches the route, the toasts, the stored preferences and the requests that reach the
// cloud fake. The fixture installs the shared services, and startRepository() registers a
// repository whose surroundings are replaced by recording closures. Work runs on later event-loop
// turns, so tests wait with settle() or settleOn() before they compare. Because much of the state
// is static, tests that loop over several accounts take the services down and build them up again
// between passes.
const QString kPassword = QStringLiteral("Secret-pw-123");

// Base of the repository tests. Members such as cloudSyncChoiceMade_ and the two sign-out hooks
// are inputs a test may set, while opened_, toasts_ and notified_ collect what the repository did.
class AccountsRepository : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        SecureStorage::setInstance(&keychain_);
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        // The shared app, stores and navigator are put in place before any service is registered,
        // since the services look them up through these statics.
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        ToastOverlay::setCurrent(&overlay_);
        ToastService::dismissAll();
        // Toasts are recorded at the moment they are inserted, as "title | description", so one
        // that has since been dismissed can still be checked. A single signal may cover several
        // rows, hence the loop from first to last.
        QObject::connect(&overlay_, &QAbstractItemModel::rowsInserted, &overlay_, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = overlay_.index(row);
                toasts_ << overlay_.data(index, ToastOverlay::TitleRole).toString() + " | " +
                               overlay_.data(index, ToastOverlay::DescriptionRole).toString();
            }
        });
        ServiceRegistry::instance().put(std::make_unique<UserRepository>());
    }

    void TearDown() override {
        // The registry is emptied first, so that the services are destroyed while the app, the
        // stores and the navigator they use still exist. The shared pointers to the fixture's
        // members are cleared only after that.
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

    // Registers the repository the way start-up does; its first run follows on a later turn.
    AuthenticationRepository &startRepository() {
        AuthenticationRepository::Environment env;
        env.openUrl = [this](const QUrl &url) {
            // Returning true reports the page as opened. The address is only kept, so a test can
            // read the state from it and play the browser's answer itself.
            opened_ << url;
            return true;
        };
        env.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
        // Reads the member at each call, so a test may change the choice even after the repository
        // has started. The two hooks below are copied instead and must be assigned before
        // startRepository().
        env.cloudSyncChoiceMade = [this] { return cloudSyncChoiceMade_; };
        env.sessionHistoryLogoutCleanup = sessionHistoryLogoutCleanup_;
        env.speechDefaultSignedOut = speechDefaultSignedOut_;
        // The order of these names is what the tests expect in notified_, which shows that the
        // listeners run one after another in list order.
        for (const QString name : {"SessionHistoryController", "DashboardController", "TopicController", "AccountSettingsController"})
            env.regionalReadyListeners.emplace_back(name, [this, name] { notified_ << name; });
        // The registry takes ownership. The reference returned from here is valid only until
        // removeAll() or the end of the test.
        auto *repo = ServiceRegistry::instance().put(std::make_unique<AuthenticationRepository>(env));
        repo->setEndpoints({cloud_.origin().toString(), cloud_.origin().toString() + "/exchangeTokenForCustomToken"});
        return *repo;
    }

    // An onboarded account: routing document, profile with language and meeting type.
    QString returningUser(const QString &email, const QString &region = "us") {
        const QString uid = cloud_.createUser(email, kPassword, {}, "Ann");
        // The routing document is kept in the default database for either region, because it is
        // what tells where the rest lives. The profile goes into the region's own database.
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value(region)}});
        const QString database = region == "eu" ? "rozi-eu" : "(default)";
        // Language and meeting type are the two answers that make an account count as onboarded.
        // Tests that leave them out end on the language screen instead of the dashboard.
        cloud_.putDocument(database, "users/" + uid,
                           Map{{"email", Value(email)}, {"name", Value("Ann")}, {"preferredLanguage", Value("en")},
                               {"preferredMeetingType", Value("business_meetings")}});
        return uid;
    }

    // Signs in on the app's auth object and bypasses the repository, which therefore has to react
    // to the changed sign-in state by itself.
    void signInWithPassword(const QString &email) { run(app_->auth().signInWithEmailAndPassword(email, kPassword)); }

    QString route() const { return AppNavigator::instance().currentRoute(); }
    // The wait is followed by an expectation, so a timeout is reported with the route that was
    // actually reached. It does not stop the test.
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
    QStringList notified_;
    bool cloudSyncChoiceMade_ = true;
    std::function<QCoro::Task<void>()> sessionHistoryLogoutCleanup_;
    std::function<QCoro::Task<void>()> speechDefaultSignedOut_;
};

// ---- the browser sign-in

TEST_F(AccountsRepository, GoogleSignInOverTheLinkSchemeLandsOnTheDashboard) {
    const QString uid = returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");

    // The task ends once the page has been opened. The sign-in itself goes on only when the link
    // with the matching state comes back.
    run(repo.googleSignIn());
    ASSERT_EQ(opened_.size(), 1);
    const QString url = opened_.first().toString();
    const QString prefix = cloud_.origin().toString() + "/google-auth?redirect=davezuv://auth&state=";
    ASSERT_TRUE(url.startsWith(prefix)) << url.toStdString();
    const QString state = url.mid(prefix.size());
    // 16 bytes in Base64 make 22 characters plus two padding signs, hence a length of 24 and the
    // "==" at the end.
    EXPECT_EQ(state.size(), 24);
    EXPECT_TRUE(state.endsWith("=="));

    const QString idToken = cloud_.makeProviderIdToken("google:ann", "ann@example.com");
    // handleAppLink() returns before the sign-in has finished, so the link service is kept in
    // scope across the wait below.
    AppLinksService links;
    links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + idToken + "&state=" + state),
                        AppLinksService::LinkSource::Stream);
    settleOn("/");
    // The provider's token carries the same e-mail address, so the sign-in has to end in the
    // existing account and not in a second one.
    EXPECT_EQ(app_->auth().currentUid(), uid);

    const auto exchanges = cloud_.requestsTo("/exchangeTokenForCustomToken");
    ASSERT_EQ(exchanges.size(), 1u);
    const QJsonObject body = QJsonDocument::fromJson(exchanges.front().body).object();
    // The token is sent inside a "data" object. A body with idToken at the top level would fail
    // here.
    EXPECT_EQ(body.value("data").toObject().value("idToken").toString(), idToken);
    EXPECT_EQ(cloud_.requestsTo("accounts:signInWithCustomToken").size(), 1u);
    settle([&] { return toasts_.contains("Success | Signed in successfully"); });
    // The fan-out ran once, in its order, before the first screen.
    EXPECT_EQ(notified_, QStringList({"SessionHistoryController", "DashboardController", "TopicController", "AccountSettingsController"}));
}

TEST_F(AccountsRepository, CallbacksThatFailTheStateCheckNeverReachTheExchange) {
    returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    const QString idToken = cloud_.makeProviderIdToken("google:ann", "ann@example.com");

    run(repo.googleSignIn());
    // Takes everything after "state=", including the padding signs, which works because the state
    // is the last parameter of the address.
    const QString firstState = opened_.last().toString().section("state=", 1);
    // A second launch replaces the state of the first, so only the latest one can be answered.
    run(repo.googleSignIn());
    const QString secondState = opened_.last().toString().section("state=", 1);
    ASSERT_NE(firstState, secondState);

    struct Case {
        const char *name;
        QString state;  // empty: no state at all
    };
    const Case cases[] = {{"another_launch", firstState}, {"no_state", QString()}};
    // Neither bad callback may use up the state that is still waiting: secondState is accepted
    // after both of them have been refused.
    for (const auto &c : cases) {
        // Cleared for each case so that the exact comparison below proves a single toast, not just
        // a matching one.
        toasts_.clear();
        AppLinksService links;
        const QString link = "davezuv://auth?provider=google&id_token=" + idToken + (c.state.isEmpty() ? "" : "&state=" + c.state);
        links.handleAppLink(QUrl(link), AppLinksService::LinkSource::Stream);
        // Waits for both signs, the message and the end of the sign-in, so no work of this case
        // runs on into the next.
        settle([&] { return !links.authInProgress() && !toasts_.isEmpty(); });
        EXPECT_EQ(toasts_, QStringList{"Authentication Error | Authentication verification failed. Please try again."}) << c.name;
        EXPECT_TRUE(cloud_.requestsTo("/exchangeTokenForCustomToken").empty()) << c.name;
    }

    // The last launch's callback passes once; its replay is refused.
    {
        AppLinksService links;
        links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + idToken + "&state=" + secondState),
                            AppLinksService::LinkSource::Stream);
        settleOn("/");
    }
    toasts_.clear();
    // A new link service has no memory of the first delivery. The replay is therefore refused
    // because the state has been used, and the number of exchanges stays at one.
    AppLinksService replay;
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
    // The expiry is 60 seconds before the virtual now, so the result does not depend on the
    // machine's clock.
    const QByteArray payload = QJsonDocument(QJsonObject{{"exp", double(clock_->now().toSecsSinceEpoch() - 60)}}).toJson();
    // The token has the usual three parts separated by dots. The middle one carries the expiry and
    // is encoded with the URL-safe alphabet and without padding, as such tokens require.
    const QString expired = "eyJhbGciOiJub25lIn0." +
                            QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) + ".s";
    {
        AppLinksService links;
        links.handleAppLink(QUrl("davezuv://auth?provider=apple&id_token=" + expired + "&state=" + state),
                            AppLinksService::LinkSource::Stream);
        // An expired token causes neither a toast nor a request, so the log line is the only event
        // that can be waited for.
        settle([&] { return logs->contains("Skipping auth link because ID token is already expired"); });
    }
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_TRUE(cloud_.requestsTo("/exchangeTokenForCustomToken").empty());

    // A new launch gives the error link a fresh state of its own, independent of the link handled
    // before.
    run(repo.appleSignIn());
    const QString next = opened_.last().toString().section("state=", 1);
    AppLinksService links;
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
        // Says which outcome is due: with nullptr the call must return and `token` is compared,
        // otherwise it must throw exactly this text.
        const char *error;  // nullptr: no failure
    };
    // The token is accepted inside "result" or at the top level. A 200 answer without usable text
    // gives no token but is not an error. The 401 text ignores the body, the 400 text quotes its
    // error, an empty 500 body becomes "Unknown error", and 502 names only the status.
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
            // Reached only when nothing was thrown, so a case that should have failed is caught
            // here. The handler below catches the opposite mistake.
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const std::exception &e) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
    // Nobody listening: a network failure with the user's text.
    repo.setEndpoints({cloud_.origin().toString(), "http://127.0.0.1:1/exchange"});
    // The inner handler checks the text and throws again. Without the rethrow the outer macro
    // would see no exception and report a failure.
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
    // Read through the closure when the repository picks the first screen, so setting it at any
    // point before the sign-in is early enough.
    cloudSyncChoiceMade_ = false;
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/CloudSyncOptInScreen");
    // The listeners have run even though the choice screen comes before the dashboard: four names
    // are one complete pass.
    EXPECT_EQ(notified_.size(), 4);
}

TEST_F(AccountsRepository, ANewAccountChoosesItsRegionAndTheChoiceIsStored) {
    // The account gets neither a routing document nor a profile, so nothing tells the repository
    // which region it belongs to.
    const QString uid = cloud_.createUser("new@example.com", kPassword);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("new@example.com");
    settleOn("/DataResidencySelection");
    // Without a region there is no database to read from, so the regional listeners must not have
    // been told anything yet.
    EXPECT_TRUE(notified_.isEmpty());
    // The selection screen receives its callback through the navigator. Calling it here stands for
    // the user's tap.
    auto action = AppNavigator::instance().regionAction();
    ASSERT_TRUE(action);
    // Placed before the choice is made: the answers in the European database let the user go
    // straight to the dashboard, which also shows that the profile is read from the chosen region.
    cloud_.putDocument("rozi-eu", "users/" + uid, Map{{"preferredLanguage", Value("de")}, {"preferredMeetingType", Value("x")}});
    run(action(DataProtectionRegion::Eu));
    settleOn("/");
    // The choice leaves traces in different places: the region in the default database, the record
    // with its source in the European one, and a copy on the device. The first selection does not
    // count as a modification, so that counter stays at 0.
    const auto routing = cloud_.document("(default)", "routing/" + uid);
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->value(u"region").toString(), "eu");
    const auto protection = cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection");
    ASSERT_TRUE(protection);
    EXPECT_EQ(protection->value(u"source").toString(), "onboardingSelected");
    EXPECT_EQ(protection->value(u"modificationCount").toInteger(), 0);
    EXPECT_EQ(DataRegionCache::getForUser(uid), DataProtectionRegion::Eu);
}

TEST_F(AccountsRepository, WithoutACachedRegionAndNoCloudTheConnectivityScreenRetries) {
    returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    // The cloud is cut off only after the sign-in, so the account is valid and it is the lookup of
    // its region that fails.
    cloud_.setUnavailable(true);
    startRepository();
    settleOn("/ConnectivityErrorScreen");
    EXPECT_TRUE(notified_.isEmpty());
    cloud_.setUnavailable(false);
    clock_->advance(std::chrono::minutes(5));  // past the client's short offline memory
    // Runs the action the repository left with the navigator for this screen. No new sign-in is
    // needed to get to the dashboard.
    AppNavigator::instance().retry();
    settleOn("/");
}

TEST_F(AccountsRepository, ASessionLinkReceivedSignedOutOpensOnceAfterARestartAndSignIn) {
    returningUser("ann@example.com");
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    {
        AppLinksService links;
        links.handleAppLink(QUrl("davezuv://session/abc"), AppLinksService::LinkSource::Initial);
        // The link is stored on a later turn. Destroying the repository before the key exists
        // would lose the link this test wants to find again.
        settle([&] { return prefs_->contains(AuthenticationRepository::kPendingSessionKey); });
    }
    // A restart: a new repository that only has the stored link.
    ServiceRegistry::instance().removeAll();
    // Repeats the part of SetUp() that a new process would go through. The preferences store is
    // kept, so the pending link can come only from there.
    AppNavigator::instance().reset();
    AppNavigator::instance().setReady(true);
    ServiceRegistry::instance().put(std::make_unique<UserRepository>());
    QStringList openedSessions;
    AuthenticationRepository &repo = startRepository();
    // Must be set before the sign-in, because that is what triggers the stored link. The id is
    // taken by value so that it lives in the coroutine's frame.
    repo.setSessionOpener([&openedSessions](QString id) -> QCoro::Task<void> {
        openedSessions << id;
        co_return;
    });
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settle([&] { return !openedSessions.isEmpty(); });
    EXPECT_EQ(openedSessions, QStringList{"abc"});
    EXPECT_EQ(route(), "/");
    // The key is removed once the link has been opened. If it stayed, every later start would open
    // the session again.
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::kPendingSessionKey));
    // Nothing pending any more: the next consumption opens nothing.
    EXPECT_FALSE(run(repo.consumePendingDeepLink()));
}

// ---- e-mail sign-in

TEST_F(AccountsRepository, WrongPasswordAndUnknownAddressLookTheSameAndLeaveTheRememberedAddress) {
    cloud_.createUser("ann@example.com", kPassword);
    AuthenticationRepository &repo = startRepository();
    prefs_->setString(AuthenticationRepository::kLastSignedInEmailKey, "earlier@example.com");
    // One known address with a wrong password and one unknown address with a valid-looking
    // password. Both must give the same toast, so the answer does not reveal which addresses have
    // an account.
    const std::pair<QString, QString> failures[] = {{"ann@example.com", "not-the-password"}, {"nobody@example.com", kPassword}};
    for (const auto &[email, password] : failures) {
        toasts_.clear();
        EXPECT_FALSE(run(repo.loginWithEmailAndPassword(email, password))) << email.toStdString();
        EXPECT_EQ(toasts_, QStringList{"Error logging in | Please check your email and password."}) << email.toStdString();
        EXPECT_EQ(prefs_->getString(AuthenticationRepository::kLastSignedInEmailKey), "earlier@example.com") << email.toStdString();
    }
    // The spaces are trimmed before the sign-in, and the trimmed form is what gets remembered. A
    // failed attempt leaves the earlier address in place.
    EXPECT_TRUE(run(repo.loginWithEmailAndPassword("  ann@example.com ", kPassword)));
    EXPECT_EQ(prefs_->getString(AuthenticationRepository::kLastSignedInEmailKey), "ann@example.com");
}

TEST_F(AccountsRepository, APasswordResetAnswersAlikeForKnownAndUnknownAddresses) {
    cloud_.createUser("ann@example.com", kPassword);
    AuthenticationRepository &repo = startRepository();
    for (const QString email : {"ann@example.com", " nobody@example.com "}) {
        toasts_.clear();
        EXPECT_TRUE(run(repo.sendPasswordResetEmail(email))) << email.toStdString();
        EXPECT_EQ(toasts_, QStringList{"Success | If an account exists for that email, a password reset link has been sent."});
    }
    // The toast was the same for both addresses, so only the fake's list of sent messages shows
    // the difference: one e-mail, to the address that exists.
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
    // A failure to reach the cloud says nothing about the address, so this one is reported to the
    // user.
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
        // Number of claimsRefreshed signals expected for this user. The disabled member's refresh
        // fails, so nothing is announced for it.
        int refreshed;
    };
    const Case cases[] = {{"member", false, "/", 1}, {"disabled", true, "/WelcomeChoiceScreen", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name) + "@example.com";
        const QString uid = returningUser(email);
        // The profile is copied, extended and written back, so the answers from returningUser()
        // stay and the member is not sent to onboarding.
        Map profile = *cloud_.document("(default)", "users/" + uid);
        profile.set("orgId", Value("org-1"));
        profile.set("teamConversion", Value(Map{{"at", Value(1)}}));
        cloud_.putDocument("(default)", "users/" + uid, profile);
        // Has to come before setCustomClaims(). Signed in afterwards, the token would already name
        // the organisation and there would be nothing to refresh.
        signInWithPassword(email);
        // The organisation reaches the account after this sign-in's token was issued.
        cloud_.setCustomClaims(uid, Map{{"orgId", Value("org-1")}, {"role", Value("member")}});
        int tokenRefreshes = 0;
        // Counts the requests for a new token. In the disabled case the account is switched off
        // only when that request arrives, so the sign-in and the start still see an enabled
        // member.
        cloud_.setRequestObserver([&, uid](const fake::RecordedRequest &r) {
            if (!r.path.endsWith("/v1/token")) return;
            ++tokenRefreshes;
            if (c.disabled) cloud_.setDisabled(uid, true);
        });
        AuthenticationRepository &repo = startRepository();
        int refreshed = 0;
        QObject::connect(&repo, &AuthenticationRepository::claimsRefreshed, &repo, [&](const QString &who) { refreshed += who == uid; });
        settleOn(c.route);
        // The observer refers to locals of this pass and has to be removed before they go out of
        // scope.
        cloud_.setRequestObserver({});
        // Exactly one in both cases: a successful refresh is not repeated, and a refused one is
        // not tried again.
        EXPECT_EQ(tokenRefreshes, 1);
        EXPECT_EQ(refreshed, c.refreshed);
        if (!c.disabled) {
            // The organisation is remembered under a key that belongs to the user, and it is
            // written on a later turn than the route.
            settle([&] { return prefs_->getString(AuthenticationRepository::rememberedAccountKeyFor(uid)) == "org-1"; });
            EXPECT_TRUE(repo.accountStateReady());
        } else {
            EXPECT_TRUE(app_->auth().currentUid().isEmpty());
        }
        // The repository is removed before the sign-out, so it does not react to it. The rest
        // resets the static services for the next account.
        ServiceRegistry::instance().removeAll();
        ServiceRegistry::instance().put(std::make_unique<UserRepository>());
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

TEST_F(AccountsRepository, AConfirmedAddressChangeReachesTheProfileOnTheNextResume) {
    const QString uid = returningUser("ann@example.com");
    signInWithPassword("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    settleOn("/");
    // Changes the address in the auth service only. The profile document keeps the old one until
    // the repository copies it over.
    cloud_.setEmail(uid, "ann.new@example.com");
    const QString flag = "pending_email_change_" + uid;

    // Without a pending change nothing is asked.
    cloud_.clearRequests();
    // Without the flag the resume must cost no request at all, which is why the recorded requests
    // are cleared just before.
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
    // The flag is removed, not set to false, and only after the profile has been written. The
    // failed attempt above left it in place for another try.
    EXPECT_FALSE(prefs_->getBool(flag).has_value());
}

// A path belongs to the organisation area when "/org" or "/org-login" is followed by its end, a
// slash or a query. "/organize" and "/org-loginx" show that comparing the beginning alone would
// accept too much.
TEST(AccountsOrgRoutes, OrganisationRoutesAreTheOrgSurfaceOnly) {
    const std::pair<const char *, bool> cases[] = {{"/org-login?create=1", true}, {"/org", true},     {"/org/members", true},
                                                   {"/organize", false},          {"/org-loginx", false}, {"/", false}};
    for (const auto &[route, org] : cases) EXPECT_EQ(AuthenticationRepository::isOrgRoutePath(route), org) << route;
}

// ---- the data-protection record

TEST_F(AccountsRepository, AFailedDataProtectionReadAnswersTheDefaultAndWritesNothing) {
    const QString uid = returningUser("ann@example.com", "eu");
    signInWithPassword("ann@example.com");
    // No authentication repository is started in this test, so the regional database and the
    // completed sign-in have to be set up by hand.
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid));
    FirestoreService::markAuthComplete();
    auto *users = ServiceRegistry::instance().find<UserRepository>();
    // Answers requests for the data-protection record with status 503. The fault matches on the
    // path, so other documents remain readable, and clearFaults() lifts it further down.
    cloud_.addFault({fake::Fault::Kind::Status, "", "data_protection", 503, {}, 0, -1});
    cloud_.clearRequests();
    const UserDataProtection answer = run(users->getDataProtectionRegion(uid));
    EXPECT_EQ(answer.region, DataProtectionRegion::Eu);
    EXPECT_EQ(answer.source, DataProtectionSource::DefaultFallback);
    // A fallback that was stored would later look like a real record. For this reason both the
    // document and the absence of any commit request are checked.
    EXPECT_FALSE(cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection"));
    for (const auto &r : cloud_.requests()) EXPECT_FALSE(r.path.contains(":commit")) << r.path.toStdString();
    // Once reads work, a missing record is detected (from the country this device last saw) and stored.
    prefs_->setString("cached_country_code", "DE");
    // The country is stamped with the virtual now in milliseconds. The clock then moves on by five
    // minutes, and the remembered country must still be recent enough to be used.
    prefs_->setInt("country_check_timestamp", clock_->now().toMSecsSinceEpoch());
    cloud_.clearFaults();
    clock_->advance(std::chrono::minutes(5));
    run(users->getDataProtectionRegion(uid));
    EXPECT_TRUE(cloud_.document("rozi-eu", "users/" + uid + "/settings/data_protection"));
    // The cached record answers every later read whole: reading it does not empty the cache.
    const UserDataProtection cached = run(users->getDataProtectionRegion(uid));
    const UserDataProtection again = run(users->getDataProtectionRegion(uid));
    // Asserted because the next line dereferences it. Comparing two reads in a row would expose a
    // cache whose text was moved out by the first of them.
    ASSERT_TRUE(cached.detectedCountryCode);
    EXPECT_FALSE(cached.detectedCountryCode->isEmpty());
    EXPECT_EQ(again.detectedCountryCode, cached.detectedCountryCode);
}

// ---- sign-out

class RecordingTopics : public TopicController {
public:
    explicit RecordingTopics(QStringList *log) : log_(log) {}
    QCoro::Task<void> resetUserData() override {
        *log_ << "TopicController";
        throw std::runtime_error("topics went away");
        // Never reached, but it makes the function a coroutine. Without it the exception would
        // leave the call itself instead of arriving when the task is awaited.
        co_return;
    }
    QStringList *log_;
};

// The counterpart to RecordingTopics: it succeeds, and its entry in the shared log proves that the
// sign-out went on after the exception.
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
    // Registered under the base type, because a lookup for TopicController would not find an entry
    // under the derived one.
    ServiceRegistry::instance().put<TopicController>(std::make_unique<RecordingTopics>(&resets));
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    // Written by hand so that there is something to remove. Only the presence of the key matters
    // afterwards, not its value.
    prefs_->setString(AuthenticationRepository::rememberedAccountKeyFor(uid), "");
    rozi::test::ScopedLogCapture logs;
    run(repo.logOut());
    // Checks two things at once: the order of the resets, and that the second one ran although the
    // first threw.
    EXPECT_EQ(resets, QStringList({"TopicController", "HighlightController"}));
    EXPECT_TRUE(logs->contains("Failed to reset TopicController"));
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::rememberedAccountKeyFor(uid)));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_FALSE(RegionalFirestoreService::isInitialized());
    settleOn("/WelcomeChoiceScreen");
}

// Reports each reset through a callback instead of a fixed name, so the test can note the sign-in
// state at that very moment.
class RecordingFcm : public FcmTokenService {
public:
    explicit RecordingFcm(std::function<void()> record) : record_(std::move(record)) {}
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
    // Adds the sign-in state at the time of the call, as in "history:signed in". The plain order
    // of steps would not show on which side of the cloud sign-out a step ran.
    auto note = [this, &steps](const QString &step) {
        steps << step + ":" + (app_->auth().currentUid().isEmpty() ? "signed out" : "signed in");
    };
    // Assigned before startRepository(), which copies the hook into the environment. A later
    // assignment would not be seen.
    sessionHistoryLogoutCleanup_ = [&note]() -> QCoro::Task<void> {
        note("history");
        throw std::runtime_error("no live activities");
        // Keeps the lambda a coroutine, so the failure surfaces when the sign-out awaits it.
        co_return;
    };
    speechDefaultSignedOut_ = [&note]() -> QCoro::Task<void> {
        note("speech default");
        co_return;
    };
    ServiceRegistry::instance().put<FcmTokenService>(std::make_unique<RecordingFcm>([&note] { note("push token"); }));
    AuthenticationRepository &repo = startRepository();
    settleOn("/WelcomeChoiceScreen");
    signInWithPassword("ann@example.com");
    settleOn("/");
    // Drops whatever the start and the sign-in may have recorded, so the list below holds the
    // steps of the sign-out alone.
    steps.clear();
    CrashReportClient::instance().setUser(uid);
    rozi::test::ScopedLogCapture logs;
    run(repo.logOut());
    EXPECT_FALSE(CrashReportClient::instance().scope().userId) << "later crash reports carry no account";
    // The push token is reset again in the per-account fan-out, after the cloud sign-out.
    EXPECT_EQ(steps, QStringList({"history:signed in", "push token:signed in", "speech default:signed out",
                                  "push token:signed out"}));
    EXPECT_TRUE(logs->contains("Error cleaning up session history during logout"));
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_FALSE(prefs_->contains(AuthenticationRepository::rememberedAccountKeyFor(uid)));
    settleOn("/WelcomeChoiceScreen");
}

// ---- organisation members

TEST_F(AccountsRepository, AMemberWithoutOnboardingAnswersStartsTheMemberOnboarding) {
    struct Case {
        const char *name;
        // Given to the account when it is created, so the first token already carries them and no
        // refresh is needed to recognise a member.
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
        // The profile has a name but neither language nor meeting type. Both accounts therefore
        // land on the same language screen, and only the registered flow controller tells them
        // apart.
        cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"name", Value("Ann")}});
        signInWithPassword(email);
        startRepository();
        settleOn("/RoziLanguageSelectionScreen");
        auto *flow = ServiceRegistry::instance().find<OnboardingFlowController>();
        // The lookup yields null when no flow was registered, which is the expected result for the
        // personal account.
        EXPECT_EQ(flow != nullptr, c.memberFlow);
        if (flow) {
            EXPECT_TRUE(flow->orgMember());
            EXPECT_EQ(flow->firstName(), "Ann");
            EXPECT_FALSE(flow->isCompletingPersonalSignup("/SignupMethodScreen"));
            // The language chosen, the member goes on to the meeting questions.
            AppNavigator::instance().retry();
            settleOn("/UseCaseSelectionScreen");
        }
        // Also removes the flow controller. Left registered, it would make the following personal
        // case look like a member.
        ServiceRegistry::instance().removeAll();
        ServiceRegistry::instance().put(std::make_unique<UserRepository>());
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

TEST_F(AccountsRepository, AMembersProfileIsReadFromTheCacheWhenOfflineAndNeverGuessed) {
    const QString uid = cloud_.createUser("member@example.com", kPassword, Map{{"orgId", Value("org-1")}, {"role", Value("member")}}, "Ann");
    cloud_.putDocument("(default)", "users/" + uid, Map{{"name", Value("Ann")}});
    signInWithPassword("member@example.com");
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    // Lives on the stack and not in the registry. The test calls the onboarding check directly,
    // with no start-up run to choose a screen.
    AuthenticationRepository repo;
    repo.onInit();  // follows the signed-in account, as once registered
    // Never read on this device and the cloud down: no onboarding on a guess.
    cloud_.setUnavailable(true);
    // "Cannot tell" has its own exception type. Returning false would look like an onboarded
    // member, and true would ask a member the questions again without knowing that they are
    // unanswered.
    EXPECT_THROW(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)), AuthenticationRepository::OrgProfileConnectivityRequired);
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<OnboardingFlowController>());
    cloud_.setUnavailable(false);
    // Time moves forward so that the client stops treating the cloud as unreachable and reads the
    // profile again.
    clock_->advance(std::chrono::minutes(5));
    EXPECT_TRUE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<OnboardingFlowController>());
    // Answered meanwhile; offline, the cached profile decides.
    cloud_.putDocument("(default)", "users/" + uid, Map{{"preferredLanguage", Value("en")}, {"preferredMeetingType", Value("x")}});
    // This read finds both answers and also fills the cache. The same call with the cloud down
    // then returns false instead of throwing as it did at first.
    EXPECT_FALSE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    cloud_.setUnavailable(true);
    EXPECT_FALSE(run(repo.startOrgMemberOnboardingIfNeeded(uid, false, false, false)));
    cloud_.setUnavailable(false);
}

TEST_F(AccountsRepository, AProfileTheRulesRefuseAsksAFreshTokenAndDropsADisabledMember) {
    struct Case {
        const char *name;
        bool disabled;
        // True for the disabled member although no onboarding begins: the method has already dealt
        // with the account. The result alone is therefore no proof that a flow was registered.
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
        // Both markers are set by hand so that the checks at the end can tell which of them the
        // silent reset clears.
        prefs_->setInt(OrgAuthFlowMarker::kSignInStartingKey, 1);
        prefs_->setString(OrgAuthFlowMarker::kUidKey, uid);
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
        AuthenticationRepository repo;
        // Refuses the read of this user's profile the way the database rules do. The repository
        // must then find out by asking for a new token whether the membership has ended.
        cloud_.addFault({fake::Fault::Kind::Status, {}, "users/" + uid, 403,
                         R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})", 0, 1});
        // Comes after the sign-in and the regional setup, which both need an enabled account. The
        // request for a new token is what runs into the disabled state.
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
        // The fault and the static services belong to this pass. They are cleared before another
        // account signs in.
        cloud_.clearFaults();
        run(app_->auth().signOut());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
    }
}

TEST_F(AccountsRepository, SignOutClearsTheOrganisationSignInMarkers) {
    returningUser("ann@example.com");
    AuthenticationRepository &repo = startRepository();
    signInWithPassword("ann@example.com");
    settleOn("/");
    // The values do not matter, only that the keys exist. Unlike the silent reset of a disabled
    // member, a full sign-out has to remove the user marker as well, so all six are checked.
    for (const char *key : {OrgAuthFlowMarker::kUidKey, OrgAuthFlowMarker::kStartedAtKey, OrgAuthFlowMarker::kRegionKey,
                            OrgAuthFlowMarker::kResumeRouteKey, OrgAuthFlowMarker::kPendingSignupKey, OrgAuthFlowMarker::kSignInStartingKey})
        prefs_->setString(key, "x");
    run(repo.logOut());
    for (const char *key : {OrgAuthFlowMarker::kUidKey, OrgAuthFlowMarker::kStartedAtKey, OrgAuthFlowMarker::kRegionKey,
                            OrgAuthFlowMarker::kResumeRouteKey, OrgAuthFlowMarker::kPendingSignupKey, OrgAuthFlowMarker::kSignInStartingKey})
        EXPECT_FALSE(prefs_->contains(key)) << key;
    settleOn("/WelcomeChoiceScreen");
}

}  // namespace
