#pragma once

#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

// The answer of the callable "getSharedTopicSessions" read into session maps. A row becomes a map
// only when it is a map with a non-null "sessionId" and a map "data"; other rows are skipped.
struct SharedTopicSessions {
    bool success = false;
    QString successText;  // the "success" value as written, for the log
    bool topicMissing = false;
    bool sessionsIsList = false;
    QString sessionsType;  // the JSON type name of "sessions" when it is not a list
    std::vector<nlohmann::ordered_json> rows;
};

// `topicOwnerId` stands in for a row without "ownerId". Each map is the row's data with
// "firestore_id" (the session id), "owner_id" and, when given as a map, "shareMeta" set.
SharedTopicSessions readSharedTopicSessions(const nlohmann::ordered_json &response, const QString &topicOwnerId);
