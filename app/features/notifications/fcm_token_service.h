#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the push-token registration, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FcmTokenService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit FcmTokenService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Registers this device's push token for the account and mirrors a push channel switch; the
    // desktop has no push messaging, so both do nothing.
    virtual QCoro::Task<void> registerForUid(QString uid, QString appVersion) {
        Q_UNUSED(uid);
        Q_UNUSED(appVersion);
        co_return;
    }
    virtual QCoro::Task<void> setChannelEnabled(QString uid, bool enabled) {
        Q_UNUSED(uid);
        Q_UNUSED(enabled);
        co_return;
    }
};
