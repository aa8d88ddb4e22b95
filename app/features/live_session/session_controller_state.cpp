// The controller's object: its state, the lookup of its neighbours, the reset at sign-out and the
// disposal.
#include "features/live_session/session_controller.h"

#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/meeting_ai/ports.h"  // the recap draft registry
#include "features/cloud/ports.h"

#include "ui/controls/async_progress_controller.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

namespace live_session {

// Holds the controller's shared session state and the ways it changes. Services come in as ports;
// optional neighbours are looked up on use and may be null, while the reference getters throw when
// one is absent. Setters compare before they store, so their change signals follow real changes,
// and life-cycle steps go through one helper that also takes the local AI hold. A timer writes the
// running duration, less pauses, to the current session. Sign-out stops capture first and clears
// state afterwards, checking after its waits that the controller still exists; closing does its
// work without waiting.
QString sttErrorTypeName(SttErrorType type) {
    switch (type) {
    case SttErrorType::authentication: return QStringLiteral("authentication");
    case SttErrorType::configuration: return QStringLiteral("configuration");
    case SttErrorType::connection: return QStringLiteral("connection");
    case SttErrorType::limit: return QStringLiteral("limit");
    case SttErrorType::processing: return QStringLiteral("processing");
    case SttErrorType::rateLimit: return QStringLiteral("rateLimit");
    }
    // Reached only by a value outside the listed enumerators. With no default label above, a
    // compiler can still warn when a new enumerator lacks its case.
    return QStringLiteral("connection");
}

// An exact, case-sensitive comparison: "nemotron_multilingual" needs its own entry because
// "nemotron" does not match it as a prefix. A new on-device provider has to be added here or it
// counts as not local.
bool isLocalProvider(const QString &id) {
    return id == QLatin1String("whisper") || id == QLatin1String("parakeet") || id == QLatin1String("nemotron") ||
           id == QLatin1String("nemotron_multilingual");
}

namespace {

// Nothing around the controller: no services, settings off (live activities and the audio cache
// on), no engine held elsewhere, nothing to attach, follow (the follow-ups are NoFollowUps') or
// notify.
class NoServices final : public Neighbours,
                         public SessionSettings,
                         public EngineGates,
                         public LiveAttachments,
                         public NoFollowUps,
                         public SessionNotices {
public:
    // Null means the neighbour is not there. The optional getters of the controller hand that null
    // on to their callers, while the reference getters turn it into an exception.
    SessionStore *sessionStore() override { return nullptr; }
    SessionTracker *sessionTracker() override { return nullptr; }
    ActiveSessionGuard *activeSessionGuard() override { return nullptr; }
    SttProviders *sttProviders() override { return nullptr; }
    SpeechDefault *speechDefault() override { return nullptr; }
    ModelUpgradePrompt *modelUpgradePrompt() override { return nullptr; }
    LiveActivityHandler *liveActivityHandler() override { return nullptr; }
    SpeechEngine *speechEngine() override { return nullptr; }
    MeetingSummary *meetingSummary() override { return nullptr; }
    MeetingMinutes *meetingMinutes() override { return nullptr; }
    SpeakerNaming *speakerNaming() override { return nullptr; }

    QString currentUid() const override { return {}; }
    bool liveActivitiesEnabled() const override { return true; }
    bool recordingEnabled() const override { return false; }
    bool keepAudioCacheForStt() const override { return true; }
    bool cloudSyncEnabled() const override { return false; }
    QCoro::Task<bool> uploadAdmission() override { co_return false; }
    QString whisperModelTier() const override { return {}; }
    QStringList deletableAudioDirectories() const override { return {}; }
    QString selectedAiProvider() const override { return {}; }
    bool aiProcessingOff() const override { return false; }

    std::optional<WhisperModelFiles> whisperModelFiles() override { return std::nullopt; }
    QCoro::Task<bool> largeModelDownloaded(QString) override { co_return false; }
    void prepareWhisperNextInit(SpeechEngine *, WhisperNextInit) override {}
    void holdLocalAiSession() override {}
    void releaseLocalAiSessionHold() override {}
    bool deviceSelfTestRunning() const override { return false; }
    QCoro::Task<void> cancelDeviceSelfTest() override { co_return; }
    bool localAiRestartRequired() const override { return false; }
    bool mediaImportRunning() const override { return false; }
    QCoro::Task<void> requireSelectedAiReady() override { co_return; }
    void requireLocalAiProcessReady() override {}

    QCoro::Task<void> prepareLiveSession(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> prepareLiveTopic() override { co_return; }
    QCoro::Task<void> waitForLiveSession(std::optional<QString>) override { co_return; }
    QCoro::Task<void> releaseEmbeddingForCapture() override { co_return; }
    QCoro::Task<void> stopReferenceAnswers() override { co_return; }
    QCoro::Task<bool> fileContextFilesInPlay(QString, QString) override { co_return false; }
    QCoro::Task<bool> fileContextMaybeShow(bool) override { co_return false; }


    void microphoneLostNotice(bool, QString, QString) override {}
    void audioWarningKind(std::optional<AudioWarningKind>) override {}
    void sessionEndedNotice(QString, QString) override {}
    void dismissSessionEndedNotice() override {}
};

}  // namespace

// These are the do-nothing answers for the follow-ups: false, null, empty or a finished task.
// QCoro tasks start at once and none of these bodies waits, so a caller gets a task that is
// already complete. A class that derives from this one, as NoServices does, inherits the answers
// it does not override.
QCoro::Task<void> NoFollowUps::reloadSessionList() { co_return; }
QCoro::Task<void> NoFollowUps::consumePlannedSession(PlannedSessionSnapshot, QString, QString) { co_return; }
void NoFollowUps::scheduleRatingPrompt() {}
void NoFollowUps::scheduleReferralPrompt() {}
QCoro::Task<bool> NoFollowUps::autoMinutesEnabled() { co_return false; }
QCoro::Task<bool> NoFollowUps::autoRecapEnabled() { co_return false; }
QCoro::Task<QString> NoFollowUps::userLanguage() { co_return QStringLiteral("en"); }
// An explicit empty array, because a default-constructed JSON value is null and would be written
// out as null instead of [].
nlohmann::ordered_json NoFollowUps::liveStructuredConversations() { return nlohmann::ordered_json::array(); }
QCoro::Task<QString> NoFollowUps::chatHistoryAsQa(std::optional<QString>, std::optional<qint64>) { co_return QString(); }
QCoro::Task<nlohmann::ordered_json> NoFollowUps::structuredChatHistory(std::optional<QString>, std::optional<qint64>) {
    co_return nlohmann::ordered_json::array();
}
TopicSuggestions *NoFollowUps::topicSuggestions() { return nullptr; }
TopicOverview *NoFollowUps::topicOverview() { return nullptr; }
void NoFollowUps::createSessionStartedEvent(nlohmann::ordered_json) {}
void NoFollowUps::createSessionEndedEvent(nlohmann::ordered_json, std::optional<nlohmann::ordered_json>) {}
bool NoFollowUps::sendsRecapEmails() const { return false; }
QCoro::Task<RecapEmailOutcome> NoFollowUps::sendRecapEmail(nlohmann::ordered_json) {
    co_return RecapEmailOutcome{false, QStringLiteral("Recap emails cannot be sent from this version of Rozi.")};
}
bool NoFollowUps::autoExportTodos() const { return false; }
QCoro::Task<TodoExportCounts> NoFollowUps::exportTodos(nlohmann::ordered_json, qint64, QString, QString) { co_return TodoExportCounts{}; }
QCoro::Task<void> NoFollowUps::sessionMilestone(int, std::optional<QString>) { co_return; }
bool NoFollowUps::icloudAudioSyncEnabled() const { return false; }
QCoro::Task<bool> NoFollowUps::uploadSessionAudio(QString, QString) { co_return false; }
SessionAnalytics *NoFollowUps::analytics() { return nullptr; }

Services noServices() {
    // One object stands behind all six ports. Each port is a shared owner of it, so it lives until
    // the last copy of these services is gone. The account database and the audio manager are not
    // set here.
    auto none = std::make_shared<NoServices>();
    Services services;
    services.neighbours = none;
    services.settings = none;
    services.engines = none;
    services.attachments = none;
    services.followUps = none;
    services.notices = none;
    return services;
}

}  // namespace live_session

namespace {

// A required neighbour that is not there: logged as "<Type> not found in getter" and thrown.
[[noreturn]] void missing(const char *type) {
    const QString text = QString::fromLatin1(type) + QStringLiteral(" not found in getter");
    logger().e(text);
    throw std::runtime_error(text.toStdString());
}

}  // namespace

// Delegates to the full constructor, so a controller made without services passes the same port
// check and never holds a null port.
SessionController::SessionController(QObject *parent) : SessionController(live_session::noServices(), parent) {}

SessionController::SessionController(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)), sessionStartTime_(Clock::instance().now()) {
    // Checked once here because the methods below dereference these ports without a test. The
    // audio manager and the account database are not part of the check, so each use of them must
    // handle their absence.
    if (!services_.neighbours || !services_.settings || !services_.engines || !services_.attachments || !services_.followUps ||
        !services_.notices)
        throw std::invalid_argument("The session controller needs every one of its ports");
    cloudAudio_ = new live_session::PcmBroadcast(this);
    stopProgress_ = new AsyncProgressController(this);
    recapDrafts_ = makeRecapDraftBoard(this);
}

