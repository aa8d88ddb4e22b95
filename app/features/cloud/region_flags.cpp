/*
 * Computes each flag as an ordered list of filled shapes and paints the one picked by a region
 * string. List order is paint order: the field or stripes come first, then the canton, then the
 * stars, so a later shape covers an earlier one. Each paint builds the list anew from the item's
 * current size, so a resize leaves no stale geometry behind.
 */
#include "features/cloud/region_flags.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace region_flags {

namespace {

// Angles are in degrees and y grows downwards, so they run clockwise: -90 is straight up and 0
// points right.
QPointF polar(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a)};
}

Shape starShape(QPointF centre, double radius, QColor colour) {
    Shape s;
    s.star = true;
    s.centre = centre;
    s.outerRadius = radius;
    s.polygon = star(centre, radius);
    s.colour = colour;
    return s;
}

Shape rectShape(QRectF rect, QColor colour) {
    Shape s;
    s.rect = rect;
    s.colour = colour;
    return s;
}

}  // namespace

QPolygonF star(QPointF centre, double outerRadius) {
    QPolygonF out;
    for (int k = 0; k < 5; ++k) {
        out << polar(centre, outerRadius, -90.0 + 72.0 * k);
        out << polar(centre, 0.4 * outerRadius, -54.0 + 72.0 * k);
    }
    return out;
}

std::vector<Shape> euFlag(double width, double height) {
    std::vector<Shape> out;
    out.push_back(rectShape(QRectF(0, 0, width, height), QColor(0x00, 0x33, 0x99)));
    const QPointF centre(width / 2, height / 2);
    // Ring and stars scale with the height; the width just moves the centre. At height 25 the ring
    // radius is 8.5 and the star radius 2, so neighbours, about 4.4 apart, do not touch.
    for (int i = 0; i < 12; ++i)
        out.push_back(starShape(polar(centre, 0.34 * height, 30.0 * i - 90.0), 0.08 * height, QColor(0xFF, 0xCC, 0x00)));
    return out;
}

std::vector<Shape> usFlag(double width, double height) {
    std::vector<Shape> out;
    const double s = height / 13;
    for (int i = 0; i < 13; ++i)
        out.push_back(rectShape(QRectF(0, i * s, width, s), i % 2 == 0 ? QColor(0xB2, 0x22, 0x34) : QColor(Qt::white)));
    const double cantonWidth = 0.4 * width;
    out.push_back(rectShape(QRectF(0, 0, cantonWidth, 7 * s), QColor(0x3C, 0x3B, 0x6E)));
    const double u = cantonWidth / 12;
    const double v = 7 * s / 10;
    const double r = 0.45 * std::min(u, v);
    for (int j = 1; j <= 9; ++j) {
        const bool odd = j % 2 == 1;
        for (int k = 0; k < (odd ? 6 : 5); ++k) {
            // Odd rows use columns 1, 3 up to 11 and even rows 2, 4 up to 10, which staggers them:
            // 5 * 6 + 4 * 5 = 50 stars.
            const double x = odd ? (2 * k + 1) * u : (2 * k + 2) * u;
            out.push_back(starShape(QPointF(x, j * v), r, QColor(Qt::white)));
        }
    }
    return out;
}

}  // namespace region_flags

RegionFlagIcon::RegionFlagIcon(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(36, 25);
}

void RegionFlagIcon::setRegion(const QString &region) {
    if (region == region_) return;
    region_ = region;
    emit regionChanged();
    update();
}

void RegionFlagIcon::paint(QPainter *painter) {
    std::vector<region_flags::Shape> shapes;
    if (region_ == QLatin1String("eu")) shapes = region_flags::euFlag(width(), height());
    else if (region_ == QLatin1String("us")) shapes = region_flags::usFlag(width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (const region_flags::Shape &shape : shapes) {
        painter->setBrush(shape.colour);
        if (shape.star) painter->drawPolygon(shape.polygon);
        else painter->drawRect(shape.rect);
    }
}
