// The managed default speech engine: a run decides the target for the meeting language, installs it
// through the desktop downloads and switches the stored choice once installed, never during a
// session; a failed target is retried once at launch, a declined one never again, and the user's
// own choice or a sign-out ends the run.
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_download_presenter.h"
#include "features/speech/models/model_upgrade_prompt_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "model_upgrade_surroundings_twin.h"
#include "speech_download_twins.h"
#include "core/config/settings.h"

#include <QTemporaryDir>

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace speech_twins;
using State = DesktopSpeechDefaultState;
using Target = DesktopSpeechTarget;
using Reason = DesktopSpeechDownloadReason;

// Keeps the stored language apart from the cached one. The cached one starts empty and is filled
// when readMeetingLanguage runs, which copies whatever is stored, an empty value included. The
// fixture keeps one account across launches, so a later launch starts with the language cached by
// the one before it until the next read.
class FakeAccount : public SpeechDefaultAccount {
public:
    std::optional<QString> userId() const override { return uid; }
    std::optional<QString> cachedMeetingLanguage() const override { return cached; }
    QString appLanguage() const override { return app; }
    QCoro::Task<std::optional<QString>> readMeetingLanguage() override {
        cached = stored;
        co_return std::optional<QString>(stored);  // a copy: the member must stay
    }
    void changeMeetingLanguage(const QString &language) {
        stored = cached = language;
        emit languagesChanged();
    }
    std::optional<QString> uid = QStringLiteral("user-1");
    std::optional<QString> stored = QStringLiteral("pl");
    std::optional<QString> cached;
    QString app = QStringLiteral("en");
};

// The service whose install check reads the scripted controller in place of the engines' models.
class ScriptedInstallService : public DesktopSpeechDefaultService {
public:
    // Shares the controller with the test and with the downloads, so the install check and the
    // transfer work on the same installed flag.
    ScriptedInstallService(Dependencies deps, std::shared_ptr<ScriptedController> controller)
        : DesktopSpeechDefaultService(std::move(deps)), controller_(std::move(controller)) {}

protected:
    // The target is ignored: the fixture registers a controller for the large Whisper model alone,
    // so one flag is enough. It is read at the time of each call, so a change made during a run is
    // seen by the next check.
    QCoro::Task<bool> isInstalled(DesktopSpeechTarget) override { co_return controller_->installed; }

private:
    std::shared_ptr<ScriptedController> controller_;
};

// Stands in for the stored engine choice. The fixture holds it outside newLaunch, so an engine the
// service switched to is still selected at the next launch.
struct FakeProviders : SpeechProviderSelection {
    QString selectedProviderId() const override { return id; }
    void setSelectedProviderId(const QString &value) override { id = value; }
    QString id = QStringLiteral("whisper");
};

// One health record as the service reported it, kept in order of arrival.
struct Event {
    QString kind;
    QVariantMap data;
};

