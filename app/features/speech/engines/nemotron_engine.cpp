/*
 * Downloads a model through the host method channel with pause, resume and cancel, and transcribes
 * a whole audio file on the host. A controlled download is a loop of attempts, each with its own
 * request id and settled event; a pause ends the attempt and the loop waits at the control's
 * checkpoint before starting another. A file request settles the language first, then sends the
 * path and checks the host's answer field by field, while the import callback and telemetry sit in
 * members for progress events. Both coroutines watch the engine through a QPointer, because it can
 * be destroyed while they are suspended.
 */
#include "nemotron_engine.h"

#include "l10n/speech_language_codes.h"
#include "runtime/async_event.h"
#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

namespace {

MethodChannel channel() { return MethodChannel(QString::fromLatin1(FluidAudioEventRouter::kMethodChannel)); }

using ChannelValues::isAbsent;
using ChannelValues::isList;
using ChannelValues::isMap;
using ChannelValues::isText;
using ChannelValues::isWholeNumber;

// An optional integer field: absent counts as 0; anything but a whole number is a bad answer.
qint64 countField(const QVariantMap &map, const char *key) {
    // The throw travels through readFileAnswer to transcribeFile, which logs it and returns no
    // result, so a malformed count fails the whole import.
    const QVariant v = map.value(QString::fromLatin1(key));
    if (isAbsent(v)) return 0;
    if (!isWholeNumber(v)) throw std::runtime_error(std::string(key) + " is not an integer");
    return v.toLongLong();
}

// One yield to the event loop, so work already queued runs first.
QCoro::Task<void> yieldOnce() {
    // The timer's callback and this coroutine share ownership of the event, so it lives until both
    // are done with it. The timer fires only from a running event loop.
    auto done = std::make_shared<AsyncEvent>();
    QTimer::singleShot(0, [done] { done->set(); });
    co_await *done;
}

}  // namespace

// ---- controlled model download ------------------------------------------------------------------

namespace {

// One counter for every engine of the process: no two attempts share a request id.
qint64 nextDownloadRequestNumber() {
    // Counts from 1, so the first attempt of an engine with id "x" is "x-1" and, if no other
    // engine has started one, its retry after a pause is "x-2". The counter has no lock, so call
    // it on the main event loop only.
    static qint64 counter = 0;
    return ++counter;
}

// Whether the attempt was stopped for good, for a pause, or not at all.
enum class AttemptStop { None, Paused, Cancelled };

// Stops one attempt on the host (for good or to be resumed), then waits until it has settled.
QCoro::Task<void> stopDownloadAttempt(QString engine, QString requestId, std::shared_ptr<AsyncEvent> settled, bool cancelled) {
    // Takes its arguments by value and touches no engine, so it stays valid if the engine is
    // destroyed while it waits. The request id limits the stop to one attempt.
    const QString method = cancelled ? QStringLiteral("cancelModelDownload") : QStringLiteral("pauseModelDownload");
    try {
        QCoro::Task<QVariant> stopping =
            channel().invokeMethod(method, QVariantMap{{QStringLiteral("engineId"), engine}, {QStringLiteral("requestId"), requestId}});
        co_await std::move(stopping);
    } catch (const std::exception &e) {
        // A failed stop request is only logged. The wait below still runs, so a return means the
        // attempt is over even when the host refused.
        logger().w(QStringLiteral("[NemotronEngine] %1 failed: %2").arg(method, channelFailureText(e)));
    }
    co_await *settled;
}

// Cancel is tested first and wins: when both the control and the token report cancelled, the
// attempt counts as Cancelled and the loop ends instead of waiting for a resume.
AttemptStop stopOf(const SpeechModelDownloadControl &control, const DownloadCancelToken &token) {
    if (control.isCancelled()) return AttemptStop::Cancelled;
    if (token.isCancelled()) return AttemptStop::Paused;
    return AttemptStop::None;
}

}  // namespace

