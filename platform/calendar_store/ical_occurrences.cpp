/*
 * Turns iCalendar components into the occurrences that overlap a time window. collectOccurrences()
 * first notes which single occurrences have been moved or cancelled, then skips items whose rules
 * are too costly, reads the fields that an item's occurrences share and lets the library expand
 * the rest; takeOccurrence() receives each instance and keeps those that count. An Expansion
 * object carries the limits and the reason for an early stop between the two. Starts are compared
 * in whole seconds, windows in milliseconds. occurrencesOfText() feeds the same path from plain
 * text instead of a calendar client.
 */
#include "calendar_store/ical_occurrences.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace calendar_store {

namespace {

// Holds one reference of a GObject.
template <typename T>
class Held {
public:
    // Takes over the reference passed in without adding one, so it fits library calls that return
    // a new reference and not those that lend a pointer. Null is allowed.
    explicit Held(T *object) : object_(object) {}
    ~Held() {
        if (object_) g_object_unref(object_);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // Lets a Held object be passed straight to the library's C functions. The pointer is lent and
    // ends with this object.
    operator T *() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T *object_;
};

QString bounded(const gchar *text, qsizetype limit) {
    if (!text) return {};
    QString s = QString::fromUtf8(text);
    // The limit counts UTF-16 units. If a two-unit character straddles a limit of 4'096, its first
    // half is removed as well and 4'095 units remain.
    if (s.size() > limit) {
        s.truncate(limit);
        // Never leave half of a surrogate pair at the cut.
        if (!s.isEmpty() && s.back().isHighSurrogate()) s.chop(1);
    }
    return s;
}

// Picks a time's zone in order of certainty: UTC, the zone attached to the time, the one its TZID
// names, then the context's default, and UTC if there is none. It never gives null. The result is
// borrowed, so callers don't unref it.
ICalTimezone *zoneOf(ICalTime *t, const ExpansionContext &context) {
    if (i_cal_time_is_utc(t)) return i_cal_timezone_get_utc_timezone();
    if (ICalTimezone *own = i_cal_time_get_timezone(t)) return own;
    if (const gchar *tzid = i_cal_time_get_tzid(t); tzid && context.zoneLookup)
        if (ICalTimezone *found = context.zoneLookup(tzid, context.zoneLookupData, context.cancellable, nullptr)) return found;
    return context.defaultZone ? context.defaultZone : i_cal_timezone_get_utc_timezone();
}

// Milliseconds since the epoch; a date (all-day) is the start of that day on this machine.
qint64 msOf(ICalTime *t, const ExpansionContext &context) {
    if (i_cal_time_is_date(t)) {
        const QDate day(i_cal_time_get_year(t), i_cal_time_get_month(t), i_cal_time_get_day(t));
        // startOfDay() is used rather than a fixed midnight, since a change of clocks can make a
        // day begin later. A date that doesn't exist gives 0.
        return day.isValid() ? day.startOfDay().toMSecsSinceEpoch() : 0;
    }
    return qint64(i_cal_time_as_timet_with_zone(t, zoneOf(t, context))) * 1000;
}

// The zone of a property's TZID parameter, resolved through the context.
ICalTimezone *zoneOfProperty(ICalComponent *comp, ICalPropertyKind kind, const ExpansionContext &context) {
    ICalProperty *prop = i_cal_component_get_first_property(comp, kind);
    if (!prop) return nullptr;
    ICalTimezone *zone = nullptr;
    if (ICalParameter *param = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
        // The TZID text belongs to the parameter, so the lookup has to come before the unref. Null
        // is returned when the property, the parameter or the zone is absent, and callers then
        // choose another source.
        if (const gchar *tzid = i_cal_parameter_get_tzid(param); tzid && context.zoneLookup)
            zone = context.zoneLookup(tzid, context.zoneLookupData, context.cancellable, nullptr);
        g_object_unref(param);
    }
    g_object_unref(prop);
    return zone;
}

bool hasProperty(ICalComponent *comp, ICalPropertyKind kind) {
    // A property found this way is a new reference, which has to be released even though only its
    // existence matters.
    ICalProperty *prop = i_cal_component_get_first_property(comp, kind);
    if (!prop) return false;
    g_object_unref(prop);
    return true;
}

// The RECURRENCE-ID of a moved occurrence in seconds since the epoch; none for a master.
std::optional<qint64> recurrenceSecs(ICalComponent *comp, const ExpansionContext &context) {
    if (!hasProperty(comp, I_CAL_RECURRENCEID_PROPERTY)) return std::nullopt;
    Held<ICalTime> rid(i_cal_component_get_recurrenceid(comp));
    if (!rid || i_cal_time_is_null_time(rid)) return std::nullopt;
    // A date goes through msOf(), as the starts in takeOccurrence() do, so that both sides give
    // the same number of seconds for one day and the replaced occurrence is found.
    if (i_cal_time_is_date(rid)) return msOf(rid, context) / 1000;
    // The zone named on the property itself is preferred; zoneOf() steps in when there is none. A
    // wrong zone here would shift the key, and the series would show the original next to its
    // moved copy.
    ICalTimezone *zone = i_cal_time_is_utc(rid) ? i_cal_timezone_get_utc_timezone() : zoneOfProperty(comp, I_CAL_RECURRENCEID_PROPERTY, context);
    if (!zone) zone = zoneOf(rid, context);
    return qint64(i_cal_time_as_timet_with_zone(rid, zone));
}

QString parameterText(ICalProperty *prop, const char *name) {
    // A missing parameter comes back as null, which bounded() turns into an empty string; the
    // comparisons in personOf() then simply fail.
    g_autofree gchar *value = i_cal_property_get_parameter_as_string(prop, name);
    return bounded(value, TextLimits::kText);
}

QString mailOf(const gchar *address) {
    QString s = bounded(address, TextLimits::kText);
    // Keeps the address's upper and lower case for display. Whoever compares addresses has to
    // ignore case, as itemOf() does.
    if (s.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) s.remove(0, 7);
    return s;
}

Person personOf(ICalProperty *prop, bool organizer) {
    Person p;
    p.email = mailOf(organizer ? i_cal_property_get_organizer(prop) : i_cal_property_get_attendee(prop));
    p.name = parameterText(prop, "CN");
    p.organizer = organizer;
    // Status, role and kind are read for attendees alone; an organizer keeps the defaults. Rooms
    // count as resources too.
    if (!organizer) {
        p.status = parameterText(prop, "PARTSTAT");
        p.optional = parameterText(prop, "ROLE").compare(QLatin1String("OPT-PARTICIPANT"), Qt::CaseInsensitive) == 0;
        const QString kind = parameterText(prop, "CUTYPE");
        p.resource = kind.compare(QLatin1String("RESOURCE"), Qt::CaseInsensitive) == 0 || kind.compare(QLatin1String("ROOM"), Qt::CaseInsensitive) == 0;
    }
    return p;
}

// What every occurrence of one item shares.
Event itemOf(ICalComponent *comp, const ExpansionContext &context, bool recurring) {
    // Builds the template that takeOccurrence() copies for each occurrence. Start and end stay 0
    // here, and texts are cut to their limits once, before any copying.
    Event e;
    e.uid = bounded(i_cal_component_get_uid(comp), TextLimits::kText);
    e.calendarId = context.calendarId;
    // The calendar comes first and then a slash, the form that EdsCalendarStore::event() splits
    // again to find the item.
    e.id = context.calendarId + QLatin1Char('/') + e.uid;
    e.account = context.account;
    e.recurring = recurring;
    e.title = bounded(i_cal_component_get_summary(comp), TextLimits::kText);
    e.location = bounded(i_cal_component_get_location(comp), TextLimits::kText);
    e.notes = bounded(i_cal_component_get_description(comp), TextLimits::kNotes);
    if (ICalProperty *url = i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY)) {
        e.url = bounded(i_cal_property_get_url(url), TextLimits::kText);
        g_object_unref(url);
    }
    if (ICalProperty *org = i_cal_component_get_first_property(comp, I_CAL_ORGANIZER_PROPERTY)) {
        e.organizer = personOf(org, true);
        g_object_unref(org);
    }
    for (ICalProperty *a = i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY); a;) {
        if (e.attendees.size() < TextLimits::kAttendees) e.attendees.push_back(personOf(a, false));
        g_object_unref(a);
        // Stops asking for more once the limit is reached, so a list of 10'000 attendees costs no
        // more than 500 steps. The position in the list is kept by the component, which is why the
        // current property can be released first.
        a = e.attendees.size() < TextLimits::kAttendees ? i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY) : nullptr;
    }
    const auto isOwner = [&](const QString &email) {
        // The owner addresses arrive in lower case, so only the item's side is converted. An empty
        // address matches nobody.
        return !email.isEmpty() && context.ownerAddresses.contains(email.toLower());
    };
    if (e.organizer) e.organizer->self = isOwner(e.organizer->email);
    // Needs the organizer to have been read already: an attendee with the organizer's address is
    // marked as organizer too.
    for (Person &a : e.attendees) {
        a.self = isOwner(a.email);
        a.organizer = e.organizer && !a.email.isEmpty() && a.email.compare(e.organizer->email, Qt::CaseInsensitive) == 0;
    }
    Held<ICalTime> start(i_cal_component_get_dtstart(comp));
    if (start && !i_cal_time_is_null_time(start)) {
        e.allDay = i_cal_time_is_date(start);
        // The name written in the item wins, then the name of the zone that the property refers
        // to, then "UTC". A time with none of these leaves `timeZone` empty.
        if (const gchar *tzid = i_cal_time_get_tzid(start)) e.timeZone = bounded(tzid, TextLimits::kText);
        else if (ICalTimezone *zone = zoneOfProperty(comp, I_CAL_DTSTART_PROPERTY, context))
            e.timeZone = bounded(i_cal_timezone_get_tzid(zone), TextLimits::kText);
        else if (i_cal_time_is_utc(start)) e.timeZone = QStringLiteral("UTC");
    }
    return e;
}

