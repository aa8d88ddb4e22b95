#pragma once

// The to-dos of a session that the topic screen's read-only panel shows and copies.

#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

namespace session_detail_todos {

// `user_todos` as a list (its maps; other elements are skipped) or as a JSON text of one (an
// element that is not a map, or text that does not parse, gives none and a warning); anything
// else gives none.
std::vector<nlohmann::ordered_json> read(const nlohmann::ordered_json &session);
// One line per to-do in the given order: "[x] text (Due: d)" / "[ ] text".
QString asText(const std::vector<nlohmann::ordered_json> &todos);
// "## To-Dos", a blank line, then "- [x] text *(Due: d)*" lines.
QString asMarkdown(const std::vector<nlohmann::ordered_json> &todos);

}  // namespace session_detail_todos
