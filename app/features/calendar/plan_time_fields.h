#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

// The day and time pickers of a plan and the time text of the editor's header. Times are local.
namespace plan_time {

// The 14 days from today, and the plan's own day when it is not among them, in order.
std::vector<QDate> dayChoices(const QDate &today, const std::optional<QDateTime> &time);
// "Today", "Tomorrow", else the abbreviated weekday, month and day (also for a past day).
QString dayChoiceLabel(const QDate &day, const QDate &today);
// None first, then every quarter hour of the day, and the plan's own minute when it is off the grid.
std::vector<std::optional<int>> minuteChoices(const std::optional<QDateTime> &time);
// "No time set" for none, else the time of day.
QString minuteLabel(const std::optional<int> &minuteOfDay);
// The plan's time moved to `day` at its hour and minute (none stays none).
std::optional<QDateTime> withDay(const std::optional<QDateTime> &time, const QDate &day);
// `day` (the plan's day, else today) at `minuteOfDay`; none clears the time.
std::optional<QDateTime> withMinute(const std::optional<QDateTime> &time, const QDate &today,
                                    const std::optional<int> &minuteOfDay);
// The header's time: "Add a time" (or "No time set" when the calendar owns it), else the day
// ("Today", "Tomorrow" or the date), ", " and the time of day.
QString headerTime(const std::optional<QDateTime> &time, bool fromCalendar, const QDateTime &now);

// The pickers' screen form: {value, label} maps (days as "yyyy-MM-dd", minutes as numbers, -1 for
// no time), the selected values, and whether the day picker is enabled.
QVariantList dayChoicesVariant(const QDate &today, const std::optional<QDateTime> &time);
QVariantList minuteChoicesVariant(const std::optional<QDateTime> &time);
QString selectedDay(const QDate &today, const std::optional<QDateTime> &time);
int selectedMinute(const std::optional<QDateTime> &time);

}  // namespace plan_time
