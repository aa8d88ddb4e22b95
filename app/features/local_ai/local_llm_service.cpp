/*
 * Runs a local language model through LlamaEngine: it loads a model file, turns chat messages into
 * a prompt and generates text under watchdogs. Requests enter through sendRequestNoStream() or
 * streamResponses() and pass through generateRaw() to guardedGenerate(), which waits for the
 * engine, a stall timer or a cancellation signal, whichever comes first. Requests that can go
 * stale add a RequestScope, whose expiry signal takes the place of the service-wide one. A model
 * must be loaded before a request is sent. The service can be destroyed while a coroutine waits,
 * so the long-running ones work on local copies of the engine handle.
 */
#include "local_llm_service.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/local_ai_capacity_planner.h"
#include "features/local_ai/local_llm_catalog.h"
#include "features/local_ai/system_hardware_service.h"
#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"
#include "crash_reports/crash_report_client.h"
#include "core/text/model_output_sanitizer.h"

#include <QFile>
#include <QPointer>

#include <filesystem>
#include <system_error>

using namespace std::chrono_literals;

namespace {

// The three stall limits count time since the last progress, not total run time, so a long load or
// answer may go on while it keeps advancing.
constexpr auto kLoadStallLimit = 300s;
constexpr auto kPreDecodeStallLimit = 900s;
constexpr auto kDecodeStallLimit = 60s;
// Must stay equal to kCleanupLimitText, which spells out the same 30 s for the log.
constexpr auto kCleanupLimit = 30s;
const QString kCleanupLimitText = QStringLiteral("0:00:30.000000");

// A zero-length sleep gives the event loop one turn, so that an invalidation already on its way
// can arrive before the caller goes on.
QCoro::Task<void> nextTurn() { co_await Clock::instance().sleep(0ms); }

// Sets `wake` once `task` has settled, whatever its outcome.
QCoro::Task<void> wakeWhenDone(SharedTask<void> task, std::shared_ptr<AsyncEvent> wake) {
    try {
        // The outcome is dropped here; whoever waits on the event learns it by awaiting the shared
        // task itself.
        co_await task.get();
    } catch (...) {
    }
    wake->set();
}

// One request's expiry: once expired it cancels the running generation (if it has one) and tells
// its listeners, at most once and only while the request is active.
struct RequestScope {
    bool active = true;
    bool expired = false;
    // Filled in through onCancelReady. While it is empty, an expiry only sets the flag and emits
    // the signal.
    std::function<void()> cancel;
    std::shared_ptr<LocalAiSignal> expiry = std::make_shared<LocalAiSignal>();

    void expire() {
        if (!active || expired) return;
        // Set before the callbacks run, so a cancel() that leads back into expire() returns at
        // once.
        expired = true;
        if (cancel) {
            try {
                cancel();
            } catch (...) {
            }
        }
        // In a scoped request guardedGenerate() listens to this signal, so emitting it ends the
        // wait there.
        expiry->emitEvent();
    }
};

LLMException expired() {
    return LLMException(QStringLiteral("Reference request expired"), false, QStringLiteral("reference_request_expired"));
}

// Waits for a given-up generation to settle: without limit when retained, else at most 30 s.
QCoro::Task<void> awaitCleanup(SharedTask<void> generation, bool retain, QString exceededLog) {
    // Errors of the generation are swallowed, because the caller throws its own reason for giving
    // up afterwards.
    try {
        if (retain) {
            co_await generation.get();
        } else {
            auto awaited24 = generation.get(kCleanupLimit);
            co_await std::move(awaited24);
        }
    } catch (const TimeoutError &) {
        logger().w(exceededLog + kCleanupLimitText);
    } catch (...) {
    }
}

}  // namespace

// --- LocalAiSignal ---

int LocalAiSignal::listen(std::function<void()> fn) {
    // The -1 tells the caller that nothing was registered.
    if (closed_) return -1;
    listeners_.emplace(++next_, std::move(fn));
    return next_;
}

