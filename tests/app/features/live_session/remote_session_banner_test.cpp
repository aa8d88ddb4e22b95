// The banner over every screen for a session that runs on another device: its choice of text,
// icon and colour, its dismissal, and the element drawn offscreen from a second device's guard.
#include "shell/shell_services.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/live_session/remote_session_banner_state.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "features/history/realtime_sync_service.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_wiring.h"

#include "live_session_fixture.h"
#include "support/qml_loader.h"

#include <QQuickItem>

using namespace rozi::test;
using Inputs = RemoteSessionBannerState::Inputs;

namespace {

// Builds the inputs the cases start from: services registered and session s1 running on another
// device under the given label. Fields not set here keep the defaults of Inputs, so a test names
// only what it changes.
Inputs remote(const QString &label = QStringLiteral("Ada's MacBook")) {
    Inputs in;
    in.servicesRegistered = true;
    in.activeSessionId = QStringLiteral("s1");
    in.isRemoteSession = true;
    in.deviceLabel = label;
    return in;
}

}  // namespace

TEST(RemoteSessionBanner, TextIconAndToneFollowTheStateAndTheDeviceLabel) {
    struct Case {
        const char *name;
        Inputs in;
        bool shown;
        const char *text;
        const char *icon;
        const char *tone;
    };
    // Takes the inputs by value, so the change lands on a copy and no row can affect another. The
    // generic parameter accepts a different lambda type from each row.
    auto with = [](Inputs in, auto change) {
        change(in);
        return in;
    };
    const Case cases[] = {
        {"iPhone", remote("Ada's iPhone"), true, "Active on Ada's iPhone", "phone", "primary"},
        {"Mac", remote("Ada's MacBook"), true, "Active on Ada's MacBook", "computer", "primary"},
        {"iPad", remote("iPad Air"), true, "Active on iPad Air", "tablet", "primary"},
        {"Samsung", remote("Samsung S24"), true, "Active on Samsung S24", "android", "primary"},
        {"Windows", remote("Windows PC"), true, "Active on Windows PC", "desktop", "primary"},
        {"other label", remote("Workstation"), true, "Active on Workstation", "device", "primary"},
        {"no label", with(remote(), [](Inputs &i) { i.deviceLabel.reset(); }), true, "Active on another device", "device", "primary"},
        {"stale", with(remote(), [](Inputs &i) { i.isStale = true; }), true, "Session may be stale", "alert", "error"},
        {"followed and paused", with(remote(), [](Inputs &i) {
             // The followed id equals the active id s1, so the follow flags count. Syncing and
             // paused are both up, and the expected text shows that paused wins.
             i.followedSessionId = "s1";
             i.followSyncing = true;
             i.followedPaused = true;
         }), true, "Paused on Ada's MacBook", "pauseCircle", "tertiary"},
        {"followed and syncing", with(remote(), [](Inputs &i) {
             i.followedSessionId = "s1";
             i.followSyncing = true;
         }), true, "Syncing from Ada's MacBook", "sync", "primary"},
        {"another session followed", with(remote(), [](Inputs &i) {
             // The followed id s0 is not the active s1, so its paused flag must not leak into the
             // banner, which falls back to the plain text for the label.
             i.followedSessionId = "s0";
             i.followedPaused = true;
         }), true, "Active on Ada's MacBook", "computer", "primary"},
        {"a session runs here", with(remote(), [](Inputs &i) { i.localSessionActive = true; }), false, "", "", ""},
        {"this device's session", with(remote(), [](Inputs &i) { i.isRemoteSession = false; }), false, "", "", ""},
        {"no session", with(remote(), [](Inputs &i) { i.activeSessionId.reset(); }), false, "", "", ""},
        {"follow service missing", with(remote(), [](Inputs &i) { i.servicesRegistered = false; }), false, "", "", ""},
    };
    for (const Case &c : cases) {
        // The second argument is empty for each row, so the outcome depends on the inputs alone.
        const auto look = RemoteSessionBannerState::decide(c.in, std::nullopt);
        EXPECT_EQ(look.shown, c.shown) << c.name;
        // Rows that expect no banner stop here; their text, icon and tone are fillers and are not
        // compared.
        if (!c.shown) continue;
        EXPECT_EQ(look.text, c.text) << c.name;
        EXPECT_EQ(look.icon, c.icon) << c.name;
        EXPECT_EQ(look.tone, c.tone) << c.name;
    }
}

