/*
 * Gives macOS users a fitting speech model without being asked, and withdraws once they choose for
 * themselves. evaluate creates a ManagedRun, whose steps apply the rules, download the model if
 * needed and queue a commit that stores the choice and then switches the live provider. Control
 * can change hands at an await, so the steps check owns() again afterwards; raising runGeneration_
 * disowns an older run. commitChain_ runs commits and rollbacks one after another, and authChain_
 * does the same for account changes. A commit that meets a busy session is deferred and queued
 * again when the session ends.
 */
#include "desktop_speech_default_service.h"

#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/settings.h"

namespace {

// Commit and rollback both go through this key, so a rollback undoes what the commit wrote.
const QString kSelectedProviderKey = QStringLiteral("selected_stt_provider");

template <typename E, std::size_t N>
QString wire(const std::array<EnumTextTable<E>, N> &table, E value) {
    return enumText(table, value);
}

// Turns a failure into plain completion, for callers that need to know that earlier work has ended
// but not how.
QCoro::Task<void> swallow(SharedTask<void> task) {
    try {
        co_await task.get();
    } catch (...) {
    }
}

// Calls job after previous has ended, whether it succeeded or threw, so the job sees the state
// left behind. The job's own failure does reach the caller. Taking job by value keeps its captures
// alive in this frame until its task ends.
QCoro::Task<void> afterPrevious(SharedTask<void> previous, std::function<QCoro::Task<void>()> job) {
    if (previous.isValid()) {
        try {
            co_await previous.get();
        } catch (...) {
        }
    }
    auto running = job();
    co_await std::move(running);
}

// A finished task to start the chains with, so the first link has something to wait for.
QCoro::Task<void> done() { co_return; }

}  // namespace

// One attempt at the managed switch, shared by the coroutines working on it. The first fields
// freeze the user and languages it was started for, and owns() compares them with the current
// ones; the rest is progress.
struct DesktopSpeechDefaultService::ManagedRun {
    quint64 generation = 0;
    std::optional<QString> userId;
    std::optional<QString> meetingLanguage;
    QString appLanguage;
    DesktopSpeechTrigger trigger = DesktopSpeechTrigger::Launch;
    bool retry = false;
    DesktopSpeechTarget target = DesktopSpeechTarget::None;
    // The stored choice this run relies on. commitJob compares it with a fresh reading, and
    // replaces it after its own writes.
    std::optional<SpeechDefaultSelectionSnapshot> selection;
    // The choice found just before the first write, which rollbackJob puts back.
    std::optional<SpeechDefaultSelectionSnapshot> previousSelection;
    bool transferring = false;
    // The model is installed and a commit may proceed; onSessionChanged queues a commit only for a
    // ready run.
    bool ready = false;
    // The choice is written to storage, though the live provider may not have switched yet.
    bool committed = false;
    // Makes the next commit check the installed model again, and is reported with the switch.
    bool deferredForSession = false;
    // These flags limit the download events, since the downloader may signal the same state
    // repeatedly.
    bool queuedReported = false;
    bool startedReported = false;
    bool pausedReported = false;
    bool terminalReported = false;
};

DesktopSpeechDefaultService::DesktopSpeechDefaultService(Dependencies deps, QObject *parent)
    : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.settings) deps_.settings = &Settings::instance();
    snapshot_.eligibility = DesktopSpeechEligibility::NoLanguage;
    managed_ = deps_.settings->desktopSpeechDefaultManaged();
    if (deps_.account) userId_ = deps_.account->userId();
    authChain_ = SharedTask<void>(done());
    commitChain_ = SharedTask<void>(done());
    // Off macOS no watcher is connected, and the entry points return early as well.
    if (!deps_.platform.macOS) return;
    if (deps_.downloads)
        downloadWatcher_ = connect(deps_.downloads, &DesktopSpeechDownloads::snapshotChanged, this,
                                   [this] { onDownloadSnapshot(); });
    if (deps_.session)
        sessionWatcher_ = connect(deps_.session, &SpeechSessionFlags::changed, this, [this] { onSessionChanged(); });
}

DesktopSpeechDefaultService::~DesktopSpeechDefaultService() {
    // Coroutines still suspended hold a weak Self and test it before going on.
    closed_ = true;
    disconnect(downloadWatcher_);
    disconnect(sessionWatcher_);
    disconnect(languageWatcher_);
}

// ---- rules on the service's state ----------------------------------------------------------------

bool DesktopSpeechDefaultService::owns(const RunPtr &run) const {
    // The test a run must pass before it acts. A run started for a German meeting is disowned as
    // soon as the cached meeting language differs, even before a new evaluation begins, and it is
    // disowned during an account change or once the user has chosen explicitly.
    if (closed_ || authChanging_ || explicitSelection_ || !run || currentRun_ != run) return false;
    if (run->generation != runGeneration_ || run->userId != userId_) return false;
    if (!deps_.account) return false;
    return run->userId == deps_.account->userId() && deps_.account->cachedMeetingLanguage() == run->meetingLanguage &&
           deps_.account->appLanguage() == run->appLanguage;
}

