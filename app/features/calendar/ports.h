#pragma once

#include <QString>

#include <optional>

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

}  // namespace calendar
