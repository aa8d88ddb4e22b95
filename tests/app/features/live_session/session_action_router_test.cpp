// The session action router: which controller operation each outside request reaches in each
// session state, the stop that waits for initialisation, planned starts, the controller's request
// members, and meeting reminders read from the loopback cloud (deferral, replay, preview checks).
#include "features/live_session/session_action_router.h"
#include "support/session_action_router_twin.h"

#include "features/live_session/session_controller.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A session controller as the router sees it: scripted flags, every operation recorded.
class ScriptedTarget final : public SessionActionTarget {
public:
    // Tests set these flags by hand. The recorded operations leave them alone: a "start" call does
    // not raise active, so a test that needs the next state must set it itself.
    bool active = false, paused = false, initializing = false;
    // Operations in the order they arrived. A resume carries its id in the entry, for example
    // "resume:12", so one comparison checks both the operation and its argument.
    std::vector<QString> calls;
    // Grows only with "start" entries, so index 0 is the preview of the first start, whatever
    // other calls were recorded.
    std::vector<std::optional<CalendarEventPreview>> startPreviews;
    AsyncEvent initialised;
    bool pauseThrows = false;

    bool isSessionActiveFlag() const override { return active; }
    bool isSessionPausedFlag() const override { return paused; }
    bool isSessionInitializingFlag() const override { return initializing; }
    // Waits for the event alone and does not look at the initializing flag. A test that ends the
    // initialisation has to lower the flag and set the event.
    QCoro::Task<void> initializingEnded() override { co_await initialised; }
    QCoro::Task<void> startSession(std::optional<CalendarEventPreview> preview) override {
        calls.push_back(QStringLiteral("start"));
        startPreviews.push_back(std::move(preview));
        co_return;
    }
    QCoro::Task<void> pauseSession() override {
        calls.push_back(QStringLiteral("pause"));
        // The call is recorded before the throw, so a failed pause still counts as attempted. As
        // this is a coroutine, the exception travels in the task and surfaces where the task is
        // awaited.
        if (pauseThrows) throw std::runtime_error("capture stuck");
        co_return;
    }
    QCoro::Task<void> resumeSession(QString id) override {
        calls.push_back("resume:" + id);
        co_return;
    }
    QCoro::Task<void> endSessionWithDialog() override {
        calls.push_back(QStringLiteral("end"));
        co_return;
    }
};

// Runs the router against scripted neighbours. A request goes through handle(), the router asks
// the script for a controller, a target and perhaps a plan, and the test then reads what actedOn_,
// the target's calls and plannedStarts_ recorded.
class SessionActionRouting : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        // Makes the temporary store the shared instance, which is how an id written by a test
        // reaches the router's lookup. The instance is a plain pointer, so TearDown takes it back
        // before prefs_ is destroyed.
        PreferencesStore::setInstance(prefs_.get());
        controller_ = std::make_unique<SessionController>();
        rozi::test::SessionActionRouterTwin::Script env;
        // The flag is read at call time, not at installation, so a test can still take the
        // controller away after SetUp.
        env.registeredController = [this] { return registered_ ? controller_.get() : nullptr; };
        // Each controller leads to the same scripted target. actedOn_ is therefore what tells
        // which controller the router chose.
        env.targetFor = [this](SessionController *c) -> std::shared_ptr<SessionActionTarget> {
            actedOn_.push_back(c);
            return target_;
        };
        env.plannedSessionStart = [this](const SessionActionRouter::Request &r) -> std::function<QCoro::Task<void>()> {
            // An empty function means that no plan matches, which leaves the router to make a
            // plain start.
            if (!planMatches_) return {};
            // The request is copied into the returned function, because that function runs after
            // the call that received r by reference has returned.
            return [this, r]() -> QCoro::Task<void> {
                // A preview takes precedence over a trigger. The trigger is read without a check,
                // so this relies on the router asking for a plan only when the request has at
                // least one of the two.
                plannedStarts_.push_back(r.eventPreview ? r.eventPreview->id.value_or(QString()) : r.trigger->eventId);
                co_return;
            };
        };
        SessionActionRouter::install(std::move(env));
    }
    void TearDown() override {
        // The router's neighbours are static and the installed lambdas hold this fixture, so the
        // defaults must be back before the members go.
        SessionActionRouter::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // Runs the routed task to its end before returning, so results can be checked on the next
    // line. An exception from the operation comes out of this call.
    void handle(SessionExternalAction action, SessionActionRouter::Request request = {}) {
        rozi::test::runTask(SessionActionRouter::handle(action, std::move(request)));
    }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the store is gone by the time its directory
    // is removed.
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<SessionController> controller_;
    std::shared_ptr<ScriptedTarget> target_ = std::make_shared<ScriptedTarget>();
    std::vector<SessionController *> actedOn_;
    std::vector<QString> plannedStarts_;
    bool registered_ = true;
    bool planMatches_ = false;
};