// How many steps the recurrence code takes to walk a rule from its start to `untilMs`: the steps
// of its frequency, each widened by its BY lists. A rule of seconds from 1970 would hold the
// store's thread for hours, and the recurrence code's work grows faster than the steps: past
// kMaxRuleSteps the item is left out.
constexpr double kMaxRuleSteps = 20'000;
// The recurrence code keeps the occurrences of one day together and compares each new one with
// every other of its day: its work is about the steps times the steps of one day.
constexpr double kMaxRuleWork = 4'000'000;
// The occurrences the recurrence code may hand over for one item, inside the window or not (RDATE
// lists are not counted by the steps above); an item past it is left out whole.
constexpr std::size_t kMaxItemOccurrences = 20'000;

// Counts the values of one BY list and releases the array. A missing or empty list counts as 1, so
// that it leaves the product unchanged: BYHOUR=9,17 gives 2, no BYHOUR gives 1. The list may end
// early at the library's end marker.
double arrayEntries(GArray *values) {
    if (!values) return 1;
    double n = 0;
    for (guint i = 0; i < values->len; ++i) {
        if (g_array_index(values, gshort, i) == I_CAL_RECURRENCE_ARRAY_MAX) break;
        ++n;
    }
    g_array_unref(values);
    return n > 0 ? n : 1;
}

