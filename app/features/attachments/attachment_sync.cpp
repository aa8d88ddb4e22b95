// The attachment sync's state, gate and tracking, and the push side: a changed row becomes a new
// revision of text pages followed by its attachment document, a deleted one a deletion marker,
// and current vectors become vector pages next to the very text they were computed from.
#include "features/attachments/attachment_sync_internal.h"

#include "runtime/logger.h"

#include <QCryptographicHash>
#include <QUuid>

#include <stdexcept>

using firebase::DocumentReference;
using firebase::DocumentSnapshot;
using firebase::Map;
using firebase::Value;
using namespace attachment_sync_detail;

namespace {

// Both the query limit and the end test of sweepRevision, which stops at the first result shorter
// than this. 23 pages are read as 10, 10 and 3; exactly 20 need a third, empty query before the
// loop ends. The two uses must stay the same value.
constexpr int kPagesPerSweepQuery = 10;

// Inside a transaction: the parent document exists and no deletion proof of it does.
QCoro::Task<bool> parentStandsIn(firebase::Transaction *tx, DocumentReference parentRef, std::optional<DocumentReference> proofRef) {
    // Firestore wants a transaction's reads before its writes, so callers run this check before
    // they set anything. Both reads go through tx rather than a plain get, which makes the parent
    // and the proof part of what the transaction depends on.
    QCoro::Task<DocumentSnapshot> readingParent = tx->get(parentRef);
    const DocumentSnapshot parent = co_await std::move(readingParent);
    // Without a proof reference the parent's existence alone decides.
    if (!proofRef) co_return parent.exists();
    QCoro::Task<DocumentSnapshot> readingProof = tx->get(*proofRef);
    const DocumentSnapshot proof = co_await std::move(readingProof);
    co_return parent.exists() && !proof.exists();
}

}  // namespace

// store_ keeps an address and does not own the store, so the store has to outlive this object;
// originals_ is moved in.
AttachmentSync::AttachmentSync(Collaborators collaborators, QObject *parent)
    : QObject(parent),
      store_(&collaborators.store),
      runTokens_(collaborators.runTokens),
      account_(collaborators.account),
      uploads_(collaborators.uploads),
      originals_(std::move(collaborators.originals)) {}

AttachmentSync::~AttachmentSync() = default;

// An empty uid gives no token, which ends every entry point here before it touches the store or
// the cloud. pushPendingRun keeps testing its own token while pushAttachment begins further ones
// for the same user, so beginning a token must leave that user's earlier ones current.
std::optional<AttachmentRunToken> AttachmentSync::issue(const QString &uid) {
    AttachmentRunTokens *tokens = &runTokens_;
    if (uid.isEmpty()) return std::nullopt;
    return tokens->begin(uid);
}

// The gate is asked again after nearly every co_await, because the user, the sync switch or an
// account deletion may change while a coroutine is suspended. A true result also means
// firestoreFor() returned a database, which is why callers dereference database(token) right after
// it without a null check. That holds only until the next suspension.
bool AttachmentSync::canSync(const Token &token) {
    if (!store()) return false;
    if (!runTokens_.isCurrent(token, account_.currentUid())) return false;
    if (!account_.firestoreFor(token.userId)) return false;
    if (!account_.cloudSyncOn()) return false;
    return !account_.deletionInProgress();
}

// A missing deadline means no time limit. With one, the exact deadline already counts as too late.
bool AttachmentSync::currentBefore(const Token &token, const Deadline &deadline) {
    return canSync(token) && (!deadline || Clock::instance().now() < *deadline);
}

bool AttachmentSync::canSyncNow(const QString &uid) {
    const std::optional<Token> token = issue(uid);
    return token && canSync(*token);
}

// May return null when the token's user has no database. Callers fetch the pointer anew after a
// suspension and a passed gate instead of keeping an old one.
firebase::Firestore *AttachmentSync::database(const Token &token) { return account_.firestoreFor(token.userId); }

AttachmentStore *AttachmentSync::store() const { return store_; }

QCoro::Task<void> AttachmentSync::drain() {
    // Waiting happens on a copy, since inFlight_ may change during each co_await; the shared
    // pointers keep the entries alive. Work that starts after this copy is not waited for.
    std::vector<std::shared_ptr<Tracked>> running(inFlight_.begin(), inFlight_.end());
    std::exception_ptr first;
    for (const std::shared_ptr<Tracked> &entry : running) {
        co_await entry->done;
        // A failure does not cut the waiting short: all entries finish first, then the first error
        // met in iteration order is thrown and later ones are dropped.
        if (entry->error && !first) first = entry->error;
    }
    if (first) std::rethrow_exception(first);
}

void AttachmentSync::clearThrottles() {
    hydratedAt_.clear();
    hydrationEpochs_.clear();
}

