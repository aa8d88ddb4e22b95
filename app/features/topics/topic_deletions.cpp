/*
 * Removes what a deleted topic leaves behind in the cloud and in attachment storage. Every method
 * is a coroutine over the shared neighbours or a small accessor to the owed list, which is kept
 * per user. A deletion that can't be done now is remembered there, and a later pass sends each
 * owed id through the same chat-then-document deletion. Since the account, the database or this
 * object may go away during a wait, the coroutines recheck what they still need after resuming.
 * Failures of owed deletions and of unfiling are logged here, while the other deletions let theirs
 * reach the caller.
 */
#include "features/topics/topic_deletions.h"

#include "features/topics/team_topic_session_writes_ports.h"
#include "runtime/logger.h"

#include <firebase/firestore.h>

#include <stdexcept>

TopicDeletions::TopicDeletions(std::shared_ptr<TopicNeighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    // The methods dereference the neighbours without a check, so a null must never get past
    // construction.
    if (!neighbours_) throw std::invalid_argument("TopicDeletions needs its neighbours");
}

QCoro::Task<void> TopicDeletions::deleteCloudTopic(QPointer<firebase::Firestore> cloud, QString uid, QString id) {
    constexpr int kChatPage = 400;
    const QString path = "users/" + uid + "/topics/" + id;
    // Reads the first page again after each commit instead of using a cursor, as the deleted items
    // no longer match. With 950 items the pages hold 400, 400 and 150, and a fourth, empty read
    // ends the loop.
    for (;;) {
        if (!cloud) throw std::runtime_error("The cloud database is not ready");
        // Asks the server, not the local cache: an incomplete cache could answer with an empty
        // page, and the document would then go while chat items remain.
        auto listing = cloud->collection(path + QStringLiteral("/chat_items")).limit(kChatPage).get(firebase::Source::Server);
        const firebase::QuerySnapshot items = co_await std::move(listing);
        if (items.empty()) break;
        // The database may have been destroyed during the read; the QPointer is null then, and the
        // throw leaves the topic document in place.
        if (!cloud) throw std::runtime_error("The cloud database is not ready");
        firebase::WriteBatch batch = cloud->batch();
        for (const firebase::DocumentSnapshot &item : items.docs()) batch.deleteDocument(item.reference());
        auto committing = batch.commit();
        co_await std::move(committing);
    }
    if (!cloud) throw std::runtime_error("The cloud database is not ready");
    auto deleting = cloud->doc(path).deleteDocument();
    co_await std::move(deleting);
}

QStringList TopicDeletions::pending(const QString &uid) const { return neighbours_->pendingDeletions(uid); }

void TopicDeletions::remember(const QString &uid, const QString &cloudId) {
    // Reads, extends and writes back the whole list; an id already listed is not added twice.
    QStringList ids = neighbours_->pendingDeletions(uid);
    if (!ids.contains(cloudId)) ids << cloudId;
    neighbours_->setPendingDeletions(uid, ids);
}

QCoro::Task<void> TopicDeletions::deletePending(QString uid) {
    QPointer self(this);
    const QStringList pending = neighbours_->pendingDeletions(uid);
    if (pending.isEmpty()) co_return;
    firebase::Firestore *cloud = neighbours_->cloud(uid);
    if (!cloud) co_return;
    QStringList left = pending;
    // Each id has its own try block, so one failing document does not keep the others from being
    // deleted.
    for (const QString &id : pending) {
        try {
            auto deleting = deleteCloudTopic(cloud, uid, id);
            co_await std::move(deleting);
            // After an account change nothing is written back, so even the ids deleted so far stay
            // owed. Deleting them again does no harm, as Firestore accepts the deletion of a
            // missing document.
            if (!self || self->neighbours_->currentUid() != uid) co_return;
            left.removeAll(id);
            logger().i("Deleted cloud topic " + id + " that was deleted while cloud sync was off");
        } catch (const std::exception &e) {
            logger().w("Deleting cloud topic " + id + " that was deleted while cloud sync was off failed; kept for the next load", e);
        }
    }
    // The stored list may have grown meanwhile: only what was deleted leaves it.
    QStringList now = neighbours_->pendingDeletions(uid);
    // With a and b pending, b failing and c remembered during the waits, the stored list a, b, c
    // becomes b, c.
    for (const QString &id : pending)
        if (!left.contains(id)) now.removeAll(id);
    neighbours_->setPendingDeletions(uid, now);
}

QCoro::Task<void> TopicDeletions::unfileCloudSessions(firebase::Firestore *cloud, QString uid, QString cloudId) {
    QPointer self(this);
    QPointer<firebase::Firestore> database(cloud);
    try {
        auto reading = cloud->collection("users/" + uid + "/sessions").where(QStringLiteral("topicId"), firebase::Query::Op::Equal, firebase::Value(cloudId)).get(firebase::Source::Server);
        const firebase::QuerySnapshot sessions = co_await std::move(reading);
        for (const firebase::DocumentSnapshot &session : sessions.docs()) {
            // Checked before each write, since every wait in this loop may see the account change
            // or an object go. The sessions not reached by then keep their topic id.
            if (!database || !self || uid != self->neighbours_->currentUid()) co_return;
            // Only while the document still names this own topic; team sessions are not touched.
            auto writing = updateSessionIfTopicMatches(database, session.reference(),
                                                       firebase::Map{{QStringLiteral("topicId"), firebase::Value()}}, cloudId, std::nullopt);
            co_await std::move(writing);
        }
    } catch (const std::exception &e) {
        logger().w("Unfiling the cloud sessions of deleted topic " + cloudId + " failed", e);
    }
}

QCoro::Task<void> TopicDeletions::deleteFiles(Topic topic, std::optional<QString> uid, std::optional<QString> cloudId,
                                               std::optional<QString> retryId) {
    // Without a uid the topic's own user counts as the owner, so the user comparison below can't
    // fail; the organisation and sharing tests still apply.
    const QString owner = uid.value_or(topic.userId);
    if (topic.orgId || topic.userId != owner || (topic.isShared && topic.ownerId != owner)) co_return;
    QStringList ids;
    // The ids may be missing or name the same parent twice. Normalised ids A, A, none and B give
    // two deletions, for A and for B.
    for (const std::optional<QString> &id : {topic.firestoreId, topic.syncDocId, cloudId, retryId}) {
        const auto normal = Topic::normalizedId(id);
        if (normal && !ids.contains(*normal)) ids << *normal;
    }
    // The neighbours are held here: the files go even when their owner goes first.
    const std::shared_ptr<TopicNeighbours> neighbours = neighbours_;
    for (const QString &id : ids) {
        auto deleting = neighbours->deleteParentAttachments(owner, id);
        co_await std::move(deleting);
    }
}
