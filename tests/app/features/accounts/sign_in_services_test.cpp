// The services around sign-in: the native Google client (absent here), app attestation's one
// bounded activation and ad attribution's decision with a scripted app-events client.
#include "features/accounts/app_check_service.h"
#include "features/cloud/account_cloud.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/accounts/google_sign_in_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The same calls run before and after initialize(), because the service refuses for a different
// reason each time. Signing out ends normally in both states and leaves a log line, while signing
// in throws std::logic_error in both.
TEST(AccountsGoogleSignIn, WithoutANativeClientSignInFailsAndSignOutOnlyLogs) {
    rozi::test::ScopedLogCapture logs;
    GoogleSignInService service;
    // Before initialisation: sign-out is skipped, sign-in refused.
    rozi::test::runTask(service.signOut());
    EXPECT_TRUE(logs->contains("GoogleSignInService signOut called before initialization - skipping"));
    // Only the exception type is checked here; the try block below also compares the text, which
    // tells the platform refusal from other logic errors.
    EXPECT_THROW(rozi::test::runTask(service.signIn()), std::logic_error);

    rozi::test::runTask(service.initialize());
    // Initialising again must be harmless: the repeat completes and leaves the log line expected
    // next.
    rozi::test::runTask(service.initialize());
    EXPECT_TRUE(logs->contains("GoogleSignInService already initialized"));
    try {
        rozi::test::runTask(service.signIn());
        // Reached only if nothing was thrown. Without it a sign-in that succeeds would pass
        // unnoticed, since the text is compared only in the catch.
        ADD_FAILURE() << "signIn succeeded without a client";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "GoogleSignInService is not available on this platform");
    }
    rozi::test::runTask(service.signOut());
    rozi::test::runTask(service.disconnect());
    EXPECT_TRUE(logs->contains("GoogleSignInService signOut called on unsupported platform"));
    EXPECT_TRUE(logs->contains("GoogleSignInService disconnect called on unsupported platform"));
}

TEST(AccountsAppCheck, TwoCallsShareOneActivationThatNeverFails) {
    rozi::test::ScopedLogCapture logs;
    AppCheckService service;
    // No cloud app: the activation fails, is logged once, and both calls complete.
    rozi::test::runTask(service.initialize());
    rozi::test::runTask(service.initialize());
    int failures = 0;
    // contains() yields a bool, so each matching breadcrumb adds 1 and the sum counts reports. A
    // second activation attempt that failed would make it 2.
    for (const auto &b : logs->breadcrumbs) failures += b.message.contains("[AppCheck] Activation failed; continuing startup");
    EXPECT_EQ(failures, 1);
}

// An app-events client whose answers the test scripts.
struct ScriptedEvents final : FacebookAttributionService::AppEventsClient {
    // Kept apart from the client because the factory gives the client away as a unique_ptr; shared
    // ownership lets the test read the counts whatever becomes of the client.
    struct Log {
        int activations = 0;
        int idReads = 0;
        std::vector<std::pair<QString, QVariantMap>> events;
    };
    explicit ScriptedEvents(std::shared_ptr<Log> log, int emptyIdReads) : log_(std::move(log)), emptyIdReads_(emptyIdReads) {}
    QCoro::Task<void> activate() override {
        ++log_->activations;
        co_return;
    }
    QCoro::Task<QString> anonymousId() override {
        ++log_->idReads;
        // The read is counted before the comparison. With emptyIdReads 0 the first read gives 1 >
        // 0 and returns the id; with 100, reads 1 to 100 return an empty string.
        co_return log_->idReads > emptyIdReads_ ? QStringLiteral("anon-1") : QString();
    }
    QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override {
        log_->events.emplace_back(name, parameters);
        co_return;
    }
    std::shared_ptr<Log> log_;
    int emptyIdReads_;
};

