// Session notes: the stored delta read into a text document and written back, and the notes tab's
// saving (debounce, failures kept pending, ids arriving late, another session shown, the close).
#include "features/transcripts/session_notes_document_port.h"
#include "features/transcripts/session_notes_model.h"
#include "features/transcripts/session_notes_paste.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "support/session_edit_writer_twin.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextList>
#include <QUrl>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <string>

using namespace rozi::test;
using namespace std::chrono_literals;
namespace Notes = SessionNotesDocument;

namespace {

// One stored delta and the plain text it should show. The plain text lacks the delta's last
// newline, because that newline ends the last block instead of opening another.
struct RoundTripCase {
    const char *name;
    const char *stored;
    const char16_t *plain;
    bool sameBytes = true;  // false where the stored form escapes what the writer writes as UTF-8
};

// Inline attributes sit on the text they format, while line attributes sit on the newline that
// ends the line. In the first case "b" covers "Agenda" and "ul" is on the final "\n", so the
// bullet belongs to "Follow up" alone. A lone "\n" is the empty document.
const RoundTripCase kRoundTrips[] = {
    {"bold_word_then_bulleted_line",
     R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\nFollow up"},{"insert":"\n","attributes":{"block":"ul"}}])",
     u"Agenda\nFollow up"},
    {"numbered_lines_and_mixed_inline",
     R"([{"insert":"a","attributes":{"i":true,"u":true}},{"insert":"\n","attributes":{"block":"ol"}},{"insert":"b"},{"insert":"\n","attributes":{"block":"ol"}}])",
     u"a\nb"},
    {"unknown_inline_and_line_attributes_kept_in_place",
     R"([{"insert":"site","attributes":{"link":"https://example.com","b":true}},{"insert":"\n","attributes":{"align":"center","block":"ul"}},{"insert":"quoted"},{"insert":"\n","attributes":{"block":"quote"}}])",
     u"site\nquoted"},
    {"non_ascii_and_blank_lines", R"([{"insert":"caf\u00e9 \ud83d\ude00\n\n\u00fcber\n"}])", u"caf\u00e9 \U0001F600\n\n\u00fcber", false},
    {"empty_document", R"([{"insert":"\n"}])", u""},
};

class NotesRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(NotesRoundTrip, WritesBackTheSameBytes) {
    QTextDocument document;
    const QString stored = QString::fromUtf8(GetParam().stored);
    ASSERT_EQ(Notes::load(document, stored), Notes::Loaded::Delta);
    EXPECT_EQ(document.toPlainText(), QString::fromUtf16(GetParam().plain));
    const QString written = Notes::serialize(document);
    QTextDocument again;
    ASSERT_EQ(Notes::load(again, written), Notes::Loaded::Delta);
    EXPECT_EQ(Notes::serialize(again), written);
    if (GetParam().sameBytes) EXPECT_EQ(written, stored);
}

// GoogleTest builds the test names from these strings, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Notes, NotesRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NotesDocument, TheDocumentDrivesBoldAndListsFromItsAttributes) {
    QTextDocument document;
    Notes::load(document,
                QStringLiteral(R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\nFollow up"},{"insert":"\n","attributes":{"block":"ul"}}])"));
    QTextCursor cursor(&document);
    // In "Agenda\nFollow up" the first line takes positions 0 to 5, the break is at 6 and the
    // second line starts at 7. Position 2 is thus inside the bold word and position 9 inside the
    // bulleted line.
    cursor.setPosition(2);
    EXPECT_TRUE(Notes::hasInline(cursor, Notes::InlineAttribute::Bold));
    EXPECT_FALSE(Notes::listAt(cursor).has_value());
    cursor.setPosition(9);
    EXPECT_EQ(Notes::listAt(cursor), Notes::ListKind::Bulleted);
    // The bullet has to be a real QTextList on the block, not merely an attribute kept for writing
    // back.
    ASSERT_NE(document.lastBlock().textList(), nullptr);
}

