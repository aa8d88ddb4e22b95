// The wearable's binding at launch, in the App's own start-up against the loopback cloud: an
// account still signed in from an earlier run, whose binding that run left in force, finds it ended
// once its regional database is ready; a binding that already ended is left as it is.
#include "shell/initialize_app.h"

#include "features/accounts/app_navigator.h"
#include "features/live_session/session_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using firebase::fake::FakeCloud;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");

// Replaces three of the default start-up steps with coroutines that finish at once. The other
// steps stay as StartupSteps::defaults() gives them, so initializeApp() still runs the App's own
// sequence around these gaps.
StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

// One binding as the earlier run left it. The flag ends decides two expectations: the final
// status, and whether updatedAt is present.
struct BindingCase {
    const char *name;
    const char *status;  // left by the earlier run
    bool ends;
};

class OmiBindingAtLaunch : public ::testing::TestWithParam<BindingCase> {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        prefs_->setBool("cloudSyncEnabled", true);
        StartupSteps::install(quietSteps());
        // A failed start stops the set-up here and the test body is skipped, but TearDown still
        // runs, so it has to cope with an app_ that was never made. The cloud must be running
        // before clientOptions() is asked for below.
        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        // Routes the account to the region "us". The user's documents and the binding are put into
        // and read from the "(default)" database throughout this test.
        cloud_.putDocument("(default)", "routing/" + uid_, Map{{"region", Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           Map{{"email", Value(kEmail)},
                               {"name", Value(QStringLiteral("Ann"))},
                               {"onboardingCompleted", Value(true)},
                               {"preferredLanguage", Value(QStringLiteral("en"))}});
        // The same in-memory keychain serves the process-wide storage and, below, the auth object,
        // so both see one set of stored secrets.
        SecureStorage::setInstance(&keychain_);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&keychain_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    // The clock moves on a minute while the services are still registered, and only then are they
    // removed. The process-wide pointers to the app, the keychain and the preferences are cleared
    // last, because the objects behind them are members that go with the fixture.
    void TearDown() override {
        AppNavigator::instance().setReady(false);
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // One round of waiting: events are processed for 2 ms, then the virtual clock jumps 20 ms. A
    // hundred rounds therefore move the virtual time by 2 seconds.
    void step() {
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    // Reads the document from the fake cloud itself and not through the App, so it shows what was
    // really written there.
    std::optional<Map> binding() const { return cloud_.document("(default)", "users/" + uid_ + "/omi-binding/current"); }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
};

TEST_P(OmiBindingAtLaunch, AStaleBindingOfTheSignedInAccountEndsOnceItsDatabaseIsReady) {
    const BindingCase &c = GetParam();
    // The binding is put without updatedAt. If the field turns up later, something has written to
    // the document since.
    cloud_.putDocument("(default)", "users/" + uid_ + "/omi-binding/current",
                       Map{{"status", Value(QString::fromLatin1(c.status))}, {"roziSessionId", Value(QStringLiteral("s-old"))}});
    // Signed in from the earlier run: the App starts with the account already there.
    rozi::test::runTask(app_->auth().signInWithEmailAndPassword(kEmail, kPassword));
    // The clock is virtual, so it is pushed on by 100 ms at a time while start-up runs; a step
    // that waits on it would otherwise not get past its delay.
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AppNavigator::instance().setReady(true);
    ASSERT_TRUE(registry().find<SessionController>());
    const QString expected = c.ends ? QStringLiteral("ended") : QString::fromLatin1(c.status);
    // For the "ended" row this condition holds at the first check, so the hundred further steps
    // below are what would catch an unwanted write. The result of the wait is not asserted, as the
    // expectations afterwards show which part differs.
    rozi::test::spinUntil([&] {
        step();
        return binding() && binding()->value(u"status").toString() == expected && binding()->contains(u"updatedAt") == c.ends;
    }, 20s);
    // A binding that is to stay must stay a while longer too.
    for (int i = 0; i < 100; ++i) step();
    ASSERT_TRUE(binding());
    EXPECT_EQ(binding()->value(u"status").toString(), expected);
    EXPECT_EQ(binding()->contains(u"updatedAt"), c.ends);
    // Ending the binding keeps the session id it was made for.
    EXPECT_EQ(binding()->value(u"roziSessionId").toString(), "s-old");
}

const BindingCase kBindingCases[] = {
    {"waiting", "waiting", true},
    {"active", "active", true},
    {"ended", "ended", false},
};
// The row's name becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AppMain, OmiBindingAtLaunch, ::testing::ValuesIn(kBindingCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
