/*
 * Sends model requests to the chosen provider and, for the portkey and vertex pair, moves to the
 * other one when the first fails. Public calls pick a provider from the failover state, go through
 * a per-provider step that checks authorization around the work, and end in a dispatch to a
 * registered backend, a built-in service or the local route. The service remembers the processing
 * controller's generation and uid at construction, and refuses work once they change. Failover
 * state belongs to one service object, while installed services and backends are shared by the
 * process.
 */
#include "features/assistant/llm_service.h"

#include "features/assistant/apple_pcc_service.h"

#include "features/assistant/local_generation_port.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>

#include "runtime/task_helpers.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/vertex_ai_service.h"
#include <firebase/firebase_app.h>
#include "core/ai/llm_exception.h"
#include "core/ai/llm_transport_errors.h"
#include "runtime/logger.h"
#include "core/text/model_output_sanitizer.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "core/text/text_whitespace.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The two QPointers turn null when their objects are destroyed. The local route is a plain
// pointer, so it has to be replaced through setLocalRoute before the route goes away.
struct Installed {
    QPointer<AiProcessingController> processing;
    QPointer<ApplePccService> pcc;
    assistant::LocalGenerationRoute *local = nullptr;
};

Installed &installed() {
    static Installed services;
    return services;
}

// Backends registered here take precedence over the built-in Vertex service and the local route;
// portkey and pcc never look here.
std::map<QString, LlmProviderBackend> &backends() {
    static std::map<QString, LlmProviderBackend> map;
    return map;
}

const LlmProviderBackend *backendFor(const QString &name) {
    const auto it = backends().find(name);
    if (it == backends().end() || (!it->second.send && !it->second.stream)) return nullptr;
    return &it->second;
}

// Waiting time before the primary is tried again, indexed by the number of failed recoveries and
// capped at the last entry.
constexpr std::chrono::seconds kCooldowns[] = {std::chrono::seconds(120), std::chrono::seconds(300), std::chrono::seconds(600),
                                               std::chrono::seconds(900), std::chrono::seconds(1800)};

LLMException unsupportedProvider(const QString &provider) {
    return LLMException(QStringLiteral("Unsupported provider: ") + provider);
}

// This desktop build has no private cloud compute counterpart: every call ends "unsupported".

bool modeAllows(AiProcessingMode mode, const QString &provider) {
    // Cloud admits both portkey and vertex, which is what lets a failover between them pass the
    // check. An "off" or unknown provider is admitted by no mode.
    switch (mode) {
    case AiProcessingMode::Cloud: return provider == QLatin1String("portkey") || provider == QLatin1String("vertex");
    case AiProcessingMode::Local: return provider == QLatin1String("local");
    case AiProcessingMode::Pcc: return provider == QLatin1String("pcc");
    case AiProcessingMode::Off: return false;
    }
    return false;
}

// The gateway keeps a copy of the controller's uid: while the two share their text, comparing
// the characters (on every streamed chunk) is not needed.
bool sameUid(const std::optional<QString> &a, const std::optional<QString> &b) {
    // A missing uid equals only another missing uid; it differs from an empty one.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // Equal data pointers alone are not enough, so the sizes are compared too; the characters are
    // compared only when the cheap test fails.
    return (a->constData() == b->constData() && a->size() == b->size()) || *a == *b;
}

// Brings `shown` up to `staged`. During one attempt the gateway is the only writer of the shown
// buffer and the staged text only grows, so the shown text is a prefix of it: only the new tail
// is copied (no whole-buffer copy per chunk).
void syncShown(QString &shown, const QString &staged) {
    // With "Hel" shown and "Hello" staged, only "lo" is appended. A staged text shorter than the
    // shown one replaces it whole.
    if (shown.size() <= staged.size())
        shown.append(QStringView(staged).mid(shown.size()));
    else
        shown = staged;
}

}  // namespace

// ---- construction and authorisation

LLMService::LLMService(QString provider, QObject *parent) : QObject(parent), provider_(std::move(provider)) {
    // The two cloud providers back each other up. Any other provider leaves backup_ unset, and
    // then no failover happens.
    if (provider_ == QLatin1String("portkey")) backup_ = QStringLiteral("vertex");
    else if (provider_ == QLatin1String("vertex")) backup_ = QStringLiteral("portkey");
    // The controller's state is recorded once. A service built before a controller was installed
    // stays refused, even if one is installed later.
    if (AiProcessingController *controller = installed().processing) {
        processingController_ = controller;
        hadProcessingController_ = true;
        processingGeneration_ = controller->generation();
        processingUid_ = controller->uid();
    }
}

LLMService::~LLMService() = default;

void LLMService::setAppServices(AppServices services) {
    installed().processing = services.processing;
    installed().pcc = services.pcc;
}

void LLMService::setLocalRoute(assistant::LocalGenerationRoute *route) { installed().local = route; }

assistant::LocalGenerationRoute *LLMService::localRoute() { return installed().local; }