// Erasing an id that is not in the map does nothing, so the -1 of a refused or skipped listen()
// may be passed here.
void LocalAiSignal::unlisten(int id) { listeners_.erase(id); }

void LocalAiSignal::emitEvent() {
    if (closed_) return;
    // The loop runs over a copy, since a listener may call listen() or unlisten() and change the
    // map. A listener removed during the emit is still called in that round, so listeners must
    // tolerate a late call.
    auto listeners = listeners_;
    for (auto &[id, fn] : listeners) fn();
}

// --- free functions ---

bool shouldReportLocalLlmFailure(const std::exception_ptr &error) {
    try {
        // An exception_ptr can only be examined by rethrowing it. Cancellation and expiry are
        // ordinary endings and give false; an LLMException without a code and an exception of
        // another type give true.
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        const QString code = e.code().value_or(QString());
        return code != QLatin1String("local_generation_cancelled") && code != QLatin1String("reference_request_expired");
    } catch (...) {
    }
    return true;
}

int64_t localAiAvailableCapacityBytes(SystemHardwareService &hardware) {
    // Read fresh before every load and generation; the machine's description stays detected.
    return hardware.getLocalAiMemoryEvidence().availableCapacityBytes();
}

namespace {

// A refused plan as the crash reports' structured log; failing to log it only leaves a warning.
void reportCapacityRejection(const LocalAiCapacityRejection &r) {
    try {
        CrashReportClient::instance().log(CrashLogLevel::Warn, QStringLiteral("Local AI capacity rejected"),
                                          {{QStringLiteral("local_ai.capacity.failure"), localAiCapacityFailureName(r.failure)},
                                           {QStringLiteral("local_ai.capacity.required_bytes"), qint64(r.requiredBytes)},
                                           {QStringLiteral("local_ai.capacity.available_bytes"), qint64(r.availableBytes)},
                                           {QStringLiteral("local_ai.capacity.evidence_source"), r.evidenceSource},
                                           {QStringLiteral("local_ai.capacity.evidence_fields"), r.evidenceFields},
                                           {QStringLiteral("local_ai.capacity.model_name"), r.modelName},
                                           {QStringLiteral("local_ai.capacity.platform"), r.platform},
                                           {QStringLiteral("local_ai.capacity.operation"), r.operation}});
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LlamaEngine] Capacity telemetry failed"), e);
    }
}

}  // namespace

// The result is the memory found available, not what the model needs, and it is returned whether
// or not the plan was refused.
int64_t plannedLoadCapacityBytes(SystemHardwareService &hardware, const QString &modelName, int64_t modelFileBytes,
                                 int64_t nGpuLayers) {
    const LocalAiMemoryEvidence evidence = hardware.getLocalAiMemoryEvidence();
    const LocalAiCapacityDecision decision = LocalAiCapacityPlanner::planModelLoad(
        evidence, LocalAiCapacityPlanner::offloadFractionForGpuLayers(nGpuLayers), modelFileBytes, modelName);
    // A refused plan is reported and the load still goes to the helper, which decides with the
    // figure it is given.
    if (const auto &r = decision.rejection) {
        logger().w(QStringLiteral("[LocalLlmService] Load capacity plan rejected (failure=") + localAiCapacityFailureName(r->failure) +
                   QStringLiteral(", requiredBytes=") + QString::number(r->requiredBytes) + QStringLiteral(", availableBytes=") +
                   QString::number(r->availableBytes) + QStringLiteral(", evidenceSource=") + r->evidenceSource +
                   QStringLiteral(", evidenceFields=") + r->evidenceFields + QStringLiteral(", modelName=") + r->modelName +
                   QStringLiteral(", platform=") + r->platform + QStringLiteral(", operation=") + r->operation + u')');
        reportCapacityRejection(*r);
    }
    return decision.availableBytes;
}

// --- LocalLlmService ---

LocalLlmService::LocalLlmService(QObject *parent)
    : QObject(parent), engine_(LlamaEngine::create()), cancellation_(std::make_shared<LocalAiSignal>()) {}

