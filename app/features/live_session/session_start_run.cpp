// One start of the live session: the guards, capture and transcription, the local row and the
// cloud document, and the undo of a start that fails or is abandoned on the way.
#include "features/live_session/session_start_run.h"

#include "core/ai/llm_exception.h"
#include "core/config/platform_init.h"
#include "core/models/planned_session.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_start_progress.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/capture/ports.h"
#include "features/live_session/app_user_source_evidence.h"
#include "features/speech/ports.h"
#include "features/wearable/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QUuid>

#include <stdexcept>

namespace {

using Source = SessionControllerRules::TranscriptSource;

// The row, the cloud document and the analytics event all take their source name from here, so the
// three agree. Any source other than omi is written as "microphone".
QString sourceValue(Source source) {
    return source == Source::omi ? QStringLiteral("omi") : QStringLiteral("microphone");
}

// A start that failed in a way the user was already told about; it ends the start quietly.
struct StartExit {};
// A start ended from outside while it waited: by a stop, a sign-out or another account.
struct StartAbandoned {};
// The session (or the engine the start waited on) went away while the start waited: nothing is
// left to touch, the start just ends.
struct StartDropped {};

// Shared by the two places that recognise a storage problem: an engine that fails to initialize
// with a storage message, and the general failure report at the end of a start.
void showInsufficientStorage() {
    ToastService::Options options;
    options.description = QStringLiteral("Unable to start Rozi due to insufficient storage. Please free up space and try again.");
    ToastService::showError(QStringLiteral("Insufficient Storage Space"), std::move(options));
}

}  // namespace

// asked_ is a second copy of the request taken before the run changes anything. request_ may lose
// its local topic id on the way, while asked_ stays as the caller gave it and is what a GPU memory
// retry is offered with.
SessionStartRun::SessionStartRun(Ports ports, live_session::Services services, StartRequest request)
    : ports_(std::move(ports)), services_(std::move(services)), request_(std::move(request)), asked_(request_) {
    if (!ports_.session || !ports_.transcription || !ports_.records)
        throw std::invalid_argument("SessionStartRun needs its session, transcription and records");
    if (!services_.neighbours || !services_.settings || !services_.engines || !services_.attachments || !services_.followUps ||
        !services_.notices)
        throw std::invalid_argument("SessionStartRun needs the live session's services");
}

// Called from outside while the start waits; it stops nothing itself. The flag is noticed at the
// next ensureCurrent, which throws StartAbandoned.
void SessionStartRun::cancel(const QString &why, bool rowExists) {
    // Only the first call counts. A second one would overwrite what the first stop saw, and
    // undoAbandoned relies on those two values to tell what is left to close.
    if (cancelled_) return;
    logger().i(QStringLiteral("[SessionStart] Start in progress cancelled: ") + why);
    cancelled_ = true;
    stopSawRow_ = rowExists;
    // A copy, not a reference to the live flag: documentStarted_ may still turn true after this
    // point, and that difference shows that the document was opened too late for the stop to have
    // seen it.
    stopSawDocument_ = documentStarted_;
}

// Compares the account noted in claim with the one signed in now. A change in either the
// generation or the uid is enough, even when nobody called cancel.
bool SessionStartRun::isAbandoned() const {
    const auto &session = *ports_.session;
    return cancelled_ || accountGeneration_ != session.accountGeneration() || uid_ != session.currentUid();
}

void SessionStartRun::ensureAlive() const {
    if (!ports_.session->alive()) throw StartDropped{};
}

// Run after a wait, before its result is used. Liveness is tested first because isAbandoned reads
// the session, and because a session that is gone must end the start without any undo.
void SessionStartRun::ensureCurrent() const {
    ensureAlive();
    if (isAbandoned()) throw StartAbandoned{};
}

// For steps that go on to use engine_ after a wait. An engine pointer that has become null ends
// the start as dropped, so the line after the check may dereference it.
void SessionStartRun::ensureCurrentWithEngine() const {
    ensureAlive();
    if (!engine_) throw StartDropped{};
    if (isAbandoned()) throw StartAbandoned{};
}

