// Admitting a session before a photo or file is attached to it: a session missing here, or one
// whose row this device made and has not confirmed yet, is proven against the cloud (it exists,
// is the user's and carries no deletion marker); a proven deletion purges its attachments.
#include "features/attachments/session_photo_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QPointer>

using firebase::DocumentSnapshot;

namespace {

// Settles in admit() whether something may be attached to a session, going from local checks to a
// cloud proof and then hydration, and leaving as soon as the answer is known. The run token, user
// and regional database taken at the start are compared again after suspensions, so an answer for
// a past user or run ends as stopped. preparedSessions_ keeps the rows inserted here until a
// hydration succeeds, and such a session counts as unproven although its row exists. Exceptions on
// the way are logged or turned into an admission value.
struct Proof {
    std::optional<firebase::Map> data;
    bool deleted = false;
};

// A failure that says only that the cloud could not be reached.
bool isUnreachable(const std::exception_ptr &error) {
    // An exception_ptr can be sorted by type only by rethrowing it. A Firestore "unavailable"
    // gives true and "permission-denied" gives false; after a failed proof, only true lets admit()
    // accept a session it already knows.
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const firebase::FirestoreException &e) {
        return e.code() == QLatin1String("unavailable") || e.code() == QLatin1String("deadline-exceeded") ||
               e.code() == QLatin1String("network-request-failed");
    } catch (...) {
        return false;
    }
}

// A server proof of the session; one answered only from the local cache is never trusted.
QCoro::Task<Proof> readProof(firebase::Firestore *db, QString uid, QString sessionId) {
    QCoro::Task<AttachmentSync::SessionDeletionProof> reading =
        AttachmentSync::readSessionDeletionProof(db, std::move(uid), std::move(sessionId), SessionPhotoService::kProofLimit);
    const AttachmentSync::SessionDeletionProof proof = co_await std::move(reading);
    // Thrown rather than returned, so a cached answer reaches admit() as a failed proof and its
    // deleted flag can never start a purge.
    if (proof.fromCache) throw AttachmentSyncStateError("Cached proof");
    co_return Proof{proof.session, proof.deleted};
}

}  // namespace

QString sessionPhotoAdmissionName(SessionPhotoAdmission admission) {
    switch (admission) {
    case SessionPhotoAdmission::ready: return QStringLiteral("ready");
    case SessionPhotoAdmission::stopped: return QStringLiteral("stopped");
    case SessionPhotoAdmission::sessionGone: return QStringLiteral("sessionGone");
    case SessionPhotoAdmission::offlineOrUnverified: return QStringLiteral("offlineOrUnverified");
    case SessionPhotoAdmission::syncOffHereForPreparation: return QStringLiteral("syncOffHereForPreparation");
    }
    return QStringLiteral("stopped");
}

