// Applying one cloud attachment document: its text pages are staged beyond the row's current
// chunks and switched in at once, then its vector pages are applied; a local refinement yields to
// a cloud copy whose text differs.
#include "features/attachments/attachment_sync_internal.h"

using firebase::DocumentSnapshot;
using firebase::Map;
using firebase::Value;
using namespace attachment_sync_detail;

namespace {

// Serves both as the query limit and as the end test in hydrateVectors, so the two must stay the
// same number. With 20 vector pages the queries return 10, 10 and 0, and the empty third result
// ends the walk.
constexpr int kVectorPagesPerQuery = 10;

}  // namespace

// Settles who wins between the cloud document and the local row before anything is written. True
// means that the vector walk finished too, or that no embedding profile is active; false covers
// every refusal, including a local row that is newer or has unpushed changes.
QCoro::Task<bool> AttachmentSync::applyDoc(Token token, AttachmentParentKind kind, QString parentId, DocumentSnapshot document, Live stillCurrent) {
    // The coroutine can resume after this object was destroyed. The QPointer then reads null, so
    // members are reached through self after each wait, and only once it has been checked.
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    // An empty stillCurrent counts as still current. The same check is handed down to the import
    // and to the store calls, so all of them stop on one condition.
    const Live live = [self, token, stillCurrent] { return self && self->canSync(token) && (!stillCurrent || stillCurrent()); };
    if (!live() || !document.exists()) co_return false;
    const Map data = document.data();
    attachment_cloud::checkIdentity(document.id(), data, kind, parentId);
    const ContextAttachment remote = attachment_cloud::attachmentFromFirestore(uid, data);
    QCoro::Task<std::optional<ContextAttachment>> reading = store()->get(uid, remote.id);
    const std::optional<ContextAttachment> local = co_await std::move(reading);
    if (!live()) co_return false;
    if (local) {
        // A local change stands until it was pushed or honoured.
        if (local->tombstone || local->dirty) co_return false;
        if (local->updatedAt > remote.updatedAt) co_return false;
        // Equal times mean the text is already here, so only vectors are fetched, which completes
        // an import that stopped before its vectors. With a local time of 500, a remote 499 is
        // refused above, 500 ends here and 501 goes on to the import.
        if (local->updatedAt == remote.updatedAt) {
            QCoro::Task<bool> vectors = self->hydrateVectors(token, *local, live);
            co_return co_await std::move(vectors);
        }
    }
    if (!syncable(remote.status)) co_return false;
    // Checked before importDoc trims or stages anything; importDoc makes the same call again to
    // get the page count.
    attachment_cloud::checkPageFields(data);
    QCoro::Task<bool> importing = self->importDoc(token, remote, data, live);
    co_return co_await std::move(importing);
}

