#pragma once

#include "desktop_llama_helper_launches.h"
#include "desktop_llama_helper_operations.h"
#include "desktop_llama_helper_process.h"
#include "desktop_llama_helper_transport.h"
#include "local_ai_helper_protocol.h"
#include "runtime/async_event.h"
#include "runtime/shared_task.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// Token usage of a finished local generation.
struct LocalAiNativeUsage {
    int64_t promptTokens = 0;
    int64_t generatedTokens = 0;
    std::optional<int64_t> effectiveMaxTokens;
};

// Lets the consumer of a generation give it up (its "subscription cancel").
class LocalAiStreamCancel {
public:
    void cancel() { cancelled_.set(); }
    bool isCancelled() const { return cancelled_.isSet(); }
    void onCancel(std::function<void()> fn) { cancelled_.onSet(std::move(fn)); }

private:
    AsyncEvent cancelled_;
};

struct LocalAiGenerateRequest {
    QString prompt;
    int64_t availableCapacityBytes = 0;
    int64_t maxTokens = 0;
    int64_t topK = 40;
    double temperature = 0.7;
    double topP = 0.9;
    double presencePenalty = 0.0;
    std::optional<QString> grammar;
    std::function<void()> beforeDispatch;                              // throws when no longer wanted
    std::function<void(std::function<void()> cancel)> onCancelReady;  // gets this generation's cancel
    std::function<void(const LocalAiNativeUsage &)> onNativeUsage;
    std::function<void(const LocalAiProgressEvent &)> onProgress;
    bool retainUntilSettlement = false;
};

