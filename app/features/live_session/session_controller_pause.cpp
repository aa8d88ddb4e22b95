// Pausing and resuming the live session: the pause snapshot in the preferences (it survives a
// restart), capture paused onto the open recording, and the resume that appends to it.
#include "features/live_session/session_controller.h"

#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"

#include <algorithm>

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "ui/theme/toast_service.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"

namespace {

const QString kSessionStateKey = QStringLiteral("session_state");

// Always UTC with milliseconds, the format the resume parses again: 14:00 at +02:00 is stored as
// 12:00:00.000Z. A change of time zone between pause and resume therefore does not change the
// length of the pause.
QString isoTime(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// The pause snapshot's id: a whole number or its decimal text.
std::optional<qint64> rowId(const nlohmann::ordered_json &value) {
    // writePauseSnapshot() stores the id as text, but a number is accepted as well: 42 and "42"
    // both give 42. The empty text of a row without an id, or any text that is not a whole number,
    // gives nothing.
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

// The session's cloud id when it holds one as text.
std::optional<QString> cloudIdText(const SessionRecord &record) { return record.firestoreIdIsText ? record.firestoreId : std::nullopt; }

}  // namespace

// Stores the pause twice: as one JSON object and as separate preference keys. The resume needs
// both, since it takes the id, the earlier paused time and the recovery fragments from the object,
// but the recording's path and, after a restart, the start of the pause from the keys.
void SessionController::writePauseSnapshot(const live_session::SessionRow &row, const QString &recordingPath,
                                           const QDateTime &pauseStart) {
    const SessionRecord record = session_record::recordOf(row);
    const std::optional<qint64> id = record.idNumber;
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    // A row without a numeric id gives an empty text, which can never match the id asked for at
    // resume, so performResumeBringUp() turns such a snapshot down.
    snapshot["id"] = id ? QString::number(*id).toStdString() : std::string();
    const auto cloudId = cloudIdText(record);
    snapshot["firestore_id"] = cloudId ? nlohmann::ordered_json(cloudId->toStdString()) : nlohmann::ordered_json(nullptr);
    snapshot["audio_file_path"] = recordingPath.isEmpty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(recordingPath.toStdString());
    snapshot["uses_ephemeral_audio_cache"] = currentSessionUsesEphemeralCache_;
    snapshot["whisper_labels_expected"] = false;
    snapshot["recording_fragmented_by_recovery"] = recordingFragmentedByRecovery_;
    nlohmann::ordered_json fragments = nlohmann::ordered_json::array();
    // pauseSnapshotRecovery() reads these entries back by the same key names, so a name changed
    // here has to change there too. A missing display name is stored as null and comes back as no
    // name.
    for (const RecoveryAudioFragment &fragment : recoveryAudioFragments_) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["path"] = fragment.path.toStdString();
        entry["mediaStoreWavDisplayName"] =
            fragment.displayName ? nlohmann::ordered_json(fragment.displayName->toStdString()) : nlohmann::ordered_json(nullptr);
        fragments.push_back(std::move(entry));
    }
    snapshot["recovery_audio_fragments"] = std::move(fragments);
    snapshot["start_time"] = sessionStartTime_ ? nlohmann::ordered_json(isoTime(*sessionStartTime_).toStdString()) : nlohmann::ordered_json(nullptr);
    snapshot["paused_at"] = isoTime(pauseStart).toStdString();
    // Milliseconds of the earlier pauses only. The pause that starts now has no length yet; the
    // resume works it out from the stored start and adds it.
    snapshot["total_paused_time"] = static_cast<qint64>(totalPausedDuration_.count());
    // Minutes so far; the running pause does not count.
    snapshot["duration"] = sessionMinutes(actualSessionDuration(pauseStart, std::nullopt, sessionStartTime_, totalPausedDuration_));
    // Says whether there is a recording path, not whether capture is running at this moment.
    snapshot["is_recording"] = !recordingPath.isEmpty();
    snapshot["recording_only_floor_privacy_downgrade"] = isRecordingOnlyFloor();

    auto &prefs = PreferencesStore::instance();
    prefs.setString(kSessionStateKey, QString::fromStdString(snapshot.dump()));
    prefs.setString(QStringLiteral("paused_session_id"), id ? QString::number(*id) : QString());
    if (sessionStartTime_) prefs.setString(QStringLiteral("session_start_time"), isoTime(*sessionStartTime_));
    prefs.setInt(QStringLiteral("total_paused_time"), totalPausedDuration_.count());
    prefs.setString(QStringLiteral("pause_start_time"), isoTime(pauseStart));
    // A path left from an earlier pause must go when this one has no recording, or the resume
    // would hand capture the wrong file.
    if (!recordingPath.isEmpty()) {
        prefs.setString(QStringLiteral("paused_audio_path"), recordingPath);
    } else {
        prefs.remove(QStringLiteral("paused_audio_path"));
    }
    prefs.remove(QStringLiteral("paused_ephemeral_audio_cache"));
    prefs.remove(QStringLiteral("paused_ephemeral_audio_path"));
}

void SessionController::pauseFromSheet() {
    fireAndForget(pauseSession(), QStringLiteral("[Pause] Pausing from the stop sheet failed"));
}

// Runs performPause() under a time limit and sorts out how it ended: paused, timed out (counted as
// paused), or failed (the session is stopped instead). The result is true only when the lifecycle
// is paused at the end.
QCoro::Task<bool> SessionController::pauseSession() {
    QPointer self(this);
    // The wearable records on its own: there is nothing here to pause.
    if (transcriptSource_ == TranscriptSource::omi) {
        ToastService::showInfo(QStringLiteral("OMI session"),
                               ToastService::described(QStringLiteral("Pausing is not available for OMI-backed sessions.")));
        co_return false;
    }
    if (!lifecycle_.isLive()) {
        logger().w(QStringLiteral("Invalid state for pause: active=%1, paused=%2").arg(lifecycle_.isActive()).arg(lifecycle_.isPaused()));
        co_return false;
    }
    if (lifecycle_.isStopping()) {
        logger().w(QStringLiteral("[Pause] Ignored: the Session is being ended"));
        co_return false;
    }
    // Counted before the first wait and closed by finishPauseOrStopOperation() below, which is
    // reached after success, timeout and failure alike.
    ++pauseOrStopOperationCount_;
    if (lifecycle_.notePauseOrStopBegun() == Step::moved) emit stateChanged();
    std::optional<QString> failure;
    bool timedOut = false;
    try {
        QCoro::Task<void> pausing = performPause();
        QCoro::Task<void> limited = withTimeout(std::move(pausing), kPauseLimit);
        co_await std::move(limited);
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The controller may have been destroyed during the wait. Up to this check only locals are
    // used, since they live in the coroutine's own frame.
    if (!self) co_return false;
    if (timedOut) {
        // The capture's drain goes on in the background; the session counts as paused now.
        if (lifecycle_.isRecording()) {
            // Needed only when the time ran out before performPause() made the move itself. If the
            // limit was hit later, say while the provider was disconnecting, the session is
            // already paused and this is skipped.
            moveLifecycle(&live_session::SessionLifecycle::enterPaused);
            setSessionStatus(QStringLiteral("Paused"));
        }
        ToastService::Options options;
        options.description = QStringLiteral("Session pause took longer than expected. Some data may still be processing.");
        ToastService::showWarning(QStringLiteral("Warning"), std::move(options));
    }
    // The pause's own operation is closed before the fallback below calls stopSession(), so the
    // stop does not run inside a pause that is still counted.
    finishPauseOrStopOperation();
    if (failure) {
        logger().e(QStringLiteral("Error pausing session"), LogError(*failure));
        // A pause that failed must not drop the session: it is ended through the regular stop, so
        // its transcript, recording, cloud end and finalize happen. Only a failing stop falls back
        // to the hard clean-up.
        bool stopFailed = false;
        try {
            QCoro::Task<void> stopping = stopSession(QStringLiteral("pause_failed"));
            co_await std::move(stopping);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[Pause] Stop after a failed pause failed"), e);
            stopFailed = true;
        }
        if (!self) co_return false;
        if (stopFailed) {
            QCoro::Task<void> cleaning = cleanupAfterFailedPause();
            co_await std::move(cleaning);
            if (!self) co_return false;
        }
        ToastService::Options options;
        options.description = QStringLiteral("Failed to pause session: ") + *failure;
        ToastService::showError(QStringLiteral("Error"), std::move(options));
        co_return false;
    }
    // Can be false without an error: performPause() returns quietly when a newer operation took
    // over the session, or when the move to paused was refused.
    co_return lifecycle_.isPaused();
}

// Writes the snapshot, then closes transcript persistence, capture and engine in that order, and
// only then moves the lifecycle to paused. The snapshot comes before the first wait, so the
// preferences describe the pause even if the drain never finishes. A missing start time or row
// throws, which pauseSession() answers with a stop.
QCoro::Task<void> SessionController::performPause() {
    QPointer self(this);
    if (!sessionStartTime_) throw std::runtime_error("Cannot pause: session start time not set");
    // One instant serves the snapshot, the separate key and the tracker, so they agree on when the
    // pause began however long the drain takes.
    const QDateTime pauseStart = Clock::instance().now();
    pauseStartTime_ = pauseStart;
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    if (!row) throw std::runtime_error("No active session found");
    capture::LiveCapture &audio = audioManager();
    QPointer<capture::LiveCapture> audioGuard(&audio);
    QString recordingPath;
    // The file being written now wins over the path in the row. If neither exists, the path stays
    // empty and the snapshot says there is no recording.
    if (audio.isRecordingToFile() && !audio.currentFilePath().isEmpty()) {
        recordingPath = audio.currentFilePath();
    } else if (const auto stored = session_record::recordOf(*row).audioFilePathText; stored && !stored->isEmpty()) {
        recordingPath = *stored;
    }
    writePauseSnapshot(*row, recordingPath, pauseStart);
    cancelDurationTimer();
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return;
    // From here on this number stands for the pause. Recovery work that started under an older one
    // is out of date, and a newer operation shows itself by changing it again.
    const int generation = bumpRecoveryGeneration(QStringLiteral("pause session"), RecoveryLadderDisposition::clear);
    // Three cases. Without a file, capture is stopped. With a file and a known path it is only
    // paused, which keeps the recording open for the resume to append to. With a file but no path
    // there is nothing the resume could name, so capture is stopped.
    if (!audio.isRecordingToFile()) {
        QCoro::Task<void> stopping = audio.stop(nullptr, std::nullopt, audio.useCloudProvider());
        co_await std::move(stopping);
    } else if (!recordingPath.isEmpty()) {
        QCoro::Task<void> pausing = audio.pause();
        co_await std::move(pausing);
    } else {
        logger().w(QStringLiteral("[Pause] Expected audio path for paused recording/cache, stopping without compression."));
        QCoro::Task<void> stopping = audio.stop();
        co_await std::move(stopping);
    }
    if (!self) co_return;
    // Leaves before the lifecycle changes: whoever raised the generation during the wait decides
    // the session's state now, and moving it to paused would work against that.
    if (recoveryGeneration_ != generation) {
        logger().i(QStringLiteral("[Pause] Superseded while capture paused; the newer operation owns the session"));
        co_return;
    }
    // The capture an interruption hit is stopped, and the plug-in forgets the interruption with it
    // (no end will come): its watchdog must not wake the paused session into a recovery.
    clearInterruptionWatchdog();
    interruptionStatus_ = TrackedInterruption::none;
    interruptionEndedAt_.reset();
    setTranscriptionInterrupted(false);
    // Held through a QPointer because the engine may be deleted while stop() is awaited; it is
    // tested again before its text is read.
    if (QPointer<SpeechEngine> engine = resolvedEngine_) {
        QCoro::Task<void> stopping = engine->stop();
        co_await std::move(stopping);
        if (!self) co_return;
        logger().i(QStringLiteral("whisperEngine stopped successfully"));
        // The drained text goes to the row unless the row already holds more.
        if (engine && !audio.useCloudProvider()) {
            const QString text = engine->permanentTranscript().trimmed();
            const auto current = activeSessionMap();
            const QString stored = current ? session_record::recordOf(*current).transcriptText.value_or(QString()).trimmed() : QString();
            // Trimmed lengths decide, with a tie going to the engine: 120 characters against 100
            // stored are written, 80 against 100 are not. This keeps a short engine text from
            // overwriting a longer transcript. What is written is the untrimmed text.
            if (!text.isEmpty() && text.size() >= stored.size()) {
                if (auto *store = sessionStoreIfAny()) {
                    CurrentSessionPatch update;
                    update.transcript = engine->permanentTranscript();
                    QCoro::Task<void> writing = store->updateCurrentSession(update);
                    co_await std::move(writing);
                    if (!self) co_return;
                }
            }
        }
    }
    // A close that ended the session while the engine drained leaves nothing to pause.
    if (moveLifecycle(&live_session::SessionLifecycle::enterPaused) == Step::refused) co_return;
    if (auto *tracker = sessionTrackerIfAny()) tracker->markPaused(pauseStart);
    // Cleared before the provider is disconnected, because the session is already paused by then.
    // A disconnect that is slow or runs into the time limit no longer affects that.
    lifecycle_.clearPauseOrStop();
    QCoro::Task<void> disconnecting = disconnectCloudProvider();
    co_await std::move(disconnecting);
    if (!self) co_return;
    setSessionStatus(QStringLiteral("Paused"));
    logger().i(QStringLiteral("Session paused successfully"));
    liveActivitySessionPaused();
}

// The hard tear-down when even the stop after a failed pause failed: capture, engine and provider
// stop, the pause is forgotten and the controller is idle.
QCoro::Task<void> SessionController::cleanupAfterFailedPause() {
    QPointer self(this);
    if (auto *audio = audioManagerIfAny()) audio->clearMicrophoneMute();
    // Capture goes first, so nothing records any more while the pause and then the rest of the
    // state are cleared. Each step runs only if the controller outlived the one before.
    QCoro::Task<void> stopping = stopCaptureForSignOut();
    co_await std::move(stopping);
    if (!self) co_return;
    QCoro::Task<void> clearing = clearPauseState(false);
    co_await std::move(clearing);
    if (!self) co_return;
    QCoro::Task<void> resetting = resetState();
    co_await std::move(resetting);
}

// ---- resume

void SessionController::retryResume() {
    // resumeSession() sets this id before its own checks, so an attempt that was refused can be
    // retried too. It is empty until the first resume of this run.
    if (lastResumeId_.isEmpty()) return;
    fireAndForget(resumeSession(lastResumeId_), QStringLiteral("[Resume] Retry failed"));
}

void SessionController::forceClearPausedSession() {
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            // The captured pointer belongs to the lambda object, which does not outlive this
            // statement, so it is used only before the first wait. After that the body relies on
            // its own local texts.
            if (!self) co_return;
            LocalizationManager *manager = LocalizationManager::current();
            // Looked up before the wait and kept as a copy, with English as the fallback when no
            // localization manager exists.
            const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
            try {
                QCoro::Task<void> clearing = self->clearPausedSessionForcefully();
                co_await std::move(clearing);
            } catch (const std::exception &) {
                ToastService::showError(texts.error(), ToastService::described(texts.snackbarFailedToClearPausedSessionMessage()));
                co_return;
            }
            ToastService::showSuccess(texts.success(), ToastService::described(texts.snackbarPausedSessionClearedMessage()));
        },
        QStringLiteral("[Resume] Clearing the paused session failed"));
}

