// Starting a live session, the controller's side: the guards before a start, the stored pause, the
// other-device check, the local row, the controller as a start run sees it, and the undo of a
// start that failed on the way.
#include "features/live_session/session_controller.h"
#include "features/live_session/session_start_run.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "core/prompts/known_session_types.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "core/session/session_start_progress.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"
#include "features/speech/ports.h"
#include "features/live_session/app_user_source_evidence.h"
#include "core/config/platform_init.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <firebase/firestore.h>

#include <QMetaMethod>

using namespace std::chrono_literals;

namespace {

// Holds the local row id of a paused session as decimal text, which handOverStoredPause parses
// back with toLongLong. An absent or empty value both count as "no stored pause", so readers must
// test for each.
const QString kPausedSessionKey = QStringLiteral("paused_session_id");
// Holds the pause snapshot as text. A stored pause can be resumed only if
// pauseSnapshotTotalPausedMs gets a value out of it, so an id without a readable snapshot is not
// enough.
const QString kSessionStateKey = QStringLiteral("session_state");

}  // namespace

// A missing or blank request, such as "   ", gives kDefaultSessionType. The trimming serves only
// that test: any other text goes to validatedSessionType as it was passed in, spaces included.
QString SessionController::resolveSessionType(const std::optional<QString> &requested) const {
    if (requested && !requested->trimmed().isEmpty()) return validatedSessionType(*requested);
    return QString::fromLatin1(kDefaultSessionType);
}

// Brings health, recovery and status back to a starting state; the run reaches it through
// StartHost::resetHealthForStart. The start time set here is provisional, since initializeSession
// and startSessionClock each overwrite it later in a start.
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
    // The self-test takes precedence: with one running, the import is not even asked about, so a
    // refusal shows exactly one message. With includingImports false a running import does not
    // block the caller.
    const bool importing = !selfTest && includingImports && services_.engines->mediaImportRunning();
    if (!selfTest && !importing) return false;
    LocalizationManager *manager = LocalizationManager::current();
    // With no LocalizationManager the body text comes from the English catalogue, so the toast
    // below still has a description to show.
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

