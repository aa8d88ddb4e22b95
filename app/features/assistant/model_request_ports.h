#pragma once

// Asking the language model, for features that only send it requests: a gateway made for the
// user's AI choice of the moment, the output size a request may ask for, and the hold that keeps
// the local engine loaded across a run of generations. Failures are the errors of
// core/ai/llm_exception.h.
#include "core/ai/llm_exception.h"
#include "core/text/llm_message.h"
#include "runtime/async_event.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace assistant {

// One gateway, bound to the provider, account and AI choice of the moment it was made; it refuses
// work once any of them changed.
class ModelGateway {
public:
    virtual ~ModelGateway() = default;
    // The provider the gateway sends to first ("portkey", "vertex", "local", ...).
    virtual QString provider() const = 0;
    // A whole answer.
    virtual QCoro::Task<QString> send(QString intent, Request request) = 0;
    // Streams the answer into `buffer` (always the whole text to show), calling `onPartial` after
    // each change. Setting `withdrawn` withdraws the request on every provider.
    virtual QCoro::Task<void> stream(std::shared_ptr<QString> buffer, std::function<void()> onPartial, QString intent,
                                     Request request, std::shared_ptr<AsyncEvent> withdrawn, bool useJsonGrammar) = 0;
};

class ModelRequests {
public:
    virtual ~ModelRequests() = default;
    // A gateway for the user's AI choice; throws AIProcessingDisabledException when it allows none.
    virtual QCoro::Task<std::shared_ptr<ModelGateway>> openGateway() = 0;
    // The most output tokens a request may ask for under the current AI choice.
    virtual int maxOutputTokens() = 0;
    // Keeps the local engine loaded until the returned release runs (its argument: whether an
    // idle engine may then be disposed).
    virtual std::function<void(bool disposeIfIdle)> beginLocalGenerationBurst() = 0;
};

}  // namespace assistant
