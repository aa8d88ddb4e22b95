// The local notifications and the cards of the host's notification window: the wire maps the host
// receives, the menu changes it reports back, the permission that gates system notifications, the
// bounded start-up, and this build's facility over the desktop notification server.
#include "features/notifications/global_notification_service.h"
#include "features/notifications/local_notification_facility.h"
#include "features/notifications/notification_service.h"
#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "system/desktop_notification_server.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The registration and the calls towards the app both use this one name; the two directions meet
// only if it is the same on both sides.
const QString kChannel = QString::fromLatin1(GlobalNotificationService::kChannel);

// One call as the host received it, with the argument already unpacked to a map. An argument that
// is not a map would be recorded as an empty one.
struct HostCall {
    QString method;
    QVariantMap argument;
};

// The host's side of the channel: records calls; can refuse them with a platform error.
class FakeHost {
public:
    // The handler captures `this`, so the registration must not outlive the object; the destructor
    // removes it. A call is recorded before the refusal is decided, so refused calls count in
    // `calls` too.
    FakeHost() {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant argument) {
            calls.push_back({method, argument.toMap()});
            return answer(refuse);
        });
    }
    // The channel registry is a process-wide singleton. Without this clean-up the next test would
    // find a handler pointing at a destroyed host.
    ~FakeHost() {
        GlobalNotificationService::tearDown();
        ChannelRegistry::instance().clear();
    }
    // Being a coroutine, it stores the exception in the returned task, and the exception surfaces
    // when that task is awaited, as a failing asynchronous platform call would. The flag is passed
    // by value, so setting `refuse` later does not alter an answer already given.
    static QCoro::Task<QVariant> answer(bool refuse) {
        if (refuse) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("no server"));
        co_return QVariant();
    }
    // The opposite direction from the recorded calls: it delivers a host message to the app's
    // handler and returns once that handler has finished, so a test can check the effects on the
    // next line.
    QVariant callApp(const QString &method, const QVariant &argument) {
        return rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(method, argument));
    }
    std::vector<HostCall> calls;
    bool refuse = false;
};

// The local-notification client, scripted: what it was asked to show and remove.
class ScriptedFacility final : public LocalNotificationFacility {
public:
    // Held through a shared pointer because the facility itself is moved into the service. The
    // test keeps its own pointer and can still change permissions or read results afterwards.
    struct State {
        PermissionOptions options;
        bool hasDesktop = true;
        bool hangInitialize = false;
        // Awaited by initialize() only when `hangInitialize` is set; setting it lets the held
        // start finish.
        AsyncEvent release;
        // Title and body by notification id. Showing the same id again overwrites the entry, so
        // the size counts distinct cards still on screen.
        std::map<int, std::pair<QString, QString>> shown;
        // Each cancel is noted in order, even for an id that was not shown, so tests can compare
        // the exact sequence.
        std::vector<int> cancelled;
        TapHandler onTap;
    };
    explicit ScriptedFacility(std::shared_ptr<State> state) : state_(std::move(state)) { }
    // The local copy of the pointer lives in the coroutine frame, which keeps the state alive
    // across the wait even if the facility goes away meanwhile. The tap handler is stored before
    // the wait, so it is present even while the start hangs.
    QCoro::Task<void> initialize(TapHandler onTap) override {
        std::shared_ptr<State> state = state_;
        state->onTap = std::move(onTap);
        if (state->hangInitialize) co_await state->release;
    }
    bool hasDesktopPart() const override { return state_->hasDesktop; }
    // Reads the state on each call, so a test can grant or withdraw the permission between two
    // sends on the same service.
    QCoro::Task<PermissionOptions> currentOptions() override { co_return state_->options; }
    QCoro::Task<bool> requestPermissions() override { co_return state_->options.alert; }
    QCoro::Task<void> show(int id, QString title, QString body) override {
        state_->shown[id] = {title, body};
        co_return;
    }
    QCoro::Task<void> cancel(int id) override {
        state_->cancelled.push_back(id);
        state_->shown.erase(id);
        co_return;
    }

private:
    std::shared_ptr<State> state_;
};

// Runs initialize() to its end before handing the service over. It suits only states that do not
// hang, because nothing here would set `release`.
std::unique_ptr<NotificationService> readyService(std::shared_ptr<ScriptedFacility::State> state) {
    auto service = std::make_unique<NotificationService>(std::make_unique<ScriptedFacility>(state));
    rozi::test::runTask(service->initialize());
    return service;
}

