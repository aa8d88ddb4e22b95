/*
 * Answers generation requests through one shared LocalLlmService, converting messages and schema
 * names to its types. A generation request owns a withdrawn flag, which cancel() sets through
 * activeWithdrawn_ and an invalidation event sets through WithdrawalGuard; both then cancel the
 * service. When the service fails with an LLMException, the flag decides whether the caller sees
 * "local_generation_cancelled" or the original error. Starting another request points
 * activeWithdrawn_ at the new flag.
 */
#include "features/local_ai/helper_local_generation_engine.h"

#include <map>
#include <optional>

#include "features/local_ai/local_llm_service.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_llm_templates.h"

namespace {

// An unknown name gives the same result as no name, so the request runs without a schema instead
// of failing. The match is exact: "summary" is found, "Summary" is not.
std::optional<LocalLlmJsonSchema> schemaNamed(const std::optional<QString> &name) {
    if (!name) return std::nullopt;
    static const std::map<QString, LocalLlmJsonSchema> kSchemas{
        {"summary", LocalLlmJsonSchema::summary},
        {"speakerIdentification", LocalLlmJsonSchema::speakerIdentification},
        {"transcriptCleanup", LocalLlmJsonSchema::transcriptCleanup},
        {"feedbackAnalysis", LocalLlmJsonSchema::feedbackAnalysis},
        {"feedbackEvaluation", LocalLlmJsonSchema::feedbackEvaluation},
        {"topicOverview", LocalLlmJsonSchema::topicOverview},
        {"highlightAnalysis", LocalLlmJsonSchema::highlightAnalysis},
        {"referencePick", LocalLlmJsonSchema::referencePick},
        {"referenceRewrite", LocalLlmJsonSchema::referenceRewrite},
    };
    auto it = kSchemas.find(*name);
    if (it == kSchemas.end()) return std::nullopt;
    return it->second;
}

std::vector<LocalLlmMessage> localMessages(const std::vector<Message> &messages) {
    std::vector<LocalLlmMessage> out;
    out.reserve(messages.size());
    for (const Message &m : messages) out.push_back(LocalLlmMessage{{"role", m.role}, {"content", m.content}});
    return out;
}

// Cancels the service when the withdrawal event is set while this operation runs. The guard's
// flag outlives the operation, so a late withdrawal finds it finished and does nothing.
class WithdrawalGuard {
public:
    // Without an event nothing is registered, yet withdrawn() still works, because cancel() sets
    // the same flag.
    WithdrawalGuard(const std::shared_ptr<AsyncEvent> &invalidated, const std::shared_ptr<LocalLlmService> &service,
                    std::shared_ptr<bool> withdrawn)
        : running_(std::make_shared<bool>(true)), withdrawn_(std::move(withdrawn)) {
        if (!invalidated) return;
        // Held weakly, so a callback left on a long-lived event does not keep the service alive.
        std::weak_ptr<LocalLlmService> weak = service;
        invalidated->onSet([running = running_, withdrawn = withdrawn_, weak] {
            if (!*running) return;
            *withdrawn = true;
            if (auto s = weak.lock()) s->cancel();
        });
    }
    // Runs on a normal return and on a throw alike, since the guard is a local of the request's
    // coroutine.
    ~WithdrawalGuard() { *running_ = false; }
    // Cancelling may stop the helper under the running generation; the caller withdrew it, so it
    // ends as cancelled whatever the engine reports.
    bool withdrawn() const { return *withdrawn_; }

private:
    std::shared_ptr<bool> running_;
    std::shared_ptr<bool> withdrawn_;
};

}  // namespace

HelperLocalGenerationEngine::HelperLocalGenerationEngine() : service_(std::make_shared<LocalLlmService>()) {}

// Drops the engine's own reference; a request still suspended holds another, so the service can
// outlive the engine.
HelperLocalGenerationEngine::~HelperLocalGenerationEngine() = default;

bool HelperLocalGenerationEngine::isReady() const { return service_->isReady(); }

std::optional<QString> HelperLocalGenerationEngine::modelName() const { return service_->modelName(); }

QCoro::Task<void> HelperLocalGenerationEngine::loadModel(QString modelName, QString modelPath, int gpuLayers,
                                                       LocalAiProgressCallback onProgress) {
    // The local copy keeps the service alive across the wait even if the engine is destroyed
    // meanwhile. The other coroutines here do the same, and after suspending they use locals
    // rather than members.
    std::shared_ptr<LocalLlmService> service = service_;
    co_await service->loadModel(std::move(modelName), std::move(modelPath), gpuLayers, std::move(onProgress));
}

