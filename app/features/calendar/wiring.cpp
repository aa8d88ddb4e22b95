// The calendar's ports over the planned-session services start-up named.
#include "features/calendar/ports.h"

#include "features/calendar/app_plans.h"
#include "features/calendar/plan_rules.h"
#include "features/calendar/planned_session_binding.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/calendar/today_calendar.h"
#include "features/calendar/today_calendar_controller.h"

#include <QPointer>

#include <stdexcept>

namespace calendar {

namespace {

// Both pointers are guarded, so a controller destroyed elsewhere reads as null here and the ports
// fall back instead of using a dangling pointer.
struct AppPlans {
    QPointer<PlannedSessionsController> plans;
    QPointer<TodayCalendarController> today;
};

// Built at the first call, so a caller does not depend on the order in which static objects are
// initialised.
AppPlans &appPlans() {
    static AppPlans named;
    return named;
}

}  // namespace

// Replaces both pointers together and takes no ownership.
void setAppPlans(PlannedSessionsController *plans, TodayCalendarController *today) { appPlans() = AppPlans{plans, today}; }

// Without a live controller the list is empty, so a caller cannot tell "no service" from "no
// plans".
std::vector<PlannedSession> plannedSessions() {
    PlannedSessionsController *plans = appPlans().plans;
    return plans ? plans->plans() : std::vector<PlannedSession>{};
}

std::optional<CalendarEventPreview> todayEventOfPlan(const QString &planId) {
    TodayCalendarController *today = appPlans().today;
    if (!today) return std::nullopt;
    // Rows without a plan are passed over, and the first row with this id decides the answer, even
    // when its event is empty.
    for (const TodayCalendarRow &row : today->todayRows())
        if (row.plan && row.plan->id == planId) return row.event;
    return std::nullopt;
}

std::optional<PlannedSession> planOfEvent(const std::optional<QString> &connectionId, const QString &eventId,
                                          const QStringList &meetingKeys, const std::optional<QDateTime> &start) {
    return planForIdentity(plannedSessions(), connectionId, eventId, meetingKeys, start);
}

std::optional<PlannedSession> preselectPlan(const std::vector<PlannedSession> &plans, const QDateTime &time) {
    return plan_rules::preselect(plans, time);
}

// Judges the list the caller passes, not the installed controller's, so it works before
// setAppPlans() as well.
std::optional<PlannedSession> planDueWithin(const std::vector<PlannedSession> &plans, const QDateTime &time) {
    return PlannedSessionsController::dueWithin(plans, time);
}

QString planPickerText(const PlannedSession &plan, const QDateTime &now) { return plan_rules::pickerText(plan, now); }

QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot snapshot, QString currentUid, QString startUid) {
    // The lambda keeps the guarded pointer and tests it when the removal runs, since the
    // controller may go away before then.
    QPointer<PlannedSessionsController> plans = appPlans().plans;
    // The plan goes through the controller, so its list drops the plan at once.
    planned_session_binding::RemovePlan remove = [plans](QString uid, QString id) {
        // Throwing tells the caller of the removal that nothing was deleted; a plain return would
        // look like success.
        if (!plans) throw std::runtime_error("no planned sessions service");
        // The two ids change places here: RemovePlan takes uid then id, deleteNow() takes id then
        // uid. Both are QStrings, so the compiler would accept a mix-up.
        plans->deleteNow(id, uid);
    };
    QCoro::Task<void> consuming = planned_session_binding::consume(std::move(snapshot), std::move(currentUid),
                                                                   std::move(startUid), std::move(remove));
    co_await std::move(consuming);
}

}  // namespace calendar
