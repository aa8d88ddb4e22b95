// The stored transcript view's model: the version shown, the turns and the searched text they make,
// find highlights, copy, the roster with rename and merge, "Hear this speaker", and the labels note.
#include "core/transcript/transcript_display.h"
#include "core/config/settings.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/recordings/audio_playback_service.h"
#include "features/recordings/speaker_turn_playback_controller.h"
#include "features/transcripts/stored_transcript_view_model.h"
#include "runtime/clock.h"
#include "runtime/async_event.h"
#include "runtime/preferences_store.h"
#include "support/audio_players_twin.h"
#include "support/audio_player_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/toast_capture.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Speaker ids are zero-based here, while the roster and the rename calls count labels from one: id
// 1, "Speaker 2", is label 2. Times are in seconds, so a start of 12.5 is 12500 ms into the
// recording.
Json segment(qint64 id, const char *name, const char *text, double start, double end) {
    return Json{{"speakerId", id}, {"speakerName", name}, {"text", text}, {"startTime", start}, {"endTime", end}};
}

// The seeded "Weekly sync".
Json weeklySync() {
    // The segments are dumped to a string inside the session, not nested as an array, so tests
    // that replace them must dump theirs too. The flat transcript holds the same words as the
    // segments, which lets a test tell a fallback to flat text from a loss of content. Tests make
    // another session by changing both "id" and "firestore_id".
    return Json{{"id", 7},
                {"firestore_id", "fs-7"},
                {"user_id", "u1"},
                {"title", "Weekly sync"},
                {"transcript", "one two three four five"},
                {"transcript_segments", Json::array({segment(0, "Speaker 1", "one two", 0, 2),
                                                     segment(1, "Speaker 2", "three four five", 2, 5)})
                                            .dump()}};
}

// Holds what a view needs around it: preferences in a temporary folder, a virtual clock, caught
// toasts and an in-memory speaker map store. The host's callbacks keep a pointer to this object,
// so a world must stay in place and outlive the views opened from it; the tests declare it first
// for that reason.
struct ViewWorld {
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed before the folder that holds its file is removed.
    std::unique_ptr<PreferencesStore> prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
    ScopedVirtualClock clock;
    ToastCapture toasts;
    // The host's store: every rename or merge it is given, and the map it answers.
    std::vector<SpeakerMapUpdate> writes;
    // How many of the coming writes throw. Each failing write uses up one, so 1 makes the next
    // write fail and the one after it succeed.
    int failures = 0;
    // Carries on from write to write and is shared by the views of one world. A test may also seed
    // it directly, which leaves writes empty.
    SessionSpeakerMap stored;
    std::shared_ptr<AsyncEvent> hold;  // set: writes wait for it

    // The store is installed before settings() is first used here. Timestamps start off, so row
    // labels read "Ann:" unless a test turns the times on.
    ViewWorld() {
        PreferencesStore::setInstance(prefs.get());
        settings().updateShowTranscriptTimestamps(false);
    }
    // The body runs before the members are destroyed, so the global pointer is cleared while the
    // store still exists.
    ~ViewWorld() { PreferencesStore::setInstance(nullptr); }

