#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the realtime chat, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class RealtimeChatService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit RealtimeChatService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
};
