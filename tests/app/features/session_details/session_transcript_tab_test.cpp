// The overlay's Transcript tab: the live transcript's text (speaker lines in their colours, the
// interim text faded while running and joined when paused, escaped), copying it, the disclaimer's
// saved dismissal, and the tab's QML for a stored, a live and an unknown session, light and dark.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/transcripts/stored_transcript_view_model.h"
#include "features/transcripts/transcript_edit_qml.h"
#include "features/transcripts/transcript_view_services.h"
#include "core/config/settings.h"
#include "runtime/preferences_store.h"
#include "runtime/json_variant.h"
#include "runtime/service_registry.h"
#include "support/session_edit_writer_twin.h"

#include "overlay_tab_qml.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Builds one stored segment. The end is one second after the start, so turn(0, "Ada", ..., 1) runs
// from 1 to 2. An empty name leaves the view to make up its own label from the id.
Json turn(int speaker, const char *name, const char *text, double start) {
    return {{"speakerId", speaker}, {"speakerName", name}, {"text", text}, {"startTime", start}, {"endTime", start + 1}};
}

// The segments are kept as a dumped JSON string, not as a nested array, and the editor test reads
// them back as a string. The three turns cover three cases: id -1 with no speaker, a named speaker
// whose text holds markup that must be escaped, and id 7 without a name, which is shown as
// "Speaker 8" (id plus one).
const Json kStored{{"id", 5},
                   {"firestore_id", "abc"},
                   {"title", "Weekly sync"},
                   {"transcript", "Hello world"},
                   {"transcript_segments",
                    Json::array({turn(-1, "", "noise", 0.5), turn(0, "Ada", "Hello <b>all</b>", 1), turn(7, "", "Yes", 3)}).dump()}};

// A preference file of its own for each test.
struct Preferences {
    // Declared before the store because members are built in order and destroyed in reverse: the
    // directory exists when the store gets its path, and is removed after the store is gone.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
    // Makes this store the one the application code sees. The fixture object therefore has to
    // stand before the overlay in a test, so that the overlay is destroyed first, while the store
    // is still set.
    Preferences() { PreferencesStore::setInstance(store.get()); }
    // The body runs before the members are destroyed, so the shared pointer is cleared while the
    // store still exists and never dangles.
    ~Preferences() { PreferencesStore::setInstance(nullptr); }
};

