#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the device identity, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class DeviceInfoService : public QObject {
    Q_OBJECT
public:
    explicit DeviceInfoService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> init() { co_return; }
};
