// The details overlay's state: its layouts and tab tables, where the tab selections start and how
// they move, loading a list projection from a real store over the loopback cloud, stale results,
// the load-failure state, refused link ids, and the ownership predicate.
#include "features/session_details/session_details_overlay_screen.h"

#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "scripted_sources.h"
#include "session_history_fixture.h"

#include <QSignalSpy>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// Takes the session by value and moves it into the inputs, so callers can pass a temporary or a
// shared constant such as kFull. The other inputs keep their defaults. Tests that need embedded,
// isActive or showChatPane set them on the result before they construct the overlay.
SessionDetailsOverlayInputs storedInputs(Json session) {
    SessionDetailsOverlayInputs inputs;
    inputs.session = std::move(session);
    return inputs;
}

// This map has a transcript and no projection marker, so the overlay shows it without a local
// read. Its two ids matter: the tests match it by the cloud id full-1 and, for highlights, also by
// the local id 9 written as text.
const Json kFull{{"id", 9}, {"firestore_id", "full-1"}, {"title", "Weekly sync"}, {"transcript", "words"}};

}  // namespace

// ---------------------------------------------------------------- layouts and tabs

TEST(SessionDetailsLayouts, LayoutFollowsTheOpenerAndTheWindowWidth) {
    // The rows pin the order of the rules as well as the limits. An embedded overlay stays medium
    // even at 600 and goes by width even when modal is also set, while a modal one is narrow at
    // 1500. With neither flag the steps lie at 768 and 1400: 767 is narrow, 768 and 1399 are
    // medium, 1400 is wide.
    const struct {
        const char *name;
        bool embedded;
        bool modal;
        double width;
        const char *want;
    } cases[] = {
        {"embedded_1200", true, false, 1200, "medium"},   {"embedded_1500", true, false, 1500, "wide"},
        {"embedded_narrow_window", true, false, 600, "medium"}, {"embedded_and_modal", true, true, 1500, "wide"},
        {"modal_1500", false, true, 1500, "narrow"},     {"full_900", false, false, 900, "medium"},
        {"full_700", false, false, 700, "narrow"},       {"full_767", false, false, 767, "narrow"},
        {"full_768", false, false, 768, "medium"},       {"full_1399", false, false, 1399, "medium"},
        {"full_1400", false, false, 1400, "wide"},
    };
    ScriptedSources sources;
    for (const auto &c : cases) {
        SessionDetailsOverlayInputs inputs = storedInputs(kFull);
        inputs.embedded = c.embedded;
        inputs.presentedInModal = c.modal;
        // The overlay is not started here, so layout must follow from the inputs and the window
        // width alone, without a loaded session.
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setWindowWidth(c.width);
        EXPECT_EQ(overlay.layoutName(), QString::fromUtf8(c.want)) << c.name;
        // Ties the predicate to the layout instead of a second table column: it must hold for
        // medium and wide and fail for narrow.
        EXPECT_EQ(overlay.isDesktopChatCard(), overlay.layout() != DetailsLayout::Narrow) << c.name;
    }
}

TEST(SessionDetailsLayouts, DesktopStripNumbersItsTabsByModeAndHighlights) {
    using session_details::desktopTabsFor;
    using session_details::tabAt;
    // The second argument says whether the session has highlights. Chat-only mode with highlights
    // gives the longest strip: six tabs, with Chat at 1, Transcript at 4 and Settings at 5. Code
    // that stores an index must therefore translate it when the mode or the highlights change.
    const auto chatOnly = desktopTabsFor(DesktopLayoutMode::ChatOnly, true);
    EXPECT_EQ(chatOnly.size(), 6u);
    EXPECT_EQ(tabAt(chatOnly, 1), DetailsTab::Chat);
    EXPECT_EQ(tabAt(chatOnly, 4), DetailsTab::Transcript);
    EXPECT_EQ(tabAt(chatOnly, 5), DetailsTab::Settings);
    EXPECT_EQ(session_details::desktopTranscriptIndex(DesktopLayoutMode::ChatOnly, true), 4);

    // Without a Chat tab and a Highlights tab two entries drop out, so Transcript moves from 4 to
    // 2 and Settings from 5 to 3. desktopTranscriptIndex must agree with the table for the same
    // arguments.
    const auto balanced = desktopTabsFor(DesktopLayoutMode::Balanced, false);
    EXPECT_EQ(balanced.size(), 4u);
    EXPECT_EQ(tabAt(balanced, 2), DetailsTab::Transcript);
    EXPECT_EQ(tabAt(balanced, 3), DetailsTab::Settings);
    EXPECT_EQ(session_details::desktopTranscriptIndex(DesktopLayoutMode::Balanced, false), 2);
    // An index that names no tab shows Details.
    EXPECT_EQ(tabAt(balanced, 4), DetailsTab::Details);
    // Both ends are tried: 4 is one past the last of four tabs and -1 lies before the first.
    // Neither may read outside the table.
    EXPECT_EQ(tabAt(balanced, -1), DetailsTab::Details);
    EXPECT_EQ(session_details::narrowTabsFor(false).size(), 5u);

    // The two widths fit a column of 792 whose surplus is split evenly between the sides: 992
    // leaves 200 over, so each side gets 100, and at 792 nothing is left.
    EXPECT_EQ(session_details::readingColumnSideMargin(792), 0);
    EXPECT_EQ(session_details::readingColumnSideMargin(992), 100);
}