// Runs once per user for the life of this object. A successful entry stays in stageCleanups_, so
// later callers find its event already set and return at once. It asks for a current token and a
// store, not for canSync, so it also runs while cloud sync is off.
QCoro::Task<void> AttachmentSync::cleanupStages(Token token) {
    if (!runTokens_.isCurrent(token, account_.currentUid()) || !store()) co_return;
    const QString uid = token.userId;
    if (auto it = stageCleanups_.find(uid); it != stageCleanups_.end()) {
        // The shared pointer is copied because a failing run erases its map entry before it wakes
        // the waiters, who still read the error from it afterwards.
        std::shared_ptr<Tracked> earlier = it->second;
        co_await earlier->done;
        if (earlier->error) std::rethrow_exception(earlier->error);
        co_return;
    }
    auto entry = std::make_shared<Tracked>();
    // Registered before the first suspension, so a second caller arriving during the deletion
    // joins this run instead of starting its own.
    stageCleanups_[uid] = entry;
    // The object can be destroyed while the store works. The QPointer then turns null, whereas
    // this would dangle.
    QPointer<AttachmentSync> self(this);
    try {
        QCoro::Task<void> cleaning = store()->deleteAbandonedStageOwners(uid);
        co_await std::move(cleaning);
    } catch (...) {
        // A failed clean-up is tried again by the next caller.
        entry->error = std::current_exception();
        if (self) {
            auto it = self->stageCleanups_.find(uid);
            // Comparing the entry itself, not just the uid, keeps this run from erasing a newer
            // registration for the same user.
            if (it != self->stageCleanups_.end() && it->second == entry) self->stageCleanups_.erase(it);
        }
        // Set last: a waiter that wakes must already see the error, and a retry must find the map
        // slot free. Without this call on the failure path the joined callers would wait forever.
        entry->done.set();
        throw;
    }
    entry->done.set();
}

// Cloud paths and reads.

DocumentReference AttachmentSync::attachmentDoc(firebase::Firestore &db, const QString &uid, const QString &id) const {
    return db.doc("users/" + uid + "/attachments/" + id);
}

DocumentReference AttachmentSync::pageDoc(firebase::Firestore &db, const QString &uid, const QString &pageId) const {
    return db.doc("users/" + uid + "/attachment_chunk_pages/" + pageId);
}

// Any kind other than context and topic is treated as a session.
DocumentReference AttachmentSync::parentDoc(firebase::Firestore &db, const QString &uid, AttachmentParentKind kind, const QString &parentId) const {
    const QString collection = kind == AttachmentParentKind::context ? QStringLiteral("contexts")
                               : kind == AttachmentParentKind::topic ? QStringLiteral("topics")
                                                                      : QStringLiteral("sessions");
    return db.doc("users/" + uid + "/" + collection + "/" + parentId);
}

// Names the document whose presence shows that the parent was deleted. A context "c1" has its
// proof among the attachments, as attachments/context_c1; a session has it in sessionDeletions
// under its own id; a topic has none, so parentStandsIn looks just at the topic document.
std::optional<DocumentReference> AttachmentSync::deletionProof(firebase::Firestore &db, const QString &uid, AttachmentParentKind kind,
                                                               const QString &parentId) const {
    if (kind == AttachmentParentKind::topic) return std::nullopt;
    if (kind == AttachmentParentKind::context) return attachmentDoc(db, uid, "context_" + parentId);
    return db.doc("users/" + uid + "/sessionDeletions/" + parentId);
}

// Source::Server bypasses the local cache, so decisions about revisions and markers rest on what
// the server holds. Without a connection the read fails instead of returning an old copy, and the
// error goes to the caller.
QCoro::Task<DocumentSnapshot> AttachmentSync::serverRead(DocumentReference ref, Clock::Duration limit) {
    QCoro::Task<DocumentSnapshot> reading = withTimeout(ref.get(firebase::Source::Server), limit);
    co_return co_await std::move(reading);
}

QCoro::Task<firebase::QuerySnapshot> AttachmentSync::serverQuery(firebase::Query query, Clock::Duration limit) {
    QCoro::Task<firebase::QuerySnapshot> reading = withTimeout(query.get(firebase::Source::Server), limit);
    co_return co_await std::move(reading);
}

// Pushing.

QCoro::Task<bool> AttachmentSync::sessionMayUpload(QString uid, QString sessionId) {
    QCoro::Task<bool> asking = uploads_.mayUpload(std::move(uid), std::move(sessionId));
    co_return co_await std::move(asking);
}

// Failures of the run are logged inside pushPendingRun and do not reach the caller, so a normal
// return does not prove that every row was uploaded.
QCoro::Task<void> AttachmentSync::pushPending(QString uid) {
    QCoro::Task<void> tracked = track(pushPendingRun(std::move(uid)));
    co_await std::move(tracked);
}

// Order matters: abandoned stages are cleaned up first, then rows are pushed, then vectors.
// pushVectorPass skips rows that are still dirty, so vectors sent first would be passed over for
// every row this run is about to push.
QCoro::Task<void> AttachmentSync::pushPendingRun(QString uid) {
    QPointer<AttachmentSync> self(this);
    try {
        const std::optional<Token> token = issue(uid);
        if (!token) co_return;
        QCoro::Task<void> cleaning = cleanupStages(*token);
        co_await std::move(cleaning);
        if (!self || !self->canSync(*token)) co_return;
        QCoro::Task<QList<ContextAttachment>> listing = store()->dirtyRows(uid);
        const QList<ContextAttachment> rows = co_await std::move(listing);
        if (!self || !self->canSync(*token)) co_return;
        // Rows go one at a time, and just their ids are used: push reads each row afresh, since
        // the listing may be old by the time its turn comes. A row that fails is logged in push
        // and does not stop the ones after it.
        for (const ContextAttachment &row : rows) {
            if (!self || !self->canSync(*token)) co_return;
            QCoro::Task<void> pushing = self->pushAttachment(uid, row.id);
            co_await std::move(pushing);
            if (!self || !self->canSync(*token)) co_return;
        }
        QCoro::Task<void> vectors = self->pushVectors(uid);
        co_await std::move(vectors);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("pushPending"), std::current_exception());
    }
}

// Begins a token of its own, so it can be called for a single row outside pushPending. The work is
// keyed by user and attachment id.
QCoro::Task<void> AttachmentSync::pushAttachment(QString uid, QString attachmentId) {
    const std::optional<Token> token = issue(uid);
    if (!token) co_return;
    QPointer<AttachmentSync> self(this);
    const Token t = *token;
    QCoro::Task<void> pushing =
        track(serialized<void>(uid, attachmentId, false, [self, t, attachmentId]() -> QCoro::Task<void> {
            // If the object is gone by the time the work starts, an already finished task is
            // returned instead of calling through a null pointer.
            if (!self) return []() -> QCoro::Task<void> { co_return; }();
            return self->push(t, attachmentId);
        }));
    co_await std::move(pushing);
}

