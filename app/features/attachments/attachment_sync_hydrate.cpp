// Reading a parent's attachments back from the cloud: hydration with its 30-second throttle,
// deletion markers and context markers honoured locally, and the sweep for context markers of
// saved contexts deleted on other devices.
#include "features/attachments/attachment_sync_internal.h"

using firebase::DocumentSnapshot;
using firebase::Map;
using firebase::Value;
using namespace attachment_sync_detail;

namespace {

// Limit and end test for both metadata walks in these functions. A page of exactly 200 documents
// leads to one more query, which may come back empty.
constexpr int kMetadataPage = 200;

// The time left before `deadline`, at most `limit`; zero or less when it has passed.
Clock::Duration timeLeft(const std::optional<QDateTime> &deadline, Clock::Duration limit) {
    if (!deadline) return limit;
    const qint64 left = Clock::instance().now().msecsTo(*deadline);
    // A negative remainder passes through min unchanged. Callers can thus recognise an expired
    // deadline by a count of zero or less, as discover does before each query.
    return std::min(limit, Clock::Duration(left));
}

// Separates the end of the whole discovery from the timeout of a single read, while handlers for
// TimeoutError still catch it.
class DiscoveryDeadline : public TimeoutError {
public:
    DiscoveryDeadline() : TimeoutError("Attachment discovery deadline") {}
};

}  // namespace

// Returns false at once when no token is issued or sync is not allowed. With force set, the
// throttle is ignored but every other check in hydrate still applies.
QCoro::Task<bool> AttachmentSync::hydrateParent(QString uid, AttachmentParentKind parentKind, QString parentId, bool force) {
    const std::optional<Token> token = issue(uid);
    if (!token || !canSync(*token)) co_return false;
    QCoro::Task<bool> hydrating = track(hydrate(*token, parentKind, std::move(parentId), force, nullptr));
    co_return co_await std::move(hydrating);
}

QCoro::Task<bool> AttachmentSync::hydrateSession(QString uid, QString sessionId, bool force) {
    return hydrateParent(std::move(uid), AttachmentParentKind::session, std::move(sessionId), force);
}

// Erasing the stamp lets the next hydration run at once. Erasing the epoch also affects one
// already running: it finds no matching epoch at its end and leaves no stamp, so its older view
// cannot throttle the next call.
void AttachmentSync::invalidateSessionHydration(const QString &uid, const QString &sessionId) {
    const QString key = parentKey(uid, AttachmentParentKind::session, sessionId);
    hydratedAt_.erase(key);
    hydrationEpochs_.erase(key);
}

