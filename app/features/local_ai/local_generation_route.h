/*
 * Adapts the assistant's route interface to the local dispatch by forwarding calls and returning
 * the dispatch's own tasks and values. It keeps no state beyond the reference, so burst, session
 * and engine state stay with the dispatch. Only the whole-runtime shutdown adds a sequence of its
 * own and reaches past the dispatch to the engine runtime.
 */
#pragma once

#include "features/assistant/ports.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/local_ai/local_llm_dispatch.h"

// The gateway's local route over the process-wide local dispatch and the shared helper runtime.
class LocalDispatchGenerationRoute final : public assistant::LocalGenerationRoute {
public:
    // The dispatch is borrowed, not owned, and must outlive this route.
    explicit LocalDispatchGenerationRoute(LocalLlmDispatch &dispatch) : dispatch_(dispatch) {}

    QCoro::Task<QString> send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope) override {
        return dispatch_.send(std::move(intent), std::move(request), std::move(scope));
    }
    QCoro::Task<void> stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                             bool useJsonGrammar) override {
        return dispatch_.stream(std::move(sink), std::move(intent), std::move(request), std::move(invalidated), useJsonGrammar);
    }
    int resolveMaxTokens(int requested) const override { return dispatch_.resolveLocalMaxTokens(requested); }
    QCoro::Task<LocalLlmReadiness> readiness() override { return dispatch_.sourceReadiness(); }

    void cancelGeneration() override { dispatch_.cancelLocalGeneration(); }
    QCoro::Task<void> disposeEngine() override { return dispatch_.disposeLocalEngine(); }
    QCoro::Task<void> disposeEngineAfterIdleWork() override { return dispatch_.disposeLocalEngineAfterIdleWork(); }
    std::function<void(bool disposeIfIdle)> beginGenerationBurst() override { return dispatch_.beginLocalGenerationBurst(); }
    // Writes a field of the dispatch directly; unlike its neighbours it calls nothing, so no work
    // starts here.
    void setSessionHoldsEngine(bool held) override { dispatch_.sessionHoldsLocalEngine = held; }
    bool isGenerationBurstHeld() const override { return dispatch_.isLocalGenerationBurstHeld(); }
    bool isSessionActive() const override { return dispatch_.isLocalAiSessionActive(); }

    QCoro::Task<bool> runEmbeddingWork(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) override {
        return dispatch_.runEmbeddingWork(std::move(work), timeout, query, std::move(scope));
    }
    QCoro::Task<void> releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload) override {
        return dispatch_.releaseEmbeddingModel(std::move(unload));
    }

    // Cancels first, then waits for the engine's disposal before the runtime goes down, so the two
    // teardowns do not overlap. An exception from the disposal leaves this coroutine before the
    // runtime shutdown is reached.
    QCoro::Task<void> shutdownWholeRuntime() override {
        dispatch_.cancelLocalGeneration();
        co_await dispatch_.disposeLocalEngine();
        // The local AI helper process is stopped in order.
        co_await LlamaEngine::shutdownWholeRuntime();
    }

private:
    LocalLlmDispatch &dispatch_;
};
