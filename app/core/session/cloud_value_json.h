#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

namespace session_helpers {

// A cloud value in session-map form: timestamps become local ISO-8601 text, maps and lists
// recurse, transforms become null.
nlohmann::ordered_json cloudValueToJson(const firebase::Value &value);
// A cloud timestamp (or ISO-8601 text) as local ISO-8601 text with milliseconds; empty for
// anything else.
QString cloudValueIsoText(const firebase::Value &value);

}  // namespace session_helpers
