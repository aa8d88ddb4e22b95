#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment sync, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentSync : public QObject {
    Q_OBJECT
public:
    explicit AttachmentSync(QObject *parent = nullptr) : QObject(parent) { }
};
