// The session notes index's keyword search: the FTS5 table's rebuild and queries, and the
// in-memory BM25 path used while that table is not ready.
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/session_notes_index.h"
#include "features/attachments/session_notes_index_internal.h"
#include "runtime/logger.h"

#include <QHash>
#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace session_notes_sql;

namespace {

// Answers keyword queries over the passages of one account's sessions and builds the FTS5 table
// that makes them fast. prepareKeywordIndex rebuilds that table from session_note_passages on the
// write chain and raises keywordIndexReady_. keywordSearch first narrows the member sessions, then
// asks ftsSearch; a nullopt from there sends it to memorySearch, which streams the same passages
// through KeywordRanker page by page. A failed FTS query lowers keywordIndexReady_, so later
// searches go straight to memory until a rebuild succeeds. Both paths return at most kHitLimit
// hits, which keywordSearch joins with member titles and dates.
constexpr int kHitLimit = 60;

// Only body can be matched; the UNINDEXED columns are stored but take no part in MATCH. The
// rebuild folds the text before inserting it, and remove_diacritics 0 keeps the tokenizer from
// stripping accents beyond that folding.
const char *const kCreateFts =
    "CREATE VIRTUAL TABLE session_note_passages_fts USING fts5(body, user_id UNINDEXED, session_key UNINDEXED, ordinal UNINDEXED, "
    "tokenize='unicode61 remove_diacritics 0')";

QString typeName(const std::exception &e) { return LogError::typeNameOf(e); }

// The work arrives as a parameter, so the coroutine's frame owns the callable and its captures. A
// capturing lambda that was itself a coroutine would lose its captures once the lambda object was
// destroyed.
QCoro::Task<bool> rebuildNow(std::function<bool()> fn) { co_return fn(); }

// One page per group of keys: the user's passages of those sessions, in key order.
class NotePassagePages final : public KeywordPages {
public:
    NotePassagePages(std::function<SQLite::Database &()> database, QString uid, QStringList keys)
        : database_(std::move(database)), uid_(std::move(uid)), keys_(std::move(keys)) {}
    // Yields one page per call and nullopt once the keys run out. A group whose sessions have no
    // passages gives an empty page, which does not mean the end. With 1200 keys the pages cover
    // 500, 500 and 200 keys.
    QCoro::Task<std::optional<QList<KeywordDocument>>> next() override {
        if (at_ >= keys_.size()) co_return std::nullopt;
        const qsizetype end = std::min(keys_.size(), at_ + session_notes_sql::kKeyGroup);
        SQLite::Database &d = database_();
        SQLite::Statement q(d, ("SELECT session_key, ordinal, text FROM session_note_passages WHERE user_id = ? AND session_key IN (" +
                                placeholders(end - at_) + ") ORDER BY session_key, ordinal")
                                   .toStdString());
        q.bind(1, uid_.toStdString());
        // Parameter 1 is the user, so keys start at 2: on the second page at_ is 500 and
        // keys_[500] binds to 2.
        for (qsizetype i = at_; i < end; ++i) q.bind(int(i - at_) + 2, keys_[i].toStdString());
        // Moved only after the placeholders and binds, which both count from the old at_.
        at_ = end;
        QList<KeywordDocument> page;
        while (q.executeStep())
            page.append(KeywordDocument{{QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt64()}, sequence_++,
                                        QString::fromStdString(q.getColumn(2).getString())});
        co_return page;
    }

private:
    // Called anew for each page rather than kept as a reference, because the index that owns the
    // database can go away between pages.
    std::function<SQLite::Database &()> database_;
    QString uid_;
    QStringList keys_;
    qsizetype at_ = 0;
    // Runs on across pages without a reset, so every document of one stream gets its own number,
    // in reading order.
    qint64 sequence_ = 0;
};

}  // namespace

