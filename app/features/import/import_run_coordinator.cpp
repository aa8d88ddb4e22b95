/*
 * Runs one import as a coroutine from start() to its end notice and publishes progress through
 * shared fields and changed(). start() takes a new generation number and hands it to the job's
 * handle and to execute(), which compare it with the current one before they touch the fields.
 * execute() keeps a fixed order: release the embeddings, job, clean-up, session refresh, then the
 * cancelled, failed or finished ending. A cancel marks the run and leaves the return to idle to
 * execute(), while resetUserData() goes idle at once.
 */
#include "features/import/import_run_coordinator.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace {

ToastOptions toastOptions(const ImportRunOutcome &outcome) {
    ToastOptions options;
    if (outcome.description) options.description = *outcome.description;
    options.duration = outcome.duration;
    return options;
}

}  // namespace

void ImportRunCoordinator::showNotice(const ImportRunOutcome &outcome) {
    if (outcome.kind == ImportRunOutcome::Kind::Warning) ToastService::showWarning(outcome.title, toastOptions(outcome));
    else ToastService::showSuccess(outcome.title, toastOptions(outcome));
}

void ImportRunCoordinator::showFailure(const QString &title, const QString &message) {
    ToastService::showError(title, ToastService::described(message));
}

// ---------------------------------------------------------------- handle

ImportRunHandle::ImportRunHandle(ImportRunCoordinator *coordinator, qint64 generation)
    : coordinator_(coordinator), generation_(generation) {}

void ImportRunHandle::updateStage(ImportRunStage stage) const {
    if (!coordinator_ || !coordinator_->canPublish(generation_)) return;
    coordinator_->stage_ = stage;
    emit coordinator_->changed();
}

void ImportRunHandle::updateDownload(std::optional<QString> status, std::optional<double> progress, std::optional<bool> indeterminate) const {
    if (!coordinator_ || !coordinator_->canPublish(generation_)) return;
    ImportRunCoordinator &c = *coordinator_;
    c.stage_ = ImportRunStage::Downloading;
    if (status) c.downloadStatus_ = *status;
    if (progress) c.downloadProgress_ = *progress;
    // A run starts with this flag true, so a progress of 0.4 alone leaves the tile's bar
    // indeterminate; the job has to pass false as well for the number to show.
    if (indeterminate) c.downloadIndeterminate_ = *indeterminate;
    emit c.changed();
}

void ImportRunHandle::updateItems(int done, int total, const QString &status) const {
    if (!coordinator_ || !coordinator_->canPublish(generation_)) return;
    ImportRunCoordinator &c = *coordinator_;
    c.itemsDone_ = done;
    c.itemsTotal_ = total;
    c.itemsStatus_ = status;
    c.stage_ = ImportRunStage::ImportingItems;
    emit c.changed();
}

bool ImportRunHandle::isCancellationRequested() const {
    // Tests the generation itself and not canPublish(), which is false for the very run that was
    // asked to cancel. A run dropped by resetUserData() gets false here and is stopped through its
    // cancel action.
    return coordinator_ && coordinator_->generation_ == generation_ && coordinator_->cancelRequested_;
}

// ---------------------------------------------------------------- coordinator

ImportRunCoordinator::ImportRunCoordinator(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("ImportRunCoordinator needs its neighbours");
}

ImportRunCoordinator::~ImportRunCoordinator() { cancelFailureTimer(); }

QString ImportRunCoordinator::stateName() const {
    switch (state_) {
    case ImportRunState::Idle: return QStringLiteral("idle");
    case ImportRunState::Running: return QStringLiteral("running");
    case ImportRunState::Cancelling: return QStringLiteral("cancelling");
    case ImportRunState::FailedVisible: return QStringLiteral("failedVisible");
    }
    return QStringLiteral("idle");
}

