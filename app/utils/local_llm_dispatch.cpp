/*
 * Runs local model requests one at a time: send and stream take a lease through admit, load the
 * selected model through ensureInitialized, drive the engine and hand the lease on in release. Two
 * counters outdate work across suspensions: cancelLocalGeneration raises epoch_ to end requests,
 * and disposeLocalEngine raises initGeneration_ to end a load in progress. A request or load
 * copies its counter before suspending and compares it afterwards. When a request ends and nothing
 * holds the engine, a disposal starts that first waits for idleness. The members carry no lock, so
 * calls must come from one thread.
 */
#include "utils/local_llm_dispatch.h"

#include <map>

#include "runtime/task_helpers.h"
#include "utils/llm_exception.h"
#include "utils/logger.h"

namespace {

LLMException dispatchCancelled() {
    return LLMException(QStringLiteral("Local AI request was cancelled by lifecycle cleanup"), false, QStringLiteral("local_generation_cancelled"));
}

// Raised inside admission, but send and stream do not pass it on: by then the epoch has moved, so
// their requireCurrentEpoch call throws local_generation_cancelled in its place.
LLMException admissionInvalidated() {
    return LLMException(QStringLiteral("Local AI request was invalidated by lifecycle cleanup"), false,
                        QStringLiteral("local_initialization_cancelled"));
}

}  // namespace

LocalLlmDispatch &LocalLlmDispatch::instance() {
    static LocalLlmDispatch dispatch;
    return dispatch;
}

// Cancelling comes first, while engine_ is still set, so the running request can be told to stop.
// epoch_ and initGeneration_ are left alone: back at 0 they could match an old request's copy
// again.
void LocalLlmDispatch::reset() {
    cancelLocalGeneration();
    engine_.reset();
    disposing_.reset();
    initDone_.reset();
    initError_ = nullptr;
    lastNGpuLayers_ = -1;
    bursts_ = 0;
    sessionHoldsLocalEngine = false;
    active_ = false;
    engineFactory_ = nullptr;
    selection_ = nullptr;
}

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

// Only an upper cap: a layer count of -1 is not above 0, so a request for 10000 tokens becomes
// 8192 and one for 500 stays 500. With a positive count the cap is 4096.
int LocalLlmDispatch::resolveLocalMaxTokens(int requested) const { return std::min(requested, lastNGpuLayers_ > 0 ? 4096 : 8192); }

void LocalLlmDispatch::requireCurrentEpoch(quint64 epoch) const {
    if (epoch != epoch_) throw dispatchCancelled();
}

// ---- admission: one operation at a time, waiters in order

QCoro::Task<void> LocalLlmDispatch::admit(quint64 generation) {
    if (generation != epoch_) throw admissionInvalidated();
    // The queue must be empty too, or a newcomer could overtake requests already waiting.
    if (idle()) {
        active_ = true;
        co_return;
    }
    if (int(queue_.size()) > kMaxQueued) throw LLMException::local(QStringLiteral("local_admission_overloaded"));
    auto waiter = std::make_shared<Waiter>();
    waiter->generation = generation;
    queue_.push_back(waiter);
    // After a normal wake serveNext has already set active_ for this waiter, so the lease is held
    // on return. After an error wake it is not, and the caller must not call release().
    co_await waiter->ready;
    if (waiter->error) std::rethrow_exception(waiter->error);
}

void LocalLlmDispatch::release() {
    active_ = false;
    serveNext();
}

void LocalLlmDispatch::serveNext() {
    while (!active_ && !queue_.empty()) {
        auto next = queue_.front();
        queue_.pop_front();
        if (next->generation != epoch_) {
            next->error = std::make_exception_ptr(admissionInvalidated());
            next->ready.set();
            continue;
        }
        // The lease is claimed before the wake, because the waiter may run at once inside set()
        // and must find the dispatch marked busy.
        active_ = true;
        next->ready.set();
    }
    if (idle()) {
        // The list is moved out first, since a woken coroutine may add to idleWaiters_ while the
        // loop runs.
        auto waiters = std::move(idleWaiters_);
        idleWaiters_.clear();
        for (auto &w : waiters) w->set();
    }
}

void LocalLlmDispatch::cancelLocalGeneration() {
    // Raised before anything is woken, so a resumed request fails its own check: when epoch_ goes
    // from 4 to 5, a request that copied 4 throws at its next requireCurrentEpoch.
    ++epoch_;
    auto queued = std::move(queue_);
    queue_.clear();
    for (auto &w : queued) {
        w->error = std::make_exception_ptr(admissionInvalidated());
        w->ready.set();
    }
    // Cancelling resumes the running generation at once, and its end may unload the engine: keep
    // it alive through the call.
    if (std::shared_ptr<LocalGenerationEngine> engine = engine_) {
        try {
            engine->cancel();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[LLMService] cancelLocalGeneration failed"), LogError(e));
        }
    }
    if (idle()) serveNext();
}

