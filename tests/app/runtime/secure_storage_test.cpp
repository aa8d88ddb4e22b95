#include "runtime/secure_storage.h"

#include "support/log_capture.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QUuid>

using rozi::test::runTask;

namespace {

TEST(AppUtilsSecureStorage, InMemoryBackendKeepsRemovesAndFailsOnDemand) {
    InMemorySecureStorage store;
    EXPECT_FALSE(runTask(store.read("oauth_state")));
    runTask(store.write("oauth_state", "s3cret"));
    EXPECT_EQ(runTask(store.read("oauth_state")), QString("s3cret"));
    runTask(store.remove("oauth_state"));
    runTask(store.remove("oauth_state"));  // absent: not an error
    EXPECT_FALSE(runTask(store.read("oauth_state")));
    store.setFailing(true);
    EXPECT_THROW(runTask(store.read("x")), SecureStorageError);
}

// Test machines normally have no Secret Service: then every call must end in SecureStorageError
// (never an unencrypted fallback, never a hang) whose text does not carry the value. Where a
// keyring does answer, the item must round-trip and be removed again.
TEST(AppUtilsSecureStorage, KeychainRoundTripsOrFailsWithoutLeakingTheValue) {
    KeychainSecureStorage store(QStringLiteral("com.rozi.app.test"));
    bool written = false;
    try {
        runTask(store.write("api_key", "value-that-must-not-leak"));
        written = true;
    } catch (const SecureStorageError &e) {
        EXPECT_EQ(std::string(e.what()).find("value-that-must-not-leak"), std::string::npos) << e.what();
    }
    if (!written) {
        EXPECT_THROW(runTask(store.read("api_key")), SecureStorageError);
        return;
    }
    EXPECT_EQ(runTask(store.read("api_key")), QString("value-that-must-not-leak"));
    runTask(store.remove("api_key"));
    EXPECT_FALSE(runTask(store.read("api_key")));
}

// ---- the shipped backend: the keychain, or the session where none answers ----

const QString kSessionOnly = QStringLiteral("secrets are kept for this session only");

int timesLogged(const rozi::test::CapturedLogs &logs, const QString &part) {
    int n = 0;
    for (const auto &b : logs.breadcrumbs) n += b.message.contains(part) ? 1 : 0;
    return n;
}

// A keychain that fails every call with `Error`, counting the calls.
template <typename Error>
class FailingKeychain final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        ++calls;
        throw Error("keychain read failed: no answer");
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override {
        ++calls;
        throw Error("keychain write failed: no answer");
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        ++calls;
        throw Error("keychain remove failed: no answer");
        co_return;
    }
    int calls = 0;
};

TEST(AppRuntimeSessionFallbackStorage, NoKeychainServiceKeepsSecretsForTheSessionAndSaysSoOnce) {
    rozi::test::ScopedLogCapture logs;
    FailingKeychain<SecureStorageUnavailable> keychain;
    SessionFallbackSecureStorage storage(keychain);
    runTask(storage.write("oauth_state", "s3cret"));
    EXPECT_TRUE(storage.sessionOnly());
    EXPECT_EQ(runTask(storage.read("oauth_state")), QString("s3cret"));
    runTask(storage.write("api_key", "k"));
    runTask(storage.remove("oauth_state"));
    EXPECT_FALSE(runTask(storage.read("oauth_state")));
    EXPECT_EQ(runTask(storage.read("api_key")), QString("k"));
    EXPECT_EQ(keychain.calls, 1);  // not asked again this session
    EXPECT_EQ(timesLogged(*logs, kSessionOnly), 1);
    for (const auto &b : logs->breadcrumbs) EXPECT_FALSE(b.message.contains("s3cret"));
}

TEST(AppRuntimeSessionFallbackStorage, AKeychainThatAnswersKeepsTheSecretsAndItsFailuresReachTheCaller) {
    rozi::test::ScopedLogCapture logs;
    InMemorySecureStorage keychain;
    SessionFallbackSecureStorage storage(keychain);
    runTask(storage.write("oauth_state", "s3cret"));
    EXPECT_EQ(keychain.size(), 1);
    EXPECT_EQ(runTask(storage.read("oauth_state")), QString("s3cret"));

    // A keychain that answered with a failure (locked, access denied) is not a missing one.
    FailingKeychain<SecureStorageError> refusing;
    SessionFallbackSecureStorage refused(refusing);
    EXPECT_THROW(runTask(refused.write("oauth_state", "s3cret")), SecureStorageError);
    EXPECT_THROW(runTask(refused.read("oauth_state")), SecureStorageError);
    EXPECT_FALSE(refused.sessionOnly());
    EXPECT_EQ(timesLogged(*logs, kSessionOnly), 0);
}

QStringList filesUnder(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

// The test runs with HOME in a fresh folder and, normally, without a session bus: the shipped
// backend must then keep secrets in memory, say so once, and write no file.
TEST(AppRuntimeSystemSecureStorage, WithoutASecretServiceKeepsSecretsForTheSessionOnly) {
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus is present";
    rozi::test::ScopedLogCapture logs;
    const QString home = QDir::homePath();
    const QStringList before = filesUnder(home);
    SecureStorage &storage = SecureStorage::system();
    const QString key = "test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    runTask(storage.write(key, "value-that-must-not-be-written"));
    EXPECT_EQ(runTask(storage.read(key)), QString("value-that-must-not-be-written"));
    runTask(storage.write(key + "-2", "second"));
    runTask(storage.remove(key));
    EXPECT_FALSE(runTask(storage.read(key)));
    EXPECT_EQ(timesLogged(*logs, kSessionOnly), 1);
    EXPECT_EQ(filesUnder(home), before);
}

// A session bus on which no Secret Service runs or can be started (a desktop session without a
// keyring): the keychain's failure is told apart from a refusal as "unavailable", and the shipped
// backend keeps the secrets for the session. This asked the bus twice after the keychain failed,
// and the second wait crashed the program.
TEST(AppRuntimeSystemSecureStorage, ASessionBusWithoutASecretServiceKeepsSecretsForTheSession) {
    rozi::test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    // The process keeps the first session bus it opened (CTest runs each case on its own).
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "another session bus was opened earlier in this process";
    rozi::test::ScopedLogCapture logs;
    KeychainSecureStorage keychain(QStringLiteral("com.rozi.app.test"));
    EXPECT_THROW(runTask(keychain.write("api_key", "value-that-must-not-leak")), SecureStorageUnavailable);
    EXPECT_THROW(runTask(keychain.read("api_key")), SecureStorageUnavailable);
    SessionFallbackSecureStorage storage(keychain);
    runTask(storage.write("api_key", "kept"));
    EXPECT_EQ(runTask(storage.read("api_key")), QString("kept"));
    EXPECT_TRUE(storage.sessionOnly());
    EXPECT_EQ(timesLogged(*logs, kSessionOnly), 1);
}

}  // namespace
