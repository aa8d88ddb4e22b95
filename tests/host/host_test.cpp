// The host shell: its channel handlers, the single-instance socket and the quit sequence.
#include "runtime/clock.h"
#include "desktop_notifications.h"
#include "host_channels.h"
#include "host_window.h"
#include "single_instance.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "core/config/deployment_config.h"

#include "support/run_task.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QQuickWindow>
#include <QSettings>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs the call to its end on this thread and hands back the answer. An exception from the handler
// comes out here, which is why the tests can wrap it in EXPECT_THROW or catch PlatformException by
// its code.
QVariant call(const QString &channel, const QString &method, const QVariant &argument = {}) {
    return rozi::test::runTask(MethodChannel(channel).invokeMethod(method, argument));
}

// Registers the handlers with a window but no notification backend, so the notification channel
// depends on the session bus. The registry is one instance for the process: clearing it in
// TearDown, while window_ still exists, keeps these handlers out of the next test.
class HostChannelsFixture : public ::testing::Test {
protected:
    void SetUp() override { HostChannels::registerAll(&window_); }
    void TearDown() override { ChannelRegistry::instance().clear(); }
    HostWindow window_;
};

struct RegionCase {
    const char *name;
    QLocale locale;
    // nullopt means the locale yields no region code at all, which is different from an empty
    // string.
    std::optional<QString> want;
};

class HostRegionCode : public ::testing::TestWithParam<RegionCase> {};

TEST_P(HostRegionCode, ComesFromTheLocalesTerritory) { EXPECT_EQ(HostChannels::regionCodeOf(GetParam().locale), GetParam().want); }

