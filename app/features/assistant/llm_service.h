#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/async_event.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/embedding_work_port.h"
#include "features/assistant/vertex_provider_sessions.h"
#include "runtime/clock.h"
#include "runtime/shared_task.h"
#include "core/ai/llm_request.h"
#include "core/ai/llm_request_scope.h"

class ApplePccService;
class LLMException;

namespace assistant {
class LocalGenerationRoute;
}

class VertexAIService;

// The shape of a whole gateway answer for the diagnostic log, never its text: {isMap, hasId,
// hasObject, hasCreated, hasModel, hasChoices, hasUsage, choicesCount, contentPresent,
// reasoningContentPresent, finishReason} in this order; a non-object answer counts as absent.
nlohmann::ordered_json describePortkeyProxyShape(const nlohmann::json &answer);
// "null" for a non-string, the value for "stop", "length", "content_filter", "tool_calls" and
// "function_call", else "other".
QString bucketPortkeyFinishReason(const nlohmann::json &value);

// A provider other than the built-in cloud proxy route ("vertex", "local"): its whole-answer and
// streamed operations. Both watch the withdrawal event and end the exchange when it is set.
struct LlmProviderBackend {
    std::function<QCoro::Task<QString>(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope)> send;
    std::function<QCoro::Task<void>(LlmStreamSink sink, QString intent, Request request, std::shared_ptr<AsyncEvent> invalidated,
                                    bool useJsonGrammar)>
        stream;
};

// The one gateway of language-model requests. A gateway is bound to the provider, account and
// AI-choice generation of the moment it is made and refuses work once any of them changed. The
// cloud providers ("portkey" through the cloud proxy, "vertex") back each other up with a growing
// cooldown of the failed primary; streamed answers are retried with back-off and may move to the
// backup mid-answer, replacing the shown text once the new text has caught up.
class LLMService : public QObject, public std::enable_shared_from_this<LLMService> {
    Q_OBJECT
public:
    using Buffer = std::shared_ptr<QString>;

    static constexpr int kStreamAttempts = 3;
    static constexpr int kCloudMaxOutputTokens = 50'000;

    explicit LLMService(QString provider, QObject *parent = nullptr);
    ~LLMService() override;

    // The process-wide gateway that owns the local runtime (quit and sign-out cancel through it).
    static LLMService &instance();

    // A gateway for the user's AI choice; throws AIProcessingDisabledException when it allows none.
    static QCoro::Task<std::shared_ptr<LLMService>> create();
    // Only while the AI choice is cloud; otherwise AIProcessingDisabledException.
    static QCoro::Task<std::shared_ptr<LLMService>> createCloudOnly();

    const QString &provider() const { return provider_; }
    std::optional<QString> backupProvider() const { return backup_; }
    bool usingBackup() const { return usingBackup_; }

    // A whole answer; scoped when any scope member is given.
    QCoro::Task<QString> sendRequestNoStream(QString intent, Request request, LlmRequestScopeArgs scope = {});
    // Streams the answer into `buffer` (always the whole text to show), calling `onPartial` after
    // each change. Setting `invalidated` withdraws the request on every provider: the exchange is
    // closed and a local generation cancelled.
    QCoro::Task<void> sendRequest(Buffer buffer, std::function<void()> onPartial, QString intent, Request request,
                                  std::shared_ptr<AsyncEvent> invalidated = {}, bool useJsonGrammar = true);

    // Streams the pieces of a topic overview answer to `onPiece` as they arrive. Moves to the
    // backup only while nothing visible has been handed on, never retries. Setting `stop` ends the
    // provider's stream; the call then returns quietly and the failover state stays as it was.
    QCoro::Task<void> streamRequest(Request request, std::function<void(const QString &piece)> onPiece,
                                    std::shared_ptr<AsyncEvent> stop = {});

    static int effectiveMaxOutputTokens();
    // Throws AIProcessingDisabledException unless the registered AI choice is the one this gateway
    // was made under and still allows `provider`.
    void requireAuthorizedProvider(const QString &provider) const;
    bool shouldTryPrimary() const;
    static bool shouldFailOverFromProvider(const QString &provider, const LLMException &error);
    static int resolveStreamAttempts(const std::optional<QString> &backup, bool onBackupProvider, const QString &primary);
    static QString stripThinkingTags(const QString &text);

    // The cloud proxy route's request parts.
    static QString portkeyConfigForIntent(const QString &intent);
    static std::optional<QString> sanitizedPortkeyIntent(QString intent, bool streaming);
    static nlohmann::ordered_json safelyCollectMetadata(const std::optional<nlohmann::ordered_json> &requestMetadata);
    static nlohmann::ordered_json portkeyHeaders(const QString &intent, const std::optional<nlohmann::ordered_json> &requestMetadata,
                                                 bool streaming);

    // Installs the operations of a provider built elsewhere ("vertex", "local"); an empty backend removes it.
    static void setProviderBackend(const QString &name, LlmProviderBackend backend);

