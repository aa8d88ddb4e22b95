#pragma once

// The occurrences of calendar items in a time window, expanded by the store's own recurrence code
// (EXDATE, RDATE and moved or cancelled single occurrences included), with the item's outside text
// bounded by TextLimits. GLib-facing: used by the store's thread and by the iCalendar text reader.
#include "calendar_store/calendar_store_types.h"

#include "calendar_store/icalendar_text.h"

#include <QStringList>

#include <libecal/libecal.h>

namespace calendar_store {

struct ExpansionContext {
    QString calendarId;
    QString account;
    ECalRecurResolveTimezoneCb zoneLookup = nullptr;
    gpointer zoneLookupData = nullptr;
    ICalTimezone *defaultZone = nullptr;  // for floating times; the local zone
    GCancellable *cancellable = nullptr;
    std::size_t *budget = nullptr;         // occurrences still allowed in this read
    QStringList ownerAddresses;            // the calendar owner's e-mail addresses, lower case
};

// Appends the occurrences of `components` (VEVENTs; masters and their moved single occurrences)
// that overlap [startMs, endMs). False with `error` set when the expansion failed or was cancelled.
bool collectOccurrences(GSList *components, qint64 startMs, qint64 endMs, const ExpansionContext &context,
                        std::vector<Event> &out, GError **error);

// The system's local zone as the store's zone library knows it (UTC when it does not).
ICalTimezone *localZone();


}  // namespace calendar_store
