#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

class ExtractionWorker;

// startup placeholder: the context retrieval, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ContextRetrievalService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    ContextRetrievalService(ExtractionWorker *extractionWorker, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(extractionWorker); }
    QCoro::Task<void> resetUserData() override { co_return; }
};
