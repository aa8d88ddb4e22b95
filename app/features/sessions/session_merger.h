#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the session merge, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionMerger : public QObject {
    Q_OBJECT
public:
    explicit SessionMerger(QObject *parent = nullptr) : QObject(parent) { }
};