// Splits its members by lifetime. The directory, keychain, session, account and providers live for
// the whole test, while newLaunch rebuilds the store, settings, controller, downloads and service.
// What a second launch still knows has therefore come through the preferences file or one of those
// lasting fakes.
class DesktopSpeechDefaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        newLaunch();
    }

    // A fresh application start on the same preferences and keychain.
    void newLaunch() {
        // The service goes first because it holds plain pointers to the downloads and the
        // settings, both of which are replaced below. In the same way the old settings are
        // replaced before the store they were initialised with.
        service_.reset();
        downloads_.reset();
        settings_ = std::make_unique<Settings>();
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("preferences.json"));
        settings_->init(store_.get());
        controller_ = std::make_shared<ScriptedController>();
        // The flag is copied here and nowhere else, and SetUp has already done one launch with it
        // false. A test that sets installed_ must call newLaunch afterwards, or the controller
        // keeps the old value.
        controller_->installed = installed_;
        // With a single controller registered, a request for another target has nothing to run it.
        downloads_ = std::make_unique<DesktopSpeechDownloads>(
            DesktopSpeechDownloadControllers{{Target::WhisperLarge, controller_}}, &session_);
        DesktopSpeechDefaultService::Dependencies deps;
        deps.downloads = downloads_.get();
        deps.providers = providers_;
        deps.secureStorage = &keychain_;
        deps.session = &session_;
        deps.account = &account_;
        deps.settings = settings_.get();
        deps.platform = {true, true, true, 15, false, true};  // this build: Nemotron off
        deps.recordHealth = [this](const QString &kind, const QVariantMap &data) { events_.push_back({kind, data}); };
        service_ = std::make_unique<ScriptedInstallService>(deps, controller_);
        // Records a state when it differs from the last one, so repeated snapshots of one state,
        // such as progress reports, collapse into a single entry and tests can compare the whole
        // path.
        QObject::connect(service_.get(), &DesktopSpeechDefaultService::snapshotChanged, [this] {
            if (states_.empty() || states_.back() != service_->snapshot().state) states_.push_back(service_->snapshot().state);
        });
        // Cleared last, so the lists hold what the coming launch publishes and nothing from the
        // previous one or from the construction above.
        states_.clear();
        events_.clear();
    }
    // Runs what is due without moving virtual time. One flush can make further steps due, hence
    // the repetition. A transfer sleeping for a second stays asleep here and needs
    // clock_->advance.
    void settle() {
        for (int i = 0; i < 5; ++i) clock_->flush();
    }
    // The returned outcome may still be unfinished: with a transfer that waits on a gate, the run
    // is suspended in the download when this returns. Tests that expect an end check done
    // themselves.
    std::shared_ptr<Outcome> launch() {
        auto out = start(service_->dashboardReady());
        settle();
        return out;
    }
    std::vector<QVariantMap> eventsOf(const QString &kind) const {
        std::vector<QVariantMap> out;
        for (const Event &e : events_)
            if (e.kind == kind) out.push_back(e.data);
        return out;
    }

    // Declared first, so virtual time is in place before the members below are built and outlasts
    // them when they are destroyed in reverse order.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    InMemorySecureStorage keychain_;
    FakeSession session_;
    FakeAccount account_;
    std::shared_ptr<FakeProviders> providers_ = std::make_shared<FakeProviders>();
    bool installed_ = false;
    std::unique_ptr<PreferencesStore> store_;
    std::unique_ptr<Settings> settings_;
    std::shared_ptr<ScriptedController> controller_;
    std::unique_ptr<DesktopSpeechDownloads> downloads_;
    std::unique_ptr<DesktopSpeechDefaultService> service_;
    std::vector<State> states_;
    std::vector<Event> events_;
};

// On the platform set in newLaunch, "pl" leads to the large Whisper model, while "de" and "auto"
// find no target the device may run. The reported event is compared as well as the snapshot, since
// it carries the decision as text.
TEST_F(DesktopSpeechDefaultFixture, TheMeetingLanguageDecidesTheTargetOnThisBuildsGates) {
    struct Case {
        const char *meeting;
        Target target;
        DesktopSpeechEligibility eligibility;
    };
    const Case cases[] = {
        {"pl", Target::WhisperLarge, DesktopSpeechEligibility::Managed},
        {"de", Target::None, DesktopSpeechEligibility::IneligibleDevice},
        {"auto", Target::None, DesktopSpeechEligibility::IneligibleDevice},
    };
    // With the model already present, the "pl" case ends without a transfer, so the loop is about
    // the decision alone.
    installed_ = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meeting);
        account_.stored = QString::fromLatin1(c.meeting);
        newLaunch();
        launch();
        const auto evaluated = eventsOf("speech_default_evaluated");
        // newLaunch empties the event list, so exactly one evaluation per launch is expected, not
        // one more for each case.
        ASSERT_EQ(evaluated.size(), 1u);
        EXPECT_EQ(evaluated[0]["target"], enumText(kDesktopSpeechTargetText, c.target));
        EXPECT_EQ(evaluated[0]["eligibility"], enumText(kDesktopSpeechEligibilityText, c.eligibility));
    }
    // The cached language still holds "auto" from the last case. The read copies the empty stored
    // value over it, which is what leaves the service without a language.
    account_.stored.reset();  // no meeting language known
    newLaunch();
    launch();
    EXPECT_EQ(service_->snapshot().eligibility, DesktopSpeechEligibility::NoLanguage);
}

