// Remote import stages: text from outside is appended beyond the visible window and switched in by
// one flip, so nothing half-imported is ever visible.
#include "features/attachments/attachment_store_internal.h"

using namespace attachment_sql;

namespace {

// Imports a remote attachment's chunks in three steps: beginRemoteStage fixes the base ordinal,
// appendRemoteStage numbers chunks on from the end, and flipRemote moves the visible window over
// them along with the remote's columns. stages_ holds the base by user and attachment id, and a
// flip must name that same base. mayApply runs again inside the transaction of each step, because
// the local row, the fences or the caller's isCurrent may have changed in between.
// releaseRemoteStage ends a stage whether or not it was flipped: it trims chunks outside the
// window and removes a placeholder row that was never filled. The remaining methods release stages
// in bulk or make a local row give way to a remote one.
struct StageInvalidated : std::runtime_error {
    StageInvalidated() : std::runtime_error("Attachment stage is no longer current") {}
};

// The SQL counterpart of isStageOwner, for a row that exists only to carry a first import. Its
// parameters are user, id and status, in that order. The window [0, 0) shows no chunk, and
// updated_at 0 lets a remote version with any later time pass mayApply.
constexpr const char *kStageOwner =
    "user_id = ? AND id = ? AND status = ? AND local_path IS NULL AND dirty = 0 AND updated_at = 0 AND visible_from = 0 AND visible_to = 0";

// The window is half-open: with [40, 55), ordinals 39 and 55 match and 40 to 54 do not. A NULL
// visible_to means there is no window, so nothing matches and all chunks stay. A stage owner's [0,
// 0) matches every ordinal from 0 up.
constexpr const char *kOutsideWindow =
    "EXISTS (SELECT 1 FROM attachments a WHERE a.user_id = attachment_chunks.user_id AND a.id = attachment_chunks.attachment_id AND "
    "a.visible_to IS NOT NULL AND (ordinal < a.visible_from OR ordinal >= a.visible_to))";

bool isStageOwner(const ContextAttachment &row) {
    return row.status == AttachmentStatus::queued && !row.localPath && !row.dirty && !row.tombstone && row.updatedAt == 0 &&
           row.visibleFrom == 0 && row.visibleTo == 0;
}

qint64 countIn(SQLite::Database &d, const QString &uid, const QString &id, qint64 from, qint64 to) {
    SQLite::Statement q(d, "SELECT COUNT(*) n FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? AND ordinal >= ? AND ordinal < ?");
    q.bind(1, std8(uid));
    q.bind(2, std8(id));
    q.bind(3, static_cast<int64_t>(from));
    q.bind(4, static_cast<int64_t>(to));
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// MIN over no rows still yields one row, holding NULL, so an attachment without chunks gives
// nullopt and not 0.
std::optional<qint64> smallestOrdinal(SQLite::Database &d, const QString &uid, const QString &id) {
    SQLite::Statement q(d, "SELECT MIN(ordinal) FROM attachment_chunks WHERE user_id = ? AND attachment_id = ?");
    q.bind(1, std8(uid));
    q.bind(2, std8(id));
    q.executeStep();
    if (q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

}  // namespace

// Local changes win: a tombstoned or dirty local row refuses the remote, as does a different
// parent or a newer local time. Equal times pass, so the same version can be applied again. With
// no local row the remote passes once its user, its fences and its parent allow it.
bool AttachmentStore::mayApply(SQLite::Database &d, const QString &uid, const ContextAttachment &remote, const IsCurrent &isCurrent) const {
    if (!isCurrent()) return false;
    if (remote.userId != uid || remote.tombstone || remote.status == AttachmentStatus::deleted) return false;
    if (userFenced(uid) || attachmentFenced(uid, remote.id) || isParentFenced(uid, remote.parentKind, remote.parentId)) return false;
    // A session's attachments may arrive before the session row does.
    if (remote.parentKind != AttachmentParentKind::session && !parentAliveIn(d, uid, remote.parentKind, remote.parentId)) return false;
    const std::optional<ContextAttachment> local = getIn(d, uid, remote.id);
    if (!isCurrent()) return false;
    if (!local) return true;
    return !local->tombstone && !local->dirty && local->parentKind == remote.parentKind && local->parentId == remote.parentId &&
           local->updatedAt <= remote.updatedAt;
}

// Returns the base ordinal, which the caller later hands to flipRemote as `from`, or nullopt when
// the remote may not be applied.
QCoro::Task<std::optional<qint64>> AttachmentStore::beginRemoteStage(QString uid, ContextAttachment remote, IsCurrent isCurrent) {
    co_return logged(QStringLiteral("beginRemoteStage"), [&] {
        return transaction([&](SQLite::Database &d) -> std::optional<qint64> {
            if (!mayApply(d, uid, remote, isCurrent)) return std::nullopt;
            const std::optional<ContextAttachment> local = getIn(d, uid, remote.id);
            if (!local) {
                // A new attachment first gets a placeholder that isStageOwner recognises, so an
                // import that never finishes can be found and deleted later.
                ContextAttachment owner = remote.copyWith(false, {.clearLocalPath = true, .status = AttachmentStatus::queued, .updatedAt = 0});
                owner.visibleFrom = 0;
                owner.visibleTo = 0;
                insertRowIn(d, owner);
            } else if (!local->visibleTo) {
                // A row without a window would show appended chunks at once, so its window is
                // first pinned to what it holds now. With chunks 0 to 11 and a next ordinal of 12
                // it becomes [0, 12), and staged chunks start at 12.
                const std::optional<qint64> first = smallestOrdinal(d, uid, remote.id);
                SQLite::Statement q(d, "UPDATE attachments SET visible_from = ?, visible_to = ? WHERE user_id = ? AND id = ?");
                q.bind(1, static_cast<int64_t>(first.value_or(0)));
                q.bind(2, static_cast<int64_t>(nextOrdinal(d, uid, remote.id)));
                q.bind(3, std8(uid));
                q.bind(4, std8(remote.id));
                q.exec();
            }
            // Leftovers of an earlier stage lie below this base, so they stay outside the window a
            // flip of this stage sets. Beginning again replaces the recorded base, and a flip with
            // a different one is refused.
            const qint64 base = nextOrdinal(d, uid, remote.id);
            stages_[{uid, remote.id}] = base;
            return base;
        });
    });
}

// Batches must come in reading order, since position alone decides the ordinals. An oversized
// batch, or one with a chunk of another user or attachment, is refused whole before the database
// is touched.
QCoro::Task<bool> AttachmentStore::appendRemoteStage(QString uid, ContextAttachment remote, QList<AttachmentChunk> chunks, IsCurrent isCurrent) {
    if (chunks.size() > kChunkBatch) co_return false;
    for (const AttachmentChunk &c : chunks)
        if (c.userId != uid || c.attachmentId != remote.id) co_return false;
    co_return logged(QStringLiteral("appendRemoteStage"), [&] {
        return transaction([&](SQLite::Database &d) {
            if (!mayApply(d, uid, remote, isCurrent)) return false;
            const std::optional<ContextAttachment> local = getIn(d, uid, remote.id);
            // Without a window the new chunks would be visible immediately, so a row lacking
            // visibleTo is refused.
            if (!local || !local->visibleTo || !hasOpenStage(uid, remote.id)) return false;
            qint64 next = nextOrdinal(d, uid, remote.id);
            if (!isCurrent()) return false;
            QList<AttachmentChunk> numbered = chunks;
            // The ordinals the chunks came with are overwritten: if the next is 12, three chunks
            // become 12, 13 and 14.
            for (AttachmentChunk &c : numbered) c.ordinal = next++;
            insertChunks(d, numbered);
            return true;
        });
    });
}

// Takes the staged range [from, to) and returns false, with nothing written, if any check up to
// the vector copy fails. An empty range passes, for an attachment without text.
QCoro::Task<bool> AttachmentStore::flipRemote(QString uid, ContextAttachment remote, qint64 from, qint64 to, IsCurrent isCurrent,
                                              bool reuseVectors) {
    const bool flipped = logged(QStringLiteral("flipRemote"), [&] {
        return transaction([&](SQLite::Database &d) {
            if (from < 0 || from > to) return false;
            if (!mayApply(d, uid, remote, isCurrent)) return false;
            const std::optional<ContextAttachment> local = getIn(d, uid, remote.id);
            if (!local) return false;
            const auto stage = stages_.find({uid, remote.id});
            if (stage == stages_.end() || stage->second != from) return false;
            // Together these two checks prove the stage complete: nothing lies beyond `to`, and no
            // ordinal is missing. For [12, 15) the next ordinal must be 15 and the count 3.
            if (nextOrdinal(d, uid, remote.id) != to) return false;
            if (countIn(d, uid, remote.id, from, to) != to - from) return false;
            if (!isCurrent()) return false;
            if (reuseVectors && activeProfile_) {
                const quint64 generation = profileGeneration_;
                const EmbeddingProfile profile = *activeProfile_;
                // Vectors are matched by input hash and not by ordinal, so a passage whose name
                // and text are unchanged keeps its vector even though its chunk has a new ordinal.
                // Chunks without a match are left without a vector here.
                const std::map<QString, QuantizedEmbedding> byHash = reusableVectors(d, uid, remote.id, profile, generation, isCurrent);
                SQLite::Statement write(d, "INSERT OR REPLACE INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, input_hash, "
                                           "vector, scale, failure_kind, dirty) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)");
                // The query asks for ordinals above the cursor, so starting one below `from`
                // includes the first staged chunk.
                qint64 cursor = from - 1;
                for (;;) {
                    SQLite::Statement q(d, "SELECT * FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? AND ordinal > ? AND ordinal < ? "
                                           "ORDER BY ordinal LIMIT 100");
                    q.bind(1, std8(uid));
                    q.bind(2, std8(remote.id));
                    q.bind(3, static_cast<int64_t>(cursor));
                    q.bind(4, static_cast<int64_t>(to));
                    QList<AttachmentChunk> staged;
                    while (q.executeStep()) staged.push_back(AttachmentChunk::fromRow(q));
                    if (staged.isEmpty()) break;
                    for (const AttachmentChunk &c : staged) {
                        const QString hash = profile.inputHash(remote.displayName, c.text);
                        const auto found = byHash.find(hash);
                        if (found == byHash.end()) continue;
                        // SQLite refuses new bindings on a statement that has been stepped and not
                        // reset.
                        write.reset();
                        write.bind(1, std8(uid));
                        write.bind(2, std8(remote.id));
                        write.bind(3, static_cast<int64_t>(c.ordinal));
                        write.bind(4, std8(profile.tag()));
                        write.bind(5, std8(hash));
                        write.bind(6, found->second.vector().constData(), int(found->second.vector().size()));
                        write.bind(7, found->second.scale());
                        write.bind(8, remote.ownerScope == AttachmentOwnerScope::user ? 1 : 0);
                        write.exec();
                    }
                    cursor = staged.back().ordinal;
                }
                // Vectors may have been written by now, so a stage or profile that changed
                // meanwhile leaves by exception, not by the plain false used before any write.
                if (!isCurrent() || profileGeneration_ != generation) throw StageInvalidated();
            }
            ContextAttachment row = remote.copyWith(false);
            // The path of the local file is kept from the local row, so applying the remote does
            // not lose it.
            row.localPath = local->localPath;
            // Moving the window is the switch itself. The old chunks remain in the table, outside
            // the window, until a trim.
            row.visibleFrom = from;
            row.visibleTo = to;
            insertRowIn(d, row, true);
            if (!isCurrent()) throw StageInvalidated();
            return true;
        });
    });
    // Sent after the transaction has ended, and only for a flip that took place.
    if (flipped) notify(uid, remote.parentId);
    co_return flipped;
}

void AttachmentStore::trimSync(const QString &uid, const QString &id) { deleteChunkBatches(uid, id, QString::fromLatin1(kOutsideWindow)); }

QCoro::Task<void> AttachmentStore::trimOutsideWindow(QString uid, QString id) {
    logged(QStringLiteral("trimOutsideWindow"), [&] { trimSync(uid, id); });
    co_return;
}

// Fits both a finished and an abandoned import. After a flip it removes the replaced chunks;
// without one it removes the staged chunks and leaves the old window as it was.
QCoro::Task<void> AttachmentStore::releaseRemoteStage(QString uid, QString id) {
    logged(QStringLiteral("releaseRemoteStage"), [&] {
        // Erased first, so a later flip finds no base and is refused.
        stages_.erase({uid, id});
        trimSync(uid, id);
        const std::optional<ContextAttachment> row = getIn(db(), uid, id);
        if (!row || !isStageOwner(*row)) return;
        // Chunks go before their row: if this stops halfway, the owner row is still there for
        // deleteAbandonedStageOwners to find.
        deleteChunkBatches(uid, id);
        transaction([&](SQLite::Database &d) {
            // The conditions are tested again in the DELETE, so a row that stopped being a mere
            // stage owner since it was read is kept.
            SQLite::Statement q(d, std::string("DELETE FROM attachments WHERE ") + kStageOwner);
            q.bind(1, std8(uid));
            q.bind(2, std8(id));
            q.bind(3, "queued");
            q.exec();
        });
    });
    co_return;
}

// Covers all of the user's org attachments, not just stage owners, and stops between two releases
// once isCurrent fails.
QCoro::Task<void> AttachmentStore::releaseOrgStages(QString uid, IsCurrent isCurrent) {
    QPointer self(this);
    QString cursor;
    for (;;) {
        QStringList ids;
        {
            // Pages by id and not by offset, because a release may delete rows and an offset would
            // then skip some. 450 ids are read as 200, 200 and 50, and the short page ends the
            // loop.
            SQLite::Statement q(db(), "SELECT id FROM attachments WHERE user_id = ? AND owner_scope = 'org' AND id > ? ORDER BY id LIMIT 200");
            q.bind(1, std8(uid));
            q.bind(2, std8(cursor));
            while (q.executeStep()) ids << QString::fromStdString(q.getColumn(0).getString());
        }
        for (const QString &id : ids) {
            // The store may be destroyed while a release is awaited, so the pointer is checked
            // before each use in this loop.
            if (!self || !isCurrent()) co_return;
            QCoro::Task<void> releasing = releaseRemoteStage(uid, id);
            co_await std::move(releasing);
        }
        if (ids.size() < 200) co_return;
        cursor = ids.back();
    }
}

QCoro::Task<void> AttachmentStore::deleteAbandonedStageOwners(QString uid) {
    QPointer self(this);
    try {
        for (;;) {
            QStringList ids;
            {
                // No cursor is needed, since each release deletes its row and the same query then
                // finds the next ones. This relies on the conditions agreeing with isStageOwner: a
                // row found here but kept by the release would be returned again.
                SQLite::Statement q(db(), "SELECT id FROM attachments WHERE user_id = ? AND status = 'queued' AND tombstone = 0 AND local_path IS NULL "
                                          "AND dirty = 0 AND updated_at = 0 AND visible_from = 0 AND visible_to = 0 LIMIT 200");
                q.bind(1, std8(uid));
                while (q.executeStep()) ids << QString::fromStdString(q.getColumn(0).getString());
            }
            for (const QString &id : ids) {
                if (!self) co_return;
                QCoro::Task<void> releasing = releaseRemoteStage(uid, id);
                co_await std::move(releasing);
            }
            if (ids.size() < 200) break;
        }
    } catch (...) {
        logAttachmentFailure(QStringLiteral("deleteAbandonedStageOwners"), std::current_exception());
        throw;
    }
}

// Clears the local claim so that mayApply accepts the remote version; content and window are
// untouched.
QCoro::Task<bool> AttachmentStore::yieldRefinementToRemote(QString uid, QString id, qint64 updatedAt) {
    std::optional<QString> parentId;
    const bool yielded = logged(QStringLiteral("yieldRefinementToRemote"), [&] {
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            // Changes the row only if it still has the time the caller saw. Called with 500 on a
            // row since saved at 501, it updates nothing and returns false.
            SQLite::Statement q(d, "UPDATE attachments SET dirty = 0, updated_at = 0 WHERE user_id = ? AND id = ? AND dirty IN (0,2) AND "
                                   "updated_at = ? AND tombstone = 0");
            q.bind(1, std8(uid));
            q.bind(2, std8(id));
            q.bind(3, static_cast<int64_t>(updatedAt));
            const bool changed = q.exec() == 1;
            if (changed && row) parentId = row->parentId;
            return changed;
        });
    });
    if (yielded && parentId) notify(uid, *parentId);
    co_return yielded;
}
