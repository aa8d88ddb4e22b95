// The embedding service's runtime, leases, embedding, passage fitting and life cycle.
#include "features/attachments/embedding_service.h"

#include "core/config/platform_init.h"
#include "features/assistant/ports.h"
#include "features/attachments/embedding_passage_splitter.h"
#include "features/attachments/embedding_power.h"
#include "features/local_ai/ports.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

using namespace std::chrono_literals;

namespace {

// Keeps an embedding model loaded while leases need it and runs queries, document passages and
// token counts on it. A caller acquires a lease, which may load the model through runLoad,
// prepareProfile and loadWork, and then embeds or fits passages through the admission, which
// decides whether native work may start. Generation counters tie the steps together: unloading,
// stopping, superseding a load or pausing bumps dispatchGeneration_, and work holding an older
// number drops its result after its next await. Coroutines hold the service through a QPointer and
// test it again after suspending. Failures become DocumentEmbeddingFailure values, and resource
// failures pause the service and unload the model.
QString codeOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        return e.code().value_or(QString());
    } catch (...) {
    }
    return {};
}

// Tells an LLMException without a code apart from another exception type, since codeOf returns an
// empty string for both.
bool isLlmException(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Sets wake whether the task succeeds or throws, so a waiter cannot hang on a failed load. The
// error is dropped here; acquire inspects the shared task itself. Both arguments are taken by
// value so that the coroutine frame owns them after the caller has moved on.
QCoro::Task<void> setWhenDone(SharedTask<bool> task, std::shared_ptr<AsyncEvent> wake) {
    try {
        co_await task.get();
    } catch (...) {
    }
    wake->set();
}

}  // namespace

// Maps a native error to the way callers react: inputTooLong concerns this one text, resources
// makes callers pause and unload, and transient covers the rest, including exceptions that are not
// LLMException. For example, local_helper_recovering gives resources, while an unlisted code gives
// transient.
DocumentEmbeddingFailure EmbeddingService::nativeFailure(std::exception_ptr error) {
    if (!isLlmException(error)) return DocumentEmbeddingFailure::transient;
    const QString code = codeOf(error);
    if (code == QLatin1String("context_too_long")) return DocumentEmbeddingFailure::inputTooLong;
    if (code == QLatin1String("local_native_execution_failed") || code == QLatin1String("local_worker_temporarily_unavailable") ||
        code == QLatin1String("local_helper_recovering"))
        return DocumentEmbeddingFailure::resources;
    return DocumentEmbeddingFailure::transient;
}

// Creates the runtime on first use. Cancel and unload paths test runtime_ directly instead of
// calling this, so stopping an idle service does not create a runtime just to cancel it.
std::shared_ptr<EmbeddingRuntime> EmbeddingService::runtime() {
    if (!runtime_) runtime_ = platform_->createRuntime();
    return runtime_;
}

// ---- power

QCoro::Task<bool> EmbeddingService::powerAllowsWork(bool query) {
    QPointer<EmbeddingService> self(this);
    if (!isLive() || !supported()) co_return false;
    if (!power_) {
        power_ = new EmbeddingPower(devicePolicy(), this);
        connect(power_, &EmbeddingPower::changed, this, &EmbeddingService::onPowerChanged);
    }
    // Both the service and the power object can go away while the refresh is awaited, so each is
    // held weakly and tested afterwards.
    QPointer<EmbeddingPower> power = power_;
    QCoro::Task<bool> refreshing = power->refreshForWork();
    const bool indexing = co_await std::move(refreshing);
    if (!self || !self->isLive() || !power) co_return false;
    co_return query ? power->allowsQueries() : indexing;
}

// Synchronous check for use right before native work. It is false until powerAllowsWork has run
// once, because that is where power_ gets created, so callers await that gate first.
bool EmbeddingService::powerPermitsDispatch() const {
    return isLive() && !pausedForResources_ && supported() && power_ && power_->allowsQueries();
}

// Reacts to a power change by interrupting a prepared or loading model when indexing is no longer
// allowed. The runtime is cancelled and loaded_ cleared in that case, but the model is unloaded
// only under memory pressure.
void EmbeddingService::onPowerChanged() {
    if (shutDown_ || !power_) return;
    const bool allows = power_->allowsIndexing();
    // An empty lastAllowsIndexing_ counts as a change, so the first report after start emits
    // readiness whichever way it goes.
    const bool changed = !lastAllowsIndexing_ || *lastAllowsIndexing_ != allows;
    const bool pausedBefore = pausedForResources_;
    lastAllowsIndexing_ = allows;
    if (!allows && ((runtime_ && runtime_->isPrepared()) || loadsInFlight_ > 0)) {
        ++dispatchGeneration_;
        ++interruptionGeneration_;
        loaded_.reset();
        if (runtime_) runtime_->cancel();
        if (power_->memoryPressure()) startUnload(false);
    }
    if (changed || pausedBefore != pausedForResources_) emitReadiness();
}

// ---- leases

