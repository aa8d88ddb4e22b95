#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// Values the post-session steps read from a JSON map that is not a saved session (the summary's
// answer, a frozen custom type), and the records they build. Pure: no state and no neighbours.
namespace live_session {

// A text value of the map; none when absent or not text.
std::optional<QString> textColumn(const std::optional<nlohmann::ordered_json> &row, const char *key);
// The text, or none when it is absent or blank.
std::optional<QString> nonEmpty(const std::optional<QString> &text);
// The identification result when no names are looked up; `accountUid` is the account it stands
// for (without one, the names already stored could not be read for that account).
nlohmann::ordered_json skippedIdentification(const QString &accountUid = QString());

}  // namespace live_session
