#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: live activities, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LiveActivityService : public QObject {
    Q_OBJECT
public:
    explicit LiveActivityService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> synchronizeWithPlatform() { co_return; }
};