TEST(RemoteSessionBanner, ADismissalLastsUntilAnotherSessionUnlessTheSessionTurnsStale) {
    // The registry is shared between tests. It is emptied before the state is constructed, so no
    // service left by an earlier test is present.
    registry().removeAll();
    RemoteSessionBannerState state;
    state.setInputs(remote());
    ASSERT_TRUE(state.shown());
    // The dismissal is tied to a session id. It names s1, the session that remote() makes active,
    // so the banner hides although the inputs have not changed.
    state.dismiss("s1");
    EXPECT_FALSE(state.shown());
    Inputs stale = remote();
    stale.isStale = true;
    state.setInputs(stale);
    EXPECT_TRUE(state.shown()) << "a stale session shows even after it was dismissed";
    EXPECT_EQ(state.text(), "Session may be stale");
    // Back to s1 without staleness: the banner hides again, so showing the stale warning did not
    // use up the dismissal.
    state.setInputs(remote());
    EXPECT_FALSE(state.shown());
    Inputs next = remote();
    // s2 differs from the dismissed s1, so the old dismissal no longer applies.
    next.activeSessionId = QStringLiteral("s2");
    state.setInputs(next);
    EXPECT_TRUE(state.shown()) << "a new session on the other device shows again";
}

namespace {

struct BannerOnSecondDevice : LiveSessionCloud {
    void TearDown() override {
        // The sources were handed objects that the registry owns, so they are cleared before the
        // registry lets those objects go. The base fixture comes down last.
        LiveSessionViewSources::app().clear();
        registry().removeAll();
        LiveSessionCloud::TearDown();
    }
};

}  // namespace

TEST_F(BannerOnSecondDevice, TheOtherDevicesRunningSessionShowsOffscreenWithItsLabel) {
    registry().removeAll();
    auto a = device("a", "Ada's MacBook Pro");
    auto b = device("b", "Ada's iMac");
    // Completes b's device id lookup before the guard is built from b's environment; the returned
    // value is not used.
    runTask(b->device->getDeviceId());
    // The services as start-up installs them for the window's views.
    LiveSessionViewSources &sources = LiveSessionViewSources::app();
    sources.setSessionController(ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>())));
    // The realtime follower does not watch the guard here: the banner shows its own label, not a
    // followed session's sync.
    sources.setRemoteFollow(live_session_wiring::remoteSessionFollow(*registry().put(
        std::make_unique<RealtimeSyncService>(session_history_wiring::realtimeSyncEnvironment(nullptr, nullptr, nullptr)))));
    // Built from b's environment, so a session started by a counts as remote. The registry owns
    // the guard, and the plain pointer is kept for the polling below.
    auto *guard = ShellServicesHost::app().name(&ShellServices::active, registry().put(std::make_unique<ActiveSessionController>(b->guardEnvironment())));
    sources.setActiveSessionGuard(guard);

    a->tracker->prepareSessionId(true);
    runTask(a->tracker->startSession({}));
    // Each poll moves the clock on by one second before looking. Both an active id and the remote
    // flag are required, and a timeout ends the test before any QML is loaded.
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return guard->activeSessionId().has_value() && guard->isRemoteSession();
    }));

    // Created before the load, so that warnings raised while the element is being built are
    // collected too.
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml("RemoteSessionBanner { width: 640 }");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *text = loaded.root->findChild<QObject *>("remoteSessionBannerText");
    ASSERT_TRUE(text);
    // The label is that of a, the device running the session, and not "Ada's iMac", the device
    // showing the banner.
    EXPECT_EQ(text->property("text").toString(), "Active on Ada's MacBook Pro");
    EXPECT_TRUE(loaded.root->property("shown").toBool());
    QCoreApplication::processEvents();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join('\n').toStdString();
    // The element goes before the session ends, so it does not have to follow the shutdown.
    // Pending writes are then settled before the fixture comes down.
    loaded.root.reset();
    runTask(a->tracker->endSession());
    settleWrites();
}
