/*
 * Turns a date-time into the text of a typed field and reads typed text back, with the locale's
 * patterns taken from language_tables. A typed time goes through up to three patterns and then a
 * hand-written clock reader, while a typed date has the locale's form alone. Refused text comes
 * back as nullopt, and nothing but the compiled expressions outlives a call.
 */
#include "features/session_details/date_time_field.h"

#include "l10n/language_tables.h"

#include <QRegularExpression>

namespace {

bool tooLong(const QString &text) { return text.size() > kMaxDateTimeFieldText; }

// An am/pm marker anywhere in the text: a or p, either case, then m or M.
bool hasMeridiemMarker(const QString &text) {
    static const QRegularExpression marker(QStringLiteral("[aApP][mM]"));
    return marker.match(text).hasMatch();
}

// The hour before the first colon at the very start ("2:30 pm" → 2).
std::optional<int> leadingHour(const QString &text) {
    static const QRegularExpression hour(QStringLiteral("^(\\d{1,2}):"));
    const QRegularExpressionMatch match = hour.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

// "h:mm" with an optional marker, read by hand when no pattern took the text.
std::optional<QTime> parseClockText(const QString &text) {
    // The minute needs two digits, so "2:3" is refused, and \z lets nothing follow the marker.
    static const QRegularExpression clock(
        QStringLiteral("^(\\d{1,2}):(\\d{2})\\s*(am|pm|AM|PM|a\\.m\\.|p\\.m\\.)?\\z"));
    const QRegularExpressionMatch match = clock.match(text);
    if (!match.hasMatch()) return std::nullopt;
    int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // "P.M.", "p.m." and "PM" all become "pm" here, so the two comparisons below cover every
    // spelling.
    const QString marker = match.captured(3).toLower().remove(u'.');
    if (!marker.isEmpty()) {
        if (hour < 1 || hour > 12) return std::nullopt;
        // "2:30 pm" gives 14:30 and "12:15 am" gives 0:15; "12:15 pm" keeps its 12.
        if (marker == u"pm" && hour < 12) hour += 12;
        if (marker == u"am" && hour == 12) hour = 0;
    }
    // The expression lets two-digit values such as "24:00" or "9:75" through; they end here.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return QTime(hour, minute);
}

}  // namespace

QString dateTimeFieldText(DateTimeFieldMode mode, const QDateTime &value, const QString &languageCode) {
    return mode == DateTimeFieldMode::Date ? language_tables::formatNumericDate(value, languageCode)
                                           : language_tables::formatHourMinute(value, languageCode);
}

QString dateTimeFieldHint(DateTimeFieldMode mode, const QDateTime &now, const QString &languageCode) {
    if (mode == DateTimeFieldMode::Date) return language_tables::formatNumericDate(now, languageCode);
    return language_tables::usesTwelveHourClock(languageCode) ? QStringLiteral("HH:MM AM/PM") : QStringLiteral("HH:MM");
}

std::optional<QDateTime> parseDateTimeFieldDate(const QString &text, const QDateTime &value, const QDateTime &now,
                                                const QString &languageCode) {
    if (tooLong(text)) return std::nullopt;
    const std::optional<QDate> day = language_tables::parseNumericDate(text, languageCode);
    if (!day || day->year() < 2010) return std::nullopt;
    // The day's midnight is compared, so today is accepted at any hour and tomorrow is refused.
    if (day->startOfDay() > now.toLocalTime()) return std::nullopt;
    const QTime time = value.toLocalTime().time();
    return QDateTime(*day, QTime(time.hour(), time.minute(), time.second()));
}

std::optional<QTime> parseDateTimeFieldTime(const QString &text, const QString &languageCode) {
    if (tooLong(text)) return std::nullopt;
    const QString typed = text.trimmed();
    std::optional<QTime> result;
    for (const QString &pattern :
         {language_tables::hourMinutePattern(languageCode), QStringLiteral("HH:mm"), QStringLiteral("H:mm")}) {
        // The first pattern that takes the text wins, with the locale's own form ahead of the
        // fixed ones.
        result = language_tables::parseTimeWithPattern(typed, pattern, languageCode);
        if (result) break;
    }
    if (result && hasMeridiemMarker(typed)) {
        // A marker asks for a 12-hour clock: "13:00 pm" is no time, whatever a pattern made of it.
        const std::optional<int> hour = leadingHour(typed);
        // A reset does not end the reading: the clock reader below still gets the text, and it
        // refuses an hour of 13 with a marker too.
        if (!hour || *hour < 1 || *hour > 12) result.reset();
    }
    if (!result) result = parseClockText(typed);
    return result;
}

QDateTime withTimeOfDay(const QDateTime &value, QTime time) {
    const QDateTime local = value.toLocalTime();
    // The field shows no seconds, so they come from the old value: 14:30:25 with a typed 9:05
    // becomes 9:05:25.
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), local.time().second()));
}
