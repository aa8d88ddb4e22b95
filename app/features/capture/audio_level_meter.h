#pragma once

// The live input level meter's state: the App's audio manager's smoothed level and whether
// real audio arrives, and the heights of its three bars in a square of a given side.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <array>

class AudioManager;

class AudioLevelMeter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(double level READ level NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
public:
    // Left, middle and right bar heights for a square of side `side`. Active bars run from 0.15
    // to 0.9 of the side, each bar's level lowered by its weight (0.7, 0.02, 0.7) × 0.2; inactive
    // bars are flat 1-px lines. A level outside [0, 1] (or not a number) is clamped.
    static std::array<double, 3> barHeights(double level, bool active, double side);
    Q_INVOKABLE static double barHeight(int index, double level, bool active, double side);

    // Follows the audio manager the App installed (audio_level_source.h) when the meter is made:
    // one installed later is not followed.
    explicit AudioLevelMeter(QObject *parent = nullptr);

    bool present() const { return !audio_.isNull(); }
    double level() const;
    // Real audio arrives: the capture receives chunks and they are not silence.
    bool active() const;

signals:
    void changed();

private:
    QPointer<AudioManager> audio_;
};
