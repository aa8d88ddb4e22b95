// The live watch of the session this device captures: the session's attachment documents are
// listened to and applied one by one as they arrive from other devices.
#include "features/attachments/attachment_sync_internal.h"

#include <firebase/errors.h>

using firebase::DocumentChange;
using firebase::DocumentSnapshot;
using firebase::Map;
using firebase::Value;
using namespace attachment_sync_detail;

namespace {

constexpr int kApplyBatch = 200;

}  // namespace

std::shared_ptr<AttachmentSync::SessionWatch> AttachmentSync::watchSessionAttachments(QString uid, QString sessionId,
                                                                                      std::shared_ptr<SessionWatchOwner> owner) {
    if (!owner) throw std::invalid_argument("a session watch needs its owner");
    std::shared_ptr<SessionWatch> watch(new SessionWatch(this, std::move(uid), std::move(sessionId), std::move(owner)));
    watch->open();
    return watch;
}

AttachmentSync::SessionWatch::SessionWatch(AttachmentSync *sync, QString uid, QString sessionId, std::shared_ptr<SessionWatchOwner> owner)
    : sync_(sync), uid_(std::move(uid)), sessionId_(std::move(sessionId)), owner_(std::move(owner)) {
    token_ = sync->issue(uid_);
}

AttachmentSync::SessionWatch::~SessionWatch() {
    cancelled_ = true;
    for (auto &[id, timer] : timers_) timer->deleteLater();
    timers_.clear();
    listener_.remove();
}

bool AttachmentSync::SessionWatch::live() const {
    if (cancelled_ || !token_ || !sync_ || !sync_->canSync(*token_)) return false;
    if (!owner_->stillBound()) return false;
    return !database_ || sync_->database(*token_) == database_;
}

void AttachmentSync::SessionWatch::open() {
    if (!live()) return;
    database_ = sync_->database(*token_);
    if (!database_) return;
    QPointer<SessionWatch> self(this);
    const firebase::Query query = database_->collection("users/" + uid_ + "/attachments")
                                      .where("parentKind", firebase::Query::Op::Equal, Value("session"))
                                      .where("parentId", firebase::Query::Op::Equal, Value(sessionId_));
    listener_ = query.addSnapshotListener(
        [self](const firebase::QuerySnapshot &snapshot) {
            if (self) self->onSnapshot(snapshot);
        },
        [self](const firebase::FirestoreException &error) {
            if (self && self->live()) self->owner_->watchFailed(std::make_exception_ptr(error));
        },
        firebase::MetadataChanges::Include);
}

void AttachmentSync::SessionWatch::onSnapshot(const firebase::QuerySnapshot &snapshot) {
    if (!live()) return;
    const bool fromCache = snapshot.metadata().fromCache;
    if (!fromCache && lastFromCache_) serverConfirmed_ = true;
    lastFromCache_ = fromCache;
    for (const DocumentChange &change : snapshot.docChanges()) {
        if (change.type == DocumentChange::Type::Removed) {
            removalSeen_ = true;
            continue;
        }
        const DocumentSnapshot &doc = change.doc;
        if (!doc.exists()) continue;
        const QString id = doc.id();
        if (doc.data().value(u"deleted").toBool()) {
            if (pending_.erase(id)) pendingOrder_.removeAll(id);
            dropRetry(id);
            if (markersSeen_.insert(id).second) {
                QPointer<AttachmentSync> sync = sync_;
                const AttachmentRunToken token = *token_;
                fireAndForget(
                    [sync, token, doc]() -> QCoro::Task<void> {
                        if (!sync) co_return;
                        try {
                            QCoro::Task<bool> applying = sync->track(sync->applyMarker(token, doc, std::nullopt, false));
                            co_await std::move(applying);
                        } catch (...) {
                            logAttachmentFailure(QStringLiteral("sessionPhotoMarker"), std::current_exception());
                        }
                    },
                    QStringLiteral("[Attachments] sessionPhotoMarker failed"), FailureLogLevel::Warning);
            }
            continue;
        }
        if (markersSeen_.count(id)) continue;
        const std::pair<Value, Value> version{doc.data().value(u"updatedAt"), doc.data().value(u"chunkRevision")};
        auto seen = versions_.find(id);
        if (seen == versions_.end() || seen->second != version) {
            dropRetry(id);
            versions_[id] = version;
        }
        if (!pending_.count(id)) pendingOrder_.append(id);
        pending_[id] = doc;
    }
    schedule();
}