// Drives the whole start and turns each way a step can end into its own exit. Steps signal by
// throwing: StartDropped leaves at once, StartExit ends quietly, StartAbandoned is undone, and a
// std::exception is reported to the user unless the start was abandoned meanwhile.
QCoro::Task<void> SessionStartRun::run() {
    // Holds the object for the life of the coroutine. The session may release its reference during
    // a wait, and without this one the members could be destroyed under a suspended step.
    const std::shared_ptr<SessionStartRun> keep = shared_from_this();
    if (!claim()) co_return;
    // C++ does not allow co_await inside a catch handler, so the handlers only note the outcome
    // here and the asynchronous undo or report runs after the try block.
    bool abandoned = false;
    std::optional<QString> failure;
    try {
        QCoro::Task<void> admitting = admitUpload();
        co_await std::move(admitting);
        QCoro::Task<void> releasing = releaseEmbedding();
        co_await std::move(releasing);
    } catch (const StartDropped &) {
        co_return;
    } catch (const StartAbandoned &) {
        abandoned = true;
    }
    // At this point neither the timed attempt nor an evidence token exists, so the undo is all
    // that is needed.
    if (abandoned) {
        QCoro::Task<void> undoing = undoAbandoned();
        co_await std::move(undoing);
        co_return;
    }

    // The start attempt, timed step by step; every way out of the start closes it (a no-op once it
    // succeeded or failed).
    attempt_ = SessionStartProgress::instance().begin(request_.transcriptSource == Source::omi
                                                          ? SessionStartCaptureKind::omi
                                                          : SessionStartCaptureKind::device);
    // A local in the coroutine frame, so its destructor runs on each co_return below as well as at
    // the normal end. That spares every exit its own cancel call.
    struct AttemptCloser {
        std::shared_ptr<SessionStartAttempt> attempt;
        ~AttemptCloser() { attempt->cancel(); }
    } closeAttempt{attempt_};

    try {
        QCoro::Task<void> bringing = bringUp();
        co_await std::move(bringing);
    } catch (const StartDropped &) {
        co_return;
    } catch (const StartExit &) {
        // Exits that already showed their message come here. The start gives up its registration
        // before the starting phase ends. Some engine failures have called endStart before
        // throwing, so for them the call below is a second one.
        if (!ports_.session->alive()) co_return;
        ports_.session->releaseRunningStart(this);
        // An evidence arming overtaken by a newer operation leaves the flag to that operation.
        if (evidenceSuperseded_) co_return;
        ports_.session->endStart();
        co_return;
    } catch (const StartAbandoned &) {
        abandoned = true;
    } catch (const std::exception &e) {
        // A wait that failed because the start was ended meanwhile (capture superseded by the
        // stop, say) is the abandonment, not a failure to report.
        if (ports_.session->alive() && isAbandoned()) {
            abandoned = true;
        } else {
            failure = QString::fromUtf8(e.what());
            attempt_->fail(e);
            logger().e(QStringLiteral("[SessionStart] CRITICAL FAILURE starting session"), e);
        }
    }
    if (!ports_.session->alive()) co_return;
    // The evidence log goes before either the undo or the report. This call stands outside the
    // main try, so it needs its own handler for a session that vanishes during the wait.
    if (abandoned || failure) {
        try {
            QCoro::Task<void> dropping = dropArmedEvidence();
            co_await std::move(dropping);
        } catch (const StartDropped &) {
            co_return;
        }
    }
    // The start is still registered here on purpose: undoAbandoned asks isRunningStart(this) to
    // find out whether a newer start has taken over. Releasing it earlier would make that check
    // fail and skip the rest of the undo.
    if (abandoned) {
        QCoro::Task<void> undoing = undoAbandoned();
        co_await std::move(undoing);
        co_return;
    }
    ports_.session->releaseRunningStart(this);
    if (!failure) co_return;
    QCoro::Task<void> reporting = reportFailure(*failure);
    co_await std::move(reporting);
}

// Refused while capture is owned; otherwise the session is starting, for the account signed in now.
bool SessionStartRun::claim() {
    // The ownership check precedes any change, so a refused start leaves the session as it was and
    // run returns with nothing to undo.
    auto &session = *ports_.session;
    if (session.ownsCaptureEngines()) {
        logger().w(QStringLiteral("Session start blocked: already active or initializing"));
        return false;
    }
    session.beginStart();
    // A card left by a session that ended itself is about a session that is over now.
    services_.notices->dismissSessionEndedNotice();
    // A stop, a sign-out or another account ends this start at its next wait.
    accountGeneration_ = session.accountGeneration();
    // The account is noted before the start is registered and before the first wait. Later
    // comparisons in isAbandoned and undoAbandoned measure against these two values.
    uid_ = session.currentUid();
    session.adoptRunningStart(shared_from_this());
    return true;
}

// Asks once whether this session may be uploaded. The answer is kept and goes both to the tracker
// when it prepares the session id and to the local row, so the two work from the same decision.
QCoro::Task<void> SessionStartRun::admitUpload() {
    try {
        QCoro::Task<bool> admission = services_.settings->uploadAdmission();
        uploadAdmission_ = co_await std::move(admission);
    } catch (...) {
        // A failed check counts as no admission; the start itself goes on.
        uploadAdmission_ = false;
    }
    // Must stay outside the try: the catch-all above would swallow StartAbandoned and let an ended
    // start continue.
    ensureCurrent();
}

// On-device embedding gives its resources back before the speech engine and capture claim them.
QCoro::Task<void> SessionStartRun::releaseEmbedding() {
    try {
        QCoro::Task<void> releasing = services_.attachments->releaseEmbeddingForCapture();
        co_await std::move(releasing);
    } catch (const std::exception &e) {
        // The release never blocks a start: capture goes on, the embedding admission still guards.
        logger().w(QStringLiteral("[SessionStart] Releasing on-device embedding failed"), e);
    }
    ensureCurrent();
}

// The steps in their required order. Guards run before anything is claimed. goLive yields the
// cloud id that the row, the document and the Omi binding use; the row exists before the calendar
// context and the started event look for it. A step that cannot continue throws, so nothing after
// it runs.
QCoro::Task<void> SessionStartRun::bringUp() {
    QCoro::Task<void> checking = checkSelectedAi();
    co_await std::move(checking);
    QCoro::Task<void> guarding = checkPauseAndOtherDevice();
    co_await std::move(guarding);
    resolveSessionChoice();
    omiSource_ = request_.transcriptSource == Source::omi;
    // audio_ is set for microphone sessions only. It stays null for Omi, which is why later steps
    // test it before asking about recording or capture state.
    if (request_.transcriptSource == Source::microphone) {
        audio_ = &ports_.transcription->audioManager();
        if (audio_->audioState() == capture::LiveCapture::AudioState::error) {
            logger().w(QStringLiteral("[SessionStart] Audio manager was in error state, resetting..."));
            audio_->resetErrorState();
        }
    }
    if (omiSource_) {
        QCoro::Task<void> preparing = prepareOmiSource();
        co_await std::move(preparing);
    } else {
        QCoro::Task<void> choosing = chooseTranscription();
        co_await std::move(choosing);
        QCoro::Task<void> preparing = prepareEngine();
        co_await std::move(preparing);
        QCoro::Task<void> room = checkModelRoom();
        co_await std::move(room);
        QCoro::Task<void> initializing = initializeLocalEngine();
        co_await std::move(initializing);
        QCoro::Task<void> capturing = startCapture();
        co_await std::move(capturing);
        QCoro::Task<void> connecting = connectCloudOrFallBack();
        co_await std::move(connecting);
        QCoro::Task<void> transcribing = startLocalTranscription();
        co_await std::move(transcribing);
    }
    goLive();
    QCoro::Task<void> recording = recordSession();
    co_await std::move(recording);
    QCoro::Task<void> documenting = openCloudDocument();
    co_await std::move(documenting);
    QCoro::Task<void> attaching = attachCalendarEvent();
    co_await std::move(attaching);
    announceStarted();
    QCoro::Task<void> wiring = wireTranscript();
    co_await std::move(wiring);
    QCoro::Task<void> finishing = finishStart();
    co_await std::move(finishing);
}

