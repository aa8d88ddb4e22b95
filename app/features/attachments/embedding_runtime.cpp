/*
 * Runs embedding through a helper role attached on the first prepare(), and remembers which
 * profile and model path that helper has loaded. A successful prepare() must come before embed()
 * or countTokens(), and once shutdown() has begun prepare() refuses for good. Coroutines hold a
 * shared pointer to the runtime, so it outlives their waits.
 */
#include "features/attachments/embedding_runtime.h"

#include "features/local_ai/ports.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

namespace {

class DesktopEmbeddingRuntime final : public EmbeddingRuntime, public std::enable_shared_from_this<DesktopEmbeddingRuntime> {
public:
    // A runtime dropped without its shutdown (its service was removed) gives the role back, so
    // that the next service can take it.
    ~DesktopEmbeddingRuntime() override {
        if (helper_) local_ai::forgetEmbeddingRole(this);
    }
    QCoro::Task<void> prepare(std::function<bool()> isCurrent, QString modelPath, EmbeddingProfile profile) override {
        auto self = shared_from_this();
        if (shutdown_.isValid()) throw LocalAiStateError("embedding_runtime_stopped");
        if (!helper_) {
            // The callback holds the runtime weakly, so it does not keep it alive and does nothing
            // once it is gone.
            std::weak_ptr<DesktopEmbeddingRuntime> weak = self;
            helper_ = local_ai::attachEmbeddingRole(this, [weak]() -> QCoro::Task<void> {
                if (auto runtime = weak.lock()) co_await runtime->shutdown();
            });
        }
        // isPrepared() also asks the helper, so a model it no longer holds is loaded again even if
        // profile and path match.
        if (isPrepared() && profile_ && profile_->tag() == profile.tag() && modelPath_ == modelPath) co_return;
        // Cleared before loading, so that a load that throws leaves the runtime unprepared and not
        // under the old profile.
        profile_.reset();
        modelPath_.clear();
        auto helper = helper_;
        QCoro::Task<void> loading = helper->loadEmbeddingModel(modelPath, std::move(isCurrent), profile.dimensions(), profile.tag());
        co_await std::move(loading);
        // Shutdown may have begun during the load; without this second check the runtime would
        // record a model after it.
        if (shutdown_.isValid()) throw LocalAiStateError("embedding_runtime_stopped");
        profile_ = profile;
        modelPath_ = modelPath;
    }
    bool isPrepared() const override { return profile_ && helper_ && helper_->isEmbeddingModelLoaded(); }
    QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()> isCurrent) override {
        auto self = shared_from_this();
        if (!isPrepared()) throw LocalAiStateError("embedding_not_prepared");
        // The local copy keeps the helper alive through the wait even if shutdown resets the
        // member.
        auto helper = helper_;
        QCoro::Task<std::vector<float>> embedding = helper->embed(std::move(input), std::move(isCurrent));
        co_return co_await std::move(embedding);
    }
    QCoro::Task<int64_t> countTokens(QString input, std::function<bool()> isCurrent) override {
        auto self = shared_from_this();
        if (!isPrepared()) throw LocalAiStateError("embedding_not_prepared");
        auto helper = helper_;
        QCoro::Task<int64_t> counting = helper->countEmbeddingTokens(std::move(input), std::move(isCurrent));
        co_return co_await std::move(counting);
    }
    void cancel() override {
        if (!helper_) return;
        // Not awaited: cancel() returns at once, and a failure is logged and does not reach the
        // caller.
        fireAndForget(helper_->cancelEmbeddingAndRecover(),
                      QStringLiteral("[Embedding] Cancel failed"), FailureLogLevel::Warning);
    }
    QCoro::Task<void> unload() override {
        auto self = shared_from_this();
        cancel();
        if (auto helper = helper_) {
            QCoro::Task<void> unloading = helper->unloadEmbedding();
            co_await std::move(unloading);
        }
        profile_.reset();
        modelPath_.clear();
    }
    QCoro::Task<void> shutdown() override {
        auto self = shared_from_this();
        // Concurrent and later callers share one run, so the role is detached once.
        if (!shutdown_.isValid()) shutdown_ = SharedTask<void>(runShutdown(self));
        SharedTask<void> running = shutdown_;
        co_await running.get();
    }

private:
    static QCoro::Task<void> runShutdown(std::shared_ptr<DesktopEmbeddingRuntime> self) {
        auto helper = self->helper_;
        // An idle helper is disposed of first, after which unload() may throw. The catch below
        // swallows that only if the helper is disposed; any other failure reaches the callers and
        // skips the detach.
        if (helper && helper->isReadyAndIdle()) {
            QCoro::Task<void> disposing = helper->dispose();
            co_await std::move(disposing);
        }
        try {
            QCoro::Task<void> unloading = self->unload();
            co_await std::move(unloading);
        } catch (...) {
            if (!helper || !helper->isDisposed()) throw;
        }
        QCoro::Task<void> detaching = local_ai::detachEmbeddingRole(self.get());
        co_await std::move(detaching);
        // Reset after the detach, so the destructor does not give back a role already returned.
        self->helper_.reset();
    }

    std::shared_ptr<LocalEmbeddingRole> helper_;
    std::optional<EmbeddingProfile> profile_;
    QString modelPath_;
    SharedTask<void> shutdown_;
};

}  // namespace

std::shared_ptr<EmbeddingRuntime> createEmbeddingRuntime() { return std::make_shared<DesktopEmbeddingRuntime>(); }
