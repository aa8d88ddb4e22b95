#pragma once

// Where the open list of a dropdown goes: below or above its field, and how tall it may be.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct DropdownGeometry {
    double windowHeight = 0;
    double bottomInset = 0;       // space taken by an on-screen keyboard
    double safeTop = 0;
    double safeBottom = 0;
    double fieldTop = 0;          // in window coordinates
    double fieldHeight = 0;
    int itemCount = 0;            // all items, not only the visible ones
    bool searchShown = false;
};

struct DropdownPlacement {
    bool above = false;
    double maxHeight = 0;
    double estimatedHeight = 0;
    double roomAbove = 0;
    double roomBelow = 0;
};

inline constexpr double kDropdownItemHeight = 56;
inline constexpr double kDropdownSearchHeight = 64;
inline constexpr double kDropdownMinHeight = 35;
inline constexpr double kDropdownMaxHeight = 320;
inline constexpr double kDropdownEdgeMargin = 20;
inline constexpr double kDropdownGap = 4;

DropdownPlacement placeDropdown(const DropdownGeometry &g);

// Whether the search box is shown: a threshold is given and there are more items than it.
bool dropdownShowsSearch(int itemCount, int searchThreshold);

// Indexes of the items visible for `query` (case-insensitive substring of each item's search text;
// `alwaysShown[i]` keeps item i whatever the query). An empty query shows every item.
std::vector<int> dropdownVisibleItems(const QStringList &searchTexts, const std::vector<bool> &alwaysShown,
                                      const QString &query);
