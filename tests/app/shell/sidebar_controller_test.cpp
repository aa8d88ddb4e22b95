// The sidebar: sharing the section area's height, the resize drag's collapse and expand rules,
// the stored choices (in request order, wrongly typed values read as defaults).
#include "shell/sidebar_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/serial_queue.h"

#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct AllocationCase {
    const char *name;
    QList<double> desired;
    double available;
    QList<double> heights;
};

class AppControllersSidebarAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AppControllersSidebarAllocation, GivesSmallWishesInFullAndSplitsTheRest) {
    EXPECT_EQ(allocateSidebarSectionHeights(GetParam().desired, GetParam().available), GetParam().heights);
}

INSTANTIATE_TEST_SUITE_P(
    AppControllers, AppControllersSidebarAllocation,
    ::testing::Values(AllocationCase{"one_small_one_big", {100, 500, 0}, 300, {100, 200, 0}},
                      AllocationCase{"all_fit", {100, 500, 0}, 700, {100, 500, 0}},
                      AllocationCase{"nothing_to_share", {100, 500, 0}, 0, {0, 0, 0}},
                      AllocationCase{"negative", {100}, -5, {0}},
                      AllocationCase{"two_big", {500, 500}, 300, {150, 150}},
                      AllocationCase{"none", {}, 300, {}},
                      AllocationCase{"cascade", {50, 120, 400}, 400, {50, 120, 230}}),
    [](const auto &info) { return std::string(info.param.name); });

class SidebarFixture : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }
    // Lets the queued preference writes run.
    void flush(SidebarController &s) {
        for (int i = 0; i < 50 && s.pendingWrites() > 0; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(s.pendingWrites(), 0);
    }
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
};

struct DragCase {
    const char *name;
    bool expanded;
    QList<double> moves;  // from the sidebar's width (expanded) or the rail's 88
    double widthDuring;   // after the moves, before the end
    bool expandedAfter;
    double widthAfter;
    std::optional<bool> storedExpanded;
    std::optional<double> storedWidth;
};

class AppControllersSidebarDrag : public SidebarFixture, public ::testing::WithParamInterface<DragCase> {};

TEST_P(AppControllersSidebarDrag, EndsByKeepingCollapsingOrExpanding) {
    const DragCase &c = GetParam();
    prefs_->setBool(SidebarController::kExpandedKey, c.expanded);
    SidebarController sidebar;
    sidebar.load();
    for (double dx : c.moves) sidebar.dragUpdate(dx);
    EXPECT_DOUBLE_EQ(sidebar.width(), c.widthDuring);
    sidebar.dragEnd();
    flush(sidebar);
    EXPECT_EQ(sidebar.expanded(), c.expandedAfter);
    EXPECT_DOUBLE_EQ(sidebar.width(), c.widthAfter);
    EXPECT_EQ(prefs_->getBool(SidebarController::kExpandedKey), c.storedExpanded.value_or(c.expanded));
    EXPECT_EQ(prefs_->getDouble(SidebarController::kWidthKey), c.storedWidth);
}