    // Takes the update by value because the coroutine may suspend at the gate after its caller's
    // temporary is gone. The order is wait, then fail, then apply: a thrown write leaves both the
    // stored map and the list of writes as they were.
    QCoro::Task<SessionSpeakerMap> write(SpeakerMapUpdate update) {
        // The local copy keeps the event alive while this write waits on it, even if the test
        // replaces hold in the meantime.
        if (auto gate = hold) co_await *gate;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("disk I/O error");
        }
        // Applied before the update is moved into the list; the other way round would apply a
        // moved-from value.
        stored = stored.apply(update);
        writes.push_back(std::move(update));
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        const SessionSpeakerMap answer = stored;
        co_return answer;
    }
    // Both callbacks end in write(), so writes lists renames and merges together in the order they
    // succeeded. They are plain lambdas that return its task, not coroutines themselves, so a
    // suspended write depends on this world and not on the lambda or the Host that held it.
    StoredTranscriptViewModel::Host host() {
        StoredTranscriptViewModel::Host h;
        h.renameSpeaker = [this](qint64 label, QString name, SpeakerLabelSet labels) {
            // The host turns a rename into an update itself, passing on the label set the view
            // gives it; a merge arrives below as a finished update.
            return write(SpeakerMapUpdate::userRename(label, name, SpeakerMapTime{}, labels));
        };
        h.updateSpeakerMap = [this](SpeakerMapUpdate update) { return write(std::move(update)); };
        return h;
    }
    // Feeds the session through setInputs(), the same entry the tests use later to change the
    // session. The host has no playback services here; the playback test adds them to its own
    // copy.
    std::unique_ptr<StoredTranscriptViewModel> open(Json session, bool readOnly = false) {
        auto view = std::make_unique<StoredTranscriptViewModel>(host());
        StoredTranscriptViewModel::Inputs inputs;
        inputs.session = std::move(session);
        inputs.readOnly = readOnly;
        view->setInputs(std::move(inputs));
        return view;
    }
};

// Goes through the editor as a user would: open it for a label, type, submit. A refused name
// leaves the editor open, so callers cancel or submit again. It runs the save to its end, so it
// can't be used while hold keeps writes waiting.
void rename(StoredTranscriptViewModel &view, int label, const QString &name) {
    view.startRename(label);
    view.setEditingName(name);
    runTask(view.submitRenameTask());
}

// Find searches the laid-out text while the rows draw their own pieces of it, so each row's start
// has to point at the exact place of its label in that text. One wrong separator would shift the
// highlights of the rows after it.
TEST(StoredTranscriptLayout, RowsMakeTheSameTextAsTheCopyAndStartWhereTheirLabelsDo) {
    // One turn of each kind: no speaker (id -1), a time under an hour, a time over an hour, and a
    // speaker whose start and end are both 0, which counts as untimed.
    const TranscriptTurnList turns{TranscriptTurn{-1, {}, QStringLiteral("noise"), 0, 0, false},
                                   TranscriptTurn{0, QStringLiteral("Speaker 1"), QStringLiteral("one two"), 65, 66, false},
                                   TranscriptTurn{1, QStringLiteral("Speaker 2"), QStringLiteral("three"), 3903, 3904, false},
                                   TranscriptTurn{0, QStringLiteral("Speaker 1"), QStringLiteral("untimed"), 0, 0, false}};
    // The key is the one-based label, so 2 names the turn with speaker id 1.
    const TranscriptSpeakerLabels ann({{2, TranscriptSpeakerLabelEntry{QStringLiteral("Ann"), std::nullopt, false}}});
    for (const bool timestamps : {false, true}) {
        const StoredTranscriptLayout layout = layoutStoredTranscriptTurns(turns, ann, timestamps);
        EXPECT_EQ(layout.text, buildResolvedTranscriptTurnText(turns, ann, timestamps));
        ASSERT_EQ(layout.rows.size(), 4u);
        for (const auto &row : layout.rows) {
            // Rebuilds what a row adds before its text. For the third row that is "Ann:" and a
            // line break without times, or "Ann · 1:05:03" and a line break with them; a row
            // without a speaker adds nothing and starts at its text.
            const QString head = row.hasSpeaker ? row.label + row.time + u'\n' : QString();
            EXPECT_EQ(layout.text.mid(row.start, head.size() + row.turn.text.size()), head + row.turn.text);
        }
        EXPECT_FALSE(layout.rows[0].hasSpeaker);
        EXPECT_EQ(layout.rows[2].label, timestamps ? QStringLiteral("Ann · ") : QStringLiteral("Ann:"));
        // 3903 seconds is 3600 + 5 × 60 + 3, so the hour appears and the minutes are padded to two
        // digits.
        EXPECT_EQ(layout.rows[2].time, timestamps ? QStringLiteral("1:05:03") : QString());
        EXPECT_EQ(layout.rows[3].time, QString());  // an untimed turn keeps "name:"
        EXPECT_EQ(QColor::fromRgba(layout.rows[2].color).name(), QStringLiteral("#5c7f5a"));
    }
}

