// The session notes index's vectors: the passages still waiting for one, the refinement of a
// passage too long for the model, the commit of a vector or marker, and the vector search.
#include "features/attachments/session_notes_index.h"

#include "features/attachments/session_notes_index_internal.h"

#include <QHash>
#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>

using namespace session_notes_sql;

namespace {

// Takes passages from waiting for a vector to being found by one. vectorCandidates lists passages
// with no row for the profile's tag, and each candidate later comes back through commitVector, or
// through refinePassage when its text has to be split. Both of these run on the write chain and
// use candidateCurrent inside their transaction, because the notes or the account may have changed
// since the candidate was read. vectorSearch reads directly: it scores every usable stored vector
// of the chosen sessions, then loads texts for the best ones until it has enough.
constexpr int kCandidateBatch = 50;
// Both the most results a search returns and the number of passages looked up per statement. A
// full lookup binds 61 parameters: the user and two per passage.
constexpr int kSearchResults = 30;

}  // namespace

// Gives up to kCandidateBatch passages, newest session date first, leaving out those in skip.
// Empty when uid is no longer the current account.
std::vector<NoteVectorCandidate> SessionNotesIndex::vectorCandidates(const QString &uid, const EmbeddingProfile &profile,
                                                                     const std::set<std::pair<QString, qint64>> &skip) {
    std::vector<NoteVectorCandidate> out;
    if (currentUid() != uid) return out;
    SQLite::Database &d = db();
    // A marker row counts as present, so marked passages never come back.
    SQLite::Statement q(d,
                        "SELECT p.session_key, p.ordinal, p.text, s.title FROM session_note_passages p JOIN session_note_sources s ON "
                        "s.user_id = p.user_id AND s.session_key = p.session_key LEFT JOIN session_note_vectors v ON v.user_id = p.user_id "
                        "AND v.session_key = p.session_key AND v.ordinal = p.ordinal AND v.model_tag = ? WHERE p.user_id = ? AND "
                        "v.session_key IS NULL ORDER BY s.date DESC, p.session_key, p.ordinal LIMIT ?");
    q.bind(1, profile.tag().toStdString());
    q.bind(2, uid.toStdString());
    // The skipped passages are filtered out below, not in SQL, so the limit makes room for them.
    // With 7 in skip it is 57, and even if all 7 come first, 50 others can still fill the batch.
    q.bind(3, static_cast<int64_t>(skip.size() + kCandidateBatch));
    while (q.executeStep() && out.size() < size_t(kCandidateBatch)) {
        const QString key = QString::fromStdString(q.getColumn(0).getString());
        const qint64 ordinal = q.getColumn(1).getInt64();
        if (skip.count({key, ordinal})) continue;
        out.push_back(NoteVectorCandidate{uid, key, textColumn(q, 3).value_or(QString()), QString::fromStdString(q.getColumn(2).getString()),
                                          ordinal, profile});
    }
    return out;
}

// True only while the passage still exists at that ordinal with the same text and title. A NULL
// title compares as an empty one, just as vectorCandidates reads it; without that, a passage of an
// untitled session would never count as current.
bool SessionNotesIndex::candidateCurrent(SQLite::Database &d, const NoteVectorCandidate &candidate) {
    SQLite::Statement q(d,
                        "SELECT p.text, s.title FROM session_note_passages p JOIN session_note_sources s ON s.user_id = p.user_id AND "
                        "s.session_key = p.session_key WHERE p.user_id = ? AND p.session_key = ? AND p.ordinal = ?");
    q.bind(1, candidate.userId.toStdString());
    q.bind(2, candidate.sessionKey.toStdString());
    q.bind(3, static_cast<int64_t>(candidate.ordinal));
    if (!q.executeStep()) return false;
    return QString::fromStdString(q.getColumn(0).getString()) == candidate.text && textColumn(q, 1).value_or(QString()) == candidate.title;
}

