#pragma once

#include "desktop_llama_helper.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

// The facade through which the App runs a local language model. Every engine works through the
// one shared helper driver; the engine adds whether it is still usable, which file it loaded and
// one generation at a time. Always owned by a std::shared_ptr.
class LlamaEngine : public std::enable_shared_from_this<LlamaEngine> {
public:
    using ProgressCallback = DesktopLlamaHelper::ProgressCallback;
    using RuntimeFactory = std::function<std::shared_ptr<DesktopLlamaHelper>()>;

    static std::shared_ptr<LlamaEngine> create();
    ~LlamaEngine();

    // Skips the load when the runtime already holds `modelPath`.
    QCoro::Task<void> loadModel(QString modelPath, int64_t availableCapacityBytes, int64_t modelFileBytes,
                                QString modelName, int64_t nGpuLayers, ProgressCallback onProgress = {});
    QCoro::Task<void> generate(LocalAiGenerateRequest request, std::function<void(const QString &)> onText,
                               std::shared_ptr<LocalAiStreamCancel> consumerCancel = {});
    QCoro::Task<int64_t> countPromptTokens(QString prompt);
    // Starts cancel-and-recover of the runtime's generation; not waited for.
    void cancelActiveOperation();
    bool isModelLoaded() const;
    bool isHealthy() const;
    QCoro::Task<void> dispose();

    // Process-wide.
    static void requireProcessReady();
    static bool hasUnresolvedNativeOwnership();
    static QCoro::Task<void> releaseEmbeddingWeightsForGeneration() { co_return; }
    // {"nativeRuntimeAvailable": bool, "hasGpu": bool, "unsupported": 0 or 1}.
    static QCoro::Task<QVariantMap> probeDesktopRuntime();
    // The shared runtime and its helper epoch: changes with every respawn or replacement.
    static std::optional<std::pair<const DesktopLlamaHelper *, int64_t>> desktopProbeIdentity();
    static void recheckProcessHealth() {}
    static QCoro::Task<void> shutdownWholeRuntime();
    // The one embedding role of the shared driver: `owner` takes it (again, replacing its release
    // action) and gets the driver; another owner's attach fails with LocalAiStateError
    // "embedding_role_already_owned". `onRelease` runs when the whole runtime shuts down.
    static std::shared_ptr<DesktopLlamaHelper> attachEmbeddingRole(const void *owner, std::function<QCoro::Task<void>()> onRelease);
    // Gives the role back; the helper stops when no generation engine needs it either.
    static QCoro::Task<void> detachEmbeddingRole(const void *owner);
    // Forgets `owner` as the role's holder at once, leaving the helper as it is (an owner that
    // is destroyed without its shutdown).
    static void forgetEmbeddingRole(const void *owner);
    // The shared driver, made on first need (and again once the last one was disposed).
    static std::shared_ptr<DesktopLlamaHelper> desktopRuntime();
    // Tests: how a new shared driver is made (empty restores the host transport).
    static void setRuntimeFactory(RuntimeFactory factory);

private:
    LlamaEngine();
    void requireActive() const;

    std::shared_ptr<DesktopLlamaHelper> runtime_;
    std::optional<QString> loadedModelPath_;
    bool modelLoaded_ = false;
    bool disposed_ = false;
    bool generationHeld_ = false;
    SharedTask<void> disposal_;
};