TEST(SessionDetailsLayouts, ModeIsBalancedWithoutTheChatPaneAndSettingsPredicateFollowsIt) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    // The sources ask for chat-only mode, but the inputs switch the chat pane off, and the pane
    // wins: the mode name is balanced and the strip has no chat entry.
    sources.layoutMode = DesktopLayoutMode::ChatOnly;
    SessionDetailsOverlayInputs inputs = storedInputs(kFull);
    inputs.showChatPane = false;
    SessionDetailsOverlayScreen overlay(&sources, inputs);
    runTask(overlay.start());
    EXPECT_EQ(overlay.desktopLayoutModeName(), "balanced");
    EXPECT_EQ(overlay.desktopTabKeys(), (QStringList{"details", "notes", "transcript", "settings"}));
    overlay.selectDesktopTab(3);
    EXPECT_TRUE(overlay.splitSettingsTabSelected());
    // The floating audio bar: Details and Transcript only.
    EXPECT_FALSE(overlay.showsFloatingAudioBar());
    // Indexed like the tab keys checked above: details, notes, transcript, settings. A change in
    // the order of the balanced strip has to be carried over to this array.
    const bool barOn[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        overlay.selectDesktopTab(i);
        EXPECT_EQ(overlay.showsFloatingAudioBar(), barOn[i]) << i;
    }
    overlay.selectDesktopTab(3);
    // Mode changes never move the selection without the chat pane.
    sources.layoutMode = DesktopLayoutMode::Balanced;
    // The tests set the new mode first and emit afterwards, so the overlay's handler finds the new
    // value when it runs. Index 3 must still be selected once the handler has returned.
    emit sources.desktopLayoutModeChanged();
    EXPECT_EQ(overlay.desktopTabIndex(), 3);
}

TEST(SessionDetailsTabs, LiveSessionOpensOnChatAndAFinishedOneOnDetails) {
    ScopedVirtualClock clock;
    {
        ScriptedSources sources;
        // A session live on this device needs three things to agree: the sources report it
        // running, they hold it as the current session, and the inputs mark the overlay active.
        sources.running = true;
        sources.current = Json{{"id", 9}, {"firestore_id", "live-1"}, {"transcript", ""}};
        SessionDetailsOverlayInputs inputs = storedInputs(*sources.current);
        inputs.isActive = true;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        runTask(overlay.start());
        EXPECT_FALSE(overlay.isLoadingSession());
        EXPECT_EQ(overlay.narrowTabIndex(), 1);
        // The start index is 1 in both strips, but it names different tabs: Chat in the narrow
        // strip and Notes in the balanced desktop strip, which has no Chat.
        EXPECT_EQ(overlay.desktopTabIndex(), 1);
        EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Notes);  // balanced: index 1 is the notes
    }
    {
        // Stored but live on another device.
        ScriptedSources sources;
        // The active id equals the stored session's cloud id and the sources mark it remote, which
        // is enough to open on index 1 although isActive stays unset. Chat-only mode is chosen so
        // that desktop index 1 is Chat here.
        sources.activeId = QStringLiteral("full-1");
        sources.remote = true;
        sources.layoutMode = DesktopLayoutMode::ChatOnly;
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
        runTask(overlay.start());
        EXPECT_EQ(overlay.narrowTabIndex(), 1);
        EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Chat);
    }
    {
        ScriptedSources sources;
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
        runTask(overlay.start());
        EXPECT_EQ(overlay.narrowTabIndex(), 0);
        EXPECT_EQ(overlay.desktopTabIndex(), 0);
    }
}

TEST(SessionDetailsTabs, HighlightsArrivingAndLeavingKeepTheSelectedTabs) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    overlay.selectNarrowTab(3);  // Transcript without highlights
    overlay.selectDesktopTab(2);  // Transcript in balanced mode
    ASSERT_TRUE(overlay.isTranscriptTabSelected());

    // The highlight set is keyed by session, here by its cloud id. Once the signal arrives, a
    // Highlights tab appears ahead of Transcript, so keeping the same page selected means raising
    // both indexes by one: narrow 3 to 4, desktop 2 to 3.
    sources.highlightKeys = {QStringLiteral("full-1")};
    emit sources.highlightsChanged();
    EXPECT_TRUE(overlay.hasHighlightsTab());
    EXPECT_EQ(overlay.narrowTabIndex(), 4);
    EXPECT_EQ(overlay.narrowTabKeys().at(4), "transcript");
    EXPECT_EQ(overlay.desktopTabIndex(), 3);
    EXPECT_TRUE(overlay.isTranscriptTabSelected());

    // The last highlight goes: narrow 4 now names Settings; the desktop Transcript stays selected.
    sources.highlightKeys.clear();
    emit sources.highlightsChanged();
    EXPECT_FALSE(overlay.hasHighlightsTab());
    EXPECT_EQ(overlay.narrowTabIndex(), 4);
    EXPECT_EQ(overlay.narrowTabKeys().at(4), "settings");
    EXPECT_EQ(overlay.desktopTabIndex(), 2);
    // The narrow strip is on Settings at this point, so it is the desktop selection that keeps
    // this predicate true.
    EXPECT_TRUE(overlay.isTranscriptTabSelected());
}

