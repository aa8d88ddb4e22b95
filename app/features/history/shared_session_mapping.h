#pragma once

#include <QString>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// A session someone shared with the user, as the cloud functions answer it ({sessionId, ownerId,
// data, shareMeta}, `data` the owner's document in its cloud form with dates as milliseconds),
// as a saved-session map: the `sessions` columns plus a few lowerCamelCase twins, with `is_shared`
// true and `owner_id` the owner, so that lists, the session screen and the chat treat it like an
// own session while knowing whose it is.
using ResolveLocalTopicId = std::function<std::optional<qint64>(const std::optional<QString> &cloudTopicId)>;
nlohmann::ordered_json mapCallableSessionData(const firebase::Map &data, const QString &ownerId, const QString &sessionId,
                                              const std::optional<nlohmann::ordered_json> &shareMeta = std::nullopt,
                                              const ResolveLocalTopicId &resolveLocalTopicId = {});

// A shared entry's identity in the session list: its owner and its cloud id. Two owners may share
// sessions of the same cloud id, and an owner's id may be one of the user's own too.
struct SharedSessionKey {
    QString ownerId;
    QString cloudId;
    bool operator==(const SharedSessionKey &) const = default;
};
// The key of a list entry that is a share (`is_shared` true; its owner from `owner_id`, else
// `user_id`); none for the user's own sessions.
std::optional<SharedSessionKey> sharedSessionKey(const nlohmann::ordered_json &entry);
