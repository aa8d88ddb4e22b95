/*
 * Repaints the whole field from the current time and theme on each paint, with no dots kept
 * between frames. The setters ignore an unchanged value and otherwise notify before scheduling a
 * repaint.
 */
#include "ui/controls/signal_particles_item.h"

#include "ui/controls/signal_particles.h"

#include <QPainter>

#include <algorithm>

// Disabled so that the background takes no mouse or touch input.
SignalParticlesItem::SignalParticlesItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setEnabled(false); }

void SignalParticlesItem::setTime(double t) {
    if (time_ == t) return;
    time_ = t;
    emit timeChanged();
    update();
}

void SignalParticlesItem::setDark(bool dark) {
    if (dark_ == dark) return;
    dark_ = dark;
    emit darkChanged();
    update();
}

void SignalParticlesItem::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const QColor dot = dark_ ? QColor(Qt::white) : QColor::fromRgb(0x2B2724);
    const QColor orange = QColor::fromRgb(0xF58534);
    forEachParticle(width(), height(), time_, [&](const ParticleDot &p) {
        if (p.signal) {
            QColor glow = orange;
            glow.setAlphaF(float(std::clamp(0.25 * p.wave, 0.0, 1.0) * 0.5));  // the blur spreads the glow
            painter->setBrush(glow);
            // The halo, 5.6 in radius and at most 0.125 opaque, is drawn first so the core lies on
            // top.
            painter->drawEllipse(QPointF(p.x, p.y), 3.5 * 1.6, 3.5 * 1.6);
            QColor core = orange;
            // Signal dots have a wave above 0.45, so the core is at least about 0.62 opaque.
            core.setAlphaF(float(std::clamp(0.6 * p.wave + 0.35, 0.0, 1.0)));
            painter->setBrush(core);
            painter->drawEllipse(QPointF(p.x, p.y), 1.4, 1.4);
        } else {
            QColor c = dot;
            c.setAlphaF(float(p.intensity * (dark_ ? 0.26 : 0.22)));
            painter->setBrush(c);
            painter->drawEllipse(QPointF(p.x, p.y), 1.0, 1.0);
        }
    });
}