// One request in one session state. An absent wantCall means the request must reach no operation,
// and an empty wantLog means the log is not checked.
struct RouteCase {
    const char *name;
    SessionExternalAction action;
    bool active, paused;
    // Two sources for the id to resume: sessionId travels in the request, while storedPausedId is
    // written to the preferences before the request is made.
    std::optional<QString> sessionId, storedPausedId;
    std::optional<QString> wantCall;  // none: ignored
    QString wantLog;
};

class SessionActionRoutes : public SessionActionRouting, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SessionActionRoutes, EachStateReachesExactlyOneOperationOrIsIgnoredWithItsLine) {
    const RouteCase &c = GetParam();
    target_->active = c.active;
    target_->paused = c.paused;
    // The key is written only when the row has a stored id, so the other rows exercise a store
    // without it.
    if (c.storedPausedId) prefs_->setString(QStringLiteral("paused_session_id"), *c.storedPausedId);
    SessionActionRouter::Request request;
    request.sessionId = c.sessionId;
    handle(c.action, request);

    // The whole list is compared, so an additional operation fails the row just as a wrong one
    // does.
    if (c.wantCall)
        EXPECT_EQ(target_->calls, std::vector<QString>{*c.wantCall});
    else
        EXPECT_TRUE(target_->calls.empty());
    if (!c.wantLog.isEmpty()) EXPECT_TRUE(logs_->contains("[SessionActionRouter] " + c.wantLog)) << logs_->lines.join('\n').toStdString();
    // The registered controller is the one acted on when none is handed over.
    ASSERT_EQ(actedOn_.size(), 1u);
    EXPECT_EQ(actedOn_[0], controller_.get());
}

using A = SessionExternalAction;
// In these rows start needs an idle session, pause an active one that is not paused, resume the
// paused flag, and stop either flag. Resume shows the order of ids: request 12 with stored 9 gives
// "resume:12", stored 9 alone gives "resume:9", and with neither the request is ignored.
INSTANTIATE_TEST_SUITE_P(
    Router, SessionActionRoutes,
    ::testing::Values(
        RouteCase{"start_idle", A::start, false, false, {}, {}, "start", {}},
        RouteCase{"start_active", A::start, true, false, {}, {}, {}, "start ignored; active=true, paused=false"},
        RouteCase{"start_paused_is_not_a_resume", A::start, true, true, {}, {}, {}, "start ignored; active=true, paused=true"},
        RouteCase{"pause_active", A::pause, true, false, {}, {}, "pause", {}},
        RouteCase{"pause_paused", A::pause, true, true, {}, {}, {}, "pause ignored; active=true, paused=true"},
        RouteCase{"pause_idle", A::pause, false, false, {}, {}, {}, "pause ignored; active=false, paused=false"},
        RouteCase{"resume_active", A::resume, true, false, QString("3"), {}, {}, "resume ignored; paused=false"},
        RouteCase{"resume_given_id_wins", A::resume, true, true, QString("12"), QString("9"), "resume:12", {}},
        RouteCase{"resume_stored_id", A::resume, true, true, {}, QString("9"), "resume:9", {}},
        RouteCase{"resume_without_any_id", A::resume, true, true, {}, {}, {}, "resume ignored; no paused session id found"},
        RouteCase{"stop_active", A::stop, true, false, {}, {}, "end", {}},
        RouteCase{"stop_paused", A::stop, true, true, {}, {}, "end", {}},
        RouteCase{"stop_paused_only_flag", A::stop, false, true, {}, {}, "end", {}},
        RouteCase{"stop_idle", A::stop, false, false, {}, {}, {}, "stop ignored; active=false, paused=false"}),
    [](const auto &info) { return std::string(info.param.name); });

