// Stopping a session: the final audio and transcript, the cloud session's end, the reset of the
// controller and the hand-over to the background finalization.
#include "features/live_session/session_controller.h"

#include "features/live_session/app_user_source_evidence.h"
#include "features/live_session/finalize_arbitration.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include "features/live_session/session_controller_finalize_input.h"
#include "ui/controls/async_progress_controller.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "system/process_memory.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "ui/theme/toast_service.h"

using namespace std::chrono_literals;

namespace {

// The session's cloud id when it holds one as text.
std::optional<QString> cloudIdText(const live_session::SessionRow &row) {
    // A cloud id held in any form other than text counts as no cloud id, so callers get nullopt
    // and go on with the local id alone.
    const SessionRecord record = session_record::recordOf(row);
    return record.firestoreIdIsText ? record.firestoreId : std::nullopt;
}

// These texts go with stopProgress_ on the one capture stop in runStop that still works through
// buffered audio. The other stop calls pass no progress and need no messages.
AudioProcessingMessages stopMessages() {
    return AudioProcessingMessages{QStringLiteral("Processing remaining audio..."), QStringLiteral("Audio processing complete"),
                                   QStringLiteral("Audio processing failed"), QStringLiteral("Audio processing timed out"),
                                   QStringLiteral("Almost ready...")};
}

}  // namespace

// Counterpart of the increment in stopSession. Operations can overlap, so the count decides when
// things have settled: with two running, the first to finish takes it from 2 to 1 and frees
// nothing, the second takes it to 0 and frees the pages. The clamp keeps an unmatched call from
// driving the count below zero.
void SessionController::finishPauseOrStopOperation() {
    pauseOrStopOperationCount_ = std::max(0, pauseOrStopOperationCount_ - 1);
    // The lifecycle is told whether another pause or stop is still counted, and listeners hear of
    // it only when its step moved.
    if (lifecycle_.settlePauseOrStop(pauseOrStopOperationCount_ > 0) == Step::moved) emit stateChanged();
    // What the ended or paused session held (capture buffers, engines, separation) is freed by now:
    // its pages go back to the system.
    if (pauseOrStopOperationCount_ == 0 && !lifecycle_.isLive()) {
        process_memory::releaseFreed();
        releaseSessionPages();
    }
}

// Does nothing when no snapshot was taken before the session, or while the lifecycle owns capture
// engines, whose code would still be in use.
void SessionController::releaseSessionPages() {
    // An ended session gives back the code and constants it brought in (capture plug-in, echo
    // canceller, decoder, finalization, its own screens); the next one maps them again from the
    // file cache.
    if (!pagesBeforeSession_ || lifecycle_.ownsCaptureEngines()) return;
    process_memory::LibraryPagesSnapshot::releaseAddedSinceLater(pagesBeforeSession_);
}

// Bookkeeping around runStop, which does the work. The count and the lifecycle note are set before
// the first wait, so the interface shows the stop at once. Both are settled on the normal path and
// on an exception alike; a missed settle would leave the count above zero and hold back the
// release of pages.
QCoro::Task<void> SessionController::stopSession(std::optional<QString> stopReason) {
    // Only the stop the loud failure starts finds its notice: it is taken before any wait.
    const std::optional<SessionEndedNotice> endedNotice = pendingSessionEndedNotice_;
    // Clearing the member here means that an overlapping second stop finds no notice, so the same
    // ending is not announced twice.
    pendingSessionEndedNotice_.reset();
    // The controller can be destroyed while this coroutine is suspended. QPointer turns null then,
    // so self is tested after a wait before a member is touched. The same pattern runs through the
    // coroutines below.
    QPointer self(this);
    ++pauseOrStopOperationCount_;
    if (lifecycle_.notePauseOrStopBegun() == Step::moved) emit stateChanged();
    try {
        QCoro::Task<void> stopping = runStop(std::move(stopReason), endedNotice);
        co_await std::move(stopping);
    } catch (...) {
        if (self) finishPauseOrStopOperation();
        // Passed on so that stopSessionForQuit and runEndWithDialog can react with their own
        // cleanup or message.
        throw;
    }
    if (self) finishPauseOrStopOperation();
}

