// The push-token bookkeeping with a scripted token client and token store: which refreshes write,
// the legacy document, the drain of writes in flight before an account deletion, and the resets.
#include "features/notifications/fcm_token_service.h"

#include "runtime/async_event.h"
#include "runtime/preferences_store.h"
#include "support/fcm_token_twin.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stands in for the token client's refresh signal. Since Q_OBJECT is used in a .cpp file, the
// generated .moc file has to be included at the end.
class TokenSource : public QObject {
    Q_OBJECT
signals:
    void refreshed(QString token);
};

class PushTokens : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
    }
    // Clears the global pointer while prefs_ is still alive; the fixture's members are destroyed
    // after TearDown().
    void TearDown() override { PreferencesStore::setInstance(nullptr); }

    // The callbacks capture this fixture, so a service must not outlive it. The tests keep theirs
    // as a local variable, which goes first.
    FcmTokenTwin::Script environment() {
        FcmTokenTwin::Script env;
        env.supported = [] { return false; };
        env.platform = [] { return QStringLiteral("unknown"); };
        env.watchTokens = [this](QObject *context, std::function<void(QString)> refreshed) {
            return QObject::connect(&source, &TokenSource::refreshed, context, std::move(refreshed));
        };
        env.writeToken = [this](QString uid, QString id, firebase::Map fields) -> QCoro::Task<void> {
            // Recorded before the possible wait, so a held write already appears in writes
            // although it has not finished.
            writes.push_back(uid + "/" + id + "=" + fields.value(u"token").toString());
            lastFields = fields;
            if (holdWrites) co_await release;
        };
        env.deleteToken = [this](QString uid, QString id) -> QCoro::Task<void> {
            deletes.push_back(uid + "/" + id);
            co_return;
        };
        return env;
    }

    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    TokenSource source;
    QStringList writes;
    QStringList deletes;
    firebase::Map lastFields;
    bool holdWrites = false;
    AsyncEvent release;
};

TEST_F(PushTokens, ARefreshWritesOnlyForARegisteredUserOutsideASuspension) {
    FcmTokenService service(environment());
    service.start();
    emit source.refreshed("tok-1");  // nobody registered
    // A write that should not happen can only be checked by giving it time: events run for a
    // moment before the list is compared.
    rozi::test::processEventsFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(writes.isEmpty());

    service.setCurrentUserForTesting("u1");
    // A user is registered now, so the empty token alone is what prevents the write.
    emit source.refreshed("");
    rozi::test::processEventsFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(writes.isEmpty());

    emit source.refreshed("tok-1");
    // Waits for the delete rather than the write, so both lists are filled when they are compared.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !deletes.isEmpty(); }));
    const QString device = prefs_->getString(FcmTokenService::kDeviceIdKey).value_or(QString());
    ASSERT_FALSE(device.isEmpty());
    // The document is keyed by the device id kept in the preferences, not by the token, while the
    // legacy one deleted below is keyed by the token's digest.
    EXPECT_EQ(writes, QStringList{"u1/" + device + "=tok-1"});
    EXPECT_EQ(lastFields.keys(), (QStringList{"token", "platform", "lastSeenAt", "createdAt"}));
    EXPECT_EQ(deletes, QStringList{"u1/" + FcmTokenService::legacyDigest("tok-1")});
    EXPECT_EQ(FcmTokenService::legacyDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    rozi::test::runTask(service.suspendAndDrainForAccountDeletion("u1"));  // nothing in flight: at once
    emit source.refreshed("tok-2");
    rozi::test::processEventsFor(std::chrono::milliseconds(10));
    // Still the one write of "tok-1": u1 remains registered, so it is the suspension that stops
    // "tok-2".
    EXPECT_EQ(writes.size(), 1);
}

TEST_F(PushTokens, AnAccountDeletionWaitsForTheWritesAlreadyRunning) {
    FcmTokenService service(environment());
    service.start();
    service.setCurrentUserForTesting("u1");
    // Makes the write stop at release, which keeps it in flight for as long as the test needs.
    holdWrites = true;
    emit source.refreshed("tok-1");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return service.writesInFlight() == 1; }));
    // Started without waiting for it. Running it to its end here would block, since the write it
    // waits for is released further down.
    auto draining = rozi::test::startTask(service.suspendAndDrainForAccountDeletion("u1"));
    rozi::test::processEventsFor(std::chrono::milliseconds(10));
    EXPECT_FALSE(draining->done());
    // The suspension applies from the start of the drain, not from its end, so no new write can
    // join those being waited for.
    EXPECT_TRUE(service.isSuspended());
    release.set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return draining->done(); }));
    EXPECT_EQ(service.writesInFlight(), 0);

    // The reset lifts the suspension; a resume without a suspension only clears the flag.
    rozi::test::runTask(service.resetUserData());
    EXPECT_FALSE(service.isSuspended());
    rozi::test::runTask(service.resumeAfterAccountDeletionAbort());
    EXPECT_FALSE(service.isSuspended());
}

TEST_F(PushTokens, TheLegacyDocumentIsKeptWhenItIsTheDevicesOwn) {
    // The stored device id equals the legacy digest of "tok-9", so both name the same document.
    // Deleting the legacy one would remove the token just written.
    prefs_->setString(FcmTokenService::kDeviceIdKey, FcmTokenService::legacyDigest("tok-9"));
    FcmTokenService service(environment());
    service.start();
    service.setCurrentUserForTesting("u1");
    emit source.refreshed("tok-9");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !writes.isEmpty(); }));
    // The write alone does not prove the point; a delete that follows it gets time to show up.
    rozi::test::processEventsFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(deletes.isEmpty());
}

TEST_F(PushTokens, AServiceMissingItsPlatformOrItsTokenStoreIsRefused) {
    // Each refusal below takes one half from this complete set and leaves the other null, so the
    // missing half is the sole cause of the exception.
    const FcmTokenService::Ports whole = environment();
    EXPECT_THROW(FcmTokenService({.platform = nullptr, .store = whole.store}), std::invalid_argument);
    EXPECT_THROW(FcmTokenService({.platform = whole.platform, .store = nullptr}), std::invalid_argument);
    EXPECT_NO_THROW(FcmTokenService{whole});
}

}  // namespace

#include "fcm_token_service_test.moc"
