// Deletion of one attachment or of a deleted parent's, and the local erasure of an account.
#include "features/attachments/attachment_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QPointer>

// Removing one attachment or a parent's attachments starts by tombstoning the database rows and
// only then deletes the files, so a file that could not be deleted still has a row naming it. A
// single deletion keeps its tombstone and asks for a push, while a deleted parent has its rows
// purged once their files are gone. Erasing an account first stops running work, then clears rows,
// files and staging. The service or its store may be destroyed during any wait, so both are held
// in a QPointer and tested again before use.
QCoro::Task<void> AttachmentService::deleteAttachment(QString attachmentId) {
    QPointer<AttachmentService> self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    AttachmentRunState *state = parts_->runState();
    // Taken before the first wait, so that a change of run during the tombstoning shows up in
    // isCurrent below. Without a token the deletion still goes ahead and only the push is left
    // out.
    const std::optional<AttachmentRunToken> token = state ? state->begin(uid) : std::nullopt;
    QPointer<AttachmentStore> store = parts_->store();
    if (!store) co_return;
    std::optional<ContextAttachment> row;
    try {
        QCoro::Task<std::optional<ContextAttachment>> marking = store->markTombstone(uid, attachmentId, surroundings_->nowMs());
        row = co_await std::move(marking);
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("deleteAttachment"), e);
        throw;
    }
    if (!self || !row) co_return;
    if (token && isCurrent(*token)) pushSoon(uid);
    try {
        QCoro::Task<QString> rooting = files_.root();
        const QString root = co_await std::move(rooting);
        QCoro::Task<void> deleting = IoAttachmentFiles::deleteOriginal(row->localPath, root);
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        // The tombstoned row still names the file; a later account start removes it.
        logAttachmentFailure(QStringLiteral("deleteAttachmentOriginal"), e);
    }
}

// The purge follows the file deletion: if that throws, the exception leaves with the row intact
// and still holding the path. With keepUnsynced, a dirty row loses its file but not its row.
QCoro::Task<void> AttachmentService::removeTombstonedOriginal(ContextAttachment row, bool keepUnsynced) {
    QPointer<AttachmentService> self(this);
    if (row.localPath) {
        QCoro::Task<QString> rooting = files_.root();
        const QString root = co_await std::move(rooting);
        QCoro::Task<void> deleting = IoAttachmentFiles::deleteOriginal(row.localPath, root);
        co_await std::move(deleting);
    }
    if (!self || (keepUnsynced && row.dirty)) co_return;
    QPointer<AttachmentStore> store = parts_->store();
    if (!store) co_return;
    QCoro::Task<void> purging = store->purge(row.userId, row.id);
    co_await std::move(purging);
}

// The uid comes from the caller, not from currentUid(), so the clean-up addresses the account
// named in the call whoever is signed in by now. Failures are logged and not passed on.
QCoro::Task<void> AttachmentService::deleteParent(AttachmentParentKind kind, QString parentId, QString uid) {
    if (uid.isEmpty()) co_return;
    QPointer<AttachmentService> self(this);
    QPointer<AttachmentStore> store = parts_->store();
    if (!store) co_return;
    // Only chooses the log names; a topic shares those of a session.
    const bool session = kind == AttachmentParentKind::session || kind == AttachmentParentKind::topic;
    QList<ContextAttachment> rows;
    try {
        QCoro::Task<void> fencing = kind == AttachmentParentKind::context ? store->fenceAndTombstoneContext(uid, parentId)
                                                                           : store->fenceAndTombstoneParent(uid, kind, parentId);
        co_await std::move(fencing);
        if (!self || !store) co_return;
        QCoro::Task<QList<ContextAttachment>> reading = store->forParent(uid, kind, parentId, true);
        rows = co_await std::move(reading);
    } catch (const std::exception &e) {
        logAttachmentFailure(session ? QStringLiteral("sessionDeletedPurge") : QStringLiteral("contextDeleted"), e);
        co_return;
    }
    // Each row has its own try block: if the second of three files cannot be deleted, the first
    // and third are still removed, and the second keeps its row.
    for (const ContextAttachment &row : rows) {
        if (!self) co_return;
        try {
            QCoro::Task<void> removing = removeTombstonedOriginal(row, false);
            co_await std::move(removing);
        } catch (const std::exception &e) {
            logAttachmentFailure(session ? QStringLiteral("deleteSessionOriginal") : QStringLiteral("deleteContextOriginal"), e);
        }
    }
}

QCoro::Task<void> AttachmentService::onSessionDeleted(QString sessionId, QString uid) {
    QCoro::Task<void> deleting = deleteParent(AttachmentParentKind::session, sessionId, uid);
    co_await std::move(deleting);
}

QCoro::Task<void> AttachmentService::onContextDeleted(QString contextId, QString uid) {
    QCoro::Task<void> deleting = deleteParent(AttachmentParentKind::context, contextId, uid);
    co_await std::move(deleting);
}

QCoro::Task<void> AttachmentService::onTopicDeleted(QString topicParentId, QString uid) {
    QCoro::Task<void> deleting = deleteParent(AttachmentParentKind::topic, topicParentId, uid);
    co_await std::move(deleting);
}

