/*
 * Clamps a jump to the list's range: from 950, a jump of 100 with maximum 1000 lands on 1000.
 */
#include "ui/controls/gutter_scroll.h"

#include <algorithm>

std::optional<double> scrollTargetOffset(const ScrollExtent &extent, double amount) {
    if (!extent.extentsKnown) return std::nullopt;
    const double target = std::clamp(extent.offset + amount, extent.minimum, std::max(extent.minimum, extent.maximum));
    if (target == extent.offset) return std::nullopt;
    return target;
}
