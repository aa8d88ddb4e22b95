#pragma once

// The cloud's per-to-do state (`todo_state`: to-do id → {completed, dueDate, updatedAt}) laid over
// a session's to-do list. One merge for every reader of cloud session documents.

#include <nlohmann/json.hpp>

namespace todo_state {

// A copy of `todos` of the same length and order. Each map element whose trimmed text `id` has an
// entry in `todoState` (a map; anything else gives no state) takes the entry's boolean `completed`
// and text `dueDate`; values of other types leave the element's own. Non-map elements pass
// through unchanged; ids that are not text, or blank, get no state. Never adds or removes to-dos.
nlohmann::ordered_json mergeTodoState(const nlohmann::ordered_json &todos, const nlohmann::ordered_json &todoState);

// A document's `user_todos` as it is stored (a list, or JSON text of one: the live upload writes
// text) with `todoState` laid over it as above, in the form it came in; anything else, or text
// that does not read as a list, is returned as it is.
nlohmann::ordered_json mergeTodoStateAsStored(const nlohmann::ordered_json &userTodos, const nlohmann::ordered_json &todoState);

}  // namespace todo_state
