/*
 * Pins exact results of the helpers behind the controls: where a dropdown opens, how counts and
 * copied text read, how rich notes become plain text or are merged, and how the particle field is
 * laid out. The tests call plain functions with literal input, with no window or QML engine, and
 * share no state, so they can run in any order. Placement runs from a table of cases; the rest
 * compare literals directly. Note results are compared as whole strings, JSON included, so a
 * change in key order or in how operations are grouped fails them even when the note would read
 * the same.
 */
#include "ui/controls/display_text.h"
#include "ui/controls/dropdown_placement.h"
#include "ui/controls/rich_note_conversion.h"
#include "ui/controls/signal_particles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// ---- Dropdown placement -------------------------------------------------------------------------

struct PlacementCase {
    const char *name;
    double windowHeight;
    double fieldTop;
    int items;
    bool search;
    // A tie stays below: with height 100 and top 30 both sides have 10, and the list is not moved
    // above.
    bool wantAbove;
    // The room on the chosen side, held between 35 and 320: 400 gives 320, 150 stays 150 and 10
    // becomes 35.
    double wantMaxHeight;
};

// Field 40 high; room below = H − (top + 40) − 20, room above = top − 20.
constexpr PlacementCase kPlacementCases[] = {
    // 3 items (168): 100 below, 400 above → above.
    {"three_items_little_room_below", 580, 420, 3, false, true, 320},
    // 3 items: 200 below → below (fits).
    {"three_items_fit_below", 680, 420, 3, false, false, 200},
    // 10 items (320 estimated): 150 below, 120 above → neither fits, more room below.
    {"neither_fits_more_below", 350, 140, 10, false, false, 150},
    // 10 items: 120 below, 150 above → neither fits, more room above.
    {"neither_fits_more_above", 350, 170, 10, false, true, 150},
    // Less than 35 pixels on the chosen side still allows 35.
    {"tiny_room_still_35", 100, 30, 10, false, false, 35},
    // The search box adds 64 to the estimate: 2 items (112 + 64 = 176) no longer fit 150 below.
    {"search_box_counts", 600, 390, 2, true, true, 320},
    {"search_box_fits_below", 600, 300, 2, false, false, 240},
};

class AppComponentsDropdownPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The insets are left at their defaults, and the room formula above the table holds only while
// those are zero. A new default inset would shift the expected heights here.
TEST_P(AppComponentsDropdownPlacement, ChoosesTheSideAndHeight) {
    const auto &c = GetParam();
    DropdownGeometry g;
    g.windowHeight = c.windowHeight;
    g.fieldTop = c.fieldTop;
    g.fieldHeight = 40;
    g.itemCount = c.items;
    g.searchShown = c.search;
    const DropdownPlacement p = placeDropdown(g);
    EXPECT_EQ(p.above, c.wantAbove);
    EXPECT_DOUBLE_EQ(p.maxHeight, c.wantMaxHeight);
}

// The row's name becomes the end of the test's name, so it must be unique and use only letters,
// digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsDropdownPlacement, ::testing::ValuesIn(kPlacementCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsDropdownSearch, ThresholdAndMatching) {
    // The count must exceed the threshold: 12 of 12 shows no box, 13 does. A negative threshold
    // turns the box off for 100 items too.
    EXPECT_FALSE(dropdownShowsSearch(12, 12));
    EXPECT_TRUE(dropdownShowsSearch(13, 12));
    EXPECT_FALSE(dropdownShowsSearch(100, -1));
    const QStringList texts{"Alpha", "Subscription", "Create new…"};
    // Matching ignores case and looks inside the text, so "SCR" finds "Subscription". Index 2 does
    // not match but stays because its flag is set; an empty flag list, as below, flags nothing.
    // The results are indices into the full list, not positions among the visible items.
    EXPECT_EQ(dropdownVisibleItems(texts, {false, false, true}, "SCR"), (std::vector<int>{1, 2}));
    EXPECT_EQ(dropdownVisibleItems(texts, {}, ""), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(dropdownVisibleItems(texts, {}, "zzz").empty());
}