LLMService &LLMService::instance() {
    // The shared instance is built for "off", which modeAllows rejects, so its own model requests
    // throw. It is held by a shared_ptr because the request methods call shared_from_this.
    static std::shared_ptr<LLMService> service = std::make_shared<LLMService>(QStringLiteral("off"));
    return *service;
}

QCoro::Task<std::shared_ptr<LLMService>> LLMService::create() {
    auto service = std::make_shared<LLMService>(Settings::instance().llmAPI());
    // Refuses a provider that the current mode does not permit before any set-up is started for
    // it.
    service->requireAuthorizedProvider(service->provider_);
    // A registered backend replaces the built-in Vertex service, so that service needs no set-up
    // then.
    if (service->provider_ == QLatin1String("vertex") && !backendFor(QStringLiteral("vertex"))) {
        // A Vertex AI set-up failure surfaces here.
        std::exception_ptr failure;
        try {
            co_await service->ensureVertexInitialized();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) LLMException::rethrowAsLlm(failure);
    }
    co_return service;
}

QCoro::Task<std::shared_ptr<LLMService>> LLMService::createCloudOnly() {
    AiProcessingController *controller = installed().processing;
    // An unset mode also differs from Cloud and is refused. The test comes first, so no service is
    // built in the other modes.
    if (!controller || controller->mode() != AiProcessingMode::Cloud) throw AIProcessingDisabledException();
    co_return co_await create();
}

void LLMService::requireAuthorizedProvider(const QString &provider) const {
    // Called before and after awaits, since the user may sign out, switch accounts or change the
    // mode while a request is under way. The controller installed now must be the very one
    // recorded at construction.
    AiProcessingController *controller = installed().processing;
    if (!controller || !hadProcessingController_ || controller != processingController_.data()) throw AIProcessingDisabledException();
    // A new generation or another uid invalidates this service for good; the caller has to create
    // a new one.
    if (controller->generation() != processingGeneration_ || !sameUid(controller->uid(), processingUid_)) throw AIProcessingDisabledException();
    if (!controller->isAuthorized()) throw AIProcessingDisabledException();
    if (!controller->mode() || !modeAllows(*controller->mode(), provider)) throw AIProcessingDisabledException();
}

bool LLMService::shouldTryPrimary() const {
    // Without a recorded failure there is no cooldown to wait for, so this is no recovery attempt.
    if (!primaryFailedAtMs_) return false;
    // With a count of 0 the wait is 120 s: a failure at 10,000 ms allows the primary again from
    // 130,000 ms on. A count of 4 or more waits 1800 s.
    const auto cooldown = kCooldowns[std::min<int>(primaryFailureCount_, int(std::size(kCooldowns)) - 1)];
    return Clock::instance().monotonicMs() - *primaryFailedAtMs_ >= qint64(cooldown.count()) * 1000;
}

LLMService::Choice LLMService::chooseProvider() const {
    // Three outcomes: the primary in normal use, the backup during the cooldown, and the primary
    // with tryPrimary set once the cooldown has passed. The flag tells callers to treat success as
    // a recovery.
    const bool tryPrimary = usingBackup_ && shouldTryPrimary();
    if (usingBackup_ && !tryPrimary) return {backup_.value_or(provider_), false};
    return {provider_, tryPrimary};
}

void LLMService::markPrimaryFailed(bool countUp) {
    usingBackup_ = true;
    // A first failure sets the count to 0 (120 s), and a failed recovery raises it, so the next
    // waits are 300 s, then 600 s. The clock restarts in both cases.
    primaryFailureCount_ = countUp ? primaryFailureCount_ + 1 : 0;
    primaryFailedAtMs_ = Clock::instance().monotonicMs();
}

void LLMService::resetFailover() {
    usingBackup_ = false;
    primaryFailedAtMs_.reset();
    primaryFailureCount_ = 0;
}

bool LLMService::shouldFailOverFromProvider(const QString &provider, const LLMException &error) {
    // For portkey only two failures justify another provider: the proxy could not be reached, or
    // its stream broke off after visible content. The general retryable flag is not consulted.
    if (provider == QLatin1String("portkey")) {
        if (error.originalAs<ProxyUnreachable>()) return true;
        const auto incomplete = error.originalAs<ProxyStreamIncomplete>();
        return incomplete && incomplete->sawVisibleContent();
    }
    return error.retryable() || error.originalIsTimeout();
}

int LLMService::resolveStreamAttempts(const std::optional<QString> &backup, bool onBackupProvider, const QString &primary) {
    // One attempt whenever portkey is the primary, even while its backup vertex is answering, and
    // also when portkey is the backup in use. In the remaining cases kStreamAttempts applies.
    if (primary == QLatin1String("portkey") || (onBackupProvider && backup == QLatin1String("portkey"))) return 1;
    return kStreamAttempts;
}

