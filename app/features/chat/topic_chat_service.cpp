/*
 * Saves chat items to the local table and, where allowed, to the cloud, and feeds a topic's chat
 * to a watch object. A save writes the local row first, then the document, then the row again so
 * that it records the document's id. A watch does nothing until it is started; it then lists the
 * local rows and, with cloud sync on, merges them into each cloud snapshot until it is finished.
 * Both paths fix the user's id at the beginning and compare it again after waiting, so one
 * account's chat does not reach another.
 */
#include "features/chat/topic_chat_service.h"

#include "features/history/ports.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"


#include <SQLiteCpp/SQLiteCpp.h>

namespace {

using Json = nlohmann::ordered_json;

// For log lines: an absent value prints as null, which keeps it apart from empty text.
QString orNone(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }
QString orNone(const std::optional<qint64> &value) { return value ? QString::number(*value) : QStringLiteral("null"); }

// An id becomes one segment of a cloud path, and a slash would shift the levels: topic id "a/b"
// turns the five segments of users/u/topics/a/chat_items into six, which addresses a document
// instead of a collection.
bool isPathSegment(const QString &id) { return !id.isEmpty() && !id.contains(u'/') && id != u"." && id != u".."; }

// One row of `topic_chat_items` as the item's map reads it.
Json rowMap(SQLite::Statement &query) {
    // Each value keeps the type SQLite stored, because TopicChatItem::fromMap checks types: a
    // topic_id turned into text would read as absent.
    Json row = Json::object();
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        const char *name = query.getColumnName(i);
        if (column.isNull())
            row[name] = nullptr;
        else if (column.isInteger())
            row[name] = static_cast<qint64>(column.getInt64());
        else if (column.isFloat())
            row[name] = column.getDouble();
        else
            row[name] = column.getString();
    }
    return row;
}

}  // namespace

void TopicChatWatch::start() {
    if (!starter_) return;
    // The starter is taken out of the member before it runs, so a second start(), even one made by
    // a slot while begin() is running, finds nothing to do. The explicit nullptr is needed because
    // a moved-from std::function has no specified content.
    std::function<void()> begin = std::move(starter_);
    starter_ = nullptr;
    begin();
}

void TopicChatWatch::finish() {
    if (!active_) return;
    // Cleared before the signal goes out, so a slot of ended() that calls finish() again returns
    // at once.
    active_ = false;
    registration_.remove();
    emit ended();
}

// Returns false, with nothing written, when the topic has no row. An item without a topicId also
// gets false, since a comparison with NULL is not true in SQL. On success the item receives its
// row id, so writing it again replaces that row instead of adding one.
bool TopicChatService::writeRow(SQLite::Database &db, TopicChatItem &item) {
    const Json row = item.toMap();
    // Only beside its topic's row: a save that ends after the topic's delete leaves no chat behind.
    SQLite::Statement insert(db,
                             "INSERT OR REPLACE INTO topic_chat_items (local_db_id, id, firestore_db_id, topic_id, topic_firestore_id, "
                             "sender, message, timestamp, source, is_sent, is_loading, metadata) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
                             "WHERE EXISTS (SELECT 1 FROM topics WHERE id = ?4)");
    // SQLite counts parameters from 1. The ?4 in the WHERE clause reuses the fourth value, so
    // topic_id must stay fourth in this list and in the column list.
    int index = 1;
    for (const char *key : {"local_db_id", "id", "firestore_db_id", "topic_id", "topic_firestore_id", "sender", "message", "timestamp",
                            "source", "is_sent", "is_loading", "metadata"}) {
        // Each key must be one that toMap sets, as reading a missing key from a const JSON object
        // is undefined. toMap yields only nulls, integers and text, which the three branches
        // cover.
        const Json &value = row[key];
        if (value.is_null())
            insert.bind(index);
        else if (value.is_number_integer())
            insert.bind(index, static_cast<int64_t>(value.get<qint64>()));
        else
            insert.bind(index, value.get<std::string>());
        ++index;
    }
    // exec() returns the number of changed rows; 0 means that the WHERE EXISTS found no topic.
    if (insert.exec() == 0) return false;
    item.localDbId = db.getLastInsertRowid();
    return true;
}

