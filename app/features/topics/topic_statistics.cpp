#include "features/topics/topic_statistics.h"

#include "features/history/ports.h"
#include "features/topics/owned_topic_session_list.h"
#include "features/topics/topic_list_cache.h"
#include "features/topics/topic_rows.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <algorithm>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using topic_rows::bindJson;

TopicStatistics::TopicStatistics(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), list_(list) {
    if (!neighbours_) throw std::invalid_argument("TopicStatistics needs its neighbours");
}

TopicStats TopicStatistics::writeLocal(SQLite::Database &db, const QString &uid, qint64 topicId, bool clearOverview,
                                       const std::vector<Json> &memorySessions) {
    // The owned-topic list of this device alone: twin rows count once, sessions moved elsewhere
    // in memory not at all.
    owned_topic_sessions::Input listing;
    listing.localRows = owned_topic_sessions::queryOwnedTopicSessionList(db, uid, topicId);
    listing.memorySessions = memorySessions;
    listing.topicId = topicId;
    const std::vector<Json> sessions = owned_topic_sessions::mergeLocalRows(listing);
    const std::optional<QString> lastDate = sessions.empty() ? std::nullopt : session_record::recordOf(sessions.front()).dateText;
    TopicStats stats;
    stats.sessionCount = qint64(sessions.size());
    stats.dominantSessionType = session_record::dominantSessionType(session_record::recordsOf(sessions));
    if (lastDate) stats.lastSessionDate = topic_forms::parseDateTime(Json(lastDate->toStdString()));
    std::string sql = "UPDATE topics SET session_count = ?, last_session_date = ?, dominant_session_type = ?";
    if (clearOverview) sql += ", updated_at = ?, cached_overview = NULL, overview_updated_at = NULL";
    sql += " WHERE id = ? AND user_id = ?";
    SQLite::Statement update(db, sql);
    int index = 1;
    update.bind(index++, static_cast<int64_t>(stats.sessionCount));
    if (lastDate) update.bind(index++, lastDate->toStdString());
    else update.bind(index++);
    if (stats.dominantSessionType) update.bind(index++, stats.dominantSessionType->toStdString());
    else update.bind(index++);
    if (clearOverview) update.bind(index++, topic_forms::rowDate(Clock::instance().now().toLocalTime()).toStdString());
    update.bind(index++, static_cast<int64_t>(topicId));
    update.bind(index++, uid.toStdString());
    update.exec();
    return stats;
}

void TopicStatistics::apply(const std::function<bool(const Topic &)> &matches, const TopicStats &stats, bool clearOverview) {
    for (const Topic &entry : list_.topics()) {
        if (!matches(entry)) continue;
        Topic copy = entry;
        copy.sessionCount = stats.sessionCount;
        copy.lastSessionDate = stats.lastSessionDate;
        copy.dominantSessionType = stats.dominantSessionType;
        if (clearOverview) {
            copy.cachedOverview.reset();
            copy.overviewUpdatedAt.reset();
        }
        list_.replace(copy);
        return;
    }
}

QCoro::Task<void> TopicStatistics::update(qint64 topicId, bool clearOverview) {
    QPointer self(this);
    const auto found = std::find_if(list_.topics().begin(), list_.topics().end(), [topicId](const Topic &t) { return t.id == topicId; });
    if (found == list_.topics().end()) {
        logger().w(QStringLiteral("Topic with id %1 not found in topics list during updateTopicStats").arg(topicId));
        co_return;
    }
    try {
        const QString uid = neighbours_->currentUid();
        const std::optional<QString> cloudId = Topic::normalizedId(found->firestoreId);
        if (neighbours_->cloudSyncEnabled() && cloudId) {
            // The cloud counts; the row then mirrors what the list holds, also after a failed count.
            auto counting = updateByFirestoreId(*cloudId, clearOverview);
            co_await std::move(counting);
            if (!self) co_return;
            auto opening = neighbours_->database();
            SQLite::Database *db = co_await std::move(opening);
            if (!self || !db || uid.isEmpty() || self->neighbours_->currentUid() != uid) co_return;
            for (const Topic &entry : list_.topics()) {
                if (entry.id != topicId) continue;
                std::string sql = "UPDATE topics SET session_count = ?, last_session_date = ?, dominant_session_type = ?";
                if (clearOverview) sql += ", updated_at = ?, cached_overview = NULL, overview_updated_at = NULL";
                sql += " WHERE id = ?";
                SQLite::Statement update(*db, sql);
                const Json row = entry.toMap();
                int index = 1;
                update.bind(index++, static_cast<int64_t>(entry.sessionCount));
                bindJson(update, index++, row["last_session_date"]);
                bindJson(update, index++, row["dominant_session_type"]);
                if (clearOverview) update.bind(index++, topic_forms::rowDate(Clock::instance().now().toLocalTime()).toStdString());
                update.bind(index, static_cast<int64_t>(topicId));
                update.exec();
                break;
            }
            co_return;
        }
        auto opening = neighbours_->database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self || !db || uid.isEmpty() || self->neighbours_->currentUid() != uid) co_return;
        const TopicStats stats = writeLocal(*db, uid, topicId, clearOverview,
                                                 neighbours_->memorySessions(topicId, std::nullopt));
        apply([topicId](const Topic &t) { return t.id == topicId; }, stats, clearOverview);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating topic stats"), e);
    }
}

