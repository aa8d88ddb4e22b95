/*
 * Runs speech decoding on Whisper contexts: it puts model files in place, loads a live and a
 * summary context, decodes captured audio requests in order of arrival and merges the texts into
 * the transcript. initialize must succeed before startTranscription, which listens to the
 * capture's request stream; stop detaches from it and frees the contexts once nothing decodes on
 * them. The run number and capture token taken at the start decide, after a decode, whether its
 * text still counts. Coroutines use a QPointer to notice that the engine was destroyed while they
 * were suspended.
 */
#include "whisper_engine.h"

#include <stdexcept>

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "core/audio/speech_audio_source.h"
#include "core/files/background_worker.h"
#include "runtime/logger.h"
#include "core/downloads/model_download_manager.h"
#include "core/downloads/speech_model_download_control.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/speech/engines/speech_model_assets.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/speech/engines/whisper_bindings.h"
#include "features/speech/engines/whisper_workers.h"
#include "system/process_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtEndian>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// The longest time stop waits for running requests. After it the contexts stay allocated, and
// onRequestFinished releases them later.
constexpr auto kStopWait = std::chrono::seconds(120);

QString baseName(const QString &path) { return QFileInfo(path).fileName(); }

QString fileInFolder(const QString &dir, const QString &name) { return dir + QLatin1Char('/') + name; }

// Whisper language codes: "zh-HK" decodes as "zh".
QString whisperLanguageCode(const QString &code) { return code == QLatin1String("zh-HK") ? QStringLiteral("zh") : code; }

// Takes the list by value, because activeRequests_ changes while this is suspended. The events are
// awaited in turn, so the whole wait lasts as long as the slowest of them.
QCoro::Task<void> waitAll(QList<std::shared_ptr<AsyncEvent>> events) {
    for (const auto &e : events) co_await *e;
}

}  // namespace

namespace {

// The engine's own exceptions carry a QString, which is used as it is; other exceptions go through
// exceptionText.
QString errorText(const std::exception &e) {
    if (const auto *own = dynamic_cast<const WhisperEngineException *>(&e)) return own->text();
    return exceptionText(e);
}

}  // namespace

WhisperEngine::WhisperEngine(QObject *parent) : WhisperEngine(std::make_unique<DefaultSurroundings>(), parent) {}

WhisperEngine::WhisperEngine(std::unique_ptr<Surroundings> surroundings, QObject *parent)
    : SpeechEngine(parent), hooks_(std::move(surroundings)) {
    // Tested before the first use of hooks_, as the lines below hand the raw pointer to the
    // helpers.
    if (!hooks_) throw std::invalid_argument("WhisperEngine needs its surroundings");
    workingDirectory_ = hooks_->workingDirectory();
    modelFiles_ = new WhisperModelFiles(hooks_.get(), hooks_.get(), this);
    vadModel_ = new WhisperVadModel(hooks_.get(), workingDirectory_, this);
    prompt_ = std::make_unique<WhisperInitialPrompt>(hooks_.get());
}

WhisperEngine::~WhisperEngine() { cancelRequestSubscription(); }

// ---- model choice and initialisation -------------------------------------------------------------

QString WhisperEngine::whisperModel() const {
    // The setting and the model names are shifted by one step: the Small setting picks the base
    // model and Regular picks the small one. A value outside the enumeration ends at the small
    // model below the switch.
    switch (Settings::instance().macOsSelectedModel()) {
    case MacOsModelType::Small:
        return QString::fromLatin1(kBaseModel);
    case MacOsModelType::Regular:
        return QString::fromLatin1(kSmallModel);
    case MacOsModelType::Large:
        return QString::fromLatin1(kLargeModel);
    }
    return QString::fromLatin1(kSmallModel);
}

QString WhisperEngine::whisperModelShortContext() const {
    // Large gives the small model here, the same one initializeWhisperModel uses for the live role
    // beside a large summary model.
    return Settings::instance().macOsSelectedModel() == MacOsModelType::Small ? QString::fromLatin1(kBaseModel)
                                                                          : QString::fromLatin1(kSmallModel);
}

QCoro::Task<bool> WhisperEngine::initialize() {
    setErrorMessage(QString());
    sttAccel_ = QStringLiteral("unknown");
    // One initialization at a time: two at once would both store their handles in ctx_ and
    // ctxSummary_, and the first pair would be lost.
    if (isInitializing_) {
        logger().w(QStringLiteral("[WhisperEngine] initialize() called while already initializing. Ignoring request."));
        co_return false;
    }
    QPointer<WhisperEngine> self(this);
    isInitializing_ = true;
    timings_.clear();
    // Both entries start at 0 because createContext adds to them. When one file serves both roles,
    // a single context is loaded and the summary time stays 0 in the log.
    timings_.insert(QStringLiteral("whisperLiveContextMs"), 0);
    timings_.insert(QStringLiteral("whisperSummaryContextMs"), 0);
    QElapsedTimer t;
    t.start();
    bool result = false;
    try {
        // A pair kept by a skipped release is freed first, once nothing decodes on it any more.
        if (hasContexts()) {
            // A request still decoding uses the old context, so freeing it earlier would take it
            // away from a running worker.
            if (!activeRequests_.isEmpty()) co_await waitAll(activeRequests_);
            if (!self) co_return false;
            co_await releaseWhisperContexts();
            if (!self) co_return false;
        }
        result = co_await initializeWhisperModel();
        if (!self) co_return false;
        // startTranscription refuses to begin in another state, so running must not be set before
        // both contexts exist.
        if (result) setEngineState(SpeechEngineState::running);
    } catch (const InsufficientStorageException &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Error initializing WhisperEngine"), LogError(e));
        setErrorMessage(QStringLiteral("Insufficient storage space: need %1MB").arg(e.requiredMB()));
        result = false;
    } catch (const SpeechModelUnavailable &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Error initializing WhisperEngine"), LogError(e));
        setErrorMessage(QString::fromLatin1(kModelUnavailablePrefix) + e.reason());
        result = false;
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Error initializing WhisperEngine"), LogError(e));
        setErrorMessage(errorText(e));
        result = false;
    }
    // Filled in when initializeWhisperModel left before it noted this time. If copying a model
    // fails after 800 ms, those 800 ms are reported as asset preparation.
    if (!timings_.contains(QStringLiteral("whisperAssetPreparationMs"))) {
        timings_.insert(QStringLiteral("whisperAssetPreparationMs"), t.elapsed());
    }
    // Done for failed attempts as well; sttAccel then still reads "unknown".
    recordInitializationTimings();
    isInitializing_ = false;
    co_return result;
}

