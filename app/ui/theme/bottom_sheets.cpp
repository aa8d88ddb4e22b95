/*
 * Keeps one rectangle per shown sheet and answers how far down free space reaches above them.
 * Every real change raises the revision and then signals, so bindings ask again.
 */
#include "ui/theme/bottom_sheets.h"

#include <algorithm>

void BottomSheets::cover(QObject *sheet, QRectF area) {
    if (!sheet) return;
    const auto it = std::find_if(sheets_.begin(), sheets_.end(), [sheet](const Sheet &s) { return s.owner == sheet; });
    if (area.isEmpty()) {
        if (it == sheets_.end()) return;
        sheets_.erase(it);
    } else if (it != sheets_.end()) {
        if (it->area == area) return;
        it->area = area;
    } else {
        sheets_.push_back({sheet, area});
        // A sheet hidden and shown again gets here twice; the unique connection keeps its
        // destruction from being handled twice.
        connect(sheet, &QObject::destroyed, this, &BottomSheets::forgetDestroyed, Qt::UniqueConnection);
    }
    ++revision_;
    emit changed();
}

double BottomSheets::freeBottom(double left, double right, double bottom) const {
    double free = bottom;
    // Sheets that only touch an edge of the range don't count.
    for (const Sheet &s : sheets_)
        if (s.owner && s.area.left() < right && s.area.right() > left) free = std::min(free, s.area.top());
    return free;
}

void BottomSheets::forgetDestroyed() {
    if (std::erase_if(sheets_, [](const Sheet &s) { return !s.owner; }) == 0) return;
    ++revision_;
    emit changed();
}
