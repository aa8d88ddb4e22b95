#pragma once

// The gateway's local route as the gateway calls it: a model on this machine answers whole or
// streamed, holds keep it loaded, and local embedding work runs under the same admission. The
// local AI feature provides it; start-up installs it (LLMService::setLocalRoute).
#include "core/ai/llm_request.h"
#include "core/ai/llm_request_scope.h"
#include "core/ai/local_llm_readiness.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace assistant {

class LocalGenerationRoute {
public:
    virtual ~LocalGenerationRoute() = default;

    // A whole answer; `scope`, when given, is checked after every wait.
    virtual QCoro::Task<QString> send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope) = 0;
    // Writes the answer into the sink; setting `invalidated` cancels the generation.
    virtual QCoro::Task<void> stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                                     bool useJsonGrammar) = 0;
    // The most output tokens a local request may ask for when it asks for `requested`.
    virtual int resolveMaxTokens(int requested) const = 0;
    // Whether local AI is on and the selected model is present, and why not.
    virtual QCoro::Task<LocalLlmReadiness> readiness() = 0;

    // Ends running and queued local generations.
    virtual void cancelGeneration() = 0;
    virtual QCoro::Task<void> disposeEngine() = 0;
    // When nothing holds the engine: unloads it once local work is idle.
    virtual QCoro::Task<void> disposeEngineAfterIdleWork() = 0;
    // Keeps the model loaded until the returned function is called (once).
    virtual std::function<void(bool disposeIfIdle)> beginGenerationBurst() = 0;
    virtual void setSessionHoldsEngine(bool held) = 0;
    virtual bool isGenerationBurstHeld() const = 0;
    // A live session or a generation burst holds the engine and the active route is "local".
    virtual bool isSessionActive() const = 0;

    // True when the work's result was taken. Never fails.
    virtual QCoro::Task<bool> runEmbeddingWork(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) = 0;
    virtual QCoro::Task<void> releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload) = 0;

    // Application exit: generations end, the engine unloads and the helper process stops in order.
    virtual QCoro::Task<void> shutdownWholeRuntime() = 0;
};

}  // namespace assistant
