// The session notes index: tables, session keys, the paragraph splitter, a topic's members and
// sources, the reconcile with the local sessions and the writing of a source with its keyword rows.
#include "features/attachments/session_notes_index.h"

#include "core/text/text_whitespace.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/session_notes_index_internal.h"
#include "runtime/logger.h"
#include "runtime/sha256.h"
#include "runtime/whitespace_sets.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <stdexcept>

using namespace session_notes_sql;

namespace {

// Counted in UTF-16 units, as QString sizes are. The second value is the earliest place where
// whitespace is accepted as a cut, so a long paragraph is not broken into very short heads.
constexpr qsizetype kPassageLimit = 1800;
constexpr qsizetype kWhitespaceFloor = 900;

// Two line breaks with nothing but whitespace between them, so a line that looks empty but holds
// spaces still separates paragraphs. The pattern is compiled once.
const QRegularExpression &paragraphBreak() {
    static const QRegularExpression pattern(QStringLiteral("\\n[") + characterClassBody(&isPatternWhitespace) + QStringLiteral("]*\\n"));
    return pattern;
}

// A cut at `position` that would keep only the first half of a surrogate pair moves one unit earlier.
qsizetype safeCut(const QString &text, qsizetype position) {
    // The bounds come first: at 0 or at the end of the text there is no pair to look at, and
    // text[position] would be out of range at the end.
    if (position > 0 && position < text.size() && text[position - 1].isHighSurrogate() && text[position].isLowSurrogate()) return position - 1;
    return position;
}

}  // namespace

SessionNotesIndex::SessionNotesIndex(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("The notes index needs its neighbours");
}

// Can be run on each opening, as existing tables are left alone. The three tables are linked by
// user_id and session_key, and vectors also by ordinal, but no foreign keys are declared: code
// that deletes a source must delete its passages and vectors itself.
void SessionNotesIndex::ensureTables(SQLite::Database &db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS session_note_sources (user_id TEXT NOT NULL, session_key TEXT NOT NULL, origin TEXT NOT NULL, "
        "topic_local_id INTEGER, topic_firestore_id TEXT, title TEXT, date TEXT, content_hash TEXT NOT NULL, "
        "PRIMARY KEY (user_id, session_key))");
    // rowid is declared as a column because the keyword table uses the same number for its row. An
    // undeclared rowid may be renumbered by VACUUM, which would break that link.
    db.exec(
        "CREATE TABLE IF NOT EXISTS session_note_passages (rowid INTEGER PRIMARY KEY, user_id TEXT NOT NULL, session_key TEXT NOT NULL, "
        "ordinal INTEGER NOT NULL, field TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (user_id, session_key, ordinal))");
    // One passage can have a vector for each model_tag. vector and scale may be NULL, which leaves
    // room for a row that marks a passage without giving it a vector.
    db.exec(
        "CREATE TABLE IF NOT EXISTS session_note_vectors (user_id TEXT NOT NULL, session_key TEXT NOT NULL, ordinal INTEGER NOT NULL, "
        "model_tag TEXT NOT NULL, input_hash TEXT NOT NULL, vector BLOB, scale REAL, PRIMARY KEY (user_id, session_key, ordinal, model_tag))");
}

// Row 42 without a Firestore id gets "local:42"; once it has the id "abc" the key becomes "abc".
// The key of a session can therefore change, and the entry under the old one is removed by
// sweepOrphans, since no session yields it any more.
QString SessionNotesIndex::keyForRow(qint64 id, const std::optional<QString> &firestoreId) {
    if (firestoreId && !firestoreId->isEmpty()) return *firestoreId;
    return QStringLiteral("local:") + QString::number(id);
}

QString SessionNotesIndex::contentHash(const std::optional<QString> &recap, const std::optional<QString> &minutes) {
    // The NUL keeps the two fields apart: "ab" with "c" and "a" with "bc" would otherwise give the
    // same hash. A missing field counts as an empty one.
    const QString joined = recap.value_or(QString()) + QChar(u'\0') + minutes.value_or(QString());
    return sha256Hex(joined.toUtf8());
}

bool SessionNotesIndex::hasText(const std::optional<QString> &text) { return text && !trimWhitespace(*text).isEmpty(); }

// Packs whole paragraphs into passages of at most 1800 units and cuts a paragraph only when it is
// longer than that by itself. The position in the result becomes the passage's ordinal, so a
// change to these rules shifts ordinals and makes stored vectors stale.
QStringList SessionNotesIndex::splitParagraphs(const QString &text) {
    QStringList out;
    QString buffer;
    const auto flush = [&out, &buffer] {
        const QString t = trimWhitespace(buffer);
        if (!t.isEmpty()) out << t;
        buffer.clear();
    };
    for (const QString &raw : text.split(paragraphBreak())) {
        QString part = trimWhitespace(raw);
        if (part.isEmpty()) continue;
        // The 2 stands for the blank line put between joined paragraphs. Paragraphs of 1000 and
        // 700 units make one passage of 1702; a third of 200 would bring it to 1904, so the 1702
        // are written out and the third starts a new buffer.
        if (!buffer.isEmpty() && buffer.size() + 2 + part.size() > kPassageLimit) flush();
        while (part.size() > kPassageLimit) {
            flush();
            qsizetype position = -1;
            // Looks backwards from index 1800 for the last whitespace. Index 1800 itself counts,
            // as the head then holds exactly 1800 units.
            for (qsizetype i = kPassageLimit; i >= 0; --i) {
                if (i < part.size() && isPatternWhitespace(part[i].unicode())) {
                    position = i;
                    break;
                }
            }
            // A last space at 1750 is used as the cut; one at 600, or none at all, gives a hard
            // cut at 1800, which safeCut may move to 1799. The cut is thus far above zero, so the
            // loop shortens the paragraph each time and ends.
            if (position <= kWhitespaceFloor) position = kPassageLimit;
            position = safeCut(part, position);
            const QString head = trimWhitespace(part.left(position));
            if (!head.isEmpty()) out << head;
            part = trimWhitespace(part.mid(position));
        }
        // The rest of a cut paragraph lands here too and may share a passage with the paragraph
        // that follows.
        buffer = buffer.isEmpty() ? part : buffer + QStringLiteral("\n\n") + part;
    }
    flush();
    return out;
}

