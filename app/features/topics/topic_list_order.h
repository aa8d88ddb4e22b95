#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "features/topics/topic_ports.h"

// The orders the topics list is shown in, their stored form, and the cleaning of duplicate and
// malformed records before a load publishes its list.
enum class TopicSortType { lastActivity, nameAZ, mostActive, recentlyCreated, pinned };

namespace topic_list_order {

// The order's stored form ("starred" for pinned) and back; unknown text gives lastActivity.
QString storedForm(TopicSortType type);
TopicSortType fromStoredForm(const QString &text);
// The message catalogue key of the order's display name.
const char *messageKey(TopicSortType type);
inline constexpr TopicSortType kAllSortTypes[] = {TopicSortType::lastActivity, TopicSortType::nameAZ, TopicSortType::mostActive,
                                                 TopicSortType::recentlyCreated, TopicSortType::pinned};

void sortTopics(std::vector<Topic> &topics, TopicSortType type);

struct DeduplicationResult {
    std::vector<Topic> kept;
    std::vector<Topic> malformed;
};
// Keyed by local id.
DeduplicationResult deduplicateLocalMode(const std::vector<Topic> &topics);
// Keyed by cloud id, then local-only records by local id.
DeduplicationResult deduplicateCloudMode(const std::vector<Topic> &topics);

}  // namespace topic_list_order
