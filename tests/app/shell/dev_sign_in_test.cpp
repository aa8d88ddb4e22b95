// The development sign-in takes its credentials only for a loopback cloud, and signs in through the
// ordinary e-mail sign-in of the cloud app.
#include "shell/dev_sign_in.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"

#include "fake_cloud.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char *name;
    const char *value;
    const char *email;  // nullptr: refused
    const char *password;
};

TEST(AppMainDevSignIn, ParsesEmailAndPasswordAtTheFirstColon) {
    const ParseCase cases[] = {
        {"plain", "demo@rozi.dev:abc123", "demo@rozi.dev", "abc123"},
        {"colon_in_password", "demo@rozi.dev:a:b", "demo@rozi.dev", "a:b"},
        {"no_colon", "demo@rozi.dev", nullptr, nullptr},
        {"empty_password", "demo@rozi.dev:", nullptr, nullptr},
        {"empty_email", ":secret", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const auto account = parseDevAccount(QString::fromUtf8(c.value));
        ASSERT_EQ(account.has_value(), c.email != nullptr) << c.name;
        if (!account) continue;
        EXPECT_EQ(account->email, c.email) << c.name;
        EXPECT_EQ(account->password, c.password) << c.name;
    }
}

TEST(AppMainDevSignIn, OnlyALoopbackCloudTakesTheCredentials) {
    const std::pair<const char *, bool> cases[] = {
        {"http://127.0.0.1:8080", true},   {"http://127.3.2.1:1", true},    {"http://[::1]:9", true},
        {"http://localhost:5", true},      {"http://10.0.0.5:80", false},   {"https://rozi.example.com", false},
        {"", false},                       {"not a url", false},
    };
    for (const auto &[origin, loopback] : cases) EXPECT_EQ(isLoopbackOrigin(QUrl(origin)), loopback) << origin;

    qputenv("ROZI_DEV_ACCOUNT", "demo@rozi.dev:pw");
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://192.168.1.4:8080");
    EXPECT_FALSE(devAccountFromEnvironment());
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://127.0.0.1:8080");
    EXPECT_TRUE(devAccountFromEnvironment());
    qunsetenv("ROZI_DEV_ACCOUNT");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
}

TEST(AppMainDevSignIn, SignsInThroughEmailSignInAndNeverLogsThePassword) {
    rozi::test::ScopedLogCapture logs;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser("demo@rozi.dev", "Secret-123456");
    InMemorySecureStorage storage;
    firebase::FirebaseApp app(cloud.clientOptions(dir.path()));
    app.auth().setSecureStorage(&storage);
    firebase::FirebaseApp::setInstance(&app);

    EXPECT_FALSE(rozi::test::runTask(signInDevAccount({"demo@rozi.dev", "wrong-password"})));
    EXPECT_TRUE(app.auth().currentUid().isEmpty());
    EXPECT_TRUE(rozi::test::runTask(signInDevAccount({"demo@rozi.dev", "Secret-123456"})));
    EXPECT_EQ(app.auth().currentUid(), uid);
    firebase::FirebaseApp::setInstance(nullptr);
    for (const auto &b : logs->breadcrumbs) {
        EXPECT_FALSE(b.message.contains("Secret-123456"));
        EXPECT_FALSE(b.message.contains("wrong-password"));
    }
}

// A device that never made the cloud-sync choice keeps the demo account's data on it, unless the
// development run asks for sync (ROZI_DEV_CLOUD_SYNC=on); a choice already made stays.
TEST(AppMainDevSignIn, TheFirstCloudSyncChoiceFollowsTheDevelopmentRun) {
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    cloud.createUser("demo@rozi.dev", "Secret-123456");
    InMemorySecureStorage storage;
    firebase::FirebaseApp app(cloud.clientOptions(dir.path()));
    app.auth().setSecureStorage(&storage);
    firebase::FirebaseApp::setInstance(&app);
    struct Case {
        const char *name;
        const char *environment;  // nullptr: unset
        std::optional<bool> before;
        bool after;
    };
    const Case cases[] = {
        {"unset keeps the data here", nullptr, std::nullopt, false},
        {"on syncs", "on", std::nullopt, true},
        {"anything else keeps the data here", "yes", std::nullopt, false},
        {"a choice made stays", "on", false, false},
        {"a sync choice stays", nullptr, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesStore prefs(dir.filePath(QString::fromLatin1(c.name) + ".json"));
        PreferencesStore::setInstance(&prefs);
        if (c.before) prefs.setBool("cloudSyncEnabled", *c.before);
        if (c.environment) qputenv("ROZI_DEV_CLOUD_SYNC", c.environment);
        else qunsetenv("ROZI_DEV_CLOUD_SYNC");
        EXPECT_TRUE(rozi::test::runTask(signInDevAccount({"demo@rozi.dev", "Secret-123456"})));
        EXPECT_EQ(prefs.getBool("cloudSyncEnabled"), c.after);
        PreferencesStore::setInstance(nullptr);
    }
    qunsetenv("ROZI_DEV_CLOUD_SYNC");
    firebase::FirebaseApp::setInstance(nullptr);
}

}  // namespace