QCoro::Task<void> AttachmentService::deleteForUser(QString uid) {
    QPointer<AttachmentService> self(this);
    QPointer<AttachmentStore> store = parts_->store();
    qint64 rows = 0;
    if (store) {
        QCoro::Task<qint64> deleting = store->deleteForUser(uid);
        rows = co_await std::move(deleting);
    }
    if (!self) co_return;
    QString root;
    try {
        QCoro::Task<QString> rooting = files_.root();
        root = co_await std::move(rooting);
    } catch (const std::exception &e) {
        // Once rows are gone, files may remain that no row names, so the caller must hear that the
        // root is unknown. With 3 deleted rows the error is rethrown; with 0 it is only logged.
        if (rows > 0) throw;
        logAttachmentFailure(QStringLiteral("deleteUserOriginals"), e);
        co_return;
    }
    QCoro::Task<void> removing = IoAttachmentFiles::deleteUserDir(uid, root);
    co_await std::move(removing);
}

// Calls for the same uid join one running erasure through erasures_ instead of starting a second.
// The entry goes when the erasure itself ends, not when a caller stops waiting, so a call made
// after a timeout still joins the running work.
QCoro::Task<void> AttachmentService::eraseLocal(QString uid) {
    QPointer<AttachmentService> self(this);
    SharedTask<void> erasure = erasures_.value(uid);
    if (!erasure.isValid()) {
        erasure = SharedTask<void>(eraseLocalNow(uid));
        erasures_.insert(uid, erasure);
        // The values are passed as parameters because they then live in the coroutine frame;
        // captures would die with the temporary lambda at the first suspension.
        fireAndForget(
            [](QPointer<AttachmentService> owner, QString user, SharedTask<void> running) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> waiting = running.get();
                    co_await std::move(waiting);
                } catch (...) {
                }
                if (owner) owner->erasures_.remove(user);
            }(self, uid, erasure),
            QStringLiteral("[Attachments] eraseLocalAttachments failed"), FailureLogLevel::Warning);
    }
    bool timedOut = false;
    try {
        QCoro::Task<void> waiting = erasure.get(kErasureLimit);
        co_await std::move(waiting);
    } catch (const TimeoutError &e) {
        logAttachmentFailure(QStringLiteral("eraseLocalAttachments"), e);
        timedOut = true;
    }
    if (timedOut) throw LocalErasureIncomplete();
}

QCoro::Task<void> AttachmentService::eraseLocalNow(QString uid) {
    QPointer<AttachmentService> self(this);
    bool failed = false;
    try {
        // QCoro tasks start at once, so stop(true) has already run up to its first suspension when
        // the generation is read below. The uid is also listed as pending before the first wait,
        // so an interrupted erasure leaves a persistent mark.
        SharedTask<void> stopping(stop(true));
        AttachmentRunState *state = parts_->runState();
        const quint64 generation = state ? state->generation() : 0;
        QStringList pending = AttachmentStaging::pendingErasures(preferences());
        if (!pending.contains(uid)) pending.push_back(uid);
        if (!preferences().setStringList(AttachmentStaging::kPendingErasureKey, pending))
            throw std::runtime_error("Could not persist attachment erasure");
        QCoro::Task<void> stopped = stopping.get();
        co_await std::move(stopped);
        if (!self) co_return;
        if (QPointer<AttachmentIndexingQueue> queue = parts_->indexing()) {
            QCoro::Task<void> draining = withTimeout(queue->drain(), kQueueDrain);
            co_await std::move(draining);
            if (!self) co_return;
        }
        // The loop walks a copy, since trackIntake erases finished entries from intakes_ during
        // these waits. The limit applies to each intake separately, and a timeout or a failed
        // batch ends the erasure as incomplete.
        for (const SharedTask<QList<AddFileOutcome>> &intake : std::vector(intakes_)) {
            QCoro::Task<QList<AddFileOutcome>> waiting = intake.get(kQueueDrain);
            co_await std::move(waiting);
            if (!self) co_return;
        }
        for (const SharedTask<void> &intake : std::vector(photoIntakes_)) {
            QCoro::Task<void> waiting = intake.get(kQueueDrain);
            co_await std::move(waiting);
            if (!self) co_return;
        }
        QCoro::Task<void> deleting = deleteForUser(uid);
        co_await std::move(deleting);
        if (!self) co_return;
        state = parts_->runState();
        const QString signedIn = currentUid();
        // Rows and files were deleted by uid, but eraseAll takes no uid. It may therefore run only
        // while the same generation and the same account are still in place.
        if (!state || state->generation() != generation || signedIn != uid) throw std::runtime_error("Attachment erasure superseded");
        QPointer<AttachmentStaging> staging = parts_->staging();
        if (!staging) throw std::runtime_error("Attachment staging unavailable");
        QCoro::Task<void> emptying = staging->eraseAll();
        co_await std::move(emptying);
        if (!self) co_return;
        // Delisting comes last, so a failure in any earlier step leaves the uid in the pending
        // list.
        if (!AttachmentStaging::delist(preferences(), uid)) throw std::runtime_error("Could not persist attachment erasure");
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("eraseLocalAttachments"), e);
        failed = true;
    }
    if (failed) throw LocalErasureIncomplete();
}
