// The session list's cloud listeners rest while this device records (the recent-sessions
// listener) and while the App is hidden (both), and come back afterwards only when they may.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/scripted_live_session.h"

using namespace rozi::test;
using firebase::Map;
using firebase::Value;

namespace {

// Signs one user in against an in-process cloud and seeds a single list document. Members are
// destroyed in reverse order, so app goes before the storage whose address it was given and before
// the cloud it talks to.
struct Listeners : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();
    QString uid;

    // The secure storage is set before the sign-in runs, so the sign-in already works with the
    // in-memory one. The cloud has to be started first, because the client options are taken from
    // it.
    Listeners() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The store learns the user and the database from these doubles, not from Firebase auth.
        // That lets a test sign out by clearing account->uid while the Firebase app itself stays
        // signed in.
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
        // Seeded before any store is opened, so the first load finds exactly one session. The
        // later counts of 1 and 2 start from this document.
        cloud.putDocument("(default)", "users/" + uid + "/sessionList/s1",
                          Map{{"title", Value("Standup")},
                              {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL))},
                              {"duration", Value(30)}});
    }
    // The live session is handed over before the load, so the load already knows whether the
    // device records. Swapping the two calls would make the test of a load during a recording
    // meaningless.
    SessionHistoryController &loaded() {
        auto &s = open();
        s.setLiveSession(live);
        runTask(s.loadSessions());
        return s;
    }
    // The second argument of setState is the paused flag, held at false here. Tests that pause a
    // recording call setState(true, true) themselves.
    void setRecording(bool active) { live->setState(active, false); }
};

}  // namespace

TEST(SessionHistoryListeners, RecordingRestsTheListListenerOnlyAndItsEndBringsItBack) {
    ScopedLogCapture logs;
    Listeners f;
    auto &store = f.loaded();
    // Both listeners must be on first, otherwise the later checks that one is off would pass
    // without any pause having happened.
    ASSERT_TRUE(store.isListeningToRecentSessions());
    ASSERT_TRUE(store.isListeningToActiveSession());

    f.setRecording(true);
    EXPECT_FALSE(store.isListeningToRecentSessions());
    EXPECT_TRUE(store.isListeningToActiveSession()) << "the live session of another device is still followed";
    EXPECT_TRUE(store.listenersPausedForRecording());
    EXPECT_TRUE(logs->contains("Recording started - pausing session doc listeners to reduce egress"));

    // A pause of the recording is not its end: the listener stays off.
    f.live->setState(true, true);
    EXPECT_FALSE(store.isListeningToRecentSessions());

    // Nothing is reloaded between the pause and these checks, so the end of the recording alone
    // has to bring the listener back.
    f.setRecording(false);
    EXPECT_TRUE(store.isListeningToRecentSessions());
    EXPECT_FALSE(store.listenersPausedForRecording());
    EXPECT_TRUE(logs->contains("Recording ended - resuming session doc listeners"));
}

TEST(SessionHistoryListeners, ALoadDuringARecordingMakesNoListListenerUntilTheRecordingEnds) {
    ScopedLogCapture logs;
    Listeners f;
    // Set before loaded() passes the live session on, so the store sees no change from idle to
    // recording. It has to read the state when it loads.
    f.live->active = true;
    auto &store = f.loaded();
    EXPECT_EQ(store.sessions().size(), 1u) << "the list itself still loads";
    EXPECT_FALSE(store.isListeningToRecentSessions());
    EXPECT_TRUE(store.isListeningToActiveSession());
    EXPECT_TRUE(store.listenersPausedForRecording());
    EXPECT_TRUE(logs->contains("Skipping recent sessions listener - device is recording (egress optimization)"));

    // The load skipped this listener rather than pausing a running one. The end of the recording
    // must therefore create it, using the pause mark that the load left behind.
    f.setRecording(false);
    EXPECT_TRUE(store.isListeningToRecentSessions());
}