QCoro::Task<void> SessionStartRun::checkSelectedAi() {
    ports_.session->prepareForStart();
    std::optional<QString> blockedCode;
    try {
        QCoro::Task<void> checking = services_.engines->requireSelectedAiReady();
        co_await std::move(checking);
    } catch (const LLMException &e) {
        // Only an LLMException is treated as "not ready", and one without a code is logged as
        // "unknown". Any other exception passes through and becomes an ordinary start failure in
        // run.
        blockedCode = e.code().value_or(QStringLiteral("unknown"));
    }
    // Checked before the block is acted on, so a start that was stopped during the wait is undone
    // as abandoned even if the AI was not ready either.
    ensureCurrent();
    if (blockedCode) {
        logger().w(QStringLiteral("[SessionStart] Blocked: selected AI not ready (code=%1)").arg(*blockedCode));
        throw StartExit{};
    }
}

// A stored pause is resumed instead; a session live on another device is asked about.
QCoro::Task<void> SessionStartRun::checkPauseAndOtherDevice() {
    auto &session = *ports_.session;
    // An organisation topic rules out a local one, so the local id is dropped before the session
    // learns its topic. Only request_ changes; asked_ keeps the id.
    if (request_.topicOrgId) request_.localTopicId.reset();
    session.setTopic(request_.localTopicId, request_.topicFirestoreId);

    QCoro::Task<bool> pauseCheck = session.handOverStoredPause(request_.planned, attempt_);
    const bool handedOver = co_await std::move(pauseCheck);
    // Liveness alone is checked first. After a handover the start must leave through StartExit; a
    // full ensureCurrent here could send it into undoAbandoned although the resume owns the
    // session.
    ensureAlive();
    if (handedOver) throw StartExit{};  // the resume owns the session now
    ensureCurrent();

    // Reached only when no stored pause was handed over, so the remembered pause start does not
    // belong to the session that begins now.
    session.forgetPauseStart();

    QCoro::Task<bool> deviceCheck = ports_.records->checkOtherDevice();
    const bool mayStart = co_await std::move(deviceCheck);
    ensureCurrent();
    if (!mayStart) throw StartExit{};
}

// Settles the base type first, then decides whether the custom type may go with it. Both results
// are members, because the live state, the row and the cloud document are each given the same
// choice later.
void SessionStartRun::resolveSessionChoice() {
    sessionType_ = ports_.session->resolveSessionType(request_.sessionType);
    // The custom type goes with the session only on the base type it was chosen for.
    const auto [customId, customSnapshotMap] = SessionCustomTypeHelpers::resolveStartCustomSelection(
        request_.customSessionTypeId,
        request_.customSessionTypeSnapshot ? std::optional(request_.customSessionTypeSnapshot->toJsonMap()) : std::nullopt,
        request_.sessionType, sessionType_);
    customId_ = customId;
    // The helper works on the JSON form, but its returned map only answers whether the snapshot
    // survives. What is kept is the typed snapshot from the request.
    customSnapshot_ = customSnapshotMap ? request_.customSessionTypeSnapshot : std::nullopt;
    // Warns only when a custom choice was made and nothing of it is left; a start without one
    // passes silently.
    if ((request_.customSessionTypeId || request_.customSessionTypeSnapshot) && !customId_ && !customSnapshot_)
        logger().w(QStringLiteral("[SessionStart] Dropping custom session type selection because requested base sessionType=%1 "
                                  "resolved to %2")
                       .arg(request_.sessionType.value_or(QStringLiteral("none")), sessionType_));
    logger().i(QStringLiteral("[SessionStart] Resolved sessionType=%1 requested=%2")
                   .arg(sessionType_, request_.sessionType.value_or(QStringLiteral("none"))));
    ports_.session->resetHealthForStart();
}

// Omi sessions take their transcript from the wearable's documents in the cloud; nothing is
// captured or transcribed here.
QCoro::Task<void> SessionStartRun::prepareOmiSource() {
    // The preconditions throw ordinary runtime errors, so an unmet one ends in reportFailure with
    // its clean-up, not in a quiet exit.
    if (!services_.settings->cloudSyncEnabled()) throw std::runtime_error("Cloud sync is required for OMI sessions.");
    if (ports_.session->currentUid().isEmpty()) throw std::runtime_error("You must be signed in to start an OMI session.");
    // Only a definite "not linked" blocks the start. When the link state is unknown the optional
    // is empty, the comparison is false, and the start goes on.
    if (wearable::omiLinkState() == std::optional<bool>(false))
        throw std::runtime_error("Link your OMI account in Settings before starting an OMI session.");
    logger().i(QStringLiteral("[SessionStart] Starting OMI-backed session."));
    // The engine is not needed for an Omi session and may be absent. If there is one, its buffered
    // text is cleared; engine_ stays null because this is a separate local pointer.
    if (QPointer<SpeechEngine> engine = services_.neighbours->speechEngine()) {
        QCoro::Task<void> clearing = engine->clearTranscriptBuffers();
        co_await std::move(clearing);
        ensureCurrent();
    }
}