bool DesktopSpeechDefaultService::englishGuard() const {
    const std::optional<QString> meeting = deps_.account ? deps_.account->cachedMeetingLanguage() : std::nullopt;
    const QString provider = deps_.providers ? deps_.providers->selectedProviderId() : QString();
    return desktop_speech_rules::useManagedEnglishWhisperGuard(managed_, meeting, provider);
}

QString DesktopSpeechDefaultService::selectedProviderId() const {
    return deps_.providers ? deps_.providers->selectedProviderId() : QStringLiteral("whisper");
}

void DesktopSpeechDefaultService::setSelectedProviderId(const QString &id) {
    if (deps_.providers) deps_.providers->setSelectedProviderId(id);
}

std::optional<QString> DesktopSpeechDefaultService::cachedMeetingLanguage() const {
    return deps_.account ? deps_.account->cachedMeetingLanguage() : std::nullopt;
}

bool DesktopSpeechDefaultService::downloadInFlight() const {
    using S = DesktopSpeechDefaultState;
    const S s = snapshot_.state;
    // Verifying still counts although the bytes have arrived, because the provider has not been
    // switched yet.
    return currentRun_ && (s == S::Queued || s == S::Downloading || s == S::PausedForSession || s == S::Verifying);
}

void DesktopSpeechDefaultService::publish(const RunPtr &run, DesktopSpeechDefaultState state,
                                          std::optional<DesktopSpeechEligibility> eligibility,
                                          std::optional<DesktopSpeechDownloadReason> reason,
                                          const DesktopSpeechDefaultSnapshot *transfer) {
    // A run that has been replaced or cleared cannot overwrite the snapshot, so callers publish a
    // final state first and reset currentRun_ afterwards.
    if (!run || run != currentRun_ || closed_) return;
    DesktopSpeechDefaultSnapshot base;
    if (transfer) base = *transfer;
    else if (state != DesktopSpeechDefaultState::Idle) base = snapshot_;
    DesktopSpeechDefaultSnapshot next;
    next.target = run->target;
    next.trigger = run->trigger;
    next.state = state;
    next.reason = reason;
    next.progress = base.progress;
    next.elapsedMs = base.elapsedMs;
    next.activeMs = base.activeMs;
    next.pauseCount = base.pauseCount;
    // An explicit choice overrides whatever eligibility the caller passed.
    next.eligibility = explicitSelection_ ? DesktopSpeechEligibility::ExplicitProvider
                                          : eligibility.value_or(DesktopSpeechEligibility::Managed);
    snapshot_ = next;
    emit snapshotChanged();
}

void DesktopSpeechDefaultService::record(const QString &kind, const QVariantMap &data) {
    if (deps_.recordHealth) deps_.recordHealth(kind, data);
}

void DesktopSpeechDefaultService::downloadEvent(const RunPtr &run, const QString &action,
                                                const DesktopSpeechDefaultSnapshot &s) {
    const bool terminal = action == QLatin1String("completed") || action == QLatin1String("cancelled") ||
                          action == QLatin1String("failed") || action == QLatin1String("skipped");
    // Lets fail() see that an ending has been reported, so one failed download does not produce
    // two events.
    if (terminal) run->terminalReported = true;
    QVariantMap data;
    data[QStringLiteral("platform")] = QStringLiteral("macos");
    data[QStringLiteral("target")] = wire(kDesktopSpeechTargetText, run->target);
    data[QStringLiteral("trigger")] = wire(kDesktopSpeechTriggerText, run->trigger);
    data[QStringLiteral("action")] = action;
    if (action == QLatin1String("failed") || action == QLatin1String("skipped"))
        data[QStringLiteral("reason")] =
            wire(kDesktopSpeechDownloadReasonText, s.reason.value_or(DesktopSpeechDownloadReason::Unknown));
    data[QStringLiteral("elapsedMs")] = s.elapsedMs;
    data[QStringLiteral("activeMs")] = s.activeMs;
    data[QStringLiteral("pauseCount")] = s.pauseCount;
    data[QStringLiteral("retry")] = run->retry;
    // Progress is a fraction: 0.42 is sent as 42, and the clamp holds rounding such as 1.01 at
    // 100.
    if ((action == QLatin1String("cancelled") || action == QLatin1String("failed")) && s.progress)
        data[QStringLiteral("percent")] = std::clamp(*s.progress * 100.0, 0.0, 100.0);
    record(QStringLiteral("model_download"), data);
}

void DesktopSpeechDefaultService::background(QCoro::Task<void> task) {
    fireAndForget(std::move(task), QStringLiteral("[DesktopSpeechDefault] Operation failed"), FailureLogLevel::Warning);
}

// A failed stop is logged and treated as finished, because the evaluation, account change or
// rollback waiting for it must go on.
QCoro::Task<void> DesktopSpeechDefaultService::settleStop(QCoro::Task<void> stop) {
    try {
        co_await std::move(stop);
    } catch (...) {
        logger().w(QStringLiteral("[DesktopSpeechDefault] Transfer stop failed"), LogError(exceptionText(std::current_exception())));
    }
}

