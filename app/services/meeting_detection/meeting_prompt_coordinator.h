#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "utils/user_data_resettable.h"

// startup placeholder: the meeting prompt coordinator, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MeetingPromptCoordinator : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit MeetingPromptCoordinator(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    void start() { started_ = true; }
    bool isStarted() const { return started_; }
    QCoro::Task<void> dispose() {
        started_ = false;
        co_return;
    }

private:
    bool started_ = false;
};