// Each case sets the sources first and then opens the session, and looks for fragments of the
// resulting HTML instead of the whole string. The same live text "hello" plus interim "wor" is
// given in each case, so the differences come from the flags.
TEST(SessionTranscriptTab, LiveTextShowsSpeakersInTheirColoursAndTheInterimTextAsTheStateSays) {
    struct Case {
        const char *name;
        bool here;       // this device's session, else followed from another device
        bool paused;
        // Fragments that must appear in the HTML.
        QStringList has;
        // Fragments that must be absent. "<b" rules out both a bold speaker label and a "<br>"
        // line break.
        QStringList hasNot;
    };
    // In the last case the turn with id -1 must run straight into the blank line before Ada's
    // label. "Speaker 0" is what the id-plus-one rule would give for -1, so its absence shows that
    // no label was made up for it.
    const Case cases[] = {
        {"here, running: the interim text faded after one space", true, false,
         {"hello <span style=\"color:#99"}, {"<b"}},
        {"here, paused: one plain text", true, true, {"hello wor"}, {"<span"}},
        {"elsewhere, with stored turns",
         false,
         false,
         {"<b style=\"color:#3D6E8F\">Ada:</b><br>Hello &lt;b&gt;all&lt;/b&gt;", "<br><br><b style=\"color:#5C7F5A\">Speaker 8:</b><br>Yes",
          "noise<br><br><b style"},
         {"Speaker 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayTabQml tab;
        // Equal to the firestore_id of kStored, which ties the running transcript to the session
        // being opened.
        tab.sources.activeId = QStringLiteral("abc");
        tab.sources.running = c.here;
        tab.sources.remote = !c.here;
        tab.sources.paused = c.paused;
        tab.sources.live = {QStringLiteral("hello"), QStringLiteral("wor")};
        tab.open(kStored, c.here);
        // Stops the test if the session is not taken as live, since the fragments below would then
        // say nothing about live text.
        ASSERT_TRUE(tab.overlay->detailsController()->isLive());
        const QString html = tab.overlay->liveTranscriptHtml();
        for (const QString &part : c.has) EXPECT_TRUE(html.contains(part)) << html.toStdString() << "\n  lacks " << part.toStdString();
        for (const QString &part : c.hasNot) EXPECT_FALSE(html.contains(part)) << html.toStdString();
    }
    // Speaker colours go round six; a negative id never indexes below the first.
    EXPECT_EQ(SessionDetailsOverlayScreen::liveSpeakerColor(7), "#5C7F5A");
    // Id 0 has #3D6E8F in the table above and id 7 wraps to 7 - 6 = 1, so -1 is neither treated as
    // the first speaker nor given the colour of id 1.
    EXPECT_EQ(SessionDetailsOverlayScreen::liveSpeakerColor(-1), "#3F7F7A");
}

// The copied text is built from the final and the interim part with one space between them,
// without markup, although the session is running and the tab would show the interim part in a
// faded span.
TEST(SessionTranscriptTab, CopyingTheLiveTranscriptJoinsItsInterimTextAndAnEmptyOneCopiesNothing) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "with text");
        OverlayTabQml tab;
        tab.sources.activeId = QStringLiteral("abc");
        tab.sources.running = true;
        tab.sources.live = empty ? SessionDetailsSources::LiveTranscript{} : SessionDetailsSources::LiveTranscript{"hello", "wor"};
        tab.open(kStored, true);
        tab.overlay->copyLiveTranscript();
        EXPECT_EQ(tab.copied, empty ? QStringList{} : QStringList{"hello wor"});
        // The success message belongs to a copy that took place: with nothing to copy there must
        // be neither clipboard text nor a toast.
        EXPECT_EQ(tab.toastTexts(), empty ? QStringList{} : QStringList{"Success / Content copied to clipboard"});
    }
}

TEST(SessionTranscriptTab, ClosingTheDisclaimerHidesItInEveryLaterSession) {
    // Comes before the tab so that the dismissal is written to this test's own file and the store
    // outlives the overlay.
    Preferences preferences;
    OverlayTabQml tab;
    tab.open(kStored);
    EXPECT_TRUE(tab.overlay->showTranscriptDisclaimer());
    tab.overlay->dismissTranscriptDisclaimer();
    EXPECT_FALSE(tab.overlay->showTranscriptDisclaimer());
    EXPECT_EQ(preferences.store->getBool("show_transcript_disclaimer"), false);
    // A second session with another id in the same overlay: the dismissal holds for the user and
    // is not tied to session 5.
    tab.open({{"id", 6}, {"transcript", "other"}});
    EXPECT_FALSE(tab.overlay->showTranscriptDisclaimer());
}

