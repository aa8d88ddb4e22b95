#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the session contexts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionContextController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit SessionContextController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Loads the account's entries from the local store (nothing is stored in this build).
    virtual QCoro::Task<void> loadFromStore(QString uid) {
        Q_UNUSED(uid);
        co_return;
    }
};
