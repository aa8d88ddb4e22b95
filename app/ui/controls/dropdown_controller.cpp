/*
 * Holds a dropdown's state and keeps the keyboard's current item valid as the query, items and
 * flags change. Setters return early on equal values, then emit their signals and, where the
 * change can affect the current item, call keepCurrentValid. Filtering and geometry are delegated
 * to the placement functions. Indexes always refer to the full item list, not to visible rows;
 * moveCurrent converts between the two.
 */
#include "ui/controls/dropdown_controller.h"

#include <QJSValue>

#include <cstdlib>

namespace {

// A value as it came from QML: script objects arrive wrapped and are read as plain variants
// (records as maps, dates as date-times, arrays as lists).
QVariant plainValue(const QVariant &v) {
    if (v.metaType() == QMetaType::fromType<QJSValue>()) return v.value<QJSValue>().toVariant();
    return v;
}

}  // namespace

DropdownController::DropdownController(QObject *parent) : QObject(parent) { }

void DropdownController::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    emit enabledChanged();
    // Disabling an open field also closes its list, after enabledChanged has been emitted.
    if (!enabled_) close();
}

void DropdownController::setQuery(const QString &query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    emit visibleChanged();
    keepCurrentValid();
}

void DropdownController::setSelectedIndex(int index) {
    if (selectedIndex_ == index) return;
    selectedIndex_ = index;
    emit selectedIndexChanged();
}

void DropdownController::setCurrentIndex(int index) {
    if (currentIndex_ == index) return;
    currentIndex_ = index;
    emit currentIndexChanged();
}

void DropdownController::resetCurrent() {
    const QVariantList visible = visibleIndexes();
    if (visible.contains(QVariant(selectedIndex_)) && isItemEnabled(selectedIndex_)) {
        setCurrentIndex(selectedIndex_);
        return;
    }
    for (const QVariant &v : visible) {
        if (isItemEnabled(v.toInt())) {
            setCurrentIndex(v.toInt());
            return;
        }
    }
    setCurrentIndex(-1);
}

void DropdownController::keepCurrentValid() {
    // A closed list has no current item, so changes made then must not select one.
    if (!open_) return;
    if (visibleIndexes().contains(QVariant(currentIndex_)) && isItemEnabled(currentIndex_)) return;
    resetCurrent();
}

bool DropdownController::sameValue(const QVariant &a, const QVariant &b) {
    const QVariant x = plainValue(a), y = plainValue(b);
    const bool xEmpty = !x.isValid() || x.isNull(), yEmpty = !y.isValid() || y.isNull();
    // Null and undefined equal each other but nothing else; deciding this first keeps QVariant's
    // converting comparison away from empty values.
    if (xEmpty || yEmpty) return xEmpty && yEmpty;
    return x == y;
}

int DropdownController::indexOfValue(const QVariantList &items, const QVariant &value) {
    for (qsizetype i = 0; i < items.size(); ++i)
        if (sameValue(items[i], value)) return int(i);
    return -1;
}

void DropdownController::moveCurrent(int step) {
    if (!open_ || step == 0) return;
    const QVariantList visible = visibleIndexes();
    const int dir = step > 0 ? 1 : -1;
    int pos = int(visible.indexOf(QVariant(currentIndex_)));
    // When the current item is not visible, the start lies just outside the list, so the first
    // step down reaches row 0 and the first step up the last row.
    if (pos < 0) pos = dir > 0 ? -1 : int(visible.size());
    for (int moved = 0, i = pos + dir; i >= 0 && i < visible.size(); i += dir) {
        if (!isItemEnabled(visible[i].toInt())) continue;
        // pos moves only onto enabled rows. From row 0 with row 1 disabled, a step of 3 visits
        // rows 2, 3 and 4; if the rows run out sooner, the last enabled one reached is kept.
        pos = i;
        if (++moved == std::abs(step)) break;
    }
    // Still out of range when the search began outside the list and met no enabled row; the
    // current item then stays as it is.
    if (pos >= 0 && pos < visible.size()) setCurrentIndex(visible[pos].toInt());
}

void DropdownController::pickCurrent() {
    if (open_ && currentIndex_ >= 0) pick(currentIndex_);
}

void DropdownController::setSearchTexts(const QStringList &texts) {
    if (searchTexts_ == texts) return;
    searchTexts_ = texts;
    emit itemsChanged();
    emit visibleChanged();
    keepCurrentValid();
}

void DropdownController::setEnabledFlags(const QVariantList &flags) {
    if (enabledFlags_ == flags) return;
    enabledFlags_ = flags;
    emit itemsChanged();
    // Flags do not affect which rows are visible, so visibleChanged is not emitted, but the
    // current item may have just become disabled.
    keepCurrentValid();
}

void DropdownController::setAlwaysShownFlags(const QVariantList &flags) {
    if (alwaysShownFlags_ == flags) return;
    alwaysShownFlags_ = flags;
    emit itemsChanged();
    emit visibleChanged();
    keepCurrentValid();
}

void DropdownController::setSearchThreshold(int threshold) {
    if (searchThreshold_ == threshold) return;
    searchThreshold_ = threshold;
    emit itemsChanged();
}

bool DropdownController::isItemEnabled(int index) const {
    // Rejects -1 too, so an unset selection or current item never counts as enabled.
    if (index < 0 || index >= searchTexts_.size()) return false;
    return index >= enabledFlags_.size() || enabledFlags_[index].toBool();
}

QVariantList DropdownController::visibleIndexes() const {
    std::vector<bool> always;
    for (const QVariant &v : alwaysShownFlags_) always.push_back(v.toBool());
    QVariantList out;
    // The query filters only while the search box is shown; otherwise a leftover query would hide
    // rows with no box in which to clear it.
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
    // The current item is set before openChanged, so handlers of that signal already see where the
    // keyboard starts.
    resetCurrent();
    emit openChanged();
    if (searchShown()) emit searchFocusRequested();
}

void DropdownController::close() {
    if (!open_) return;
    // Cleared before the query is reset: setQuery calls keepCurrentValid, which would otherwise
    // choose a new current item just before it is set to -1. It also makes a nested close() return
    // at once.
    open_ = false;
    setQuery(QString());
    setCurrentIndex(-1);
    emit openChanged();
}

void DropdownController::pick(int index) {
    if (!open_) return;
    const bool enabled = isItemEnabled(index);
    // Emitted while the list is still open. If a handler closes the list itself, the close() below
    // does nothing.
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
    g.itemCount = int(searchTexts_.size());
    g.searchShown = searchShown();
    const DropdownPlacement p = placeDropdown(g);
    return {{"above", p.above}, {"maxHeight", p.maxHeight}, {"estimatedHeight", p.estimatedHeight}};
}