// The two permissions are checked separately because they depend on different things. Finalizing
// takes away the text edit but keeps the speaker edits; a session that is shared or has no ids
// keeps the text edit but loses the speaker edits.
TEST(SessionTranscriptTab, EditsAreOfferedToTheOwnerAndNotWhileTheSessionIsFinalized) {
    struct Case {
        const char *name;
        Json session;
        bool processing;
        bool edit;
        bool speakers;
    };
    const Case cases[] = {
        {"own session", {{"id", 5}, {"firestore_id", "abc"}, {"transcript", "x"}}, false, true, true},
        {"finalized in the background", {{"id", 5}, {"firestore_id", "abc"}, {"transcript", "x"}}, true, false, true},
        {"shared by someone else", {{"id", 5}, {"firestore_id", "abc"}, {"is_shared", true}, {"owner_id", "user-b"}}, false, true, false},
        {"without ids", {{"transcript", "x"}}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayTabQml tab;
        // The session being finalized is marked by its cloud id, and before it is opened, so that
        // the first reading of the permissions already sees it.
        if (c.processing) tab.sources.processingKeys = {QStringLiteral("abc")};
        tab.open(c.session);
        EXPECT_EQ(tab.overlay->transcriptEditAvailable(), c.edit);
        EXPECT_EQ(tab.overlay->speakerEditsAvailable(), c.speakers);
    }
}

// The checks run in a fixed order: a transcript that can't be cleaned here gives a message, a
// running clean-up shows its progress, and otherwise the explanation is requested. The clean-up
// itself starts through a separate call, startTranscriptCleanup.
TEST(SessionTranscriptTab, CleanUpIsRefusedShowsTheRunningOneOrExplainsFirstAndLandsOnlyOnItsSession) {
    OverlayTabQml tab;
    tab.open(kStored);
    // Connected before the first request, so the count of one further down also proves that the
    // refused request and the one during a running clean-up did not ask for the explanation.
    QSignalSpy explained(tab.overlay.get(), &SessionDetailsOverlayScreen::cleanupDisclaimerRequested);

    tab.sources.cleanable = false;
    tab.overlay->requestTranscriptCleanup();
    EXPECT_EQ(tab.toastTexts(),
              QStringList{"Info / This transcript can only be cleaned on the device where the session was originally recorded."});
    tab.sources.cleanable = true;
    // With cleanable true again, this flag alone decides that the request shows the running
    // clean-up.
    tab.sources.cleaning = true;
    tab.overlay->requestTranscriptCleanup();
    EXPECT_EQ(tab.sources.cleanupProgressShown, 1);
    tab.sources.cleaning = false;
    tab.overlay->requestTranscriptCleanup();
    EXPECT_EQ(explained.count(), 1);
    // The request has asked for the explanation but must not have started any work yet.
    EXPECT_TRUE(tab.sources.cleanups.empty());

    runTask(tab.overlay->startTranscriptCleanup());
    ASSERT_EQ(tab.sources.cleanups.size(), 1u);
    // Both ids of the session are handed over, the local one as a number and the cloud one as
    // text.
    EXPECT_EQ(tab.sources.cleanups.front(), (std::pair<qint64, std::optional<QString>>{5, QStringLiteral("abc")}));
    // The test calls the recorded completion callback by hand, which lets it choose the moment at
    // which the clean-up ends. Here the same session is still shown, so the result is written into
    // its data.
    tab.sources.lastOnCleaned(QStringLiteral("Hello, world."), QStringLiteral("[]"));
    EXPECT_EQ(tab.overlay->sessionData()["cleaned_transcript"], "Hello, world.");

    // A clean-up that completes after the user moved on leaves the new session untouched.
    runTask(tab.overlay->startTranscriptCleanup());
    // The switch has to come between the start and the callback. The callback was made for session
    // 5, and by the time it runs session 6 is shown.
    tab.overlay->updateSessionData({{"id", 6}, {"firestore_id", "other"}, {"transcript", "x"}});
    tab.sources.lastOnCleaned(QStringLiteral("Late."), std::nullopt);
    EXPECT_FALSE(tab.overlay->sessionData().contains("cleaned_transcript"));

    // Without usable ids nothing starts.
    tab.overlay->updateSessionData({{"id", nullptr}, {"firestore_id", "null"}, {"transcript", "x"}});
    // Earlier steps have left messages behind. Both the shown toasts and the recorded ones are
    // cleared, so that the comparison below sees just the message of this attempt.
    ToastService::dismissAll();
    tab.toasts.clear();
    runTask(tab.overlay->startTranscriptCleanup());
    // Still the two starts from above; the attempt without ids added none.
    EXPECT_EQ(tab.sources.cleanups.size(), 2u);
    EXPECT_EQ(tab.toastTexts(), QStringList{"Unable to Clean Transcript / Please clean the transcript from the device that captured the session."});
}

// ---------------------------------------------------------------- QML

// A writer twin for the editors, registered in place of every other service.
SessionEditWriterTwin *registerEditWriter() {
    // Empties the registry first, so that the editor can't reach services left by an earlier test.
    registry().removeAll();
    auto twin = std::make_unique<SessionEditWriterTwin>();
    // Taken before the twin is moved into the services. The caller gets a pointer it does not own,
    // valid for as long as the registered services live.
    SessionEditWriterTwin *writer = twin.get();
    TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    return writer;
}

// Opens the transcript editor from the stored view and deletes its last turn; null when the
// editor does not open on the turns.
TranscriptEditor *openEditorWithoutLastTurn(OverlayTabQml &tab) {
    // Raises the view's own signal instead of clicking a control, so the test depends on the tab's
    // handling of the request and not on where the edit button is.
    QMetaObject::invokeMethod(tab.item("sessionStoredTranscript"), "editRequested");
    tab.settle();
    auto *editor = tab.root->findChild<TranscriptEditor *>();
    if (!editor || !editor->turnMode()) return nullptr;
    // The object name of a turn's select control ends with the row's id and not with its position,
    // so the id is read from the editor's last row.
    const int last = editor->rows().last().toMap().value("id").toInt();
    // EXPECT is used here because the ASSERT macros of GoogleTest return without a value and so
    // can't be used in a function that returns a pointer. A failure is still recorded, and the
    // caller goes on with the editor.
    EXPECT_TRUE(tab.click(QStringLiteral("transcriptTurnSelect%1").arg(last)));
    EXPECT_TRUE(tab.shown("transcriptTurnSelectionBar"));
    EXPECT_TRUE(tab.click("transcriptDeleteTurns"));
    return editor;
}

class SessionTranscriptTabQml : public ::testing::TestWithParam<bool> {
protected:
    // Goes into the picture names, so the light and the dark run of a test do not write to the
    // same one.
    QString suffix() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }
};

