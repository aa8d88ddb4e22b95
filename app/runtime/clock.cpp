#include "clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <unordered_set>

namespace {

Clock *g_installed = nullptr;

class SystemTimer final : public ClockTimer {
public:
    explicit SystemTimer(QObject *parent) : ClockTimer(parent) {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(Clock::Duration interval) override { timer_.start(interval); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    void setSingleShot(bool singleShot) override { timer_.setSingleShot(singleShot); }
    bool isSingleShot() const override { return timer_.isSingleShot(); }
    Clock::Duration interval() const override { return Clock::Duration(timer_.interval()); }

private:
    QTimer timer_;
};

}  // namespace

Clock::~Clock() {
    if (g_installed == this) g_installed = nullptr;
}

Clock &Clock::instance() {
    if (g_installed) return *g_installed;
    static SystemClock system;
    return system;
}

void Clock::setInstance(Clock *clock) { g_installed = clock; }

void Clock::singleShot(Duration delay, QObject *context, std::function<void()> fn) {
    ClockTimer *timer = createTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(delay);
}

namespace {

// Every sleep still waiting, so that a wait that outlives its clock or the event loop (one
// pending when the App quits, or when a test's virtual clock goes) stays reachable from here
// with the coroutines that await it, as the live waits they are, rather than a cycle that
// nothing points at. Main thread only, as the clock is.
std::unordered_set<ClockTimer *> &pendingSleeps() {
    static auto *pending = new std::unordered_set<ClockTimer *>();
    return *pending;
}

}  // namespace

QCoro::Task<void> Clock::sleep(Duration delay) {
    ClockTimer *timer = createTimer();
    // The coroutine resumes inside the timer's own timeout signal, so the timer is deleted
    // later, never while it is still emitting; also when the awaiting task is dropped early.
    struct DeleteLater {
        ClockTimer *timer;
        ~DeleteLater() {
            pendingSleeps().erase(timer);
            timer->deleteLater();
        }
    } guard{timer};
    pendingSleeps().insert(timer);
    timer->setSingleShot(true);
    timer->start(delay);
    co_await qCoro(timer, &ClockTimer::timeout);
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::monotonicMs() const {
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

ClockTimer *SystemClock::createTimer(QObject *parent) { return new SystemTimer(parent); }

// ---- virtual time ----

class VirtualTimer final : public ClockTimer {
public:
    VirtualTimer(VirtualClock *clock, QObject *parent) : ClockTimer(parent), clock_(clock) {}
    ~VirtualTimer() override {
        if (clock_) clock_->disarm(this);
    }
    void start(Clock::Duration interval) override {
        interval_ = std::max(interval, Clock::Duration(0));
        active_ = true;
        if (clock_) clock_->arm(this, interval_);
    }
    void stop() override {
        active_ = false;
        if (clock_) clock_->disarm(this);
    }
    bool isActive() const override { return active_; }
    void setSingleShot(bool singleShot) override { singleShot_ = singleShot; }
    bool isSingleShot() const override { return singleShot_; }
    Clock::Duration interval() const override { return interval_; }

    QPointer<VirtualClock> clock_;
    Clock::Duration interval_{0};
    bool active_ = false;
    bool singleShot_ = false;
};

struct VirtualClock::Entry {
    VirtualTimer *timer;
    qint64 deadline;
    quint64 sequence;
};

VirtualClock::VirtualClock(QDateTime start) : startMs_(start.toMSecsSinceEpoch()) {}

VirtualClock::~VirtualClock() {
    // What is due now (a zero-length timer: "on a later turn of the event loop") fires before time
    // stops, as the next turn of a real loop would fire it; a wait on it would never end otherwise.
    flush();
    for (auto &e : entries_) e->timer->clock_ = nullptr;
}

QDateTime VirtualClock::now() const {
    return QDateTime::fromMSecsSinceEpoch(startMs_ + offsetMs_, Qt::UTC);
}

qint64 VirtualClock::monotonicMs() const { return offsetMs_; }

ClockTimer *VirtualClock::createTimer(QObject *parent) { return new VirtualTimer(this, parent); }

void VirtualClock::arm(VirtualTimer *timer, Duration interval) {
    disarm(timer);
    entries_.push_back(std::make_unique<Entry>(Entry{timer, offsetMs_ + interval.count(), sequence_++}));
}

void VirtualClock::disarm(VirtualTimer *timer) {
    std::erase_if(entries_, [timer](const auto &e) { return e->timer == timer; });
}

int VirtualClock::pendingTimers() const { return int(entries_.size()); }

bool VirtualClock::fireNext(qint64 until) {
    auto it = std::min_element(entries_.begin(), entries_.end(), [](const auto &a, const auto &b) {
        return a->deadline != b->deadline ? a->deadline < b->deadline : a->sequence < b->sequence;
    });
    if (it == entries_.end() || (*it)->deadline > until) return false;
    VirtualTimer *timer = (*it)->timer;
    offsetMs_ = std::max(offsetMs_, (*it)->deadline);
    if (timer->singleShot_) {
        entries_.erase(it);
        timer->active_ = false;
    } else {
        (*it)->deadline = offsetMs_ + std::max<qint64>(timer->interval_.count(), 1);
        (*it)->sequence = sequence_++;
    }
    emit timer->timeout();
    return true;
}

void VirtualClock::advance(Duration by) {
    const qint64 target = offsetMs_ + std::max<qint64>(by.count(), 0);
    QCoreApplication::sendPostedEvents();
    while (fireNext(target)) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    offsetMs_ = target;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void VirtualClock::flush() { advance(Duration(0)); }
