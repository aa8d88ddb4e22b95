#pragma once

#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "core/models/prompt_trigger.h"

#include <functional>
#include <optional>

class GoogleCalendarAuth;
class CalendarConnectionService;
class DeviceCalendarService;
class SessionHistoryController;

// The planned sessions over the personalization store and the signed-in account.
PlannedSessionsController::Environment plannedSessionsEnvironment();
// Today's calendar over the calendar services, the session history and the topics.
TodayCalendarController::Environment todayCalendarEnvironment(GoogleCalendarAuth *googleCalendarAuth,
                                                              CalendarConnectionService *connections,
                                                              DeviceCalendarService *deviceCalendars,
                                                              SessionHistoryController *sessionHistory);
// The plan editor's neighbours: the plans, the topics and what its settings groups read.
PlannedSessionEditor::Environment plannedSessionEditorEnvironment();
// The planned-sessions panel's neighbours: both controllers, the live session and the start sheet.
void installPlannedSessionsSectionEnvironment();
// The router's start of the plan an external start's event (or prompt trigger) belongs to; an empty
// function when no plan matches.
std::function<QCoro::Task<void>()> plannedSessionStartFor(const std::optional<CalendarEventPreview> &event,
                                                         const std::optional<PromptTrigger> &trigger);
