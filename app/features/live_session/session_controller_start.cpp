// Starting a live session: the guards, the other-device check, capture and transcription, the
// local row and the cloud document, and the undo of a start that fails on the way.
#include "features/live_session/session_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "core/prompts/known_session_types.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_start_progress.h"
#include "features/capture/ports.h"
#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"
#include "features/speech/ports.h"
#include "features/live_session/app_user_source_evidence.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "core/config/platform_init.h"
#include "ui/theme/toast_service.h"
#include "features/wearable/ports.h"
#include "runtime/json_variant.h"

#include <firebase/firestore.h>

#include <QMetaMethod>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

const QString kPausedSessionKey = QStringLiteral("paused_session_id");
const QString kSessionStateKey = QStringLiteral("session_state");

QString sourceValue(SessionController::TranscriptSource source) {
    return source == SessionController::TranscriptSource::omi ? QStringLiteral("omi") : QStringLiteral("microphone");
}

// A start that failed in a way the user was already told about; it ends the start quietly.
struct StartExit {};
// A start ended from outside while it waited: by a stop, a sign-out or another account.
struct StartAbandoned {};

}  // namespace

// The start in progress, as its stop or an account change sees it.
struct SessionController::StartTicket {
    bool cancelled = false;
    quint64 accountGeneration = 0;
    QString uid;
    bool documentStarted = false;
    // What the cancelling stop found to end.
    bool stopSawRow = false;
    bool stopSawDocument = false;
};

QString SessionController::resolveSessionType(const std::optional<QString> &requested) const {
    if (requested && !requested->trimmed().isEmpty()) return validatedSessionType(*requested);
    return QString::fromLatin1(kDefaultSessionType);
}

void SessionController::resetSessionHealth() {
    setupHealthMonitoring();
    SessionHealthTelemetry::beginSession();
    resetRecoveryState();
    setSessionHealthy(true);
    setSessionStatus(QStringLiteral("Starting..."));
    sessionStartTime_ = Clock::instance().now();
}

// A start (or resume) refused while a device self-test or an import owns the speech engines.
// Without the message catalogue (no screen yet) the title names what is running.
bool SessionController::refuseWhileEnginesBusy(const QString &logTag, bool includingImports) {
    const bool selfTest = services_.engines->deviceSelfTestRunning();
    const bool importing = !selfTest && includingImports && services_.engines->mediaImportRunning();
    if (!selfTest && !importing) return false;
    LocalizationManager *manager = LocalizationManager::current();
    const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
    if (selfTest) {
        logger().w(QStringLiteral("[%1] Blocked: Local AI device test owns resources").arg(logTag));
        ToastService::showWarning(manager ? texts.warning() : QStringLiteral("Device test in progress"),
                                  ToastService::described(texts.localAiDeviceTestBlocksSessionStart()));
    } else {
        logger().w(QStringLiteral("[%1] Blocked: media import owns the speech engines").arg(logTag));
        ToastService::showWarning(manager ? texts.warning() : QStringLiteral("Import in progress"),
                                  ToastService::described(texts.mediaImportBlocksSessionStart()));
    }
    return true;
}

QCoro::Task<void> SessionController::startSession(StartRequest request) {
    ++startCalls_;
    lastStartType_ = request.sessionType.value_or(QString());
    if (refuseWhileEnginesBusy(QStringLiteral("SessionStart"), true)) co_return;
    QPointer self(this);
    if (request.plannedSession) {
        // A plan never resumes or replaces a session: refused while one is busy or paused.
        const std::optional<QString> stored = PreferencesStore::instance().getString(kPausedSessionKey);
        const bool busy = lifecycle_.ownsCaptureEngines() || lifecycle_.isResuming() || (stored && !stored->isEmpty());
        if (busy) {
            LocalizationManager *manager = LocalizationManager::current();
            const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
            logger().w(QStringLiteral("Planned Session start blocked: a Session is already in progress"));
            ToastService::showWarning(manager ? texts.warning() : QStringLiteral("Session in progress"),
                                      ToastService::described(texts.plannedSessionStartBlocked()));
            co_return;
        }
        if (currentUid().isEmpty()) co_return;
        request.planned = true;
        request.plannedTitle = request.plannedSession->title;
    }
    // A stop still in its final phase would reset a session started now: wait for it first.
    while (stopFinished_ && !stopFinished_->isSet()) {
        auto pending = stopFinished_;
        logger().i(QStringLiteral("[SessionStart] Waiting for the previous stop to finish"));
        co_await *pending;
        if (!self) co_return;
    }
    QCoro::Task<void> running = runStart(std::move(request));
    co_await std::move(running);
}

// A stored pause found while no session flag is set. A pause of the signed-in user whose row and
// snapshot agree is restored as paused and resumed; any other is cleared (files kept) and the
// start goes on. Answers whether the start ends here.
QCoro::Task<bool> SessionController::handOverStoredPause(bool planned, std::shared_ptr<SessionStartAttempt> attempt) {
    QPointer self(this);
    const std::optional<QString> stored = PreferencesStore::instance().getString(kPausedSessionKey);
    if (planned || !stored || stored->isEmpty()) co_return false;
    bool valid = false;
    QString sessionType;
    bool isNumber = false;
    const qint64 localId = stored->toLongLong(&isNumber);
    if (!isNumber) {
        logger().w(QStringLiteral("[SessionStart] Stored paused session id is not a number: ") + *stored);
    } else if (auto *store = sessionStoreIfAny()) {
        std::optional<live_session::SessionRow> row;
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading = store->getSession(localId);
            row = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionStart] Could not read the paused session"), e);
        }
        if (!self) co_return true;
        const QString uid = currentUid();
        const auto snapshotText = PreferencesStore::instance().getString(kSessionStateKey);
        const bool snapshotOk = snapshotText && pauseSnapshotTotalPausedMs(snapshotText->toUtf8()).has_value();
        const bool rowOk = row && row->contains("user_id") && (*row)["user_id"].is_string() && !uid.isEmpty() &&
                           QString::fromStdString((*row)["user_id"].get<std::string>()) == uid;
        valid = rowOk && snapshotOk;
        if (row && row->contains("session_type") && (*row)["session_type"].is_string())
            sessionType = QString::fromStdString((*row)["session_type"].get<std::string>());
    }
    if (!valid) {
        logger().w(QStringLiteral("[SessionStart] Clearing a stored pause that cannot be resumed: ") + *stored);
        QCoro::Task<void> clearing = clearPauseState();
        co_await std::move(clearing);
        co_return false;
    }
    restorePaused(sessionType);
    if (attempt) attempt->cancel();  // the resume is not a start
    try {
        QCoro::Task<void> resuming = resumeSession(*stored);
        co_await std::move(resuming);
    } catch (const std::exception &e) {
        if (!self) co_return true;
        logger().w(QStringLiteral("[SessionStart] Resume of the stored pause failed"), e);
        showSessionSnackbar(false, QString::fromUtf8(e.what()), QStringLiteral("Error Resuming Session"));
    }
    co_return true;
}

