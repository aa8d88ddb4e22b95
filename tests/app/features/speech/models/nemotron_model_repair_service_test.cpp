// The background repair of a missing Nemotron model: armed a minute after sign-in, admitted only
// with no session, an unmetered network, free space with 2048 MB to spare and fewer than two
// counted failures for the running version; each step reported once as a health event; paused by a
// session, cancelled by the service's own policy without counting, and off without its platform.
#include "features/speech/models/nemotron_model_repair_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "speech_download_twins.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace speech_twins;
using Target = DesktopSpeechTarget;

// The service's surroundings as a test scripts them; an unset one answers as an App without it
// would (unsupported, nobody signed in, busy, no policy, no preferences, nothing recorded).
struct RepairScript {
    std::function<bool()> supported;
    std::function<QString()> selectedProviderId;
    std::function<bool()> signedIn;
    std::function<bool()> sessionBusyNow;
    std::function<QCoro::Task<QVariantMap>()> devicePolicySnapshot;
    std::function<QString()> appVersion;
    std::function<PreferencesStore *()> preferences;
    std::function<void(const QVariantMap &event)> record;
};

class ScriptedSurroundings final : public NemotronModelRepairService::Surroundings {
public:
    explicit ScriptedSurroundings(RepairScript script) : s_(std::move(script)) {}
    bool supported() const override { return s_.supported && s_.supported(); }
    QString selectedProviderId() const override { return s_.selectedProviderId ? s_.selectedProviderId() : QString(); }
    bool signedIn() const override { return s_.signedIn && s_.signedIn(); }
    // The negation makes an unset function mean busy, unlike the other yes-or-no queries, so a
    // script that leaves it out holds repairs back instead of letting one through.
    bool sessionBusyNow() const override { return !s_.sessionBusyNow || s_.sessionBusyNow(); }
    QCoro::Task<QVariantMap> devicePolicySnapshot() override {
        if (!s_.devicePolicySnapshot) co_return QVariantMap();
        QCoro::Task<QVariantMap> asking = s_.devicePolicySnapshot();
        co_return co_await std::move(asking);
    }
    QString appVersion() const override { return s_.appVersion ? s_.appVersion() : QString(); }
    PreferencesStore *preferences() const override { return s_.preferences ? s_.preferences() : nullptr; }
    void record(const QVariantMap &event) override {
        if (s_.record) s_.record(event);
    }
    QString lifecycleState() const override { return {}; }
    // No signal is connected, so a change of session, account, provider or network reaches the
    // service when a test calls the matching method itself.
    QList<QMetaObject::Connection> subscribe(NemotronModelRepairService *) override { return {}; }

private:
    RepairScript s_;
};

