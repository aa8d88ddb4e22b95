#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

// startup placeholder: the document extraction worker, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ExtractionWorker : public QObject {
    Q_OBJECT
public:
    explicit ExtractionWorker(QObject *parent = nullptr) : QObject(parent) { }
    static std::unique_ptr<ExtractionWorker> createDocumentWorker() { return std::make_unique<ExtractionWorker>(); }
};
