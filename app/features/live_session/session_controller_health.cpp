// Health of the live session: the audio health reports, the periodic metrics, the retry when the
// application comes back to the foreground, the fields every health report carries, the loud
// failure that ends a session for an audio fault, and the classification of recovery failures.
#include "features/live_session/session_controller.h"

#include "core/config/app_state_controller.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "core/session/session_health_telemetry.h"
#include "features/speech/ports.h"

#include <filesystem>

namespace {

// Reads the shared Clock and formats local time to whole seconds, the same form
// performHealthCheck() gives to lastHealthCheck.
QString isoNow() { return Clock::instance().now().toLocalTime().toString(Qt::ISODate); }

// The error carried by a failed resume onto preserved audio, else the error itself.
std::exception_ptr unwrapResumeFailure(std::exception_ptr error, QString *causeText = nullptr) {
    // Each pass peels one CaptureRecoveryResumeException. The limit of eight keeps a chain that
    // leads back to itself from looping forever; past it, whatever layer was reached is returned.
    // A null error skips the loop and comes back as null.
    for (int depth = 0; error && depth < 8; ++depth) {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureRecoveryResumeException &e) {
            // Every layer overwrites the text, so the caller ends up with the cause of the
            // innermost wrapper.
            if (causeText) *causeText = e.cause();
            // Null here means the wrapper carries no nested error. Callers must then judge by
            // causeText, which is why the classifiers below test the result before they use it.
            if (!e.causeError()) return nullptr;
            error = e.causeError();
            continue;
        } catch (...) {
            return error;
        }
    }
    return error;
}

// Keeps the stored type, so an int 3 becomes the number 3 while the string "3" stays a string. An
// invalid variant becomes JSON null, and a type without its own case goes through toString().
nlohmann::ordered_json jsonOf(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::UnknownType: return nullptr;
    default: return value.toString().toStdString();
    }
}

}  // namespace

// A forensics key that already exists in data is overwritten. Fields that must win over the
// snapshot therefore have to be written after this call, as failLoudly() does with its reason code
// and counters.
void SessionControllerRules::appendForensics(nlohmann::ordered_json &data, const QVariantMap &forensics) {
    for (auto it = forensics.begin(); it != forensics.end(); ++it) data[it.key().toStdString()] = jsonOf(it.value());
}

// ---- reason codes and common fields

QString SessionControllerRules::sessionHealthReasonCode(const QString &text) {
    // The first phrase found in the text wins, so row order matters. "Transcript stream error (x):
    // stt_backlog_limit" holds two of the phrases and yields stt_backlog_limit because that row
    // comes first. Phrases must be written in lower case, since the text is lowered before the
    // comparison.
    static const std::pair<const char *, const char *> kTable[] = {
        {"stt_backlog_limit", "stt_backlog_limit"},
        {"audio capture stalled", "audio_capture_stalled"},
        {"audio capture retry", "audio_capture_retry"},
        {"interruption timeout", "interruption_timeout"},
        {"transcript stream error", "transcript_stream_error"},
        {"cloud to local fallback", "cloud_to_local_fallback"},
        {"stt recovery retry", "stt_recovery_retry"},
        {"recovery already in progress", "recovery_already_in_progress"},
        {"recovery budget exhausted", "recovery_budget_exhausted"},
        {"recovery skipped", "recovery_skipped"},
        {"omi session health issue", "omi_session_health_issue"},
        {"recovery failed", "recovery_failed"},
    };
    const QString lower = text.toLower();
    for (const auto &[phrase, code] : kTable)
        if (lower.contains(QLatin1String(phrase))) return QString::fromLatin1(code);
    // Text that matches no row still gets a code. "Persistent audio capture issues" ends up here,
    // as it holds neither "audio capture stalled" nor "audio capture retry".
    return QStringLiteral("other");
}