// A release moves one page when it went half the page or was flung in its own direction, and never
// past the first or the last page.
TEST(SessionDetailsTabs, NarrowSwipeMovesOnePageByDistanceOrFling) {
    // The width is 400 for these rows unless a name says otherwise, so half a page is 200: an
    // offset of -200 turns the page and -199 does not. A fling counts from a speed of 300, so -299
    // stays and -300 moves. An offset of 18 is still within the slop, whatever the speed. When the
    // vertical movement outweighs the horizontal, as with 300 against 40, the release is a scroll
    // and the page stays.
    const struct {
        const char *name;
        int index, count;
        double offset, velocity;
        int want;
        double cross = 0;  // the vertical movement
    } cases[] = {
        {"half to the left: next page", 1, 5, -200, 0, 2},
        {"half to the right: previous page", 1, 5, 200, 0, 0},
        {"short and slow: stays", 1, 5, -199, -299, 1},
        {"short fling to the left", 1, 5, -40, -300, 2},
        {"fling against the drag: stays", 1, 5, -40, 900, 1},
        {"fling within the slop: stays", 1, 5, -18, -900, 1},
        {"first page to the right: stays", 0, 5, 390, 900, 0},
        {"last page to the left: stays", 4, 5, -390, -900, 4},
        {"last page of six to the left: stays", 5, 6, -390, 0, 5},
        {"no width: stays", 2, 5, -390, -900, 2},
        {"scroll down drifting left with a fling: stays", 1, 5, -40, -900, 1, 300},
        {"half a page left while scrolling further up: stays", 1, 5, -200, 0, 1, -260},
        {"half a page left with some drift: next page", 1, 5, -200, 0, 2, 60},
    };
    for (const auto &c : cases) {
        // The width is picked by the start of the case's name, so that row must keep its name. At
        // a width of 400 its offset of -390 would turn page 2 to 3 instead of staying.
        const double width = QString(c.name).startsWith("no width") ? 0 : 400;
        EXPECT_EQ(session_details::narrowSwipeTarget(c.index, c.count, c.offset, width, c.velocity, c.cross), c.want) << c.name;
    }

    // On the overlay: the page follows the swipe (damped beyond the first page) and the release
    // selects the page it went to.
    ScopedVirtualClock clock;
    ScriptedSources sources;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    ASSERT_EQ(overlay.narrowTabIndex(), 0);
    // There is no page before the first, so the drag is damped to a third: 90 moves the page by
    // 30. Releasing with a fling to the right then stays on page 0 and sets the offset back to 0,
    // ready for the next gesture.
    overlay.handleNarrowSwipeDelta(90);
    EXPECT_DOUBLE_EQ(overlay.narrowSwipeOffset(), 30);
    overlay.handleNarrowSwipeEnd(400, 900);
    EXPECT_EQ(overlay.narrowTabIndex(), 0);
    EXPECT_DOUBLE_EQ(overlay.narrowSwipeOffset(), 0);
    for (double dx : {-120.0, -90.0}) overlay.handleNarrowSwipeDelta(dx);
    // Deltas add up undamped towards a page that exists: -120 and -90 make -210. That is past half
    // of 400, so the release below moves to page 1 even at speed 0.
    EXPECT_DOUBLE_EQ(overlay.narrowSwipeOffset(), -210);
    overlay.handleNarrowSwipeEnd(400, 0);
    EXPECT_EQ(overlay.narrowTabIndex(), 1);
    EXPECT_EQ(overlay.narrowTabKeys().at(1), "chat");
    // A vertical scroll drifting sideways leaves the page where it is, also while it runs.
    for (double dx : {-20.0, -20.0}) overlay.handleNarrowSwipeDelta(dx, 150);
    // The two steps add up to 40 sideways against 300 vertically, the same shape as the scroll row
    // in the table. The page does not follow even during the gesture, and the fling of -900 at its
    // end is ignored too.
    EXPECT_DOUBLE_EQ(overlay.narrowSwipeOffset(), 0);
    overlay.handleNarrowSwipeEnd(400, -900);
    EXPECT_EQ(overlay.narrowTabIndex(), 1);
}

TEST(SessionDetailsTabs, ChatOnlyModeSelectsChatAndLeavingItKeepsTheOtherTabs) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    // Here the highlight is filed under the local id as text, not the cloud id, and the overlay
    // must still find it. Having highlights also makes the chat-only strip six tabs long, which
    // the indexes below rely on.
    sources.highlightKeys = {QStringLiteral("9")};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    ASSERT_TRUE(overlay.hasHighlightsTab());

    sources.layoutMode = DesktopLayoutMode::ChatOnly;
    emit sources.desktopLayoutModeChanged();
    EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Chat);
    sources.layoutMode = DesktopLayoutMode::Balanced;
    emit sources.desktopLayoutModeChanged();
    // The Chat tab does not exist in the balanced strip, so a selection resting on it falls back
    // to Details when chat-only mode ends.
    EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Details);

    sources.layoutMode = DesktopLayoutMode::ChatOnly;
    emit sources.desktopLayoutModeChanged();
    overlay.selectDesktopTab(5);
    ASSERT_EQ(overlay.currentDesktopTab(), DetailsTab::Settings);
    sources.layoutMode = DesktopLayoutMode::ChatFocus;
    emit sources.desktopLayoutModeChanged();
    // The chat-focus strip has no Chat tab, so Settings moves from 5 to 4. Keeping the index
    // instead of the tab would leave it pointing past the end, which shows Details.
    EXPECT_EQ(overlay.desktopTabIndex(), 4);
    EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Settings);
}

