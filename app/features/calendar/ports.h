#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/calendar_session_context.h"

#include <QString>

#include <optional>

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

}  // namespace calendar
