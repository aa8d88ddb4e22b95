#include "features/calendar/today_calendar.h"

#include "runtime/json_variant.h"

#include <QTime>

#include <algorithm>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

QDate localDate(const QDateTime &t) { return t.toLocalTime().date(); }

// The start date of an all-day event (start date, else start).
std::optional<QDate> allDayDate(const CalendarEventPreview &e) {
    if (e.startDate) return localDate(*e.startDate);
    if (e.start) return localDate(*e.start);
    return std::nullopt;
}

// The day an event is listed on: its start date when all-day, else the local date of its start.
std::optional<QDate> eventDay(const CalendarEventPreview &e) {
    if (e.isAllDay) return allDayDate(e);
    if (e.start) return localDate(*e.start);
    return std::nullopt;
}

bool sameInstant(const firebase::Timestamp &a, const QDateTime &b) { return a.toMilliseconds() == b.toMSecsSinceEpoch(); }

// `start`, else `startDate`, without a copy.
const std::optional<QDateTime> &startOf(const CalendarEventPreview &e) { return e.start ? e.start : e.startDate; }

// Whether two connection ids name one connection, none standing for "primary".
bool sameConnection(const std::optional<QString> &a, const std::optional<QString> &b) {
    const QLatin1StringView primary("primary");
    if (a && b) return *a == *b;
    if (a) return *a == primary;
    if (b) return *b == primary;
    return true;
}

// The event id is compared first: it tells most pairs apart, and the rest costs more.
bool matchesEventIdentity(const std::optional<PlannedSessionCalendarLink> &link, const QString &eventId,
                          const std::optional<QString> &connectionId, const std::optional<QDateTime> &start) {
    if (!link) return false;
    if (eventId != link->eventId || !sameConnection(connectionId, link->connectionId)) return false;
    // Device calendars repeat an event id for every occurrence: the start tells them apart.
    if (link->provider == QLatin1String("apple")) return start && sameInstant(link->originalStart, *start);
    return true;
}

bool matchesEventIdentity(const std::optional<PlannedSessionCalendarLink> &link, const CalendarEventPreview &e) {
    if (!link || !e.id || *e.id != link->eventId) return false;
    if (!sameConnection(e.connectionId, link->connectionId)) return false;
    if (link->provider != QLatin1String("apple")) return true;
    return startOf(e) && sameInstant(link->originalStart, *startOf(e));
}

bool matchesMeetingKeys(const std::optional<PlannedSessionCalendarLink> &link, const QStringList &keys) {
    if (!link) return false;
    return std::any_of(link->meetingKeys.begin(), link->meetingKeys.end(), [&](const QString &k) { return keys.contains(k); });
}

// All-day events first, then by effective start; stable.
void sortRowEvents(std::vector<const CalendarEventPreview *> &events) {
    std::stable_sort(events.begin(), events.end(), [](const CalendarEventPreview *a, const CalendarEventPreview *b) {
        if (a->isAllDay != b->isAllDay) return a->isAllDay;
        return *startOf(*a) < *startOf(*b);
    });
}

std::vector<const CalendarEventPreview *> allEvents(const std::vector<CalendarEventPreview> &server,
                                                    const std::vector<CalendarEventPreview> &device) {
    std::vector<const CalendarEventPreview *> all;
    all.reserve(server.size() + device.size());
    for (const auto &e : server) all.push_back(&e);
    for (const auto &e : device) all.push_back(&e);
    return all;
}

