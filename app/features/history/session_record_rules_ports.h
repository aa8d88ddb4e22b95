#pragma once

// Rules over a saved session's record that several features share: the type most of a topic's
// sessions have.
#include "features/history/session_record_ports.h"

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace session_record {

std::vector<SessionRecord> recordsOf(const std::vector<nlohmann::ordered_json> &sessions);
// The most frequent session type of the sessions; a tie goes to the type used most recently (by
// the session's date, else its start), else to the type seen first. None when no session has a type.
std::optional<QString> dominantSessionType(const std::vector<SessionRecord> &sessions);

}  // namespace session_record
