// The shown session's state (no session, live here, live elsewhere, finished) as the live-session
// sources change, with the finished session's list watched through a 150 ms debounce.
#include "features/session_details/session_details_controller.h"

#include "runtime/clock.h"
#include "support/log_capture.h"

#include "scripted_sources.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using Kind = SessionState::Kind;

namespace {

// Runs a SessionDetailsController against scripted sources on a virtual clock. A test assigns
// fields on the sources, which tells the controller nothing, then emits the matching signal or
// calls setList and reads the state back. The spy is attached right after the controller is built,
// so whatever initializeForSession publishes is counted too; tests that count later changes clear
// it or take a baseline first. The clock and the sources are declared before the controller so
// that they exist when it is built and outlive it.
struct ControllerFixture {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    SessionDetailsController controller{&sources};
    QSignalSpy published{&controller, &SessionDetailsController::sessionStateChanged};
    Kind kind() const { return controller.sessionState()->kind; }
};

// The stored text and its leftover interim text are both set and differ from the live texts the
// tests use, so an expected string also tells which source it was read from.
const Json kStored{{"id", 5}, {"firestore_id", "abc"}, {"title", "Sync"}, {"transcript", "stored words"}, {"tempTranscript", "tail"}};

}  // namespace

TEST(SessionDetailsController, WithoutIdentityStaysWithoutSession) {
    ControllerFixture f;
    f.controller.initializeForSession(Json{{"title", "No ids"}, {"transcript", "x"}}, false);
    EXPECT_EQ(f.kind(), Kind::NoSession);
    // Neither a null active id nor a list entry with the same title may be taken as a match for a
    // session that has no id of its own.
    f.sources.activeId = QString();
    emit f.sources.activeSessionIdChanged();
    f.sources.setList({Json{{"title", "No ids"}}});
    // Well past the 150 ms debounce, so a recompute caused by the list change would have run by
    // now.
    f.clock->advance(std::chrono::milliseconds(500));
    emit f.sources.followedSessionChanged();
    EXPECT_EQ(f.kind(), Kind::NoSession);
    EXPECT_EQ(f.published.count(), 0);  // the one constant is never published twice
}

TEST(SessionDetailsController, DecidesByActiveIdRemoteFlagAndRunningFlag) {
    // The rows give an order of decisions. A matching active id with the remote flag wins whatever
    // the other flags say. Otherwise a session opened as live follows the running flag alone, even
    // when the active id is another one, and a session opened as stored follows the id match
    // alone.
    const struct {
        const char *name;
        bool isActive;
        bool running;
        bool activeIsThis;
        bool remote;
        Kind want;
    } cases[] = {
        {"live_running_remote", true, true, true, true, Kind::RemoteActive},
        {"live_running_here", true, true, true, false, Kind::LocalActive},
        {"live_running_other_id", true, true, false, false, Kind::LocalActive},
        {"live_stopped_remote", true, false, true, true, Kind::RemoteActive},
        {"live_stopped", true, false, true, false, Kind::Completed},
        {"stored_remote", false, false, true, true, Kind::RemoteActive},
        {"stored_active_here_whatever_running_says", false, false, true, false, Kind::LocalActive},
        {"stored_other_active", false, true, false, false, Kind::Completed},
    };
    for (const auto &c : cases) {
        ControllerFixture f;
        // The sources are filled before initializeForSession because no signal follows: the kind
        // has to come from that one call.
        f.sources.running = c.running;
        f.sources.remote = c.remote;
        f.sources.activeId = c.activeIsThis ? QStringLiteral("abc") : QStringLiteral("zzz");
        f.sources.live = {QStringLiteral("live words"), QStringLiteral("now")};
        f.controller.initializeForSession(kStored, c.isActive);
        EXPECT_EQ(f.kind(), c.want) << c.name;
    }
}

