// The vector side of the store: the active embedding profile, candidates for embedding, commits,
// vectors from the cloud, the push listing and its acknowledgement, coverage and the orphan purge;
// the scans of retrieval are in attachment_store_vector_scan.cpp.
#include "features/attachments/attachment_store_internal.h"

#include <QThread>

#include <cstring>

#include <sys/stat.h>

using namespace attachment_sql;

namespace {

// Thrown inside a write transaction when the last currency check fails: the write rolls back.
struct VectorInvalidated {};


// A chunk (alias c) of a usable attachment (alias a), inside the attachment's visible window.
constexpr const char *kUsable =
    "a.tombstone = 0 AND (a.visible_to IS NULL OR (c.ordinal >= a.visible_from AND c.ordinal < a.visible_to)) AND "
    "a.status IN ('ready','partial','extracting') AND " ROZI_PARENT_ALIVE;


// The column order is a contract with VectorRow::read, which picks columns 0 to 17 by number, so a
// column added or moved here must be matched there. The vector join is a LEFT JOIN: a chunk with
// no vector still yields a row, with the six v columns NULL. The text ends in WHERE, so each
// caller must append at least one condition.
constexpr const char *kVectorRowSelect =
    "SELECT c.user_id, c.attachment_id, c.ordinal, c.source, c.locator, c.text, a.parent_kind, a.parent_id, a.display_name, "
    "a.created_at, a.visible_from, a.owner_scope, v.model_tag, v.input_hash, v.vector, v.scale, v.failure_kind, v.dirty "
    "FROM attachment_chunks c JOIN attachments a ON a.user_id = c.user_id AND a.id = c.attachment_id "
    "LEFT JOIN attachment_vectors v ON v.user_id = c.user_id AND v.attachment_id = c.attachment_id AND v.ordinal = c.ordinal WHERE ";

}  // namespace

// One chunk with the attachment fields that decide its embedding, plus whatever vector row is
// stored for it. The optionals stay empty when there is no vector row, so a chunk not yet embedded
// and one with a damaged vector pass through the same code.
struct AttachmentStore::VectorRow {
    AttachmentChunk chunk;
    QString parentKindText;
    QString parentId;
    QString displayName;
    qint64 createdAt = 0;
    qint64 visibleFrom = 0;
    QString ownerScope;
    std::optional<QString> modelTag;
    std::optional<QString> inputHash;
    std::optional<QByteArray> vector;  // set only for a BLOB
    std::optional<double> scale;
    // Set when failure_kind is not NULL. Such a row never decodes, so embeddingCandidates offers
    // its chunk again.
    bool hasFailure = false;
    qint64 dirty = 0;

    // Expects a statement built from kVectorRowSelect and already stepped onto a row. It throws
    // AttachmentRowError for a chunk source it cannot name, which ends the caller's scan rather
    // than skipping the row.
    static VectorRow read(SQLite::Statement &q) {
        VectorRow r;
        r.chunk.userId = QString::fromStdString(q.getColumn(0).getString());
        r.chunk.attachmentId = QString::fromStdString(q.getColumn(1).getString());
        r.chunk.ordinal = q.getColumn(2).getInt64();
        const std::optional<ChunkSource> source = chunkSourceFromName(QString::fromStdString(q.getColumn(3).getString()));
        if (!source) throw AttachmentRowError("Unknown chunk source (attachment " + r.chunk.attachmentId.toStdString() + ")");
        r.chunk.source = *source;
        r.chunk.locator = QString::fromStdString(q.getColumn(4).getString());
        r.chunk.text = QString::fromStdString(q.getColumn(5).getString());
        r.parentKindText = QString::fromStdString(q.getColumn(6).getString());
        r.parentId = QString::fromStdString(q.getColumn(7).getString());
        r.displayName = QString::fromStdString(q.getColumn(8).getString());
        r.createdAt = q.getColumn(9).getInt64();
        // A NULL visible_from counts as a window that starts at 0, the same reading applyVectors
        // gets from COALESCE in SQL.
        r.visibleFrom = q.getColumn(10).isNull() ? 0 : q.getColumn(10).getInt64();
        r.ownerScope = QString::fromStdString(q.getColumn(11).getString());
        if (!q.getColumn(12).isNull()) r.modelTag = QString::fromStdString(q.getColumn(12).getString());
        if (!q.getColumn(13).isNull()) r.inputHash = QString::fromStdString(q.getColumn(13).getString());
        // A value of another storage type leaves `vector` unset, so decoded() reports no vector
        // instead of interpreting foreign bytes.
        if (q.getColumn(14).isBlob())
            r.vector = QByteArray(static_cast<const char *>(q.getColumn(14).getBlob()), q.getColumn(14).getBytes());
        if (!q.getColumn(15).isNull()) r.scale = q.getColumn(15).getDouble();
        r.hasFailure = !q.getColumn(16).isNull();
        r.dirty = q.getColumn(17).isNull() ? 0 : q.getColumn(17).getInt64();
        return r;
    }

    // The candidate this row makes under a profile; a parent kind that does not read back fails.
    // Without `withHash` the input hash stays empty, for a caller that proves it later.
    AttachmentVectorCandidate candidate(const EmbeddingProfile &profile, quint64 generation, bool withHash = true) const {
        const std::optional<AttachmentParentKind> kind = ContextAttachment::parentKindFromDb(parentKindText);
        if (!kind) throw AttachmentRowError("Unknown parent kind (attachment " + chunk.attachmentId.toStdString() + ")");
        // The profile and the generation are stored in the candidate itself, so a check made much
        // later can tell whether the profile has been activated anew since this row was read.
        return AttachmentVectorCandidate{chunk, *kind, parentId, displayName, createdAt, profile, generation,
                                         withHash ? profile.inputHash(displayName, chunk.text) : QString()};
    }

    // The stored vector under `profile`, or none when the row holds no readable vector.
    std::optional<QuantizedEmbedding> decoded(const EmbeddingProfile &profile) const {
        // A recorded failure, or a missing tag, vector or scale, means there is nothing to decode.
        if (hasFailure || !vector || !modelTag || !scale) return std::nullopt;
        // A stored value that breaks the embedding format counts as absent. One bad row therefore
        // does not stop a scan, and its chunk can be embedded again and overwritten.
        try {
            return QuantizedEmbedding::fromStored(*modelTag, *vector, *scale, profile);
        } catch (const EmbeddingFormatError &) {
            return std::nullopt;
        }
    }

