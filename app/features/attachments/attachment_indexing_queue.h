#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class ExtractionWorker;

// startup placeholder: the attachment indexing queue, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AttachmentIndexingQueue : public QObject {
    Q_OBJECT
public:
    AttachmentIndexingQueue(ExtractionWorker *extractionWorker, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(extractionWorker); }
};
