#include "runtime/secure_storage.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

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

}  // namespace