QString ImportRunCoordinator::stageName() const {
    switch (stage_) {
    case ImportRunStage::Preparing: return QStringLiteral("preparing");
    case ImportRunStage::FetchingCaptions: return QStringLiteral("fetchingCaptions");
    case ImportRunStage::Downloading: return QStringLiteral("downloading");
    case ImportRunStage::Processing: return QStringLiteral("processing");
    case ImportRunStage::ImportingItems: return QStringLiteral("importingItems");
    case ImportRunStage::Saving: return QStringLiteral("saving");
    }
    return QStringLiteral("preparing");
}

// Gate for a job's reports: they count only for the current generation, while it executes and
// before a cancel request. After a cancel the tile's fields thus keep their last stage and
// numbers.
bool ImportRunCoordinator::canPublish(qint64 generation) const {
    return generation == generation_ && isExecuting() && !cancelRequested_;
}

void ImportRunCoordinator::clearRunFields(ImportRunStage stage, std::optional<QString> title) {
    stage_ = stage;
    downloadStatus_.clear();
    downloadProgress_ = 0.0;
    downloadIndeterminate_ = true;
    itemsDone_ = 0;
    itemsTotal_ = 0;
    itemsStatus_.clear();
    runTitle_ = std::move(title);
    failureTitle_.clear();
    failureMessage_.clear();
}

void ImportRunCoordinator::resetToIdle() {
    activeCancel_ = {};
    cancelRequested_ = false;
    cancelInvoked_ = false;
    state_ = ImportRunState::Idle;
    emit changed();
}

ImportRunStartDecision ImportRunCoordinator::start(Action onCancel, Action cleanup, QString failureMessage, DescribeError describeError,
                                                   QString failureTitle, ImportRunStage stage, Job job, std::optional<QString> title) {
    // The refusals come before the first write, so a refused start leaves the current run, or a
    // failure on show, untouched.
    if (isExecuting()) return ImportRunStartDecision::Busy;
    if (neighbours_->isLiveSessionActive()) return ImportRunStartDecision::LiveSessionActive;
    if (neighbours_->isDeviceTestActive()) return ImportRunStartDecision::DeviceTestActive;
    // A failure still on show gives way to the new run.
    cancelFailureTimer();
    const qint64 generation = ++generation_;
    cancelRequested_ = false;
    cancelInvoked_ = false;
    activeCancel_ = std::move(onCancel);
    clearRunFields(stage, std::move(title));
    // Has to be set before execute() is called: a QCoro task runs at once up to its first real
    // wait, and canPublish() holds back the job and its reports unless the state is executing.
    state_ = ImportRunState::Running;
    emit changed();
    fireAndForget(execute(generation, ImportRunHandle(this, generation), std::move(job), std::move(cleanup), std::move(failureMessage),
                          std::move(describeError), std::move(failureTitle)),
                  QStringLiteral("[ImportRunCoordinator] Import run ended unexpectedly"));
    return ImportRunStartDecision::Started;
}

