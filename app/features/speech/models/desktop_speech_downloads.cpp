/*
 * Carries speech model downloads from request to verified result, with one current transfer at a
 * time. download() creates an operation and starts run(), which checks the installation and the
 * storage, transfers through the target's controller and verifies; callers wait on the operation's
 * shared completion. The controllers put the engines behind one interface and mirror their
 * progress, which onProgress() turns into snapshots. Session changes pause and resume the transfer
 * through its control object. publish() drops whatever doesn't come from the current operation, so
 * a replaced or abandoned transfer can't alter the visible state.
 */
#include "desktop_speech_downloads.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/stopwatch.h"
#include "runtime/task_helpers.h"
#include "core/downloads/model_download_manager.h"
#include "features/speech/models/speech_options.h"
#include "runtime/logger.h"
#include "features/speech/engines/nemotron_engine.h"
#include "core/config/platform_init.h"
#include "features/speech/engines/whisper_engine.h"

using namespace std::chrono_literals;

// The result every caller of one transfer awaits; settled once.
struct DesktopSpeechDownloads::Completion {
    // The error is stored before this event is set, so a waiter that wakes up finds it in place.
    AsyncEvent done;
    std::exception_ptr error;
    bool isSettled() const { return done.isSet(); }
    void complete() { done.set(); }
    void fail(std::exception_ptr e) {
        // The first outcome stands: when cancel() has given up waiting and settled the result as
        // cancelled, a later failure of the transfer changes nothing for the callers.
        if (done.isSet()) return;
        error = std::move(e);
        done.set();
    }
};

// The state of one transfer, held by shared pointer in run(), hold(), release() and cancel(), so
// those coroutines can finish with it after the service has let it go.
struct DesktopSpeechDownloads::Operation {
    DesktopSpeechTarget target = DesktopSpeechTarget::None;
    DesktopSpeechTrigger trigger = DesktopSpeechTrigger::Launch;
    bool update = false;
    std::shared_ptr<SpeechModelDownloadControl> control = SpeechModelDownloadControl::create();
    std::shared_ptr<Completion> result = std::make_shared<Completion>();
    // Runs from the request to the end of run(), time spent queued or paused included.
    Stopwatch totalWatch;
    // Starts with the transfer itself; hold() stops it and release() starts it again.
    Stopwatch activeWatch;
    // Tells a transfer that was interrupted from one that was still queued when a session began,
    // which decides between PausedForSession and Queued.
    bool started = false;
    int pauseCount = 0;
    std::optional<double> progress;
};

// ---- controllers ---------------------------------------------------------------------------------

void DesktopSpeechDownloadController::setProgress(const SpeechModelDownloadProgress &progress) {
    // Engines may signal without a visible change; equal values end here and cause no new
    // snapshot.
    if (progress == progress_) return;
    progress_ = progress;
    emit progressChanged();
}