TEST_P(SessionTranscriptTabQml, AStoredSessionShowsItsTurnsUnderTheDisclaimer) {
    Preferences preferences;
    OverlayTabQml tab;
    tab.open(kStored);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("sessionStoredTranscript"));
    // The live view and its copy button belong to a running session and must stay hidden for a
    // stored one.
    EXPECT_FALSE(tab.shown("liveTranscriptScroll"));
    EXPECT_FALSE(tab.shown("transcriptCopyButton"));
    const QVariantList turns = tab.overlay->storedTranscriptTurns();
    ASSERT_EQ(turns.size(), 3);
    EXPECT_EQ(turns.at(1).toMap().value("speaker").toString(), "Ada");
    // The turns carry the text as it was stored. Unlike the live HTML, which escapes the markup,
    // the "<b>" is still plain text data here.
    EXPECT_EQ(turns.at(1).toMap().value("text").toString(), "Hello <b>all</b>");
    // Id 7 has no stored name, so the label is the id plus one.
    EXPECT_EQ(turns.at(2).toMap().value("speaker").toString(), "Speaker 8");
    EXPECT_EQ(turns.at(0).toMap().value("speaker").toString(), "");  // no speaker
    EXPECT_TRUE(tab.shown("transcriptDisclaimer"));
    tab.picture("session_transcript_tab_stored_" + suffix());
    ASSERT_TRUE(tab.click("transcriptDisclaimerClose"));
    EXPECT_FALSE(tab.shown("transcriptDisclaimer"));

    // The view's edit request opens the editor on the turns; Close without a change leaves at once.
    QMetaObject::invokeMethod(tab.item("sessionStoredTranscript"), "editRequested");
    tab.settle();
    ASSERT_TRUE(tab.shown("transcriptEditScreen"));
    EXPECT_TRUE(tab.shown("transcriptTurnList"));
    EXPECT_FALSE(tab.shown("transcriptEditFindToggle")) << "turn mode has no find";
    EXPECT_FALSE(tab.shown("transcriptEditScrollButtons")) << "three short turns fit";
    tab.picture("transcript_edit_screen_turns_" + suffix());
    ASSERT_TRUE(tab.click("transcriptEditClose"));
    EXPECT_FALSE(tab.shown("transcriptEditScreen"));
    // Asked at the end, so that the editor's steps are covered as well as the first showing.
    tab.expectNoWarnings();
}