// Picks the files for both roles, puts them in place, chooses GPU or CPU and loads the contexts. A
// large model that cannot be used is replaced by the small one, before loading or after a failed
// load. Returns false when no context pair came about; errors with files are thrown and turned
// into a message by initialize.
QCoro::Task<bool> WhisperEngine::initializeWhisperModel() {
    QPointer<WhisperEngine> self(this);
    QElapsedTimer s;
    s.start();
    sttAccel_ = QStringLiteral("unknown");
    logger().i(QStringLiteral("Starting Whisper model initialization"));
    const QString modelName = whisperModel();
    const QString dir = workingDirectory_;
    const QString small = QString::fromLatin1(kSmallModel);

    QString summaryPath;
    std::optional<QString> livePath;
    bool largeInUse = false;
    if (Settings::instance().macOsSelectedModel() == MacOsModelType::Large) {
        const std::optional<QString> path = co_await getLargeModelPath(modelName);
        if (!self) co_return false;
        if (!path || !QFileInfo::exists(*path)) {
            logger().w(QStringLiteral("macOS: Large model selected (\"%1\") but not found locally.").arg(modelName));
            // Changes the stored setting as well. modelName still names the large model
            // afterwards, so the code below uses small instead.
            handleLargeModelFallback(QStringLiteral("Large model file not found"));
        } else {
            const ModelValidationResult v = co_await validateModelFile(*path);
            if (!self) co_return false;
            if (v.isValid) {
                logger().i(QStringLiteral("macOS: Large model validated, using for initialization: ") + baseName(*path));
                co_await initializeBaseModel(*path, modelName);
                // The live role gets the small model, so its file is needed beside the large one.
                co_await initializeBaseModel(fileInFolder(dir, small), small);
                logger().i(QStringLiteral("macOS: Using dual-model strategy - summary: %1, live: %2").arg(modelName, small));
                summaryPath = *path;
                livePath = fileInFolder(dir, small);
                largeInUse = true;
            } else {
                const QString error = v.errorMessage.value_or(QString());
                logger().e(QStringLiteral("macOS: Large model file validation failed: %1. Falling back to regular model.").arg(error));
                co_await modelFiles_->deleteIfValidationConfirmsCorruption(*path, QStringLiteral("macOS pre-init validation"));
                handleLargeModelFallback(QStringLiteral("Pre-validation failed: ") + error);
            }
        }
        // Reached by a missing large file and by one that failed validation. livePath stays empty,
        // so the small model takes both roles.
        if (!largeInUse) {
            summaryPath = fileInFolder(dir, small);
            co_await initializeBaseModel(summaryPath, small);
        }
    } else {
        summaryPath = fileInFolder(dir, modelName);
        co_await initializeBaseModel(summaryPath, modelName);
    }
    if (!self) co_return false;

    co_await applyStoredVadConfig();
    if (!self) co_return false;

    // A GPU is asked for only where the host's Whisper has one; a CPU build asks none.
    bool useGpu = false;
    // Kept in a local, since it decides on the GPU here and names the acceleration at the end. On
    // an Intel Mac with backend "Metal", useGpu stays false and the label becomes "whisper_cpu".
    const std::string gpuBackend = whisper_host::gpuBackendOrNone();
    if (hooks_->isIntelMac()) {
        logger().i(QStringLiteral("Intel Mac detected, disabling GPU for all Whisper contexts."));
    } else if (gpuBackend.empty()) {
        logger().i(QStringLiteral("No GPU backend in this build, running all Whisper contexts on the CPU."));
    } else {
        logger().i(QStringLiteral("GPU backend found, enabling GPU for all Whisper contexts."));
        useGpu = true;
    }
    // Covers placing the files, the stored VAD settings and the GPU question. Loading the contexts
    // is timed separately in createContext.
    timings_.insert(QStringLiteral("whisperAssetPreparationMs"), s.elapsed());
    if (livePath) {
        logger().i(QStringLiteral("iOS/macOS: Using dual-model strategy - live: %1, summary: %2")
                       .arg(baseName(*livePath), baseName(summaryPath)));
    }

    bool ok = co_await createContextPair(livePath.value_or(summaryPath), summaryPath, useGpu);
    if (!self) co_return false;
    if (!ok) {
        // Without the large model there is nothing smaller to fall back on. An exception from
        // createContextPair does not come here: it leaves this method, so the retry below is for
        // handles that turned out invalid.
        if (!largeInUse) {
            logger().e(QStringLiteral("Failed to initialize Whisper context"));
            co_return false;
        }
        logger().e(QStringLiteral("macOS: Whisper context init failed with large model. Freeing any partial contexts "
                                  "and retrying with regular model."));
        QElapsedTimer r;
        r.start();
        try {
            co_await modelFiles_->deleteIfValidationConfirmsCorruption(summaryPath, QStringLiteral("macOS init failure"));
            handleLargeModelFallback(QStringLiteral("Whisper context initialization failed"));
            co_await initializeBaseModel(fileInFolder(dir, small), small);
        } catch (...) {
            // The time of the retry is added to the first preparation, also when the retry throws:
            // 900 ms and then 300 ms are reported as 1200.
            if (self) timings_[QStringLiteral("whisperAssetPreparationMs")] += r.elapsed();
            throw;
        }
        if (!self) co_return false;
        timings_[QStringLiteral("whisperAssetPreparationMs")] += r.elapsed();
        // The same path for both roles makes createContextPair load a single context.
        ok = co_await createContextPair(fileInFolder(dir, small), fileInFolder(dir, small), useGpu);
        if (!self) co_return false;
        if (!ok) {
            logger().e(QStringLiteral("macOS: Regular model init also failed. Giving up."));
            co_return false;
        }
    }

    // Done after loading, with the values the engine holds by now, so the VAD is set up before the
    // first request is decoded.
    co_await updateVadConfig(vadEnabled_, vadThreshold_);
    if (!self) co_return false;
    logger().i(QStringLiteral("Whisper model initialized successfully"));
    // Set on success alone, so a failed initialization is not logged with an acceleration it never
    // used.
    sttAccel_ = QString::fromLatin1(whisper_host::accelerationLabel(useGpu, gpuBackend));
    co_return true;
}

