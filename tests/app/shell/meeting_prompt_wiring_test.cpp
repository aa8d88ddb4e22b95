// The start-up wiring of the desktop meeting prompts and the meeting-end prompt: the prompt texts
// with and without a current context, the auto-dismiss time, the session probes, the accept, ignore
// and rollover handlers (checked on the notification channel and at the session action router),
// the two prompt sources, and the meeting-end presenter choice.
#include "shell/meeting_prompt_wiring.h"
#include "runtime/service_registry.h"

#include "features/live_session/session_controller.h"
#include "l10n/catalogue_table.h"
#include "l10n/localization_manager.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/meeting_prompts/meeting_end_prompt_service.h"
#include "features/notifications/global_notification_service.h"
#include "features/live_session/session_action_router.h"
#include "support/session_action_router_twin.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/regional_firestore_service.h"
#include "shell/live_session_wiring.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include "support/google_calendar_auth_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Wires the meeting prompts as start-up does, then drives the callbacks handed to the coordinator
// and checks the results at the edges: the notification channel, the recorded session requests,
// the preferences and the log. The shared fixture supplies these edges: a handler on this channel
// records the calls, a virtual clock lets delays pass without real waiting, and an installed
// environment gives the text catalogue and the sign-in state. Several tests change that state only
// after the wiring, which shows that it is read at call time. The reminder tests add a fake cloud
// with one signed-in user and one stored schedule.
const QString kChannel = QString::fromLatin1(GlobalNotificationService::kChannel);

// A catalogue whose every text differs from English ("‹" + English + "›"), standing for the
// catalogue of the user's locale.
class WrappedCatalogue {
public:
    WrappedCatalogue() {
        plainTexts_.reserve(AppLocalizations::kPlainCount);
        for (std::size_t i = 0; i < AppLocalizations::kPlainCount; ++i)
            plainTexts_.push_back(wrap(*kCatalogueEn.plain[i]));
        // Addresses are taken only once plainTexts_ is complete, since a vector that grows moves
        // its strings and would leave the table with dangling pointers.
        for (const QString &text : plainTexts_) plain_.push_back(&text);
        for (std::size_t i = 0; i < AppLocalizations::kMessageCount; ++i)
            messageTexts_.push_back(u"‹" + std::u16string(kCatalogueEn.messages[i]) + u"›");
        // A second pass is needed here too: messageTexts_ may reallocate while it is filled, and a
        // short string keeps its characters inside the string object, so c_str() taken earlier
        // could dangle.
        for (const std::u16string &text : messageTexts_) messages_.push_back(text.c_str());
        table_ = CatalogueTable{&localeName_, plain_.data(), messages_.data()};
    }
    // The result is built on the address of table_, and the table points into this object's own
    // members, so the object has to stay in place while a catalogue made from it is in use.
    AppLocalizations catalogue() const { return AppLocalizations(&table_); }
    // Adds the same marks as the message loop in the constructor, so "Start session" becomes
    // "‹Start session›". It is static so that expected values can be built without a catalogue.
    static QString wrap(const QString &english) { return QChar(0x2039) + english + QChar(0x203A); }

private:
    QString localeName_ = QStringLiteral("en");
    std::vector<QString> plainTexts_;
    std::vector<const QString *> plain_;
    std::vector<std::u16string> messageTexts_;
    std::vector<const char16_t *> messages_;
    CatalogueTable table_{};
};

// The local static is built on first use and lives until the program ends, so catalogues handed
// out by the environment stay valid across tests.
const WrappedCatalogue &wrapped() {
    static const WrappedCatalogue catalogue;
    return catalogue;
}

CalendarEventPreview eventNamed(QString id, QString title) {
    CalendarEventPreview e;
    e.id = std::move(id);
    e.title = std::move(title);
    return e;
}

// The event is built from t.title and not from the parameter, which has been moved from by then;
// the trigger and its event thus share one id and one title.
PromptTrigger calendarTrigger(QDateTime start, QString title = QStringLiteral("Weekly sync")) {
    PromptTrigger t;
    t.eventId = QStringLiteral("evt-1");
    t.title = std::move(title);
    t.start = std::move(start);
    t.event = eventNamed(QStringLiteral("evt-1"), t.title);
    t.sourceKind = MeetingPromptSourceKind::calendar;
    return t;
}

// With an event, the trigger still carries the app's display name as its title while the event is
// called "Design review"; the two differ so that a test can tell which one was used.
PromptTrigger appTrigger(DetectedMeetingApp app, bool withEvent = false) {
    PromptTrigger t;
    t.eventId = "applicationActivity:" + detectedMeetingAppId(app) + ":1";
    t.title = detectedMeetingAppDisplayName(app);
    t.start = Clock::instance().now();
    if (withEvent) t.event = eventNamed(QStringLiteral("evt-9"), QStringLiteral("Design review"));
    t.sourceKind = MeetingPromptSourceKind::applicationActivity;
    t.app = app;
    return t;
}

// An idle session controller as the router sees it; records the starts it is asked for.
class IdleSessionTarget final : public SessionActionTarget {
public:
    std::vector<std::optional<CalendarEventPreview>> starts;
    // The flags stay false even after startSession, so the target looks idle to the router however
    // often it is asked.
    bool isSessionActiveFlag() const override { return false; }
    bool isSessionPausedFlag() const override { return false; }
    bool isSessionInitializingFlag() const override { return false; }
    QCoro::Task<void> initializingEnded() override { co_return; }
    QCoro::Task<void> startSession(std::optional<CalendarEventPreview> eventPreview) override {
        starts.push_back(std::move(eventPreview));
        co_return;
    }
    QCoro::Task<void> pauseSession() override { co_return; }
    QCoro::Task<void> resumeSession(QString) override { co_return; }
    QCoro::Task<void> endSessionWithDialog() override { co_return; }
};

// Answers with an empty variant once the delay has passed on the App clock. A zero delay skips the
// sleep, so the answer does not depend on the clock being advanced.
QCoro::Task<QVariant> answerAfter(Clock::Duration delay) {
    if (delay.count() > 0) co_await Clock::instance().sleep(delay);
    co_return QVariant();
}

