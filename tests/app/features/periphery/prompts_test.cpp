// The engagement prompts on virtual time against the loopback cloud: the shared throttle, the
// review request's thresholds and its cross-device reservation, and the referral invitation's
// share; the account and the profile database as the App reads them.
#include "cloud_fixture.h"
#include "runtime/preferences_store.h"
#include "features/cloud/firestore_service.h"
#include "features/periphery/modal_prompt_host.h"
#include "features/periphery/prompt_throttle.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/config/deployment_config.h"
#include "shell/prompt_cloud_wiring.h"

#include "support/engagement_prompt_twin.h"
#include "support/log_capture.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------------------------ throttle

TEST(AppPeripheryPromptThrottle, LetsOnePromptThroughEveryFiveMinutes) {
    // Time moves only through advance() here, so both sides of the 300-second limit can be hit
    // exactly.
    ScopedVirtualClock clock;
    PromptThrottle throttle;
    EXPECT_TRUE(throttle.tryMark());
    clock->advance(299s);
    EXPECT_FALSE(throttle.tryMark());  // a refused mark does not move the slot
    // 299 s plus 1 s makes 300 s since the first mark. Had the refused try moved the slot, only 1
    // s would have passed and this mark would be refused as well.
    clock->advance(1s);
    EXPECT_TRUE(throttle.tryMark());
}

// A wall clock the test sets, backwards too.
class SettableClock final : public Clock {
public:
    // The throttle has to follow this reading. The test sets now_ directly, forwards or backwards,
    // which advance() on a virtual clock is not used for here.
    QDateTime now() const override { return now_; }
    // Held at zero: a throttle that measured its interval on the monotonic clock would see no time
    // pass and refuse the mark that the test expects at 300 s.
    qint64 monotonicMs() const override { return 0; }
    // Timers come from an inner virtual clock that nobody advances, so setting now_ by hand does
    // not fire them.
    ClockTimer *createTimer(QObject *parent) override { return timers_.createTimer(parent); }
    QDateTime now_ = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    VirtualClock timers_;
};

// The slot must hold while the clock reads earlier than the mark. At one hour back the elapsed
// time is -3600 s, which has to count as less than 300 s, not as a mark that has run out.
TEST(AppPeripheryPromptThrottle, AWallClockSetBackHoldsTheSlot) {
    SettableClock clock;
    Clock::setInstance(&clock);
    PromptThrottle throttle;
    const QDateTime marked = clock.now_;
    EXPECT_TRUE(throttle.tryMark());
    // The mark now lies an hour in the future. Both refused tries that follow must leave it where
    // it is.
    clock.now_ = marked.addSecs(-3600);
    EXPECT_FALSE(throttle.tryMark());
    clock.now_ = marked.addSecs(299);
    EXPECT_FALSE(throttle.tryMark());
    // Exactly 300 s after the first mark. If either refused try had moved the slot to its own
    // time, the result here would depend on that time and not on the first mark.
    clock.now_ = marked.addSecs(300);
    EXPECT_TRUE(throttle.tryMark());
    // The installed clock is a local of this test, so the global pointer has to be cleared before
    // the test returns and the object goes away.
    Clock::setInstance(nullptr);
}

// ------------------------------------------------------------------------------ the prompts

