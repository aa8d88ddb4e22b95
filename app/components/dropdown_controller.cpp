/*
 * Holds the state of a searchable dropdown: its items, the search query and whether it is open.
 * Each setter ignores an equal value and otherwise signals what changed. Opening goes through
 * toggle(), while picking an item and disabling the control both end in close(), which also clears
 * the query. Filtering and placement are computed on request by free functions fed from this
 * state.
 */
#include "components/dropdown_controller.h"

DropdownController::DropdownController(QObject *parent) : QObject(parent) { }

void DropdownController::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    emit enabledChanged();
    if (!enabled_) close();
}

void DropdownController::setQuery(const QString &query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    emit visibleChanged();
}

void DropdownController::setSearchTexts(const QStringList &texts) {
    if (searchTexts_ == texts) return;
    searchTexts_ = texts;
    emit itemsChanged();
    emit visibleChanged();
}

void DropdownController::setEnabledFlags(const QVariantList &flags) {
    if (enabledFlags_ == flags) return;
    enabledFlags_ = flags;
    emit itemsChanged();
}

void DropdownController::setAlwaysShownFlags(const QVariantList &flags) {
    if (alwaysShownFlags_ == flags) return;
    alwaysShownFlags_ = flags;
    emit itemsChanged();
    emit visibleChanged();
}

void DropdownController::setSearchThreshold(int threshold) {
    if (searchThreshold_ == threshold) return;
    searchThreshold_ = threshold;
    emit itemsChanged();
}

bool DropdownController::isItemEnabled(int index) const {
    if (index < 0 || index >= searchTexts_.size()) return false;
    // Items without a flag count as enabled: with three texts and the flags [false], index 0 is
    // disabled, 1 and 2 are enabled, and 3 is out of range.
    return index >= enabledFlags_.size() || enabledFlags_[index].toBool();
}

QVariantList DropdownController::visibleIndexes() const {
    std::vector<bool> always;
    for (const QVariant &v : alwaysShownFlags_) always.push_back(v.toBool());
    QVariantList out;
    // A query left over while the search field is hidden is ignored, so it can't hide items.
    for (int i : dropdownVisibleItems(searchTexts_, always, searchShown() ? query_ : QString())) out << i;
    return out;
}

bool DropdownController::noMatches() const {
    return searchShown() && !query_.isEmpty() && visibleIndexes().isEmpty();
}

void DropdownController::toggle() {
    if (!enabled_) return;
    if (open_) {
        close();
        return;
    }
    open_ = true;
    emit openChanged();
    if (searchShown()) emit searchFocusRequested();
}

void DropdownController::close() {
    if (!open_) return;
    // Cleared before setQuery(), so listeners to queryChanged already see the dropdown as closed.
    open_ = false;
    setQuery(QString());
    emit openChanged();
}

void DropdownController::pick(int index) {
    if (!open_) return;
    const bool enabled = isItemEnabled(index);
    // A disabled or out-of-range index emits nothing, yet the dropdown still closes.
    if (enabled) emit picked(index);
    close();
}

QVariantMap DropdownController::place(double windowHeight, double fieldTop, double fieldHeight, double bottomInset,
                                      double safeTop, double safeBottom) const {
    DropdownGeometry g;
    g.windowHeight = windowHeight;
    g.fieldTop = fieldTop;
    g.fieldHeight = fieldHeight;
    g.bottomInset = bottomInset;
    g.safeTop = safeTop;
    g.safeBottom = safeBottom;
    // Counts the whole list, not the filtered one, so typing doesn't change this input.
    g.itemCount = int(searchTexts_.size());
    g.searchShown = searchShown();
    const DropdownPlacement p = placeDropdown(g);
    return {{"above", p.above}, {"maxHeight", p.maxHeight}, {"estimatedHeight", p.estimatedHeight}};
}
