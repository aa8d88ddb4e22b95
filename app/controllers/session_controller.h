#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "utils/user_data_resettable.h"

// startup placeholder: the live session controller, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit SessionController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    bool isActive() const { return false; }
    bool isPaused() const { return false; }
    bool isInitializing() const { return false; }
    bool isResuming() const { return false; }
    bool isStopping() const { return false; }
    // Active, paused or being stopped.
    bool hasOngoingSession() const { return false; }
    int runningFinalizeJobs() const { return 0; }
    bool ownsCaptureEngines() const { return false; }
    // Stops the live session before the application quits.
    QCoro::Task<void> stopSessionForQuit() { co_return; }
};
