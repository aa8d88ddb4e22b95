#include "core/session/todo_ordering.h"

#include "core/session/session_helpers.h"

#include <map>

namespace todo_ordering {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

std::vector<KeyedTodo> completedLastWithKeys(const Json &todos) {
    std::vector<KeyedTodo> open, done;
    std::map<QString, int> seen;
    if (!todos.is_array()) return open;
    for (const Json &todo : todos) {
        const QString id = textOf(field(todo, "id"));
        KeyedTodo entry{id + u'#' + QString::number(seen[id]++), todo};
        (field(todo, "completed") == Json(true) ? done : open).push_back(std::move(entry));
    }
    for (KeyedTodo &entry : done) open.push_back(std::move(entry));
    return open;
}

}  // namespace todo_ordering
