#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

class SessionNotesIndex;

// startup placeholder: the session notes cloud fill, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionNotesCloudFill : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    SessionNotesCloudFill(SessionNotesIndex *sessionNotesIndex, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(sessionNotesIndex); }
    QCoro::Task<void> resetUserData() override { co_return; }
};
