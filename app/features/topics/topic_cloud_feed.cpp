/*
 * Merges the signed-in user's Firestore topic documents into the local database and the in-memory
 * list. The listener only queues snapshots; drainSnapshots() takes them one at a time, awaits
 * processTopicChange() for each document change in turn and publishes the list after a snapshot
 * that changed it. The subscription_ number ties queued and running work to the listening it came
 * from, and cancel() raises it to make that work stale. Since the user, the subscription or this
 * object may change during an await, these are checked again afterwards.
 */
#include "features/topics/topic_cloud_feed.h"

#include "features/topics/topic_deletions.h"
#include "features/topics/topic_list_cache.h"
#include "features/topics/topic_rows.h"
#include "features/topics/topic_session_policy_sync.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using namespace topic_rows;

TopicCloudFeed::TopicCloudFeed(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, TopicSessionPolicySync &policy,
                               TopicDeletions &deletions, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), list_(list), policy_(policy), deletions_(deletions) {
    if (!neighbours_) throw std::invalid_argument("TopicCloudFeed needs its neighbours");
}

void TopicCloudFeed::cancel() {
    listener_.remove();
    // Dropping the listener does not stop a drain that is suspended in the middle of a snapshot;
    // the new number does, at its next check.
    ++subscription_;
    snapshots_.clear();
}

void TopicCloudFeed::subscribe(const QString &uid) {
    cancel();
    // The earlier listening has already ended here, so a refused call leaves none active.
    if (uid.isEmpty() || neighbours_->currentUid() != uid || !neighbours_->cloudSyncEnabled()) return;
    firebase::Firestore *cloud = neighbours_->cloud(uid);
    if (!cloud) return;
    // Read after cancel() has raised it, so the callback below carries the number of this
    // listening.
    const quint64 subscription = subscription_;
    QPointer self(this);
    // Firestore leaves documents without the ordering field out of such a query, so a topic
    // document needs updatedAt to arrive here.
    listener_ = cloud->collection("users/" + uid + "/topics")
                    .orderBy(QStringLiteral("updatedAt"), true)
                    .addSnapshotListener(
                        [self, subscription, uid](const firebase::QuerySnapshot &snapshot) {
                            if (!self || self->subscription_ != subscription) return;
                            self->snapshots_.push_back(PendingSnapshot{subscription, uid, snapshot});
                            // A running drain reaches the new entry by itself; a second one would
                            // interleave its merges with the first at every await.
                            if (!self->draining_) fireAndForget(self->drainSnapshots(), QStringLiteral("Topics stream error"));
                        },
                        [](const firebase::FirestoreException &e) { logger().e(QStringLiteral("Topics stream error"), e); });
}

QCoro::Task<void> TopicCloudFeed::drainSnapshots() {
    QPointer self(this);
    draining_ = true;
    while (self && !self->snapshots_.empty()) {
        const quint64 subscription = self->snapshots_.front().subscription;
        const QString uid = self->snapshots_.front().uid;
        const firebase::QuerySnapshot snapshot = std::move(self->snapshots_.front().snapshot);
        // Taken off the queue before the first await, because cancel() may clear the queue while a
        // change is being processed.
        self->snapshots_.pop_front();
        if (subscription != self->subscription_) continue;
        // The snapshot of a subscription made for another user than the signed-in one ends it.
        if (self->neighbours_->currentUid() != uid) {
            self->cancel();
            break;
        }
        bool changed = false;
        try {
            for (const firebase::DocumentChange &change : snapshot.docChanges()) {
                auto processing = self->processTopicChange(uid, change);
                const bool one = co_await std::move(processing);
                if (!self) co_return;
                // A newer subscription or another user makes the rest of this snapshot stale.
                if (subscription != self->subscription_ || self->neighbours_->currentUid() != uid) break;
                changed = changed || one;
            }
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().e(QStringLiteral("Topics stream error"), e);
            // A failed change gives up the rest of its snapshot without publishing; the drain goes
            // on with the next one.
            continue;
        }
        // One publish covers the whole snapshot, however many of its documents changed.
        if (changed && subscription == self->subscription_) self->list_.publishSorted();
    }
    if (self) self->draining_ = false;
}

