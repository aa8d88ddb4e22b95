#pragma once

// The EU and US flags of the data-region choice, drawn as filled shapes at any size: the
// geometry is a pure function so that tests read it, and RegionFlagIcon paints it.

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace region_flags {

// One filled shape: a rectangle, or a star polygon when `star` is set.
struct Shape {
    QRectF rect;
    QPolygonF polygon;
    bool star = false;
    QPointF centre;  // the star's centre
    double outerRadius = 0;
    QColor colour;
};

// A five-pointed star pointing up: ten points alternating between the outer radius (angles
// −90 + 72k) and 0.4 of it (angles −54 + 72k), y growing downwards.
QPolygonF star(QPointF centre, double outerRadius);
// Blue field and twelve gold stars on a circle of radius 0.34 H, the first at the top.
std::vector<Shape> euFlag(double width, double height);
// Thirteen stripes (red at both ends), the canton 0.4 W by 7 stripes, and 50 white stars in nine
// rows of six and five.
std::vector<Shape> usFlag(double width, double height);

}  // namespace region_flags

class RegionFlagIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // "eu" or "us"; anything else paints nothing.
    Q_PROPERTY(QString region READ region WRITE setRegion NOTIFY regionChanged)
public:
    explicit RegionFlagIcon(QQuickItem *parent = nullptr);
    QString region() const { return region_; }
    void setRegion(const QString &region);
    void paint(QPainter *painter) override;

signals:
    void regionChanged();

private:
    QString region_;
};