SessionController::~SessionController() = default;

// ---- neighbours

live_session::SessionStore *SessionController::sessionStoreIfAny() {
    return services_.neighbours->sessionStore();
}

live_session::SessionTracker *SessionController::sessionTrackerIfAny() {
    return services_.neighbours->sessionTracker();
}

capture::LiveCapture *SessionController::audioManagerIfAny() { return services_.audioManager.data(); }

// Use this where the work cannot go on without a store, and sessionStoreIfAny() where it can.
// missing() never returns, which is why the function may end without a return statement.
live_session::SessionStore &SessionController::sessionStore() {
    if (auto *s = sessionStoreIfAny()) return *s;
    missing("SessionHistoryController");
}

firebase::Firestore &SessionController::accountDatabase() {
    // Only the holder of the database is tested. The database itself is asked for on each call and
    // not kept, unlike the engine in speechEngine().
    if (!services_.accountDatabase) missing("AccountDatabase");
    return services_.accountDatabase->database();
}

bool SessionController::regionalDatabaseReadyFor(const QString &uid) {
    // False also when there is no account database. A regional database belonging to a different
    // uid does not count as ready.
    return services_.accountDatabase && services_.accountDatabase->regionalUid() == uid;
}

live_session::SessionTracker &SessionController::sessionTracker() {
    if (auto *t = sessionTrackerIfAny()) return *t;
    missing("SessionTracker");
}

