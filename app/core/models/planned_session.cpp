/*
 * Reads and writes planned sessions as JSON and wraps plain notes as rich-text documents. Reading
 * is strict: small helpers fetch one key each and raise PlannedSessionFormatError when a value has
 * the wrong type or a required one is missing. The plan hands its nested calendar link to that
 * type's own converters. Planned and original starts travel as milliseconds, but the created and
 * updated times as ISO text, so the two kinds go through different readers.
 */
#include "core/models/planned_session.h"

#include "core/models/notes_delta_text.h"

#include <QDateTime>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

std::string std8(const QString &s) { return s.toStdString(); }
// The value must already be known to be text; otherwise the JSON library throws its own exception
// type instead of PlannedSessionFormatError.
QString q(const Json &j) { return QString::fromStdString(j.get<std::string>()); }

[[noreturn]] void fail(const std::string &key, const char *want) {
    throw PlannedSessionFormatError("Planned Session key \"" + key + "\" must be " + want);
}

// Null means that the key is missing; a stored JSON null comes back as a pointer to a null value.
// The pointer leads into the map and must not outlive it.
const Json *field(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

QString requiredText(const Json &map, const char *key) {
    const Json *v = field(map, key);
    // Since fail never returns, the value can be used below without a further test. Empty text is
    // accepted.
    if (!v || !v->is_string()) fail(key, "text");
    return q(*v);
}

std::optional<QString> optionalText(const Json &map, const char *key) {
    const Json *v = field(map, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, "text or null");
    return q(*v);
}

std::optional<bool> optionalFlag(const Json &map, const char *key) {
    const Json *v = field(map, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) fail(key, "a flag or null");
    return v->get<bool>();
}

std::optional<qint64> optionalInteger(const Json &map, const char *key) {
    const Json *v = field(map, key);
    if (!v || v->is_null()) return std::nullopt;
    // The JSON library also counts unsigned values as integers, so they are tested first. Without
    // this check a value above the largest qint64 would wrap: 18446744073709551615 would be read
    // as -1.
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) fail(key, "an integer in range");
        return qint64(v->get<std::uint64_t>());
    }
    // Numbers with a fractional form are refused even when whole, so 5.0 is not accepted as 5.
    if (!v->is_number_integer()) fail(key, "an integer or null");
    return v->get<std::int64_t>();
}

// Milliseconds since the epoch within the range of date-times (years 1 to 9999).
firebase::Timestamp millisecondsTime(qint64 ms, const char *key) {
    constexpr qint64 kMin = -62135596800000;  // 0001-01-01T00:00:00Z
    constexpr qint64 kMax = 253402300799999;  // 9999-12-31T23:59:59.999Z
    if (ms < kMin || ms > kMax) fail(key, "a time in range");
    return firebase::Timestamp::fromMilliseconds(ms);
}

Json nullable(const std::optional<QString> &v) { return v ? Json(std8(*v)) : Json(nullptr); }
Json nullable(const std::optional<bool> &v) { return v ? Json(*v) : Json(nullptr); }

[[noreturn]] void badTimestamp() { throw PlannedSessionFormatError("Invalid Planned Session timestamp"); }

firebase::Timestamp parseIso(const QString &text) {
    if (auto t = firebase::Timestamp::parseRfc3339(text)) return *t;
    // Qt's reader for the forms RFC 3339 leaves out (no offset means local time).
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) badTimestamp();
    // A text without an offset was taken as local time: 09:00 read on a machine at UTC+2 becomes
    // 07:00 UTC.
    return firebase::Timestamp::fromDateTime(dt.toUTC());
}

}  // namespace

PlannedSessionGone::PlannedSessionGone(QString id)
    : std::runtime_error("PlannedSessionGone(" + id.toStdString() + ")"), id_(std::move(id)) {}

