// The expanded sidebar's highlight rows: list order, at most the row limit, open only while the
// highlights page shows the selected highlight; "View all" shows the page with none selected.
#include "shell/shell_services.h"
#include "shell/sidebar_highlight_list.h"

#include "features/highlights/highlight_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

Highlight highlight(std::optional<QString> id, QString title) {
    Highlight h;
    h.localId = std::move(id);
    h.title = std::move(title);
    return h;
}

TEST(AppComponentsSidebarHighlightRows, OrderLimitAndOpenRow) {
    const std::vector<Highlight> list = {highlight("3", "Newest"), highlight(std::nullopt, "From the cloud"), highlight("1", "Oldest")};
    struct Case {
        const char *name;
        std::optional<Highlight> selected;
        bool sectionSelected;
        int maxRows;
        std::vector<SidebarHighlightRow> want;
    };
    const Case cases[] = {
        {"nothing_selected", std::nullopt, true, 50, {{"3", "Newest", false}, {"", "From the cloud", false}, {"1", "Oldest", false}}},
        {"selected_on_its_page", list[2], true, 50, {{"3", "Newest", false}, {"", "From the cloud", false}, {"1", "Oldest", true}}},
        {"selected_on_another_page", list[2], false, 50, {{"3", "Newest", false}, {"", "From the cloud", false}, {"1", "Oldest", false}}},
        {"a_row_without_id_is_never_open", list[1], true, 50, {{"3", "Newest", false}, {"", "From the cloud", false}, {"1", "Oldest", false}}},
        {"limited", std::nullopt, true, 2, {{"3", "Newest", false}, {"", "From the cloud", false}}},
    };
    for (const Case &c : cases) EXPECT_EQ(sidebarHighlightRows(list, c.selected, c.sectionSelected, c.maxRows), c.want) << c.name;
}

TEST(AppComponentsSidebarHighlightRows, ViewAllShowsThePageWithNothingSelected) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    registry().removeAll();
    auto *dashboard = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>()));
    auto *store = ShellServicesHost::app().name(&ShellServices::highlights, registry().put(std::make_unique<HighlightController>()));
    store->setSelectedHighlight(highlight("3", "Newest"));
    SidebarHighlightList list;
    list.setSectionSelected(true);
    EXPECT_TRUE(list.hasSelection());
    list.tap(0);  // no such row: nothing happens
    EXPECT_NE(dashboard->navigationIndex(), DashboardController::Highlights);
    list.showSection();
    EXPECT_EQ(dashboard->navigationIndex(), DashboardController::Highlights);
    EXPECT_FALSE(store->selectedHighlight());
    EXPECT_FALSE(list.hasSelection());
    registry().removeAll();
    PreferencesStore::setInstance(nullptr);
}

}  // namespace
