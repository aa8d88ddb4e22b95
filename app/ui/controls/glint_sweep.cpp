/*
 * Turns a clock-driven animation value into a moving gradient band and paints it. The value is
 * eased into a sweep progress, the progress places a gradient line relative to the box, and the
 * line is scaled to the box's pixels. The timeline owns the animation and starts it at most once;
 * its settings are fixed from then on.
 */
#include "ui/controls/glint_sweep.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

double glintSweepProgress(double controllerValue, bool repeat) {
    const double t = std::clamp(controllerValue, 0.0, 1.0);
    // For a repeating glint, 0.25 gives easeInOut(0.5), and from 0.5 onwards the argument stays at
    // 1.
    return repeat ? easeInOut(std::min(1.0, t / 0.5)) : easeInOut(t);
}

GlintSweepGeometry glintSweepGeometry(double progress) {
    // Progress 0, 0.5 and 1 give x = -2, 0 and 2, so halfway through the line is centred on the
    // box.
    const double x = 4.0 * progress - 2.0;
    return {QPointF(x - 0.9, -0.4), QPointF(x + 0.9, 0.4)};
}

QPointF alignmentPoint(const QRectF &box, QPointF alignment) {
    return {box.center().x() + alignment.x() * box.width() / 2.0,
            box.center().y() + alignment.y() * box.height() / 2.0};
}

QLinearGradient glintSweepGradient(const QRectF &box, double progress, const QColor &colour, double peakAlpha) {
    const GlintSweepGeometry geometry = glintSweepGeometry(progress);
    QLinearGradient gradient(alignmentPoint(box, geometry.begin), alignmentPoint(box, geometry.end));
    const auto at = [&colour](double alpha) {
        // The ends keep the band's colour at alpha 0, so only the opacity changes across the band.
        QColor c = colour;
        c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        return c;
    };
    const auto &stops = GlintSweepGeometry::kStops;
    gradient.setColorAt(stops[0], at(0));
    gradient.setColorAt(stops[1], at(peakAlpha));
    gradient.setColorAt(stops[2], at(0));
    return gradient;
}

void paintGlintSweep(QPainter &painter, const QRectF &box, double radius, double progress, const QColor &colour,
                     double peakAlpha) {
    if (box.isEmpty()) return;
    QPainterPath card;
    card.addRoundedRect(box, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(card, glintSweepGradient(box, progress, colour, peakAlpha));
    painter.restore();
}

GlintSweepTimeline::GlintSweepTimeline(int durationMs, bool repeat, QObject *parent)
    : QObject(parent), repeat_(repeat), animation_(Clock::Duration(std::max(0, durationMs)), this) {
    connect(&animation_, &ProgressAnimation::valueChanged, this, &GlintSweepTimeline::changed);
    // Completion alone turns isShowing false for a one-off glint, so it has to be announced too.
    connect(&animation_, &ProgressAnimation::completed, this, &GlintSweepTimeline::changed);
}

void GlintSweepTimeline::setDurationMs(int ms) {
    if (!started_) animation_.setLength(Clock::Duration(std::max(0, ms)));
}

void GlintSweepTimeline::setRepeat(bool repeat) {
    if (!started_) repeat_ = repeat;
}

void GlintSweepTimeline::update(bool animationsAllowed) {
    // Turning animations off after the start does not stop a running glint.
    if (started_ || !animationsAllowed) return;
    started_ = true;
    // A zero-length cycle would restart within the same tick forever: it runs once.
    animation_.setLoopCount(repeat_ && animation_.duration() > 0 ? -1 : 1);
    animation_.forward();
    emit changed();
}

bool GlintSweepTimeline::isShowing() const {
    return started_ && !(!repeat_ && animation_.isCompleted());
}

double GlintSweepTimeline::progress() const { return glintSweepProgress(animation_.value(), repeat_); }