// The router always has neighbours: none installed, and a wiring without a base, are refused.
TEST(SessionActionRouterNeighbours, NoneAreRefused) {
    EXPECT_THROW(SessionActionRouter::install(nullptr), std::invalid_argument);
    EXPECT_THROW(SessionActionRouter::Forwarding(nullptr), std::invalid_argument);
    // The refused installation must leave the router with neighbours in place, not empty.
    EXPECT_TRUE(SessionActionRouter::installed());
}

TEST_F(SessionActionRouting, WithoutAControllerEveryActionIsSkippedWithItsName) {
    registered_ = false;
    for (SessionExternalAction action : {A::start, A::pause, A::resume, A::stop}) handle(action);
    // No target was asked for, so the skip happens before any session state is read.
    EXPECT_TRUE(actedOn_.empty());
    for (const char *name : {"start", "pause", "resume", "stop"})
        EXPECT_TRUE(logs_->contains(QStringLiteral("[SessionActionRouter] SessionController not available for action "
                                                   "SessionExternalAction.%1; skipping.")
                                        .arg(name)));
}

TEST_F(SessionActionRouting, AHandedOverControllerIsUsedInsteadOfTheRegisteredOne) {
    SessionController other;
    SessionActionRouter::Request request;
    // The registered controller is still available here. Only the address in actedOn_ shows that
    // the one in the request was preferred.
    request.controller = &other;
    target_->active = true;
    handle(A::pause, request);
    EXPECT_EQ(actedOn_, std::vector<SessionController *>{&other});
    EXPECT_EQ(target_->calls, std::vector<QString>{"pause"});
}

TEST_F(SessionActionRouting, AFailingOperationReachesTheCaller) {
    target_->active = true;
    target_->pauseThrows = true;
    // The router lets the exception pass to whoever awaits the request instead of logging and
    // swallowing it.
    EXPECT_THROW(handle(A::pause), std::runtime_error);
}

// The two ways a start can finish while a stop is waiting for it, with the calls expected
// afterwards.
struct StopWhileStartingCase {
    const char *name;
    bool startSucceeds;
    std::vector<QString> want;
};

class SessionActionStopWhileStarting : public SessionActionRouting,
                                       public ::testing::WithParamInterface<StopWhileStartingCase> {};

TEST_P(SessionActionStopWhileStarting, WaitsForTheStartThenReadsTheFlagsAgain) {
    const auto &c = GetParam();
    target_->initializing = true;
    bool done = false;
    // The lambda is a named local because its coroutine keeps using the captures after suspending;
    // a temporary closure would be gone by then.
    const auto stop = [&]() -> QCoro::Task<void> {
        SessionActionRouter::Request request;
        QCoro::Task<void> handled = SessionActionRouter::handle(A::stop, std::move(request));
        co_await std::move(handled);
        done = true;
    };
    // QCoro tasks begin running at once, so by the next line the stop has already entered the
    // router and is held by the unfinished initialisation.
    QCoro::Task<void> stopping = stop();
    // A few rounds of the event loop give a stop that does not wait the chance to finish, which
    // the two checks below would catch.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_TRUE(target_->calls.empty());

    // Both flags are settled before the event is set, because the resumed stop reads them again.
    // With active true it records "end"; with active false the start has failed and nothing is
    // left to stop.
    target_->initializing = false;
    target_->active = c.startSucceeds;
    target_->initialised.set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return done; }));
    EXPECT_EQ(target_->calls, c.want);
}