// Drops a paused session that cannot be resumed: engine and capture stop (the recording stays on
// disk, as the row does), the pause is forgotten and the controller is idle.
QCoro::Task<void> SessionController::clearPausedSessionForcefully() {
    QPointer self(this);
    try {
        if (auto *audio = audioManagerIfAny()) audio->clearMicrophoneMute();
        // Done before any wait, so a resume or recovery still under way finds itself out of date
        // at its next check and does not bring capture up again.
        bumpRecoveryGeneration(QStringLiteral("force clear paused session"), RecoveryLadderDisposition::clear);
        cloudToLocalFallback_.reset();
        clearCaptureRecoveryTimer();
        clearSttRecoveryTimer();
        // The lifecycle leaves the paused state at once, ahead of the slow stops below, and the
        // session's type and context are dropped along with it.
        moveLifecycle(&live_session::SessionLifecycle::settleIdle);
        sttRecoveryAttempt_ = 0;
        currentSessionType_.reset();
        setCurrentCustomSessionType(std::nullopt, std::nullopt);
        setCurrentSessionContextSnapshot(std::nullopt);
        transcriptSource_.reset();
        if (QPointer<SpeechEngine> engine = resolvedEngine_) {
            // Engine and capture each have their own try block: a failure to stop one is logged,
            // and the other is still stopped and the pause still cleared.
            try {
                QCoro::Task<void> stopping = engine->stop(true);
                co_await std::move(stopping);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("Error stopping speech engine while clearing paused session"), e);
            }
            if (!self) co_return;
        }
        if (auto *audio = audioManagerIfAny()) {
            try {
                QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, true);
                co_await std::move(stopping);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("Error stopping audio while clearing paused session"), e);
            }
            if (!self) co_return;
        }
        QCoro::Task<void> clearing = clearPauseState(false);
        co_await std::move(clearing);
        if (!self) co_return;
        // The JSON snapshot is removed explicitly, so performResumeBringUp() finds none and
        // refuses a later attempt to resume this session.
        PreferencesStore::instance().remove(kSessionStateKey);
        // Looked at again here because a stop may have begun during the waits; the state is not
        // reset underneath it.
        if (!lifecycle_.isStopping()) {
            QCoro::Task<void> resetting = resetState();
            co_await std::move(resetting);
            if (!self) co_return;
        }
        QCoro::Task<void> reloading = services_.followUps->reloadSessionList();
        co_await std::move(reloading);
        if (!self) co_return;
        logger().i(QStringLiteral("Paused session state forcefully cleared"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error clearing paused session state"), e);
        // Passed on after logging, so forceClearPausedSession() shows the error message instead of
        // the success one.
        throw;
    }
}

