#pragma once

// A session's to-do list in its normal form, from a list or its JSON text.
#include <optional>

#include <nlohmann/json.hpp>

namespace session_todo_list {

// The maps of the list (other items dropped); none for text that is empty or not JSON, or for
// anything that is not a list.
std::optional<nlohmann::ordered_json> normalized(const nlohmann::ordered_json &value);

}  // namespace session_todo_list
