// The background finalization of a stopped session: the finalize job that stores what the
// session produced, and the processing marks the screens follow.
#include "features/live_session/session_controller.h"

#include "features/live_session/session_controller_finalize_input.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "core/ai/llm_exception.h"
#include "core/audio/wav_fragment_merger.h"
#include "runtime/logger.h"
#include "runtime/async_event.h"
#include "runtime/json_variant.h"
#include "core/config/platform_init.h"
#include "core/models/session_speaker_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Only files inside the recordings or speech-to-text cache folders may be deleted: a path that
// came from preferences or a row must not reach anything else.
bool SessionController::isDeletableAudioPath(const QString &path) const {
    if (path.isEmpty()) return false;
    const QString file = QFileInfo(path).absoluteFilePath();
    // canonicalFilePath resolves links and ".." parts but returns an empty string for a file that
    // does not exist. A link inside an audio folder that points elsewhere is therefore judged by
    // its target, not by where the link sits.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QStringList directories = services_.settings->deletableAudioDirectories();
    for (const QString &dir : directories) {
        // An empty entry has to be skipped: an empty root plus a slash would be "/", the prefix of
        // every absolute Unix path, and the check would then allow anything.
        if (dir.isEmpty()) continue;
        // The root is canonicalised like the file, so both sides of the prefix test have their
        // links resolved. A folder that does not exist yet has no canonical form and falls back to
        // its cleaned absolute path.
        QString root = QFileInfo(dir).canonicalFilePath();
        if (root.isEmpty()) root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        // A missing file has no canonical path, so its absolute path is cleaned as text. That
        // still folds "..": "/rec/../etc/x" becomes "/etc/x" and does not match the root "/rec".
        const QString candidate = canonical.isEmpty() ? QDir::cleanPath(file) : canonical;
        // The added slash makes the match end at a folder boundary. With root "/data/rec",
        // "/data/rec/a.wav" passes, while "/data/recordings/a.wav" and the folder "/data/rec"
        // itself do not.
        if (candidate.startsWith(root + QLatin1Char('/'))) return true;
    }
    return false;
}

// Best-effort removal behind isDeletableAudioPath. An empty path returns silently, and a refused
// or failed delete is logged instead of thrown, so callers can carry on with their cleanup. The
// second argument is used just to word the log line.
void SessionController::deleteAudioFileIfAllowed(const QString &path, const QString &what) {
    if (path.isEmpty()) return;
    if (!isDeletableAudioPath(path)) {
        logger().w(QStringLiteral("[BackgroundFinalize] Refusing to delete %1 outside the audio folders: %2").arg(what, path));
        return;
    }
    // A file that is already gone counts as done and logs nothing.
    if (QFile::exists(path) && !QFile::remove(path))
        logger().w(QStringLiteral("[BackgroundFinalize] Could not delete %1: %2").arg(what, path));
}

// The order of the tests matters. A cancellation kind gives "cancelled" even when hasError is
// true, which happens when a job returns normally with a cancellation stored on it. A kind without
// the flag, or the flag without a kind, gives "error"; neither gives "success".
QString SessionControllerRules::finalizeTelemetryOutcome(const std::optional<QString> &errorKind, bool hasError) {
    if (errorKind && LlmErrorMessageResolver::isCancellationKind(*errorKind)) return QStringLiteral("cancelled");
    if (hasError || errorKind) return QStringLiteral("error");
    return QStringLiteral("success");
}

// Settles from the error kind the job holds at this moment. Jobs built without extras, as in
// finalizeSessionProcessing, may carry no telemetry, and then this does nothing.
void SessionController::settleFinalizeTelemetryAtUiBoundary(const FinalizeJob &job) {
    if (const auto &telemetry = job.telemetry()) telemetry->settle(job.errorKind(), finalizeTelemetryOutcome(job.errorKind()));
}

QCoro::Task<nlohmann::ordered_json> SessionController::captureForensicsForFinalize() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    capture::LiveCapture *audio = audioManagerIfAny();
    // Readings are taken just from a running capture. Otherwise the object holds the single marker
    // captureForensicsUnavailable = 1, so a report can tell "not measured" from "measured, nothing
    // to add".
    if (!audio || audio->audioState() != capture::LiveCapture::AudioState::running) {
        out["captureForensicsUnavailable"] = 1;
        co_return out;
    }
    QCoro::Task<QVariantMap> reading = captureForensicsTelemetry();
    const QVariantMap forensics = co_await std::move(reading);
    appendForensics(out, forensics);
    co_return out;
}

