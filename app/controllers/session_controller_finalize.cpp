// The background finalization of a stopped session: the finalize job that stores what the
// session produced, and the processing marks the screens follow.
#include "controllers/session_controller.h"

#include "controllers/session_controller_finalize_input.h"
#include "runtime/task_helpers.h"
#include "utils/audio_manager.h"
#include "utils/llm_exception.h"
#include "utils/wav_fragment_merger.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kNoTranscriptTitle = QStringLiteral("Session Ended (No Transcript)");

}  // namespace

// Only files inside the recordings or speech-to-text cache folders may be deleted: a path that
// came from preferences or a row must not reach anything else.
bool SessionController::isDeletableAudioPath(const QString &path) const {
    // An empty path never qualifies, so callers get a plain refusal instead of a lookup on
    // nothing.
    if (path.isEmpty()) return false;
    const QString file = QFileInfo(path).absoluteFilePath();
    // The canonical form resolves symbolic links and ".." segments, so a link inside an allowed
    // folder is judged by the place it points to. It comes back empty when the file does not
    // exist, which is why the cleaned absolute path is used as a substitute below.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    QStringList directories;
    // Without this callback the list stays empty, the loop does not run and each path is refused.
    if (services_.deletableAudioDirectories) directories = services_.deletableAudioDirectories();
    for (const QString &dir : directories) {
        if (dir.isEmpty()) continue;
        QString root = QFileInfo(dir).canonicalFilePath();
        // A folder that does not exist yet has no canonical path, so its cleaned absolute path is
        // compared instead.
        if (root.isEmpty()) root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        const QString candidate = canonical.isEmpty() ? QDir::cleanPath(file) : canonical;
        // The added slash makes this a match on whole folder names: with the root "/data/rec",
        // "/data/rec/a.wav" passes while "/data/recordings/a.wav" does not. The root folder itself
        // does not match either.
        if (candidate.startsWith(root + QLatin1Char('/'))) return true;
    }
    return false;
}

// The text in what is used only for the log. A refusal or a failed removal is logged and not
// reported back, so callers carry on either way.
void SessionController::deleteAudioFileIfAllowed(const QString &path, const QString &what) {
    if (path.isEmpty()) return;
    if (!isDeletableAudioPath(path)) {
        logger().w(QStringLiteral("[BackgroundFinalize] Refusing to delete %1 outside the audio folders: %2").arg(what, path));
        return;
    }
    // A file that is already gone is no failure: the existence test comes first and nothing is
    // logged.
    if (QFile::exists(path) && !QFile::remove(path))
        logger().w(QStringLiteral("[BackgroundFinalize] Could not delete %1: %2").arg(what, path));
}

// Runs the steps in a fixed order: merge the recovery fragments, run the finalize job, compress
// the recording, then clear the marks and the cache file. The input is taken by value because the
// coroutine outlives the call that started it. The controller can be destroyed during a wait, so
// self is checked after each one before a member is touched.
QCoro::Task<void> SessionController::initiateBackgroundSessionFinalization(FinalizeInput input) {
    QPointer self(this);
    // Copied out now because input is moved into the job further down, while the marks are cleared
    // after that.
    const QString processingId = input.processingId;
    logger().i(QStringLiteral("[BackgroundFinalize] Starting background finalization for session ID: %1, processingId: %2. "
                              "Initial audio path (WAV): %3")
                   .arg(input.sessionId ? QString::number(*input.sessionId) : QStringLiteral("null"), processingId,
                        input.audioPath.value_or(QStringLiteral("null"))));
    // Stays empty unless the session really recorded into the cache, so a leftover path in the
    // input does not lead to a deletion at the end.
    const std::optional<QString> cachePath = input.usedEphemeralAudioCache ? input.ephemeralCachePath : std::nullopt;
    // The job dereferences both values without checking them, so neither may be missing. Such a
    // session skips straight to clearing its mark and its cache file.
    if (!input.sessionId || !input.sessionStartTime) {
        logger().e(QStringLiteral("[BackgroundFinalize] Session ID or start time missing. Skipping post-processing and compression."));
    } else {
        // The merge has to come before the copies below: it may replace the path with that of a
        // fragment, and both the job and the compression must see the result.
        if (!input.recoveryFragments.empty())
            input.audioPath = mergeRecoveryAudioFragmentsForFinalize(input.audioPath, input.recoveryFragments, input.usedEphemeralAudioCache);
        const std::optional<QString> audioPath = input.audioPath;
        const std::optional<QString> firestoreId = input.firestoreId;
        const qint64 sessionId = *input.sessionId;
        const bool usedCache = input.usedEphemeralAudioCache;
        // An exception that escapes the job is logged and does not prevent the compression, since
        // the recording is worth keeping even when the processing failed.
        try {
            QCoro::Task<void> job = executeFinalizeJob(std::move(input));
            co_await std::move(job);
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().e(QStringLiteral("[BackgroundFinalize] Finalization failed"), e);
        }
        if (!self) co_return;
        // This must follow the job because both write the row's audio path. The job stores the
        // path of the recording as it stands and the compression then replaces it with the
        // compressed one; in the reverse order the job would put the old path back.
        QCoro::Task<void> compressing = compressAndQueueICloudAudio(audioPath, firestoreId, sessionId, usedCache);
        co_await std::move(compressing);
        if (!self) co_return;
    }
    // Reached after a skipped job and after a failed one too, so the mark does not depend on
    // success.
    setProcessingMark(processingId, std::nullopt);
    clearFormerActiveIf(processingId);
    if (cachePath) deleteAudioFileIfAllowed(*cachePath, QStringLiteral("the speech-to-text cache"));
}

