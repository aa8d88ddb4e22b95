#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

struct Topic;

// The session the next topic details screen opens in its sessions tab (set by a screen that opens a
// session inside its topic, such as a highlight's session tag); at most one, taken by that screen.
void setPendingTopicSession(const QString &sessionKey);
std::optional<QString> pendingTopicSession();
void clearPendingTopicSession();

// The session store's list rows filed under `topic` (by its local or its cloud id), newest first.
std::vector<nlohmann::ordered_json> topicSessionRows(const Topic &topic);
