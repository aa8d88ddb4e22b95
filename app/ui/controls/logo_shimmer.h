#pragma once

// The shine that runs across the logo: a white diagonal band painted only where the logo itself
// is opaque.

#include <QImage>
#include <QLinearGradient>
#include <QRectF>

class QPainter;

// The band at shine progress p (0 to 1) for a logo drawn in `box`: from the top-left to the
// bottom-right corner, shifted horizontally by the box width × (3p − 1.5).
QLinearGradient logoShimmerGradient(const QRectF &box, double p);

// Draws `logo` scaled into `box`, with the band at progress p laid over its opaque pixels only.
void paintLogoShimmer(QPainter &painter, const QImage &logo, const QRectF &box, double p);