    // Compares what the embedding and its record depend on: text, source, locator, display name
    // and parent. User, attachment and ordinal are left out because the callers have already
    // looked the row up by those three.
    bool sameSource(const AttachmentVectorCandidate &c) const {
        return chunk.text == c.chunk.text && chunk.source == c.chunk.source && chunk.locator == c.chunk.locator &&
               displayName == c.displayName && parentId == c.parentId && parentKindText == ContextAttachment::parentKindToDb(c.parentKind);
    }
};

// The generation grows on each call, even when the same profile is set again or none is given.
// Candidates taken before the call then fail candidateCurrent, so work in flight cannot be
// committed across a switch. Stored vectors are not touched here.
void AttachmentStore::activateEmbeddingProfile(std::optional<EmbeddingProfile> profile) {
    ++profileGeneration_;
    activeProfile_ = std::move(profile);
}

// The part of the currency check that runs no SQL of its own, cheap enough to repeat around each
// read and write. An empty `isCurrent` counts as agreement. The rest needs the same generation, an
// active profile with the candidate's tag, and no fence on the user, the attachment or the parent.
bool AttachmentStore::candidateCurrent(const AttachmentVectorCandidate &c, const IsCurrent &isCurrent) const {
    if (isCurrent && !isCurrent()) return false;
    if (profileGeneration_ != c.profileGeneration || !activeProfile_ || activeProfile_->tag() != c.profile.tag()) return false;
    const QString &uid = c.chunk.userId;
    return !userFenced(uid) && !attachmentFenced(uid, c.chunk.attachmentId) && !isParentFenced(uid, c.parentKind, c.parentId);
}

// Adds the stored side to candidateCurrent: the chunk must still exist, be usable and have the
// same source fields. It writes nothing, so a false result needs no rollback.
bool AttachmentStore::sourceMatches(SQLite::Database &d, const AttachmentVectorCandidate &c, const IsCurrent &isCurrent) const {
    if (!candidateCurrent(c, isCurrent)) return false;
    SQLite::Statement q(d, std::string(kVectorRowSelect) + "c.user_id = ? AND c.attachment_id = ? AND c.ordinal = ? AND " + kUsable + " LIMIT 1");
    q.bind(1, std8(c.chunk.userId));
    q.bind(2, std8(c.chunk.attachmentId));
    q.bind(3, static_cast<int64_t>(c.chunk.ordinal));
    if (!q.executeStep()) return false;
    const VectorRow row = VectorRow::read(q);
    // Asked again after the read, because the caller's condition, a fence or the profile may have
    // changed while the query ran.
    if (!candidateCurrent(c, isCurrent)) return false;
    return row.sameSource(c);
}

// Looks up many chunks of one user with a single query and returns those that are still usable; a
// key missing from the map is gone, hidden or otherwise unusable. Pass at most 100 keys: LIMIT 100
// would silently drop the rest. Both callers keep to that bound.
std::map<AttachmentStore::ChunkKey, AttachmentStore::VectorRow> AttachmentStore::currentVectorRows(SQLite::Database &d, const QString &uid,
                                                                                                  const std::vector<ChunkKey> &keys) const {
    std::map<ChunkKey, VectorRow> out;
    if (keys.empty()) return out;
    QStringList terms;
    // Each key adds two placeholders after the one for the user, so 100 keys make 201 bound
    // values. The binding loop below has to follow the same order.
    for (std::size_t i = 0; i < keys.size(); ++i) terms << QStringLiteral("(c.attachment_id = ? AND c.ordinal = ?)");
    SQLite::Statement q(d, std::string(kVectorRowSelect) + "c.user_id = ? AND (" + std8(terms.join(QStringLiteral(" OR "))) + ") AND " + kUsable +
                               " LIMIT 100");
    int i = 1;
    q.bind(i++, std8(uid));
    for (const ChunkKey &k : keys) {
        q.bind(i++, std8(k.first));
        q.bind(i++, static_cast<int64_t>(k.second));
    }
    while (q.executeStep()) {
        VectorRow row = VectorRow::read(q);
        out.emplace(ChunkKey{row.chunk.attachmentId, row.chunk.ordinal}, std::move(row));
    }
    return out;
}

// Turns a row into a record for the given profile, or gives none when the row is fenced, belongs
// to an old generation, has no readable vector or was embedded from other text. The candidate is
// built without its hash and receives it only once the cheaper checks have passed.
std::optional<AttachmentVectorRecord> AttachmentStore::recordOf(const VectorRow &row, const EmbeddingProfile &profile, quint64 generation) const {
    AttachmentVectorCandidate c = row.candidate(profile, generation, false);
    if (!candidateCurrent(c, {}) || !row.inputHash) return std::nullopt;
    // The input hash is the dearest check, so it comes last: only for a readable vector.
    const std::optional<QuantizedEmbedding> vector = row.decoded(profile);
    if (!vector) return std::nullopt;
    c.inputHash = profile.inputHash(row.displayName, row.chunk.text);
    if (*row.inputHash != c.inputHash) return std::nullopt;
    // The fourth field is the position inside the visible window, not the stored ordinal. With
    // visible_from 10, the chunk at ordinal 12 is recorded as 2; applyVectors adds visible_from
    // back to find the chunk again.
    return AttachmentVectorRecord{row.chunk.userId, row.chunk.attachmentId, row.chunk.ordinal, row.chunk.ordinal - row.visibleFrom,
                                  c.parentKind, c.parentId, c.inputHash, *vector, generation};
}

