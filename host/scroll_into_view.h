#pragma once

// Scrolling an item into view, as a user does before pressing it: every vertical Flickable around
// it moves (within its content) until the item's centre lies inside it. Shared by the screenshot
// mode's presses and the test UI driver; Qt Quick only.
#include <QQuickItem>
#include <QVariant>

#include <algorithm>

// Answers whether a Flickable moved.
inline bool scrollIntoView(QQuickItem *item) {
    bool moved = false;
    for (QQuickItem *up = item ? item->parentItem() : nullptr; up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable")) continue;
        const qreal centre = up->mapFromItem(item, QPointF(item->width() / 2, item->height() / 2)).y();
        const qreal height = up->height();
        if (centre >= 0 && centre <= height) continue;
        const qreal contentY = up->property("contentY").toReal();
        const qreal originY = up->property("originY").toReal();
        const qreal last = std::max(originY, originY + up->property("contentHeight").toReal() - height);
        const qreal target = std::clamp(contentY + centre - height / 2, originY, last);
        if (target == contentY) continue;
        up->setProperty("contentY", target);
        moved = true;
    }
    return moved;
}
