#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <QString>

#include <optional>

// startup placeholder: the attachment intake, standing in until its own subsystem is built. It offers only
// what start-up, sign-out, the live session's finalize and the session history store call.
class AttachmentService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit AttachmentService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Starts the per-account indexing and sync of the signed-in account (nothing to index yet).
    virtual void onAccountReady() {}
    QCoro::Task<void> stop() { co_return; }
    QCoro::Task<void> deleteForUser(QString uid) { Q_UNUSED(uid); co_return; }
    // Waits at most 2 s for the attachments being prepared for the live session with this cloud
    // id; never throws. Nothing prepares them yet, so it completes at once.
    QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId) { Q_UNUSED(firestoreId); co_return; }
    // The attachments of a deleted session go with it. No attachment is stored yet, so there is
    // nothing to remove.
    QCoro::Task<void> onSessionDeleted(QString firestoreId, QString uid) {
        Q_UNUSED(firestoreId);
        Q_UNUSED(uid);
        co_return;
    }
};