// Collects the valid vectors of one attachment by input hash instead of ordinal, so a caller can
// match them to chunks that have moved but kept their text and display name. Chunks with equal
// hashes share one entry, the first by ordinal.
std::map<QString, QuantizedEmbedding> AttachmentStore::reusableVectors(SQLite::Database &d, const QString &uid, const QString &id,
                                                                      const EmbeddingProfile &profile, quint64 generation,
                                                                      const IsCurrent &isCurrent) const {
    std::map<QString, QuantizedEmbedding> out;
    // Starting below 0 lets the strict `ordinal > ?` include ordinal 0.
    qint64 after = -1;
    for (;;) {
        SQLite::Statement q(d, std::string(kVectorRowSelect) + "c.user_id = ? AND c.attachment_id = ? AND c.ordinal > ? AND " + kUsable +
                                   " ORDER BY c.ordinal LIMIT 100");
        q.bind(1, std8(uid));
        q.bind(2, std8(id));
        q.bind(3, static_cast<int64_t>(after));
        std::vector<VectorRow> page;
        while (q.executeStep()) page.push_back(VectorRow::read(q));
        if (page.empty()) return out;
        for (const VectorRow &row : page) {
            const AttachmentVectorCandidate c = row.candidate(profile, generation);
            // The hash is recomputed from the current name and text. A row without a stored hash
            // compares unequal and is skipped too.
            if (!candidateCurrent(c, isCurrent) || row.inputHash != c.inputHash) continue;
            if (std::optional<QuantizedEmbedding> vector = row.decoded(profile)) out.emplace(c.inputHash, *vector);
        }
        // Moves past the whole page, including rows that gave no vector; otherwise a page of
        // rejected rows would be read forever. The loop ends on an empty page.
        after = page.back().chunk.ordinal;
    }
}

// Returns up to 100 usable chunks that have no valid vector under `modelTag`, newest attachments
// first, continuing after `cursor` when there is one. It goes through as many pages as it needs,
// because chunks already embedded are filtered out in code, and then reads the chosen chunks once
// more before handing them out.
QCoro::Task<std::vector<AttachmentVectorCandidate>> AttachmentStore::embeddingCandidates(QString uid, QString modelTag,
                                                                                         std::optional<CandidateCursor> cursor) {
    co_return vectorWrapped(QStringLiteral("embeddingCandidates"), [&]() -> std::vector<AttachmentVectorCandidate> {
        const quint64 generation = profileGeneration_;
        // Works on a copy, so that all hashes in this call come from one profile; the generation
        // taken just before shows whether the active one has been replaced meanwhile.
        const std::optional<EmbeddingProfile> profile = activeProfile_;
        if (!profile || profile->tag() != modelTag || userFenced(uid)) return {};
        std::vector<AttachmentVectorCandidate> collected;
        for (;;) {
            std::string sql = std::string(kVectorRowSelect) + "c.user_id = ? AND " + kUsable;
            // The condition mirrors the mixed sort order: created_at falls while attachment id and
            // ordinal rise. After a cursor of (500, "b", 3) come ordinal 4 of "b", then later ids
            // created at 500, then attachments created before 500.
            if (cursor)
                sql += " AND (a.created_at < ? OR (a.created_at = ? AND (c.attachment_id > ? OR (c.attachment_id = ? AND c.ordinal > ?))))";
            sql += " ORDER BY a.created_at DESC, c.attachment_id, c.ordinal LIMIT 100";
            SQLite::Statement q(db(), sql);
            q.bind(1, std8(uid));
            if (cursor) {
                q.bind(2, static_cast<int64_t>(cursor->createdAt));
                q.bind(3, static_cast<int64_t>(cursor->createdAt));
                q.bind(4, std8(cursor->attachmentId));
                q.bind(5, std8(cursor->attachmentId));
                q.bind(6, static_cast<int64_t>(cursor->ordinal));
            }
            int rows = 0;
            std::vector<VectorRow> page;
            while (q.executeStep()) {
                page.push_back(VectorRow::read(q));
                ++rows;
            }
            // A profile switch during the read gives an empty list rather than candidates that
            // could no longer be committed.
            if (profileGeneration_ != generation || !activeProfile_ || activeProfile_->tag() != modelTag) return {};
            for (const VectorRow &row : page) {
                if (collected.size() >= 100) break;
                AttachmentVectorCandidate c = row.candidate(*profile, generation);
                // The cursor moves for skipped rows as well. If 100 chunks on a page are all
                // embedded, nothing is collected, yet the next query starts after them.
                cursor = CandidateCursor{row.createdAt, row.chunk.attachmentId, row.chunk.ordinal};
                if (!candidateCurrent(c, {})) continue;
                // Tag, hash and decoding must all hold for a chunk to count as done. A vector for
                // an earlier text, for another model or in an unreadable form leaves the chunk a
                // candidate.
                if (row.modelTag == modelTag && row.inputHash == c.inputHash && row.decoded(*profile)) continue;
                collected.push_back(std::move(c));
            }
            // Fewer than 100 rows means the table has no further match; 100 collected is the size
            // limit of the answer.
            if (rows < 100 || collected.size() >= 100) break;
        }
        // The candidates may come from several pages read one after another, so their rows are
        // fetched again in one query and those whose source has changed or vanished are dropped.
        // The result can thus be shorter than what was collected.
        std::vector<ChunkKey> keys;
        for (const auto &c : collected) keys.emplace_back(c.chunk.attachmentId, c.chunk.ordinal);
        const std::map<ChunkKey, VectorRow> current = currentVectorRows(db(), uid, keys);
        std::vector<AttachmentVectorCandidate> out;
        for (auto &c : collected) {
            const auto found = current.find({c.chunk.attachmentId, c.chunk.ordinal});
            if (found != current.end() && candidateCurrent(c, {}) && found->second.sameSource(c)) out.push_back(std::move(c));
        }
        return out;
    });
}

// The same test a commit makes before it writes, offered alone for a caller that wants to know
// whether a candidate still holds.
QCoro::Task<bool> AttachmentStore::evidenceStillCurrent(AttachmentVectorCandidate candidate, IsCurrent isCurrent) {
    co_return vectorWrapped(QStringLiteral("evidenceStillCurrent"), [&] { return sourceMatches(db(), candidate, isCurrent); });
}

