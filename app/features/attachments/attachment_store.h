#pragma once

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/embedding_profile.h"
#include "features/attachments/reference_sources.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
class Statement;
}
struct sqlite3;
struct sqlite3_stmt;

// Raised while the keyword index could not be dropped and so may still hold deleted text.
class AttachmentPurgePendingError : public std::runtime_error {
public:
    AttachmentPurgePendingError() : std::runtime_error("Attachment cache purge pending") {}
};

// Raised when the persisted purge flag cannot be written.
class AttachmentPurgeFlagError : public std::runtime_error {
public:
    AttachmentPurgeFlagError() : std::runtime_error("Attachment cache purge flag unavailable") {}
};

// The one error the vector operations raise; the underlying error is logged, never passed on.
class AttachmentVectorStorageException : public std::runtime_error {
public:
    AttachmentVectorStorageException() : std::runtime_error("Attachment vector storage operation failed") {}
};

// A chunk that may receive a vector, read under one profile and generation.
struct AttachmentVectorCandidate {
    AttachmentChunk chunk;
    AttachmentParentKind parentKind = AttachmentParentKind::session;
    QString parentId;
    QString displayName;
    qint64 createdAt = 0;
    EmbeddingProfile profile;
    quint64 profileGeneration = 0;
    QString inputHash;
};

// A chunk with its current vector; cloud vector pages address it by its relative ordinal.
struct AttachmentVectorRecord {
    QString userId;
    QString attachmentId;
    qint64 ordinal = 0;
    qint64 relativeOrdinal = 0;
    AttachmentParentKind parentKind = AttachmentParentKind::session;
    QString parentId;
    QString inputHash;
    QuantizedEmbedding vector;
    quint64 profileGeneration = 0;
};

// The one change stream of a (uid, parent id) pair; every watch of the pair listens to it.
class AttachmentParentSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int listeners() const;
    std::vector<QPointer<AttachmentParentWatch>> watches;
signals:
    void changed();
};

// The local store of attached documents and photos: attachment rows with their status, digest and
// visibility window, their passages (chunks), a keyword index over the passages, and the fences
// and tombstones that keep deletion safe while other work runs. Every write step is one SQLite
// transaction that re-reads the row and re-tests its preconditions; a failed precondition answers
// false. Runs on the main event loop; the database handle is asked for at every operation.
class AttachmentStore : public QObject, public AttachmentSourceChecks {
    Q_OBJECT
public:
    using IsCurrent = std::function<bool()>;