// Returns whether the FTS table can be used, rebuilding it if needed. A failure is logged and
// reported as false, not thrown, so callers can carry on with the in-memory match.
QCoro::Task<bool> SessionNotesIndex::prepareKeywordIndex() {
    if (keywordIndexReady_) co_return true;
    if (!fts5Available_) co_return false;
    QPointer<SessionNotesIndex> self(this);
    QCoro::Task<bool> rebuilding = writes_.run([self] {
        return rebuildNow([self]() -> bool {
            if (!self) return false;
            // Checked again inside the chain: a rebuild queued earlier may have finished while
            // this one waited, and a second would repeat all its work.
            if (self->keywordIndexReady_) return true;
            if (!self->fts5Available_) return false;
            try {
                SQLite::Database &d = self->db();
                // The drop, the create and the refill share one transaction. An exception on the
                // way rolls all of it back, so a half-filled table is never left behind.
                SQLite::Transaction transaction(d);
                d.exec("DROP TABLE IF EXISTS session_note_passages_fts");
                self->fault("fts_create");
                d.exec(kCreateFts);
                // Pages by rowid instead of OFFSET, so each read continues right after the last
                // row copied. With 1200 rows the pages hold 500, 500 and 200 rows, and the short
                // one ends the loop; with exactly 1000 a third, empty page does.
                qint64 cursor = 0;
                SQLite::Statement read(d, "SELECT rowid rid, user_id, session_key, ordinal, text FROM session_note_passages WHERE rowid > ? "
                                          "ORDER BY rowid LIMIT 500");
                SQLite::Statement insert(d, "INSERT INTO session_note_passages_fts (rowid, body, user_id, session_key, ordinal) VALUES (?, ?, ?, ?, ?)");
                for (;;) {
                    read.reset();
                    read.bind(1, static_cast<int64_t>(cursor));
                    int count = 0;
                    while (read.executeStep()) {
                        ++count;
                        cursor = read.getColumn(0).getInt64();
                        insert.reset();
                        // The FTS row takes the passage's own rowid. ftsSearch joins the two
                        // tables on it, so the numbers must stay equal.
                        insert.bind(1, static_cast<int64_t>(cursor));
                        // Only the folded form goes into the table. Search terms pass through
                        // KeywordRanker::indexTokens, so a change to either side has to keep the
                        // two matching, and existing rows need a rebuild.
                        insert.bind(2, KeywordRanker::foldForIndex(QString::fromStdString(read.getColumn(4).getString())).toStdString());
                        insert.bind(3, read.getColumn(1).getString());
                        insert.bind(4, read.getColumn(2).getString());
                        insert.bind(5, static_cast<int64_t>(read.getColumn(3).getInt64()));
                        insert.exec();
                    }
                    // This 500 must equal the LIMIT in the read statement; a larger number here
                    // would end the copy after the first page.
                    if (count < 500) break;
                }
                transaction.commit();
                // Raised only after the commit, so a search never takes the table for ready when
                // its rows could still be rolled back.
                self->keywordIndexReady_ = true;
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[TopicNotes] fts unavailable (") + typeName(e) + QStringLiteral("); using the in-memory keyword match"));
                // A missing module will not appear on a retry, so this turns off further rebuild
                // attempts. Other errors leave fts5Available_ set, and the next call tries again.
                if (std::string(e.what()).find("no such module: fts5") != std::string::npos) self->fts5Available_ = false;
                self->keywordIndexReady_ = false;
            }
            return self->keywordIndexReady_;
        });
    });
    co_return co_await std::move(rebuilding);
}

// nullopt means the table could not answer and the caller must search in memory; an empty vector
// is a real answer of no hits. Runs without suspending, so the account cannot change halfway.
std::optional<std::vector<SessionNotesIndex::Hit>> SessionNotesIndex::ftsSearch(const QString &uid, const QStringList &keys, const QStringList &terms) {
    if (!keywordIndexReady_) return std::nullopt;
    QStringList tokens;
    for (const QString &term : terms)
        for (const QString &token : KeywordRanker::indexTokens(term))
            if (!tokens.contains(token)) tokens << token;
    if (tokens.isEmpty()) return std::vector<Hit>{};
    try {
        fault("fts_query");
        QStringList quoted;
        // Quoting makes each token a plain FTS5 string, so a word such as near or not is searched
        // for and not read as an operator. Tokens plan and near give "plan" OR "near", and one
        // match is enough for a hit.
        for (const QString &token : tokens) quoted << QLatin1Char('"') + token + QLatin1Char('"');
        const std::string match = quoted.join(QStringLiteral(" OR ")).toStdString();
        // The members' keys go in as one JSON array, so the statement's text is the same for every
        // search and any number of keys. SQL gives the final order and count; only the best hits
        // then bring their passage's text, so the sort carries no text.
        nlohmann::json keyList = nlohmann::json::array();
        for (const QString &key : keys) keyList.push_back(key.toStdString());
        SQLite::Database &d = db();
        SQLite::Statement q(
            d, "SELECT h.key, h.ordinal, t.text, h.score FROM (SELECT p.rowid rid, p.session_key key, p.ordinal ordinal, "
               "bm25(session_note_passages_fts) score FROM session_note_passages_fts JOIN session_note_passages p ON p.rowid = "
               "session_note_passages_fts.rowid WHERE session_note_passages_fts MATCH ? AND p.user_id = ? AND p.session_key IN (SELECT value "
               "FROM json_each(?)) ORDER BY score, p.session_key, p.ordinal LIMIT ?) h JOIN session_note_passages t ON t.rowid = h.rid "
               "ORDER BY h.score, h.key, h.ordinal");
        q.bind(1, match);
        q.bind(2, uid.toStdString());
        // The default error handler throws on invalid UTF-8; replace substitutes the bad bytes, so
        // one odd key cannot fail the whole search.
        q.bind(3, keyList.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        q.bind(4, kHitLimit);
        std::vector<Hit> hits;
        // bm25 gives better matches lower values, which is why the SQL sorts ascending. The sign
        // is turned here so that a higher Hit score is better: -3.2 becomes 3.2.
        while (q.executeStep())
            hits.push_back(Hit{textColumn(q, 0).value_or(QString()), q.getColumn(1).getInt64(), -q.getColumn(3).getDouble(), textColumn(q, 2)});
        return hits;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TopicNotes] fts query failed (") + typeName(e) + QStringLiteral("); using the in-memory keyword match"));
        // Makes the next prepareKeywordIndex rebuild the table instead of returning early on a
        // table that just failed.
        keywordIndexReady_ = false;
        return std::nullopt;
    }
}