// Starts from another engine so that the switch has something to change: the managed flag, the
// model type and the selected engine must all be written, and the event must name both engines.
TEST_F(DesktopSpeechDefaultFixture, AnInstalledTargetIsSwitchedToWithoutATransfer) {
    installed_ = true;
    providers_->id = "deepgram";
    newLaunch();
    auto out = launch();
    ASSERT_TRUE(out->done);
    // Downloading is missing from the path because the install check succeeds before a transfer is
    // considered.
    EXPECT_EQ(states_, (std::vector<State>{State::Idle, State::Verifying, State::Done}));
    EXPECT_EQ(controller_->downloads, 0);
    // Read from the store rather than from the settings object, so the check covers the value
    // under the key that the next launch will load.
    EXPECT_EQ(store_->getBool("desktop_speech_default_managed"), true);
    EXPECT_EQ(store_->getString("macos_model_type"), "MacOsModelType.large");
    EXPECT_EQ(providers_->id, "whisper");
    EXPECT_TRUE(service_->managedDefault());
    const auto switched = eventsOf("speech_default_switched");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0]["fromEngine"], "deepgram");
    EXPECT_EQ(switched[0]["toEngine"], "whisper");
    EXPECT_EQ(switched[0]["deferredForSession"], false);

    // The next launch finds the large model already chosen.
    newLaunch();
    launch();
    EXPECT_EQ(service_->snapshot().eligibility, DesktopSpeechEligibility::AlreadyOnTarget);
    EXPECT_TRUE(eventsOf("speech_default_switched").empty());
}

// Separates the end of the transfer from the switch. The data arrives while a session is
// initializing, so the run waits in Verifying and changes the stored model after the session has
// gone.
TEST_F(DesktopSpeechDefaultFixture, ADownloadFinishedDuringASessionSwitchesAfterIt) {
    auto gate = std::make_shared<AsyncEvent>();
    // The captured gate lives in the lambda object, not in the coroutine frame, so the lambda has
    // to stay in place until the suspended transfer has finished.
    controller_->transfer = [gate](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> { co_await *gate; };
    auto out = launch();
    EXPECT_EQ(service_->snapshot().state, State::Downloading);
    EXPECT_TRUE(service_->downloadInFlight());
    // Set before the gate opens. In the other order the run could verify and switch before it saw
    // a session. An initializing session holds the switch just as an active one would.
    session_.initializing = true;  // the session starts right as the data has arrived
    gate->set();
    settle();
    EXPECT_EQ(service_->snapshot().state, State::Verifying);
    EXPECT_EQ(store_->getString("macos_model_type"), std::nullopt);  // nothing switched during the session
    session_.initializing = false;
    // Assigning the field tells nobody, so the signal is emitted by hand to wake the waiting run.
    emit session_.changed();
    settle();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(service_->snapshot().state, State::Done);
    EXPECT_EQ(store_->getString("macos_model_type"), "MacOsModelType.large");
    const auto switched = eventsOf("speech_default_switched");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0]["deferredForSession"], true);
    QStringList actions;
    for (const auto &e : eventsOf("model_download")) actions << e["action"].toString();
    EXPECT_EQ(actions, (QStringList{"started", "completed"}));
}

// The first launch fails and stores the failure with launchRetryUsed false. The second spends the
// retry and sets it to true. The third starts no transfer but still shows Failed and Network,
// taken from the stored record.
TEST_F(DesktopSpeechDefaultFixture, AFailedTargetIsRetriedOnceAtLaunchThenReportedWithoutATransfer) {
    // The co_return after the throw is what makes this lambda a coroutine. The exception is then
    // delivered through the task to whoever awaits it, instead of leaving the call itself.
    auto failing = [](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> {
        throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Network);
        co_return;
    };
    int transfers = 0;
    for (int launchNo = 1; launchNo <= 3; ++launchNo) {
        SCOPED_TRACE(launchNo);
        newLaunch();
        controller_->transfer = failing;
        launch();
        // Each launch has a new controller, so its counter covers that launch alone and the sum is
        // 1 + 1 + 0 = 2.
        transfers += controller_->downloads;
        EXPECT_EQ(service_->snapshot().state, State::Failed);
        EXPECT_EQ(service_->snapshot().reason, Reason::Network);
        const auto failure = settings_->desktopSpeechDefaultFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->target, Target::WhisperLarge);
        EXPECT_EQ(failure->launchRetryUsed, launchNo >= 2);
    }
    EXPECT_EQ(transfers, 2);  // the third launch did not download

    // A retry from the settings tries again.
    controller_->transfer = nullptr;
    // An explicit retry does not depend on the launch retry, which is used up by now, and its
    // success removes the stored failure.
    auto retried = start(service_->retry());
    settle();
    ASSERT_TRUE(retried->done);
    EXPECT_EQ(service_->snapshot().state, State::Done);
    EXPECT_FALSE(settings_->desktopSpeechDefaultFailure());
}

