// The vector scans of retrieval: every stored vector of a user's attachments read in batches, or
// rated inside SQLite with only the best rows kept, split over read-only connections beside the
// App's own.
#include "features/attachments/attachment_store_internal.h"

#include <QThread>

#include <cstring>

#include <sys/stat.h>

using namespace attachment_sql;

namespace {

// The attachments of a vector scan, up to kScanIdsPerRead at a time (the list padded with NULLs,
// which match nothing): usable, with their parent and visible window, and the rowids of the vector
// rows of their first and last ordinal (each one step into the primary key).
constexpr qsizetype kScanIdsPerRead = 128;
std::string scannedAttachmentsSelect(qsizetype ids) {
    const std::string end = "(SELECT v.rowid FROM attachment_vectors v WHERE v.user_id = a.user_id AND v.attachment_id = a.id ORDER BY v.ordinal";
    return "SELECT a.id, a.parent_kind, a.parent_id, a.display_name, a.visible_from, a.visible_to, " + end + " LIMIT 1), " + end +
           " DESC LIMIT 1) FROM attachments a WHERE a.user_id = ? AND a.id IN (" +
           std8(placeholders(ids)) + ") AND a.tombstone = 0 AND a.status IN ('ready','partial','extracting') AND " ROZI_PARENT_ALIVE
           " ORDER BY a.id";
}


// The records handed to a vector scan's visitor at a time.
constexpr std::size_t kVectorScanBatch = 128;
// Other rows a scan in the table's order may meet beyond the attachment's own before it turns to
// the primary key.
constexpr qint64 kVectorScanSlack = 16;

// The vector scan of retrieval: one attachment's stored vectors, without joining the chunks; a
// chunk's text is read, and the vector matched to it, only for a vector the caller wants. Every row
// is tested inside the statement by kVectorScanTest, which sees only what every row needs (its user
// and attachment, its ordinal and its bytes), so a row it refuses never leaves SQLite and no other
// column of it is read: a ranking's scan hands back a few hundred of its ten thousand rows.
// Columns: 0 rowid, 1 ordinal, 2 vector, 3 scale, 4 tag, 5 input hash, 6 whether it holds no
// failure (all computed only for a row handed back).
// Where the rows lie together in the table (written together, as they usually are), they are read
// in the table's own order, which spares a seek from the primary key into the table for every row;
// the rest through the primary key.
constexpr const char *kVectorScanTest = "rozi_vector_scan_keeps";
constexpr const char *kVectorScanProbeType = "rozi_vector_scan_probe";
constexpr const char *kVectorScanColumns =
    "SELECT v.rowid, v.ordinal, v.vector, v.scale, v.model_tag, v.input_hash, v.failure_kind IS NULL FROM attachment_vectors v ";
// The test's arguments after the probe (?5): the row's user and attachment (compared with the
// scan's in the test, which costs less than two comparisons in SQL), its ordinal and its vector.
constexpr const char *kVectorScanInTableOrder =
    "NOT INDEXED WHERE v.rowid >= ?3 AND v.rowid <= ?4 AND rozi_vector_scan_keeps(?5, v.user_id, v.attachment_id, v.ordinal, v.vector)";
constexpr const char *kVectorScanByKey =
    "WHERE v.user_id = ?1 AND v.attachment_id = ?2 AND NOT (v.rowid >= ?3 AND v.rowid <= ?4) AND rozi_vector_scan_keeps(?5, v.user_id, "
    "v.attachment_id, v.ordinal, v.vector)";
// A row a ranked scan kept, read again to be proved: still the row of its user, attachment and
// ordinal.
constexpr const char *kVectorScanByRowid = "WHERE v.rowid = ?1 AND v.user_id = ?2 AND v.attachment_id = ?3 AND v.ordinal = ?4";
constexpr const char *kVectorChunkTextSelect = "SELECT text FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? AND ordinal = ?";

// A row of a ranked scan: its rating, its key and where to read it again.
struct RatedVector {
    double rating = 0;
    QString attachmentId;
    qint64 ordinal = 0;
    qint64 rowid = 0;
    std::size_t attachment = 0;  // the scan's count of attachments walked before its own
    std::optional<AttachmentVectorRecord> record;  // once proved
};

// Whether a row so rated goes before `b`: a higher rating, then the attachment id, then the ordinal.
bool ratedBefore(double rating, const QString &attachmentId, qint64 ordinal, const RatedVector &b) {
    if (rating != b.rating) return rating > b.rating;
    if (attachmentId != b.attachmentId) return attachmentId < b.attachmentId;
    return ordinal < b.ordinal;
}

// The best rows of a ranked scan, at most `capacity`: a heap with the last of them on top.
class RatedVectors {
public:
    explicit RatedVectors(std::size_t capacity) : capacity_(capacity) { heap_.reserve(capacity + 1); }
    bool admits(double rating, const QString &attachmentId, qint64 ordinal) const {
        return heap_.size() < capacity_ || ratedBefore(rating, attachmentId, ordinal, heap_.front());
    }
    void add(RatedVector v) {
        heap_.push_back(std::move(v));
        std::push_heap(heap_.begin(), heap_.end(), before);
        if (heap_.size() > capacity_) {
            std::pop_heap(heap_.begin(), heap_.end(), before);
            heap_.pop_back();
            dropped_ = true;
        }
    }
    // Whether a row once held has left for a better one.
    bool dropped() const { return dropped_; }
    std::vector<RatedVector> takeBestFirst() {
        std::sort_heap(heap_.begin(), heap_.end(), before);
        dropped_ = false;
        return std::exchange(heap_, {});
    }

private:
    static bool before(const RatedVector &a, const RatedVector &b) { return ratedBefore(a.rating, a.attachmentId, a.ordinal, b); }
    std::size_t capacity_;
    std::vector<RatedVector> heap_;
    bool dropped_ = false;
};

// What kVectorScanTest reads and counts while one statement of a scan runs; bound to the statement
// as a pointer of kVectorScanProbeType, which SQL text cannot forge.
struct VectorScanProbe {
    const EmbeddingProfile *profile = nullptr;
    const AttachmentStore::VectorRating *rate = nullptr;
    // A ranked scan's best rows so far: a row that would not enter is refused in the statement.
    const RatedVectors *rated = nullptr;
    const QString *attachmentId = nullptr;
    // The same user and attachment as bound to the statement (UTF-8), for the test's comparison.
    const std::string *user8 = nullptr, *attachment8 = nullptr;
    // The ordinals shown: [windowFrom, windowTo).
    qint64 windowFrom = 0, windowTo = 0;
    // In the table's order the attachment's rows met are counted with their lowest and highest
    // ordinal, and the walk stops once the other rows pass the attachment's own by
    // kVectorScanSlack: that row is handed back with `stopped` set.
    bool counting = false;
    qint64 own = 0, others = 0, lowest = 0, highest = 0;
    bool stopped = false;
    // A ranked scan's test refused a row rated, for its best were full of better ones.
    bool refused = false;
    double rating = 0;           // of the last row handed back
    std::exception_ptr failure;  // thrown by `rate`; the statement fails and the scan rethrows it