std::optional<QString> SessionNotesIndex::currentUid() const {
    std::optional<QString> uid = neighbours_->currentUid();
    // An empty uid is treated as signed out, so no query or write is made for a user without an
    // id.
    if (uid && uid->isEmpty()) return std::nullopt;
    return uid;
}

SQLite::Database &SessionNotesIndex::db() const {
    return neighbours_->database();
}

void SessionNotesIndex::fault(const char *) const {}

// Finds sessions by either form of the topic's id. In SQL a comparison with NULL is not true, so a
// missing id matches no row, and the test against '' keeps sessions without a cloud topic apart.
// Rows without notes are returned as well: reconcileRows needs them to remove old sources, and
// sourcesForTopic filters them out.
std::vector<SessionNotesIndex::LocalRow> SessionNotesIndex::localMembers(SQLite::Database &d, const QString &uid, const std::optional<QString> &f,
                                                                         const std::optional<qint64> &l) {
    SQLite::Statement q(d,
                        "SELECT id, firestore_id, title, date, recap, meeting_minutes FROM sessions WHERE user_id = ? AND topic_org_id IS NULL "
                        "AND (topic_id = ? OR (topic_firestore_id = ? AND topic_firestore_id != ''))");
    q.bind(1, uid.toStdString());
    bindInt(q, 2, l);
    bindText(q, 3, f);
    std::vector<LocalRow> rows;
    while (q.executeStep()) {
        LocalRow row;
        row.id = q.getColumn(0).getInt64();
        row.firestoreId = textColumn(q, 1);
        row.title = textColumn(q, 2).value_or(QString());
        row.date = textColumn(q, 3);
        row.recap = textColumn(q, 4);
        row.minutes = textColumn(q, 5);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The LEFT JOIN looks for a local copy of each cloud source. Without a copy (l.id IS NULL) the
// source counts; with one, the copy must still be in this topic and in no organisation topic, so a
// session moved away locally does not show up through its older cloud entry.
std::vector<SessionNotesIndex::CloudMemberRow> SessionNotesIndex::cloudMembers(SQLite::Database &d, const QString &uid, const std::optional<QString> &f,
                                                                               const std::optional<qint64> &l) {
    SQLite::Statement q(d,
                        "SELECT s.session_key, s.title, s.date, s.content_hash, l.recap, l.meeting_minutes FROM session_note_sources s "
                        "LEFT JOIN sessions l ON l.user_id = s.user_id AND l.firestore_id = s.session_key WHERE s.user_id = ? AND s.origin = ? "
                        "AND (s.topic_firestore_id = ? OR s.topic_local_id = ?) AND (l.id IS NULL OR (l.topic_org_id IS NULL AND "
                        "(l.topic_id = ? OR l.topic_firestore_id = ?)))");
    q.bind(1, uid.toStdString());
    q.bind(2, "cloud");
    // The parameters alternate: the cloud id and the local id for the source, then the local id
    // and the cloud id for the joined session.
    bindText(q, 3, f);
    bindInt(q, 4, l);
    bindInt(q, 5, l);
    bindText(q, 6, f);
    std::vector<CloudMemberRow> rows;
    while (q.executeStep()) {
        // A local copy with notes of its own takes precedence and is delivered by the local query,
        // so the cloud entry is left out.
        if (hasText(textColumn(q, 4)) || hasText(textColumn(q, 5))) continue;
        rows.push_back(CloudMemberRow{QString::fromStdString(q.getColumn(0).getString()), textColumn(q, 1).value_or(QString()), textColumn(q, 2),
                                      textColumn(q, 3).value_or(QString())});
    }
    return rows;
}

std::vector<SessionNotesIndex::Member> SessionNotesIndex::memberKeys(const QString &uid, const std::optional<QString> &f,
                                                                     const std::optional<qint64> &l) {
    SQLite::Database &d = db();
    std::vector<Member> members;
    // Maps a key to its place in members. A repeated key replaces the earlier entry in place, so
    // the result holds a session once, the last one added wins, and the order does not change.
    QHash<QString, size_t> at;
    const auto add = [&members, &at](Member m) {
        if (const auto it = at.constFind(m.key); it != at.constEnd()) {
            members[*it] = std::move(m);
            return;
        }
        at.insert(m.key, members.size());
        members.push_back(std::move(m));
    };
    // The history store keeps whether a session has notes (has_notes) with an index that covers this
    // read, so the search reads no recap or minutes of the topic.
    SQLite::Statement q(d,
                        "SELECT id, firestore_id, title, date FROM sessions WHERE user_id = ?1 AND has_notes = 1 AND topic_org_id IS NULL "
                        "AND (topic_id = ?2 OR (topic_firestore_id = ?3 AND topic_firestore_id != ''))");
    q.bind(1, uid.toStdString());
    bindInt(q, 2, l);
    bindText(q, 3, f);
    while (q.executeStep())
        add(Member{keyForRow(q.getColumn(0).getInt64(), textColumn(q, 1)), textColumn(q, 2).value_or(QString()), textColumn(q, 3)});
    for (const CloudMemberRow &row : cloudMembers(d, uid, f, l)) add(Member{row.key, row.title, row.date});
    return members;
}

QCoro::Task<std::vector<SessionNoteSource>> SessionNotesIndex::sourcesForTopic(std::optional<QString> f, std::optional<qint64> l) {
    // An empty cloud id is the same as none, so that the test for a topic without any id below
    // also catches it.
    if (f && f->isEmpty()) f.reset();
    const std::optional<QString> uid = currentUid();
    if (!uid || (!f && !l)) co_return std::vector<SessionNoteSource>{};
    SQLite::Database &d = db();
    std::vector<SessionNoteSource> sources;
    for (const LocalRow &row : localMembers(d, *uid, f, l)) {
        // Unlike memberKeys, this reads the texts themselves and judges them by hasText, so notes
        // of whitespace alone are no source.
        if (!hasText(row.recap) && !hasText(row.minutes)) continue;
        sources.push_back(SessionNoteSource{keyForRow(row.id, row.firestoreId), row.title, parseDate(row.date), row.recap, row.minutes,
                                            contentHash(row.recap, row.minutes)});
    }
    const std::vector<CloudMemberRow> cloud = cloudMembers(d, *uid, f, l);
    QHash<QString, std::pair<QStringList, QStringList>> texts;  // key → (recap passages, minutes passages)
    // The keys go in groups to keep the number of bound parameters in one statement limited.
    for (size_t start = 0; start < cloud.size(); start += kKeyGroup) {
        const size_t end = std::min(cloud.size(), start + kKeyGroup);
        SQLite::Statement q(d, ("SELECT session_key, field, text FROM session_note_passages WHERE user_id = ? AND session_key IN (" +
                                placeholders(qsizetype(end - start)) + ") ORDER BY session_key, ordinal")
                                   .toStdString());
        q.bind(1, uid->toStdString());
        // Parameter 1 is the uid, so the first key of a group goes to 2: with start at 100, key
        // 100 is bound as 2 and key 101 as 3.
        for (size_t i = start; i < end; ++i) q.bind(int(i - start) + 2, cloud[i].key.toStdString());
        while (q.executeStep()) {
            auto &entry = texts[QString::fromStdString(q.getColumn(0).getString())];
            (q.getColumn(1).getString() == "recap" ? entry.first : entry.second) << QString::fromStdString(q.getColumn(2).getString());
        }
    }
    for (const CloudMemberRow &row : cloud) {
        const auto entry = texts.value(row.key);
        // The text is put together again from trimmed passages and may differ in its whitespace
        // from what was indexed. The stored hash is passed on for that reason; one computed from
        // the joined text might not match it.
        SessionNoteSource source{row.key, row.title, parseDate(row.date), std::nullopt, std::nullopt, row.contentHash};
        if (!entry.first.isEmpty()) source.recap = entry.first.join(QStringLiteral("\n\n"));
        if (!entry.second.isEmpty()) source.meetingMinutes = entry.second.join(QStringLiteral("\n\n"));
        sources.push_back(std::move(source));
    }
    // Newest first, with undated sources after all dated ones. Two undated sources compare as
    // equal, and the stable sort leaves equal ones in the order they were added, local before
    // cloud.
    std::stable_sort(sources.begin(), sources.end(), [](const SessionNoteSource &a, const SessionNoteSource &b) {
        if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
        return a.date && *a.date > *b.date;
    });
    co_return sources;
}

QCoro::Task<int> SessionNotesIndex::reconcileLocalTopic(std::optional<QString> f, std::optional<qint64> l) {
    if (f && f->isEmpty()) f.reset();
    // The write may run after the index is destroyed, so the closure holds a guarded pointer. The
    // account is read inside it as well, which ties the write to whoever is signed in when it
    // runs.
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, f, l] {
        return callNow<int>([self, f, l]() -> int {
            if (!self) return 0;
            const std::optional<QString> uid = self->currentUid();
            if (!uid || (!f && !l)) return 0;
            SQLite::Database &d = self->db();
            const int written = inOneCommit<int>(d, [&]() -> int {
                // The pass's statements are prepared once and gone before the commit.
                std::map<const char *, std::unique_ptr<SQLite::Statement>> statements;
                self->passStatements_ = &statements;
                // Takes the pointer back on an exception too. It is declared after the map and so
                // destroyed before it: passStatements_ does not point to a map that is gone.
                struct Clear {
                    SessionNotesIndex *index;
                    ~Clear() { index->passStatements_ = nullptr; }
                } clear{self.data()};
                return self->reconcileRows(d, *uid, f, l);
            });
            // Emitted after the commit, so a listener reads finished rows. Only newly written
            // passages count; a pass that just deleted sources or changed their topic or date
            // stays silent.
            if (written > 0) emit self->changes();
            return written;
        });
    });
}

