#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QVariantMap>

#include "runtime/async_event.h"
#include "runtime/shared_task.h"
#include "features/local_ai/desktop_llama_helper.h"
#include "core/ai/llm_request.h"
#include "features/local_ai/local_ai_device_test_run.h"
#include "features/local_ai/local_model_source.h"
#include "core/ai/llm_request.h"
#include "core/ai/llm_request_scope.h"

class LocalAiAdmissionCoordinator;
class LocalAiAdmissionLease;
class LocalEmbeddingCall;


// The local generation engine as the gateway drives it. The local AI engine provides the
// implementation over its helper process; tests use a counting fake.
class LocalGenerationEngine {
public:
    virtual ~LocalGenerationEngine() = default;
    virtual bool isReady() const = 0;
    virtual std::optional<QString> modelName() const = 0;
    virtual QCoro::Task<void> loadModel(QString modelName, QString modelPath, int gpuLayers, LocalAiProgressCallback onProgress) = 0;
    // The token count of `messages` rendered in the loaded model's chat template.
    virtual QCoro::Task<int64_t> countPromptTokens(std::vector<Message> messages) = 0;
    // A whole answer with the runtime's progress events and its usage report (the device self-test).
    virtual QCoro::Task<QString> generateMeasured(QString schema, int maxTokens, std::vector<Message> messages,
                                                  LocalAiProgressCallback onProgress,
                                                  std::function<void(const LocalAiNativeUsage &)> onUsage) = 0;
    virtual QCoro::Task<QString> sendRequestNoStream(std::optional<QString> schema, int maxTokens, std::vector<Message> messages,
                                                     std::shared_ptr<AsyncEvent> invalidated) = 0;
    // Appends each piece to the sink's buffer and calls its update; setting `invalidated` cancels.
    virtual QCoro::Task<void> streamResponses(LlmStreamSink sink, std::shared_ptr<AsyncEvent> invalidated, std::optional<QString> schema,
                                              int maxTokens, std::vector<Message> messages) = 0;
    // Cancels the active operation (it ends with code "local_generation_cancelled").
    virtual void cancel() = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// The selected local model.
struct LocalModelSelection {
    QString name;
    QString path;
};

// The gateway's process-wide side of the local route: every local operation is admitted through
// one admission coordinator (one at a time), lazy loading of the selected model shared by
// concurrent callers, cancellation through dispatch epochs and initialisation generations, holds
// (a live session, generation bursts) that keep the model loaded, and unloading as soon as local
// work is idle.
class LocalLlmDispatch {
public:
    LocalLlmDispatch();
    ~LocalLlmDispatch();
    static LocalLlmDispatch &instance();

    // Where engines and the model choice come from (start-up, tests). The source is not owned;
    // whoever set it clears it before it goes.
    void setEngineFactory(std::function<std::shared_ptr<LocalGenerationEngine>()> factory) { engineFactory_ = std::move(factory); }
    void setModelSource(LocalModelSource *source);
    void clearModelSource(LocalModelSource *source);
    // A fixed selection without probe or readiness rules (tests and tools).
    void setModelSelection(std::function<std::optional<LocalModelSelection>()> selection);
    // The model source's readiness; not ready (platformUnsupported) without a source.
    QCoro::Task<LocalLlmReadiness> sourceReadiness();