// A saved turn edit through the editor: the overlay shows the stored row again and, since a turn
// was removed, asks whether to write the recap again; a failed write keeps the editor open.
TEST_P(SessionTranscriptTabQml, ASavedTurnEditIsShownAndAsksAboutTheNotes) {
    Preferences preferences;
    SessionEditWriterTwin *writer = registerEditWriter();
    OverlayTabQml tab;
    tab.open(kStored);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    TranscriptEditor *editor = openEditorWithoutLastTurn(tab);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(tab.shown("transcriptTurnUndoBar"));

    // Makes one write fail. The first Save uses it up and the second one, with the same edit, goes
    // through.
    writer->failures = 1;
    ASSERT_TRUE(tab.click("transcriptEditSave"));
    EXPECT_TRUE(tab.shown("transcriptEditScreen")) << "a failed write keeps the editor";
    // The edit has to survive the failure, or the user could not simply press Save again.
    EXPECT_TRUE(editor->hasChanges());

    // The row the overlay will find when it reads session 5 again after the save. The test chooses
    // its text, so seeing "Ada: Hello all" in the overlay proves that the row was read back and
    // the old session data replaced.
    Json stored = kStored;
    stored["transcript"] = "Ada: Hello all";
    tab.sources.rows[5] = stored;
    ASSERT_TRUE(tab.click("transcriptEditSave"));
    // Two saves were tried but one write is recorded: the failed attempt does not count.
    ASSERT_EQ(writer->transcripts.size(), 1);
    EXPECT_EQ(writer->transcripts[0].sessionId, QVariant::fromValue(qint64(5)));
    EXPECT_FALSE(tab.shown("transcriptEditScreen"));
    EXPECT_EQ(tab.overlay->completedTranscript(), "Ada: Hello all") << "the stored row is shown";
    // The question belongs to the tab and is found by name; its opened property tells whether it
    // is being asked.
    QObject *question = tab.root->findChild<QObject *>("transcriptNotesQuestion");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->property("opened").toBool());
    EXPECT_EQ(question->property("body").toString(),
              "You removed part of this conversation. Your recap and notes were written from the full transcript, so they may "
              "still mention it.");
    tab.picture("transcript_edit_notes_question_" + suffix());
    ASSERT_TRUE(tab.click("editQuestionKeep"));
    EXPECT_FALSE(question->property("visible").toBool());
    tab.expectNoWarnings();
    // Destroys the services that own the twin, so writer must not be used after this line.
    registry().removeAll();
}

// An edit saved after the overlay moved on to another session is written for the session it was
// opened on, and neither shows in the session now shown nor asks about its notes.
TEST_P(SessionTranscriptTabQml, AnEditSavedAfterASwitchLeavesTheNewSessionAlone) {
    Preferences preferences;
    SessionEditWriterTwin *writer = registerEditWriter();
    OverlayTabQml tab;
    tab.open(kStored);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    ASSERT_TRUE(openEditorWithoutLastTurn(tab));

    // A session only in the cloud, shown while the editor is still open.
    tab.overlay->updateSessionData({{"firestore_id", "other"}, {"title", "Other"}, {"transcript", "x"}});
    tab.settle();
    ASSERT_TRUE(tab.click("transcriptEditSave"));
    ASSERT_EQ(writer->transcripts.size(), 1);
    // The editor keeps the ids it was opened with, so the write still goes to the session whose
    // turn was deleted.
    EXPECT_EQ(writer->transcripts[0].sessionId, QVariant::fromValue(qint64(5)));
    EXPECT_FALSE(tab.shown("transcriptEditScreen"));
    EXPECT_EQ(tab.overlay->completedTranscript(), "x");
    QObject *question = tab.root->findChild<QObject *>("transcriptNotesQuestion");
    // The question object exists even when nothing is asked, so finding it is no failure. What
    // matters is that it was not opened, although a turn was removed.
    ASSERT_TRUE(question);
    EXPECT_FALSE(question->property("opened").toBool());
    tab.expectNoWarnings();
    registry().removeAll();
}

