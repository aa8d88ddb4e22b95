#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The one reader and writer of a session's type: its built-in (base) type and an optional custom
// type, an id plus a frozen snapshot of that type taken when the session started. Snapshots are
// carried as maps with the keys customSessionTypeId, name, conversationDescription, notesRequest,
// notesOutline, quickPrompts and snapshottedAt (ISO-8601 UTC text).
class SessionCustomTypeHelpers {
public:
    using Json = nlohmann::ordered_json;
    // A built-in type's id and display name.
    using MeetingTypeName = std::pair<QString, QString>;

    // A snapshot from any stored form (a map, JSON text) in its JSON map form
    // (CustomSessionTypeSnapshot::fromUnknown, then toJsonMap); none when blank or undecodable.
    static std::optional<Json> snapshotFromUnknown(const Json &value);

    static std::optional<QString> customSessionTypeId(const Json &session);
    static std::optional<Json> customSessionTypeSnapshot(const Json &session);
    static std::optional<QString> baseSessionType(const Json &session);

    // The two cloud fields; null values stay so that an update clears them.
    static Json firestoreFields(const std::optional<QString> &id, const std::optional<Json> &snapshot);
    // The two columns (the snapshot as JSON text).
    static Json sqliteFields(const std::optional<QString> &id, const std::optional<Json> &snapshot);
    static Json clearSqliteFields();
    // The session-type event fields, each under both spellings, plus the custom type's name.
    static Json eventFields(const std::optional<QString> &customTypeId, const std::optional<QString> &sessionType,
                            const std::optional<Json> &snapshot);

    // The active id, else the current session's, else the persisted row's, else the snapshot's.
    static std::optional<QString> resolveId(const std::optional<Json> &persistedSession, const std::optional<Json> &snapshot,
                                            const std::optional<QString> &activeId, const std::optional<Json> &currentSession);
    // The active snapshot, else the session map's, else the persisted row's.
    static std::optional<Json> resolveSnapshot(const std::optional<Json> &activeSnapshot, const std::optional<Json> &session,
                                               const std::optional<Json> &persistedSession);
    // The custom type a new session starts with: kept only when the resolved base type is the
    // requested one; (none, none) otherwise.
    static std::pair<std::optional<QString>, std::optional<Json>>
    resolveStartCustomSelection(const std::optional<QString> &customSessionTypeId, const std::optional<Json> &snapshot,
                                const std::optional<QString> &requestedSessionType,
                                const std::optional<QString> &resolvedSessionType);

    static std::optional<QString> customIdFromSelectionValue(const std::optional<QString> &value);
    static QString selectionValueForCustomId(const QString &id) { return QStringLiteral("custom:") + id; }
    static std::optional<QString> selectionValueForSession(const Json &session);
    // The frozen custom name, else the stored name, else the built-in type's name (from `meetingTypes`,
    // then `builtInTypes`), else the base type id; empty text without any type.
    static QString displaySessionTypeName(const Json &session, const std::vector<MeetingTypeName> &meetingTypes = {},
                                          const std::vector<MeetingTypeName> &builtInTypes = {});
    // A built-in type's name (from `meetingTypes`, then `builtInTypes`), else its id; empty text
    // for an empty id.
    static QString baseSessionTypeName(const QString &baseType, const std::vector<MeetingTypeName> &meetingTypes = {},
                                       const std::vector<MeetingTypeName> &builtInTypes = {});

    // Null, or a value whose text form is empty, gives none; otherwise the untrimmed text.
    static std::optional<QString> nullableString(const Json &value);
};
