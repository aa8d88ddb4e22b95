#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <QString>

// startup placeholder: the account settings, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AccountSettingsController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit AccountSettingsController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Stores the AI cloud-processing choice of an account.
    QCoro::Task<void> setAiCloudProcessingForAccount(QString uid, bool enabled) {
        Q_UNUSED(uid);
        Q_UNUSED(enabled);
        co_return;
    }
};