QCoro::Task<EmbeddingLeasePtr> EmbeddingService::acquire(std::function<bool()> isCurrent, AcquireOptions options) {
    QPointer<EmbeddingService> self(this);
    const quint64 run = runGeneration_, prof = profileGeneration_;
    // Binds the lease to the run and profile in force now. A stop or a switch to another profile
    // tag bumps one of the two numbers, which makes the lease stale without having to find and
    // notify its holder.
    const auto contextCurrent = [self, run, prof, isCurrent]() {
        return self && self->isLive() && self->runGeneration_ == run && self->profileGeneration_ == prof && (!isCurrent || isCurrent());
    };
    if (!contextCurrent() || pausedForResources_ || unloadFailed_ || options.budget < 1us) co_return EmbeddingLeasePtr();
    cancelIdleTimer();
    auto lease = std::make_shared<EmbeddingLease>();
    // The callbacks stored in the lease capture this raw pointer, because a shared_ptr to the
    // lease inside its own members would be a cycle that keeps it alive forever. The pointer
    // serves just as a key into leases_ and is not dereferenced.
    EmbeddingLease *raw = lease.get();
    lease->isCurrent_ = [self, raw, contextCurrent]() { return self && self->leases_.count(raw) > 0 && contextCurrent(); };
    lease->onRelease_ = [self, raw]() {
        if (!self) return;
        // erase returns 0 when the lease was already released or stopWork cleared the set, so a
        // late or repeated release does not arm the idle timer.
        if (self->leases_.erase(raw) > 0) self->scheduleIdleUnload();
    };
    // Must come before the load starts: lease->isCurrent_ looks for this entry, and runLoad gives
    // up as soon as it reports false. A non-empty set also holds off the idle unload.
    leases_.insert(raw);

    SharedTask<bool> load(runLoad(self, lease, lease->isCurrent_, options.indexing, options.uid, options.onDeferred, options.onNative));
    // Hands the caller the shared load, so it can follow a load that outlasts the budget.
    if (options.retainFlight) options.retainFlight(load);
    // One event with three sources: the load finishing, the caller's invalidation and the budget
    // timer. Whichever comes first ends the wait, and the event is shared so that the later ones
    // can still set it after acquire has returned.
    auto wake = std::make_shared<AsyncEvent>();
    fireAndForget(setWhenDone(load, wake), QStringLiteral("[Embedding] Load watch failed"), FailureLogLevel::Warning);
    if (options.invalidated) options.invalidated->onSet([wake] { wake->set(); });
    auto *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, timer, [wake] { wake->set(); });
    timer->start(options.budget);
    co_await *wake;
    if (self) timer->deleteLater();
    bool loaded = false;
    // A load that is still running or has failed is treated as not loaded. Testing hasFailed first
    // keeps its exception from being rethrown to the caller of acquire.
    if (load.isReady() && !load.hasFailed()) {
        QCoro::Task<bool> value = load.get();
        loaded = co_await std::move(value);
    }
    // A successful load is not enough, since the run, the profile or the caller's own condition
    // may have changed during the wait.
    if (loaded && self && lease->isCurrent()) co_return lease;
    lease->release();
    co_return EmbeddingLeasePtr();
}

// Brings the model up for one lease in a fixed order: power gate, end of a running unload, model
// path, then profile preparation. It checks the lease again between the waits, so an abandoned
// request stops before it starts the next stage. Holding the lease as a parameter keeps it alive
// while the load runs.
QCoro::Task<bool> EmbeddingService::runLoad(QPointer<EmbeddingService> self, std::shared_ptr<EmbeddingLease> lease,
                                            std::function<bool()> leaseCurrent, bool indexing, QString uid,
                                            std::function<void()> onDeferred, std::function<void()> onNative) {
    if (!self) co_return false;
    QCoro::Task<bool> gating = self->powerAllowsWork(!indexing);
    const bool allowed = co_await std::move(gating);
    if (!self || !allowed || !leaseCurrent()) co_return false;
    // Waits for a running unload so that the new load does not overlap it. The outcome of the
    // unload is read from the flags below rather than from its exception.
    if (self->unloading_.isValid() && !self->unloading_.isReady()) {
        SharedTask<void> unloading = self->unloading_;
        try {
            co_await unloading.get();
        } catch (...) {
        }
        if (!self || !leaseCurrent()) co_return false;
    }
    // Checked after the wait because a failed unload sets both flags, although acquire may have
    // found them clear.
    if (self->pausedForResources_ || self->unloadFailed_) co_return false;
    // Without a model path, a model that already serves this user's attachments is looked for
    // first. With an empty uid there is nothing to look up, and the check below ends the load.
    if (self->modelPath_.isEmpty() && !uid.isEmpty()) {
        QCoro::Task<EmbeddingPreparationResult> existing = self->prepareForExistingAttachments(uid);
        co_await std::move(existing);
        if (!self) co_return false;
    }
    const auto profile = self->selectedProfile();
    if (!leaseCurrent() || self->modelPath_.isEmpty() || !profile) co_return false;
    QCoro::Task<EmbeddingPreparationResult> preparing = self->prepareProfile(self->modelPath_, *profile, std::move(onNative));
    const EmbeddingPreparationResult result = co_await std::move(preparing);
    // Deferral is reported only to a holder that still wants the model. It means the admission
    // refused for now, unlike unavailable, where waiting for admission would not help by itself.
    if (result == EmbeddingPreparationResult::deferred && leaseCurrent() && onDeferred) onDeferred();
    co_return result == EmbeddingPreparationResult::ready && leaseCurrent();
}

// ---- preparation

QCoro::Task<EmbeddingPreparationResult> EmbeddingService::prepareProfile(QString modelPath, EmbeddingProfile profile,
                                                                         std::function<void()> onNative) {
    using R = EmbeddingPreparationResult;
    if (!isLive() || pausedForResources_ || unloadFailed_ || downloadState_ == EmbeddingDownloadState::failed) co_return R::unavailable;
    // Read before selected_ is overwritten below; otherwise the tag comparison would never see a
    // change.
    const auto before = selectedProfile();
    const bool tagChanged = !before || before->tag() != profile.tag();
    if (tagChanged) {
        // Makes leases taken under the previous profile stale, since acquire compares this number.
        ++profileGeneration_;
        ++interruptionGeneration_;
        if (downloads_ && downloads_->isDownloading()) downloads_->cancelDownload();
    }
    selected_ = profile;
    modelPath_ = modelPath;
    if (tagChanged) emitReadiness();
    if (isPrepared() && loaded_ && loaded_->tag() == profile.tag()) co_return R::ready;
    // Joining avoids two native loads of one profile. The joining caller's onNative is not called,
    // because the load was started with the first caller's callback.
    if (preparing_.isValid() && !preparing_.isReady() && preparingTag_ == profile.tag()) {
        SharedTask<R> joined = preparing_;
        co_return co_await joined.get();
    }
    // Bumped before the cancel, so the superseded load already counts as stale when its
    // cancellation comes back and cannot mark the service as failed.
    const quint64 generation = ++dispatchGeneration_;
    loaded_.reset();
    if (runtime_) runtime_->cancel();
    QPointer<EmbeddingService> self(this);
    SharedTask<R> running(runPrepare(self, modelPath, profile, generation, std::move(onNative)));
    // Stored before the await below, so that calls arriving during the load can join it and drain
    // can find it.
    preparing_ = running;
    preparingTag_ = profile.tag();
    QCoro::Task<R> waiting = running.get();
    const R result = co_await std::move(waiting);
    // During the wait a preparation for another tag may have replaced this one. Clearing is then
    // left to the newer call, or its running task would be forgotten.
    if (self && self->preparing_.isValid() && self->preparing_.isReady() && self->preparingTag_ == profile.tag()) {
        self->preparing_ = {};
        self->preparingTag_.clear();
        // Covers a load whose lease was released meanwhile: without leases the idle countdown
        // starts here, and with one this call does nothing.
        self->scheduleIdleUnload();
    }
    co_return result;
}

