#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the local AI device test, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LocalAiDeviceTestService : public QObject {
    Q_OBJECT
public:
    explicit LocalAiDeviceTestService(QObject *parent = nullptr) : QObject(parent) { }
};
