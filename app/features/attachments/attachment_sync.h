#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment sync, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the push an uploaded session wakes (no attachment rows are
// kept in this build, so there is nothing to push).
class AttachmentSync : public QObject {
    Q_OBJECT
public:
    explicit AttachmentSync(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> pushPending(QString uid) {
        Q_UNUSED(uid);
        co_return;
    }
};