QCoro::Task<bool> WhisperEngine::createContextPair(QString live, QString summary, bool useGpu) {
    // Every context made here is freed again on every path that does not keep both. One model file
    // for both roles is loaded once: decodes run one at a time, so the roles share its context.
    QPointer<WhisperEngine> self(this);
    whisper_host::Context liveCtx = nullptr;
    whisper_host::Context summaryCtx = nullptr;
    std::exception_ptr failure;
    try {
        liveCtx = co_await createContext(live, useGpu, QStringLiteral("whisperLiveContextMs"));
        // Sharing depends on equal path strings. If the engine has gone during the first load, no
        // second context is loaded and the first is freed below.
        if (self && summary == live) summaryCtx = liveCtx;
        else if (self) summaryCtx = co_await createContext(summary, useGpu, QStringLiteral("whisperSummaryContextMs"));
    } catch (...) {
        // A handler may not contain co_await, so the exception is kept and thrown again after the
        // contexts have been freed.
        failure = std::current_exception();
    }
    if (self && !failure && isValidWhisperContext(liveCtx) && isValidWhisperContext(summaryCtx)) {
        // Both members are set together and after both handles proved valid, so a half-made pair
        // is never visible to a decode.
        ctx_ = liveCtx;
        ctxSummary_ = summaryCtx;
        co_return true;
    }
    QList<whisper_host::Context> made{liveCtx};
    // A shared handle is listed once, or it would be freed twice. A null handle may stay in the
    // list, as freeContexts skips it.
    if (summaryCtx != liveCtx) made.append(summaryCtx);
    co_await freeContexts(std::move(made));
    if (failure) std::rethrow_exception(failure);
    co_return false;
}

// Loads one model on a background thread and adds the time taken to timings_[timingKey]. The
// parameters are taken by value, because they must outlive the suspension. The caller owns the
// handle and has to check it, since a failed load may come back as an invalid one.
QCoro::Task<whisper_host::Context> WhisperEngine::createContext(QString path, bool useGpu, QString timingKey) {
    QPointer<WhisperEngine> self(this);
    QElapsedTimer t;
    t.start();
    logger().i(QStringLiteral("[WhisperInit] Calling whisper_init_with_options (model=%1, useGPU=%2, flashAttn=true)")
                   .arg(baseName(path), useGpu ? QStringLiteral("true") : QStringLiteral("false")));
    const QByteArray nativePath = path.toUtf8();
    whisper_host::Context handle = nullptr;
    try {
        // The job captures the bytes themselves, so the pointer given to the host stays valid for
        // the whole load.
        std::function<whisper_host::Context()> job = [nativePath, useGpu] {
            return whisper_host::initFromFileWithOptions(nativePath.constData(), useGpu ? 1 : 0, 1);
        };
        handle = co_await runInBackground<whisper_host::Context>(std::move(job));
    } catch (...) {
        if (self) timings_[timingKey] += t.elapsed();
        throw;
    }
    // The handle is returned even when the engine has gone, so that createContextPair can free it.
    if (self) timings_[timingKey] += t.elapsed();
    co_return handle;
}

QCoro::Task<void> WhisperEngine::freeContexts(QList<whisper_host::Context> handles) {
    // One after the other on a background thread, skipping handles that were never made.
    for (whisper_host::Context h : handles) {
        if (!isValidWhisperContext(h)) continue;
        std::function<void()> job = [h] { whisper_host::free(h); };
        co_await runInBackground<void>(std::move(job));
    }
}

QCoro::Task<void> WhisperEngine::initializeBaseModel(QString path, QString name) {
    try {
        co_await modelFiles_->putInPlace(std::move(path), std::move(name));
    } catch (const InsufficientStorageException &) {
        // A short message for callers; initialize replaces it with one that gives the megabytes
        // needed, taken from the same exception.
        setErrorMessage(QStringLiteral("Insufficient storage space for model"));
        throw;
    }
}

