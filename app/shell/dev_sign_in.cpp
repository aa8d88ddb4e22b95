#include "shell/dev_sign_in.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"


std::optional<DevAccount> parseDevAccount(const QString &value) {
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    DevAccount account{value.left(colon).trimmed(), value.mid(colon + 1)};
    if (account.email.isEmpty() || account.password.isEmpty()) return std::nullopt;
    return account;
}

std::optional<DevAccount> devAccountFromEnvironment() {
    const QString value = qEnvironmentVariable("ROZI_DEV_ACCOUNT");
    if (value.isEmpty()) return std::nullopt;
    const QUrl origin(qEnvironmentVariable("ROZI_CLOUD_DEV_ORIGIN").trimmed());
    if (!isLoopbackOrigin(origin)) {
        logger().w("[DevSignIn] ROZI_DEV_ACCOUNT is ignored: the cloud is not a loopback development cloud");
        return std::nullopt;
    }
    auto account = parseDevAccount(value);
    if (!account) logger().w("[DevSignIn] ROZI_DEV_ACCOUNT is not \"e-mail:password\"; nobody is signed in");
    return account;
}

QCoro::Task<bool> signInDevAccount(DevAccount account) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) co_return false;
    // The demo account is onboarded: a device that never made the cloud-sync choice keeps the
    // account's data on this device, so the first screen is the dashboard rather than the choice.
    // ROZI_DEV_CLOUD_SYNC=on makes that first choice "sync", for a demo account whose sessions are
    // in the development cloud (./rozi screenshot --seed-meeting).
    auto &preferences = PreferencesStore::instance();
    const bool syncing = qEnvironmentVariable("ROZI_DEV_CLOUD_SYNC") == QLatin1String("on");
    if (!preferences.contains(QStringLiteral("cloudSyncEnabled"))) preferences.setBool(QStringLiteral("cloudSyncEnabled"), syncing);
    try {
        QCoro::Task<firebase::UserInfo> signing = app->auth().signInWithEmailAndPassword(account.email, account.password);
        const firebase::UserInfo user = co_await std::move(signing);
        logger().i("[DevSignIn] Signed in the development account " + user.email);
        co_return true;
    } catch (const std::exception &e) {
        logger().w("[DevSignIn] The development account could not sign in", exceptionText(e));
        co_return false;
    }
}