// The driver of the local AI helper process: spawns it through the transport, checks its hello,
// runs at most one operation at a time with an exact fence, restarts a failed process after a
// backoff and shuts it down in order. Every error is an LLMException with a local code. Always
// owned by a std::shared_ptr (its coroutines keep it alive).
class DesktopLlamaHelper : public QObject,
                           public std::enable_shared_from_this<DesktopLlamaHelper>,
                           private LocalAiHelperLaunchSteps,
                           private LocalAiHelperProcessEvents {
    Q_OBJECT
public:
    using TransportFactory = LocalAiHelperProcess::TransportFactory;
    using ProgressCallback = std::function<void(const LocalAiProgressEvent &)>;

    static std::shared_ptr<DesktopLlamaHelper> create(TransportFactory factory = {});
    ~DesktopLlamaHelper() override;

    QCoro::Task<void> start();
    QCoro::Task<void> whenReady();
    bool isReady() const;
    bool isModelLoaded() const { return isReady() && modelLoaded_; }
    void cancelActiveOperation(std::optional<LocalAiHelperRole> role = std::nullopt);
    QCoro::Task<void> dispose();

    QCoro::Task<void> probeGeneration();
    QCoro::Task<void> loadModel(QString modelPath, int64_t availableCapacityBytes, int64_t modelFileBytes,
                                int64_t nGpuLayers, ProgressCallback onProgress = {});
    // Streams text pieces to `onText`; ends when the generation ends. A generation cancelled in
    // the helper, or given up by its consumer through `consumerCancel`, ends without an error.
    QCoro::Task<void> generate(LocalAiGenerateRequest request, std::function<void(const QString &)> onText,
                               std::shared_ptr<LocalAiStreamCancel> consumerCancel = {});
    QCoro::Task<int64_t> countPromptTokens(QString prompt);
    QCoro::Task<void> unload();
    QCoro::Task<void> cancelActiveOperationAndRecover(std::optional<LocalAiHelperRole> role = std::nullopt);

    // The embedding role: one embedding model beside the generation model, fenced by its own
    // model epoch. `isCurrent` is asked before each request is sent; a false answer ends the call
    // with "local_initialization_cancelled" (load) or "local_generation_cancelled".
    QCoro::Task<void> loadEmbeddingModel(QString modelPath, std::function<bool()> isCurrent, int64_t dimensions,
                                         QString profileTag);
    QCoro::Task<std::vector<float>> embed(QString input, std::function<bool()> isCurrent);
    QCoro::Task<int64_t> countEmbeddingTokens(QString input, std::function<bool()> isCurrent);
    QCoro::Task<void> unloadEmbedding();
    bool isEmbeddingModelLoaded() const { return isReady() && !isRecovering() && !disposing_ && embeddingLoaded_; }

    int64_t helperEpoch() const { return process_.epoch(); }
    std::optional<bool> hasGpu() const { return hasGpu_; }
    std::optional<bool> unsupported() const { return unsupported_; }
    bool isDisposed() const { return disposed_; }
    bool isDisposing() const { return disposing_; }
    std::optional<QString> permanentFailure() const { return launches_.permanentFailure(); }
    bool isRecovering() const { return launches_.isRecovering(); }
    bool hasTransport() const { return bool(process_.transport()); }
    bool hasRecoveryInFlight() const { return launches_.hasRecoveryInFlight(); }
    bool isAwaitingHello() const { return bool(handshake_); }
    int64_t lastOperationId() const { return operations_.lastOperationId(); }
    // The process id of the current helper, 0 without one.
    int64_t helperPid() const { return process_.transport() ? process_.transport()->pid() : 0; }

private:
    using Kind = LocalAiHelperOperation::Kind;
    using Operation = LocalAiHelperOperation;
    struct Handshake {
        AsyncEvent done;
        std::exception_ptr error;
    };

    explicit DesktopLlamaHelper(TransportFactory factory);

    std::shared_ptr<void> keepAlive() override;
    QCoro::Task<void> spawnHelper() override;
    QCoro::Task<void> stopHelper(QString code) override;
    bool isClosing() const override;
    QCoro::Task<void> spawn();
    static QCoro::Task<void> awaitHandshake(std::shared_ptr<Handshake> handshake);
    QCoro::Task<void> reclaimFailedSpawn(int64_t epoch, std::shared_ptr<DesktopLlamaHelperTransport> transport);
    QCoro::Task<void> failHandshake(int64_t epoch, QString code, bool alreadyExited = false);
    void helperFrame(int64_t epoch, const LocalAiHelperFrame &frame) override;
    void helperFailed(int64_t epoch, const QString &code, bool alreadyExited) override;
    void acceptFrame(int64_t epoch, const LocalAiHelperFrame &frame);
    bool rejectPoisonedRuntime(int64_t epoch, const LocalAiHelperFrame &frame);
    void routeFailure(int64_t epoch, const QString &code, bool alreadyExited = false);
    void handleTransportFailure(int64_t epoch, const QString &code);
    SharedTask<void> restart(QString code);
    QCoro::Task<void> terminateCurrentTransport(QString code);
    void requireNoActiveOperation() const;
    std::shared_ptr<Operation> newOperation(Kind kind, int64_t modelEpoch, ProgressCallback onProgress = {},
                                            LocalAiHelperRole role = LocalAiHelperRole::generation);
    QCoro::Task<void> send(nlohmann::ordered_json message, std::optional<QString> modelPath = std::nullopt);
    void completeOperation(std::shared_ptr<Operation> operation);  // by value: callers pass the active one
    void failOperation(std::shared_ptr<Operation> operation, const QString &code, bool settled);
    QCoro::Task<void> waitForActiveSettlement();
    QCoro::Task<void> recoverSendFailure(std::shared_ptr<Operation> operation, std::exception_ptr error);
    QCoro::Task<void> cancelAndRecover(std::shared_ptr<Operation> operation);
    QCoro::Task<void> probeOnce();
    QCoro::Task<void> unloadOperation(std::shared_ptr<Operation> operation, const char *type = "unload");
    QCoro::Task<std::shared_ptr<Operation>> embeddingRequest(Kind kind, const char *type, int64_t modelEpoch,
                                                             nlohmann::ordered_json fields,
                                                             std::optional<QString> modelPath = std::nullopt);
    QCoro::Task<void> runDispose();

    std::shared_ptr<Handshake> handshake_;
    SharedTask<void> disposalInFlight_;
    SharedTask<void> probeInFlight_;
    LocalAiHelperProcess process_;
    LocalAiHelperOperations operations_;
    LocalAiHelperLaunches launches_{*this};
    int64_t generationModelEpoch_ = 0;
    bool modelLoaded_ = false;
    int64_t embeddingModelEpoch_ = 0;
    bool embeddingLoaded_ = false;
    bool disposing_ = false;
    bool disposed_ = false;
    std::optional<bool> hasGpu_;
    std::optional<bool> unsupported_;
};
