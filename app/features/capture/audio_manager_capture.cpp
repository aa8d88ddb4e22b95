// The bring-up of a capture on the plug-in: start, the native start with its retries and dialogs,
// and the plug-in's event subscriptions.
#include "audio_manager.h"

#include "crash_reports/crash_report_client.h"
#include "l10n/localization_manager.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"
#include "core/files/path_service.h"
#include "core/session/session_start_progress.h"
#include "features/capture/audio_permission_helper.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "core/session/session_health_telemetry.h"
#include "features/capture/transcription_gate_watchdog.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace {

// Looked up anew on each call, so a text follows the localizations in force at that moment.
// Without a current LocalizationManager the English set is used, which lets the failure paths
// below count on having a message.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// Error details may arrive as a map or as a hash; both come out as a QVariantMap so the readers
// below deal with one type. Anything else, an absent value included, gives nullopt, which is kept
// distinct from an empty map.
std::optional<QVariantMap> safeDetailsMap(const QVariant &value) {
    if (ChannelValues::isMap(value)) return value.toMap();
    if (ChannelValues::isHash(value)) {
        QVariantMap m;
        const QVariantHash h = value.toHash();
        for (auto it = h.begin(); it != h.end(); ++it) m.insert(it.key(), it.value());
        return m;
    }
    return std::nullopt;
}

// Accepts whole numbers as they are and sends reals through JsonVariant::truncatedInteger. Text is
// not parsed: "5" as a string gives nullopt, not 5.
std::optional<qint64> safeInt(const QVariant &value) {
    if (ChannelValues::isWholeNumber(value)) return value.toLongLong();
    if (ChannelValues::isReal(value)) return JsonVariant::truncatedInteger(value.toDouble());
    return std::nullopt;
}

// Missing details, a missing key and a value with no text form all give an empty string. Callers
// compare the result with a fixed word, so each of these cases simply fails to match and needs no
// check of its own.
QString detail(const std::optional<QVariantMap> &details, const char *key) {
    return details ? details->value(QString::fromLatin1(key)).toString() : QString();
}

// Needs both the "microphone" source and one of the two permission codes. An empty code compares
// unequal to either text, so an error without a code is not a permission error.
bool isMicrophonePermissionError(const std::optional<QString> &code, const std::optional<QVariantMap> &details) {
    return detail(details, "source") == QStringLiteral("microphone") &&
           (code == QStringLiteral("PERMISSION_DENIED") || code == QStringLiteral("PERMISSION_UNDETERMINED"));
}

// Any error not marked as coming from the microphone is put down to system audio, including one
// without a source. For example, code UNAVAILABLE with no details gives true, while
// PERMISSION_DENIED with source "microphone" gives false.
bool isSystemAudioPermissionError(const std::optional<QString> &code, const std::optional<QVariantMap> &details) {
    if (!code || detail(details, "source") == QStringLiteral("microphone")) return false;
    return *code == QStringLiteral("PERMISSION_DENIED") || *code == QStringLiteral("PERMISSION_UNDETERMINED") ||
           *code == QStringLiteral("UNAVAILABLE");
}

// Rebuilds a permission result from what the error carries, so the guidance dialog can be chosen
// without asking the plug-in again. Either the code or the status text is enough for undetermined;
// any other status counts as denied. Code PERMISSION_DENIED with status "notDetermined", for
// instance, still gives undetermined.
PermissionsResult permissionsFromMicrophoneErrorDetails(const std::optional<QString> &code, const std::optional<QVariantMap> &details) {
    PermissionsResult r;
    const QString status = detail(details, "microphoneAuthorizationStatus");
    r.microphone = (code == QStringLiteral("PERMISSION_UNDETERMINED") || status == QStringLiteral("notDetermined"))
                       ? PermissionStatus::undetermined
                       : PermissionStatus::denied;
    // A microphone error says nothing about system audio, so that side is left undetermined.
    r.systemAudio = PermissionStatus::undetermined;
    if (details) {
        r.microphoneAuthorizationRawValue = safeInt(details->value(QStringLiteral("microphoneAuthorizationRawValue")));
        // Set only when the key is there, so a log can tell an unreported status (null) from one
        // reported as empty.
        if (details->contains(QStringLiteral("microphoneAuthorizationStatus"))) r.microphoneAuthorizationStatus = status;
        if (details->contains(QStringLiteral("microphonePermissionReason")))
            r.microphonePermissionReason = details->value(QStringLiteral("microphonePermissionReason")).toString();
        // A missing key yields an invalid QVariant, which is not equal to true, so both flags
        // default to false.
        r.microphoneHadPriorSuccess = details->value(QStringLiteral("microphoneHadPriorSuccess")) == QVariant(true);
        r.microphoneLikelyStuckAfterPriorSuccess = details->value(QStringLiteral("microphoneLikelyStuckAfterPriorSuccess")) == QVariant(true);
    }
    return r;
}

// All seven values go into a single arg() call, which fills the places in one pass. With chained
// calls, a value that happened to contain "%3" would be taken for a place still to be filled.
// Unset optionals are printed as "null".
QString permissionLogFields(const MacosMicrophonePermissionGuidance &g, const PermissionsResult &p) {
    return QStringLiteral("reason=%1, status=%2, raw=%3, rawName=%4, nativeReason=%5, priorSuccess=%6, likelyStuck=%7")
        .arg(g.reason, permissionStatusName(p.microphone),
             p.microphoneAuthorizationRawValue ? QString::number(*p.microphoneAuthorizationRawValue) : QStringLiteral("null"),
             p.microphoneAuthorizationStatus.value_or(QStringLiteral("null")), p.microphonePermissionReason.value_or(QStringLiteral("null")),
             boolText(p.microphoneHadPriorSuccess), boolText(p.microphoneLikelyStuckAfterPriorSuccess));
}

