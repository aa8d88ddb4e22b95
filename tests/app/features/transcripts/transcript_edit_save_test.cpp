// The transcript edit screen's save: flat and turn modes, the size refusal, the speaker correction
// map, failures that keep the screen open, and the mark of a paused live session.
#include "features/transcripts/text_find_panel.h"
#include "features/transcripts/transcript_edit_save.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "support/session_edit_writer_twin.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Builds one stored turn. The id and the name are separate arguments and nothing ties them
// together, so a second speaker needs both: id 1 passed without a name would still be called
// "Ann".
Json segment(qint64 id, const std::string &text, double start, double end, const char *name = "Ann") {
    return Json{{"speakerId", id}, {"speakerName", name}, {"text", text}, {"startTime", start}, {"endTime", end}};
}

QString segmentsText(const Json &segments) { return QString::fromStdString(segments.dump()); }

// Stands in for the live session and keeps the ids it was told were edited, so a test can tell one
// mark from two. It reports a paused session from the start, which the marking test relies on.
class PausedSessionTwin final : public PausedSessionMarker {
public:
    bool paused = true;
    QList<qint64> marked;
    bool isSessionPaused() const override { return paused; }
    void markTranscriptEditedWhilePaused(qint64 sessionId) override { marked << sessionId; }
};

class TranscriptEditSaveTest : public ::testing::Test {
protected:
    // Opens a screen on session 42. Leaving out the segments gives flat mode, and a list of turns
    // gives turn mode. The screen gets plain pointers to the fixture's writer and marker, so it
    // must not outlive the fixture, and screens opened in one test add to the same lists of writes
    // and marks.
    std::unique_ptr<TranscriptEditSave> open(std::optional<QString> segments, QString transcript = QStringLiteral("one two")) {
        TranscriptEditSave::Inputs inputs;
        inputs.transcript = std::move(transcript);
        inputs.sessionId = 42;
        inputs.transcriptSegments = std::move(segments);
        return std::make_unique<TranscriptEditSave>(std::move(inputs), &writer, &paused);
    }
    // The three turns share one speaker, so the editor shows them as one row. Tests using them
    // take row ids from rows() and don't count on three.
    QString threeAnnTurns() {
        return segmentsText(Json::array({segment(0, "one two", 0, 2), segment(0, "three", 2, 3), segment(0, "four", 3, 4)}));
    }

    // Declared first, so the virtual clock is in place before the writer and the marker are built
    // and goes after them.
    ScopedVirtualClock clock;
    SessionEditWriterTwin writer;
    PausedSessionTwin paused;
};

TEST_F(TranscriptEditSaveTest, FlatModeWritesTheTextWithNoTurnsAndClosesWithIt) {
    // Three inputs that hold no turns to edit: no segments at all, a JSON object where a list is
    // expected, and an empty list. Each has to fall back to flat mode.
    for (const auto &segments : {std::optional<QString>(), std::optional<QString>(QStringLiteral("{\"a\":1}")),
                                 std::optional<QString>(QStringLiteral("[]"))}) {
        // The writer is shared by the three passes, so its list is emptied for the size check
        // below to count just this pass.
        writer.transcripts.clear();
        auto screen = open(segments);
        ASSERT_FALSE(screen->turnMode());
        screen->setText(QStringLiteral("one two three"));
        ASSERT_TRUE(screen->canSave());
        const auto result = runTask(screen->save());
        ASSERT_EQ(result.outcome, TranscriptEditSave::Outcome::Saved);
        // The result value is a variant: flat mode puts the text in it, turn mode a
        // TranscriptTurnEditResult. std::get throws if the other kind is held, so this checks the
        // mode as well as the text.
        EXPECT_EQ(std::get<QString>(result.value), QStringLiteral("one two three"));
        EXPECT_EQ(result.message, QStringLiteral("Transcript saved successfully."));
        ASSERT_EQ(writer.transcripts.size(), 1);
        EXPECT_EQ(writer.transcripts[0].sessionId, QVariant::fromValue<qint64>(42));
        EXPECT_EQ(writer.transcripts[0].write.transcript, QStringLiteral("one two three"));
        // A flat save writes an empty list even where the input was missing or an object, so no
        // old turns stay beside the new text.
        EXPECT_EQ(writer.transcripts[0].write.transcriptSegments, QStringLiteral("[]"));
        EXPECT_FALSE(writer.transcripts[0].write.speakerCorrectionMap.has_value());
        // The saved text becomes the new starting point for the comparison, so the same screen has
        // nothing left to save.
        EXPECT_FALSE(screen->hasChanges());
    }
}

TEST_F(TranscriptEditSaveTest, EditingBackToTheStartingTextLeavesNothingToSave) {
    auto screen = open(std::nullopt);
    screen->setText(QStringLiteral("one two!"));
    EXPECT_TRUE(screen->hasChanges());
    // Changes are found by comparing with the starting text, not by a flag set on the first edit:
    // "one two!" differs, and going back to "one two" clears it.
    screen->setText(QStringLiteral("one two"));
    EXPECT_FALSE(screen->canSave());
    // save() makes the check itself and doesn't rely on the caller having asked canSave() first.
    EXPECT_EQ(runTask(screen->save()).outcome, TranscriptEditSave::Outcome::NothingToSave);
    EXPECT_TRUE(writer.transcripts.isEmpty());
}

