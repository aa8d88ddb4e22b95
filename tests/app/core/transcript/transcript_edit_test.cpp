// Word boundaries and split points of a row, and the turn editor model.
#include "core/transcript/transcript_label_preservation.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "core/transcript/transcript_turn_edit.h"
#include "core/transcript/transcript_word_boundaries.h"

#include "transcript_test_support.h"

using Json = nlohmann::ordered_json;
using namespace transcript_split;

namespace {

Json segment(qint64 id, const char *text, double start, double end, const char *name = nullptr) {
    Json s = Json::object();
    s["speakerId"] = id;
    s["speakerName"] = name ? std::string(name) : id >= 0 ? "Speaker " + std::to_string(id + 1) : std::string();
    s["text"] = text;
    s["startTime"] = start;
    s["endTime"] = end;
    return s;
}

Json gapSegment(const char *text) {
    Json s = segment(-1, text, 0, 0, "");
    s["isTimingGap"] = true;
    return s;
}

SplitRow row(const QString &text, double start, double end, TranscriptSegmentMaps fragments, bool gap = false) {
    TranscriptTurn t = turn(0, text, start, end);
    t.isTimingGap = gap;
    return {t, std::move(fragments)};
}

QList<Word> wordsOf(const char *text) { return words(QString::fromUtf8(text)); }

TEST(AppUtilsTranscriptWords, FollowGraphemeClustersAndCjkCharacters) {
    EXPECT_EQ(wordsOf("Hello world"), (QList<Word>{{0, 5}, {6, 11}}));
    EXPECT_EQ(wordsOf("can't-stop now"), (QList<Word>{{0, 10}, {11, 14}}));
    EXPECT_EQ(wordsOf("'quoted' -dash."), (QList<Word>{{1, 8}, {10, 14}}));
    EXPECT_EQ(wordsOf("今日は晴れ"), (QList<Word>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    EXPECT_EQ(wordsOf("Great 👍 job"), (QList<Word>{{0, 5}, {6, 8}, {9, 12}}));
    EXPECT_EQ(wordStarts(QString::fromUtf8("Great 👍 job")), (QList<int>{0, 6, 9}));
    EXPECT_EQ(wordsOf("abc日本"), (QList<Word>{{0, 3}, {3, 4}, {4, 5}}));
    EXPECT_EQ(wordsOf("한국어 텍스트"), (QList<Word>{{0, 3}, {4, 7}}));
    EXPECT_EQ(wordsOf("über ÉCOLE Привет 東京"), (QList<Word>{{0, 4}, {5, 10}, {11, 17}, {18, 19}, {19, 20}}));
    EXPECT_EQ(wordsOf("snake_case x"), (QList<Word>{{0, 10}, {11, 12}}));
    EXPECT_EQ(wordsOf("e\u0301te ok"), (QList<Word>{{0, 4}, {5, 7}}));
    EXPECT_EQ(wordsOf("\U00020000x"), (QList<Word>{{0, 2}, {2, 3}}));
    EXPECT_EQ(wordsOf("... !!"), (QList<Word>{}));
    // A family emoji is one cluster and one word.
    const QString family = QString::fromUtf8("👨‍👩‍👧 go");
    EXPECT_EQ(words(family), (QList<Word>{{0, int(family.size()) - 3}, {int(family.size()) - 2, int(family.size())}}));
}

TEST(AppUtilsTranscriptWords, ClusterPositionsAndWhitespaceScan) {
    const auto positions = graphemePositions(QString::fromUtf8("e\u0301x😀"));
    EXPECT_EQ(positions, (QHash<int, int>{{0, 0}, {2, 1}, {3, 2}, {5, 3}}));
    // Plain Latin text is one cluster per code unit, but CR LF is one cluster.
    EXPECT_EQ(graphemePositions("a\r\nb\u00e9"), (QHash<int, int>{{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}}));
    EXPECT_EQ(graphemePositions("\n\r"), (QHash<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(previousNonWhitespace(u"ab \u00a0\u3000", 4), 1);
    EXPECT_EQ(previousNonWhitespace(u"  ", 1), -1);
    EXPECT_EQ(previousNonWhitespace(u"ab", -1), -1);
}

struct CaretCase {
    const char *name;
    int caret;
    std::optional<int> splitAt;
};

const CaretCase kCaretCases[] = {
    {"inside_second_word", 8, 6}, {"on_the_space", 5, 6},        {"at_word_start", 6, 6},
    {"inside_first_word", 2, std::nullopt}, {"at_zero", 0, std::nullopt}, {"at_end", 11, std::nullopt},
    {"negative", -1, std::nullopt},
};

class AppUtilsTranscriptSplitCaret : public ::testing::TestWithParam<CaretCase> {};

TEST_P(AppUtilsTranscriptSplitCaret, CutsBeforeTheWordAtTheCaret) {
    const auto r = row("Hello world", 0, 10, {segment(0, "Hello world", 0, 10)});
    const auto point = splitPoint(r, GetParam().caret);
    ASSERT_EQ(point.has_value(), GetParam().splitAt.has_value());
    if (!point) return;
    EXPECT_EQ(point->displayOffset, *GetParam().splitAt);
    EXPECT_EQ(point->fragmentIndex, 0);
    EXPECT_EQ(point->fragmentOffset, 6);
    ASSERT_TRUE(point->cutTime.has_value());
    EXPECT_DOUBLE_EQ(*point->cutTime, 10.0 * 6.0 / 11.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptSplitCaret, ::testing::ValuesIn(kCaretCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptSplitPoints, BoundaryCutsKeepFragmentTimes) {
    const auto r = row("Hello  world", 0, 4, {segment(0, "Hello", 0, 2), segment(0, " world", 2, 4)});
    const auto point = splitPoint(r, 9);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(*point, (SplitPoint{std::nullopt, 7, 1, 1}));
    // A previous fragment that ends at or before the turn's start refuses the boundary.
    EXPECT_FALSE(splitPoint(row("Hello world", 2, 4, {segment(0, "Hello", 0, 2), segment(0, "world", 2, 4)}), 6));
}

TEST(AppUtilsTranscriptSplitPoints, CjkTextSplitsBetweenAnyCharacters) {
    const auto r = row("今日は晴れ", 0, 5, {segment(0, "今日は晴れ", 0, 5)});
    const auto points = splitPoints(r, {0, 1, 2, 3, 4, 1});
    ASSERT_EQ(points.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(points[i].displayOffset, i + 1);
        EXPECT_DOUBLE_EQ(*points[i].cutTime, double(i + 1));
    }
}

TEST(AppUtilsTranscriptSplitPoints, EachCandidateIsPlacedInItsOwnFragment) {
    // Candidates in both fragments, out of order and repeated: every cut is timed within the
    // fragment that holds it, and a cut on the second fragment's first word keeps the fragment times.
    const auto r = row("Hello big  bad world", 0, 8,
                       {segment(0, " Hello big", 0, 3), segment(0, "  bad world", 4, 8)});
    const auto points = splitPoints(r, {15, 6, 11, 6});
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].displayOffset, 15);
    EXPECT_EQ(points[0].fragmentIndex, 1);
    EXPECT_EQ(points[0].fragmentOffset, 6);
    EXPECT_DOUBLE_EQ(*points[0].cutTime, 4.0 + 4.0 * 4.0 / 9.0);  // "bad " of "bad world"
    EXPECT_EQ(points[1].displayOffset, 6);
    EXPECT_EQ(points[1].fragmentIndex, 0);
    EXPECT_EQ(points[1].fragmentOffset, 7);
    EXPECT_DOUBLE_EQ(*points[1].cutTime, 3.0 * 6.0 / 9.0);  // "Hello " of "Hello big"
    EXPECT_EQ(points[2], (SplitPoint{std::nullopt, 11, 1, 2}));
}

TEST(AppUtilsTranscriptSplitPoints, RefusedWhereTimesOrTextsDoNotAllowIt) {
    EXPECT_TRUE(splitPoints(row("Hello world", 3, 3, {segment(0, "Hello world", 3, 3)}), {6}).isEmpty());
    // The cut time must fall strictly inside the turn.
    EXPECT_TRUE(splitPoints(row("Hello world", 6, 10, {segment(0, "Hello world", 0, 10)}), {6}).isEmpty());
    // Text with a character the fragments lack, or fragments with one the text lacks.
    EXPECT_TRUE(splitPoints(row("Hello big world", 0, 10, {segment(0, "Hello world", 0, 10)}), {6, 10}).isEmpty());
    EXPECT_TRUE(splitPoints(row("Hello world", 0, 10, {segment(0, "Oh", 0, 1), segment(0, "Hello world", 1, 10)}), {6})
                    .size() == 1);
    EXPECT_TRUE(splitPoints(row("Hello world", 0, 10, {segment(0, "Hello world!", 0, 10)}), {6}).isEmpty());
    // A timing gap has no split point for a caret.
    EXPECT_FALSE(splitPoint(row("Hello world", 0, 0, {segment(-1, "Hello world", 0, 0)}, true), 6).has_value());
    EXPECT_TRUE(splitPoints(row("   ", 0, 10, {segment(0, "   ", 0, 10)}), {1}).isEmpty());
}

TEST(AppUtilsTranscriptLabelPreservation, MatchesRunsBySpeakerAndTimes) {
    const Json before = Json::array({segment(0, "a", 0, 2), segment(0, "b", 2, 4), segment(1, "c", 4, 6)});
    EXPECT_TRUE(isLabelPreservingEdit(before, before));
    EXPECT_TRUE(isLabelPreservingEdit(Json(before.dump()), Json::array({segment(0, "ab", 0, 4), segment(1, "c", 4, 6)})));
    EXPECT_TRUE(isLabelPreservingEdit(before, Json::array({segment(1, "c", 4, 6)})));  // skipped turns
    EXPECT_FALSE(isLabelPreservingEdit(before, Json::array({segment(0, "a", 0, 3)})));
    EXPECT_FALSE(isLabelPreservingEdit(before, Json::array({segment(1, "a", 0, 2)})));
    EXPECT_FALSE(isLabelPreservingEdit(before, Json::array({segment(1, "c", 4, 6), segment(0, "a", 0, 2)})));
    EXPECT_FALSE(isLabelPreservingEdit(before, Json::array()));
    EXPECT_FALSE(isLabelPreservingEdit(Json("not json"), before));
    EXPECT_FALSE(isLabelPreservingEdit(Json::array({segment(0, "a", 0, 0)}), Json::array({segment(0, "a", 0, 0)})));
    EXPECT_FALSE(isLabelPreservingEdit(Json::array({segment(-2, "a", 0, 1)}), Json::array({segment(-2, "a", 0, 1)})));
    Json badGap = gapSegment("g");
    badGap["startTime"] = 1.0;
    EXPECT_FALSE(isLabelPreservingEdit(Json::array({badGap}), Json::array({badGap})));
    EXPECT_TRUE(isLabelPreservingEdit(Json::array({gapSegment("g")}), Json::array({gapSegment("g")})));
}

// ---- turn editor ----

class AppUtilsTranscriptTurnEdit : public ::testing::Test {
protected:
    std::optional<TranscriptTurnEdit> edit;
    QString source;

    void open(const Json &segments, std::optional<TranscriptSpeakerLabels> map = std::nullopt,
              bool pretty = false) {
        source = QString::fromStdString(pretty ? segments.dump(1) : segments.dump());
        const auto turns = editableTranscriptTurns(source);
        ASSERT_TRUE(turns.has_value()) << source.toStdString();
        edit.emplace(*turns, std::move(map), source);
    }
    int idAt(int index) const { return edit->rows()[index].id; }
    QStringList texts() const {
        QStringList out;
        for (const auto &r : edit->rows()) out << r.turn.text;
        return out;
    }
};

const Json kFourTurns = Json::array({segment(0, "a1", 0, 1), segment(0, "a2", 1, 2), segment(1, "b", 2, 3),
                                     segment(0, "a3", 3, 4)});

TEST_F(AppUtilsTranscriptTurnEdit, GroupsConsecutiveTurnsOfOneSpeakerIntoRows) {
    open(kFourTurns);
    const auto rows = edit->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].turn, turn(0, "a1 a2", 0, 2));
    EXPECT_EQ(rows[1].turn, turn(1, "b", 2, 3));
    EXPECT_EQ(rows[2].turn, turn(0, "a3", 3, 4));
    EXPECT_FALSE(edit->rowsHaveChanges());
}

TEST_F(AppUtilsTranscriptTurnEdit, SavingUnchangedReturnsTheStoredJsonExactly) {
    open(kFourTurns, std::nullopt, /*pretty=*/true);
    const auto result = edit->buildResult();
    EXPECT_EQ(result.transcriptSegments, source);
    EXPECT_EQ(result.sourceSegments, source);
    EXPECT_EQ(result.removedTurnCount, 0);
    EXPECT_FALSE(result.speakerLabelsChanged);
    EXPECT_FALSE(result.hasSplits);
    EXPECT_FALSE(result.speakerReassigned);
    EXPECT_TRUE(result.addedSpeakerLabels.isEmpty());
    EXPECT_EQ(result.transcript, "Speaker 1:\na1 a2\n\nSpeaker 2:\nb\n\nSpeaker 1:\na3");
    EXPECT_FALSE(result.speakerMap.has_value());
}

TEST_F(AppUtilsTranscriptTurnEdit, DeleteAndUndoRestoreRowsInPlace) {
    open(kFourTurns);
    edit->toggle(idAt(0));
    edit->toggle(idAt(2));
    edit->deleteSelected();
    EXPECT_EQ(texts(), QStringList{"b"});
    EXPECT_EQ(edit->removedCount(), 2);
    EXPECT_EQ(edit->deletedTurnCount(), 2);
    EXPECT_TRUE(edit->selectedIds().isEmpty());
    const auto result = edit->buildResult();
    EXPECT_EQ(result.removedTurnCount, 2);
    EXPECT_EQ(result.transcriptSegments, QString::fromStdString(Json::array({kFourTurns[2]}).dump()));
    EXPECT_EQ(result.transcript, "Speaker 2:\nb");
    ASSERT_TRUE(edit->canUndo());
    edit->undo();
    EXPECT_EQ(texts(), (QStringList{"a1 a2", "b", "a3"}));
    EXPECT_EQ(edit->removedCount(), 0);
    EXPECT_EQ(edit->deletedTurnCount(), 0);
    EXPECT_FALSE(edit->canUndo());
    EXPECT_FALSE(edit->rowsHaveChanges());
    EXPECT_EQ(edit->buildResult().transcriptSegments, source);
}

TEST_F(AppUtilsTranscriptTurnEdit, TypingEndsTheUndoStep) {
    open(kFourTurns);
    edit->toggle(idAt(1));
    edit->deleteSelected();
    edit->updateText(idAt(0), "a1 a2");  // unchanged text: nothing happens
    EXPECT_TRUE(edit->canUndo());
    edit->updateText(idAt(0), "edited");
    EXPECT_FALSE(edit->canUndo());
    EXPECT_EQ(edit->removedCount(), 0);
    const auto result = edit->buildResult();
    EXPECT_EQ(result.transcriptSegments,
              R"([{"speakerId":0,"speakerName":"Speaker 1","text":"edited","startTime":0.0,"endTime":2.0},)"
              R"({"speakerId":0,"speakerName":"Speaker 1","text":"a3","startTime":3.0,"endTime":4.0}])");
    EXPECT_EQ(result.removedTurnCount, 1);
}

TEST_F(AppUtilsTranscriptTurnEdit, ShiftToggleSelectsARangeFromTheAnchor) {
    Json many = Json::array();
    for (int i = 0; i < 6; ++i) many.push_back(segment(i % 2, "t", i, i + 1));
    open(many);
    edit->toggle(idAt(1));
    edit->toggle(idAt(4), true);
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(1), idAt(2), idAt(3), idAt(4)}));
    edit->toggle(idAt(3));  // deselects, and the anchor moves to it
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(1), idAt(2), idAt(4)}));
    edit->toggle(idAt(5), true);
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(1), idAt(2), idAt(4), idAt(3), idAt(5)}));
    edit->cancelSelection();
    edit->toggle(idAt(2), true);  // no anchor: a plain toggle
    EXPECT_EQ(edit->selectedIds(), QList<int>{idAt(2)});
    edit->selectThrough(idAt(3), true);
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(2), idAt(3), idAt(4), idAt(5)}));
    edit->cancelSelection();
    edit->selectThrough(idAt(1), false);
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(0), idAt(1)}));
    edit->toggle(999);
    EXPECT_EQ(edit->selectedIds(), (QList<int>{idAt(0), idAt(1)}));
}