// Goes from the strongest evidence to the weakest: an open cloud stream, a connected provider,
// then the audio manager's provider choice. That choice counts only when the first two say
// nothing, and without an audio manager the answer is false.
bool SessionController::isCloudSttActiveForSessionHealth() {
    if (cloudStream_) return true;
    if (auto *stt = sttProviders(); stt && stt->isConnected()) return true;
    if (auto *audio = audioManagerIfAny()) return audio->useCloudProvider();
    return false;
}

nlohmann::ordered_json SessionController::sessionHealthCommonTelemetry() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    try {
        const bool cloud = isCloudSttActiveForSessionHealth();
        // The device engine of this build is Whisper; its model size and acceleration are not
        // reported by the engine here.
        const bool whisper = resolvedEngine_ != nullptr;
        // The two engine fields rank their sources differently. With a resolved engine held while
        // cloud transcription is active, engineKind is "whisper" but sttEngine and sttAccel are
        // "cloud".
        out["engineKind"] = whisper ? "whisper" : (cloud ? "cloud" : "unknown");
        out["platform"] = "macos";
        const std::string sttEngine = cloud ? "cloud" : (whisper ? "whisper" : "unknown");
        out["sttEngine"] = sttEngine;
        out["sttLanguageMode"] = sttEngine == "unknown" ? "unknown" : "none";
        out["sttModel"] = "unknown";
        out["sttAccel"] = cloud ? "cloud" : "unknown";
    } catch (...) {
        // Overwrites all six keys, including those already filled before the exception, so a
        // report has the same fields whether or not the lookup worked.
        for (const char *key : {"engineKind", "platform", "sttEngine", "sttLanguageMode", "sttModel", "sttAccel"}) out[key] = "unknown";
    }
    return out;
}

void SessionController::recordHealth(SessionHealthEventKind kind, const nlohmann::ordered_json &data) {
    SessionHealthTelemetry::record(kind, data);
}

// ---- metrics

