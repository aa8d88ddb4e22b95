/*
 * Puts every LlamaEngine on top of one process-wide helper driver held in a function-local static.
 * A caller loads a model, then generates or counts tokens; each of these first checks that the
 * engine is not disposed and the shared driver is not recovering. Generation engines and the
 * single embedding role register separately, and teardown reads those records to decide whether
 * the helper stops or stays. Code that waits for a driver to be disposed compares the shared slot
 * again afterwards, because another driver may have moved in meanwhile.
 */
#include "llama_engine_native.h"

#include "core/ai/llm_exception.h"
#include "crash_reports/crash_report_client.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <set>
#include <utility>

namespace {

// Returned by reference so that callers can replace or reset the slot itself. Engines hold their
// own shared_ptr, so emptying the slot does not take the driver away from them.
std::shared_ptr<DesktopLlamaHelper> &sharedRuntime() {
    static std::shared_ptr<DesktopLlamaHelper> runtime;
    return runtime;
}

LlamaEngine::RuntimeFactory &runtimeFactory() {
    static LlamaEngine::RuntimeFactory factory;
    return factory;
}

// Engines that were constructed and not yet disposed. The raw pointers serve as identities and are
// not dereferenced; detachEmbeddingRole() needs to know only whether the set is empty.
std::set<const LlamaEngine *> &generationOwners() {
    static std::set<const LlamaEngine *> owners;
    return owners;
}

// A null owner means the role is free. The pointer is compared, not dereferenced, so any stable
// address can serve as the owner.
struct EmbeddingRoleOwner {
    const void *owner = nullptr;
    std::function<QCoro::Task<void>()> onRelease;
};

EmbeddingRoleOwner &embeddingRole() {
    static EmbeddingRoleOwner role;
    return role;
}

// Each successful load as the crash reports' structured log; failing to log it only leaves a
// warning and never fails the load.
void reportModelSelection(const QString &modelName, qint64 contextLength, qint64 modelFileBytes) {
    try {
        CrashReportClient::instance().log(CrashLogLevel::Info, QStringLiteral("Local AI model loaded"),
                                          {{QStringLiteral("local_ai.model_selection.model_name"), modelName},
                                           {QStringLiteral("local_ai.model_selection.n_ctx"), contextLength},
                                           {QStringLiteral("local_ai.model_selection.model_file_bytes"), modelFileBytes}});
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LlamaEngine] Model selection telemetry failed"), e);
    }
}

}  // namespace

// A disposed driver counts as absent and is replaced here on the next request. An engine that
// already holds the disposed one keeps it.
std::shared_ptr<DesktopLlamaHelper> LlamaEngine::desktopRuntime() {
    auto &runtime = sharedRuntime();
    if (!runtime || runtime->isDisposed())
        runtime = runtimeFactory() ? runtimeFactory()() : DesktopLlamaHelper::create();
    return runtime;
}

// Drops the shared driver without disposing it, so the next desktopRuntime() call builds one with
// the new factory. Existing engines keep the driver they were constructed with.
void LlamaEngine::setRuntimeFactory(RuntimeFactory factory) {
    runtimeFactory() = std::move(factory);
    sharedRuntime().reset();
    generationOwners().clear();
}

std::shared_ptr<LlamaEngine> LlamaEngine::create() { return std::shared_ptr<LlamaEngine>(new LlamaEngine()); }

// The driver is chosen once, at construction. If the shared one is replaced later, this engine
// stays with its own until dispose() drops it.
LlamaEngine::LlamaEngine() : runtime_(desktopRuntime()) { generationOwners().insert(this); }

// After a completed dispose() the entry is already gone, and erasing an absent key does nothing.
LlamaEngine::~LlamaEngine() { generationOwners().erase(this); }

void LlamaEngine::requireActive() const {
    // Disposal is tested first, so a disposed engine reports cancellation even while the helper is
    // recovering.
    if (disposed_)
        throw LLMException(QStringLiteral("Local AI engine was disposed during initialization"), false,
                           QStringLiteral("local_initialization_cancelled"));
    requireProcessReady();
}

// Looks at the shared driver, not at one engine's. With no driver yet there is nothing to recover,
// and the check passes.
void LlamaEngine::requireProcessReady() {
    const auto &runtime = sharedRuntime();
    if (runtime && (runtime->isRecovering() || runtime->hasRecoveryInFlight()))
        throw LLMException::local(QStringLiteral("local_helper_recovering"));
}

bool LlamaEngine::hasUnresolvedNativeOwnership() {
    const auto &runtime = sharedRuntime();
    return runtime && (runtime->isRecovering() || runtime->hasRecoveryInFlight());
}

