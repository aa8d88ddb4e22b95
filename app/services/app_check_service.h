#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: app attestation, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AppCheckService : public QObject {
    Q_OBJECT
public:
    explicit AppCheckService(QObject *parent = nullptr) : QObject(parent) { }
    static AppCheckService &instance() {
        static AppCheckService service;
        return service;
    }
    QCoro::Task<void> initialize() { co_return; }
};