// ---- cards on the host's window

TEST(NotificationCards, ASuggestionCardCarriesTheMenuWithEnglishFallbacksAndClampedOpacity) {
    // The stored opacity is limited to 0 through 100 on its way to the host: 130 is sent as 100,
    // -5 as 0, and 40 passes unchanged.
    FakeHost host;
    struct OpacityCase {
        int stored;
        int sent;
    };
    for (const OpacityCase c : {OpacityCase{130, 100}, OpacityCase{-5, 0}, OpacityCase{40, 40}}) {
        SCOPED_TRACE(c.stored);
        // The service is not initialized here, and the card must reach the host all the same:
        // cards travel over the channel and do not wait for the local facility.
        NotificationService service(std::make_unique<ScriptedFacility>(std::make_shared<ScriptedFacility::State>()));
        // The menu is supplied through a callable and not as a value. `c` is captured by copy, so
        // the callable does not depend on the loop variable.
        service.setSuggestionMenuSource([c] {
            return NotificationService::SuggestionMenu{true, SuggestionDisplayMode::RoziWindow, c.stored, 5};
        });
        // One host serves all three rounds; without the clearing, the count of one below would
        // fail from the second round on.
        host.calls.clear();
        rozi::test::runTask(service.sendFeedbackNotification(QStringLiteral("Ask who owns the Q3 budget sign-off.")));
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].method, QStringLiteral("showNotification"));
        const QVariantMap &n = host.calls[0].argument;
        EXPECT_EQ(n.value("template").toString(), QStringLiteral("content"));
        EXPECT_FALSE(n.contains("notificationId"));  // left out, never empty
        EXPECT_EQ(n.value("type").toString(), QStringLiteral("info"));
        EXPECT_EQ(n.value("title").toString(), QStringLiteral("Automatic Suggestion"));
        EXPECT_EQ(n.value("body").toString(), QStringLiteral("Ask who owns the Q3 budget sign-off."));
        EXPECT_EQ(n.value("autoDismissMs").toInt(), 0);
        EXPECT_EQ(n.value("sticky").toBool(), false);
        const QVariantMap menu = n.value("suggestionMenu").toMap();
        EXPECT_EQ(menu.value("notificationsEnabled").toBool(), true);
        EXPECT_EQ(menu.value("displayMode").toString(), QStringLiteral("roziWindow"));
        EXPECT_EQ(menu.value("opacity").toInt(), c.sent);
        EXPECT_EQ(menu.value("feedbackFrequency").toInt(), 5);
        const QVariantMap labels = menu.value("labels").toMap();
        // No labels were supplied, so these are the English fallbacks. The count pins the whole
        // set while only three texts are sampled, so adding or removing a label means changing
        // this number.
        EXPECT_EQ(labels.size(), 14);
        EXPECT_EQ(labels.value("showOnDisplay").toString(), QStringLiteral("Show on display"));
        EXPECT_EQ(labels.value("frequencySelective").toString(), QStringLiteral("Selective"));
        EXPECT_EQ(labels.value("dragToMove").toString(), QStringLiteral("Drag to move"));
    }
}

