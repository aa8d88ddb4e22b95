// The mark of the session this run records, and the start-up recovery of a session whose run died
// while it recorded (killed, crashed, power lost). Such a run leaves its WAV on disk (when the
// recording is kept) with a header current to its last write, its row with the transcript to the
// last chunk, and its mark with the time recorded up to its last heartbeat, but nothing ever stops
// it: its duration, title, recap and minutes would never come. The next run, once it holds the
// single-instance lock (so the run that wrote the mark is surely gone), closes it as the stop would
// have: duration from the recording, else from the heartbeat, never less than the transcript's
// turns span; the recording kept, the finalize queued.
#include "features/live_session/session_controller.h"

#include "features/live_session/session_controller_finalize_input.h"
#include "features/capture/ports.h"
#include "core/audio/wav_fragment_merger.h"
#include "core/transcript/stored_transcript_segments.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/single_instance_hold.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

const QString kLiveSessionMarkKey = QStringLiteral("live_session_mark");
const QString kPausedSessionKey = QStringLiteral("paused_session_id");
// Session recordings are 16 kHz mono 16-bit PCM behind a 44-byte header.

std::optional<QString> textField(const nlohmann::ordered_json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> integerField(const nlohmann::ordered_json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

// No stored figure makes a session longer than this (a year), so the minutes stay in range.
constexpr qint64 kLongestSessionSeconds = 366LL * 24 * 3600;

// Whole seconds from the recording's start to the end of the last timed turn of a stored turn list.
qint64 turnsSpanSeconds(const std::optional<QString> &segmentsJson) {
    if (!segmentsJson) return 0;
    const std::optional<TranscriptTurnList> turns = decodeStoredTranscriptSegments(*segmentsJson);
    if (!turns) return 0;
    double end = 0.0;
    for (const TranscriptTurn &turn : *turns)
        if (std::isfinite(turn.endTime)) end = std::max(end, turn.endTime);
    return qint64(std::min(end, double(kLongestSessionSeconds)));
}

constexpr qint64 kHeartbeatStepMs = 1000;

}  // namespace

void SessionController::noteLiveSessionHeartbeat() {
    if (!lifecycle_.isRecording()) return;
    const qint64 recorded = actualDuration().count();
    if (markRecordedMs_ >= 0 && recorded - markRecordedMs_ < kHeartbeatStepMs) return;
    auto &prefs = PreferencesStore::instance();
    const std::optional<QString> text = prefs.getString(kLiveSessionMarkKey);
    if (!text) return;
    auto mark = JsonVariant::parseText(text->toStdString());
    if (!mark || !mark->is_object() || integerField(*mark, "pid") != static_cast<qint64>(QCoreApplication::applicationPid())) return;
    const auto row = activeSessionMap();
    if (!row || session_record::localIdOf(*row) != integerField(*mark, "id")) return;
    (*mark)["recorded_ms"] = recorded;
    markRecordedMs_ = recorded;
    // Written with the next batch of preference writes: a heartbeat is worth no wait for the disk.
    prefs.setStringSoon(kLiveSessionMarkKey, QString::fromStdString(mark->dump()));
}

void SessionController::writeLiveSessionMark(const QString &audioPath) {
    const auto row = activeSessionMap();
    const std::optional<qint64> id = row ? session_record::localIdOf(*row) : std::nullopt;
    if (!id) return;
    const SessionRecord record = session_record::recordOf(*row);
    nlohmann::ordered_json mark = nlohmann::ordered_json::object();
    mark["id"] = *id;
    mark["user_id"] = currentUid().toStdString();
    const auto cloudId = record.firestoreIdIsText ? record.firestoreId : std::nullopt;
    mark["firestore_id"] = cloudId ? nlohmann::ordered_json(cloudId->toStdString()) : nlohmann::ordered_json(nullptr);
    mark["audio_file_path"] = audioPath.isEmpty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(audioPath.toStdString());
    mark["pid"] = static_cast<qint64>(QCoreApplication::applicationPid());
    mark["started_at"] = Clock::instance().now().toUTC().toString(Qt::ISODateWithMs).toStdString();
    markRecordedMs_ = actualDuration().count();
    mark["recorded_ms"] = markRecordedMs_;
    PreferencesStore::instance().setString(kLiveSessionMarkKey, QString::fromStdString(mark.dump()));
}

void SessionController::clearLiveSessionMark() { PreferencesStore::instance().remove(kLiveSessionMarkKey); }

QCoro::Task<bool> SessionController::recoverSessionLeftByGoneRun() {
    QPointer self(this);
    auto &prefs = PreferencesStore::instance();
    const std::optional<QString> text = prefs.getString(kLiveSessionMarkKey);
    if (!text) co_return false;
    const auto mark = JsonVariant::parseText(text->toStdString());
    const std::optional<qint64> id = mark && mark->is_object() ? integerField(*mark, "id") : std::nullopt;
    const std::optional<qint64> pid = mark && mark->is_object() ? integerField(*mark, "pid") : std::nullopt;
    if (!id || !pid) {
        logger().w(QStringLiteral("[SessionRecovery] Dropping an unreadable live-session mark"));
        clearLiveSessionMark();
        co_return false;
    }
    if (*pid == QCoreApplication::applicationPid()) co_return false;  // this run's own session
    if (!single_instance_hold::held()) {
        logger().i(QStringLiteral("[SessionRecovery] Not holding the single-instance lock; the run that recorded session %1 may still live")
                       .arg(*id));
        co_return false;
    }
    const QString uid = currentUid();
    if (uid.isEmpty() || textField(*mark, "user_id") != uid) co_return false;  // left for its own account
    // A paused session is restored and resumed as such; its resume makes the mark this run's.
    if (prefs.getString(kPausedSessionKey) == QString::number(*id)) co_return false;
    if (lifecycle_.isBusy()) co_return false;
    auto *store = sessionStoreIfAny();
    if (!store) co_return false;
    std::optional<live_session::SessionRow> row;
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading = store->getSession(*id);
        row = co_await std::move(reading);
    } catch (const std::exception &e) {
        if (self) logger().w(QStringLiteral("[SessionRecovery] Could not read the session left recording"), e);
        co_return false;  // the mark stays for the next start
    }
    if (!self || currentUid() != uid || prefs.getString(kLiveSessionMarkKey) != text) co_return false;
    clearLiveSessionMark();
    if (!row) {
        logger().w(QStringLiteral("[SessionRecovery] The session left recording (%1) is gone").arg(*id));
        co_return false;
    }

    const SessionRecord record = session_record::recordOf(*row);
    BackgroundFinalizeInput input;
    input.sessionId = *id;
    input.firestoreId = record.firestoreIdIsText ? record.firestoreId : std::nullopt;
    if (!input.firestoreId) input.firestoreId = textField(*mark, "firestore_id");
    input.sessionType = record.sessionTypeColumnText;
    input.topicFirestoreId = record.topicFirestoreIdText;
    input.transcript = record.transcriptText.value_or(QString());
    input.transcriptSegments = record.transcriptSegmentsText;
    for (const auto &date : {record.dateText, textField(*mark, "started_at")}) {
        const QDateTime start = date ? QDateTime::fromString(*date, Qt::ISODateWithMs) : QDateTime();
        if (!start.isValid()) continue;
        input.sessionStartTime = start;
        break;
    }
    std::optional<QString> audioPath = textField(*mark, "audio_file_path");
    if (!audioPath || audioPath->isEmpty()) audioPath = record.audioFilePathText;
    // Without a kept recording: the whole minutes the row's clock reached, or the heartbeat's time
    // (the last transcript chunk's at the latest), whichever is longer.
    qint64 seconds = std::clamp<qint64>(record.durationWhole.value_or(0), 0, kLongestSessionSeconds / 60) * 60;
    if (const std::optional<qint64> recorded = integerField(*mark, "recorded_ms"); recorded && *recorded > 0)
        seconds = std::max(seconds, std::min(*recorded / 1000, kLongestSessionSeconds));
    if (audioPath && !audioPath->isEmpty() && QFileInfo::exists(*audioPath)) {
        // The recording is the session's clock: it holds every second that reached the disk.
        if (const std::optional<qint64> us = wavSamplesDurationUs(*audioPath)) seconds = std::max<qint64>(0, *us / 1'000'000);
        input.audioPath = audioPath;
    }
    // Never shorter than what was said in it.
    seconds = std::max(seconds, turnsSpanSeconds(input.transcriptSegments));
    input.sessionDurationSeconds = seconds;
    input.durationMinutes = sessionMinutes(std::chrono::seconds(seconds));
    input.processingId = input.firestoreId && !input.firestoreId->isEmpty() ? *input.firestoreId : QString::number(*id);
    logger().i(QStringLiteral("[SessionRecovery] Session %1 was left recording by a run that is gone; finalizing it (%2 s recorded)")
                   .arg(*id)
                   .arg(seconds));
    setProcessingMark(input.processingId, QStringLiteral("Processing..."));
    // The session's cloud document still says it is live, and the user's other devices read it so:
    // it is ended as the stop ends it (the tracker re-checks the account after each of its waits).
    if (input.firestoreId && !input.firestoreId->isEmpty()) {
        if (auto *tracker = sessionTrackerIfAny())
            fireAndForget(tracker->endSessionLeftByGoneRun(*input.firestoreId, std::chrono::seconds(seconds)),
                          QStringLiteral("[SessionRecovery] Ending the cloud session failed"));
    }
    fireAndForget(initiateBackgroundSessionFinalization(std::move(input)), QStringLiteral("[SessionRecovery] Finalization failed"));
    co_return true;
}
