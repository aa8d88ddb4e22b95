#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class LiveActivityService;

// startup placeholder: the live-activity session handler, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionLiveActivityHandler : public QObject {
    Q_OBJECT
public:
    SessionLiveActivityHandler(LiveActivityService *liveActivityService, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(liveActivityService); }
    QCoro::Task<void> ensureLiveActivityConsistency(bool sessionPresent) {
        Q_UNUSED(sessionPresent);
        co_return;
    }
};
