#include "ui/controls/gutter_scroll.h"
#include "ui/controls/newline_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Finding the list a gutter scrolls -----------------------------------------------------

struct FakeNode {
    std::string name;
    std::optional<ScrollExtent> extent;  // set for a vertical scrolling element
    std::vector<FakeNode> children;
};

struct FakeAdapter {
    std::vector<const FakeNode *> children(const FakeNode *node) const {
        std::vector<const FakeNode *> out;
        for (const FakeNode &child : node->children) out.push_back(&child);
        return out;
    }
    std::optional<ScrollExtent> scrollable(const FakeNode *node) const { return node->extent; }
};

const ScrollExtent kScrolls{true, 0, 800, 0};
const ScrollExtent kShort{true, 0, 0, 0};
const ScrollExtent kNotLaidOut{false, 0, 0, 0};

FakeNode leaf(std::string name, std::optional<ScrollExtent> extent = std::nullopt) {
    return {std::move(name), extent, {}};
}

struct SearchCase {
    const char *name;
    FakeNode tree;
    std::string wheelTarget;            // empty: none
    std::vector<std::string> panTargets;
};

const SearchCase kSearchCases[] = {
    {"ShortContentFallsBackToTheFirstList",
     {"column", std::nullopt, {leaf("title"), leaf("list", kShort)}},
     "list",
     {}},
    {"AScrollableListWinsOverAnEarlierShortOne",
     {"column", std::nullopt, {leaf("chips", kShort), leaf("body", kScrolls)}},
     "body",
     {"body"}},
    {"ParentBeforeItsChildrenDepthFirst",
     {"column", std::nullopt, {{"pane", std::nullopt, {leaf("deep", kScrolls)}}, leaf("later", kScrolls)}},
     "deep",
     {"deep", "later"}},
    {"TheWheelDoesNotEnterAScrollableList",
     {"column", std::nullopt, {{"outer", kScrolls, {leaf("inner", kScrolls)}}, leaf("sibling", kScrolls)}},
     "outer",
     {"outer", "inner", "sibling"}},
    {"AListNotYetLaidOutCannotScroll",
     {"column", std::nullopt, {leaf("pending", kNotLaidOut), leaf("ready", kScrolls)}},
     "ready",
     {"ready"}},
    {"NoListAtAll", {"column", std::nullopt, {leaf("text"), {"row", std::nullopt, {leaf("icon")}}}}, "", {}},
};

class AppComponentsGutterSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(AppComponentsGutterSearch, FindsTheListsInWalkOrder) {
    const SearchCase &c = GetParam();
    const auto wheel = findWheelScrollTarget<const FakeNode *>(&c.tree, FakeAdapter{});
    EXPECT_EQ(wheel ? (*wheel)->name : std::string(), c.wheelTarget);
    std::vector<std::string> pan;
    for (const FakeNode *node : findPanScrollTargets<const FakeNode *>(&c.tree, FakeAdapter{})) pan.push_back(node->name);
    EXPECT_EQ(pan, c.panTargets);
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsGutterSearch, ::testing::ValuesIn(kSearchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Scrolling by an amount ----------------------------------------------------------------

struct ScrollByCase {
    const char *name;
    ScrollExtent extent;
    double amount;
    std::optional<double> target;
};

const ScrollByCase kScrollByCases[] = {
    {"MovesWithinTheExtents", {true, 0, 500, 100}, 50, 150.0},
    {"StopsExactlyAtTheMaximum", {true, 0, 500, 480}, 50, 500.0},
    {"StopsAtTheMinimum", {true, -4, 500, 10}, -50, -4.0},
    {"AtTheEndNothingMoves", {true, 0, 500, 500}, 20, std::nullopt},
    {"ContentShorterThanTheView", {true, 0, 0, 0}, 120, std::nullopt},
    {"ContentShorterWithANegativeMaximum", {true, 0, -200, 0}, 120, std::nullopt},
    {"ExtentsUnknown", {false, 0, 500, 0}, 50, std::nullopt},
    {"NoAmount", {true, 0, 500, 100}, 0, std::nullopt},
};

class AppComponentsGutterScrollBy : public ::testing::TestWithParam<ScrollByCase> {};

TEST_P(AppComponentsGutterScrollBy, ClampsToTheExtentsAndSkipsANoOp) {
    const ScrollByCase &c = GetParam();
    EXPECT_EQ(scrollTargetOffset(c.extent, c.amount), c.target);
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsGutterScrollBy, ::testing::ValuesIn(kScrollByCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Copied text of rendered Markdown ------------------------------------------------------

struct CopyCase {
    const char *name;
    QStringList pieces;
    std::optional<QString> copied;
};

const CopyCase kCopyCases[] = {
    {"BulletListKeepsOneLinePerItem", {"•", "First", "•", "Second"}, u"• First\n• Second"_qs},
    {"NumberedMarkerJoinsItsItem", {"Steps", "12.", "Boil water"}, u"Steps\n12. Boil water"_qs},
    {"DashAndStarMarkers", {"-", "a", "*", "b"}, u"- a\n* b"_qs},
    {"MarkerWithSurroundingSpaceKeepsIt", {"  -  ", "item"}, u"  -   item"_qs},
    {"MarkerWithANoBreakSpace", {u"\u00A0•"_qs, "item"}, u"\u00A0• item"_qs},
    // The marker's white space takes U+0085 (NEXT LINE) but not a zero-width space.
    {"MarkerWithANextLine", {u"\u0085•\u0085"_qs, "item"}, u"\u0085•\u0085 item"_qs},
    {"ZeroWidthSpaceMakesNoMarker", {u"\u200B•"_qs, "item"}, u"\u200B•\nitem"_qs},
    {"LoneMarkerEndsTheText", {"Para", "•"}, u"Para\n•"_qs},
    {"EmptyPiecesAreSkipped", {"A", "", "B"}, u"A\nB"_qs},
    {"TextThatOnlyStartsLikeAMarker", {"1.5", "kg", "-x", "y", "••", "z"}, u"1.5\nkg\n-x\ny\n••\nz"_qs},
    {"LetterWithFullStopIsNoMarker", {"a.", "b"}, u"a.\nb"_qs},
    {"NothingSelected", {"", ""}, std::nullopt},
    {"NoPieces", {}, std::nullopt},
};

class AppComponentsSelectionCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AppComponentsSelectionCopy, KeepsTheLineStructure) {
    const CopyCase &c = GetParam();
    EXPECT_EQ(joinSelectedPieces(c.pieces), c.copied);
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsSelectionCopy, ::testing::ValuesIn(kCopyCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