// ---- loading

QCoro::Task<void> LocalLlmDispatch::ensureInitialized(quint64 epoch) {
    // A loop, since another disposal may have begun by the time this coroutine resumes. The local
    // copy keeps the event alive after disposing_ is cleared.
    while (disposing_) {
        std::shared_ptr<AsyncEvent> cycle = disposing_;
        co_await *cycle;
        requireCurrentEpoch(epoch);
    }
    const std::optional<LocalModelSelection> selection = selection_ ? selection_() : std::nullopt;
    if (engine_ && engine_->isReady() && selection && engine_->modelName() == selection->name) co_return;
    // The first caller to get here does the loading; later ones wait on the same event and share
    // the outcome through initError_.
    if (!initDone_) {
        initDone_ = std::make_shared<AsyncEvent>();
        initError_ = nullptr;
        auto done = initDone_;
        std::exception_ptr failure;
        try {
            co_await initialize();
        } catch (...) {
            failure = std::current_exception();
        }
        initError_ = failure;
        // The error is stored and initDone_ cleared before the wake, so a resumed caller reads the
        // outcome and a retry after a failure starts a fresh load.
        initDone_.reset();
        done->set();
        if (failure) {
            requireCurrentEpoch(epoch);
            std::rethrow_exception(failure);
        }
    } else {
        auto done = initDone_;
        co_await *done;
        if (initError_) std::rethrow_exception(initError_);
    }
    requireCurrentEpoch(epoch);
}

QCoro::Task<void> LocalLlmDispatch::initialize() {
    // disposeLocalEngine raises this counter, so a difference after an await means the engine was
    // taken away meanwhile and the load must not count as done.
    const quint64 generation = initGeneration_;
    if (!engineFactory_ || !selection_)
        throw LLMException(QStringLiteral("Local LLM not available on this platform"), false, QStringLiteral("local_platform_unsupported"));
    const std::optional<LocalModelSelection> selection = selection_();
    if (!selection) throw LLMException::local(QStringLiteral("local_model_missing"));
    if (engine_ && engine_->isReady() && engine_->modelName() == selection->name) co_return;
    if (auto old = std::exchange(engine_, nullptr)) co_await old->dispose();
    if (generation != initGeneration_)
        throw LLMException(QStringLiteral("Local AI initialization was cancelled by lifecycle cleanup"), false,
                           QStringLiteral("local_initialization_cancelled"));
    lastNGpuLayers_ = -1;
    std::shared_ptr<LocalGenerationEngine> engine = engineFactory_();
    // Published before loading, so cancelLocalGeneration and disposeLocalEngine can reach an
    // engine that is still loading. The local copy keeps it alive if engine_ is emptied meanwhile.
    engine_ = engine;
    const int gpuLayers = -1;  // every layer on the accelerator on this platform
    co_await engine->loadModel(selection->name, selection->path, gpuLayers);
    if (generation != initGeneration_)
        throw LLMException(QStringLiteral("Local AI initialization was cancelled by lifecycle cleanup"), false,
                           QStringLiteral("local_initialization_cancelled"));
    lastNGpuLayers_ = gpuLayers;
}

// ---- dispatch