class AccountsAdAttribution : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        // The service is used through static calls, so its state would carry over from one test to
        // the next; it is reset here and again in TearDown.
        FacebookAttributionService::resetForTest();
    }
    void TearDown() override {
        FacebookAttributionService::resetForTest();
        // The store was registered by raw pointer, so it is unregistered before the fixture's
        // members, and prefs_ with them, are destroyed.
        PreferencesStore::setInstance(nullptr);
    }
    void useClient(int emptyIdReads) {
        // The factory captures the log pointer and the number by value, so it stays valid after
        // this method returns.
        FacebookAttributionService::setClientFactory(
            [log = log_, emptyIdReads] { return std::make_unique<ScriptedEvents>(log, emptyIdReads); });
    }
    ScopedVirtualClock clock_;
    // Declared before prefs_, so the folder outlives the store whose file lies in it.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::shared_ptr<ScriptedEvents::Log> log_ = std::make_shared<ScriptedEvents::Log>();
};

TEST_F(AccountsAdAttribution, TheRegionDecidesAndEventsGoOutOnlyWhileOn) {
    useClient(0);
    rozi::test::runTask(FacebookAttributionService::refreshForRegion(DataProtectionRegion::Eu, std::make_shared<AppDataProtectionDetection>()));
    EXPECT_FALSE(FacebookAttributionService::isTrackingEnabled());
    rozi::test::runTask(FacebookAttributionService::logRegistration("google"));
    // The event is dropped, not queued: were it sent later, the count after the switch to Row
    // would be 3 instead of 2.
    EXPECT_TRUE(log_->events.empty());

    rozi::test::runTask(FacebookAttributionService::refreshForRegion(DataProtectionRegion::Row, std::make_shared<AppDataProtectionDetection>()));
    EXPECT_TRUE(FacebookAttributionService::isTrackingEnabled());
    EXPECT_EQ(FacebookAttributionService::anonymousId(), "anon-1");
    rozi::test::runTask(FacebookAttributionService::logRegistration("google"));
    rozi::test::runTask(FacebookAttributionService::logSessionMilestone(2, QString("meeting")));
    rozi::test::runTask(FacebookAttributionService::logSessionMilestone(3, std::nullopt));
    // Three calls give two events: the registration and milestone 2, while milestone 3 sends
    // nothing. ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(log_->events.size(), 2u);
    EXPECT_EQ(log_->events[0].first, "fb_mobile_complete_registration");
    EXPECT_EQ(log_->events[0].second.value("registration_method"), "google");
    EXPECT_EQ(log_->events[1].first, "second_session_completed");

    // The manual preference wins over a region.
    prefs_->setBool("facebook_tracking_enabled", false);
    rozi::test::runTask(FacebookAttributionService::refreshForRegion(DataProtectionRegion::Us, std::make_shared<AppDataProtectionDetection>()));
    EXPECT_FALSE(FacebookAttributionService::isTrackingEnabled());
    // The client was activated just for Row; neither Eu nor the refresh under a false preference
    // activated it.
    EXPECT_EQ(log_->activations, 1);
}

TEST_F(AccountsAdAttribution, AnIdThatNeverComesLeavesTrackingOffAfterTenTries) {
    // 100 empty answers lie far beyond the ten tries, so the service's own limit has to end the
    // loop.
    useClient(100);
    auto task = FacebookAttributionService::refreshForRegion(DataProtectionRegion::Us, std::make_shared<AppDataProtectionDetection>());
    // Each call of the lambda moves the virtual clock on by 100 ms, so pauses measured on that
    // clock cost no real time.
    rozi::test::runTaskAdvancing(std::move(task), [this] { clock_->advance(std::chrono::milliseconds(100)); });
    EXPECT_FALSE(FacebookAttributionService::isTrackingEnabled());
    EXPECT_EQ(log_->idReads, 10);
}

// useClient() is not called, so the service works with its own client instead of a scripted one.
// The failed activation must not escape as an exception: the refresh completes, and the failure
// shows only in the log.
TEST_F(AccountsAdAttribution, ThePlatformsClientIsUnavailableSoTrackingStaysOff) {
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(FacebookAttributionService::refreshForRegion(DataProtectionRegion::Us, std::make_shared<AppDataProtectionDetection>()));
    EXPECT_FALSE(FacebookAttributionService::isTrackingEnabled());
    EXPECT_TRUE(logs->contains("Failed to activate Facebook SDK, tracking will remain disabled"));
}

}  // namespace