capture::LiveCapture &SessionController::audioManager() {
    if (auto *a = audioManagerIfAny()) return *a;
    missing("AudioManager");
}

SpeechEngine &SessionController::speechEngine() {
    // The first engine found is kept and later calls return it without asking again. A failed
    // lookup stores nothing, so the next call tries anew. Code that must not trigger a lookup,
    // such as liveTranscriptText(), reads resolvedEngine_ directly.
    if (resolvedEngine_) return *resolvedEngine_;
    SpeechEngine *engine = services_.neighbours->speechEngine();
    if (!engine) missing("WhisperEngine");
    resolvedEngine_ = engine;
    return *engine;
}

live_session::SttProviders *SessionController::sttProviders() {
    return services_.neighbours->sttProviders();
}

live_session::SpeechDefault *SessionController::speechDefault() {
    return services_.neighbours->speechDefault();
}

QString SessionController::currentUid() const { return services_.settings->currentUid(); }

std::optional<live_session::SessionRow> SessionController::activeSessionMap() const {
    // Asks the port directly because sessionStoreIfAny() is not const. No store and no current
    // session both come out as nullopt.
    auto *store = services_.neighbours->sessionStore();
    return store ? store->currentSession() : std::nullopt;
}

QString SessionController::liveTranscriptText() const { return resolvedEngine_ ? resolvedEngine_->transcriptOutput() : QString(); }