class AppPeripheryPrompts : public CloudFixture {
protected:
    // The order counts. The preferences and the app are installed before the services that use
    // them are reset, and the sign-in comes before initialize(), which needs the uid.
    void SetUp() override {
        CloudFixture::SetUp();
        // The fixture keeps ownership; the global instance is a plain pointer into prefs_ and is
        // cleared in TearDown().
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        RegionalFirestoreService::setApp(app_.get());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        uid_ = signIn(*app_, "ria@example.com");
        // Runs to its end here, so that the regional service is ready for this uid before a test
        // body starts.
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    }
    // The global services are reset first, and then the pointers to the app and the preferences
    // are cleared. Both objects are members and die with the fixture after this method, so no
    // global may still point at them.
    void TearDown() override {
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    // Runs a prompt to its end. Virtual time stands still meanwhile: the loopback cloud answers
    // for real, and no wait of the prompts may depend on the clock moving.
    template <typename T>
    T advancing(QCoro::Task<T> task) {
        return run(std::move(task));
    }

    // Builds the surroundings of a prompt service from the fixture's own fields. The callbacks
    // capture this fixture, so a service made with them must end before it does; the tests keep
    // their services as locals.
    PromptEnvironmentTwin::Script environment() {
        PromptEnvironmentTwin::Script e;
        e.cloud = &appPromptCloud();
        // Read at each call, so a test can change sessions_ between two runs of the same service.
        e.sessionCount = [this]() -> QCoro::Task<int> { co_return sessions_; };
        // The overlay question is asked after the service's own checks and before it reserves the
        // ask. That makes it the place to slip in what another device does meanwhile. The answer
        // is false in every case, so the overlay itself never holds a prompt back.
        e.blockingOverlayVisible = [this] {
            if (beforeReservation_) beforeReservation_();
            return false;
        };
        // Keeps the feature and the event as one text, such as "rating:rating_prompt_shown", and
        // drops the parameters.
        e.telemetry = [this](const QString &feature, const QString &event, const QVariantMap &) {
            telemetry_ << feature + ":" + event;
        };
        return e;
    }
    // Counts back from the installed clock and not from the system's time, so an age of 30 days
    // stays exactly 30 days while the virtual clock stands still.
    Value daysAgo(int days) const { return Value(Timestamp::fromDateTime(Clock::instance().now().addDays(-days))); }
    // Writes into the loopback cloud directly and not through the app's client, so it can also
    // stand for a write by another device.
    void putProfile(const Map &fields) { cloud_.putDocument(QStringLiteral("(default)"), "users/" + uid_, fields); }
    // A missing document reads as an empty map, so a lookup in it gives an empty value and the
    // expectation fails with a plain message.
    Map profile() const {
        return cloud_.document(QStringLiteral("(default)"), "users/" + uid_).value_or(Map{});
    }

    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    // The default is the review's threshold and lies above the invitation's 20, so a test that
    // leaves it alone is not held back by the session count.
    int sessions_ = 25;
    // Empty unless a test sets it; the overlay check then just answers false.
    std::function<void()> beforeReservation_;
    QStringList telemetry_;
};

// Tests both limits from the allowed side, 25 sessions and an answer exactly 30 days old, and the
// session limit from the refused side with 24.
TEST_F(AppPeripheryPrompts, TheReviewIsAskedFromTwentyFiveSessionsAfterAReferralAnswerThirtyDaysOld) {
    putProfile(Map{{"referralPromptState", Value(Map{{"lastResponse", Value("maybeLater")}, {"lastPromptDate", daysAgo(30)}})}});
    int shown = 0;
    // Both runs share this throttle and no time passes between them. The run at 24 sessions must
    // therefore leave the slot free, or the run at 25 would show nothing.
    PromptThrottle throttle;
    RatingPromptTwin::Script d;
    d.environment = environment();
    d.showDialog = [&shown](bool) -> QCoro::Task<RatingPromptResponse> {
        ++shown;
        co_return RatingPromptResponse::maybeLater;
    };
    RatingRequestService service(throttle, std::move(d));

    sessions_ = 24;
    advancing(service.maybeShowPrompt());
    EXPECT_EQ(shown, 0);
    sessions_ = 25;
    advancing(service.maybeShowPrompt());
    EXPECT_EQ(shown, 1);
    // Read back from the cloud's document and not from the service's cache, so this proves that
    // the ask and its answer were written.
    const Map rating = profile().value(QStringLiteral("ratingState")).map();
    // The profile had no rating state before, so the first ask takes the count from nothing to 1.
    EXPECT_EQ(rating.value(QStringLiteral("g2AskCount")), Value(qint64(1)));
    EXPECT_EQ(rating.value(QStringLiteral("g2LastResponse")).toString(), QStringLiteral("maybeLater"));
    // Only the type is checked, which leaves open whose clock gave the time.
    EXPECT_EQ(rating.value(QStringLiteral("g2LastPromptDate")).type(), ValueType::Timestamp);
    // One pair of events for two runs: the run that showed nothing reported nothing.
    EXPECT_EQ(telemetry_, (QStringList{"rating:rating_prompt_shown", "rating:rating_prompt_response"}));
}

// The session count stays at its default of 25, so the referral answer is the only thing that can
// hold the review back: first it is missing, then it is one day too young.
TEST_F(AppPeripheryPrompts, TheReviewWaitsForAReferralAnswerAtLeastThirtyDaysOld) {
    PromptThrottle throttle;
    int shown = 0;
    RatingPromptTwin::Script d;
    d.environment = environment();
    d.showDialog = [&shown](bool) -> QCoro::Task<RatingPromptResponse> {
        ++shown;
        co_return RatingPromptResponse::dismissed;
    };
    RatingRequestService service(throttle, std::move(d));
    advancing(service.maybeShowPrompt());  // no referral answer recorded
    // A prompt date with no answer beside it. At 29 days it is one day short of the 30 the review
    // waits for.
    putProfile(Map{{"referralPromptState", Value(Map{{"lastPromptDate", daysAgo(29)}})}});
    advancing(service.maybeShowPrompt());
    // Covers both runs, since the counter is not reset between them.
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(throttle.tryMark());  // no slot was taken
}

// Two devices may pass the same checks at the same moment. The transaction has to decide on the
// state it reads itself, not on the one this device read earlier.
TEST_F(AppPeripheryPrompts, ASecondDevicesReservationRefusedByTheTransactionShowsNothing) {
    // At 40 days the review is due, so this device gets past its own checks and as far as the
    // reservation.
    putProfile(Map{{"referralPromptState", Value(Map{{"lastResponse", Value("shared")}, {"lastPromptDate", daysAgo(40)}})}});
    PromptThrottle throttle;
    int shown = 0;
    RatingPromptTwin::Script d;
    d.environment = environment();
    d.showDialog = [&shown](bool) -> QCoro::Task<RatingPromptResponse> {
        ++shown;
        co_return RatingPromptResponse::sure;
    };
    // Between this device's checks and its reservation, the other device reserves the ask.
    beforeReservation_ = [this] {
        // The referral part stays as old as before, so the rating state is the only thing that has
        // changed: an ask counted once and dated now.
        putProfile(Map{{"referralPromptState", Value(Map{{"lastPromptDate", daysAgo(40)}})},
                       {"ratingState", Value(Map{{"g2LastResponse", Value("dismissed")},
                                                 {"g2LastPromptDate", daysAgo(0)},
                                                 {"g2AskCount", Value(qint64(1))}})}});
    };
    rozi::test::ScopedLogCapture logs;
    RatingRequestService service(throttle, std::move(d));
    advancing(service.maybeShowPrompt());
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("Review ask reservation failed; suppressing prompt")));
    // The 1 is the other device's ask. A reservation by this device on top of it would have raised
    // the count to 2.
    EXPECT_EQ(profile().value(QStringLiteral("ratingState")).map().value(QStringLiteral("g2AskCount")), Value(qint64(1)));
    EXPECT_FALSE(throttle.tryMark());  // the slot taken by the refused ask stays taken
}

