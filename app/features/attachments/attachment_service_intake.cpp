// File intake and retry of the attachment service.
#include "features/attachments/attachment_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/file_context_telemetry.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QPointer>
#include <QUuid>

namespace {

// Files are taken in as batches: the public add methods start one shared batch, list it in
// intakes_ and return one outcome per path. Each path is screened by name and kind, then hashed,
// checked for a duplicate, copied, inserted as a row and admitted to the indexing queue. A run
// token taken at the start is checked again after waits, so work begun for one account does not
// carry on under another. A copy whose row is not committed is undone by tombstone, file deletion
// and purge, in that order. Retrying resets an existing row and admits it to the same queue.
AddFileOutcome parentGoneOutcome(AttachmentParentKind kind) {
    if (kind == AttachmentParentKind::session) return AddFileOutcome::sessionGone;
    if (kind == AttachmentParentKind::topic) return AddFileOutcome::topicGone;
    return AddFileOutcome::contextGone;
}

// Topic files are reported under the context surface; only sessions have one of their own.
QString surfaceOf(AttachmentParentKind kind) {
    return kind == AttachmentParentKind::session ? QStringLiteral("session_notes") : QStringLiteral("context");
}

// One outcome for the whole batch, each path reported.
QList<AddFileOutcome> allOf(const QStringList &paths, AttachmentParentKind kind, AddFileOutcome outcome) {
    // The list has one entry per path, as a normal batch has: three paths with nobody signed in
    // give three notSignedIn outcomes and three telemetry events, without type or size because
    // nothing was copied.
    for (const QString &path : paths) FileContextTelemetry::added(QStringLiteral("file"), addFileOutcomeName(outcome), path, surfaceOf(kind));
    return QList<AddFileOutcome>(paths.size(), outcome);
}

}  // namespace

// Prefers the host name, then the product name, then a fixed text, each name trimmed and cut to 64
// characters. Only the exact word localhost, in any case, is refused: " LocalHost " falls through
// to the product, while "localhost.localdomain" is kept as a host name.
QString originDeviceNameOf(const QString &hostName, const QString &productName) {
    const QString host = hostName.trimmed();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return host.left(64);
    const QString product = productName.trimmed();
    return product.isEmpty() ? QStringLiteral("Linux computer") : product.left(64);
}