QCoro::Task<TopicStats> TopicStatistics::cloudStats(firebase::Firestore *cloud, QString uid, QString cloudId) {
    const QStringList known = neighbours_->knownSessionTypes();
    const firebase::Query sessions =
        cloud->collection("users/" + uid + "/sessions").where(QStringLiteral("topicId"), firebase::Query::Op::Equal, firebase::Value(cloudId));
    TopicStats stats;
    auto counting = sessions.count();
    stats.sessionCount = co_await std::move(counting);
    if (stats.sessionCount == 0) co_return stats;
    auto startOf = [](const firebase::DocumentSnapshot &doc) -> std::optional<QDateTime> {
        const firebase::Value start = doc.get(QStringLiteral("startTime"));
        if (const auto stamp = start.toTimestamp()) return QDateTime::fromMSecsSinceEpoch(stamp->toMicroseconds() / 1000).toLocalTime();
        if (start.isString()) return topic_forms::parseDateTime(Json(start.toString().toStdString()));
        return std::nullopt;
    };
    auto reading = sessions.orderBy(QStringLiteral("startTime"), true).limit(1).get(firebase::Source::Server);
    const firebase::QuerySnapshot newest = co_await std::move(reading);
    if (newest.empty()) co_return stats;
    stats.lastSessionDate = startOf(newest.docs().front());
    QString type = newest.docs().front().get(QStringLiteral("session_type")).toString().trimmed();
    if (type.isEmpty()) type = newest.docs().front().get(QStringLiteral("sessionType")).toString().trimmed();
    if (stats.sessionCount == 1) {
        if (!type.isEmpty()) stats.dominantSessionType = type;
        co_return stats;
    }
    // Two or more: the built-in type counted most, ties broken by the later newest session.
    qint64 best = 0;
    std::optional<QDateTime> bestStart;
    for (const QString &candidate : known) {
        const firebase::Query ofType = sessions.where(QStringLiteral("sessionType"), firebase::Query::Op::Equal, firebase::Value(candidate));
        auto countingType = ofType.count();
        const qint64 n = co_await std::move(countingType);
        if (n == 0 || n < best) continue;
        auto newestOfType = ofType.orderBy(QStringLiteral("startTime"), true).limit(1).get(firebase::Source::Server);
        const firebase::QuerySnapshot latest = co_await std::move(newestOfType);
        const std::optional<QDateTime> start = latest.empty() ? std::nullopt : startOf(latest.docs().front());
        if (n > best || (start && (!bestStart || *start > *bestStart))) {
            best = n;
            bestStart = start;
            stats.dominantSessionType = candidate;
        }
    }
    co_return stats;
}

QCoro::Task<void> TopicStatistics::updateByFirestoreId(QString topicFirestoreId, bool clearOverview) {
    QPointer self(this);
    if (topicFirestoreId.isEmpty()) {
        logger().w(QStringLiteral("Cannot update topic stats - firestoreId is empty"));
        co_return;
    }
    const QString uid = neighbours_->currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot update topic stats - user not authenticated"));
        co_return;
    }
    const auto found = std::find_if(list_.topics().begin(), list_.topics().end(),
                                    [&topicFirestoreId](const Topic &t) { return t.firestoreId == topicFirestoreId; });
    if (found == list_.topics().end()) {
        logger().w("Topic with firestoreId " + topicFirestoreId + " not found in topics list during updateTopicStatsByFirestoreId");
        co_return;
    }
    // The cloud document is written only while cloud sync is on; otherwise the local count serves.
    firebase::Firestore *cloud = neighbours_->cloudSyncEnabled() ? neighbours_->cloud(uid) : nullptr;
    if (!cloud) {
        logger().i("Cloud sync is off; topic stats of " + topicFirestoreId + " are recounted locally");
        if (found->id) {
            auto local = update(*found->id, clearOverview);
            co_await std::move(local);
        }
        co_return;
    }
    try {
        QPointer<firebase::Firestore> guard(cloud);
        auto counting = cloudStats(cloud, uid, topicFirestoreId);
        const TopicStats stats = co_await std::move(counting);
        if (!self || !guard || self->neighbours_->currentUid() != uid) co_return;
        firebase::Map fields{
            {QStringLiteral("sessionCount"), firebase::Value(stats.sessionCount)},
            {QStringLiteral("lastSessionDate"),
             stats.lastSessionDate ? firebase::Value(firebase::Timestamp::fromDateTime(*stats.lastSessionDate)) : firebase::Value()},
            {QStringLiteral("dominantSessionType"), stats.dominantSessionType ? firebase::Value(*stats.dominantSessionType) : firebase::Value()},
        };
        if (clearOverview) {
            fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
            fields.set(QStringLiteral("cachedOverview"), firebase::Value());
            fields.set(QStringLiteral("overviewUpdatedAt"), firebase::Value());
        }
        auto writing = cloud->doc("users/" + uid + "/topics/" + topicFirestoreId).update(std::move(fields));
        co_await std::move(writing);
        if (!self) co_return;
        logger().i("Successfully updated topic stats via Firestore for topic ID: " + topicFirestoreId +
                   QStringLiteral(" (count: %1)").arg(stats.sessionCount));
        apply([&topicFirestoreId](const Topic &t) { return t.firestoreId == topicFirestoreId; }, stats, clearOverview);
    } catch (const std::exception &e) {
        logger().e("Error updating topic stats by firestoreId: " + topicFirestoreId, e);
    }
}