// The reconcile's writes, inside the caller's one transaction; answers the passages written.
int SessionNotesIndex::reconcileRows(SQLite::Database &d, const QString &uid, const std::optional<QString> &f, const std::optional<qint64> &l) {
    const std::vector<LocalRow> rows = localMembers(d, uid, f, l);
    struct Existing {
        QString hash, title, origin;
        std::optional<qint64> topicLocalId;
        std::optional<QString> topicCloudId, date;
    };
    // Holds the user's sources of all topics, not just this one. A session moved here from another
    // topic is found with its old topic ids and needs no more than an update.
    QHash<QString, Existing> existing;
    {
        SQLite::Statement q(d,
                            "SELECT session_key, content_hash, title, origin, topic_local_id, topic_firestore_id, date FROM "
                            "session_note_sources WHERE user_id = ?");
        q.bind(1, uid.toStdString());
        while (q.executeStep())
            existing.insert(QString::fromStdString(q.getColumn(0).getString()),
                            Existing{textColumn(q, 1).value_or(QString()), textColumn(q, 2).value_or(QString()),
                                     textColumn(q, 3).value_or(QString()), intColumn(q, 4), textColumn(q, 5), textColumn(q, 6)});
    }
    // Two session rows can yield the same key. If one of them has notes and the other has none,
    // the empty row must not delete the source that the other one supplies.
    QSet<QString> keysWithNotes;
    for (const LocalRow &row : rows)
        if (hasText(row.recap) || hasText(row.minutes)) keysWithNotes.insert(keyForRow(row.id, row.firestoreId));
    int written = 0;
    for (const LocalRow &row : rows) {
        const QString key = keyForRow(row.id, row.firestoreId);
        const auto found = existing.constFind(key);
        if (!hasText(row.recap) && !hasText(row.minutes)) {
            // Only an entry of local origin is removed. A cloud entry under the same key does not
            // depend on the local row having notes.
            if (!keysWithNotes.contains(key) && found != existing.constEnd() && found->origin == QLatin1String("local"))
                deleteSources(uid, {key});
            continue;
        }
        const QString hash = contentHash(row.recap, row.minutes);
        // A new title alone also forces a rewrite, since the title is part of the input hash that
        // decides whether a vector is still valid.
        if (found == existing.constEnd() || found->hash != hash || found->title != row.title) {
            written += writeSource(uid, key, QStringLiteral("local"), l, f, row.title, row.date, hash, row.recap, row.minutes);
            continue;
        }
        // From here the hash and title agree. If the topic, the date and the origin agree as well,
        // nothing is written; otherwise the update below changes those columns and leaves passages
        // and vectors as they are, which is also how a cloud source becomes a local one.
        if (found->origin == QLatin1String("local") && found->topicLocalId == l && found->topicCloudId == f && found->date == row.date)
            continue;
        SQLite::Statement q(d,
                            "UPDATE session_note_sources SET origin = ?, topic_local_id = ?, topic_firestore_id = ?, date = ? "
                            "WHERE user_id = ? AND session_key = ?");
        q.bind(1, "local");
        bindInt(q, 2, l);
        bindText(q, 3, f);
        bindText(q, 4, row.date);
        q.bind(5, uid.toStdString());
        q.bind(6, key.toStdString());
        q.exec();
    }
    return written;
}