// Estimates the cost before the library starts, because a single expansion step may run long
// without reaching the callback where cancellation is checked. The estimate runs from the item's
// start, not the window's: a daily rule begun ten years before the window's end takes about 3'650
// steps, one a day, and passes.
bool rulesWalkable(ICalComponent *comp, qint64 untilMs, const ExpansionContext &context) {
    Held<ICalTime> start(i_cal_component_get_dtstart(comp));
    if (!start || i_cal_time_is_null_time(start)) return true;
    const double startSecs = double(msOf(start, context)) / 1000;
    // Listed dates may all fall on one day.
    double dates = 0;
    for (ICalProperty *p = i_cal_component_get_first_property(comp, I_CAL_RDATE_PROPERTY); p; p = i_cal_component_get_next_property(comp, I_CAL_RDATE_PROPERTY)) {
        ++dates;
        g_object_unref(p);
    }
    // Taken as all on one day, n dates cost n times n comparisons, so up to 2'000 of them pass and
    // 2'001 don't.
    if (dates * dates > kMaxRuleWork) return false;
    for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_EXRULE_PROPERTY}) {
        for (ICalProperty *p = i_cal_component_get_first_property(comp, kind); p;) {
            Held<ICalProperty> prop(p);
            Held<ICalRecurrence> rule(kind == I_CAL_RRULE_PROPERTY ? i_cal_property_get_rrule(prop) : i_cal_property_get_exrule(prop));
            if (rule) {
                double unit = 0;
                switch (i_cal_recurrence_get_freq(rule)) {
                case I_CAL_SECONDLY_RECURRENCE: unit = 1; break;
                case I_CAL_MINUTELY_RECURRENCE: unit = 60; break;
                case I_CAL_HOURLY_RECURRENCE: unit = 3'600; break;
                case I_CAL_DAILY_RECURRENCE: unit = 86'400; break;
                case I_CAL_WEEKLY_RECURRENCE: unit = 604'800; break;
                // Counted as 28 days, the shortest month, so the number of steps comes out too
                // high rather than too low. A year is 365 days for the same reason.
                case I_CAL_MONTHLY_RECURRENCE: unit = 2'419'200; break;
                case I_CAL_YEARLY_RECURRENCE: unit = 31'536'000; break;
                default: unit = 0;
                }
                double endSecs = double(untilMs) / 1000;
                Held<ICalTime> until(i_cal_recurrence_get_until(rule));
                // A rule that ends before the window does is walked only to its own end, so an
                // old, finished series isn't left out for its distance from today.
                if (until && !i_cal_time_is_null_time(until)) endSecs = std::min(endSecs, double(msOf(until, context)) / 1000);
                // At least 1, since the step count below divides by it.
                const double interval = std::max<double>(1, i_cal_recurrence_get_interval(rule));
                const double withinDay = arrayEntries(i_cal_recurrence_get_by_second_array(rule)) *
                                         arrayEntries(i_cal_recurrence_get_by_minute_array(rule)) *
                                         arrayEntries(i_cal_recurrence_get_by_hour_array(rule));
                const double widened = withinDay * arrayEntries(i_cal_recurrence_get_by_day_array(rule)) *
                                       arrayEntries(i_cal_recurrence_get_by_month_day_array(rule)) *
                                       arrayEntries(i_cal_recurrence_get_by_year_day_array(rule)) *
                                       arrayEntries(i_cal_recurrence_get_by_week_no_array(rule)) *
                                       arrayEntries(i_cal_recurrence_get_by_month_array(rule)) *
                                       arrayEntries(i_cal_recurrence_get_by_set_pos_array(rule));
                if (unit > 0 && endSecs > startSecs) {
                    // For a plain rule of every minute, `oneDay` is 1'440 once it spans a day, so
                    // the work limit is passed at 2'778 steps, less than two days after its start.
                    // A rule of every second has all its steps on one day and fails past 2'000.
                    // BYHOUR=9,17 on a daily rule doubles both the steps and the steps of a day.
                    const double steps = (endSecs - startSecs) / (unit * interval) * widened;
                    const double oneDay = std::min(steps, std::max(1.0, 86'400 / (unit * interval)) * withinDay);
                    if (steps > kMaxRuleSteps || steps * oneDay > kMaxRuleWork) return false;
                }
            }
            p = i_cal_component_get_next_property(comp, kind);
        }
    }
    return true;
}

// State of one item's expansion, passed through the library's untyped pointer. The pointers are
// borrowed and have to outlive the generate call. The three flags tell collectOccurrences() why
// the callback stopped, which the library's return value alone doesn't.
struct Expansion {
    const ExpansionContext *context;
    const Event *item;
    const std::set<qint64> *moved;  // starts of occurrences that a moved copy replaces
    qint64 startMs, endMs;
    std::vector<Event> *out;
    std::size_t handed = 0;  // occurrences the recurrence code handed over
    bool overBudget = false;
    bool overItemBound = false;
    bool cancelled = false;
};

// Called by the library for each instance. TRUE asks for the next one, also when this one was
// skipped; FALSE ends the expansion and goes with one of the flags.
gboolean takeOccurrence(ICalComponent *, ICalTime *start, ICalTime *end, gpointer data, GCancellable *, GError **) {
    auto *x = static_cast<Expansion *>(data);
    if (x->context->cancellable && g_cancellable_is_cancelled(x->context->cancellable)) {
        x->cancelled = true;
        return FALSE;
    }
    // Counted before any filter, so instances outside the window use up the bound as well: the
    // 20'000th still passes, the next one stops the item.
    if (++x->handed > kMaxItemOccurrences) {
        x->overItemBound = true;
        return FALSE;
    }
    const qint64 s = msOf(start, *x->context);
    // Without an end the occurrence has no length, and an end before the start is raised to the
    // start, so endMs is never below startMs.
    qint64 e = end && !i_cal_time_is_null_time(end) ? msOf(end, *x->context) : s;
    if (e < s) e = s;
    // Skipped before the budget is touched: the moved copy is expanded as a component of its own
    // and pays for itself.
    if (x->moved && x->moved->count(s / 1000)) return TRUE;
    // The window includes its start and excludes its end. With a window from 1'000 to 2'000, an
    // event from 500 to 1'000 is out, one from 500 to 1'001 is in, one starting at 2'000 is out,
    // and one without length at 1'000 is in.
    const bool overlaps = s < x->endMs && (e > x->startMs || (e == s && s >= x->startMs));
    if (!overlaps) return TRUE;
    if (x->context->budget) {
        // The budget runs out only when a further fitting occurrence turns up, so a read that ends
        // exactly on it isn't flagged.
        if (*x->context->budget == 0) {
            x->overBudget = true;
            return FALSE;
        }
        --*x->context->budget;
    }
    Event occurrence = *x->item;
    occurrence.startMs = s;
    occurrence.endMs = e;
    x->out->push_back(std::move(occurrence));
    return TRUE;
}

ICalTime *timeOfMs(qint64 ms) {
    // Drops the part below a second, so callers have to widen their bounds to make up for it.
    return i_cal_time_new_from_timet_with_zone(time_t(ms / 1000), 0, i_cal_timezone_get_utc_timezone());
}

}  // namespace

