#pragma once

// Shared by the store's source files: the transaction wrapper, the failure wrapper and small SQL
// helpers. Not for other callers.
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_store.h"
#include "runtime/prepared_statements.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace attachment_sql {

// The visible-chunk condition over chunk `c` and attachment `a`.
inline constexpr const char *kVisible =
    "a.tombstone = 0 AND (a.visible_to IS NULL OR (c.ordinal >= a.visible_from AND c.ordinal < a.visible_to))";
inline constexpr const char *kChunkJoin =
    "attachment_chunks c JOIN attachments a ON a.user_id = c.user_id AND a.id = c.attachment_id";

inline std::string std8(const QString &s) { return s.toStdString(); }

inline void bindAll(SQLite::Statement &q, const std::vector<SqlValue> &values, int first = 1) {
    int i = first;
    for (const SqlValue &v : values) bindSqlValue(q, i++, v);
}

inline QString placeholders(qsizetype n) {
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// Keys bound per statement in the reads by key.
inline constexpr qsizetype kKeysPerRead = 400;

// The length a bound list of `n` values is padded to (with NULLs, which match nothing): a power of
// two up to `most`, so that a connection prepares each read for a few lengths only.
inline qsizetype paddedLength(qsizetype n, qsizetype most) {
    qsizetype length = 1;
    while (length < n && length < most) length *= 2;
    return std::min(length, most);
}

// The rows of a statement, skipping those whose parent kind does not read back.
inline QList<ContextAttachment> readRows(SQLite::Statement &q) {
    QList<ContextAttachment> out;
    ContextAttachment::RowReader reader;
    while (q.executeStep())
        if (std::optional<ContextAttachment> row = reader.read(q)) out.push_back(std::move(*row));
    return out;
}

inline bool isConstraintError(const SQLite::Exception &e) { return (e.getErrorCode() & 0xff) == SQLITE_CONSTRAINT; }

// A read on a connection of its own (read-only, used by one thread), ended when it goes: nothing
// was written, so rolling back loses nothing.
class RawRead {
public:
    explicit RawRead(sqlite3 *db) : db_(db), begun_(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {}
    RawRead(const RawRead &) = delete;
    RawRead &operator=(const RawRead &) = delete;
    ~RawRead() {
        if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool begun() const { return begun_; }

private:
    sqlite3 *db_;
    bool begun_;
};

// Threads started for reads beside the App's connection, all joined before the caller goes on or
// unwinds.
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads &) = delete;
    JoinedThreads &operator=(const JoinedThreads &) = delete;
    ~JoinedThreads() { join(); }
    // Waits for every thread started.
    void join() {
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }
    // Runs `work` on a thread of its own, or here when no thread can be started.
    void run(const std::function<void()> &work) {
        try {
            threads_.emplace_back(work);
        } catch (const std::system_error &) {
            work();
        }
    }

private:
    std::vector<std::thread> threads_;
};

// The parent of an attachment (alias a) still counts: a session, an existing saved context, a topic
// the user owns, a company context of the user's organisation.
#define ROZI_PARENT_ALIVE                                                                                                              \
    "(a.parent_kind = 'session' OR "                                                                                                  \
    "(a.parent_kind = 'context' AND EXISTS (SELECT 1 FROM personalization_records p WHERE p.user_id = a.user_id AND p.kind = 'context' " \
    "AND p.record_id = a.parent_id AND p.deleted_at IS NULL)) OR "                                                                    \
    "(a.parent_kind = 'topic' AND EXISTS (SELECT 1 FROM topics t WHERE t.user_id = a.user_id AND (t.firestore_id = a.parent_id OR "    \
    "t.sync_doc_id = a.parent_id) AND (COALESCE(t.is_shared, 0) = 0 OR t.owner_id = a.user_id))) OR "                                  \
    "(a.parent_kind = 'org_context' AND EXISTS (SELECT 1 FROM org_context_records o WHERE o.user_id = a.user_id AND o.context_id = a.parent_id)))"

// Runs a vector operation: any failure is logged under its name and becomes the one storage error.
template <class F>
auto vectorWrapped(const QString &operation, F &&body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        logAttachmentFailure(operation, std::current_exception());
        throw AttachmentVectorStorageException();
    }
}

}  // namespace attachment_sql

template <class F>
auto AttachmentStore::transaction(F &&body) -> decltype(body(std::declval<SQLite::Database &>())) {
    SQLite::Database &database = db();
    const FtsState before = ftsState_;
    try {
        SQLite::Transaction tx(database);
        if constexpr (std::is_void_v<decltype(body(database))>) {
            body(database);
            tx.commit();
        } else {
            auto result = body(database);
            tx.commit();
            return result;
        }
    } catch (...) {
        // Whatever the body did to the keyword index was rolled back with it.
        if (ftsState_ != before) ftsState_ = FtsState::unknown;
        throw;
    }
}

// Runs `body`; a failure is logged under `operation` and rethrown unchanged.
template <class F>
auto logged(const QString &operation, F &&body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        logAttachmentFailure(operation, std::current_exception());
        throw;
    }
}