    // What every gateway reads of the App: the AI processing choice it is bound to, and private
    // cloud compute. Start-up installs both once it has made them (neither owned); a gateway made
    // without a choice, or after the choice was replaced or deleted, refuses every request.
    struct AppServices {
        AiProcessingController *processing = nullptr;
        ApplePccService *pcc = nullptr;
    };
    static void setAppServices(AppServices services);

    // The local route ("local"): the model on this machine, provided by the local AI feature.
    // Start-up installs it once (not owned; cleared with nullptr before it goes); without one the
    // local provider is unsupported, holds do nothing and embedding work is refused.
    static void setLocalRoute(assistant::LocalGenerationRoute *route);
    static assistant::LocalGenerationRoute *localRoute();

    // Ends running and queued local generations.
    void cancelLocalGeneration();
    QCoro::Task<void> shutdownWholeLocalRuntime();
    // The local engine's holds and unloading, kept by the local route: a live
    // session or a generation burst keeps the model loaded; otherwise it is unloaded once idle.
    static QCoro::Task<void> disposeLocalEngine();
    static QCoro::Task<void> disposeLocalEngineAfterIdleWork();
    // Does nothing unless the active route is "local"; the returned end acts once.
    static std::function<void(bool disposeIfIdle)> beginLocalGenerationBurst();
    static void setSessionHoldsLocalEngine(bool held);
    static bool isLocalGenerationBurstHeld();
    static bool isLocalAiSessionActive();

    // One piece of local embedding work under the local admission, within `timeout`: a query
    // (`query` true) waits its turn, bulk work runs only while local AI is idle. Never fails: a
    // refusal, an expiry or an error of the work gives none.
    template <typename T>
    static QCoro::Task<std::optional<T>> runEmbeddingWork(std::function<QCoro::Task<T>(std::function<bool()> mayDispatch)> work,
                                                          Clock::Duration timeout, bool query, EmbeddingWorkScope scope) {
        return assistant::runEmbeddingWork<T>(*embeddingAdmission(), std::move(work), timeout, query, std::move(scope));
    }
    // The same admission for the embedding service: the local route installed at the time of each call.
    static std::shared_ptr<assistant::EmbeddingWorkAdmission> embeddingAdmission();
    // True when the work's result was taken (it finished while the call was current).
    static QCoro::Task<bool> runEmbeddingWorkErased(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope);
    // Unloads the embedding model through `unload` under admission; starts again when local work
    // was cancelled meanwhile.
    static QCoro::Task<void> releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload);

private:
    struct Choice {
        QString provider;
        bool tryPrimary = false;
    };
    Choice chooseProvider() const;
    void markPrimaryFailed(bool countUp);
    void resetFailover();

    QCoro::Task<QString> sendRequestForProvider(QString intent, QString provider, Request request,
                                                std::shared_ptr<ReferenceRequestScope> scope);
    QCoro::Task<QString> dispatchProviderRequest(QString intent, QString provider, Request request,
                                                 std::shared_ptr<ReferenceRequestScope> scope);
    QCoro::Task<QString> sendScopedRequest(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope);
    QCoro::Task<QString> sendRequestNoStreamPortkey(Request request, QString intent, std::shared_ptr<ReferenceRequestScope> scope);

    QCoro::Task<void> streamResponsesForProvider(Buffer shown, std::function<void()> onPartial, QString intent, QString provider,
                                                 Request request, std::shared_ptr<AsyncEvent> invalidated, bool useJsonGrammar);
    QCoro::Task<void> dispatchProviderStream(LlmStreamSink sink, QString intent, std::shared_ptr<AsyncEvent> invalidated,
                                             QString provider, Request request, bool useJsonGrammar);
    QCoro::Task<void> streamReplacingShownAnswer(Buffer shown, std::function<void()> onPartial, QString intent,
                                                 std::shared_ptr<AsyncEvent> invalidated, QString provider, Request request,
                                                 bool useJsonGrammar);
    QCoro::Task<void> streamPiecesForProvider(QString provider, Request request, std::function<void(const QString &)> onPiece,
                                              std::shared_ptr<bool> delivered, std::shared_ptr<AsyncEvent> stop);
    QCoro::Task<void> streamResponsesPortkey(LlmStreamSink sink, QString intent, Request request,
                                             std::shared_ptr<AsyncEvent> invalidated);
    // Private cloud compute: the grounded messages through the registered service; its errors
    // become "Apple PCC request failed" (code "pcc_" + its code).
    QCoro::Task<void> streamPcc(Request request, QString intent, std::shared_ptr<ReferenceRequestScope> scope,
                                std::function<void(const QString &)> onPiece);

    // Vertex AI: the provider of the latest routing key, shared initialisations per key.
    QCoro::Task<std::shared_ptr<VertexAIService>> ensureVertexInitialized();
    VertexProviderSessions vertex_;

    QString provider_;
    std::optional<QString> backup_;
    bool usingBackup_ = false;
    std::optional<qint64> primaryFailedAtMs_;
    int primaryFailureCount_ = 0;
    QPointer<AiProcessingController> processingController_;
    bool hadProcessingController_ = false;
    std::optional<quint64> processingGeneration_;
    std::optional<QString> processingUid_;
};