ICalTimezone *localZone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // Looks up the system's zone among the library's own. An empty id, or one the library doesn't
    // know, ends in UTC, so the result is never null.
    if (!id.isEmpty() && id != "UTC")
        if (ICalTimezone *zone = i_cal_timezone_get_builtin_timezone(id.constData())) return zone;
    return i_cal_timezone_get_utc_timezone();
}

// Appends to `out` and returns false on cancellation or a failed expansion; `out` may then hold a
// part of the result. True also covers a stop on an empty budget. The components stay the caller's
// and are not altered.
bool collectOccurrences(GSList *components, qint64 startMs, qint64 endMs, const ExpansionContext &context, std::vector<Event> &out,
                        GError **error) {
    // Moved or cancelled single occurrences, by item, keyed on the start they replace.
    std::map<std::string, std::set<qint64>> moved;
    // Needs a pass of its own, since a moved copy may stand before or after its series in the
    // list. Cancelled copies are noted here too, although the second pass skips them: that is how
    // a cancelled single occurrence vanishes from its series.
    for (GSList *l = components; l; l = l->next) {
        auto *comp = static_cast<ICalComponent *>(l->data);
        if (!comp || i_cal_component_isa(comp) != I_CAL_VEVENT_COMPONENT) continue;
        const gchar *uid = i_cal_component_get_uid(comp);
        if (const auto rid = recurrenceSecs(comp, context); rid && uid) moved[uid].insert(*rid);
    }
    // A second is added on either side because timeOfMs() cuts to whole seconds: an end of 1'500
    // ms would become 1 s and lose an event at 1'200 ms, whereas now it becomes 2 s.
    // takeOccurrence() applies the exact window.
    Held<ICalTime> from(timeOfMs(startMs - 1000));
    Held<ICalTime> to(timeOfMs(endMs + 1000));
    for (GSList *l = components; l; l = l->next) {
        auto *comp = static_cast<ICalComponent *>(l->data);
        if (!comp || i_cal_component_isa(comp) != I_CAL_VEVENT_COMPONENT) continue;
        if (i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED) continue;
        Held<ICalTime> start(i_cal_component_get_dtstart(comp));
        if (!start || i_cal_time_is_null_time(start)) continue;
        const bool isMoved = hasProperty(comp, I_CAL_RECURRENCEID_PROPERTY);
        // A moved copy skips the estimate, as its rules are removed before it is expanded.
        if (!isMoved && !rulesWalkable(comp, endMs, context)) continue;
        const bool recurring = isMoved || hasProperty(comp, I_CAL_RRULE_PROPERTY) || hasProperty(comp, I_CAL_RDATE_PROPERTY);
        const Event item = itemOf(comp, context, recurring);
        const gchar *uid = i_cal_component_get_uid(comp);
        // A moved copy gets no set of replaced starts. A copy that changes just the title keeps
        // its original start, which is in that set, and would otherwise rule itself out.
        const auto replaced = !isMoved && uid ? moved.find(uid) : moved.end();
        Expansion x{&context, &item, replaced != moved.end() ? &replaced->second : nullptr, startMs, endMs, &out};
        // A moved occurrence stands for itself only, whatever rules it repeats.
        Held<ICalComponent> single(isMoved ? i_cal_component_clone(comp) : nullptr);
        if (isMoved)
            for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY, I_CAL_EXRULE_PROPERTY})
                while (ICalProperty *p = i_cal_component_get_first_property(single, kind)) {
                    i_cal_component_remove_property(single, p);
                    g_object_unref(p);
                }
        // Remembers where this item's occurrences begin and what the budget was, so that an item
        // past its bound can be undone completely.
        const std::size_t kept = out.size();
        const std::size_t budgetBefore = context.budget ? *context.budget : 0;
        const bool generated = e_cal_recur_generate_instances_sync(isMoved ? static_cast<ICalComponent *>(single) : comp, from, to, takeOccurrence, &x,
                                                                   context.zoneLookup, context.zoneLookupData, context.defaultZone,
                                                                   context.cancellable, error);
        // Tested first, because a cancelled expansion may look like any other failure, or even
        // like success. An error is supplied if the library set none, so the caller always has a
        // reason to show.
        if (x.cancelled || (context.cancellable && g_cancellable_is_cancelled(context.cancellable))) {
            if (error && !*error) g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The read was cancelled");
            return false;
        }
        if (x.overItemBound) {
            // Left out whole, as a rule too long to walk is.
            out.erase(out.begin() + std::ptrdiff_t(kept), out.end());
            if (context.budget) *context.budget = budgetBefore;
            // The callback's stop may have left an error behind. It is cleared because the next
            // item passes the same pointer, which GLib requires to be empty.
            if (error) g_clear_error(error);
            continue;
        }
        if (x.overBudget) {
            if (error) g_clear_error(error);
            // What has been collected so far counts as the answer; later components are not looked
            // at.
            return true;
        }
        // A real failure of the expansion ends the whole read, with `error` left for the caller to
        // report and free.
        if (!generated) return false;
    }
    return true;
}

