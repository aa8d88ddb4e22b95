#include "features/history/session_search_index.h"

#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace session_search_index {
namespace {

constexpr long long kAll = 9223372036854775807LL;
// A very long needle narrows well enough with its first trigrams.
constexpr int kMaxTrigrams = 24;

bool tableExists(SQLite::Database &db, const char *name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
    q.bind(1, name);
    return q.executeStep();
}

long long upto(SQLite::Database &db, const char *name) {
    SQLite::Statement q(db, "SELECT upto FROM session_search_index_state WHERE name = ?");
    q.bind(1, name);
    return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

void setUpto(SQLite::Database &db, const char *name, long long value) {
    SQLite::Statement q(db, "INSERT INTO session_search_index_state(name, upto) VALUES (?, ?) "
                            "ON CONFLICT(name) DO UPDATE SET upto = excluded.upto");
    q.bind(1, name);
    q.bind(2, static_cast<int64_t>(value));
    q.exec();
}

void ensureSessions(SQLite::Database &db) {
    const bool had = tableExists(db, "sessions_search_fts");
    if (had && upto(db, "sessions") >= 0) return;
    db.exec("DROP TABLE IF EXISTS sessions_search_fts");
    db.exec("CREATE VIRTUAL TABLE sessions_search_fts USING fts5(title, recap, meeting_minutes, conversations, "
            "content='sessions', content_rowid='id', tokenize='trigram', detail=none)");
    setUpto(db, "sessions", 0);
    // Only rows the fill has reached are in the index; the fill takes the rest.
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_insert");
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_delete");
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_update");
    db.exec("CREATE TRIGGER sessions_search_fts_insert AFTER INSERT ON sessions "
            "WHEN new.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(rowid, title, recap, meeting_minutes, conversations) "
            "VALUES (new.id, new.title, new.recap, new.meeting_minutes, new.conversations); END");
    db.exec("CREATE TRIGGER sessions_search_fts_delete AFTER DELETE ON sessions "
            "WHEN old.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(sessions_search_fts, rowid, title, recap, meeting_minutes, conversations) "
            "VALUES ('delete', old.id, old.title, old.recap, old.meeting_minutes, old.conversations); END");
    db.exec("CREATE TRIGGER sessions_search_fts_update AFTER UPDATE OF title, recap, meeting_minutes, conversations ON sessions "
            "WHEN old.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(sessions_search_fts, rowid, title, recap, meeting_minutes, conversations) "
            "VALUES ('delete', old.id, old.title, old.recap, old.meeting_minutes, old.conversations); "
            "INSERT INTO sessions_search_fts(rowid, title, recap, meeting_minutes, conversations) "
            "VALUES (new.id, new.title, new.recap, new.meeting_minutes, new.conversations); END");
}

void ensureChat(SQLite::Database &db) {
    if (!tableExists(db, "session_chat_messages")) return;
    if (tableExists(db, "session_chat_search_fts") && upto(db, "chat") >= 0) return;
    db.exec("DROP TABLE IF EXISTS session_chat_search_fts");
    db.exec("CREATE VIRTUAL TABLE session_chat_search_fts USING fts5(text, content='session_chat_messages', "
            "content_rowid='rowid', tokenize='trigram', detail=none)");
    setUpto(db, "chat", 0);
    db.exec("DROP TRIGGER IF EXISTS session_chat_search_fts_insert");
    db.exec("DROP TRIGGER IF EXISTS session_chat_search_fts_delete");
    db.exec("DROP TRIGGER IF EXISTS session_chat_search_fts_update");
    db.exec("CREATE TRIGGER session_chat_search_fts_insert AFTER INSERT ON session_chat_messages "
            "WHEN new.rowid <= (SELECT upto FROM session_search_index_state WHERE name = 'chat') BEGIN "
            "INSERT INTO session_chat_search_fts(rowid, text) VALUES (new.rowid, new.text); END");
    db.exec("CREATE TRIGGER session_chat_search_fts_delete AFTER DELETE ON session_chat_messages "
            "WHEN old.rowid <= (SELECT upto FROM session_search_index_state WHERE name = 'chat') BEGIN "
            "INSERT INTO session_chat_search_fts(session_chat_search_fts, rowid, text) VALUES ('delete', old.rowid, old.text); END");
    db.exec("CREATE TRIGGER session_chat_search_fts_update AFTER UPDATE OF text ON session_chat_messages "
            "WHEN old.rowid <= (SELECT upto FROM session_search_index_state WHERE name = 'chat') BEGIN "
            "INSERT INTO session_chat_search_fts(session_chat_search_fts, rowid, text) VALUES ('delete', old.rowid, old.text); "
            "INSERT INTO session_chat_search_fts(rowid, text) VALUES (new.rowid, new.text); END");
}

// Indexes the next rows of one source; answers whether that source is complete.
bool fillSource(SQLite::Database &db, const char *name, const char *table, const char *key, const std::string &columns,
                const std::string &fts, int batchRows) {
    const long long from = upto(db, name);
    if (from < 0) return true;
    if (from == kAll) return true;
    SQLite::Statement last(db, std::string("SELECT ") + key + " FROM " + table + " WHERE " + key + " > ? ORDER BY " + key +
                                   " LIMIT 1 OFFSET ?");
    last.bind(1, static_cast<int64_t>(from));
    last.bind(2, batchRows - 1);
    long long to = kAll;
    if (last.executeStep()) to = last.getColumn(0).getInt64();
    SQLite::Statement insert(db, "INSERT INTO " + fts + "(rowid, " + columns + ") SELECT " + key + ", " + columns + " FROM " +
                                     table + " WHERE " + key + " > ? AND " + key + " <= ?");
    insert.bind(1, static_cast<int64_t>(from));
    insert.bind(2, static_cast<int64_t>(to));
    insert.exec();
    setUpto(db, name, to);
    return to == kAll;
}

}  // namespace

bool ensure(SQLite::Database &db) {
    try {
        SQLite::Transaction tx(db);
        db.exec("CREATE TABLE IF NOT EXISTS session_search_index_state (name TEXT PRIMARY KEY, upto INTEGER NOT NULL)");
        ensureSessions(db);
        ensureChat(db);
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session search index unavailable; search scans the rows"), e);
        return false;
    }
}

bool fillBatch(SQLite::Database &db, int batchRows) {
    SQLite::Transaction tx(db);
    bool done = fillSource(db, "sessions", "sessions", "id", "title, recap, meeting_minutes, conversations",
                           "sessions_search_fts", batchRows);
    if (done && tableExists(db, "session_chat_search_fts")) {
        done = fillSource(db, "chat", "session_chat_messages", "rowid", "text", "session_chat_search_fts", batchRows);
    }
    tx.commit();
    return done;
}

bool isComplete(SQLite::Database &db) {
    try {
        if (!tableExists(db, "session_search_index_state")) return false;
        if (upto(db, "sessions") != kAll) return false;
        if (tableExists(db, "session_chat_messages") && upto(db, "chat") != kAll) return false;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<std::string> matchExpression(const QString &needle) {
    const QList<uint> points = needle.toUcs4();
    if (points.size() < 3) return std::nullopt;
    std::string expression;
    for (qsizetype i = 0; i + 3 <= points.size() && i < kMaxTrigrams; ++i) {
        QString trigram = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + i), 3);
        trigram.replace(u'"', QStringLiteral("\"\""));
        if (!expression.empty()) expression += " AND ";
        expression += '"' + trigram.toStdString() + '"';
    }
    return expression;
}

long long sizeBytes(SQLite::Database &db) {
    try {
        SQLite::Statement q(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'sessions_search_fts%' OR name LIKE 'session_chat_search_fts%'");
        if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getInt64();
    } catch (const std::exception &) {
    }
    return -1;
}

}  // namespace session_search_index
