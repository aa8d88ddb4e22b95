#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the inactivity monitor, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class InactivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit InactivityMonitor(QObject *parent = nullptr) : QObject(parent) { }
};