LocalLlmService::~LocalLlmService() = default;

// modelName_ is set once a load has succeeded and cleared by dispose(). The engine is asked as
// well, because it can lose its model or its health in between.
bool LocalLlmService::isReady() const { return modelName_ && engine_->isModelLoaded() && engine_->isHealthy(); }

LocalLlmService::ModelStyle LocalLlmService::styleOf(const QString &modelName) {
    // The catalogue entry's template; models without one are rendered as ChatML with a closed think block.
    ModelStyle style;
    if (const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(modelName)) {
        style.chatTemplate = entry->chatTemplate;
        style.suppression = entry->thinkingSuppression;
    }
    // Chosen by name outside the catalogue branch, so a model without a catalogue entry gets its
    // sampling too.
    style.sampling = LocalLlmSampling::forModelName(modelName);
    return style;
}

QString LocalLlmService::formatMessages(const std::vector<LocalLlmMessage> &messages) const {
    return formatLocalLlmMessages(messages, style_.chatTemplate, style_.suppression);
}

QCoro::Task<void> LocalLlmService::loadModel(QString modelName, QString modelPath, int64_t nGpuLayers,
                                             ProgressCallback onProgress) {
    // The service may be deleted while the load is awaited. The local engine handle serves the
    // watchdog, and self is tested before members are written.
    QPointer<LocalLlmService> self(this);
    auto engine = engine_;
    std::error_code error;
    // The error_code overload reports a missing or unreadable file without throwing, so the
    // failure can be turned into local_model_missing with the system error as its cause.
    const auto size = std::filesystem::file_size(std::filesystem::path(modelPath.toStdString()), error);
    if (error) {
        throw LLMException::local(QStringLiteral("local_model_missing"),
                                  std::make_exception_ptr(std::system_error(error)));
    }
    const int64_t capacity = plannedLoadCapacityBytes(hardware_, modelName, int64_t(size), nGpuLayers);

    // The watchdog: 300 s without a rising model-load count cancels the load.
    auto wake = std::make_shared<AsyncEvent>();
    // Turns false when the wait is over, after which late progress events neither restart the
    // timer nor reach onProgress.
    auto open = std::make_shared<bool>(true);
    // Starting at -1 makes a first report of 0 completed count as progress.
    auto highest = std::make_shared<int64_t>(-1);
    auto timedOut = std::make_shared<bool>(false);
    QPointer<ClockTimer> timer = Clock::instance().createTimer();
    timer->setSingleShot(true);
    // The timer is its own context object, so this connection ends with the timer and does not
    // depend on the service being alive.
    QObject::connect(timer, &ClockTimer::timeout, timer, [wake, timedOut] {
        *timedOut = true;
        wake->set();
    });
    timer->start(kLoadStallLimit);
    SharedTask<void> load(engine->loadModel(
        modelPath, capacity, int64_t(size), modelName, nGpuLayers,
        [open, highest, timer, onProgress](const LocalAiProgressEvent &event) {
            if (!*open) return;
            // Only a strictly higher count restarts the limit. For the reports 40, 40, 55 the
            // first and the third each grant a new 300 s, while the repeated 40 grants nothing.
            if (event.phase == LocalAiProgressPhase::modelLoad && event.completed > *highest) {
                *highest = event.completed;
                if (timer) timer->start(kLoadStallLimit);
            }
            if (onProgress) {
                try {
                    onProgress(event);
                } catch (...) {
                }
            }
        }));
    // Both the settled load and the timer set the same event; timedOut tells them apart after the
    // wait.
    wakeWhenDone(load, wake);
    co_await *wake;
    *open = false;
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    // If the load settled just as the timer fired, its real result wins and is read below.
    if (*timedOut && !load.isReady()) {
        engine->cancelActiveOperation();
        throw LLMException::local(QStringLiteral("local_model_load_timeout"));
    }
    // Rethrows a failed load, so the style and name change only on success and the previous values
    // stay otherwise.
    co_await load.get();
    if (self) {
        self->style_ = styleOf(modelName);
        self->modelName_ = modelName;
    }
    logger().i(QStringLiteral("[LocalLlmService] Model ready: ") + modelName);
}