TEST(StoredTranscriptFind, AMatchAcrossNameAndTextIsMarkedInBothAndTheCurrentOneIsStrong) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    view->find()->toggle();
    // The searched text around the second turn is "Speaker 2:", a line break, then "three four
    // five". The query takes the last two characters of the label, the break and the first word,
    // so a single match has to be cut into a label part and a text part.
    view->find()->setQuery(QStringLiteral("2:\nthree"));
    ASSERT_EQ(view->find()->matchCount(), 1);
    StoredTranscriptTurnsModel *turns = view->turns();
    // The strong colour marks the current match, and both halves belong to it.
    EXPECT_TRUE(turns->labelHtml(1).contains(QStringLiteral("background-color:#99e26515"))) << turns->labelHtml(1).toStdString();
    EXPECT_TRUE(turns->textHtml(1).contains(QStringLiteral("background-color:#99e26515")));
    // A piece without a match gives empty HTML instead of unmarked HTML.
    EXPECT_TRUE(turns->labelHtml(0).isEmpty());
    EXPECT_EQ(view->currentMatchRow(), 1);

    // Seven matches step round; the row of the current one is revealed and marked strong.
    Json seven = weeklySync();
    // Three matches in the first turn and four in the second. The speaker names hold no "q", so
    // the labels add none to the seven.
    seven["transcript_segments"] =
        Json::array({segment(0, "Speaker 1", "q q q", 0, 1), segment(1, "Speaker 2", "q q q q", 1, 2)}).dump();
    view->setInputs({seven});  // the same session: find stays open
    // A capital letter finds the small ones: the search ignores case.
    view->find()->setQuery(QStringLiteral("Q"));
    ASSERT_EQ(view->find()->statusText(), QStringLiteral("1 of 7"));
    // Three steps from match 1 reach match 4. The first row holds 1 to 3, so 4 is the first one in
    // the second row, and the row to reveal becomes 1.
    for (int i = 0; i < 3; ++i) view->find()->next();
    EXPECT_EQ(view->find()->statusText(), QStringLiteral("4 of 7"));
    EXPECT_EQ(view->currentMatchRow(), 1);
    // The first row keeps its matches in the weaker colour and has no strong one, since the
    // current match has left it.
    EXPECT_TRUE(turns->textHtml(0).contains(QStringLiteral("#59da927c")));
    EXPECT_FALSE(turns->textHtml(0).contains(QStringLiteral("#99e26515")));
    EXPECT_TRUE(turns->textHtml(1).contains(QStringLiteral("#99e26515")));
    // Four more steps go 5, 6, 7 and then wrap to 1.
    for (int i = 0; i < 4; ++i) view->find()->next();
    EXPECT_EQ(view->find()->statusText(), QStringLiteral("1 of 7"));

    // Pattern characters are plain text; no match leaves no highlight.
    view->find()->setQuery(QStringLiteral("q.*"));
    EXPECT_EQ(view->find()->statusText(), QStringLiteral("No matches"));
    EXPECT_TRUE(turns->textHtml(0).isEmpty());
    EXPECT_EQ(view->currentMatchRow(), -1);
}