// Handles a removal first, then looks for the topic in the list, then in the database, and inserts
// a row if neither has it. A topic that already has a local row goes through the policy
// reconciliation before the cloud fields are laid over it.
QCoro::Task<bool> TopicCloudFeed::processTopicChange(QString uid, firebase::DocumentChange change) {
    QPointer self(this);
    const QString docId = change.doc.id();
    auto database = neighbours_->database();
    SQLite::Database *db = co_await std::move(database);
    if (!self || !db || self->neighbours_->currentUid() != uid) co_return false;
    // The entries as they stand; the drain shows them once the snapshot is merged.
    std::vector<Topic> &topics = list_.entries();
    if (change.type == firebase::DocumentChange::Type::Removed) {
        const auto found = std::find_if(topics.begin(), topics.end(), [&](const Topic &t) { return t.firestoreId == docId; });
        if (found == topics.end()) co_return false;
        // A copy, because the list may change while the files are being deleted and the iterator
        // would then be invalid; the erase below searches again for the same reason.
        const Topic gone = *found;
        if (gone.id) deleteTopicRow(*db, *gone.id, uid);
        auto files = deletions_.deleteFiles(gone, uid, std::nullopt, std::nullopt);
        co_await std::move(files);
        if (!self) co_return false;
        std::erase_if(topics, [&](const Topic &t) { return t.firestoreId == docId; });
        co_return true;
    }
    if (!change.doc.exists()) co_return false;
    // A document whose topic was deleted here while cloud sync was off is never brought back.
    if (deletions_.pending(uid).contains(docId)) co_return false;
    Json map = topic_forms::plainDocument(change.doc.data());
    // Both ids come from the document's path and the subscription, replacing whatever the
    // document's own fields say.
    map["firestore_id"] = docId.toStdString();
    map["user_id"] = uid.toStdString();
    const Topic cloudTopic = Topic::fromMap(map);
    const QDateTime cloudTime = cloudTopic.updatedAt;
    // An entry may know its document by either id; before the cloud id is confirmed only syncDocId
    // holds it.
    auto matches = [&](const Topic &t) { return t.firestoreId == docId || t.syncDocId == docId; };
    // Such an entry may hold local edits that the cloud has not received, so the cloud's version
    // replaces it only when newer.
    auto unconfirmedMatch = [&](const Topic &t) { return !Topic::normalizedId(t.firestoreId) && t.syncDocId == docId; };
    auto overLocal = [&](const Topic &local) { return topic_rows::cloudFieldsOver(cloudTopic, local); };
    std::optional<Topic> local;
    if (const auto found = std::find_if(topics.begin(), topics.end(), matches); found != topics.end()) local = *found;
    if (!local) local = storedTopicForDocument(*db, docId, uid);
    std::optional<qint64> inserted;
    if (!local) {
        Topic row = cloudTopic;
        row.id.reset();
        row.syncDocId = docId;
        inserted = insertCloudTopicIfAbsent(*db, docId, row.toMap(), uid);
        // When the insert yields no id, the row is looked up once more, so that an existing one
        // goes through the merge below.
        if (!inserted) local = storedTopicForDocument(*db, docId, uid);
    }
    // A row inserted just now needs no merge and only has to enter the list; with neither a usable
    // local row nor an insert, nothing changes.
    if (!local || !local->id) {
        if (!inserted) co_return false;
        const auto found = std::find_if(topics.begin(), topics.end(), matches);
        if (found == topics.end()) {
            Topic added = cloudTopic;
            added.id = inserted;
            added.firestoreId = docId;
            added.syncDocId = docId;
            topics.push_back(std::move(added));
        } else if (!unconfirmedMatch(*found) || cloudTime > found->updatedAt) {
            *found = overLocal(*found);
        }
        co_return true;
    }
    auto reconciling = policy_.reconcile(db, map, cloudTopic, *local);
    local = co_await std::move(reconciling);
    // Checked before the write below, so that nothing is stored for a user who has meanwhile
    // signed out.
    if (!self || self->neighbours_->currentUid() != uid) co_return false;
    Topic result = *local;
    // An unconfirmed topic edited at 10:05 withstands a cloud version of 10:00 or 10:05 but yields
    // to one of 10:07; a confirmed one takes the cloud fields whatever the times.
    if (!unconfirmedMatch(*local) || cloudTime > local->updatedAt) {
        result = overLocal(*local);
        writeCloudFields(*db, result, uid);
    }
    // Searched afresh, since the list may have changed during the reconciliation.
    if (const auto found = std::find_if(topics.begin(), topics.end(), matches); found != topics.end()) {
        *found = std::move(result);
    } else {
        // An entry with the same local id but no matching document id would otherwise stay beside
        // the merged one as a duplicate.
        std::erase_if(topics, [&](const Topic &t) { return t.id == result.id; });
        topics.push_back(std::move(result));
    }
    co_return true;
}