std::optional<QString> SessionController::currentSessionId() const {
    const auto row = activeSessionMap();
    if (!row) return std::nullopt;
    // A whole number written out, or the text held.
    const SessionRecord record = session_record::recordOf(*row);
    // The conditional binds after the ||, so a local id or a text id selects idText, and an id of
    // another kind gives nullopt.
    return record.localId || record.idIsText ? record.idText : std::nullopt;
}

// ---- state helpers

SessionController::Step SessionController::moveLifecycle(Step (live_session::SessionLifecycle::*transition)()) {
    // Read before the transition, since the AI hold belongs to the change from inactive to active
    // only. A step that starts and ends active, such as a pause of a live session, must not take a
    // second hold. A refused step returns early and emits nothing.
    const bool wasActive = lifecycle_.isActive();
    const Step step = (lifecycle_.*transition)();
    if (step != Step::moved) return step;
    if (!wasActive && lifecycle_.isActive()) services_.engines->holdLocalAiSession();
    emit stateChanged();
    return step;
}

void SessionController::setSessionStatus(const QString &status) {
    if (sessionStatus_ == status) return;
    sessionStatus_ = status;
    emit sessionStatusChanged();
}

void SessionController::setCurrentCustomSessionType(std::optional<QString> id, std::optional<CustomSessionTypeSnapshot> snapshot) {
    // The id and the snapshot are compared and stored as a pair, so changing either one, or both,
    // gives a single signal.
    if (currentCustomSessionTypeId_ == id && currentCustomSessionTypeSnapshot_ == snapshot) return;
    currentCustomSessionTypeId_ = std::move(id);
    currentCustomSessionTypeSnapshot_ = std::move(snapshot);
    emit customSessionTypeChanged();
}

void SessionController::updateCurrentSessionType(std::optional<QString> type) {
    // An empty type is stored as nullopt, so readers have one form of "no type" to test. Unlike
    // the setters around it, this one emits no signal.
    currentSessionType_ = type && !type->isEmpty() ? type : std::nullopt;
}

void SessionController::updateCurrentCustomSessionType(std::optional<QString> id, std::optional<CustomSessionTypeSnapshot> snapshot) {
    // The id falls back to the one inside the snapshot: an empty id with a snapshot carrying "abc"
    // stores "abc". This has to happen before the snapshot is moved away. With neither given, both
    // are cleared.
    if (!id || id->isEmpty()) id = snapshot ? std::optional<QString>(snapshot->customSessionTypeId) : std::nullopt;
    setCurrentCustomSessionType(std::move(id), std::move(snapshot));
}

void SessionController::setCurrentSessionContextSnapshot(std::optional<SessionContextSnapshot> snapshot) {
    if (currentSessionContextSnapshot_ == snapshot) return;
    currentSessionContextSnapshot_ = std::move(snapshot);
    emit sessionContextSnapshotChanged();
}

QVariantMap SessionController::customSessionTypeSnapshotVariant() const {
    if (!currentCustomSessionTypeSnapshot_) return {};
    return JsonVariant::toVariant(currentCustomSessionTypeSnapshot_->toJsonMap()).toMap();
}