TEST(StoredTranscriptFind, HighlightedPiecesAreEscapedAndKeepTheirLineBreaks) {
    // Matches are half-open ranges in the whole text, not in the piece. The second argument below
    // is where the piece starts in that text, and the last is the index of the current match.
    const QList<TextMatch> matches{{1, 3}, {6, 8}};
    // The piece covers [0, 5), so [1, 3) marks "b>" and [6, 8) lies beyond it. Offsets count the
    // raw characters: "<" is one character although it is written as "&lt;", so cutting has to
    // come before escaping.
    EXPECT_EQ(highlightedPieceHtml(QStringLiteral("<b>\nx"), 0, matches, 0),
              QStringLiteral("<span style=\"white-space:pre-wrap\">&lt;<span style=\"background-color:#99e26515\">b&gt;</span><br>x</span>"));
    EXPECT_TRUE(highlightedPieceHtml(QStringLiteral("abc"), 3, matches, 0).isEmpty());  // [3, 6) holds none
    // The piece covers [7, 10) and the match [6, 8) began before it, so it is clipped to [7, 8),
    // the "x". It is strong because match 1 is the current one.
    EXPECT_EQ(highlightedPieceHtml(QStringLiteral("xyz"), 7, matches, 1),
              QStringLiteral("<span style=\"white-space:pre-wrap\"><span style=\"background-color:#99e26515\">x</span>yz</span>"));
}

TEST(StoredTranscriptView, TheVersionShownDecidesTheBodyTheButtonsAndSpeakerEditing) {
    ViewWorld world;
    ScopedLogCapture logs;
    // Stale cleaned segments: the cleaned text as plain text, no editing, the original speakers listed.
    Json cleaned = weeklySync();
    cleaned["cleaned_transcript"] = "One, two. Three four five.";
    // The segment's words differ from the cleaned text, which is what makes these segments stale.
    // Showing them as turns would put other words on screen than the cleaned transcript holds.
    cleaned["cleaned_transcript_segments"] = Json::array({segment(0, "Speaker 1", "something else", 0, 2)}).dump();
    auto view = world.open(cleaned);
    EXPECT_TRUE(view->showingCleaned());
    EXPECT_EQ(view->bodyKind(), QStringLiteral("plain"));
    EXPECT_EQ(view->plainText(), QStringLiteral("One, two. Three four five."));
    EXPECT_FALSE(view->editEnabled());
    EXPECT_FALSE(view->canRename());
    EXPECT_FALSE(view->hasTimedTurns());
    // The roster still comes from the original segments, which have two speakers; the cleaned ones
    // have one.
    EXPECT_EQ(view->speakers().size(), 2);
    EXPECT_EQ(view->displayedText(), QStringLiteral("One, two. Three four five."));
    // Back on the original the turns are available again, and with them editing and renaming.
    view->toggleVersion();
    EXPECT_EQ(view->bodyKind(), QStringLiteral("turns"));
    EXPECT_EQ(view->turns()->rowCount(), 2);
    EXPECT_TRUE(view->editEnabled());
    EXPECT_TRUE(view->canRename());

    // Fresh cleaned turns show as turns.
    cleaned["cleaned_transcript"] = "Speaker 1:\nOne, two.";
    cleaned["cleaned_transcript_segments"] = Json::array({segment(0, "Speaker 1", "One, two.", 0, 2)}).dump();
    auto fresh = world.open(cleaned);
    EXPECT_EQ(fresh->bodyKind(), QStringLiteral("turns"));
    EXPECT_EQ(fresh->turns()->rowCount(), 1);

    // A live session: no edit, no clean-up, no renaming. A read-only one: no sync notice.
    Json live = weeklySync();
    live["is_active"] = true;
    auto active = world.open(live);
    EXPECT_FALSE(active->mayEdit());
    EXPECT_FALSE(active->showCleanButton());
    EXPECT_FALSE(active->canRename());
    // The fields are filled by position, so a change in the order of Inputs changes what this line
    // means. Both flags are true, while open() sets just readOnly; the notice has to stay hidden
    // even so.
    StoredTranscriptViewModel::Inputs shared{weeklySync(), std::nullopt, true, true};
    auto readOnly = world.open(weeklySync(), true);
    readOnly->setInputs(shared);
    EXPECT_FALSE(readOnly->showSyncNotice());

    // Nothing to show: the placeholder and no find.
    auto empty = world.open(Json{{"id", 9}, {"transcript", ""}});
    EXPECT_EQ(empty->bodyKind(), QStringLiteral("empty"));
    EXPECT_FALSE(empty->hasDisplayText());

    // Bad input: segments that are not a list give the flat text; a non-text cleaned transcript is
    // logged and ignored; an undecodable speaker map leaves the turns' own names.
    Json bad = weeklySync();
    // Valid JSON of the wrong shape, unlike the speaker map below, which is cut off and can't be
    // parsed at all. The three faults are put in together, and the view still has to open with the
    // flat text.
    bad["transcript_segments"] = "{\"not\": \"a list\"}";
    bad["cleaned_transcript"] = 42;
    bad["speaker_map"] = "[1, 2";
    auto flat = world.open(bad);
    EXPECT_EQ(flat->bodyKind(), QStringLiteral("plain"));
    EXPECT_EQ(flat->plainText(), QStringLiteral("one two three four five"));
    // The log names the session by its "firestore_id", not by its local id 7.
    EXPECT_TRUE(logs->contains(QStringLiteral("StoredTranscriptView ignored non-string cleaned_transcript for session fs-7")));
    // With good segments again and the map still broken, the names can only come from the turns
    // themselves.
    bad["transcript_segments"] = weeklySync()["transcript_segments"];
    auto names = world.open(bad);
    EXPECT_EQ(names->speakers().at(1).toMap().value("name").toString(), QStringLiteral("Speaker 2"));
}

