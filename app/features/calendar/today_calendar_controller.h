#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

class GoogleCalendarAuth;
class CalendarConnectionService;
class DeviceCalendarService;
class SessionHistoryController;
class PlannedSessionsController;

// startup placeholder: today's calendar, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TodayCalendarController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    TodayCalendarController(GoogleCalendarAuth *googleCalendarAuth, CalendarConnectionService *calendarConnectionService, DeviceCalendarService *deviceCalendarService, SessionHistoryController *sessionHistoryController, PlannedSessionsController *plannedSessionsController, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(googleCalendarAuth); Q_UNUSED(calendarConnectionService); Q_UNUSED(deviceCalendarService); Q_UNUSED(sessionHistoryController); Q_UNUSED(plannedSessionsController); }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Starts today's calendar list for the account (nothing to list in this build).
    virtual void onAccountReady(const QString &uid) { Q_UNUSED(uid); }
};
