/*
 * Picks the device events that matter around now, drops those the cloud event or its concurrent
 * events already cover, and merges the rest into one primary event with a flat list of concurrent
 * ones. The earliest event becomes primary, with ties going to the cloud. The inputs are not
 * changed; the result is built from copies.
 */
#include "core/models/calendar_event_merger.h"

#include <QSet>

#include <algorithm>

namespace {

constexpr qint64 kWindowBeforeSeconds = 300;
constexpr qint64 kWindowAheadSeconds = 86400;
constexpr std::size_t kMaxDeviceEvents = 20;

// Events without an effective start sort after those with one; two without compare equal.
int compareStarts(const CalendarEventPreview &a, const CalendarEventPreview &b) {
    const auto sa = a.effectiveStart(), sb = b.effectiveStart();
    if (!sa && !sb) return 0;
    if (!sa) return 1;
    if (!sb) return -1;
    if (*sa < *sb) return -1;
    if (*sb < *sa) return 1;
    return 0;
}

void sortByStart(std::vector<CalendarEventPreview> &events) {
    // Stability matters: events with equal starts keep the order in which they were added, so the
    // cloud's come before the device's.
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEventPreview &a, const CalendarEventPreview &b) { return compareStarts(a, b) < 0; });
}

}  // namespace

std::optional<CalendarEventPreview> mergeDeviceEvents(const std::vector<CalendarEventPreview> &deviceEvents,
                                                      const QDateTime &now,
                                                      const std::optional<CalendarEventPreview> &cloudEvent) {
    const QDateTime windowStart = now.addSecs(-kWindowBeforeSeconds);
    const QDateTime windowEnd = now.addSecs(kWindowAheadSeconds);

    std::vector<const CalendarEventPreview *> existing;
    if (cloudEvent) {
        existing.push_back(&*cloudEvent);
        for (const auto &c : cloudEvent->concurrentEvents) existing.push_back(&c);
    }

    std::vector<CalendarEventPreview> kept;
    QSet<QString> takenKeys;
    for (const auto &event : deviceEvents) {
        if (event.isAllDay) continue;
        const auto start = event.effectiveStart();
        // Both window edges are inclusive. With now at 10:00, an event that ended at 9:55 stays
        // and one that ended at 9:54 is out.
        if (!start || *start > windowEnd) continue;
        const auto end = event.effectiveEnd();
        if (end && *end < windowStart) continue;
        if (std::any_of(existing.begin(), existing.end(),
                        [&](const CalendarEventPreview *e) { return event.isSameMeeting(*e); }))
            continue;
        // Among device events, shared keys alone mark a duplicate and the first one wins. Events
        // without keys are all kept.
        if (std::any_of(event.meetingKeys.begin(), event.meetingKeys.end(),
                        [&](const QString &k) { return takenKeys.contains(k); }))
            continue;
        for (const auto &k : event.meetingKeys) takenKeys.insert(k);
        kept.push_back(event);
    }
    if (kept.empty()) return cloudEvent;

    sortByStart(kept);
    // Cut after sorting, so the earliest 20 remain, including one that may become primary.
    if (kept.size() > kMaxDeviceEvents) kept.resize(kMaxDeviceEvents);

    CalendarEventPreview primary;
    std::vector<CalendarEventPreview> concurrent;
    // Strictly earlier: a device event at the same start doesn't displace the cloud event, but any
    // device event precedes a cloud event without a start.
    if (!cloudEvent || compareStarts(kept.front(), *cloudEvent) < 0) {
        primary = kept.front();
        kept.erase(kept.begin());
        if (cloudEvent) concurrent.push_back(*cloudEvent);
    } else {
        primary = *cloudEvent;
    }
    if (cloudEvent)
        for (const auto &c : cloudEvent->concurrentEvents) concurrent.push_back(c);
    for (auto &d : kept) concurrent.push_back(std::move(d));
    sortByStart(concurrent);
    // Keeps the result one level deep. The cloud event's own list was copied out above, so leaving
    // it in place would show those events twice.
    for (auto &c : concurrent) c.concurrentEvents.clear();

    // Passed explicitly because the primary may be a device event, which would lose the cloud's
    // list of unreadable connections.
    if (cloudEvent) return primary.copyWith(std::move(concurrent), cloudEvent->unavailableConnections);
    return primary.copyWith(std::move(concurrent));
}