TEST(StoredTranscriptView, ANewCleanedTextShowsAtOnceAndAnotherSessionClosesFind) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    view->find()->toggle();
    view->find()->setQuery(QStringLiteral("two"));
    Json cleaned = weeklySync();
    cleaned["cleaned_transcript"] = "Cleaned.";
    // The ids are unchanged, so this counts as an update of the shown session: the new cleaned
    // text comes to the front and find stays as it was.
    view->setInputs({cleaned});
    EXPECT_TRUE(view->showingCleaned());
    EXPECT_TRUE(view->find()->isOpen());  // same session
    Json other = weeklySync();
    // Both ids change, so no part of the old identity is left to match. This session also has no
    // cleaned text, which takes the view back to the original.
    other["id"] = 8;
    other["firestore_id"] = "fs-8";
    view->setInputs({other});
    EXPECT_FALSE(view->find()->isOpen());
    EXPECT_FALSE(view->showingCleaned());
}

TEST(StoredTranscriptView, CopyGivesTheRenamedSpeakerAndTheShownTimes) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    rename(*view, 2, QStringLiteral("Ann"));
    // Changed after the view was opened, so the view has to follow the preference and not a value
    // read when it was made.
    settings().updateShowTranscriptTimestamps(true);
    EXPECT_TRUE(view->showTimestamps());  // the preference reaches every open view
    EXPECT_EQ(view->turns()->rows()[1].time, QStringLiteral("0:02"));
    // Known text first, so a copy that did nothing can't pass on what an earlier test left in the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    view->copy();
    // The first turn shows 0:00 although it starts at 0: its end is 2, so it is timed. A turn with
    // start and end both 0 would show no time.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Speaker 1 · 0:00\none two\n\nAnn · 0:02\nthree four five"));
    EXPECT_EQ(world.toasts.texts(), QStringList{QStringLiteral("Success: Content copied to clipboard")});
}

TEST(StoredTranscriptRoster, InvalidNamesAreRefusedBeforeAnyWrite) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    // Names that read like a generated label, in any case and with or without the space, then a
    // blank one, one of 81 characters and one with a control character. A name like "Speaker 3"
    // could not be told from the label of an unnamed speaker.
    for (const QString &name : {QStringLiteral("Speaker 3"), QStringLiteral("speaker3"), QStringLiteral("SPEAKER 12"),
                                QStringLiteral("   "), QString(81, u'x'), QStringLiteral("a\tb")}) {
        rename(*view, 2, name);
        EXPECT_EQ(view->renameFeedbackText(), QStringLiteral("Enter a valid speaker name.")) << name.toStdString();
        EXPECT_EQ(view->editingLabel(), 2);  // the editor stays with the typed text
        EXPECT_EQ(view->editingName(), name);
        // Closes the editor so the next name starts from a fresh one.
        view->cancelRename();
    }
    // The world stores whatever it is given, so an empty list shows that the refusal came from the
    // view.
    EXPECT_TRUE(world.writes.empty());
}

