/*
 * Puts the embedding half of the shared helper driver behind the LocalEmbeddingRole interface by
 * forwarding calls to it. LlamaEngine hands out the driver and keeps track of the role's owner, so
 * detaching and forgetting go there with the same `owner` pointer that attached. Destroying the
 * role object drops its reference to the driver but makes neither of those calls.
 */
#include "features/local_ai/embedding_role_ports.h"

#include "features/local_ai/desktop_llama_helper.h"
#include "features/local_ai/llama_engine_native.h"

namespace {

// The role over the shared helper driver it was attached to (kept alive while the role is held).
class HelperEmbeddingRole final : public LocalEmbeddingRole {
public:
    explicit HelperEmbeddingRole(std::shared_ptr<DesktopLlamaHelper> helper) : helper_(std::move(helper)) {}

    QCoro::Task<void> loadEmbeddingModel(QString modelPath, std::function<bool()> isCurrent, int64_t dimensions,
                                         QString profileTag) override {
        return helper_->loadEmbeddingModel(std::move(modelPath), std::move(isCurrent), dimensions, std::move(profileTag));
    }
    QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()> isCurrent) override {
        return helper_->embed(std::move(input), std::move(isCurrent));
    }
    QCoro::Task<int64_t> countEmbeddingTokens(QString input, std::function<bool()> isCurrent) override {
        return helper_->countEmbeddingTokens(std::move(input), std::move(isCurrent));
    }
    QCoro::Task<void> unloadEmbedding() override { return helper_->unloadEmbedding(); }
    bool isEmbeddingModelLoaded() const override { return helper_->isEmbeddingModelLoaded(); }
    QCoro::Task<void> cancelEmbeddingAndRecover() override {
        // The role is named because the driver serves generation as well, and the cancellation is
        // meant for the embedding side.
        return helper_->cancelActiveOperationAndRecover(LocalAiHelperRole::embedding);
    }
    bool isReadyAndIdle() const override {
        // The generation model counts too: a ready helper with just that model loaded is not idle.
        return helper_->isReady() && !helper_->isModelLoaded() && !helper_->isEmbeddingModelLoaded();
    }
    // Goes to the shared driver itself and so is not limited to the embedding model;
    // detachEmbeddingRole() is the call that gives back the role alone.
    QCoro::Task<void> dispose() override { return helper_->dispose(); }
    bool isDisposed() const override { return helper_->isDisposed(); }

private:
    std::shared_ptr<DesktopLlamaHelper> helper_;
};

}  // namespace

namespace local_ai {

std::shared_ptr<LocalEmbeddingRole> attachEmbeddingRole(const void *owner, std::function<QCoro::Task<void>()> onRelease) {
    return std::make_shared<HelperEmbeddingRole>(LlamaEngine::attachEmbeddingRole(owner, std::move(onRelease)));
}

QCoro::Task<void> detachEmbeddingRole(const void *owner) { return LlamaEngine::detachEmbeddingRole(owner); }

void forgetEmbeddingRole(const void *owner) { LlamaEngine::forgetEmbeddingRole(owner); }

}  // namespace local_ai