// Inside a reconcile pass the statement comes from the pass's map and is prepared once; elsewhere
// it lives in the caller's `own`, so the reference is good only as long as that variable. The map
// is keyed by the address of the SQL literal, not by its text, so sql must outlive the pass, as a
// literal does.
SQLite::Statement &SessionNotesIndex::statement(SQLite::Database &d, const char *sql, std::optional<SQLite::Statement> &own) {
    if (!passStatements_) return own.emplace(d, sql);
    std::unique_ptr<SQLite::Statement> &held = (*passStatements_)[sql];
    if (!held) held = std::make_unique<SQLite::Statement>(d, sql);
    // A held statement still carries the position and the values of its last use; both have to go
    // before it is bound again.
    held->reset();
    held->clearBindings();
    return *held;
}

int SessionNotesIndex::writeSource(const QString &uid, const QString &key, const QString &origin, const std::optional<qint64> &topicLocalId,
                                   const std::optional<QString> &topicCloudId, const QString &title, const std::optional<QString> &date,
                                   const QString &hash, const std::optional<QString> &recap, const std::optional<QString> &minutes) {
    // Recap pieces come first and minutes pieces after them in one list. With two recap passages
    // the first minutes passage gets ordinal 2, so a recap that grows by one passage shifts the
    // ordinals of all minutes.
    std::vector<Piece> pieces;
    if (hasText(recap))
        for (const QString &text : splitParagraphs(*recap)) pieces.push_back(Piece{QStringLiteral("recap"), text});
    if (hasText(minutes))
        for (const QString &text : splitParagraphs(*minutes)) pieces.push_back(Piece{QStringLiteral("minutes"), text});
    const std::optional<EmbeddingProfile> profile = neighbours_->profile();
    SQLite::Database &d = db();
    // Called both inside the transaction of a reconcile and on its own from upsertCloudSources.
    // The source row and its passages belong to one write, which counts as done only at commit()
    // below.
    OwnWrite write(d);
    std::optional<SQLite::Statement> own;
    SQLite::Statement &q = statement(d,
                                     "INSERT OR REPLACE INTO session_note_sources (user_id, session_key, origin, topic_local_id, "
                                     "topic_firestore_id, title, date, content_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                     own);
    q.bind(1, uid.toStdString());
    q.bind(2, key.toStdString());
    q.bind(3, origin.toStdString());
    bindInt(q, 4, topicLocalId);
    bindText(q, 5, topicCloudId);
    q.bind(6, title.toStdString());
    bindText(q, 7, date);
    q.bind(8, hash.toStdString());
    q.exec();
    replacePassages(d, uid, key, title, pieces, profile);
    write.commit();
    // At least 1 for text that passes hasText; callers add these up to decide whether to emit
    // changes().
    return int(pieces.size());
}

// The keyword table holds only what can be built again from the passages, so a failed write to it
// must not lose the notes themselves. The error ends here, the table is dropped, and the cleared
// flag makes later writes pass it by until it is prepared again.
void SessionNotesIndex::ftsGuard(SQLite::Database &d, const std::function<void()> &write) {
    try {
        fault("fts_write");
        write();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TopicNotes] fts write failed (") + LogError::typeNameOf(e) + QStringLiteral("); dropping keyword index"));
        keywordIndexReady_ = false;
        try {
            d.exec("DROP TABLE IF EXISTS session_note_passages_fts");
        } catch (const std::exception &) {
            // The table stays unusable; the next rebuild drops it.
        }
    }
}

