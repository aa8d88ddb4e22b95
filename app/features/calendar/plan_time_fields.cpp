/*
 * Builds the choices, labels and selections of a plan's day and time pickers and applies a picked
 * value to the plan's time. A time is split into a local date and a minute of the day; withDay
 * replaces the first part, withMinute the second, and both put them together again through
 * localAt. The Variant functions wrap the same lists for QML, where -1 takes the place of an
 * absent minute. The functions keep no state, so the caller passes today and the current time on
 * each call.
 */
#include "features/calendar/plan_time_fields.h"

#include "features/calendar/plan_rules.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

#include <QVariantMap>

#include <algorithm>

namespace plan_time {

namespace {

constexpr int kDays = 14;
constexpr int kStep = 15;
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// 14:37:20 gives 14 * 60 + 37 = 877; the seconds are dropped, so a time rebuilt from this value
// starts on the full minute.
int minuteOf(const QDateTime &t) {
    const QTime time = t.toLocalTime().time();
    return time.hour() * 60 + time.minute();
}

// Expects 0 to 1439, because QTime is invalid from hour 24 on.
QDateTime localAt(const QDate &day, int minuteOfDay) {
    return QDateTime(day, QTime(minuteOfDay / 60, minuteOfDay % 60), Qt::LocalTime);
}

}  // namespace

std::vector<QDate> dayChoices(const QDate &today, const std::optional<QDateTime> &time) {
    std::vector<QDate> days;
    for (int i = 0; i < kDays; ++i) days.push_back(today.addDays(i));
    if (time) {
        const QDate own = time->toLocalTime().date();
        if (std::find(days.begin(), days.end(), own) == days.end()) days.push_back(own);
    }
    // The plan's own day was appended at the end; sorting moves a past day to the front and leaves
    // a later one last.
    std::sort(days.begin(), days.end());
    return days;
}

QString dayChoiceLabel(const QDate &day, const QDate &today) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const qint64 offset = today.daysTo(day);
    if (offset == 0) return texts.today();
    if (offset == 1) return texts.plannedTomorrow();
    // dayLabel reads only the local date of this time. Noon is well away from midnight, which a
    // clock change can skip in some time zones.
    return plan_rules::dayLabel(day, QDateTime(today, QTime(12, 0), Qt::LocalTime));
}

std::vector<std::optional<int>> minuteChoices(const std::optional<QDateTime> &time) {
    std::vector<std::optional<int>> out{std::nullopt};
    std::vector<int> minutes;
    // Gives 96 entries, from 0 to 1425 (23:45).
    for (int m = 0; m < 24 * 60; m += kStep) minutes.push_back(m);
    if (time) {
        const int own = minuteOf(*time);
        // A plan at 14:37 adds 877 between 870 and 885, so the picker can show the present time as
        // selected; 14:30 is on the grid and adds nothing.
        if (own % kStep != 0) {
            minutes.push_back(own);
            std::sort(minutes.begin(), minutes.end());
        }
    }
    for (int m : minutes) out.emplace_back(m);
    return out;
}

QString minuteLabel(const std::optional<int> &minuteOfDay) {
    if (!minuteOfDay) return LocalizationManager::currentOrEnglish().planTimeNone();
    // The date is a mere carrier for the minute, since timeOfDay prints no date.
    return plan_rules::timeOfDay(localAt(QDate(2000, 1, 3), *minuteOfDay));
}

std::optional<QDateTime> withDay(const std::optional<QDateTime> &time, const QDate &day) {
    // An unreadable day leaves the time as it was instead of clearing it.
    if (!time || !day.isValid()) return time;
    return localAt(day, minuteOf(*time));
}

std::optional<QDateTime> withMinute(const std::optional<QDateTime> &time, const QDate &today,
                                    const std::optional<int> &minuteOfDay) {
    if (!minuteOfDay) return std::nullopt;
    const QDate day = time ? time->toLocalTime().date() : today;
    // Clamping keeps localAt's precondition: 1440 becomes 1439, which is 23:59.
    return localAt(day, std::clamp(*minuteOfDay, 0, 24 * 60 - 1));
}

QString headerTime(const std::optional<QDateTime> &time, bool fromCalendar, const QDateTime &now) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    if (!time) return fromCalendar ? texts.planTimeNone() : texts.planTimeAdd();
    const QDate day = time->toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QString dayText = day == today ? texts.today() : plan_rules::dayLabel(day, now);
    return dayText + QStringLiteral(", ") + plan_rules::timeOfDay(*time);
}

QVariantList dayChoicesVariant(const QDate &today, const std::optional<QDateTime> &time) {
    QVariantList out;
    for (const QDate &d : dayChoices(today, time))
        out << QVariantMap{{QStringLiteral("value"), d.toString(kDayFormat)}, {QStringLiteral("label"), dayChoiceLabel(d, today)}};
    return out;
}

QVariantList minuteChoicesVariant(const std::optional<QDateTime> &time) {
    QVariantList out;
    for (const std::optional<int> &m : minuteChoices(time))
        out << QVariantMap{{QStringLiteral("value"), m.value_or(-1)}, {QStringLiteral("label"), minuteLabel(m)}};
    return out;
}

// The text must have the same format as the values of dayChoicesVariant, or the picker finds no
// matching entry.
QString selectedDay(const QDate &today, const std::optional<QDateTime> &time) {
    return (time ? time->toLocalTime().date() : today).toString(kDayFormat);
}

int selectedMinute(const std::optional<QDateTime> &time) { return time ? minuteOf(*time) : -1; }

}  // namespace plan_time
