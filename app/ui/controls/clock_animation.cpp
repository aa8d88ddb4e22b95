/*
 * Runs a 0-to-1 progress value on Qt's animation clock and shapes it with Bézier easing.
 * ProgressAnimation reports changes through setValue, which stays silent when the value is
 * unchanged. FadeInTimeline chains a single-shot delay timer to such an animation and computes
 * opacity and shift from its value on demand, so nothing eased is stored.
 */
#include "ui/controls/clock_animation.h"

#include <algorithm>
#include <cmath>

ProgressAnimation::ProgressAnimation(Clock::Duration duration, QObject *parent)
    : QAbstractAnimation(parent), duration_(std::max(Clock::Duration(0), duration)) {
    connect(this, &QAbstractAnimation::finished, this, [this] {
        completed_ = true;
        emit completed();
    });
}

void ProgressAnimation::forward() {
    stop();
    // Cleared after stop(), so a finished signal raised while stopping cannot leave the flag set
    // for the new run.
    completed_ = false;
    setCurrentTime(0);
    setValue(duration_.count() <= 0 ? 1.0 : 0.0);
    start();
}

void ProgressAnimation::updateCurrentTime(int currentTime) {
    // The time within the current loop.
    if (duration_.count() <= 0) {
        // A zero length has nothing to divide by and counts as already at the end.
        setValue(1.0);
        return;
    }
    setValue(std::min(1.0, double(currentTime) / double(duration_.count())));
}

void ProgressAnimation::setValue(double v) {
    if (value_ == v) return;
    value_ = v;
    emit valueChanged();
}

namespace {

// y of the cubic Bézier through (0, 0), (x1, y1), (x2, y2), (1, 1) at abscissa t.
double cubicBezier(double x1, double y1, double x2, double y2, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // The ends are returned exactly; bisection would only come close to 0 and 1.
    if (t == 0.0 || t == 1.0) return t;
    const auto at = [](double a, double b, double m) {
        return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
    };
    // Bisection on the curve parameter: x grows monotonically with it for these curves.
    double lo = 0, hi = 1;
    // Each pass halves the interval, so 60 passes narrow it to about 2^-60.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (at(x1, x2, mid) < t) lo = mid;
        else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
}

}  // namespace

double easeInOut(double t) { return cubicBezier(0.42, 0.0, 0.58, 1.0, t); }

double easeOutCubic(double t) { return cubicBezier(0.215, 0.61, 0.355, 1.0, t); }

double logoShimmerProgress(double controllerValue) {
    // For example, 0.175 / 0.35 = 0.5, the curve's midpoint; from 0.35 on the clamp holds the
    // result at 1.
    return easeInOut(std::clamp(controllerValue / 0.35, 0.0, 1.0));
}

FadeInTimeline::FadeInTimeline(int delayMs, int durationMs, double offsetY, QObject *parent)
    : QObject(parent),
      delayMs_(std::max(0, delayMs)),
      offsetY_(offsetY),
      animation_(Clock::Duration(std::max(0, durationMs)), this),
      delay_(Clock::instance().createTimer(this)) {
    delay_->setSingleShot(true);
    connect(delay_, &ClockTimer::timeout, &animation_, &ProgressAnimation::forward);
    connect(&animation_, &ProgressAnimation::valueChanged, this, &FadeInTimeline::changed);
}

void FadeInTimeline::start() { delay_->start(Clock::Duration(delayMs_)); }

double FadeInTimeline::opacity() const { return easeOutCubic(animation_.value()); }

double FadeInTimeline::translateY() const { return offsetY_ * (1.0 - opacity()); }

std::vector<StaggerStep> staggerFadeIn(const std::vector<StaggerChild> &children, int stepMs) {
    std::vector<StaggerStep> out;
    out.reserve(children.size());
    int k = 0;
    for (const StaggerChild child : children) {
        // Only content advances k: Content, Gap, Content at 70 ms gives delays 0, none, 70.
        if (child == StaggerChild::Content) out.push_back({true, k++ * stepMs});
        else out.push_back({false, 0});
    }
    return out;
}
