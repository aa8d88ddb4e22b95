// Tombstones, fences and purges; parent liveness; the dirty listing and its compare-and-set.
#include "features/attachments/attachment_store_internal.h"

using namespace attachment_sql;

// Hides attachments through in-memory fences, then removes or tombstones their stored data in
// SQLite. The deleting coroutines set a fence for the user, parent or attachment and send a
// notification before they write, so a fence check already says no while rows still exist.
// Tombstoning keeps a dirty row that the dirty listing can pick up, whereas purging removes the
// row itself. Chunks go in batches and vectors are cleared after them. The captured source check
// at the end joins both halves: stored rows are compared once, and fences are consulted again on
// each call.
bool AttachmentStore::isParentFenced(const QString &uid, AttachmentParentKind kind, const QString &parentId) const {
    return userFenced(uid) || fencedParents_.count({uid, kind, parentId}) > 0;
}

// Lifts only the fences named here. Purging a parent also fences each attachment it purges, so
// those ids must be passed in or they stay fenced after the parent is allowed again. A fence on
// the whole user is untouched and still makes isParentFenced return true.
void AttachmentStore::allowOrgContext(const QString &uid, const QString &contextId, const QStringList &attachmentIds) {
    fencedParents_.erase({uid, AttachmentParentKind::orgContext, contextId});
    for (const QString &id : attachmentIds) fencedAttachments_.erase({uid, id});
}