// Follows one accepted invitation through all its effects: the clipboard, the toast, the stored
// answer, the telemetry and the long cooldown after it.
TEST_F(AppPeripheryPrompts, TellAFriendCopiesTheMessageWithTheLinkAndStoresShared) {
    PromptThrottle throttle;
    QStringList toasts;
    ReferralPromptTwin::Script d;
    d.environment = environment();
    // Stands for a user who taps the share button as soon as the dialog opens.
    d.showDialog = [](int) -> QCoro::Task<ReferralPromptDialogResult> { co_return ReferralPromptDialogResult::shareTapped; };
    d.toast = [&toasts](const QString &title, const QString &description) { toasts << title << description; };
    ReferralPromptService service(throttle, std::move(d));

    // One session below the invitation's threshold of 20. The throttle is shared with the next
    // run, so this one must not take the slot either.
    sessions_ = 19;
    advancing(service.maybeShowPrompt());
    EXPECT_TRUE(toasts.isEmpty());

    sessions_ = 20;
    // Text left on the clipboard by something else could otherwise pass for the copied message.
    QGuiApplication::clipboard()->clear();
    advancing(service.maybeShowPrompt());
    // The host is taken from the deployment's configuration, so the expected link changes with it,
    // while the wording and the path are fixed here.
    const QString expected = QStringLiteral(
        "I've been using Rozi to stay on top of my meetings. It coaches me in real time, takes great notes and sends "
        "a recap after. Give it a try:\nhttps://") + DeploymentConfig::current().referralHost + QStringLiteral("/friend");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // Title and description are appended in turn, so two entries mean exactly one toast.
    EXPECT_EQ(toasts, (QStringList{"Success", "Message copied. It includes a link to get Rozi."}));
    const Map referral = profile().value(QStringLiteral("referralPromptState")).map();
    EXPECT_EQ(referral.value(QStringLiteral("lastResponse")).toString(), QStringLiteral("shared"));
    EXPECT_EQ(referral.value(QStringLiteral("lastPromptDate")).type(), ValueType::Timestamp);
    // Sharing adds an event of its own after the shown and response pair, and the order is part of
    // the expectation.
    EXPECT_EQ(telemetry_, (QStringList{"referral_prompt:referral_prompt_shown", "referral_prompt:referral_prompt_response",
                                       "referral_prompt:referral_shared"}));

    // Shared: the invitation stays away for 180 days.
    toasts.clear();
    // One day short of the 180. The throttle's five minutes are long over and the session count
    // still suffices, so only the cooldown after sharing can hold the invitation back.
    clock_->advance(std::chrono::hours(24 * 179));
    advancing(service.maybeShowPrompt());
    EXPECT_TRUE(toasts.isEmpty());
}

