#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/topics/topic_ports.h"

// How pickers, plans, merges and imports name a chosen topic, and how a stored name, or a session's
// own topic fields, lead back to the topic. The assignable topics are the own topics that are not
// shared, then the team topics the caller passes (each with its organisation id; none while team
// topics are unavailable, so a team key then resolves to nothing).
namespace topic_selection {

// "team-topic:" + organisation id + ":" + team topic id.
QString teamSelectionKey(const QString &orgId, const QString &teamTopicId);
// A team topic's team key; else the cloud id; else the local id in decimal; else empty text.
QString selectionKey(const Topic &topic);

// The own topics that are not shared, in list order, then the team topics of `team`.
std::vector<Topic> assignmentTopics(const std::vector<Topic> &topics, const std::vector<Topic> &team = {});

// The assignable topic whose key equals `key`, or (an own topic) whose local id in decimal does,
// so a key stored before the topic's upload still finds it; none for none or no match.
std::optional<Topic> resolveSelection(const std::vector<Topic> &topics, const std::optional<QString> &key,
                                     const std::vector<Topic> &team = {});
// The assignable topic of that organisation (none for own topics) with that local id (own topics
// only) or whose cloud id or sync id equals `firestoreId`.
std::optional<Topic> resolveTopic(const std::vector<Topic> &topics, const std::optional<QString> &orgId,
                                  std::optional<qint64> localId, const std::optional<QString> &firestoreId,
                                  const std::vector<Topic> &team = {});
// The topic a session (row form or cloud document form) is filed under.
std::optional<Topic> resolveSessionTopic(const std::vector<Topic> &topics, const nlohmann::ordered_json &session,
                                         const std::vector<Topic> &team = {});

// Whether the signed-in user (`uid`, empty when signed out) owns the topic.
bool ownsTopic(const Topic &topic, const QString &uid);
// The id the topic's files are stored under (its cloud id, else its sync id); none when not owned.
std::optional<QString> topicFileParentId(const Topic &topic, const QString &uid);

// 20 characters of A–Z a–z 0–9 from the system's secure generator, like a generated document id.
QString mintSyncId();

}  // namespace topic_selection