// Decides between cloud and on-device speech for the steps that follow, by setting useCloud_. An
// aborted selection ends the start, while a selection that fails with an error falls back to the
// device.
QCoro::Task<void> SessionStartRun::chooseTranscription() {
    try {
        using Selection = live_session::StartRunTranscription::CloudProviderSelection;
        QCoro::Task<Selection> selecting = ports_.transcription->resolveCloudProviderSelection(QStringLiteral("SessionStart"));
        const Selection selection = co_await std::move(selecting);
        // This check may stand inside the try: StartAbandoned and StartDropped do not derive from
        // std::exception, so the handler below cannot mistake them for a provider error.
        ensureCurrent();
        if (selection.aborted) throw StartExit{};
        useCloud_ = selection.useCloud;
        if (useCloud_)
            logger().i(QStringLiteral("[SessionStart] Using cloud STT provider: ") + selection.providerId.value_or(QString()));
        else if (ports_.transcription->sttProviders())
            logger().i(QStringLiteral("[SessionStart] Using local STT engine, selected provider: ") +
                       selection.providerId.value_or(QStringLiteral("none")));
    } catch (const StartExit &) {
        throw;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SessionStart] Error checking cloud provider: ") + QString::fromUtf8(e.what()));
        useCloud_ = false;
    }
}

QCoro::Task<void> SessionStartRun::prepareEngine() {
    QCoro::Task<void> preparing = ports_.transcription->prepareSpeechDefault();
    co_await std::move(preparing);
    ensureCurrent();
    // Resolved only after the speech default has been prepared, as that wait comes before the
    // choice of engine. The engine is resolved even for a cloud session, since
    // connectCloudOrFallBack may need it.
    engine_ = &ports_.transcription->resolveEngine();
    QCoro::Task<void> clearing = engine_->clearTranscriptBuffers();
    co_await std::move(clearing);
    ensureCurrentWithEngine();
}

// Room for the Whisper model before it loads: its missing files are sized, present ones are not.
QCoro::Task<void> SessionStartRun::checkModelRoom() {
    if (useCloud_) {
        logger().i(QStringLiteral("[SessionStart] Skipping local model storage check (using cloud provider)"));
        co_return;
    }
    const std::optional<live_session::WhisperModelFiles> whisper = services_.engines->whisperModelFiles();
    // No file list means there is no Whisper model to make room for, so the storage check and the
    // second buffer clearing are both skipped.
    if (!whisper) co_return;
    QCoro::Task<bool> storage = ports_.transcription->checkModelStorage(*whisper);
    const bool enough = co_await std::move(storage);
    ensureCurrentWithEngine();
    // Quiet exit: run releases the start and ends the starting phase without a toast of its own.
    if (!enough) throw StartExit{};
    logger().i(QStringLiteral("[SessionStart] Clearing transcript buffers for new session"));
    // prepareEngine has cleared the buffers once already. This second pass comes after the storage
    // wait, so text buffered during that wait is dropped too.
    QCoro::Task<void> clearing = engine_->clearTranscriptBuffers();
    co_await std::move(clearing);
    ensureCurrentWithEngine();
}

// Loads the on-device engine and, when that fails, sorts the failure by the prefix or wording of
// the engine's message. Recognised failures tell the user here and leave through StartExit; the
// rest are thrown as errors for reportFailure.
QCoro::Task<void> SessionStartRun::initializeLocalEngine() {
    // Marked before the cloud check, so the timed attempt contains this step for both kinds of
    // transcription.
    attempt_->mark(SessionStartStep::sttInit);
    if (useCloud_) {
        logger().i(QStringLiteral("[SessionStart] Skipping local STT initialization (using cloud provider)"));
        co_return;
    }
    logger().i(QStringLiteral("[SessionStart] Initializing local STT engine for speech recognition..."));
    QCoro::Task<bool> initializing = engine_->initialize();
    const bool ok = co_await std::move(initializing);
    ensureCurrentWithEngine();
    // Read on success as well, because an engine that started can still leave a message that
    // deserves a warning, and that warning does not stop the start.
    const QString message = engine_->errorMessage();
    if (ok) {
        if (const std::optional<SessionControllerRules::EngineNotice> notice = SessionControllerRules::engineNoticeAfterInit(message))
            ToastService::showWarning(notice->title, ToastService::described(notice->text));
        co_return;
    }
    // The failure is recorded here because the StartExit branches below never reach the handler in
    // run that records one. The closer's cancel then has no effect.
    attempt_->fail(QStringLiteral("StateError"));  // "stt_init_failed"
    logger().e(QStringLiteral("[SessionStart] Local STT initialization failed."));
    auto &session = *ports_.session;
    // The starting phase ends before the toast appears, here and in the branches that follow, so
    // the session is no longer starting when the user reacts to it.
    if (message.startsWith(QLatin1String(SpeechEngine::kModelUnavailablePrefix))) {
        session.endStart();
        ToastService::Options options = ToastService::described(QStringLiteral(
            "The speech model could not be downloaded. Check the connection, or choose a cloud provider in Settings → "
            "Speech & AI."));
        // The toast takes the user to the page it names; the controller may be gone by the press.
        options.actionLabel = LocalizationManager::currentOrEnglish().vramInsufficientOpenSettings();
        options.onAction = [open = ports_.session] {
            if (open->alive()) open->openSpeechSettings();
        };
        ToastService::showError(QStringLiteral("Session Start Failed"), std::move(options));
        throw StartExit{};
    }
    if (message.startsWith(QLatin1String("INIT_FAILED:"))) {
        session.endStart();
        const SessionControllerRules::EngineNotice notice = SessionControllerRules::initFailedNotice(message);
        ToastService::showError(notice.title, ToastService::described(notice.text));
        throw StartExit{};
    }
    // The prefix and the figures are judged separately. A message with the prefix but unreadable
    // amounts gives no figures, skips this branch and the storage branch, and ends as the runtime
    // error at the bottom.
    const bool vram = message.startsWith(QLatin1String("VRAM_INSUFFICIENT:"));
    if (const std::optional<SessionControllerRules::GpuMemoryFigures> figures =
            vram ? SessionControllerRules::vramInsufficientFigures(message) : std::nullopt) {
        session.endStart();
        // Passes the untouched request, so a retry begins with what the user first asked for,
        // including a local topic id that this run may have dropped.
        session.offerGpuMemoryRetry(*figures, asked_, engine_);
        throw StartExit{};
    }
    // GPU memory messages are kept out because their text could contain "space" and would then be
    // shown as a full disk. The comparison ignores case: "No Space left" matches.
    if (!vram && (message.toLower().contains(QLatin1String("storage")) || message.toLower().contains(QLatin1String("space")))) {
        session.endStart();
        showInsufficientStorage();
        throw StartExit{};
    }
    // A GPU memory message whose amounts are no numbers, or any other failure, is a plain start
    // failure.
    throw std::runtime_error(("Failed to initialize local speech recognition: " + message).toStdString());
}