TEST_F(TranscriptEditSaveTest, AFailedWriteKeepsTheScreenOpenWithItsEditsInBothModes) {
    auto flat = open(std::nullopt);
    flat->setText(QStringLiteral("edited"));
    // Makes just the next write fail. The count is used up by it, so it is set again for the turn
    // mode half below, and the retry there goes through.
    writer.failures = 1;
    auto result = runTask(flat->save());
    EXPECT_EQ(result.outcome, TranscriptEditSave::Outcome::Failed);
    // Flat mode passes the store's own reason on, while turn mode below shows one fixed sentence
    // whatever the reason.
    EXPECT_EQ(result.message, QStringLiteral("Failed to save transcript: disk I/O error"));
    EXPECT_TRUE(flat->canSave());
    EXPECT_EQ(flat->text(), QStringLiteral("edited"));

    // Two speakers, so the editor keeps three rows (one speaker's consecutive turns make one row).
    auto turns = open(segmentsText(
        Json::array({segment(0, "one two", 0, 2), segment(1, "three", 2, 3, "Bo"), segment(0, "four", 3, 4)})));
    ASSERT_TRUE(turns->turnMode());
    ASSERT_EQ(turns->turnEdit()->rows().size(), 3);
    // Rows are addressed by id, not by position, so the id of the middle row is looked up first.
    // The edit goes straight to the turn model, and rowsChanged() then tells the screen about it.
    turns->turnEdit()->updateText(turns->turnEdit()->rows()[1].id, QStringLiteral("THREE"));
    turns->rowsChanged();
    writer.failures = 1;
    result = runTask(turns->save());
    EXPECT_EQ(result.outcome, TranscriptEditSave::Outcome::Failed);
    EXPECT_EQ(result.message, QStringLiteral("Couldn't save your changes. They're still here. Try again."));
    // The saving state has to end on a failure too, as the retry below uses the same screen.
    EXPECT_FALSE(turns->isSaving());
    EXPECT_TRUE(turns->canSave());
    // Also covers the flat failure above: neither failed write was recorded, and neither marked
    // the session.
    EXPECT_TRUE(writer.transcripts.isEmpty());
    EXPECT_TRUE(paused.marked.isEmpty());
    EXPECT_EQ(runTask(turns->save()).outcome, TranscriptEditSave::Outcome::Saved);
    ASSERT_EQ(writer.transcripts.size(), 1);
    EXPECT_TRUE(writer.transcripts[0].write.transcript.contains(QStringLiteral("THREE")));
}

