#pragma once

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/async_event.h"
#include "utils/llm_request.h"
#include "utils/llm_service.h"

// The local generation engine as the gateway drives it. The local AI engine provides the
// implementation over its helper process; tests use a counting fake.
class LocalGenerationEngine {
public:
    virtual ~LocalGenerationEngine() = default;
    virtual bool isReady() const = 0;
    virtual std::optional<QString> modelName() const = 0;
    virtual QCoro::Task<void> loadModel(QString modelName, QString modelPath, int gpuLayers) = 0;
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

// The gateway's process-wide side of the local route: one local operation at a time (FIFO), lazy
// loading of the selected model shared by concurrent callers, cancellation through dispatch epochs,
// holds (a live session, generation bursts) that keep the model loaded, and unloading as soon as
// local work is idle.
class LocalLlmDispatch {
public:
    static constexpr int kMaxQueued = 3;

    static LocalLlmDispatch &instance();

    // Where engines and the model selection come from (start-up, tests).
    void setEngineFactory(std::function<std::shared_ptr<LocalGenerationEngine>()> factory) { engineFactory_ = std::move(factory); }
    void setModelSelection(std::function<std::optional<LocalModelSelection>()> selection) { selection_ = std::move(selection); }

    QCoro::Task<QString> send(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope);
    QCoro::Task<void> stream(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                             bool useJsonGrammar);

    void cancelLocalGeneration();
    QCoro::Task<void> disposeLocalEngine();
    // Keeps the model loaded until the returned function is called (once).
    std::function<void(bool disposeIfIdle)> beginLocalGenerationBurst();
    bool sessionHoldsLocalEngine = false;
    bool isLocalGenerationBurstHeld() const { return bursts_ > 0; }
    bool engineLoaded() const { return engine_ != nullptr; }

    int resolveLocalMaxTokens(int requested) const;
    static std::optional<QString> localJsonSchemaForIntent(const QString &intent);

    // Back to the start state (tests).
    void reset();

private:
    struct Waiter {
        quint64 generation = 0;
        AsyncEvent ready;
        std::exception_ptr error;
    };
    QCoro::Task<void> admit(quint64 generation);
    void release();
    void serveNext();
    void requireCurrentEpoch(quint64 epoch) const;
    bool held() const { return sessionHoldsLocalEngine || bursts_ > 0; }
    bool idle() const { return !active_ && queue_.empty(); }
    QCoro::Task<void> ensureInitialized(quint64 epoch);
    QCoro::Task<void> initialize();
    QCoro::Task<void> disposeAfterIdleWork();
    static QCoro::Task<void> runDisposeAfterIdle();
    std::vector<Message> messagesOf(const Request &request) const { return request.messages; }

    std::function<std::shared_ptr<LocalGenerationEngine>()> engineFactory_;
    std::function<std::optional<LocalModelSelection>()> selection_;
    std::shared_ptr<LocalGenerationEngine> engine_;
    std::shared_ptr<AsyncEvent> initDone_;
    std::shared_ptr<AsyncEvent> disposing_;  // set while an engine is being disposed
    std::exception_ptr initError_;
    quint64 epoch_ = 0;
    quint64 initGeneration_ = 0;
    int lastNGpuLayers_ = -1;
    int bursts_ = 0;
    bool active_ = false;
    std::deque<std::shared_ptr<Waiter>> queue_;
    std::vector<std::shared_ptr<AsyncEvent>> idleWaiters_;
};