// Stores the transcript, reads the row back and hands the stored text to
// performPostSessionProcessing. Two counters follow the job: the job counter covers the whole run,
// the speech counter only the part up to the hand-over. During the post-processing of a single
// session they therefore stand at 1 and 0.
QCoro::Task<void> SessionController::executeFinalizeJob(FinalizeInput input) {
    QPointer self(this);
    ++finalizeJobsInFlight_;
    ++finalizeSpeechPhasesInFlight_;
    emit stateChanged();
    bool speechPhaseOpen = true;
    // Shared with the post-processing through post.job, so the stage and the error kind end up in
    // one record whichever side sets them.
    auto job = std::make_shared<FinalizeJob>();
    // Keeps the exception beyond the catch block, so that it can be classified first and rethrown
    // for the log afterwards.
    std::exception_ptr failure;
    // The flag makes the decrement happen once, although this is called at the hand-over and again
    // at the end. Without it the second call would take away the count of another session's job.
    auto closeSpeechPhase = [&] {
        if (!speechPhaseOpen || !self) return;
        speechPhaseOpen = false;
        --finalizeSpeechPhasesInFlight_;
    };
    try {
        logger().i(QStringLiteral("[Finalize] Starting finalizeSessionProcessing for session ID: %1, TopicFirestoreId: %2, processingId: %3")
                       .arg(QString::number(*input.sessionId), input.topicFirestoreId.value_or(QStringLiteral("null")), input.processingId));
        // A recording in the cache is not written to the row, because
        // initiateBackgroundSessionFinalization deletes that file when it is done.
        const std::optional<QString> audioToStore = input.usedEphemeralAudioCache ? std::nullopt : input.audioPath;
        live_session::SavedSessionUpdate update;
        update.duration = input.durationMinutes;
        update.audioFilePath = audioToStore;
        // A transcript of spaces and line breaks counts as empty here. The update then carries no
        // transcript, only the ended title and an empty recap.
        if (input.transcript.trimmed().isEmpty()) {
            logger().w(QStringLiteral("[Finalize] Transcript is empty for session ID: %1. Skipping post-processing, but ensuring "
                                      "session is marked ended.").arg(*input.sessionId));
            update.title = kNoTranscriptTitle;
            update.recap = QString();
            if (!input.conversations.isEmpty()) update.conversations = input.conversations;
            update.persistConversationsLocally = false;
            job->telemetryStage = QStringLiteral("persist");
        } else {
            // The row keeps the live transcript unless the user edited it meanwhile.
            update.transcript = input.transcript;
            update.expectedTranscript = input.transcript;
        }
        const bool hadTranscript = !input.transcript.trimmed().isEmpty();
        QCoro::Task<void> writing = sessionStore().updateSession(*input.sessionId, std::move(update));
        // The row is written before any post-processing, so the transcript is already stored if a
        // later step throws.
        co_await std::move(writing);
        if (!self) co_return;
        if (hadTranscript) {
            job->telemetryStage = QStringLiteral("post_processing");
            // The stored row decides what is handed on: an edit made meanwhile wins.
            QString transcript = input.transcript;
            // The live values serve as a fallback for the case that no row is found.
            std::optional<QString> segments = input.transcriptSegments;
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(*input.sessionId);
            const std::optional<live_session::SessionRow> stored = co_await std::move(reading);
            if (!self) co_return;
            if (stored) {
                if (stored->contains("transcript") && (*stored)["transcript"].is_string())
                    transcript = QString::fromStdString((*stored)["transcript"].get<std::string>());
                // Once a row was found, only its own segments count. If it has none the result is
                // empty and not the live segments, which might no longer fit an edited transcript.
                // The transcript, in contrast, keeps the live text when the row holds no string.
                segments = stored->contains("transcript_segments") && (*stored)["transcript_segments"].is_string()
                               ? std::optional<QString>(QString::fromStdString((*stored)["transcript_segments"].get<std::string>()))
                               : std::nullopt;
            }
            // The speech phase ends before the long post-processing, while the job counter stays
            // raised until the end.
            closeSpeechPhase();
            PostSessionInput post;
            post.sessionId = *input.sessionId;
            post.firestoreId = input.firestoreId;
            post.processingId = input.processingId;
            post.transcript = transcript;
            post.transcriptSegments = segments;
            post.conversations = input.conversations;
            post.duration = input.durationMinutes;
            post.date = *input.sessionStartTime;
            post.sessionType = input.sessionType;
            post.topicFirestoreId = input.topicFirestoreId;
            post.audioFilePath = audioToStore;
            post.job = job;
            QCoro::Task<void> processing = performPostSessionProcessing(std::move(post));
            co_await std::move(processing);
            if (!self) co_return;
            logger().i(QStringLiteral("[Finalize] Successfully completed finalizeSessionProcessing for session ID: %1 with TopicFirestoreId: %2")
                           .arg(QString::number(*input.sessionId), input.topicFirestoreId.value_or(QStringLiteral("null"))));
            scheduleEngagementPrompts();
        }
    } catch (...) {
        // Catches exceptions of any type, so the counters below are brought back down whatever was
        // thrown.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        job->errorKind = LlmErrorMessageResolver::kindFor(failure);
        // A cancellation is an expected end: its kind is recorded, but it is logged as information
        // and handleStopError is not called.
        if (LlmErrorMessageResolver::isCancellation(failure)) {
            logger().i(QStringLiteral("[Finalize] Processing cancelled by lifecycle cleanup for session ID: %1").arg(input.sessionId ? *input.sessionId : -1));
        } else {
            // Rethrowing is the way to get at the std::exception for the log; anything of another
            // type is logged without details.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("[Finalize] Error finalizing session ID: %1").arg(input.sessionId ? *input.sessionId : -1), e);
            } catch (...) {
                logger().e(QStringLiteral("[Finalize] Error finalizing session ID: %1").arg(input.sessionId ? *input.sessionId : -1));
            }
            handleStopError(true);
        }
    }
    // Does nothing after a normal hand-over. It takes effect for an empty transcript and for a
    // failure before the hand-over.
    closeSpeechPhase();
    setEndSessionStep(QString());
    logger().i(QStringLiteral("[Finalize] Cleared endSessionStep indicator."));
    // The signal follows after both counters and the step text are settled, so listeners that read
    // them see the finished state.
    --finalizeJobsInFlight_;
    emit stateChanged();
}