// Three cases: a stop already running is awaited instead of started again, a controller without
// capture engines returns at once, and otherwise a full stop runs with the reason "app_quit". The
// caller can await this before the application ends.
QCoro::Task<void> SessionController::stopSessionForQuit() {
    QPointer self(this);
    if (lifecycle_.isStopping()) {
        logger().i(QStringLiteral("stopSessionForQuit: stop already in progress, awaiting completion"));
        // The local copy of the shared pointer keeps the event alive, because runStop clears
        // stopFinished_ as it ends.
        if (auto pending = stopFinished_) co_await *pending;
        co_return;
    }
    if (!lifecycle_.ownsCaptureEngines()) {
        logger().i(QStringLiteral("stopSessionForQuit: no active session, nothing to clean up"));
        co_return;
    }
    logger().i(QStringLiteral("stopSessionForQuit: stopping active session for app termination"));
    // C++ does not allow co_await inside a catch handler, so the failure is only noted there and
    // the engine cleanup, which has to wait, follows after the handler.
    bool failed = false;
    try {
        QCoro::Task<void> stopping = stopSession(QStringLiteral("app_quit"));
        co_await std::move(stopping);
    } catch (const std::exception &e) {
        failed = true;
        logger().e(QStringLiteral("stopSessionForQuit: stopSession failed, attempting whisper cleanup"), e);
    }
    if (!self) co_return;
    if (failed) {
        // A stop that got as far as resetState has cleared resolvedEngine_, and then there is no
        // engine left to stop here. An engine still set is stopped directly; a second failure is
        // logged and does not reach the caller.
        if (QPointer<SpeechEngine> engine = resolvedEngine_) {
            try {
                QCoro::Task<void> engineStop = engine->stop();
                co_await std::move(engineStop);
            } catch (const std::exception &inner) {
                logger().e(QStringLiteral("stopSessionForQuit: whisper cleanup also failed: ") + QString::fromUtf8(inner.what()));
            }
        }
    }
}

void SessionController::setEndingWithDialog(bool value) {
    if (endingWithDialog_ == value) return;
    endingWithDialog_ = value;
    emit endSessionStepChanged();
}

void SessionController::endSessionWithDialog() {
    fireAndForget(runEndWithDialog(), QStringLiteral("[EndDialog] Ending the session failed"));
}

// The session id is read now and carried into the coroutine, so the resume concerns the session
// that was current at the call. The error text is kept in an optional and shown after the handler,
// and only if the controller still exists.
void SessionController::resumeFromSheet() {
    const std::optional<QString> id = currentSessionId();
    if (!id) return;
    QPointer self(this);
    fireAndForget(
        [self, resumeId = *id]() -> QCoro::Task<void> {
            if (!self) co_return;
            std::optional<QString> failure;
            try {
                QCoro::Task<void> resuming = self->resumeSession(resumeId);
                co_await std::move(resuming);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            if (self && failure) self->showSessionSnackbar(false, *failure, QStringLiteral("Error Resuming Session"));
        },
        QStringLiteral("[EndDialog] Resume failed"));
}

// Starts the stop as a detached task and waits only for the point where the dialog may close, not
// for the whole stop. The rest of the stop, such as the state reset and the hand-over to
// finalization, can go on after the dialog is gone.
QCoro::Task<void> SessionController::runEndWithDialog() {
    QPointer self(this);
    // With nothing to stop, the dialog's state is put back to rest at once and no event is
    // created.
    if (!lifecycle_.ownsCaptureEngines()) {
        setSafeToCloseStopDialog(false);
        setEndSessionStep(QString());
        lifecycle_.endStop();
        setEndingWithDialog(false);
        co_return;
    }
    // The dialog state is left alone here, as it belongs to the stop that is already running.
    if (lifecycle_.isStopping()) {
        logger().w(QStringLiteral("[EndDialog] A stop is already running"));
        co_return;
    }
    stopProgress_->reset();
    // The event is stored before the stop is started: runStop can mark the dialog safe to close
    // before its first wait, for example on its early exits, and the event must exist by then.
    auto reached = std::make_shared<AsyncEvent>();
    safeToCloseReached_ = reached;
    setEndingWithDialog(true);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            bool failed = false;
            try {
                QCoro::Task<void> stopping = self->stopSession();
                co_await std::move(stopping);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[EndDialog] Stop failed"), e);
                failed = true;
            }
            // A stop that threw may not have reached the line that marks the dialog safe to close.
            // Marking it here keeps the user from being held in the dialog after the error
            // message.
            if (self && failed) {
                ToastService::Options options;
                options.description = QStringLiteral("An unexpected error occurred. Please try again.");
                ToastService::showError(QStringLiteral("Error"), std::move(options));
                self->setSafeToCloseStopDialog(true);
            }
        },
        QStringLiteral("[EndDialog] Stop failed"));
    co_await *reached;
    if (!self) co_return;
    // Cleared only if it still is this run's event, so that an event stored by a later run stays
    // in place.
    if (safeToCloseReached_ == reached) safeToCloseReached_.reset();
    setEndingWithDialog(false);
    setSafeToCloseStopDialog(false);
    setEndSessionStep(QString());
    fireAndForget(maybeShowModelPrompt(lastStopHadTranscript_), QStringLiteral("[EndDialog] Model prompt failed"),
                  FailureLogLevel::Warning);
}

