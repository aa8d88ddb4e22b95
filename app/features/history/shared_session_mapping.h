#pragma once

#include "features/history/session_record_mapping.h"

#include <QString>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <optional>

// A session someone shared with the user as a saved-session map, as the session mapping makes it
// (session_record::sessionOfSharedDocument).
using session_record::ResolveLocalTopicId;
nlohmann::ordered_json mapCallableSessionData(const firebase::Map &data, const QString &ownerId, const QString &sessionId,
                                              const std::optional<nlohmann::ordered_json> &shareMeta = std::nullopt,
                                              const ResolveLocalTopicId &resolveLocalTopicId = {});

// A shared entry's identity in the session list (session_record::sharedSessionKeyOf).
using session_record::SharedSessionKey;
std::optional<SharedSessionKey> sharedSessionKey(const nlohmann::ordered_json &entry);
std::optional<SharedSessionKey> sharedSessionKey(const SessionListRow &entry);
