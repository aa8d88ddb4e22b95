#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/planned_session.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Today's and the next days' calendar rows: calendar events of the server calendars (Google and
// Outlook through the cloud) and of the device calendars, joined with the user's plans and today's
// recorded sessions. Pure functions; the today's-calendar controller calls them on every rebuild.

// A topic offered for an event without a plan.
struct CalendarRowTopic {
    std::optional<qint64> localId;
    QString firestoreId;
    QString syncDocId;
    std::optional<QString> orgId;
    QString userId;
    QString name;
    bool operator==(const CalendarRowTopic &) const = default;
};

struct TodayCalendarRow {
    CalendarEventPreview event;
    std::optional<PlannedSession> plan;
    std::optional<CalendarRowTopic> suggestedTopic;
    bool operator==(const TodayCalendarRow &) const = default;
};

struct TodayCalendarSnapshot {
    std::vector<TodayCalendarRow> rows;
    QSet<QString> gonePlanIds;  // linked plans that no event of today matches
    std::vector<PlannedSession> movedPlans;  // matched plans whose event moved, already updated
};

// The part of a recorded session's calendar context that today's rows use.
struct RecordedCalendarContext {
    QString eventId;
    QString source;  // "google" when the context has none
    QDateTime eventStart;
};

// Decoded calendar contexts of saved sessions, kept from one rebuild to the next under the stored
// text each was decoded from: a rebuild decodes only the contexts that are new or changed, and
// forgets the ones no session of that rebuild held.
class RecordedContextCache {
public:
    // The context of `session` (as recordedCalendarContext) when its `date` lies in [from, to)
    // (milliseconds since the epoch), else none. A stored text and its session's date are read
    // once; the answer lives until the next sweep.
    const RecordedCalendarContext *contextWithin(const nlohmann::ordered_json &session, qint64 from, qint64 to);
    // Forgets the texts no lookup asked for since the last sweep.
    void sweep();
    void clear() {
        byText_.clear();
        unkept_.clear();
        places_.clear();
        placesNow_.clear();
    }

private:
    struct Entry {
        std::optional<RecordedCalendarContext> context;
        std::string date;  // the last session date read with this text, and its instant
        std::optional<qint64> at;
        bool decoded = false, used = false;
    };
    using Kept = std::pair<const std::string, Entry>;
    std::unordered_map<std::string, Entry> byText_;
    // The kept text of each session with a text context, in session order, for this rebuild and
    // the last one (none where the session was not of the day).
    std::vector<Kept *> places_, placesNow_;
    std::vector<std::unique_ptr<RecordedCalendarContext>> unkept_;  // contexts held as maps, until the sweep
};

// Today's rows at `now` (local time decides the day).
TodayCalendarSnapshot buildTodayCalendar(const std::vector<CalendarEventPreview> &deviceEvents, const QDateTime &now,
                                         const std::vector<PlannedSession> &plans,
                                         const std::vector<CalendarEventPreview> &serverEvents,
                                         const std::vector<nlohmann::ordered_json> &sessions);
// The same, decoding the sessions' contexts through `contexts`, which is swept afterwards.
TodayCalendarSnapshot buildTodayCalendar(const std::vector<CalendarEventPreview> &deviceEvents, const QDateTime &now,
                                         const std::vector<PlannedSession> &plans,
                                         const std::vector<CalendarEventPreview> &serverEvents,
                                         const std::vector<nlohmann::ordered_json> &sessions, RecordedContextCache &contexts);
// The rows of tomorrow and the six days after it; never updates a plan.
std::vector<TodayCalendarRow> buildUpcomingCalendar(const std::vector<CalendarEventPreview> &deviceEvents,
                                                    const QSet<QString> &excludedPlanIds, const QDateTime &now,
                                                    const std::vector<PlannedSession> &plans,
                                                    const std::vector<CalendarEventPreview> &serverEvents);

// The plan of one event: by event identity first, then by a shared meeting key.
std::optional<PlannedSession> planForEvent(const std::vector<PlannedSession> &plans, const CalendarEventPreview &event);
std::optional<PlannedSession> planForIdentity(const std::vector<PlannedSession> &plans,
                                              const std::optional<QString> &connectionId, const QString &eventId,
                                              const QStringList &meetingKeys, const std::optional<QDateTime> &start);

// A new unsaved plan for the event; throws std::invalid_argument "A calendar plan requires an event
// id and start" for an event without either.
PlannedSession plannedSessionFromCalendarEvent(const CalendarEventPreview &event, const QString &id);
PlannedSessionCalendarLink calendarLinkFor(const CalendarEventPreview &event);

// Whether two events are one meeting, an all-day event held by both a server and a device calendar
// included.
bool isSameCalendarRowMeeting(const CalendarEventPreview &a, const CalendarEventPreview &b);

// The context of a saved session (`calendar_context_json` as JSON text or a map); none when it is
// missing, not JSON, not a map, or lacks an event id or a readable start.
std::optional<RecordedCalendarContext> recordedCalendarContext(const nlohmann::ordered_json &session);

// Local midnight of the day `days` calendar days after `time`'s local date: the first moment of
// that day, later than 00:00 on a day whose clock change skips midnight.
QDateTime localMidnight(const QDateTime &time, int days = 0);