bool AttachmentStore::parentAliveIn(SQLite::Database &d, const QString &uid, AttachmentParentKind kind, const QString &parentId) const {
    // The fence wins over the database, so a parent under deletion counts as dead even while its
    // record is still stored.
    if (isParentFenced(uid, kind, parentId)) return false;
    std::unique_ptr<SQLite::Statement> q;
    switch (kind) {
    case AttachmentParentKind::orgContext:
        q = std::make_unique<SQLite::Statement>(d, "SELECT 1 FROM org_context_records WHERE user_id = ? AND context_id = ? LIMIT 1");
        break;
    case AttachmentParentKind::context:
        // A context record that is kept but has deleted_at set counts as dead.
        q = std::make_unique<SQLite::Statement>(
            d, "SELECT 1 FROM personalization_records WHERE user_id = ? AND kind = 'context' AND record_id = ? AND deleted_at IS NULL LIMIT 1");
        break;
    case AttachmentParentKind::topic:
        // The id may match either column. A topic with is_shared NULL or 0 passes, but a shared
        // one passes only for its owner: with is_shared = 1 and another user's owner_id, the
        // parent is not alive for this uid.
        q = std::make_unique<SQLite::Statement>(d, "SELECT 1 FROM topics WHERE user_id = ? AND (firestore_id = ? OR sync_doc_id = ?) AND "
                                                   "(COALESCE(is_shared, 0) = 0 OR owner_id = ?) LIMIT 1");
        q->bind(3, std8(parentId));
        q->bind(4, std8(uid));
        break;
    case AttachmentParentKind::session:
        q = std::make_unique<SQLite::Statement>(d, "SELECT 1 FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
        break;
    }
    // Every query above puts the user first and the parent id second, so these two binds serve all
    // the kinds. A new query must keep that order.
    q->bind(1, std8(uid));
    q->bind(2, std8(parentId));
    return q->executeStep();
}

QCoro::Task<bool> AttachmentStore::parentAlive(QString uid, AttachmentParentKind kind, QString parentId) {
    co_return logged(QStringLiteral("parentAlive"), [&] { return parentAliveIn(db(), uid, kind, parentId); });
}

// Works by case. A missing row is inserted as a tombstone when an original is supplied, a live row
// is flagged, and an existing tombstone keeps its timestamp. With neither row nor original nothing
// is written and the result is empty. Only the first batch of chunks goes in this transaction;
// markTombstone deletes the rest.
void AttachmentStore::markTombstoneSync(const QString &uid, const QString &id, qint64 at, const std::optional<ContextAttachment> &original,
                                        std::optional<ContextAttachment> &result) {
    result = transaction([&](SQLite::Database &d) {
        const std::optional<ContextAttachment> row = getIn(d, uid, id);
        if (!row && original) {
            ContextAttachment tomb = original->copyWith(true, {.tombstone = true, .updatedAt = at});
            prepareFtsForMutation(d, true);
            insertRowIn(d, tomb);
        } else if (row && !row->tombstone) {
            SQLite::Statement q(d, "UPDATE attachments SET tombstone = 1, dirty = 1, updated_at = ? WHERE user_id = ? AND id = ?");
            // Moves updated_at strictly forward even if the caller's clock is behind: at = 1000 on
            // a row stamped 1500 gives 1501, while at = 2000 gives 2000. A compare-and-set holding
            // the old stamp then cannot match.
            q.bind(1, static_cast<int64_t>(std::max(at, row->updatedAt + 1)));
            q.bind(2, std8(uid));
            q.bind(3, std8(id));
            q.exec();
        }
        deleteChunkBatch(d, uid, id);
        return getIn(d, uid, id);
    });
    afterWrite();
}

QCoro::Task<std::optional<ContextAttachment>> AttachmentStore::markTombstone(QString uid, QString id, qint64 at,
                                                                             std::optional<ContextAttachment> original) {
    // Checked before the fence is set, so a mismatched original leaves no fence and no write
    // behind.
    if (original && (original->userId != uid || original->id != id)) throw std::invalid_argument("Foreign original");
    // The fence goes up before the write and is not taken down if the write throws, so the
    // attachment stays hidden after a failure.
    fencedAttachments_.insert({uid, id});
    if (original) notify(uid, original->parentId);
    else notifyUser(uid);
    std::optional<ContextAttachment> result;
    logged(QStringLiteral("markTombstone"), [&] {
        markTombstoneSync(uid, id, at, original, result);
        deleteChunkBatches(uid, id);
    });
    // Notifies a second time, now that the tombstone is committed, using the parent stored in the
    // row, which may differ from the original's.
    if (result) notify(uid, result->parentId);
    co_return result;
}

// Fences the parent, then pages through its attachments and tombstones each one. One failing
// attachment does not stop the others: the first error is kept and rethrown after the last page,
// while the tombstones already written stay.
QCoro::Task<void> AttachmentStore::fenceAndTombstoneParent(QString uid, AttachmentParentKind kind, QString parentId) {
    QPointer self(this);
    fencedParents_.insert({uid, kind, parentId});
    notify(uid, parentId);
    try {
        transaction([&](SQLite::Database &d) { prepareFtsForMutation(d, true); });
        std::exception_ptr first;
        QString cursor;
        for (;;) {
            QStringList ids;
            {
                // Tombstoned rows remain in the table and still match, so the id cursor is what
                // moves the loop forward. The inner scope ends the statement before any row is
                // updated.
                SQLite::Statement q(db(), "SELECT id FROM attachments WHERE user_id = ? AND parent_kind = ? AND parent_id = ? AND id > ? ORDER BY id LIMIT 200");
                q.bind(1, std8(uid));
                q.bind(2, std8(ContextAttachment::parentKindToDb(kind)));
                q.bind(3, std8(parentId));
                q.bind(4, std8(cursor));
                while (q.executeStep()) ids << QString::fromStdString(q.getColumn(0).getString());
            }
            for (const QString &id : ids) {
                try {
                    QCoro::Task<std::optional<ContextAttachment>> marking = markTombstone(uid, id, now());
                    co_await std::move(marking);
                } catch (...) {
                    if (!first) first = std::current_exception();
                }
                // The store may be destroyed while this coroutine is suspended, so members must
                // not be touched after an await until this check passes.
                if (!self) co_return;
            }
            // A short page is the last one: 450 attachments give pages of 200, 200 and 50. With
            // exactly 400 a third, empty page ends the loop here, before back() would be called on
            // an empty list.
            if (ids.size() < 200) break;
            cursor = ids.back();
        }
        // Rethrowing here skips the vector cleanup below, so that runs only when every attachment
        // was tombstoned.
        if (first) std::rethrow_exception(first);
        purgeOrphanVectors(db(), uid);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("fenceAndTombstoneParent"), std::current_exception());
        throw;
    }
}

QCoro::Task<void> AttachmentStore::fenceAndTombstoneContext(QString uid, QString contextId) {
    QCoro::Task<void> fencing = fenceAndTombstoneParent(uid, AttachmentParentKind::context, contextId);
    co_await std::move(fencing);
}