// Runs one stopped session to its end: telemetry, the finalize job, compression, then a shared
// tail that settles telemetry, clears the marks and drops the cache file. The input is taken by
// value, so it lives in the coroutine frame and stays valid across the waits.
QCoro::Task<void> SessionController::initiateBackgroundSessionFinalization(BackgroundFinalizeInput input) {
    // The controller can be destroyed while this coroutine is suspended. The pointer then turns
    // null, so it is tested after a wait before members are touched; returning early also skips
    // the tail below.
    QPointer self(this);
    const QString processingId = input.processingId;
    auto telemetry = std::make_shared<FinalizeStageTelemetry>();
    {
        FinalizeStageTelemetry::StartInput start;
        // Measured seconds win; without them the rounded minutes are used, so 3 minutes give 180.
        // Widening to qint64 comes before the multiplication.
        start.audioDurationSeconds = static_cast<int>(input.sessionDurationSeconds.value_or(qint64(input.durationMinutes) * 60));
        start.engine = input.engineLabel;
        start.sessionKey = processingId;
        start.transcriptChars = static_cast<int>(input.transcript.size());
        start.captureForensics = input.captureForensics;
        telemetry->start(start);
    }
    logger().i(QStringLiteral("[BackgroundFinalize] Starting background finalization for session ID: %1, processingId: %2. "
                              "Initial audio path (WAV): %3")
                   .arg(input.sessionId ? QString::number(*input.sessionId) : QStringLiteral("null"), processingId,
                        input.audioPath.value_or(QStringLiteral("null"))));
    // Set just for sessions that recorded into the temporary cache. For a kept recording it stays
    // empty, and the tail then deletes no audio.
    const std::optional<QString> cachePath = input.usedEphemeralAudioCache ? input.ephemeralCachePath : std::nullopt;
    std::optional<QString> errorKind;
    bool hasError = false;
    // Taken over from the job on both its normal and its failing exit. While this event is unset,
    // the offline separation may still have the audio file open.
    std::shared_ptr<AsyncEvent> speechRelease;
    // Both optionals are dereferenced in the else branch, so this test guards them. With either
    // missing, no job and no compression run, but the tail still does: telemetry ends as "error"
    // with kind "missing_finalize_data", and the processing mark is cleared.
    if (!input.sessionId || !input.sessionStartTime) {
        logger().e(QStringLiteral("[BackgroundFinalize] Session ID or start time missing. Skipping post-processing and compression."));
        errorKind = QStringLiteral("missing_finalize_data");
        hasError = true;
    } else {
        const qint64 sessionId = *input.sessionId;
        const std::optional<QString> audioPath = input.audioPath;
        const std::optional<QString> firestoreId = input.firestoreId;
        const bool usedCache = input.usedEphemeralAudioCache;
        FinalizeRequest::Required required;
        required.sessionId = sessionId;
        required.transcript = input.transcript;
        required.durationMinutes = input.durationMinutes;
        required.firestoreId = input.firestoreId;
        required.sessionStartTime = *input.sessionStartTime;
        required.audioFilePath = input.audioPath;
        required.conversations = input.conversations;
        required.sessionType = input.sessionType;
        required.topicFirestoreId = input.topicFirestoreId;
        required.processingId = processingId;
        required.transcriptSegments = input.transcriptSegments;
        FinalizeRequest::Optional optional;
        optional.sessionContextSnapshot = input.sessionContextSnapshot;
        optional.usedEphemeralAudioCache = usedCache;
        optional.recordingFragmentedByRecovery = input.recordingFragmentedByRecovery;
        optional.transcriptEditedByUser = input.transcriptEditedByUser;
        optional.recoveryAudioFragments = input.recoveryFragments;
        optional.sessionDurationSeconds = input.sessionDurationSeconds;
        // Engine state frozen at stop: the Whisper ledger and the source activity log; no streaming
        // engine or Sherpa snapshot runs on this build's gates.
        FinalizeJob::Extras extras;
        extras.telemetry = telemetry;
        extras.whisperOfflineRequest = input.whisperOfflineRequest;
        extras.whisperLabelsExpected = input.whisperLabelsExpected;
        extras.sourceActivityLog = input.sourceActivityLog;
        // The job is shared because it also carries results: after executeFinalizeJob returns or
        // throws, its error kind and its speech release are read back from it here.
        auto job = std::make_shared<FinalizeJob>(FinalizeRequest(std::move(required), std::move(optional)), std::move(extras));
        bool jobFailed = false;
        try {
            QCoro::Task<void> running = executeFinalizeJob(job);
            co_await std::move(running);
            if (!self) co_return;
            speechRelease = job->speechRelease();
            // A normal return does not mean success. executeFinalizeJobBody catches its own
            // failures and leaves them as a kind on the job, so the outcome has to be read from
            // there.
            errorKind = job->errorKind();
            hasError = errorKind.has_value();
            logger().i(QStringLiteral("[BackgroundFinalize] Main processing complete for session ID: %1. Skipping explicit session "
                                      "history reload (listeners will update).").arg(sessionId));
        } catch (...) {
            if (!self) co_return;
            speechRelease = job->speechRelease();
            jobFailed = true;
            // The exception is kept as a pointer so that its kind can be worked out first and it
            // can be rethrown below, where the logger needs the concrete std::exception.
            const std::exception_ptr failure = std::current_exception();
            errorKind = LlmErrorMessageResolver::kindFor(failure);
            // A cancellation leaves hasError false, so it is logged as information and the tail
            // does not clear the end-of-session step for it.
            if (LlmErrorMessageResolver::isCancellationKind(*errorKind)) {
                logger().i(QStringLiteral("[BackgroundFinalize] Finalization cancelled by lifecycle cleanup for session ID: %1").arg(sessionId));
            } else {
                hasError = true;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception &e) {
                    logger().e(QStringLiteral("[BackgroundFinalize] Finalization failed for session ID: %1").arg(sessionId), e);
                } catch (...) {
                    logger().e(QStringLiteral("[BackgroundFinalize] Finalization failed for session ID: %1").arg(sessionId));
                }
            }
        }
        // Compression runs whatever the job's outcome, with the path the stop handed over; only a
        // failure around the job skips it.
        if (!jobFailed) {
            // A successful fragment merge has written into this same final WAV, so compression
            // picks up the joined recording. It starts after the job, when the merge is no longer
            // working on the file.
            QCoro::Task<void> compressing = compressAndQueueICloudAudio(audioPath, firestoreId, sessionId, usedCache);
            co_await std::move(compressing);
            if (!self) co_return;
        }
    }
    // From here on the steps are shared by success, error, cancellation and missing data, so the
    // session does not stay marked as processing after any of them.
    telemetry->settle(errorKind, finalizeTelemetryOutcome(errorKind, hasError));
    setProcessingMark(processingId, std::nullopt);
    clearFormerActiveIf(processingId);
    if (cachePath) {
        // The offline separation may still read the cache file after the job gave up on it.
        if (speechRelease && !speechRelease->isSet()) {
            // The callback can fire long after this coroutine has ended, so it holds its own copy
            // of the path and a guarded pointer. If the controller is gone by then, the file is
            // left in place.
            speechRelease->onSet([self, path = *cachePath] {
                if (self) self->deleteAudioFileIfAllowed(path, QStringLiteral("the speech-to-text cache"));
            });
        } else {
            deleteAudioFileIfAllowed(*cachePath, QStringLiteral("the speech-to-text cache"));
        }
    }
    // The job's body normally clears this step itself. This covers failures where the body did not
    // get that far, such as missing input or a skipped body; without it the screen would keep
    // showing the step.
    if (hasError && !endSessionStep_.isEmpty()) setEndSessionStep(QString());
    logger().i(QStringLiteral("[BackgroundFinalize] Background finalization task (including compression attempt) finished for "
                              "session ID: %1.").arg(input.sessionId ? QString::number(*input.sessionId) : QStringLiteral("null")));
    // The session's own work is finished at this point, so a failed list reload is just logged and
    // does not turn the finalization into an error.
    try {
        QCoro::Task<void> reloading = services_.followUps->reloadSessionList();
        co_await std::move(reloading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[BackgroundFinalize] Error triggering loadSessions in finally block"), e);
    }
}

