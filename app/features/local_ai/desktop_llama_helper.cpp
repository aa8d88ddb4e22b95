/*
 * Drives a separate helper process and turns its framed messages into awaitable load, generate,
 * tokenize and embed calls. spawn opens a process and waits for its hello; a request then
 * registers an operation, sends its envelope and waits while acceptFrame matches the answering
 * frames to it. Generation and embedding share one operation slot, so a request that finds it
 * taken is refused, not queued. Process and model epochs tie frames and results to the process and
 * model they belong to. A transport failure ends the active operation first, then launches_
 * restarts the helper or stops for good.
 */
#include "desktop_llama_helper.h"

#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"

#include <chrono>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kHelloLimit = 60s;
constexpr auto kProbeBudget = 60s;
constexpr auto kShutdownExitLimit = 10s;
constexpr auto kUnloadLimit = 10s;
constexpr auto kTokenizeLimit = 10s;
// Applies both to cancelAndRecover, where running out leads to a restart, and to disposal, where
// it leads on to the shutdown step.
constexpr auto kCancelSettleLimit = 2s;

LLMException localError(const char *code, std::exception_ptr cause = nullptr) {
    return LLMException::local(QString::fromLatin1(code), std::move(cause));
}

// Lets the event loop run once before going on.
QCoro::Task<void> nextTurn() { co_await Clock::instance().sleep(0ms); }

}  // namespace

// --- life cycle ---

std::shared_ptr<DesktopLlamaHelper> DesktopLlamaHelper::create(TransportFactory factory) {
    // The coroutines below call shared_from_this to stay alive across their waits, which needs a
    // shared_ptr owner, so a helper has to be made here.
    return std::shared_ptr<DesktopLlamaHelper>(new DesktopLlamaHelper(std::move(factory)));
}

DesktopLlamaHelper::DesktopLlamaHelper(TransportFactory factory) : process_(std::move(factory), *this) {}

DesktopLlamaHelper::~DesktopLlamaHelper() = default;

bool DesktopLlamaHelper::isReady() const {
    // A transport alone is not enough: during a recovery or a disposal one may still be present
    // although no new work may use it.
    return !disposed_ && !disposing_ && !launches_.permanentFailure() && !launches_.isRecovering() && process_.transport() &&
           !hasRecoveryInFlight();
}

QCoro::Task<void> DesktopLlamaHelper::start() {
    auto self = shared_from_this();
    if (disposed_ || disposing_) throw localError("local_helper_terminated");
    // With a process present, a recovery running or a permanent failure recorded, nothing is
    // launched; whenReady waits for the outcome and throws the matching error.
    if (launches_.permanentFailure() || launches_.isRecovering() || process_.transport()) {
        co_await whenReady();
        co_return;
    }
    co_await launches_.launch();
}

QCoro::Task<void> DesktopLlamaHelper::whenReady() {
    auto self = shared_from_this();
    co_await launches_.settle();
    // The permanent failure is reported first because it also makes isReady false, and the caller
    // would otherwise be told that the helper is merely recovering.
    if (launches_.permanentFailure()) throw LLMException::local(*launches_.permanentFailure());
    if (!isReady()) throw localError("local_helper_recovering");
}

// Gives null once the last owner is gone, where shared_from_this would throw.
std::shared_ptr<void> DesktopLlamaHelper::keepAlive() { return weak_from_this().lock(); }

QCoro::Task<void> DesktopLlamaHelper::spawnHelper() { return spawn(); }

QCoro::Task<void> DesktopLlamaHelper::stopHelper(QString code) { return terminateCurrentTransport(std::move(code)); }

bool DesktopLlamaHelper::isClosing() const { return disposed_ || disposing_; }

QCoro::Task<void> DesktopLlamaHelper::spawn() {
    auto self = shared_from_this();
    const int64_t epoch = process_.open();
    // A new process holds no models, so both roles start again at epoch 0 with nothing loaded, and
    // the GPU answer of the previous process is forgotten.
    generationModelEpoch_ = 0;
    modelLoaded_ = false;
    embeddingModelEpoch_ = 0;
    embeddingLoaded_ = false;
    hasGpu_.reset();
    unsupported_.reset();
    auto handshake = std::make_shared<Handshake>();
    // In place before the transport starts, so a hello or a failure that arrives while start is
    // still awaited finds a handshake to settle.
    handshake_ = handshake;

    const auto transport = process_.transport();

    // C++ does not allow co_await inside a catch handler, so the handlers here and in the methods
    // below only record what happened, and the recovery that has to wait runs after the try.
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        auto awaited1 = transport->start(epoch);
        co_await std::move(awaited1);
        // The 60 seconds cover the wait for the hello only; the transport's own start is awaited
        // before that without a limit from here.
        auto awaited2 = withTimeout(awaitHandshake(handshake), kHelloLimit);
        co_await std::move(awaited2);
    } catch (const TimeoutError &) {
        timedOut = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Another handshake may have taken the member's place during the waits, so only this spawn's
    // own is cleared.
    if (handshake_ == handshake) handshake_.reset();
    if (!failure) co_return;
    auto reclaiming = reclaimFailedSpawn(epoch, transport);
    co_await std::move(reclaiming);  // its error replaces the spawn's
    // A missing hello is reported as a failed launch. An error that already carries a helper code
    // passes unchanged, and anything else is wrapped as a failed launch with the first error as
    // its cause.
    if (timedOut) throw localError("local_helper_launch_failed", failure);
    if (localAiHelperFailureCode(failure)) std::rethrow_exception(failure);
    throw localError("local_helper_launch_failed", failure);
}