QCoro::Task<QString> LocalLlmDispatch::send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope) {
    const quint64 epoch = epoch_;
    requireCurrentEpoch(epoch);
    std::exception_ptr failure;
    try {
        co_await admit(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    // No lease was obtained on this path, so it leaves without release(), which would free the
    // lease of the request now running.
    if (failure) {
        requireCurrentEpoch(epoch);
        std::rethrow_exception(failure);
    }
    QString answer;
    try {
        if (scope) co_await scope->afterAwait();
        requireCurrentEpoch(epoch);
        co_await ensureInitialized(epoch);
        if (scope) co_await scope->afterAwait();
        const int maxTokens = resolveLocalMaxTokens(request.maxTokens);
        requireCurrentEpoch(epoch);
        std::shared_ptr<LocalGenerationEngine> engine = engine_;
        // Arguments are built outside the awaited expression (no temporaries across the suspension).
        const std::optional<QString> schema = localJsonSchemaForIntent(intent);
        std::vector<Message> messages = messagesOf(request);
        std::shared_ptr<AsyncEvent> withdrawal = scope ? scope->args().invalidated : nullptr;
        QCoro::Task<QString> generation = engine->sendRequestNoStream(schema, maxTokens, std::move(messages), withdrawal);
        answer = co_await std::move(generation);
        if (scope) co_await scope->afterAwait();
        requireCurrentEpoch(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure both pass here, so the lease is given back once. Release comes before
    // disposal, which would otherwise find the dispatch busy with this very request. If a queued
    // request takes over, the disposal waits for it.
    release();
    if (!held()) fireAndForget(runDisposeAfterIdle(), QStringLiteral("[LLMService] Local dispose after idle work failed"));
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<void> LocalLlmDispatch::stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                                           bool useJsonGrammar) {
    const quint64 epoch = epoch_;
    requireCurrentEpoch(epoch);
    std::exception_ptr failure;
    try {
        co_await admit(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        requireCurrentEpoch(epoch);
        std::rethrow_exception(failure);
    }
    try {
        requireCurrentEpoch(epoch);
        co_await ensureInitialized(epoch);
        const int maxTokens = resolveLocalMaxTokens(request.maxTokens);
        requireCurrentEpoch(epoch);
        std::shared_ptr<LocalGenerationEngine> engine = engine_;
        // A withdrawal cancels the generation; the lease is released when the engine returns.
        // A withdrawal after this generation ended must not cancel a later one on the same engine.
        auto generating = std::make_shared<bool>(true);
        if (invalidated) {
            std::weak_ptr<LocalGenerationEngine> weak = engine;
            // The event may outlive the generation, so the callback holds the engine weakly and
            // does not keep a disposed one in memory.
            invalidated->onSet([weak, generating] {
                if (!*generating) return;
                if (auto e = weak.lock()) e->cancel();
            });
        }
        const std::optional<QString> schema = useJsonGrammar ? localJsonSchemaForIntent(intent) : std::nullopt;
        std::vector<Message> messages = messagesOf(request);
        QCoro::Task<void> generation = engine->streamResponses(std::move(sink), invalidated, schema, maxTokens, std::move(messages));
        struct EndsGeneration {
            std::shared_ptr<bool> flag;
            ~EndsGeneration() { *flag = false; }
        } endsGeneration{generating};
        co_await std::move(generation);
        requireCurrentEpoch(epoch);
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (!held()) fireAndForget(runDisposeAfterIdle(), QStringLiteral("[LLMService] Local dispose after idle work failed"));
    if (failure) std::rethrow_exception(failure);
}

// ---- holds and unloading

QCoro::Task<void> LocalLlmDispatch::runDisposeAfterIdle() { co_await instance().disposeAfterIdleWork(); }

QCoro::Task<void> LocalLlmDispatch::disposeAfterIdleWork() {
    if (held()) co_return;
    if (!idle()) {
        auto event = std::make_shared<AsyncEvent>();
        idleWaiters_.push_back(event);
        co_await *event;
    }
    // A hold, a new request or another disposal may have come during the wait. If a request is
    // running, its own end starts the next disposal attempt unless the engine is held, so this one
    // can give up.
    if (held() || !idle() || !engine_) co_return;
    co_await disposeLocalEngine();
}

QCoro::Task<void> LocalLlmDispatch::disposeLocalEngine() {
    ++initGeneration_;
    std::shared_ptr<LocalGenerationEngine> engine = std::exchange(engine_, nullptr);
    lastNGpuLayers_ = -1;
    if (!engine) co_return;
    logger().i(QStringLiteral("Disposing local LLM engine to free GPU memory"));
    // Engines share one helper: a model load waits until this disposal has let go of it.
    auto cycle = std::make_shared<AsyncEvent>();
    disposing_ = cycle;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> disposal = engine->dispose();
        co_await std::move(disposal);
    } catch (...) {
        failure = std::current_exception();
    }
    // Clears only this call's own event, as another disposal may have replaced it. Clearing
    // precedes the wake because ensureInitialized loops while disposing_ is set.
    if (disposing_ == cycle) disposing_.reset();
    cycle->set();
    if (failure) std::rethrow_exception(failure);
    logger().i(QStringLiteral("Local LLM engine disposed"));
}

std::function<void(bool)> LocalLlmDispatch::beginLocalGenerationBurst() {
    ++bursts_;
    // Shared by all copies of the returned function, so repeated calls lower bursts_ once. With
    // two bursts open, ending one leaves bursts_ at 1 and the model stays loaded.
    auto ended = std::make_shared<bool>(false);
    return [this, ended](bool disposeIfIdle) {
        if (*ended) return;
        *ended = true;
        --bursts_;
        if (disposeIfIdle && !held()) fireAndForget(runDisposeAfterIdle(), QStringLiteral("[LLMService] Local dispose after idle work failed"));
    };
}
