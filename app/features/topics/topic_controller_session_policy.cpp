// The topic controller's use-other-sessions choice: saving it with its change stamp, and keeping
// the local row and the cloud document in step by last writer wins on that stamp.
#include "features/topics/topic_controller.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

using Json = nlohmann::ordered_json;

namespace {

std::optional<QDateTime> storedStamp(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    return topic_forms::parseDateTime(Json(column.getString()));
}

QString utcText(const QDateTime &stamp) { return topic_forms::rowDate(stamp.toUTC()); }

bool matchesSaved(const Topic &candidate, const Topic &saved) {
    if (candidate.userId != saved.userId || candidate.isShared || candidate.orgId) return false;
    if (saved.id) return candidate.id == saved.id;
    return Topic::normalizedId(saved.firestoreId) && Topic::normalizedId(candidate.firestoreId) == Topic::normalizedId(saved.firestoreId);
}

}  // namespace

// One transaction's body: the choice goes into the existing document only while its own is older.
static QCoro::Task<void> writeChoiceIfOlder(firebase::Transaction &t, firebase::DocumentReference document, bool choice, QDateTime stamp,
                                            std::function<bool()> stillSyncing, std::shared_ptr<bool> wrote) {
    *wrote = false;
    auto reading = t.get(document);
    const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
    // The push never creates a topic document.
    if (!snapshot.exists() || !stillSyncing()) co_return;
    if (!TopicController::canReplaceRemoteTopicSessionPolicy(topic_forms::plainDocument(snapshot.data()), stamp)) co_return;
    t.update(document, firebase::Map{{QStringLiteral("useOtherSessions"), firebase::Value(choice)},
                                     {QStringLiteral("useOtherSessionsChangedAt"), firebase::Value(firebase::Timestamp::fromDateTime(stamp.toUTC()))}});
    *wrote = true;
}

QDateTime TopicController::nextTopicSessionPolicyChangedAt(const std::optional<QDateTime> &previous) {
    const QDateTime now = Clock::instance().now().toUTC();
    if (previous && previous->isValid()) {
        const QDateTime after = previous->toUTC().addMSecs(1);
        if (after > now) return after;
    }
    return now;
}

bool TopicController::canReplaceRemoteTopicSessionPolicy(const Json &cloudData, const QDateTime &localStamp) {
    if (const std::optional<QDateTime> remote = Topic::decodeUseOtherSessionsChangedAt(cloudData)) return localStamp > *remote;
    // A cloud choice whose age cannot be told stays.
    if (cloudData.contains("useOtherSessions")) return false;
    return !cloudData.contains("useOtherSessionsChangedAt");
}

bool TopicController::canSyncTopicSessionPolicy(const QString &userId) const { return !userId.isEmpty() && uid() == userId && syncOn(); }

Topic TopicController::publishTopicSessionPolicy(const Topic &saved) {
    Topic result = saved;
    Topic::Changes choice;
    choice.useOtherSessions = saved.useOtherSessions;
    choice.useOtherSessionsChangedAt = saved.useOtherSessionsChangedAt;
    for (Topic &t : list_->entries()) {
        if (!matchesSaved(t, saved)) continue;
        t = t.copyWith(choice);
        result = t;
        break;
    }
    if (const std::optional<Topic> &selected = list_->selected(); selected && matchesSaved(*selected, saved))
        list_->setSelected(selected->copyWith(choice));
    list_->announceChange();
    return result;
}

QCoro::Task<std::optional<Topic>> TopicController::setUseOtherSessions(Topic topic, bool useOtherSessions) {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty() || topic.userId != uid || topic.isShared || topic.orgId || !topic.id) co_return std::nullopt;
    auto opening = database();
    SQLite::Database *db = co_await std::move(opening);
    if (!self || !db || self->uid() != uid) co_return std::nullopt;
    QDateTime stamp;
    std::optional<QString> cloudId;
    try {
        SQLite::Transaction transaction(*db);
        SQLite::Statement read(*db, "SELECT firestore_id, use_other_sessions_changed_at FROM topics WHERE id = ? AND user_id = ? "
                                    "AND (is_shared IS NULL OR is_shared = 0) LIMIT 1");
        read.bind(1, static_cast<int64_t>(*topic.id));
        read.bind(2, uid.toStdString());
        if (!read.executeStep()) co_return std::nullopt;
        cloudId = read.getColumn(0).isNull() ? std::nullopt : Topic::normalizedId(QString::fromStdString(read.getColumn(0).getString()));
        stamp = nextTopicSessionPolicyChangedAt(storedStamp(read.getColumn(1)));
        read.reset();
        SQLite::Statement write(*db, "UPDATE topics SET use_other_sessions = ?, use_other_sessions_changed_at = ? WHERE id = ? "
                                     "AND user_id = ? AND (is_shared IS NULL OR is_shared = 0)");
        write.bind(1, useOtherSessions ? 1 : 0);
        write.bind(2, utcText(stamp).toStdString());
        write.bind(3, static_cast<int64_t>(*topic.id));
        write.bind(4, uid.toStdString());
        write.exec();
        transaction.commit();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not save Topic Session context choice"), e);
        co_return std::nullopt;
    }
    Topic saved = topic;
    if (cloudId) saved.firestoreId = cloudId;
    saved.useOtherSessions = useOtherSessions;
    saved.useOtherSessionsChangedAt = stamp;
    const Topic published = publishTopicSessionPolicy(saved);
    // A topic whose upload is not confirmed yet gets its choice from the upload.
    if (cloudId && canSyncTopicSessionPolicy(saved.userId)) {
        auto pushing = pushTopicSessionPolicy(published, *cloudId, stamp);
        co_await std::move(pushing);
        if (!self || self->uid() != uid) co_return std::nullopt;
    }
    co_return published;
}