TEST(NotesDocument, FormattingEditsAreWrittenAsTheirAttributes) {
    QTextDocument document;
    Notes::load(document, QStringLiteral(R"([{"insert":"Agenda\nFollow up\n"}])"));
    QTextCursor cursor(&document);
    cursor.setPosition(0);
    // The selection runs from 0 to 6 and stops before the line break. That is why the break is
    // written below with the unformatted "\nFollow up" and not with the bold run.
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    Notes::setInline(cursor, Notes::InlineAttribute::Bold, true);
    // A caret without a selection is enough for a list, since a list applies to the whole block.
    QTextCursor second(document.lastBlock());
    Notes::setList(second, Notes::ListKind::Bulleted);
    EXPECT_EQ(Notes::serialize(document),
              QStringLiteral(R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\nFollow up"},{"insert":"\n","attributes":{"block":"ul"}}])"));
    // Taking both formats off must lead back to a single insert: runs that no longer differ are
    // joined, and no attribute stays behind with a false value.
    Notes::setInline(cursor, Notes::InlineAttribute::Bold, false);
    Notes::setList(second, std::nullopt);
    EXPECT_EQ(Notes::serialize(document), QStringLiteral(R"([{"insert":"Agenda\nFollow up\n"}])"));
}

struct RawCase {
    const char *name;
    const char *stored;
};

// Each entry fails to be a text delta in its own way: not JSON, an object where the array should
// be, an insert that is not a string, an operation without an insert, attributes of the wrong
// type, and JSON cut short.
const RawCase kRawTexts[] = {
    {"plain_sentence", "Call Ann about the budget."},
    {"json_object", R"({"insert":"x"})"},
    {"non_text_insert", R"([{"insert":{"image":"a.png"}},{"insert":"\n"}])"},
    {"unknown_operation", R"([{"retain":3}])"},
    {"attributes_not_an_object", R"([{"insert":"x\n","attributes":true}])"},
    {"truncated", R"([{"insert":"x)"},
};

class NotesRawText : public ::testing::TestWithParam<RawCase> {};

TEST_P(NotesRawText, OpensAsItsOwnTextWithNothingDropped) {
    QTextDocument document;
    const QString stored = QString::fromUtf8(GetParam().stored);
    // One bad operation turns the whole string into raw text, including operations that would have
    // loaded. In "non_text_insert" the second insert is a valid "\n", yet the entire JSON is
    // shown.
    EXPECT_EQ(Notes::load(document, stored), Notes::Loaded::RawText);
    EXPECT_EQ(document.toPlainText(), stored);
    // The first save stores it as a delta holding the same text.
    QTextDocument reread;
    ASSERT_EQ(Notes::load(reread, Notes::serialize(document)), Notes::Loaded::Delta);
    EXPECT_EQ(reread.toPlainText(), stored);
}

INSTANTIATE_TEST_SUITE_P(Notes, NotesRawText, ::testing::ValuesIn(kRawTexts),
                         [](const auto &info) { return std::string(info.param.name); });

// A one-line delta whose attribute value nests `levels` arrays: the whole text nests three more.
QString deltaNesting(int levels) {
    // With two levels this gives [{"insert":"x\n","attributes":{"k":[[]]}}]. The three further
    // levels are the outer array, the operation and its attributes object.
    return QStringLiteral(R"([{"insert":"x\n","attributes":{"k":)") + QString(levels, u'[') + QString(levels, u']') +
           QStringLiteral("}}]");
}

// A delta nests a few levels; one nested deeper is refused before it is walked and opens as its raw
// text, which the first save keeps as text: from just past the bound to far past the parser's own
// limit.
TEST(NotesDocument, ADeltaNestedPastAFewLevelsOpensAsItsRawText) {
    // Counting those three, 5 levels make a depth of 8, which still loads, and 6 make a depth of
    // 9, which does not. The bound lies between the two.
    const struct {
        int levels;
        Notes::Loaded loaded;
    } cases[] = {{5, Notes::Loaded::Delta}, {6, Notes::Loaded::RawText}, {40, Notes::Loaded::RawText},
                 {100000, Notes::Loaded::RawText}};
    for (const auto &c : cases) {
        const QString stored = deltaNesting(c.levels);
        QTextDocument document;
        EXPECT_EQ(Notes::load(document, stored), c.loaded) << c.levels;
        // A loaded delta shows just "x": the nested value is an attribute and never part of the
        // text. A refused one shows every bracket.
        EXPECT_EQ(document.toPlainText(), c.loaded == Notes::Loaded::Delta ? QStringLiteral("x") : stored) << c.levels;
        QTextDocument reread;
        ASSERT_EQ(Notes::load(reread, Notes::serialize(document)), Notes::Loaded::Delta) << c.levels;
        EXPECT_EQ(reread.toPlainText(), document.toPlainText()) << c.levels;
    }
}