// Runs the repair and download services over a scripted controller and virtual time. A test sets
// the fields below, builds the service, moves the clock, then reads the recorded events, the
// controller's counters and the stored preferences. The members are public because the stop table
// in a later test reaches them through a plain fixture reference, which protected access would
// refuse.
class NemotronRepairFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("preferences.json"));
        controller_ = std::make_shared<ScriptedController>();
        // 2798 MB available for a 750 MB model leaves exactly the required 2048 MB, so the default
        // setup is admitted with nothing over.
        controller_->storage = {true, 750 + 2048, 750, false};
        downloads_ = std::make_unique<DesktopSpeechDownloads>(
            DesktopSpeechDownloadControllers{{Target::NemotronEnglish, controller_}}, &session_);
    }
    void TearDown() override {
        if (service_) {
            // Disposal is a task that may need time to pass, so it runs on the virtual clock while
            // everything the service uses still exists.
            auto disposing = start(service_->dispose());
            run(6s);
        }
    }

    // Each function reads the fixture when it is called, so a test can change provider_ or policy_
    // after the service is built and the next question sees the new value.
    RepairScript environment() {
        RepairScript e;
        e.supported = [this] { return supported_; };
        e.selectedProviderId = [this] { return provider_; };
        e.signedIn = [this] { return signedIn_; };
        e.sessionBusyNow = [this] { return session_.isBusy(); };
        e.devicePolicySnapshot = [this]() -> QCoro::Task<QVariantMap> {
            // This answer comes 10 virtual seconds late, past the 5 s the admission test waits, so
            // the skipped:network expected there has to come from the service giving up, not from
            // the policy.
            if (policyHangs_) co_await Clock::instance().sleep(10s);
            co_return QVariantMap(policy_);
        };
        e.appVersion = [this] { return version_; };
        e.preferences = [this] { return prefs_.get(); };
        e.record = [this](const QVariantMap &event) { events_.push_back(event); };
        return e;
    }
    // The service gets a plain pointer to the download service, so downloads_ must not be replaced
    // while service_ lives.
    void make() {
        service_ = std::make_unique<NemotronModelRepairService>(downloads_->controllers(), downloads_.get(),
                                                                std::make_unique<ScriptedSurroundings>(environment()));
    }
    // Moves virtual time on in small steps, so transfers and timers take their turns.
    void run(Clock::Duration total) {
        // A remainder is rounded up to a whole step: 250 ms moves the clock by 300 ms.
        for (Clock::Duration done{0}; done < total; done += 100ms) clock_->advance(100ms);
        // Gives work woken by the last step further turns without moving time.
        for (int i = 0; i < 5; ++i) clock_->flush();
    }
    // Returns when the delay has just elapsed. With prompt answers the admission is decided by
    // then, and an admitted transfer is already running, which several tests assert next.
    void armed() {
        make();
        service_->start();
        run(NemotronModelRepairService::kArmDelay);
    }
    // Folds the events into short strings that compare easily: action "skipped" with reason "disk"
    // becomes "skipped:disk", while an event without a reason stays "started".
    QStringList actions() const {
        QStringList out;
        for (const QVariantMap &e : events_) {
            QString a = e.value("action").toString();
            if (e.contains("reason")) a += ":" + e.value("reason").toString();
            out << a;
        }
        return out;
    }
    // A transfer that moves until `gate` opens, meeting every pause and cancel at its checkpoints.
    void slowTransfer(std::shared_ptr<bool> gate) {
        // A plain pointer, because the function is stored in the controller itself: capturing the
        // shared pointer would make the controller own itself and keep it from being freed.
        auto *ctl = controller_.get();
        controller_->transfer = [gate, ctl](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
            ctl->report(0.25);
            while (!*gate) {
                // Sleeps on the virtual clock, so the transfer stands still until the test
                // advances time, and an opened gate is noticed after the current 100 ms step.
                co_await Clock::instance().sleep(100ms);
                co_await control->checkpoint();
            }
        };
    }

    // Declared first and therefore destroyed last, so the virtual clock is still there while the
    // services below are torn down.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeSession session_;
    std::shared_ptr<ScriptedController> controller_;
    std::unique_ptr<DesktopSpeechDownloads> downloads_;
    // Declared after prefs_, session_ and downloads_, which it reaches through plain pointers or
    // captures, so it is destroyed before them.
    std::unique_ptr<NemotronModelRepairService> service_;
    bool supported_ = true;
    QString provider_ = QStringLiteral("nemotron");
    bool signedIn_ = true;
    QVariantMap policy_{{"unmetered", true}};
    bool policyHangs_ = false;
    QString version_ = QStringLiteral("2.4.0");
    std::vector<QVariantMap> events_;
};

TEST_F(NemotronRepairFixture, AMissingModelIsRepairedAMinuteAfterSignIn) {
    make();
    service_->start();
    // Stopping at 59 s and again at 60 s brackets the delay: nothing may be asked before it, and
    // the repair must be done right after it.
    run(59s);
    EXPECT_EQ(controller_->storageChecks, 0) << "not armed yet";
    EXPECT_TRUE(events_.empty());
    run(1s);
    EXPECT_EQ(controller_->downloads, 1);
    EXPECT_TRUE(controller_->installed);
    ASSERT_EQ(actions(), (QStringList{"started", "completed"}));
    // Comparing the whole map also shows that the started event carries no further keys.
    EXPECT_EQ(events_[0], (QVariantMap{{"platform", "macos"}, {"target", "nemotron_english"}, {"source", "auto"}, {"action", "started"}}));
    EXPECT_TRUE(events_[1].contains("elapsedMs"));
    EXPECT_TRUE(events_[1].contains("activeMs"));
    EXPECT_FALSE(events_[1].contains("percent"));
    EXPECT_EQ(prefs_->getString(NemotronModelRepairService::kVersionKey), "2.4.0");
    EXPECT_EQ(prefs_->getInt(NemotronModelRepairService::kFailuresKey), 0);

    // A complete install produces nothing at all.
    events_.clear();
    // Asks for an evaluation directly, without the arming delay; the clock is moved while the task
    // is awaited, so any virtual wait inside it can end.
    rozi::test::runTaskAdvancing(service_->evaluate(), [&] { clock_->advance(100ms); });
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(controller_->downloads, 1);
}

