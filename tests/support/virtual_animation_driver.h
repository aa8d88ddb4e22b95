#pragma once

// Drives Qt's animations, QML animations included, on the virtual clock: while any animation runs,
// a frame timer of the clock advances them every 16 ms of virtual time, so a test moves them with
// clock->advance() like every other timer, and nothing is left scheduled once they have ended.

#include "runtime/clock.h"

#include <QAbstractAnimation>
#include <QCoreApplication>

class VirtualAnimationDriver : public QAnimationDriver {
public:
    static constexpr Clock::Duration kFrame{16};

    explicit VirtualAnimationDriver(VirtualClock &clock) : clock_(clock), frame_(clock.createTimer(this)) {
        frame_->setSingleShot(false);
        QObject::connect(frame_, &ClockTimer::timeout, this, [this] { advance(); });
        install();
    }
    // Lets the animation timer finish its queued start and stop steps first, so that it hands back
    // to Qt's own driver in a settled state.
    ~VirtualAnimationDriver() override {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
        uninstall();
    }

    qint64 elapsed() const override { return clock_.monotonicMs() - startedAtMs_; }

protected:
    void start() override {
        startedAtMs_ = clock_.monotonicMs();
        QAnimationDriver::start();
        frame_->start(kFrame);
    }
    void stop() override {
        frame_->stop();
        QAnimationDriver::stop();
    }

private:
    VirtualClock &clock_;
    ClockTimer *frame_;
    qint64 startedAtMs_ = 0;
};

// A virtual clock with the animation driver on it, for the lifetime of the object. Animations
// start on the next turn of the event loop (two queued steps inside Qt), so advance() lets those
// steps run before it moves time: an animation started just before runs from that moment on.
class ScopedVirtualAnimationClock {
public:
    ScopedVirtualAnimationClock *operator->() { return this; }
    VirtualClock &clock() { return *clock_; }

    void advance(Clock::Duration by) {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
        clock_->advance(by);
    }
    int pendingTimers() { return clock_->pendingTimers(); }

private:
    ScopedVirtualClock clock_;
    VirtualAnimationDriver driver_{*clock_};
};