// The C locale names a language setting without a usable territory, so it must answer nothing
// rather than a made-up code.
INSTANTIATE_TEST_SUITE_P(Host, HostRegionCode,
                         ::testing::Values(RegionCase{"germany", QLocale(QLocale::German, QLocale::Germany), "DE"},
                                           RegionCase{"brazil", QLocale(QLocale::Portuguese, QLocale::Brazil), "BR"},
                                           RegionCase{"language_only", QLocale(QLocale::C), std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NotificationCase {
    const char *name;
    QVariantMap map;
    // nullopt means the map must be refused as a whole.
    std::optional<DesktopNotification> want;
};

class HostNotificationMap : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(HostNotificationMap, BecomesADesktopNotification) {
    const auto got = DesktopNotification::fromMap(GetParam().map);
    const auto &want = GetParam().want;
    // This has to be an ASSERT: if only one side held a value, the comparisons below would
    // dereference an empty optional. When both are empty the case has passed and the test returns
    // early.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) return;
    EXPECT_EQ(got->summary, want->summary);
    EXPECT_EQ(got->body, want->body);
    EXPECT_EQ(got->timeoutMs, want->timeoutMs);
    EXPECT_EQ(got->clientId, want->clientId);
}

// The timeout follows the desktop notification convention: a positive number is milliseconds, 0
// never expires, -1 leaves the choice to the server. So an autoDismissMs of 0 has two meanings by
// template: a sticky content card and a meeting prompt give 0, a plain content card and a toast
// give -1. The body comes from "body" for content and from "subtitle" for the other two, and a
// missing notificationId becomes an empty clientId.
INSTANTIATE_TEST_SUITE_P(
    Host, HostNotificationMap,
    ::testing::Values(
        NotificationCase{"sticky_content",
                         {{"template", "content"}, {"notificationId", "n1"}, {"title", "T"}, {"body", "B"},
                          {"autoDismissMs", 0}, {"sticky", true}},
                         DesktopNotification{"T", "B", 0, "n1"}},
        NotificationCase{"plain_content",
                         {{"template", "content"}, {"title", "T"}, {"body", "B"}, {"autoDismissMs", 0}, {"sticky", false}},
                         DesktopNotification{"T", "B", -1, ""}},
        NotificationCase{"toast",
                         {{"template", "toast"}, {"type", "info"}, {"title", "T"}, {"subtitle", "S"}, {"autoDismissMs", 5000}},
                         DesktopNotification{"T", "S", 5000, ""}},
        NotificationCase{"meeting_prompt",
                         {{"template", "meetingPrompt"}, {"notificationId", "p"}, {"title", "Zoom"}, {"subtitle", "Start?"},
                          {"autoDismissMs", 600000}},
                         DesktopNotification{"Zoom", "Start?", 600000, "p"}},
        NotificationCase{"meeting_prompt_without_limit_never_expires",
                         {{"template", "meetingPrompt"}, {"notificationId", "p"}, {"title", "Zoom"}, {"subtitle", "Start?"},
                          {"autoDismissMs", 0}},
                         DesktopNotification{"Zoom", "Start?", 0, "p"}},
        NotificationCase{"toast_without_limit_takes_the_default",
                         {{"template", "toast"}, {"title", "T"}, {"subtitle", "S"}, {"autoDismissMs", 0}},
                         DesktopNotification{"T", "S", -1, ""}},
        NotificationCase{"unknown_template", {{"template", "banner"}, {"title", "T"}}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

using HostChannelHandlers = HostChannelsFixture;

// Checks the order in which the feed address is chosen: a stored setting wins, and without one the
// deployment in force supplies it. The steps build on each other, so the setting must be removed
// before the deployment is looked at.
TEST_F(HostChannelHandlers, AnswerDeviceRegionAndTheUpdateFeedFromTheSetting) {
    const auto expected = HostChannels::regionCodeOf(QLocale::system());
    const QVariant region = call("com.rozi.device_region", "getRegionCode");
    // An invalid QVariant is how the channel says "no region", so it is turned back into nullopt
    // before comparing. This keeps the test independent of the locale of the machine it runs on.
    EXPECT_EQ(region.isValid() ? std::optional<QString>(region.toString()) : std::nullopt, expected);

    QSettings settings("Rozi", "host");
    settings.remove("updates/appcastUrl");
    // QSettings may hold changes back; sync writes them out so that another QSettings object
    // reading the same store finds the new state.
    settings.sync();
    EXPECT_EQ(call("com.rozi.app/sparkle", "getAppcastUrl").toString(), "https://rozi.app/appcast.xml");
    // The feed is the deployment's, whichever deployment is in force.
    DeploymentConfig deployment = DeploymentConfig::builtIn();
    deployment.appcastUrl = "https://feed.deployment.example.test/appcast.xml";
    // The current deployment is shared by the whole process. It is changed after the handlers were
    // registered, so the answer must be looked up at the time of the call and not kept from
    // registration.
    DeploymentConfig::setCurrent(deployment);
    EXPECT_EQ(call("com.rozi.app/sparkle", "getAppcastUrl").toString(), "https://feed.deployment.example.test/appcast.xml");
    // Put back before the next step, so that later tests do not inherit this deployment.
    DeploymentConfig::resetToBuiltIn();
    settings.setValue("updates/appcastUrl", "https://updates.example.test/feed.xml");
    settings.sync();
    EXPECT_EQ(call("com.rozi.app/sparkle", "getAppcastUrl").toString(), "https://updates.example.test/feed.xml");
    EXPECT_NO_THROW(call("com.rozi.app/sparkle", "checkForUpdates"));
    // A method name the channel does not know must surface as MissingPluginException, not as an
    // empty answer.
    EXPECT_THROW(call("com.rozi.app/sparkle", "install"), MissingPluginException);
}

// The window keeps the desktop's own title bar: the window-button channel answers that no buttons
// are drawn over the content, so the App's blur and focus handling never meets a missing plug-in.
TEST_F(HostChannelHandlers, TheWindowButtonsAnswerAnEmptyLayout) {
    const QVariant frames = call("com.rozi.window_buttons", "trafficLightFrames");
    // The type is checked as well as the emptiness, because toList() on an invalid QVariant also
    // gives an empty list and would hide a missing answer.
    EXPECT_EQ(frames.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(frames.toList().isEmpty());
    EXPECT_THROW(call("com.rozi.window_buttons", "setButtonsHidden"), MissingPluginException);
}

TEST_F(HostChannelHandlers, NotificationsAnswerUnavailableWithoutASessionBus) {
    // Raising the window needs no bus, so it is checked before the skip and holds on every
    // machine.
    EXPECT_NO_THROW(call("rozi/global_notifications", "bringRoziToFront"));
    // With a bus connected the call below could reach a real notification server, so the rest is
    // meaningful only without one.
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus is present";
    const QVariantMap toast{{"template", "toast"}, {"title", "T"}, {"subtitle", "S"}, {"autoDismissMs", 5000}};
    try {
        call("rozi/global_notifications", "showNotification", toast);
        FAIL() << "expected unavailable";
    } catch (const PlatformException &e) {
        // The failure must arrive as a coded error, since the caller tells the cases apart by the
        // code and not by the message text.
        EXPECT_EQ(e.code(), "unavailable");
    }
}

// ---- notification outcomes reported to the App ----

class FakeNotificationServer final : public NotificationBackend {
public:
    // Answering true lets the handlers run their full path without a session bus.
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> readsBodyMarkup() override { co_return markup; }
    // Records the request before it waits, so a test can see that Notify was sent while its answer
    // is still held back. A replacement keeps the id it replaces and leaves lastId alone; a new
    // notification counts up. With lastId starting at 40, the first one gets 41 and the second 42.
    QCoro::Task<uint> notify(Request request) override {
        requests.push_back(request);
        const uint id = request.replacesId != 0 ? request.replacesId : ++lastId;
        // The local copy of the shared pointer keeps the event alive while this coroutine is
        // suspended on it, even if the test resets answerGate meanwhile.
        std::shared_ptr<AsyncEvent> gate = answerGate;
        if (gate) co_await *gate;
        co_return id;
    }
    // Only notes the id. It does not emit notificationClosed as a server would; a test that wants
    // that signal sends it with closeBy, and so decides when it arrives.
    QCoro::Task<void> close(uint id) override {
        closed.push_back(id);
        co_return;
    }
    void invokeAction(uint id, const QString &key) { emit actionInvoked(id, key); }
    // The reason uses the numbers of the desktop notification specification: 1 expired, 2
    // dismissed by the user, 3 closed by a call, 4 undefined.
    void closeBy(uint id, uint reason) { emit notificationClosed(id, reason); }

    std::vector<Request> requests;
    std::vector<uint> closed;
    uint lastId = 40;
    bool markup = false;
    std::shared_ptr<AsyncEvent> answerGate;  // set: Notify answers only once it is released
};

// Joins both ends of the channel in one process: the host's handlers with the fake server behind
// them, and a handler in the App's place that records what the host reports. Both use the same
// channel name and differ in direction.
class HostNotificationOutcomes : public ::testing::Test {
protected:
    void SetUp() override {
        HostChannels::registerAll(&window_, &server_);
        MethodChannel(kChannel).setMethodCallHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            appCalls_.push_back({method, argument.toMap()});
            // The outer lambda is an ordinary function that touches `this` and returns at once.
            // The coroutine is the inner lambda, which captures nothing and takes its value as a
            // parameter, so the task it returns does not depend on a closure that may be gone.
            return [](QVariant v) -> QCoro::Task<QVariant> { co_return v; }(QVariant());
        });
    }
    void TearDown() override { ChannelRegistry::instance().clear(); }

    // Shows a meeting prompt under `notificationId` (or a toast without an id); answers the server's id.
    uint showPrompt(const QString &notificationId) {
        QVariantMap map{{"template", "meetingPrompt"}, {"type", "info"}, {"title", "Zoom"},
                        {"subtitle", "Want Rozi in this meeting?"},
                        {"actions", QVariantList{QVariantMap{{"id", "take_notes"}, {"label", "Start session"}, {"isPrimary", true}}}},
                        {"menuItem", QVariantMap{{"id", "ignore_app"}, {"label", "Don't offer sessions for Zoom"},
                                                 {"menuAccessibilityLabel", "More options"}}},
                        {"autoDismissMs", 0}};
        // Without an id the key is left out entirely rather than sent as an empty string.
        if (!notificationId.isEmpty()) map.insert("notificationId", notificationId);
        call(kChannel, "showNotification", map);
        // lastId is the id of the newest notification. After a replacement it is still right only
        // if the replaced one was the newest, since replacing does not advance the counter.
        return server_.lastId;
    }
    uint showToast() {
        call(kChannel, "showNotification", QVariantMap{{"template", "toast"}, {"type", "info"}, {"title", "T"},
                                                        {"subtitle", "S"}, {"autoDismissMs", 5000}});
        return server_.lastId;
    }
    // Waits for at least `count` calls, then turns the event loop once more. The extra turn gives
    // a surplus report the chance to arrive, so that the exact size check after it can notice one.
    void waitForAppCalls(size_t count) {
        rozi::test::spinUntil([&] { return appCalls_.size() >= count; });
        QCoreApplication::processEvents();
    }

    static inline const QString kChannel = "rozi/global_notifications";
    HostWindow window_;
    FakeNotificationServer server_;
    std::vector<std::pair<QString, QVariantMap>> appCalls_;
};

struct OutcomeCase {
    const char *name;
    // Decides which signal the case sends: when it is set, closeReason is ignored.
    std::optional<QString> actionKey;  // an action, else a close with `closeReason`
    uint closeReason;
    QVariantMap want;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class HostNotificationOutcome : public HostNotificationOutcomes, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(HostNotificationOutcome, ReachesTheAppAsOnNotificationAction) {
    const OutcomeCase &c = GetParam();
    const uint id = showPrompt("prompt-1");
    if (c.actionKey)
        server_.invokeAction(id, *c.actionKey);
    else
        server_.closeBy(id, c.closeReason);
    waitForAppCalls(1);
    ASSERT_EQ(appCalls_.size(), 1u);
    EXPECT_EQ(appCalls_[0].first, "onNotificationAction");
    // Compares the whole map, so a key too many fails as well as a missing one.
    EXPECT_EQ(appCalls_[0].second, c.want);
}

// Both the button and the menu entry count as "accepted" and are told apart by actionId. Close
// reasons 1, 2 and 3 map to a word each; for 4 the report still goes out, but with no "reason"
// key.
INSTANTIATE_TEST_SUITE_P(
    Host, HostNotificationOutcome,
    ::testing::Values(
        OutcomeCase{"action", QString("take_notes"), 0,
                    {{"notificationId", "prompt-1"}, {"reason", "accepted"}, {"actionId", "take_notes"}}},
        OutcomeCase{"menu_entry", QString("ignore_app"), 0,
                    {{"notificationId", "prompt-1"}, {"reason", "accepted"}, {"actionId", "ignore_app"}}},
        OutcomeCase{"expired", std::nullopt, 1, {{"notificationId", "prompt-1"}, {"reason", "autoDismissed"}}},
        OutcomeCase{"dismissed_by_user", std::nullopt, 2, {{"notificationId", "prompt-1"}, {"reason", "userDismissed"}}},
        OutcomeCase{"closed_by_call", std::nullopt, 3,
                    {{"notificationId", "prompt-1"}, {"reason", "programmaticDismissed"}}},
        OutcomeCase{"undefined_reason", std::nullopt, 4, {{"notificationId", "prompt-1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostNotificationOutcomes, PromptButtonsAreItsActionThenItsMenuEntry) {
    showPrompt("prompt-1");
    ASSERT_EQ(server_.requests.size(), 1u);
    // The server takes actions as one flat list in which key and label alternate, so two choices
    // make four strings. The key is what comes back in actionInvoked, hence it must be the App's
    // own id.
    EXPECT_EQ(server_.requests[0].actions,
              QStringList({"take_notes", "Start session", "ignore_app", "Don't offer sessions for Zoom"}));
    EXPECT_EQ(server_.requests[0].summary, "Zoom");
}

// The ids run 41 for the toast, 42 for prompt-1 and 43 for prompt-2. Six server signals follow the
// App's dismissal of 43, and just the action on 42 may reach the App.
TEST_F(HostNotificationOutcomes, OnlyTheFirstOutcomeOfAnOwnNamedNotificationIsReported) {
    const uint toast = showToast();          // shown without an App id
    const uint prompt = showPrompt("prompt-1");
    const uint dismissed = showPrompt("prompt-2");
    call(kChannel, "dismissNotification", QVariantMap{{"id", "prompt-2"}, {"reason", "programmaticDismissed"}});
    // The App's dismissal is passed on to the server for that notification alone; the other two
    // stay open.
    EXPECT_EQ(server_.closed, std::vector<uint>{dismissed});

    server_.closeBy(toast, 1);
    server_.invokeAction(toast, "default");
    server_.closeBy(999, 2);                 // another application's notification
    server_.closeBy(dismissed, 3);           // the App already settled it
    // The action has to come before the close below: the first signal settles the prompt, and the
    // close would otherwise be reported as "userDismissed".
    server_.invokeAction(prompt, "take_notes");
    server_.closeBy(prompt, 2);              // the server closes it after the action
    waitForAppCalls(1);
    ASSERT_EQ(appCalls_.size(), 1u);
    EXPECT_EQ(appCalls_[0].second.value("notificationId"), "prompt-1");
    EXPECT_EQ(appCalls_[0].second.value("reason"), "accepted");
}

// A sticky card withdrawn while the server had not yet answered its Notify (the microphone came
// back at once): the card is closed when the answer comes, and its close is no outcome for the App.
TEST_F(HostNotificationOutcomes, ACardWithdrawnBeforeTheServerAnsweredIsClosedOnItsAnswer) {
    server_.answerGate = std::make_shared<AsyncEvent>();
    // The task is kept instead of run through call(), which would wait for an answer that the gate
    // holds back until further down.
    QCoro::Task<QVariant> showing = MethodChannel(kChannel).invokeMethod(
        "showNotification", QVariantMap{{"template", "content"}, {"type", "warning"}, {"notificationId", "mic-lost"},
                                        {"title", "Microphone disconnected"}, {"body", "B"}, {"sticky", true}});
    // Waiting for the recorded request makes sure the dismissal falls between Notify and its
    // answer, not before Notify was sent.
    rozi::test::spinUntil([&] { return !server_.requests.empty(); });
    call(kChannel, "dismissNotification", QVariantMap{{"id", "mic-lost"}, {"reason", "programmaticDismissed"}});
    server_.answerGate->set();
    rozi::test::runTask(std::move(showing));
    // At the time of the dismissal no server id was known, so the host could close nothing. It
    // learns 41 (40 + 1) from the late answer and closes the card then.
    EXPECT_EQ(server_.closed, std::vector<uint>{41});
    // The server's confirmation of that close; the App withdrew the card itself and must hear
    // nothing.
    server_.closeBy(41, 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(appCalls_.empty());
    // Shown again later, it is a card of its own again.
    server_.answerGate.reset();
    call(kChannel, "showNotification", QVariantMap{{"template", "content"}, {"notificationId", "mic-lost"}, {"title", "T"},
                                                    {"body", "B"}, {"sticky", true}});
    // A replacesId of 0 asks for a new notification. Had the host kept the withdrawn card's entry,
    // it would ask to replace 41, which is already closed.
    EXPECT_EQ(server_.requests.back().replacesId, 0u);
    call(kChannel, "dismissNotification", QVariantMap{{"id", "mic-lost"}, {"reason", "programmaticDismissed"}});
    // The new card got 42, and this time the dismissal closes it directly because its id is known.
    EXPECT_EQ(server_.closed, (std::vector<uint>{41, 42}));
}

TEST_F(HostNotificationOutcomes, ShowingAnIdAgainReplacesItsNotificationAndKeepsReportingIt) {
    const uint first = showPrompt("prompt-1");
    const uint again = showPrompt("prompt-1");
    // The second showing must name the first one's server id, otherwise two prompts would stand
    // side by side. The fake server then answers with the same id, so the close below belongs to
    // the replacement.
    EXPECT_EQ(server_.requests[1].replacesId, first);
    server_.closeBy(again, 1);
    waitForAppCalls(1);
    ASSERT_EQ(appCalls_.size(), 1u);
    EXPECT_EQ(appCalls_[0].second.value("reason"), "autoDismissed");
}

// A server may ignore the timeout (GNOME's does): the host closes a prompt whose limit ran out and
// reports it once as "autoDismissed"; a replacement shown meanwhile keeps its own limit.
TEST_F(HostNotificationOutcomes, TheHostEnforcesAPositiveLimitItself) {
    // Has to be in place before anything is shown, so that the limits are measured on the virtual
    // clock and ten minutes pass without waiting.
    ScopedVirtualClock clock;
    const auto showLimited = [this](const QString &notificationId, int ms) {
        call(kChannel, "showNotification",
             QVariantMap{{"template", "meetingPrompt"}, {"notificationId", notificationId}, {"title", "Standup"},
                         {"subtitle", "Want Rozi in this meeting?"}, {"autoDismissMs", ms}});
        return server_.lastId;
    };
    const uint prompt = showLimited("prompt-1", 600000);
    // The limit is still handed to the server, so one that honours it can expire the notification
    // on its own.
    EXPECT_EQ(server_.requests.back().timeoutMs, 600000);
    // One millisecond short of 600000: the prompt must still be open. The next single millisecond
    // reaches the limit and closes it.
    clock->advance(std::chrono::milliseconds(599999));
    QCoreApplication::processEvents();
    EXPECT_TRUE(server_.closed.empty());
    clock->advance(std::chrono::milliseconds(1));
    waitForAppCalls(1);
    EXPECT_EQ(server_.closed, std::vector<uint>{prompt});
    ASSERT_EQ(appCalls_.size(), 1u);
    EXPECT_EQ(appCalls_[0].second, (QVariantMap{{"notificationId", "prompt-1"}, {"reason", "autoDismissed"}}));
    server_.closeBy(prompt, 3);  // the close the host asked for is no second answer
    QCoreApplication::processEvents();
    EXPECT_EQ(appCalls_.size(), 1u);

    const uint first = showLimited("prompt-2", 1000);
    clock->advance(std::chrono::milliseconds(500));
    // Timeline for prompt-2 from its first showing: shown at 0 with a limit of 1000, replaced at
    // 500, so the new limit ends at 1500. At 1000 nothing may close; at 1500 it does.
    const uint replaced = showLimited("prompt-2", 1000);
    EXPECT_EQ(replaced, first);  // the server reuses the id it replaces
    clock->advance(std::chrono::milliseconds(500));  // the first showing's limit: not the replacement's
    QCoreApplication::processEvents();
    // Still 1, which is the earlier close of prompt-1. As the server id is the same for both
    // showings, a leftover timer of the first would close the replacement here.
    EXPECT_EQ(server_.closed.size(), 1u);
    clock->advance(std::chrono::milliseconds(500));
    waitForAppCalls(2);
    EXPECT_EQ(server_.closed.size(), 2u);
    EXPECT_EQ(appCalls_[1].second.value("notificationId"), "prompt-2");
}

// A suggestion's body is a model's text: a server that reads markup gets it escaped, one that shows
// plain text gets it as it is; the summary is never markup.
TEST_F(HostNotificationOutcomes, ABodyIsEscapedForAServerThatReadsMarkup) {
    // Holds an ampersand, tags and quoted attributes, so that each character with a meaning in
    // markup occurs.
    const QString body = R"(Ask <b>Ann</b> & see <a href="https://x.test">this</a><img src="file:///etc/passwd"/>)";
    const struct {
        bool markup;
        QString want;
    } cases[] = {
        {true, R"(Ask &lt;b&gt;Ann&lt;/b&gt; &amp; see &lt;a href=&quot;https://x.test&quot;&gt;this&lt;/a&gt;&lt;img src=&quot;file:///etc/passwd&quot;/&gt;)"},
        {false, body},
    };
    for (const auto &c : cases) {
        server_.markup = c.markup;
        // Emptied for each case so that requests[0] is the one just sent. The id is the same in
        // both rounds, so the second is a replacement and must be treated by the server's current
        // answer about markup.
        server_.requests.clear();
        call(kChannel, "showNotification",
             QVariantMap{{"template", "content"}, {"notificationId", "suggestion-1"}, {"title", "A & B"}, {"body", body}});
        ASSERT_EQ(server_.requests.size(), 1u) << c.markup;
        EXPECT_EQ(server_.requests[0].body, c.want) << c.markup;
        EXPECT_EQ(server_.requests[0].summary, "A & B") << c.markup;
    }
}

// ---- single instance ----

TEST(HostSingleInstance, SecondLaunchHandsOverItsArguments) {
    // A random key keeps the test apart from a running host and from other test runs on the same
    // machine.
    const QString key = "rozi-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SingleInstance first(key);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });

    bool handedOver = false;
    // The second launch gets its own thread because handOver may block for up to 5000 ms, while
    // the first instance needs this thread's event loop to take the connection.
    std::thread second([&] {
        SingleInstance other(key);
        handedOver = other.handOver({"davezuv://session/abc", "--flag"}, 5000);
    });
    // Deliberately not an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the process. The join also has to come before handedOver is read, as it is
    // written by the other thread.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !received.isEmpty(); }, 10s));
    second.join();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(received, (QStringList{"davezuv://session/abc", "--flag"}));
}

TEST(HostSingleInstance, FirstLaunchFindsNobodyToHandOverTo) {
    SingleInstance alone("rozi-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // With no listener under the key the answer is false, which tells a launch that it is the
    // first. The 500 ms bound the wait.
    EXPECT_FALSE(alone.handOver({"x"}, 500));
}

// ---- quit ----

struct QuitCase {
    const char *name;
    // What the App answers to "quitState"; it decides whether the user is asked.
    const char *state;
    bool userConfirms;
    bool wantConfirmAsked;
    bool wantCleanup;
    bool wantQuit;
};

class HostQuitSequence : public ::testing::TestWithParam<QuitCase> {
protected:
    // The handler set in the test captures its local variables by reference, so it must not stay
    // registered for a later test.
    void TearDown() override { ChannelRegistry::instance().clear(); }
};

TEST_P(HostQuitSequence, AsksTheAppThenCleansUpAndQuits) {
    const QuitCase &c = GetParam();
    QStringList calls;
    // Plays the App: "quitState" gives the state of the case, and any other method, the cleanup
    // included, is recorded and answered with true.
    ChannelRegistry::instance().setSyncMethodHandler(
        "com.example.dize_dedare/app_state", [&](const QString &method, const QVariant &) -> QVariant {
            calls << method;
            return method == "quitState" ? QVariant(QString::fromUtf8(c.state)) : QVariant(true);
        });
    HostWindow window;
    bool asked = false, quit = false;
    window.confirmQuit = [&](const QString &) {
        asked = true;
        return c.userConfirms;
    };
    // Replacing the quit step turns it into a flag; the test process has to go on after the
    // sequence.
    window.quit = [&] { quit = true; };
    rozi::test::runTask(window.quitFlow());
    EXPECT_EQ(asked, c.wantConfirmAsked);
    EXPECT_EQ(calls.contains("stopSessionAndCleanup"), c.wantCleanup);
    EXPECT_EQ(quit, c.wantQuit);
}

// With state "none" nobody is asked, yet the cleanup still runs before quitting. "active" and
// "finalizing" ask first. Declining stops everything: for active_declined there is neither a
// cleanup nor a quit, so a running session goes on.
INSTANTIATE_TEST_SUITE_P(Host, HostQuitSequence,
                         ::testing::Values(QuitCase{"idle", "none", false, false, true, true},
                                           QuitCase{"active_confirmed", "active", true, true, true, true},
                                           QuitCase{"active_declined", "active", false, true, false, false},
                                           QuitCase{"finalizing_confirmed", "finalizing", true, true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

class HostQuitOnClose : public ::testing::Test {
protected:
    void TearDown() override { ChannelRegistry::instance().clear(); }
};

// Closing the window again while the quit sequence runs (its dialog open) starts no second one.
TEST_F(HostQuitOnClose, SecondCloseWhileTheDialogIsOpenIsIgnored) {
    QStringList calls;
    ChannelRegistry::instance().setSyncMethodHandler(
        "com.example.dize_dedare/app_state", [&](const QString &method, const QVariant &) -> QVariant {
            calls << method;
            return method == "quitState" ? QVariant(QStringLiteral("active")) : QVariant(true);
        });
    QQuickWindow quick;
    HostWindow window;
    window.attach(&quick);
    // Needed for the close event to be refused and turned into the quit sequence; the window must
    // be attached first so that events sent to `quick` reach it.
    rozi::test::runTask(window.setPreventClose(true));
    int asked = 0, quits = 0;
    window.confirmQuit = [&](const QString &) {
        // Sends the second close from inside the open question, the one moment when the sequence
        // is surely half done. The count limits this to the first question, so a wrongly started
        // second sequence would show up as asked == 2 and not recurse without end.
        if (++asked == 1) {
            QCloseEvent again;
            QCoreApplication::sendEvent(&quick, &again);
            // Ignoring the second close means starting nothing new, but it must still be refused:
            // an accepted event would close the window under the dialog. Events start out
            // accepted, so false shows that the host acted on it.
            EXPECT_FALSE(again.isAccepted());
        }
        return true;
    };
    window.quit = [&] { ++quits; };
    QCloseEvent close;
    QCoreApplication::sendEvent(&quick, &close);
    EXPECT_FALSE(close.isAccepted());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return quits > 0; }));
    // A second sequence might be waiting in the event queue; a few more turns let it show itself
    // before the counts are checked.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 1);
    // The exact list proves both the order, state before cleanup, and that each was asked for
    // once.
    EXPECT_EQ(calls, (QStringList{"quitState", "stopSessionAndCleanup"}));
}

}  // namespace
