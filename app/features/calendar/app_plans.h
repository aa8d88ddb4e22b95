#pragma once

// Start-up names here the planned sessions and today's calendar once it has made them; the
// calendar's own answers in ports.h (plannedSessions, todayEventOfPlan, planOfEvent,
// consumePlannedSession) read them. Until they are named, or once gone, there are no plans and no
// rows, and removing a plan fails (consumePlannedSession logs it).
class PlannedSessionsController;
class TodayCalendarController;

namespace calendar {

void setAppPlans(PlannedSessionsController *plans, TodayCalendarController *today);

}  // namespace calendar