// The app user's voice: the plug-in logs which source was active while a Nemotron session on the
// device runs with a cloud AI route.
QCoro::Task<void> SessionStartRun::armSourceEvidence() {
    // Every condition must hold: the feature in use, on-device speech, and a Nemotron engine.
    // Otherwise no token is made, and dropArmedEvidence later has nothing to do.
    auto &transcription = *ports_.transcription;
    if (!transcription.usesAppUserSourceEvidence() || useCloud_ || !engine_ || engine_->kind() != SpeechEngineKind::nemotron)
        co_return;
    // Set before the first wait, so that a start abandoned while arming can still find and drop
    // the log by its token.
    evidenceToken_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Noted before the wait and compared after it. A different number means another operation
    // began while the recorder was arming.
    const int generation = transcription.recoveryGeneration();
    const std::shared_ptr<AppUserSourceEvidenceRecorder> recorder = transcription.sourceEvidenceRecorder(audio_.data());
    QCoro::Task<bool> arming = recorder->arm(*evidenceToken_);
    (void)co_await std::move(arming);
    ensureAlive();
    // The only way on with the log armed. The recorder's own answer is ignored, so a recorder that
    // could not arm does not stop the session.
    if (transcription.recoveryGeneration() == generation && ports_.session->isStarting()) co_return;
    // Taking the log by this token and discarding the result removes what was armed for this
    // start.
    QCoro::Task<std::optional<QByteArray>> dropping = recorder->take(evidenceToken_);
    (void)co_await std::move(dropping);
    ensureAlive();
    // With the token gone, dropArmedEvidence will not try to take the same log again.
    evidenceToken_.reset();
    evidenceSuperseded_ = transcription.recoveryGeneration() != generation;
    // An abandoned start must be undone, so this comes before the quiet exit. Otherwise
    // evidenceSuperseded_ tells run whether it may still end the starting phase.
    ensureCurrent();
    throw StartExit{};
}