// As a coroutine it keeps the exception in its task: the channel handler returns normally and the
// failure shows only where the answer is awaited.
QCoro::Task<QVariant> failFront() {
    co_await Clock::instance().sleep(0ms);
    throw PlatformException(QStringLiteral("window"), QStringLiteral("no window"));
}

class MeetingPromptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The store, the settings and the registry are shared by the whole process, so each test
        // gets a new preferences file in its own folder and starts with an empty registry.
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        settings().init(prefs_.get());
        registry().removeAll();
        useEnvironment(false, true);
        // The call is recorded before the answer is chosen, so a failing bringRoziToFront is
        // counted as well. failFront_ and frontDelay_ are read on each call, which lets a test set
        // them after the wiring.
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            calls_.push_back({method, argument});
            if (method == QLatin1String("bringRoziToFront") && failFront_) return failFront();
            return answerAfter(method == QLatin1String("bringRoziToFront") ? frontDelay_ : 0ms);
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to go before the fixture does.
        ChannelRegistry::instance().removeMethodHandler(kChannel);
        // Services are removed while the preferences store is still installed; the store's global
        // pointer is cleared last, before prefs_ is destroyed with the fixture.
        registry().removeAll();
        MeetingPromptEnvironment::resetToDefaults();
        SessionActionRouter::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }

    // Replaces the whole installed environment. The choice of catalogue is fixed for each
    // installation, whereas the sign-in probe reads signedIn_ when asked, so a test can sign out
    // by changing the member alone. A later call overwrites signedIn_ again.
    void useEnvironment(bool withContext, bool signedIn) {
        MeetingPromptEnvironment env;
        env.contextCatalogue = [withContext]() -> std::optional<AppLocalizations> {
            if (!withContext) return std::nullopt;
            return wrapped().catalogue();
        };
        env.isSignedIn = [this] { return signedIn_; };
        signedIn_ = signedIn;
        MeetingPromptEnvironment::install(std::move(env));
    }

    // Registers the desktop meeting prompts as start-up does, after the calendar prompter and the
    // session controller (`session`; none when the test makes none).
    MeetingPromptCoordinator &wireDesktopPrompts(SessionController *session = nullptr) {
        // The registry owns the prompter; calendar_ only points at it and is valid until
        // removeAll() in TearDown.
        calendar_ = registry().put(std::make_unique<CalendarMeetingPrompter>(nullptr, nullptr),
                                   ServiceRegistry::Kind::Permanent);
        GoogleCalendarAuthTwin::Script calendarEnv;
        calendarEnv.call = [this](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
            // Recorded before the failure is thrown, so a failed read still counts as a call.
            calendarCalls_.push_back({name, data});
            if (calendarFails_) throw std::runtime_error("calendar offline");
            co_return calendarAnswer_;
        };
        googleCalendar_ = std::make_unique<GoogleCalendarAuth>(std::move(calendarEnv));
        // Kept so that tests can check that the coordinator and the meeting-end prompt use this
        // very presenter and not a second one.
        presenter_ = meeting_prompts::registerDesktopMeetingPrompts(calendar_, *googleCalendar_, session).presenter;
        return registry().get<MeetingPromptCoordinator>();
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        // Moves the virtual clock 100 ms per turn until the task ends; a delay of one second
        // therefore passes in about ten turns.
        return rozi::test::runTaskAdvancing(std::move(task), [this] { clock_->advance(100ms); });
    }

    struct Call {
        QString method;
        QVariant argument;
    };

    // Declared first and so destroyed last, which keeps the virtual clock in place while the
    // members below are destroyed.
    ScopedVirtualClock clock_;
    // Declared before prefs_, whose file lies in it, so the folder is removed only after the store
    // is gone.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    // Collects the requests that reach the session action router, which is how the tests see
    // whether a start was asked for.
    SessionActionRouter::ScopedRecording routed_;
    std::vector<Call> calls_;
    Clock::Duration frontDelay_ = 0ms;
    bool failFront_ = false;
    bool signedIn_ = true;
    CalendarMeetingPrompter *calendar_ = nullptr;
    std::shared_ptr<MacOsOverlayPresenter> presenter_;
    // The cloud calendars behind the App's calendar client: the calls made and the answer given.
    std::unique_ptr<GoogleCalendarAuth> googleCalendar_;
    std::vector<std::pair<QString, firebase::Map>> calendarCalls_;
    firebase::Map calendarAnswer_;
    bool calendarFails_ = false;
};

// ---- the presenter's texts ----

struct TextCase {
    const char *name;
    bool withContext;
    // Picks the text under test from the presenter's Texts, so that one test body serves every
    // row.
    std::function<QString(const MacOsOverlayPresenter::Texts &)> read;
    QString want;
};

const QString kBrowserTitle = QStringLiteral("Call in your browser");