std::vector<Event> occurrencesOfText(const QByteArray &text, qint64 startMs, qint64 endMs) {
    std::vector<Event> out;
    // Oversized text is turned away before parsing. Like an empty window or text that can't be
    // parsed, it gives an empty list and no error.
    if (text.isEmpty() || text.size() > kMaxICalendarText || endMs <= startMs) return out;
    Held<ICalComponent> top(i_cal_component_new_from_string(text.constData()));
    if (!top) return out;
    GSList *components = nullptr;
    if (i_cal_component_isa(top) == I_CAL_VEVENT_COMPONENT) {
        // The extra reference lets the list be freed the same way in both branches, while `top`
        // keeps its own. In the other branch the walk already returns new references, which pass
        // to the list.
        components = g_slist_prepend(components, g_object_ref(static_cast<ICalComponent *>(top)));
    } else {
        for (ICalComponent *c = i_cal_component_get_first_component(top, I_CAL_VEVENT_COMPONENT); c;
             c = i_cal_component_get_next_component(top, I_CAL_VEVENT_COMPONENT))
            components = g_slist_prepend(components, c);
        components = g_slist_reverse(components);
    }
    // Resolves zone names from the definitions inside the text itself. It has to live until the
    // expansion is done, as the context holds a pointer to it.
    ECalClientTzlookupICalCompData *zones = e_cal_client_tzlookup_icalcomp_data_new(top);
    std::size_t budget = TextLimits::kOccurrences;
    // No owner addresses are given, so nobody is marked as `self`, and the ids begin with "text/".
    // There is no cancellable either: the limits on text, steps and occurrences are what bounds
    // the run.
    ExpansionContext context{QStringLiteral("text"), QString(), e_cal_client_tzlookup_icalcomp_cb, zones, localZone(), nullptr, &budget};
    // The result is not checked: if an item fails, the occurrences gathered before it are still
    // returned. They come in the order of the components, not sorted by start.
    collectOccurrences(components, startMs, endMs, context, out, nullptr);
    g_slist_free_full(components, g_object_unref);
    e_cal_client_tzlookup_icalcomp_data_free(zones);
    return out;
}

}  // namespace calendar_store
