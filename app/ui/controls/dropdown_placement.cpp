/*
 * Estimates the list's height from its item count, picks the side of the field to open on, and
 * filters items by query.
 */
#include "ui/controls/dropdown_placement.h"

#include <algorithm>

DropdownPlacement placeDropdown(const DropdownGeometry &g) {
    DropdownPlacement p;
    // Three items with search give 3 × 56 + 64 = 232; ten items reach the cap of 320.
    p.estimatedHeight = std::clamp(g.itemCount * kDropdownItemHeight + (g.searchShown ? kDropdownSearchHeight : 0.0),
                                   kDropdownMinHeight, kDropdownMaxHeight);
    p.roomBelow = std::max(0.0, g.windowHeight - g.bottomInset - g.safeBottom - (g.fieldTop + g.fieldHeight) -
                                    kDropdownEdgeMargin);
    p.roomAbove = std::max(0.0, g.fieldTop - g.safeTop - kDropdownEdgeMargin);
    // Below wins whenever the list fits there. If it fits on neither side, the roomier one is
    // taken, and a tie stays below.
    if (p.estimatedHeight <= p.roomBelow) p.above = false;
    else p.above = p.estimatedHeight <= p.roomAbove || p.roomAbove > p.roomBelow;
    // The minimum holds even when the chosen side has less room than that.
    p.maxHeight = std::clamp(p.above ? p.roomAbove : p.roomBelow, kDropdownMinHeight, kDropdownMaxHeight);
    return p;
}

bool dropdownShowsSearch(int itemCount, int searchThreshold) {
    return searchThreshold >= 0 && itemCount > searchThreshold;
}

std::vector<int> dropdownVisibleItems(const QStringList &searchTexts, const std::vector<bool> &alwaysShown,
                                      const QString &query) {
    std::vector<int> out;
    const QString q = query.toLower();
    for (int i = 0; i < searchTexts.size(); ++i) {
        const bool always = std::size_t(i) < alwaysShown.size() && alwaysShown[std::size_t(i)];
        if (q.isEmpty() || always || searchTexts[i].toLower().contains(q)) out.push_back(i);
    }
    return out;
}