int LLMService::effectiveMaxOutputTokens() {
    if (Settings::instance().llmAPI() == QLatin1String("local")) {
        // Without an installed route the local setting falls back to the cloud limit, which
        // otherwise serves as the input for the route's own decision.
        if (assistant::LocalGenerationRoute *local = localRoute()) return local->resolveMaxTokens(kCloudMaxOutputTokens);
    }
    return kCloudMaxOutputTokens;
}

QString LLMService::stripThinkingTags(const QString &text) {
    // A failure while stripping costs only the clean-up: the caller gets the text unchanged and no
    // exception.
    try {
        return stripReasoningBlocks(text);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error during _stripThinkingTags: %1. Returning original text.").arg(QString::fromUtf8(e.what())));
        return text;
    }
}

void LLMService::setProviderBackend(const QString &name, LlmProviderBackend backend) {
    // A backend with neither function removes the registration, which brings back the built-in
    // handling. One function is enough to register.
    if (!backend.send && !backend.stream) backends().erase(name);
    else backends()[name] = std::move(backend);
}

// ---- whole answers

QCoro::Task<QString> LLMService::sendRequestNoStream(QString intent, Request request, LlmRequestScopeArgs scopeArgs) {
    // Keeps the service alive until the coroutine ends, even if the caller drops its reference
    // during an await.
    auto keep = shared_from_this();
    // Any scope argument selects the scoped path, which checks the scope around its awaits and
    // records failover differently.
    if (scopeArgs.any()) {
        auto scope = std::make_shared<ReferenceRequestScope>(scopeArgs);
        QString answer = co_await sendScopedRequest(intent, std::move(request), scope);
        co_return answer;
    }
    requireAuthorizedProvider(provider_);
    const Choice choice = chooseProvider();
    std::exception_ptr failure;
    if (!choice.tryPrimary) {
        try {
            co_return co_await sendRequestForProvider(intent, choice.provider, request, nullptr);
        } catch (...) {
            // The exception is stored because C++ does not allow co_await inside a handler, and
            // the backup has to be awaited.
            failure = std::current_exception();
        }
        const LLMException e = LLMException::fromError(failure);
        // Failover needs three things: an error that justifies it, a failure of the primary
        // itself, and a backup. An error from the backup during the cooldown is raised as it is.
        if (!(shouldFailOverFromProvider(choice.provider, e) && choice.provider == provider_ && backup_)) LLMException::rethrowAsLlm(failure);
        logger().w(QStringLiteral("Primary provider (%1) failed: %2").arg(provider_, e.message()));
        logger().i(QStringLiteral("Attempting failover to backup provider (%1)").arg(*backup_));
        // Recorded before the backup is asked, so other requests on this service already choose
        // the backup meanwhile.
        markPrimaryFailed(false);
        std::exception_ptr backupFailure;
        try {
            co_return co_await sendRequestForProvider(intent, *backup_, request, nullptr);
        } catch (...) {
            backupFailure = std::current_exception();
        }
        // Both providers failed, so nothing speaks for the backup: the failover is dropped and the
        // next request starts with the primary.
        usingBackup_ = false;
        primaryFailedAtMs_.reset();
        LLMException::rethrowAsLlm(backupFailure);
    }
    logger().i(QStringLiteral("Cooldown period passed, attempting to use primary provider (%1) again").arg(provider_));
    try {
        QString answer = co_await sendRequestForProvider(intent, provider_, request, nullptr);
        logger().i(QStringLiteral("Primary provider recovered, switching back"));
        resetFailover();
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!backup_) LLMException::rethrowAsLlm(failure);
    logger().d(QStringLiteral("Primary still unavailable, continuing with backup"));
    // The failed recovery lengthens the cooldown. If the backup fails as well, this state stays,
    // unlike in the first failover above.
    markPrimaryFailed(true);
    std::exception_ptr backupFailure;
    try {
        QString answer = co_await sendRequestForProvider(intent, *backup_, request, nullptr);
        co_return answer;
    } catch (...) {
        backupFailure = std::current_exception();
    }
    LLMException::rethrowAsLlm(backupFailure);
}