void WhisperEngine::handleLargeModelFallback(const QString &reason) {
    logger().w(QStringLiteral("macOS: Falling back to regular model. Reason: ") + reason);
    // Stored in the settings, so the next initialization starts with the small model and
    // recordInitializationTimings reports "small" for this one.
    Settings::instance().updateMacOsSelectedModel(MacOsModelType::Regular);
    ToastService::Options options;
    options.description = QStringLiteral("The large model could not be loaded. Using the regular model instead. You can "
                                         "re-download the large model in Settings.");
    options.duration = std::chrono::seconds(6);
    // Shown from the event loop after the current call has returned. The lambda holds just the
    // options, so it does not depend on the engine.
    QTimer::singleShot(0, [options] { ToastService::showWarning(QStringLiteral("Model Unavailable"), options); });
}

QCoro::Task<ModelValidationResult> WhisperEngine::validateModelFile(QString path) { return modelFiles_->validate(std::move(path)); }

QCoro::Task<std::optional<QString>> WhisperEngine::getLargeModelPath(QString name) {
    return modelFiles_->largeModelPath(std::move(name));
}

QCoro::Task<bool> WhisperEngine::isLargeModelDownloaded() {
    const auto path = co_await getLargeModelPath(QString::fromLatin1(kLargeModel));
    // Says that a path was found, not that the file is intact; validation happens in
    // initializeWhisperModel before the model is loaded.
    co_return path.has_value();
}

// Runs the transfer through the manager while copying its progress into this engine. Every failure
// is thrown to the caller with its own type, after the mirroring has ended and the downloading
// flag is cleared.
QCoro::Task<void> WhisperEngine::downloadLargeModel(std::shared_ptr<SpeechModelDownloadControl> control,
                                                   ModelDownloadManager *downloadManager) {
    QPointer<WhisperEngine> self(this);
    QPointer<ModelDownloadManager> manager(downloadManager);
    if (!manager)
        throw WhisperEngineException(
            QStringLiteral("Failed to download model. Please check your network connection and try again."));
    setIsDownloading(true);
    // Mirrors the manager's progress and error text while the transfer runs.
    QMetaObject::Connection mirror = connect(manager, &ModelDownloadManager::stateChanged, this, [this, manager] {
        if (!manager) return;
        setDownloadProgress(manager->downloadProgress());
        if (manager->hasError() && !manager->statusMessage().isEmpty()) setErrorMessage(manager->statusMessage());
    });
    std::exception_ptr failure;
    try {
        auto downloading = manager->downloadLargeModel(control);
        const std::optional<QString> path = co_await std::move(downloading);
        if (control) {
            // Cancellation is looked at again once the transfer has returned, so a cancel wins
            // over a path already received.
            auto waiting = control->checkpoint();
            co_await std::move(waiting);
            if (control->isCancelled()) throw SpeechModelDownloadCancelled();
        }
        if (!path) throw WhisperEngineException(QStringLiteral("Failed to download model. Please check your network "
                                                               "connection and try again."));
    } catch (...) {
        // Kept instead of handled here, so that success and failure pass through the same cleanup.
        failure = std::current_exception();
    }
    if (self) {
        disconnect(mirror);
        setIsDownloading(false);
    }
    if (failure) {
        logger().e(QStringLiteral("Error downloading model"), LogError(exceptionText(failure)));
        std::rethrow_exception(failure);
    }
}

void WhisperEngine::bypassVramCheckForNextInit() {
    logger().w(QStringLiteral("[VRAM] User requested to bypass VRAM check for next initialization"));
}

void WhisperEngine::approveAutoDowngradeForNextInit() {
    logger().i(QStringLiteral("[VRAM] User approved automatic model downgrade for next initialization"));
}

void WhisperEngine::recordInitializationTimings() {
    // Swallows everything: initialize clears isInitializing_ after this call, so an exception from
    // logging would leave the flag set and block later attempts.
    try {
        std::map<QString, std::variant<QString, qint64>> attributes;
        for (auto it = timings_.cbegin(); it != timings_.cend(); ++it) attributes[it.key()] = it.value();
        attributes[QStringLiteral("sttAccel")] = sttAccel_;
        QString model = QStringLiteral("small");
        // Read at this moment, thus after a possible fallback. The names follow the model files
        // and not the setting: Small is logged as "base", Regular as "small".
        switch (Settings::instance().macOsSelectedModel()) {
        case MacOsModelType::Small:
            model = QStringLiteral("base");
            break;
        case MacOsModelType::Regular:
            model = QStringLiteral("small");
            break;
        case MacOsModelType::Large:
            model = QStringLiteral("large");
            break;
        }
        attributes[QStringLiteral("sttModel")] = model;
        hooks_->structuredLog(QStringLiteral("whisper.model_load"), attributes);
    } catch (...) {
    }
}

// ---- live decoding -------------------------------------------------------------------------------