TEST_F(AppUtilsTranscriptTurnEdit, AssignmentFollowsAliasesAndSkipsRowsAlreadyThere) {
    const Json segs = Json::array({segment(0, "a", 0, 1), segment(1, "b", 1, 2), segment(2, "c", 2, 3)});
    open(segs, TranscriptSpeakerLabels({{2, {std::nullopt, 1, false}}, {3, {std::nullopt, 2, true}}}));
    // Label 2 is an alias of label 1, which row 0 already has; row 1 resolves to label 1 too.
    edit->assignSpeaker({idAt(0), idAt(1)}, 2);
    EXPECT_FALSE(edit->canUndo());
    edit->assignSpeaker({idAt(2)}, 2);  // quarantined entry 3 keeps its own label
    ASSERT_TRUE(edit->canUndo());
    EXPECT_EQ(edit->rows()[2].turn, turn(0, "c", 2, 3, "Speaker 1"));
    const auto result = edit->buildResult();
    EXPECT_TRUE(result.speakerReassigned);
    EXPECT_TRUE(result.speakerLabelsChanged);
    EXPECT_EQ(result.transcriptSegments,
              R"([{"speakerId":0,"speakerName":"Speaker 1","text":"a","startTime":0.0,"endTime":1.0},)"
              R"({"speakerId":1,"speakerName":"Speaker 2","text":"b","startTime":1.0,"endTime":2.0},)"
              R"({"speakerId":0,"speakerName":"Speaker 1","text":"c","startTime":2.0,"endTime":3.0}])");
    edit->undo();
    EXPECT_EQ(edit->rows()[2].turn.speakerId, 2);
    edit->assignSpeaker({idAt(2)}, 0);
    EXPECT_FALSE(edit->canUndo());
}

