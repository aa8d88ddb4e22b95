// The recording-only floor of the live session: when speech-to-text is lost for good, capture keeps
// recording (to a speech-to-text cache when nothing is saved) and a timed retry climbs the recovery
// ladder again. Each step checks the recovery generation and gives up when it has moved on.
#include "features/live_session/session_controller.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"

namespace {

// Moves a session that has lost transcription into a recording-only state, first making sure that
// some file receives the audio, then arming a single-shot timer. When that timer fires, the
// attempt budget is reset and the issue goes back to degrade. The coroutines share
// recoveryGeneration_, sttRecoveryTimer_ and sttRecoveryAttempt_; a non-null timer pointer means a
// retry is pending. Capture's own mode and recordingOnlyFloor_ are separate states, so entering
// and leaving handle both, capture first.
int wholeSeconds(Clock::Duration d) { return int(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

const QString kRetryPrefix = QStringLiteral("STT recovery retry: ");

}  // namespace

// A session that is no longer recording counts as superseded even when its generation still
// matches.
bool SessionController::isRecordingOnlyFloorEntrySuperseded(int generation, const QString &checkpoint) const {
    const bool current = generation == recoveryGeneration_ && lifecycle_.isRecording();
    if (!current) logger().i(QStringLiteral("[RecordingOnlyFloor] Entry superseded at ") + checkpoint);
    return !current;
}

// Runs in a fixed order: audio file, capture mode, floor state, timer. The floor is announced only
// once the audio has somewhere to go, and a step that gives up leaves the later ones undone.
QCoro::Task<void> SessionController::enterRecordingOnlyFloorAndRetry(QString issue, QString cascadeRung, QString source) {
    QPointer self(this);
    const int g = recoveryGeneration_;
    // The generation was read on the line above, so this first check can fail only because the
    // session is not recording.
    if (isRecordingOnlyFloorEntrySuperseded(g, QStringLiteral("initial check"))) co_return;
    const bool retryPending = sttRecoveryTimer_ != nullptr;
    // Uses the same counter value that scheduleSttRecovery will use: with sttRecoveryAttempt_ at
    // 2, the entry reports attempt 3 and the backoff for 2. A retry that is already pending keeps
    // its own delay, so both values are reported as null.
    const std::optional<int> previewSeconds =
        retryPending ? std::nullopt : std::optional<int>(wholeSeconds(captureRecoveryBackoff(sttRecoveryAttempt_)));
    QCoro::Task<std::optional<QString>> spooling = ensureRecordingOnlyAudioSpool(issue, g);
    const std::optional<QString> decision = co_await std::move(spooling);
    // An empty decision means the spool step was superseded or has already failed the session, so
    // nothing more is done here.
    if (!self || !decision) co_return;
    if (isRecordingOnlyFloorEntrySuperseded(g, QStringLiteral("after spool"))) co_return;
    capture::LiveCapture *audio = audioManagerIfAny();
    if (!audio) co_return;
    audio->enterRecordingOnlyMode();
    // Floor state is not set yet at this point, so capture has to be taken out of its mode
    // directly; clearing the floor would not do it.
    if (isRecordingOnlyFloorEntrySuperseded(g, QStringLiteral("after audio mode"))) {
        audio->exitRecordingOnlyMode(g, false);
        co_return;
    }
    enterRecordingOnlyFloor(issue, cascadeRung, source, retryPending ? std::nullopt : std::optional<int>(sttRecoveryAttempt_ + 1),
                            previewSeconds, decision);
    scheduleSttRecovery(issue);
}

// Returns how the audio is being kept, or nullopt when the caller must stop. The returned text
// ends up in the telemetry as spoolDecision.
QCoro::Task<std::optional<QString>> SessionController::ensureRecordingOnlyAudioSpool(QString issue, int generation) {
    QPointer self(this);
    if (isRecordingOnlyFloorEntrySuperseded(generation, QStringLiteral("before spool"))) co_return std::nullopt;
    QPointer<capture::LiveCapture> audio = audioManagerIfAny();
    if (!audio || audio->audioState() != capture::LiveCapture::AudioState::running) {
        QCoro::Task<void> failing = failLoudly(QStringLiteral("Recording-only capture unavailable"));
        co_await std::move(failing);
        co_return std::nullopt;
    }
    const QString kNoop = QStringLiteral("noop_already_spooling");
    if (wasRecordingEnabled_) co_return kNoop;
    // A file without a cache path is an ordinary recording, which already holds the audio.
    if (audio->isRecordingToFile() && !audio->ephemeralCachePath()) co_return kNoop;
    if (currentSessionUsesEphemeralCache_ && audio->isRecordingToFile() && audio->ephemeralCachePath() && !audio->ephemeralCachePath()->isEmpty())
        co_return kNoop;
    // Nothing goes to a file yet: a speech-to-text cache keeps the audio for the finalize.
    bool attachFailed = false;
    // The language forbids co_await inside a catch handler, so the handler only sets a flag and
    // the failure is dealt with below the try block.
    try {
        const QString path = capture::LiveCapture::buildEphemeralCachePath();
        if (isRecordingOnlyFloorEntrySuperseded(generation, QStringLiteral("after buildEphemeralCachePath"))) co_return std::nullopt;
        QCoro::Task<void> attaching = audio->attachEphemeralCacheToCurrentCapture(path);
        co_await std::move(attaching);
        if (!self) co_return std::nullopt;
        if (isRecordingOnlyFloorEntrySuperseded(generation, QStringLiteral("after attachEphemeralCache"))) co_return std::nullopt;
        // Set only after the attach has succeeded and the generation still holds, because the
        // telemetry and the next recovery attempt read this flag as fact.
        currentSessionUsesEphemeralCache_ = true;
        co_return QStringLiteral("started_ephemeral");
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[RecordingOnlyFloor] Attaching the speech-to-text cache failed"), e);
        attachFailed = true;
    }
    if (!self || !attachFailed) co_return std::nullopt;
    if (isRecordingOnlyFloorEntrySuperseded(generation, QStringLiteral("spool failure"))) co_return std::nullopt;
    // Cleared before the telemetry is built, since the base data copies this flag into
    // usedEphemeralAudioCache and hadAudioFile.
    currentSessionUsesEphemeralCache_ = false;
    nlohmann::ordered_json data = recordingOnlyFloorTelemetryBase(QStringLiteral("retry_skipped"), sessionHealthReasonCode(issue),
                                                                 QStringLiteral("audio_spool"));
    data["cascadeRung"] = "recording_only_floor";
    data["spoolDecision"] = "failed_ephemeral";
    recordHealth(SessionHealthEventKind::recordingOnlyFloor, data);
    QCoro::Task<void> failing = failLoudly(QStringLiteral("Recording-only audio spool failed"));
    co_await std::move(failing);
    co_return std::nullopt;
}

// Entering again while the floor is on refreshes health, status and listeners, but the "entered"
// event is recorded only for the first entry, so one stay gives one such event.
void SessionController::enterRecordingOnlyFloor(const QString &issue, const QString &cascadeRung, const QString &source,
                                                std::optional<int> attemptNumber, std::optional<int> scheduledBackoffSeconds,
                                                std::optional<QString> spoolDecision) {
    const QString reasonCode = sessionHealthReasonCode(issue);
    const bool wasOn = recordingOnlyFloor_.enter(reasonCode, Clock::instance().now());
    setSessionHealthy(false);
    if (lifecycle_.isActive()) setSessionStatus(QStringLiteral("Transcription paused"));
    emit sessionStatusChanged();
    if (wasOn) return;
    logger().w(QStringLiteral("[RecordingOnlyFloor] Entered (%1): %2").arg(source, issue));
    nlohmann::ordered_json data = recordingOnlyFloorTelemetryBase(QStringLiteral("entered"), reasonCode, source);
    data["cascadeRung"] = cascadeRung.toStdString();
    data["attemptNumber"] = attemptNumber ? nlohmann::ordered_json(*attemptNumber) : nlohmann::ordered_json(nullptr);
    data["scheduledBackoffSeconds"] = scheduledBackoffSeconds ? nlohmann::ordered_json(*scheduledBackoffSeconds) : nlohmann::ordered_json(nullptr);
    if (spoolDecision) data["spoolDecision"] = spoolDecision->toStdString();
    recordHealth(SessionHealthEventKind::recordingOnlyFloor, data);
}

// Capture leaves its mode before the floor is cleared, because the branch below depends on the
// floor still being on. A capture left in the mode without a floor is logged as an error and
// released all the same.
void SessionController::exitRecordingOnlyFloorToLiveTranscription(const QString &source) {
    if (capture::LiveCapture *audio = audioManagerIfAny()) {
        if (recordingOnlyFloor_.isOn()) {
            audio->exitRecordingOnlyMode(recoveryGeneration_, false);
        } else if (audio->isRecordingOnlyMode()) {
            logger().e(QStringLiteral("[RecordingOnlyFloor] Capture was in recording-only mode without the floor"));
            audio->exitRecordingOnlyMode(recoveryGeneration_, false);
        }
    }
    exitRecordingOnlyFloor(source);
}

// Reason and duration are read before clearRecordingOnlyFloorState wipes them. With the floor
// already off, health, status and telemetry stay untouched.
void SessionController::exitRecordingOnlyFloor(const QString &source) {
    if (!recordingOnlyFloor_.isOn()) {
        clearRecordingOnlyFloorState();
        return;
    }
    const qint64 durationSeconds = recordingOnlyFloor_.durationSeconds(Clock::instance().now());
    nlohmann::ordered_json data =
        recordingOnlyFloorTelemetryBase(QStringLiteral("exited"), recordingOnlyFloor_.reasonCode().value_or(QStringLiteral("other")), source);
    data["cascadeRung"] = "recording_only_floor";
    data["durationSeconds"] = durationSeconds;
    recordHealth(SessionHealthEventKind::recordingOnlyFloor, data);
    clearRecordingOnlyFloorState();
    setSessionHealthy(true);
    if (lifecycle_.isActive()) setSessionStatus(QStringLiteral("Recording"));
}

void SessionController::clearRecordingOnlyFloorState() {
    const bool changed = recordingOnlyFloor_.clear();
    if (changed) emit sessionStatusChanged();
}

// Used for resets: unlike exitRecordingOnlyFloor it records no event and does not mark the session
// healthy. An exception from capture is logged and swallowed so that the floor state is still
// cleared.
void SessionController::teardownRecordingOnlyFloor() {
    if (capture::LiveCapture *audio = audioManagerIfAny(); audio && audio->isRecordingOnlyMode()) {
        try {
            audio->exitRecordingOnlyMode(recoveryGeneration_, false);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[RecordingOnlyFloor] Leaving recording-only mode failed"), e);
        }
    }
    clearRecordingOnlyFloorState();
}

void SessionController::scheduleSttRecovery(const QString &issue) {
    // At most one retry is pending; a second request while the timer exists changes neither the
    // delay nor the counter.
    if (!lifecycle_.isRecording() || sttRecoveryTimer_) return;
    const int g = recoveryGeneration_;
    // The backoff is taken before the counter goes up: from 0, the delay is the backoff for 0
    // while the telemetry reports attempt 1.
    const Clock::Duration delay = captureRecoveryBackoff(sttRecoveryAttempt_);
    ++sttRecoveryAttempt_;
    const int n = sttRecoveryAttempt_;
    const int seconds = wholeSeconds(delay);
    const std::string reasonCode = sessionHealthReasonCode(issue).toStdString();
    {
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["action"] = "scheduled";
        data["reasonCode"] = reasonCode;
        data["attemptNumber"] = n;
        data["scheduledBackoffSeconds"] = seconds;
        recordHealth(SessionHealthEventKind::sttRecoveryTimer, data);
    }
    {
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["source"] = "stt_recovery_timer";
        data["reasonCode"] = reasonCode;
        data["attemptNumber"] = n;
        data["scheduledBackoffSeconds"] = seconds;
        recordHealth(SessionHealthEventKind::recoveryAttempt, data);
    }
    recordRecordingOnlyFloorRetryAction(QStringLiteral("retry_scheduled"), issue, n, seconds);
    // A retry of a retry keeps one prefix, so the issue text does not grow with every retry.
    const QString retryIssue = issue.startsWith(kRetryPrefix) ? issue : kRetryPrefix + issue;
    sttRecoveryTimer_ = Clock::instance().createTimer(this);
    sttRecoveryTimer_->setSingleShot(true);
    // Issue and generation are captured by value, so the handler compares the generation at
    // scheduling time with the one current when the timer fires.
    connect(sttRecoveryTimer_, &ClockTimer::timeout, this, [this, retryIssue, g] {
        fireAndForget(onSttRecoveryTimerFired(retryIssue, g), QStringLiteral("[Recovery] Speech-to-text retry failed"));
    });
    sttRecoveryTimer_->start(delay);
}

QCoro::Task<void> SessionController::onSttRecoveryTimerFired(QString issue, int generation) {
    if (dropIfStaleGeneration(generation, QStringLiteral("stt recovery timer"))) {
        clearSttRecoveryTimer();
        co_return;
    }
    // The pointer has to be null before degrade runs, because scheduleSttRecovery refuses to arm a
    // new retry while it is set.
    clearSttRecoveryTimer();
    const std::string reasonCode = sessionHealthReasonCode(issue).toStdString();
    if (lifecycle_.isRecording()) {
        nlohmann::ordered_json data = sessionHealthCommonTelemetry();
        data["action"] = "fired";
        data["reasonCode"] = reasonCode;
        data["attemptNumber"] = sttRecoveryAttempt_;
        recordHealth(SessionHealthEventKind::sttRecoveryTimer, data);
        recordRecordingOnlyFloorRetryAction(QStringLiteral("retry_fired"), issue, sttRecoveryAttempt_, std::nullopt);
        // Without this reset degrade would find the budget spent and go straight back to the
        // floor. sttRecoveryAttempt_ is left alone, so the backoff goes on from where it was
        // instead of starting over.
        sessionRecoveryAttempts_ = 0;
        QCoro::Task<void> degrading = degrade(issue, std::nullopt, false);
        co_await std::move(degrading);
        co_return;
    }
    // The session is not recording now, so the retry is dropped and no new one is armed here.
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    data["action"] = "skipped";
    data["reasonCode"] = reasonCode;
    data["active"] = lifecycle_.isActive();
    data["paused"] = lifecycle_.isPaused();
    data["stopping"] = lifecycle_.isStopping();
    recordHealth(SessionHealthEventKind::sttRecoveryTimer, data);
    recordRecordingOnlyFloorRetryAction(QStringLiteral("retry_skipped"), issue, std::nullopt, std::nullopt);
}

// deleteLater is needed because this also runs inside the timer's own timeout signal, where
// deleting the sender at once would be undefined behaviour. The null pointer then allows the next
// schedule.
void SessionController::clearSttRecoveryTimer() {
    if (!sttRecoveryTimer_) return;
    sttRecoveryTimer_->stop();
    sttRecoveryTimer_->deleteLater();
    sttRecoveryTimer_ = nullptr;
}

void SessionController::recordRecordingOnlyFloorRetryAction(const QString &action, const QString &issue, std::optional<int> attemptNumber,
                                                           std::optional<int> scheduledBackoffSeconds) {
    // A retry can also be armed by a degraded session that never entered the floor; such a retry
    // leaves no floor events.
    if (!recordingOnlyFloor_.isOn()) return;
    nlohmann::ordered_json data = recordingOnlyFloorTelemetryBase(action, sessionHealthReasonCode(issue), QStringLiteral("stt_recovery_timer"));
    data["cascadeRung"] = "recording_only_floor";
    data["attemptNumber"] = attemptNumber ? nlohmann::ordered_json(*attemptNumber) : nlohmann::ordered_json(nullptr);
    data["scheduledBackoffSeconds"] = scheduledBackoffSeconds ? nlohmann::ordered_json(*scheduledBackoffSeconds) : nlohmann::ordered_json(nullptr);
    recordHealth(SessionHealthEventKind::recordingOnlyFloor, data);
}

// A saved recording counts as preserved only while no recovery has split it: enabled and
// fragmented gives hadSavedRecording true, audioPreservedViaAppendResume false and audioFragmented
// true. A cache counts as an audio file but not as a saved recording.
nlohmann::ordered_json SessionController::recordingOnlyFloorTelemetryBase(const QString &action, const QString &reasonCode, const QString &source) {
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    data["action"] = action.toStdString();
    data["reasonCode"] = reasonCode.toStdString();
    data["hadSavedRecording"] = wasRecordingEnabled_;
    data["usedEphemeralAudioCache"] = currentSessionUsesEphemeralCache_;
    data["hadAudioFile"] = wasRecordingEnabled_ || currentSessionUsesEphemeralCache_;
    data["audioPreservedViaAppendResume"] = wasRecordingEnabled_ && !recordingFragmentedByRecovery_;
    data["audioFragmented"] = recordingFragmentedByRecovery_;
    data["source"] = source.toStdString();
    return data;
}