// Runs the same job without the background extras: no telemetry, Whisper ledger, processing id,
// recovery fragments or compression. Failures inside the job body reach the user through
// handleStopError, not as an exception from here; failures around the body are thrown to the
// caller.
QCoro::Task<void> SessionController::finalizeSessionProcessing(std::optional<QString> audioPath, int durationMinutes,
                                                               std::optional<QString> firestoreId, std::optional<QString> sessionType,
                                                               std::optional<QString> originalFilename,
                                                               std::optional<QString> topicFirestoreId,
                                                               std::optional<nlohmann::ordered_json> sessionContextSnapshot,
                                                               qint64 sessionId, QDateTime startTime,
                                                               std::optional<QString> transcriptSegments, QString transcript) {
    FinalizeRequest::Required required;
    required.sessionId = sessionId;
    required.transcript = std::move(transcript);
    required.durationMinutes = durationMinutes;
    required.firestoreId = std::move(firestoreId);
    required.sessionStartTime = std::move(startTime);
    required.audioFilePath = std::move(audioPath);
    required.sessionType = std::move(sessionType);
    required.topicFirestoreId = std::move(topicFirestoreId);
    required.transcriptSegments = std::move(transcriptSegments);
    FinalizeRequest::Optional optional;
    optional.sessionContextSnapshot = std::move(sessionContextSnapshot);
    optional.originalFilename = std::move(originalFilename);
    auto job = std::make_shared<FinalizeJob>(FinalizeRequest(std::move(required), std::move(optional)));
    QCoro::Task<void> running = executeFinalizeJob(std::move(job));
    co_await std::move(running);
}