TEST_F(AppUtilsTranscriptTurnEdit, AMoveAndBackLeavesNoChangeWhenNamesMatch) {
    open(kFourTurns);
    edit->assignSpeaker({idAt(2)}, 2);
    EXPECT_TRUE(edit->rowsHaveChanges());
    edit->assignSpeaker({idAt(2)}, 1);
    EXPECT_FALSE(edit->rowsHaveChanges());
    EXPECT_EQ(edit->buildResult().transcriptSegments, source);

    open(Json::array({segment(0, "a", 0, 1, "Ana"), segment(1, "b", 1, 2, "Ben")}));
    edit->assignSpeaker({idAt(0)}, 2);
    edit->assignSpeaker({idAt(0)}, 1);
    EXPECT_TRUE(edit->rowsHaveChanges());  // the stored name "Ana" became "Speaker 1"
}

TEST_F(AppUtilsTranscriptTurnEdit, AddedSpeakersAreReportedOnlyWhenUsed) {
    open(Json::array({segment(0, "a", 0, 1), segment(1, "b", 1, 2)}));
    EXPECT_EQ(edit->addSpeaker(), 3);
    EXPECT_EQ(edit->addSpeaker(), 4);
    edit->assignSpeaker({idAt(1)}, 3);
    const auto result = edit->buildResult();
    EXPECT_EQ(result.addedSpeakerLabels, QList<qint64>{3});
    EXPECT_EQ(result.transcript, "Speaker 1:\na\n\nSpeaker 3:\nb");
    // The map's labels raise the bound.
    open(Json::array({segment(0, "a", 0, 1)}), TranscriptSpeakerLabels({{5, {QString("Eve"), 7, false}}}));
    EXPECT_EQ(edit->addSpeaker(), 8);
}