std::vector<TextCase> textCases() {
    using T = MacOsOverlayPresenter::Texts;
    const auto w = [](const char *english) { return WrappedCatalogue::wrap(QString::fromUtf8(english)); };
    const auto calendarTitle = [](const T &t) { return t.title(calendarTrigger(QDateTime::currentDateTimeUtc())); };
    const auto browserTitle = [](const T &t) { return t.title(appTrigger(DetectedMeetingApp::browser)); };
    // With an event attached, the trigger's own title wins: the row expects "Web browsers", the
    // app's display name, and neither the general browser title nor the event's "Design review".
    const auto browserWithEvent = [](const T &t) { return t.title(appTrigger(DetectedMeetingApp::browser, true)); };
    const auto zoomTitle = [](const T &t) { return t.title(appTrigger(DetectedMeetingApp::zoom)); };
    // Rows with a context expect the wrapped text, rows without one the plain English. The
    // calendar and Zoom titles are the exception: they run with a context yet stay unwrapped,
    // because they come from the trigger and not from the catalogue.
    return {
        {"accept_without_context", false, [](const T &t) { return t.acceptLabel(); }, "Start session"},
        {"accept_with_context", true, [](const T &t) { return t.acceptLabel(); }, w("Start session")},
        {"body_without_context", false, [](const T &t) { return t.body(); }, "Want Rozi in this meeting?"},
        {"body_with_context", true, [](const T &t) { return t.body(); }, w("Want Rozi in this meeting?")},
        {"ignore_browsers_without_context", false,
         [](const T &t) { return t.ignoreLabel(DetectedMeetingApp::browser); }, "Don't offer sessions for web browsers"},
        {"ignore_browsers_with_context", true, [](const T &t) { return t.ignoreLabel(DetectedMeetingApp::browser); },
         w("Don't offer sessions for web browsers")},
        {"ignore_app_names_it", false, [](const T &t) { return t.ignoreLabel(DetectedMeetingApp::teams); },
         "Don't offer sessions for Microsoft Teams"},
        {"ignore_app_with_context", true, [](const T &t) { return t.ignoreLabel(DetectedMeetingApp::faceTime); },
         w("Don't offer sessions for FaceTime")},
        {"menu_without_context", false, [](const T &t) { return t.menuLabel(); }, "More options"},
        {"menu_with_context", true, [](const T &t) { return t.menuLabel(); }, w("More options")},
        {"rollover_accept_without_context", false, [](const T &t) { return t.rolloverAcceptLabel(); },
         "End previous and start new"},
        {"rollover_accept_with_context", true, [](const T &t) { return t.rolloverAcceptLabel(); },
         w("End previous and start new")},
        {"rollover_body_without_context", false, [](const T &t) { return t.rolloverBody(); },
         "Your previous session is paused. End it and start a new one?"},
        {"rollover_body_with_context", true, [](const T &t) { return t.rolloverBody(); },
         w("Your previous session is paused. End it and start a new one?")},
        {"title_of_calendar_trigger", true, calendarTitle, "Weekly sync"},
        {"title_of_app_trigger", true, zoomTitle, "Zoom"},
        {"browser_title_without_context", false, browserTitle, kBrowserTitle},
        {"browser_title_with_context", true, browserTitle, WrappedCatalogue::wrap(kBrowserTitle)},
        {"browser_trigger_with_event_keeps_title", false, browserWithEvent, "Web browsers"},
    };
}

class AppMainMeetingPromptTexts : public MeetingPromptFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(AppMainMeetingPromptTexts, FollowTheCurrentContextAtCallTime) {
    wireDesktopPrompts();
    ASSERT_TRUE(presenter_);
    const auto &coordinatorPresenter = registry().get<MeetingPromptCoordinator>().options().presenter;
    // Compares the pointers: the texts read below must be those of the presenter that the
    // coordinator really shows prompts with.
    ASSERT_EQ(coordinatorPresenter, presenter_);
    // The context appears after the presenter was built: texts are read when a prompt is shown.
    useEnvironment(GetParam().withContext, true);
    EXPECT_EQ(GetParam().read(presenter_->texts()), GetParam().want);
}

// The row names become the suffixes of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(App, AppMainMeetingPromptTexts, ::testing::ValuesIn(textCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- auto-dismiss ----

struct DismissCase {
    const char *name;
    bool application;
    // Negative when the meeting has already begun.
    qint64 startOffsetSeconds;  // trigger start relative to now
    Clock::Duration want;
};

class AppMainMeetingPromptAutoDismiss : public MeetingPromptFixture,
                                        public ::testing::WithParamInterface<DismissCase> {};