QCoro::Task<void> DesktopSpeechDefaultService::stopManaged(RunPtr run) {
    if (!run) run = currentRun_;
    // Cancels just the transfer this run started. The downloader can be busy with something else,
    // and that has to be left running.
    if (!run || !run->transferring || transferRun_ != run || !deps_.downloads) co_return;
    auto stopping = settleStop(deps_.downloads->cancel());
    co_await std::move(stopping);
}

QCoro::Task<SpeechDefaultSelectionSnapshot> DesktopSpeechDefaultService::readSelection() {
    if (!deps_.secureStorage) {
        // Without secure storage the provider cannot be known. Marking the read as failed makes
        // the rules answer ExplicitProvider, and the run ends without writing.
        SpeechDefaultSelectionSnapshot unreadable;
        unreadable.providerReadFailed = true;
        co_return unreadable;
    }
    auto reading = deps_.settings->readDesktopSpeechSelection(*deps_.secureStorage);
    co_return co_await std::move(reading);
}

QCoro::Task<bool> DesktopSpeechDefaultService::isInstalled(DesktopSpeechTarget target) {
    const DesktopSpeechDownloadControllers controllers = createDesktopSpeechDownloadControllers(deps_.engines);
    const auto it = controllers.find(target);
    // A target without a download controller counts as not installed.
    if (it == controllers.end()) co_return false;
    std::shared_ptr<DesktopSpeechDownloadController> controller = it->second;
    auto asking = controller->isComplete();
    co_return co_await std::move(asking);
}

// ---- the managed run -----------------------------------------------------------------------------

QCoro::Task<void> DesktopSpeechDefaultService::evaluate(DesktopSpeechTrigger trigger, bool retry) {
    // The dashboard must have been seen, a user be signed in and no explicit choice stand;
    // otherwise the request is dropped, not queued.
    if (!deps_.platform.macOS || !dashboardSeen_ || closed_ || authChanging_ || !userId_ || explicitSelection_) co_return;
    // Taken for the old run, before currentRun_ is replaced below. The new run waits for this stop
    // before it does anything else.
    SharedTask<void> stop(stopManaged(currentRun_));
    // Steps of the older run fail owns() from here on, wherever they are suspended.
    ++runGeneration_;
    auto run = std::make_shared<ManagedRun>();
    run->generation = runGeneration_;
    run->userId = userId_;
    run->meetingLanguage = deps_.account ? deps_.account->cachedMeetingLanguage() : std::nullopt;
    run->appLanguage = deps_.account ? deps_.account->appLanguage() : QString();
    run->trigger = trigger;
    run->retry = retry;
    currentRun_ = run;
    auto running = runEvaluation(Self(this), run, stop);
    co_await std::move(running);
}

QCoro::Task<void> DesktopSpeechDefaultService::runEvaluation(Self self, RunPtr run, SharedTask<void> stop) {
    try {
        auto steps = evaluateSteps(self, run, stop);
        co_await std::move(steps);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancelled download ends the run quietly; other errors become a published failure.
        if (!isSpeechModelDownloadCancel(error) && self) self->fail(run, error);
    }
}

