#pragma once

// Whether an edited turn list keeps which speaker label covers which stretch of time.
#include <nlohmann/json.hpp>

// Each list is JSON text or an already decoded list, read strictly (typed fields, valid times,
// well-formed timing gaps). True when every turn of `after`, in order, matches a run of
// consecutive turns of `before` with its speaker and timing-gap flag that starts at its start
// time and ends at its end time. Malformed or empty lists give false. Never throws.
bool isLabelPreservingEdit(const nlohmann::ordered_json &before, const nlohmann::ordered_json &after);