// Tells whether the row a push started with may still be written. It is called before each cloud
// step because the user can edit or delete the row meanwhile. False means the caller must stop;
// anything the deletion needs has been done here by then.
QCoro::Task<bool> AttachmentSync::stillWritable(Token token, ContextAttachment first) {
    QPointer<AttachmentSync> self(this);
    // Yields first, so that edits or deletions waiting in the event queue can run before the row
    // is read.
    QCoro::Task<void> later = yieldOnce();
    co_await std::move(later);
    if (!self || !self->canSync(token)) co_return false;
    QCoro::Task<std::optional<ContextAttachment>> reading = self->store()->get(token.userId, first.id);
    const std::optional<ContextAttachment> row = co_await std::move(reading);
    if (!self || !self->canSync(token) || !row) co_return false;
    // Tested before the version, because a deleted row may also differ in version and would
    // otherwise leave without its marker. The marker is written here, so callers need no deletion
    // branch of their own.
    if (row->tombstone) {
        QCoro::Task<bool> marking = self->writeMarker(token, *row);
        co_await std::move(marking);
        co_return false;
    }
    // An edit since the push began makes the text being sent outdated. Stopping leaves the row
    // dirty, and a later push sends the newer content.
    if (!sameVersion(*row, first)) co_return false;
    // The local parent is looked up just for contexts and topics; for sessions push asks
    // sessionMayUpload instead.
    if (first.parentKind == AttachmentParentKind::context || first.parentKind == AttachmentParentKind::topic) {
        QCoro::Task<bool> alive = self->store()->parentAlive(token.userId, first.parentKind, first.parentId);
        const bool parentAlive = co_await std::move(alive);
        if (!self || !parentAlive) co_return false;
    }
    co_return self && self->canSync(token);
}