QCoro::Task<std::vector<SessionNotesIndex::Hit>> SessionNotesIndex::memorySearch(QString uid, QStringList keys, QStringList terms) {
    // The scoring can outlive the index, so every access goes through the QPointer and throws once
    // the index is gone, rather than touching a dead object.
    std::function<SQLite::Database &()> database = [self = QPointer<SessionNotesIndex>(this)]() -> SQLite::Database & {
        if (!self) throw std::runtime_error("The session notes index is gone");
        return self->db();
    };
    OpenKeywordPages open = [database, uid, keys]() -> std::unique_ptr<KeywordPages> {
        return std::make_unique<NotePassagePages>(database, uid, keys);
    };
    QCoro::Task<QList<KeywordResult>> scoring = KeywordRanker::scoreStreamed(std::move(open), std::move(terms), kHitLimit, KeywordRanker::StreamOptions());
    const QList<KeywordResult> results = co_await std::move(scoring);
    std::vector<Hit> hits;
    hits.reserve(results.size());
    // These hits carry no text; keywordSearch fetches it afterwards for the few that were kept.
    for (const KeywordResult &r : results) hits.push_back(Hit{r.key.first, r.key.second, r.score});
    co_return hits;
}

QCoro::Task<std::vector<ScoredNotePassage>> SessionNotesIndex::keywordSearch(std::optional<QSet<QString>> allowed, QSet<QString> excluded, QString query,
                                                                             std::optional<QString> f, std::optional<qint64> l) {
    // An empty f counts as not given, and with neither f nor l the search returns nothing.
    if (f && f->isEmpty()) f.reset();
    const std::optional<QString> uid = currentUid();
    if (!uid || (!f && !l)) co_return std::vector<ScoredNotePassage>{};
    QStringList keys;
    QHash<QString, Member> members;
    for (Member &m : memberKeys(*uid, f, l)) {
        if (excluded.contains(m.key)) continue;
        if (allowed && !allowed->contains(m.key)) continue;
        keys << m.key;
        // The key is copied into keys first, because the move empties m. The map also serves as
        // the final check on which sessions may answer.
        members.insert(m.key, std::move(m));
    }
    const QStringList terms = KeywordRanker::queryTerms(query);
    if (keys.isEmpty() || terms.isEmpty()) co_return std::vector<ScoredNotePassage>{};
    // Needed only for the in-memory path, whose co_await may resume after this object was
    // destroyed. self has to be tested before any member is used again.
    QPointer<SessionNotesIndex> self(this);
    std::optional<std::vector<Hit>> found = ftsSearch(*uid, keys, terms);
    if (!found) {
        QCoro::Task<std::vector<Hit>> searching = memorySearch(*uid, keys, terms);
        found = co_await std::move(searching);
        // Signed out or switched meanwhile: the hits were the former account's.
        if (!self || self->currentUid() != uid) co_return std::vector<ScoredNotePassage>{};
    }
    const std::vector<Hit> &hits = *found;
    if (hits.empty()) co_return std::vector<ScoredNotePassage>{};
    // The keyword table's hits bring their text; the in-memory match's hits are looked up by their
    // unique key, one indexed lookup per hit.
    QHash<QPair<QString, qint64>, QString> texts;
    if (std::any_of(hits.begin(), hits.end(), [](const Hit &hit) { return !hit.text; })) {
        SQLite::Database &d = db();
        SQLite::Statement q(d, "SELECT text FROM session_note_passages WHERE user_id = ? AND session_key = ? AND ordinal = ?");
        const std::string user = uid->toStdString();
        for (const Hit &hit : hits) {
            if (hit.text) continue;
            q.reset();
            q.bind(1, user);
            q.bind(2, hit.key.toStdString());
            q.bind(3, static_cast<int64_t>(hit.ordinal));
            if (q.executeStep()) texts.insert({hit.key, hit.ordinal}, QString::fromStdString(q.getColumn(0).getString()));
        }
    }
    std::vector<ScoredNotePassage> out;
    for (const Hit &hit : hits) {
        // Only the topic's own sessions answer: a key the query matched by mistake (one with a NUL,
        // which the keys' JSON array cuts short there) names no member.
        const auto member = members.constFind(hit.key);
        if (member == members.constEnd()) continue;
        QString text;
        if (hit.text) {
            text = *hit.text;
        } else {
            const auto found = texts.constFind({hit.key, hit.ordinal});
            // The passage may have been replaced or removed while the scoring was suspended; such
            // a hit is dropped.
            if (found == texts.constEnd()) continue;
            text = *found;
        }
        const Member &m = *member;
        out.emplace_back(NotePassage{hit.key, hit.ordinal, std::move(text), m.title, parseDate(m.dateText)}, hit.score);  // dates parsed for hits only
    }
    co_return out;
}