// Unlike the suggestion card, these carry a fixed id, which is what lets a later call withdraw
// them.
TEST(NotificationCards, StickyCardsAreWarningsUnderTheirIdsAndAHostFailureIsOnlyLogged) {
    FakeHost host;
    NotificationService service(std::make_unique<ScriptedFacility>(std::make_shared<ScriptedFacility::State>()));
    // The body comes first and the title second, the reverse of how the facility's show() takes
    // them.
    rozi::test::runTask(service.sendSessionEndedNotification(QStringLiteral("Rozi couldn't keep capturing audio."),
                                                             QStringLiteral("Session ended")));
    ASSERT_EQ(host.calls.size(), 1u);
    const QVariantMap &card = host.calls[0].argument;
    EXPECT_EQ(card.value("notificationId").toString(), QStringLiteral("session-ended"));
    EXPECT_EQ(card.value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(card.value("sticky").toBool(), true);
    // The menu belongs to suggestion cards; a warning must leave the key out altogether.
    EXPECT_FALSE(card.contains("suggestionMenu"));

    // Withdrawing a card that was never shown still tells the host.
    rozi::test::runTask(service.cancelMicrophoneLostNotification());
    // The calls were not cleared, so the dismissal is the second entry after the session-ended
    // card.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].method, QStringLiteral("dismissNotification"));
    // The whole map is compared, so an extra key would fail too. The card's id travels as `id`
    // here, while showing a card sends it as `notificationId`.
    EXPECT_EQ(host.calls[1].argument, (QVariantMap{{"id", "mic-lost"}, {"reason", "programmaticDismissed"}}));

    // From here the host throws a PlatformException for each call. The sends must absorb it, since
    // a card that cannot be shown must not break the caller.
    host.refuse = true;
    // Opened only now, so the text found below comes from the refused sends and not from the
    // earlier ones.
    rozi::test::ScopedLogCapture logs;
    EXPECT_NO_THROW(rozi::test::runTask(service.sendMicrophoneLostNotification(QStringLiteral("b"), QStringLiteral("t"))));
    EXPECT_NO_THROW(rozi::test::runTask(service.sendFeedbackNotification(QStringLiteral("x"))));
    EXPECT_TRUE(logs->contains("Failed to show content notification"));
}

// ---- what the host reports back

struct PreferenceCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    QVariant argument;
    // Empty when the change must be refused. In that case `log` must be set, because the test then
    // reads it; for accepted changes it is null and stays unread.
    std::optional<SuggestionPreferenceChange> want;
    const char *log;
};

// The rows cover both ways of failing: a payload that is no map at all is reported as malformed,
// while a map with an unfit key or value is reported as unknown.
std::vector<PreferenceCase> preferenceCases() {
    auto pref = [](const char *key, QVariant value) {
        return QVariant(QVariantMap{{QStringLiteral("preference"), QString::fromLatin1(key)}, {QStringLiteral("value"), value}});
    };
    // Types are not converted: the text "4" is refused where the number 4 is accepted, and the
    // text "true" is refused for a boolean. Range alone is not enough either, since 0 and 4 pass
    // but 2, which lies between them, does not.
    return {
        {"alerts_off", pref("notificationsEnabled", false), SuggestionNotificationsEnabledChange{false}, nullptr},
        {"display_window", pref("displayMode", QStringLiteral("roziWindow")), SuggestionDisplayModeChange{SuggestionDisplayMode::RoziWindow}, nullptr},
        {"frequency_4", pref("feedbackFrequency", 4), SuggestionFeedbackFrequencyChange{4}, nullptr},
        {"frequency_0", pref("feedbackFrequency", 0), SuggestionFeedbackFrequencyChange{0}, nullptr},
        {"frequency_2", pref("feedbackFrequency", 2), std::nullopt, "Ignoring unknown suggestion preference change"},
        {"frequency_text", pref("feedbackFrequency", QStringLiteral("4")), std::nullopt, "Ignoring unknown suggestion preference change"},
        {"display_bool", pref("displayMode", true), std::nullopt, "Ignoring unknown suggestion preference change"},
        {"alerts_text", pref("notificationsEnabled", QStringLiteral("true")), std::nullopt, "Ignoring unknown suggestion preference change"},
        {"other_key", pref("opacity", 50), std::nullopt, "Ignoring unknown suggestion preference change"},
        {"not_a_map", QVariant(QStringLiteral("feedbackFrequency")), std::nullopt, "Ignoring malformed suggestion preference payload"},
    };
}

class SuggestionMenuChanges : public ::testing::TestWithParam<PreferenceCase> {};

// A well-formed change must arrive exactly once; a refused one must leave the handler untouched
// and a line in the log.
TEST_P(SuggestionMenuChanges, ReachTheHandlerOnlyWhenWellFormed) {
    const PreferenceCase &c = GetParam();
    FakeHost host;
    std::vector<SuggestionPreferenceChange> applied;
    GlobalNotificationService::initialize([&applied](SuggestionPreferenceChange change) -> QCoro::Task<void> {
        applied.push_back(change);
        co_return;
    });
    rozi::test::ScopedLogCapture logs;
    // Returns normally for refused payloads as well, so a bad message does not come back to the
    // host as an error.
    host.callApp(QStringLiteral("onSuggestionPreferenceChanged"), c.argument);
    if (c.want) {
        ASSERT_EQ(applied.size(), 1u);
        // Compares which kind of change arrived before its value. The `std::get` calls below would
        // throw if the expected change were of another kind.
        EXPECT_EQ(applied[0].index(), c.want->index());
        if (auto *f = std::get_if<SuggestionFeedbackFrequencyChange>(&applied[0]))
            EXPECT_EQ(f->threshold, std::get<SuggestionFeedbackFrequencyChange>(*c.want).threshold);
        if (auto *m = std::get_if<SuggestionDisplayModeChange>(&applied[0]))
            EXPECT_EQ(m->mode, std::get<SuggestionDisplayModeChange>(*c.want).mode);
        if (auto *e = std::get_if<SuggestionNotificationsEnabledChange>(&applied[0]))
            EXPECT_EQ(e->enabled, std::get<SuggestionNotificationsEnabledChange>(*c.want).enabled);
    } else {
        EXPECT_TRUE(applied.empty());
        // Reached only for refused rows, where `log` is not null.
        EXPECT_TRUE(logs->contains(QString::fromLatin1(c.log)));
    }
}