    void start(bool inTableOrder) {
        counting = inTableOrder;
        own = others = 0;
        lowest = std::numeric_limits<qint64>::max();
        highest = std::numeric_limits<qint64>::min();
        stopped = false;
    }
};

// Whether a value equals `text` as SQL's `=` would compare a TEXT column with it bound as text: a
// TEXT value of the same bytes (the columns compare bytewise; a BLOB or NULL is never equal).
bool sameText(sqlite3_value *value, const std::string &text) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
    const auto *bytes = sqlite3_value_text(value);
    return std::size_t(sqlite3_value_bytes(value)) == text.size() && std::memcmp(bytes, text.data(), text.size()) == 0;
}

// kVectorScanTest(probe, user, attachment, ordinal, vector): 1 for a row to hand back, a readable
// vector of the attachment in its window that the caller rates (and, in a ranked scan, that would
// enter its best rows), or the row where a walk stops; else 0.
void vectorScanTest(sqlite3_context *context, int, sqlite3_value **argv) {
    auto *probe = static_cast<VectorScanProbe *>(sqlite3_value_pointer(argv[0], kVectorScanProbeType));
    int keep = 0;
    if (!probe || probe->stopped || probe->failure || !probe->user8 || !probe->attachment8) {
        // No scan to answer for, or its walk has ended.
    } else if (!sameText(argv[2], *probe->attachment8) || !sameText(argv[1], *probe->user8)) {
        if (probe->counting && ++probe->others > probe->own + kVectorScanSlack) {
            probe->stopped = true;
            keep = 1;
        }
    } else {
        const qint64 ordinal = sqlite3_value_int64(argv[3]);
        ++probe->own;
        probe->lowest = std::min(probe->lowest, ordinal);
        probe->highest = std::max(probe->highest, ordinal);
        if (ordinal >= probe->windowFrom && ordinal < probe->windowTo && sqlite3_value_type(argv[4]) == SQLITE_BLOB) {
            const auto *bytes = static_cast<const char *>(sqlite3_value_blob(argv[4]));
            const QByteArrayView stored(bytes, sqlite3_value_bytes(argv[4]));
            try {
                if (QuantizedEmbedding::readableBytes(stored, *probe->profile)) {
                    const std::optional<double> rating = (*probe->rate)(stored);
                    // A NaN rating has no place in the order of the best: it leaves the vector out.
                    if (rating && !std::isnan(*rating)) {
                        if (!probe->rated || probe->rated->admits(*rating, *probe->attachmentId, ordinal)) {
                            probe->rating = *rating;
                            keep = 1;
                        } else {
                            probe->refused = true;
                        }
                    }
                }
            } catch (...) {
                probe->failure = std::current_exception();
                sqlite3_result_error(context, "The vector scan's test failed", -1);
                return;
            }
        }
    }
    sqlite3_result_int(context, keep);
}