// Replaces one passage with several smaller ones and returns false, changing nothing, when the
// candidate is stale or pieces is empty. The parameters are copied into the step because it may
// run long after this call returns.
QCoro::Task<bool> SessionNotesIndex::refinePassage(NoteVectorCandidate candidate, QStringList pieces) {
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, candidate, pieces] {
        return callNow<bool>([self, candidate, pieces]() -> bool {
            if (!self || self->currentUid() != candidate.userId || pieces.isEmpty()) return false;
            SQLite::Database &d = self->db();
            SQLite::Transaction transaction(d);
            // Checked inside the transaction, so nothing can change between the check and the
            // write. Returning without a commit rolls back.
            if (!candidateCurrent(d, candidate)) return false;
            std::vector<Piece> before;
            {
                SQLite::Statement q(d, "SELECT field, text FROM session_note_passages WHERE user_id = ? AND session_key = ? ORDER BY ordinal");
                q.bind(1, candidate.userId.toStdString());
                q.bind(2, candidate.sessionKey.toStdString());
                while (q.executeStep())
                    before.push_back(Piece{QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString())});
            }
            // The ordinal is used as a position in the ordered list, so it must lie within it
            // before the indexing and iterator arithmetic below.
            if (candidate.ordinal < 0 || candidate.ordinal >= qint64(before.size())) return false;
            const QString field = before[size_t(candidate.ordinal)].field;
            // Keeps the neighbours in order around the new pieces, which inherit the old passage's
            // field. With 5 passages and ordinal 2 split in three, the list becomes 2 before, 3
            // pieces and 2 after, 7 in all, so the passages behind the split move up by two.
            std::vector<Piece> after(before.begin(), before.begin() + candidate.ordinal);
            for (const QString &piece : pieces) after.push_back(Piece{field, piece});
            after.insert(after.end(), before.begin() + candidate.ordinal + 1, before.end());
            self->replacePassages(d, candidate.userId, candidate.sessionKey, candidate.title, after, candidate.profile);
            transaction.commit();
            return true;
        });
    });
}

// Stores the vector, or a marker row when embedding is empty. Returns false without writing if the
// account, the model tag or the passage no longer matches the candidate.
QCoro::Task<bool> SessionNotesIndex::commitVector(NoteVectorCandidate candidate, std::optional<QuantizedEmbedding> embedding) {
    QPointer<SessionNotesIndex> self(this);
    return writes_.run([self, candidate, embedding] {
        return callNow<bool>([self, candidate, embedding]() -> bool {
            if (!self || self->currentUid() != candidate.userId) return false;
            // The row is filed under the candidate's tag, so a vector from another model would
            // later be compared with queries it does not belong to.
            if (embedding && embedding->modelTag() != candidate.profile.tag()) return false;
            SQLite::Database &d = self->db();
            SQLite::Transaction transaction(d);
            if (!candidateCurrent(d, candidate)) return false;
            SQLite::Statement q(d,
                                "INSERT OR REPLACE INTO session_note_vectors (user_id, session_key, ordinal, model_tag, input_hash, vector, "
                                "scale) VALUES (?, ?, ?, ?, ?, ?, ?)");
            q.bind(1, candidate.userId.toStdString());
            q.bind(2, candidate.sessionKey.toStdString());
            q.bind(3, static_cast<int64_t>(candidate.ordinal));
            q.bind(4, candidate.profile.tag().toStdString());
            // Records which title and text the vector was made from; vectorSearch recomputes this
            // hash and passes over rows where it differs.
            q.bind(5, candidate.inputHash().toStdString());
            if (embedding) {
                q.bind(6, embedding->vector().constData(), int(embedding->vector().size()));
                q.bind(7, embedding->scale());
            } else {
                // A marker has NULL for both vector and scale. The row alone keeps the passage out
                // of vectorCandidates, and vectorSearch leaves it out through its IS NOT NULL
                // condition.
                q.bind(6);
                q.bind(7);
            }
            q.exec();
            transaction.commit();
            return true;
        });
    });
}

