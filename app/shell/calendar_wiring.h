#pragma once

#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"

class CalendarMeetingPrompter;

// What the calendar connection services use of the rest of the App.
CalendarConnectionService::Environment calendarConnectionEnvironment();
GoogleCalendarAuth::Environment googleCalendarAuthEnvironment();
CalendarConnectController::Environment calendarConnectControllerEnvironment();
DeviceCalendarService::Environment deviceCalendarEnvironment();
// The connect card's services, installed once at start-up.
void installCalendarConnectCardEnvironment();
// The start sheet's calendar: `prompter`'s next event and the time it was fetched, and the calendar
// sources that decide whether invite rows name their provider (`connections` and `devices`; none
// given: no provider is named and nothing is watched).
void installStartSheetCalendar(CalendarMeetingPrompter &prompter, CalendarConnectionService *connections,
                               DeviceCalendarService *devices);
