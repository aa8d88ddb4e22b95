/*
 * Gives the user's own local topics a document in Firestore and records that document's id in
 * their rows. One method gathers the rows without a confirmed id and runs the single-topic upload
 * for them one after another. Two columns carry the state: the sync id is reserved before the
 * first write, and the cloud id is set from it after the document is written and the sessions know
 * the id. A run that stops in between leaves the row without a cloud id, so a later run picks it
 * up and reuses the reserved document. The list on screen is changed after the row is confirmed.
 */
#include "features/topics/topic_cloud_upload.h"

#include "features/topics/topic_list_cache.h"
#include "features/topics/topic_rows.h"
#include "features/topics/topic_session_policy_sync.h"
#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>
#include <vector>

using Json = nlohmann::ordered_json;
using topic_rows::readRow;

TopicCloudUpload::TopicCloudUpload(std::shared_ptr<TopicNeighbours> neighbours, TopicListCache &list, TopicSessionPolicySync &policy,
                                   QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), list_(list), policy_(policy) {
    if (!neighbours_) throw std::invalid_argument("TopicCloudUpload needs its neighbours");
}

void TopicCloudUpload::showStamp(qint64 localId, const QString &cloudId) {
    // Both ids get the same value, just as the confirming statement sets them in the row. The loop
    // returns right after the replacement, so it does not go on over a list that has just changed;
    // a topic that is not in the list is left alone.
    for (const Topic &entry : list_.topics()) {
        if (entry.id != localId) continue;
        Topic::Changes stamp;
        stamp.firestoreId = cloudId;
        stamp.syncDocId = cloudId;
        list_.replace(entry.copyWith(stamp));
        return;
    }
}

QCoro::Task<void> TopicCloudUpload::propagate(firebase::Firestore *cloud, qint64 localId, QString cloudId, QString uid) {
    auto propagating = neighbours_->propagateConfirmedTopicId(cloud, localId, cloudId, uid);
    co_await std::move(propagating);
}

QCoro::Task<void> TopicCloudUpload::propagateAfterOtherStamp(firebase::Firestore *cloud, qint64 localId, QString cloudId, QString uid) {
    logger().i("Local-only Topic " + QString::number(localId) + " already stamped by another uploader");
    // Sessions filed while the other run propagated still learn the cloud id.
    auto once = propagate(cloud, localId, std::move(cloudId), std::move(uid));
    co_await std::move(once);
}

QCoro::Task<void> TopicCloudUpload::uploadLocalOnly(QString uid) {
    QPointer self(this);
    if (!neighbours_->cloudSyncEnabled()) co_return;
    try {
        firebase::Firestore *cloud = neighbours_->cloud(uid);
        if (!cloud) {
            logger().i("Deferring local-only Topic upload \u2014 regional service not ready for " + uid);
            co_return;
        }
        auto opening = neighbours_->database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self || !db) co_return;
        // The ids are collected first and the statement closed with its scope, so no open read of
        // the table spans the waits and updates that follow. A missing shared flag counts as an
        // own topic, and an empty cloud id as none.
        std::vector<qint64> candidates;
        {
            SQLite::Statement q(*db, "SELECT id FROM topics WHERE user_id = ? AND (is_shared IS NULL OR is_shared = 0) AND "
                                     "(firestore_id IS NULL OR firestore_id = '') ORDER BY id ASC");
            q.bind(1, uid.toStdString());
            while (q.executeStep())
                if (q.getColumn(0).isInteger()) candidates.push_back(q.getColumn(0).getInt64());
        }
        for (qint64 id : candidates) {
            // Each upload can take a while, so the user and the sync setting are checked again
            // before the next topic. Topics not reached remain without a cloud id and are found by
            // the next run.
            if (!self) co_return;
            if (self->neighbours_->currentUid() != uid) {
                logger().w(QStringLiteral("Stopping local-only Topic upload: user changed during sync"));
                co_return;
            }
            if (!self->neighbours_->cloudSyncEnabled()) {
                logger().i(QStringLiteral("Stopping local-only Topic upload: Cloud Sync disabled during sync"));
                co_return;
            }
            // A failure is logged for its own topic and the loop goes on with the next.
            try {
                auto uploading = self->upload(cloud, id, uid);
                co_await std::move(uploading);
            } catch (const std::exception &e) {
                logger().e("Failed to sync local-only Topic " + QString::number(id), e);
            }
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing local-only Topics to cloud"), e);
    }
}