QCoro::Task<void> DesktopSpeechDefaultService::evaluateSteps(Self self, RunPtr run, SharedTask<void> stop) {
    // The old transfer, the account change and the queued commits must finish, in this order,
    // before the selection is read. Otherwise the run could judge a choice that a pending commit
    // or rollback is about to replace.
    co_await stop.get();
    if (!self) co_return;
    {
        // A copy, because authChain_ may be assigned a new task while this one is awaited.
        SharedTask<void> auth = self->authChain_;
        co_await swallow(auth);
    }
    if (!self) co_return;
    {
        SharedTask<void> commits = self->commitChain_;
        co_await swallow(commits);
    }
    if (!self || !self->owns(run)) co_return;
    auto reading = self->readSelection();
    const SpeechDefaultSelectionSnapshot selection = co_await std::move(reading);
    if (!self || !self->owns(run)) co_return;

    const auto &platform = self->deps_.platform;
    run->selection = selection;
    self->managed_ = selection.managed;
    run->target = desktop_speech_rules::desktopSpeechTargetFor(run->appLanguage, selection.gpuSeen, platform,
                                                               run->meetingLanguage);
    const DesktopSpeechEligibility eligibility = desktop_speech_rules::desktopSpeechEligibilityFor(
        platform.macOS && platform.appleSilicon, platform.macOS, run->meetingLanguage.has_value(), selection, run->target);
    self->record(QStringLiteral("speech_default_evaluated"),
                 {{QStringLiteral("platform"), QStringLiteral("macos")},
                  {QStringLiteral("target"), wire(kDesktopSpeechTargetText, run->target)},
                  {QStringLiteral("trigger"), wire(kDesktopSpeechTriggerText, run->trigger)},
                  {QStringLiteral("eligibility"), wire(kDesktopSpeechEligibilityText, eligibility)}});
    // Also clears progress and timings left over from an earlier run, even if this run goes on.
    self->publish(run, DesktopSpeechDefaultState::Idle, eligibility);
    if (eligibility != DesktopSpeechEligibility::Managed) {
        self->currentRun_.reset();
        co_return;
    }
    // The user cancelled this target before; that holds until restartFromSettings clears the list.
    if (selection.declinedTargets.contains(run->target)) {
        self->publish(run, DesktopSpeechDefaultState::Cancelled);
        self->currentRun_.reset();
        co_return;
    }
    if (const std::optional<DesktopSpeechFailure> failure = self->deps_.settings->desktopSpeechDefaultFailure();
        failure && failure->target == run->target) {
        // A stored failure allows one more try, at launch. The first failure is stored with the
        // retry unused, the next launch uses it, and if that fails too, later launches stop here
        // as Failed.
        if (run->trigger != DesktopSpeechTrigger::Launch || failure->launchRetryUsed) {
            self->publish(run, DesktopSpeechDefaultState::Failed, std::nullopt, failure->reason);
            self->currentRun_.reset();
            co_return;
        }
        run->retry = true;
        // Stored before the download begins, so quitting halfway also uses up the retry.
        self->deps_.settings->setDesktopSpeechDefaultFailure(DesktopSpeechFailure{failure->target, failure->reason, true});
        if (!self->owns(run)) co_return;
    }
    // Reported as skipped but not stored as a failure, so a later evaluation can try again.
    if (self->deps_.downloads && self->deps_.downloads->busy()) {
        self->publish(run, DesktopSpeechDefaultState::Skipped, std::nullopt, DesktopSpeechDownloadReason::ManagerBusy);
        self->downloadEvent(run, QStringLiteral("skipped"), self->snapshot_);
        self->currentRun_.reset();
        co_return;
    }
    auto asking = self->isInstalled(run->target);
    const bool installed = co_await std::move(asking);
    if (installed) {
        if (!self || !self->owns(run)) co_return;
        // The model is already there, so the run goes straight to the commit without a transfer.
        run->ready = true;
        self->publish(run, DesktopSpeechDefaultState::Verifying);
        SharedTask<void> committing = self->commit(run);
        co_await committing.get();
        co_return;
    }
    if (!self || !self->owns(run) || !self->deps_.downloads) co_return;
    // Set before download() is called, because onDownloadSnapshot ignores signals that arrive
    // while no transfer is registered.
    run->transferring = true;
    self->transferRun_ = run;
    std::exception_ptr transferFailure;
    try {
        auto transfer = self->deps_.downloads->download(run->target, run->trigger);
        co_await std::move(transfer);
    } catch (...) {
        // Kept and rethrown below, so the transfer marks are cleared on success and failure alike.
        transferFailure = std::current_exception();
    }
    run->transferring = false;
    if (self && self->transferRun_ == run) self->transferRun_.reset();
    if (transferFailure) std::rethrow_exception(transferFailure);
    if (!self || !self->owns(run)) co_return;
    run->ready = true;
    if (self->sessionBusy()) run->deferredForSession = true;
    SharedTask<void> committing = self->commit(run);
    co_await committing.get();
}

// The caller gets the job with its outcome, while the chain keeps a version that cannot fail. If
// job A throws, its caller sees the error and job B still runs after A has ended.
SharedTask<void> DesktopSpeechDefaultService::appendToCommitChain(std::function<QCoro::Task<void>()> job) {
    SharedTask<void> previous = commitChain_;
    SharedTask<void> jobTask(afterPrevious(previous, std::move(job)));
    commitChain_ = SharedTask<void>(swallow(jobTask));
    return jobTask;
}

SharedTask<void> DesktopSpeechDefaultService::commit(const RunPtr &run) {
    Self self(this);
    return appendToCommitChain([self, run] { return commitJob(self, run); });
}