QCoro::Task<void> WhisperEngine::startTranscription(SpeechAudioSource *audio, std::optional<QString> initialTranscript,
                                                    qint64 generation) {
    if (engineState() != SpeechEngineState::running) throw WhisperEngineException(QStringLiteral("WhisperEngine not initialized"));
    WhisperRequestStream *stream = audio->whisperRequests();
    if (!stream) throw WhisperEngineException(QStringLiteral("No audio capture to transcribe"));
    // The address of this set identifies the capture. An equal address means a resume of the same
    // capture; null never counts as one.
    const void *drainSet = audio->pauseDrainRequestSet();
    const bool sameCapture = drainSet == lastDrainSet_ && lastDrainSet_ != nullptr;
    // Requests hold the token of their capture. A new object makes those of an earlier capture
    // compare unequal, so their texts are dropped.
    if (!sameCapture) captureToken_ = std::make_shared<int>(0);
    lastDrainSet_ = drainSet;
    const auto token = captureToken_;

    // The caller may resume with the text it saw at the pause, while a drain request has added
    // more since. If its text equals the snapshot taken before that addition and the permanent
    // text is longer, the permanent text wins: "Hello" gives way to "Hello world".
    if (sameCapture && initialTranscript && drainSnapshot_ && initialTranscript->trimmed() == drainSnapshot_->trimmed() &&
        initialTranscript->trimmed().size() < permanentTranscript().trimmed().size()) {
        initialTranscript = permanentTranscript();
    }
    drainSnapshot_.reset();
    // From here on, results of earlier runs are stale unless processAudioWithWhisper adopts them
    // as a pause drain.
    const qint64 run = ++currentRun_;

    timingLedger_ = audio->whisperTimingLedger();
    const auto ledger = timingLedger_;
    std::optional<QString> seed = initialTranscript;
    // With a ledger its answer replaces the caller's text, so the transcript starts from what the
    // ledger resumes with.
    if (ledger) seed = ledger->resumeWith(initialTranscript.value_or(QString()));

    // Used for drain texts adopted from an earlier run, which carry the generation of their own
    // start.
    generation_ = generation;
    const QString seedText = seed.value_or(QString());
    // Keeps the rule that the output is the permanent text followed by the temporary one, here
    // empty.
    setTranscriptOutput(seedText);
    setPermanentTranscript(seedText);
    setTempTranscript(QString());
    setTranscriptParts({seedText, QString()});

    // Must come before requestSource_ and requestStream_ are replaced, since it needs the old
    // values to detach from the old stream.
    cancelRequestSubscription();
    QPointer<SpeechAudioSource> source(audio);
    QPointer<WhisperEngine> self(this);
    // The stream has one listener; requests held before this point are delivered now.
    requestSource_ = source;
    requestStream_ = stream;
    // Ledger, token and run are captured by value: a request keeps those of the start it belongs
    // to, even if the members have moved on when its decode ends.
    stream->listen([self, source, ledger, token, run](std::shared_ptr<WhisperRequest> request) {
        if (!self) {
            // With the engine gone nobody will decode the request, so it is completed at once.
            request->onComplete();
            return;
        }
        // Not awaited, so the listener returns quickly. The order is kept inside, through
        // activeRequests_.
        fireAndForget(self->processAudioWithWhisper(std::move(request), source.data(), ledger, token, run),
                      QStringLiteral("Error in Whisper processing"), FailureLogLevel::Warning);
    });
    logger().i(seed ? QStringLiteral("Started transcription with initial transcript") : QStringLiteral("Started transcription"));
    co_return;
}

void WhisperEngine::cancelRequestSubscription() {
    // Detach only from the stream of the capture still open; a replaced stream was closed with its listener.
    if (requestSource_ && requestStream_ && requestSource_->whisperRequests() == requestStream_) requestStream_->listen(nullptr);
    // requestStream_ is a plain pointer and may outlive its stream, so it is compared above before
    // it is used and dropped together with its source.
    requestSource_.clear();
    requestStream_ = nullptr;
}

