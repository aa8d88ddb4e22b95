// Photo intake of the attachment service: one image for a session under the caller's name, and
// the tracked run of a whole add.
#include "features/attachments/attachment_service.h"

#include "core/files/background_worker.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/file_context_telemetry.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QUuid>

namespace {

QCoro::Task<void> settled(SharedTask<void> intake) {
    try {
        QCoro::Task<void> waiting = intake.get();
        co_await std::move(waiting);
    } catch (...) {
        // The caller gets the failure; the list only waits for the end.
    }
}

QCoro::Task<void> discarded(SharedTask<AddPhotoOutcome> photo) {
    QCoro::Task<AddPhotoOutcome> waiting = photo.get();
    co_await std::move(waiting);
}

}  // namespace

QString addPhotoOutcomeName(AddPhotoOutcome outcome) {
    switch (outcome) {
    case AddPhotoOutcome::added: return QStringLiteral("added");
    case AddPhotoOutcome::duplicate: return QStringLiteral("duplicate");
    case AddPhotoOutcome::sessionGone: return QStringLiteral("sessionGone");
    case AddPhotoOutcome::stopped: return QStringLiteral("stopped");
    case AddPhotoOutcome::notSignedIn: return QStringLiteral("notSignedIn");
    case AddPhotoOutcome::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

void AttachmentService::ownIntake(SharedTask<void> intake) {
    SharedTask<void> listed(settled(intake));
    photoIntakes_.push_back(listed);
    QPointer<AttachmentService> self(this);
    fireAndForget(
        [self, listed]() -> QCoro::Task<void> {
            QCoro::Task<void> waiting = listed.get();
            co_await std::move(waiting);
            if (self) std::erase_if(self->photoIntakes_, [](const SharedTask<void> &t) { return t.isReady(); });
        },
        QStringLiteral("[Attachments] addPhoto failed"), FailureLogLevel::Warning);
}

QCoro::Task<AddPhotoOutcome> AttachmentService::addPhoto(QString name, QString sessionId, QString path) {
    SharedTask<AddPhotoOutcome> photo(addPhotoNow(std::move(name), std::move(sessionId), std::move(path)));
    ownIntake(SharedTask<void>(discarded(photo)));
    QCoro::Task<AddPhotoOutcome> waiting = photo.get();
    co_return co_await std::move(waiting);
}

QCoro::Task<void> AttachmentService::runPhotoIntake(PhotoIntakeBody body) {
    QPointer<AttachmentService> self(this);
    const std::optional<AttachmentRunToken> token = beginRun();
    const std::function<bool()> intakeCurrent = [self, token] { return self && token && self->isCurrent(*token); };
    SharedTask<void> run([](PhotoIntakeBody body, std::function<bool()> intakeCurrent) -> QCoro::Task<void> {
        QCoro::Task<void> later = yieldToEventLoop();
        co_await std::move(later);
        QCoro::Task<void> running = body(intakeCurrent);
        co_await std::move(running);
    }(std::move(body), intakeCurrent));
    ownIntake(run);
    QCoro::Task<void> waiting = run.get();
    co_await std::move(waiting);
}

QCoro::Task<AddPhotoOutcome> AttachmentService::addPhotoNow(QString name, QString sessionId, QString path) {
    QPointer<AttachmentService> self(this);
    const QString uid = currentUid();
    const std::optional<AttachmentRunToken> token = beginRun();
    const QString surface = QStringLiteral("live_session");
    const auto report = [path, surface](AddPhotoOutcome outcome, const std::optional<CopiedOriginal> &copy) {
        if (outcome == AddPhotoOutcome::stopped) return;
        FileContextTelemetry::added(QStringLiteral("photo"), addPhotoOutcomeName(outcome), path, surface,
                                    copy ? std::optional<QString>(copy->mimeType) : std::nullopt,
                                    copy ? std::optional<qint64>(copy->byteSize) : std::nullopt);
    };
    if (!token) {
        const AddPhotoOutcome outcome = uid.isEmpty() ? AddPhotoOutcome::notSignedIn : AddPhotoOutcome::stopped;
        report(outcome, std::nullopt);
        co_return outcome;
    }
    const AttachmentRunToken run = *token;
    const auto live = [self, run] { return self && self->isCurrent(run); };
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<CopiedOriginal> copied;
    bool committed = false;
    bool rollback = false;
    AddPhotoOutcome outcome = AddPhotoOutcome::failed;
    try {
        do {
            if (QPointer<AttachmentStaging> staging = env_.staging ? env_.staging() : nullptr) {
                QCoro::Task<void> recovering = staging->ready();
                co_await std::move(recovering);
            }
            if (!live()) {
                outcome = AddPhotoOutcome::stopped;
                break;
            }
            QCoro::Task<QString> digesting = IoAttachmentFiles::sha256Of(path);
            const QString digest = co_await std::move(digesting);
            if (!live()) {
                outcome = AddPhotoOutcome::stopped;
                break;
            }
            QPointer<AttachmentStore> store = self->env_.store ? self->env_.store() : nullptr;
            if (!store) break;
            QCoro::Task<std::optional<ContextAttachment>> finding = store->findLiveBySha(uid, AttachmentParentKind::session, sessionId, digest);
            const std::optional<ContextAttachment> existing = co_await std::move(finding);
            if (!live() || !store) {
                outcome = AddPhotoOutcome::stopped;
                break;
            }
            if (existing) {
                outcome = AddPhotoOutcome::duplicate;
                break;
            }
            // Any other extension fails the copy.
            QCoro::Task<CopiedOriginal> copying = self->files_.copyIn(AttachmentFileTypes::imageExtensions(), id, path, uid);
            copied = co_await std::move(copying);
            if (!self) co_return AddPhotoOutcome::stopped;
            rollback = true;
            outcome = AddPhotoOutcome::stopped;
            if (!live()) break;
            QCoro::Task<QString> identifying = self->env_.deviceId ? self->env_.deviceId() : []() -> QCoro::Task<QString> { co_return QString(); }();
            const QString deviceId = co_await std::move(identifying);
            if (!live()) break;
            QCoro::Task<QString> naming =
                self->env_.originDeviceName ? self->env_.originDeviceName() : []() -> QCoro::Task<QString> { co_return QStringLiteral("Mac"); }();
            const QString deviceName = co_await std::move(naming);
            if (!live() || !store) break;
            ContextAttachment row;
            row.id = id;
            row.userId = uid;
            row.ownerScope = AttachmentOwnerScope::user;
            row.parentKind = AttachmentParentKind::session;
            row.parentId = sessionId;
            row.displayName = name;
            row.mimeType = copied->mimeType;
            row.byteSize = copied->byteSize;
            row.contentSha256 = copied->sha256;
            row.originDeviceId = deviceId;
            row.originDeviceName = deviceName;
            row.localPath = copied->localPath;
            row.status = AttachmentStatus::queued;
            row.createdAt = self->env_.nowMs();
            row.updatedAt = row.createdAt;
            row.dirty = true;
            QCoro::Task<AttachmentInsertResult> inserting = store->insertNew(row);
            const AttachmentInsertResult inserted = co_await std::move(inserting);
            if (!self) co_return AddPhotoOutcome::stopped;
            if (inserted == AttachmentInsertResult::duplicate) {
                outcome = AddPhotoOutcome::duplicate;
            } else if (inserted == AttachmentInsertResult::parentGone) {
                outcome = AddPhotoOutcome::sessionGone;
            } else if (live()) {
                committed = true;
                rollback = false;
                if (AttachmentIndexingQueue *queue = self->env_.indexing ? self->env_.indexing() : nullptr) queue->admit(uid, id, true);
                outcome = AddPhotoOutcome::added;
            }
        } while (false);
    } catch (const OriginalCleanupFailure &e) {
        logAttachmentFailure(QStringLiteral("addPhoto"), e);
        copied = e.original;
        rollback = true;
        outcome = AddPhotoOutcome::failed;
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("addPhoto"), e);
        rollback = copied.has_value() && !committed;
        outcome = AddPhotoOutcome::failed;
    }
    if (self && rollback && copied && !committed) {
        QCoro::Task<void> rolling = self->rollbackOriginal(uid, id, AttachmentParentKind::session, sessionId, name, *copied);
        co_await std::move(rolling);
    }
    report(outcome, copied);
    co_return outcome;
}