// Called only once post-processing has returned without an exception. Either callback may be unset
// and is then skipped.
void SessionController::scheduleEngagementPrompts() {
    if (services_.scheduleRatingPrompt) services_.scheduleRatingPrompt();
    if (services_.scheduleReferralPrompt) services_.scheduleReferralPrompt();
}

// ---- the recording after finalization

QString SessionController::mergeRecoveryAudioFragmentsForFinalize(const std::optional<QString> &finalPath,
                                                                 const std::vector<RecoveryAudioFragment> &fragments,
                                                                 bool usedEphemeralAudioCache) {
    // Returns the path to keep as the session's audio. That is normally the final path, which also
    // receives the merged sound; a fragment's path is returned only when the final recording has
    // no path or no file.
    const QString final = finalPath.value_or(QString());
    if (usedEphemeralAudioCache) {
        logger().w(QStringLiteral("[Finalize] Skipping recovery audio fragment merge for ephemeral cache session."));
        return final;
    }
    if (fragments.empty()) return final;
    // Searches from the end of the list: with the fragments a, b and c, where c is missing on
    // disk, it returns b. The warning is logged only when a file was found.
    auto lastExisting = [](const std::vector<RecoveryAudioFragment> &list, const QString &warning) -> std::optional<QString> {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (!it->path.isEmpty() && QFileInfo::exists(it->path)) {
                logger().w(warning);
                return it->path;
            }
        }
        return std::nullopt;
    };
    // If no fragment exists either, the empty path is returned, which
    // shouldCompressBackgroundAudio treats as no recording.
    if (final.isEmpty())
        return lastExisting(fragments, QStringLiteral("[Finalize] No final WAV exists; preserving recovery fragment as session audio."))
            .value_or(final);
    // Both sides are normalised so that the final file is recognised under another spelling of its
    // path. If it stayed among the candidates it would be merged twice and could then be deleted
    // as a used fragment.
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
    QStringList inputs;
    for (const RecoveryAudioFragment &fragment : candidates) inputs << fragment.path;
    // The final recording goes last, so its sound follows the fragments: a, b, final. The same
    // path is also the output of the merge.
    inputs << final;
    WavFragmentMergeResult result;
    try {
        result = mergePcm16WavFragments(inputs, final, [](const QString &warning) { logger().w(QStringLiteral("[Finalize] ") + warning); });
    } catch (const std::exception &e) {
        // After a failed merge no fragment is deleted, so their sound is still on disk.
        logger().w(QStringLiteral("[Finalize] Recovery audio fragment merge failed; keeping final WAV only."), e);
        return final;
    }
    if (!result.merged) {
        logger().i(QStringLiteral("[Finalize] Recovery audio fragment merge was a no-op."));
        return final;
    }
    int deleted = 0;
    for (const RecoveryAudioFragment &fragment : candidates) {
        // A fragment the merge left out has its sound only in its own file, so it must stay.
        if (!result.mergedPaths.contains(fragment.path)) continue;
        // Counts the fragments that were merged, not the files removed: it rises before the checks
        // that may leave a file in place.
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

// Only a recording that is kept and has a path qualifies; cache sessions are excluded because
// their file is about to be deleted.
bool SessionController::shouldCompressBackgroundAudio(const std::optional<QString> &audioFilePath, bool usedEphemeralAudioCache) {
    return !usedEphemeralAudioCache && audioFilePath && !audioFilePath->isEmpty();
}

// Compresses the recording and points the row at the result, both inside one audio turn of the
// store for this session. The counter is raised before the try block and lowered after it, so a
// skipped or failed compression lowers it as well.
QCoro::Task<void> SessionController::compressAndQueueICloudAudio(std::optional<QString> audioFilePath, std::optional<QString> firestoreId,
                                                                 qint64 sessionId, bool usedEphemeralAudioCache) {
    QPointer self(this);
    ++audioCompressionsInFlight_;
    try {
        if (!shouldCompressBackgroundAudio(audioFilePath, usedEphemeralAudioCache)) {
            logger().i(QStringLiteral("[BackgroundFinalize] Audio compression skipped for session %1 (no kept recording).").arg(sessionId));
        } else {
            const QString path = *audioFilePath;
            // Compared in lower case, so "REC.M4A" also counts. Such a file is neither compressed
            // again nor written to the row again.
            const bool alreadyCompressed = path.toLower().endsWith(QLatin1String(".m4a"));
            live_session::SessionStore &store = sessionStore();
            // May be null, and becomes null if the manager is destroyed before the turn starts. In
            // both cases there is no output and the recording stays as it is.
            QPointer<AudioManager> audio(audioManagerIfAny());
            // The turn holds only what outlives the controller: the store and the audio manager
            // are the App's long-lived services.
            std::function<QCoro::Task<std::optional<QString>>()> work = [&store, audio, path, alreadyCompressed,
                                                                        sessionId]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> output;
                if (alreadyCompressed) {
                    output = path;
                } else if (audio) {
                    QCoro::Task<std::optional<QString>> compressing = audio->compressWavToM4A(path);
                    output = co_await std::move(compressing);
                }
                // Leaves before the row is touched, so the row goes on naming the file that
                // exists.
                if (!output) {
                    logger().w(QStringLiteral("[BackgroundFinalize] Compression produced no output; the WAV file stays in place: %1").arg(path));
                    co_return std::nullopt;
                }
                // Reads just the id to learn whether the session still exists; one deleted during
                // the compression gets no update.
                QCoro::Task<std::optional<live_session::SessionRow>> checking = store.readSessionColumns(sessionId, {QStringLiteral("id")});
                const std::optional<live_session::SessionRow> row = co_await std::move(checking);
                if (row && !alreadyCompressed) {
                    live_session::SavedSessionUpdate update;
                    update.audioFilePath = *output;
                    QCoro::Task<void> writing = store.updateSession(sessionId, std::move(update));
                    co_await std::move(writing);
                }
                if (output->toLower().endsWith(QLatin1String(".m4a"))) co_return output;
                co_return std::nullopt;
            };
            QCoro::Task<std::optional<QString>> turn = store.runAsSessionAudioTurn(sessionId, std::move(work));
            const std::optional<QString> compressed = co_await std::move(turn);
            // iCloud audio sync does not exist on this platform: the m4a stays local.
            Q_UNUSED(firestoreId);
            Q_UNUSED(compressed);
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[BackgroundFinalize] Audio compression for session %1 failed").arg(sessionId), e);
    }
    // The counter belongs to the controller, so it may not be touched once the controller is gone.
    if (!self) co_return;
    --audioCompressionsInFlight_;
    logger().i(QStringLiteral("[BackgroundFinalize] Audio compression handled for session %1.").arg(sessionId));
}