TEST_F(NemotronRepairFixture, ASignOutBeforeArmingOrAnotherProviderAsksNothing) {
    make();
    service_->start();
    run(30s);
    // signedIn_ stays true, so the notice alone has to disarm the timer. The 30 s before it and
    // the 60 s after it go past the moment the repair would have been due.
    service_->accountChanged(false);
    run(60s);
    EXPECT_EQ(controller_->storageChecks, 0);
    EXPECT_TRUE(events_.empty());

    provider_ = QStringLiteral("whisper");
    service_->accountChanged(true);
    // A new sign-in with Whisper selected lets the full delay pass, and a provider notice follows;
    // neither may lead to a storage check.
    run(61s);
    service_->providerChanged();
    run(1s);
    EXPECT_EQ(controller_->storageChecks, 0);
    EXPECT_EQ(controller_->downloads, 0);
    EXPECT_TRUE(events_.empty());
}

struct AdmissionCase {
    const char *name;
    QVariantMap policy;
    bool policyHangs;
    StorageCheckResult storage;
    qint64 storedFailures;         // under `storedVersion`
    const char *storedVersion;
    const char *expected;          // the one recorded action
};

class NemotronRepairAdmission : public NemotronRepairFixture, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(NemotronRepairAdmission, IsDecidedOnceAndReportedOnce) {
    const AdmissionCase &c = GetParam();
    policy_ = c.policy;
    policyHangs_ = c.policyHangs;
    controller_->storage = c.storage;
    controller_->installsOnDownload = true;
    // Both keys are written before the service is built, as if an earlier run of the App had left
    // them.
    prefs_->setString(NemotronModelRepairService::kVersionKey, c.storedVersion);
    prefs_->setInt(NemotronModelRepairService::kFailuresKey, c.storedFailures);
    armed();
    run(5s);
    // value(0) gives an empty string when nothing was recorded, so a missing event fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(actions().value(0), c.expected);
    const bool admitted = QString(c.expected) == "started";
    EXPECT_EQ(controller_->downloads, admitted ? 1 : 0);
    if (admitted) return;
    // The same refusal again (here: a connectivity change) records no second event.
    service_->networkChanged();
    run(5s);
    EXPECT_EQ(actions(), QStringList{c.expected});
}

// Must stand above the table: objects at namespace scope in one file are initialised in order, and
// the rows copy this map.
const QVariantMap kUnmetered{{"unmetered", true}};
// The first two rows bracket the headroom: 750 + 2048 = 2798 MB is admitted, 2797 MB is not. The
// "yes" row needs a check of the type, since QVariant would convert that string to true. Two
// failures stop version 2.4.0 when stored under 2.4.0 but not when stored under 2.3.9, so a count
// applies to one version.
const AdmissionCase kAdmissions[] = {
    {"admitted_at_exact_headroom", kUnmetered, false, {true, 750 + 2048, 750, false}, 0, "2.4.0", "started"},
    {"one_mb_short_of_headroom", kUnmetered, false, {true, 750 + 2047, 750, false}, 0, "2.4.0", "skipped:disk"},
    {"unverifiable_space", kUnmetered, false, StorageCheckResult{true, -1, 750, true}, 0, "2.4.0", "skipped:disk"},
    {"not_enough_space", kUnmetered, false, {false, 600, 750, false}, 0, "2.4.0", "skipped:disk"},
    {"metered_network", {{"unmetered", false}}, false, {true, 9000, 750, false}, 0, "2.4.0", "skipped:metered"},
    {"unknown_network", {}, false, {true, 9000, 750, false}, 0, "2.4.0", "skipped:network"},
    {"policy_not_a_bool", {{"unmetered", "yes"}}, false, {true, 9000, 750, false}, 0, "2.4.0", "skipped:network"},
    {"policy_too_slow", kUnmetered, true, {true, 9000, 750, false}, 0, "2.4.0", "skipped:network"},
    {"two_failures_this_version", kUnmetered, false, {true, 9000, 750, false}, 2, "2.4.0", "skipped:attempt_cap"},
    {"two_failures_older_version", kUnmetered, false, {true, 9000, 750, false}, 2, "2.3.9", "started"},
};
// The row names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DesktopSpeech, NemotronRepairAdmission, ::testing::ValuesIn(kAdmissions),
                         [](const auto &info) { return std::string(info.param.name); });

struct OutcomeCase {
    const char *name;
    std::optional<DesktopSpeechDownloadReason> failure;  // none: cancelled by the user
    const char *expected;
    qint64 failuresAfter;
};