// A start failure whose text is what the user is told.
struct CaptureStartFailure : std::runtime_error {
    explicit CaptureStartFailure(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The step of the session start under way (nothing when no start is being timed).
void markStartStep(SessionStartStep step) { SessionStartProgress::instance().markCaptureStep(step); }

// Runs `call`; with a start attempt its time counts as plug-in time (or as recovery wait: dialogs,
// back-offs and permission reads that are not the start itself).
template <typename T>
QCoro::Task<T> timedForStart(std::shared_ptr<SessionStartAttempt> attempt, bool recoveryWait, QCoro::Task<T> call) {
    // With no start being timed, as can happen in a recovery, the task is handed back untouched,
    // so callers need no branch of their own.
    if (!attempt) return call;
    return recoveryWait ? attempt->measureCaptureRecoveryWait(std::move(call)) : attempt->measureCapturePluginCall(std::move(call));
}

// One crash-report breadcrumb of a native start; a failing crash-report service is ignored.
void addMacosCaptureBreadcrumb(const QString &message, nlohmann::ordered_json data) {
    // Covers the building of the crumb as well as the sending, so no exception from either can
    // turn a working capture start into a failed one.
    try {
        CrashBreadcrumb crumb;
        crumb.message = message;
        crumb.category = QStringLiteral("zuveziroz");
        crumb.level = CrashLevel::Info;
        crumb.timestamp = Clock::instance().now().toUTC();
        crumb.data = std::move(data);
        CrashReportClient::instance().addBreadcrumb(std::move(crumb));
    } catch (...) {
    }
}

// Goes through compact JSON text to get from Qt's types to nlohmann's. The parse can throw, so the
// caller has to be ready to do without the value.
nlohmann::ordered_json jsonOf(const QVariantMap &map) {
    return JsonVariant::parseTextOrThrow(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

}  // namespace

namespace {

// A value as the capture errors print it: maps as {key: value, ...}, lists as [a, b].
QString printedValue(const QVariant &value) {
    // Absence is tested first so that it prints as "null"; the toString() at the end would make it
    // an empty text. Nested maps and lists come back through this function, and map keys print in
    // sorted order: stage "tap" with retryable true gives {retryable: true, stage: tap}.
    if (ChannelValues::isAbsent(value)) return QStringLiteral("null");
    if (ChannelValues::isMap(value)) {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it) parts << it.key() + QStringLiteral(": ") + printedValue(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // A QStringList is a different type from a QVariantList, hence the two tests; toList()
    // converts both.
    if (ChannelValues::isList(value) || ChannelValues::isTextList(value)) {
        QStringList parts;
        for (const QVariant &item : value.toList()) parts << printedValue(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (ChannelValues::isFlag(value)) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Missing parts still print in a fixed shape: with neither code nor details the text is
// "SystemAudioCaptureException(code: unknown, details: {})".
std::string captureErrorText(const char *kind, const std::optional<QString> &code, const std::optional<QVariantMap> &details) {
    return (QString::fromLatin1(kind) + QStringLiteral("(code: ") + code.value_or(QStringLiteral("unknown")) +
            QStringLiteral(", details: ") + printedValue(details.value_or(QVariantMap())) + QLatin1Char(')'))
        .toStdString();
}

}  // namespace

// The base class is initialised before the members, so the text is built from code and details
// before they are moved into their fields.
SystemAudioCaptureException::SystemAudioCaptureException(std::optional<QString> code, std::optional<QVariantMap> details)
    : std::runtime_error(captureErrorText("SystemAudioCaptureException", code, details)),
      code_(std::move(code)),
      details_(std::move(details)) {}

SystemAudioPermissionException::SystemAudioPermissionException(std::optional<QString> code)
    : std::runtime_error(("SystemAudioPermissionException(code: " + code.value_or(QStringLiteral("unknown")) + ")").toStdString()),
      code_(std::move(code)) {}

MicrophoneCaptureException::MicrophoneCaptureException(std::optional<QString> code, std::optional<QVariantMap> details)
    : std::runtime_error(captureErrorText("MicrophoneCaptureException", code, details)),
      code_(std::move(code)),
      details_(std::move(details)) {}

// Tells the app's own capture errors from all others by rethrowing and catching. The three capture
// types already name themselves in what(); anything else, CaptureStartFailure included, gets the
// "Exception: " prefix. The pointer must not be null, since std::rethrow_exception requires an
// exception to throw.
QString captureFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SystemAudioCaptureException &e) {
        return QString::fromStdString(e.what());
    } catch (const SystemAudioPermissionException &e) {
        return QString::fromStdString(e.what());
    } catch (const MicrophoneCaptureException &e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return QStringLiteral("Exception: ") + exceptionText(failure);
}

// ---- reset and microphone selection -----------------------------------------------------------

QCoro::Task<void> AudioManager::resetZuveziroz() {
    // Stop and initialise sit in separate try blocks, so a failed stop does not keep the plug-in
    // from being initialised again. Both failures are only logged and start() carries on;
    // initializeZuveziroz calls initialize() once more and there a false result does end the
    // start.
    auto &z = Zuveziroz::instance();
    try {
        co_await z.stopCapture();
        logger().i(QStringLiteral("Stopped MacOS audio capture in reset"));
    } catch (...) {
        logger().e(QStringLiteral("Error stopping MacOS audio capture in reset"), LogError(exceptionText(std::current_exception())));
    }
    try {
        const bool initialized = co_await z.initialize();
        logger().i(QStringLiteral("Re-initialized MacOS audio capture: %1").arg(boolText(initialized)));
        // The list itself is dropped here; selectMicrophone asks for it again when it needs the
        // names.
        co_await z.getInputDevices();
    } catch (...) {
        logger().e(QStringLiteral("Error reinitializing MacOS audio capture"), LogError(exceptionText(std::current_exception())));
    }
}

QCoro::Task<void> AudioManager::selectMicrophone() {
    // The device list is awaited, and this object may be destroyed in the meantime. The pointer is
    // tested before currentMicrophoneName_ is touched.
    QPointer<AudioManager> self(this);
    // Declared outside the try so the second half can use it. It stays unset when listing the
    // devices throws, and the capture then falls back to the default device even if the user had
    // stored another choice.
    std::optional<QString> id;
    try {
        const auto devices = co_await Zuveziroz::instance().getInputDevices();
        if (!self) co_return;
        logger().i(QStringLiteral("Available macOS input devices:"));
        for (const auto &d : devices) logger().i(QStringLiteral("  - ID: %1, Name: %2").arg(d.id, d.label));
        id = PreferencesStore::instance().getString(QStringLiteral("selected_microphone_device_id")).value_or(QString());
        if (!id->isEmpty() && *id != QStringLiteral("default")) {
            // Starts out with the stored id and an "unknown device" label, so an id that is not
            // among the listed devices is still passed to the plug-in below and still shows a
            // name.
            AudioDevice chosen{*id, texts().unknownDevice(), false};
            for (const auto &d : devices) {
                if (d.id == *id) {
                    chosen = d;
                    break;
                }
            }
            logger().i(QStringLiteral("User selected microphone: %1 (ID: %2)").arg(chosen.label, chosen.id));
            currentMicrophoneName_ = chosen.label;
        } else {
            logger().i(QStringLiteral("Using default system microphone (user preference)"));
            currentMicrophoneName_ = QStringLiteral("Default Microphone");
        }
        emit currentMicrophoneNameChanged();
    } catch (...) {
        logger().w(QStringLiteral("Error getting macOS microphones: %1").arg(exceptionText(std::current_exception())));
    }
    if (id && !id->isEmpty() && *id != QStringLiteral("default")) {
        logger().i(QStringLiteral("Attempting to set macOS microphone device to: %1 via plugin before starting capture.").arg(*id));
        // Outside the try: an exception from setMicrophoneDevice reaches start() and fails it,
        // while a plain false is only logged and the start goes on.
        const bool selected = co_await Zuveziroz::instance().setMicrophoneDevice(*id);
        if (selected) {
            logger().i(QStringLiteral("Successfully set macOS microphone device to: %1.").arg(*id));
        } else {
            logger().w(QStringLiteral("Failed to set macOS microphone device to: %1. Capture will likely use default.").arg(*id));
        }
    } else {
        logger().i(QStringLiteral("Setting macOS microphone device to default via plugin before starting capture."));
        co_await Zuveziroz::instance().setMicrophoneDevice(QStringLiteral("default"));
    }
}

// ---- start ------------------------------------------------------------------------------------

QCoro::Task<void> AudioManager::start(int recoveryGeneration, AudioStartOptions options) {
    // A new session forgets that system audio ever ran, which sends initializeZuveziroz through
    // the full microphone and permission checks. A recovery keeps the flag and can take the short
    // way there.
    if (options.newSession) {
        setMicrophoneMuted(false, false);
        sessionHadSystemAudio_ = false;
    }
    // Starts from the stopped state only; starting, running and error are all turned away. The
    // refusal is a log line and a normal return, so a caller who needs to know must look at the
    // state.
    if (audioState_ != AudioState::stopped) {
        logger().w(QStringLiteral("AudioManager: Cannot start when state is %1").arg(stateText(audioState_)));
        co_return;
    }
    QPointer<AudioManager> self(this);
    // The number names this run. It is handed down through the whole start and compared after
    // awaits, so a run that has been overtaken notices and leaves instead of writing over its
    // successor's state.
    const int generation = beginCaptureLifecycle(QStringLiteral("start"));
    pauseInProgress_ = false;
    std::exception_ptr failure;
    try {
        setAudioState(AudioState::starting);
        route_ = capture::CaptureRoute::chosen(options.useCloudProvider, options.useStreamingEngine);
        usesEphemeralCache_ = options.enableEphemeralCache;
        // A path is kept only with the cache switched on. It may still be empty here, in which
        // case one is built when the file is created.
        ephemeralCachePath_ = options.enableEphemeralCache ? options.ephemeralCachePath : std::nullopt;
        recoveryGeneration_ = recoveryGeneration;

        markStartStep(SessionStartStep::reset);
        co_await resetZuveziroz();
        if (!self) co_return;
        {
            // A stale run returns here without publishing a state or an error of its own. The same
            // check follows each awaited stage below.
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, QStringLiteral("start:resetCapture"));
            if (stale) co_return;
        }
        markStartStep(SessionStartStep::platformChannels);
        for (const char *label : {"start:platformChannels", "start:microphoneCheck"}) {
            const QString awaitedLabel = QString::fromLatin1(label);
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, awaitedLabel);
            if (stale) co_return;
        }
        // The ephemeral cache is written through the same WAV file as a recording, so either
        // option turns file writing on.
        isRecordingToFile_ = options.enableRecording || options.enableEphemeralCache;
        markStartStep(SessionStartStep::deviceSelect);
        // The device is chosen before the native start, so that the microphone the user stored is
        // already set when startCapture runs.
        co_await selectMicrophone();
        if (!self) co_return;
        co_await initializeZuveziroz(generation, options.newSession);
        if (!self) co_return;
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, QStringLiteral("start:platformCapture"));
            if (stale) co_return;
        }
        markStartStep(SessionStartStep::captureWiring);
        resetBuffers();
        resetWhisperRequestStream();
        initializeControllers();
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, QStringLiteral("start:controllers"));
            if (stale) co_return;
        }
        // Clears what an earlier run heard and its warning banner, so silence is judged from this
        // start on.
        lastAudioDetectedMs_.reset();
        setCapturingActualAudio(true);
        settings().updateWarningBannerText(QString());
        resetSilenceTracking();
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, QStringLiteral("start:androidService"));
            if (stale) co_return;
        }
        if (isRecordingToFile_) {
            logger().i(QStringLiteral("Starting audio recording, calling _initializeWavFile()"));
            QString path;
            if (usesEphemeralCache_) {
                // A built path is stored back in the member, not only used locally, so later
                // readers of ephemeralCachePath_ find the file actually written.
                if (!ephemeralCachePath_ || ephemeralCachePath_->isEmpty()) ephemeralCachePath_ = buildEphemeralCachePath();
                path = *ephemeralCachePath_;
            } else {
                const QString docs = PathService::documentsDirectory();
                // Thrown inside the try, so a missing documents folder takes the general failure
                // path: capture is stopped, the error state is set and the caller gets the
                // exception.
                if (docs.isEmpty()) throw std::runtime_error("No documents directory for the recording");
                // The local time makes the names sort by start within a time zone; the UUID keeps
                // two recordings begun in the same second from sharing a file.
                path = docs + QStringLiteral("/rozi_session_") +
                       Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('_') +
                       QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav");
            }
            // Cleared for each new file, since the flag speaks of the previous file's path. Left
            // true, it would say that this path had already been stored in the session row.
            sessionAudioPathRecorded_ = false;
            wav_->create(path);
            // A fresh object rather than a reset one: whoever still shares the old state keeps the
            // old recording's values.
            recordingPath_ = std::make_shared<RecordingPathState>();
        }
        for (const char *label : {"start:wavFile", "start:audioStream"}) {
            const QString awaitedLabel = QString::fromLatin1(label);
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, awaitedLabel);
            if (stale) co_return;
        }
        startMonitoring();
        // The hold lasts as long as keepAwake_ keeps it; the failure path below resets it so a
        // failed start does not keep the machine awake.
        keepAwake_ = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording a meeting"));
        {
            const bool stale = co_await abortIfCaptureLifecycleStale(generation, QStringLiteral("start:wakelock"));
            if (stale) co_return;
        }
        // Comes after the last stale check, so an overtaken start does not report itself as
        // running.
        setAudioState(AudioState::running);
        // Recording-only mode is entered after the running state has been published, and the
        // resume is logged as a health event so that this start can be told from an ordinary one.
        if (options.captureOnlyRecovery) {
            enterRecordingOnlyMode();
            recordSuspensionEvent(int(SessionHealthEventKind::audioRecoveryResume), QStringLiteral("fresh_started"), nullptr, true);
        }
        watchdog().start();
        logger().i(QStringLiteral("AudioManager started successfully"));
        co_return;
    } catch (const Superseded &) {
        logger().i(QStringLiteral("[AudioManager] Superseded start exited without publishing running state."));
        co_return;
    } catch (...) {
        // The teardown has to be awaited and C++ forbids co_await inside a catch handler, so the
        // exception is kept here and dealt with after the block.
        failure = std::current_exception();
    }
    // With the object gone no member may be touched; all that is left to do is pass the failure
    // on.
    if (!self) std::rethrow_exception(failure);
    logger().e(QStringLiteral("Error starting AudioManager"), LogError(exceptionText(failure)));
    // Done before the awaited teardown, so work that still carries this run's generation can find
    // itself out of date while the teardown is under way.
    invalidateCaptureLifecycle(QStringLiteral("start error"));
    route_ = route_.withTranscription(false, false);
    co_await stopSystemAudioCapture();
    if (!self) std::rethrow_exception(failure);
    keepAwake_.reset();
    // The message is set before the state, so whoever reacts to the error state already finds its
    // text.
    setErrorMessage(captureFailureText(failure));
    setAudioState(AudioState::error);
    co_await cleanup();
    // The caller gets the original exception, and only after the cleanup has finished.
    std::rethrow_exception(failure);
}

