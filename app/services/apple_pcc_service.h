#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: private cloud compute, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ApplePccService : public QObject {
    Q_OBJECT
public:
    explicit ApplePccService(QObject *parent = nullptr) : QObject(parent) { }
    static void requestCancellation() {}
};
