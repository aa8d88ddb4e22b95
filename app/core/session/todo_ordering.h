#pragma once

// The display order of a session's to-dos: open ones first, completed ones last, each with a key
// that stays the same while its row moves between the two groups.

#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

namespace todo_ordering {

struct KeyedTodo {
    QString key;  // the id's text ("" without one), "#", and how many earlier items share that id
    nlohmann::ordered_json todo;
};

// Open to-dos first, then those whose `completed` is exactly true, each group in list order.
// Keys are unique even when ids repeat or are missing (x#0, x#1, #0, …). A non-list gives none.
std::vector<KeyedTodo> completedLastWithKeys(const nlohmann::ordered_json &todos);

}  // namespace todo_ordering