// Writes one vector and must be called inside a transaction. It returns false while nothing has
// been written and throws VectorInvalidated once the row is in. The caller has to check that the
// vector's tag fits the candidate's profile, as both commitVector and applyVectors do.
bool AttachmentStore::commitIn(SQLite::Database &d, const AttachmentVectorCandidate &c, const QuantizedEmbedding &vector, bool markDirty,
                               const IsCurrent &isCurrent) {
    if (!sourceMatches(d, c, isCurrent)) return false;
    // The attachment is read for its owner scope, which the candidate does not carry and which
    // decides the dirty flag.
    const std::optional<ContextAttachment> row = getIn(d, c.chunk.userId, c.chunk.attachmentId);
    if (!row) return false;
    // OR REPLACE lets a new vector take the place of an old one for the same chunk, and the
    // literal NULL clears a failure recorded earlier.
    SQLite::Statement q(d, "INSERT OR REPLACE INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, input_hash, vector, scale, "
                           "failure_kind, dirty) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)");
    q.bind(1, std8(c.chunk.userId));
    q.bind(2, std8(c.chunk.attachmentId));
    q.bind(3, static_cast<int64_t>(c.chunk.ordinal));
    q.bind(4, std8(c.profile.tag()));
    q.bind(5, std8(c.inputHash));
    q.bind(6, vector.vector().constData(), int(vector.vector().size()));
    q.bind(7, vector.scale());
    // Only vectors of user-owned attachments are marked for pushing; dirtyVectorPages filters on
    // the same scope.
    q.bind(8, markDirty && row->ownerScope == AttachmentOwnerScope::user ? 1 : 0);
    q.exec();
    // The row is written by now, so a failed check has to leave by exception; returning false
    // would look like the refusals above, which wrote nothing.
    if (!candidateCurrent(c, isCurrent)) throw VectorInvalidated();
    return true;
}

// Stores the result of embedding one candidate. A missing vector, one made by another model or a
// stale candidate is refused before a transaction is opened; commitIn then repeats the currency
// checks under the transaction.
QCoro::Task<bool> AttachmentStore::commitVector(AttachmentVectorCandidate candidate, std::optional<QuantizedEmbedding> vector, bool markDirty,
                                                IsCurrent isCurrent) {
    co_return vectorWrapped(QStringLiteral("commitVector"), [&] {
        if (!candidateCurrent(candidate, isCurrent) || !vector || vector->modelTag() != candidate.profile.tag()) return false;
        try {
            return transaction([&](SQLite::Database &d) { return commitIn(d, candidate, *vector, markDirty, isCurrent); });
        } catch (const VectorInvalidated &) {
            return false;
        }
    });
}

// Stores received vectors, keyed by position in the visible window, and returns how many were
// written. More than 100 entries refuses the whole batch with 0. `isCurrent` is called without a
// test for emptiness, so it must be set. Each entry has its own transaction, so one that is
// rejected does not undo the others.
QCoro::Task<int> AttachmentStore::applyVectors(QString uid, QString attachmentId, VectorEntries entries, IsCurrent isCurrent) {
    co_return vectorWrapped(QStringLiteral("applyVectors"), [&] {
        if (entries.size() > 100 || !activeProfile_ || !isCurrent()) return 0;
        const quint64 generation = profileGeneration_;
        const EmbeddingProfile profile = *activeProfile_;
        int stored = 0;
        for (const auto &[relative, entry] : entries) {
            if (relative < 0) continue;
            // Once the caller's condition or the generation fails, the remaining entries are
            // passed over, while those already stored stay and are counted.
            if (!isCurrent() || profileGeneration_ != generation) continue;
            // The position is turned into an ordinal inside the query, against the window as it is
            // now: with visible_from 40, position 2 means ordinal 42. A position outside the
            // window finds no row.
            SQLite::Statement q(db(), std::string(kVectorRowSelect) +
                                          "c.user_id = ? AND c.attachment_id = ? AND c.ordinal = COALESCE(a.visible_from, 0) + ? AND " + kUsable +
                                          " LIMIT 1");
            q.bind(1, std8(uid));
            q.bind(2, std8(attachmentId));
            q.bind(3, static_cast<int64_t>(relative));
            if (!q.executeStep()) continue;
            const AttachmentVectorCandidate c = VectorRow::read(q).candidate(profile, generation);
            // The hash that came with the entry must equal the one computed from the local name
            // and text. A vector made from different content is therefore ignored, even when its
            // position exists here.
            if (c.inputHash != entry.first || entry.second.modelTag() != activeProfile_->tag()) continue;
            try {
                // Passes false for `markDirty`: these vectors came from the cloud and must not be
                // listed for pushing back.
                if (transaction([&](SQLite::Database &d) { return commitIn(d, c, entry.second, false, isCurrent); })) ++stored;
            } catch (const VectorInvalidated &) {
            }
        }
        return stored;
    });
}

// Lists up to 100 vectors waiting to be pushed, ordered by attachment and ordinal and starting
// after `cursor`. The dirty flags stay set: they are cleared by ackVectors, so a push that fails
// leaves its vectors listed for the next one.
QCoro::Task<std::vector<AttachmentVectorRecord>> AttachmentStore::dirtyVectorPages(QString uid, QString modelTag, std::optional<ChunkKey> cursor) {
    std::vector<AttachmentVectorRecord> collected = vectorWrapped(QStringLiteral("dirtyVectorPages"), [&]() -> std::vector<AttachmentVectorRecord> {
        const quint64 generation = profileGeneration_;
        const std::optional<EmbeddingProfile> profile = activeProfile_;
        if (!profile || profile->tag() != modelTag || userFenced(uid)) return {};
        ChunkKey at = cursor.value_or(ChunkKey{QString(), -1});
        std::vector<AttachmentVectorRecord> out;
        for (;;) {
            // The tag is part of the filter, so dirty vectors of other profiles are neither
            // returned nor changed.
            SQLite::Statement q(db(), std::string(kVectorRowSelect) +
                                          "c.user_id = ? AND a.owner_scope = 'user' AND v.dirty = 1 AND v.model_tag = ? AND (c.attachment_id > ? OR "
                                          "(c.attachment_id = ? AND c.ordinal > ?)) AND " +
                                          kUsable + " ORDER BY c.attachment_id, c.ordinal LIMIT 100");
            q.bind(1, std8(uid));
            q.bind(2, std8(modelTag));
            q.bind(3, std8(at.first));
            q.bind(4, std8(at.first));
            q.bind(5, static_cast<int64_t>(at.second));
            std::vector<VectorRow> page;
            while (q.executeStep()) page.push_back(VectorRow::read(q));
            if (profileGeneration_ != generation || !activeProfile_ || activeProfile_->tag() != modelTag) return {};
            for (const VectorRow &row : page) {
                if (out.size() >= 100) break;
                // Advanced before recordOf judges the row, so a dirty row that yields no record
                // cannot hold the scan in place.
                at = {row.chunk.attachmentId, row.chunk.ordinal};
                if (std::optional<AttachmentVectorRecord> r = recordOf(row, *profile, generation)) out.push_back(std::move(*r));
            }
            if (page.size() < 100 || out.size() >= 100) break;
        }
        return out;
    });
    // The records were gathered page by page; this second pass removes those whose row was
    // replaced, acknowledged or hidden in between.
    QCoro::Task<std::vector<AttachmentVectorRecord>> checking = currentDirtyVectors(std::move(collected));
    co_return co_await std::move(checking);
}