// A statement stepped and read through SQLite's own calls: a ranking's scan reads every stored
// vector, and the wrapper's column objects (each holding a shared handle) cost more than the row.
class RawStatement {
public:
    // A statement that names kVectorScanTest on a connection that lacks it registers it first.
    RawStatement(sqlite3 *db, const std::string &sql) : db_(db) {
        if (prepare(sql) == SQLITE_OK) return;
        sqlite3_create_function_v2(db_, kVectorScanTest, 5, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vectorScanTest, nullptr, nullptr, nullptr);
        if (const int rc = prepare(sql); rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
    }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;
    ~RawStatement() { sqlite3_finalize(stmt_); }

    sqlite3_stmt *get() const { return stmt_; }
    // Ends the last step (and its read), keeping the bindings for the caller to replace.
    void reset() { sqlite3_reset(stmt_); }
    void bind(int at, qint64 value) { check(sqlite3_bind_int64(stmt_, at, value)); }
    void bind(int at, const std::string &value) { check(sqlite3_bind_text(stmt_, at, value.data(), int(value.size()), SQLITE_TRANSIENT)); }
    void bind(int at, VectorScanProbe *probe) { check(sqlite3_bind_pointer(stmt_, at, probe, kVectorScanProbeType, nullptr)); }
    // True with a row to read, false at the end; a failure throws (that of the probe's caller
    // first).
    bool step(const VectorScanProbe &probe) {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (probe.failure) std::rethrow_exception(probe.failure);
        if (rc == SQLITE_DONE) return false;
        throw SQLite::Exception(db_, rc);
    }

private:
    int prepare(const std::string &sql) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        return sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt_, nullptr);
    }
    void check(int rc) const {
        if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
    }

    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};


// The statements one connection walks a scan's attachments with.
struct ScanStatements {
    explicit ScanStatements(sqlite3 *db) : db(db), inTableOrder(db, std::string(kVectorScanColumns) + kVectorScanInTableOrder) {}
    sqlite3 *db;
    RawStatement inTableOrder;
    std::optional<RawStatement> byKey;
};