class NemotronRepairOutcome : public NemotronRepairFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(NemotronRepairOutcome, CountsOnlyTheModelsOwnFailuresAndTheUsersCancel) {
    const OutcomeCase &c = GetParam();
    auto gate = std::make_shared<bool>(false);
    auto *ctl = controller_.get();
    const auto failure = c.failure;
    // Written out instead of using slowTransfer, because this transfer may have to end by throwing
    // the row's failure once the gate opens.
    controller_->transfer = [gate, ctl, failure](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        ctl->report(0.25);
        while (!*gate) {
            co_await Clock::instance().sleep(100ms);
            co_await control->checkpoint();
        }
        if (failure) throw SpeechModelDownloadFailure(*failure);
    };
    armed();
    ASSERT_TRUE(service_->transferRunning());
    // A failure is released by opening the gate. For the user's cancel the gate stays shut, so the
    // transfer cannot finish by itself and has to be stopped.
    if (c.failure) {
        *gate = true;
    } else {
        auto cancelling = start(downloads_->cancel());  // the user's cancel, from the settings
    }
    run(6s);
    EXPECT_FALSE(service_->transferRunning());
    ASSERT_EQ(actions(), (QStringList{"started", c.expected}));
    // The controller had reported 0.25 before the end, which the closing event gives as 25
    // percent.
    EXPECT_EQ(events_[1].value("percent").toDouble(), 25.0);
    EXPECT_EQ(prefs_->getInt(NemotronModelRepairService::kFailuresKey), c.failuresAfter);
}

// Verify and unknown failures and the user's cancel raise the count from 0 to 1; network and disk
// leave it at 0. By the admission table a count of 2 under the same version stops repairs, so one
// more counted outcome would reach the cap.
const OutcomeCase kOutcomes[] = {
    {"verify", DesktopSpeechDownloadReason::Verify, "failed:verify", 1},
    {"unknown", DesktopSpeechDownloadReason::Unknown, "failed:unknown", 1},
    {"network", DesktopSpeechDownloadReason::Network, "failed:network", 0},
    {"disk", DesktopSpeechDownloadReason::Disk, "failed:disk", 0},
    {"user_cancel", std::nullopt, "cancelled", 1},
};
INSTANTIATE_TEST_SUITE_P(DesktopSpeech, NemotronRepairOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NemotronRepairFixture, TheServicesOwnCancelsNeverCount) {
    struct Stop {
        const char *name;
        std::function<void(NemotronRepairFixture &)> act;
    };
    // Two entries change what the service will be told and then send the notice; for the sign-out
    // and the connectivity error the call itself is the stop.
    const Stop stops[] = {
        {"provider_change", [](NemotronRepairFixture &f) { f.provider_ = "whisper"; f.service_->providerChanged(); }},
        {"sign_out", [](NemotronRepairFixture &f) { f.service_->accountChanged(false); }},
        {"metered_network", [](NemotronRepairFixture &f) { f.policy_ = {{"unmetered", false}}; f.service_->networkChanged(); }},
        {"connectivity_error", [](NemotronRepairFixture &f) { f.service_->connectivityFailed(); }},
    };
    // One fixture serves all passes, so the events, provider, policy and installed flag are put
    // back first. The preferences are kept, so the zero count checked below covers the earlier
    // passes too.
    for (const Stop &s : stops) {
        SCOPED_TRACE(s.name);
        events_.clear();
        provider_ = "nemotron";
        policy_ = {{"unmetered", true}};
        controller_->installed = false;
        // Nothing holds on to this gate to open it, so the transfer cannot complete and its end
        // must be a cancel.
        slowTransfer(std::make_shared<bool>(false));
        armed();
        ASSERT_TRUE(service_->transferRunning());
        s.act(*this);
        run(6s);
        EXPECT_FALSE(service_->transferRunning());
        // The comparison stops after two entries, so an event that follows the cancel, such as a
        // new refusal, does not fail the pass.
        EXPECT_EQ(actions().mid(0, 2), (QStringList{"started", "cancelled"}));
        EXPECT_EQ(prefs_->getInt(NemotronModelRepairService::kFailuresKey), 0);
        // Disposal gets its time before the service is destroyed; the next pass builds another
        // one, and after the last pass TearDown finds service_ empty.
        auto disposing = start(service_->dispose());
        run(1s);
        service_.reset();
    }
}

