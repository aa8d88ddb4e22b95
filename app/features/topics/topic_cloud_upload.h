#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/topics/topic_neighbours.h"

class TopicListCache;
class TopicSessionPolicySync;

// The upload of the user's own topics that have no confirmed cloud id yet: each gets a reserved
// document id in its row, its document, its sessions the id, and then the confirmed id, which
// the list then shows.
class TopicCloudUpload : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    TopicCloudUpload(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, TopicSessionPolicySync &policy,
                     QObject *parent = nullptr);

    // Uploads the user's own topics that have no confirmed cloud id yet; never throws.
    QCoro::Task<void> uploadLocalOnly(QString uid);
    // One topic's upload: reserve an id in the row, merge-write the document until the row stops
    // changing, propagate the id to its sessions and confirm the row. May throw.
    QCoro::Task<void> upload(firebase::Firestore *cloud, qint64 localId, QString uid);

private:
    QCoro::Task<void> propagate(firebase::Firestore *cloud, qint64 localId, QString cloudId, QString uid);
    // Another run confirmed the row first: the sessions still get the id once more.
    QCoro::Task<void> propagateAfterOtherStamp(firebase::Firestore *cloud, qint64 localId, QString cloudId, QString uid);
    void showStamp(qint64 localId, const QString &cloudId);

    const std::shared_ptr<TopicNeighbours> neighbours_;
    TopicListCache &list_;
    TopicSessionPolicySync &policy_;
};