QCoro::Task<void> TopicCloudUpload::upload(firebase::Firestore *cloud, qint64 localId, QString uid) {
    QPointer self(this);
    QPointer<firebase::Firestore> guard(cloud);
    auto opening = neighbours_->database();
    SQLite::Database *db = co_await std::move(opening);
    if (!self || !db || !guard) co_return;
    // Null, values that are not strings, and strings of blanks all count as no id.
    auto hasText = [](const Json &value) { return value.is_string() && !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty(); };
    std::optional<Json> row = readRow(*db, localId, uid);
    if (!row || hasText((*row)["firestore_id"])) co_return;
    QString reserved;
    // An id reserved by an earlier run is used again, so a retry writes to the same document
    // instead of creating a second one for the topic.
    if (hasText((*row)["sync_doc_id"])) {
        reserved = QString::fromStdString((*row)["sync_doc_id"].get<std::string>()).trimmed();
    } else {
        // Firestore makes this id on the client, without a request; no document exists until the
        // first write.
        const QString minted = cloud->collection("users/" + uid + "/topics").doc().id();
        // The conditions make this a claim that one run can win: the update matches while both id
        // columns are empty. If two runs mint "a" and "b" and "a" is stored first, the second run
        // changes no row.
        SQLite::Statement reserve(*db, "UPDATE topics SET sync_doc_id = ? WHERE id = ? AND user_id = ? AND (sync_doc_id IS NULL OR "
                                       "sync_doc_id = '') AND (firestore_id IS NULL OR firestore_id = '')");
        reserve.bind(1, minted.toStdString());
        reserve.bind(2, static_cast<int64_t>(localId));
        reserve.bind(3, uid.toStdString());
        const int changed = reserve.exec();
        // Read again whatever the outcome, since the row may have been deleted or confirmed
        // meanwhile, and the payload below is built from this copy.
        row = readRow(*db, localId, uid);
        if (!row || hasText((*row)["firestore_id"])) co_return;
        if (changed == 1) {
            reserved = minted;
        } else if (hasText((*row)["sync_doc_id"])) {
            // Another run claimed the row first. Its id is adopted, so both runs merge into one
            // document.
            reserved = QString::fromStdString((*row)["sync_doc_id"].get<std::string>()).trimmed();
        } else {
            logger().w("Local-only Topic " + QString::number(localId) + " lost sync_doc_id mint race without a reusable ID");
            co_return;
        }
    }
    firebase::DocumentReference document = cloud->doc("users/" + uid + "/topics/" + reserved);
    firebase::Map payload = Topic::fromMap(*row).toFirestore();
    // Repeats until the row still matches what was sent. If the title is "A" when the write starts
    // and "B" when it returns, the payloads differ, "B" is sent, and the row is compared again
    // before the topic can be confirmed.
    for (;;) {
        auto writing = document.set(payload, firebase::SetOptions::mergeAll());
        co_await std::move(writing);
        if (!self || !guard) co_return;
        // The row keeps its reserved id, so a later run for this user continues with the document
        // just written.
        if (self->neighbours_->currentUid() != uid) {
            logger().w(QStringLiteral("Stopping local-only Topic upload after set ack: user changed during sync"));
            co_return;
        }
        row = readRow(*db, localId, uid);
        if (!row) break;
        if (hasText((*row)["firestore_id"])) {
            auto once = self->propagateAfterOtherStamp(cloud, localId, reserved, uid);
            co_await std::move(once);
            co_return;
        }
        firebase::Map current = Topic::fromMap(*row).toFirestore();
        if (current != payload) {
            // An edit landed during the write: it goes up before the topic is confirmed.
            payload = std::move(current);
            continue;
        }
        // The sessions get the id before the row is confirmed. If this throws, the row still has
        // no cloud id and the whole upload is tried again; in the reverse order it would no longer
        // be a candidate.
        auto propagating = self->propagate(cloud, localId, reserved, uid);
        co_await std::move(propagating);
        if (!self || !guard) co_return;
        // Confirms the row if it still holds the id this run wrote to and nobody has stamped it
        // since. One changed row means this run did the confirming and carries out the steps that
        // follow.
        SQLite::Statement confirm(*db, "UPDATE topics SET firestore_id = sync_doc_id WHERE id = ? AND user_id = ? AND sync_doc_id = ? "
                                       "AND (firestore_id IS NULL OR firestore_id = '')");
        confirm.bind(1, static_cast<int64_t>(localId));
        confirm.bind(2, uid.toStdString());
        confirm.bind(3, reserved.toStdString());
        if (confirm.exec() == 1) {
            self->showStamp(localId, reserved);
            // An edit may also have landed during the propagation, after the last comparison. It
            // is sent once more here, because a confirmed row is no longer picked up by the search
            // for local-only topics.
            if (std::optional<Json> after = readRow(*db, localId, uid)) {
                firebase::Map last = Topic::fromMap(*after).toFirestore();
                if (last != payload) {
                    auto again = document.set(last, firebase::SetOptions::mergeAll());
                    co_await std::move(again);
                    if (!self || !guard) co_return;
                }
                const Topic confirmedTopic = Topic::fromMap(*after);
                // The session choice is pushed after the confirmation, under the confirmed id and
                // with the time the choice was changed; without that time nothing is pushed.
                if (confirmedTopic.firestoreId == reserved && confirmedTopic.useOtherSessions && confirmedTopic.useOtherSessionsChangedAt &&
                    self->policy_.canSync(uid)) {
                    auto pushing = self->policy_.push(confirmedTopic, reserved, *confirmedTopic.useOtherSessionsChangedAt);
                    co_await std::move(pushing);
                    if (!self || !guard) co_return;
                }
            }
            // Sessions filed between the first propagation and the confirmation would have missed
            // the id, so it is propagated a second time.
            auto second = self->propagate(cloud, localId, reserved, uid);
            co_await std::move(second);
            co_return;
        }
        // No row was confirmed, and reading it again tells why: it is gone and its document must
        // go too, another run stamped it, or it no longer matches and stays without a cloud id for
        // a later run.
        row = readRow(*db, localId, uid);
        if (!row) break;
        if (hasText((*row)["firestore_id"])) {
            auto once = self->propagateAfterOtherStamp(cloud, localId, reserved, uid);
            co_await std::move(once);
        } else {
            logger().w("Local-only Topic " + QString::number(localId) + " could not be stamped; leaving queued for retry");
        }
        co_return;
    }
    // The topic was deleted during its upload: no orphan document stays.
    try {
        // Reached when the row has vanished, after at least one write. A failed deletion is logged
        // and not passed on to the caller.
        auto deleting = document.deleteDocument();
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        logger().w("Failed best-effort delete for unconfirmed Topic doc " + reserved, e);
    }
}
