// The account's neighbours as start-up wires them: the meeting language the speech-to-text clients
// read, and the authentication repository's hooks when their services are not registered.
#include "main/account_wiring.h"
#include "main/dashboard_wiring.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "main/service_registry.h"
#include "runtime/secure_storage.h"
#include "services/stt/stt_user_context.h"

#include "fake_cloud.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using firebase::Map;
using firebase::Value;

// Gives each test its own fake cloud and a FirebaseApp pointed at it. The app is installed as the
// global instance because the functions under test take no app argument.
class AppMainAccountWiring : public ::testing::Test {
protected:
    void SetUp() override {
        // Zero means the fake cloud did not start. A fatal failure here makes gtest skip the test
        // body but still run TearDown, which works without app_.
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&storage_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    void TearDown() override {
        // The source is process-wide, so one left behind would answer in a later test.
        stt_user_context::setMeetingLanguageSource({});
        firebase::FirebaseApp::setInstance(nullptr);
    }

    // Creates the account in the fake cloud and signs in to it. The returned uid is what a test
    // needs to build the "users/" document path.
    QString signIn(const QString &email) {
        const QString uid = cloud_.createUser(email, "Secret-123456");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword(email, "Secret-123456"));
        return uid;
    }

    // Order matters: app_ is declared last and so destroyed first, while the storage it points to,
    // the cloud and the directory still exist.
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
    const Case cases[] = {
        {"stored", Map{{"preferredMeetingLanguage", Value(QStringLiteral("pt-BR"))}}, "pt-BR"},
        {"field_missing", Map{{"preferredLanguage", Value(QStringLiteral("de"))}}, "en"},
        {"no_document", std::nullopt, "en"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new address per round (user1, user2, user3) gives a new uid, so the document stored
        // for the first case cannot answer for the third.
        const QString uid = signIn(QStringLiteral("user%1@rozi.dev").arg(++n));
        if (c.document) cloud_.putDocument("(default)", "users/" + uid, *c.document);
        EXPECT_EQ(rozi::test::runTask(signedInUserMeetingLanguage()), QString::fromUtf8(c.expected)) << c.name;
        // Ends the session so the next round starts with nobody signed in.
        rozi::test::runTask(app_->auth().signOut());
    }
}

TEST_F(AppMainAccountWiring, NobodySignedInGivesEnglishWithAWarning) {
    rozi::test::ScopedLogCapture logs;
    EXPECT_EQ(rozi::test::runTask(signedInUserMeetingLanguage()), QStringLiteral("en"));
    const bool warned = std::any_of(logs->breadcrumbs.begin(), logs->breadcrumbs.end(), [](const auto &b) {
        return b.message.contains("Attempted to get meeting language for non-logged in user");
    });
    EXPECT_TRUE(warned);
}

TEST_F(AppMainAccountWiring, SpeechClientsReadTheSignedInUsersMeetingLanguage) {
    // Cleared first, so the check below proves that the connect call installed a source.
    stt_user_context::setMeetingLanguageSource({});
    connectSpeechMeetingLanguage();
    // Fetched before anyone signs in: the user is looked up when the source is called, so it can
    // be connected early and still give "fr" for a later sign-in.
    const auto &source = stt_user_context::meetingLanguageSource();
    ASSERT_TRUE(source);
    const QString uid = signIn(QStringLiteral("speaker@rozi.dev"));
    cloud_.putDocument("(default)", "users/" + uid, Map{{"preferredMeetingLanguage", Value(QStringLiteral("fr"))}});
    EXPECT_EQ(rozi::test::runTask(source()), QStringLiteral("fr"));
}

// A plain TEST without the fixture, so no FirebaseApp is set up here. The first assertion guards
// the premise: the registry is shared by the process and must have been left empty by earlier
// tests.
TEST(AppMainAccountWiringHooks, WithoutTheirServicesTheHooksDoNothing) {
    ASSERT_TRUE(ServiceRegistry::instance().names().isEmpty());
    const AuthenticationRepository::Environment env = authenticationEnvironment();
    EXPECT_FALSE(env.cloudSyncChoiceMade());
    EXPECT_FALSE(rozi::test::runTask(env.pausedSessionCheck()));
    rozi::test::runTask(env.loadCloudSyncPreference());
    rozi::test::runTask(env.meetingLanguageRefresh());
    rozi::test::runTask(env.sessionLinkOpener(QStringLiteral("session-1")));
    env.wearableLinkReset();
}

}  // namespace

// The cloud-sync switch signs a revoked team account out through the registered repository; with
// none registered it still ends the cloud session rather than leaving the user signed in.
TEST_F(AppMainAccountWiring, TheSyncSwitchsSignOutEndsTheCloudSessionWithoutARepository) {
    // Emptying the registry forces the path on which no repository can do the signing out.
    ServiceRegistry::instance().removeAll();
    signIn(QStringLiteral("team@rozi.dev"));
    // Without this check the final one would also pass if the sign-in had never worked.
    ASSERT_TRUE(app_->auth().currentUser());
    const CloudSyncController::Dependents dependents = cloudSyncDependents();
    ASSERT_TRUE(dependents.signOutOfAccount);
    ASSERT_TRUE(dependents.reloadSessionList);
    rozi::test::runTask(dependents.signOutOfAccount());
    EXPECT_FALSE(app_->auth().currentUser());
    // No session history store registered: the reload has nothing to do and does not fail.
    rozi::test::runTask(dependents.reloadSessionList(true));
}