INSTANTIATE_TEST_SUITE_P(Router, SessionActionStopWhileStarting,
                         ::testing::Values(StopWhileStartingCase{"start_succeeded_then_ends", true, {"end"}},
                                           StopWhileStartingCase{"start_failed_stop_ignored", false, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Which event details a start request carries, whether the script finds a plan for it, and which
// kind of start must follow.
struct PlannedCase {
    const char *name;
    bool withPreview, withTrigger, planMatches;
    std::vector<QString> wantPlanned;
    bool wantPlainStart;
};

class SessionActionPlannedStart : public SessionActionRouting, public ::testing::WithParamInterface<PlannedCase> {};

TEST_P(SessionActionPlannedStart, APromptForAPlannedEventStartsThatPlanElseAPlainStartWithThePreview) {
    const auto &c = GetParam();
    planMatches_ = c.planMatches;
    SessionActionRouter::Request request;
    if (c.withPreview) {
        CalendarEventPreview preview;
        preview.id = QStringLiteral("evt-1");
        preview.title = QStringLiteral("Sync");
        request.eventPreview = preview;
    }
    if (c.withTrigger) {
        PromptTrigger t;
        t.eventId = QStringLiteral("evt-2");
        request.trigger = t;
    }
    handle(A::start, request);
    // Holds the event id of the plan that was started: evt-1 when it came from the preview, evt-2
    // when it came from the trigger.
    EXPECT_EQ(plannedStarts_, c.wantPlanned);
    // The planned and the plain start exclude each other: a row that expects a plan expects no
    // call on the target.
    EXPECT_EQ(target_->calls.size(), c.wantPlainStart ? 1u : 0u);
    if (c.wantPlainStart && c.withPreview) {
        // Having a value is asserted first, since the next line reads through the optional.
        ASSERT_TRUE(target_->startPreviews[0].has_value());
        EXPECT_EQ(target_->startPreviews[0]->id, "evt-1");
    }
}

// The third row carries both events and no matching plan, so the plain start receives preview
// evt-1. In the last row the script would offer a plan, but the request names no event, so a plain
// start is expected.
INSTANTIATE_TEST_SUITE_P(
    Router, SessionActionPlannedStart,
    ::testing::Values(PlannedCase{"preview_of_a_plan", true, false, true, {"evt-1"}, false},
                      PlannedCase{"trigger_of_a_plan", false, true, true, {"evt-2"}, false},
                      PlannedCase{"no_plan_keeps_the_preview", true, true, false, {}, true},
                      PlannedCase{"no_event_never_looks_for_a_plan", false, false, true, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionActionRouting, TheControllersRequestsGoThroughTheRouterWithItself) {
    // Recording notes the requests without stopping them: they still reach the scripted target, as
    // the last check shows.
    SessionActionRouter::ScopedRecording recording;
    target_->active = true;
    rozi::test::runTask(controller_->requestPauseSession());
    // Raised between the calls because the pause needs it down and the resume needs it up. It
    // stays up for the stop, which ends a paused session too.
    target_->paused = true;
    rozi::test::runTask(controller_->requestResumeSession(QStringLiteral("41")));
    rozi::test::runTask(controller_->requestStopSession());

    ASSERT_EQ(recording.requests().size(), 3u);
    const std::vector<SessionExternalAction> want{A::pause, A::resume, A::stop};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recording.requests()[i].action, want[i]);
        // The controller hands itself over in each request, so the router does not have to look
        // for a registered one.
        EXPECT_EQ(recording.requests()[i].controller.data(), controller_.get());
    }
    EXPECT_EQ(recording.requests()[1].sessionId, QStringLiteral("41"));
    EXPECT_EQ(target_->calls, (std::vector<QString>{"pause", "resume:41", "end"}));
}

TEST(SessionActionRouterTarget, TheControllersInitialisationEndIsTheFirstStateChangeWithTheFlagDown) {
    SessionController controller;
    // Uses the default neighbours' own target over a real controller, where the tests above use
    // the scripted one.
    const auto target = SessionActionRouter::defaults()->targetFor(&controller);
    // The first argument raises the initializing flag, as the next line confirms. It must be up
    // before the wait begins for the wait to have something to wait for.
    controller.setTransitions(true, false, false);
    ASSERT_TRUE(target->isSessionInitializingFlag());
    bool ended = false;
    const auto wait = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> initialised = target->initializingEnded();
        co_await std::move(initialised);
        ended = true;
    };
    QCoro::Task<void> waiting = wait();
    // This state change is announced while the flag is still up, so the wait has to look at the
    // flag and not end on the first signal it gets.
    controller.setState(true, false, 0);  // a change with the flag still up
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    controller.setTransitions(false, false, false);
    // The waiting coroutine may resume through the event loop, so the test spins instead of
    // checking straight away.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return ended; }));
    // The active flag set during the initialisation is visible through the target once the wait is
    // over, which is what a held-back stop relies on.
    EXPECT_TRUE(target->isSessionActiveFlag());
}

TEST(SessionActionRouterText, ActionsPrintWithTheirTypeName) {
    // The same form appears in the router's log line about a missing controller, so a change here
    // changes that line as well.
    EXPECT_EQ(sessionExternalActionText(SessionExternalAction::start), "SessionExternalAction.start");
    EXPECT_EQ(sessionExternalActionText(SessionExternalAction::resume), "SessionExternalAction.resume");
}

// ---- meeting reminders ----

firebase::Value at(const QDateTime &t) { return firebase::Value(firebase::Timestamp::fromDateTime(t)); }

// Runs reminders from the stored schedule to the prompt. Schedules are real documents in a
// loopback cloud read through a signed-in app, while the user, the database's readiness, the
// calendar's answer and the prompter are scripted.
class MeetingReminders : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no reminder is sent
        // without a running cloud.
        ASSERT_NE(cloud_.start(), 0);
        uid_ = cloud_.createUser("ada@example.com", "secret-pw");
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cache")));
        // Set before the sign-in, so that what the sign-in stores goes to memory.
        app_->auth().setSecureStorage(&storage_);
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The router sees signedIn_, while the documents stay under uid_. A test can therefore
        // switch the user without touching the account or its schedules.
        signedIn_ = uid_;
        // The waiting reminder is static and outlives a fixture, so it is cleared here and again
        // in TearDown to keep tests apart.
        SessionActionRouter::forgetWaitingReminder();
        rozi::test::SessionActionRouterTwin::Script env;
        env.signedInUid = [this] { return signedIn_; };
        env.regionalDatabaseFor = [this](const QString &uid) -> firebase::Firestore * {
            // Null stands for a database that is not ready. It is also the answer for a uid other
            // than the current user's.
            return regionalReady_ && uid == signedIn_ ? &app_->firestore() : nullptr;
        };
        env.fetchEventPreview = [this](std::optional<SessionActionRouter::EventRef> ref)
            -> QCoro::Task<std::optional<CalendarEventPreview>> {
            // Recorded before the hook and the throw, so a fetch that fails still shows what was
            // asked for.
            fetchedRefs_.push_back(ref);
            // Gives a test a point inside the calendar fetch, after the schedule was found and
            // before the prompt, at which to change the state.
            if (duringFetch_) duringFetch_();
            if (fetchThrows_) throw std::runtime_error("calendar offline");
            co_return preview_;
        };
        // The router asks for a prompter and then calls what it got; here that collects the
        // triggers instead of showing anything.
        env.prompter = [this] { return [this](PromptTrigger t) { prompted_.push_back(std::move(t)); }; };
        SessionActionRouter::install(std::move(env));
    }
    void TearDown() override {
        SessionActionRouter::resetToDefaults();
        SessionActionRouter::forgetWaitingReminder();
    }
    void schedule(const QString &id, firebase::Map fields) {
        cloud_.putDocument("(default)", "users/" + uid_ + "/meetingSchedules/" + id, fields);
    }
    // A schedule with no provider event, connection or meeting keys. Tests add those or remove
    // fields to reach the other paths.
    firebase::Map fullSchedule(const QString &notificationId) const {
        return firebase::Map{{"notificationId", firebase::Value(notificationId)},
                             {"startsAt", at(start_)},
                             {"eventId", firebase::Value("evt-abc")},
                             {"summary", firebase::Value("Design review")},
                             {"meetingLink", firebase::Value("https://meet.example/xyz")}};
    }
    void remind(const QString &notificationId) {
        rozi::test::runTask(SessionActionRouter::handleMeetingReminder(notificationId));
    }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    QTemporaryDir dir_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    // Declared after the directory, the cloud and the storage, so the app is destroyed before the
    // things it uses.
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString uid_;
    std::optional<QString> signedIn_;
    bool regionalReady_ = true;
    bool fetchThrows_ = false;
    std::function<void()> duringFetch_;
    std::optional<CalendarEventPreview> preview_;
    std::vector<std::optional<SessionActionRouter::EventRef>> fetchedRefs_;
    std::vector<PromptTrigger> prompted_;
    // A fixed instant on a whole second, shared by the schedule and the matching preview, so the
    // two agree exactly unless a test shifts one.
    const QDateTime start_ = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
};

