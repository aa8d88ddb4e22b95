#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// Values read from a stored session row (a JSON object of its columns) and the records the
// post-session steps build from them. Pure: no state and no neighbours.
namespace live_session {

// A text column; none when absent or not text.
std::optional<QString> textColumn(const std::optional<nlohmann::ordered_json> &row, const char *key);
// An integer column, stored as a number or as its decimal text; none otherwise.
std::optional<qint64> integerColumn(const std::optional<nlohmann::ordered_json> &row, const char *key);
// A JSON column as stored: an object or its JSON text; blank or undecodable gives none.
std::optional<nlohmann::ordered_json> objectColumn(const std::optional<nlohmann::ordered_json> &row, const char *key);
// The text, or none when it is absent or blank.
std::optional<QString> nonEmpty(const std::optional<QString> &text);
// The identification result when no names are looked up; `accountUid` is the account it stands
// for (without one, the names already stored could not be read for that account).
nlohmann::ordered_json skippedIdentification(const QString &accountUid = QString());

}  // namespace live_session
