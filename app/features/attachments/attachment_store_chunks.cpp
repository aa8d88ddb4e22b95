// Extraction progress of an attachment row and the storage and reads of its chunks.
#include "features/attachments/attachment_store_internal.h"

#include "core/text/text_order.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

using namespace attachment_sql;

namespace {

// Picks the chunks at or past the attachment's visible_to, the end of the committed window. With
// visible_to 40 and stored ordinals 0 to 46 it matches 40 to 46; with visible_to 0 it matches
// every chunk numbered from 0. A NULL visible_to makes the comparison NULL, so EXISTS is false and
// nothing matches. The text refers to attachment_chunks by its full name, so it fits only
// statements that use that table without an alias.
constexpr const char *kBeyondWindow =
    "EXISTS (SELECT 1 FROM attachments a WHERE a.user_id = attachment_chunks.user_id AND a.id = attachment_chunks.attachment_id "
    "AND attachment_chunks.ordinal >= a.visible_to)";

// Guards the cleanup in beginExtraction: it is asked again inside each delete batch and once more
// at the end, so a row that is gone, tombstoned, in another status or at another extractor version
// stops the work.
bool extractingAtCurrentVersion(const std::optional<ContextAttachment> &row) {
    return row && !row->tombstone && row->status == AttachmentStatus::extracting &&
           row->extractorVersion == AttachmentStore::kExtractorVersion;
}

// No failure becomes an empty SqlValue, so writing it to failure_reason replaces whatever reason
// stood there before.
SqlValue failureValue(const std::optional<AttachmentFailureReason> &failure) {
    return failure ? SqlValue(attachmentFailureStoredForm(*failure)) : SqlValue();
}

// Every chunk must name the attachment being written, because insertChunks stores the ids found in
// the chunks and not those its caller checked. An empty list passes.
bool validChunks(const QString &uid, const QString &id, const QList<AttachmentChunk> &chunks) {
    return std::all_of(chunks.begin(), chunks.end(), [&](const AttachmentChunk &c) { return c.userId == uid && c.attachmentId == id; });
}

// Overwrites whatever ordinals the chunks came with. The list is taken by value, so the caller's
// copy keeps its own numbers: three chunks with base 40 come back as 40, 41 and 42.
QList<AttachmentChunk> numberChunks(QList<AttachmentChunk> chunks, qint64 base) {
    for (AttachmentChunk &c : chunks) c.ordinal = base++;
    return chunks;
}

// Column names and `extra` go into the SQL as text, so they must come from code and never from
// input; only the values are bound. `values` must not be empty, and `extra` cannot hold
// placeholders since nothing is bound for it. An UPDATE that matches no row is not reported, which
// is why the callers read the row first in the same transaction.
void setRow(SQLite::Database &d, const QString &uid, const QString &id, const SqlColumns &values, const char *extra = "") {
    QStringList sets;
    for (const auto &[name, value] : values) sets << QString::fromStdString(name) + QStringLiteral(" = ?");
    SQLite::Statement q(d, "UPDATE attachments SET " + std8(sets.join(QStringLiteral(", "))) + " WHERE user_id = ? AND id = ?" + extra);
    int i = 1;
    for (const auto &[name, value] : values) bindSqlValue(q, i++, value);
    q.bind(i++, std8(uid));
    q.bind(i, std8(id));
    q.exec();
}

// ChunkRows::readAll reads these columns by position, so the order here and the indices there have
// to change together.
constexpr const char *kChunkColumns = "c.user_id, c.attachment_id, c.ordinal, c.source, c.locator, c.text";

// The rows of a statement over `kChunkColumns`, read as AttachmentChunk::fromRow reads them. The
// user id, the attachment id and the source repeat from row to row: each distinct text is decoded
// once and shared by the rows that carry it.
class ChunkRows {
public:
    // Appends to `out` and keeps what is already there. One ChunkRows can serve several statements
    // in turn, and its remembered texts carry over from one to the next.
    void readAll(SQLite::Statement &q, QList<AttachmentChunk> &out) {
        while (q.executeStep()) {
            AttachmentChunk c;
            c.userId = shared(q.getColumn(0), user_);
            c.attachmentId = shared(q.getColumn(1), attachment_);
            c.ordinal = q.getColumn(2).getInt64();
            const QString source = shared(q.getColumn(3), source_);
            // Comparing pointers is enough: shared() returns the same QString buffer while the
            // stored bytes stay the same, and sourceText_ holds a reference to that buffer, so its
            // address cannot be reused for another text. The name is therefore parsed once per run
            // of equal sources. The test on parsedSource_ forces the parse for the first row.
            if (source.constData() != sourceText_.constData() || !parsedSource_) {
                parsedSource_ = chunkSourceFromName(source);
                sourceText_ = source;
            }
            // One unknown source name fails the whole read with an exception; the row is neither
            // skipped nor given a default.
            if (!parsedSource_) throw AttachmentRowError("Unknown chunk source (attachment " + c.attachmentId.toStdString() + ")");
            c.source = *parsedSource_;
            c.locator = text(q.getColumn(4));
            c.text = text(q.getColumn(5));
            out.push_back(std::move(c));
        }
    }

private:
    struct Last {
        std::string bytes;
        QString text;
        // Tells "nothing read yet" from an empty text: without it a first empty value would equal
        // the empty `bytes` and never be decoded.
        bool set = false;
    };
    static QString text(const SQLite::Column &column) {
        // The text is fetched before its byte count, because fetching it may convert the value and
        // change the count. Passing the count also keeps text after an embedded NUL.
        const char *bytes = static_cast<const char *>(column.getText());
        return QString::fromUtf8(bytes, column.getBytes());
    }
    static QString shared(const SQLite::Column &column, Last &last) {
        const char *bytes = static_cast<const char *>(column.getText());
        const std::string_view now(bytes, std::size_t(column.getBytes()));
        // Only the last value is remembered, so the saving comes from equal values in adjacent
        // rows. The bytes are copied because SQLite's buffer is valid only until the next step.
        if (!last.set || now != last.bytes) {
            last.bytes.assign(now);
            last.text = QString::fromUtf8(now.data(), qsizetype(now.size()));
            last.set = true;
        }
        return last.text;
    }
    Last user_, attachment_, source_;
    QString sourceText_;
    std::optional<ChunkSource> parsedSource_;
};

QList<AttachmentChunk> readChunks(SQLite::Statement &q) {
    QList<AttachmentChunk> out;
    ChunkRows().readAll(q, out);
    return out;
}

// Chunks by key: the keys as a table joined on the chunks' primary key, one index lookup per key
// in one statement (a disjunction of key pairs would have SQLite scan every chunk of the user).
// No ORDER BY: SQLite would copy every row, text and all, into a sorter; the rows come in the
// order of the bound keys, and the caller proves that order.
std::string keyedChunkSelect(qsizetype keys) {
    // The placeholders run id, ordinal, id, ordinal and so on, with the user id last. For 3 keys
    // the pairs take parameters 1 to 6 and the user id is parameter 7. CROSS JOIN makes SQLite
    // keep `wanted` as the outer loop, which gives the lookup per key and the order of the rows.
    std::string sql = "WITH wanted(attachment_id, ordinal) AS (VALUES ";
    for (qsizetype k = 0; k < keys; ++k) sql += k ? ",(?, ?)" : "(?, ?)";
    sql += std::string(") SELECT ") + kChunkColumns + " FROM wanted w CROSS JOIN " + kChunkJoin +
           " WHERE c.user_id = ? AND c.attachment_id = w.attachment_id AND c.ordinal = w.ordinal AND " + kVisible;
    return sql;
}

// Chunks by key where the row id of each is known: one lookup of the table by row id per key, the
// row kept only while it still holds that key (a row id of a deleted chunk may name another since).
std::string rowidChunkSelect(qsizetype keys) {
    // Three parameters per key, then the user id: for 3 keys it is parameter 10. NOT INDEXED keeps
    // SQLite off the chunk table's named indexes, leaving the lookup by rowid.
    std::string sql = "WITH wanted(rid, attachment_id, ordinal) AS (VALUES ";
    for (qsizetype k = 0; k < keys; ++k) sql += k ? ",(?, ?, ?)" : "(?, ?, ?)";
    sql += std::string(") SELECT ") + kChunkColumns +
           " FROM wanted w CROSS JOIN attachment_chunks c NOT INDEXED JOIN attachments a ON a.user_id = c.user_id AND a.id = c.attachment_id "
           "WHERE c.rowid = w.rid AND c.user_id = ? AND c.attachment_id = w.attachment_id AND c.ordinal = w.ordinal AND " +
           kVisible;
    return sql;
}

// Has to agree with the byte order that chunksByKeys sorts its keys in. QString's own operator<
// compares UTF-16 units and would not: it puts U+10000 (D800 DC00) before U+FFFD, while in UTF-8
// bytes U+10000 comes after.
bool keyLess(const AttachmentChunk &a, const AttachmentChunk &b) {
    if (a.attachmentId != b.attachmentId) return codePointLess(a.attachmentId, b.attachmentId);
    return a.ordinal < b.ordinal;
}

}  // namespace

