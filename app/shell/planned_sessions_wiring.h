#pragma once

#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "core/models/prompt_trigger.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class GoogleCalendarAuth;
class CalendarConnectionService;
class DashboardController;
class DeviceCalendarService;
class PersonalizationStore;
class SessionController;
class SessionHistoryController;
class TopicController;

// The App's services the planned-sessions panel and the plan editor reach. The panel is installed
// before any of them is made; start-up names each once it is. One absent or gone reads as the
// service's absence.
struct PlannedSessionsServices {
    QPointer<PlannedSessionsController> plans;
    QPointer<TodayCalendarController> today;
    QPointer<TopicController> topics;
    QPointer<SessionController> session;
    QPointer<DashboardController> dashboard;
};

// The planned sessions over `store` and the signed-in account; a store gone fails each read and write.
std::shared_ptr<PlannedSessionsController::Sources> plannedSessionsSources(PersonalizationStore *store);
// Today's calendar over the calendar services, the session history and the topics.
std::shared_ptr<TodayCalendarController::Sources> todayCalendarSources(GoogleCalendarAuth *googleCalendarAuth,
                                                                      CalendarConnectionService *connections,
                                                                      DeviceCalendarService *deviceCalendars,
                                                                      SessionHistoryController *sessionHistory);
// The plan editor's neighbours: the plans, the topics and what its settings groups read.
PlannedSessionEditor::Environment plannedSessionEditorEnvironment(std::shared_ptr<const PlannedSessionsServices> services);
// The planned-sessions panel's neighbours: both controllers, the live session and the start sheet.
void installPlannedSessionsSectionEnvironment(std::shared_ptr<const PlannedSessionsServices> services);
// The router's start of the plan an external start's event (or prompt trigger) belongs to; an empty
// function when no plan matches.
std::function<QCoro::Task<void>()> plannedSessionStartFor(const std::optional<CalendarEventPreview> &event,
                                                         const std::optional<PromptTrigger> &trigger);