// Runs attempts until one finishes with the model installed, or throws: cancelled, or a failure
// with its reason. Without a control it hands over to the plain download, which reports through
// the error message instead of throwing.
QCoro::Task<void> NemotronEngine::downloadModel(std::shared_ptr<SpeechModelDownloadControl> control, bool filesOnly) {
    if (!control) {
        QCoro::Task<void> plain = downloadModel(filesOnly);
        co_await std::move(plain);
        co_return;
    }
    // Thrown before any state is touched, so the download already running keeps its request id,
    // status and progress.
    if (isDownloading()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    QPointer<NemotronEngine> self(this);
    subscribeToEvents();
    setDownloadRunning(true);
    // Reset once, ahead of the loop, so an attempt that follows a pause does not put the progress
    // back to zero here.
    setDownloadProgress(0.0);
    // Failures are parked here so that the clean-up at the end runs on every path before the
    // caller sees the exception.
    std::exception_ptr failure;
    try {
        co_await surroundings().ensureDiarizerSeeded();
        for (;;) {
            if (!self) throw SpeechModelDownloadCancelled();
            co_await control->checkpoint();
            if (!self) throw SpeechModelDownloadCancelled();
            // The token, request id and settled event belong to one attempt and are taken anew on
            // each pass. Reusing a settled event would let a later stop return before its attempt
            // had ended.
            const std::shared_ptr<DownloadCancelToken> token = control->tokenForRequest();
            const QString requestId = engineId() + QLatin1Char('-') + QString::number(nextDownloadRequestNumber());
            setCurrentDownloadRequestId(requestId);
            auto settled = std::make_shared<AsyncEvent>();
            const QString engine = engineId();
            // Pause and cancel stop this attempt on the host and return once it has settled.
            control->setStopHook([engine, requestId, settled](bool cancelled) {
                return stopDownloadAttempt(engine, requestId, settled, cancelled);
            });

            // Catches a pause or cancel that came between the checkpoint and the hook's
            // installation. The host is then never called, and the event is set at once.
            AttemptStop stop = stopOf(*control, *token);
            std::exception_ptr attemptError;
            if (stop == AttemptStop::None) {
                try {
                    QCoro::Task<QVariant> call = channel().invokeMethod(
                        QStringLiteral("downloadModel"),
                        QVariantMap{{QStringLiteral("engineId"), engine},
                                    {QStringLiteral("variant"), variant()},
                                    {QStringLiteral("chunkMs"), kChunkMs},
                                    {QStringLiteral("requestId"), requestId},
                                    {QStringLiteral("filesOnly"), filesOnly}});
                    co_await std::move(call);
                    if (!self) throw SpeechModelDownloadCancelled();
                    // The host call can return normally although a stop was requested meanwhile.
                    // The install check is skipped then, so a paused download is not reported as
                    // failing verification.
                    stop = stopOf(*control, *token);
                    if (stop == AttemptStop::None) {
                        QCoro::Task<bool> checking = isModelDownloaded();
                        const bool installed = co_await std::move(checking);
                        if (!self) throw SpeechModelDownloadCancelled();
                        if (!installed) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
                        // A pause that arrives after the check still counts as a pause.
                        stop = stopOf(*control, *token);
                    }
                } catch (const PlatformException &e) {
                    // The control is asked as well as the code: a network error that arrives after
                    // the user cancelled is reported as a cancel, not as a failure.
                    if (control->isCancelled() || e.code() == QLatin1String("DOWNLOAD_CANCELLED")) {
                        attemptError = std::make_exception_ptr(SpeechModelDownloadCancelled());
                    } else if (e.code() == QLatin1String("DOWNLOAD_PAUSED")) {
                        // A pause is no error, so it sets the stop state and leaves attemptError
                        // empty, which lets the loop go round again.
                        stop = AttemptStop::Paused;
                    } else if (e.code() == QLatin1String("DOWNLOAD_VERIFY_FAILED")) {
                        attemptError = std::make_exception_ptr(SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify));
                    } else {
                        attemptError = std::make_exception_ptr(SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Network));
                    }
                } catch (...) {
                    // Holds the exceptions thrown in the block above, such as Verify or the cancel
                    // for a destroyed engine, until the event is set.
                    attemptError = std::current_exception();
                }
            }
            // Must come before the rethrow and the continue: stopDownloadAttempt waits on this
            // event, and a path that skipped it would leave a pause or cancel waiting forever.
            settled->set();  // the attempt has settled, whatever follows
            if (attemptError) std::rethrow_exception(attemptError);
            if (stop == AttemptStop::Cancelled) throw SpeechModelDownloadCancelled();
            if (stop == AttemptStop::Paused) continue;  // the checkpoint waits for resume or cancel
            break;
        }
    } catch (const SpeechModelDownloadCancelled &) {
        // A cancel leaves the error message alone, unlike the two handlers below.
        failure = std::current_exception();
    } catch (const SpeechModelDownloadFailure &e) {
        if (self) setErrorMessage(QString::fromLatin1(e.what()));
        failure = std::current_exception();
    } catch (const std::exception &e) {
        if (self) setErrorMessage(channelFailureText(e));
        failure = std::make_exception_ptr(SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Unknown));
    }
    // The idle state is restored before the rethrow, so a caller that catches the failure can
    // start a new download straight away.
    if (self) {
        setCurrentDownloadRequestId(std::nullopt);
        setDownloadRunning(false);
    }
    if (failure) std::rethrow_exception(failure);
}

