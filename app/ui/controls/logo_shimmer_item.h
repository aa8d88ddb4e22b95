#pragma once

// The logo with a shine that runs across it each time the pointer enters it.

#include "ui/controls/clock_animation.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class LogoShimmerItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    // The shine's position, 0 to 1; it rests at 0 before the first run.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ running NOTIFY progressChanged)
public:
    explicit LogoShimmerItem(QQuickItem *parent = nullptr);

    QUrl source() const { return source_; }
    void setSource(const QUrl &source);
    int duration() const { return animation_.duration(); }
    void setDuration(int ms);
    double progress() const;
    bool running() const { return animation_.isRunning(); }

    // Runs the shine from the start.
    Q_INVOKABLE void play();

    // Reads the logo at `source` ahead of the item that shows it (false when it cannot be read).
    static bool preload(const QUrl &source);

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void durationChanged();
    void progressChanged();

protected:
    void hoverEnterEvent(QHoverEvent *event) override;

private:
    QUrl source_;
    QImage logo_;
    ProgressAnimation animation_;
};
