/*
 * Connects the timeline to a painted item: property setters pass timing on to it, and its change
 * signal comes back as a property notification and a repaint. Colour, alpha and radius are read at
 * paint time, so they can change during a sweep.
 */
#include "ui/controls/glint_sweep_item.h"

#include <QPainter>

// The timeline is declared after the duration and repeat members, so their defaults are already
// set when it is built from them.
GlintSweepItem::GlintSweepItem(QQuickItem *parent) : QQuickPaintedItem(parent), timeline_(duration_, repeat_, this) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    connect(&timeline_, &GlintSweepTimeline::changed, this, [this] {
        emit sweepChanged();
        update();
    });
}

void GlintSweepItem::setRepeat(bool repeat) {
    if (repeat_ == repeat) return;
    repeat_ = repeat;
    timeline_.setRepeat(repeat);
    emit repeatChanged();
}

void GlintSweepItem::setDuration(int ms) {
    if (duration_ == ms) return;
    duration_ = ms;
    // Ignored by the timeline once started, though the property still reports the new value.
    timeline_.setDurationMs(ms);
    emit durationChanged();
}

void GlintSweepItem::setGlintColor(const QColor &colour) {
    if (colour_ == colour) return;
    colour_ = colour;
    emit glintColorChanged();
    update();
}

void GlintSweepItem::setPeakAlpha(double alpha) {
    if (peakAlpha_ == alpha) return;
    peakAlpha_ = alpha;
    emit peakAlphaChanged();
    update();
}

void GlintSweepItem::setRadius(double radius) {
    if (radius_ == radius) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void GlintSweepItem::setAnimationsEnabled(bool enabled) {
    if (animationsEnabled_ == enabled) return;
    animationsEnabled_ = enabled;
    emit animationsEnabledChanged();
    // Enabling animations after completion starts a glint that was held back.
    maybeStart();
}

void GlintSweepItem::componentComplete() {
    QQuickPaintedItem::componentComplete();
    maybeStart();
}

void GlintSweepItem::maybeStart() {
    // Before completion the duration and repeat flag may not be set yet.
    if (!isComponentComplete()) return;
    timeline_.update(animationsEnabled_);
}

void GlintSweepItem::paint(QPainter *painter) {
    if (!showing()) return;
    paintGlintSweep(*painter, QRectF(0, 0, width(), height()), radius_, progress(), colour_, peakAlpha_);
}