TEST(SessionDetailsController, LiveSessionThatStopsBecomesFinishedWithItsLeftoverInterimText) {
    ControllerFixture f;
    f.sources.running = true;
    f.sources.paused = true;
    f.sources.activeId = QStringLiteral("abc");
    f.sources.live = {QStringLiteral("hello"), QStringLiteral("wor")};
    f.controller.initializeForSession(kStored, true);
    ASSERT_EQ(f.kind(), Kind::LocalActive);
    EXPECT_TRUE(f.controller.sessionState()->isPaused);
    // The settled and the interim text are joined with one space: "hello" and "wor" give "hello
    // wor".
    EXPECT_EQ(f.controller.getCurrentTranscript(), "hello wor");

    f.sources.live = {QStringLiteral("hello world"), QString()};
    emit f.sources.liveTranscriptChanged();
    EXPECT_EQ(f.controller.transcript(), "hello world");

    // The active id still names this session; the running flag alone ends it, as in the
    // "live_stopped" row above.
    f.sources.running = false;
    emit f.sources.sessionActiveChanged();
    ASSERT_EQ(f.kind(), Kind::Completed);
    // The finished text comes from the stored session, "stored words" plus "tail", and not from
    // the last live text "hello world".
    EXPECT_EQ(f.controller.transcript(), "stored words tail");
}

TEST(SessionDetailsController, RemoteSessionShowsTheFollowedDocumentAndItsPauseFlag) {
    ControllerFixture f;
    f.sources.activeId = QStringLiteral("abc");
    f.sources.remote = true;
    // The two pause flags are set to opposite values, so a true isPaused can only come from the
    // remote one.
    f.sources.paused = false;
    f.sources.remotePaused = true;
    f.sources.live = {QStringLiteral("this device's words"), QString()};
    // The interim text here is the four-letter string "null", not a JSON null, and must still read
    // as empty.
    f.sources.followed = Json{{"firestore_id", "abc"}, {"transcript", "far words"}, {"tempTranscript", "null"}};
    f.controller.initializeForSession(kStored, true);
    ASSERT_EQ(f.kind(), Kind::RemoteActive);
    EXPECT_EQ(f.controller.transcript(), "far words");
    EXPECT_EQ(f.controller.tempTranscript(), "");
    EXPECT_TRUE(f.controller.isPaused());

    // This device's live text is ignored while the session runs elsewhere.
    const int before = f.published.count();
    emit f.sources.liveTranscriptChanged();
    EXPECT_EQ(f.published.count(), before);
    f.sources.followed = Json{{"firestore_id", "abc"}, {"transcript", "far words and more"}};
    emit f.sources.followedSessionChanged();
    EXPECT_EQ(f.controller.transcript(), "far words and more");
}

TEST(SessionDetailsController, TenListChangesWithinOneHundredMillisecondsRecomputeOnce) {
    ControllerFixture f;
    f.controller.initializeForSession(kStored, false);
    ASSERT_EQ(f.kind(), Kind::Completed);
    f.published.clear();
    for (int i = 0; i < 10; ++i) {
        // Each list carries a new title but no transcript, so the final check also shows that a
        // list row does not wipe the stored text.
        f.sources.setList({Json{{"firestore_id", "abc"}, {"id", 5}, {"title", QString("Sync %1").arg(i).toStdString()}}});
        f.clock->advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(f.published.count(), 0);
    // The last change came at 90 ms, so its 150 ms wait ends at 240 ms; this step takes the clock
    // from 100 to 249 ms.
    f.clock->advance(std::chrono::milliseconds(149));
    EXPECT_EQ(f.published.count(), 1);
    f.clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(f.published.count(), 1);
    EXPECT_EQ(f.controller.transcript(), "stored words tail");
}

TEST(SessionDetailsController, FinishedSessionResumedHereFollowsTheLiveText) {
    ControllerFixture f;
    f.controller.initializeForSession(kStored, false);
    ASSERT_EQ(f.kind(), Kind::Completed);
    // The flag and the text are in place before the id signal, because the switch to the live
    // state reads them at that moment.
    f.sources.running = true;
    f.sources.live = {QStringLiteral("resumed"), QString()};
    f.sources.activeId = QStringLiteral("abc");
    emit f.sources.activeSessionIdChanged();
    ASSERT_EQ(f.kind(), Kind::LocalActive);
    EXPECT_EQ(f.controller.transcript(), "resumed");
    f.sources.live = {QStringLiteral("resumed and on"), QString()};
    emit f.sources.liveTranscriptChanged();
    EXPECT_EQ(f.controller.transcript(), "resumed and on");

    // After the clean-up nothing recomputes.
    f.controller.onClose();
    const int before = f.published.count();
    emit f.sources.liveTranscriptChanged();
    f.sources.setList({});
    // The list change goes through the debounce, so only time passing can show that the closed
    // controller dropped it.
    f.clock->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(f.published.count(), before);
}
