#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/live_session/session_controller_rules.h"
#include "features/live_session/session_controller_services.h"

class AppUserSourceEvidenceRecorder;
class SessionStartAttempt;
class SessionStartRun;
class SpeechEngine;
class WhisperTimingLedger;
namespace calendar {
class CalendarContextAttach;
}
namespace capture {
class LiveCapture;
}

namespace live_session {

// The live session as one start sees it: its account, its phase, the start in progress and the
// state a start sets up or puts back. Main thread only.
class StartRunSession {
public:
    using StartRequest = SessionControllerRules::StartRequest;
    using TranscriptSource = SessionControllerRules::TranscriptSource;
    virtual ~StartRunSession() = default;

    // Whether the session still exists; every other call is made only while it does.
    virtual bool alive() const = 0;
    virtual quint64 accountGeneration() const = 0;
    virtual QString currentUid() const = 0;

    // ---- phase
    virtual bool ownsCaptureEngines() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isStarting() const = 0;
    virtual bool isStopping() const = 0;
    virtual void beginStart() = 0;
    virtual void endStart() = 0;
    // Opens Settings → Speech & AI (the failure toast's action).
    virtual void openSpeechSettings() = 0;

    // ---- the start in progress (the one a stop or an account reset cancels)
    virtual void adoptRunningStart(std::shared_ptr<SessionStartRun> run) = 0;
    virtual bool isRunningStart(const SessionStartRun *run) const = 0;
    virtual bool hasRunningStart() const = 0;
    // Forgets the start in progress when it is `run`.
    virtual void releaseRunningStart(const SessionStartRun *run) = 0;
    // Completes once no stop is in progress.
    virtual QCoro::Task<void> waitForRunningStop() = 0;

    // ---- before capture
    // A new start: its storage warning may show again and the recovery ladder begins afresh.
    virtual void prepareForStart() = 0;
    virtual void setTopic(std::optional<qint64> localId, std::optional<QString> firestoreId) = 0;
    virtual std::optional<qint64> topicLocalId() const = 0;
    virtual std::optional<QString> topicFirestoreId() const = 0;
    // A stored pause of this user is resumed instead (true: the start ends here).
    virtual QCoro::Task<bool> handOverStoredPause(bool planned, std::shared_ptr<SessionStartAttempt> attempt) = 0;
    virtual void forgetPauseStart() = 0;
    // The type a requested one starts as.
    virtual QString resolveSessionType(const std::optional<QString> &requested) const = 0;
    // The health monitoring, the recovery state and the status of a session about to start.
    virtual void resetHealthForStart() = 0;

    // ---- going live
    struct LiveChoices {
        QString sessionType;
        std::optional<QString> customSessionTypeId;
        std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
        std::optional<SessionContextSnapshot> sessionContextSnapshot;
        TranscriptSource transcriptSource = TranscriptSource::microphone;
    };
    virtual void goLive(LiveChoices choices) = 0;
    // The session's timers and clock start, its status says it records (or waits for the wearable).
    virtual void startSessionClock(bool omiSource) = 0;
    virtual std::optional<SessionRow> activeSessionRow() const = 0;
    // The analytics identity of the session just started.
    virtual void beginAnalyticsSession(QString analyticsSessionId) = 0;
    virtual void liveActivitySessionStarted() = 0;
    // The GPU memory dialog of a start the engine refused, which may run `retry` again.
    virtual void offerGpuMemoryRetry(const SessionControllerRules::GpuMemoryFigures &figures, StartRequest retry,
                                     SpeechEngine *engine) = 0;

    // ---- putting back
    // What a failed start did is undone, the row and the cloud document kept.
    virtual QCoro::Task<void> cleanupFailedStart(bool sessionDocumentStarted) = 0;
    // The live-session mark and the duration timer of an abandoned start go.
    virtual void dropLiveMark() = 0;
    virtual void markActiveRowInactive() = 0;
    virtual QCoro::Task<void> stopCaptureForSignOut() = 0;
    // An abandoned start leaves the session idle with no custom type or context ("Ready" unless
    // the account changed).
    virtual void settleIdleAfterAbandonedStart(bool accountChanged) = 0;
};

// Capture and transcription as a start brings them up.
class StartRunTranscription {
public:
    using CloudProviderSelection = SessionControllerRules::CloudProviderSelection;
    virtual ~StartRunTranscription() = default;