// Hands every row of `attachment` that the probe's test keeps to `take` (false: stop the scan);
// false once the scan is to stop.
template <class Attachment, class Take>
bool walkAttachment(ScanStatements &statements, VectorScanProbe &probe, const std::string &uid8, const Attachment &attachment, Take &&take) {
    const std::string id8 = std8(attachment.id);
    // In the table's order between the rows of the first and the last ordinal, while other rows met
    // stay no more than the attachment's own and a few: the rows read are at most about twice its
    // own. Every row whose rowid lies in [from, to] is then handled.
    const qint64 from = std::min(attachment.firstRowid, attachment.lastRowid);
    qint64 to = std::max(attachment.firstRowid, attachment.lastRowid);
    // Both statements take the attachment, the stretch [from, to] and the probe.
    const auto start = [&](RawStatement &q) {
        q.reset();
        q.bind(1, uid8);
        q.bind(2, id8);
        q.bind(3, from);
        q.bind(4, to);
        q.bind(5, &probe);
    };
    probe.attachmentId = &attachment.id;
    probe.user8 = &uid8;
    probe.attachment8 = &id8;
    probe.windowFrom = attachment.windowFrom;
    probe.windowTo = attachment.windowTo;
    const auto walked = [&](RawStatement &q, bool going) {
        q.reset();
        probe.attachment8 = nullptr;
        return going;
    };
    probe.start(true);
    start(statements.inTableOrder);
    while (statements.inTableOrder.step(probe)) {
        if (probe.stopped) {
            to = sqlite3_column_int64(statements.inTableOrder.get(), 0);
            break;
        }
        if (!take(statements.inTableOrder.get())) return walked(statements.inTableOrder, false);
    }
    statements.inTableOrder.reset();
    // A walk to its end met the rows of the first and the last ordinal, so the lowest and highest
    // ordinals it saw are the attachment's; ordinals are distinct, so as many rows as that span
    // were all the rows (the span taken without signed overflow, whatever the stored ordinals).
    // Otherwise the rest come through the primary key, skipping those already read.
    const bool complete = !probe.stopped && probe.own > 0 && quint64(probe.own) == quint64(probe.highest) - quint64(probe.lowest) + 1;
    if (complete) return walked(statements.inTableOrder, true);
    if (!statements.byKey) statements.byKey.emplace(statements.db, std::string(kVectorScanColumns) + kVectorScanByKey);
    RawStatement &byKey = *statements.byKey;
    probe.start(false);
    start(byKey);
    while (byKey.step(probe))
        if (!take(byKey.get())) return walked(byKey, false);
    return walked(byKey, true);
}

// The most shares a ranked scan is split into, and the fewest rows (in the table's order between
// each attachment's first and last) a share walks: fewer are quicker walked than a thread started.
constexpr std::size_t kMostScanShares = 4;
constexpr qint64 kScanShareRows = 2048;

// The bounds of the shares of `attachments` (as many shares as `requested`, 0: as the machine's
// cores and the rows allow), each about as many rows long: share s is [bounds[s], bounds[s + 1]).
template <class Attachment>
std::vector<std::size_t> shareBounds(const std::vector<Attachment> &attachments, int requested) {
    std::vector<qint64> rows;
    rows.reserve(attachments.size());
    qint64 total = 0;
    for (const Attachment &a : attachments) {
        // The span of rowids, bounded so that a sum over any number of attachments stays exact.
        const quint64 span = quint64(std::max(a.firstRowid, a.lastRowid)) - quint64(std::min(a.firstRowid, a.lastRowid)) + 1;
        rows.push_back(qint64(std::min<quint64>(span, quint64(1) << 32)));
        total += rows.back();
    }
    std::size_t shares = requested > 0 ? std::size_t(requested)
                                       : std::min<std::size_t>({kMostScanShares, std::size_t(std::max(1, QThread::idealThreadCount())),
                                                                std::size_t(std::max<qint64>(1, total / kScanShareRows))});
    shares = std::max<std::size_t>(1, std::min(shares, attachments.size()));
    std::vector<std::size_t> bounds{0};
    qint64 walked = 0;
    for (std::size_t i = 0; i < attachments.size() && bounds.size() < shares; ++i) {
        walked += rows[i];
        // A share ends once it holds its part of the rows, or when the attachments left are one
        // for each share after it.
        const std::size_t left = attachments.size() - (i + 1), after = shares - bounds.size();
        if (left >= after && (left == after || walked * qint64(shares) >= total * qint64(bounds.size()))) bounds.push_back(i + 1);
    }
    bounds.push_back(attachments.size());
    return bounds;
}

// What a share walked on a connection of its own hands back.
struct VectorScanShare {
    bool walked = false;  // false: it is walked again on the App's connection
    std::vector<RatedVector> best;
    bool letGo = false;          // a row rated was let go or refused
    std::exception_ptr failure;  // thrown by the caller's rating: the scan fails with it
};

