/*
 * Converts a calendar context between its struct, an ordered JSON map and stored text. Writing
 * goes through toJson, which toJsonText dumps as text. Reading starts from a session map or a
 * cloud value, which the two calendarContextJsonFrom functions turn into text.
 * calendarSessionContextFromJson then parses that text and hands the map to
 * CalendarSessionContext::fromJson. The small helpers at the top decide how strict each field is:
 * some fall back to a default, others throw CalendarContextParseError, which the last function
 * turns into an empty result.
 */
#include "core/models/calendar_session_context.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <cmath>
#include <limits>

using Json = nlohmann::ordered_json;

namespace {

// Never returns, so callers can use the checked value right after the call without an else branch.
[[noreturn]] void fail(const char *key, const char *want) {
    throw CalendarContextParseError(std::string("calendar context field \"") + key + "\" is not " + want);
}

// Folds a missing key and a stored null into one case, nullptr. The pointer refers into the map,
// so it is good only while that map lives unchanged.
const Json *field(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    return &*it;
}

// The explicit size keeps text that contains a NUL character whole.
QString fromUtf8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Any non-null value as text: a text as it is, anything else in its JSON form.
QString textForm(const Json &map, const char *key, const QString &fallback) {
    // The number 42 reads as "42" and a nested map as its compact JSON, so a wrong type here never
    // raises a parse error, unlike in optionalText.
    const Json *value = field(map, key);
    if (!value) return fallback;
    return value->is_string() ? fromUtf8(value->get<std::string>()) : fromUtf8(value->dump());
}

std::optional<QString> optionalText(const Json &map, const char *key) {
    const Json *value = field(map, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) fail(key, "a text");
    return fromUtf8(value->get<std::string>());
}

// A missing key, a null, 1 or the text "true" matches neither true nor false. Callers choose the
// default through this: comparing with true defaults to false, and negating a comparison with
// false defaults to true.
bool exactly(const Json &map, const char *key, bool wanted) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>() == wanted;
}

