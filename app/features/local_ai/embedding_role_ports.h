#pragma once

// The embedding role of the shared local AI helper, as an embedding runtime drives it: one
// embedding model beside the generation model. Errors are LLMExceptions with a local code, or
// LocalAiStateError.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

class LocalEmbeddingRole {
public:
    virtual ~LocalEmbeddingRole() = default;

    // `isCurrent` is asked before each request is sent; a false answer ends the call with
    // "local_initialization_cancelled" (load) or "local_generation_cancelled".
    virtual QCoro::Task<void> loadEmbeddingModel(QString modelPath, std::function<bool()> isCurrent, int64_t dimensions,
                                                 QString profileTag) = 0;
    virtual QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()> isCurrent) = 0;
    virtual QCoro::Task<int64_t> countEmbeddingTokens(QString input, std::function<bool()> isCurrent) = 0;
    virtual QCoro::Task<void> unloadEmbedding() = 0;
    virtual bool isEmbeddingModelLoaded() const = 0;
    // Cancels the role's running operation and recovers the helper.
    virtual QCoro::Task<void> cancelEmbeddingAndRecover() = 0;

    // The helper runs with neither a generation nor an embedding model loaded.
    virtual bool isReadyAndIdle() const = 0;
    virtual QCoro::Task<void> dispose() = 0;
    virtual bool isDisposed() const = 0;
};

namespace local_ai {

// `owner` takes the role (again, replacing its release action) and gets the shared helper;
// another owner's attach fails with LocalAiStateError "embedding_role_already_owned". `onRelease`
// runs when the whole local runtime shuts down.
std::shared_ptr<LocalEmbeddingRole> attachEmbeddingRole(const void *owner, std::function<QCoro::Task<void>()> onRelease);
// Gives the role back; the helper stops when no generation engine needs it either.
QCoro::Task<void> detachEmbeddingRole(const void *owner);
// Forgets `owner` as the role's holder at once (an owner destroyed without its shutdown).
void forgetEmbeddingRole(const void *owner);

}  // namespace local_ai