bool NemotronEngine::shouldUseImportLanguageOverride(const QVariantMap &providerConfig) {
    return !usesAutoLanguageDetection(providerConfig, QStringLiteral("nemotron_multilingual"));
}

// Without a value the result has two meanings: a model that is not multilingual needs no language,
// while a multilingual one could not settle on one. transcribeFile tells them apart with
// isMultilingual(). An absent or empty override falls back to the engine's own language.
QCoro::Task<std::optional<QString>> NemotronEngine::resolveImportLanguageCode(std::optional<QString> languageOverride) {
    if (!isMultilingual()) co_return std::nullopt;
    if (!languageOverride || languageOverride->isEmpty()) {
        std::optional<QString> own = co_await resolveNativeLanguageCode();
        co_return own;
    }
    const QString locale = speech_language_codes::nemotronLanguageCode(*languageOverride);
    if (speech_language_codes::isNemotronLanguageSupported(locale)) co_return locale;
    const QString text = QStringLiteral("Unsupported Nemotron language: %1 (%2)").arg(*languageOverride, locale);
    // An unsupported override is not replaced by the engine's own language; the import stops with
    // this message.
    setErrorMessage(text);
    logger().w(log(text));
    co_return std::nullopt;
}

QCoro::Task<std::optional<NemotronEngine::FileTranscript>> NemotronEngine::transcribeFile(QString audioFilePath, ImportProgress onProgress,
                                                                                          std::optional<QString> languageOverride) {
    QPointer<NemotronEngine> self(this);
    // Cleared first, so an import that ends early does not show the previous one's summary.
    lastFullFileMemorySummary_.clear();
    // A failing resolution reaches the caller.
    const std::optional<QString> language = co_await resolveImportLanguageCode(std::move(languageOverride));
    if (!self) co_return std::nullopt;
    if (isMultilingual() && !language) co_return std::nullopt;

    // The subscription, callback and telemetry are in place before the host call, since progress
    // events can arrive while it runs.
    subscribeToEvents();
    importProgress_ = std::move(onProgress);
    importTelemetry_ = std::make_unique<FullFileMemoryTelemetry>([](const QString &line) { logger().i(line); });
    std::optional<FileTranscript> result;
    try {
        co_await surroundings().ensureDiarizerSeeded();
        if (!self) co_return std::nullopt;
        QVariantMap args = {{QStringLiteral("engineId"), engineId()}, {QStringLiteral("audioFilePath"), audioFilePath}};
        if (language) args.insert(QStringLiteral("languageCode"), *language);
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("nemotronTranscribeFile"), args);
        const QVariant answer = co_await std::move(call);
        if (!self) co_return std::nullopt;
        result = readFileAnswer(answer, language);
    } catch (const std::exception &e) {
        if (!self) co_return std::nullopt;
        logger().e(log(QStringLiteral("transcribeFile failed: ")) + channelFailureText(e));
        result.reset();
    }
    // Reached after success and failure alike, so a failed import also leaves a summary. The
    // telemetry has to live until here because readFileAnswer records the answer in it.
    if (importTelemetry_) lastFullFileMemorySummary_ = importTelemetry_->summary();
    importTelemetry_.reset();
    importProgress_ = nullptr;
    co_return result;
}