// Publishes in an order that keeps the cloud consistent at each stop: cloud deletions are
// honoured, new pages written, the document switched to them, old pages swept, and the dirty flag
// cleared last. An abort or exception before that last step leaves the row dirty, so a later run
// starts over with a new revision.
QCoro::Task<void> AttachmentSync::push(Token token, QString id) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    // Captures by value, so it stays usable across suspensions and also answers false once the
    // object is destroyed.
    const auto gate = [self, token] { return self && self->canSync(token); };
    try {
        if (!gate()) co_return;
        QCoro::Task<std::optional<ContextAttachment>> reading = store()->get(uid, id);
        const std::optional<ContextAttachment> first = co_await std::move(reading);
        if (!gate() || !first || first->ownerScope != AttachmentOwnerScope::user) co_return;
        const ContextAttachment row = *first;
        // Comes before the dirty and status tests, so a deletion is sent whatever those two say.
        if (row.tombstone) {
            QCoro::Task<bool> marking = self->writeMarker(token, row);
            co_await std::move(marking);
            co_return;
        }
        if (!row.dirty || !syncable(row.status)) co_return;
        if (row.parentKind == AttachmentParentKind::session) {
            QCoro::Task<bool> asking = self->sessionMayUpload(uid, row.parentId);
            const bool may = co_await std::move(asking);
            if (!gate()) co_return;
            // Not an error: the row stays dirty and is offered again on the next run.
            if (!may) {
                logger().i("Attachment upload deferred user_id=" + uid + " attachment_id=" + id + " session_id=" + row.parentId);
                co_return;
            }
        }
        {
            QCoro::Task<bool> check = self->stillWritable(token, row);  // before the cloud reads
            if (!co_await std::move(check)) co_return;
        }
        firebase::Firestore *db = self->database(token);
        if (row.parentKind == AttachmentParentKind::context) {
            // A deleted context takes its attachments with it, so its marker is looked for before
            // the attachment's own document. Pushing on regardless would upload an attachment for
            // a context that is gone.
            QCoro::Task<DocumentSnapshot> markerRead = serverRead(self->attachmentDoc(*db, uid, "context_" + row.parentId));
            const DocumentSnapshot marker = co_await std::move(markerRead);
            if (!gate()) co_return;
            if (marker.exists() && attachment_cloud::isContextMarker(marker.id(), marker.data())) {
                QCoro::Task<bool> honoring = self->honorContextMarker(token, row.parentId, std::nullopt);
                co_await std::move(honoring);
                co_return;
            }
        }
        db = self->database(token);
        QCoro::Task<DocumentSnapshot> docRead = serverRead(self->attachmentDoc(*db, uid, id));
        const DocumentSnapshot doc = co_await std::move(docRead);
        if (!gate()) co_return;
        // A deletion in the cloud wins over local changes: the row follows the marker, and no new
        // revision replaces it.
        if (doc.exists() && attachment_cloud::isDeletionMarker(doc.data())) {
            QCoro::Task<bool> honoring = self->honorMarker(token, id, std::nullopt);
            co_await std::move(honoring);
            co_return;
        }
        // Remembers what the cloud document pointed at when this push began. writePointer compares
        // it again inside its transaction and gives up if another device has moved it. A missing
        // document takes part too, through the null pointer.
        const attachment_cloud::SourcePointer pointer = attachment_cloud::sourcePointer(doc.exists() ? &doc.data() : nullptr);
        const std::optional<QString> oldRevision = revisionOf(doc);
        const QString baseKeyText = baseKey(uid, id, token.generation);
        // A refinement may replace an existing document only if it was based on the very source
        // the document names now. With no recorded base, or another one, the cloud version is
        // adopted and nothing is uploaded. The key contains the token's generation, so a base
        // recorded under another generation does not count.
        if (row.refinementDirty && doc.exists()) {
            auto base = self->refinementBases_.find(baseKeyText);
            if (base == self->refinementBases_.end() || !(*base->second == pointer)) {
                QCoro::Task<void> adopting = self->adoptRefinement(token, row, doc);
                co_await std::move(adopting);
                co_return;
            }
        }

        // A fresh id for each attempt keeps the new pages apart from those of the current
        // revision. Until writePointer succeeds the document goes on naming the old revision, so a
        // push broken off halfway does not change what it points at.
        const QString revision = QUuid::createUuid().toString(QUuid::WithoutBraces);
        qint64 page = 0;
        // The cursor is the last ordinal sent, and -1 lies before ordinal 0. Three batches of
        // chunks become pages 0, 1 and 2 and leave page at 3, the count passed to writePointer. A
        // row without chunks writes no page and passes 0.
        qint64 cursor = -1;
        for (;;) {
            QCoro::Task<bool> beforePage = self->stillWritable(token, row);
            if (!co_await std::move(beforePage)) co_return;
            QCoro::Task<QList<AttachmentChunk>> chunkReading = self->store()->chunksPage(uid, id, cursor, attachment_cloud::kChunksPerPage);
            const QList<AttachmentChunk> chunks = co_await std::move(chunkReading);
            if (!gate()) co_return;
            if (chunks.isEmpty()) break;
            const auto [pageId, pageData] = attachment_cloud::textPage(row, chunks, revision, page);
            // Checked a second time because reading the chunks suspended; the row may have changed
            // since the check at the top of the loop.
            QCoro::Task<bool> beforeWrite = self->stillWritable(token, row);
            if (!co_await std::move(beforeWrite)) co_return;
            db = self->database(token);
            QCoro::Task<void> writing = self->pageDoc(*db, uid, pageId).set(pageData);
            co_await std::move(writing);
            if (!gate()) co_return;
            // Takes the ordinal of the last chunk rather than adding up a count, so gaps in the
            // numbering neither skip nor repeat chunks.
            cursor = chunks.last().ordinal;
            ++page;
        }

        {
            QCoro::Task<bool> beforeDoc = self->stillWritable(token, row);
            if (!co_await std::move(beforeDoc)) co_return;
        }
        // The document is written after all its pages, so it does not name a page that has yet to
        // be stored.
        QCoro::Task<bool> pointing = self->writePointer(token, row, pointer, page, revision);
        const bool wrote = co_await std::move(pointing);
        if (!gate()) co_return;
        if (!wrote) {
            // The pages of a revision that lost the pointer write are referenced by no document:
            // remove them so storage does not grow with every conflict.
            if (page > 0) {
                QCoro::Task<bool> sweeping = self->sweepRevision(token, row, revision, std::nullopt);
                co_await std::move(sweeping);
                if (!gate()) co_return;
            }
            // A refinement that lost looks at what won: a deletion marker is honoured, any other
            // document is adopted. An ordinary change just stays dirty and meets the new document
            // on its next push.
            if (row.refinementDirty) {
                db = self->database(token);
                QCoro::Task<DocumentSnapshot> again = serverRead(self->attachmentDoc(*db, uid, id));
                const DocumentSnapshot now = co_await std::move(again);
                if (!gate() || !now.exists()) co_return;
                if (attachment_cloud::isDeletionMarker(now.data())) {
                    QCoro::Task<bool> honoring = self->honorMarker(token, id, std::nullopt);
                    co_await std::move(honoring);
                } else {
                    QCoro::Task<void> adopting = self->adoptRefinement(token, row, now);
                    co_await std::move(adopting);
                }
            }
            co_return;
        }
        // The old pages go only now that the document names the new revision; earlier, a reader
        // following the document would have lost its text. A document that named no revision
        // leaves nothing to sweep.
        if (oldRevision) {
            QCoro::Task<bool> sweeping = self->sweepRevision(token, row, *oldRevision, revision);
            // False means the push itself has to end. A sweep that merely failed returns true, so
            // leftover pages do not keep a row dirty whose content has arrived.
            if (!co_await std::move(sweeping)) co_return;
            if (!gate()) co_return;
        }
        {
            QCoro::Task<bool> beforeAck = self->stillWritable(token, row);
            if (!co_await std::move(beforeAck)) co_return;
        }
        // Compares and clears on the updatedAt that was pushed. If the row is edited between the
        // last check and this call, updatedAt differs, the flag stays and the edit is pushed
        // later.
        QCoro::Task<bool> acking = self->store()->clearDirtyCas(uid, id, row.updatedAt);
        co_await std::move(acking);
        if (self) self->refinementBases_.erase(baseKeyText);
    } catch (...) {
        logAttachmentFailure(QStringLiteral("pushAttachment"), std::current_exception());
    }
}