void SessionController::setSessionHealthy(bool healthy) {
    if (sessionHealthy_ == healthy) return;
    sessionHealthy_ = healthy;
    // Health has no signal of its own; listeners of the status signal must read both values again.
    emit sessionStatusChanged();
}

void SessionController::setEndSessionStep(const QString &step) {
    if (endSessionStep_ == step) return;
    endSessionStep_ = step;
    emit endSessionStepChanged();
}

void SessionController::setSafeToCloseStopDialog(bool value) {
    // The event is set before the equality check, so a waiter is released even if the flag was
    // already true. Passing false lowers the flag but does not touch the event.
    if (value && safeToCloseReached_) safeToCloseReached_->set();
    if (safeToCloseStopDialog_ == value) return;
    safeToCloseStopDialog_ = value;
    emit endSessionStepChanged();
}

void SessionController::setProcessingMark(const QString &processingId, std::optional<QString> step) {
    // An empty id would create a mark that belongs to no session, so it is ignored.
    if (processingId.isEmpty()) return;
    if (step) {
        backgroundProcessingStatus_.insert(processingId, *step);
        formerActiveSessionId_ = processingId;
    } else {
        // Removing the mark leaves formerActiveSessionId_ in place; clearFormerActiveIf() is the
        // separate step that drops it.
        backgroundProcessingStatus_.remove(processingId);
    }
    emit processingChanged();
}

void SessionController::clearFormerActiveIf(const QString &processingId) {
    // Only the session that still holds the slot may clear it. If A was marked and then B, a late
    // call for A changes nothing and B stays.
    if (formerActiveSessionId_ != processingId) return;
    formerActiveSessionId_.reset();
    emit processingChanged();
}

bool SessionController::dropIfStaleGeneration(int generation, const QString &checkpoint) const {
    // True tells the caller to stop: work begun under generation 3 is dropped once the current one
    // is 4. Nothing is undone here, so callers need to ask before they change state.
    if (generation == recoveryGeneration_) return false;
    logger().d(QStringLiteral("[Recovery] Dropping stale %1 (generation %2, current %3)")
                   .arg(checkpoint)
                   .arg(generation)
                   .arg(recoveryGeneration_));
    return true;
}

void SessionController::showSessionSnackbar(bool warning, const QString &message, const QString &title) {
    ToastService::Options options;
    options.description = message;
    if (warning) {
        ToastService::showWarning(title, std::move(options));
    } else {
        ToastService::showError(title, std::move(options));
    }
}

void SessionController::notifyTranscriptActivity() { lastTranscriptUpdateTime_ = Clock::instance().now(); }

// ---- session clock

std::chrono::milliseconds SessionControllerRules::actualSessionDuration(const QDateTime &now,
                                                                   const std::optional<QDateTime> &pauseStart,
                                                                   const std::optional<QDateTime> &start,
                                                                   std::chrono::milliseconds totalPaused) {
    using std::chrono::milliseconds;
    // Without a start there is nothing to measure, so the result is zero. After resetUserData()
    // this is the normal case.
    if (!start) return milliseconds(0);
    // totalPaused must hold finished pauses only, because the running one is subtracted below.
    // Start 10:00, now 10:30, 5 minutes paused earlier and a pause since 10:20 give 30 - 5 - 10 =
    // 15 minutes.
    milliseconds elapsed = milliseconds(start->msecsTo(now)) - totalPaused;
    // While a pause runs, "now" cancels out of the sum, so the duration stands still at the moment
    // the pause began.
    if (pauseStart) elapsed -= milliseconds(pauseStart->msecsTo(now));
    // A clock set back, or a paused total larger than the elapsed time, would give a negative
    // length; it is held at zero.
    return elapsed.count() < 0 ? milliseconds(0) : elapsed;
}