// Handles one request from waiting in line to completion: up to three decodes, then the check
// whether the text still belongs to this capture and run, then the ledger and the transcript. A
// failure ends here as a log line, because the caller does not await the result.
QCoro::Task<void> WhisperEngine::processAudioWithWhisper(std::shared_ptr<WhisperRequest> request, SpeechAudioSource *audio,
                                                         std::shared_ptr<WhisperTimingLedger> ledger,
                                                         std::shared_ptr<int> captureToken, qint64 run) {
    QPointer<WhisperEngine> self(this);
    QPointer<SpeechAudioSource> source(audio);
    // Read before the first suspension. Requests taken in before stop are therefore still decoded
    // while it waits, whereas those arriving during the shutdown are not.
    const bool shuttingDown = engineState() == SpeechEngineState::shuttingDown;
    const qint64 n = request->samples().size();
    auto completion = std::make_shared<AsyncEvent>();
    // The copy is made before this request's own event is added; otherwise the request would wait
    // for itself. Both steps run without a suspension between them, which fixes the order.
    const auto before = activeRequests_;
    activeRequests_.append(completion);
    bool settled = false;
    std::shared_ptr<void> awake;

    try {
        co_await waitAll(before);  // one decode at a time, in arrival order
        if (!self) co_return;
        if (shuttingDown) {
            if (request->isSummary() && ledger) ledger->settleTimingGap(request->sampleSpans(), n, QString());
        } else {
            logger().i(QStringLiteral("Adding new request to active requests. Current count: %1").arg(activeRequests_.size()));
            // Samples are counted at 16000 per second, so 48000 of them are 3 seconds.
            logger().i(QStringLiteral("Processing %1 seconds of audio, isSummary: %2")
                           .arg(double(n) / 16000.0)
                           .arg(request->isSummary() ? QStringLiteral("true") : QStringLiteral("false")));
            // Taken after the wait in line, and held across all attempts and the pauses between
            // them.
            awake = hooks_->keepAwake(QStringLiteral("Rozi"), QStringLiteral("Transcribing audio"));
            QString language = QStringLiteral("en");
            language = co_await hooks_->meetingLanguage();
            if (!self) co_return;

            // Only an exception leads to another attempt. The pauses are 2 s after the first
            // failure and 4 s after the second; the third ends the loop. An empty text is a result
            // and is not tried again.
            for (int k = 1; k <= 3; ++k) {
                logger().i(QStringLiteral("Attempting Whisper transcription (Attempt %1/3)").arg(k));
                std::optional<WhisperTimedResult> timed;
                std::function<void(const WhisperTimedResult &)> onTimed;
                // A non-empty onTimed makes transcribeAudio take the timed route. The lambda
                // writes to a local of this pass, which is alive because the call is awaited
                // within it.
                if (request->isSummary() && ledger && ledger->acceptsTimedEvidence()) {
                    onTimed = [&timed](const WhisperTimedResult &r) { timed = r; };
                }
                QString text;
                bool failed = false;
                QString failure;
                try {
                    text = co_await transcribeAudio(request->samples(), language, request->isSummary(), onTimed);
                } catch (const std::exception &e) {
                    // Carried out of the handler, where the co_await of the pause would not be
                    // allowed.
                    failed = true;
                    failure = errorText(e);
                }
                if (!self) co_return;
                if (failed) {
                    if (request->isSummary() && k == 3) {
                        // After the last attempt the ledger still hears of these samples, with an
                        // empty text, so that their span is accounted for.
                        settled = ledger ? ledger->settleTimingGap(request->sampleSpans(), n, QString()) : false;
                    }
                    logger().w(QStringLiteral("Whisper processing failed on attempt %1").arg(k), LogError(failure));
                    if (k == 3) {
                        logger().w(QStringLiteral("Whisper processing failed after 3 attempts"));
                        break;
                    }
                    logger().i(QStringLiteral("Waiting for %1 seconds before retry...").arg(2 * k));
                    co_await Clock::instance().sleep(std::chrono::seconds(2 * k));
                    if (!self) co_return;
                    continue;
                }

                // Worked out after the decode, as the user may have paused, resumed or begun anew
                // meanwhile. Take a request of run 4 with run 5 current: in the same capture a
                // pause drain is adopted into run 5 and any other request is discarded. A request
                // of another capture is discarded in every case.
                const bool sameCapture = captureToken == captureToken_;
                const bool drain = sameCapture && source && source->isPauseDrainRequest(request);
                const bool sameRun = run == currentRun_;
                const bool discard = !sameCapture || (!sameRun && !drain);
                const bool adopt = !sameRun && drain;

                if (request->isSummary()) {
                    if (discard) {
                        // The text will not be shown, so the ledger gets an empty one for this
                        // span.
                        settled = ledger ? ledger->settleTimingGap(request->sampleSpans(), n, QString()) : false;
                    } else if (ledger && ledger->acceptsTimedEvidence()) {
                        // The ledger is asked again after the decode. If it began to accept
                        // evidence meanwhile, no timed result was requested, and the plain text
                        // fills the span.
                        settled = timed ? ledger->commit(*timed, request->sampleSpans(), n)
                                        : ledger->settleTimingGap(request->sampleSpans(), n, text);
                    }
                }
                if (!discard) {
                    if (text.isEmpty()) {
                        logger().w(QStringLiteral("Whisper transcription returned empty on attempt %1").arg(k));
                    } else {
                        // Must precede updateTranscript: the snapshot is the text without this
                        // drain, which startTranscription compares with what the caller resumes
                        // with.
                        if (drain) drainSnapshot_ = permanentTranscript();
                        if (adopt) {
                            // Passes the current run, because updateTranscript drops a text whose
                            // run is not the current one.
                            updateTranscript(text, request->isSummary(), generation_, currentRun_);
                        } else {
                            updateTranscript(text, request->isSummary(), request->generation(), run);
                        }
                    }
                }
                break;
            }
        }
    } catch (const std::exception &e) {
        if (self) {
            logger().w(QStringLiteral("Error in Whisper processing"), LogError(e));
            // A summary whose span was neither committed nor settled would leave a hole in the
            // timings, so the ledger is invalidated as a whole.
            if (request->isSummary() && !settled && ledger) ledger->invalidate(QStringLiteral("whisper_request_failed"));
        }
    }
    awake.reset();
    // An exception from the callback must not skip the lines below: the event would stay unset,
    // and every later request waits for it.
    try {
        request->onComplete();
    } catch (...) {
    }
    if (self) {
        logger().i(QStringLiteral("Removing request from active requests. Remaining: %1").arg(activeRequests_.size() - 1));
        // Removed before the event is set, so whoever wakes up on it finds the list without this
        // request.
        activeRequests_.removeOne(completion);
    }
    // Set even when the engine has gone, since the event belongs to this frame and others may
    // share it.
    completion->set();
    if (self) onRequestFinished(completion);
}

// Completes a stop that could not free the contexts. After a restart the state is running and
// nothing is freed here, as initialize has replaced the old pair already. If initialize is waiting
// for the same requests, whichever releases first takes the handles and the other finds null.
void WhisperEngine::onRequestFinished(const std::shared_ptr<AsyncEvent> &) {
    // A release skipped while requests ran happens once the last of them is done.
    if (releasePending_ && activeRequests_.isEmpty() && engineState() != SpeechEngineState::running) {
        releasePending_ = false;
        fireAndForget(releaseWhisperContexts(), QStringLiteral("Error releasing Whisper contexts"));
    }
}

