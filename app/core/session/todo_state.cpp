#include "core/session/todo_state.h"

#include "runtime/json_variant.h"

#include <QString>

namespace todo_state {

using Json = nlohmann::ordered_json;

Json mergeTodoState(const Json &todos, const Json &todoState) {
    if (!todos.is_array()) return Json::array();
    Json merged = Json::array();
    for (const Json &todo : todos) {
        if (!todo.is_object()) {
            merged.push_back(todo);
            continue;
        }
        Json copy = todo;
        const auto id = todo.find("id");
        if (todoState.is_object() && id != todo.end() && id->is_string()) {
            const std::string key = QString::fromStdString(id->get<std::string>()).trimmed().toStdString();
            const auto entry = key.empty() ? todoState.end() : todoState.find(key);
            if (entry != todoState.end() && entry->is_object()) {
                if (const auto completed = entry->find("completed"); completed != entry->end() && completed->is_boolean())
                    copy["completed"] = *completed;
                if (const auto due = entry->find("dueDate"); due != entry->end() && due->is_string()) copy["dueDate"] = *due;
            }
        }
        merged.push_back(std::move(copy));
    }
    return merged;
}

Json mergeTodoStateAsStored(const Json &userTodos, const Json &todoState) {
    if (userTodos.is_array()) return mergeTodoState(userTodos, todoState);
    if (!userTodos.is_string()) return userTodos;
    const std::optional<Json> list = JsonVariant::parseText<Json>(userTodos.get<std::string>());
    if (!list || !list->is_array()) return userTodos;
    return Json(mergeTodoState(*list, todoState).dump());
}

}  // namespace todo_state
