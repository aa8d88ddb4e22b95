#pragma once

// Animation timing: a value that runs from 0 to 1 over a duration on Qt's animation timer (the
// one QML animations use, so tests drive both with one virtual-time animation driver), the timing
// curves of the shared animations, the fade-in of one element after a delay on the App's clock and
// the staggered fade-in of a column of elements.

#include "runtime/clock.h"

#include <QAbstractAnimation>
#include <QObject>

#include <vector>

// A controller value that runs forward from 0 to 1 over its duration, once or over and over.
class ProgressAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    explicit ProgressAnimation(Clock::Duration duration, QObject *parent = nullptr);

    int duration() const override { return int(duration_.count()); }
    Clock::Duration length() const { return duration_; }
    void setLength(Clock::Duration duration) { duration_ = std::max(Clock::Duration(0), duration); }
    // Runs forward from 0, restarting a run in progress.
    void forward();
    double value() const { return value_; }
    bool isRunning() const { return state() == QAbstractAnimation::Running; }
    bool isCompleted() const { return completed_; }

signals:
    void valueChanged();
    void completed();

protected:
    void updateCurrentTime(int currentTime) override;

private:
    void setValue(double v);

    Clock::Duration duration_;
    double value_ = 0;
    bool completed_ = false;
};

// Timing curves, x and result in [0, 1].
double easeInOut(double t);     // cubic (0.42, 0, 0.58, 1)
double easeOutCubic(double t);  // cubic (0.215, 0.61, 0.355, 1)
// The logo shine: ease-in-out over the first 35% of the run, resting at 1 after it.
double logoShimmerProgress(double controllerValue);

// Fades one element in after a delay: opacity v and a downward shift of offset × (1 − v), with v
// the controller value through the ease-out-cubic curve.
class FadeInTimeline : public QObject {
    Q_OBJECT
public:
    FadeInTimeline(int delayMs, int durationMs, double offsetY, QObject *parent = nullptr);
    // Starts the delay; the fade runs when it has passed, unless the timeline is gone by then.
    void start();
    int delayMs() const { return delayMs_; }
    double opacity() const;
    double translateY() const;
    bool isFinished() const { return animation_.isCompleted(); }

signals:
    void changed();

private:
    int delayMs_;
    double offsetY_;
    ProgressAnimation animation_;
    ClockTimer *delay_;
};

// The children of a column of form elements, as the staggered fade-in tells them apart.
enum class StaggerChild {
    Gap,      // an empty box of fixed size
    Spacer,   // a flexible empty spacer
    Content,  // anything else, a filled area that stretches with the column included
};

struct StaggerStep {
    bool fades = false;  // false: passed through unchanged
    int delayMs = 0;
};

inline constexpr int kStaggerFadeDurationMs = 450;
inline constexpr double kStaggerFadeOffset = 14;

// Which children fade in and after what delay: every child other than a gap or a spacer, the k-th
// of them after k × stepMs. A filled area fades in place, so the column's layout does not change.
std::vector<StaggerStep> staggerFadeIn(const std::vector<StaggerChild> &children, int stepMs = 70);