TEST_F(AppUtilsTranscriptTurnEdit, ClearedRowsAreLeftOutButEmptyOriginalsStay) {
    open(Json::array({segment(0, "a", 0, 1), segment(1, "", 1, 2), segment(0, "c", 2, 3)}));
    ASSERT_EQ(edit->rows().size(), 3);
    edit->updateText(idAt(0), "  ");
    EXPECT_EQ(edit->deletedTurnCount(), 1);
    const auto result = edit->buildResult();
    EXPECT_EQ(result.removedTurnCount, 1);
    EXPECT_EQ(result.transcriptSegments,
              R"([{"speakerId":1,"speakerName":"Speaker 2","text":"","startTime":1.0,"endTime":2.0},)"
              R"({"speakerId":0,"speakerName":"Speaker 1","text":"c","startTime":2.0,"endTime":3.0}])");
}

TEST_F(AppUtilsTranscriptTurnEdit, SplitInsideASegmentChangesLabelsButABoundarySplitDoesNot) {
    const Json segs = Json::array({segment(0, "Hello", 0, 2), segment(0, "world again", 2, 6), segment(1, "ok", 6, 7)});
    open(segs);
    EXPECT_EQ(texts(), (QStringList{"Hello world again", "ok"}));
    EXPECT_EQ(edit->wordStarts(idAt(0)), (QList<int>{6, 12}));
    EXPECT_TRUE(edit->canSplit(idAt(0), 8));
    EXPECT_FALSE(edit->canSplit(idAt(0), 2));

    edit->toggle(idAt(0));
    edit->split(idAt(0), 6);  // between the stored segments
    EXPECT_EQ(texts(), (QStringList{"Hello", "world again", "ok"}));
    EXPECT_EQ(edit->selectedIds().size(), 2);
    auto boundary = edit->buildResult();
    EXPECT_TRUE(boundary.hasSplits);
    EXPECT_FALSE(boundary.speakerLabelsChanged);
    EXPECT_EQ(boundary.transcriptSegments, QString::fromStdString(segs.dump()));

    edit->undo();
    EXPECT_EQ(texts(), (QStringList{"Hello world again", "ok"}));
    edit->split(idAt(0), 13);  // inside "world again"
    const auto rows = edit->rows();
    ASSERT_EQ(rows.size(), 3);
    const double cut = 2.0 + 4.0 * 6.0 / 11.0;
    EXPECT_EQ(rows[0].turn, turn(0, "Hello world", 0, cut));
    EXPECT_EQ(rows[1].turn, turn(0, "again", cut, 6));
    EXPECT_EQ(rows[1].id, 3);  // fresh ids, never reused
    const auto inside = edit->buildResult();
    EXPECT_TRUE(inside.hasSplits);
    EXPECT_TRUE(inside.speakerLabelsChanged);
    const Json saved = Json::parse(inside.transcriptSegments.toStdString());
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[1]["text"], "world");
    EXPECT_DOUBLE_EQ(saved[1]["endTime"].get<double>(), cut);
    EXPECT_EQ(saved[2]["text"], "again");
    EXPECT_DOUBLE_EQ(saved[2]["startTime"].get<double>(), cut);
    EXPECT_EQ(inside.transcript, "Speaker 1:\nHello world again\n\nSpeaker 2:\nok");  // flat text coalesces
}

