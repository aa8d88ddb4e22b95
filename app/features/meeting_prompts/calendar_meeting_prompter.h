#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

class GoogleCalendarAuth;
class CalendarConnectionService;

// startup placeholder: the calendar meeting prompts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class CalendarMeetingPrompter : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    CalendarMeetingPrompter(GoogleCalendarAuth *googleCalendarAuth, CalendarConnectionService *calendarConnectionService, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(googleCalendarAuth); Q_UNUSED(calendarConnectionService); }
    QCoro::Task<void> resetUserData() override { co_return; }
    QCoro::Task<void> loadPersistedDismissals() { co_return; }
    void dispose() {}
};
