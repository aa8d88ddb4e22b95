#include "features/calendar/today_calendar.h"

#include "runtime/iso_time_text.h"
#include "runtime/json_variant.h"

#include <QHash>
#include <QTime>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

QDate localDate(const QDateTime &t) { return t.timeSpec() == Qt::LocalTime ? t.date() : t.toLocalTime().date(); }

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

// The instant of an ISO-8601 text as QDateTime::fromString(text, Qt::ISODateWithMs) places it
// (invalid when it does not parse); the stored form is read without the parser.
QDateTime isoDateTime(const std::string &text) {
    if (const std::optional<qint64> msecs = storedIsoMsecs(text)) return QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
}

bool sameInstant(const firebase::Timestamp &a, const QDateTime &b) {
    // A local time meets the timestamp's local form: reading a local time as an instant costs a
    // search through the zone rules, the other way round one lookup.
    if (b.timeSpec() == Qt::LocalTime) return QDateTime::fromMSecsSinceEpoch(a.toMilliseconds(), Qt::LocalTime) == b;
    return a.toMilliseconds() == b.toMSecsSinceEpoch();
}

// Event times as milliseconds since the epoch for one rebuild. A local time is placed by the offset
// of the first local time read with the same daylight-saving flag, the rule by which QDateTime
// itself compares two local times, so the zone rules are searched about once per flag instead of
// once per time.
class Instants {
public:
    qint64 of(const QDateTime &t) {
        if (t.timeSpec() != Qt::LocalTime || !t.isValid()) return t.toMSecsSinceEpoch();
        const qint64 wall = t.date().toJulianDay() * 86'400'000 + t.time().msecsSinceStartOfDay();
        std::optional<qint64> &offset = offsets_[t.isDaylightTime() ? 1 : 0];
        if (!offset) offset = wall - t.toMSecsSinceEpoch();
        return wall - *offset;
    }

private:
    std::optional<qint64> offsets_[2];
};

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

// `end`, else `endDate`, else the effective start, without a copy.
const std::optional<QDateTime> &endOf(const CalendarEventPreview &e) { return e.end ? e.end : e.endDate ? e.endDate : startOf(e); }

// A moment many event times are compared with, held in local time and in UTC: a local event time
// meets the local form and any other time the UTC form, so that no comparison takes the moment
// through the zone rules again.
class Moment {
public:
    explicit Moment(const QDateTime &t) : local_(t.toLocalTime()), utc_(t.toUTC()) {}
    const QDateTime &like(const QDateTime &t) const { return t.timeSpec() == Qt::LocalTime ? local_ : utc_; }
    qint64 msecs() const { return utc_.toMSecsSinceEpoch(); }

private:
    QDateTime local_, utc_;
};

// An event's place in the row order: all-day events first, then by effective start, read once.
struct RowKey {
    int position;
    bool allDay;
    qint64 start;
    bool operator<(const RowKey &other) const {
        if (allDay != other.allDay) return allDay;
        return start < other.start;
    }
};

// The positions of `events` in the row order (sorted stably).
std::vector<int> rowOrder(const std::vector<const CalendarEventPreview *> &events, Instants &instants) {
    std::vector<RowKey> keys;
    keys.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) keys.push_back({int(i), events[i]->isAllDay, instants.of(*startOf(*events[i]))});
    std::stable_sort(keys.begin(), keys.end());
    std::vector<int> order;
    order.reserve(keys.size());
    for (const RowKey &k : keys) order.push_back(k.position);
    return order;
}

void sortRowEvents(std::vector<const CalendarEventPreview *> &events, Instants &instants) {
    std::vector<const CalendarEventPreview *> sorted;
    sorted.reserve(events.size());
    for (const int i : rowOrder(events, instants)) sorted.push_back(events[std::size_t(i)]);
    events = std::move(sorted);
}

std::vector<const CalendarEventPreview *> allEvents(const std::vector<CalendarEventPreview> &server,
                                                    const std::vector<CalendarEventPreview> &device) {
    std::vector<const CalendarEventPreview *> all;
    all.reserve(server.size() + device.size());
    for (const auto &e : server) all.push_back(&e);
    for (const auto &e : device) all.push_back(&e);
    return all;
}

using Pick = std::pair<QString, QString>;  // (connection key, event id), as CalendarPickIdentity
Pick pickOf(const CalendarEventPreview &e) { return {e.connectionId.value_or(QStringLiteral("primary")), e.id.value_or(QString())}; }

