#pragma once

#include "core/config/quit_session_hooks.h"
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/session/session_type_selection.h"
#include "features/calendar/ports.h"
#include "ui/controls/async_progress_controller.h"
#include "features/live_session/session_controller_call_log.h"
#include "features/live_session/session_controller_rules.h"
#include "features/live_session/session_controller_services.h"
#include "features/live_session/session_conflict_question.h"
#include "runtime/registered_service.h"
#include "system/process_memory.h"
#include "features/live_session/finalize_request.h"
#include "features/live_session/recording_only_floor.h"
#include "features/live_session/session_lifecycle.h"
#include "runtime/user_data_resettable.h"
#include "features/speech/ports.h"

class AsyncEvent;
struct CaptureRecoverySuspension;
class AppUserSourceEvidenceRecorder;
enum class SessionHealthEventKind;
class ClockTimer;
class RecapDraftBoard;
class SessionStartAttempt;
class SessionStartRun;
namespace firebase {
class Firestore;
}

// The one live session of the signed-in user: it starts capture and transcription, keeps the live
// transcript in the session row and the cloud document, stops the session and finalizes it in the
// background. At most one session is starting, running, paused or stopping at any time. Every
// neighbour is reached through live_session::Services. Main thread only.
class SessionController : public QObject,
                          public SessionControllerRules,
                          public SessionControllerCallLog,
                          public RegisteredService,
                          public UserDataResettable,
                          public calendar::CalendarContextTarget {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY stateChanged)
    Q_PROPERTY(bool initializing READ isInitializing NOTIFY stateChanged)
    Q_PROPERTY(bool resuming READ isResuming NOTIFY stateChanged)
    Q_PROPERTY(bool isPauseOrStopInProgress READ isPauseOrStopInProgress NOTIFY stateChanged)
    Q_PROPERTY(QString sessionStatus READ sessionStatus NOTIFY sessionStatusChanged)
    Q_PROPERTY(bool isSessionHealthy READ isSessionHealthy NOTIFY sessionStatusChanged)
    Q_PROPERTY(QString endSessionStep READ endSessionStep NOTIFY endSessionStepChanged)
    Q_PROPERTY(bool isSafeToCloseStopDialog READ isSafeToCloseStopDialog NOTIFY endSessionStepChanged)
    Q_PROPERTY(QVariantMap backgroundProcessingStatus READ backgroundProcessingStatus NOTIFY processingChanged)
    Q_PROPERTY(QString formerActiveSessionId READ formerActiveSessionId NOTIFY processingChanged)
    Q_PROPERTY(int speechEngineBindingGeneration READ speechEngineBindingGeneration NOTIFY speechEngineBindingChanged)
    Q_PROPERTY(bool isEndingWithDialog READ isEndingWithDialog NOTIFY endSessionStepChanged)
    Q_PROPERTY(AsyncProgressController *stopProgress READ stopProgress CONSTANT)
    Q_PROPERTY(bool isDeletingSession READ isDeletingSession NOTIFY deletionChanged)
    Q_PROPERTY(bool deleteConfirmationArmed READ deleteConfirmationArmed NOTIFY deletionChanged)
    Q_PROPERTY(bool isRecordingOnlyFloor READ isRecordingOnlyFloor NOTIFY sessionStatusChanged)
    Q_PROPERTY(QString progressDialogTitle READ progressDialogTitle NOTIFY progressDialogChanged)
    Q_PROPERTY(QString audioWarningKind READ audioWarningKindName NOTIFY audioWarningKindChanged)
    Q_PROPERTY(QString progressDialogMessage READ progressDialogMessage NOTIFY progressDialogChanged)
    Q_PROPERTY(int recoveryAttempts READ recoveryAttempts NOTIFY sessionStatusChanged)
    Q_PROPERTY(QVariantMap gpuMemoryNotice READ gpuMemoryNotice NOTIFY gpuMemoryNoticeChanged)
    Q_PROPERTY(QString sessionConflictDevice READ sessionConflictDevice NOTIFY sessionConflictChanged)
    Q_PROPERTY(bool isTranscriptionInterrupted READ isTranscriptionInterrupted NOTIFY transcriptionInterruptedChanged)
    // The live session's custom type: its id ("" without one) and its snapshot's JSON map (empty
    // without one), as frozen when the session started.
    Q_PROPERTY(QString customSessionTypeId READ customSessionTypeIdText NOTIFY customSessionTypeChanged)
    Q_PROPERTY(QVariantMap customSessionTypeSnapshot READ customSessionTypeSnapshotVariant NOTIFY customSessionTypeChanged)
