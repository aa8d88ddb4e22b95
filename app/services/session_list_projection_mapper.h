#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

// The cloud's per-session list summary (users/{uid}/sessionList/{id}) as a session map.
namespace session_list_projection {

using Json = nlohmann::ordered_json;

// A cloud value in session-map form: timestamps become local ISO-8601 text, maps and lists
// recurse, transforms become null.
Json cloudValueToJson(const firebase::Value &value);
Json mapSessionListProjection(const firebase::Map &data, const QString &documentId, const QString &uid);

}  // namespace session_list_projection