// Throws on a field of the wrong type and returns nothing when the answer or its turn list is
// absent. An empty list is still a result.
std::optional<NemotronEngine::FileTranscript> NemotronEngine::readFileAnswer(const QVariant &answer,
                                                                             const std::optional<QString> &sentLanguage) {
    if (isAbsent(answer)) return std::nullopt;
    if (!isMap(answer)) throw std::runtime_error("answer is not a map");
    const QVariantMap map = answer.toMap();
    if (importTelemetry_) importTelemetry_->recordResult(map);

    const QVariant transcript = map.value(QStringLiteral("transcript"));
    const QVariant turns = map.value(QStringLiteral("turns"));
    if (!isAbsent(transcript) && !isText(transcript)) throw std::runtime_error("transcript is not text");
    if (!isAbsent(turns) && !isList(turns)) throw std::runtime_error("turns is not a list");
    if (isAbsent(turns)) return std::nullopt;

    const QVariant outcome = map.value(QStringLiteral("diarizationOutcome"));
    if (!isAbsent(outcome) && !isText(outcome)) throw std::runtime_error("diarizationOutcome is not text");
    const qint64 segments = countField(map, "diarizationSegmentCount");
    const qint64 labeled = countField(map, "labeledTurnCount");
    // An absent outcome or "ok" is silent. Other outcomes, such as "failed", are reported, but the
    // turns are still read and returned.
    if (!isAbsent(outcome) && outcome.toString() != QLatin1String("ok")) {
        QString state = surroundings().appLifecycleState();
        if (state.isEmpty()) state = QStringLiteral("unknown");
        const QString text = QStringLiteral("[NemotronImport] no speaker labels (outcome=%1, segments=%2, labeledTurns=%3, engine=%4, "
                                            "appLifecycleAtReport=%5)")
                                 .arg(outcome.toString())
                                 .arg(segments)
                                 .arg(labeled)
                                 .arg(engineId(), state);
        logger().w(text);
        try {
            surroundings().structuredWarning(text, {{QStringLiteral("feature"), QStringLiteral("import_diarization")},
                                                {QStringLiteral("import_diarization.outcome"), outcome.toString()},
                                                {QStringLiteral("import_diarization.segments"), QString::number(segments)},
                                                {QStringLiteral("import_diarization.labeled_turns"), QString::number(labeled)},
                                                {QStringLiteral("import_diarization.engine"), engineId()},
                                                {QStringLiteral("import_diarization.app_lifecycle_at_report"), state}});
        } catch (...) {
            // Reporting never changes the result.
        }
    }

    TranscriptTurnList parsed;
    for (const QVariant &item : turns.toList()) {
        if (!isMap(item)) throw std::runtime_error("a turn is not a map");
        // Qt writes a lone surrogate as an escape that the JSON reader refuses.
        const nlohmann::json turn = JsonVariant::parseText<nlohmann::json>(QJsonDocument::fromVariant(item).toJson()).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
        if (turn.is_discarded()) throw std::runtime_error("a turn is not valid text");
        parsed.append(TranscriptTurn::fromJson(turn));
    }
    FileTranscript out;
    const QVariant detected = map.value(QStringLiteral("detectedLanguage"));
    if (!isAbsent(detected)) {
        if (!isText(detected)) throw std::runtime_error("detectedLanguage is not text");
        out.detectedLanguage = detected.toString();
        // A language the host detected becomes the engine's only if it is not empty and "auto" was
        // sent. With "de" sent, or no language at all, it goes into the result alone.
        if (!out.detectedLanguage->isEmpty() && sentLanguage == QLatin1String("auto")) setDetectedLanguage(*out.detectedLanguage);
    }
    out.transcript = transcript.toString();
    out.turns = TranscriptTurnCoalescer::renumberByAppearance(parsed);
    return out;
}

// Only asks the host to stop, and a failure is just logged. The import's callback and telemetry
// are released by transcribeFile when its own call ends.
QCoro::Task<void> NemotronEngine::cancelImport() {
    QPointer<NemotronEngine> self(this);
    co_await yieldOnce();
    try {
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("nemotronCancelImport"), QVariant());
        co_await std::move(call);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[NemotronEngine] cancelImport failed: ") + channelFailureText(e));
    }
}