// Cancelling stores the target as declined in the settings, and the next launch reads it back: the
// state is Cancelled again and the new controller counts no download.
TEST_F(DesktopSpeechDefaultFixture, ADeclinedTargetIsNeverFetchedAgain) {
    controller_->transfer = [](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        for (;;) {
            auto step = control->checkpoint();
            co_await std::move(step);
            co_await Clock::instance().sleep(1s);
        }
    };
    launch();
    EXPECT_EQ(service_->snapshot().state, State::Downloading);
    auto declined = start(service_->cancel());
    // The transfer notices the cancellation at its next checkpoint, up to one second away behind
    // the sleep. Without moving the clock, cancel would still be waiting.
    clock_->advance(2s);
    ASSERT_TRUE(declined->done);
    EXPECT_FALSE(declined->error);
    EXPECT_EQ(service_->snapshot().state, State::Cancelled);
    EXPECT_FALSE(downloads_->busy());
    EXPECT_EQ(settings_->desktopSpeechDefaultDeclined(), std::set<Target>{Target::WhisperLarge});

    newLaunch();
    launch();
    EXPECT_EQ(service_->snapshot().state, State::Cancelled);
    EXPECT_EQ(controller_->downloads, 0);

    // Only a restart from the settings brings it back.
    auto restarted = start(service_->restartFromSettings());
    settle();
    ASSERT_TRUE(restarted->done);
    // The controller belongs to the second launch and has no scripted transfer, so the restart
    // runs to its end and the count is its single download.
    EXPECT_EQ(controller_->downloads, 1);
    EXPECT_TRUE(settings_->desktopSpeechDefaultDeclined().empty());
}

// Two ways to end a running transfer from outside: the user starts choosing an engine, or signs
// out. Both wait for the transfer to reach a checkpoint, hence the two seconds of virtual time
// after each.
TEST_F(DesktopSpeechDefaultFixture, TheUsersOwnChoiceOrASignOutEndsTheRun) {
    auto endless = [](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        for (;;) {
            auto step = control->checkpoint();
            co_await std::move(step);
            co_await Clock::instance().sleep(1s);
        }
    };
    controller_->transfer = endless;
    launch();
    auto chosen = start(service_->explicitSelectionStarted());
    clock_->advance(2s);
    ASSERT_TRUE(chosen->done);
    EXPECT_EQ(service_->snapshot().eligibility, DesktopSpeechEligibility::ExplicitProvider);
    EXPECT_FALSE(downloads_->busy());
    // Starting a selection stops the run, and publishing it is the step after which the managed
    // flag is stored as false. The session start that follows must leave that flag alone.
    service_->explicitProviderPublished();
    settle();
    EXPECT_EQ(store_->getBool("desktop_speech_default_managed"), false);
    auto prepared = start(service_->prepareSessionStart());
    settle();
    EXPECT_TRUE(prepared->done);
    EXPECT_FALSE(service_->managedDefault());  // not turned back on

    newLaunch();
    controller_->transfer = endless;
    launch();
    EXPECT_EQ(service_->snapshot().eligibility, DesktopSpeechEligibility::Managed);  // no choice was stored
    EXPECT_TRUE(downloads_->busy());
    // The fake account keeps its uid. The service learns of the sign-out through this call alone.
    auto signedOut = start(service_->onAuthChanged(std::nullopt));
    clock_->advance(2s);
    ASSERT_TRUE(signedOut->done);
    EXPECT_EQ(service_->snapshot().state, State::Cancelled);
    EXPECT_FALSE(downloads_->busy());
    auto again = start(service_->dashboardReady());  // nobody signed in: nothing starts
    settle();
    EXPECT_TRUE(again->done);
    // Still the one download begun by this launch; neither the refused start nor the sign-out
    // added another.
    EXPECT_EQ(controller_->downloads, 1);
    auto same = start(service_->onAuthChanged(std::nullopt));  // no change: nothing happens
    settle();
    EXPECT_TRUE(same->done);
}