// Removes the attachment outright, leaving no tombstone. It also works when the row is already
// gone: leftover chunks are still deleted and only the final parent notification is skipped.
QCoro::Task<void> AttachmentStore::purge(QString uid, QString id) {
    fencedAttachments_.insert({uid, id});
    notifyUser(uid);
    std::optional<ContextAttachment> row;
    logged(QStringLiteral("purge"), [&] {
        const bool rowGone = transaction([&](SQLite::Database &d) {
            // Read before the delete because the parent id is needed for the notification
            // afterwards.
            row = getIn(d, uid, id);
            const qint64 deleted = deleteChunkBatch(d, uid, id);
            // A full batch means more chunks may remain, so the row is kept for now. If the work
            // stops midway, the row can still be found by the listings that drive a later purge.
            if (deleted >= kChunkBatch) return false;
            SQLite::Statement q(d, "DELETE FROM attachments WHERE user_id = ? AND id = ?");
            q.bind(1, std8(uid));
            q.bind(2, std8(id));
            q.exec();
            return true;
        });
        afterWrite();
        if (!rowGone) {
            deleteChunkBatches(uid, id);
            transaction([&](SQLite::Database &d) {
                SQLite::Statement q(d, "DELETE FROM attachments WHERE user_id = ? AND id = ?");
                q.bind(1, std8(uid));
                q.bind(2, std8(id));
                q.exec();
            });
        }
        purgeOrphanVectors(db(), uid, id);
    });
    if (row) notify(uid, row->parentId);
    co_return;
}

// Returns the rows as listed before deletion, since they can't be read afterwards. Unlike the
// tombstoning of a parent, the first purge that throws ends the loop and leaves the remaining rows
// stored.
QCoro::Task<QList<ContextAttachment>> AttachmentStore::purgeParent(QString uid, QString contextId) {
    QPointer self(this);
    fencedParents_.insert({uid, AttachmentParentKind::orgContext, contextId});
    notify(uid, contextId);
    try {
        transaction([&](SQLite::Database &d) { prepareFtsForMutation(d, true); });
        QCoro::Task<QList<ContextAttachment>> listing = forParent(uid, AttachmentParentKind::orgContext, contextId, true);
        const QList<ContextAttachment> rows = co_await std::move(listing);
        for (const ContextAttachment &row : rows) {
            if (!self) co_return rows;
            QCoro::Task<void> purging = purge(uid, row.id);
            co_await std::move(purging);
        }
        if (!self) co_return rows;
        purgeOrphanVectors(db(), uid);
        notify(uid, contextId);
        co_return rows;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("purgeParent"), std::current_exception());
        throw;
    }
}

QCoro::Task<void> AttachmentStore::purgeOrgScope(std::optional<QString> uid) {
    QPointer self(this);
    // All keys are gathered and the statement closed first, so no read is open on the table while
    // purge deletes from it. Without a uid the org rows of every user are taken.
    std::vector<std::pair<QString, QString>> keys;
    {
        SQLite::Statement q(db(), std::string("SELECT user_id, id FROM attachments WHERE owner_scope = 'org'") + (uid ? " AND user_id = ?" : ""));
        if (uid) q.bind(1, std8(*uid));
        while (q.executeStep())
            keys.emplace_back(QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString()));
    }
    for (const auto &[user, id] : keys) {
        if (!self) co_return;
        QCoro::Task<void> purging = purge(user, id);
        co_await std::move(purging);
    }
}

QCoro::Task<qint64> AttachmentStore::deleteForUser(QString uid) {
    fencedUsers_.insert(uid);
    notifyUser(uid);
    QSet<QString> parents;
    const qint64 count = logged(QStringLiteral("deleteForUser"), [&] {
        return transaction([&](SQLite::Database &d) -> qint64 {
            {
                // Parent ids must be collected before the deletes below; they are needed for the
                // notifications at the end.
                SQLite::Statement q(d, "SELECT parent_id FROM attachments WHERE user_id = ?");
                q.bind(1, std8(uid));
                while (q.executeStep()) parents.insert(QString::fromStdString(q.getColumn(0).getString()));
            }
            prepareFtsForMutation(d, true);
            ftsWrite(d, [&] {
                SQLite::Statement q(d, "DELETE FROM attachment_chunks_fts WHERE user_id = ?");
                q.bind(1, std8(uid));
                q.exec();
            });
            qint64 rows = 0;
            // The order decides the return value, because rows is overwritten for each table. With
            // 40 chunks, 2 org records and 3 attachments the result is 3, so attachments must stay
            // last.
            for (const char *table : {"attachment_chunks", "org_context_records", "attachments"}) {
                SQLite::Statement q(d, std::string("DELETE FROM ") + table + " WHERE user_id = ?");
                q.bind(1, std8(uid));
                rows = q.exec();
            }
            return rows;
        });
    });
    logged(QStringLiteral("deleteUserVectors"), [&] {
        // Vectors go in separate short transactions after the main delete has committed, so a
        // failure here does not bring the attachments back. The loop stops on a batch smaller than
        // kChunkBatch, so the LIMIT in the query must not be below that constant or it would end
        // early.
        for (;;) {
            const int deleted = transaction([&](SQLite::Database &d) {
                SQLite::Statement q(d, "DELETE FROM attachment_vectors WHERE rowid IN (SELECT rowid FROM attachment_vectors WHERE user_id = ? LIMIT 500)");
                q.bind(1, std8(uid));
                return q.exec();
            });
            if (deleted < kChunkBatch) break;
        }
    });
    for (const QString &parent : parents) notify(uid, parent);
    co_return count;
}

