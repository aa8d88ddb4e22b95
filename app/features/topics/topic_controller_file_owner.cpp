// The stable parent id of an own topic's files, reserved before the topic has a cloud document.
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// Holds the two ids a topic row can carry. It is filled once before the guarded update and again
// after it, so the answer comes from what the row holds and not from the id just minted.
struct StoredIds {
    std::optional<QString> firestoreId;
    std::optional<QString> syncDocId;
    bool sharedByOther = false;
};

// SQL NULL becomes none here; other text goes through the same id normalisation that the rest of
// the controller compares ids with.
std::optional<QString> columnText(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    return Topic::normalizedId(QString::fromStdString(column.getString()));
}

// None means that the user has no row with this id, which the caller treats as no parent id.
std::optional<StoredIds> readIds(SQLite::Database &db, qint64 id, const QString &uid) {
    SQLite::Statement q(db, "SELECT firestore_id, sync_doc_id, is_shared, owner_id FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(id));
    q.bind(2, uid.toStdString());
    if (!q.executeStep()) return std::nullopt;
    StoredIds ids;
    ids.firestoreId = columnText(q.getColumn(0));
    ids.syncDocId = columnText(q.getColumn(1));
    const SQLite::Column shared = q.getColumn(2);
    // Reads both forms of the flag: integer 1 and text "true" mean shared, while integer 0 or text
    // "1" do not.
    const bool isShared = !shared.isNull() && (shared.isInteger() ? shared.getInt64() == 1 : shared.getString() == "true");
    // A shared row without an owner counts as another user's, so no id is given for it.
    ids.sharedByOther = isShared && (q.getColumn(3).isNull() || QString::fromStdString(q.getColumn(3).getString()) != uid);
    return ids;
}

}  // namespace

QCoro::Task<std::optional<QString>> TopicController::ensureFileParentId(Topic topic) {
    const QString signedIn = uid();
    if (!topic_selection::ownsTopic(topic, signedIn) || !topic.id) co_return std::nullopt;
    QPointer self(this);
    auto opening = database();
    SQLite::Database *db = co_await std::move(opening);
    // `self` is tested first because the controller may be destroyed during the wait, and uid()
    // reads its members.
    if (!self || !db || uid() != signedIn) co_return std::nullopt;

    std::optional<StoredIds> ids = readIds(*db, *topic.id, signedIn);
    if (!ids || ids->sharedByOther) co_return std::nullopt;
    // The cloud id wins over the sync id when the row has both.
    std::optional<QString> parent = ids->firestoreId ? ids->firestoreId : ids->syncDocId;
    if (!parent) {
        // Guarded: an id the upload stored meanwhile stays, and the re-read returns it.
        SQLite::Statement reserve(*db, "UPDATE topics SET sync_doc_id = ? WHERE id = ? AND user_id = ? AND "
                                       "(sync_doc_id IS NULL OR sync_doc_id = '') AND (firestore_id IS NULL OR firestore_id = '')");
        reserve.bind(1, topic_selection::mintSyncId().toStdString());
        reserve.bind(2, static_cast<int64_t>(*topic.id));
        reserve.bind(3, signedIn.toStdString());
        reserve.exec();
        // The update may have matched no row, so the ids are read again instead of returning the
        // minted value.
        ids = readIds(*db, *topic.id, signedIn);
        if (!ids || uid() != signedIn) co_return std::nullopt;
        parent = ids->firestoreId ? ids->firestoreId : ids->syncDocId;
    }
    if (!parent) co_return std::nullopt;
    for (const Topic &entry : list_->topics()) {
        if (entry.id != topic.id || entry.userId != topic.userId) continue;
        Topic updated = entry;
        // Only the sync id is copied to the listed entry; its other fields stay as the list had
        // them.
        updated.syncDocId = ids->syncDocId;
        list_->replace(updated);
        // The loop ends right after the replacement, so it never goes on iterating a list that was
        // just changed.
        break;
    }
    co_return parent;
}