// Surrounds executeFinalizeJobBody with the in-flight counters and with the waits that must come
// first, for attachments and for a device self-test. Whatever happens in between, the tail closes
// the speech phase and lowers the job counter before an exception is passed on.
QCoro::Task<void> SessionController::executeFinalizeJob(std::shared_ptr<FinalizeJob> job) {
    QPointer self(this);
    const quint64 account = accountGeneration_;  // before the first wait: a sign-out then ends the job
    ++finalizeJobsInFlight_;
    // This counter and the one above fall at different times. The speech phase can end at the
    // hand-over to post-processing, while the job still runs, or after the job, when a separation
    // is slow to let go of the recording.
    ++finalizeSpeechPhasesInFlight_;
    emit stateChanged();
    // The speech phase closes once: at the hand-over, or at the end of the job.
    auto speechPhaseOpen = std::make_shared<bool>(true);
    // The body receives a copy of this function, so the open flag is shared through a pointer:
    // closing through either copy makes later calls do nothing, and the counter cannot be lowered
    // twice.
    std::function<void()> finishSpeechPhase = [self, speechPhaseOpen, job] {
        if (!*speechPhaseOpen) return;
        *speechPhaseOpen = false;
        // It may run from the release event after the controller is destroyed, hence the pointer
        // test.
        auto lower = [self] {
            if (self) --self->finalizeSpeechPhasesInFlight_;
        };
        // A separation still reading the recording keeps the speech engines busy until it stops.
        if (const std::shared_ptr<AsyncEvent> release = job->speechRelease(); release && !release->isSet())
            release->onSet(lower);
        else
            lower();
    };
    std::exception_ptr failure;
    try {
        // A flag is used instead of an early return, so a skipped body still passes through the
        // tail that lowers the counters raised above.
        bool skipBody = false;
        // Attachments still being prepared for the live session get a short while to settle, so
        // post-processing sees them. The wait never fails the job.
        try {
            QCoro::Task<void> settling =
                withTimeout(services_.attachments->waitForLiveSession(job->request().firestoreId()), kAttachmentSettleLimit);
            co_await std::move(settling);
        } catch (const TimeoutError &) {
            logger().w(QStringLiteral("[Finalize] Attachment preparation did not settle in time; continuing"));
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Finalize] Waiting for the live session's attachments failed"), e);
        }
        // The flag is also what keeps the next condition from reading services_ on a destroyed
        // controller, since it is tested first.
        if (!self) skipBody = true;
        // A device self-test holds the local model and the speech engines: it is asked to stop
        // first, and waited for at most 15 s. A runtime it left unusable skips the body (no
        // rediarization, no post-processing) until the App restarts.
        if (!skipBody && services_.engines->deviceSelfTestRunning()) {
            // Just the timeout is tolerated here. Any other exception from the cancel reaches the
            // outer handler: the body is skipped and the exception is rethrown at the end.
            try {
                QCoro::Task<void> cancelling = withTimeout(services_.engines->cancelDeviceSelfTest(), kDeviceSelfTestCancelLimit);
                co_await std::move(cancelling);
            } catch (const TimeoutError &) {
                logger().w(QStringLiteral("[Finalize] Device self-test cancel wait timed out"));
            }
            if (!self) {
                skipBody = true;
            } else if (services_.engines->localAiRestartRequired()) {
                logger().w(QStringLiteral("[Finalize] Local AI needs a restart after the device self-test; skipping post-processing "
                                          "for session ID: %1").arg(job->request().sessionId()));
                // No exception is thrown on this path, so the kind on the job is what tells the
                // background caller that the run ended in an error.
                job->setErrorKind(QStringLiteral("local_ai_restart_required"));
                skipBody = true;
                // No background chain follows to free the session's hold on the local model.
                releaseLocalAiHoldUnlessLive();
            }
        }
        if (!skipBody) {
            QCoro::Task<void> body = executeFinalizeJobBody(job, finishSpeechPhase, account);
            co_await std::move(body);
        }
    } catch (...) {
        // Kept instead of letting it escape, so that the tail below runs before the caller sees
        // it.
        failure = std::current_exception();
    }
    // Does nothing if the body already closed the phase; needed when the body was skipped or
    // threw.
    finishSpeechPhase();
    if (self) {
        --finalizeJobsInFlight_;
        emit stateChanged();
        // Waits for the last of several overlapping jobs: going from 2 to 1 keeps the session
        // pages, going from 1 to 0 releases them.
        if (finalizeJobsInFlight_ == 0) releaseSessionPages();
    }
    // In the background path this makes the caller skip compression. Failures the body has caught
    // do not come this way, so compression still follows them.
    if (failure) std::rethrow_exception(failure);
}