// Switches the document to the new revision only if nothing it depends on has moved. False covers
// a parent that is gone or proven deleted, a changed pointer, a deletion marker and a changed
// local row. A failed or timed-out transaction throws instead.
QCoro::Task<bool> AttachmentSync::writePointer(Token token, ContextAttachment row, attachment_cloud::SourcePointer pointer, qint64 pageCount,
                                               QString revision) {
    QPointer<AttachmentSync> self(this);
    firebase::Firestore *db = database(token);
    if (!db) co_return false;
    const QString uid = token.userId;
    const DocumentReference docRef = attachmentDoc(*db, uid, row.id);
    const DocumentReference parentRef = parentDoc(*db, uid, row.parentKind, row.parentId);
    const std::optional<DocumentReference> proofRef = deletionProof(*db, uid, row.parentKind, row.parentId);
    // Shared rather than a local variable, so the body can still write to it should the wait in
    // withTimeout end before the transaction does.
    auto wrote = std::make_shared<bool>(false);
    auto body = [self, token, row, pointer, pageCount, revision, docRef, parentRef, proofRef, wrote](firebase::Transaction &tx) -> QCoro::Task<void> {
        *wrote = false;
        QCoro::Task<DocumentSnapshot> readingDoc = tx.get(docRef);
        const DocumentSnapshot doc = co_await std::move(readingDoc);
        QCoro::Task<bool> standing = parentStandsIn(&tx, parentRef, proofRef);
        const bool parentStands = co_await std::move(standing);
        if (!self || !self->canSync(token) || !parentStands) co_return;
        // Suppose the push began while the document named revision A. If another device has
        // published B since, the pointers differ and this push loses rather than overwriting B.
        if (!(attachment_cloud::sourcePointer(doc.exists() ? &doc.data() : nullptr) == pointer)) co_return;
        if (doc.exists() && attachment_cloud::isDeletionMarker(doc.data())) co_return;
        // The cloud reads above suspended, so the local row is checked once more. If it was
        // deleted meanwhile, stillWritable sends the marker itself and this body ends without a
        // write.
        QCoro::Task<bool> check = self->stillWritable(token, row);  // just before the pointer write
        if (!co_await std::move(check)) co_return;
        tx.set(docRef, attachment_cloud::attachmentDocument(row, pageCount, revision));
        *wrote = true;
    };
    QCoro::Task<void> running = withTimeout(db->runTransaction(body, 1), kReadLimit);
    co_await std::move(running);
    co_return *wrote && self;
}

// Deletes the text pages of `revision` of the row's attachment; vector pages and legacy pages stay.
// With `newRevision` (the sweep after a successful push) a page goes only while the document names
// that new revision, after the row's still-writable check; without it (the pages of a push that
// lost) only while the document does not name `revision`. False when the check ended the push; a
// failed read or deletion is logged and ends only the sweep.
QCoro::Task<bool> AttachmentSync::sweepRevision(Token token, ContextAttachment row, QString revision, std::optional<QString> newRevision) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const QString id = row.id;
    const auto gate = [self, token] { return self && self->canSync(token); };
    // Continues from a document, not from an offset, so deleting pages of one batch does not make
    // the next query skip any.
    std::optional<DocumentSnapshot> after;
    for (;;) {
        if (!gate()) co_return false;
        firebase::Firestore *db = self->database(token);
        // Filters on the attachment id alone; kind and revision are sorted out below. The order by
        // document id is what gives startAfterDocument a stable position.
        firebase::Query query = db->collection("users/" + uid + "/attachment_chunk_pages")
                                    .where("attachmentId", firebase::Query::Op::Equal, Value(id))
                                    .orderBy(firebase::FieldPath::documentId())
                                    .limit(kPagesPerSweepQuery);
        if (after) query = query.startAfterDocument(*after);
        firebase::QuerySnapshot snapshot;
        try {
            QCoro::Task<firebase::QuerySnapshot> querying = serverQuery(query);
            snapshot = co_await std::move(querying);
        } catch (...) {
            logAttachmentFailure(QStringLiteral("queryAttachmentTail"), std::current_exception());
            // Returns true, because a failed clean-up must not stop push from acknowledging
            // content that has already been stored.
            co_return true;
        }
        if (!gate()) co_return false;
        for (const DocumentSnapshot &pageSnap : snapshot.docs()) {
            const Map &data = pageSnap.data();
            if (data.value(u"kind").toString() == QLatin1String("vectors")) continue;
            const Value *pageRevision = data.find(u"revision");
            // Pages without a revision string are left alone: nothing on them tells which push
            // they came from.
            if (!pageRevision || !pageRevision->isString() || pageRevision->toString() != revision) continue;
            if (newRevision) {
                QCoro::Task<bool> beforeStalePage = self->stillWritable(token, row);
                if (!co_await std::move(beforeStalePage)) co_return false;
            }
            if (!gate()) co_return false;
            db = self->database(token);
            const DocumentReference docRef = self->attachmentDoc(*db, uid, id);
            const DocumentReference pageRef = pageSnap.reference();
            // The query result may be outdated, so document and page are both read again in the
            // transaction, and the deletion depends on what they say now.
            auto body = [self, token, docRef, pageRef, revision, newRevision](firebase::Transaction &tx) -> QCoro::Task<void> {
                QCoro::Task<DocumentSnapshot> readingDoc = tx.get(docRef);
                const DocumentSnapshot doc = co_await std::move(readingDoc);
                QCoro::Task<DocumentSnapshot> readingPage = tx.get(pageRef);
                const DocumentSnapshot page = co_await std::move(readingPage);
                if (!self || !self->canSync(token) || !page.exists()) co_return;
                const std::optional<QString> named = revisionOf(doc);
                // After a push from A to B, pages of A go only while the document names B; if it
                // has moved on to C, they stay. For a lost revision L the test is reversed: its
                // pages go unless the document names L.
                if (newRevision ? named != newRevision : named == revision) co_return;
                if (page.data().value(u"revision").toString() != revision) co_return;
                tx.deleteDocument(pageRef);
            };
            try {
                QCoro::Task<void> deleting = withTimeout(db->runTransaction(body, 1), kReadLimit);
                co_await std::move(deleting);
            } catch (...) {
                logAttachmentFailure(QStringLiteral("queryAttachmentTail"), std::current_exception());
                co_return true;
            }
        }
        if (snapshot.size() < kPagesPerSweepQuery) co_return true;
        // The last page of the unfiltered batch, so the search moves on even when none of the ten
        // pages was deleted.
        after = snapshot.docs().back();
    }
}

