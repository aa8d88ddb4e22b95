/*
 * Adapts LLMService to the ModelGateway and ModelRequests ports, so that callers of the ports need
 * not know the service. Opening a gateway creates a new service, which the gateway then shares
 * with each exchange it starts.
 */
#include "features/assistant/llm_model_requests.h"

#include "features/assistant/llm_service.h"

namespace assistant {
namespace {

class LlmGateway final : public ModelGateway {
public:
    // The service must not be null, as provider reads through it without a test.
    explicit LlmGateway(std::shared_ptr<LLMService> llm) : llm_(std::move(llm)) {}
    QString provider() const override { return llm_->provider(); }
    QCoro::Task<QString> send(QString intent, Request request) override {
        // The coroutine holds its own reference, so the service outlives the gateway if that is
        // released during the await.
        const std::shared_ptr<LLMService> llm = llm_;
        QCoro::Task<QString> sending = llm->sendRequestNoStream(std::move(intent), std::move(request));
        co_return co_await std::move(sending);
    }
    QCoro::Task<void> stream(std::shared_ptr<QString> buffer, std::function<void()> onPartial, QString intent, Request request,
                             std::shared_ptr<AsyncEvent> withdrawn, bool useJsonGrammar) override {
        // The gateway stays alive for the whole exchange: the caller may drop its handle meanwhile.
        const std::shared_ptr<LLMService> llm = llm_;
        QCoro::Task<void> sending = llm->sendRequest(std::move(buffer), std::move(onPartial), std::move(intent),
                                                     std::move(request), std::move(withdrawn), useJsonGrammar);
        co_await std::move(sending);
    }

private:
    std::shared_ptr<LLMService> llm_;
};

class LlmModelRequests final : public ModelRequests {
public:
    QCoro::Task<std::shared_ptr<ModelGateway>> openGateway() override {
        QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
        // An error from create, such as a provider that is not authorized, leaves through this
        // await, so a gateway that was handed out had passed that check.
        std::shared_ptr<LLMService> llm = co_await std::move(creating);
        co_return std::make_shared<LlmGateway>(std::move(llm));
    }
    // Asked of the settings and the local route at each call, not of an opened gateway.
    int maxOutputTokens() override { return LLMService::effectiveMaxOutputTokens(); }
    std::function<void(bool)> beginLocalGenerationBurst() override { return LLMService::beginLocalGenerationBurst(); }
};

}  // namespace

// The returned object holds no state, so separate instances behave alike.
std::shared_ptr<ModelRequests> makeLlmModelRequests() { return std::make_shared<LlmModelRequests>(); }

}  // namespace assistant