// ---------------------------------------------------------------- chunk writes

qint64 AttachmentStore::nextOrdinal(SQLite::Database &d, const QString &uid, const QString &id) {
    // Counts every stored chunk, including those past visible_to, so several appends for one unit
    // continue each other's numbering. MAX over no rows still yields one row holding NULL, which
    // gives 0; a highest ordinal of 46 gives 47.
    SQLite::Statement q(d, "SELECT MAX(ordinal) n FROM attachment_chunks WHERE user_id = ? AND attachment_id = ?");
    q.bind(1, std8(uid));
    q.bind(2, std8(id));
    q.executeStep();
    return q.getColumn(0).isNull() ? 0 : q.getColumn(0).getInt64() + 1;
}

// Stores ordinals as they stand in the chunks, so callers number them first. The chunk row and its
// search row are written in pairs, and the caller supplies the transaction that keeps them
// together.
void AttachmentStore::insertChunks(SQLite::Database &d, const QList<AttachmentChunk> &chunks) {
    prepareFtsForMutation(d);
    SQLite::Statement q(d, "INSERT INTO attachment_chunks (user_id, attachment_id, ordinal, source, locator, text) VALUES (?, ?, ?, ?, ?, ?)");
    // Lives outside the loop so that writeFtsRow can keep its statement from one chunk to the
    // next.
    std::unique_ptr<SQLite::Statement> ftsInsert;
    for (const AttachmentChunk &c : chunks) {
        q.reset();
        q.bind(1, std8(c.userId));
        q.bind(2, std8(c.attachmentId));
        q.bind(3, static_cast<int64_t>(c.ordinal));
        q.bind(4, std8(chunkSourceName(c.source)));
        q.bind(5, std8(c.locator));
        q.bind(6, std8(c.text));
        q.exec();
        // Must be read right after the chunk's INSERT: any later insert on this connection, such
        // as one for the search row, would replace the value.
        const qint64 rowid = d.getLastInsertRowid();
        ftsWrite(d, [&] { writeFtsRow(d, rowid, c, &ftsInsert); });
    }
}

