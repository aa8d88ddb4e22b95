#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment store, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentStore : public QObject {
    Q_OBJECT
public:
    explicit AttachmentStore(QObject *parent = nullptr) : QObject(parent) { }
};