QCoro::Task<void> DesktopLlamaHelper::awaitHandshake(std::shared_ptr<Handshake> handshake) {
    co_await handshake->done;
    if (handshake->error) std::rethrow_exception(handshake->error);
}

QCoro::Task<void> DesktopLlamaHelper::reclaimFailedSpawn(int64_t epoch,
                                                        std::shared_ptr<DesktopLlamaHelperTransport> transport) {
    auto self = shared_from_this();
    // Disposal stops and releases the process itself, so this waits for it to finish instead of
    // ending the same process a second time.
    if (disposing_) {
        if (disposalInFlight_.isValid()) {
            SharedTask<void> disposal = disposalInFlight_;
            co_await disposal.get();
        }
        co_return;
    }
    // A failed handshake may already have released this transport, as failHandshake does, and a
    // newer one must not be touched.
    if (process_.transport() != transport) co_return;
    process_.expectExit(epoch);
    // A pid of 0 or less means no process to end, and then the transport only has to be released.
    if (transport->pid() > 0 && !transport->hasExited()) {
        auto awaited3 = LocalAiHelperProcess::terminateExact(transport);
        const auto exit = co_await std::move(awaited3);
        // An exit reported for another pid does not prove that this process is gone, so the
        // transport is not released.
        if (exit.pid != transport->pid()) throw localError("local_helper_terminated");
    }
    co_await process_.release(transport);
}

QCoro::Task<void> DesktopLlamaHelper::failHandshake(int64_t epoch, QString code, bool alreadyExited) {
    auto self = shared_from_this();
    auto handshake = handshake_;
    // Does nothing for a report from another process epoch or for a handshake that is already
    // settled, so the first outcome stands.
    if (epoch != process_.epoch() || !handshake || handshake->done.isSet()) co_return;
    auto transport = process_.transport();
    bool terminated = alreadyExited;
    if (transport && !alreadyExited) {
        process_.expectExit(epoch);
        try {
            auto awaited4 = LocalAiHelperProcess::terminateExact(transport);
            const auto exit = co_await std::move(awaited4);
            if (exit.pid != transport->pid()) {
                code = QStringLiteral("local_helper_terminated");
            } else {
                terminated = true;
            }
        } catch (...) {
            code = QStringLiteral("local_helper_terminated");
        }
    }
    // The given code survives only if the process is known to be gone and its release succeeds;
    // otherwise the waiting spawn learns that termination was the problem. A null transport skips
    // this and keeps the code.
    if (transport && terminated && !co_await process_.release(transport)) code = QStringLiteral("local_helper_terminated");
    // Checked again because disposal, or a second failure, can settle the handshake during the
    // waits above.
    if (!handshake->done.isSet()) {
        handshake->error = std::make_exception_ptr(LLMException::local(code));
        handshake->done.set();
    }
}

// --- frames ---

void DesktopLlamaHelper::helperFrame(int64_t epoch, const LocalAiHelperFrame &frame) { acceptFrame(epoch, frame); }

void DesktopLlamaHelper::helperFailed(int64_t epoch, const QString &code, bool alreadyExited) {
    routeFailure(epoch, code, alreadyExited);
}

void DesktopLlamaHelper::routeFailure(int64_t epoch, const QString &code, bool alreadyExited) {
    // While a hello is awaited the failure goes to the spawn that waits for it, which then throws
    // from the launch. Sent to handleTransportFailure instead, it would ask for a restart while
    // that launch was still waiting.
    if (handshake_ && !handshake_->done.isSet()) {
        fireAndForget(failHandshake(epoch, code, alreadyExited), QStringLiteral("[LocalLLM] Helper handshake clean-up failed"),
                      FailureLogLevel::Warning);
    } else {
        handleTransportFailure(epoch, code);
    }
}