// The request is taken by value because the coroutine outlives the caller's expression. Order
// matters: the refusals that need no waiting come first, then the wait for a previous stop, then
// the memory snapshot, and last the run. A refused start returns normally after its toast, so a
// caller cannot read the refusal from the task itself.
QCoro::Task<void> SessionController::startSession(StartRequest request) {
    // Counted and noted before the first guard, so a refused start also raises startCalls_ and
    // replaces lastStartType_. A request without a type leaves an empty string there.
    ++startCalls_;
    lastStartType_ = request.sessionType.value_or(QString());
    if (refuseWhileEnginesBusy(QStringLiteral("SessionStart"), true)) co_return;
    QPointer self(this);
    if (request.plannedSession) {
        // A plan never resumes or replaces a session: refused while one is busy or paused.
        const std::optional<QString> stored = PreferencesStore::instance().getString(kPausedSessionKey);
        // For a planned start a non-empty stored id is enough to refuse, whether or not that pause
        // could be resumed. An ordinary start skips this block and leaves the judgement to
        // handOverStoredPause.
        const bool busy = lifecycle_.ownsCaptureEngines() || lifecycle_.isResuming() || (stored && !stored->isEmpty());
        if (busy) {
            LocalizationManager *manager = LocalizationManager::current();
            const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
            logger().w(QStringLiteral("Planned Session start blocked: a Session is already in progress"));
            ToastService::showWarning(manager ? texts.warning() : QStringLiteral("Session in progress"),
                                      ToastService::described(texts.plannedSessionStartBlocked()));
            co_return;
        }
        // A planned start with nobody signed in ends silently, without a toast.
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
    // A call made while a session already owns the engines must not touch the snapshot, which
    // still belongs to that session. Otherwise the old snapshot is superseded before the new one
    // takes its place.
    if (!lifecycle_.ownsCaptureEngines()) {
        // What the last session's release has not reached yet belongs to this one now.
        if (pagesBeforeSession_) pagesBeforeSession_->supersede();
        pagesBeforeSession_ = process_memory::LibraryPagesSnapshot::take();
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
    // Answering false means the start may go on. A planned start leaves the stored pause untouched
    // here instead of resuming or clearing it.
    if (planned || !stored || stored->isEmpty()) co_return false;
    // Starts false and is raised only by the combined row and snapshot check below. An id that is
    // no number, a missing store or an absent row therefore all end in the clearing branch.
    bool valid = false;
    QString sessionType;
    bool isNumber = false;
    // The flag is needed because toLongLong returns 0 on failure: "42" gives 42 with isNumber
    // true, while "12a" gives 0 with isNumber false and must not be looked up as row 0.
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
        // True here ends the start: with the controller gone, neither the pause nor the start has
        // anything left to act on.
        if (!self) co_return true;
        const QString uid = currentUid();
        const auto snapshotText = PreferencesStore::instance().getString(kSessionStateKey);
        const bool snapshotOk = snapshotText && pauseSnapshotTotalPausedMs(snapshotText->toUtf8()).has_value();
        const std::optional<SessionRecord> record = row ? std::optional(session_record::recordOf(*row)) : std::nullopt;
        // The empty-uid test keeps a signed-out user from matching a row whose user id text is
        // empty too.
        const bool rowOk = record && record->userIdText && !uid.isEmpty() && *record->userIdText == uid;
        valid = rowOk && snapshotOk;
        if (record && record->sessionTypeColumnText) sessionType = *record->sessionTypeColumnText;
    }
    if (!valid) {
        logger().w(QStringLiteral("[SessionStart] Clearing a stored pause that cannot be resumed: ") + *stored);
        QCoro::Task<void> clearing = clearPauseState();
        co_await std::move(clearing);
        co_return false;
    }
    // The type comes from the row's column and stays empty if the column holds no text. The paused
    // state is restored before resumeSession is called, because the resume continues from a paused
    // session and not from an idle one.
    restorePaused(sessionType);
    if (attempt) attempt->cancel();  // the resume is not a start
    try {
        QCoro::Task<void> resuming = resumeSession(*stored);
        co_await std::move(resuming);
    } catch (const std::exception &e) {
        // A failed resume still answers true after its message, so the same tap does not fall
        // through into a new session. The self test comes first because showSessionSnackbar is a
        // member call.
        if (!self) co_return true;
        logger().w(QStringLiteral("[SessionStart] Resume of the stored pause failed"), e);
        showSessionSnackbar(false, QString::fromUtf8(e.what()), QStringLiteral("Error Resuming Session"));
    }
    co_return true;
}

// Answers whether the start may go on. It asks for an active session first and for a start lock
// second; a stale finding counts as none. A live finding is put to the user, and only a choice to
// end the other session leads to clearing its markers and going on. With no guard available there
// is nothing to check and the start proceeds.
QCoro::Task<bool> SessionController::checkOtherDevice() {
    QPointer self(this);
    // Account generation and uid are both taken before the first wait, so that the user's answer,
    // which may come much later, can be matched to the account it was asked for.
    const quint64 account = accountGeneration_;
    const QString uid = currentUid();
    auto *guard = services_.neighbours->activeSessionGuard();
    if (!guard) co_return true;
    QCoro::Task<std::optional<QVariantMap>> activeCheck = guard->checkForActiveSession();
    std::optional<QVariantMap> found = co_await std::move(activeCheck);
    if (!self) co_return false;
    // The lock is consulted only if no live session was found, and its result replaces the earlier
    // one. For example, a stale session followed by no lock leaves found empty and the start goes
    // on, while a stale session followed by a fresh lock leads to the question.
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
    // The QPointer is tested once more after the last wait: a controller destroyed meanwhile gives
    // false, so the start is not carried on for it.
    co_return bool(self);
}

// sessionConflictChanged is emitted without arguments, so this getter is how a listener learns
// which device the question is about.
QString SessionController::sessionConflictDevice() const {
    return conflictQuestion_.deviceType();
}

// close hands back the pending question, or null if none is open, so a second answer to the same
// question does nothing. The change is announced before the waiting coroutine is resumed; that way
// listeners hear of the closed question before the start moves on and perhaps opens another.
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
    // The question is opened and the wait on it begun before the signal goes out. A QCoro task
    // starts running as soon as it is called, so even a slot that answers directly inside the emit
    // finds a question already open and awaited.
    conflictQuestion_.open(deviceType);
    QCoro::Task<bool> answering = conflictQuestion_.answered();
    emit sessionConflictChanged();
    co_return co_await std::move(answering);
}