// Decodes imported audio, given as 16-bit little-endian samples, as a summary. With a callback the
// timed result is delivered before the text is returned; a decode error is thrown to the caller
// without a retry.
QCoro::Task<QString> WhisperEngine::transcribeImportPcm(QByteArray pcm, std::function<void(const WhisperTimedResult &)> onTimedResult) {
    QPointer<WhisperEngine> self(this);
    QString language = QStringLiteral("en");
    {
        QCoro::Task<QString> reading = hooks_->meetingLanguage();
        language = co_await std::move(reading);
        if (!self) throw WhisperEngineException(QStringLiteral("Whisper engine gone"));
    }
    // An odd last byte is dropped: 7 bytes give 3 samples.
    QList<qint16> samples(pcm.size() / 2);
    // Reads from any address and in the file's byte order, whatever the machine's: the bytes 0x34
    // 0x12 give 0x1234, which is 4660.
    for (qsizetype i = 0; i < samples.size(); ++i) samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    QCoro::Task<QString> decoding = transcribeAudio(std::move(samples), language, true, std::move(onTimedResult));
    QString text = co_await std::move(decoding);
    co_return text;
}

// Decodes one piece of audio by one of two routes. With a callback, a single worker returns text
// and timings together; without one, the decode and the reading of the text are two steps on the
// same context. Failures are thrown, and processAudioWithWhisper decides on repeating.
QCoro::Task<QString> WhisperEngine::transcribeAudio(QList<qint16> samples, QString language, bool isSummary,
                                                    std::function<void(const WhisperTimedResult &)> onTimedResult) {
    QPointer<WhisperEngine> self(this);
    co_await prepareVadForDecode();
    if (!self) throw WhisperEngineException(QStringLiteral("Whisper engine gone"));
    logger().i(QStringLiteral("Starting transcription (isSummary: %1)").arg(isSummary ? QStringLiteral("true") : QStringLiteral("false")));
    const std::optional<QString> prompt = prompt_->forLanguage(language);
    const QString code = whisperLanguageCode(language);

    if (onTimedResult) {
        // The contexts are null before initialization and again after a release, so a late decode
        // fails here instead of using a freed handle.
        if (!ctxSummary_) throw WhisperEngineException(QStringLiteral("Whisper context not initialized"));
        WhisperDecodeParameters p{ctxSummary_, whisperAudioFloats(samples), code, prompt};
        const WhisperTimedResult result = co_await whisperTimedWorker(std::move(p));
        onTimedResult(result);
        co_return result.text;
    }

    if (!ctx_ || !ctxSummary_) throw WhisperEngineException(QStringLiteral("Whisper context not initialized"));
    QElapsedTimer t;
    t.start();
    try {
        WhisperDecodeParameters p{ctxSummary_, whisperAudioFloats(samples), code, prompt};
        const bool foreground = hooks_->appInForeground();
        if (!isSummary && foreground && hooks_->useRealtimeTranscript()) {
            logger().w(QStringLiteral("GPU protection not ready; using CPU context for this chunk."));
        }
        // Copied, since p is moved into the worker and ctxSummary_ may be cleared during the wait.
        // The text must be read from the context that did the decode.
        const whisper_host::Context ctx = ctxSummary_;
        int32_t status = 0;
        // The two kinds of request differ in the worker they use; the context is the same for
        // both.
        if (isSummary) {
            status = co_await whisperFullWorker(std::move(p));
        } else {
            status = co_await whisperFullShortWorker(std::move(p));
        }
        if (status != 0) {
            // A decode here is never aborted for running in the background, so any failure is retried.
            throw WhisperEngineException(QStringLiteral("Whisper processing failed with code: %1").arg(status));
        }
        const QString text = co_await whisperTranscriptWorker(ctx);
        logger().i(QStringLiteral("Transcription took %1ms").arg(t.elapsed()));
        co_return text;
    } catch (const std::exception &e) {
        // Logged and thrown on unchanged, so the caller still sees the original type.
        logger().e(QStringLiteral("Error in iOS transcription"), LogError(e));
        throw;
    }
}

// Merges one text into the transcript. A summary text joins the permanent part and clears the
// temporary one, which it supersedes; a live text touches the temporary part alone. Listeners are
// told after all the pieces have been set.
void WhisperEngine::updateTranscript(const QString &text, bool isSummary, qint64 generation, qint64 run) {
    if (text.isEmpty()) {
        logger().w(QStringLiteral("Empty transcript received, skipping update"));
        return;
    }
    // Guards against a text that comes in after a newer start: it would otherwise be mixed into
    // that run's transcript.
    if (run != currentRun_) {
        logger().i(QStringLiteral("Dropping Whisper transcript update from retired run %1; current run is %2").arg(run).arg(currentRun_));
        return;
    }
    const QString formatted = TranscriptFormatter::format(text);
    QString updateText;
    if (isSummary) {
        // The unformatted text is appended here; the formatted one goes out with the signal.
        setPermanentTranscript(WhisperTimingLedger::appendSelectedText(permanentTranscript(), text));
        setTempTranscript(QString());
        updateText = formatted;
    } else {
        const bool replace = (hooks_->useRealtimeTranscript()) &&
                             (hooks_->appInForeground());
        // With "a" as the temporary text and "b" arriving, the result is "b" when replacing and
        // "ab" otherwise.
        setTempTranscript(replace ? formatted : tempTranscript() + formatted);
        updateText = tempTranscript();
    }
    setTranscriptOutput(permanentTranscript() + tempTranscript());
    setTranscriptParts({permanentTranscript(), tempTranscript()});
    emit transcriptUpdated({updateText, isSummary, generation});
}