QCoro::Task<bool> SessionController::checkOtherDevice() {
    QPointer self(this);
    const quint64 account = accountGeneration_;
    const QString uid = currentUid();
    auto *guard = services_.neighbours->activeSessionGuard();
    if (!guard) co_return true;
    QCoro::Task<std::optional<QVariantMap>> activeCheck = guard->checkForActiveSession();
    std::optional<QVariantMap> found = co_await std::move(activeCheck);
    if (!self) co_return false;
    if (!found || found->value(QStringLiteral("isStale")).toBool()) {
        try {
            QCoro::Task<std::optional<QVariantMap>> lockCheck = guard->checkForStartLock();
            found = co_await std::move(lockCheck);
        } catch (...) {
            found.reset();  // errors of the lock check are ignored
        }
        if (!self) co_return false;
    }
    if (!found || found->value(QStringLiteral("isStale")).toBool()) co_return true;
    QString device = found->value(QStringLiteral("deviceType")).toString();
    if (device.isEmpty()) device = QStringLiteral("Unknown Device");
    QCoro::Task<bool> asking = askSessionConflict(device);
    const bool endIt = co_await std::move(asking);
    if (!self) co_return false;
    // The answer was about the account that asked; another one's markers stay.
    if (account != accountGeneration_ || uid != currentUid()) co_return false;
    if (!endIt) co_return false;
    QCoro::Task<void> ending = forceEndRemoteSession(found->value(QStringLiteral("sessionId")).toString());
    co_await std::move(ending);
    co_return bool(self);
}

QString SessionController::sessionConflictDevice() const {
    return conflictQuestion_.deviceType();
}

void SessionController::answerSessionConflict(bool endItHere) {
    const std::shared_ptr<SessionConflictQuestion::Pending> question = conflictQuestion_.close(endItHere);
    if (!question) return;
    emit sessionConflictChanged();
    SessionConflictQuestion::resume(question);
}

QCoro::Task<bool> SessionController::askSessionConflict(QString deviceType) {
    // The dialog lives in the window; with none to answer, the question counts as closed.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SessionController::sessionConflictChanged))) {
        logger().w(QStringLiteral("[SessionStart] No window to ask about the session on ") + deviceType);
        co_return false;
    }
    if (conflictQuestion_.isOpen()) answerSessionConflict(false);  // an older question still open counts as declined
    conflictQuestion_.open(deviceType);
    QCoro::Task<bool> answering = conflictQuestion_.answered();
    emit sessionConflictChanged();
    co_return co_await std::move(answering);
}