int SessionControllerRules::sessionMinutes(std::chrono::milliseconds duration) {
    const qint64 seconds = duration.count() / 1000;
    // Anything under one full second counts as one minute, so the result is never zero.
    if (seconds <= 0) return 1;
    // Rounds up: 60 seconds give 119 / 60 = 1 and 61 seconds give 120 / 60 = 2. The running
    // duration in updateSessionDuration() rounds down instead, so the two can differ by a minute.
    return int((seconds + 59) / 60);
}

std::chrono::milliseconds SessionController::actualDuration() const {
    return actualSessionDuration(Clock::instance().now(), pauseStartTime_, sessionStartTime_, totalPausedDuration_);
}

void SessionController::startTimers() {
    if (!sessionStartTime_) {
        logger().e(QStringLiteral("Attempting to start timers without session start time"));
        // Falls back to the present moment, so the duration counts from here instead of staying at
        // zero.
        sessionStartTime_ = Clock::instance().now();
    }
    // The old timer goes first; otherwise a second start would leave two timers ticking and only
    // the newer one reachable.
    cancelDurationTimer();
    durationTimer_ = Clock::instance().createTimer(this);
    connect(durationTimer_, &ClockTimer::timeout, this, [this] { updateSessionDuration(); });
    durationTimer_->start(kDurationTick);
}

void SessionController::cancelDurationTimer() {
    if (!durationTimer_) return;
    durationTimer_->stop();
    // Deletion is deferred to the event loop, so this may be called from the timer's own timeout.
    // Clearing the pointer makes a repeated call do nothing.
    durationTimer_->deleteLater();
    durationTimer_ = nullptr;
}

void SessionController::updateSessionDuration() {
    // A paused tick writes nothing and also skips the heartbeat at the end, as does a tick without
    // a current session.
    if (lifecycle_.isPaused()) return;
    auto *store = sessionStoreIfAny();
    if (!store || !store->currentSession()) return;
    CurrentSessionPatch update;
    update.duration = actualDuration().count() / 60'000;  // whole minutes, truncated
    // Not awaited: the tick returns without waiting for the store.
    fireAndForget(store->updateCurrentSession(update), QStringLiteral("[SessionClock] Error updating the session duration"));
    noteLiveSessionHeartbeat();
}

// ---- test hooks and the restored pause

void SessionController::setState(bool active, bool paused, int finalizeJobs) {
    // The whole state is replaced, so the three transition flags are read back and passed in again
    // to survive. Because this bypasses moveLifecycle(), no local AI hold is taken.
    lifecycle_.assume({active, paused, lifecycle_.isStarting(), lifecycle_.isResuming(), lifecycle_.isStopping()});
    finalizeJobsInFlight_ = finalizeJobs;
    emit stateChanged();
}

void SessionController::setTransitions(bool initializing, bool resuming, bool stopping) {
    // The counterpart of setState(): active and paused are carried over and only the transition
    // flags change.
    lifecycle_.assume({lifecycle_.isActive(), lifecycle_.isPaused(), initializing, resuming, stopping});
    emit stateChanged();
}

void SessionController::restorePaused(QString sessionType) {
    restoredType_ = sessionType;
    // An empty type is remembered in restoredType_ but does not overwrite the current type.
    if (!sessionType.isEmpty()) currentSessionType_ = sessionType;
    const bool wasActive = lifecycle_.isActive();
    lifecycle_.restorePaused();
    // This path does not go through moveLifecycle(), so it has to take the hold itself on becoming
    // active. Restoring over an already active session takes no second one.
    if (!wasActive && lifecycle_.isActive()) services_.engines->holdLocalAiSession();
    setSessionHealthy(true);
    setSessionStatus(QStringLiteral("Paused"));
    // Emitted last, so listeners of the state find type, health and status already in place.
    emit stateChanged();
}

void SessionController::showStopDialog() {
    ++stopDialogCalls_;
    // A confirmation armed during an earlier showing must not carry over, so it is dropped before
    // the dialog is requested.
    if (deleteConfirmationArmed_) {
        deleteConfirmationArmed_ = false;
        emit deletionChanged();
    }
    emit stopDialogRequested();
}

