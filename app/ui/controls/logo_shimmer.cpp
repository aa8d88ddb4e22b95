/*
 * Renders a logo into an off-screen layer, tints it there with a moving white gradient, and draws
 * the finished layer at the box's corner.
 */
#include "ui/controls/logo_shimmer.h"

#include <QPainter>

#include <cmath>

QLinearGradient logoShimmerGradient(const QRectF &box, double p) {
    // For a 200 wide box the shift runs from -300 at p = 0 through 0 at p = 0.5 to 300 at p = 1.
    const double shift = box.width() * (3.0 * p - 1.5);
    QLinearGradient gradient(box.topLeft() + QPointF(shift, 0), box.bottomRight() + QPointF(shift, 0));
    const auto white = [](double alpha) {
        QColor c(Qt::white);
        c.setAlphaF(float(alpha));
        return c;
    };
    // The outer stops are fully transparent and the gradient pads with them, so pixels beyond the
    // band stay untinted.
    gradient.setColorAt(0.3, white(0));
    gradient.setColorAt(0.42, white(0.4));
    gradient.setColorAt(0.5, white(0.6));
    gradient.setColorAt(0.58, white(0.4));
    gradient.setColorAt(0.7, white(0));
    return gradient;
}

void paintLogoShimmer(QPainter &painter, const QImage &logo, const QRectF &box, double p) {
    if (logo.isNull() || box.isEmpty()) return;
    const QSize size(int(std::ceil(box.width())), int(std::ceil(box.height())));
    // The logo and its band go through a layer of their own, so the band lands on the logo's
    // opaque pixels and never on what lies behind it.
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn below.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF local(0, 0, box.width(), box.height());
        layerPainter.drawImage(local, logo);
        if (p > 0.0 && p < 1.0) {
            layerPainter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            layerPainter.fillRect(local, logoShimmerGradient(local, p));
        }
    }
    painter.drawImage(box.topLeft(), layer);
}