// Keeps the records whose stored row is still dirty and still holds exactly the same vector. The
// input must be 1 to 100 records of one user: the upper bound matches the limit in
// currentVectorRows, and a mixed list returns nothing at all.
QCoro::Task<std::vector<AttachmentVectorRecord>> AttachmentStore::currentDirtyVectors(std::vector<AttachmentVectorRecord> records) {
    co_return vectorWrapped(QStringLiteral("currentDirtyVectors"), [&]() -> std::vector<AttachmentVectorRecord> {
        if (records.empty() || records.size() > 100) return {};
        const QString uid = records.front().userId;
        std::vector<ChunkKey> keys;
        for (const auto &r : records) {
            if (r.userId != uid) return {};
            keys.emplace_back(r.attachmentId, r.ordinal);
        }
        const std::map<ChunkKey, VectorRow> rows = currentVectorRows(db(), uid, keys);
        std::vector<AttachmentVectorRecord> out;
        for (const auto &r : records) {
            const auto found = rows.find({r.attachmentId, r.ordinal});
            if (found == rows.end()) continue;
            const VectorRow &row = found->second;
            if (row.dirty != 1 || row.inputHash != r.inputHash) continue;
            // Built with the record's own profile and generation, so candidateCurrent rejects
            // records from before a profile switch. The hash in it comes from the present text,
            // which catches a chunk edited while its stored hash stayed the same.
            const AttachmentVectorCandidate c = row.candidate(r.vector.profile(), r.profileGeneration);
            if (!candidateCurrent(c, {}) || c.inputHash != r.inputHash || c.parentKind != r.parentKind || c.parentId != r.parentId) continue;
            const std::optional<QuantizedEmbedding> stored = row.decoded(r.vector.profile());
            // Equal hashes show only that the input was the same. Scale and bytes are compared as
            // well, so a chunk embedded again since the listing is not taken for the listed one.
            if (!stored || stored->scale() != r.vector.scale() || stored->vector() != r.vector.vector()) continue;
            out.push_back(r);
        }
        return out;
    });
}

// Clears the dirty flag after a push. The WHERE clause names the tag, hash, bytes and scale that
// were sent, so a vector replaced during the push keeps its flag and goes out next time.
// Acknowledging the same record twice changes nothing.
QCoro::Task<void> AttachmentStore::ackVectors(std::vector<AttachmentVectorRecord> records) {
    vectorWrapped(QStringLiteral("ackVectors"), [&] {
        // One transaction for each 100 records: 250 records make batches of 100, 100 and 50. If a
        // later batch throws, the earlier ones remain acknowledged.
        for (std::size_t start = 0; start < records.size(); start += 100) {
            const std::size_t end = std::min(records.size(), start + 100);
            transaction([&](SQLite::Database &d) {
                SQLite::Statement q(d, "UPDATE attachment_vectors SET dirty = 0 WHERE user_id = ? AND attachment_id = ? AND ordinal = ? AND "
                                       "model_tag = ? AND input_hash = ? AND vector = ? AND scale = ? AND dirty = 1");
                for (std::size_t i = start; i < end; ++i) {
                    const AttachmentVectorRecord &r = records[i];
                    q.reset();
                    q.bind(1, std8(r.userId));
                    q.bind(2, std8(r.attachmentId));
                    q.bind(3, static_cast<int64_t>(r.ordinal));
                    q.bind(4, std8(r.vector.modelTag()));
                    q.bind(5, std8(r.inputHash));
                    q.bind(6, r.vector.vector().constData(), int(r.vector.vector().size()));
                    q.bind(7, r.vector.scale());
                    q.exec();
                }
            });
        }
    });
    co_return;
}

// Counts by summing the batches that vectorBatches delivers. The lambda writes to a local of this
// coroutine, so the task has to be awaited before the function returns.
QCoro::Task<qint64> AttachmentStore::currentVectorCount(QString uid, QString attachmentId, QString modelTag) {
    const quint64 generation = profileGeneration_;
    qint64 count = 0;
    QCoro::Task<void> counting = vectorBatches(uid, {attachmentId}, modelTag, [&count](const std::vector<AttachmentVectorRecord> &batch) {
        count += qint64(batch.size());
        return true;
    });
    co_await std::move(counting);
    // A profile switch during the count gives 0 instead of a sum taken under two generations; a
    // caller cannot tell this from an attachment without vectors.
    co_return profileGeneration_ == generation ? count : 0;
}