// The events kept so far, indexed so that "is this one a meeting already kept" needs no walk over
// every kept event: the same answers as asking isSameCalendarRowMeeting of each.
class KeptMeetings {
public:
    bool contains(const CalendarEventPreview &e) const {
        if (!e.meetingKeys.isEmpty()) {
            for (const QString &k : e.meetingKeys)
                if (keys_.contains(k)) return true;
            if (e.id && keylessIds_.contains(identity(e))) return true;
        } else if (e.id && allIds_.contains(identity(e))) {
            return true;
        }
        if (e.isAllDay)
            for (const CalendarEventPreview *k : allDay_)
                if (isSameCalendarRowMeeting(e, *k)) return true;
        return false;
    }
    void add(const CalendarEventPreview *e) {
        for (const QString &k : e->meetingKeys) keys_.insert(k);
        if (e->id) {
            allIds_.insert(identity(*e));
            if (e->meetingKeys.isEmpty()) keylessIds_.insert(identity(*e));
        }
        if (e->isAllDay) allDay_.push_back(e);
    }

private:
    static QString identity(const CalendarEventPreview &e) {
        const CalendarPickIdentity pick = e.pickIdentity();
        return pick.connectionId + QChar(0) + pick.eventId;
    }
    QSet<QString> keys_, keylessIds_, allIds_;
    std::vector<const CalendarEventPreview *> allDay_;
};

}  // namespace

QDateTime localMidnight(const QDateTime &time, int days) {
    // The day's first moment: where a clock change skips 00:00, 00:00 itself is no valid time.
    return localDate(time).addDays(days).startOfDay();
}

bool isSameCalendarRowMeeting(const CalendarEventPreview &a, const CalendarEventPreview &b) {
    if (a.isSameMeeting(b)) return true;
    if (!a.isAllDay || !b.isAllDay || a.source == b.source || a.title != b.title) return false;
    const auto da = allDayDate(a), db = allDayDate(b);
    return da && db && *da == *db;
}

std::optional<RecordedCalendarContext> recordedCalendarContext(const Json &session) {
    if (!session.is_object()) return std::nullopt;
    const auto it = session.find("calendar_context_json");
    if (it == session.end()) return std::nullopt;
    std::optional<Json> context;
    if (it->is_string()) {
        context = JsonVariant::parseText<Json>(std::string_view(it->get_ref<const std::string &>()));
    } else if (it->is_object()) {
        context = *it;
    }
    if (!context || !context->is_object()) return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto f = context->find(key);
        if (f == context->end() || !f->is_string()) return std::nullopt;
        return QString::fromStdString(f->get<std::string>());
    };
    const std::optional<QString> eventId = text("eventId");
    const std::optional<QString> start = text("eventStart");
    if (!eventId || !start) return std::nullopt;
    const QDateTime eventStart = QDateTime::fromString(*start, Qt::ISODateWithMs);
    if (!eventStart.isValid()) return std::nullopt;
    const auto source = context->find("source");
    // A context without a source came from Google; a source that is not text matches nothing.
    QString sourceName = QStringLiteral("google");
    if (source != context->end() && !source->is_null()) {
        if (!source->is_string()) return std::nullopt;
        sourceName = QString::fromStdString(source->get<std::string>());
    }
    return RecordedCalendarContext{*eventId, sourceName, eventStart};
}

PlannedSessionCalendarLink calendarLinkFor(const CalendarEventPreview &event) {
    const std::optional<QDateTime> start = event.effectiveStart();
    if (!event.id || !start) throw std::invalid_argument("A calendar plan requires an event id and start");
    PlannedSessionCalendarLink link;
    link.provider = calendarProviderName(event.provider);
    link.connectionId = event.connectionId;
    link.eventId = *event.id;
    link.recurringEventId = event.recurringEventId;
    link.originalStart = firebase::Timestamp::fromDateTime(*start);
    link.meetingKeys = event.meetingKeys;
    link.eventTitle = event.title;
    return link;
}

PlannedSession plannedSessionFromCalendarEvent(const CalendarEventPreview &event, const QString &id) {
    PlannedSession plan;
    plan.calendarLink = calendarLinkFor(event);
    plan.id = id;
    plan.title = event.title;
    plan.plannedStart = firebase::Timestamp::fromDateTime(*event.effectiveStart());
    plan.createdAt = firebase::Timestamp::now();
    plan.updatedAt = plan.createdAt;
    return plan;
}

