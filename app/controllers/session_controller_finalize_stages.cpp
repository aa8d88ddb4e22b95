// Stages of a finalize job besides the hand-over: the offline speaker separation and its
// arbitration against the live transcript, and the end of a session that has no transcript.
#include "controllers/session_controller.h"

#include "utils/finalize_arbitration.h"
#include "utils/finalize_stage_telemetry.h"
#include "utils/llm_exception.h"
#include "utils/logger.h"
#include "utils/session_title.h"
#include "utils/whisper_timing_ledger.h"

namespace {

// Used both for the row and for the completed session kept in memory, so the two show the same
// title.
const QString kNoTranscriptTitle = QStringLiteral("Session Ended (No Transcript)");

// The last case leaves the switch and shares the final return, so a value outside the enumeration
// also maps to keeping the live transcript.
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
        // Malformed JSON throws here and a value that is not a list throws just below; both end in
        // the same catch. One unreadable item likewise drops the whole count, so the result is
        // unknown rather than too low.
        const nlohmann::ordered_json list = nlohmann::ordered_json::parse(segmentsJson->toStdString());
        if (!list.is_array()) throw std::runtime_error("not a list");
        TranscriptTurnList turns;
        for (const auto &item : list) turns.append(TranscriptTurn::fromJson(item));
        return finalize_arbitration::countLabeledSpeakers(turns);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Finalize] Could not read streaming segments: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

}  // namespace

// Starts from the live transcript and replaces it only when the arbitration accepts an offline
// candidate. Without a candidate, or after a refusal, the outcome holds the request's own text and
// no segments.
SessionController::RediarizationOutcome SessionController::rediarizeForFinalize(const FinalizeJob &job,
                                                                                const std::optional<QString> &mergedPath) {
    const FinalizeRequest &request = job.request();
    const std::shared_ptr<FinalizeStageTelemetry> &telemetry = job.telemetry();
    RediarizationOutcome out;
    out.candidateTranscript = request.transcript();
    const std::optional<int> streamingSpeakers = streamingSpeakerCount(request.transcriptSegments());
    // The length is only reported to the telemetry and has no influence on the arbitration.
    const std::optional<double> wavSeconds =
        mergedPath ? finalize_arbitration::estimateUncompressedWavDurationSeconds(*mergedPath) : std::nullopt;
    // The telemetry is optional, so each use of it is guarded by a null check.
    if (telemetry) telemetry->setWavDurationSeconds(wavSeconds);

    // No full-file pass exists on this build (no Parakeet or Nemotron engine): a session that used
    // one is "skipped", any other has no pass to run.
    const bool streamingEngineSession = request.usedParakeet() || job.offlineRediarizationEngine() != nullptr;
    if (telemetry) {
        telemetry->setRediarizationMode(streamingEngineSession ? QStringLiteral("skipped") : QStringLiteral("none"));
        telemetry->markStage(QStringLiteral("rediarization"));
    }

    // Reports the verdict to the telemetry and the log whether or not it is accepted, but changes
    // the outcome only on acceptance. The transcript and its segments are replaced together, so
    // they cannot come from different sources.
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
    if (const auto &completed = job.whisperCompletedCandidate()) {
        // Replaces the mode set above as soon as a candidate exists, even if its turns then fail
        // the text check.
        if (telemetry) telemetry->setRediarizationMode(QStringLiteral("token_merge"));
        const TranscriptTurnList turns(completed->second.begin(), completed->second.end());
        // Turns that do not keep the text are ignored without arbitration, which leaves the
        // outcome, including labelsMissing, as it was.
        if (WhisperTimingLedger::preservesText(turns, request.transcript())) {
            const QString json = QString::fromStdString(transcriptTurnsToJson(turns).dump());
            // Labels count as missing when a candidate with fitting text was still refused by the
            // arbitration.
            out.labelsMissing = !applyOfflineCandidate(completed->first, json, false);
        }
    }
    return out;
}