// Walks the attachments [from, to) of a ranked scan's first walk on `db` (read-only, used by this
// thread alone), keeping its own best rows; called on a thread of its own.
template <class Attachment, class Usable>
void walkShare(sqlite3 *db, VectorScanShare &share, const EmbeddingProfile &profile, const AttachmentStore::VectorRating &rate,
               std::size_t capacity, const std::string &uid8, const std::vector<Attachment> &attachments, std::size_t from, std::size_t to,
               const Usable &usable) noexcept {
    VectorScanProbe probe;
    try {
        // Ended after the statements are gone.
        const RawRead read(db);
        if (!read.begun()) return;
        ScanStatements statements(db);
        RatedVectors rated(capacity);
        probe.profile = &profile;
        probe.rate = &rate;
        probe.rated = &rated;
        for (std::size_t index = from; index < to; ++index) {
            const Attachment &attachment = attachments[index];
            walkAttachment(statements, probe, uid8, attachment, [&](sqlite3_stmt *q) {
                if (usable(q))
                    rated.add(RatedVector{probe.rating, attachment.id, sqlite3_column_int64(q, 1), sqlite3_column_int64(q, 0), index, std::nullopt});
                return true;
            });
        }
        share.letGo = probe.refused || rated.dropped();
        share.best = rated.takeBestFirst();
        share.walked = true;
    } catch (...) {
        // The caller's rating failed, as it would on the App's connection; any other failure
        // leaves the share to be walked there.
        share.failure = probe.failure;
        share.best.clear();
        share.walked = false;
    }
}

}  // namespace

QCoro::Task<void> AttachmentStore::vectorBatches(QString uid, QStringList attachmentIds, QString modelTag, VectorVisitor visit,
                                                 WantedVector wanted) {
    const VectorRating rate = [&wanted](QByteArrayView stored) -> std::optional<double> {
        if (wanted && !wanted(stored)) return std::nullopt;
        return 0.0;
    };
    scanVectors(uid, std::move(attachmentIds), modelTag, visit, rate, 0);
    co_return;
}

QCoro::Task<void> AttachmentStore::bestVectorBatches(QString uid, QStringList attachmentIds, QString modelTag, std::size_t best, VectorRating rate,
                                                     VectorVisitor visit) {
    if (best > 0) scanVectors(uid, std::move(attachmentIds), modelTag, visit, rate, best);
    co_return;
}