std::optional<QString> WhisperEngine::appendCustomVocabularyPrompt(const std::optional<QString> &prompt) const {
    return prompt_->appendVocabulary(prompt);
}

std::optional<QString> WhisperEngine::composeWhisperInitialPrompt(const std::optional<QString> &base, const QString &vocabulary) {
    return WhisperInitialPrompt::compose(base, vocabulary);
}

// ---- stop and release ----------------------------------------------------------------------------

QCoro::Task<void> WhisperEngine::stop(bool forceCancel) {
    QPointer<WhisperEngine> self(this);
    if (forceCancel) {
        // Forgets the capture, so the next start counts as a new one: it gets a fresh token, and
        // requests still running for the old one are discarded.
        lastDrainSet_ = nullptr;
        drainSnapshot_.reset();
    }
    // A second call returns at once and does not wait for the shutdown already under way.
    if (engineState() == SpeechEngineState::shuttingDown || engineState() == SpeechEngineState::idle) {
        logger().i(QStringLiteral("WhisperEngine is already shutting down or idle. Current state: ") +
                   speechEngineStateText(engineState()));
        co_return;
    }
    // Set before the first suspension, so that a repeated stop is recognised and
    // startTranscription refuses to begin.
    setEngineState(SpeechEngineState::shuttingDown);
    logger().i(QStringLiteral("Initiating WhisperEngine shutdown (whisperEngine.stop). State set to shuttingDown."));
    logger().i(QStringLiteral("Proceeding with WhisperEngine shutdown (whisperEngine.stop)"));
    try {
        cancelRequestSubscription();
        bool done = false;
        if (forceCancel && !activeRequests_.isEmpty()) {
            // A forced stop does not wait. The ledger will miss the texts of the requests left
            // running, so its timings no longer hold.
            if (timingLedger_) timingLedger_->invalidate(QStringLiteral("whisper_shutdown_cancelled_requests"));
        } else if (activeRequests_.isEmpty()) {
            done = true;
        } else {
            logger().i(QStringLiteral("Waiting for %1 active whisper requests to complete").arg(activeRequests_.size()));
            try {
                QCoro::Task<void> all = waitAll(activeRequests_);
                // A timeout ends the waiting, not the requests: they go on decoding, which is why
                // done stays false.
                co_await withTimeout(std::move(all), kStopWait);
                done = true;
            } catch (const TimeoutError &e) {
                if (self) logger().w(QStringLiteral("Timeout waiting for whisper requests to complete: ") + QString::fromStdString(e.what()));
            }
            if (!self) co_return;
        }
        if (!done) {
            logger().w(QStringLiteral("Active whisper requests still running; skipping context cleanup to avoid freeing "
                                      "resources in use."));
            // Freeing now would take the context from a running decode. The flag hands the release
            // to onRequestFinished, which acts once the list is empty.
            releasePending_ = true;
            setEngineState(SpeechEngineState::idle);
            co_return;
        }
        // The state stays shuttingDown until the contexts are freed, so nothing can start in
        // between.
        co_await releaseWhisperContexts();
        if (!self) co_return;
        setEngineState(SpeechEngineState::idle);
        logger().i(QStringLiteral("WhisperEngine stopped successfully (whisperEngine)"));
    } catch (const std::exception &e) {
        if (self) logger().e(QStringLiteral("Error stopping WhisperEngine"), LogError(e));
        throw;
    }
}

QCoro::Task<void> WhisperEngine::releaseWhisperContexts() {
    // Cleared at the start, as this call does the pending work itself.
    releasePending_ = false;
    // Both cleared first: no new decode can pick up a handle being released. A context both roles
    // share is freed once.
    const whisper_host::Context handles[] = {std::exchange(ctx_, nullptr), std::exchange(ctxSummary_, nullptr)};
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? QStringLiteral("live") : QStringLiteral("summary");
        const whisper_host::Context handle = handles[i];
        // Covers a handle that was never made or is already taken, and the second role of a shared
        // context; the log words both cases alike.
        if (!handle || (i == 1 && handle == handles[0])) {
            logger().i(QStringLiteral("Whisper %1 context already released").arg(name));
            continue;
        }
        logger().i(QStringLiteral("Releasing Whisper %1 context").arg(name));
        // Frees on a background thread. The job holds the handle by value, since the members are
        // null by now.
        std::function<void()> job = [handle] { whisper_host::free(handle); };
        co_await runInBackground<void>(std::move(job));
        // The engine may be gone by now: the rest touches only this frame's handles.
        logger().i(QStringLiteral("Released Whisper %1 context").arg(name));
    }
    // The contexts' pages freed on the decode workers' arenas go back to the system.
    process_memory::releaseFreed();
}

QCoro::Task<void> WhisperEngine::waitForActiveRequests() {
    if (activeRequests_.isEmpty()) {
        logger().i(QStringLiteral("No active requests to wait for"));
        co_return;
    }
    logger().i(QStringLiteral("Waiting for %1 active requests to complete...").arg(activeRequests_.size()));
    // Waits for the requests known at this moment; those arriving later are not included.
    co_await waitAll(activeRequests_);
    logger().i(QStringLiteral("All active requests completed"));
}

QCoro::Task<void> WhisperEngine::clearTranscriptBuffers() {
    // Also forgets the capture and the drain snapshot, so a later start cannot take the cleared
    // text for one to resume.
    lastDrainSet_ = nullptr;
    drainSnapshot_.reset();
    setTranscriptOutput(QString());
    setPermanentTranscript(QString());
    setTempTranscript(QString());
    setTranscriptParts({});
    co_return;
}