// Walks the parent's cloud documents and applies each one. True means everything was applied or
// the throttle answered; exceptions are logged and become false. A single failed document marks
// the run incomplete but does not stop the rest.
QCoro::Task<bool> AttachmentSync::hydrate(Token token, AttachmentParentKind kind, QString parentId, bool force, Live stillCurrent) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const QString key = parentKey(uid, kind, parentId);
    const auto live = [self, token, stillCurrent] { return self && self->canSync(token) && (!stillCurrent || stillCurrent()); };
    try {
        std::shared_ptr<Epoch> &slot = hydrationEpochs_[key];
        if (!slot) slot = std::make_shared<Epoch>();
        // The shared pointer is copied because the map entry can be erased during a wait, which
        // would leave the reference dangling. Holding the copy also keeps its address from being
        // reused, so the comparison at the end is reliable.
        const std::shared_ptr<Epoch> epoch = slot;
        if (!force) {
            // The stamp counts only for the embedding epoch it was made under. A run 12 seconds
            // ago answers true here, but after a profile switch the same stamp is passed over,
            // since the new profile needs its own vectors.
            auto stamp = hydratedAt_.find(key);
            if (stamp != hydratedAt_.end() && stamp->second.generation == store()->embeddingProfileEpoch() &&
                stamp->second.at.msecsTo(Clock::instance().now()) < qint64(std::chrono::milliseconds(kHydrationThrottle).count()))
                co_return true;
        }
        QCoro::Task<void> cleaning = cleanupStages(token);
        co_await std::move(cleaning);
        if (!live()) co_return false;
        QCoro::Task<void> later = yieldOnce();
        co_await std::move(later);
        if (!live()) co_return false;

        const auto query = [uid, kind, parentId](firebase::Firestore &db) {
            return db.collection("users/" + uid + "/attachments")
                .where("parentKind", firebase::Query::Op::Equal, Value(ContextAttachment::parentKindToDb(kind)))
                .where("parentId", firebase::Query::Op::Equal, Value(parentId));
        };
        bool incomplete = false;
        bool contextGone = false;

        // Runs the pages of `base` in document-id order; `visit` is given each document.
        const auto pages = [self, token, live](firebase::Query base,
                                               std::function<QCoro::Task<bool>(DocumentSnapshot)> visit) -> QCoro::Task<bool> {
            std::optional<DocumentSnapshot> after;
            for (;;) {
                if (!live()) co_return false;
                firebase::Query q = base.orderBy(firebase::FieldPath::documentId()).limit(kMetadataPage);
                if (after) q = q.startAfterDocument(*after);
                QCoro::Task<firebase::QuerySnapshot> reading = serverQuery(q);
                const firebase::QuerySnapshot page = co_await std::move(reading);
                if (!live()) co_return false;
                for (const DocumentSnapshot &doc : page.docs()) {
                    if (!live()) co_return false;
                    // The visitor is a parameter of this coroutine, so its captures live in the
                    // coroutine's frame until the visit ends. A coroutine lambda does not copy its
                    // captures into its own frame, so the closure has to outlive the call.
                    QCoro::Task<bool> visiting = visit(doc);
                    if (!co_await std::move(visiting)) co_return false;
                }
                // A short page is the last one. Reaching this line also means that no visitor
                // returned false and the run was live at each check.
                if (page.size() < kMetadataPage) co_return true;
                after = page.docs().back();
            }
        };

        // Markers are read first for a context, so that a deleted context is known before any of
        // its ordinary documents could be imported.
        if (kind == AttachmentParentKind::context) {
            firebase::Firestore *db = database(token);
            auto markers = query(*db).where("deleted", firebase::Query::Op::Equal, Value(true));
            QCoro::Task<bool> running =
                pages(markers, [self, token, &incomplete, &contextGone](DocumentSnapshot doc) -> QCoro::Task<bool> {
                    // Set before the marker is applied, so the second walk is skipped even when
                    // honouring the marker stays incomplete. An exception from applyMarker is not
                    // caught in this visitor and ends the whole hydration.
                    if (attachment_cloud::isContextMarker(doc.id(), doc.data())) contextGone = true;
                    QCoro::Task<bool> applying = self->applyMarker(token, doc, std::nullopt, false);
                    if (!co_await std::move(applying)) incomplete = true;
                    co_return true;
                });
            if (!co_await std::move(running)) co_return false;
        }
        if (!contextGone) {
            firebase::Firestore *db = self->database(token);
            QCoro::Task<bool> running = pages(query(*db), [self, token, uid, kind, parentId, live, &incomplete](DocumentSnapshot doc) -> QCoro::Task<bool> {
                try {
                    if (doc.data().value(u"deleted").toBool()) {
                        QCoro::Task<bool> applying = self->applyMarker(token, doc, std::nullopt, false);
                        if (!co_await std::move(applying)) incomplete = true;
                    } else {
                        // The work is queued per attachment id and may start later than this call,
                        // so it checks self again before using it.
                        QCoro::Task<bool> applying = self->serialized<bool>(uid, doc.id(), true, [self, token, kind, parentId, doc, live]() {
                            // This lambda captures nothing, so its coroutine may outlive the
                            // temporary closure.
                            if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
                            return self->applyDoc(token, kind, parentId, doc, live);
                        });
                        // Any false from applyDoc counts, including a local row kept because it is
                        // dirty. The run is then not stamped, and the next call is not throttled
                        // by it.
                        if (!co_await std::move(applying)) incomplete = true;
                    }
                } catch (...) {
                    // Caught per document, so one malformed attachment does not keep its siblings
                    // from being applied.
                    logAttachmentFailure(QStringLiteral("hydrateAttachment"), std::current_exception());
                    incomplete = true;
                }
                co_return true;
            });
            if (!co_await std::move(running)) co_return false;
        }
        // Only a complete run may leave a stamp, and only while the epoch taken at the start is
        // still the one in the map. If the session was invalidated meanwhile, the run can still
        // return true but leaves no stamp.
        if (!incomplete && live()) {
            auto current = self->hydrationEpochs_.find(key);
            if (current != self->hydrationEpochs_.end() && current->second == epoch)
                self->hydratedAt_[key] = Stamp{Clock::instance().now(), self->store()->embeddingProfileEpoch()};
        }
        if (incomplete || !self || !self->canSync(token)) co_return false;
        co_return stillCurrent ? stillCurrent() : true;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("hydrateParent"), std::current_exception());
        co_return false;
    }
}

