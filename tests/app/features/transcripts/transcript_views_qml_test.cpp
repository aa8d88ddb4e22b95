// The QML faces of the transcript and notes editors, over the registered services and a writer
// twin: the recap and detailed-notes editors' save (the id written to, a failed write keeping the
// edit), their find following edits, and the transcript editor's turn edits and the result it
// hands its opener.
#include "features/settings/help_links.h"
#include "features/settings/ports.h"
#include "features/transcripts/transcript_edit_qml.h"
#include "features/transcripts/transcript_view_services.h"
#include "features/transcripts/transcript_views_qml.h"
#include "runtime/service_registry.h"
#include "support/run_task.h"
#include "support/session_edit_writer_twin.h"
#include "support/toast_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Puts a writer twin behind the registered services, which is where the editors look for their
// writer. The registry owns the twin; the pointer here just lets tests set failures and read the
// writes, and it is valid until TearDown() empties the registry.
struct RegisteredWriter : ::testing::Test {
    SessionEditWriterTwin *writer = nullptr;
    ToastCapture toasts;
    void SetUp() override {
        // Services left over from an earlier test would otherwise still be registered beside the
        // new ones.
        registry().removeAll();
        auto twin = std::make_unique<SessionEditWriterTwin>();
        // Taken before the move below, after which twin is empty and get() would return null.
        writer = twin.get();
        TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    }
    void TearDown() override { registry().removeAll(); }
};

// ---- find following edits