// Drops the fraction towards zero and clamps to the range of int: -2.7 gives -2, and 3000000000
// gives 2147483647.
int truncatedNumber(const Json &value, const char *key) {
    if (!value.is_number()) fail(key, "a number");
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        return int(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    const double d = value.get<double>();
    // NaN would pass through the clamp unchanged, and converting it to int is undefined, so it has
    // to be refused first.
    if (!std::isfinite(d)) fail(key, "a finite number");
    // The clamp comes before the cast because a double outside the range of int has no defined
    // conversion.
    return int(std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// Missing, null, non-text and unparsable values all end in the same error. The result is moved to
// local time, which changes how the time is shown but not the instant.
QDateTime requiredTime(const Json &map, const char *key) {
    const Json *value = field(map, key);
    if (!value || !value->is_string()) fail(key, "an ISO 8601 text");
    const QDateTime parsed = QDateTime::fromString(fromUtf8(value->get<std::string>()), Qt::ISODateWithMs);
    if (!parsed.isValid()) fail(key, "an ISO 8601 text");
    return parsed.toLocalTime();
}

// An empty optional leaves its key out instead of writing null; optionalText reads both back as
// empty.
void putOptional(Json &out, const char *key, const std::optional<QString> &value) {
    if (value) out[key] = value->toStdString();
}

}  // namespace

Json CalendarAttendee::toJson() const {
    Json out = Json::object();
    putOptional(out, "displayName", displayName);
    putOptional(out, "responseStatus", responseStatus);
    out["isOrganizer"] = isOrganizer;
    out["isSelf"] = isSelf;
    out["isOptional"] = isOptional;
    return out;
}

// A wrongly typed name or status throws, and since nothing in CalendarSessionContext::fromJson
// catches it, one such attendee makes the whole context unreadable. Odd flags merely read as
// false.
CalendarAttendee CalendarAttendee::fromJson(const Json &map) {
    CalendarAttendee a;
    a.displayName = optionalText(map, "displayName");
    a.responseStatus = optionalText(map, "responseStatus");
    a.isOrganizer = exactly(map, "isOrganizer", true);
    a.isSelf = exactly(map, "isSelf", true);
    a.isOptional = exactly(map, "isOptional", true);
    return a;
}

// The ordered map keeps insertion order, so moving these statements changes the stored text.
Json CalendarSessionContext::toJson() const {
    Json out = Json::object();
    out["eventId"] = eventId.toStdString();
    out["calendarId"] = calendarId.toStdString();
    out["title"] = title.toStdString();
    putOptional(out, "descriptionSanitized", descriptionSanitized);
    Json list = Json::array();
    for (const CalendarAttendee &a : attendees) list.push_back(a.toJson());
    out["attendees"] = std::move(list);
    out["originalAttendeeCount"] = originalAttendeeCount;
    out["eventStart"] = utcIsoWithMilliseconds(eventStart).toStdString();
    out["eventEnd"] = utcIsoWithMilliseconds(eventEnd).toStdString();
    out["isRecurring"] = isRecurring;
    putOptional(out, "recurringEventId", recurringEventId);
    putOptional(out, "conferenceType", conferenceType);
    putOptional(out, "location", location);
    out["fetchedAt"] = utcIsoWithMilliseconds(fetchedAt).toStdString();
    out["renderedPromptBlock"] = renderedPromptBlock.toStdString();
    out["enabled"] = enabled;
    // Left out when false, which fromJson reads back as false.
    if (allDay) out["allDay"] = true;
    out["schemaVersion"] = schemaVersion;
    // An empty source, or another provider, writes no key and therefore reads back as an empty
    // source.
    if (source == CalendarProvider::microsoft || source == CalendarProvider::apple)
        out["source"] = calendarProviderName(*source).toStdString();
    return out;
}

QString CalendarSessionContext::toJsonText() const { return fromUtf8(toJson().dump()); }

// Fields are read in a fixed order and the first bad one throws, so a partly filled context is
// never returned. Only the three times are mandatory.
CalendarSessionContext CalendarSessionContext::fromJson(const Json &map) {
    if (!map.is_object()) throw CalendarContextParseError("calendar context is not a map");
    CalendarSessionContext c;
    c.eventId = textForm(map, "eventId", QString());
    c.calendarId = textForm(map, "calendarId", QStringLiteral("primary"));
    c.title = textForm(map, "title", QStringLiteral("Untitled event"));
    c.descriptionSanitized = optionalText(map, "descriptionSanitized");
    const Json *attendees = field(map, "attendees");
    if (attendees && !attendees->is_array()) fail("attendees", "a list");
    // Entries that are not maps are skipped without an error.
    if (attendees)
        for (const Json &entry : *attendees)
            if (entry.is_object()) c.attendees.push_back(CalendarAttendee::fromJson(entry));
    // Without a stored count, the raw list size is used, skipped entries included: a list of five
    // with one plain text gives four attendees and a count of 5.
    if (const Json *count = field(map, "originalAttendeeCount"))
        c.originalAttendeeCount = truncatedNumber(*count, "originalAttendeeCount");
    else
        c.originalAttendeeCount = attendees ? int(attendees->size()) : 0;
    c.eventStart = requiredTime(map, "eventStart");
    c.eventEnd = requiredTime(map, "eventEnd");
    c.isRecurring = exactly(map, "isRecurring", true);
    c.recurringEventId = optionalText(map, "recurringEventId");
    c.conferenceType = optionalText(map, "conferenceType");
    c.location = optionalText(map, "location");
    c.fetchedAt = requiredTime(map, "fetchedAt");
    c.renderedPromptBlock = textForm(map, "renderedPromptBlock", QString());
    // Only a stored false disables the context; a missing or oddly typed value leaves it enabled.
    c.enabled = !exactly(map, "enabled", false);
    c.allDay = exactly(map, "allDay", true);
    if (const Json *version = field(map, "schemaVersion")) c.schemaVersion = truncatedNumber(*version, "schemaVersion");
    // An unknown or non-text source is ignored instead of failing the read, and the field stays
    // empty.
    const auto source = map.find("source");
    if (source != map.end() && source->is_string()) {
        if (*source == "microsoft") c.source = CalendarProvider::microsoft;
        else if (*source == "apple") c.source = CalendarProvider::apple;
    }
    return c;
}

// An empty optional keeps the current value. To clear the block, pass an empty QString, which
// counts as a value and replaces it.
CalendarSessionContext CalendarSessionContext::copyWith(std::optional<bool> enabledValue,
                                                        std::optional<QString> block) const {
    CalendarSessionContext copy = *this;
    if (enabledValue) copy.enabled = *enabledValue;
    if (block) copy.renderedPromptBlock = std::move(*block);
    return copy;
}

// The local column wins over the cloud map. The text is not parsed here, so a column holding
// broken JSON is still returned and the map is not tried.
std::optional<QString> calendarContextJsonFromSession(const Json *session) {
    if (!session || !session->is_object()) return std::nullopt;
    const auto column = session->find("calendar_context_json");
    if (column != session->end() && column->is_string()) {
        const QString text = fromUtf8(column->get<std::string>());
        // Trimming serves only the blank test; the text is returned with its spaces.
        if (!text.trimmed().isEmpty()) return text;
    }
    const auto cloud = session->find("calendarContext");
    if (cloud != session->end() && cloud->is_object()) {
        // dump() throws when a string inside the map is not valid UTF-8. Catching it costs the
        // session its context but not the rest of the load.
        try {
            return fromUtf8(cloud->dump());
        } catch (const Json::exception &error) {
            logger().w(QStringLiteral("calendarContextJsonFromSession: failed to encode calendarContext, dropping it: ") +
                       QString::fromUtf8(error.what()));
        }
    }
    return std::nullopt;
}

std::optional<QString> calendarContextJsonFromFirestore(const Json *value) {
    if (!value || value->is_null()) return std::nullopt;
    // Text is taken as already encoded; dumping it would add quotes and escapes around the JSON.
    if (value->is_string()) return fromUtf8(value->get<std::string>());
    try {
        return fromUtf8(value->dump());
    } catch (const Json::type_error &) {
        return std::nullopt;  // a value with no JSON form (invalid UTF-8 text)
    }
}

std::optional<CalendarSessionContext> calendarSessionContextFromJson(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    const std::optional<Json> parsed = JsonVariant::parseText(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // Two handlers are needed because the parse error derives from std::runtime_error and the
    // library's exceptions do not. The second covers, for instance, textForm dumping a nested
    // value with invalid UTF-8.
    try {
        return CalendarSessionContext::fromJson(*parsed);
    } catch (const CalendarContextParseError &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}
