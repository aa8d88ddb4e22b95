// Photo intake of the attachment service: one image for a session under the caller's name, and
// the tracked run of a whole add.
#include "features/attachments/attachment_service.h"

#include "core/files/background_worker.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/file_context_telemetry.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace {

// A photo intake is a shared task with two waiters: the caller, who gets the outcome or the
// failure, and the photoIntakes_ list, which only needs to know when it ends. Single photos and
// whole caller-supplied runs are both listed this way, and a local erasure waits for the list
// before it deletes anything. A photo itself needs a run token and ready staging, then goes
// through the same takeIn as files, with a session as its parent.
QCoro::Task<void> settled(SharedTask<void> intake) {
    try {
        QCoro::Task<void> waiting = intake.get();
        co_await std::move(waiting);
    } catch (...) {
        // The caller gets the failure; the list only waits for the end.
    }
}

// Drops the outcome so that a photo fits a list of void tasks. A failure still passes through and
// is absorbed by settled.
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
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new outcome is left unnamed.
    return QStringLiteral("failed");
}

// Returns without waiting, unlike trackIntake; a detached task does the clean-up. The settled
// wrapper is what gets listed, so a failed photo does not make an erasure fail while it waits.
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

// The body is run even without a token; it then receives a check that returns false. It should ask
// that check after its own waits, because nothing here interrupts it when the run ends.
QCoro::Task<void> AttachmentService::runPhotoIntake(PhotoIntakeBody body) {
    QPointer<AttachmentService> self(this);
    const std::optional<AttachmentRunToken> token = beginRun();
    const std::function<bool()> intakeCurrent = [self, token] { return self && token && self->isCurrent(*token); };
    // Body and check are parameters so that they live in the coroutine frame; captures would be
    // lost with the temporary lambda.
    SharedTask<void> run([](PhotoIntakeBody body, std::function<bool()> intakeCurrent) -> QCoro::Task<void> {
        // Tasks start at once, so without this yield the body would begin before ownIntake has
        // listed the run.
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
        // A stopped photo sends no telemetry, whereas file batches report that outcome too.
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
    // The staging is awaited for every photo (its recovery may still run).
    {
        QCoro::Task<bool> waiting = stagingReadyForIntake(QStringLiteral("addPhoto"));
        const bool ready = co_await std::move(waiting);
        if (!ready) {
            report(AddPhotoOutcome::failed, std::nullopt);
            co_return AddPhotoOutcome::failed;
        }
    }
    // The staging wait may have outlasted the service or the run, so both are tested before takeIn
    // is called through self.
    if (!self || !self->isCurrent(run)) co_return AddPhotoOutcome::stopped;
    // Only image extensions are copied; anything else fails the copy.
    QCoro::Task<TakenIn> taking =
        self->takeIn(run, AttachmentParentKind::session, sessionId, name, path, AttachmentFileTypes::imageExtensions(), true, QStringLiteral("addPhoto"));
    // The true passed above marks the photo as an image for the queue without consulting its MIME
    // type, and the display name is the caller's, not the file's.
    const TakenIn taken = co_await std::move(taking);
    AddPhotoOutcome outcome = AddPhotoOutcome::failed;
    switch (taken.result) {
    case TakeInResult::added: outcome = AddPhotoOutcome::added; break;
    case TakeInResult::duplicate: outcome = AddPhotoOutcome::duplicate; break;
    case TakeInResult::parentGone: outcome = AddPhotoOutcome::sessionGone; break;
    case TakeInResult::stopped: outcome = AddPhotoOutcome::stopped; break;
    case TakeInResult::failed: outcome = AddPhotoOutcome::failed; break;
    }
    // Type and size are reported whenever a copy was made, even if it was rolled back: a duplicate
    // found at the insert has them, one found by its hash does not.
    report(outcome, taken.copied);
    co_return outcome;
}
