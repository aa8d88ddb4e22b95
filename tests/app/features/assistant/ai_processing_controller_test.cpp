// The AI processing choice: first-load migration, authorisation by mode and permission, the
// generation that old gateways are checked against, saving a choice, and malformed stored values.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "features/assistant/ai_processing_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"

using rozi::test::runTask;

namespace {

// Starts and finishes without suspending, so a callback that returns it succeeds at once and
// leaves its caller nothing to wait for.
QCoro::Task<void> done() { co_return; }
// The body runs as a coroutine, so the exception is kept in the task and comes out where the task
// is awaited, not at the call. The unreachable co_return is what makes the function a coroutine;
// without it the throw would leave the callback directly.
QCoro::Task<void> failed() {
    throw std::runtime_error("region unresolved");
    co_return;
}

class AiChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.path() + QStringLiteral("/prefs.json"));
        controller_ = std::make_unique<AiProcessingController>(
            [this] {
                ++cancellations_;
                return done();
            },
            [this](QString uid, bool enabled) {
                // A refused call is left out of accountSettings_, so back() is the last setting
                // the account accepted.
                if (failCloudSetting_) return failed();
                accountSettings_.emplace_back(uid, enabled);
                return done();
            });
        controller_->setPreferencesStore(prefs_.get());
    }
    // Waits until the permission is fully taken in, so mode and authorisation can be read on the
    // next line.
    void load(const QString &uid, bool enabled) { runTask(controller_->acceptPermission(AiPermissionRecord{enabled, uid})); }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    // Declared before controller_, which holds a raw pointer to the store, so the controller is
    // destroyed first.
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<AiProcessingController> controller_;
    int cancellations_ = 0;
    bool failCloudSetting_ = false;
    std::vector<std::pair<QString, bool>> accountSettings_;
};

TEST_F(AiChoice, FirstLoadMigratesTheOlderLocalSwitchOncePerInstallation) {
    prefs_->setBool("local_llm_enabled", true);
    load("u1", true);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Local);
    EXPECT_EQ(prefs_->getString("ai_processing_v1_u1"), QStringLiteral(R"({"mode":"local","pccConsentVersion":null})"));
    prefs_->setBool("local_llm_enabled", false);  // the snapshot was taken; later changes do not count
    // u2 has no cloud permission and the switch is now false, so either of them read afresh would
    // give Off. Local can come from the snapshot alone.
    load("u2", false);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Local);
    EXPECT_TRUE(controller_->isAuthorized());
}

TEST_F(AiChoice, FirstLoadWithoutTheSwitchFollowsTheCloudPermission) {
    load("u1", false);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Off);
    EXPECT_FALSE(controller_->isAuthorized());
}

TEST_F(AiChoice, LosingCloudPermissionShowsOffBumpsTheGenerationAndCancelsWork) {
    load("u1", true);
    ASSERT_EQ(controller_->mode(), AiProcessingMode::Cloud);
    ASSERT_TRUE(controller_->isAuthorized());
    const quint64 generation = controller_->generation();
    // Taken as a baseline, so the check counts the lost permission alone, whatever the first load
    // added.
    const int cancelled = cancellations_;
    load("u1", false);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Off);
    EXPECT_FALSE(controller_->isAuthorized());
    EXPECT_GT(controller_->generation(), generation);
    EXPECT_EQ(cancellations_, cancelled + 1);
    // Nothing was chosen in between, so the Off shown above was not kept as the user's choice: the
    // returning permission brings Cloud back.
    load("u1", true);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Cloud);
}

struct StoredCase {
    const char *name;
    const char *stored;
    bool loads;
    bool authorized;
};

// Loading and being authorised are separate results: private cloud compute without consent is a
// valid record that permits nothing, while consent version 0 makes the whole record invalid.
const StoredCase kStored[] = {
    {"pcc_without_consent", R"({"mode":"pcc","pccConsentVersion":null})", true, false},
    {"pcc_with_consent", R"({"mode":"pcc","pccConsentVersion":1})", true, true},
    {"consent_zero", R"({"mode":"pcc","pccConsentVersion":0})", false, false},
    {"unknown_mode", R"({"mode":"quantum","pccConsentVersion":null})", false, false},
    {"not_json", "cloud", false, false},
    {"mode_not_text", R"({"mode":3})", false, false},
};

TEST_F(AiChoice, StoredPreferencesAreReadStrictly) {
    for (const StoredCase &c : kStored) {
        // A key of its own for each row keeps one stored value from reaching the next, though the
        // controller is shared.
        const QString uid = QStringLiteral("u_") + c.name;
        prefs_->setString("ai_processing_v1_" + uid, c.stored);
        bool failed = false;
        try {
            load(uid, true);
        } catch (const std::invalid_argument &e) {
            failed = true;
            EXPECT_STREQ(e.what(), "Invalid AI processing preference") << c.name;
        }
        EXPECT_EQ(!failed, c.loads) << c.name;
        // The order of the rows matters: consent_zero follows a row that ends authorised, so a
        // failed load has to withdraw what the previous account had.
        EXPECT_EQ(controller_->isAuthorized(), c.authorized) << c.name;
        if (!c.loads) {
            EXPECT_FALSE(controller_->mode().has_value()) << c.name;
        }
    }
}

TEST_F(AiChoice, ChoosingOffTakesEffectAtOnceAndCloudTurnsThePermissionOnFirst) {
    load("u1", true);
    // The task is kept and not yet awaited. The mode has to change in the part of select that runs
    // before it returns, so that work is stopped without waiting for the save.
    auto off = controller_->select(AiProcessingMode::Off, false);
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Off);  // before the save ran
    EXPECT_FALSE(controller_->isAuthorized());
    runTask(std::move(off));
    EXPECT_EQ(accountSettings_.back(), std::make_pair(QStringLiteral("u1"), false));
    runTask(controller_->select(AiProcessingMode::Cloud, false));
    EXPECT_EQ(accountSettings_.back(), std::make_pair(QStringLiteral("u1"), true));
    EXPECT_EQ(controller_->mode(), AiProcessingMode::Cloud);
    EXPECT_THROW(runTask(controller_->select(AiProcessingMode::Pcc, false)), std::logic_error);
    failCloudSetting_ = true;
    // Local can still be saved while the account setting fails, and it leaves a known stored value
    // for the failing Cloud choice after it.
    runTask(controller_->select(AiProcessingMode::Local, false));
    EXPECT_THROW(runTask(controller_->select(AiProcessingMode::Cloud, false)), std::runtime_error);
    EXPECT_FALSE(controller_->mode().has_value()) << "a failed save must leave no mode";
    // The stored text is still the earlier Local one: the account setting is changed before the
    // preference is written, so a refusal there leaves the file alone.
    EXPECT_EQ(prefs_->getString("ai_processing_v1_u1"), QStringLiteral(R"({"mode":"local","pccConsentVersion":null})"));
}

TEST_F(AiChoice, SelectWithoutAnAccountIsRefused) {
    try {
        runTask(controller_->select(AiProcessingMode::Cloud, false));
        FAIL();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "AI processing account is unresolved");
    }
}

TEST_F(AiChoice, FollowingNoPermissionFeedIsRefused) {
    EXPECT_THROW(runTask(controller_->observePermissions(nullptr)), std::invalid_argument);
}

}  // namespace