// May run more than once for a run: a pass that meets a busy session returns without error,
// leaving the run current and ready, and onSessionChanged queues another.
QCoro::Task<void> DesktopSpeechDefaultService::commitJob(Self self, RunPtr run) {
    if (!self || !self->owns(run) || !run->ready) co_return;
    if (self->sessionBusy()) {
        run->deferredForSession = true;
        co_return;
    }
    // Time has passed since the model was found complete, so it is checked again before the
    // switch. A missing model is thrown as a Verify failure, which the caller passes to fail().
    if (run->deferredForSession) {
        auto asking = self->isInstalled(run->target);
        const bool installed = co_await std::move(asking);
        if (!installed) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
    }
    if (!self || !self->owns(run) || self->sessionBusy()) {
        run->deferredForSession = true;
        co_return;
    }
    auto reading = self->readSelection();
    const SpeechDefaultSelectionSnapshot current = co_await std::move(reading);
    if (!self || !self->owns(run) || self->sessionBusy()) {
        run->deferredForSession = true;
        co_return;
    }
    const auto &platform = self->deps_.platform;
    if (!run->selection || !desktop_speech_rules::sameChoice(*run->selection, current) ||
        current.declinedTargets.contains(run->target)) {
        // The user changed or declined the choice meanwhile.
        const DesktopSpeechEligibility eligibility = desktop_speech_rules::desktopSpeechEligibilityFor(
            platform.macOS && platform.appleSilicon, platform.macOS, run->meetingLanguage.has_value(), current,
            run->target);
        self->publish(run, DesktopSpeechDefaultState::Idle, eligibility);
        self->currentRun_.reset();
        co_return;
    }
    // Read before the switch below, or the record would name the new engine as the old one.
    const QString fromEngine = self->deps_.providers ? self->deps_.providers->selectedProviderId() : QString();
    const QString engineId = desktop_speech_rules::engineProviderId(run->target);
    // A deferred run that has already written its choice skips this block and goes on to the live
    // switch.
    if (!run->committed) {
        Settings &settings = *self->deps_.settings;
        SecureStorage &secure = *self->deps_.secureStorage;
        run->previousSelection = current;
        // Stored ahead of the choice itself: a provider found without the managed flag reads as
        // the user's own, so an interruption after this point does not lock the application out.
        settings.setDesktopSpeechDefaultManaged(true);
        // The large model is expressed by absence: no stored provider, no engine type, and the
        // large size. This is the state desktopSpeechEligibilityFor recognises as AlreadyOnTarget.
        if (run->target == DesktopSpeechTarget::WhisperLarge) {
            if (current.selectedProvider) {
                auto removing = secure.remove(kSelectedProviderKey);
                co_await std::move(removing);
            }
            if (!self) co_return;
            if (current.speechEngineText) settings.clearDesktopSpeechEngineType();
            if (!settings.updateMacOsSelectedModel(MacOsModelType::Large))
                throw SettingsStateError("Could not store the Whisper model size");
        } else {
            auto writing = secure.write(kSelectedProviderKey, engineId);
            co_await std::move(writing);
            // From the first write on, self alone is tested and not owns(), so that provider and
            // engine type are both written even if the run is disowned in between. Ownership is
            // tested again after the block.
            if (!self) co_return;
            if (!settings.updateSpeechEngineType(SpeechEngineType::Nemotron))
                throw SettingsStateError("Could not store the speech engine type");
        }
        settings.setDesktopSpeechDefaultFailure(std::nullopt);
        auto rereading = self->readSelection();
        const SpeechDefaultSelectionSnapshot written = co_await std::move(rereading);
        if (!self) co_return;
        // Without this new reading, a later pass would take the run's own writes for a change by
        // the user and give up.
        run->selection = written;
        run->committed = true;
    }
    if (!self->owns(run)) co_return;
    // A session may have begun during the writes. The stored choice stays, and the live provider
    // switches when the session ends.
    if (self->sessionBusy()) {
        run->deferredForSession = true;
        co_return;
    }
    self->managed_ = true;
    if (self->deps_.providers) self->deps_.providers->setSelectedProviderId(engineId);
    self->publish(run, DesktopSpeechDefaultState::Done);
    self->record(QStringLiteral("speech_default_switched"),
                 {{QStringLiteral("platform"), QStringLiteral("macos")},
                  {QStringLiteral("target"), wire(kDesktopSpeechTargetText, run->target)},
                  {QStringLiteral("fromEngine"), fromEngine},
                  {QStringLiteral("toEngine"), engineId},
                  {QStringLiteral("deferredForSession"), run->deferredForSession}});
    self->currentRun_.reset();
}

void DesktopSpeechDefaultService::fail(const RunPtr &run, std::exception_ptr error) {
    // A failure of a run that has been replaced or cancelled is no longer of interest and must not
    // be stored.
    if (!owns(run)) return;
    const DesktopSpeechDownloadReason reason = speechModelDownloadReasonOf(error);
    // Lack of disk space or a busy downloader is a passing condition: it is shown as skipped and
    // not stored, so it does not use up the launch retry.
    const bool skipped = reason == DesktopSpeechDownloadReason::Disk || reason == DesktopSpeechDownloadReason::ManagerBusy;
    publish(run, skipped ? DesktopSpeechDefaultState::Skipped : DesktopSpeechDefaultState::Failed, std::nullopt, reason);
    // Runs after publish, so snapshot_ already carries the reason that the event reports.
    if (!run->terminalReported) downloadEvent(run, skipped ? QStringLiteral("skipped") : QStringLiteral("failed"), snapshot_);
    if (!skipped) {
        try {
            deps_.settings->setDesktopSpeechDefaultFailure(DesktopSpeechFailure{run->target, reason, run->retry});
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[DesktopSpeechDefault] Could not persist failure"), LogError(e));
        }
    }
    if (currentRun_ == run) currentRun_.reset();
    logger().w(QStringLiteral("[DesktopSpeechDefault] Managed attempt failed"), LogError(exceptionText(error)));
}

// ---- watchers ------------------------------------------------------------------------------------