// ---- the notes tab

class NotesTab : public ::testing::Test {
protected:
    // The cloud id and the notes are left out of the map when not given, so the model sees a
    // missing key and not an empty value.
    QVariantMap session(QVariant id, QVariant cloudId = {}, QString notes = {}) {
        QVariantMap s{{"id", id}, {"date", QStringLiteral("2026-12-29T09:00:00.000")}};
        if (cloudId.isValid()) s.insert("firestore_id", cloudId);
        if (!notes.isEmpty()) s.insert("session_notes", notes);
        return s;
    }
    // Edits the document directly through a cursor, so the model learns of it from the document's
    // own change, with no text area involved.
    void type(SessionNotesModel &model, const QString &text) {
        QTextCursor cursor(model.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    // Moving the clock makes timers due, and the event loop then delivers what follows. A save is
    // a chain of steps that may each queue the next, so one pass might stop halfway; several
    // passes let it finish before the checks.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    ScopedVirtualClock clock;
    // Declared in the fixture so that it outlives the models made inside the tests. A model saves
    // on destruction, and a failed save is retried through this writer after the model is gone.
    SessionEditWriterTwin writer;
};

TEST_F(NotesTab, TypingIsWrittenOnceTwoSecondsAfterTheLastChangeAndMirroredAtOnce) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7));
    type(model, QStringLiteral("Agen"));
    // The second change comes 1500 ms after the first and restarts the wait. At 3400 ms in total,
    // 1900 after the last change, nothing is written; at 3600 the save has run. A delay counted
    // from the first change would have saved at 2000.
    advance(1500ms);
    type(model, QStringLiteral("da"));
    // The session map already holds the new notes while the write is still waiting, so a reader of
    // the map does not depend on the save.
    EXPECT_EQ(model.session().value("session_notes").toString(), QStringLiteral(R"([{"insert":"Agenda\n"}])"));
    advance(1900ms);
    EXPECT_TRUE(writer.notes.isEmpty());
    advance(200ms);
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].sessionId, QVariant(7));
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"Agenda\n"}])"));
    EXPECT_EQ(model.saveStatus(), QStringLiteral("Saved"));
    advance(3100ms);
    EXPECT_EQ(model.saveStatus(), QString());
}

TEST_F(NotesTab, AFailedWriteShowsTheRedLineAndTheNextChangeRetries) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7));
    // The twin fails one write and accepts the next.
    writer.failures = 1;
    type(model, QStringLiteral("Agenda"));
    advance(2100ms);
    EXPECT_TRUE(writer.notes.isEmpty());
    EXPECT_TRUE(model.saveFailed());
    EXPECT_EQ(model.saveStatus(), QStringLiteral("Failed to save notes: disk I/O error"));
    EXPECT_TRUE(model.autoSave()->hasPendingChanges());
    // The change clears the error at once, before the retry has run. The retry sends the whole
    // document, "Agenda!", so nothing typed before the failure is lost.
    type(model, QStringLiteral("!"));
    EXPECT_EQ(model.saveStatus(), QString());
    advance(2100ms);
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"Agenda!\n"}])"));
}

TEST_F(NotesTab, ACloudIdArrivingForTheSameLocalIdKeepsTheEditorAndLaterSavesUseIt) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7));
    type(model, QStringLiteral("typed"));
    // The pointer is kept to prove that the same document survives; a new one would cost the user
    // the caret and the undo history.
    const QTextDocument *document = model.document();
    // Another device's notes arrive with the id: they do not replace what is being typed.
    model.setSession(session(7, QStringLiteral("cloud-7"), QStringLiteral(R"([{"insert":"remote\n"}])")));
    EXPECT_EQ(model.document(), document);
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("typed"));
    advance(2100ms);
    ASSERT_EQ(writer.notes.size(), 1);
    // The id is taken when the save runs and not when the text was typed: typed under 7, written
    // to "cloud-7".
    EXPECT_EQ(writer.notes[0].sessionId, QVariant(QStringLiteral("cloud-7")));
}

