/*
 * Keeps trigram full-text indexes over sessions, transcripts and chat messages, and turns a search
 * text into a query that narrows the rows through them. ensure creates the tables and triggers and
 * must come first; fillBatch is then called until it answers true. A state table holds for each
 * source the highest key indexed so far: triggers look after rows up to that mark, the fill takes
 * those beyond it. A mark of kAll means the source is complete, which isComplete checks.
 * matchExpression yields candidates only, so the rows found still have to be compared with the
 * search text.
 */
#include "features/history/session_search_index.h"

#include "core/text/search_text_fold.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <unordered_set>
#include <vector>

namespace session_search_index {
namespace {

// The largest signed 64-bit number. As a mark it lets every later row pass the triggers' "id <=
// upto" test, so new rows are indexed at once.
constexpr long long kAll = 9223372036854775807LL;
// A very long needle narrows well enough with its first trigrams.
constexpr int kMaxTrigrams = 24;

bool tableExists(SQLite::Database &db, const char *name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
    q.bind(1, name);
    return q.executeStep();
}

// -1 says the source was never set up, while 0 says it is set up but nothing is filled yet. The
// state table must exist, or preparing the query throws.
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
    // Table and mark are only useful together; if either is missing, the index is built again from
    // nothing.
    if (had && upto(db, "sessions") >= 0) return;
    // The triggers belong to the sessions table and survive this drop, so they are removed
    // separately below.
    db.exec("DROP TABLE IF EXISTS sessions_search_fts");
    // The index keeps no copy of the text but refers to sessions by id, so removing an entry needs
    // the old text handed in. With detail=none it stores no positions either, which is why
    // matchExpression asks for single trigrams and not for a longer phrase.
    db.exec("CREATE VIRTUAL TABLE sessions_search_fts USING fts5(title, recap, meeting_minutes, conversations, "
            "content='sessions', content_rowid='id', tokenize='trigram', detail=none)");
    setUpto(db, "sessions", 0);
    // Only rows the fill has reached are in the index; the fill takes the rest.
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_insert");
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_delete");
    db.exec("DROP TRIGGER IF EXISTS sessions_search_fts_update");
    // With the mark at 500, a new row 501 is ignored here and left to the fill; indexing it now
    // would make the fill add it a second time.
    db.exec("CREATE TRIGGER sessions_search_fts_insert AFTER INSERT ON sessions "
            "WHEN new.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(rowid, title, recap, meeting_minutes, conversations) "
            "VALUES (new.id, new.title, new.recap, new.meeting_minutes, new.conversations); END");
    // The 'delete' command must get exactly the values that were indexed. Rows past the mark were
    // never indexed, so the WHEN test keeps them out.
    db.exec("CREATE TRIGGER sessions_search_fts_delete AFTER DELETE ON sessions "
            "WHEN old.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(sessions_search_fts, rowid, title, recap, meeting_minutes, conversations) "
            "VALUES ('delete', old.id, old.title, old.recap, old.meeting_minutes, old.conversations); END");
    // The old text has to leave the index before the new one enters. Writes to other columns, the
    // transcript among them, do not fire this trigger.
    db.exec("CREATE TRIGGER sessions_search_fts_update AFTER UPDATE OF title, recap, meeting_minutes, conversations ON sessions "
            "WHEN old.id <= (SELECT upto FROM session_search_index_state WHERE name = 'sessions') BEGIN "
            "INSERT INTO sessions_search_fts(sessions_search_fts, rowid, title, recap, meeting_minutes, conversations) "
            "VALUES ('delete', old.id, old.title, old.recap, old.meeting_minutes, old.conversations); "
            "INSERT INTO sessions_search_fts(rowid, title, recap, meeting_minutes, conversations) "
            "VALUES (new.id, new.title, new.recap, new.meeting_minutes, new.conversations); END");
}

void ensureChat(SQLite::Database &db) {
    // Without a chat table there is nothing to index, and isComplete does not ask for the chat
    // mark then.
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
    // Same order as for sessions: the old text goes out first, then the new one comes in.
    db.exec("CREATE TRIGGER session_chat_search_fts_update AFTER UPDATE OF text ON session_chat_messages "
            "WHEN old.rowid <= (SELECT upto FROM session_search_index_state WHERE name = 'chat') BEGIN "
            "INSERT INTO session_chat_search_fts(session_chat_search_fts, rowid, text) VALUES ('delete', old.rowid, old.text); "
            "INSERT INTO session_chat_search_fts(rowid, text) VALUES (new.rowid, new.text); END");
}

// The transcripts have an index of their own. A live session rewrites its transcript many times a
// second, and re-indexing the whole text at each write would cost more than the write: a changed
// transcript is instead taken out of the index once and its row marked stale, and stale rows are
// searched by their text alone until the next fill indexes them again.
void ensureTranscripts(SQLite::Database &db) {
    // All three parts have to be there; an index without its list of stale rows could not tell
    // which entries were already taken out.
    if (tableExists(db, "sessions_transcript_search_fts") && tableExists(db, "session_search_stale_transcripts") &&
        upto(db, "transcripts") >= 0)
        return;
    db.exec("DROP TABLE IF EXISTS sessions_transcript_search_fts");
    db.exec("DROP TABLE IF EXISTS session_search_stale_transcripts");
    db.exec("CREATE VIRTUAL TABLE sessions_transcript_search_fts USING fts5(transcript, content='sessions', content_rowid='id', "
            "tokenize='trigram', detail=none)");
    db.exec("CREATE TABLE session_search_stale_transcripts (id INTEGER PRIMARY KEY)");
    setUpto(db, "transcripts", 0);
    const std::string indexed = "(SELECT upto FROM session_search_index_state WHERE name = 'transcripts')";
    // True while the row's old text is still in the index, so it is taken out at most once.
    const std::string fresh = "NOT EXISTS (SELECT 1 FROM session_search_stale_transcripts WHERE id = old.id)";
    db.exec("DROP TRIGGER IF EXISTS sessions_transcript_search_fts_insert");
    db.exec("DROP TRIGGER IF EXISTS sessions_transcript_search_fts_delete");
    db.exec("DROP TRIGGER IF EXISTS sessions_transcript_search_fts_update");
    db.exec("CREATE TRIGGER sessions_transcript_search_fts_insert AFTER INSERT ON sessions WHEN new.id <= " + indexed +
            " BEGIN INSERT INTO sessions_transcript_search_fts(rowid, transcript) VALUES (new.id, new.transcript); END");
    // A stale row's text has already left the index, and a second 'delete' for it would damage the
    // index; only its mark remains to be cleared.
    db.exec("CREATE TRIGGER sessions_transcript_search_fts_delete AFTER DELETE ON sessions WHEN old.id <= " + indexed +
            " BEGIN INSERT INTO sessions_transcript_search_fts(sessions_transcript_search_fts, rowid, transcript) "
            "SELECT 'delete', old.id, old.transcript WHERE " + fresh + "; "
            "DELETE FROM session_search_stale_transcripts WHERE id = old.id; END");
    // IS NOT also compares NULL, so a write of the same transcript changes nothing. For A, then B,
    // then C, the first change takes A out and marks the row, the second does nothing more, and
    // the next refresh indexes C; B never enters. The mark has to come after the removal, or the
    // freshness test would already fail and A would stay.
    db.exec("CREATE TRIGGER sessions_transcript_search_fts_update AFTER UPDATE OF transcript ON sessions WHEN old.id <= " + indexed +
            " AND new.transcript IS NOT old.transcript BEGIN "
            "INSERT INTO sessions_transcript_search_fts(sessions_transcript_search_fts, rowid, transcript) "
            "SELECT 'delete', old.id, old.transcript WHERE " + fresh + "; "
            "INSERT OR IGNORE INTO session_search_stale_transcripts(id) VALUES (old.id); END");
}

// Indexes up to `batchRows` stale transcripts again; answers whether none is left.
bool refreshStaleTranscripts(SQLite::Database &db, int batchRows) {
    SQLite::Statement batch(db, "SELECT id FROM session_search_stale_transcripts ORDER BY id LIMIT ?");
    batch.bind(1, batchRows);
    std::vector<long long> ids;
    while (batch.executeStep()) ids.push_back(batch.getColumn(0).getInt64());
    // Ends the read of the stale table before rows are deleted from it below.
    batch.reset();
    SQLite::Statement insert(db, "INSERT INTO sessions_transcript_search_fts(rowid, transcript) SELECT id, transcript FROM sessions "
                                 "WHERE id = ?");
    SQLite::Statement unmark(db, "DELETE FROM session_search_stale_transcripts WHERE id = ?");
    for (const long long id : ids) {
        // Each row is indexed and then unmarked. The transaction of fillBatch holds both steps, so
        // a failure cannot leave a row indexed and still marked.
        for (SQLite::Statement *q : {&insert, &unmark}) {
            q->reset();
            q->bind(1, static_cast<int64_t>(id));
            q->exec();
        }
    }
    // A full batch answers false even if it happened to take the last rows: with batchRows 100 and
    // 100 stale rows, the next call finds none and answers true.
    return int(ids.size()) < batchRows;
}

// The index folds case with SQLite's own tables, which lack some pairs the search fold makes (letters
// given a case in later Unicode versions, scripts whose small letters fold to capitals). A trigram
// holding such a fold could miss a row the search matches, so it is left out of the narrowing. The
// pairs are found once by asking an index in memory, for each pair, whether it finds the one as the
// other; without that answer every letter outside ASCII is left out.
struct FoldProbe {
    // Stays false when any step of the check fails, and then missed must not be relied on.
    bool answered = false;
    // Holds the folded letters, since those are what a folded needle contains.
    std::unordered_set<char32_t> missed;
};

const FoldProbe &foldProbe() {
    // Runs once per process, at the first letter outside ASCII. Errors are caught inside, so a
    // failed check is also kept and not tried again.
    static const FoldProbe probe = [] {
        FoldProbe out;
        try {
            const auto &pairs = search_text_fold::foldedCodePoints();
            SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE VIRTUAL TABLE probe USING fts5(text, tokenize='trigram', detail=none)");
            SQLite::Transaction tx(db);
            SQLite::Statement insert(db, "INSERT INTO probe(rowid, text) VALUES (?, ?)");
            // The letter is written three times because the tokenizer yields nothing for shorter
            // text; its code point serves as the row id, so each pair can be asked about by
            // itself.
            for (const auto &[from, to] : pairs) {
                insert.reset();
                insert.bind(1, static_cast<int64_t>(from));
                insert.bind(2, search_text_fold::utf8(from) + search_text_fold::utf8(from) + search_text_fold::utf8(from));
                insert.exec();
            }
            tx.commit();
            SQLite::Statement find(db, "SELECT 1 FROM probe WHERE probe MATCH ? AND rowid = ?");
            for (const auto &[from, to] : pairs) {
                find.reset();
                const std::string folded = search_text_fold::utf8(to);
                // The quotes make FTS5 read the letters as a string and not as query syntax.
                find.bind(1, '"' + folded + folded + folded + '"');
                find.bind(2, static_cast<int64_t>(from));
                // The index does not fold this pair as the search does, so trigrams with the
                // folded letter could lose rows.
                if (!find.executeStep()) out.missed.insert(to);
            }
            out.answered = true;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Session search index: its case fold could not be checked; letters outside ASCII are not narrowed"), e);
        }
        return out;
    }();
    return probe;
}

bool indexFindsAsFolded(char32_t c) {
    // ASCII is answered without the probe, so a plain ASCII needle never pays for the index in
    // memory.
    if (c < 0x80) return true;
    const FoldProbe &probe = foldProbe();
    return probe.answered && !probe.missed.count(c);
}

// Indexes the next rows of one source; answers whether that source is complete.
bool fillSource(SQLite::Database &db, const char *name, const char *table, const char *key, const std::string &columns,
                const std::string &fts, int batchRows) {
    const long long from = upto(db, name);
    // A source that was not set up counts as complete, so it does not hold up the others.
    if (from < 0) return true;
    if (from == kAll) return true;
    // Looks for the key of the last row in this batch. With batchRows 2 and ids 1, 4 and 9, the
    // first call finds 4 and indexes 1 and 4.
    SQLite::Statement last(db, std::string("SELECT ") + key + " FROM " + table + " WHERE " + key + " > ? ORDER BY " + key +
                                   " LIMIT 1 OFFSET ?");
    last.bind(1, static_cast<int64_t>(from));
    last.bind(2, batchRows - 1);
    // Fewer rows than a full batch are left, so the range is open-ended: in the example the second
    // call takes 9 and sets the mark to kAll.
    long long to = kAll;
    if (last.executeStep()) to = last.getColumn(0).getInt64();
    // Names cannot be bound as values, so they are joined into the statement; fillBatch passes
    // fixed ones.
    SQLite::Statement insert(db, "INSERT INTO " + fts + "(rowid, " + columns + ") SELECT " + key + ", " + columns + " FROM " +
                                     table + " WHERE " + key + " > ? AND " + key + " <= ?");
    insert.bind(1, static_cast<int64_t>(from));
    insert.bind(2, static_cast<int64_t>(to));
    insert.exec();
    // Moves in the same transaction as the rows; were only one of the two kept, rows would be
    // skipped or indexed twice.
    setUpto(db, name, to);
    return to == kAll;
}

}  // namespace