// Runs the load through the admission and sorts the outcome: ready on success, deferred when the
// admission refused but nothing else changed, and unavailable otherwise.
QCoro::Task<EmbeddingPreparationResult> EmbeddingService::runPrepare(QPointer<EmbeddingService> self, QString modelPath,
                                                                     EmbeddingProfile profile, quint64 generation,
                                                                     std::function<void()> onNative) {
    using R = EmbeddingPreparationResult;
    if (!self) co_return R::unavailable;
    // Asks for the query permission rather than the indexing one, so a model can still be loaded
    // for searching when indexing is held back.
    QCoro::Task<bool> gating = self->powerAllowsWork(true);
    const bool allowed = co_await std::move(gating);
    if (!self || !allowed || self->dispatchGeneration_ != generation) co_return R::unavailable;
    // Shared because it is set from two places, the scope's refusal callback and loadWork, and
    // read here after the work has ended.
    auto refused = std::make_shared<bool>(false);
    EmbeddingWorkScope scope;
    scope.onAdmissionRefused = [refused] { *refused = true; };
    // Cancelling also bumps the generation, so a load that completes despite the cancel is
    // discarded by loadWork, and the result below becomes unavailable rather than deferred.
    scope.cancel = [self] {
        if (!self) return;
        ++self->dispatchGeneration_;
        self->loaded_.reset();
        if (self->runtime_) self->runtime_->cancel();
    };
    std::function<QCoro::Task<bool>(std::function<bool()>)> work = [self, modelPath, profile, generation, refused,
                                                                    onNative](std::function<bool()> mayDispatch) {
        return loadWork(self, modelPath, profile, generation, refused, std::move(mayDispatch), onNative);
    };
    // A copy of the shared pointer keeps the admission alive across the await, even if the service
    // is destroyed meanwhile.
    const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
    QCoro::Task<std::optional<bool>> running =
        assistant::runEmbeddingWork<bool>(*admission, std::move(work), kNativeLimit, false, std::move(scope));
    const std::optional<bool> answered = co_await std::move(running);
    // An empty optional compares unequal to true, so no answer and an answer of false both fall
    // through to the checks below.
    if (answered == true) co_return R::ready;
    if (*refused && self && self->powerPermitsDispatch() && self->dispatchGeneration_ == generation) co_return R::deferred;
    co_return R::unavailable;
}

// Performs the native load once admitted. It returns true only if the generation is still the one
// it started with; a load that finishes late leaves loaded_ untouched.
QCoro::Task<bool> EmbeddingService::loadWork(QPointer<EmbeddingService> self, QString modelPath, EmbeddingProfile profile,
                                             quint64 generation, std::shared_ptr<bool> refused, std::function<bool()> mayDispatch,
                                             std::function<void()> onNative) {
    if (!self || !self->powerPermitsDispatch() || self->dispatchGeneration_ != generation) co_return false;
    if (!mayDispatch()) {
        *refused = true;
        co_return false;
    }
    auto runtime = self->runtime();
    // Tells the idle timer and the power handler that a load is running before loaded_ can show
    // it. The native error is stored instead of handled in the catch block, so that the matching
    // decrement happens in one place before the outcome is examined.
    ++self->loadsInFlight_;
    // Passed to the runtime so it can repeat the checks at the point of dispatch, as conditions
    // may have changed since the tests above. A refusal by the admission is recorded in refused,
    // which runPrepare turns into deferred.
    std::function<bool()> dispatch = [self, generation, mayDispatch, refused]() {
        if (!self || !self->powerPermitsDispatch() || self->dispatchGeneration_ != generation) return false;
        if (!mayDispatch()) {
            *refused = true;
            return false;
        }
        return true;
    };
    std::exception_ptr failure;
    if (onNative) onNative();
    try {
        QCoro::Task<void> preparing = runtime->prepare(dispatch, modelPath, profile);
        auto owned = self->ownNative<void>(std::move(preparing));
        co_await std::move(owned);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    --self->loadsInFlight_;
    if (failure) {
        // A failure that belongs to a stopped or superseded load says nothing about the current
        // one, so it must not change the state.
        if (!self->isLive() || self->dispatchGeneration_ != generation) co_return false;
        const QString code = codeOf(failure);
        // Cancellation is an expected end and must not set the failed state, because
        // prepareProfile refuses to load while that state is set.
        if (code == QLatin1String("local_generation_cancelled") || code == QLatin1String("local_initialization_cancelled")) co_return false;
        // Rethrown only to recover the typed exception for the log; a type not derived from
        // std::exception goes unlogged but is still handled below.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Embedding] Model load failed"), LogError(e));
        } catch (...) {
        }
        self->setDownloadState(EmbeddingDownloadState::failed);
        // pauseForResources emits readiness itself, so the other branch does it only for the
        // remaining failures.
        if (nativeFailure(failure) == DocumentEmbeddingFailure::resources) self->pauseForResources();
        else self->emitReadiness();
        co_return false;
    }
    // Conditions may have changed during the native call. Setting loaded_ for an older generation
    // would present a cancelled or replaced model as ready.
    if (!self->powerPermitsDispatch() || self->dispatchGeneration_ != generation) co_return false;
    self->loaded_ = profile;
    if (self->downloadState_ == EmbeddingDownloadState::failed) self->setDownloadState(EmbeddingDownloadState::downloaded);
    self->emitReadiness();
    co_return true;
}