TEST_F(NotesTab, NotesTypedBeforeTheSessionHadAnIdAreAddedToItsNotesAndSaved) {
    SessionNotesModel model(&writer, true);
    // Without an id there is nowhere to write, so the wait passes with no save and the text stays
    // in the document.
    QVariantMap idless{{"date", QStringLiteral("2026-12-29T09:00:00.000")}};
    model.setSession(idless);
    type(model, QStringLiteral("early"));
    advance(2100ms);
    EXPECT_TRUE(writer.notes.isEmpty());
    model.setSession(session(8, {}, QStringLiteral(R"([{"insert":"kept\n"}])")));
    // The stored notes come first and the early text follows on a line of its own. Replacing
    // either side with the other would lose notes.
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("kept\nearly"));
    advance(2100ms);
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"kept\nearly\n"}])"));
}

TEST_F(NotesTab, ShowingAnotherSessionSavesTheOldNotesToTheOldSessionFirst) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7));
    type(model, QStringLiteral("for seven"));
    model.setSession(session(9, {}, QStringLiteral(R"([{"insert":"nine\n"}])")));
    // The clock is not moved here, so the save must come from the switch itself and not from the
    // two-second wait. It has to take the old text and id before the document is loaded with
    // "nine".
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].sessionId, QVariant(7));
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"for seven\n"}])"));
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("nine"));
}

TEST_F(NotesTab, ClosingSavesWhatIsPendingAndAFailureStaysPendingForTheQuit) {
    writer.failures = 1;
    {
        SessionNotesModel model(&writer, true);
        model.setSession(session(7));
        type(model, QStringLiteral("closing"));
    }
    // The end of the block above destroyed the model and started its save, which uses up the one
    // failure. These passes let that failure settle before the quit is tried.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(writer.notes.isEmpty());
    // The unsaved notes are held outside the model, which no longer exists. The clock is stepped
    // while the flush runs because virtual time stands still unless it is moved, and a wait inside
    // the flush would never end.
    runTaskAdvancing(AutoSaveManager::flushAllBeforeQuit(), [this] { clock->advance(10ms); });
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"closing\n"}])"));
}

// A closed editor's failed save is kept for the account it was typed for: while another account
// is signed in, the retry writes nothing into that account; once the first is back, it lands.
TEST_F(NotesTab, AClosedEditorsRetryWritesOnlyForTheAccountItWasTypedFor) {
    writer.failures = 1;
    {
        SessionNotesModel model(&writer, true);
        model.setSession(session(7));
        type(model, QStringLiteral("closing"));
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The single failure was already spent on closing, so the writer would accept this retry.
    // Nothing is written because the account differs, and the notes must stay pending instead of
    // being dropped, or the flush after the switch back would have nothing to save.
    writer.uid = QStringLiteral("u2");
    runTaskAdvancing(AutoSaveManager::flushAllBeforeQuit(), [this] { clock->advance(10ms); });
    EXPECT_TRUE(writer.notes.isEmpty()) << "written into another account";
    writer.uid = QStringLiteral("u1");
    runTaskAdvancing(AutoSaveManager::flushAllBeforeQuit(), [this] { clock->advance(10ms); });
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"closing\n"}])"));
}

TEST_F(NotesTab, TheCounterTurnsToTheAiLimitTextAbove10000Characters) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7));
    // The limit is inclusive: exactly 10000 characters still show the plain count, and one more
    // switches the text. The newline that ends the stored delta is not counted.
    type(model, QString(10000, u'x'));
    EXPECT_EQ(model.counterText(), QStringLiteral("10000 / 10000"));
    EXPECT_FALSE(model.overAiLimit());
    type(model, QStringLiteral("y"));
    EXPECT_EQ(model.counterText(), QStringLiteral("Rozi uses first 10000 chars"));
    EXPECT_TRUE(model.overAiLimit());
}

TEST_F(NotesTab, ASharedSessionIsReadOnlyAndNeverSaves) {
    SessionNotesModel model(&writer, true);
    QVariantMap shared = session(7);
    shared.insert("is_shared", true);
    model.setSession(shared);
    EXPECT_TRUE(model.readOnly());
    // This goes past the text area's own read-only state straight into the document, so it shows
    // that the model itself refuses to save.
    type(model, QStringLiteral("x"));
    advance(2100ms);
    EXPECT_TRUE(writer.notes.isEmpty());
}