// Stages every text page, confirms the source has not moved, flips the row to the staged range and
// then fetches vectors. False does not prove that the text is unchanged: the flip may have
// succeeded and the vector walk stopped afterwards.
QCoro::Task<bool> AttachmentSync::importDoc(Token token, ContextAttachment remote, Map data, Live live) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const QString id = remote.id;
    // The store is watched separately from self, because either can be gone after a wait.
    QPointer<AttachmentStore> st = store();
    QCoro::Task<void> trimming = st->trimOutsideWindow(uid, id);
    co_await std::move(trimming);
    if (!live() || !st) co_return false;
    QCoro::Task<std::optional<qint64>> beginning = st->beginRemoteStage(uid, remote, live);
    const std::optional<qint64> base = co_await std::move(beginning);
    // Without a base no stage was opened, so this return may bypass the release at the end.
    if (!base) co_return false;
    // From here on the stage is released however the import ends.
    bool result = false;
    // C++ does not allow co_await inside a catch handler, and releasing the stage has to be
    // awaited. The exception is therefore kept here, the stage released, and the exception
    // rethrown last.
    std::exception_ptr failure;
    try {
        const qint64 pageCount = attachment_cloud::checkPageFields(data);
        qint64 taken = 0;
        // With a page count of zero the loop is skipped and staged keeps this value, so a document
        // without text still reaches the flip, with an empty range.
        bool staged = live();
        for (qint64 i = 0; staged && i < pageCount; ++i) {
            firebase::Firestore *db = self->database(token);
            QCoro::Task<DocumentSnapshot> pageRead = serverRead(self->pageDoc(*db, uid, attachment_cloud::textPageId(id, data, i)));
            const DocumentSnapshot page = co_await std::move(pageRead);
            if (!live() || !st) {
                staged = false;
                break;
            }
            // A missing page is passed as null, leaving the verdict to readTextPage. The last
            // argument is the number of chunks read from earlier pages: for pages of 3 and 2
            // chunks it is 0, then 3, and taken ends at 5.
            const QList<AttachmentChunk> chunks = attachment_cloud::readTextPage(uid, id, data, i, page.exists() ? &page.data() : nullptr, taken);
            taken += chunks.size();
            QCoro::Task<bool> appending = st->appendRemoteStage(uid, remote, chunks, live);
            staged = co_await std::move(appending);
            // The append may succeed while the token or the caller's condition lapses, so its
            // result alone is not enough to go on.
            if (!live()) staged = false;
        }
        if (staged) {
            QCoro::Task<void> later = yieldOnce();
            co_await std::move(later);
            staged = live() && st;
        }
        if (staged) {
            // The document must still name the revision whose pages were staged.
            firebase::Firestore *db = self->database(token);
            // Pages are read one by one, and the cloud copy can be replaced in between. Reading
            // the document again and comparing source pointers keeps a mix of two revisions from
            // being switched in.
            QCoro::Task<DocumentSnapshot> again = serverRead(self->attachmentDoc(*db, uid, id));
            const DocumentSnapshot now = co_await std::move(again);
            staged = live() && st && attachment_cloud::sourcePointer(now.exists() ? &now.data() : nullptr) == attachment_cloud::sourcePointer(&data);
        }
        if (staged) {
            // The range follows from the stage's base and the chunks counted: base 40 with 25
            // chunks taken gives the bounds 40 and 65.
            QCoro::Task<bool> flipping = st->flipRemote(uid, remote, *base, *base + taken, live);
            staged = co_await std::move(flipping);
        }
        // The vectors wait for the flip, so they are not applied to a row that still shows its
        // former chunks.
        if (staged && live() && st) {
            QCoro::Task<void> trimAgain = st->trimOutsideWindow(uid, id);
            co_await std::move(trimAgain);
            if (live()) {
                QCoro::Task<bool> vectors = self->hydrateVectors(token, remote, live);
                result = co_await std::move(vectors) && live();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success, refusal and exception alike, and does not ask live(), so a sign-out in
    // the middle of an import still releases the stage.
    if (st) {
        QCoro::Task<void> releasing = st->releaseRemoteStage(uid, id);
        co_await std::move(releasing);
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

// Fetches only the vector pages made with the active embedding profile. Having no active profile
// counts as complete, since there is nothing to fetch.
QCoro::Task<bool> AttachmentSync::hydrateVectors(Token token, ContextAttachment attachment, Live live) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    AttachmentStore *s = store();
    if (!s->activeEmbeddingProfile()) co_return live();
    // Copied, because the store's active profile may change during the waits below; the copy is
    // what later checks compare against.
    const EmbeddingProfile profile = *s->activeEmbeddingProfile();
    const quint64 generation = s->embeddingProfileEpoch();
    // Both the epoch and the tag must match. A profile switch in the middle of the walk therefore
    // ends it with false, and vectors of the former model are not applied under the new one.
    const AttachmentStore::IsCurrent current = [self, live, generation, profile] {
        if (!self || !live()) return false;
        AttachmentStore *now = self->store();
        return now && now->embeddingProfileEpoch() == generation && now->activeEmbeddingProfile() &&
               now->activeEmbeddingProfile()->tag() == profile.tag();
    };
    std::optional<DocumentSnapshot> after;
    for (;;) {
        if (!current()) co_return false;
        firebase::Firestore *db = self->database(token);
        firebase::Query q = db->collection("users/" + uid + "/attachment_chunk_pages")
                                .where("attachmentId", firebase::Query::Op::Equal, Value(attachment.id))
                                .where("kind", firebase::Query::Op::Equal, Value(QStringLiteral("vectors")))
                                .where("modelTag", firebase::Query::Op::Equal, Value(profile.tag()))
                                .orderBy(firebase::FieldPath::documentId())
                                .limit(kVectorPagesPerQuery);
        // Resuming after a document relies on the query's document-id order, so the ordering and
        // the cursor belong together.
        if (after) q = q.startAfterDocument(*after);
        QCoro::Task<firebase::QuerySnapshot> reading = serverQuery(q);
        const firebase::QuerySnapshot page = co_await std::move(reading);
        if (!current()) co_return false;
        for (const DocumentSnapshot &doc : page.docs()) {
            const std::optional<qint64> number = attachment_cloud::vectorPageNumber(doc.id(), doc.data(), attachment, profile.tag());
            // A page that yields no number is passed over without failing the walk, so the result
            // can still be true.
            if (!number) continue;
            // The page number fixes the first chunk ordinal: page 0 starts at 0, page 2 at twice
            // kChunksPerPage.
            AttachmentStore::VectorEntries entries =
                AttachmentVectorWire::parseEntries(doc.data().value(u"entries").map(), *number * attachment_cloud::kChunksPerPage, profile);
            QCoro::Task<void> later = yieldOnce();
            co_await std::move(later);
            if (!current()) co_return false;
            QCoro::Task<int> applying = self->store()->applyVectors(uid, attachment.id, std::move(entries), current);
            // The number returned by applyVectors is not used; only the check below decides
            // whether the walk continues.
            co_await std::move(applying);
            if (!current()) co_return false;
        }
        if (page.size() < kVectorPagesPerQuery) co_return true;
        after = page.docs().back();
    }
}

// Decides whether a local refinement may start, and remembers the cloud source it starts from.
// True lets it proceed; false means it must not, because the row was deleted, the cloud copy was
// adopted or sync stopped. A cloud copy that differs but cannot be adopted raises
// AttachmentSyncStateError.
QCoro::Task<bool> AttachmentSync::captureRefinementBase(ContextAttachment attachment) {
    if (attachment.ownerScope == AttachmentOwnerScope::org) co_return true;
    QPointer<AttachmentSync> self(this);
    const std::optional<Token> token = issue(attachment.userId);
    if (!token || !canSync(*token)) co_return true;  // the refinement goes ahead locally
    const Token t = *token;
    const QString uid = t.userId;
    // The token generation is part of the key, so a base captured under one generation is not
    // found under another.
    const QString key = baseKey(uid, attachment.id, t.generation);
    // A refinement already under way keeps its first base. Capturing again would replace the
    // starting point with whatever the cloud holds now.
    if (attachment.refinementDirty && refinementBases_.count(key)) co_return true;
    // Other unpushed changes go up first; otherwise the comparison below could take them for a
    // difference made in the cloud. The push result is not consulted, as the document read next
    // shows what the cloud holds.
    if (attachment.dirty && !attachment.refinementDirty) {
        QCoro::Task<void> pushing = pushAttachment(uid, attachment.id);
        co_await std::move(pushing);
    }
    if (!self || !self->canSync(t)) co_return false;
    firebase::Firestore *db = self->database(t);
    QCoro::Task<DocumentSnapshot> reading = serverRead(self->attachmentDoc(*db, uid, attachment.id));
    const DocumentSnapshot doc = co_await std::move(reading);
    if (!self || !self->canSync(t)) co_return false;
    if (doc.exists() && attachment_cloud::isDeletionMarker(doc.data())) {
        QCoro::Task<bool> honoring = self->honorMarker(t, attachment.id, std::nullopt);
        co_await std::move(honoring);
        co_return false;
    }
    if (doc.exists()) {
        QCoro::Task<bool> comparing = self->sameRemoteText(t, attachment, doc.data());
        const bool same = co_await std::move(comparing);
        if (!self) co_return false;
        if (!same) {
            QCoro::Task<bool> yielding = self->store()->yieldRefinementToRemote(uid, attachment.id, attachment.updatedAt);
            if (!co_await std::move(yielding)) throw AttachmentSyncStateError("refinement_source_changed");
            if (self && self->canSync(t)) {
                // Once the refinement has yielded, only a completed import counts as adoption.
                // Every other outcome reaches the throw below, so the caller cannot mistake a
                // half-finished adoption for a normal refusal.
                QCoro::Task<bool> applying = self->applyDoc(t, attachment.parentKind, attachment.parentId, doc, nullptr);
                if (co_await std::move(applying)) {
                    if (self) emit self->remoteAdopted();
                    co_return false;
                }
            }
            throw AttachmentSyncStateError("refinement_adoption_incomplete");
        }
    }
    if (!self || !self->canSync(t)) co_return false;
    // A missing document is recorded too, as the pointer made from null, so having no cloud copy
    // is itself a base.
    self->refinementBases_[key] = std::make_shared<const attachment_cloud::SourcePointer>(attachment_cloud::sourcePointer(doc.exists() ? &doc.data() : nullptr));
    co_return true;
}

// Compares the metadata first, then each text page chunk by chunk against the local rows. A
// missing page or an unexpected shape counts as different.
QCoro::Task<bool> AttachmentSync::sameRemoteText(Token token, ContextAttachment attachment, Map data) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const Value count = data.value(u"chunkPageCount");
    if (data.value(u"displayName") != Value(attachment.displayName) || data.value(u"contentSha256") != Value(attachment.contentSha256) ||
        data.value(u"extractorVersion") != Value(attachment.extractorVersion) ||
        data.value(u"status") != Value(attachmentStatusName(attachment.status)) || !count.isInteger() || count.toInteger() < 0)
        co_return false;
    // The local read continues after this ordinal, so -1 starts before ordinal 0. It is kept apart
    // from compared, which counts positions: cloud ordinals must run 0, 1, 2 across pages, while
    // local ordinals may start higher.
    qint64 cursor = -1;
    qint64 compared = 0;
    for (qint64 i = 0; i < count.toInteger(); ++i) {
        if (!self || !self->canSync(token)) co_return false;
        firebase::Firestore *db = self->database(token);
        QCoro::Task<DocumentSnapshot> pageRead = serverRead(self->pageDoc(*db, uid, attachment_cloud::textPageId(attachment.id, data, i)));
        const DocumentSnapshot page = co_await std::move(pageRead);
        if (!self) co_return false;
        QCoro::Task<QList<AttachmentChunk>> localRead = self->store()->chunksPage(uid, attachment.id, cursor, attachment_cloud::kChunksPerPage);
        const QList<AttachmentChunk> local = co_await std::move(localRead);
        if (!self || !page.exists()) co_return false;
        const Map &p = page.data();
        const Value *revision = p.find(u"revision");
        const Value *docRevision = data.find(u"chunkRevision");
        // A revision absent on both sides counts as equal; absent on one side only, it differs.
        // The size test in the same condition keeps the index into the cloud array below within
        // range.
        if ((revision ? std::optional<Value>(*revision) : std::nullopt) != (docRevision ? std::optional<Value>(*docRevision) : std::nullopt) ||
            p.value(u"attachmentId") != Value(attachment.id) || !p.value(u"chunks").isArray() ||
            p.value(u"chunks").array().size() != std::size_t(local.size()))
            co_return false;
        const firebase::Array &chunks = p.value(u"chunks").array();
        for (qsizetype j = 0; j < local.size(); ++j) {
            const Value &entry = chunks[std::size_t(j)];
            if (!entry.isMap()) co_return false;
            const Map &c = entry.map();
            if (c.value(u"ordinal") != Value(compared + j) || c.value(u"text") != Value(local[j].text) ||
                c.value(u"source") != Value(chunkSourceName(local[j].source)) || c.value(u"locator") != Value(local[j].locator))
                co_return false;
        }
        compared += local.size();
        // An empty page has no last chunk, so the cursor stays where it was.
        if (!local.isEmpty()) cursor = local.last().ordinal;
    }
    if (!self) co_return false;
    // The loop only proves that the cloud text matches the start of the local text. One more local
    // chunk after the cursor means the local copy is longer and therefore different.
    QCoro::Task<QList<AttachmentChunk>> restRead = self->store()->chunksPage(uid, attachment.id, cursor, 1);
    const QList<AttachmentChunk> rest = co_await std::move(restRead);
    co_return self && rest.isEmpty() && self->canSync(token);
}

// Gives up the local refinement in favour of the given cloud document. If the store refuses to
// yield, for which it is given the row's updatedAt, nothing else is touched.
QCoro::Task<void> AttachmentSync::adoptRefinement(Token token, ContextAttachment attachment, DocumentSnapshot document) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    if (!canSync(token)) co_return;
    QCoro::Task<bool> yielding = store()->yieldRefinementToRemote(uid, attachment.id, attachment.updatedAt);
    if (!co_await std::move(yielding)) co_return;
    if (!self || !self->canSync(token)) co_return;
    // The base belonged to the refinement that has just yielded; left in place,
    // captureRefinementBase could reuse it for a later one.
    self->refinementBases_.erase(baseKey(uid, attachment.id, token.generation));
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> applying = self->applyDoc(token, attachment.parentKind, attachment.parentId, document, nullptr);
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    // Sent even when applyDoc returned false or threw, because the refinement has already yielded
    // by then. The failure is held back so that the signal goes out before it is rethrown.
    if (self) emit self->remoteAdopted();
    if (failure) std::rethrow_exception(failure);
}