TEST_F(AppUtilsTranscriptTurnEdit, SplittingAnEditedRowUsesItsEditedText) {
    open(Json::array({segment(0, "one two", 0, 4), segment(1, "x", 4, 5)}));
    edit->updateText(idAt(0), "one two three");
    edit->split(idAt(0), 8);
    EXPECT_EQ(texts(), (QStringList{"one two", "three", "x"}));
    const auto result = edit->buildResult();
    EXPECT_TRUE(result.speakerLabelsChanged);
}

TEST_F(AppUtilsTranscriptTurnEdit, SelectionQueriesAndSpeakerChoices) {
    open(Json::array({segment(0, "a", 0, 1), gapSegment("g"), segment(1, "b", 1, 2), segment(0, "c", 2, 3)}),
         TranscriptSpeakerLabels({{3, {QString("Cy"), std::nullopt, false}},
                                  {4, {QString("Q"), std::nullopt, true}},
                                  {5, {std::nullopt, std::nullopt, false}},
                                  {2, {QString("Bea"), std::nullopt, false}}}));
    edit->toggle(idAt(0));
    edit->toggle(idAt(1));
    edit->toggle(idAt(3));
    EXPECT_EQ(edit->selectedSpeakerCount(), 2);  // speaker 1 twice and no speaker
    QStringList choices;
    for (const auto &c : edit->speakerChoices()) choices << QString::number(c.label) + "=" + c.name;
    EXPECT_EQ(choices, (QStringList{"1=Speaker 1", "2=Bea", "3=Cy"}));
    EXPECT_TRUE(edit->wordStarts(idAt(1)).isEmpty());  // timing gap
    EXPECT_TRUE(edit->wordStarts(12345).isEmpty());
    edit->assignSpeaker(edit->selectedIds(), 2);  // the gap row is never moved
    EXPECT_EQ(edit->rows()[1].turn.speakerId, -1);
}

