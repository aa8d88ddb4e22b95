#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the reference answers, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ReferenceAnswerService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit ReferenceAnswerService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    QCoro::Task<void> stop() { co_return; }
    QCoro::Task<void> drain() { co_return; }
};