    // Where the store keeps its rows and its one persisted flag, and the clock it stamps them with.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        // The open session database; throws while it is not open.
        virtual SQLite::Database &database() = 0;
        // Milliseconds since the epoch.
        virtual qint64 nowMs() const = 0;
        // The persisted "attachments.ftsPurgePending" flag: read (absent is false) and written
        // (false when the write failed).
        virtual bool readPurgeFlag() const = 0;
        virtual bool writePurgeFlag(bool value) = 0;
    };
    struct Environment {
        std::shared_ptr<Surroundings> surroundings;
        // The shares a ranked vector scan of a database file is split into, each after the first
        // walked on a thread and read-only connection of its own: 0 chooses by the machine's cores
        // and the rows to walk, 1 walks on the App's connection alone (tests set it).
        int vectorScanShares = 0;
        // How long the read-only connections that read beside the App's stay open after their last
        // use (tests shorten it).
        std::chrono::milliseconds readersIdle{30000};
    };

    // Refuses null surroundings.
    explicit AttachmentStore(Environment environment, QObject *parent = nullptr);
    ~AttachmentStore() override;

    // ---- schema (run by the database owner with its handle)
    static void createTables(SQLite::Database &db);
    static void ensureVisibilityColumns(SQLite::Database &db);
    static void ensureVectorTables(SQLite::Database &db);

    // ---- rows
    QCoro::Task<AttachmentInsertResult> insertNew(ContextAttachment attachment);
    QCoro::Task<std::optional<ContextAttachment>> findLiveBySha(QString uid, AttachmentParentKind kind, QString parentId,
                                                                QString contentSha256);
    QCoro::Task<std::optional<ContextAttachment>> get(QString uid, QString id);
    QCoro::Task<QList<ContextAttachment>> forParent(QString uid, AttachmentParentKind kind, QString parentId,
                                                    bool includeTombstones = false);
    struct PageCursor {
        qint64 createdAt = 0;
        QString id;
    };
    // A page of the parent's live rows after `after`, newest first, holding what listings read of
    // them: the user, id, owner scope, parent, display name, type, status, creation time and
    // tombstone (the other fields keep their defaults). Unknown statuses and scopes fail the read
    // as a whole row's read does.
    QCoro::Task<QList<ContextAttachment>> parentMetadataPage(QString uid, AttachmentParentKind kind, QString parentId,
                                                             std::optional<PageCursor> after);
    QCoro::Task<bool> hasUsableAttachments(QString uid, AttachmentParentKind kind, QString parentId);
    std::unique_ptr<AttachmentParentWatch> watchParent(const QString &uid, const QString &parentId) override;
    QCoro::Task<bool> hasSessionRestoreMark(QString uid, QString sessionId);
    QCoro::Task<std::optional<QString>> contextIdForSession(QString uid, QString sessionId);

    // ---- extraction progress and chunks
    static constexpr qint64 kExtractorVersion = 5;
    static constexpr int kChunkBatch = 500;
    QCoro::Task<bool> markExtracting(QString uid, QString id, qint64 now);
    QCoro::Task<bool> beginExtraction(QString uid, QString id, qint64 now, qint64 unitCount);
    QCoro::Task<bool> appendUnitChunks(QString uid, QString id, QList<AttachmentChunk> chunks, IsCurrent isCurrent,
                                       qint64 unitIndex);
    QCoro::Task<bool> commitUnit(QString uid, QString id, qint64 now, IsCurrent isCurrent,
                                 std::optional<AttachmentFailureReason> failure, qint64 unitIndex);
    // One finished unit of a document: its index, the chunks it still has to append and its failure.
    struct UnitWrite {
        qint64 unitIndex = 0;
        QList<AttachmentChunk> chunks;
        std::optional<AttachmentFailureReason> failure;
    };
    // Appends and commits consecutive units in one transaction, as appendUnitChunks and commitUnit
    // would one at a time; a unit that may not be written rolls back all of them (false). At most
    // kChunkBatch chunks in all.
    QCoro::Task<bool> commitUnits(QString uid, QString id, qint64 now, IsCurrent isCurrent, QList<UnitWrite> units);
    QCoro::Task<bool> finishExtraction(QString uid, QString id, qint64 now, std::optional<AttachmentFailureReason> failure);
    QCoro::Task<bool> publishIndexResult(QString uid, QString id, QList<AttachmentChunk> chunks,
                                         std::optional<AttachmentFailureReason> failure, qint64 now, AttachmentStatus status);
    QCoro::Task<bool> resetForRetry(QString uid, QString id, qint64 now);
    QCoro::Task<QList<ContextAttachment>> resumable(QString uid);

    QCoro::Task<QList<AttachmentChunk>> chunksFor(QString uid, QStringList attachmentIds);
    using ChunkKey = std::pair<QString, qint64>;
    // With `rowids` (one per key, 0 for none), each chunk is first looked up by the row id the caller
    // knows for it; the answer is the same as by key alone.
    QCoro::Task<QList<AttachmentChunk>> chunksByKeys(QString uid, std::vector<ChunkKey> keys, std::vector<qint64> rowids = {});
    QCoro::Task<QHash<QString, qint64>> chunkCounts(QString uid, QStringList attachmentIds);
    QCoro::Task<QList<AttachmentChunk>> chunksPage(QString uid, QString attachmentId, qint64 afterOrdinal, qint64 limit);
    // Every visible chunk of the attachments, attachment by attachment, a page at a time; the visitor
    // answers false to stop.
    QCoro::Task<void> chunkBatches(QString uid, QStringList attachmentIds, qint64 pageSize,
                                   std::function<bool(const QList<AttachmentChunk> &)> visit);

    // ---- keyword index
    enum class FtsState { unknown, absent, rebuilding, ready };
    struct Candidate {
        QString attachmentId;
        qint64 ordinal = 0;
        double score = 0;
        qint64 rowid = 0;  // the chunk's row id when read (0: not known)
    };
    struct TermStatistics {
        qint64 chunkCount = 0;
        std::map<QString, qint64> termCounts;
    };
    // The index's matches that a statistics call walked, handed to the candidates asked next so
    // that they need not look each match's chunk up again. The candidates
    // use them only while the database is as it was (no change by this connection, the same data
    // version) and only when they hold every row the candidates' query matches.
    struct FtsScope;
    struct FtsMatches {
        struct Chunk {
            qint64 rowid = 0;
            int attachment = -1;  // into `attachmentIds`; -1: another user's chunk
            qint64 ordinal = 0;
            bool operator<(const Chunk &o) const { return rowid < o.rowid; }
        };
        // The connection read, its change count and the file's data version when the matches
        // were walked; none: incomplete, not to be used.
        struct Stamp {
            const void *connection = nullptr;
            qint64 changes = 0;
            qint64 dataVersion = 0;
            bool operator==(const Stamp &) const = default;
        };
        std::optional<Stamp> stamp;
        QString uid;
        std::vector<std::string> attachmentIds;  // stored bytes
        std::vector<Chunk> chunks;               // by row id, each once
        // The attachments the statistics read for their ids, for candidates of the same ids.
        std::shared_ptr<const FtsScope> scope;
    };
    QCoro::Task<std::optional<QList<Candidate>>> ftsCandidates(QString uid, QStringList attachmentIds, QStringList queryTerms,
                                                               std::shared_ptr<const FtsMatches> matched = {});
    QCoro::Task<std::optional<TermStatistics>> ftsTermStatistics(QString uid, QStringList attachmentIds, QStringList terms,
                                                                 std::shared_ptr<FtsMatches> keep = {});
    QCoro::Task<void> ensureFtsReadyForTesting();
    QCoro::Task<void> prepareContext(QString uid, QString contextId);
    FtsState ftsState() const { return ftsState_; }
    bool ftsAvailable() const { return ftsAvailable_; }
    bool purgePending() const { return purgePending_; }
    // The MATCH expression of the tokens: each quoted (an inner quote doubled), joined by " OR ".
    static QString ftsMatchExpression(const QStringList &tokens);

    // ---- tombstones, fences and purges
    bool isParentFenced(const QString &uid, AttachmentParentKind kind, const QString &parentId) const;
    void allowOrgContext(const QString &uid, const QString &contextId, const QStringList &attachmentIds);
    QCoro::Task<bool> parentAlive(QString uid, AttachmentParentKind kind, QString parentId);
    QCoro::Task<std::optional<ContextAttachment>> markTombstone(QString uid, QString id, qint64 at,
                                                                std::optional<ContextAttachment> original = std::nullopt);
    QCoro::Task<void> fenceAndTombstoneParent(QString uid, AttachmentParentKind kind, QString parentId);
    QCoro::Task<void> fenceAndTombstoneContext(QString uid, QString contextId);
    QCoro::Task<void> purge(QString uid, QString id);
    QCoro::Task<QList<ContextAttachment>> purgeParent(QString uid, QString contextId);
    QCoro::Task<void> purgeOrgScope(std::optional<QString> uid);
    // Account deletion only: the user stays fenced for the rest of the run.
    QCoro::Task<qint64> deleteForUser(QString uid);
    QCoro::Task<void> tombstonedBatches(QString uid, std::function<bool(const QList<ContextAttachment> &)> visit);
    QCoro::Task<QStringList> orphanContextIds(QString uid);
    QCoro::Task<QList<ContextAttachment>> dirtyRows(QString uid);
    QCoro::Task<bool> clearDirtyCas(QString uid, QString id, qint64 updatedAt);

    // ---- vectors
    // Every call ends the work of the generation before, also with the profile already active.
    void activateEmbeddingProfile(std::optional<EmbeddingProfile> profile);
    quint64 embeddingProfileEpoch() const { return profileGeneration_; }
    const std::optional<EmbeddingProfile> &activeEmbeddingProfile() const { return activeProfile_; }
    struct CandidateCursor {
        qint64 createdAt = 0;
        QString attachmentId;
        qint64 ordinal = 0;
    };
    QCoro::Task<std::vector<AttachmentVectorCandidate>> embeddingCandidates(QString uid, QString modelTag, std::optional<CandidateCursor> cursor);
    QCoro::Task<bool> evidenceStillCurrent(AttachmentVectorCandidate candidate, IsCurrent isCurrent);
    QCoro::Task<bool> commitVector(AttachmentVectorCandidate candidate, std::optional<QuantizedEmbedding> vector, bool markDirty,
                                   IsCurrent isCurrent);
    using VectorEntries = std::map<qint64, std::pair<QString, QuantizedEmbedding>>;  // relative ordinal -> (input hash, vector)
    QCoro::Task<int> applyVectors(QString uid, QString attachmentId, VectorEntries entries, IsCurrent isCurrent);
    QCoro::Task<std::vector<AttachmentVectorRecord>> dirtyVectorPages(QString uid, QString modelTag, std::optional<ChunkKey> cursor);
    QCoro::Task<std::vector<AttachmentVectorRecord>> currentDirtyVectors(std::vector<AttachmentVectorRecord> records);
    QCoro::Task<void> ackVectors(std::vector<AttachmentVectorRecord> records);
    // The current vectors of the attachments in batches of at most 128, in no set order; the visitor
    // answers false to stop and must not write. `wanted`, when given, sees the bytes of each readable
    // stored vector in place (valid only during the call) before the row's failure, scale, tag and
    // input are checked: a vector it refuses is left out unchecked, so it may also see a vector that
    // is then left out. It runs inside the scan's statement, so, like the visitor, it must not use
    // the database.
    using WantedVector = std::function<bool(QByteArrayView storedBytes)>;
    using VectorVisitor = std::function<bool(const std::vector<AttachmentVectorRecord> &)>;
    QCoro::Task<void> vectorBatches(QString uid, QStringList attachmentIds, QString modelTag, VectorVisitor visit, WantedVector wanted = {});
    // The same scan, handing over only the `best` current vectors rated highest by `rate` (higher
    // first; equal ratings by attachment id, then ordinal), all in one batch at the end. `rate` sees
    // the bytes of each readable stored vector in place, as `wanted` does above (again in a second
    // walk when too many of the best rated were stale); none, or NaN, leaves the vector out. The
    // best rated are kept as rows and proved current only at the end, best first, so a ranking's
    // scan proves about `best` vectors rather than every one that led for a while. A long scan of a
    // database file walks its attachments in shares on several threads at once, so `rate` may run
    // on other threads at the same time; it must only read.
    using VectorRating = std::function<std::optional<double>(QByteArrayView storedBytes)>;
    QCoro::Task<void> bestVectorBatches(QString uid, QStringList attachmentIds, QString modelTag, std::size_t best, VectorRating rate,
                                        VectorVisitor visit);
    QCoro::Task<qint64> currentVectorCount(QString uid, QString attachmentId, QString modelTag);
    struct Coverage {
        qint64 ready = 0;
        qint64 total = 0;
        bool operator==(const Coverage &) const = default;
    };
    QCoro::Task<std::optional<Coverage>> embeddingCoverage(QString uid, AttachmentParentKind kind, QString parentId, QString modelTag,
                                                           IsCurrent isCurrent);
    using ParentRef = std::pair<AttachmentParentKind, QString>;
    QCoro::Task<std::optional<ParentRef>> firstUsableEmbeddingParent(QString uid, bool excludeSessionPhotos = false);
    QCoro::Task<std::optional<ParentRef>> firstUsableFileEmbeddingParent(QString uid);
    QCoro::Task<void> cleanupEmbeddingOrphans(QString uid);
    // Replaces one chunk too long for the embedding model by two or more pieces: the window's chunks
    // are copied after every existing ordinal with the pieces in the chunk's place, unchanged
    // vectors carried along, and the window moved onto the copy. False when the row changed since
    // `snapshot`, is not ready or partial, is being imported, or the candidate is stale.
    QCoro::Task<bool> refineChunkForEmbedding(AttachmentVectorCandidate candidate, ContextAttachment snapshot, QStringList pieces, qint64 at,
                                              IsCurrent isCurrent);

    // ---- remote import stages
    QCoro::Task<std::optional<qint64>> beginRemoteStage(QString uid, ContextAttachment remote, IsCurrent isCurrent);
    QCoro::Task<bool> appendRemoteStage(QString uid, ContextAttachment remote, QList<AttachmentChunk> chunks, IsCurrent isCurrent);
    QCoro::Task<bool> flipRemote(QString uid, ContextAttachment remote, qint64 from, qint64 to, IsCurrent isCurrent, bool reuseVectors = true);
    QCoro::Task<void> trimOutsideWindow(QString uid, QString id);
    QCoro::Task<void> releaseRemoteStage(QString uid, QString id);
    QCoro::Task<void> releaseOrgStages(QString uid, IsCurrent isCurrent);
    QCoro::Task<void> deleteAbandonedStageOwners(QString uid);
    QCoro::Task<bool> yieldRefinementToRemote(QString uid, QString id, qint64 updatedAt);
    bool hasOpenStage(const QString &uid, const QString &id) const { return stages_.count({uid, id}) > 0; }

    // ---- what the reference answers ask
    QCoro::Task<CurrentSources> captureCurrentSources(QString userId, std::vector<ReferencePassage> passages) override;

    // Removes vectors that no longer belong to a current chunk (all users, one user, or one
    // attachment of one user). Runs on the handle given, also while the database is being opened.
    static void purgeOrphanVectors(SQLite::Database &db, std::optional<QString> uid = std::nullopt,
                                   std::optional<QString> attachmentId = std::nullopt);

    // Writes a whole row as it is (a copy applied from elsewhere, test fixtures); fails on a key
    // conflict unless `replace`.
    static void insertRowIn(SQLite::Database &db, const ContextAttachment &row, bool replace = false);

    // The next version stamp of a row whose stamp is `stored`.
    static qint64 nextVersion(qint64 stored, qint64 now) { return now > stored ? now : stored + 1; }