// Does the actual work in order: merge audio, separate speakers, write the row, read it back, then
// post-process what the row holds. The account number taken at the job's start is checked again
// after the waits, because a row id means nothing in another account's store. Failures end as a
// kind on the job.
QCoro::Task<void> SessionController::executeFinalizeJobBody(std::shared_ptr<FinalizeJob> job, std::function<void()> finishSpeechPhase,
                                                           quint64 account) {
    QPointer self(this);
    // A reference into the job is enough, because the shared pointer parameter keeps the job alive
    // for the whole coroutine.
    const FinalizeRequest &request = job->request();
    const qint64 sessionId = request.sessionId();
    const QString topicLog = request.topicFirestoreId().value_or(QStringLiteral("null"));
    logger().i(QStringLiteral("[Finalize] Starting finalizeSessionProcessing for session ID: %1, TopicFirestoreId: %2, processingId: %3")
                   .arg(QString::number(sessionId), topicLog, request.processingId()));
    const std::shared_ptr<FinalizeStageTelemetry> telemetry = job->telemetry();
    std::exception_ptr failure;
    try {
        // Checked before the merge, so a job of a signed-out account changes neither files nor
        // rows.
        ensureSameAccount(account, sessionId);
        // Audio: the recovery fragments join the final WAV.
        const QString merged =
            mergeRecoveryAudioFragmentsForFinalize(request.audioFilePath(), request.recoveryAudioFragments(), request.usedEphemeralAudioCache());
        const std::optional<QString> mergedPath = merged.isEmpty() ? std::nullopt : std::optional<QString>(merged);
        // Two paths are kept apart. The separation reads mergedPath even for a cache session,
        // while the row gets no path then, because the cache file is deleted after finalization
        // and the row would point at nothing.
        const std::optional<QString> audioToStore = request.usedEphemeralAudioCache() ? std::nullopt : mergedPath;

        // A transcript of nothing but whitespace counts as empty and goes to
        // finalizeEmptyTranscript, bypassing speaker separation and the post-processing below.
        if (request.transcript().trimmed().isEmpty()) {
            QCoro::Task<void> ending = finalizeEmptyTranscript(job, audioToStore, account);
            co_await std::move(ending);
            if (!self) co_return;
        } else {
            // Offline speaker separation and its arbitration against the live transcript.
            QCoro::Task<RediarizationOutcome> rediarizing = rediarizeForFinalize(job, mergedPath);
            RediarizationOutcome candidate = co_await std::move(rediarizing);
            if (!self) co_return;
            // Row ids name rows of the signed-in account's store: a sign-out meanwhile ends the job.
            ensureSameAccount(account, sessionId);
            const bool whisperLabelled = PlatformInit::isMacOS() && (job->whisperLabelsExpected() || job->whisperOfflineRequest());
            // An early note, so the missing labels are on record even if a later step fails. Once
            // the row has been read back, the note is written again from its real content.
            if (whisperLabelled && candidate.labelsMissing) {
                QCoro::Task<void> noting = noteWhisperLabelAvailability(sessionId, true);
                co_await std::move(noting);
                if (!self) co_return;
                ensureSameAccount(account, sessionId);
            }
            if (telemetry) telemetry->markStage(QStringLiteral("post_processing"));

            {
                // Duration and recording go to the row before the summary, so a failed summary
                // still leaves them; the row keeps the live transcript unless the user edited it.
                SessionPatch update;
                update.duration = request.durationMinutes();
                update.audioFilePath = audioToStore;
                update.transcript = request.transcript();
                // The live text is both the new value and the expected old one. If the user
                // changed the row from "A" to "B" in the meantime, the expectation "A" no longer
                // matches, and the edit is what should stay.
                update.expectedTranscript = request.transcript();
                QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
                co_await std::move(writing);
                if (!self) co_return;
                ensureSameAccount(account, sessionId);
            }
            if (candidate.candidateSegmentsJson) {
                // Replacement turns change the row only while it still holds the live transcript:
                // an edit made meanwhile wins.
                try {
                    // A failed write here is not fatal. The row read below then differs from the
                    // candidate, the candidate is dropped, and post-processing continues with what
                    // is stored.
                    SessionPatch update;
                    update.transcript = candidate.candidateTranscript;
                    update.expectedTranscript = request.transcript();
                    update.transcriptSegments = candidate.candidateSegmentsJson;
                    QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
                    co_await std::move(writing);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("[Finalize] Could not persist replacement turns before speaker inference; continuing "
                                              "post-processing"), e);
                }
                if (!self) co_return;
                ensureSameAccount(account, sessionId);
            }

            // The stored row decides what is handed on: an edit made meanwhile wins.
            QString transcript = candidate.candidateTranscript;
            // These starting values matter when the row can no longer be read: replacement turns
            // first, otherwise the live ones.
            std::optional<QString> segments = candidate.candidateSegmentsJson ? candidate.candidateSegmentsJson : request.transcriptSegments();
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(sessionId);
            const std::optional<live_session::SessionRow> stored = co_await std::move(reading);
            if (!self) co_return;
            ensureSameAccount(account, sessionId);
            if (stored) {
                const SessionRecord record = session_record::recordOf(*stored);
                const std::optional<QString> storedTranscript = record.transcriptText;
                // The stored segments are taken even when absent, whereas the transcript is
                // replaced below just when the row has one. Segments left over from the candidate
                // could otherwise be paired with an edited text they do not fit.
                segments = record.transcriptSegmentsText;
                // The candidate survives just if the row holds exactly its text and turns. If it
                // says "Hi there" and the user has meanwhile saved "Hi all", it is dropped and "Hi
                // all" is handed on.
                if (storedTranscript.value_or(QString()) != candidate.candidateTranscript || segments != candidate.candidateSegmentsJson)
                    candidate.candidateSegmentsJson.reset();
                if (storedTranscript) transcript = *storedTranscript;
                if (whisperLabelled) {
                    // What the row now holds decides the note: an edit may have brought or removed labels.
                    std::optional<SpeakerLabelSet> labels;
                    if (segments) {
                        if (const auto list = JsonVariant::parseText<nlohmann::ordered_json>(segments->toStdString()))
                            labels = SessionSpeakerMap::tryExtractLabelNumbers(*list);
                    }
                    QCoro::Task<void> noting = noteWhisperLabelAvailability(sessionId, !labels || labels->empty());
                    co_await std::move(noting);
                    if (!self) co_return;
                    ensureSameAccount(account, sessionId);
                }
            }
            // Closed before post-processing, so the wait for summaries does not count as speech
            // work. A separation still reading the file keeps the count up until it releases.
            finishSpeechPhase();
            PostSessionInput post;
            post.sessionId = sessionId;
            post.firestoreId = request.firestoreId();
            post.processingId = request.processingId();
            post.transcript = transcript;
            post.transcriptSegments = segments;
            post.conversations = request.conversations();
            post.duration = request.durationMinutes();
            post.date = request.sessionStartTime();
            post.sessionType = request.sessionType();
            post.originalFilename = request.originalFilename();
            post.topicFirestoreId = request.topicFirestoreId();
            post.sessionContextSnapshot = request.sessionContextSnapshot();
            // An override that is present but empty becomes an empty array, which stays distinct
            // from no override at all.
            if (const auto &chat = request.structuredConversationsOverride()) {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (const auto &entry : *chat) list.push_back(entry);
                post.structuredConversationsOverride = std::move(list);
            }
            post.candidateSegmentsJson = candidate.candidateSegmentsJson;
            post.appUserSourceEvidence = candidate.appUserSourceEvidence;
            post.audioFilePath = audioToStore;
            post.job = job;
            // The account number from the job's start is handed on, not the current one, so a
            // sign-out that happened in between remains detectable.
            post.accountGeneration = account;
            QCoro::Task<void> processing = performPostSessionProcessing(std::move(post));
            co_await std::move(processing);
            if (!self) co_return;
            logger().i(QStringLiteral("[Finalize] Successfully completed finalizeSessionProcessing for session ID: %1 with TopicFirestoreId: %2")
                           .arg(QString::number(sessionId), topicLog));
            // Reached just after a non-empty transcript was processed without an exception, so the
            // prompts do not follow an empty or failed session.
            scheduleEngagementPrompts();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Turns the exception into a kind on the job. executeFinalizeJob then returns normally,
        // and the background path goes on to compress the recording in spite of the failed
        // processing.
        job->setErrorKind(LlmErrorMessageResolver::kindFor(failure));
        // A cancellation is an expected end, so it is logged as information and handleStopError is
        // not called.
        if (LlmErrorMessageResolver::isCancellation(failure)) {
            logger().i(QStringLiteral("[Finalize] Processing cancelled by lifecycle cleanup for session ID: %1").arg(sessionId));
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[Finalize] Error finalizing session ID: %1").arg(sessionId), e);
            } catch (...) {
                logger().e(QStringLiteral("[Finalize] Error finalizing session ID: %1").arg(sessionId));
            }
            handleStopError(true);
        }
    }
    // Covers the empty transcript and the failures that came before the hand-over; after a
    // hand-over it does nothing.
    finishSpeechPhase();
    if (account != accountGeneration_) co_return;  // the sign-out cleared the step; a newer account's is not ours
    setEndSessionStep(QString());
    logger().i(QStringLiteral("[Finalize] Cleared endSessionStep indicator."));
}