public:
    using Services = live_session::Services;

    explicit SessionController(QObject *parent = nullptr);
    explicit SessionController(Services services, QObject *parent = nullptr);
    ~SessionController() override;

    // ---- life cycle
    void onClose() override;
    QCoro::Task<void> resetUserData() override;
    // Sign-out, while the account is still signed in: marks the account's wearable binding ended
    // (an update, so a missing binding fails). Failures reach the caller.
    QCoro::Task<void> endOmiBindingForLogout();
    // Set-up once registered: a wearable binding an earlier run left in force is ended.
    void onReady() override;
    // The signed-in account's regional database is ready: a stale-binding check that waited for
    // it runs now, when it waited for this account.
    Q_INVOKABLE void onRegionalServiceReady();
    // With an account signed in, cloud sync on and no session running or starting: ends the
    // account's binding when it is still "waiting" or "active". Waits for the regional database
    // when it is not open for this account. Failures are logged.
    QCoro::Task<void> endStaleOmiBindingIfNeeded();

    // ---- state read by other services
    bool isActive() const { return lifecycle_.isActive(); }
    bool isPaused() const { return lifecycle_.isPaused(); }
    bool isInitializing() const { return lifecycle_.isStarting(); }
    bool isResuming() const { return lifecycle_.isResuming(); }
    bool isStopping() const { return lifecycle_.isStopping(); }
    bool isPauseOrStopInProgress() const { return lifecycle_.isPauseOrStopInProgress(); }
    // Active, paused or being stopped.
    bool hasOngoingSession() const { return lifecycle_.hasOngoingSession(); }
    // Active, paused or starting: the speech engines and capture belong to the session.
    bool ownsCaptureEngines() const { return lifecycle_.ownsCaptureEngines(); }
    int runningFinalizeJobs() const { return finalizeJobsInFlight_; }
    int inFlightFinalizeJobCount() const { return finalizeJobsInFlight_; }
    int finalizeSpeechPhasesInFlight() const { return finalizeSpeechPhasesInFlight_; }
    const QString &sessionStatus() const { return sessionStatus_; }
    bool isSessionHealthy() const { return sessionHealthy_; }
    const QString &endSessionStep() const { return endSessionStep_; }
    bool isSafeToCloseStopDialog() const { return safeToCloseStopDialog_; }
    QVariantMap backgroundProcessingStatus() const { return backgroundProcessingStatus_; }
    QString formerActiveSessionId() const { return formerActiveSessionId_.value_or(QString()); }
    int speechEngineBindingGeneration() const { return speechEngineBindingGeneration_; }
    std::optional<TranscriptSource> transcriptSource() const { return transcriptSource_; }
    const std::optional<QString> &currentSessionType() const { return currentSessionType_; }
    // The custom type of the live (or paused) session; none between sessions and without one.
    const std::optional<QString> &currentCustomSessionTypeId() const { return currentCustomSessionTypeId_; }
    const std::optional<CustomSessionTypeSnapshot> &currentCustomSessionTypeSnapshot() const {
        return currentCustomSessionTypeSnapshot_;
    }
    QString customSessionTypeIdText() const { return currentCustomSessionTypeId_.value_or(QString()); }
    // The user context frozen on the live (or paused) session; none between sessions.
    const std::optional<SessionContextSnapshot> &currentSessionContextSnapshot() const { return currentSessionContextSnapshot_; }
    // Another screen changed the live session's type: none for an absent or empty text.
    void updateCurrentSessionType(std::optional<QString> type);
    // Another screen changed the live session's custom type; an empty id takes the snapshot's.
    void updateCurrentCustomSessionType(std::optional<QString> id, std::optional<CustomSessionTypeSnapshot> snapshot);
    // The live session's prompts use this context from now on; signals on a change.
    void setCurrentSessionContextSnapshot(std::optional<SessionContextSnapshot> snapshot);
    // Deletes the recording of the current session (its row and cloud document stay), as that
    // session's audio turn. Fails without a current session or its id, and passes a store failure on.
    QCoro::Task<void> deleteAudioForCurrentSession();
    QVariantMap customSessionTypeSnapshotVariant() const;
    int recoveryGeneration() const { return recoveryGeneration_; }
    std::optional<QString> currentSessionId() const;
    // ---- calendar context
    // Stores the context on the active session (named by its local or cloud id) and seeds its
    // title when the seed is not blank and the session's title is; any other id does nothing. A
    // failed update reaches the caller.
    QCoro::Task<void> attachCalendarContext(QString sessionId, CalendarSessionContext context,
                                            std::optional<QString> seedTitle) override;
    // The active session row's context; none when it has none or it does not decode (logged).
    std::optional<CalendarSessionContext> currentCalendarContext() const;
    // The attacher a start from a calendar event waits for; `owner` is the object that keeps it alive.
    void setCalendarContextAttacher(QObject *owner, calendar::CalendarContextAttach *attacher);
    // The texts of the live cloud transcription.
    const QString &cloudPermanentTranscript() const { return cloudPermanentTranscript_; }
    // The bound speech engine's whole transcript; empty before an engine is bound.
    QString liveTranscriptText() const;
    bool lastStopHadTranscript() const { return lastStopHadTranscript_; }
    // The managed default engine's two flags as this session's engine choice read them.
    bool sessionManagedDefault() const { return sessionManagedDefault_; }
    bool sessionEnglishGuard() const { return sessionEnglishGuard_; }
    // The end-progress dialog is up while the stop it follows runs.
    bool isEndingWithDialog() const { return endingWithDialog_; }
    AsyncProgressController *stopProgress() const { return stopProgress_; }
    // A deletion of the live or paused session runs.
    bool isDeletingSession() const { return deletingSession_; }
    // The stop sheet's delete button was pressed once; the next press deletes.
    bool deleteConfirmationArmed() const { return deleteConfirmationArmed_; }

    // The live session's elapsed time without paused time; zero without a start.
    std::chrono::milliseconds elapsedWithoutPauses() const { return actualDuration(); }
    // The analytics identity of the running session (none between sessions).
    const std::optional<QString> &analyticsSessionId() const { return analyticsSessionId_; }

    // ---- operations
    QCoro::Task<void> startSession(StartRequest request);
    QCoro::Task<void> resumeSession(QString pausedSessionId);
    // Pauses the running session: capture stops with the recording kept open, the pause is stored
    // so it survives a restart. Answers whether the session ended up paused.
    QCoro::Task<bool> pauseSession();
    QCoro::Task<void> stopSession(std::optional<QString> stopReason = std::nullopt);
    // Stops the live session before the application quits.
    QCoro::Task<void> stopSessionForQuit();
    // Opens the stop choices (resume, pause or end) of the running session.
    void showStopDialog();
    // The stop sheet's end: stops the session behind the end-progress dialog, which closes once the
    // stop's critical path is done.
    Q_INVOKABLE void endSessionWithDialog();
    // The stop sheet's resume of the paused current session.
    Q_INVOKABLE void resumeFromSheet();
    // Forgets the stored pause (its preferences; files are kept). The paused time so far is kept
    // only when asked (a resume keeps it, an end does not).
    QCoro::Task<void> clearPauseState();
    QCoro::Task<void> clearPauseState(bool preserveTotalPausedTime);
    // The user saved an edit of the paused session's transcript (`sessionId` as the row's local or
    // cloud id): noted for the resume, each edit raising the generation. Nothing for another
    // session or one that is not paused.
    void markTranscriptEditedWhilePaused(qint64 sessionId);
    bool transcriptEditedWhilePaused() const { return transcriptEditedWhilePaused_; }
    int pausedEditGeneration() const { return pausedEditGeneration_; }
    // The stop sheet's pause, and the resume error dialog's two answers.
    Q_INVOKABLE void pauseFromSheet();
    Q_INVOKABLE void retryResume();
    Q_INVOKABLE void forceClearPausedSession();
    // The same clearing, awaited: its failure reaches the caller, who reports it (no toast here).
    QCoro::Task<void> clearPausedSessionState() { return clearPausedSessionForcefully(); }
    // Moves the live session to another topic (all none: no topic): its row and cloud document
    // first, failures passed back; then the controller's topic ids. Throws std::logic_error "The
    // active Session has no persistence identity." when the live row has neither id.
    QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> topicLocalId, std::optional<QString> topicFirestoreId,
                                                      std::optional<QString> topicOrgId);
    std::optional<qint64> currentTopicLocalId() const { return currentTopicLocalId_; }
    std::optional<QString> currentTopicFirestoreId() const { return currentTopicFirestoreId_; }
    // A paused session restored after a restart.
    void restorePaused(QString sessionType);
    // Called by the provider manager when the cloud time budget of the session is spent.
    QCoro::Task<void> onCloudTranscriptionTimeLimitReached();
    // Notes transcript activity (health checks read it).
    void notifyTranscriptActivity();
    // The stop sheet's delete: the first press arms it, the second tears the session down and
    // deletes it with its recording.
    Q_INVOKABLE void deleteFromSheet();
    // Asked by the session store before it deletes a saved session: when that session is the live
    // or paused one, the controller tears it down and deletes it itself (true).
    QCoro::Task<bool> deletePausedSessionIfMatching(qint64 sessionId, bool deleteAudio);
    // At start-up: a session that an earlier run was recording when it died (its mark left behind,
    // the single-instance lock held by this run) is closed as its stop would have closed it, its
    // recording kept and its finalize queued. Answers whether one was.
    QCoro::Task<bool> recoverSessionLeftByGoneRun();
    // Forgets the live activity's meeting id (sign-out clean-up).
    void resetLiveActivityCache() { liveActivityMeetingId_.reset(); }

    // The GPU memory dialog of a start that the Whisper engine refused for lack of graphics
    // memory: {"availableGb", "requiredGb"} while it is up, empty otherwise.
    QVariantMap gpuMemoryNotice() const;
    // "Use recommended model": the engine may load a smaller model, then the same start runs again.
    Q_INVOKABLE void useRecommendedWhisperModel();
    // "Continue Anyway": the engine skips its memory check once, then the same start runs again.
    Q_INVOKABLE void continueDespiteGpuMemory();
    // The dialog closed without a retry (dismissed, or the settings opened instead).
    Q_INVOKABLE void dismissGpuMemoryNotice();

    // The question of a start that found the user's session live on another device: that
    // device's type while the question is open, "" otherwise. Without a window listening the
    // start does not wait and is called off.
    QString sessionConflictDevice() const;
    // The answer: true ends the other device's session and starts here; false (also the dialog
    // closed any other way) calls the start off.
    Q_INVOKABLE void answerSessionConflict(bool endItHere);

    // The live session's audio warning as the banner names it: "", "veryLowInput" or "inputStopped".
    QString audioWarningKindName() const { return audioWarningKind_ ? enumText(kAudioWarningKindText, *audioWarningKind_) : QString(); }

    // ---- retries of a finished session
    // Runs the whole finalize job again for a stored session under the end-progress dialog. Refused
    // while the selected AI cannot serve, the session cannot be loaded, its transcript is too
    // long or it is being processed already. A failure of the job is rethrown after clean-up.
    QCoro::Task<void> retryPostProcessing(qint64 sessionId);
    Q_INVOKABLE void retryPostProcessingFor(qint64 sessionId);
    // Asks the recap generator again and replaces only the session's to-dos; answers the new list,
    // or none when nothing changed. `sessionId` is the local id (integer) or, for a session known
    // only in the cloud, its cloud id (text).
    QCoro::Task<std::optional<nlohmann::ordered_json>> regenerateTodosForSession(
        int durationMinutes, std::optional<QString> firestoreId, std::optional<nlohmann::ordered_json> sessionContextSnapshot,
        nlohmann::ordered_json sessionId, QString transcript);
    // Sends the recap e-mail of a stored session again; the toast tells whether it went out.
    QCoro::Task<void> resendRecapEmail(nlohmann::ordered_json session);
    // A recap e-mail can be sent at all (a mailer is given).
    bool canSendRecapEmails() const { return services_.followUps->sendsRecapEmails(); }
    // The plain end-progress dialog of a retry (empty title: closed).
    const QString &progressDialogTitle() const { return progressDialogTitle_; }
    const QString &progressDialogMessage() const { return progressDialogMessage_; }
    // The stored session by local id, else by cloud id; none (with a warning) when neither finds it.
    QCoro::Task<std::optional<live_session::SessionRow>> getSessionSnapshot(nlohmann::ordered_json idOrFirestoreId,
                                                                            std::optional<QString> firestoreId);

    // ---- after a finalized session
    // Runs one finalize job (a stopped session, an import or a retry): counts it, keeps its
    // speech phase open until the hand-over, then runs its body. The body records its own failure
    // in the job's error kind and does not throw.
    QCoro::Task<void> executeFinalizeJob(std::shared_ptr<FinalizeJob> job);
    // Finalizes an imported session: a streamed import gives its audio and segments, a transcript
    // import neither. No telemetry, no processing key.
    QCoro::Task<void> finalizeSessionProcessing(std::optional<QString> audioPath, int durationMinutes,
                                                std::optional<QString> firestoreId, std::optional<QString> sessionType,
                                                std::optional<QString> originalFilename,
                                                std::optional<QString> topicFirestoreId,
                                                std::optional<nlohmann::ordered_json> sessionContextSnapshot,
                                                qint64 sessionId, QDateTime startTime,
                                                std::optional<QString> transcriptSegments, QString transcript);
    // Names the finalized session, generates its recap and to-dos, saves them, then starts the
    // background chain without waiting. Rethrows a failure of the pipeline (after the recap draft
    // was finished).
    QCoro::Task<void> performPostSessionProcessing(PostSessionInput input);
    // The streaming recap drafts of finished sessions (screens show them while they stream).
    RecapDraftBoard *recapDrafts() const { return recapDrafts_; }
    // Local ids whose detailed minutes are being generated.
    const QSet<qint64> &minutesGenerationSessionIds() const { return minutesGenerationSessionIds_; }
    // The last session whose background chain completed while cloud sync was on.
    const std::optional<nlohmann::ordered_json> &lastCompletedSession() const { return lastCompletedSession_; }
    int backgroundChainsInFlight() const { return backgroundChainsInFlight_; }
    // Converts a finished session's WAV recording to m4a as the session's audio turn and stores the
    // new path while the row exists; a failure keeps the WAV and its path. Never throws.
    QCoro::Task<void> compressAndQueueICloudAudio(std::optional<QString> audioFilePath, std::optional<QString> firestoreId,
                                                  qint64 sessionId, bool usedEphemeralAudioCache);
    int audioCompressionsInFlight() const { return audioCompressionsInFlight_; }
    // Joins the recovery fragments and the final WAV into the final WAV (fragments first, in order)
    // and deletes the merged fragments inside the audio folders; answers the session's audio path.
    QString mergeRecoveryAudioFragmentsForFinalize(const std::optional<QString> &finalPath,
                                                   const std::vector<RecoveryAudioFragment> &fragments, bool usedEphemeralAudioCache);

    // ---- health and recovery
    // The recording keeps going while live transcription is off and retried on a back-off.
    bool isRecordingOnlyFloor() const { return recordingOnlyFloor_.isOn(); }
    bool recordingOnlyFloorEnteredThisSession() const { return recordingOnlyFloor_.enteredThisSession(); }
    // Reports in this session that audio stopped arriving.
    int recoveryAttempts() const { return recoveryAttempts_; }
    bool isRecovering() const { return isRecovering_; }
    int sessionRecoveryAttempts() const { return sessionRecoveryAttempts_; }
    int captureRecoveryAttempt() const { return captureRecoveryAttempt_; }
    int sttRecoveryAttempt() const { return sttRecoveryAttempt_; }
    bool hasSttRecoveryTimer() const { return sttRecoveryTimer_ != nullptr; }
    bool hasCaptureRecoveryTimer() const { return captureRecoveryTimer_ != nullptr; }
    // What the session's health reports published last (cleared with the session).
    const QVariantMap &sessionMetrics() const { return sessionMetrics_; }
    // Recordings left behind by recovery restarts that began a new file, oldest first.
    const std::vector<RecoveryAudioFragment> &recoveryAudioFragments() const { return recoveryAudioFragments_; }
    bool recordingFragmentedByRecovery() const { return recordingFragmentedByRecovery_; }
    // A capture or transcription fault the components could not mend: the session climbs the
    // recovery ladder (one attempt, then degraded, then the recording-only floor); only a few
    // causes end it. Never throws.
    QCoro::Task<void> handleCriticalHealthIssue(QString issue);
    // The local engine's transcript stream failed ("recovery", "start", ...).
    void onLocalTranscriptStreamError(const QString &error, const QString &source);
    // The six engine and path fields every health report carries.
    nlohmann::ordered_json sessionHealthCommonTelemetry();

    // ---- test hooks: set the flags by hand (quit handling and screens are tested on them); a pause
    // without a session is taken as idle
    void setState(bool active, bool paused, int finalizeJobs);
    void setTransitions(bool initializing, bool resuming, bool stopping);
    // Raises the GPU memory dialog with nothing to retry.
    void setGpuMemoryNotice(GpuMemoryFigures figures);

    // ---- live session services (requests through the session action router; auto-pause)
    // Pass a pause, resume or stop to the session action router with this controller.
    QCoro::Task<void> requestPauseSession();
    QCoro::Task<void> requestResumeSession(QString sessionId);
    QCoro::Task<void> requestStopSession();
    // Pauses for inactivity: false without an active, unpaused microphone session; otherwise the
    // user's pause, answering the paused flag afterwards.
    QCoro::Task<bool> pauseSessionForInactivity(bool triggeredAutomatically);

    // ---- audio interruptions reported by the audio manager (session_controller_health.cpp)
    // An interruption is in force: it began and has not ended (the dashboard reads it).
    bool isTranscriptionInterrupted() const { return transcriptionInterrupted_; }
    bool hasInterruptionWatchdog() const { return interruptionWatchdog_ != nullptr; }

