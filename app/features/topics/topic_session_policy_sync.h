#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/topic_neighbours.h"
#include "features/topics/topic_ports.h"

// Keeps an own topic's use-other-sessions choice in step between its row and its cloud document:
// the choice with the later change stamp wins, and a push never creates a document.
class TopicSessionPolicySync : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    explicit TopicSessionPolicySync(std::shared_ptr<TopicNeighbours> neighbours, QObject *parent = nullptr);

    // The stamp of a new choice: now in UTC, or 1 ms after the previous stamp when that is later.
    static QDateTime nextChangedAt(const std::optional<QDateTime> &previous);
    // May a choice stamped `localStamp` replace the one of this cloud document (its plain form)?
    static bool canReplaceRemote(const nlohmann::ordered_json &cloudData, const QDateTime &localStamp);

    // Whether choices of this user go to the cloud: the signed-in user with cloud sync on.
    bool canSync(const QString &userId) const;
    // Writes the choice into the existing document when its own choice is older; failures only log.
    QCoro::Task<void> push(Topic topic, QString documentId, QDateTime stamp);
    // The local topic carrying the newer of its own and the cloud document's choices: a newer cloud
    // choice is written into the row, a newer local one is pushed to the document.
    QCoro::Task<Topic> reconcile(SQLite::Database *db, nlohmann::ordered_json cloudData, Topic remote, Topic local);

private:
    const std::shared_ptr<TopicNeighbours> neighbours_;
};