QCoro::Task<void> LlamaEngine::loadModel(QString modelPath, int64_t availableCapacityBytes, int64_t modelFileBytes,
                                         QString modelName, int64_t nGpuLayers, ProgressCallback onProgress) {
    // Keeps the engine alive while the coroutine is suspended, even if the caller drops its last
    // reference.
    auto self = shared_from_this();
    requireActive();
    if (runtime_->isModelLoaded() && loadedModelPath_ == modelPath) co_return;  // the same file is not loaded twice
    // Forgotten before the load starts: if it fails, generate() refuses to run and a retry with
    // the same path is not skipped.
    modelLoaded_ = false;
    loadedModelPath_.reset();
    // A negative layer count is passed on as 999, and zero or more goes through unchanged: -1
    // becomes 999, 0 stays 0, 20 stays 20.
    QCoro::Task<void> loading = runtime_->loadModel(modelPath, availableCapacityBytes, modelFileBytes,
                                                    nGpuLayers >= 0 ? nGpuLayers : 999, std::move(onProgress));
    co_await std::move(loading);
    // dispose() may have run during the wait. Without this second check a disposed engine would be
    // marked as loaded again.
    requireActive();
    modelLoaded_ = true;
    loadedModelPath_ = modelPath;
    logger().i(QStringLiteral("[LlamaEngine] Local AI model loaded: ") + modelName);
    // The helper keeps the context length to itself: none is recorded on this path.
    reportModelSelection(modelName, 0, modelFileBytes);
}

QCoro::Task<void> LlamaEngine::generate(LocalAiGenerateRequest request, std::function<void(const QString &)> onText,
                                        std::shared_ptr<LocalAiStreamCancel> consumerCancel) {
    auto self = shared_from_this();
    requireActive();
    // Tests this engine's own flag, so an engine has to complete loadModel() itself even if
    // another one has loaded a model into the shared driver.
    if (!modelLoaded_) throw LocalAiStateError("No model loaded. Call loadModel() first.");
    if (generationHeld_) throw LocalAiStateError("Generation already in progress");
    // Nothing suspends between the test above and this line, so a second coroutine on the same
    // thread finds the flag set.
    generationHeld_ = true;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> generation = runtime_->generate(std::move(request), std::move(onText), std::move(consumerCancel));
        co_await std::move(generation);
    } catch (...) {
        // The error is held back so that success and failure both pass the line that clears the
        // flag; otherwise one failed generation would block all later ones on this engine.
        failure = std::current_exception();
    }
    generationHeld_ = false;
    if (failure) std::rethrow_exception(failure);
}

// Does not look at generationHeld_, so this class does not refuse a count while a generation runs.
QCoro::Task<int64_t> LlamaEngine::countPromptTokens(QString prompt) {
    auto self = shared_from_this();
    requireActive();
    if (!modelLoaded_) throw LocalAiStateError("No model loaded. Call loadModel() first.");
    requireProcessReady();
    QCoro::Task<int64_t> counting = runtime_->countPromptTokens(std::move(prompt));
    co_return co_await std::move(counting);
}

void LlamaEngine::cancelActiveOperation() {
    // The driver is null once disposal has finished, and there is nothing left to cancel.
    if (!runtime_) return;
    fireAndForget(runtime_->cancelActiveOperationAndRecover(LocalAiHelperRole::generation),
                  QStringLiteral("[LlamaEngine] Cancel and recover failed"), FailureLogLevel::Warning);
}

// While the engine has a driver, the driver answers. After disposal the answer comes from
// modelLoaded_, which dispose() has set to false.
bool LlamaEngine::isModelLoaded() const { return runtime_ ? runtime_->isModelLoaded() : modelLoaded_; }

bool LlamaEngine::isHealthy() const { return runtime_ ? runtime_->isReady() : !hasUnresolvedNativeOwnership(); }

