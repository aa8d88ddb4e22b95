#pragma once

// The built-in session types as one constant JSON-shaped map, and the small lookups other features
// make by type id: display names, the plain names used inside prompts, the icon table and the
// chat's session-type flexibility block.
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The type every caller falls back to when no valid type is known.
inline constexpr const char *kDefaultSessionTypeId = "business_meetings";

// {"meetingTypes": [13 entries]}; each entry has "meetingType", "meetingTypeName",
// "meetingTypeDescription", "meetingTypeIcon", "meetingTypeJSON" and "meetingTypeJSONDefault" (its
// quick prompt library, {"goals": [...]}). Built once, never changed.
const nlohmann::ordered_json &meetingTypesDefault();

// The text values of `key` of the map entries of "meetingTypes", in list order (nothing when the
// value is not a list).
QStringList builtInEntryTexts(const char *key);

// Icon key of a built-in type → the glyph text of the line-icon font (the 13 keys of the list).
const QHash<QString, QString> &meetingTypeIcons();

// The English display name of the built-in type `id` (exact match), or nullopt.
std::optional<QString> builtInSessionTypeName(const QString &id);
// The 13 display names in list order.
QStringList builtInSessionTypeNames();
// The lower-case phrase for prompts ("business meeting", "interview", …); "session" for any other id.
QString getSessionTypeDisplayName(const QString &id);

// The chat's block after the role text: the selected type and the available ones filled into a
// fixed template in one pass (a name holding a placeholder stays as it is).
QString buildSessionTypeFlexibilityBlock(const QStringList &availableTypeNames, const QString &selectedTypeName);