QCoro::Task<SessionPhotoAdmission> SessionPhotoService::admit(QString sessionId, std::optional<QString> expectedOwnerUid) {
    using A = SessionPhotoAdmission;
    // The service may be destroyed while a step below is suspended, so the lambdas go through this
    // guarded pointer. A true current() also proves that self is still set.
    QPointer<SessionPhotoService> self(this);
    AttachmentRunState *state = neighbours_->runState();
    const std::optional<AttachmentRunToken> token = state ? state->begin(currentUid()) : std::nullopt;
    // The id becomes one segment of a document path further down, where a slash would address a
    // different document.
    if (!token || sessionId.isEmpty() || sessionId.contains(QLatin1Char('/'))) co_return A::stopped;
    AttachmentStore *storeNow = neighbours_->store();
    AttachmentSync *syncNow = neighbours_->sync();
    if (!storeNow || !syncNow) co_return A::stopped;
    const QString uid = token->userId;
    const std::pair<QString, QString> key{uid, sessionId};
    const auto region = [self](const QString &who) -> firebase::Firestore * {
        return self ? self->cloud_->regionalDatabase(who) : nullptr;
    };
    firebase::Firestore *const proofDatabase = region(uid);
    const auto current = [self, token, uid, proofDatabase, region] {
        if (!self) return false;
        AttachmentRunState *runState = self->neighbours_->runState();
        if (!runState || !runState->isCurrent(*token, self->currentUid())) return false;
        // The database is compared only if there was one at the start. One that appears later does
        // not stop the run, but one that is replaced or lost does.
        return !proofDatabase || region(uid) == proofDatabase;
    };
    const auto fenced = [self, uid, sessionId] {
        AttachmentStore *store = self ? self->neighbours_->store() : nullptr;
        // A missing store counts as fenced, so nothing is attached when the fence cannot be read.
        return !store || store->isParentFenced(uid, AttachmentParentKind::session, sessionId);
    };
    const auto syncAllowed = [self, uid] {
        AttachmentSync *sync = self ? self->neighbours_->sync() : nullptr;
        return sync && sync->canSyncNow(uid);
    };
    try {
        if (expectedOwnerUid && *expectedOwnerUid != uid) co_return A::sessionGone;
        if (!current()) co_return A::stopped;
        if (fenced()) co_return A::sessionGone;
        QCoro::Task<bool> checking = storeNow->parentAlive(uid, AttachmentParentKind::session, sessionId);
        const bool alive = co_await std::move(checking);
        if (!current()) co_return A::stopped;
        if (fenced()) co_return A::sessionGone;
        // Captured here: nothing to prove.
        if (alive && self->boundUid_ == uid && self->boundSessionId_ == sessionId) co_return A::ready;
        // Example: a row inserted by an earlier admission whose hydration failed is alive now, yet
        // its key is still in preparedSessions_, so needsProof is true and the cloud is asked
        // again.
        const bool needsProof = !alive || self->preparedSessions_.count(key);
        if (!region(uid)) co_return needsProof ? A::offlineOrUnverified : A::ready;
        if (!syncAllowed()) co_return needsProof ? A::syncOffHereForPreparation : A::ready;
        firebase::Firestore *const db = region(uid);
        // Stricter than current(): it also fails when sync is switched off or the database differs
        // from the one the proof is read from. Cloud-backed changes to local rows are tied to it.
        const auto onlineCurrent = [current, region, uid, db, syncAllowed] { return current() && region(uid) == db && syncAllowed(); };

        // Purges a session proven deleted and the row this service made for it.
        const auto purgeGone = [self, uid, sessionId, key, onlineCurrent, current]() -> QCoro::Task<A> {
            QCoro::Task<void> removing = self->neighbours_->onSessionGone(uid, sessionId);
            co_await std::move(removing);
            if (!self) co_return A::stopped;
            std::optional<qint64> localId;
            if (auto it = self->preparedSessions_.find(key); it != self->preparedSessions_.end()) {
                localId = it->second;
                // Erased before the removal is awaited, so another admission running meanwhile
                // does not find the same row id and remove it twice.
                self->preparedSessions_.erase(it);
            }
            if (localId) {
                QCoro::Task<void> removingRow = self->cloud_->removePreparedSession(*localId, sessionId, onlineCurrent, uid);
                co_await std::move(removingRow);
            }
            co_return current() ? A::sessionGone : A::stopped;
        };

        Proof proof;
        std::exception_ptr proofError;
        try {
            QCoro::Task<Proof> proving = readProof(db, uid, sessionId);
            proof = co_await std::move(proving);
        } catch (...) {
            proofError = std::current_exception();
        }
        if (proofError) {
            // With no connection, a session that is alive here and not prepared is still accepted.
            // A refused read, or a session that needs its proof, ends as offlineOrUnverified.
            if (isUnreachable(proofError) && current() && !fenced() && alive && !needsProof) co_return A::ready;
            logAttachmentFailure(QStringLiteral("sessionPhotoProof"), proofError);
            co_return current() ? A::offlineOrUnverified : A::stopped;
        }
        bool gone = false;
        if (proof.deleted && onlineCurrent()) {
            // A restore mark outweighs the deletion marker: a session deleted in the cloud but
            // marked as restored here is not purged.
            QCoro::Task<bool> marking = self->neighbours_->store()->hasSessionRestoreMark(uid, sessionId);
            gone = !co_await std::move(marking);
        }
        // If sync went off during the proof, current() can still hold. A known session then falls
        // back to its local state, while one that needs proof stops.
        if (!onlineCurrent()) co_return current() && alive && !fenced() && !needsProof ? A::ready : A::stopped;
        if (gone) {
            QCoro::Task<A> purging = purgeGone();
            co_return co_await std::move(purging);
        }
        if (fenced()) co_return A::sessionGone;
        // Neither a document nor an accepted deletion proves anything, so the local row decides.
        if (!proof.data) co_return needsProof ? A::offlineOrUnverified : A::ready;
        const firebase::Value owner = proof.data->value(u"userId");
        // A document without a userId passes; only a different owner is refused.
        if (!owner.isNull() && owner.toString() != uid) co_return A::sessionGone;
        if (!alive) {
            if (!self->cloud_->makesSessionRows()) co_return A::offlineOrUnverified;
            QCoro::Task<std::optional<OwnedRow>> ensuring = self->cloud_->ensureOwnedSession(fenced, sessionId, onlineCurrent, uid, *proof.data);
            const std::optional<OwnedRow> row = co_await std::move(ensuring);
            if (!current()) co_return A::stopped;
            if (!row || fenced()) co_return A::sessionGone;
            // Only a row inserted by this call is remembered. One that already existed is not
            // recorded, so purgeGone() will not remove it as a prepared row.
            if (row->inserted) self->preparedSessions_[key] = row->localId;
        }
        QCoro::Task<bool> hydrating = self->neighbours_->sync()->hydrateSession(uid, sessionId, true);
        const bool hydrated = co_await std::move(hydrating);
        if (!current()) co_return A::stopped;
        if (fenced()) co_return A::sessionGone;
        // The session may have been deleted while its row was made and hydrated, so an unproven
        // one is checked again before it is accepted.
        if (needsProof) {
            // The deletion marker once more, from the server only.
            QCoro::Task<DocumentSnapshot> reading =
                withTimeout(db->doc("users/" + uid + "/sessionDeletions/" + sessionId).get(firebase::Source::Server), kProofLimit);
            const DocumentSnapshot marker = co_await std::move(reading);
            if (!onlineCurrent()) co_return A::stopped;
            if (marker.metadata().fromCache) co_return A::offlineOrUnverified;
            if (marker.exists()) {
                QCoro::Task<bool> marking = self->neighbours_->store()->hasSessionRestoreMark(uid, sessionId);
                const bool restored = co_await std::move(marking);
                if (!onlineCurrent()) co_return A::stopped;
                if (!restored) {
                    QCoro::Task<A> purging = purgeGone();
                    co_return co_await std::move(purging);
                }
                if (fenced()) co_return A::sessionGone;
            }
        }
        if (hydrated) self->preparedSessions_.erase(key);
        // A hydration that returns false does not block a known session. For an unproven one it
        // gives offlineOrUnverified, and the key stays so that the next attempt proves it again.
        co_return hydrated || (alive && !needsProof) ? A::ready : A::offlineOrUnverified;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("sessionPhotoAdmission"), std::current_exception());
        co_return current() ? A::offlineOrUnverified : A::stopped;
    }
}
