#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the native Google sign-in client, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class GoogleSignInService : public QObject {
    Q_OBJECT
public:
    explicit GoogleSignInService(QObject *parent = nullptr) : QObject(parent) { }
    static GoogleSignInService &instance() {
        static GoogleSignInService service;
        return service;
    }
    QCoro::Task<void> initialize() { co_return; }
};
