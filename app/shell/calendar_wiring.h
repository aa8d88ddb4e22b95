#pragma once

#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_context_attacher.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"

#include <QPointer>

#include <memory>

class CalendarMeetingPrompter;
class CallableService;
class FcmTokenService;
class ProductAnalyticsService;

// The App's services the calendar connect flows reach. The push tokens are made after the
// controller and named once they are; one absent or gone reads as the service's absence (a call
// without the callable client fails).
struct CalendarConnectServices {
    QPointer<CallableService> callables;
    QPointer<CalendarConnectionService> connections;
    QPointer<ProductAnalyticsService> analytics;
    QPointer<FcmTokenService> pushTokens;
};

// What the calendar connection services use of the rest of the App.
std::shared_ptr<CalendarConnectionService::Cloud> calendarConnectionCloud();
// The calendar authorisation over `callables` (a call without it fails) and the signed-in account.
GoogleCalendarAuth::Environment googleCalendarAuthEnvironment(CallableService *callables);
// The settings switch and the crash-report client the calendar context attacher tells.
std::shared_ptr<CalendarContextAttacher::Surroundings> calendarContextSurroundings();
// The connect flows' ports, all three over `services` (not null).
CalendarConnectController::Environment calendarConnectControllerEnvironment(std::shared_ptr<const CalendarConnectServices> services);
DeviceCalendarService::Environment deviceCalendarEnvironment();
// The connect card's services over `connections`, `controller` and `analytics`, installed once at
// start-up.
void installCalendarConnectCardEnvironment(CalendarConnectionService *connections, CalendarConnectController *controller,
                                           ProductAnalyticsService *analytics);
// The start sheet's calendar: `prompter`'s next event and the time it was fetched, and the calendar
// sources that decide whether invite rows name their provider (`connections` and `devices`; none
// given: no provider is named and nothing is watched).
void installStartSheetCalendar(CalendarMeetingPrompter &prompter, CalendarConnectionService *connections,
                               DeviceCalendarService *devices);