TEST(SessionDetailsTabs, HighlightChangesWhileLoadingAreIgnored) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    // With a gate set, the scripted read waits until set() is called. This holds the overlay in
    // its loading state while the test changes things around it.
    sources.gate = std::make_shared<AsyncEvent>();
    sources.rows[9] = kFull;
    // The input has no transcript, so it cannot be shown as it stands and start() has to read row
    // 9. Passing kFull here would give the load nothing to wait for.
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 9}, {"firestore_id", "full-1"}, {"title", "T"}}));
    auto started = overlay.start();
    sources.highlightKeys = {QStringLiteral("full-1")};
    emit sources.highlightsChanged();
    EXPECT_TRUE(overlay.isLoadingSession());
    EXPECT_FALSE(overlay.hasHighlightsTab());
    sources.gate->set();
    runTask(std::move(started));
    EXPECT_TRUE(overlay.hasHighlightsTab());  // the load's own count
    // Six is the five-tab narrow strip plus Highlights, so the load has rebuilt the strip as well
    // as set the flag.
    EXPECT_EQ(overlay.narrowTabKeys().size(), 6);
}

// The notes' files asked for while the session still loads (a drop's "View" that opened it): the
// tabs then open on the notes, narrow and desktop alike, and later loads keep the user's tab.
TEST(SessionDetailsTabs, NotesFilesAskedForWhileLoadingOpenOnTheNotes) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.gate = std::make_shared<AsyncEvent>();
    sources.rows[9] = kFull;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 9}, {"firestore_id", "full-1"}, {"title", "T"}}));
    auto started = overlay.start();
    ASSERT_TRUE(overlay.isLoadingSession());
    // The request arrives before any session is shown and has to outlast the load: when the load
    // chooses its opening tabs, it must pick the notes instead of the usual Details for a finished
    // session.
    overlay.openNotesFiles();
    sources.gate->set();
    runTask(std::move(started));
    ASSERT_FALSE(overlay.isLoadingSession());
    // The key is compared instead of an index, so the check holds whatever the strip's length.
    // QList::value returns an empty string for an index out of range, where at() would assert.
    EXPECT_EQ(overlay.narrowTabKeys().value(overlay.narrowTabIndex()).toStdString(), "notes");
    EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Notes);
    EXPECT_EQ(overlay.notesTabInputs().value("filesOpenRequests").toInt(), 1);
}

// ---------------------------------------------------------------- loading over the real store

namespace {

// Joins a real local store, the loopback cloud and a signed-in user behind the same scripted
// sources the other tests use. Member order matters: members are destroyed in reverse, so app goes
// before the storage it was given a pointer to and before the cloud it talks to.
struct CloudStore : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    ScriptedSources sources;

    CloudStore() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow. The cloud is started before its client options are requested.
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The account's user and database and the cloud switch are set before open(), so the store
        // opens with the signed-in user in place. The sources get a bare pointer afterwards; the
        // fixture keeps ownership of the store.
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
        open();
        sources.store = store.get();
        sources.uid = uid;
    }
    // Writes the row with plain SQL, so nothing is queued or sent through the store's own save
    // path. The row carries the signed-in user's id, and the returned row id is what a test puts
    // into the session's id field.
    qint64 insertRow(const QString &cloudId, const std::string &title, const std::string &transcript) {
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript) "
                                               "VALUES (?, ?, '2024-05-01T10:00:00', ?, 5, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        q.bind(3, title);
        q.bind(4, transcript);
        q.exec();
        return store->database().getLastInsertRowid();
    }
};

}  // namespace

TEST(SessionDetailsLoading, ProjectionShowsTheLocalRowWithTheOpenersMetadataThenOneCloudRefresh) {
    ScopedLogCapture logs;
    CloudStore f;
    const qint64 id = f.insertRow("s-1", "Row title", "local words");
    // The recap exists only in the cloud document, while the transcript is the same in both
    // places. Seeing the recap in the overlay therefore proves that the cloud copy has arrived.
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/s-1",
                        Map{{"transcript", Value(QStringLiteral("local words"))},
                            {"recap", Value(QStringLiteral("Budget review."))},
                            {"userId", Value(f.uid)}});
    const Json projection{{"id", id}, {"firestore_id", "s-1"}, {"title", "Opener title"}, {"_is_session_list_projection", true}};
    // Recording starts after sign-in and seeding, just before the overlay exists, so the request
    // count at the end covers the overlay's own traffic.
    f.cloud.recordRequests();

    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(projection));
    int todoReloads = 0;
    overlay.hooks().reloadUserTodos = [&todoReloads](const Json &) { ++todoReloads; };
    // The hook and the spy are in place before start(), since the first data change may come
    // before it returns. QSignalSpy::wait needs a new emission, so the count is checked first and
    // the test waits only if nothing has arrived yet.
    QSignalSpy replaced(&overlay, &SessionDetailsOverlayScreen::sessionDataChanged);
    auto started = overlay.start();
    // The local row is shown first, with the opener's title.
    if (replaced.count() == 0) ASSERT_TRUE(replaced.wait(5000));
    EXPECT_EQ(overlay.sessionData()["transcript"], "local words");
    EXPECT_EQ(overlay.sessionData()["title"], "Opener title");
    // The local row may hold no recap at all; value() then gives null, so the comparison works
    // whether or not the key is there.
    EXPECT_NE(overlay.sessionData().value("recap", Json()), "Budget review.");
    EXPECT_FALSE(overlay.sessionData().contains("_is_session_list_projection"));
    const int reloadsAfterLoad = todoReloads;
    EXPECT_EQ(reloadsAfterLoad, 1);
    // The load task ends once the local row is shown. The cloud refresh is not part of it, which
    // is why the loop below waits for further data changes.
    runTask(std::move(started));
    EXPECT_FALSE(overlay.isLoadingSession());
    EXPECT_FALSE(overlay.sessionLoadFailed());

    // Then the cloud copy lands in the background, and the to-dos are read again.
    for (int i = 0; i < 200 && overlay.sessionData().value("recap", Json()) != "Budget review."; ++i)
        ASSERT_TRUE(replaced.wait(5000));
    EXPECT_EQ(overlay.sessionData()["recap"], "Budget review.");
    EXPECT_EQ(overlay.sessionData()["title"], "Row title");  // the fresher full copy wins now
    EXPECT_GT(todoReloads, reloadsAfterLoad);
    // One read of each kind is the whole cost of opening a projection. The count at the cloud
    // shows that the single full read also made just one request for the document.
    EXPECT_EQ(f.sources.localReads, 1);
    EXPECT_EQ(f.sources.fullReads, 1);
    EXPECT_EQ(f.cloud.requestsTo("sessions/s-1").size(), 1u);
    EXPECT_EQ(overlay.detailsController()->sessionState()->kind, SessionState::Kind::Completed);
}

