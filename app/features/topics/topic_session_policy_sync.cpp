#include "features/topics/topic_session_policy_sync.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <functional>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

QString utcText(const QDateTime &stamp) { return topic_forms::rowDate(stamp.toUTC()); }

// One transaction's body: the choice goes into the existing document only while its own is older.
QCoro::Task<void> writeChoiceIfOlder(firebase::Transaction &t, firebase::DocumentReference document, bool choice, QDateTime stamp,
                                     std::function<bool()> stillSyncing, std::shared_ptr<bool> wrote) {
    *wrote = false;
    auto reading = t.get(document);
    const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
    // The push never creates a topic document.
    if (!snapshot.exists() || !stillSyncing()) co_return;
    if (!TopicSessionPolicySync::canReplaceRemote(topic_forms::plainDocument(snapshot.data()), stamp)) co_return;
    t.update(document, firebase::Map{{QStringLiteral("useOtherSessions"), firebase::Value(choice)},
                                     {QStringLiteral("useOtherSessionsChangedAt"), firebase::Value(firebase::Timestamp::fromDateTime(stamp.toUTC()))}});
    *wrote = true;
}

}  // namespace

QDateTime TopicSessionPolicySync::nextChangedAt(const std::optional<QDateTime> &previous) {
    const QDateTime now = Clock::instance().now().toUTC();
    if (previous && previous->isValid()) {
        const QDateTime after = previous->toUTC().addMSecs(1);
        if (after > now) return after;
    }
    return now;
}

bool TopicSessionPolicySync::canReplaceRemote(const Json &cloudData, const QDateTime &localStamp) {
    if (const std::optional<QDateTime> remote = Topic::decodeUseOtherSessionsChangedAt(cloudData)) return localStamp > *remote;
    // A cloud choice whose age cannot be told stays.
    if (cloudData.contains("useOtherSessions")) return false;
    return !cloudData.contains("useOtherSessionsChangedAt");
}

TopicSessionPolicySync::TopicSessionPolicySync(std::shared_ptr<TopicNeighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("TopicSessionPolicySync needs its neighbours");
}

bool TopicSessionPolicySync::canSync(const QString &userId) const {
    return !userId.isEmpty() && neighbours_->currentUid() == userId && neighbours_->cloudSyncEnabled();
}

QCoro::Task<void> TopicSessionPolicySync::push(Topic topic, QString documentId, QDateTime stamp) {
    QPointer self(this);
    firebase::Firestore *cloud = neighbours_->cloud(topic.userId);
    if (!cloud) co_return;
    const bool choice = topic.useOtherSessions == true;
    auto wrote = std::make_shared<bool>(false);
    const firebase::DocumentReference document = cloud->doc("users/" + topic.userId + "/topics/" + documentId);
    const QString user = topic.userId;
    try {
        std::function<bool()> stillSyncing = [self, user] { return self && self->canSync(user); };
        auto body = [document, choice, stamp, stillSyncing, wrote](firebase::Transaction &t) {
            return writeChoiceIfOlder(t, document, choice, stamp, stillSyncing, wrote);
        };
        auto running = cloud->runTransaction(body);
        co_await std::move(running);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not sync Topic Session context choice"), e);
    }
}

QCoro::Task<Topic> TopicSessionPolicySync::reconcile(SQLite::Database *db, Json cloudData, Topic remote, Topic local) {
    QPointer self(this);
    if (!db || !local.id || !Topic::normalizedId(remote.firestoreId) || local.isShared || remote.isShared ||
        !canSync(local.userId))
        co_return local;
    const bool remoteNewer = remote.useOtherSessions && remote.useOtherSessionsChangedAt &&
                             (!local.useOtherSessionsChangedAt || *remote.useOtherSessionsChangedAt > *local.useOtherSessionsChangedAt);
    if (remoteNewer) {
        // The cloud's choice is adopted only when it is still newer than the row's, read afresh.
        SQLite::Transaction transaction(*db);
        SQLite::Statement read(*db, "SELECT * FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
        read.bind(1, static_cast<int64_t>(*local.id));
        read.bind(2, local.userId.toStdString());
        if (!read.executeStep() || !canSync(local.userId)) co_return local;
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
        local.useOtherSessionsChangedAt && canReplaceRemote(cloudData, *local.useOtherSessionsChangedAt)) {
        auto pushing = push(local, *Topic::normalizedId(remote.firestoreId), *local.useOtherSessionsChangedAt);
        co_await std::move(pushing);
    }
    co_return local;
}
