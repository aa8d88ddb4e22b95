#pragma once

#include "core/models/session_context.h"

#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A stored snapshot that is not one: JSON that is not a map, or a date text that is not ISO-8601.
class SessionContextSnapshotFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The context frozen onto a session when it starts, is imported or merged; later AI steps read it
// instead of the library. Three states stay apart: no snapshot (nullopt), the none snapshot (the
// user chose no context) and a context snapshot.
struct SessionContextSnapshot {
    QString contextId;  // "none" in the none snapshot; "" when the context had no id
    QString title;
    QString content;
    firebase::Timestamp snapshottedAt;  // UTC
    bool isNone = false;

    bool operator==(const SessionContextSnapshot &) const = default;

    // The shared none constant, dated at the epoch.
    static const SessionContextSnapshot &none();
    // The context as it is now, taken at the current time.
    static SessionContextSnapshot from(const SessionContext &context);

    // The saved context this refers to: none for the none snapshot and a blank id.
    std::optional<QString> referenceContextId() const;

    // none: "type", "snapshottedAt"; otherwise "contextId", "title", "content", "snapshottedAt";
    // the date a cloud timestamp.
    firebase::Map toFirestoreMap() const;
    // The same keys; the date as UTC ISO-8601 text with milliseconds, microseconds when not zero.
    nlohmann::ordered_json toJsonMap() const;
    // The JSON map as compact text (the sessions row's column).
    QString toJsonString() const;

    // The tolerant readers: none for null, blank text, other kinds and every failure.
    static std::optional<SessionContextSnapshot> fromUnknown(const nlohmann::ordered_json &value);
    static std::optional<SessionContextSnapshot> fromUnknown(const firebase::Value &value);
    static std::optional<SessionContextSnapshot> fromJsonStringOrNull(const std::optional<QString> &text);
    // The strict reader: bare "none", JSON "none" or a JSON map; throws SessionContextSnapshotFormatError
    // ("Expected session context snapshot map") or a JSON decoding error otherwise.
    static SessionContextSnapshot fromJsonString(const QString &text);
    // A cloud map or decoded JSON map; throws SessionContextSnapshotFormatError for a date text that
    // is not ISO-8601.
    static SessionContextSnapshot fromFirestoreMap(const nlohmann::ordered_json &map);
    static SessionContextSnapshot fromFirestoreMap(const firebase::Map &map);
};