void AttachmentStore::deleteChunks(SQLite::Database &d, const QString &uid, const QString &id, const QString &condition,
                                   const std::vector<SqlValue> &args) {
    prepareFtsForMutation(d);
    // The search rows go first, while the chunk rows that `condition` describes still exist to be
    // matched.
    deleteFtsRows(d, uid, id, condition, args);
    // The parentheses keep an OR inside `condition` from reaching past this user and attachment.
    // The condition's own parameters start at 3, after the two ids.
    SQLite::Statement q(d, "DELETE FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? AND (" + std8(condition) + ")");
    q.bind(1, std8(uid));
    q.bind(2, std8(id));
    bindAll(q, args, 3);
    q.exec();
}

// Deletes a bounded number of matching chunks and returns how many, so that a large attachment
// does not hold one long transaction. The rows are chosen by a SELECT first because SQLite accepts
// LIMIT on DELETE only when built with that option.
qint64 AttachmentStore::deleteChunkBatch(SQLite::Database &d, const QString &uid, const QString &id, const QString &condition,
                                         const std::vector<SqlValue> &args) {
    prepareFtsForMutation(d, true);
    std::vector<SqlValue> rowids;
    {
        // deleteChunkBatches takes a batch smaller than kChunkBatch as the last one, so this limit
        // must not fall below that constant. The enclosing block ends the SELECT before the rows
        // it read are deleted.
        SQLite::Statement q(d, "SELECT rowid FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? AND (" + std8(condition) +
                                   ") LIMIT 500");
        q.bind(1, std8(uid));
        q.bind(2, std8(id));
        bindAll(q, args, 3);
        while (q.executeStep()) rowids.emplace_back(q.getColumn(0).getInt64());
    }
    if (rowids.empty()) return 0;
    deleteChunks(d, uid, id, "rowid IN (" + placeholders(qsizetype(rowids.size())) + ")", rowids);
    return qint64(rowids.size());
}

void AttachmentStore::deleteChunkBatches(const QString &uid, const QString &id, const QString &condition,
                                         std::function<bool(const std::optional<ContextAttachment> &)> onlyWhile) {
    // Each round is its own transaction, so other work on the row can happen in between. That is
    // why onlyWhile gets a row read anew in the same transaction as the delete. A refusal returns
    // 0, which ends the loop just as running out of chunks does.
    for (;;) {
        const qint64 deleted = transaction([&](SQLite::Database &d) -> qint64 {
            if (onlyWhile && !onlyWhile(getIn(d, uid, id))) return 0;
            return deleteChunkBatch(d, uid, id, condition);
        });
        // Checked after every batch, the last one included; the exception also skips the vector
        // purge below.
        if (purgePending_) throw AttachmentPurgePendingError();
        if (deleted < kChunkBatch) break;
    }
    // Runs once, after the last batch, and also when onlyWhile stopped the loop early.
    purgeOrphanVectors(db(), uid, id);
}