TEST_F(NotesTab, AConflictLossReplacesTheLosingTextOnlyWhileTheEditorStillHoldsIt) {
    const QString losing = QStringLiteral(R"([{"insert":"offline edit\n"}])");
    const QString winner = QStringLiteral(R"([{"insert":"cloud copy\n"}])");
    SessionNotesModel model(&writer, true);
    model.setSession(session(7, QStringLiteral("cloud-7"), losing));
    // The arguments are the cloud id, the losing notes, the account the loss belongs to, the
    // winning notes and the account signed in now. This call has the wrong account and the next
    // one the wrong session, so neither may touch the editor.
    model.applyConflictLoss(QStringLiteral("cloud-7"), losing, QStringLiteral("other-user"), winner, QStringLiteral("me"));
    model.applyConflictLoss(QStringLiteral("cloud-8"), losing, QStringLiteral("me"), winner, QStringLiteral("me"));
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("offline edit"));
    // Session and account match and the editor still holds the losing text, so the winner takes
    // its place in the document and in the session map. Loading it must not count as an edit, or
    // the wait below would end in a save.
    model.applyConflictLoss(QStringLiteral("cloud-7"), losing, QStringLiteral("me"), winner, QStringLiteral("me"));
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("cloud copy"));
    EXPECT_EQ(model.session().value("session_notes").toString(), winner);
    advance(2100ms);
    EXPECT_TRUE(writer.notes.isEmpty()) << "the winner is already stored";

    type(model, QStringLiteral(" and more"));
    // The loss names "cloud copy" as the losing text, but the editor has moved on to "cloud copy
    // and more". Replacing it now would throw away what was just typed.
    model.applyConflictLoss(QStringLiteral("cloud-7"), winner, QStringLiteral("me"), losing, QStringLiteral("me"));
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("cloud copy and more"));
}

TEST_F(NotesTab, TogglesApplyAndRemoveTheirFormatAndTheEditIsSaved) {
    using F = SessionNotesModel::Format;
    SessionNotesModel model(&writer, true);
    model.setSession(session(7, {}, QStringLiteral(R"([{"insert":"Agenda\nFollow up\n"}])")));
    EXPECT_FALSE(model.isFormatActive(F::Bold, 0, 6));
    model.toggleFormat(F::Bold, 0, 6);
    EXPECT_TRUE(model.isFormatActive(F::Bold, 0, 6));
    // Start and end are both 9, a bare caret in "Follow up", which begins at 7. A list needs no
    // selection.
    model.toggleFormat(F::BulletedList, 9, 9);
    EXPECT_TRUE(model.isFormatActive(F::BulletedList, 9, 9));
    EXPECT_FALSE(model.isFormatActive(F::NumberedList, 9, 9));
    advance(2100ms);
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes,
              QStringLiteral(R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"\nFollow up"},{"insert":"\n","attributes":{"block":"ul"}}])"));
    model.toggleFormat(F::Bold, 0, 6);
    model.toggleFormat(F::BulletedList, 9, 9);
    // Read from the session map, which follows the edit at once, so the test need not wait for
    // another save.
    EXPECT_EQ(model.session().value("session_notes").toString(), QStringLiteral(R"([{"insert":"Agenda\nFollow up\n"}])"));
}

TEST_F(NotesTab, AnAttachedEditorDocumentTakesTheNotesAndDrivesTheSaves) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7, {}, QStringLiteral(R"([{"insert":"kept\n"}])")));
    auto editor = std::make_unique<QTextDocument>();
    // The test keeps ownership of the document; the model merely works on it, and from here on
    // edits made in it are what gets saved.
    model.attachDocument(editor.get());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("kept"));
    QTextCursor cursor(editor.get());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("!"));
    advance(2100ms);
    ASSERT_EQ(writer.notes.size(), 1);
    EXPECT_EQ(writer.notes[0].notes, QStringLiteral(R"([{"insert":"kept!\n"}])"));
    editor.reset();  // the text area goes; the notes stay with the model
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("kept!"));
    // Asking for a format reaches the document again, so a pointer left over from the destroyed
    // one would show up here.
    EXPECT_FALSE(model.isFormatActive(SessionNotesModel::Format::Bold, 0, 0));
}

TEST_F(NotesTab, TheTimestampButtonInsertsTheElapsedStampAtTheCaret) {
    SessionNotesModel model(&writer, true);
    model.setSession(session(7, {}, QStringLiteral(R"([{"insert":"ab\n"}])")));
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-12-29T09:00:00.000"), Qt::ISODateWithMs);
    // 65 seconds make "[01:05] ", eight characters with the trailing space. Inserted at 1, it
    // leaves the caret at 1 + 8 = 9, just before the "b".
    EXPECT_EQ(model.insertElapsedStamp(1, start.addSecs(65)), 9);
    EXPECT_EQ(model.document()->toPlainText(), QStringLiteral("a[01:05] b"));
}