// Hands tombstoned rows to visit page by page until it returns false or no rows are left. Because
// paging goes by id and not by offset, visit may delete the rows it was given without later ones
// being skipped.
QCoro::Task<void> AttachmentStore::tombstonedBatches(QString uid, std::function<bool(const QList<ContextAttachment> &)> visit) {
    QString cursor;
    for (;;) {
        SQLite::Statement q(db(), "SELECT * FROM attachments WHERE user_id = ? AND tombstone = 1 AND id > ? ORDER BY id LIMIT 200");
        q.bind(1, std8(uid));
        q.bind(2, std8(cursor));
        QList<ContextAttachment> page;
        QString last;
        bool any = false;
        while (q.executeStep()) {
            any = true;
            // Taken from the raw column, before parsing, so the cursor also passes rows that
            // fromRow rejects. A page made up only of such rows is not visited, but the scan goes
            // on.
            last = QString::fromStdString(q.getColumn("id").getString());
            if (std::optional<ContextAttachment> row = ContextAttachment::fromRow(q)) page.push_back(std::move(*row));
        }
        if (!any) co_return;
        if (!page.isEmpty() && !visit(page)) co_return;
        cursor = last;
    }
}

QCoro::Task<QStringList> AttachmentStore::orphanContextIds(QString uid) {
    // A parent counts as orphaned when its record is absent or marked deleted. Tombstoned
    // attachments are not filtered out, so their parents can be listed too.
    SQLite::Statement q(db(), "SELECT DISTINCT a.parent_id FROM attachments a WHERE a.user_id = ? AND a.parent_kind = 'context' AND NOT EXISTS "
                              "(SELECT 1 FROM personalization_records p WHERE p.user_id = a.user_id AND p.kind = 'context' AND "
                              "p.record_id = a.parent_id AND p.deleted_at IS NULL)");
    q.bind(1, std8(uid));
    QStringList out;
    while (q.executeStep()) out << QString::fromStdString(q.getColumn(0).getString());
    co_return out;
}

// Lists user-scoped rows only. Tombstones are included, since marking one sets dirty, and this is
// how a deletion shows up among pending changes.
QCoro::Task<QList<ContextAttachment>> AttachmentStore::dirtyRows(QString uid) {
    co_return logged(QStringLiteral("dirtyRows"), [&] {
        SQLite::Statement q(db(), "SELECT * FROM attachments WHERE user_id = ? AND owner_scope = 'user' AND dirty != 0");
        q.bind(1, std8(uid));
        return readRows(q);
    });
}

// Clears the flag only if the row is unchanged since the caller read it. If it was read at
// updated_at 100 and then edited to 101, the condition fails and the newer edit stays dirty. A
// tombstone never matches, so its dirty flag can't be cleared here.
QCoro::Task<bool> AttachmentStore::clearDirtyCas(QString uid, QString id, qint64 updatedAt) {
    // The row update logs a failure under this operation's name itself.
    co_return update(QStringLiteral("clearDirtyCas"), uid, id, {{"dirty", qint64(0)}}, QStringLiteral("updated_at = ? AND tombstone = 0"),
                     {updatedAt});
}

// ---------------------------------------------------------------- passages still current

