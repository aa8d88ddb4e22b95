/*
 * Runs text generation, streaming, embedding work, runtime probes and a device self-test against
 * one local engine, behind an admission coordinator whose leases are given back when the work
 * ends. A request is admitted, makes sure the selected model is loaded, generates, releases its
 * lease and, unless a hold is in place, lets the engine be unloaded once idle. Two counters reveal
 * stale work after a suspension: cancelling raises epoch_, and starting a teardown raises
 * initGeneration_. Loading and teardown are shared tasks, so concurrent callers join the one in
 * flight. A model source and an engine factory must be set before a load can succeed.
 */
#include "features/local_ai/local_llm_dispatch.h"

#include <map>

#include "runtime/task_helpers.h"
#include "features/local_ai/local_ai_admission_coordinator.h"
#include "features/local_ai/local_embedding_call.h"
#include "features/local_ai/local_llm_catalog.h"
#include "core/ai/local_llm_readiness.h"
#include "core/config/custom_model_entry.h"
#include "core/config/platform_init.h"
#include "features/local_ai/llama_engine_native.h"
#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"
#include "core/config/settings.h"

namespace {

using namespace std::chrono_literals;

// The code string matters as much as the text: measureSelfTest turns it into a cancelled outcome,
// and releaseEmbeddingModel uses it to decide whether to start again.
LLMException dispatchCancelled() {
    return LLMException(QStringLiteral("Local AI request was cancelled by lifecycle cleanup"), false, QStringLiteral("local_generation_cancelled"));
}

// This has its own code, so a load stopped by a teardown can be told from a cancelled request.
// releaseEmbeddingModel accepts either one as a cancellation.
LLMException initializationCancelled() {
    return LLMException(QStringLiteral("Local AI initialization was cancelled by lifecycle cleanup"), false,
                        QStringLiteral("local_initialization_cancelled"));
}

// A fixed selection: no probe, ready whenever a file is named.
class FixedModelSource final : public LocalModelSource {
public:
    // The function is called afresh for each question, so the answers follow whatever it returns
    // at that moment. It must not be empty, which setModelSelection ensures before building this
    // object.
    explicit FixedModelSource(std::function<std::optional<LocalModelSelection>()> selection) : selection_(std::move(selection)) {}
    QString selectedModel() const override {
        const auto s = selection_();
        return s ? s->name : QString();
    }
    std::optional<QString> modelPath() const override {
        const auto s = selection_();
        return s ? std::optional<QString>(s->path) : std::nullopt;
    }
    QCoro::Task<bool> ensureRuntimeProbed(std::shared_ptr<LocalAiAdmissionLease>) override { co_return true; }
    QCoro::Task<LocalLlmReadiness> assertReady() override {
        co_return selection_() ? LocalLlmReadiness::ready() : LocalLlmReadiness::notReady(LocalLlmReadinessReason::notDownloaded);
    }
    QCoro::Task<void> requireReady() override {
        // The exception reaches whoever awaits the task; initialize catches this type to log the
        // reason before passing it on.
        if (!selection_()) throw LocalLlmNotReadyException(LocalLlmReadiness::notReady(LocalLlmReadinessReason::notDownloaded));
        co_return;
    }

private:
    std::function<std::optional<LocalModelSelection>()> selection_;
};

}  // namespace

LocalLlmDispatch::LocalLlmDispatch() = default;
LocalLlmDispatch::~LocalLlmDispatch() = default;

LocalLlmDispatch &LocalLlmDispatch::instance() {
    static LocalLlmDispatch dispatch;
    return dispatch;
}

// The coordinator is made on first use, so after reset has dropped it the next call gets a fresh
// one.
LocalAiAdmissionCoordinator &LocalLlmDispatch::admission() {
    if (!admission_) admission_ = std::make_unique<LocalAiAdmissionCoordinator>();
    return *admission_;
}

// The source is not owned: whoever sets it must clear it before it is destroyed. source_ is moved
// off the fixed source before that object is freed.
void LocalLlmDispatch::setModelSource(LocalModelSource *source) {
    source_ = source;
    fixedSource_.reset();
}

void LocalLlmDispatch::clearModelSource(LocalModelSource *source) {
    // The comparison keeps a source that is closing late from unsetting the one that has since
    // replaced it.
    if (source_ == source) source_ = nullptr;
}

// An empty function leaves no source at all, including one set earlier through setModelSource.
// Otherwise the wrapper is owned here and source_ points into it.
void LocalLlmDispatch::setModelSelection(std::function<std::optional<LocalModelSelection>()> selection) {
    fixedSource_ = selection ? std::make_unique<FixedModelSource>(std::move(selection)) : nullptr;
    source_ = fixedSource_.get();
}

QCoro::Task<LocalLlmReadiness> LocalLlmDispatch::sourceReadiness() {
    if (!source_) co_return LocalLlmReadiness::notReady(LocalLlmReadinessReason::platformUnsupported);
    const LocalLlmReadiness readiness = co_await source_->assertReady();
    co_return readiness;
}

void LocalLlmDispatch::reset() {
    // Cancelling comes first because it needs the engine and the coordinator that the following
    // lines drop.
    cancelLocalGeneration();
    engine_.reset();
    init_ = {};
    disposeCycle_ = {};
    lastNGpuLayers_ = -1;
    bursts_ = 0;
    sessionHoldsLocalEngine = false;
    // Waiters of the old coordinator end as invalidated.
    admission_.reset();
    epoch_ = 0;
    engineFactory_ = nullptr;
    source_ = nullptr;
    fixedSource_.reset();
    loadProgress_.reset();
    selfTestRunning_ = false;
    speechResourcesProbe_ = nullptr;
    selfTestCancelRequested_ = false;
    // The member is emptied before the event is set, so a waiter that resumes at once does not
    // find the old event still stored.
    if (auto settled = std::exchange(selfTestSettled_, nullptr)) settled->set();
}

