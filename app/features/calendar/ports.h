#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/calendar_session_context.h"
#include "core/models/planned_session.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// What prompts ask of the calendar: the session's calendar context as a prompt block.
namespace calendar {

class CalendarPromptSource {
public:
    virtual ~CalendarPromptSource() = default;
    // The <calendar_context> block of the session's stored calendar context JSON when the
    // calendar-context setting is on and the context is enabled; else the empty text.
    virtual QString promptSegmentFromJson(const std::optional<QString> &calendarContextJson) const = 0;
};

// Until calendar connections are built: no session carries a usable calendar context.
class NoCalendarPrompt final : public CalendarPromptSource {
public:
    QString promptSegmentFromJson(const std::optional<QString> &) const override { return {}; }
};

// What the calendar context attacher asks of the live session: store the context (and seed a blank
// title) on the session named by `sessionId` when it is the active one; any other id does nothing.
class CalendarContextTarget {
public:
    virtual ~CalendarContextTarget() = default;
    virtual QCoro::Task<void> attachCalendarContext(QString sessionId, CalendarSessionContext context,
                                                    std::optional<QString> seedTitle) = 0;
};

// What a session start asks of the calendar: attach the event's context to the new session. Never
// fails; the start goes on without a context when it could not be stored.
class CalendarContextAttach {
public:
    virtual ~CalendarContextAttach() = default;
    virtual QCoro::Task<void> attachFromPreview(CalendarEventPreview event, QString sessionId) = 0;
};

// One next-event query: `eventRef` asks for that one event; `preview` is the short form of the
// regular poll; `fresh` asks the cloud to read the calendars again instead of its cache.
struct NextEventQuery {
    std::optional<CalendarPickIdentity> eventRef;
    bool fresh = false;
    bool preview = false;
};

// What the meeting prompts ask of the cloud calendars: the next event of every connected calendar
// (Google and Outlook alike) with the events that overlap it as its concurrent events.
class NextEventSource {
public:
    virtual ~NextEventSource() = default;
    // The next event, or none when nothing is coming (or the referenced event is gone). Throws on
    // failure: a callable error or an answer that does not read.
    virtual QCoro::Task<std::optional<CalendarEventPreview>> fetchNextCalendarEventPreview(NextEventQuery query) = 0;
};

// Whether the signed-in user has any cloud calendar connected (the primary or an extra account).
class CloudCalendarConnections {
public:
    virtual ~CloudCalendarConnections() = default;
    virtual bool hasAnyAccount() const = 0;
    // Calls `handler` (in `context`'s thread, while `context` lives) whenever the connections change.
    virtual QMetaObject::Connection onConnectionsChanged(QObject *context, std::function<void()> handler) = 0;
};

// The device's own calendars. Device events are folded into the cloud's next event with
// `mergeDeviceEvents` (core/models/calendar_event_merger.h).
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Device calendars are supported, turned on and readable.
    virtual bool isActive() const = 0;
    // Events of the visible device calendars overlapping [start, end]; empty while not active.
    virtual QCoro::Task<std::vector<CalendarEventPreview>> eventsBetween(QDateTime start, QDateTime end) = 0;
    // The occurrence of event `id` that starts at `start`; none while not active or when there is none.
    virtual QCoro::Task<std::optional<CalendarEventPreview>> eventById(QString id, QDateTime start) = 0;
    // Calls `handler` whenever `isActive` or the calendars' events may have changed.
    virtual QMetaObject::Connection onDeviceCalendarsChanged(QObject *context, std::function<void()> handler) = 0;
};

// The signed-in user's planned sessions, in their order (planned start, then creation); empty while
// start-up has not named the planned sessions (features/calendar/app_plans.h).
std::vector<PlannedSession> plannedSessions();
// The event of today's calendar a plan is shown with, none when the plan has no row today.
std::optional<CalendarEventPreview> todayEventOfPlan(const QString &planId);
// The plan of an event (or of a prompt trigger's fields): by event identity, else by a shared
// meeting key.
std::optional<PlannedSession> planOfEvent(const std::optional<QString> &connectionId, const QString &eventId,
                                          const QStringList &meetingKeys, const std::optional<QDateTime> &start);
// The plan among `plans` (in their order) nearest to `time` within ten minutes; the earlier on a tie.
std::optional<PlannedSession> preselectPlan(const std::vector<PlannedSession> &plans, const QDateTime &time);
// The only plan among `plans` starting within ten minutes of `time`; none when none or several.
std::optional<PlannedSession> planDueWithin(const std::vector<PlannedSession> &plans, const QDateTime &time);
// A plan's entry in a plan picker: its title (or "Untitled Session") and " · " its planned time.
QString planPickerText(const PlannedSession &plan, const QDateTime &now);
// Removes the plan a started session came from, for the account that started it; never throws.
QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot snapshot, QString currentUid, QString startUid);

}  // namespace calendar