QCoro::Task<void> ImportRunCoordinator::execute(qint64 generation, ImportRunHandle handle, Job job, Action cleanup, QString failureMessage,
                                                DescribeError describeError, QString failureTitle) {
    QPointer self(this);
    std::optional<ImportRunOutcome> outcome;
    std::exception_ptr error;
    try {
        {
            QCoro::Task<void> releasing = neighbours_->releaseEmbeddings();
            co_await std::move(releasing);
        }
        // Superseded, cancelled or gone meanwhile: the job is skipped, its clean-up still runs.
        if (self && self->canPublish(generation) && job) {
            QCoro::Task<std::optional<ImportRunOutcome>> running = job(handle);
            outcome = co_await std::move(running);
        }
    } catch (...) {
        // Kept for later, because a catch block cannot contain co_await and the clean-up has to
        // run first. A failure to release the embeddings lands here too and counts as a failed
        // import.
        error = std::current_exception();
    }
    try {
        // Uses nothing but the coroutine's own parameters, so it works even when the coordinator
        // is gone. A std::exception from it is logged and does not alter the outcome.
        if (cleanup) {
            QCoro::Task<void> cleaning = cleanup();
            co_await std::move(cleaning);
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[ImportRunCoordinator] Import cleanup failed"), e);
    }
    if (!self || self->generation_ != generation) co_return;

    // The job is over, so its cancel action is dropped. A cancel that arrives during the refresh
    // still sets cancelRequested_, finds no action to call and ends the run without a notice.
    activeCancel_ = {};
    {
        try {
            QCoro::Task<void> refreshing = neighbours_->refreshSessions();
            co_await std::move(refreshing);
        } catch (const std::exception &e) {
            if (self) logger().e(QStringLiteral("[ImportRunCoordinator] Failed to refresh Sessions after import"), e);
        }
    }
    if (!self || self->generation_ != generation) co_return;

    // Comes before the error test, because a cancelled job may end by throwing: the user then sees
    // no failure, and an outcome it still returned is dropped without a toast.
    if (cancelRequested_) {
        resetToIdle();
        co_return;
    }
    if (error) {
        logger().e(QStringLiteral("[ImportRunCoordinator] Media import failed"), LogError::fromException(error));
        QString message = failureMessage;
        if (describeError) {
            // The description wins only if something is left after trimming; for none or blanks
            // the text passed to start() stays.
            const std::optional<QString> described = describeError(error);
            if (described && !described->trimmed().isEmpty()) message = described->trimmed();
        }
        failureTitle_ = failureTitle;
        failureMessage_ = message;
        neighbours_->errorToast(failureTitle_, failureMessage_);
        state_ = ImportRunState::FailedVisible;
        emit changed();
        const qint64 timer = ++failureTimer_;
        fireAndForget(expireFailure(generation, timer), QStringLiteral("[ImportRunCoordinator] Failure display timer failed"));
        co_return;
    }
    if (outcome) {
        if (outcome->kind == ImportRunOutcome::Kind::Warning) neighbours_->warningToast(*outcome);
        else neighbours_->successToast(*outcome);
    }
    resetToIdle();
}

// Several timers may be asleep at once, and only the newest number counts. If a failure took
// number 7 and a new start() moves failureTimer_ to 8, the sleeper wakes, finds 8 and leaves the
// new run alone.
QCoro::Task<void> ImportRunCoordinator::expireFailure(qint64 generation, qint64 timer) {
    QPointer self(this);
    QCoro::Task<void> waiting = Clock::instance().sleep(kFailureVisibleDuration);
    co_await std::move(waiting);
    if (!self || self->failureTimer_ != timer) co_return;
    if (self->generation_ == generation && self->state_ == ImportRunState::FailedVisible) self->resetToIdle();
}

QCoro::Task<void> ImportRunCoordinator::cancelActiveRun() {
    if (!isExecuting() || cancelRequested_) co_return;
    cancelRequested_ = true;
    state_ = ImportRunState::Cancelling;
    emit changed();
    if (cancelInvoked_) co_return;
    cancelInvoked_ = true;
    // A copy held by this coroutine: execute() may clear activeCancel_ while the call is awaited,
    // and the callable must live until its task is done.
    const Action onCancel = activeCancel_;
    if (!onCancel) co_return;
    try {
        QCoro::Task<void> cancelling = onCancel();
        co_await std::move(cancelling);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[ImportRunCoordinator] Active import cancellation failed"), e);
    }
}

void ImportRunCoordinator::cancel() {
    fireAndForget(cancelActiveRun(), QStringLiteral("[ImportRunCoordinator] Active import cancellation failed"));
}

QCoro::Task<void> ImportRunCoordinator::resetUserData() {
    // Both are read first, because resetToIdle() clears the action and ends the executing state.
    const Action onCancel = activeCancel_;
    const bool wasExecuting = isExecuting();
    // An execute() still under way finishes its job and clean-up, then leaves at its next
    // generation test without a toast or a state change.
    ++generation_;
    cancelFailureTimer();
    clearRunFields(ImportRunStage::Preparing, std::nullopt);
    resetToIdle();
    if (!wasExecuting || !onCancel) co_return;
    try {
        QCoro::Task<void> cancelling = onCancel();
        co_await std::move(cancelling);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[ImportRunCoordinator] Cancel during user reset failed"), e);
    }
}