// Counts the usable chunks of one parent and how many of them have a valid vector. Anything that
// makes the count unreliable gives none, so a caller can tell an interrupted count from a true
// zero. `isCurrent` must be set, as it is called directly.
QCoro::Task<std::optional<AttachmentStore::Coverage>> AttachmentStore::embeddingCoverage(QString uid, AttachmentParentKind kind, QString parentId,
                                                                                        QString modelTag, IsCurrent isCurrent) {
    co_return vectorWrapped(QStringLiteral("embeddingCoverage"), [&]() -> std::optional<Coverage> {
        const std::optional<EmbeddingProfile> profile = activeProfile_;
        const quint64 generation = profileGeneration_;
        // Holds all conditions for the count to stay meaningful. It is asked before the first
        // query, after each page and at the end, and is handed to candidateCurrent for each row.
        const auto check = [&] {
            return isCurrent() && profile && profile->tag() == modelTag && profileGeneration_ == generation && activeProfile_ &&
                   activeProfile_->tag() == modelTag && !userFenced(uid) && !isParentFenced(uid, kind, parentId);
        };
        if (!profile || uid.isEmpty() || parentId.isEmpty() || !check()) return std::nullopt;
        Coverage coverage;
        ChunkKey at{QString(), -1};
        for (;;) {
            SQLite::Statement q(db(), std::string(kVectorRowSelect) +
                                          "c.user_id = ? AND a.parent_kind = ? AND a.parent_id = ? AND (c.attachment_id > ? OR (c.attachment_id = ? AND "
                                          "c.ordinal > ?)) AND " +
                                          kUsable + " ORDER BY c.attachment_id, c.ordinal LIMIT 100");
            q.bind(1, std8(uid));
            q.bind(2, std8(ContextAttachment::parentKindToDb(kind)));
            q.bind(3, std8(parentId));
            q.bind(4, std8(at.first));
            q.bind(5, std8(at.first));
            q.bind(6, static_cast<int64_t>(at.second));
            std::vector<VectorRow> page;
            while (q.executeStep()) page.push_back(VectorRow::read(q));
            if (!check()) return std::nullopt;
            for (const VectorRow &row : page) {
                const AttachmentVectorCandidate c = row.candidate(*profile, generation);
                // A chunk of a fenced attachment is left out of both numbers, so it does not keep
                // the coverage below full.
                if (!candidateCurrent(c, check)) continue;
                ++coverage.total;
                // The same three conditions embeddingCandidates uses to pass over a chunk. With
                // five usable chunks of which one has an outdated hash and one no vector, total is
                // 5 and ready is 3.
                if (row.modelTag == modelTag && row.inputHash == c.inputHash && row.decoded(*profile)) ++coverage.ready;
            }
            // A short page is the last one. Exactly 200 chunks take three queries, of 100, 100 and
            // 0 rows; the empty page returns here, so back() below is never called on it.
            if (page.size() < 100) return check() ? std::optional<Coverage>(coverage) : std::nullopt;
            at = {page.back().chunk.attachmentId, page.back().chunk.ordinal};
        }
    });
}

// Finds the parent of the first attachment, by id, that has a usable chunk and is not fenced.
// Fences are checked in code and not in SQL, so it fetches one attachment at a time and moves on
// when that one is fenced.
QCoro::Task<std::optional<AttachmentStore::ParentRef>> AttachmentStore::firstUsableEmbeddingParent(QString uid, bool excludeSessionPhotos) {
    co_return vectorWrapped(QStringLiteral("firstUsableEmbeddingParent"), [&]() -> std::optional<ParentRef> {
        QString cursor;
        while (!userFenced(uid)) {
            // The photo filter drops images under a session parent only; images under other
            // parents still count, as do other files in a session.
            SQLite::Statement q(db(), std::string("SELECT DISTINCT c.attachment_id, a.parent_kind, a.parent_id FROM ") + kChunkJoin +
                                          " WHERE c.user_id = ? AND " + kUsable +
                                          (excludeSessionPhotos ? " AND NOT (a.parent_kind = 'session' AND a.mime_type LIKE 'image/%')" : "") +
                                          " AND c.attachment_id > ? ORDER BY c.attachment_id LIMIT 1");
            q.bind(1, std8(uid));
            q.bind(2, std8(cursor));
            if (!q.executeStep() || userFenced(uid)) return std::nullopt;
            const QString id = QString::fromStdString(q.getColumn(0).getString());
            const std::optional<AttachmentParentKind> kind = ContextAttachment::parentKindFromDb(QString::fromStdString(q.getColumn(1).getString()));
            const QString parentId = QString::fromStdString(q.getColumn(2).getString());
            // An unreadable parent kind is passed over here, unlike in VectorRow::candidate, where
            // it throws. One such row cannot hide a usable attachment behind it.
            if (kind && !attachmentFenced(uid, id) && !isParentFenced(uid, *kind, parentId)) return ParentRef{*kind, parentId};
            cursor = id;
        }
        return std::nullopt;
    });
}

// The same search with session images left out.
QCoro::Task<std::optional<AttachmentStore::ParentRef>> AttachmentStore::firstUsableFileEmbeddingParent(QString uid) {
    QCoro::Task<std::optional<ParentRef>> finding = firstUsableEmbeddingParent(uid, true);
    co_return co_await std::move(finding);
}

// Limits the purge to one user but covers all of that user's attachments.
QCoro::Task<void> AttachmentStore::cleanupEmbeddingOrphans(QString uid) {
    vectorWrapped(QStringLiteral("purgeOrphanVectors"), [&] { purgeOrphanVectors(db(), uid); });
    co_return;
}