// The name generator replaces the default numbering, so a failing row shows up by its own name,
// such as frequency_text.
INSTANTIATE_TEST_SUITE_P(App, SuggestionMenuChanges, ::testing::ValuesIn(preferenceCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SuggestionMenuChangesBeforeSetUp, AreLoggedAndDropped) {
    FakeHost host;
    // Called without a handler: the channel is connected, so the message arrives, but there is
    // nobody to apply it.
    GlobalNotificationService::initialize();
    rozi::test::ScopedLogCapture logs;
    host.callApp(QStringLiteral("onSuggestionPreferenceChanged"),
                 QVariantMap{{QStringLiteral("preference"), QStringLiteral("feedbackFrequency")}, {QStringLiteral("value"), 3}});
    // The logged reason is the missing set-up and not the payload, which tells this drop apart
    // from the malformed and unknown ones.
    EXPECT_TRUE(logs->contains("Ignoring suggestion preference change before initialization"));
}

// ---- system notifications

TEST(LocalNotifications, OnlyTheAlertPermissionLetsThemShowAndNothingIsKeptForLater) {
    // The first of the three options is the alert permission, the one that decides; granting the
    // other two still counts as not permitted.
    auto state = std::make_shared<ScriptedFacility::State>();
    state->options = {false, true, true};  // badge and sound do not count
    auto service = readyService(state);
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(rozi::test::runTask(service->checkPermissions()));
    // Returns without an error although nothing is shown; the drop is visible only in the log.
    rozi::test::runTask(service->sendInactivityWarningNotification(QStringLiteral("Session will auto-pause in 1:05"),
                                                                   QStringLiteral("No speech detected")));
    EXPECT_TRUE(state->shown.empty());
    EXPECT_TRUE(logs->contains("Cannot send notification: permissions not granted"));

    // There is no checkPermissions() call between this change and the send, so the send itself has
    // to notice the new permission.
    state->options.alert = true;
    rozi::test::runTask(service->sendSessionAutoPausedNotification(QStringLiteral("Paused body"), QStringLiteral("Paused")));
    EXPECT_EQ(state->shown.size(), 1u);  // the earlier warning was not queued
    // `first` is the title, although the send takes the body first; this catches the two being
    // swapped on the way to the facility.
    EXPECT_EQ(state->shown.at(NotificationService::kSessionAutoPausedId).first, QStringLiteral("Paused"));
    // Read directly, without running a task: the send has already brought the service's own record
    // of the permission up to date.
    EXPECT_TRUE(service->permissionGranted());

    // The alert permission is still granted at this point, so the false below comes from the
    // missing desktop part alone.
    state->hasDesktop = false;
    EXPECT_FALSE(rozi::test::runTask(service->checkPermissions()));
    EXPECT_TRUE(logs->contains("macOS notification implementation not available"));
}

// Both notices concern the same silence, so they leave together; the meeting-end prompt is a
// separate matter and has to stay.
TEST(LocalNotifications, CancellingInactivityRemovesTheWarningAndThePausedNotice) {
    auto state = std::make_shared<ScriptedFacility::State>();
    state->options.alert = true;
    auto service = readyService(state);
    rozi::test::runTask(service->sendInactivityWarningNotification(QStringLiteral("b"), QStringLiteral("t")));
    rozi::test::runTask(service->sendSessionAutoPausedNotification(QStringLiteral("b"), QStringLiteral("t")));
    rozi::test::runTask(service->sendMeetingEndPromptNotification(QStringLiteral("b"), QStringLiteral("t")));
    rozi::test::runTask(service->cancelInactivityNotifications());
    // The order is checked as well: first the warning, 91001, then the paused notice, 91002.
    EXPECT_EQ(state->cancelled, (std::vector<int>{91001, 91002}));
    ASSERT_EQ(state->shown.size(), 1u);
    // 91004 is the meeting-end prompt, the single card left of the three shown.
    EXPECT_TRUE(state->shown.count(91004));
}

// The limit is five seconds of virtual time: at 4900 ms the creation is still waiting, and 100 ms
// more reach 5000 ms and end it.
TEST(LocalNotifications, AHangingStartYieldsTheServiceAtTheLimitAndItBecomesReadyLater) {
    ScopedVirtualClock clock;
    auto state = std::make_shared<ScriptedFacility::State>();
    state->options.alert = true;
    state->hangInitialize = true;
    rozi::test::ScopedLogCapture logs;
    // Started and not run to its end, because the facility hangs; running it to completion here
    // would block before the clock could be moved.
    auto creating = rozi::test::startTask(
        NotificationService::createBounded(std::make_unique<NotificationService>(std::make_unique<ScriptedFacility>(state))));
    // Gives the start a chance to reach its wait before virtual time moves. A limit that began
    // counting only after the advance would end later than the test expects.
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    clock->advance(std::chrono::milliseconds(4900));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(creating->done());
    clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return creating->done(); }));
    // Reaching the limit is not a failure for the caller: a service is still returned, just not a
    // ready one.
    std::unique_ptr<NotificationService> service = creating->result();
    ASSERT_TRUE(service);
    EXPECT_TRUE(logs->contains("NotificationService initialization timed out (attempt 1)"));
    EXPECT_FALSE(service->isReady());
    // The alert permission is granted, yet the answer is false while the start is unfinished.
    EXPECT_FALSE(rozi::test::runTask(service->checkPermissions()));

    // The first start is still pending behind the returned service. Releasing it is enough to make
    // the service ready, with no second creation.
    state->release.set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return service->isReady(); }));
    EXPECT_TRUE(rozi::test::runTask(service->checkPermissions()));
}