// The progress toast of a managed download: shown while downloading (with its live label), kept
// away during a session, replaced by the failure toast with Retry; a toast the user closed stays
// away for the rest of that download, until a new failure arrives.
TEST_F(DesktopSpeechDefaultFixture, TheDownloadToastFollowsTheManagedDownload) {
    // One toast as it was requested, with its callbacks kept so that the test can press the button
    // or close the toast itself.
    struct Shown {
        QString title;
        ToastType type;
        QString action;
        std::function<void()> onAction;
        std::function<void()> onDismiss;
    };
    // The scripted functions below capture these lists by reference. The presenter is declared
    // after them and so is destroyed first.
    std::vector<Shown> shown;
    QStringList dismissed;
    speech_twins::ToastsScript toasts;
    toasts.show = [&](const QString &title, ToastType type, ToastOptions options) -> std::optional<QString> {
        shown.push_back({title, type, options.actionLabel, options.onAction, options.onDismiss});
        // The toast is stored before its id is made, so the first is "toast-1" and the size of the
        // list gives the id of the latest one.
        return QStringLiteral("toast-%1").arg(shown.size());
    };
    toasts.dismiss = [&](const QString &id) { dismissed << id; };
    auto presenter = std::make_unique<DesktopSpeechDownloadPresenter>(service_.get(), &session_, true, toasts);
    // Without a toast interface the constructor throws, so no second presenter exists beside the
    // first.
    EXPECT_THROW(DesktopSpeechDownloadPresenter(service_.get(), &session_, true, nullptr), std::invalid_argument);

    auto fail = std::make_shared<bool>(false);
    auto gate = std::make_shared<AsyncEvent>();
    // A plain pointer, because the lambda is stored inside the controller: a shared pointer
    // captured there would keep the controller alive through itself.
    auto *ctl = controller_.get();
    // Reports progress once, then waits. The failure flag is read after the gate, so the test can
    // decide how the transfer ends while it is already running.
    controller_->transfer = [gate, fail, ctl](std::shared_ptr<SpeechModelDownloadControl> control) -> QCoro::Task<void> {
        auto step = control->checkpoint();
        co_await std::move(step);
        ctl->report(0.426);
        co_await *gate;
        if (*fail) throw std::runtime_error("network is unreachable");
    };
    // The coroutine steps go first and Qt's queue second, so events posted by those steps are
    // handled within the same turn.
    auto turn = [this] {
        settle();
        QCoreApplication::processEvents();
    };
    auto run = launch();
    turn();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Downloading improved transcription");
    EXPECT_EQ(shown[0].action, "Cancel");
    // The reported fraction 0.426 is 42.6 percent and is shown rounded, as 43%.
    EXPECT_EQ(presenter->progress().progress().label, "43% of 900 MB");
    EXPECT_EQ(presenter->toastId(), "toast-1");

    session_.setActive(true);
    turn();
    EXPECT_EQ(presenter->toastId(), std::nullopt) << "no toast during a session";
    EXPECT_EQ(dismissed, QStringList{"toast-1"});
    session_.setActive(false);
    turn();
    EXPECT_EQ(presenter->toastId(), QStringLiteral("toast-%1").arg(shown.size())) << "back after the session";

    // Closed by the user: nothing more for this download.
    const size_t before = shown.size();
    // Plays the user's close through the callback handed over with the toast. Reading the progress
    // and taking another turn must not bring the toast back.
    shown.back().onDismiss();
    presenter->progress();
    turn();
    EXPECT_EQ(shown.size(), before);
    EXPECT_EQ(presenter->toastId(), std::nullopt);

    // A failure is new: its toast shows with Retry.
    *fail = true;
    // The flag is set before the gate opens, since the transfer reads it as soon as it wakes. Its
    // plain runtime_error, which carries no download reason, must still end the run as Failed.
    gate->set();
    turn();
    ASSERT_EQ(service_->snapshot().state, State::Failed);
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, "Download didn't finish");
    EXPECT_EQ(shown.back().type, ToastType::Error);
    EXPECT_EQ(shown.back().action, "Retry");

    presenter->dispose();
    EXPECT_EQ(presenter->toastId(), std::nullopt);
    // Disposing takes down the toast that is still showing, here the failure toast, the last one
    // shown.
    EXPECT_EQ(dismissed.back(), QStringLiteral("toast-%1").arg(shown.size()));
}

