/*
 * Reads, writes and chooses the custom type of a session, which consists of an id and a snapshot
 * of the type's definition. The readers accept camel-case and snake-case keys and pass texts
 * through nullableString, so the resolve functions can treat an unusable value as absent and try
 * the next source. The writers produce the field sets for the cloud, the local store and events.
 * When nothing custom is found, the selection value and the display name fall back to the base
 * type.
 */
#include "core/session/session_custom_type_helpers.h"

#include "core/models/custom_session_type_snapshot.h"
#include "core/session/session_helpers.h"

using Json = SessionCustomTypeHelpers::Json;
using session_helpers::field;
using session_helpers::textOf;

// Merges null and empty text into a single "none". Callers that hold a QString wrap it in Json
// first so that it goes through the same test as a value read from a map.
std::optional<QString> SessionCustomTypeHelpers::nullableString(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = textOf(value);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<Json> SessionCustomTypeHelpers::snapshotFromUnknown(const Json &value) {
    // The round trip through the model rejects unreadable input and gives callers the map that the
    // model itself writes.
    const std::optional<CustomSessionTypeSnapshot> snapshot = CustomSessionTypeSnapshot::fromUnknown(value);
    if (!snapshot) return std::nullopt;
    return snapshot->toJsonMap();
}

std::optional<QString> SessionCustomTypeHelpers::customSessionTypeId(const Json &session) {
    const Json &camel = field(session, "customSessionTypeId");
    // The choice of key depends on null alone: a camel-case value that is not null hides the
    // snake-case one, even if nullableString then rejects it.
    return nullableString(camel.is_null() ? field(session, "custom_session_type_id") : camel);
}

std::optional<Json> SessionCustomTypeHelpers::customSessionTypeSnapshot(const Json &session) {
    if (!session.is_object()) return std::nullopt;
    const Json &camel = field(session, "customSessionTypeSnapshot");
    return snapshotFromUnknown(camel.is_null() ? field(session, "custom_session_type_snapshot") : camel);
}

std::optional<QString> SessionCustomTypeHelpers::baseSessionType(const Json &session) {
    const Json &camel = field(session, "sessionType");
    return nullableString(camel.is_null() ? field(session, "session_type") : camel);
}

namespace {
Json textOrNull(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }
std::optional<QString> snapshotId(const std::optional<Json> &snapshot) {
    // Reads the camel-case key alone. No snapshot gives no id, so callers can pass an optional
    // straight in as their last resort.
    return snapshot ? SessionCustomTypeHelpers::nullableString(field(*snapshot, "customSessionTypeId")) : std::nullopt;
}
}  // namespace

Json SessionCustomTypeHelpers::firestoreFields(const std::optional<QString> &id, const std::optional<Json> &snapshot) {
    // The JSON library reads a list of pairs that start with strings as an object. Both keys are
    // present even without a value, so a null can overwrite what was stored.
    return Json{{"customSessionTypeId", textOrNull(id)}, {"customSessionTypeSnapshot", snapshot ? *snapshot : Json(nullptr)}};
}

Json SessionCustomTypeHelpers::sqliteFields(const std::optional<QString> &id, const std::optional<Json> &snapshot) {
    return Json{{"custom_session_type_id", textOrNull(id)},
                {"custom_session_type_snapshot", snapshot ? Json(snapshot->dump()) : Json(nullptr)}};
}

Json SessionCustomTypeHelpers::clearSqliteFields() { return sqliteFields(std::nullopt, std::nullopt); }

// Writes each value under both key spellings and, unlike the store writers, leaves out what it
// does not have instead of writing null. The snapshot is JSON text under the snake-case key and an
// object under the camel-case one.
Json SessionCustomTypeHelpers::eventFields(const std::optional<QString> &customTypeId, const std::optional<QString> &sessionType,
                                           const std::optional<Json> &snapshot) {
    Json fields = Json::object();
    if (const auto base = sessionType ? nullableString(Json(sessionType->toStdString())) : std::nullopt) {
        fields["session_type"] = base->toStdString();
        fields["sessionType"] = base->toStdString();
    }
    auto id = customTypeId ? nullableString(Json(customTypeId->toStdString())) : std::nullopt;
    // An id given by the caller wins; the one inside the snapshot fills in when that is missing or
    // empty.
    if (!id) id = snapshotId(snapshot);
    if (id) {
        fields["custom_session_type_id"] = id->toStdString();
        fields["customSessionTypeId"] = id->toStdString();
    }
    if (snapshot) {
        fields["custom_session_type_snapshot"] = snapshot->dump();
        fields["customSessionTypeSnapshot"] = *snapshot;
        fields["customSessionTypeName"] = field(*snapshot, "name");
    }
    return fields;
}

// Tries the active id, the current session, the persisted session and then the snapshot, which is
// not the parameter order. An empty active id does not end the search. Three parameters share one
// type, so swapped arguments still compile.
std::optional<QString> SessionCustomTypeHelpers::resolveId(const std::optional<Json> &persistedSession,
                                                           const std::optional<Json> &snapshot,
                                                           const std::optional<QString> &activeId,
                                                           const std::optional<Json> &currentSession) {
    if (activeId) {
        if (auto id = nullableString(Json(activeId->toStdString()))) return id;
    }
    if (currentSession) {
        if (auto id = customSessionTypeId(*currentSession)) return id;
    }
    if (persistedSession) {
        if (auto id = customSessionTypeId(*persistedSession)) return id;
    }
    return snapshotId(snapshot);
}

std::optional<Json> SessionCustomTypeHelpers::resolveSnapshot(const std::optional<Json> &activeSnapshot,
                                                              const std::optional<Json> &session,
                                                              const std::optional<Json> &persistedSession) {
    // The active snapshot is returned as it stands, while those found in the sessions are first
    // read through the model.
    if (activeSnapshot) return activeSnapshot;
    if (session) {
        if (auto s = customSessionTypeSnapshot(*session)) return s;
    }
    if (persistedSession) return customSessionTypeSnapshot(*persistedSession);
    return std::nullopt;
}

std::pair<std::optional<QString>, std::optional<Json>>
SessionCustomTypeHelpers::resolveStartCustomSelection(const std::optional<QString> &customTypeId, const std::optional<Json> &snapshot,
                                                      const std::optional<QString> &requestedSessionType,
                                                      const std::optional<QString> &resolvedSessionType) {
    auto id = customTypeId ? nullableString(Json(customTypeId->toStdString())) : std::nullopt;
    if (!id) id = snapshotId(snapshot);
    const bool given = id || snapshot;
    // A custom selection survives only if the requested base type was the one finally used. With
    // id "a1", requested and resolved "negotiation" keep it; a resolved "sales_meeting" drops both
    // id and snapshot. A missing or empty type on either side also drops them.
    const bool sameType = requestedSessionType && resolvedSessionType && !requestedSessionType->isEmpty() &&
                          !resolvedSessionType->isEmpty() && *requestedSessionType == *resolvedSessionType;
    if (given && sameType) return {id, snapshot};
    return {std::nullopt, std::nullopt};
}

std::optional<QString> SessionCustomTypeHelpers::customIdFromSelectionValue(const std::optional<QString> &value) {
    static const QString prefix = QStringLiteral("custom:");
    if (!value || !value->startsWith(prefix)) return std::nullopt;
    // "custom:a1" gives "a1", while the bare prefix leaves empty text and so gives none.
    return nullableString(Json(value->mid(prefix.size()).toStdString()));
}

std::optional<QString> SessionCustomTypeHelpers::selectionValueForSession(const Json &session) {
    auto id = customSessionTypeId(session);
    if (!id) id = snapshotId(customSessionTypeSnapshot(session));
    if (id) return selectionValueForCustomId(*id);
    return baseSessionType(session);
}

QString SessionCustomTypeHelpers::displaySessionTypeName(const Json &session, const std::vector<MeetingTypeName> &meetingTypes,
                                                         const std::vector<MeetingTypeName> &builtInTypes) {
    // A name in the snapshot comes first, then a name stored on the session, then the base type's
    // name; a blank snapshot name is passed over.
    if (const auto snapshot = customSessionTypeSnapshot(session)) {
        const QString name = textOf(field(*snapshot, "name")).trimmed();
        if (!name.isEmpty()) return name;
    }
    const Json &camel = field(session, "customSessionTypeName");
    if (const auto stored = nullableString(camel.is_null() ? field(session, "custom_session_type_name") : camel)) return *stored;
    return baseSessionTypeName(baseSessionType(session).value_or(QString()), meetingTypes, builtInTypes);
}

QString SessionCustomTypeHelpers::baseSessionTypeName(const QString &baseType, const std::vector<MeetingTypeName> &meetingTypes,
                                                      const std::vector<MeetingTypeName> &builtInTypes) {
    if (baseType.isEmpty()) return {};
    for (const auto *list : {&meetingTypes, &builtInTypes}) {
        for (const auto &[id, name] : *list) {
            // A blank name does not end the search, so a meeting type listed as " " still gets its
            // built-in name. An id that neither list can name is returned itself, which keeps the
            // label from being empty.
            if (id == baseType && !name.trimmed().isEmpty()) return name;
        }
    }
    return baseType;
}