// The cloud marker comes first and the local follow-up second. If the cloud write throws,
// honorMarker is not reached.
QCoro::Task<bool> AttachmentSync::writeMarker(Token token, ContextAttachment row) {
    QPointer<AttachmentSync> self(this);
    if (!canSync(token)) co_return false;
    firebase::Firestore *db = database(token);
    // Uses the row's own updatedAt instead of the current time, so repeating the write for an
    // unchanged row sends the same time. A set without merge replaces the whole document,
    // including the revision it named.
    QCoro::Task<void> writing = attachmentDoc(*db, token.userId, row.id).set(attachment_cloud::deletionMarker(row, row.updatedAt));
    co_await std::move(writing);
    if (!self || !self->canSync(token)) co_return false;
    QCoro::Task<bool> honoring = self->honorMarker(token, row.id, std::nullopt);
    co_return co_await std::move(honoring);
}

// Vector pages.

QCoro::Task<void> AttachmentSync::pushVectors(QString uid) {
    // One push per user at a time. A later caller asks for another pass, since the running one may
    // have read past the vectors it cares about, then waits for the entire loop and shares its
    // error.
    if (auto running = vectorPushes_.find(uid); running != vectorPushes_.end()) {
        vectorRerun_.insert(uid);
        std::shared_ptr<Tracked> joined = running->second;
        co_await joined->done;
        if (joined->error) std::rethrow_exception(joined->error);
        co_return;
    }
    // Merely rejects an empty uid; the token is dropped, and vectorPushLoop issues a new one for
    // each pass.
    if (!issue(uid)) co_return;
    auto entry = std::make_shared<Tracked>();
    vectorPushes_[uid] = entry;
    QPointer<AttachmentSync> self(this);
    try {
        QCoro::Task<void> pushing = track(vectorPushLoop(uid));
        co_await std::move(pushing);
    } catch (...) {
        // Kept rather than rethrown at once, so that success and failure share the clean-up below.
        entry->error = std::current_exception();
    }
    // The entry leaves the map before the event is set, so a caller that wakes and pushes again
    // starts a new run instead of joining a finished one. A leftover rerun request is dropped too,
    // or it would cost the next run an extra pass.
    if (self) {
        auto it = self->vectorPushes_.find(uid);
        if (it != self->vectorPushes_.end() && it->second == entry) self->vectorPushes_.erase(it);
        self->vectorRerun_.erase(uid);
    }
    entry->done.set();
    if (entry->error) std::rethrow_exception(entry->error);
}

QCoro::Task<void> AttachmentSync::vectorPushLoop(QString uid) {
    QPointer<AttachmentSync> self(this);
    for (;;) {
        // Let the caller register the push before its first step.
        QCoro::Task<void> later = yieldOnce();
        co_await std::move(later);
        if (!self) co_return;
        if (const std::optional<Token> token = self->issue(uid)) {
            QCoro::Task<void> pass = self->pushVectorPass(*token);
            co_await std::move(pass);
        }
        if (!self) co_return;
        // erase returns 1 if someone asked for a rerun during the pass, and the loop goes round
        // again; 0 ends it. Ten requests during one pass still lead to a single further pass.
        if (self->vectorRerun_.erase(uid) == 0) co_return;
    }
}