// Checks a deletion marker and sends it to the attachment or the context path. With skipAbsent, a
// marker for an attachment without a local row is answered true and costs one read; context
// markers are not subject to that shortcut.
QCoro::Task<bool> AttachmentSync::applyMarker(Token token, DocumentSnapshot document, Deadline deadline, bool skipAbsent) {
    QPointer<AttachmentSync> self(this);
    if (!document.exists()) co_return false;
    const Map &data = document.data();
    if (data.value(u"id").toString() != document.id() || data.value(u"deleted") != Value(true))
        throw AttachmentFormatError("Invalid attachment marker");
    // The test is loose on purpose of order: either the scope or the id prefix is enough, and the
    // strict check comes afterwards. A document named context_x without a scope thus takes the
    // context path and must pass isContextMarker there, instead of being honoured as a single
    // attachment.
    const bool contextLike = data.value(u"scope").toString() == QLatin1String("context") || document.id().startsWith(QLatin1String("context_"));
    if (!contextLike) {
        if (skipAbsent) {
            QCoro::Task<std::optional<ContextAttachment>> reading = store()->get(token.userId, document.id());
            QCoro::Task<std::optional<ContextAttachment>> bounded = withTimeout(std::move(reading), timeLeft(deadline, kDiscoveryLimit));
            const std::optional<ContextAttachment> row = co_await std::move(bounded);
            // The read may have used up the deadline or outlived the token, so both are checked
            // before the row is judged.
            if (!self || !self->currentBefore(token, deadline)) co_return false;
            if (!row) co_return true;
        }
        QCoro::Task<bool> honoring = self->honorMarker(token, document.id(), deadline);
        co_return co_await std::move(honoring);
    }
    if (!attachment_cloud::isContextMarker(document.id(), data)) throw AttachmentFormatError("Invalid context marker");
    QCoro::Task<bool> honoring = honorContextMarker(token, data.value(u"parentId").toString(), deadline);
    co_return co_await std::move(honoring);
}

// Works in a fixed order: tombstone the row, delete the original file, purge the row. A stop in
// between leaves the tombstoned row behind, which applyDoc refuses to overwrite and a later honour
// can finish.
QCoro::Task<bool> AttachmentSync::honorMarker(Token token, QString attachmentId, Deadline deadline) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const auto current = [self, token, deadline] { return self && self->currentBefore(token, deadline); };
    if (!current()) co_return false;
    QCoro::Task<std::optional<ContextAttachment>> marking =
        withTimeout(store()->markTombstone(uid, attachmentId, Clock::instance().now().toMSecsSinceEpoch()), timeLeft(deadline, kDiscoveryLimit));
    const std::optional<ContextAttachment> row = co_await std::move(marking);
    if (!current()) co_return false;
    // Without a row or a local path there is no file to delete, and the purge follows directly.
    if (row && row->localPath && !row->localPath->isEmpty()) {
        try {
            std::optional<QString> root;
            if (self->originals_) {
                QCoro::Task<std::optional<QString>> rooting = self->originals_->root();
                root = co_await std::move(rooting);
            }
            if (!current()) co_return false;
            // Without a root the file cannot be deleted. Returning before the purge keeps the row,
            // and with it the path that a later attempt needs.
            if (!root) co_return false;
            // Checked again because the wait for the root may have outlasted the originals object.
            if (self->originals_) {
                QCoro::Task<void> deleting = withTimeout(self->originals_->deleteOriginal(row->localPath, *root), timeLeft(deadline, kDiscoveryLimit));
                co_await std::move(deleting);
            }
        } catch (...) {
            // The row stays tombstoned; the next honour of the same marker tries again.
            logAttachmentFailure(QStringLiteral("deleteAttachmentOriginal"), std::current_exception());
            co_return false;
        }
        if (!current()) co_return false;
    }
    // Comes last because the row holds the only path to the original used here. After it, a lapsed
    // token or deadline still turns the result to false, although the row is gone.
    QCoro::Task<void> purging = withTimeout(self->store()->purge(uid, attachmentId), timeLeft(deadline, kDiscoveryLimit));
    co_await std::move(purging);
    co_return current();
}

// Fences the context before listing its rows, then honours each row as if it had its own marker. A
// context without rows gives true.
QCoro::Task<bool> AttachmentSync::honorContextMarker(Token token, QString contextId, Deadline deadline) {
    QPointer<AttachmentSync> self(this);
    const QString uid = token.userId;
    const auto current = [self, token, deadline] { return self && self->currentBefore(token, deadline); };
    if (!current()) co_return false;
    QCoro::Task<void> fencing = withTimeout(store()->fenceAndTombstoneContext(uid, contextId), timeLeft(deadline, kDiscoveryLimit));
    co_await std::move(fencing);
    if (!current()) co_return false;
    QCoro::Task<QList<ContextAttachment>> listing =
        withTimeout(self->store()->forParent(uid, AttachmentParentKind::context, contextId, true), timeLeft(deadline, kDiscoveryLimit));
    const QList<ContextAttachment> rows = co_await std::move(listing);
    if (!current()) co_return false;
    bool all = true;
    for (const ContextAttachment &row : rows) {
        if (!current()) co_return false;
        QCoro::Task<bool> honoring = self->honorMarker(token, row.id, deadline);
        // A row that fails is remembered but does not stop the others, so one undeletable file
        // does not hold back the rest of the context.
        if (!co_await std::move(honoring)) all = false;
        if (!current()) co_return false;
    }
    co_return all;
}

