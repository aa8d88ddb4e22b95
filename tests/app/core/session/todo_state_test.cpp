// The cloud's per-to-do state laid over a session's list: which values win, what gets no state and
// what the merge never does (add, drop or reorder); and the open-first order with its row keys.
#include "core/session/todo_ordering.h"
#include "core/session/todo_state.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Each row parses its three texts and compares JSON values, not strings. ordered_json keeps
// insertion order and compares objects in that order, so a "completed" that the merge adds has to
// come after the existing "dueDate".
TEST(TodoStateMerge, TheStateEntryWinsOnlyWithValuesOfItsOwnKind) {
    struct Case {
        const char *name;
        const char *todos;
        // An object keyed by to-do id in the usual rows; some rows give another kind on purpose.
        const char *state;
        const char *want;
    };
    // The two fields are judged separately: with a null due date and completed true in one entry,
    // the date stays "tomorrow" and completed is still added. Trimming serves the lookup alone: "
    // a " finds the entry "a", yet the merged to-do keeps its padded id. A blank id finds nothing,
    // even where the state has an entry under the same blanks.
    const Case cases[] = {
        {"completed true beats the array's false", R"([{"id":"a","completed":false}])", R"({"a":{"completed":true}})",
         R"([{"id":"a","completed":true}])"},
        {"completed false beats the array's true", R"([{"id":"a","completed":true}])", R"({"a":{"completed":false}})",
         R"([{"id":"a","completed":false}])"},
        {"a text completed is ignored", R"([{"id":"a","completed":false}])", R"({"a":{"completed":"true"}})",
         R"([{"id":"a","completed":false}])"},
        {"a text due date replaces the array's", R"([{"id":"a","dueDate":"tomorrow"}])", R"({"a":{"dueDate":"2026-05-07"}})",
         R"([{"id":"a","dueDate":"2026-05-07"}])"},
        {"a null due date leaves the array's", R"([{"id":"a","dueDate":"tomorrow"}])", R"({"a":{"dueDate":null,"completed":true}})",
         R"([{"id":"a","dueDate":"tomorrow","completed":true}])"},
        {"a numeric id 7 gets nothing", R"([{"id":7,"completed":false}])", R"({"7":{"completed":true}})",
         R"([{"id":7,"completed":false}])"},
        {"a blank id gets nothing", R"([{"id":"  ","completed":false}])", R"({"":{"completed":true},"  ":{"completed":true}})",
         R"([{"id":"  ","completed":false}])"},
        {"a padded id is looked up trimmed", R"([{"id":" a ","completed":false}])", R"({"a":{"completed":true}})",
         R"([{"id":" a ","completed":true}])"},
        {"an entry that is not a map is ignored", R"([{"id":"a","completed":false}])", R"({"a":true})",
         R"([{"id":"a","completed":false}])"},
        {"a state that is not a map gives nothing", R"([{"id":"a","completed":false}])", R"("nope")",
         R"([{"id":"a","completed":false}])"},
        {"entries of unknown ids add nothing", R"([{"id":"a"}])", R"({"b":{"completed":true,"dueDate":"x"}})", R"([{"id":"a"}])"},
        {"non-map elements pass through in place", R"([3,{"id":"a","completed":false},"x",null])", R"({"a":{"completed":true}})",
         R"([3,{"id":"a","completed":true},"x",null])"},
    };
    for (const Case &c : cases) {
        // A failed row is reported by its name and the loop goes on to the next one.
        EXPECT_EQ(todo_state::mergeTodoState(Json::parse(c.todos), Json::parse(c.state)), Json::parse(c.want)) << c.name;
    }
}

TEST(TodoStateMerge, TheListGivenIsLeftAsItWas) {
    const Json todos = Json::parse(R"([{"id":"a","completed":false}])");
    // A Json copy is deep, so a change to the first list could not show up in this one as well.
    const Json before = todos;
    (void)todo_state::mergeTodoState(todos, Json::parse(R"({"a":{"completed":true}})"));
    EXPECT_EQ(todos, before) << "readers keep their own copy";
}

// A key is the id, "#" and the number of earlier to-dos with that id in the stored list. Counting
// happens in stored order, before completed rows move down, so ticking a to-do moves its row
// without changing its key.
TEST(TodoOrdering, OpenFirstWithKeysThatStayWithTheirRows) {
    struct Case {
        const char *name;
        const char *todos;
        std::vector<QString> keys;  // in display order
    };
    // Take a completed x followed by an open x: they get x#0 and x#1 by position, then the open
    // one is shown first, giving x#1, x#0. Missing and empty ids share one count, and the "a"
    // between them uses up none of its numbers.
    const Case cases[] = {
        {"a completed to-do goes last", R"([{"id":"a"},{"id":"b","completed":true},{"id":"c"}])", {"a#0", "c#0", "b#0"}},
        {"repeated ids count up", R"([{"id":"x"},{"id":"x"}])", {"x#0", "x#1"}},
        {"id-less to-dos count up from #0", R"([{"text":"one"},{"id":""},{"id":"a","completed":true},{"text":"two"}])",
         {"#0", "#1", "#2", "a#0"}},
        {"only an exact true is completed", R"([{"id":"a","completed":"true"},{"id":"b","completed":1}])", {"a#0", "b#0"}},
        {"a repeated id keeps its count across the groups", R"([{"id":"x","completed":true},{"id":"x"}])", {"x#1", "x#0"}},
        {"not a list", R"({"id":"a"})", {}},
    };
    for (const Case &c : cases) {
        std::vector<QString> keys;
        // A value that is not a list gives no entries, so the loop body does not run and the keys
        // stay empty.
        for (const auto &entry : todo_ordering::completedLastWithKeys(Json::parse(c.todos))) keys.push_back(entry.key);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

}  // namespace