TEST(SessionHistoryListeners, ASignOutDuringARecordingLeavesNoPauseForTheNextAccount) {
    Listeners f;
    auto &store = f.loaded();
    f.setRecording(true);
    ASSERT_TRUE(store.listenersPausedForRecording());

    // The sign-out ends the recording with no user signed in, then resets the store.
    f.account->uid.clear();
    // With the uid empty the recording's end cannot resume anything, so the pause mark is left to
    // resetUserData. If the mark survived, the next account would begin with its listener held
    // off.
    f.setRecording(false);
    runTask(store.resetUserData());
    EXPECT_FALSE(store.listenersPausedForRecording());

    f.account->uid = f.uid;
    runTask(store.loadSessions());
    ASSERT_TRUE(store.isListeningToRecentSessions());
    // A second full cycle shows that the reset kept the store following the live session and did
    // not merely clear the flag.
    f.setRecording(true);
    EXPECT_FALSE(store.isListeningToRecentSessions()) << "the next account's recording rests the listener again";
    EXPECT_TRUE(store.listenersPausedForRecording());
    f.setRecording(false);
    EXPECT_TRUE(store.isListeningToRecentSessions());
}

TEST(SessionHistoryListeners, RecordingEndWhileHiddenOrWithSyncOffLeavesTheListenerOff) {
    ScopedLogCapture logs;
    Listeners f;
    auto &store = f.loaded();
    f.setRecording(true);
    // False means hidden and true means shown again. The recording then ends while both reasons to
    // rest apply, and being hidden is enough to keep the listener off.
    store.didChangeAppLifecycleState(false);
    f.setRecording(false);
    EXPECT_FALSE(store.isListeningToRecentSessions());
    EXPECT_TRUE(logs->contains("Skipping listener resume - app is backgrounded"));

    // The recording ended while the App was hidden, so no further recording event will come. The
    // return itself has to bring the listener back.
    store.didChangeAppLifecycleState(true);
    ASSERT_TRUE(store.isListeningToRecentSessions());
    f.setRecording(true);
    f.cloudSync->enabled = false;
    f.setRecording(false);
    EXPECT_FALSE(store.isListeningToRecentSessions());
    EXPECT_TRUE(logs->contains("Skipping listener resume - cloud sync disabled"));
}

TEST(SessionHistoryListeners, HiddenAppRestsBothListenersAndItsReturnDecidesWhetherTheyComeBack) {
    struct Case {
        const char *name;
        // Runs while the App is hidden and changes one condition that the return has to look at.
        // The plain case changes nothing and is the one where listening is expected.
        std::function<void(Listeners &)> beforeReturn;
        bool listening;
        const char *line;
    };
    const std::vector<Case> cases{
        {"plain return", [](Listeners &) {}, true, "App resumed - resuming Firestore listeners"},
        {"signed out meanwhile", [](Listeners &f) { f.account->uid.clear(); }, false,
         "App resumed but no user logged in - skipping listener resume"},
        {"sync switched off", [](Listeners &f) { f.cloudSync->enabled = false; }, false,
         "App resumed but cloud sync disabled - skipping listener resume"},
        {"regional database not ready", [](Listeners &f) { f.account->database = nullptr; }, false,
         "App resumed before regional service ready - deferring listener resume"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        // A new fixture for each case, because the cases clear the user, the switch or the
        // database, and such a change would leak into the next one.
        Listeners f;
        auto &store = f.loaded();
        store.didChangeAppLifecycleState(false);
        EXPECT_FALSE(store.isListeningToRecentSessions());
        EXPECT_FALSE(store.isListeningToActiveSession());
        EXPECT_TRUE(store.listenersPausedForLifecycle());
        EXPECT_TRUE(logs->contains("App backgrounded - pausing Firestore listeners to save battery"));

        // A load while hidden leaves them off.
        runTask(store.loadSessions());
        EXPECT_FALSE(store.isListeningToRecentSessions());

        c.beforeReturn(f);
        store.didChangeAppLifecycleState(true);
        EXPECT_EQ(store.isListeningToRecentSessions(), c.listening);
        EXPECT_EQ(store.isListeningToActiveSession(), c.listening);
        EXPECT_FALSE(store.listenersPausedForLifecycle()) << "every return clears the pause";
        EXPECT_TRUE(logs->contains(c.line));
    }
}

TEST(SessionHistoryListeners, ASnapshotOfTheRestedListenerChangesNothing) {
    ScopedLogCapture logs;
    Listeners f;
    auto &store = f.loaded();
    // The first snapshot has to arrive before the recording starts. Otherwise a late first
    // snapshot could not be told apart from one caused by the document added below.
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return logs->contains("[SessionsListener] snapshot:"); }));
    f.setRecording(true);
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessionList/s2",
                        Map{{"title", Value("Later")},
                            {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'600'000LL))},
                            {"duration", Value(30)}});
    // Twenty virtual seconds with events processed give a listener that was wrongly left on time
    // to deliver s2. Checking the count at once would prove nothing.
    for (int i = 0; i < 20; ++i) {
        f.clock->advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(store.sessions().size(), 1u);
    f.setRecording(false);
    EXPECT_TRUE(spinUntil([&] {
        f.clock->advance(std::chrono::milliseconds(500));
        return store.sessions().size() == 2u;
    })) << "the listener that comes back reads what changed meanwhile";
}

