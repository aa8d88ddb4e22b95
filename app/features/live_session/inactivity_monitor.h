#pragma once

// A pure timer of silence: after half the auto-pause time without transcript activity it raises a
// warning and counts down every second; when the countdown runs out it raises a pause request.
// It knows nothing of sessions, settings or screens.
#include <QObject>

#include <chrono>

class ClockTimer;

class InactivityMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)
    Q_PROPERTY(bool isWarningVisible READ isWarningVisible NOTIFY isWarningVisibleChanged)
    Q_PROPERTY(bool isMonitoringEnabled READ isMonitoringEnabled WRITE setMonitoringEnabled NOTIFY isMonitoringEnabledChanged)
public:
    static constexpr std::chrono::seconds kDefaultTotal{600};

    explicit InactivityMonitor(QObject *parent = nullptr);

    void startMonitoring(std::chrono::milliseconds total);
    void stopMonitoring();
    void onTranscriptUpdated();
    Q_INVOKABLE void userConfirmedPresent();
    Q_INVOKABLE void userRequestedPauseNow();

    std::chrono::seconds totalDuration() const { return total_; }
    std::chrono::seconds warningThreshold() const;
    std::chrono::seconds countdownDuration() const;
    int remainingSeconds() const { return remainingSeconds_; }
    bool isWarningVisible() const { return warningVisible_; }
    bool isMonitoringEnabled() const { return monitoringEnabled_; }
    void setMonitoringEnabled(bool enabled);
    int autoPauseRequestCount() const { return autoPauseRequests_; }
    int pauseNowRequestCount() const { return pauseNowRequests_; }
    // Either timer exists: a silence period or its countdown is under way.
    bool isUnderWay() const { return inactivityTimer_ || countdownTimer_; }

signals:
    void remainingSecondsChanged();
    void isWarningVisibleChanged(bool visible);
    void isMonitoringEnabledChanged();
    void autoPauseRequested();
    void pauseNowRequested();

private:
    void resetInactivityTimer();
    void cancelCountdown();
    void onInactivityThresholdReached();
    void onCountdownComplete();
    void setRemaining(int seconds);
    void setWarningVisible(bool visible);
    void dropTimer(ClockTimer *&timer);

    std::chrono::seconds total_ = kDefaultTotal;
    int remainingSeconds_ = 0;
    bool warningVisible_ = false;
    bool monitoringEnabled_ = true;
    int autoPauseRequests_ = 0;
    int pauseNowRequests_ = 0;
    ClockTimer *inactivityTimer_ = nullptr;
    ClockTimer *countdownTimer_ = nullptr;
};