// A known fraction gives a rounded percentage and the size, so 0.426 of 700 MB reads "43% of 700
// MB". Without a fraction the size stands alone.
TEST(DesktopSpeechDownloadSize, SizesAndProgressTexts) {
    EXPECT_EQ(desktopSpeechDownloadSize(Target::WhisperLarge), "900 MB");
    EXPECT_EQ(desktopSpeechDownloadSize(Target::NemotronEnglish), "600 MB");
    EXPECT_EQ(desktopSpeechDownloadSize(Target::NemotronMultilingual), "700 MB");
    EXPECT_EQ(desktopSpeechDownloadProgressText(Target::NemotronMultilingual, 0.426), "43% of 700 MB");
    EXPECT_EQ(desktopSpeechDownloadProgressText(Target::WhisperLarge, std::nullopt), "900 MB");
}

// No upgrade offer while the managed default downloads a model of its own.
TEST_F(DesktopSpeechDefaultFixture, NoUpgradeOfferIsShownWhileTheManagedDownloadRuns) {
    auto gate = std::make_shared<AsyncEvent>();
    controller_->transfer = [gate](std::shared_ptr<SpeechModelDownloadControl>) -> QCoro::Task<void> { co_await *gate; };
    int shown = 0;
    ModelUpgradeScript e;
    e.settings = [this] { return settings_.get(); };
    e.selectedProviderId = [this] { return providers_->id; };
    e.desktopSpeechDefault = [this] { return service_.get(); };
    e.meetingLanguage = []() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(QStringLiteral("pl")); };
    e.nemotronPromotable = [] { return false; };
    // The large model is promotable and both download checks below answer no, even during the
    // managed transfer. A withheld offer can then be traced to the managed default service.
    e.whisperLargePromotable = [] { return true; };
    e.whisperDownloading = [] { return false; };
    e.nemotronDownloading = [](const QString &) { return false; };
    e.presentPrompt = [&shown](PromotedModel) -> QCoro::Task<std::optional<ModelPromptResult>> {
        ++shown;
        co_return std::nullopt;
    };
    ModelUpgradePromptService prompts(std::make_unique<ScriptedModelUpgradeSurroundings>(e));
    // The outer optional tells whether the task has answered, the inner one whether it recommends
    // a model. An unanswered request is thereby kept apart from the answer "no model".
    auto offer = [&]() -> std::optional<std::optional<PromotedModel>> {
        std::optional<std::optional<PromotedModel>> out;
        // Takes its data as parameters and captures nothing: parameters are copied into the
        // coroutine frame, whereas captures would vanish with this lambda when offer returns.
        auto asking = [](ModelUpgradePromptService *p, std::optional<std::optional<PromotedModel>> *into) -> QCoro::Task<void> {
            auto recommending = p->recommendedModel(true);
            *into = co_await std::move(recommending);
        };
        auto done = start(asking(&prompts, &out));
        settle();
        EXPECT_TRUE(done->done) << "the recommendation settles before its answer is read";
        return out;
    };
    EXPECT_EQ(offer(), std::optional<std::optional<PromotedModel>>(PromotedModel::WhisperLarge)) << "before the launch";

    auto run = launch();
    ASSERT_TRUE(service_->downloadInFlight());
    // std::in_place builds an outer optional that holds an empty inner one. A bare std::nullopt
    // would mean that no answer had arrived.
    EXPECT_EQ(offer(), std::optional<std::optional<PromotedModel>>(std::in_place, std::nullopt));
    // The lambda is a temporary that is gone after this statement, so the service is passed as an
    // argument, which the coroutine frame keeps.
    auto showing = start([](ModelUpgradePromptService *p) -> QCoro::Task<void> {
        auto s = p->showPrompt(PromotedModel::WhisperLarge);
        co_await std::move(s);
    }(&prompts));
    settle();
    EXPECT_TRUE(showing->done);
    EXPECT_EQ(shown, 0);

    gate->set();
    settle();
    EXPECT_FALSE(service_->downloadInFlight());
    auto after = start([](ModelUpgradePromptService *p) -> QCoro::Task<void> {
        auto s = p->showPrompt(PromotedModel::WhisperLarge);
        co_await std::move(s);
    }(&prompts));
    settle();
    // The same call that showed nothing during the transfer now reaches the prompt, which moves
    // the count from 0 to 1.
    EXPECT_EQ(shown, 1);
}

}  // namespace
