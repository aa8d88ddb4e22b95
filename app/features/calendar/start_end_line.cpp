/*
 * Lays out an item's first two children by passing their implicit sizes to a pure placement
 * function and applying the result. Changes to the gap, direction, width, child list, or a child's
 * implicit size or visibility only request a polish, so several of them can share one pass in
 * updatePolish(). Completion of the component lays out at once.
 */
#include "features/calendar/start_end_line.h"

#include <algorithm>
#include <cmath>

namespace start_end_line {

// With widths 60 and 50 and a gap of 8, 118 is needed: a width of 118 keeps one line, 117 stacks.
// Heights 20 and 30 then give a height of 30 with the start child at top 5, or a stacked height of
// 58 with the end child at top 28.
Placement place(QSizeF startSize, QSizeF endSize, qreal width, qreal gap, bool rtl) {
    Placement p;
    const qreal needed = startSize.width() + gap + endSize.width();
    // A width that cannot be compared (NaN) stacks.
    p.stacked = !(needed <= width);
    qreal startTop = 0, endTop = 0;
    if (p.stacked) {
        endTop = startSize.height() + gap;
        p.height = startSize.height() + gap + endSize.height();
    } else {
        p.height = std::max(startSize.height(), endSize.height());
        startTop = (p.height - startSize.height()) / 2;
        endTop = (p.height - endSize.height()) / 2;
    }
    const qreal startLeft = rtl ? width - startSize.width() : 0;
    const qreal endLeft = rtl ? 0 : width - endSize.width();
    p.start = QPointF(startLeft, startTop);
    p.end = QPointF(endLeft, endTop);
    return p;
}

}  // namespace start_end_line

StartEndLine::StartEndLine(QQuickItem *parent) : QQuickItem(parent) {}

void StartEndLine::setGap(qreal gap) {
    if (qFuzzyCompare(gap_, gap)) return;
    gap_ = gap;
    emit gapChanged();
    polish();
}

void StartEndLine::setLayoutDirection(Qt::LayoutDirection direction) {
    if (direction_ == direction) return;
    direction_ = direction;
    emit layoutDirectionChanged();
    polish();
}

void StartEndLine::componentComplete() {
    QQuickItem::componentComplete();
    relayout();
}

void StartEndLine::itemChange(ItemChange change, const ItemChangeData &value) {
    if (change == ItemChildAddedChange && value.item) watch(value.item);
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void StartEndLine::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height is left out because relayout() itself drives it through the implicit height.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void StartEndLine::watch(QQuickItem *child) {
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void StartEndLine::updatePolish() { relayout(); }

void StartEndLine::relayout() {
    // The setters below emit signals synchronously; a nested call returns here.
    if (laying_) return;
    laying_ = true;
    const QList<QQuickItem *> children = childItems();
    QQuickItem *start = children.size() > 0 ? children[0] : nullptr;
    QQuickItem *end = children.size() > 1 ? children[1] : nullptr;
    const qreal available = width();
    // Each child gets its own width, at most the line's.
    const auto sizeOf = [available](QQuickItem *child) {
        if (!child || !child->isVisible()) return QSizeF(0, 0);
        // Before the line has a width, children keep their implicit width instead of shrinking to
        // 0.
        const qreal w = available > 0 ? std::min(child->implicitWidth(), available) : child->implicitWidth();
        return QSizeF(w, child->implicitHeight());
    };
    const QSizeF startSize = sizeOf(start), endSize = sizeOf(end);
    const start_end_line::Placement p =
        start_end_line::place(startSize, endSize, available, gap_, direction_ == Qt::RightToLeft);
    if (start) {
        // If the new width changes a child's implicit height, as with wrapping text, the watch()
        // connections request another pass.
        start->setSize(startSize);
        start->setPosition(p.start);
    }
    if (end) {
        end->setSize(endSize);
        end->setPosition(p.end);
    }
    // The widest it can ask for is both side by side; the height follows the width it has.
    const auto implicitOf = [](QQuickItem *child) { return child && child->isVisible() ? child->implicitWidth() : 0.0; };
    // Uses the uncapped widths: children of 300 and 50 ask for 358 even in a line of 200.
    setImplicitWidth(implicitOf(start) + gap_ + implicitOf(end));
    setImplicitHeight(p.height);
    if (stacked_ != p.stacked) {
        stacked_ = p.stacked;
        emit stackedChanged();
    }
    laying_ = false;
}