TEST(AppComponentsDropdownPlacementInsets, KeyboardAndSafeAreaReduceTheRoom) {
    DropdownGeometry g;
    g.windowHeight = 800;
    g.fieldTop = 400;
    g.fieldHeight = 40;
    g.itemCount = 5;  // 280
    g.bottomInset = 300;
    g.safeBottom = 20;
    g.safeTop = 50;
    const DropdownPlacement p = placeDropdown(g);
    // Both bottom values are subtracted, as is the usual margin: 800 − 440 − 20 − 300 − 20 = 20.
    // Above, 400 − 20 − 50 = 330, so the 280 estimate fits only there, and the height is then
    // capped at 320.
    EXPECT_DOUBLE_EQ(p.roomBelow, 20);
    EXPECT_DOUBLE_EQ(p.roomAbove, 330);
    EXPECT_TRUE(p.above);
    EXPECT_DOUBLE_EQ(p.maxHeight, 320);
}

// ---- Compact counts and copied text -------------------------------------------------------------

struct CountCase {
    qint64 count;
    bool more;
    const char *want;
};

// Thousands are cut, not rounded, so 1999 stays 1K and a label never claims more than there is.
// The plus sign follows the `more` flag alone: 100000 without it is a bare 99K.
TEST(AppComponentsCompactCount, TruncatesAndCapsAt99K) {
    const CountCase cases[] = {{999, false, "999"},  {1000, false, "1K"},  {1999, false, "1K"},
                               {99999, false, "99K"}, {100000, false, "99K"}, {98999, true, "98K+"},
                               {99000, true, "99K+"}, {5, true, "5+"},
                               {57, true, "57+"},    {1500, false, "1K"}};
    for (const auto &c : cases)
        EXPECT_EQ(formatCompactCount(c.count, c.more), QString::fromLatin1(c.want)) << c.count << " " << c.more;
}

TEST(AppComponentsSelectionText, MarkersJoinWithASpaceAndPiecesWithNewlines) {
    // A marker takes a space only when a piece follows it; the lone "-" at the end two lines down
    // keeps its own line. Empty pieces add no blank line, and if nothing but empty pieces is
    // selected there is no value at all rather than an empty string.
    EXPECT_EQ(joinSelectedTexts({"•", "first", "•", "second"}), u"• first\n• second"_qs);
    EXPECT_EQ(joinSelectedTexts({"1.", "step", "", "after"}), u"1. step\nafter"_qs);
    EXPECT_EQ(joinSelectedTexts({"text", "-"}), u"text\n-"_qs);
    EXPECT_EQ(joinSelectedTexts({"", ""}), std::nullopt);
    // The opacity is held to 0 at negative offsets and to 1 at large ones.
    EXPECT_DOUBLE_EQ(listTopFadeOpacity(16), 0.5);
    EXPECT_DOUBLE_EQ(listTopFadeOpacity(-5), 0.0);
    EXPECT_DOUBLE_EQ(listTopFadeOpacity(100), 1.0);
}

// ---- Rich-text notes ---------------------------------------------------------------------------

TEST(AppComponentsRichNotes, PlainTextOfDocumentsAndOfOtherValues) {
    // The newline that closes a document is not part of its text, so a document of just that
    // newline reads as empty.
    EXPECT_EQ(richNoteToPlainText(QString(R"([{"insert":"\n"}])")), u""_qs);
    EXPECT_EQ(richNoteToPlainText(QString(R"([{"insert":"one\ntwo\n"}])")), u"one\ntwo"_qs);
    EXPECT_EQ(richNoteToPlainText(QString(R"([{"insert":"a"},{"insert":{"image":"x"}},{"insert":"\n"}])")),
              u"a\uFFFC"_qs);
    EXPECT_EQ(richNoteToPlainText(u"plain old note"_qs), u"plain old note"_qs);
    // An array whose operation is not an insert does not count as a document; the input comes back
    // unchanged, so no text is lost.
    EXPECT_EQ(richNoteToPlainText(QString(R"([{"delete":3}])")), QString(R"([{"delete":3}])"));
    EXPECT_EQ(richNoteToPlainText(QVariant()), u""_qs);
    // A document nests a few levels; a text nested deeper is not read as one.
    const auto nesting = [](int levels) {
        // The outer array, the operation and its attributes already make three levels, so 5 gives
        // a depth of 8, which is read, and 6 gives 9, which is returned as it came.
        return QStringLiteral(R"([{"insert":"x\n","attributes":{"k":)") + QString(levels, u'[') + QString(levels, u']') +
               QStringLiteral("}}]");
    };
    EXPECT_EQ(richNoteToPlainText(nesting(5)), u"x"_qs);
    EXPECT_EQ(richNoteToPlainText(nesting(6)), nesting(6));
    EXPECT_EQ(richNoteToPlainText(nesting(100000)), nesting(100000));
}

