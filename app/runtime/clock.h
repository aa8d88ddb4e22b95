#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The one source of time for the App. Product code reads the time and starts timers only
// through Clock::instance(), so tests can install a VirtualClock and drive time by hand.
class Clock : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;

    ~Clock() override;

    // Wall-clock time (UTC).
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds since an arbitrary origin; never goes backwards.
    virtual qint64 monotonicMs() const = 0;

    // A timer driven by this clock. The caller owns it (pass a QObject parent or keep the pointer).
    virtual ClockTimer *createTimer(QObject *parent = nullptr) = 0;

    // Calls fn once after `delay`, unless `context` is destroyed first.
    void singleShot(Duration delay, QObject *context, std::function<void()> fn);

    // Resumes the awaiting coroutine after `delay` of this clock's time.
    QCoro::Task<void> sleep(Duration delay);

    // The installed clock; a SystemClock until a test installs another one.
    static Clock &instance();
    // Installs `clock` (not owned) as the instance; nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

// A timer of a Clock: single-shot or repeating, re-armed by start().
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(Clock::Duration interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;
    virtual bool isSingleShot() const = 0;
    virtual Clock::Duration interval() const = 0;
signals:
    void timeout();
};

// Real time: QDateTime::currentDateTimeUtc and QTimer.
class SystemClock final : public Clock {
    Q_OBJECT
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    ClockTimer *createTimer(QObject *parent = nullptr) override;
};

// Time that only moves when a test calls advance(). Due timers fire in deadline order
// (ties in start order), with queued events processed between them, so coroutines that
// resume on a timer run before the next timer fires.
class VirtualClock final : public Clock {
    Q_OBJECT
public:
    explicit VirtualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
    ~VirtualClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override;
    ClockTimer *createTimer(QObject *parent = nullptr) override;

    // Moves time forward by `by`, firing every timer that falls due on the way.
    void advance(Duration by);
    // Fires timers that are due now without moving time (after posting zero-length timers).
    void flush();
    // Number of armed timers; lets tests check that nothing is left scheduled.
    int pendingTimers() const;

private:
    friend class VirtualTimer;
    struct Entry;
    void arm(class VirtualTimer *timer, Duration interval);
    void disarm(class VirtualTimer *timer);
    bool fireNext(qint64 until);

    qint64 startMs_;
    qint64 offsetMs_ = 0;
    quint64 sequence_ = 0;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// Installs a VirtualClock for the lifetime of the object (tests).
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { Clock::setInstance(&clock_); }
    ~ScopedVirtualClock() { Clock::setInstance(nullptr); }
    VirtualClock &operator*() { return clock_; }
    VirtualClock *operator->() { return &clock_; }

private:
    VirtualClock clock_;
};