QCoro::Task<void> SessionController::clearPauseState() {
    QCoro::Task<void> clearing = clearPauseState(false);
    co_await std::move(clearing);
}

QCoro::Task<void> SessionController::clearPauseState(bool preserveTotalPausedTime) {
    ++clearPauseCalls_;
    // The snapshot in "session_state" stays (the next pause overwrites it); the pause's own keys go.
    // No file is deleted.
    auto &prefs = PreferencesStore::instance();
    // Every key that describes the paused session has to be in this list, or it outlives the
    // pause. Only stored values go here; the pauseStartTime_ member keeps its value.
    for (const char *key : {"paused_session_id", "paused_audio_path", "paused_ephemeral_audio_cache",
                            "paused_ephemeral_audio_path", "session_start_time", "pause_start_time"}) {
        prefs.remove(QString::fromLatin1(key));
    }
    // The stored total and the one in memory are cleared together or kept together, so they cannot
    // drift apart.
    if (!preserveTotalPausedTime) {
        prefs.remove(QStringLiteral("total_paused_time"));
        totalPausedDuration_ = std::chrono::milliseconds(0);
    }
    co_return;
}

// ---- life cycle

void SessionController::onClose() {
    // Nothing in this method is awaited, so it finishes within the call. A conflict question still
    // open is answered with no before anything is torn down.
    answerSessionConflict(false);
    bumpRecoveryGeneration(QStringLiteral("controller close"), RecoveryLadderDisposition::clear);
    teardownRecordingOnlyFloor();
    if (healthCheckTimer_) healthCheckTimer_->stop();
    clearInterruptionWatchdog();
    disposeAudioWarningState();
    cloudToLocalFallback_.reset();
    moveLifecycle(&live_session::SessionLifecycle::settleIdle);
    cancelDurationTimer();
    // Qt's disconnect on a connection never made or already cut just returns false, so these need
    // no check beforehand.
    disconnect(transcriptSubscription_);
    disconnect(transcriptErrorSubscription_);
    omiStream_.reset();
    disconnect(persistenceBinding_);
    disconnect(cloudAudioSubscription_);
    cloudStream_.reset();
    recapDrafts_->clear();
    // Not awaited, as close cannot wait for it; the provider may still be disconnecting after this
    // method returns.
    if (auto *stt = sttProviders()) fireAndForget(stt->disconnectProvider(), QStringLiteral("[SessionController] Cloud disconnect at close failed"));
}