TEST(SessionDetailsLoading, UnknownSessionEndsOnTheFailureStateAndRetryLoadsAgain) {
    ScopedLogCapture logs;
    CloudStore f;
    // The input has a cloud id but no local id, and neither the store nor the cloud knows it, so
    // the full read is the one source left to try.
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(Json{{"firestore_id", "nope"}, {"title", "Gone"}}));
    runTask(overlay.start());
    EXPECT_TRUE(overlay.sessionLoadFailed());
    EXPECT_FALSE(overlay.isLoadingSession());
    EXPECT_TRUE(logs->contains("Unable to hydrate Session detail for nope"));
    EXPECT_EQ(f.sources.localReads, 0);  // a text id has no local row to read

    // The retry is not awaited. Its loading signal has to be out by the time the call returns, and
    // the failure flag is cleared meanwhile, so the loop waits for it to be set again. The two
    // full reads are one for start() and one for the retry.
    QSignalSpy loading(&overlay, &SessionDetailsOverlayScreen::loadingChanged);
    overlay.retrySessionLoad();
    ASSERT_GE(loading.count(), 1);
    for (int i = 0; i < 200 && !overlay.sessionLoadFailed(); ++i) ASSERT_TRUE(loading.wait(5000));
    EXPECT_TRUE(overlay.sessionLoadFailed());
    EXPECT_EQ(f.sources.fullReads, 2);

    QSignalSpy closed(&overlay, &SessionDetailsOverlayScreen::closeRequested);
    overlay.requestClose();
    EXPECT_EQ(closed.count(), 1);
}

TEST(SessionDetailsLoading, RetryDuringAnOlderLoadDropsTheOlderResult) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.gate = std::make_shared<AsyncEvent>();
    sources.rows[4] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "Row"}, {"transcript", "t"}};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "P"}}));
    // start() takes generation 1 and is held at the gate; the retry then takes generation 2.
    // Opening the gate releases both reads, and the first finds its number outdated and must leave
    // the result to the second.
    auto first = overlay.start();
    overlay.retrySessionLoad();
    EXPECT_TRUE(overlay.isLoadingSession());
    sources.gate->set();
    runTask(std::move(first));
    EXPECT_TRUE(logs->contains("Dropping stale Session local hydration for k-4 (generation 1, current 2)"));
    // The newer load runs on to its end on the event loop.
    for (int i = 0; i < 1000 && overlay.isLoadingSession(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "t");
    EXPECT_FALSE(overlay.isLoadingSession());
}

TEST(SessionDetailsLoading, AnAccountChangeWhileAReadIsInFlightAppliesNothing) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.uid = QStringLiteral("u-1");
    sources.gate = std::make_shared<AsyncEvent>();
    sources.rows[4] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "Row"}, {"transcript", "secret"}};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "P"}}));
    auto load = overlay.start();
    // No new load begins here, so the generation stays at 1, as the log line shows. The result is
    // dropped because the user differs from the one the read was started for: a generation check
    // alone would show u-1's transcript to u-2.
    sources.uid = QStringLiteral("u-2");  // signed out and another user signed in meanwhile
    sources.gate->set();
    runTask(std::move(load));
    EXPECT_TRUE(logs->contains("Dropping stale Session local hydration for k-4 (generation 1, current 1)"));
    EXPECT_NE(overlay.sessionData().value("transcript", Json()), "secret");
}

TEST(SessionDetailsLoading, DisposalWhileAReadIsInFlightAppliesNothing) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.gate = std::make_shared<AsyncEvent>();
    sources.rows[4] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"transcript", "t"}};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 4}, {"firestore_id", "k-4"}}));
    auto started = overlay.start();
    // dispose() does not end the pending read; the task resumes when the gate opens and has to
    // notice the disposal itself. Revision 0 and the loading flag still being set show that it
    // touched no state on its way out.
    overlay.dispose();
    sources.gate->set();
    runTask(std::move(started));
    EXPECT_TRUE(overlay.sessionData().empty());
    EXPECT_EQ(overlay.sessionDataRevision(), 0);
    EXPECT_TRUE(overlay.isLoadingSession());
}