// ---- this build's facility over the desktop notification server

class ScriptedServer final : public NotificationBackend {
public:
    bool isAvailable() const override { return true; }
    // A fixed answer, since none of the tests here depends on markup in the body.
    QCoro::Task<bool> readsBodyMarkup() override { co_return false; }
    QCoro::Task<std::optional<QStringList>> capabilities() override { co_return caps; }
    // Follows the desktop server's rule for ids: a request that replaces a card keeps its id, and
    // any other gets the next new one. The id is settled before the wait, so ids follow the order
    // of requests even when the answers are held back.
    QCoro::Task<uint> notify(Request request) override {
        requests.push_back(request);
        const uint id = request.replacesId != 0 ? request.replacesId : ++lastId;
        // A local copy keeps the awaited event alive when a test puts a new gate in place while
        // this call is still waiting.
        std::shared_ptr<AsyncEvent> gate = answerGate;
        if (gate) co_await *gate;
        co_return id;
    }
    QCoro::Task<void> close(uint id) override {
        closed.push_back(id);
        co_return;
    }
    // Plays the user's click by emitting the server's signal with a server id, not one of the
    // app's ids.
    void tap(uint id, const QString &key) { emit actionInvoked(id, key); }

    // An empty optional stands for no server answering, which differs from a server that answers
    // with an empty list.
    std::optional<QStringList> caps = QStringList{QStringLiteral("body"), QStringLiteral("actions")};
    std::vector<Request> requests;
    std::vector<uint> closed;
    // The first new card gets 71, the next 72. These stay far from the app's own ids around 91000,
    // so mixing up the two kinds shows at once.
    uint lastId = 70;
    std::shared_ptr<AsyncEvent> answerGate;  // set: Notify answers only once it is released
};

