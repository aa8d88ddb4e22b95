#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <QString>

// startup placeholder: the attachment intake, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit AttachmentService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    QCoro::Task<void> stop() { co_return; }
    QCoro::Task<void> deleteForUser(QString uid) { Q_UNUSED(uid); co_return; }
};