TEST_F(AppUtilsTranscriptTurnEdit, UntouchedRowsKeepUnknownKeysAndTheirOrder) {
    Json extra = segment(1, "b", 1, 2);
    extra["confidence"] = 0.5;
    extra["words"] = Json::array({Json::object({{"w", "b"}})});
    open(Json::array({segment(0, "a", 0, 1), extra}));
    edit->updateText(idAt(0), "A");
    const auto result = edit->buildResult();
    EXPECT_EQ(result.transcriptSegments,
              R"([{"speakerId":0,"speakerName":"Speaker 1","text":"A","startTime":0.0,"endTime":1.0},)"
              R"({"speakerId":1,"speakerName":"Speaker 2","text":"b","startTime":1.0,"endTime":2.0,)"
              R"("confidence":0.5,"words":[{"w":"b"}]}])");
}

TEST(AppUtilsTranscriptTurnEditInput, StoredJsonThatDoesNotLineUpFallsBackToTheTurns) {
    const TranscriptTurnList turns{turn(0, "a", 0, 1), turn(1, "b", 1, 2)};
    for (const QString &json : {QString("[{]"), QString("[]"), QString(R"([{"text":"only one"}])")}) {
        TranscriptTurnEdit edit(turns, std::nullopt, json);
        ASSERT_EQ(edit.rows().size(), 2);
        edit.updateText(edit.rows()[0].id, "x");
        EXPECT_EQ(edit.buildResult().transcriptSegments,
                  R"([{"speakerId":0,"speakerName":"Speaker 1","text":"x","startTime":0.0,"endTime":1.0},)"
                  R"({"speakerId":1,"speakerName":"Speaker 2","text":"b","startTime":1.0,"endTime":2.0}])");
    }
}

