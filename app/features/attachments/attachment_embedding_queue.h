#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment embedding queue, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentEmbeddingQueue : public QObject {
    Q_OBJECT
public:
    explicit AttachmentEmbeddingQueue(QObject *parent = nullptr) : QObject(parent) { }
};