std::optional<PlannedSession> planForIdentity(const std::vector<PlannedSession> &plans,
                                              const std::optional<QString> &connectionId, const QString &eventId,
                                              const QStringList &meetingKeys, const std::optional<QDateTime> &start) {
    for (const PlannedSession &p : plans)
        if (matchesEventIdentity(p.calendarLink, eventId, connectionId, start)) return p;
    for (const PlannedSession &p : plans)
        if (matchesMeetingKeys(p.calendarLink, meetingKeys)) return p;
    return std::nullopt;
}

std::optional<PlannedSession> planForEvent(const std::vector<PlannedSession> &plans, const CalendarEventPreview &event) {
    return planForIdentity(plans, event.connectionId, event.id.value_or(QString()), event.meetingKeys, event.effectiveStart());
}

TodayCalendarSnapshot buildTodayCalendar(const std::vector<CalendarEventPreview> &deviceEvents, const QDateTime &now,
                                         const std::vector<PlannedSession> &plans,
                                         const std::vector<CalendarEventPreview> &serverEvents,
                                         const std::vector<Json> &sessions) {
    const QDateTime dayStart = localMidnight(now);
    const QDateTime dayEnd = localMidnight(now, 1);
    const QDate today = localDate(now);

    std::vector<RecordedCalendarContext> recorded;
    for (const Json &session : sessions) {
        if (!session.is_object()) continue;
        const auto date = session.find("date");
        if (date == session.end() || date->is_null()) continue;
        const QString text = date->is_string() ? QString::fromStdString(date->get<std::string>())
                                               : QString::fromStdString(date->dump());
        const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!at.isValid() || at < dayStart || at >= dayEnd) continue;
        if (auto context = recordedCalendarContext(session)) recorded.push_back(std::move(*context));
    }

    std::vector<const CalendarEventPreview *> todays;
    for (const CalendarEventPreview *e : allEvents(serverEvents, deviceEvents)) {
        const auto start = e->effectiveStart();
        if (!start) continue;
        if (e->isAllDay) {
            if (allDayDate(*e) == today) todays.push_back(e);
        } else if (*start < dayEnd && *e->effectiveEnd() > dayStart) {
            todays.push_back(e);
        }
    }
    std::vector<const CalendarEventPreview *> live;
    for (const CalendarEventPreview *e : todays)
        if (e->isAllDay || *e->effectiveEnd() > now) live.push_back(e);

    std::vector<const CalendarEventPreview *> recordedEvents;
    for (const CalendarEventPreview *e : live) {
        if (!e->id) continue;
        const QString source = calendarProviderName(e->source);
        for (const RecordedCalendarContext &c : recorded) {
            if (c.eventId == *e->id && c.source == source && c.eventStart == *e->effectiveStart()) {
                recordedEvents.push_back(e);
                break;
            }
        }
    }

    std::vector<const CalendarEventPreview *> rowEvents;
    for (const CalendarEventPreview *e : live) {
        const bool isRecorded = std::any_of(recordedEvents.begin(), recordedEvents.end(),
                                            [&](const CalendarEventPreview *r) { return isSameCalendarRowMeeting(*e, *r); });
        if (isRecorded) continue;
        const bool kept = std::any_of(rowEvents.begin(), rowEvents.end(),
                                      [&](const CalendarEventPreview *k) { return isSameCalendarRowMeeting(*e, *k); });
        if (!kept) rowEvents.push_back(e);
    }
    sortRowEvents(rowEvents);

    TodayCalendarSnapshot snapshot;
    std::vector<std::optional<PlannedSession>> taken(rowEvents.size());
    const auto assign = [&](std::size_t index, const PlannedSession &plan) {
        const CalendarEventPreview &event = *rowEvents[index];
        const QDateTime start = *startOf(event);
        if (!sameInstant(plan.calendarLink->originalStart, start)) {
            PlannedSession moved = plan.copyWith({.plannedStart = firebase::Timestamp::fromDateTime(start),
                                                  .calendarLink = calendarLinkFor(event)});
            snapshot.movedPlans.push_back(moved);
            taken[index] = std::move(moved);
        } else {
            taken[index] = plan;
        }
    };

    std::vector<const PlannedSession *> waiting;
    for (const PlannedSession &plan : plans) {
        if (!plan.calendarLink) continue;
        // The live events that are the plan's own event (usually one, or its copy in the other calendar).
        std::vector<const CalendarEventPreview *> own;
        for (const CalendarEventPreview *e : live)
            if (matchesEventIdentity(plan.calendarLink, *e)) own.push_back(e);
        bool placed = false;
        for (std::size_t i = 0; i < rowEvents.size() && !placed && !own.empty(); ++i) {
            if (taken[i]) continue;
            for (const CalendarEventPreview *e : own) {
                if (isSameCalendarRowMeeting(*e, *rowEvents[i])) {
                    assign(i, plan);
                    placed = true;
                    break;
                }
            }
        }
        if (!placed) waiting.push_back(&plan);
    }
    for (const PlannedSession *plan : waiting) {
        bool placed = false;
        for (std::size_t i = 0; i < rowEvents.size(); ++i) {
            if (!taken[i] && matchesMeetingKeys(plan->calendarLink, rowEvents[i]->meetingKeys)) {
                assign(i, *plan);
                placed = true;
                break;
            }
        }
        if (placed) continue;
        const bool onToday = std::any_of(todays.begin(), todays.end(), [&](const CalendarEventPreview *e) {
            return matchesEventIdentity(plan->calendarLink, *e) || matchesMeetingKeys(plan->calendarLink, e->meetingKeys);
        });
        if (!onToday) snapshot.gonePlanIds.insert(plan->id);
    }

    snapshot.rows.reserve(rowEvents.size());
    for (std::size_t i = 0; i < rowEvents.size(); ++i) snapshot.rows.push_back({*rowEvents[i], std::move(taken[i]), std::nullopt});
    return snapshot;
}