QCoro::Task<void> LocalLlmService::generateRaw(QString prompt, RawOptions options,
                                               std::function<void(const QString &)> onText) {
    const QString model = modelName_.value_or(QStringLiteral("unknown"));  // the service may be gone after the wait
    try {
        QCoro::Task<void> generation = guardedGenerate(std::move(prompt), options, std::move(onText));
        co_await std::move(generation);
    } catch (...) {
        const auto error = std::current_exception();
        if (shouldReportLocalLlmFailure(error)) {
            // The failure's code, never its message: messages may carry prompt text or paths.
            QString code = QStringLiteral("none");
            try {
                std::rethrow_exception(error);
            } catch (const LLMException &e) {
                code = e.code().value_or(code);
            } catch (...) {
            }
            logger().e(QStringLiteral("[LocalLLM] local generation failed: {model: %1, max_tokens: %2, error_code: %3}")
                           .arg(model)
                           .arg(options.maxTokens)
                           .arg(code));
        } else {
            logger().i(QStringLiteral("[LocalLlmService] Local generation cancelled"));
        }
        // The caller receives the original exception in both branches; the logging never replaces
        // it.
        std::rethrow_exception(error);
    }
}

// Starts the generation and then sleeps on guard->wake, which three parties can set: the settled
// generation, the watchdog timer and the cancellation signal. After waking, the flags decide
// whether the generation's own result is passed on, or the generation is stopped, awaited and
// replaced by an error.
QCoro::Task<void> LocalLlmService::guardedGenerate(QString prompt, RawOptions options,
                                                   std::function<void(const QString &)> onText) {
    auto engine = engine_;
    const LocalLlmSampling sampling = style_.sampling;
    // Engine, sampling and capacity are taken before the first suspension, because the service may
    // be destroyed during it.
    const int64_t capacity = localAiAvailableCapacityBytes(hardware_);
    if (options.beforeDispatch) {
        co_await nextTurn();
        // May throw if the request went stale during the turn above, which ends the call before a
        // timer or an engine task exists. The same hook also goes to the engine with the request.
        options.beforeDispatch();
    }

    // The phase watchdog. Progress moves its deadline; the timer is only re-armed when the
    // deadline comes sooner than the timer would fire (decoding's shorter limit). Otherwise a
    // timer that fires early is re-armed for what is left: restarting it for every report cost
    // each of the frames that come before the first token.
    struct Guard {
        // Set when the wait is over. From then on late text is dropped and late progress no longer
        // touches the guard.
        bool finished = false;
        bool stalled = false;
        bool cancelled = false;
        bool decoding = false;
        // Both marks start at -1 so that the first report counts, even with rank 0 and nothing
        // completed.
        int lastRank = -1;
        int64_t lastCompleted = -1;
        qint64 deadlineMs = 0;  // on the clock's monotonic time
        // May lie before deadlineMs; the timeout handler then starts the timer again for the rest.
        qint64 firesAtMs = 0;
        AsyncEvent wake;
        QPointer<ClockTimer> timer;

        void arm(qint64 nowMs, std::chrono::milliseconds limit) {
            deadlineMs = nowMs + limit.count();
            // Example: started at 0 ms with 900 s, the timer fires at 900,000. Progress at 10,000
            // moves the deadline to 910,000 and leaves the timer alone. A first decode report at
            // 20,000 sets the deadline to 80,000, which is sooner, so the timer restarts with 60
            // s.
            if (!timer || (timer->isActive() && firesAtMs <= deadlineMs)) return;
            firesAtMs = deadlineMs;
            timer->start(limit);
        }
    };
    auto guard = std::make_shared<Guard>();
    guard->timer = Clock::instance().createTimer();
    guard->timer->setSingleShot(true);
    // The handler holds the guard weakly, so a timer still waiting for deletion does not keep it
    // alive.
    QObject::connect(guard->timer, &ClockTimer::timeout, guard->timer, [g = std::weak_ptr<Guard>(guard)] {
        auto guard = g.lock();
        if (!guard || guard->finished) return;
        const qint64 now = Clock::instance().monotonicMs();
        // The timer fired before the moved deadline. Firing at 900,000 with a deadline of 910,000,
        // it starts again for the remaining 10 s.
        if (now < guard->deadlineMs) {
            guard->firesAtMs = guard->deadlineMs;
            guard->timer->start(std::chrono::milliseconds(guard->deadlineMs - now));
            return;
        }
        guard->stalled = true;
        guard->wake.set();
    });
    // Armed before the engine is called, so the 900 s include the time the engine takes until its
    // first report.
    guard->arm(Clock::instance().monotonicMs(), kPreDecodeStallLimit);

    LocalAiGenerateRequest request;
    request.prompt = prompt;
    request.availableCapacityBytes = capacity;
    request.maxTokens = options.maxTokens;
    request.temperature = sampling.temperature;
    request.topP = sampling.topP;
    request.topK = sampling.topK;
    request.presencePenalty = sampling.presencePenalty;
    request.grammar = options.grammar;
    request.beforeDispatch = options.beforeDispatch;
    request.onCancelReady = options.onCancelReady;
    request.onNativeUsage = options.onNativeUsage;
    request.retainUntilSettlement = options.retainUntilSettlement;
    request.onProgress = [guard, onProgress = options.onProgress](const LocalAiProgressEvent &event) {
        // Model-load reports do not move the deadline; they are only passed on to the caller's
        // onProgress.
        if (!guard->finished && event.phase != LocalAiProgressPhase::modelLoad) {
            if (event.phase == LocalAiProgressPhase::terminal) {
                // Stops the watchdog, so the time the generation takes to settle after its
                // terminal report is not mistaken for a stall.
                if (guard->timer) guard->timer->stop();
            } else {
                const int rank = int(event.phase);
                // Progress is ordered by phase first and by count second. A later phase counts
                // even if its count begins at 0 again; a repeated count, or a report from an
                // earlier phase, leaves the deadline where it is.
                if (rank > guard->lastRank || (rank == guard->lastRank && event.completed > guard->lastCompleted)) {
                    guard->lastRank = rank;
                    guard->lastCompleted = event.completed;
                    // Stays true for the rest of the call: it selects the 60 s limit here and the
                    // error code if a stall follows.
                    if (event.phase == LocalAiProgressPhase::decode) guard->decoding = true;
                    guard->arm(Clock::instance().monotonicMs(), guard->decoding ? kDecodeStallLimit : kPreDecodeStallLimit);
                }
            }
        }
        if (onProgress) {
            try {
                onProgress(event);
            } catch (...) {
            }
        }
    };

    // A request with a scope passes its own expiry signal. A service-wide cancel still reaches it,
    // because the scope itself listens to cancellation_.
    auto signal = options.cancellationSignal ? options.cancellationSignal : cancellation_;
    const int listenId = signal->listen([guard] {
        if (guard->finished) return;
        guard->cancelled = true;
        guard->wake.set();
    });
    auto consumerCancel = std::make_shared<LocalAiStreamCancel>();
    SharedTask<void> generation(engine->generate(
        request, [guard, onText](const QString &text) {
            // Text that arrives after the wait has ended is dropped, so a cancelled caller sees no
            // further output.
            if (!guard->finished) onText(text);
        },
        consumerCancel));
    auto done = std::make_shared<AsyncEvent>();
    // The generation's event is chained to guard->wake before wakeWhenDone() starts, so a
    // generation that has already settled wakes the wait as well.
    done->onSet([guard] { guard->wake.set(); });
    wakeWhenDone(generation, done);
    co_await guard->wake;
    // Comes before the cleanup, so that callbacks arriving while the generation is being stopped
    // find the guard closed.
    guard->finished = true;
    signal->unlisten(listenId);
    if (guard->timer) {
        guard->timer->stop();
        guard->timer->deleteLater();
    }
    // With neither flag set the generation itself has settled; awaiting it here passes on its
    // error, if it has one.
    if (!guard->stalled && !guard->cancelled) {
        co_await generation.get();
        co_return;
    }
    // Tested first, so a stall is reported as a stall even if a cancellation came in too. Here the
    // engine's active operation is cancelled explicitly, while the cancellation path below only
    // cancels the consumer.
    if (guard->stalled) {
        logger().w(QStringLiteral("[LocalLlmService] Phase watchdog fired"));
        engine->cancelActiveOperation();
        consumerCancel->cancel();
        auto cleanup = awaitCleanup(generation, options.retainUntilSettlement,
                              QStringLiteral("[LocalLlmService] phase-stall cleanup exceeded "));
        co_await std::move(cleanup);
        throw LLMException::local(guard->decoding ? QStringLiteral("local_decode_stalled")
                                                  : QStringLiteral("local_pre_decode_stalled"));
    }
    consumerCancel->cancel();
    auto cleanup = awaitCleanup(generation, options.retainUntilSettlement,
                          QStringLiteral("[LocalLlmService] lifecycle-cancellation cleanup exceeded "));
    co_await std::move(cleanup);
    // Health is asked after the cleanup wait. A healthy engine has taken the cancellation, which
    // is an ordinary ending; an unhealthy one gives a different code, which
    // shouldReportLocalLlmFailure() counts as a failure.
    if (engine->isHealthy())
        throw LLMException(QStringLiteral("Local AI generation was cancelled"), false,
                           QStringLiteral("local_generation_cancelled"));
    throw LLMException(QStringLiteral("Local AI worker did not stop after cancellation"), false,
                       QStringLiteral("local_worker_temporarily_unavailable"));
}