// The row takes the rowid of its passage, which is how deletions find it later. The caller owns
// the statement so that a source with many passages prepares it once; preparing happens inside the
// guard, so a missing or damaged table is handled there as well.
void SessionNotesIndex::ftsInsert(SQLite::Database &d, qint64 rowid, const QString &uid, const QString &key, qint64 ordinal, const QString &text,
                                  std::unique_ptr<SQLite::Statement> *statement) {
    ftsGuard(d, [&] {
        if (!*statement)
            *statement = std::make_unique<SQLite::Statement>(
                d, "INSERT OR REPLACE INTO session_note_passages_fts (rowid, body, user_id, session_key, ordinal) VALUES (?, ?, ?, ?, ?)");
        SQLite::Statement &q = **statement;
        // Reset without clearing the bindings is enough here, because all five parameters are
        // bound anew.
        q.reset();
        q.bind(1, static_cast<int64_t>(rowid));
        q.bind(2, KeywordRanker::foldForIndex(text).toStdString());
        q.bind(3, uid.toStdString());
        q.bind(4, key.toStdString());
        q.bind(5, static_cast<int64_t>(ordinal));
        try {
            q.exec();
        } catch (...) {
            // Finished before the guard drops the table: a statement still running would block it.
            statement->reset();
            throw;
        }
    });
}