// The editor opens on the session shown when it opens: its ids, stored turns and speaker names
// follow a switch made while the tab stays open, and a session without them gives empty inputs.
TEST_P(SessionTranscriptTabQml, TheEditorOpensOnTheInputsOfTheSessionShownNow) {
    // One tab is used for the whole table, without being shown again between cases, so inputs kept
    // from the session before would be noticed in the next round.
    Preferences preferences;
    OverlayTabQml tab;
    tab.open(kStored);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    struct Case {
        const char *name;
        Json session;
        // An invalid QVariant stands for a session without a local id.
        QVariant localId;
        QString cloudId;
        // Whether the session holds its segments as text, which decides if the editor should
        // receive them.
        bool segments;
        QString speaker0;
    };
    // Keeps the segments of kStored and changes both ids and the names, so a stale value in any of
    // these shows up in the second round.
    Json named = kStored;
    named["id"] = 8;
    named["firestore_id"] = "named";
    named["speaker_map"] = {{"0", "Ana"}};
    const Case cases[] = {
        {"the first session", kStored, QVariant::fromValue(qint64(5)), "abc", true, ""},
        {"another stored session with speaker names", named, QVariant::fromValue(qint64(8)), "named", true, "Ana"},
        {"a cloud-only session with text turns", {{"firestore_id", "other"}, {"transcript", "x"}, {"transcript_segments", Json::array()}},
         QVariant(), "other", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tab.overlay->updateSessionData(c.session);
        // Lets the tab take over the new session before the editor is asked for; the editor gets
        // its inputs at the moment it opens.
        tab.settle();
        QMetaObject::invokeMethod(tab.item("sessionStoredTranscript"), "editRequested");
        tab.settle();
        // Looked up anew in each round, so no pointer to the editor of the previous round is kept.
        auto *editor = tab.root->findChild<TranscriptEditor *>();
        ASSERT_TRUE(editor);
        // Nullness is compared first because toLongLong turns an empty QVariant into 0, which
        // would hide the difference between no id and id 0.
        EXPECT_EQ(editor->localId().isNull(), c.localId.isNull());
        if (!c.localId.isNull()) EXPECT_EQ(editor->localId().toLongLong(), c.localId.toLongLong());
        EXPECT_EQ(editor->cloudId(), c.cloudId);
        // The string is read only when the case says there is one. The cloud-only session holds an
        // empty JSON array, and get<std::string>() throws on an array.
        const QString expectedSegments = c.segments ? QString::fromStdString(c.session["transcript_segments"].get<std::string>()) : QString();
        EXPECT_EQ(editor->transcriptSegments(), expectedSegments);
        // A missing map or key ends as an empty string through the QVariant conversions, so the
        // cases without names need no branch of their own.
        EXPECT_EQ(editor->speakerMap().toMap().value("0").toString(), c.speaker0);
        // Nothing was changed, so the editor closes without a question and the next round can open
        // it again.
        ASSERT_TRUE(tab.click("transcriptEditClose"));
        EXPECT_FALSE(tab.shown("transcriptEditScreen"));
    }
    tab.expectNoWarnings();
}

TEST_P(SessionTranscriptTabQml, ALiveSessionShowsItsTextWithTheLiveTools) {
    Preferences preferences;
    OverlayTabQml tab;
    tab.sources.activeId = QStringLiteral("abc");
    tab.sources.running = true;
    tab.sources.live = {QStringLiteral("We agreed on the budget."), QStringLiteral("Next")};
    tab.open(kStored, true);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("liveTranscriptScroll"));
    EXPECT_FALSE(tab.shown("sessionStoredTranscript"));
    EXPECT_TRUE(tab.shown("transcriptCopyButton"));
    EXPECT_TRUE(tab.shown("transcriptAutoScrollButton"));
    EXPECT_EQ(tab.item("transcriptAutoScrollButton")->property("tooltip").toString(), "Disable Auto-Scroll");
    // Checks the final part alone, since the interim "Next" is set apart by markup while the
    // session runs.
    EXPECT_TRUE(tab.item("liveTranscriptText")->property("text").toString().contains("We agreed on the budget."));
    tab.picture("session_transcript_tab_live_" + suffix());

    ASSERT_TRUE(tab.click("transcriptAutoScrollButton"));
    // The click changes the overlay's state, and the button's tooltip then names the opposite
    // action.
    EXPECT_FALSE(tab.overlay->autoScrollTranscript());
    EXPECT_EQ(tab.item("transcriptAutoScrollButton")->property("tooltip").toString(), "Enable Auto-Scroll");
    ASSERT_TRUE(tab.click("transcriptCopyButton"));
    // The final and interim parts are joined by one space, as in the copy test without QML.
    EXPECT_EQ(tab.copied, QStringList{"We agreed on the budget. Next"});
    tab.expectNoWarnings();
}