// The common gate for writing a unit. Requiring progress_done to equal unitIndex makes units
// commit in order and once each: after unit 3 is committed progress_done is 4, so a repeat of unit
// 3 is refused, and so is unit 5. Call it inside the transaction that writes, or the answer may be
// out of date.
bool AttachmentStore::unitRow(SQLite::Database &d, const QString &uid, const QString &id, const IsCurrent &isCurrent, qint64 unitIndex) const {
    if (!isCurrent()) return false;
    if (attachmentFenced(uid, id)) return false;
    const std::optional<ContextAttachment> row = getIn(d, uid, id);
    if (!row || row->tombstone || row->status != AttachmentStatus::extracting || row->progressDone != unitIndex) return false;
    if (!parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
    // Asked a second time because the caller's run may have been superseded during the reads
    // above.
    return isCurrent();
}

// ---------------------------------------------------------------- extraction steps

QCoro::Task<bool> AttachmentStore::markExtracting(QString uid, QString id, qint64 now) {
    // A row already extracting is accepted too, so repeating the call is harmless to the status;
    // any other status, or a tombstone, is left alone by the condition.
    co_return update(QStringLiteral("markExtracting"), uid, id,
                     {{"status", attachmentStatusName(AttachmentStatus::extracting)}, {"updated_at", now}},
                     QStringLiteral("tombstone = 0 AND status IN ('queued','extracting')"));
}

// Works in three steps: claim the row in a transaction, delete leftover chunks in batches, then
// read the row again. It returns true only if the row is still claimed at the end. Both queued and
// extracting rows are accepted, so an interrupted extraction can be begun again.
QCoro::Task<bool> AttachmentStore::beginExtraction(QString uid, QString id, qint64 now, qint64 unitCount) {
    std::optional<QString> parentId;
    const bool begun = logged(QStringLiteral("beginExtraction"), [&] {
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            if (!row || row->tombstone) return false;
            if (row->status != AttachmentStatus::queued && row->status != AttachmentStatus::extracting) return false;
            // Work stored by a newer extractor is not overwritten by an older one.
            if (row->extractorVersion > kExtractorVersion) return false;
            if (!parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
            // An older version means starting over: window 0 to 0, progress 0 and no failure
            // reason. At the same version the window, progress and reason stay, so a row with
            // progress_done 3 and visible_to 40 goes on with unit 3 at ordinal 40.
            const bool fresh = row->extractorVersion < kExtractorVersion;
            SqlColumns values{{"status", attachmentStatusName(AttachmentStatus::extracting)},
                              {"progress_total", unitCount},
                              {"extractor_version", kExtractorVersion},
                              {"visible_from", fresh ? 0 : row->visibleFrom.value_or(0)},
                              {"visible_to", fresh ? 0 : row->visibleTo.value_or(0)},
                              {"updated_at", nextVersion(row->updatedAt, now)},
                              {"dirty", qint64(1)}};
            if (fresh) {
                values.emplace_back("progress_done", qint64(0));
                values.emplace_back("failure_reason", SqlValue());
            }
            setRow(d, uid, id, values);
            // Kept for notify, which runs after the transaction has returned and not from inside
            // it.
            parentId = row->parentId;
            return true;
        });
    });
    if (!begun) co_return false;
    notify(uid, *parentId);
    // What an interrupted unit appended past the committed window goes.
    try {
        const std::optional<ContextAttachment> row = getIn(db(), uid, id);
        if (!row || row->tombstone) co_return false;
        // Without this, nextOrdinal would count the leftovers and the next commitUnit would move
        // visible_to over them, publishing an interrupted unit's chunks beside the new ones. For a
        // fresh start visible_to is 0, so all old chunks go.
        deleteChunkBatches(uid, id, QString::fromLatin1(kBeyondWindow), &extractingAtCurrentVersion);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("beginExtractionCleanup"), std::current_exception());
        // A failed cleanup is logged and reported as false. The row stays extracting, a status
        // that a later beginExtraction accepts.
        co_return false;
    }
    co_return logged(QStringLiteral("beginExtraction"), [&] {
        // Read again because the cleanup spans several transactions, between which the row or its
        // parent may have changed.
        const std::optional<ContextAttachment> row = getIn(db(), uid, id);
        return extractingAtCurrentVersion(row) && parentAliveIn(db(), uid, row->parentKind, row->parentId);
    });
}

// Stores part of a unit without publishing it: neither visible_to nor progress_done moves until
// commitUnit. It can therefore be called several times for one unitIndex, at most kChunkBatch
// chunks a time. An empty list is accepted and writes nothing.
QCoro::Task<bool> AttachmentStore::appendUnitChunks(QString uid, QString id, QList<AttachmentChunk> chunks, IsCurrent isCurrent,
                                                    qint64 unitIndex) {
    if (chunks.size() > kChunkBatch || !validChunks(uid, id, chunks)) co_return false;
    co_return logged(QStringLiteral("appendUnitChunks"), [&] {
        return transaction([&](SQLite::Database &d) {
            if (!unitRow(d, uid, id, isCurrent, unitIndex)) return false;
            const qint64 base = nextOrdinal(d, uid, id);
            if (!isCurrent()) return false;
            insertChunks(d, numberChunks(chunks, base));
            return true;
        });
    });
}