QCoro::Task<QString> LLMService::sendScopedRequest(QString intent, Request request, std::shared_ptr<ReferenceRequestScope> scope) {
    auto keep = shared_from_this();
    // Checked before anything is sent, so a scope that has already ended costs no provider call.
    scope->check();
    co_await scope->afterAwait();
    requireAuthorizedProvider(provider_);
    const Choice choice = chooseProvider();
    std::exception_ptr failure;
    try {
        QString answer = co_await sendRequestForProvider(intent, choice.provider, request, scope);
        // Stands before the failover state is touched, so an answer that arrives after the scope
        // has ended changes nothing.
        co_await scope->afterAwait();
        if (choice.tryPrimary) resetFailover();
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // If the scope ended during the call, its own error takes the place of the provider's, and no
    // backup is asked.
    co_await scope->afterAwait();
    const LLMException e = LLMException::fromError(failure);
    if (!(choice.provider == provider_ && backup_ && shouldFailOverFromProvider(provider_, e))) LLMException::rethrowAsLlm(failure);
    std::exception_ptr backupFailure;
    try {
        QString answer = co_await sendRequestForProvider(intent, *backup_, request, scope);
        co_await scope->afterAwait();
        // Here the primary is marked only after the backup has answered. A first failover starts
        // with the 120 s cooldown, a failed recovery moves up one step.
        markPrimaryFailed(choice.tryPrimary);
        co_return answer;
    } catch (...) {
        backupFailure = std::current_exception();
    }
    co_await scope->afterAwait();
    // If both failed in normal use, the next request starts with the primary. After a failed
    // recovery the backup stays in use and the cooldown grows, for example from a count of 0 (120
    // s) to 1 (300 s).
    usingBackup_ = choice.tryPrimary;
    if (choice.tryPrimary) {
        primaryFailedAtMs_ = Clock::instance().monotonicMs();
        ++primaryFailureCount_;
    } else {
        primaryFailedAtMs_.reset();
    }
    LLMException::rethrowAsLlm(backupFailure);
}

QCoro::Task<QString> LLMService::sendRequestForProvider(QString intent, QString provider, Request request,
                                                        std::shared_ptr<ReferenceRequestScope> scope) {
    if (scope) co_await scope->afterAwait();
    requireAuthorizedProvider(provider);
    QString answer = co_await dispatchProviderRequest(intent, provider, std::move(request), scope);
    if (scope) co_await scope->afterAwait();
    // The answer is dropped with an exception if the authorization changed while it was being
    // produced.
    requireAuthorizedProvider(provider);
    co_return answer;
}

QCoro::Task<QString> LLMService::dispatchProviderRequest(QString intent, QString provider, Request request,
                                                         std::shared_ptr<ReferenceRequestScope> scope) {
    if (scope) scope->check();
    requireAuthorizedProvider(provider);
    if (provider == QLatin1String("portkey")) co_return co_await sendRequestNoStreamPortkey(std::move(request), intent, scope);
    if (provider == QLatin1String("pcc")) {
        // The whole answer is the pieces joined.
        auto answer = std::make_shared<QString>();
        QCoro::Task<void> streaming = streamPcc(std::move(request), intent, scope, [answer](const QString &piece) { answer->append(piece); });
        co_await std::move(streaming);
        QString joined = *answer;
        co_return joined;
    }
    // The built-in Vertex path. Set-up may wait, so scope and authorization are checked again
    // before the request leaves.
    if (provider == QLatin1String("vertex") && !backendFor(provider)) {
        std::exception_ptr failure;
        try {
            std::shared_ptr<VertexAIService> vertex = co_await ensureVertexInitialized();
            if (scope) co_await scope->afterAwait();
            requireAuthorizedProvider(provider);
            QString answer = co_await vertex->sendRequestNoStream(std::move(request), scope);
            if (scope) co_await scope->afterAwait();
            requireAuthorizedProvider(provider);
            co_return answer;
        } catch (...) {
            failure = std::current_exception();
        }
        LLMException::rethrowAsLlm(failure);
    }
    // The installed local route serves only when no backend is registered under "local".
    if (assistant::LocalGenerationRoute *local = localRoute(); local && provider == QLatin1String("local") && !backendFor(provider)) {
        QString answer = co_await local->send(intent, std::move(request), scope);
        co_return answer;
    }
    if (provider == QLatin1String("vertex") || provider == QLatin1String("local")) {
        const LlmProviderBackend *backend = backendFor(provider);
        // A backend registered for streaming alone cannot give a whole answer, and is reported as
        // unsupported.
        if (!backend || !backend->send) throw unsupportedProvider(provider);
        // The function is copied because setProviderBackend may replace the registry entry while
        // the call is awaited.
        auto send = backend->send;
        co_return co_await send(intent, std::move(request), scope);
    }
    throw unsupportedProvider(provider);
}

// ---- streamed answers

QCoro::Task<void> LLMService::streamResponsesForProvider(Buffer shown, std::function<void()> onPartial, QString intent,
                                                         QString provider, Request request, std::shared_ptr<AsyncEvent> invalidated,
                                                         bool useJsonGrammar) {
    requireAuthorizedProvider(provider);
    // Starts as a copy of the shown text, so that the shown text is a prefix of it from the
    // outset, which syncShown relies on.
    auto staged = std::make_shared<QString>(*shown);
    std::weak_ptr<LLMService> weak = weak_from_this();
    LlmStreamSink sink;
    sink.buffer = staged;
    // The check comes first: once authorization is lost it throws, and the new text never reaches
    // the shown buffer. Text that a provider appends without calling onUpdate is not copied over.
    sink.onUpdate = [weak, shown, staged, onPartial, provider] {
        if (auto self = weak.lock()) self->requireAuthorizedProvider(provider);
        syncShown(*shown, *staged);
        if (onPartial) onPartial();
    };
    // The piece itself is ignored, as the text travels through the buffer; the call serves only as
    // another point to check authorization.
    sink.onPiece = [weak, provider](const QString &) {
        if (auto self = weak.lock()) self->requireAuthorizedProvider(provider);
    };
    co_await dispatchProviderStream(std::move(sink), intent, invalidated, provider, std::move(request), useJsonGrammar);
    requireAuthorizedProvider(provider);
}

QCoro::Task<void> LLMService::dispatchProviderStream(LlmStreamSink sink, QString intent, std::shared_ptr<AsyncEvent> invalidated,
                                                     QString provider, Request request, bool useJsonGrammar) {
    requireAuthorizedProvider(provider);
    if (provider == QLatin1String("portkey")) {
        co_await streamResponsesPortkey(std::move(sink), intent, std::move(request), invalidated);
        co_return;
    }
    if (provider == QLatin1String("pcc")) {
        // The piece enters the buffer before the callbacks run, since onUpdate publishes what the
        // buffer holds at that moment.
        QCoro::Task<void> streaming = streamPcc(std::move(request), intent, nullptr, [sink](const QString &piece) {
            sink.buffer->append(piece);
            if (sink.onUpdate) sink.onUpdate();
            if (sink.onPiece) sink.onPiece(piece);
        });
        co_await std::move(streaming);
        co_return;
    }
    if (provider == QLatin1String("vertex") && !backendFor(provider)) {
        std::exception_ptr failure;
        try {
            std::shared_ptr<VertexAIService> vertex = co_await ensureVertexInitialized();
            requireAuthorizedProvider(provider);
            co_await vertex->streamResponses(std::move(sink), std::move(request), invalidated);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) LLMException::rethrowAsLlm(failure);
        co_return;
    }
    if (assistant::LocalGenerationRoute *local = localRoute(); local && provider == QLatin1String("local") && !backendFor(provider)) {
        // Only the local route and registered backends receive useJsonGrammar; the other paths
        // have no such parameter.
        co_await local->stream(std::move(sink), intent, std::move(request), invalidated, useJsonGrammar);
        co_return;
    }
    if (provider == QLatin1String("vertex") || provider == QLatin1String("local")) {
        const LlmProviderBackend *backend = backendFor(provider);
        // The counterpart of the whole-answer case: a backend that has only send cannot stream.
        if (!backend || !backend->stream) throw unsupportedProvider(provider);
        auto stream = backend->stream;
        co_await stream(std::move(sink), intent, std::move(request), invalidated, useJsonGrammar);
        co_return;
    }
    throw unsupportedProvider(provider);
}

QCoro::Task<void> LLMService::streamPcc(Request request, QString intent, std::shared_ptr<ReferenceRequestScope> scope,
                                        std::function<void(const QString &)> onPiece) {
    auto keep = shared_from_this();
    if (scope) co_await scope->afterAwait();
    requireAuthorizedProvider(QStringLiteral("pcc"));
    QPointer<ApplePccService> service = installed().pcc;
    if (!service) throw LLMException(QStringLiteral("Apple PCC is unavailable"), false, QStringLiteral("pcc_unsupported"));
    // The grounding is added to the message list just for this provider; a failover path never
    // sees the changed list.
    std::vector<Message> grounded = addApplePccGroundingInstructions(request.messages);
    // Without a reference scope this stays at its defaults. With one, the same end signal,
    // currency test and remaining budget are handed to the service.
    ApplePccRequestScope pccScope;
    if (scope) {
        pccScope.invalidated = scope->args().invalidated;
        pccScope.isCurrent = scope->args().isCurrent;
        pccScope.remainingBudget = scope->args().remainingBudget;
    }
    std::weak_ptr<LLMService> weak = keep;
    // Scope and authorization are checked for each piece before it is passed on, so an exception
    // here stops delivery in the middle of an answer.
    auto forward = [weak, scope, onPiece](const QString &piece) {
        if (scope) scope->check();
        if (auto self = weak.lock()) self->requireAuthorizedProvider(QStringLiteral("pcc"));
        onPiece(piece);
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<void> streaming = service->streamRequest(intent, std::move(grounded), pccScope, forward);
        co_await std::move(streaming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Only an ApplePccException has a code to translate. Any other exception is raised unchanged
    // below.
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const ApplePccException &e) {
        code = e.code();
    } catch (...) {
    }
    if (!code) std::rethrow_exception(failure);
    if (scope) co_await scope->afterAwait();  // an ended scope raises its own error first
    if (scope && *code == QLatin1String("reference_request_expired"))
        throw LLMException(QStringLiteral("Reference request expired"), false, QStringLiteral("reference_request_expired"));
    // The prefix keeps these codes apart from those of other providers: "unsupported" becomes
    // "pcc_unsupported", the same code as for a missing service above.
    throw LLMException(QStringLiteral("Apple PCC request failed"), false, QStringLiteral("pcc_") + *code);
}

QCoro::Task<void> LLMService::streamReplacingShownAnswer(Buffer shown, std::function<void()> onPartial, QString intent,
                                                         std::shared_ptr<AsyncEvent> invalidated, QString provider, Request request,
                                                         bool useJsonGrammar) {
    // The new attempt writes to its own buffer, so the partial answer on screen can stay until
    // there is enough to replace it. If nothing is shown, the new text is published from the first
    // chunk.
    auto fresh = std::make_shared<QString>();
    auto cleared = std::make_shared<bool>(shown->isEmpty());
    auto publish = [shown, fresh, cleared, onPartial] {
        // The empty text is announced on its own first, so a callback that reads the buffer at
        // once sees the old answer go before the new one appears.
        if (!*cleared) {
            shown->clear();
            if (onPartial) onPartial();
            *cleared = true;
        }
        syncShown(*shown, *fresh);
        if (onPartial) onPartial();
    };
    auto callback = [shown, fresh, cleared, publish] {
        // With 9 units shown, a new answer of 4 is held back; once it has 9 or more the switch
        // happens, and every later update goes straight through.
        if (*cleared || fresh->size() >= shown->size()) publish();
    };
    co_await streamResponsesForProvider(fresh, callback, intent, provider, std::move(request), invalidated, useJsonGrammar);
    // The new answer ended shorter than the old one, so it is put in place now. An attempt that
    // throws before this point leaves the old text standing.
    if (!*cleared) publish();
}

QCoro::Task<void> LLMService::sendRequest(Buffer buffer, std::function<void()> onPartial, QString intent, Request request,
                                          std::shared_ptr<AsyncEvent> invalidated, bool useJsonGrammar) {
    auto keep = shared_from_this();
    requireAuthorizedProvider(provider_);
    const Choice choice = chooseProvider();
    std::exception_ptr failure;
    if (choice.tryPrimary) {
        logger().i(QStringLiteral("Cooldown period passed, attempting to use primary provider (%1) again").arg(provider_));
        try {
            // The request is passed as a copy, because the backup may need it after this attempt.
            co_await streamResponsesForProvider(buffer, onPartial, intent, provider_, request, invalidated, useJsonGrammar);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            logger().i(QStringLiteral("Primary provider recovered, switching back"));
            resetFailover();
            co_return;
        }
        // A withdrawn request says nothing about the primary: no longer cooldown, no backup.
        if (!backup_ || (invalidated && invalidated->isSet())) LLMException::rethrowAsLlm(failure);
        logger().d(QStringLiteral("Primary still unavailable, continuing with backup"));
        // Marked before the backup streams; if the backup fails too, the service stays on it until
        // the longer cooldown has passed.
        markPrimaryFailed(true);
        std::exception_ptr backupFailure;
        try {
            // The primary may have shown part of an answer before it failed, so the backup must
            // replace that text rather than append to it.
            co_await streamReplacingShownAnswer(buffer, onPartial, intent, invalidated, *backup_, request, useJsonGrammar);
        } catch (...) {
            backupFailure = std::current_exception();
        }
        if (backupFailure) LLMException::rethrowAsLlm(backupFailure);
        co_return;
    }

    const bool onBackup = backup_ && choice.provider == *backup_;
    const int attempts = resolveStreamAttempts(backup_, onBackup, provider_);
    std::optional<LLMException> last;
    for (int i = 1; i <= attempts; ++i) {
        // Cleared for each attempt, so after the loop it holds the error of the last one.
        failure = nullptr;
        if (i >= 2) {
            // The wait doubles from one second: 1000 ms before attempt 2, 2000 ms before attempt
            // 3. Attempt 6 would compute 16,000 ms and is held to 10,000.
            const int ms = std::min(1000 * (1 << (i - 2)), 10'000);
            logger().i(QStringLiteral("Retrying streaming request in %1ms (attempt %2/%3)...").arg(ms).arg(i).arg(attempts));
            co_await Clock::instance().sleep(std::chrono::milliseconds(ms));
        }
        try {
            // Only the first attempt writes on from the caller's buffer. Later ones start the
            // answer again and must not add to the partial text.
            if (i == 1)
                co_await streamResponsesForProvider(buffer, onPartial, intent, choice.provider, request, invalidated, useJsonGrammar);
            else
                co_await streamReplacingShownAnswer(buffer, onPartial, intent, invalidated, choice.provider, request, useJsonGrammar);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        last = LLMException::fromError(failure);
        if (LlmErrorMessageResolver::kindForCode(last->code()) == QLatin1String("cancelled"))
            logger().i(QStringLiteral("Streaming request cancelled during attempt %1/%2").arg(i).arg(attempts));
        else
            logger().w(QStringLiteral("Streaming attempt %1/%2 failed: %3").arg(i).arg(attempts).arg(last->message()));
        bool repeat;
        if (choice.provider == QLatin1String("portkey")) {
            const auto incomplete = last->originalAs<ProxyStreamIncomplete>();
            repeat = last->originalAs<ProxyUnreachable>().has_value() || (incomplete && incomplete->sawVisibleContent());
        } else {
            repeat = last->retryable() || last->originalIsTimeout();
        }
        // A withdrawn request is not repeated, whatever its error says.
        if (!repeat || (invalidated && invalidated->isSet())) break;
    }
    const std::exception_ptr lastFailure = failure;
    // Only a failure of the primary moves on to the backup, and not for a withdrawn request, whose
    // caller no longer waits for an answer.
    if (shouldFailOverFromProvider(choice.provider, *last) && choice.provider == provider_ && backup_ &&
        !(invalidated && invalidated->isSet())) {
        logger().w(QStringLiteral("Primary provider (%1) failed after %2 %3: %4")
                       .arg(provider_)
                       .arg(attempts)
                       .arg(attempts == 1 ? QStringLiteral("attempt") : QStringLiteral("attempts"), last->message()));
        logger().i(QStringLiteral("Attempting failover to backup provider (%1)").arg(*backup_));
        markPrimaryFailed(false);
        std::exception_ptr backupFailure;
        try {
            co_await streamReplacingShownAnswer(buffer, onPartial, intent, invalidated, *backup_, request, useJsonGrammar);
        } catch (...) {
            backupFailure = std::current_exception();
        }
        if (!backupFailure) co_return;
        // After a first failover that also failed, the next request starts with the primary again.
        usingBackup_ = false;
        primaryFailedAtMs_.reset();
        LLMException::rethrowAsLlm(backupFailure);
    }
    LLMException::rethrowAsLlm(lastFailure);
}

QCoro::Task<void> LLMService::streamPiecesForProvider(QString provider, Request request, std::function<void(const QString &)> onPiece,
                                                      std::shared_ptr<bool> delivered, std::shared_ptr<AsyncEvent> stop) {
    requireAuthorizedProvider(provider);
    std::weak_ptr<LLMService> weak = weak_from_this();
    LlmStreamSink sink;
    sink.buffer = std::make_shared<QString>();  // private to the call
    // The private buffer is read by nobody here, so an update only checks authorization; the text
    // reaches the caller through onPiece.
    sink.onUpdate = [weak, provider] {
        if (auto self = weak.lock()) self->requireAuthorizedProvider(provider);
    };
    sink.onPiece = [weak, provider, onPiece, delivered, stop](const QString &piece) {
        if (auto self = weak.lock()) self->requireAuthorizedProvider(provider);
        // After a stop the provider may still send pieces. They are dropped, and do not count as
        // delivered.
        if (stop && stop->isSet()) return;
        // An empty piece is passed on but does not rule out a failover, since the reader has seen
        // no text from it.
        if (!piece.isEmpty()) *delivered = true;
        if (onPiece) onPiece(piece);
    };
    const QString intent = QStringLiteral("topic_overview");
    // The stop event doubles as the stream's withdrawal signal, and the JSON grammar is always
    // requested on this path.
    QCoro::Task<void> streaming = dispatchProviderStream(std::move(sink), intent, stop, provider, std::move(request), true);
    co_await std::move(streaming);
    requireAuthorizedProvider(provider);
}

QCoro::Task<void> LLMService::streamRequest(Request request, std::function<void(const QString &)> onPiece,
                                            std::shared_ptr<AsyncEvent> stop) {
    auto keep = shared_from_this();
    requireAuthorizedProvider(provider_);
    const Choice choice = chooseProvider();
    // Pieces cannot be taken back, unlike a shown buffer. Once one with text has gone out, a
    // switch of provider would join two answers, so the failure is raised instead.
    auto delivered = std::make_shared<bool>(false);
    const auto stopped = [&stop] { return stop && stop->isSet(); };
    std::exception_ptr failure;
    if (choice.tryPrimary) {
        logger().i(QStringLiteral("Cooldown period passed, attempting to use primary provider (%1) again").arg(provider_));
        try {
            QCoro::Task<void> streaming = streamPiecesForProvider(provider_, request, onPiece, delivered, stop);
            co_await std::move(streaming);
        } catch (...) {
            failure = std::current_exception();
        }
        // A stop ends the call without an error and before the failover state changes, as neither
        // success nor failure of a stopped stream proves anything about the primary.
        if (stopped()) co_return;
        if (!failure) {
            logger().i(QStringLiteral("Primary provider recovered, switching back"));
            resetFailover();
            co_return;
        }
        if (!backup_) LLMException::rethrowAsLlm(failure);
        logger().d(QStringLiteral("Primary still unavailable, continuing with backup"));
        markPrimaryFailed(true);
        // The primary is marked first even though this request cannot use the backup, so that the
        // next request goes there directly.
        if (*delivered) LLMException::rethrowAsLlm(failure);
        std::exception_ptr backupFailure;
        try {
            QCoro::Task<void> streaming = streamPiecesForProvider(*backup_, request, onPiece, delivered, stop);
            co_await std::move(streaming);
        } catch (...) {
            backupFailure = std::current_exception();
        }
        // An error that arrives after a stop is swallowed, as the caller has already turned away.
        if (backupFailure && !stopped()) LLMException::rethrowAsLlm(backupFailure);
        co_return;
    }

    try {
        QCoro::Task<void> streaming = streamPiecesForProvider(choice.provider, request, onPiece, delivered, stop);
        co_await std::move(streaming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || stopped()) co_return;
    const LLMException error = LLMException::fromError(failure);
    // There is no repeat on the same provider here. A suitable error with nothing delivered goes
    // straight to the backup.
    if (shouldFailOverFromProvider(choice.provider, error) && choice.provider == provider_ && !*delivered && backup_) {
        logger().w(QStringLiteral("Primary provider (%1) failed: %2").arg(provider_, error.message()));
        logger().i(QStringLiteral("Attempting failover to backup provider (%1)").arg(*backup_));
        markPrimaryFailed(false);
        std::exception_ptr backupFailure;
        try {
            QCoro::Task<void> streaming = streamPiecesForProvider(*backup_, request, onPiece, delivered, stop);
            co_await std::move(streaming);
        } catch (...) {
            backupFailure = std::current_exception();
        }
        // A stop during the backup's stream also returns here and leaves the backup chosen; only a
        // real failure of both resets the choice.
        if (!backupFailure || stopped()) co_return;
        usingBackup_ = false;
        primaryFailedAtMs_.reset();
        LLMException::rethrowAsLlm(backupFailure);
    }
    LLMException::rethrowAsLlm(failure);
}

// ---- Vertex AI

QCoro::Task<std::shared_ptr<VertexAIService>> LLMService::ensureVertexInitialized() {
    // The set-up may wait, and vertex_ belongs to this service, so the service has to stay alive
    // until it is done.
    auto keep = shared_from_this();
    co_return co_await vertex_.ensure();
}

// ---- the local runtime

void LLMService::cancelLocalGeneration() {
    // Without an installed route the local calls in this section do nothing or report false, so
    // callers need not ask whether local AI exists.
    if (assistant::LocalGenerationRoute *local = localRoute()) local->cancelGeneration();
}

QCoro::Task<void> LLMService::disposeLocalEngine() {
    if (assistant::LocalGenerationRoute *local = localRoute()) co_await local->disposeEngine();
}

QCoro::Task<void> LLMService::disposeLocalEngineAfterIdleWork() {
    if (assistant::LocalGenerationRoute *local = localRoute()) co_await local->disposeEngineAfterIdleWork();
}

std::function<void(bool)> LLMService::beginLocalGenerationBurst() {
    if (assistant::LocalGenerationRoute *local = localRoute()) return local->beginGenerationBurst();
    // Callers get a callable in either case and can end the burst without testing for an empty
    // function.
    return [](bool) {};
}

void LLMService::setSessionHoldsLocalEngine(bool held) {
    if (assistant::LocalGenerationRoute *local = localRoute()) local->setSessionHoldsEngine(held);
}

bool LLMService::isLocalGenerationBurstHeld() {
    assistant::LocalGenerationRoute *local = localRoute();
    return local && local->isGenerationBurstHeld();
}

bool LLMService::isLocalAiSessionActive() {
    assistant::LocalGenerationRoute *local = localRoute();
    return local && local->isSessionActive();
}

QCoro::Task<bool> LLMService::runEmbeddingWorkErased(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) {
    assistant::LocalGenerationRoute *local = localRoute();
    // Without a route the work is not run at all, and false tells the caller so.
    if (!local) co_return false;
    QCoro::Task<bool> running = local->runEmbeddingWork(std::move(work), timeout, query, std::move(scope));
    co_return co_await std::move(running);
}

QCoro::Task<void> LLMService::releaseEmbeddingModel(std::function<QCoro::Task<void>()> unload) {
    assistant::LocalGenerationRoute *local = localRoute();
    if (!local) {
        // No admission to wait for: unload at once.
        if (unload) co_await unload();
        co_return;
    }
    // With a route the unloading is left to it, so that it can be ordered with the other local
    // work.
    QCoro::Task<void> releasing = local->releaseEmbeddingModel(std::move(unload));
    co_await std::move(releasing);
}

namespace {

// Gives the embedding code a port to the static methods above. It holds no state and looks up the
// route at each call, so a route installed later is still found.
class GatewayEmbeddingAdmission final : public assistant::EmbeddingWorkAdmission {
public:
    QCoro::Task<bool> run(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) override {
        return LLMService::runEmbeddingWorkErased(std::move(work), timeout, query, std::move(scope));
    }
    QCoro::Task<void> releaseModel(std::function<QCoro::Task<void>()> unload) override {
        return LLMService::releaseEmbeddingModel(std::move(unload));
    }
};

}  // namespace

std::shared_ptr<assistant::EmbeddingWorkAdmission> LLMService::embeddingAdmission() {
    // One object serves the whole process and is created at the first call.
    static const std::shared_ptr<assistant::EmbeddingWorkAdmission> admission = std::make_shared<GatewayEmbeddingAdmission>();
    return admission;
}

QCoro::Task<void> LLMService::shutdownWholeLocalRuntime() {
    if (assistant::LocalGenerationRoute *local = localRoute()) co_await local->shutdownWholeRuntime();
}
