#pragma once

#include <memory>

#include "features/local_ai/local_llm_dispatch.h"

class LocalLlmService;

// The gateway's local engine over the on-device generation service and its helper process.
// A set withdrawal event cancels the operation it was given to, never a later one.
class HelperLocalGenerationEngine : public LocalGenerationEngine {
public:
    HelperLocalGenerationEngine();
    ~HelperLocalGenerationEngine() override;

    bool isReady() const override;
    std::optional<QString> modelName() const override;
    QCoro::Task<void> loadModel(QString modelName, QString modelPath, int gpuLayers, LocalAiProgressCallback onProgress) override;
    QCoro::Task<int64_t> countPromptTokens(std::vector<Message> messages) override;
    QCoro::Task<QString> generateMeasured(QString schema, int maxTokens, std::vector<Message> messages, LocalAiProgressCallback onProgress,
                                          std::function<void(const LocalAiNativeUsage &)> onUsage) override;
    QCoro::Task<QString> sendRequestNoStream(std::optional<QString> schema, int maxTokens, std::vector<Message> messages,
                                             std::shared_ptr<AsyncEvent> invalidated) override;
    QCoro::Task<void> streamResponses(LlmStreamSink sink, std::shared_ptr<AsyncEvent> invalidated, std::optional<QString> schema,
                                      int maxTokens, std::vector<Message> messages) override;
    void cancel() override;
    QCoro::Task<void> dispose() override;

private:
    std::shared_ptr<LocalLlmService> service_;
    std::weak_ptr<bool> activeWithdrawn_;  // the running operation's cancelled mark
};
