#include "features/topics/topic_list_order.h"

#include <algorithm>
#include <map>

namespace topic_list_order {

namespace {

constexpr std::pair<TopicSortType, std::string_view> kStored[] = {
    {TopicSortType::lastActivity, "lastActivity"}, {TopicSortType::nameAZ, "nameAZ"},
    {TopicSortType::mostActive, "mostActive"},     {TopicSortType::recentlyCreated, "recentlyCreated"},
    {TopicSortType::pinned, "starred"},
};

// The later record replaces the kept one when it is newer, or as new with more sessions.
bool replaces(const Topic &candidate, const Topic &kept) {
    if (candidate.updatedAt > kept.updatedAt) return true;
    return candidate.updatedAt == kept.updatedAt && candidate.sessionCount > kept.sessionCount;
}

template <class Key>
void keep(std::vector<Topic> &kept, std::map<Key, std::size_t> &index, const Key &key, const Topic &topic) {
    auto found = index.find(key);
    if (found == index.end()) {
        index.emplace(key, kept.size());
        kept.push_back(topic);
    } else if (replaces(topic, kept[found->second])) {
        kept[found->second] = topic;
    }
}

}  // namespace

QString storedForm(TopicSortType type) {
    for (const auto &[value, text] : kStored)
        if (value == type) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return QStringLiteral("lastActivity");
}

TopicSortType fromStoredForm(const QString &text) {
    for (const auto &[value, stored] : kStored)
        if (text == QLatin1String(stored.data(), qsizetype(stored.size()))) return value;
    return TopicSortType::lastActivity;
}

const char *messageKey(TopicSortType type) {
    switch (type) {
    case TopicSortType::lastActivity: return "topicSortLastActivity";
    case TopicSortType::nameAZ: return "topicSortNameAZ";
    case TopicSortType::mostActive: return "topicSortMostActive";
    case TopicSortType::recentlyCreated: return "topicSortRecentlyCreated";
    case TopicSortType::pinned: return "topicSortPinned";
    }
    return "topicSortLastActivity";
}

void sortTopics(std::vector<Topic> &topics, TopicSortType type) {
    switch (type) {
    case TopicSortType::lastActivity:
        std::stable_sort(topics.begin(), topics.end(), [](const Topic &a, const Topic &b) { return a.updatedAt > b.updatedAt; });
        break;
    case TopicSortType::nameAZ:
        // Language-independent lower-casing, compared by UTF-16 code units.
        std::stable_sort(topics.begin(), topics.end(), [](const Topic &a, const Topic &b) {
            return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
        });
        break;
    case TopicSortType::mostActive:
        std::stable_sort(topics.begin(), topics.end(), [](const Topic &a, const Topic &b) { return a.sessionCount > b.sessionCount; });
        break;
    case TopicSortType::recentlyCreated:
        std::stable_sort(topics.begin(), topics.end(), [](const Topic &a, const Topic &b) { return a.createdAt > b.createdAt; });
        break;
    case TopicSortType::pinned:
        std::stable_sort(topics.begin(), topics.end(), [](const Topic &a, const Topic &b) {
            if (a.isStarred != b.isStarred) return a.isStarred;
            return a.updatedAt > b.updatedAt;
        });
        break;
    }
}

DeduplicationResult deduplicateLocalMode(const std::vector<Topic> &topics) {
    DeduplicationResult result;
    std::map<qint64, std::size_t> index;
    for (const Topic &topic : topics) {
        if (!topic.id) {
            result.malformed.push_back(topic);
            continue;
        }
        keep(result.kept, index, *topic.id, topic);
    }
    return result;
}

DeduplicationResult deduplicateCloudMode(const std::vector<Topic> &topics) {
    DeduplicationResult result;
    std::map<QString, std::size_t> byCloudId;
    std::vector<Topic> localOnly;
    for (const Topic &topic : topics) {
        if (topic.firestoreId && !topic.firestoreId->isEmpty()) {
            keep(result.kept, byCloudId, *topic.firestoreId, topic);
        } else if (topic.id) {
            localOnly.push_back(topic);
        } else {
            result.malformed.push_back(topic);
        }
    }
    DeduplicationResult second = deduplicateLocalMode(localOnly);
    result.kept.insert(result.kept.end(), second.kept.begin(), second.kept.end());
    return result;
}

}  // namespace topic_list_order
