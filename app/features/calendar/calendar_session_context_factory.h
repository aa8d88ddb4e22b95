#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/calendar_session_context.h"

#include <QString>

#include <optional>
#include <vector>

// Turns a calendar event into the context a session keeps: every free text sanitised and capped,
// rooms and nameless attendees left out, at most 25 attendees with the app user and the organiser
// first, and the prompt block rendered.
class CalendarSessionContextFactory {
public:
    static constexpr int kMaxTitle = 200;
    static constexpr int kMaxDescription = 1500;
    static constexpr int kMaxLocation = 200;
    static constexpr int kMaxDisplayName = 100;
    static constexpr std::size_t kMaxAttendees = 25;

    static CalendarSessionContext build(const CalendarEventPreview &event);
    static std::optional<QString> sanitizedTitle(const CalendarEventPreview &event);
    // The cleaned attendees, capped with the app user and the organiser kept first.
    static std::vector<CalendarAttendee> selectAttendees(const std::vector<CalendarAttendeePreview> &attendees,
                                                         const std::optional<QString> &organizerName,
                                                         const std::optional<QString> &organizerEmail);
    // Rooms and equipment: the resource flag, or an address of the calendar's resource domain.
    static bool isResourceAttendee(const CalendarAttendeePreview &attendee);
};