void DesktopLlamaHelper::acceptFrame(int64_t epoch, const LocalAiHelperFrame &frame) {
    const Json &fields = frame.fields;
    if (frame.type == LocalAiHelperMessageType::hello) {
        const auto hasGpu = fields.find("hasGpu");
        // A hello belongs to the process and not to a model or an operation, so both of those
        // numbers must be 0. hasGpu may be absent, null or boolean, but unsupported has to be a
        // boolean.
        const bool valid = frame.helperEpoch == epoch && frame.modelEpoch == 0 && frame.operationId == 0 &&
                           (hasGpu == fields.end() || hasGpu->is_null() || hasGpu->is_boolean()) && localAiHelperHasBool(fields, "unsupported");
        if (!valid) {
            routeFailure(epoch, QStringLiteral("local_helper_protocol_failure"));
            return;
        }
        // The hello's hasGpu is checked but not kept. hasGpu_ stays empty until a generation probe
        // answers, which is why loadModel runs that probe first.
        hasGpu_.reset();
        unsupported_ = fields["unsupported"].get<bool>();
        process_.transport()->acceptHello(frame);  // "pid_mismatch" is a protocol failure
        // Tested before the handshake is set, so that a process which reports itself poisoned does
        // not let spawn succeed.
        if (rejectPoisonedRuntime(epoch, frame)) return;
        if (handshake_ && !handshake_->done.isSet()) handshake_->done.set();
        return;
    }
    const auto operation = operations_.active();
    if (!operations_.answersActive(frame)) return;  // not the active operation's: dropped
    // Comes before read, so a result from a poisoned runtime does not complete the operation.
    if (rejectPoisonedRuntime(epoch, frame)) return;
    const auto reading = operations_.read(frame);
    switch (reading.verdict) {
    case LocalAiHelperOperations::Verdict::handled: return;
    case LocalAiHelperOperations::Verdict::protocolFailure:
        return handleTransportFailure(epoch, QStringLiteral("local_helper_protocol_failure"));
    // The helper itself answered with an error, so the operation counts as settled and the process
    // goes on running. A protocol failure, in contrast, ends the operation unsettled and restarts
    // the helper.
    case LocalAiHelperOperations::Verdict::failed: return failOperation(operation, reading.code, true);
    case LocalAiHelperOperations::Verdict::completed: return completeOperation(operation);
    }
}

bool DesktopLlamaHelper::rejectPoisonedRuntime(int64_t epoch, const LocalAiHelperFrame &frame) {
    const auto it = frame.fields.find("runtimePoisoned");
    // Only an absent field or a plain false lets the frame through. A null, for example, is
    // present but not boolean, so it ends as a protocol failure.
    if (it == frame.fields.end() || (it->is_boolean() && !it->get<bool>())) return false;
    QString code = QStringLiteral("local_helper_protocol_failure");
    if (it->is_boolean()) {
        // A poisoned runtime normally means failed native execution. The exception is the answer
        // to a running generation probe that also says unsupported is true and carries a boolean
        // hasGpu: there the platform is the cause, and the caller gets that code.
        const bool probeUnsupported = frame.type == LocalAiHelperMessageType::generationProbed && operations_.active() &&
                                      operations_.active()->kind == Kind::generationProbe && localAiHelperHasBool(frame.fields, "hasGpu") &&
                                      localAiHelperHasBool(frame.fields, "unsupported") && frame.fields["unsupported"].get<bool>();
        code = probeUnsupported ? QStringLiteral("local_platform_unsupported") : QStringLiteral("local_native_execution_failed");
    }
    if (frame.type == LocalAiHelperMessageType::hello && handshake_ && !handshake_->done.isSet()) {
        fireAndForget(failHandshake(epoch, code), QStringLiteral("[LocalLLM] Helper handshake clean-up failed"),
                      FailureLogLevel::Warning);
    } else {
        handleTransportFailure(epoch, code);
    }
    return true;
}

void DesktopLlamaHelper::handleTransportFailure(int64_t epoch, const QString &code) {
    // Drops late reports from a process that has since been replaced, which would otherwise
    // restart its healthy successor, and reports that arrive once disposal has begun.
    if (epoch != process_.epoch() || disposed_ || disposing_) return;
    // Failed before recovery begins, so the waiting caller receives the code of the actual
    // failure.
    if (operations_.active()) failOperation(operations_.active(), code, false);
    // A version mismatch is treated as permanent: launches stop, and whenReady then keeps throwing
    // the recorded code instead of waiting for a restart.
    if (code == QLatin1String("local_helper_version_mismatch")) {
        launches_.stopForPermanentFailure(code);
    } else {
        restart(code);
    }
}

// --- recovery ---

SharedTask<void> DesktopLlamaHelper::restart(QString code) { return launches_.restart(std::move(code)); }

QCoro::Task<void> DesktopLlamaHelper::terminateCurrentTransport(QString code) {
    auto self = shared_from_this();
    // The operation and the model flags are dealt with before the first wait, so code that runs in
    // between does not take the models for loaded.
    if (operations_.active()) failOperation(operations_.active(), code, false);
    modelLoaded_ = false;
    embeddingLoaded_ = false;
    hasGpu_.reset();
    auto transport = process_.transport();
    if (!transport) co_return;
    // Announced before termination, as in the other paths that end the process on purpose, so the
    // exit that follows is already marked as expected.
    process_.expectExit(process_.epoch());
    if (!transport->hasExited()) {
        auto terminating = LocalAiHelperProcess::terminateExact(transport);
        const auto exit = co_await std::move(terminating);  // its failure leaves the transport current
        if (exit.pid != transport->pid()) throw localError("local_helper_terminated");
    }
    co_await process_.release(transport);
}

// --- operations ---

void DesktopLlamaHelper::requireNoActiveOperation() const {
    // Closing is tested before the slot, so during disposal a caller hears that the helper is
    // terminated even while an operation is still active. A taken slot throws an overload error at
    // once and does not wait.
    if (disposed_ || disposing_) throw localError("local_helper_terminated");
    if (operations_.active()) throw localError("local_admission_overloaded");
}