// Maps an intent to the name of its JSON schema: "reference_pick" gives "referencePick". An intent
// that is not listed gives nothing, and generation then runs without a schema.
std::optional<QString> LocalLlmDispatch::localJsonSchemaForIntent(const QString &intent) {
    static const std::map<QString, QString> schemas{
        {"reference_pick", "referencePick"},
        {"reference_rewrite", "referenceRewrite"},
        {"transcript_cleanup", "transcriptCleanup"},
        {"speaker_identification", "speakerIdentification"},
        {"feedback_analysis", "feedbackAnalysis"},
        {"feedback_evaluation", "feedbackEvaluation"},
        {"summary", "summary"},
        {"topic_overview", "topicOverview"},
        {"highlight_analysis", "highlightAnalysis"},
    };
    if (auto it = schemas.find(intent); it != schemas.end()) return it->second;
    return std::nullopt;
}

// The cap depends on the layer count recorded by the last load. With -1 recorded, a request for
// 10000 tokens becomes 8192 and one for 3000 stays 3000; a positive count would cap at 4096.
int LocalLlmDispatch::resolveLocalMaxTokens(int requested) const { return std::min(requested, lastNGpuLayers_ > 0 ? 4096 : 8192); }

// A dispatch notes epoch_ when it starts and calls this after suspensions. If it began at 7 and a
// cancellation raised the counter to 8, it ends here with an exception.
void LocalLlmDispatch::requireCurrentEpoch(quint64 epoch) const {
    if (epoch != epoch_) throw dispatchCancelled();
}

void LocalLlmDispatch::requireCurrentInitGeneration(quint64 generation) const {
    if (generation != initGeneration_) throw initializationCancelled();
}

void LocalLlmDispatch::invalidateQueuedLocalDispatches() {
    ++epoch_;
    // The coordinator is given the number after the increment, so that admissions queued under an
    // older one can be told apart and ended.
    admission().invalidateQueued(int64_t(epoch_));
}

// Stops queued and running generation but does not unload the engine itself. A standard exception
// from the engine's cancel is logged and goes no further, so callers such as reset carry on.
void LocalLlmDispatch::cancelLocalGeneration() {
    invalidateQueuedLocalDispatches();
    // Cancelling resumes the running generation at once, and its end may unload the engine: keep
    // it alive through the call.
    if (std::shared_ptr<LocalGenerationEngine> engine = engine_) {
        try {
            engine->cancel();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[LLMService] cancelLocalGeneration failed"), LogError(e));
        }
    }
}

// ---- admission

QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> LocalLlmDispatch::admitFor(QString intent, quint64 epoch) {
    std::shared_ptr<LocalAiAdmissionLease> lease;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted = admission().admit(intent, int64_t(epoch));
        lease = co_await std::move(admitted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancellation meanwhile wins over whatever refused the admission.
        requireCurrentEpoch(epoch);
        std::rethrow_exception(failure);
    }
    // A lease granted just after a cancellation is still returned. send and stream test the epoch
    // inside their try block, so finishDispatch gives it back.
    co_return lease;
}

// The lease must be released before the unload is started, because the unload waits for the
// coordinator to become idle. While a session or burst holds the engine it stays loaded for the
// next request.
void LocalLlmDispatch::finishDispatch(const std::shared_ptr<LocalAiAdmissionLease> &lease) {
    if (lease) lease->release();
    if (!held()) fireAndForget(runDisposeAfterIdle(), QStringLiteral("[LLMService] Local dispose after idle work failed"));
}

bool LocalLlmDispatch::isLocalNativeAdmissionHeld(const std::shared_ptr<LocalAiAdmissionLease> &lease) const {
    // This reads admission_ directly and not through admission(), so asking creates no
    // coordinator. Without one, or with a null lease, the answer is false.
    return lease && admission_ && admission_->activeLease() == lease && !lease->isReleased() && !lease->isReleaseRequested();
}

void LocalLlmDispatch::retainLocalNativeProbeUntil(SharedTask<QVariantMap> pending, const std::shared_ptr<LocalAiAdmissionLease> &lease) {
    // Without the active admission there is nothing to keep busy, so the caller gets a state error
    // and the pending probe is not attached.
    if (!isLocalNativeAdmissionHeld(lease)) throw LocalAiStateError("local_native_probe_without_admission");
    lease->retainNativeUntil(std::move(pending));
}