// Capture that a resume brought up before it was given up goes back to its paused state, the
// recording open for the next resume or the stop.
QCoro::Task<void> SessionController::pauseCaptureOfAbandonedResume() {
    // The marker is used up first, so the same abandoned attempt is not handled a second time
    // after the wait below.
    resumeCaptureGeneration_.reset();
    QPointer<capture::LiveCapture> audio = audioManagerIfAny();
    // Only running capture is paused. When it is already paused, in error or absent, there is
    // nothing to undo.
    if (!audio || audio->audioState() != capture::LiveCapture::AudioState::running) co_return;
    try {
        QCoro::Task<void> pausing = audio->pause();
        co_await std::move(pausing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Resume] Capture abort after failed resume failed"), e);
    }
}

// Reads back what writePauseSnapshot() stored about recovery and never fails on damaged input:
// text that is not a JSON object gives an empty result, and a bad entry is skipped on its own. The
// list [{"path":"a.wav"},{"path":""},7] gives one fragment, a.wav.
SessionController::PauseSnapshotRecovery SessionControllerRules::pauseSnapshotRecovery(const QByteArray &snapshot) {
    PauseSnapshotRecovery out;
    const auto json = JsonVariant::parseText<nlohmann::json>(snapshot).value_or(nlohmann::json());
    if (!json.is_object()) return out;
    // Read before the list is looked at, so the flag survives even when the list is missing or is
    // not an array.
    if (const auto it = json.find("recording_fragmented_by_recovery"); it != json.end() && it->is_boolean()) out.fragmented = it->get<bool>();
    const auto list = json.find("recovery_audio_fragments");
    if (list == json.end() || !list->is_array()) return out;
    for (const auto &entry : *list) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string() || path->get<std::string>().empty()) continue;
        RecoveryAudioFragment fragment{QString::fromStdString(path->get<std::string>()), std::nullopt};
        if (const auto name = entry.find("mediaStoreWavDisplayName"); name != entry.end() && name->is_string())
            fragment.displayName = QString::fromStdString(name->get<std::string>());
        out.fragments.push_back(std::move(fragment));
    }
    return out;
}