std::shared_ptr<DesktopLlamaHelper::Operation> DesktopLlamaHelper::newOperation(Kind kind, int64_t modelEpoch,
                                                                                ProgressCallback onProgress,
                                                                                LocalAiHelperRole role) {
    return operations_.begin(kind, process_.epoch(), modelEpoch, std::move(onProgress), role);
}

QCoro::Task<void> DesktopLlamaHelper::send(Json message, std::optional<QString> modelPath) {
    auto self = shared_from_this();
    auto transport = process_.transport();
    // Thrown outside the try, so a missing process is reported as recovering, while any error from
    // encoding or sending becomes a protocol failure that keeps the first error as its cause.
    if (!transport) throw localError("local_helper_recovering");
    try {
        QCoro::Task<void> sending = transport->send(LocalAiHelperProtocol::encode(message), std::move(modelPath));
        co_await std::move(sending);
    } catch (...) {
        throw localError("local_helper_protocol_failure", std::current_exception());
    }
}

// What an answered request leaves of the helper's models, before its waiters wake.
void DesktopLlamaHelper::completeOperation(std::shared_ptr<Operation> operation) {
    const auto &fence = operation->fence;
    switch (operation->kind) {
    case Kind::load:
        generationModelEpoch_ = fence.modelEpoch;
        modelLoaded_ = true;
        break;
    case Kind::unload:
        modelLoaded_ = false;
        // Unloading uses up a number too. After a spawn the epoch is 0, the first load carries 1
        // and leaves 1, its unload carries 1 and leaves 2, and the next load carries 3, so no two
        // loads that succeed in one process share a number.
        generationModelEpoch_ = fence.modelEpoch + 1;
        break;
    case Kind::generationProbe:
        hasGpu_ = operation->probedHasGpu;
        unsupported_ = operation->probedUnsupported;
        break;
    case Kind::embeddingLoad:
        embeddingModelEpoch_ = fence.modelEpoch;
        embeddingLoaded_ = true;
        break;
    case Kind::embeddingUnload:
        embeddingLoaded_ = false;
        embeddingModelEpoch_ = fence.modelEpoch + 1;
        break;
    default: break;
    }
    // Comes last, so a waiter that resumes already sees the new flags and epochs; loadModel checks
    // them right after its wait.
    operations_.complete(std::move(operation));
}

void DesktopLlamaHelper::failOperation(std::shared_ptr<Operation> operation, const QString &code, bool settled) {
    if (LocalAiHelperOperations::isEmbeddingKind(operation->kind)) {
        // A failed embed or count leaves the model as it was; a failed load or unload, or an
        // operation the process did not settle, leaves none.
        if (!settled || operation->kind == Kind::embeddingLoad || operation->kind == Kind::embeddingUnload)
            embeddingLoaded_ = false;
    } else if (operation->kind != Kind::generationProbe) {
        // A generation that the helper itself reported as failed keeps a loaded model. If the
        // process never settled it, the state of the model is unknown and it counts as gone. A
        // failed probe does not come here, since it says nothing about a loaded model.
        modelLoaded_ = operation->kind == Kind::generate ? (settled && modelLoaded_) : false;
    }
    operations_.fail(std::move(operation), code, settled);
}

QCoro::Task<void> DesktopLlamaHelper::waitForActiveSettlement() {
    auto self = shared_from_this();
    if (!operations_.active()) co_return;
    auto settling = LocalAiHelperOperations::awaitSettled(operations_.active());
    // An answer of false means the operation ended without the helper settling it, so this goes on
    // to wait for the recovery, and throws if that does not bring back a ready helper.
    if (!co_await std::move(settling)) co_await whenReady();
}

QCoro::Task<void> DesktopLlamaHelper::recoverSendFailure(std::shared_ptr<Operation> operation, std::exception_ptr error) {
    auto self = shared_from_this();
    // Set before the restart, so whatever ends the operation during recovery already sees it
    // marked.
    operation->superseded = true;
    bool restarted = true;
    try {
        SharedTask<void> run = restart(QStringLiteral("local_helper_protocol_failure"));
        co_await run.get();
    } catch (...) {
        restarted = false;
    }
    // Throws in both cases, so callers get past their call to this method only when sending
    // worked. The code tells whether the restart succeeded, and the send error is kept as the
    // cause.
    if (!restarted) throw localError("local_helper_terminated", error);
    throw localError("local_helper_protocol_failure", error);
}

