/*
 * Decodes firebase values into the shared topic records and rejects malformed data instead of
 * repairing it. Each decoder first takes its value as a map, then pulls fields through small typed
 * helpers, which throw SharedTopicFormatError naming the record and the field. Optional fields
 * accept absent and null alike. The session read differs: it first decides whether use is allowed,
 * and a refusal is a normal result, not an error.
 */
#include "features/topics/shared_topic_ports.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/topics/topic_ports.h"

#include <cmath>

using firebase::Map;
using firebase::Value;

namespace shared_topic_json {
// Returns none for both empty and unreadable text, leaving it to the caller whether that is an
// error.
std::optional<QDateTime> parseIso(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}
}  // namespace shared_topic_json

namespace {

// Must not return: callers dereference their pointer right after the check that calls it. The
// message reads like "SharedTopic.name is missing or of the wrong type".
[[noreturn]] void fail(const char *record, const char *field) {
    throw SharedTopicFormatError(QStringLiteral("%1.%2 is missing or of the wrong type")
                                     .arg(QLatin1String(record), QString::fromLatin1(field))
                                     .toStdString());
}

// Hands back a reference, not a copy, so `value` has to stay alive while the map is read.
const Map &asMap(const Value &value, const char *record) {
    if (!value.isMap()) throw SharedTopicFormatError(std::string(record) + " is not a map");
    return value.map();
}

// Checks presence and type only; an empty string passes.
QString requiredText(const Map &m, const char *record, const char *field) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || !v->isString()) fail(record, field);
    return v->toString();
}

// Absent and null are none; any other non-text value is a format error.
std::optional<QString> optionalText(const Map &m, const char *record, const char *field) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isString()) fail(record, field);
    return v->toString();
}

// Only absent and null take the fallback. A number or a text such as "true" is a format error.
bool flag(const Map &m, const char *record, const char *field, bool fallback) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || v->isNull()) return fallback;
    if (v->type() != firebase::ValueType::Boolean) fail(record, field);
    return v->toBool();
}

// Unlike flag(), null fails here too, because its type is not Boolean.
bool requiredFlag(const Map &m, const char *record, const char *field) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || v->type() != firebase::ValueType::Boolean) fail(record, field);
    return v->toBool();
}

// A text that is no valid date raises the same error as a missing field.
QDateTime requiredTime(const Map &m, const char *record, const char *field) {
    auto parsed = shared_topic_json::parseIso(requiredText(m, record, field));
    if (!parsed) fail(record, field);
    return *parsed;
}

// The list must be present, though it may be empty. One malformed person fails the whole list, as
// the exception passes through.
std::vector<SharedTopicPerson> persons(const Map &m, const char *field) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || !v->isArray()) fail("SharedTopicPeople", field);
    std::vector<SharedTopicPerson> out;
    out.reserve(v->array().size());
    for (const Value &element : v->array()) out.push_back(SharedTopicPerson::fromJson(element));
    return out;
}

}  // namespace

SharedTopic SharedTopic::fromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopic");
    SharedTopic t;
    t.topicId = requiredText(m, "SharedTopic", "topicId");
    t.name = requiredText(m, "SharedTopic", "name");
    t.createdByUid = requiredText(m, "SharedTopic", "createdByUid");
    t.status = requiredText(m, "SharedTopic", "status");
    t.color = optionalText(m, "SharedTopic", "color");
    t.icon = optionalText(m, "SharedTopic", "icon");
    t.description = optionalText(m, "SharedTopic", "description");
    // A topic without an access value counts as open to everyone; any other text is kept as
    // received.
    t.access = optionalText(m, "SharedTopic", "access").value_or(QStringLiteral("everyone"));
    // An absent or null count leaves the member's default in place.
    if (const Value *count = m.find(u"memberCount"); count && !count->isNull()) {
        // A whole number sent as a double counts; the range test comes before the conversion, which
        // is undefined for a double beyond qint64 (1e300).
        const double d = count->isDouble() ? count->toDouble() : 0.0;
        // 12.0 is accepted and becomes 12, while 12.5, infinity and NaN are format errors. The
        // bound lies just under 2^53, so whole doubles below it are exact.
        const bool wholeDouble = count->isDouble() && std::isfinite(d) && std::abs(d) < 9.0e15 && d == std::trunc(d);
        if (!count->isInteger() && !wholeDouble) fail("SharedTopic", "memberCount");
        t.memberCount = count->isInteger() ? count->toInteger() : qint64(d);
    }
    // The two Topic decoders work on nlohmann JSON, so the whole record is converted once for
    // both.
    const nlohmann::ordered_json plain = tolerant_snapshot_read::plainJson(value);
    t.useOtherSessions = Topic::decodeOwnedUseOtherSessions(plain);
    t.useOtherSessionsChangedAt = Topic::decodeUseOtherSessionsChangedAt(plain);
    t.contextText = optionalText(m, "SharedTopic", "contextText");
    t.createdAt = requiredTime(m, "SharedTopic", "createdAt");
    // toLocalTime() changes the representation, not the instant; createdAt keeps the one its text
    // gave.
    t.updatedAt = requiredTime(m, "SharedTopic", "updatedAt").toLocalTime();
    return t;
}

