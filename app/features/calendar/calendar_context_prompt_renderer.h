#pragma once

#include "core/models/calendar_session_context.h"
#include "features/calendar/ports.h"

#include <QString>

#include <optional>

class Settings;

// The calendar context block of language-model prompts: the invite marked as untrusted outside
// data, with its title, time, place, a capped invitee list and the agenda, escaped so calendar text
// cannot close or forge the block's tags, and bounded in length.
class CalendarContextPromptRenderer {
public:
    static constexpr qsizetype kMaxBlockLength = 3072;

    // The block, shortened (invitee names first, then the agenda) to at most kMaxBlockLength code
    // units whenever its shortest form fits.
    static QString render(const CalendarSessionContext &context);
    // One rendering with the first `attendeeLimit` invitees named and the given agenda.
    static QString render(const CalendarSessionContext &context, int attendeeLimit, const std::optional<QString> &agenda);
};

// The one gate through which prompt builders take the block: the context's stored block when the
// "use calendar context in AI" setting is on and the context is present and enabled; else "".
QString calendarContextPromptSegment(const std::optional<CalendarSessionContext> &context, bool useCalendarContextInAi);
QString calendarContextPromptSegment(const std::optional<CalendarSessionContext> &context, const Settings &settings);
// The same for stored context JSON; blank or unreadable JSON gives "".
QString calendarContextPromptSegmentFromJson(const std::optional<QString> &json, const Settings &settings);

namespace calendar {

// The prompt builders' calendar source in the running App: the stored block through the gate above,
// read against the one settings store.
class StoredCalendarPrompt final : public CalendarPromptSource {
public:
    QString promptSegmentFromJson(const std::optional<QString> &calendarContextJson) const override;
};

}  // namespace calendar