    QCoro::Task<QString> send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope);
    QCoro::Task<void> stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                             bool useJsonGrammar);

    void cancelLocalGeneration();
    QCoro::Task<void> disposeLocalEngine();
    // When nothing holds the engine: waits until admission is idle, then unloads unless a hold began.
    QCoro::Task<void> disposeLocalEngineAfterIdleWork();
    // Keeps the model loaded until the returned function is called (once).
    std::function<void(bool disposeIfIdle)> beginLocalGenerationBurst();
    bool sessionHoldsLocalEngine = false;
    bool isLocalGenerationBurstHeld() const { return bursts_ > 0; }
    bool engineLoaded() const { return engine_ != nullptr; }
    // A live session or a generation burst holds the engine and the active route is "local".
    bool isLocalAiSessionActive() const;

    // The runtime probe under admission: directly under `heldLease` when it is the active
    // admission, else admitted as "runtime_probe" and released when the probe ends.
    using RuntimeProbe = std::function<QCoro::Task<bool>(std::shared_ptr<LocalAiAdmissionLease> lease)>;
    QCoro::Task<bool> runLocalRuntimeProbe(RuntimeProbe probe, std::shared_ptr<LocalAiAdmissionLease> heldLease = {});
    // Whether `lease` is the active admission, neither released nor asked to release.
    bool isLocalNativeAdmissionHeld(const std::shared_ptr<LocalAiAdmissionLease> &lease) const;
    // Keeps the admission of `lease` busy until `pending` settles; throws LocalAiStateError
    // "local_native_probe_without_admission" when `lease` is not the held admission.
    void retainLocalNativeProbeUntil(SharedTask<QVariantMap> pending, const std::shared_ptr<LocalAiAdmissionLease> &lease);

    // The device self-test's native run: exclusive admission, a cold load, the caller's prompt,
    // one measured generation, and always an unload afterwards. Every outcome is a status.
    QCoro::Task<LocalAiDeviceTestExecution> runDeviceSelfTest(LocalAiDeviceTestPrepare prepare, int maxTokens = 1250,
                                                              LocalAiProgressCallback onProgress = {});
    // Stops a running self-test and completes once it has let go of the engine.
    QCoro::Task<void> cancelDeviceSelfTest();
    QCoro::Task<void> whenDeviceSelfTestSettled();
    bool isDeviceSelfTestRunning() const { return selfTestRunning_; }

    // Local embedding work under admission (see LLMService::runEmbeddingWork): true when the
    // work's result was taken. Never fails.
    QCoro::Task<bool> runEmbeddingWork(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope);
    QCoro::Task<void> releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload);
    // Whether speech work (a session's capture engines, a stop, a finalize's speech phase, an
    // import) owns the machine now; start-up installs the App's answer.
    void setSpeechResourcesProbe(std::function<bool()> probe) { speechResourcesProbe_ = std::move(probe); }
    bool speechResourcesOwned() const { return speechResourcesProbe_ && speechResourcesProbe_(); }

    int resolveLocalMaxTokens(int requested) const;
    static std::optional<QString> localJsonSchemaForIntent(const QString &intent);
    LocalAiAdmissionCoordinator &admission();

    // Back to the start state (tests).
    void reset();

private:
    QCoro::Task<std::shared_ptr<LocalAiAdmissionLease>> admitFor(QString intent, quint64 epoch);
    void finishDispatch(const std::shared_ptr<LocalAiAdmissionLease> &lease);
    void requireCurrentEpoch(quint64 epoch) const;
    void requireCurrentInitGeneration(quint64 generation) const;
    void invalidateQueuedLocalDispatches();
    bool held() const { return sessionHoldsLocalEngine || bursts_ > 0; }
    QCoro::Task<void> ensureInitialized(quint64 epoch, std::shared_ptr<LocalAiAdmissionLease> lease);
    QCoro::Task<void> initialize(std::shared_ptr<LocalAiAdmissionLease> lease);
    SharedTask<void> startDisposeCycle();
    QCoro::Task<void> runDisposeCycle();
    QCoro::Task<void> disposeEngine();
    static QCoro::Task<void> runDisposeAfterIdle();
    std::vector<Message> messagesOf(const Request &request) const { return request.messages; }
    bool idleForSelfTest() const;
    bool disposing() const { return disposeCycle_.isValid() && !disposeCycle_.isReady(); }
    static QCoro::Task<void> runEmbedding(LocalLlmDispatch *self, std::shared_ptr<LocalEmbeddingCall> call, EmbeddingWorkFn work, bool query);
    static QCoro::Task<int64_t> countSelfTestTokens(LocalLlmDispatch *self, quint64 epoch, std::weak_ptr<LocalGenerationEngine> engine,
                                                    std::vector<Message> messages);
    QCoro::Task<LocalAiDeviceTestExecution> measureSelfTest(quint64 epoch, std::shared_ptr<LocalAiAdmissionLease> lease,
                                                            LocalAiDeviceTestPrepare prepare, int maxTokens,
                                                            LocalAiProgressCallback onProgress);

    std::function<std::shared_ptr<LocalGenerationEngine>()> engineFactory_;
    LocalModelSource *source_ = nullptr;
    std::unique_ptr<LocalModelSource> fixedSource_;
    std::unique_ptr<LocalAiAdmissionCoordinator> admission_;
    std::shared_ptr<LocalGenerationEngine> engine_;
    SharedTask<void> init_;
    quint64 initOperation_ = 0;
    SharedTask<void> disposeCycle_;
    quint64 epoch_ = 0;
    quint64 initGeneration_ = 0;
    int lastNGpuLayers_ = -1;
    int bursts_ = 0;
    // The model-load progress callback of the running self-test.
    std::shared_ptr<LocalAiProgressCallback> loadProgress_;
    bool selfTestRunning_ = false;
    bool selfTestCancelRequested_ = false;
    std::shared_ptr<AsyncEvent> selfTestSettled_;
    std::function<bool()> speechResourcesProbe_;
};
