#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the device calendars, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class DeviceCalendarService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit DeviceCalendarService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Loads the device calendars; nothing to load on this build yet.
    QCoro::Task<void> load() { co_return; }
};