TEST(AppComponentsRichNotes, SanitizedTextCutsAtALineEndInTheSecondHalfAndEscapes) {
    // 20 characters, the only newline at index 7: cut to the first 7.
    EXPECT_EQ(richNoteToSanitizedPlainText(u"abcdefg\nijklmnopqrs"_qs, 10), u"abcdefg"_qs);
    // The newline at index 3 lies in the first half: the hard cut stays.
    EXPECT_EQ(richNoteToSanitizedPlainText(u"abc\nefghijklmnopqrs"_qs, 10), u"abc\nefghij"_qs);
    // Each character is escaped once. A step-by-step replacement has to take & first, or the & in
    // a fresh &lt; would be escaped again.
    EXPECT_EQ(richNoteToSanitizedPlainText(u"a<b>&c"_qs), u"a&lt;b&gt;&amp;c"_qs);
}

TEST(AppComponentsRichNotes, SanitizedTextNeverEndsInHalfASurrogatePair) {
    const QString note = QString::fromUtf8("ab\U0001F600cd");  // the emoji takes indices 2 and 3
    // The limit counts UTF-16 units. Cutting at 3 would keep index 2, the first half of the emoji,
    // so that unit goes too and the result is one shorter than the limit.
    EXPECT_EQ(richNoteToSanitizedPlainText(note, 3), u"ab"_qs);
    EXPECT_EQ(richNoteToSanitizedPlainText(note, 4), QString::fromUtf8("ab\U0001F600"));
    EXPECT_EQ(richNoteToSanitizedPlainText(QString(R"([{"insert":"x\ud83d\ude00y\n"}])"), 2), u"x"_qs);
    // With a limit of 0 there is no last unit to check for a half pair.
    EXPECT_EQ(richNoteToSanitizedPlainText(note, 0), u""_qs);
}

TEST(AppComponentsRichNotes, NotesThatArriveDecodedAreReadAsDocuments) {
    const QVariantList ops{QVariantMap{{"insert", "from QML\n"}}};
    EXPECT_EQ(richNoteToPlainText(ops), u"from QML"_qs);
    EXPECT_EQ(richNoteToPlainText(QJsonArray{QJsonObject{{"insert", "from a channel\n"}}}), u"from a channel"_qs);
    EXPECT_EQ(richNoteToPlainText(QVariant::fromValue(QJsonDocument(QJsonArray{QJsonObject{{"insert", "doc\n"}}}))),
              u"doc"_qs);
    // A map is no document: its JSON text is the note, nothing is dropped.
    EXPECT_EQ(richNoteToPlainText(QVariantMap{{"text", "x"}}), QString(R"({"text":"x"})"));
    // An empty list is an empty document, not the text "[]".
    EXPECT_EQ(richNoteToPlainText(QVariantList{}), u""_qs);

    // Merging two sessions keeps both notes whatever form each arrives in.
    EXPECT_EQ(mergeRichNotes(ops, u"second"_qs), QString(R"([{"insert":"from QML\n[Session Break]\nsecond\n"}])"));
    // QVariantMap sorts its keys, which puts "attributes" before "insert", yet the merged text
    // expects "insert" first. Output written straight from the map would fail the comparison.
    const QVariantList bold{QVariantMap{{"insert", "b"}, {"attributes", QVariantMap{{"bold", true}}}},
                            QVariantMap{{"insert", "\n"}}};
    EXPECT_EQ(mergeRichNotes(u"first"_qs, bold),
              QString(R"([{"insert":"first\n[Session Break]\n"},{"insert":"b","attributes":{"bold":true}},{"insert":"\n"}])"));
    // An empty side adds neither text nor a break.
    EXPECT_EQ(mergeRichNotes(QVariantList{}, ops), QString(R"([{"insert":"from QML\n"}])"));
}

