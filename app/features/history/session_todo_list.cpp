/*
 * Reduces a to-do list, given as a JSON value or as its text, to an array that holds objects only,
 * in their old order.
 */
#include "features/history/session_todo_list.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"

namespace session_todo_list {

using Json = nlohmann::ordered_json;

std::optional<Json> normalized(const Json &value) {
    Json list = value;
    if (value.is_string()) {
        if (value.get<std::string>().empty()) return std::nullopt;
        list = JsonVariant::parseText(value.get<std::string>()).value_or(Json(Json::value_t::discarded));
        if (list.is_discarded()) {
            logger().w(QStringLiteral("Failed to normalize user_todos"));
            return std::nullopt;
        }
    }
    // An empty array passes this check and comes back as an empty list, distinct from none.
    if (!list.is_array()) return std::nullopt;
    Json todos = Json::array();
    for (const Json &item : list) {
        if (item.is_object()) todos.push_back(item);
    }
    return todos;
}

}  // namespace session_todo_list
