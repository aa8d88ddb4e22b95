#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the inactivity prompts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class InactivityUiCoordinator : public QObject {
    Q_OBJECT
public:
    explicit InactivityUiCoordinator(QObject *parent = nullptr) : QObject(parent) { }
};
