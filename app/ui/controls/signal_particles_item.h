/*
 * Holds no dots and runs no timer: the owner writes `time`, each changed value emits its signal
 * and requests a repaint, and paint() derives the field anew from the time, the theme and the
 * item's size.
 */
#pragma once

// QML item painting the signal-particle field; `time` in seconds drives it.

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class SignalParticlesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
public:
    explicit SignalParticlesItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
    double time() const { return time_; }
    void setTime(double t);
    bool dark() const { return dark_; }
    void setDark(bool dark);

signals:
    void timeChanged();
    void darkChanged();

private:
    double time_ = 0;
    bool dark_ = false;
};