// Publishes in one row update everything appended so far. With unitIndex 3 and stored ordinals 0
// to 46, progress_done becomes 4 and visible_to 47. A unit that produced no chunks leaves
// visible_to where it was and still advances the progress.
QCoro::Task<bool> AttachmentStore::commitUnit(QString uid, QString id, qint64 now, IsCurrent isCurrent,
                                              std::optional<AttachmentFailureReason> failure, qint64 unitIndex) {
    std::optional<QString> parentId;
    const bool committed = logged(QStringLiteral("commitUnit"), [&] {
        return transaction([&](SQLite::Database &d) {
            if (!unitRow(d, uid, id, isCurrent, unitIndex)) return false;
            const qint64 next = nextOrdinal(d, uid, id);
            if (!isCurrent()) return false;
            // Cannot be empty: unitRow found the row in this same transaction.
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            setRow(d, uid, id,
                   {{"progress_done", unitIndex + 1},
                    {"visible_to", next},
                    {"failure_reason", failureValue(failure ? failure : row->failureReason)},
                    {"updated_at", nextVersion(row->updatedAt, now)},
                    {"dirty", qint64(1)}});
            parentId = row->parentId;
            return true;
        });
    });
    if (committed) notify(uid, *parentId);
    co_return committed;
}

// Does the work of appendUnitChunks and commitUnit for several units in one transaction: either
// all of them are stored or none. The chunk limit applies to the sum over the units, not to each
// one.
QCoro::Task<bool> AttachmentStore::commitUnits(QString uid, QString id, qint64 now, IsCurrent isCurrent, QList<UnitWrite> units) {
    if (units.isEmpty()) co_return false;
    qint64 total = 0;
    for (const UnitWrite &unit : units) {
        if (!validChunks(uid, id, unit.chunks)) co_return false;
        total += unit.chunks.size();
    }
    if (total > kChunkBatch) co_return false;
    // A unit refused after earlier ones were written takes them back with it.
    struct Refused {};
    std::optional<QString> parentId;
    bool committed = false;
    try {
        committed = logged(QStringLiteral("commitUnits"), [&] {
            return transaction([&](SQLite::Database &d) {
                // The row is read and checked for the first unit; the later ones are checked against
                // what this transaction writes (nothing else writes the row while it runs), and the
                // row is written once with the last unit's progress.
                std::optional<ContextAttachment> row;
                qint64 base = 0, next = 0, version = 0;
                std::optional<AttachmentFailureReason> failure;
                QList<AttachmentChunk> chunks;
                for (const UnitWrite &unit : units) {
                    // unitRow serves only the first unit. progress_done is not written until after
                    // the loop, so unitRow would refuse the second; `next` takes its place in the
                    // check.
                    if (!row) {
                        if (!unitRow(d, uid, id, isCurrent, unit.unitIndex)) throw Refused{};
                        row = getIn(d, uid, id);
                        base = nextOrdinal(d, uid, id);
                        failure = row->failureReason;
                        version = row->updatedAt;
                    } else if (!isCurrent() || attachmentFenced(uid, id) || unit.unitIndex != next) {
                        throw Refused{};
                    }
                    // Ordinals run on across units. If base is 40 and units 3 and 4 bring 2 chunks
                    // and 1, they become 40, 41 and 42, and the row ends with progress_done 5 and
                    // visible_to 43.
                    chunks.append(numberChunks(unit.chunks, base));
                    base += unit.chunks.size();
                    next = unit.unitIndex + 1;
                    // The last unit that reports a failure decides the reason; units without one
                    // leave it as it was.
                    if (unit.failure) failure = unit.failure;
                    // Advanced once per unit, so updated_at ends where separate commits with the
                    // same `now` would have brought it.
                    version = nextVersion(version, now);
                }
                if (!chunks.isEmpty()) insertChunks(d, chunks);
                setRow(d, uid, id,
                       {{"progress_done", next},
                        {"visible_to", base},
                        {"failure_reason", failureValue(failure)},
                        {"updated_at", version},
                        {"dirty", qint64(1)}});
                parentId = row->parentId;
                // By now the chunks and the row are written, so a plain false would not undo them;
                // the exception does.
                if (!isCurrent()) throw Refused{};
                return true;
            });
        });
    } catch (const Refused &) {
        // Only Refused turns into false; other exceptions go on to the caller.
        co_return false;
    }
    if (committed) notify(uid, *parentId);
    co_return committed;
}

