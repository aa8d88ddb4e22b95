#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/topic_neighbours.h"
#include "features/topics/topic_ports.h"

class TopicDeletions;
class TopicSessionPolicySync;

// The cloud side of a list load: the rows refreshed from the offline cache of the user's topic
// documents, then merged with those documents and the topics shared with the user.
class TopicCloudMerge : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    TopicCloudMerge(std::shared_ptr<TopicNeighbours> neighbours, TopicSessionPolicySync &policy, TopicDeletions &deletions,
                    QObject *parent = nullptr);

    // Refreshes the rows from the cloud database's offline cache of the user's topic documents;
    // failures only log.
    QCoro::Task<void> hydrateFromCache(firebase::Firestore *cloud, SQLite::Database *db, QString uid);
    // The rows merged with the user's own topic documents and the topics shared with the user, the
    // topics gone from the cloud pruned (own ones only after a complete server read, shared ones
    // only after a complete shared list); none when the load went stale.
    QCoro::Task<std::optional<std::vector<Topic>>> merge(firebase::Firestore *cloud, SQLite::Database *db, QString uid,
                                                         std::vector<Topic> rows, bool forceServer);

private:
    // The converted entries of the shared list, appended to `entries`; true when the list is complete.
    QCoro::Task<bool> readSharedTopics(std::vector<std::pair<QString, nlohmann::ordered_json>> &entries);

    const std::shared_ptr<TopicNeighbours> neighbours_;
    TopicSessionPolicySync &policy_;
    TopicDeletions &deletions_;
};
