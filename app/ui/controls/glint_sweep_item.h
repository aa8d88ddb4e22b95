#pragma once

// The glint's layer over a card: paints the sweeping band, ignores the pointer, and shows
// nothing until the glint has started (never while animations are turned off).

#include "ui/controls/glint_sweep.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class GlintSweepItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(QColor glintColor READ glintColor WRITE setGlintColor NOTIFY glintColorChanged)
    Q_PROPERTY(double peakAlpha READ peakAlpha WRITE setPeakAlpha NOTIFY peakAlphaChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // False while the platform asks for animations to be turned off.
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged)
    Q_PROPERTY(bool started READ started NOTIFY sweepChanged)
    // Whether the band is on the card: started, and for a one-off glint not yet completed.
    Q_PROPERTY(bool showing READ showing NOTIFY sweepChanged)
    Q_PROPERTY(double progress READ progress NOTIFY sweepChanged)
public:
    explicit GlintSweepItem(QQuickItem *parent = nullptr);

    bool repeat() const { return repeat_; }
    void setRepeat(bool repeat);
    int duration() const { return duration_; }
    void setDuration(int ms);
    QColor glintColor() const { return colour_; }
    void setGlintColor(const QColor &colour);
    double peakAlpha() const { return peakAlpha_; }
    void setPeakAlpha(double alpha);
    double radius() const { return radius_; }
    void setRadius(double radius);
    bool animationsEnabled() const { return animationsEnabled_; }
    void setAnimationsEnabled(bool enabled);
    bool started() const { return timeline_.isStarted(); }
    bool showing() const { return timeline_.isShowing(); }
    double progress() const { return timeline_.progress(); }

    void paint(QPainter *painter) override;

signals:
    void repeatChanged();
    void durationChanged();
    void glintColorChanged();
    void peakAlphaChanged();
    void radiusChanged();
    void animationsEnabledChanged();
    void sweepChanged();

protected:
    void componentComplete() override;

private:
    void maybeStart();

    bool repeat_ = false;
    int duration_ = 900;
    QColor colour_;
    double peakAlpha_ = 0.1;
    double radius_ = 8;
    bool animationsEnabled_ = true;
    GlintSweepTimeline timeline_;
};