TEST(StoredTranscriptRoster, ADuplicateWarnsOnceAFailureKeepsTheEditorAndASaveRenames) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    // The unchanged name of a speaker without a map name closes the editor unsaved.
    rename(*view, 2, QStringLiteral("Speaker 2"));
    EXPECT_EQ(view->editingLabel(), 0);
    EXPECT_TRUE(world.writes.empty());

    rename(*view, 2, QStringLiteral("Speaker 1"));  // reads as a label: refused
    view->cancelRename();
    // Label 1 gets its name straight in the store, without write(), so writes stays empty and the
    // counts below cover this view's own saves. The view learns of it from the "speaker_map"
    // string in the session.
    world.stored = world.stored.apply(SpeakerMapUpdate::userRename(1, QStringLiteral("Bo"), SpeakerMapTime{}, {1, 2}));
    Json named = weeklySync();
    named["speaker_map"] = world.stored.toJsonString();
    view->setInputs({named});
    // The first submit of a name that another speaker has stops at a warning and leaves the editor
    // open.
    rename(*view, 2, QStringLiteral("Bo"));
    EXPECT_EQ(view->renameFeedback(), QStringLiteral("duplicateName"));
    EXPECT_TRUE(world.writes.empty());

    world.failures = 1;
    // Submitted without startRename(), since the editor is still open with the warned name;
    // opening it anew would no longer be the second try. This time the save goes to the host and
    // throws.
    runTask(view->submitRenameTask());  // the same name again: saved, but the store fails
    EXPECT_EQ(view->renameFeedbackText(), QStringLiteral("Could not save the speaker name. Please try again."));
    EXPECT_EQ(view->editingLabel(), 2);
    EXPECT_FALSE(view->renameBusy());
    // The name changes after the store has answered, not before, so a failed save has nothing to
    // undo.
    EXPECT_EQ(view->speakers().at(1).toMap().value("name").toString(), QStringLiteral("Speaker 2"));

    view->setEditingName(QStringLiteral("Ann"));
    runTask(view->submitRenameTask());
    // One and not two: the failed write threw before it was recorded.
    ASSERT_EQ(world.writes.size(), 1u);
    EXPECT_EQ(view->editingLabel(), 0);
    EXPECT_EQ(view->speakers().at(1).toMap().value("name").toString(), QStringLiteral("Ann"));
    EXPECT_EQ(view->turns()->rows()[1].label, QStringLiteral("Ann:"));
    EXPECT_TRUE(view->showRenameHint());
}

TEST(StoredTranscriptRoster, AMergeRemovesTheChipAndSaysSo) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    view->startRename(2);
    EXPECT_TRUE(view->mergeTargets().isEmpty());  // nobody is named yet
    view->cancelRename();
    // Giving label 1 a name is what makes it a merge target for label 2.
    rename(*view, 1, QStringLiteral("Bo"));
    view->startRename(2);
    ASSERT_EQ(view->mergeTargets().size(), 1);
    // The argument is the speaker to keep. The one that goes is the label whose editor is open,
    // here 2.
    runTask(view->mergeIntoTask(1));
    // The rename of label 1 and then the merge, so the merge is at index 1.
    ASSERT_EQ(world.writes.size(), 2u) << view->renameFeedback().toStdString();
    EXPECT_EQ(world.writes[1].kind(), SpeakerMapUpdate::Kind::UserMerge);
    // The roster loses a speaker but the transcript keeps both turns; the second now takes the
    // name and the colour of label 1.
    ASSERT_EQ(view->speakers().size(), 1);
    EXPECT_EQ(view->turns()->rows()[1].label, QStringLiteral("Bo:"));
    EXPECT_EQ(QColor::fromRgba(view->turns()->rows()[1].color).name(), QStringLiteral("#3d6e8f"));
    // The caught text joins title and message with ": ", so a toast without a message ends in it.
    EXPECT_TRUE(world.toasts.texts().contains(QStringLiteral("Speakers merged.: ")));
}