TEST(SessionDetailsLoading, LinkIdsThatCannotNameASessionFailWithoutAnyRead) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    // A null id, a path with slashes and a string of 10,240 characters are refused before any
    // source is asked. Each pass has its own sources, so the read counters start at zero.
    for (const QString &id : {QString(), QStringLiteral("users/other/sessions/x"), QString(10 * 1024, u'a')}) {
        ScriptedSources sources;
        SessionDetailsOverlayInputs inputs;
        inputs.linkSessionId = id;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        runTask(overlay.start());
        EXPECT_TRUE(overlay.sessionLoadFailed()) << id.size();
        EXPECT_EQ(sources.localReads + sources.fullReads, 0) << id.size();
    }
    // A usable one is read from the cloud by its id.
    ScriptedSources sources;
    // fullByKey answers full reads by cloud id, while rows answers local reads by row id. A link
    // brings just a cloud id, so this is the table that must hold the session.
    sources.fullByKey[QStringLiteral("s-9")] = Json{{"firestore_id", "s-9"}, {"transcript", "x"}};
    SessionDetailsOverlayInputs inputs;
    inputs.linkSessionId = QStringLiteral("s-9");
    SessionDetailsOverlayScreen overlay(&sources, inputs);
    runTask(overlay.start());
    EXPECT_FALSE(overlay.sessionLoadFailed());
    EXPECT_EQ(overlay.sessionData()["transcript"], "x");
}

TEST(SessionDetailsLoading, FullMapIsShownAtOnceAndSelectedSessionOfAnotherCloudIdIsIgnored) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("full-1")] = Json{{"id", 9}, {"firestore_id", "full-1"}, {"transcript", "words"}, {"recap", "R"}};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    EXPECT_EQ(sources.localReads, 0);
    EXPECT_EQ(overlay.sessionData()["title"], "Weekly sync");

    const int revision = overlay.sessionDataRevision();
    // The local id matches but the cloud id does not, and the cloud id decides. Going by the local
    // id alone would overwrite the shown session with another one's recap.
    sources.selected = Json{{"id", 9}, {"firestore_id", "other"}, {"recap", "Not this one"}};
    emit sources.selectedSessionChanged();
    EXPECT_EQ(overlay.sessionDataRevision(), revision);
    // Now both ids match and the map is merged in: the recap is replaced, while the title, which
    // this map lacks, stays as it was.
    sources.selected = Json{{"id", 9}, {"firestore_id", "full-1"}, {"user_todos", "[]"}, {"recap", "Newer"}};
    emit sources.selectedSessionChanged();
    EXPECT_EQ(overlay.sessionData()["recap"], "Newer");
    EXPECT_EQ(overlay.sessionData()["title"], "Weekly sync");
}

// ---------------------------------------------------------------- the shown session

TEST(SessionDetailsState, KnownSessionTypeSurvivesUpdatesWithoutIt) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    // Maps the stored key to its display label. An update that brings the label under either
    // spelling of the field is turned back into the key, and both spellings are written, so
    // readers of either one agree.
    sources.types = {{"business_meetings", "Business Meetings"}};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    // The overlay is never started in this test; updateSessionData works on its own, and each call
    // raises the revision by one, which gives the 3 checked below.
    overlay.updateSessionData(Json{{"firestore_id", "abc"}, {"sessionType", "Business Meetings"}});
    EXPECT_EQ(overlay.sessionData()["session_type"], "business_meetings");
    EXPECT_EQ(overlay.sessionData()["sessionType"], "business_meetings");
    overlay.updateSessionData(Json{{"firestore_id", "abc"}, {"title", "Partial"}});
    EXPECT_EQ(overlay.sessionData()["session_type"], "business_meetings");
    // The store's copy is asked before the cache.
    sources.list = {Json{{"firestore_id", "abc"}, {"session_type", "interview"}}};
    overlay.updateSessionData(Json{{"firestore_id", "abc"}});
    EXPECT_EQ(overlay.currentSessionTypeValue(), "interview");
    EXPECT_EQ(overlay.sessionDataRevision(), 3);
    // A type change forgets the remembered type.
    sources.list.clear();
    // The list is cleared first because it is asked before the cache: with the entry still there,
    // the next update would find interview again. With both empty the type is absent, not an empty
    // string.
    overlay.forgetCachedSessionType(overlay.sessionData());
    overlay.updateSessionData(Json{{"firestore_id", "abc"}});
    EXPECT_EQ(overlay.currentSessionTypeValue(), std::nullopt);
    EXPECT_FALSE(overlay.sessionData().contains("session_type"));
}

TEST(SessionDetailsState, SharedSessionsWhoseOwnerCannotBeResolvedAreReadOnly) {
    ScopedLogCapture logs;
    // An owner other than the user matters only once is_shared is set, as the first row shows.
    // From there the answer leans to read-only: a different owner, no signed-in user or an
    // unreadable account each give true, and just a proven match gives false.
    const struct {
        const char *name;
        Json session;
        std::optional<QString> uid;
        bool unreadable;
        bool want;
    } cases[] = {
        {"not_shared", {{"id", 1}, {"owner_id", "u2"}}, QStringLiteral("u1"), false, false},
        {"shared_own", {{"id", 1}, {"is_shared", true}, {"owner_id", "u1"}}, QStringLiteral("u1"), false, false},
        {"shared_other", {{"id", 1}, {"is_shared", true}, {"owner_id", "u2"}}, QStringLiteral("u1"), false, true},
        {"shared_no_user", {{"id", 1}, {"is_shared", true}, {"owner_id", "u2"}}, std::nullopt, false, true},
        {"shared_unreadable_account", {{"id", 1}, {"is_shared", true}}, QStringLiteral("u1"), true, true},
    };
    for (const auto &c : cases) {
        ScriptedSources sources;
        sources.uid = c.uid;
        sources.accountUnreadable = c.unreadable;
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(c.session));
        overlay.updateSessionData(c.session);
        EXPECT_EQ(overlay.isSharedNotOwned(), c.want) << c.name;
    }
    // One capture spans the whole loop, so this shows that at least one of the cases reported the
    // failure, without tying it to a row.
    EXPECT_TRUE(logs->contains("Unable to resolve shared session ownership"));
}