// Fixes how audio is kept for this session, hands that plan to the transcription side, and starts
// the microphone. Timing ledger, cache path and source evidence are all in place before the first
// audio arrives.
QCoro::Task<void> SessionStartRun::startCapture() {
    attempt_->mark(SessionStartStep::captureStart);
    auto &transcription = *ports_.transcription;
    const bool recordingEnabled = services_.settings->recordingEnabled();
    // Whisper labels: on the device, Whisper's words are booked against the recording so that the
    // speakers can be separated over them at finalize.
    const bool keepAudioCache = services_.settings->keepAudioCacheForStt();
    live_session::StartRunTranscription::CapturePlan plan;
    plan.recordingEnabled = recordingEnabled;
    // A cloud session passes a null engine, although engine_ is set, so the ledger is not chosen
    // on the strength of an engine that does not transcribe.
    plan.whisperTimingLedger =
        SessionControllerRules::createWhisperTimingLedgerForSession(recordingEnabled, keepAudioCache, useCloud_ ? nullptr : engine_.data());
    // Labels are expected only if Whisper itself transcribes and the platform can separate
    // speakers offline; a cloud session never expects them.
    plan.whisperLabelsExpected =
        !useCloud_ && engine_ && engine_->kind() == SpeechEngineKind::whisper && PlatformInit::isWhisperOfflineDiarizationSupported();
    // Depends on the ledger created just above, so the order of these assignments matters: whether
    // word timings are being booked is one of the inputs to the cache decision.
    plan.ephemeralCache = SessionControllerRules::shouldUseEphemeralAudioCache(
        useCloud_, keepAudioCache, engine_ && engine_->kind() == SpeechEngineKind::nemotron,
        PlatformInit::isWhisperOfflineDiarizationSupported(), recordingEnabled,
        plan.whisperTimingLedger && plan.whisperTimingLedger->enabled());
    // The two values are copied out before the plan is moved away; reading them from the plan
    // after that would read a moved-from object.
    const bool ephemeralCache = plan.ephemeralCache;
    const std::shared_ptr<WhisperTimingLedger> ledger = plan.whisperTimingLedger;
    transcription.noteCapturePlan(std::move(plan));
    audio_->setWhisperTimingLedger(ledger);
    // A path is built only when the temporary cache is wanted; otherwise capture receives none.
    const std::optional<QString> cachePath =
        ephemeralCache ? std::optional<QString>(capture::LiveCapture::buildEphemeralCachePath()) : std::nullopt;
    logger().i(QStringLiteral("[SessionStart] Starting AudioManager (enableRecording: %1, ephemeralCache: %2)...")
                   .arg(recordingEnabled ? QStringLiteral("true") : QStringLiteral("false"),
                        ephemeralCache ? QStringLiteral("true") : QStringLiteral("false")));
    // Stands outside the try below, so its quiet exit and abandonment go straight to run and are
    // never wrapped as a capture error.
    QCoro::Task<void> arming = armSourceEvidence();
    co_await std::move(arming);
    try {
        AudioStartOptions options;
        options.newSession = true;
        options.enableRecording = recordingEnabled;
        options.useCloudProvider = useCloud_;
        options.enableEphemeralCache = ephemeralCache;
        options.ephemeralCachePath = cachePath;
        QCoro::Task<void> capturing = audio_->start(transcription.recoveryGeneration(), options);
        co_await std::move(capturing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[SessionStart] Generic error starting audio manager"), e);
        // The original text stays inside the new message because reportFailure examines it: a full
        // disk reported by capture can still lead to the storage toast.
        throw std::runtime_error(("Failed to start audio capture (Generic): " + QString::fromUtf8(e.what())).toStdString());
    }
    // Placed after the try so that it judges a capture that came up. If the start was stopped
    // meanwhile, undoAbandoned stops that capture again.
    ensureCurrent();
    logger().i(QStringLiteral("[SessionStart] AudioManager started successfully."));
    attempt_->mark(SessionStartStep::transcriptionStart);
}

// A cloud provider that cannot connect hands the session to the device's engine.
QCoro::Task<void> SessionStartRun::connectCloudOrFallBack() {
    if (!useCloud_) co_return;
    // Keeps the error beyond the handler, since the fallback has to await the local engine and a
    // handler cannot do that.
    std::optional<QString> connectError;
    try {
        auto *stt = ports_.transcription->sttProviders();
        // A provider that is already connected skips both the connection and the duration timer,
        // but its audio stream is still set up below.
        if (!stt->isConnected()) {
            logger().i(QStringLiteral("[SessionStart] Connecting to cloud provider..."));
            QCoro::Task<void> connecting = stt->connectProvider();
            co_await std::move(connecting);
            ensureCurrent();
            logger().i(QStringLiteral("[SessionStart] Cloud provider connected."));
            stt->startMaxDurationTimer();
        }
        ports_.transcription->setupCloudProviderAudioStream();
    } catch (const std::exception &e) {
        connectError = QString::fromUtf8(e.what());
    }
    // Repeated after the handler: if a stop broke the connection, the start ends as abandoned, and
    // the user is not told about a switch to on-device speech.
    ensureCurrent();
    if (!connectError) co_return;
    logger().w(QStringLiteral("[SessionStart] Error connecting to cloud provider: ") + *connectError);
    // From here the session counts as local. startLocalTranscription, the circuit engine id and
    // wireTranscript all read this flag and therefore follow the fallback without further
    // handling.
    useCloud_ = false;
    ToastService::Options options;
    options.description = QStringLiteral("Cloud provider not available. Using on-device transcription instead.");
    ToastService::showWarning(QStringLiteral("Using Local Transcription"), std::move(options));
    logger().i(QStringLiteral("[SessionStart] Falling back to local speech recognition"));
    // initializeLocalEngine returned early for the cloud choice, so the engine has not been
    // initialized by this start yet. A failure here has no second fallback and ends the start.
    QCoro::Task<bool> initializing = engine_->initialize();
    const bool ok = co_await std::move(initializing);
    ensureCurrent();
    if (!ok) {
        logger().e(QStringLiteral("[SessionStart] Local STT fallback initialization failed."));
        throw std::runtime_error("Failed to initialize speech recognition");
    }
}

// Covers both a session that was local from the beginning and one that has just fallen back.
// Capture is already running, because the engine is handed the audio manager to read from.
QCoro::Task<void> SessionStartRun::startLocalTranscription() {
    if (useCloud_) co_return;
    logger().i(QStringLiteral("[SessionStart] Starting local STT transcription..."));
    QCoro::Task<void> transcribing = engine_->startTranscription(audio_.data(), std::nullopt, ports_.transcription->recoveryGeneration());
    co_await std::move(transcribing);
    ensureCurrent();
    logger().i(QStringLiteral("[SessionStart] Local STT transcription started."));
}

// Makes the session active and obtains its cloud id. There is no wait in this step, so a stop
// cannot come between the live state and the id.
void SessionStartRun::goLive() {
    logger().i(QStringLiteral("[SessionStart] Setting session to ACTIVE state."));
    attempt_->mark(SessionStartStep::persistence);
    live_session::StartRunSession::LiveChoices choices;
    choices.sessionType = sessionType_;
    choices.customSessionTypeId = customId_;
    choices.customSessionTypeSnapshot = customSnapshot_;
    choices.sessionContextSnapshot = request_.sessionContextSnapshot;
    choices.transcriptSource = request_.transcriptSource;
    ports_.session->goLive(std::move(choices));
    auto &tracker = ports_.records->sessionTracker();
    tracker.prepareSessionId(uploadAdmission_);
    // Read after prepareSessionId, which is given the upload decision. The id may be empty, and
    // then no attachments are prepared.
    cloudId_ = tracker.getSessionId();
    // The session's files, its context's and its topic's are read in while the start goes on.
    if (!cloudId_.isEmpty()) {
        const std::optional<QString> referenceContextId =
            request_.sessionContextSnapshot ? request_.sessionContextSnapshot->referenceContextId() : std::nullopt;
        // Not awaited: slow attachments do not hold up the start, and a failure is logged as a
        // warning and nothing more.
        fireAndForget(services_.attachments->prepareLiveSession(cloudId_, referenceContextId),
                      QStringLiteral("[SessionStart] Preparing the session's attachments failed"), FailureLogLevel::Warning);
    }
}

// The local row, then the live-session mark beside the recording.
QCoro::Task<void> SessionStartRun::recordSession() {
    auto &session = *ports_.session;
    // Converted once and kept in a member, so the local row and the cloud document receive the
    // same notes.
    if (request_.plannedSession) plannedNotes_ = plannedNotesDocument(request_.plannedSession->notes);
    // A last look at the account before planned content is written. If the account changed,
    // isAbandoned is true too and run undoes the start. If nobody was signed in at either moment,
    // the uids are both empty, isAbandoned is false, and a titled planned start is reported as
    // failed.
    if (request_.planned && request_.plannedTitle && (session.currentUid().isEmpty() || session.currentUid() != uid_))
        throw std::runtime_error("Account changed during planned session start");
    NewSessionRecord record;
    record.uploadAdmission = uploadAdmission_;
    record.firestoreId = cloudId_;
    record.sessionType = sessionType_;
    record.customSessionTypeId = customId_;
    record.customSessionTypeSnapshot = customSnapshot_;
    record.sessionContextSnapshot = request_.sessionContextSnapshot;
    record.title = request_.plannedTitle;
    record.sessionNotes = plannedNotes_;
    // The topic ids come from the session, which was given them earlier in the start, while the
    // organisation id still comes from the request.
    record.topicId = session.topicLocalId();
    record.topicFirestoreId = session.topicFirestoreId();
    record.topicOrgId = request_.topicOrgId;
    record.transcriptSource = sourceValue(request_.transcriptSource);
    logger().i(QStringLiteral("[SessionStart] Initializing session tracking (_initializeSession)..."));
    QCoro::Task<void> initializing = ports_.records->initializeSession(std::move(record));
    co_await std::move(initializing);
    ensureCurrent();
    logger().i(QStringLiteral("[SessionStart] Session tracking initialized."));
    // Written once the row exists. The path is empty when nothing is recorded to a file, which
    // includes every Omi session because audio_ is null there.
    ports_.records->writeLiveSessionMark(audio_ && audio_->isRecordingToFile() ? audio_->currentFilePath() : QString());
}

QCoro::Task<void> SessionStartRun::openCloudDocument() {
    auto &session = *ports_.session;
    // The cloud id of the topic wins. A topic known only locally gets a prefixed key: local id 42
    // becomes "local_42". Without a topic the key stays empty, and analytics later reports the
    // session as having none.
    topicKey_ = session.topicFirestoreId();
    if (!topicKey_) {
        if (const std::optional<qint64> local = session.topicLocalId()) topicKey_ = QStringLiteral("local_") + QString::number(*local);
    }
    logger().i(QStringLiteral("[SessionStart] Calling SessionTracker.startSession with topicId: ") + topicKey_.value_or(QStringLiteral("null")));
    // Set before the call, not after it. If startSession fails halfway, the clean-up must know
    // that a document may exist, and a stop arriving during the wait must record that it saw one.
    documentStarted_ = true;
    auto &tracker = ports_.records->sessionTracker();
    QCoro::Task<void> documenting = tracker.startSession(sessionType_, customId_, customSnapshot_, topicKey_, request_.plannedTitle,
                                                         plannedNotes_, sourceValue(request_.transcriptSource),
                                                         request_.sessionContextSnapshot);
    co_await std::move(documenting);
    ensureCurrent();
    // Omi is tested first, since useCloud_ is never chosen for it. For the others the flag already
    // reflects a fallback, so a session that lost its provider is not labelled "cloud".
    ports_.records->sessionTracker().setTranscriptCircuitEngineId(omiSource_ ? QStringLiteral("omi")
                                                                  : useCloud_ ? QStringLiteral("cloud")
                                                                              : QStringLiteral("whisper"));
}

// A start from a calendar event stores the event's context before the transcript is wired; the
// wearable's transcript is routed to this session once the binding names it.
QCoro::Task<void> SessionStartRun::attachCalendarEvent() {
    // Needs the event, an attacher and a stored session id; if any is missing, the context is
    // skipped and the start continues.
    if (request_.calendarEvent) {
        if (calendar::CalendarContextAttach *attacher = ports_.records->calendarAttacher()) {
            if (const std::optional<QString> persistenceId = ports_.records->currentSessionId()) {
                attempt_->mark(SessionStartStep::calendarContext);
                QCoro::Task<void> attaching = attacher->attachFromPreview(*request_.calendarEvent, *persistenceId);
                co_await std::move(attaching);
                ensureCurrent();
            }
        }
    }
    if (omiSource_) {
        // Uses the cloud id from goLive and runs before wireTranscript subscribes to the
        // transcript under the same id.
        QCoro::Task<void> binding = ports_.records->activateOmiBinding(cloudId_);
        co_await std::move(binding);
        ensureCurrent();
    }
}

// The clock runs and the session's "created" event goes out.
void SessionStartRun::announceStarted() {
    ports_.session->startSessionClock(omiSource_);
    // Without an active row there is nothing to describe, so no event is created. An exception
    // from creating it is logged and does not undo a session that is already live.
    if (const auto row = ports_.session->activeSessionRow()) {
        try {
            services_.followUps->createSessionStartedEvent(*row);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Webhook] The session.created event could not be created"), e);
        }
    }
}