void SessionNotesIndex::ftsDeleteKey(SQLite::Database &d, const QString &uid, const QString &key) {
    // A source without passages has no keyword rows, and a delete on the keyword table would make it
    // write out every row still pending in this transaction: a new source skips it.
    {
        std::optional<SQLite::Statement> own;
        SQLite::Statement &any = statement(d, "SELECT 1 FROM session_note_passages WHERE user_id = ? AND session_key = ? LIMIT 1", own);
        any.bind(1, uid.toStdString());
        any.bind(2, key.toStdString());
        const bool found = any.executeStep();
        // In a reconcile pass the statement outlives this block. Left on its row it would stay
        // active and could block the guard from dropping the keyword table.
        any.reset();
        if (!found) return;
    }
    ftsGuard(d, [&] {
        // The subquery gets the rowids from the passages, so this must run before the passages are
        // deleted; afterwards it would match nothing and the keyword rows would stay behind.
        SQLite::Statement q(d,
                            "DELETE FROM session_note_passages_fts WHERE rowid IN (SELECT rowid FROM session_note_passages WHERE user_id = ? AND "
                            "session_key = ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, key.toStdString());
        q.exec();
    });
}

// Replaces a source's passages but keeps the vectors that still fit, as embedding is the costly
// part. The order is fixed: keyword rows first, while the passages can still name them, then the
// passages, then the stale vectors, and last the new rows.
void SessionNotesIndex::replacePassages(SQLite::Database &d, const QString &uid, const QString &key, const QString &title,
                                        const std::vector<Piece> &pieces, const std::optional<EmbeddingProfile> &profile) {
    if (keywordIndexReady_) ftsDeleteKey(d, uid, key);
    {
        std::optional<SQLite::Statement> own;
        SQLite::Statement &q = statement(d, "DELETE FROM session_note_passages WHERE user_id = ? AND session_key = ?", own);
        q.bind(1, uid.toStdString());
        q.bind(2, key.toStdString());
        q.exec();
    }
    struct VectorRow {
        qint64 ordinal;
        std::string tag;
    };
    // Collected first and deleted after the read is over, since changing a table while a SELECT
    // walks through it can make rows be skipped or seen again.
    std::vector<VectorRow> stale;
    {
        std::optional<SQLite::Statement> own;
        SQLite::Statement &q =
            statement(d, "SELECT ordinal, model_tag, input_hash FROM session_note_vectors WHERE user_id = ? AND session_key = ?", own);
        q.bind(1, uid.toStdString());
        q.bind(2, key.toStdString());
        while (q.executeStep()) {
            const qint64 ordinal = q.getColumn(0).getInt64();
            const std::string tag = q.getColumn(1).getString();
            // A vector stays if it belongs to the selected model, its ordinal still exists and its
            // hash matches the title with the new text at that place. With three passages of which
            // only the middle one changed, vectors 0 and 2 stay and 1 goes. Without a selected
            // model none are kept.
            const bool keep = profile && tag == profile->tag().toStdString() && ordinal >= 0 && ordinal < qint64(pieces.size()) &&
                              q.getColumn(2).getString() == profile->inputHash(title, pieces[size_t(ordinal)].text).toStdString();
            if (!keep) stale.push_back(VectorRow{ordinal, tag});
        }
    }
    for (const VectorRow &row : stale) {
        SQLite::Statement q(d, "DELETE FROM session_note_vectors WHERE user_id = ? AND session_key = ? AND ordinal = ? AND model_tag = ?");
        q.bind(1, uid.toStdString());
        q.bind(2, key.toStdString());
        q.bind(3, static_cast<int64_t>(row.ordinal));
        q.bind(4, row.tag);
        q.exec();
    }
    std::optional<SQLite::Statement> ownInsert;
    SQLite::Statement &insert =
        statement(d, "INSERT INTO session_note_passages (user_id, session_key, ordinal, field, text) VALUES (?, ?, ?, ?, ?)", ownInsert);
    std::unique_ptr<SQLite::Statement> ftsInsertStatement;  // prepared at the first keyword row, then reused
    for (size_t i = 0; i < pieces.size(); ++i) {
        insert.reset();
        insert.bind(1, uid.toStdString());
        insert.bind(2, key.toStdString());
        insert.bind(3, static_cast<int64_t>(i));
        insert.bind(4, pieces[i].field.toStdString());
        insert.bind(5, pieces[i].text.toStdString());
        insert.exec();
        // The rowid has to be read before another insert on this connection changes it. The flag
        // is tested for each row because a failed keyword write turns it off halfway; the
        // remaining passages are then stored without keyword rows.
        if (keywordIndexReady_) ftsInsert(d, d.getLastInsertRowid(), uid, key, qint64(i), pieces[i].text, &ftsInsertStatement);
    }
}

// Keys without any rows do no harm, as the deletes then match nothing. changes() is not emitted
// here.
void SessionNotesIndex::deleteSources(const QString &uid, const QStringList &keys) {
    SQLite::Database &d = db();
    OwnWrite write(d);
    for (const QString &key : keys) {
        // Before the loop over the tables, for ftsDeleteKey looks up the rowids in the passages
        // that the loop removes.
        if (keywordIndexReady_) ftsDeleteKey(d, uid, key);
        for (const char *sql : {"DELETE FROM session_note_sources WHERE user_id = ? AND session_key = ?",
                                "DELETE FROM session_note_passages WHERE user_id = ? AND session_key = ?",
                                "DELETE FROM session_note_vectors WHERE user_id = ? AND session_key = ?"}) {
            SQLite::Statement q(d, sql);
            q.bind(1, uid.toStdString());
            q.bind(2, key.toStdString());
            q.exec();
        }
    }
    write.commit();
}

// ---- cloud sources, deletions and the orphan sweep

QCoro::Task<bool> SessionNotesIndex::upsertCloudSources(std::optional<QString> f, std::vector<SessionNoteSource> sources, bool complete, QString uid) {
    if (f && f->isEmpty()) f.reset();
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, f, sources = std::move(sources), complete, uid] {
        return callNow<bool>([self, f, sources, complete, uid]() -> bool {
            // The list was fetched for `uid`. If another account is signed in by the time the
            // write runs, nothing is stored and the answer is false, as it is for a topic without
            // a cloud id.
            if (!self || uid.isEmpty() || !f || self->currentUid() != uid) return false;
            SQLite::Database &d = self->db();
            // Sessions whose local row has notes of its own. Their cloud version is passed over,
            // so it cannot overwrite text that reconcileRows took from this device.
            QSet<QString> localKeys;
            struct Existing {
                QString origin, hash, title;
                std::optional<QString> topicCloudId, date;
            };
            QHash<QString, Existing> existing;
            for (size_t start = 0; start < sources.size(); start += kKeyGroup) {
                const size_t end = std::min(sources.size(), start + kKeyGroup);
                const QString marks = placeholders(qsizetype(end - start));
                SQLite::Statement local(d, ("SELECT firestore_id, recap, meeting_minutes FROM sessions WHERE user_id = ? AND firestore_id IN (" +
                                            marks + ")")
                                               .toStdString());
                SQLite::Statement rows(d, ("SELECT session_key, origin, content_hash, title, topic_firestore_id, date FROM session_note_sources "
                                           "WHERE user_id = ? AND session_key IN (" +
                                           marks + ")")
                                              .toStdString());
                local.bind(1, uid.toStdString());
                rows.bind(1, uid.toStdString());
                for (size_t i = start; i < end; ++i) {
                    local.bind(int(i - start) + 2, sources[i].sessionKey.toStdString());
                    // Both statements share the same list of marks and number their keys from 2,
                    // after the uid.
                    rows.bind(int(i - start) + 2, sources[i].sessionKey.toStdString());
                }
                while (local.executeStep())
                    if (hasText(textColumn(local, 1)) || hasText(textColumn(local, 2)))
                        localKeys.insert(QString::fromStdString(local.getColumn(0).getString()));
                while (rows.executeStep())
                    existing.insert(QString::fromStdString(rows.getColumn(0).getString()),
                                    Existing{textColumn(rows, 1).value_or(QString()), textColumn(rows, 2).value_or(QString()),
                                             textColumn(rows, 3).value_or(QString()), textColumn(rows, 4), textColumn(rows, 5)});
            }
            int written = 0;
            QSet<QString> listed;
            for (const SessionNoteSource &source : sources) {
                // Noted before the tests that skip a source: a session that is skipped is still in
                // the cloud list and must not be taken for a removed one further down.
                listed.insert(source.sessionKey);
                if (localKeys.contains(source.sessionKey)) continue;
                // Notes deleted on this device may still be in a cloud list; this keeps such a
                // list from bringing them back.
                if (self->locallyDeletedKeys_.count({uid, source.sessionKey})) continue;
                // Compared with the stored date as text, so it must be written in the same format
                // each time; another format would look like a change of date.
                const std::optional<QString> date =
                    source.date ? std::optional<QString>(source.date->toString(Qt::ISODateWithMs)) : std::nullopt;
                const auto found = existing.constFind(source.sessionKey);
                // An entry of local origin does not pass this test even with the same hash and
                // title. It is written anew below and so becomes a cloud source.
                if (found != existing.constEnd() && found->origin == QLatin1String("cloud") && found->hash == source.contentHash &&
                    found->title == source.title) {
                    if (found->topicCloudId == f && found->date == date) continue;
                    SQLite::Statement q(d,
                                        "UPDATE session_note_sources SET topic_firestore_id = ?, topic_local_id = NULL, date = ? "
                                        "WHERE user_id = ? AND session_key = ?");
                    bindText(q, 1, f);
                    bindText(q, 2, date);
                    q.bind(3, uid.toStdString());
                    q.bind(4, source.sessionKey.toStdString());
                    q.exec();
                    continue;
                }
                written += self->writeSource(uid, source.sessionKey, QStringLiteral("cloud"), std::nullopt, f, source.title, date,
                                             source.contentHash, source.recap, source.meetingMinutes);
            }
            // Only a complete list lets a missing key be read as a removal. With A, B and C stored
            // for the topic, a complete list of A and C deletes B, while a partial one leaves it.
            // A complete but empty list removes all cloud sources of the topic.
            if (complete) {
                QStringList gone;
                SQLite::Statement q(d, "SELECT session_key FROM session_note_sources WHERE user_id = ? AND origin = ? AND topic_firestore_id = ?");
                q.bind(1, uid.toStdString());
                q.bind(2, "cloud");
                bindText(q, 3, f);
                while (q.executeStep()) {
                    const QString key = QString::fromStdString(q.getColumn(0).getString());
                    if (!listed.contains(key)) gone << key;
                }
                if (!gone.isEmpty()) self->deleteSources(uid, gone);
            }
            // Removals and updates of topic or date do not count as written, so they emit nothing.
            if (written > 0) emit self->changes();
            return true;
        });
    });
}

