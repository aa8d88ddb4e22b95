/*
 * Turns the highlight store's list and selection into the rows QML shows, and turns taps into a
 * page change and a new selection. bind() attaches to whichever store the services host currently
 * names, and that store's signals drive refresh(), which rebuilds the rows as a whole. Taps do not
 * edit the rows: the open mark follows once the store signals its new selection.
 */
#include "shell/sidebar_highlight_list.h"

#include "features/highlights/highlight_controller.h"
#include "shell/shell_services.h"
#include "shell/dashboard_controller.h"

#include <QVariantMap>

std::vector<SidebarHighlightRow> sidebarHighlightRows(const std::vector<Highlight> &highlights,
                                                      const std::optional<Highlight> &selected, bool sectionSelected,
                                                      int maxRows) {
    // A row is open only while the highlights page shows and it is the selected highlight (by id).
    const std::optional<QString> selectedId = sectionSelected && selected ? selected->localId : std::nullopt;
    std::vector<SidebarHighlightRow> rows;
    for (size_t i = 0; i < highlights.size() && int(i) < maxRows; ++i) {
        const Highlight &h = highlights[i];
        // Both ids must exist, so a highlight without a local id is never marked open, even if the
        // selected one has none either.
        rows.push_back({h.localId.value_or(QString()), h.title, selectedId && h.localId && *selectedId == *h.localId});
    }
    return rows;
}

SidebarHighlightList::SidebarHighlightList(QObject *parent) : QObject(parent) {
    connect(&ShellServicesHost::app(), &ShellServicesHost::changed, this, &SidebarHighlightList::bind);
    bind();
    refresh();
}

void SidebarHighlightList::bind() {
    HighlightController *store = ShellServicesHost::app().services().highlights;
    // The host signals for every service named, so most calls end here.
    if (store == store_) return;
    // An old store may still be alive; without this its signals would go on refreshing the list.
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &HighlightController::highlightsChanged, this, &SidebarHighlightList::refresh);
        connect(store_, &HighlightController::selectedHighlightChanged, this, &SidebarHighlightList::refresh);
    }
    refresh();
}

bool SidebarHighlightList::hasSelection() const { return store_ && store_->selectedHighlight().has_value(); }

void SidebarHighlightList::setSectionSelected(bool selected) {
    if (sectionSelected_ == selected) return;
    sectionSelected_ = selected;
    refresh();
}

void SidebarHighlightList::refresh() {
    QVariantList rows;
    if (store_) {
        for (const SidebarHighlightRow &row : sidebarHighlightRows(store_->highlights(), store_->selectedHighlight(), sectionSelected_, kMaxRows))
            rows << QVariantMap{{"id", row.id}, {"title", row.title}, {"open", row.open}};
    }
    rows_ = rows;
    // Emitted even when the rows are equal, because hasSelection and sectionSelected share this
    // signal.
    emit changed();
}

void SidebarHighlightList::tap(int index) {
    // Rows stop at kMaxRows while the store may hold more, so both limits are checked.
    if (!store_ || index < 0 || index >= kMaxRows || size_t(index) >= store_->highlights().size()) return;
    // A copy, so whatever the page change does to the store's list, the tapped highlight is the
    // one selected.
    const Highlight highlight = store_->highlights()[size_t(index)];
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(3);
    store_->setSelectedHighlight(highlight);
}

void SidebarHighlightList::showSection() {
    // The selection is cleared before the page switches, so the page does not come up with the old
    // highlight.
    if (store_) store_->setSelectedHighlight(std::nullopt);
    if (DashboardController *dashboard = ShellServicesHost::app().services().dashboard) dashboard->setNavigationIndex(3);
}