void SessionController::updateSessionMetrics(const QVariantMap &entries) {
    // Entries that arrive while no session is active are dropped, so late signals from the engine
    // or the timer cannot alter the metrics of a session that is over.
    if (!lifecycle_.isActive()) return;
    for (auto it = entries.begin(); it != entries.end(); ++it) sessionMetrics_.insert(it.key(), it.value());
    // Written after the merge, so it replaces a value of the same name in entries. Integer
    // division drops the rest: 119,999 ms counts as 1 minute.
    sessionMetrics_.insert(QStringLiteral("sessionDurationMinutes"), int(actualDuration().count() / 60'000));
}

// ---- monitoring

void SessionController::setupHealthMonitoring() {
    // The connections below must be made once, or each signal would be handled twice and the issue
    // counters would run too fast.
    if (healthMonitoringSetUp_) return;
    capture::LiveCapture *audio = audioManagerIfAny();
    // Returns before the flag is set, so a later call can still do the setup once an audio manager
    // exists.
    if (!audio) return;
    healthMonitoringSetUp_ = true;
    bindAudioNotices(audio);
    connect(audio, &capture::LiveCapture::isReceivingAudioChanged, this, [this, audio] { handleAudioHealthUpdate(audio->isReceivingAudio()); });
    connect(audio, &capture::LiveCapture::interruptionStatusChanged, this, [this, audio] {
        using Status = capture::LiveCapture::AudioInterruptionStatus;
        const Status status = audio->interruptionStatus();
        // Any status other than none and began is tracked as ended; the original status survives
        // only as the text passed along for the log.
        const TrackedInterruption tracked = status == Status::none    ? TrackedInterruption::none
                                            : status == Status::began ? TrackedInterruption::began
                                                                      : TrackedInterruption::ended;
        handleInterruptionStatusChange(tracked, capture::LiveCapture::interruptionStatusText(status));
    });
    connect(audio, &capture::LiveCapture::audioStateChanged, this, [this, audio] {
        if (audio->audioState() != capture::LiveCapture::AudioState::error || deletingSession_) return;
        // While preserved audio is held in suspension, the retry loop is already at work on this
        // fault. Raising a critical issue as well would start a second recovery for it.
        if (audio->hasActiveCaptureRecoverySuspension()) {
            logger().i(QStringLiteral("[Recovery] AudioManager entered error state with preserved audio suspension held; retry loop owns recovery."));
            return;
        }
        fireAndForget(handleCriticalHealthIssue(QStringLiteral("AudioManager entered error state"), false),
                      QStringLiteral("[Recovery] Critical issue handling failed"));
    });
    // The engine held now (the Whisper engine): its transcript's length and time go to the metrics.
    if (SpeechEngine *engine = services_.neighbours->speechEngine()) {
        connect(engine, &SpeechEngine::transcriptOutputChanged, this, [this, engine] {
            updateSessionMetrics({{QStringLiteral("transcriptLength"), int(engine->transcriptOutput().size())},
                                  {QStringLiteral("lastTranscriptionTime"), isoNow()}});
        });
    }
    if (AppStateController *app = services_.appState.data()) {
        connect(app, &AppStateController::isForegroundChanged, this, [this, app] { handleForegroundRecoveryRetry(app->isForeground()); });
    }
    healthCheckTimer_ = Clock::instance().createTimer(this);
    connect(healthCheckTimer_, &ClockTimer::timeout, this, [this] { performHealthCheck(); });
    healthCheckTimer_->start(kHealthCheckInterval);
}

// Healthy may not be shown while a recovery runs, a capture retry is scheduled, preserved audio is
// suspended, or the session only records without transcribing. Buffers can arrive in these states
// too, so incoming audio alone does not prove that the session is well.
bool SessionController::isHealthyPublicationBlocked() const {
    if (isRecovering_ || captureRecoveryTimer_) return true;
    if (const auto *audio = services_.audioManager.data(); audio && audio->hasActiveCaptureRecoverySuspension()) return true;
    return isRecordingOnlyFloor();
}

void SessionController::publishHealthyUnlessBlocked() {
    if (isHealthyPublicationBlocked()) {
        // Asked again because the block may have another cause. For a recovery or a suspension the
        // current status line is left as it is; only the recording-only state writes its own.
        if (isRecordingOnlyFloor()) {
            setSessionStatus(QStringLiteral("Transcription paused"));
            setSessionHealthy(false);
        }
        return;
    }
    setSessionStatus(QStringLiteral("Recording"));
    setSessionHealthy(true);
}

// Turns the capture's receiving flag into session status. Good news goes through
// publishHealthyUnlessBlocked(); bad news raises the counters and marks the session unhealthy at
// once, without asking whether a recovery is running.
void SessionController::handleAudioHealthUpdate(bool isReceivingAudio) {
    if (deletingSession_ || !lifecycle_.isActive()) return;
    // Silence is expected during an interruption, so it must not count as an audio issue. This
    // covers the ended state too, until the capture reports none or the watchdog resets the
    // status.
    if (interruptionStatus_ != TrackedInterruption::none) {
        logger().d(QStringLiteral("[SessionController-Health] Audio health update ignored during an interruption"));
        return;
    }
    if (isReceivingAudio) {
        publishHealthyUnlessBlocked();
        return;
    }
    ++audioIssueCount_;
    ++recoveryAttempts_;
    updateSessionMetrics({{QStringLiteral("audioIssues"), audioIssueCount_}, {QStringLiteral("recoveryAttempts"), recoveryAttempts_}});
    setSessionStatus(QStringLiteral("Audio capture recovering (%1)").arg(recoveryAttempts_));
    setSessionHealthy(false);
    // The first two losses change only status and metrics. The third raises a critical issue, and
    // so does each later one while the count stays at three or more; good audio in between does
    // not reset the count here.
    if (audioIssueCount_ >= 3) {
        fireAndForget(handleCriticalHealthIssue(QStringLiteral("Persistent audio capture issues"), false),
                      QStringLiteral("[SessionController-Health] Critical issue handling failed"));
    }
}

// Runs on the timer and records metrics without judging the session: sessionHealth is a copy of
// the flag that other methods set.
void SessionController::performHealthCheck() {
    if (deletingSession_) return;
    const QDateTime now = Clock::instance().now();
    const std::optional<QDateTime> previous = lastHealthCheckRunAt_;
    // Stored before the live check, so the gap below is measured between timer runs and not from
    // the last run that found a live session.
    lastHealthCheckRunAt_ = now;
    if (!lifecycle_.isLive() || !sessionStartTime_) return;
    // A long gap shows that the timer itself was held up. Runs at 12:00:00 and 12:01:30 are 90 s
    // apart and log a warning; exactly 60 s does not.
    if (previous && previous->msecsTo(now) > 60'000) {
        qint64 frameAge = 0;
        // Uses the monotonic clock, the one lastAudioDataMs() is compared against, so a change of
        // the wall clock does not distort the age. The result is in whole seconds.
        if (capture::LiveCapture *audio = audioManagerIfAny()) frameAge = (Clock::instance().monotonicMs() - audio->lastAudioDataMs()) / 1000;
        logger().w(QStringLiteral("[SessionController-Health] Health-check timer deferred: %1s since previous run (expected ~%2s); lastFrameAge=%3s")
                       .arg(previous->secsTo(now))
                       .arg(kHealthCheckInterval.count())
                       .arg(frameAge));
    }
    // A began interruption skips every check. An ended one skips them until the settle time has
    // passed, after which metrics resume even though the status still says ended.
    if (interruptionStatus_ != TrackedInterruption::none && !endedInterruptionGateHasElapsed(now)) {
        logger().d(QStringLiteral("[SessionController-Health] Health check skipped during an interruption (%1)")
                       .arg(interruptionStatus_ == TrackedInterruption::began ? QStringLiteral("began") : QStringLiteral("ended")));
        return;
    }
    // totalDuration is the plain time since the start in seconds, with nothing taken off for
    // pauses, while updateSessionMetrics() bases its minutes on actualDuration().
    updateSessionMetrics({{QStringLiteral("lastHealthCheck"), now.toLocalTime().toString(Qt::ISODate)},
                          {QStringLiteral("sessionHealth"), sessionHealthy_},
                          {QStringLiteral("totalDuration"), sessionStartTime_->secsTo(now)}});
}

// ---- audio interruptions

void SessionController::setTranscriptionInterrupted(bool value) {
    // Returns on an unchanged value, so listeners get the signal for real changes only and callers
    // may set the flag freely.
    if (transcriptionInterrupted_ == value) return;
    transcriptionInterrupted_ = value;
    emit transcriptionInterruptedChanged();
}

// Tracks an interruption through began, ended and none. Began arms the watchdog, ended stops it
// and notes the time, and none closes the episode and may publish healthy again.
void SessionController::handleInterruptionStatusChange(TrackedInterruption status, const QString &statusText) {
    if (!lifecycle_.isActive()) {
        logger().d(QStringLiteral("[SessionController-Health] Ignoring interruption status change (%1) — no active session.").arg(statusText));
        return;
    }
    interruptionStatus_ = status;
    switch (status) {
    case TrackedInterruption::ended: {
        // Starts the settle time read by endedInterruptionGateHasElapsed(). Healthy is not
        // published yet, since the status remains ended until none arrives.
        interruptionEndedAt_ = Clock::instance().now();
        setTranscriptionInterrupted(false);
        clearInterruptionWatchdog();
        capture::LiveCapture *audio = audioManagerIfAny();
        logger().i(QStringLiteral("[SessionController-Health] Interruption ended (%1): active=%2, paused=%3, omi=%4, audioState=%5")
                       .arg(statusText)
                       .arg(lifecycle_.isActive() ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(lifecycle_.isPaused() ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(transcriptSource_ == TranscriptSource::omi ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(audio ? capture::LiveCapture::stateText(audio->audioState()) : QStringLiteral("unknown")));
        break;
    }
    case TrackedInterruption::began:
        setTranscriptionInterrupted(true);
        startInterruptionWatchdog();
        break;
    case TrackedInterruption::none:
        interruptionEndedAt_.reset();
        setTranscriptionInterrupted(false);
        clearInterruptionWatchdog();
        // A paused session keeps its own status line.
        if (!lifecycle_.isPaused()) publishHealthyUnlessBlocked();
        break;
    }
}

void SessionController::startInterruptionWatchdog() {
    // At most one watchdog exists. A repeated began replaces the running timer, so the full limit
    // counts again from the latest one.
    clearInterruptionWatchdog();
    interruptionWatchdog_ = Clock::instance().createTimer(this);
    interruptionWatchdog_->setSingleShot(true);
    connect(interruptionWatchdog_, &ClockTimer::timeout, this, &SessionController::handleInterruptionWatchdogTimeout);
    interruptionWatchdog_->start(kInterruptionWatchdogLimit);
}

void SessionController::handleInterruptionWatchdogTimeout() {
    logger().e(QStringLiteral("[SessionController-Health] Interruption watchdog timeout triggered."));
    // The status is reset before the critical issue is raised. Left at began, it would make
    // handleAudioHealthUpdate() and performHealthCheck() go on ignoring the session during the
    // recovery.
    interruptionStatus_ = TrackedInterruption::none;
    interruptionEndedAt_.reset();
    clearInterruptionWatchdog();
    // The interrupted flag stays until the ladder's outcome or the next status change clears it.
    fireAndForget(handleCriticalHealthIssue(QStringLiteral("Interruption timeout (iOS failed to resume)"), false),
                  QStringLiteral("[SessionController-Health] Critical issue handling failed"));
}

void SessionController::clearInterruptionWatchdog() {
    if (!interruptionWatchdog_) return;
    interruptionWatchdog_->stop();
    // The timer may be the sender of the signal being handled, as in the timeout handler, so it is
    // deleted from the event loop and not on the spot. Clearing the pointer makes a second call do
    // nothing.
    interruptionWatchdog_->deleteLater();
    interruptionWatchdog_ = nullptr;
}

// True once an ended interruption is at least kEndedInterruptionSettle old, the limit itself
// included. A began interruption or a missing end time never passes.
bool SessionController::endedInterruptionGateHasElapsed(const QDateTime &now) const {
    return interruptionStatus_ == TrackedInterruption::ended && interruptionEndedAt_ &&
           interruptionEndedAt_->msecsTo(now) >= std::chrono::milliseconds(kEndedInterruptionSettle).count();
}

// Also cancels the scheduled capture and transcription recovery retries, so call it where those
// should stop as well, not just to forget an interruption.
void SessionController::clearInterruptionState() {
    clearInterruptionWatchdog();
    clearCaptureRecoveryTimer();
    clearSttRecoveryTimer();
    interruptionStatus_ = TrackedInterruption::none;
    interruptionEndedAt_.reset();
    setTranscriptionInterrupted(false);
}

void SessionController::handleForegroundRecoveryRetry(bool isInForeground) {
    capture::LiveCapture *audio = audioManagerIfAny();
    // An early retry makes sense only when there is preserved audio to resume, the session is
    // recording and no recovery is running; otherwise the regular path is left alone.
    if (!isInForeground || !audio || !audio->hasActiveCaptureRecoverySuspension() || !lifecycle_.isRecording() || isRecovering_)
        return;
    logger().i(QStringLiteral("[Recovery] App returned to foreground with preserved audio suspension; retrying resume immediately."));
    // Drops the scheduled retry, because this one takes its place and both would otherwise run.
    clearCaptureRecoveryTimer();
    fireAndForget(handleCriticalHealthIssue(QStringLiteral("Audio capture retry (foreground)"), true),
                  QStringLiteral("[Recovery] Foreground retry failed"));
}

// ---- loud failure

QCoro::Task<QVariantMap> SessionController::captureForensicsTelemetry() {
    // A missing audio manager and a failed snapshot give the same forensicsError entry, so the
    // failure report still goes out and shows that the details were not to be had.
    capture::LiveCapture *audio = audioManagerIfAny();
    if (!audio) co_return QVariantMap{{QStringLiteral("forensicsError"), QStringLiteral("unavailable")}};
    try {
        QCoro::Task<QVariantMap> snapshot = audio->captureForensicsSnapshot();
        QVariantMap map = co_await std::move(snapshot);
        co_return map;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[HealthCheck] Capture forensics unavailable"), e);
    }
    co_return QVariantMap{{QStringLiteral("forensicsError"), QStringLiteral("unavailable")}};
}

bool SessionControllerRules::forensicsShowMicCaptureDead(const QVariantMap &forensics) {
    const QVariant capturing = forensics.value(QStringLiteral("isCapturingMicrophone"));
    // An explicit false settles the question. Otherwise the age of the last microphone buffer
    // decides, and an age that is not a number is not taken as proof of a dead capture.
    if (ChannelValues::isFalse(capturing)) return true;
    const QVariant since = forensics.value(QStringLiteral("msSinceLastMicBuffer"));
    if (!ChannelValues::isNumber(since)) return false;
    const double ms = since.toDouble();
    // 0 to 10,000 ms counts as alive, both ends included; 10,001 and -1 both count as dead.
    return ms < 0 || ms > 10'000;
}

// Ends the session for an audio fault. The health report, status and metrics are written before
// stopSession(), while the session's counters and state are still in place.
QCoro::Task<void> SessionController::failLoudly(QString reason, std::optional<QVariantMap> captureForensics, SessionEndedNotice notice) {
    QPointer self(this);
    logger().e(QStringLiteral("[Survival] Failing session loudly: ") + reason);
    QVariantMap forensics;
    if (captureForensics) {
        // A snapshot supplied by the caller is used as it is, which keeps the state seen at the
        // time of the fault and avoids waiting for a new one.
        forensics = *captureForensics;
    } else {
        QCoro::Task<QVariantMap> taking = captureForensicsTelemetry();
        forensics = co_await std::move(taking);
        // The controller may be destroyed during the wait, so no member may be touched before this
        // check.
        if (!self) co_return;
    }
    nlohmann::ordered_json data = sessionHealthCommonTelemetry();
    appendForensics(data, forensics);
    data["reasonCode"] = sessionHealthReasonCode(reason).toStdString();
    data["sessionRecoveryAttempts"] = sessionRecoveryAttempts_;
    data["captureRecoveryAttempt"] = captureRecoveryAttempt_;
    data["sttRecoveryAttempt"] = sttRecoveryAttempt_;
    recordHealth(SessionHealthEventKind::failLoudly, data);
    setSessionHealthy(false);
    setSessionStatus(QStringLiteral("Ending session"));
    updateSessionMetrics({{QStringLiteral("loudFailureReason"), reason}, {QStringLiteral("loudFailureTimestamp"), isoNow()}});
    // A QCoro task starts running when it is called, so stopSession() can read the notice up to
    // its first suspension. It must be set before the call.
    pendingSessionEndedNotice_ = notice;
    QCoro::Task<void> stopping = stopSession(reason);
    // Cleared before the await, so that the notice cannot carry over to a later stop. The check is
    // needed because the part of stopSession() that has already run may have destroyed the
    // controller.
    if (self) pendingSessionEndedNotice_.reset();
    co_await std::move(stopping);
}

QCoro::Task<void> SessionController::failLoudlyOnPermissionDenial(std::exception_ptr error) {
    // Compared by exact, case-sensitive containment, so this sentence must stay identical to the
    // one placed in the error. A change on one side alone turns the micStuck notice into another
    // one.
    static const QString kStuck = QStringLiteral(
        "Rozi temporarily lost access to the microphone after an audio device change. Microphone permission is still granted. "
        "Quit and reopen Rozi, then start a new session.");
    SessionEndedNotice notice = SessionEndedNotice::audio;
    QString text;
    QString cause;
    try {
        text = exceptionText(error);
        // The sentence may sit in the wrapper's cause and not in the outer exception's text, so
        // both are collected.
        unwrapResumeFailure(error, &cause);
    } catch (...) {
        text.clear();
    }
    // Must come before the permission test: the stuck sentence itself contains "microphone" and
    // "permission" and would otherwise be reported as a denied permission.
    if (text.contains(kStuck) || cause.contains(kStuck)) {
        notice = SessionEndedNotice::micStuck;
    } else if (isMicrophonePermissionDenial(error)) {
        notice = SessionEndedNotice::micPermission;
    }
    // Passing no forensics makes failLoudly() take its own snapshot. The reason contains "recovery
    // failed", so its reason code is recovery_failed.
    QCoro::Task<void> failing = failLoudly(QStringLiteral("Audio recovery failed: microphone permission denied"), std::nullopt, notice);
    co_await std::move(failing);
}

void SessionController::notifySessionEnded(SessionEndedNotice notice) {
    LocalizationManager *manager = LocalizationManager::current();
    // English is the fallback when no localization manager exists, so the notice still has text.
    const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
    QString body;
    switch (notice) {
    case SessionEndedNotice::audio:
        body = texts.sessionEndedAudioBody();
        break;
    case SessionEndedNotice::micPermission:
        body = texts.sessionEndedMicPermissionBody();
        break;
    case SessionEndedNotice::micStuck:
        body = texts.sessionEndedMicStuckBody();
        break;
    }
    try {
        // A failure to show the notice is logged and goes no further, so it does not disturb the
        // ending of the session.
        services_.notices->sessionEndedNotice(texts.sessionEndedTitle(), body);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error showing session ended notice"), e);
    }
}

// ---- classification

bool SessionControllerRules::isMicrophonePermissionDenial(std::exception_ptr error) {
    QString cause;
    std::exception_ptr inner = unwrapResumeFailure(error, &cause);
    const QString text = (inner ? exceptionText(inner) : cause).toLower();
    return text.contains(QLatin1String("permission")) && text.contains(QLatin1String("microphone"));
}

bool SessionControllerRules::isPermissionDeniedRecoveryFailure(std::exception_ptr error) {
    QString cause;
    std::exception_ptr inner = unwrapResumeFailure(error, &cause);
    if (inner) {
        try {
            std::rethrow_exception(inner);
        } catch (const PlatformException &e) {
            const QString code = e.code().toUpper();
            // For a platform exception the code alone decides and its message is not read:
            // "permission_denied" is true, any code without both words is false. Other exception
            // types fall through to the text test.
            return code.contains(QLatin1String("PERMISSION")) && code.contains(QLatin1String("DENIED"));
        } catch (...) {
        }
    }
    const QString text = (inner ? exceptionText(inner) : cause).toLower();
    return text.contains(QLatin1String("permission")) &&
           (text.contains(QLatin1String("microphone")) || text.contains(QLatin1String("audio")) || text.contains(QLatin1String("storage")));
}

// Looks at the outermost exception without unwrapping it, because the failure kind is held by the
// wrapper. A bare filesystem error counts as a file failure too; null and everything else do not.
bool SessionControllerRules::isPreservedAudioResumeFileLayerFailure(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CaptureRecoveryResumeException &e) {
        return e.kind() == CaptureRecoveryResumeFailureKind::fileLayer;
    } catch (const std::filesystem::filesystem_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

void SessionController::onLocalTranscriptStreamError(const QString &error, const QString &source) {
    logger().e(QStringLiteral("[SessionController] Local transcript stream error (%1): %2").arg(source, error));
    QString issue = QStringLiteral("Transcript stream error (") + source + QStringLiteral(")");
    // The error's details go to the log, but this marker is carried into the issue text so that
    // sessionHealthReasonCode() can tell a backlog from an ordinary stream error.
    if (error.contains(QLatin1String("stt_backlog_limit"))) issue += QStringLiteral(": stt_backlog_limit");
    fireAndForget(handleCriticalHealthIssue(issue), QStringLiteral("[SessionController] Critical issue handling failed"));
}