QCoro::Task<void> SessionNotesIndex::deleteLocalSessionNotes(QString uid, qint64 localId) {
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, uid, localId] {
        return callNowVoid([self, uid, localId] {
            if (!self) return;
            SQLite::Database &d = self->db();
            // Must run while the session row still exists, because its Firestore id is read from
            // there. Without the row the method returns and deletes nothing.
            SQLite::Statement q(d, "SELECT id, firestore_id FROM sessions WHERE user_id = ? AND id = ?");
            q.bind(1, uid.toStdString());
            q.bind(2, static_cast<int64_t>(localId));
            if (!q.executeStep()) return;
            // The notes may have been indexed before the session had a Firestore id, so both names
            // are covered: row 7 with the id "abc" gives "local:7" and "abc", without an id just
            // "local:7".
            QStringList keys{QStringLiteral("local:") + QString::number(localId)};
            const QString key = keyForRow(q.getColumn(0).getInt64(), textColumn(q, 1));
            if (!keys.contains(key)) keys << key;
            // Remembered for upsertCloudSources before the rows go, so the keys are kept even if
            // the deletion throws.
            for (const QString &k : keys) self->locallyDeletedKeys_.insert({uid, k});
            self->deleteSources(uid, keys);
        });
    });
}

// Adds the uid to the list of unfinished erasures or takes it out, and answers whether the list is
// now as asked. If the neighbours give no list, nothing is written and the answer is true.
bool SessionNotesIndex::markErasure(const QString &uid, bool pending) {
    const std::optional<QStringList> kept = neighbours_->readPendingErasures();
    if (!kept) return true;
    QStringList uids = *kept;
    // Already in the wanted state, so nothing is written. This also prevents the same uid from
    // being listed twice.
    if (pending == uids.contains(uid)) return true;
    if (pending) uids << uid;
    else uids.removeAll(uid);
    return neighbours_->writePendingErasures(uids);
}