// Sets up all indexes or none: an exception leaves the transaction uncommitted, so it is rolled
// back, and the caller is told to search without the index.
bool ensure(SQLite::Database &db) {
    try {
        SQLite::Transaction tx(db);
        // Comes first, because the ensure functions read their marks from this table.
        db.exec("CREATE TABLE IF NOT EXISTS session_search_index_state (name TEXT PRIMARY KEY, upto INTEGER NOT NULL)");
        ensureSessions(db);
        ensureTranscripts(db);
        ensureChat(db);
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session search index unavailable; search scans the rows"), e);
        return false;
    }
}

// One call goes on to the next source as soon as the one before is complete, so it may index up to
// batchRows rows of several sources. Errors are not caught here: they reach the caller after the
// batch is rolled back.
bool fillBatch(SQLite::Database &db, int batchRows) {
    SQLite::Transaction tx(db);
    bool done = fillSource(db, "sessions", "sessions", "id", "title, recap, meeting_minutes, conversations",
                           "sessions_search_fts", batchRows);
    if (done && tableExists(db, "sessions_transcript_search_fts")) {
        // Stale transcripts wait until the first fill of the transcripts is complete. From then
        // on, later calls keep working them off, even when the marks already stand at kAll.
        done = fillSource(db, "transcripts", "sessions", "id", "transcript", "sessions_transcript_search_fts", batchRows) &&
               refreshStaleTranscripts(db, batchRows);
    }
    if (done && tableExists(db, "session_chat_search_fts")) {
        done = fillSource(db, "chat", "session_chat_messages", "rowid", "text", "session_chat_search_fts", batchRows);
    }
    tx.commit();
    return done;
}

