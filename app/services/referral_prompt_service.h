#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the referral prompt, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ReferralPromptService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit ReferralPromptService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    QCoro::Task<void> init() { co_return; }
};