// Walks the dirty vectors of the active profile batch by batch. A group that cannot be sent is
// skipped and stays dirty for a later pass; losing the gate or changing the profile ends the pass.
QCoro::Task<void> AttachmentSync::pushVectorPass(Token token) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    try {
        AttachmentStore *s = store();
        if (!s || !s->activeEmbeddingProfile()) co_return;
        // Copied, because the active profile can change during any suspension. current() compares
        // both the epoch and the tag, so a switch away and back is noticed if the epoch has moved,
        // even though the tag is the same again.
        const EmbeddingProfile profile = *s->activeEmbeddingProfile();
        const quint64 generation = s->embeddingProfileEpoch();
        const auto current = [self, token, generation, profile] {
            if (!self || !self->canSync(token)) return false;
            AttachmentStore *now = self->store();
            return now->embeddingProfileEpoch() == generation && now->activeEmbeddingProfile() &&
                   now->activeEmbeddingProfile()->tag() == profile.tag();
        };
        std::optional<AttachmentStore::ChunkKey> cursor;
        for (;;) {
            if (!current()) co_return;
            QCoro::Task<std::vector<AttachmentVectorRecord>> reading = self->store()->dirtyVectorPages(uid, profile.tag(), cursor);
            const std::vector<AttachmentVectorRecord> batch = co_await std::move(reading);
            if (!current() || batch.empty()) co_return;
            // Moves past the whole batch, including records skipped below. Otherwise a skipped
            // record would be read again and again in the same pass.
            cursor = AttachmentStore::ChunkKey{batch.back().attachmentId, batch.back().ordinal};

            // Group by (attachment, page), in the order of each group's first record.
            std::vector<std::pair<std::pair<QString, qint64>, std::vector<AttachmentVectorRecord>>> groups;
            for (const AttachmentVectorRecord &r : batch) {
                // Negative ordinals must go before the division: C++ rounds toward zero, so with
                // more than one chunk per page -1 would land on page 0.
                if (r.userId != uid || r.relativeOrdinal < 0) continue;
                // With n chunks per page, ordinals 0 to n-1 belong to page 0 and n begins page 1.
                const qint64 pageNo = r.relativeOrdinal / attachment_cloud::kChunksPerPage;
                if (pageNo > attachment_cloud::kMaxVectorPage) continue;
                const std::pair<QString, qint64> key{r.attachmentId, pageNo};
                auto it = std::find_if(groups.begin(), groups.end(), [&key](const auto &g) { return g.first == key; });
                if (it == groups.end()) groups.push_back({key, {r}});
                else it->second.push_back(r);
            }

            for (const auto &[key, records] : groups) {
                QCoro::Task<void> later = yieldOnce();
                co_await std::move(later);
                if (!current()) co_return;
                // Records of a group share the attachment id, and the first one supplies the
                // parent for all of them.
                const AttachmentVectorRecord &head = records.front();
                const QString &id = head.attachmentId;
                if (head.parentKind == AttachmentParentKind::session) {
                    QCoro::Task<bool> asking = self->sessionMayUpload(uid, head.parentId);
                    const bool may = co_await std::move(asking);
                    if (!current()) co_return;
                    if (!may) {
                        logger().i("Attachment vectors deferred user_id=" + uid + " attachment_id=" + id + " session_id=" + head.parentId);
                        continue;
                    }
                }
                firebase::Firestore *db = self->database(token);
                // These reads outside a transaction drop hopeless groups early. writeVectorPage
                // repeats the decisive tests inside its transaction, so passing here is not yet
                // permission to write.
                QCoro::Task<DocumentSnapshot> docRead = serverRead(self->attachmentDoc(*db, uid, id));
                const DocumentSnapshot doc = co_await std::move(docRead);
                if (!current()) co_return;
                if (!doc.exists() || doc.data().value(u"deleted").toBool() || doc.data().value(u"id").toString() != id ||
                    doc.data().value(u"parentKind").toString() != ContextAttachment::parentKindToDb(head.parentKind) ||
                    doc.data().value(u"parentId").toString() != head.parentId)
                    continue;
                db = self->database(token);
                QCoro::Task<DocumentSnapshot> parentRead = serverRead(self->parentDoc(*db, uid, head.parentKind, head.parentId));
                const DocumentSnapshot parent = co_await std::move(parentRead);
                if (!current()) co_return;
                if (!parent.exists()) continue;
                if (head.parentKind == AttachmentParentKind::context) {
                    db = self->database(token);
                    QCoro::Task<DocumentSnapshot> markerRead = serverRead(self->attachmentDoc(*db, uid, "context_" + head.parentId));
                    const DocumentSnapshot marker = co_await std::move(markerRead);
                    if (!current()) co_return;
                    // Any document under the marker's id is enough to hold the vectors back; its
                    // content is not examined, unlike in push.
                    if (marker.exists()) continue;
                }
                QCoro::Task<void> again = yieldOnce();
                co_await std::move(again);
                if (!current()) co_return;
                // The records were read before several suspensions. This asks the store which of
                // them still count, and the rest of the work uses that subset.
                QCoro::Task<std::vector<AttachmentVectorRecord>> keeping = self->store()->currentDirtyVectors(records);
                const std::vector<AttachmentVectorRecord> kept = co_await std::move(keeping);
                if (!current()) co_return;
                if (kept.empty()) continue;
                QCoro::Task<std::optional<ContextAttachment>> rowRead = self->store()->get(uid, id);
                const std::optional<ContextAttachment> row = co_await std::move(rowRead);
                if (!current()) co_return;
                // Vectors follow only an acknowledged push of the row itself.
                if (!row || row->dirty || row->tombstone) continue;
                const std::optional<Map> pageData = attachment_cloud::vectorPage(*row, profile.tag(), key.second, kept);
                // A page over the byte limit is skipped whole, not split, and its vectors remain
                // dirty.
                if (!pageData || attachment_cloud::vectorPageJsonBytes(*pageData) > attachment_cloud::kMaxVectorPageBytes) continue;
                QCoro::Task<bool> writing = self->writeVectorPage(token, profile, generation, *row, doc, key.second, kept, *pageData);
                const bool wrote = co_await std::move(writing);
                if (!current()) co_return;
                if (!wrote) continue;
                // The acknowledgement needs its own proof: the document must still name the same
                // source and the row must be clean and unchanged. If either moved during the
                // write, the vectors stay dirty and are examined again later.
                db = self->database(token);
                QCoro::Task<DocumentSnapshot> docAgain = serverRead(self->attachmentDoc(*db, uid, id));
                const DocumentSnapshot after = co_await std::move(docAgain);
                if (!current()) co_return;
                QCoro::Task<std::optional<ContextAttachment>> rowAgain = self->store()->get(uid, id);
                const std::optional<ContextAttachment> rowAfter = co_await std::move(rowAgain);
                if (!current()) co_return;
                if (attachment_cloud::sourcePointer(after.exists() ? &after.data() : nullptr) ==
                        attachment_cloud::sourcePointer(&doc.data()) &&
                    rowAfter && !rowAfter->dirty && sameVersion(*rowAfter, *row)) {
                    // Asked again so that a vector replaced during the write is not acknowledged
                    // on behalf of its predecessor.
                    QCoro::Task<std::vector<AttachmentVectorRecord>> stillDirty = self->store()->currentDirtyVectors(kept);
                    std::vector<AttachmentVectorRecord> acked = co_await std::move(stillDirty);
                    if (!current()) co_return;
                    QCoro::Task<void> acking = self->store()->ackVectors(std::move(acked));
                    co_await std::move(acking);
                    if (!current()) co_return;
                }
            }
            // A batch smaller than a page's worth is taken as the last one. This relies on
            // dirtyVectorPages returning at least kChunksPerPage records while more remain.
            if (batch.size() < std::size_t(attachment_cloud::kChunksPerPage)) co_return;
        }
    } catch (...) {
        logAttachmentFailure(QStringLiteral("pushVectors"), std::current_exception());
        // Passed on, unlike in push: the error travels through vectorPushLoop to pushVectors,
        // which hands it to every joined caller as well.
        throw;
    }
}

