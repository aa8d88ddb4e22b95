#pragma once

#include "core/models/custom_session_type.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <optional>

#include <nlohmann/json.hpp>

// The frozen copy of a custom session type that a session carries from its start on, so that later
// edits or the deletion of the type never change what a past session used. The base type is the
// session's own session type; the icon is looked up from the live type by id.
struct CustomSessionTypeSnapshot {
    QString customSessionTypeId;
    QString name;
    QString conversationDescription;
    QString notesRequest;
    QStringList notesOutline;
    QList<CustomQuickPrompt> quickPrompts;
    firebase::Timestamp snapshottedAt;

    bool operator==(const CustomSessionTypeSnapshot &) const = default;

    // The type as it is now, snapshotted at the current time.
    static CustomSessionTypeSnapshot from(const CustomSessionType &type);

    // The seven keys in order; `snapshottedAt` a cloud timestamp.
    firebase::Map toFirestoreMap() const;
    // The same keys; `snapshottedAt` UTC ISO-8601 text with milliseconds (microseconds when they
    // are not zero) and "Z".
    nlohmann::ordered_json toJsonMap() const;
    // The JSON map as compact text (the sessions row's column).
    QString toJsonString() const;

    // Reads a cloud or JSON map; throws CustomSessionTypeTimeError for a `snapshottedAt` text that
    // is not a time; a missing time reads as now.
    static CustomSessionTypeSnapshot fromFirestoreMap(const nlohmann::ordered_json &map);
    static CustomSessionTypeSnapshot fromFirestoreMap(const firebase::Map &map);
    // JSON text holding an object; throws std::invalid_argument (or the time error) otherwise.
    static CustomSessionTypeSnapshot fromJsonString(const QString &text);
    // None for no text, blank text or anything unreadable.
    static std::optional<CustomSessionTypeSnapshot> fromJsonStringOrNull(const std::optional<QString> &text);
    // The one reader of a value of unknown form: JSON text or a map; none for anything else or any
    // failure.
    static std::optional<CustomSessionTypeSnapshot> fromUnknown(const nlohmann::ordered_json &value);
    static std::optional<CustomSessionTypeSnapshot> fromUnknown(const firebase::Value &value);
};

namespace custom_session_type_values {
// UTC ISO-8601 text with milliseconds, microseconds when they are not zero, and "Z".
QString isoUtcText(const firebase::Timestamp &time);
}  // namespace custom_session_type_values
