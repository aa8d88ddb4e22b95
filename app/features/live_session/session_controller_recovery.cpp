// The recovery ladder of the live session: a critical issue gets at most one recovery attempt that
// rebuilds capture and speech-to-text, then a degraded state, then the recording-only floor whose
// timed retries start the ladder again. Every step of that work takes the recovery generation when it
// starts and gives up quietly when a pause, stop or newer attempt has moved it on.
#include "features/live_session/session_controller.h"

#include "runtime/clock.h"
#include "runtime/shared_task.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "core/session/session_health_telemetry.h"
#include "features/speech/ports.h"

#include <QFileInfo>
#include <QMetaEnum>

using namespace std::chrono_literals;

namespace {

// Takes a critical issue from triage through degrade to a guarded attempt that suspends capture,
// restarts transcription and capture, and waits for new audio buffers before it calls the session
// recovered. onRecoveryOutcome then resets the counters, arms a timer or hands over to the floor.
// The steps share isRecovering_, the attempt counters and recoveryGeneration_. Degrade must save
// the counters before it spends them, because a superseded attempt puts them back. Awaited calls
// may outlive the controller, so code after them checks its guarded pointer before touching
// members.
QString isoNow() { return Clock::instance().now().toLocalTime().toString(Qt::ISODate); }

// Truncates rather than rounds: 1,900 ms is reported as 1.
int wholeSeconds(Clock::Duration d) { return int(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

// A checkpoint found the attempt stale: it ends quietly, without error or outcome.
struct AttemptSuperseded {};

// A failed step of an attempt, with the message the ladder reports.
[[noreturn]] void failAttempt(const char *message) { throw std::runtime_error(message); }

}  // namespace

// Held by shared_ptr because the steps can still be running after the time limit has ended the
// wait for them; they must not lose their data when the waiting coroutine returns.
struct SessionController::RecoveryAttemptContext {
    QString issue;
    bool persistentAudioLossRecovery = false;
    int generation = 0;
    // The three counters as they were before this attempt spent its budget, kept for
    // dropIfStaleRecoveryGeneration to restore.
    int sessionRecoveryAttemptsBefore = 0;
    int captureRecoveryAttemptBefore = 0;
    int sttRecoveryAttemptBefore = 0;
    // Makes the superseded report and the restoring of the counters happen once, although several
    // checkpoints may find the attempt stale.
    bool supersededReported = false;
    // Buffer count at the start of the attempt; new audio is measured as growth beyond it.
    qint64 frameBaseline = 0;
    bool succeeded = false;
    // What the attempt found at its start.
    bool useCloudProvider = false;
    // Copied from the session because the session's own flag is rewritten while capture restarts.
    bool cacheFlag = false;
    std::optional<QString> cachePath;
    QString audioFilePath;
};

// ---- entry and triage

QCoro::Task<void> SessionController::handleCriticalHealthIssue(QString issue) {
    QCoro::Task<void> handling = handleCriticalHealthIssue(std::move(issue), false);
    co_await std::move(handling);
}

// An inactive session has nothing to recover, so pending timers are cancelled instead. A session
// being deleted is left entirely alone.
QCoro::Task<void> SessionController::handleCriticalHealthIssue(QString issue, bool persistentAudioLossRecovery) {
    QPointer self(this);
    if (deletingSession_) co_return;
    if (!lifecycle_.isActive()) {
        clearCaptureRecoveryTimer();
        clearSttRecoveryTimer();
        co_return;
    }
    QCoro::Task<QVariantMap> taking = captureForensicsTelemetry();
    const QVariantMap forensics = co_await std::move(taking);
    if (!self) co_return;
    // Asked only after the await, because a stop may have begun while the forensics were being
    // collected.
    if (lifecycle_.isStopping()) {
        logger().i(QStringLiteral("[Recovery] Ignoring critical issue while stopping: ") + issue);
        co_return;
    }
    // Sessions with this source skip the ladder and fail at once.
    if (transcriptSource_ == TranscriptSource::omi) {
        QCoro::Task<void> failing = failLoudly(QStringLiteral("OMI session health issue: ") + issue, forensics);
        co_await std::move(failing);
        co_return;
    }
    updateSessionMetrics({{QStringLiteral("criticalIssue"), issue},
                          {QStringLiteral("timeToFailure"), int(actualDuration().count() / 60'000)},
                          {QStringLiteral("criticalIssueTimestamp"), isoNow()}});
    QCoro::Task<void> degrading = degrade(issue, forensics, persistentAudioLossRecovery);
    co_await std::move(degrading);
}

// Picks one of four ways: fail for a stuck microphone, mark as degraded while another attempt
// runs, start the one attempt in the budget, or fall to the recording-only floor. The order
// matters: the microphone test comes first and so applies even during a running attempt.
QCoro::Task<void> SessionController::degrade(QString issue, std::optional<QVariantMap> captureForensics, bool persistentAudioLossRecovery) {
    QPointer self(this);
    if (!lifecycle_.isActive()) co_return;
    QVariantMap forensics;
    // A caller that has just taken the forensics passes them in; the speech-to-text retry has
    // none, so they are collected here.
    if (captureForensics) {
        forensics = *captureForensics;
    } else {
        QCoro::Task<QVariantMap> taking = captureForensicsTelemetry();
        forensics = co_await std::move(taking);
        if (!self) co_return;
    }
    // Computed from the same two conditions that steer the branches below, so the event names the
    // path about to be taken, apart from the microphone case.
    const QString rung = (isRecovering_ || sessionRecoveryAttempts_ > 0) ? QStringLiteral("concurrent_or_budget_exhausted")
                                                                         : QStringLiteral("recovery_cascade");
    {
        capture::LiveCapture *audio = audioManagerIfAny();
        // Recorded before anything is changed, so the event shows the session as the issue found
        // it.
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        appendForensics(data, forensics);
        data["reasonCode"] = sessionHealthReasonCode(issue).toStdString();
        data["cascadeRung"] = rung.toStdString();
        data["sessionDurationMinutes"] = int(actualDuration().count() / 60'000);
        data["isSessionActive"] = lifecycle_.isActive();
        data["isSessionPaused"] = lifecycle_.isPaused();
        data["audioState"] = audio ? capture::LiveCapture::stateText(audio->audioState()).toStdString() : "unknown";
        data["isReceivingAudio"] = audio && audio->isReceivingAudio();
        data["lastTranscriptUpdate"] = lastTranscriptUpdateTime_ ? nlohmann::ordered_json(lastTranscriptUpdateTime_->toString(Qt::ISODate).toStdString())
                                                                 : nlohmann::ordered_json(nullptr);
        data["isSessionHealthy"] = sessionHealthy_;
        data["sessionStatus"] = sessionStatus_.toStdString();
        data["audioIssues"] = audioIssueCount_;
        data["recoveryAttempts"] = recoveryAttempts_;
        data["persistentAudioLossRecovery"] = persistentAudioLossRecovery;
        data["sessionRecoveryAttempts"] = sessionRecoveryAttempts_;
        data["captureRecoveryAttempt"] = captureRecoveryAttempt_;
        data["sttRecoveryAttempt"] = sttRecoveryAttempt_;
        recordHealth(SessionHealthEventKind::degradeEntry, data);
    }

    // A microphone that worked before and now delivers nothing is not mended by a restart.
    if (forensics.value(QStringLiteral("micLikelyStuckAfterPriorSuccess")).toBool() &&
        ChannelValues::isFlag(forensics.value(QStringLiteral("micLikelyStuckAfterPriorSuccess"))) && forensicsShowMicCaptureDead(forensics)) {
        // The guidance is not awaited, so a slow or failing prompt cannot hold up the failure that
        // follows.
        if (capture::LiveCapture *audio = audioManagerIfAny())
            fireAndForget(audio->showMacOSMicrophonePermissionStuckGuidance(), QStringLiteral("[Recovery] Microphone guidance failed"));
        QCoro::Task<void> failing = failLoudly(QStringLiteral("Microphone permission stuck after prior success; restart Rozi"), forensics,
                                               SessionEndedNotice::micStuck);
        co_await std::move(failing);
        co_return;
    }

    // Another attempt is rebuilding capture, so this issue must not start a second one or switch
    // the capture mode. An ordinary issue still arms a speech-to-text retry; a persistent audio
    // loss is only recorded.
    if (isRecovering_) {
        const QString text = QStringLiteral("Recovery skipped (concurrent): ") + issue;
        if (persistentAudioLossRecovery) {
            recordSessionDegraded(text);
        } else {
            QCoro::Task<void> marking = markSessionDegraded(text, QStringLiteral("degraded_floor"), false);
            co_await std::move(marking);
        }
        co_return;
    }

    // The budget is one attempt. It becomes free again after a verified recovery, a superseded
    // attempt, a fired speech-to-text retry or a full reset.
    if (sessionRecoveryAttempts_ < 1) {
        // Set before the first await below, so an issue arriving in the meantime takes the
        // concurrent branch.
        isRecovering_ = true;
        auto attempt = std::make_shared<RecoveryAttemptContext>();
        attempt->issue = issue;
        attempt->persistentAudioLossRecovery = persistentAudioLossRecovery;
        // The counters are copied before the increment below: a budget of 0 is remembered as 0
        // while the attempt runs as number 1.
        attempt->sessionRecoveryAttemptsBefore = sessionRecoveryAttempts_;
        attempt->captureRecoveryAttemptBefore = captureRecoveryAttempt_;
        attempt->sttRecoveryAttemptBefore = sttRecoveryAttempt_;
        // Moving the generation on makes work begun under the old number give up, and the clear
        // disposition cancels both recovery timers so that neither competes with this attempt.
        attempt->generation = bumpRecoveryGeneration(QStringLiteral("recovery attempt: ") + issue, RecoveryLadderDisposition::clear);
        // Without capture the baseline stays 0.
        if (capture::LiveCapture *audio = audioManagerIfAny()) attempt->frameBaseline = audio->processedBufferCount();
        ++sessionRecoveryAttempts_;
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["source"] = "recovery_cascade";
        data["reasonCode"] = sessionHealthReasonCode(issue).toStdString();
        data["attemptNumber"] = sessionRecoveryAttempts_;
        data["scheduledBackoffSeconds"] = 0;
        data["persistentAudioLossRecovery"] = persistentAudioLossRecovery;
        recordHealth(SessionHealthEventKind::recoveryAttempt, data);
        QCoro::Task<void> guarded = runGuardedRecoveryAttempt(attempt);
        co_await std::move(guarded);
        co_return;
    }

    // For an ordinary issue the spent budget leads to the recording-only floor, whose timer later
    // frees the budget. A persistent audio loss does not enter the floor here, since that state
    // depends on running capture.
    const QString text = QStringLiteral("Recovery skipped (max attempts): ") + issue;
    if (persistentAudioLossRecovery) {
        recordSessionDegraded(text);
        co_return;
    }
    QCoro::Task<void> marking = markSessionDegraded(text, QStringLiteral("concurrent_or_budget_exhausted"), true,
                                                    QStringLiteral("recovery_budget_exhausted"));
    co_await std::move(marking);
}

// One attempt under its time limit; the limit ends the wait, the steps run on under their checks.
QCoro::Task<void> SessionController::runGuardedRecoveryAttempt(std::shared_ptr<RecoveryAttemptContext> attempt) {
    QPointer self(this);
    std::optional<QString> failure;
    // Covers both the limit and the messages thrown by failAttempt. A superseded attempt ends
    // normally inside runRecoveryAttempt and so leaves failure empty.
    try {
        QCoro::Task<void> running = runRecoveryAttempt(attempt);
        QCoro::Task<void> limited = withTimeout(std::move(running), kRecoveryAttemptLimit);
        co_await std::move(limited);
    } catch (const TimeoutError &) {
        failure = QStringLiteral("Recovery timed out");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // An error from an attempt that has been overtaken must not degrade the session that moved on
    // without it. The stale check runs only when there is a failure, because of the short circuit.
    if (failure && !dropIfStaleRecoveryGeneration(*attempt, QStringLiteral("recovery error/timeout"))) {
        const QString text = QStringLiteral("Recovery failed (") + *failure + QStringLiteral(")");
        logger().w(QStringLiteral("[Recovery] ") + text);
        if (attempt->persistentAudioLossRecovery) {
            recordSessionDegraded(text);
        } else {
            QCoro::Task<void> marking = markSessionDegraded(text);
            co_await std::move(marking);
            if (!self) co_return;
        }
    }
    // Reached after success, failure and supersession alike while the controller lives. If the
    // flag stayed set, later issues would be taken as concurrent and no new attempt could start.
    isRecovering_ = false;
}

// Returns true when the attempt must stop. The first stale finding also reports the outcome and
// gives the budget back; later ones just return true.
bool SessionController::dropIfStaleRecoveryGeneration(RecoveryAttemptContext &attempt, const QString &checkpoint) {
    if (!dropIfStaleGeneration(attempt.generation, checkpoint)) return false;
    if (!attempt.supersededReported) {
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["outcome"] = "superseded";
        data["reasonCode"] = sessionHealthReasonCode(attempt.issue).toStdString();
        data["checkpoint"] = checkpoint.toStdString();
        data["hadSavedRecording"] = wasRecordingEnabled_;
        data["audioPreservedViaAppendResume"] = wasRecordingEnabled_ && !recordingFragmentedByRecovery_;
        data["audioFragmented"] = recordingFragmentedByRecovery_;
        // Read before the counter is restored, so the event carries the number the attempt ran
        // under, for example 1, although the counter then returns to 0.
        data["attemptNumber"] = sessionRecoveryAttempts_;
        recordHealth(SessionHealthEventKind::recoveryOutcome, data);
        // A superseded attempt costs no budget while its session goes on.
        if (lifecycle_.isActive()) {
            // Without this a pause in the middle of an attempt would use up the budget, and the
            // next issue would go directly to the floor.
            sessionRecoveryAttempts_ = attempt.sessionRecoveryAttemptsBefore;
            captureRecoveryAttempt_ = attempt.captureRecoveryAttemptBefore;
            sttRecoveryAttempt_ = attempt.sttRecoveryAttemptBefore;
        }
    }
    attempt.supersededReported = true;
    return true;
}

// ---- degraded marking and outcome

QCoro::Task<void> SessionController::markSessionDegraded(QString issue, QString cascadeRung, bool enterRecordingOnlyFloor, QString source) {
    // Without the floor, capture keeps its mode and a speech-to-text retry is armed directly. With
    // it, enterRecordingOnlyFloorAndRetry arms the retry after the audio file and the capture mode
    // are settled.
    if (!enterRecordingOnlyFloor) {
        recordSessionDegraded(issue);
        scheduleSttRecovery(issue);
        co_return;
    }
    setSessionHealthy(false);
    if (lifecycle_.isActive()) setSessionStatus(QStringLiteral("Recording (degraded)"));
    QCoro::Task<void> entering = enterRecordingOnlyFloorAndRetry(issue, cascadeRung, source);
    co_await std::move(entering);
}

// Changes health, status, metrics and telemetry only. It arms no timer and does not touch capture;
// markSessionDegraded adds the retry where one is wanted.
void SessionController::recordSessionDegraded(const QString &issue) {
    setSessionHealthy(false);
    if (lifecycle_.isActive()) setSessionStatus(QStringLiteral("Recording (degraded)"));
    updateSessionMetrics({{QStringLiteral("degradedTrigger"), issue}, {QStringLiteral("degradedTimestamp"), isoNow()}});
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    data["reasonCode"] = sessionHealthReasonCode(issue).toStdString();
    data["cascadeRung"] = "degraded_floor";
    data["sessionRecoveryAttempts"] = sessionRecoveryAttempts_;
    recordHealth(SessionHealthEventKind::degradeEntry, data);
}

// The caller checks the generation just before this call, so counters and timers may be changed
// here without another check. Verified means that new audio arrived; it does not prove that new
// text did.
void SessionController::onRecoveryOutcome(bool verified, bool persistentAudioLossRecovery, const QString &issue) {
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    data["outcome"] = verified ? "verified" : "unverified";
    data["reasonCode"] = sessionHealthReasonCode(issue).toStdString();
    data["persistentAudioLossRecovery"] = persistentAudioLossRecovery;
    data["hadSavedRecording"] = wasRecordingEnabled_;
    data["audioPreservedViaAppendResume"] = wasRecordingEnabled_ && !recordingFragmentedByRecovery_;
    data["audioFragmented"] = recordingFragmentedByRecovery_;
    data["attemptNumber"] = sessionRecoveryAttempts_;
    recordHealth(SessionHealthEventKind::recoveryOutcome, data);
    logger().i(QStringLiteral("[Recovery] Outcome %1 for: %2").arg(verified ? QStringLiteral("verified") : QStringLiteral("unverified"), issue));

    if (verified && persistentAudioLossRecovery && recordingOnlyFloor_.isOn()) {
        // Capture is back; transcription stays off until its own retry brings it back.
        setSessionHealthy(false);
        // sessionRecoveryAttempts_ is not reset in this case; the speech-to-text retry resets it
        // when it fires.
        setSessionStatus(QStringLiteral("Transcription paused"));
        setTranscriptionInterrupted(false);
        audioIssueCount_ = 0;
        captureRecoveryAttempt_ = 0;
        clearCaptureRecoveryTimer();
        // The attempt's generation bump cancelled any earlier speech-to-text timer, so the floor
        // would have no way back to transcription without a new one.
        if (!sttRecoveryTimer_) scheduleSttRecovery(issue);
        return;
    }
    if (verified) {
        // The floor is left first, while its reason and start time are still there for the exit
        // event. The lines after it then set the healthy state whether or not a floor was on.
        exitRecordingOnlyFloorToLiveTranscription(persistentAudioLossRecovery ? QStringLiteral("capture_recovery_timer")
                                                                              : QStringLiteral("recovery_cascade"));
        setSessionHealthy(true);
        setSessionStatus(QStringLiteral("Recording"));
        setTranscriptionInterrupted(false);
        audioIssueCount_ = 0;
        // Full recovery refills the budget and starts both backoffs from the beginning, so the
        // next unrelated issue is treated as a first one.
        sessionRecoveryAttempts_ = 0;
        captureRecoveryAttempt_ = 0;
        sttRecoveryAttempt_ = 0;
        clearCaptureRecoveryTimer();
        clearSttRecoveryTimer();
        return;
    }
    // No new audio arrived, so the floor would have nothing to record. The session shows that it
    // is reconnecting and arms the capture timer instead.
    if (persistentAudioLossRecovery) {
        setSessionHealthy(false);
        setSessionStatus(QStringLiteral("Reconnecting audio"));
        scheduleCaptureRecovery();
        return;
    }
    // This function is not a coroutine and cannot await, so the marking runs on its own and its
    // errors are logged under the given text.
    fireAndForget(markSessionDegraded(issue), QStringLiteral("[Recovery] Entering the recording-only floor failed"));
}

// Polls until at least two buffers beyond the baseline have been processed: with a baseline of
// 100, a count of 101 is not enough and 102 is. Returns false when the controller goes away or the
// window ends first.
QCoro::Task<bool> SessionController::awaitFreshFramesAfterRecovery(qint64 frameBaseline) {
    QPointer self(this);
    constexpr Clock::Duration kWindow = 5s;
    Clock::Duration slept{0};
    // Looks the audio manager up again for each poll, so one that has disappeared counts as no
    // audio instead of leaving a dangling pointer.
    auto fresh = [self, frameBaseline] {
        capture::LiveCapture *audio = self ? self->audioManagerIfAny() : nullptr;
        return audio && audio->processedBufferCount() - frameBaseline >= 2;
    };
    while (slept < kWindow) {
        if (fresh()) co_return true;
        // Keeps the last sleep inside the window. Here 5 s divides evenly into 20 sleeps of 250
        // ms.
        const Clock::Duration step = std::min<Clock::Duration>(250ms, kWindow - slept);
        co_await sleepWhileAlive(this, step);
        if (!self) co_return false;
        slept += step;
    }
    // One more look after the last sleep, so buffers that arrived during it still count.
    co_return fresh();
}

// ---- generation and the capture recovery timer

int SessionController::bumpRecoveryGeneration(const QString &reason, RecoveryLadderDisposition disposition) {
    // Decided before any timer is cleared, since it depends on the timer pointer. A speech-to-text
    // retry is cancelled under both dispositions.
    const bool keepCapture = disposition == RecoveryLadderDisposition::transfer && captureRecoveryTimer_;
    clearSttRecoveryTimer();
    if (!keepCapture) clearCaptureRecoveryTimer();
    ++recoveryGeneration_;
    logger().d(QStringLiteral("[Recovery] Generation %1 (%2, %3)")
                   .arg(recoveryGeneration_)
                   .arg(reason, disposition == RecoveryLadderDisposition::clear ? QStringLiteral("clear") : QStringLiteral("transfer")));
    // Must follow the increment: the new timer captures the current generation, and one armed
    // earlier would be stale when it fired.
    if (keepCapture) transferCaptureRecoveryTimerToCurrentGeneration();
    return recoveryGeneration_;
}

// Replaces the timer without counting a new attempt. With the counter at 3 it is lowered to 2,
// scheduling uses the backoff for 2 and raises it to 3 again. The full delay starts over; time
// already waited is not subtracted.
void SessionController::transferCaptureRecoveryTimerToCurrentGeneration() {
    if (!captureRecoveryTimer_) return;
    const int attemptBefore = captureRecoveryAttempt_;
    clearCaptureRecoveryTimer();
    captureRecoveryAttempt_ = std::max(0, attemptBefore - 1);
    scheduleCaptureRecovery();
    // Needed when the counter was 0: lowering stops at 0 and scheduling raises it to 1, so it is
    // put back to 0.
    if (captureRecoveryAttempt_ != attemptBefore) captureRecoveryAttempt_ = attemptBefore;
}

// Does nothing while a timer is pending. The delay comes from the counter before it is raised, so
// the first attempt uses the backoff for 0 and is reported as 1.
void SessionController::scheduleCaptureRecovery() {
    if (!lifecycle_.isActive() || captureRecoveryTimer_) return;
    const int generation = recoveryGeneration_;
    const Clock::Duration delay = captureRecoveryBackoff(captureRecoveryAttempt_);
    ++captureRecoveryAttempt_;
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    data["source"] = "capture_recovery_timer";
    data["attemptNumber"] = captureRecoveryAttempt_;
    data["scheduledBackoffSeconds"] = wholeSeconds(delay);
    recordHealth(SessionHealthEventKind::recoveryAttempt, data);
    captureRecoveryTimer_ = Clock::instance().createTimer(this);
    captureRecoveryTimer_->setSingleShot(true);
    connect(captureRecoveryTimer_, &ClockTimer::timeout, this, [this, generation] {
        // On this platform the timer only holds the reconnecting state while it is pending; the
        // retry itself comes from the application returning to the foreground.
        if (dropIfStaleGeneration(generation, QStringLiteral("capture recovery timer"))) {
            clearCaptureRecoveryTimer();
            return;
        }
        clearCaptureRecoveryTimer();
    });
    captureRecoveryTimer_->start(delay);
}

// Called from the timer's own timeout handler as well, hence deleteLater instead of an immediate
// delete. A null pointer is what lets scheduleCaptureRecovery arm the next one.
void SessionController::clearCaptureRecoveryTimer() {
    if (!captureRecoveryTimer_) return;
    captureRecoveryTimer_->stop();
    captureRecoveryTimer_->deleteLater();
    captureRecoveryTimer_ = nullptr;
}

// Brings counters, flags, fragments and metrics back to the start. recoveryGeneration_ is left as
// it is: setting it back could make the number held by an old coroutine match again and let that
// coroutine continue.
void SessionController::resetRecoveryState() {
    clearInterruptionState();  // with both recovery timers
    // Capture leaves recording-only mode before the floor object is reset.
    teardownRecordingOnlyFloor();
    recordingOnlyFloor_.reset();
    isRecovering_ = false;
    sessionRecoveryAttempts_ = 0;
    captureRecoveryAttempt_ = 0;
    sttRecoveryAttempt_ = 0;
    recoveryAttempts_ = 0;
    audioIssueCount_ = 0;
    currentSessionUsesEphemeralCache_ = false;
    recordingFragmentedByRecovery_ = false;
    recoveryAudioFragments_.clear();
    sessionMetrics_.clear();
    pendingSessionEndedNotice_.reset();
    emit sessionStatusChanged();
}

// ---- one recovery attempt

QCoro::Task<void> SessionController::runRecoveryAttempt(std::shared_ptr<RecoveryAttemptContext> attempt) {
    // The steps share one failure pattern. Because co_await is not allowed in a catch handler, a
    // handler notes the failure in a flag and the decision follows after the try block.
    // failAttempt ends the attempt with an exception for runGuardedRecoveryAttempt, while a plain
    // co_return ends it without a failure.
    QPointer self(this);
    // Throws instead of returning so that one call can leave nested blocks. AttemptSuperseded does
    // not derive from std::exception, so the handlers for step failures let it pass to the handler
    // at the end.
    auto checkpoint = [self, attempt](const char *name) {
        if (!self || self->dropIfStaleRecoveryGeneration(*attempt, QString::fromLatin1(name))) throw AttemptSuperseded{};
    };
    try {
        // 1. The stored transcript seeds the restarted transcription.
        std::optional<QString> storedTranscript;
        // A row that cannot be read costs the restarted transcription its seed text, not the whole
        // attempt.
        try {
            if (const auto row = activeSessionMap()) storedTranscript = session_record::recordOf(*row).transcriptText;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Recovery] Stored transcript unavailable"), e);
        }
        // Blank text is treated like a missing transcript, so the engines are not given an empty
        // seed.
        if (storedTranscript && storedTranscript->trimmed().isEmpty()) storedTranscript.reset();

        // 3. The old persistence stops.
        try {
            QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
            co_await std::move(teardown);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Recovery] Transcript persistence teardown failed"), e);
        }
        if (!self) co_return;

        // 4. Cloud or device.
        live_session::SttProviders *stt = sttProviders();
        QPointer<capture::LiveCapture> audio = audioManagerIfAny();
        if (!audio) failAttempt("Recovery failed: AudioManager start error");
        // Cloud is chosen if any of three signs of it is present: capture's own mode, an existing
        // stream or a live connection. Without providers the device engine is used.
        attempt->useCloudProvider = stt && (audio->useCloudProvider() || cloudStream_ || stt->isConnected());

        // 5. What capture was writing.
        attempt->cacheFlag = currentSessionUsesEphemeralCache_;
        // Read before suspension, which may change what capture reports about its files.
        attempt->cachePath = attempt->cacheFlag ? audio->ephemeralCachePath() : std::nullopt;
        attempt->audioFilePath = audio->currentFilePath();

        // 6. Suspend capture so the recording stays usable.
        std::shared_ptr<const CaptureRecoverySuspension> suspension;
        const auto state = audio->audioState();
        // Suspension is skipped only when capture is stopped or in error and has no file open.
        // Capture in error that is still writing a file goes through it, so that the file can be
        // kept.
        if (!((state == capture::LiveCapture::AudioState::stopped || state == capture::LiveCapture::AudioState::error) && !audio->isRecordingToFile())) {
            bool suspendFailed = false;
            try {
                QCoro::Task<std::shared_ptr<const CaptureRecoverySuspension>> suspending = audio->suspendForCaptureRecovery(recordingOnlyFloor_.isOn());
                suspension = co_await std::move(suspending);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[Recovery] Capture suspension failed; stopping capture"), e);
                suspendFailed = true;
            }
            if (!self || !audio) co_return;
            // Stopping is the fallback. It leaves suspension null, so the restart below cannot
            // resume and starts fresh. If stopping fails too, the attempt ends, as a second start
            // would meet capture in an unknown state.
            if (suspendFailed) {
                bool stopFailed = false;
                try {
                    QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, true);
                    co_await std::move(stopping);
                } catch (const std::exception &e) {
                    logger().e(QStringLiteral("[Recovery] Capture stop failed"), e);
                    stopFailed = true;
                }
                if (!self || !audio) co_return;
                if (stopFailed) failAttempt("Recovery failed: AudioManager stop error");
            }
        }

        // 7. Stop speech-to-text.
        QPointer<SpeechEngine> engine;
        if (attempt->useCloudProvider) {
            // A failed disconnect is tolerated, because the reconnect below looks at the
            // connection state again.
            try {
                QCoro::Task<void> disconnecting = disconnectCloudProvider();
                co_await std::move(disconnecting);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[Recovery] Cloud disconnect failed"), e);
            }
            if (!self) co_return;
        } else {
            engine = &speechEngine();
            bool stopFailed = false;
            // An engine in another state is not asked to stop; initialize below is called either
            // way.
            if (engine->engineState() == SpeechEngineState::running) {
                try {
                    QCoro::Task<void> stopping = engine->stop();
                    co_await std::move(stopping);
                } catch (const std::exception &e) {
                    logger().e(QStringLiteral("[Recovery] Local engine stop failed"), e);
                    stopFailed = true;
                }
                if (!self) co_return;
            }
            if (stopFailed) failAttempt("Recovery failed: Local STT stop error");
        }

        // 8. Let the platform settle.
        co_await sleepWhileAlive(this, 500ms);
        if (!self || !audio) co_return;

        // 9. Restart speech-to-text.
        // A cloud provider that cannot reconnect hands over to the device engine.
        bool fellBackToDevice = false;
        if (attempt->useCloudProvider) {
            try {
                // A provider still connected after the earlier disconnect is kept as it is.
                if (!stt->isConnected()) {
                    QCoro::Task<void> connecting = stt->connectProvider();
                    co_await std::move(connecting);
                }
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[Recovery] Cloud reconnect failed; continuing on the device"), e);
                fellBackToDevice = true;
            }
            if (!self || !audio) co_return;
            if (fellBackToDevice) {
                // Changing the flag redirects the later steps too: the block below initialises the
                // device engine, capture restarts in local mode and the cloud stream is skipped.
                attempt->useCloudProvider = false;
                engine = &speechEngine();
            }
        }
        if (!attempt->useCloudProvider) {
            bool ok = false;
            try {
                // An exception and a false result are handled alike, since ok stays false in both
                // cases.
                QCoro::Task<bool> initializing = engine->initialize();
                ok = co_await std::move(initializing);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[Recovery] Device engine initialisation failed"), e);
            }
            if (!self || !audio) co_return;
            if (!ok)
                failAttempt(fellBackToDevice ? "Recovery failed: STT initialization error"
                                             : "Recovery failed: local STT initialize error");
        }

        // 10.
        checkpoint("before audio restart");

        // 11. Restart audio: onto the preserved recording when it still exists, else a fresh file.
        {
            if (audio->audioState() == capture::LiveCapture::AudioState::error) audio->resetErrorState();
            // A cache belongs to the transcription and not to the user's saved recordings, so it
            // does not ask for a new recording file.
            const bool hadSavedRecording = wasRecordingEnabled_ && !attempt->cacheFlag;
            QString preservedPath;
            // The path reported by the suspension comes first, as it was taken last; the path seen
            // at the start and then the cache path stand in when it is missing.
            if (suspension && suspension->audioPath && !suspension->audioPath->isEmpty()) {
                preservedPath = *suspension->audioPath;
            } else if (!attempt->audioFilePath.isEmpty()) {
                preservedPath = attempt->audioFilePath;
            } else if (attempt->cachePath) {
                preservedPath = *attempt->cachePath;
            }
            RecoveryAudioRestartMode mode;
            // Resuming needs the suspension object, so without one the choice is only whether the
            // fresh capture records to a file.
            if (!suspension) {
                mode = hadSavedRecording ? RecoveryAudioRestartMode::startFreshRecordingFragmented : RecoveryAudioRestartMode::startFreshWithoutRecording;
            } else {
                const bool exists = !preservedPath.isEmpty() && QFileInfo::exists(preservedPath);
                mode = resolveRecoveryAudioRestartMode(exists, preservedPath.isEmpty() ? std::nullopt : std::optional<QString>(preservedPath),
                                                       hadSavedRecording, attempt->cacheFlag);
            }
            // Exceptions are kept as pointers and not as text, because the checks below need the
            // original exception to tell a permission or file problem from the rest.
            std::exception_ptr freshFailure;
            std::exception_ptr resumeFailure;
            bool startFresh = mode != RecoveryAudioRestartMode::resumeExistingAudio;
            bool freshRecording = mode == RecoveryAudioRestartMode::startFreshRecordingFragmented;
            QString freshReason = freshRecording ? QStringLiteral("preserved recording unavailable")
                                                 : QStringLiteral("preserved ephemeral audio unavailable");
            if (!startFresh) {
                try {
                    QCoro::Task<void> resuming =
                        audio->resumeFromCaptureRecovery(suspension, attempt->generation, attempt->useCloudProvider, false, false);
                    co_await std::move(resuming);
                } catch (const std::exception &) {
                    resumeFailure = std::current_exception();
                }
                if (!self || !audio) co_return;
                if (!resumeFailure) {
                    checkpoint("after preserved audio resume");
                    // The session's flags follow what the suspended capture was really writing. A
                    // resumed cache gives cache true and recording false; a resumed recording
                    // gives the reverse.
                    currentSessionUsesEphemeralCache_ = suspension->wasEphemeralCache;
                    wasRecordingEnabled_ = suspension->wasRecordingToFile && !suspension->wasEphemeralCache;
                } else {
                    checkpoint("after preserved audio resume failure");
                    // Tested before the file-layer check: starting afresh cannot help when access
                    // is denied. The plain co_return keeps the guarded caller from also marking
                    // the session as degraded.
                    if (isPermissionDeniedRecoveryFailure(resumeFailure)) {
                        QCoro::Task<void> failing = failLoudlyOnPermissionDenial(resumeFailure);
                        co_await std::move(failing);
                        co_return;
                    }
                    // Only a problem with the preserved file justifies a new one. Other failures
                    // come from capture itself, so the attempt ends.
                    if (!isPreservedAudioResumeFileLayerFailure(resumeFailure)) {
                        logger().e(QStringLiteral("[Recovery] Resume onto the preserved recording failed"));
                        failAttempt("Recovery failed: AudioManager start error");
                    }
                    startFresh = true;
                    // A saved recording continues in a new file; a cache is not replaced by a
                    // recording.
                    freshRecording = hadSavedRecording;
                    freshReason = QStringLiteral("preserved audio resume failure");
                }
            }
            if (startFresh) {
                try {
                    QCoro::Task<void> starting =
                        startFreshCaptureAfterRecovery(attempt, suspension, freshRecording, attempt->useCloudProvider, freshReason);
                    co_await std::move(starting);
                } catch (const std::exception &) {
                    freshFailure = std::current_exception();
                }
                if (!self || !audio) co_return;
                if (freshFailure) {
                    if (isPermissionDeniedRecoveryFailure(freshFailure)) {
                        QCoro::Task<void> failing = failLoudlyOnPermissionDenial(freshFailure);
                        co_await std::move(failing);
                        co_return;
                    }
                    failAttempt("Recovery failed: AudioManager start error");
                }
            }
        }
        checkpoint("after audio restart");

        // 12. Cloud audio.
        if (attempt->useCloudProvider) {
            bool streamFailed = false;
            try {
                setupCloudProviderAudioStream();
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[Recovery] Cloud audio stream failed; continuing on the device"), e);
                streamFailed = true;
            }
            if (streamFailed) {
                attempt->useCloudProvider = false;
                // Capture was restarted for cloud use, so its mode has to change before the device
                // engine takes its audio.
                audio->switchToLocalTranscriptionMode(attempt->generation);
                engine = &speechEngine();
                // An engine that is already running is used as it is; initialisation is only for
                // one that is not.
                bool ok = engine->engineState() == SpeechEngineState::running;
                if (!ok) {
                    try {
                        QCoro::Task<bool> initializing = engine->initialize();
                        ok = co_await std::move(initializing);
                    } catch (const std::exception &e) {
                        logger().e(QStringLiteral("[Recovery] Device engine initialisation failed"), e);
                    }
                    if (!self || !audio) co_return;
                }
                if (!ok) failAttempt("Recovery failed: No working STT provider");
            }
        }

        // 13. Local transcription.
        if (!attempt->useCloudProvider) {
            if (!engine) engine = &speechEngine();
            bool startFailed = false;
            try {
                // The stored text is passed along so that the restarted transcription continues
                // from it.
                QCoro::Task<void> transcribing = engine->startTranscription(audio.data(), storedTranscript, attempt->generation);
                co_await std::move(transcribing);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[Recovery] Local transcription restart failed"), e);
                startFailed = true;
            }
            if (!self || !audio) co_return;
            if (startFailed) failAttempt("Recovery failed: local STT startTranscription error");
        }

        // 14, 15. Transcript updates reach the row and the cloud document again.
        checkpoint("before transcript resubscription");
        bool subscribeFailed = false;
        try {
            // Runs a second time, after step 3, so that persistence set up while the attempt was
            // waiting does not remain beside the one bound below.
            QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
            co_await std::move(teardown);
            if (!self) co_return;
            if (attempt->useCloudProvider) {
                QCoro::Task<void> wiring = setupCloudProviderTranscription(attempt->generation, storedTranscript);
                co_await std::move(wiring);
            } else {
                // Persistence is bound before the subscription, so it is in place when the
                // engine's first update arrives.
                bindLiveTranscriptPersistence();
                subscribeToEngineTranscript(QStringLiteral("recovery"));
            }
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[Recovery] Transcript subscription failed"), e);
            subscribeFailed = true;
        }
        if (!self) co_return;
        if (subscribeFailed) failAttempt("Recovery failed: Transcript subscription error");

        // 16. Fresh audio decides the outcome.
        lastTranscriptUpdateTime_ = Clock::instance().now();
        QCoro::Task<bool> verifying = awaitFreshFramesAfterRecovery(attempt->frameBaseline);
        const bool verified = co_await std::move(verifying);
        if (!self) co_return;
        // The wait for audio can take about 5 s, long enough for a pause or stop, and a stale
        // attempt must not reset counters or status.
        checkpoint("before recovery outcome");
        attempt->succeeded = verified;
        onRecoveryOutcome(verified, attempt->persistentAudioLossRecovery, attempt->issue);
    } catch (const AttemptSuperseded &) {
        co_return;
    }
}

// Starts capture without the preserved audio and records the break in the recording where there is
// one. Errors are thrown to the caller, which tells a permission denial from a general start
// failure.
QCoro::Task<void> SessionController::startFreshCaptureAfterRecovery(std::shared_ptr<RecoveryAttemptContext> attempt,
                                                                     std::shared_ptr<const CaptureRecoverySuspension> suspension,
                                                                     bool enableRecording, bool useCloudProvider, QString reason) {
    QPointer self(this);
    auto checkpoint = [self, attempt](const char *name) {
        if (!self || self->dropIfStaleRecoveryGeneration(*attempt, QString::fromLatin1(name))) throw AttemptSuperseded{};
    };
    logger().i(QStringLiteral("[Recovery] Starting capture afresh: ") + reason);
    checkpoint("before fresh capture fallback");
    QPointer<capture::LiveCapture> audio = audioManagerIfAny();
    if (!audio) throw std::runtime_error("AudioManager not found in getter");
    std::optional<qint64> sessionId;
    // Taken before the awaits, so the new path is stored for the session this attempt began with.
    if (const auto row = activeSessionMap()) sessionId = session_record::localIdOf(*row);
    // The old file's details are fixed here, before the flags change and capture reports a new
    // path. The suspension is preferred; the values from the attempt's start serve when there is
    // none.
    const QString previousPath = suspension && suspension->audioPath ? *suspension->audioPath : attempt->audioFilePath;
    const bool previousWrote = suspension ? suspension->wasRecordingToFile : wasRecordingEnabled_;
    const bool previousCache = suspension ? suspension->wasEphemeralCache : attempt->cacheFlag;
    if (suspension) {
        const bool keptRecording = suspension->wasRecordingToFile && !suspension->wasEphemeralCache;
        try {
            // A failure here is only logged, since the fresh start can still succeed.
            QCoro::Task<void> abandoning = audio->abandonCaptureRecoverySuspension(suspension, keptRecording);
            co_await std::move(abandoning);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Recovery] Abandoning the capture suspension failed"), e);
        }
        if (!self || !audio) co_return;
        // Noted here already because the old recording has been given up, even if the checkpoint
        // below ends the attempt. The repeated call further down adds no second entry for the same
        // path.
        if (enableRecording && keptRecording) markRecoveryAudioFragmented(previousPath, previousCache, previousWrote);
    }
    checkpoint("before fresh capture restart");
    currentSessionUsesEphemeralCache_ = false;
    // A capture without a file must not be reported later as having a saved recording.
    if (!enableRecording) wasRecordingEnabled_ = false;
    if (enableRecording) markRecoveryAudioFragmented(previousPath, previousCache, previousWrote);
    AudioStartOptions options;
    options.enableRecording = enableRecording;
    options.useCloudProvider = useCloudProvider;
    QCoro::Task<void> starting = audio->start(attempt->generation, options);
    co_await std::move(starting);
    if (!self || !audio) co_return;
    checkpoint("after fresh capture restart");
    // start may return without an exception and still leave capture idle, so the state is checked
    // before the restart counts as done.
    if (audio->audioState() != capture::LiveCapture::AudioState::running) throw std::runtime_error("capture did not start");

    const QString newPath = audio->currentFilePath();
    // The row is changed only for a real recording with a new, non-empty path. A cache path is not
    // stored there, and an unchanged path needs no write.
    if (enableRecording && audio->isRecordingToFile() && !audio->ephemeralCachePath() && sessionId && !newPath.isEmpty() && newPath != previousPath) {
        SessionPatch update;
        update.audioFilePath = newPath;
        bool firstFailed = false;
        try {
            QCoro::Task<void> writing = sessionStore().updateSession(*sessionId, update);
            co_await std::move(writing);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Recovery] Storing the new recording path failed; retrying once"), e);
            firstFailed = true;
        }
        if (!self) co_return;
        if (firstFailed) {
            if (auto *store = sessionStoreIfAny()) {
                // The held session is updated before the second write, so the rest of the program
                // sees the new path even if storing fails again. The id comparison protects a
                // different session that has become current in the meantime.
                if (auto row = store->currentSession(); row && session_record::localIdOf(*row) == *sessionId) {
                    session_record::applyHeldChange(*row, {.audioFilePath = newPath});
                    store->setCurrentSession(*row);
                }
                try {
                    QCoro::Task<void> writing = store->updateSession(*sessionId, update);
                    co_await std::move(writing);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("[Recovery] Storing the new recording path failed again"), e);
                }
                if (!self) co_return;
            }
        }
    }
    // Reported only when a recording was split. A capture restarted without a file has no
    // preserved recording to lose.
    if (enableRecording) {
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["outcome"] = "fallback_to_fresh_file";
        data["reasonCode"] = sessionHealthReasonCode(reason).toStdString();
        data["hadSavedRecording"] = true;
        data["audioPreservedViaAppendResume"] = false;
        data["audioFragmented"] = true;
        data["attemptNumber"] = sessionRecoveryAttempts_;
        recordHealth(SessionHealthEventKind::recoveryOutcome, data);
    }
}

// The flag is set even when no fragment is added below, so telemetry reports a split recording
// although the old path was empty or a cache.
void SessionController::markRecoveryAudioFragmented(const QString &path, bool cacheFlag, bool wroteFile) {
    recordingFragmentedByRecovery_ = true;
    recordRecoveryAudioFragment(path, std::nullopt, cacheFlag, wroteFile);
}

// Keeps the paths of earlier recording files in the order they were given up. Caches, empty paths
// and captures that wrote no file are left out.
void SessionController::recordRecoveryAudioFragment(const QString &path, std::optional<QString> displayName, bool cacheFlag, bool wroteFile) {
    if (!wroteFile || cacheFlag || path.isEmpty()) return;
    // Only the last entry is compared: path A given twice in a row is kept once, while A, B, A
    // gives three entries.
    if (!recoveryAudioFragments_.empty() && recoveryAudioFragments_.back().path == path) return;
    recoveryAudioFragments_.push_back(RecoveryAudioFragment{path, std::move(displayName)});
}