QCoro::Task<void> SessionStartRun::wireTranscript() {
    attempt_->mark(SessionStartStep::transcriptWiring);
    auto &transcription = *ports_.transcription;
    // Earlier transcript wiring comes down completely before the new one goes up, so two sets of
    // handlers do not feed the session at once.
    QCoro::Task<void> teardown = transcription.teardownTranscriptPersistence();
    co_await std::move(teardown);
    ensureCurrent();
    if (omiSource_) {
        QCoro::Task<void> wiring = transcription.setupOmiTranscriptSubscription(cloudId_);
        co_await std::move(wiring);
        ensureCurrent();
    } else if (useCloud_) {
        QCoro::Task<void> wiring = transcription.setupCloudProviderTranscription();
        co_await std::move(wiring);
        ensureCurrent();
    } else {
        // The on-device wiring is done without a wait, so unlike the other two branches it needs
        // no further check.
        transcription.wireEngineTranscript();
    }
}

// Analytics, the end of the starting phase, the attempt's success and the plan used up.
QCoro::Task<void> SessionStartRun::finishStart() {
    auto &session = *ports_.session;
    const QString analyticsId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    session.beginAnalyticsSession(analyticsId);
    // Analytics may be absent, but the session gets its analytics id either way. A custom type is
    // reported only as "custom", without its id.
    if (auto *analytics = services_.followUps->analytics())
        analytics->sessionStarted(analyticsId, customId_ ? QStringLiteral("custom") : sessionType_, sourceValue(request_.transcriptSource),
                                  topicKey_.has_value(), false);

    session.endStart();
    // Only a start that still captures counts as a success; otherwise the attempt is closed
    // unreported on the way out.
    const bool captureRunning = audio_ && audio_->audioState() == capture::LiveCapture::AudioState::running;
    if (session.isActive() && (captureRunning || omiSource_))
        attempt_->succeed();
    else
        logger().w(QStringLiteral("[SessionStart] Capture is no longer running at the end of the start"));
    session.liveActivitySessionStarted();
    // The plan is used up only by a session that really started, for the account that started it.
    if (request_.plannedSession && session.isActive() && (captureRunning || omiSource_)) {
        // Both the current uid and the one noted in claim are passed, so the account that started
        // the session can be compared with the one signed in now.
        QCoro::Task<void> consuming = services_.followUps->consumePlannedSession(*request_.plannedSession, session.currentUid(), uid_);
        co_await std::move(consuming);
        // Only liveness matters by now. The session has started, so a stop or account change
        // during this wait is not turned into an undo of the start.
        ensureAlive();
    }
}