void AttachmentStore::scanVectors(const QString &uid, QStringList ids, const QString &modelTag, const VectorVisitor &visit,
                                  const VectorRating &rate, std::size_t best) {
    const quint64 generation = profileGeneration_;
    const std::optional<EmbeddingProfile> profile = activeProfile_;
    if (!profile || profile->tag() != modelTag || userFenced(uid)) return;
    ids.removeDuplicates();
    ids.sort();
    const auto stillActive = [&] { return profileGeneration_ == generation && activeProfile_ && activeProfile_->tag() == modelTag && !userFenced(uid); };
    // The scan walks the vector table alone, one statement step per attachment; the attachments'
    // columns are read, and their fences checked, once, with the rows of their end ordinals; a
    // chunk's text is read, and its input hash proved, only for a vector the caller wants (a vector
    // without its chunk finds no text and is left out). The visitor runs between steps, so it must
    // not write. One read spans the whole scan (it never waits), so the file is locked once, not for
    // every statement, and a row read twice is the same row.
    vectorWrapped(QStringLiteral("vectorBatchSource"), [&] {
        std::optional<SQLite::Transaction> reading;
        if (sqlite3_get_autocommit(db().getHandle())) reading.emplace(db());
        ScanStatements own(db().getHandle());
        prepared_statements::ReusedStatement chunkText(db(), kVectorChunkTextSelect);
        const std::string uid8 = std8(uid), tag8 = std8(modelTag);
        VectorScanProbe probe;
        probe.profile = &*profile;
        probe.rate = &rate;
        std::vector<AttachmentVectorRecord> batch;
        // False once the scan is to stop.
        const auto flush = [&]() {
            if (!stillActive()) return false;
            if (!batch.empty() && !visit(batch)) return false;
            batch.clear();
            return stillActive();
        };
        // The attachments to walk, in the order walked.
        std::vector<ScannedAttachment> attachments;
        for (qsizetype first = 0; first < ids.size(); first += kScanIdsPerRead) {
            std::vector<ScannedAttachment> read = scannedAttachments(uid, ids.mid(first, std::min(kScanIdsPerRead, ids.size() - first)));
            std::move(read.begin(), read.end(), std::back_inserter(attachments));
        }
        // A ranked scan first keeps the best rows rated, with room for some that fail their proof,
        // and proves them best first at the end. Only when more of them failed than that room and a
        // row rated was let go or refused for them does it walk again, proving each row as it
        // enters its best.
        constexpr std::size_t kRoomForStale = 32;
        std::optional<RatedVectors> rated;
        bool proveOnEntry = false;
        // A kept row still to be proved: no failure and a positive scale (a missing one reads as 0).
        const auto usable = [](sqlite3_stmt *q) {
            const double scale = sqlite3_column_double(q, 3);
            return sqlite3_column_int(q, 6) != 0 && std::isfinite(scale) && scale > 0;
        };
        const auto take = [&](sqlite3_stmt *q, const ScannedAttachment &attachment, std::size_t index) {
            if (profileGeneration_ != generation || !usable(q)) return true;
            if (!rated) {
                if (std::optional<AttachmentVectorRecord> r = scannedRecord(q, *chunkText, tag8, uid, attachment, *profile, generation))
                    batch.push_back(std::move(*r));
                return batch.size() < kVectorScanBatch || flush();
            }
            RatedVector v{probe.rating, attachment.id, sqlite3_column_int64(q, 1), sqlite3_column_int64(q, 0), index, std::nullopt};
            if (proveOnEntry) {
                v.record = scannedRecord(q, *chunkText, tag8, uid, attachment, *profile, generation);
                if (!v.record) return true;
            }
            rated->add(std::move(v));
            return true;
        };
        // Walks the attachments [from, to) on the App's connection, handing each kept row to `take`;
        // false once the scan is to stop.
        const auto walk = [&](std::size_t from, std::size_t to) {
            for (std::size_t index = from; index < to; ++index) {
                const ScannedAttachment &attachment = attachments[index];
                // The chunk's user and attachment stay bound for every row kept, when rows are
                // proved as they are kept (a ranked scan's first walk proves them at the end).
                if (!rated || proveOnEntry) {
                    chunkText->reset();
                    chunkText->bind(1, uid8);
                    chunkText->bind(2, std8(attachment.id));
                }
                if (!walkAttachment(own, probe, uid8, attachment, [&](sqlite3_stmt *q) { return take(q, attachment, index); })) return false;
                if (!rated && !flush()) return false;
            }
            return true;
        };
        if (best == 0) {
            if (walk(0, attachments.size()) && flush() && reading) reading->commit();
            return;
        }
        rated.emplace(best + kRoomForStale);
        probe.rated = &*rated;
        // Whether a row rated, once held or never admitted, is not among the best kept.
        bool letGo = false;
        // The first walk in shares: the first on the App's connection, each other on a thread and
        // read-only connection of its own, at once. They read what the App's connection reads (see
        // readConnections). Each share keeps its own best; the best of them all are the same rows
        // whatever the shares, as are the proofs and the second walk, which run here. A share that
        // could not be walked on its own connection is walked here after the others.
        const std::vector<std::size_t> bounds = shareBounds(attachments, env_.vectorScanShares);
        // Only in the read this scan began: a caller's may have seen commits since.
        const Readers readers = bounds.size() > 2 && reading ? readConnections(bounds.size() - 2) : Readers();
        const std::vector<sqlite3 *> &connections = readers.connections;
        // The shares after the first; one without a connection is walked here.
        std::vector<VectorScanShare> shares(bounds.size() - 2);
        {
            JoinedThreads threads;
            for (std::size_t s = 0; s < connections.size(); ++s)
                threads.run([&, s] {
                    walkShare(connections[s], shares[s], *profile, rate, best + kRoomForStale, uid8, attachments, bounds[s + 1], bounds[s + 2],
                              usable);
                });
            if (!walk(0, bounds[1])) return;
        }
        for (const VectorScanShare &share : shares)
            if (share.failure) std::rethrow_exception(share.failure);
        for (std::size_t s = 0; s < shares.size(); ++s) {
            if (!shares[s].walked) {
                if (!walk(bounds[s + 1], bounds[s + 2])) return;
                continue;
            }
            letGo = letGo || shares[s].letGo;
            for (RatedVector &v : shares[s].best) rated->add(std::move(v));
        }
        if (!stillActive()) return;
        letGo = letGo || probe.refused || rated->dropped();
        probe.attachmentId = nullptr;
        probe.attachment8 = nullptr;
        // The kept rows best first, each read again by its rowid and proved, until `best` are.
        RawStatement byRowid(db().getHandle(), std::string(kVectorScanColumns) + kVectorScanByRowid);
        for (RatedVector &v : rated->takeBestFirst()) {
            if (batch.size() == best) break;
            const ScannedAttachment &attachment = attachments.at(v.attachment);
            const std::string id8 = std8(attachment.id);
            byRowid.reset();
            byRowid.bind(1, v.rowid);
            byRowid.bind(2, uid8);
            byRowid.bind(3, id8);
            byRowid.bind(4, v.ordinal);
            if (!byRowid.step(probe)) continue;
            chunkText->reset();
            chunkText->bind(1, uid8);
            chunkText->bind(2, id8);
            if (std::optional<AttachmentVectorRecord> r = scannedRecord(byRowid.get(), *chunkText, tag8, uid, attachment, *profile, generation))
                batch.push_back(std::move(*r));
        }
        byRowid.reset();
        if (batch.size() < best && letGo) {
            // Too many of the best were stale: every row that enters the best is proved at once.
            batch.clear();
            rated.emplace(best);
            probe.rated = &*rated;
            proveOnEntry = true;
            if (!walk(0, attachments.size())) return;
            probe.attachmentId = nullptr;
            probe.attachment8 = nullptr;
            for (RatedVector &v : rated->takeBestFirst()) batch.push_back(std::move(*v.record));
        }
        if (flush() && reading) reading->commit();
    });
}