void SessionController::scheduleEngagementPrompts() {
    services_.followUps->scheduleRatingPrompt();
    services_.followUps->scheduleReferralPrompt();
}

// ---- the recording after finalization

QString SessionController::mergeRecoveryAudioFragmentsForFinalize(const std::optional<QString> &finalPath,
                                                                 const std::vector<RecoveryAudioFragment> &fragments,
                                                                 bool usedEphemeralAudioCache) {
    // The returned path is the final WAV in nearly every case, including failed merges. It differs
    // just when that file is unnamed or missing and an existing fragment takes its place. An empty
    // result means there is no recording.
    const QString final = finalPath.value_or(QString());
    if (usedEphemeralAudioCache) {
        logger().w(QStringLiteral("[Finalize] Skipping recovery audio fragment merge for ephemeral cache session."));
        return final;
    }
    if (fragments.empty()) return final;
    // Searches from the end of the list, so the last fragment that still exists wins: with a, b
    // and c listed and c gone from disk, the result is b. The callers fall back to the final path
    // when none exists.
    auto lastExisting = [](const std::vector<RecoveryAudioFragment> &list, const QString &warning) -> std::optional<QString> {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (!it->path.isEmpty() && QFileInfo::exists(it->path)) {
                logger().w(warning);
                return it->path;
            }
        }
        return std::nullopt;
    };
    if (final.isEmpty())
        return lastExisting(fragments, QStringLiteral("[Finalize] No final WAV exists; preserving recovery fragment as session audio."))
            .value_or(final);
    // Both sides are normalised, so the final WAV is recognised in the fragment list even when
    // spelled differently, such as "rec/x/../a.wav" for "rec/a.wav". Left in, its audio would be
    // joined twice and the file could be deleted afterwards as a merged fragment.
    const QString normalizedFinal = QDir::cleanPath(QFileInfo(final).absoluteFilePath());
    std::vector<RecoveryAudioFragment> candidates;
    for (const RecoveryAudioFragment &fragment : fragments)
        if (!fragment.path.isEmpty() && QDir::cleanPath(QFileInfo(fragment.path).absoluteFilePath()) != normalizedFinal)
            candidates.push_back(fragment);
    if (candidates.empty()) return final;
    if (!QFileInfo::exists(final)) {
        logger().w(QStringLiteral("[Finalize] Skipping recovery audio fragment merge: final WAV missing."));
        return lastExisting(candidates, QStringLiteral("[Finalize] Using recovery fragment as session audio because final WAV is missing."))
            .value_or(final);
    }
    // The list order is the order of the joined audio: fragments f1 and f2 give f1, f2, final. The
    // final WAV is an input and also the target of the merge.
    QStringList inputs;
    for (const RecoveryAudioFragment &fragment : candidates) inputs << fragment.path;
    inputs << final;
    WavFragmentMergeResult result;
    try {
        result = mergePcm16WavFragments(inputs, final, [](const QString &warning) { logger().w(QStringLiteral("[Finalize] ") + warning); });
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Finalize] Recovery audio fragment merge failed; keeping final WAV only."), e);
        // Returning here leaves the fragments on disk, since the deletion comes after a successful
        // merge.
        return final;
    }
    if (!result.merged) {
        logger().i(QStringLiteral("[Finalize] Recovery audio fragment merge was a no-op."));
        return final;
    }
    // Counts the fragments that went into the merge, including those whose file then stays on
    // disk, and supplies the number in the closing log line.
    int deleted = 0;
    for (const RecoveryAudioFragment &fragment : candidates) {
        // A fragment the merge did not take may hold the sole copy of its audio, so it is kept.
        if (!result.mergedPaths.contains(fragment.path)) continue;
        ++deleted;
        // A fragment path came from the pause snapshot: only files inside the audio folders go.
        if (!isDeletableAudioPath(fragment.path)) {
            logger().w(QStringLiteral("[Finalize] Refusing to delete a merged recovery fragment outside the audio folders: %1").arg(fragment.path));
            continue;
        }
        if (QFile::exists(fragment.path) && !QFile::remove(fragment.path))
            logger().w(QStringLiteral("[Finalize] Failed to delete merged recovery audio fragment."));
    }
    logger().i(QStringLiteral("[Finalize] Merged %1 recovery audio fragment(s) into final WAV.").arg(deleted));
    return final;
}