// A state that cannot be read must not count as "never asked", or a damaged record would bring the
// invitation up again. With 25 sessions and a free slot, the shape is all that stands in the way.
TEST_F(AppPeripheryPrompts, ReferralStatesOfTheWrongShapeSuppressTheInvitation) {
    for (const auto &[name, value] : std::vector<std::pair<const char *, Value>>{
             {"not_a_map", Value("shared")},
             {"response_not_text", Value(Map{{"lastResponse", Value(qint64(3))}})}}) {
        // Both cases use the same document, so each one writes its state before its service reads
        // it.
        putProfile(Map{{"referralPromptState", value}});
        // A new throttle for each case, so a slot taken in the first cannot hide a wrong result in
        // the second.
        PromptThrottle throttle;
        int shown = 0;
        ReferralPromptTwin::Script d;
        d.environment = environment();
        d.showDialog = [&shown](int) -> QCoro::Task<ReferralPromptDialogResult> {
            ++shown;
            co_return ReferralPromptDialogResult::dismissed;
        };
        ReferralPromptService service(throttle, std::move(d));
        advancing(service.maybeShowPrompt());
        EXPECT_EQ(shown, 0) << name;
    }
}

TEST_F(AppPeripheryPrompts, AChangeOfAccountDropsTheStateCachedForThePreviousOne) {
    // A referral answered ten days ago: the review's check keeps the server's state, the referral
    // keeps the answer it records.
    putProfile(Map{{"referralPromptState", Value(Map{{"lastResponse", Value("dismissed")}, {"lastPromptDate", daysAgo(10)}})}});
    // The two services share one throttle, but neither shows a prompt here; the test is about
    // their cached states.
    PromptThrottle throttle;
    RatingPromptTwin::Script rd;
    rd.environment = environment();
    RatingRequestService rating(throttle, std::move(rd));
    ReferralPromptTwin::Script fd;
    fd.environment = environment();
    ReferralPromptService referral(throttle, std::move(fd));
    // The init() calls start following the account. The drop expected further down comes through
    // that and not through a reset called by the test.
    run(rating.init());
    run(referral.init());
    run(referral.init());  // a second init follows the account once, not twice

    // Ten days is less than the 30 the review needs, so the answer is no. The state read for this
    // decision is cached all the same.
    EXPECT_FALSE(advancing(rating.shouldShowPrompt()));
    run(referral.recordPromptResponse(ReferralPromptResponse::maybeLater));
    // Asserted first because the expectations after the sign-in would also hold for caches that
    // were never filled.
    ASSERT_TRUE(rating.cachedState());
    ASSERT_TRUE(referral.cachedState());

    // Signing in as someone else is all that happens between the filled caches and the empty ones.
    signIn(*app_, "other@example.com");
    EXPECT_FALSE(rating.cachedState());
    EXPECT_FALSE(referral.cachedState());

    // Once the registry lets them go, they follow the account no more.
    run(app_->auth().signInWithEmailAndPassword(QStringLiteral("ria@example.com"), QStringLiteral("secret-pw")));
    // Back on the first account, the check fills the cache again, which gives the closing step
    // something to keep.
    EXPECT_FALSE(advancing(rating.shouldShowPrompt()));
    ASSERT_TRUE(rating.cachedState());
    // Ends the service's interest in the account. The next change then leaves its cache filled,
    // and that is how the test sees that the subscription is gone.
    rating.onClose();
    run(app_->auth().signInWithEmailAndPassword(QStringLiteral("other@example.com"), QStringLiteral("secret-pw")));
    EXPECT_TRUE(rating.cachedState());
}