// Settles the final status from the failure reason and the number of visible chunks. It moves
// neither the window nor the progress, so chunks appended but not committed are not published
// here.
QCoro::Task<bool> AttachmentStore::finishExtraction(QString uid, QString id, qint64 now, std::optional<AttachmentFailureReason> failure) {
    std::optional<QString> parentId;
    const bool finished = logged(QStringLiteral("finishExtraction"), [&] {
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            if (!row || row->tombstone || row->status != AttachmentStatus::extracting) return false;
            if (!parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
            // Counts through the same kVisible filter as the reads, so the status matches what a
            // reader gets. COUNT yields a row even when nothing matches, so the step's result
            // needs no check.
            SQLite::Statement count(d, std::string("SELECT COUNT(*) n FROM ") + kChunkJoin + " WHERE c.user_id = ? AND c.attachment_id = ? AND " +
                                           kVisible);
            count.bind(1, std8(uid));
            count.bind(2, std8(id));
            count.executeStep();
            const qint64 visible = count.getColumn(0).getInt64();
            const std::optional<AttachmentFailureReason> reason = failure ? failure : row->failureReason;
            // No reason gives ready, even with 0 chunks, as for an attachment without text. With a
            // reason, 0 visible chunks give failed and 1 or more give partial.
            const AttachmentStatus status = !reason ? AttachmentStatus::ready : visible == 0 ? AttachmentStatus::failed : AttachmentStatus::partial;
            setRow(d, uid, id,
                   {{"status", attachmentStatusName(status)},
                    {"failure_reason", failureValue(reason)},
                    {"dirty", qint64(1)},
                    {"updated_at", nextVersion(row->updatedAt, now)}});
            parentId = row->parentId;
            return true;
        });
    });
    if (finished) notify(uid, *parentId);
    co_return finished;
}

// Replaces all chunks of an attachment at once, with no units and whatever its status was. The
// chunks are not renumbered, so they must arrive with distinct ordinals.
QCoro::Task<bool> AttachmentStore::publishIndexResult(QString uid, QString id, QList<AttachmentChunk> chunks,
                                                      std::optional<AttachmentFailureReason> failure, qint64 now, AttachmentStatus status) {
    std::optional<QString> parentId;
    const bool published = logged(QStringLiteral("publishIndexResult"), [&] {
        if (!validChunks(uid, id, chunks)) return false;
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            if (!row || row->tombstone) return false;
            if (!parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
            // Deleting and inserting in one transaction keeps readers from seeing the attachment
            // without chunks, and frees the old ordinals for the new rows.
            deleteChunks(d, uid, id);
            insertChunks(d, chunks);
            // A whole result counts as one unit of one, and the window columns are emptied since
            // there is no partial progress to hide.
            setRow(d, uid, id,
                   {{"status", attachmentStatusName(status)},
                    {"failure_reason", failureValue(failure)},
                    {"progress_done", qint64(1)},
                    {"progress_total", qint64(1)},
                    {"extractor_version", qint64(1)},
                    {"dirty", qint64(1)},
                    {"updated_at", nextVersion(row->updatedAt, now)},
                    {"visible_from", SqlValue()},
                    {"visible_to", SqlValue()}},
                   " AND tombstone = 0");
            parentId = row->parentId;
            return true;
        });
    });
    if (!published) co_return false;
    notify(uid, *parentId);
    // Comes after the new chunks are in place, so that vectors are judged against them and not
    // against the replaced ones.
    logged(QStringLiteral("publishIndexResult"), [&] { purgeOrphanVectors(db(), uid, id); });
    co_return true;
}

// Puts a failed or partial row back in the queue. The window is set to 0 and 0 in the same update,
// so the old chunks lie outside it at once and can be deleted afterwards in batches.
QCoro::Task<bool> AttachmentStore::resetForRetry(QString uid, QString id, qint64 now) {
    std::optional<QString> parentId;
    qint64 stamp = 0;
    const bool reset = logged(QStringLiteral("resetForRetry"), [&] {
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            if (!row || row->tombstone) return false;
            if (row->status != AttachmentStatus::failed && row->status != AttachmentStatus::partial) return false;
            if (!parentAliveIn(d, uid, row->parentKind, row->parentId)) return false;
            // The stamp also identifies this reset for the cleanup below.
            stamp = nextVersion(row->updatedAt, now);
            setRow(d, uid, id,
                   {{"status", attachmentStatusName(AttachmentStatus::queued)},
                    {"failure_reason", SqlValue()},
                    {"progress_done", qint64(0)},
                    {"progress_total", qint64(0)},
                    {"visible_from", qint64(0)},
                    {"visible_to", qint64(0)},
                    {"dirty", qint64(1)},
                    {"updated_at", stamp}});
            parentId = row->parentId;
            return true;
        });
    });
    if (!reset) co_return false;
    notify(uid, *parentId);
    logged(QStringLiteral("resetForRetry"), [&] {
        // The condition "1" matches every chunk, so the deletion may go on only while the row is
        // exactly as this reset left it. Once beginExtraction takes the row its status and
        // updated_at change, and a further batch could delete newly extracted chunks. A row whose
        // window is NULL fails the test as well, since an empty optional does not equal 0.
        deleteChunkBatches(uid, id, QStringLiteral("1"), [stamp](const std::optional<ContextAttachment> &row) {
            return row && !row->tombstone && row->status == AttachmentStatus::queued && row->visibleFrom == 0 && row->visibleTo == 0 &&
                   row->updatedAt == stamp;
        });
    });
    co_return true;
}