QCoro::Task<int64_t> HelperLocalGenerationEngine::countPromptTokens(std::vector<Message> messages) {
    std::shared_ptr<LocalLlmService> service = service_;
    // Tokens are counted on the formatted prompt, not on the bare message contents.
    const QString prompt = service->formatMessages(localMessages(messages));
    QCoro::Task<int64_t> counting = service->countPromptTokens(prompt);
    co_return co_await std::move(counting);
}

QCoro::Task<QString> HelperLocalGenerationEngine::generateMeasured(QString schema, int maxTokens, std::vector<Message> messages,
                                                                   LocalAiProgressCallback onProgress,
                                                                   std::function<void(const LocalAiNativeUsage &)> onUsage) {
    std::shared_ptr<LocalLlmService> service = service_;
    // The coroutine owns the flag and activeWithdrawn_ refers to it weakly, so once the request
    // has ended cancel() finds no flag of its to set. This request takes no invalidation event,
    // which leaves cancel() as the way to withdraw it.
    auto withdrawn = std::make_shared<bool>(false);
    activeWithdrawn_ = withdrawn;
    LocalLlmService::ScopeOptions options;
    options.onProgress = std::move(onProgress);
    options.onNativeUsage = std::move(onUsage);
    QCoro::Task<QString> request = service->sendRequestNoStream(localMessages(messages), maxTokens, schemaNamed(schema), std::move(options));
    std::optional<QString> answer;
    try {
        answer = co_await std::move(request);
    } catch (const LLMException &) {
        // The flag matters just when the service fails: a withdrawn request that still completes
        // returns its answer.
        if (*withdrawn) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        throw;
    }
    co_return *answer;
}

QCoro::Task<QString> HelperLocalGenerationEngine::sendRequestNoStream(std::optional<QString> schema, int maxTokens,
                                                                      std::vector<Message> messages,
                                                                      std::shared_ptr<AsyncEvent> invalidated) {
    std::shared_ptr<LocalLlmService> service = service_;
    // Refused before a guard exists. A callback put on an event that is already set runs at once,
    // and would cancel the service that other requests share.
    if (invalidated && invalidated->isSet()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
    auto withdrawn = std::make_shared<bool>(false);
    activeWithdrawn_ = withdrawn;
    WithdrawalGuard guard(invalidated, service, withdrawn);
    QCoro::Task<QString> request = service->sendRequestNoStream(localMessages(messages), maxTokens, schemaNamed(schema));
    std::optional<QString> answer;
    try {
        answer = co_await std::move(request);
    } catch (const LLMException &) {
        // Covers both ways of withdrawing, as the guard reads the flag that cancel() marks too.
        // Errors of other types pass through unchanged.
        if (guard.withdrawn()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        throw;
    }
    co_return *answer;
}

QCoro::Task<void> HelperLocalGenerationEngine::streamResponses(LlmStreamSink sink, std::shared_ptr<AsyncEvent> invalidated,
                                                               std::optional<QString> schema, int maxTokens,
                                                               std::vector<Message> messages) {
    std::shared_ptr<LocalLlmService> service = service_;
    // The same early refusal as in sendRequestNoStream(), so neither the buffer nor the sink is
    // touched.
    if (invalidated && invalidated->isSet()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
    auto withdrawn = std::make_shared<bool>(false);
    activeWithdrawn_ = withdrawn;
    WithdrawalGuard guard(invalidated, service, withdrawn);
    // The caller's buffer is used when there is one; otherwise a private one stands in, so the
    // service is handed a valid buffer in both cases.
    std::shared_ptr<QString> buffer = sink.buffer ? sink.buffer : std::make_shared<QString>();
    // The sink is captured by value because chunks arrive while this coroutine is suspended. For
    // one chunk onUpdate runs before onPiece, and either may be empty.
    auto onChunk = [sink](const QString &piece) {
        if (sink.onUpdate) sink.onUpdate();
        if (sink.onPiece) sink.onPiece(piece);
    };
    QCoro::Task<void> stream =
        service->streamResponses(localMessages(messages), maxTokens, schemaNamed(schema), std::nullopt, buffer, onChunk);
    try {
        co_await std::move(stream);
    } catch (const LLMException &) {
        if (guard.withdrawn()) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        throw;
    }
}

void HelperLocalGenerationEngine::cancel() {
    // Marked before the service is told: stopping the helper may fail the operation at once.
    if (auto withdrawn = activeWithdrawn_.lock()) *withdrawn = true;
    service_->cancel();
}

QCoro::Task<void> HelperLocalGenerationEngine::dispose() {
    std::shared_ptr<LocalLlmService> service = service_;
    co_await service->dispose();
}
