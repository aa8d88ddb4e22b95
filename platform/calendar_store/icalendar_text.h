#pragma once

#include "calendar_store/calendar_store_types.h"

#include <QByteArray>

namespace calendar_store {

inline constexpr qsizetype kMaxICalendarText = 1 << 20;

// The occurrences in [startMs, endMs) of the VEVENTs of one iCalendar text (a VCALENDAR with its
// VTIMEZONEs, or one VEVENT), expanded as the store expands its own; empty for text that is not
// iCalendar. Texts above kMaxICalendarText bytes are refused.
std::vector<Event> occurrencesOfText(const QByteArray &text, qint64 startMs, qint64 endMs);

}  // namespace calendar_store
