// What the desktop's calendar store holds, read as the host reads it: iCalendar text (a VCALENDAR
// with its zones, or one VEVENT), its events expanded over a window by the store's recurrence code.
// The first byte moves the window by days; the rest is the text. Every occurrence overlaps the
// window, and its texts, attendees and count stay within their bounds.

#include "calendar_store/icalendar_text.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    using namespace calendar_store;
    const qint64 start = QDateTime(QDate(2025, 1, 1).addDays(data[0]), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 end = start + 7 * 86'400'000LL;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::vector<Event> events = occurrencesOfText(text, start, end);
    if (events.size() > TextLimits::kOccurrences) std::abort();
    for (const Event &e : events) {
        if (e.endMs < e.startMs || e.startMs >= end || (e.endMs <= start && e.endMs != e.startMs)) std::abort();
        if (e.notes.size() > TextLimits::kNotes || e.title.size() > TextLimits::kText || e.location.size() > TextLimits::kText) std::abort();
        if (e.attendees.size() > TextLimits::kAttendees) std::abort();
    }
    return 0;
}