QCoro::Task<AttachmentSourceChecks::CurrentSources> AttachmentStore::captureCurrentSources(QString userId,
                                                                                          std::vector<ReferencePassage> passages) {
    std::map<SourceKey, ReferencePassage> byKey;
    std::vector<SourceKey> order;
    for (ReferencePassage &p : passages) {
        const SourceKey key{p.attachmentId, p.ordinal};
        // A repeated key keeps its first position but takes the last passage's content: A1, B2, A1
        // gives the order A1, B2 with the text of the second A1.
        if (!byKey.count(key)) order.push_back(key);
        byKey[key] = std::move(p);
    }
    struct Confirmed {
        SourceKey key;
        AttachmentParentKind kind;
        QString parentId;
    };
    std::vector<Confirmed> confirmed;
    logged(QStringLiteral("captureCurrentSources"), [&] {
        // One transaction spans all batches, so 900 keys read as 400, 400 and 100 are checked
        // against the same database state.
        transaction([&](SQLite::Database &d) {
            for (std::size_t start = 0; start < order.size(); start += 400) {
                const std::size_t end = std::min(order.size(), start + 400);
                // The keys as a table joined on the chunks' primary key: one index lookup per key
                // (a chain of ORs would have the chunks scanned and compared against every key).
                // Padded with NULL keys, which match nothing (see paddedLength).
                const qsizetype length = paddedLength(qsizetype(end - start), 400);
                QStringList rows;
                for (qsizetype k = 0; k < length; ++k) rows << QStringLiteral("(?, ?)");
                prepared_statements::ReusedStatement q(
                    d, "WITH wanted(attachment_id, ordinal) AS (VALUES " + std8(rows.join(QLatin1Char(','))) +
                           ") SELECT c.attachment_id, c.ordinal, c.text, a.parent_kind, a.parent_id FROM wanted w CROSS JOIN " + kChunkJoin +
                           " WHERE c.user_id = ? AND c.attachment_id = w.attachment_id AND c.ordinal = w.ordinal AND " + kVisible +
                           " AND a.status IN ('ready','partial','extracting')");
                int i = 1;
                for (std::size_t k = start; k < end; ++k) {
                    q->bind(i++, std8(order[k].first));
                    q->bind(i++, order[k].second);
                }
                // The user id follows all key slots, including the padding. If 3 keys are padded
                // to 4, they fill parameters 1 to 6, 7 and 8 stay NULL, and the user id is 9.
                q->bind(int(2 * length + 1), std8(userId));
                // Each column's UTF-8 decoded straight into its QString, as fromStdString decodes it.
                const auto text = [&q](int i) {
                    const SQLite::Column c = q->getColumn(i);
                    // The text is fetched before its length so that the byte count refers to the
                    // UTF-8 form.
                    const char *bytes = c.getText();
                    return QString::fromUtf8(bytes, c.getBytes());
                };
                while (q->executeStep()) {
                    const SourceKey key{text(0), int(q->getColumn(1).getInt64())};
                    const auto found = byKey.find(key);
                    if (found == byKey.end()) continue;
                    const ReferencePassage &p = found->second;
                    const QString kindText = text(3);
                    const std::optional<AttachmentParentKind> kind = ContextAttachment::parentKindFromDb(kindText);
                    // A passage is confirmed only if its text, parent kind and parent id all equal
                    // what is stored now. One that was edited or moved to another parent is
                    // dropped silently.
                    if (!kind || p.text != text(2) || p.parentKind != kindText || p.parentId != text(4)) continue;
                    confirmed.push_back({key, *kind, p.parentId});
                }
            }
        });
    });
    // Confirmed keys in passage order.
    std::map<SourceKey, const Confirmed *> confirmedByKey;
    // Stores pointers into confirmed, which must not grow from here on. The ordered list copies
    // the values, so the returned callable does not depend on these locals.
    for (const Confirmed &c : confirmed) confirmedByKey.emplace(c.key, &c);
    std::vector<Confirmed> ordered;
    for (const SourceKey &key : order)
        if (const auto found = confirmedByKey.find(key); found != confirmedByKey.end()) ordered.push_back(*found->second);
    QPointer<AttachmentStore> self(this);
    // Each call repeats only the fence checks and runs no query, so a deletion fenced after the
    // capture drops its passages at once, while a later text edit goes unnoticed. If the store has
    // been destroyed, the result is an empty set.
    co_return CurrentSources([self, userId, ordered]() {
        QSet<SourceKey> out;
        if (!self) return out;
        for (const Confirmed &c : ordered) {
            if (self->userFenced(userId) || self->attachmentFenced(userId, c.key.first) || self->isParentFenced(userId, c.kind, c.parentId))
                continue;
            out.insert(c.key);
        }
        return out;
    });
}