QCoro::Task<void> SessionController::resetUserData() {
    // Each wait below may outlast the controller. This pointer turns null when it is destroyed,
    // and has to be checked after a wait before any member is used.
    QPointer self(this);
    // Raised before the first wait, so anything that compares account generations sees the change
    // while the teardown is still running.
    ++accountGeneration_;
    pendingStaleOmiBindingUid_.reset();
    omiTranscriptTurns_.reset();  // the signed-out account's wearable transcript
    answerSessionConflict(false);  // the question was the signed-out account's
    cancelRunningStart(QStringLiteral("account reset"));
    clearLiveSessionMark();
    bumpRecoveryGeneration(QStringLiteral("reset user data"), RecoveryLadderDisposition::clear);
    // The previous account's capture, engine and provider must not keep running into the next
    // account: stop them before the flags clear. The recording stays on disk; no cloud write, the
    // user is already signed out.
    if (lifecycle_.isBusy()) {
        QCoro::Task<void> stopping = stopCaptureForSignOut();
        co_await std::move(stopping);
        if (!self) co_return;
    }
    // Runs after capture and engine have stopped and before the session fields are cleared. It is
    // done for an idle controller too, since it stands outside the busy check.
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return;
    cancelDurationTimer();
    disconnect(cloudAudioSubscription_);
    cloudStream_.reset();
    cloudConnectionId_.reset();
    backgroundProcessingStatus_.clear();
    formerActiveSessionId_.reset();
    recapDrafts_->clear();
    minutesGenerationSessionIds_.clear();
    lastCompletedSession_.reset();
    emit processingChanged();
    retryStartAfterGpuMemoryNotice(std::nullopt);  // the previous account's dialog starts nothing
    currentTopicLocalId_.reset();
    currentTopicFirestoreId_.reset();
    // Comes after the waits above: settling to idle sooner would show an idle controller while
    // capture was still stopping.
    moveLifecycle(&live_session::SessionLifecycle::settleIdle);
    setEndSessionStep(QString());
    setSafeToCloseStopDialog(false);
    setSessionHealthy(true);
    setSessionStatus(QString());
    currentSessionType_.reset();
    setCurrentCustomSessionType(std::nullopt, std::nullopt);
    setCurrentSessionContextSnapshot(std::nullopt);
    transcriptSource_.reset();
    // Start, pause start and paused total go together, as actualDuration() combines them. A paused
    // total left behind would shorten the next session's duration.
    sessionStartTime_.reset();
    pauseStartTime_.reset();
    totalPausedDuration_ = std::chrono::milliseconds(0);
    resetRecoveryState();
    wasRecordingEnabled_ = false;
    whisperTimingLedger_.reset();
    whisperLabelsExpected_ = false;
    lastTranscriptUpdateTime_.reset();
    cloudPermanentTranscript_.clear();
    cloudTempTranscript_.clear();
    cloudToLocalFallback_.reset();
    lifecycle_.endStop();
    lifecycle_.clearPauseOrStop();
    // stopCaptureForSignOut() disconnects only when the controller was busy; this also covers the
    // idle case. It comes last and touches no member after its wait, so no further check of self
    // is needed.
    if (auto *stt = sttProviders()) {
        try {
            QCoro::Task<void> disconnecting = stt->disconnectProvider();
            co_await std::move(disconnecting);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionController] Cloud disconnect at sign-out failed"), e);
        }
    }
}

// Stops the provider, then the engine, then capture. Each has its own try block, so a failure in
// one is logged and the next still gets stopped. The caller must check for itself that the
// controller survived.
QCoro::Task<void> SessionController::stopCaptureForSignOut() {
    QPointer self(this);
    logger().i(QStringLiteral("[SessionController] Signing out during a live session: stopping capture and transcription"));
    if (auto *stt = sttProviders()) {
        // Raised only for the time of the disconnect. It is lowered after the catch, so a failed
        // disconnect does not leave it set.
        cloudDisconnectRequested_ = true;
        try {
            QCoro::Task<void> disconnecting = stt->disconnectProvider();
            co_await std::move(disconnecting);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionController] Cloud disconnect at sign-out failed"), e);
        }
        if (!self) co_return;
        cloudDisconnectRequested_ = false;
    }
    disconnect(cloudAudioSubscription_);
    cloudStream_.reset();
    // Only an engine already in use is stopped. Calling speechEngine() here could resolve one just
    // to stop it, or throw when there is none.
    if (resolvedEngine_) {
        QPointer<SpeechEngine> engine = resolvedEngine_;
        try {
            QCoro::Task<void> stopping = engine->stop(true);
            co_await std::move(stopping);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionController] Engine stop at sign-out failed"), e);
        }
        if (!self) co_return;
    }
    if (auto *audio = audioManagerIfAny()) {
        QPointer<capture::LiveCapture> guard(audio);
        // The state is read after the waits above, so a capture that has stopped in the meantime
        // is not stopped again.
        if (audio->audioState() != capture::LiveCapture::AudioState::stopped) {
            try {
                // No Whisper drain: the transcript of the signed-out account is not processed further.
                QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, true);
                co_await std::move(stopping);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[SessionController] Capture stop at sign-out failed"), e);
            }
        }
    }
}