QCoro::Task<void> SessionController::forceEndRemoteSession(QString sessionId) {
    QPointer self(this);
    // The session id serves the log only. What gets cleared is decided by the signed-in user's
    // document, not by this id.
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
        // The pause comes after the write and gives the removal time to settle before the start
        // goes on. It lies outside the uid test, so it also runs with nobody signed in.
        QCoro::Task<void> settling = Clock::instance().sleep(2s);
        co_await std::move(settling);
        if (!self) co_return;
        logger().i(QStringLiteral("Cleared remote Session markers"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error clearing remote Session markers"), e);
    }
}

// Inserts the local row under a time limit and reports every failure as a runtime_error whose text
// is built in two layers. A timeout, for instance, arrives as "Failed to initialize session:
// Database initialization timeout - please try again". Other insert errors carry "Failed to create
// session history record: " between the outer prefix and their own text.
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
        // A plain return would look like success to the caller, as the task carries no value, so a
        // vanished controller is reported by throwing. The outer handler then only logs and
        // rethrows and touches no member.
        if (!self) throw std::runtime_error("Session controller closed");
        sessionStartTime_ = Clock::instance().now();
        audioIssueCount_ = 0;
        setSessionStatus(QStringLiteral("Starting"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error initializing session"), e);
        throw std::runtime_error(("Failed to initialize session: " + QString::fromUtf8(e.what())).toStdString());
    }
}

// The controller as one start run sees it. A run keeps it past the controller's end, when it
// answers only that the session is gone.
class SessionController::StartHost final : public live_session::StartRunSession,
                                          public live_session::StartRunTranscription,
                                          public live_session::StartRunRecords {
public:
    // Keeps a QPointer and no ownership, so a run holding this host does not prolong the
    // controller's life.
    explicit StartHost(SessionController &controller) : c_(&controller) {}

    // ---- the session
    bool alive() const override { return !c_.isNull(); }
    // Like most forwards below, this dereferences c_ without a test. A run must therefore ask
    // alive() after each wait before it calls anything else here.
    quint64 accountGeneration() const override { return c_->accountGeneration_; }
    QString currentUid() const override { return c_->currentUid(); }
    bool ownsCaptureEngines() const override { return c_->lifecycle_.ownsCaptureEngines(); }
    bool isActive() const override { return c_->lifecycle_.isActive(); }
    bool isStarting() const override { return c_->lifecycle_.isStarting(); }
    bool isStopping() const override { return c_->lifecycle_.isStopping(); }
    // Lifecycle changes are passed to moveLifecycle as a pointer to the transition instead of
    // being called on lifecycle_ directly. New transitions should take the same path.
    void beginStart() override { c_->moveLifecycle(&live_session::SessionLifecycle::beginStart); }
    void endStart() override { c_->moveLifecycle(&live_session::SessionLifecycle::endStart); }
    void openSpeechSettings() override { emit c_->speechSettingsRequested(); }
    void adoptRunningStart(std::shared_ptr<SessionStartRun> run) override { c_->runningStart_ = std::move(run); }
    bool isRunningStart(const SessionStartRun *run) const override { return c_->runningStart_.get() == run; }
    bool hasRunningStart() const override { return c_->runningStart_ != nullptr; }
    // Compares identity before letting go: a run that finishes late must not release a newer run
    // that has been adopted in the meantime.
    void releaseRunningStart(const SessionStartRun *run) override {
        if (c_->runningStart_.get() == run) c_->runningStart_.reset();
    }
    QCoro::Task<void> waitForRunningStop() override {
        // The pointer is copied into the coroutine's own frame, so the loop does not read the host
        // again after a wait. It is tested on every round because the controller may end while the
        // stop is pending, and the loop then simply finishes.
        const QPointer<SessionController> controller = c_;
        while (controller && controller->stopFinished_ && !controller->stopFinished_->isSet()) {
            const std::shared_ptr<AsyncEvent> pending = controller->stopFinished_;
            co_await *pending;
        }
    }
    void prepareForStart() override {
        c_->hasShownStorageWarning_ = false;
        c_->bumpRecoveryGeneration(QStringLiteral("start session"), RecoveryLadderDisposition::clear);
    }
    void setTopic(std::optional<qint64> localId, std::optional<QString> firestoreId) override {
        c_->currentTopicLocalId_ = localId;
        c_->currentTopicFirestoreId_ = std::move(firestoreId);
    }
    std::optional<qint64> topicLocalId() const override { return c_->currentTopicLocalId_; }
    std::optional<QString> topicFirestoreId() const override { return c_->currentTopicFirestoreId_; }
    QCoro::Task<bool> handOverStoredPause(bool planned, std::shared_ptr<SessionStartAttempt> attempt) override {
        return c_->handOverStoredPause(planned, std::move(attempt));
    }
    void forgetPauseStart() override { c_->pauseStartTime_.reset(); }
    QString resolveSessionType(const std::optional<QString> &requested) const override { return c_->resolveSessionType(requested); }
    void resetHealthForStart() override {
        c_->resetSessionHealth();
        c_->audioIssueCount_ = 0;
    }
    void goLive(LiveChoices choices) override {
        SessionController &c = *c_;
        c.moveLifecycle(&live_session::SessionLifecycle::goLive);
        c.currentSessionType_ = choices.sessionType;
        c.setCurrentCustomSessionType(choices.customSessionTypeId, choices.customSessionTypeSnapshot);
        c.setCurrentSessionContextSnapshot(choices.sessionContextSnapshot);
        c.transcriptSource_ = choices.transcriptSource;
        // An omi session records nothing locally, so both capture flags are cleared here. Values
        // left from an earlier session would otherwise make cleanupFailedStart look for an
        // ephemeral cache this session never had.
        if (choices.transcriptSource == TranscriptSource::omi) {
            c.wasRecordingEnabled_ = false;
            c.currentSessionUsesEphemeralCache_ = false;
        }
    }
    void startSessionClock(bool omiSource) override {
        SessionController &c = *c_;
        c.startTimers();
        logger().i(QStringLiteral("[SessionStart] Timers started."));
        // This is the value that stands for the running session: it replaces the ones set during
        // the reset and the row insert, so setup time is not counted. The last transcript update
        // gets the same instant, so a quiet period is measured from the start and not from a
        // former session.
        c.sessionStartTime_ = Clock::instance().now();
        c.lastTranscriptUpdateTime_ = c.sessionStartTime_;
        c.audioIssueCount_ = 0;
        c.setSessionStatus(omiSource ? QStringLiteral("Waiting for OMI") : QStringLiteral("Recording"));
        logger().i(QStringLiteral("[SessionStart] Session is now ACTIVE."));
    }
    std::optional<live_session::SessionRow> activeSessionRow() const override { return c_->activeSessionMap(); }
    void beginAnalyticsSession(QString analyticsSessionId) override {
        c_->analyticsSessionId_ = std::move(analyticsSessionId);
        // Must be cleared with each new id, because logRoziSessionCompleted stays silent while it
        // is set.
        c_->analyticsSessionCompleted_ = false;
    }
    void liveActivitySessionStarted() override { c_->liveActivitySessionStarted(); }
    void offerGpuMemoryRetry(const GpuMemoryFigures &figures, StartRequest retry, SpeechEngine *engine) override {
        c_->handleVramInsufficientError(figures, std::move(retry), engine);
    }
    QCoro::Task<void> cleanupFailedStart(bool sessionDocumentStarted) override { return c_->cleanupFailedStart(sessionDocumentStarted); }
    void dropLiveMark() override {
        c_->clearLiveSessionMark();
        c_->cancelDurationTimer();
    }
    void markActiveRowInactive() override {
        if (const auto row = c_->activeSessionMap()) c_->markRowInactive(*row);
    }
    QCoro::Task<void> stopCaptureForSignOut() override { return c_->stopCaptureForSignOut(); }
    void settleIdleAfterAbandonedStart(bool accountChanged) override {
        SessionController &c = *c_;
        c.moveLifecycle(&live_session::SessionLifecycle::settleIdle);
        c.setCurrentCustomSessionType(std::nullopt, std::nullopt);
        c.setCurrentSessionContextSnapshot(std::nullopt);
        // After an account change the status text is left alone; otherwise it goes back to
        // "Ready".
        if (!accountChanged) c.setSessionStatus(QStringLiteral("Ready"));
    }

    // ---- capture and transcription
    capture::LiveCapture &audioManager() override { return c_->audioManager(); }
    live_session::SttProviders *sttProviders() override { return c_->sttProviders(); }
    QCoro::Task<CloudProviderSelection> resolveCloudProviderSelection(QString logTag) override {
        return c_->resolveCloudProviderSelection(std::move(logTag));
    }
    QCoro::Task<void> prepareSpeechDefault() override { return c_->prepareDesktopSpeechDefault(); }
    SpeechEngine &resolveEngine() override { return c_->resolveEngine(); }
    QCoro::Task<bool> checkModelStorage(live_session::WhisperModelFiles files) override { return c_->checkModelStorage(std::move(files)); }
    // Takes over the plan's choices so that later steps agree with them. The ephemeral cache flag
    // matters most on failure, since cleanupFailedStart deletes the cache file only when it is
    // set.
    void noteCapturePlan(CapturePlan plan) override {
        SessionController &c = *c_;
        c.wasRecordingEnabled_ = plan.recordingEnabled;
        c.whisperTimingLedger_ = std::move(plan.whisperTimingLedger);
        c.whisperLabelsExpected_ = plan.whisperLabelsExpected;
        c.currentSessionUsesEphemeralCache_ = plan.ephemeralCache;
    }
    int recoveryGeneration() const override { return c_->recoveryGeneration_; }
    bool usesAppUserSourceEvidence() const override { return c_->usesAppUserSourceEvidence(); }
    std::shared_ptr<AppUserSourceEvidenceRecorder> sourceEvidenceRecorder(capture::LiveCapture *audio) override {
        // Made on first use and then shared: later calls return the same recorder whatever audio
        // they pass. With no recorder yet and a null audio the result is null, so callers must
        // allow for that.
        if (!c_->sourceEvidenceRecorder_ && audio) c_->sourceEvidenceRecorder_ = std::make_shared<AppUserSourceEvidenceRecorder>(*audio);
        return c_->sourceEvidenceRecorder_;
    }
    void setupCloudProviderAudioStream() override { c_->setupCloudProviderAudioStream(); }
    QCoro::Task<void> teardownTranscriptPersistence() override { return c_->teardownSequencedTranscriptPersistence(); }
    QCoro::Task<void> setupOmiTranscriptSubscription(QString sessionFirestoreId) override {
        return c_->setupOmiTranscriptSubscription(std::move(sessionFirestoreId));
    }
    // The recovery generation is read at the moment of the call, so the setup is tied to the
    // generation current then.
    QCoro::Task<void> setupCloudProviderTranscription() override { return c_->setupCloudProviderTranscription(c_->recoveryGeneration_); }
    void wireEngineTranscript() override {
        // Persistence is bound before the subscription, so text the engine delivers as soon as it
        // is subscribed to already has somewhere to go.
        c_->bindLiveTranscriptPersistence();
        c_->subscribeToEngineTranscript(QStringLiteral("start"));
    }

    // ---- the records
    QCoro::Task<bool> checkOtherDevice() override { return c_->checkOtherDevice(); }
    live_session::SessionTracker &sessionTracker() override { return c_->sessionTracker(); }
    live_session::SessionTracker *sessionTrackerIfAny() override { return c_->sessionTrackerIfAny(); }
    QCoro::Task<void> initializeSession(NewSessionRecord record) override { return c_->initializeSession(std::move(record)); }
    void writeLiveSessionMark(QString audioPath) override { c_->writeLiveSessionMark(audioPath); }
    std::optional<QString> currentSessionId() const override { return c_->currentSessionId(); }
    calendar::CalendarContextAttach *calendarAttacher() override {
        // The attacher is a plain pointer, so it is handed out only while calendarAttacherOwner_
        // is set; callers must accept null.
        return c_->calendarAttacherOwner_ ? c_->calendarAttacher_ : nullptr;
    }
    QCoro::Task<void> activateOmiBinding(QString sessionFirestoreId) override {
        return c_->activateOmiBinding(std::move(sessionFirestoreId));
    }

private:
    QPointer<SessionController> c_;
};

QCoro::Task<void> SessionController::runStart(StartRequest request) {
    // One host fills all three ports, so they see the same controller. Host and run are both held
    // by shared pointer, which lets the run finish its waits after the controller has gone.
    const auto host = std::make_shared<StartHost>(*this);
    const auto run = std::make_shared<SessionStartRun>(SessionStartRun::Ports{host, host, host}, services_, std::move(request));
    QCoro::Task<void> running = run->run();
    co_await std::move(running);
}

void SessionController::cancelRunningStart(const QString &why) {
    // Only the first cancel counts: a later one returns here, so the reason given first is kept.
    if (!runningStart_ || runningStart_->isCancelled()) return;
    runningStart_->cancel(why, activeSessionMap().has_value());
}

void SessionController::markRowInactive(const live_session::SessionRow &row) {
    const SessionRecord record = session_record::recordOf(row);
    // The cloud id is passed on only if the row really holds it as text; otherwise the store gets
    // no cloud id and has the local id to go by.
    const std::optional<QString> cloudId = record.firestoreIdIsText ? record.firestoreId : std::nullopt;
    if (auto *store = sessionStoreIfAny()) store->markSessionInactive(cloudId, record.localId);
}

// Undoes what a failed start did. The row and the cloud document stay, but the cloud session it
// opened is ended (marker and lock cleared) and the row no longer counts as active, so no phantom
// session is left behind.
QCoro::Task<void> SessionController::cleanupFailedStart(bool sessionDocumentStarted) {
    QPointer self(this);
    bumpRecoveryGeneration(QStringLiteral("failed start cleanup"), RecoveryLadderDisposition::clear);
    clearLiveSessionMark();
    // Read before the state is reset and before any wait, so that the row marked inactive at the
    // end is the one this failed start left active.
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    cancelDurationTimer();
    ++omiTranscriptGeneration_;
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    // Each wait in this method is followed by such a test, since the members below must not be
    // touched once the controller is gone. The provider, audio and engine each have their own
    // handler, so one that fails to stop does not keep the next from being stopped.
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
    // resolveEngine empties resolvedEngine_ before choosing, so a null pointer here means there is
    // no engine to stop. The pointer is tested again between the two calls because the engine may
    // be destroyed during the stop.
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
        // A start that failed before its cloud document was begun has no session to end there. The
        // tracker's user data is reset in either case, and after the ending, not before it.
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
    // Having no speech default is a normal case: nothing is prepared, and resolveEngine then sets
    // both of its flags to false.
    if (!defaults) co_return;
    QCoro::Task<void> preparing = defaults->prepareSessionStart();
    co_await std::move(preparing);
}

SpeechEngine &SessionController::resolveEngine() {
    // The former choice is dropped and both flags are set anew before speechEngine() is called
    // last, so the choice is made on this session's values and not on those of the one before.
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
    // The result reads as refused, use the cloud, provider id. No provider gives the defaults, a
    // local one gives false, false and its id, a cloud one with a key gives false, true, and one
    // without a key gives true, false. The first two are never both true.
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

// True means the caller must give up the start. That covers a missing key and also a controller
// that ended during the key lookup; a missing provider service or an empty id counts as nothing to
// object to.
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
    // The starting state is ended before the message appears, so the user can try again once a key
    // has been entered.
    moveLifecycle(&live_session::SessionLifecycle::endStart);
    showSessionSnackbar(false, QStringLiteral("Please configure an API key for your speech recognition provider in Settings."),
                        QStringLiteral("Configuration Required"));
    co_return true;
}

// ---- analytics

void SessionController::logRoziSessionCompleted(std::chrono::milliseconds duration, const std::optional<QString> &stopReason) {
    // Reports at most once per analytics session id; beginAnalyticsSession opens the next chance.
    // Without an id nothing is sent and the flag stays as it was.
    if (analyticsSessionCompleted_ || !analyticsSessionId_) return;
    analyticsSessionCompleted_ = true;
    if (auto *analytics = services_.followUps->analytics())
        analytics->sessionCompleted(*analyticsSessionId_, roziSessionDurationBucket(duration), roziSessionCompletionClass(stopReason));
}

bool SessionController::usesAppUserSourceEvidence() const {
    // Other platforms answer false without reading the settings. On macOS the provider must equal
    // one of the two names exactly, including case.
    if (!PlatformInit::isMacOS()) return false;
    const QString route = services_.settings->selectedAiProvider();
    return route == QLatin1String("portkey") || route == QLatin1String("vertex");
}
