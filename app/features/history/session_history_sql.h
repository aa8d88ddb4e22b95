#pragma once

// Row reading and value binding shared by the store's source files.
#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/session/sqlite_json.h"

namespace session_history_sql {

using sqlite_json::bindValue;
using sqlite_json::rowToJson;

// A stored JSON value as a cloud value (arrays and maps member by member).
firebase::Value toCloudValue(const nlohmann::ordered_json &json);

}  // namespace session_history_sql