void DesktopLlamaHelper::cancelActiveOperation(std::optional<LocalAiHelperRole> role) {
    const auto operation = operations_.active();
    // Without a role any active operation matches. cancelSent makes repeated calls harmless to the
    // helper, which is sent at most one cancel for an operation.
    if (!operation || (role && operation->fence.role != *role) || operation->cancelSent) return;
    operation->cancelSent = true;
    fireAndForget(send(LocalAiHelperOperations::envelope(*operation, "cancel")), QStringLiteral("[LocalLLM] Cancel could not be sent"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> DesktopLlamaHelper::cancelAndRecover(std::shared_ptr<Operation> operation) {
    auto self = shared_from_this();
    // The operation may have ended while the caller was getting here, and a cancel now would hit
    // whichever one followed it.
    if (operations_.active() != operation) co_return;
    cancelActiveOperation();
    bool settled = false;
    try {
        auto awaited8 = withTimeout(LocalAiHelperOperations::awaitSettled(operation), kCancelSettleLimit);
        settled = co_await std::move(awaited8);
    } catch (const TimeoutError &) {
    }
    // A timeout and an answer of false both leave this unset, and either way the helper is
    // restarted so that the slot does not stay blocked.
    if (settled) co_return;
    SharedTask<void> run = restart(QStringLiteral("local_helper_terminated"));
    co_await run.get();
}

QCoro::Task<void> DesktopLlamaHelper::cancelActiveOperationAndRecover(std::optional<LocalAiHelperRole> role) {
    auto self = shared_from_this();
    const auto operation = operations_.active();
    if (!operation || (role && operation->fence.role != *role)) co_return;
    auto awaited9 = cancelAndRecover(operation);
    co_await std::move(awaited9);
}

QCoro::Task<void> DesktopLlamaHelper::probeGeneration() {
    auto self = shared_from_this();
    // Callers that arrive during a probe share it. A finished probe is replaced by a new one,
    // which ends early when hasGpu_ is still known and asks again after a restart has cleared it.
    if (!probeInFlight_.isValid() || probeInFlight_.isReady()) probeInFlight_ = SharedTask<void>(probeOnce());
    SharedTask<void> probe = probeInFlight_;
    co_await probe.get();
}

QCoro::Task<void> DesktopLlamaHelper::probeOnce() {
    auto self = shared_from_this();
    // Taken before start, so launching the helper uses up part of the probe's 60 seconds.
    const qint64 startedMs = Clock::instance().monotonicMs();
    co_await start();
    co_await whenReady();
    if (hasGpu_) co_return;
    requireNoActiveOperation();
    auto operation = newOperation(Kind::generationProbe, generationModelEpoch_);
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        QCoro::Task<void> sending = send(LocalAiHelperOperations::envelope(*operation, "generation_probe"));
        co_await std::move(sending);
        // If launch and send took 45 seconds, 15 remain for the answer. At 60 or more nothing
        // remains and the probe times out without waiting.
        const auto left = std::chrono::milliseconds(std::chrono::milliseconds(kProbeBudget).count() -
                                                    (Clock::instance().monotonicMs() - startedMs));
        if (left.count() <= 0) throw TimeoutError();
        auto awaited10 = withTimeout(LocalAiHelperOperations::awaitResult(operation), left);
        co_await std::move(awaited10);
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut) {
        operation->superseded = true;
        // An error while stopping is dropped, because the restart is scheduled and the failed
        // launch reported in any case. The caller does not wait for that restart.
        try {
            QCoro::Task<void> terminating = terminateCurrentTransport(QStringLiteral("local_helper_launch_failed"));
            co_await std::move(terminating);
        } catch (...) {
        }
        launches_.schedule(QStringLiteral("local_helper_launch_failed"), LocalAiHelperLaunches::Mode::restart);
        throw localError("local_helper_launch_failed");
    }
    if (failure) {
        // An operation that is still active points to a failed send, which needs a recovery and
        // throws from there. If it has already ended, its own error is passed on and nothing is
        // restarted.
        if (operations_.active() == operation) {
            auto awaited11 = recoverSendFailure(operation, failure);
            co_await std::move(awaited11);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> DesktopLlamaHelper::loadModel(QString modelPath, int64_t availableCapacityBytes,
                                                int64_t modelFileBytes, int64_t nGpuLayers, ProgressCallback onProgress) {
    auto self = shared_from_this();
    co_await probeGeneration();
    // Refuses an empty hasGpu_ as well as false, so a load goes ahead only on a definite yes from
    // the probe.
    if (hasGpu_ != true || unsupported_ == true) throw localError("local_platform_unsupported");
    requireNoActiveOperation();
    // The next epoch is only proposed here; completeOperation stores it on success. A load that
    // fails while the process lives on therefore leaves the number to be used again.
    auto operation = newOperation(Kind::load, generationModelEpoch_ + 1, std::move(onProgress));
    Json message = LocalAiHelperOperations::envelope(*operation, "load");
    message["nCtx"] = 8192;
    message["nBatch"] = 512;
    message["nGpuLayers"] = nGpuLayers;
    message["modelFileBytes"] = modelFileBytes;
    message["availableCapacityBytes"] = availableCapacityBytes;
    std::exception_ptr sendFailure;
    try {
        QCoro::Task<void> sending = send(std::move(message), modelPath);
        co_await std::move(sending);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    if (sendFailure) {
        auto awaited12 = recoverSendFailure(operation, sendFailure);
        co_await std::move(awaited12);
    }
    auto awaited13 = LocalAiHelperOperations::awaitResult(operation);
    co_await std::move(awaited13);
    // The answer may be overtaken by a restart before this resumes, which clears the flag and sets
    // the epoch back to 0. The load then counts as cancelled although the helper had answered it.
    if (!(isModelLoaded() && generationModelEpoch_ == operation->fence.modelEpoch))
        throw localError("local_initialization_cancelled");
}

QCoro::Task<void> DesktopLlamaHelper::generate(LocalAiGenerateRequest request, std::function<void(const QString &)> onText,
                                               std::shared_ptr<LocalAiStreamCancel> consumerCancel) {
    auto self = shared_from_this();
    co_await whenReady();
    if (request.beforeDispatch) {
        // Other work runs during this turn and the callback may do anything, so the model and the
        // slot are checked only afterwards.
        co_await nextTurn();
        request.beforeDispatch();
    }
    if (!modelLoaded_) throw localError("local_helper_recovering");
    requireNoActiveOperation();
    auto operation = newOperation(Kind::generate, generationModelEpoch_, request.onProgress);
    operation->onText = std::move(onText);
    operation->streamOpen = true;
    // Held now because a recovery may put another process in its place, and the wait at the end
    // concerns the one that got this request.
    const auto transport = process_.transport();

    Json message = LocalAiHelperOperations::envelope(*operation, "generate");
    message["prompt"] = request.prompt.toStdString();
    message["maxTokens"] = request.maxTokens;
    message["temperature"] = request.temperature;
    message["topP"] = request.topP;
    message["topK"] = request.topK;
    message["presencePenalty"] = request.presencePenalty;
    message["grammar"] = request.grammar ? Json(request.grammar->toStdString()) : Json(nullptr);
    message["availableCapacityBytes"] = request.availableCapacityBytes;
    // A QCoro task begins to run when it is created, so the request is on its way before the
    // cancel callback is handed out, and an immediate cancel follows it.
    auto sending = send(std::move(message));
    if (request.onCancelReady) {
        // The callback may outlive the helper and the operation, so it holds neither. Called late,
        // it finds its operation no longer active and leaves the next one alone.
        std::weak_ptr<DesktopLlamaHelper> weak = self;
        std::weak_ptr<Operation> weakOperation = operation;
        request.onCancelReady([weak, weakOperation] {
            auto helper = weak.lock();
            auto op = weakOperation.lock();
            if (helper && op && helper->operations_.active() == op) helper->cancelActiveOperation(LocalAiHelperRole::generation);
        });
    }
    std::exception_ptr failure;
    try {
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto awaited14 = recoverSendFailure(operation, failure);
            // This call always throws, and its error replaces the plain send failure as the one
            // the caller sees.
            co_await std::move(awaited14);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // The stream ends with the operation, or when its consumer gives it up.
        auto wake = std::make_shared<AsyncEvent>();
        operation->result.onSet([wake] { wake->set(); });
        if (consumerCancel) consumerCancel->onCancel([wake] { wake->set(); });
        co_await *wake;
        // With no result set, the consumer gave the stream up. failure then stays empty and, once
        // the clean-up has succeeded, the method returns normally.
        if (operation->result.isSet()) {
            failure = operation->streamError;
            // Usage is reported only for a stream that ended without an error and with both counts
            // present. An exception from that callback is dropped so it can't turn a finished
            // generation into a failure.
            if (!failure && operation->promptTokens && operation->generatedTokens && request.onNativeUsage) {
                try {
                    request.onNativeUsage(LocalAiNativeUsage{*operation->promptTokens, *operation->generatedTokens,
                                                             operation->effectiveMaxTokens});
                } catch (...) {
                }
            }
        }
    }
    // In every outcome: an operation still running was given up by its consumer.
    std::exception_ptr cleanupFailure;
    if (operations_.active() == operation) {
        // Marked and closed before the cancel is sent, so frames that still arrive during the
        // clean-up meet a closed stream.
        operation->superseded = true;
        operation->streamOpen = false;
        try {
            auto awaited15 = cancelAndRecover(operation);
            co_await std::move(awaited15);
        } catch (...) {
            cleanupFailure = std::current_exception();
        }
    }
    // The caller asks to be held until the native work has really stopped. If the operation was
    // never settled, only the exit of the process that ran it proves that, so this waits for the
    // exit.
    if (request.retainUntilSettlement) {
        auto settling = LocalAiHelperOperations::awaitSettled(operation);
        const bool settled = co_await std::move(settling);
        if (!settled && transport) {
            try {
                co_await transport->exitResult();
            } catch (...) {
            }
        }
    }
    // A failed clean-up takes precedence over the stream's own error.
    if (cleanupFailure) std::rethrow_exception(cleanupFailure);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<int64_t> DesktopLlamaHelper::countPromptTokens(QString prompt) {
    auto self = shared_from_this();
    co_await whenReady();
    if (!isReady()) throw localError("local_worker_temporarily_unavailable");
    if (!modelLoaded_) throw localError("local_helper_recovering");
    requireNoActiveOperation();
    auto operation = newOperation(Kind::tokenize, generationModelEpoch_);
    Json message = LocalAiHelperOperations::envelope(*operation, "tokenize");
    message["prompt"] = prompt.toStdString();
    std::exception_ptr sendFailure;
    try {
        QCoro::Task<void> sending = send(std::move(message));
        co_await std::move(sending);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    if (sendFailure) {
        auto awaited16 = recoverSendFailure(operation, sendFailure);
        co_await std::move(awaited16);
    }
    bool timedOut = false;
    try {
        auto awaited17 = withTimeout(LocalAiHelperOperations::awaitResult(operation), kTokenizeLimit);
        co_await std::move(awaited17);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    // Even if the cancel settles in time and no restart is needed, the count is missing, so the
    // caller gets an error that describes a passing condition.
    if (timedOut) {
        auto awaited18 = cancelAndRecover(operation);
        co_await std::move(awaited18);
        throw localError("local_worker_temporarily_unavailable");
    }
    // An answer without a count breaks the protocol, although the operation itself completed.
    if (!operation->tokenCount) throw localError("local_helper_protocol_failure");
    co_return *operation->tokenCount;
}

QCoro::Task<void> DesktopLlamaHelper::unload() {
    auto self = shared_from_this();
    co_await whenReady();
    // Unlike a new request, an unload waits for the running operation instead of being refused.
    // The flag is read after the wait, since a recovery in the meantime leaves nothing to unload.
    co_await waitForActiveSettlement();
    if (!modelLoaded_) co_return;
    requireNoActiveOperation();
    QCoro::Task<void> unloading = unloadOperation(newOperation(Kind::unload, generationModelEpoch_));
    co_await std::move(unloading);
}

QCoro::Task<void> DesktopLlamaHelper::unloadOperation(std::shared_ptr<Operation> operation, const char *type) {
    auto self = shared_from_this();
    // Restarting the process frees its models too, so a failed send or a timeout still reaches the
    // goal of an unload. Both therefore return normally if the restart works. An error that the
    // helper reports is not caught here and goes to the caller.
    const auto recoverUnloadFailure = [this, operation](const char *code) {
        operation->superseded = true;
        SharedTask<void> run = restart(QString::fromLatin1(code));
        if (operation->kind == Kind::embeddingUnload) embeddingLoaded_ = false;
        else modelLoaded_ = false;
        return run;
    };
    bool sent = true;
    try {
        QCoro::Task<void> sending = send(LocalAiHelperOperations::envelope(*operation, type));
        co_await std::move(sending);
    } catch (...) {
        sent = false;
    }
    if (!sent) {
        SharedTask<void> run = recoverUnloadFailure("local_helper_protocol_failure");
        co_await run.get();
        co_return;
    }
    bool timedOut = false;
    try {
        auto awaited19 = withTimeout(LocalAiHelperOperations::awaitResult(operation), kUnloadLimit);
        co_await std::move(awaited19);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut) {
        SharedTask<void> run = recoverUnloadFailure("local_helper_terminated");
        co_await run.get();
    }
}

// --- the embedding role ---

QCoro::Task<std::shared_ptr<DesktopLlamaHelper::Operation>> DesktopLlamaHelper::embeddingRequest(
    Kind kind, const char *type, int64_t modelEpoch, Json fields, std::optional<QString> modelPath) {
    auto self = shared_from_this();
    requireNoActiveOperation();
    auto operation = newOperation(kind, modelEpoch, {}, LocalAiHelperRole::embedding);
    Json message = LocalAiHelperOperations::envelope(*operation, type);
    // Copied over the envelope, so a field with the name of an envelope key would replace it.
    for (auto it = fields.begin(); it != fields.end(); ++it) message[it.key()] = it.value();
    std::exception_ptr sendFailure;
    try {
        QCoro::Task<void> sending = send(std::move(message), std::move(modelPath));
        co_await std::move(sending);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    if (sendFailure) {
        auto recovering = recoverSendFailure(operation, sendFailure);
        co_await std::move(recovering);
    }
    auto awaited = LocalAiHelperOperations::awaitResult(operation);
    // No time limit applies here, so an embedding request waits until the helper answers or the
    // operation is failed.
    co_await std::move(awaited);
    co_return operation;
}

QCoro::Task<void> DesktopLlamaHelper::loadEmbeddingModel(QString modelPath, std::function<bool()> isCurrent,
                                                         int64_t dimensions, QString profileTag) {
    auto self = shared_from_this();
    co_await start();
    co_await whenReady();
    // Asked after the waits, since the caller's interest may have lapsed while the helper was
    // starting.
    if (isCurrent && !isCurrent()) throw localError("local_initialization_cancelled");
    // Has to come before the epoch is raised and the flag cleared, or a refused load would make a
    // loaded embedding model look unloaded.
    requireNoActiveOperation();
    if (dimensions != 768) throw localError("local_native_invalid_input");
    // Raised before the request, unlike the generation epoch, so a failed attempt uses up its
    // number: after a failure at 1 the next attempt carries 2.
    const int64_t epoch = ++embeddingModelEpoch_;
    embeddingLoaded_ = false;
    Json fields;
    fields["backend"] = 1;
    fields["threads"] = 2;
    fields["profileTag"] = profileTag.toStdString();
    auto loading = embeddingRequest(Kind::embeddingLoad, "embedding_load", epoch, std::move(fields), modelPath);
    co_await std::move(loading);
    // Catches a restart, or a newer load with a higher epoch, that got in between the answer and
    // this line.
    if (!(isEmbeddingModelLoaded() && embeddingModelEpoch_ == epoch)) throw localError("local_initialization_cancelled");
}

QCoro::Task<std::vector<float>> DesktopLlamaHelper::embed(QString input, std::function<bool()> isCurrent) {
    auto self = shared_from_this();
    co_await whenReady();
    if (isCurrent && !isCurrent()) throw localError("local_generation_cancelled");
    if (!isEmbeddingModelLoaded()) throw localError("local_helper_recovering");
    Json fields;
    fields["input"] = input.toStdString();
    auto embedding = embeddingRequest(Kind::embed, "embed", embeddingModelEpoch_, std::move(fields));
    auto operation = co_await std::move(embedding);
    // A completed embed without a vector is a protocol failure, so the caller never gets an empty
    // result in its place.
    if (!operation->vector) throw localError("local_helper_protocol_failure");
    std::vector<float> vector = *operation->vector;
    co_return vector;
}

QCoro::Task<int64_t> DesktopLlamaHelper::countEmbeddingTokens(QString input, std::function<bool()> isCurrent) {
    auto self = shared_from_this();
    co_await whenReady();
    if (isCurrent && !isCurrent()) throw localError("local_generation_cancelled");
    if (!isEmbeddingModelLoaded()) throw localError("local_helper_recovering");
    Json fields;
    fields["prompt"] = input.toStdString();
    auto counting = embeddingRequest(Kind::embeddingTokenize, "tokenize", embeddingModelEpoch_, std::move(fields));
    auto operation = co_await std::move(counting);
    // Also refuses a count of 0, whereas countPromptTokens only requires that a count is there.
    if (!operation->tokenCount || *operation->tokenCount < 1) throw localError("local_helper_protocol_failure");
    co_return *operation->tokenCount;
}

QCoro::Task<void> DesktopLlamaHelper::unloadEmbedding() {
    auto self = shared_from_this();
    co_await whenReady();
    co_await waitForActiveSettlement();
    // Read after both waits, because a recovery during them clears it and the new process has no
    // embedding model to unload.
    if (!embeddingLoaded_) co_return;
    requireNoActiveOperation();
    auto operation = newOperation(Kind::embeddingUnload, embeddingModelEpoch_, {}, LocalAiHelperRole::embedding);
    QCoro::Task<void> unloading = unloadOperation(operation, "embedding_unload");
    co_await std::move(unloading);
}

QCoro::Task<void> DesktopLlamaHelper::dispose() {
    auto self = shared_from_this();
    if (disposed_) co_return;
    // Callers that overlap share one disposal. A failed one leaves a finished task and disposed_
    // still false, so the next call starts it afresh.
    if (!disposalInFlight_.isValid() || disposalInFlight_.isReady()) {
        // Set before the task is made, since that task starts running at once and new work must be
        // refused from its first step.
        disposing_ = true;
        disposalInFlight_ = SharedTask<void>(runDispose());
    }
    SharedTask<void> disposal = disposalInFlight_;
    co_await disposal.get();
}

QCoro::Task<void> DesktopLlamaHelper::runDispose() {
    auto self = shared_from_this();
    // Wakes a spawn that still waits for its hello, which would otherwise hold on for up to 60
    // seconds.
    if (handshake_ && !handshake_->done.isSet()) {
        handshake_->error = std::make_exception_ptr(localError("local_helper_terminated"));
        handshake_->done.set();
    }
    // Keeps a planned restart from bringing up a new process behind the disposal.
    launches_.cancelScheduled();
    if (auto operation = operations_.active()) {
        cancelActiveOperation();
        bool settled = false;
        try {
            auto awaited20 = withTimeout(LocalAiHelperOperations::awaitSettled(operation), kCancelSettleLimit);
            settled = co_await std::move(awaited20);
        } catch (const TimeoutError &) {
        }
        // Failed by hand when the helper did not settle it in 2 seconds, so that its waiters are
        // released before the process goes away.
        if (!settled && operations_.active() == operation) {
            operation->superseded = true;
            failOperation(operation, QStringLiteral("local_helper_terminated"), false);
        }
    }
    if (auto transport = process_.transport()) {
        process_.expectExit(process_.epoch());
        bool exited = false;
        // An orderly exit is tried first. A failed send or no exit within 10 seconds falls through
        // to forced termination, which is skipped if the process has ended by then.
        try {
            Json shutdown{{"type", "shutdown"}, {"role", "control"}, {"protocolVersion", 3}, {"helperEpoch", process_.epoch()},
                          {"modelEpoch", generationModelEpoch_}, {"operationId", 0}};
            QCoro::Task<void> sending = transport->send(LocalAiHelperProtocol::encode(shutdown), std::nullopt);
            co_await std::move(sending);
            auto awaited21 = withTimeout(transport->exitResult(), kShutdownExitLimit);
            co_await std::move(awaited21);
            exited = true;
        } catch (...) {
        }
        if (!exited && !transport->hasExited()) {
            std::exception_ptr failure;
            try {
                auto awaited22 = LocalAiHelperProcess::terminateExact(transport);
                const auto exit = co_await std::move(awaited22);
                if (exit.pid != transport->pid()) throw localError("local_helper_terminated");
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // disposed_ is still false and the transport is not released at this point, so
                // that later call finds the same process to end.
                disposing_ = false;  // a later dispose runs the steps again
                std::rethrow_exception(failure);
            }
        }
        co_await process_.release(transport);
    }
    // Set only once the process is gone and its transport released; from then on dispose returns
    // at once and start throws.
    disposed_ = true;
    process_.retire();
    modelLoaded_ = false;
    embeddingLoaded_ = false;
    hasGpu_.reset();
    generationModelEpoch_ = 0;
}