// For a calendar trigger the expected time is the start plus five minutes, less the current time,
// and not below zero: a start 600 s ahead gives 600 + 300 = 900 s, or 15 min, and a start 120 s
// ago gives 300 - 120 = 180 s, or 3 min. Starts 300 s and 3600 s ago both give zero.
TEST_P(AppMainMeetingPromptAutoDismiss, LastsUntilFiveMinutesAfterTheStart) {
    const auto &neighbours = wireDesktopPrompts().options().neighbours;
    const DismissCase &c = GetParam();
    clock_->advance(90min);  // the builder reads the App clock, not the wall clock
    const QDateTime start = Clock::instance().now().addSecs(c.startOffsetSeconds);
    PromptTrigger trigger = c.application ? appTrigger(DetectedMeetingApp::zoom) : calendarTrigger(start);
    // Gives the application trigger the case's start as well: its start lies an hour back, yet the
    // expected time is still 600 s, so the start must not count for this kind.
    trigger.start = start;
    EXPECT_EQ(neighbours->autoDismissAfter(trigger), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    App, AppMainMeetingPromptAutoDismiss,
    ::testing::Values(DismissCase{"application_activity", true, -3600, 600s},
                      DismissCase{"calendar_in_ten_minutes", false, 600, 15min},
                      DismissCase{"calendar_starting_now", false, 0, 5min},
                      DismissCase{"calendar_started_two_minutes_ago", false, -120, 3min},
                      DismissCase{"calendar_started_five_minutes_ago", false, -300, 0ms},
                      DismissCase{"calendar_started_an_hour_ago", false, -3600, 0ms}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- session probes ----

struct ProbeCase {
    const char *name;
    bool registered;
    // Applied only when registered is true; in the "no_controller" row they are all set but never
    // reach a controller.
    bool active, paused, initializing, resuming, stopping;
    // The two answers are independent: a paused session that is being resumed or stopped is both
    // busy and paused.
    bool wantBusy, wantPaused;
};

class AppMainMeetingPromptProbes : public MeetingPromptFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(AppMainMeetingPromptProbes, ReadTheRegisteredSessionController) {
    const ProbeCase &c = GetParam();
    // Without a controller the wiring receives null, and both probes must then answer false.
    SessionController *session = c.registered ? registry().put(std::make_unique<SessionController>()) : nullptr;
    const auto &options = wireDesktopPrompts(session).options();
    // The controller's state is read when asked, not when the prompts are wired.
    if (session) {
        session->setState(c.active, c.paused, 0);
        session->setTransitions(c.initializing, c.resuming, c.stopping);
    }
    EXPECT_EQ(options.neighbours->isSessionBusy(), c.wantBusy);
    EXPECT_EQ(options.neighbours->isSessionPaused(), c.wantPaused);
}

// The rows fix the rule for busy: a running session that is not paused, or a transition in
// progress. So active alone is busy, active with paused is not, and active with paused and
// resuming is busy again.
INSTANTIATE_TEST_SUITE_P(
    App, AppMainMeetingPromptProbes,
    ::testing::Values(ProbeCase{"no_controller", false, true, true, true, true, true, false, false},
                      ProbeCase{"idle", true, false, false, false, false, false, false, false},
                      ProbeCase{"active", true, true, false, false, false, false, true, false},
                      ProbeCase{"active_and_paused", true, true, true, false, false, false, false, true},
                      ProbeCase{"initialising", true, false, false, true, false, false, true, false},
                      ProbeCase{"resuming_while_paused", true, true, true, false, true, false, true, true},
                      ProbeCase{"being_stopped", true, true, true, false, false, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- accept ----

struct AcceptCase {
    const char *name;
    bool signedIn;
    // Makes the channel answer bringRoziToFront with an exception.
    bool frontFails;
    bool wantStart;
};

class AppMainMeetingPromptAccept : public MeetingPromptFixture, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AppMainMeetingPromptAccept, BringsTheWindowToTheFrontBeforeAnythingElse) {
    const AcceptCase &c = GetParam();
    // The handler is taken before the case's sign-in state, failure and delay are set, so these
    // take effect only because they are read when the prompt is accepted.
    const auto onAccept = [n = wireDesktopPrompts().options().neighbours](PromptTrigger t) { return n->onAccept(std::move(t)); };
    signedIn_ = c.signedIn;
    failFront_ = c.frontFails;
    frontDelay_ = 1s;
    rozi::test::ScopedLogCapture logs;

    std::optional<std::size_t> startsWhileFrontPending;
    const PromptTrigger trigger = calendarTrigger(Clock::instance().now());
    rozi::test::runTaskAdvancing(onAccept(trigger), [&] {
        // Samples once, on the first turn that sees the channel call. With the one-second answer
        // still pending, a start counted here would have run ahead of the window. The failing
        // answer does not use frontDelay_.
        if (!startsWhileFrontPending && !calls_.empty()) startsWhileFrontPending = routed_.requests().size();
        clock_->advance(100ms);
    });

    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.front().method, "bringRoziToFront");
    // One call in each case: the window comes to the front even when the user is signed out and
    // nothing is started.
    EXPECT_EQ(calls_.size(), 1u);
    ASSERT_TRUE(startsWhileFrontPending.has_value());
    EXPECT_EQ(*startsWhileFrontPending, 0u);
    // Comparing with the flag checks both directions: the message must appear when the case
    // expects it and be absent when it does not. The sign-out message is checked in the same way.
    EXPECT_EQ(logs->contains("GlobalNotificationService.bringRoziToFront failed"), c.frontFails);
    EXPECT_EQ(logs->contains("Meeting prompt accept ignored: signed out"), !c.signedIn);
    const auto &requests = routed_.requests();
    if (!c.wantStart) {
        EXPECT_TRUE(requests.empty());
        return;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, SessionExternalAction::start);
    // The prompts were wired without a session controller, so the request names none; the start is
    // asked for all the same.
    EXPECT_FALSE(requests[0].controller);
    ASSERT_TRUE(requests[0].eventPreview.has_value());
    EXPECT_EQ(requests[0].eventPreview->id, "evt-1");
    ASSERT_TRUE(requests[0].trigger.has_value());
    EXPECT_EQ(requests[0].trigger->eventId, "evt-1");
}

// Sign-in decides whether a session starts, while a window that cannot be raised does not hold the
// start back.
INSTANTIATE_TEST_SUITE_P(App, AppMainMeetingPromptAccept,
                         ::testing::Values(AcceptCase{"signed_in_starts", true, false, true},
                                           AcceptCase{"signed_out_starts_nothing", false, false, false},
                                           AcceptCase{"front_failure_still_starts", true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- ignore an app ----

struct IgnoreCase {
    const char *name;
    DetectedMeetingApp app;
    bool withContext;
    QString wantTitle, wantSubtitle;
};

class AppMainMeetingPromptIgnoreApp : public MeetingPromptFixture,
                                      public ::testing::WithParamInterface<IgnoreCase> {};

TEST_P(AppMainMeetingPromptIgnoreApp, StoresTheAppAndConfirmsWithAToast) {
    const IgnoreCase &c = GetParam();
    const auto onIgnoreApp = [n = wireDesktopPrompts().options().neighbours](DetectedMeetingApp app) { return n->onIgnoreApp(app); };
    const auto *prompter = registry().find<ApplicationMeetingPrompter>();
    ASSERT_TRUE(prompter);
    // Makes sure that the app is offered at first, so that the ignored state seen later can only
    // come from the handler.
    ASSERT_FALSE(prompter->isAppIgnored(c.app));
    // Changes the context after the handler was taken; the toast must use the catalogue that is
    // current when it is shown.
    useEnvironment(c.withContext, true);

    run(onIgnoreApp(c.app));

    const QString id = detectedMeetingAppId(c.app);
    EXPECT_EQ(settings().ignoredMeetingActivityApps(), QStringList{id});
    // Reads the raw preference too, which shows that the choice reached the store and is not held
    // by the settings object alone.
    EXPECT_EQ(prefs_->getStringList("ignored_meeting_activity_apps"), QStringList{id});
    EXPECT_TRUE(prompter->isAppIgnored(c.app));
    // Ignoring one app must leave another on offer. Teams is the other app when the case is Zoom,
    // so that an app is never compared with itself.
    EXPECT_FALSE(prompter->isAppIgnored(c.app == DetectedMeetingApp::zoom ? DetectedMeetingApp::teams
                                                                           : DetectedMeetingApp::zoom));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].method, "showNotification");
    // The whole map is compared, so an additional or missing key fails the test just as a wrong
    // text does.
    const QVariantMap want{{"template", "toast"},  {"type", "info"},          {"title", c.wantTitle},
                           {"subtitle", c.wantSubtitle}, {"autoDismissMs", 5000}};
    EXPECT_EQ(calls_[0].argument.toMap(), want);
}

// The subtitle says "web browsers" in lower case in mid-sentence, although the app's display name
// is "Web browsers". In the row with a context the marks enclose the whole sentence, with the app
// name already filled in.
INSTANTIATE_TEST_SUITE_P(
    App, AppMainMeetingPromptIgnoreApp,
    ::testing::Values(
        IgnoreCase{"zoom", DetectedMeetingApp::zoom, false, "Session offers are off",
                   "For Zoom. Turn them back on in Settings → Automation & Data."},
        IgnoreCase{"web_browsers", DetectedMeetingApp::browser, false, "Session offers are off",
                   "For web browsers. Turn them back on in Settings → Automation & Data."},
        IgnoreCase{"teams_with_context", DetectedMeetingApp::teams, true, WrappedCatalogue::wrap("Session offers are off"),
                   WrappedCatalogue::wrap("For Microsoft Teams. Turn them back on in Settings → Automation & Data.")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingPromptFixture, IgnoringAnAppTwiceKeepsOneEntry) {
    const auto onIgnoreApp = [n = wireDesktopPrompts().options().neighbours](DetectedMeetingApp app) { return n->onIgnoreApp(app); };
    run(onIgnoreApp(DetectedMeetingApp::webex));
    run(onIgnoreApp(DetectedMeetingApp::browser));
    run(onIgnoreApp(DetectedMeetingApp::webex));
    // Three calls leave two ids, in the order browser, webex: the repeated webex adds no second
    // entry.
    EXPECT_EQ(settings().ignoredMeetingActivityApps(), (QStringList{"browser", "webex"}));
    // The repeated ignore still shows its toast, so there is one channel call for each request.
    EXPECT_EQ(calls_.size(), 3u);
}

// ---- paused-session rollover ----

TEST_F(MeetingPromptFixture, RolloverAcceptWithoutASessionControllerDoesNothing) {
    const auto onRollover = [n = wireDesktopPrompts().options().neighbours](PromptTrigger t, QString id) {
        return n->onPausedRolloverAccept(std::move(t), std::move(id));
    };
    rozi::test::ScopedLogCapture logs;
    run(onRollover(calendarTrigger(Clock::instance().now()), QStringLiteral("paused-7")));
    // Without a controller the handler ends before the window is brought to the front; the log
    // entry is its only trace.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(routed_.requests().empty());
    EXPECT_TRUE(logs->contains("Meeting rollover accept ignored: user not ready"));
}

TEST_F(MeetingPromptFixture, RolloverAcceptAfterThePausedSessionEndedStartsOnTheRegisteredController) {
    auto *session = registry().put(std::make_unique<SessionController>());
    const auto onRollover = [n = wireDesktopPrompts(session).options().neighbours](PromptTrigger t, QString id) {
        return n->onPausedRolloverAccept(std::move(t), std::move(id));
    };
    // The router acts on the controller it is handed: an idle one is started with the prompt's event.
    auto target = std::make_shared<IdleSessionTarget>();
    rozi::test::SessionActionRouterTwin::Script routing;
    SessionController *actedOn = nullptr;
    // Notes which controller the router was handed and gives it the idle target in place of one
    // built on the real controller.
    routing.targetFor = [&](SessionController *controller) -> std::shared_ptr<SessionActionTarget> {
        actedOn = controller;
        return target;
    };
    // The routing refers to locals of this test; TearDown drops it through resetToDefaults before
    // another test can use it.
    SessionActionRouter::install(std::move(routing));

    // The prompt names "paused-7", but the controller is idle and no paused id is stored. There is
    // no session left to end, so the accept goes straight to a start.
    run(onRollover(calendarTrigger(Clock::instance().now(), QStringLiteral("Planning")), QStringLiteral("paused-7")));

    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].method, "bringRoziToFront");
    // The wired controller must travel through the handler to the router, unlike in the plain
    // accept test, where the request names none.
    EXPECT_EQ(actedOn, session);
    ASSERT_EQ(target->starts.size(), 1u);
    ASSERT_TRUE(target->starts[0].has_value());
    EXPECT_EQ(target->starts[0]->title, "Planning");
    ASSERT_EQ(routed_.requests().size(), 1u);
    const auto &request = routed_.requests().front();
    EXPECT_EQ(request.action, SessionExternalAction::start);
    EXPECT_EQ(request.controller.data(), session);
    ASSERT_TRUE(request.trigger.has_value());
    EXPECT_EQ(request.trigger->title, "Planning");
}

TEST_F(MeetingPromptFixture, RolloverAcceptWhileAnotherSessionIdIsStoredStartsNothing) {
    auto *session = registry().put(std::make_unique<SessionController>());
    const auto onRollover = [n = wireDesktopPrompts(session).options().neighbours](PromptTrigger t, QString id) {
        return n->onPausedRolloverAccept(std::move(t), std::move(id));
    };
    session->setState(true, true, 0);
    // The controller is paused, but the stored id differs from the prompt's "paused-7". The prompt
    // is out of date, and acting on it would end a session that the user was not asked about.
    prefs_->setString("paused_session_id", "another");
    rozi::test::ScopedLogCapture logs;
    run(onRollover(calendarTrigger(Clock::instance().now()), QStringLiteral("paused-7")));
    EXPECT_TRUE(routed_.requests().empty());
    EXPECT_TRUE(logs->contains("Meeting rollover accept ignored: Session changed"));
}

// ---- a session start removes the prompt ----

TEST_F(MeetingPromptFixture, ASessionStartingWhileAPromptIsShownRemovesIt) {
    // The notification service has global state: it is set up before the prompts are wired and
    // torn down at the end of the test.
    GlobalNotificationService::initialize();
    auto *session = registry().put(std::make_unique<SessionController>());
    auto &coordinator = wireDesktopPrompts(session);
    auto *prompter = registry().find<ApplicationMeetingPrompter>();
    ASSERT_TRUE(prompter);
    // Emits the source's signal directly, so the prompt appears without a meeting app having to be
    // detected.
    emit prompter->triggered(PromptTrigger::applicationActivity(DetectedMeetingApp::zoom, Clock::instance().now(),
                                                                std::nullopt, 1));
    // Both conditions are needed: the coordinator must hold the prompt as active, and the
    // notification must have reached the channel.
    rozi::test::spinUntil([&] { return coordinator.activePromptId().has_value() && !calls_.empty(); });
    // Copied now because the coordinator forgets the id when the prompt is removed.
    const QString shown = *coordinator.activePromptId();

    // Marks the session as initializing, which is enough to remove the prompt; the session need
    // not be active yet.
    session->setTransitions(true, false, false);
    rozi::test::spinUntil([&] {
        return std::any_of(calls_.begin(), calls_.end(), [](const Call &c) { return c.method == "dismissNotification"; });
    });
    EXPECT_FALSE(coordinator.activePromptId().has_value());
    const auto dismissed = std::find_if(calls_.begin(), calls_.end(), [](const Call &c) { return c.method == "dismissNotification"; });
    // The dismissal must name the prompt that was shown.
    EXPECT_EQ(dismissed->argument.toMap().value("id"), shown);
    GlobalNotificationService::tearDown();
}

// ---- sources, sign-in and the paused session id ----

TEST_F(MeetingPromptFixture, SourcesFollowTheirSettingsInOrder) {
    auto &coordinator = wireDesktopPrompts();
    EXPECT_TRUE(coordinator.isStarted());
    EXPECT_EQ(registry().kindOf("MeetingPromptCoordinator"), ServiceRegistry::Kind::Permanent);
    EXPECT_EQ(registry().kindOf("ApplicationMeetingPrompter"), ServiceRegistry::Kind::Permanent);
    const auto &sources = coordinator.options().sources;
    // The order is part of the check: the calendar source comes first, the application source
    // second.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].source.data(), calendar_);
    EXPECT_EQ(sources[1].source.data(), registry().find<ApplicationMeetingPrompter>());

    // With an empty store, calendar detection is off and application detection is on. Both
    // settings are then flipped, and the same enabled callbacks must give the opposite answers
    // without new wiring.
    EXPECT_FALSE(sources[0].enabled());
    EXPECT_TRUE(sources[1].enabled());
    run(settings().updateAutoDetectMeetingsEnabled(true));
    settings().updateDetectMeetingAppActivityEnabled(false);
    EXPECT_TRUE(sources[0].enabled());
    EXPECT_FALSE(sources[1].enabled());
}

TEST_F(MeetingPromptFixture, SignInAndThePausedSessionAreReadWhenAsked) {
    const auto &options = wireDesktopPrompts().options();
    EXPECT_TRUE(options.neighbours->isSignedIn());
    signedIn_ = false;
    EXPECT_FALSE(options.neighbours->isSignedIn());

    // With nothing stored, the answer is no value rather than an empty id. Once the preference is
    // written, the same callback returns "s-42".
    EXPECT_EQ(run(options.neighbours->pausedSessionId()), std::nullopt);
    prefs_->setString("paused_session_id", "s-42");
    EXPECT_EQ(run(options.neighbours->pausedSessionId()), std::optional<QString>("s-42"));
}

TEST_F(MeetingPromptFixture, DefaultContextIsTheApplicationFrameWithItsLocale) {
    // The defaults are asked directly and not installed, so the fixture's own environment does not
    // affect the answers.
    const MeetingPromptEnvironment defaults = MeetingPromptEnvironment::defaults();
    // The default context is the current toast overlay: without one there is no catalogue, and
    // prompts fall back to plain English.
    ToastOverlay::setCurrent(nullptr);
    EXPECT_FALSE(defaults.contextCatalogue().has_value());
    // Without a cloud app nobody is signed in.
    EXPECT_FALSE(defaults.isSignedIn());

    LocalizationManager locale;
    // Set with a hyphen and read back below from the catalogue with an underscore, as "en_GB".
    locale.updateLocale(QStringLiteral("en-GB"));
    ToastOverlay overlay;
    ToastOverlay::setCurrent(&overlay);
    const auto catalogue = defaults.contextCatalogue();
    // Cleared straight after the read and before the assertions: the overlay is a local, and an
    // assertion that ends the test early would otherwise leave the global pointer dangling.
    ToastOverlay::setCurrent(nullptr);
    ASSERT_TRUE(catalogue.has_value());
    EXPECT_EQ(catalogue->localeName(), "en_GB");
}

// ---- the meeting-end prompt ----

struct EndCase {
    const char *name;
    bool desktop;
    bool withContext;
    QString wantKeepGoing, wantEndSession;
};

class AppMainMeetingEndPrompt : public MeetingPromptFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AppMainMeetingEndPrompt, UsesTheOverlayWhenTheDesktopPromptsBuiltOne) {
    const EndCase &c = GetParam();
    useEnvironment(c.withContext, true);
    std::shared_ptr<MacOsOverlayPresenter> overlay;
    if (c.desktop) {
        wireDesktopPrompts();
        overlay = presenter_;
    }
    // Comes after the desktop prompts, since it takes the presenter that they built and the
    // application prompter that they registered.
    meeting_prompts::registerMeetingEndPrompt(overlay, {.appPrompter = registry().find<ApplicationMeetingPrompter>()});

    auto *service = registry().find<MeetingEndPromptService>();
    ASSERT_TRUE(service);
    EXPECT_EQ(registry().kindOf("MeetingEndPromptService"), ServiceRegistry::Kind::Permanent);
    // The cast shows which kind of presenter was chosen; it gives null for any other kind.
    auto *desktop = dynamic_cast<DesktopMeetingEndPresenter *>(service->presenter());
    ASSERT_NE(desktop, nullptr);
    // The meeting-end prompt must reuse the overlay of the desktop prompts and not build a second
    // one.
    EXPECT_EQ(desktop->overlayPresenter(), presenter_.get());
    EXPECT_EQ(desktop->keepGoingLabel(), c.wantKeepGoing);
    EXPECT_EQ(desktop->endSessionLabel(), c.wantEndSession);
    // The copy follows the context when the prompt is shown.
    useEnvironment(!c.withContext, true);
    const QString keepGoing = service->copy().meetingEndPromptKeepGoing();
    EXPECT_EQ(keepGoing, c.withContext ? QStringLiteral("Keep going") : WrappedCatalogue::wrap("Keep going"));
}

INSTANTIATE_TEST_SUITE_P(
    App, AppMainMeetingEndPrompt,
    ::testing::Values(EndCase{"desktop_without_context", true, false, "Keep going", "End Session"},
                      EndCase{"desktop_with_context", true, true, WrappedCatalogue::wrap("Keep going"),
                              WrappedCatalogue::wrap("End Session")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- meeting reminders ----

// A meeting reminder's prompt carries the event as the calendars have it now, read afresh by the
// App's calendar client for the event the schedule names; a stale or failed read leaves the prompt
// to the schedule alone.
class MeetingReminderWiring : public MeetingPromptFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the preferences, the registry and the channel
        // handler must be in place before an account signs in.
        MeetingPromptFixture::SetUp();
        ASSERT_NE(cloud_.start(), 0);
        uid_ = cloud_.createUser("ada@example.com", "secret-pw");
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cache")));
        app_->auth().setSecureStorage(&storage_);
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The reminder is looked up by notificationId "n-1". eventId and providerEventId differ on
        // purpose here: the tests expect "g-1", the provider's id, both in the calendar request
        // and in the prompt.
        cloud_.putDocument("(default)", "users/" + uid_ + "/meetingSchedules/s1",
                           firebase::Map{{"notificationId", firebase::Value("n-1")},
                                         {"startsAt", firebase::Value(firebase::Timestamp::fromDateTime(start_))},
                                         {"eventId", firebase::Value("evt-abc")},
                                         {"providerEventId", firebase::Value("g-1")},
                                         {"connectionId", firebase::Value("work")},
                                         {"summary", firebase::Value("Design review")}});
    }
    std::vector<PromptTrigger> remind() {
        // The routing the App's wiring installed, with this test's account, database and prompter:
        // the calendar preview is the App's own.
        std::vector<PromptTrigger> prompted;
        // Kept so that the App's routing can be put back before this call returns.
        const std::shared_ptr<SessionActionRouter::Neighbours> wired = SessionActionRouter::installed();
        // Builds on the wired routing and replaces only the three parts set below; whatever is not
        // set, such as the calendar preview, stays as the App installed it.
        rozi::test::SessionActionRouterTwin::Script routing = rozi::test::SessionActionRouterTwin::over(wired);
        routing.signedInUid = [this] { return std::optional<QString>(uid_); };
        routing.regionalDatabaseFor = [this](const QString &) -> firebase::Firestore * { return &app_->firestore(); };
        // A function that returns a function: the router first asks for the prompter and then
        // calls it with the trigger, which is stored here instead of being shown.
        routing.prompter = [&prompted] { return [&prompted](PromptTrigger t) { prompted.push_back(std::move(t)); }; };
        SessionActionRouter::install(std::move(routing));
        rozi::test::runTask(SessionActionRouter::handleMeetingReminder(QStringLiteral("n-1")));
        // The temporary routing refers to the local list, so it must be replaced before the list
        // goes out of scope.
        SessionActionRouter::install(wired);
        return prompted;
    }
    // Builds an answer whose event id and connection match the stored schedule, so the start time
    // alone decides whether the event is accepted.
    static firebase::Map answerStartingAt(const QString &isoStart) {
        return firebase::Map{{"event", firebase::Value(firebase::Map{
                                           {"id", firebase::Value("g-1")},
                                           {"connectionId", firebase::Value("work")},
                                           {"summary", firebase::Value("Design review")},
                                           {"start", firebase::Value(firebase::Map{{"dateTime", firebase::Value(isoStart)}})},
                                       })}};
    }

    // The cloud and the secure storage are declared before app_, which uses both, so they are
    // destroyed only after it.
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString uid_;
    // This is 2023-11-14T22:13:20Z, the instant that the calendar answers in the tests are
    // measured against.
    const QDateTime start_ = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
};

TEST_F(MeetingReminderWiring, ThePromptCarriesTheScheduledEventReadFreshFromTheCalendars) {
    struct Case {
        const char *name;
        QString answerStart;  // empty: the calendars fail
        bool wantEvent;
    };
    // The first answer, 23:13:20+01:00, is 22:13:20Z and so the same instant as start_, which
    // shows that instants are compared and not texts. The second is a single second later and
    // already counts as another occurrence.
    const Case cases[] = {
        {"the scheduled occurrence", QStringLiteral("2023-11-14T23:13:20+01:00"), true},
        {"one second off", QStringLiteral("2023-11-14T22:13:21Z"), false},
        {"the calendars fail", QString(), false},
    };
    wireDesktopPrompts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the recorded calls are cleared to let each case count
        // its own.
        calendarCalls_.clear();
        calendarFails_ = c.answerStart.isEmpty();
        calendarAnswer_ = calendarFails_ ? firebase::Map{} : answerStartingAt(c.answerStart);

        const std::vector<PromptTrigger> prompted = remind();

        ASSERT_EQ(calendarCalls_.size(), 1u) << "the calendars are asked once per reminder";
        EXPECT_EQ(calendarCalls_[0].first, "fetchNextCalendarEvent");
        const firebase::Map &asked = calendarCalls_[0].second;
        EXPECT_TRUE(asked.value(u"fresh").toBool()) << "not the cloud's cached copy";
        EXPECT_FALSE(asked.value(u"preview").toBool());
        const firebase::Value ref = asked.value(u"eventRef");
        ASSERT_TRUE(ref.isMap());
        EXPECT_EQ(ref.map().value(u"connectionId").toString(), "work");
        EXPECT_EQ(ref.map().value(u"eventId").toString(), "g-1");

        ASSERT_EQ(prompted.size(), 1u) << "the reminder is prompted either way";
        // The ids come from the schedule, so they are present even when the event itself could not
        // be read.
        EXPECT_EQ(prompted[0].eventId, "g-1");
        EXPECT_EQ(prompted[0].connectionId, QStringLiteral("work"));
        // The event is attached only when its start matches; after a stale or failed answer the
        // prompt goes out without it.
        ASSERT_EQ(prompted[0].event.has_value(), c.wantEvent);
        if (c.wantEvent) EXPECT_EQ(prompted[0].event->title, "Design review");
    }
}

// Start-up routes session actions to the account's regional database before it wires the meeting
// prompts; the prompts' routing keeps that database, so a reminder of the account whose database
// is open is prompted at once instead of waiting for good.
TEST_F(MeetingReminderWiring, ThePromptsRoutingKeepsTheAccountsRegionalDatabaseStartUpRouted) {
    const std::shared_ptr<SessionActionRouter::Neighbours> before = SessionActionRouter::installed();
    struct Restore {
        std::shared_ptr<SessionActionRouter::Neighbours> environment;
        // Runs even when an assertion ends the test early. The database service lets go of the app
        // before the fixture destroys it, a waiting reminder is dropped so that it cannot reach
        // another test, and the earlier routing is put back last.
        ~Restore() {
            RegionalFirestoreService::reset();
            RegionalFirestoreService::setApp(nullptr);
            SessionActionRouter::forgetWaitingReminder();
            SessionActionRouter::install(environment);
        }
    } restore{before};
    live_session_wiring::routeSessionActionsTo(nullptr, std::make_shared<AppAccountDatabase>());
    // Must follow the database routing, as at start-up: this wiring installs a routing of its own,
    // and the test checks that the database part survives it.
    wireDesktopPrompts();
    std::vector<PromptTrigger> prompted;
    // Unlike remind(), this leaves regionalDatabaseFor alone, so the database comes from the App's
    // routing, which is what is under test.
    rozi::test::SessionActionRouterTwin::Script routing = rozi::test::SessionActionRouterTwin::over(SessionActionRouter::installed());
    routing.signedInUid = [this] { return std::optional<QString>(uid_); };
    routing.prompter = [&prompted] { return [&prompted](PromptTrigger t) { prompted.push_back(std::move(t)); }; };
    SessionActionRouter::install(std::move(routing));
    RegionalFirestoreService::setApp(app_.get());
    // Opens the regional database for the same uid that the routing reports as signed in; the
    // reminder needs the two to match.
    rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));

    rozi::test::runTask(SessionActionRouter::handleMeetingReminder(QStringLiteral("n-1")));
    // A reminder that could not be handled would be kept here, so an empty slot shows that it was
    // not put off.
    EXPECT_FALSE(SessionActionRouter::waitingReminder()) << "the account's database is open";
    ASSERT_EQ(prompted.size(), 1u);
    EXPECT_EQ(prompted[0].eventId, "g-1");
}

// With the App's routing of session actions, a reminder reads the schedule from the account's
// regional database: it waits while that database is not open for the account and is prompted
// once it is.
TEST_F(MeetingReminderWiring, AReminderWaitsForTheAccountsRegionalDatabaseThroughTheAppsRouting) {
    const std::shared_ptr<SessionActionRouter::Neighbours> before = SessionActionRouter::installed();
    live_session_wiring::routeSessionActionsTo(nullptr, std::make_shared<AppAccountDatabase>());
    std::vector<PromptTrigger> prompted;
    rozi::test::SessionActionRouterTwin::Script routing = rozi::test::SessionActionRouterTwin::over(SessionActionRouter::installed());
    routing.signedInUid = [this] { return std::optional<QString>(uid_); };
    routing.prompter = [&prompted] { return [&prompted](PromptTrigger t) { prompted.push_back(std::move(t)); }; };
    SessionActionRouter::install(std::move(routing));
    RegionalFirestoreService::setApp(app_.get());
    // Declared after the locals that the routing refers to and so destroyed before them: the
    // routing is replaced while the list of prompts still exists.
    struct Restore {
        std::shared_ptr<SessionActionRouter::Neighbours> environment;
        ~Restore() {
            RegionalFirestoreService::reset();
            RegionalFirestoreService::setApp(nullptr);
            SessionActionRouter::forgetWaitingReminder();
            SessionActionRouter::install(environment);
        }
    } restore{before};

    // A database is open, but for another uid. Being open is not enough: the schedule would be
    // looked up under the wrong account.
    rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, QStringLiteral("someone-else")));
    // The task finishes although nothing is prompted: the reminder is kept aside by the router and
    // does not hold up its caller.
    rozi::test::runTask(SessionActionRouter::handleMeetingReminder(QStringLiteral("n-1")));
    EXPECT_TRUE(prompted.empty()) << "the database open for another account is not this one's";
    ASSERT_TRUE(SessionActionRouter::waitingReminder());
    // The first part of the waiting entry is the notification id, by which the schedule is looked
    // up on replay.
    EXPECT_EQ(SessionActionRouter::waitingReminder()->first, "n-1");

    rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    // The replay is a separate call, made once the database is open for the right account.
    rozi::test::runTask(SessionActionRouter::replayWaitingReminder());
    ASSERT_EQ(prompted.size(), 1u) << "the schedule is read once the account's database is open";
    EXPECT_EQ(prompted[0].eventId, "g-1");
    // The replay also empties the slot, so a further replay has no reminder to prompt a second
    // time.
    EXPECT_FALSE(SessionActionRouter::waitingReminder());
}

}  // namespace