// Events in the order they were added, indexed so that finding the ones that are the same meeting
// as an event needs no walk over all of them: the same answers as asking
// isSameCalendarRowMeeting(event, each). Two events are one meeting by a shared key when both have
// keys, else by the asking event's pick identity, or, both all-day, by title and date across
// sources. Each query answers the lowest rank(position) among the matches that open(rank) lets
// through, -1 when there is none.
class MeetingIndex {
public:
    explicit MeetingIndex(std::size_t expected = 0) {
        events_.reserve(expected);
        byKey_.reserve(qsizetype(expected));
    }

    // `day`: the event's all-day date (allDayDate) when it is all-day.
    void add(const CalendarEventPreview *e, const std::optional<QDate> &day) {
        const int at = int(events_.size());
        events_.push_back(e);
        for (const QString &k : e->meetingKeys) append(byKey_, k, at);
        if (e->meetingKeys.isEmpty()) append(keylessByPick_, pickOf(*e), at);
        else if (keyedByPick_) append(*keyedByPick_, pickOf(*e), at);
        if (e->isAllDay && day) append(allDay_, std::pair{e->title, day->toJulianDay()}, at);
    }

    template <typename Rank, typename Open>
    int lowestSameMeeting(const CalendarEventPreview &e, const std::optional<QDate> &day, const Rank &rank, const Open &open) {
        int best = -1;
        const auto all = [](int) { return true; };
        if (!e.meetingKeys.isEmpty()) {
            for (const QString &k : e.meetingKeys) lowest(byKey_, k, all, rank, open, best);
            if (e.id) lowest(keylessByPick_, pickOf(e), all, rank, open, best);
        } else if (e.id) {
            const Pick pick = pickOf(e);
            lowest(keylessByPick_, pick, all, rank, open, best);
            // Only an event without keys asks by identity among events with keys: that index waits
            // for the first such question.
            if (!keyedByPick_) {
                keyedByPick_.emplace();
                for (std::size_t i = 0; i < events_.size(); ++i)
                    if (!events_[i]->meetingKeys.isEmpty()) append(*keyedByPick_, pickOf(*events_[i]), int(i));
            }
            lowest(*keyedByPick_, pick, all, rank, open, best);
        }
        if (e.isAllDay && day) {
            const auto otherSource = [&](int i) { return events_[std::size_t(i)]->source != e.source; };
            lowest(allDay_, std::pair{e.title, day->toJulianDay()}, otherSource, rank, open, best);
        }
        return best;
    }
    // Adds `e` unless it is the same meeting as an event already added; whether it was added.
    bool addNew(const CalendarEventPreview *e, const std::optional<QDate> &day) {
        // The usual event, with one key and nothing else to compare, looks its key up once.
        if (e->meetingKeys.size() == 1 && keylessByPick_.isEmpty() && !keyedByPick_ && !(e->isAllDay && day)) {
            Chain &chain = byKey_[e->meetingKeys.front()];
            if (chain.first >= 0) return false;
            const int at = int(events_.size());
            events_.push_back(e);
            chain.first = chain.last = int(links_.size());
            links_.push_back({at, -1});
            return true;
        }
        if (containsMeeting(*e, day)) return false;
        add(e, day);
        return true;
    }
    bool containsMeeting(const CalendarEventPreview &e, const std::optional<QDate> &day) {
        return lowestSameMeeting(e, day, [](int i) { return i; }, [](int) { return true; }) >= 0;
    }
    template <typename Rank, typename Open>
    int lowestWithKey(const QStringList &keys, const Rank &rank, const Open &open) const {
        int best = -1;
        for (const QString &k : keys) lowest(byKey_, k, [](int) { return true; }, rank, open, best);
        return best;
    }

private:
    // The positions under one key, linked through links_: most keys hold one event, and a list
    // would cost an allocation each.
    struct Chain {
        int first = -1, last = -1;
    };
    struct Link {
        int position, next;
    };

