#pragma once

// The typed forms of a session's date and time field: what the field shows, its example text and
// the lenient reading of what the user typed. Pure functions over the ICU patterns of the user's
// date locale; they never fail on odd text, they answer nothing.

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

enum class DateTimeFieldMode { Date, Time };

// Longer texts (UTF-16 code units, blanks around them included) are refused unread.
inline constexpr qsizetype kMaxDateTimeFieldText = 64;

// The field's text of `value` (local time): the compact numeric date, or the hour and minute in the
// locale's clock ("2:30 PM", "14:30").
QString dateTimeFieldText(DateTimeFieldMode mode, const QDateTime &value, const QString &languageCode);

// The example of a valid entry: the compact date of `now`; for times "HH:MM AM/PM" where the locale
// keeps a 12-hour clock, else "HH:MM".
QString dateTimeFieldHint(DateTimeFieldMode mode, const QDateTime &now, const QString &languageCode);

// A typed date: the day in the locale's compact form, in 2010 or later and not after `now`; the
// answer keeps `value`'s local hour, minute and second (no fraction). Nothing when refused.
std::optional<QDateTime> parseDateTimeFieldDate(const QString &text, const QDateTime &value, const QDateTime &now,
                                                const QString &languageCode);

// A typed time of day: the locale's own hour-and-minute form, "HH:mm", "H:mm", or "h:mm" with an
// am/pm marker ("2:30 pm", "12:15 a.m."); with a marker the hour is 1 to 12. Nothing when refused.
std::optional<QTime> parseDateTimeFieldTime(const QString &text, const QString &languageCode);

// `value`'s local day with the typed time and `value`'s second (no fraction).
QDateTime withTimeOfDay(const QDateTime &value, QTime time);