// A rename or merge that lands after the view moved to another session leaves the session now
// shown, and the name editor opened there, alone.
TEST(StoredTranscriptRoster, AWriteLandingForAnEarlierSessionLeavesTheShownOneAlone) {
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "rename");
        ViewWorld world;
        auto view = world.open(weeklySync());
        // A merge needs a named target. This has to come before hold is set, because rename()
        // waits for its save to finish.
        if (merge) rename(*view, 1, QStringLiteral("Bo"));
        world.hold = std::make_shared<AsyncEvent>();
        view->startRename(2);
        std::unique_ptr<Started<void>> pending;
        if (merge) {
            pending = startTask(view->mergeIntoTask(1));
        } else {
            view->setEditingName(QStringLiteral("Ann"));
            pending = startTask(view->submitRenameTask());
        }
        // The write is waiting at the gate, so the session changes while its answer is still to
        // come.
        ASSERT_FALSE(pending->done());

        Json other = weeklySync();
        other["id"] = 8;
        other["firestore_id"] = "fs-8";
        StoredTranscriptViewModel::Inputs next;
        next.session = std::move(other);
        view->setInputs(std::move(next));
        // The same label number as in the pending write. An answer matched by label alone would
        // close this editor or rename this speaker.
        view->startRename(2);
        // Lets the earlier write finish, now that another session is shown.
        world.hold->set();
        ASSERT_TRUE(spinUntil([&] { return pending->done(); }));
        pending->result();

        EXPECT_EQ(world.writes.size(), merge ? 2u : 1u);  // the earlier session's write did land
        EXPECT_EQ(view->editingLabel(), 2);
        // Both speakers remain; the earlier session's merge would have left one.
        ASSERT_EQ(view->speakers().size(), 2);
        EXPECT_EQ(view->speakers().at(1).toMap().value("name").toString(), QStringLiteral("Speaker 2"));
        // This would read "Bo:" in the merge round if the old session's map reached the rows.
        EXPECT_EQ(view->turns()->rows()[0].label, QStringLiteral("Speaker 1:"));
        EXPECT_EQ(view->turns()->rows()[1].label, QStringLiteral("Speaker 2:"));
        EXPECT_FALSE(world.toasts.texts().contains(QStringLiteral("Speakers merged.: ")));
    }
}

TEST(StoredTranscriptRoster, ChipsFitOneLineUpToHalfAPixelOver) {
    // The expected numbers include a gap of 8 between chips: 50 + 8 + 50 = 108. With the overflow
    // chip, 50 + 8 + 32 = 90 fits into 107.4, while 100 + 8 + 32 = 140 doesn't fit into 120.
    struct Case {
        QList<double> widths;
        double available;
        SpeakerRosterFit fit;
    };
    const Case cases[] = {
        {{50, 50}, 107.5, {false, 2}},   // 108 needed: fits with the half pixel
        {{50, 50}, 107.4, {true, 1}},    // room for one beside the 32 px overflow chip
        {{100, 50}, 120, {true, 0}},     // not even the first fits beside it
        {{}, 100, {false, 0}},
    };
    for (const auto &c : cases) {
        const SpeakerRosterFit fit = fitSpeakerRoster(c.widths, 32, c.available);
        EXPECT_EQ(fit.overflows, c.fit.overflows) << c.available;
        EXPECT_EQ(fit.visibleCount, c.fit.visibleCount) << c.available;
    }
}