SharedTopicSession SharedTopicSession::fromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopicSession");
    SharedTopicSession s;
    s.ownerUid = requiredText(m, "SharedTopicSession", "ownerUid");
    s.ownerDisplayName = requiredText(m, "SharedTopicSession", "ownerDisplayName");
    s.formerMember = flag(m, "SharedTopicSession", "formerMember", false);
    s.sessionId = requiredText(m, "SharedTopicSession", "sessionId");
    s.title = requiredText(m, "SharedTopicSession", "title");
    // Absent or null leaves the start unset, but a value that is present must be a readable date.
    if (const Value *start = m.find(u"startTime"); start && !start->isNull()) {
        if (!start->isString()) fail("SharedTopicSession", "startTime");
        s.startTime = shared_topic_json::parseIso(start->toString());
        if (!s.startTime) fail("SharedTopicSession", "startTime");
    }
    const Value *duration = m.find(u"duration");
    if (!duration || !duration->isNumber()) fail("SharedTopicSession", "duration");
    // The number is kept as the received Value, so no conversion to a fixed numeric type happens
    // here.
    s.duration = *duration;
    s.sessionType = requiredText(m, "SharedTopicSession", "sessionType");
    return s;
}

SharedTopicPerson SharedTopicPerson::fromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopicPerson");
    return {requiredText(m, "SharedTopicPerson", "uid"), requiredText(m, "SharedTopicPerson", "label"),
            flag(m, "SharedTopicPerson", "formerMember", false)};
}

SharedTopicPeople SharedTopicPeople::fromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopicPeople");
    SharedTopicPeople p;
    // Access is required here, whereas SharedTopic::fromJson falls back to "everyone".
    p.access = requiredText(m, "SharedTopicPeople", "access");
    p.createdByUid = requiredText(m, "SharedTopicPeople", "createdByUid");
    p.people = persons(m, "people");
    p.candidates = persons(m, "candidates");
    p.canManageMode = requiredFlag(m, "SharedTopicPeople", "canManageMode");
    p.canRemoveOthers = requiredFlag(m, "SharedTopicPeople", "canRemoveOthers");
    return p;
}

SharedTopicContext SharedTopicContext::fromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopicContext");
    SharedTopicContext c;
    c.contextText = requiredText(m, "SharedTopicContext", "contextText");
    const Value *rows = m.find(u"sessions");
    if (!rows || !rows->isArray()) fail("SharedTopicContext", "sessions");
    // Rows are checked only for being maps and are stored whole; their fields are not validated
    // here.
    for (const Value &row : rows->array()) c.sessions.push_back(asMap(row, "SharedTopicContext.sessions[]"));
    return c;
}

SharedTopicContext SharedTopicContext::sessionReadFromJson(const Value &value) {
    const Map &m = asMap(value, "SharedTopicSessionRead");
    SharedTopicContext c;
    bool allowed = m.value(u"status") == Value(QStringLiteral("ok")) && m.value(u"useOtherSessions") == Value(true);
    if (allowed) {
        const Value *changed = m.find(u"useOtherSessionsChangedAt");
        // The key itself must be present: null or a readable date allows the read, while a missing
        // key or a text like "soon" refuses it.
        allowed = changed && (changed->isNull() || (changed->isString() && shared_topic_json::parseIso(changed->toString())));
    }
    c.allowed = allowed;
    // Returning here leaves text and sessions unfilled, and a refused read cannot fail on the
    // fields below.
    if (!allowed) return c;
    c.contextText = requiredText(m, "SharedTopicSessionRead", "contextText");
    const Value *rows = m.find(u"sessions");
    if (!rows || !rows->isArray()) fail("SharedTopicSessionRead", "sessions");
    for (const Value &row : rows->array()) {
        const Map &r = asMap(row, "SharedTopicSessionRead.sessions[]");
        Map kept;
        // Only these four texts are copied, so other keys of the row are dropped. Each is
        // required, and a null recap makes the whole read throw.
        for (const char *key : {"date", "title", "recap", "meeting_minutes"})
            kept.set(QString::fromLatin1(key), Value(requiredText(r, "SharedTopicSessionRead.sessions[]", key)));
        c.sessions.push_back(std::move(kept));
    }
    return c;
}