TEST(EditorFindRefresh, TheMatchesFollowTheTextAndTheCurrentOneIsTheLastBeforeTheCaret) {
    struct Case {
        const char *name;
        const char16_t *edited;
        // The caret is an offset into the edited text, not into the text that was first searched.
        int caret;
        const char *status;
    };
    // In "ab ab ab" the matches start at 0, 3 and 6, so a caret at 5 picks the second. In "xab ab"
    // they start at 1 and 4, both after a caret at 0, so no match is current and the status gives
    // the bare count.
    const Case cases[] = {
        {"caret after the second of three", u"ab ab ab", 5, "2 of 3"},
        {"caret at the start: none before it", u"xab ab", 0, "2 matches"},
        {"the matches went away", u"zz", 2, "No matches"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextFindPanel panel;
        panel.find(QStringLiteral("ab ab"), QStringLiteral("ab"));
        // The panel keeps its query from find(), so an edit passes in just the new text and the
        // caret.
        panel.refreshAfterEdit(QString::fromUtf16(c.edited), c.caret);
        EXPECT_EQ(panel.statusText(), QString::fromUtf8(c.status));
    }
    // Two matches are in the new text and the caret is behind both, so without the clear this
    // would read "2 of 2".
    TextFindPanel cleared;
    cleared.find(QStringLiteral("ab"), QStringLiteral("ab"));
    cleared.clear();
    cleared.refreshAfterEdit(QStringLiteral("ab ab"), 5);
    EXPECT_EQ(cleared.statusText(), QStringLiteral("No matches")) << "a cleared search stays cleared";
}

// ---- recap and detailed-notes editors

using SessionTextEditorTest = RegisteredWriter;

TEST_F(SessionTextEditorTest, SavesToTheCloudIdElseTheLocalIdAndOnlyAfterAChange) {
    struct Case {
        const char *name;
        QString field;
        QVariant localId;
        QString cloudId;
        QVariant written;
        SessionEditWriter::TextField stored;
        const char *toast;
    };
    // The first case sets both ids and the cloud id has to win over 12. In the second the cloud id
    // is just spaces, which counts as none, and the local id "12" arrives as text but is written
    // as the number 12.
    const Case cases[] = {
        {"recap by cloud id", "recap", 12, "s-1", "s-1", SessionEditWriter::TextField::Recap, "Success: Summary saved successfully."},
        {"notes by a local id given as text", "meeting_minutes", "12", "  ", QVariant::fromValue(qint64(12)),
         SessionEditWriter::TextField::MeetingMinutes, "Success: Notes saved successfully."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's writer and toasts serve both passes, so each pass starts from empty ones.
        writer->texts.clear();
        toasts.reset();
        SessionTextEditor editor;
        editor.setField(c.field);
        editor.setInitialText(QStringLiteral("Budget review."));
        editor.setLocalId(c.localId);
        editor.setFirestoreId(c.cloudId);
        // Returns false without writing; the size check further down would otherwise find two
        // writes.
        EXPECT_FALSE(runTask(editor.saveText())) << "nothing to save before a change";
        editor.textEdited(QStringLiteral("Budget review, approved."), 0);
        EXPECT_TRUE(editor.hasChanges());
        EXPECT_TRUE(runTask(editor.saveText()));
        ASSERT_EQ(writer->texts.size(), 1);
        EXPECT_EQ(writer->texts[0].sessionId, c.written);
        EXPECT_EQ(writer->texts[0].field, c.stored);
        EXPECT_EQ(writer->texts[0].text, QStringLiteral("Budget review, approved."));
        // The written text is the new starting text, so the editor no longer counts as changed.
        EXPECT_FALSE(editor.hasChanges());
        EXPECT_EQ(toasts.texts(), QStringList{QString::fromUtf8(c.toast)});
    }
}

TEST_F(SessionTextEditorTest, AFailedWriteKeepsTheEditAndSaysWhy) {
    struct Case {
        const char *name;
        QString field;
        QVariant localId;
        int failures;
        const char *toast;
    };
    // The toast joins a part chosen by the field, "notes" or "summary", with the reason for the
    // failure. The last case asks the twin for no failure, so its error can come just from the
    // missing id.
    const Case cases[] = {
        {"store failure, notes", "meeting_minutes", 3, 1, "Error: Failed to save notes: disk I/O error"},
        {"store failure, summary", "recap", 3, 1, "Error: Failed to save summary: disk I/O error"},
        {"no id at all", "recap", QVariant(), 0, "Error: Failed to save summary: Could not identify the session to update."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toasts.reset();
        writer->failures = c.failures;
        SessionTextEditor editor;
        editor.setField(c.field);
        editor.setInitialText(QStringLiteral("old"));
        editor.setLocalId(c.localId);
        editor.textEdited(QStringLiteral("new"), 3);
        // Set up before save(), as a spy records nothing that was emitted before it existed.
        QSignalSpy saved(&editor, &SessionTextEditor::saved);
        // save() hands back no task to wait for, unlike saveText(). The empty task and the event
        // round after it give the started work its turn before the checks.
        editor.save();
        runTask([]() -> QCoro::Task<void> { co_return; }());
        QCoreApplication::processEvents();
        EXPECT_EQ(saved.count(), 0);
        // The edit is still there to be saved again, and the saving state below has ended, so a
        // retry isn't blocked.
        EXPECT_TRUE(editor.hasChanges()) << "Save stays enabled";
        EXPECT_FALSE(editor.saving());
        EXPECT_EQ(toasts.texts(), QStringList{QString::fromUtf8(c.toast)});
    }
    // The list isn't cleared between the passes, so one check at the end covers the three cases.
    EXPECT_TRUE(writer->texts.isEmpty());
}

TEST_F(SessionTextEditorTest, EditingBackToTheStartingTextLeavesNothingToSave) {
    SessionTextEditor editor;
    editor.setInitialText(QStringLiteral("ABab aB"));
    // The caret is 8, the end of the longer text, and 7 after the edit back to the start.
    editor.textEdited(QStringLiteral("ABab aBc"), 8);
    EXPECT_TRUE(editor.hasChanges());
    editor.textEdited(QStringLiteral("ABab aB"), 7);
    EXPECT_FALSE(editor.hasChanges());
    QSignalSpy selected(&editor, &SessionTextEditor::selectRequested);
    // The editor searches its own current text, so find() takes just the query. The matches are
    // those of "ABab aB": 0 to 2, 2 to 4 and 5 to 7.
    editor.find(QStringLiteral("ab"));
    EXPECT_EQ(editor.findStatus(), QStringLiteral("1 of 3"));
    editor.find(QStringLiteral("ab"));
    // Each find asks the view to select a match, the repeated one too. The signal carries the
    // start and end offsets, here 2 and 4 for the second match.
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.last().at(0).toInt(), 2);
    EXPECT_EQ(selected.last().at(1).toInt(), 4);
}

// ---- transcript editor

const char *kTwoTurns =
    R"([{"speakerId":0,"speakerName":"Speaker 1","text":"one two","startTime":0.0,"endTime":2.0},)"
    R"({"speakerId":1,"speakerName":"Speaker 2","text":"three four five","startTime":2.0,"endTime":5.0}])";

// Adds the transcript editor to the registered writer. Since the fixture's TearDown() empties the
// registry, editors opened in a test are local to it and are gone by then.
struct TranscriptEditorTest : RegisteredWriter {
    std::unique_ptr<TranscriptEditor> open(const QString &segments) {
        auto editor = std::make_unique<TranscriptEditor>();
        editor->setTranscript(QStringLiteral("Speaker 1: one two\nSpeaker 2: three four five"));
        editor->setLocalId(QVariant::fromValue(qint64(7)));
        editor->setTranscriptSegments(segments);
        // With no QML engine here, the call it would make after setting the properties is made by
        // hand. It comes last, so the editor starts with the transcript, the id and the segments
        // in place.
        editor->componentComplete();
        return editor;
    }
    // A save that hands back nothing becomes an empty map. Reading a missing key from it gives
    // false or 0, so tests that expect those values also check the writer or another key of the
    // result.
    QVariantMap saved(TranscriptEditor &editor) {
        const std::optional<QVariantMap> result = runTask(editor.saveEdit());
        return result.value_or(QVariantMap{});
    }
};

TEST_F(TranscriptEditorTest, ANamedNewSpeakerReachesTheWrittenMapAndTheOpenerHearsOfTheMove) {
    auto editor = open(QString::fromUtf8(kTwoTurns));
    ASSERT_TRUE(editor->turnMode());
    // A copy of the rows as they are now. The ids in it stay usable for the calls below, but the
    // speaker names don't follow later edits.
    const QVariantList rows = editor->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("speaker").toString(), QStringLiteral("Speaker 1"));
    EXPECT_EQ(rows[1].toMap().value("color").toString(), QStringLiteral("#5C7F5A"));
    // The start time of 2.0 seconds in the form shown to the user.
    EXPECT_EQ(rows[1].toMap().value("time").toString(), QStringLiteral("0:02"));
    editor->toggleRow(rows[0].toMap().value("id").toInt(), false);
    // Adds to the selection: the first row stays selected, which the text below confirms with two
    // turns.
    editor->toggleRow(rows[1].toMap().value("id").toInt(), false);
    EXPECT_EQ(editor->selectionText(), QStringLiteral("2 turns selected \u00b7 2 speakers"));
    // Row -1 means the selected rows, and speaker 0 asks for a new speaker, whose label is
    // returned. Labels 1 and 2 belong to the two speakers already there, so the new one must be
    // higher.
    const int label = editor->assignSpeaker(-1, 0);
    ASSERT_GT(label, 2);
    editor->nameSpeaker(label, QStringLiteral("  Ann "));
    // Naming the new speaker leaves the undo text on the reassignment before it.
    EXPECT_EQ(editor->undoText(), QStringLiteral("Changed the speaker of 2 turns."));
    // Asked for again, as the copy taken above still holds the old name.
    EXPECT_EQ(editor->rows()[0].toMap().value("speaker").toString(), QStringLiteral("Ann"));
    const QVariantMap result = saved(*editor);
    ASSERT_EQ(writer->transcripts.size(), 1);
    ASSERT_TRUE(writer->transcripts[0].write.speakerCorrectionMap.has_value());
    EXPECT_EQ(writer->transcripts[0].write.speakerCorrectionMap->resolveLabelNumber(label), QStringLiteral("Ann"));
    EXPECT_EQ(writer->transcripts[0].sessionId, QVariant::fromValue(qint64(7)));
    EXPECT_TRUE(result.value("turns").toBool());
    EXPECT_TRUE(result.value("speakersChanged").toBool());
    // Both turns now belong to the same speaker, yet neither counts as removed.
    EXPECT_EQ(result.value("removedTurnCount").toInt(), 0);
    EXPECT_TRUE(result.value("speakerMap").toString().contains("Ann"));
}

TEST_F(TranscriptEditorTest, DeletesSplitsAndUndoTellWhatTheyDid) {
    auto editor = open(QString::fromUtf8(kTwoTurns));
    const int second = editor->rows()[1].toMap().value("id").toInt();
    // A refused split returns false and leaves the rows alone; the three rows below come from the
    // next call only.
    EXPECT_FALSE(editor->splitAt(second, 0)) << "nothing to split before the first word";
    // "three four five" is cut at offset 6, where "four" starts.
    ASSERT_TRUE(editor->splitAt(second, 6));
    ASSERT_EQ(editor->rows().size(), 3);
    // The second half is the new row and carries the mark, so it sits last, after the first half
    // at index 1.
    EXPECT_TRUE(editor->rows()[2].toMap().value("splitNew").toBool());
    EXPECT_EQ(editor->undoText(), QStringLiteral("Turn split in two."));
    editor->undo();
    EXPECT_EQ(editor->rows().size(), 2) << "undo after a split restores one row";
    // Undo brings back the starting state and not just the row count, so nothing is left to save.
    EXPECT_FALSE(editor->hasChanges());
    // The id taken before the split is the row's id again after the undo.
    editor->toggleRow(second, false);
    editor->deleteSelected();
    EXPECT_EQ(editor->undoText(), QStringLiteral("Removed 1 turn."));
    const QVariantMap result = saved(*editor);
    EXPECT_EQ(result.value("removedTurnCount").toInt(), 1);
    // The second speaker loses the only turn it had, but that is a removal and not a change of
    // speaker, so no map is written either.
    EXPECT_FALSE(result.value("speakersChanged").toBool());
    ASSERT_EQ(writer->transcripts.size(), 1);
    EXPECT_FALSE(writer->transcripts[0].write.speakerCorrectionMap.has_value()) << "a delete alone corrects no speaker";
}

// A new speaker's name is checked as the speaker map checks names: a refused one is kept out of
// the save and marked until the next accepted one; an accepted one is stored trimmed.
TEST_F(TranscriptEditorTest, ARefusedNewSpeakerNameIsMarkedAndNeverWritten) {
    auto editor = open(QString::fromUtf8(kTwoTurns));
    const int second = editor->rows()[1].toMap().value("id").toInt();
    // A row id in place of -1 changes that one row, with nothing selected.
    const int label = editor->assignSpeaker(second, 0);
    ASSERT_GT(label, 2);
    // Names that read as a numbered speaker are refused in any case and with or without white
    // space before the number. The others are one character over the limit of 80, or have a tab or
    // a line break inside.
    for (const QString &name : {QStringLiteral("Speaker 3"), QStringLiteral("speaker3"), QStringLiteral("SPEAKER \t12"),
                                QString(81, u'x'), QStringLiteral("a\tb"), QStringLiteral("a\nb")}) {
        EXPECT_FALSE(editor->commitName(label, name)) << name.toStdString();
        EXPECT_TRUE(editor->nameInvalid());
        // A refused name isn't kept on the label, so the row goes on showing the numbered form.
        EXPECT_EQ(editor->rows()[1].toMap().value("speaker").toString(), QStringLiteral("Speaker %1").arg(label)) << "still unnamed";
        // Each pass starts unmarked, so the next refusal has to set the mark itself.
        editor->clearNameInvalid();
    }
    // Leaves the mark set on purpose, so that the accepted name on the next line is what clears
    // it.
    EXPECT_FALSE(editor->commitName(label, QStringLiteral("Speaker 9")));
    EXPECT_TRUE(editor->commitName(label, QString(80, u'y'))) << "80 characters are allowed";
    EXPECT_FALSE(editor->nameInvalid()) << "an accepted name clears the mark";
    EXPECT_TRUE(editor->commitName(label, QStringLiteral("  Ann ")));
    EXPECT_EQ(editor->rows()[1].toMap().value("speaker").toString(), QStringLiteral("Ann"));
    // Two names were accepted, and the later one is what reaches the map, trimmed to "Ann".
    saved(*editor);
    ASSERT_EQ(writer->transcripts.size(), 1);
    ASSERT_TRUE(writer->transcripts[0].write.speakerCorrectionMap.has_value());
    EXPECT_EQ(writer->transcripts[0].write.speakerCorrectionMap->resolveLabelNumber(label), QStringLiteral("Ann"));
}

// "Split turn" without a caret in the row opens the picker on that row (the selection goes), a
// pick splits before the word, and any other change of the rows closes it.
TEST_F(TranscriptEditorTest, TheSplitPickerOpensOnOneRowAndAPickSplitsBeforeTheWord) {
    auto editor = open(QString::fromUtf8(kTwoTurns));
    const int first = editor->rows()[0].toMap().value("id").toInt();
    const int second = editor->rows()[1].toMap().value("id").toInt();
    // Selects a row so that the check after startSplit() has a selection to see cleared.
    editor->toggleRow(first, false);
    // An offset of -1 says there is no caret in the row, which opens the picker instead of
    // splitting.
    editor->startSplit(second, -1);
    EXPECT_EQ(editor->splittingRowId(), second);
    EXPECT_EQ(editor->selectedCount(), 0);
    EXPECT_EQ(editor->rows().size(), 2) << "opening the picker splits nothing";
    const QVariantList pieces = editor->splitPieces(second);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_FALSE(pieces[0].toMap().value("pickable").toBool()) << "nothing to split before the first word";
    EXPECT_EQ(pieces[1].toMap().value("text").toString(), QStringLiteral("four "));
    // The offset comes from the piece itself: "three " and "four " take 6 and 5 characters, so
    // "five" starts at 11. A split also closes the picker, as the next line checks.
    ASSERT_TRUE(editor->splitAt(second, pieces[2].toMap().value("offset").toInt()));
    EXPECT_EQ(editor->splittingRowId(), -1);
    ASSERT_EQ(editor->rows().size(), 3);
    // Trimmed, because the test is about where the cut falls and not about which half keeps the
    // space.
    EXPECT_EQ(editor->rows()[1].toMap().value("text").toString().trimmed(), QStringLiteral("three four"));
    EXPECT_EQ(editor->rows()[2].toMap().value("text").toString().trimmed(), QStringLiteral("five"));

    // A caret where the row can split splits at once; cancel and every other change close the picker.
    editor->undo();
    // Offset 6 is the start of "four", a place to split, so the picker is skipped.
    editor->startSplit(second, 6);
    EXPECT_EQ(editor->rows().size(), 3);
    EXPECT_EQ(editor->splittingRowId(), -1);
    // Makes the row whole again, so the picker has a place to split for the two ways of closing it
    // below.
    editor->undo();
    editor->startSplit(second, -1);
    editor->cancelSplit();
    EXPECT_EQ(editor->splittingRowId(), -1);
    editor->startSplit(second, -1);
    // Selecting a row is enough to close the picker, even though no text or speaker changed.
    editor->toggleRow(first, false);
    EXPECT_EQ(editor->splittingRowId(), -1);
}

TEST_F(TranscriptEditorTest, TheHelpButtonOpensTheArticleOnEditingTranscripts) {
    QList<QUrl> opened;
    // The opener is set for the whole program, so it replaces the real one and no browser is
    // started. The lambda holds a reference to the local list.
    HelpLinks::setOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    auto editor = open(QString::fromUtf8(kTwoTurns));
    editor->openHelp();
    // Taken out before the first assertion, which may leave the test early, so the opener can't be
    // called later with a list that is gone.
    HelpLinks::setOpener({});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].path().endsWith(QStringLiteral("/help/editing-transcripts-regenerating-content/"))) << opened[0].toString().toStdString();
}

