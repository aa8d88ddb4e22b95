// Stages of a finalize job besides the hand-over: the offline speaker separation and its
// arbitration against the live transcript, and the end of a session that has no transcript.
#include "features/live_session/session_controller.h"

#include "features/live_session/app_user_source_evidence.h"
#include "features/live_session/finalize_arbitration.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "core/session/session_title.h"
#include "core/whisper_timing/sherpa_finalize_snapshot.h"
#include "core/transcript/transcript_recovery.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "runtime/async_event.h"
#include "runtime/task_helpers.h"
#include "runtime/json_variant.h"

#include <cmath>

namespace {

const QString kNoTranscriptTitle = QStringLiteral("Session Ended (No Transcript)");

FinalizeStageTelemetry::DiarizationDecision telemetryDecision(finalize_arbitration::Decision decision) {
    switch (decision) {
    case finalize_arbitration::Decision::useOffline: return FinalizeStageTelemetry::DiarizationDecision::useOffline;
    case finalize_arbitration::Decision::useOfflineTextWithoutLabels:
        return FinalizeStageTelemetry::DiarizationDecision::useOfflineTextWithoutLabels;
    case finalize_arbitration::Decision::keepStreamingNoOfflineLabels: break;
    }
    return FinalizeStageTelemetry::DiarizationDecision::keepStreamingNoOfflineLabels;
}

// Distinct labelled speakers of the live turns; none without turns or when they cannot be read.
std::optional<int> streamingSpeakerCount(const std::optional<QString> &segmentsJson) {
    if (!segmentsJson || segmentsJson->trimmed().isEmpty()) return std::nullopt;
    try {
        const nlohmann::ordered_json list = JsonVariant::parseTextOrThrow(segmentsJson->toStdString());
        if (!list.is_array()) throw std::runtime_error("not a list");
        TranscriptTurnList turns;
        for (const auto &item : list) turns.append(TranscriptTurn::fromJson(item));
        return finalize_arbitration::countLabeledSpeakers(turns);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Finalize] Could not read streaming segments: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

// A number of seconds for the log, "null" when unknown.
QString secondsText(std::optional<double> seconds) { return seconds ? QString::number(*seconds) : QStringLiteral("null"); }

}  // namespace

QCoro::Task<SessionController::RediarizationOutcome> SessionController::rediarizeForFinalize(std::shared_ptr<FinalizeJob> job,
                                                                                             std::optional<QString> mergedPath) {
    QPointer self(this);
    const FinalizeRequest &request = job->request();
    const std::shared_ptr<FinalizeStageTelemetry> telemetry = job->telemetry();
    RediarizationOutcome out;
    out.candidateTranscript = request.transcript();
    const std::optional<int> streamingSpeakers = streamingSpeakerCount(request.transcriptSegments());
    const std::optional<double> wavSeconds =
        mergedPath ? finalize_arbitration::estimateUncompressedWavDurationSeconds(*mergedPath) : std::nullopt;
    if (telemetry) telemetry->setWavDurationSeconds(wavSeconds);

    // The Nemotron chain: its engine was given and the recording is whole, unedited and covers the
    // session. No Parakeet engine is registered on this build, so its full-file pass never competes.
    const std::shared_ptr<speech::CommittedSegmentRediarization> engine = job->offlineRediarizationEngine();
    const bool nemotronChain = !job->whisperOfflineRequest() && !job->whisperCompletedCandidate() && !job->whisperLabelsExpected() &&
                               engine && mergedPath && !mergedPath->isEmpty() && !request.recordingFragmentedByRecovery() &&
                               !request.transcriptEditedByUser() &&
                               finalize_arbitration::recordingCoversSession(wavSeconds, request.sessionDurationSeconds());
    const bool streamingEngineSession = request.usedParakeet() || engine != nullptr;
    if (telemetry) {
        telemetry->setRediarizationMode(nemotronChain            ? QStringLiteral("full_file")
                                        : streamingEngineSession ? QStringLiteral("skipped")
                                                                 : QStringLiteral("none"));
        telemetry->markStage(QStringLiteral("rediarization"));
    }

    auto applyOfflineCandidate = [&](const QString &transcript, const QString &segmentsJson, bool canRecover) {
        const finalize_arbitration::Verdict verdict =
            finalize_arbitration::arbitrate(request.transcript(), transcript, segmentsJson, canRecover);
        if (telemetry) telemetry->setDiarizationSelection(verdict.offlineSpeakers, telemetryDecision(verdict.decision), streamingSpeakers);
        if (verdict.accepted) {
            out.candidateTranscript = verdict.transcript;
            out.candidateSegmentsJson = verdict.segmentsJson;
        }
        logger().i(QStringLiteral("[Finalize] Diarization arbitration selected %1: %2 speakers (offline) vs %3 speakers (streaming)")
                       .arg(finalize_arbitration::decisionName(verdict.decision))
                       .arg(verdict.offlineSpeakers)
                       .arg(streamingSpeakers ? QString::number(*streamingSpeakers) : QStringLiteral("unknown")));
        return verdict.accepted;
    };

    // A finished Whisper diarization an import brought along: taken only when its turns keep the
    // transcript's text.
    if (const auto &completed = job->whisperCompletedCandidate()) {
        if (telemetry) telemetry->setRediarizationMode(QStringLiteral("token_merge"));
        const TranscriptTurnList turns(completed->second.begin(), completed->second.end());
        if (WhisperTimingLedger::preservesText(turns, request.transcript())) {
            const QString json = QString::fromStdString(transcriptTurnsToJson(turns).dump());
            out.labelsMissing = !applyOfflineCandidate(completed->first, json, false);
        }
        co_return out;
    }

    // A live Whisper session: its speakers are separated offline over the frozen ledger; the
    // job's speech phase ends only once that separation has really stopped.
    if (const std::shared_ptr<const WhisperOfflineFinalizeRequest> offline = job->whisperOfflineRequest()) {
        if (telemetry) telemetry->setRediarizationMode(QStringLiteral("skipped"));
        if (!mergedPath || mergedPath->isEmpty() || request.recordingFragmentedByRecovery() || !wavSeconds || !std::isfinite(*wavSeconds) ||
            *wavSeconds <= 0)
            co_return out;
        if (!services_.whisperSeparations) {
            logger().w(QStringLiteral("[Finalize] No Whisper speaker separation; the labels stay missing"));
            co_return out;
        }
        const std::shared_ptr<speech::LiveWhisperSeparation> runner = services_.whisperSeparations->begin();
        if (telemetry) telemetry->setRediarizationMode(QStringLiteral("token_merge"));
        showIdentifyingSpeakers(request.processingId());
        QCoro::Task<std::optional<speech::DiarizedTranscript>> running = runner->runForLiveFinalize(*offline, *mergedPath, *wavSeconds);
        // The run has begun (tasks start at once), so `settled` now follows its back end.
        auto release = std::make_shared<AsyncEvent>();
        job->setSpeechRelease(release);
        fireAndForget(
            [](std::shared_ptr<speech::LiveWhisperSeparation> r, std::shared_ptr<AsyncEvent> done) -> QCoro::Task<void> {
                QCoro::Task<void> settling = r->settled();
                co_await std::move(settling);
                done->set();
            }(runner, release),
            QStringLiteral("[Finalize] Speech settlement failed"), FailureLogLevel::Warning);
        const std::optional<speech::DiarizedTranscript> result = co_await std::move(running);
        if (!self) co_return out;
        if (result && WhisperTimingLedger::preservesText(result->turns, out.candidateTranscript)) {
            const QString json = QString::fromStdString(transcriptTurnsToJson(result->turns).dump());
            out.labelsMissing = !applyOfflineCandidate(result->transcript, json, false);
        }
        co_return out;
    }

    if (nemotronChain) {
        // Token merge: the host's speaker spans given word by word to the committed segments, when
        // the live engine was fed the whole recording.
        const std::shared_ptr<const SherpaFinalizeSnapshot> snapshot = job->sherpaFinalizeSnapshot();
        SherpaFinalizeInputs inputs;
        inputs.recordingDurationSeconds = wavSeconds;
        inputs.snapshotPresent = snapshot != nullptr;
        if (snapshot) {
            inputs.segmentsPresent = !snapshot->committedSegments().isEmpty();
            inputs.coverageTrusted = snapshot->coverageTrusted();
            inputs.liveFedAudioSeconds = snapshot->liveFedAudioSeconds();
            inputs.fragmentedByRecovery = snapshot->recordingFragmentedByRecovery();
            inputs.recordingOnlyFloorEntered = snapshot->recordingOnlyFloorEnteredThisSession();
            inputs.sessionHealthy = snapshot->isSessionHealthy();
        } else {
            inputs.fragmentedByRecovery = request.recordingFragmentedByRecovery();
        }
        const SherpaFinalizeMode mode = resolveSherpaFinalizeMode(inputs);
        logger().i(QStringLiteral("[NemotronTokenFinalize] mode=%1 liveFedAudioSeconds=%2 wavDurationSeconds=%3 coverageTrusted=%4 "
                                  "coverageUntrustReason=%5 coverageUntrustCount=%6")
                       .arg(mode == SherpaFinalizeMode::TokenMerge ? QStringLiteral("tokenMerge") : QStringLiteral("fullFile"),
                            secondsText(snapshot ? snapshot->liveFedAudioSeconds() : std::nullopt), secondsText(wavSeconds),
                            snapshot ? (snapshot->coverageTrusted() ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"),
                            snapshot ? snapshot->coverageUntrustReason().value_or(QStringLiteral("null")) : QStringLiteral("null"),
                            snapshot ? QString::number(snapshot->coverageUntrustCount()) : QStringLiteral("null")));
        if (mode == SherpaFinalizeMode::TokenMerge) {
            if (telemetry) telemetry->setRediarizationMode(QStringLiteral("token_merge"));
            if (snapshot && wavSeconds) {
                // The app user's voice from the source activity log, scored against this merge.
                std::shared_ptr<AppUserSourceEvidenceAttempt> attempt;
                if (usesAppUserSourceEvidence() && job->sourceActivityLog()) {
                    QCoro::Task<std::shared_ptr<AppUserSourceEvidenceAttempt>> aligning = AppUserSourceEvidenceAttempt::fromLog(
                        job->sourceEvidenceAttemptId(), *job->sourceActivityLog(), QString::number(request.sessionId()), *mergedPath);
                    attempt = co_await std::move(aligning);
                    if (!self) co_return out;
                }
                showIdentifyingSpeakers(request.processingId());
                speech::TokenMergeDiarizationCallback onMerge;
                if (attempt) onMerge = attempt->tokenMergeCallback(out.candidateTranscript);
                QCoro::Task<std::optional<speech::DiarizedTranscript>> merging =
                    engine->rediarizeCommittedSegments(*mergedPath, snapshot->committedSegments(), std::move(onMerge));
                const std::optional<speech::DiarizedTranscript> result = co_await std::move(merging);
                if (!self) co_return out;
                if (result) {
                    const QString fallback = result->transcript.isEmpty() ? out.candidateTranscript : result->transcript;
                    const QString text = TranscriptTurnCoalescer::toLabeledTextOr(result->turns, fallback);
                    const QString json = QString::fromStdString(transcriptTurnsToJson(result->turns).dump());
                    const bool accepted = applyOfflineCandidate(text, json, false);
                    if (attempt) {
                        if (std::optional<live_session::AppUserSourceEvidence> evidence = attempt->forAcceptedCandidate(accepted, text, json))
                            out.appUserSourceEvidence = std::make_shared<const live_session::AppUserSourceEvidence>(std::move(*evidence));
                    }
                }
            }
        }
        logger().i(QStringLiteral("[NemotronTokenFinalize] cumulativeFed=%1 wav=%2 epochs=%3")
                       .arg(secondsText(snapshot ? snapshot->cumulativeLiveFedAudioSeconds() : std::nullopt), secondsText(wavSeconds),
                            snapshot ? QString::number(snapshot->nativeEpochCount()) : QStringLiteral("null")));
    }
    co_return out;
}

QCoro::Task<void> SessionController::finalizeEmptyTranscript(std::shared_ptr<FinalizeJob> job, std::optional<QString> audioToStore,
                                                            quint64 account) {
    QPointer self(this);
    const FinalizeRequest &request = job->request();
    const qint64 sessionId = request.sessionId();
    logger().w(QStringLiteral("[Finalize] Transcript is empty for session ID: %1. Skipping post-processing, but ensuring session is "
                              "marked ended.").arg(sessionId));
    if (job->telemetry()) job->telemetry()->markStage(QStringLiteral("persist"));
    // The calendar event's title stays; any other title gives way to the no-transcript title.
    std::optional<QString> keptTitle;
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading =
            sessionStore().readSessionColumns(sessionId, {QStringLiteral("title"), QStringLiteral("calendar_context_json")});
        const std::optional<live_session::SessionRow> row = co_await std::move(reading);
        if (!self) co_return;
        const SessionRecord stored = row ? session_record::recordOf(*row) : SessionRecord{};
        const std::optional<QString> title = stored.titleText;
        if (session_title::isCalendarInviteTitle(title, stored.calendarContextJsonText)) keptTitle = title;
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[Finalize] Could not read the title for an empty Session: %1").arg(QString::fromUtf8(e.what())));
    }
    // Row ids name rows of the signed-in account's store: a sign-out meanwhile ends the job.
    ensureSameAccount(account, sessionId);
    try {
        SessionPatch update;
        if (!keptTitle) update.title = kNoTranscriptTitle;
        update.recap = QString();
        if (!request.conversations().isEmpty()) update.conversations = request.conversations();
        update.persistConversationsLocally = false;
        update.duration = request.durationMinutes();
        update.audioFilePath = audioToStore;
        QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
        co_await std::move(writing);
        if (!self) co_return;
        using Json = nlohmann::ordered_json;
        CompletedSession ended;
        ended.id = sessionId;
        ended.firestoreId = request.firestoreId();
        ended.date = request.sessionStartTime();
        ended.duration = request.durationMinutes();
        ended.title = keptTitle.value_or(kNoTranscriptTitle);
        ended.conversations = request.conversations();
        ended.audioFilePath = audioToStore;
        Json completed = session_record::completedSessionMap(ended);
        lastCompletedSession_ = std::move(completed);
        emit processingChanged();  // the record of the session that ended last changed
    } catch (...) {
        if (!self) co_return;
        job->setErrorKind(LlmErrorMessageResolver::kindFor(std::current_exception()));
        logger().e(QStringLiteral("[Finalize] Error minimally updating session record %1 (empty transcript)").arg(sessionId));
    }
    settleFinalizeTelemetryAtUiBoundary(*job);
}