// Ends a session without a transcript: decides on the title, updates the row, fills
// lastCompletedSession_ and settles the telemetry. The job is held by value as a shared pointer,
// which keeps the request referenced below alive across the waits.
QCoro::Task<void> SessionController::finalizeEmptyTranscript(std::shared_ptr<FinalizeJob> job, std::optional<QString> audioToStore) {
    QPointer self(this);
    const FinalizeRequest &request = job->request();
    const qint64 sessionId = request.sessionId();
    logger().w(QStringLiteral("[Finalize] Transcript is empty for session ID: %1. Skipping post-processing, but ensuring session is "
                              "marked ended.").arg(sessionId));
    if (job->telemetry()) job->telemetry()->markStage(QStringLiteral("persist"));
    // The calendar event's title stays; any other title gives way to the no-transcript title.
    std::optional<QString> keptTitle;
    // Reading the title may fail without stopping the rest; keptTitle then stays empty and the
    // session gets the no-transcript title.
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading =
            sessionStore().readSessionColumns(sessionId, {QStringLiteral("title"), QStringLiteral("calendar_context_json")});
        const std::optional<live_session::SessionRow> row = co_await std::move(reading);
        if (!self) co_return;
        // Gives nothing for a missing row, a missing column and a value that is not a string, such
        // as a JSON null, so get is not called on the wrong type.
        auto text = [&row](const char *key) -> std::optional<QString> {
            if (!row || !row->contains(key) || !(*row)[key].is_string()) return std::nullopt;
            return QString::fromStdString((*row)[key].get<std::string>());
        };
        const std::optional<QString> title = text("title");
        if (session_title::isCalendarInviteTitle(title, text("calendar_context_json"))) keptTitle = title;
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[Finalize] Could not read the title for an empty Session: %1").arg(QString::fromUtf8(e.what())));
    }
    try {
        live_session::SavedSessionUpdate update;
        // For a calendar title the field is left unset, which is how the stored title stays.
        if (!keptTitle) update.title = kNoTranscriptTitle;
        update.recap = QString();
        // Empty conversations are left unset in the same way instead of being sent as an empty
        // text.
        if (!request.conversations().isEmpty()) update.conversations = request.conversations();
        update.persistConversationsLocally = false;
        update.duration = request.durationMinutes();
        update.audioFilePath = audioToStore;
        QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
        // The row is written first: if that throws, lastCompletedSession_ keeps its former value
        // and does not show a session that was not stored.
        co_await std::move(writing);
        if (!self) co_return;
        using Json = nlohmann::ordered_json;
        // Built from the request and the chosen title, without reading the row again. An absent
        // firestore id or audio path becomes a JSON null, not an empty string.
        Json completed = Json::object();
        completed["id"] = sessionId;
        completed["firestore_id"] = request.firestoreId() ? Json(request.firestoreId()->toStdString()) : Json(nullptr);
        completed["date"] = request.sessionStartTime().toString(Qt::ISODate).toStdString();
        completed["duration"] = request.durationMinutes();
        completed["title"] = keptTitle.value_or(kNoTranscriptTitle).toStdString();
        completed["recap"] = "";
        completed["transcript"] = "";
        completed["conversations"] = request.conversations().toStdString();
        completed["audio_file_path"] = audioToStore ? Json(audioToStore->toStdString()) : Json(nullptr);
        completed["meeting_minutes"] = nullptr;
        lastCompletedSession_ = std::move(completed);
    } catch (...) {
        if (!self) co_return;
        // The failure is recorded on the job and not thrown on, so the telemetry below is settled
        // after an error too.
        job->setErrorKind(LlmErrorMessageResolver::kindFor(std::current_exception()));
        logger().e(QStringLiteral("[Finalize] Error minimally updating session record %1 (empty transcript)").arg(sessionId));
    }
    // Reached after success and failure alike; only a destroyed controller leaves earlier.
    settleFinalizeTelemetryAtUiBoundary(*job);
}