// One schedule with the calendar's answer to it. Rows without a prompt leave the event id and
// connection unset, as the test returns before comparing them.
struct ReminderCase {
    const char *name;
    std::function<void(firebase::Map &)> edit;
    // The preview the calendar answers (applied to a preview that matches the schedule).
    std::function<void(std::optional<CalendarEventPreview> &)> previewEdit;
    bool fetchThrows;
    bool wantPrompt;
    QString wantEventId, wantConnection;
    bool wantPreview;
    QString wantLog;
};

class MeetingReminderSchedules : public MeetingReminders, public ::testing::WithParamInterface<ReminderCase> {};

TEST_P(MeetingReminderSchedules, TheScheduleBuildsTheTriggerAndOnlyAMatchingPreviewIsKept) {
    const ReminderCase &c = GetParam();
    firebase::Map doc = fullSchedule("n-1");
    // The number between the two texts must be skipped, not turned into text or allowed to spoil
    // the list: k1, 7, k2 becomes k1, k2.
    doc.set("meetingKeys", firebase::Value(firebase::Array{firebase::Value("k1"), firebase::Value(qint64(7)),
                                                           firebase::Value("k2")}));
    if (c.edit) c.edit(doc);
    schedule("s1", doc);
    // A second schedule under another notification id, so the lookup has to match the id and
    // cannot simply take the document it finds.
    schedule("s2", fullSchedule("n-other"));
    // Read after the row's edit, so the preview built below matches the edited schedule. With
    // providerEventId g-77 the preview's id is g-77, otherwise evt-abc.
    const firebase::Value provider = doc.value(u"providerEventId");
    const firebase::Value connection = doc.value(u"connectionId");
    preview_ = CalendarEventPreview{};
    preview_->id = provider.isString() ? provider.toString() : QStringLiteral("evt-abc");
    preview_->title = QStringLiteral("Design review");
    if (connection.isString()) preview_->connectionId = connection.toString();
    // The same instant in another time zone. The preview must still count as matching, so the
    // times are to be compared as instants and not by their local reading.
    preview_->start = start_.toTimeZone(QTimeZone("Europe/Berlin"));
    // Applied last, so that a row can break one part of an otherwise matching preview.
    if (c.previewEdit) c.previewEdit(preview_);
    fetchThrows_ = c.fetchThrows;

    remind(QStringLiteral("n-1"));

    if (!c.wantLog.isEmpty()) EXPECT_TRUE(logs_->contains("[SessionActionRouter] " + c.wantLog)) << logs_->lines.join('\n').toStdString();
    if (!c.wantPrompt) {
        EXPECT_TRUE(prompted_.empty());
        return;
    }
    ASSERT_EQ(prompted_.size(), 1u);
    const PromptTrigger &t = prompted_[0];
    EXPECT_EQ(t.eventId, c.wantEventId);
    EXPECT_EQ(t.connectionId, c.wantConnection);
    EXPECT_EQ(t.title, "Design review");
    EXPECT_EQ(t.meetingLink, QStringLiteral("https://meet.example/xyz"));
    EXPECT_EQ(t.start, start_);
    EXPECT_EQ(t.meetingKeys, (QStringList{"k1", "k2"}));
    EXPECT_EQ(t.sourceKind, MeetingPromptSourceKind::calendar);
    // A preview that does not match costs only the preview; the prompt itself still goes out with
    // the data from the schedule.
    EXPECT_EQ(t.event.has_value(), c.wantPreview);
}