// A speaker renamed from the stored transcript is written into the shown session in place: what
// the overlay tells its views afterwards is the new map, not the one read before the rename.
TEST(SessionTranscriptTab, ARenamedSpeakerReachesTheShownSessionAtOnce) {
    OverlayTabQml tab;
    tab.open(kStored);
    // This early reading is part of the test: it gives the overlay the chance to keep an empty
    // map, which the rename must then replace.
    ASSERT_TRUE(tab.overlay->shownSpeakerMap().isNull());  // read (and kept) before the rename
    SessionSpeakerEntry ada;
    ada.name = QStringLiteral("Ada Lovelace");
    const SessionSpeakerMap renamed = SessionSpeakerMap::fromEntries({{1, ada}});
    // The map the sources answer with when the rename is saved. It has to be set before
    // submitRename, and it is what the overlay must show in the end.
    tab.sources.speakerMapAnswer = renamed;
    // Connected before the rename starts, so the change can't be missed.
    QSignalSpy changed(tab.overlay.get(), &SessionDetailsOverlayScreen::sessionDataChanged);
    auto *view = static_cast<StoredTranscriptViewModel *>(tab.overlay->storedTranscriptModel());
    // The steps follow the user's: open the name for editing, type it, then confirm.
    view->startRename(1);
    view->setEditingName(QStringLiteral("Ada Lovelace"));
    view->submitRename();
    // The rename does not have to be finished when submitRename returns, so the test waits up to
    // two seconds for the overlay to announce new data.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 2000));
    const QVariant shown = tab.overlay->shownSpeakerMap();
    ASSERT_FALSE(shown.isNull());
    // Both sides are compared as decoded maps, so the form the overlay keeps the map in does not
    // matter.
    EXPECT_EQ(SessionSpeakerMap::tryDecode(JsonVariant::fromVariant(shown)), renamed);
}

// The seeded "Weekly sync": two timed turns of two speakers.
const Json kWeeklySync{{"id", 6},
                       {"firestore_id", "ws"},
                       {"title", "Weekly sync"},
                       {"transcript", "one two three four five"},
                       {"transcript_segments",
                        Json::array({Json{{"speakerId", 0}, {"speakerName", "Speaker 1"}, {"text", "one two"}, {"startTime", 0.0}, {"endTime", 2.0}},
                                     Json{{"speakerId", 1}, {"speakerName", "Speaker 2"}, {"text", "three four five"}, {"startTime", 2.0}, {"endTime", 5.0}}})
                            .dump()}};

TEST_P(SessionTranscriptTabQml, TheStoredViewShowsChipsTimestampsAndFindsAcrossTurns) {
    Preferences preferences;
    // The test switches this setting by a click, so it has to start from a known value; it is put
    // back to false at the end.
    settings().updateShowTranscriptTimestamps(false);
    OverlayTabQml tab;
    tab.open(kWeeklySync);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("speakerChipSurface1"));
    EXPECT_TRUE(tab.shown("speakerChipSurface2"));
    EXPECT_FALSE(tab.shown("storedTranscriptTime"));
    ASSERT_TRUE(tab.click("storedTranscriptTimestamps"));
    EXPECT_TRUE(settings().showTranscriptTimestamps());
    EXPECT_TRUE(tab.shown("storedTranscriptTime"));
    // The first turn starts at 0.0 seconds.
    EXPECT_EQ(tab.text("storedTranscriptTime"), "0:00");

    ASSERT_TRUE(tab.click("storedTranscriptSearch"));
    EXPECT_TRUE(tab.shown("transcriptFindBar"));
    // The query is set on the view's model, not typed. The letter "o" occurs in "one", "two" and
    // "four": two hits in the first turn and one in the second, so the total of three shows that
    // the search spans the turns.
    static_cast<StoredTranscriptViewModel *>(tab.overlay->storedTranscriptModel())->find()->setQuery(QStringLiteral("o"));
    tab.settle();
    EXPECT_EQ(tab.text("transcriptSearchStatus"), "1 of 3");
    ASSERT_TRUE(tab.click("transcriptSearchNext"));
    EXPECT_EQ(tab.text("transcriptSearchStatus"), "2 of 3");
    tab.picture("stored_transcript_find_" + suffix());
    // The button that opened the find bar also closes it.
    ASSERT_TRUE(tab.click("storedTranscriptSearch"));
    EXPECT_FALSE(tab.shown("transcriptFindBar"));

    // A click on a chip opens the name editor in its place.
    ASSERT_TRUE(tab.click("speakerChipSurface2"));
    EXPECT_TRUE(tab.shown("speakerNameField"));
    // The field starts with the current name, so a small correction does not mean typing it all
    // again.
    EXPECT_EQ(tab.text("speakerNameField"), "Speaker 2");
    tab.picture("stored_transcript_rename_" + suffix());
    settings().updateShowTranscriptTimestamps(false);
    tab.expectNoWarnings();
}