TEST(SessionDetailsState, StoredSessionLiveElsewhereFollowsTheListAndTheFollowedDocument) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.activeId = QStringLiteral("full-1");
    sources.remote = true;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    // The list entry carries a transcript of its own to prove that it is left out: the title is
    // taken over, the body is not. The body of a session live elsewhere comes from the followed
    // document instead.
    sources.setList({Json{{"id", 9}, {"firestore_id", "full-1"}, {"title", "Renamed elsewhere"}, {"transcript", "list body"}}});
    EXPECT_EQ(overlay.sessionData()["title"], "Renamed elsewhere");
    EXPECT_EQ(overlay.sessionData()["transcript"], "words");  // the list brings metadata only
    sources.followed = Json{{"firestore_id", "full-1"}, {"transcript", "far words"}};
    emit sources.followedSessionChanged();
    EXPECT_EQ(overlay.sessionData()["transcript"], "far words");

    // A stored session that is not active anywhere follows neither.
    ScriptedSources quiet;
    SessionDetailsOverlayScreen still(&quiet, storedInputs(kFull));
    runTask(still.start());
    // The same two events are sent to an overlay whose sources name no active session. Comparing
    // the revision catches any update, even one that would leave the shown fields equal.
    const int revision = still.sessionDataRevision();
    quiet.setList({Json{{"id", 9}, {"firestore_id", "full-1"}, {"title", "Renamed"}}});
    quiet.followed = Json{{"firestore_id", "full-1"}, {"transcript", "far"}};
    emit quiet.followedSessionChanged();
    EXPECT_EQ(still.sessionDataRevision(), revision);
}

TEST(SessionDetailsState, LiveTranscriptStopsFollowingWhenScrolledAwayAndResumesOnRequest) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.running = true;
    sources.current = Json{{"id", 9}, {"firestore_id", "live-1"}, {"transcript", ""}};
    SessionDetailsOverlayInputs inputs = storedInputs(*sources.current);
    inputs.isActive = true;
    SessionDetailsOverlayScreen overlay(&sources, inputs);
    runTask(overlay.start());
    QSignalSpy jumps(&overlay, &SessionDetailsOverlayScreen::scrollTranscriptToEndRequested);

    // The arguments are the position, the end and whether the user is still dragging. At 950 of
    // 1000 the view is 50 from the end and still counts as being there, so new text asks for a
    // jump.
    overlay.reportTranscriptScroll(950, 1000, false);  // within 50 px of the end
    emit sources.liveTranscriptChanged();
    emit sources.liveTranscriptChanged();
    EXPECT_EQ(jumps.count(), 1);  // one pending jump at a time
    overlay.reportTranscriptScroll(1000, 1000, false);
    EXPECT_FALSE(overlay.showScrollToBottom());

    // At 900 the view is 100 from the end. The button appears at once, but following stops only
    // with the report that the drag is over, so a user who drags away and back keeps following.
    overlay.reportTranscriptScroll(900, 1000, true);  // still dragging
    EXPECT_TRUE(overlay.autoScrollTranscript());
    EXPECT_TRUE(overlay.showScrollToBottom());
    overlay.reportTranscriptScroll(900, 1000, false);
    EXPECT_FALSE(overlay.autoScrollTranscript());
    emit sources.liveTranscriptChanged();
    EXPECT_EQ(jumps.count(), 1);

    overlay.resumeTranscriptFollowing();
    EXPECT_TRUE(overlay.autoScrollTranscript());
    // Resuming asks for a jump itself and does not wait for new text: the count goes from 1 to 2
    // with no transcript change in between.
    EXPECT_EQ(jumps.count(), 2);
}

TEST(SessionDetailsState, PostLoadStepsRunOnceAndOnlyAStoredSessionNotLiveAnywhereAsksForEngagement) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath("prefs.json"));
    // The overlays read their preferences through this shared instance, so it is set before the
    // first one is built. It points to a local object and must be reset to null at the end, or
    // later tests would use a dangling pointer.
    PreferencesStore::setInstance(&preferences);
    preferences.setBool(QStringLiteral("show_transcript_disclaimer"), false);
    const struct {
        const char *name;
        bool isActive;
        bool liveElsewhere;
        int want;
    } cases[] = {{"stored", false, false, 1}, {"live_here", true, false, 0}, {"live_elsewhere", false, true, 0}};
    for (const auto &c : cases) {
        ScriptedSources sources;
        sources.running = c.isActive;
        if (c.liveElsewhere) sources.activeId = QStringLiteral("full-1");
        if (c.isActive) sources.current = kFull;
        SessionDetailsOverlayInputs inputs = storedInputs(kFull);
        inputs.isActive = c.isActive;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        runTask(overlay.start());
        // Runs the load a second time on the same overlay. A stored session must still have asked
        // for engagement once, not twice.
        runTask(overlay.initializeSessionData());  // a later load repeats no post-load step
        EXPECT_EQ(int(sources.engagementOwners.size()), c.want) << c.name;
        EXPECT_FALSE(overlay.showTranscriptDisclaimer()) << c.name;
        // The live cases leave the list empty, and calling front() on an empty list is undefined,
        // so they stop here.
        if (c.want == 0) continue;
        // Closing the overlay cancels the prompts that are not yet due.
        EXPECT_TRUE(sources.engagementOwners.front()) << c.name;
        overlay.dispose();
        EXPECT_FALSE(sources.engagementOwners.front()) << c.name;
    }
    PreferencesStore::setInstance(nullptr);
}