INSTANTIATE_TEST_SUITE_P(
    AppControllers, AppControllersSidebarDrag,
    ::testing::Values(
        DragCase{"widen", true, {30, 20}, 310, true, 310, std::nullopt, 310.0},
        DragCase{"clamped_while_dragging", true, {-80}, 200, true, 200, std::nullopt, 200.0},
        DragCase{"end_at_150_keeps", true, {-110}, 200, true, 200, std::nullopt, 200.0},
        DragCase{"end_below_150_collapses_and_restores", true, {-60, -60}, 200, false, 260, false, std::nullopt},
        DragCase{"rail_to_150_stays", false, {62}, 260, false, 260, std::nullopt, std::nullopt},
        DragCase{"rail_past_150_expands_at_stored_width", false, {40, 23}, 260, true, 260, true, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

using AppControllersSidebar = SidebarFixture;

TEST_F(AppControllersSidebar, SectionTogglesStoreTheClosedNamesInOrder) {
    SidebarController sidebar;
    sidebar.toggleSection(SidebarSection::Topics);
    flush(sidebar);
    EXPECT_EQ(prefs_->getStringList(SidebarController::kClosedSectionsKey), QStringList{"topics"});
    sidebar.toggleSection(SidebarSection::Highlights);
    sidebar.toggleSection(SidebarSection::Topics);
    flush(sidebar);
    EXPECT_EQ(prefs_->getStringList(SidebarController::kClosedSectionsKey), QStringList{"highlights"});
    EXPECT_EQ(sidebar.openSectionNames(), (QStringList{"sessions", "topics"}));
}

TEST_F(AppControllersSidebar, TwoQuickTogglesLandInRequestOrder) {
    SidebarController sidebar;
    sidebar.toggleExpanded();
    sidebar.toggleExpanded();
    sidebar.toggleExpanded();
    flush(sidebar);
    EXPECT_EQ(prefs_->getBool(SidebarController::kExpandedKey), true);
}

TEST_F(AppControllersSidebar, WronglyTypedPreferencesReadAsDefaults) {
    prefs_->setString(SidebarController::kExpandedKey, "yes");
    prefs_->setString(SidebarController::kWidthKey, "wide");
    prefs_->setString(SidebarController::kClosedSectionsKey, "topics");
    SidebarController sidebar;
    sidebar.load();
    EXPECT_FALSE(sidebar.expanded());
    EXPECT_DOUBLE_EQ(sidebar.width(), 260);
    EXPECT_EQ(sidebar.openSectionNames().size(), 3);

    prefs_->setInt(SidebarController::kWidthKey, 900);
    prefs_->setStringList(SidebarController::kClosedSectionsKey, {"bogus", "highlights"});
    sidebar.load();
    EXPECT_DOUBLE_EQ(sidebar.width(), 340);
    EXPECT_EQ(sidebar.openSectionNames(), (QStringList{"sessions", "topics"}));
}

TEST_F(AppControllersSidebar, SectionHeightsLeaveClosedAndEmptySectionsOut) {
    SidebarController sidebar;
    // 120 sessions offer 50 rows and "View all"; topics closed; no highlights.
    sidebar.toggleSection(SidebarSection::Topics);
    const QList<double> h = sidebar.sectionHeights(600, {120, 10, 0});
    EXPECT_DOUBLE_EQ(h[1], 0);
    EXPECT_DOUBLE_EQ(h[2], 0);
    EXPECT_DOUBLE_EQ(h[0], 600 - (3 * 40 + 8 + 16));  // less than the 51 rows it wishes for
}

}  // namespace

namespace {

TEST(AppControllersSidebarAccount, InitialsTakeOneCharacterOfTheFirstTwoWords) {
    const std::pair<QString, QString> cases[] = {
        {"north star", "NS"},
        {"personal", "P"},
        {"  ada   byron lovelace ", "AB"},
        {"   ", "?"},
        {"", "?"},
        {QString::fromUtf8("e\u0301mile zola"), QString::fromUtf8("E\u0301Z")},  // a letter with a combining accent stays whole
        {QString::fromUtf8("\U0001F469\u200D\U0001F4BB dev"), QString::fromUtf8("\U0001F469\u200D\U0001F4BBD")},
    };
    for (const auto &[name, initials] : cases) EXPECT_EQ(SidebarController::initialsOf(name), initials) << name.toStdString();
}

TEST(AppControllersSidebarAccount, TheAvatarColoursFollowTheTheme) {
    const QColor base = QColor::fromRgba(SidebarController::kAccountTint);
    const auto dark = SidebarController::accountTint(base, true);
    const auto light = SidebarController::accountTint(base, false);
    EXPECT_EQ(dark.foreground.rgba(), 0xFFFAC59Fu);
    EXPECT_EQ(dark.background.rgba(), 0xFF412816u);
    EXPECT_EQ(dark.border.rgba(), 0x73F58534u);
    EXPECT_EQ(light.foreground.rgba(), 0xFFF47C24u);
    EXPECT_EQ(light.background.rgba(), 0xFFFBEEE4u);
    EXPECT_EQ(light.border.rgba(), 0x4DF58534u);
}

}  // namespace