// Stale transcripts do not count against completeness, since those are searched by their text. An
// error reads as not complete.
bool isComplete(SQLite::Database &db) {
    try {
        if (!tableExists(db, "session_search_index_state")) return false;
        if (upto(db, "sessions") != kAll) return false;
        if (upto(db, "transcripts") != kAll) return false;
        if (tableExists(db, "session_chat_messages") && upto(db, "chat") != kAll) return false;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// None means the index cannot narrow this needle, not that nothing matches. For "sale" the result
// asks for "sal" and "ale", which a row with "salt" and "ale" also satisfies.
std::optional<std::string> matchExpression(const QString &needle) {
    // Counted in code points, as the tokenizer does; in UTF-16 units a letter outside the basic
    // plane would count twice.
    const QList<uint> points = needle.toUcs4();
    if (points.size() < 3) return std::nullopt;
    std::string expression;
    int trigrams = 0;
    for (qsizetype i = 0; i + 3 <= points.size() && trigrams < kMaxTrigrams; ++i) {
        // Leaving a trigram out only lets more rows through, whereas keeping a doubtful one could
        // lose a match. Skipped trigrams do not use up the limit.
        if (!indexFindsAsFolded(points[i]) || !indexFindsAsFolded(points[i + 1]) || !indexFindsAsFolded(points[i + 2])) continue;
        ++trigrams;
        QString trigram = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + i), 3);
        // A quote inside an FTS5 string is written twice, so that it does not end the string
        // early.
        trigram.replace(u'"', QStringLiteral("\"\""));
        if (!expression.empty()) expression += " AND ";
        expression += '"' + trigram.toStdString() + '"';
    }
    if (expression.empty()) return std::nullopt;
    return expression;
}

long long sizeBytes(SQLite::Database &db) {
    try {
        // The patterns also cover the tables FTS5 creates behind each index, where its data lies.
        SQLite::Statement q(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'sessions_search_fts%' OR name LIKE 'session_chat_search_fts%' "
                                "OR name LIKE 'sessions_transcript_search_fts%' OR name = 'session_search_stale_transcripts'");
        // The sum is NULL when no page matches, which ends in -1 like a failed query, for instance
        // where SQLite was built without dbstat.
        if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getInt64();
    } catch (const std::exception &) {
    }
    return -1;
}

}  // namespace session_search_index
