/*
 * Writes the date sentences that prompts carry. The current time comes from Clock and is turned
 * into local time, and a fixed locale does the formatting.
 */
#include "core/prompts/date_context_helper.h"

#include "runtime/clock.h"

#include <QLocale>

#include <cstdlib>

namespace DateContextHelper {
namespace {

// Fixed to US English so that the system language does not change month and day names; built once.
const QLocale &usEnglish() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QDateTime localNow() { return Clock::instance().now().toLocalTime(); }

}  // namespace

QString formatOffset(int offsetFromUtcSeconds) {
    const int magnitude = std::abs(offsetFromUtcSeconds);
    const int hours = magnitude / 3600;
    // For -12600 seconds the magnitude is 12600: 3 hours, and 210 minutes modulo 60 gives 30. The
    // sign is added separately, and leftover seconds are dropped.
    const int minutes = (magnitude / 60) % 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetFromUtcSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}

QString getTemporalContext() {
    // Read once, so date, zone and offset belong to the same moment.
    const QDateTime now = localNow();
    const QString date = usEnglish().toString(now, QStringLiteral("dddd, MMMM d, yyyy"));
    return QStringLiteral("\n\nTEMPORAL CONTEXT:\nCurrent date: %1 (%2, %3).\nDates before today are past/overdue. Use past tense for "
                          "passed deadlines.")
        .arg(date, now.timeZoneAbbreviation(), formatOffset(now.offsetFromUtc()));
}

QString getSessionDateContext(const QDateTime &dateTime) {
    // The single quotes mark "at" as literal text in the pattern.
    const QString when = usEnglish().toString(dateTime.toLocalTime(), QStringLiteral("dddd, MMMM d, yyyy 'at' HH:mm"));
    return QStringLiteral("\n\nThis session took place on ") + when + QLatin1Char('.');
}

QString getCompactDateContext() {
    const QString today = usEnglish().toString(localNow().date(), QStringLiteral("MMMM d, yyyy"));
    return QStringLiteral("\n\nThe current date is ") + today + QStringLiteral(". Treat any date before today as past/already occurred.");
}

}  // namespace DateContextHelper