// Splits one chunk into `pieces` without renumbering in place: the whole visible window is copied
// to fresh ordinals, the window is moved onto the copies and the old rows are deleted, all in one
// transaction. If window 0 to 2 has chunk 1 split in two and the next ordinal is 3, the copies
// take 3 to 6 and visible_to becomes 7.
QCoro::Task<bool> AttachmentStore::refineChunkForEmbedding(AttachmentVectorCandidate candidate, ContextAttachment snapshot, QStringList pieces,
                                                           qint64 at, IsCurrent isCurrent) {
    // A single piece would split nothing, and an empty one would leave a chunk with no text to
    // embed.
    if (pieces.size() < 2 || std::any_of(pieces.begin(), pieces.end(), [](const QString &p) { return p.isEmpty(); })) co_return false;
    const QString uid = candidate.chunk.userId;
    const QString id = candidate.chunk.attachmentId;
    // Filled in at the very end of the transaction body, so the parent can be notified once the
    // transaction is over.
    std::optional<QString> parentId;
    const bool refined = logged(QStringLiteral("refineChunkForEmbedding"), [&] {
        try {
            return transaction([&](SQLite::Database &d) {
                const std::optional<ContextAttachment> row = getIn(d, uid, id);
                if (!row) return false;
                // The whole stored row must equal the caller's snapshot, so any change to the
                // attachment since it was read refuses the split.
                if (snapshot.toRow() != row->toRow()) return false;
                // Stricter than kUsable, which also admits attachments still being extracted.
                // Chunks outside the new window are deleted further down, so the attachment has to
                // be at rest here.
                if (row->status != AttachmentStatus::ready && row->status != AttachmentStatus::partial) return false;
                if (hasOpenStage(uid, id) || !parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
                if (!sourceMatches(d, candidate, isCurrent)) return false;
                // The copies are numbered from here. An open window ends at this number too, so
                // `ordinal < to` keeps the copying loop from reading the rows it has just
                // inserted.
                const qint64 first = nextOrdinal(d, uid, id);
                const qint64 from = row->visibleFrom.value_or(0);
                const qint64 to = row->visibleTo.value_or(first);
                const bool userScope = row->ownerScope == AttachmentOwnerScope::user;
                qint64 next = first;
                qint64 cursor = from - 1;
                SQLite::Statement copyVector(d, "INSERT OR REPLACE INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, "
                                                "input_hash, vector, scale, failure_kind, dirty) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)");
                for (;;) {
                    std::vector<VectorRow> page;
                    {
                        // No kUsable in this query: the attachment was checked above, and the
                        // window is given by the bound `from` and `to`.
                        SQLite::Statement q(d, std::string(kVectorRowSelect) + "c.user_id = ? AND c.attachment_id = ? AND c.ordinal > ? AND "
                                                                                "c.ordinal >= ? AND c.ordinal < ? ORDER BY c.ordinal LIMIT 100");
                        q.bind(1, std8(uid));
                        q.bind(2, std8(id));
                        q.bind(3, static_cast<int64_t>(cursor));
                        q.bind(4, static_cast<int64_t>(from));
                        q.bind(5, static_cast<int64_t>(to));
                        while (q.executeStep()) page.push_back(VectorRow::read(q));
                    }
                    if (page.empty()) break;
                    for (const VectorRow &source : page) {
                        // The candidate's chunk turns into its pieces; each other chunk becomes a
                        // list of one, so both cases share the loop below.
                        const QStringList texts = source.chunk.ordinal == candidate.chunk.ordinal ? pieces : QStringList{source.chunk.text};
                        for (const QString &text : texts) {
                            // Source and locator are carried over, so each piece keeps the locator
                            // of the chunk it came from.
                            AttachmentChunk copy = source.chunk;
                            copy.ordinal = next++;
                            copy.text = text;
                            insertChunks(d, {copy});
                            const std::optional<QuantizedEmbedding> vector = source.decoded(candidate.profile);
                            const QString hash = candidate.profile.inputHash(source.displayName, source.chunk.text);
                            // A vector moves along only if it is readable, was made from the
                            // present name and text, and the text is copied unchanged. The pieces
                            // normally get no vector and so turn up as candidates later.
                            if (!vector || source.inputHash != hash || text != source.chunk.text) continue;
                            copyVector.reset();
                            copyVector.bind(1, std8(uid));
                            copyVector.bind(2, std8(id));
                            copyVector.bind(3, static_cast<int64_t>(copy.ordinal));
                            copyVector.bind(4, std8(candidate.profile.tag()));
                            copyVector.bind(5, std8(hash));
                            copyVector.bind(6, vector->vector().constData(), int(vector->vector().size()));
                            copyVector.bind(7, vector->scale());
                            // A copy in user scope is marked dirty even when its original was
                            // clean. Window positions shift behind the split: in the example of
                            // window 0 to 2, the last chunk moves from position 2 to position 4
                            // minus 1, which is 3.
                            copyVector.bind(8, userScope ? 1 : 0);
                            copyVector.exec();
                        }
                    }
                    cursor = page.back().chunk.ordinal;
                }
                {
                    // Makes the copies visible in one step. In user scope dirty code 1 stays 1 and
                    // any other becomes 2, and updated_at must rise even if the given time lags:
                    // with `at` 100 and an old value of 105 it becomes 106. In other scopes the
                    // attachment stays not dirty and keeps its time.
                    SQLite::Statement q(d, "UPDATE attachments SET visible_from = ?, visible_to = ?, dirty = ?, updated_at = ? WHERE user_id = ? AND id = ?");
                    q.bind(1, static_cast<int64_t>(first));
                    q.bind(2, static_cast<int64_t>(next));
                    q.bind(3, userScope ? (row->dirtyCode() == 1 ? 1 : 2) : 0);
                    q.bind(4, static_cast<int64_t>(userScope ? std::max(at, row->updatedAt + 1) : row->updatedAt));
                    q.bind(5, std8(uid));
                    q.bind(6, std8(id));
                    q.exec();
                }
                const std::vector<SqlValue> window{first, next};
                // Repeats as long as a full batch was deleted; a smaller result means no old chunk
                // is left. `window` supplies the two placeholders in order, first and next.
                while (deleteChunkBatch(d, uid, id, QStringLiteral("ordinal < ? OR ordinal >= ?"), window) == kChunkBatch) {
                }
                {
                    // Removes the vectors of the old ordinals in the same transaction, so none of
                    // them is left over as an orphan.
                    SQLite::Statement q(d, "DELETE FROM attachment_vectors WHERE user_id = ? AND attachment_id = ? AND (ordinal < ? OR ordinal >= ?)");
                    q.bind(1, std8(uid));
                    q.bind(2, std8(id));
                    q.bind(3, static_cast<int64_t>(first));
                    q.bind(4, static_cast<int64_t>(next));
                    q.exec();
                }
                // The final check covers profile, fences and the caller's condition but not the
                // source, because the candidate's chunk has just been deleted and sourceMatches
                // could no longer find it.
                if (!candidateCurrent(candidate, isCurrent)) throw VectorInvalidated();
                parentId = row->parentId;
                return true;
            });
        } catch (const VectorInvalidated &) {
            return false;
        }
    });
    // Sent after the transaction has ended, so a listener that reads the store at once sees the
    // new window.
    if (refined && parentId) notify(uid, *parentId);
    co_return refined;
}

// ---------------------------------------------------------------- orphan vectors

void AttachmentStore::purgeOrphanVectors(SQLite::Database &d, std::optional<QString> uid, std::optional<QString> attachmentId) {
    // Deletes vectors whose chunk or attachment is gone, tombstoned or outside the visible window,
    // or whose hash no longer fits the text. Status and parent play no part, so a vector that is
    // merely unusable at present survives. Without `uid` and `attachmentId` it covers the whole
    // table. It opens its own transactions, so none may be open on `d` when it is called.
    std::string scope;
    if (uid) scope += " AND v.user_id = ?";
    if (attachmentId) scope += " AND v.attachment_id = ?";
    // The LEFT JOINs keep a vector whose chunk or attachment is missing; source_ordinal or
    // owner_id is then NULL, which is how an orphan shows.
    constexpr const char *kColumnsOfScan =
        "SELECT v.rowid AS vector_rowid, v.user_id, v.attachment_id, v.ordinal, v.model_tag, v.input_hash, c.text, c.ordinal AS source_ordinal, "
        "a.id AS owner_id, a.display_name, a.tombstone, a.visible_from, a.visible_to FROM attachment_vectors v "
        "LEFT JOIN attachment_chunks c ON c.user_id = v.user_id AND c.attachment_id = v.attachment_id AND c.ordinal = v.ordinal "
        "LEFT JOIN attachments a ON a.user_id = v.user_id AND a.id = v.attachment_id ";
    // Keeps the full set of columns, not just the verdict, so that the row can be compared with a
    // second reading before it is deleted.
    struct Scanned {
        qint64 rowid = 0;
        std::vector<SqlValue> columns;
    };
    // Keeps integers, floats and NULL apart, with NULL as the empty alternative of SqlValue; the
    // tests and the comparison below rely on that.
    const auto readScanned = [](SQLite::Statement &q) {
        Scanned s;
        s.rowid = q.getColumn(0).getInt64();
        for (int i = 0; i < q.getColumnCount(); ++i) {
            SQLite::Column c = q.getColumn(i);
            if (c.isNull()) s.columns.emplace_back();
            else if (c.isInteger()) s.columns.emplace_back(qint64(c.getInt64()));
            else if (c.isFloat()) s.columns.emplace_back(c.getDouble());
            else s.columns.emplace_back(QString::fromStdString(c.getString()));
        }
        return s;
    };
    const auto text = [](const SqlValue &v) { return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString(); };
    const auto integer = [](const SqlValue &v) { return std::holds_alternative<qint64>(v) ? std::optional<qint64>(std::get<qint64>(v)) : std::nullopt; };
    qint64 cursor = 0;
    for (;;) {
        std::vector<Scanned> page;
        {
            // Pages by rowid, so deleting rows of one page does not shift the next. The statement
            // lives in its own block and is closed before the write transaction begins.
            SQLite::Statement q(d, std::string(kColumnsOfScan) + "WHERE v.rowid > ?" + scope + " ORDER BY v.rowid LIMIT 500");
            int i = 1;
            q.bind(i++, static_cast<int64_t>(cursor));
            if (uid) q.bind(i++, std8(*uid));
            if (attachmentId) q.bind(i++, std8(*attachmentId));
            while (q.executeStep()) page.push_back(readScanned(q));
        }
        std::map<QString, std::optional<EmbeddingProfile>> profiles;  // each tag read back once a page
        std::vector<Scanned> stale;
        for (const Scanned &s : page) {
            const auto &c = s.columns;  // 0 rowid, 1 user, 2 attachment, 3 ordinal, 4 tag, 5 hash, 6 text, 7 source ordinal,
                                        // 8 owner, 9 name, 10 tombstone, 11 from, 12 to
            bool keep = !std::holds_alternative<std::monostate>(c[8]);
            // A tombstone that does not read as an integer counts as set, so the vector goes.
            keep = keep && !std::holds_alternative<std::monostate>(c[7]) && integer(c[10]).value_or(1) == 0;
            const qint64 ordinal = integer(c[3]).value_or(-1);
            // The window applies only when visible_to is set, as in kUsable. For a window from 10
            // up to 14, ordinals 10 to 13 stay while 9 and 14 go.
            if (keep && integer(c[12])) keep = integer(c[11]).value_or(0) <= ordinal && ordinal < *integer(c[12]);
            if (keep) {
                const QString tag = text(c[4]);
                auto found = profiles.find(tag);
                if (found == profiles.end()) found = profiles.emplace(tag, EmbeddingProfile::fromTag(tag)).first;
                // The profile is rebuilt from the vector's own tag, not taken from the active one,
                // so valid vectors of an inactive profile are kept. A tag that gives no profile
                // makes the vector stale.
                keep = found->second && found->second->inputHash(text(c[9]), text(c[6])) == text(c[5]);
            }
            if (!keep) stale.push_back(s);
        }
        if (!stale.empty()) {
            // Covers the stale rows of one page. If a later page throws, the deletions of earlier
            // pages remain.
            SQLite::Transaction tx(d);
            SQLite::Statement again(d, std::string(kColumnsOfScan) + "WHERE v.rowid = ?");
            SQLite::Statement del(d, "DELETE FROM attachment_vectors WHERE rowid = ?");
            for (const Scanned &s : stale) {
                // The verdict came from a read outside this transaction, so each row is read again
                // by rowid; one that has disappeared is passed over.
                again.reset();
                again.bind(1, static_cast<int64_t>(s.rowid));
                if (!again.executeStep()) continue;
                const Scanned now = readScanned(again);
                // Steps the statement to its end so that the read is finished before the DELETE
                // runs on the same table.
                while (again.executeStep()) {
                }
                if (now.columns != s.columns) continue;  // changed meanwhile: a later purge decides
                del.reset();
                del.bind(1, static_cast<int64_t>(s.rowid));
                del.exec();
            }
            tx.commit();
        }
        if (page.size() < 500) return;
        cursor = page.back().rowid;
    }
}