void DesktopSpeechDefaultService::onDownloadSnapshot() {
    if (closed_ || !deps_.downloads) return;
    // With no user, or during an account change, a transfer has no owner and is cancelled.
    if (!userId_ || authChanging_) {
        background(deps_.downloads->cancel());
        return;
    }
    RunPtr run = transferRun_;
    const DesktopSpeechDefaultSnapshot s = deps_.downloads->snapshot();
    // The downloader also signals transfers that this service did not start, and those are
    // ignored.
    if (!run || !run->transferring || s.target != run->target) return;
    using S = DesktopSpeechDefaultState;
    switch (s.state) {
    case S::Queued:
        // Waiting is reported only if a session causes it, and once per run.
        if (sessionBusy() && !run->queuedReported) {
            run->queuedReported = true;
            downloadEvent(run, QStringLiteral("queued"), s);
        }
        break;
    case S::Downloading:
        // The states Downloading, PausedForSession, PausedForSession, Downloading give the events
        // started, paused_session and resumed.
        if (!run->startedReported) downloadEvent(run, QStringLiteral("started"), s);
        else if (run->pausedReported) downloadEvent(run, QStringLiteral("resumed"), s);
        run->startedReported = true;
        run->pausedReported = false;
        break;
    case S::PausedForSession:
        if (!run->pausedReported) {
            run->pausedReported = true;
            downloadEvent(run, QStringLiteral("paused_session"), s);
        }
        break;
    case S::Done:
        // A transfer that never reached Downloading is not reported as completed.
        if (run->startedReported && !run->terminalReported) downloadEvent(run, QStringLiteral("completed"), s);
        break;
    case S::Cancelled:
    case S::Failed:
    case S::Skipped:
        if (!run->terminalReported) {
            const QString action = s.state == S::Cancelled ? QStringLiteral("cancelled")
                                   : s.state == S::Failed  ? QStringLiteral("failed")
                                                           : QStringLiteral("skipped");
            downloadEvent(run, action, s);
        }
        break;
    case S::Idle:
    case S::Verifying:
        break;
    }
    // The switch has not happened yet, so a finished transfer still reads as verifying.
    publish(run, s.state == S::Done ? S::Verifying : s.state, std::nullopt, s.reason, &s);
}

void DesktopSpeechDefaultService::onSessionChanged() {
    RunPtr run = currentRun_;
    if (!run || closed_) return;
    const bool busy = sessionBusy();
    // A session that begins between the download and the switch defers the run even if no commit
    // has noticed it yet.
    if (busy && snapshot_.state == DesktopSpeechDefaultState::Verifying) run->deferredForSession = true;
    // evaluateSteps may have returned after the deferral, so this commit needs its own path to
    // fail(). A surplus commit ends at owns(), because the first successful one clears
    // currentRun_.
    if (!busy && run->ready) {
        Self self(this);
        SharedTask<void> committing = commit(run);
        // The lambda takes its values as parameters because the closure is destroyed at the end of
        // this statement, while the coroutine frame keeps the parameters.
        background([](Self self, RunPtr run, SharedTask<void> committing) -> QCoro::Task<void> {
            try {
                co_await committing.get();
            } catch (...) {
                if (self) self->fail(run, std::current_exception());
            }
        }(self, run, committing));
    }
}

void DesktopSpeechDefaultService::onLanguagesChanged() {
    if (!deps_.account) return;
    const std::optional<QString> meeting = deps_.account->cachedMeetingLanguage();
    const QString app = deps_.account->appLanguage();
    // The signal may come without a real change, and restarting would then abort a running
    // download for nothing.
    if (meeting == lastMeetingLanguage_ && std::optional<QString>(app) == lastAppLanguage_) return;
    lastMeetingLanguage_ = meeting;
    lastAppLanguage_ = app;
    // The first known meeting language still belongs to the launch: none, then "de", gives Launch,
    // and a later "fr" gives LanguageChange. The difference matters because Launch may use the
    // retry after a stored failure.
    const DesktopSpeechTrigger trigger =
        meetingLanguageSeen_ ? DesktopSpeechTrigger::LanguageChange : DesktopSpeechTrigger::Launch;
    if (meeting) meetingLanguageSeen_ = true;
    background(evaluate(trigger));
}

// ---- entry points --------------------------------------------------------------------------------

QCoro::Task<void> DesktopSpeechDefaultService::dashboardReady() {
    if (!deps_.platform.macOS || closed_ || !userId_) co_return;
    // Repeated calls share one run per sign-in; onAuthChanged empties this so that the next user
    // gets a new one.
    if (!dashboardCompletion_.isValid()) dashboardCompletion_ = SharedTask<void>(dashboardRun(Self(this)));
    SharedTask<void> completion = dashboardCompletion_;
    co_await completion.get();
}

