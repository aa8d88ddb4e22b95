#include "features/live_session/inactivity_monitor.h"

#include "runtime/clock.h"

InactivityMonitor::InactivityMonitor(QObject *parent) : QObject(parent) {}

std::chrono::seconds InactivityMonitor::warningThreshold() const {
    const qint64 s = total_.count();
    return std::chrono::seconds(s < 1 ? 0 : s / 2);
}

std::chrono::seconds InactivityMonitor::countdownDuration() const {
    const qint64 s = total_.count();
    const qint64 w = warningThreshold().count();
    return std::chrono::seconds(w >= s ? 0 : s - w);
}

void InactivityMonitor::setMonitoringEnabled(bool enabled) {
    if (monitoringEnabled_ == enabled) return;
    monitoringEnabled_ = enabled;
    emit isMonitoringEnabledChanged();
}

void InactivityMonitor::dropTimer(ClockTimer *&timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void InactivityMonitor::setRemaining(int seconds) {
    if (remainingSeconds_ == seconds) return;
    remainingSeconds_ = seconds;
    emit remainingSecondsChanged();
}

void InactivityMonitor::setWarningVisible(bool visible) {
    if (warningVisible_ == visible) return;
    warningVisible_ = visible;
    emit isWarningVisibleChanged(visible);
}

void InactivityMonitor::startMonitoring(std::chrono::milliseconds total) {
    total_ = total.count() > 0 ? std::chrono::duration_cast<std::chrono::seconds>(total) : kDefaultTotal;
    if (!monitoringEnabled_) {
        stopMonitoring();
        return;
    }
    cancelCountdown();
    resetInactivityTimer();
}

void InactivityMonitor::stopMonitoring() {
    dropTimer(inactivityTimer_);
    cancelCountdown();
}

void InactivityMonitor::onTranscriptUpdated() {
    if (!monitoringEnabled_ || !isUnderWay()) return;
    cancelCountdown();
    resetInactivityTimer();
}

void InactivityMonitor::userConfirmedPresent() { onTranscriptUpdated(); }

void InactivityMonitor::userRequestedPauseNow() {
    if (!monitoringEnabled_) return;
    ++pauseNowRequests_;
    stopMonitoring();
    emit pauseNowRequested();
}

void InactivityMonitor::resetInactivityTimer() {
    dropTimer(inactivityTimer_);
    inactivityTimer_ = Clock::instance().createTimer(this);
    inactivityTimer_->setSingleShot(true);
    connect(inactivityTimer_, &ClockTimer::timeout, this, &InactivityMonitor::onInactivityThresholdReached);
    inactivityTimer_->start(warningThreshold());
}

void InactivityMonitor::cancelCountdown() {
    setWarningVisible(false);
    setRemaining(0);
    dropTimer(countdownTimer_);
}

void InactivityMonitor::onInactivityThresholdReached() {
    if (!monitoringEnabled_) return;
    setRemaining(int(countdownDuration().count()));
    dropTimer(countdownTimer_);
    countdownTimer_ = Clock::instance().createTimer(this);
    connect(countdownTimer_, &ClockTimer::timeout, this, [this] {
        const int next = remainingSeconds_ - 1;
        if (next <= 0) {
            setRemaining(0);
            onCountdownComplete();
        } else {
            setRemaining(next);
        }
    });
    countdownTimer_->start(std::chrono::seconds(1));
    setWarningVisible(true);
}

void InactivityMonitor::onCountdownComplete() {
    dropTimer(inactivityTimer_);
    dropTimer(countdownTimer_);
    setWarningVisible(false);
    setRemaining(0);
    ++autoPauseRequests_;
    emit autoPauseRequested();
}
