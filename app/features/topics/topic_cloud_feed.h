#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <memory>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

#include "features/topics/topic_neighbours.h"

class TopicDeletions;
class TopicListCache;
class TopicSessionPolicySync;

// Keeps the list in step with the user's topic documents while cloud sync is on: it listens to
// them and merges each snapshot into the rows and the list after the previous one.
class TopicCloudFeed : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    TopicCloudFeed(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, TopicSessionPolicySync &policy,
                   TopicDeletions &deletions, QObject *parent = nullptr);

    // Listens to the user's topic documents (cloud mode only), ending the listening before.
    void subscribe(const QString &uid);
    // Ends the listening; snapshots still waiting are dropped.
    void cancel();
    bool isListening() const { return listener_.isActive(); }

private:
    QCoro::Task<void> drainSnapshots();
    // Merges one document change into the rows and the list; true when the list changed.
    QCoro::Task<bool> processTopicChange(QString uid, firebase::DocumentChange change);

    const std::shared_ptr<TopicNeighbours> neighbours_;
    TopicListCache &list_;
    TopicSessionPolicySync &policy_;
    TopicDeletions &deletions_;
    firebase::ListenerRegistration listener_;
    // Snapshots waiting for the one in hand, tagged with the subscription and user they came for.
    struct PendingSnapshot {
        quint64 subscription = 0;
        QString uid;
        firebase::QuerySnapshot snapshot;
    };
    std::deque<PendingSnapshot> snapshots_;
    quint64 subscription_ = 0;
    bool draining_ = false;
};