TEST_F(TranscriptEditSaveTest, TurnsWithinEachFieldLimitButOverTheCombinedOneAreRefused) {
    // The text lands in both the transcript and the segments, and each "w" is one byte in UTF-8.
    // Twice 492,000 is 984,000 bytes, 960 over the combined 983,040, while one copy stays well
    // below 1,048,487.
    const std::string big(492'000, 'w');
    auto screen = open(segmentsText(Json::array({segment(0, "short", 0, 1), segment(1, "x", 1, 2, "Bo")})));
    ASSERT_TRUE(screen->turnMode());
    screen->turnEdit()->updateText(screen->turnEdit()->rows()[0].id, QString::fromStdString(big));
    screen->rowsChanged();
    const auto built = screen->turnEdit()->buildResult();
    // These three checks hold the premise of the test. If the built format changed in size, they
    // would stop it here and the refusal below could not pass for another reason.
    ASSERT_LT(built.transcript.toUtf8().size(), 1'048'487);
    ASSERT_LT(built.transcriptSegments.toUtf8().size(), 1'048'487);
    ASSERT_GT(built.transcript.toUtf8().size() + built.transcriptSegments.toUtf8().size(), 983'040);
    const auto result = runTask(screen->save());
    EXPECT_EQ(result.outcome, TranscriptEditSave::Outcome::TooLarge);
    EXPECT_EQ(result.message, QStringLiteral("This transcript is too large to save. Shorten it and try again."));
    EXPECT_TRUE(writer.transcripts.isEmpty());
    // A refusal on size keeps the edit, so the user can shorten the text and save from the same
    // screen.
    EXPECT_TRUE(screen->canSave());
}

TEST_F(TranscriptEditSaveTest, ANewSpeakerWritesACorrectionMapAndRetypingWritesNone) {
    // The control half: changed words with unchanged speakers must leave the map unset, not write
    // an empty one.
    auto retyped = open(threeAnnTurns());
    retyped->turnEdit()->updateText(retyped->turnEdit()->rows()[0].id, QStringLiteral("one, two"));
    retyped->rowsChanged();
    ASSERT_EQ(runTask(retyped->save()).outcome, TranscriptEditSave::Outcome::Saved);
    ASSERT_EQ(writer.transcripts.size(), 1);
    EXPECT_FALSE(writer.transcripts[0].write.speakerCorrectionMap.has_value());

    auto screen = open(threeAnnTurns());
    TranscriptTurnEdit *edit = screen->turnEdit();
    const qint64 label = edit->addSpeaker();
    QList<int> ids;
    // The ids are copied out before assignSpeaker() changes the rows, so the loop doesn't walk a
    // list that is being edited.
    for (const auto &row : edit->rows()) ids << row.id;
    edit->assignSpeaker(ids, label);
    screen->rowsChanged();
    // The spaces around the name are there to be trimmed: "Dana" is expected in the map.
    screen->setNewSpeakerName(label, QStringLiteral("  Dana  "));
    const auto result = runTask(screen->save());
    ASSERT_EQ(result.outcome, TranscriptEditSave::Outcome::Saved);
    // Entry 0 is the retyped save from the first half, so this save is entry 1.
    ASSERT_EQ(writer.transcripts.size(), 2);
    const auto &map = writer.transcripts[1].write.speakerCorrectionMap;
    ASSERT_TRUE(map.has_value());
    // Has to stop the test when the label is absent, as the at() calls below need the key to
    // exist.
    ASSERT_TRUE(map->entries().contains(label));
    EXPECT_EQ(map->entries().at(label).name, QStringLiteral("Dana"));
    EXPECT_EQ(map->entries().at(label).source, SessionSpeakerSource::User);
    const auto &turnResult = std::get<TranscriptTurnEditResult>(result.value);
    EXPECT_TRUE(turnResult.speakerMap.has_value());
}

TEST_F(TranscriptEditSaveTest, APausedLiveSessionIsMarkedOnlyWhenTheStoredTextIsTheSavedOne) {
    auto screen = open(std::nullopt);
    screen->setText(QStringLiteral("edited while paused"));
    ASSERT_EQ(runTask(screen->save()).outcome, TranscriptEditSave::Outcome::Saved);
    // With the twin's default settings the stored text matches the saved one, so the session is
    // marked once, with its own id.
    EXPECT_EQ(paused.marked, QList<qint64>{42});

    // From here on the twin reports this stored text in place of the one just written, as if the
    // live session had added to it. The save still succeeds, but the mark must not be set, so the
    // count stays at 1.
    writer.keepStored = true;
    writer.stored = QStringLiteral("the live session appended meanwhile");
    auto again = open(std::nullopt);
    again->setText(QStringLiteral("second edit"));
    ASSERT_EQ(runTask(again->save()).outcome, TranscriptEditSave::Outcome::Saved);
    EXPECT_EQ(paused.marked.size(), 1);

    // A stored text that can't be read back can't be compared, which is treated like a different
    // one: saved, not marked.
    writer.storedUnreadable = true;
    auto unreadable = open(std::nullopt);
    unreadable->setText(QStringLiteral("third edit"));
    EXPECT_EQ(runTask(unreadable->save()).outcome, TranscriptEditSave::Outcome::Saved);
    EXPECT_EQ(paused.marked.size(), 1);
}

TEST(EditorFindPanel, FindAgainStepsOnAndTheStatusFollowsTheCurrentMatch) {
    TextFindPanel panel;
    // Case is ignored, so "ab" is found at 0 to 2, 2 to 4 and 5 to 7, with the end not included.
    // The first two touch, which shows that a match may start right where the last one ended.
    const QString text = QStringLiteral("ABab aB");
    EXPECT_EQ(panel.statusText(), QStringLiteral("No matches"));
    panel.find(text, QStringLiteral("ab"));
    EXPECT_EQ(panel.statusText(), QStringLiteral("1 of 3"));
    panel.find(text, QStringLiteral("ab"));  // Enter with the same query
    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(*panel.current(), (TextMatch{2, 4}));
    EXPECT_EQ(panel.statusText(), QStringLiteral("2 of 3"));
    // From the second match, one step reaches the third and the next wraps round to the first.
    // previous() then wraps the other way, to the match at 5.
    panel.next();
    panel.next();
    EXPECT_EQ(panel.statusText(), QStringLiteral("1 of 3"));
    panel.previous();
    EXPECT_EQ(*panel.current(), (TextMatch{5, 7}));
    panel.find(text, QStringLiteral("zz"));
    EXPECT_EQ(panel.statusText(), QStringLiteral("No matches"));
    EXPECT_FALSE(panel.current().has_value());
    panel.find(text, QStringLiteral("b"));
    // After a clear the same query starts over at the first match instead of stepping on as a
    // repeated find does. "b" is at 1, 3 and 6, hence "1 of 3" and not "2 of 3".
    panel.clear();
    EXPECT_FALSE(panel.canStep());
    panel.find(text, QStringLiteral("b"));  // the kept query searches again after a clear
    EXPECT_EQ(panel.statusText(), QStringLiteral("1 of 3"));
    panel.close();
    EXPECT_EQ(panel.statusText(), QStringLiteral("No matches"));
}

}  // namespace