// A reminder survives a poor preview but not a poor schedule. A preview one second off, or a fetch
// that throws, still prompts without it, while a missing summary, a start time given as text or a
// numeric event id stops the prompt.
INSTANTIATE_TEST_SUITE_P(
    Router, MeetingReminderSchedules,
    ::testing::Values(
        ReminderCase{"plain_event_with_matching_preview", {}, {}, false, true, "evt-abc", "primary", true, {}},
        ReminderCase{"provider_event_on_its_connection",
                     [](firebase::Map &d) {
                         d.set("providerEventId", firebase::Value("g-77"));
                         d.set("connectionId", firebase::Value("work"));
                     },
                     {}, false, true, "g-77", "work", true, {}},
        ReminderCase{"provider_event_without_text_connection_is_primary",
                     [](firebase::Map &d) {
                         d.set("providerEventId", firebase::Value("g-77"));
                         // A connection that is not text counts as absent, so the trigger gets
                         // "primary" while the provider event id g-77 is still used.
                         d.set("connectionId", firebase::Value(qint64(3)));
                     },
                     {}, false, true, "g-77", "primary", true, {}},
        ReminderCase{"preview_one_second_off_is_dropped", {},
                     [](std::optional<CalendarEventPreview> &p) { p->start = p->start->addSecs(1); }, false, true,
                     "evt-abc", "primary", false, {}},
        ReminderCase{"preview_of_another_event_is_dropped", {},
                     [](std::optional<CalendarEventPreview> &p) { p->id = QStringLiteral("evt-zzz"); }, false, true,
                     "evt-abc", "primary", false, {}},
        ReminderCase{"preview_of_another_connection_is_dropped", {},
                     [](std::optional<CalendarEventPreview> &p) { p->connectionId = QStringLiteral("home"); }, false,
                     true, "evt-abc", "primary", false, {}},
        ReminderCase{"failing_fetch_prompts_without_preview", {}, {}, true, true, "evt-abc", "primary", false,
                     "Reminder calendar preview unavailable"},
        ReminderCase{"missing_summary", [](firebase::Map &d) { d.remove(u"summary"); }, {}, false, false, {}, {}, false,
                     "handleMeetingReminder ignored; schedule doc missing required fields"},
        ReminderCase{"starts_at_as_text",
                     [](firebase::Map &d) { d.set("startsAt", firebase::Value("2026-01-01T10:00:00Z")); }, {}, false,
                     false, {}, {}, false, "handleMeetingReminder ignored; schedule doc missing required fields"},
        ReminderCase{"event_id_not_text", [](firebase::Map &d) { d.set("eventId", firebase::Value(qint64(5))); }, {},
                     false, false, {}, {}, false, "handleMeetingReminder ignored; schedule doc missing required fields"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingReminders, AReminderWithoutScheduleOrUserPromptsNothing) {
    remind(QStringLiteral("n-missing"));
    EXPECT_TRUE(logs_->contains("[SessionActionRouter] handleMeetingReminder ignored; no schedule for notificationId=n-missing"));
    // Only the scripted user is removed; the app stays signed in. The router must go by the user
    // it is told about.
    signedIn_.reset();
    remind(QStringLiteral("n-1"));
    EXPECT_TRUE(logs_->contains("[SessionActionRouter] handleMeetingReminder ignored; no user"));
    EXPECT_TRUE(prompted_.empty());
    // Neither case is held back for later: the waiting slot is for a database that is not ready,
    // not for a missing schedule or user.
    EXPECT_FALSE(SessionActionRouter::waitingReminder().has_value());
}

TEST_F(MeetingReminders, TheProviderReferenceIsWhatTheCalendarIsAskedFor) {
    firebase::Map doc = fullSchedule("n-1");
    doc.set("providerEventId", firebase::Value("g-77"));
    schedule("s1", doc);
    remind(QStringLiteral("n-1"));
    schedule("s2", fullSchedule("n-2"));
    remind(QStringLiteral("n-2"));
    ASSERT_EQ(fetchedRefs_.size(), 2u);
    // A schedule with a provider event but no connection is looked up under "primary".
    EXPECT_EQ(fetchedRefs_[0], (SessionActionRouter::EventRef{"primary", "g-77"}));
    // Without a provider event id there is no reference to pass on, yet the calendar is still
    // asked once.
    EXPECT_EQ(fetchedRefs_[1], std::nullopt);
}

TEST_F(MeetingReminders, BeforeTheRegionalDatabaseOnlyTheLatestReminderWaitsAndIsReplayedOnce) {
    schedule("s1", fullSchedule("n-1"));
    firebase::Map second = fullSchedule("n-2");
    second.set("summary", firebase::Value("Second"));
    schedule("s2", second);
    regionalReady_ = false;
    remind(QStringLiteral("n-1"));
    remind(QStringLiteral("n-2"));
    EXPECT_TRUE(logs_->contains("[SessionActionRouter] handleMeetingReminder deferred; regional service not ready"));
    // There is a single slot, holding the notification id and the user it was meant for. n-2 has
    // replaced n-1, so the first reminder will not be replayed.
    EXPECT_EQ(SessionActionRouter::waitingReminder(), std::make_optional(std::make_pair(QString("n-2"), uid_)));
    EXPECT_TRUE(prompted_.empty());

    regionalReady_ = true;
    SessionActionRouter::onRegionalServiceReady();
    // The ready call returns before the replay is finished, so the test spins until the prompt
    // arrives.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !prompted_.empty(); }));
    EXPECT_EQ(prompted_[0].title, "Second");
    EXPECT_FALSE(SessionActionRouter::waitingReminder().has_value());
    // The slot was emptied by the first replay, so a second ready signal has nothing to send. The
    // rounds of the event loop give an unwanted repeat time to show up.
    SessionActionRouter::onRegionalServiceReady();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(prompted_.size(), 1u);
}

// Two ways a waiting reminder loses its user before the database becomes ready.
struct DropCase {
    const char *name;
    bool signOutBeforeReady;  // sign-out empties the slot
    bool otherUserSignedIn;   // a reminder of one user is never replayed for another
};

class MeetingReminderDrops : public MeetingReminders, public ::testing::WithParamInterface<DropCase> {};

TEST_P(MeetingReminderDrops, AWaitingReminderOfAnotherSignInIsDropped) {
    const DropCase &c = GetParam();
    schedule("s1", fullSchedule("n-1"));
    regionalReady_ = false;
    remind(QStringLiteral("n-1"));
    ASSERT_TRUE(SessionActionRouter::waitingReminder().has_value());
    // Makes the call that empties the slot, leaving the scripted user signed in. The missing
    // prompt is then due to the empty slot, not to a missing user.
    if (c.signOutBeforeReady) SessionActionRouter::forgetWaitingReminder();
    // Here the slot is still full when the database becomes ready. The stored uid differs from the
    // current one, which must drop the reminder.
    if (c.otherUserSignedIn) signedIn_ = QStringLiteral("someone-else");
    regionalReady_ = true;
    SessionActionRouter::onRegionalServiceReady();
    // A prompt that must not appear cannot be waited for, so the loop gets a fixed number of
    // rounds before the check.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.empty());
    // The slot is empty in both rows, so a dropped reminder is not kept for a later ready signal.
    EXPECT_FALSE(SessionActionRouter::waitingReminder().has_value());
}

INSTANTIATE_TEST_SUITE_P(Router, MeetingReminderDrops,
                         ::testing::Values(DropCase{"signed_out", true, false}, DropCase{"other_user", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingReminders, AUserChangeDuringTheReadDropsThePrompt) {
    schedule("s1", fullSchedule("n-1"));
    preview_.reset();
    // The user changes while the calendar is being asked, after the first user check has passed.
    // The router has to compare the user again before it prompts.
    duringFetch_ = [this] { signedIn_ = QStringLiteral("someone-else"); };
    remind(QStringLiteral("n-1"));
    // Shows that the reminder got as far as the fetch, so the drop comes from the later check and
    // not from an early exit.
    ASSERT_EQ(fetchedRefs_.size(), 1u);
    EXPECT_TRUE(logs_->contains("[SessionActionRouter] handleMeetingReminder ignored; user changed"));
    EXPECT_TRUE(prompted_.empty());
}

}  // namespace