// A cache recording is deleted after finalization, so compressing it would be wasted work; a
// missing or empty path leaves nothing to compress.
bool SessionControllerRules::shouldCompressBackgroundAudio(const std::optional<QString> &audioFilePath, bool usedEphemeralAudioCache) {
    return !usedEphemeralAudioCache && audioFilePath && !audioFilePath->isEmpty();
}

// Compresses a kept WAV to M4A, points the row at the result and starts the cloud upload. Standard
// exceptions are caught and logged, so the caller's tail still runs and the WAV path in the row
// stays usable when no output was made.
QCoro::Task<void> SessionController::compressAndQueueICloudAudio(std::optional<QString> audioFilePath, std::optional<QString> firestoreId,
                                                                 qint64 sessionId, bool usedEphemeralAudioCache) {
    QPointer self(this);
    // Lowered at the end after a skip, a success or a caught failure. The early return for a
    // destroyed controller needs no lowering, as the counter is gone with it.
    ++audioCompressionsInFlight_;
    try {
        if (!shouldCompressBackgroundAudio(audioFilePath, usedEphemeralAudioCache)) {
            logger().i(QStringLiteral("[BackgroundFinalize] Audio compression skipped for session %1 (no kept recording).").arg(sessionId));
        } else {
            const QString path = *audioFilePath;
            // Compared in lower case, so "A.M4A" counts too. Such a file is passed through as its
            // own output, and the row needs no new path.
            const bool alreadyCompressed = path.toLower().endsWith(QLatin1String(".m4a"));
            live_session::SessionStore &store = sessionStore();
            // The audio manager may be gone by the time the turn runs. The pointer is then null,
            // no output is made and the WAV stays.
            QPointer<capture::LiveCapture> audio(audioManagerIfAny());
            const std::shared_ptr<live_session::FollowUps> followUps = services_.followUps;
            // An empty cloud id is treated like a missing one, so the session is neither marked
            // for upload nor uploaded.
            const std::optional<QString> cloudId = firestoreId && !firestoreId->isEmpty() ? firestoreId : std::nullopt;
            // The turn holds only what outlives the controller: the store and the audio manager
            // are the App's long-lived services.
            std::function<QCoro::Task<std::optional<QString>>()> work = [&store, audio, path, alreadyCompressed, sessionId, followUps,
                                                                        cloudId]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> output;
                if (alreadyCompressed) {
                    output = path;
                } else if (audio) {
                    QCoro::Task<std::optional<QString>> compressing = audio->compressWavToM4A(path);
                    output = co_await std::move(compressing);
                }
                if (!output) {
                    logger().w(QStringLiteral("[BackgroundFinalize] Compression produced no output; the WAV file stays in place: %1").arg(path));
                    co_return std::nullopt;
                }
                // The row is looked up whoever is signed in: a compression finishing after a sign-out
                // must still point the old account's row at the file that replaced its WAV.
                QCoro::Task<std::optional<live_session::SessionRow>> checking = store.readSessionColumns(sessionId, {QStringLiteral("id")});
                const std::optional<live_session::SessionRow> row = co_await std::move(checking);
                // Output in another format still replaces the path in the row, but it is not
                // marked for upload, and the turn reports no compressed file.
                const bool m4a = output->toLower().endsWith(QLatin1String(".m4a"));
                if (row && !alreadyCompressed) {
                    SessionPatch update;
                    update.audioFilePath = *output;
                    QCoro::Task<void> writing = store.updateSession(sessionId, std::move(update));
                    co_await std::move(writing);
                }
                // The mark is stored inside the turn, before the upload is attempted. The need for
                // an upload is therefore on record even if the controller is destroyed and the
                // upload below is not started.
                if (row && m4a && cloudId && followUps->icloudAudioSyncEnabled()) {
                    QCoro::Task<void> marking = store.markNeedsICloudUpload(*cloudId);
                    co_await std::move(marking);
                }
                if (m4a) co_return output;
                co_return std::nullopt;
            };
            QCoro::Task<std::optional<QString>> turn = store.runAsSessionAudioTurn(sessionId, std::move(work));
            const std::optional<QString> compressed = co_await std::move(turn);
            if (!self) co_return;
            // The sync setting is read again because it may have changed during the wait. The
            // upload is not awaited, so finalization ends without it and a failure shows up just
            // as a warning.
            if (compressed && cloudId && services_.followUps->icloudAudioSyncEnabled())
                fireAndForget(services_.followUps->uploadSessionAudio(*cloudId, *compressed),
                              QStringLiteral("[BackgroundFinalize] iCloud upload of the session audio failed"), FailureLogLevel::Warning);
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[BackgroundFinalize] Audio compression for session %1 failed").arg(sessionId), e);
    }
    if (!self) co_return;
    --audioCompressionsInFlight_;
    logger().i(QStringLiteral("[BackgroundFinalize] Audio compression handled for session %1.").arg(sessionId));
}

// The note is an extra, so a failed write must not end the job: standard exceptions stop here and
// callers continue. The log gets the exception's type name, not its message.
QCoro::Task<void> SessionController::noteWhisperLabelAvailability(qint64 sessionId, bool unavailable) {
    try {
        QCoro::Task<void> noting = sessionStore().persistWhisperLabelAvailability(sessionId, unavailable);
        co_await std::move(noting);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[WhisperOffline] Local note persistence failed (%1)").arg(LogError::typeNameOf(e)));
    }
}