private:
    enum class TrackedInterruption { none, began, ended };
    void handleInterruptionStatusChange(TrackedInterruption status, const QString &statusText);
    void startInterruptionWatchdog();
    void handleInterruptionWatchdogTimeout();
    void clearInterruptionWatchdog();
    bool endedInterruptionGateHasElapsed(const QDateTime &now) const;
    void clearInterruptionState();
    void setTranscriptionInterrupted(bool value);
    // The controller's close: the audio warning and the microphone-lost notice stop following the
    // audio manager and the banner's warning is cleared (session_controller_audio_notices.cpp).
    void disposeAudioWarningState();
    bool audioWarningStateDisposed_ = false;
    std::vector<QMetaObject::Connection> audioNoticeConnections_;
    TrackedInterruption interruptionStatus_ = TrackedInterruption::none;
    std::optional<QDateTime> interruptionEndedAt_;
    bool transcriptionInterrupted_ = false;
    ClockTimer *interruptionWatchdog_ = nullptr;

public:

signals:
    void stateChanged();
    void sessionStatusChanged();
    void endSessionStepChanged();
    void processingChanged();
    void speechEngineBindingChanged();
    // The stop sheet of the running session should open.
    void stopDialogRequested();
    void progressDialogChanged();
    void audioWarningKindChanged();
    // A paused session could not be resumed: the resume error dialog should open.
    void resumeErrorRequested();
    // A start that found no speech model sends the user to Settings → Speech & AI (its toast's button).
    void speechSettingsRequested();
    void deletionChanged();
    void gpuMemoryNoticeChanged();
    void sessionConflictChanged();
    void transcriptionInterruptedChanged();
    void customSessionTypeChanged();
    void sessionContextSnapshotChanged();