TEST(AppComponentsRichNotes, MergeJoinsWithASessionBreak) {
    // Neighbouring plain inserts are joined into one operation, and a final newline is added where
    // a note lacks it.
    EXPECT_EQ(mergeRichNotes(u"first"_qs, u"second"_qs),
              QString(R"([{"insert":"first\n[Session Break]\nsecond\n"}])"));
    EXPECT_EQ(mergeRichNotes(u"first"_qs, QString(R"([{"insert":"\n"}])")), QString(R"([{"insert":"first\n"}])"));
    // A note of only whitespace counts as empty. When both sides are empty, as in the next line,
    // the result is no value rather than an empty document.
    EXPECT_EQ(mergeRichNotes(u"  \n "_qs, u"kept"_qs), QString(R"([{"insert":"kept\n"}])"));
    EXPECT_EQ(mergeRichNotes(QVariant(), u""_qs), std::nullopt);
    // Formatted operations keep their attributes; the break is a plain line of its own.
    EXPECT_EQ(mergeRichNotes(QString(R"([{"insert":"bold","attributes":{"bold":true}},{"insert":"\n"}])"), u"x"_qs),
              QString(R"([{"insert":"bold","attributes":{"bold":true}},{"insert":"\n[Session Break]\nx\n"}])"));
}

// ---- Signal particles --------------------------------------------------------------------------

TEST(AppComponentsSignalParticles, GridCoversTheAreaInclusiveOfBothBounds) {
    // These start at −1 and are checked only as upper bounds, since the returned count, not the
    // callback, tells how many grid positions were visited.
    int maxRow = -1, maxColumn = -1;
    const int considered = forEachParticle(100, 40, 3.0, [&](const ParticleDot &p) {
        maxRow = std::max(maxRow, p.row);
        maxColumn = std::max(maxColumn, p.column);
        EXPECT_GE(p.intensity, 0.03);
        // Dots sit 20 apart, offset by 10: column 5 is at 110, past the width of 100, because the
        // grid includes the far bound.
        EXPECT_DOUBLE_EQ(p.x, 20.0 * p.column + 10);
    });
    // 40 / 20 gives rows 0 to 2 and 100 / 20 gives columns 0 to 5, so 3 × 6 = 18.
    EXPECT_EQ(considered, 18);  // rows 0..2, columns 0..5
    EXPECT_LE(maxRow, 2);
    EXPECT_LE(maxColumn, 5);
}

TEST(AppComponentsSignalParticles, FieldDependsOnlyOnPositionAndTime) {
    // The snapshots are compared exactly, doubles and callback order included, so any state kept
    // between calls that altered a dot would show up here.
    auto snapshot = [](double t) {
        std::vector<std::tuple<int, int, double, bool>> out;
        forEachParticle(400, 300, t, [&](const ParticleDot &p) { out.emplace_back(p.row, p.column, p.intensity, p.signal); });
        return out;
    };
    EXPECT_EQ(snapshot(12.5), snapshot(12.5));
    EXPECT_NE(snapshot(12.5), snapshot(13.5));
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j) {
            // Both ends of the range are allowed; ASSERT stops at the first bad value instead of
            // reporting up to 2500.
            const double g = particleRandom(i, j);
            ASSERT_GE(g, 0.0);
            ASSERT_LE(g, 1.0);
        }
    // Large grid positions wrap around instead of overflowing.
    const double far = particleRandom(std::int64_t(1) << 40, std::int64_t(1) << 41);
    EXPECT_GE(far, 0.0);
    EXPECT_LE(far, 1.0);
}

}  // namespace
