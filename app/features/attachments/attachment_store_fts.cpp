// The keyword index of chunks: an FTS5 table that is a rebuildable cache of `attachment_chunks`.
#include "features/attachments/attachment_store_internal.h"

#include "features/attachments/keyword_ranker.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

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

void AttachmentStore::fault(const char *operation) const {
    if (env_.fault) env_.fault(operation);
}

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
        if (purgePending_ && !env_.writePurgeFlag(false)) throw AttachmentPurgeFlagError();
        purgePending_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        purgePending_ = true;
        const bool persisted = env_.writePurgeFlag(true);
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
            purgePending_ = env_.readPurgeFlag();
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

QCoro::Task<std::optional<QList<AttachmentStore::Candidate>>> AttachmentStore::ftsCandidates(QString uid, QStringList attachmentIds,
                                                                                             QStringList queryTerms) {
    if (!ftsReadyForQuery()) co_return std::nullopt;
    QStringList tokens;
    for (const QString &term : queryTerms) tokens << KeywordRanker::indexTokens(term);
    tokens = distinct(tokens);
    if (tokens.isEmpty() || attachmentIds.isEmpty()) co_return QList<Candidate>();
    const QString expression = ftsMatchExpression(tokens);
    try {
        QList<Candidate> out;
        for (qsizetype start = 0; start < attachmentIds.size(); start += kChunkBatch) {
            const QStringList slice = attachmentIds.mid(start, kChunkBatch);
            fault("ftsQuery");
            // The id list padded with NULLs, which match nothing (see paddedLength).
            const qsizetype length = paddedLength(slice.size(), kChunkBatch);
            prepared_statements::ReusedStatement q(
                db(), "SELECT c.attachment_id id, c.ordinal ordinal, bm25(attachment_chunks_fts) score FROM attachment_chunks_fts "
                      "JOIN attachment_chunks c ON c.rowid = attachment_chunks_fts.rowid JOIN attachments a ON a.user_id = "
                      "c.user_id AND a.id = c.attachment_id WHERE attachment_chunks_fts MATCH ? AND c.user_id = ? AND "
                      "c.attachment_id IN (" +
                          std8(placeholders(length)) + ") AND " + kVisible + " ORDER BY score, c.attachment_id, c.ordinal LIMIT ?");
            int i = 1;
            q->bind(i++, std8(expression));
            q->bind(i++, std8(uid));
            for (const QString &id : slice) q->bind(i++, std8(id));
            q->bind(int(length) + 3, 200);
            while (q->executeStep())
                out.push_back(Candidate{QString::fromStdString(q->getColumn(0).getString()), q->getColumn(1).getInt64(),
                                        -q->getColumn(2).getDouble()});
            std::stable_sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) {
                if (a.score != b.score) return a.score > b.score;
                if (a.attachmentId != b.attachmentId) return a.attachmentId < b.attachmentId;
                return a.ordinal < b.ordinal;
            });
            if (out.size() > 200) out.resize(200);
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
// same rows as `kChunkJoin` under `kVisible`.
constexpr const char *kScopedChunkCount =
    "SELECT COALESCE(SUM((SELECT COUNT(*) FROM attachment_chunks c WHERE c.user_id = a.user_id AND c.attachment_id = a.id AND "
    "(a.visible_to IS NULL OR (c.ordinal >= a.visible_from AND c.ordinal < a.visible_to)))), 0) FROM attachments a "
    "WHERE a.user_id = ? AND a.id IN (SELECT id FROM scoped_ids) AND a.tombstone = 0";

}  // namespace

QCoro::Task<std::optional<AttachmentStore::TermStatistics>> AttachmentStore::ftsTermStatistics(QString uid, QStringList attachmentIds,
                                                                                               QStringList terms) {
    if (!ftsReadyForQuery()) co_return std::nullopt;
    const QStringList ids = distinct(attachmentIds);
    TermStatistics stats;
    for (const QString &term : terms) stats.termCounts[term] = 0;
    QStringList termOrder;
    // A NUL ends the index's query text early (a syntax error that would drop the index); no indexed
    // passage holds one, so such a term counts nothing without being asked.
    for (const auto &[term, n] : stats.termCounts)
        if (!term.contains(QChar(0))) termOrder << term;
    const std::string scope = std::string("c.user_id = ? AND c.attachment_id IN (SELECT id FROM scoped_ids) AND ") + kVisible;
    try {
        for (qsizetype start = 0; start < ids.size(); start += kChunkBatch) {
            const QStringList slice = ids.mid(start, kChunkBatch);
            fault("ftsQuery");
            // The id list padded with NULLs, which match nothing (see paddedLength).
            const qsizetype length = paddedLength(slice.size(), kChunkBatch);
            const std::string scoped =
                "WITH scoped_ids(id) AS (VALUES " + std8(QStringList(QList<QString>(length, QStringLiteral("(?)"))).join(QLatin1Char(','))) + ") ";
            std::vector<std::string> ids8;
            ids8.reserve(std::size_t(slice.size()));
            for (const QString &id : slice) ids8.push_back(std8(id));
            const std::string uid8 = std8(uid);
            {
                prepared_statements::ReusedStatement count(db(), scoped + kScopedChunkCount);
                int i = 1;
                for (const std::string &id : ids8) count->bind(i++, id);
                count->bind(int(length) + 1, uid8);
                if (count->executeStep()) stats.chunkCount += count->getColumn(0).getInt64();
            }
            if (termOrder.isEmpty()) continue;
            // One statement for every term, each matched as one phrase: an inner double quote is
            // doubled, as FTS5 strings require.
            prepared_statements::ReusedStatement matches(
                db(), scoped +
                          "SELECT COUNT(*) FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = "
                          "attachment_chunks_fts.rowid JOIN attachments a ON a.user_id = c.user_id AND a.id = c.attachment_id WHERE "
                          "attachment_chunks_fts MATCH ? AND " +
                          scope);
            int i = 1;
            for (const std::string &id : ids8) matches->bind(i++, id);
            const int phrase = int(length) + 1;
            matches->bind(phrase + 1, uid8);
            for (const QString &term : termOrder) {
                matches->reset();
                matches->bind(phrase, std8(QLatin1Char('"') + QString(term).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"')));
                if (!matches->executeStep()) continue;
                if (ftsState_ != FtsState::ready) co_return std::nullopt;
                stats.termCounts[term] += matches->getColumn(0).getInt64();
            }
        }
        co_return stats;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("ftsTermStatistics"), std::current_exception());
    }
    dropFtsInTransaction();
    co_return std::nullopt;
}