// The app's ids and the server's are separate: 91001 becomes 71 and keeps it on the second
// showing, and 91002 becomes 72.
TEST(DesktopLocalNotifications, MapIdsToTheServersAndReadPermissionFromItsCapabilities) {
    // Declared before the facility, which works on a plain pointer to it, so the server is
    // destroyed after the facility.
    ScriptedServer server;
    auto facility = makeDesktopLocalNotificationFacility(&server);
    std::vector<int> taps;
    rozi::test::runTask(facility->initialize([&taps](LocalNotificationFacility::TapResponse r) { taps.push_back(r.id); }));
    EXPECT_TRUE(rozi::test::runTask(facility->currentOptions()).alert);

    rozi::test::runTask(facility->show(91001, QStringLiteral("No speech detected"), QStringLiteral("in 1:05")));
    rozi::test::runTask(facility->show(91001, QStringLiteral("No speech detected"), QStringLiteral("in 0:30")));
    rozi::test::runTask(facility->show(91002, QStringLiteral("Paused"), QStringLiteral("b")));
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[0].replacesId, 0u);
    EXPECT_EQ(server.requests[1].replacesId, 71u);  // the second showing replaces the first
    EXPECT_EQ(server.requests[2].replacesId, 0u);
    // Actions travel as pairs of key and label. The `default` key is the one reported when the
    // card itself is clicked, and it is the key the taps below use.
    EXPECT_EQ(server.requests[0].actions, (QStringList{QStringLiteral("default"), QString()}));

    // Only this tap counts: 72 is known as 91002 and the key is `default`. The next one has
    // another key, and 99 belongs to no card of this facility.
    server.tap(72, QStringLiteral("default"));
    server.tap(71, QStringLiteral("other"));
    server.tap(99, QStringLiteral("default"));
    EXPECT_EQ(taps, (std::vector<int>{91002}));

    // The cancel names the app's id, and the server must be asked to close its own, 71.
    rozi::test::runTask(facility->cancel(91001));
    rozi::test::runTask(facility->cancel(91004));  // never shown: nothing to close
    EXPECT_EQ(server.closed, (std::vector<uint>{71}));

    // Without `body` the permission reads as not granted, although `actions` is still there. The
    // capabilities are looked up again on each question, so the change takes effect without a new
    // facility.
    server.caps = QStringList{QStringLiteral("actions")};
    EXPECT_FALSE(rozi::test::runTask(facility->currentOptions()).alert);
    server.caps = std::nullopt;  // no server answers
    EXPECT_FALSE(rozi::test::runTask(facility->requestPermissions()));
}

// A server that answers Notify late: a cancel or a newer showing meanwhile still leaves at most
// the newest card on screen.
TEST(DesktopLocalNotifications, ACardAnsweredAfterItsCancelOrANewerShowingIsClosed) {
    ScriptedServer server;
    auto facility = makeDesktopLocalNotificationFacility(&server);
    // An empty tap handler is enough, since no card is tapped in this test.
    rozi::test::runTask(facility->initialize({}));

    server.answerGate = std::make_shared<AsyncEvent>();
    // The task runs up to the gate as soon as it is created, so the server has the request and has
    // set aside 71, but the facility does not know that id yet.
    QCoro::Task<void> warning = facility->show(91001, QStringLiteral("No speech detected"), QStringLiteral("in 1:05"));
    // Finishes without closing anything, because there is no server id to close yet. The cancel
    // has to be remembered until the answer arrives.
    rozi::test::runTask(facility->cancel(91001));  // the warning hides before the server answered
    server.answerGate->set();
    rozi::test::runTask(std::move(warning));
    // The closing is done by the late show() itself: it learns the id 71 and finds the card no
    // longer wanted.
    EXPECT_EQ(server.closed, (std::vector<uint>{71}));
    rozi::test::runTask(facility->cancel(91001));
    EXPECT_EQ(server.closed, (std::vector<uint>{71}));  // nothing left under 91001

    // A new event is needed, because the previous one is already set and would let the next
    // requests through at once.
    server.answerGate = std::make_shared<AsyncEvent>();
    // Both showings start before either has an answer, so the second has no id to replace and the
    // server hands out two: 72 for the older and 73 for the newer.
    QCoro::Task<void> older = facility->show(91002, QStringLiteral("Paused"), QStringLiteral("first"));
    QCoro::Task<void> newer = facility->show(91002, QStringLiteral("Paused"), QStringLiteral("second"));
    server.answerGate->set();
    rozi::test::runTask(std::move(older));
    rozi::test::runTask(std::move(newer));
    EXPECT_EQ(server.closed, (std::vector<uint>{71, 72}));  // the older card goes, the newer stays
    rozi::test::runTask(facility->cancel(91002));
    // Cancelling closes 73, which proves that 91002 ended up tied to the newer card and not to the
    // one already closed.
    EXPECT_EQ(server.closed, (std::vector<uint>{71, 72, 73}));
}

}  // namespace