TEST(SessionDetailsLoading, LocalReadFailureFallsBackToTheFullReadAndAProjectionOnlyAnswerFails) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    {
        ScriptedSources sources;  // no local row: the read throws
        sources.fullByKey[QStringLiteral("k-4")] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"transcript", "cloud"}};
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "P"}}));
        runTask(overlay.start());
        EXPECT_TRUE(logs->contains("Local Session hydration failed for 4; trying full hydration"));
        EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "cloud");
        EXPECT_EQ(overlay.sessionData().value("title", Json()), "P");  // the opener's metadata
        EXPECT_EQ(sources.fullReads, 1);  // no background refresh after a full read
    }
    {
        ScriptedSources sources;
        // The row has a transcript but still carries the projection marker, and the marker
        // decides: it is not accepted as a full session. The full answer then has no transcript,
        // so nothing usable remains and the load fails instead of showing bare metadata.
        sources.rows[4] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"_is_session_list_projection", true}, {"transcript", "x"}};
        sources.fullByKey[QStringLiteral("k-4")] = Json{{"id", 4}, {"firestore_id", "k-4"}, {"title", "metadata only"}};
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(Json{{"id", 4}, {"firestore_id", "k-4"}}));
        runTask(overlay.start());
        EXPECT_TRUE(logs->contains("Local Session hydration returned a projected row for 4"));
        EXPECT_TRUE(logs->contains("Unable to hydrate Session detail for k-4"));
        EXPECT_TRUE(overlay.sessionLoadFailed());
    }
}

TEST(SessionDetailsState, LiveOverlayWaitsForTheLiveRowAndInitialisesTheControllerOnce) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.running = true;
    // The session is live, but the sources have no current row yet. The load still ends, with
    // empty data instead of the input's map, and the content comes with the first
    // currentSessionChanged.
    sources.activeId = QStringLiteral("live-1");
    SessionDetailsOverlayInputs inputs = storedInputs(Json{{"id", 9}, {"firestore_id", "live-1"}});
    inputs.isActive = true;
    SessionDetailsOverlayScreen overlay(&sources, inputs);
    int todoReloads = 0;
    overlay.hooks().reloadUserTodos = [&todoReloads](const Json &) { ++todoReloads; };
    runTask(overlay.start());
    EXPECT_FALSE(overlay.isLoadingSession());
    EXPECT_TRUE(overlay.sessionData().empty());
    EXPECT_EQ(overlay.detailsController()->sessionState()->kind, SessionState::Kind::LocalActive);  // from the input session

    // Loading may already have asked for the to-dos, so later counts are taken from here. The
    // first live row brings user_todos and adds one reload; the second changes the transcript
    // alone and adds none.
    const int afterLoad = todoReloads;
    sources.current = Json{{"id", 9}, {"firestore_id", "live-1"}, {"transcript", "a"}, {"user_todos", "[]"}};
    emit sources.currentSessionChanged();
    EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "a");
    EXPECT_EQ(todoReloads, afterLoad + 1);  // a new user_todos value
    sources.current = Json{{"id", 9}, {"firestore_id", "live-1"}, {"transcript", "a b"}, {"user_todos", "[]"}};
    emit sources.currentSessionChanged();
    EXPECT_EQ(overlay.sessionData().value("transcript", Json()), "a b");
    EXPECT_EQ(todoReloads, afterLoad + 1);  // unchanged to-dos are not read again
}

TEST(SessionDetailsState, FinishedPostProcessingReloadsOnceAndKeepsTheShownFullSession) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.processingKeys = {QStringLiteral("full-1")};
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    overlay.selectNarrowTab(2);
    // Edits a copy and hands it back, so the recap exists in the shown session and in no source.
    // It would be lost if the reload replaced the session instead of keeping it.
    Json edited = overlay.sessionData();
    edited["recap"] = "shown recap";
    overlay.updateSessionData(edited);
    const int fullReads = sources.fullReads;

    // The session's key was in the set when the overlay loaded and is gone when the signal
    // arrives; that change is what counts as finished. A second signal finds no such change, so it
    // must not start another reload.
    sources.processingKeys.clear();
    emit sources.backgroundProcessingChanged();
    EXPECT_TRUE(logs->contains("Background processing for session 9 finished. Re-initializing session details."));
    // The refresh runs detached on the event loop, so the test pumps events until the read counter
    // moves, with a limit of 1000 rounds so that a missing read fails the check below instead of
    // hanging.
    for (int i = 0; i < 1000 && sources.fullReads == fullReads; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(sources.fullReads, fullReads + 1);  // only the background refresh reads
    EXPECT_EQ(overlay.sessionData().value("recap", Json()), "shown recap");
    EXPECT_EQ(overlay.narrowTabIndex(), 2);  // a reload keeps the selected page
    emit sources.backgroundProcessingChanged();
    EXPECT_EQ(sources.fullReads, fullReads + 1);
}