QCoro::Task<void> LlamaEngine::dispose() {
    auto self = shared_from_this();
    // A null driver means an earlier disposal ran to its end, so there is nothing to wait for.
    if (!runtime_) {
        disposed_ = true;
        co_return;
    }
    // The first caller creates the shared task; callers that arrive while it runs wait for the
    // same one, so the teardown is not started twice.
    if (!disposal_.isValid()) {
        // Set before the first suspension, so new calls are refused while the teardown is still
        // running.
        disposed_ = true;
        modelLoaded_ = false;
        loadedModelPath_.reset();
        // The engine comes in as a parameter, which is copied into the coroutine frame. A capture
        // would live in the lambda object, which is destroyed at the end of this statement.
        disposal_ = SharedTask<void>([](std::shared_ptr<LlamaEngine> engine) -> QCoro::Task<void> {
            auto runtime = engine->runtime_;
            auto awaited23 = runtime->cancelActiveOperationAndRecover(LocalAiHelperRole::generation);
            co_await std::move(awaited23);
            // The helper stops with its engine unless the embedding role still uses it: then only the
            // generation model goes, and the helper stays the shared one for the role and the next engine.
            if (sharedRuntime() != runtime || embeddingRole().owner == nullptr) {
                co_await runtime->dispose();
                // Cleared only if the slot still holds the driver just disposed; a replacement
                // made during the wait must survive.
                if (sharedRuntime() == runtime) sharedRuntime().reset();
            } else {
                co_await runtime->unload();
            }
            generationOwners().erase(engine.get());
            engine->runtime_.reset();
        }(self));
    }
    SharedTask<void> disposal = disposal_;
    co_await disposal.get();
}

QCoro::Task<QVariantMap> LlamaEngine::probeDesktopRuntime() {
    auto runtime = desktopRuntime();
    try {
        co_await runtime->probeGeneration();
    } catch (const LLMException &e) {
        // An unsupported platform is a valid probe result and is returned as a map. Other errors
        // go to the caller.
        if (e.code() != QStringLiteral("local_platform_unsupported")) throw;
        co_return QVariantMap{{QStringLiteral("nativeRuntimeAvailable"), false},
                              {QStringLiteral("hasGpu"), false},
                              {QStringLiteral("unsupported"), 1}};
    }
    // A value the driver does not know is reported as false, or 0 for "unsupported".
    co_return QVariantMap{{QStringLiteral("nativeRuntimeAvailable"), true},
                          {QStringLiteral("hasGpu"), runtime->hasGpu().value_or(false)},
                          {QStringLiteral("unsupported"), runtime->unsupported().value_or(false) ? 1 : 0}};
}

// Reads the slot without creating a driver, so asking for the identity does not start anything.
std::optional<std::pair<const DesktopLlamaHelper *, int64_t>> LlamaEngine::desktopProbeIdentity() {
    const auto &runtime = sharedRuntime();
    if (!runtime || runtime->isDisposed()) return std::nullopt;
    return std::make_pair(runtime.get(), runtime->helperEpoch());
}

std::shared_ptr<DesktopLlamaHelper> LlamaEngine::attachEmbeddingRole(const void *owner,
                                                                     std::function<QCoro::Task<void>()> onRelease) {
    // Checked before the role is touched, so an attach refused during recovery leaves the current
    // owner in place.
    requireProcessReady();
    auto &role = embeddingRole();
    if (role.owner != nullptr && role.owner != owner) throw LocalAiStateError("embedding_role_already_owned");
    role.owner = owner;
    role.onRelease = std::move(onRelease);
    return desktopRuntime();
}

void LlamaEngine::forgetEmbeddingRole(const void *owner) {
    if (embeddingRole().owner == owner) embeddingRole() = EmbeddingRoleOwner{};
}

QCoro::Task<void> LlamaEngine::detachEmbeddingRole(const void *owner) {
    auto &role = embeddingRole();
    if (role.owner != owner) co_return;
    // The role is freed before any wait, and the driver is left running if a generation engine is
    // still registered.
    role = EmbeddingRoleOwner{};
    if (!generationOwners().empty()) co_return;
    auto runtime = sharedRuntime();
    if (!runtime) co_return;
    co_await runtime->dispose();
    if (sharedRuntime() == runtime) sharedRuntime().reset();
}

QCoro::Task<void> LlamaEngine::shutdownWholeRuntime() {
    // Taken before the release action runs, so the driver can still be shut down if that action
    // empties the shared slot.
    auto runtime = sharedRuntime();
    // The action is moved out before it is called, so a second shutdown during the wait does not
    // run it again.
    if (auto release = std::exchange(embeddingRole().onRelease, {})) {
        try {
            QCoro::Task<void> releasing = release();
            co_await std::move(releasing);
        } catch (const std::exception &e) {
            // A failed release is logged and the shutdown goes on, so the helper is still stopped.
            logger().w(QStringLiteral("[LlamaEngine] Embedding role release failed: ") + QString::fromUtf8(e.what()));
        }
    }
    embeddingRole() = EmbeddingRoleOwner{};
    if (runtime) {
        co_await runtime->cancelActiveOperationAndRecover();
        co_await runtime->dispose();
        if (sharedRuntime() == runtime) sharedRuntime().reset();
    }
    generationOwners().clear();
}
