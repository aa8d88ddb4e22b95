#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>

// startup placeholder: the attachment staging, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentStaging : public QObject {
    Q_OBJECT
public:
    AttachmentStaging(std::function<QCoro::Task<void>(QString uid)> deleteForUser, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(deleteForUser); }
    QCoro::Task<void> start() { co_return; }
};
