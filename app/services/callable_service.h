#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the callable cloud-function client, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class CallableService : public QObject {
    Q_OBJECT
public:
    explicit CallableService(QObject *parent = nullptr) : QObject(parent) { }
};