TEST(TranscriptSplitPicker, EachPieceIsOneWordWithItsFurtherLinesAsPlainText) {
    struct Case {
        const char *name;
        const char16_t *text;
        // Offsets into the text where a split is possible, that is where the words after the first
        // one begin.
        QList<int> starts;
        QStringList want;  // kind:text[:offset] with "*" for a pickable word
    };
    // In "one two  three" the words start at 4 and 9, and the two spaces before "three" are shown
    // as one. In the third case "two" is at 16, after 3 + 1 + 10 + 2 characters. In "ab cd", of
    // length 5, just the 3 is usable: 0 is the first word itself, and 5 and 9 are not inside the
    // text.
    const Case cases[] = {
        {"words", u"one two  three", {4, 9}, {"word:one :0", "*word:two :4", "*word:three:9"}},
        {"a run of spaces and tabs reads as one space", u"a \t b", {4}, {"word:a :0", "*word:b:4"}},
        {"a later line follows as text, a blank one as a bare break", u"one\nrest of it\n\ntwo", {16},
         {"word:one:0", "break", "text:rest of it", "break", "break", "*word:two:16"}},
        {"starts at 0 or past the end make no piece", u"ab cd", {0, 3, 5, 9}, {"word:ab :0", "*word:cd:3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QVariant &v : splitPickerPieces(QString::fromUtf16(c.text), c.starts)) {
            const QVariantMap m = v.toMap();
            const QString kind = m.value("kind").toString();
            // Written out by kind, since a break has no text and plain text can't be picked, so
            // just words carry an offset to compare.
            if (kind == u"break") got << kind;
            else if (kind == u"text") got << kind + u':' + m.value("text").toString();
            else got << (m.value("pickable").toBool() ? QStringLiteral("*") : QString()) + kind + u':' + m.value("text").toString() + u':' +
                            QString::number(m.value("offset").toInt());
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(TranscriptEditorTest, AFlatEditHandsBackItsTextAndAFailedOneNothing) {
    // Not JSON at all, which is handled like a value that isn't a list: the editor opens in flat
    // mode without rows.
    auto editor = open(QStringLiteral("not a list"));
    ASSERT_FALSE(editor->turnMode());
    EXPECT_TRUE(editor->rows().isEmpty());
    editor->textEdited(QStringLiteral("Edited text"));
    writer->failures = 1;
    // No result means the opener has nothing to take over, while the edit stays in the editor for
    // the second save below.
    EXPECT_TRUE(saved(*editor).isEmpty());
    EXPECT_TRUE(editor->hasChanges()) << "the edit stays";
    const QVariantMap result = saved(*editor);
    EXPECT_FALSE(result.value("turns").toBool());
    EXPECT_EQ(result.value("transcript").toString(), QStringLiteral("Edited text"));
    // The opener gets the same empty list that a flat save stores, so it drops its old turns too.
    EXPECT_EQ(result.value("transcriptSegments").toString(), QStringLiteral("[]"));
}

TEST(TranscriptViewServicesTest, WithoutRegisteredServicesEveryWriteFails) {
    // This test has no fixture, so it empties the registry itself before asking for the services.
    registry().removeAll();
    // The failure comes out of the awaited task as an exception, so a caller can't take a missing
    // writer for a successful save.
    EXPECT_THROW(runTask(TranscriptViewServices::namedWriter().writeNotes(1, QStringLiteral("x"))), std::runtime_error);
    // The marker has a harmless answer instead of an exception: no session is paused, so there is
    // nothing to mark.
    EXPECT_FALSE(TranscriptViewServices::namedMarker().isSessionPaused());
}

}  // namespace
