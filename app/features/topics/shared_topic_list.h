#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

// The answer of the cloud function listing the topics other users shared with the user, read into
// entries that `Topic::fromMap` accepts (after `firestore_id` and `user_id` are added).
namespace shared_topic_list {

// The most entries the load asks for.
inline constexpr int kRequestLimit = 100;

struct Answer {
    // (topic id, converted data), in the answer's order.
    std::vector<std::pair<QString, nlohmann::ordered_json>> entries;
    // The server said the list is partial.
    bool partial = false;
    // Set when the answer's shape is wrong; `entries` then holds what was read before the fault.
    std::optional<QString> failure;
};

// Entries lacking their ids or data are skipped; a `topics` that is not a list, an entry that is not
// a map, or ids that are not text end the reading with `failure`. Dates arrive as milliseconds since
// the epoch: a positive number becomes local ISO-8601 text, anything else none.
Answer read(const firebase::Value &answer);

}  // namespace shared_topic_list
