/*
 * Brings the cloud's topic documents and the local topic rows into step for one user. Hydration
 * updates rows straight from the offline cache and returns nothing, while the merge builds the
 * list its caller gets back: it reads the user's own documents, appends the shared ones, matches
 * each to a row by document id, and then deals with the rows that no document accounts for.
 * Documents awaiting deletion come from the deletions object, and the session choice is settled by
 * the policy object before timestamps are compared. Both loads are coroutines, so after a wait
 * they check that their objects still exist and that the same user is signed in.
 */
#include "features/topics/topic_cloud_merge.h"

#include "features/topics/shared_topic_list.h"
#include "features/topics/topic_deletions.h"
#include "features/topics/topic_rows.h"
#include "features/topics/topic_session_policy_sync.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <set>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using namespace topic_rows;

namespace {

QString idText(const std::optional<qint64> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

TopicCloudMerge::TopicCloudMerge(std::shared_ptr<TopicNeighbours> neighbours, TopicSessionPolicySync &policy, TopicDeletions &deletions,
                                 QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), policy_(policy), deletions_(deletions) {
    if (!neighbours_) throw std::invalid_argument("TopicCloudMerge needs its neighbours");
}

// The uid is taken by value and compared with the current user after each wait, so a sign-out or
// account switch in the middle stops the loop before another row is written. Rows written before
// that point stay as they are.
QCoro::Task<void> TopicCloudMerge::hydrateFromCache(firebase::Firestore *cloud, SQLite::Database *db, QString uid) {
    QPointer self(this);
    QPointer<firebase::Firestore> guard(cloud);
    try {
        auto reading = cloud->collection("users/" + uid + "/topics").orderBy(QStringLiteral("updatedAt"), true).get(firebase::Source::Cache);
        const firebase::QuerySnapshot snapshot = co_await std::move(reading);
        if (!self || !guard || self->neighbours_->currentUid() != uid) co_return;
        // A topic deleted here may still have its document in the cache until the cloud deletion
        // goes through; without this list it would be inserted again as a new row.
        const QStringList pending = deletions_.pending(uid);
        for (const firebase::DocumentSnapshot &document : snapshot.docs()) {
            const QString docId = document.id();
            if (pending.contains(docId)) continue;
            Json map = topic_forms::plainDocument(document.data());
            // The id and the owner are set from the document's path and the signed-in user,
            // replacing fields of the same name that the document may hold.
            map["firestore_id"] = docId.toStdString();
            map["user_id"] = uid.toStdString();
            Topic cached;
            std::optional<Topic> local;
            try {
                cached = Topic::fromMap(map);
                local = storedTopicForDocument(*db, docId, uid);
            } catch (const TopicReadError &e) {
                // One unreadable document or row leaves the others to hydrate.
                logger().w("Skipped unreadable cached topic " + docId, e);
                continue;
            }
            if (!Topic::normalizedId(cached.firestoreId)) continue;
            if (!local) {
                Topic row = cached;
                // The local id is cleared so that the row does not claim one from the document,
                // and the document id is also kept as the sync id, the second key by which a row
                // is matched to its document.
                row.id.reset();
                row.syncDocId = docId;
                // An empty result means no row was inserted, so a row for this document may have
                // turned up since the lookup. It is read again and treated like one found at
                // first; if there is still none, the document is skipped.
                if (insertCloudTopicIfAbsent(*db, docId, row.toMap(), uid)) continue;
                local = storedTopicForDocument(*db, docId, uid);
                if (!local) continue;
            }
            // The session choice is reconciled before the timestamp checks, so it is handled even
            // when the document is no newer than the row. The row that comes back replaces the
            // earlier copy, and the checks below work on it.
            auto reconciling = policy_.reconcile(db, map, cached, *local);
            local = co_await std::move(reconciling);
            if (!self || !guard || self->neighbours_->currentUid() != uid) co_return;
            // Such a row has reserved this document id but not had it confirmed, so its upload may
            // still be under way. It gives way to a strictly newer document and to nothing else,
            // even when its own timestamp is not valid.
            const bool unconfirmed = !Topic::normalizedId(local->firestoreId) && local->syncDocId == docId;
            if (unconfirmed && !(cached.updatedAt > local->updatedAt)) continue;
            // Equal timestamps keep the local row: with both at 12:00:00 nothing is written, with
            // the document at 12:00:01 its fields are. A confirmed row without a valid timestamp
            // takes the document's fields whatever their age.
            if (local->updatedAt.isValid() && !(cached.updatedAt > local->updatedAt)) continue;
            writeCloudFields(*db, topic_rows::cloudFieldsOver(cached, *local), uid);
        }
    } catch (const firebase::FirestoreException &e) {
        if (e.code() == QLatin1String("unavailable")) logger().i(QStringLiteral("Firestore unavailable; topic cache hydration skipped."));
        else logger().w("Firestore cache hydration failed for topics (" + e.code() + ")", e);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unexpected error during topic cache hydration"), e);
    }
}

QCoro::Task<std::optional<std::vector<Topic>>> TopicCloudMerge::merge(firebase::Firestore *cloud, SQLite::Database *db, QString uid,
                                                                       std::vector<Topic> rows, bool forceServer) {
    QPointer self(this);
    QPointer<firebase::Firestore> guard(cloud);
    const firebase::Query query = cloud->collection("users/" + uid + "/topics").orderBy(QStringLiteral("updatedAt"), true);
    std::vector<firebase::DocumentSnapshot> documents;
    // Pruning trusts only a complete server read: a cache may have lost documents.
    bool completeServerRead = false;
    // Once the cache yields a single document the server is not asked, and the complete-read flag
    // stays false. An ordinary load can therefore add and update own topics but prunes none of
    // them; that takes a forced load or an empty cache.
    if (!forceServer) {
        try {
            auto cached = query.get(firebase::Source::Cache);
            const firebase::QuerySnapshot snapshot = co_await std::move(cached);
            if (!self || !guard) co_return std::nullopt;
            documents = snapshot.docs();
            if (!documents.empty()) logger().i(QStringLiteral("Loaded %1 own topics from cache").arg(documents.size()));
        } catch (const std::exception &) {
            // A cache that cannot answer counts as empty.
        }
        // The catch above can also run after a wait, when this object or the database may be gone,
        // so the check is repeated for that path.
        if (!self || !guard) co_return std::nullopt;
    }
    // Reached on a forced load, or when the cache was empty or failed. If the fetch fails or takes
    // longer than ten seconds, the documents stay empty and the load goes on with the local rows,
    // which the false flag protects from pruning.
    if (documents.empty()) {
        try {
            auto fresh = withTimeout(query.get(firebase::Source::Server), std::chrono::seconds(10));
            const firebase::QuerySnapshot snapshot = co_await std::move(fresh);
            if (!self || !guard) co_return std::nullopt;
            documents = snapshot.docs();
            // A server request whose snapshot is marked as coming from the cache does not count as
            // complete. An empty snapshot from the server does, and it then lets the confirmed own
            // rows be pruned.
            completeServerRead = !snapshot.metadata().fromCache;
            logger().i(QStringLiteral("Loaded %1 own topics from server").arg(documents.size()));
        } catch (const std::exception &e) {
            if (!self || !guard) co_return std::nullopt;
            logger().w(QStringLiteral("Own topics server fetch failed (offline or timeout)"), e);
        }
    }
    if (self->neighbours_->currentUid() != uid) co_return std::nullopt;
    const QStringList pending = deletions_.pending(uid);
    // The cloud entries: own documents first, then the shared list.
    std::vector<std::pair<QString, Json>> entries;
    for (const firebase::DocumentSnapshot &document : documents) {
        // A document whose topic was deleted here is never brought back.
        if (pending.contains(document.id())) continue;
        entries.emplace_back(document.id(), topic_forms::plainDocument(document.data()));
    }
    // The ids of all own documents are listed, including those left out above as pending deletion.
    // A row waiting for its deletion is thus neither returned nor pruned here as removed from the
    // cloud.
    std::set<QString> listedIds;
    for (const firebase::DocumentSnapshot &document : documents) listedIds.insert(document.id());
    // The shared entries are appended to the vector in this coroutine's frame, which outlives the
    // wait. They come after the own ones, so when both lead to the same row, the shared entry is
    // added last and takes its place in the result.
    auto sharing = readSharedTopics(entries);
    const bool sharedComplete = co_await std::move(sharing);
    if (!self || !guard || self->neighbours_->currentUid() != uid) {
        if (self) logger().w(QStringLiteral("User changed during loadTopics (after shared topics), discarding stale data"));
        co_return std::nullopt;
    }
    // The result starts with the rows that have no cloud id, because no document may speak for
    // them yet. Rows with a cloud id get in through their document or by being spared from pruning
    // below.
    std::vector<Topic> result;
    for (const Topic &row : rows)
        if (!row.firestoreId) result.push_back(row);
    std::set<QString> confirmed;
    // Adding replaces an entry with the same local id. For example, row 7 without a cloud id but
    // with sync id "abc" is in the result from the start; when document "abc" is handled, its
    // merged form replaces that entry instead of standing beside it.
    auto add = [&result](const Topic &topic) {
        if (topic.id) std::erase_if(result, [&](const Topic &t) { return t.id == topic.id; });
        result.push_back(topic);
    };
    for (const auto &entry : entries) {
        const QString docId = entry.first;
        // Listed before the document is parsed, so one that turns out unreadable still counts as
        // present in the cloud and its row is not pruned.
        listedIds.insert(docId);
        try {
            Json map = entry.second;
            map["firestore_id"] = docId.toStdString();
            map["user_id"] = uid.toStdString();
            const Topic cloudTopic = Topic::fromMap(map);
            std::optional<Topic> local;
            if (const auto found = std::find_if(rows.begin(), rows.end(),
                                                [&](const Topic &t) { return t.firestoreId == docId || t.syncDocId == docId; });
                found != rows.end())
                local = *found;
            // The rows passed in were read before the waits above, so the database is asked too
            // before the topic is taken as new.
            if (!local) local = storedTopicForDocument(*db, docId, uid);
            if (!local) {
                Topic inserted = cloudTopic;
                inserted.id.reset();
                inserted.syncDocId = docId;
                if (std::optional<qint64> id = insertCloudTopicIfAbsent(*db, docId, inserted.toMap(), uid)) {
                    inserted.id = id;
                    add(inserted);
                    continue;
                }
                local = storedTopicForDocument(*db, docId, uid);
                if (!local) continue;
            }
            // Documents marked as shared skip the session choice reconciliation and go straight to
            // the timestamp comparison.
            if (!cloudTopic.isShared) {
                auto reconciling = policy_.reconcile(db, map, cloudTopic, *local);
                local = co_await std::move(reconciling);
                if (!self || !guard || self->neighbours_->currentUid() != uid) co_return std::nullopt;
            }
            if (local->firestoreId == docId) confirmed.insert(docId);
            // The row is overwritten by a strictly newer document; on a tie the local row is kept
            // and nothing is written.
            if (local->updatedAt < cloudTopic.updatedAt) {
                // The newer document's fields over the row's identity and choice.
                const Topic merged = topic_rows::cloudFieldsOver(cloudTopic, *local);
                writeCloudFields(*db, merged, uid);
                add(merged);
            } else {
                add(*local);
            }
        } catch (const TopicReadError &e) {
            logger().w("Skipped unreadable topic document " + docId, e);
        }
    }
    // What is left are rows with a cloud id that no document listed. Say row 4 holds id "x" and
    // the own documents were "a" and "b": after a cache read it is kept and returned, after a
    // complete server read it is deleted together with its files.
    for (const Topic &row : rows) {
        if (!row.firestoreId || confirmed.count(*row.firestoreId) || listedIds.count(*row.firestoreId)) continue;
        if (row.isShared && !sharedComplete) {
            logger().w("Skipped pruning shared topic ID " + idText(row.id) + " (Firestore ID: " + *row.firestoreId +
                       ") due to partial server response");
            add(row);
            continue;
        }
        if (!row.isShared && !completeServerRead) {
            logger().w("Skipped pruning own topic ID " + idText(row.id) + " (Firestore ID: " + *row.firestoreId +
                       ") because the own-topics fetch was incomplete");
            add(row);
            continue;
        }
        if (row.id) {
            deleteTopicRow(*db, *row.id, uid);
            logger().i("Deleted local topic ID " + idText(row.id) + " (Firestore ID: " + *row.firestoreId + ") as it was removed from cloud.");
        }
        auto files = deletions_.deleteFiles(row, uid, std::nullopt, std::nullopt);
        co_await std::move(files);
        if (!self) co_return std::nullopt;
    }
    co_return result;
}

QCoro::Task<bool> TopicCloudMerge::readSharedTopics(std::vector<std::pair<QString, Json>> &entries) {
    // Where no functions can be called, the shared list counts as complete and empty, so the merge
    // prunes confirmed shared rows that no own document lists.
    if (!neighbours_->callsFunctions()) co_return true;
    const QString name = QStringLiteral("getSharedTopics");
    try {
        auto calling = withTimeout(neighbours_->callFunction(name, firebase::Value(firebase::Map{
                                                               {QStringLiteral("limit"), firebase::Value(qint64(shared_topic_list::kRequestLimit))}})),
                                   std::chrono::seconds(10));
        // No member is used after this wait, so no guard is needed here; the caller checks its own
        // state once the answer is back.
        const firebase::Value answer = co_await std::move(calling);
        shared_topic_list::Answer read = shared_topic_list::read(answer);
        // Entries are handed over before the failure is looked at, so topics that could be read
        // still reach the merge. The false result then merely keeps the missing ones from being
        // pruned.
        for (auto &entry : read.entries) entries.push_back(std::move(entry));
        if (read.failure) {
            logger().e(name + " callable failed unexpectedly (type=" + *read.failure + ")");
            co_return false;
        }
        co_return !read.partial;
    } catch (const firebase::FirebaseFunctionsException &e) {
        // Codes that come from load, time limits or a lost connection are logged as warnings,
        // others as errors. Both end in the false below, which spares the stored shared topics.
        static const QStringList transient{QStringLiteral("unavailable"), QStringLiteral("deadline-exceeded"),
                                           QStringLiteral("resource-exhausted"), QStringLiteral("cancelled")};
        if (transient.contains(e.code())) logger().w(name + " callable failed: " + e.code());
        else logger().e(name + " callable failed: " + e.code(), e);
    } catch (const TimeoutError &e) {
        logger().w(name + " callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")");
    } catch (const std::exception &e) {
        logger().e(name + " callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")", e);
    }
    co_return false;
}
