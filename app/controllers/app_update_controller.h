#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the update checks, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AppUpdateController : public QObject {
    Q_OBJECT
public:
    explicit AppUpdateController(QObject *parent = nullptr) : QObject(parent) { }
};
