/*
 * Holds the topic list, the selected topic and the sort type, and signals each change to
 * listeners. The selection is a copy, not a pointer into the list, so `publish` and `replace`
 * refresh it when a matching topic comes in. `publish` keeps the order it is given; sorting
 * happens in `publishSorted` and `setSortType`.
 */
#include "features/topics/topic_list_cache.h"

namespace {

// Local ids decide when both topics have one, even if the cloud ids differ. Otherwise the
// normalized cloud ids must match, and two topics without one are never the same.
bool sameTopic(const Topic &a, const Topic &b) {
    if (a.id && b.id) return *a.id == *b.id;
    const auto ac = Topic::normalizedId(a.firestoreId);
    return ac && ac == Topic::normalizedId(b.firestoreId);
}

}  // namespace

TopicListCache::TopicListCache(QObject *parent) : QObject(parent) {}

void TopicListCache::publish(std::vector<Topic> topics) {
    topics_ = std::move(topics);
    if (selected_) {
        const auto cloudId = Topic::normalizedId(selected_->firestoreId);
        // A selected topic that is absent from the new list stays selected with its old data.
        for (const Topic &t : topics_) {
            if ((selected_->id && t.id == selected_->id) || (!selected_->id && cloudId && t.firestoreId == cloudId)) {
                selected_ = t;
                emit selectedTopicChanged();
                break;
            }
        }
    }
    emit topicsChanged();
}

void TopicListCache::publishSorted() {
    std::vector<Topic> sorted = topics_;
    topic_list_order::sortTopics(sorted, sortType_);
    publish(std::move(sorted));
}

std::optional<Topic> TopicListCache::entryOf(const Topic &topic) const {
    for (const Topic &entry : topics_)
        if (sameTopic(entry, topic)) return entry;
    return std::nullopt;
}

void TopicListCache::replace(const Topic &topic) {
    for (Topic &entry : topics_) {
        if (sameTopic(entry, topic)) {
            entry = topic;
            emit topicsChanged();
            break;
        }
    }
    if (selected_ && sameTopic(*selected_, topic)) {
        selected_ = topic;
        emit selectedTopicChanged();
    }
}

void TopicListCache::announceChange() { emit topicsChanged(); }

void TopicListCache::setSelected(std::optional<Topic> topic) {
    selected_ = std::move(topic);
    emit selectedTopicChanged();
}

void TopicListCache::clear() {
    topics_.clear();
    emit topicsChanged();
    selected_.reset();
    emit selectedTopicChanged();
}

void TopicListCache::setSortType(TopicSortType type) {
    sortType_ = type;
    topic_list_order::sortTopics(topics_, sortType_);
    // The list first, so that whoever follows both sees the new order at the first signal.
    emit topicsChanged();
    emit sortTypeChanged();
}

// Unlike `setSortType`, leaves the list in its present order and stays silent when the type is
// unchanged.
void TopicListCache::adoptSortType(TopicSortType type) {
    if (type == sortType_) return;
    sortType_ = type;
    emit sortTypeChanged();
}