// Works for any uid, not just the one signed in, since sweepOrphans uses it for accounts that are
// gone. The transaction rolls back if an exception comes before the commit, so the rows of the
// main tables go together or not at all.
void SessionNotesIndex::eraseRows(const QString &uid) {
    SQLite::Database &d = db();
    SQLite::Transaction transaction(d);
    bool hasTable = false;
    {
        // Asks the database and not keywordIndexReady_: the table can exist while the flag is off,
        // for instance when dropping it failed, and its rows for this user have to go too.
        SQLite::Statement q(d, "SELECT 1 FROM sqlite_master WHERE name = 'session_note_passages_fts'");
        hasTable = q.executeStep();
    }
    if (hasTable) {
        ftsGuard(d, [&d, &uid] {
            SQLite::Statement q(d, "DELETE FROM session_note_passages_fts WHERE user_id = ?");
            q.bind(1, uid.toStdString());
            q.exec();
        });
    }
    for (const char *sql : {"DELETE FROM session_note_sources WHERE user_id = ?", "DELETE FROM session_note_passages WHERE user_id = ?",
                            "DELETE FROM session_note_vectors WHERE user_id = ?"}) {
        SQLite::Statement q(d, sql);
        q.bind(1, uid.toStdString());
        q.exec();
    }
    transaction.commit();
    // After the commit, so a failed erasure keeps the remembered keys. erase() gives the next
    // iterator, which keeps the loop valid while it removes entries.
    for (auto it = locallyDeletedKeys_.begin(); it != locallyDeletedKeys_.end();)
        it = it->first == uid ? locallyDeletedKeys_.erase(it) : std::next(it);
}

QCoro::Task<void> SessionNotesIndex::eraseUser(QString uid) {
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, uid] {
        return callNowVoid([self, uid] {
            if (!self) return;
            // Marked first: an erasure that fails now is finished by a later sweep. A mark that
            // cannot be written does not keep the rows: they go now all the same.
            const bool marked = self->markErasure(uid, true);
            if (!marked) logger().w(QStringLiteral("[TopicNotes] notes erasure not marked"));
            // If this throws, the line that takes the mark off is not reached, and the uid stays
            // listed for the next sweep.
            self->eraseRows(uid);
            if (marked) self->markErasure(uid, false);
        });
    });
}

QCoro::Task<void> SessionNotesIndex::sweepOrphans() {
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self] {
        return callNowVoid([self] {
            if (!self) return;
            // Erasures of deleted accounts that failed before.
            const QStringList pendingErasures = self->neighbours_->readPendingErasures().value_or(QStringList());
            for (const QString &pending : pendingErasures) {
                // One try for each account: a failure leaves that uid marked for the next sweep
                // and does not hold up the others or the rest of this one.
                try {
                    self->eraseRows(pending);
                    self->markErasure(pending, false);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("[TopicNotes] pending erasure failed"), e);
                }
            }
            const std::optional<QString> uid = self->currentUid();
            // The pending erasures above need no signed-in account; what follows cleans up the
            // current one only.
            if (!uid) return;
            SQLite::Database &d = self->db();
            // Keys of sessions that may still own a local source: in a topic, outside organisation
            // topics and with some text. length() of NULL is NULL and so does not count.
            // Whitespace alone does count here, so such a source stays until reconcileRows, which
            // uses hasText, removes it.
            QSet<QString> live;
            {
                SQLite::Statement q(d,
                                    "SELECT id, firestore_id FROM sessions WHERE user_id = ? AND topic_org_id IS NULL AND (topic_id IS NOT NULL OR "
                                    "(topic_firestore_id IS NOT NULL AND topic_firestore_id != '')) AND (length(recap) > 0 OR "
                                    "length(meeting_minutes) > 0)");
                q.bind(1, uid->toStdString());
                while (q.executeStep()) live.insert(keyForRow(q.getColumn(0).getInt64(), textColumn(q, 1)));
            }
            QStringList gone;
            {
                // Limited to local origin, because a cloud source normally has no session row here
                // and would look orphaned.
                SQLite::Statement q(d, "SELECT session_key FROM session_note_sources WHERE user_id = ? AND origin = ?");
                q.bind(1, uid->toStdString());
                q.bind(2, "local");
                while (q.executeStep()) {
                    const QString key = QString::fromStdString(q.getColumn(0).getString());
                    if (!live.contains(key)) gone << key;
                }
            }
            if (!gone.isEmpty()) self->deleteSources(*uid, gone);
            // Opened after deleteSources has finished its own write. The steps inside depend on
            // their order: keyword rows are found through the orphaned passages, and vectors are
            // judged by the passages that remain.
            SQLite::Transaction transaction(d);
            if (self->keywordIndexReady_) {
                self->ftsGuard(d, [&d, &uid] {
                    SQLite::Statement q(d,
                                        "DELETE FROM session_note_passages_fts WHERE rowid IN (SELECT p.rowid FROM session_note_passages p LEFT "
                                        "JOIN session_note_sources s ON s.user_id = p.user_id AND s.session_key = p.session_key WHERE "
                                        "p.user_id = ? AND s.session_key IS NULL)");
                    q.bind(1, uid->toStdString());
                    q.exec();
                });
            }
            {
                SQLite::Statement q(d,
                                    "DELETE FROM session_note_passages WHERE user_id = ? AND session_key NOT IN (SELECT session_key FROM "
                                    "session_note_sources WHERE user_id = ?)");
                q.bind(1, uid->toStdString());
                q.bind(2, uid->toStdString());
                q.exec();
            }
            {
                // Runs after the passages are cleaned, so vectors of passages removed just above
                // go in the same sweep, along with those whose ordinal no longer exists.
                SQLite::Statement q(d,
                                    "DELETE FROM session_note_vectors WHERE user_id = ? AND NOT EXISTS (SELECT 1 FROM session_note_passages p "
                                    "WHERE p.user_id = session_note_vectors.user_id AND p.session_key = session_note_vectors.session_key AND "
                                    "p.ordinal = session_note_vectors.ordinal)");
                q.bind(1, uid->toStdString());
                q.exec();
            }
            transaction.commit();
        });
    });
}