void AttachmentSync::SessionWatch::schedule() {
    if (applying_ || !live() || !sync_) return;
    QPointer<SessionWatch> self(this);
    applyDone_ = std::make_shared<AsyncEvent>();
    fireAndForget(
        [self, sync = sync_, done = applyDone_]() -> QCoro::Task<void> {
            struct Settle {
                std::shared_ptr<AsyncEvent> done;
                ~Settle() { done->set(); }
            } settle{done};
            if (!self || !sync) co_return;
            QCoro::Task<void> applying = sync->track(self->applyPending());
            co_await std::move(applying);
        },
        QStringLiteral("[Attachments] sessionPhotoDelta failed"), FailureLogLevel::Warning);
}

QCoro::Task<AttachmentSync::SessionDeletionProof> AttachmentSync::readSessionDeletionProof(firebase::Firestore *db, QString uid, QString sessionId,
                                                                                          Clock::Duration limit) {
    auto proof = std::make_shared<SessionDeletionProof>();
    QCoro::Task<void> transaction = db->runTransaction(
        [db, uid, sessionId, proof](firebase::Transaction &tx) -> QCoro::Task<void> {
            QCoro::Task<DocumentSnapshot> readingSession = tx.get(db->doc("users/" + uid + "/sessions/" + sessionId));
            const DocumentSnapshot session = co_await std::move(readingSession);
            QCoro::Task<DocumentSnapshot> readingDeletion = tx.get(db->doc("users/" + uid + "/sessionDeletions/" + sessionId));
            const DocumentSnapshot deletion = co_await std::move(readingDeletion);
            proof->session = session.exists() ? std::optional<Map>(session.data()) : std::nullopt;
            proof->deleted = deletion.exists();
            proof->fromCache = session.metadata().fromCache || deletion.metadata().fromCache;
        },
        1);
    QCoro::Task<void> bounded = withTimeout(std::move(transaction), limit);
    co_await std::move(bounded);
    co_return *proof;
}

QCoro::Task<bool> AttachmentSync::SessionWatch::removalProven(firebase::Firestore *db) {
    QCoro::Task<SessionDeletionProof> reading = readSessionDeletionProof(db, uid_, sessionId_);
    const SessionDeletionProof proof = co_await std::move(reading);
    co_return !proof.fromCache && (!proof.session || proof.deleted);
}

