#pragma once

// The glint: a diagonal highlight that sweeps across a card, once (the finish flash) or over and
// over (the processing card). Geometry, timing and painting, free of any window.

#include "ui/controls/clock_animation.h"

#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

#include <array>

class QPainter;

// Sweep progress for a controller value: a repeating glint eases in and out over the first half
// of each cycle and rests at 1 for the second half; a one-off glint eases over its whole run.
double glintSweepProgress(double controllerValue, bool repeat);

// The band's gradient line in the box's alignment coordinates (−1 at the left or top edge, +1 at
// the right or bottom edge), at sweep progress v: from (x − 0.9, −0.4) to (x + 0.9, 0.4) with
// x = 4v − 2, so the band starts beyond the left edge and ends beyond the right one.
struct GlintSweepGeometry {
    QPointF begin;
    QPointF end;
    // Transparent, peak alpha, transparent.
    static constexpr std::array<double, 3> kStops{0.2, 0.5, 0.8};
};

GlintSweepGeometry glintSweepGeometry(double progress);

// The point of `box` at alignment coordinates `alignment`.
QPointF alignmentPoint(const QRectF &box, QPointF alignment);

// The band over `box` at sweep progress v, in `colour` at alphas 0, peakAlpha and 0.
QLinearGradient glintSweepGradient(const QRectF &box, double progress, const QColor &colour, double peakAlpha);

// Paints the band over `box`, clipped to its rounded corners.
void paintGlintSweep(QPainter &painter, const QRectF &box, double radius, double progress, const QColor &colour,
                     double peakAlpha);

// When the glint plays. It starts the first time animations are allowed and stays started; until
// then only the card shows. A one-off glint hides once its run completes.
class GlintSweepTimeline : public QObject {
    Q_OBJECT
public:
    GlintSweepTimeline(int durationMs, bool repeat, QObject *parent = nullptr);

    // Set before the start; a running glint keeps what it started with.
    void setDurationMs(int ms);
    void setRepeat(bool repeat);

    // Called whenever the surroundings change: starts the glint when it has not started yet and
    // animations are allowed.
    void update(bool animationsAllowed);

    bool isStarted() const { return started_; }
    // Whether the band layer is shown at all.
    bool isShowing() const;
    double progress() const;

signals:
    void changed();

private:
    bool repeat_;
    bool started_ = false;
    ProgressAnimation animation_;
};
