#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/topics/topic_neighbours.h"
#include "features/topics/topic_ports.h"

// What goes with a deleted own topic beyond its row: its cloud document with its chat, the
// user's cloud sessions filed under it, its files, and the documents whose deletion is still owed
// because they were deleted while cloud sync was off (held in the user's preferences).
class TopicDeletions : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    explicit TopicDeletions(std::shared_ptr<TopicNeighbours> neighbours, QObject *parent = nullptr);

    // Deletes the user's topic document with its chat (`chat_items` under it, one batch a page):
    // the chat first, so that a failure leaves the document for a retry rather than an orphan chat.
    static QCoro::Task<void> deleteCloudTopic(QPointer<firebase::Firestore> cloud, QString uid, QString id);

    // The cloud documents of the user whose deletion is still owed; a listed one is never brought back.
    QStringList pending(const QString &uid) const;
    void remember(const QString &uid, const QString &cloudId);
    // Deletes the owed cloud documents; what fails stays owed for the next load.
    QCoro::Task<void> deletePending(QString uid);
    // The user's session documents filed under the deleted topic lose it, each by a conditional write.
    QCoro::Task<void> unfileCloudSessions(firebase::Firestore *cloud, QString uid, QString cloudId);
    // Removes the files of an own topic under each of its ids.
    QCoro::Task<void> deleteFiles(Topic topic, std::optional<QString> uid, std::optional<QString> cloudId,
                                  std::optional<QString> retryId);

private:
    const std::shared_ptr<TopicNeighbours> neighbours_;
};