// The referral invitation with every neighbour scripted: the account can change under a run.
class AppPeripheryReferralAccounts : public ::testing::Test {
protected:
    // The callbacks read the fixture's fields when they are called, so a test can switch the
    // account in the middle of a run by assigning uid_.
    ReferralPromptTwin::Script dependencies() {
        ReferralPromptTwin::Script d;
        PromptEnvironmentTwin::Script &e = d.environment;
        // Well above the 20 sessions the invitation asks for, so the count does not decide any of
        // these tests.
        e.sessionCount = []() -> QCoro::Task<int> { co_return 30; };
        e.blockingOverlayVisible = [] { return false; };
        e.currentUserUid = [this] { return uid_; };
        // Gives the same uid as the signed-in user, so one assignment moves both views of the
        // account together.
        e.readyFirestoreUid = [this] { return uid_; };
        e.telemetry = [](const QString &, const QString &, const QVariantMap &) {};
        // An empty connection: no account change is ever announced. The service has to notice the
        // switch by comparing uids around its waits.
        e.subscribeAuthChanges = [](QObject *, std::function<void(std::optional<QString>)>) { return QMetaObject::Connection(); };
        // Nothing in the local cache: every check confirms against the server.
        e.readProfile = [this](bool forceServer) -> QCoro::Task<std::optional<Map>> {
            if (!forceServer) co_return std::nullopt;
            // Runs before the profile is handed over, so the account can change while the service
            // is still waiting for this very read.
            if (onServerRead_) onServerRead_();
            co_return profile_;
        };
        d.writeState = [this](Map map) -> QCoro::Task<void> {
            // Marks each write with the uid that is current when it arrives, as in "a:maybeLater",
            // so that an answer stored under the wrong account would show.
            writes_ << uid_.value_or(QStringLiteral("-")) + ":" + map.value(QStringLiteral("lastResponse")).toString();
            co_return;
        };
        d.copyText = [](const QString &) {};
        d.toast = [](const QString &, const QString &) {};
        return d;
    }

    // Declared first, so the virtual clock is in place before the members after it are built and
    // is still there when they are destroyed.
    ScopedVirtualClock clock_;
    PromptThrottle throttle_;
    std::optional<QString> uid_ = QStringLiteral("a");
    // Left empty it means no earlier invitation, and with 30 sessions the prompt is then due.
    Map profile_;
    std::function<void()> onServerRead_;
    QStringList writes_;
};

TEST_F(AppPeripheryReferralAccounts, AStateReadForOneAccountIsNotKeptForTheNextOne) {
    // Account a answered ten days ago; b signs in while a's state is being confirmed.
    profile_ = Map{{"referralPromptState", Value(Map{{"lastResponse", Value("dismissed")},
                                                      {"lastPromptDate", Value(Timestamp::fromDateTime(clock_->now().addDays(-10)))}})}};
    // The read began for a and ends with b signed in, but the profile it returns is still a's.
    onServerRead_ = [this] { uid_ = QStringLiteral("b"); };
    ReferralPromptService service(throttle_, dependencies());
    EXPECT_FALSE(rozi::test::runTask(service.shouldShowPrompt()));
    // Had a's state been kept, the next check for b would start from an answer b never gave.
    EXPECT_FALSE(service.cachedState());
}