QCoro::Task<void> AttachmentSync::SessionWatch::applyPending() {
    QPointer<SessionWatch> self(this);
    if (applying_ || !live()) co_return;
    applying_ = true;
    struct Clear {
        QPointer<SessionWatch> watch;
        ~Clear() {
            if (watch) watch->applying_ = false;
        }
    } clear{self};
    const AttachmentRunToken token = *token_;
    const QString uid = uid_;
    const QString sessionId = sessionId_;
    const Live stillLive = [self] { return self && self->live(); };
    while (stillLive() && (!self->pendingOrder_.isEmpty() || self->removalSeen_ || self->serverConfirmed_)) {
        QPointer<AttachmentSync> sync = self->sync_;
        if (self->removalSeen_) {
            self->removalSeen_ = false;
            try {
                QCoro::Task<bool> proving = self->removalProven(self->database_);
                const bool proven = co_await std::move(proving);
                if (!stillLive() || !sync) co_return;
                if (proven) {
                    QCoro::Task<bool> marking = sync->store()->hasSessionRestoreMark(uid, sessionId);
                    const bool restored = co_await std::move(marking);
                    if (!stillLive()) co_return;
                    if (!restored) {
                        // The owner is kept for the removal's length: the watch may go while it runs.
                        const std::shared_ptr<SessionWatchOwner> owner = self->owner_;
                        QCoro::Task<void> removing = owner->sessionRemoved();
                        co_await std::move(removing);
                        co_return;
                    }
                }
            } catch (...) {
                logAttachmentFailure(QStringLiteral("sessionPhotoRemovedProof"), std::current_exception());
            }
            if (!stillLive()) co_return;
        }
        if (self->serverConfirmed_) {
            self->serverConfirmed_ = false;
            QCoro::Task<bool> hydrating = sync->hydrate(token, AttachmentParentKind::session, sessionId, true, stillLive);
            co_await std::move(hydrating);
            if (!stillLive()) co_return;
        }
        const QStringList batch = self->pendingOrder_.mid(0, kApplyBatch);
        for (const QString &id : batch) {
            if (!stillLive()) co_return;
            auto found = self->pending_.find(id);
            self->pendingOrder_.removeAll(id);
            if (found == self->pending_.end()) continue;
            const DocumentSnapshot doc = found->second;
            self->pending_.erase(found);
            if (!doc.exists()) continue;
            bool applied = false;
            try {
                if (doc.data().value(u"deleted").toBool()) {
                    QCoro::Task<bool> applying = sync->applyMarker(token, doc, std::nullopt, false);
                    applied = co_await std::move(applying);
                } else {
                    QCoro::Task<bool> applying = sync->serialized<bool>(uid, id, true, [sync, token, sessionId, doc, stillLive]() {
                        if (!sync) return []() -> QCoro::Task<bool> { co_return false; }();
                        return sync->applyDoc(token, AttachmentParentKind::session, sessionId, doc, stillLive);
                    });
                    applied = co_await std::move(applying);
                }
            } catch (...) {
                logAttachmentFailure(QStringLiteral("sessionPhotoDelta"), std::current_exception());
                applied = false;
            }
            if (!stillLive()) co_return;
            if (applied) {
                self->attempts_.erase(id);
                self->dropRetry(id);
            } else if (!self->markersSeen_.count(id)) {
                self->retryLater(id, doc);
            }
        }
        QCoro::Task<void> later = yieldOnce();
        co_await std::move(later);
    }
}

void AttachmentSync::SessionWatch::retryLater(const QString &id, const DocumentSnapshot &document) {
    const int attempts = attempts_.count(id) ? attempts_[id] : 0;
    if (attempts >= kWatchRetries || timers_.count(id)) return;
    attempts_[id] = attempts + 1;
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    timers_[id] = timer;
    QPointer<SessionWatch> self(this);
    QObject::connect(timer, &ClockTimer::timeout, this, [self, id, document, timer] {
        if (!self) return;
        auto it = self->timers_.find(id);
        if (it != self->timers_.end() && it->second == timer) self->timers_.erase(it);
        timer->deleteLater();
        if (!self->live()) return;
        // A newer version that arrived meanwhile stays.
        if (!self->pending_.count(id)) {
            self->pending_[id] = document;
            self->pendingOrder_.append(id);
        }
        self->schedule();
    });
    timer->start(std::chrono::seconds(attempts + 1));
}

void AttachmentSync::SessionWatch::dropRetry(const QString &id) {
    attempts_.erase(id);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

QCoro::Task<void> AttachmentSync::SessionWatch::cancel() {
    QPointer<SessionWatch> self(this);
    cancelled_ = true;
    if (sync_) sync_->invalidateSessionHydration(uid_, sessionId_);
    for (auto &[id, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
    attempts_.clear();
    pending_.clear();
    pendingOrder_.clear();
    listener_.remove();
    if (std::shared_ptr<AsyncEvent> done = applyDone_) co_await *done;
    if (self && self->sync_) self->sync_->invalidateSessionHydration(self->uid_, self->sessionId_);
}