// Checks that a resume is possible, runs performResumeBringUp() under a time limit and cleans up
// after a failure. The refusals come before beginResume, so a refused call leaves the lifecycle as
// it was. The generation taken here is what the bring-up compares itself with after its waits.
QCoro::Task<void> SessionController::resumeSession(QString pausedSessionId) {
    QPointer self(this);
    setupHealthMonitoring();
    // Set ahead of the checks below, so retryResume() has an id even if this attempt is refused.
    lastResumeId_ = pausedSessionId;
    ++resumeCalls_;
    if (refuseWhileEnginesBusy(QStringLiteral("SessionResume"), false)) co_return;
    if (lifecycle_.isStopping()) {
        logger().w(QStringLiteral("[SessionResume] Ignored: the Session is being ended"));
        co_return;
    }
    if (transcriptSource_ == TranscriptSource::omi) {
        ToastService::showInfo(QStringLiteral("OMI session"),
                               ToastService::described(QStringLiteral("Resume is not available for OMI-backed sessions.")));
        co_return;
    }
    if (!lifecycle_.isActive()) co_return;
    if (lifecycle_.isResuming()) {
        logger().w(QStringLiteral("Resume already in progress, ignoring duplicate attempt"));
        co_return;
    }
    bool isNumber = false;
    const qint64 localId = pausedSessionId.toLongLong(&isNumber);
    // Rows are looked up by their whole-number id, so "42" is accepted while "abc" or an empty
    // text ends here, before the lifecycle is touched.
    if (!isNumber) {
        logger().e(QStringLiteral("resumeSession failed: invalid session id format \"%1\"").arg(pausedSessionId));
        co_return;
    }
    moveLifecycle(&live_session::SessionLifecycle::beginResume);
    const int generation = bumpRecoveryGeneration(QStringLiteral("resume bring-up"), RecoveryLadderDisposition::clear);
    bool ok = false;
    std::optional<QString> failure;
    try {
        // The limit ends the wait, not the bring-up.
        SharedTask<bool> bringUp(performResumeBringUp(localId, generation));
        QCoro::Task<bool> waiting = bringUp.get(kResumeBringUpLimit);
        ok = co_await std::move(waiting);
    } catch (const TimeoutError &) {
        failure = QStringLiteral("Resume exceeded 25s");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Reached on success and failure alike, so the resuming state does not stay behind and block
    // the next attempt as a duplicate.
    moveLifecycle(&live_session::SessionLifecycle::endResume);
    if (failure) {
        logger().e(QStringLiteral("Error resuming session"), LogError(*failure));
        // A bring-up that outlived its limit is still running: the new generation makes it give up
        // at its next check, and capture it brought up is paused onto the kept recording again.
        bumpRecoveryGeneration(QStringLiteral("resume bring-up failure"), RecoveryLadderDisposition::transfer);
        // The marker equals this generation only if the bring-up had already started capture. If
        // it had not, the bring-up itself pauses capture when it gets that far and sees the newer
        // generation.
        if (resumeCaptureGeneration_ == generation) {
            QCoro::Task<void> aborting = pauseCaptureOfAbandonedResume();
            co_await std::move(aborting);
            if (!self) co_return;
        }
        emit resumeErrorRequested();
        co_return;
    }
    // A bring-up can also end with false and no failure, for instance when the provider is
    // misconfigured or the snapshot belongs to another session. Then neither the success steps nor
    // the error signal follow.
    if (ok && recoveryGeneration_ == generation) {
        logger().i(QStringLiteral("Session resumed successfully"));
        liveActivitySessionResumed();
    }
}

// Restores the session from snapshot and row, then starts engine, capture and transcription in
// that order, and clears the stored pause only once all of them work, so a failed attempt can be
// repeated. It returns false when it gives up quietly and throws when the user should hear of it.
// After a wait it first checks that the controller still exists, and at the main steps that its
// generation is still current.
QCoro::Task<bool> SessionController::performResumeBringUp(qint64 localId, int generation) {
    QPointer self(this);
    auto &prefs = PreferencesStore::instance();
    const std::optional<QString> snapshotText = prefs.getString(kSessionStateKey);
    if (!snapshotText) throw std::runtime_error("No session state found for resume");
    const std::optional<qint64> totalPausedMs = pauseSnapshotTotalPausedMs(snapshotText->toUtf8());
    // Taking zero instead would count all earlier pauses as recorded time, so an unreadable total
    // ends the resume.
    if (!totalPausedMs) throw std::runtime_error("The pause snapshot cannot be read");
    const auto snapshot = JsonVariant::parseText<nlohmann::json>(snapshotText->toStdString()).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(localId);
    const std::optional<live_session::SessionRow> row = co_await std::move(reading);
    if (!self) co_return false;
    if (!row) throw std::runtime_error("The paused session was not found");
    if (dropIfStaleGeneration(generation, QStringLiteral("resume beforeSessionHydration"))) co_return false;
    const SessionRecord fetched = session_record::recordOf(*row);
    const auto snapshotId = snapshot.contains("id") ? rowId(snapshot["id"]) : std::nullopt;
    const auto fetchedId = fetched.idNumber;
    // Both ids must match the request before any session state is changed. Asked for 7, a snapshot
    // with "7" and row 7 pass; a snapshot of session 8, or one without an id, is refused.
    if (snapshotId != localId || fetchedId != localId) {
        logger().w(QStringLiteral("[Resume] Pause snapshot or fetched Session does not match requested Session."));
        co_return false;
    }
    // After a restart the start time is known only from the row. A date that cannot be parsed
    // leaves whatever value the controller already holds.
    if (const auto date = fetched.dateText) {
        const QDateTime start = QDateTime::fromString(*date, Qt::ISODateWithMs);
        if (start.isValid()) sessionStartTime_ = start;
    }
    // Assigned, not added: within the same run the member already holds these earlier pauses, and
    // adding would count them twice. The pause that is ending now is added further down.
    totalPausedDuration_ = std::chrono::milliseconds(*totalPausedMs);
    // The paused session's type as its row froze it at the start.
    if (const std::optional<QString> type = SessionCustomTypeHelpers::baseSessionType(*row)) currentSessionType_ = *type;
    {
        const std::optional<nlohmann::ordered_json> frozen = SessionCustomTypeHelpers::customSessionTypeSnapshot(*row);
        std::optional<CustomSessionTypeSnapshot> snapshot = frozen ? CustomSessionTypeSnapshot::fromUnknown(*frozen) : std::nullopt;
        // An unreadable snapshot means no custom type: the id alone is not kept.
        setCurrentCustomSessionType(snapshot ? SessionCustomTypeHelpers::customSessionTypeId(*row) : std::nullopt,
                                    std::move(snapshot));
    }
    // And the context it froze.
    setCurrentSessionContextSnapshot(SessionContextHelpers::sessionContextSnapshot(*row));
    // Recordings left behind by recovery restarts before the pause still belong to the session
    // (each once: a resume in the same run already holds them).
    const PauseSnapshotRecovery recovery = pauseSnapshotRecovery(snapshotText->toUtf8());
    // The flag is only ever raised here. A snapshot without it does not take back what this run
    // already knows.
    if (recovery.fragmented) recordingFragmentedByRecovery_ = true;
    for (const RecoveryAudioFragment &fragment : recovery.fragments) {
        const bool known = std::any_of(recoveryAudioFragments_.begin(), recoveryAudioFragments_.end(),
                                       [&](const RecoveryAudioFragment &held) { return held.path == fragment.path; });
        if (!known) recordRecoveryAudioFragment(fragment.path, fragment.displayName, false, true);
    }
    const auto currentRow = activeSessionMap();
    // The live row wins over the stored one (it may hold text not yet stored); after a restart
    // there is none and the fetched row becomes the current one.
    const QString storedTranscript = fetched.transcriptText.value_or(QString());
    const QString resumeTranscript =
        currentRow ? session_record::recordOf(*currentRow).transcriptText.value_or(storedTranscript) : storedTranscript;
    if (!currentRow) {
        live_session::SessionRow current = *row;
        session_record::applyHeldChange(current, {.active = true});
        sessionStore().setCurrentSession(std::move(current));
    }

    bool useCloud = false;
    try {
        QCoro::Task<CloudProviderSelection> selecting = resolveCloudProviderSelection(QStringLiteral("Resume"));
        const CloudProviderSelection selection = co_await std::move(selecting);
        if (!self) co_return false;
        if (selection.aborted) {
            logger().i(QStringLiteral("[Resume] Cloud provider misconfigured; aborting resume."));
            co_return false;
        }
        useCloud = selection.useCloud;
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("[Resume] Error determining cloud provider preference: ") + QString::fromUtf8(e.what()));
        // Not knowing the preference does not end the resume: it continues with the engine on this
        // device. Only a selection that reports itself aborted gives up.
        useCloud = false;
    }
    if (dropIfStaleGeneration(generation, QStringLiteral("resume beforeEngineResolution"))) co_return false;
    {
        QCoro::Task<void> preparing = prepareDesktopSpeechDefault();
        co_await std::move(preparing);
        if (!self) co_return false;
        if (dropIfStaleGeneration(generation, QStringLiteral("resume afterDesktopSpeechPreparation"))) co_return false;
    }
    QPointer<SpeechEngine> engine = &resolveEngine();
    // Done before capture starts, so an engine that cannot be initialized fails the resume while
    // the microphone is still untouched. With a cloud provider this is put off until a fallback
    // needs it.
    if (!useCloud && engine->engineState() != SpeechEngineState::running) {
        logger().i(QStringLiteral("[Resume] Initializing local STT engine for speech recognition..."));
        QCoro::Task<bool> initializing = engine->initialize();
        const bool initialized = co_await std::move(initializing);
        if (!self) co_return false;
        if (!initialized) throw std::runtime_error("Failed to initialize local STT engine");
    }
    if (dropIfStaleGeneration(generation, QStringLiteral("resume beforeAudio"))) co_return false;

    capture::LiveCapture &audio = audioManager();
    if (audio.audioState() == capture::LiveCapture::AudioState::error) audio.resetErrorState();
    // Empty when the pause kept no recording. resume() is then called with an empty path.
    const QString path = prefs.getString(QStringLiteral("paused_audio_path")).value_or(QString());
    {
        QCoro::Task<void> resuming = audio.resume(path, false, generation);
        co_await std::move(resuming);
        if (!self) co_return false;
    }
    // Tells the failure path in resumeSession() that this attempt brought capture up. It has to be
    // set before the next check or wait, or an attempt given up there would leave capture running.
    resumeCaptureGeneration_ = generation;
    // Kept in a named local, so the captured pointer lives as long as this coroutine, however
    // often the lambda is awaited.
    auto abortCapture = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> pausing = self->pauseCaptureOfAbandonedResume();
        co_await std::move(pausing);
    };
    // Before capture was up, a stale attempt could simply return. From here on it must also put
    // capture back to paused, so the generation is compared directly and the abort follows.
    if (recoveryGeneration_ != generation) {
        dropIfStaleGeneration(generation, QStringLiteral("resume audioStart"));
        QCoro::Task<void> aborting = abortCapture();
        co_await std::move(aborting);
        co_return false;
    }
    if (audio.audioState() != capture::LiveCapture::AudioState::running) throw std::runtime_error("Audio capture did not resume");
    if (useCloud) {
        auto *stt = sttProviders();
        try {
            if (!stt->isConnected()) {
                QCoro::Task<void> connecting = stt->connectProvider();
                co_await std::move(connecting);
                if (!self) co_return false;
            }
            // Left out for an attempt that went stale while connecting; the check after the try
            // block then pauses capture and disconnects the provider.
            if (recoveryGeneration_ == generation) setupCloudProviderAudioStream();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Resume] Cloud provider unavailable; continuing on the device"), e);
            // A provider that cannot be reached does not fail the resume. Clearing the choice
            // sends the code below to the local engine.
            useCloud = false;
        }
        if (!self) co_return false;
        if (recoveryGeneration_ != generation) {
            dropIfStaleGeneration(generation, QStringLiteral("resume setupCloudTranscription"));
            QCoro::Task<void> aborting = abortCapture();
            co_await std::move(aborting);
            if (!self) co_return false;
            QCoro::Task<void> disconnecting = disconnectCloudProvider();
            co_await std::move(disconnecting);
            co_return false;
        }
        if (!useCloud) {
            // Capture was started with the cloud in mind, so it is switched over first. The engine
            // was skipped earlier for the same reason and may still need to be initialized.
            audio.switchToLocalTranscriptionMode(generation);
            if (engine && engine->engineState() != SpeechEngineState::running) {
                QCoro::Task<bool> initializing = engine->initialize();
                const bool initialized = co_await std::move(initializing);
                if (!self) co_return false;
                if (!initialized) throw std::runtime_error("Failed to initialize local STT engine");
            }
        }
    }
    // The engine was chosen several waits ago and may have been destroyed since, which the guarded
    // pointer shows as null.
    if (!engine) throw std::runtime_error("The speech engine is gone");
    // The previous persistence is closed before either branch connects a new one, so two of them
    // do not write the transcript side by side.
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return false;
    // Both branches are given the transcript so far, so the text continues from before the pause
    // and does not start empty.
    if (useCloud) {
        QCoro::Task<void> wiring = setupCloudProviderTranscription(generation, resumeTranscript);
        co_await std::move(wiring);
        if (!self) co_return false;
    } else {
        QCoro::Task<void> transcribing = engine->startTranscription(&audio, resumeTranscript, generation);
        co_await std::move(transcribing);
        if (!self) co_return false;
        bindLiveTranscriptPersistence();
        subscribeToEngineTranscript(QStringLiteral("resume"));
    }
    // The last check before the stored pause is erased. An attempt that is stale here leaves the
    // snapshot in place for another resume.
    if (recoveryGeneration_ != generation) {
        dropIfStaleGeneration(generation, QStringLiteral("resume beforePauseStateClear"));
        QCoro::Task<void> aborting = abortCapture();
        co_await std::move(aborting);
        co_return false;
    }
    const QDateTime now = Clock::instance().now();
    std::optional<qint64> pauseLengthMs;
    // The member is set when the pause happened in this run; after a restart the stored key takes
    // its place. Either way the length is worked out before clearPauseState() forgets the pause.
    // From 10:00:00 to 10:05:00 it is 300000 ms.
    if (pauseStartTime_) {
        pauseLengthMs = pauseStartTime_->msecsTo(now);
    } else if (const auto stored = prefs.getString(QStringLiteral("pause_start_time"))) {
        const QDateTime started = QDateTime::fromString(*stored, Qt::ISODateWithMs);
        if (started.isValid()) pauseLengthMs = started.msecsTo(now);
    }
    QCoro::Task<void> clearing = clearPauseState(true);
    co_await std::move(clearing);
    if (!self) co_return false;
    // Clearing the pause was one more wait, so the generation is compared again before the session
    // is declared to be recording.
    if (recoveryGeneration_ != generation) {
        dropIfStaleGeneration(generation, QStringLiteral("resume beforeSetPausedState"));
        QCoro::Task<void> aborting = abortCapture();
        co_await std::move(aborting);
        co_return false;
    }
    if (auto *tracker = sessionTrackerIfAny()) tracker->setPausedState();
    if (pauseLengthMs) {
        // Negative when the system clock was set back during the pause; the total is then left
        // alone. Otherwise an earlier total of 60000 ms and a pause of 300000 ms make 360000 ms.
        if (*pauseLengthMs >= 0) {
            totalPausedDuration_ += std::chrono::milliseconds(*pauseLengthMs);
        } else {
            logger().w(QStringLiteral("Calculated negative pause duration: %1s, ignoring").arg(double(*pauseLengthMs) / 1000.0));
        }
    }
    pauseStartTime_.reset();
    // The attempt is complete, so the marker goes; nothing may take this capture for that of an
    // abandoned resume any more.
    resumeCaptureGeneration_.reset();
    // Written after the paused total is brought up to date, since the mark stores the recorded
    // time. It also carries this process's id, without which noteLiveSessionHeartbeat() would not
    // update a mark left by an earlier run.
    writeLiveSessionMark(audio.isRecordingToFile() ? audio.currentFilePath() : QString());
    transcriptSource_ = TranscriptSource::microphone;
    moveLifecycle(&live_session::SessionLifecycle::resumed);
    setSessionStatus(QStringLiteral("Recording"));
    startTimers();
    co_return true;
}

// Notes an edit only when it concerns the session that is paused right now. The given number is
// compared as text with the row's local id and with its cloud id; a missing id matches nothing.
void SessionController::markTranscriptEditedWhilePaused(qint64 sessionId) {
    if (!lifecycle_.isPaused()) return;
    const auto row = activeSessionMap();
    if (!row || !row->is_object()) return;
    const QString wanted = QString::number(sessionId);
    const SessionRecord record = session_record::recordOf(*row);
    const std::optional<QString> idText = record.localId || record.idIsText ? record.idText : std::nullopt;
    if (idText != wanted && cloudIdText(record) != wanted) return;
    transcriptEditedWhilePaused_ = true;
    // The flag looks the same after a second edit, while this count changes with each one.
    ++pausedEditGeneration_;
}