// ---- native start -----------------------------------------------------------------------------

QCoro::Task<void> AudioManager::initializeZuveziroz(std::optional<int> generation, bool newSession) {
    auto &z = Zuveziroz::instance();
    QPointer<AudioManager> self(this);
    QElapsedTimer watch;
    watch.start();
    const auto ms = [&watch] { return QString::number(watch.elapsed()); };
    try {
        logger().i(QStringLiteral("[macOS-Diag] Step 1/7: Starting macOS audio capture initialization..."));
        logger().i(QStringLiteral("[macOS-Diag] Step 2/7: Calling Zuveziroz.initialize()..."));
        markStartStep(SessionStartStep::pluginInit);
        const bool initialized = co_await z.initialize();
        if (!self) throw Superseded{};
        logger().i(QStringLiteral("[macOS-Diag] Step 2/7: initialize() returned: %1 (%2ms)").arg(boolText(initialized), ms()));
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:initialize"));
        if (!initialized) throw CaptureStartFailure(texts().failedToInitMacosNativeAudioPlugin());

        // Broken before it is made again, because assigning a new connection leaves the old one
        // alive. Otherwise each restart would add one more copy of every diagnostic line to the
        // log.
        QObject::disconnect(pluginDiagnosticsSubscription_);
        pluginDiagnosticsSubscription_ = connect(&z, &Zuveziroz::debugMessage, this, [](const QString &text) {
            if (text.contains(QStringLiteral("[macOS-Diag]"))) logger().i(text);
        });
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:diagnosticSubscription"));

        // Recovery within a session whose system audio has already run: the microphone check, the
        // permission reads and their dialogs are skipped. System audio stays required, while a
        // microphone that does not come up is tolerated (see forceMuteCandidate in
        // startMacOSCapture).
        if (sessionHadSystemAudio_ && !newSession) {
            co_await startMacOSCaptureWithRetry(generation, false, true);
            // Counts from this start, so time passed since the previous capture's last block is
            // not taken for a gap in the new one.
            lastAudioDataMs_ = Clock::instance().monotonicMs();
            co_return;
        }

        logger().i(QStringLiteral("[macOS-Diag] Step 3/7: Checking microphone availability..."));
        markStartStep(SessionStartStep::micAvailability);
        const bool available = co_await checkMacOSMicrophoneAvailability();
        if (!self) throw Superseded{};
        logger().i(QStringLiteral("[macOS-Diag] Step 3/7: hasMicrophone=%1 (%2ms)").arg(boolText(available), ms()));
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:microphoneAvailability"));
        if (!available) {
            logger().w(QStringLiteral("[macOS-Diag] No microphone available on macOS system"));
            co_await showMacOSNoMicrophoneDialog();
            throw CaptureStartFailure(texts().noMicrophoneAvailableMacOS());
        }

        logger().i(QStringLiteral("[macOS-Diag] Step 4/7: Getting permissions status..."));
        markStartStep(SessionStartStep::permissionStatus);
        PermissionsResult permissions = co_await z.getPermissionsStatus();
        if (!self) throw Superseded{};
        logger().i(QStringLiteral("[macOS-Diag] Step 4/7: permissions: mic=%1, sysAudio=%2 (%3ms)")
                       .arg(permissionStatusName(permissions.microphone), permissionStatusName(permissions.systemAudio), ms()));
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:permissionsStatus"));
        // Any status but granted gets one request, a denial included. The answer to the request is
        // only logged; the status read again afterwards is what decides. If the request returns
        // granted but the second read says denied, the start still fails below.
        if (permissions.microphone != PermissionStatus::granted) {
            logger().i(QStringLiteral("[macOS-Diag] Step 4b/7: Requesting microphone permission once before failure (status=%1, raw=%2, "
                                      "rawName=%3, priorSuccess=%4, likelyStuck=%5)...")
                           .arg(permissionStatusName(permissions.microphone),
                                permissions.microphoneAuthorizationRawValue ? QString::number(*permissions.microphoneAuthorizationRawValue)
                                                                            : QStringLiteral("null"),
                                permissions.microphoneAuthorizationStatus.value_or(QStringLiteral("null")),
                                boolText(permissions.microphoneHadPriorSuccess), boolText(permissions.microphoneLikelyStuckAfterPriorSuccess)));
            markStartStep(SessionStartStep::micPermissionRequest);
            const PermissionStatus requested = co_await z.requestMicrophonePermission();
            if (!self) throw Superseded{};
            logger().i(QStringLiteral("[macOS-Diag] Step 4b/7: requestMicrophonePermission() returned: %1 (%2ms)")
                           .arg(permissionStatusName(requested), ms()));
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:microphonePermission"));
            markStartStep(SessionStartStep::permissionStatus);
            permissions = co_await z.getPermissionsStatus();
            if (!self) throw Superseded{};
            logger().i(QStringLiteral("[macOS-Diag] Step 4c/7: permissions after requestAccess: mic=%1, sysAudio=%2 (%3ms)")
                           .arg(permissionStatusName(permissions.microphone), permissionStatusName(permissions.systemAudio), ms()));
        }
        if (permissions.microphone != PermissionStatus::granted) {
            // Always throws, so from here on the microphone is known to be granted.
            co_await failWithMicrophoneGuidance(permissions, QStringLiteral("[macOS-Diag] Microphone permission unavailable: "));
        }

        logger().i(QStringLiteral("[macOS-Diag] Step 5/7: Checking screen recording permission..."));
        markStartStep(SessionStartStep::systemPermission);
        const MacOsPermissionDecision decision = co_await permissionHelper_->ensureScreenRecordingPermission();
        if (!self) throw Superseded{};
        logger().i(QStringLiteral("[macOS-Diag] Step 5/7: screenRecordingDecision=%1 (%2ms)").arg(macOsPermissionDecisionText(decision), ms()));
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:screenRecordingDecision"));
        // Three outcomes: granted keeps system audio required, cancelled ends the start, and any
        // other decision goes on with the microphone alone. This is the value the retry loop
        // begins with, and the user's answers there can still change it.
        bool requireSystemAudio = true;
        if (decision == MacOsPermissionDecision::cancelled) throw CaptureStartFailure(texts().screenRecordingPermissionDeniedSettings());
        if (decision != MacOsPermissionDecision::granted) {
            logger().w(QStringLiteral("[macOS-Diag] System audio capture unavailable - proceeding with microphone only."));
            requireSystemAudio = false;
        }
        logger().i(QStringLiteral("[macOS-Diag] Step 6/7: Starting capture with requireSystemAudio=%1...").arg(boolText(requireSystemAudio)));
        co_await startMacOSCaptureWithRetry(generation, newSession, requireSystemAudio);
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:captureStarted"));
        lastAudioDataMs_ = Clock::instance().monotonicMs();
        logger().i(QStringLiteral("[macOS-Diag] Step 7/7: macOS audio capture started successfully (total: %1ms)").arg(ms()));
    } catch (...) {
        // Logs how long the start had run and lets the same exception through. Superseded passes
        // here too and has to keep its type, since start() treats it differently from a failure.
        logger().w(QStringLiteral("[macOS-Diag] Error initializing macOS audio capture after %1ms: %2").arg(ms(), exceptionText(std::current_exception())));
        throw;
    }
}