// The stored turns by keyboard: the list is one Tab stop whose Up and Down move the focus ring
// over the turns, and a reader hears the speaker, time and text of the one it is on.
TEST_P(SessionTranscriptTabQml, TheKeyboardWalksTheStoredTurnsAndAReaderHearsEach) {
    Preferences preferences;
    // Switched on because the spoken description is expected to contain the time.
    settings().updateShowTranscriptTimestamps(true);
    OverlayTabQml tab;
    tab.open(kWeeklySync);
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    QQuickWindow *window = tab.window.get();
    // Qt gives active focus to an item only in the active window, so the focus and key checks
    // below would fail without this wait.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *list = rozi::test::findItem(window, QStringLiteral("storedTranscriptList"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->activeFocusOnTab());
    // Each turn has a ring with the same name, so the ring is searched inside the item of the
    // given turn. A turn without an item counts as having no ring.
    const auto ringOn = [&](int turn) {
        QQuickItem *item = rozi::test::findItem(window, QStringLiteral("storedTranscriptTurn") + QString::number(turn));
        QQuickItem *ring = item ? rozi::test::findItem(item, QStringLiteral("storedTranscriptTurnFocusRing")) : nullptr;
        return ring && ring->isVisible();
    };
    EXPECT_FALSE(ringOn(0));
    // Focus is given with the Tab reason, as if the user had reached the list by keyboard.
    list->forceActiveFocus(Qt::TabFocusReason);
    tab.settle();
    EXPECT_TRUE(ringOn(0));
    // The interface is that of the list and is asked for once. The focus stays on the list while
    // its description changes with the turn the ring is on.
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::List);
    EXPECT_EQ(reader->text(QAccessible::Description), "Speaker 1, 0:00, one two");
    QTest::keyClick(window, Qt::Key_Down);
    tab.settle();
    EXPECT_TRUE(ringOn(1) && !ringOn(0)) << "Down does not move the ring to the next turn";
    // The time is the start of the second turn, 2.0 seconds, written as 0:02.
    EXPECT_EQ(reader->text(QAccessible::Description), "Speaker 2, 0:02, three four five");
    // The ring is already on the last of two turns, so this press must leave it there and not wrap
    // round to the first.
    QTest::keyClick(window, Qt::Key_Down);
    tab.settle();
    EXPECT_TRUE(ringOn(1)) << "the ring left the last turn";
    // Without a recording there is nothing to play: Space does nothing and the keyboard stays.
    QTest::keyClick(window, Qt::Key_Space);
    tab.settle();
    EXPECT_TRUE(list->hasActiveFocus());
    tab.picture("stored_transcript_keys_" + suffix());
    settings().updateShowTranscriptTimestamps(false);
    tab.expectNoWarnings();
}

TEST_P(SessionTranscriptTabQml, ASessionWithoutIdsSaysThereIsNoSessionData) {
    OverlayTabQml tab;
    // A title alone does not identify a session, so the tab shows its message card instead of a
    // transcript.
    tab.open({{"title", "Nothing"}});
    tab.show(QStringLiteral("SessionTranscriptTab.qml"));
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("transcriptStateCard"));
    EXPECT_EQ(tab.text("transcriptStateText"), "No session data available");
    tab.expectNoWarnings();
}

// Runs each QML test twice, false for light and true for dark. The name function gives the runs
// the same words that suffix() puts into the picture names.
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionTranscriptTabQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