QCoro::Task<void> SessionController::forceEndRemoteSession(QString sessionId) {
    QPointer self(this);
    logger().i(QStringLiteral("Clearing remote Session markers: ") + sessionId);
    try {
        const QString uid = currentUid();
        if (!uid.isEmpty()) {
            firebase::Map fields;
            for (const char *name : {"activeSessionId", "activeSessionDevice", "sessionLock"})
                fields.set(QString::fromLatin1(name), firebase::FieldValue::deleteField());
            QCoro::Task<void> clearing = accountDatabase().doc(QStringLiteral("users/") + uid).update(fields);
            co_await std::move(clearing);
            if (!self) co_return;
        }
        QCoro::Task<void> settling = Clock::instance().sleep(2s);
        co_await std::move(settling);
        if (!self) co_return;
        logger().i(QStringLiteral("Cleared remote Session markers"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error clearing remote Session markers"), e);
    }
}

QCoro::Task<void> SessionController::initializeSession(NewSessionRecord record) {
    QPointer self(this);
    try {
        try {
            QCoro::Task<void> inserting = sessionStore().startNewSession(std::move(record));
            QCoro::Task<void> limited = withTimeout(std::move(inserting), kSessionRowInsertLimit);
            co_await std::move(limited);
        } catch (const TimeoutError &) {
            logger().e(QStringLiteral("Timeout starting new session in history controller"));
            throw std::runtime_error("Database initialization timeout - please try again");
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error starting new session in history controller"), e);
            throw std::runtime_error(("Failed to create session history record: " + QString::fromUtf8(e.what())).toStdString());
        }
        if (!self) throw std::runtime_error("Session controller closed");
        sessionStartTime_ = Clock::instance().now();
        audioIssueCount_ = 0;
        setSessionStatus(QStringLiteral("Starting"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error initializing session"), e);
        throw std::runtime_error(("Failed to initialize session: " + QString::fromUtf8(e.what())).toStdString());
    }
}

QCoro::Task<void> SessionController::runStart(StartRequest request) {
    QPointer self(this);
    const StartRequest asked = request;  // what a retry from the GPU memory dialog starts again
    if (lifecycle_.ownsCaptureEngines()) {
        logger().w(QStringLiteral("Session start blocked: already active or initializing"));
        co_return;
    }
    moveLifecycle(&live_session::SessionLifecycle::beginStart);
    // A card left by a session that ended itself is about a session that is over now.
    services_.notices->dismissSessionEndedNotice();
    // A stop, a sign-out or another account ends this start at its next wait.
    const std::shared_ptr<StartTicket> ticket = std::make_shared<StartTicket>();
    ticket->accountGeneration = accountGeneration_;
    ticket->uid = currentUid();
    runningStart_ = ticket;

    bool uploadAdmission = false;
    try {
        QCoro::Task<bool> admission = services_.settings->uploadAdmission();
        uploadAdmission = co_await std::move(admission);
    } catch (...) {
        uploadAdmission = false;
    }
    if (!self) co_return;
    if (isStartAbandoned(*ticket)) {
        QCoro::Task<void> undoing = undoAbandonedStart(ticket, false);
        co_await std::move(undoing);
        co_return;
    }

    // On-device embedding gives its resources back before the speech engine and capture claim them.
    try {
        QCoro::Task<void> releasing = services_.attachments->releaseEmbeddingForCapture();
        co_await std::move(releasing);
    } catch (const std::exception &e) {
        // The release never blocks a start: capture goes on, the embedding admission still guards.
        logger().w(QStringLiteral("[SessionStart] Releasing on-device embedding failed"), e);
    }
    if (!self) co_return;
    if (isStartAbandoned(*ticket)) {
        QCoro::Task<void> undoing = undoAbandonedStart(ticket, false);
        co_await std::move(undoing);
        co_return;
    }

    // The start attempt, timed step by step; every way out of the start closes it (a no-op once it
    // succeeded or failed).
    const std::shared_ptr<SessionStartAttempt> attempt = SessionStartProgress::instance().begin(
        request.transcriptSource == TranscriptSource::omi ? SessionStartCaptureKind::omi : SessionStartCaptureKind::device);
    struct AttemptCloser {
        std::shared_ptr<SessionStartAttempt> attempt;
        ~AttemptCloser() { attempt->cancel(); }
    } closeAttempt{attempt};

    bool documentStarted = false;
    bool abandoned = false;
    bool useCloud = false;
    std::optional<QString> failure;
    std::optional<QString> evidenceToken;  // the source activity log armed for this start
    bool evidenceSuperseded = false;
    try {
        hasShownStorageWarning_ = false;
        bumpRecoveryGeneration(QStringLiteral("start session"), RecoveryLadderDisposition::clear);
        std::optional<QString> blockedCode;
        try {
            QCoro::Task<void> checking = services_.engines->requireSelectedAiReady();
            co_await std::move(checking);
        } catch (const LLMException &e) {
            blockedCode = e.code().value_or(QStringLiteral("unknown"));
        }
        if (!self) co_return;
        throwIfStartAbandoned(*ticket);
        if (blockedCode) {
            logger().w(QStringLiteral("[SessionStart] Blocked: selected AI not ready (code=%1)").arg(*blockedCode));
            throw StartExit{};
        }
        if (request.topicOrgId) request.localTopicId.reset();
        currentTopicLocalId_ = request.localTopicId;
        currentTopicFirestoreId_ = request.topicFirestoreId;

        QCoro::Task<bool> pauseCheck = handOverStoredPause(request.planned, attempt);
        const bool handedOver = co_await std::move(pauseCheck);
        if (!self) co_return;
        if (handedOver) throw StartExit{};  // the resume owns the session now
        throwIfStartAbandoned(*ticket);

        pauseStartTime_.reset();

        QCoro::Task<bool> deviceCheck = checkOtherDevice();
        const bool mayStart = co_await std::move(deviceCheck);
        if (!self) co_return;
        throwIfStartAbandoned(*ticket);
        if (!mayStart) throw StartExit{};

        const QString sessionType = resolveSessionType(request.sessionType);
        // The custom type goes with the session only on the base type it was chosen for.
        const auto [customId, customSnapshotMap] = SessionCustomTypeHelpers::resolveStartCustomSelection(
            request.customSessionTypeId,
            request.customSessionTypeSnapshot ? std::optional(request.customSessionTypeSnapshot->toJsonMap()) : std::nullopt,
            request.sessionType, sessionType);
        const std::optional<CustomSessionTypeSnapshot> customSnapshot =
            customSnapshotMap ? request.customSessionTypeSnapshot : std::nullopt;
        if ((request.customSessionTypeId || request.customSessionTypeSnapshot) && !customId && !customSnapshot)
            logger().w(QStringLiteral("[SessionStart] Dropping custom session type selection because requested base sessionType=%1 "
                                      "resolved to %2")
                           .arg(request.sessionType.value_or(QStringLiteral("none")), sessionType));
        logger().i(QStringLiteral("[SessionStart] Resolved sessionType=%1 requested=%2")
                       .arg(sessionType, request.sessionType.value_or(QStringLiteral("none"))));
        resetSessionHealth();
        audioIssueCount_ = 0;

        QPointer<capture::LiveCapture> audio;
        if (request.transcriptSource == TranscriptSource::microphone) {
            audio = &audioManager();
            if (audio->audioState() == capture::LiveCapture::AudioState::error) {
                logger().w(QStringLiteral("[SessionStart] Audio manager was in error state, resetting..."));
                audio->resetErrorState();
            }
        }

        const bool omiSource = request.transcriptSource == TranscriptSource::omi;
        if (omiSource) {
            // Omi sessions take their transcript from the wearable's documents in the cloud;
            // nothing is captured or transcribed here.
            if (!services_.settings->cloudSyncEnabled())
                throw std::runtime_error("Cloud sync is required for OMI sessions.");
            if (currentUid().isEmpty()) throw std::runtime_error("You must be signed in to start an OMI session.");
            if (wearable::omiLinkState() == std::optional<bool>(false))
                throw std::runtime_error("Link your OMI account in Settings before starting an OMI session.");
            logger().i(QStringLiteral("[SessionStart] Starting OMI-backed session."));
            if (QPointer<SpeechEngine> engine = services_.neighbours->speechEngine()) {
                QCoro::Task<void> clearing = engine->clearTranscriptBuffers();
                co_await std::move(clearing);
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
            }
        } else {
            // Provider selection.
            try {
                QCoro::Task<CloudProviderSelection> selecting = resolveCloudProviderSelection(QStringLiteral("SessionStart"));
                const CloudProviderSelection selection = co_await std::move(selecting);
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
                if (selection.aborted) throw StartExit{};
                useCloud = selection.useCloud;
                if (useCloud)
                    logger().i(QStringLiteral("[SessionStart] Using cloud STT provider: ") + selection.providerId.value_or(QString()));
                else if (sttProviders())
                    logger().i(QStringLiteral("[SessionStart] Using local STT engine, selected provider: ") +
                               selection.providerId.value_or(QStringLiteral("none")));
            } catch (const StartExit &) {
                throw;
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[SessionStart] Error checking cloud provider: ") + QString::fromUtf8(e.what()));
                useCloud = false;
            }

            {
                QCoro::Task<void> preparing = prepareDesktopSpeechDefault();
                co_await std::move(preparing);
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
            }
            QPointer<SpeechEngine> engine = &resolveEngine();
            {
                QCoro::Task<void> clearing = engine->clearTranscriptBuffers();
                co_await std::move(clearing);
                if (!self || !engine) co_return;
                throwIfStartAbandoned(*ticket);
            }

            // Room for the Whisper model before it loads: its missing files are sized, present ones are not.
            if (!useCloud) {
                const std::optional<live_session::WhisperModelFiles> whisper =
                    services_.engines->whisperModelFiles();
                if (whisper) {
                    QCoro::Task<bool> storage = checkModelStorage(*whisper);
                    const bool enough = co_await std::move(storage);
                    if (!self || !engine) co_return;
                    throwIfStartAbandoned(*ticket);
                    if (!enough) throw StartExit{};
                    logger().i(QStringLiteral("[SessionStart] Clearing transcript buffers for new session"));
                    QCoro::Task<void> clearing = engine->clearTranscriptBuffers();
                    co_await std::move(clearing);
                    if (!self || !engine) co_return;
                    throwIfStartAbandoned(*ticket);
                }
            } else {
                logger().i(QStringLiteral("[SessionStart] Skipping local model storage check (using cloud provider)"));
            }
            attempt->mark(SessionStartStep::sttInit);
            if (!useCloud) {
                logger().i(QStringLiteral("[SessionStart] Initializing local STT engine for speech recognition..."));
                QCoro::Task<bool> initializing = engine->initialize();
                const bool ok = co_await std::move(initializing);
                if (!self || !engine) co_return;
                throwIfStartAbandoned(*ticket);
                const QString message = engine->errorMessage();
                if (!ok) {
                    attempt->fail(QStringLiteral("StateError"));  // "stt_init_failed"
                    logger().e(QStringLiteral("[SessionStart] Local STT initialization failed."));
                    if (message.startsWith(QLatin1String(SpeechEngine::kModelUnavailablePrefix))) {
                        moveLifecycle(&live_session::SessionLifecycle::endStart);
                        ToastService::showError(QStringLiteral("Session Start Failed"),
                                                ToastService::described(QStringLiteral(
                                                    "The speech model could not be downloaded. Check the connection, or choose a "
                                                    "cloud provider in Settings → Speech & AI.")));
                        throw StartExit{};
                    }
                    if (message.startsWith(QLatin1String("INIT_FAILED:"))) {
                        moveLifecycle(&live_session::SessionLifecycle::endStart);
                        const EngineNotice notice = initFailedNotice(message);
                        ToastService::showError(notice.title, ToastService::described(notice.text));
                        throw StartExit{};
                    }
                    const bool vram = message.startsWith(QLatin1String("VRAM_INSUFFICIENT:"));
                    if (const std::optional<GpuMemoryFigures> figures = vram ? vramInsufficientFigures(message) : std::nullopt) {
                        moveLifecycle(&live_session::SessionLifecycle::endStart);
                        handleVramInsufficientError(*figures, asked, engine);
                        throw StartExit{};
                    }
                    if (!vram && (message.toLower().contains(QLatin1String("storage")) || message.toLower().contains(QLatin1String("space")))) {
                        moveLifecycle(&live_session::SessionLifecycle::endStart);
                        ToastService::Options options;
                        options.description = QStringLiteral("Unable to start Rozi due to insufficient storage. Please free up space and try again.");
                        ToastService::showError(QStringLiteral("Insufficient Storage Space"), std::move(options));
                        throw StartExit{};
                    }
                    // A GPU memory message whose amounts are no numbers, or any other failure, is a
                    // plain start failure.
                    throw std::runtime_error(("Failed to initialize local speech recognition: " + message).toStdString());
                }
                if (const std::optional<EngineNotice> notice = engineNoticeAfterInit(message))
                    ToastService::showWarning(notice->title, ToastService::described(notice->text));
            } else {
                logger().i(QStringLiteral("[SessionStart] Skipping local STT initialization (using cloud provider)"));
            }

            attempt->mark(SessionStartStep::captureStart);
            const bool recordingEnabled = services_.settings->recordingEnabled();
            wasRecordingEnabled_ = recordingEnabled;
            // Whisper labels: on the device, Whisper's words are booked against the recording so that
            // the speakers can be separated over them at finalize.
            const bool keepAudioCache = services_.settings->keepAudioCacheForStt();
            whisperTimingLedger_ = createWhisperTimingLedgerForSession(recordingEnabled, keepAudioCache, useCloud ? nullptr : engine.data());
            whisperLabelsExpected_ = !useCloud && engine && engine->kind() == SpeechEngineKind::whisper &&
                                     PlatformInit::isWhisperOfflineDiarizationSupported();
            audio->setWhisperTimingLedger(whisperTimingLedger_);
            const bool ephemeralCache =
                shouldUseEphemeralAudioCache(useCloud, keepAudioCache, engine && engine->kind() == SpeechEngineKind::nemotron,
                                             PlatformInit::isWhisperOfflineDiarizationSupported(),
                                             recordingEnabled, whisperTimingLedger_ && whisperTimingLedger_->enabled());
            const std::optional<QString> cachePath = ephemeralCache ? std::optional<QString>(capture::LiveCapture::buildEphemeralCachePath())
                                                                    : std::nullopt;
            currentSessionUsesEphemeralCache_ = ephemeralCache;
            logger().i(QStringLiteral("[SessionStart] Starting AudioManager (enableRecording: %1, ephemeralCache: %2)...")
                           .arg(recordingEnabled ? QStringLiteral("true") : QStringLiteral("false"),
                                ephemeralCache ? QStringLiteral("true") : QStringLiteral("false")));
            // The app user's voice: the plug-in logs which source was active while a Nemotron session
            // on the device runs with a cloud AI route.
            if (usesAppUserSourceEvidence() && !useCloud && engine && engine->kind() == SpeechEngineKind::nemotron) {
                evidenceToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
                const int generation = recoveryGeneration_;
                if (!sourceEvidenceRecorder_) sourceEvidenceRecorder_ = std::make_shared<AppUserSourceEvidenceRecorder>(*audio);
                const std::shared_ptr<AppUserSourceEvidenceRecorder> recorder = sourceEvidenceRecorder_;
                QCoro::Task<bool> arming = recorder->arm(*evidenceToken);
                (void)co_await std::move(arming);
                if (!self) co_return;
                if (recoveryGeneration_ != generation || !lifecycle_.isStarting()) {
                    QCoro::Task<std::optional<QByteArray>> dropping = recorder->take(evidenceToken);
                    (void)co_await std::move(dropping);
                    if (!self) co_return;
                    evidenceToken.reset();
                    evidenceSuperseded = recoveryGeneration_ != generation;
                    throwIfStartAbandoned(*ticket);
                    throw StartExit{};
                }
            }
            try {
                AudioStartOptions options;
                options.newSession = true;
                options.enableRecording = recordingEnabled;
                options.useCloudProvider = useCloud;
                options.enableEphemeralCache = ephemeralCache;
                options.ephemeralCachePath = cachePath;
                QCoro::Task<void> capturing = audio->start(recoveryGeneration_, options);
                co_await std::move(capturing);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[SessionStart] Generic error starting audio manager"), e);
                throw std::runtime_error(("Failed to start audio capture (Generic): " + QString::fromUtf8(e.what())).toStdString());
            }
            if (!self) co_return;
            throwIfStartAbandoned(*ticket);
            logger().i(QStringLiteral("[SessionStart] AudioManager started successfully."));
            attempt->mark(SessionStartStep::transcriptionStart);

            if (useCloud) {
                std::optional<QString> connectError;
                try {
                    auto *stt = sttProviders();
                    if (!stt->isConnected()) {
                        logger().i(QStringLiteral("[SessionStart] Connecting to cloud provider..."));
                        QCoro::Task<void> connecting = stt->connectProvider();
                        co_await std::move(connecting);
                        if (!self) co_return;
                        throwIfStartAbandoned(*ticket);
                        logger().i(QStringLiteral("[SessionStart] Cloud provider connected."));
                        stt->startMaxDurationTimer();
                    }
                    setupCloudProviderAudioStream();
                } catch (const std::exception &e) {
                    connectError = QString::fromUtf8(e.what());
                }
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
                if (connectError) {
                    logger().w(QStringLiteral("[SessionStart] Error connecting to cloud provider: ") + *connectError);
                    useCloud = false;
                    ToastService::Options options;
                    options.description = QStringLiteral("Cloud provider not available. Using on-device transcription instead.");
                    ToastService::showWarning(QStringLiteral("Using Local Transcription"), std::move(options));
                    logger().i(QStringLiteral("[SessionStart] Falling back to local speech recognition"));
                    QCoro::Task<bool> initializing = engine->initialize();
                    const bool ok = co_await std::move(initializing);
                    if (!self) co_return;
                    throwIfStartAbandoned(*ticket);
                    if (!ok) {
                        logger().e(QStringLiteral("[SessionStart] Local STT fallback initialization failed."));
                        throw std::runtime_error("Failed to initialize speech recognition");
                    }
                }
            }
            if (!useCloud) {
                logger().i(QStringLiteral("[SessionStart] Starting local STT transcription..."));
                QCoro::Task<void> transcribing = engine->startTranscription(audio.data(), std::nullopt, recoveryGeneration_);
                co_await std::move(transcribing);
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
                logger().i(QStringLiteral("[SessionStart] Local STT transcription started."));
            }
        }

        // Going active.
        logger().i(QStringLiteral("[SessionStart] Setting session to ACTIVE state."));
        attempt->mark(SessionStartStep::persistence);
        moveLifecycle(&live_session::SessionLifecycle::goLive);
        currentSessionType_ = sessionType;
        setCurrentCustomSessionType(customId, customSnapshot);
        setCurrentSessionContextSnapshot(request.sessionContextSnapshot);
        transcriptSource_ = request.transcriptSource;
        if (omiSource) {
            wasRecordingEnabled_ = false;
            currentSessionUsesEphemeralCache_ = false;
        }
        auto &tracker = sessionTracker();
        tracker.prepareSessionId(uploadAdmission);
        const QString cloudId = tracker.getSessionId();
        // The session's files, its context's and its topic's are read in while the start goes on.
        if (!cloudId.isEmpty()) {
            const std::optional<QString> referenceContextId =
                request.sessionContextSnapshot ? request.sessionContextSnapshot->referenceContextId() : std::nullopt;
            fireAndForget(services_.attachments->prepareLiveSession(cloudId, referenceContextId),
                          QStringLiteral("[SessionStart] Preparing the session's attachments failed"), FailureLogLevel::Warning);
        }

        std::optional<QString> plannedNotes;
        if (request.plannedSession) plannedNotes = plannedNotesDocument(request.plannedSession->notes);
        if (request.planned && request.plannedTitle && (currentUid().isEmpty() || currentUid() != ticket->uid))
            throw std::runtime_error("Account changed during planned session start");
        NewSessionRecord record;
        record.uploadAdmission = uploadAdmission;
        record.firestoreId = cloudId;
        record.sessionType = sessionType;
        record.customSessionTypeId = customId;
        record.customSessionTypeSnapshot = customSnapshot;
        record.sessionContextSnapshot = request.sessionContextSnapshot;
        record.title = request.plannedTitle;
        record.sessionNotes = plannedNotes;
        record.topicId = currentTopicLocalId_;
        record.topicFirestoreId = currentTopicFirestoreId_;
        record.topicOrgId = request.topicOrgId;
        record.transcriptSource = sourceValue(request.transcriptSource);
        logger().i(QStringLiteral("[SessionStart] Initializing session tracking (_initializeSession)..."));
        QCoro::Task<void> initializing = initializeSession(std::move(record));
        co_await std::move(initializing);
        if (!self) co_return;
        throwIfStartAbandoned(*ticket);
        logger().i(QStringLiteral("[SessionStart] Session tracking initialized."));
        writeLiveSessionMark(audio && audio->isRecordingToFile() ? audio->currentFilePath() : QString());

        std::optional<QString> topicKey = currentTopicFirestoreId_;
        if (!topicKey && currentTopicLocalId_) topicKey = QStringLiteral("local_") + QString::number(*currentTopicLocalId_);
        logger().i(QStringLiteral("[SessionStart] Calling SessionTracker.startSession with topicId: ") + topicKey.value_or(QStringLiteral("null")));
        documentStarted = true;
        ticket->documentStarted = true;
        QCoro::Task<void> documenting = tracker.startSession(sessionType, customId, customSnapshot, topicKey, request.plannedTitle,
                                                             plannedNotes, sourceValue(request.transcriptSource), request.sessionContextSnapshot);
        co_await std::move(documenting);
        if (!self) co_return;
        throwIfStartAbandoned(*ticket);
        tracker.setTranscriptCircuitEngineId(omiSource ? QStringLiteral("omi") : useCloud ? QStringLiteral("cloud") : QStringLiteral("whisper"));

        // A start from a calendar event stores the event's context before the transcript is wired.
        if (request.calendarEvent && calendarAttacher_ && calendarAttacherOwner_) {
            if (const std::optional<QString> persistenceId = currentSessionId()) {
                attempt->mark(SessionStartStep::calendarContext);
                QCoro::Task<void> attaching = calendarAttacher_->attachFromPreview(*request.calendarEvent, *persistenceId);
                co_await std::move(attaching);
                if (!self) co_return;
                throwIfStartAbandoned(*ticket);
            }
        }

        // The wearable's transcript is routed to this session once the binding names it.
        if (omiSource) {
            QCoro::Task<void> binding = activateOmiBinding(cloudId);
            co_await std::move(binding);
            if (!self) co_return;
            throwIfStartAbandoned(*ticket);
        }

        startTimers();
        logger().i(QStringLiteral("[SessionStart] Timers started."));
        sessionStartTime_ = Clock::instance().now();
        lastTranscriptUpdateTime_ = sessionStartTime_;
        audioIssueCount_ = 0;
        setSessionStatus(omiSource ? QStringLiteral("Waiting for OMI") : QStringLiteral("Recording"));
        logger().i(QStringLiteral("[SessionStart] Session is now ACTIVE."));
        if (const auto row = activeSessionMap()) {
            try {
                services_.followUps->createSessionStartedEvent(*row);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[Webhook] The session.created event could not be created"), e);
            }
        }

        attempt->mark(SessionStartStep::transcriptWiring);
        QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
        co_await std::move(teardown);
        if (!self) co_return;
        throwIfStartAbandoned(*ticket);
        if (omiSource) {
            QCoro::Task<void> wiring = setupOmiTranscriptSubscription(cloudId);
            co_await std::move(wiring);
            if (!self) co_return;
            throwIfStartAbandoned(*ticket);
        } else if (useCloud) {
            QCoro::Task<void> wiring = setupCloudProviderTranscription(recoveryGeneration_);
            co_await std::move(wiring);
            if (!self) co_return;
            throwIfStartAbandoned(*ticket);
        } else {
            bindLiveTranscriptPersistence();
            subscribeToEngineTranscript(QStringLiteral("start"));
        }

        analyticsSessionId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        analyticsSessionCompleted_ = false;
        if (auto *analytics = services_.followUps->analytics())
            analytics->sessionStarted(*analyticsSessionId_, customId ? QStringLiteral("custom") : sessionType,
                                      sourceValue(request.transcriptSource), topicKey.has_value(), false);

        moveLifecycle(&live_session::SessionLifecycle::endStart);
        // Only a start that still captures counts as a success; otherwise the attempt is closed
        // unreported on the way out.
        const bool captureRunning = audio && audio->audioState() == capture::LiveCapture::AudioState::running;
        if (lifecycle_.isActive() && (captureRunning || omiSource))
            attempt->succeed();
        else
            logger().w(QStringLiteral("[SessionStart] Capture is no longer running at the end of the start"));
        liveActivitySessionStarted();
        // The plan is used up only by a session that really started, for the account that started it.
        if (request.plannedSession && lifecycle_.isActive() && (captureRunning || omiSource)) {
            QCoro::Task<void> consuming = services_.followUps->consumePlannedSession(*request.plannedSession, currentUid(), ticket->uid);
            co_await std::move(consuming);
            if (!self) co_return;
        }
    } catch (const StartExit &) {
        if (!self) co_return;
        if (runningStart_ == ticket) runningStart_.reset();
        // An evidence arming overtaken by a newer operation leaves the flag to that operation.
        if (evidenceSuperseded) co_return;
        moveLifecycle(&live_session::SessionLifecycle::endStart);
        co_return;
    } catch (const StartAbandoned &) {
        abandoned = true;
    } catch (const std::exception &e) {
        // A wait that failed because the start was ended meanwhile (capture superseded by the
        // stop, say) is the abandonment, not a failure to report.
        if (self && isStartAbandoned(*ticket)) {
            abandoned = true;
        } else {
            failure = QString::fromUtf8(e.what());
            attempt->fail(e);
            logger().e(QStringLiteral("[SessionStart] CRITICAL FAILURE starting session"), e);
        }
    }
    if (!self) co_return;
    // A start that did not become a session drops the log armed for it.
    if ((abandoned || failure) && evidenceToken && sourceEvidenceRecorder_) {
        QCoro::Task<std::optional<QByteArray>> dropping = sourceEvidenceRecorder_->take(evidenceToken);
        (void)co_await std::move(dropping);
        if (!self) co_return;
    }
    if (abandoned) {
        QCoro::Task<void> undoing = undoAbandonedStart(ticket, documentStarted);
        co_await std::move(undoing);
        co_return;
    }
    if (runningStart_ == ticket) runningStart_.reset();
    if (failure) {
        const QString text = *failure;
        QCoro::Task<void> cleaning = cleanupFailedStart(documentStarted);
        co_await std::move(cleaning);
        if (!self) co_return;
        if (isStorageRelatedError(text)) {
            ToastService::Options options;
            options.description = QStringLiteral("Unable to start Rozi due to insufficient storage. Please free up space and try again.");
            ToastService::showError(QStringLiteral("Insufficient Storage Space"), std::move(options));
        } else {
            ToastService::Options options;
            options.description = QStringLiteral("Unable to start recording. Please try again.");
            ToastService::showError(QStringLiteral("Session Start Failed"), std::move(options));
        }
        moveLifecycle(&live_session::SessionLifecycle::endStart);
    }
}

void SessionController::cancelRunningStart(const QString &why) {
    if (!runningStart_ || runningStart_->cancelled) return;
    logger().i(QStringLiteral("[SessionStart] Start in progress cancelled: ") + why);
    runningStart_->cancelled = true;
    runningStart_->stopSawRow = activeSessionMap().has_value();
    runningStart_->stopSawDocument = runningStart_->documentStarted;
}

bool SessionController::isStartAbandoned(const StartTicket &ticket) const {
    return ticket.cancelled || ticket.accountGeneration != accountGeneration_ || ticket.uid != currentUid();
}

void SessionController::throwIfStartAbandoned(const StartTicket &ticket) const {
    if (isStartAbandoned(ticket)) throw StartAbandoned{};
}

// Ends a start that was abandoned while it waited. A stop that cancelled it finishes first and ends
// what it found; the start then stops what it brought up after that (capture, engine, provider),
// and a row or cloud session it opened while the stop ran is closed as a failed start's would be.
// After an account change nothing is written for the account that is gone.
QCoro::Task<void> SessionController::undoAbandonedStart(std::shared_ptr<StartTicket> ticket, bool documentStarted) {
    QPointer self(this);
    const bool accountChanged = ticket->accountGeneration != accountGeneration_ || ticket->uid != currentUid();
    logger().w(accountChanged ? QStringLiteral("[SessionStart] Start abandoned: the account changed while it waited")
                              : QStringLiteral("[SessionStart] Start abandoned: the session was stopped while it started"));
    while (stopFinished_ && !stopFinished_->isSet()) {
        auto pending = stopFinished_;
        co_await *pending;
        if (!self) co_return;
    }
    if (runningStart_ != ticket) co_return;  // a newer start owns capture and engine now
    runningStart_.reset();
    clearLiveSessionMark();
    cancelDurationTimer();
    if (!accountChanged) {
        if (!ticket->stopSawRow) {
            if (const auto row = activeSessionMap()) markRowInactive(*row);
        }
        if (documentStarted && !ticket->stopSawDocument) {
            if (auto *tracker = sessionTrackerIfAny()) {
                QCoro::Task<void> ending = tracker->endSession();
                co_await std::move(ending);
                if (!self) co_return;
            }
        }
    }
    QCoro::Task<void> stopping = stopCaptureForSignOut();
    co_await std::move(stopping);
    if (!self) co_return;
    if (runningStart_ || lifecycle_.isActive() || lifecycle_.isStopping()) co_return;
    moveLifecycle(&live_session::SessionLifecycle::settleIdle);
    setCurrentCustomSessionType(std::nullopt, std::nullopt);
    setCurrentSessionContextSnapshot(std::nullopt);
    if (!accountChanged) setSessionStatus(QStringLiteral("Ready"));
}

void SessionController::markRowInactive(const live_session::SessionRow &row) {
    std::optional<qint64> localId;
    std::optional<QString> cloudId;
    if (row.contains("id") && row["id"].is_number_integer()) localId = row["id"].get<qint64>();
    if (row.contains("firestore_id") && row["firestore_id"].is_string()) cloudId = QString::fromStdString(row["firestore_id"].get<std::string>());
    if (auto *store = sessionStoreIfAny()) store->markSessionInactive(cloudId, localId);
}

// Undoes what a failed start did. The row and the cloud document stay, but the cloud session it
// opened is ended (marker and lock cleared) and the row no longer counts as active, so no phantom
// session is left behind.
QCoro::Task<void> SessionController::cleanupFailedStart(bool sessionDocumentStarted) {
    QPointer self(this);
    bumpRecoveryGeneration(QStringLiteral("failed start cleanup"), RecoveryLadderDisposition::clear);
    clearLiveSessionMark();
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    cancelDurationTimer();
    ++omiTranscriptGeneration_;
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return;
    disconnect(cloudAudioSubscription_);
    cloudStream_.reset();
    setEndSessionStep(QString());
    moveLifecycle(&live_session::SessionLifecycle::settleIdle);
    setSessionHealthy(false);
    setSessionStatus(QStringLiteral("Ready"));
    currentTopicLocalId_.reset();
    currentTopicFirestoreId_.reset();
    sessionStartTime_.reset();
    pauseStartTime_.reset();
    totalPausedDuration_ = std::chrono::milliseconds(0);
    audioIssueCount_ = 0;
    liveActivityMeetingId_.reset();
    currentSessionType_.reset();
    setCurrentCustomSessionType(std::nullopt, std::nullopt);
    setCurrentSessionContextSnapshot(std::nullopt);

    if (auto *stt = sttProviders(); stt && stt->isConnected()) {
        try {
            QCoro::Task<void> disconnecting = stt->disconnectProvider();
            co_await std::move(disconnecting);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Error disconnecting cloud provider during cleanup"), e);
        }
        if (!self) co_return;
    }
    if (QPointer<capture::LiveCapture> audio = audioManagerIfAny()) {
        // The speech-to-text cache of a start that never became a session holds nothing to keep.
        const std::optional<QString> cachePath = currentSessionUsesEphemeralCache_ ? audio->ephemeralCachePath() : std::nullopt;
        try {
            QCoro::Task<void> stopping = audio->stop();
            co_await std::move(stopping);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error stopping audio during cleanup: ") + QString::fromUtf8(e.what()));
        }
        if (!self) co_return;
        if (audio && cachePath && !cachePath->isEmpty()) audio->deleteEphemeralAudioCacheFile(*cachePath);
    }
    currentSessionUsesEphemeralCache_ = false;
    if (QPointer<SpeechEngine> engine = resolvedEngine_) {
        try {
            QCoro::Task<void> stopping = engine->stop();
            co_await std::move(stopping);
            if (engine) {
                QCoro::Task<void> clearing = engine->clearTranscriptBuffers();
                co_await std::move(clearing);
            }
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error stopping whisper during cleanup: ") + QString::fromUtf8(e.what()));
        }
        if (!self) co_return;
    }
    if (row) markRowInactive(*row);
    if (auto *tracker = sessionTrackerIfAny()) {
        if (sessionDocumentStarted) {
            QCoro::Task<void> ending = tracker->endSession();
            co_await std::move(ending);
            if (!self) co_return;
        }
        try {
            QCoro::Task<void> resetting = tracker->resetUserData();
            co_await std::move(resetting);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error resetting session tracker during cleanup: ") + QString::fromUtf8(e.what()));
        }
        if (!self) co_return;
    }
    logger().i(QStringLiteral("Failed session start cleanup completed"));
}

// ---- the managed default speech engine

QCoro::Task<void> SessionController::prepareDesktopSpeechDefault() {
    live_session::SpeechDefault *defaults = speechDefault();
    if (!defaults) co_return;
    QCoro::Task<void> preparing = defaults->prepareSessionStart();
    co_await std::move(preparing);
}

SpeechEngine &SessionController::resolveEngine() {
    resolvedEngine_.clear();
    live_session::SpeechDefault *defaults = speechDefault();
    sessionManagedDefault_ = defaults && defaults->managedDefault();
    sessionEnglishGuard_ = defaults && defaults->englishGuard();
    // Only Whisper runs on this build's gates; the English guard keeps it so for a managed
    // English-only default and another meeting language.
    if (sessionEnglishGuard_)
        logger().i(QStringLiteral("[SessionController] Managed English-only engine held back for this session; using Whisper"));
    return speechEngine();
}

// ---- provider selection

QCoro::Task<SessionController::CloudProviderSelection> SessionController::resolveCloudProviderSelection(QString logTag) {
    live_session::SttProviders *stt = sttProviders();
    if (!stt) {
        logger().i(QStringLiteral("[%1] STTProviderManager not registered, using local speech recognition").arg(logTag));
        co_return CloudProviderSelection{};
    }
    const QString id = stt->selectedProviderId();
    if (id.isEmpty()) co_return CloudProviderSelection{};
    if (live_session::isLocalProvider(id)) co_return CloudProviderSelection{false, false, id};
    QCoro::Task<bool> preflight = abortIfCloudProviderMisconfigured(logTag, id);
    const bool refused = co_await std::move(preflight);
    co_return CloudProviderSelection{refused, !refused, id};
}

QCoro::Task<bool> SessionController::abortIfCloudProviderMisconfigured(QString logTag, QString providerId) {
    QPointer self(this);
    live_session::SttProviders *stt = sttProviders();
    if (!stt || providerId.isEmpty()) co_return false;
    QCoro::Task<bool> asking = stt->providerHasApiKey(providerId);
    const bool hasKey = co_await std::move(asking);
    if (!self) co_return true;
    logger().i(QStringLiteral("[%1] Preflight API key check for %2 - hasKey: %3")
                   .arg(logTag, providerId, hasKey ? QStringLiteral("true") : QStringLiteral("false")));
    if (hasKey) co_return false;
    logger().e(QStringLiteral("[%1] No API key for cloud STT provider %2").arg(logTag, providerId));
    moveLifecycle(&live_session::SessionLifecycle::endStart);
    showSessionSnackbar(false, QStringLiteral("Please configure an API key for your speech recognition provider in Settings."),
                        QStringLiteral("Configuration Required"));
    co_return true;
}

// ---- analytics

void SessionController::logRoziSessionCompleted(std::chrono::milliseconds duration, const std::optional<QString> &stopReason) {
    if (analyticsSessionCompleted_ || !analyticsSessionId_) return;
    analyticsSessionCompleted_ = true;
    if (auto *analytics = services_.followUps->analytics())
        analytics->sessionCompleted(*analyticsSessionId_, roziSessionDurationBucket(duration), roziSessionCompletionClass(stopReason));
}

bool SessionController::usesAppUserSourceEvidence() const {
    if (!PlatformInit::isMacOS()) return false;
    const QString route = services_.settings->selectedAiProvider();
    return route == QLatin1String("portkey") || route == QLatin1String("vertex");
}
