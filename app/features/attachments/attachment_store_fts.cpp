// The keyword index of chunks: an FTS5 table that is a rebuildable cache of `attachment_chunks`.
#include "features/attachments/attachment_store_internal.h"

#include "features/attachments/keyword_ranker.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"

#include <QThread>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

using namespace attachment_sql;

namespace {

constexpr const char *kCreateFts =
    "CREATE VIRTUAL TABLE attachment_chunks_fts USING fts5(body, user_id UNINDEXED, attachment_id UNINDEXED, "
    "ordinal UNINDEXED, tokenize='unicode61 remove_diacritics 0')";

QString stateName(AttachmentStore::FtsState state) {
    switch (state) {
    case AttachmentStore::FtsState::unknown: return QStringLiteral("unknown");
    case AttachmentStore::FtsState::absent: return QStringLiteral("absent");
    case AttachmentStore::FtsState::rebuilding: return QStringLiteral("rebuilding");
    case AttachmentStore::FtsState::ready: return QStringLiteral("ready");
    }
    return {};
}

bool isMissingModule(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return std::string(e.what()).find("no such module: fts5") != std::string::npos;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> oneTurn() {
    // A zero-length timer: the event loop runs what is due before the rebuild goes on.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QStringList distinct(const QStringList &values) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &v : values)
        if (!seen.contains(v)) {
            seen.insert(v);
            out << v;
        }
    return out;
}

QCoro::Task<void> absorb(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

struct FtsInit {
    SharedTask<void> running;
};

void AttachmentStore::fault(const char *) const {}

QString AttachmentStore::ftsMatchExpression(const QStringList &tokens) {
    QStringList quoted;
    for (const QString &token : tokens) {
        QString inner = token;
        inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted << QLatin1Char('"') + inner + QLatin1Char('"');
    }
    return quoted.join(QStringLiteral(" OR "));
}

void AttachmentStore::dropFts(SQLite::Database &d) {
    try {
        fault("ftsDrop");
        d.exec("DROP TABLE IF EXISTS attachment_chunks_fts");
        if (purgePending_ && !env_.surroundings->writePurgeFlag(false)) throw AttachmentPurgeFlagError();
        purgePending_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        purgePending_ = true;
        const bool persisted = env_.surroundings->writePurgeFlag(true);
        logAttachmentFailure(QStringLiteral("ftsDrop"), error);
        ftsState_ = FtsState::absent;
        if (!persisted) throw AttachmentPurgeFlagError();
        return;
    }
    ftsState_ = FtsState::absent;
}

void AttachmentStore::prepareFtsForMutation(SQLite::Database &d, bool destructive) {
    if (ftsState_ == FtsState::unknown || purgePending_) dropFts(d);
    if (destructive && purgePending_) throw AttachmentPurgePendingError();
}

void AttachmentStore::ftsWrite(SQLite::Database &d, const std::function<void()> &write) {
    if (ftsState_ != FtsState::rebuilding && ftsState_ != FtsState::ready) return;
    try {
        fault("ftsWrite");
        write();
    } catch (...) {
        logAttachmentFailure(QStringLiteral("ftsWrite"), std::current_exception());
        dropFts(d);
    }
}

void AttachmentStore::afterWrite() const {
    if (purgePending_) throw AttachmentPurgePendingError();
}

void AttachmentStore::writeFtsRow(SQLite::Database &d, qint64 rowid, const AttachmentChunk &chunk, std::unique_ptr<SQLite::Statement> *prepared) {
    std::unique_ptr<SQLite::Statement> local;
    std::unique_ptr<SQLite::Statement> &statement = prepared ? *prepared : local;
    if (!statement)
        statement = std::make_unique<SQLite::Statement>(
            d, "INSERT OR REPLACE INTO attachment_chunks_fts (rowid, body, user_id, attachment_id, ordinal) VALUES (?, ?, ?, ?, ?)");
    SQLite::Statement &q = *statement;
    q.reset();
    q.bind(1, static_cast<int64_t>(rowid));
    q.bind(2, std8(KeywordRanker::foldForIndex(chunk.text)));
    q.bind(3, std8(chunk.userId));
    q.bind(4, std8(chunk.attachmentId));
    q.bind(5, static_cast<int64_t>(chunk.ordinal));
    q.exec();
}

void AttachmentStore::deleteFtsRows(SQLite::Database &d, const QString &uid, const QString &id, const QString &condition,
                                    const std::vector<SqlValue> &args) {
    ftsWrite(d, [&] {
        SQLite::Statement q(d, "DELETE FROM attachment_chunks_fts WHERE rowid IN (SELECT rowid FROM attachment_chunks WHERE "
                               "user_id = ? AND attachment_id = ? AND (" +
                                   std8(condition) + "))");
        q.bind(1, std8(uid));
        q.bind(2, std8(id));
        bindAll(q, args, 3);
        q.exec();
    });
}

void AttachmentStore::dropFtsInTransaction() {
    try {
        transaction([&](SQLite::Database &d) { dropFts(d); });
    } catch (...) {
        logAttachmentFailure(QStringLiteral("ftsDrop"), std::current_exception());
    }
}

bool AttachmentStore::ftsReadyForQuery() {
    if (ftsState_ == FtsState::ready) return true;
    if (ftsAvailable_) {
        fireAndForgetFtsInit();
    }
    return false;
}

void AttachmentStore::fireAndForgetFtsInit() {
    // Started, not awaited: its failure was reported as "ftsInit" already.
    absorb(ensureFtsReadyForTesting());
}

QCoro::Task<void> AttachmentStore::ensureFtsReadyForTesting() {
    if (ftsState_ == FtsState::ready || !ftsAvailable_) co_return;
    if (!ftsInit_ || ftsInit_->running.isReady()) {
        auto next = std::make_shared<FtsInit>();
        ftsInit_ = next;
        next->running = SharedTask<void>(initFts());
    }
    const SharedTask<void> running = ftsInit_->running;
    QCoro::Task<void> waiting = running.get();
    co_await std::move(waiting);
}

QCoro::Task<void> AttachmentStore::initFts() {
    QPointer self(this);
    std::exception_ptr failure;
    try {
        transaction([&](SQLite::Database &d) {
            purgePending_ = env_.surroundings->readPurgeFlag();
            dropFts(d);
            if (!purgePending_) {
                fault("ftsCreate");
                d.exec(kCreateFts);
                ftsState_ = FtsState::rebuilding;
            }
        });
        qint64 cursor = 0;
        while (self && ftsState_ == FtsState::rebuilding) {
            std::vector<qint64> rowids;
            {
                SQLite::Statement q(db(), "SELECT rowid FROM attachment_chunks WHERE rowid > ? ORDER BY rowid LIMIT 500");
                q.bind(1, static_cast<int64_t>(cursor));
                while (q.executeStep()) rowids.push_back(q.getColumn(0).getInt64());
            }
            QCoro::Task<void> turn = oneTurn();
            co_await std::move(turn);
            if (!self || ftsState_ != FtsState::rebuilding) break;
            const qint64 last = rowids.empty() ? cursor : rowids.back();
            const bool finished = rowids.size() < std::size_t(kChunkBatch);
            transaction([&](SQLite::Database &d) {
                fault("ftsRebuildStep");
                if (!rowids.empty()) {
                    // Re-read inside the step: a chunk deleted during the turn is not copied back.
                    SQLite::Statement q(d, "SELECT rowid rid, user_id, attachment_id, ordinal, source, locator, text FROM "
                                           "attachment_chunks WHERE rowid > ? AND rowid <= ? ORDER BY rowid");
                    q.bind(1, static_cast<int64_t>(cursor));
                    q.bind(2, static_cast<int64_t>(last));
                    while (q.executeStep()) {
                        AttachmentChunk chunk;
                        chunk.userId = QString::fromStdString(q.getColumn("user_id").getString());
                        chunk.attachmentId = QString::fromStdString(q.getColumn("attachment_id").getString());
                        chunk.ordinal = q.getColumn("ordinal").getInt64();
                        chunk.text = QString::fromStdString(q.getColumn("text").getString());
                        writeFtsRow(d, q.getColumn("rid").getInt64(), chunk);
                    }
                }
                if (finished) ftsState_ = FtsState::ready;
            });
            cursor = last;
            if (finished) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logAttachmentFailure(QStringLiteral("ftsInit"), failure);
        if (isMissingModule(failure)) ftsAvailable_ = false;
        dropFtsInTransaction();
        ftsState_ = FtsState::absent;
    }
    logger().i("[Attachments] fts=" + stateName(ftsState_));
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AttachmentStore::prepareContext(QString uid, QString contextId) {
    if (userFenced(uid) || isParentFenced(uid, AttachmentParentKind::context, contextId)) co_return;
    QCoro::Task<void> ready = ensureFtsReadyForTesting();
    co_await std::move(ready);
}

namespace {

// One snapshot for the statements of a keyword query, its read lock taken once; inside a caller's
// transaction, that transaction's.
class ReadSnapshot {
public:
    explicit ReadSnapshot(SQLite::Database &db) : db_(db), own_(sqlite3_get_autocommit(db.getHandle()) != 0) {
        if (own_) db_.exec("BEGIN");
    }
    ~ReadSnapshot() {
        if (!own_) return;
        // Nothing was written: ending the read cannot lose anything.
        try {
            db_.exec("COMMIT");
        } catch (...) {
            try {
                db_.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;
    // Whether the read is this snapshot's own rather than a caller's transaction.
    bool began() const { return own_; }

private:
    SQLite::Database &db_;
    bool own_;
};

// The attachments whose chunks a keyword query counts: the live (not tombstoned) rows among the
// asked ids, each with the slices of the asked list that name it and its window, read once a
// query. Each chunk that the index matches is then checked here instead of by looking its
// attachment up in the table again: the same chunks as joining `attachments` under `kVisible`.
class VisibleScope {
public:
    // Reads the rows of the slices' ids; false when a window holds a value other than an integer or
    // NULL, which only SQL compares as the query would.
    bool read(SQLite::Database &db, const std::string &uid8, const std::vector<std::vector<std::string>> &slices) {
        for (std::size_t s = 0; s < slices.size(); ++s) {
            const qsizetype length = paddedLength(qsizetype(slices[s].size()), AttachmentStore::kChunkBatch);
            prepared_statements::ReusedStatement q(db, "SELECT id, visible_from, visible_to FROM attachments WHERE user_id = ? AND tombstone = 0 "
                                                       "AND id IN (" +
                                                           attachment_sql::std8(attachment_sql::placeholders(length)) + ")");
            q->bind(1, uid8);
            int i = 2;
            for (const std::string &id : slices[s]) q->bind(i++, id);
            while (q->executeStep()) {
                const SQLite::Column from = q->getColumn(1), to = q->getColumn(2);
                if ((!from.isNull() && !from.isInteger()) || (!to.isNull() && !to.isInteger())) return false;
                Attachment &a = byId_[q->getColumn(0).getString()];
                // visible_to NULL: every chunk. A window without its start holds nothing.
                a.windowed = !to.isNull();
                a.empty = a.windowed && from.isNull();
                a.from = from.isNull() ? 0 : from.getInt64();
                a.to = to.isNull() ? 0 : to.getInt64();
                if (a.slices.empty() || a.slices.back() != int(s)) a.slices.push_back(int(s));
            }
        }
        return true;
    }

    // The live attachments among a slice's ids when none of them has a window, in the slice's order;
    // none when one has.
    std::optional<std::vector<const std::string *>> unwindowedIn(const std::vector<std::string> &slice) const {
        std::vector<const std::string *> out;
        out.reserve(slice.size());
        for (const std::string &id : slice) {
            const auto found = byId_.find(id);
            if (found == byId_.end()) continue;
            if (found->second.windowed) return std::nullopt;
            out.push_back(&found->first);
        }
        return out;
    }

    struct Attachment {
        bool windowed = false;
        bool empty = false;
        qint64 from = 0;
        qint64 to = 0;
        std::vector<int> slices;
    };

    // The live attachment of the id's stored bytes; none when not read.
    const Attachment *find(const char *id, int bytes) const {
        key_.assign(id, std::size_t(bytes));
        const auto found = byId_.find(key_);
        return found == byId_.end() ? nullptr : &found->second;
    }

    // The slices that hold the attachment's chunk of that ordinal as visible; none when hidden.
    static const std::vector<int> *slicesOf(const Attachment *a, qint64 ordinal) {
        if (!a || (a->windowed && (a->empty || ordinal < a->from || ordinal >= a->to))) return nullptr;
        return &a->slices;
    }

    // The slices that hold the chunk (attachment id's stored bytes, ordinal) as visible; none when hidden.
    const std::vector<int> *slicesOf(const char *id, int bytes, qint64 ordinal) const { return slicesOf(find(id, bytes), ordinal); }

private:
    std::unordered_map<std::string, Attachment> byId_;
    mutable std::string key_;
};

}  // namespace

// The attachments of a keyword read, with the slices of ids they were read for.
struct AttachmentStore::FtsScope {
    std::vector<std::vector<std::string>> slices;
    VisibleScope visible;
};

namespace {

// The asking user's chunks that the index matches, with their row ids; the caller checks their attachments.
constexpr const char *kMatchedChunks =
    "SELECT c.attachment_id, c.ordinal, bm25(attachment_chunks_fts), c.rowid FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON "
    "c.rowid = attachment_chunks_fts.rowid WHERE attachment_chunks_fts MATCH ? AND c.user_id = ?";
constexpr const char *kMatchedChunkKeys =
    "SELECT c.attachment_id, c.ordinal FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = attachment_chunks_fts.rowid "
    "WHERE attachment_chunks_fts MATCH ? AND c.user_id = ?";
// The same matches of every user, each with its row id and whether it is the asking user's.
constexpr const char *kMatchedChunkRowids =
    "SELECT c.attachment_id, c.ordinal, c.rowid, c.user_id = ?2 FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = "
    "attachment_chunks_fts.rowid WHERE attachment_chunks_fts MATCH ?1";
// The index's matches alone, by row id, with their score.
constexpr const char *kMatchedRowidScores =
    "SELECT rowid, bm25(attachment_chunks_fts) FROM attachment_chunks_fts WHERE attachment_chunks_fts MATCH ?";

// What tells the database unchanged: the same connection (a reopened database starts its counts
// afresh), its change count and the file's data version (which moves with every commit of another
// connection).
// The most matches a statistics call keeps for the candidates (24 bytes each), and the count at
// which it first makes them unique.
constexpr std::size_t kKeptMatchesMost = std::size_t(1) << 20;
constexpr std::size_t kSettleFirst = 4096;

AttachmentStore::FtsMatches::Stamp changeStamp(SQLite::Database &db) {
    prepared_statements::ReusedStatement version(db, "PRAGMA data_version");
    const qint64 dataVersion = version->executeStep() ? version->getColumn(0).getInt64() : -1;
    return {db.getHandle(), qint64(sqlite3_total_changes64(db.getHandle())), dataVersion};
}

std::vector<std::vector<std::string>> slicedIds(const QStringList &ids) {
    std::vector<std::vector<std::string>> slices;
    for (qsizetype start = 0; start < ids.size(); start += AttachmentStore::kChunkBatch) {
        std::vector<std::string> slice;
        for (const QString &id : ids.mid(start, AttachmentStore::kChunkBatch)) slice.push_back(attachment_sql::std8(id));
        slices.push_back(std::move(slice));
    }
    return slices;
}

bool candidateBefore(const AttachmentStore::Candidate &a, const AttachmentStore::Candidate &b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.attachmentId != b.attachmentId) return a.attachmentId < b.attachmentId;
    return a.ordinal < b.ordinal;
}

// A slice's candidates join the best so far: sorted, the first 200 kept.
void mergeCandidates(QList<AttachmentStore::Candidate> &out) {
    std::stable_sort(out.begin(), out.end(), candidateBefore);
    if (out.size() > 200) out.resize(200);
}

}  // namespace

QCoro::Task<std::optional<QList<AttachmentStore::Candidate>>> AttachmentStore::ftsCandidates(QString uid, QStringList attachmentIds,
                                                                                             QStringList queryTerms,
                                                                                             std::shared_ptr<const FtsMatches> matched) {
    if (!ftsReadyForQuery()) co_return std::nullopt;
    QStringList tokens;
    for (const QString &term : queryTerms) tokens << KeywordRanker::indexTokens(term);
    tokens = distinct(tokens);
    if (tokens.isEmpty() || attachmentIds.isEmpty()) co_return QList<Candidate>();
    const std::string expression = std8(ftsMatchExpression(tokens));
    const std::string uid8 = std8(uid);
    try {
        QList<Candidate> out;
        const ReadSnapshot snapshot(db());
        const std::vector<std::vector<std::string>> slices = slicedIds(attachmentIds);
        for (std::size_t s = 0; s < slices.size(); ++s) fault("ftsQuery");
        const bool unchanged = matched && matched->stamp && matched->uid == uid && *matched->stamp == changeStamp(db());
        // The statistics' attachments serve for the same ids while the database is unchanged.
        const std::shared_ptr<const FtsScope> kept = unchanged && matched->scope && matched->scope->slices == slices ? matched->scope : nullptr;
        VisibleScope fresh;
        if (kept || fresh.read(db(), uid8, slices)) {
            const VisibleScope &scope = kept ? kept->visible : fresh;
            // One pass over the matches; each slice then keeps its first 200 in the order of
            // "ORDER BY score, c.attachment_id, c.ordinal", as a query per slice would.
            // The id of a row points into the kept matches' ids, or into `names` for rows read here.
            struct Row {
                double bm25;
                const std::string *id;
                qint64 ordinal;
                qint64 rowid;
            };
            std::vector<std::vector<Row>> rows(slices.size());
            std::deque<std::string> names;
            // The statistics' matches serve when every match is among them, the database unchanged.
            bool known = unchanged;
            if (known) {
                prepared_statements::ReusedStatement q(db(), kMatchedRowidScores);
                q->bind(1, expression);
                const std::vector<FtsMatches::Chunk> &chunks = matched->chunks;
                // Each kept attachment's scope entry, looked up at its first match.
                std::vector<const VisibleScope::Attachment *> entries(matched->attachmentIds.size());
                std::vector<char> entryRead(matched->attachmentIds.size(), 0);
                // The index answers in the order of row ids: each match is sought from the last one on.
                auto from = chunks.begin();
                while (q->executeStep()) {
                    const FtsMatches::Chunk wanted{q->getColumn(0).getInt64()};
                    if (from != chunks.begin() && !(*std::prev(from) < wanted)) from = chunks.begin();
                    const auto chunk = std::lower_bound(from, chunks.end(), wanted);
                    from = chunk;
                    if (chunk == chunks.end() || chunk->rowid != wanted.rowid) {
                        known = false;
                        break;
                    }
                    if (chunk->attachment < 0) continue;
                    const std::size_t at = std::size_t(chunk->attachment);
                    const std::string &id = matched->attachmentIds[at];
                    if (!entryRead[at]) {
                        entries[at] = scope.find(id.data(), int(id.size()));
                        entryRead[at] = 1;
                    }
                    const std::vector<int> *in = VisibleScope::slicesOf(entries[at], chunk->ordinal);
                    if (!in) continue;
                    const double bm25 = q->getColumn(1).getDouble();
                    for (const int s : *in) rows[std::size_t(s)].push_back(Row{bm25, &id, chunk->ordinal, chunk->rowid});
                }
                if (!known)
                    for (std::vector<Row> &slice : rows) slice.clear();
            }
            if (!known) {
                prepared_statements::ReusedStatement q(db(), kMatchedChunks);
                q->bind(1, expression);
                q->bind(2, uid8);
                while (q->executeStep()) {
                    const SQLite::Column id = q->getColumn(0);
                    const char *bytes = static_cast<const char *>(id.getText());
                    const int size = id.getBytes();
                    const qint64 ordinal = q->getColumn(1).getInt64();
                    const std::vector<int> *in = scope.slicesOf(bytes, size, ordinal);
                    if (!in) continue;
                    const double bm25 = q->getColumn(2).getDouble();
                    // One attachment's matches mostly come in a run: its id is kept once a run.
                    if (names.empty() || names.back() != std::string_view(bytes, std::size_t(size))) names.emplace_back(bytes, std::size_t(size));
                    const qint64 rowid = q->getColumn(3).getInt64();
                    for (const int s : *in) rows[std::size_t(s)].push_back(Row{bm25, &names.back(), ordinal, rowid});
                }
            }
            for (std::vector<Row> &slice : rows) {
                const auto sqlOrder = [](const Row &a, const Row &b) {
                    if (a.bm25 != b.bm25) return a.bm25 < b.bm25;
                    if (const int order = a.id->compare(*b.id)) return order < 0;
                    return a.ordinal < b.ordinal;
                };
                const std::size_t kept = std::min<std::size_t>(slice.size(), 200);
                std::partial_sort(slice.begin(), slice.begin() + std::ptrdiff_t(kept), slice.end(), sqlOrder);
                for (std::size_t k = 0; k < kept; ++k)
                    out.push_back(Candidate{QString::fromStdString(*slice[k].id), slice[k].ordinal, -slice[k].bm25, slice[k].rowid});
                mergeCandidates(out);
            }
            co_return out;
        }
        // A window SQL must compare: a query per slice, joined to the attachments.
        for (const std::vector<std::string> &slice : slices) {
            const qsizetype length = paddedLength(qsizetype(slice.size()), kChunkBatch);
            prepared_statements::ReusedStatement q(
                db(), "SELECT c.attachment_id id, c.ordinal ordinal, bm25(attachment_chunks_fts) score, c.rowid FROM attachment_chunks_fts "
                      "JOIN attachment_chunks c ON c.rowid = attachment_chunks_fts.rowid JOIN attachments a ON a.user_id = "
                      "c.user_id AND a.id = c.attachment_id WHERE attachment_chunks_fts MATCH ? AND c.user_id = ? AND "
                      "c.attachment_id IN (" +
                          std8(placeholders(length)) + ") AND " + kVisible + " ORDER BY score, c.attachment_id, c.ordinal LIMIT ?");
            int i = 1;
            q->bind(i++, expression);
            q->bind(i++, uid8);
            for (const std::string &id : slice) q->bind(i++, id);
            q->bind(int(length) + 3, 200);
            while (q->executeStep())
                out.push_back(Candidate{QString::fromStdString(q->getColumn(0).getString()), q->getColumn(1).getInt64(),
                                        -q->getColumn(2).getDouble(), q->getColumn(3).getInt64()});
            mergeCandidates(out);
        }
        co_return out;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("ftsCandidates"), std::current_exception());
    }
    dropFtsInTransaction();
    co_return std::nullopt;
}

namespace {

// The visible chunks of the scoped attachments, counted an attachment at a time on the chunks' key
// alone (joining every chunk to its attachment would look the attachment up once per chunk). The
// same rows as `kChunkJoin` under `kVisible`: an attachment without a window counts all its keys,
// with no test per key; one with a window counts the keys of its range of ordinals.
constexpr const char *kScopedChunkCount =
    "SELECT COALESCE(SUM(CASE WHEN a.visible_to IS NULL THEN (SELECT COUNT(*) FROM attachment_chunks c WHERE c.user_id = a.user_id AND "
    "c.attachment_id = a.id) ELSE (SELECT COUNT(*) FROM attachment_chunks c WHERE c.user_id = a.user_id AND c.attachment_id = a.id AND "
    "c.ordinal >= a.visible_from AND c.ordinal < a.visible_to) END), 0) FROM attachments a "
    "WHERE a.user_id = ? AND a.id IN (SELECT id FROM scoped_ids) AND a.tombstone = 0";

std::string questionMarks(qsizetype n) {
    std::string out;
    out.reserve(std::size_t(2 * n));
    for (qsizetype i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

// The count of the chunks of `ids` attachments (the list padded with NULLs), every one visible.
std::string chunkCountOfIds(std::size_t ids) {
    return "SELECT COUNT(*) FROM attachment_chunks WHERE user_id = ? AND attachment_id IN (" +
           questionMarks(paddedLength(qsizetype(ids), AttachmentStore::kChunkBatch)) + ")";
}

// The chunks of every list of attachments counted on `db`; none when a statement fails.
std::optional<qint64> countChunks(sqlite3 *db, const std::string &uid8, const std::vector<std::vector<const std::string *>> &lists) {
    qint64 total = 0;
    for (const std::vector<const std::string *> &ids : lists) {
        const std::string sql = chunkCountOfIds(ids.size());
        sqlite3_stmt *q = nullptr;
        bool counted = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &q, nullptr) == SQLITE_OK &&
                       sqlite3_bind_text(q, 1, uid8.data(), int(uid8.size()), SQLITE_STATIC) == SQLITE_OK;
        for (std::size_t i = 0; counted && i < ids.size(); ++i)
            counted = sqlite3_bind_text(q, int(i) + 2, ids[i]->data(), int(ids[i]->size()), SQLITE_STATIC) == SQLITE_OK;
        counted = counted && sqlite3_step(q) == SQLITE_ROW;
        if (counted) total += sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
        if (!counted) return std::nullopt;
    }
    return total;
}

// The same on a connection beside the App's (read-only, used by this thread alone), in a read of
// its own.
std::optional<qint64> countChunksBeside(sqlite3 *db, const std::string &uid8, const std::vector<std::vector<const std::string *>> &lists) noexcept {
    try {
        const RawRead read(db);
        return read.begun() ? countChunks(db, uid8, lists) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::string scopedIds(qsizetype length) {
    return "WITH scoped_ids(id) AS (VALUES " + attachment_sql::std8(QStringList(QList<QString>(length, QStringLiteral("(?)"))).join(QLatin1Char(','))) +
           ") ";
}

// A term matched as one phrase: an inner double quote is doubled, as FTS5 strings require.
std::string phrase(const QString &term) {
    return attachment_sql::std8(QLatin1Char('"') + QString(term).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'));
}

}  // namespace

QCoro::Task<std::optional<AttachmentStore::TermStatistics>> AttachmentStore::ftsTermStatistics(QString uid, QStringList attachmentIds,
                                                                                               QStringList terms, std::shared_ptr<FtsMatches> keep) {
    if (keep) *keep = FtsMatches{};
    if (!ftsReadyForQuery()) co_return std::nullopt;
    const QStringList ids = distinct(attachmentIds);
    TermStatistics stats;
    for (const QString &term : terms) stats.termCounts[term] = 0;
    QStringList termOrder;
    // A NUL ends the index's query text early (a syntax error that would drop the index); no indexed
    // passage holds one, so such a term counts nothing without being asked.
    for (const auto &[term, n] : stats.termCounts)
        if (!term.contains(QChar(0))) termOrder << term;
    const std::string uid8 = std8(uid);
    try {
        // Taken before reading: a change after it shows in the candidates' stamp.
        const FtsMatches::Stamp stamp = keep ? changeStamp(db()) : FtsMatches::Stamp();
        const ReadSnapshot snapshot(db());
        const auto readScope = std::make_shared<FtsScope>();
        readScope->slices = slicedIds(ids);
        const std::vector<std::vector<std::string>> &slices = readScope->slices;
        VisibleScope &scope = readScope->visible;
        const bool checkedHere = termOrder.isEmpty() || scope.read(db(), uid8, slices);
        // The live attachments of each slice none of whose attachments has a window: all their
        // chunks count, found on the chunks' key alone without looking each attachment up again.
        std::vector<std::vector<const std::string *>> unwindowed;
        for (const std::vector<std::string> &slice : slices) {
            fault("ftsQuery");
            if (std::optional<std::vector<const std::string *>> live =
                    termOrder.isEmpty() || !checkedHere ? std::nullopt : scope.unwindowedIn(slice)) {
                if (!live->empty()) unwindowed.push_back(std::move(*live));
                continue;
            }
            // The id list padded with NULLs, which match nothing (see paddedLength).
            const qsizetype length = paddedLength(qsizetype(slice.size()), kChunkBatch);
            const std::string scoped = scopedIds(length);
            {
                prepared_statements::ReusedStatement count(db(), scoped + kScopedChunkCount);
                int i = 1;
                for (const std::string &id : slice) count->bind(i++, id);
                count->bind(int(length) + 1, uid8);
                if (count->executeStep()) stats.chunkCount += count->getColumn(0).getInt64();
            }
            if (termOrder.isEmpty() || checkedHere) continue;
            // A window SQL must compare: the matches counted per slice, joined to the attachments.
            prepared_statements::ReusedStatement matches(
                db(), scoped +
                          "SELECT COUNT(*) FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = "
                          "attachment_chunks_fts.rowid JOIN attachments a ON a.user_id = c.user_id AND a.id = c.attachment_id WHERE "
                          "attachment_chunks_fts MATCH ? AND c.user_id = ? AND c.attachment_id IN (SELECT id FROM scoped_ids) AND " +
                          kVisible);
            int i = 1;
            for (const std::string &id : slice) matches->bind(i++, id);
            const int phraseAt = int(length) + 1;
            matches->bind(phraseAt + 1, uid8);
            for (const QString &term : termOrder) {
                matches->reset();
                matches->bind(phraseAt, phrase(term));
                if (!matches->executeStep()) continue;
                if (ftsState_ != FtsState::ready) co_return std::nullopt;
                stats.termCounts[term] += matches->getColumn(0).getInt64();
            }
        }
        // Those are counted on a connection beside this one while the matches are read here, when
        // the process may use a second core; else here after them.
        // Only in the read this call began: a caller's may have seen commits since.
        std::optional<qint64> countedBeside;
        const Readers readers = !unwindowed.empty() && snapshot.began() && QThread::idealThreadCount() > 1 ? readConnections(1) : Readers();
        JoinedThreads beside;
        if (!readers.connections.empty())
            beside.run([&countedBeside, reader = readers.connections.front(), &uid8, &unwindowed] {
                countedBeside = countChunksBeside(reader, uid8, unwindowed);
            });
        if (checkedHere && !termOrder.isEmpty() && !slices.empty()) {
            // Every term over every slice at once: the ids are distinct, so a chunk is in one slice.
            prepared_statements::ReusedStatement matches(db(), keep ? kMatchedChunkRowids : kMatchedChunkKeys);
            std::unordered_map<std::string, int> attachmentIndex;
            int lastAttachment = -1;
            // The kept matches are sorted and made unique whenever they doubled, so they stay
            // within twice the distinct matched rows (not the sum over the terms); past a bound
            // none are kept and the candidates join as before.
            bool keeping = bool(keep);
            std::size_t settleAt = kSettleFirst;
            const auto settle = [&] {
                std::vector<FtsMatches::Chunk> &chunks = keep->chunks;
                std::sort(chunks.begin(), chunks.end());
                chunks.erase(std::unique(chunks.begin(), chunks.end(),
                                         [](const FtsMatches::Chunk &a, const FtsMatches::Chunk &b) { return a.rowid == b.rowid; }),
                             chunks.end());
                settleAt = std::max(kSettleFirst, 2 * chunks.size());
                if (chunks.size() <= kKeptMatchesMost) return;
                keeping = false;
                std::vector<FtsMatches::Chunk>().swap(chunks);
                std::vector<std::string>().swap(keep->attachmentIds);
            };
            matches->bind(2, uid8);
            for (const QString &term : termOrder) {
                matches->reset();
                matches->bind(1, phrase(term));
                qint64 n = 0;
                // The index answers by row id, so one attachment's chunks mostly come in a run: its
                // scope entry is looked up once a run.
                std::string runName;
                const VisibleScope::Attachment *runAttachment = nullptr;
                bool runSet = false;
                while (matches->executeStep()) {
                    const SQLite::Column id = matches->getColumn(0);
                    const char *bytes = static_cast<const char *>(id.getText());
                    const qint64 ordinal = matches->getColumn(1).getInt64();
                    if (keep && matches->getColumn(3).getInt() == 0) {
                        // Another user's chunk: counted for nobody here.
                        if (keeping) keep->chunks.push_back({matches->getColumn(2).getInt64(), -1, ordinal});
                        if (keeping && keep->chunks.size() >= settleAt) settle();
                        continue;
                    }
                    if (keeping) {
                        const qint64 rowid = matches->getColumn(2).getInt64();
                        // The index answers by row id, so one attachment's chunks mostly come in a run.
                        const std::string_view name(bytes, std::size_t(id.getBytes()));
                        if (lastAttachment < 0 || keep->attachmentIds[std::size_t(lastAttachment)] != name) {
                            const auto [at, added] = attachmentIndex.try_emplace(std::string(name), int(keep->attachmentIds.size()));
                            if (added) keep->attachmentIds.emplace_back(name);
                            lastAttachment = at->second;
                        }
                        keep->chunks.push_back({rowid, lastAttachment, ordinal});
                        if (keep->chunks.size() >= settleAt) settle();
                    }
                    const std::string_view name(bytes, std::size_t(id.getBytes()));
                    if (!runSet || runName != name) {
                        runName.assign(name);
                        runAttachment = scope.find(bytes, id.getBytes());
                        runSet = true;
                    }
                    if (VisibleScope::slicesOf(runAttachment, ordinal)) ++n;
                }
                if (ftsState_ != FtsState::ready) co_return std::nullopt;
                stats.termCounts[term] += n;
            }
            // A chunk matched by several terms is kept once.
            if (keeping) settle();
            if (keeping) {
                keep->uid = uid;
                keep->stamp = stamp;
                keep->scope = readScope;
            }
        }
        beside.join();
        if (!countedBeside) countedBeside = countChunks(db().getHandle(), uid8, unwindowed);
        if (!countedBeside) throw SQLite::Exception(db().getHandle(), sqlite3_errcode(db().getHandle()));
        stats.chunkCount += *countedBeside;
        co_return stats;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("ftsTermStatistics"), std::current_exception());
    }
    dropFtsInTransaction();
    co_return std::nullopt;
}