QCoro::Task<ContextDiscovery> AttachmentSync::discoverContextMarkers(QString uid) {
    QCoro::Task<ContextDiscovery> discovering = track(discover(std::move(uid)));
    co_return co_await std::move(discovering);
}

// Sweeps the deletion markers of all the user's contexts under one overall deadline. Its effects
// lie in the store, and failures inside the sweep are logged instead of reaching the caller.
QCoro::Task<ContextDiscovery> AttachmentSync::discover(QString uid) {
    QPointer<AttachmentSync> self(this);
    const std::optional<Token> token = issue(uid);
    if (!token || !canSync(*token)) co_return ContextDiscovery{};
    const Token t = *token;
    // Fixed once for the whole sweep. Each step gets only the time left until then, so many short
    // steps cannot add up to more than the limit.
    const QDateTime deadline = Clock::instance().now().addMSecs(std::chrono::milliseconds(kDiscoveryLimit).count());
    // A sign-out or sync turned off ends discovery quietly; its deadline passing is a failure to report.
    const auto current = [self, t, deadline] {
        if (!self || !self->canSync(t)) return false;
        // The check has two ways out: false for a quiet end, an exception for an expired deadline.
        // It must therefore be called inside the try block below.
        if (Clock::instance().now() >= deadline) throw DiscoveryDeadline();
        return true;
    };
    try {
        QCoro::Task<void> cleaning = withTimeout(cleanupStages(t), timeLeft(deadline, kDiscoveryLimit));
        co_await std::move(cleaning);
        if (!current()) co_return ContextDiscovery{};
        std::optional<DocumentSnapshot> after;
        for (;;) {
            if (!current()) co_return ContextDiscovery{};
            const Clock::Duration left = timeLeft(deadline, kReadLimit);
            // Stops before a query would be started with no time left.
            if (left.count() <= 0) throw DiscoveryDeadline();
            firebase::Firestore *db = self->database(t);
            firebase::Query q = db->collection("users/" + uid + "/attachments")
                                    .where("parentKind", firebase::Query::Op::Equal, Value(QStringLiteral("context")))
                                    .where("deleted", firebase::Query::Op::Equal, Value(true))
                                    .orderBy(firebase::FieldPath::documentId())
                                    .limit(kMetadataPage);
            if (after) q = q.startAfterDocument(*after);
            firebase::QuerySnapshot page;
            try {
                QCoro::Task<firebase::QuerySnapshot> reading = serverQuery(q, left);
                page = co_await std::move(reading);
            } catch (const TimeoutError &) {
                // A read timeout at or after the overall deadline is reported as the end of
                // discovery. An earlier one is passed on unchanged as a plain read timeout.
                if (Clock::instance().now() >= deadline) throw DiscoveryDeadline();
                throw;
            }
            if (!self || !self->canSync(t)) co_return ContextDiscovery{};
            if (Clock::instance().now() >= deadline) throw DiscoveryDeadline();
            for (const DocumentSnapshot &doc : page.docs()) {
                if (!current()) co_return ContextDiscovery{};
                const Value *parentId = doc.data().find(u"parentId");
                // A context is honoured by its parentId, so a marker without a usable one is
                // passed over.
                if (!parentId || !parentId->isString() || parentId->toString().isEmpty()) continue;
                try {
                    QCoro::Task<bool> applying = self->applyMarker(t, doc, deadline, true);
                    // The result is not needed: no progress is recorded here, so an unfinished
                    // marker is met again by the next sweep.
                    co_await std::move(applying);
                } catch (...) {
                    // Covers one marker only. If the cause was the overall deadline, the next call
                    // of current() throws DiscoveryDeadline and ends the sweep.
                    logAttachmentFailure(QStringLiteral("discoverContextMarker"), std::current_exception());
                }
            }
            if (!current()) co_return ContextDiscovery{};
            if (page.size() < kMetadataPage) break;
            after = page.docs().back();
        }
    } catch (...) {
        logAttachmentFailure(QStringLiteral("discoverContextMarkers"), std::current_exception());
    }
    co_return ContextDiscovery{};
}