TopicChatService::TopicChatService(std::shared_ptr<Sources> sources, std::shared_ptr<SessionHistoryAccount> account, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), account_(std::move(account)) {
    // Only the sources are required. Without an account, saving throws and a watch lists nothing
    // and ends.
    if (!sources_) throw std::invalid_argument("TopicChatService needs its sources");
}

// Takes the item by value because the coroutine outlives the call's first suspension, and returns
// the copy with the ids it gained. Callers need that copy: saving their old one without an id
// again would create a second item. A failure at any step is thrown to the caller, and a local row
// already written stays.
QCoro::Task<TopicChatItem> TopicChatService::saveChatItem(TopicChatItem item) {
    logger().d("Saving chat item: ID=" + item.id + ", LocalDBID=" + orNone(item.localDbId) + ", FirestoreDBID=" +
               orNone(item.firestoreDbId) + ", TopicFID=" + orNone(item.topicFirestoreId));
    // The account the item belongs to, fixed once: a later sign-in never receives it.
    const std::shared_ptr<SessionHistoryAccount> account = account_;
    const QString uid = account ? account->currentUid() : QString();
    if (uid.isEmpty()) {
        logger().e(QStringLiteral("User ID is null. Cannot save chat item."));
        throw std::runtime_error("User not authenticated. Cannot save chat item.");
    }
    // The id must exist before the first write, since the row and the document share it and the
    // history merge pairs them by it.
    if (item.id.isEmpty()) {
        item.id = sources_->newId();
        logger().d("Generated new UUID for chat item: " + item.id);
    }
    // A copy held by the coroutine keeps the sources alive if the service is destroyed during an
    // await.
    const std::shared_ptr<Sources> sources = sources_;
    try {
        SQLite::Database *db = nullptr;
        if (item.topicId) {
            logger().d("Attempting local save for item id: " + item.id + ", current localDbId: " + orNone(item.localDbId));
            QCoro::Task<SQLite::Database *> opening = sources->database();
            db = co_await std::move(opening);
            if (!db) throw std::runtime_error("No local database");
            // Throwing here also keeps the item of a deleted topic from going to the cloud.
            if (!writeRow(*db, item)) throw std::runtime_error("The chat item's topic was deleted");
            logger().d("Item " + item.id + " saved/updated in local DB. Resulting localDbId: " + orNone(item.localDbId));
        } else {
            logger().d(QStringLiteral("Skipping local save - topicId is null (likely web-created item synced to native)"));
        }
        const bool syncOn = sources->cloudSyncEnabled();
        // A question of the user may always go, an answer only when its metadata marks it: an
        // answer without metadata stays in the local table.
        const bool mayGo = item.sender == ChatItemSender::user || item.isUploadable();
        const bool hasTopic = item.topicFirestoreId && !item.topicFirestoreId->isEmpty();
        if (syncOn && mayGo && hasTopic) {
            // Opening the database may have suspended, and the signed-in user may have changed
            // since uid was read.
            if (account->currentUid() != uid) throw std::runtime_error("User changed. Cannot save chat item.");
            if (!isPathSegment(uid) || !isPathSegment(*item.topicFirestoreId) || !isPathSegment(item.id))
                throw std::invalid_argument("A topic chat item needs plain ids");
            firebase::Firestore *database = account->regionalDatabase();
            if (!database) throw std::runtime_error("No cloud database");
            // Set before the cloud write but stored in the local row only by the second writeRow,
            // after the write has succeeded.
            item.firestoreDbId = item.id;
            const QString path = "users/" + uid + "/topics/" + *item.topicFirestoreId + "/chat_items/" + item.id;
            logger().d("Attempting to save chat item to Firestore: " + path);
            const firebase::DocumentReference document = database->doc(path);
            QCoro::Task<void> writing = document.set(item.toFirestore(), firebase::SetOptions::mergeAll());
            co_await std::move(writing);
            logger().d("Chat item saved/merged in Firestore: " + item.id);
            // The handle is asked for again: the store may have closed its database meanwhile.
            SQLite::Database *again = nullptr;
            // Items without a topicId were not written locally, so there is no row to update. If
            // the database has closed, the save still succeeds, and the returned item carries a
            // firestoreDbId that this save could not add to the row.
            if (item.localDbId && item.topicId && db) {
                QCoro::Task<SQLite::Database *> reopening = sources->database();
                again = co_await std::move(reopening);
                if (!again) logger().w("The local database closed during the cloud save of chat item " + item.id);
            }
            if (item.localDbId && item.topicId && again && !writeRow(*again, item)) {
                // The topic was deleted while the document was on its way: the delete may have
                // listed the topic's chat before it landed, so it goes here.
                QCoro::Task<void> deleting = document.deleteDocument();
                co_await std::move(deleting);
                // Reported as a failure so that the caller does not treat the item as saved. If
                // deleting the document fails, that error is thrown instead.
                throw std::runtime_error("The chat item's topic was deleted");
            }
            if (item.localDbId && item.topicId && again) {
                logger().d("Ensured local chat item " + orNone(item.localDbId) + " has firestoreDbId: " + orNone(item.firestoreDbId) +
                           " after Firestore save.");
            } else if (item.topicId && !item.localDbId) {
                logger().w("LocalDbId is null after Firestore save for item " + item.id + ", cannot update firestore_db_id in local DB.");
            }
        } else {
            logger().d("Cloud sync disabled or topicFirestoreId is null/empty. Skipping Firestore save for item: " + item.id);
            if (!syncOn) logger().d(QStringLiteral("Reason: Cloud sync is disabled."));
            if (!hasTopic) logger().d("Reason: topicFirestoreId is null or empty for item " + item.id + ".");
        }
    } catch (const std::exception &e) {
        logger().e("Error saving chat item: " + item.id, e);
        throw;
    }
    logger().i("Successfully saved chat item: ID=" + item.id + ", LocalDBID=" + orNone(item.localDbId) + ", FirestoreDBID=" +
               orNone(item.firestoreDbId));
    co_return item;
}

