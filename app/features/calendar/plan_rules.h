#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/planned_session.h"
#include "features/calendar/today_calendar.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>

// The small rules every planned-session screen shares.
namespace plan_rules {

// The user's own mark wins; else a link, notes, a topic or a context make a plan prepared.
bool isPrepped(const std::optional<PlannedSession> &plan);
// No start: ready. All-day: ready on or after its date. Else ready from ten minutes before.
bool readyToStart(const std::optional<QDateTime> &start, const QDateTime &now, bool allDay = false);
// connection (or source name) + "-" + id + "-" + effective start in ms; "null" for a missing part.
QString eventKey(const CalendarEventPreview &event);
// The plan filed under `topic` (none clears all three topic fields).
PlannedSession withTopic(const PlannedSession &plan, const std::optional<CalendarRowTopic> &topic,
                         const std::optional<QString> &reservedCloudId = std::nullopt);
// A team topic's key among the topic choices, as the topic pickers make it.
QString teamTopicKey(const QString &orgId, const QString &topicId);
// A topic's key among the topic choices: a team topic's team key, else its cloud id, else its local
// id as text.
QString topicKey(const CalendarRowTopic &topic);
// The key of the topic a plan is filed under, made the same way ("" for none).
QString topicKey(const PlannedSession &plan);
// The topic of `topics` a key names: by its cloud id, its sync id or its local id as text, so a key
// stored before the topic's upload, or under the id reserved for it, still finds it.
std::optional<CalendarRowTopic> topicForKey(const std::vector<CalendarRowTopic> &topics, const QString &key);
// The topic of `topics` a plan is filed under (same organisation; its local id, or its cloud id
// as the topic's cloud or sync id).
std::optional<CalendarRowTopic> topicOfPlan(const std::vector<CalendarRowTopic> &topics, const PlannedSession &plan);
// The choice key of the plan's topic: the listed topic's key when it is listed, else the plan's own.
QString shownTopicKey(const std::vector<CalendarRowTopic> &topics, const PlannedSession &plan);
// {key, name} of every topic, "No topic" (key "") first; empty without any topic.
QVariantList topicChoices(const std::vector<CalendarRowTopic> &topics);
// The time of day alone today, else the abbreviated month and day, ", " and the time.
std::optional<QString> timeLabel(const std::optional<QDateTime> &time, const QDateTime &now);
// "Tomorrow" for tomorrow, else the abbreviated weekday, month and day.
QString dayLabel(const QDate &day, const QDateTime &now);
// The localised time of day (hours and minutes).
QString timeOfDay(const QDateTime &time);

// The side margins of the sessions list, which shows the planned-sessions panel above the past
// sessions: one centred column 760 wide, margins never below 16; both sides get the same value.
struct RailLayout {
    double start = 16;
    double railPad = 16;  // the end margin
};
RailLayout plannedRailLayout(double width);

// The plan among `plans` (in their order) nearest to `time` within 600 s; the earlier on a tie.
std::optional<PlannedSession> preselect(const std::vector<PlannedSession> &plans, const QDateTime &time);
// The entry text of a plan in a picker: its title (or "Untitled Session") and " · " its time label.
QString pickerText(const PlannedSession &plan, const QDateTime &now);

}  // namespace plan_rules
