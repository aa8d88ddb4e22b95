#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the device capability probes, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class DeviceCapabilityService : public QObject {
    Q_OBJECT
public:
    explicit DeviceCapabilityService(QObject *parent = nullptr) : QObject(parent) { }
};