// The most of the file a connection reading beside the App's maps.
constexpr const char *kReaderMapSize = "PRAGMA mmap_size = 1073741824";

struct AttachmentStore::ReadPool {
    sqlite3 *app = nullptr;  // the App's connection they read beside
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<sqlite3 *> connections;
    ReadPool() = default;
    ReadPool(const ReadPool &) = delete;
    ReadPool &operator=(const ReadPool &) = delete;
    ~ReadPool() {
        for (sqlite3 *c : connections) sqlite3_close_v2(c);
    }
};

AttachmentStore::Readers AttachmentStore::readConnections(std::size_t n) {
    sqlite3 *app = db().getHandle();
    const char *file = sqlite3_db_filename(app, "main");
    if (n == 0 || !file || !*file || sqlite3_txn_state(app, "main") != SQLITE_TXN_READ) return {};
    struct stat identity {};
    if (::stat(file, &identity) != 0) return {};
    // Connections of another App connection, or of a file since replaced at the path, read elsewhere.
    if (readPool_ && (readPool_->app != app || readPool_->path != file || readPool_->device != identity.st_dev ||
                      readPool_->inode != identity.st_ino))
        readPool_.reset();
    if (!readPool_) {
        readPool_ = std::make_shared<ReadPool>();
        readPool_->app = app;
        readPool_->path = file;
        readPool_->device = identity.st_dev;
        readPool_->inode = identity.st_ino;
    }
    if (!readersIdle_) {
        readersIdle_ = new QTimer(this);
        readersIdle_->setSingleShot(true);
        connect(readersIdle_, &QTimer::timeout, this, [this] { readPool_.reset(); });
    }
    readersIdle_->start(env_.readersIdle);
    std::vector<sqlite3 *> &connections = readPool_->connections;
    // Each reads the file through a memory map: a commit on the App's connection empties the page
    // cache of every other connection, while the mapped pages stay, so the next read copies none.
    // Its own page cache keeps SQLite's default size.
    while (connections.size() < n) {
        sqlite3 *c = nullptr;
        if (sqlite3_open_v2(file, &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(c, kReaderMapSize, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(c);
            break;
        }
        connections.push_back(c);
    }
    return Readers{readPool_, std::vector<sqlite3 *>(connections.begin(), connections.begin() + std::ptrdiff_t(std::min(n, connections.size())))};
}

std::vector<AttachmentStore::ScannedAttachment> AttachmentStore::scannedAttachments(const QString &uid, const QStringList &ids) const {
    std::vector<ScannedAttachment> out;
    const qsizetype length = paddedLength(ids.size(), kScanIdsPerRead);
    prepared_statements::ReusedStatement q(db(), scannedAttachmentsSelect(length));
    q->bind(1, std8(uid));
    for (qsizetype i = 0; i < length; ++i) {
        if (i < ids.size()) q->bind(int(i) + 2, std8(ids.at(i)));
        else q->bind(int(i) + 2);
    }
    // Columns: 0 id, 1 parent kind, 2 parent id, 3 display name, 4 visible from, 5 visible to, 6 the
    // rowid of the first vector row by ordinal, 7 that of the last.
    while (q->executeStep()) {
        // An attachment without vector rows has nothing to scan.
        if (q->getColumn(6).isNull() || q->getColumn(7).isNull()) continue;
        const QString id = QString::fromStdString(q->getColumn(0).getString());
        const std::optional<AttachmentParentKind> kind = ContextAttachment::parentKindFromDb(QString::fromStdString(q->getColumn(1).getString()));
        if (!kind) throw AttachmentRowError("Unknown parent kind (attachment " + id.toStdString() + ")");
        ScannedAttachment a;
        a.id = id;
        a.kind = *kind;
        a.parentId = QString::fromStdString(q->getColumn(2).getString());
        a.displayName = QString::fromStdString(q->getColumn(3).getString());
        a.visibleFrom = q->getColumn(4).isNull() ? 0 : q->getColumn(4).getInt64();
        if (!q->getColumn(5).isNull()) {
            // A window without its start holds nothing.
            if (q->getColumn(4).isNull()) continue;
            a.windowFrom = q->getColumn(4).getInt64();
            a.windowTo = q->getColumn(5).getInt64();
        }
        a.firstRowid = q->getColumn(6).getInt64();
        a.lastRowid = q->getColumn(7).getInt64();
        if (userFenced(uid) || attachmentFenced(uid, id) || isParentFenced(uid, a.kind, a.parentId)) continue;
        out.push_back(std::move(a));
    }
    return out;
}

std::optional<AttachmentVectorRecord> AttachmentStore::scannedRecord(sqlite3_stmt *q, SQLite::Statement &chunkText, const std::string &tag,
                                                                     const QString &uid, const ScannedAttachment &attachment,
                                                                     const EmbeddingProfile &profile, quint64 generation) const {
    // Columns: 0 rowid, 1 ordinal, 2 vector, 3 scale, 4 tag, 5 input hash, of a row the scan's test
    // kept: a readable vector of the attachment in its window, with a positive scale, that the caller
    // wants. Its tag, then its input hash against the chunk's text, the dearest check. A vector
    // without its chunk finds no text and is left out.
    // Each type is asked before its text (reading a value as text converts it).
    if (sqlite3_column_type(q, 4) != SQLITE_TEXT || sqlite3_column_type(q, 5) == SQLITE_NULL) return std::nullopt;
    const auto *storedTag = reinterpret_cast<const char *>(sqlite3_column_text(q, 4));
    if (std::string_view(storedTag, std::size_t(sqlite3_column_bytes(q, 4))) != tag) return std::nullopt;
    const auto *storedHash = reinterpret_cast<const char *>(sqlite3_column_text(q, 5));
    const QString hashText = QString::fromUtf8(storedHash, sqlite3_column_bytes(q, 5));
    const qint64 ordinal = sqlite3_column_int64(q, 1);
    chunkText.reset();
    chunkText.bind(3, static_cast<int64_t>(ordinal));
    if (!chunkText.executeStep()) return std::nullopt;
    const QString hash = profile.inputHash(attachment.displayName, QString::fromStdString(chunkText.getColumn(0).getString()));
    chunkText.reset();
    if (hashText != hash) return std::nullopt;
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(q, 2));
    const QByteArray stored(bytes, sqlite3_column_bytes(q, 2));
    const QuantizedEmbedding vector(profile, stored, sqlite3_column_double(q, 3));
    return AttachmentVectorRecord{uid, attachment.id, ordinal, ordinal - attachment.visibleFrom, attachment.kind, attachment.parentId, hash, vector,
                                  generation};
}

