#pragma once

#include <QObject>

#include <optional>
#include <vector>

#include "features/topics/topic_list_order.h"
#include "features/topics/topic_ports.h"

// The topics every screen shows, with the open topic and the order they are shown in: what the
// topic controller and its cloud roles change, each change told by a signal.
class TopicListCache : public QObject {
    Q_OBJECT
public:
    explicit TopicListCache(QObject *parent = nullptr);

    const std::vector<Topic> &topics() const { return topics_; }
    const std::optional<Topic> &selected() const { return selected_; }
    TopicSortType sortType() const { return sortType_; }

    // Shows these topics; the open topic takes its new entry (by local id, else by cloud id).
    void publish(std::vector<Topic> topics);
    // Shows the entries sorted in the list's order.
    void publishSorted();
    // The entry of the same topic (local id, else cloud id), if the list holds one.
    std::optional<Topic> entryOf(const Topic &topic) const;
    // The entry of the same topic becomes this one, and so does the
    // open topic when it is that topic.
    void replace(const Topic &topic);
    // The entries as they stand, for changes that `announceChange` or a publish shows.
    std::vector<Topic> &entries() { return topics_; }
    void announceChange();
    void setSelected(std::optional<Topic> topic);
    // Empties the list and closes the open topic.
    void clear();

    // Re-sorts the entries in this order and shows them.
    void setSortType(TopicSortType type);
    // Takes a stored order without re-sorting; told only when it differs.
    void adoptSortType(TopicSortType type);

signals:
    void topicsChanged();
    void selectedTopicChanged();
    void sortTypeChanged();

private:
    std::vector<Topic> topics_;
    std::optional<Topic> selected_;
    TopicSortType sortType_ = TopicSortType::lastActivity;
};