// Stops new leases and loads until the flag is cleared, which retryAfterResourceRecovery does
// after a successful probe. The generations are bumped here as well as in runUnload because
// startUnload does nothing while an earlier unload is still running.
void EmbeddingService::pauseForResources() {
    ++interruptionGeneration_;
    pausedForResources_ = true;
    ++dispatchGeneration_;
    startUnload(false);
    emitReadiness();
}

// ---- unloading

void EmbeddingService::startUnload(bool idle) {
    if (unloading_.isValid() && !unloading_.isReady()) return;
    unloading_ = SharedTask<void>(runUnload(QPointer<EmbeddingService>(this), idle));
}

// Invalidates dispatched work, then lets the admission run the native unload. Success clears
// unloadFailed_ but leaves pausedForResources_ as it is, so unloading alone does not end a
// resource pause.
QCoro::Task<void> EmbeddingService::runUnload(QPointer<EmbeddingService> self, bool idle) {
    if (!self) co_return;
    self->cancelIdleTimer();
    // An idle unload interrupts nobody, so only the other kinds count as an interruption.
    if (!idle) ++self->interruptionGeneration_;
    ++self->dispatchGeneration_;
    self->loaded_.reset();
    if (!self->runtime_) co_return;
    self->runtime_->cancel();
    // The local copy keeps the runtime alive until its unload has finished, even if the service
    // goes first.
    std::shared_ptr<EmbeddingRuntime> runtime = self->runtime_;
    // An ordinary lambda that returns a task, not a coroutine itself, so its captures are read
    // during the call. If the service is gone, the runtime is unloaded directly, because ownNative
    // needs a live service.
    std::function<QCoro::Task<void>()> unload = [self, runtime]() -> QCoro::Task<void> {
        if (!self) return runtime->unload();
        return self->ownNative<void>(runtime->unload());
    };
    try {
        const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
        QCoro::Task<void> releasing = admission->releaseModel(std::move(unload));
        co_await std::move(releasing);
        if (self) self->unloadFailed_ = false;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Embedding] Model unload failed"), LogError(e));
        if (!self) co_return;
        // After a failed unload the state of the old model is unknown, so both flags block further
        // loads and drain reports the failure. The next successful runUnload clears unloadFailed_.
        self->pausedForResources_ = true;
        self->unloadFailed_ = true;
        self->setDownloadState(EmbeddingDownloadState::failed);
        self->emitReadiness();
    }
}

// Resets the pointer as well as stopping the timer, since scheduleIdleUnload takes a non-null
// idleTimer_ to mean that a countdown is running.
void EmbeddingService::cancelIdleTimer() {
    if (idleTimer_) {
        idleTimer_->stop();
        idleTimer_->deleteLater();
    }
    idleTimer_ = nullptr;
}

// Starts the idle countdown if no lease is held. Calling it again while a timer runs neither
// restarts nor extends that timer.
void EmbeddingService::scheduleIdleUnload() {
    if (!isLive() || !leases_.empty() || idleTimer_ || !runtime_) return;
    const quint64 run = runGeneration_;
    idleTimer_ = Clock::instance().createTimer(this);
    idleTimer_->setSingleShot(true);
    connect(idleTimer_, &ClockTimer::timeout, this, [this, run] {
        // Cleared before anything else, so that the reschedule at the end is not turned away by
        // the check for an existing timer.
        if (idleTimer_) idleTimer_->deleteLater();
        idleTimer_ = nullptr;
        // A stop and restart since the timer was armed changes runGeneration_, and a new lease
        // means the model is in use; either one makes this countdown void.
        if (!isLive() || runGeneration_ != run || !leases_.empty()) return;
        // Work can still run without a lease, for example a load whose holder gave up. In that
        // case a full new interval is started instead of unloading underneath it.
        const bool busy = (preparing_.isValid() && !preparing_.isReady()) || !trackedWork_.empty() || loadsInFlight_ > 0;
        if (!busy) startUnload(true);
        else scheduleIdleUnload();
    });
    idleTimer_->start(kIdleUnload);
}

// ---- embedding

QCoro::Task<std::optional<std::vector<float>>> EmbeddingService::embed(QString input, Clock::Duration budget, bool query,
                                                                       std::function<bool()> isCurrent, EmbeddingLeasePtr lease,
                                                                       EmbedOptions options) {
    QPointer<EmbeddingService> self(this);
    if (modelPath_.isEmpty()) co_return std::nullopt;
    if (preparing_.isValid() && !preparing_.isReady() && leases_.empty()) co_return std::nullopt;
    const qint64 started = Clock::instance().monotonicMs();
    const auto remainingBudget = options.remainingBudget;
    // Time left, as the smaller of this call's budget and the caller's own. With a budget of 500
    // ms, 120 ms elapsed and 300 ms left on the caller's side, it yields min(380, 300) = 300 ms.
    // The value can go negative, so users compare it with zero.
    const std::function<Clock::Duration()> remaining = [started, budget, remainingBudget]() {
        Clock::Duration left = budget - std::chrono::milliseconds(Clock::instance().monotonicMs() - started);
        if (remainingBudget) left = std::min(left, remainingBudget());
        return left;
    };
    if (!lease || !lease->isCurrent()) co_return std::nullopt;
    auto invalidatedFlag = std::make_shared<bool>(false);
    if (options.invalidated) options.invalidated->onSet([invalidatedFlag] { *invalidatedFlag = true; });
    // Capturing the lease keeps it alive as long as the work may consult this predicate. It is
    // evaluated afresh on each call, so expiry of the budget also counts as no longer wanted.
    const std::function<bool()> wanted = [lease, isCurrent, remaining, invalidatedFlag]() {
        return !*invalidatedFlag && lease->isCurrent() && (!isCurrent || isCurrent()) && remaining() > Clock::Duration::zero();
    };
    if (!isPrepared() || !wanted()) co_return std::nullopt;
    const quint64 generation = dispatchGeneration_;
    const Clock::Duration limit = remaining();
    if (limit <= Clock::Duration::zero() || !wanted() || !isPrepared() || !powerPermitsDispatch() || dispatchGeneration_ != generation)
        co_return std::nullopt;
    EmbeddingWorkScope scope;
    // Cancels the native call without bumping the generation, unlike the cancel in runPrepare, so
    // abandoning one query does not mark the loaded model as stale.
    scope.cancel = [self] {
        if (self && self->runtime_) self->runtime_->cancel();
    };
    scope.remainingBudget = remaining;
    scope.isCurrent = wanted;
    scope.invalidated = options.invalidated;
    scope.retainFlight = options.retainFlight;
    std::function<QCoro::Task<std::vector<float>>(std::function<bool()>)> work =
        [self, input, generation, wanted, invalidatedFlag, onNative = options.onNative](std::function<bool()> mayDispatch) {
            return queryWork(self, input, generation, wanted, invalidatedFlag, std::move(mayDispatch), onNative);
        };
    const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
    QCoro::Task<std::optional<std::vector<float>>> running =
        assistant::runEmbeddingWork<std::vector<float>>(*admission, std::move(work), limit, query, std::move(scope));
    co_return co_await std::move(running);
}