QString plannedTimeText(const firebase::Timestamp &time) {
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(time.seconds, Qt::UTC);
    QString out = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Digits below a microsecond are dropped. With 5007000 nanoseconds there are 5007
    // microseconds, written as "005" for the milliseconds and "007" for the rest, so the text ends
    // in .005007Z. When the rest is zero, only three digits are written.
    const qint32 micros = time.nanoseconds / 1000;
    out += QLatin1Char('.') + QString::number(micros / 1000).rightJustified(3, QLatin1Char('0'));
    if (micros % 1000 != 0) out += QString::number(micros % 1000).rightJustified(3, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

QString PlannedSessionCalendarLink::connectionKey() const {
    return connectionId ? *connectionId : QStringLiteral("primary");
}

Json PlannedSessionCalendarLink::toJson() const {
    Json keys = Json::array();
    for (const QString &k : meetingKeys) keys.push_back(std8(k));
    Json out = Json::object();
    out["provider"] = std8(provider);
    out["connectionId"] = nullable(connectionId);
    out["eventId"] = std8(eventId);
    out["recurringEventId"] = nullable(recurringEventId);
    out["originalStart"] = originalStart.toMilliseconds();
    out["meetingKeys"] = std::move(keys);
    out["eventTitle"] = std8(eventTitle);
    return out;
}

PlannedSessionCalendarLink PlannedSessionCalendarLink::fromJson(const Json &map) {
    if (!map.is_object()) fail("calendarLink", "an object or null");
    PlannedSessionCalendarLink link;
    link.provider = requiredText(map, "provider");
    link.connectionId = optionalText(map, "connectionId");
    link.eventId = requiredText(map, "eventId");
    link.recurringEventId = optionalText(map, "recurringEventId");
    const std::optional<qint64> start = optionalInteger(map, "originalStart");
    // The helper lets a missing or null value through, so a start that is required has to be
    // refused here.
    if (!start) fail("originalStart", "an integer");
    link.originalStart = millisecondsTime(*start, "originalStart");
    const Json *keys = field(map, "meetingKeys");
    // The list itself is required but may be empty. One element that is not text refuses the whole
    // link.
    if (!keys || !keys->is_array()) fail("meetingKeys", "a list of text");
    for (const Json &k : *keys) {
        if (!k.is_string()) fail("meetingKeys", "a list of text");
        link.meetingKeys << q(k);
    }
    link.eventTitle = requiredText(map, "eventTitle");
    return link;
}

Json PlannedSession::toJson() const {
    Json out = Json::object();
    out["id"] = std8(id);
    out["title"] = std8(title);
    out["notes"] = std8(notes);
    out["topicLocalId"] = topicLocalId ? Json(*topicLocalId) : Json(nullptr);
    out["topicFirestoreId"] = nullable(topicFirestoreId);
    out["topicOrgId"] = nullable(topicOrgId);
    out["sessionType"] = nullable(sessionType);
    out["customSessionTypeId"] = nullable(customSessionTypeId);
    out["contextId"] = nullable(contextId);
    out["language"] = nullable(language);
    out["saveAudio"] = nullable(saveAudio);
    out["transcriptSource"] = nullable(transcriptSource);
    // Whole milliseconds are stored, so finer digits of the planned start do not survive, whereas
    // the two times below are written with microseconds.
    out["plannedStart"] = plannedStart ? Json(plannedStart->toMilliseconds()) : Json(nullptr);
    out["createdAt"] = std8(plannedTimeText(createdAt));
    out["updatedAt"] = std8(plannedTimeText(updatedAt));
    out["calendarLink"] = calendarLink ? calendarLink->toJson() : Json(nullptr);
    out["prepped"] = nullable(prepped);
    return out;
}

firebase::Timestamp PlannedSession::readTimestamp(const Json &value) {
    if (!value.is_string()) badTimestamp();
    return parseIso(q(value));
}

firebase::Timestamp PlannedSession::readTimestamp(const firebase::Value &value) {
    // A database timestamp is taken as it is and text follows the same rules as in the JSON
    // overload; every other kind throws.
    if (const auto t = value.toTimestamp()) return *t;
    if (value.isString()) return parseIso(value.toString());
    badTimestamp();
}

PlannedSession PlannedSession::fromJson(const Json &map) {
    if (!map.is_object()) throw PlannedSessionFormatError("A Planned Session must be an object");
    PlannedSession plan;
    plan.id = requiredText(map, "id");
    plan.title = requiredText(map, "title");
    plan.notes = requiredText(map, "notes");
    plan.topicLocalId = optionalInteger(map, "topicLocalId");
    plan.topicFirestoreId = optionalText(map, "topicFirestoreId");
    plan.topicOrgId = optionalText(map, "topicOrgId");
    plan.sessionType = optionalText(map, "sessionType");
    plan.customSessionTypeId = optionalText(map, "customSessionTypeId");
    plan.contextId = optionalText(map, "contextId");
    plan.language = optionalText(map, "language");
    plan.saveAudio = optionalFlag(map, "saveAudio");
    plan.transcriptSource = optionalText(map, "transcriptSource");
    // The condition tests for presence, not for the number, so a planned start of 0 is kept as the
    // epoch.
    if (const auto start = optionalInteger(map, "plannedStart")) plan.plannedStart = millisecondsTime(*start, "plannedStart");
    const Json *created = field(map, "createdAt");
    const Json *updated = field(map, "updatedAt");
    // This catches missing keys before the pointers are used; a stored null is refused by
    // readTimestamp because it is not text.
    if (!created || !updated) badTimestamp();
    plan.createdAt = readTimestamp(*created);
    plan.updatedAt = readTimestamp(*updated);
    if (const Json *link = field(map, "calendarLink"); link && !link->is_null())
        plan.calendarLink = PlannedSessionCalendarLink::fromJson(*link);
    plan.prepped = optionalFlag(map, "prepped");
    return plan;
}

PlannedSession PlannedSession::fromRecord(const QString &recordId, const Json &payload) {
    if (!payload.is_object()) throw PlannedSessionFormatError("A Planned Session must be an object");
    Json copy = payload;
    // The record's id replaces any id in the payload, so a payload without one is readable too.
    // The object check has to come first, because setting a key on a list or a text would throw
    // the JSON library's own error.
    copy["id"] = std8(recordId);
    return fromJson(copy);
}

PlannedSession PlannedSession::copyWith(const PlannedSessionChanges &c) const {
    PlannedSession out = *this;
    // Title, notes and the two times can be replaced but not removed. The fields that may be
    // absent go through apply with their current value, since a plain optional could not tell
    // "leave as it is" from "set to none".
    if (c.title) out.title = *c.title;
    if (c.notes) out.notes = *c.notes;
    out.topicLocalId = c.topicLocalId.apply(topicLocalId);
    out.topicFirestoreId = c.topicFirestoreId.apply(topicFirestoreId);
    out.topicOrgId = c.topicOrgId.apply(topicOrgId);
    out.sessionType = c.sessionType.apply(sessionType);
    out.customSessionTypeId = c.customSessionTypeId.apply(customSessionTypeId);
    out.contextId = c.contextId.apply(contextId);
    out.language = c.language.apply(language);
    out.saveAudio = c.saveAudio.apply(saveAudio);
    out.transcriptSource = c.transcriptSource.apply(transcriptSource);
    out.plannedStart = c.plannedStart.apply(plannedStart);
    if (c.createdAt) out.createdAt = *c.createdAt;
    if (c.updatedAt) out.updatedAt = *c.updatedAt;
    out.calendarLink = c.calendarLink.apply(calendarLink);
    out.prepped = c.prepped.apply(prepped);
    return out;
}

bool isRichTextNotesDocument(const QString &text) {
    const std::optional<Json> parsed = notes_delta::parse<Json>(text);
    // Notes typed as plain text can happen to be valid JSON, such as 42 or [], so parsing alone
    // proves nothing.
    if (!parsed || !parsed->is_array() || parsed->empty()) return false;
    for (const Json &op : *parsed) {
        if (!op.is_object()) return false;
        const auto insert = op.find("insert");
        if (insert == op.end()) return false;
        if (!insert->is_string() && !insert->is_object()) return false;
        // Besides refusing empty inserts, this guards the last step: back() on an empty string is
        // undefined.
        if (insert->is_string() && insert->get_ref<const std::string &>().empty()) return false;
        const auto attributes = op.find("attributes");
        if (attributes != op.end() && !attributes->is_object()) return false;
        // A further key refuses the document, so {"insert":"a","id":1} makes the whole text count
        // as plain.
        for (auto it = op.begin(); it != op.end(); ++it)
            if (it.key() != "insert" && it.key() != "attributes") return false;
    }
    const Json &last = parsed->back()["insert"];
    // The document must end in text with a line break: [{"insert":"Hi\n"}] passes, while the same
    // without \n, or with an embedded object last, does not.
    return last.is_string() && last.get_ref<const std::string &>().back() == '\n';
}

std::optional<QString> plannedNotesDocument(const QString &notes) {
    if (notes.isEmpty()) return std::nullopt;
    if (isRichTextNotesDocument(notes)) return notes;
    Json doc = Json::array();
    Json op = Json::object();
    // The added line break makes the result pass isRichTextNotesDocument, so a second call returns
    // it unchanged. "Buy milk" becomes [{"insert":"Buy milk\n"}]. JSON that failed the check is
    // wrapped character for character like any other text.
    op["insert"] = (notes + QLatin1Char('\n')).toStdString();
    doc.push_back(std::move(op));
    return QString::fromStdString(doc.dump());
}