protected:
    // Called before each keyword-index statement ("ftsCreate", "ftsDrop", "ftsWrite", "ftsQuery")
    // and each rebuild step ("ftsRebuildStep"), on the thread that runs it; does nothing here. A
    // test's store throws from it to stand for a database error.
    virtual void fault(const char *operation) const;

private:
    friend struct AttachmentStoreAccess;
    using Executor = SQLite::Database;

    SQLite::Database &db() const;
    qint64 now() const;

    template <class F>
    auto transaction(F &&body) -> decltype(body(std::declval<SQLite::Database &>()));

    static std::optional<ContextAttachment> getIn(SQLite::Database &db, const QString &uid, const QString &id);
    bool update(const QString &operation, const QString &uid, const QString &id, SqlColumns values, const QString &condition,
                std::vector<SqlValue> args = {});
    void notify(const QString &uid, const QString &parentId);
    void notifyUser(const QString &uid);

    // fences and liveness
    bool userFenced(const QString &uid) const { return fencedUsers_.contains(uid); }
    bool attachmentFenced(const QString &uid, const QString &id) const { return fencedAttachments_.contains({uid, id}); }
    bool parentAliveIn(SQLite::Database &db, const QString &uid, AttachmentParentKind kind, const QString &parentId) const;

    // chunks
    static qint64 nextOrdinal(SQLite::Database &db, const QString &uid, const QString &id);
    void insertChunks(SQLite::Database &db, const QList<AttachmentChunk> &chunks);
    void deleteChunks(SQLite::Database &db, const QString &uid, const QString &id, const QString &condition = QStringLiteral("1"),
                      const std::vector<SqlValue> &args = {});
    qint64 deleteChunkBatch(SQLite::Database &db, const QString &uid, const QString &id,
                            const QString &condition = QStringLiteral("1"), const std::vector<SqlValue> &args = {});
    void deleteChunkBatches(const QString &uid, const QString &id, const QString &condition = QStringLiteral("1"),
                            std::function<bool(const std::optional<ContextAttachment> &)> onlyWhile = {});
    bool unitRow(SQLite::Database &db, const QString &uid, const QString &id, const IsCurrent &isCurrent, qint64 unitIndex) const;

    // keyword index
    void prepareFtsForMutation(SQLite::Database &db, bool destructive = false);
    void ftsWrite(SQLite::Database &db, const std::function<void()> &write);
    void dropFts(SQLite::Database &db);
    void afterWrite() const;
    // `prepared`, when given, is a statement of an earlier writeFtsRow on the same handle, reused.
    void writeFtsRow(SQLite::Database &db, qint64 rowid, const AttachmentChunk &chunk, std::unique_ptr<SQLite::Statement> *prepared = nullptr);
    void deleteFtsRows(SQLite::Database &db, const QString &uid, const QString &id, const QString &condition,
                       const std::vector<SqlValue> &args);
    bool ftsReadyForQuery();
    void fireAndForgetFtsInit();
    QCoro::Task<void> initFts();
    void dropFtsInTransaction();

    void markTombstoneSync(const QString &uid, const QString &id, qint64 at, const std::optional<ContextAttachment> &original,
                           std::optional<ContextAttachment> &result);

    // vectors
    struct VectorRow;
    bool candidateCurrent(const AttachmentVectorCandidate &candidate, const IsCurrent &isCurrent) const;
    bool sourceMatches(SQLite::Database &db, const AttachmentVectorCandidate &candidate, const IsCurrent &isCurrent) const;
    std::map<ChunkKey, VectorRow> currentVectorRows(SQLite::Database &db, const QString &uid, const std::vector<ChunkKey> &keys) const;
    // One attachment of a vector scan: its parent and window, and whether it is fenced.
    struct ScannedAttachment {
        QString id;
        AttachmentParentKind kind = AttachmentParentKind::session;
        QString parentId;
        QString displayName;
        qint64 visibleFrom = 0;
        // The ordinals shown: [windowFrom, windowTo).
        qint64 windowFrom = std::numeric_limits<qint64>::min();
        qint64 windowTo = std::numeric_limits<qint64>::max();
        // The rowids of the vector rows of its first and last ordinal.
        qint64 firstRowid = 0, lastRowid = 0;
    };
    // The current attachments among `ids` (at most 128) that have vector rows and a window that
    // holds something, in the order of their ids.
    std::vector<ScannedAttachment> scannedAttachments(const QString &uid, const QStringList &ids) const;
    // The scan of vectorBatches and bestVectorBatches (`best` 0: every current vector that `rate`
    // rates, in batches).
    void scanVectors(const QString &uid, QStringList ids, const QString &modelTag, const VectorVisitor &visit, const VectorRating &rate,
                     std::size_t best);
    // The record of the scan's current row (one its test kept) when its tag is `tag` and its input
    // hash matches the chunk's text (read with `chunkText`, its user and attachment bound); none
    // otherwise.
    std::optional<AttachmentVectorRecord> scannedRecord(sqlite3_stmt *q, SQLite::Statement &chunkText, const std::string &tag, const QString &uid,
                                                        const ScannedAttachment &attachment, const EmbeddingProfile &profile,
                                                        quint64 generation) const;
    std::optional<AttachmentVectorRecord> recordOf(const VectorRow &row, const EmbeddingProfile &profile, quint64 generation) const;
    // input hash -> vector of the current vectors in the attachment's present window.
    std::map<QString, QuantizedEmbedding> reusableVectors(SQLite::Database &db, const QString &uid, const QString &id,
                                                          const EmbeddingProfile &profile, quint64 generation, const IsCurrent &isCurrent) const;
    bool commitIn(SQLite::Database &db, const AttachmentVectorCandidate &candidate, const QuantizedEmbedding &vector, bool markDirty,
                  const IsCurrent &isCurrent);

    // stages
    bool mayApply(SQLite::Database &db, const QString &uid, const ContextAttachment &remote, const IsCurrent &isCurrent) const;
    void trimSync(const QString &uid, const QString &id);
    std::map<std::pair<QString, QString>, qint64> stages_;

    std::optional<EmbeddingProfile> activeProfile_;
    quint64 profileGeneration_ = 0;
    // Read-only connections that read beside the App's on threads of their own, each used by one
    // thread at a time: the shares of a ranked vector scan after the first, the chunk count of the
    // keyword statistics.
    struct ReadPool;
    std::shared_ptr<ReadPool> readPool_;
    // Closes them once idle for `readersIdle`: they hold the file open, which the App's own
    // connection does not know of.
    QTimer *readersIdle_ = nullptr;
    // Up to `n` of them, opened on the App's database file as needed, with the pool they belong
    // to (held until the threads using them are joined). Only for a read that the calling store
    // operation began itself, on a file, and has not yet left: none otherwise (a database in
    // memory, a caller's transaction, a write in progress, a file that cannot be opened). What they
    // read in a read begun meanwhile is what the App's connection reads: in rollback journalling
    // its read holds back every commit, and in write-ahead logging no commit comes between, for
    // the App's connections to the file (this one and the personalization store's) are used from
    // its main thread alone, which is waiting for them, and the App runs once for a user.
    struct Readers {
        std::shared_ptr<ReadPool> pool;
        std::vector<sqlite3 *> connections;
    };
    Readers readConnections(std::size_t n);

    Environment env_;
    std::map<std::pair<QString, QString>, std::unique_ptr<AttachmentParentSource>> sources_;
    QSet<QString> fencedUsers_;
    std::set<std::pair<QString, QString>> fencedAttachments_;
    std::set<std::tuple<QString, AttachmentParentKind, QString>> fencedParents_;

    FtsState ftsState_ = FtsState::unknown;
    bool ftsAvailable_ = true;
    bool purgePending_ = false;
    std::shared_ptr<struct FtsInit> ftsInit_;
};
