#pragma once

#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Two children on one line, the first against the start edge and the second against the end edge,
// centred on each other vertically; when they do not fit with the gap between them, the second moves
// below the first and stays against the end edge. It always takes the full width it is given.
namespace start_end_line {

struct Placement {
    QPointF start;
    QPointF end;
    qreal height = 0;
    bool stacked = false;
};
// Where the two children go in a line `width` wide; `rtl` mirrors them.
Placement place(QSizeF startSize, QSizeF endSize, qreal width, qreal gap, bool rtl);

}  // namespace start_end_line

class StartEndLine : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal gap READ gap WRITE setGap NOTIFY gapChanged)
    Q_PROPERTY(Qt::LayoutDirection layoutDirection READ layoutDirection WRITE setLayoutDirection NOTIFY layoutDirectionChanged)
    // The two children share one line (false: the end child sits below the start child).
    Q_PROPERTY(bool stacked READ stacked NOTIFY stackedChanged)
public:
    static constexpr qreal kGap = 8;

    explicit StartEndLine(QQuickItem *parent = nullptr);

    qreal gap() const { return gap_; }
    void setGap(qreal gap);
    Qt::LayoutDirection layoutDirection() const { return direction_; }
    void setLayoutDirection(Qt::LayoutDirection direction);
    bool stacked() const { return stacked_; }

signals:
    void gapChanged();
    void layoutDirectionChanged();
    void stackedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;

private:
    void watch(QQuickItem *child);
    void relayout();

    qreal gap_ = kGap;
    Qt::LayoutDirection direction_ = Qt::LeftToRight;
    bool stacked_ = false;
    bool laying_ = false;
};