// Minutes are not carried into hours: 75 * 60 + 3 seconds give "75:03". A missing date and one
// that cannot be parsed both give dashes.
TEST(NotesTimestamp, StampsTheElapsedTimeOrDashesWithoutADate) {
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-12-29T09:00:00.000"), Qt::ISODateWithMs);
    EXPECT_EQ(SessionNotesModel::elapsedStamp(QVariant(), start), QStringLiteral("[--:--] "));
    EXPECT_EQ(SessionNotesModel::elapsedStamp(QStringLiteral("soon"), start), QStringLiteral("[--:--] "));
    EXPECT_EQ(SessionNotesModel::elapsedStamp(QStringLiteral("2026-12-29T09:00:00.000"), start.addSecs(75 * 60 + 3)),
              QStringLiteral("[75:03] "));
    EXPECT_EQ(SessionNotesModel::elapsedStamp(QStringLiteral("2026-12-29T09:00:00.000"), start.addSecs(5)),
              QStringLiteral("[00:05] "));
}

}  // namespace

TEST(NotesPasteReference, SitsOnALineOfItsOwnWithTheCaretAfterIt) {
    struct Case {
        const char *name;
        QString stored;
        int selectionEnd;
        QString text;
        int caret;
        bool referenceInList;
    };
    const QString bulleted = R"([{"insert":"one"},{"insert":"\n","attributes":{"block":"ul"}},{"insert":"after\n"}])";
    // The paperclip takes two UTF-16 units, so "📎 a.pdf" is 8 long and 9 with its break, the caret
    // of the first case. After "abc\n" the same reference ends at 4 + 9 = 13. In the bulleted case
    // the break that ended "one" now ends the reference, so no blank line appears before "after",
    // and the reference joins the list.
    const Case cases[] = {
        {"empty notes", "", 0, "📎 a.pdf\n", 9, false},
        {"middle of a line: the rest moves below", "abcdef", 3, "abc\n📎 a.pdf\ndef", 13, false},
        {"start of a line", "abc", 0, "📎 a.pdf\nabc", 9, false},
        {"end of a bulleted line: its own break closes it", bulleted, 3, "one\n📎 a.pdf\nafter", 13, true},
        {"past the end is clamped", "abc", 99, "abc\n📎 a.pdf\n", 13, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        SessionNotesDocument::load(document, c.stored);
        const int caret = SessionNotesPaste::insertReference(document, c.selectionEnd, "a.pdf");
        EXPECT_EQ(document.toPlainText(), c.text);
        EXPECT_EQ(caret, c.caret);
        // An index into the plain text serves as a document position because a block break counts
        // as one character in both.
        const QTextBlock reference = document.findBlock(int(c.text.indexOf(QStringLiteral("📎"))));
        EXPECT_EQ(reference.textList() != nullptr, c.referenceInList);
    }
}

TEST(NotesPasteFiles, OnlyExistingAbsoluteLocalFilesAndNoneBehindAnHttpLink) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf"), b = dir.filePath("b.txt");
    for (const QString &path : {a, b}) {
        // The files stay empty, as existence is what counts; each is closed when its QFile goes
        // out of scope.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char *name;
        QList<QUrl> urls;
        QString text;
        QStringList paths;
    };
    // The first case lists b before a, so sorted output would fail it. In the third the file
    // exists, but the text is a web link, recognised despite the leading spaces and capitals, and
    // so no path is returned.
    const Case cases[] = {
        {"two files in order", {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}, "", {b, a}},
        {"relative, missing, a folder and http are dropped",
         {QUrl::fromLocalFile("rel/a.pdf"), QUrl::fromLocalFile(dir.filePath("gone.pdf")), QUrl::fromLocalFile(dir.path()),
          QUrl("http://example.com/a.pdf"), QUrl::fromLocalFile(a)},
         "", {a}},
        {"an https link as the text", {QUrl::fromLocalFile(a)}, "  HTTPS://example.com/a.pdf", {}},
        {"plain text only", {}, "some words", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        // Set when the case has a value, so that an unused format is absent from the mime data and
        // not present but empty.
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (!c.text.isEmpty()) data.setText(c.text);
        EXPECT_EQ(SessionNotesPaste::filePaths(data), c.paths);
    }
}
