/*
 * Turns wheel and trackpad events that reach this item into a new contentY on a vertical Flickable
 * found by walking the item tree from here. wheelEvent sorts each event into a pan or a notched
 * wheel. The two paths differ in how they pick a target and when they accept the event, then meet
 * in scrollBy. Nothing is remembered between events: the extent is read afresh for each scroll.
 */
#include "ui/controls/gutter_scroll_forwarder.h"

#include <QGuiApplication>
#include <QInputDevice>
#include <QStyleHints>
#include <QWheelEvent>

namespace {

// Walks the item tree: children in their declaration order.
struct ItemTreeAdapter {
    std::vector<QQuickItem *> children(QQuickItem *item) const {
        const auto list = item->childItems();
        return {list.begin(), list.end()};
    }
    std::optional<ScrollExtent> scrollable(QQuickItem *item) const {
        return GutterScrollForwarder::scrollExtentOf(item);
    }
};

bool isVerticalFlickable(const QQuickItem *item) {
    if (!item->inherits("QQuickFlickable")) return false;
    // A list view scrolls along its orientation.
    const QVariant orientation = item->property("orientation");
    // A plain Flickable has no orientation property, so the variant is invalid there and the
    // direction decides below.
    if (orientation.isValid()) return orientation.toInt() == Qt::Vertical;
    // Flickable.flickableDirection: AutoFlickDirection 0, HorizontalFlick 1, VerticalFlick 2,
    // HorizontalAndVerticalFlick 3. Auto counts as vertical unless only the width overflows.
    switch (item->property("flickableDirection").toInt()) {
    case 1:
        return false;
    case 2:
    case 3:
        return true;
    default: {
        // Content 800 wide in a 400 wide item, with its height fitting, is horizontal. Content
        // that overflows neither way still counts as vertical.
        const bool wide = item->property("contentWidth").toDouble() > item->width();
        const bool tall = item->property("contentHeight").toDouble() > item->height();
        return !(wide && !tall);
    }
    }
}

bool isPan(const QWheelEvent *event) {
    // A notched mouse wheel reports no phase. The device type below catches touchpads whose events
    // carry none either.
    if (event->phase() != Qt::NoScrollPhase) return true;
    const QInputDevice *device = event->device();
    return device && device->type() == QInputDevice::DeviceType::TouchPad;
}

}  // namespace

GutterScrollForwarder::GutterScrollForwarder(QQuickItem *parent) : QQuickItem(parent) {}

std::optional<ScrollExtent> GutterScrollForwarder::scrollExtentOf(const QQuickItem *item) {
    if (!item || !isVerticalFlickable(item)) return std::nullopt;
    ScrollExtent extent;
    // Before layout the height is 0, and the maximum below would be too large by the height still
    // to come.
    extent.extentsKnown = item->height() > 0;
    const double origin = item->property("originY").toDouble();
    // With origin 0, margins 10 and 20, content 1000 and height 400, contentY runs from -10 to
    // 620. Content shorter than the item can put the maximum below the minimum.
    extent.minimum = origin - item->property("topMargin").toDouble();
    extent.maximum = origin + item->property("contentHeight").toDouble() + item->property("bottomMargin").toDouble() -
                     item->height();
    extent.offset = item->property("contentY").toDouble();
    return extent;
}

void GutterScrollForwarder::wheelEvent(QWheelEvent *event) {
    const bool handled = isPan(event) ? forwardPan(event) : forwardWheel(event);
    // An event left unaccepted goes on to the items behind this one.
    event->setAccepted(handled);
}

bool GutterScrollForwarder::forwardWheel(QWheelEvent *event) {
    // The wheel event is claimed here once no inner list took it, whether or not anything moves.
    const auto target = findWheelScrollTarget<QQuickItem *>(this, ItemTreeAdapter{});
    if (!target) return true;
    double amount = 0;
    if (!event->pixelDelta().isNull()) {
        // Qt's delta is positive when scrolling up, while contentY grows downwards, hence the
        // minus.
        amount = -event->pixelDelta().y();
    } else {
        const int lines = QGuiApplication::styleHints()->wheelScrollLines();
        // One notch is 120 units: a delta of -120 at 3 lines per notch moves 60 pixels down.
        amount = -event->angleDelta().y() / 120.0 * lines * kWheelLinePixels;
    }
    scrollBy(*target, amount);
    return true;
}

bool GutterScrollForwarder::forwardPan(QWheelEvent *event) {
    const auto targets = findPanScrollTargets<QQuickItem *>(this, ItemTreeAdapter{});
    if (targets.empty()) return false;
    // Every candidate is tested before anything moves, not just the first, which is the one that
    // would scroll.
    for (QQuickItem *candidate : targets) {
        // A list under the pointer scrolls itself; one without a laid-out box holds no point.
        if (candidate->width() <= 0 || candidate->height() <= 0) continue;
        const QPointF local = candidate->mapFromScene(event->scenePosition());
        if (local.x() >= 0 && local.y() >= 0 && local.x() < candidate->width() && local.y() < candidate->height())
            return false;
    }
    // The content follows the fingers.
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 8.0;
    scrollBy(targets.front(), -delta);
    return true;
}

bool GutterScrollForwarder::scrollBy(QQuickItem *item, double amount) {
    const auto extent = scrollExtentOf(item);
    if (!extent) return false;
    const auto target = scrollTargetOffset(*extent, amount);
    if (!target) return false;
    item->setProperty("contentY", *target);  // a jump, not an animation
    return true;
}
