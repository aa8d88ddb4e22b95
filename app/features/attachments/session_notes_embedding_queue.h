#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the session notes embedding queue, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionNotesEmbeddingQueue : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit SessionNotesEmbeddingQueue(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Starts the notes embedding queue (no notes are embedded in this build).
    virtual void start() {}
};