TEST_F(AppPeripheryReferralAccounts, AnAnswerGivenAfterASignOutIsNotStored) {
    // The dialog callback needs the service, which is only built after the callback has been moved
    // into it. The pointer is set in between, before the run starts, and is used only during that
    // run.
    ReferralPromptService *running = nullptr;
    // Covers a plain answer and a share, since sharing has extra steps before its answer is
    // stored.
    for (const auto result : {ReferralPromptDialogResult::maybeLater, ReferralPromptDialogResult::shareTapped}) {
        SCOPED_TRACE(referralDialogResultName(result).toStdString());
        writes_.clear();
        // The run before took the slot by showing its prompt, and virtual time stands still, so
        // without this the next one would show nothing and pass for the wrong reason.
        throttle_.resetForTesting();
        uid_ = QStringLiteral("a");
        ReferralPromptTwin::Script d = dependencies();
        // The prompt is answered only after the account was signed out and another signed in.
        d.showDialog = [this, &running, result](int) -> QCoro::Task<ReferralPromptDialogResult> {
            // The reset happens while maybeShowPrompt() of the same service is still waiting for
            // this dialog.
            QCoro::Task<void> reset = running->resetUserData();
            co_await std::move(reset);
            // When the answer returns there is an account signed in again, so checking merely that
            // somebody is signed in would not be enough.
            uid_ = QStringLiteral("b");
            co_return result;
        };
        ReferralPromptService service(throttle_, std::move(d));
        running = &service;
        rozi::test::runTask(service.maybeShowPrompt());
        // On failure the message lists what was written and for which uid.
        EXPECT_TRUE(writes_.isEmpty()) << writes_.join(u' ').toStdString();
    }
    // Without a sign-out the answer is stored for the account that saw the prompt.
    writes_.clear();
    throttle_.resetForTesting();
    uid_ = QStringLiteral("a");
    ReferralPromptTwin::Script d = dependencies();
    d.showDialog = [](int) -> QCoro::Task<ReferralPromptDialogResult> { co_return ReferralPromptDialogResult::maybeLater; };
    ReferralPromptService service(throttle_, std::move(d));
    rozi::test::runTask(service.maybeShowPrompt());
    // The same set-up without the switch does write, so the empty lists above are not due to a
    // prompt that never appeared.
    EXPECT_EQ(writes_, QStringList{QStringLiteral("a:maybeLater")});
}

// ------------------------------------------------------------------------------ the shared gate

// What differs between the two prompt services when a test makes one: the name in their log lines
// and the dialog they show (counting into `shown`; none keeps the window's prompt host).
template <typename Service>
struct PromptKind;

template <>
struct PromptKind<RatingRequestService> {
    // Has to match the prefix the service puts in its log lines, because the gate test builds the
    // expected skip line from it.
    static constexpr const char *kServiceName = "RatingRequestService";
    using Script = RatingPromptTwin::Script;
    static void showCounting(RatingPromptTwin::Script &d, int *shown) {
        // Copies the pointer and not the counter, so the test's int must live as long as the
        // service can show its dialog.
        d.showDialog = [shown](bool) -> QCoro::Task<RatingPromptResponse> {
            ++*shown;
            co_return RatingPromptResponse::maybeLater;
        };
        d.openUrl = [](const QString &) { return false; };
    }
};

template <>
struct PromptKind<ReferralPromptService> {
    static constexpr const char *kServiceName = "ReferralPromptService";
    using Script = ReferralPromptTwin::Script;
    static void showCounting(ReferralPromptTwin::Script &d, int *shown) {
        d.showDialog = [shown](int) -> QCoro::Task<ReferralPromptDialogResult> {
            ++*shown;
            co_return ReferralPromptDialogResult::maybeLater;
        };
        // Keeps the real clipboard and toasts out of these runs.
        d.copyText = [](const QString &) {};
        d.toast = [](const QString &, const QString &) {};
    }
};

template <typename Service>
class AppPeripheryPromptGate : public ::testing::Test {
protected:
    // The prompt host is one object for the whole process. It is reset before and after each test
    // so that no view or pending prompt carries over.
    void SetUp() override { ModalPromptHost::instance().resetForTesting(); }
    void TearDown() override { ModalPromptHost::instance().resetForTesting(); }

    // An account with 30 sessions whose referral answer is 50 days old: due both prompts.
    PromptEnvironmentTwin::Script environment() {
        PromptEnvironmentTwin::Script e;
        e.sessionCount = [this]() -> QCoro::Task<int> {
            // Runs while the service is waiting for the session count, which lets a test change
            // the account in the middle of a check.
            if (whileCounting_) whileCounting_();
            co_return 30;
        };
        e.blockingOverlayVisible = [this] { return overlay_; };
        // Both uids come from one field, so assigning it changes the signed-in account and the
        // ready one together.
        e.currentUserUid = [this] { return uid_; };
        e.readyFirestoreUid = [this] { return uid_; };
        e.telemetry = [](const QString &, const QString &, const QVariantMap &) {};
        e.subscribeAuthChanges = [](QObject *, std::function<void(std::optional<QString>)>) { return QMetaObject::Connection(); };
        // A copy made before co_return: GCC would move the member itself out.
        e.readProfile = [this](bool) -> QCoro::Task<std::optional<Map>> {
            // The flag is ignored: the local cache and the server give the same profile, so the
            // confirming read agrees with the first one.
            std::optional<Map> copy = profile_;
            co_return copy;
        };
        return e;
    }
    // Builds either service from the same surroundings. A null counter leaves the dialog
    // unscripted, so the service goes to the window's prompt host.
    std::unique_ptr<Service> make(int *shown) {
        typename PromptKind<Service>::Script d;
        d.environment = environment();
        // Writes succeed and are dropped; these tests look at the gate and the cache, not at what
        // is stored.
        d.writeState = [](Map) -> QCoro::Task<void> { co_return; };
        if (shown) PromptKind<Service>::showCounting(d, shown);
        return std::make_unique<Service>(throttle_, d);
    }

