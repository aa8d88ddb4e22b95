#pragma once

#include "features/attachments/embedding_profile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

// The native side of embedding for one service: loads one model under one profile, embeds exact
// model inputs, counts their tokens and unloads. Errors are LLMExceptions with local codes, or
// LocalAiStateError "embedding_runtime_stopped" / "embedding_not_prepared".
class EmbeddingRuntime {
public:
    virtual ~EmbeddingRuntime() = default;
    virtual QCoro::Task<void> prepare(std::function<bool()> isCurrent, QString modelPath, EmbeddingProfile profile) = 0;
    virtual bool isPrepared() const = 0;
    virtual QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()> isCurrent) = 0;
    virtual QCoro::Task<int64_t> countTokens(QString input, std::function<bool()> isCurrent) = 0;
    // Asks the running native operation to stop; not waited for.
    virtual void cancel() = 0;
    virtual QCoro::Task<void> unload() = 0;
    // Once; every later call answers the first call's end. No prepare afterwards.
    virtual QCoro::Task<void> shutdown() = 0;
};

// The runtime on the local AI helper's embedding role.
std::shared_ptr<EmbeddingRuntime> createEmbeddingRuntime();
