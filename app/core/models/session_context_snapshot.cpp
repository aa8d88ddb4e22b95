/*
 * Converts a session's frozen context to and from its two stored forms, a cloud map and JSON text.
 * The strict readers meet in the JSON overload of fromFirestoreMap: the cloud overload turns its
 * map into JSON first, and fromJsonString calls it once the text is decoded. That reader fills
 * gaps rather than refusing them, so only a value that is not a map or an unreadable date text
 * throws. The none snapshot is told apart by its "type" key when stored and by isNone in memory.
 */
#include "core/models/session_context_snapshot.h"

#include "core/models/session_context_time.h"
#include "core/models/tolerant_snapshot_read.h"
#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"

#include <firebase/rest_codec.h>

using Json = nlohmann::ordered_json;

namespace {

constexpr const char *kNotAMap = "Expected session context snapshot map";

const Json &valueAt(const Json &map, const char *key) {
    static const Json null;
    // The shared null lets callers get a reference even for a missing key. Otherwise the reference
    // points into the map, so the map must outlive it.
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

// The first key's value, or the second's when the first is missing or null.
const Json &eitherOf(const Json &map, const char *first, const char *second) {
    const Json &value = valueAt(map, first);
    // Only null gives way to the second key. An empty text under "contextId" is kept, even when
    // "context_id" holds an id.
    return value.is_null() ? valueAt(map, second) : value;
}

// Text as is; null as ""; any other kind as its JSON text.
QString textForm(const Json &value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(value.dump());
}

// ISO-8601 text (a format error when it does not parse); null, empty text and other kinds are now.
firebase::Timestamp snapshotTime(const Json &value) {
    if (value.is_string() && !value.get_ref<const std::string &>().empty()) {
        auto parsed = session_context_time::parseIso(QString::fromStdString(value.get_ref<const std::string &>()));
        if (!parsed) throw SessionContextSnapshotFormatError("session context snapshot date is not an ISO-8601 time");
        return *parsed;
    }
    // An undated map read twice gets two different times, so the two results do not compare equal.
    return firebase::Timestamp::now();
}

}  // namespace

const SessionContextSnapshot &SessionContextSnapshot::none() {
    // Built once, on first use. Equality also compares the date, so a stored none snapshot with
    // its own date differs from this constant; test isNone to recognise the state.
    static const SessionContextSnapshot constant{QStringLiteral("none"), QStringLiteral("No context"), QString(),
                                                 firebase::Timestamp{}, true};
    return constant;
}

SessionContextSnapshot SessionContextSnapshot::from(const SessionContext &context) {
    return {context.id.value_or(QString()), context.title, context.content, firebase::Timestamp::now(), false};
}

std::optional<QString> SessionContextSnapshot::referenceContextId() const {
    // Trimming serves the test alone. An id with blanks around it is returned with them, just as
    // it was stored.
    if (isNone || contextId.trimmed().isEmpty()) return std::nullopt;
    return contextId;
}

firebase::Map SessionContextSnapshot::toFirestoreMap() const {
    // The "type" key is what fromFirestoreMap looks for, and a context snapshot never writes it.
    if (isNone) return firebase::Map{{QStringLiteral("type"), QStringLiteral("none")}, {QStringLiteral("snapshottedAt"), snapshottedAt}};
    return firebase::Map{
        {QStringLiteral("contextId"), contextId},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), content},
        {QStringLiteral("snapshottedAt"), snapshottedAt},
    };
}

Json SessionContextSnapshot::toJsonMap() const {
    // The ordered JSON type keeps keys as inserted, so equal snapshots give the same text.
    Json map = Json::object();
    if (isNone) {
        map["type"] = "none";
    } else {
        map["contextId"] = contextId.toStdString();
        map["title"] = title.toStdString();
        map["content"] = content.toStdString();
    }
    map["snapshottedAt"] = session_context_time::isoUtcText(snapshottedAt).toStdString();
    return map;
}

QString SessionContextSnapshot::toJsonString() const { return QString::fromStdString(toJsonMap().dump()); }

SessionContextSnapshot SessionContextSnapshot::fromFirestoreMap(const Json &map) {
    if (!map.is_object()) throw SessionContextSnapshotFormatError(kNotAMap);
    SessionContextSnapshot s;
    // Tested before the other keys are read, so a map marked none ignores an id, title or content
    // beside it.
    if (textForm(valueAt(map, "type")) == QLatin1String("none")) {
        // This copies the shared constant, so setting the date on the next line leaves the
        // constant untouched.
        s = none();
        s.snapshottedAt = snapshotTime(valueAt(map, "snapshottedAt"));
        return s;
    }
    // No key is required: an empty map gives a context snapshot with empty texts and the current
    // time, not a none snapshot.
    s.contextId = textForm(eitherOf(map, "contextId", "context_id"));
    s.title = textForm(valueAt(map, "title"));
    s.content = textForm(valueAt(map, "content"));
    s.snapshottedAt = snapshotTime(eitherOf(map, "snapshottedAt", "snapshotted_at"));
    s.isNone = false;
    return s;
}

SessionContextSnapshot SessionContextSnapshot::fromFirestoreMap(const firebase::Map &map) {
    return fromFirestoreMap(tolerant_snapshot_read::plainJson(firebase::Value(map)));
}

SessionContextSnapshot SessionContextSnapshot::fromJsonString(const QString &text) {
    const QString trimmed = trimWhitespace(text);
    // Bare none is not JSON and would make the parser throw, so it is matched before parsing. This
    // path and the quoted "none" below both give the epoch date.
    if (trimmed == QLatin1String("none")) return none();
    const Json decoded = JsonVariant::parseTextOrThrow<Json>(trimmed.toStdString());
    if (decoded.is_string() && decoded.get_ref<const std::string &>() == "none") return none();
    if (decoded.is_object()) return fromFirestoreMap(decoded);
    throw SessionContextSnapshotFormatError(kNotAMap);
}

std::optional<SessionContextSnapshot> SessionContextSnapshot::fromJsonStringOrNull(const std::optional<QString> &text) {
    return tolerant_snapshot_read::fromJsonStringOrNull<SessionContextSnapshot>(text);
}

std::optional<SessionContextSnapshot> SessionContextSnapshot::fromUnknown(const Json &value) {
    return tolerant_snapshot_read::fromUnknown<SessionContextSnapshot>(value);
}

std::optional<SessionContextSnapshot> SessionContextSnapshot::fromUnknown(const firebase::Value &value) {
    return tolerant_snapshot_read::fromUnknown<SessionContextSnapshot>(value);
}