// Never returns normally: it shows the dialog that fits the permission result and then throws the
// same message for the error state. The arguments are taken by value because the coroutine
// outlives the expressions that made them.
QCoro::Task<void> AudioManager::failWithMicrophoneGuidance(PermissionsResult permissions, QString logPrefix) {
    const AppLocalizations t = texts();
    const MacosMicrophonePermissionGuidance guidance = macosMicrophonePermissionGuidance(
        permissions, t.microphonePermissionRestricted(), t.microphonePermissionDeniedSettings(), t.microphonePermissionStuckRestart());
    logger().w(logPrefix + permissionLogFields(guidance, permissions));
    co_await showMacOSMicrophonePermissionDialog(guidance.message, guidance.canOpenSettings);
    throw CaptureStartFailure(guidance.message);
}

// Repeats the native start until it works or something is thrown. Two counters bound it: five
// attempts in all, and two silent retries between questions to the user. If a retryable error came
// back each time, attempts 1 and 2 would be retried silently, 3 would ask the user, and after "try
// again" 4 and 5 would be silent once more before the limit ends the loop.
QCoro::Task<void> AudioManager::startMacOSCaptureWithRetry(std::optional<int> generation, bool newSession, bool requireSystemAudio) {
    QPointer<AudioManager> self(this);
    // The start under way, read once: dialogs, permission reads and back-offs count as its recovery wait.
    const std::shared_ptr<SessionStartAttempt> startAttempt = SessionStartProgress::instance().captureAttempt();
    logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: starting with requireSystemAudio=%1").arg(boolText(requireSystemAudio)));
    int attempts = 0;
    int technicalRetries = 0;
    for (;;) {
        if (attempts >= 5) {
            logger().w(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: reached max attempts (5), aborting."));
            throw CaptureStartFailure(texts().failedToStartZuvezirozUnknown());
        }
        ++attempts;
        addMacosCaptureBreadcrumb(QStringLiteral("macos_capture_attempt"), {{"attempt", attempts},
                                                                            {"requireSystemAudio", requireSystemAudio},
                                                                            {"technicalRetry", technicalRetries}});
        logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: attempt %1, requireSystemAudio=%2").arg(attempts).arg(boolText(requireSystemAudio)));
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:beforeCaptureAttempt"));
        // The two errors the loop can answer are copied out of their handlers, because the dialogs
        // and waits that follow need co_await, which a handler does not allow. All other
        // exceptions, such as MicrophoneCaptureException, CaptureStartFailure and Superseded,
        // leave the loop at once.
        std::optional<SystemAudioCaptureException> captureError;
        std::optional<SystemAudioPermissionException> permissionError;
        try {
            // Only the first attempt announces a new session to the plug-in: with newSession true,
            // attempt 1 passes true and attempt 2 passes false, as the retry continues the session
            // already begun.
            co_await startMacOSCapture(attempts, generation, newSession && attempts == 1, requireSystemAudio);
            logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: capture started successfully"));
            co_return;
        } catch (const SystemAudioCaptureException &e) {
            captureError = e;
        } catch (const SystemAudioPermissionException &e) {
            permissionError = e;
        }
        if (!self) throw Superseded{};
        // The silent retry needs the plug-in's own "retryable" mark and applies only while system
        // audio is required. An error without details goes straight on to the permission check
        // below.
        if (captureError && requireSystemAudio && captureError->details() &&
            captureError->details()->value(QStringLiteral("retryable")) == QVariant(true) && technicalRetries < 2) {
            ++technicalRetries;
            logger().w(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: retryable capture error (code: %1), retry %2/2")
                           .arg(captureError->code().value_or(QStringLiteral("null")))
                           .arg(technicalRetries));
            // A short pause of 200 ms before the next try, booked as recovery wait so it does not
            // inflate the measured plug-in time.
            QCoro::Task<void> backoff = timedForStart(startAttempt, true, Clock::instance().sleep(std::chrono::milliseconds(200)));
            co_await std::move(backoff);
            if (!self) throw Superseded{};
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:technicalRetryBackoff"));
            continue;
        }
        std::optional<MacOsPermissionDecision> decision;
        if (permissionError) {
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:beforeRetryPermissionDialog"));
            logger().w(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: SystemAudioPermissionException (code: %1), showing permission dialog...")
                           .arg(permissionError->code().value_or(QStringLiteral("null"))));
            QCoro::Task<MacOsPermissionDecision> asking =
                timedForStart(startAttempt, true, permissionHelper_->ensureScreenRecordingPermission(true));
            decision = co_await std::move(asking);
            if (!self) throw Superseded{};
            logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: permission dialog returned: %1").arg(macOsPermissionDecisionText(*decision)));
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:retryPermissionDecision"));
        } else {
            // captureError is certainly set here: getting past the handlers means one of the two
            // errors was caught, and the other one has been dealt with above.
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:beforeCaptureFailurePermissions"));
            QCoro::Task<PermissionsResult> reading = timedForStart(startAttempt, true, Zuveziroz::instance().getPermissionsStatus());
            const PermissionsResult permissions = co_await std::move(reading);
            if (!self) throw Superseded{};
            co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:afterCaptureFailurePermissions"));
            // The permission is read afresh because the error code alone does not settle it. If it
            // is granted, the capture itself failed and the user gets the failure dialog; if not,
            // the case is handled like a permission error.
            if (permissions.systemAudio == PermissionStatus::granted) {
                const QString code = captureError->code().value_or(QStringLiteral("null"));
                logger().w(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: capture error (code: %1), showing capture failure dialog...").arg(code));
                const auto &details = captureError->details();
                std::optional<QString> stage;
                // Only a real text is passed on as the stage; any other type leaves it unset, so
                // the dialog is not handed a converted value.
                if (details && ChannelValues::isText(details->value(QStringLiteral("stage"))))
                    stage = details->value(QStringLiteral("stage")).toString();
                const std::optional<qint64> osStatus = details ? safeInt(details->value(QStringLiteral("osStatus"))) : std::nullopt;
                QCoro::Task<MacOsCaptureFailureDecision> asking =
                    timedForStart(startAttempt, true, permissionHelper_->showSystemAudioCaptureFailureDialog(captureError->code(), osStatus, stage));
                const MacOsCaptureFailureDecision failureDecision = co_await std::move(asking);
                if (!self) throw Superseded{};
                logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: capture failure dialog returned: %1")
                               .arg(macOsCaptureFailureDecisionText(failureDecision)));
                co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:captureFailureDecision"));
                // Cancelling ends the start and micOnly gives up system audio for the attempts to
                // come. Any other answer means trying again with the requirement unchanged.
                if (failureDecision == MacOsCaptureFailureDecision::cancelled) throw CaptureStartFailure(texts().failedToStartZuvezirozUnknown());
                if (failureDecision == MacOsCaptureFailureDecision::micOnly) requireSystemAudio = false;
            } else {
                logger().w(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: capture error but permissions not granted; routing to permission flow."));
                QCoro::Task<MacOsPermissionDecision> asking =
                    timedForStart(startAttempt, true, permissionHelper_->ensureScreenRecordingPermission(true));
                decision = co_await std::move(asking);
                if (!self) throw Superseded{};
                logger().i(QStringLiteral("[macOS-Diag] _startMacOSCaptureWithRetry: permission dialog returned: %1").arg(macOsPermissionDecisionText(*decision)));
                co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:captureErrorPermissionDecision"));
            }
        }
        // Set only when a permission dialog was answered. Granted requires system audio, even if
        // an earlier answer had dropped it; a decision that is neither granted nor cancelled makes
        // the next attempt microphone only.
        if (decision) {
            if (*decision == MacOsPermissionDecision::cancelled) throw CaptureStartFailure(texts().screenRecordingPermissionDeniedSettings());
            requireSystemAudio = *decision == MacOsPermissionDecision::granted;
        }
        // After an answer from the user the next attempts get their two silent retries back. The
        // attempts counter is left alone, so the limit of five still holds.
        technicalRetries = 0;
    }
}

// Makes one native start and sorts its outcome into exceptions that the retry loop can tell apart.
// On a normal return at least one source is running, the mute state has been reapplied and the
// plug-in's streams are connected.
QCoro::Task<void> AudioManager::startMacOSCapture(int attempt, std::optional<int> generation, bool newSession, bool requireSystemAudio) {
    QPointer<AudioManager> self(this);
    logger().i(QStringLiteral("[macOS-Diag] _startMacOSCapture: calling Zuveziroz.startCapture(requireSystemAudio=%1)...").arg(boolText(requireSystemAudio)));
    // In a recovery where system audio ran before, a dead microphone is no reason to fail: capture
    // goes on with system audio and the microphone muted. Read before the native start, because
    // sessionHadSystemAudio_ is overwritten below.
    const bool forceMuteCandidate = sessionHadSystemAudio_ && !newSession;
    CaptureStartResult result;
    std::optional<PlatformException> platformError;
    co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:beforeStartCapture"));
    // The failover signal is connected again before the native start, so a switch of microphone
    // during startCapture is already recorded. Without a generation the old connection is dropped
    // and none takes its place.
    QObject::disconnect(micFallbackSubscription_);
    co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:afterCancelFallbackSubscription"));
    if (generation) wireFallbackSubscription(*generation);
    markStartStep(SessionStartStep::nativeCaptureStart);
    const std::shared_ptr<SessionStartAttempt> startAttempt = SessionStartProgress::instance().captureAttempt();
    try {
        QCoro::Task<CaptureStartResult> starting = timedForStart(startAttempt, false, Zuveziroz::instance().startCapture(newSession, requireSystemAudio));
        result = co_await std::move(starting);
    } catch (const PlatformException &e) {
        platformError = e;
    }
    if (!self) throw Superseded{};
    if (platformError) {
        // Checked before the error is looked at, so an overtaken run leaves as Superseded and
        // shows the user no dialog for a start that no longer matters.
        co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:startCaptureError"));
        const std::optional<QString> code = platformError->code();
        const std::optional<QVariantMap> details = safeDetailsMap(platformError->details());
        logger().w(QStringLiteral("[macOS-Diag] _startMacOSCapture: startCapture threw PlatformException(%1)").arg(code.value_or(QStringLiteral("null"))),
                   LogError(platformError->message()));
        // The microphone comes first, and its branch always ends in a throw from
        // failWithMicrophoneGuidance. What remains is either a system audio permission error,
        // which the retry loop answers with the permission dialog, or a capture error, which it
        // may retry.
        if (isMicrophonePermissionError(code, details)) {
            // Counted as recovery wait rather than plug-in time, since most of what is awaited
            // here is the dialog.
            QCoro::Task<void> failing = timedForStart(
                startAttempt, true,
                failWithMicrophoneGuidance(permissionsFromMicrophoneErrorDetails(code, details),
                                           QStringLiteral("[macOS-Diag] _startMacOSCapture: microphone permission unavailable from native start: ")));
            co_await std::move(failing);
        }
        if (isSystemAudioPermissionError(code, details)) throw SystemAudioPermissionException(code);
        throw SystemAudioCaptureException(code, details);
    }
    co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:afterStartCapture"));
    logger().i(QStringLiteral("[macOS-Diag] _startMacOSCapture: startCapture returned: micStarted=%1, systemStarted=%2, errorCode=%3")
                   .arg(boolText(result.micStarted), boolText(result.systemStarted), result.errorCode.value_or(QStringLiteral("null"))));
    {
        // Written for a partial result as well as a full one, ahead of the checks that may throw.
        // A missing error code becomes a JSON null.
        nlohmann::ordered_json data{{"attempt", attempt},
                                    {"requireSystemAudio", requireSystemAudio},
                                    {"micStarted", result.micStarted},
                                    {"systemStarted", result.systemStarted},
                                    {"errorCode", result.errorCode ? nlohmann::ordered_json(result.errorCode->toStdString()) : nlohmann::ordered_json()}};
        // Details that cannot be turned into JSON are left out, and the breadcrumb goes off with
        // the other fields.
        try {
            if (result.errorDetails) data["errorDetails"] = jsonOf(*result.errorDetails);
        } catch (...) {
        }
        addMacosCaptureBreadcrumb(QStringLiteral("macos_capture_result"), std::move(data));
    }
    const bool micPermissionError = isMicrophonePermissionError(result.errorCode, result.errorDetails);
    // startCapture can return normally with only one source running, so the result is sorted here
    // much as the exception was above. Example: system started, microphone not, code
    // PERMISSION_DENIED with source "microphone". An ordinary start ends here with the guidance
    // dialog; a recovery with forceMuteCandidate passes each check and carries on muted.
    if (!forceMuteCandidate && !result.micStarted && micPermissionError) {
        QCoro::Task<void> failing = timedForStart(
            startAttempt, true,
            failWithMicrophoneGuidance(permissionsFromMicrophoneErrorDetails(result.errorCode, result.errorDetails),
                                       QStringLiteral("[macOS-Diag] _startMacOSCapture: microphone permission unavailable from partial native result: ")));
        co_await std::move(failing);
    }
    // System audio alone is not accepted in an ordinary start. This exception is not among those
    // the retry loop catches, so it ends the whole start.
    if (!forceMuteCandidate && result.systemStarted && !result.micStarted) {
        logger().w(QStringLiteral("[macOS-Diag] _startMacOSCapture: microphone failed to start with non-permission error (code: %1)")
                       .arg(result.errorCode.value_or(QStringLiteral("null"))));
        throw MicrophoneCaptureException(result.errorCode, result.errorDetails);
    }
    // A microphone-only result fails only if system audio was asked for. With requireSystemAudio
    // false, micStarted true and systemStarted false pass as a good start.
    if (requireSystemAudio && !result.systemStarted) {
        logger().w(QStringLiteral("[macOS-Diag] _startMacOSCapture: system audio required but not started (code: %1)")
                       .arg(result.errorCode.value_or(QStringLiteral("null"))));
        if (isSystemAudioPermissionError(result.errorCode, result.errorDetails)) throw SystemAudioPermissionException(result.errorCode);
        throw SystemAudioCaptureException(result.errorCode, result.errorDetails);
    }
    // Reached with nothing running only when system audio was not required, as the check above has
    // thrown in the other case.
    if (!result.micStarted && !result.systemStarted) {
        logger().w(QStringLiteral("[macOS-Diag] _startMacOSCapture: neither mic nor system audio started, throwing exception"));
        throw CaptureStartFailure(texts().failedToStartZuveziroz());
    }
    // Records what actually runs, not what was asked for. After a microphone-only start it is
    // false, so a later recovery goes through the full checks again.
    sessionHadSystemAudio_ = result.systemStarted;
    const bool forceMute = forceMuteCandidate && result.systemStarted && !result.micStarted;
    // The mute is put back before the audio stream is connected below, so no block is taken in
    // while the mute state is still unsettled. forceMute is true only if the recovery really came
    // up without a microphone.
    co_await reapplyDesktopMicMuteAfterCaptureStart(generation, forceMute);
    if (!self) throw Superseded{};
    co_await throwIfCaptureLifecycleStale(generation, QStringLiteral("macos:beforeStreamSubscriptions"));
    wireCaptureSubscriptions(generation);
}

// Does not break an earlier connection itself; startMacOSCapture does so first. Without that, each
// retry of the same generation would add a handler and one failover would be recorded several
// times.
void AudioManager::wireFallbackSubscription(int generation) {
    micFallbackSubscription_ = connect(&Zuveziroz::instance(), &Zuveziroz::microphoneFallback, this,
                                       [this, generation](const MicrophoneFallbackEvent &e) {
                                           // An event that arrives after its run has been replaced
                                           // is dropped, so it is not counted for the next one.
                                           if (!isCaptureLifecycleCurrent(generation)) return;
                                           logger().w(QStringLiteral("macOS microphone failed over: %1 -> %2 (%3)").arg(e.fromId, e.toId, e.reason));
                                           SessionHealthTelemetry::recordMicFailover(e.fromId, e.reason, e.toId);
                                       });
}

// Connects the running capture to its handlers. The four old connections are broken first, because
// overwriting a stored connection does not end it and each audio block would be handled twice. The
// microphone failover connection is left out on purpose of order: it was made before the native
// start and has to stay.
void AudioManager::wireCaptureSubscriptions(std::optional<int> generation) {
    auto &z = Zuveziroz::instance();
    QObject::disconnect(macAudioSubscription_);
    QObject::disconnect(micDisconnectedSubscription_);
    QObject::disconnect(systemAudioDeviceSubscription_);
    QObject::disconnect(interruptionSubscription_);
    // Capture that is (re)wired starts free of any interruption of the streams it replaces.
    setInterruptionStatus(AudioInterruptionStatus::none);
    interruptionSubscription_ = connect(&z, &Zuveziroz::audioInterruption, this,
                                        [this, generation](bool began, bool resetSucceeded, const QString &reason) {
                                            if (!isCaptureLifecycleCurrent(generation)) return;
                                            handlePlatformInterruption(began, resetSucceeded, reason);
                                        });
    // Recovery is announced before the handling task is started, so listeners hear of it ahead of
    // anything that task does. The task runs on its own; a failure in it is reported under the
    // given text.
    micDisconnectedSubscription_ = connect(&z, &Zuveziroz::activeMicrophoneDisconnected, this, [this, generation] {
        if (!isCaptureLifecycleCurrent(generation)) return;
        logger().w(QStringLiteral("Active microphone disconnected during capture"));
        emit recoveryRequested();
        fireAndForget(handleMacOSMicrophoneDisconnected(), QStringLiteral("Microphone disconnection handling failed"));
    });
    systemAudioDeviceSubscription_ = connect(&z, &Zuveziroz::systemAudioDeviceChanged, this,
                                             [] { logger().i(QStringLiteral("System audio device change detected (native event)")); });
    // Carries no generation check, unlike the interruption and disconnect handlers, so only
    // breaking the connection stops the blocks: by wiring again, or through unwireCaptureStreams.
    macAudioSubscription_ = connect(&z, &Zuveziroz::audioData, this, [this](const QByteArray &block) {
        // A block is handled at once; only a recovery or the session row's update goes on later.
        AudioBlockFollowUp followUp = takeAudioBlock(block);
        // Most of the work is done synchronously in takeAudioBlock; a task is started only when it
        // leaves something to finish, so an ordinary block costs no coroutine.
        if (followUp.kind != AudioBlockFollowUp::Kind::none) {
            fireAndForget(finishAudioBlock(std::move(followUp)), QStringLiteral("Error processing audio data"));
        }
    });
}

// Breaks the failover connection as well, which wireCaptureSubscriptions does not touch. The
// plug-in's diagnostic messages stay connected. Calling it twice does no harm, as Qt ignores a
// connection that is already broken.
void AudioManager::unwireCaptureStreams() {
    QObject::disconnect(macAudioSubscription_);
    QObject::disconnect(interruptionSubscription_);
    QObject::disconnect(micDisconnectedSubscription_);
    QObject::disconnect(micFallbackSubscription_);
    QObject::disconnect(systemAudioDeviceSubscription_);
}

// Turns a plug-in failure into data: the caller gets a map either way, with forensicsError set to
// "timeout" or "unavailable" when there is no snapshot. The wait is limited to one second so that
// a plug-in that does not answer cannot hold up the caller.
QCoro::Task<QVariantMap> AudioManager::captureForensicsSnapshot() {
    try {
        QCoro::Task<QVariantMap> asking = Zuveziroz::instance().getCaptureForensics();
        QCoro::Task<QVariantMap> limited = withTimeout(std::move(asking), std::chrono::seconds(1));
        QVariantMap map = co_await std::move(limited);
        co_return map;
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[AudioManager] Capture forensics timed out"));
        co_return QVariantMap{{QStringLiteral("forensicsError"), QStringLiteral("timeout")}};
    } catch (...) {
        logger().w(QStringLiteral("[AudioManager] Capture forensics unavailable"));
        co_return QVariantMap{{QStringLiteral("forensicsError"), QStringLiteral("unavailable")}};
    }
}

// ---- the plug-in's devices, source-activity log and mixed audio, as the live session reaches them

QCoro::Task<QList<AudioDevice>> AudioManager::inputDevices() { return Zuveziroz::instance().getInputDevices(); }

// Hands the plug-in's own task on without awaiting it, so its result and any exception go straight
// to the caller. The stored preference and currentMicrophoneName_ are not changed here.
QCoro::Task<bool> AudioManager::selectMicrophoneDevice(QString deviceId) {
    return Zuveziroz::instance().setMicrophoneDevice(std::move(deviceId));
}

QCoro::Task<QVariant> AudioManager::resetSourceActivityLog(QString token) {
    return Zuveziroz::instance().resetSourceActivityLog(std::move(token));
}

QCoro::Task<QVariant> AudioManager::takeSourceActivityLog(QString token) {
    return Zuveziroz::instance().takeSourceActivityLog(std::move(token));
}

// A connection apart from the manager's own: unwireCaptureStreams does not end it. It lasts until
// the context object is destroyed or the caller breaks the returned connection.
QMetaObject::Connection AudioManager::connectMixedAudio(QObject *context, std::function<void(const QByteArray &)> onBlock) {
    return QObject::connect(&Zuveziroz::instance(), &Zuveziroz::audioData, context, std::move(onBlock));
}

// ---- session row ------------------------------------------------------------------------------

std::optional<qint64> AudioManager::sessionAwaitingAudioPath() const {
    // Answers with the session's id only if all conditions hold: row access is present, the row is
    // active, its id is a number and its path is an empty string. Otherwise there is nothing to
    // fill in.
    if (!sessionRows_) return std::nullopt;
    const QVariantMap current = sessionRows_->currentSession();
    if (current.value(QStringLiteral("is_active")) != QVariant(true)) return std::nullopt;
    bool idOk = false;
    const qint64 sessionId = current.value(QStringLiteral("id")).toLongLong(&idOk);
    if (!idOk) return std::nullopt;
    // Only an empty path is filled in; an absent one is not this capture's to set.
    const QVariant audio = current.value(QStringLiteral("audio_file_path"));
    // An empty text gives the id. A path already stored gives nullopt, so it is not overwritten,
    // and so does a null or missing field, which is not of type QString.
    if (audio.typeId() != QMetaType::QString || !audio.toString().isEmpty()) return std::nullopt;
    return sessionId;
}

QCoro::Task<void> AudioManager::storeSessionAudioPath(qint64 sessionId, QString path) {
    const std::shared_ptr<capture::SessionRowAccess> rows = sessionRows_;  // kept while its write runs
    if (!rows) co_return;
    // The write may outlast this object, so the flag is touched afterwards only if the object
    // still exists.
    QPointer<AudioManager> self(this);
    // Set before the update is awaited, so the blocks behind this one ask for no second update.
    sessionAudioPathRecorded_ = true;
    try {
        QCoro::Task<void> writing = rows->storeAudioPath(sessionId, path);
        co_await std::move(writing);
        logger().i(QStringLiteral("Updated session history with audio file path: %1").arg(path));
    } catch (...) {
        // A failed write takes the mark back, so a later block may ask for the update again. The
        // exception still goes on to the caller.
        if (self) sessionAudioPathRecorded_ = false;
        throw;
    }
}
