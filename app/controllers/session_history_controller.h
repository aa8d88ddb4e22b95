#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include "main/service_registry.h"

// startup placeholder: the session history store, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionHistoryController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
public:
    explicit SessionHistoryController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // The local database is "open" as soon as the service is registered.
    bool isDatabaseReady() const { return databaseReady_; }
    void onInit() override {
        databaseReady_ = true;
        emit databaseReadyChanged();
    }
    // Whether any session is stored; the placeholder store holds none.
    bool hasPriorSessions() const { return false; }

signals:
    void databaseReadyChanged();

private:
    bool databaseReady_ = false;
};
