#pragma once

#include "features/attachments/embedding_profile.h"
#include "runtime/serial_queue.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

// One session's notes as a source of a topic.
struct SessionNoteSource {
    QString sessionKey;
    QString title;
    std::optional<QDateTime> date;
    std::optional<QString> recap;
    std::optional<QString> meetingMinutes;
    QString contentHash;
};

// One passage found by a search, with its session's title and date.
struct NotePassage {
    QString sessionKey;
    qint64 ordinal = 0;
    QString text;
    QString title;
    std::optional<QDateTime> date;
};
using ScoredNotePassage = std::pair<NotePassage, double>;

// One passage waiting for a vector of `profile`, as it read when the candidates were taken.
struct NoteVectorCandidate {
    QString userId;
    QString sessionKey;
    QString title;
    QString text;
    qint64 ordinal = 0;
    EmbeddingProfile profile;

    QString inputHash() const { return profile.inputHash(title, text); }
};

// The local index of the recaps and minutes of personal topics' sessions, per signed-in user: one
// source row per session with notes, the passages its notes are cut into, and their keyword rows
// (FTS5, or an in-memory BM25 ranking when that table is not ready). Every table lives in the
// session history store's database; writes run one at a time through the index's own chain.
class SessionNotesIndex : public QObject {
    Q_OBJECT
public:
    // What the index reads and keeps around it; each answers the state at the moment it is asked.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The open session database; throws while it is not open.
        virtual SQLite::Database &database() = 0;
        // The signed-in user's uid; none when signed out.
        virtual std::optional<QString> currentUid() const = 0;
        // The embedding profile selected for search; none without one.
        virtual std::optional<EmbeddingProfile> profile() const = 0;
        // The uids whose erasure has not finished yet, kept across runs; none where they are not
        // kept. A write answers whether it was kept.
        virtual std::optional<QStringList> readPendingErasures() const = 0;
        virtual bool writePendingErasures(const QStringList &uids) = 0;
    };

    // `neighbours` is required (std::invalid_argument otherwise).
    explicit SessionNotesIndex(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

    // The three tables (sources, passages, vectors); idempotent.
    static void ensureTables(SQLite::Database &db);
    // The row's cloud id when it has one, else "local:" and its id.
    static QString keyForRow(qint64 id, const std::optional<QString> &firestoreId);
    // Lower-case hex SHA-256 of recap + U+0000 + minutes (a missing one counts as empty).
    static QString contentHash(const std::optional<QString> &recap, const std::optional<QString> &minutes);
    // Paragraphs merged into passages of at most 1800 UTF-16 units, cut at whitespace where that
    // is past the middle, never inside a surrogate pair.
    static QStringList splitParagraphs(const QString &text);
    // Whether a text has anything besides whitespace.
    static bool hasText(const std::optional<QString> &text);

    std::optional<QString> currentUid() const;
    bool keywordIndexReady() const { return keywordIndexReady_; }
    bool fts5Available() const { return fts5Available_; }

    // ---- sources (reads are not serialised)
    QCoro::Task<std::vector<SessionNoteSource>> sourcesForTopic(std::optional<QString> topicCloudId, std::optional<qint64> topicLocalId);
    // Keeps the topic's sources in step with its local sessions; answers the passages written.
    QCoro::Task<int> reconcileLocalTopic(std::optional<QString> topicCloudId, std::optional<qint64> topicLocalId);

    // ---- keyword search
    QCoro::Task<bool> prepareKeywordIndex();
    QCoro::Task<std::vector<ScoredNotePassage>> keywordSearch(std::optional<QSet<QString>> allowed, QSet<QString> excluded, QString query,
                                                              std::optional<QString> topicCloudId, std::optional<qint64> topicLocalId);

    // ---- vectors
    // At most 50 passages without a row of the profile's tag, newest sessions first, leaving out
    // the skip set's (session key, ordinal) pairs; none for another user than the signed-in one.
    std::vector<NoteVectorCandidate> vectorCandidates(const QString &uid, const EmbeddingProfile &profile,
                                                      const std::set<std::pair<QString, qint64>> &skip);
    // Replaces the candidate's passage by the pieces; false (nothing written) when the passage or
    // its title changed meanwhile, the user changed, or there are no pieces.
    QCoro::Task<bool> refinePassage(NoteVectorCandidate candidate, QStringList pieces);
    // Stores the vector, or with none a marker that keeps the passage from being offered again;
    // false when the passage changed meanwhile, the user changed or the vector is another model's.
    QCoro::Task<bool> commitVector(NoteVectorCandidate candidate, std::optional<QuantizedEmbedding> embedding);
    // The 30 current passages of the topic's members nearest to the query, best first.
    std::vector<ScoredNotePassage> vectorSearch(const std::optional<QSet<QString>> &allowed, const QSet<QString> &excluded,
                                                const QuantizedEmbedding &query, std::optional<QString> topicCloudId,
                                                const std::optional<qint64> &topicLocalId);

    // ---- cloud sources, deletions and the sweep
    // Writes the cloud sessions read for a topic; false (nothing written) for another user or no topic.
    QCoro::Task<bool> upsertCloudSources(std::optional<QString> topicCloudId, std::vector<SessionNoteSource> sources, bool complete, QString uid);
    // Before the history store deletes a session's row: its notes go and stay out of cloud upserts.
    QCoro::Task<void> deleteLocalSessionNotes(QString uid, qint64 localId);
    // Every row of the user; the user stays marked until the rows are gone, and a later sweep
    // finishes an erasure that failed.
    QCoro::Task<void> eraseUser(QString uid);
    QCoro::Task<void> sweepOrphans();

    // The topic's members: session key to (title, date as stored), local members first.
    struct Member {
        QString key;
        QString title;
        std::optional<QString> dateText;
    };
    std::vector<Member> memberKeys(const QString &uid, const std::optional<QString> &topicCloudId, const std::optional<qint64> &topicLocalId);

signals:
    void changes();

protected:
    // Called before a named keyword-table step ("fts_create", "fts_write", "fts_query"); does
    // nothing here. A test's index throws from it to stand for SQLite's failure.
    virtual void fault(const char *step) const;

private:
    struct LocalRow {
        qint64 id = 0;
        std::optional<QString> firestoreId;
        QString title;
        std::optional<QString> date;
        std::optional<QString> recap;
        std::optional<QString> minutes;
    };
    struct CloudMemberRow {
        QString key;
        QString title;
        std::optional<QString> date;
        QString contentHash;
    };
    struct Piece {
        QString field;
        QString text;
    };
    struct Hit {
        QString key;
        qint64 ordinal = 0;
        double score = 0;
        std::optional<QString> text;  // the passage's text when the search read it along
    };

    SQLite::Database &db() const;
    std::vector<LocalRow> localMembers(SQLite::Database &d, const QString &uid, const std::optional<QString> &f, const std::optional<qint64> &l);
    std::vector<CloudMemberRow> cloudMembers(SQLite::Database &d, const QString &uid, const std::optional<QString> &f, const std::optional<qint64> &l);
    int reconcileRows(SQLite::Database &d, const QString &uid, const std::optional<QString> &f, const std::optional<qint64> &l);
    int writeSource(const QString &uid, const QString &key, const QString &origin, const std::optional<qint64> &topicLocalId,
                    const std::optional<QString> &topicCloudId, const QString &title, const std::optional<QString> &date,
                    const QString &hash, const std::optional<QString> &recap, const std::optional<QString> &minutes);
    void replacePassages(SQLite::Database &d, const QString &uid, const QString &key, const QString &title, const std::vector<Piece> &pieces,
                         const std::optional<EmbeddingProfile> &profile);
    void deleteSources(const QString &uid, const QStringList &keys);
    void eraseRows(const QString &uid);
    bool markErasure(const QString &uid, bool pending);
    static bool candidateCurrent(SQLite::Database &d, const NoteVectorCandidate &candidate);

    // Keyword-table writes inside the caller's transaction; a failure drops the table instead.
    void ftsGuard(SQLite::Database &d, const std::function<void()> &write);
    // `statement` keeps the prepared insert across the rows of one write.
    void ftsInsert(SQLite::Database &d, qint64 rowid, const QString &uid, const QString &key, qint64 ordinal, const QString &text,
                   std::unique_ptr<SQLite::Statement> *statement);
    void ftsDeleteKey(SQLite::Database &d, const QString &uid, const QString &key);
    std::optional<std::vector<Hit>> ftsSearch(const QString &uid, const QStringList &keys, const QStringList &terms);
    QCoro::Task<std::vector<Hit>> memorySearch(QString uid, QStringList keys, QStringList terms);
    // A statement of `sql` on `d`, reset and unbound: while a reconcile pass runs, prepared once for
    // the whole pass; otherwise made in `own` for this one use.
    SQLite::Statement &statement(SQLite::Database &d, const char *sql, std::optional<SQLite::Statement> &own);

    std::shared_ptr<Neighbours> neighbours_;
    // The statements of the reconcile pass that is running, by their text; null outside a pass.
    std::map<const char *, std::unique_ptr<SQLite::Statement>> *passStatements_ = nullptr;
    bool keywordIndexReady_ = false;
    bool fts5Available_ = true;
    std::set<std::pair<QString, QString>> locallyDeletedKeys_;
    SerialQueue writes_;
};