std::vector<TodayCalendarRow> buildUpcomingCalendar(const std::vector<CalendarEventPreview> &deviceEvents,
                                                    const QSet<QString> &excludedPlanIds, const QDateTime &now,
                                                    const std::vector<PlannedSession> &plans,
                                                    const std::vector<CalendarEventPreview> &serverEvents) {
    const QDate first = localDate(now).addDays(1);
    const QDate last = localDate(now).addDays(8);  // excluded
    std::vector<const CalendarEventPreview *> kept;
    KeptMeetings seen;
    for (const CalendarEventPreview *e : allEvents(serverEvents, deviceEvents)) {
        const std::optional<QDate> day = eventDay(*e);
        if (!day || *day < first || *day >= last || !startOf(*e)) continue;
        if (seen.contains(*e)) continue;
        seen.add(e);
        kept.push_back(e);
    }
    sortRowEvents(kept);

    std::vector<const PlannedSession *> candidates;
    for (const PlannedSession &p : plans)
        if (p.calendarLink && !excludedPlanIds.contains(p.id)) candidates.push_back(&p);
    std::vector<bool> used(candidates.size(), false);
    std::vector<std::optional<PlannedSession>> taken(kept.size());
    // The candidates by their event id, in their order: an identity match needs the same id.
    QHash<QString, std::vector<std::size_t>> byEventId;
    for (std::size_t c = 0; c < candidates.size(); ++c) byEventId[candidates[c]->calendarLink->eventId].push_back(c);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]->id) continue;
        const auto sameId = byEventId.constFind(*kept[i]->id);
        if (sameId == byEventId.constEnd()) continue;
        for (const std::size_t c : *sameId) {
            if (!used[c] && matchesEventIdentity(candidates[c]->calendarLink, *kept[i])) {
                used[c] = true;
                taken[i] = *candidates[c];
                break;
            }
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (taken[i]) continue;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (!used[c] && matchesMeetingKeys(candidates[c]->calendarLink, kept[i]->meetingKeys)) {
                used[c] = true;
                taken[i] = *candidates[c];
                break;
            }
        }
    }
    std::vector<TodayCalendarRow> rows;
    rows.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) rows.push_back({*kept[i], std::move(taken[i]), std::nullopt});
    return rows;
}