    template <typename Map, typename Key>
    void append(Map &map, const Key &key, int position) {
        const int link = int(links_.size());
        links_.push_back({position, -1});
        Chain &chain = map[key];
        if (chain.last >= 0) links_[std::size_t(chain.last)].next = link;
        else chain.first = link;
        chain.last = link;
    }
    template <typename Map, typename Key, typename Match, typename Rank, typename Open>
    void lowest(const Map &map, const Key &key, const Match &match, const Rank &rank, const Open &open, int &best) const {
        const auto found = map.constFind(key);
        if (found == map.constEnd()) return;
        for (int link = found->first; link >= 0; link = links_[std::size_t(link)].next) {
            const int i = links_[std::size_t(link)].position;
            if (!match(i)) continue;
            const int r = rank(i);
            if ((best < 0 || r < best) && open(r)) best = r;
        }
    }

    std::vector<const CalendarEventPreview *> events_;
    std::vector<Link> links_;
    QHash<QString, Chain> byKey_;
    QHash<Pick, Chain> keylessByPick_;
    std::optional<QHash<Pick, Chain>> keyedByPick_;
    QHash<std::pair<QString, qint64>, Chain> allDay_;
};

// Events by their id, in the order they were added, each marked live or not, without a list per id.
class EventsById {
public:
    explicit EventsById(std::size_t expected) {
        links_.reserve(expected);
        chains_.reserve(qsizetype(expected));
    }
    void add(const CalendarEventPreview *e, bool live) {
        const int link = int(links_.size());
        links_.push_back({e, live, -1});
        auto &[first, last] = chains_[*e->id];
        if (last >= 0) links_[std::size_t(last)].next = link;
        else first = link;
        last = link;
    }
    // visit(event, live) for each event with `id`.
    template <typename Visit>
    void forEach(const QString &id, const Visit &visit) const {
        const auto found = chains_.constFind(id);
        if (found == chains_.constEnd()) return;
        for (int link = found->first; link >= 0; link = links_[std::size_t(link)].next)
            visit(*links_[std::size_t(link)].event, links_[std::size_t(link)].live);
    }
    template <typename Visit>
    void forEachLive(const QString &id, const Visit &visit) const {
        forEach(id, [&](const CalendarEventPreview &e, bool live) {
            if (live) visit(e);
        });
    }

private:
    struct Link {
        const CalendarEventPreview *event;
        bool live;
        int next;
    };
    struct Chain {
        int first = -1, last = -1;
    };
    std::vector<Link> links_;
    QHash<QString, Chain> chains_;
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

namespace {

// The part of a decoded context the rows use; none when it lacks an event id or a readable start.
std::optional<RecordedCalendarContext> contextFields(const Json &context) {
    if (!context.is_object()) return std::nullopt;
    const auto text = [&](const char *key) -> const std::string * {
        const auto f = context.find(key);
        return f == context.end() || !f->is_string() ? nullptr : &f->get_ref<const std::string &>();
    };
    const std::string *eventId = text("eventId");
    const std::string *start = text("eventStart");
    if (!eventId || !start) return std::nullopt;
    const QDateTime eventStart = isoDateTime(*start);
    if (!eventStart.isValid()) return std::nullopt;
    const auto source = context.find("source");
    // A context without a source came from Google; a source that is not text matches nothing.
    QString sourceName = QStringLiteral("google");
    if (source != context.end() && !source->is_null()) {
        if (!source->is_string()) return std::nullopt;
        sourceName = QString::fromStdString(source->get<std::string>());
    }
    return RecordedCalendarContext{QString::fromStdString(*eventId), sourceName, eventStart};
}

std::optional<RecordedCalendarContext> contextFromText(const std::string &text) {
    const std::optional<Json> context = JsonVariant::parseText<Json>(std::string_view(text));
    return context ? contextFields(*context) : std::nullopt;
}

}  // namespace

std::optional<RecordedCalendarContext> recordedCalendarContext(const Json &session) {
    if (!session.is_object()) return std::nullopt;
    const auto it = session.find("calendar_context_json");
    if (it == session.end()) return std::nullopt;
    if (it->is_string()) return contextFromText(it->get_ref<const std::string &>());
    return contextFields(*it);
}

namespace {

// The instant of a session's `date` (a non-text value read in its text form), none when it does
// not parse.
std::optional<qint64> sessionInstant(const std::string &text) {
    if (const std::optional<qint64> msecs = storedIsoMsecs(text)) return msecs;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    return at.isValid() ? std::optional<qint64>(at.toMSecsSinceEpoch()) : std::nullopt;
}

}  // namespace

const RecordedCalendarContext *RecordedContextCache::contextWithin(const Json &session, qint64 from, qint64 to) {
    if (!session.is_object()) return nullptr;
    // One pass over a session's many fields finds both.
    const Json *context = nullptr, *date = nullptr;
    for (const auto &[key, value] : session.get_ref<const Json::object_t &>()) {
        const std::string_view name(key);
        if (name == std::string_view("calendar_context_json")) context = &value;
        else if (name == std::string_view("date")) date = &value;
    }
    if (!context || !date || date->is_null()) return nullptr;
    const auto within = [&](const std::optional<qint64> &at) { return at && *at >= from && *at < to; };
    if (!context->is_string() || !date->is_string()) {
        if (!within(sessionInstant(date->is_string() ? date->get_ref<const std::string &>() : date->dump()))) return nullptr;
        std::optional<RecordedCalendarContext> read = recordedCalendarContext(session);
        if (!read) return nullptr;
        unkept_.push_back(std::make_unique<RecordedCalendarContext>(std::move(*read)));
        return unkept_.back().get();
    }
    const std::string &text = context->get_ref<const std::string &>();
    // The sessions come in the order of the last rebuild, mostly unchanged: the text held at this
    // place then is compared before any lookup.
    const std::size_t place = placesNow_.size();
    Kept *kept = place < places_.size() && places_[place] && places_[place]->first == text ? places_[place] : nullptr;
    bool added = false;
    if (!kept) {
        const auto found = byText_.try_emplace(text);
        kept = &*found.first;
        added = found.second;
    }
    Entry &e = kept->second;
    const std::string &day = date->get_ref<const std::string &>();
    if (added || e.date != day) {
        e.date = day;
        e.at = sessionInstant(day);
    }
    // Only a session of the day has its context decoded, as when nothing is kept.
    if (!within(e.at)) {
        placesNow_.push_back(nullptr);
        if (added) byText_.erase(text);
        return nullptr;
    }
    placesNow_.push_back(kept);
    if (!e.decoded) {
        e.context = contextFromText(text);
        e.decoded = true;
    }
    e.used = true;
    return e.context ? &*e.context : nullptr;
}

void RecordedContextCache::sweep() {
    std::erase_if(byText_, [](const auto &entry) { return !entry.second.used; });
    for (auto &[text, entry] : byText_) entry.used = false;
    unkept_.clear();
    // Every text placed in this rebuild was used, so none of them was forgotten.
    places_ = std::move(placesNow_);
    placesNow_.clear();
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
    RecordedContextCache contexts;
    return buildTodayCalendar(deviceEvents, now, plans, serverEvents, sessions, contexts);
}

TodayCalendarSnapshot buildTodayCalendar(const std::vector<CalendarEventPreview> &deviceEvents, const QDateTime &now,
                                         const std::vector<PlannedSession> &plans,
                                         const std::vector<CalendarEventPreview> &serverEvents,
                                         const std::vector<Json> &sessions, RecordedContextCache &contexts) {
    const Moment dayStart(localMidnight(now));
    const Moment dayEnd(localMidnight(now, 1));
    const Moment nowMoment(now);
    const QDate today = localDate(now);
    Instants instants;

    std::vector<const CalendarEventPreview *> todays;
    std::vector<const CalendarEventPreview *> live;
    todays.reserve(serverEvents.size() + deviceEvents.size());
    live.reserve(serverEvents.size() + deviceEvents.size());
    EventsById todaysById(serverEvents.size() + deviceEvents.size());
    for (const CalendarEventPreview *e : allEvents(serverEvents, deviceEvents)) {
        const std::optional<QDateTime> &start = startOf(*e);
        if (!start) continue;
        if (e->isAllDay) {
            if (allDayDate(*e) != today) continue;
        } else {
            const QDateTime &end = *endOf(*e);
            if (!(*start < dayEnd.like(*start) && end > dayStart.like(end))) continue;
        }
        todays.push_back(e);
        const bool isLive = e->isAllDay || *endOf(*e) > nowMoment.like(*endOf(*e));
        if (isLive) live.push_back(e);
        if (e->id) todaysById.add(e, isLive);
    }
    // Today's all-day events all carry today's date.
    const auto dayOf = [&](const CalendarEventPreview &e) { return e.isAllDay ? std::optional<QDate>(today) : std::nullopt; };

    // Live events that today's recorded sessions were held for: same id, source and start.
    MeetingIndex recordedEvents;
    bool anyRecorded = false;
    {
        const qint64 from = dayStart.msecs(), to = dayEnd.msecs();
        QSet<const CalendarEventPreview *> marked;
        for (const Json &session : sessions) {
            const RecordedCalendarContext *context = contexts.contextWithin(session, from, to);
            if (!context) continue;
            todaysById.forEachLive(context->eventId, [&](const CalendarEventPreview &e) {
                if (marked.contains(&e) || context->source != calendarProviderName(e.source) || context->eventStart != *startOf(e)) return;
                marked.insert(&e);
                recordedEvents.add(&e, dayOf(e));
                anyRecorded = true;
            });
        }
        contexts.sweep();
    }

    // The row events in the order they were kept; `kept` knows them by that position.
    std::vector<const CalendarEventPreview *> rowEvents;
    rowEvents.reserve(live.size());
    MeetingIndex kept(live.size());
    for (const CalendarEventPreview *e : live) {
        if (anyRecorded && recordedEvents.containsMeeting(*e, dayOf(*e))) continue;
        if (!kept.addNew(e, dayOf(*e))) continue;
        rowEvents.push_back(e);
    }
    std::vector<int> rowOf(rowEvents.size());  // kept position → row
    {
        const std::vector<int> order = rowOrder(rowEvents, instants);
        std::vector<const CalendarEventPreview *> sorted(rowEvents.size());
        for (std::size_t r = 0; r < order.size(); ++r) {
            rowOf[std::size_t(order[r])] = int(r);
            sorted[r] = rowEvents[std::size_t(order[r])];
        }
        rowEvents = std::move(sorted);
    }
    const auto row = [&](int position) { return rowOf[std::size_t(position)]; };

    TodayCalendarSnapshot snapshot;
    std::vector<std::optional<PlannedSession>> taken(rowEvents.size());
    const auto open = [&](int r) { return !taken[std::size_t(r)]; };
    const auto assign = [&](int index, const PlannedSession &plan) {
        const CalendarEventPreview &event = *rowEvents[std::size_t(index)];
        const QDateTime start = *startOf(event);
        // A difference is read again exactly: a zone whose offset changes within the week must not
        // make an unmoved plan look moved on every rebuild.
        const firebase::Timestamp &original = plan.calendarLink->originalStart;
        if (original.toMilliseconds() != instants.of(start) && !sameInstant(original, start)) {
            PlannedSession moved = plan.copyWith({.plannedStart = firebase::Timestamp::fromDateTime(start),
                                                  .calendarLink = calendarLinkFor(event)});
            snapshot.movedPlans.push_back(moved);
            taken[std::size_t(index)] = std::move(moved);
        } else {
            taken[std::size_t(index)] = plan;
        }
    };

    std::vector<const PlannedSession *> waiting;
    for (const PlannedSession &plan : plans) {
        if (!plan.calendarLink) continue;
        // The first free row that is a meeting of the plan's own live events (usually one, or its
        // copy in the other calendar).
        int best = -1;
        todaysById.forEachLive(plan.calendarLink->eventId, [&](const CalendarEventPreview &e) {
            if (!matchesEventIdentity(plan.calendarLink, e)) return;
            const int found = kept.lowestSameMeeting(e, dayOf(e), row, open);
            if (found >= 0 && (best < 0 || found < best)) best = found;
        });
        if (best >= 0) assign(best, plan);
        else waiting.push_back(&plan);
    }
    // Today's meeting keys, gathered for the first plan that finds no row.
    std::optional<QSet<QString>> todayKeys;
    for (const PlannedSession *plan : waiting) {
        const PlannedSessionCalendarLink &link = *plan->calendarLink;
        const int found = kept.lowestWithKey(link.meetingKeys, row, open);
        if (found >= 0) {
            assign(found, *plan);
            continue;
        }
        if (!todayKeys) {
            todayKeys.emplace();
            for (const CalendarEventPreview *e : todays)
                for (const QString &k : e->meetingKeys) todayKeys->insert(k);
        }
        bool byIdentity = false;
        todaysById.forEach(link.eventId, [&](const CalendarEventPreview &e, bool) {
            byIdentity = byIdentity || matchesEventIdentity(plan->calendarLink, e);
        });
        const bool byKey = std::any_of(link.meetingKeys.begin(), link.meetingKeys.end(),
                                       [&](const QString &k) { return todayKeys->contains(k); });
        if (!byIdentity && !byKey) snapshot.gonePlanIds.insert(plan->id);
    }

    snapshot.rows.reserve(rowEvents.size());
    for (std::size_t i = 0; i < rowEvents.size(); ++i) snapshot.rows.emplace_back(*rowEvents[i], std::move(taken[i]), std::nullopt);
    return snapshot;
}

std::vector<TodayCalendarRow> buildUpcomingCalendar(const std::vector<CalendarEventPreview> &deviceEvents,
                                                    const QSet<QString> &excludedPlanIds, const QDateTime &now,
                                                    const std::vector<PlannedSession> &plans,
                                                    const std::vector<CalendarEventPreview> &serverEvents) {
    const QDate first = localDate(now).addDays(1);
    const QDate last = localDate(now).addDays(8);  // excluded
    std::vector<const CalendarEventPreview *> kept;
    kept.reserve(serverEvents.size() + deviceEvents.size());
    MeetingIndex seen(serverEvents.size() + deviceEvents.size());
    for (const CalendarEventPreview *e : allEvents(serverEvents, deviceEvents)) {
        const std::optional<QDate> day = eventDay(*e);
        if (!day || *day < first || *day >= last || !startOf(*e)) continue;
        // An all-day event's listed day is its all-day date.
        const std::optional<QDate> allDay = e->isAllDay ? day : std::nullopt;
        if (!seen.addNew(e, allDay)) continue;
        kept.push_back(e);
    }
    Instants instants;
    sortRowEvents(kept, instants);

    std::vector<const PlannedSession *> candidates;
    for (const PlannedSession &p : plans)
        if (p.calendarLink && !excludedPlanIds.contains(p.id)) candidates.push_back(&p);
    std::vector<bool> used(candidates.size(), false);
    std::size_t free = candidates.size();
    // The plan of each row, copied only into the row itself: a week of plans held twice would
    // double the memory a rebuild takes and gives back.
    std::vector<const PlannedSession *> taken(kept.size(), nullptr);
    const auto take = [&](std::size_t row, std::size_t c) {
        used[c] = true;
        --free;
        taken[row] = candidates[c];
    };
    // The candidates by their event id, in their order (an identity match needs the same id): the
    // first of each id, and after each candidate the next one with its id.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    struct Chain {
        std::size_t first = none, last = none;
    };
    QHash<QString, Chain> byEventId;
    std::vector<std::size_t> nextWithId(candidates.size(), none);
    byEventId.reserve(qsizetype(candidates.size()));
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Chain &chain = byEventId[candidates[c]->calendarLink->eventId];
        if (chain.first == none) chain.first = c;
        else nextWithId[chain.last] = c;
        chain.last = c;
    }
    for (std::size_t i = 0; i < kept.size() && free > 0; ++i) {
        if (!kept[i]->id) continue;
        const auto sameId = byEventId.constFind(*kept[i]->id);
        if (sameId == byEventId.constEnd()) continue;
        for (std::size_t c = sameId->first; c != none; c = nextWithId[c]) {
            if (!used[c] && matchesEventIdentity(candidates[c]->calendarLink, *kept[i])) {
                take(i, c);
                break;
            }
        }
    }
    // The candidates left by their meeting keys, in their order.
    QHash<QString, std::vector<std::size_t>> byKey;
    for (std::size_t c = 0; c < candidates.size() && free > 0; ++c)
        if (!used[c])
            for (const QString &k : candidates[c]->calendarLink->meetingKeys) byKey[k].push_back(c);
    for (std::size_t i = 0; i < kept.size() && free > 0; ++i) {
        if (taken[i]) continue;
        std::optional<std::size_t> first;
        for (const QString &k : kept[i]->meetingKeys) {
            const auto sharing = byKey.constFind(k);
            if (sharing == byKey.constEnd()) continue;
            for (const std::size_t c : *sharing) {
                if (first && c >= *first) break;
                if (!used[c]) {
                    first = c;
                    break;
                }
            }
        }
        if (first) take(i, *first);
    }
    std::vector<TodayCalendarRow> rows;
    rows.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        rows.emplace_back(*kept[i], taken[i] ? std::optional<PlannedSession>(*taken[i]) : std::nullopt, std::nullopt);
    return rows;
}