// Gives the rows in no set order; mergeTopicChatHistoryItems sorts them. A missing database or a
// failing query throws, and runWatch then goes on without local items.
QCoro::Task<std::vector<TopicChatItem>> TopicChatService::readLocalItems(qint64 topicId) {
    std::vector<TopicChatItem> items;
    QCoro::Task<SQLite::Database *> opening = sources_->database();
    SQLite::Database *db = co_await std::move(opening);
    if (!db) throw std::runtime_error("No local database");
    // From here to the end there is no co_await, so the statement is not held across a suspension
    // in which the store could close its database.
    SQLite::Statement query(*db, "SELECT * FROM topic_chat_items WHERE topic_id = ?");
    query.bind(1, static_cast<int64_t>(topicId));
    while (query.executeStep()) {
        try {
            items.push_back(TopicChatItem::fromMap(rowMap(query)));
        } catch (const std::invalid_argument &e) {
            // One unreadable row costs only itself.
            logger().w("Unreadable topic chat row skipped topic_id=" + QString::number(topicId), e);
        }
    }
    co_return items;
}

// The caller owns the watch and starts it when ready. Reading waits for start() because a signal
// emitted before the caller has connected would be lost.
std::unique_ptr<TopicChatWatch> TopicChatService::watchChatHistory(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId) {
    auto watch = std::make_unique<TopicChatWatch>();
    QPointer<TopicChatWatch> target(watch.get());
    QPointer<TopicChatService> self(this);
    // The starter is stored inside the watch, so it holds only weak pointers: if the service is
    // gone by the time of start(), nothing happens.
    watch->starter_ = [self, target, topicId, topicFirestoreId] {
        if (self && target)
            fireAndForget(self->runWatch(target, topicId, topicFirestoreId), QStringLiteral("Error watching topic chat items"));
    };
    return watch;
}