QCoro::Task<void> DesktopSpeechDefaultService::dashboardRun(Self self) {
    // Remembered before the waits. If the account, the run or the user's choice has moved on by
    // the time the language is read, this start is abandoned below.
    const quint64 generation = self->runGeneration_;
    const std::optional<QString> uid = self->userId_;
    {
        SharedTask<void> auth = self->authChain_;
        co_await swallow(auth);
    }
    if (!self || !self->deps_.account) co_return;
    std::optional<QString> meeting;
    try {
        auto reading = self->deps_.account->readMeetingLanguage();
        meeting = co_await std::move(reading);
    } catch (...) {
        // A failed read counts as no known language and does not stop the evaluation.
        meeting.reset();
    }
    if (!self || self->closed_ || self->runGeneration_ != generation || self->userId_ != uid) co_return;
    // Must precede evaluate, which returns at once while this is false.
    self->dashboardSeen_ = true;
    self->meetingLanguageSeen_ = meeting.has_value();
    // Seeding the last values keeps a first signal with unchanged languages from starting a second
    // evaluation.
    self->lastMeetingLanguage_ = meeting;
    self->lastAppLanguage_ = self->deps_.account->appLanguage();
    disconnect(self->languageWatcher_);
    self->languageWatcher_ = connect(self->deps_.account, &SpeechDefaultAccount::languagesChanged, self.data(),
                                     [s = self.data()] { s->onLanguagesChanged(); });
    auto evaluating = self->evaluate(DesktopSpeechTrigger::Launch);
    co_await std::move(evaluating);
}

QCoro::Task<void> DesktopSpeechDefaultService::onAuthChanged(std::optional<QString> uid) {
    if (!deps_.platform.macOS) co_return;
    // The same user with no change pending needs no reset; the call just waits until earlier
    // cleanup is done.
    if (uid == userId_ && !authChanging_) {
        SharedTask<void> chain = authChain_;
        co_await chain.get();
        co_return;
    }
    ++runGeneration_;
    userId_ = uid;
    // Blocks owns() and new evaluations until the newest settlement clears it.
    authChanging_ = true;
    explicitSelection_ = false;
    dashboardSeen_ = false;
    dashboardCompletion_ = SharedTask<void>();
    disconnect(languageWatcher_);
    ++authGeneration_;
    // The stop is requested here and not in the settlement's turn, so the old user's download does
    // not run on while earlier cleanups finish.
    SharedTask<void> stop(deps_.downloads ? settleStop(deps_.downloads->cancel()) : done());
    // The old chain is passed in as the predecessor before the member is replaced, which keeps
    // settlements in the order of the account changes.
    authChain_ = SharedTask<void>(authSettlement(Self(this), authChain_, stop, runGeneration_, authGeneration_));
    SharedTask<void> chain = authChain_;
    co_await chain.get();
}

QCoro::Task<void> DesktopSpeechDefaultService::authSettlement(Self self, SharedTask<void> previous, SharedTask<void> stop,
                                                             quint64 runGeneration, quint64 authGeneration) {
    try {
        co_await previous.get();
    } catch (...) {
        logger().w(QStringLiteral("[DesktopSpeechDefault] Previous auth cleanup failed"), LogError(exceptionText(std::current_exception())));
    }
    try {
        co_await stop.get();
        if (self) {
            SharedTask<void> commits = self->commitChain_;
            co_await swallow(commits);
        }
        // Read after the commit chain has settled, since a commit may have just stored the flag. A
        // newer generation keeps its own value.
        if (self && self->runGeneration_ == runGeneration)
            self->managed_ = self->explicitSelection_ ? false : self->deps_.settings->desktopSpeechDefaultManaged();
    } catch (...) {
        logger().w(QStringLiteral("[DesktopSpeechDefault] Auth cleanup failed"), LogError(exceptionText(std::current_exception())));
    }
    // With a quick sign-out and sign-in, the first settlement sees a newer authGeneration_ and
    // leaves authChanging_ set; the second one clears it.
    if (self && self->authGeneration_ == authGeneration) {
        self->authChanging_ = false;
        if (RunPtr run = self->currentRun_) self->publish(run, DesktopSpeechDefaultState::Cancelled);
        self->currentRun_.reset();
    }
}

QCoro::Task<void> DesktopSpeechDefaultService::explicitSelectionStarted() {
    if (!deps_.platform.macOS) co_return;
    ++runGeneration_;
    // Set before the first await, so a commit in progress fails its next ownership check and
    // cannot switch the provider over the user's choice.
    explicitSelection_ = true;
    // Built by hand because publish() does nothing without a current run, and the explicit choice
    // must show in either case.
    DesktopSpeechDefaultSnapshot next;
    next.target = snapshot_.target;
    next.trigger = snapshot_.trigger;
    next.eligibility = DesktopSpeechEligibility::ExplicitProvider;
    snapshot_ = next;
    emit snapshotChanged();
    SharedTask<void> stop(stopManaged(currentRun_));
    RunPtr run = currentRun_;
    Self self(this);
    // Queued behind a commit that may be halfway through its writes, so the rollback sees its
    // final committed flag.
    SharedTask<void> job = appendToCommitChain([self, run, stop] { return rollbackJob(self, run, stop); });
    co_await job.get();
}