QCoro::Task<QList<ContextAttachment>> AttachmentStore::resumable(QString uid) {
    co_return logged(QStringLiteral("resumable"), [&] {
        // Takes both statuses, since an extracting row may be one whose run was interrupted.
        // Oldest first, with the id settling equal creation times.
        SQLite::Statement q(db(), "SELECT * FROM attachments WHERE user_id = ? AND tombstone = 0 AND local_path IS NOT NULL AND status IN "
                                  "('queued','extracting') ORDER BY created_at ASC, id ASC");
        q.bind(1, std8(uid));
        return readRows(q);
    });
}

// ---------------------------------------------------------------- chunk reads

QCoro::Task<QList<AttachmentChunk>> AttachmentStore::chunksFor(QString uid, QStringList attachmentIds) {
    co_return logged(QStringLiteral("chunksFor"), [&] {
        QList<AttachmentChunk> out;
        // The ids are read in slices to bound the number of parameters in a statement. The ORDER
        // BY holds within a slice; the slices follow each other in the order of the given ids.
        for (qsizetype start = 0; start < attachmentIds.size(); start += kChunkBatch) {
            const QStringList slice = attachmentIds.mid(start, kChunkBatch);
            SQLite::Statement q(db(), std::string("SELECT ") + kChunkColumns + " FROM " + kChunkJoin + " WHERE c.user_id = ? AND c.attachment_id IN (" +
                                          std8(placeholders(slice.size())) + ") AND " + kVisible +
                                          " ORDER BY c.attachment_id ASC, c.ordinal ASC");
            int i = 1;
            q.bind(i++, std8(uid));
            for (const QString &id : slice) q.bind(i++, std8(id));
            out << readChunks(q);
        }
        return out;
    });
}

// Keys without a visible chunk are simply absent from the result, so it may be shorter than `keys`
// and must not be matched to it by position.
QCoro::Task<QList<AttachmentChunk>> AttachmentStore::chunksByKeys(QString uid, std::vector<ChunkKey> keys, std::vector<qint64> rowids) {
    // Each distinct key once, in the order of the stored bytes, so that slices come out in ORDER BY's
    // order; with the row id the caller gave for it (0: none), the first one given.
    struct Wanted {
        std::string id;
        qint64 ordinal;
        qint64 rowid;
    };
    std::vector<Wanted> wanted;
    wanted.reserve(keys.size());
    // `rowids` runs parallel to `keys` and may be shorter; the missing ones count as 0.
    for (std::size_t k = 0; k < keys.size(); ++k) wanted.push_back({std8(keys[k].first), keys[k].second, k < rowids.size() ? rowids[k] : 0});
    const auto keyOrder = [](const Wanted &a, const Wanted &b) { return a.id != b.id ? a.id < b.id : a.ordinal < b.ordinal; };
    // The sort must be stable for the first row id given to win, as unique keeps the first of
    // equal keys. Keys (b,2), (a,5), (b,2) with row ids 7, 0, 9 become (a,5) with 0 and (b,2) with
    // 7.
    std::stable_sort(wanted.begin(), wanted.end(), keyOrder);
    wanted.erase(std::unique(wanted.begin(), wanted.end(), [](const Wanted &a, const Wanted &b) { return a.ordinal == b.ordinal && a.id == b.id; }),
                 wanted.end());
    QList<AttachmentChunk> out;
    if (wanted.empty()) co_return out;
    out.reserve(qsizetype(wanted.size()));
    const std::string uid8 = std8(uid);
    // Shared by both passes, so texts decoded for one statement serve the next.
    ChunkRows rows;
    // The keys with a row id are looked up by it first; those it no longer finds are read by key
    // with the others, still in key order.
    std::vector<char> byKey(wanted.size(), 0);
    std::vector<std::size_t> byRowid;
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        if (wanted[w].rowid > 0) byRowid.push_back(w);
        else byKey[w] = 1;
    }
    for (std::size_t start = 0; start < byRowid.size(); start += kKeysPerRead) {
        const std::size_t end = std::min(byRowid.size(), start + std::size_t(kKeysPerRead));
        // Rounding the slice up to a padded length keeps the number of different SQL texts small,
        // so prepared statements can be used again.
        const qsizetype length = paddedLength(qsizetype(end - start), kKeysPerRead);
        prepared_statements::ReusedStatement q(db(), rowidChunkSelect(length));
        int i = 1;
        for (std::size_t k = start; k < end; ++k) {
            const Wanted &w = wanted[byRowid[k]];
            q->bind(i++, static_cast<int64_t>(w.rowid));
            q->bind(i++, w.id);
            q->bind(i++, static_cast<int64_t>(w.ordinal));
        }
        // The position follows from the padded length, not from `i`: 5 keys padded to 8 would put
        // the user id at 25, while `i` stands at 16. Parameters left unbound are NULL in SQLite,
        // and equality with NULL matches no row.
        q->bind(int(3 * length + 1), uid8);
        const qsizetype before = out.size();
        rows.readAll(*q, out);
        // Each row found holds one of the keys (a distinct one): when a key found none, the rows of
        // these keys are all read by key instead.
        if (out.size() - before == qsizetype(end - start)) continue;
        // The partial rows have to go, or the chunks found here would appear twice once the whole
        // slice is read by key. If 9 of 10 row ids hit, all 10 keys are read again.
        out.resize(before);
        for (std::size_t k = start; k < end; ++k) byKey[byRowid[k]] = 1;
    }
    std::vector<const Wanted *> keyed;
    for (std::size_t w = 0; w < wanted.size(); ++w)
        if (byKey[w]) keyed.push_back(&wanted[w]);
    // Taken from `wanted` in sorted order, so consecutive slices continue one another and, with no
    // row id pass, `out` is already in order.
    for (std::size_t start = 0; start < keyed.size(); start += kKeysPerRead) {
        const std::size_t end = std::min(keyed.size(), start + std::size_t(kKeysPerRead));
        const qsizetype length = paddedLength(qsizetype(end - start), kKeysPerRead);
        prepared_statements::ReusedStatement q(db(), keyedChunkSelect(length));
        int i = 1;
        for (std::size_t k = start; k < end; ++k) {
            q->bind(i++, keyed[k]->id);
            q->bind(i++, static_cast<int64_t>(keyed[k]->ordinal));
        }
        q->bind(int(2 * length + 1), uid8);
        rows.readAll(*q, out);
    }
    // The keys were bound in this order and each names one row; sorted again where rows were found
    // by row id, or if SQLite ever answered otherwise.
    if (!std::is_sorted(out.begin(), out.end(), keyLess)) std::stable_sort(out.begin(), out.end(), keyLess);
    co_return out;
}

