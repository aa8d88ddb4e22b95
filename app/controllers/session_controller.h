#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the live session controller, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionController : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY stateChanged)
    Q_PROPERTY(bool initializing READ isInitializing NOTIFY stateChanged)
    Q_PROPERTY(bool resuming READ isResuming NOTIFY stateChanged)
public:
    explicit SessionController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    bool isActive() const { return active_; }
    bool isPaused() const { return paused_; }
    bool isInitializing() const { return initializing_; }
    bool isResuming() const { return resuming_; }
    bool isStopping() const { return stopping_; }
    // Active, paused or being stopped.
    bool hasOngoingSession() const { return active_ || paused_; }
    int runningFinalizeJobs() const { return finalizeJobs_; }
    bool ownsCaptureEngines() const { return false; }
    // Stops the live session before the application quits.
    QCoro::Task<void> stopSessionForQuit() {
        active_ = false;
        paused_ = false;
        co_return;
    }

    // Without a live session subsystem, the state is set by hand (quit handling is tested on it).
    void setState(bool active, bool paused, int finalizeJobs) {
        active_ = active;
        paused_ = paused;
        finalizeJobs_ = finalizeJobs;
        emit stateChanged();
    }
    void setTransitions(bool initializing, bool resuming, bool stopping) {
        initializing_ = initializing;
        resuming_ = resuming;
        stopping_ = stopping;
        emit stateChanged();
    }
    void setPaused(bool paused) {
        paused_ = paused;
        emit stateChanged();
    }

    // What the dashboard hands over to start, resume and stop a session. Live capture is not built
    // yet, so a start or resume is refused with this error, which the dashboard shows.
    static constexpr const char *kUnavailable = "Live sessions are not available in this build yet.";
    QCoro::Task<void> startSession(QString sessionType, QString meetingLanguage) {
        lastStartType_ = sessionType;
        lastStartLanguage_ = meetingLanguage;
        ++startCalls_;
        throw std::runtime_error(kUnavailable);
        co_return;
    }
    QCoro::Task<void> resumeSession(QString pausedSessionId) {
        lastResumeId_ = pausedSessionId;
        ++resumeCalls_;
        throw std::runtime_error(kUnavailable);
        co_return;
    }
    // Opens the stop choices (resume, pause or end) of the running session.
    void showStopDialog() { ++stopDialogCalls_; }
    // Forgets the stored pause: the pause preferences are removed by the owner of the pause.
    QCoro::Task<void> clearPauseState() {
        ++clearPauseCalls_;
        paused_ = false;
        emit stateChanged();
        co_return;
    }
    // A paused session restored after a restart.
    void restorePaused(QString sessionType) {
        active_ = true;
        paused_ = true;
        restoredType_ = sessionType;
        emit stateChanged();
    }
    int startCalls() const { return startCalls_; }
    int resumeCalls() const { return resumeCalls_; }
    int stopDialogCalls() const { return stopDialogCalls_; }
    int clearPauseCalls() const { return clearPauseCalls_; }
    QString lastStartType() const { return lastStartType_; }
    QString lastResumeId() const { return lastResumeId_; }
    QString restoredType() const { return restoredType_; }

signals:
    void stateChanged();

private:
    bool active_ = false;
    bool paused_ = false;
    int finalizeJobs_ = 0;
    bool initializing_ = false;
    bool resuming_ = false;
    bool stopping_ = false;
    int startCalls_ = 0;
    int resumeCalls_ = 0;
    int stopDialogCalls_ = 0;
    int clearPauseCalls_ = 0;
    QString lastStartType_;
    QString lastStartLanguage_;
    QString lastResumeId_;
    QString restoredType_;
};