QCoro::Task<void> DesktopSpeechDefaultService::rollbackJob(Self self, RunPtr run, SharedTask<void> stop) {
    co_await stop.get();
    if (!self) co_return;
    Settings &settings = *self->deps_.settings;
    // A completed switch has cleared currentRun_, so a choice made afterwards finds no run here
    // and nothing is put back.
    if (run && run->committed && run->target != DesktopSpeechTarget::WhisperLarge && run->previousSelection &&
        self->deps_.secureStorage) {
        // A switch written during a session never became visible: put the previous choice back.
        const SpeechDefaultSelectionSnapshot previous = *run->previousSelection;
        // A provider that was absent is removed again, because the rules take the mere presence of
        // one as a choice.
        if (!previous.selectedProvider) {
            auto removing = self->deps_.secureStorage->remove(kSelectedProviderKey);
            co_await std::move(removing);
        } else {
            auto writing = self->deps_.secureStorage->write(kSelectedProviderKey, *previous.selectedProvider);
            co_await std::move(writing);
        }
        if (!self) co_return;
        if (!previous.speechEngineText) {
            settings.clearDesktopSpeechEngineType();
        } else if (const auto type = enumFromText(kSpeechEngineTypeText, *previous.speechEngineText)) {
            settings.updateSpeechEngineType(*type);
        }
    }
    settings.setDesktopSpeechDefaultFailure(std::nullopt);
    if (run) self->publish(run, DesktopSpeechDefaultState::Cancelled);
    self->currentRun_.reset();
}

void DesktopSpeechDefaultService::explicitProviderPublished() {
    if (!deps_.platform.macOS) return;
    // Takes effect at once in memory; the stored flag follows through background(), where a
    // failure is logged and does not reach the caller.
    managed_ = false;
    Settings *settings = deps_.settings;
    background([](Settings *settings) -> QCoro::Task<void> {
        settings->setDesktopSpeechDefaultManaged(false);
        co_return;
    }(settings));
}

QCoro::Task<void> DesktopSpeechDefaultService::cancel() {
    if (!deps_.platform.macOS || !currentRun_) co_return;
    RunPtr run = currentRun_;
    ++runGeneration_;
    // Recorded before the stop is awaited, so the refusal stands even if the object goes away
    // meanwhile, and later evaluations of this target end as Cancelled.
    deps_.settings->addDesktopSpeechDefaultDeclined(run->target);
    deps_.settings->setDesktopSpeechDefaultFailure(std::nullopt);
    Self self(this);
    auto stopping = stopManaged(run);
    co_await std::move(stopping);
    if (!self) co_return;
    // Works despite the raised generation, because publish() compares the run with currentRun_. If
    // a new evaluation has taken over meanwhile, the call has no effect.
    publish(run, DesktopSpeechDefaultState::Cancelled);
    if (currentRun_ == run) currentRun_.reset();
}

QCoro::Task<void> DesktopSpeechDefaultService::retry() {
    if (!deps_.platform.macOS) co_return;
    // A stored failure for the same target would end this evaluation as Failed, since its trigger
    // is not Launch.
    deps_.settings->setDesktopSpeechDefaultFailure(std::nullopt);
    auto evaluating = evaluate(DesktopSpeechTrigger::SettingsRestart, true);
    co_await std::move(evaluating);
}

QCoro::Task<void> DesktopSpeechDefaultService::restartFromSettings() {
    if (!deps_.platform.macOS) co_return;
    ++runGeneration_;
    Self self(this);
    auto stopping = stopManaged(currentRun_);
    co_await std::move(stopping);
    if (!self) co_return;
    {
        // A rollback still queued must finish first, or it would clear the new run and write over
        // its choice.
        SharedTask<void> commits = commitChain_;
        co_await swallow(commits);
    }
    if (!self) co_return;
    deps_.settings->clearDesktopSpeechDefaultDeclined();
    deps_.settings->setDesktopSpeechDefaultFailure(std::nullopt);
    // Both flags are conditions of evaluate. A restart from the settings lifts the user's explicit
    // choice and does not depend on the dashboard having been reported.
    explicitSelection_ = false;
    dashboardSeen_ = true;
    auto evaluating = evaluate(DesktopSpeechTrigger::SettingsRestart);
    co_await std::move(evaluating);
}

QCoro::Task<void> DesktopSpeechDefaultService::prepareSessionStart() {
    if (!deps_.platform.macOS) co_return;
    Self self(this);
    {
        // A session starts after the commits queued so far, so the provider is not switched by
        // them under a session that has just begun.
        SharedTask<void> commits = commitChain_;
        co_await swallow(commits);
    }
    if (self && !explicitSelection_) managed_ = deps_.settings->desktopSpeechDefaultManaged();
}

void DesktopSpeechDefaultService::onClose() {
    ++runGeneration_;
    // Set before the cancel below, so snapshots and failures caused by it are no longer published.
    closed_ = true;
    disconnect(languageWatcher_);
    disconnect(downloadWatcher_);
    disconnect(sessionWatcher_);
    if (deps_.downloads) background(deps_.downloads->cancel());
}
