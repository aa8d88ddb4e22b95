#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the watch companion, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class WatchController : public QObject {
    Q_OBJECT
public:
    explicit WatchController(QObject *parent = nullptr) : QObject(parent) { }
};