// Sends the answer out chunk by chunk. With `invalidated` given, the request expires when that
// task settles or the service is cancelled; without it, guardedGenerate() falls back to the
// service-wide signal and no expiry hooks are installed.
QCoro::Task<void> LocalLlmService::streamResponses(std::vector<LocalLlmMessage> messages, int64_t maxTokens,
                                                   std::optional<LocalLlmJsonSchema> jsonSchema,
                                                   std::optional<SharedTask<void>> invalidated,
                                                   std::shared_ptr<QString> answerBuffer,
                                                   std::function<void(const QString &)> onChunk) {
    QPointer<LocalLlmService> self(this);
    auto scope = std::make_shared<RequestScope>();
    const auto expire = [scope] { scope->expire(); };
    auto cancellation = cancellation_;
    int cancellationId = -1;
    if (invalidated) {
        cancellationId = cancellation->listen(expire);
        // Settling in failure counts as invalidation too. This watcher can outlive the request;
        // its late expire() then does nothing, because finish() has cleared active.
        fireAndForget([inv = *invalidated, expire]() -> QCoro::Task<void> {
            try {
                co_await inv.get();
            } catch (...) {
            }
            expire();
        }, QStringLiteral("[LocalLlmService] Request expiry failed"));
    }
    // Must run on success and on failure alike. Clearing cancel also releases whatever the
    // engine's function had captured.
    const auto finish = [scope, cancellation, cancellationId] {
        scope->active = false;
        scope->cancel = nullptr;
        cancellation->unlisten(cancellationId);
        scope->expiry->close();
    };
    try {
        if (invalidated) {
            // Lets an invalidation that has already happened set expired, so a stale request stops
            // before its prompt is built.
            co_await nextTurn();
            if (scope->expired) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
        }
        // The service may have been deleted or its model unloaded during the turn above, so both
        // are tested after it.
        if (!self || !self->isReady()) throw LocalAiStateError("No model loaded. Call loadModel() first.");
        const QString prompt = self->formatMessages(messages);
        RawOptions options;
        options.maxTokens = maxTokens;
        if (jsonSchema) options.grammar = localLlmJsonGrammar(*jsonSchema);
        if (invalidated) {
            options.beforeDispatch = [scope] {
                if (scope->expired) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
            };
            options.cancellationSignal = scope->expiry;
            options.onCancelReady = [scope](std::function<void()> cancel) {
                scope->cancel = cancel;
                // If the expiry came before the engine handed over its cancel function, expire()
                // had nothing to call, so the call is made up for here.
                if (scope->expired) {
                    try {
                        cancel();
                    } catch (...) {
                    }
                }
            };
            options.retainUntilSettlement = true;
        }
        const auto emitChunk = [answerBuffer, onChunk](const QString &text) {
            if (text.isEmpty()) return;
            // The buffer is extended before onChunk runs, so a callback that reads it finds the
            // current chunk included.
            if (answerBuffer) answerBuffer->append(text);
            if (onChunk) onChunk(text);
        };
        // Schema-bound output goes out untouched. Free text passes through one sanitizer that must
        // serve the whole answer, because a block can stretch over several chunks.
        if (jsonSchema) {
            QCoro::Task<void> generation = self->generateRaw(prompt, options, emitChunk);
            co_await std::move(generation);
        } else {
            auto filter = std::make_shared<ReasoningStreamSanitizer>();
            std::function<void(const QString &)> filtered = [filter, emitChunk](const QString &text) { emitChunk(filter->addChunk(text)); };
            QCoro::Task<void> generation = self->generateRaw(prompt, options, filtered);
            co_await std::move(generation);
            // Sends what the sanitizer still held back when the stream ended; without it the tail
            // of the answer could be lost.
            emitChunk(filter->close());
        }
        // An expiry after the last token still ends the request as cancelled, although its chunks
        // have already gone out.
        if (scope->expired) throw LLMException::local(QStringLiteral("local_generation_cancelled"));
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

QCoro::Task<QString> LocalLlmService::sendRequestNoStream(std::vector<LocalLlmMessage> messages, int64_t maxTokens,
                                                          std::optional<LocalLlmJsonSchema> jsonSchema,
                                                          ScopeOptions options) {
    // One condition that can make the request stale is enough to need a scope.
    if (options.invalidated || options.isCurrent || options.remainingBudget) {
        QCoro::Task<QString> scoped = sendScoped(std::move(messages), maxTokens, jsonSchema, std::move(options));
        co_return co_await std::move(scoped);
    }
    RawOptions raw;
    raw.onNativeUsage = options.onNativeUsage;
    raw.onProgress = options.onProgress;
    QCoro::Task<QString> unscoped = sendUnscoped(std::move(messages), maxTokens, jsonSchema, std::move(raw));
    co_return co_await std::move(unscoped);
}

QCoro::Task<QString> LocalLlmService::sendUnscoped(std::vector<LocalLlmMessage> messages, int64_t maxTokens,
                                                   std::optional<LocalLlmJsonSchema> jsonSchema, RawOptions options) {
    QPointer<LocalLlmService> self(this);
    if (!isReady()) throw LocalAiStateError("No model loaded. Call loadModel() first.");
    const QString prompt = formatMessages(messages);
    options.maxTokens = maxTokens;
    if (jsonSchema) options.grammar = localLlmJsonGrammar(*jsonSchema);
    // Shared with the callback, so the string lives as long as either the callback or this
    // coroutine needs it.
    auto collected = std::make_shared<QString>();
    std::function<void(const QString &)> collect = [collected](const QString &text) { collected->append(text); };
    QCoro::Task<void> generation = generateRaw(prompt, options, collect);
    co_await std::move(generation);
    // Nothing was shown along the way, so reasoning blocks can be cut from the complete text at
    // once. Schema output is returned as it came.
    co_return jsonSchema ? *collected : stripReasoningBlocks(*collected);
}

// Wraps sendUnscoped() in a scope that gives up on invalidation, on cancel(), when isCurrent()
// says no or when the budget runs out. The answer is handed over only if a last check still
// passes.
QCoro::Task<QString> LocalLlmService::sendScoped(std::vector<LocalLlmMessage> messages, int64_t maxTokens,
                                                 std::optional<LocalLlmJsonSchema> jsonSchema, ScopeOptions scopeOptions) {
    auto scope = std::make_shared<RequestScope>();
    const auto expire = [scope] { scope->expire(); };
    auto cancellation = cancellation_;
    const int cancellationId = cancellation->listen(expire);
    if (scopeOptions.invalidated) {
        fireAndForget([inv = *scopeOptions.invalidated, expire]() -> QCoro::Task<void> {
            try {
                co_await inv.get();
            } catch (...) {
            }
            expire();
        }, QStringLiteral("[LocalLlmService] Request expiry failed"));
    }
    // A remaining budget of exactly 1 ms still passes; anything less throws, as does an expired
    // scope.
    const auto check = [scope, scopeOptions] {
        if (scope->expired || (scopeOptions.isCurrent && !scopeOptions.isCurrent()) ||
            (scopeOptions.remainingBudget && scopeOptions.remainingBudget() < 1ms))
            throw expired();
    };
    // Only an invalidation task needs the extra event-loop turns; isCurrent and the budget are
    // asked directly by check().
    const bool waits = bool(scopeOptions.invalidated);
    QPointer<ClockTimer> budgetTimer;
    // Captures by reference, because budgetTimer is created later and must be seen here.
    const auto finish = [&] {
        scope->active = false;
        scope->cancel = nullptr;
        if (budgetTimer) {
            budgetTimer->stop();
            budgetTimer->deleteLater();
        }
        cancellation->unlisten(cancellationId);
        scope->expiry->close();
    };
    QString answer;
    std::exception_ptr failure;
    try {
        // The first check spares a stale request the wait, and the second catches an expiry during
        // it.
        check();
        if (waits) co_await nextTurn();
        check();
        if (scopeOptions.remainingBudget) {
            budgetTimer = Clock::instance().createTimer();
            budgetTimer->setSingleShot(true);
            // Expires the scope when the budget ends, even if no check runs at that time.
            QObject::connect(budgetTimer, &ClockTimer::timeout, budgetTimer, expire);
            budgetTimer->start(scopeOptions.remainingBudget());
        }
        RawOptions raw;
        raw.beforeDispatch = check;
        raw.cancellationSignal = scope->expiry;
        raw.retainUntilSettlement = true;
        raw.onCancelReady = [scope](std::function<void()> cancel) {
            scope->cancel = cancel;
            if (scope->expired) {
                try {
                    cancel();
                } catch (...) {
                }
            }
        };
        QCoro::Task<QString> unscoped = sendUnscoped(std::move(messages), maxTokens, jsonSchema, std::move(raw));
        answer = co_await std::move(unscoped);
        // Gives an invalidation that coincides with the answer time to arrive; the check then
        // discards the answer.
        if (waits) co_await nextTurn();
        check();
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and the
        // next wait happens after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // A request that became stale reports its expiry rather than the generation's error.
        try {
            if (waits) co_await nextTurn();
            check();
        } catch (...) {
            failure = std::current_exception();
        }
        finish();
        std::rethrow_exception(failure);
    }
    finish();
    co_return answer;
}

QCoro::Task<int64_t> LocalLlmService::countPromptTokens(QString prompt) {
    auto engine = engine_;
    QCoro::Task<int64_t> counting = engine->countPromptTokens(std::move(prompt));
    co_return co_await std::move(counting);
}

void LocalLlmService::cancel() {
    engine_->cancelActiveOperation();
    // The engine call above stops the active operation; this emit then wakes waiting generations
    // and expires scoped requests. The signal stays open, so later requests can be cancelled too.
    if (!cancellation_->isClosed()) cancellation_->emitEvent();
}

QCoro::Task<void> LocalLlmService::dispose() {
    QPointer<LocalLlmService> self(this);
    auto engine = engine_;
    co_await engine->dispose();
    if (!self) co_return;
    // Closed only after the engine is down, so cancel() can still reach running requests until
    // then. Clearing the name makes isReady() false.
    cancellation_->close();
    modelName_.reset();
    style_ = ModelStyle{};
}