TEST(AppUtilsTranscriptTurnEditResult, FitsOnlyWithinBothLimits) {
    TranscriptTurnEditResult r;
    r.transcript = QString(600'000, u'a');
    r.transcriptSegments = QString(400'000, u'b');
    EXPECT_FALSE(r.fitsFirestore());
    r.transcriptSegments = QString(383'040, u'b');
    EXPECT_TRUE(r.fitsFirestore());
    r.transcript = QString(1'048'488, u'a');
    r.transcriptSegments.clear();
    EXPECT_FALSE(r.fitsFirestore());
    const auto withMap = r.withSpeakerCorrectionMap(Json::object({{"1", "x"}}));
    EXPECT_EQ(withMap.transcript, r.transcript);
    EXPECT_EQ(withMap.speakerMap, Json::object({{"1", "x"}}));
}

TEST(AppUtilsTranscriptEditable, OnlyValidLabelledListsAreEditable) {
    EXPECT_FALSE(editableTranscriptTurns(std::nullopt));
    EXPECT_FALSE(editableTranscriptTurns(QString()));
    EXPECT_FALSE(editableTranscriptTurns(QString("[{")));
    EXPECT_FALSE(editableTranscriptTurns(QString("{}")));
    EXPECT_FALSE(editableTranscriptTurns(QString("[1]")));
    EXPECT_FALSE(editableTranscriptTurns(QString::fromStdString(Json::array({segment(-1, "x", 0, 1)}).dump())));
    EXPECT_FALSE(editableTranscriptTurns(QString::fromStdString(Json::array({segment(0, "x", 0, 0)}).dump())));
    EXPECT_FALSE(editableTranscriptTurns(QString(R"([{"speakerId":0,"speakerName":"A","text":"x","startTime":0,"endTime":1,"isTimingGap":null}])")));
    const auto ok = editableTranscriptTurns(QString::fromStdString(Json::array({segment(0, "x", 0, 1), gapSegment("g")}).dump()));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 2);
}

}  // namespace