// Attachments with no visible chunk get no entry, since GROUP BY yields no group for them; a
// caller has to read absence as 0.
QCoro::Task<QHash<QString, qint64>> AttachmentStore::chunkCounts(QString uid, QStringList attachmentIds) {
    QHash<QString, qint64> out;
    for (qsizetype start = 0; start < attachmentIds.size(); start += kChunkBatch) {
        const QStringList slice = attachmentIds.mid(start, kChunkBatch);
        SQLite::Statement q(db(), std::string("SELECT c.attachment_id id, COUNT(*) n FROM ") + kChunkJoin +
                                      " WHERE c.user_id = ? AND c.attachment_id IN (" + std8(placeholders(slice.size())) + ") AND " + kVisible +
                                      " GROUP BY c.attachment_id");
        int i = 1;
        q.bind(i++, std8(uid));
        for (const QString &id : slice) q.bind(i++, std8(id));
        while (q.executeStep()) out.insert(QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt64());
    }
    co_return out;
}

// Pages by the last ordinal seen and not by an offset, so chunks deleted between two calls do not
// shift the next page. afterOrdinal is exclusive: -1 starts at ordinal 0. A limit below 1 becomes
// 1, and one above kChunkBatch becomes kChunkBatch.
QCoro::Task<QList<AttachmentChunk>> AttachmentStore::chunksPage(QString uid, QString attachmentId, qint64 afterOrdinal, qint64 limit) {
    limit = std::clamp<qint64>(limit, 1, kChunkBatch);
    prepared_statements::ReusedStatement q(db(), std::string("SELECT ") + kChunkColumns + " FROM " + kChunkJoin +
                                                      " WHERE c.user_id = ? AND c.attachment_id = ? AND c.ordinal > ? AND " + kVisible +
                                                      " ORDER BY c.ordinal LIMIT ?");
    q->bind(1, std8(uid));
    q->bind(2, std8(attachmentId));
    q->bind(3, static_cast<int64_t>(afterOrdinal));
    q->bind(4, static_cast<int64_t>(limit));
    co_return readChunks(*q);
}

QCoro::Task<void> AttachmentStore::chunkBatches(QString uid, QStringList attachmentIds, qint64 pageSize,
                                                std::function<bool(const QList<AttachmentChunk> &)> visit) {
    // The store may be destroyed while this coroutine is suspended in the read; the QPointer then
    // turns null, and the loop checks it before using the store again.
    QPointer self(this);
    QSet<QString> seen;
    for (const QString &id : attachmentIds) {
        // An id given twice is visited once, at its first place.
        if (seen.contains(id)) continue;
        seen.insert(id);
        qint64 after = -1;
        for (;;) {
            if (!self) co_return;
            QCoro::Task<QList<AttachmentChunk>> reading = chunksPage(uid, id, after, pageSize);
            const QList<AttachmentChunk> page = co_await std::move(reading);
            // Only an empty page ends an attachment. With ordinals 0, 1, 2 and page size 2 the
            // reads give {0, 1}, {2} and then nothing; `visit` is never called with an empty list.
            if (page.isEmpty()) break;
            // A false from `visit` ends the whole walk, including the attachments still to come.
            if (!visit(page)) co_return;
            after = page.back().ordinal;
        }
    }
}