// Offers at most one of two prompts after a stop. The file-context prompt gets its turn when there
// is no model prompt object or no model is recommended. Once a model is recommended, the
// file-context prompt is not tried, even if the offer is put off or declined.
QCoro::Task<void> SessionController::maybeShowModelPrompt(bool sessionHadTranscript) {
    QPointer self(this);
    // Both ids are copied before the first wait, because the next stop clears these members while
    // this coroutine may still be suspended.
    const QString sessionId = lastStopSessionId_;
    const QString contextId = lastStopContextId_;
    live_session::ModelUpgradePrompt *prompt = services_.neighbours->modelUpgradePrompt();
    if (!prompt) {
        QCoro::Task<void> offering = maybeShowFileContextPrompt(contextId, sessionId);
        co_await std::move(offering);
        co_return;
    }
    try {
        QCoro::Task<std::optional<int>> asking = prompt->recommendedModel(sessionHadTranscript);
        const std::optional<int> model = co_await std::move(asking);
        if (!self) co_return;
        if (!model) {
            // No speech-model offer is due: the file-context hook may follow.
            QCoro::Task<void> offering = self->maybeShowFileContextPrompt(contextId, sessionId);
            co_await std::move(offering);
            co_return;
        }
        co_await Clock::instance().sleep(kModelPromptDelay);
        if (!self) co_return;
        // The delay gives the user time to start another session, so the state is looked at again
        // after it and the offer is dropped rather than shown over a running session.
        if (lifecycle_.ownsCaptureEngines()) {
            logger().i(QStringLiteral("[EndDialog] A session is in progress; the model offer waits for another time"));
            co_return;
        }
        if (prompt->managedDownloadInFlight()) co_return;
        QCoro::Task<bool> showing = prompt->showPrompt(*model);
        const bool download = co_await std::move(showing);
        if (!self || !download) co_return;
        QCoro::Task<void> choosing = prompt->handleDownloadChoice(*model);
        co_await std::move(choosing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[EndDialog] Model prompt failed"), e);
    }
}

// The ids are taken by value: a coroutine keeps its parameters in its own frame, while references
// could dangle once it is suspended. A failure is only logged, since the session has already been
// stopped and the prompt is optional.
QCoro::Task<void> SessionController::maybeShowFileContextPrompt(QString referenceContextId, QString sessionId) {
    QPointer self(this);
    try {
        QCoro::Task<bool> asking = services_.attachments->fileContextFilesInPlay(referenceContextId, sessionId);
        const bool files = co_await std::move(asking);
        if (!self || !files) co_return;
        QCoro::Task<void> waiting = Clock::instance().sleep(kModelPromptDelay);
        co_await std::move(waiting);
        if (!self || lifecycle_.ownsCaptureEngines()) co_return;
        QCoro::Task<bool> showing = services_.attachments->fileContextMaybeShow(files);
        co_await std::move(showing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[EndDialog] File context prompt failed"), e);
    }
}

// The flag picks the wording: true says the session is stopped but later processing failed, false
// says the stop itself went wrong. runStop passes false from its critical path.
void SessionController::handleStopError(bool isProcessingError) {
    ToastService::Options options;
    options.description = isProcessingError
                              ? QStringLiteral("An error occurred during session post-processing (e.g., summary). The session "
                                               "is stopped, but some data might be incomplete.")
                              : QStringLiteral("An error occurred while stopping the session. Some data might not be saved.");
    ToastService::showWarning(QStringLiteral("Session Stop Issue"), std::move(options));
}

// Runs in a fixed order: close the cloud stream, stop capture, stop the engine, store the final
// text, reset the state, hand the collected input to the background. Most steps catch their own
// errors so that one failure does not cost the later steps. The final phase at the end follows
// both success and a caught error of the critical path; the early exits before beginStop do not
// reach it.
QCoro::Task<void> SessionController::runStop(std::optional<QString> stopReason, std::optional<SessionEndedNotice> endedNotice) {
    QPointer self(this);
    bumpRecoveryGeneration(QStringLiteral("stop session"), RecoveryLadderDisposition::clear);
    cloudToLocalFallback_.reset();
    // Quitting or stopping while the session starts ends the start: it must not bring the session
    // up after this stop.
    if (lifecycle_.isStarting() && !lifecycle_.isStopping()) cancelRunningStart(QStringLiteral("stop requested"));
    // This exit and the next come before beginStop, so there is nothing for endStop to undo. They
    // still mark the dialog safe to close, because a caller may be waiting for that mark.
    if (!lifecycle_.ownsCaptureEngines()) {
        logger().i(QStringLiteral("stopSession called but session not active or initializing. Skipping."));
        setSafeToCloseStopDialog(true);
        co_return;
    }
    if (lifecycle_.isStopping()) {
        logger().w(QStringLiteral("stopSession called while already stopping. Skipping."));
        setSafeToCloseStopDialog(true);
        co_return;
    }
    // From here isStopping turns further stop calls away until endStop in the final phase. No wait
    // lies between the check above and this line, so two calls cannot both pass it.
    lifecycle_.beginStop();
    if (auto *audio = audioManagerIfAny()) audio->clearMicrophoneMute();
    // A reference answer of the live session has nothing left to answer.
    fireAndForget(services_.attachments->stopReferenceAnswers(), QStringLiteral("[SessionController] Reference answers did not stop"),
                  FailureLogLevel::Warning);
    // Created before the first wait, so that stopSessionForQuit finds an event to await when it
    // sees a stop in progress.
    auto finished = std::make_shared<AsyncEvent>();
    stopFinished_ = finished;
    emit stateChanged();
    // The live text is noted before anything is drained. storedTranscriptUnchanged later compares
    // the stored row with it, to tell text this session wrote from text changed by someone else.
    SpeechEngine *entryEngine = liveTranscriptEngine();
    const QString preStopTranscriptAtEntry = entryEngine ? entryEngine->transcriptOutput() : QString();
    // The account the stop began under: the wearable binding it ends is that account's only.
    const QString stopUid = currentUid();
    QString preStopTranscript = preStopTranscriptAtEntry;
    // Cleared up front so that a stop failing early does not leave the previous session's values
    // for the prompts that follow the dialog.
    lastStopHadTranscript_ = false;
    lastStopSessionId_.clear();
    lastStopContextId_.clear();
    logger().i(QStringLiteral("Attempting to stop session. Reason: ") + stopReason.value_or(QStringLiteral("User request")));

    BackgroundFinalizeInput input;
    {
        const nlohmann::ordered_json common = sessionHealthCommonTelemetry();
        if (common.contains("sttEngine") && common["sttEngine"].is_string())
            input.engineLabel = QString::fromStdString(common["sttEngine"].get<std::string>());
    }
    // What finalization needs is copied into input from here on, because resetState clears members
    // such as the start time, the session type and the topic id before the background work is
    // started.
    input.recordingFragmentedByRecovery = recordingFragmentedByRecovery_;
    input.sessionStartTime = sessionStartTime_;
    input.sessionType = currentSessionType_;
    input.topicFirestoreId = currentTopicFirestoreId_;
    // The cache counts as ephemeral only if the session used it while recording was switched off.
    // Its path is read now, while the capture still belongs to this session.
    input.usedEphemeralAudioCache = currentSessionUsesEphemeralCache_ && !wasRecordingEnabled_;
    if (input.usedEphemeralAudioCache) {
        if (auto *capture = audioManagerIfAny()) input.ephemeralCachePath = capture->ephemeralCachePath();
    }
    input.recoveryFragments = recoveryAudioFragments_;
    // Both are declared outside the try block because the final phase uses them to see how far the
    // critical path came.
    QString processingId;
    bool handedOver = false;

    try {
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        // An error in this block is contained: the ids read before it are kept, the minutes become
        // 0 and the stop goes on.
        try {
            const auto row = activeSessionMap();
            if (!row) {
                logger().w(QStringLiteral("Current session data was null when stopping for background processing."));
            } else {
                localId = session_record::localIdOf(*row);
                cloudId = cloudIdText(*row);
            }
            const auto duration = actualDuration();
            input.durationMinutes = sessionMinutes(duration);
            // Integer division drops the rest: 95,500 ms gives 95 seconds. The completion log
            // further down turns this back into milliseconds, so it reports 95,000, or 0 when no
            // duration was read.
            input.sessionDurationSeconds = duration.count() / 1000;
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error capturing session details for background processing"), e);
            input.durationMinutes = 0;
        }
        input.sessionId = localId;
        input.firestoreId = cloudId;
        lastStopSessionId_ = cloudId.value_or(QString());
        lastStopContextId_ = currentSessionContextSnapshot_ && !currentSessionContextSnapshot_->isNone ? currentSessionContextSnapshot_->contextId
                                                                                                       : QString();
        setEndSessionStep(QStringLiteral("Processing final audio..."));

        auto *stt = sttProviders();
        // True only for a selected provider that is not local; an empty selection counts as local.
        const bool cloudPath = stt && !stt->selectedProviderId().isEmpty() && !live_session::isLocalProvider(stt->selectedProviderId());
        capture::LiveCapture *audio = audioManagerIfAny();
        if (cloudPath) {
            if (auto inFlight = cloudToLocalFallback_) {
                QCoro::Task<void> waiting = withTimeout([](std::shared_ptr<AsyncEvent> e) -> QCoro::Task<void> { co_await *e; }(inFlight), 3s);
                try {
                    co_await std::move(waiting);
                } catch (const TimeoutError &) {
                }
                if (!self) co_return;
            }
            // Any one of the three signs is enough: a stream object, capture routed to the cloud,
            // or a provider that still reports a connection.
            if (cloudStream_ || (audio && audio->useCloudProvider()) || stt->isConnected()) {
                logger().i(QStringLiteral("[SessionStop] Disconnecting cloud provider BEFORE stopping audio..."));
                try {
                    QCoro::Task<void> disconnecting = disconnectCloudProvider();
                    co_await std::move(disconnecting);
                    if (!self) co_return;
                    // Done after the disconnect, so that interim text left over at that point
                    // joins the permanent transcript before it is stored.
                    promoteCloudInterimToPermanent();
                    logger().i(QStringLiteral("[SessionStop] Cloud provider disconnected successfully"));
                    if (auto *store = sessionStoreIfAny()) {
                        CurrentSessionPatch update;
                        update.transcript = cloudPermanentTranscript_.trimmed();
                        QCoro::Task<void> writing = store->updateCurrentSession(update);
                        co_await std::move(writing);
                        if (!self) co_return;
                    }
                    // The row now holds this text, written by the stop itself. Without this update
                    // the later check would take that write for a foreign change and refuse to
                    // store the final transcript.
                    preStopTranscript = cloudPermanentTranscript_.trimmed();
                } catch (const std::exception &e) {
                    if (!self) co_return;
                    logger().e(QStringLiteral("[SessionStop] Error disconnecting cloud provider"), e);
                }
            }
        }

        // The capture's diagnostics for the finalize telemetry, before capture stops.
        try {
            QCoro::Task<nlohmann::ordered_json> forensics = captureForensicsForFinalize();
            input.captureForensics = co_await std::move(forensics);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SessionStop] Could not read the capture diagnostics"), e);
        }
        if (!self) co_return;

        // The token the source activity log was armed under, read before capture stops.
        const std::optional<QString> evidenceToken = sourceEvidenceRecorder_ ? sourceEvidenceRecorder_->armedToken() : std::nullopt;
        // Final audio.
        std::optional<QString> audioPath;
        if (audio) {
            QPointer<capture::LiveCapture> guard(audio);
            try {
                // The capture stop is skipped only if capture is stopped or in error and also
                // writes no file. A capture in error that is still recording takes the second
                // branch, so its file is closed and its path collected.
                const auto state = audio->audioState();
                if ((state == capture::LiveCapture::AudioState::stopped || state == capture::LiveCapture::AudioState::error) &&
                    !audio->isRecordingToFile()) {
                    logger().i(QStringLiteral("Audio manager already stopped or in error state. Skipping stop call."));
                } else if (audio->isRecordingToFile()) {
                    // The path is requested before the stop and awaited after it, for at most
                    // kRecordingPathWait. On a timeout audioPath stays empty and finalization goes
                    // on without that file.
                    QCoro::Task<std::optional<QString>> pathTask = audio->recordingPath();
                    SharedTask<std::optional<QString>> path(std::move(pathTask));
                    if (audio->useCloudProvider()) {
                        logger().i(QStringLiteral("[SessionStop] Cloud provider mode - stopping audio WITHOUT buffer processing"));
                        QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, true);
                        co_await std::move(stopping);
                    } else {
                        // Without a cloud provider the remaining audio is still processed, so this
                        // call carries the progress controller and the messages that let the
                        // dialog follow it.
                        QCoro::Task<void> stopping = audio->stop(stopProgress_, stopMessages(), false);
                        co_await std::move(stopping);
                    }
                    if (!self) co_return;
                    try {
                        QCoro::Task<std::optional<QString>> waiting = path.get(kRecordingPathWait);
                        audioPath = co_await std::move(waiting);
                    } catch (const TimeoutError &) {
                        logger().w(QStringLiteral("Timeout waiting for uncompressed audio file path after stop."));
                    }
                    if (!self) co_return;
                    logger().i(QStringLiteral("Uncompressed audio file path for background obtained: ") + audioPath.value_or(QStringLiteral("null")));
                } else {
                    QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, audio->useCloudProvider());
                    co_await std::move(stopping);
                    if (!self) co_return;
                    logger().i(QStringLiteral("Audio manager stopped (was not recording to file)."));
                }
            } catch (const std::exception &e) {
                if (!self) co_return;
                logger().e(QStringLiteral("Error stopping audio manager during session stop"), e);
            }
        }
        input.audioPath = audioPath;
        if (evidenceToken && sourceEvidenceRecorder_) {
            // A local shared pointer keeps the recorder alive across the wait, even if the member
            // is replaced meanwhile.
            const std::shared_ptr<AppUserSourceEvidenceRecorder> recorder = sourceEvidenceRecorder_;
            QCoro::Task<std::optional<QByteArray>> taking = recorder->take(evidenceToken);
            input.sourceActivityLog = co_await std::move(taking);
            if (!self) co_return;
        }
        cancelDurationTimer();

        // Final transcript.
        setEndSessionStep(QStringLiteral("Processing final transcript..."));
        QString finalTranscript;
        QPointer<SpeechEngine> engine = resolvedEngine_;
        try {
            if (engine && engine->engineState() == SpeechEngineState::running) {
                QCoro::Task<void> engineStop = engine->stop();
                co_await std::move(engineStop);
                if (!self) co_return;
                logger().i(QStringLiteral("Whisper engine stopped."));
            }
            if (engine && engine->activeRequestCount() > 0) {
                const qint64 count = engine->activeRequestCount();
                logger().w(QStringLiteral("%1 summary requests still active after whisperEngine.stop(). Waiting up to 5 minutes for completion...").arg(count));
                try {
                    // Text from requests still running would be missing from the transcript read
                    // below, hence the wait. It is bounded: after kActiveRequestsWait the stop
                    // continues with what the engine has.
                    QCoro::Task<void> waiting = withTimeout(engine->waitForActiveRequests(), kActiveRequestsWait);
                    co_await std::move(waiting);
                    logger().i(QStringLiteral("All active summary requests completed successfully."));
                } catch (const TimeoutError &) {
                    logger().e(QStringLiteral("CRITICAL: %1 summary requests did not complete after 5 minutes. Transcript may be "
                                              "incomplete. Proceeding with available data.").arg(count));
                }
                if (!self) co_return;
            }
            // The engine mirrors the cloud texts, so it holds the live transcript whichever
            // source produced it (also after a switch from the cloud to the device).
            if (engine) {
                if (!engine->tempTranscript().isEmpty()) {
                    logger().w(QStringLiteral("Temp transcript not empty at session end (%1 chars). Promoting to permanent.")
                                   .arg(engine->tempTranscript().size()));
                    // Must come before transcriptOutput() is read, or the last phrase, still held
                    // as temporary text, would be missing from the final transcript.
                    promoteLocalTempTranscriptToPermanent();
                }
                finalTranscript = engine->transcriptOutput();
            } else if (cloudPath) {
                finalTranscript = cloudPermanentTranscript_.trimmed();
            }
            // Ends the ordered writes of live text before the final transcript is written further
            // down, so that an older write does not land on top of it.
            QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
            co_await std::move(teardown);
            if (!self) co_return;
            // A transcript of nothing but whitespace counts as empty here. The text stored in the
            // row then stands in for it, so a session whose engine holds no text can still be
            // finalized with its transcript.
            if (finalTranscript.trimmed().isEmpty() && localId) {
                if (auto *store = sessionStoreIfAny()) {
                    QCoro::Task<std::optional<live_session::SessionRow>> reading = store->getSession(*localId);
                    const auto stored = co_await std::move(reading);
                    if (!self) co_return;
                    if (stored) finalTranscript = session_record::recordOf(*stored).transcriptText.value_or(QString());
                }
            }
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().e(QStringLiteral("Error stopping transcription services or getting transcript"), e);
        }
        logger().i(QStringLiteral("Final transcript length: %1").arg(finalTranscript.size()));

        // The cloud session ends; the stop does not wait for it.
        if (auto *tracker = sessionTrackerIfAny()) {
            fireAndForget(tracker->endSession(), QStringLiteral("Error ending session"));
            logger().i(QStringLiteral("SessionTracker.endSession() called synchronously."));
        }
        logRoziSessionCompleted(std::chrono::milliseconds(input.sessionDurationSeconds.value_or(0) * 1000), stopReason);
        if (transcriptSource_ == TranscriptSource::omi) {
            try {
                QCoro::Task<void> unbinding = endOmiBinding(stopUid);
                co_await std::move(unbinding);
            } catch (const std::exception &e) {
                if (!self) co_return;
                logger().w(QStringLiteral("[SessionStop] Could not end the OMI binding"), e);
            }
            if (!self) co_return;
        }
        liveActivitySessionEnded(localId, cloudId);

        // The final transcript goes to the row unless the stored one changed meanwhile; the
        // wearable's session stores its turns instead.
        const bool omiTurns = transcriptSource_ == TranscriptSource::omi && omiTranscriptTurns_ && !omiTranscriptTurns_->empty();
        if (!finalTranscript.trimmed().isEmpty() && !omiTurns) {
            try {
                auto *store = sessionStoreIfAny();
                if (store && storedTranscriptUnchanged({preStopTranscript, preStopTranscriptAtEntry})) {
                    CurrentSessionPatch update;
                    update.transcript = finalTranscript;
                    QCoro::Task<void> writing = store->updateCurrentSession(update);
                    co_await std::move(writing);
                    if (!self) co_return;
                }
            } catch (const std::exception &e) {
                if (!self) co_return;
                logger().w(QStringLiteral("[SessionStop] Could not persist drained transcript: ") + QString::fromUtf8(e.what()));
            }
        }
        if (omiTurns) {
            QCoro::Task<void> persisting =
                persistOmiTurnsAtStop(finalTranscript, {preStopTranscript, preStopTranscriptAtEntry}, localId, cloudId);
            co_await std::move(persisting);
            if (!self) co_return;
        }
        // Set before the dialog is marked safe to close, because runEndWithDialog reads it soon
        // after that mark to decide on the model prompt.
        lastStopHadTranscript_ = !finalTranscript.trimmed().isEmpty();
        if (!safeToCloseStopDialog_) {
            setSafeToCloseStopDialog(true);
            logger().i(QStringLiteral("isSafeToCloseStopDialog set to true."));
        }
        // The turns have been stored by now; resetState below does not drop them itself.
        omiTranscriptTurns_.reset();
        input.transcript = finalTranscript;
        // Needs the transcript and audio path already in input, and must run before resetState,
        // which lets go of the timing ledger.
        freezeWhisperTimingLedger(input);

        // The cloud id wins when it is there and not empty. Cloud id "abc" with local id 7 gives
        // "abc", no cloud id gives "7", and neither gives an empty string, which the final phase
        // treats as nothing to clean up.
        processingId = cloudId && !cloudId->isEmpty() ? *cloudId : (localId ? QString::number(*localId) : QString());
        input.processingId = processingId;
        // The final phase compares the status with this exact text, so the two strings have to
        // stay the same.
        setProcessingMark(processingId, QStringLiteral("Processing..."));

        // The reset comes before the hand-over: finalization then works from input alone and does
        // not depend on controller state that the next session will use.
        QCoro::Task<void> resetting = resetState();
        co_await std::move(resetting);
        if (!self) co_return;
        logger().i(QStringLiteral("Session state reset called in critical path."));
        logger().i(QStringLiteral("Initiating background session finalization..."));
        fireAndForget(initiateBackgroundSessionFinalization(std::move(input)), QStringLiteral("[BackgroundFinalize] Finalization failed"));
        // From here the processing mark belongs to the background finalization. Setting this only
        // after the start means that an earlier exception leaves it false and the final phase
        // removes the mark.
        handedOver = true;
        logger().i(QStringLiteral("Session stop: critical path completed, background processing initiated."));
        // The notice waits until the session has been handed over, and is left out when the
        // session is being deleted.
        if (endedNotice && !deletingSession_) notifySessionEnded(*endedNotice);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error during session stop critical path"), e);
        // The error ends here with a warning to the user, and control falls through to the final
        // phase, so isStopping does not stay set.
        handleStopError(false);
    }

    // Final phase, always.
    logger().i(QStringLiteral("Executing stopSession finally block."));
    // Reached when the critical path failed after choosing an id. The mark is removed only if it
    // still reads "Processing...", so a status written by something else survives.
    if (!handedOver && !processingId.isEmpty()) {
        clearFormerActiveIf(processingId);
        if (backgroundProcessingStatus_.value(processingId).toString() == QLatin1String("Processing..."))
            setProcessingMark(processingId, std::nullopt);
    }
    // Clearing the pause state and resetting have separate handlers, so a failure in one keeps
    // neither the other nor endStop from running.
    try {
        QCoro::Task<void> clearing = clearPauseState();
        co_await std::move(clearing);
        if (!self) co_return;
        logger().i(QStringLiteral("Pause state cleared."));
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error clearing pause state in finally"), e);
    }
    try {
        // On success this is the second reset of the same stop; after an early failure it is the
        // first. resetState therefore has to tolerate being run on state that is already clear.
        QCoro::Task<void> resetting = resetState();
        co_await std::move(resetting);
        if (!self) co_return;
        logger().i(QStringLiteral("Session state reset in finally."));
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error during final state reset in finally"), e);
    }
    setEndSessionStep(QString());
    // endStop comes before the event is set, so a waiter that resumes no longer sees a stop in
    // progress. The member is then cleared only if it still holds this stop's event.
    lifecycle_.endStop();
    finished->set();
    if (stopFinished_ == finished) stopFinished_.reset();
    emit stateChanged();
    logger().i(QStringLiteral("stopSession finally block finished. _isStopping set to false."));
}

