#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/topic_neighbours.h"
#include "features/topics/topic_ports.h"

class TopicListCache;

// A topic's session count, last session date and dominant session type.
struct TopicStats {
    qint64 sessionCount = 0;
    std::optional<QDateTime> lastSessionDate;
    std::optional<QString> dominantSessionType;
};

// Recounts the statistics of the list's topics: over the user's cloud session documents for a
// confirmed topic while cloud sync is on, else over the local sessions; the row, the document
// and the list entry then carry them.
class TopicStatistics : public QObject {
public:
    // A null `neighbours` is refused (std::invalid_argument).
    TopicStatistics(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, QObject *parent = nullptr);

    // Stores a topic's statistics from the user's local sessions of that topic (twin rows count
    // once; sessions that `memorySessions` file elsewhere, or nowhere, not at all); with
    // `clearOverview` it also moves `updated_at` and drops the cached overview. Returns the values
    // written.
    static TopicStats writeLocal(SQLite::Database &db, const QString &uid, qint64 topicId, bool clearOverview,
                                 const std::vector<nlohmann::ordered_json> &memorySessions = {});

    // Recounts the statistics of a topic of the list; a topic not in the list only logs.
    QCoro::Task<void> update(qint64 topicId, bool clearOverview);
    // The same for the topic of the list with that cloud id; another id only logs.
    QCoro::Task<void> updateByFirestoreId(QString topicFirestoreId, bool clearOverview);

private:
    // The statistics of a topic counted by the server over the user's session documents.
    QCoro::Task<TopicStats> cloudStats(firebase::Firestore *cloud, QString uid, QString cloudId);
    void apply(const std::function<bool(const Topic &)> &matches, const TopicStats &stats, bool clearOverview);

    const std::shared_ptr<TopicNeighbours> neighbours_;
    TopicListCache &list_;
};