// Exact search: each stored vector under the query's model tag is compared, with no approximate
// index, so the cost grows with the passages of the chosen sessions. Results come best first.
std::vector<ScoredNotePassage> SessionNotesIndex::vectorSearch(const std::optional<QSet<QString>> &allowed, const QSet<QString> &excluded,
                                                               const QuantizedEmbedding &query, std::optional<QString> f,
                                                               const std::optional<qint64> &l) {
    if (f && f->isEmpty()) f.reset();
    const std::optional<QString> uid = currentUid();
    if (!uid || (!f && !l)) return {};
    QHash<QString, Member> members;
    QStringList keys;
    for (Member &m : memberKeys(*uid, f, l)) {
        if (excluded.contains(m.key) || (allowed && !allowed->contains(m.key))) continue;
        keys << m.key;
        members.insert(m.key, std::move(m));
    }
    const EmbeddingProfile &profile = query.profile();
    const std::string tag = profile.tag().toStdString();
    struct Scored {
        QString key;
        qint64 ordinal;
        double cosine;
        QString inputHash;
    };
    std::vector<Scored> scored;
    SQLite::Database &d = db();
    // Keys are bound in groups to keep the number of SQL parameters bounded. Scores from all
    // groups gather in one list, since the best matches may lie in any of them.
    for (qsizetype start = 0; start < keys.size(); start += kKeyGroup) {
        const qsizetype end = std::min(keys.size(), start + kKeyGroup);
        SQLite::Statement q(d, ("SELECT session_key, ordinal, vector, scale, input_hash FROM session_note_vectors WHERE user_id = ? AND "
                                "model_tag = ? AND vector IS NOT NULL AND session_key IN (" +
                                placeholders(end - start) + ")")
                                   .toStdString());
        q.bind(1, uid->toStdString());
        q.bind(2, tag);
        // The user and the tag take parameters 1 and 2, so keys start at 3 in each group:
        // keys[500], first of the second group, binds to 3.
        for (qsizetype i = start; i < end; ++i) q.bind(int(i - start) + 3, keys[i].toStdString());
        while (q.executeStep()) {
            const SQLite::Column blob = q.getColumn(2);
            // Copies the bytes, because SQLite's blob pointer is valid only until the statement
            // steps again.
            const QByteArray bytes(static_cast<const char *>(blob.getBlob()), blob.getBytes());
            const SQLite::Column scale = q.getColumn(3);
            if (scale.isNull()) continue;
            double cosine = 0;
            try {
                cosine = query.cosine(QuantizedEmbedding::fromStored(profile.tag(), bytes, scale.getDouble(), profile));
            } catch (const EmbeddingFormatError &) {
                continue;  // a stored vector of the wrong length, all zero or with a bad scale
            }
            // A NaN would also break the sort below, whose comparison needs a consistent order.
            if (!std::isfinite(cosine)) continue;
            scored.push_back(Scored{QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt64(), cosine,
                                    QString::fromStdString(q.getColumn(4).getString())});
        }
    }
    // Equal cosines fall back to key and then ordinal, so the same data gives the same order each
    // time.
    std::sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.cosine != b.cosine) return a.cosine > b.cosine;
        if (a.key != b.key) return a.key < b.key;
        return a.ordinal < b.ordinal;
    });
    std::vector<ScoredNotePassage> results;
    // Goes on to further batches because some hits drop out below. If 4 of the first 30 are stale,
    // 26 are kept and the second batch supplies the missing 4; with none stale, one batch is
    // enough.
    for (size_t start = 0; start < scored.size() && results.size() < size_t(kSearchResults); start += kSearchResults) {
        const size_t end = std::min(scored.size(), start + size_t(kSearchResults));
        QStringList clauses;
        for (size_t i = start; i < end; ++i) clauses << QStringLiteral("(session_key = ? AND ordinal = ?)");
        SQLite::Statement q(d, ("SELECT session_key, ordinal, field, text FROM session_note_passages WHERE user_id = ? AND (" +
                                clauses.join(QStringLiteral(" OR ")) + ")")
                                   .toStdString());
        q.bind(1, uid->toStdString());
        for (size_t i = start; i < end; ++i) {
            // Two parameters per passage after the user: the first takes 2 and 3, the second 4 and
            // 5.
            q.bind(int(i - start) * 2 + 2, scored[i].key.toStdString());
            q.bind(int(i - start) * 2 + 3, static_cast<int64_t>(scored[i].ordinal));
        }
        // The OR query returns rows in no set order, so the texts go into a map and the loop below
        // walks scored to keep the ranking.
        QHash<QPair<QString, qint64>, QString> texts;
        while (q.executeStep())
            texts.insert({QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt64()},
                         QString::fromStdString(q.getColumn(3).getString()));
        for (size_t i = start; i < end && results.size() < size_t(kSearchResults); ++i) {
            const auto text = texts.constFind({scored[i].key, scored[i].ordinal});
            // A vector whose passage is gone has no text to show and takes up no result slot.
            if (text == texts.constEnd()) continue;
            const Member &member = members[scored[i].key];
            // A vector made for an older text or title no longer counts.
            if (profile.inputHash(member.title, *text) != scored[i].inputHash) continue;
            results.emplace_back(NotePassage{scored[i].key, scored[i].ordinal, *text, member.title, parseDate(member.dateText)}, scored[i].cosine);
        }
    }
    return results;
}
