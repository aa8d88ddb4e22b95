#pragma once

#include <QDateTime>
#include <QString>

// The date sentences prompts carry, in English (United States) formatting and the local time zone.
// Each begins with two line breaks so that callers append it to other text without a separator.
// "Now" is the Clock's time.
namespace DateContextHelper {

// "\n\nTEMPORAL CONTEXT:\nCurrent date: Monday, January 5, 2026 (CET, UTC+01:00).\nDates before
// today are past/overdue. Use past tense for passed deadlines." (the topic overview).
QString getTemporalContext();

// "\n\nThis session took place on Tuesday, March 3, 2026 at 14:05." for the moment in local time
// (recap and detailed notes).
QString getSessionDateContext(const QDateTime &dateTime);

// "\n\nThe current date is March 3, 2026. Treat any date before today as past/already occurred."
// (chat).
QString getCompactDateContext();

// "UTC" + sign + hours (two digits at least) + ":" + minutes, e.g. UTC-03:30 for -12600 seconds.
QString formatOffset(int offsetFromUtcSeconds);

}  // namespace DateContextHelper
