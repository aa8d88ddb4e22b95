#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// A saved session map and its row of the sessions table, both ways, and the topic rules that
// merges of a row with a cloud copy apply.
namespace session_sqlite_row {

using Json = nlohmann::ordered_json;

// The column values of one sessions row for `session` (only allow-listed columns; nulls left out
// except those that clear a column).
Json prepareSessionSqliteRow(const Json &session, const std::optional<QString> &cloudId, bool hasSuggestedTopicColumn,
                             const std::optional<QString> &uid);
// A row read from the table as a session map.
Json mapLocalSession(const Json &row);
// A session with a topic carries no suggestion; otherwise the suggestion comes from `source`,
// else from `fallback`.
void mergeSessionTopicSuggestion(Json &target, const Json &source, const Json &fallback = Json::object());
void keepLocalOnlyTopicAfterCloudMerge(Json &merged, const Json &localRow);
void keepProvenTopicOverPlaceholder(Json &merged, const Json &localRow);

}  // namespace session_sqlite_row