TEST_F(NemotronRepairFixture, ASessionPausesTheRepairWithoutCancellingIt) {
    auto gate = std::make_shared<bool>(false);
    slowTransfer(gate);
    armed();
    ASSERT_TRUE(service_->transferRunning());
    session_.setActive(true);
    // The download service was given session_ directly, but the repair service has no subscription
    // here and must be told.
    service_->sessionChanged();
    run(2s);
    EXPECT_TRUE(service_->transferRunning()) << "the unmetered repair only waits for the session";
    session_.setActive(false);
    service_->sessionChanged();
    // The gate is still shut during this second, so the resume is recorded before the transfer can
    // complete.
    run(1s);
    *gate = true;
    run(1s);
    EXPECT_EQ(actions(), (QStringList{"started", "paused", "resumed", "completed"}));
    EXPECT_EQ(downloads_->snapshot().pauseCount, 1);
}

TEST_F(NemotronRepairFixture, ABusyDownloadServiceIsJoinedForTheSameModelAndSkippedForAnother) {
    auto gate = std::make_shared<bool>(false);
    slowTransfer(gate);
    make();
    service_->start();
    // The settings started the same model's download just before the repair was armed.
    auto users = start(downloads_->download(Target::NemotronEnglish, DesktopSpeechTrigger::SettingsRestart));
    // The repair falls due while the user's transfer is still held by its gate.
    run(NemotronModelRepairService::kArmDelay);
    EXPECT_TRUE(events_.empty()) << "joined, nothing of its own";
    *gate = true;
    run(1s);
    EXPECT_TRUE(users->done);
    // Still one download: the repair attached itself to the user's transfer instead of starting a
    // second.
    EXPECT_EQ(controller_->downloads, 1);

    // Another model is on the way: skipped as busy, once.
    auto whisper = std::make_shared<ScriptedController>();
    auto whisperGate = std::make_shared<bool>(false);
    whisper->transfer = [whisperGate](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        while (!*whisperGate) {
            co_await Clock::instance().sleep(100ms);
            co_await control->checkpoint();
        }
    };
    // The service points to the old download service, so it has to go before downloads_ is
    // replaced.
    service_.reset();
    downloads_ = std::make_unique<DesktopSpeechDownloads>(
        DesktopSpeechDownloadControllers{{Target::NemotronEnglish, controller_}, {Target::WhisperLarge, whisper}}, &session_);
    // The first half left the model installed, and a complete install ends the evaluation
    // silently, so no busy event would appear.
    controller_->installed = false;
    auto large = start(downloads_->download(Target::WhisperLarge, DesktopSpeechTrigger::SettingsRestart));
    armed();
    EXPECT_EQ(actions(), QStringList{"skipped:manager_busy"});
    *whisperGate = true;
    // Lets the large model's transfer finish while its controller and task are still alive.
    run(1s);
}

TEST_F(NemotronRepairFixture, WithoutItsPlatformTheServiceNeverStarts) {
    supported_ = false;
    make();
    // Counted after construction and before start, so the comparison below shows that neither
    // start nor the later notices left a timer behind, even after twice the arming delay.
    const int timers = clock_->pendingTimers();
    service_->start();
    run(2min);
    service_->networkChanged();
    service_->sessionChanged();
    run(1s);
    EXPECT_FALSE(service_->isStarted());
    EXPECT_EQ(clock_->pendingTimers(), timers);
    EXPECT_EQ(controller_->storageChecks, 0);
    EXPECT_TRUE(events_.empty());
}

TEST_F(NemotronRepairFixture, AFailureInsideTheEvaluationIsDeferredWithItsTypeName) {
    rozi::test::ScopedLogCapture logs;
    prefs_.reset();  // the preferences are unreadable
    auto e = environment();
    // Replaces one function of the usual script so that the exception rises inside the evaluation.
    // The service is built by hand because make() would take a fresh, unchanged script.
    e.preferences = []() -> PreferencesStore * { throw std::runtime_error("store gone"); };
    service_ = std::make_unique<NemotronModelRepairService>(downloads_->controllers(), downloads_.get(),
                                                            std::make_unique<ScriptedSurroundings>(std::move(e)));
    service_->start();
    run(NemotronModelRepairService::kArmDelay);
    EXPECT_TRUE(logs->contains(QStringLiteral("[NemotronModelRepair] Admission deferred (")));
    // The error ends in the log: it starts no transfer and is not reported as a health event.
    EXPECT_EQ(controller_->downloads, 0);
    EXPECT_TRUE(events_.empty());
}

}  // namespace