// Decides whether the final transcript may replace the stored one. With seen texts "a b" and "a b
// c", a row holding either of them, or nothing, may be overwritten; a row holding "a x" was
// changed elsewhere and is kept. The comparison is exact, spaces included. Without a store or a
// current row the answer is false and nothing is written.
bool SessionController::storedTranscriptUnchanged(const QStringList &seen) {
    live_session::SessionStore *store = sessionStoreIfAny();
    const auto row = store ? store->currentSession() : std::nullopt;
    if (!row) return false;
    const QString stored = session_record::recordOf(*row).transcriptText.value_or(QString());
    return stored.isEmpty() || seen.contains(stored);
}

// The session's own engine comes first. A wearable session may have none resolved and then uses
// the shared engine; for other sources the result is null, and runStop starts with an empty entry
// text.
SpeechEngine *SessionController::liveTranscriptEngine() {
    if (resolvedEngine_) return resolvedEngine_.data();
    if (transcriptSource_ != TranscriptSource::omi) return nullptr;
    return services_.neighbours->speechEngine();
}

// Brings the controller back to its idle values. The waits come first, for the transcript writes
// and a source log still armed; the fields are cleared after them.
QCoro::Task<void> SessionController::resetState() {
    QPointer self(this);
    logger().i(QStringLiteral("Resetting session state..."));
    // Read before the live mark is cleared, because the ids in this row are needed further down to
    // mark the session inactive in the store.
    const auto row = activeSessionMap();
    liveActivityMeetingId_.reset();
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return;
    // Capture lets go of the ledger before the controller drops its own reference.
    if (auto *audio = audioManagerIfAny()) audio->setWhisperTimingLedger(nullptr);
    // A log still armed belongs to no session any more.
    if (sourceEvidenceRecorder_ && sourceEvidenceRecorder_->armedToken()) {
        const std::shared_ptr<AppUserSourceEvidenceRecorder> recorder = sourceEvidenceRecorder_;
        // Taking the log is how it is disarmed; the result is thrown away on purpose. In a normal
        // stop runStop has already taken it for finalization.
        QCoro::Task<std::optional<QByteArray>> dropping = recorder->take(recorder->armedToken());
        (void)co_await std::move(dropping);
        if (!self) co_return;
    }
    // No wait follows from here to the end, so on this thread no other coroutine gets to run
    // between these assignments and see a half-cleared session.
    whisperTimingLedger_.reset();
    whisperLabelsExpected_ = false;
    bumpRecoveryGeneration(QStringLiteral("reset state"), RecoveryLadderDisposition::clear);
    clearLiveSessionMark();
    if (row) {
        if (auto *store = sessionStoreIfAny()) store->markSessionInactive(cloudIdText(*row), session_record::localIdOf(*row));
    }
    lifecycle_.clearPauseOrStop();
    moveLifecycle(&live_session::SessionLifecycle::settleIdle);
    setSafeToCloseStopDialog(false);
    sessionStartTime_.reset();
    pauseStartTime_.reset();
    totalPausedDuration_ = std::chrono::milliseconds(0);
    setSessionStatus(QStringLiteral("Ready"));
    resetRecoveryState();
    currentTopicLocalId_.reset();
    currentTopicFirestoreId_.reset();
    currentSessionType_.reset();
    setCurrentCustomSessionType(std::nullopt, std::nullopt);
    setCurrentSessionContextSnapshot(std::nullopt);
    transcriptSource_.reset();
    cloudPermanentTranscript_.clear();
    cloudTempTranscript_.clear();
    cloudToLocalFallback_.reset();
    resolvedEngine_.clear();
    analyticsSessionId_.reset();
    analyticsSessionCompleted_ = false;
    logger().i(QStringLiteral("Session state reset complete."));
}