    virtual capture::LiveCapture &audioManager() = 0;
    virtual SttProviders *sttProviders() = 0;
    virtual QCoro::Task<CloudProviderSelection> resolveCloudProviderSelection(QString logTag) = 0;
    virtual QCoro::Task<void> prepareSpeechDefault() = 0;
    // The engine of this session, with the managed default's flags taken.
    virtual SpeechEngine &resolveEngine() = 0;
    // Free space for the Whisper model; false when the start must end (the user was told).
    virtual QCoro::Task<bool> checkModelStorage(WhisperModelFiles files) = 0;
    // What the session keeps of its capture: the recording switch, the Whisper timing ledger,
    // whether its speakers are separated at finalize and whether it writes the cache file.
    struct CapturePlan {
        bool recordingEnabled = false;
        std::shared_ptr<WhisperTimingLedger> whisperTimingLedger;
        bool whisperLabelsExpected = false;
        bool ephemeralCache = false;
    };
    virtual void noteCapturePlan(CapturePlan plan) = 0;
    virtual int recoveryGeneration() const = 0;
    virtual bool usesAppUserSourceEvidence() const = 0;
    // The recorder of the source activity log: made over `audio` at first use when `audio` is given.
    virtual std::shared_ptr<AppUserSourceEvidenceRecorder> sourceEvidenceRecorder(capture::LiveCapture *audio) = 0;
    virtual void setupCloudProviderAudioStream() = 0;
    virtual QCoro::Task<void> teardownTranscriptPersistence() = 0;
    virtual QCoro::Task<void> setupOmiTranscriptSubscription(QString sessionFirestoreId) = 0;
    virtual QCoro::Task<void> setupCloudProviderTranscription() = 0;
    // The engine's transcript goes to the row and the cloud document.
    virtual void wireEngineTranscript() = 0;
};

// The session's records as a start makes them: the other device's session, the row, the cloud
// document, the live mark, the calendar context and the wearable's binding.
class StartRunRecords {
public:
    virtual ~StartRunRecords() = default;
    // Whether the start may go on past a session live on another device (asked, ended there).
    virtual QCoro::Task<bool> checkOtherDevice() = 0;
    virtual SessionTracker &sessionTracker() = 0;
    virtual SessionTracker *sessionTrackerIfAny() = 0;
    virtual QCoro::Task<void> initializeSession(NewSessionRecord record) = 0;
    virtual void writeLiveSessionMark(QString audioPath) = 0;
    virtual std::optional<QString> currentSessionId() const = 0;
    // The attacher of a start from a calendar event; none while its owner is gone.
    virtual calendar::CalendarContextAttach *calendarAttacher() = 0;
    virtual QCoro::Task<void> activateOmiBinding(QString sessionFirestoreId) = 0;
};

}  // namespace live_session

// One start of the live session, from its guards to the session going live, and the undo of
// what it started when it fails or is abandoned on the way. It owns the attempt's state: the
// account it began for, whether a stop cancelled it, and what it brought up so far. After every
// wait it ends quietly when the session is gone, and undoes itself when it was cancelled or the
// account changed.
class SessionStartRun : public std::enable_shared_from_this<SessionStartRun> {
public:
    using StartRequest = SessionControllerRules::StartRequest;
    struct Ports {
        std::shared_ptr<live_session::StartRunSession> session;
        std::shared_ptr<live_session::StartRunTranscription> transcription;
        std::shared_ptr<live_session::StartRunRecords> records;
    };
    // Throws std::invalid_argument when a port or a service is missing.
    SessionStartRun(Ports ports, live_session::Services services, StartRequest request);

    // Runs the start once; a start refused while one owns capture does nothing.
    QCoro::Task<void> run();

    // A stop (or an account reset) ends this start at its next wait. `rowExists`: the stop finds a
    // live row to end. A second cancel does nothing.
    void cancel(const QString &why, bool rowExists);
    bool isCancelled() const { return cancelled_; }
    // Cancelled, or the account is no longer the one the start began for.
    bool isAbandoned() const;
    bool documentStarted() const { return documentStarted_; }

private:
    // ---- the steps, in order
    bool claim();
    QCoro::Task<void> admitUpload();
    QCoro::Task<void> releaseEmbedding();
    QCoro::Task<void> bringUp();
    QCoro::Task<void> checkSelectedAi();
    QCoro::Task<void> checkPauseAndOtherDevice();
    void resolveSessionChoice();
    QCoro::Task<void> prepareOmiSource();
    QCoro::Task<void> chooseTranscription();
    QCoro::Task<void> prepareEngine();
    QCoro::Task<void> checkModelRoom();
    QCoro::Task<void> initializeLocalEngine();
    QCoro::Task<void> armSourceEvidence();
    QCoro::Task<void> startCapture();
    QCoro::Task<void> connectCloudOrFallBack();
    QCoro::Task<void> startLocalTranscription();
    void goLive();
    QCoro::Task<void> recordSession();
    QCoro::Task<void> openCloudDocument();
    QCoro::Task<void> attachCalendarEvent();
    void announceStarted();
    QCoro::Task<void> wireTranscript();
    QCoro::Task<void> finishStart();
    // The ways out of a start that did not become a session.
    QCoro::Task<void> dropArmedEvidence();
    QCoro::Task<void> reportFailure(QString failure);
    QCoro::Task<void> undoAbandoned();

    // After a wait: ends quietly when the session (or the engine, when asked) is gone, and as an
    // abandonment when the start was cancelled or the account changed.
    void ensureAlive() const;
    void ensureCurrent() const;
    void ensureCurrentWithEngine() const;

    Ports ports_;
    live_session::Services services_;
    StartRequest request_;
    const StartRequest asked_;  // what a retry from the GPU memory dialog starts again
    quint64 accountGeneration_ = 0;
    QString uid_;
    bool cancelled_ = false;
    // What the cancelling stop found to end.
    bool stopSawRow_ = false;
    bool stopSawDocument_ = false;

    // What the attempt chose and brought up so far.
    bool uploadAdmission_ = false;
    std::shared_ptr<SessionStartAttempt> attempt_;  // the timed steps; closed on every way out
    QString sessionType_;
    std::optional<QString> customId_;
    std::optional<CustomSessionTypeSnapshot> customSnapshot_;
    bool omiSource_ = false;
    bool useCloud_ = false;
    QPointer<capture::LiveCapture> audio_;
    QPointer<SpeechEngine> engine_;
    std::optional<QString> evidenceToken_;  // the source activity log armed for this start
    bool evidenceSuperseded_ = false;
    bool documentStarted_ = false;
    QString cloudId_;
    std::optional<QString> plannedNotes_;
    std::optional<QString> topicKey_;
};
