/*
 * Listens to one window's focus changes and scrolls the lists around the focused item. Entering a
 * window moves the subscription there, and each focus change walks up the item's parents, asking
 * focusScrollOffset for a new offset per list. Only the offset arithmetic is free of Qt Quick
 * items.
 */
#include "ui/controls/focus_in_view.h"

#include <QQuickWindow>

#include <algorithm>

std::optional<double> focusScrollOffset(double offset, double viewHeight, double scrollStart, double scrollEnd, double itemTop,
                                        double itemHeight, double margin) {
    const double minimum = scrollStart;
    // Content shorter than the view would put the maximum below the minimum, which std::clamp does
    // not allow, so the range shrinks to the start.
    const double maximum = std::max(minimum, scrollEnd - viewHeight);
    double target = offset;
    // With offset 100, a view of 300 and margin 12, an item at 380 to 420 needs 432 visible but
    // the view ends at 400, so the target is 132.
    if (itemTop - margin < offset) target = itemTop - margin;
    else if (itemTop + itemHeight + margin > offset + viewHeight) target = itemTop + itemHeight + margin - viewHeight;
    target = std::clamp(target, minimum, maximum);
    if (target == offset) return std::nullopt;
    return target;
}

FocusInView::FocusInView(QQuickItem *parent) : QQuickItem(parent) {}

FocusInView::~FocusInView() { QObject::disconnect(connection_); }

void FocusInView::itemChange(ItemChange change, const ItemChangeData &value) {
    if (change == ItemSceneChange) follow(value.window);
    QQuickItem::itemChange(change, value);
}

void FocusInView::follow(QQuickWindow *window) {
    // Dropped first, so that a former window no longer triggers reveal; a null window leaves
    // nothing connected.
    QObject::disconnect(connection_);
    window_ = window;
    if (window) connection_ = connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusInView::reveal);
}

void FocusInView::reveal() {
    QQuickItem *focused = window_ ? window_->activeFocusItem() : nullptr;
    if (!focused) return;
    // Every scrolling list around the item, innermost first.
    for (QQuickItem *list = focused->parentItem(); list; list = list->parentItem()) {
        if (!list->inherits("QQuickFlickable")) continue;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        const double viewHeight = list->height();
        const double contentHeight = list->property("contentHeight").toDouble();
        // A list's content need not start at 0: a ListView's header lies above its first row
        // (originY < 0), and the margins widen the range on both ends.
        const double start = list->property("originY").toDouble() - list->property("topMargin").toDouble();
        const double end = list->property("originY").toDouble() + contentHeight + list->property("bottomMargin").toDouble();
        if (!content || viewHeight <= 0 || end - start <= viewHeight) continue;
        // Measured in content coordinates, which do not shift with this list's own offset; an
        // outer list sees the item where the inner scroll has just put it.
        const QRectF box = focused->mapRectToItem(content, QRectF(0, 0, focused->width(), focused->height()));
        const double offset = list->property("contentY").toDouble();
        if (const auto target = focusScrollOffset(offset, viewHeight, start, end, box.top(), box.height(), 12))
            list->setProperty("contentY", *target);
    }
}