    ScopedVirtualClock clock_;
    PromptThrottle throttle_;
    std::optional<QString> uid_ = QStringLiteral("a");
    bool overlay_ = false;
    std::function<void()> whileCounting_;
    // 50 days is past both limits, 30 for the review and 45 for the invitation after "maybeLater".
    // The initialiser reads clock_, which therefore has to be declared above it.
    Map profile_{{"referralPromptState",
                  Value(Map{{"lastResponse", Value("maybeLater")},
                            {"lastPromptDate", Value(Timestamp::fromDateTime(clock_->now().addDays(-50)))}})}};
};

using PromptServices = ::testing::Types<RatingRequestService, ReferralPromptService>;
// Each typed test below runs once for the review and once for the invitation.
TYPED_TEST_SUITE(AppPeripheryPromptGate, PromptServices);

// The last look before a prompt shows, the same for both: a prompt that cannot be shown skips no
// overlay, an overlay holds the prompt without taking the throttle's slot, and a slot taken
// elsewhere holds it too.
TYPED_TEST(AppPeripheryPromptGate, ShowsOnlyWithAViewNoOverlayAndAFreeSlot) {
    // Each row names the conditions at the gate and what must come of them. The first row shows
    // the order of the checks: with an overlay up but no view, no skip line is logged, so the view
    // is checked first.
    struct GateCase {
        const char *name;
        bool promptView;  // false: the default presenter, with no prompt view attached
        bool overlay;
        bool slotFree;
        bool shown;
        bool skipLogged;
    };
    const GateCase cases[] = {
        {"no_prompt_view_behind_an_overlay", false, true, true, false, false},
        {"an_overlay", true, true, true, false, true},
        {"a_slot_taken_elsewhere", true, false, false, false, false},
        {"all_clear", true, false, true, true, false},
    };
    // The exact line, prefix included, so that the other service's message would not count.
    const QString skipLine =
        QString::fromLatin1(PromptKind<TypeParam>::kServiceName) + QStringLiteral(": skipping prompt — blocking dialog/sheet open");
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        this->throttle_.resetForTesting();
        if (!c.slotFree) {
            // Takes the slot before the run, as another prompt would have done.
            ASSERT_TRUE(this->throttle_.tryMark());
        }
        this->overlay_ = c.overlay;
        int shown = 0;
        auto service = this->make(c.promptView ? &shown : nullptr);
        rozi::test::ScopedLogCapture logs;
        rozi::test::runTask(service->maybeShowPrompt());
        EXPECT_EQ(shown > 0, c.shown);
        EXPECT_EQ(logs->contains(skipLine), c.skipLogged);
        // The slot is taken only by the prompt that showed (or was taken before the run).
        EXPECT_EQ(!this->throttle_.tryMark(), c.shown || !c.slotFree);
    }
}

TYPED_TEST(AppPeripheryPromptGate, AnAccountChangingWhileTheSessionsAreCountedIsDueNothing) {
    // Everything else is due, as the next test shows with the same data, so the switch from a to b
    // alone turns the answer to no.
    this->whileCounting_ = [this] { this->uid_ = QStringLiteral("b"); };
    auto service = this->make(nullptr);
    EXPECT_FALSE(rozi::test::runTask(service->shouldShowPrompt()));
    EXPECT_FALSE(service->cachedState());
}

TYPED_TEST(AppPeripheryPromptGate, KeepsTheServersStateOnceItConfirmedThePrompt) {
    auto service = this->make(nullptr);
    EXPECT_TRUE(rozi::test::runTask(service->shouldShowPrompt()));
    // The state is kept after a positive answer too, not only when the prompt is refused.
    EXPECT_TRUE(service->cachedState());
}