// Writes one vector page in a transaction, provided the document, its text page, the parent and
// the local row still match what the caller saw. It is all or nothing: one vector that fails its
// test stops the whole page.
QCoro::Task<bool> AttachmentSync::writeVectorPage(Token token, EmbeddingProfile profile, quint64 generation, ContextAttachment row,
                                                  DocumentSnapshot document, qint64 page, std::vector<AttachmentVectorRecord> kept,
                                                  Map pageData) {
    QPointer<AttachmentSync> self(this);
    firebase::Firestore *db = database(token);
    if (!db) co_return false;
    const QString uid = token.userId;
    const DocumentReference docRef = attachmentDoc(*db, uid, row.id);
    // The page id comes from the document as the caller read it. The pointer comparison inside the
    // transaction ensures that the document still names this source.
    const DocumentReference textRef = pageDoc(*db, uid, attachment_cloud::textPageId(row.id, document.data(), page));
    const DocumentReference parentRef = parentDoc(*db, uid, row.parentKind, row.parentId);
    const std::optional<DocumentReference> proofRef = deletionProof(*db, uid, row.parentKind, row.parentId);
    const DocumentReference vectorRef = pageDoc(*db, uid, attachment_cloud::vectorPageId(row.id, profile.tag(), page));
    const attachment_cloud::SourcePointer pointer = attachment_cloud::sourcePointer(&document.data());
    const std::optional<QString> revision = revisionOf(document);
    auto wrote = std::make_shared<bool>(false);
    const auto current = [self, token, generation, profile] {
        if (!self || !self->canSync(token)) return false;
        AttachmentStore *now = self->store();
        return now->embeddingProfileEpoch() == generation && now->activeEmbeddingProfile() && now->activeEmbeddingProfile()->tag() == profile.tag();
    };
    auto body = [self, current, uid, row, profile, kept, pageData, docRef, textRef, parentRef, proofRef, vectorRef, pointer, revision,
                 wrote](firebase::Transaction &tx) -> QCoro::Task<void> {
        *wrote = false;
        QCoro::Task<DocumentSnapshot> readingDoc = tx.get(docRef);
        const DocumentSnapshot doc = co_await std::move(readingDoc);
        QCoro::Task<DocumentSnapshot> readingText = tx.get(textRef);
        const DocumentSnapshot text = co_await std::move(readingText);
        QCoro::Task<bool> standing = parentStandsIn(&tx, parentRef, proofRef);
        const bool parentStands = co_await std::move(standing);
        if (!current() || !parentStands) co_return;
        if (!(attachment_cloud::sourcePointer(doc.exists() ? &doc.data() : nullptr) == pointer)) co_return;
        if (!text.exists()) co_return;
        const Value *textRevision = text.data().find(u"revision");
        const std::optional<QString> pageRevision =
            textRevision && textRevision->isString() ? std::optional<QString>(textRevision->toString()) : std::nullopt;
        // Two absent revisions count as equal, so a document and a text page that both lack one
        // still fit together.
        if (pageRevision != revision || text.data().value(u"attachmentId").toString() != row.id) co_return;
        const Value *chunksValue = text.data().find(u"chunks");
        // The display name is read from the cloud document because it is part of the hashed input;
        // a rename alone makes existing vectors unfit.
        const Value *displayName = doc.data().find(u"displayName");
        if (!chunksValue || !chunksValue->isArray() || !displayName || !displayName->isString()) co_return;
        // A vector goes only next to the very text it was computed from.
        for (const AttachmentVectorRecord &r : kept) {
            int matches = 0;
            QString chunkText;
            bool isText = false;
            for (const Value &entry : chunksValue->array()) {
                if (!entry.isMap()) continue;
                const Value *ordinal = entry.map().find(u"ordinal");
                if (!ordinal || !ordinal->isInteger() || ordinal->toInteger() != r.relativeOrdinal) continue;
                ++matches;
                const Value *t = entry.map().find(u"text");
                isText = t && t->isString();
                if (isText) chunkText = t->toString();
            }
            // Exactly one chunk must carry the ordinal. None means the text is missing, and two
            // would leave open which text the vector belongs to.
            if (matches != 1 || !isText) co_return;
            // Rebuilds the embedding input from cloud data and hashes its UTF-8 bytes. inputHash
            // must therefore be SHA-256 as 64 lower-case hex digits. If ordinals 3 and 4 are sent
            // and just 4 differs, 3 is not written either.
            const QByteArray hash = QCryptographicHash::hash(profile.documentInput(displayName->toString(), chunkText).toUtf8(),
                                                             QCryptographicHash::Sha256)
                                        .toHex();
            if (QString::fromLatin1(hash) != r.inputHash) co_return;
        }
        // Read last, right before the write. A dirty or changed row means its local content has
        // moved on from the text just compared.
        QCoro::Task<std::optional<ContextAttachment>> rowRead = self->store()->get(uid, row.id);
        const std::optional<ContextAttachment> now = co_await std::move(rowRead);
        if (!current() || !now || now->dirty || !sameVersion(*now, row)) co_return;
        // Merging keeps fields of an existing page that pageData does not name; a plain set would
        // drop them, and a batch may cover just part of a page.
        tx.set(vectorRef, pageData, firebase::SetOptions::mergeAll());
        *wrote = true;
    };
    QCoro::Task<void> running = withTimeout(db->runTransaction(body, 1), kReadLimit);
    co_await std::move(running);
    co_return *wrote && self;
}