TEST(SessionHistoryListeners, TheListIsMarkedSyncingOnlyWhileAServerSnapshotIsApplied) {
    ScopedLogCapture logs;
    Listeners f;
    auto &store = f.loaded();
    std::vector<bool> states;
    // The flag is read inside the signal, so the vector holds the value at each change. One
    // applied server snapshot should give true and then false.
    QObject::connect(&store, &SessionHistoryController::remoteSyncActiveChanged, [&] { states.push_back(store.isRemoteSyncActive()); });
    ASSERT_TRUE(spinUntil([&] { return logs->contains("[SessionsListener] snapshot:"); }));
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessionList/s2",
                        Map{{"title", Value("Later")},
                            {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'600'000LL))},
                            {"duration", Value(30)}});
    // Waiting for the flag to be off as well as for the second session avoids looking in the
    // middle of an applied snapshot, before the closing false is recorded.
    ASSERT_TRUE(spinUntil([&] {
        f.clock->advance(std::chrono::milliseconds(500));
        return store.sessions().size() == 2u && !store.isRemoteSyncActive();
    }));
    ASSERT_GE(states.size(), 2u);
    EXPECT_TRUE(std::find(states.begin(), states.end(), true) != states.end()) << "a server snapshot marks the list syncing";
    EXPECT_FALSE(states.back()) << "and its end clears the mark";

    // The per-account reset leaves nothing marked.
    store.setViewingSession(true);
    store.setSelectedSessionFirestoreId(QStringLiteral("s1"));
    f.cloudSync->enabled = false;
    // The store is in a session view with s1 selected when the reset runs. The view mark has to go
    // while the selected id has to stay.
    runTask(store.resetUserData());
    EXPECT_FALSE(store.isRemoteSyncActive());
    EXPECT_FALSE(store.isViewingSession());
    EXPECT_EQ(store.selectedSessionFirestoreId(), QStringLiteral("s1")) << "the highlights screen's choice is kept";
}

TEST(SessionHistoryListeners, EveryReturnOfTheAppRetriesPendingICloudUploads) {
    Listeners f;
    auto &store = f.loaded();
    int retries = 0;
    f.neighbours->retryICloudUploads = [&retries] { ++retries; };
    store.didChangeAppLifecycleState(false);
    EXPECT_EQ(retries, 0) << "hiding retries nothing";
    store.didChangeAppLifecycleState(true);
    EXPECT_EQ(retries, 1);
    // No hiding comes before this call, so the count goes from 1 to 2 only if the retry does not
    // depend on listeners having been paused.
    store.didChangeAppLifecycleState(true);
    EXPECT_EQ(retries, 2) << "also a return with nothing paused";
}