// Adds the word timing data to the finalization input. It reads the transcript and audio path from
// input, so both must be set before the call.
void SessionController::freezeWhisperTimingLedger(BackgroundFinalizeInput &input) {
    // Set before the early return, so finalization learns that labels were expected even when
    // there is no ledger to deliver them.
    input.whisperLabelsExpected = whisperLabelsExpected_ || (whisperTimingLedger_ && whisperTimingLedger_->enabled());
    const std::shared_ptr<WhisperTimingLedger> ledger = whisperTimingLedger_;
    if (!ledger) return;
    // One of three conditions is enough to invalidate the ledger: an unhealthy session, a fall to
    // recording only, or a recording split by recovery. In those cases its timings may not match
    // one continuous file.
    if (!sessionHealthy_ || recordingOnlyFloorEnteredThisSession() || recordingFragmentedByRecovery_)
        ledger->invalidate(QStringLiteral("unhealthy_or_fragmented_session"));
    // The length is estimated from the recorded file. Without a path, or if no estimate comes
    // back, the ledger is not frozen and no offline request is made.
    const std::optional<double> seconds =
        input.audioPath ? finalize_arbitration::estimateUncompressedWavDurationSeconds(*input.audioPath) : std::nullopt;
    if (seconds) {
        // freeze can decline and return nothing; the request pointer then stays empty, and the log
        // line below shows it.
        if (std::optional<WhisperOfflineFinalizeRequest> request = ledger->freeze(input.transcript, *seconds))
            input.whisperOfflineRequest = std::make_shared<const WhisperOfflineFinalizeRequest>(std::move(*request));
    }
    // The ledger's own reason goes first, then a missing request, then "eligible". A valid ledger
    // with no audio path thus logs "wav_unavailable", and so does a freeze that declined without
    // recording a reason.
    const QString eligibility = ledger->invalidReason() ? *ledger->invalidReason()
                                : !input.whisperOfflineRequest ? QStringLiteral("wav_unavailable")
                                                                : QStringLiteral("eligible");
    logger().i(QStringLiteral("[WhisperOffline] eligibility=") + eligibility);
}