TEST(StoredTranscriptPlayback, HearThisSpeakerPlaysItsTurnsFromHalfASecondBefore) {
    ViewWorld world;
    // Guarded pointers, since these players are handed over to the playback service: if one is
    // deleted, its entry becomes null instead of dangling.
    std::vector<QPointer<AudioPlayerTwin>> made;
    AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
        .makePlayer =
            [&made] {
                auto *player = new AudioPlayerTwin();
                made.emplace_back(player);
                return static_cast<AudioPlayer *>(player);
            },
        .fileExists = [](const QString &) { return true; },
    }};
    auto owner = service.createOwner();
    // Made before the view, as is the service, so that both outlive the view whose host points at
    // them.
    SpeakerTurnPlaybackController controller;
    StoredTranscriptViewModel::Host host = world.host();
    host.playback = &service;
    host.playbackOwner = [owner] { return owner; };
    host.speakerPlayback = &controller;
    StoredTranscriptViewModel view(host);
    Json session = weeklySync();
    // Speaker 1 has turns 0 and 2 with Speaker 2 between them, so stepping on has to skip a row.
    session["transcript_segments"] = Json::array({segment(0, "Speaker 1", "one", 0, 2), segment(1, "Speaker 2", "two", 2, 5),
                                                  segment(0, "Speaker 1", "three", 12.5, 14)})
                                         .dump();
    view.setInputs({session, std::nullopt, false, false, QStringLiteral("/rec/weekly.m4a")});
    // Chooses the speaker: the playback call takes no label and plays the one whose editor is
    // open.
    view.startRename(1);
    ASSERT_TRUE(view.canPlaySpeaker());
    runTask(view.startSpeakerPlaybackTask());
    ASSERT_EQ(made.size(), 1u);
    // Half a second before a start of 0 would be negative, so the seek stops at 0.
    EXPECT_TRUE(made[0]->calls.contains(QStringLiteral("seek 0"))) << made[0]->calls.join(", ").toStdString();
    EXPECT_TRUE(view.listeningToSpeaker());
    EXPECT_EQ(view.turns()->playingRow(), 0);
    runTask(controller.next());
    // 12.5 s less the half second is 12 s, or 12000 ms. Turn 1, at 2 s, belongs to the other
    // speaker and is passed over.
    EXPECT_TRUE(made[0]->calls.contains(QStringLiteral("seek 12000"))) << made[0]->calls.join(", ").toStdString();
    EXPECT_EQ(view.turns()->playingRow(), 2);
    runTask(view.endSpeakerPlayback());
    EXPECT_FALSE(view.listeningToSpeaker());
    // No row stays marked as playing once listening has ended.
    EXPECT_EQ(view.turns()->playingRow(), -1);
}

TEST(StoredTranscriptLabelsNote, FollowsTheNoteOfTheShownSessionOnly) {
    ViewWorld world;
    auto view = world.open(weeklySync());
    EXPECT_FALSE(view->labelsUnavailable());
    // The note is kept by user and local id, here the "user_id" and "id" of the seeded session.
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("u1"), 7, true);
    EXPECT_TRUE(view->labelsUnavailable());  // without reopening
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("u1"), 7, false);
    EXPECT_FALSE(view->labelsUnavailable());

    // Set again, so that each view below hides the note for its own reason and not because there
    // is none.
    SessionSpeakerLabelAvailability::setUnavailable(QStringLiteral("u1"), 7, true);
    Json live = weeklySync();
    live["is_active"] = true;
    Json textId = weeklySync();
    // The same digits as text. The note is kept under a number, so a session whose id is a string
    // doesn't match it.
    textId["id"] = "7";
    for (const auto &[session, readOnly] : {std::pair{live, false}, std::pair{textId, false}, std::pair{weeklySync(), true}}) {
        auto other = world.open(session, readOnly);
        EXPECT_FALSE(other->labelsUnavailable()) << session.dump();
    }
}

}  // namespace