private:
    struct StartWork;
    struct StopSnapshot;
    struct BackgroundFinalizeInput;

    // ---- neighbours
    live_session::SessionStore &sessionStore();
    live_session::SessionTracker &sessionTracker();
    capture::LiveCapture &audioManager();
    SpeechEngine &speechEngine();
    live_session::SttProviders *sttProviders();
    live_session::SpeechDefault *speechDefault();
    live_session::SessionStore *sessionStoreIfAny();
    live_session::SessionTracker *sessionTrackerIfAny();
    capture::LiveCapture *audioManagerIfAny();
    // The signed-in account's document database, asked for per operation.
    firebase::Firestore &accountDatabase();
    // Whether the account's regional database is open for `uid`.
    bool regionalDatabaseReadyFor(const QString &uid);
    QString currentUid() const;
    std::optional<live_session::SessionRow> activeSessionMap() const;

    // ---- state helpers
    using Step = live_session::SessionLifecycle::Step;
    // Runs one life-cycle transition: a move signals stateChanged, and the session becoming active
    // takes the local AI hold. Answers what the transition did.
    Step moveLifecycle(Step (live_session::SessionLifecycle::*transition)());
    void setSessionStatus(const QString &status);
    // The live session's custom type (both none between sessions); signals on a change.
    void setCurrentCustomSessionType(std::optional<QString> id, std::optional<CustomSessionTypeSnapshot> snapshot);
    void setSessionHealthy(bool healthy);
    void setEndSessionStep(const QString &step);
    void setSafeToCloseStopDialog(bool value);
    void setProcessingMark(const QString &processingId, std::optional<QString> step);
    void clearFormerActiveIf(const QString &processingId);
    int bumpRecoveryGeneration(const QString &reason, RecoveryLadderDisposition disposition);
    bool dropIfStaleGeneration(int generation, const QString &checkpoint) const;
    void showSessionSnackbar(bool warning, const QString &message, const QString &title);

    // ---- health monitoring, loud failure
    struct RecoveryAttemptContext;
    void setupHealthMonitoring();
    // The audio warning banner and the microphone-lost notice follow the session and the audio
    // manager from the first set-up on.
    void bindAudioNotices(capture::LiveCapture *audio);
    void syncAudioWarningState();
    void updateMicrophoneLostNotice();
    void syncMicrophoneLostNotice(bool show);
    void handleAudioHealthUpdate(bool isReceivingAudio);
    void publishHealthyUnlessBlocked();
    bool isHealthyPublicationBlocked() const;
    void performHealthCheck();
    void handleForegroundRecoveryRetry(bool isInForeground);
    void updateSessionMetrics(const QVariantMap &entries);
    QCoro::Task<QVariantMap> captureForensicsTelemetry();
    QCoro::Task<void> failLoudly(QString reason, std::optional<QVariantMap> captureForensics = std::nullopt,
                                 SessionEndedNotice notice = SessionEndedNotice::audio);
    QCoro::Task<void> failLoudlyOnPermissionDenial(std::exception_ptr error);
    void notifySessionEnded(SessionEndedNotice notice);
    void recordHealth(SessionHealthEventKind kind, const nlohmann::ordered_json &data);
    bool isCloudSttActiveForSessionHealth();

    // ---- recovery ladder
    QCoro::Task<void> handleCriticalHealthIssue(QString issue, bool persistentAudioLossRecovery);
    QCoro::Task<void> degrade(QString issue, std::optional<QVariantMap> captureForensics, bool persistentAudioLossRecovery);
    QCoro::Task<void> runGuardedRecoveryAttempt(std::shared_ptr<RecoveryAttemptContext> attempt);
    bool dropIfStaleRecoveryGeneration(RecoveryAttemptContext &attempt, const QString &checkpoint);
    QCoro::Task<void> markSessionDegraded(QString issue, QString cascadeRung = QStringLiteral("degraded_floor"),
                                          bool enterRecordingOnlyFloor = true, QString source = QStringLiteral("recovery_cascade"));
    void recordSessionDegraded(const QString &issue);
    void onRecoveryOutcome(bool verified, bool persistentAudioLossRecovery, const QString &issue);
    QCoro::Task<bool> awaitFreshFramesAfterRecovery(qint64 frameBaseline);
    void scheduleCaptureRecovery();
    void clearCaptureRecoveryTimer();
    void transferCaptureRecoveryTimerToCurrentGeneration();
    QCoro::Task<void> runRecoveryAttempt(std::shared_ptr<RecoveryAttemptContext> attempt);
    QCoro::Task<void> startFreshCaptureAfterRecovery(std::shared_ptr<RecoveryAttemptContext> attempt,
                                                     std::shared_ptr<const CaptureRecoverySuspension> suspension,
                                                     bool enableRecording, bool useCloudProvider, QString reason);
    void markRecoveryAudioFragmented(const QString &path, bool cacheFlag, bool wroteFile);
    void recordRecoveryAudioFragment(const QString &path, std::optional<QString> displayName, bool cacheFlag, bool wroteFile);
    void resetRecoveryState();

    // ---- recording-only floor
    QCoro::Task<void> enterRecordingOnlyFloorAndRetry(QString issue, QString cascadeRung, QString source);
    void enterRecordingOnlyFloor(const QString &issue, const QString &cascadeRung, const QString &source,
                                 std::optional<int> attemptNumber, std::optional<int> scheduledBackoffSeconds,
                                 std::optional<QString> spoolDecision);
    QCoro::Task<std::optional<QString>> ensureRecordingOnlyAudioSpool(QString issue, int generation);
    bool isRecordingOnlyFloorEntrySuperseded(int generation, const QString &checkpoint) const;
    void exitRecordingOnlyFloorToLiveTranscription(const QString &source);
    void exitRecordingOnlyFloor(const QString &source);
    void clearRecordingOnlyFloorState();
    void teardownRecordingOnlyFloor();
    void scheduleSttRecovery(const QString &issue);
    QCoro::Task<void> onSttRecoveryTimerFired(QString issue, int generation);
    void clearSttRecoveryTimer();
    void recordRecordingOnlyFloorRetryAction(const QString &action, const QString &issue, std::optional<int> attemptNumber,
                                            std::optional<int> scheduledBackoffSeconds);
    nlohmann::ordered_json recordingOnlyFloorTelemetryBase(const QString &action, const QString &reasonCode, const QString &source);

    // ---- start
    QCoro::Task<void> runStart(StartRequest request);
    QCoro::Task<bool> handOverStoredPause(bool planned, std::shared_ptr<SessionStartAttempt> attempt);
    // True (after the warning) while a device self-test, or with `includingImports` an import,
    // owns the speech engines.
    bool refuseWhileEnginesBusy(const QString &logTag, bool includingImports);
    QString resolveSessionType(const std::optional<QString> &requested) const;
    QCoro::Task<void> initializeSession(NewSessionRecord record);
    QCoro::Task<void> cleanupFailedStart(bool sessionDocumentStarted);
    // The controller as a start run sees it (session_controller_start.cpp).
    class StartHost;
    void cancelRunningStart(const QString &why);
    void markRowInactive(const live_session::SessionRow &row);
    // The mark of the session this run records (row, account, recording, process), kept in the
    // preferences until the session ends here.
    void writeLiveSessionMark(const QString &audioPath);
    void clearLiveSessionMark();
    // The session's heartbeat in its mark: the time recorded so far (pauses left out), rewritten
    // at most once a second as the transcript reaches the row and at each minute tick.
    void noteLiveSessionHeartbeat();
    void resetSessionHealth();
    QCoro::Task<bool> checkOtherDevice();
    QCoro::Task<bool> askSessionConflict(QString deviceType);
    // The wearable's binding to the live session (users/{uid}/omi-binding/current): "waiting"
    // with the session's cloud id at the start, "ended" at its end. The end names the account whose
    // binding it ends (the one its stop or deletion began under) and leaves another's alone.
    QCoro::Task<void> activateOmiBinding(QString sessionFirestoreId);
    QCoro::Task<void> endOmiBinding(QString expectedUid);
    // Follows the wearable's transcript of the live session into the engine's text, the local
    // row and the cloud document.
    QCoro::Task<void> setupOmiTranscriptSubscription(QString sessionFirestoreId);
    QCoro::Task<void> applyOmiTranscriptUpdate(OmiTranscriptUpdate update);
    // The stop's write of the wearable's turns to the row, with the final transcript unless the
    // stored one changed meanwhile (see storedTranscriptUnchanged), and their cloud copy with the
    // stored speaker map. Failures are logged.
    QCoro::Task<void> persistOmiTurnsAtStop(QString finalTranscript, QStringList seenTranscripts, std::optional<qint64> localId,
                                            std::optional<QString> cloudId);
    // Whether the stop may write its final transcript over the current row's: the stored one is
    // still a text the stop saw (`seen`) or none, so an edit made meanwhile (by the user, another
    // device or a sync) is kept.
    bool storedTranscriptUnchanged(const QStringList &seen);
    // The engine holding the live session's text: the one resolved for it, else the one a
    // wearable's transcript is mirrored into.
    SpeechEngine *liveTranscriptEngine();
    // Deletes the signed-in user's live-session markers from the user document, then lets the
    // other device notice for 2 s. Failures are logged; the start goes on either way.
    QCoro::Task<void> forceEndRemoteSession(QString sessionId);
    // ---- live activity
    // The meeting id the live activity goes by: the one the start used, the handler's, else the
    // current row's local id.
    std::optional<QString> currentSessionMeetingId() const;
    // Hands a live-activity call over without waiting; its failure is only logged.
    void guardLiveActivityCall(QCoro::Task<void> call, const QString &label);
    void liveActivitySessionStarted();
    void liveActivitySessionPaused();
    void liveActivitySessionResumed();
    void liveActivitySessionEnded(std::optional<qint64> localId, std::optional<QString> cloudId);
    QCoro::Task<ModelFilesOnDisk> checkModelFilesOnDisk(live_session::WhisperModelFiles files);
    // Offers the GPU memory dialog for a start that the engine refused; without a screen the
    // refusal is only logged and reported.
    void handleVramInsufficientError(const GpuMemoryFigures &figures, StartRequest retry, SpeechEngine *engine);
    void retryStartAfterGpuMemoryNotice(std::optional<live_session::WhisperNextInit> how);
    // Free space for the Whisper model before it loads; false when the start must end (the user
    // was told).
    QCoro::Task<bool> checkModelStorage(live_session::WhisperModelFiles files);
    QCoro::Task<CloudProviderSelection> resolveCloudProviderSelection(QString logTag);
    // True when the selected cloud provider has no key: the notice is shown and the start refused.
    QCoro::Task<bool> abortIfCloudProviderMisconfigured(QString logTag, QString providerId);
    // Lets the managed default engine settle before the session's engine is chosen.
    QCoro::Task<void> prepareDesktopSpeechDefault();
    // The engine of this session (Whisper on this build), with the managed default's flags taken.
    SpeechEngine &resolveEngine();
    // Rating, then referral: each decides later whether to ask.
    void scheduleEngagementPrompts();

    // ---- transcription
    void setupCloudProviderAudioStream();
    QCoro::Task<void> setupCloudProviderTranscription(int generation, std::optional<QString> initialTranscript = std::nullopt);
    void applyInitialCloudTranscript(const QString &text);
    void handleCloudEvent(int setupGeneration, const live_session::ProviderEvent &event);
    void handleCloudStreamError(int setupGeneration, const QString &error);
    bool shouldFallbackFromCloudTerminalEvent() const;
    void promoteCloudInterimToPermanent();
    QCoro::Task<void> disconnectCloudProvider();
    QCoro::Task<void> switchCloudTranscriptionToLocal(QString logTag, QString reason, QString userMessage);
    void subscribeToEngineTranscript(const QString &tag);
    void bindLiveTranscriptPersistence();
    QCoro::Task<void> teardownSequencedTranscriptPersistence();
    void promoteLocalTempTranscriptToPermanent();

    // ---- pause and resume
    QCoro::Task<void> performPause();
    QCoro::Task<bool> performResumeBringUp(qint64 localId, int generation);
    QCoro::Task<void> cleanupAfterFailedPause();
    QCoro::Task<void> clearPausedSessionForcefully();
    QCoro::Task<void> pauseCaptureOfAbandonedResume();
    void writePauseSnapshot(const live_session::SessionRow &row, const QString &recordingPath, const QDateTime &pauseStart);

    // ---- stop and reset
    QCoro::Task<void> runEndWithDialog();
    // After the end dialog: may offer a better speech model, once no session is in progress.
    QCoro::Task<void> maybeShowModelPrompt(bool sessionHadTranscript);
    // Asks whether files were in play around the stopped session and, 800 ms later with no session
    // running, offers the search-model recommendation. Failures are logged.
    QCoro::Task<void> maybeShowFileContextPrompt(QString referenceContextId, QString sessionId);
    void setEndingWithDialog(bool value);
    QCoro::Task<void> runStop(std::optional<QString> stopReason, std::optional<SessionEndedNotice> endedNotice);
    void finishPauseOrStopOperation();
    // With no session active, hands back the library pages mapped in since the last one began.
    void releaseSessionPages();
    QCoro::Task<void> resetState();
    QCoro::Task<void> stopCaptureForSignOut();
    void startTimers();
    void updateSessionDuration();
    void cancelDurationTimer();
    std::chrono::milliseconds actualDuration() const;
    void handleStopError(bool isProcessingError);

    // ---- analytics: one completion report per analytics session, by the stop or the deletion
    void logRoziSessionCompleted(std::chrono::milliseconds duration, const std::optional<QString> &stopReason);

    // ---- deletion of the live or paused session
    QCoro::Task<void> executeSessionDeletion(bool deleteAudio);
    QCoro::Task<void> stopAudioForDeletion(bool deleteAudio);
    void setDeletingSession(bool value);

    // ---- finalize
    QCoro::Task<void> initiateBackgroundSessionFinalization(BackgroundFinalizeInput input);
    // On this desktop with a cloud AI route ("portkey" or "vertex"): the app user's voice is looked
    // for in the source activity log.
    bool usesAppUserSourceEvidence() const;
    // Notes whether the session's Whisper labels are unavailable; a failure is only logged.
    QCoro::Task<void> noteWhisperLabelAvailability(qint64 sessionId, bool unavailable);
    // Freezes the session's Whisper timing ledger against the final transcript and recording.
    void freezeWhisperTimingLedger(BackgroundFinalizeInput &input);
    // `account`: the account generation when the job began; the body ends when it changes.
    QCoro::Task<void> executeFinalizeJobBody(std::shared_ptr<FinalizeJob> job, std::function<void()> finishSpeechPhase, quint64 account);
    // Settles the job's telemetry with its error kind once the session looks complete to the user.
    static void settleFinalizeTelemetryAtUiBoundary(const FinalizeJob &job);
    QCoro::Task<RediarizationOutcome> rediarizeForFinalize(std::shared_ptr<FinalizeJob> job, std::optional<QString> mergedPath);
    // The background status of a finalize while speakers are separated.
    void showIdentifyingSpeakers(const QString &processingId);
    // A session without transcript: marked ended with its calendar title or the no-transcript
    // title, an empty recap, no post-processing.
    QCoro::Task<void> finalizeEmptyTranscript(std::shared_ptr<FinalizeJob> job, std::optional<QString> audioToStore, quint64 account);
    // The capture diagnostics the finalize telemetry reports (numeric entries only are kept there).
    QCoro::Task<nlohmann::ordered_json> captureForensicsForFinalize();
    bool isDeletableAudioPath(const QString &path) const;

    // ---- post-session
    struct BackgroundChainInput;
    live_session::MeetingSummary &meetingSummary();
    bool isAiProcessingOff() const;
    // The user's app-language code for recaps and minutes; "en" when it cannot be read.
    QCoro::Task<QString> responseLanguage();
    QCoro::Task<void> completeBackgroundMinutesAndNotifications(BackgroundChainInput input);
    void finishBackgroundChain(qint64 sessionId);
    void releaseLocalAiHoldUnlessLive();
    // Post-session work belongs to the account it began for: after a sign-out it stops.
    void ensureSameAccount(quint64 accountGeneration, qint64 sessionId) const;
    QCoro::Task<void> sendRecapEmailIfWanted(const BackgroundChainInput &input, nlohmann::ordered_json minutes);
    QCoro::Task<void> dispatchWebhookAfterTopicInsights(std::optional<QString> topicFirestoreId, std::optional<qint64> topicId,
                                                        nlohmann::ordered_json completedSession, quint64 accountGeneration);
    void startFinishedSessionCloudSync(live_session::SessionTracker::FinishedSession session);
    void startTodoExport(const nlohmann::ordered_json &todos, qint64 sessionId, const std::optional<QString> &firestoreId);
    void logSessionMilestone(const std::optional<QString> &sessionType);
    void deleteAudioFileIfAllowed(const QString &path, const QString &what);

    Services services_;

    // observable state
    live_session::SessionLifecycle lifecycle_;
    bool transcriptEditedWhilePaused_ = false;
    int pausedEditGeneration_ = 0;
    QString sessionStatus_;
    bool sessionHealthy_ = true;
    QString endSessionStep_;
    bool safeToCloseStopDialog_ = false;
    bool endingWithDialog_ = false;
    bool deletingSession_ = false;
    std::optional<QString> analyticsSessionId_;
    bool analyticsSessionCompleted_ = false;
    bool deleteConfirmationArmed_ = false;
    std::optional<QString> liveActivityMeetingId_;
    std::shared_ptr<AsyncEvent> safeToCloseReached_;
    QVariantMap backgroundProcessingStatus_;
    std::optional<QString> formerActiveSessionId_;
    int speechEngineBindingGeneration_ = 0;
    std::optional<TranscriptSource> transcriptSource_;
    std::optional<QString> currentSessionType_;
    std::optional<QString> currentCustomSessionTypeId_;
    std::optional<CustomSessionTypeSnapshot> currentCustomSessionTypeSnapshot_;
    std::optional<SessionContextSnapshot> currentSessionContextSnapshot_;
    std::optional<qint64> currentTopicLocalId_;
    std::optional<QString> currentTopicFirestoreId_;

    // session
    std::optional<QDateTime> sessionStartTime_;
    std::optional<QDateTime> pauseStartTime_;
    std::chrono::milliseconds totalPausedDuration_{0};
    std::optional<QDateTime> lastTranscriptUpdateTime_;
    bool wasRecordingEnabled_ = false;
    bool lastStopHadTranscript_ = false;
    // The cloud id and reference context of the last stopped session (empty when unknown).
    QString lastStopSessionId_;
    QString lastStopContextId_;
    int audioIssueCount_ = 0;
    QPointer<SpeechEngine> resolvedEngine_;
    bool sessionManagedDefault_ = false;
    bool sessionEnglishGuard_ = false;
    int finalizeJobsInFlight_ = 0;
    int finalizeSpeechPhasesInFlight_ = 0;
    RecapDraftBoard *recapDrafts_ = nullptr;
    QSet<qint64> minutesGenerationSessionIds_;
    std::optional<nlohmann::ordered_json> lastCompletedSession_;
    QString progressDialogTitle_;
    QString progressDialogMessage_;
    int backgroundChainsInFlight_ = 0;
    int audioCompressionsInFlight_ = 0;
    int pauseOrStopOperationCount_ = 0;
    // The library pages mapped in when the last session began (see releaseSessionPages).
    std::shared_ptr<const process_memory::LibraryPagesSnapshot> pagesBeforeSession_;
    QPointer<QObject> calendarAttacherOwner_;
    calendar::CalendarContextAttach *calendarAttacher_ = nullptr;
    int recoveryGeneration_ = 0;
    // The recovery generation of the resume whose capture is up while its bring-up still runs.
    std::optional<int> resumeCaptureGeneration_;

    // health and recovery
    QVariantMap sessionMetrics_;
    int recoveryAttempts_ = 0;
    bool isRecovering_ = false;
    int sessionRecoveryAttempts_ = 0;
    int captureRecoveryAttempt_ = 0;
    int sttRecoveryAttempt_ = 0;
    ClockTimer *captureRecoveryTimer_ = nullptr;
    ClockTimer *sttRecoveryTimer_ = nullptr;
    ClockTimer *healthCheckTimer_ = nullptr;
    std::optional<QDateTime> lastHealthCheckRunAt_;
    bool healthMonitoringSetUp_ = false;
    QPointer<capture::LiveCapture> noticeAudio_;
    std::optional<AudioWarningKind> audioWarningKind_;
    std::optional<bool> microphoneLostShown_;
    std::optional<SessionEndedNotice> pendingSessionEndedNotice_;
    bool hasShownStorageWarning_ = false;  // once per start
    // The GPU memory dialog: its amounts, and the start and engine its answers retry.
    std::optional<GpuMemoryFigures> gpuMemoryNotice_;
    SessionConflictQuestion conflictQuestion_;
    std::optional<StartRequest> gpuMemoryRetry_;
    QPointer<SpeechEngine> gpuMemoryEngine_;
    QString gpuMemoryRetryUid_;  // the account whose start is held for the answer
    live_session::RecordingOnlyFloor recordingOnlyFloor_;
    bool currentSessionUsesEphemeralCache_ = false;
    // The timing ledger of this session's Whisper words (none without on-device Whisper), and
    // whether its speakers are to come from the offline separation at finalize.
    std::shared_ptr<WhisperTimingLedger> whisperTimingLedger_;
    bool whisperLabelsExpected_ = false;
    // Arms and takes the plug-in's source activity log; made at the first armed start and kept.
    std::shared_ptr<AppUserSourceEvidenceRecorder> sourceEvidenceRecorder_;
    bool recordingFragmentedByRecovery_ = false;
    std::vector<RecoveryAudioFragment> recoveryAudioFragments_;
    // Set while a stop runs; a start waits for it so the stop's final reset cannot touch it.
    std::shared_ptr<AsyncEvent> stopFinished_;
    // The start in progress; a stop or a sign-out cancels it. The account generation moves at every
    // per-account reset.
    std::shared_ptr<SessionStartRun> runningStart_;
    quint64 accountGeneration_ = 0;
    ClockTimer *durationTimer_ = nullptr;
    // The recorded time the live-session mark last carried; negative: none yet.
    qint64 markRecordedMs_ = -1;
    AsyncProgressController *stopProgress_ = nullptr;

    // transcription
    QMetaObject::Connection transcriptSubscription_;
    std::unique_ptr<OmiTranscriptStream> omiStream_;
    quint64 omiTranscriptGeneration_ = 0;
    // The wearable's latest non-empty segment list; the stop stores it as the session's turns.
    std::optional<std::vector<firebase::Map>> omiTranscriptTurns_;
    // The account whose stale binding waits for its regional database.
    std::optional<QString> pendingStaleOmiBindingUid_;
    QMetaObject::Connection transcriptErrorSubscription_;
    QMetaObject::Connection persistenceBinding_;
    QMetaObject::Connection cloudAudioSubscription_;
    live_session::PcmBroadcast *cloudAudio_ = nullptr;
    std::unique_ptr<live_session::ProviderEventStream> cloudStream_;
    std::optional<int> cloudConnectionId_;
    std::optional<int> disconnectedCloudConnectionId_;
    bool cloudDisconnectRequested_ = false;
    QString cloudPermanentTranscript_;
    QString cloudTempTranscript_;
    std::shared_ptr<AsyncEvent> cloudToLocalFallback_;
};
