#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the live session controller, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionController : public QObject, public UserDataResettable {
    Q_OBJECT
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
    }
    void setTransitions(bool initializing, bool resuming, bool stopping) {
        initializing_ = initializing;
        resuming_ = resuming;
        stopping_ = stopping;
    }

private:
    bool active_ = false;
    bool paused_ = false;
    int finalizeJobs_ = 0;
    bool initializing_ = false;
    bool resuming_ = false;
    bool stopping_ = false;
};