QCoro::Task<QString> attachmentOriginDeviceName() {
    QFile model(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    QString product;
    // If the file cannot be opened the product stays empty, which the naming function accepts. Its
    // trimming also removes a line end read from the file.
    if (model.open(QIODevice::ReadOnly)) product = QString::fromUtf8(model.read(256));
    co_return originDeviceNameOf(QSysInfo::machineHostName(), product);
}

QCoro::Task<QList<AddFileOutcome>> AttachmentService::addFiles(QString contextId, QStringList paths) {
    return addTracked(AttachmentParentKind::context, std::move(contextId), std::move(paths));
}

QCoro::Task<QList<AddFileOutcome>> AttachmentService::addTopicFiles(QString topicParentId, QStringList paths) {
    return addTracked(AttachmentParentKind::topic, std::move(topicParentId), std::move(paths));
}

QCoro::Task<QList<AddFileOutcome>> AttachmentService::addSessionFiles(QStringList paths, QString sessionId) {
    return addTracked(AttachmentParentKind::session, std::move(sessionId), std::move(paths));
}

// One batch of files for a parent, listed as a running intake until it ends.
QCoro::Task<QList<AddFileOutcome>> AttachmentService::addTracked(AttachmentParentKind kind, QString parentId, QStringList paths) {
    // The batch is shared because two parties wait for it: the tracking, which swallows a failure,
    // and the caller, who receives the outcomes or the exception from the second get().
    SharedTask<QList<AddFileOutcome>> batch(addBatch(kind, parentId, paths));
    QCoro::Task<void> tracking = trackIntake(batch);
    co_await std::move(tracking);
    QCoro::Task<QList<AddFileOutcome>> result = batch.get();
    co_return co_await std::move(result);
}

// The intake stays listed while it runs, so that a local erasure waits for it.
QCoro::Task<void> AttachmentService::trackIntake(SharedTask<QList<AddFileOutcome>> intake) {
    QPointer<AttachmentService> self(this);
    intakes_.push_back(intake);
    try {
        QCoro::Task<QList<AddFileOutcome>> waiting = intake.get();
        co_await std::move(waiting);
    } catch (...) {
    }
    if (!self) co_return;
    // Drops every finished intake, not just this one. A batch that ended before it was listed,
    // such as one with no paths, is removed here as well.
    std::erase_if(self->intakes_, [](const SharedTask<QList<AddFileOutcome>> &t) { return t.isReady(); });
}

// Holds an intake back until the staging recovery has ended. Having no staging counts as ready; a
// failed recovery is logged under the caller's operation name and turned into false, so callers
// need no try block of their own.
QCoro::Task<bool> AttachmentService::stagingReadyForIntake(QString operation) {
    QPointer<AttachmentStaging> staging = parts_->staging();
    if (!staging) co_return true;
    try {
        QCoro::Task<void> recovering = staging->ready();
        co_await std::move(recovering);
    } catch (const std::exception &e) {
        logAttachmentFailure(operation, e);
        co_return false;
    }
    co_return true;
}

QCoro::Task<QList<AddFileOutcome>> AttachmentService::addBatch(AttachmentParentKind kind, QString parentId, QStringList paths) {
    if (paths.isEmpty()) co_return {};
    QPointer<AttachmentService> self(this);
    const QString uid = currentUid();
    AttachmentRunState *state = parts_->runState();
    // One token covers the whole batch. When none is given, an empty uid tells a missing sign-in
    // apart from a run that is stopped.
    const std::optional<AttachmentRunToken> token = state ? state->begin(uid) : std::nullopt;
    if (!token) co_return allOf(paths, kind, uid.isEmpty() ? AddFileOutcome::notSignedIn : AddFileOutcome::stopped);
    if (parts_->staging()) {
        QCoro::Task<bool> waiting = stagingReadyForIntake(QStringLiteral("addFilesStaging"));
        const bool ready = co_await std::move(waiting);
        if (!self) co_return allOf(paths, kind, AddFileOutcome::stopped);
        if (!ready) co_return allOf(paths, kind, AddFileOutcome::failed);
        // The run may have ended while the staging recovered, so a positive answer alone is not
        // enough to go on.
        if (!isCurrent(*token)) co_return allOf(paths, kind, AddFileOutcome::stopped);
    }
    QList<AddFileOutcome> outcomes;
    for (const QString &path : paths) {
        // Continues instead of breaking, so the result keeps one outcome per path: if the service
        // goes away during the second of four files, the third and fourth are filled in as
        // stopped.
        if (!self) {
            outcomes.push_back(AddFileOutcome::stopped);
            continue;
        }
        // A second result beside the outcome. It is shared so that the slot stays valid for both
        // coroutine frames, and it remains empty when the file was refused before copying.
        auto stored = std::make_shared<std::optional<CopiedOriginal>>();
        QCoro::Task<AddFileOutcome> adding = self->addFile(kind, parentId, path, *token, stored);
        const AddFileOutcome outcome = co_await std::move(adding);
        outcomes.push_back(outcome);
        const std::optional<CopiedOriginal> &copy = *stored;
        FileContextTelemetry::added(QStringLiteral("file"), addFileOutcomeName(outcome), path, surfaceOf(kind),
                                    copy ? std::optional<QString>(copy->mimeType) : std::nullopt,
                                    copy ? std::optional<qint64>(copy->byteSize) : std::nullopt);
    }
    co_return outcomes;
}

// The checks on the name come first because they need no disk access. The directory probe follows,
// since a folder can carry an attachable extension and could not be hashed as a file.
QCoro::Task<AddFileOutcome> AttachmentService::addFile(AttachmentParentKind kind, QString parentId, QString path, AttachmentRunToken token,
                                                      std::shared_ptr<std::optional<CopiedOriginal>> stored) {
    QPointer<AttachmentService> self(this);
    if (!isCurrent(token)) co_return AddFileOutcome::stopped;
    try {
        if (AttachmentFileTypes::isLegacyOfficePath(path)) co_return AddFileOutcome::legacyFormat;
        if (!AttachmentFileTypes::isAttachablePath(path)) co_return AddFileOutcome::unsupportedType;
        QCoro::Task<bool> probing = IoAttachmentFiles::isDirectory(path);
        const bool directory = co_await std::move(probing);
        if (!self || !isCurrent(token)) co_return AddFileOutcome::stopped;
        if (directory) {
            // A folder whose extension is pages, numbers or key is taken for a document package
            // and gets its own outcome. A folder called "scan.png" is simply an unsupported type.
            const QString ext = AttachmentFileTypes::extension(path);
            const bool iwork = ext == QLatin1String("pages") || ext == QLatin1String("numbers") || ext == QLatin1String("key");
            co_return iwork ? AddFileOutcome::iworkPackage : AddFileOutcome::unsupportedType;
        }
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("addFile"), e);
        co_return AddFileOutcome::failed;
    }
    // Stands outside the try block because takeIn turns standard exceptions into a failed result
    // itself. The nullopt leaves the image decision to the MIME type found by the copy.
    QCoro::Task<TakenIn> taking = takeIn(token, kind, parentId, QFileInfo(path).fileName(), path,
                                         AttachmentFileTypes::imageExtensions() + AttachmentFileTypes::documentExtensions(), std::nullopt,
                                         QStringLiteral("addFile"));
    const TakenIn taken = co_await std::move(taking);
    *stored = taken.copied;
    switch (taken.result) {
    case TakeInResult::added: co_return AddFileOutcome::added;
    case TakeInResult::duplicate: co_return AddFileOutcome::duplicate;
    case TakeInResult::parentGone: co_return parentGoneOutcome(kind);
    case TakeInResult::stopped: co_return AddFileOutcome::stopped;
    case TakeInResult::failed: break;
    }
    co_return AddFileOutcome::failed;
}