// A service made without its environment or its surface is refused, not left to reach nothing.
TYPED_TEST(AppPeripheryPromptGate, IsRefusedWithoutEitherPort) {
    typename TypeParam::Dependencies whole = typename PromptKind<TypeParam>::Script{};
    for (const bool dropEnvironment : {true, false}) {
        SCOPED_TRACE(dropEnvironment ? "no_environment" : "no_surface");
        // Starts from the full set in each pass, so exactly one port is missing.
        typename TypeParam::Dependencies d = whole;
        if (dropEnvironment)
            d.environment.reset();
        else
            d.surface.reset();
        EXPECT_THROW(TypeParam(this->throttle_, d), std::invalid_argument);
    }
    // The full set is accepted, so the throws above come from the missing port and not from
    // something else in the twin.
    EXPECT_NO_THROW(TypeParam(this->throttle_, whole));
}

struct CooldownCase {
    const char *name;
    // Empty stands for a prompt that was dated but never answered.
    std::optional<ReferralPromptResponse> response;
    // Negative values put the prompt into the future, as after a clock was set back.
    int daysAgo;
    bool inCooldown;
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const CooldownCase &c, std::ostream *os) { *os << c.name; }

// The cases come in pairs on either side of a limit: 180 days after sharing, 45 after "maybeLater"
// or no answer. The limit day itself is already free.
const CooldownCase kCooldownCases[] = {
    {"shared_179_days", ReferralPromptResponse::shared, 179, true},
    {"shared_180_days", ReferralPromptResponse::shared, 180, false},
    {"maybe_later_44_days", ReferralPromptResponse::maybeLater, 44, true},
    {"maybe_later_45_days", ReferralPromptResponse::maybeLater, 45, false},
    {"no_answer_44_days", std::nullopt, 44, true},
    {"no_answer_45_days", std::nullopt, 45, false},
    {"clock_set_back", ReferralPromptResponse::dismissed, -2, true},
};

class AppPeripheryReferralCooldown : public ::testing::TestWithParam<CooldownCase> {};

TEST_P(AppPeripheryReferralCooldown, FollowsTheLastAnswer) {
    const CooldownCase &c = GetParam();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    // For 179 the date lies 179 days before now; for -2 it lies two days after it, and that must
    // still count as a cooldown.
    ReferralPromptState state{c.response, now.addDays(-c.daysAgo), std::nullopt};
    EXPECT_EQ(ReferralPromptService::isInCooldown(state, now), c.inCooldown);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryReferralCooldown, ::testing::ValuesIn(kCooldownCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppPeripheryRatingState, ParsesLenientlyAndCountsAPhoneAskWithoutACount) {
    // A date without a count, a readable answer and a count of the wrong type, all in one map.
    const Map withDate{{"lastPromptDate", Value(Timestamp{1'700'000'000, 0})}, {"g2LastResponse", Value("sure")},
                       {"g2AskCount", Value("two")}};
    const auto parsed = RatingRequestService::parseRatingState(&withDate);
    ASSERT_TRUE(parsed);
    // No count is stored, but the date proves that one ask took place.
    EXPECT_EQ(parsed->askCount, 1);
    // The text "two" is not a number and counts as 0, and the readable answer beside it survives.
    EXPECT_EQ(parsed->g2AskCount, 0);
    EXPECT_EQ(parsed->g2LastResponse, RatingPromptResponse::sure);
    const Map empty;
    // Without a date there is no ask to infer, so the count stays 0.
    EXPECT_EQ(RatingRequestService::parseRatingState(&empty)->askCount, 0);
    // Leniency ends at the container: a rating state that is not a map at all is an error, not an
    // empty state.
    EXPECT_THROW(RatingRequestService::parseUserState(Map{{"ratingState", Value("x")}}), RatingStateShapeError);
    // An agreement, or an opened review page, ends all asks even after 60 days.
    RatingState agreed;
    agreed.g2LastResponse = RatingPromptResponse::sure;
    // No date is set and the time lies a year ahead, so the answer alone must end the asks.
    EXPECT_TRUE(RatingRequestService::isInCooldown(agreed, QDateTime::currentDateTimeUtc().addYears(1)));
}

}  // namespace
