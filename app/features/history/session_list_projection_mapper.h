#pragma once

#include "core/session/cloud_value_json.h"
#include "features/history/session_record_mapping.h"

#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

// The cloud's per-session list summary and whole session documents as session maps, as the
// session mapping makes them.
namespace session_list_projection {

using Json = nlohmann::ordered_json;

// The cloud value conversion (core's), as the mapper and its callers use it.
using session_helpers::cloudValueToJson;

// The list summary (users/{uid}/sessionList/{id}) as a session map.
Json mapSessionListProjection(const firebase::Map &data, const QString &documentId, const QString &uid);

// What the mapping of a whole session document needs from the store.
using session_record::LocalTopicIds;
using session_record::SessionDocumentContext;
// A whole cloud session document (users/{uid}/sessions/{id}) as a session map with the cloud id in
// `id`. None, with a warning, for a document without data or whose topic ids are not text (the
// caller skips that document).
std::optional<Json> mapFirestoreSessionDocument(const std::optional<firebase::Map> &data, const QString &documentId,
                                                const SessionDocumentContext &context);
// The stored-flag rule for the modern-chat flag.
bool normalizeModernChatFlag(const Json &value);

}  // namespace session_list_projection