QCoro::Task<bool> LocalLlmDispatch::runLocalRuntimeProbe(RuntimeProbe probe, std::shared_ptr<LocalAiAdmissionLease> heldLease) {
    // A caller that already holds the admission, such as a load, runs the probe under its own
    // lease. Asking for a second admission would make it wait for itself.
    if (isLocalNativeAdmissionHeld(heldLease)) {
        // A lease carries the epoch it was admitted with, so one from before a cancellation is
        // refused even though it is still active.
        if (quint64(heldLease->generation()) != epoch_) throw dispatchCancelled();
        QCoro::Task<bool> direct = probe(heldLease);
        const bool eligible = co_await std::move(direct);
        co_return eligible;
    }
    if (disposeCycle_.isValid() && !disposeCycle_.isReady()) {
        SharedTask<void> cycle = disposeCycle_;
        try {
            // The wait is just for the teardown to be over. Its failure belongs to those who asked
            // for it, so it is dropped here.
            co_await cycle.get();
        } catch (...) {
        }
    }
    // The epoch is read after the wait, so a cancellation that came during the teardown does not
    // count against this probe.
    const quint64 epoch = epoch_;
    QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted = admission().admit(QStringLiteral("runtime_probe"), int64_t(epoch));
    std::shared_ptr<LocalAiAdmissionLease> lease = co_await std::move(admitted);
    // Time may have passed in the queue, so both conditions are tested again. The lease goes back
    // before the throw, or the coordinator would stay occupied.
    if (epoch != epoch_ || (disposeCycle_.isValid() && !disposeCycle_.isReady())) {
        lease->release();
        throw LLMException::local(QStringLiteral("local_generation_cancelled"));
    }
    bool eligible = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> probing = probe(lease);
        eligible = co_await std::move(probing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Storing the exception lets a single release serve both outcomes, before the answer or the
    // failure reaches the caller.
    lease->release();
    if (failure) std::rethrow_exception(failure);
    co_return eligible;
}

// ---- loading

QCoro::Task<void> LocalLlmDispatch::ensureInitialized(quint64 epoch, std::shared_ptr<LocalAiAdmissionLease> lease) {
    std::exception_ptr failure;
    try {
        LlamaEngine::requireProcessReady();
        const bool disposing = disposeCycle_.isValid() && !disposeCycle_.isReady();
        const QString selected = source_ ? source_->selectedModel() : QString();
        // This shortcut needs a ready engine whose model name equals a non-empty selection, and no
        // teardown in progress. It skips the epoch test at the end, so send and stream make that
        // test themselves afterwards.
        if (!disposing && engine_ && engine_->isReady() && !selected.isEmpty() && engine_->modelName() == selected) co_return;
        // A load already in flight is joined, so two requests do not load the model twice. The
        // lease used for loading is then that of the request which started it.
        SharedTask<void> running = init_;
        if (!init_.isValid() || init_.isReady()) {
            // The number tells operations apart: if the bookkeeping of operation 5 wakes after
            // operation 6 has begun, 5 no longer equals 6 and init_ is left alone.
            const quint64 operation = ++initOperation_;
            init_ = SharedTask<void>(initialize(lease));
            running = init_;  // taken first: the bookkeeping below may clear init_ at once
            SharedTask<void> started = init_;
            // Only the latest operation clears the shared initialisation once it ends.
            fireAndForget(
                [this, started, operation]() -> QCoro::Task<void> {
                    try {
                        co_await started.get();
                    } catch (...) {
                    }
                    if (operation == initOperation_) init_ = {};
                },
                QStringLiteral("[LLMService] Local init bookkeeping failed"));
        }
        // The local handle is awaited because the member may be cleared or replaced during the
        // wait.
        co_await running.get();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The log line is built from codes and type names, not from the exception's text. A
        // refused platform gives "code=local_platform_unsupported", and an exception of another
        // kind gives "code=non_llm".
        QString code = QStringLiteral("non_llm");
        std::optional<NativeLoadFailure> load;
        try {
            std::rethrow_exception(failure);
        } catch (const LLMException &e) {
            code = e.code().value_or(QStringLiteral("non_llm"));
            load = e.nativeLoadFailure();
        } catch (...) {
        }
        QString line = QStringLiteral("[LLMService] Local init failed (code=") + code;
        if (load) {
            line += QStringLiteral(", reason=") + load->reason;
            if (!load->exceptionType.isEmpty()) line += QStringLiteral(", exception_type=") + load->exceptionType;
        }
        logger().w(line + QStringLiteral(")"));
        requireCurrentEpoch(epoch);  // a cancellation wins over the failure
        if (load) logger().e(QStringLiteral("[LLMService] Native model load failed"));
        std::rethrow_exception(failure);
    }
    // The model may be loaded by now, but a request cancelled during the load must not go on to
    // generate.
    requireCurrentEpoch(epoch);
}

QCoro::Task<void> LocalLlmDispatch::initialize(std::shared_ptr<LocalAiAdmissionLease> lease) {
    // The number is noted before the wait below. A teardown already running raised it earlier and
    // does not stop this load, whereas one that starts from here on does.
    const quint64 generation = initGeneration_;
    if (disposeCycle_.isValid() && !disposeCycle_.isReady()) {
        SharedTask<void> cycle = disposeCycle_;
        try {
            co_await cycle.get();
        } catch (...) {
        }
    }
    requireCurrentInitGeneration(generation);
    LlamaEngine::requireProcessReady();
    if (!engineFactory_ || !source_)
        throw LLMException(QStringLiteral("Local LLM not available on this platform"), false, QStringLiteral("local_platform_unsupported"));
    // Handing over the lease lets the probe run under this load's admission.
    QCoro::Task<bool> probing = source_->ensureRuntimeProbed(lease);
    const bool eligible = co_await std::move(probing);
    requireCurrentInitGeneration(generation);
    // source_ is tested again because it is a plain pointer that may have been cleared while the
    // probe was suspended.
    if (!eligible || !source_)
        throw LLMException(QStringLiteral("Local AI is not available on this device"), false, QStringLiteral("local_platform_unsupported"));
    try {
        QCoro::Task<void> readiness = source_->requireReady();
        co_await std::move(readiness);
    } catch (const LocalLlmNotReadyException &e) {
        const auto reason = e.readiness().reason;
        logger().w(QStringLiteral("[LLMService] Local AI not ready at local init: reason=") +
                   (reason ? localLlmReadinessReasonName(*reason) : QStringLiteral("none")));
        // The exception is passed on unchanged, so the caller can still read why the model is not
        // ready.
        throw;
    }
    requireCurrentInitGeneration(generation);
    // A source that vanished while readiness was checked counts as a cancellation, not as an
    // unsupported platform.
    if (!source_) throw initializationCancelled();
    // Name and path are read one after the other with no suspension between them, so the selection
    // cannot change in the middle of the pair.
    const QString name = source_->selectedModel();
    const std::optional<QString> path = source_->modelPath();
    if (!path || path->isEmpty()) throw LocalLlmNotReadyException(LocalLlmReadiness::notReady(LocalLlmReadinessReason::notDownloaded));
    // The engine is compared again because the selection may have changed, or the shortcut in
    // ensureInitialized may have been ruled out, before this point.
    if (engine_ && engine_->isReady() && engine_->modelName() == name) co_return;
    const int gpuLayers = -1;  // every layer on the accelerator on this platform
    // The member is emptied before the await, so nobody else picks up an engine that is being
    // disposed of. The old engine is gone before the new one is created, which keeps two models
    // from being loaded side by side.
    if (auto old = std::exchange(engine_, nullptr)) {
        QCoro::Task<void> disposal = old->dispose();
        co_await std::move(disposal);
    }
    requireCurrentInitGeneration(generation);
    // Embedding weights are let go before the generation model loads. The call can suspend, hence
    // another generation test after it.
    co_await LlamaEngine::releaseEmbeddingWeightsForGeneration();
    requireCurrentInitGeneration(generation);
    lastNGpuLayers_ = -1;
    std::shared_ptr<LocalGenerationEngine> engine = engineFactory_();
    // The engine is published before loading finishes, so cancellation and teardown can reach it
    // during the load. Code that reads engine_ therefore has to ask isReady() and not just test
    // for null.
    engine_ = engine;
    LocalAiProgressCallback loadProgress = loadProgress_ ? *loadProgress_ : LocalAiProgressCallback();
    QCoro::Task<void> loading = engine->loadModel(name, *path, gpuLayers, std::move(loadProgress));
    co_await std::move(loading);
    // A load overtaken by a teardown stops here and leaves engine_ in place; disposeEngine takes
    // whatever it finds there. The layer count is recorded just for a load that passes this test.
    requireCurrentInitGeneration(generation);
    lastNGpuLayers_ = gpuLayers;
}

// ---- dispatch

QCoro::Task<QString> LocalLlmDispatch::send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope) {
    const quint64 epoch = epoch_;
    requireCurrentEpoch(epoch);
    QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted = admitFor(intent, epoch);
    std::shared_ptr<LocalAiAdmissionLease> lease = co_await std::move(admitted);
    std::exception_ptr failure;
    QString answer;
    try {
        // The scope is consulted after each suspension and inside the try block, so anything it
        // throws still passes through finishDispatch and the lease is returned.
        if (scope) co_await scope->afterAwait();
        requireCurrentEpoch(epoch);
        QCoro::Task<void> init = ensureInitialized(epoch, lease);
        co_await std::move(init);
        if (scope) co_await scope->afterAwait();
        const int maxTokens = resolveLocalMaxTokens(request.maxTokens);
        requireCurrentEpoch(epoch);
        // The local shared pointer keeps the engine object alive during generation, even if a
        // teardown empties engine_ meanwhile. An engine that is already gone is reported as a
        // cancellation.
        std::shared_ptr<LocalGenerationEngine> engine = engine_;
        if (!engine) throw dispatchCancelled();
        // Arguments are built outside the awaited expression (no temporaries across the suspension).
        const std::optional<QString> schema = localJsonSchemaForIntent(intent);
        std::vector<Message> messages = messagesOf(request);
        std::shared_ptr<AsyncEvent> withdrawal = scope ? scope->args().invalidated : nullptr;
        QCoro::Task<QString> generation = engine->sendRequestNoStream(schema, maxTokens, std::move(messages), withdrawal);
        answer = co_await std::move(generation);
        if (scope) co_await scope->afterAwait();
        // An answer that arrives after a cancellation is discarded, although the engine returned
        // it normally.
        requireCurrentEpoch(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    // This runs for success and failure alike and comes before the rethrow; otherwise a failed
    // request would keep its admission and block later work.
    finishDispatch(lease);
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<void> LocalLlmDispatch::stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                                           bool useJsonGrammar) {
    const quint64 epoch = epoch_;
    requireCurrentEpoch(epoch);
    QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted = admitFor(intent, epoch);
    std::shared_ptr<LocalAiAdmissionLease> lease = co_await std::move(admitted);
    std::exception_ptr failure;
    try {
        requireCurrentEpoch(epoch);
        QCoro::Task<void> init = ensureInitialized(epoch, lease);
        co_await std::move(init);
        const int maxTokens = resolveLocalMaxTokens(request.maxTokens);
        requireCurrentEpoch(epoch);
        std::shared_ptr<LocalGenerationEngine> engine = engine_;
        if (!engine) throw dispatchCancelled();
        // A withdrawal cancels the generation; the lease is released when the engine returns.
        // A withdrawal after this generation ended must not cancel a later one on the same engine.
        auto generating = std::make_shared<bool>(true);
        if (invalidated) {
            // The callback may outlive this request, so it holds the engine weakly and does not
            // keep an unloaded one in memory.
            std::weak_ptr<LocalGenerationEngine> weak = engine;
            invalidated->onSet([weak, generating] {
                if (!*generating) return;
                if (auto e = weak.lock()) e->cancel();
            });
        }
        // Unlike send, streaming applies the intent's schema just when the caller asks for it.
        const std::optional<QString> schema = useJsonGrammar ? localJsonSchemaForIntent(intent) : std::nullopt;
        std::vector<Message> messages = messagesOf(request);
        QCoro::Task<void> generation = engine->streamResponses(std::move(sink), invalidated, schema, maxTokens, std::move(messages));
        // The destructor lowers the flag when the try block is left, by exception as well as
        // normally. From then on the withdrawal callback does nothing.
        struct EndsGeneration {
            std::shared_ptr<bool> flag;
            ~EndsGeneration() { *flag = false; }
        } endsGeneration{generating};
        co_await std::move(generation);
        requireCurrentEpoch(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    finishDispatch(lease);
    if (failure) std::rethrow_exception(failure);
}

// ---- holds and unloading

QCoro::Task<void> LocalLlmDispatch::runDisposeAfterIdle() { co_await instance().disposeLocalEngineAfterIdleWork(); }

QCoro::Task<void> LocalLlmDispatch::disposeLocalEngineAfterIdleWork() {
    if (held()) co_return;
    QCoro::Task<void> idle = admission().whenIdle();
    co_await std::move(idle);
    // Both conditions are tested again after the wait: a session or burst may have begun, or new
    // work may have been admitted, and unloading would take the engine away from it.
    if (held() || !admission().isIdle()) co_return;
    SharedTask<void> cycle = startDisposeCycle();
    co_await cycle.get();
}

// In contrast to the unload after idle work, this ignores holds and does not first wait for
// idleness. It invalidates the queue, cancels the running generation and then starts or joins a
// teardown.
QCoro::Task<void> LocalLlmDispatch::disposeLocalEngine() {
    invalidateQueuedLocalDispatches();
    if (std::shared_ptr<LocalGenerationEngine> engine = engine_) {
        try {
            engine->cancel();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[LLMService] Local cancellation failed before dispose"), LogError(e));
        }
    }
    SharedTask<void> cycle = startDisposeCycle();
    co_await cycle.get();
}

SharedTask<void> LocalLlmDispatch::startDisposeCycle() {
    // One teardown serves all concurrent callers. Joining it leaves initGeneration_ unchanged, so
    // a load that is already waiting for this teardown is not stopped by a further request for it.
    if (disposeCycle_.isValid() && !disposeCycle_.isReady()) return disposeCycle_;
    ++initGeneration_;  // an initialisation in flight stops at its next check
    disposeCycle_ = SharedTask<void>(runDisposeCycle());
    return disposeCycle_;
}

QCoro::Task<void> LocalLlmDispatch::runDisposeCycle() {
    // Admission stays closed while the engine goes.
    QCoro::Task<std::shared_ptr<LocalAiLifecycleLease>> beginning = admission().beginLifecycleCleanup();
    std::shared_ptr<LocalAiLifecycleLease> cleanup = co_await std::move(beginning);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> disposal = disposeEngine();
        co_await std::move(disposal);
    } catch (...) {
        failure = std::current_exception();
    }
    // The lease must be released even when disposal failed, or admission would stay closed after
    // the teardown.
    cleanup->release();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> LocalLlmDispatch::disposeEngine() {
    SharedTask<void> waited = init_;
    if (waited.isValid() && !waited.isReady()) {
        try {
            // The wait is bounded so that a load which does not stop cannot hold up the teardown.
            // Another failure of the load is ignored here, since those awaiting it receive it
            // themselves.
            co_await waited.get(2s);
        } catch (const TimeoutError &) {
            logger().w(QStringLiteral(
                "[LLMService] Local model initialization did not stop within 2s; continuing with bounded worker teardown"));
        } catch (...) {
        }
    }
    // The engine is taken after the wait, so one published by the load in the meantime is
    // included. With no engine the teardown ends quietly a few lines below.
    std::shared_ptr<LocalGenerationEngine> engine = std::exchange(engine_, nullptr);
    // A finished initialisation is cleared here, while one still running after the time limit is
    // left to its own bookkeeping.
    if (waited.isValid() && init_.isValid() && init_.isReady()) init_ = {};
    lastNGpuLayers_ = -1;
    if (!engine) co_return;
    logger().i(QStringLiteral("Disposing local LLM engine to free GPU memory"));
    QCoro::Task<void> disposal = engine->dispose();
    co_await std::move(disposal);
    lastNGpuLayers_ = -1;
    logger().i(QStringLiteral("Local LLM engine disposed"));
}

bool LocalLlmDispatch::isLocalAiSessionActive() const {
    return held() && Settings::instance().llmAPI() == QLatin1String("local");
}

// Returns the function that ends the burst; until it is called the engine counts as held. When the
// active route is not "local" nothing is counted and the returned function does nothing, even if
// the route changes before it is called.
std::function<void(bool)> LocalLlmDispatch::beginLocalGenerationBurst() {
    if (Settings::instance().llmAPI() != QLatin1String("local")) return [](bool) {};
    ++bursts_;
    // Copies of the returned function share this flag, so a second call has no effect: bursts_
    // goes from 1 to 0 and not on to -1.
    auto ended = std::make_shared<bool>(false);
    return [this, ended](bool disposeIfIdle) {
        if (*ended) return;
        *ended = true;
        --bursts_;
        // Ending one burst starts an unload just when the caller asks for it and no other burst or
        // session still holds the engine.
        if (disposeIfIdle && !held()) fireAndForget(runDisposeAfterIdle(), QStringLiteral("[LLMService] Local dispose after idle work failed"));
    };
}

// ---- device self-test

namespace {

LocalAiDeviceTestExecution selfTestOutcome(LocalAiDeviceTestStatus status, bool runtimeClean = true) {
    LocalAiDeviceTestExecution execution;
    execution.status = status;
    execution.runtimeClean = runtimeClean;
    return execution;
}

// It carries the same code as a cancelled dispatch, so measureSelfTest reports a cancelled outcome
// for either.
LLMException selfTestCancelled() {
    return LLMException(QStringLiteral("Local AI device test was cancelled"), false, QStringLiteral("local_generation_cancelled"));
}

}  // namespace

// A ready engine also counts as not idle, because the self-test unloads the engine when it ends
// and would take away a model that is in use.
bool LocalLlmDispatch::idleForSelfTest() const {
    const bool initializing = init_.isValid() && !init_.isReady();
    const bool disposing = disposeCycle_.isValid() && !disposeCycle_.isReady();
    return !selfTestRunning_ && !held() && !initializing && !disposing && !(engine_ && engine_->isReady());
}

QCoro::Task<LocalAiDeviceTestExecution> LocalLlmDispatch::runDeviceSelfTest(LocalAiDeviceTestPrepare prepare, int maxTokens,
                                                                            LocalAiProgressCallback onProgress) {
    using Status = LocalAiDeviceTestStatus;
    if (!PlatformInit::isOnDeviceEmbeddingSupported()) co_return selfTestOutcome(Status::unavailable);
    // Only catalogue models can be measured (a fixed selection of tests and tools is not the user's choice).
    if (source_ && source_ != fixedSource_.get()) {
        const QString selected = source_->selectedModel();
        if (CustomModelEntry::isCustomId(selected) || !LlmModelCatalog::findByName(selected)) co_return selfTestOutcome(Status::unavailable);
    }
    if (!idleForSelfTest()) co_return selfTestOutcome(Status::busy);
    try {
        LlamaEngine::requireProcessReady();
    } catch (const LLMException &e) {
        // A temporarily unavailable worker asks for a restart, while other codes mean the test
        // cannot run. Both are marked as not leaving a clean runtime.
        const bool restart = e.code() == QLatin1String("local_worker_temporarily_unavailable");
        co_return selfTestOutcome(restart ? Status::restartRequired : Status::unavailable, false);
    }
    const quint64 epoch = epoch_;
    // The self-test does not queue: if the coordinator is not idle there is no lease, and the
    // caller is told it is busy.
    std::shared_ptr<LocalAiAdmissionLease> lease = admission().tryAcquireIdle(QStringLiteral("device_self_test"), int64_t(epoch));
    if (!lease) co_return selfTestOutcome(Status::busy);

    // No suspension lies between the idle check and this line, so two calls on the same thread
    // cannot both get past it.
    selfTestRunning_ = true;
    selfTestCancelRequested_ = false;
    auto settled = std::make_shared<AsyncEvent>();
    // The event is also kept in a local, because reset can empty the member while the test is
    // suspended. The end of this method compares the two before clearing.
    selfTestSettled_ = settled;

    LocalAiDeviceTestExecution execution;
    std::exception_ptr unexpected;
    try {
        QCoro::Task<LocalAiDeviceTestExecution> measuring = measureSelfTest(epoch, lease, std::move(prepare), maxTokens, std::move(onProgress));
        execution = co_await std::move(measuring);
    } catch (...) {
        // The exception is held back so that the unload, the release and the wake-up below still
        // take place before it is rethrown.
        unexpected = std::current_exception();
    }

    // Always leave the machine as the test found it: the engine is unloaded before the test settles.
    bool unloaded = true;
    try {
        SharedTask<void> cycle = startDisposeCycle();
        co_await cycle.get();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LLMService] Device self-test unload failed"), LogError(e));
        unloaded = false;
    }
    // A failed unload or unresolved native ownership overrules the measured result. A completed
    // test then reports that a restart is required but keeps its token usage.
    if (!unloaded || LlamaEngine::hasUnresolvedNativeOwnership()) {
        const bool generated = execution.status == Status::completed;
        const LocalAiDeviceTestUsage usage = generated ? execution.usage : LocalAiDeviceTestUsage{};
        execution = selfTestOutcome(Status::restartRequired, false);
        execution.usage = usage;
    }
    // The flag is lowered and the lease released before the event is set, so a caller waking from
    // cancelDeviceSelfTest no longer finds the test in progress.
    selfTestRunning_ = false;
    lease->release();
    if (selfTestSettled_ == settled) selfTestSettled_.reset();
    settled->set();
    if (unexpected) std::rethrow_exception(unexpected);
    co_return execution;
}

QCoro::Task<LocalAiDeviceTestExecution> LocalLlmDispatch::measureSelfTest(quint64 epoch, std::shared_ptr<LocalAiAdmissionLease> lease,
                                                                          LocalAiDeviceTestPrepare prepare, int maxTokens,
                                                                          LocalAiProgressCallback onProgress) {
    using Status = LocalAiDeviceTestStatus;
    try {
        if (selfTestCancelRequested_) co_return selfTestOutcome(Status::cancelled);
        auto progress = std::make_shared<LocalAiProgressCallback>(onProgress);
        // initialize passes this callback to the engine while loading. It is cleared after the
        // load just if it is still the same one, so later loads do not report to a finished test.
        loadProgress_ = progress;
        std::exception_ptr loadFailure;
        try {
            QCoro::Task<void> loading = ensureInitialized(epoch, lease);
            co_await std::move(loading);
        } catch (...) {
            loadFailure = std::current_exception();
        }
        if (loadProgress_ == progress) loadProgress_.reset();
        // A requested cancellation is checked before the load failure, because cancelling can
        // itself make the load fail.
        if (selfTestCancelRequested_) co_return selfTestOutcome(Status::cancelled);
        if (loadFailure) std::rethrow_exception(loadFailure);
        std::shared_ptr<LocalGenerationEngine> engine = engine_;
        if (!engine || !engine->isReady()) co_return selfTestOutcome(Status::unavailable);

        std::weak_ptr<LocalGenerationEngine> weakEngine = engine;
        // prepare uses this counter to measure its prompt with the loaded model. The engine is
        // held weakly, so a counter that is kept too long does not prolong its life.
        LocalAiTokenCounter countTokens = [this, epoch, weakEngine](std::vector<Message> messages) {
            return countSelfTestTokens(this, epoch, weakEngine, std::move(messages));
        };
        QCoro::Task<LocalAiDeviceTestPreparedPrompt> preparing = prepare(countTokens);
        const LocalAiDeviceTestPreparedPrompt prompt = co_await std::move(preparing);
        if (selfTestCancelRequested_) {
            LocalAiDeviceTestExecution cancelled = selfTestOutcome(Status::cancelled);
            // The prompt was already counted when the cancellation was seen, so its tokens are
            // reported along with 0 generated ones.
            cancelled.usage = LocalAiDeviceTestUsage{prompt.promptTokens, 0, std::nullopt};
            co_return cancelled;
        }
        // The engine's report is stored through a shared holder that the callback also owns. If no
        // report arrives it stays empty, and the usage falls back to the prepared prompt's count
        // with -1 for generated tokens.
        auto usage = std::make_shared<std::optional<LocalAiNativeUsage>>();
        QCoro::Task<QString> generation = engine->generateMeasured(
            QStringLiteral("summary"), maxTokens, prompt.messages, onProgress,
            [usage](const LocalAiNativeUsage &report) { *usage = report; });
        const QString answer = co_await std::move(generation);
        LocalAiDeviceTestExecution execution = selfTestOutcome(Status::completed);
        execution.summary = answer;
        execution.usage = *usage ? LocalAiDeviceTestUsage{(*usage)->promptTokens, (*usage)->generatedTokens, (*usage)->effectiveMaxTokens}
                                 : LocalAiDeviceTestUsage{prompt.promptTokens, -1, std::nullopt};
        co_return execution;
    } catch (const LLMException &e) {
        const QString code = e.code().value_or(QString());
        // Once cancellation was requested, a failure with a different code is also reported as
        // cancelled.
        if (code == QLatin1String("local_generation_cancelled") || selfTestCancelRequested_) co_return selfTestOutcome(Status::cancelled);
        if (code == QLatin1String("local_capacity_insufficient") || code == QLatin1String("local_android_memory_insufficient") ||
            code == QLatin1String("context_too_long"))
            co_return selfTestOutcome(Status::insufficientCapacity);
        if (code == QLatin1String("local_worker_temporarily_unavailable")) co_return selfTestOutcome(Status::restartRequired, false);
        logger().w(QStringLiteral("[LLMService] Device self-test failed (code=") + (code.isEmpty() ? QStringLiteral("none") : code) +
                   QStringLiteral(")"));
        co_return selfTestOutcome(Status::unavailable, !LlamaEngine::hasUnresolvedNativeOwnership());
    } catch (const LocalAiStateError &) {
        co_return selfTestOutcome(Status::workloadIncomplete);
    }
}

// The dispatcher, epoch and engine are passed as parameters, so they live in the coroutine's own
// frame and do not depend on the counter lambda still existing during the count.
QCoro::Task<int64_t> LocalLlmDispatch::countSelfTestTokens(LocalLlmDispatch *self, quint64 epoch,
                                                           std::weak_ptr<LocalGenerationEngine> engine, std::vector<Message> messages) {
    if (self->selfTestCancelRequested_) throw selfTestCancelled();
    self->requireCurrentEpoch(epoch);
    std::shared_ptr<LocalGenerationEngine> counting = engine.lock();
    if (!counting) throw dispatchCancelled();
    QCoro::Task<int64_t> count = counting->countPromptTokens(std::move(messages));
    const int64_t tokens = co_await std::move(count);
    // The flag and the epoch are tested again because either may have changed while the engine was
    // counting; a stale count is not returned.
    if (self->selfTestCancelRequested_) throw selfTestCancelled();
    self->requireCurrentEpoch(epoch);
    co_return tokens;
}

QCoro::Task<void> LocalLlmDispatch::cancelDeviceSelfTest() {
    if (!selfTestRunning_) co_return;
    // The flag is raised before the engine is cancelled, because that can resume the measuring
    // code at once and it must already see the request.
    selfTestCancelRequested_ = true;
    if (std::shared_ptr<LocalGenerationEngine> engine = engine_) {
        try {
            engine->cancel();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[LLMService] Device self-test cancel failed"), LogError(e));
        }
    }
    // Waiting for the event means that on return the engine has been through its unload and the
    // lease is back.
    QCoro::Task<void> settled = whenDeviceSelfTestSettled();
    co_await std::move(settled);
}

QCoro::Task<void> LocalLlmDispatch::whenDeviceSelfTestSettled() {
    if (!selfTestRunning_) co_return;
    if (!selfTestSettled_) selfTestSettled_ = std::make_shared<AsyncEvent>();
    // The local copy keeps the event alive during the wait, since the finishing test resets the
    // member before setting it.
    std::shared_ptr<AsyncEvent> settled = selfTestSettled_;
    co_await *settled;
}

// ---- embedding work

QCoro::Task<bool> LocalLlmDispatch::runEmbeddingWork(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) {
    auto call = std::make_shared<LocalEmbeddingCall>(std::move(scope));
    call->arm(timeout);
    SharedTask<void> flight(runEmbedding(this, call, std::move(work), query));
    if (call->scope().retainFlight) call->scope().retainFlight(flight);
    // The caller waits for the call's result and not for the flight, so the work can still be
    // winding up after the caller has its answer. The scope may keep the flight in order to follow
    // it to its end.
    co_await call->resultReady();
    co_return call->accepted();
}

QCoro::Task<void> LocalLlmDispatch::runEmbedding(LocalLlmDispatch *self, std::shared_ptr<LocalEmbeddingCall> call, EmbeddingWorkFn work,
                                                 bool query) {
    std::shared_ptr<LocalAiAdmissionLease> lease;
    // The result is handed over only once the admission is given back, so that a caller's next
    // bulk step finds the local AI idle.
    bool taken = false;
    try {
        if (self->disposing()) {
            SharedTask<void> cycle = self->disposeCycle_;
            try {
                co_await cycle.get();
            } catch (...) {
            }
        }
        bool refused = false;
        // A call that is no longer current is not marked as refused. It skips the work and is
        // delivered as not taken.
        if (!call->current()) {
        } else if (self->speechResourcesOwned()) {
            refused = true;
        } else {
            // Both counters are noted before admission, so that a cancellation or a teardown
            // during the wait is noticed by mayDispatch.
            const quint64 epoch = self->epoch_;
            const quint64 generation = self->initGeneration_;
            // A query waits its turn in the admission queue. Bulk work takes the admission just
            // when it is free at once and is refused during a self-test or a model load, so it
            // does not line up against generation.
            if (query) {
                QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted =
                    self->admission().admit(QStringLiteral("embedding_query"), int64_t(epoch));
                lease = co_await std::move(admitted);
            } else if (!self->selfTestRunning_ && !(self->init_.isValid() && !self->init_.isReady())) {
                lease = self->admission().tryAcquireIdle(QStringLiteral("embedding_bulk"), int64_t(epoch));
            }
            if (!lease) {
                refused = true;
            } else {
                // The condition is tested once here and also handed to the work, which can ask
                // again before further steps. A cancellation, a teardown, a lost lease or a claim
                // on speech resources turns it false.
                std::function<bool()> mayDispatch = [self, call, lease, epoch, generation] {
                    return call->current() && self->isLocalNativeAdmissionHeld(lease) && !self->disposing() &&
                           generation == self->initGeneration_ && epoch == self->epoch_ && !self->speechResourcesOwned();
                };
                if (!mayDispatch()) {
                    refused = true;
                } else {
                    LlamaEngine::requireProcessReady();
                    call->markDispatched();
                    QCoro::Task<void> running = work(mayDispatch);
                    co_await std::move(running);
                    // Work that completes after its call has lapsed is not counted as taken.
                    taken = call->current();
                }
            }
        }
        if (refused) call->refused();
    } catch (const std::exception &e) {
        logger().d(QStringLiteral("[LLMService] Local embedding work ended without a result"), LogError(e));
    } catch (...) {
    }
    // These three steps also run after an exception, which was swallowed above, so a caller
    // waiting for the result is woken in that case too.
    call->finish();
    if (lease) lease->release();
    call->deliver(taken);
}

// Unloads the embedding model under its own admission and starts over when a cancellation or
// teardown interrupts it, so the request is not lost. unload can run more than once if it is
// itself cancelled, and has to allow for that.
QCoro::Task<void> LocalLlmDispatch::releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload) {
    for (;;) {
        if (disposing()) {
            SharedTask<void> cycle = disposeCycle_;
            try {
                co_await cycle.get();
            } catch (...) {
            }
        }
        const quint64 epoch = epoch_;
        std::shared_ptr<LocalAiAdmissionLease> lease;
        std::exception_ptr failure;
        bool again = false;
        try {
            QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitted = admission().admit(QStringLiteral("embedding_unload"), int64_t(epoch));
            lease = co_await std::move(admitted);
            // The lease arrived, but a teardown or cancellation came first. It is given back
            // without calling unload, and the next round starts with the new epoch.
            if (disposing() || epoch != epoch_) {
                again = true;
            } else {
                QCoro::Task<void> unloading = unload();
                co_await std::move(unloading);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (lease) lease->release();
        if (!failure && !again) co_return;
        if (failure) {
            bool cancelledMeanwhile = false;
            try {
                std::rethrow_exception(failure);
            } catch (const LLMException &e) {
                const QString code = e.code().value_or(QString());
                // Both parts are needed for another round. If the epoch went from 7 to 8 and the
                // code names a cancellation, the loop repeats; the same code with the epoch still
                // at 7 is rethrown, which avoids repeating an unexplained failure forever.
                cancelledMeanwhile = epoch != epoch_ && (code == QLatin1String("local_generation_cancelled") ||
                                                        code == QLatin1String("local_initialization_cancelled"));
            } catch (...) {
            }
            if (!cancelledMeanwhile) std::rethrow_exception(failure);
        }
        logger().d(QStringLiteral("[LLMService] Embedding unload starts again after local work was cancelled"));
    }
}