// Shared by file and photo intake. Inside the do/while(false), break leads to the rollback at the
// end, whereas co_return skips it and is used only when the service is gone. The result and the
// rollback flag are set ahead of each risky stretch, so an early exit already carries the right
// values.
QCoro::Task<AttachmentService::TakenIn> AttachmentService::takeIn(AttachmentRunToken token, AttachmentParentKind kind, QString parentId,
                                                                  QString displayName, QString path, QStringList extensions,
                                                                  std::optional<bool> knownImage, QString operation) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    // Chosen before the copy because file and row share it; the rollback can then name the row
    // even if it was never inserted.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto live = [self, token] { return self && self->isCurrent(token); };
    TakenIn taken;
    bool committed = false;
    bool rollback = false;
    try {
        do {
            QCoro::Task<QString> digesting = IoAttachmentFiles::sha256Of(path);
            const QString digest = co_await std::move(digesting);
            if (!live()) {
                taken.result = TakeInResult::stopped;
                break;
            }
            QPointer<AttachmentStore> store = self->parts_->store();
            if (!store) break;
            // Looks for the same content under this parent only, so one file may be attached to
            // two sessions. The answer can be outdated by the time of the insert: two parallel
            // adds may both find nothing here, which is why insertNew can still report a
            // duplicate.
            QCoro::Task<std::optional<ContextAttachment>> finding = store->findLiveBySha(uid, kind, parentId, digest);
            const std::optional<ContextAttachment> existing = co_await std::move(finding);
            if (!live() || !store) {
                taken.result = TakeInResult::stopped;
                break;
            }
            if (existing) {
                taken.result = TakeInResult::duplicate;
                break;
            }
            // Any other extension fails the copy.
            QCoro::Task<CopiedOriginal> copying = self->files_.copyIn(extensions, id, path, uid);
            taken.copied = co_await std::move(copying);
            if (!self) co_return TakenIn{TakeInResult::stopped, taken.copied};
            // From here on a copy exists on disk. Every break below therefore undoes it and
            // reports stopped, for example when the account changes while the device id is
            // awaited.
            rollback = true;
            taken.result = TakeInResult::stopped;
            if (!live() || !store) break;
            QCoro::Task<QString> identifying = self->surroundings_->deviceId();
            const QString deviceId = co_await std::move(identifying);
            if (!live()) break;
            QCoro::Task<QString> naming =
                self->surroundings_->originDeviceName();
            const QString deviceName = co_await std::move(naming);
            if (!live() || !store) break;
            ContextAttachment row;
            row.id = id;
            row.userId = uid;
            row.ownerScope = AttachmentOwnerScope::user;
            row.parentKind = kind;
            row.parentId = parentId;
            row.displayName = displayName;
            row.mimeType = taken.copied->mimeType;
            row.byteSize = taken.copied->byteSize;
            // Uses the hash reported with the copy, not the digest computed earlier, so the row
            // describes the stored file even if the source changed in between.
            row.contentSha256 = taken.copied->sha256;
            row.originDeviceId = deviceId;
            row.originDeviceName = deviceName;
            row.localPath = taken.copied->localPath;
            row.status = AttachmentStatus::queued;
            row.createdAt = self->surroundings_->nowMs();
            row.updatedAt = row.createdAt;
            row.dirty = true;
            QCoro::Task<AttachmentInsertResult> inserting = store->insertNew(row);
            const AttachmentInsertResult inserted = co_await std::move(inserting);
            if (!self) co_return TakenIn{TakeInResult::stopped, taken.copied};
            if (inserted == AttachmentInsertResult::duplicate) {
                taken.result = TakeInResult::duplicate;
            } else if (inserted == AttachmentInsertResult::parentGone) {
                taken.result = TakeInResult::parentGone;
            } else if (live()) {
                // Reached only if the run is still current after the insert; otherwise the fresh
                // row is rolled back with its file. The flag is set before admit, so an exception
                // from the queue yields a failed result but leaves the stored row and file alone.
                committed = true;
                rollback = false;
                if (AttachmentIndexingQueue *queue = self->parts_->indexing())
                    queue->admit(uid, id, knownImage.value_or(row.mimeType.startsWith(QLatin1String("image/"))));
                taken.result = TakeInResult::added;
            }
        } while (false);
    } catch (const OriginalCleanupFailure &e) {
        logAttachmentFailure(operation, e);
        // The exception brings the details of the copied file, which the rollback needs to
        // tombstone and delete it.
        taken.copied = e.original;
        rollback = true;
        taken.result = TakeInResult::failed;
    } catch (const std::exception &e) {
        logAttachmentFailure(operation, e);
        rollback = taken.copied.has_value() && !committed;
        taken.result = TakeInResult::failed;
    }
    // Placed after the handlers because C++ does not allow co_await inside a catch block.
    if (self && rollback && taken.copied && !committed) {
        QCoro::Task<void> rolling = self->rollbackOriginal(uid, id, kind, parentId, displayName, *taken.copied);
        co_await std::move(rolling);
    }
    co_return taken;
}