// Awaits the transfer and then removes its progress connections, whether it succeeded or threw.
// Left in place, they would add up, and a second download would report each step twice. The
// controller may be destroyed during the wait, hence the check of self before disconnecting; the
// failure is passed on either way.
QCoro::Task<void> DesktopSpeechDownloadController::track(QCoro::Task<void> transfer, QList<QMetaObject::Connection> watches) {
    QPointer<DesktopSpeechDownloadController> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(transfer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        for (const QMetaObject::Connection &watch : watches) disconnect(watch);
    if (failure) std::rethrow_exception(failure);
}

WhisperLargeSpeechDownloadController::WhisperLargeSpeechDownloadController(
    WhisperEngine *engine, std::unique_ptr<ModelDownloadManager> downloadManager, QObject *parent)
    : DesktopSpeechDownloadController(parent), engine_(engine), downloadManager_(std::move(downloadManager)) {}

WhisperLargeSpeechDownloadController::~WhisperLargeSpeechDownloadController() = default;

QCoro::Task<bool> WhisperLargeSpeechDownloadController::isComplete() {
    if (!engine_) co_return false;
    // While the engine is downloading, the answer would describe a half-written model. The thrown
    // reason makes run() end as Skipped, not Failed.
    if (engine_->isDownloading()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    auto asking = engine_->isLargeModelDownloaded();
    co_return co_await std::move(asking);
}

QCoro::Task<StorageCheckResult> WhisperLargeSpeechDownloadController::checkStorage() {
    const QString name = ModelDownloadManager::kLargeModelFileName;
    auto asking = isComplete();
    const bool installed = co_await std::move(asking);
    const QString directory = downloadManager_->getModelsDirectory();
    co_return StorageChecker::checkAvailableSpace(name, directory, installed);
}

QCoro::Task<void> WhisperLargeSpeechDownloadController::download(std::shared_ptr<SpeechModelDownloadControl> control,
                                                                 bool update) {
    Q_UNUSED(update);
    QPointer<WhisperEngine> engine = engine_;
    // The engine and this controller's own manager can each be busy, so both are asked.
    if (!engine || engine->isDownloading() || downloadManager_->isDownloading())
        throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    // The engine mirrors the manager's fraction; the controller mirrors the engine's.
    auto progressOf = [engine] {
        return SpeechModelDownloadProgress{engine ? std::optional<double>(engine->downloadProgress()) : std::nullopt, false};
    };
    // Replaces the value left by an earlier transfer before the first signal arrives. run() is
    // connected by now and hears of the change.
    setProgress(progressOf());
    const QMetaObject::Connection watch = connect(engine, &SpeechEngine::downloadProgressChanged, this,
                                                  [this, progressOf] { setProgress(progressOf()); });
    // The engine call begins working at once, so the connection above has to exist before it.
    auto tracking = track(engine->downloadLargeModel(control, downloadManager_.get()), {watch});
    co_await std::move(tracking);
}

FluidAudioSpeechDownloadController::FluidAudioSpeechDownloadController(NemotronEngine *engine, QObject *parent)
    : DesktopSpeechDownloadController(parent), engine_(engine) {}

// Translates the engine's flags and status text into a fraction and a verifying mark. An
// indeterminate phase has no fraction. "Complete" counts as verifying in any case, but a text
// beginning with "Compiling" does so only while indeterminate; with a known fraction it is still
// reported as downloading.
SpeechModelDownloadProgress FluidAudioSpeechDownloadController::progressOf(const NemotronEngine &engine) {
    const bool indeterminate = engine.downloadIndeterminate();
    const QString &status = engine.downloadStatusText();
    SpeechModelDownloadProgress p;
    if (!indeterminate) p.fraction = engine.downloadProgress();
    p.verifying = status == QLatin1String("Complete") || (indeterminate && status.startsWith(QLatin1String("Compiling")));
    return p;
}

QCoro::Task<bool> FluidAudioSpeechDownloadController::isComplete() {
    QPointer<NemotronEngine> engine = engine_;
    if (!engine) co_return false;
    if (engine->isDownloading()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    auto asking = engine->isModelDownloaded();
    co_return co_await std::move(asking);
}

QCoro::Task<StorageCheckResult> FluidAudioSpeechDownloadController::checkStorage() {
    QPointer<FluidAudioSpeechDownloadController> self(this);
    QPointer<NemotronEngine> engine = engine_;
    // Without an engine this falls to the multilingual name, which then serves just to label the
    // unknown result below.
    const DesktopSpeechTarget target = engine && engine->engineId() == QLatin1String("nemotron")
                                           ? DesktopSpeechTarget::NemotronEnglish
                                           : DesktopSpeechTarget::NemotronMultilingual;
    const QString name = speech_options::desktopSpeechModelName(target, true);
    auto asking = isComplete();
    const bool installed = co_await std::move(asking);
    // Either object may have gone during the wait, and the directory can't be asked for without
    // the engine.
    if (!self || !engine) co_return StorageCheckResult::unknown(name, installed);
    auto locating = engine->modelDownloadDirectory();
    const QString directory = co_await std::move(locating);
    co_return StorageChecker::checkAvailableSpace(name, directory, installed);
}

QCoro::Task<void> FluidAudioSpeechDownloadController::download(std::shared_ptr<SpeechModelDownloadControl> control,
                                                               bool update) {
    Q_UNUSED(update);
    QPointer<NemotronEngine> engine = engine_;
    if (!engine || engine->isDownloading()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    // The engine sets its status text and indeterminate flag after it signals its progress, so the
    // controller reads them on the next turn of the event loop.
    auto refresh = [this, engine] {
        if (engine) setProgress(progressOf(*engine));
    };
    // Read directly, since the queued refreshes would leave the previous transfer's value standing
    // until the next turn.
    setProgress(progressOf(*engine));
    const QMetaObject::Connection progressWatch =
        connect(engine, &SpeechEngine::downloadProgressChanged, this, refresh, Qt::QueuedConnection);
    const QMetaObject::Connection runningWatch =
        connect(engine, &SpeechEngine::isDownloadingChanged, this, refresh, Qt::QueuedConnection);
    // filesOnly_ is read at this moment, so withFilesOnly() affects downloads begun inside its
    // action and not one already running.
    auto tracking = track(engine->downloadModel(control, filesOnly_), {progressWatch, runningWatch});
    co_await std::move(tracking);
}

// Runs the action with filesOnly_ set and puts the former value back even when it throws.
// Restoring the former value instead of false keeps nested calls right: an inner call finds true
// and leaves true for the outer one. The action is taken by value, so its captures live until its
// task has ended.
QCoro::Task<void> FluidAudioSpeechDownloadController::withFilesOnly(std::function<QCoro::Task<void>()> action) {
    QPointer<FluidAudioSpeechDownloadController> self(this);
    const bool previous = filesOnly_;
    filesOnly_ = true;
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) filesOnly_ = previous;
    if (failure) std::rethrow_exception(failure);
}

// Builds a controller for each target whose engine is present, and none outside macOS. A target
// without an entry isn't refused by download(); its run() fails with the reason Unknown.
DesktopSpeechDownloadControllers createDesktopSpeechDownloadControllers(const DesktopSpeechEngines &engines) {
    DesktopSpeechDownloadControllers controllers;
    if (!PlatformInit::isMacOS()) return controllers;
    if (PlatformInit::isNemotronSupported()) {
        if (NemotronEngine *english = engines.nemotronEnglish)
            controllers[DesktopSpeechTarget::NemotronEnglish] = std::make_shared<FluidAudioSpeechDownloadController>(english);
        if (NemotronEngine *multilingual = engines.nemotronMultilingual)
            controllers[DesktopSpeechTarget::NemotronMultilingual] =
                std::make_shared<FluidAudioSpeechDownloadController>(multilingual);
    }
    if (WhisperEngine *whisper = engines.whisper) {
        controllers[DesktopSpeechTarget::WhisperLarge] =
            std::make_shared<WhisperLargeSpeechDownloadController>(whisper, std::make_unique<ModelDownloadManager>());
    }
    return controllers;
}

// ---- the service ---------------------------------------------------------------------------------

DesktopSpeechDownloads::DesktopSpeechDownloads(DesktopSpeechDownloadControllers controllers, SpeechSessionFlags *session,
                                               QObject *parent)
    : QObject(parent), controllers_(std::move(controllers)), session_(session) {
    if (session) sessionWatcher_ = connect(session, &SpeechSessionFlags::changed, this, [this] { onSessionChanged(); });
}

DesktopSpeechDownloads::~DesktopSpeechDownloads() {
    // Comes first, so that publish() and onProgress() return early if the cancel below still
    // reaches them.
    disposed_ = true;
    disconnect(sessionWatcher_);
    // A transfer still running is told to stop; its run notices the service is gone.
    if (current_) fireAndForget(current_->control->cancel(), QStringLiteral("[DesktopSpeechDownloads] Transfer shutdown failed"),
                                FailureLogLevel::Warning);
}

// True only when the current transfer for this target is waiting because of a session. The
// snapshot is checked as well as the session, since hold() publishes the pause only after the
// control has finished pausing.
bool DesktopSpeechDownloads::heldForSession(DesktopSpeechTarget target) const {
    return current_ && current_->target == target && snapshot_.target == target && sessionBusy() &&
           (snapshot_.state == DesktopSpeechDefaultState::Queued ||
            snapshot_.state == DesktopSpeechDefaultState::PausedForSession);
}

// The completion is taken by value to keep it alive through the wait, and each waiter gets the
// same exception.
QCoro::Task<void> DesktopSpeechDownloads::waitFor(std::shared_ptr<Completion> completion) {
    co_await completion->done;
    if (completion->error) std::rethrow_exception(completion->error);
}

QCoro::Task<void> DesktopSpeechDownloads::download(DesktopSpeechTarget target, DesktopSpeechTrigger trigger, bool update) {
    if (disposed_) throw SpeechModelDownloadCancelled();
    // An abandoned transfer may still be writing, so new requests are refused until its run()
    // ends.
    if (abandoned_) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    if (current_) {
        // A second caller joins only for the same target and update flag. Its trigger isn't
        // compared, and the snapshots keep the one of the first caller.
        if (current_->target != target || current_->update != update)
            throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
        auto joined = waitFor(current_->result);
        co_await std::move(joined);
        co_return;
    }
    auto op = std::make_shared<Operation>();
    op->target = target;
    op->trigger = trigger;
    op->update = update;
    op->totalWatch.start();
    // Must precede publish(), which ignores an operation that isn't current.
    current_ = op;
    // During a session the pause is requested before run() starts, ahead of its first checkpoint.
    if (sessionBusy())
        fireAndForget(op->control->pause(), QStringLiteral("[DesktopSpeechDownloads] Transfer pause failed"),
                      FailureLogLevel::Warning);
    publish(op, DesktopSpeechDefaultState::Queued);
    const auto it = controllers_.find(target);
    std::shared_ptr<DesktopSpeechDownloadController> controller = it == controllers_.end() ? nullptr : it->second;
    // The transfer never throws: it settles op->result.
    fireAndForget(run(QPointer<DesktopSpeechDownloads>(this), op, controller),
                  QStringLiteral("[DesktopSpeechDownloads] Transfer failed"), FailureLogLevel::Warning);
    auto waiting = waitFor(op->result);
    co_await std::move(waiting);
}

// Takes one operation through all its stages and settles its result on each path. The service can
// be destroyed at any await, so it is reached through self alone, while op and controller are held
// by shared pointer until the end.
QCoro::Task<void> DesktopSpeechDownloads::run(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op,
                                              std::shared_ptr<DesktopSpeechDownloadController> controller) {
    QMetaObject::Connection progressWatch;
    std::exception_ptr failure;
    try {
        if (!controller) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Unknown);
        {
            auto step = op->control->checkpoint();
            co_await std::move(step);
        }
        auto asking = controller->isComplete();
        const bool installed = co_await std::move(asking);
        // An installed model with no update requested goes straight to verification: started stays
        // false and Downloading is not published.
        if (!installed || op->update) {
            auto checking = controller->checkStorage();
            const StorageCheckResult storage = co_await std::move(checking);
            // Only a confirmed lack of space stops the transfer; a check that itself failed lets
            // it go on.
            if (!storage.hasEnoughSpace && !storage.checkFailed)
                throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Disk);
            {
                auto step = op->control->checkpoint();
                co_await std::move(step);
            }
            // From here on a session counts as a pause and is published as PausedForSession.
            op->started = true;
            op->activeWatch.start();
            if (self) {
                self->publish(op, DesktopSpeechDefaultState::Downloading);
                // Connected before the transfer begins, so its first progress isn't lost. The
                // service is the context object, so the connection, and with it the raw pointer s,
                // ends with the service.
                progressWatch = connect(controller.get(), &DesktopSpeechDownloadController::progressChanged, self,
                                        [s = self.data(), op, c = controller.get()] { s->onProgress(op, c->progress()); });
            }
            auto transfer = controller->download(op->control, op->update);
            co_await std::move(transfer);
        }
        {
            // A cancel that arrives as the transfer finishes is noticed here, before verification
            // begins.
            auto step = op->control->checkpoint();
            co_await std::move(step);
        }
        if (self) self->publish(op, DesktopSpeechDefaultState::Verifying);
        // A transfer that returned without an error isn't taken as proof; the engine has to
        // confirm that the model is there.
        auto verifying = controller->isComplete();
        if (!co_await std::move(verifying)) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
        {
            auto step = op->control->checkpoint();
            co_await std::move(step);
        }
        op->activeWatch.stop();
        op->progress = 1.0;
        // Published before the result is settled, so callers that wake up already see Done in the
        // snapshot.
        if (self) self->publish(op, DesktopSpeechDefaultState::Done);
        op->result->complete();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        op->activeWatch.stop();
        if (self) {
            if (isSpeechModelDownloadCancel(failure)) {
                self->publish(op, DesktopSpeechDefaultState::Cancelled);
            } else {
                const DesktopSpeechDownloadReason reason = speechModelDownloadReasonOf(failure);
                // Too little space or a busy manager means the download wasn't carried out and
                // gives Skipped. Other reasons, such as a failed verification, give Failed.
                const bool skipped =
                    reason == DesktopSpeechDownloadReason::Disk || reason == DesktopSpeechDownloadReason::ManagerBusy;
                self->publish(op, skipped ? DesktopSpeechDefaultState::Skipped : DesktopSpeechDefaultState::Failed, reason);
            }
        }
        op->result->fail(failure);
    }
    // If the transfer never began, this is an empty connection and the call does nothing.
    QObject::disconnect(progressWatch);
    op->totalWatch.stop();
    if (self) {
        // After a timed-out cancel the operation sits in abandoned_ instead of current_. Clearing
        // that slot is what lets download() accept requests again.
        if (self->current_ == op) self->current_.reset();
        if (self->abandoned_ == op) self->abandoned_.reset();
    }
}

void DesktopSpeechDownloads::onProgress(const std::shared_ptr<Operation> &op, const SpeechModelDownloadProgress &progress) {
    // A late signal during a pause would otherwise replace PausedForSession with Downloading, and
    // one after a cancel would make the transfer look alive.
    if (disposed_ || current_ != op || op->control->isCancelled() || op->control->isPaused()) return;
    op->progress = progress.fraction ? std::optional<double>(std::clamp(*progress.fraction, 0.0, 1.0)) : std::nullopt;
    publish(op, progress.verifying ? DesktopSpeechDefaultState::Verifying : DesktopSpeechDefaultState::Downloading);
}

void DesktopSpeechDownloads::publish(const std::shared_ptr<Operation> &op, DesktopSpeechDefaultState state,
                                     std::optional<DesktopSpeechDownloadReason> reason) {
    // Once cancel() has moved an operation out of current_, its remaining stages run on silently.
    if (disposed_ || current_ != op) return;
    DesktopSpeechDefaultSnapshot next;
    next.target = op->target;
    next.eligibility = DesktopSpeechEligibility::Managed;
    next.trigger = op->trigger;
    next.state = state;
    next.reason = reason;
    next.progress = op->progress;
    next.elapsedMs = op->totalWatch.elapsedMs();
    next.activeMs = op->activeWatch.elapsedMs();
    next.pauseCount = op->pauseCount;
    // Stored before the signal, because listeners read the snapshot from the service.
    snapshot_ = next;
    emit snapshotChanged();
}

// Acts only when the session and the control disagree, so repeated signals with the same busy
// state don't pause twice or raise the pause count again.
void DesktopSpeechDownloads::onSessionChanged() {
    if (!current_ || disposed_ || current_->control->isCancelled()) return;
    const bool busy = sessionBusy();
    if (busy && !current_->control->isPaused()) {
        fireAndForget(hold(QPointer<DesktopSpeechDownloads>(this), current_),
                      QStringLiteral("[DesktopSpeechDownloads] Transfer pause failed"), FailureLogLevel::Warning);
    } else if (!busy && current_->control->isPaused()) {
        fireAndForget(release(QPointer<DesktopSpeechDownloads>(this), current_),
                      QStringLiteral("[DesktopSpeechDownloads] Transfer resume failed"), FailureLogLevel::Warning);
    }
}

QCoro::Task<void> DesktopSpeechDownloads::hold(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op) {
    op->activeWatch.stop();
    // A session that begins while the transfer is queued leaves the count at 0 and the state at
    // Queued; one that begins during the transfer makes it 1 and gives PausedForSession.
    if (op->started) ++op->pauseCount;
    auto pausing = op->control->pause();
    co_await std::move(pausing);
    // The session may have ended while the pause was taking effect. Publishing it then could
    // overwrite what release() has reported.
    if (self && self->sessionBusy() && !op->control->isCancelled())
        self->publish(op, op->started ? DesktopSpeechDefaultState::PausedForSession : DesktopSpeechDefaultState::Queued);
}

QCoro::Task<void> DesktopSpeechDownloads::release(QPointer<DesktopSpeechDownloads> self, std::shared_ptr<Operation> op) {
    op->control->resume();
    try {
        auto waiting = op->control->checkpoint();
        co_await std::move(waiting);
    } catch (const SpeechModelDownloadCancelled &) {
        // run() meets the same cancellation and reports it, so there is nothing to add here.
        co_return;
    } catch (...) {
        logger().w(QStringLiteral("[DesktopSpeechDownloads] Transfer resume failed"), LogError(exceptionText(std::current_exception())));
        co_return;
    }
    // The wait leaves time for a new session, a disposal or another operation, so all are checked
    // again. A transfer that hasn't started is left to run(), which publishes Downloading itself.
    if (!self || self->disposed_ || self->current_ != op || self->sessionBusy() || !op->started) co_return;
    op->activeWatch.start();
    self->publish(op, DesktopSpeechDefaultState::Downloading);
}

// Asks the transfer to stop and waits up to kStopLimit for it to end. With nothing running it
// returns at once. If the transfer ends with an error other than a cancellation, that error
// reaches the caller.
QCoro::Task<void> DesktopSpeechDownloads::cancel() {
    if (!current_) co_return;
    QPointer<DesktopSpeechDownloads> self(this);
    std::shared_ptr<Operation> op = current_;
    SharedTask<void> stop(op->control->cancel());
    // The stop, then the transfer's own end; a cancel counts as success.
    auto both = [](SharedTask<void> stop, std::shared_ptr<Completion> result) -> QCoro::Task<void> {
        co_await stop.get();
        try {
            auto waiting = waitFor(result);
            co_await std::move(waiting);
        } catch (const SpeechModelDownloadCancelled &) {
        }
    };
    SharedTask<void> ending(both(stop, op->result));
    try {
        co_await ending.get(kStopLimit);
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[DesktopSpeechDownloads] Transfer stop exceeded 0:00:05.000000; abandoning it"));
        // The stop goes on in the background, and an error that comes late is logged.
        fireAndForget(ending.get(), QStringLiteral("[DesktopSpeechDownloads] Abandoned transfer stop failed"),
                      FailureLogLevel::Warning);
        // The operation may have ended or been replaced during the wait; only one that is still
        // current is moved aside.
        if (self && self->current_ == op) {
            self->current_.reset();
            self->abandoned_ = op;
        }
        // Releases the callers of download(), who would otherwise wait for as long as the stuck
        // transfer does.
        op->result->fail(std::make_exception_ptr(SpeechModelDownloadCancelled()));
    }
}

QCoro::Task<void> DesktopSpeechDownloads::dispose() {
    // The first call starts the shutdown, and later ones wait for that same task instead of
    // cancelling again.
    if (!disposal_.isValid()) {
        // Set before cancel(), so new requests are turned away as cancelled and no more snapshots
        // go out during the shutdown.
        disposed_ = true;
        disconnect(sessionWatcher_);
        disposal_ = SharedTask<void>(cancel());
    }
    SharedTask<void> disposal = disposal_;
    co_await disposal.get();
}

// Starts the shutdown without waiting for it; an error ends up in the log as a warning.
void DesktopSpeechDownloads::onClose() {
    fireAndForget(dispose(), QStringLiteral("[DesktopSpeechDownloads] Transfer shutdown failed"), FailureLogLevel::Warning);
}
