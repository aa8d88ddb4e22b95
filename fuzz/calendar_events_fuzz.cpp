// Calendar answers of the cloud as the event reader takes them: the first byte chooses the reader,
// the rest is JSON text through the bounded parse.
// - even: one event map (the next event or one by reference) is read, or refused with
//   CalendarEventParseError; its concurrent events are never nested further.
// - odd: a window answer is read; a bad entry is skipped, never the whole window.
// Each event's description and location then go through the conference link search, whose keys are
// always 64 lower-case hex digits in ascending order.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/calendar_event_preview.h"
#include "runtime/json_variant.h"

#include <cstdlib>

namespace {

void check(const CalendarEventPreview &e) {
    const QDateTime start = e.effectiveStart().value_or(QDateTime::fromMSecsSinceEpoch(0));
    const QStringList keys = meeting_identity::meetingKeysFor(start, e.effectiveEnd().value_or(start), e.id,
                                                              {e.meetingLink}, e.location, e.description);
    if (keys.size() > 2) std::abort();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i].size() != 64 || keys[i] != keys[i].toLower()) std::abort();
        if (i > 0 && keys[i - 1] > keys[i]) std::abort();
    }
    if (const auto url = meeting_identity::meetingUrlIn(e.description))
        if (!url->startsWith(QLatin1String("http"), Qt::CaseInsensitive)) std::abort();
    for (const CalendarEventPreview &c : e.concurrentEvents)
        if (!c.concurrentEvents.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json) return 0;
    if (reader == 0) {
        try {
            const CalendarEventPreview e = CalendarEventPreview::fromJson(*json);
            check(e);
            (void)e.inviteCandidates(e.effectiveStart().value_or(QDateTime::fromMSecsSinceEpoch(0)));
        } catch (const CalendarEventParseError &) {
            // A mistyped event: the caller logs it and goes on without it.
        }
        return 0;
    }
    const CalendarWindow window = calendarWindowFromAnswer(*json);
    for (const CalendarEventPreview &e : window.events) check(e);
    return 0;
}