// Runs the native query embedding. Being stopped is signalled by an exception rather than an empty
// vector, so a returned vector is one that was still wanted when it arrived.
QCoro::Task<std::vector<float>> EmbeddingService::queryWork(QPointer<EmbeddingService> self, QString input, quint64 generation,
                                                            std::function<bool()> wanted, std::shared_ptr<bool> invalidated,
                                                            std::function<bool()> mayDispatch, std::function<void()> onNative) {
    const auto usable = [self, generation, wanted]() {
        return self && wanted() && self->isPrepared() && self->powerPermitsDispatch() && self->dispatchGeneration_ == generation;
    };
    if (!usable()) throw LocalAiStateError("embedding_stopped");
    // The runtime gets the service's own conditions and the admission's in one predicate, so
    // either can prevent the dispatch.
    std::function<bool()> check = [usable, mayDispatch]() { return usable() && mayDispatch(); };
    std::vector<float> vector;
    std::exception_ptr failure;
    if (onNative) onNative();
    try {
        QCoro::Task<std::vector<float>> embedding = self->runtime()->embed(input, check);
        auto owned = self->ownNative<std::vector<float>>(std::move(embedding));
        vector = co_await std::move(owned);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the native failure: once the caller has invalidated the query, an error caused
    // by stopping it must not pause the service for lack of resources.
    if (*invalidated) throw LocalAiStateError("embedding_stopped");
    if (failure) {
        // Only a resource failure of the current generation pauses the service; one from replaced
        // work does not concern the model in use now.
        if (self && self->isLive() && self->dispatchGeneration_ == generation && nativeFailure(failure) == DocumentEmbeddingFailure::resources)
            self->pauseForResources();
        std::rethrow_exception(failure);
    }
    if (!usable()) throw LocalAiStateError("embedding_stopped");
    co_return vector;
}

// Embeds one passage and returns either a quantized vector or the reason for its absence. The
// model must already be prepared with the candidate's profile tag, as vectors from different
// profiles must not be mixed.
QCoro::Task<DocumentEmbeddingResult> EmbeddingService::embedDocument(AttachmentVectorCandidate candidate) {
    QPointer<EmbeddingService> self(this);
    const quint64 generation = dispatchGeneration_;
    const auto selected = selectedProfile();
    if (!isPrepared() || !selected || selected->tag() != candidate.profile.tag())
        co_return DocumentEmbeddingResult{std::nullopt, DocumentEmbeddingFailure::unavailable};
    // Carries the reason out of the admission callbacks and documentWork, which can return nothing
    // but a vector. Most writers set it only while it is empty, so an early deferral is not
    // replaced by the error it leads to.
    auto recorded = std::make_shared<std::optional<DocumentEmbeddingFailure>>();
    // Separates work that reached the native stage from work that did not start, since an empty
    // result means something different in each case.
    auto dispatched = std::make_shared<bool>(false);
    EmbeddingWorkScope scope;
    scope.onAdmissionRefused = [recorded] {
        if (!*recorded) *recorded = DocumentEmbeddingFailure::deferred;
    };
    scope.cancel = [self] {
        if (self && self->runtime_) self->runtime_->cancel();
    };
    std::function<QCoro::Task<std::vector<float>>(std::function<bool()>)> work =
        [self, candidate, generation, recorded, dispatched](std::function<bool()> mayDispatch) {
            return documentWork(self, candidate, generation, recorded, dispatched, std::move(mayDispatch));
        };
    const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
    QCoro::Task<std::optional<std::vector<float>>> running =
        assistant::runEmbeddingWork<std::vector<float>>(*admission, std::move(work), kNativeLimit, false, std::move(scope));
    const std::optional<std::vector<float>> vector = co_await std::move(running);
    // After a stop or a new generation the recorded reason no longer applies, so it is ignored and
    // the service is not paused.
    if (!self || !self->isLive() || self->dispatchGeneration_ != generation)
        co_return DocumentEmbeddingResult{std::nullopt, DocumentEmbeddingFailure::unavailable};
    // Work that was dispatched but produced neither a vector nor a reason, for example because it
    // ran into kNativeLimit, is counted as a resource failure and leads to the pause below.
    if (*dispatched && (!vector || vector->empty()) && !*recorded) *recorded = DocumentEmbeddingFailure::resources;
    if (*recorded == DocumentEmbeddingFailure::resources) self->pauseForResources();
    if (*recorded) co_return DocumentEmbeddingResult{std::nullopt, **recorded};
    if (vector && !vector->empty()) {
        try {
            co_return DocumentEmbeddingResult{QuantizedEmbedding::fromFloat32(candidate.profile, *vector), std::nullopt};
        } catch (const EmbeddingFormatError &) {
            co_return DocumentEmbeddingResult{std::nullopt, DocumentEmbeddingFailure::transient};
        }
    }
    co_return DocumentEmbeddingResult{std::nullopt, DocumentEmbeddingFailure::unavailable};
}

// Native part of embedDocument. Failures come back as an empty vector with the reason in recorded;
// if the gate or generation check fails, recorded stays empty and embedDocument reports
// unavailable.
QCoro::Task<std::vector<float>> EmbeddingService::documentWork(QPointer<EmbeddingService> self, AttachmentVectorCandidate candidate,
                                                               quint64 generation,
                                                               std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded,
                                                               std::shared_ptr<bool> dispatched, std::function<bool()> mayDispatch) {
    if (!self) co_return std::vector<float>();
    // Document work needs the indexing permission, whereas runPrepare settles for the query one.
    QCoro::Task<bool> gating = self->powerAllowsWork(false);
    const bool allowed = co_await std::move(gating);
    if (!self || !allowed || !self->isPrepared() || self->dispatchGeneration_ != generation) co_return std::vector<float>();
    if (!mayDispatch()) {
        *recorded = DocumentEmbeddingFailure::deferred;
        co_return std::vector<float>();
    }
    *dispatched = true;
    // Records a deferral only when the admission refuses. A changed generation leaves recorded
    // empty, since embedDocument detects that case itself.
    std::function<bool()> check = [self, generation, mayDispatch, recorded]() {
        if (!self || !self->isPrepared() || self->dispatchGeneration_ != generation) return false;
        if (!mayDispatch()) {
            if (!*recorded) *recorded = DocumentEmbeddingFailure::deferred;
            return false;
        }
        return true;
    };
    const QString input = candidate.profile.documentInput(candidate.displayName, candidate.chunk.text);
    try {
        QCoro::Task<std::vector<float>> embedding = self->runtime()->embed(input, check);
        auto owned = self->ownNative<std::vector<float>>(std::move(embedding));
        std::vector<float> vector = co_await std::move(owned);
        co_return vector;
    } catch (...) {
        // If the check above already recorded a deferral, an exception thrown as its consequence
        // must not turn it into a native failure.
        if (!*recorded) *recorded = nativeFailure(std::current_exception());
    }
    co_return std::vector<float>();
}

// ---- passage fitting

QCoro::Task<DocumentPassageFit> EmbeddingService::fitDocument(AttachmentVectorCandidate candidate, EmbeddingLeasePtr lease) {
    QPointer<EmbeddingService> self(this);
    const quint64 generation = dispatchGeneration_;
    const QString tag = candidate.profile.tag();
    // Ties the whole fit to one loaded model. It takes many counts with awaits between them, and
    // counts from two different profiles could not be combined into one split.
    const std::function<bool()> current = [self, lease, generation, tag]() {
        if (!self || !lease || !lease->isCurrent() || !self->isPrepared() || self->dispatchGeneration_ != generation) return false;
        const auto selected = self->selectedProfile();
        return selected && selected->tag() == tag;
    };
    if (!current()) co_return DocumentPassageFit{std::nullopt, DocumentEmbeddingFailure::unavailable};
    auto recorded = std::make_shared<std::optional<DocumentEmbeddingFailure>>();
    EmbeddingPassageSplitter::CountTokens count = [self, current, recorded](QString input) -> QCoro::Task<int64_t> {
        if (!self) throw PassageFitException(PassageFitFailure::cancelled);
        return self->countForFit(std::move(input), current, recorded);
    };
    std::optional<DocumentEmbeddingFailure> failure;
    try {
        QCoro::Task<std::vector<EmbeddingPassagePiece>> fitting =
            EmbeddingPassageSplitter::fit(candidate.chunk.text, candidate.displayName, candidate.profile, count, current);
        const std::vector<EmbeddingPassagePiece> pieces = co_await std::move(fitting);
        QStringList texts;
        for (const auto &piece : pieces) texts << piece.text;
        co_return DocumentPassageFit{texts, std::nullopt};
    } catch (const PassageFitException &e) {
        // The recorded reason comes first because countForFit throws invalidCount for several
        // causes. A refused admission, for example, records deferred and throws invalidCount;
        // without this test it would be reported as transient.
        if (*recorded) failure = **recorded;
        else if (e.failure() == PassageFitFailure::unfitTitle) failure = DocumentEmbeddingFailure::unfitTitle;
        else if (e.failure() == PassageFitFailure::cancelled) failure = DocumentEmbeddingFailure::unavailable;
        else failure = DocumentEmbeddingFailure::transient;
    } catch (...) {
        failure = *recorded ? **recorded : nativeFailure(std::current_exception());
    }
    if (failure == DocumentEmbeddingFailure::resources && self) self->pauseForResources();
    co_return DocumentPassageFit{std::nullopt, failure};
}

// Takes one token count through the admission, so other work can be considered between the counts
// of a long passage. Without a usable number it throws, because the splitter has no other way to
// learn that counting failed.
QCoro::Task<int64_t> EmbeddingService::countForFit(QString input, std::function<bool()> current,
                                                   std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded) {
    QPointer<EmbeddingService> self(this);
    auto dispatched = std::make_shared<bool>(false);
    EmbeddingWorkScope scope;
    scope.onAdmissionRefused = [recorded] {
        if (!*recorded) *recorded = DocumentEmbeddingFailure::deferred;
    };
    scope.cancel = [self] {
        if (self && self->runtime_) self->runtime_->cancel();
    };
    std::function<QCoro::Task<int64_t>(std::function<bool()>)> work = [self, input, current, recorded,
                                                                       dispatched](std::function<bool()> mayDispatch) {
        return countWork(self, input, current, recorded, dispatched, std::move(mayDispatch));
    };
    const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
    QCoro::Task<std::optional<int64_t>> running =
        assistant::runEmbeddingWork<int64_t>(*admission, std::move(work), kNativeLimit, false, std::move(scope));
    const std::optional<int64_t> count = co_await std::move(running);
    if (*dispatched && !count && !*recorded) *recorded = DocumentEmbeddingFailure::resources;
    // recorded is tested as well as count, because countWork returns 0 after a deferral and that 0
    // must not pass for a real token count.
    if (!*recorded && count) co_return *count;
    throw PassageFitException(PassageFitFailure::invalidCount);
}

// Native part of countForFit. Errors from the runtime are not caught here, unlike in documentWork.
QCoro::Task<int64_t> EmbeddingService::countWork(QPointer<EmbeddingService> self, QString input, std::function<bool()> current,
                                                 std::shared_ptr<std::optional<DocumentEmbeddingFailure>> recorded,
                                                 std::shared_ptr<bool> dispatched, std::function<bool()> mayDispatch) {
    if (!self) co_return 0;
    QCoro::Task<bool> gating = self->powerAllowsWork(false);
    const bool allowed = co_await std::move(gating);
    // The await above may have outlasted the lease or the model, so the fit's own condition is
    // checked along with power and admission.
    if (!self || !allowed || !current() || !mayDispatch()) {
        if (!*recorded) *recorded = DocumentEmbeddingFailure::deferred;
        co_return 0;
    }
    *dispatched = true;
    std::function<bool()> check = [current, mayDispatch]() { return current() && mayDispatch(); };
    QCoro::Task<int64_t> counting = self->runtime()->countTokens(input, check);
    auto owned = self->ownNative<int64_t>(std::move(counting));
    co_return co_await std::move(owned);
}

// ---- life cycle

void EmbeddingService::resumeForRun(std::function<bool()> isCurrent) {
    if (runStarted_ && !stopped_) stopWork();
    runStarted_ = true;
    runIsCurrent_ = std::move(isCurrent);
    ++runPredicateSerial_;
    stopped_ = false;
}

// Ends the current run: leases and dispatched work become stale, downloads are cancelled and an
// unload begins. It returns without waiting for the native side; use drain for that.
void EmbeddingService::stopWork() {
    cancelIdleTimer();
    // Clearing the set makes outstanding leases report not current, since they look themselves up
    // in it, and their later release has no effect.
    leases_.clear();
    stopped_ = true;
    ++runGeneration_;
    ++interruptionGeneration_;
    emitCoverage();
    ++dispatchGeneration_;
    loaded_.reset();
    cancelDownload();
    if (runtime_) {
        runtime_->cancel();
        startUnload(false);
    }
}

// Waits until tracked work, unloading, preparation and acquisition have settled. Finishing one can
// start another, so it repeats until a pass finds nothing left. Errors of single tasks are
// ignored; only a failed unload is thrown at the end.
QCoro::Task<void> EmbeddingService::drain() {
    QPointer<EmbeddingService> self(this);
    for (;;) {
        if (!self) co_return;
        // Copied out first because trackedWork_ may change while the tasks are awaited, which
        // would invalidate the iteration.
        std::vector<SharedTask<void>> waits;
        for (const auto &[serial, task] : self->trackedWork_) waits.push_back(task);
        const bool unloading = self->unloading_.isValid() && !self->unloading_.isReady();
        const bool preparing = self->preparing_.isValid() && !self->preparing_.isReady();
        const bool acquiring = bool(self->acquisition_);
        if (waits.empty() && !unloading && !preparing && !acquiring) break;
        for (const auto &task : waits) {
            try {
                co_await task.get();
            } catch (...) {
            }
        }
        if (!self) co_return;
        if (unloading) {
            SharedTask<void> u = self->unloading_;
            try {
                co_await u.get();
            } catch (...) {
            }
        }
        if (!self) co_return;
        // Looked up again because prepareProfile may have cleared preparing_ during the waits
        // above.
        if (preparing && self->preparing_.isValid()) {
            SharedTask<EmbeddingPreparationResult> p = self->preparing_;
            try {
                co_await p.get();
            } catch (...) {
            }
        }
        if (!self) co_return;
        if (self->acquisition_) {
            SharedTask<EmbeddingPreparationResult> r = self->acquisition_->result;
            try {
                co_await r.get();
            } catch (...) {
            }
        }
        // The other waits depend on what was found; this one happens on each pass that found
        // something, giving finished tasks a chance to clear their entries before the next look.
        co_await Clock::instance().sleep(0ms);
    }
    if (self && self->unloadFailed_) throw LocalAiStateError("embedding_settlement_incomplete");
}

// Tries to end a resource pause. It requires indexing permission, lets old work settle, repeats a
// failed unload and asks the admission with an empty probe before clearing the flag. Loading the
// model is left to the next lease.
QCoro::Task<bool> EmbeddingService::retryAfterResourceRecovery() {
    QPointer<EmbeddingService> self(this);
    const auto fail = [self]() {
        if (self && self->isLive()) {
            self->setDownloadState(EmbeddingDownloadState::failed);
            self->emitReadiness();
        }
        return false;
    };
    if (!isLive()) co_return false;
    QCoro::Task<bool> gating = powerAllowsWork(false);
    if (!co_await std::move(gating)) co_return fail();
    if (!self) co_return false;
    bool drained = true;
    try {
        QCoro::Task<void> draining = drain();
        co_await std::move(draining);
    } catch (...) {
        drained = false;
    }
    if (!self) co_return false;
    // drain throws when the last unload failed, so the unload is run once more. It is called
    // directly rather than through startUnload so that its result can be awaited here.
    if (!drained) {
        QCoro::Task<void> unloading = runUnload(self, false);
        co_await std::move(unloading);
        if (!self || self->unloadFailed_) co_return fail();
    }
    if (!self->isLive()) co_return false;
    // Does no native work: it only finds out whether the admission lets embedding in within two
    // seconds. It captures nothing, so the coroutine does not depend on the lambda object staying
    // alive.
    std::function<QCoro::Task<bool>(std::function<bool()>)> probe = [](std::function<bool()>) -> QCoro::Task<bool> { co_return true; };
    const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = self->admission_;
    QCoro::Task<std::optional<bool>> admitted =
        assistant::runEmbeddingWork<bool>(*admission, std::move(probe), 2s, false, EmbeddingWorkScope{});
    const std::optional<bool> admittedNow = co_await std::move(admitted);
    if (!self || admittedNow != true || !self->isLive()) co_return fail();
    // Read again because the power state may have changed during the drain and the probe.
    if (self->power_ && self->power_->allowsIndexing()) {
        self->pausedForResources_ = false;
        // The failed state has to go as well, as prepareProfile refuses to load while it is set.
        if (self->downloadState_ == EmbeddingDownloadState::failed) self->setDownloadState(EmbeddingDownloadState::idle);
        self->emitReadiness();
        co_return true;
    }
    co_return fail();
}

// Starts the unload without waiting for it to end.
QCoro::Task<void> EmbeddingService::releaseForCapture() {
    // Capture-time embedding is supported wherever on-device embedding is: the model stays loaded
    // and the admission refuses embedding while capture holds the speech resources.
    if (!PlatformInit::isCaptureTimeEmbeddingSupported() && runtime_) startUnload(false);
    // Makes this function a coroutine, so a finished task is returned even though nothing is
    // awaited.
    co_return;
}

// Waits up to 60 seconds for the unload, joining one already running. Unlike resetUserData it lets
// errors through, so the caller learns that the model may still be in memory.
QCoro::Task<void> EmbeddingService::releaseForImport() {
    QPointer<EmbeddingService> self(this);
    startUnload(false);
    SharedTask<void> unloading = unloading_;
    QCoro::Task<void> waiting = unloading.get(60s);
    co_await std::move(waiting);
    if (self && self->unloadFailed_) throw LocalAiStateError("embedding_settlement_incomplete");
}

QCoro::Task<void> EmbeddingService::resetUserData() {
    // Taken before stopWork, so the acquisition that was running on entry is the one marked below,
    // whatever stopWork leaves in acquisition_.
    auto current = acquisition_;
    stopWork();
    if (current && !current->cancelled) {
        current->cancelled = true;
        if (downloads_ && downloads_->isDownloading()) downloads_->cancelDownload();
        if (!shutDown_) setDownloadState(EmbeddingDownloadState::idle);
    }
    if (unloading_.isValid() && !unloading_.isReady()) {
        SharedTask<void> unloading = unloading_;
        try {
            // The wait is limited to two seconds and its errors are dropped, so a slow or failing
            // unload does not block the reset.
            co_await unloading.get(2s);
        } catch (...) {
        }
    }
}

// Brings network, power and readiness up to date after a return to the foreground. Network state
// is refreshed in the background, and only if it was being watched already.
void EmbeddingService::applicationResumed() {
    if (shutDown_) return;
    if (networkWatchStarted_)
        fireAndForget(refreshNetworkSnapshot(), QStringLiteral("[Embedding] Network refresh failed"), FailureLogLevel::Warning);
    if (power_) power_->didChangeAppLifecycleState(true);
    if (isLive()) emitReadiness();
}

// Before the first powerAllowsWork call there is no power object, and the signal is ignored.
// Unloading, if needed, follows from onPowerChanged.
void EmbeddingService::didHaveMemoryPressure() {
    if (power_) power_->didHaveMemoryPressure();
}

// Can be called repeatedly: the first call does the work and later ones await the same task. Flags
// and generations are changed synchronously before the first wait, so running coroutines find
// themselves stale as soon as they resume.
QCoro::Task<void> EmbeddingService::shutdown() {
    QPointer<EmbeddingService> self(this);
    if (!shutdown_.isValid()) {
        shutDown_ = true;
        cancelIdleTimer();
        leases_.clear();
        ++interruptionGeneration_;
        ++dispatchGeneration_;
        loaded_.reset();
        if (runtime_) runtime_->cancel();
        // The service pointer is passed as a parameter because a coroutine copies its parameters
        // into its frame, while captures would live in this temporary lambda, which is gone before
        // the task ends.
        shutdown_ = SharedTask<void>([](QPointer<EmbeddingService> s) -> QCoro::Task<void> {
            if (!s) co_return;
            if (s->acquisition_) s->acquisition_->cancelled = true;
            if (s->downloads_ && s->downloads_->isDownloading()) s->downloads_->cancelDownload();
            // Copied before the first wait, so the transfer can still be awaited at the end
            // whatever happens to the member meanwhile.
            SharedTask<std::optional<QString>> transfer = s->transfer_;
            QObject::disconnect(s->deviceEvents_);
            if (s->power_) s->power_->dispose();
            // A running unload is allowed to end before the runtime is shut down, so the two do
            // not overlap.
            if (s->unloading_.isValid()) {
                SharedTask<void> u = s->unloading_;
                try {
                    co_await u.get();
                } catch (...) {
                }
            }
            if (!s) co_return;
            if (auto runtime = s->runtime_) {
                try {
                    QCoro::Task<void> stopping = runtime->shutdown();
                    co_await std::move(stopping);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("[Embedding] Runtime shutdown failed"), LogError(e));
                }
            }
            if (!s) co_return;
            // Awaited after the runtime shutdown, when native calls that were still open have been
            // told to stop. Waiting for them first could take as long as those calls run.
            std::vector<SharedTask<void>> waits;
            for (const auto &[serial, task] : s->trackedWork_) waits.push_back(task);
            for (const auto &task : waits) {
                try {
                    co_await task.get();
                } catch (...) {
                }
            }
            if (transfer.isValid()) {
                try {
                    co_await transfer.get();
                } catch (...) {
                }
            }
            if (s && s->removal_.isValid()) {
                SharedTask<void> removal = s->removal_;
                try {
                    co_await removal.get();
                } catch (...) {
                }
            }
        }(self));
    }
    // The local copy keeps the shared task valid during the await, even if the service is
    // destroyed before it completes.
    SharedTask<void> running = shutdown_;
    co_await running.get();
}