// The parameters are copies because the coroutine runs on after the starter that called it has
// returned.
QCoro::Task<void> TopicChatService::runWatch(QPointer<TopicChatWatch> watch, std::optional<qint64> topicId,
                                             std::optional<QString> topicFirestoreId) {
    QPointer<TopicChatService> self(this);
    const std::shared_ptr<SessionHistoryAccount> account = account_;
    const QString uid = account ? account->currentUid() : QString();
    if (uid.isEmpty()) {
        // Without a user the watch still delivers an empty list before it ends, so its reader gets
        // an answer.
        emit watch->listed({});
        watch->finish();
        co_return;
    }
    std::vector<TopicChatItem> local;
    if (topicId) {
        try {
            QCoro::Task<std::vector<TopicChatItem>> reading = readLocalItems(*topicId);
            local = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error loading local topic chat items"), e);
            // A failed local read counts as no local items, so the cloud can still supply the
            // chat.
            local.clear();
        }
    }
    // The reader or the watch went, or another account signed in meanwhile: nothing is shown.
    if (!self || !watch || !watch->isActive() || !account || account->currentUid() != uid) co_return;
    // The check of self above has to come before this line: the service may have been destroyed
    // during the await, and sources_ is its member.
    const bool syncOn = sources_->cloudSyncEnabled();
    firebase::Firestore *database = account->regionalDatabase();
    // Without sync, a cloud topic, a database or plain ids there is nothing to listen to: the
    // local rows are listed once, sorted by the merge, and the watch ends.
    if (!syncOn || !topicFirestoreId || topicFirestoreId->isEmpty() || !database || !isPathSegment(uid) || !isPathSegment(*topicFirestoreId)) {
        emit watch->listed(mergeTopicChatHistoryItems({}, local));
        watch->finish();
        co_return;
    }
    // Local rows appear at once while the cloud answers. An empty list is held back, so that it is
    // not taken for the result before the first snapshot.
    if (!local.empty()) emit watch->listed(mergeTopicChatHistoryItems({}, local));
    QPointer<TopicChatWatch> target = watch;
    // Kept in the watch so that finish() can remove the listener.
    watch->registration_ =
        database->collection("users/" + uid + "/topics/" + *topicFirestoreId + "/chat_items")
            .orderBy("timestamp", true)
            .addSnapshotListener(
                [target, local, account, uid](const firebase::QuerySnapshot &snapshot) {
                    // A snapshot can still arrive after the watch was finished or destroyed, hence
                    // the weak pointer and the test.
                    if (!target || !target->isActive()) return;
                    // Another account signed in: the earlier one's chat ends here, unshown.
                    if (account->currentUid() != uid) {
                        target->finish();
                        return;
                    }
                    // Built anew each time, because a snapshot carries the whole query result and
                    // not just the changes. The local part is the list read at the start.
                    std::vector<TopicChatItem> cloud;
                    try {
                        // Unlike a local row, one unreadable document is not skipped: it throws,
                        // and the watch reports the failure and ends.
                        for (const firebase::DocumentSnapshot &doc : snapshot.docs()) cloud.push_back(TopicChatItem::fromFirestore(doc.id(), doc.data()));
                    } catch (const std::exception &e) {
                        emit target->failed(QString::fromUtf8(e.what()));
                        target->finish();
                        return;
                    }
                    emit target->listed(mergeTopicChatHistoryItems(cloud, local));
                },
                [target](const firebase::FirestoreException &e) {
                    if (!target || !target->isActive()) return;
                    emit target->failed(QString::fromUtf8(e.what()));
                    // A listener error is final for this watch; a reader that wants to go on needs
                    // a new one.
                    target->finish();
                },
                firebase::MetadataChanges::Exclude);
}