// A start that did not become a session drops the log armed for it.
QCoro::Task<void> SessionStartRun::dropArmedEvidence() {
    // The token shows whether this start still has a log of its own; without one, a log armed by
    // another operation is left alone.
    if (!evidenceToken_) co_return;
    // No audio manager is passed, as nothing new is to be captured. The recorder may be missing,
    // in which case there is nothing to take.
    const std::shared_ptr<AppUserSourceEvidenceRecorder> recorder = ports_.transcription->sourceEvidenceRecorder(nullptr);
    if (!recorder) co_return;
    QCoro::Task<std::optional<QByteArray>> dropping = recorder->take(evidenceToken_);
    (void)co_await std::move(dropping);
    ensureAlive();
}

// Cleans up first and speaks second. The flag tells the clean-up whether a cloud document may have
// been opened, and the starting phase ends only after the message is shown.
QCoro::Task<void> SessionStartRun::reportFailure(QString failure) {
    auto &session = *ports_.session;
    QCoro::Task<void> cleaning = session.cleanupFailedStart(documentStarted_);
    co_await std::move(cleaning);
    if (!session.alive()) co_return;
    // The wording of the failure decides the toast: storage errors get advice on freeing space,
    // all others the general message.
    if (SessionControllerRules::isStorageRelatedError(failure)) {
        showInsufficientStorage();
    } else {
        ToastService::Options options;
        options.description = QStringLiteral("Unable to start recording. Please try again.");
        ToastService::showError(QStringLiteral("Session Start Failed"), std::move(options));
    }
    session.endStart();
}

// Ends a start that was abandoned while it waited. A stop that cancelled it finishes first and ends
// what it found; the start then stops what it brought up after that (capture, engine, provider),
// and a row or cloud session it opened while the stop ran is closed as a failed start's would be.
// After an account change nothing is written for the account that is gone.
QCoro::Task<void> SessionStartRun::undoAbandoned() {
    auto &session = *ports_.session;
    // Taken without cancelled_, because the two causes need different treatment: after a stop the
    // row and document are closed, after an account change they are left untouched.
    const bool accountChanged = accountGeneration_ != session.accountGeneration() || uid_ != session.currentUid();
    logger().w(accountChanged ? QStringLiteral("[SessionStart] Start abandoned: the account changed while it waited")
                              : QStringLiteral("[SessionStart] Start abandoned: the session was stopped while it started"));
    // The stop has to finish before anything is judged or closed here; otherwise both would work
    // on the same session at once.
    QCoro::Task<void> waiting = session.waitForRunningStop();
    co_await std::move(waiting);
    if (!session.alive()) co_return;
    if (!session.isRunningStart(this)) co_return;  // a newer start owns capture and engine now
    // From here a new start can register itself, which is why the state is examined again after
    // the last wait.
    session.releaseRunningStart(this);
    session.dropLiveMark();
    if (!accountChanged) {
        // Example: a stop arrives while the local row is being written. It saw neither row nor
        // document, so the row is marked inactive here, and no document is ended because
        // documentStarted_ is still false.
        if (!stopSawRow_) session.markActiveRowInactive();
        // Ended only if it was opened after the stop looked. A stop that arrives during
        // startSession has already seen the flag set, so the document is left to it and not ended
        // twice.
        if (documentStarted_ && !stopSawDocument_) {
            if (auto *tracker = ports_.records->sessionTrackerIfAny()) {
                QCoro::Task<void> ending = tracker->endSession();
                co_await std::move(ending);
                if (!session.alive()) co_return;
            }
        }
    }
    // Needed after an account change as well as after a stop, since capture or the engine may have
    // come up during the start's last wait.
    QCoro::Task<void> stopping = session.stopCaptureForSignOut();
    co_await std::move(stopping);
    if (!session.alive()) co_return;
    // During that wait a new start, an active session or another stop may have taken over.
    // Settling to idle would then overwrite a state that belongs to it.
    if (session.hasRunningStart() || session.isActive() || session.isStopping()) co_return;
    session.settleIdleAfterAbandonedStart(accountChanged);
}