// Undoes a copy in three steps, each logging its own failure without throwing, so takeIn can still
// return its result. A failed tombstone does not prevent the file deletion.
QCoro::Task<void> AttachmentService::rollbackOriginal(QString uid, QString attachmentId, AttachmentParentKind kind, QString parentId,
                                                      QString displayName, CopiedOriginal copied) {
    QPointer<AttachmentService> self(this);
    QPointer<AttachmentStore> store = parts_->store();
    const qint64 now = surroundings_->nowMs();
    if (store) {
        // A full record goes along with the tombstone because the row may never have been
        // inserted, for instance when the run ended right after the copy. It carries the local
        // path, by which the file can be found later.
        ContextAttachment record;
        record.id = attachmentId;
        record.userId = uid;
        record.parentKind = kind;
        record.parentId = parentId;
        record.displayName = displayName;
        record.mimeType = copied.mimeType;
        record.byteSize = copied.byteSize;
        record.contentSha256 = copied.sha256;
        record.localPath = copied.localPath;
        record.status = AttachmentStatus::deleted;
        record.createdAt = now;
        record.updatedAt = now;
        try {
            QCoro::Task<std::optional<ContextAttachment>> marking = store->markTombstone(uid, attachmentId, now, record);
            co_await std::move(marking);
        } catch (const std::exception &e) {
            logAttachmentFailure(QStringLiteral("rollbackOriginal"), e);
        }
    }
    if (!self) co_return;
    bool deleted = false;
    try {
        QCoro::Task<QString> rooting = files_.root();
        const QString root = co_await std::move(rooting);
        QCoro::Task<void> deleting = IoAttachmentFiles::deleteOriginal(copied.localPath, root);
        co_await std::move(deleting);
        deleted = true;
    } catch (const std::exception &e) {
        // The tombstoned row names the file for the clean-up of a later start.
        logAttachmentFailure(QStringLiteral("deleteCopiedOriginal"), e);
    }
    // The row is purged only once the file is gone; until then it is the record of where the file
    // lies.
    if (!self || !deleted || !store) co_return;
    try {
        QCoro::Task<void> purging = store->purge(uid, attachmentId);
        co_await std::move(purging);
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("rollbackOriginal"), e);
    }
}

// Only failed or partial rows are queued again. Anything else, including a missing or tombstoned
// row, ends quietly, while an exception is logged and passed on to the caller.
QCoro::Task<void> AttachmentService::retry(QString attachmentId) {
    QPointer<AttachmentService> self(this);
    const QString uid = currentUid();
    AttachmentRunState *state = parts_->runState();
    const std::optional<AttachmentRunToken> token = state ? state->begin(uid) : std::nullopt;
    if (!token) co_return;
    QPointer<AttachmentStore> store = parts_->store();
    if (!store) co_return;
    try {
        QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, attachmentId);
        const std::optional<ContextAttachment> row = co_await std::move(reading);
        if (!self || !isCurrent(*token) || !row || row->tombstone || !store) co_return;
        if (row->status != AttachmentStatus::failed && row->status != AttachmentStatus::partial) co_return;
        QCoro::Task<QString> rooting = files_.root();
        const QString root = co_await std::move(rooting);
        if (!self || !isCurrent(*token) || !store) co_return;
        // The check comes before the reset, so a row whose original is not the app's own file
        // under the root keeps its status and is not queued.
        if (!IoAttachmentFiles::isAppOwnedOriginal(row->localPath, root)) co_return;
        QCoro::Task<bool> resetting = store->resetForRetry(uid, attachmentId, surroundings_->nowMs());
        const bool reset = co_await std::move(resetting);
        // Admission depends on the store having really reset the row, so the queue is not given
        // one whose reset was refused.
        if (!self || !reset || !isCurrent(*token)) co_return;
        if (AttachmentIndexingQueue *queue = parts_->indexing())
            queue->admit(uid, attachmentId, row->mimeType.startsWith(QLatin1String("image/")));
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("retryAttachment"), e);
        throw;
    }
}
