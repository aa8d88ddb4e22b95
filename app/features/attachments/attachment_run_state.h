#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment run state, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentRunState : public QObject {
    Q_OBJECT
public:
    explicit AttachmentRunState(QObject *parent = nullptr) : QObject(parent) { }
};