QCoro::Task<void> TopicController::pushTopicSessionPolicy(Topic topic, QString documentId, QDateTime stamp) {
    QPointer self(this);
    firebase::Firestore *cloud = neighbours_->cloud(topic.userId);
    if (!cloud) co_return;
    const bool choice = topic.useOtherSessions == true;
    auto wrote = std::make_shared<bool>(false);
    const firebase::DocumentReference document = cloud->doc("users/" + topic.userId + "/topics/" + documentId);
    const QString user = topic.userId;
    try {
        std::function<bool()> stillSyncing = [self, user] { return self && self->canSyncTopicSessionPolicy(user); };
        auto body = [document, choice, stamp, stillSyncing, wrote](firebase::Transaction &t) {
            return writeChoiceIfOlder(t, document, choice, stamp, stillSyncing, wrote);
        };
        auto running = cloud->runTransaction(body);
        co_await std::move(running);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not sync Topic Session context choice"), e);
    }
}

QCoro::Task<Topic> TopicController::reconcileTopicSessionPolicy(SQLite::Database *db, Json cloudData, Topic remote, Topic local) {
    QPointer self(this);
    if (!db || !local.id || !Topic::normalizedId(remote.firestoreId) || local.isShared || remote.isShared ||
        !canSyncTopicSessionPolicy(local.userId))
        co_return local;
    const bool remoteNewer = remote.useOtherSessions && remote.useOtherSessionsChangedAt &&
                             (!local.useOtherSessionsChangedAt || *remote.useOtherSessionsChangedAt > *local.useOtherSessionsChangedAt);
    if (remoteNewer) {
        // The cloud's choice is adopted only when it is still newer than the row's, read afresh.
        SQLite::Transaction transaction(*db);
        SQLite::Statement read(*db, "SELECT * FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
        read.bind(1, static_cast<int64_t>(*local.id));
        read.bind(2, local.userId.toStdString());
        if (!read.executeStep() || !canSyncTopicSessionPolicy(local.userId)) co_return local;
        Json row = Json::object();
        for (int i = 0; i < read.getColumnCount(); ++i) {
            const SQLite::Column c = read.getColumn(i);
            row[read.getColumnName(i)] = c.isNull() ? Json(nullptr) : c.isInteger() ? Json(c.getInt64()) : Json(c.getString());
        }
        read.reset();
        const Topic stored = Topic::fromMap(row);
        if (stored.isShared || (stored.firestoreId != remote.firestoreId && stored.syncDocId != remote.firestoreId)) co_return stored;
        if (stored.useOtherSessionsChangedAt && !(*remote.useOtherSessionsChangedAt > *stored.useOtherSessionsChangedAt)) co_return stored;
        SQLite::Statement write(*db, "UPDATE topics SET use_other_sessions = ?, use_other_sessions_changed_at = ? WHERE id = ? AND user_id = ?");
        write.bind(1, *remote.useOtherSessions ? 1 : 0);
        write.bind(2, utcText(*remote.useOtherSessionsChangedAt).toStdString());
        write.bind(3, static_cast<int64_t>(*local.id));
        write.bind(4, local.userId.toStdString());
        write.exec();
        transaction.commit();
        Topic::Changes choice;
        choice.useOtherSessions = remote.useOtherSessions;
        choice.useOtherSessionsChangedAt = remote.useOtherSessionsChangedAt->toUTC();
        co_return stored.copyWith(choice);
    }
    if (Topic::normalizedId(local.firestoreId) == Topic::normalizedId(remote.firestoreId) && local.useOtherSessions &&
        local.useOtherSessionsChangedAt && canReplaceRemoteTopicSessionPolicy(cloudData, *local.useOtherSessionsChangedAt)) {
        auto pushing = pushTopicSessionPolicy(local, *Topic::normalizedId(remote.firestoreId), *local.useOtherSessionsChangedAt);
        co_await std::move(pushing);
    }
    co_return local;
}
