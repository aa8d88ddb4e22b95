#include "features/topics/topic_list_order.h"

#include <algorithm>
#include <functional>
#include <utility>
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

namespace {

// Sorts stably by a key read once per topic, moving each topic about once (a topic is a large
// record) and within the list itself: a second list of a thousand topics is fresh memory to fill.
template <class Key, class Less>
void sortByKey(std::vector<Topic> &topics, Key (*key)(const Topic &), Less less) {
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(topics.size());
    for (std::size_t i = 0; i < topics.size(); ++i) keyed.emplace_back(key(topics[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [&less](const auto &a, const auto &b) { return less(a.first, b.first); });
    // Place i takes the topic now at from[i]; each cycle of places is walked once, with one topic
    // held aside. A place done points at itself.
    std::vector<std::size_t> from(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) from[i] = keyed[i].second;
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) continue;
        Topic held = std::move(topics[start]);
        std::size_t at = start;
        while (from[at] != start) {
            const std::size_t next = from[at];
            topics[at] = std::move(topics[next]);
            from[at] = at;
            at = next;
        }
        topics[at] = std::move(held);
        from[at] = at;
    }
}

// The name order's key: the lower-cased name (QString::toLower), with its first four UTF-16 code
// units packed into one number, most significant first and zeros past the end. Two keys whose
// numbers differ compare as their names do; equal numbers leave it to the names.
struct NameKey {
    quint64 head = 0;
    QString lower;
};

NameKey nameKey(const Topic &t) {
    const QString &name = t.name;
    const char16_t *units = reinterpret_cast<const char16_t *>(name.constData());
    const qsizetype size = name.size();
    bool ascii = true, upper = false;
    for (qsizetype i = 0; i < size && ascii; ++i) {
        ascii = units[i] < 0x80;
        upper = upper || (units[i] >= u'A' && units[i] <= u'Z');
    }
    NameKey key;
    if (!ascii) {
        key.lower = name.toLower();
    } else if (!upper) {
        key.lower = name;
    } else {
        // Only A-Z change in ASCII text, as they do in toLower.
        key.lower = QString(size, Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(key.lower.data());
        for (qsizetype i = 0; i < size; ++i) out[i] = units[i] >= u'A' && units[i] <= u'Z' ? char16_t(units[i] + 32) : units[i];
    }
    const char16_t *lower = reinterpret_cast<const char16_t *>(key.lower.constData());
    for (qsizetype i = 0; i < 4; ++i) key.head = (key.head << 16) | (i < key.lower.size() ? quint64(lower[i]) : 0);
    return key;
}

}  // namespace

void sortTopics(std::vector<Topic> &topics, TopicSortType type) {
    switch (type) {
    case TopicSortType::lastActivity:
        sortByKey(topics, +[](const Topic &t) { return t.updatedAt; }, std::greater<QDateTime>());
        break;
    case TopicSortType::nameAZ:
        // Language-independent lower-casing, compared by UTF-16 code units.
        sortByKey(topics, &nameKey, [](const NameKey &a, const NameKey &b) {
            if (a.head != b.head) return a.head < b.head;
            return QString::compare(a.lower, b.lower, Qt::CaseSensitive) < 0;
        });
        break;
    case TopicSortType::mostActive:
        sortByKey(topics, +[](const Topic &t) { return t.sessionCount; }, std::greater<qint64>());
        break;
    case TopicSortType::recentlyCreated:
        sortByKey(topics, +[](const Topic &t) { return t.createdAt; }, std::greater<QDateTime>());
        break;
    case TopicSortType::pinned:
        sortByKey(topics, +[](const Topic &t) { return std::make_pair(t.isStarred, t.updatedAt); },
                  [](const std::pair<bool, QDateTime> &a, const std::pair<bool, QDateTime> &b) {
                      if (a.first != b.first) return a.first;
                      return a.second > b.second;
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
