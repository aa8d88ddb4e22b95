#pragma once

// Row reading and value binding shared by the store's source files.
#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/session/sqlite_json.h"

namespace session_history_sql {

using sqlite_json::bindValue;
using sqlite_json::rowToJson;

// Local work that exists only on this device survives a merge with the cloud copy (the cloud's
// fields win otherwise; the local id and audio path stay).
// A stored JSON value as a cloud value (arrays and maps member by member).
firebase::Value toCloudValue(const nlohmann::ordered_json &json);

nlohmann::ordered_json mergeLocalFieldsIntoSessionMaps(const nlohmann::ordered_json &local, const nlohmann::ordered_json &cloud);

}  // namespace session_history_sql
